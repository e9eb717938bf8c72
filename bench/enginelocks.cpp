// How long a data source's open and close take while other threads of the
// program open files.
//
// A data source's open registers its file with the checks of the library's
// file opens (afx/DataSourceFiles.h) and notes every file its connections
// open; the checked opens of other threads look at those records. Each
// measurement opens a data source file read-write through
// CTvSqliteDataSource (Open, then Close; making and deleting the object is
// not timed), one open after another, while 8 threads loop over checked
// opens of files of their own: tv::OpenFileChecked of a small file for
// reading, and of another for writing with O_CREAT | O_TRUNC (an existing
// empty file, truncated), each closed at once.
//
// Rows "openclose-busy8/dsNNN/<statistic>", NNN other data sources open
// throughout (0 or 200, opened read-write before the threads start), the
// statistic one of p50, p90, p99 and max of the open-and-close latency of
// one measurement (the row's wall time is that latency; processor times
// mean nothing here). Implementations:
//  - tvcore: the data source's open and close, the 8 threads running;
//  - own-idle: the same with no thread running (not compared);
//  - sqlite3: SQLite's own open of the same file (sqlite3_open_v2 through
//    its unix VFS, the schema read with one statement, sqlite3_close), the 8
//    threads running: what the machine's load alone does to an open.
// A measurement takes 400 opens (quick mode: 40), or as many as 20 seconds
// allow (quick mode: 5); the counter "opens" tells how many it took, and
// "thread_opens_per_s" how many checked opens the 8 threads made a second.
// The four statistic rows of an implementation read one measurement: each
// repetition of a row reads the measurement of its number, made by the
// first of the four that needs it. The statistic rows run one iteration
// each (Iterations(1)), whatever --benchmark_min_time says.
//
// The files lie in a folder of their own under the temporary folder, made
// before the run and removed at the end.
#include "BenchReport.h"
#include "afx/DataSourceFiles.h"
#include "engines/sqlite/tvsqlite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kThreads = 8;
const int kOthers[] = {0, 200};
const int kMostOthers = 200;

long Opens() { return tvbench::Size(400, 40); }
double Budget() { return static_cast<double>(tvbench::Size(20, 5)); }

struct Files {
    std::string error;
    std::string measured;            // the data source file opened and closed
    std::vector<std::string> others;  // the data sources open throughout
    std::vector<std::string> read, written;  // each thread's files
};

Files& TheFiles()
{
    static Files files;
    return files;
}

bool WriteFile(const std::string& path, size_t nBytes)
{
    std::vector<char> bytes(nBytes, 'x');
    std::FILE* out = std::fopen(path.c_str(), "wb");
    return out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fclose(out) == 0;
}

// The program's folder under the temporary folder.
const fs::path& Root()
{
    static const fs::path root = fs::temp_directory_path() / ("tvcore-bench-enginelocks-" + std::to_string(::getpid()));
    return root;
}

bool MakeFiles(Files& f)
{
    const fs::path& root = Root();
    const fs::path sources = root / "sources";
    const fs::path files = root / "files";
    fs::create_directories(sources);
    fs::create_directories(files);
    f.measured = (sources / "measured.tvdb").string();
    {
        CTvSqliteDataSource src;
        if (!src.Create(CString(f.measured.c_str()), 0, CString()) ||
            !src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 1000, 1000, 0))) {
            f.error = "cannot create the data source";
            return false;
        }
        src.Close();
    }
    for (int i = 0; i < kMostOthers; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "other%03d.tvdb", i);
        const fs::path copy = sources / name;
        std::error_code ec;
        if (!fs::copy_file(f.measured, copy, ec)) {
            f.error = "cannot copy a data source file";
            return false;
        }
        f.others.push_back(copy.string());
    }
    for (int i = 0; i < kThreads; ++i) {
        f.read.push_back((files / ("read" + std::to_string(i) + ".dat")).string());
        f.written.push_back((files / ("written" + std::to_string(i) + ".dat")).string());
        if (!WriteFile(f.read.back(), 4096) || !WriteFile(f.written.back(), 0)) {
            f.error = "cannot write a thread's files";
            return false;
        }
    }
    return true;
}

// The other data sources open now.
std::vector<std::unique_ptr<CTvSqliteDataSource>> g_open;

bool HaveOthers(size_t n, std::string& error)
{
    while (g_open.size() > n) {
        g_open.back()->Close();
        g_open.pop_back();
    }
    while (g_open.size() < n) {
        auto src = std::make_unique<CTvSqliteDataSource>();
        if (!src->Open(CString(TheFiles().others[g_open.size()].c_str()), 0, CString())) {
            error = "cannot open another data source";
            return false;
        }
        g_open.push_back(std::move(src));
    }
    return true;
}

// The 8 threads of checked opens, from construction to destruction.
class Busy {
public:
    Busy()
    {
        for (int i = 0; i < kThreads; ++i)
            m_threads.emplace_back([this, i]() { Loop(i); });
    }
    ~Busy() { Stop(); }

    // Stops the threads; the checked opens they made a second.
    double Stop()
    {
        if (!m_threads.empty()) {
            m_stop = true;
            for (std::thread& t : m_threads)
                t.join();
            m_threads.clear();
            m_seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        }
        return m_seconds > 0 ? static_cast<double>(m_opens.load()) / m_seconds : 0;
    }

    bool Failed() const { return m_failed; }

private:
    void Loop(int i)
    {
        const std::string& read = TheFiles().read[i];
        const std::string& written = TheFiles().written[i];
        long opens = 0;
        while (!m_stop.load(std::memory_order_relaxed)) {
            int fd = tv::OpenFileChecked(read, O_RDONLY);
            if (fd < 0 || ::close(fd) != 0)
                m_failed = true;
            fd = tv::OpenFileChecked(written, O_WRONLY | O_CREAT | O_TRUNC);
            if (fd < 0 || ::close(fd) != 0)
                m_failed = true;
            opens += 2;
        }
        m_opens += opens;
    }

    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<long> m_opens{0};
    Clock::time_point m_start = Clock::now();
    double m_seconds = 0;
};

enum Impl { kTvcore, kIdle, kSqlite };
const char* const kImplNames[] = {"tvcore", "own-idle", "sqlite3"};

// One open and close; false when it fails.
bool OpenClose(Impl impl, const std::string& path, double& seconds)
{
    if (impl == kSqlite) {
        const Clock::time_point t0 = Clock::now();
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK &&
                  sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = sqlite3_close(db) == SQLITE_OK && ok;
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return ok;
    }
    auto src = std::make_unique<CTvSqliteDataSource>();
    const Clock::time_point t0 = Clock::now();
    const bool ok = src->Open(CString(path.c_str()), 0, CString()) != 0;
    if (ok)
        src->Close();
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return ok;
}

// One measurement: the latencies, sorted, and what the threads did.
struct Measurement {
    std::string error;
    std::vector<double> seconds;
    double threadOpensPerSecond = 0;
};

Measurement Measure(Impl impl, size_t nOthers)
{
    Measurement m;
    if (!TheFiles().error.empty()) {
        m.error = TheFiles().error;
        return m;
    }
    if (!HaveOthers(nOthers, m.error))
        return m;
    std::unique_ptr<Busy> busy;
    if (impl != kIdle) {
        busy = std::make_unique<Busy>();
        // The threads under way before the first open.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < Opens(); ++i) {
        double s = 0;
        if (!OpenClose(impl, TheFiles().measured, s)) {
            m.error = "the open fails";
            break;
        }
        m.seconds.push_back(s);
        if (std::chrono::duration<double>(Clock::now() - start).count() > Budget())
            break;
    }
    if (busy) {
        m.threadOpensPerSecond = busy->Stop();
        if (busy->Failed() && m.error.empty())
            m.error = "a thread's checked open fails";
    }
    std::sort(m.seconds.begin(), m.seconds.end());
    return m;
}

// The measurements made, by implementation and number of other data
// sources, in the order made.
std::map<std::pair<int, size_t>, std::vector<Measurement>> g_made;

enum Statistic { kP50, kP90, kP99, kMax };
const char* const kStatisticNames[] = {"p50", "p90", "p99", "max"};

double Take(const std::vector<double>& sorted, Statistic s)
{
    if (sorted.empty())
        return 0;
    if (s == kMax)
        return sorted.back();
    const double q = s == kP50 ? 0.50 : s == kP90 ? 0.90 : 0.99;
    // The nearest rank.
    size_t rank = static_cast<size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::min(std::max<size_t>(rank, 1), sorted.size());
    return sorted[rank - 1];
}

void Row(benchmark::State& st, Impl impl, size_t nOthers, Statistic s, std::shared_ptr<size_t> calls)
{
    std::vector<Measurement>& made = g_made[{impl, nOthers}];
    const size_t index = (*calls)++;
    while (made.size() <= index)
        made.push_back(Measure(impl, nOthers));
    const Measurement& m = made[index];
    if (!m.error.empty()) {
        st.SkipWithError(m.error.c_str());
        return;
    }
    const double value = Take(m.seconds, s);
    for (auto _ : st)
        st.SetIterationTime(value);
    st.counters["opens"] = static_cast<double>(m.seconds.size());
    if (impl != kIdle)
        st.counters["thread_opens_per_s"] = m.threadOpensPerSecond;
}

void RegisterAll()
{
    for (int others : kOthers) {
        for (int s = kP50; s <= kMax; ++s) {
            for (int impl = kTvcore; impl <= kSqlite; ++impl) {
                char name[96];
                std::snprintf(name, sizeof name, "openclose-busy%d/ds%03d/%s/%s", kThreads, others,
                              kStatisticNames[s], kImplNames[impl]);
                auto calls = std::make_shared<size_t>(0);
                benchmark::RegisterBenchmark(name,
                                             [impl, others, s, calls](benchmark::State& st) {
                                                 Row(st, static_cast<Impl>(impl), static_cast<size_t>(others),
                                                     static_cast<Statistic>(s), calls);
                                             })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    MakeFiles(TheFiles());
    RegisterAll();
    const int rc = tvbench::RunWithRatios(argc, argv);
    while (!g_open.empty()) {
        g_open.back()->Close();
        g_open.pop_back();
    }
    std::error_code ec;
    fs::remove_all(Root(), ec);
    return rc;
}
