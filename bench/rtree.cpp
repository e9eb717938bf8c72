// The packed R-tree against Boost.Geometry's packed rtree and GEOS's STRtree:
// bulk build, and window queries of 0.01 %, 0.1 % and 1 % of the extent,
// over 1e5 and 1e6 rectangles spread uniformly or in clusters.
//
// Each query answers the IDs of the objects whose rectangles meet the window.
// For the packed R-tree that is Query (leaf IDs) followed by reading the
// leaves from the leaf storage, kept in memory here as an engine with a
// memory-resident store would: every object of an inside leaf, and the
// objects of a crossing leaf that meet the integer query rectangle. The
// build includes converting the rectangles to the tree's integer coordinates
// and writing every leaf block to the store.
//
// tvcore-single is the single layout (midpoint splits), tvcore-pair the pair
// of trees for small and large objects (minimum-overlap splits); both with
// size number 1, leaves of at most 50 objects and trunks of at most 8
// children.
//
// Boost's tree is built from the whole range (its packing algorithm) with at
// most 16 values per node; GEOS's with node capacity 10 (built on the first
// query). Inputs (boxes, GEOS geometries) are made before the clock starts;
// the packed R-tree's item array and leaf store keep their memory from one
// build to the next, as an engine's storage would.

#include "BenchReport.h"
#include "datamodel/TvLongArray.h"
#include "vector/TvDBRTree.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <geos_c.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

constexpr double kExtent = 1e6;
constexpr int kWindows = 2000;

struct Box {
    double minx, miny, maxx, maxy;
};

enum class Spread { Uniform, Clustered };

const char* Name(Spread s)
{
    return s == Spread::Uniform ? "uniform" : "clustered";
}

// Rectangles of 0 to 100 units a side in a 1e6 x 1e6 extent: uniformly
// placed, or around 200 centres with a spread of 1 % of the extent.
std::vector<Box> MakeBoxes(Spread spread, int n)
{
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + static_cast<uint64_t>(spread));
    std::uniform_real_distribution<double> pos(0, kExtent), side(0, 100), inner(0.05 * kExtent, 0.95 * kExtent);
    std::normal_distribution<double> around(0, 0.01 * kExtent);
    std::vector<std::pair<double, double>> centres;
    for (int i = 0; i < 200; ++i)
        centres.emplace_back(inner(rng), inner(rng));
    std::vector<Box> boxes;
    boxes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double w = side(rng), h = side(rng), x, y;
        if (spread == Spread::Uniform) {
            x = pos(rng);
            y = pos(rng);
        } else {
            const auto& c = centres[static_cast<size_t>(i) % centres.size()];
            x = c.first + around(rng);
            y = c.second + around(rng);
        }
        x = std::clamp(x, 0.0, kExtent - w);
        y = std::clamp(y, 0.0, kExtent - h);
        boxes.push_back({x, y, x + w, y + h});
    }
    return boxes;
}

const std::vector<Box>& Boxes(Spread spread, int n)
{
    static std::map<std::pair<Spread, int>, std::vector<Box>> cache;
    auto& boxes = cache[{spread, n}];
    if (boxes.empty())
        boxes = MakeBoxes(spread, n);
    return boxes;
}

// Square windows of the given fraction of the extent's area, centred on
// objects.
const std::vector<Box>& Windows(Spread spread, int n, double fraction)
{
    static std::map<std::tuple<Spread, int, double>, std::vector<Box>> cache;
    auto& windows = cache[{spread, n, fraction}];
    if (windows.empty()) {
        const auto& boxes = Boxes(spread, n);
        std::mt19937_64 rng(99);
        std::uniform_int_distribution<size_t> pick(0, boxes.size() - 1);
        double half = std::sqrt(fraction) * kExtent / 2;
        for (int i = 0; i < kWindows; ++i) {
            const Box& b = boxes[pick(rng)];
            double cx = (b.minx + b.maxx) / 2, cy = (b.miny + b.maxy) / 2;
            windows.push_back({cx - half, cy - half, cx + half, cy + half});
        }
    }
    return windows;
}

// ---------------------------------------------------------------------------
// The packed R-tree with an in-memory leaf store
// ---------------------------------------------------------------------------

uint32_t U32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);  // the blocks are little-endian, as is this machine
    return v;
}

class FlatLeafStore : public tv::RTreeLeafStore {
public:
    int StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData) override
    {
        size_t slot = nLeafID - 512;
        if (slot >= m_offsets.size())
            m_offsets.resize(slot + 1, SIZE_MAX);
        m_offsets[slot] = m_bytes.size();
        m_bytes.insert(m_bytes.end(), pData, pData + nSize);
        return 1;
    }
    int ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize) override
    {
        pData = Block(static_cast<long>(nLeafID));
        nSize = static_cast<unsigned long>(4 + 20 * static_cast<size_t>(U32(pData)));
        return 1;
    }
    const unsigned char* Block(long nLeafID) const { return m_bytes.data() + m_offsets[static_cast<size_t>(nLeafID - 512)]; }
    void Reserve(size_t items) { m_bytes.reserve(items * 20 + items / 8); }
    // Forgets the leaves but keeps the memory, as a store that lives on.
    void Clear()
    {
        m_bytes.clear();
        m_offsets.clear();
    }

private:
    std::vector<unsigned char> m_bytes;
    std::vector<size_t> m_offsets;
};

const CRect2D kBounds(0, kExtent, kExtent, 0);

struct TvTree {
    FlatLeafStore store;
    std::unique_ptr<CTvDBRTree> tree;
    CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
    CTvLongArray inside, crossing;
};

// Converts the boxes into the tree's integer coordinates and builds a new
// tree over them. The item array and the store keep their memory from one
// build to the next.
void BuildTv(TvTree& t, const std::vector<Box>& boxes, bool single, unsigned long nSize)
{
    t.tree = std::make_unique<CTvDBRTree>();
    t.store.Clear();
    t.store.Reserve(boxes.size());
    t.tree->SetLeafStore(&t.store);
    const double unit = kExtent / 4294967295.0;
    auto toUnit = [unit](double v) { return static_cast<uint32_t>(std::min(v / unit, 4294967295.0)); };
    t.items.SetSize(static_cast<int>(boxes.size()));
    CTvDBRTreeNodeItem* out = t.items.GetData();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        out[i].m_nID = static_cast<long>(i);
        out[i].m_rect = CDWRect(toUnit(b.minx), toUnit(b.maxy), toUnit(b.maxx), toUnit(b.miny));
    }
    t.tree->Create(&t.items, kBounds, nSize, single);
}

size_t QueryTv(TvTree& t, const Box& w, std::vector<uint32_t>& out)
{
    out.clear();
    CDWRect q;
    t.tree->Query(CRect2D(w.minx, w.maxy, w.maxx, w.miny), q, t.inside, t.crossing);
    const long* leaves = t.inside.GetData();
    for (int k = 0, n = t.inside.GetSize(); k < n; ++k) {
        const unsigned char* block = t.store.Block(leaves[k]);
        uint32_t count = U32(block);
        const unsigned char* p = block + 4;
        size_t at = out.size();
        out.resize(at + count);
        for (uint32_t i = 0; i < count; ++i, p += 20)
            out[at + i] = U32(p);
    }
    leaves = t.crossing.GetData();
    for (int k = 0, n = t.crossing.GetSize(); k < n; ++k) {
        const unsigned char* block = t.store.Block(leaves[k]);
        uint32_t count = U32(block);
        const unsigned char* p = block + 4;
        // Room for every item, then a branch-free test: left, top, right,
        // bottom against the query rectangle.
        size_t at = out.size();
        out.resize(at + count);
        uint32_t* dst = out.data() + at;
        for (uint32_t i = 0; i < count; ++i, p += 20) {
            *dst = U32(p);
            dst += (U32(p + 4) <= q.right) & (U32(p + 12) >= q.left) & (U32(p + 16) <= q.top) & (U32(p + 8) >= q.bottom);
        }
        out.resize(static_cast<size_t>(dst - out.data()));
    }
    return out.size();
}

// ---------------------------------------------------------------------------
// Boost.Geometry
// ---------------------------------------------------------------------------

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, uint32_t>;
using BTree = bgi::rtree<BValue, bgi::rstar<16>>;

std::vector<BValue> BoostValues(const std::vector<Box>& boxes)
{
    std::vector<BValue> values;
    values.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        values.emplace_back(BBox(BPoint(b.minx, b.miny), BPoint(b.maxx, b.maxy)), static_cast<uint32_t>(i));
    }
    return values;
}

size_t QueryBoost(const BTree& tree, const Box& w, std::vector<uint32_t>& out)
{
    out.clear();
    BBox box(BPoint(w.minx, w.miny), BPoint(w.maxx, w.maxy));
    tree.query(bgi::intersects(box),
               boost::make_function_output_iterator([&out](const BValue& v) { out.push_back(v.second); }));
    return out.size();
}

// ---------------------------------------------------------------------------
// GEOS
// ---------------------------------------------------------------------------

void GeosMessage(const char*, void*) {}

GEOSContextHandle_t Geos()
{
    static GEOSContextHandle_t ctx = [] {
        GEOSContextHandle_t c = GEOS_init_r();
        GEOSContext_setNoticeMessageHandler_r(c, GeosMessage, nullptr);
        GEOSContext_setErrorMessageHandler_r(c, GeosMessage, nullptr);
        return c;
    }();
    return ctx;
}

struct GeosGeoms {
    std::vector<GEOSGeometry*> geoms;
    ~GeosGeoms()
    {
        for (GEOSGeometry* g : geoms)
            GEOSGeom_destroy_r(Geos(), g);
    }
};

std::unique_ptr<GeosGeoms> MakeGeos(const std::vector<Box>& boxes)
{
    auto g = std::make_unique<GeosGeoms>();
    g->geoms.reserve(boxes.size());
    for (const Box& b : boxes)
        g->geoms.push_back(GEOSGeom_createRectangle_r(Geos(), b.minx, b.miny, b.maxx, b.maxy));
    return g;
}

struct GeosTree {
    GEOSSTRtree* tree = nullptr;
    ~GeosTree()
    {
        if (tree)
            GEOSSTRtree_destroy_r(Geos(), tree);
    }
};

void CollectGeos(void* item, void* userdata)
{
    static_cast<std::vector<uint32_t>*>(userdata)->push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item)));
}

std::unique_ptr<GeosTree> BuildGeos(const GeosGeoms& geoms, GEOSGeometry* probe)
{
    auto t = std::make_unique<GeosTree>();
    t->tree = GEOSSTRtree_create_r(Geos(), 10);
    for (size_t i = 0; i < geoms.geoms.size(); ++i)
        GEOSSTRtree_insert_r(Geos(), t->tree, geoms.geoms[i], reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    std::vector<uint32_t> none;
    GEOSSTRtree_query_r(Geos(), t->tree, probe, CollectGeos, &none);  // builds the tree
    return t;
}

GEOSGeometry* GeosBox(const Box& w)
{
    return GEOSGeom_createRectangle_r(Geos(), w.minx, w.miny, w.maxx, w.maxy);
}

size_t QueryGeos(GeosTree& t, GEOSGeometry* window, std::vector<uint32_t>& out)
{
    out.clear();
    GEOSSTRtree_query_r(Geos(), t.tree, window, CollectGeos, &out);
    return out.size();
}

// ---------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------

struct TvVariant {
    const char* name;
    bool single;
    unsigned long nSize;
};
const TvVariant kTvVariants[] = {
    {"tvcore-single", true, 1},
    {"tvcore-pair", false, 1},
};

void BuildTvBench(benchmark::State& state, Spread spread, int n, TvVariant v)
{
    const auto& boxes = Boxes(spread, n);
    TvTree t;
    for (auto _ : state) {
        BuildTv(t, boxes, v.single, v.nSize);
        benchmark::DoNotOptimize(t.tree.get());
        state.PauseTiming();
        t.tree.reset();
        state.ResumeTiming();
    }
}

void BuildBoostBench(benchmark::State& state, Spread spread, int n)
{
    std::vector<BValue> values = BoostValues(Boxes(spread, n));
    for (auto _ : state) {
        auto t = std::make_unique<BTree>(values.begin(), values.end());
        benchmark::DoNotOptimize(t.get());
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}

void BuildGeosBench(benchmark::State& state, Spread spread, int n)
{
    auto geoms = MakeGeos(Boxes(spread, n));
    GEOSGeometry* probe = GeosBox({-2, -2, -1, -1});
    for (auto _ : state) {
        auto t = BuildGeos(*geoms, probe);
        benchmark::DoNotOptimize(t.get());
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    GEOSGeom_destroy_r(Geos(), probe);
}

template <class Query>
void RunQueries(benchmark::State& state, const std::vector<Box>& windows, Query query)
{
    std::vector<uint32_t> out;
    out.reserve(1 << 16);
    size_t k = 0, hits = 0;
    for (auto _ : state) {
        hits += query(windows[k], k, out);
        benchmark::DoNotOptimize(out.data());
        k = (k + 1) % windows.size();
    }
    state.counters["hits"] = benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}

void QueryTvBench(benchmark::State& state, Spread spread, int n, double fraction, TvVariant v)
{
    static std::map<std::tuple<Spread, int, bool, unsigned long>, std::unique_ptr<TvTree>> trees;
    auto& t = trees[{spread, n, v.single, v.nSize}];
    if (!t) {
        t = std::make_unique<TvTree>();
        BuildTv(*t, Boxes(spread, n), v.single, v.nSize);
    }
    RunQueries(state, Windows(spread, n, fraction),
               [&](const Box& w, size_t, std::vector<uint32_t>& out) { return QueryTv(*t, w, out); });
}

void QueryBoostBench(benchmark::State& state, Spread spread, int n, double fraction)
{
    static std::map<std::pair<Spread, int>, std::unique_ptr<BTree>> trees;
    auto& t = trees[{spread, n}];
    if (!t) {
        std::vector<BValue> values = BoostValues(Boxes(spread, n));
        t = std::make_unique<BTree>(values.begin(), values.end());
    }
    RunQueries(state, Windows(spread, n, fraction),
               [&](const Box& w, size_t, std::vector<uint32_t>& out) { return QueryBoost(*t, w, out); });
}

void QueryGeosBench(benchmark::State& state, Spread spread, int n, double fraction)
{
    static std::map<std::pair<Spread, int>, std::pair<std::unique_ptr<GeosGeoms>, std::unique_ptr<GeosTree>>> trees;
    auto& t = trees[{spread, n}];
    if (!t.second) {
        t.first = MakeGeos(Boxes(spread, n));
        GEOSGeometry* probe = GeosBox({-2, -2, -1, -1});
        t.second = BuildGeos(*t.first, probe);
        GEOSGeom_destroy_r(Geos(), probe);
    }
    GeosGeoms windows;
    for (const Box& w : Windows(spread, n, fraction))
        windows.geoms.push_back(GeosBox(w));
    RunQueries(state, Windows(spread, n, fraction), [&](const Box&, size_t k, std::vector<uint32_t>& out) {
        return QueryGeos(*t.second, windows.geoms[k], out);
    });
}

std::string Label(int n)
{
    return n == 100000 ? "1e5" : n == 1000000 ? "1e6" : std::to_string(n);
}

}  // namespace

int main(int argc, char** argv)
{
    const Spread spreads[] = {Spread::Uniform, Spread::Clustered};
    const int sizes[] = {100000, 1000000};
    const std::pair<double, const char*> fractions[] = {{0.0001, "0.01%"}, {0.001, "0.1%"}, {0.01, "1%"}};

    for (Spread s : spreads) {
        for (int n : sizes) {
            std::string row = "build/" + std::string(Name(s)) + "/" + Label(n) + "/";
            for (const TvVariant& v : kTvVariants)
                benchmark::RegisterBenchmark((row + v.name).c_str(), BuildTvBench, s, n, v)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((row + "boost-packed").c_str(), BuildBoostBench, s, n)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((row + "geos-strtree").c_str(), BuildGeosBench, s, n)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (Spread s : spreads) {
        for (int n : sizes) {
            for (const auto& [f, fname] : fractions) {
                std::string row = "query/" + std::string(Name(s)) + "/" + Label(n) + "/" + fname + "/";
                for (const TvVariant& v : kTvVariants)
                    benchmark::RegisterBenchmark((row + v.name).c_str(), QueryTvBench, s, n, f, v)
                        ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark((row + "boost-packed").c_str(), QueryBoostBench, s, n, f)
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark((row + "geos-strtree").c_str(), QueryGeosBench, s, n, f)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    return tvbench::RunWithRatios(argc, argv);
}
