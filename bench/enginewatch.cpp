// What the watch of the SQLite engine's read-only reader costs.
//
// A data source file opened read-only in a folder the program cannot write
// is read in SQLite's immutable mode, and the engine watches the file: it
// looks at the file before each run of a statement and after each step.
// Every row compares that reader (tvcore-watched) with a read-only open of
// the same file in a folder the program can write (normal-open), which
// SQLite reads through its write-ahead log and shared-memory file and
// watches itself:
//  - fullread1e5: a walk through every record of a point dataset of 1e5
//    records (the Value field and the geometry of each), one statement
//    stepped once per record; the counter row_ns is the time per record.
//  - connected1e5: FindConnectedNodes from node 1 downstream without a limit
//    on the benchmark grid of 316 × 316 nodes (NetworkGrid.h): one query per
//    expanded node, all in the analysis' read transaction.
//  - connectedjournal1e5: the same search through a read-only open of the
//    grid's file switched to a rollback journal (tvcore-journal), in a
//    folder the program can write: no read transaction holds across the
//    analysis there, and each query's first step compares the file's data
//    version with the first query's. Against the normal open of the file in
//    write-ahead-log mode.
// Quick mode (TVBENCH_QUICK=1) takes 1e4 records and a grid of 64 × 64.
//
// The files are written before the run in /tmp/tvbench_watch/; run as root,
// the program then gives up its rights for those of "nobody" (65534), for
// whom one of the two folders cannot be written.
#include "BenchReport.h"
#include "EnginePoints.h"
#include "NetworkGrid.h"
#include "network/TvNetworkAnalyst.h"

#include <benchmark/benchmark.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace tvbench;

const std::string kRoot = "/tmp/tvbench_watch";
const char* const kWatched = "ro";  // the folder the program cannot write
const char* const kNormal = "rw";   // the one it can
const char* const kJournal = "dj";  // the one it can, the files in a rollback journal

long Records() { return Size(100000, 10000); }
int Side() { return static_cast<int>(Size(316, 64)); }

std::string PointsPath(const char* folder) { return kRoot + "/" + folder + "/points.tvdb"; }
std::string GridFile(const char* folder) { return kRoot + "/" + folder + "/grid.tvdb"; }

// Writes the files into the writable folder and copies them beside.
bool WriteFiles(std::string& error)
{
    std::filesystem::remove_all(kRoot);
    std::filesystem::create_directories(kRoot + "/" + kWatched);
    std::filesystem::create_directories(kRoot + "/" + kNormal);
    std::filesystem::create_directories(kRoot + "/" + kJournal);
    if (!WritePointsFile(PointsPath(kNormal), Records(), error))
        return false;
    {
        CTvSqliteDataSource src;
        if (!src.Create(GridFile(kNormal).c_str(), 0, CString()) || !WriteGrid(src, Side())) {
            error = "cannot write the grid";
            return false;
        }
        src.Close();
    }
    for (const std::string& name : {std::string("points.tvdb"), std::string("grid.tvdb")}) {
        std::filesystem::copy_file(kRoot + "/" + kNormal + "/" + name, kRoot + "/" + kWatched + "/" + name);
        const std::string journal = kRoot + "/" + kJournal + "/" + name;
        std::filesystem::copy_file(kRoot + "/" + kNormal + "/" + name, journal);
        sqlite3* db = nullptr;
        const bool switched = sqlite3_open(journal.c_str(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!switched) {
            error = "cannot switch a file to a rollback journal";
            return false;
        }
    }
    // The writable folders for everyone, the other for no one; the files
    // readable by everyone.
    for (const char* folder : {kWatched, kNormal, kJournal})
        for (const auto& entry : std::filesystem::directory_iterator(kRoot + "/" + folder))
            chmod(entry.path().c_str(), 0644);
    chmod((kRoot + "/" + kNormal).c_str(), 0777);
    chmod((kRoot + "/" + kJournal).c_str(), 0777);
    chmod((kRoot + "/" + kWatched).c_str(), 0555);
    chmod(kRoot.c_str(), 0755);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        error = "cannot give up the super-user's rights";
        return false;
    }
    return true;
}

std::string g_error;

// A data source of one of the two folders, opened read-only once.
struct Reader {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* points = nullptr;
    std::unique_ptr<CTvSqliteDataSource> gridSrc;
    std::unique_ptr<CTvNetworkAnalyst> analyst;
};

Reader* Open(const char* folder)
{
    static std::map<std::string, std::unique_ptr<Reader>> readers;
    auto& slot = readers[folder];
    if (slot)
        return slot.get();
    slot = std::make_unique<Reader>();
    slot->src = std::make_unique<CTvSqliteDataSource>();
    if (slot->src->Open(PointsPath(folder).c_str(), 1UL, CString()))
        slot->points = dynamic_cast<CDatasetVector*>(slot->src->GetDataset("Points"));
    if (slot->points)
        slot->points->Open();
    slot->gridSrc = std::make_unique<CTvSqliteDataSource>();
    if (slot->gridSrc->Open(GridFile(folder).c_str(), 1UL, CString())) {
        if (auto* grid = dynamic_cast<CDatasetVector*>(slot->gridSrc->GetDataset("Grid"))) {
            grid->Open();
            slot->analyst = std::make_unique<CTvNetworkAnalyst>();
            slot->analyst->SetDatasetNetwork(grid);
        }
    }
    return slot.get();
}

void FullRead(benchmark::State& st, const char* folder)
{
    Reader* r = g_error.empty() ? Open(folder) : nullptr;
    if (!r || !r->points) {
        st.SkipWithError(g_error.empty() ? "cannot open the points" : g_error.c_str());
        return;
    }
    const long long expected = Records() * (Records() + 1) / 2;
    if (WalkAll(r->points) != expected) {
        st.SkipWithError("the walk does not read every record");
        return;
    }
    for (auto _ : st)
        benchmark::DoNotOptimize(WalkAll(r->points));
    st.counters["row_ns"] = benchmark::Counter(static_cast<double>(Records()) * 1e-9,
                                               benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

void Connected(benchmark::State& st, const char* folder)
{
    Reader* r = g_error.empty() ? Open(folder) : nullptr;
    if (!r || !r->analyst) {
        st.SkipWithError(g_error.empty() ? "cannot open the grid" : g_error.c_str());
        return;
    }
    CDWordArray out;
    const long expected = static_cast<long>(Side()) * Side();
    if (r->analyst->FindConnectedNodes(1, 1, 0, out, 0) <= 0 || out.GetSize() + 1 < expected) {
        st.SkipWithError("the search does not reach the grid");
        return;
    }
    for (auto _ : st)
        benchmark::DoNotOptimize(r->analyst->FindConnectedNodes(1, 1, 0, out, 0));
}

BENCHMARK_CAPTURE(FullRead, watched, kWatched)->Name("fullread1e5/tvcore-watched")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullRead, normal, kNormal)->Name("fullread1e5/normal-open")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Connected, watched, kWatched)->Name("connected1e5/tvcore-watched")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Connected, normal, kNormal)->Name("connected1e5/normal-open")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Connected, journal, kJournal)
    ->Name("connectedjournal1e5/tvcore-journal")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Connected, normal, kNormal)
    ->Name("connectedjournal1e5/normal-open")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    WriteFiles(g_error);
    return tvbench::RunWithRatios(argc, argv);
}
