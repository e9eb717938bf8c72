// The path analyst's shortest paths against Boost Graph's Dijkstra.
//
// The dataset is a benchmark grid of NetworkGrid.h with a side of 224
// (50 176 nodes, 99 904 arcs, about 1e5; 60 in quick mode, TVBENCH_QUICK=1),
// stored through the SQLite engine in a file of the temporary folder
// (written once; TVCORE_BENCH_PA_SIDE changes the side). The basic graph costs "TvLength" (10 on every arc,
// both ways); the filtered graph costs "FT" and "TF" (uniform in [1, 100),
// 5 % of the arcs one way).
//
// Rows "<search>/<pairs>" for the far corners ("corner") and 20 random node
// pairs ("random", one iteration runs them all):
//  - path-new: ShortestPathNew (heap) on the basic graph;
//  - path: ShortestPath (label setting over the frontier) on the basic graph;
//  - path-ex: ShortestPathEx (label setting) on the filtered graph;
//  - boost-dijkstra: dijkstra_shortest_paths_no_color_map over a compressed
//    sparse row graph of the same directed links and costs, its maps kept
//    between calls, stopped at the target, the path walked back.
// Graph builds, timed apart: build/basic and build/filtered (the path
// analyst reading the dataset into its graph) and build/boost-csr (the CSR
// graph from the arcs in memory).
// Connectivity, read from the dataset one node at a time (one query per
// expanded node, as the network analyst's in netanalysis_connectivity):
//  - connected/all: FindConnectedNodes from node 1 downstream without a
//    limit (every node) against Boost's breadth_first_search over the arcs
//    (from-node to to-node) in a compressed sparse row graph;
//  - critical1-nodes/corner, critical1-edges/corner: FindCriticalNodes /
//    FindCriticalEdges of type 1 between the far corners (two closures, one
//    query per node) against lengauer_tarjan_dominator_tree.
// Costs are checked against Boost before timing, and so are the reachable
// nodes and the critical elements (ConnectivityCheck.h; type 1 also from
// node 1 to the end of the first row, where every node and arc between is
// critical).
#include "BenchReport.h"
#include "ConnectivityCheck.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "netanalysis/TvPathAnalyst.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>
#include <boost/graph/dominator_tree.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The pair set of the running row: 0 the far corners, 1 the random pairs.
int64_t g_which = 0;

using namespace tvbench;

using Graph = GridGraph;
using Csr = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, boost::no_property,
                                               boost::no_property, uint32_t, uint32_t>;
using DGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;

class Probe : public CTvPathAnalyst {
public:
    using CTvPathAnalyst::CreateAdjMatrix;
    using CTvPathAnalyst::CreateAdjMatrixEx;
};

struct Arc {
    uint32_t id, from, to;
    double length, ft, tf;
};

struct State {
    int side = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Probe> basic;     // the basic graph
    std::unique_ptr<Probe> filtered;  // the filtered graph (FT, TF)
    std::vector<Arc> arcs;
    std::unique_ptr<Graph> gBasic, gFiltered;
    // The arcs from from-node to to-node, unweighted (connectivity).
    std::unique_ptr<Csr> down;
    std::unique_ptr<DGraph> dg;
    std::vector<CheckArc> checkArcs;
    std::vector<std::pair<long, long>> random;
    std::string error;
    long Far() const { return static_cast<long>(side) * side; }
};

std::unique_ptr<Graph> MakeGraph(const State& s, bool bFiltered)
{
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::vector<double> w;
    for (const Arc& a : s.arcs) {
        const double f = bFiltered ? a.ft : a.length;
        const double b = bFiltered ? a.tf : a.length;
        if (f >= 0) {
            edges.emplace_back(a.from - 1, a.to - 1);
            w.push_back(f);
        }
        if (b >= 0) {
            edges.emplace_back(a.to - 1, a.from - 1);
            w.push_back(b);
        }
    }
    return std::make_unique<Graph>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), w.begin(),
                                   static_cast<size_t>(s.Far()));
}

State* Shared()
{
    static State s;
    if (s.net || !s.error.empty())
        return s.error.empty() ? &s : nullptr;
    const char* env = std::getenv("TVCORE_BENCH_PA_SIDE");
    s.side = env && std::atoi(env) >= 2 ? std::atoi(env) : static_cast<int>(Size(224, 60));
    s.src = std::make_unique<CTvSqliteDataSource>();
    s.net = OpenGrid(*s.src, s.side, s.error);
    if (!s.net)
        return nullptr;
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    for (const char* f : {"TvFNode", "TvTNode", "TvLength", "FT", "TF", "TvID"})
        def.m_aFields.Add(f);
    s.net->Open();
    CTvRecordset* rs = s.net->Query(def);
    if (!rs) {
        s.error = "cannot read the arcs";
        return nullptr;
    }
    COleVariant v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        Arc a{};
        rs->GetFieldValue(0L, v);
        a.from = static_cast<uint32_t>(v.lVal);
        rs->GetFieldValue(1L, v);
        a.to = static_cast<uint32_t>(v.lVal);
        rs->GetFieldValue(2L, v);
        a.length = v.dblVal;
        rs->GetFieldValue(3L, v);
        a.ft = v.dblVal;
        rs->GetFieldValue(4L, v);
        a.tf = v.dblVal;
        rs->GetFieldValue(5L, v);
        a.id = static_cast<uint32_t>(v.lVal);
        s.arcs.push_back(a);
    }
    s.net->ReleaseRecordset(rs);
    s.basic = std::make_unique<Probe>();
    s.basic->FromHandle(s.net, 0, 0);
    s.filtered = std::make_unique<Probe>();
    s.filtered->SetForwardCostField("FT");
    s.filtered->SetBackwardCostField("TF");
    s.filtered->FromHandle(s.net, 0, 1);
    s.gBasic = MakeGraph(s, false);
    s.gFiltered = MakeGraph(s, true);
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    s.dg = std::make_unique<DGraph>(static_cast<size_t>(s.Far()));
    for (const Arc& a : s.arcs) {
        edges.emplace_back(a.from - 1, a.to - 1);
        boost::add_edge(a.from - 1, a.to - 1, *s.dg);
        s.checkArcs.push_back(CheckArc{static_cast<long>(a.id), static_cast<long>(a.from), static_cast<long>(a.to)});
    }
    s.down = std::make_unique<Csr>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(),
                                   static_cast<size_t>(s.Far()));
    std::mt19937 rng(7);
    std::uniform_int_distribution<long> pick(1, s.Far());
    for (int i = 0; i < 20; ++i)
        s.random.emplace_back(pick(rng), pick(rng));
    return &s;
}

// The shared state, or null with the row ended.
State* Shared(benchmark::State& st)
{
    State* s = Shared();
    if (!s)
        st.SkipWithError("no grid");
    return s;
}

// Boost's least cost from a to b (node IDs), the path walked back; -1 when none.
double BoostPath(const Graph& g, long from, long to, std::vector<double>& dist, std::vector<uint32_t>& pred,
                 std::vector<uint32_t>& path)
{
    const uint32_t a = static_cast<uint32_t>(from - 1), b = static_cast<uint32_t>(to - 1);
    try {
        boost::dijkstra_shortest_paths_no_color_map(
            g, a,
            boost::predecessor_map(pred.data()).distance_map(dist.data()).weight_map(boost::get(boost::edge_weight, g))
                .visitor(StopAt(b)));
    } catch (const FoundTarget&) {
    }
    path.clear();
    if (!(dist[b] < std::numeric_limits<double>::max()))
        return -1.0;
    for (uint32_t v = b; v != a; v = pred[v])
        path.push_back(v);
    return dist[b];
}

// The cost of a path given by its arcs (TvIDs, 1-based in arc order).
double CostOf(const State& s, long from, const CDWordArray& arcs, bool bForwardOrder, bool bFiltered)
{
    double d = 0.0;
    long at = from;
    const int n = arcs.GetSize();
    for (int i = 0; i < n; ++i) {
        const Arc& a = s.arcs[arcs[bForwardOrder ? i : n - 1 - i] - 1];
        if (static_cast<long>(a.from) == at) {
            d += bFiltered ? a.ft : a.length;
            at = a.to;
        } else {
            d += bFiltered ? a.tf : a.length;
            at = a.from;
        }
    }
    return d;
}

std::vector<std::pair<long, long>> PairsOf(const State& s, int64_t which)
{
    if (which == 0)
        return {{1, s.Far()}};
    return s.random;
}

enum Kind { kNew, kPath, kEx };

void Ours(benchmark::State& st, Kind kind)
{
    State* s = Shared(st);
    if (!s)
        return;
    const auto pairs = PairsOf(*s, g_which);
    // Checked against Boost first.
    std::vector<double> dist(static_cast<size_t>(s->Far()));
    std::vector<uint32_t> pred(static_cast<size_t>(s->Far())), path;
    for (const auto& [a, b] : pairs) {
        CDWordArray arcs;
        const bool bFiltered = kind == kEx;
        const double expected = BoostPath(bFiltered ? *s->gFiltered : *s->gBasic, a, b, dist, pred, path);
        double got = -1.0;
        if (kind == kNew)
            got = s->basic->ShortestPathNew(a, b, arcs) < 0 ? -1.0 : CostOf(*s, a, arcs, true, false);
        else if (kind == kPath)
            got = s->basic->ShortestPath(a, b, arcs) < 0 ? -1.0 : CostOf(*s, a, arcs, false, false);
        else
            got = s->filtered->ShortestPathEx(a, b, arcs);
        if (std::fabs(got - expected) > 1e-6 * std::max(1.0, expected)) {
            std::fprintf(stderr, "%ld -> %ld: %.6f, Boost %.6f\n", a, b, got, expected);
            st.SkipWithError("costs differ from Boost");
            return;
        }
    }
    CDWordArray arcs;
    for (auto _ : st) {
        for (const auto& [a, b] : pairs) {
            if (kind == kNew)
                benchmark::DoNotOptimize(s->basic->ShortestPathNew(a, b, arcs));
            else if (kind == kPath)
                benchmark::DoNotOptimize(s->basic->ShortestPath(a, b, arcs));
            else
                benchmark::DoNotOptimize(s->filtered->ShortestPathEx(a, b, arcs));
        }
    }
}

void Boost(benchmark::State& st, bool bFiltered)
{
    State* s = Shared(st);
    if (!s)
        return;
    const auto pairs = PairsOf(*s, g_which);
    const Graph& g = bFiltered ? *s->gFiltered : *s->gBasic;
    std::vector<double> dist(static_cast<size_t>(s->Far()));
    std::vector<uint32_t> pred(static_cast<size_t>(s->Far())), path;
    for (auto _ : st)
        for (const auto& [a, b] : pairs)
            benchmark::DoNotOptimize(BoostPath(g, a, b, dist, pred, path));
}

void BuildBasic(benchmark::State& st)
{
    State* s = Shared(st);
    if (!s)
        return;
    Probe p;
    p.SetDataset(s->net);
    for (auto _ : st)
        p.CreateAdjMatrix();
}

void BuildFiltered(benchmark::State& st)
{
    State* s = Shared(st);
    if (!s)
        return;
    Probe p;
    p.SetDataset(s->net);
    p.SetForwardCostField("FT");
    p.SetBackwardCostField("TF");
    for (auto _ : st)
        p.CreateAdjMatrixEx();
}

void BuildBoost(benchmark::State& st)
{
    State* s = Shared(st);
    if (!s)
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(MakeGraph(*s, true));
}


// ---- connectivity ------------------------------------------------------------------
void Connected(benchmark::State& st)
{
    State* s = Shared(st);
    if (!s)
        return;
    CArray<long, long> out;
    s->basic->FindConnectedNodes(1, 1, 0, out);
    if (!Same(st, "reachable nodes", SortedIDs(out), ReachableNodes(s->checkArcs, s->Far(), 1)))
        return;
    for (auto _ : st) {
        out.RemoveAll();
        benchmark::DoNotOptimize(s->basic->FindConnectedNodes(1, 1, 0, out));
    }
}

void BoostBfs(benchmark::State& st)
{
    State* s = Shared(st);
    if (!s)
        return;
    std::vector<uint32_t> order;
    struct Visitor : boost::default_bfs_visitor {
        std::vector<uint32_t>* out;
        void discover_vertex(uint32_t v, const Csr&) const { out->push_back(v); }
    } vis;
    vis.out = &order;
    std::vector<boost::default_color_type> color(num_vertices(*s->down));
    for (auto _ : st) {
        order.clear();
        boost::breadth_first_search(*s->down, 0, boost::visitor(vis).color_map(color.data()));
        benchmark::DoNotOptimize(order.data());
    }
}

void Critical1(benchmark::State& st, bool bNodes)
{
    State* s = Shared(st);
    if (!s)
        return;
    CDWordArray out;
    auto run = [&](long t) {
        out.RemoveAll();
        if (bNodes)
            s->basic->FindCriticalNodes(1, t, 1, out);
        else
            s->basic->FindCriticalEdges(1, t, 1, out);
    };
    // The far corner, and the end of the first row (one path only).
    for (long t : {s->Far(), static_cast<long>(s->side)}) {
        run(t);
        const std::vector<long> expected = bNodes ? DominatorNodes(s->checkArcs, s->Far(), 1, t)
                                                  : DominatorArcs(s->checkArcs, s->Far(), 1, t);
        if (!Same(st, "critical elements (type 1)", SortedIDs(out), expected))
            return;
    }
    for (auto _ : st)
        run(s->Far());
}

void BoostDominators(benchmark::State& st)
{
    State* s = Shared(st);
    if (!s)
        return;
    using V = boost::graph_traits<DGraph>::vertex_descriptor;
    std::vector<V> idom(num_vertices(*s->dg));
    for (auto _ : st) {
        std::fill(idom.begin(), idom.end(), boost::graph_traits<DGraph>::null_vertex());
        boost::lengauer_tarjan_dominator_tree(*s->dg, 0,
                                              boost::make_iterator_property_map(idom.begin(), boost::get(boost::vertex_index, *s->dg)));
        benchmark::DoNotOptimize(idom.data());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The pair set of a row is part of its name (an argument would be
    // appended to the implementation's name), so each row sets it.
    using benchmark::RegisterBenchmark;
    for (int64_t which : {0, 1}) {
        const std::string k = which == 0 ? "corner" : "random";
        auto reg = [&](const std::string& name, void (*f)(benchmark::State&)) {
            RegisterBenchmark(name.c_str(), [which, f](benchmark::State& s) {
                g_which = which;
                f(s);
            })->Unit(benchmark::kMillisecond);
        };
        reg("path-new/" + k + "/tvcore", [](benchmark::State& s) { Ours(s, kNew); });
        reg("path-new/" + k + "/boost-dijkstra", [](benchmark::State& s) { Boost(s, false); });
        reg("path/" + k + "/tvcore", [](benchmark::State& s) { Ours(s, kPath); });
        reg("path/" + k + "/boost-dijkstra", [](benchmark::State& s) { Boost(s, false); });
        reg("path-ex/" + k + "/tvcore", [](benchmark::State& s) { Ours(s, kEx); });
        reg("path-ex/" + k + "/boost-dijkstra", [](benchmark::State& s) { Boost(s, true); });
    }
    RegisterBenchmark("build/basic/tvcore", BuildBasic)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("build/filtered/tvcore", BuildFiltered)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("build/boost-csr/boost", BuildBoost)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("connected/all/tvcore", Connected)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("connected/all/boost-bfs", BoostBfs)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("critical1-nodes/corner/tvcore", [](benchmark::State& st) { Critical1(st, true); })
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("critical1-nodes/corner/boost-dominators", BoostDominators)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("critical1-edges/corner/tvcore", [](benchmark::State& st) { Critical1(st, false); })
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("critical1-edges/corner/boost-dominators", BoostDominators)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
