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
//    datasets) against dijkstra_shortest_paths on a compressed sparse row
//    graph in which every stop's arc is split at the stop, stopped by a
//    visitor when the target vertex is examined;
//  - findpath/search-only: the search between the two snapped stops alone
//    (ShortestPathFromNodeInfo with the stops placed as the grid's geometry
//    gives them) against the same Boost search. Its costs are checked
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

struct FoundTarget {};

struct StopAt : boost::default_dijkstra_visitor {
    explicit StopAt(uint32_t t) : target(t) {}
    template <class G>
    void examine_vertex(uint32_t u, const G&) const
    {
        if (u == target)
            throw FoundTarget();
    }
    uint32_t target;
};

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
    RegisterBenchmark("findpath/points/boost-dijkstra", Boost)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("findpath/search-only/tvcore", SearchTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("findpath/search-only/boost-dijkstra", Boost)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
