// Appending a text grid of 1e8 cells, side by side with GDAL's ASCII grid
// reader.
//
// Rows:
//  - textgrid-1e8-long: a 10 000 × 10 000 text grid of whole numbers (0 to
//    99 999). Ours: CDatasetRaster::Append into a 32-bit integer grid of an
//    in-memory data source of the reference engine (blocks of 256, no
//    encoding), which parses every value and stores every block. The peer:
//    GDAL's "AAIGrid" driver reading every row as 32-bit integers into a
//    buffer (it parses and stores nothing).
//  - textgrid-1e8-float: the same with reals of two decimals into a float
//    grid; GDAL reads 32-bit floats.
// The files are written once into a temporary folder removed at the end.

#include "BenchReport.h"
#include "RasterBench.h"
#include "datamodel/TvDataSource.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const long kSide = tvbench::Size(10000, 1000);

fs::path Folder() { return tvbench::ScratchFolder("append"); }

long LongCell(long x, long y) { return (x * 7 + y * 13 + ((x * y) >> 5)) % 100000; }

// Writes the grid once; the path.
std::string GridFile(bool real)
{
    const fs::path path = Folder() / (real ? "float.asc" : "long.asc");
    if (fs::exists(path))
        return path.string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "ncols %ld\nnrows %ld\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n", kSide, kSide);
    std::vector<char> row(static_cast<size_t>(kSide) * 16);
    for (long y = 0; y < kSide; ++y) {
        char* p = row.data();
        for (long x = 0; x < kSide; ++x) {
            const long v = LongCell(x, y);
            if (real) {
                p = std::to_chars(p, p + 16, v / 100).ptr;
                *p++ = '.';
                *p++ = static_cast<char>('0' + (v / 10) % 10);
                *p++ = static_cast<char>('0' + v % 10);
            } else {
                p = std::to_chars(p, p + 16, v).ptr;
            }
            *p++ = x + 1 < kSide ? ' ' : '\n';
        }
        std::fwrite(row.data(), 1, static_cast<size_t>(p - row.data()), f);
    }
    std::fclose(f);
    return path.string();
}

void AppendTvcore(benchmark::State& state, bool real)
{
    const std::string file = GridFile(real);
    for (auto _ : state) {
        state.PauseTiming();
        auto src = std::make_unique<CTvSqliteDataSource>();
        src->Create(":memory:", 0, CString());
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        CDatasetRaster* r = src->CreateDatasetRaster("G", CElemDatasetInfo::Grid, none, real ? ipfFloat : ipfLong,
                                                     kSide, kSide, 256, 0, CElemDataEnc::encNone);
        if (!r) {
            state.SkipWithError("cannot make the raster");
            return;
        }
        r->SetGeoReference(CRect2D(0, kSide, kSide, 0));
        state.ResumeTiming();
        if (r->Append(file.c_str(), CRect2D(0, kSide, kSide, 0), ftAsciiGrid, 0) != 1) {
            state.SkipWithError("append failed");
            break;
        }
        state.PauseTiming();
        // A spot check that the cells arrived.
        const long cx = kSide * 4321 / 10000, cy = kSide * 8765 / 10000;
        const double want = real ? LongCell(cx, cy) / 100.0 : LongCell(cx, cy);
        if (std::abs(r->GetValue(cx, cy) - want) > 1e-3) {
            state.SkipWithError("wrong cell");
            break;
        }
        src.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void ReadGdal(benchmark::State& state, bool real)
{
    const std::string file = GridFile(real);
    std::vector<uint8_t> row(static_cast<size_t>(kSide) * 4);
    for (auto _ : state) {
        GDALDatasetH h = GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                    std::vector<const char*>{"AAIGrid", nullptr}.data(), nullptr, nullptr);
        if (!h) {
            state.SkipWithError("GDAL cannot open the grid");
            return;
        }
        GDALRasterBandH band = GDALGetRasterBand(h, 1);
        unsigned sum = 0;
        for (long y = 0; y < kSide; ++y) {
            if (GDALRasterIO(band, GF_Read, 0, static_cast<int>(y), static_cast<int>(kSide), 1, row.data(),
                             static_cast<int>(kSide), 1, real ? GDT_Float32 : GDT_Int32, 0, 0) != CE_None) {
                state.SkipWithError("read failed");
                break;
            }
            sum += row[0];
        }
        benchmark::DoNotOptimize(sum);
        GDALClose(h);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

}  // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    CPLSetConfigOption("CPL_LOG", "/dev/null");
    for (bool real : {false, true}) {
        const std::string row = real ? "textgrid-1e8-float" : "textgrid-1e8-long";
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(), [real](benchmark::State& st) { AppendTvcore(st, real); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/gdal-aaigrid").c_str(), [real](benchmark::State& st) { ReadGdal(st, real); })
            ->Unit(benchmark::kMillisecond);
    }
    const int rc = tvbench::RunWithRatios(argc, argv);
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return rc;
}
