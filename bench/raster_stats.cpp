// Statistics and value table of a 10 000 × 10 000 long-integer grid against
// GDAL's GDALComputeRasterMinMax and GDALGetRasterHistogramEx.
//
// The grid holds values 0 to 4999 (a pattern of rows and columns) and one
// no-value cell in 97, in blocks of 256 × 256.
// tvcore: the reference engine's raster (an in-memory SQLite data source,
// blocks stored raw); CDatasetRaster::CalculateExtremum (extremes and their
// positions, stored in the dataset) and BuildValueTable (counts of the 5000
// values and the no-value written into a table of the data source). Both
// read every block from the store on each run, one block row at a time.
// GDAL: a tiled GeoTIFF (256 × 256 tiles, uncompressed, the same no-value)
// in GDAL's in-memory file system (/vsimem); GDALComputeRasterMinMax
// (exact) and GDALGetRasterHistogramEx with one bucket per value (exact,
// out-of-range cells left out). Each GDAL run opens the file afresh (not
// timed), so that it reads the blocks from the file as ours reads them from
// its store, and no histogram kept from an earlier run answers.

#include "BenchReport.h"
#include "RasterBench.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const int kSize = static_cast<int>(tvbench::Size(10000, 1000));
constexpr int kBlock = 256;
constexpr int kValues = 5000;
constexpr int kNoValue = -9999;
const long long kCells = static_cast<long long>(kSize) * kSize;

int32_t Cell(long long x, long long y)
{
    const long long i = y * kSize + x;
    if (i % 97 == 0)
        return kNoValue;
    return static_cast<int32_t>((x * 7 + y * 13 + (x * y) % 11) % kValues);
}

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
        const long noValue = kNoValue;
        ours.grid = tvbench::WriteOurGrid(
            *ours.src, "Grid", ipfLong, kSize, kSize, kBlock, [](long x, long y) { return Cell(x, y); }, &noValue);
    }
    return ours;
}

// In GDAL's in-memory file system, as ours is an in-memory database: both
// read their blocks from memory, whatever the disk and page cache do.
std::string TiffPath() { return "/vsimem/tvbench_stats.tif"; }

// Makes the file once; each run opens it afresh (closing it after), so that
// neither blocks nor a histogram kept from an earlier run can answer.
const char* GdalFile()
{
    static bool made = false;
    if (!made) {
        made = true;
        // No side file: a histogram kept there would be answered without a
        // scan.
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        const double noData = kNoValue;
        GDALDataset* out = tvbench::WriteTiledTiff(
            TiffPath(), kSize, kSize, GDT_Int32, [](long x, long y) { return Cell(x, y); }, nullptr, &noData);
        if (!out)
            std::abort();
        GDALClose(out);
    }
    static const std::string path = TiffPath();
    return path.c_str();
}

void OursExtremum(benchmark::State& state)
{
    Ours& o = OurGrid();
    for (auto _ : state) {
        double mx = 0, mn = 0;
        CPoint pmax, pmin;
        if (!o.grid->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0) || mx != kValues - 1 || mn != 0)
            state.SkipWithError("CalculateExtremum failed");
        benchmark::DoNotOptimize(mx);
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}

void OursValueTable(benchmark::State& state)
{
    Ours& o = OurGrid();
    for (auto _ : state) {
        CDatasetVector* t = o.grid->BuildValueTable(nullptr, CString(), 0);
        if (!t || (t->Open(), t->GetObjectCount() != kValues + 1))
            state.SkipWithError("BuildValueTable failed");
        t->Close();
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}

void GdalMinMax(benchmark::State& state)
{
    const char* file = GdalFile();
    for (auto _ : state) {
        state.PauseTiming();
        GDALDatasetH ds = GDALOpen(file, GA_ReadOnly);
        state.ResumeTiming();
        double mm[2] = {0, 0};
        GDALComputeRasterMinMax(GDALGetRasterBand(ds, 1), FALSE, mm);
        if (mm[0] != 0 || mm[1] != kValues - 1)
            state.SkipWithError("GDALComputeRasterMinMax failed");
        benchmark::DoNotOptimize(mm);
        state.PauseTiming();
        GDALClose(ds);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}

void GdalHistogram(benchmark::State& state)
{
    const char* file = GdalFile();
    std::vector<GUIntBig> hist(kValues);
    for (auto _ : state) {
        state.PauseTiming();
        GDALDatasetH ds = GDALOpen(file, GA_ReadOnly);
        state.ResumeTiming();
        if (GDALGetRasterHistogramEx(GDALGetRasterBand(ds, 1), -0.5, kValues - 0.5, kValues, hist.data(), FALSE,
                                     FALSE, nullptr, nullptr) != CE_None)
            state.SkipWithError("GDALGetRasterHistogramEx failed");
        benchmark::DoNotOptimize(hist.data());
        state.PauseTiming();
        GDALClose(ds);
        GUIntBig total = 0;
        for (GUIntBig n : hist)
            total += n;
        if (total != static_cast<GUIntBig>(kCells - (kCells + 96) / 97))
            state.SkipWithError("GDALGetRasterHistogramEx counted wrong");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("extremes/tvcore-calculateextremum", OursExtremum)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("extremes/gdal-computerasterminmax", GdalMinMax)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("valuecounts/tvcore-buildvaluetable", OursValueTable)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("valuecounts/gdal-getrasterhistogramex", GdalHistogram)
        ->Unit(benchmark::kMillisecond);
    const int rc = tvbench::RunWithRatios(argc, argv);
    VSIUnlink(TiffPath().c_str());
    VSIUnlink((TiffPath() + ".aux.xml").c_str());
    return rc;
}
