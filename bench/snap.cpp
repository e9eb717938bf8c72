// Batch snapping of 1e4 random points onto a network of about 1e6 segments
// (a grid of 708 × 708 nodes 10 apart, 1 001 112 two-vertex arcs, stored
// through the SQLite reference engine), with the node interval at 0.5 % of
// the bounds, against a GEOS STRtree nearest-segment query
// (GEOSSTRtree_nearest_generic_r) over the same segments.
//
// The grid is written once into a database file in the temporary folder
// (TVCORE_BENCH_GRID overrides its path) and reopened by later runs.
//
// Rows:
//  - snap/1e4-points/tvcore: GetAnalyseNodes60 of the 1e4 points, the whole
//    call: one bounds query of the engine, the cell grid, every segment
//    measured against the stops of the cells it crosses, the node query and
//    the costs of each stop's arc (the model is built before the clock).
//  - snap/1e4-points/geos-strtree: the same engine query and read of the
//    segments, the STRtree built over them, then one nearest query per point.
//  - snap/1e4-points/geos-prebuilt: the nearest queries alone on a tree built
//    beforehand (what a caller that keeps the tree between batches pays).
//  - snap/1e4-points/engine-read: the engine query and read of the segments
//    alone, which the first two rows both pay.
// Counters: mismatches = points whose snapped distance differs from GEOS's
// nearest distance by more than 1e-9 (ties between arcs may pick other arcs
// at the same distance and are not counted).

#include "BenchReport.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"
#include "tvbase/Point2Ds.h"

#include <geos_c.h>

#include <cmath>
#include <cstdarg>
#include <memory>

namespace {

using namespace tvbench;

constexpr int kSide = 708;
constexpr int kPoints = 10000;

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::GetAnalyseNodes60;
};

struct Segment {
    CPoint2D a, b;
};

void GeosMessage(const char*, void*) {}

// Squared distance from p to the segment a-b.
double SegDist2(const CPoint2D& a, const CPoint2D& b, const CPoint2D& p)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double qx = a.x + t * dx - p.x, qy = a.y + t * dy - p.y;
    return qx * qx + qy * qy;
}

// The tree's items and the query's item: a segment, or a point (a == b).
struct Item {
    Segment s;
    bool point;
};

int ItemDistance(const void* i1, const void* i2, double* distance, void*)
{
    const Item* x = static_cast<const Item*>(i1);
    const Item* y = static_cast<const Item*>(i2);
    if (x->point && !y->point)
        *distance = std::sqrt(SegDist2(y->s.a, y->s.b, x->s.a));
    else if (y->point && !x->point)
        *distance = std::sqrt(SegDist2(x->s.a, x->s.b, y->s.a));
    else
        *distance = std::sqrt(SegDist2(x->s.a, x->s.b, y->s.a));
    return 1;
}

// GEOS's side: a context, the tree and the geometries whose envelopes it holds.
struct GeosSide {
    GEOSContextHandle_t ctx = nullptr;
    GEOSSTRtree* tree = nullptr;
    std::vector<Item> items;
    std::vector<GEOSGeometry*> geoms;
    std::vector<Item> queries;
    std::vector<GEOSGeometry*> queryGeoms;

    GeosSide()
    {
        ctx = GEOS_init_r();
        GEOSContext_setNoticeMessageHandler_r(ctx, GeosMessage, nullptr);
        GEOSContext_setErrorMessageHandler_r(ctx, GeosMessage, nullptr);
    }
    ~GeosSide()
    {
        Clear();
        for (GEOSGeometry* g : queryGeoms)
            GEOSGeom_destroy_r(ctx, g);
        GEOS_finish_r(ctx);
    }
    void Clear()
    {
        if (tree)
            GEOSSTRtree_destroy_r(ctx, tree);
        tree = nullptr;
        for (GEOSGeometry* g : geoms)
            GEOSGeom_destroy_r(ctx, g);
        geoms.clear();
        items.clear();
    }
    void Build(const std::vector<Segment>& segs)
    {
        Clear();
        tree = GEOSSTRtree_create_r(ctx, 10);
        items.reserve(segs.size());
        geoms.reserve(segs.size());
        for (const Segment& s : segs) {
            items.push_back({s, false});
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, 2, 2);
            GEOSCoordSeq_setXY_r(ctx, seq, 0, s.a.x, s.a.y);
            GEOSCoordSeq_setXY_r(ctx, seq, 1, s.b.x, s.b.y);
            geoms.push_back(GEOSGeom_createLineString_r(ctx, seq));
        }
        for (size_t i = 0; i < items.size(); ++i)
            GEOSSTRtree_insert_r(ctx, tree, geoms[i], &items[i]);
        // The tree is built on the first query; build it here.
        if (!queryGeoms.empty())
            GEOSSTRtree_nearest_generic_r(ctx, tree, &queries[0], queryGeoms[0], ItemDistance, nullptr);
    }
    void SetPoints(const CPoint2Ds& pts)
    {
        queries.clear();
        for (int i = 0; i < pts.GetSize(); ++i) {
            queries.push_back({{pts[i], pts[i]}, true});
            queryGeoms.push_back(GEOSGeom_createPointFromXY_r(ctx, pts[i].x, pts[i].y));
        }
    }
    // The nearest distance of every point.
    void Nearest(std::vector<double>& dist)
    {
        dist.resize(queries.size());
        for (size_t i = 0; i < queries.size(); ++i) {
            const Item* hit = static_cast<const Item*>(
                GEOSSTRtree_nearest_generic_r(ctx, tree, &queries[i], queryGeoms[i], ItemDistance, nullptr));
            dist[i] = hit ? std::sqrt(SegDist2(hit->s.a, hit->s.b, queries[i].s.a)) : -1.0;
        }
    }
};

struct State {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Analyst> analyst;
    CPoint2Ds points;
    CRect2D window;
    double interval = 0;
    std::unique_ptr<GeosSide> geos;
    std::vector<double> geosDist;
    std::string error;

    bool Open()
    {
        if (src)
            return error.empty();
        src = std::make_unique<CTvSqliteDataSource>();
        net = OpenGrid(*src, kSide, error);
        if (!net)
            return false;
        analyst = std::make_unique<Analyst>();
        if (!BindGrid(*analyst, net, error, false))
            return false;
        const CRect2D rc = net->GetBounds();
        interval = 0.005 * std::max(rc.right - rc.left, rc.top - rc.bottom);
        analyst->SetNodeInterval(interval);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> x(rc.left, rc.right), y(rc.bottom, rc.top);
        for (int i = 0; i < kPoints; ++i)
            points.Add(CPoint2D(x(rng), y(rng)));
        window = CRect2D(rc.left - interval, rc.top + interval, rc.right + interval, rc.bottom - interval);
        return true;
    }
};

State& Shared()
{
    static State state;
    return state;
}

void Fail(benchmark::State& st) { st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str()); }

// The engine query of the snapping window with geometries, read into segments.
bool ReadSegments(State& s, std::vector<Segment>& segs)
{
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
    def.m_nCursorType = 3;
    def.m_rcBounds = s.window;
    def.m_aFields.Add("TvEdgeID");
    CTvRecordset* rs = s.net->Query(def);
    if (!rs)
        return false;
    segs.clear();
    segs.reserve(static_cast<size_t>(rs->GetRecordCount()));
    CElemGeometry* geo = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(geo))
            continue;
        const CGeoLine* line = dynamic_cast<const CGeoLine*>(geo);
        if (!line || line->GetPointCount() < 2)
            continue;
        const CPoint2D* v = line->GetPoints();
        for (long i = 0; i + 1 < line->GetPointCount(); ++i)
            segs.push_back({v[i], v[i + 1]});
    }
    delete geo;
    s.net->ReleaseRecordset(rs);
    return true;
}

bool EnsureGeos()
{
    State& s = Shared();
    if (!s.Open())
        return false;
    if (!s.geos) {
        s.geos = std::make_unique<GeosSide>();
        s.geos->SetPoints(s.points);
        std::vector<Segment> segs;
        if (!ReadSegments(s, segs)) {
            s.error = "engine read failed";
            return false;
        }
        s.geos->Build(segs);
        s.geos->Nearest(s.geosDist);
    }
    return true;
}

void SnapTvcore(benchmark::State& st)
{
    if (!EnsureGeos())
        return Fail(st);
    State& s = Shared();
    CArray<tagNodeInfo, tagNodeInfo&> infos;
    for (auto _ : st) {
        if (!s.analyst->GetAnalyseNodes60(s.points, infos)) {
            st.SkipWithError("GetAnalyseNodes60 failed");
            return;
        }
    }
    long mismatches = 0;
    for (int i = 0; i < infos.GetSize(); ++i)
        if (std::fabs(infos[i].m_dDistance - s.geosDist[static_cast<size_t>(i)]) > 1e-9)
            ++mismatches;
    st.counters["mismatches"] = static_cast<double>(mismatches);
    st.counters["peak_MiB"] = ProcStatusMiB("VmHWM:");
}

void SnapGeosCold(benchmark::State& st)
{
    if (!EnsureGeos())
        return Fail(st);
    State& s = Shared();
    GeosSide side;
    side.SetPoints(s.points);
    std::vector<Segment> segs;
    std::vector<double> dist;
    for (auto _ : st) {
        if (!ReadSegments(s, segs)) {
            st.SkipWithError("engine read failed");
            return;
        }
        side.Build(segs);
        side.Nearest(dist);
        side.Clear();
    }
    st.counters["segments"] = static_cast<double>(segs.size());
}

void SnapGeosPrebuilt(benchmark::State& st)
{
    if (!EnsureGeos())
        return Fail(st);
    State& s = Shared();
    std::vector<double> dist;
    for (auto _ : st)
        s.geos->Nearest(dist);
    benchmark::DoNotOptimize(dist.data());
}

void EngineRead(benchmark::State& st)
{
    if (!EnsureGeos())
        return Fail(st);
    State& s = Shared();
    std::vector<Segment> segs;
    for (auto _ : st)
        if (!ReadSegments(s, segs)) {
            st.SkipWithError("engine read failed");
            return;
        }
    st.counters["segments"] = static_cast<double>(segs.size());
}

}  // namespace

int main(int argc, char** argv)
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("snap/1e4-points/engine-read", EngineRead)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("snap/1e4-points/tvcore", SnapTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("snap/1e4-points/geos-strtree", SnapGeosCold)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("snap/1e4-points/geos-prebuilt", SnapGeosPrebuilt)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv, "tvcore");
}
