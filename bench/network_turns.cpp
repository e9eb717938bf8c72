// The turn-aware search against Boost Graph, on the 1000 × 1000 benchmark
// grid of the network benchmark (NetworkGrid.h) with turn tables at 5 % of
// the nodes: at each such node every pair of arcs meeting there (U-turns
// included) is forbidden with probability 0.3, penalised by a cost in
// [1, 50) with probability 0.4, and left free otherwise.
//
// The turn records are written once into a database file of their own next
// to the grid (tvcore-bench-grid-turns-<side>-v1.tvdb) and reopened later.
//
// Rows:
//  - turns/node-to-node: 1000 random node pairs (the network benchmark's);
//    tvcore's ShortestPathWithTRN against dijkstra_shortest_paths_no_color_map
//    on the line graph built from the same arcs and turns: one vertex per
//    open directed arc (arriving at its head node), one edge per allowed
//    turn weighted by the next arc's cost plus the turn cost, and one start
//    vertex per node with an edge to every arc leaving it. Boost stops when
//    it examines the first vertex arriving at the target. Both read the path
//    back. Counters give the mean and p95 time of one search in
//    milliseconds, and how many costs differ (must be 0).
//  - turns/build: CreateTRN (one engine query of the turn records into the
//    per-node tables) against building the line graph's CSR from the arc
//    list and the turn records already in memory.
// Searches are timed apart from engine I/O: the model, the tables and the
// graph are built before the clock starts.

#include "BenchReport.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"

#include <benchmark/benchmark.h>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

using namespace tvbench;

namespace {

struct ArcRow {
    long id;
    uint32_t from, to;  // node indexes (node ID - 1)
    double ft, tf;
};

struct Turn {
    long node;  // node ID
    long in, out;
    double cost;
};

std::string TurnsPath(int side)
{
    return (std::filesystem::temp_directory_path() /
            ("tvcore-bench-grid-turns-" + std::to_string(side) + "-v1.tvdb"))
        .string();
}

// The arcs of the grid as stored: edge ID, end nodes, weights.
bool ReadArcRows(CDatasetVector* net, std::vector<ArcRow>& rows)
{
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    for (const char* f : {"TvEdgeID", "TvFNode", "TvTNode", "FT", "TF"})
        def.m_aFields.Add(f);
    net->Open();
    CTvRecordset* rs = net->Query(def);
    if (!rs)
        return false;
    rows.clear();
    COleVariant v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ArcRow r;
        rs->GetFieldValue(0L, v);
        r.id = v.lVal;
        rs->GetFieldValue(1L, v);
        r.from = static_cast<uint32_t>(v.lVal - 1);
        rs->GetFieldValue(2L, v);
        r.to = static_cast<uint32_t>(v.lVal - 1);
        rs->GetFieldValue(3L, v);
        r.ft = v.dblVal;
        rs->GetFieldValue(4L, v);
        r.tf = v.dblVal;
        rows.push_back(r);
    }
    net->ReleaseRecordset(rs);
    return !rows.empty();
}

// The turn records: at 5 % of the nodes, each pair of arcs meeting there.
std::vector<Turn> MakeTurns(const std::vector<ArcRow>& arcs, long nNodes)
{
    std::vector<std::vector<long>> atNode(static_cast<size_t>(nNodes));
    for (const ArcRow& a : arcs) {
        atNode[a.from].push_back(a.id);
        atNode[a.to].push_back(a.id);
    }
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Turn> turns;
    for (long x = 0; x < nNodes; ++x) {
        if (unit(rng) >= 0.05)
            continue;
        for (long in : atNode[static_cast<size_t>(x)]) {
            for (long out : atNode[static_cast<size_t>(x)]) {
                const double u = unit(rng);
                if (u < 0.3)
                    turns.push_back({x + 1, in, out, -1.0});
                else if (u < 0.7)
                    turns.push_back({x + 1, in, out, 1.0 + 49.0 * unit(rng)});
            }
        }
    }
    return turns;
}

bool WriteTurns(CTvSqliteDataSource& src, const std::vector<Turn>& turns)
{
    CDatasetVector* ds = src.CreateDatasetVector("GridTurns", CElemDatasetInfo::Tabular, 0, CRect2D());
    if (!ds)
        return false;
    CTvEngToolKit::CreateValidField(ds, "TurnNode", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(ds, "FromArc", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(ds, "ToArc", dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(ds, "TurnCost", dbDouble, 8, 0);
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    if (!src.BeginTrans())
        return false;
    CTvRecordset* rs = ds->Query(none);
    for (const Turn& t : turns) {
        rs->AddNew(nullptr, 0);
        rs->SetFieldValue("TurnNode", COleVariant(t.node));
        rs->SetFieldValue("FromArc", COleVariant(t.in));
        rs->SetFieldValue("ToArc", COleVariant(t.out));
        rs->SetFieldValue("TurnCost", COleVariant(t.cost));
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
    src.CommitTrans();
    return true;
}

using LineCSR = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property,
                                                   boost::property<boost::edge_weight_t, double>, boost::no_property,
                                                   uint32_t, uint32_t>;

struct State {
    int side = 0;
    long nNodes = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    std::unique_ptr<CTvSqliteDataSource> turnSrc;
    CDatasetVector* net = nullptr;
    CDatasetVector* turnDataset = nullptr;
    std::vector<ArcRow> arcs;
    std::vector<Turn> turns;
    std::unique_ptr<CTvNetworkAnalyst> analyst;
    std::unique_ptr<LineCSR> line;
    std::vector<uint32_t> head;  // per line-graph vertex: the node it arrives at
    std::vector<long> arcOf;     // per line-graph vertex: the arc ID (0 for start vertices)
    std::vector<std::pair<long, long>> pairs;
    std::vector<double> tvCosts;
    std::string error;

    bool Open()
    {
        if (src)
            return error.empty();
        side = GridSide();
        nNodes = static_cast<long>(side) * side;
        src = std::make_unique<CTvSqliteDataSource>();
        net = OpenGrid(*src, side, error);
        if (!net)
            return false;
        if (!ReadArcRows(net, arcs)) {
            error = "cannot read the grid";
            return false;
        }
        turns = MakeTurns(arcs, nNodes);
        const std::string tpath = TurnsPath(side);
        turnSrc = std::make_unique<CTvSqliteDataSource>();
        if (!std::filesystem::exists(tpath)) {
            std::fprintf(stderr, "writing %zu turn records to %s (once)...\n", turns.size(), tpath.c_str());
            if (!turnSrc->Create(tpath.c_str(), 0, CString()) || !WriteTurns(*turnSrc, turns)) {
                error = "cannot write the turns";
                std::filesystem::remove(tpath);
                return false;
            }
            turnSrc->Close();
        }
        if (!turnSrc->Open(tpath.c_str(), 0UL, CString())) {
            error = "cannot open the turns";
            return false;
        }
        turnDataset = dynamic_cast<CDatasetVector*>(turnSrc->GetDataset("GridTurns"));
        if (!turnDataset) {
            error = "no turn dataset";
            return false;
        }
        std::mt19937 rng(7);
        std::uniform_int_distribution<long> node(1, nNodes);
        for (int i = 0; i < 1000; ++i)
            pairs.emplace_back(node(rng), node(rng));
        return true;
    }
};

State& Shared()
{
    static State state;
    return state;
}

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::ShortestPathWithTRN;
    void MarkTurns() { m_bTRNModified = TRUE; }
};

void BindTurnFields(CTvNetworkAnalyst& a, CDatasetVector* turns)
{
    a.SetTRNNodeIDField("TurnNode");
    a.SetTRNArcFromIDField("FromArc");
    a.SetTRNArcToIDField("ToArc");
    a.SetTRNWeightField("TurnCost");
    a.SetDatasetTRN(turns);
}

bool EnsureModel()
{
    State& s = Shared();
    if (!s.Open())
        return false;
    if (!s.analyst) {
        auto a = std::make_unique<Analyst>();
        a->SetDatasetNetwork(s.net);
        a->SetFTWeightField("FT");
        a->SetTFWeightField("TF");
        BindTurnFields(*a, s.turnDataset);
        if (!a->CreateAdjMatrix() || !a->CreateTRN()) {
            s.error = "cannot build the model or the turn tables";
            return false;
        }
        s.analyst = std::move(a);
    }
    return true;
}

// The line graph: vertex 2i arrives at arc i's to-node (run forwards),
// 2i + 1 at its from-node (run backwards); 2n + x is node x's start vertex.
void BuildLineGraph(State& s)
{
    const size_t n = s.arcs.size();
    const uint32_t nv = static_cast<uint32_t>(2 * n + static_cast<size_t>(s.nNodes));
    std::vector<std::vector<uint32_t>> leaving(static_cast<size_t>(s.nNodes));
    std::vector<double> weight(2 * n);
    s.head.assign(nv, 0);
    s.arcOf.assign(nv, 0);
    for (size_t i = 0; i < n; ++i) {
        const ArcRow& a = s.arcs[i];
        weight[2 * i] = a.ft;
        weight[2 * i + 1] = a.tf;
        s.head[2 * i] = a.to;
        s.head[2 * i + 1] = a.from;
        s.arcOf[2 * i] = s.arcOf[2 * i + 1] = a.id;
        if (a.ft >= 0)
            leaving[a.from].push_back(static_cast<uint32_t>(2 * i));
        if (a.tf >= 0)
            leaving[a.to].push_back(static_cast<uint32_t>(2 * i + 1));
    }
    for (long x = 0; x < s.nNodes; ++x)
        s.head[2 * n + static_cast<size_t>(x)] = static_cast<uint32_t>(x);
    std::unordered_map<uint64_t, double> turnCost;
    turnCost.reserve(s.turns.size());
    auto key = [](long node, long in, long out) {
        return (static_cast<uint64_t>(node) << 42) ^ (static_cast<uint64_t>(in) << 21) ^ static_cast<uint64_t>(out);
    };
    std::vector<char> hasTurns(static_cast<size_t>(s.nNodes), 0);
    for (const Turn& t : s.turns) {
        turnCost.emplace(key(t.node, t.in, t.out), t.cost);
        hasTurns[static_cast<size_t>(t.node - 1)] = 1;
    }

    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::vector<double> w;
    edges.reserve(10 * n);
    w.reserve(10 * n);
    for (uint32_t d = 0; d < 2 * n; ++d) {
        if (!(weight[d] >= 0))
            continue;
        const uint32_t x = s.head[d];
        for (uint32_t e : leaving[x]) {
            double t = 0.0;
            if (hasTurns[x]) {
                auto it = turnCost.find(key(x + 1, s.arcOf[d], s.arcOf[e]));
                if (it != turnCost.end())
                    t = it->second;
            }
            if (t < 0)
                continue;
            edges.emplace_back(d, e);
            w.push_back(weight[e] + t);
        }
    }
    for (long x = 0; x < s.nNodes; ++x)
        for (uint32_t e : leaving[static_cast<size_t>(x)]) {
            edges.emplace_back(static_cast<uint32_t>(2 * n + static_cast<size_t>(x)), e);
            w.push_back(weight[e]);
        }
    s.line = std::make_unique<LineCSR>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), w.begin(), nv);
}

void Fail(benchmark::State& st)
{
    st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str());
}

// ---- building -------------------------------------------------------------------
void BuildTvcore(benchmark::State& st)
{
    if (!EnsureModel())
        return Fail(st);
    Analyst* a = static_cast<Analyst*>(Shared().analyst.get());
    for (auto _ : st) {
        a->MarkTurns();
        if (!a->CreateTRN())
            return st.SkipWithError("CreateTRN failed");
    }
    st.counters["turn_records"] = static_cast<double>(Shared().turns.size());
}

void BuildBoost(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Open())
        return Fail(st);
    for (auto _ : st) {
        s.line.reset();
        BuildLineGraph(s);
    }
    st.counters["line_vertices"] = static_cast<double>(boost::num_vertices(*s.line));
    st.counters["line_edges"] = static_cast<double>(boost::num_edges(*s.line));
}

// ---- searches --------------------------------------------------------------------
void SearchTvcore(benchmark::State& st)
{
    if (!EnsureModel())
        return Fail(st);
    State& s = Shared();
    Analyst* a = static_cast<Analyst*>(s.analyst.get());
    std::vector<double> ms;
    s.tvCosts.assign(s.pairs.size(), 0.0);
    for (auto _ : st) {
        ms.clear();
        for (size_t i = 0; i < s.pairs.size(); ++i) {
            CDWordArray arcs, nodes;
            const auto t0 = Clock::now();
            s.tvCosts[i] = a->ShortestPathWithTRN(s.pairs[i].first, s.pairs[i].second, arcs, nodes, 0, 0);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    Summarise(st, ms);
}

struct Found {
    uint32_t v;
};

struct StopAtNode : boost::default_dijkstra_visitor {
    StopAtNode(const uint32_t* h, uint32_t t, uint32_t n) : head(h), target(t), nArcVertices(n) {}
    template <class G>
    void examine_vertex(uint32_t u, const G&) const
    {
        if (u < nArcVertices && head[u] == target)
            throw Found{u};
    }
    const uint32_t* head;
    uint32_t target;
    uint32_t nArcVertices;
};

void SearchBoost(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Open())
        return Fail(st);
    if (!s.line)
        BuildLineGraph(s);
    const LineCSR& g = *s.line;
    const size_t nv = boost::num_vertices(g);
    const uint32_t nArcVertices = static_cast<uint32_t>(2 * s.arcs.size());
    std::vector<double> dist(nv);
    std::vector<uint32_t> pred(nv);
    std::vector<double> costs(s.pairs.size(), -1.0);
    std::vector<double> ms;
    for (auto _ : st) {
        ms.clear();
        for (size_t i = 0; i < s.pairs.size(); ++i) {
            const auto t0 = Clock::now();
            const uint32_t from = nArcVertices + static_cast<uint32_t>(s.pairs[i].first - 1);
            const uint32_t to = static_cast<uint32_t>(s.pairs[i].second - 1);
            double c = from - nArcVertices == to ? 0.0 : -1.0;
            if (c != 0.0) {
                try {
                    boost::dijkstra_shortest_paths_no_color_map(
                        g, from,
                        boost::predecessor_map(pred.data()).distance_map(dist.data()).weight_map(
                            boost::get(boost::edge_weight, g)).visitor(StopAtNode(s.head.data(), to, nArcVertices)));
                } catch (const Found& f) {
                    // The path, as the analyst writes it: arcs and nodes.
                    std::vector<long> arcs;
                    std::vector<uint32_t> nodes{to};
                    for (uint32_t v = f.v; v != from; v = pred[v]) {
                        arcs.push_back(s.arcOf[v]);
                        nodes.push_back(s.head[pred[v]]);
                    }
                    c = dist[f.v];
                }
            }
            costs[i] = c;
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    Summarise(st, ms);
    if (s.tvCosts.size() == costs.size()) {
        int differ = 0;
        for (size_t i = 0; i < costs.size(); ++i)
            if (std::fabs(costs[i] - s.tvCosts[i]) > 1e-9 * std::max(1.0, std::fabs(costs[i])))
                ++differ;
        st.counters["costs_differ"] = differ;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("turns/build/tvcore", BuildTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("turns/build/boost-line-graph", BuildBoost)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("turns/node-to-node/tvcore", SearchTvcore)->Unit(benchmark::kMillisecond)->Iterations(1);
    RegisterBenchmark("turns/node-to-node/boost-dijkstra", SearchBoost)->Unit(benchmark::kMillisecond)->Iterations(1);
    return tvbench::RunWithRatios(argc, argv);
}
