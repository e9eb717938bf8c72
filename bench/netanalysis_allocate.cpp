// Allocation and the p-median solver against their peers.
//
// allocate/node100: the public Allocate (node type, forward, not exclusive)
// from 100 fixed centres of resource 1000 on the benchmark grid of
// NetworkGrid.h (1e6 nodes by default), every node with demand 1, writing
// the centre amounts and the 1e5 allocated-node records into an in-memory
// data source (its allocated-node dataset is emptied between iterations,
// with the clock paused); against Boost Graph's
// dijkstra_shortest_paths_no_color_map_no_init run once per centre on a
// compressed sparse row graph of the same arcs, stopped by a visitor once
// the centre's resource is used up. Boost's distance and predecessor maps
// are made once and kept: each search resets only the vertices it
// discovered, as our searches reset only the nodes they labelled. Before
// timing, one public Allocate is run and the node sets it wrote for every
// centre (and the amounts "RealAllot") are checked against Boost's. The row
// allocate_searches_only/tvcore_internal times the 100 searches alone (no
// dataset written, no result line built); it is not a peer row.
//
// pmedian/p5 and pmedian/p20: CTvPMedian::PMedianProcess on a 50 × 1e4
// matrix of plane distances (candidates and demand points uniform in a
// square), against GLPK solving the p-median integer program of the same
// matrix (assignment variables, x_ij <= y_i, sum y = p) under a time limit
// (TVCORE_BENCH_GLPK_SECONDS, default 20). Counters: the objective each
// reached (GLPK's best integer solution, 0 when it found none in time).
// Before timing, PMedianProcess is checked against enumeration on instances
// of 12 candidates.
#include "BenchReport.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkModel.h"
#include "tvbase/TvPMedian.h"

#include <benchmark/benchmark.h>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>
#include <glpk.h>

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tvbench;

constexpr int kCentres = 100;
constexpr double kResource = 1000.0;

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::Allocate;
    using CTvNetworkAnalyst::AllocatePreprocessing;
    using CTvNetworkAnalyst::FindIndex;
    using CTvNetworkAnalyst::m_AllocatedNodes;
    long NodeCount() const { return m_NodeIDs.GetSize(); }
    // Demand 1 on every node, as a demand field holding 1 would give.
    void DemandEverywhere()
    {
        m_NodeDemands.SetSize(m_NodeIDs.GetSize());
        std::fill_n(m_NodeDemands.GetData(), m_NodeDemands.GetSize(), 1.0);
        AllocatePreprocessing();
    }
};

using Graph = GridGraph;

struct State {
    std::unique_ptr<CTvSqliteDataSource> src;
    std::unique_ptr<CTvSqliteDataSource> out;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Analyst> analyst;
    std::unique_ptr<Graph> g;
    std::vector<long> centres;  // node IDs
    std::string error;
    bool tried = false;

    bool Ready()
    {
        if (tried)
            return error.empty();
        tried = true;
        const int side = GridSide();
        src = std::make_unique<CTvSqliteDataSource>();
        net = OpenGrid(*src, side, error);
        if (!net)
            return false;
        analyst = std::make_unique<Analyst>();
        if (!BindGrid(*analyst, net, error, false))
            return false;
        analyst->DemandEverywhere();
        g = GridCopy(*analyst, side);
        std::mt19937 rng(20261215);
        std::uniform_int_distribution<long> node(0, analyst->NodeCount() - 1);
        std::set<long> seen;
        while (static_cast<int>(centres.size()) < kCentres) {
            const long v = node(rng);
            if (!seen.insert(v).second)
                continue;
            const long id = 1 + v;  // grid node IDs run 1 .. side²
            centres.push_back(id);
            analyst->SetCenter(id, kResource, 0.0, CTvNetworkAnalyst::CenterFixed);
        }
        out = std::make_unique<CTvSqliteDataSource>();
        if (!out->Create(":memory:", 0, CString())) {
            error = "cannot make the output data source";
            return false;
        }
        const CRect2D rc(0, 2000, 2000, 0);
        analyst->SetDatasetCenter(out->CreateDatasetVector("Centres", CElemDatasetInfo::Point, 0, rc));
        analyst->SetDatasetDMDNode(out->CreateDatasetVector("Allocated", CElemDatasetInfo::Tabular, 0, rc));
        return true;
    }
};

State& Shared()
{
    static State state;
    return state;
}

// ---- Boost ------------------------------------------------------------------
struct Spent {};

// Takes every examined node of demand 1 while the resource lasts.
struct TakeWhileFits : boost::default_dijkstra_visitor {
    TakeWhileFits(double* pRemaining, std::vector<uint32_t>* pTaken) : remaining(pRemaining), taken(pTaken) {}
    template <class G>
    void examine_vertex(uint32_t u, const G&) const
    {
        if (1.0 > *remaining + 1e-10)
            throw Spent();
        *remaining -= 1.0;
        taken->push_back(u);
    }
    double* remaining;
    std::vector<uint32_t>* taken;
};

void BoostAllocate(const Graph& g, uint32_t source, KeptMaps& m, std::vector<uint32_t>& taken)
{
    double remaining = kResource;
    taken.clear();
    try {
        KeptDijkstra(g, source, m, TakeWhileFits(&remaining, &taken));
    } catch (const Spent&) {
    }
}

// The records of the allocated-node dataset: node IDs by centre ID.
std::map<long, std::set<long>> WrittenSets(CDatasetVector* pNodes)
{
    std::map<long, std::set<long>> sets;
    CTvQueryDef def;
    CTvRecordset* rs = pNodes->Query(def);
    if (!rs)
        return sets;
    COleVariant node, centre;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue("TvNodeID", node);
        rs->GetFieldValue("CenterID", centre);
        node.ChangeType(VT_I4);
        centre.ChangeType(VT_I4);
        sets[centre.lVal].insert(node.lVal);
    }
    pNodes->ReleaseRecordset(rs);
    return sets;
}

// "RealAllot" of the centre records by centre ID.
std::map<long, double> WrittenAmounts(CDatasetVector* pCentres)
{
    std::map<long, double> amounts;
    CTvQueryDef def;
    CTvRecordset* rs = pCentres->Query(def);
    if (!rs)
        return amounts;
    COleVariant centre, amount;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue("CenterID", centre);
        rs->GetFieldValue("RealAllot", amount);
        centre.ChangeType(VT_I4);
        amount.ChangeType(VT_R8);
        amounts[centre.lVal] = amount.dblVal;
    }
    pCentres->ReleaseRecordset(rs);
    return amounts;
}

// One public Allocate, as timed: the node sets it wrote for every centre
// and the amounts against Boost's, and the single-centre allocations (the
// searches-only row) against the same sets. The allocated-node dataset is
// emptied afterwards.
bool Agree(State& s)
{
    KeptMaps maps(boost::num_vertices(*s.g));
    std::vector<uint32_t> taken;
    CDatasetVector* pNodes = s.analyst->GetDatasetDMDNode();
    CDatasetVector* pCentres = s.analyst->GetDatasetCenter();
    if (!s.analyst->Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0)) {
        std::fprintf(stderr, "Allocate failed\n");
        return false;
    }
    const std::map<long, std::set<long>> written = WrittenSets(pNodes);
    const std::map<long, double> amounts = WrittenAmounts(pCentres);
    size_t nWritten = 0;
    for (const auto& w : written)
        nWritten += w.second.size();
    size_t nBoost = 0;
    bool bSame = written.size() == static_cast<size_t>(kCentres);
    for (int c = 0; c < kCentres && bSame; ++c) {
        const long id = s.centres[static_cast<size_t>(c)];
        BoostAllocate(*s.g, static_cast<uint32_t>(s.analyst->FindIndex(id)), maps, taken);
        nBoost += taken.size();
        std::set<long> theirs;
        for (uint32_t v : taken)
            theirs.insert(static_cast<long>(v) + 1);  // grid node IDs run 1 .. side²
        const auto it = written.find(id);
        const auto amount = amounts.find(id);
        if (it == written.end() || it->second != theirs || amount == amounts.end() ||
            std::fabs(amount->second - static_cast<double>(theirs.size())) > 1e-9) {
            std::fprintf(stderr, "centre %ld: tvcore wrote %zu nodes, boost took %zu\n", id,
                         it == written.end() ? size_t(0) : it->second.size(), theirs.size());
            bSame = false;
            break;
        }
        s.analyst->Allocate(CTvNetworkAnalyst::AllocateTypeNode, static_cast<long>(c), 1);
        std::set<long> single;
        for (int i = 0; i < s.analyst->m_AllocatedNodes.GetSize(); ++i)
            single.insert(static_cast<long>(s.analyst->m_AllocatedNodes[i]) + 1);
        if (single != theirs) {
            std::fprintf(stderr, "centre %ld: the single allocation took %zu nodes, boost %zu\n", id,
                         single.size(), theirs.size());
            bSame = false;
        }
    }
    if (bSame && nWritten != nBoost) {
        std::fprintf(stderr, "tvcore wrote %zu node records, boost took %zu nodes\n", nWritten, nBoost);
        bSame = false;
    }
    if (bSame)
        std::fprintf(stderr, "allocate: %zu nodes taken by %d centres, the same as Boost's\n", nWritten, kCentres);
    pNodes->DeleteAllRecords();
    return bSame;
}

bool Checked(State& s)
{
    static int checked = -1;
    if (checked < 0)
        checked = s.Ready() && Agree(s) ? 1 : 0;
    return checked == 1;
}

void BM_Allocate_Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!Checked(s)) {
        st.SkipWithError("set-up or check failed");
        return;
    }
    CDatasetVector* pNodes = s.analyst->GetDatasetDMDNode();
    for (auto _ : st) {
        benchmark::DoNotOptimize(s.analyst->Allocate(CTvNetworkAnalyst::AllocateTypeNode, 1, 0, 0));
        st.PauseTiming();
        pNodes->DeleteAllRecords();
        st.ResumeTiming();
    }
}

void BM_Allocate_SearchesOnly(benchmark::State& st)
{
    State& s = Shared();
    if (!Checked(s)) {
        st.SkipWithError("set-up or check failed");
        return;
    }
    for (auto _ : st)
        for (int c = 0; c < kCentres; ++c)
            benchmark::DoNotOptimize(s.analyst->Allocate(CTvNetworkAnalyst::AllocateTypeNode, static_cast<long>(c), 1));
}

void BM_Allocate_Boost(benchmark::State& st)
{
    State& s = Shared();
    if (!Checked(s)) {
        st.SkipWithError("set-up or check failed");
        return;
    }
    KeptMaps maps(boost::num_vertices(*s.g));
    std::vector<uint32_t> taken;
    std::vector<uint32_t> sources;
    for (long id : s.centres)
        sources.push_back(static_cast<uint32_t>(s.analyst->FindIndex(id)));
    for (auto _ : st)
        for (uint32_t source : sources)
            BoostAllocate(*s.g, source, maps, taken);
}

// ---- p-median ---------------------------------------------------------------
std::vector<double> DistanceMatrix(long n, long d, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(0.0, 1000.0);
    std::vector<std::pair<double, double>> cand(static_cast<size_t>(n)), pts(static_cast<size_t>(d));
    for (auto& p : cand)
        p = {coord(rng), coord(rng)};
    for (auto& p : pts)
        p = {coord(rng), coord(rng)};
    std::vector<double> m(static_cast<size_t>(n * d));
    for (long i = 0; i < n; ++i)
        for (long j = 0; j < d; ++j)
            m[static_cast<size_t>(i * d + j)] =
                std::hypot(cand[static_cast<size_t>(i)].first - pts[static_cast<size_t>(j)].first,
                           cand[static_cast<size_t>(i)].second - pts[static_cast<size_t>(j)].second);
    return m;
}

double Objective(const std::vector<double>& m, long d, const std::vector<long>& rows)
{
    double sum = 0.0;
    for (long j = 0; j < d; ++j) {
        double best = std::numeric_limits<double>::infinity();
        for (long r : rows)
            best = std::min(best, m[static_cast<size_t>(r * d + j)]);
        sum += best;
    }
    return sum;
}

bool CheckSmallInstances()
{
    for (long p = 2; p <= 6; ++p) {
        const long n = 12, d = 1000;
        std::vector<double> m = DistanceMatrix(n, d, static_cast<uint32_t>(p));
        CDWordArray rows;
        CTvPMedian::PMedianProcess(m.data(), d, n, p, rows);
        std::vector<long> got;
        for (int i = 0; i < rows.GetSize(); ++i)
            got.push_back(static_cast<long>(rows[i]));
        double best = std::numeric_limits<double>::infinity();
        std::vector<bool> pick(static_cast<size_t>(n), false);
        std::fill(pick.begin(), pick.begin() + p, true);
        do {
            std::vector<long> r;
            for (long i = 0; i < n; ++i)
                if (pick[static_cast<size_t>(i)])
                    r.push_back(i);
            best = std::min(best, Objective(m, d, r));
        } while (std::prev_permutation(pick.begin(), pick.end()));
        if (std::fabs(Objective(m, d, got) - best) > 1e-6 * best) {
            std::fprintf(stderr, "p-median on 12 candidates, p = %ld: %.6f against %.6f\n", p,
                         Objective(m, d, got), best);
            return false;
        }
    }
    return true;
}

constexpr long kCandidates = 50;
constexpr long kPoints = 10000;

void BM_PMedian_Tvcore(benchmark::State& st, long p)
{
    static const bool bChecked = CheckSmallInstances();
    if (!bChecked) {
        st.SkipWithError("the small-instance check failed");
        return;
    }
    std::vector<double> m = DistanceMatrix(kCandidates, kPoints, 99);
    std::vector<long> got;
    for (auto _ : st) {
        CDWordArray rows;
        CTvPMedian::PMedianProcess(m.data(), kPoints, kCandidates, p, rows);
        got.clear();
        for (int i = 0; i < rows.GetSize(); ++i)
            got.push_back(static_cast<long>(rows[i]));
    }
    st.counters["objective"] = Objective(m, kPoints, got);
}

void BM_PMedian_Glpk(benchmark::State& st, long p)
{
    const long n = kCandidates, d = kPoints;
    std::vector<double> m = DistanceMatrix(n, d, 99);
    const char* env = std::getenv("TVCORE_BENCH_GLPK_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 20;
    double objective = 0.0;
    glp_term_out(GLP_OFF);
    for (auto _ : st) {
        glp_prob* lp = glp_create_prob();
        glp_set_obj_dir(lp, GLP_MIN);
        // Columns: y_1..y_n, then x_ij (i major).
        glp_add_cols(lp, static_cast<int>(n + n * d));
        for (long i = 0; i < n; ++i) {
            glp_set_col_kind(lp, static_cast<int>(1 + i), GLP_BV);
        }
        for (long i = 0; i < n; ++i)
            for (long j = 0; j < d; ++j) {
                const int col = static_cast<int>(1 + n + i * d + j);
                glp_set_col_bnds(lp, col, GLP_DB, 0.0, 1.0);
                glp_set_obj_coef(lp, col, m[static_cast<size_t>(i * d + j)]);
            }
        // Rows: one per point (sum_i x_ij = 1), one per (i, j) (x_ij - y_i
        // <= 0), and sum y = p.
        const int nRows = static_cast<int>(d + n * d + 1);
        glp_add_rows(lp, nRows);
        std::vector<int> ia(1), ja(1);
        std::vector<double> ar(1);
        for (long j = 0; j < d; ++j) {
            const int row = static_cast<int>(1 + j);
            glp_set_row_bnds(lp, row, GLP_FX, 1.0, 1.0);
            for (long i = 0; i < n; ++i) {
                ia.push_back(row);
                ja.push_back(static_cast<int>(1 + n + i * d + j));
                ar.push_back(1.0);
            }
        }
        for (long i = 0; i < n; ++i)
            for (long j = 0; j < d; ++j) {
                const int row = static_cast<int>(1 + d + i * d + j);
                glp_set_row_bnds(lp, row, GLP_UP, 0.0, 0.0);
                ia.push_back(row);
                ja.push_back(static_cast<int>(1 + n + i * d + j));
                ar.push_back(1.0);
                ia.push_back(row);
                ja.push_back(static_cast<int>(1 + i));
                ar.push_back(-1.0);
            }
        glp_set_row_bnds(lp, nRows, GLP_FX, static_cast<double>(p), static_cast<double>(p));
        for (long i = 0; i < n; ++i) {
            ia.push_back(nRows);
            ja.push_back(static_cast<int>(1 + i));
            ar.push_back(1.0);
        }
        glp_load_matrix(lp, static_cast<int>(ia.size() - 1), ia.data(), ja.data(), ar.data());
        glp_iocp parm;
        glp_init_iocp(&parm);
        parm.presolve = GLP_ON;
        parm.tm_lim = seconds * 1000;
        parm.msg_lev = GLP_MSG_OFF;
        const int ret = glp_intopt(lp, &parm);
        const int status = glp_mip_status(lp);
        objective = (ret == 0 || ret == GLP_ETMLIM) && (status == GLP_OPT || status == GLP_FEAS)
                        ? glp_mip_obj_val(lp)
                        : 0.0;
        glp_delete_prob(lp);
    }
    st.counters["objective"] = objective;
}

}  // namespace

BENCHMARK(BM_Allocate_Tvcore)->Name("allocate/node100/tvcore")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Allocate_Boost)->Name("allocate/node100/boost")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Allocate_SearchesOnly)
    ->Name("allocate_searches_only/tvcore_internal")
    ->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    for (long p : {5L, 20L}) {
        const std::string row = "pmedian/p" + std::to_string(p);
        benchmark::RegisterBenchmark((row + "/tvcore").c_str(), BM_PMedian_Tvcore, p)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((row + "/glpk").c_str(), BM_PMedian_Glpk, p)
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv, "tvcore");
}
