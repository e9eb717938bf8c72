// The sorted ID index against a plain std::sort and std::lower_bound over
// 1e6 IDs: sorting, and finding every ID once in random order.
//
// The index sorts positions by ID (it keeps the IDs in insertion order) and
// answers insertion positions; the peer sorts the IDs themselves and answers
// positions in the sorted array.

#include "BenchReport.h"
#include "vector/TvIDIndex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kCount = 1000000;

enum class Kind { Random32, Permutation, FewDistinct };

std::vector<long> MakeIDs(Kind kind)
{
    std::mt19937_64 rng(42);
    std::vector<long> ids(kCount);
    switch (kind) {
    case Kind::Random32: {
        std::uniform_int_distribution<long> d(0, INT32_MAX);
        for (long& id : ids)
            id = d(rng);
        break;
    }
    case Kind::Permutation:
        for (int i = 0; i < kCount; ++i)
            ids[static_cast<size_t>(i)] = i + 1;
        std::shuffle(ids.begin(), ids.end(), rng);
        break;
    case Kind::FewDistinct: {
        std::uniform_int_distribution<long> d(0, 999);
        for (long& id : ids)
            id = d(rng);
        break;
    }
    }
    return ids;
}

const std::vector<long>& IDs(Kind kind)
{
    static std::vector<long> cache[3];
    std::vector<long>& ids = cache[static_cast<int>(kind)];
    if (ids.empty())
        ids = MakeIDs(kind);
    return ids;
}

// The IDs to look up: every ID once, in an order of their own.
std::vector<long> Probes(Kind kind)
{
    std::vector<long> probes = IDs(kind);
    std::shuffle(probes.begin(), probes.end(), std::mt19937_64(7));
    return probes;
}

void SortTvIDIndex(benchmark::State& state, Kind kind)
{
    CArray<long, long&> ids;
    for (long id : IDs(kind))
        ids.Add(id);
    for (auto _ : state) {
        state.PauseTiming();
        CTvIDIndex index;
        index.SetAs(ids);
        state.ResumeTiming();
        index.Sort();
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void SortStd(benchmark::State& state, Kind kind)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<long> v = IDs(kind);
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void FindTvIDIndex(benchmark::State& state, Kind kind)
{
    CTvIDIndex index;
    for (long id : IDs(kind))
        index.Add(id);
    index.Sort();
    std::vector<long> probes = Probes(kind);
    for (auto _ : state) {
        long sum = 0;
        for (long id : probes)
            sum += index.FindID(id);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void FindStd(benchmark::State& state, Kind kind)
{
    std::vector<long> sorted = IDs(kind);
    std::sort(sorted.begin(), sorted.end());
    std::vector<long> probes = Probes(kind);
    for (auto _ : state) {
        long sum = 0;
        for (long id : probes)
            sum += std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Random32, "random31"}, {Kind::Permutation, "permutation"}, {Kind::FewDistinct, "1000-distinct"}};
    for (const auto& [kind, name] : kinds) {
        std::string k = name;
        auto arg = [kind = kind](void (*fn)(benchmark::State&, Kind)) {
            return [fn, kind](benchmark::State& st) { fn(st, kind); };
        };
        benchmark::RegisterBenchmark(("sort-1e6/" + k + "/tvcore").c_str(), arg(SortTvIDIndex))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("sort-1e6/" + k + "/std::sort").c_str(), arg(SortStd))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("find-1e6/" + k + "/tvcore").c_str(), arg(FindTvIDIndex))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("find-1e6/" + k + "/std::lower_bound").c_str(), arg(FindStd))
            ->Unit(benchmark::kMillisecond);
    }
    return tvbench::RunWithRatios(argc, argv);
}
