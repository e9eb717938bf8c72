// The network model and the least-cost searches against Boost Graph, on a
// grid of 1000 × 1000 nodes (2e6 arcs, about 4e6 directed arcs) with random
// weights in [1, 100) each way and 5 % one-way arcs, stored through the
// SQLite reference engine.
//
// The network is written once into a database file in the temporary folder
// (TVCORE_BENCH_GRID overrides its path; TVCORE_BENCH_GRID_SIZE the grid
// side, for trials) and reopened by later runs.
//
// Rows:
//  - model/build: CreateAdjMatrix (one engine query of the arcs, the node
//    table, the arc table and the adjacency lists) against building Boost's
//    compressed_sparse_row_graph from the arc list; own-engine-read is the plain
//    engine query and read of the same columns into that arc list, which
//    both have to pay. Counters give the memory each structure holds.
//  - findpath/node-ids: 1000 random pairs; the public FindPath through the
//    two node IDs (no result datasets), its costs checked against Boost's
//    before timing, against boost-dijkstra-noinit:
//    dijkstra_shortest_paths_no_color_map_no_init on the CSR graph, its
//    distance and predecessor maps kept across calls and reset only where
//    the last search reached, stopped by a visitor when the target is
//    examined. Counters give the mean and p95 time of one call in
//    milliseconds.
//  - search/node-to-node: the same pairs through the analyst's internal
//    search (ShortestPath) against the same peer; own-boost-dijkstra-init is
//    Boost's search initialising every vertex per call (not compared).
//  - search/one-to-all: 100 random sources; ShortestPathGroup with every
//    node as a target against a full Dijkstra.
// Searches are timed apart from engine I/O: the model and the graph are
// built before the clock starts.

#include "BenchReport.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkModel.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tvbench;

struct Arc {
    uint32_t from, to;  // node indexes (node ID - 1)
    double w;
};

class CSRGraph {
public:
    using Graph = GridGraph;
    std::unique_ptr<Graph> g;
};

// What every benchmark shares: the stored grid, the built analyst, the arc
// list and the CSR graph.
struct State {
    int side = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<CTvNetworkAnalyst> analyst;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::vector<double> weights;
    CSRGraph csr;
    std::vector<std::pair<long, long>> pairs;
    std::vector<long> sources;
    std::vector<long> allIDs;
    std::string error;

    bool Open()
    {
        if (src)
            return error.empty();
        side = GridSide();
        src = std::make_unique<CTvSqliteDataSource>();
        net = OpenGrid(*src, side, error);
        if (!net)
            return false;
        std::mt19937 rng(7);
        const long n = static_cast<long>(side) * side;
        std::uniform_int_distribution<long> node(1, n);
        for (int i = 0; i < 1000; ++i)
            pairs.emplace_back(node(rng), node(rng));
        for (int i = 0; i < 100; ++i)
            sources.push_back(node(rng));
        for (long i = 1; i <= n; ++i)
            allIDs.push_back(i);
        return true;
    }
};

State& Shared()
{
    static State state;
    return state;
}

// Public access to the analyst's searches and tables for the benchmark.
class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::ShortestPath;
    using CTvNetworkAnalyst::ShortestPathGroup;
    // Bytes the model holds: node and arc tables, list headers and records.
    size_t ModelBytes() const
    {
        size_t bytes = static_cast<size_t>(m_NodeIDs.GetSize()) * sizeof(int32_t) +
                       static_cast<size_t>(m_ArcInfos.GetSize()) * sizeof(tagArcInfo) +
                       static_cast<size_t>(m_AdjLists.GetSize()) * sizeof(void*);
        for (int i = 0; i < m_AdjLists.GetSize(); ++i)
            if (const AdjacencyRecordList* l = m_AdjLists[i])
                bytes += sizeof(AdjacencyRecordList) + static_cast<size_t>(l->m_nCapacity) * sizeof(AdjacencyRecord);
        return bytes;
    }
};

Analyst* TheAnalyst()
{
    State& s = Shared();
    return static_cast<Analyst*>(s.analyst.get());
}

bool EnsureModel()
{
    State& s = Shared();
    if (!s.Open())
        return false;
    if (!s.analyst) {
        s.analyst = std::make_unique<Analyst>();
        if (!BindGrid(*s.analyst, s.net, s.error))
            return false;
    }
    return true;
}

// Reads the arc list through the engine: the same columns the model reads.
bool ReadArcs(State& s)
{
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    for (const char* f : {"TvEdgeID", "TvFNode", "TvTNode", "FT", "TF"})
        def.m_aFields.Add(f);
    s.net->Open();
    CTvRecordset* rs = s.net->Query(def);
    if (!rs)
        return false;
    s.edges.clear();
    s.weights.clear();
    COleVariant v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue(1L, v);
        const uint32_t a = static_cast<uint32_t>(v.lVal - 1);
        rs->GetFieldValue(2L, v);
        const uint32_t b = static_cast<uint32_t>(v.lVal - 1);
        rs->GetFieldValue(3L, v);
        const double ft = v.dblVal;
        rs->GetFieldValue(4L, v);
        const double tf = v.dblVal;
        if (ft >= 0) {
            s.edges.emplace_back(a, b);
            s.weights.push_back(ft);
        }
        if (tf >= 0) {
            s.edges.emplace_back(b, a);
            s.weights.push_back(tf);
        }
    }
    s.net->ReleaseRecordset(rs);
    return !s.edges.empty();
}

void BuildCSR(State& s)
{
    const uint32_t n = static_cast<uint32_t>(s.side) * static_cast<uint32_t>(s.side);
    s.csr.g = std::make_unique<CSRGraph::Graph>(boost::edges_are_unsorted_multi_pass, s.edges.begin(), s.edges.end(),
                                                s.weights.begin(), n);
}

bool EnsureCSR()
{
    State& s = Shared();
    if (!s.Open())
        return false;
    if (!s.csr.g) {
        if (s.edges.empty() && !ReadArcs(s)) {
            s.error = "cannot read the arcs";
            return false;
        }
        BuildCSR(s);
    }
    return true;
}

void Fail(benchmark::State& st)
{
    st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str());
}

// ---- model build -----------------------------------------------------------
void ModelTvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Open())
        return Fail(st);
    double rssBefore = 0, rssAfter = 0;
    for (auto _ : st) {
        st.PauseTiming();
        s.analyst.reset();
        rssBefore = ProcStatusMiB("VmRSS:");
        auto a = std::make_unique<Analyst>();
        a->SetDatasetNetwork(s.net);
        a->SetFTWeightField("FT");
        a->SetTFWeightField("TF");
        tagResultInfo info;
        info.m_nResultFlag = 0;
        a->SetResultInfos(info);
        st.ResumeTiming();
        if (!a->CreateAdjMatrix())
            return st.SkipWithError("CreateAdjMatrix failed");
        st.PauseTiming();
        rssAfter = ProcStatusMiB("VmRSS:");
        s.analyst = std::move(a);
        st.ResumeTiming();
    }
    st.counters["model_MiB"] = static_cast<double>(TheAnalyst()->ModelBytes()) / (1024.0 * 1024.0);
    st.counters["rss_delta_MiB"] = rssAfter - rssBefore;
    st.counters["peak_MiB"] = ProcStatusMiB("VmHWM:");
}

void ModelEngineRead(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Open())
        return Fail(st);
    for (auto _ : st)
        if (!ReadArcs(s))
            return st.SkipWithError("cannot read the arcs");
    st.counters["directed_arcs"] = static_cast<double>(s.edges.size());
}

void ModelBoostCSR(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Open() || (s.edges.empty() && !ReadArcs(s)))
        return Fail(st);
    double rssBefore = 0, rssAfter = 0;
    for (auto _ : st) {
        st.PauseTiming();
        s.csr.g.reset();
        rssBefore = ProcStatusMiB("VmRSS:");
        st.ResumeTiming();
        BuildCSR(s);
        st.PauseTiming();
        rssAfter = ProcStatusMiB("VmRSS:");
        st.ResumeTiming();
    }
    const auto& g = *s.csr.g;
    // Row starts, targets and weights.
    const double bytes = static_cast<double>((boost::num_vertices(g) + 1) * sizeof(uint32_t) +
                                             boost::num_edges(g) * (sizeof(uint32_t) + sizeof(double)));
    st.counters["model_MiB"] = bytes / (1024.0 * 1024.0);
    st.counters["rss_delta_MiB"] = rssAfter - rssBefore;
}

// ---- searches ----------------------------------------------------------------
void NodeToNodeTvcore(benchmark::State& st)
{
    if (!EnsureModel())
        return Fail(st);
    State& s = Shared();
    Analyst* a = TheAnalyst();
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (const auto& [from, to] : s.pairs) {
            CDWordArray arcs, nodes;
            const auto t0 = Clock::now();
            total += a->ShortestPath(from, to, arcs, nodes);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

// Boost's Dijkstra at its best for many searches on one graph: the distance
// and predecessor maps are made once and kept across calls, the search
// starts without initialising every vertex
// (dijkstra_shortest_paths_no_color_map_no_init: a vertex is unreached while
// its distance is infinite), and after each search only the vertices it
// reached are reset. It stops when the target is examined.
class BoostPointToPoint {
public:
    explicit BoostPointToPoint(const CSRGraph::Graph& g)
        : m_g(g), m_dist(boost::num_vertices(g), kInf), m_pred(boost::num_vertices(g))
    {
    }

    // The least cost from a to b, and the path's vertices (b back to a) in
    // path; infinity when b cannot be reached.
    double Search(uint32_t a, uint32_t b, std::vector<uint32_t>& path)
    {
        for (uint32_t v : m_touched)
            m_dist[v] = kInf;
        m_touched.clear();
        m_dist[a] = 0;
        m_pred[a] = a;
        m_touched.push_back(a);
        try {
            boost::dijkstra_shortest_paths_no_color_map_no_init(
                m_g, a, m_pred.data(), m_dist.data(), boost::get(boost::edge_weight, m_g),
                boost::get(boost::vertex_index, m_g), std::less<double>(), boost::closed_plus<double>(kInf), kInf, 0.0,
                Visitor{b, &m_touched});
        } catch (const FoundTarget&) {
        }
        path.clear();
        if (m_dist[b] == kInf)
            return kInf;
        for (uint32_t v = b; v != a; v = m_pred[v])
            path.push_back(v);
        return m_dist[b];
    }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    struct Visitor : boost::default_dijkstra_visitor {
        Visitor(uint32_t t, std::vector<uint32_t>* touched) : target(t), touched(touched) {}
        template <class G>
        void discover_vertex(uint32_t u, const G&) const
        {
            touched->push_back(u);
        }
        template <class G>
        void examine_vertex(uint32_t u, const G&) const
        {
            if (u == target)
                throw FoundTarget();
        }
        uint32_t target;
        std::vector<uint32_t>* touched;
    };

    const CSRGraph::Graph& m_g;
    std::vector<double> m_dist;
    std::vector<uint32_t> m_pred;
    std::vector<uint32_t> m_touched;
};

void NodeToNodeBoost(benchmark::State& st)
{
    if (!EnsureCSR())
        return Fail(st);
    State& s = Shared();
    BoostPointToPoint boost(*s.csr.g);
    std::vector<uint32_t> path;
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (const auto& [from, to] : s.pairs) {
            const auto t0 = Clock::now();
            total += boost.Search(static_cast<uint32_t>(from - 1), static_cast<uint32_t>(to - 1), path);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

// The public entry a client calls: FindPath through two stops given as node
// IDs, without result datasets. Its costs are checked against Boost's on
// every pair before the clock starts.
void FindPathTvcore(benchmark::State& st)
{
    if (!EnsureModel() || !EnsureCSR())
        return Fail(st);
    State& s = Shared();
    Analyst* a = TheAnalyst();
    {
        BoostPointToPoint boost(*s.csr.g);
        std::vector<uint32_t> path;
        for (const auto& [from, to] : s.pairs) {
            CDWordArray stops;
            stops.Add(static_cast<DWORD>(from));
            stops.Add(static_cast<DWORD>(to));
            const double ours = a->FindPath(stops, 0);
            const double peer = boost.Search(static_cast<uint32_t>(from - 1), static_cast<uint32_t>(to - 1), path);
            const bool same = std::isinf(peer) ? ours < 0 : std::fabs(ours - peer) <= 1e-9 * std::max(1.0, peer);
            if (from != to && !same) {
                const std::string why = "FindPath " + std::to_string(from) + " -> " + std::to_string(to) + " costs " +
                                        std::to_string(ours) + ", Boost " + std::to_string(peer);
                return st.SkipWithError(why.c_str());
            }
        }
    }
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (const auto& [from, to] : s.pairs) {
            CDWordArray stops;
            stops.Add(static_cast<DWORD>(from));
            stops.Add(static_cast<DWORD>(to));
            const auto t0 = Clock::now();
            total += a->FindPath(stops, 0);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void NodeToNodeBoostInit(benchmark::State& st)
{
    if (!EnsureCSR())
        return Fail(st);
    State& s = Shared();
    const auto& g = *s.csr.g;
    const size_t n = boost::num_vertices(g);
    std::vector<double> dist(n);
    std::vector<uint32_t> pred(n);
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (const auto& [from, to] : s.pairs) {
            const auto t0 = Clock::now();
            const uint32_t a = static_cast<uint32_t>(from - 1), b = static_cast<uint32_t>(to - 1);
            try {
                boost::dijkstra_shortest_paths_no_color_map(
                    g, a,
                    boost::predecessor_map(pred.data()).distance_map(dist.data()).weight_map(
                        boost::get(boost::edge_weight, g)).visitor(StopAt(b)));
            } catch (const FoundTarget&) {
            }
            // The path, as the analyst writes it.
            std::vector<uint32_t> path;
            if (dist[b] < std::numeric_limits<double>::max())
                for (uint32_t v = b; v != a; v = pred[v])
                    path.push_back(v);
            total += dist[b];
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void OneToAllTvcore(benchmark::State& st)
{
    if (!EnsureModel())
        return Fail(st);
    State& s = Shared();
    Analyst* a = TheAnalyst();
    std::vector<double> costs(s.allIDs.size());
    std::vector<double> ms;
    for (auto _ : st) {
        ms.clear();
        for (long src : s.sources) {
            const auto t0 = Clock::now();
            a->ShortestPathGroup(src, s.allIDs.data(), static_cast<long>(s.allIDs.size()), costs.data());
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(costs.data());
    Summarise(st, ms);
}

void OneToAllBoost(benchmark::State& st)
{
    if (!EnsureCSR())
        return Fail(st);
    State& s = Shared();
    const auto& g = *s.csr.g;
    const size_t n = boost::num_vertices(g);
    std::vector<double> dist(n);
    std::vector<uint32_t> pred(n);
    std::vector<double> ms;
    for (auto _ : st) {
        ms.clear();
        for (long src : s.sources) {
            const auto t0 = Clock::now();
            boost::dijkstra_shortest_paths_no_color_map(
                g, static_cast<uint32_t>(src - 1),
                boost::predecessor_map(pred.data()).distance_map(dist.data()).weight_map(boost::get(boost::edge_weight, g)));
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(dist.data());
    Summarise(st, ms);
}

}  // namespace

int main(int argc, char** argv)
{
    using benchmark::RegisterBenchmark;
    // The engine read runs first, so that the model build does not pay alone
    // for the process's first large allocations.
    RegisterBenchmark("model/build/own-engine-read", ModelEngineRead)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("model/build/tvcore", ModelTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("model/build/boost-csr", ModelBoostCSR)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("findpath/node-ids/tvcore", FindPathTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("findpath/node-ids/boost-dijkstra-noinit", NodeToNodeBoost)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("search/node-to-node/tvcore", NodeToNodeTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("search/node-to-node/boost-dijkstra-noinit", NodeToNodeBoost)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("search/node-to-node/own-boost-dijkstra-init", NodeToNodeBoostInit)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("search/one-to-all/tvcore", OneToAllTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("search/one-to-all/boost-dijkstra", OneToAllBoost)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
