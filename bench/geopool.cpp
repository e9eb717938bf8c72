// Geometry cache: 1e6 lines of 10 vertices put into a cache of a 20 MiB
// budget, then 1e6 gets in ID order and 1e6 gets at random IDs; with IDs
// 1..1e6 (dense) and with every third ID (gapped).
//
// Rows (one iteration is the whole pass of 1e6 operations; the cache of the
// get rows is filled beforehand with the timer paused):
//  - pool-<ids>-put/tvcore, -get-seq/tvcore, -get-rand/tvcore: CTvGeoPool,
//    the lines handed over (bCopy 0), copies handed out (GetGeometry).
//  - .../boost-lru: a Boost.MultiIndex container with a hashed index on the
//    ID and a sequenced index as an LRU list, under the same byte budget and
//    counting each line the same way (its stored size plus 72); a get moves
//    the entry to the front and hands out a copy, an overflow evicts from the
//    back.
// Items are operations.

#include "BenchReport.h"
#include "afx/WinApi.h"
#include "datamodel/TvGeoPool.h"
#include "tvgeom/tvgeom.h"

#include <benchmark/benchmark.h>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

const long kCount = tvbench::Size(1000000, 50000);
constexpr unsigned long kBudget = 20971520;

long IdOf(long k, bool bGapped)
{
    return bGapped ? 3 * (k + 1) : k + 1;
}

CGeoLine* Line(long id)
{
    CPoint2D pts[10];
    for (int i = 0; i < 10; ++i)
        pts[i] = CPoint2D(static_cast<double>(id % 1000) + i, static_cast<double>(id / 1000) + 0.5 * i);
    CGeoLine* l = new CGeoLine;
    l->MakePolyline(pts, 10, 1);
    l->SetID(id);
    return l;
}

const std::vector<long>& RandomIds(bool bGapped)
{
    static std::vector<long> ids[2];
    std::vector<long>& v = ids[bGapped ? 1 : 0];
    if (v.empty()) {
        std::mt19937 rng(42);
        std::uniform_int_distribution<long> pick(0, kCount - 1);
        v.reserve(kCount);
        for (long i = 0; i < kCount; ++i)
            v.push_back(IdOf(pick(rng), bGapped));
    }
    return v;
}

// ---- the peer -------------------------------------------------------------------------------

class BoostLru {
public:
    explicit BoostLru(unsigned long budget) : m_budget(budget) {}
    ~BoostLru()
    {
        for (const Entry& e : m_entries)
            delete e.pGeo;
    }
    BoostLru(const BoostLru&) = delete;
    BoostLru& operator=(const BoostLru&) = delete;

    int Put(CElemGeometry* pGeo)
    {
        const unsigned long size = static_cast<unsigned long>(pGeo->GetSize()) + 72;
        if (size > m_budget) {
            delete pGeo;
            return 0;
        }
        auto& byId = m_entries.get<1>();
        auto it = byId.find(pGeo->GetID());
        if (it != byId.end()) {
            m_used -= it->size;
            delete it->pGeo;
            byId.erase(it);
        }
        auto& lru = m_entries.get<0>();
        while (m_used + size > m_budget && !lru.empty()) {
            m_used -= lru.back().size;
            delete lru.back().pGeo;
            lru.pop_back();
        }
        lru.push_front(Entry{pGeo->GetID(), pGeo, size});
        m_used += size;
        return 1;
    }
    CElemGeometry* Get(long id)
    {
        auto& byId = m_entries.get<1>();
        auto it = byId.find(id);
        if (it == byId.end())
            return nullptr;
        auto& lru = m_entries.get<0>();
        lru.relocate(lru.begin(), m_entries.project<0>(it));
        return CElementManager::CloneGeometry(it->pGeo);
    }

private:
    struct Entry {
        long id;
        CElemGeometry* pGeo;
        unsigned long size;
    };
    using Container = boost::multi_index_container<
        Entry, boost::multi_index::indexed_by<
                   boost::multi_index::sequenced<>,
                   boost::multi_index::hashed_unique<boost::multi_index::member<Entry, long, &Entry::id>>>>;
    Container m_entries;
    unsigned long m_budget;
    unsigned long m_used = 0;
};

// ---- rows ------------------------------------------------------------------------------------

std::unique_ptr<CTvGeoPool> FilledPool(bool bGapped)
{
    std::unique_ptr<CTvGeoPool> pool(new CTvGeoPool);
    pool->SetLimitSize(kBudget);
    for (long k = 0; k < kCount; ++k)
        pool->PutGeometry(Line(IdOf(k, bGapped)), 0);
    return pool;
}

std::unique_ptr<BoostLru> FilledPeer(bool bGapped)
{
    std::unique_ptr<BoostLru> peer(new BoostLru(kBudget));
    for (long k = 0; k < kCount; ++k)
        peer->Put(Line(IdOf(k, bGapped)));
    return peer;
}

void PutTvcore(benchmark::State& state, bool bGapped)
{
    for (auto _ : state) {
        std::unique_ptr<CTvGeoPool> pool = FilledPool(bGapped);
        benchmark::DoNotOptimize(pool->GetGeometryCount());
        state.PauseTiming();
        pool.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void PutBoost(benchmark::State& state, bool bGapped)
{
    for (auto _ : state) {
        std::unique_ptr<BoostLru> peer = FilledPeer(bGapped);
        state.PauseTiming();
        peer.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void GetTvcore(benchmark::State& state, bool bGapped, bool bRandom)
{
    std::unique_ptr<CTvGeoPool> pool = FilledPool(bGapped);
    const std::vector<long>& random = RandomIds(bGapped);
    long found = 0;
    for (auto _ : state) {
        for (long k = 0; k < kCount; ++k) {
            CElemGeometry* g = nullptr;
            found += pool->GetGeometry(bRandom ? random[static_cast<size_t>(k)] : IdOf(k, bGapped), g);
            delete g;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * kCount);
}

void GetBoost(benchmark::State& state, bool bGapped, bool bRandom)
{
    std::unique_ptr<BoostLru> peer = FilledPeer(bGapped);
    const std::vector<long>& random = RandomIds(bGapped);
    long found = 0;
    for (auto _ : state) {
        for (long k = 0; k < kCount; ++k) {
            CElemGeometry* g = peer->Get(bRandom ? random[static_cast<size_t>(k)] : IdOf(k, bGapped));
            found += g != nullptr;
            delete g;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

int main(int argc, char** argv)
{
    // A machine with plenty of free memory; the budget is set to 20 MiB.
    TvSetMemoryStatus(16ull << 30, 8ull << 30);
    for (bool gapped : {false, true}) {
        const std::string ids = gapped ? "pool-gapped" : "pool-dense";
        benchmark::RegisterBenchmark((ids + "-put/tvcore").c_str(),
                                     [gapped](benchmark::State& s) { PutTvcore(s, gapped); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((ids + "-put/boost-lru").c_str(),
                                     [gapped](benchmark::State& s) { PutBoost(s, gapped); })
            ->Unit(benchmark::kMillisecond);
        for (bool random : {false, true}) {
            const std::string row = ids + (random ? "-get-rand" : "-get-seq");
            benchmark::RegisterBenchmark((row + "/tvcore").c_str(),
                                         [gapped, random](benchmark::State& s) { GetTvcore(s, gapped, random); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((row + "/boost-lru").c_str(),
                                         [gapped, random](benchmark::State& s) { GetBoost(s, gapped, random); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return tvbench::RunWithRatios(argc, argv);
}
