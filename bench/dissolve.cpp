// Dissolve of a vector dataset against GEOS merging the same groups, and
// against OGR SQL between GeoPackages.
//
// Rows:
//   dissolve/squares-1e4  a 100 x 100 grid of unit squares; the field G
//        holds the 10 x 10 block a square lies in (100 groups of 100
//        squares, each block one result region). Records are stored in a
//        shuffled order, so that the pairwise passes meet their neighbours
//        in no particular order.
//   dissolve/segments-1e5 100 chains of 1000 unit segments (chain k runs
//        along y = 2k); G holds the chain. Records are shuffled and about
//        half the segments are stored reversed.
// Implementations:
//   tvcore  CDatasetVector::Dissolve("G") on the reference engine (an
//           in-memory SQLite data source): the group query, one member
//           query per group, the merges, and the writes of the survivors
//           and the deletions. The dataset is rebuilt, untimed, before every
//           iteration;
//   geos-coverage / geos-unary  GEOSCoverageUnion_r / GEOSUnaryUnion_r of
//           each group's squares, gathered into one collection per group;
//   geos-linemerge  GEOSLineMerge_r of each group's segments.
//   dissolve/squares-1e4-file  the squares between files: tvcore's
//        Dissolve on a file data source of the reference engine, without a
//        transaction of the caller's, against OGR SQL on GeoPackages
//        (gdal-gpkg-sql: SELECT G, ST_Union(geom) ... GROUP BY G on the
//        squares' GeoPackage, its features written into a new GeoPackage
//        inside one transaction; gdal-gpkg-sql-autocommit: each feature
//        committed on its own).
// The GEOS runs start from the geometries already grouped in memory and
// store nothing. Every output is checked once: 100 records (or geometries)
// with the total area 1e4, or the total length 1e5 in 100 lines of 1001
// points; a mismatch ends that row with an error.

#include "BenchReport.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kGroups = 100;

using Ring = std::vector<CPoint2D>;

struct Item {
    Ring pts;
    long group;
};

enum class Scene { Squares, Segments };

// The squares in a shuffled order.
std::vector<Item> Squares()
{
    std::vector<Item> out;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j)
            out.push_back({{CPoint2D(i, j), CPoint2D(i + 1, j), CPoint2D(i + 1, j + 1), CPoint2D(i, j + 1)},
                           (i / 10) * 10 + j / 10});
    std::shuffle(out.begin(), out.end(), std::mt19937(5));
    return out;
}

// The chained segments in a shuffled order, about half reversed.
std::vector<Item> Segments()
{
    std::vector<Item> out;
    std::mt19937 rng(7);
    for (int k = 0; k < kGroups; ++k)
        for (int s = 0; s < 1000; ++s) {
            Ring seg{CPoint2D(s, 2 * k), CPoint2D(s + 1, 2 * k)};
            if (rng() & 1)
                std::swap(seg[0], seg[1]);
            out.push_back({seg, k});
        }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

const std::vector<Item>& Items(Scene s)
{
    static const std::vector<Item> squares = Squares();
    static const std::vector<Item> segments = Segments();
    return s == Scene::Squares ? squares : segments;
}

// ---------------------------------------------------------------------------
// tvcore
// ---------------------------------------------------------------------------
CTvSqliteDataSource& Source()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    return *src;
}

std::string TempDir()
{
    static std::string dir;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvbench-dissolve-" + std::to_string(getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    return dir;
}

// A file data source of the reference engine, for the rows between files.
CTvSqliteDataSource& FileSource()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create((TempDir() + "/dissolve.tvdb").c_str(), 0, CString());
        return s;
    }();
    return *src;
}

CDatasetVector* MakeDataset(Scene s, const CString& name, CTvSqliteDataSource& store = Source())
{
    const bool regions = s == Scene::Squares;
    CDatasetVector* ds = store.CreateDatasetVector(name, regions ? CElemDatasetInfo::Region : CElemDatasetInfo::Line,
                                                   0, CRect2D(0, 200, 1000, 0));
    const bool file = &store != &Source();
    if (file)
        store.BeginTrans();
    ds->CreateField("G", dbLong, 4, 0);
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = ds->Query(none);
    for (const Item& it : Items(s)) {
        std::unique_ptr<CElemGeometry> g;
        if (regions) {
            auto r = std::make_unique<CGeoRegion>();
            r->MakePolygon(it.pts.data(), static_cast<long>(it.pts.size()));
            g = std::move(r);
        } else {
            auto l = std::make_unique<CGeoLine>();
            l->MakePolyline(it.pts.data(), static_cast<long>(it.pts.size()));
            g = std::move(l);
        }
        rs->AddNew(g.get(), FALSE);
        rs->SetFieldValue("G", COleVariant(it.group));
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
    ds->SaveInfo();
    if (file)
        store.CommitTrans();
    return ds;
}

struct Output {
    long records = 0;
    long points = 0;  // lines: points of all results
    double measure = 0.0;
};

Output MeasureDataset(CDatasetVector* ds)
{
    Output out;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++out.records;
        CElemGeometry* g = nullptr;
        if (rs->GetGeometry(g) && g) {
            if (g->GetType() == CTvElement::GeoRegion) {
                out.measure += g->GetArea();
            } else {
                out.measure += g->GetLength();
                out.points += static_cast<CGeoLine*>(g)->GetPointCount();
            }
        }
        delete g;
    }
    ds->ReleaseRecordset(rs);
    return out;
}

// ---------------------------------------------------------------------------
// GEOS
// ---------------------------------------------------------------------------
GEOSContextHandle_t Geos()
{
    static GEOSContextHandle_t h = GEOS_init_r();
    return h;
}

GEOSGeometry* GeosOf(Scene s, const Ring& ring)
{
    GEOSContextHandle_t h = Geos();
    const bool closed = s == Scene::Squares;
    const unsigned n = static_cast<unsigned>(ring.size() + (closed ? 1 : 0));
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, n, 2);
    for (unsigned i = 0; i < n; ++i)
        GEOSCoordSeq_setXY_r(h, seq, i, ring[i % ring.size()].x, ring[i % ring.size()].y);
    if (!closed)
        return GEOSGeom_createLineString_r(h, seq);
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

// The geometries of every group, in record order; kept for the process.
const std::vector<std::vector<GEOSGeometry*>>& GeosGroups(Scene s)
{
    static std::vector<std::vector<GEOSGeometry*>> made[2];
    std::vector<std::vector<GEOSGeometry*>>& groups = made[s == Scene::Squares ? 0 : 1];
    if (groups.empty()) {
        groups.resize(kGroups);
        for (const Item& it : Items(s))
            groups[static_cast<size_t>(it.group)].push_back(GeosOf(s, it.pts));
    }
    return groups;
}

enum class GeosOp { Coverage, Unary, LineMerge };

Output RunGeos(Scene s, GeosOp op)
{
    GEOSContextHandle_t h = Geos();
    Output out;
    for (const std::vector<GEOSGeometry*>& group : GeosGroups(s)) {
        // The collection takes the geometries it is given: hand it clones.
        std::vector<GEOSGeometry*> parts;
        parts.reserve(group.size());
        for (const GEOSGeometry* g : group)
            parts.push_back(GEOSGeom_clone_r(h, g));
        GEOSGeometry* coll =
            GEOSGeom_createCollection_r(h, s == Scene::Squares ? GEOS_MULTIPOLYGON : GEOS_MULTILINESTRING,
                                        parts.data(), static_cast<unsigned>(parts.size()));
        GEOSGeometry* merged = op == GeosOp::Coverage ? GEOSCoverageUnion_r(h, coll)
                               : op == GeosOp::Unary  ? GEOSUnaryUnion_r(h, coll)
                                                      : GEOSLineMerge_r(h, coll);
        if (merged) {
            const int n = GEOSGetNumGeometries_r(h, merged);
            out.records += n;
            double d = 0.0;
            if (s == Scene::Squares)
                GEOSArea_r(h, merged, &d);
            else
                GEOSLength_r(h, merged, &d);
            out.measure += d;
            if (s == Scene::Segments)
                for (int k = 0; k < n; ++k)
                    out.points += GEOSGeomGetNumPoints_r(h, GEOSGetGeometryN_r(h, merged, k));
            GEOSGeom_destroy_r(h, merged);
        }
        GEOSGeom_destroy_r(h, coll);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------
void Check(benchmark::State& state, Scene s, const Output& got)
{
    const bool regions = s == Scene::Squares;
    const double measure = regions ? 1e4 : 1e5;
    bool ok = got.records == kGroups && std::fabs(got.measure - measure) <= 1e-6 * measure;
    if (!regions)
        ok = ok && got.points == kGroups * 1001;
    if (!ok) {
        const std::string why = "records " + std::to_string(got.records) + ", measure " +
                                std::to_string(got.measure) + ", points " + std::to_string(got.points);
        state.SkipWithError(why.c_str());
    }
    state.counters["records"] = static_cast<double>(got.records);
}

void RunTvcore(benchmark::State& state, Scene s, CTvSqliteDataSource& store)
{
    Output out;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const CString name = CString("D") + std::to_string(++n).c_str();
        CDatasetVector* ds = MakeDataset(s, name, store);
        state.ResumeTiming();
        const int r = ds->Dissolve("G", FALSE);
        state.PauseTiming();
        if (r != 1)
            state.SkipWithError("Dissolve failed");
        out = MeasureDataset(ds);
        store.DeleteDataset(name);
        state.ResumeTiming();
    }
    Check(state, s, out);
}

void BM_Tvcore(benchmark::State& state, Scene s) { RunTvcore(state, s, Source()); }
void BM_TvcoreFile(benchmark::State& state, Scene s) { RunTvcore(state, s, FileSource()); }

// ---------------------------------------------------------------------------
// OGR SQL on GeoPackages
// ---------------------------------------------------------------------------
// The squares in a GeoPackage layer "squares" with the field G, written once.
std::string SquaresGpkg()
{
    static std::string path;
    if (!path.empty())
        return path;
    path = TempDir() + "/squares.gpkg";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GPKG");
    std::unique_ptr<GDALDataset> ds(drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = ds->CreateLayer("squares", nullptr, wkbPolygon, nullptr);
    OGRFieldDefn g("G", OFTInteger);
    layer->CreateField(&g);
    ds->StartTransaction();
    for (const Item& it : Items(Scene::Squares)) {
        auto* ring = new OGRLinearRing;
        for (const CPoint2D& p : it.pts)
            ring->addPoint(p.x, p.y);
        ring->closeRings();
        auto* poly = new OGRPolygon;
        poly->addRingDirectly(ring);
        OGRFeature f(layer->GetLayerDefn());
        f.SetGeometryDirectly(poly);
        f.SetField(0, static_cast<int>(it.group));
        if (layer->CreateFeature(&f) != OGRERR_NONE)
            std::fprintf(stderr, "cannot write a square into %s\n", path.c_str());
    }
    ds->CommitTransaction();
    return path;
}

// SELECT G, ST_Union(geom) ... GROUP BY G on the squares' GeoPackage, the
// result written into a new GeoPackage, inside one transaction or with each
// feature committed on its own.
void BM_GdalSql(benchmark::State& state, bool bTransaction)
{
    const std::string from = SquaresGpkg();
    const std::string to = TempDir() + "/dissolved.gpkg";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GPKG");
    Output out;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(to);
        state.ResumeTiming();
        std::unique_ptr<GDALDataset> src(
            GDALDataset::Open(from.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        std::unique_ptr<GDALDataset> dst(drv->Create(to.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* rs = src && dst ? src->ExecuteSQL("SELECT G, ST_Union(geom) AS geom FROM squares GROUP BY G", nullptr,
                                                    nullptr)
                                  : nullptr;
        OGRLayer* result = rs ? dst->CreateLayer("dissolved", nullptr, wkbMultiPolygon, nullptr) : nullptr;
        bool ok = result != nullptr;
        if (ok) {
            OGRFieldDefn g("G", OFTInteger);
            ok = result->CreateField(&g) == OGRERR_NONE;
        }
        if (ok && bTransaction)
            ok = dst->StartTransaction() == OGRERR_NONE;
        for (auto& f : *rs) {
            if (!ok)
                break;
            OGRFeature copy(result->GetLayerDefn());
            copy.SetField(0, f->GetFieldAsInteger(0));
            OGRGeometry* geom = f->GetGeometryRef();
            if (!geom) {
                ok = false;
                break;
            }
            copy.SetGeometry(geom);
            ok = result->CreateFeature(&copy) == OGRERR_NONE;
        }
        if (ok && bTransaction)
            ok = dst->CommitTransaction() == OGRERR_NONE;
        if (rs)
            src->ReleaseResultSet(rs);
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("the OGR SQL dissolve failed");
            break;
        }
        out = Output{};
        for (auto& f : *result) {
            ++out.records;
            if (const OGRGeometry* geom = f->GetGeometryRef())
                out.measure += OGR_G_Area(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(geom)));
        }
        state.ResumeTiming();
        dst.reset();  // closing the file is part of the work
        src.reset();
    }
    Check(state, Scene::Squares, out);
}

void BM_Geos(benchmark::State& state, Scene s, GeosOp op)
{
    GeosGroups(s);
    Output out;
    for (auto _ : state)
        out = RunGeos(s, op);
    Check(state, s, out);
}

void Register()
{
    auto reg = [](const std::string& name, auto fn, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond);
    };
    reg("dissolve/squares-1e4/tvcore", BM_Tvcore, Scene::Squares);
    reg("dissolve/squares-1e4/geos-coverage", BM_Geos, Scene::Squares, GeosOp::Coverage);
    reg("dissolve/squares-1e4/geos-unary", BM_Geos, Scene::Squares, GeosOp::Unary);
    reg("dissolve/squares-1e4-file/tvcore", BM_TvcoreFile, Scene::Squares);
    reg("dissolve/squares-1e4-file/gdal-gpkg-sql", BM_GdalSql, true);
    reg("dissolve/squares-1e4-file/gdal-gpkg-sql-autocommit", BM_GdalSql, false);
    reg("dissolve/segments-1e5/tvcore", BM_Tvcore, Scene::Segments);
    reg("dissolve/segments-1e5/geos-linemerge", BM_Geos, Scene::Segments, GeosOp::LineMerge);
}

}  // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
