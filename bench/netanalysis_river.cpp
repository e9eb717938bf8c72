// River tracing against Boost Graph on a synthetic river tree.
//
// The tree: 5e5 arcs (2e4 in quick mode; TVCORE_BENCH_RIVER_ARCS
// overrides), node 1 the
// outlet, node i > 1 flowing into a node drawn at random among the 64 before
// it (direction 0, from-node i, to-node its parent), FT weights uniform in
// [1, 100); stored through the SQLite engine in a file of the temporary
// folder (written once).
//
// Rows "<what>/<arcs>":
//  - trace-up: Trace upstream from the outlet (every arc) on a built trace
//    model, against breadth_first_search from the outlet over the same
//    arcs drawn parent -> child in a compressed sparse row graph, and
//    against dijkstra_shortest_paths_no_color_map over that graph with the
//    arcs' weights (the trace is a cost-ordered search over the node heap;
//    its costs are the negated weights, which Boost's Dijkstra refuses, and
//    on a tree the order does not change what is reached). Boost's maps are
//    made once and kept; every vertex is reached, so each search
//    initialises them all.
//  - check-error: TraceCheckError (the pruning takes the whole tree; the
//    rebuild it forces is done outside the timing), against
//    depth_first_search over the undirected tree.
//  - grade-core: one grading from the outlet (the heaviest path upstream
//    and every branch graded), against dag_shortest_paths from the outlet
//    with the negated weights (the heaviest paths).
//  - model-build: CreateTraceAdjMatrix alone; grade-writes: BuildGrade
//    whole, its record writes included. No peers.
// Before timing, the upstream trace is checked to reach every arc once,
// the same arcs as both Boost searches reach; the pruning to find no loop
// where Boost's depth-first search meets no edge outside its tree; and the
// grading's main stream to be Boost's heaviest path from the outlet.
#include "BenchReport.h"

#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "network/TvNetworkAnalyst.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dag_shortest_paths.hpp>
#include <boost/graph/depth_first_search.hpp>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long RiverArcs()
{
    const long fallback = tvbench::Size(500000, 20000);
    const char* s = std::getenv("TVCORE_BENCH_RIVER_ARCS");
    const long n = s ? std::atol(s) : fallback;
    return n >= 10 ? n : fallback;
}

std::string RiverPath(long nArcs)
{
    return (std::filesystem::temp_directory_path() / ("tvcore-bench-river-" + std::to_string(nArcs) + "-v1.tvdb"))
        .string();
}

// The parent of every node i > 1 (index i) and the arc weights (arc i - 1).
struct Tree {
    std::vector<long> parent;
    std::vector<double> weight;
};

Tree MakeTree(long nArcs)
{
    Tree t;
    t.parent.assign(static_cast<size_t>(nArcs) + 2, 0);
    t.weight.assign(static_cast<size_t>(nArcs) + 1, 0.0);
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> w(1.0, 100.0);
    for (long i = 2; i <= nArcs + 1; ++i) {
        std::uniform_int_distribution<long> pick(std::max(1L, i - 64), i - 1);
        t.parent[static_cast<size_t>(i)] = pick(rng);
        t.weight[static_cast<size_t>(i - 1)] = w(rng);
    }
    return t;
}

CPoint2D At(long node) { return CPoint2D(static_cast<double>(node % 1000) * 10.0, static_cast<double>(node / 1000) * 10.0); }

bool WriteRiver(CTvSqliteDataSource& src, const Tree& t, long nArcs)
{
    const double extent = 10.0 * 1000;
    CDatasetVector* net = src.CreateDatasetVector("River", CElemDatasetInfo::Network, 0, CRect2D(0, extent, extent, 0));
    if (!net)
        return false;
    CTvEngToolKit::CreateValidField(net, "FT", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(net, "TF", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(net, "Direction", dbLong, 4, 0);
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    if (!src.BeginTrans())
        return false;
    CTvRecordset* rs = nullptr;
    int inChunk = 0;
    const int chunk = 20000;
    auto next = [&](CDatasetVector* ds) {
        if (!rs || inChunk == chunk) {
            if (rs)
                ds->ReleaseRecordset(rs);
            rs = ds->Query(none);
            inChunk = 0;
        }
        ++inChunk;
    };
    for (long i = 2; i <= nArcs + 1; ++i) {
        next(net);
        const long p = t.parent[static_cast<size_t>(i)];
        CGeoLine line;
        const CPoint2D pts[] = {At(i), At(p)};
        line.MakePolyline(pts, 2);
        rs->AddNew(&line, 0);
        rs->SetFieldValue("TvFNode", COleVariant(i));
        rs->SetFieldValue("TvTNode", COleVariant(p));
        rs->SetFieldValue("FT", COleVariant(t.weight[static_cast<size_t>(i - 1)]));
        rs->SetFieldValue("TF", COleVariant(t.weight[static_cast<size_t>(i - 1)]));
        rs->SetFieldValue("Direction", COleVariant(0L));
        rs->Update();
    }
    net->ReleaseRecordset(rs);
    rs = nullptr;
    inChunk = 0;
    CDatasetVector* nodes = net->GetNodeDataset();
    for (long i = 1; i <= nArcs + 1; ++i) {
        next(nodes);
        CGeoPoint pt(At(i));
        rs->AddNew(&pt, 0);
        rs->SetFieldValue("TvNodeID", COleVariant(i));
        rs->Update();
    }
    nodes->ReleaseRecordset(rs);
    src.CommitTrans();
    return true;
}

using Csr = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property,
                                               boost::property<boost::edge_weight_t, double>, boost::no_property,
                                               uint32_t, uint32_t>;
using UGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

// Reaches the one grading that BuildGrade runs per start.
class GradeAnalyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::BuildSingleGrade;
};

struct River {
    long nArcs = 0;
    Tree tree;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<GradeAnalyst> analyst;
    std::unique_ptr<Csr> down;  // parent -> child, negated weights
    std::unique_ptr<Csr> downPositive;  // parent -> child, weights
    std::unique_ptr<UGraph> ug;
    std::string error;
};

River* Open()
{
    static std::unique_ptr<River> r;
    if (r)
        return r->error.empty() ? r.get() : nullptr;
    r = std::make_unique<River>();
    r->nArcs = RiverArcs();
    r->tree = MakeTree(r->nArcs);
    r->src = std::make_unique<CTvSqliteDataSource>();
    const std::string path = RiverPath(r->nArcs);
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "writing the river of %ld arcs to %s (once)...\n", r->nArcs, path.c_str());
        const auto t0 = Clock::now();
        if (!r->src->Create(path.c_str(), 0, CString()) || !WriteRiver(*r->src, r->tree, r->nArcs)) {
            r->error = "cannot write the river";
            std::filesystem::remove(path);
            return nullptr;
        }
        r->src->Close();
        std::fprintf(stderr, "written in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    }
    if (!r->src->Open(path.c_str(), 0UL, CString())) {
        r->error = "cannot open the river";
        return nullptr;
    }
    r->net = dynamic_cast<CDatasetVector*>(r->src->GetDataset("River"));
    if (!r->net) {
        r->error = "no river dataset";
        return nullptr;
    }
    r->analyst = std::make_unique<GradeAnalyst>();
    r->analyst->SetDatasetNetwork(r->net);
    r->analyst->SetFTWeightField("FT");
    r->analyst->SetTFWeightField("TF");
    if (!r->analyst->CreateTraceAdjMatrix(0)) {
        r->error = "cannot build the trace model";
        return nullptr;
    }
    const size_t N = static_cast<size_t>(r->nArcs) + 1;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::vector<double> w;
    edges.reserve(N);
    for (long i = 2; i <= r->nArcs + 1; ++i) {
        edges.emplace_back(static_cast<uint32_t>(r->tree.parent[static_cast<size_t>(i)] - 1),
                           static_cast<uint32_t>(i - 1));
        w.push_back(-r->tree.weight[static_cast<size_t>(i - 1)]);
    }
    r->down = std::make_unique<Csr>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), w.begin(), N);
    std::vector<double> positive(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        positive[i] = -w[i];
    r->downPositive =
        std::make_unique<Csr>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), positive.begin(), N);
    r->ug = std::make_unique<UGraph>(N);
    for (const auto& e : edges)
        boost::add_edge(e.first, e.second, *r->ug);
    return r.get();
}

// The river, or null with the row ended.
River* Open(benchmark::State& st)
{
    River* r = Open();
    if (!r)
        st.SkipWithError("no river");
    return r;
}

void BoostBfs(const River& r, std::vector<uint32_t>& order)
{
    order.clear();
    struct Visitor : boost::default_bfs_visitor {
        std::vector<uint32_t>* out;
        void discover_vertex(uint32_t v, const Csr&) const { out->push_back(v); }
    } vis;
    vis.out = &order;
    std::vector<boost::default_color_type> color(num_vertices(*r.down));
    boost::breadth_first_search(*r.down, 0, boost::visitor(vis).color_map(color.data()));
}

// Boost's Dijkstra from the outlet; the vertices in the order examined.
struct Examined : boost::default_dijkstra_visitor {
    explicit Examined(std::vector<uint32_t>* o) : out(o) {}
    template <class G>
    void examine_vertex(uint32_t u, const G&) const
    {
        out->push_back(u);
    }
    std::vector<uint32_t>* out;
};

void BoostDijkstra(const River& r, std::vector<double>& dist, std::vector<uint32_t>& pred,
                   std::vector<uint32_t>& order)
{
    order.clear();
    boost::dijkstra_shortest_paths_no_color_map(
        *r.downPositive, 0,
        boost::predecessor_map(pred.data()).distance_map(dist.data()).weight_map(
            boost::get(boost::edge_weight, *r.downPositive))
            .visitor(Examined(&order)));
}

// The arcs a search from the outlet reached, as arc IDs: vertex v > 0 is
// node v + 1, whose arc to its parent is arc v.
std::set<long> ReachedArcs(const std::vector<uint32_t>& vertices)
{
    std::set<long> arcs;
    for (uint32_t v : vertices)
        if (v > 0)
            arcs.insert(static_cast<long>(v));
    return arcs;
}

// The upstream trace against both Boost searches, once before any timing.
bool TraceAgrees(River& r)
{
    static int checked = -1;
    if (checked >= 0)
        return checked == 1;
    checked = 0;
    CDWordArray out;
    if (!r.analyst->Trace(1, CTvNetworkAnalyst::TraceUpstream, out, 0)) {
        std::fprintf(stderr, "the upstream trace failed\n");
        return false;
    }
    std::set<long> ours;
    for (int i = 0; i < out.GetSize(); ++i)
        ours.insert(static_cast<long>(out[i]));
    std::vector<uint32_t> bfs, dijkstra;
    BoostBfs(r, bfs);
    const size_t N = num_vertices(*r.downPositive);
    std::vector<double> dist(N);
    std::vector<uint32_t> pred(N);
    BoostDijkstra(r, dist, pred, dijkstra);
    if (static_cast<long>(out.GetSize()) != r.nArcs || static_cast<long>(ours.size()) != r.nArcs ||
        ours != ReachedArcs(bfs) || ours != ReachedArcs(dijkstra)) {
        std::fprintf(stderr, "upstream trace: tvcore %d arcs (%zu distinct), boost bfs %zu vertices, dijkstra %zu\n",
                     out.GetSize(), ours.size(), bfs.size(), dijkstra.size());
        return false;
    }
    checked = 1;
    return true;
}

void TraceUp(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    if (!TraceAgrees(*r))
        return st.SkipWithError("the trace differs from Boost's searches");
    CDWordArray out;
    for (auto _ : st)
        benchmark::DoNotOptimize(r->analyst->Trace(1, CTvNetworkAnalyst::TraceUpstream, out, 0));
    if (out.GetSize() != r->nArcs)
        st.SkipWithError("not every arc traced");
}

void BoostTraceUpDijkstra(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    if (!TraceAgrees(*r))
        return st.SkipWithError("the trace differs from Boost's searches");
    const size_t N = num_vertices(*r->downPositive);
    std::vector<double> dist(N);
    std::vector<uint32_t> pred(N);
    std::vector<uint32_t> order;
    order.reserve(N);
    for (auto _ : st) {
        BoostDijkstra(*r, dist, pred, order);
        benchmark::DoNotOptimize(order.data());
    }
}

void BoostTraceUp(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    if (!TraceAgrees(*r))
        return st.SkipWithError("the trace differs from Boost's searches");
    std::vector<uint32_t> order;
    for (auto _ : st) {
        BoostBfs(*r, order);
        benchmark::DoNotOptimize(order.data());
    }
}

// Counts the edges of Boost's depth-first search that lie outside its
// tree: on an undirected graph each tree edge is met twice, once as a tree
// edge and once back towards the parent, so a forest has as many back-edge
// calls as tree-edge calls.
struct CountEdges : boost::default_dfs_visitor {
    CountEdges(long* t, long* b) : tree(t), back(b) {}
    template <class E, class G>
    void tree_edge(E, const G&) const
    {
        ++*tree;
    }
    template <class E, class G>
    void back_edge(E, const G&) const
    {
        ++*back;
    }
    long* tree;
    long* back;
};

// The pruning against Boost's depth-first search, once before any timing:
// both must find no loop in the tree.
bool LoopsAgree(River& r)
{
    static int checked = -1;
    if (checked >= 0)
        return checked == 1;
    checked = 0;
    CDWordArray out;
    r.analyst->CreateTraceAdjMatrix(0);
    const int ok = r.analyst->TraceCheckError(out);
    r.analyst->CreateTraceAdjMatrix(0);
    long tree = 0, back = 0;
    std::vector<boost::default_color_type> color(num_vertices(*r.ug));
    boost::depth_first_search(*r.ug, boost::visitor(CountEdges(&tree, &back))
                                         .color_map(boost::make_iterator_property_map(
                                             color.begin(), boost::get(boost::vertex_index, *r.ug))));
    if (!ok || out.GetSize() != 0 || back != tree || tree != r.nArcs) {
        std::fprintf(stderr, "loops: tvcore found %d loop arcs; boost %ld tree edges, %ld back-edge calls\n",
                     out.GetSize(), tree, back);
        return false;
    }
    checked = 1;
    return true;
}

void CheckError(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    if (!LoopsAgree(*r))
        return st.SkipWithError("the pruning differs from Boost's search");
    CDWordArray out;
    for (auto _ : st) {
        st.PauseTiming();
        r->analyst->CreateTraceAdjMatrix(0);
        st.ResumeTiming();
        benchmark::DoNotOptimize(r->analyst->TraceCheckError(out));
    }
    r->analyst->CreateTraceAdjMatrix(0);
    if (out.GetSize() != 0)
        st.SkipWithError("a tree has no loop");
}

void BoostDfs(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    if (!LoopsAgree(*r))
        return st.SkipWithError("the pruning differs from Boost's search");
    std::vector<boost::default_color_type> color(num_vertices(*r->ug));
    for (auto _ : st) {
        boost::depth_first_search(*r->ug, boost::visitor(boost::default_dfs_visitor())
                                              .color_map(boost::make_iterator_property_map(
                                                  color.begin(), boost::get(boost::vertex_index, *r->ug))));
        benchmark::DoNotOptimize(color.data());
    }
}

// The grading's main stream (grade 1) against the heaviest path from the
// outlet that Boost's dag_shortest_paths finds with the negated weights,
// once before any timing. Trace arc index k is arc k + 1, the arc of vertex
// k + 1 to its parent.
bool GradeAgrees(River& r)
{
    static int checked = -1;
    if (checked >= 0)
        return checked == 1;
    checked = 0;
    CArray<long, long> grades;
    if (!r.analyst->BuildSingleGrade(1, CTvNetworkAnalyst::TraceDownstream, grades, 1) ||
        grades.GetSize() != r.nArcs) {
        std::fprintf(stderr, "grading: no grades (%d)\n", grades.GetSize());
        return false;
    }
    std::set<long> ours;
    for (int k = 0; k < grades.GetSize(); ++k)
        if (grades[k] == 1)
            ours.insert(k);
    const size_t N = num_vertices(*r.down);
    std::vector<double> dist(N);
    std::vector<uint32_t> pred(N);
    boost::dag_shortest_paths(*r.down, 0, boost::distance_map(dist.data()).predecessor_map(pred.data()));
    const uint32_t far = static_cast<uint32_t>(std::min_element(dist.begin(), dist.end()) - dist.begin());
    std::set<long> theirs;
    for (uint32_t v = far; v != 0; v = pred[v])
        theirs.insert(static_cast<long>(v) - 1);
    if (ours != theirs) {
        std::fprintf(stderr, "grading: main stream of %zu arcs, boost's heaviest path %zu arcs\n", ours.size(),
                     theirs.size());
        return false;
    }
    checked = 1;
    return true;
}

void GradeCore(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    if (!GradeAgrees(*r))
        return st.SkipWithError("the main stream differs from Boost's heaviest path");
    GradeAnalyst* a = r->analyst.get();
    CArray<long, long> grades;
    for (auto _ : st) {
        grades.RemoveAll();
        benchmark::DoNotOptimize(a->BuildSingleGrade(1, CTvNetworkAnalyst::TraceDownstream, grades, 1));
    }
}

void BoostDag(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    if (!GradeAgrees(*r))
        return st.SkipWithError("the main stream differs from Boost's heaviest path");
    const size_t N = num_vertices(*r->down);
    std::vector<double> dist(N);
    std::vector<uint32_t> pred(N);
    for (auto _ : st) {
        boost::dag_shortest_paths(*r->down, 0,
                                  boost::distance_map(dist.data()).predecessor_map(pred.data()));
        benchmark::DoNotOptimize(dist.data());
    }
}

void ModelBuild(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    for (auto _ : st)
        benchmark::DoNotOptimize(r->analyst->CreateTraceAdjMatrix(0));
}

void GradeWrites(benchmark::State& st)
{
    River* r = Open(st);
    if (!r)
        return;
    CDWordArray none;
    CDWordArray outlet;
    outlet.Add(1);
    for (auto _ : st)
        benchmark::DoNotOptimize(r->analyst->BuildGrade(none, outlet, "Grade", 0, 1, 0));
}

void Register()
{
    const std::string k = std::to_string(RiverArcs());
    auto reg = [&](const std::string& name, void (*f)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name.c_str(), f)->Unit(benchmark::kMillisecond);
    };
    reg("trace-up/" + k + "/tvcore", TraceUp);
    reg("trace-up/" + k + "/boost-bfs", BoostTraceUp);
    reg("trace-up/" + k + "/boost-dijkstra", BoostTraceUpDijkstra);
    reg("check-error/" + k + "/tvcore", CheckError);
    reg("check-error/" + k + "/boost-dfs", BoostDfs);
    reg("grade-core/" + k + "/tvcore", GradeCore);
    reg("grade-core/" + k + "/boost-dag", BoostDag);
    reg("model-build/" + k + "/tvcore", ModelBuild);
    reg("grade-writes/" + k + "/tvcore", GradeWrites);
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    return tvbench::RunWithRatios(argc, argv);
}
