// Cell access of raster datasets against GDAL's block cache: a full scan of
// an 8192 × 8192 float grid in blocks of 256 × 256, cell by cell and row by
// row, with every block resident and with a cache of a quarter of the data.
//
// tvcore: the reference engine's raster (an in-memory SQLite data source,
// blocks stored raw), read with CDatasetRaster::GetValue per cell and
// GetScanLine per row; the quarter case sets the dataset's memory budget to
// 64 MiB, so that blocks are evicted and loaded from the store again.
// GDAL: a tiled GeoTIFF (256 × 256 tiles, uncompressed) in the temporary
// folder, read with GDALRasterBand::GetLockedBlockRef per cell and RasterIO
// per row, with the block cache set to the same size (GDALSetCacheMax64).
// Both sum the cells so that no read is optimised away.

#include "BenchReport.h"
#include "RasterBench.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kSize = static_cast<int>(tvbench::Size(8192, 1024));
constexpr int kBlock = 256;
const long long kDataBytes = static_cast<long long>(kSize) * kSize * 4;

float Cell(int x, int y) { return static_cast<float>((x % 997) * 0.5 + (y % 613) * 0.25); }

struct Ours {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetRaster* grid = nullptr;
};

Ours& OurGrid()
{
    static Ours ours;
    if (!ours.grid) {
        ours.src.reset(new CTvSqliteDataSource());
        ours.src->Create(CString(":memory:"), 0, CString());
        ours.grid = tvbench::WriteOurGrid(*ours.src, "Grid", ipfFloat, kSize, kSize, kBlock,
                                          [](long x, long y) { return Cell(static_cast<int>(x), static_cast<int>(y)); });
    }
    return ours;
}

std::string TiffPath() { return (std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) + "/tvbench_access.tif"; }

GDALDataset* GdalGrid()
{
    static GDALDataset* ds = nullptr;
    if (!ds) {
        GDALDataset* out = tvbench::WriteTiledTiff(TiffPath(), kSize, kSize, GDT_Float32, [](long x, long y) {
            return Cell(static_cast<int>(x), static_cast<int>(y));
        });
        if (!out)
            std::abort();
        GDALClose(out);
        ds = static_cast<GDALDataset*>(GDALOpen(TiffPath().c_str(), GA_ReadOnly));
    }
    return ds;
}

// The budget of a case: everything resident, or a quarter of the data.
long long Budget(bool quarter) { return quarter ? kDataBytes / 4 : kDataBytes * 2; }

void PrepareOurs(Ours& o, bool quarter)
{
    o.grid->m_nMemoryBudget = static_cast<unsigned long>(Budget(quarter));
    o.grid->ReleaseAllBlock();
    if (!quarter) {
        CGeoImgBlock* b = nullptr;
        for (int r = 0; r < kSize / kBlock; ++r)
            for (int c = 0; c < kSize / kBlock; ++c)
                o.grid->GetBlockAt(r, c, b);
    }
}

void PrepareGdal(GDALDataset* ds, bool quarter)
{
    GDALSetCacheMax64(Budget(quarter));
    GDALFlushCache(ds);
    if (!quarter) {
        std::vector<float> row(kSize);
        for (int y = 0; y < kSize; ++y)
            if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Float32, 0, 0) !=
                CE_None)
                break;
    }
}

void OursGetValue(benchmark::State& state, bool quarter)
{
    Ours& o = OurGrid();
    PrepareOurs(o, quarter);
    for (auto _ : state) {
        double sum = 0;
        for (unsigned long y = 0; y < static_cast<unsigned long>(kSize); ++y)
            for (unsigned long x = 0; x < static_cast<unsigned long>(kSize); ++x)
                sum += o.grid->GetValue(x, y);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void OursScanLine(benchmark::State& state, bool quarter)
{
    Ours& o = OurGrid();
    PrepareOurs(o, quarter);
    CImgScanLine line;
    for (auto _ : state) {
        double sum = 0;
        for (long y = 0; y < kSize; ++y) {
            if (!o.grid->GetScanLine(y, line, 0))
                state.SkipWithError("GetScanLine failed");
            const float* cells = reinterpret_cast<const float*>(line.GetData());
            for (int x = 0; x < kSize; ++x)
                sum += cells[x];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void GdalLockedBlock(benchmark::State& state, bool quarter)
{
    GDALDataset* ds = GdalGrid();
    PrepareGdal(ds, quarter);
    GDALRasterBand* band = ds->GetRasterBand(1);
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                GDALRasterBlock* b = band->GetLockedBlockRef(x / kBlock, y / kBlock);
                sum += static_cast<const float*>(b->GetDataRef())[(y % kBlock) * kBlock + x % kBlock];
                b->DropLock();
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void GdalRasterIO(benchmark::State& state, bool quarter)
{
    GDALDataset* ds = GdalGrid();
    PrepareGdal(ds, quarter);
    GDALRasterBand* band = ds->GetRasterBand(1);
    std::vector<float> row(kSize);
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < kSize; ++y) {
            if (band->RasterIO(GF_Read, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Float32, 0, 0) != CE_None)
                state.SkipWithError("RasterIO failed");
            for (int x = 0; x < kSize; ++x)
                sum += row[static_cast<size_t>(x)];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

}  // namespace

int main(int argc, char** argv)
{
    for (bool quarter : {false, true}) {
        const std::string cache = quarter ? "quarter" : "resident";
        benchmark::RegisterBenchmark(("cell/" + cache + "/tvcore-getvalue").c_str(), OursGetValue, quarter)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("cell/" + cache + "/gdal-lockedblock").c_str(), GdalLockedBlock, quarter)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("row/" + cache + "/tvcore-scanline").c_str(), OursScanLine, quarter)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("row/" + cache + "/gdal-rasterio").c_str(), GdalRasterIO, quarter)
            ->Unit(benchmark::kMillisecond);
    }
    const int rc = tvbench::RunWithRatios(argc, argv);
    std::remove(TiffPath().c_str());
    return rc;
}
