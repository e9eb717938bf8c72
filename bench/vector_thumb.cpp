// A vector thumbnail of 1e5 regions into 256 × 256, side by side with GDAL.
//
// Rows:
//  - small-1e5: 1e5 squares on a 317 × 317 grid filling the extent, each
//    under one pixel of the thumbnail (all left out by the size rule).
//  - large-1e5: 1e5 squares at random places, sides of 1 % to 4 % of the
//    extent (2.5 to 10 pixels), all drawn, filled and outlined.
// Ours: CDatasetVector::CreateThumb on an in-memory dataset of the reference
// engine: the query, reading every geometry back from SQLite, drawing, the
// frame, the BMP file written and read back (tvcore), and, for the drawing
// alone, every geometry already in memory drawn with one style into a
// 256 × 256 canvas (own-draw, not compared). The peer: GDALRasterizeGeometries of the
// same geometries, made beforehand as OGR geometries, burning a colour into
// a three-band 256 × 256 MEM dataset with the extent's geotransform
// (gdal-rasterize). Items are regions.

#include "BenchReport.h"
#include "afx/Dc.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/tvgeom.h"
#include "tvgeom/TvDrawParamaters.h"
#include "tvgeom/TvGDIMaker.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const int kRegions = static_cast<int>(tvbench::Size(100000, 5000));
constexpr int kSide = 256;
constexpr double kExtent = 1000.0;

// The thumbnail operation is protected: engines reach it as their own.
using ThumbFn = int (CDatasetVector::*)(const CSize&, const CTvGeoStyle&, CByteArray&);
struct ThumbAccess : CDatasetVector {
    static ThumbFn Fn() { return static_cast<ThumbFn>(&ThumbAccess::CreateThumb); }
};

struct Square {
    double x, y, side;
};

std::vector<Square> MakeSquares(bool large)
{
    std::vector<Square> out;
    out.reserve(kRegions);
    if (!large) {
        const int n = 317;
        const double cell = kExtent / n;
        for (int i = 0; i < n * n && int(out.size()) < kRegions; ++i)
            out.push_back({(i % n) * cell, (i / n) * cell, cell * 0.8});
        // Corners of the extent, so that both sets have the same bounds.
        out.back() = {kExtent - cell * 0.8, kExtent - cell * 0.8, cell * 0.8};
        return out;
    }
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> side(0.01 * kExtent, 0.04 * kExtent);
    std::uniform_real_distribution<double> at(0, 1);
    for (int i = 0; i < kRegions; ++i) {
        const double s = side(rng);
        out.push_back({at(rng) * (kExtent - s), at(rng) * (kExtent - s), s});
    }
    out[0] = {0, 0, 10};
    out[1] = {kExtent - 10, kExtent - 10, 10};
    return out;
}

CGeoRegion MakeRegion(const Square& q)
{
    CGeoRegion r;
    r.MakeRectRegion(CRect2D(q.x, q.y + q.side, q.x + q.side, q.y));
    return r;
}

// One in-memory data source per row, made once.
struct Source {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* ds = nullptr;
    std::vector<CGeoRegion> regions;
    std::vector<OGRGeometryH> ogr;
};

Source& SourceFor(bool large)
{
    static Source sources[2];
    Source& s = sources[large ? 1 : 0];
    if (s.ds)
        return s;
    s.src = std::make_unique<CTvSqliteDataSource>();
    s.src->Create(":memory:", 0, CString());
    s.ds = s.src->CreateDatasetVector(large ? "Large" : "Small", CElemDatasetInfo::Region, 0, CRect2D());
    s.ds->Open();
    const std::vector<Square> squares = MakeSquares(large);
    CTvRecordset* rs = s.ds->Query(CTvQueryDef());
    for (const Square& q : squares) {
        s.regions.push_back(MakeRegion(q));
        rs->AddNew(&s.regions.back(), 0);
        rs->Update();
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        OGR_G_AddPoint_2D(ring, q.x, q.y);
        OGR_G_AddPoint_2D(ring, q.x + q.side, q.y);
        OGR_G_AddPoint_2D(ring, q.x + q.side, q.y + q.side);
        OGR_G_AddPoint_2D(ring, q.x, q.y + q.side);
        OGR_G_AddPoint_2D(ring, q.x, q.y);
        OGR_G_AddGeometryDirectly(poly, ring);
        s.ogr.push_back(poly);
    }
    s.ds->ReleaseRecordset(rs);
    return s;
}

CTvGeoStyle Style()
{
    CTvGeoStyle style;
    style.m_nPenColor = 0;
    style.m_nBrushColor = 0xFF8000;
    return style;
}

void ThumbTvcore(benchmark::State& state, bool large)
{
    Source& s = SourceFor(large);
    const CTvGeoStyle style = Style();
    for (auto _ : state) {
        CByteArray bytes;
        if (!(s.ds->*ThumbAccess::Fn())(CSize(kSide, kSide), style, bytes))
            state.SkipWithError("thumbnail failed");
        benchmark::DoNotOptimize(bytes.GetData());
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}

void DrawTvcore(benchmark::State& state, bool large)
{
    Source& s = SourceFor(large);
    CTvGeoStyle style = Style();
    const double minSize = 2.0 * kExtent / kSide;
    for (auto _ : state) {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap bmp;
        bmp.CreateCompatibleBitmap(&dc, kSide, kSide);
        CBitmap* old = dc.SelectObject(&bmp);
        CTvOperator::SetGeoMapMode(&dc, MM_ISOTROPIC);
        dc.SetWindowOrg(0, kSide);
        dc.FillSolidRect(0, kSide, kSide, -kSide, RGB(255, 255, 255));
        CTvDrawParamaters params;
        params.ChangeLogicalBounds(CRect(0, kSide, kSide, 0));
        params.SetMapBounds(CRect2D(0, kExtent, kExtent, 0));
        params.ViewEntire(0);
        CTvGDIMaker maker;
        maker.PrepareGDIs(&dc, &params, style, 2);
        for (const CGeoRegion& r : s.regions) {
            const CRect2D* b = r.GetBoundsPointer();
            if (std::max(b->Width(), b->Height()) > minSize)
                r.Draw(&dc, &params);
        }
        maker.ReleaseGDIs(&dc, nullptr);
        dc.SelectObject(old);
        benchmark::DoNotOptimize(bmp.Pixels());
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}

void RasterizeGdal(benchmark::State& state, bool large)
{
    Source& s = SourceFor(large);
    GDALDriverH mem = GDALGetDriverByName("MEM");
    const double gt[6] = {0, kExtent / kSide, 0, kExtent, 0, -kExtent / kSide};
    for (auto _ : state) {
        GDALDatasetH out = GDALCreate(mem, "", kSide, kSide, 3, GDT_Byte, nullptr);
        GDALSetGeoTransform(out, const_cast<double*>(gt));
        int bands[] = {1, 2, 3};
        std::vector<double> burn(s.ogr.size() * 3);
        for (size_t i = 0; i < s.ogr.size(); ++i) {
            burn[3 * i] = 255;
            burn[3 * i + 1] = 128;
            burn[3 * i + 2] = 0;
        }
        if (GDALRasterizeGeometries(out, 3, bands, int(s.ogr.size()), s.ogr.data(), nullptr, nullptr, burn.data(),
                                    nullptr, nullptr, nullptr) != CE_None)
            state.SkipWithError("rasterize failed");
        GDALClose(out);
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}

}  // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    CPLSetConfigOption("CPL_LOG", "/dev/null");
    for (bool large : {false, true}) {
        const std::string row = large ? "large-1e5" : "small-1e5";
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(), [large](benchmark::State& st) { ThumbTvcore(st, large); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/own-draw").c_str(),
                                     [large](benchmark::State& st) { DrawTvcore(st, large); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/gdal-rasterize").c_str(),
                                     [large](benchmark::State& st) { RasterizeGdal(st, large); })
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv, "tvcore");
}
