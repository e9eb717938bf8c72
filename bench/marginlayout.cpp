// Sheet layouts of the map series: Generate() of the sheets of J50 (every
// show flag) into an in-memory data source: the 576 sheets at 1:50 000, the
// 16 at 1:250 000, the 4 at 1:500 000 and the one at 1:1 000 000.
//
// One benchmark iteration is one sheet (the sheets of a scale are taken in
// turn), so the times are per sheet. The dataset of a sheet is deleted after
// it with the timer paused.
//
// Rows, for each scale s:
//  - j50-s-generate/tvcore: Generate() into a data source in geographic
//    Beijing 1954: the layout writes in the Gauss-Kruger sheet system and
//    the finished dataset is converted into the data source's degrees.
//  - j50-s-generate/ogr-transform-write-floor: the same geometries (read
//    once beforehand from tvcore's sheets in the sheet system) written into
//    an OGR memory layer, each built as an OGR geometry, converted with
//    OGRGeometry::transform into the same degrees and added as a feature.
//  - j50-s-layout/tvcore: Generate() into a planar data source, where
//    the sheet keeps its sheet-system coordinates: the layout's own share
//    without the conversion.
//  - j50-s-layout/ogr-write-floor: the same geometries built and added
//    without converting them.
// The OGR rows are floors, not rival layouts: no library lays out map
// margins, so they do none of the layout work (sheet numbers, frames,
// grids, labels and their placement are already computed); they time only
// the writing (and converting) of the finished features, which is the
// least any layout that writes them must spend. Their ratios say how many
// times that floor the whole generation takes.
// The 1:1 000 000 sheet stays in its conic system whatever the data source's
// system is: it has the layout rows only.
// Items are sheets.

#include "BenchReport.h"
#include "datamodel/TvQueryDef.h"
#include "engines/sqlite/tvsqlite.h"
#include "margin/TvMapMargin.h"
#include "tvgeom/tvgeom.h"
#include "tvproj/tvproj.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The sheets of J50 at one scale: rows and columns of sheets from its
// north-west corner (114 E, 40 N), the sheet size, and whether the layout
// converts the sheet into the data source's system.
struct Series {
    long nScale;
    int nRows, nColumns;
    double dWidth, dHeight;
    bool bConverts;

    int Count() const { return nRows * nColumns; }
    CPoint2D Corner(int k) const
    {
        return CPoint2D(114.0 + (k % nColumns) * dWidth, 40.0 - (k / nColumns + 1) * dHeight);
    }
};

const Series kSeries[] = {
    {50000, 24, 24, 0.25, 1.0 / 6.0, true},
    {250000, 4, 4, 1.5, 1.0, true},
    {500000, 2, 2, 3.0, 2.0, true},
    {1000000, 1, 1, 6.0, 4.0, false},
};

// Gauss-Kruger zone 20 on Krassowsky's ellipsoid, as the sheets of J50 use
// from 1:25 000 to 1:500 000, and the geographic system of the data source.
const char* const kSheetSystem =
    "+proj=tmerc +lat_0=0 +lon_0=117 +k=1 +x_0=20500000 +y_0=0 +a=6378245 +rf=298.3 +units=m +no_defs";
const char* const kDegrees = "+proj=longlat +a=6378245 +rf=298.3 +no_defs";

CTvPJCoordSys SourceSystem(bool bGeographic)
{
    CTvPJCoordSys cs;
    if (bGeographic) {
        CTvPJGeoCoordSys gcs;
        gcs.Set(4214);
        cs.SetEarth(gcs, 0);
    } else {
        cs.SetPlanar(10000);
    }
    return cs;
}

void Generate(benchmark::State& state, const Series& series, bool bGeographic)
{
    CTvSqliteDataSource src;
    if (!src.Create(":memory:", 0, CString())) {
        state.SkipWithError("no data source");
        return;
    }
    src.SetProjection(SourceSystem(bGeographic));
    CTvMapMargin margin;
    int k = 0;
    for (auto _ : state) {
        if (!margin.Generate(&src, "Sheet", series.nScale, series.Corner(k), 1)) {
            state.SkipWithError("no sheet");
            return;
        }
        state.PauseTiming();
        src.DeleteDataset("Sheet");
        k = (k + 1) % series.Count();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

// The geometries of one sheet in the sheet system, as plain point lists.
struct Piece {
    int kind = 0;  // 1 line, 2 polygon rings, 3 points (text anchors), 4 collection
    std::vector<std::vector<CPoint2D>> parts;
    std::vector<Piece> members;
};

Piece ToPiece(const CElemGeometry* g)
{
    Piece p;
    switch (g->GetType()) {
    case CTvElement::GeoLine: {
        const CGeoLine* l = static_cast<const CGeoLine*>(g);
        p.kind = 1;
        const long* counts = l->GetPolyCounts();
        long first = 0;
        for (long i = 0; i < l->GetSubCount(); ++i) {
            p.parts.emplace_back(l->GetPoints() + first, l->GetPoints() + first + counts[i]);
            first += counts[i];
        }
        break;
    }
    case CTvElement::GeoRegion: {
        const CGeoRegion* r = static_cast<const CGeoRegion*>(g);
        p.kind = 2;
        const long* counts = r->GetPolyCounts();
        long first = 0;
        for (long i = 0; i < r->GetSubCount(); ++i) {
            p.parts.emplace_back(r->GetPoints() + first, r->GetPoints() + first + counts[i]);
            first += counts[i];
        }
        break;
    }
    case CTvElement::GeoText: {
        const CGeoText* t = static_cast<const CGeoText*>(g);
        p.kind = 3;
        p.parts.emplace_back();
        for (long i = 0; i < t->GetSubTextCount(); ++i) {
            CPoint2D pt;
            long v = 0;
            CString s;
            t->GetSubText(i, pt, v, s);
            p.parts.back().push_back(pt);
        }
        break;
    }
    case CTvElement::GeoCompound: {
        const CGeoCompound* c = static_cast<const CGeoCompound*>(g);
        p.kind = 4;
        for (long i = 0; i < c->GetElementCount(); ++i)
            p.members.push_back(ToPiece(c->GetElement(i)));
        break;
    }
    default:
        break;
    }
    return p;
}

// Every sheet's geometries of a scale, from tvcore's own sheets in a planar
// source (the sheet system).
const std::vector<std::vector<Piece>>& SheetPieces(const Series& series)
{
    static std::map<long, std::vector<std::vector<Piece>>> cache;
    std::vector<std::vector<Piece>>& sheets = cache[series.nScale];
    if (!sheets.empty())
        return sheets;
    CTvSqliteDataSource src;
    src.Create(":memory:", 0, CString());
    src.SetProjection(SourceSystem(false));
    CTvMapMargin margin;
    sheets.resize(series.Count());
    for (int k = 0; k < series.Count(); ++k) {
        CDatasetVector* ds =
            static_cast<CDatasetVector*>(margin.Generate(&src, "Sheet", series.nScale, series.Corner(k), 1));
        if (!ds)
            continue;
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            CElemGeometry* g = nullptr;
            if (rs->GetGeometry(g) && g)
                sheets[k].push_back(ToPiece(g));
            delete g;
        }
        ds->ReleaseRecordset(rs);
        src.DeleteDataset("Sheet");
    }
    return sheets;
}

OGRGeometry* ToOgr(const Piece& p)
{
    switch (p.kind) {
    case 1: {
        auto* multi = p.parts.size() > 1 ? new OGRMultiLineString : nullptr;
        OGRLineString* single = nullptr;
        for (const auto& part : p.parts) {
            auto* ls = new OGRLineString;
            ls->setNumPoints(static_cast<int>(part.size()), FALSE);
            for (size_t i = 0; i < part.size(); ++i)
                ls->setPoint(static_cast<int>(i), part[i].x, part[i].y);
            if (multi)
                multi->addGeometryDirectly(ls);
            else
                single = ls;
        }
        return multi ? static_cast<OGRGeometry*>(multi) : single;
    }
    case 2: {
        auto* poly = new OGRPolygon;
        for (const auto& part : p.parts) {
            auto* ring = new OGRLinearRing;
            ring->setNumPoints(static_cast<int>(part.size()), FALSE);
            for (size_t i = 0; i < part.size(); ++i)
                ring->setPoint(static_cast<int>(i), part[i].x, part[i].y);
            ring->closeRings();
            poly->addRingDirectly(ring);
        }
        return poly;
    }
    case 3: {
        if (p.parts[0].size() == 1)
            return new OGRPoint(p.parts[0][0].x, p.parts[0][0].y);
        auto* mp = new OGRMultiPoint;
        for (const CPoint2D& pt : p.parts[0])
            mp->addGeometryDirectly(new OGRPoint(pt.x, pt.y));
        return mp;
    }
    case 4: {
        auto* gc = new OGRGeometryCollection;
        for (const Piece& m : p.members)
            if (OGRGeometry* g = ToOgr(m))
                gc->addGeometryDirectly(g);
        return gc;
    }
    default:
        return nullptr;
    }
}

void Peer(benchmark::State& state, const Series& series, bool bTransform)
{
    const auto& sheets = SheetPieces(series);
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("Memory");
    if (!drv) {
        state.SkipWithError("no OGR memory driver");
        return;
    }
    OGRSpatialReference from, to;
    from.importFromProj4(kSheetSystem);
    to.importFromProj4(kDegrees);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&from, &to));
    if (!ct) {
        state.SkipWithError("no transformation");
        return;
    }
    std::unique_ptr<GDALDataset> ds(drv->Create("margin", 0, 0, 0, GDT_Unknown, nullptr));
    int k = 0;
    for (auto _ : state) {
        OGRLayer* layer = ds->CreateLayer("Sheet", bTransform ? &to : &from, wkbUnknown, nullptr);
        for (const Piece& p : sheets[k]) {
            OGRGeometry* g = ToOgr(p);
            if (!g)
                continue;
            if (bTransform && g->transform(ct.get()) != OGRERR_NONE) {
                delete g;
                continue;
            }
            OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
            feat->SetGeometryDirectly(g);
            if (layer->CreateFeature(feat) != OGRERR_NONE)
                state.SkipWithError("feature refused");
            OGRFeature::DestroyFeature(feat);
        }
        state.PauseTiming();
        ds->DeleteLayer(0);
        k = (k + 1) % series.Count();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv)
{
    for (const Series& series : kSeries) {
        const std::string scale = "j50-" + std::to_string(series.nScale);
        if (series.bConverts) {
            benchmark::RegisterBenchmark((scale + "-generate/tvcore").c_str(),
                                         [&series](benchmark::State& st) { Generate(st, series, true); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((scale + "-generate/ogr-transform-write-floor").c_str(),
                                         [&series](benchmark::State& st) { Peer(st, series, true); })
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark((scale + "-layout/tvcore").c_str(),
                                     [&series](benchmark::State& st) { Generate(st, series, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((scale + "-layout/ogr-write-floor").c_str(),
                                     [&series](benchmark::State& st) { Peer(st, series, false); })
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv);
}
