// Time-dependent least-cost searches against Boost Graph's Dijkstra with a
// time-dependent distance-combine function.
//
// The network is the benchmark grid of NetworkGrid.h (1000 × 1000 nodes,
// about 4e6 directed arcs, weights in [1, 100), 5 % one-way arcs) unless
// TVCORE_BENCH_GRID_SIZE says otherwise. Every arc is tied to one of three
// time-segment arrays (by its arc ID modulo 3) of five segments with
// different boundaries; its impedance in segment k is its weight times a
// factor that grows with k (different per array), so that arriving later
// never means leaving earlier (first in, first out) for departures within
// the first segment of every array and journeys shorter than a cycle.
//
// Row time/node-to-node: 1000 random pairs and departures; tvcore's
// ShortestPathTimeSensitive against dijkstra_shortest_paths on a compressed
// sparse row graph of the same directed arcs, whose distance-combine
// function prices each arc at the segment holding the departure plus the
// distance so far (looked up among the array's segment ends), stopped by a
// visitor when the target is examined. The costs are checked equal first.
// Counters give the mean and p95 time of one search in milliseconds. The
// model, the impedances and the graph are built before the clock starts.
#include "BenchReport.h"
#include "GridGraph.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"

#include <benchmark/benchmark.h>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tvbench;

class Analyst : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::ShortestPathTimeSensitive;
};

constexpr int kArrays = 3;
constexpr int kSegments = 5;
// Segment lengths and impedance factors of the arrays; the last segment is
// long enough that no journey runs past the cycle.
const long kLengths[kArrays][kSegments] = {{20000, 15000, 25000, 40000, 100000000},
                                           {12000, 30000, 20000, 50000, 100000000},
                                           {15000, 10000, 35000, 30000, 100000000}};
const double kFactors[kArrays][kSegments] = {
    {1.0, 1.2, 1.4, 1.6, 1.8}, {0.8, 1.0, 1.3, 1.5, 2.0}, {1.1, 1.15, 1.5, 1.7, 1.9}};

// One directed arc of the Boost graph: its array and its impedance per segment.
struct ArcImps {
    int array;
    float imps[kSegments];
};

using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, uint32_t, boost::no_property,
                                                 uint32_t, uint32_t>;

struct State {
    int side = 0;
    std::unique_ptr<CTvSqliteDataSource> src;
    std::unique_ptr<Analyst> analyst;
    std::vector<ArcImps> arcs;  // by edge bundle
    std::unique_ptr<Graph> g;
    std::vector<std::pair<long, long>> pairs;  // node IDs
    std::vector<float> departures;
    std::string error;

    bool Ready()
    {
        if (g)
            return true;
        if (!error.empty())
            return false;
        side = GridSide();
        src = std::make_unique<CTvSqliteDataSource>();
        CDatasetVector* net = OpenGrid(*src, side, error);
        if (!net)
            return false;
        analyst = std::make_unique<Analyst>();
        analyst->SetDatasetNetwork(net);
        analyst->SetFTWeightField("FT");
        analyst->SetTFWeightField("TF");
        if (!analyst->CreateAdjMatrix() || !analyst->InitTimeSegMatrix(0.0f)) {
            error = "the model cannot be built";
            return false;
        }
        for (int a = 0; a < kArrays; ++a) {
            CArray<long, long> lengths;
            for (int k = 0; k < kSegments; ++k)
                lengths.Add(kLengths[a][k]);
            analyst->SetTimeSegmentArray(lengths, a);
        }
        const auto t0 = Clock::now();
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        std::vector<uint32_t> bundles;
        auto tie = [&](long arc, long from, long to) {
            const int a = static_cast<int>(arc % kArrays);
            for (int dir = 0; dir < 2; ++dir) {
                const long u = dir == 0 ? from : to;
                const long v = dir == 0 ? to : from;
                const double w = analyst->GetEdgeImp(arc, u, v);
                TimeSegmentInfo info;
                info.m_nArcID = dir == 0 ? arc : -arc;
                info.m_nTimeSegID = a;
                ArcImps imps{a, {}};
                for (int k = 0; k < kSegments; ++k) {
                    imps.imps[k] = w < 0.0 ? -1.0f : static_cast<float>(w * kFactors[a][k]);
                    info.m_aSegIndexes.Add(k);
                    info.m_aImps.Add(imps.imps[k]);
                }
                analyst->SetTimeSegmentInfo(info, 0.0f);
                if (w >= 0.0) {
                    edges.emplace_back(static_cast<uint32_t>(u - 1), static_cast<uint32_t>(v - 1));
                    bundles.push_back(static_cast<uint32_t>(arcs.size()));
                    arcs.push_back(imps);
                }
            }
        };
        ForEachGridArc(GridIds{side}, tie);
        g = std::make_unique<Graph>(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), bundles.begin(),
                                    static_cast<uint32_t>(side) * static_cast<uint32_t>(side));
        std::fprintf(stderr, "impedances and graph made in %.1f s\n",
                     std::chrono::duration<double>(Clock::now() - t0).count());
        std::mt19937 rng(1234);
        std::uniform_int_distribution<long> id(1, static_cast<long>(side) * side);
        std::uniform_real_distribution<float> dep(0.0f, 10000.0f);
        for (int i = 0; i < 1000; ++i) {
            pairs.emplace_back(id(rng), id(rng));
            departures.push_back(dep(rng));
        }
        return true;
    }
};

State& Shared()
{
    static State s;
    return s;
}

void Fail(benchmark::State& st) { st.SkipWithError(Shared().error.empty() ? "set-up failed" : Shared().error.c_str()); }

// The distance so far plus the arc's impedance at the segment of its array
// that holds the departure plus that distance.
struct TimeCombine {
    const std::vector<ArcImps>* arcs;
    double departure;
    double operator()(double d, uint32_t e) const
    {
        const ArcImps& a = (*arcs)[e];
        const double t = departure + d;
        double end = 0.0;
        int k = 0;
        for (; k + 1 < kSegments; ++k) {
            end += static_cast<double>(kLengths[a.array][k]);
            if (end >= t)
                break;
        }
        return static_cast<double>(a.imps[k]) + d;
    }
};

double BoostCost(State& s, size_t i, std::vector<double>& dist, std::vector<uint32_t>& pred)
{
    const uint32_t a = static_cast<uint32_t>(s.pairs[i].first - 1);
    const uint32_t b = static_cast<uint32_t>(s.pairs[i].second - 1);
    try {
        const auto index = boost::get(boost::vertex_index, *s.g);
        boost::dijkstra_shortest_paths(
            *s.g, a,
            boost::predecessor_map(boost::make_iterator_property_map(pred.data(), index))
                .distance_map(boost::make_iterator_property_map(dist.data(), index))
                .weight_map(boost::get(boost::edge_bundle, *s.g))
                .distance_combine(TimeCombine{&s.arcs, s.departures[i]})
                .visitor(StopAt(b)));
    } catch (const FoundTarget&) {
    }
    return dist[b] == std::numeric_limits<double>::max() ? -1.0 : dist[b];
}

void Tvcore(benchmark::State& st)
{
    State& s = Shared();
    if (!s.Ready())
        return Fail(st);
    // The costs first, checked against Boost's.
    {
        std::vector<double> dist(boost::num_vertices(*s.g));
        std::vector<uint32_t> pred(dist.size());
        for (size_t i = 0; i < s.pairs.size(); ++i) {
            CDWordArray arcs, nodes;
            const double ours = s.analyst->ShortestPathTimeSensitive(s.pairs[i].first, s.pairs[i].second,
                                                                     s.departures[i], arcs, nodes, -1, -1);
            const double peer = BoostCost(s, i, dist, pred);
            if (std::fabs(ours - peer) > 1e-9 * std::max(1.0, peer)) {
                std::fprintf(stderr, "search %zu: tvcore %.12g, boost %.12g\n", i, ours, peer);
                return st.SkipWithError("costs differ from Boost's");
            }
        }
    }
    std::vector<double> ms;
    double total = 0;
    for (auto _ : st) {
        ms.clear();
        for (size_t i = 0; i < s.pairs.size(); ++i) {
            CDWordArray arcs, nodes;
            const auto t0 = Clock::now();
            total += s.analyst->ShortestPathTimeSensitive(s.pairs[i].first, s.pairs[i].second, s.departures[i], arcs,
                                                          nodes, -1, -1);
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
        for (size_t i = 0; i < s.pairs.size(); ++i) {
            const auto t0 = Clock::now();
            total += BoostCost(s, i, dist, pred);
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
    RegisterBenchmark("time/node-to-node/tvcore", Tvcore)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("time/node-to-node/boost-dijkstra", Boost)->Unit(benchmark::kMillisecond);
    return tvbench::RunWithRatios(argc, argv);
}
