// Pyramid levels against GDAL's overviews: four levels of a 16384 × 16384
// image of 24-bit cells, each cell the mean of four.
//
// tvcore: the reference engine's raster (an in-memory SQLite data source,
// blocks of 256 stored raw) with its four levels built once; each
// iteration refreshes them with UpdatePyramids over the whole extent, which
// reads the source a band of blocks at a time and stores every level block.
// GDAL: "AVERAGE" overviews from a MEM dataset of three byte bands into MEM
// datasets of 8192, 4096, 2048 and 1024 cells, band by band with
// GDALRegenerateOverviews and all bands at once with
// GDALRegenerateOverviewsMultiBand. Before timing, the levels of a
// 1024 × 1024 image of the same cells are compared cell by cell with GDAL's
// (max_diff_vs_gdal; more than 2 fails the row).

#include "BenchReport.h"
#include "engines/sqlite/TvSqliteDatasetRaster.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kSize = static_cast<int>(tvbench::Size(16384, 2048));
constexpr int kLevels = 4;

BYTE Channel(int x, int y, int c) { return static_cast<BYTE>((x * (c + 1) + y * (3 - c) + (x ^ y) % 7) & 0xFF); }

// Before timing: the four levels of a 1024 × 1024 image of the same cells
// built by the reference engine and by GDAL ("AVERAGE") differ by at most
// 2 in any cell (ours cascades the means of four level by level, GDAL
// rounds its own way). Answers the largest difference, -1 on failure (why
// says what failed).
int LevelDifference(std::string& why)
{
    const int side = 1024;
    std::unique_ptr<CTvSqliteDataSource> src(new CTvSqliteDataSource());
    src->Create(CString(":memory:"), 0, CString());
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    CDatasetRaster* img = src->CreateDatasetRaster(CString("LevelCheck"), CElemDatasetInfo::Image, none, ipf24Bit, side,
                                                   side, 256, 0, CElemDataEnc::encNone);
    GDALAllRegister();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    std::unique_ptr<GDALDataset> source(mem->Create("", side, side, 3, GDT_Byte, nullptr));
    if (!img || !source) {
        why = "cannot make the images";
        return -1;
    }
    CImgScanLine line(ipf24Bit, side);
    std::vector<BYTE> row(side);
    for (int y = 0; y < side; ++y) {
        BYTE* p = line.GetData();
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
                *p++ = Channel(x, y, c);
        img->SetScanLine(y, line);
    }
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x)
                row[static_cast<size_t>(x)] = Channel(x, y, c);
            if (source->GetRasterBand(c + 1)->RasterIO(GF_Write, 0, y, side, 1, row.data(), side, 1, GDT_Byte, 0,
                                                       0) != CE_None) {
                why = "cannot write GDAL's image";
                return -1;
            }
        }
    img->ReleaseAllBlock();
    if (!img->BuildPyramid(kLevels, 0) || img->GetPyramidDatasets()->GetSize() != kLevels) {
        why = "BuildPyramid made " + std::to_string(img->GetPyramidDatasets()->GetSize()) + " levels";
        return -1;
    }
    int worst = 0;
    for (int k = 1; k <= kLevels; ++k) {
        const int n = side >> k;
        auto* level = static_cast<CDatasetRaster*>(img->GetPyramidDatasets()->GetAt(k - 1));
        if (!level || static_cast<int>(level->Width()) != n || static_cast<int>(level->Height()) != n) {
            why = "level " + std::to_string(k) + " is " + (level ? std::to_string(level->Width()) : "missing");
            return -1;
        }
        std::unique_ptr<GDALDataset> gdal(mem->Create("", n, n, 3, GDT_Byte, nullptr));
        for (int c = 0; c < 3; ++c) {
            GDALRasterBandH target = gdal->GetRasterBand(c + 1);
            if (GDALRegenerateOverviews(source->GetRasterBand(c + 1), 1, &target, "AVERAGE", nullptr, nullptr) !=
                CE_None) {
                why = "GDALRegenerateOverviews failed";
                return -1;
            }
        }
        CImgScanLine ours(ipf24Bit, n);
        std::vector<BYTE> theirs(static_cast<size_t>(n) * 3);
        int bands[3] = {1, 2, 3};
        for (int y = 0; y < n; ++y) {
            if (!level->GetScanLine(y, ours, 0) ||
                gdal->RasterIO(GF_Read, 0, y, n, 1, theirs.data(), n, 1, GDT_Byte, 3, bands, 3, 0, 1, nullptr) !=
                    CE_None) {
                why = "cannot read row " + std::to_string(y) + " of level " + std::to_string(k);
                return -1;
            }
            const BYTE* p = ours.GetData();
            for (size_t i = 0; i < theirs.size(); ++i)
                worst = std::max(worst, std::abs(static_cast<int>(p[i]) - static_cast<int>(theirs[i])));
        }
    }
    return worst;
}

void TvcoreUpdate(benchmark::State& state)
{
    std::string why;
    const int difference = LevelDifference(why);
    if (difference > 2)
        why = "a level cell differs from GDAL's by " + std::to_string(difference);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    state.counters["max_diff_vs_gdal"] = difference;
    std::unique_ptr<CTvSqliteDataSource> src(new CTvSqliteDataSource());
    src->Create(CString(":memory:"), 0, CString());
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    CDatasetRaster* img = src->CreateDatasetRaster(CString("Image"), CElemDatasetInfo::Image, none, ipf24Bit, kSize,
                                                   kSize, 256, 0, CElemDataEnc::encNone);
    CImgScanLine line(ipf24Bit, kSize);
    for (int y = 0; y < kSize; ++y) {
        BYTE* p = line.GetData();
        for (int x = 0; x < kSize; ++x)
            for (int c = 0; c < 3; ++c)
                *p++ = Channel(x, y, c);
        img->SetScanLine(y, line);
    }
    img->ReleaseAllBlock();
    if (!img->BuildPyramid(kLevels, 0)) {
        state.SkipWithError("BuildPyramid failed");
        return;
    }
    const CRect2D all = img->GetGeoReference();
    // Blocks read and written by the engine, over every level, per refresh.
    std::vector<CTvSqliteDatasetRaster*> stores{static_cast<CTvSqliteDatasetRaster*>(img)};
    for (int k = 0; k < img->GetPyramidDatasets()->GetSize(); ++k)
        stores.push_back(static_cast<CTvSqliteDatasetRaster*>(img->GetPyramidDatasets()->GetAt(k)));
    for (CTvSqliteDatasetRaster* s : stores)
        s->ClearCounts();
    for (auto _ : state) {
        if (!img->UpdatePyramids(all, 0))
            state.SkipWithError("UpdatePyramids failed");
    }
    long loads = 0, saves = 0;
    for (CTvSqliteDatasetRaster* s : stores) {
        loads += s->GetLoadCount();
        saves += s->GetSaveCount();
    }
    state.counters["loads"] = static_cast<double>(loads) / static_cast<double>(state.iterations());
    state.counters["saves"] = static_cast<double>(saves) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(kSize) * kSize * 3);
}

void GdalOverviews(benchmark::State& state, bool multiBand)
{
    GDALAllRegister();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    std::unique_ptr<GDALDataset> source(mem->Create("", kSize, kSize, 3, GDT_Byte, nullptr));
    std::vector<BYTE> row(kSize);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x)
                row[static_cast<size_t>(x)] = Channel(x, y, c);
            if (source->GetRasterBand(c + 1)->RasterIO(GF_Write, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Byte, 0,
                                                       0) != CE_None)
                std::abort();
        }
    std::vector<std::unique_ptr<GDALDataset>> levels;
    for (int k = 1; k <= kLevels; ++k)
        levels.emplace_back(mem->Create("", kSize >> k, kSize >> k, 3, GDT_Byte, nullptr));
    // Source bands, and the overview bands by source band, then by level.
    GDALRasterBand* bands[3];
    std::vector<GDALRasterBand*> perBand[3];
    for (int c = 0; c < 3; ++c) {
        bands[c] = source->GetRasterBand(c + 1);
        for (auto& level : levels)
            perBand[c].push_back(level->GetRasterBand(c + 1));
    }
    GDALRasterBand* const* overviewBands[3] = {perBand[0].data(), perBand[1].data(), perBand[2].data()};
    for (auto _ : state) {
        if (multiBand) {
            if (GDALRegenerateOverviewsMultiBand(3, bands, kLevels, overviewBands, "AVERAGE", nullptr, nullptr,
                                                 nullptr) != CE_None)
                state.SkipWithError("GDALRegenerateOverviewsMultiBand failed");
            continue;
        }
        for (int c = 0; c < 3; ++c)
            if (GDALRegenerateOverviews(bands[c], kLevels, reinterpret_cast<GDALRasterBandH*>(perBand[c].data()),
                                        "AVERAGE", nullptr, nullptr) != CE_None)
                state.SkipWithError("GDALRegenerateOverviews failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(kSize) * kSize * 3);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("pyramid4/tvcore", TvcoreUpdate)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pyramid4/gdal-average", GdalOverviews, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pyramid4/gdal-average-multiband", GdalOverviews, true)
        ->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
