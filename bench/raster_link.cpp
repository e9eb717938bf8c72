// Linked images read through the GDAL back end against GDAL itself, on a
// tiled 24-bit GeoTIFF of 20 000 × 20 000 cells (tiles of 256, uncompressed,
// pixel-interleaved) with nearest overviews of factors 2 to 64, written to
// TMPDIR at the start and removed at the end (4096 × 4096 in quick mode;
// TVCORE_BENCH_LINK_SIZE sets another size).
//
// blocks: every 256 × 256 block of the image.
//   tvcore: an ECW link of an in-memory data source, GetBlockAt of every
//           block, the block row released after each row (as a painter
//           does).
//   gdal-dataset: GDALDatasetRasterIO of the same windows, pixel-interleaved
//           blue, green, red, into one buffer.
//   gdal-bands: GDALRasterIO of the same windows band by band.
//   Before timing, the blocks of the first and last block row and column
//   and of the diagonal are compared cell by cell with GDAL's windows.
// view-<zoom>: a 1920 × 1080 view at zoom 1, 1/8 and 1/64 of full
// resolution, centred on the image.
//   tvcore: Draw of the ECW link into a memory canvas (PaintECW: the visible
//           cells decoded at the device's size, then stretched onto it).
//   gdal: GDALDatasetRasterIOEx of the same cells at the same output size,
//           nearest resampling (overviews chosen by GDAL).
//   Before timing, the canvas is compared pixel by pixel with GDAL's
//   buffer placed as the painter places a decoded window (two units larger
//   each way, each device pixel taking the window pixel under its centre):
//   every pixel must match, and the pixels the window does not reach must
//   be left as they were.
// turned-<zoom>: the same view turned by 30 degrees.
//   tvcore: DrawECWMrSID (PaintECWEx: the cells under the view decoded at
//           the device's resolution, one nearest sample per output cell).
//   gdal-warp: a warped VRT (GDALCreateWarpedVRT, nearest) of 1920 × 1080
//           pixels whose geotransform turns the view, read whole; its
//           source is the overview level gdalwarp's "-ovr AUTO" would take.
//           The VRT's own block cache is emptied before every read (timer
//           paused), so that each iteration warps the view afresh, as ours
//           draws it afresh; the source's tiles stay in GDAL's cache, as
//           they do for ours.
//   Before timing, both pictures are checked against the image's cells: the
//   two pick cells by different nearest rules and ours is placed as a block
//   is (two units up and larger), so a sampled pixel of either must show a
//   cell within 6 device pixels of the point under its centre (CheckOnCells).
//   The counter "shift-px" of each is how far, in device pixels, the cells
//   it shows lie from their places on average.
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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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
    return static_cast<int>(tvbench::Size(20000, 4096));
}

// Cell (x, y) of the image as a canvas pixel (0xAARRGGBB): a hash of its
// place, so that a colour seldom repeats near it and a pixel showing the
// wrong cell is told from one showing a neighbour of the right one. Bands
// 1, 2, 3 of the file are its red, green and blue, as both sides read
// them.
uint32_t CellPixel(long x, long y)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return 0xFF000000u | (h & 0xFFFFFFu);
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
                for (int x = 0; x < n; ++x) {
                    const uint32_t v = CellPixel(x, y0 + y);
                    GByte* cell = strip.data() + (static_cast<size_t>(y) * n + x) * 3;
                    cell[0] = static_cast<GByte>(v >> 16);
                    cell[1] = static_cast<GByte>(v >> 8);
                    cell[2] = static_cast<GByte>(v);
                }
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
    // Every pixel set to one value (0xAARRGGBB).
    void Fill(uint32_t v) { std::fill(bmp.Pixels(), bmp.Pixels() + static_cast<size_t>(kViewW) * kViewH, v); }
    uint32_t Pixel(int x, int y) const { return bmp.Pixels()[static_cast<size_t>(y) * kViewW + x]; }
    CDC dc;
    CBitmap bmp;
};

// The canvas is filled with this before a drawing that is compared, to
// tell the pixels the drawing left as they were.
const uint32_t kMarker = 0xFF123457u;

// Pixel (x, y) of a buffer of blue, green, red bytes, w pixels a row, as a
// canvas pixel.
uint32_t BufferPixel(const std::vector<GByte>& buf, int w, int x, int y)
{
    const GByte* p = buf.data() + (static_cast<size_t>(y) * w + x) * 3;
    return 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

std::string Describe(const char* what, int x, int y, uint32_t got, const char* whose, uint32_t want)
{
    char msg[200];
    std::snprintf(msg, sizeof msg, "%s %d,%d is %08X, %s %08X", what, x, y, static_cast<unsigned>(got), whose,
                  static_cast<unsigned>(want));
    return msg;
}

// The view of a zoom (device pixels per cell), centred on the image.
CRect2D View(double zoom)
{
    const double n = ImageSize(), hw = kViewW / zoom / 2, hh = kViewH / zoom / 2;
    return CRect2D(n / 2 - hw, n / 2 + hh, n / 2 + hw, n / 2 - hh);
}

// ---- blocks -------------------------------------------------------------------------
// Compares the blocks of the first and last block row and column and of the
// diagonal with GDAL's windows; an empty text when they agree.
std::string CompareBlocks(CDatasetRaster* p, GDALDatasetH ds)
{
    const long rows = p->GetRowBlocks(), cols = p->GetColBlocks();
    const int n = ImageSize();
    std::vector<GByte> buf(256 * 256 * 3);
    int bgr[3] = {3, 2, 1};
    for (long r = 0; r < rows; ++r) {
        for (long c = 0; c < cols; ++c) {
            if (r != 0 && c != 0 && r != rows - 1 && c != cols - 1 && r != c)
                continue;
            const int x = static_cast<int>(c * 256), y = static_cast<int>(r * 256);
            const int w = std::min(256, n - x), h = std::min(256, n - y);
            CGeoImgBlock* b = nullptr;
            if (!p->GetBlockAt(r, c, b) || !b)
                return "block " + std::to_string(r) + "," + std::to_string(c) + " was not read";
            if (b->GetValidWidth() != w || b->GetValidHeight() != h)
                return "block " + std::to_string(r) + "," + std::to_string(c) + " has another size";
            if (GDALDatasetRasterIO(ds, GF_Read, x, y, w, h, buf.data(), w, h, GDT_Byte, 3, bgr, 3, w * 3, 1) !=
                CE_None)
                return "GDAL did not read a block's window";
            for (int j = 0; j < h; ++j)
                if (std::memcmp(b->GetData() + static_cast<size_t>(j) * b->GetRowLength(),
                                buf.data() + static_cast<size_t>(j) * w * 3, static_cast<size_t>(w) * 3) != 0)
                    return "row " + std::to_string(y + j) + " of block " + std::to_string(r) + "," +
                           std::to_string(c) + " differs";
        }
        p->ReleaseAllBlock();
    }
    return std::string();
}

const std::string& CheckBlocks()
{
    static const std::string why = [] {
        Link link;
        GDALDatasetH ds = GDALOpen(ImageFile().c_str(), GA_ReadOnly);
        const std::string w = !link.p ? "no link" : !ds ? "no file" : CompareBlocks(link.p, ds);
        if (ds)
            GDALClose(ds);
        return w;
    }();
    return why;
}

void BlocksTvcore(benchmark::State& state)
{
    if (!CheckBlocks().empty()) {
        state.SkipWithError(CheckBlocks().c_str());
        return;
    }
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
    if (!CheckBlocks().empty()) {
        state.SkipWithError(CheckBlocks().c_str());
        return;
    }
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
// The cells of a view on the image and the size they are read at: the
// device's pixels over them, never more than the cells.
struct Window {
    int x0, x1, y0, y1, outW, outH;
};

Window ViewWindow(double zoom)
{
    const int n = ImageSize();
    const CRect2D v = View(zoom);
    Window w;
    w.x0 = std::max(0, static_cast<int>(std::floor(v.left)));
    w.x1 = std::min(n, static_cast<int>(std::ceil(v.right)));
    w.y0 = std::max(0, static_cast<int>(std::floor(n - v.top)));
    w.y1 = std::min(n, static_cast<int>(std::ceil(n - v.bottom)));
    w.outW = std::min(w.x1 - w.x0, static_cast<int>(std::ceil((w.x1 - w.x0) * zoom)));
    w.outH = std::min(w.y1 - w.y0, static_cast<int>(std::ceil((w.y1 - w.y0) * zoom)));
    return w;
}

bool ReadWindow(GDALDatasetH ds, const Window& w, std::vector<GByte>& buf)
{
    buf.resize(static_cast<size_t>(w.outW) * w.outH * 3);
    int bgr[3] = {3, 2, 1};
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_NearestNeighbour;
    return GDALDatasetRasterIOEx(ds, GF_Read, w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0, buf.data(), w.outW, w.outH,
                                 GDT_Byte, 3, bgr, 3, static_cast<GSpacing>(w.outW) * 3, 1, &extra) == CE_None;
}

// Compares the canvas of a plain view with GDAL's window placed as the
// painter places a decoded window: its left edge at the device position of
// its first cell, its lower edge and both sizes rounded up, two units up
// and two units larger each way, the window's top row at the top; each
// device pixel takes the window pixel under its centre. An empty text when
// they agree.
std::string CompareView(const Canvas& canvas, const std::vector<GByte>& buf, const Window& w, double zoom)
{
    const int n = ImageSize();
    const CRect2D v = View(zoom);
    const double left = v.left, top = n - v.top, devTop = (v.top - v.bottom) * zoom;
    const int X = static_cast<int>((w.x0 - left) * zoom);
    const int Y = static_cast<int>(std::ceil(devTop - (w.y1 - top) * zoom)) + 2;
    const int DW = static_cast<int>(std::ceil((w.x1 - w.x0) * zoom)) + 2;
    const int DH = static_cast<int>(std::ceil((w.y1 - w.y0) * zoom)) + 2;
    // Device rows of the window's lower and upper edge (logical y grows
    // upwards from the canvas's lower edge).
    const int low = kViewH - Y, high = kViewH - Y - DH;
    long painted = 0;
    for (int y = 0; y < kViewH; ++y) {
        for (int x = 0; x < kViewW; ++x) {
            uint32_t want = kMarker;
            if (x >= X && x < X + DW && y >= high && y < low) {
                const int col = static_cast<int>(std::floor((x + 0.5 - X) / DW * w.outW));
                const int up = static_cast<int>(std::floor((y + 0.5 - low) / (high - low) * w.outH));
                if (col >= 0 && col < w.outW && up >= 0 && up < w.outH) {
                    want = BufferPixel(buf, w.outW, col, w.outH - 1 - up);
                    ++painted;
                }
            }
            if (canvas.Pixel(x, y) != want)
                return Describe("canvas pixel", x, y, canvas.Pixel(x, y), "GDAL's window gives", want);
        }
    }
    return painted ? std::string() : std::string("nothing was painted");
}

// Draws the view once on a marked canvas and compares it with GDAL's read
// (once per zoom).
const std::string& CheckView(double zoom)
{
    static std::map<double, std::string> done;
    auto it = done.find(zoom);
    if (it != done.end())
        return it->second;
    std::string why;
    Link link;
    Canvas canvas;
    canvas.Fill(kMarker);
    GDALDatasetH ds = GDALOpen(ImageFile().c_str(), GA_ReadOnly);
    std::vector<GByte> buf;
    const Window w = ViewWindow(zoom);
    if (!link.p)
        why = "no link";
    else if (!ds || !ReadWindow(ds, w, buf))
        why = "GDAL did not read the view";
    else if (!link.p->Draw(&canvas.dc, View(zoom), CPoint(0, 0), zoom, 100, 0, CRect()))
        why = "the view was not drawn";
    else
        why = CompareView(canvas, buf, w, zoom);
    if (ds)
        GDALClose(ds);
    return done[zoom] = why;
}

void ViewTvcore(benchmark::State& state, double zoom)
{
    if (!CheckView(zoom).empty()) {
        state.SkipWithError(CheckView(zoom).c_str());
        return;
    }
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
    if (!CheckView(zoom).empty()) {
        state.SkipWithError(CheckView(zoom).c_str());
        return;
    }
    GDALDatasetH ds = GDALOpen(ImageFile().c_str(), GA_ReadOnly);
    if (!ds) {
        state.SkipWithError("no file");
        return;
    }
    const Window w = ViewWindow(zoom);
    std::vector<GByte> buf;
    for (auto _ : state)
        if (!ReadWindow(ds, w, buf))
            state.SkipWithError("not read");
    GDALClose(ds);
}

// ---- turned views -----------------------------------------------------------------------
// The drawing parameters of a turned view.
void TurnedParams(CTvDrawParamaters& params, double zoom)
{
    const double n = ImageSize();
    params.ChangeLogicalBounds(CRect(0, kViewH, kViewW, 0));
    params.SetView(CPoint2D(n / 2, n / 2), zoom);
    params.SetAngle(kAngle);
}

// The geotransform of GDAL's turned view: pixel (i, j) goes to the view
// point turned back by the angle about the centre.
void TurnedTransform(double zoom, double gt[6])
{
    const double n = ImageSize(), s = zoom, c = std::cos(kAngle * M_PI / 180), sn = std::sin(kAngle * M_PI / 180);
    const double hw = kViewW / s / 2, hh = kViewH / s / 2, cx = n / 2, cy = n / 2;
    const double t[6] = {cx - hw * c + hh * sn, c / s, -sn / s, cy + hw * sn + hh * c, -sn / s, -c / s};
    std::copy(t, t + 6, gt);
}

// A warped VRT of the turned view over the overview level whose cells are
// still at most the output's size, as gdalwarp's "-ovr AUTO" takes it.
struct Warp {
    explicit Warp(double zoom)
    {
        int level = -1;
        for (int k = 0; k < 6 && (1 << (k + 1)) <= 1.0 / zoom; ++k)
            level = k;
        char** open = nullptr;
        if (level >= 0)
            open = CSLSetNameValue(open, "OVERVIEW_LEVEL", std::to_string(level).c_str());
        src = GDALOpenEx(ImageFile().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, open, nullptr);
        CSLDestroy(open);
        if (!src)
            return;
        double gt[6];
        TurnedTransform(zoom, gt);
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
        vrt = GDALCreateWarpedVRT(src, kViewW, kViewH, gt, wo);
        GDALDestroyWarpOptions(wo);
    }
    ~Warp()
    {
        if (vrt)
            GDALClose(vrt);
        if (src)
            GDALClose(src);
    }
    // The whole view afresh: the VRT's cached blocks are dropped first.
    bool Read(std::vector<GByte>& buf)
    {
        GDALFlushCache(vrt);
        buf.resize(static_cast<size_t>(kViewW) * kViewH * 3);
        int bgr[3] = {3, 2, 1};
        return GDALDatasetRasterIO(vrt, GF_Read, 0, 0, kViewW, kViewH, buf.data(), kViewW, kViewH, GDT_Byte, 3, bgr,
                                   3, kViewW * 3, 1) == CE_None;
    }
    GDALDatasetH src = nullptr;
    GDALDatasetH vrt = nullptr;
};

// Checks a turned view against the image's cells: a pixel on the image
// (sampled every 8 pixels each way, at least 6 device pixels inside the
// image) must show a cell within 6 device pixels of the point under its
// centre. Both sides pick cells by nearest rules of their own, so the same
// place may show neighbouring cells: ours samples twice (the cells under
// the view decoded at the device's size, then one sample per output pixel)
// and places its output grid as a block is placed, two units up and two
// units larger each way, which moves its picture by 2 to 3 pixels (about 5
// at the most) from GDAL's. A pixel that shows no cell near its place is a
// fault. An empty text when every sampled pixel passes; meanShift: how far,
// in device pixels, the cells shown lie from their places on average (the
// distance of the ring of cells where each was found).
std::string CheckOnCells(const char* who, double zoom, const std::function<uint32_t(int, int)>& pixel,
                         double& meanShift)
{
    const long n = ImageSize(), reach = static_cast<long>(std::ceil(6 / zoom));
    double gt[6];
    TurnedTransform(zoom, gt);
    long checked = 0;
    double shift = 0;
    for (int y = 4; y < kViewH - 4; y += 8) {
        for (int x = 4; x < kViewW - 4; x += 8) {
            const double mx = gt[0] + (x + 0.5) * gt[1] + (y + 0.5) * gt[2];
            const double my = gt[3] + (x + 0.5) * gt[4] + (y + 0.5) * gt[5];
            const long col = static_cast<long>(std::floor(mx)), row = static_cast<long>(std::floor(n - my));
            if (col < reach || row < reach || col >= n - reach || row >= n - reach)
                continue;
            const uint32_t got = pixel(x, y);
            bool found = false;
            long d = 0;
            // Rings of cells around the place, nearest first.
            for (; d <= reach && !found; ++d)
                for (long j = -d; j <= d && !found; ++j)
                    for (long i = -d; i <= d && !found; i += (j == -d || j == d) ? 1 : 2 * d)
                        found = CellPixel(col + i, row + j) == got;
            if (!found)
                return std::string(who) + ": " + Describe("pixel", x, y, got, "the cell there is", CellPixel(col, row)) +
                       ", and no cell within 6 pixels is";
            ++checked;
            shift += static_cast<double>(d - 1) * zoom;
        }
    }
    meanShift = checked ? shift / static_cast<double>(checked) : 0;
    return checked ? std::string() : std::string(who) + ": no pixel on the image";
}

struct TurnedCheck {
    std::string why;
    double oursShift = 0, gdalShift = 0;
};

// Draws the turned view once on a marked canvas and compares it with
// GDAL's warped view (once per zoom).
const TurnedCheck& CheckTurned(double zoom)
{
    static std::map<double, TurnedCheck> done;
    auto it = done.find(zoom);
    if (it != done.end())
        return it->second;
    TurnedCheck check;
    Link link;
    Canvas canvas;
    canvas.Fill(kMarker);
    CTvDrawParamaters params;
    TurnedParams(params, zoom);
    Warp warp(zoom);
    std::vector<GByte> buf;
    if (!link.p)
        check.why = "no link";
    else if (!warp.vrt || !warp.Read(buf))
        check.why = "GDAL did not warp the view";
    else if (!link.p->DrawECWMrSID(&canvas.dc, &params, 100))
        check.why = "the view was not drawn";
    else {
        check.why = CheckOnCells(
            "tvcore", zoom, [&canvas](int x, int y) { return canvas.Pixel(x, y); }, check.oursShift);
        if (check.why.empty())
            check.why = CheckOnCells(
                "gdal", zoom, [&buf](int x, int y) { return BufferPixel(buf, kViewW, x, y); }, check.gdalShift);
    }
    return done[zoom] = check;
}

void TurnedTvcore(benchmark::State& state, double zoom)
{
    const TurnedCheck& check = CheckTurned(zoom);
    if (!check.why.empty()) {
        state.SkipWithError(check.why.c_str());
        return;
    }
    Link link;
    Canvas canvas;
    if (!link.p) {
        state.SkipWithError("no link");
        return;
    }
    CTvDrawParamaters params;
    TurnedParams(params, zoom);
    for (auto _ : state)
        if (!link.p->DrawECWMrSID(&canvas.dc, &params, 100))
            state.SkipWithError("not drawn");
    state.counters["shift-px"] = check.oursShift;
}

void TurnedGdal(benchmark::State& state, double zoom)
{
    const TurnedCheck& check = CheckTurned(zoom);
    if (!check.why.empty()) {
        state.SkipWithError(check.why.c_str());
        return;
    }
    Warp warp(zoom);
    if (!warp.vrt) {
        state.SkipWithError("no warped VRT");
        return;
    }
    std::vector<GByte> buf(static_cast<size_t>(kViewW) * kViewH * 3);
    int bgr[3] = {3, 2, 1};
    for (auto _ : state) {
        state.PauseTiming();
        GDALFlushCache(warp.vrt);
        state.ResumeTiming();
        if (GDALDatasetRasterIO(warp.vrt, GF_Read, 0, 0, kViewW, kViewH, buf.data(), kViewW, kViewH, GDT_Byte, 3,
                                bgr, 3, kViewW * 3, 1) != CE_None)
            state.SkipWithError("not read");
    }
    state.counters["shift-px"] = check.gdalShift;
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
