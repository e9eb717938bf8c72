// Raster data of the benchmarks (see bench/RasterBench.h).
#include "RasterBench.h"

#include "tvbase/ImgScanLine.h"

#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

namespace tvbench {

// Prepares raster inputs by writing the cells of one function either as our own grid or as a tiled
// GeoTIFF, so both formats can hold the same values. Both writers go row by row from y = 0 through
// a one-row buffer and return null on failure to create. ScratchFolder supplies a folder for each
// tag, made once and remembered; the process id in its name keeps parallel runs apart.
std::filesystem::path ScratchFolder(const char* pszTag)
{
    namespace fs = std::filesystem;
    static std::map<std::string, fs::path> made;
    auto it = made.find(pszTag);
    if (it == made.end()) {
        fs::path dir =
            fs::temp_directory_path() / ("tvcore-bench-" + std::string(pszTag) + "-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        it = made.emplace(pszTag, std::move(dir)).first;
    }
    return it->second;
}

// A null pNoValue or pBounds leaves that property unset. Both are applied before the first cell is
// written.
CDatasetRaster* WriteOurGrid(CTvSqliteDataSource& src, const char* pszName, ImgPixelFormat nFormat, long nWidth,
                             long nHeight, long nBlock, const CellFunction& cell, const long* pNoValue,
                             const CRect2D* pBounds)
{
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    CDatasetRaster* p = src.CreateDatasetRaster(CString(pszName), CElemDatasetInfo::Grid, none, nFormat, nWidth,
                                                nHeight, static_cast<IBSizeOption>(nBlock), 0, CElemDataEnc::encNone);
    if (!p)
        return nullptr;
    if (pNoValue)
        p->SetNoValue(*pNoValue);
    if (pBounds)
        p->SetGeoReference(*pBounds);
    // One row buffer serves the whole grid, as each pass overwrites all nWidth cells.
    CImgScanLine line(nFormat, nWidth);
    for (long y = 0; y < nHeight; ++y) {
        for (long x = 0; x < nWidth; ++x)
            line.SetValue(x, cell(x, y));
        p->SetScanLine(y, line);
    }
    p->ReleaseAllBlock();
    return p;
}

// The caller gets the dataset open and must close it with GDALClose, which also flushes cells
// still in GDAL's cache; until then the file may be incomplete.
GDALDataset* WriteTiledTiff(const std::string& path, int nWidth, int nHeight, GDALDataType nType,
                            const CellFunction& cell, const double* pGeoTransform, const double* pNoData)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "256");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "256");
    opts = CSLSetNameValue(opts, "COMPRESS", "NONE");
    // Create does not take over the options, so they are freed whether it worked or not.
    GDALDataset* ds = drv ? drv->Create(path.c_str(), nWidth, nHeight, 1, nType, opts) : nullptr;
    CSLDestroy(opts);
    if (!ds)
        return nullptr;
    if (pGeoTransform)
        ds->SetGeoTransform(const_cast<double*>(pGeoTransform));
    if (pNoData)
        ds->GetRasterBand(1)->SetNoDataValue(*pNoData);
    // Each cell goes through a double, which holds every value of the
    // 32-bit cell types exactly; GDAL writes it as the band's type.
    std::vector<double> row(static_cast<size_t>(nWidth));
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x)
            row[static_cast<size_t>(x)] = cell(x, y);
        if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, y, nWidth, 1, row.data(), nWidth, 1, GDT_Float64, 0, 0) !=
            CE_None) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            // Closed here because the caller gets only null and could not do it.
            GDALClose(ds);
            return nullptr;
        }
    }
    return ds;
}

}  // namespace tvbench
