// Grid overlay: the overlay analyst's GridClip, GridErase, GridIndentity and
// GridUnion against GDAL reading the same grids from tiled GeoTIFF files.
//
// Rows (TVCORE_BENCH_GRID_CELLS sets the side, 8192 by default, 1024 in
// quick mode):
//   clip|erase|identity|union/same  two float grids of the side in blocks
//        of 256, of the same extent (the analyst's block walk);
//   clip|erase|identity|union/half  B shifted right by half the side (the
//        row walk): the common part is half of each grid.
// A's cells hold a pattern with A's no-value (-9999) at about one cell in
// a hundred, B's another pattern with B's own no-value (-5555) likewise.
// Implementations:
//   tvcore  the analyst on the reference engine (an in-memory SQLite data
//           source, blocks stored raw): writes a new grid dataset of the
//           result, showing its (headless) dialog;
//   gdal    the same cells from tiled GeoTIFF files (256 x 256 tiles,
//           uncompressed, in a scratch folder of the program's own in the
//           temporary folder, removed at the end): the result tile by tile,
//           A's and B's windows read with GDALRasterIO, b + f x a (or the
//           no-value) computed by the same rule and written into a new
//           in-memory (MEM) dataset.
// The counter "Mcells/s" is result cells per second. Each output is compared
// once with the other on 16 rows spread over it, cell by cell.

#include "BenchReport.h"
#include "RasterBench.h"
#include "engines/sqlite/tvsqlite.h"
#include "overlay/TvOverlayAnalyst.h"
#include "raster/DatasetRaster.h"
#include "tvbase/ImgScanLine.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Op { Clip, Erase, Identity, Union };
enum class Layout { Same, Half };

constexpr int kBlock = 256;
constexpr double kNvA = -9999, kNvB = -5555, kFactor = 0.5;

int Side()
{
    const char* s = std::getenv("TVCORE_BENCH_GRID_CELLS");
    return s ? std::max(512, std::atoi(s)) : static_cast<int>(tvbench::Size(8192, 1024));
}

float CellA(int x, int y) { return (x * 7 + y * 13) % 101 == 0 ? kNvA : static_cast<float>((x % 997) * 0.5 + (y % 613) * 0.25); }
float CellB(int x, int y) { return (x * 11 + y * 5) % 97 == 0 ? kNvB : static_cast<float>((x % 389) * 0.125 + 3); }

std::filesystem::path Folder() { return tvbench::ScratchFolder("overlay-grid"); }

// ---------------------------------------------------------------------------
// The inputs
// ---------------------------------------------------------------------------
struct Inputs {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetRaster* a = nullptr;
    CDatasetRaster* bSame = nullptr;
    CDatasetRaster* bHalf = nullptr;
    GDALDataset* ga = nullptr;
    GDALDataset* gbSame = nullptr;
    GDALDataset* gbHalf = nullptr;
};

CDatasetRaster* OurGrid(CTvSqliteDataSource& src, const char* name, double left, float (*cell)(int, int), long nv)
{
    const int n = Side();
    const CRect2D bounds(left, n, left + n, 0);
    CDatasetRaster* p = tvbench::WriteOurGrid(
        src, name, ipfFloat, n, n, kBlock,
        [cell](long x, long y) { return cell(static_cast<int>(x), static_cast<int>(y)); }, &nv, &bounds);
    p->SaveInfo();
    return p;
}

GDALDataset* GdalGrid(const char* file, double left, float (*cell)(int, int), double nv)
{
    const int n = Side();
    const double gt[6] = {left, 1, 0, static_cast<double>(n), 0, -1};
    GDALDataset* ds = tvbench::WriteTiledTiff(
        (Folder() / file).string(), n, n, GDT_Float32,
        [cell](long x, long y) { return cell(static_cast<int>(x), static_cast<int>(y)); }, gt, &nv);
    if (ds)
        ds->FlushCache();
    return ds;
}

Inputs* g_pInputs = nullptr;

Inputs& Get()
{
    static Inputs* made = g_pInputs = [] {
        auto* in = new Inputs;
        GDALAllRegister();
        in->src.reset(new CTvSqliteDataSource());
        in->src->Create(CString(":memory:"), 0, CString());
        const double half = Side() / 2;
        in->a = OurGrid(*in->src, "A", 0, CellA, static_cast<long>(kNvA));
        in->bSame = OurGrid(*in->src, "BSame", 0, CellB, static_cast<long>(kNvB));
        in->bHalf = OurGrid(*in->src, "BHalf", half, CellB, static_cast<long>(kNvB));
        in->ga = GdalGrid("tvbench_overlay_a.tif", 0, CellA, kNvA);
        in->gbSame = GdalGrid("tvbench_overlay_bsame.tif", 0, CellB, kNvB);
        in->gbHalf = GdalGrid("tvbench_overlay_bhalf.tif", half, CellB, kNvB);
        return in;
    }();
    return *made;
}

// ---------------------------------------------------------------------------
// GDAL
// ---------------------------------------------------------------------------
bool Near(double x, double y) { return x - y > -1e-10 && x - y < 1e-10; }

// Where the grids lie in the result: cell (x, y) of the result is A's
// (x - aCol, y) and B's (x - bCol, y); the band is B's columns (erase,
// identity).
struct Place {
    int width, height, aCol, bCol, bandCol, bandCols;
};

Place PlaceOf(Op op, Layout layout)
{
    const int n = Side(), h = layout == Layout::Half ? n / 2 : 0;
    switch (op) {
    case Op::Clip:
        return {n - h, n, -h, 0, 0, 0};
    case Op::Erase:
    case Op::Identity:
        return {n, n, 0, h, h, n - h};
    case Op::Union:
        return {n + h, n, 0, h, 0, 0};
    }
    return {};
}

std::unique_ptr<GDALDataset> RunGdal(Op op, Layout layout)
{
    Inputs& in = Get();
    const int n = Side();
    const Place p = PlaceOf(op, layout);
    GDALDataset* gb = layout == Layout::Same ? in.gbSame : in.gbHalf;
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    std::unique_ptr<GDALDataset> out(mem->Create("result", p.width, p.height, 1, GDT_Float32, nullptr));
    out->GetRasterBand(1)->SetNoDataValue(kNvA);
    std::vector<float> ta(kBlock * kBlock), tb(kBlock * kBlock), to(kBlock * kBlock);
    for (int y0 = 0; y0 < p.height; y0 += kBlock) {
        const int th = std::min(kBlock, p.height - y0);
        for (int x0 = 0; x0 < p.width; x0 += kBlock) {
            const int tw = std::min(kBlock, p.width - x0);
            // The windows of A and B that the tile covers.
            const int ax0 = std::max(0, x0 - p.aCol), ax1 = std::min(n, x0 + tw - p.aCol);
            const int bx0 = std::max(0, x0 - p.bCol), bx1 = std::min(n, x0 + tw - p.bCol);
            const bool readB = op != Op::Erase && bx1 > bx0;
            if (ax1 > ax0 && in.ga->GetRasterBand(1)->RasterIO(GF_Read, ax0, y0, ax1 - ax0, th, ta.data(), ax1 - ax0,
                                                                th, GDT_Float32, 0, 0) != CE_None)
                std::fprintf(stderr, "GDAL read failed\n");
            if (readB && gb->GetRasterBand(1)->RasterIO(GF_Read, bx0, y0, bx1 - bx0, th, tb.data(), bx1 - bx0, th,
                                                        GDT_Float32, 0, 0) != CE_None)
                std::fprintf(stderr, "GDAL read failed\n");
            for (int y = 0; y < th; ++y) {
                for (int x = 0; x < tw; ++x) {
                    const int xa = x0 + x - p.aCol, xb = x0 + x - p.bCol;
                    const bool hasA = xa >= ax0 && xa < ax1, hasB = readB && xb >= bx0 && xb < bx1;
                    const double a = hasA ? ta[static_cast<size_t>(y * (ax1 - ax0) + xa - ax0)] : 0;
                    const double b = hasB ? tb[static_cast<size_t>(y * (bx1 - bx0) + xb - bx0)] : 0;
                    const auto rule = [&] {
                        return Near(a, kNvA) || Near(b, kNvA) || Near(b, kNvB) ? kNvA : b + kFactor * a;
                    };
                    const bool band = x0 + x >= p.bandCol && x0 + x < p.bandCol + p.bandCols;
                    double v = kNvA;
                    switch (op) {
                    case Op::Clip: v = hasA && hasB ? rule() : kNvA; break;
                    case Op::Erase: v = band || !hasA ? kNvA : a; break;
                    case Op::Identity: v = !hasA ? kNvA : band && hasB ? rule() : a; break;
                    case Op::Union:
                        v = hasA && hasB ? rule() : hasA ? a : hasB ? (Near(b, kNvA) || Near(b, kNvB) ? kNvA : b) : kNvA;
                        break;
                    }
                    to[static_cast<size_t>(y * tw + x)] = static_cast<float>(v);
                }
            }
            if (out->GetRasterBand(1)->RasterIO(GF_Write, x0, y0, tw, th, to.data(), tw, th, GDT_Float32, 0, 0) !=
                CE_None)
                std::fprintf(stderr, "GDAL write failed\n");
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The analyst, and the comparison
// ---------------------------------------------------------------------------
CDatasetRaster* RunOurs(Op op, Layout layout, const CString& name)
{
    Inputs& in = Get();
    CDatasetRaster* b = layout == Layout::Same ? in.bSame : in.bHalf;
    CTvOverlayAnalyst analyst;
    CString strName = name;
    switch (op) {
    case Op::Clip:
        return analyst.GridClip(in.a, b, in.src.get(), strName, kFactor);
    case Op::Erase:
        return analyst.GridErase(in.a, b, in.src.get(), strName, kFactor);
    case Op::Identity:
        return analyst.GridIndentity(in.a, b, in.src.get(), strName, kFactor);
    case Op::Union:
        return analyst.GridUnion(in.a, b, in.src.get(), strName, kFactor);
    }
    return nullptr;
}

// Compares 16 rows spread over the two results; an empty text when they
// agree.
std::string Compare(CDatasetRaster* ours, GDALDataset* theirs)
{
    const int w = theirs->GetRasterXSize(), h = theirs->GetRasterYSize();
    if (static_cast<int>(ours->Width()) != w || static_cast<int>(ours->Height()) != h)
        return "sizes differ";
    std::vector<float> row(static_cast<size_t>(w));
    CImgScanLine line;
    for (int k = 0; k < 16; ++k) {
        const int y = static_cast<int>((static_cast<long long>(h - 1) * k) / 15);
        if (theirs->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, 1, row.data(), w, 1, GDT_Float32, 0, 0) != CE_None ||
            !ours->GetScanLine(y, line, 0))
            return "a row cannot be read";
        for (int x = 0; x < w; ++x)
            if (static_cast<float>(line.GetValue(x)) != row[static_cast<size_t>(x)])
                return "cell " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(line.GetValue(x)) +
                       " vs " + std::to_string(row[static_cast<size_t>(x)]);
    }
    return std::string();
}

void SetRate(benchmark::State& state, Op op, Layout layout)
{
    const Place p = PlaceOf(op, layout);
    state.counters["Mcells/s"] = benchmark::Counter(static_cast<double>(p.width) * p.height / 1e6 * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void BM_Gdal(benchmark::State& state, Op op, Layout layout)
{
    Get();
    std::unique_ptr<GDALDataset> out;
    for (auto _ : state) {
        out = RunGdal(op, layout);
        state.PauseTiming();
        out.reset();
        state.ResumeTiming();
    }
    SetRate(state, op, layout);
}

void BM_Tvcore(benchmark::State& state, Op op, Layout layout)
{
    Inputs& in = Get();
    int n = 0;
    std::string why;
    for (auto _ : state) {
        const CString name = CString("Result") + std::to_string(++n).c_str();
        CDatasetRaster* out = RunOurs(op, layout, name);
        state.PauseTiming();
        if (!out) {
            state.SkipWithError("the analyst failed");
            break;
        }
        if (n == 1) {
            std::unique_ptr<GDALDataset> ref = RunGdal(op, layout);
            why = Compare(out, ref.get());
        }
        in.src->DeleteDataset(name);
        state.ResumeTiming();
    }
    if (!why.empty())
        state.SkipWithError(why.c_str());
    SetRate(state, op, layout);
}

void Register()
{
    const std::pair<Op, const char*> ops[] = {
        {Op::Clip, "clip"}, {Op::Erase, "erase"}, {Op::Identity, "identity"}, {Op::Union, "union"}};
    for (const auto& [op, opName] : ops) {
        for (Layout layout : {Layout::Same, Layout::Half}) {
            const std::string row = std::string(opName) + (layout == Layout::Same ? "/same" : "/half");
            benchmark::RegisterBenchmark((row + "/tvcore").c_str(), BM_Tvcore, op, layout)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((row + "/gdal").c_str(), BM_Gdal, op, layout)->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    const int rc = tvbench::RunWithRatios(argc, argv);
    // The GeoTIFFs (three of Side² floats) go with the scratch folder.
    if (g_pInputs) {
        for (GDALDataset* ds : {g_pInputs->ga, g_pInputs->gbSame, g_pInputs->gbHalf})
            if (ds)
                GDALClose(ds);
        g_pInputs->ga = g_pInputs->gbSame = g_pInputs->gbHalf = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return rc;
}
