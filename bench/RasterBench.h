// Raster data that several benchmarks write the same way: a scratch folder
// of the program's own, a grid dataset of ours filled from a cell function,
// and a tiled GeoTIFF of the same cells through GDAL.
// The bodies are in bench/support/RasterBench.cpp (library tvbenchsupport).
#pragma once

#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"

#include <gdal_priv.h>

#include <filesystem>
#include <functional>
#include <string>

namespace tvbench {

// The folder tvcore-bench-<tag>-<process ID> in the temporary folder, made
// on the first call; the program removes it when done.
std::filesystem::path ScratchFolder(const char* pszTag);

// The value of the cell in column x, row y.
using CellFunction = std::function<double(long x, long y)>;

// A grid dataset of width × height cells in square blocks of nBlock cells,
// unencoded; with pNoValue its no-value and with pBounds its georeference
// set first; then filled row by row from the cell function, its blocks
// released. Null when it cannot be made.
CDatasetRaster* WriteOurGrid(CTvSqliteDataSource& src, const char* pszName, ImgPixelFormat nFormat, long nWidth,
                             long nHeight, long nBlock, const CellFunction& cell, const long* pNoValue = nullptr,
                             const CRect2D* pBounds = nullptr);

// A one-band GeoTIFF of width × height cells of the given type, in tiles of
// 256 × 256 without compression; with pGeoTransform and pNoData those set
// first; then filled row by row from the cell function. The open dataset;
// null when it cannot be created, or (after a message) written.
GDALDataset* WriteTiledTiff(const std::string& path, int nWidth, int nHeight, GDALDataType nType,
                            const CellFunction& cell, const double* pGeoTransform = nullptr,
                            const double* pNoData = nullptr);

}  // namespace tvbench
