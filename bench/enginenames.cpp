// What the guard of the SQLite engine's read-only reader of a file with
// other names costs.
//
// A data source file in write-ahead-log mode that has other names (a second
// hard link, or the file bind-mounted on its own onto a name in another
// folder) is guarded when it is opened read-only: it is not read while
// another program has it open under another name, and the reader looks for
// such programs as it reads. Every row is one read-only open's walk through
// every record of a point dataset of 1e5 records (the Value field and the
// geometry of each), one statement stepped once per record; the counter
// row_ns is the time per record. The files are copies of one file, each in
// a place of its own:
//  - normal-open: the file in its own folder, nobody else on it (the
//    baseline; SQLite reads it through its log and shared-memory file);
//  - tvcore-watched: the file in a folder the program cannot write, read as
//    it stands on disk (SQLite's immutable mode, watched by the engine);
//  - tvcore-hardlink-alone: the file with a second hard link in another
//    folder, read through one of its names, nobody else on it;
//  - tvcore-hardlink-session: the same while another program (the sqlite3
//    shell, a process of its own) holds a session on the file through the
//    reader's name: it counted the points and stays idle, its connection
//    open, so that others hold locks on the file during every walk;
//  - tvcore-mount-session: the file bind-mounted on its own onto a name in
//    another folder (read-write, in a mount namespace of the program's own),
//    read through the mounted name while the shell holds a session through
//    that name;
//  - tvcore-deep-session: as hardlink-session with the reader's name six
//    folders deep (a/b/c/d/e/f/points.tvdb).
// After Google Benchmark's lines and the ratio table, a second table gives
// each implementation's median time per record and its ratios to
// normal-open.
// Quick mode (TVBENCH_QUICK=1) takes 1e4 records.
//
// The files are written before the run in /tmp/tvbench_names/, as root; the
// program then makes the bind mount in a mount namespace of its own and
// gives up its rights for those of "nobody" (65534), for whom the watched
// folder cannot be written, and starts the shells (sqlite3 on the PATH) as
// that user. It keeps root as its saved user only to unmount and remove the
// folder at the end. Run as another user, the watched folder cannot be
// written by its owner either, and the mount row is skipped.
#include "BenchReport.h"
#include "EnginePoints.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tvbench;

const std::string kRoot = "/tmp/tvbench_names";
const uid_t kNobody = 65534;
const char* const kFile = "points.tvdb";

long Records() { return Size(100000, 10000); }

// The places of the rows: the name the reader opens, and the file's other
// name (a hard link, or the file a bind mount shows under the reader's
// name; empty for none).
enum Kind { kNormal, kWatched, kHardlinkAlone, kHardlinkSession, kMountSession, kDeepSession, kKinds };

struct Place {
    const char* impl;    // the implementation's name in the tables
    const char* folder;  // the reader's folder under kRoot
    const char* other;   // the folder of the other name under kRoot, or null
    bool bMount;         // the other name is bind-mounted onto the reader's
    bool bSession;       // the shell holds a session through the reader's name
};

const Place kPlaces[kKinds] = {
    {"normal-open", "normal", nullptr, false, false},
    {"tvcore-watched", "watched", nullptr, false, false},
    {"tvcore-hardlink-alone", "alone", "alone-link", false, false},
    {"tvcore-hardlink-session", "session", "session-link", false, true},
    {"tvcore-mount-session", "mounted", "mount-source", true, true},
    {"tvcore-deep-session", "deep/a/b/c/d/e/f", "deep-link", false, true},
};

std::string ReaderPath(Kind k) { return kRoot + "/" + kPlaces[k].folder + "/" + kFile; }
std::string OtherPath(Kind k) { return kRoot + "/" + kPlaces[k].other + "/" + kFile; }

std::string g_error;                // what keeps every row from running
std::string g_rowError[kKinds];     // what keeps one row from running
bool g_bMounted = false;            // the bind mount is made
bool g_bSavedRoot = false;          // root is the saved user, for the clean-up

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Copies the file into every place and gives it its other names; the mount
// target is an empty file under the reader's name.
bool MakePlaces(std::string& error)
{
    std::error_code ec;
    fs::remove_all(kRoot, ec);
    for (const Place& p : kPlaces) {
        fs::create_directories(kRoot + "/" + p.folder);
        if (p.other)
            fs::create_directories(kRoot + "/" + p.other);
    }
    if (!WritePointsFile(ReaderPath(kNormal), Records(), error))
        return false;
    for (int k = kWatched; k < kKinds; ++k) {
        const Place& p = kPlaces[k];
        // The file itself lies under the other name where the reader's name
        // is a bind mount of it.
        const std::string copy = p.bMount ? OtherPath(Kind(k)) : ReaderPath(Kind(k));
        if (!fs::copy_file(ReaderPath(kNormal), copy, ec)) {
            error = "cannot copy the points file: " + ec.message();
            return false;
        }
        if (p.bMount) {
            std::FILE* target = std::fopen(ReaderPath(Kind(k)).c_str(), "wb");
            if (!target || std::fclose(target) != 0) {
                error = "cannot make the mount target";
                return false;
            }
        } else if (p.other) {
            fs::create_hard_link(copy, OtherPath(Kind(k)), ec);
            if (ec) {
                error = "cannot link the points file: " + ec.message();
                return false;
            }
        }
    }
    // Everything for "nobody" (who runs the readers and the shells), but the
    // watched folder, which stays root's and cannot be written.
    const bool bRoot = geteuid() == 0;
    for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        chmod(path.c_str(), it->is_directory() ? 0755 : 0644);
        const bool bWatched = path.rfind(kRoot + "/" + kPlaces[kWatched].folder, 0) == 0;
        if (bRoot && !bWatched && lchown(path.c_str(), kNobody, kNobody) != 0) {
            error = Errno("cannot hand the files to nobody");
            return false;
        }
    }
    chmod(kRoot.c_str(), 0755);
    chmod((kRoot + "/" + kPlaces[kWatched].folder).c_str(), 0555);
    return true;
}

// Binds the mount row's file onto the reader's name, in a mount namespace of
// the program's own (where nothing it mounts reaches other programs).
std::string MountAlone()
{
    if (unshare(CLONE_NEWNS) != 0)
        return Errno("no mount namespace here (unshare)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("no mount namespace here (private /)");
    if (mount(OtherPath(kMountSession).c_str(), ReaderPath(kMountSession).c_str(), nullptr, MS_BIND, nullptr) != 0)
        return Errno("cannot bind the file onto its other name");
    g_bMounted = true;
    return std::string();
}

// Gives up root's rights for nobody's, keeping root as the saved user so
// that the clean-up can take them back. The process stays dumpable, so that
// its own entries under /proc stay its user's.
bool BecomeNobody(std::string& error)
{
    if (geteuid() != 0)
        return true;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, 0) != 0 || setresuid(kNobody, kNobody, 0) != 0) {
        error = Errno("cannot give up the super-user's rights");
        return false;
    }
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    g_bSavedRoot = true;
    return true;
}

// ---- the other program --------------------------------------------------------

tvbench::PointsShell g_shells[kKinds];

// Starts the sqlite3 shell on the reader's name of a row, and has it count
// the points: its connection then stays open, idle, until the end.
std::string StartSession(Kind k) { return g_shells[k].Start(ReaderPath(k), Records()); }

// ---- the readers --------------------------------------------------------------

struct Reader {
    std::unique_ptr<CTvSqliteDataSource> src;
    CDatasetVector* points = nullptr;
    std::string error;
};

std::unique_ptr<Reader> g_readers[kKinds];

// The last item of the log manager, for the reason of a refused open.
std::string LastLogText()
{
    CTvLogManage* log = TvGetLogManageObj();
    const int n = log ? log->GetItemCount() : 0;
    UINT id = 0;
    int level = 0;
    CString text;
    if (n <= 0 || !log->GetItem(n - 1, id, level, text))
        return std::string();
    return std::to_string(id) + " " + std::string(static_cast<const char*>(text));
}

// The read-only open of a row's file, made once.
Reader* Open(Kind k)
{
    auto& slot = g_readers[k];
    if (slot)
        return slot.get();
    slot = std::make_unique<Reader>();
    slot->src = std::make_unique<CTvSqliteDataSource>();
    if (!slot->src->Open(ReaderPath(k).c_str(), 1UL, CString())) {
        slot->error = "the read-only open fails: " + LastLogText();
        return slot.get();
    }
    slot->points = dynamic_cast<CDatasetVector*>(slot->src->GetDataset("Points"));
    if (slot->points)
        slot->points->Open();
    else
        slot->error = "no points dataset";
    return slot.get();
}

void FullRead(benchmark::State& st, Kind k)
{
    if (!g_error.empty() || !g_rowError[k].empty()) {
        st.SkipWithError(!g_error.empty() ? g_error.c_str() : g_rowError[k].c_str());
        return;
    }
    Reader* r = Open(k);
    if (!r->points) {
        static std::string why[kKinds];
        why[k] = r->error;
        st.SkipWithError(why[k].c_str());
        return;
    }
    const bool bSession = kPlaces[k].bSession;
    if (bSession && !g_shells[k].Running()) {
        st.SkipWithError("the sqlite3 shell's session ended before the walk");
        return;
    }
    const long long expected = Records() * (Records() + 1) / 2;
    if (WalkAll(r->points) != expected) {
        st.SkipWithError("the walk does not read every record");
        return;
    }
    for (auto _ : st)
        benchmark::DoNotOptimize(WalkAll(r->points));
    if (WalkAll(r->points) != expected)
        st.SkipWithError("a walk after the timed ones does not read every record");
    else if (bSession && !g_shells[k].Running())
        st.SkipWithError("the sqlite3 shell's session ended during the walks");
    st.counters["row_ns"] = benchmark::Counter(static_cast<double>(Records()) * 1e-9,
                                               benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(FullRead, normal, kNormal)->Name("fullread1e5/normal-open")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullRead, watched, kWatched)->Name("fullread1e5/tvcore-watched")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullRead, alone, kHardlinkAlone)
    ->Name("fullread1e5/tvcore-hardlink-alone")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullRead, session, kHardlinkSession)
    ->Name("fullread1e5/tvcore-hardlink-session")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullRead, mounted, kMountSession)
    ->Name("fullread1e5/tvcore-mount-session")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullRead, deep, kDeepSession)
    ->Name("fullread1e5/tvcore-deep-session")
    ->Unit(benchmark::kMillisecond);

// The ratio table, then each implementation's time per record and its
// ratios to normal-open (the walk of a file with one name in a folder the
// program can write).
class NamesReporter : public RatioReporter {
public:
    NamesReporter() : RatioReporter("tvcore-hardlink-session") {}

    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\nper record (%ld records a walk; medians) and against normal-open\n", Records());
        std::printf("%-30s %12s %12s %12s %12s\n", "implementation", "wall ns", "cpu ns", "wall ratio",
                    "cpu ratio");
        const Impl* base = Find("fullread1e5", kPlaces[kNormal].impl);
        for (const Place& p : kPlaces) {
            const Impl* it = Find("fullread1e5", p.impl);
            if (!it) {
                std::printf("%-30s %12s\n", p.impl, "skipped");
                continue;
            }
            const double wall = Median(it->wall) / Records() * 1e9;
            const double cpu = Median(it->cpu) / Records() * 1e9;
            std::printf("%-30s %12.1f %12.1f", p.impl, wall, cpu);
            if (base) {
                const double baseWall = Median(base->wall) / Records() * 1e9;
                const double baseCpu = Median(base->cpu) / Records() * 1e9;
                if (baseWall > 0 && baseCpu > 0)
                    std::printf(" %12.2f %12.2f", wall / baseWall, cpu / baseCpu);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
};

// Closes the readers, ends the sessions, and removes the files (as root
// again where the program kept it as its saved user).
void CleanUp()
{
    for (auto& r : g_readers)
        r.reset();
    for (tvbench::PointsShell& shell : g_shells)
        shell.Stop();
    if (g_bSavedRoot && (setresuid(-1, 0, -1) != 0 || setresgid(-1, 0, -1) != 0))
        return;
    if (g_bMounted && umount2(ReaderPath(kMountSession).c_str(), MNT_DETACH) != 0)
        return;
    std::error_code ec;
    chmod((kRoot + "/" + kPlaces[kWatched].folder).c_str(), 0755);
    fs::remove_all(kRoot, ec);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A shell that ends early must not end the program as it is written to.
    signal(SIGPIPE, SIG_IGN);
    if (MakePlaces(g_error)) {
        g_rowError[kMountSession] = geteuid() == 0 ? MountAlone() : "no mount namespace here (not run as root)";
        if (BecomeNobody(g_error)) {
            for (int k = 0; k < kKinds; ++k) {
                if (kPlaces[k].bSession && g_rowError[k].empty())
                    g_rowError[k] = StartSession(Kind(k));
            }
        }
    }
    NamesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CleanUp();
    return 0;
}
