// What the SQLite engine's ordinary work with a data source file costs: its
// own file layer (the engine opens, reads, writes and closes the database
// file, its journal and its log itself) and its care for forked children.
//
// Rows "<kind>/tvcore", one measurement per iteration (manual time: the
// thread's own CPU time, user and system, of the measured work, the wall
// time as the counter "wall_s"):
//  - create: a new data source file with one point dataset, made and closed
//    (the file removed untimed);
//  - open: a read-write open of a file of 1e4 points, the dataset's open and
//    a count of its records, and the close;
//  - append1e4: 1e4 points appended in one transaction to a file that holds
//    none (made untimed), committed;
//  - fullread1e5: a walk through every record of a file of 1e5 points
//    (EnginePoints.h: WalkAll) opened read-write;
//  - walk1e5: the same walk through a read-only open (a file with one name:
//    SQLite reads it through its write-ahead log);
//  - fork0, fork20, fork200: a fork() while that many data sources are open
//    read-write, each on a file of its own; the child ends at once (_exit).
//    The row's time is the child's CPU time, user and system, as wait4
//    reports it; the counter "child_minflt" its minor page faults,
//    "parent_s" the parent's CPU time of the fork and "parent_minflt" the
//    parent's minor page faults during it (the pages the fork handlers
//    write after the fork are copied).
// Quick mode (TVBENCH_QUICK=1) takes 1e3 and 1e4 points and at most 20 data
// sources.
// Nothing is compared with a peer here: run the program of each build side
// by side (one row at a time, in turn) to compare builds.
//
// The files lie in a folder of the program's own under /tmp, removed at the
// end.
#include "BenchReport.h"
#include "EnginePoints.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kRoot = "/tmp/tvbench_files_" + std::to_string(::getpid());

double ThreadCpu()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Wall()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times one measurement: the thread's CPU as the iteration's time, the wall
// time as a counter.
template <class F>
void Measure(benchmark::State& state, F work)
{
    double wall = 0;
    for (auto _ : state) {
        const double w0 = Wall(), c0 = ThreadCpu();
        if (!work(state))
            return;
        state.SetIterationTime(ThreadCpu() - c0);
        wall += Wall() - w0;
    }
    state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

// A points file of n records at the name, written once.
const std::string& PointsFile(long n)
{
    static std::map<long, std::string> s_files;
    std::string& path = s_files[n];
    if (path.empty()) {
        std::filesystem::create_directories(kRoot);
        path = kRoot + "/points" + std::to_string(n) + ".tvdb";
        std::string error;
        if (!tvbench::WritePointsFile(path, n, error))
            path = "(" + error + ")";
    }
    return path;
}

CDatasetVector* OpenedPoints(CTvSqliteDataSource& src)
{
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Points"));
    return ds && ds->Open() ? ds : nullptr;
}

void BM_Create(benchmark::State& state)
{
    std::filesystem::create_directories(kRoot);
    const std::string path = kRoot + "/made.tvdb";
    Measure(state, [&](benchmark::State& s) {
        s.PauseTiming();
        std::filesystem::remove(path);
        s.ResumeTiming();
        CTvSqliteDataSource src;
        if (!src.Create(path.c_str(), 0, CString()) ||
            !src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 1000, 1000, 0))) {
            s.SkipWithError("cannot create the file");
            return false;
        }
        src.Close();
        return true;
    });
}

void BM_Open(benchmark::State& state)
{
    const std::string path = PointsFile(tvbench::Size(10000, 1000));
    Measure(state, [&](benchmark::State& s) {
        CTvSqliteDataSource src;
        CDatasetVector* ds = src.Open(path.c_str(), 0UL, CString()) ? OpenedPoints(src) : nullptr;
        if (!ds || ds->GetObjectCount() <= 0) {
            s.SkipWithError("cannot open the file");
            return false;
        }
        src.Close();
        return true;
    });
}

void BM_Append(benchmark::State& state)
{
    std::filesystem::create_directories(kRoot);
    const std::string path = kRoot + "/append.tvdb";
    const long n = tvbench::Size(10000, 1000);
    Measure(state, [&](benchmark::State& s) {
        s.PauseTiming();
        std::filesystem::remove(path);
        std::string error;
        const bool made = tvbench::WritePointsFile(path, 0, error);
        s.ResumeTiming();
        CTvSqliteDataSource src;
        CDatasetVector* ds = made && src.Open(path.c_str(), 0UL, CString()) ? OpenedPoints(src) : nullptr;
        CTvQueryDef none;
        none.m_strFilter = "0";
        CTvRecordset* rs = ds && src.BeginTrans() ? ds->Query(none) : nullptr;
        for (long i = 1; rs && i <= n; ++i) {
            CGeoPoint pt;
            pt.SetPoint(CPoint2D(static_cast<double>(i % 1000), static_cast<double>(i / 1000)));
            if (rs->AddNew(&pt, 0) < 0 || !rs->SetFieldValue("Value", COleVariant(i)) || !rs->Update()) {
                ds->ReleaseRecordset(rs);
                rs = nullptr;
            }
        }
        if (!rs) {
            s.SkipWithError("cannot append");
            return false;
        }
        ds->ReleaseRecordset(rs);
        src.CommitTrans();
        src.Close();
        return true;
    });
}

void Walk(benchmark::State& state, unsigned long nOptions)
{
    const std::string path = PointsFile(tvbench::Size(100000, 10000));
    CTvSqliteDataSource src;
    CDatasetVector* ds = src.Open(path.c_str(), nOptions, CString()) ? OpenedPoints(src) : nullptr;
    if (!ds || tvbench::WalkAll(ds) < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    Measure(state, [&](benchmark::State& s) {
        if (tvbench::WalkAll(ds) < 0) {
            s.SkipWithError("the walk failed");
            return false;
        }
        return true;
    });
}

void BM_FullRead(benchmark::State& state) { Walk(state, 0UL); }
void BM_ReadOnlyWalk(benchmark::State& state) { Walk(state, 1UL); }

void BM_Fork(benchmark::State& state)
{
    const long nSources = std::min<long>(state.range(0), tvbench::Size(200, 20));
    const std::string folder = kRoot + "/sources";
    std::filesystem::create_directories(folder);
    std::vector<std::unique_ptr<CTvSqliteDataSource>> open;
    for (long i = 0; i < nSources; ++i) {
        const std::string path = folder + "/s" + std::to_string(i) + ".tvdb";
        std::string error;
        if (!std::filesystem::exists(path) && !tvbench::WritePointsFile(path, 10, error)) {
            state.SkipWithError("cannot write the files");
            return;
        }
        open.emplace_back(new CTvSqliteDataSource);
        if (!open.back()->Open(path.c_str(), 0UL, CString()) || !OpenedPoints(*open.back())) {
            state.SkipWithError("cannot open the files");
            return;
        }
    }
    double faults = 0, parent = 0, parentFaults = 0;
    for (auto _ : state) {
        struct rusage before, after;
        ::getrusage(RUSAGE_THREAD, &before);
        const double c0 = ThreadCpu();
        const pid_t child = ::fork();
        if (child == 0)
            _exit(0);
        parent += ThreadCpu() - c0;
        ::getrusage(RUSAGE_THREAD, &after);
        parentFaults += static_cast<double>(after.ru_minflt - before.ru_minflt);
        int status = 0;
        struct rusage usage;
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
            state.SkipWithError("cannot fork");
            return;
        }
        state.SetIterationTime(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6);
        faults += static_cast<double>(usage.ru_minflt);
    }
    state.counters["child_minflt"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
    state.counters["parent_s"] = benchmark::Counter(parent, benchmark::Counter::kAvgIterations);
    state.counters["parent_minflt"] = benchmark::Counter(parentFaults, benchmark::Counter::kAvgIterations);
}

struct Cleanup {
    ~Cleanup() { std::filesystem::remove_all(kRoot); }
} g_cleanup;

}  // namespace

BENCHMARK(BM_Create)->Name("create/tvcore")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Name("open/tvcore")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Append)->Name("append1e4/tvcore")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRead)->Name("fullread1e5/tvcore")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnlyWalk)->Name("walk1e5/tvcore")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fork)->Name("fork0/tvcore")->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fork)->Name("fork20/tvcore")->Arg(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fork)->Name("fork200/tvcore")->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return tvbench::RunWithRatios(argc, argv); }
