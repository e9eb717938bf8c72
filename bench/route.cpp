// Measured lines of routes and route datasets against GEOS merging the same
// lines.
//
// The data: line records in in-memory data sources of the reference engine,
// chains of segments (chain k runs along y = 2k; each segment has a middle
// vertex, and about half are stored reversed). The records are interleaved:
// TvID order takes segment j of every chain before segment j + 1 of any, so
// that the records of one chain lie far apart. The Long field G numbers the
// routes: groups of 100 consecutive segments of a chain.
//
// Rows:
//   route/geometry-<n>  the route geometry of 100 routes of n sections
//        (n = 10, 100, 1000: the first n segments of each chain, in chain
//        order), over 100 chains of 1000 segments (1e5 records);
//   route/dataset-<records>  the routes of G stored as measured lines, over
//        25k, 50k and 100k records (25, 50 and 100 chains of 1000 segments:
//        250, 500 and 1000 routes), so that the growth with the records
//        shows; each run works on a fresh copy of the line dataset
//        (made before the clock), so that it pays for whatever the engine
//        builds for its group queries;
//   route/dataset-100k-indexed  the same with an index on G made in the
//        copy's table through SQLite before the clock.
// Implementations:
//   tvcore  geometry rows: CGeoRoute::GetGeoLineM (the full form: the
//           route's lines read through the engine by ID, joined in route
//           order). Dataset rows: CTvRouteTools::CreateRoute over the line
//           dataset into an empty LineM dataset (the group query, one query
//           per group, each route's lines read again for its geometry, the
//           writes in one transaction);
//   geos-linemerge  GEOSLineMerge_r over the same lines already in memory as
//           GEOS geometries (read once through the engine before the clock
//           starts); in the dataset rows, one merge per group and measures
//           as distances along the merged line;
//   engine-read+geos-linemerge  the same with the lines read through the
//           engine inside the clock (by ID per route, or the whole dataset
//           once for the dataset rows) and turned into GEOS geometries.
// Every output is checked before timing: one part per route with 2n + 1
// points and the route's length (its last measure for the dataset rows).
// Quick mode (TVBENCH_QUICK=1) lays out chains of 100 segments instead of
// 1000.
#include "BenchReport.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/tvsqlite.h"
#include "network/GeoRoute.h"
#include "network/TvRouteTools.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kGroupSize = 100;

GEOSContextHandle_t Geos()
{
    static GEOSContextHandle_t h = GEOS_init_r();
    return h;
}

GEOSGeometry* GeosOf(const CGeoLine& line)
{
    GEOSContextHandle_t h = Geos();
    const unsigned n = static_cast<unsigned>(line.GetPointCount());
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, n, 2);
    for (unsigned i = 0; i < n; ++i)
        GEOSCoordSeq_setXY_r(h, seq, i, line.GetPoints()[i].x, line.GetPoints()[i].y);
    return GEOSGeom_createLineString_r(h, seq);
}

struct Data {
    int chains = 0;
    int segments = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* lines = nullptr;
    // TvID of segment j of chain k.
    std::vector<std::vector<long>> ids;
    // Every record's line as a GEOS geometry, and its group, by TvID.
    std::map<long, GEOSGeometry*> geos;
    std::map<long, long> groupOf;
    std::string error;

    long Records() const { return static_cast<long>(chains) * segments; }
    long Groups() const { return chains * (segments / kGroupSize); }

    bool Ready()
    {
        if (lines)
            return true;
        if (!error.empty())
            return false;
        src = std::make_unique<CTvSqliteDataSource>();
        if (!src->Create(":memory:", 0, CString())) {
            error = "cannot make the data source";
            return false;
        }
        lines = src->CreateDatasetVector("Lines", CElemDatasetInfo::Line, 0, CRect2D(0, 2.0 * chains, segments, 0));
        if (!lines || !CTvEngToolKit::CreateValidField(lines, "G", dbLong, 4, 0)) {
            error = "cannot make the line dataset";
            lines = nullptr;
            return false;
        }
        std::mt19937 rng(77);
        std::bernoulli_distribution reversed(0.5);
        ids.assign(static_cast<size_t>(chains), std::vector<long>(static_cast<size_t>(segments), 0));
        CTvQueryDef none;
        none.m_strFilter = "1 < 0";
        CTvRecordset* rs = lines->Query(none);
        src->BeginTrans();
        for (int j = 0; j < segments; ++j) {
            for (int k = 0; k < chains; ++k) {
                CPoint2D pts[3] = {CPoint2D(j, 2.0 * k), CPoint2D(j + 0.5, 2.0 * k + 0.25), CPoint2D(j + 1, 2.0 * k)};
                if (reversed(rng))
                    std::swap(pts[0], pts[2]);
                CGeoLine line;
                line.MakePolyline(pts, 3);
                const long id = rs->AddNew(&line, 0);
                const long g = k * (segments / kGroupSize) + j / kGroupSize + 1;
                rs->SetFieldValue("G", COleVariant(g));
                rs->Update();
                ids[static_cast<size_t>(k)][static_cast<size_t>(j)] = id;
                geos[id] = GeosOf(line);
                groupOf[id] = g;
            }
        }
        src->CommitTrans();
        lines->ReleaseRecordset(rs);
        return true;
    }

    // A fresh copy of the line dataset ("LinesCopy"), with an index on G made in
    // its table behind the engine's back when bIndexed; null on failure.
    CDatasetVector* FreshCopy(bool bIndexed)
    {
        if (src->GetDataset("LinesCopy"))
            src->DeleteDataset("LinesCopy");
        auto* copy = dynamic_cast<CDatasetVector*>(src->DuplicateDataset(lines, "LinesCopy", 0, static_cast<CElemDataEnc::encType>(-1)));
        if (!copy)
            return nullptr;
        copy->Open();
        if (bIndexed) {
            auto* sds = dynamic_cast<CTvSqliteDatasetVector*>(copy);
            const std::string sql = "CREATE INDEX bench_route_g ON " + std::string(sds->QuotedTable().GetString()) + " (G)";
            sqlite3_exec(tv::sqlite::SourceInternals::GetDb(*src), sql.c_str(), nullptr, nullptr, nullptr);
        }
        return copy;
    }
};

// The data of chains × segments, made on first use.
Data& DataOf(int chains, int segments)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Data>> all;
    auto& slot = all[{chains, segments}];
    if (!slot) {
        slot = std::make_unique<Data>();
        slot->chains = chains;
        slot->segments = segments;
    }
    return *slot;
}

// The data of the geometry rows.
const int kChains = 100;
const int kSegments = static_cast<int>(tvbench::Size(1000, 100));
Data& Shared() { return DataOf(kChains, kSegments); }

void Fail(benchmark::State& st, const Data& d) { st.SkipWithError(d.error.empty() ? "set-up failed" : d.error.c_str()); }

// What a run produced, for the checks.
struct Output {
    long routes = 0;
    long parts = 0;
    long points = 0;
    double length = 0.0;
};

bool CheckOutput(benchmark::State& st, const Output& o, long nRoutes, long nSections)
{
    const bool ok = o.routes == nRoutes && o.parts == nRoutes && o.points == nRoutes * (2 * nSections + 1) &&
                    o.length > 0.0;
    if (!ok) {
        char text[200];
        std::snprintf(text, sizeof(text), "unexpected output: %ld routes, %ld parts, %ld points", o.routes, o.parts,
                      o.points);
        st.SkipWithError(text);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Route geometry
// ---------------------------------------------------------------------------
std::vector<CGeoRoute> Routes(long n)
{
    Data& d = Shared();
    std::vector<CGeoRoute> routes;
    for (int k = 0; k < kChains; ++k) {
        CGeoRoute route(d.lines);
        for (long j = 0; j < n; ++j) {
            CGeoSection s;
            s.m_nLineID = d.ids[k][j];
            s.m_nRouteID = k + 1;
            s.m_dFromPos = 0.0;
            s.m_dToPos = 100.0;
            route.Add(s);
        }
        routes.push_back(route);
    }
    return routes;
}

Output BuildRoutes(std::vector<CGeoRoute>& routes)
{
    Output o;
    for (CGeoRoute& r : routes) {
        CGeoLineM line;
        if (!r.GetGeoLineM(line, "", 0.0, CGeoRoute::rcpRecordOrder, 0, 0, nullptr, 0.0))
            continue;
        ++o.routes;
        o.parts += line.GetSubCount();
        o.points += line.GetPointCount();
        o.length += line.GetLength();
    }
    return o;
}

// GEOS merges of the lines of each route; bRead reads them through the
// engine first.
Output MergeRoutes(long n, bool bRead)
{
    Data& d = Shared();
    GEOSContextHandle_t h = Geos();
    Output o;
    for (int k = 0; k < kChains; ++k) {
        std::vector<GEOSGeometry*> parts;
        parts.reserve(static_cast<size_t>(n));
        if (bRead) {
            CTvRecordset* rs = d.lines->QueryByIDs(d.ids[k].data(), n, CTvQueryDef::CursorStatic, FALSE);
            if (!rs)
                continue;
            CElemGeometry* geo = nullptr;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                if (rs->GetGeometry(geo))
                    if (auto* line = dynamic_cast<CGeoLine*>(geo))
                        parts.push_back(GeosOf(*line));
            delete geo;
            d.lines->ReleaseRecordset(rs);
        } else {
            for (long j = 0; j < n; ++j)
                parts.push_back(GEOSGeom_clone_r(h, d.geos[d.ids[k][j]]));
        }
        GEOSGeometry* coll =
            GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(), static_cast<unsigned>(parts.size()));
        GEOSGeometry* merged = GEOSLineMerge_r(h, coll);
        if (merged) {
            ++o.routes;
            const int m = GEOSGetNumGeometries_r(h, merged);
            o.parts += m;
            for (int i = 0; i < m; ++i)
                o.points += GEOSGeomGetNumPoints_r(h, GEOSGetGeometryN_r(h, merged, i));
            double len = 0.0;
            GEOSLength_r(h, merged, &len);
            o.length += len;
            GEOSGeom_destroy_r(h, merged);
        }
        GEOSGeom_destroy_r(h, coll);
    }
    return o;
}

void GeometryTvcore(benchmark::State& st, long n)
{
    if (!Shared().Ready())
        return Fail(st, Shared());
    std::vector<CGeoRoute> routes = Routes(n);
    if (!CheckOutput(st, BuildRoutes(routes), kChains, n))
        return;
    for (auto _ : st) {
        std::vector<CGeoRoute> fresh = routes;  // copies are stale: every build reads
        benchmark::DoNotOptimize(BuildRoutes(fresh));
    }
}

void GeometryGeos(benchmark::State& st, long n, bool bRead)
{
    if (!Shared().Ready())
        return Fail(st, Shared());
    if (!CheckOutput(st, MergeRoutes(n, bRead), kChains, n))
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(MergeRoutes(n, bRead));
}

// ---------------------------------------------------------------------------
// Route datasets
// ---------------------------------------------------------------------------
// The data of a dataset row of n records: n / 1000 chains of 1000 segments
// (of 100 segments in quick mode).
int DatasetChains(long nRecords) { return static_cast<int>(nRecords / 1000); }
int DatasetSegments() { return static_cast<int>(tvbench::Size(1000, 100)); }

// An empty LineM dataset for the routes (the earlier one is deleted).
CDatasetVector* FreshRoutes(Data& d)
{
    if (d.src->GetDataset("Routes"))
        d.src->DeleteDataset("Routes");
    CDatasetVector* ds = d.src->CreateDatasetVector("Routes", CElemDatasetInfo::LineM, 0,
                                                    CRect2D(0, 2.0 * d.chains, d.segments, 0));
    if (ds)
        ds->Open();
    return ds;
}

Output StoredRoutes(CDatasetVector* ds)
{
    Output o;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return o;
    CElemGeometry* geo = nullptr;
    if (!rs->IsBOF()) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            if (!rs->GetGeometry(geo))
                continue;
            auto* line = dynamic_cast<CGeoLineM*>(geo);
            if (!line)
                continue;
            ++o.routes;
            o.parts += line->GetSubCount();
            o.points += line->GetPointCount();
            o.length += line->GetPoints()[line->GetPointCount() - 1].z;
        }
    }
    delete geo;
    ds->ReleaseRecordset(rs);
    return o;
}

// One merge per group with measures as distances along the merged line;
// bRead reads the whole dataset through the engine first.
Output MergeGroups(Data& d, bool bRead)
{
    GEOSContextHandle_t h = Geos();
    std::map<long, std::vector<GEOSGeometry*>> groups;
    if (bRead) {
        CTvRecordset* rs = d.lines->Query(CTvQueryDef());
        CElemGeometry* geo = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            COleVariant v;
            rs->GetFieldValue("G", v);
            if (rs->GetGeometry(geo))
                if (auto* line = dynamic_cast<CGeoLine*>(geo))
                    groups[v.lVal].push_back(GeosOf(*line));
        }
        delete geo;
        d.lines->ReleaseRecordset(rs);
    } else {
        for (const auto& [id, g] : d.geos)
            groups[d.groupOf[id]].push_back(GEOSGeom_clone_r(h, g));
    }
    Output o;
    std::vector<double> measures;
    for (auto& [g, parts] : groups) {
        GEOSGeometry* coll =
            GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(), static_cast<unsigned>(parts.size()));
        GEOSGeometry* merged = GEOSLineMerge_r(h, coll);
        if (merged) {
            ++o.routes;
            const int m = GEOSGetNumGeometries_r(h, merged);
            o.parts += m;
            double acc = 0.0;
            for (int i = 0; i < m; ++i) {
                const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, merged, i));
                unsigned n = 0;
                GEOSCoordSeq_getSize_r(h, seq, &n);
                o.points += n;
                measures.assign(n, 0.0);
                double px = 0.0, py = 0.0;
                for (unsigned p = 0; p < n; ++p) {
                    double x = 0.0, y = 0.0;
                    GEOSCoordSeq_getXY_r(h, seq, p, &x, &y);
                    if (p > 0)
                        acc += std::hypot(x - px, y - py);
                    measures[p] = acc;
                    px = x;
                    py = y;
                }
            }
            o.length += acc;
            benchmark::DoNotOptimize(measures.data());
            GEOSGeom_destroy_r(h, merged);
        }
        GEOSGeom_destroy_r(h, coll);
    }
    return o;
}

void DatasetTvcore(benchmark::State& st, long nRecords, bool bIndexed)
{
    Data& d = DataOf(DatasetChains(nRecords), DatasetSegments());
    if (!d.Ready())
        return Fail(st, d);
    CTvRouteTools tools;
    // Checked once before timing, on a copy of its own.
    {
        CDatasetVector* routes = FreshRoutes(d);
        CDatasetVector* lines = d.FreshCopy(bIndexed);
        if (!routes || !lines)
            return st.SkipWithError("cannot copy the line dataset");
        const int r = tools.CreateRoute(routes, lines, "", "G", "", "", CGeoRoute::rcpRecordOrder, 0, 0);
        if (r != 1 || !CheckOutput(st, StoredRoutes(routes), d.Groups(), kGroupSize))
            return st.SkipWithError("CreateRoute failed or stored other routes");
    }
    for (auto _ : st) {
        st.PauseTiming();
        CDatasetVector* routes = FreshRoutes(d);
        CDatasetVector* lines = d.FreshCopy(bIndexed);
        st.ResumeTiming();
        benchmark::DoNotOptimize(tools.CreateRoute(routes, lines, "", "G", "", "", CGeoRoute::rcpRecordOrder, 0, 0));
    }
}

void DatasetGeos(benchmark::State& st, long nRecords, bool bRead)
{
    Data& d = DataOf(DatasetChains(nRecords), DatasetSegments());
    if (!d.Ready())
        return Fail(st, d);
    if (!CheckOutput(st, MergeGroups(d, bRead), d.Groups(), kGroupSize))
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(MergeGroups(d, bRead));
}

}  // namespace

int main(int argc, char** argv)
{
    using benchmark::RegisterBenchmark;
    for (long n : {10L, 100L, 1000L}) {
        if (n > kSegments)  // quick mode lays out shorter chains
            break;
        const std::string row = "route/geometry-" + std::to_string(n);
        RegisterBenchmark((row + "/tvcore").c_str(), GeometryTvcore, n)->Unit(benchmark::kMillisecond);
        RegisterBenchmark((row + "/geos-linemerge").c_str(), GeometryGeos, n, false)->Unit(benchmark::kMillisecond);
        RegisterBenchmark((row + "/engine-read+geos-linemerge").c_str(), GeometryGeos, n, true)
            ->Unit(benchmark::kMillisecond);
    }
    struct Row {
        const char* name;
        long records;
        bool bIndexed;
    };
    for (const Row& r : {Row{"route/dataset-25k", 25000, false}, Row{"route/dataset-50k", 50000, false},
                         Row{"route/dataset-100k", 100000, false}, Row{"route/dataset-100k-indexed", 100000, true}}) {
        const std::string row = r.name;
        RegisterBenchmark((row + "/tvcore").c_str(), DatasetTvcore, r.records, r.bIndexed)
            ->Unit(benchmark::kMillisecond);
        RegisterBenchmark((row + "/geos-linemerge").c_str(), DatasetGeos, r.records, false)
            ->Unit(benchmark::kMillisecond);
        RegisterBenchmark((row + "/engine-read+geos-linemerge").c_str(), DatasetGeos, r.records, true)
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv);
}
