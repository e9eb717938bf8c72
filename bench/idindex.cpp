// The sorted ID index against a plain std::sort, Boost's spreadsort (a radix
// sort, as the index's own is) and std::lower_bound over 1e6 IDs: sorting,
// finding every ID once in random order, and looking for 1e6 IDs that are
// absent.
//
// The index sorts positions by ID (it keeps the IDs in insertion order) and
// answers insertion positions; the peer sorts the IDs themselves and answers
// positions in the sorted array.

#include "BenchReport.h"
#include "vector/TvIDIndex.h"

#include <benchmark/benchmark.h>
#include <boost/sort/spreadsort/integer_sort.hpp>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kCount = static_cast<int>(tvbench::Size(1000000, 50000));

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

void SortSpreadsort(benchmark::State& state, Kind kind)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<long> v = IDs(kind);
        state.ResumeTiming();
        boost::sort::spreadsort::integer_sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// IDs that the set lacks: negative ones between and beyond the stored
// values' range for the dense sets, odd gaps for the random set.
std::vector<long> AbsentProbes(Kind kind)
{
    std::vector<long> probes = Probes(kind);
    for (long& id : probes)
        id = kind == Kind::Random32 ? -id - 1 : id + 2 * kCount;
    return probes;
}

void FindTvIDIndex(benchmark::State& state, Kind kind, bool bAbsent)
{
    CTvIDIndex index;
    for (long id : IDs(kind))
        index.Add(id);
    index.Sort();
    std::vector<long> probes = bAbsent ? AbsentProbes(kind) : Probes(kind);
    for (auto _ : state) {
        long sum = 0;
        for (long id : probes)
            sum += index.FindID(id);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void FindStd(benchmark::State& state, Kind kind, bool bAbsent)
{
    std::vector<long> sorted = IDs(kind);
    std::sort(sorted.begin(), sorted.end());
    std::vector<long> probes = bAbsent ? AbsentProbes(kind) : Probes(kind);
    for (auto _ : state) {
        long sum = 0;
        for (long id : probes) {
            auto it = std::lower_bound(sorted.begin(), sorted.end(), id);
            sum += (it != sorted.end() && *it == id) ? it - sorted.begin() : -1;
        }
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
        benchmark::RegisterBenchmark(("sort-1e6/" + k + "/spreadsort").c_str(), arg(SortSpreadsort))
            ->Unit(benchmark::kMillisecond);
        for (bool absent : {false, true}) {
            const std::string row = absent ? "find-absent-1e6/" : "find-1e6/";
            benchmark::RegisterBenchmark((row + k + "/tvcore").c_str(),
                                         [kind = kind, absent](benchmark::State& st) { FindTvIDIndex(st, kind, absent); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((row + k + "/std::lower_bound").c_str(),
                                         [kind = kind, absent](benchmark::State& st) { FindStd(st, kind, absent); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return tvbench::RunWithRatios(argc, argv);
}
