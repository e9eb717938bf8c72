// Connectivity and critical elements against Boost Graph.
//
// The networks are benchmark grids of NetworkGrid.h (side × side nodes, arcs
// along the rows and columns, drawn from the lower ID to the higher): sides
// 100, 141, 200 and 316 (rows "1e4", "2e4", "4e4" and "1e5" nodes, twice as
// many arcs), stored through the SQLite engine in files of the temporary
// folder (written once). Quick mode (TVBENCH_QUICK=1) takes sides 20, 28, 40
// and 64 under the same row names.
//
// Rows "<what>/<nodes>":
//  - connected: FindConnectedNodes from node 1 downstream without a limit
//    (every node), one engine query per expanded node; boost-bfs:
//    breadth_first_search over the same arcs in a compressed sparse row
//    graph; sqlite-bfs: the same breadth-first search with one query per
//    expanded node straight through SQLite (the statement of sqlite-bound,
//    below), in the order the search meets the nodes: the floor of the
//    search's one query per node. Every size.
//  - connected-queries: the engine queries alone (FindAdjacentNodes of
//    every node, each in a call of its own, so each in a read of its own);
//    sqlite-bound: the same queries straight through SQLite, one statement
//    prepared before the clock with the node bound for each, inside one read
//    transaction: the floor of one query per node. Every size.
//  - connected-core (1e4, 1e5): our breadth-first search over the same arcs
//    held in memory (the queries left out) against the same Boost search.
//  - critical3-nodes, critical3-edges (1e4, 1e5): FindCriticalNodes /
//    FindCriticalEdges of type 3 between the far corners (one read of every
//    arc, then one depth-first search), against Boost's articulation_points
//    and biconnected_components on the same undirected graph; the -core
//    rows leave the read out.
//  - critical1-nodes, critical1-edges (1e4, 1e5): type 1 between the far
//    corners (the two closures, one query per node, then the dominators),
//    against lengauer_tarjan_dominator_tree on the same directed graph; the
//    -core rows start from the arcs the closures have in common.
// Before timing, every row of ours is checked against Boost
// (ConnectivityCheck.h): the reachable nodes, the dominators (critical
// type 1, also from node 1 to the end of the first row, where every node and
// arc between is critical) and the cut vertices and bridges between the
// corners (type 3); connected-queries against the neighbours SQLite reads.
// A row whose results differ fails.
#include "BenchReport.h"
#include "ConnectivityCheck.h"
#include "NetworkGrid.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "netanalysis/TvCriticalCore.h"
#include "network/TvNetworkAnalyst.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/biconnected_components.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dominator_tree.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The grid side of the running row.
int g_side = 100;

using namespace tvbench;

using Csr = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, boost::no_property,
                                               boost::no_property, uint32_t, uint32_t>;
using UGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                     boost::property<boost::edge_index_t, std::size_t>>;
using DGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;

using Analyst = CTvNetworkAnalyst;

struct Net {
    int side = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Analyst> analyst;
    // The arcs as read: (arc ID, from, to); node IDs 1..side².
    std::vector<tv::crit::ArcEnds> arcs;
    std::vector<CheckArc> checkArcs;
    // Downstream rows over node indexes (ID - 1): arcs and neighbours.
    std::vector<uint32_t> off;
    std::vector<long> rowArc, rowNode;
    std::unique_ptr<Csr> csr;
    std::unique_ptr<UGraph> ug;
    std::unique_ptr<DGraph> dg;
    std::vector<tv::crit::ArcEnds> common;  // the arcs on walks from 1 to the far corner
    // What Boost answers, worked out on first use.
    std::vector<long> reachable;
    std::map<std::string, std::vector<long>> expected;
    std::string error;
    long Far() const { return static_cast<long>(side) * side; }
    long Nodes() const { return Far(); }
};

Net* Open(int side)
{
    static std::map<int, std::unique_ptr<Net>> nets;
    auto& slot = nets[side];
    if (slot)
        return slot->error.empty() ? slot.get() : nullptr;
    slot = std::make_unique<Net>();
    Net& n = *slot;
    n.side = side;
    n.src = std::make_unique<CTvSqliteDataSource>();
    n.net = OpenGrid(*n.src, side, n.error);
    if (!n.net)
        return nullptr;
    n.analyst = std::make_unique<Analyst>();
    n.analyst->SetDatasetNetwork(n.net);
    // The arcs, read once through the engine.
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_aFields.Add("TvEdgeID");
    def.m_aFields.Add("TvFNode");
    def.m_aFields.Add("TvTNode");
    n.net->Open();
    CTvRecordset* rs = n.net->Query(def);
    if (!rs) {
        n.error = "cannot read the arcs";
        return nullptr;
    }
    COleVariant v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        tv::crit::ArcEnds a{};
        rs->GetFieldValue(0L, v);
        a.nArcID = v.lVal;
        rs->GetFieldValue(1L, v);
        a.nFrom = v.lVal;
        rs->GetFieldValue(2L, v);
        a.nTo = v.lVal;
        n.arcs.push_back(a);
        n.checkArcs.push_back(CheckArc{a.nArcID, a.nFrom, a.nTo});
    }
    n.net->ReleaseRecordset(rs);
    const size_t N = static_cast<size_t>(n.Far());
    n.off.assign(N + 1, 0);
    for (const auto& a : n.arcs)
        ++n.off[static_cast<size_t>(a.nFrom)];
    for (size_t i = 0; i < N; ++i)
        n.off[i + 1] += n.off[i];
    n.rowArc.resize(n.arcs.size());
    n.rowNode.resize(n.arcs.size());
    std::vector<uint32_t> fill(n.off.begin(), n.off.end() - 1);
    for (const auto& a : n.arcs) {
        const uint32_t at = fill[static_cast<size_t>(a.nFrom - 1)]++;
        n.rowArc[at] = a.nArcID;
        n.rowNode[at] = a.nTo;
    }
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (const auto& a : n.arcs)
        edges.emplace_back(static_cast<uint32_t>(a.nFrom - 1), static_cast<uint32_t>(a.nTo - 1));
    n.csr = std::make_unique<Csr>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), N);
    n.ug = std::make_unique<UGraph>(N);
    n.dg = std::make_unique<DGraph>(N);
    std::size_t k = 0;
    for (const auto& e : edges) {
        boost::add_edge(e.first, e.second, k++, *n.ug);
        boost::add_edge(e.first, e.second, *n.dg);
    }
    // Every arc of the grid (drawn towards the far corner) lies on some
    // walk from node 1 to the far corner.
    n.common = n.arcs;
    return slot.get();
}

// The network of the running row, or null with the row ended.
Net* RowNet(benchmark::State& st)
{
    Net* n = Open(g_side);
    if (!n)
        st.SkipWithError("no grid");
    return n;
}

// What Boost answers for a kind of question on the network ("reach",
// "dom-nodes", "dom-arcs", "sep-nodes", "sep-arcs") between s and t.
const std::vector<long>& Expected(Net& n, const std::string& kind, long s, long t)
{
    const std::string key = kind + "/" + std::to_string(s) + "/" + std::to_string(t);
    auto it = n.expected.find(key);
    if (it != n.expected.end())
        return it->second;
    std::vector<long> v;
    if (kind == "reach")
        v = ReachableNodes(n.checkArcs, n.Nodes(), s);
    else if (kind == "dom-nodes")
        v = DominatorNodes(n.checkArcs, n.Nodes(), s, t);
    else if (kind == "dom-arcs")
        v = DominatorArcs(n.checkArcs, n.Nodes(), s, t);
    else if (kind == "sep-nodes")
        v = SeparatingNodes(n.checkArcs, n.Nodes(), s, t);
    else
        v = SeparatingArcs(n.checkArcs, n.Nodes(), s, t);
    return n.expected.emplace(key, std::move(v)).first->second;
}

// The in-memory reader of the -core rows.
struct MemoryReader {
    const Net* n;
    bool operator()(long node, long, std::vector<long>& arcs, std::vector<long>& nbrs) const
    {
        arcs.clear();
        nbrs.clear();
        const size_t i = static_cast<size_t>(node - 1);
        for (uint32_t k = n->off[i]; k < n->off[i + 1]; ++k) {
            arcs.push_back(n->rowArc[k]);
            nbrs.push_back(n->rowNode[k]);
        }
        return !arcs.empty();
    }
};

void BoostBfs(const Net& n, std::vector<uint32_t>& order)
{
    order.clear();
    struct Visitor : boost::default_bfs_visitor {
        std::vector<uint32_t>* out;
        void discover_vertex(uint32_t v, const Csr&) const { out->push_back(v); }
    } vis;
    vis.out = &order;
    std::vector<boost::default_color_type> color(num_vertices(*n.csr));
    boost::breadth_first_search(*n.csr, 0, boost::visitor(vis).color_map(color.data()));
}

void Connected(benchmark::State& st)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    CDWordArray out;
    n->analyst->FindConnectedNodes(1, 1, 0, out, 0);
    if (!Same(st, "reachable nodes", SortedIDs(out), Expected(*n, "reach", 1, 0)))
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(n->analyst->FindConnectedNodes(1, 1, 0, out, 0));
}

void ConnectedCore(benchmark::State& st)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    MemoryReader read{n};
    CDWordArray out;
    tv::crit::ConnectedNodes(read, 1, 1, 0, out);
    if (!Same(st, "reachable nodes", SortedIDs(out), Expected(*n, "reach", 1, 0)))
        return;
    for (auto _ : st) {
        out.RemoveAll();
        tv::crit::ConnectedNodes(read, 1, 1, 0, out);
        benchmark::DoNotOptimize(out.GetData());
    }
}

// The downstream neighbours of every node as FindAdjacentNodes gives them:
// their count and the sum of their IDs.
std::pair<long, long long> QueriesOurs(Net& n)
{
    CDWordArray out;
    long count = 0;
    long long sum = 0;
    for (long id = 1; id <= n.Far(); ++id) {
        count += n.analyst->FindAdjacentNodes(id, 1, out);
        for (int i = 0; i < out.GetSize(); ++i)
            sum += static_cast<int32_t>(out[i]);
    }
    return {count, sum};
}

// The same straight through SQLite: one prepared statement, the node bound,
// one read transaction.
struct SqliteQueries {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    explicit SqliteQueries(Net& n)
    {
        db = tv::sqlite::SourceInternals::GetDb(*n.src);
        auto* ds = dynamic_cast<CTvSqliteDatasetVector*>(n.net);
        const std::string sql = "SELECT \"TvFNode\", \"TvTNode\", \"TvEdgeID\" FROM " +
                                std::string(ds->QuotedTable().GetString()) +
                                " WHERE \"TvFNode\" = ?1 ORDER BY \"TvID\"";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    }
    ~SqliteQueries() { sqlite3_finalize(stmt); }
    std::pair<long, long long> Run(long nodes) const
    {
        long count = 0;
        long long sum = 0;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (long id = 1; id <= nodes; ++id) {
            sqlite3_bind_int64(stmt, 1, id);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                ++count;
                sum += sqlite3_column_int(stmt, 1);
                benchmark::DoNotOptimize(sqlite3_column_int(stmt, 2));
            }
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return {count, sum};
    }
    // The breadth-first search of FindConnectedNodes from node 1 with the
    // same statement, one bound query per expanded node, in one read
    // transaction: the nodes met (the start only when met again).
    void Bfs(long nodes, std::vector<long>& met) const
    {
        met.clear();
        std::vector<unsigned char> seen(static_cast<size_t>(nodes) + 1, 0);
        std::vector<long> queue{1};
        std::vector<unsigned char> expanded(static_cast<size_t>(nodes) + 1, 0);
        expanded[1] = 1;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t i = 0; i < queue.size(); ++i) {
            sqlite3_bind_int64(stmt, 1, queue[i]);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const long to = static_cast<long>(sqlite3_column_int64(stmt, 1));
                benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 2));
                if (to < 1 || to > nodes || seen[static_cast<size_t>(to)])
                    continue;
                seen[static_cast<size_t>(to)] = 1;
                met.push_back(to);
                if (!expanded[static_cast<size_t>(to)]) {
                    expanded[static_cast<size_t>(to)] = 1;
                    queue.push_back(to);
                }
            }
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

void ConnectedQueries(benchmark::State& st)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    const SqliteQueries direct(*n);
    if (QueriesOurs(*n) != direct.Run(n->Far())) {
        st.SkipWithError("the neighbours read differ from SQLite's");
        return;
    }
    CDWordArray out;
    for (auto _ : st)
        for (long id = 1; id <= n->Far(); ++id)
            benchmark::DoNotOptimize(n->analyst->FindAdjacentNodes(id, 1, out));
}

// The running row's network (in n) and its SQLite statement, or null with
// the row ended.
std::unique_ptr<SqliteQueries> Direct(benchmark::State& st, Net*& n)
{
    n = RowNet(st);
    if (!n)
        return nullptr;
    auto direct = std::make_unique<SqliteQueries>(*n);
    if (direct->stmt)
        return direct;
    st.SkipWithError("the statement does not prepare");
    return nullptr;
}

void SqliteBound(benchmark::State& st)
{
    Net* n = nullptr;
    const auto direct = Direct(st, n);
    if (!direct)
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(direct->Run(n->Far()));
}

void SqliteBfs(benchmark::State& st)
{
    Net* n = nullptr;
    const auto direct = Direct(st, n);
    if (!direct)
        return;
    std::vector<long> met;
    direct->Bfs(n->Far(), met);
    std::sort(met.begin(), met.end());
    if (!Same(st, "reachable nodes", met, Expected(*n, "reach", 1, 0)))
        return;
    for (auto _ : st) {
        direct->Bfs(n->Far(), met);
        benchmark::DoNotOptimize(met.data());
    }
}

void BoostConnected(benchmark::State& st)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    std::vector<uint32_t> order;
    for (auto _ : st) {
        BoostBfs(*n, order);
        benchmark::DoNotOptimize(order.data());
    }
}

// ---- type 3 ----------------------------------------------------------------------
void Critical3(benchmark::State& st, bool bNodes)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    CDWordArray out;
    auto run = [&]() {
        out.RemoveAll();
        if (bNodes)
            n->analyst->FindCriticalNodes(1, n->Far(), 3, out, 0);
        else
            n->analyst->FindCriticalEdges(1, n->Far(), 3, out, 0);
    };
    run();
    if (!Same(st, "critical elements (type 3)", SortedIDs(out), Expected(*n, bNodes ? "sep-nodes" : "sep-arcs", 1, n->Far())))
        return;
    for (auto _ : st)
        run();
}

void Critical3Core(benchmark::State& st, bool bNodes)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    CDWordArray out;
    tv::crit::UndirectedCritical<tagCriticalNode50>(n->arcs, 1, n->Far(), bNodes, out);
    if (!Same(st, "critical elements (type 3)", SortedIDs(out), Expected(*n, bNodes ? "sep-nodes" : "sep-arcs", 1, n->Far())))
        return;
    for (auto _ : st) {
        out.RemoveAll();
        tv::crit::UndirectedCritical<tagCriticalNode50>(n->arcs, 1, n->Far(), bNodes, out);
    }
}

void BoostArticulation(benchmark::State& st)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    std::vector<std::size_t> cuts;
    for (auto _ : st) {
        cuts.clear();
        boost::articulation_points(*n->ug, std::back_inserter(cuts));
        benchmark::DoNotOptimize(cuts.data());
    }
}

void BoostBiconnected(benchmark::State& st)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    std::vector<std::size_t> comp(n->arcs.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(boost::biconnected_components(
            *n->ug, boost::make_iterator_property_map(comp.begin(), boost::get(boost::edge_index, *n->ug))));
    }
}

// ---- type 1 ----------------------------------------------------------------------
void Critical1(benchmark::State& st, bool bNodes)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    CDWordArray out;
    auto run = [&](long t) {
        out.RemoveAll();
        if (bNodes)
            n->analyst->FindCriticalNodes(1, t, 1, out, 0);
        else
            n->analyst->FindCriticalEdges(1, t, 1, out, 0);
    };
    // The far corner, and the end of the first row (one path only).
    for (long t : {n->Far(), static_cast<long>(n->side)}) {
        run(t);
        if (!Same(st, "critical elements (type 1)", SortedIDs(out), Expected(*n, bNodes ? "dom-nodes" : "dom-arcs", 1, t)))
            return;
    }
    for (auto _ : st)
        run(n->Far());
}

void Critical1Core(benchmark::State& st, bool bNodes)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    CDWordArray out;
    tv::crit::DirectedCritical<tagCriticalOne50>(n->common, 1, n->Far(), bNodes, out);
    if (!Same(st, "critical elements (type 1)", SortedIDs(out), Expected(*n, bNodes ? "dom-nodes" : "dom-arcs", 1, n->Far())))
        return;
    for (auto _ : st) {
        out.RemoveAll();
        tv::crit::DirectedCritical<tagCriticalOne50>(n->common, 1, n->Far(), bNodes, out);
    }
}

void BoostDominators(benchmark::State& st)
{
    Net* n = RowNet(st);
    if (!n)
        return;
    using V = boost::graph_traits<DGraph>::vertex_descriptor;
    std::vector<V> idom(num_vertices(*n->dg));
    for (auto _ : st) {
        std::fill(idom.begin(), idom.end(), boost::graph_traits<DGraph>::null_vertex());
        boost::lengauer_tarjan_dominator_tree(*n->dg, 0,
                                              boost::make_iterator_property_map(idom.begin(), boost::get(boost::vertex_index, *n->dg)));
        benchmark::DoNotOptimize(idom.data());
    }
}

void Register()
{
    struct Size {
        const char* name;
        int side;
        bool bAll;  // the critical and -core rows too
    };
    const Size sizes[] = {{"1e4", static_cast<int>(tvbench::Size(100, 20)), true},
                          {"2e4", static_cast<int>(tvbench::Size(141, 28)), false},
                          {"4e4", static_cast<int>(tvbench::Size(200, 40)), false},
                          {"1e5", static_cast<int>(tvbench::Size(316, 64)), true}};
    for (const Size& size : sizes) {
        const std::string k = size.name;
        const int side = size.side;
        // The size is part of the row's name (an argument would be appended
        // to the implementation's name), so each row sets it.
        auto reg = [&](const std::string& name, void (*f)(benchmark::State&)) {
            benchmark::RegisterBenchmark(name.c_str(), [f, side](benchmark::State& s) {
                g_side = side;
                f(s);
            })->Unit(benchmark::kMillisecond);
        };
        reg("connected/" + k + "/tvcore", Connected);
        reg("connected/" + k + "/boost-bfs", BoostConnected);
        reg("connected/" + k + "/sqlite-bfs", SqliteBfs);
        reg("connected-queries/" + k + "/tvcore-queries", ConnectedQueries);
        reg("connected-queries/" + k + "/sqlite-bound", SqliteBound);
        if (!size.bAll)
            continue;
        reg("connected-core/" + k + "/tvcore-core", ConnectedCore);
        reg("connected-core/" + k + "/boost-bfs", BoostConnected);
        reg("critical3-nodes/" + k + "/tvcore", [](benchmark::State& s) { Critical3(s, true); });
        reg("critical3-nodes/" + k + "/boost-articulation", BoostArticulation);
        reg("critical3-edges/" + k + "/tvcore", [](benchmark::State& s) { Critical3(s, false); });
        reg("critical3-edges/" + k + "/boost-biconnected", BoostBiconnected);
        reg("critical3-nodes-core/" + k + "/tvcore-core", [](benchmark::State& s) { Critical3Core(s, true); });
        reg("critical3-nodes-core/" + k + "/boost-articulation", BoostArticulation);
        reg("critical3-edges-core/" + k + "/tvcore-core", [](benchmark::State& s) { Critical3Core(s, false); });
        reg("critical3-edges-core/" + k + "/boost-biconnected", BoostBiconnected);
        reg("critical1-nodes/" + k + "/tvcore", [](benchmark::State& s) { Critical1(s, true); });
        reg("critical1-nodes/" + k + "/boost-dominators", BoostDominators);
        reg("critical1-edges/" + k + "/tvcore", [](benchmark::State& s) { Critical1(s, false); });
        reg("critical1-edges/" + k + "/boost-dominators", BoostDominators);
        reg("critical1-nodes-core/" + k + "/tvcore-core", [](benchmark::State& s) { Critical1Core(s, true); });
        reg("critical1-nodes-core/" + k + "/boost-dominators", BoostDominators);
        reg("critical1-edges-core/" + k + "/tvcore-core", [](benchmark::State& s) { Critical1Core(s, false); });
        reg("critical1-edges-core/" + k + "/boost-dominators", BoostDominators);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
