// Linked images read through the GDAL back end against GDAL itself, on a
// tiled 24-bit GeoTIFF of 20 000 × 20 000 cells (tiles of 256, uncompressed,
// pixel-interleaved) with nearest overviews of factors 2 to 64, written to
// TMPDIR at the start and removed at the end (TVCORE_BENCH_LINK_SIZE sets
// another size, for a quick run).
//
// blocks: every 256 × 256 block of the image.
//   tvcore: an ECW link of an in-memory data source, GetBlockAt of every
//           block, the block row released after each row (as a painter
//           does).
//   gdal-dataset: GDALDatasetRasterIO of the same windows, pixel-interleaved
//           blue, green, red, into one buffer.
//   gdal-bands: GDALRasterIO of the same windows band by band.
// view-<zoom>: a 1920 × 1080 view at zoom 1, 1/8 and 1/64 of full
// resolution, centred on the image.
//   tvcore: Draw of the ECW link into a memory canvas (PaintECW: the visible
//           cells decoded at the device's size, then stretched onto it).
//   gdal: GDALDatasetRasterIOEx of the same cells at the same output size,
//           nearest resampling (overviews chosen by GDAL).
// turned-<zoom>: the same view turned by 30 degrees.
//   tvcore: DrawECWMrSID (PaintECWEx: the cells under the view decoded at
//           the device's resolution, one nearest sample per output cell).
//   gdal-warp: a warped VRT (GDALCreateWarpedVRT, nearest) of 1920 × 1080
//           pixels whose geotransform turns the view, read whole; its
//           source is the overview level gdalwarp's "-ovr AUTO" would take.
#include "BenchReport.h"

#include "afx/Dc.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/TvDrawParamaters.h"

#include <benchmark/benchmark.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdalwarper.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kViewW = 1920, kViewH = 1080;
const double kAngle = 30.0;

int ImageSize()
{
    if (const char* s = std::getenv("TVCORE_BENCH_LINK_SIZE"))
        if (std::atoi(s) >= 512)
            return std::atoi(s);
    return 20000;
}

std::string TempFile()
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/tvbench-link-" + std::to_string(::getpid()) + ".tif";
}

// The image file, written once.
const std::string& ImageFile()
{
    static const std::string path = [] {
        const std::string p = TempFile();
        const int n = ImageSize();
        GDALAllRegister();
        char** opts = nullptr;
        opts = CSLSetNameValue(opts, "TILED", "YES");
        opts = CSLSetNameValue(opts, "BLOCKXSIZE", "256");
        opts = CSLSetNameValue(opts, "BLOCKYSIZE", "256");
        opts = CSLSetNameValue(opts, "INTERLEAVE", "PIXEL");
        opts = CSLSetNameValue(opts, "BIGTIFF", "IF_SAFER");
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), p.c_str(), n, n, 3, GDT_Byte, opts);
        CSLDestroy(opts);
        if (!ds)
            return std::string();
        const double gt[6] = {0, 1, 0, static_cast<double>(n), 0, -1};
        GDALSetGeoTransform(ds, const_cast<double*>(gt));
        std::vector<GByte> strip(static_cast<size_t>(n) * 256 * 3);
        bool ok = true;
        for (int y0 = 0; y0 < n && ok; y0 += 256) {
            const int rows = std::min(256, n - y0);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < n; ++x)
                    for (int c = 0; c < 3; ++c)
                        strip[(static_cast<size_t>(y) * n + x) * 3 + c] =
                            static_cast<GByte>((x * (c + 1) + (y0 + y) * (3 - c) + ((x >> 6) ^ ((y0 + y) >> 6))) & 0xFF);
            ok = GDALDatasetRasterIO(ds, GF_Write, 0, y0, n, rows, strip.data(), n, rows, GDT_Byte, 3, nullptr, 3,
                                     static_cast<GSpacing>(n) * 3, 1) == CE_None;
        }
        const int factors[6] = {2, 4, 8, 16, 32, 64};
        ok = ok && GDALBuildOverviews(ds, "NEAREST", 6, factors, 0, nullptr, nullptr, nullptr) == CE_None;
        GDALClose(ds);
        if (!ok) {
            std::remove(p.c_str());
            return std::string();
        }
        return p;
    }();
    return path;
}

struct RemoveFile {
    ~RemoveFile()
    {
        if (!ImageFile().empty())
            std::remove(ImageFile().c_str());
    }
};

// An ECW link of the image in an in-memory data source.
struct Link {
    Link()
    {
        src.reset(new CTvSqliteDataSource());
        src->Create(":memory:", 0, CString());
        CArray<PALETTEENTRY, PALETTEENTRY> none;
        p = src->CreateDatasetRaster("Ecw", CElemDatasetInfo::ECW, none, ipf24Bit, 8, 8, 256, 0,
                                     CElemDataEnc::encNone);
        if (p && !p->CreateECWLink(CString(ImageFile().c_str()), 0))
            p = nullptr;
    }
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetRaster* p = nullptr;
};

// A 1920 × 1080 canvas in the geographic map mode.
struct Canvas {
    Canvas()
    {
        dc.CreateCompatibleDC(nullptr);
        bmp.CreateCompatibleBitmap(&dc, kViewW, kViewH);
        dc.SelectObject(&bmp);
        CTvOperator::SetGeoMapMode(&dc, MM_ISOTROPIC);
        dc.SetViewportOrg(0, kViewH);
    }
    CDC dc;
    CBitmap bmp;
};

// The view of a zoom (device pixels per cell), centred on the image.
CRect2D View(double zoom)
{
    const double n = ImageSize(), hw = kViewW / zoom / 2, hh = kViewH / zoom / 2;
    return CRect2D(n / 2 - hw, n / 2 + hh, n / 2 + hw, n / 2 - hh);
}

// ---- blocks -------------------------------------------------------------------------
void BlocksTvcore(benchmark::State& state)
{
    Link link;
    if (!link.p) {
        state.SkipWithError("no link");
        return;
    }
    const long rows = link.p->GetRowBlocks(), cols = link.p->GetColBlocks();
    for (auto _ : state) {
        for (long r = 0; r < rows; ++r) {
            for (long c = 0; c < cols; ++c) {
                CGeoImgBlock* b = nullptr;
                if (!link.p->GetBlockAt(r, c, b)) {
                    state.SkipWithError("a block was not read");
                    return;
                }
                benchmark::DoNotOptimize(b->GetData());
            }
            link.p->ReleaseAllBlock();
        }
    }
    state.SetItemsProcessed(state.iterations() * rows * cols);
}

void BlocksGdal(benchmark::State& state, bool bDataset)
{
    GDALDatasetH ds = GDALOpen(ImageFile().c_str(), GA_ReadOnly);
    if (!ds) {
        state.SkipWithError("no file");
        return;
    }
    const int n = ImageSize();
    std::vector<GByte> buf(256 * 256 * 3);
    int bgr[3] = {3, 2, 1};
    long blocks = 0;
    for (auto _ : state) {
        blocks = 0;
        for (int y = 0; y < n; y += 256)
            for (int x = 0; x < n; x += 256) {
                const int w = std::min(256, n - x), h = std::min(256, n - y);
                CPLErr err = CE_None;
                if (bDataset)
                    err = GDALDatasetRasterIO(ds, GF_Read, x, y, w, h, buf.data(), w, h, GDT_Byte, 3, bgr, 3, w * 3, 1);
                else
                    for (int b = 1; b <= 3 && err == CE_None; ++b)
                        err = GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, x, y, w, h,
                                           buf.data() + static_cast<size_t>(b - 1) * 65536, w, h, GDT_Byte, 0, 0);
                if (err != CE_None) {
                    state.SkipWithError("a window was not read");
                    GDALClose(ds);
                    return;
                }
                benchmark::DoNotOptimize(buf.data());
                ++blocks;
            }
    }
    state.SetItemsProcessed(state.iterations() * blocks);
    GDALClose(ds);
}

// ---- plain views -----------------------------------------------------------------------
void ViewTvcore(benchmark::State& state, double zoom)
{
    Link link;
    Canvas canvas;
    if (!link.p) {
        state.SkipWithError("no link");
        return;
    }
    const CRect2D view = View(zoom);
    for (auto _ : state)
        if (!link.p->Draw(&canvas.dc, view, CPoint(0, 0), zoom, 100, 0, CRect()))
            state.SkipWithError("not drawn");
}

void ViewGdal(benchmark::State& state, double zoom)
{
    GDALDatasetH ds = GDALOpen(ImageFile().c_str(), GA_ReadOnly);
    if (!ds) {
        state.SkipWithError("no file");
        return;
    }
    // The cells of the view on the image, at the device's size.
    const int n = ImageSize();
    const CRect2D v = View(zoom);
    const int x0 = std::max(0, static_cast<int>(std::floor(v.left))), x1 = std::min(n, static_cast<int>(std::ceil(v.right)));
    const int y0 = std::max(0, static_cast<int>(std::floor(n - v.top))),
              y1 = std::min(n, static_cast<int>(std::ceil(n - v.bottom)));
    const int outW = std::min(x1 - x0, static_cast<int>(std::ceil((x1 - x0) * zoom)));
    const int outH = std::min(y1 - y0, static_cast<int>(std::ceil((y1 - y0) * zoom)));
    std::vector<GByte> buf(static_cast<size_t>(outW) * outH * 3);
    int bgr[3] = {3, 2, 1};
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_NearestNeighbour;
    for (auto _ : state)
        if (GDALDatasetRasterIOEx(ds, GF_Read, x0, y0, x1 - x0, y1 - y0, buf.data(), outW, outH, GDT_Byte, 3, bgr, 3,
                                  static_cast<GSpacing>(outW) * 3, 1, &extra) != CE_None)
            state.SkipWithError("not read");
    GDALClose(ds);
}

// ---- turned views -----------------------------------------------------------------------
void TurnedTvcore(benchmark::State& state, double zoom)
{
    Link link;
    Canvas canvas;
    if (!link.p) {
        state.SkipWithError("no link");
        return;
    }
    const double n = ImageSize();
    CTvDrawParamaters params;
    params.ChangeLogicalBounds(CRect(0, kViewH, kViewW, 0));
    params.SetView(CPoint2D(n / 2, n / 2), zoom);
    params.SetAngle(kAngle);
    for (auto _ : state)
        if (!link.p->DrawECWMrSID(&canvas.dc, &params, 100))
            state.SkipWithError("not drawn");
}

void TurnedGdal(benchmark::State& state, double zoom)
{
    // The source: the overview level whose cells are still at most the
    // output's size, as gdalwarp's "-ovr AUTO" takes it.
    int level = -1;
    for (int k = 0; k < 6 && (1 << (k + 1)) <= 1.0 / zoom; ++k)
        level = k;
    char** open = nullptr;
    if (level >= 0)
        open = CSLSetNameValue(open, "OVERVIEW_LEVEL", std::to_string(level).c_str());
    GDALDatasetH src = GDALOpenEx(ImageFile().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, open, nullptr);
    CSLDestroy(open);
    if (!src) {
        state.SkipWithError("no file");
        return;
    }
    // The view's pixels on the map: (i, j) goes to the view point turned
    // back by the angle about the centre.
    const double n = ImageSize(), s = zoom, c = std::cos(kAngle * M_PI / 180), sn = std::sin(kAngle * M_PI / 180);
    const double hw = kViewW / s / 2, hh = kViewH / s / 2, cx = n / 2, cy = n / 2;
    double gt[6] = {cx - hw * c + hh * sn, c / s, -sn / s, cy + hw * sn + hh * c, -sn / s, -c / s};
    GDALWarpOptions* wo = GDALCreateWarpOptions();
    wo->hSrcDS = src;
    wo->nBandCount = 3;
    wo->panSrcBands = static_cast<int*>(CPLMalloc(3 * sizeof(int)));
    wo->panDstBands = static_cast<int*>(CPLMalloc(3 * sizeof(int)));
    for (int b = 0; b < 3; ++b)
        wo->panSrcBands[b] = wo->panDstBands[b] = b + 1;
    wo->eResampleAlg = GRA_NearestNeighbour;
    // From the source's own geotransform (of its overview level) to the
    // turned view's.
    double sgt[6];
    GDALGetGeoTransform(src, sgt);
    wo->pTransformerArg = GDALCreateGenImgProjTransformer3(nullptr, sgt, nullptr, gt);
    wo->pfnTransformer = GDALGenImgProjTransform;
    GDALDatasetH vrt = GDALCreateWarpedVRT(src, kViewW, kViewH, gt, wo);
    GDALDestroyWarpOptions(wo);
    if (!vrt) {
        GDALClose(src);
        state.SkipWithError("no warped VRT");
        return;
    }
    std::vector<GByte> buf(static_cast<size_t>(kViewW) * kViewH * 3);
    int bgr[3] = {3, 2, 1};
    for (auto _ : state)
        if (GDALDatasetRasterIO(vrt, GF_Read, 0, 0, kViewW, kViewH, buf.data(), kViewW, kViewH, GDT_Byte, 3, bgr, 3,
                                kViewW * 3, 1) != CE_None)
            state.SkipWithError("not read");
    GDALClose(vrt);
    GDALClose(src);
}

}  // namespace

int main(int argc, char** argv)
{
    RemoveFile cleanup;
    if (ImageFile().empty()) {
        std::fprintf(stderr, "the image file cannot be written in TMPDIR\n");
        return 1;
    }
    benchmark::RegisterBenchmark("blocks/tvcore", BlocksTvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("blocks/gdal-dataset", BlocksGdal, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("blocks/gdal-bands", BlocksGdal, false)->Unit(benchmark::kMillisecond);
    const struct {
        const char* name;
        double zoom;
    } zooms[] = {{"1", 1.0}, {"1:8", 0.125}, {"1:64", 1.0 / 64}};
    for (const auto& z : zooms) {
        const std::string view = std::string("view-") + z.name, turned = std::string("turned-") + z.name;
        benchmark::RegisterBenchmark((view + "/tvcore").c_str(), ViewTvcore, z.zoom)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((view + "/gdal").c_str(), ViewGdal, z.zoom)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((turned + "/tvcore").c_str(), TurnedTvcore, z.zoom)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((turned + "/gdal-warp").c_str(), TurnedGdal, z.zoom)
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv);
}
