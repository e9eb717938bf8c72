// Window queries of the reference engine over 1e6 stored rectangles, two
// ways of finding the records: the engine's Query with a bounds query
// definition, which finds them through SQLite's R*Tree (tvcore-rstar), and
// the packed R-tree kept in the same file, whose QueryObjectIDs reads the
// leaf blocks from the dataset and whose IDs are then fetched by a Query of
// those IDs (tvcore-packed). Both answer an open recordset read to the end;
// windows cover 0.01 %, 0.1 % and 1 % of the extent, centred on objects.
//
// The rectangles are regions of 1 to 100 units a side placed uniformly in
// a 1e6 x 1e6 extent, written once into a file in the temporary folder
// (which takes a while) and reused by every row.
#include "BenchReport.h"
#include "datamodel/TvLongArray.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvbase/TvByteArray.h"
#include "tvcore.h"
#include "vector/TvDBRTree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kExtent = 1e6;
const int kRecords = static_cast<int>(tvbench::Size(1000000, 50000));
constexpr int kWindows = 500;
const CRect2D kBounds(0, kExtent, kExtent, 0);

std::string TempPath(const char* name)
{
    std::string dir = "/tmp";
    if (const char* t = std::getenv("TMPDIR"))
        dir = t;
    return dir + "/tvbench_spatial_" + std::to_string(getpid()) + "_" + name;
}

void RemoveFiles(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
}

struct Store {
    std::string path = TempPath("boxes.qdb");
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* ds = nullptr;
    CTvDBRTree tree;
    std::vector<CRect2D> boxes;
    bool ok = false;

    Store()
    {
        RemoveFiles(path);
        src.reset(new CTvSqliteDataSource());
        if (!src->Create(path.c_str(), 0, CString()))
            return;
        ds = src->CreateDatasetVector("Boxes", CElemDatasetInfo::Region, 0, kBounds);
        if (!ds)
            return;
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> pos(0, kExtent - 100), side(1, 100);
        CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
        items.SetSize(kRecords);
        const double unit = kExtent / 4294967295.0;
        auto toUnit = [unit](double v) { return static_cast<uint32_t>(std::min(v / unit, 4294967295.0)); };
        CTvQueryDef none;
        none.m_strFilter = "1 < 0";
        CTvRecordset* rs = ds->Query(none);
        if (!rs || !src->BeginTrans())
            return;
        bool written = true;
        for (int i = 0; i < kRecords && written; ++i) {
            const double x = pos(rng), y = pos(rng);
            const CRect2D rc(x, y + side(rng), x + side(rng), y);
            boxes.push_back(rc);
            CGeoRegion region;
            region.MakeRectRegion(rc);
            const long id = rs->AddNew(&region, 0);
            written = id >= 0 && rs->Update();
            items[i].m_nID = rs->GetID();
            items[i].m_rect = CDWRect(toUnit(rc.left), toUnit(rc.top), toUnit(rc.right), toUnit(rc.bottom));
        }
        ds->ReleaseRecordset(rs);
        tree.SetVector(ds);
        written = written && tree.Create(&items, kBounds, 1, true);
        src->CommitTrans();
        ok = written;
    }
    ~Store()
    {
        src.reset();
        RemoveFiles(path);
    }
};

Store& Shared()
{
    static Store store;
    return store;
}

const std::vector<CRect2D>& Windows(double fraction)
{
    static std::map<double, std::vector<CRect2D>> cache;
    auto& windows = cache[fraction];
    if (windows.empty()) {
        const auto& boxes = Shared().boxes;
        std::mt19937_64 rng(99);
        std::uniform_int_distribution<size_t> pick(0, boxes.size() - 1);
        const double half = std::sqrt(fraction) * kExtent / 2;
        for (int i = 0; i < kWindows; ++i) {
            const CPoint2D c = boxes[pick(rng)].CenterPoint();
            windows.emplace_back(c.x - half, c.y + half, c.x + half, c.y - half);
        }
    }
    return windows;
}

// Reads the recordset to the end: the ID and geometry of every record.
long ReadAll(CDatasetVector* ds, CTvRecordset* rs)
{
    if (!rs)
        return -1;
    long count = 0;
    CElemGeometry* geo = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        count += rs->GetID() > 0 && rs->GetGeometry(geo) ? 1 : 0;
    }
    delete geo;
    ds->ReleaseRecordset(rs);
    return count;
}

template <class Find>
void Run(benchmark::State& state, double fraction, Find find)
{
    Store& store = Shared();
    if (!store.ok) {
        state.SkipWithError("the stored rectangles could not be written");
        return;
    }
    const auto& windows = Windows(fraction);
    size_t k = 0;
    long records = 0;
    for (auto _ : state) {
        const long n = find(store, windows[k]);
        if (n < 0) {
            state.SkipWithError("the query failed");
            return;
        }
        records += n;
        k = (k + 1) % windows.size();
    }
    state.counters["records"] = static_cast<double>(records) / static_cast<double>(state.iterations());
}

void RStar(benchmark::State& state, double fraction)
{
    Run(state, fraction, [](Store& store, const CRect2D& w) {
        CTvQueryDef def;
        def.m_nQueryType = CTvQueryDef::QueryBounds;
        def.m_rcBounds = w;
        return ReadAll(store.ds, store.ds->Query(def));
    });
}

void Packed(benchmark::State& state, double fraction)
{
    CTvLongArray ids;
    Run(state, fraction, [&ids](Store& store, const CRect2D& w) {
        if (store.tree.QueryObjectIDs(w, ids) < 0)
            return -1L;
        CTvQueryDef def;
        def.m_nQueryType = CTvQueryDef::QueryIDs;
        def.m_aIDs.SetSize(ids.GetSize());
        std::copy(ids.GetData(), ids.GetData() + ids.GetSize(), def.m_aIDs.GetData());
        return ReadAll(store.ds, store.ds->Query(def));
    });
}

}  // namespace

int main(int argc, char** argv)
{
    const std::pair<double, const char*> fractions[] = {{0.0001, "0.01%"}, {0.001, "0.1%"}, {0.01, "1%"}};
    for (const auto& [f, name] : fractions) {
        const std::string row = "window/1e6/" + std::string(name) + "/";
        benchmark::RegisterBenchmark((row + "tvcore-rstar").c_str(), RStar, f)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((row + "tvcore-packed").c_str(), Packed, f)->Unit(benchmark::kMicrosecond);
    }
    return tvbench::RunWithRatios(argc, argv);
}
