// What the machine's other record locks do to the SQLite engine's read-only
// reader of a file with other names.
//
// The file: a data source in write-ahead-log mode with a point dataset
// (EnginePoints.h, 1e4 records; quick mode 1e3) and a second hard link in
// another folder, read through one of its names. Rows
// "<kind>/<place>/<N>locks/tvcore", one measurement per iteration (manual
// time, with the program's own CPU time of it as the counter "cpu_s"; run
// one iteration each and several repetitions, as
// scripts/bench-names-locks.py does):
//  - kind "query": one query of one record by its ID (QueryByIDs, the
//    recordset walked to its end, the Value field and the geometry read),
//    made after the open reader was idle for a second, so that whatever it
//    learnt of the file at its last query has gone stale; the second is not
//    timed;
//  - kind "open": a read-only open (Open(path, 1UL, CString())), the
//    dataset's open, the same query, and the close;
//  - place "alone": nobody else has the file open; "session": the sqlite3
//    shell, a process of its own, opened the file through the reader's
//    name, counted the points and stays idle with its connection open;
//  - N: 0, 10000 or 100000 POSIX record locks held meanwhile by a child
//    process on files of its own (one byte every other byte, 1000 locks a
//    file, the files removed as soon as they are made), started before the
//    row's first measurement and killed after its last.
// A row's first measurement follows an untimed open and query of its own,
// so that none is the program's first. After the console output, a table
// gives each row's median at every lock count and the ratios of the 10000-
// and 100000-lock medians to the 0-lock one.
//
// The files lie in $TVBENCH_NAMES_DIR when it is set (made there when
// missing, and left for the next program: several builds then read the very
// same file), else in a folder of the program's own under /tmp, removed at
// the end. The shell is sqlite3 on the PATH. The lock holder dies with the
// program (PR_SET_PDEATHSIG) however the program ends; its process id goes
// to the standard error as "lock holder <pid>" for the caller's checks.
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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The CPU time the program used so far (its threads', user and system), in
// seconds.
double CpuSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
using namespace tvbench;

const long kLockCounts[] = {0, 10000, 100000};
const char* const kKinds[] = {"query", "open"};
const char* const kPlaces[] = {"alone", "session"};

long Records() { return Size(10000, 1000); }
long QueriedId() { return Records() / 2; }

std::string g_root;          // the folder of the files
bool g_bOwnRoot = false;     // the program made it for itself
std::string g_error;         // what keeps every row from running

std::string ReaderPath() { return g_root + "/reader/points.tvdb"; }
std::string LinkPath() { return g_root + "/link/points.tvdb"; }
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool HeaderSaysWal(const std::string& path)
{
    unsigned char header[20] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const bool ok = f && std::fread(header, 1, sizeof header, f) == sizeof header && header[19] == 2;
    if (f)
        std::fclose(f);
    return ok;
}

// The file and its second name, written unless both are there.
bool MakeFiles(std::string& error)
{
    const char* dir = std::getenv("TVBENCH_NAMES_DIR");
    g_bOwnRoot = !(dir && *dir);
    g_root = g_bOwnRoot ? "/tmp/tvbench_nameslocks." + std::to_string(getpid()) : dir;
    std::error_code ec;
    struct stat st;
    if (stat(ReaderPath().c_str(), &st) != 0 || st.st_nlink != 2 || stat(LinkPath().c_str(), &st) != 0) {
        fs::remove_all(g_root, ec);
        fs::create_directories(g_root + "/reader");
        fs::create_directories(g_root + "/link");
        if (!WritePointsFile(ReaderPath(), Records(), error))
            return false;
        fs::create_hard_link(ReaderPath(), LinkPath(), ec);
        if (ec) {
            error = "cannot link the points file: " + ec.message();
            return false;
        }
    }
    if (!HeaderSaysWal(ReaderPath())) {
        error = "the points file is not in write-ahead-log mode";
        return false;
    }
    return true;
}

// ---- the other processes ----------------------------------------------------

// A child that holds n record locks on files of its own until it is killed;
// its process id, -1 with the reason in error when it cannot be started or
// set them.
pid_t StartLockHolder(long n, std::string& error)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = Errno("cannot make a pipe");
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Dies with the program, keeps no descriptor of it but the pipe.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        prctl(PR_SET_NAME, "tvbench-locks");
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != ready[1])
                close(fd);
        }
        const long perFile = 1000;
        char ok = 1;
        int fd = -1;
        for (long i = 0; i < n && ok; ++i) {
            if (i % perFile == 0) {
                char name[] = "/tmp/tvbench-locks.XXXXXX";
                fd = mkstemp(name);
                ok = fd >= 0 && unlink(name) == 0;
            }
            // From the file's last byte to its first: each lock goes to the
            // head of the file's list.
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 2 * (perFile - 1 - i % perFile);
            lock.l_len = 1;
            ok = ok && fcntl(fd, F_SETLK, &lock) == 0;
        }
        if (write(ready[1], &ok, 1) != 1 || !ok)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        error = Errno("cannot fork the lock holder");
        return -1;
    }
    std::fprintf(stderr, "lock holder %ld\n", static_cast<long>(pid));
    struct pollfd pfd = {ready[0], POLLIN, 0};
    char ok = 0;
    const bool bReady = poll(&pfd, 1, 120000) == 1 && read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
    if (!bReady) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        error = "the lock holder could not set its " + std::to_string(n) + " locks";
        return -1;
    }
    return pid;
}


// ---- the reader ---------------------------------------------------------------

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
        why += "; error " + std::to_string(id) + " " + static_cast<const char*>(unit) + ":" + std::to_string(line) +
               " " + static_cast<const char*>(err->GetRecordText(n - 1));
    if (log)
        log->Clear();
    if (err)
        err->Clear();
    return why.empty() ? "no reason given" : why;
}

struct Reader {
    std::unique_ptr<CTvSqliteDataSource> src = std::make_unique<CTvSqliteDataSource>();
    CDatasetVector* points = nullptr;
    bool bOpen = false;

    // The read-only open of the reader's name; false with the reason.
    bool Open(std::string& error)
    {
        if (!(bOpen = src->Open(ReaderPath().c_str(), 1UL, CString()))) {
            error = "the read-only open fails: " + Reason();
            return false;
        }
        points = dynamic_cast<CDatasetVector*>(src->GetDataset("Points"));
        if (!points || !points->Open()) {
            error = "no points dataset: " + Reason();
            return false;
        }
        return true;
    }

    // The query of one record, walked to its end; false with the reason
    // unless it reads that record alone.
    bool QueryOne(std::string& error)
    {
        long id = QueriedId();
        CTvRecordset* rs = points->QueryByIDs(&id, 1, CTvQueryDef::CursorStatic, FALSE);
        if (!rs) {
            error = "the query fails: " + Reason();
            return false;
        }
        long n = 0, value = 0;
        COleVariant v;
        CElemGeometry* geo = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            ++n;
            if (rs->GetFieldValue("Value", v))
                value = v.lVal;
            rs->GetGeometry(geo);
        }
        delete geo;
        points->ReleaseRecordset(rs);
        if (n != 1 || value != id) {
            error = "the query reads " + std::to_string(n) + " records: " + Reason();
            return false;
        }
        return true;
    }

    void Close()
    {
        if (bOpen)
            src->Close();
        bOpen = false;
        points = nullptr;
    }
};

// ---- the rows -----------------------------------------------------------------

// The setting of the row that ran last: its lock holder, shell and reader
// (kept open by a query row, closed by an open row). A row sets up its own
// on its first repetition; the next row takes it down.
struct Setting {
    std::string row;
    pid_t holder = -1;
    tvbench::PointsShell shell;  // a session through the reader's name
    std::unique_ptr<Reader> reader;  // a query row's open reader
    std::string error;

    void TakeDown()
    {
        if (reader)
            reader->Close();
        reader.reset();
        shell.Stop();
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        holder = -1;
        row.clear();
        error.clear();
    }

    void SetUp(const std::string& name, long nLocks, bool bSession)
    {
        if (row == name)
            return;
        TakeDown();
        row = name;
        if (nLocks > 0 && (holder = StartLockHolder(nLocks, error)) < 0)
            return;
        if (bSession)
            error = shell.Start(ReaderPath(), Records());
    }
};

Setting g_setting;

void Row(benchmark::State& st, const std::string& name, bool bQuery, bool bSession, long nLocks)
{
    Setting& s = g_setting;
    s.SetUp(name, nLocks, bSession);
    if (!g_error.empty() || !s.error.empty()) {
        st.SkipWithError((!g_error.empty() ? g_error : s.error).c_str());
        return;
    }
    std::string error;
    if (!s.reader) {
        // The open and a first query are not timed; an open row's reader is
        // closed again at once (its first measurement is then no first open
        // of the program).
        s.reader = std::make_unique<Reader>();
        if (!s.reader->Open(error) || !s.reader->QueryOne(error)) {
            s.error = error;
            st.SkipWithError(s.error.c_str());
            return;
        }
        if (!bQuery)
            s.reader->Close();
    }
    double cpu = 0;
    for (auto _ : st) {
        Clock::time_point t0;
        double cpu0 = 0;
        bool ok = true;
        if (bQuery) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            t0 = Clock::now();
            cpu0 = CpuSeconds();
            ok = s.reader->QueryOne(error);
        } else {
            Reader r;
            t0 = Clock::now();
            cpu0 = CpuSeconds();
            ok = r.Open(error) && r.QueryOne(error);
            r.Close();
        }
        cpu += CpuSeconds() - cpu0;
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!ok) {
            s.error = error;
            st.SkipWithError(s.error.c_str());
            break;
        }
    }
    // The program's own CPU time (user and system) of a measurement.
    st.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    if (bSession && !s.shell.Running())
        st.SkipWithError("the sqlite3 shell's session ended during the row");
}

std::string RowName(const char* kind, const char* place, long nLocks)
{
    return std::string(kind) + "/" + place + "/" + std::to_string(nLocks) + "locks";
}

void Register()
{
    for (const char* kind : kKinds) {
        for (const char* place : kPlaces) {
            for (long n : kLockCounts) {
                const std::string name = RowName(kind, place, n);
                const bool bQuery = std::string(kind) == "query", bSession = std::string(place) == "session";
                benchmark::RegisterBenchmark((name + "/tvcore").c_str(), Row, name, bQuery, bSession, n)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

// The ratio table, then each row's medians by lock count and their ratios
// to the row without locks.
class LocksReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.run_name.function_name].push_back(run.GetAdjustedRealTime() /
                                                              benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }

    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\nmedian of each row (ms) by record locks held elsewhere, and ratios to 0 locks\n");
        std::printf("%-16s %12s %12s %12s %10s %10s\n", "row", "0", "10000", "100000", "10k/0", "100k/0");
        for (const char* kind : kKinds) {
            for (const char* place : kPlaces) {
                double median[3];
                std::printf("%-16s", (std::string(kind) + "/" + place).c_str());
                for (int i = 0; i < 3; ++i) {
                    const auto it = m_times.find(RowName(kind, place, kLockCounts[i]) + "/tvcore");
                    median[i] = it == m_times.end() ? 0 : Median(it->second) * 1e3;
                    if (median[i] > 0)
                        std::printf(" %12.3f", median[i]);
                    else
                        std::printf(" %12s", "-");
                }
                for (int i = 1; i < 3; ++i) {
                    if (median[0] > 0 && median[i] > 0)
                        std::printf(" %10.2f", median[i] / median[0]);
                    else
                        std::printf(" %10s", "-");
                }
                std::printf("\n");
            }
        }
        std::fflush(stdout);
    }

private:
    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> m_times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A shell that ends early must not end the program as it is written to.
    signal(SIGPIPE, SIG_IGN);
    MakeFiles(g_error);
    Register();
    LocksReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_setting.TakeDown();
    if (g_bOwnRoot) {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
    return 0;
}
