// Service-area polygons against GEOS, on the benchmark grid of NetworkGrid.h
// (1e6 nodes by default), stored through the SQLite reference engine.
//
// detailed/1e4arcs: the detailed outline of one service area whose budget
// covers about 1e4 arcs (the polygon only: the service area's search and
// result lines are made once, before the clock), against GEOS's
// GEOSConcaveHull_r (ratio 0.1) over the same covered vertices. The shapes
// differ by design: each side is checked to give one polygon with an area.
// trimmed/1e4arcs: the trimmed polygon of the same service area against
// GEOSBuffer_r of the same traced ring, at the same distance and 10
// segments a quadrant. Checked: one ring each, and the ring's area the same
// on both sides (ours is the buffer's outer ring).
// disjoin/50: making 50 overlapping service polygons disjoint (the pairwise
// pass of the list form) against the same cuts made with GEOS directly
// (GEOSIntersection_r, GEOSDifference_r, GEOSSymDifference_r per
// overlapping pair: each polygon loses the overlap, the smaller one takes
// it back; an overlay GEOS cannot make as it stands is retried on a grid a
// billion times finer than the operands, as ours are, and only polygons
// are kept). The cuts differ by design; checked on both sides: as many
// polygons as went in, none of them empty, together covering what the
// polygons covered before (the area of their union), and disjoint (their
// areas add up to that union).
// Every row is checked on one run of its own before the clock starts; a
// mismatch ends the row with an error.
#include "BenchReport.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"
#include "tvbase/Point2Ds.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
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

// Ring i of a region as a GEOS polygon of its own. Owned by the caller.
GEOSGeometry* RingPolygon(GEOSContextHandle_t h, const CGeoRegion& r, long i)
{
    const CPoint2D* p = r.GetSubPointer(i);
    const long n = r.GetSubPointCount(i);
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(n), 2);
    for (long k = 0; k < n; ++k)
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(k), p[k].x, p[k].y);
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

GEOSGeometry* ToGeos(GEOSContextHandle_t h, const CGeoRegion& r)
{
    std::vector<GEOSGeometry*> polys;
    for (long i = 0; i < r.GetSubCount(); ++i)
        polys.push_back(RingPolygon(h, r, i));
    return polys.size() == 1 ? polys[0]
                             : GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(),
                                                           static_cast<unsigned>(polys.size()));
}

// A region as GEOS holds it: the even-odd area of its rings (each ring a
// polygon, combined by symmetric difference). Owned by the caller.
GEOSGeometry* EvenOdd(GEOSContextHandle_t h, const CGeoRegion& r)
{
    GEOSGeometry* acc = nullptr;
    for (long i = 0; i < r.GetSubCount(); ++i) {
        GEOSGeometry* ring = RingPolygon(h, r, i);
        GEOSGeometry* valid = GEOSMakeValid_r(h, ring);
        GEOSGeom_destroy_r(h, ring);
        if (!acc) {
            acc = valid;
            continue;
        }
        GEOSGeometry* next = GEOSSymDifference_r(h, acc, valid);
        GEOSGeom_destroy_r(h, acc);
        GEOSGeom_destroy_r(h, valid);
        acc = next;
    }
    return acc ? acc : GEOSGeom_createEmptyPolygon_r(h);
}

double AreaOf(GEOSContextHandle_t h, const GEOSGeometry* g)
{
    double a = 0.0;
    if (g)
        GEOSArea_r(h, g, &a);
    return a;
}

// The polygons of g, as a multi-polygon; takes over g.
GEOSGeometry* Polygonal(GEOSContextHandle_t h, GEOSGeometry* g)
{
    if (!g || GEOSGeomTypeId_r(h, g) == GEOS_POLYGON || GEOSGeomTypeId_r(h, g) == GEOS_MULTIPOLYGON)
        return g;
    std::vector<GEOSGeometry*> polys;
    for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) {
        const GEOSGeometry* c = GEOSGetGeometryN_r(h, g, i);
        const int type = GEOSGeomTypeId_r(h, c);
        if (type == GEOS_POLYGON && !GEOSisEmpty_r(h, c))
            polys.push_back(GEOSGeom_clone_r(h, c));
        else if (type == GEOS_MULTIPOLYGON)
            for (int k = 0; k < GEOSGetNumGeometries_r(h, c); ++k)
                polys.push_back(GEOSGeom_clone_r(h, GEOSGetGeometryN_r(h, c, k)));
    }
    GEOSGeom_destroy_r(h, g);
    return GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), static_cast<unsigned>(polys.size()));
}

// What the disjoin rows are checked by: the number of non-empty polygons,
// the sum of their areas and the area of their union.
struct Cover {
    long polygons = 0;
    double summed = 0.0;
    double united = 0.0;
};

// Takes over the geometries.
Cover CoverOf(GEOSContextHandle_t h, std::vector<GEOSGeometry*>& g)
{
    Cover c;
    std::vector<GEOSGeometry*> parts;
    for (GEOSGeometry*& x : g) {
        if (!x)
            continue;
        if (!GEOSisEmpty_r(h, x) && AreaOf(h, x) > 0.0) {
            ++c.polygons;
            c.summed += AreaOf(h, x);
        }
        parts.push_back(x);
        x = nullptr;
    }
    GEOSGeometry* all =
        GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), static_cast<unsigned>(parts.size()));
    GEOSGeometry* u = all ? GEOSUnaryUnion_r(h, all) : nullptr;
    c.united = AreaOf(h, u);
    for (GEOSGeometry* x : {all, u})
        if (x)
            GEOSGeom_destroy_r(h, x);
    return c;
}

Cover CoverOf(GEOSContextHandle_t h, const CArray<CGeoRegion, CGeoRegion&>& regions)
{
    std::vector<GEOSGeometry*> g;
    for (int i = 0; i < regions.GetSize(); ++i)
        g.push_back(EvenOdd(h, regions[i]));
    return CoverOf(h, g);
}

// The cover of the polygons before they are made disjoint.
const Cover& InputCover()
{
    static const Cover c = [] {
        GEOSContextHandle_t h = GEOS_init_r();
        CArray<CGeoRegion, CGeoRegion&> regions;
        for (const CGeoRegion& r : Shared().polygons)
            regions.Add(const_cast<CGeoRegion&>(r));
        Cover out = CoverOf(h, regions);
        GEOS_finish_r(h);
        return out;
    }();
    return c;
}

// False (the row ended with an error) when got is not what disjoint
// polygons of the input make.
bool CheckCover(benchmark::State& st, const Cover& got)
{
    const Cover& in = InputCover();
    const double tol = 1e-7 * in.united;
    std::string why;
    if (got.polygons != in.polygons)
        why = "polygons " + std::to_string(got.polygons) + " of " + std::to_string(in.polygons);
    else if (!(std::fabs(got.united - in.united) <= tol))
        why = "covered area " + std::to_string(got.united) + ", before " + std::to_string(in.united);
    else if (!(std::fabs(got.summed - got.united) <= tol))
        why = "not disjoint: areas add up to " + std::to_string(got.summed) + ", their union " +
              std::to_string(got.united);
    st.counters["polygons"] = static_cast<double>(got.polygons);
    if (!why.empty())
        st.SkipWithError(why.c_str());
    return why.empty();
}

void BM_Detailed_Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    {
        // Checked once, before the clock.
        s.Restore();
        CGeoRegion r;
        if (!s.analyst->GetDetailedPolygon(r, 1800.0, 0) || r.GetSubCount() < 1 || !(r.GetArea() > 0.0)) {
            st.SkipWithError("no detailed polygon");
            return;
        }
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
    // Checked once, before the clock.
    GEOSGeometry* once = GEOSConcaveHull_r(h, multi, 0.1, 0);
    const bool ok = once && GEOSGeomTypeId_r(h, once) == GEOS_POLYGON && AreaOf(h, once) > 0.0;
    if (once)
        GEOSGeom_destroy_r(h, once);
    if (!ok)
        st.SkipWithError("no concave hull polygon");
    else
        for (auto _ : st) {
            GEOSGeometry* hull = GEOSConcaveHull_r(h, multi, 0.1, 0);
            benchmark::DoNotOptimize(hull);
            GEOSGeom_destroy_r(h, hull);
        }
    GEOSGeom_destroy_r(h, multi);
    GEOS_finish_r(h);
}

// The area of the trimmed ring: the first side checked records it, the
// other must match it. False (the row ended with an error) on a mismatch.
bool CheckTrimmedArea(benchmark::State& st, double area)
{
    static double first = -1.0;
    if (first < 0.0) {
        first = area;
        return true;
    }
    if (!(std::fabs(area - first) <= 1e-9 * first)) {
        const std::string why = "trimmed area " + std::to_string(area) + ", the other side " + std::to_string(first);
        st.SkipWithError(why.c_str());
        return false;
    }
    return true;
}

void BM_Trimmed_Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    {
        // Checked once, before the clock.
        s.Restore();
        CGeoRegion r;
        if (!s.analyst->GetTrimPolygon(r, 0) || r.GetSubCount() != 1 || !(r.GetArea() > 0.0)) {
            st.SkipWithError("no trimmed ring");
            return;
        }
        if (!CheckTrimmedArea(st, r.GetArea()))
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
    // Checked once, before the clock. The buffer of a closed line: one
    // polygon, its outer ring what our trimmed polygon keeps.
    GEOSGeometry* once = GEOSBuffer_r(h, line, d, 10);
    double area = 0.0;
    if (once && GEOSGeomTypeId_r(h, once) == GEOS_POLYGON) {
        GEOSGeometry* shell = GEOSGeom_createPolygon_r(h, GEOSGeom_clone_r(h, GEOSGetExteriorRing_r(h, once)),
                                                       nullptr, 0);
        area = AreaOf(h, shell);
        GEOSGeom_destroy_r(h, shell);
    }
    if (once)
        GEOSGeom_destroy_r(h, once);
    if (!(area > 0.0))
        st.SkipWithError("no buffer polygon");
    else if (CheckTrimmedArea(st, area))
        for (auto _ : st) {
            GEOSGeometry* b = GEOSBuffer_r(h, line, d, 10);
            benchmark::DoNotOptimize(b);
            GEOSGeom_destroy_r(h, b);
        }
    GEOSGeom_destroy_r(h, line);
    GEOS_finish_r(h);
}

// The service polygons, as the list form is given them.
void Polygons(const State& s, CArray<CGeoRegion, CGeoRegion&>& regions)
{
    for (const CGeoRegion& r : s.polygons)
        regions.Add(const_cast<CGeoRegion&>(r));
}

void BM_Disjoin_Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    {
        // Checked once, before the clock.
        CArray<CGeoRegion, CGeoRegion&> regions;
        Polygons(s, regions);
        s.analyst->GetDisjoinPolygon(regions, nullptr);
        GEOSContextHandle_t h = GEOS_init_r();
        const Cover out = CoverOf(h, regions);
        GEOS_finish_r(h);
        if (!CheckCover(st, out))
            return;
    }
    for (auto _ : st) {
        st.PauseTiming();
        CArray<CGeoRegion, CGeoRegion&> regions;
        Polygons(s, regions);
        st.ResumeTiming();
        benchmark::DoNotOptimize(s.analyst->GetDisjoinPolygon(regions, nullptr));
    }
}

// The grid a billion times finer than the extent of a and b that the
// retries below snap to (0 when there is no extent).
double FineGrid(GEOSContextHandle_t h, const GEOSGeometry* a, const GEOSGeometry* b)
{
    double extent = 0.0;
    for (const GEOSGeometry* x : {a, b}) {
        double xmin, ymin, xmax, ymax;
        if (!GEOSisEmpty_r(h, x) && GEOSGeom_getExtent_r(h, x, &xmin, &ymin, &xmax, &ymax))
            extent = std::max({extent, std::fabs(xmin), std::fabs(ymin), std::fabs(xmax), std::fabs(ymax)});
    }
    return extent * 1e-9;
}

// Whether a and b intersect, decided on the fine grid when GEOS meets a
// robustness problem (as tvcore's own predicates are).
bool Intersects(GEOSContextHandle_t h, const GEOSGeometry* a, const GEOSGeometry* b)
{
    const char r = GEOSIntersects_r(h, a, b);
    if (r != 2)
        return r == 1;
    const double grid = FineGrid(h, a, b);
    if (!(grid > 0.0))
        return false;
    GEOSGeometry* sa = GEOSGeom_setPrecision_r(h, a, grid, 0);
    GEOSGeometry* sb = GEOSGeom_setPrecision_r(h, b, grid, 0);
    const bool yes = sa && sb && GEOSIntersects_r(h, sa, sb) == 1;
    for (GEOSGeometry* x : {sa, sb})
        if (x)
            GEOSGeom_destroy_r(h, x);
    return yes;
}

// An overlay of two geometries, retried on a fine precision grid when GEOS
// meets a robustness problem (as tvcore's own overlays are), its polygons
// kept. Null when both fail.
GEOSGeometry* PolygonOverlay(GEOSContextHandle_t h, int op, const GEOSGeometry* a, const GEOSGeometry* b)
{
    auto run = [&](double grid) -> GEOSGeometry* {
        switch (op) {
        case 0:
            return grid > 0 ? GEOSIntersectionPrec_r(h, a, b, grid) : GEOSIntersection_r(h, a, b);
        case 1:
            return grid > 0 ? GEOSDifferencePrec_r(h, a, b, grid) : GEOSDifference_r(h, a, b);
        default:
            return grid > 0 ? GEOSSymDifferencePrec_r(h, a, b, grid) : GEOSSymDifference_r(h, a, b);
        }
    };
    GEOSGeometry* g = run(0.0);
    if (!g && FineGrid(h, a, b) > 0.0)
        g = run(FineGrid(h, a, b));
    return Polygonal(h, g);
}

// The pairwise pass made with GEOS on g (owned), in place.
void DisjoinGeos(GEOSContextHandle_t h, std::vector<GEOSGeometry*>& g)
{
    const auto destroy = [h](std::initializer_list<GEOSGeometry*> list) {
        for (GEOSGeometry* x : list)
            if (x)
                GEOSGeom_destroy_r(h, x);
    };
    // Every result keeps only its polygons: a collection with lines or
    // points would be refused by the later intersects tests.
    for (size_t i = 0; i < g.size(); ++i)
        for (size_t j = i + 1; j < g.size(); ++j) {
            if (!g[i] || !g[j] || !Intersects(h, g[i], g[j]))
                continue;
            GEOSGeometry* o = PolygonOverlay(h, 0, g[i], g[j]);
            if (!o || GEOSisEmpty_r(h, o)) {  // they only touch: both stay
                destroy({o});
                continue;
            }
            GEOSGeometry* a = PolygonOverlay(h, 1, g[i], o);
            GEOSGeometry* b = PolygonOverlay(h, 1, g[j], o);
            if (!a || !b) {  // the pair is left as it is
                destroy({o, a, b});
                continue;
            }
            double aa = 0, ab = 0;
            GEOSArea_r(h, a, &aa);
            GEOSArea_r(h, b, &ab);
            GEOSGeometry* back = PolygonOverlay(h, 2, aa < ab ? a : b, o);
            if (!back) {  // as above
                destroy({o, a, b});
                continue;
            }
            destroy({g[i], g[j]});
            g[i] = aa < ab ? back : a;
            g[j] = aa < ab ? b : back;
            destroy({aa < ab ? a : b, o});
        }
}

void BM_Disjoin_Geos(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready()) {
        st.SkipWithError(s.error.c_str());
        return;
    }
    GEOSContextHandle_t h = GEOS_init_r();
    const auto input = [&] {
        std::vector<GEOSGeometry*> g;
        for (const CGeoRegion& r : s.polygons)
            g.push_back(ToGeos(h, r));
        return g;
    };
    // Checked once, before the clock.
    std::vector<GEOSGeometry*> once = input();
    DisjoinGeos(h, once);
    if (CheckCover(st, CoverOf(h, once)))
        for (auto _ : st) {
            st.PauseTiming();
            std::vector<GEOSGeometry*> g = input();
            st.ResumeTiming();
            DisjoinGeos(h, g);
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
