// Cost matrices and the travelling salesman against Boost Graph, on the grid
// of the network benchmarks (NetworkGrid.h: 1000 × 1000 nodes, random
// weights in [1, 100) each way, 5 % one-way arcs, stored through the SQLite
// reference engine; TVCORE_BENCH_GRID_SIZE sets another side for trials).
//
// Rows:
//  - matrix/<n>: the cost matrix of n random stops (10, 50, 200):
//    GetCostMtx (one ShortestPathGroup per stop) against
//    dijkstra_shortest_paths_no_color_map run once per stop on a CSR graph
//    of the same model, its distances read into the same matrix.
//  - heuristic/<n>: round trips through n random stops (20, 50, 100, 200),
//    five stop sets per size, on the cost matrix built beforehand: the
//    insertion heuristic from every start with its local improvement,
//    against metric_tsp_approx_tour on the complete undirected graph whose
//    weights are the mean of the two directions (a metric when the matrix
//    holds least costs), its tour then costed in the matrix in the cheaper
//    direction. Counters: the median tour cost and the mean time of one
//    solve; tour_vs_peer (ours only) is our median over the peer's.
//  - heuristic/20/tvcore-entry: the whole public entry on 20 stops: the
//    matrix, the heuristic and the path finding through the stops.
//  - bnb/<n>: paths with both ends fixed through n random stops (8 .. 12),
//    five sets per size: the branch and bound at prune count 10000 against
//    a Held-Karp written here; optimal_share is the share of sets where
//    the branch and bound reached the Held-Karp optimum.
// Matrices are built before the clock starts in the heuristic and branch
// and bound rows.

#include "BenchReport.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>
#include <boost/graph/metric_tsp_approx.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tvbench;

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::GetCostMtx;
    using CTvNetworkAnalyst::InsertionOrder;
    using CTvNetworkAnalyst::TSPAnalyse;
};

using CSR = GridGraph;

// One stop set and its cost matrix (row-major, -1 for no path).
struct StopSet {
    std::vector<long> ids;
    std::vector<double> mtx;
};

struct State {
    int side = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Analyst> analyst;
    std::unique_ptr<CSR> csr;
    std::mt19937 rng{20261214};
    std::map<long, std::vector<long>> matrixStops;    // per size, one set
    std::map<long, std::vector<StopSet>> tourSets;    // per size, five sets
    std::map<long, std::vector<StopSet>> fixedSets;   // per size, five sets
    std::map<long, double> heuristicMedian;
    std::map<long, double> peerMedian;
    std::string error;

    bool Ready()
    {
        if (analyst)
            return true;
        if (!error.empty())
            return false;
        side = GridSide();
        src = std::make_unique<CTvSqliteDataSource>();
        net = OpenGrid(*src, side, error);
        if (!net)
            return false;
        auto a = std::make_unique<Analyst>();
        if (!BindGrid(*a, net, error))
            return false;
        analyst = std::move(a);
        csr = GridCopy(*analyst, side);
        return true;
    }

    long NodeCount() const { return static_cast<long>(side) * side; }

    std::vector<long> RandomStops(long n)
    {
        std::uniform_int_distribution<long> node(1, NodeCount());
        std::vector<long> ids;
        while (static_cast<long>(ids.size()) < n) {
            const long v = node(rng);
            if (std::find(ids.begin(), ids.end(), v) == ids.end())
                ids.push_back(v);
        }
        return ids;
    }

    // A stop set whose every pair has a path (a grid corner can be left
    // only by one-way arcs, say).
    StopSet ReachableSet(long n)
    {
        for (;;) {
            StopSet s;
            s.ids = RandomStops(n);
            CDWordArray ids;
            for (long v : s.ids)
                ids.Add(static_cast<DWORD>(v));
            s.mtx.assign(static_cast<size_t>(n * n), 0.0);
            if (analyst->GetCostMtx(ids, s.mtx.data()) &&
                std::none_of(s.mtx.begin(), s.mtx.end(), [](double c) { return c < 0.0; }))
                return s;
        }
    }

    const std::vector<long>& MatrixStops(long n)
    {
        auto& s = matrixStops[n];
        if (s.empty())
            s = RandomStops(n);
        return s;
    }
    const std::vector<StopSet>& TourSets(long n)
    {
        auto& sets = tourSets[n];
        while (sets.size() < 5)
            sets.push_back(ReachableSet(n));
        return sets;
    }
    const std::vector<StopSet>& FixedSets(long n)
    {
        auto& sets = fixedSets[n];
        while (sets.size() < 5)
            sets.push_back(ReachableSet(n));
        return sets;
    }
};

State& Shared()
{
    static State s;
    return s;
}

void Fail(benchmark::State& st) { st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str()); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// ---- cost matrices ------------------------------------------------------------
void MatrixTvcore(benchmark::State& st, long n)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    CDWordArray ids;
    for (long v : s.MatrixStops(n))
        ids.Add(static_cast<DWORD>(v));
    std::vector<tagMTSP> recs(static_cast<size_t>(n * n));
    for (auto _ : st)
        if (!s.analyst->GetCostMtx(ids, recs.data()))
            return st.SkipWithError("GetCostMtx failed");
    double sum = 0;
    for (const tagMTSP& r : recs)
        sum += r.dCost;
    st.counters["matrix_sum"] = sum;
}

void MatrixBoost(benchmark::State& st, long n)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    const std::vector<long>& stops = s.MatrixStops(n);
    const CSR& g = *s.csr;
    std::vector<double> dist(boost::num_vertices(g));
    std::vector<uint32_t> pred(boost::num_vertices(g));
    std::vector<double> mtx(static_cast<size_t>(n * n));
    for (auto _ : st) {
        for (long i = 0; i < n; ++i) {
            boost::dijkstra_shortest_paths_no_color_map(
                g, static_cast<uint32_t>(stops[static_cast<size_t>(i)] - 1),
                boost::predecessor_map(pred.data()).distance_map(dist.data()).weight_map(
                    boost::get(boost::edge_weight, g)));
            for (long j = 0; j < n; ++j) {
                const double d = dist[static_cast<size_t>(stops[static_cast<size_t>(j)] - 1)];
                mtx[static_cast<size_t>(i * n + j)] = d == std::numeric_limits<double>::max() ? -1.0 : d;
            }
        }
    }
    double sum = 0;
    for (double c : mtx)
        sum += c;
    st.counters["matrix_sum"] = sum;
}

// ---- the heuristic --------------------------------------------------------------
double CycleCost(const std::vector<double>& m, long n, const std::vector<long>& tour)
{
    double c = 0;
    for (size_t i = 0; i < tour.size(); ++i)
        c += m[static_cast<size_t>(tour[i] * n + tour[(i + 1) % tour.size()])];
    return c;
}

void HeuristicTvcore(benchmark::State& st, long n)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    const std::vector<StopSet>& sets = s.TourSets(n);
    std::vector<double> costs, ms;
    for (auto _ : st) {
        costs.clear();
        ms.clear();
        for (const StopSet& set : sets) {
            std::vector<tagMTSP> recs(static_cast<size_t>(n * n));
            for (long k = 0; k < n * n; ++k)
                recs[static_cast<size_t>(k)] = {k / n, k % n, set.mtx[static_cast<size_t>(k)]};
            CDWordArray tour;
            const auto t0 = Clock::now();
            if (!s.analyst->InsertionOrder(recs.data(), n, 1, tour))
                return st.SkipWithError("no tour");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::vector<long> t;
            for (int i = 0; i < tour.GetSize(); ++i)
                t.push_back(static_cast<long>(tour[i]));
            costs.push_back(CycleCost(set.mtx, n, t));
        }
    }
    s.heuristicMedian[n] = Median(costs);
    st.counters["tour_median"] = s.heuristicMedian[n];
    if (s.peerMedian.count(n))
        st.counters["tour_vs_peer"] = s.heuristicMedian[n] / s.peerMedian[n];
    Summarise(st, ms);
}

void HeuristicBoost(benchmark::State& st, long n)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    const std::vector<StopSet>& sets = s.TourSets(n);
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    std::vector<double> costs, ms;
    for (auto _ : st) {
        costs.clear();
        ms.clear();
        for (const StopSet& set : sets) {
            const auto t0 = Clock::now();
            Graph g(static_cast<size_t>(n));
            for (long i = 0; i < n; ++i)
                for (long j = i + 1; j < n; ++j)
                    boost::add_edge(static_cast<size_t>(i), static_cast<size_t>(j),
                                    0.5 * (set.mtx[static_cast<size_t>(i * n + j)] +
                                           set.mtx[static_cast<size_t>(j * n + i)]),
                                    g);
            std::vector<size_t> cycle;
            boost::metric_tsp_approx_tour(g, std::back_inserter(cycle));
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // The tour closes on its first vertex; run it whichever way is
            // cheaper in the directed costs.
            std::vector<long> t(cycle.begin(), cycle.end() - 1);
            const double forward = CycleCost(set.mtx, n, t);
            std::reverse(t.begin(), t.end());
            costs.push_back(std::min(forward, CycleCost(set.mtx, n, t)));
        }
    }
    s.peerMedian[n] = Median(costs);
    st.counters["tour_median"] = s.peerMedian[n];
    Summarise(st, ms);
}

void HeuristicEntry(benchmark::State& st, long n)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    const std::vector<StopSet>& sets = s.TourSets(n);
    std::vector<double> costs;
    for (auto _ : st) {
        costs.clear();
        for (const StopSet& set : sets) {
            CDWordArray ids;
            for (long v : set.ids)
                ids.Add(static_cast<DWORD>(v));
            ids.Add(ids[0]);
            costs.push_back(s.analyst->FindTSPPath(ids, 1, 10000, 0));
        }
    }
    st.counters["tour_median"] = Median(costs);
}

// ---- branch and bound -------------------------------------------------------------
// The least cost of a path from stop 0 to stop n-1 through every stop, over
// subsets of the stops; -1 when none runs.
double HeldKarp(const std::vector<double>& m, long n)
{
    const double inf = std::numeric_limits<double>::infinity();
    const size_t full = (size_t{1} << n) - 1;
    std::vector<double> dp((full + 1) * static_cast<size_t>(n), inf);
    dp[1 * static_cast<size_t>(n) + 0] = 0.0;
    for (size_t mask = 1; mask <= full; mask += 2) {
        for (long j = 0; j < n; ++j) {
            const double here = dp[mask * static_cast<size_t>(n) + static_cast<size_t>(j)];
            if (here == inf || j == n - 1)
                continue;
            for (long k = 1; k < n; ++k) {
                const double step = m[static_cast<size_t>(j * n + k)];
                if ((mask >> k) & 1 || step < 0.0)
                    continue;
                double& next = dp[(mask | (size_t{1} << k)) * static_cast<size_t>(n) + static_cast<size_t>(k)];
                next = std::min(next, here + step);
            }
        }
    }
    const double best = dp[full * static_cast<size_t>(n) + static_cast<size_t>(n - 1)];
    return best == inf ? -1.0 : best;
}

// The matrix as the fixed-ends entry hands it to the branch and bound.
std::vector<double> FixedEnds(const std::vector<double>& m, long n)
{
    std::vector<double> f = m;
    for (long i = 0; i < n; ++i) {
        f[static_cast<size_t>(i * n + i)] = -1.0;
        f[static_cast<size_t>((n - 1) * n + i)] = -1.0;
        f[static_cast<size_t>(i * n)] = -1.0;
    }
    return f;
}

void BnBTvcore(benchmark::State& st, long n)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    const std::vector<StopSet>& sets = s.FixedSets(n);
    std::vector<double> ms;
    long optimal = 0;
    for (auto _ : st) {
        ms.clear();
        optimal = 0;
        for (const StopSet& set : sets) {
            std::vector<double> f = FixedEnds(set.mtx, n);
            CDWordArray path;
            const auto t0 = Clock::now();
            const double c = s.analyst->TSPAnalyse(f.data(), n, path, 10000);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (std::fabs(c - HeldKarp(f, n)) < 1e-6)
                ++optimal;
        }
    }
    st.counters["optimal_share"] = static_cast<double>(optimal) / static_cast<double>(sets.size());
    Summarise(st, ms);
}

void BnBHeldKarp(benchmark::State& st, long n)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    const std::vector<StopSet>& sets = s.FixedSets(n);
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (const StopSet& set : sets) {
            const std::vector<double> f = FixedEnds(set.mtx, n);
            const auto t0 = Clock::now();
            total += HeldKarp(f, n);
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
    auto add = [](const std::string& name, void (*fn)(benchmark::State&, long), long n) {
        RegisterBenchmark(name.c_str(), fn, n)->Unit(benchmark::kMillisecond);
    };
    for (long n : {10L, 50L, 200L}) {
        add("matrix/" + std::to_string(n) + "/tvcore", MatrixTvcore, n);
        add("matrix/" + std::to_string(n) + "/boost-dijkstra", MatrixBoost, n);
    }
    // The peer first, so that our row can report the ratio of the medians.
    for (long n : {20L, 50L, 100L, 200L}) {
        add("heuristic/" + std::to_string(n) + "/boost-metric-tsp", HeuristicBoost, n);
        add("heuristic/" + std::to_string(n) + "/tvcore", HeuristicTvcore, n);
    }
    add("heuristic/20/tvcore-entry", HeuristicEntry, 20);
    for (long n = 8; n <= 12; ++n) {
        add("bnb/" + std::to_string(n) + "/tvcore", BnBTvcore, n);
        add("bnb/" + std::to_string(n) + "/held-karp", BnBHeldKarp, n);
    }
    return tvbench::RunWithRatios(argc, argv, "tvcore");
}
