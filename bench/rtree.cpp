// The packed R-tree against Boost.Geometry's packed rtree and GEOS's STRtree:
// bulk build, Store and Load, window queries of 0.01 %, 0.1 % and 1 % of the
// extent and containment queries, over 1e5 and 1e6 rectangles spread
// uniformly, in clusters, or of mixed sizes (points to rectangles of a fifth
// of the extent). Then the same tree with its leaves kept by the SQLite
// engine against SQLite's own R*Tree in a file.
//
// Each query answers the IDs of the objects whose rectangles meet the window
// (or, for containment, contain a point inside one object). The packed
// R-tree answers through its own leaf interface: QueryObjectIDs and
// QueryContainingObjectIDs read the leaf blocks from the library's memory
// leaf store (tv::RTreeMemoryLeafStore), or from the engine's dataset. The
// build includes converting the rectangles to the tree's integer
// coordinates and writing every leaf block to the store.
//
// tvcore-single is the single layout (midpoint splits), tvcore-pair the pair
// of trees for small and large objects (minimum-overlap splits); both with
// size number 1, leaves of at most 50 objects and trunks of at most 8
// children. The printed ratio is always that of tvcore-single.
//
// Boost's tree is built from the whole range (its packing algorithm) with at
// most 16, 32 or 64 values per node, each a row of its own; GEOS's with node
// capacity 10 (built on the first query). Inputs (boxes, GEOS geometries)
// are made before the clock starts; in builds every side allocates its tree
// afresh in each iteration, and frees it off the clock. Query answers go
// into a list that each side keeps from one query to the next. Before
// timing, each query row checks how many objects it answers for the first 20
// windows against the rectangles that meet them, counted one by one. Every
// row counts the processor time of the whole process (our bulk build splits
// subtrees on several threads).
// bytes/item is the stored tree (leaf blocks and trunk) for ours, the
// memory of the tree for Boost.

#include "BenchReport.h"
#include "datamodel/TvLongArray.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvbase/TvByteArray.h"
#include "vector/TvDBRTree.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <geos_c.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

enum class Spread { Uniform, Clustered, Mixed };

const char* Name(Spread s)
{
    return s == Spread::Uniform ? "uniform" : s == Spread::Clustered ? "clustered" : "mixed";
}

// Rectangles of 0 to 100 units a side in a 1e6 x 1e6 extent: uniformly
// placed, or around 200 centres with a spread of 1 % of the extent; or,
// mixed, uniformly placed points (a fifth) and rectangles whose sides run
// from 1 unit to a fifth of the extent, evenly on a log scale.
std::vector<Box> MakeBoxes(Spread spread, int n)
{
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + static_cast<uint64_t>(spread));
    std::uniform_real_distribution<double> pos(0, kExtent), side(0, 100), inner(0.05 * kExtent, 0.95 * kExtent);
    std::normal_distribution<double> around(0, 0.01 * kExtent);
    std::uniform_real_distribution<double> logSide(0, std::log10(0.2 * kExtent));
    std::vector<std::pair<double, double>> centres;
    for (int i = 0; i < 200; ++i)
        centres.emplace_back(inner(rng), inner(rng));
    std::vector<Box> boxes;
    boxes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double w = side(rng), h = side(rng), x, y;
        if (spread == Spread::Mixed) {
            const bool point = i % 5 == 0;
            w = point ? 0 : std::pow(10.0, logSide(rng));
            h = point ? 0 : std::pow(10.0, logSide(rng));
        }
        if (spread != Spread::Clustered) {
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
// objects (a fraction of 0: the centres themselves).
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
// The packed R-tree with the library's in-memory leaf store
// ---------------------------------------------------------------------------

const CRect2D kBounds(0, kExtent, kExtent, 0);

struct TvTree {
    std::unique_ptr<tv::RTreeMemoryLeafStore> store;
    std::unique_ptr<CTvDBRTree> tree;
    CTvLongArray ids;
};

// The boxes in the tree's integer coordinates.
void ToItems(const std::vector<Box>& boxes, CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&>& items)
{
    const double unit = kExtent / 4294967295.0;
    auto toUnit = [unit](double v) { return static_cast<uint32_t>(std::min(v / unit, 4294967295.0)); };
    items.SetSize(static_cast<int>(boxes.size()));
    CTvDBRTreeNodeItem* out = items.GetData();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        out[i].m_nID = static_cast<long>(i);
        out[i].m_rect = CDWRect(toUnit(b.minx), toUnit(b.maxy), toUnit(b.maxx), toUnit(b.miny));
    }
}

// Converts the boxes into the tree's integer coordinates and builds a new
// tree over them into a new leaf store: everything is allocated afresh.
void BuildTv(TvTree& t, const std::vector<Box>& boxes, bool single, unsigned long nSize)
{
    t.tree = std::make_unique<CTvDBRTree>();
    t.store = std::make_unique<tv::RTreeMemoryLeafStore>();
    t.store->Reserve(boxes.size() * 20 + boxes.size() / 8);
    t.tree->SetLeafStore(t.store.get());
    CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
    ToItems(boxes, items);
    t.tree->Create(&items, kBounds, nSize, single);
}

// The objects meeting the window, read through the tree's own leaf
// interface (QueryObjectIDs).
size_t QueryTv(TvTree& t, const Box& w)
{
    const long n = t.tree->QueryObjectIDs(CRect2D(w.minx, w.maxy, w.maxx, w.miny), t.ids);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The objects containing the box (QueryContainingObjectIDs).
size_t ContainingTv(TvTree& t, const Box& w)
{
    const long n = t.tree->QueryContainingObjectIDs(CRect2D(w.minx, w.maxy, w.maxx, w.miny), t.ids);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Bytes of the stored tree (leaf blocks and trunk) per item.
double TvBytesPerItem(TvTree& t, size_t n)
{
    CTvByteArrayEx trunk;
    t.tree->Store(trunk);
    return static_cast<double>(t.store->GetDataSize() + static_cast<size_t>(trunk.GetSize())) / static_cast<double>(n);
}

// ---------------------------------------------------------------------------
// Boost.Geometry
// ---------------------------------------------------------------------------

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, uint32_t>;

// Counts the bytes a tree holds, for the bytes-per-item figure.
size_t g_boostBytes = 0;
template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <class U>
    CountingAllocator(const CountingAllocator<U>&) {}
    T* allocate(size_t n)
    {
        g_boostBytes += n * sizeof(T);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n)
    {
        g_boostBytes -= n * sizeof(T);
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const CountingAllocator<U>&) const { return false; }
};

// Boost's tree with at most N values per node; built from a range, it packs.
template <size_t N>
using BTree = bgi::rtree<BValue, bgi::rstar<N>, bgi::indexable<BValue>, bgi::equal_to<BValue>,
                         CountingAllocator<BValue>>;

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

template <class Tree>
size_t QueryBoost(const Tree& tree, const Box& w, std::vector<uint32_t>& out)
{
    out.clear();
    BBox box(BPoint(w.minx, w.miny), BPoint(w.maxx, w.maxy));
    tree.query(bgi::intersects(box),
               boost::make_function_output_iterator([&out](const BValue& v) { out.push_back(v.second); }));
    return out.size();
}

template <class Tree>
size_t ContainingBoost(const Tree& tree, const Box& w, std::vector<uint32_t>& out)
{
    out.clear();
    BBox box(BPoint(w.minx, w.miny), BPoint(w.maxx, w.maxy));
    tree.query(bgi::covers(box),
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
// The packed R-tree with its leaf blocks in the SQLite engine, against
// SQLite's own R*Tree in the same kind of file
// ---------------------------------------------------------------------------

std::string TempPath(const char* name)
{
    std::string dir = "/tmp";
    if (const char* t = std::getenv("TMPDIR"))
        dir = t;
    return dir + "/tvbench_rtree_" + std::to_string(getpid()) + "_" + name;
}

void RemoveFiles(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
}

// A new file data source with one region dataset that keeps the leaves.
struct EngineTree {
    std::string path;
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* ds = nullptr;
    std::unique_ptr<CTvDBRTree> tree;
    CTvLongArray ids;

    explicit EngineTree(const char* name) : path(TempPath(name))
    {
        RemoveFiles(path);
        src.reset(new CTvSqliteDataSource());
        if (src->Create(path.c_str(), 0, CString()))
            ds = src->CreateDatasetVector("Boxes", CElemDatasetInfo::Region, 0, kBounds);
    }
    ~EngineTree()
    {
        tree.reset();
        src.reset();
        RemoveFiles(path);
    }
    // Builds the tree, its leaves written to the dataset in one transaction.
    bool Build(const std::vector<Box>& boxes)
    {
        if (!ds)
            return false;
        tree = std::make_unique<CTvDBRTree>();
        tree->SetVector(ds);
        CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
        ToItems(boxes, items);
        if (!src->BeginTrans())
            return false;
        const BOOL ok = tree->Create(&items, kBounds, 1, true);
        src->CommitTrans();
        return ok != FALSE;
    }
};

// SQLite's R*Tree over the same boxes in a new file.
struct SqliteRTree {
    std::string path;
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;

    explicit SqliteRTree(const char* name) : path(TempPath(name))
    {
        RemoveFiles(path);
        sqlite3_open(path.c_str(), &db);
    }
    ~SqliteRTree()
    {
        sqlite3_finalize(query);
        sqlite3_close(db);
        RemoveFiles(path);
    }
    bool Build(const std::vector<Box>& boxes)
    {
        sqlite3_exec(db, "CREATE VIRTUAL TABLE b USING rtree(id, minX, maxX, minY, maxY); BEGIN", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO b VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr);
        for (size_t i = 0; i < boxes.size(); ++i) {
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
            sqlite3_bind_double(ins, 2, boxes[i].minx);
            sqlite3_bind_double(ins, 3, boxes[i].maxx);
            sqlite3_bind_double(ins, 4, boxes[i].miny);
            sqlite3_bind_double(ins, 5, boxes[i].maxy);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT id FROM b WHERE minX <= ?1 AND maxX >= ?2 AND minY <= ?3 AND maxY >= ?4",
                                  -1, &query, nullptr) == SQLITE_OK;
    }
    size_t Query(const Box& w, std::vector<uint32_t>& out)
    {
        out.clear();
        sqlite3_bind_double(query, 1, w.maxx);
        sqlite3_bind_double(query, 2, w.minx);
        sqlite3_bind_double(query, 3, w.maxy);
        sqlite3_bind_double(query, 4, w.miny);
        while (sqlite3_step(query) == SQLITE_ROW)
            out.push_back(static_cast<uint32_t>(sqlite3_column_int64(query, 0)));
        sqlite3_reset(query);
        return out.size();
    }
};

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

// Every side builds into memory it allocates in the iteration; freeing it
// is not timed.
void BuildTvBench(benchmark::State& state, Spread spread, int n, TvVariant v)
{
    const auto& boxes = Boxes(spread, n);
    TvTree t;
    double bytes = 0;
    for (auto _ : state) {
        BuildTv(t, boxes, v.single, v.nSize);
        benchmark::DoNotOptimize(t.tree.get());
        state.PauseTiming();
        bytes = TvBytesPerItem(t, boxes.size());
        t.tree.reset();
        t.store.reset();
        state.ResumeTiming();
    }
    state.counters["bytes/item"] = bytes;
}

template <size_t N>
void BuildBoostBench(benchmark::State& state, Spread spread, int n)
{
    std::vector<BValue> values = BoostValues(Boxes(spread, n));
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = g_boostBytes;
        auto t = std::make_unique<BTree<N>>(values.begin(), values.end());
        benchmark::DoNotOptimize(t.get());
        state.PauseTiming();
        bytes = static_cast<double>(g_boostBytes - before) / static_cast<double>(values.size());
        t.reset();
        state.ResumeTiming();
    }
    state.counters["bytes/item"] = bytes;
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

// Store of a built tree's trunk and Load of it into a new tree.
void StoreLoadTvBench(benchmark::State& state, Spread spread, int n, TvVariant v)
{
    TvTree t;
    BuildTv(t, Boxes(spread, n), v.single, v.nSize);
    for (auto _ : state) {
        CTvByteArrayEx ar;
        t.tree->Store(ar);
        CTvDBRTree loaded;
        if (!loaded.Load(ar)) {
            state.SkipWithError("the stored tree did not load");
            return;
        }
        benchmark::DoNotOptimize(&loaded);
        state.counters["trunk bytes"] = static_cast<double>(ar.GetSize());
    }
}

template <class Query>
void RunQueries(benchmark::State& state, const std::vector<Box>& windows, const std::vector<Box>& boxes, Query query)
{
    std::vector<uint32_t> out;
    out.reserve(1 << 16);
    // Before timing: the number found in each of the first windows is the
    // number of boxes that meet the window, counted one by one.
    for (size_t w = 0; w < std::min<size_t>(windows.size(), 20); ++w) {
        const Box& win = windows[w];
        size_t want = 0;
        for (const Box& b : boxes)
            want += b.minx <= win.maxx && win.minx <= b.maxx && b.miny <= win.maxy && win.miny <= b.maxy ? 1 : 0;
        const size_t got = query(win, w, out);
        if (got != want) {
            const std::string why = "window " + std::to_string(w) + ": " + std::to_string(got) + " found, " +
                                    std::to_string(want) + " meet it";
            state.SkipWithError(why.c_str());
            return;
        }
    }
    size_t k = 0, hits = 0;
    for (auto _ : state) {
        hits += query(windows[k], k, out);
        benchmark::DoNotOptimize(out.data());
        k = (k + 1) % windows.size();
    }
    state.counters["hits"] = benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}

TvTree& SharedTv(Spread spread, int n, TvVariant v)
{
    static std::map<std::tuple<Spread, int, bool, unsigned long>, std::unique_ptr<TvTree>> trees;
    auto& t = trees[{spread, n, v.single, v.nSize}];
    if (!t) {
        t = std::make_unique<TvTree>();
        BuildTv(*t, Boxes(spread, n), v.single, v.nSize);
    }
    return *t;
}

template <size_t N>
BTree<N>& SharedBoost(Spread spread, int n)
{
    static std::map<std::pair<Spread, int>, std::unique_ptr<BTree<N>>> trees;
    auto& t = trees[{spread, n}];
    if (!t) {
        std::vector<BValue> values = BoostValues(Boxes(spread, n));
        t = std::make_unique<BTree<N>>(values.begin(), values.end());
    }
    return *t;
}

void QueryTvBench(benchmark::State& state, Spread spread, int n, double fraction, TvVariant v)
{
    TvTree& t = SharedTv(spread, n, v);
    RunQueries(state, Windows(spread, n, fraction), Boxes(spread, n),
               [&](const Box& w, size_t, std::vector<uint32_t>&) { return QueryTv(t, w); });
}

template <size_t N>
void QueryBoostBench(benchmark::State& state, Spread spread, int n, double fraction)
{
    BTree<N>& t = SharedBoost<N>(spread, n);
    RunQueries(state, Windows(spread, n, fraction), Boxes(spread, n),
               [&](const Box& w, size_t, std::vector<uint32_t>& out) { return QueryBoost(t, w, out); });
}

void ContainingTvBench(benchmark::State& state, Spread spread, int n, TvVariant v)
{
    TvTree& t = SharedTv(spread, n, v);
    RunQueries(state, Windows(spread, n, 0), Boxes(spread, n),
               [&](const Box& w, size_t, std::vector<uint32_t>&) { return ContainingTv(t, w); });
}

template <size_t N>
void ContainingBoostBench(benchmark::State& state, Spread spread, int n)
{
    BTree<N>& t = SharedBoost<N>(spread, n);
    RunQueries(state, Windows(spread, n, 0), Boxes(spread, n),
               [&](const Box& w, size_t, std::vector<uint32_t>& out) { return ContainingBoost(t, w, out); });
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
    RunQueries(state, Windows(spread, n, fraction), Boxes(spread, n), [&](const Box&, size_t k, std::vector<uint32_t>& out) {
        return QueryGeos(*t.second, windows.geoms[k], out);
    });
}

// Through the SQLite engine: a new file for every build on both sides.
void BuildEngineBench(benchmark::State& state, int n)
{
    const auto& boxes = Boxes(Spread::Uniform, n);
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<EngineTree>("build.qdb");
        state.ResumeTiming();
        if (!t->Build(boxes)) {
            state.SkipWithError("the engine did not keep the tree");
            return;
        }
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}

void BuildSqliteBench(benchmark::State& state, int n)
{
    const auto& boxes = Boxes(Spread::Uniform, n);
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<SqliteRTree>("build.sqlite");
        state.ResumeTiming();
        if (!t->Build(boxes)) {
            state.SkipWithError("SQLite did not build its R*Tree");
            return;
        }
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}

void QueryEngineBench(benchmark::State& state, int n, double fraction)
{
    static std::unique_ptr<EngineTree> t;
    if (!t) {
        t = std::make_unique<EngineTree>("query.qdb");
        if (!t->Build(Boxes(Spread::Uniform, n))) {
            state.SkipWithError("the engine did not keep the tree");
            return;
        }
    }
    RunQueries(state, Windows(Spread::Uniform, n, fraction), Boxes(Spread::Uniform, n), [&](const Box& w, size_t, std::vector<uint32_t>&) {
        const long found = t->tree->QueryObjectIDs(CRect2D(w.minx, w.maxy, w.maxx, w.miny), t->ids);
        return found > 0 ? static_cast<size_t>(found) : 0;
    });
}

void QuerySqliteBench(benchmark::State& state, int n, double fraction)
{
    static std::unique_ptr<SqliteRTree> t;
    if (!t) {
        t = std::make_unique<SqliteRTree>("query.sqlite");
        if (!t->Build(Boxes(Spread::Uniform, n))) {
            state.SkipWithError("SQLite did not build its R*Tree");
            return;
        }
    }
    RunQueries(state, Windows(Spread::Uniform, n, fraction), Boxes(Spread::Uniform, n),
               [&](const Box& w, size_t, std::vector<uint32_t>& out) { return t->Query(w, out); });
}

std::string Label(int n)
{
    return n == 100000 ? "1e5" : n == 1000000 ? "1e6" : std::to_string(n);
}

template <size_t N>
void RegisterBoost(const std::string& row, Spread s, int n, double fraction, bool build, bool containing)
{
    const std::string name = row + "boost-packed-" + std::to_string(N);
    if (build)
        benchmark::RegisterBenchmark(name.c_str(), BuildBoostBench<N>, s, n)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
    else if (containing)
        benchmark::RegisterBenchmark(name.c_str(), ContainingBoostBench<N>, s, n)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
    else
        benchmark::RegisterBenchmark(name.c_str(), QueryBoostBench<N>, s, n, fraction)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
}

void RegisterBoosts(const std::string& row, Spread s, int n, double fraction, bool build, bool containing)
{
    RegisterBoost<16>(row, s, n, fraction, build, containing);
    RegisterBoost<32>(row, s, n, fraction, build, containing);
    RegisterBoost<64>(row, s, n, fraction, build, containing);
}

}  // namespace

int main(int argc, char** argv)
{
    const Spread spreads[] = {Spread::Uniform, Spread::Clustered, Spread::Mixed};
    const int big = static_cast<int>(tvbench::Size(1000000, 50000));
    const int sizes[] = {static_cast<int>(tvbench::Size(100000, 10000)), big};
    const std::pair<double, const char*> fractions[] = {{0.0001, "0.01%"}, {0.001, "0.1%"}, {0.01, "1%"}};

    for (Spread s : spreads) {
        for (int n : sizes) {
            std::string row = "build/" + std::string(Name(s)) + "/" + Label(n) + "/";
            for (const TvVariant& v : kTvVariants)
                benchmark::RegisterBenchmark((row + v.name).c_str(), BuildTvBench, s, n, v)
                    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
            RegisterBoosts(row, s, n, 0, true, false);
            benchmark::RegisterBenchmark((row + "geos-strtree").c_str(), BuildGeosBench, s, n)
                ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
        }
    }
    for (Spread s : spreads) {
        std::string row = "storeload/" + std::string(Name(s)) + "/1e6/";
        for (const TvVariant& v : kTvVariants)
            benchmark::RegisterBenchmark((row + v.name).c_str(), StoreLoadTvBench, s, big, v)
                ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
    }
    for (Spread s : spreads) {
        for (int n : sizes) {
            for (const auto& [f, fname] : fractions) {
                std::string row = "query/" + std::string(Name(s)) + "/" + Label(n) + "/" + fname + "/";
                for (const TvVariant& v : kTvVariants)
                    benchmark::RegisterBenchmark((row + v.name).c_str(), QueryTvBench, s, n, f, v)
                        ->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
                RegisterBoosts(row, s, n, f, false, false);
                benchmark::RegisterBenchmark((row + "geos-strtree").c_str(), QueryGeosBench, s, n, f)
                    ->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
            }
            std::string row = "contain/" + std::string(Name(s)) + "/" + Label(n) + "/point/";
            for (const TvVariant& v : kTvVariants)
                benchmark::RegisterBenchmark((row + v.name).c_str(), ContainingTvBench, s, n, v)
                    ->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
            RegisterBoosts(row, s, n, 0, false, true);
        }
    }
    benchmark::RegisterBenchmark("engine-build/uniform/1e6/tvcore-single", BuildEngineBench, big)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("engine-build/uniform/1e6/sqlite-rtree", BuildSqliteBench, big)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    for (const auto& [f, fname] : fractions) {
        std::string row = "engine-query/uniform/1e6/" + std::string(fname) + "/";
        benchmark::RegisterBenchmark((row + "tvcore-single").c_str(), QueryEngineBench, big, f)
            ->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark((row + "sqlite-rtree").c_str(), QuerySqliteBench, big, f)
            ->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
    }
    // The ratio is always that of the single layout, the one engines build.
    return tvbench::RunWithRatios(argc, argv, "tvcore-single");
}
