// Service-area polygons against GEOS, on the benchmark grid of NetworkGrid.h
// (1e6 nodes by default), stored through the SQLite reference engine.
//
// detailed/1e4arcs: the detailed outline of one service area whose budget
// covers about 1e4 arcs (the polygon only: the service area's search and
// result lines are made once, before the clock), against GEOS's
// GEOSConcaveHull_r (ratio 0.1) over the same covered vertices. Time only:
// the shapes differ by design.
// trimmed/1e4arcs: the trimmed polygon of the same service area against
// GEOSBuffer_r of the same traced ring, at the same distance and 10
// segments a quadrant.
// disjoin/50: making 50 overlapping service polygons disjoint (the pairwise
// pass of the list form) against the same cuts made with GEOS directly
// (GEOSIntersection_r, GEOSDifference_r, GEOSSymDifference_r per
// overlapping pair: each polygon loses the overlap, the smaller one takes
// it back).
#include "BenchReport.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"
#include "tvbase/Point2Ds.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tvbench;

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::FindServiceAreaEx;
    using CTvNetworkAnalyst::GetDetailedPolygon;
    using CTvNetworkAnalyst::GetDisjoinPolygon;
    using CTvNetworkAnalyst::GetPackLinePnt;
    using CTvNetworkAnalyst::GetTrimDistance;
    using CTvNetworkAnalyst::GetTrimPolygon;
    using CTvNetworkAnalyst::m_ResultLines;
    using CTvNetworkAnalyst::m_SectionEndNodes;
    using CTvNetworkAnalyst::m_SectionLineIndex;
    using CTvNetworkAnalyst::m_SectionLineMarks;
};

struct Lines {
    CArray<CGeoLineM, CGeoLineM&> lines;
    CArray<tagIndex, tagIndex&> index;
    CArray<long, long> ends;
};

struct State {
    std::unique_ptr<CTvSqliteDataSource> src;
    std::unique_ptr<Analyst> analyst;
    Lines area;  // the result lines of the service area
    std::vector<CGeoRegion> polygons;  // 50 overlapping service polygons
    std::string error;
    bool tried = false;

    void Restore()
    {
        analyst->m_ResultLines.Copy(area.lines);
        analyst->m_SectionLineIndex.Copy(area.index);
        analyst->m_SectionEndNodes.Copy(area.ends);
    }

    bool Ready()
    {
        if (tried)
            return error.empty();
        tried = true;
        src = std::make_unique<CTvSqliteDataSource>();
        const int side = GridSide();
        CDatasetVector* net = OpenGrid(*src, side, error);
        if (!net)
            return false;
        analyst = std::make_unique<Analyst>();
        // Result 16: the polygon, made but not written.
        if (!BindGrid(*analyst, net, error, true, 16))
            return false;
        // About 1e4 arcs: a budget of 50 arcs of mean cost 50 around the
        // grid's middle covers a diamond of some 5e3 nodes.
        const long centre = 1 + (side / 2) * side + side / 2;
        CGeoRegion region;
        if (analyst->FindServiceAreaEx(centre, 1800.0, region, 1, 0) < 0.0) {
            error = "service area failed";
            return false;
        }
        area.lines.Copy(analyst->m_ResultLines);
        area.index.Copy(analyst->m_SectionLineIndex);
        area.ends.Copy(analyst->m_SectionEndNodes);
        std::fprintf(stderr, "service area of %d covered pieces\n", static_cast<int>(area.lines.GetSize()));

        // 50 service polygons (outline kind) around centres on a 7 x 7 block
        // of the middle, each overlapping its neighbours.
        for (int k = 0; k < 50; ++k) {
            const long c = 1 + (side / 2 - 90 + 30 * (k / 7)) * side + (side / 2 - 90 + 30 * (k % 7));
            CGeoRegion r;
            if (analyst->FindServiceAreaEx(c, 1200.0, r, 1, 0) >= 0.0 && !r.IsEmpty())
                polygons.push_back(r);
        }
        Restore();
        return true;
    }
};

State& Shared()
{
    static State state;
    return state;
}

GEOSGeometry* ToGeos(GEOSContextHandle_t h, const CGeoRegion& r)
{
    std::vector<GEOSGeometry*> polys;
    for (long i = 0; i < r.GetSubCount(); ++i) {
        const CPoint2D* p = r.GetSubPointer(i);
        const long n = r.GetSubPointCount(i);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(n), 2);
        for (long k = 0; k < n; ++k)
            GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(k), p[k].x, p[k].y);
        polys.push_back(GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0));
    }
    return polys.size() == 1 ? polys[0]
                             : GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(),
                                                           static_cast<unsigned>(polys.size()));
}

void BM_Detailed_Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : st) {
        st.PauseTiming();
        s.Restore();
        st.ResumeTiming();
        CGeoRegion r;
        benchmark::DoNotOptimize(s.analyst->GetDetailedPolygon(r, 1800.0, 0));
    }
}

void BM_Detailed_Geos(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry*> pts;
    for (int i = 0; i < s.area.lines.GetSize(); ++i)
        for (long k = 0; k < s.area.lines[i].GetPointCount(); ++k)
            pts.push_back(GEOSGeom_createPointFromXY_r(h, s.area.lines[i].GetPoints()[k].x,
                                                      s.area.lines[i].GetPoints()[k].y));
    GEOSGeometry* multi =
        GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, pts.data(), static_cast<unsigned>(pts.size()));
    for (auto _ : st) {
        GEOSGeometry* hull = GEOSConcaveHull_r(h, multi, 0.1, 0);
        benchmark::DoNotOptimize(hull);
        GEOSGeom_destroy_r(h, hull);
    }
    GEOSGeom_destroy_r(h, multi);
    GEOS_finish_r(h);
}

void BM_Trimmed_Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : st) {
        st.PauseTiming();
        s.Restore();
        st.ResumeTiming();
        CGeoRegion r;
        benchmark::DoNotOptimize(s.analyst->GetTrimPolygon(r, 0));
    }
}

void BM_Trimmed_Geos(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    s.Restore();
    CPoint2Ds ring;
    if (!s.analyst->GetPackLinePnt(ring)) {
        st.SkipWithError("the walk failed");
        return;
    }
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.GetSize()), 2);
    for (int k = 0; k < ring.GetSize(); ++k)
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(k), ring[k].x, ring[k].y);
    GEOSGeometry* line = GEOSGeom_createLineString_r(h, seq);
    const double d = s.analyst->GetTrimDistance();
    for (auto _ : st) {
        GEOSGeometry* b = GEOSBuffer_r(h, line, d, 10);
        benchmark::DoNotOptimize(b);
        GEOSGeom_destroy_r(h, b);
    }
    GEOSGeom_destroy_r(h, line);
    GEOS_finish_r(h);
}

void BM_Disjoin_Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : st) {
        st.PauseTiming();
        CArray<CGeoRegion, CGeoRegion&> regions;
        for (const CGeoRegion& r : s.polygons)
            regions.Add(const_cast<CGeoRegion&>(r));
        st.ResumeTiming();
        benchmark::DoNotOptimize(s.analyst->GetDisjoinPolygon(regions, nullptr));
    }
    st.counters["polygons"] = static_cast<double>(s.polygons.size());
}

void BM_Disjoin_Geos(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    GEOSContextHandle_t h = GEOS_init_r();
    for (auto _ : st) {
        st.PauseTiming();
        std::vector<GEOSGeometry*> g;
        for (const CGeoRegion& r : s.polygons)
            g.push_back(ToGeos(h, r));
        st.ResumeTiming();
        for (size_t i = 0; i < g.size(); ++i)
            for (size_t j = i + 1; j < g.size(); ++j) {
                if (!g[i] || !g[j] || GEOSIntersects_r(h, g[i], g[j]) != 1)
                    continue;
                GEOSGeometry* o = GEOSIntersection_r(h, g[i], g[j]);
                GEOSGeometry* a = o ? GEOSDifference_r(h, g[i], o) : nullptr;
                GEOSGeometry* b = o ? GEOSDifference_r(h, g[j], o) : nullptr;
                if (!a || !b) {  // a topology error: the pair is left as it is
                    for (GEOSGeometry* x : {o, a, b})
                        if (x)
                            GEOSGeom_destroy_r(h, x);
                    continue;
                }
                double aa = 0, ab = 0;
                GEOSArea_r(h, a, &aa);
                GEOSArea_r(h, b, &ab);
                GEOSGeometry* back = GEOSSymDifference_r(h, aa < ab ? a : b, o);
                if (!back) {  // as above: the pair is left as it is
                    for (GEOSGeometry* x : {o, a, b})
                        GEOSGeom_destroy_r(h, x);
                    continue;
                }
                GEOSGeom_destroy_r(h, g[i]);
                GEOSGeom_destroy_r(h, g[j]);
                g[i] = aa < ab ? back : a;
                g[j] = aa < ab ? b : back;
                GEOSGeom_destroy_r(h, aa < ab ? a : b);
                GEOSGeom_destroy_r(h, o);
            }
        for (GEOSGeometry* x : g)
            if (x)
                GEOSGeom_destroy_r(h, x);
    }
    GEOS_finish_r(h);
}

}  // namespace

BENCHMARK(BM_Detailed_Tvcore)->Name("detailed/1e4arcs/tvcore")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detailed_Geos)->Name("detailed/1e4arcs/geos_concavehull")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trimmed_Tvcore)->Name("trimmed/1e4arcs/tvcore")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trimmed_Geos)->Name("trimmed/1e4arcs/geos_buffer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Disjoin_Tvcore)->Name("disjoin/50/tvcore")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Disjoin_Geos)->Name("disjoin/50/geos")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return tvbench::RunWithRatios(argc, argv, "tvcore"); }
