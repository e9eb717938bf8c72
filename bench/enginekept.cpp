// What the SQLite engine's closes cost beside other holders of the file:
// whether a close keeps its descriptor for the record locks of the
// program's other SQLite connections (which a close of any descriptor of
// the file would drop), and what it keeps.
//
// Rows "<kind>/<setting>/tvcore", one measurement per iteration (manual
// time: the thread's own CPU time, user and system, of the measured work;
// the wall time as the counter "wall_s"):
//  - openclose/session/10fds, openclose/session/10000fds: a read-write open
//    of a data source file (1e3 points) and its close, beside another
//    program's idle session on the file (the sqlite3 shell, a process of
//    its own, that counted the points and keeps its connection open: it
//    holds SQLite's locks of write-ahead-log mode), with the process holding
//    about 10 or 10 000 descriptors (of /dev/null; the soft limit raised);
//  - cycle50/own, cycle5000/own: the 50th to 59th and the 5 000th to
//    5 009th cycle of a data source of a file of 100 points opened
//    read-write, walked (EnginePoints.h: WalkAll) and closed, beside the
//    program's own plain SQLite connection (SQLite's default file layer,
//    whose record locks belong to the process) open on the file, idle, in
//    write-ahead-log mode; the cycles before, from the first, are not
//    timed (a row takes its ten measurements as its ten iterations);
//  - query/names-session/10fds, query/names-session/10000fds: one query of
//    one record by its ID (QueryByIDs, walked to its end, the Value field
//    and the geometry read) by the read-only reader of a file with other
//    names (a file of 1e3 points written in a/, read through its hard link
//    b/), beside another program's idle session through the reader's name,
//    with about 10 or 10 000 descriptors in the process;
//  - fork/own-after1000cycles: a fork() after 1 000 cycles as above beside
//    the program's own idle connection, which stays open; the child ends at
//    once (_exit). The row's time is the child's CPU time, user and system,
//    as wait4 reports it; the counter "child_minflt" its minor page faults.
//    (enginefiles' fork rows time a fork with data sources open.)
// Quick mode (TVBENCH_QUICK=1) makes the 5 000th cycle the 500th and the
// 1 000 cycles before the fork 100.
// Nothing is compared with a peer here: run the program of each build side
// by side, one row at a time in turn (scripts/bench-kept.py does), to
// compare builds. The soft descriptor limit is raised to the hard one as
// the program starts (a tree whose closes keep descriptors for good needs
// two a cycle); a row that cannot have its descriptors is skipped, saying
// so.
//
// The files lie in a folder of the program's own under /tmp, removed at the
// end. The shell is sqlite3 on the PATH.
#include "BenchReport.h"
#include "EnginePoints.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kRoot = "/tmp/tvbench_kept_" + std::to_string(::getpid());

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

// The last texts of the log manager and of the error object, for the
// reason of a refused open or a failed query.
std::string Reason()
{
    std::string why;
    CTvLogManage* log = TvGetLogManageObj();
    UINT id = 0;
    int level = 0, line = 0;
    CString text, unit;
    if (log && log->GetItemCount() > 0 && log->GetItem(log->GetItemCount() - 1, id, level, text))
        why += "log " + std::to_string(id) + " " + static_cast<const char*>(text);
    CTvErrorMsg* err = TvGetErrorMsgObj();
    const int n = err ? err->GetRecordCount() : 0;
    if (n > 0 && err->GetRecord(n - 1, id, line, unit))
        why += "; error " + std::to_string(id) + " " + static_cast<const char*>(err->GetRecordText(n - 1));
    if (log)
        log->Clear();
    if (err)
        err->Clear();
    return why.empty() ? "no reason given" : why;
}

// A points file of n records at the name in the folder, written once.
std::string PointsFile(const std::string& folder, long n)
{
    const std::string path = kRoot + "/" + folder + "/points.tvdb";
    if (fs::exists(path))
        return path;
    fs::create_directories(kRoot + "/" + folder);
    std::string error;
    return tvbench::WritePointsFile(path, n, error) ? path : "(" + error + ")";
}

// ---- the process's descriptors --------------------------------------------------
// The most descriptors the program asks for (its soft limit at most).
constexpr rlim_t kMostDescriptors = 65536;

// Descriptors of /dev/null the program holds to bring the process's up to
// a number (never closed by anything else: opened close-on-exec, so the
// shell gets none of them).
std::vector<int> g_padding;

// The descriptors open in the process, each number below the soft limit
// asked of the system.
int OpenDescriptors()
{
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    int n = 0;
    for (rlim_t fd = 0; fd < std::min<rlim_t>(limit.rlim_cur, kMostDescriptors); ++fd)
        n += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
    return n;
}

// Brings the process's descriptors up to about n (the padding only grows
// or shrinks); false with the reason where the limit does not allow it.
bool PadDescriptors(int n, std::string& error)
{
    for (int have = OpenDescriptors(); have > n && !g_padding.empty(); --have) {
        ::close(g_padding.back());
        g_padding.pop_back();
    }
    for (int have = OpenDescriptors(); have < n; ++have) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot hold " + std::to_string(n) + " descriptors (the limit is too low)";
            return false;
        }
        g_padding.push_back(fd);
    }
    return true;
}

// ---- the work ---------------------------------------------------------------------
CDatasetVector* OpenedPoints(CTvSqliteDataSource& src)
{
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Points"));
    return ds && ds->Open() ? ds : nullptr;
}

// One cycle: a read-write open of the file, a walk of its points and the
// close; false with the reason.
bool Cycle(const std::string& path, long n, std::string& error)
{
    CTvSqliteDataSource src;
    CDatasetVector* ds = src.Open(path.c_str(), 0UL, CString()) ? OpenedPoints(src) : nullptr;
    if (!ds) {
        error = "the open fails: " + Reason();
        return false;
    }
    if (tvbench::WalkAll(ds) != n * (n + 1) / 2) {
        error = "the walk fails: " + Reason();
        return false;
    }
    src.Close();
    return true;
}

// The program's own plain SQLite connection, idle on the file after a
// read (in write-ahead-log mode it keeps SQLite's locks on it).
struct PlainConnection {
    sqlite3* db = nullptr;
    ~PlainConnection() { Close(); }
    bool Open(const std::string& path)
    {
        return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
               sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    void Close()
    {
        if (db)
            sqlite3_close(db);
        db = nullptr;
    }
};

// Once the plain connection is gone, an open and close of the file lets go
// of what the closes kept for it (untimed).
void LetGoOfKept(const std::string& path, long n)
{
    std::string error;
    Cycle(path, n, error);
}

// Times each iteration's work: the thread's CPU as the iteration's time,
// the wall time as a counter.
template <class F>
void Measure(benchmark::State& state, F work)
{
    double wall = 0;
    for (auto _ : state) {
        const double w0 = Wall(), c0 = ThreadCpu();
        std::string error;
        if (!work(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(ThreadCpu() - c0);
        wall += Wall() - w0;
    }
    state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

// ---- the rows ---------------------------------------------------------------------
void BM_OpenCloseBesideSession(benchmark::State& state, int nDescriptors)
{
    const long points = 1000;
    const std::string path = PointsFile("session", points);
    std::string error;
    tvbench::PointsShell shell;
    if ((error = shell.Start(path, points)).empty() && PadDescriptors(nDescriptors, error)) {
        Measure(state, [&](std::string& why) {
            CTvSqliteDataSource src;
            if (!src.Open(path.c_str(), 0UL, CString())) {
                why = "the open fails: " + Reason();
                return false;
            }
            src.Close();
            return true;
        });
    } else {
        state.SkipWithError(error.c_str());
    }
    if (!shell.Running())
        state.SkipWithError("the sqlite3 shell's session ended during the row");
    shell.Stop();
    PadDescriptors(0, error);
}

void BM_CycleBesideOwn(benchmark::State& state, long nth)
{
    const long points = 100;
    const std::string path = PointsFile("cycles", points);
    std::string error;
    {
        PlainConnection plain;
        bool ready = plain.Open(path);
        if (!ready)
            error = "the plain connection cannot read the file";
        for (long i = 1; ready && i < nth; ++i)
            ready = Cycle(path, points, error);
        if (ready)
            Measure(state, [&](std::string& why) { return Cycle(path, points, why); });
        else
            state.SkipWithError(error.c_str());
    }
    LetGoOfKept(path, points);
}

void BM_QueryBesideSession(benchmark::State& state, int nDescriptors)
{
    const long points = 1000;
    const std::string written = PointsFile("a", points);
    const std::string reader = kRoot + "/b/points.tvdb";
    std::error_code ec;
    if (!fs::exists(reader)) {
        fs::create_directories(kRoot + "/b");
        fs::create_hard_link(written, reader, ec);
    }
    std::string error;
    tvbench::PointsShell shell;
    CTvSqliteDataSource src;
    CDatasetVector* ds = nullptr;
    if (ec)
        error = "cannot link the file: " + ec.message();
    else if (!(error = shell.Start(reader, points)).empty() ||
             !PadDescriptors(nDescriptors, error))
        ;
    else if (!src.Open(reader.c_str(), 1UL, CString()) || !(ds = OpenedPoints(src)))
        error = "the read-only open fails: " + Reason();
    const auto query = [&](std::string& why) {
        const long id = points / 2;
        long value = 0;
        const long n = tvbench::QueryPoint(ds, id, value);
        if (n < 0) {
            why = "the query fails: " + Reason();
            return false;
        }
        if (n != 1 || value != id) {
            why = "the query reads " + std::to_string(n) + " records: " + Reason();
            return false;
        }
        return true;
    };
    // (A first query, untimed.)
    if (error.empty() && query(error))
        Measure(state, query);
    else
        state.SkipWithError(error.c_str());
    if (error.empty() && !shell.Running())
        state.SkipWithError("the sqlite3 shell's session ended during the row");
    src.Close();
    shell.Stop();
    PadDescriptors(0, error);
}

void BM_ForkAfterCycles(benchmark::State& state)
{
    const long cycles = tvbench::Size(1000, 100), points = 100;
    const std::string path = PointsFile("forks", points);
    std::string error;
    PlainConnection plain;
    bool ready = plain.Open(path);
    if (!ready)
        error = "the plain connection cannot read the file";
    for (long i = 0; ready && i < cycles; ++i)
        ready = Cycle(path, points, error);
    if (!ready) {
        state.SkipWithError(error.c_str());
        return;
    }
    double faults = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0)
            _exit(0);
        int status = 0;
        struct rusage usage;
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
            state.SkipWithError("cannot fork");
            break;
        }
        state.SetIterationTime(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6);
        faults += static_cast<double>(usage.ru_minflt);
    }
    state.counters["child_minflt"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
    plain.Close();
    LetGoOfKept(path, points);
}

struct Cleanup {
    ~Cleanup() { fs::remove_all(kRoot); }
} g_cleanup;

}  // namespace

int main(int argc, char** argv)
{
    // A shell that ends early must not end the program as it is written to.
    ::signal(SIGPIPE, SIG_IGN);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < std::min(limit.rlim_max, kMostDescriptors)) {
        limit.rlim_cur = std::min(limit.rlim_max, kMostDescriptors);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (const int n : {10, 10000}) {
        const std::string fds = std::to_string(n) + "fds";
        benchmark::RegisterBenchmark(("openclose/session/" + fds + "/tvcore").c_str(), BM_OpenCloseBesideSession, n)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // (Ten cycles from the nth: its iterations.)
    for (const long nth : {50L, 5000L}) {
        benchmark::RegisterBenchmark(("cycle" + std::to_string(nth) + "/own/tvcore").c_str(), BM_CycleBesideOwn,
                                     nth == 50 ? nth : tvbench::Size(nth, 500))
            ->Iterations(10)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (const int n : {10, 10000}) {
        const std::string fds = std::to_string(n) + "fds";
        benchmark::RegisterBenchmark(("query/names-session/" + fds + "/tvcore").c_str(), BM_QueryBesideSession, n)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("fork/own-after1000cycles/tvcore", BM_ForkAfterCycles)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    return tvbench::RunWithRatios(argc, argv);
}
