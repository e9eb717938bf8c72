// The overlay analyst's intersect and identity against GDAL's
// OGRLayer::Intersection / OGRLayer::Identity on memory layers and against
// GEOS's own overlay on the same inputs.
//
// Rows:
//   intersect|identity/grid-hex400|grid-hex600  a 100 x 100 grid of unit
//        squares against 400 or 600 random hexagons (circumradius 1.5, not
//        overlapping), either side of the analyst's 500-object cache
//        threshold;
//   intersect/lines-polys  1e5 random polylines (3 vertices, segments up to
//        20 long) against 1e3 hexagons (circumradius 10) in 1000 x 1000;
//   intersect/points-polys 1e6 random points against the same 1e3 hexagons.
// Implementations:
//   tvcore  the analyst on the reference engine (an in-memory SQLite data
//           source): reads the operands through the engine and writes every
//           result record, with the operands' fields, into a new dataset.
//           Progress goes to a caller's control that is not shown; the
//           analyst's tolerance is 2e-10, so that no snapping changes the
//           results the peers are checked against;
//   gdal    OGRLayer::Intersection / Identity from one memory layer into a
//           new memory layer, lower-dimension pieces skipped;
//   geos    STRtree candidates, prepared geometries for the exact test,
//           GEOSIntersection_r / GEOSDifference_r for the pieces (identity
//           cuts the remainder region by region, as the analyst does); the
//           result geometries are made and freed, nothing is stored.
// Every implementation's output is checked once against the geos run: the
// number of records and the total area (regions) or length (lines) within
// 1e-9 relative; a mismatch ends that row with an error.

#include "BenchReport.h"
#include "afx/Wnd.h"
#include "engines/sqlite/tvsqlite.h"
#include "overlay/TvOverlayAnalyst.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Ring = std::vector<CPoint2D>;

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------
Ring Hexagon(double cx, double cy, double r, double turn)
{
    Ring ring;
    for (int i = 0; i < 6; ++i) {
        const double t = turn + i * M_PI / 3;
        ring.emplace_back(cx + r * std::cos(t), cy + r * std::sin(t));
    }
    return ring;
}

// n hexagons of circumradius r in [0, extent]^2 whose circumcircles do not
// meet, so that no two overlap.
std::vector<Ring> Hexagons(int n, double r, double extent, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(r, extent - r), turn(0, M_PI / 3);
    std::vector<CPoint2D> centres;
    std::vector<Ring> out;
    while (static_cast<int>(out.size()) < n) {
        const CPoint2D c(pos(rng), pos(rng));
        bool free = true;
        for (const CPoint2D& o : centres)
            if ((o.x - c.x) * (o.x - c.x) + (o.y - c.y) * (o.y - c.y) < 4 * r * r * 1.0001) {
                free = false;
                break;
            }
        if (!free)
            continue;
        centres.push_back(c);
        out.push_back(Hexagon(c.x, c.y, r, turn(rng)));
    }
    return out;
}

std::vector<Ring> Grid(int n)
{
    std::vector<Ring> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            out.push_back({CPoint2D(i, j), CPoint2D(i + 1, j), CPoint2D(i + 1, j + 1), CPoint2D(i, j + 1)});
    return out;
}

std::vector<Ring> Polylines(int n, double extent, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(20, extent - 20), step(-10, 10);
    std::vector<Ring> out;
    for (int i = 0; i < n; ++i) {
        CPoint2D p(pos(rng), pos(rng));
        Ring line{p};
        for (int k = 0; k < 2; ++k) {
            p = CPoint2D(p.x + step(rng), p.y + step(rng));
            line.push_back(p);
        }
        out.push_back(line);
    }
    return out;
}

std::vector<CPoint2D> Points(int n, double extent, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, extent);
    std::vector<CPoint2D> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(pos(rng), pos(rng));
    return out;
}

enum class Kind { Region, Line, Point };

// One operand, held three ways: a dataset of the reference engine, an OGR
// memory layer, and GEOS geometries.
struct Operand {
    Kind kind;
    std::vector<Ring> rings;  // regions and lines
    std::vector<CPoint2D> points;
    CDatasetVector* dataset = nullptr;
    std::unique_ptr<GDALDataset> gdal;
    OGRLayer* layer = nullptr;
    std::vector<GEOSGeometry*> geos;
    size_t Count() const { return kind == Kind::Point ? points.size() : rings.size(); }
};

GEOSContextHandle_t Geos()
{
    static GEOSContextHandle_t h = GEOS_init_r();
    return h;
}

CTvSqliteDataSource& Source()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    return *src;
}

GEOSGeometry* GeosOf(Kind kind, const Ring& ring)
{
    GEOSContextHandle_t h = Geos();
    const bool closed = kind == Kind::Region;
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size() + (closed ? 1 : 0)), 2);
    for (size_t i = 0; i < ring.size() + (closed ? 1 : 0); ++i)
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), ring[i % ring.size()].x, ring[i % ring.size()].y);
    if (!closed)
        return GEOSGeom_createLineString_r(h, seq);
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

std::unique_ptr<CElemGeometry> TvOf(Kind kind, const Ring& ring)
{
    if (kind == Kind::Region) {
        auto g = std::make_unique<CGeoRegion>();
        g->MakePolygon(ring.data(), static_cast<long>(ring.size()));
        return g;
    }
    auto g = std::make_unique<CGeoLine>();
    g->MakePolyline(ring.data(), static_cast<long>(ring.size()));
    return g;
}

OGRGeometry* OgrOf(Kind kind, const Ring& ring)
{
    if (kind == Kind::Line) {
        auto* l = new OGRLineString;
        for (const CPoint2D& p : ring)
            l->addPoint(p.x, p.y);
        return l;
    }
    auto* r = new OGRLinearRing;
    for (const CPoint2D& p : ring)
        r->addPoint(p.x, p.y);
    r->closeRings();
    auto* poly = new OGRPolygon;
    poly->addRingDirectly(r);
    return poly;
}

// The operand in all three forms; the dataset gets a text field (sources) or
// a long field (region operands) filled for every record.
Operand* MakeOperand(const std::string& name, Kind kind, std::vector<Ring> rings, std::vector<CPoint2D> points,
                     bool bSource)
{
    auto* o = new Operand;
    o->kind = kind;
    o->rings = std::move(rings);
    o->points = std::move(points);
    const CElemDatasetInfo::Type type = kind == Kind::Region ? CElemDatasetInfo::Region
                                        : kind == Kind::Line ? CElemDatasetInfo::Line
                                                             : CElemDatasetInfo::Point;
    const char* field = bSource ? "NAME" : "CODE";
    o->dataset = Source().CreateDatasetVector(name.c_str(), type, 0, CRect2D(0, 1000, 1000, 0));
    o->dataset->CreateField(field, bSource ? dbText : dbLong, bSource ? 16 : 4, 0);
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = o->dataset->Query(none);

    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("Memory");
    o->gdal.reset(mem->Create(name.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    const OGRwkbGeometryType ogrType = kind == Kind::Region ? wkbPolygon : kind == Kind::Line ? wkbLineString : wkbPoint;
    o->layer = o->gdal->CreateLayer(name.c_str(), nullptr, ogrType, nullptr);
    OGRFieldDefn defn(field, bSource ? OFTString : OFTInteger);
    o->layer->CreateField(&defn);

    for (size_t i = 0; i < o->Count(); ++i) {
        std::unique_ptr<CElemGeometry> g;
        OGRGeometry* og;
        if (kind == Kind::Point) {
            g = std::make_unique<CGeoPoint>(o->points[i]);
            og = new OGRPoint(o->points[i].x, o->points[i].y);
            o->geos.push_back(GEOSGeom_createPointFromXY_r(Geos(), o->points[i].x, o->points[i].y));
        } else {
            g = TvOf(kind, o->rings[i]);
            og = OgrOf(kind, o->rings[i]);
            o->geos.push_back(GeosOf(kind, o->rings[i]));
        }
        rs->AddNew(g.get(), FALSE);
        CString text;
        text.Format("F%zu", i);
        if (bSource)
            rs->SetFieldValue(field, COleVariant(text));
        else
            rs->SetFieldValue(field, COleVariant(static_cast<long>(i)));
        rs->Update();

        OGRFeature f(o->layer->GetLayerDefn());
        f.SetGeometryDirectly(og);
        if (bSource)
            f.SetField(0, text.GetString());
        else
            f.SetField(0, static_cast<int>(i));
        if (o->layer->CreateFeature(&f) != OGRERR_NONE)
            std::fprintf(stderr, "cannot add a feature to the OGR layer %s\n", name.c_str());
    }
    o->dataset->ReleaseRecordset(rs);
    o->dataset->SaveInfo();
    return o;
}

enum class Scene { GridHex400, GridHex600, LinesPolys, PointsPolys };

// The operands of a scene, made on first use and kept for the process.
std::pair<Operand*, Operand*> Operands(Scene s)
{
    static std::map<Scene, std::pair<Operand*, Operand*>> made;
    auto it = made.find(s);
    if (it != made.end())
        return it->second;
    static Operand* grid = nullptr;
    static Operand* polys = nullptr;
    std::pair<Operand*, Operand*> p;
    switch (s) {
    case Scene::GridHex400:
    case Scene::GridHex600: {
        if (!grid)
            grid = MakeOperand("Grid", Kind::Region, Grid(100), {}, true);
        const int n = s == Scene::GridHex400 ? 400 : 600;
        p = {grid, MakeOperand("Hex" + std::to_string(n), Kind::Region, Hexagons(n, 1.5, 100, 7 + n), {}, false)};
        break;
    }
    case Scene::LinesPolys:
    case Scene::PointsPolys:
        if (!polys)
            polys = MakeOperand("Polys", Kind::Region, Hexagons(1000, 10, 1000, 11), {}, false);
        p = {s == Scene::LinesPolys ? MakeOperand("Lines", Kind::Line, Polylines(100000, 1000, 13), {}, true)
                                    : MakeOperand("Pts", Kind::Point, {}, Points(1000000, 1000, 17), true),
             polys};
        break;
    }
    made[s] = p;
    return p;
}

// ---------------------------------------------------------------------------
// Output checks
// ---------------------------------------------------------------------------
struct Output {
    long records = 0;
    double measure = 0.0;  // area of regions, length of lines
};

std::map<std::pair<Scene, bool>, Output>& References()
{
    static std::map<std::pair<Scene, bool>, Output> refs;
    return refs;
}

double GeosMeasure(const GEOSGeometry* g)
{
    double d = 0.0;
    const int dim = GEOSGeom_getDimensions_r(Geos(), g);
    if (dim == 2)
        GEOSArea_r(Geos(), g, &d);
    else if (dim == 1)
        GEOSLength_r(Geos(), g, &d);
    return d;
}

bool Matches(const Output& got, const Output& ref, std::string& why)
{
    const double tol = 1e-9 * std::max(1.0, std::fabs(ref.measure));
    if (got.records == ref.records && std::fabs(got.measure - ref.measure) <= tol)
        return true;
    why = "records " + std::to_string(got.records) + " vs " + std::to_string(ref.records) + ", measure " +
          std::to_string(got.measure) + " vs " + std::to_string(ref.measure);
    return false;
}

// ---------------------------------------------------------------------------
// The implementations
// ---------------------------------------------------------------------------
Output RunGeos(Scene s, bool identity)
{
    auto [src, ops] = Operands(s);
    GEOSContextHandle_t h = Geos();
    GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
    std::vector<const GEOSPreparedGeometry*> prepared;
    for (size_t i = 0; i < ops->geos.size(); ++i) {
        GEOSSTRtree_insert_r(h, tree, ops->geos[i], reinterpret_cast<void*>(i));
        prepared.push_back(GEOSPrepare_r(h, ops->geos[i]));
    }
    Output out;
    std::vector<size_t> candidates;
    for (GEOSGeometry* g : src->geos) {
        candidates.clear();
        GEOSSTRtree_query_r(
            h, tree, g,
            [](void* item, void* data) { static_cast<std::vector<size_t>*>(data)->push_back(reinterpret_cast<size_t>(item)); },
            &candidates);
        std::sort(candidates.begin(), candidates.end());
        GEOSGeometry* rest = identity ? GEOSGeom_clone_r(h, g) : nullptr;
        bool hit = false;
        for (size_t c : candidates) {
            if (!GEOSPreparedIntersects_r(h, prepared[c], identity ? rest : g))
                continue;
            if (src->kind == Kind::Point) {
                ++out.records;
                hit = true;
                break;
            }
            GEOSGeometry* piece = GEOSIntersection_r(h, identity ? rest : g, ops->geos[c]);
            const double m = GeosMeasure(piece);
            if (m > 0) {
                ++out.records;
                out.measure += m;
            }
            GEOSGeom_destroy_r(h, piece);
            if (identity) {
                GEOSGeometry* next = GEOSDifference_r(h, rest, ops->geos[c]);
                GEOSGeom_destroy_r(h, rest);
                rest = next;
            }
        }
        if (identity) {
            const double m = src->kind == Kind::Point ? (hit ? 0 : 1) : GeosMeasure(rest);
            if (m > 0) {
                ++out.records;
                out.measure += src->kind == Kind::Point ? 0 : m;
            }
            GEOSGeom_destroy_r(h, rest);
        }
    }
    for (const GEOSPreparedGeometry* p : prepared)
        GEOSPreparedGeom_destroy_r(h, p);
    GEOSSTRtree_destroy_r(h, tree);
    return out;
}

Output Measure(OGRLayer* layer)
{
    Output out;
    layer->ResetReading();
    for (auto& f : *layer) {
        ++out.records;
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g)
            continue;
        const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
        if (t == wkbPolygon || t == wkbMultiPolygon)
            out.measure += OGR_G_Area(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(g)));
        else if (t == wkbLineString)
            out.measure += g->toLineString()->get_Length();
        else if (t == wkbMultiLineString)
            out.measure += g->toMultiLineString()->get_Length();
    }
    return out;
}

Output MeasureDataset(CDatasetVector* ds)
{
    Output out;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    CElemGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++out.records;
        if (rs->GetGeometry(g) && g)
            out.measure += g->GetDimension() == 2 ? g->GetArea() : g->GetDimension() == 1 ? g->GetLength() : 0.0;
    }
    delete g;
    ds->ReleaseRecordset(rs);
    return out;
}

const char* SceneName(Scene s)
{
    switch (s) {
    case Scene::GridHex400:
        return "grid-hex400";
    case Scene::GridHex600:
        return "grid-hex600";
    case Scene::LinesPolys:
        return "lines-polys";
    case Scene::PointsPolys:
        return "points-polys";
    }
    return "?";
}

const Output& Reference(Scene s, bool identity)
{
    auto& refs = References();
    auto it = refs.find({s, identity});
    if (it == refs.end())
        it = refs.emplace(std::make_pair(s, identity), RunGeos(s, identity)).first;
    return it->second;
}

void Check(benchmark::State& state, const Output& got, Scene s, bool identity)
{
    std::string why;
    if (!Matches(got, Reference(s, identity), why))
        state.SkipWithError(why.c_str());
    state.counters["records"] = static_cast<double>(got.records);
}

void BM_Geos(benchmark::State& state, Scene s, bool identity)
{
    Output out;
    for (auto _ : state)
        out = RunGeos(s, identity);
    Check(state, out, s, identity);
}

void BM_Gdal(benchmark::State& state, Scene s, bool identity)
{
    auto [src, ops] = Operands(s);
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("Memory");
    char** options = nullptr;
    options = CSLSetNameValue(options, "KEEP_LOWER_DIMENSION_GEOMETRIES", "NO");
    options = CSLSetNameValue(options, "SKIP_FAILURES", "YES");
    Output out;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GDALDataset> ds(mem->Create("result", 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* result = ds->CreateLayer("result", nullptr, wkbUnknown, nullptr);
        state.ResumeTiming();
        const OGRErr err = identity ? src->layer->Identity(ops->layer, result, options)
                                    : src->layer->Intersection(ops->layer, result, options);
        state.PauseTiming();
        if (err != OGRERR_NONE)
            state.SkipWithError("GDAL failed");
        out = Measure(result);
        ds.reset();
        state.ResumeTiming();
    }
    CSLDestroy(options);
    Check(state, out, s, identity);
}

void BM_Tvcore(benchmark::State& state, Scene s, bool identity)
{
    auto [src, ops] = Operands(s);
    const CElemDatasetInfo::Type type = src->dataset->GetType();
    Output out;
    CProgressCtrl silent;  // not created: the positions go nowhere
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("Result") + std::to_string(++n).c_str();
        CDatasetVector* dest = Source().CreateDatasetVector(name, type, 0, CRect2D(0, 1000, 1000, 0));
        CTvOverlayAnalyst analyst;
        analyst.SetTolerance(2e-10);
        state.ResumeTiming();
        const int r = identity ? analyst.IdentityDatasets(src->dataset, ops->dataset, dest, 1, &silent)
                               : analyst.IntersectDatasets(src->dataset, ops->dataset, dest, 1, &silent);
        state.PauseTiming();
        if (r != 1)
            state.SkipWithError("the analyst failed");
        out = MeasureDataset(dest);
        Source().DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, out, s, identity);
}

void Register()
{
    GDALAllRegister();
    struct Row {
        Scene scene;
        bool identity;
    };
    const Row rows[] = {{Scene::GridHex400, false}, {Scene::GridHex600, false}, {Scene::GridHex400, true},
                        {Scene::GridHex600, true},  {Scene::LinesPolys, false}, {Scene::PointsPolys, false}};
    for (const Row& r : rows) {
        const std::string row = std::string(r.identity ? "identity/" : "intersect/") + SceneName(r.scene);
        auto reg = [&](const char* impl, void (*fn)(benchmark::State&, Scene, bool)) {
            auto* b = benchmark::RegisterBenchmark((row + "/" + impl).c_str(), fn, r.scene, r.identity);
            b->Unit(benchmark::kMillisecond);
        };
        reg("tvcore", BM_Tvcore);
        reg("gdal", BM_Gdal);
        reg("geos", BM_Geos);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
