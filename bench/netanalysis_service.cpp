// Service areas against Boost Graph's Dijkstra stopped at the budget.
//
// The network is the benchmark grid of NetworkGrid.h (side × side nodes 10
// apart, FT and TF uniform in [1, 100), 5 % one-way arcs); this program uses
// a side of 300 (9e4 nodes, 1.8e5 arcs) unless TVCORE_BENCH_GRID_SIZE says
// otherwise. 20 centres are drawn at random among the nodes; each gets two
// budgets, the costs within which 1 % and 10 % of the nodes lie from it.
//
// Rows "service/<share>/<centres>" (1 or 20 centres per iteration; mean and
// p95 of one centre in milliseconds as counters):
//  - own-search (not compared): the bounded search alone (GetCoverSign), its two
//    arrays made by the first search and reused, as Boost's distance map;
//  - tvcore-area: FindServiceArea from the centre node, without result
//    datasets (the search with arrays of its own, and the cover route of
//    covered arc pieces), work that Boost's row does not do.
// The ratios are those of tvcore-area, the public entry.
//  - boost-dijkstra: dijkstra_shortest_paths_no_color_map_no_init on a
//    compressed sparse row graph of the same directed arcs, stopped by a
//    visitor when it examines the first vertex beyond the budget; its
//    distance and predecessor maps are made once and kept, and each search
//    resets only the vertices the one before it discovered (GridGraph.h).
// Before timing, the nodes each search settles are checked against the
// vertices Boost examines within the budget. The model and the graph are
// built before the clock starts.
#include "BenchReport.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"

#include <benchmark/benchmark.h>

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
    using CTvNetworkAnalyst::FindIndex;
    using CTvNetworkAnalyst::GetCoverSign;
};

using Graph = GridGraph;

constexpr int kCentres = 20;

struct Centre {
    long id;
    double budget[2];  // 1 % and 10 % of the nodes
};

struct State {
    int side = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Analyst> analyst;
    std::unique_ptr<Graph> g;
    std::vector<Centre> centres;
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
        if (!BindGrid(*analyst, net, error))
            return false;
        g = GridCopy(*analyst, side);
        PickCentres();
        return true;
    }

    uint32_t Nodes() const { return static_cast<uint32_t>(side) * static_cast<uint32_t>(side); }

    // Random centres; each one's budgets are the costs of its 1 % and 10 %
    // nearest nodes (by a full search).
    void PickCentres()
    {
        std::mt19937 rng(777);
        std::uniform_int_distribution<long> pick(0, static_cast<long>(Nodes()) - 1);
        std::vector<double> dist(Nodes());
        while (static_cast<int>(centres.size()) < kCentres) {
            const long v = pick(rng);
            boost::dijkstra_shortest_paths(*g, static_cast<uint32_t>(v),
                                           boost::distance_map(boost::make_iterator_property_map(
                                                                   dist.data(), boost::get(boost::vertex_index, *g)))
                                               .weight_map(boost::get(boost::edge_weight, *g)));
            std::vector<double> reached;
            for (double d : dist)
                if (d < std::numeric_limits<double>::max())
                    reached.push_back(d);
            const size_t n1 = Nodes() / 100, n10 = Nodes() / 10;
            if (reached.size() < n10)
                continue;  // a centre that cannot leave its corner
            std::sort(reached.begin(), reached.end());
            centres.push_back({v + 1, {reached[n1 - 1], reached[n10 - 1]}});
        }
    }
};

State& Shared()
{
    static State s;
    return s;
}

struct BeyondBudget {};

// Stops the search at the first vertex examined beyond the budget.
struct StopBeyond : boost::default_dijkstra_visitor {
    StopBeyond(const double* d, double m) : dist(d), budget(m) {}
    template <class G>
    void examine_vertex(uint32_t u, const G&) const
    {
        if (dist[u] > budget + 1e-10)
            throw BeyondBudget();
    }
    const double* dist;
    double budget;
};

// Boost's search from the centre, with kept maps.
void BoostArea(const Graph& g, uint32_t centre, double budget, KeptMaps& maps)
{
    try {
        KeptDijkstra(g, centre, maps, StopBeyond(maps.dist.data(), budget));
    } catch (const BeyondBudget&) {
    }
}

void Fail(benchmark::State& st) { st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str()); }

// The settled nodes of our search against Boost's vertices within the budget.
bool Check(State& s, int share, int nCentres)
{
    static bool checked[2][2];
    bool& done = checked[share][nCentres > 1 ? 1 : 0];
    if (done)
        return true;
    KeptMaps maps(s.Nodes());
    const std::vector<double>& dist = maps.dist;
    for (int i = 0; i < nCentres; ++i) {
        const Centre& c = s.centres[static_cast<size_t>(i)];
        unsigned char* state = nullptr;
        double* cost = nullptr;
        const int ok = s.analyst->GetCoverSign(s.analyst->FindIndex(c.id), state, cost, c.budget[share], -1, -1.0,
                                               -1.0);
        long ours = 0;
        bool same = ok == 1;
        BoostArea(*s.g, static_cast<uint32_t>(c.id - 1), c.budget[share], maps);
        for (uint32_t v = 0; ok && v < s.Nodes(); ++v) {
            const bool settled = (state[v] & 0x7F) != 0;
            const bool within = dist[v] <= c.budget[share] + 1e-10;
            ours += settled ? 1 : 0;
            if (settled != within || (settled && std::fabs(cost[v] - dist[v]) > 1e-9 * std::max(1.0, dist[v])))
                same = false;
        }
        delete[] state;
        delete[] cost;
        if (!same) {
            std::fprintf(stderr, "centre %ld: settled nodes differ from Boost's\n", c.id);
            return false;
        }
        if (i == 0)
            std::fprintf(stderr, "share %s: centre %ld settles %ld of %u nodes\n", share ? "10%" : "1%", c.id, ours,
                         s.Nodes());
    }
    done = true;
    return true;
}

void Search(benchmark::State& st, int share, int nCentres)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    if (!Check(s, share, nCentres))
        return st.SkipWithError("the search differs from Boost's");
    // The arrays are made by the first search and reused, as Boost's
    // distance map is.
    std::vector<double> ms;
    long settled = 0;
    unsigned char* state = nullptr;
    double* cost = nullptr;
    for (auto _ : st) {
        for (int i = 0; i < nCentres; ++i) {
            const Centre& c = s.centres[static_cast<size_t>(i)];
            const auto t0 = Clock::now();
            s.analyst->GetCoverSign(s.analyst->FindIndex(c.id), state, cost, c.budget[share], -1, -1.0, -1.0);
            settled += state[0];
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    delete[] state;
    delete[] cost;
    benchmark::DoNotOptimize(settled);
    Summarise(st, ms);
}

void Area(benchmark::State& st, int share, int nCentres)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    if (!Check(s, share, nCentres))
        return st.SkipWithError("the search differs from Boost's");
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        for (int i = 0; i < nCentres; ++i) {
            const Centre& c = s.centres[static_cast<size_t>(i)];
            const auto t0 = Clock::now();
            total += s.analyst->FindServiceArea(c.id, c.budget[share], 1, 0);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    if (total <= 0)
        return st.SkipWithError("no service area was found");
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void Boost(benchmark::State& st, int share, int nCentres)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    if (!Check(s, share, nCentres))
        return st.SkipWithError("the search differs from Boost's");
    KeptMaps maps(s.Nodes());
    std::vector<double> ms;
    long total = 0;
    for (auto _ : st) {
        for (int i = 0; i < nCentres; ++i) {
            const Centre& c = s.centres[static_cast<size_t>(i)];
            const auto t0 = Clock::now();
            BoostArea(*s.g, static_cast<uint32_t>(c.id - 1), c.budget[share], maps);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            total += static_cast<long>(maps.seen.size());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

}  // namespace

int main(int argc, char** argv)
{
    using benchmark::RegisterBenchmark;
    const char* shares[] = {"1pct", "10pct"};
    for (int share = 0; share < 2; ++share) {
        for (int n : {1, kCentres}) {
            const std::string row = std::string("service/") + shares[share] + "/" + std::to_string(n) + "centre" +
                                    (n > 1 ? "s" : "");
            RegisterBenchmark((row + "/own-search").c_str(), Search, share, n)->Unit(benchmark::kMillisecond);
            RegisterBenchmark((row + "/tvcore-area").c_str(), Area, share, n)->Unit(benchmark::kMillisecond);
            RegisterBenchmark((row + "/boost-dijkstra").c_str(), Boost, share, n)->Unit(benchmark::kMillisecond);
        }
    }
    return tvbench::RunWithRatios(argc, argv);
}
