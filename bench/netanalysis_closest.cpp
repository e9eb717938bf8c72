// Closest facility against Boost Graph, on the benchmark grid of
// NetworkGrid.h (side × side nodes, 1000 by default: 1e6 nodes and 2e6 arcs,
// FT and TF uniform in [1, 100), 5 % one-way arcs), stored through the
// SQLite reference engine.
//
// One set of 1000 facilities at random nodes; 200 events at random nodes;
// each call finds the k = 5 facilities nearest one event, with their paths.
// Rows (the time of 200 calls, the copies of the facility list made with
// the clock paused; mean and p95 of one call in milliseconds as counters):
//  - closest/k5: tvcore's FindClosestFacility by node IDs (no result
//    datasets), tvcore's light form FindClosestFacilityEx, and Boost's
//    dijkstra_shortest_paths_no_color_map_no_init on a compressed sparse
//    row graph of the same arcs and costs, stopped by a visitor when the
//    fifth facility is examined, its paths read from the predecessor map;
//    its distance and predecessor maps are made once and kept, and each
//    search resets only the vertices the one before it discovered
//    (GridGraph.h).
// The model and the CSR graph are built once, before the clock starts; the
// facilities found are checked against Boost's before timing.
#include "BenchReport.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"
#include "network/TvNetworkModel.h"

#include <benchmark/benchmark.h>
#include <boost/graph/dijkstra_shortest_paths_no_color_map.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tvbench;

constexpr long kWanted = 5;
constexpr int kFacilities = 1000;
constexpr int kEvents = 200;

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::FindIndex;
    long NodeCount() const { return m_NodeIDs.GetSize(); }
};

using Graph = GridGraph;

struct State {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* net = nullptr;
    std::unique_ptr<Analyst> analyst;
    std::unique_ptr<Graph> g;
    std::vector<long> facilityIDs;
    std::vector<long> events;
    std::vector<char> isFacility;  // by node index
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
        if (!BindGrid(*analyst, net, error))
            return false;
        g = GridCopy(*analyst, side);
        const uint32_t n = static_cast<uint32_t>(analyst->NodeCount());

        std::mt19937 rng(20241214);
        std::uniform_int_distribution<long> node(1, static_cast<long>(side) * side);
        isFacility.assign(n, 0);
        while (static_cast<int>(facilityIDs.size()) < kFacilities) {
            const long id = node(rng);
            const long v = analyst->FindIndex(id);
            if (v >= 0 && !isFacility[static_cast<size_t>(v)]) {
                isFacility[static_cast<size_t>(v)] = 1;
                facilityIDs.push_back(id);
            }
        }
        for (int i = 0; i < kEvents; ++i)
            events.push_back(node(rng));
        return true;
    }
};

State& Shared()
{
    static State state;
    return state;
}

void Fail(benchmark::State& st)
{
    st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str());
}

CDWordArray Facilities(const State& s)
{
    CDWordArray a;
    for (long id : s.facilityIDs)
        a.Add(static_cast<DWORD>(id));
    return a;
}

// ---- Boost ------------------------------------------------------------------
struct Enough {};

struct StopAfterK : boost::default_dijkstra_visitor {
    StopAfterK(const std::vector<char>& f, std::vector<uint32_t>& found) : isFacility(&f), out(&found) {}
    template <class G>
    void examine_vertex(uint32_t u, const G&) const
    {
        if ((*isFacility)[u]) {
            out->push_back(u);
            if (static_cast<long>(out->size()) == kWanted)
                throw Enough();
        }
    }
    const std::vector<char>* isFacility;
    std::vector<uint32_t>* out;
};

// The k nearest facilities with their costs and paths (as vertex lists).
double BoostNearest(const Graph& g, uint32_t source, const std::vector<char>& isFacility, KeptMaps& maps,
                    std::vector<uint32_t>& found, std::vector<uint32_t>& paths)
{
    found.clear();
    paths.clear();
    try {
        KeptDijkstra(g, source, maps, StopAfterK(isFacility, found));
    } catch (const Enough&) {
    }
    double sum = 0.0;
    for (uint32_t f : found) {
        sum += maps.dist[f];
        for (uint32_t v = f; v != source; v = maps.pred[v])
            paths.push_back(v);
        paths.push_back(source);
    }
    return sum;
}

// ---- the check before timing ----------------------------------------------
bool Agree(State& s)
{
    KeptMaps maps(boost::num_vertices(*s.g));
    const std::vector<double>& dist = maps.dist;
    std::vector<uint32_t> found, paths;
    for (size_t i = 0; i < 20 && i < s.events.size(); ++i) {
        const long event = s.events[i];
        const double boostSum = BoostNearest(*s.g, static_cast<uint32_t>(s.analyst->FindIndex(event)), s.isFacility,
                                             maps, found, paths);
        CDWordArray facilities = Facilities(s);
        CArray<double, double> costs;
        long nCount = kWanted;
        const double sum = s.analyst->FindClosestFacility(event, facilities, nCount, costs, 0.0, 1);
        if (nCount != static_cast<long>(found.size()) || std::fabs(sum - boostSum) > 1e-6 * (1.0 + boostSum)) {
            std::fprintf(stderr, "event %ld: tvcore %ld facilities, sum %.9g; boost %zu, sum %.9g\n", event, nCount,
                         sum, found.size(), boostSum);
            return false;
        }
        CDWordArray light = Facilities(s);
        CDWordArray arcs, nodes;
        CArray<double, double> lightCosts;
        long nLight = kWanted;
        if (!s.analyst->FindClosestFacilityEx(event, light, nLight, arcs, nodes, lightCosts, 0.0, 0) ||
            nLight != nCount) {
            std::fprintf(stderr, "event %ld: the light form found %ld\n", event, nLight);
            return false;
        }
        for (long k = 0; k < nCount; ++k) {
            if (std::fabs(costs[k] - dist[found[static_cast<size_t>(k)]]) > 1e-6 * (1.0 + costs[k]) ||
                std::fabs(lightCosts[k] - costs[k]) > 1e-9 * (1.0 + costs[k])) {
                std::fprintf(stderr, "event %ld: facility %ld costs differ\n", event, k);
                return false;
            }
        }
    }
    return true;
}

bool Checked()
{
    static int checked = -1;
    State& s = Shared();
    if (checked < 0) {
        checked = s.Ready() && Agree(s) ? 1 : 0;
        if (!checked && s.error.empty())
            s.error = "results differ from Boost's";
    }
    return checked == 1;
}

// ---- rows -------------------------------------------------------------------
// The copies of the facility list that the calls of one iteration rewrite,
// made with the clock paused.
std::vector<CDWordArray> Copies(benchmark::State& st, const State& s)
{
    st.PauseTiming();
    std::vector<CDWordArray> lists(s.events.size());
    for (CDWordArray& a : lists)
        a.Copy(Facilities(s));
    st.ResumeTiming();
    return lists;
}

void NodeFormTvcore(benchmark::State& st)
{
    if (!Checked())
        return Fail(st);
    State& s = Shared();
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        std::vector<CDWordArray> lists = Copies(st, s);
        for (size_t i = 0; i < s.events.size(); ++i) {
            const long event = s.events[i];
            CDWordArray& facilities = lists[i];
            CArray<double, double> costs;
            long nCount = kWanted;
            const auto t0 = Clock::now();
            total += s.analyst->FindClosestFacility(event, facilities, nCount, costs, 0.0, 1);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void LightFormTvcore(benchmark::State& st)
{
    if (!Checked())
        return Fail(st);
    State& s = Shared();
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        std::vector<CDWordArray> lists = Copies(st, s);
        for (size_t i = 0; i < s.events.size(); ++i) {
            const long event = s.events[i];
            CDWordArray& facilities = lists[i];
            CDWordArray arcs, nodes;
            CArray<double, double> costs;
            long nCount = kWanted;
            const auto t0 = Clock::now();
            s.analyst->FindClosestFacilityEx(event, facilities, nCount, arcs, nodes, costs, 0.0, 0);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            for (int k = 0; k < costs.GetSize(); ++k)
                total += costs[k];
        }
    }
    benchmark::DoNotOptimize(total);
    Summarise(st, ms);
}

void Boost(benchmark::State& st)
{
    if (!Checked())
        return Fail(st);
    State& s = Shared();
    const Graph& g = *s.g;
    KeptMaps maps(boost::num_vertices(g));
    std::vector<uint32_t> found, paths;
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (long event : s.events) {
            const uint32_t source = static_cast<uint32_t>(s.analyst->FindIndex(event));
            const auto t0 = Clock::now();
            total += BoostNearest(g, source, s.isFacility, maps, found, paths);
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
    RegisterBenchmark("closest/k5/tvcore-node-form", NodeFormTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("closest/k5/tvcore-light-form", LightFormTvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("closest/k5/boost-dijkstra", Boost)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv, "tvcore-node-form");
}
