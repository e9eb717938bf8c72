// Drawing a large 24-bit image into a 1920 × 1080 view against GDAL reading
// the same view window.
//
// The image is kSize × kSize cells of 24 bits (blocks of 256), its map units
// are its cells. Five zoom levels: 0.5, 1, 2, 4 and kSize / 1920 cells per
// device pixel, each view centred on the image.
//
// tvcore: CDatasetRaster::Draw into a memory device context of 1920 × 1080
// in the geographic map mode, at opacity 100 and 50, with and without
// pyramid levels (each half the size of the one before, down to one block).
// The blocks are resident: a small engine keeps the image in memory and
// hands out each block as a copy of its cells, so what is measured is the
// view mapping, the level choice, the block walk, the block copies and the
// painting.
// GDAL: GDALRasterIO of the same view window from a MEM dataset over the
// same cells (three byte bands, no copy) into a 1920 × 1080 pixel-interleaved
// buffer with nearest resampling; with pyramids the MEM dataset carries
// nearest overviews, which RasterIO picks itself. GDAL does not blend: the
// same GDAL figure stands beside both opacities.

#include "BenchReport.h"
#include "afx/Dc.h"
#include "raster/DatasetRaster.h"
#include "tvbase/TvOperator.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int ImageSize()
{
    // TV_BENCH_DRAW_SIZE makes the image smaller on a machine short of memory.
    const char* s = std::getenv("TV_BENCH_DRAW_SIZE");
    const int n = s ? std::atoi(s) : 0;
    return n >= 2048 ? n : 20000;
}

const int kSize = ImageSize();
constexpr int kBlock = 256;
constexpr int kViewW = 1920;
constexpr int kViewH = 1080;

// A raster whose cells live in memory as one image (rows top-down, 3 bytes
// per cell, blue first); blocks are copies of its cells.
class ResidentRaster : public CDatasetRaster {
public:
    ResidentRaster(std::vector<BYTE>* pCells, unsigned long w, unsigned long h) : m_pCells(pCells)
    {
        m_info.SetType(CElemDatasetInfo::Image);
        m_strName = "Resident";
        m_imgHeader.Setup(ipf24Bit, w, h, kBlock);
        m_imgHeader.SetGeoReference(CRect2D(0.0, static_cast<double>(kSize), static_cast<double>(kSize), 0.0));
    }
    void AddLevel(ResidentRaster* p) { m_pyramidDatasets.Add(p); }
    int Rename(const CString&) override { return 0; }
    int Open() override { return 1; }
    int IsOpen() override { return 1; }
    void Close() override {}
    int SaveInfo() override { return 1; }
    COleDateTime GetDateLastUpdated() override { return COleDateTime(); }
    COleDateTime GetDateCreated() override { return COleDateTime(); }
    int CanUpdate() override { return 0; }
    int ComputeBounds() override { return 1; }

protected:
    CGeoImgBlock* LoadBlock(long nRow, long nCol) override
    {
        std::unique_ptr<CGeoImgBlock> block(new CGeoImgBlock);
        if (!block->Create(ipf24Bit, kBlock, kBlock))
            return nullptr;
        const long w = static_cast<long>(Width()), h = static_cast<long>(Height());
        const long x0 = nCol * kBlock, y0 = nRow * kBlock;
        const long vw = std::min<long>(kBlock, w - x0), vh = std::min<long>(kBlock, h - y0);
        block->SetIndex(nRow * GetColBlocks() + nCol);
        block->SetBlockPos(nRow, nCol);
        block->SetFirstCell(x0, y0);
        block->SetValidSize(vw, vh);
        block->SetLoaded(1);
        const CRect2D g = GetGeoReference();
        const double rx = g.Width() / static_cast<double>(w), ry = g.Height() / static_cast<double>(h);
        block->SetBounds(CRect2D(g.left + rx * x0, g.top - ry * y0, g.left + rx * (x0 + kBlock), g.top - ry * (y0 + kBlock)));
        BYTE* dst = block->GetData();
        const long stride = block->GetRowLength();
        for (long y = 0; y < vh; ++y)
            std::memcpy(dst + y * stride, m_pCells->data() + (static_cast<size_t>(y0 + y) * w + x0) * 3,
                        static_cast<size_t>(vw) * 3);
        m_nMemoryUsed += static_cast<unsigned long>(m_imgHeader.GetBlockBytes());
        return block.release();
    }
    BOOL SaveBlock(CGeoImgBlock*) override { return TRUE; }

private:
    std::vector<BYTE>* m_pCells;
};

struct Scene {
    std::vector<std::vector<BYTE>> levels;  // level 0 = the image
    std::unique_ptr<ResidentRaster> flat;     // no pyramid levels
    std::unique_ptr<ResidentRaster> pyramid;  // the same cells with levels
    GDALDataset* gdalFlat = nullptr;
    GDALDataset* gdalPyramid = nullptr;
};

Scene* TheScene()
{
    static Scene* scene = [] {
        auto* s = new Scene;
        s->levels.emplace_back(static_cast<size_t>(kSize) * kSize * 3);
        BYTE* p = s->levels[0].data();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                *p++ = static_cast<BYTE>(x ^ y);
                *p++ = static_cast<BYTE>(x + 2 * y);
                *p++ = static_cast<BYTE>((x >> 3) * 7 + y);
            }
        // Levels of halved size (nearest: the upper-left cell of four) down to one block.
        std::vector<std::pair<unsigned long, unsigned long>> sizes{{kSize, kSize}};
        while (std::max(sizes.back().first, sizes.back().second) > static_cast<unsigned long>(kBlock)) {
            const unsigned long pw = sizes.back().first, ph = sizes.back().second;
            const unsigned long w = (pw + 1) / 2, h = (ph + 1) / 2;
            std::vector<BYTE> next(static_cast<size_t>(w) * h * 3);
            const std::vector<BYTE>& prev = s->levels.back();
            for (unsigned long y = 0; y < h; ++y)
                for (unsigned long x = 0; x < w; ++x)
                    std::memcpy(&next[(y * w + x) * 3], &prev[((2 * y) * pw + 2 * x) * 3], 3);
            s->levels.push_back(std::move(next));
            sizes.emplace_back(w, h);
        }
        s->flat.reset(new ResidentRaster(&s->levels[0], kSize, kSize));
        s->pyramid.reset(new ResidentRaster(&s->levels[0], kSize, kSize));
        for (size_t k = 1; k < s->levels.size(); ++k)
            s->pyramid->AddLevel(new ResidentRaster(&s->levels[k], sizes[k].first, sizes[k].second));

        // GDAL: MEM datasets whose bands point into the same cells (red,
        // green, blue = bytes 2, 1, 0).
        GDALAllRegister();
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        for (int withLevels = 0; withLevels < 2; ++withLevels) {
            GDALDataset* ds = mem->Create("", kSize, kSize, 0, GDT_Byte, nullptr);
            for (int b = 0; b < 3; ++b) {
                char ptr[64], pixel[32], line[64];
                std::snprintf(ptr, sizeof ptr, "DATAPOINTER=%p", static_cast<void*>(s->levels[0].data() + (2 - b)));
                std::snprintf(pixel, sizeof pixel, "PIXELOFFSET=3");
                std::snprintf(line, sizeof line, "LINEOFFSET=%lld", static_cast<long long>(kSize) * 3);
                char* opts[] = {ptr, pixel, line, nullptr};
                ds->AddBand(GDT_Byte, opts);
            }
            if (withLevels) {
                std::vector<int> factors;
                for (size_t k = 1; k < s->levels.size(); ++k)
                    factors.push_back(1 << k);
                ds->BuildOverviews("NEAREST", static_cast<int>(factors.size()), factors.data(), 0, nullptr, nullptr,
                                   nullptr);
                s->gdalPyramid = ds;
            } else {
                s->gdalFlat = ds;
            }
        }
        return s;
    }();
    return scene;
}

const double kZooms[5] = {0.5, 1.0, 2.0, 4.0, 0.0};  // 0: the whole width

double CellsPerPixel(int zoom) { return kZooms[zoom] > 0.0 ? kZooms[zoom] : static_cast<double>(kSize) / kViewW; }

// The view window in cells (= map units), centred on the image.
CRect2D ViewOf(int zoom)
{
    const double k = CellsPerPixel(zoom), c = kSize / 2.0;
    return CRect2D(c - kViewW * k / 2, c + kViewH * k / 2, c + kViewW * k / 2, c - kViewH * k / 2);
}

void TvcoreDraw(benchmark::State& state, int zoom, bool withLevels, long lOpacity)
{
    Scene* s = TheScene();
    ResidentRaster* raster = withLevels ? s->pyramid.get() : s->flat.get();
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&dc, kViewW, kViewH);
    dc.SelectObject(&bitmap);
    CTvOperator::SetGeoMapMode(&dc, MM_ISOTROPIC);
    dc.SetViewportOrg(0, kViewH);
    raster->m_rcDraw = CRect(0, kViewH, kViewW, 0);
    const CRect2D view = ViewOf(zoom);
    const double scale = 1.0 / CellsPerPixel(zoom);
    for (auto _ : state) {
        if (!raster->Draw(&dc, view, CPoint(0, 0), scale, lOpacity, 0, CRect()))
            state.SkipWithError("Draw failed");
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kViewW) * kViewH);
}

void GdalRead(benchmark::State& state, int zoom, bool withLevels)
{
    Scene* s = TheScene();
    GDALDataset* ds = withLevels ? s->gdalPyramid : s->gdalFlat;
    std::vector<BYTE> buffer(static_cast<size_t>(kViewW) * kViewH * 4);
    const CRect2D view = ViewOf(zoom);
    // The window clipped to the image, and the part of the buffer it fills.
    const double k = CellsPerPixel(zoom);
    const double x0 = std::max(0.0, view.left), x1 = std::min<double>(kSize, view.right);
    const double y0 = std::max(0.0, kSize - view.top), y1 = std::min<double>(kSize, kSize - view.bottom);
    const int bx = static_cast<int>((x0 - view.left) / k), by = static_cast<int>((y0 - (kSize - view.top)) / k);
    const int bw = std::min(kViewW - bx, static_cast<int>((x1 - x0) / k + 0.5));
    const int bh = std::min(kViewH - by, static_cast<int>((y1 - y0) / k + 0.5));
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_NearestNeighbour;
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = x0;
    extra.dfYOff = y0;
    extra.dfXSize = x1 - x0;
    extra.dfYSize = y1 - y0;
    int bands[3] = {1, 2, 3};
    for (auto _ : state) {
        BYTE* out = buffer.data() + (static_cast<size_t>(by) * kViewW + bx) * 4;
        if (ds->RasterIO(GF_Read, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                         static_cast<int>(y1 - y0), out, bw, bh, GDT_Byte, 3, bands, 4, 4LL * kViewW, 1,
                         &extra) != CE_None)
            state.SkipWithError("RasterIO failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kViewW) * kViewH);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* zoomNames[5] = {"zoom0.5", "zoom1", "zoom2", "zoom4", "zoomall"};
    for (int z = 0; z < 5; ++z)
        for (int levels = 0; levels < 2; ++levels)
            for (long opacity : {100L, 50L}) {
                const std::string row = std::string(zoomNames[z]) + (levels ? "_pyramid" : "_flat") + "_opacity" +
                                        std::to_string(opacity);
                benchmark::RegisterBenchmark((row + "/tvcore").c_str(), TvcoreDraw, z, levels != 0, opacity)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((row + "/gdal-rasterio").c_str(), GdalRead, z, levels != 0)
                    ->Unit(benchmark::kMillisecond);
            }
    return tvbench::RunWithRatios(argc, argv);
}
