// Path finding between points against Boost Graph's Dijkstra on the same
// network with each stop's arc split at the stop.
//
// The network is the benchmark grid of NetworkGrid.h (side × side nodes 10
// apart, FT and TF uniform in [1, 100), 5 % one-way arcs); this program uses
// a side of 300 (9e4 nodes, 1.8e5 arcs) unless TVCORE_BENCH_GRID_SIZE says
// otherwise. 1000 journeys between 2000 random points inside the grid.
//
// Rows (mean and p95 of one call in milliseconds as counters):
//  - findpath/points: tvcore's FindPath with two points per call (snapping
//    through the engine, the search between the snapped stops, no result
//    datasets) against a peer that snaps each point itself inside the
//    clock: a GEOS STRtree of
//    the grid's segments (built beforehand) gives the nearest segment, the
//    point is projected onto it, and Boost's Dijkstra
//    (dijkstra_shortest_paths_no_init, maps kept across calls and reset
//    only where a search reached) runs on the plain grid from both ends of
//    the first point's arc until both ends of the second point's arc are
//    settled, pricing the parts of the arcs; its costs are checked against
//    ours before timing;
//  - findpath/search-only: the search between the two snapped stops alone
//    (ShortestPathFromNodeInfo with the stops placed as the grid's geometry
//    gives them) against dijkstra_shortest_paths on a compressed sparse row
//    graph in which every stop's arc is split at the stop, stopped by a
//    visitor when the target vertex is examined. Its costs are checked
//    against Boost's before timing.
// The model and the split graph are built before the clock starts.
#include "BenchReport.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "network/GeoRoute.h"
#include "network/TvNetworkAnalyst.h"
#include "tvbase/Point2Ds.h"

#include <benchmark/benchmark.h>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tvbench;

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::ShortestPathFromNodeInfo;
};

using Graph = GridGraph;

struct State {
    int side = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Analyst> analyst;
    std::vector<CPoint2D> points;      // 2 per journey
    std::vector<tagNodeInfo> stops;    // the points placed on their arcs
    std::vector<uint32_t> stopVertex;  // their vertices in the split graph
    std::unique_ptr<Graph> g;
    std::unique_ptr<Graph> plain;      // the grid without splits
    std::string error;

    bool Ready()
    {
        if (g)
            return true;
        if (!error.empty())
            return false;
        side = GridSide(300, 100);
        src = std::make_unique<CTvSqliteDataSource>();
        net = OpenGrid(*src, side, error);
        if (!net)
            return false;
        analyst = std::make_unique<Analyst>();
        // A snapping window of 1.5 grid steps (kept by the binding, which
        // sets a window only where none is).
        analyst->SetNodeInterval(15.0);
        if (!BindGrid(*analyst, net, error))
            return false;
        MakeStops();
        BuildSplitGraph();
        plain = GridCopy(*analyst, side);
        return true;
    }

    long NodeID(long c, long r) const { return GridIds{side}.NodeID(c, r); }
    long RowArc(long c, long r) const { return GridIds{side}.RowArc(c, r); }
    long ColArc(long c, long r) const { return GridIds{side}.ColArc(c, r); }

    // Random points; each placed on its nearest arc as the grid's geometry
    // gives it, positions in percent from the from-node.
    void MakeStops()
    {
        std::mt19937 rng(4242);
        const double extent = 10.0 * (side - 1);
        std::uniform_real_distribution<double> coord(0.0, extent);
        for (int i = 0; i < 2000; ++i) {
            const double x = coord(rng), y = coord(rng);
            points.emplace_back(x, y);
            long c = std::min<long>(static_cast<long>(x / 10.0), side - 2);
            long r = std::min<long>(static_cast<long>(y / 10.0), side - 2);
            const double dx = x - 10.0 * c, dy = y - 10.0 * r;
            // The nearer of the row line and the column line through the cell.
            const long rr = dy < 5.0 ? r : r + 1;
            const long cc = dx < 5.0 ? c : c + 1;
            const double dRow = std::fabs(y - 10.0 * rr), dCol = std::fabs(x - 10.0 * cc);
            tagNodeInfo s;
            if (dRow <= dCol) {
                s.m_nArcID = RowArc(c, rr);
                s.m_nFNodeID = NodeID(c, rr);
                s.m_nTNodeID = NodeID(c + 1, rr);
                s.m_dPercent = dx * 10.0;
            } else {
                s.m_nArcID = ColArc(cc, r);
                s.m_nFNodeID = NodeID(cc, r);
                s.m_nTNodeID = NodeID(cc, r + 1);
                s.m_dPercent = dy * 10.0;
            }
            s.m_nNodeID = s.m_dPercent > 50 ? s.m_nTNodeID : s.m_nFNodeID;
            s.m_dFTImp = analyst->GetEdgeImp(s.m_nArcID, s.m_nFNodeID, s.m_nTNodeID);
            s.m_dTFImp = analyst->GetEdgeImp(s.m_nArcID, s.m_nTNodeID, s.m_nFNodeID);
            s.m_pntStop = points.back();
            stops.push_back(s);
        }
    }

    // The grid's directed arcs with every stop's arc split at the stops on it.
    void BuildSplitGraph()
    {
        const uint32_t nNodes = static_cast<uint32_t>(side) * static_cast<uint32_t>(side);
        std::vector<std::vector<std::pair<double, uint32_t>>> onArc(static_cast<size_t>(2 * side * (side - 1) + 1));
        for (size_t i = 0; i < stops.size(); ++i) {
            stopVertex.push_back(nNodes + static_cast<uint32_t>(i));
            onArc[static_cast<size_t>(stops[i].m_nArcID)].push_back({stops[i].m_dPercent, stopVertex.back()});
        }
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        std::vector<double> weights;
        auto add = [&](long arc, long from, long to) {
            const double ft = analyst->GetEdgeImp(arc, from, to);
            const double tf = analyst->GetEdgeImp(arc, to, from);
            auto& cuts = onArc[static_cast<size_t>(arc)];
            std::sort(cuts.begin(), cuts.end());
            std::vector<std::pair<double, uint32_t>> chain{{0.0, static_cast<uint32_t>(from - 1)}};
            chain.insert(chain.end(), cuts.begin(), cuts.end());
            chain.push_back({100.0, static_cast<uint32_t>(to - 1)});
            for (size_t j = 0; j + 1 < chain.size(); ++j) {
                const double share = (chain[j + 1].first - chain[j].first) * 0.01;
                if (ft >= 0) {
                    edges.emplace_back(chain[j].second, chain[j + 1].second);
                    weights.push_back(share * ft);
                }
                if (tf >= 0) {
                    edges.emplace_back(chain[j + 1].second, chain[j].second);
                    weights.push_back(share * tf);
                }
            }
        };
        ForEachGridArc(GridIds{side}, add);
        g = std::make_unique<Graph>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), weights.begin(),
                                    nNodes + static_cast<uint32_t>(stops.size()));
    }
};

State& Shared()
{
    static State s;
    return s;
}

// Boost's cost from one stop to another, with the path read back.
double BoostCost(const Graph& g, uint32_t a, uint32_t b, std::vector<double>& dist, std::vector<uint32_t>& pred)
{
    try {
        const auto index = boost::get(boost::vertex_index, g);
        boost::dijkstra_shortest_paths(
            g, a,
            boost::predecessor_map(boost::make_iterator_property_map(pred.data(), index))
                .distance_map(boost::make_iterator_property_map(dist.data(), index))
                .weight_map(boost::get(boost::edge_weight, g))
                .visitor(StopAt(b)));
    } catch (const FoundTarget&) {
    }
    if (dist[b] == std::numeric_limits<double>::max())
        return -1.0;
    std::vector<uint32_t> path;
    for (uint32_t v = b; v != a; v = pred[v])
        path.push_back(v);
    benchmark::DoNotOptimize(path.data());
    return dist[b];
}

// The point-to-point peer: it snaps each point itself (a GEOS STRtree of the
// grid's segments, built once; a nearest-segment query per point and the
// projection onto the segment), then searches the plain grid graph from the
// two ends of the first point's arc, each started at the cost of its part of
// the arc, until the ends of the second point's arc are settled, and prices
// the parts of both arcs (and the run along the arc when both points snap
// to one). Boost's multi-source dijkstra_shortest_paths_no_init keeps its
// distance, predecessor and colour maps across calls and resets only the
// vertices a search reached.
class SnappingPeer {
public:
    SnappingPeer(const Graph& g, CTvNetworkAnalyst& analyst, int side)
        : m_g(g), m_dist(boost::num_vertices(g), kInf), m_pred(boost::num_vertices(g)),
          m_color(boost::num_vertices(g), boost::white_color)
    {
        m_ctx = GEOS_init_r();
        m_tree = GEOSSTRtree_create_r(m_ctx, 10);
        const GridIds ids{side};
        ForEachGridArc(ids, [&](long arc, long from, long to) {
            Arc a;
            a.from = static_cast<uint32_t>(from - 1);
            a.to = static_cast<uint32_t>(to - 1);
            a.x0 = 10.0 * static_cast<double>(a.from % side);
            a.y0 = 10.0 * static_cast<double>(a.from / side);
            a.x1 = 10.0 * static_cast<double>(a.to % side);
            a.y1 = 10.0 * static_cast<double>(a.to / side);
            a.ft = analyst.GetEdgeImp(arc, from, to);
            a.tf = analyst.GetEdgeImp(arc, to, from);
            m_arcs.push_back(a);
        });
        for (const Arc& a : m_arcs) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_ctx, 2, 2);
            GEOSCoordSeq_setXY_r(m_ctx, seq, 0, a.x0, a.y0);
            GEOSCoordSeq_setXY_r(m_ctx, seq, 1, a.x1, a.y1);
            m_geoms.push_back(GEOSGeom_createLineString_r(m_ctx, seq));
        }
        for (size_t i = 0; i < m_arcs.size(); ++i)
            GEOSSTRtree_insert_r(m_ctx, m_tree, m_geoms[i], &m_arcs[i]);
        // The tree is built on the first query; build it here.
        Stop warm;
        Snap(CPoint2D(0, 0), warm);
    }
    ~SnappingPeer()
    {
        GEOSSTRtree_destroy_r(m_ctx, m_tree);
        for (GEOSGeometry* g : m_geoms)
            GEOSGeom_destroy_r(m_ctx, g);
        GEOS_finish_r(m_ctx);
    }

    // The least cost from point p to point q, -1 when no path runs.
    double Cost(const CPoint2D& p, const CPoint2D& q)
    {
        Stop a, b;
        if (!Snap(p, a) || !Snap(q, b))
            return -1.0;
        for (uint32_t v : m_touched) {
            m_dist[v] = kInf;
            m_color[v] = boost::white_color;
        }
        m_touched.clear();
        double best = kInf;
        // Along the arc when both points are on it.
        if (a.arc == b.arc) {
            if (b.t >= a.t && a.arc->ft >= 0)
                best = (b.t - a.t) * a.arc->ft;
            else if (b.t < a.t && a.arc->tf >= 0)
                best = (a.t - b.t) * a.arc->tf;
        }
        uint32_t sources[2];
        int nSources = 0;
        if (a.arc->tf >= 0)
            Start(a.arc->from, a.t * a.arc->tf, sources, nSources);
        if (a.arc->ft >= 0)
            Start(a.arc->to, (1.0 - a.t) * a.arc->ft, sources, nSources);
        Target target{&b, &best, 0, static_cast<uint32_t>(-1)};
        try {
            const auto index = boost::get(boost::vertex_index, m_g);
            boost::dijkstra_shortest_paths_no_init(
                m_g, sources, sources + nSources, boost::make_iterator_property_map(m_pred.data(), index),
                boost::make_iterator_property_map(m_dist.data(), index), boost::get(boost::edge_weight, m_g), index,
                std::less<double>(), boost::closed_plus<double>(kInf), 0.0, Visitor{this, &target},
                boost::make_iterator_property_map(m_color.data(), index));
        } catch (const Settled&) {
        }
        if (best == kInf)
            return -1.0;
        // The path read back, as a caller would.
        std::vector<uint32_t> path;
        if (target.end != static_cast<uint32_t>(-1))
            for (uint32_t v = target.end;; v = m_pred[v]) {
                path.push_back(v);
                if (m_pred[v] == v)
                    break;
            }
        benchmark::DoNotOptimize(path.data());
        return best;
    }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Settled {};

    struct Arc {
        uint32_t from, to;
        double x0, y0, x1, y1;
        double ft, tf;
    };
    // A point snapped to an arc: the share t of the arc from its from-node.
    struct Stop {
        const Arc* arc = nullptr;
        double t = 0;
    };
    struct Target {
        const Stop* stop;
        double* best;
        int ends;       // the target arc's ends settled so far
        uint32_t end;   // the end the best path comes through
    };

    static double SegDist2(const Arc& a, double px, double py, double* t)
    {
        const double dx = a.x1 - a.x0, dy = a.y1 - a.y0;
        const double len2 = dx * dx + dy * dy;
        double s = len2 > 0 ? ((px - a.x0) * dx + (py - a.y0) * dy) / len2 : 0.0;
        s = s < 0 ? 0 : (s > 1 ? 1 : s);
        if (t)
            *t = s;
        const double qx = a.x0 + s * dx - px, qy = a.y0 + s * dy - py;
        return qx * qx + qy * qy;
    }
    // The query's item is the point itself, also passed as userdata; the
    // other item is an arc of the tree.
    static int ItemDistance(const void* item1, const void* item2, double* distance, void* userdata)
    {
        const Arc* arc = static_cast<const Arc*>(item1 == userdata ? item2 : item1);
        const CPoint2D* p = static_cast<const CPoint2D*>(userdata);
        *distance = std::sqrt(SegDist2(*arc, p->x, p->y, nullptr));
        return 1;
    }

    bool Snap(const CPoint2D& p, Stop& stop)
    {
        GEOSGeometry* pt = GEOSGeom_createPointFromXY_r(m_ctx, p.x, p.y);
        CPoint2D where = p;
        const Arc* hit = static_cast<const Arc*>(
            GEOSSTRtree_nearest_generic_r(m_ctx, m_tree, &where, pt, ItemDistance, &where));
        GEOSGeom_destroy_r(m_ctx, pt);
        if (!hit)
            return false;
        stop.arc = hit;
        SegDist2(*hit, p.x, p.y, &stop.t);
        return true;
    }

    void Start(uint32_t v, double d, uint32_t* sources, int& n)
    {
        m_dist[v] = d;
        m_pred[v] = v;
        m_touched.push_back(v);
        sources[n++] = v;
    }

    struct Visitor : boost::default_dijkstra_visitor {
        Visitor(SnappingPeer* p, Target* t) : peer(p), target(t) {}
        template <class G>
        void discover_vertex(uint32_t u, const G&) const
        {
            peer->m_touched.push_back(u);
        }
        template <class G>
        void examine_vertex(uint32_t u, const G&) const
        {
            const double d = peer->m_dist[u];
            if (d >= *target->best)
                throw Settled();
            const Stop& b = *target->stop;
            const Arc& arc = *b.arc;
            if (u == arc.from || u == arc.to) {
                const double share = u == arc.from ? b.t : 1.0 - b.t;
                const double imp = u == arc.from ? arc.ft : arc.tf;
                if (imp >= 0 && d + share * imp < *target->best) {
                    *target->best = d + share * imp;
                    target->end = u;
                }
                if (++target->ends == 2)
                    throw Settled();
            }
        }
        SnappingPeer* peer;
        Target* target;
    };

    const Graph& m_g;
    std::vector<double> m_dist;
    std::vector<uint32_t> m_pred;
    std::vector<boost::default_color_type> m_color;
    std::vector<uint32_t> m_touched;
    std::vector<Arc> m_arcs;
    std::vector<GEOSGeometry*> m_geoms;
    GEOSContextHandle_t m_ctx = nullptr;
    GEOSSTRtree* m_tree = nullptr;
};

void Fail(benchmark::State& st) { st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str()); }

void PointsTvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    std::vector<double> ms;
    double total = 0;
    long snapped = 0;
    for (auto _ : st) {
        ms.clear();
        for (size_t i = 0; i + 1 < s.points.size(); i += 2) {
            CPoint2Ds pts;
            pts.Add(s.points[i]);
            pts.Add(s.points[i + 1]);
            const auto t0 = Clock::now();
            const double c = s.analyst->FindPath(pts, 0);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            total += c;
            if (c != 0.0)
                ++snapped;
        }
    }
    if (snapped == 0)
        return st.SkipWithError("no journey was found (is snapping built?)");
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void SearchTvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    // The costs first, checked against Boost's.
    {
        std::vector<double> dist(boost::num_vertices(*s.g));
        std::vector<uint32_t> pred(dist.size());
        for (size_t i = 0; i + 1 < s.stops.size(); i += 2) {
            CDWordArray arcs, nodes;
            CGeoRoute route;
            const double ours = s.analyst->ShortestPathFromNodeInfo(s.stops[i], s.stops[i + 1], arcs, nodes, route);
            const double peer = BoostCost(*s.g, s.stopVertex[i], s.stopVertex[i + 1], dist, pred);
            if (std::fabs(ours - peer) > 1e-9 * std::max(1.0, peer)) {
                std::fprintf(stderr, "journey %zu: tvcore %.12g, boost %.12g\n", i / 2, ours, peer);
                return st.SkipWithError("costs differ from Boost's");
            }
        }
    }
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (size_t i = 0; i + 1 < s.stops.size(); i += 2) {
            CDWordArray arcs, nodes;
            CGeoRoute route;
            const auto t0 = Clock::now();
            total += s.analyst->ShortestPathFromNodeInfo(s.stops[i], s.stops[i + 1], arcs, nodes, route);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void PointsBoost(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    SnappingPeer peer(*s.plain, *s.analyst, s.side);
    // The costs first, checked against ours.
    for (size_t i = 0; i + 1 < s.points.size(); i += 2) {
        CPoint2Ds pts;
        pts.Add(s.points[i]);
        pts.Add(s.points[i + 1]);
        const double ours = s.analyst->FindPath(pts, 0);
        const double theirs = peer.Cost(s.points[i], s.points[i + 1]);
        if (std::fabs(ours - theirs) > 1e-9 * std::max(1.0, std::fabs(theirs))) {
            std::fprintf(stderr, "journey %zu: tvcore %.12g, boost %.12g\n", i / 2, ours, theirs);
            return st.SkipWithError("costs differ from the snapping peer's");
        }
    }
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (size_t i = 0; i + 1 < s.points.size(); i += 2) {
            const auto t0 = Clock::now();
            total += peer.Cost(s.points[i], s.points[i + 1]);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void Boost(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    std::vector<double> dist(boost::num_vertices(*s.g));
    std::vector<uint32_t> pred(dist.size());
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (size_t i = 0; i + 1 < s.stops.size(); i += 2) {
            const auto t0 = Clock::now();
            total += BoostCost(*s.g, s.stopVertex[i], s.stopVertex[i + 1], dist, pred);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

}  // namespace

int main(int argc, char** argv)
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("findpath/points/tvcore", PointsTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("findpath/points/boost-dijkstra", PointsBoost)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("findpath/search-only/tvcore", SearchTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("findpath/search-only/boost-dijkstra", Boost)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
