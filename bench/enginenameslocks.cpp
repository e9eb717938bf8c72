// What the guard of the SQLite engine's read-only reader of a file with
// other names costs, and what the machine's other record locks do to it.
//
// The file: a data source in write-ahead-log mode with a point dataset
// (EnginePoints.h, 1e4 records; quick mode 1e3), in several places (copies
// of one file). Rows "<kind>/<place>/<N>locks/tvcore", one measurement per
// iteration (manual time, with the program's own CPU time of it, all its
// threads, user and system, as the counter "cpu_s"; run one iteration each
// and several repetitions, as scripts/bench-names-locks.py does):
//  - kind "query": one query of one record by its ID (QueryByIDs, the
//    recordset walked to its end, the Value field and the geometry read),
//    made after the open reader was idle for a second, so that whatever it
//    learnt of the file at its last query has gone stale; the second is not
//    timed;
//  - kind "query-b2b": the same query made back to back: a measurement is
//    20 queries in a row, each right after the previous one (the first
//    right after the set-up's query or the previous measurement's last),
//    and gives the mean of the 20 (wall and CPU time per query);
//  - kind "walk": a full walk of the dataset (WalkAll: one query of every
//    record, the recordset walked to its end, the Value field and the
//    geometry of each read), right after the previous walk;
//  - kind "open": a read-only open (Open(path, 1UL, CString())), the
//    dataset's open, the one-record query, and the close;
//  - place "alone": the file with a second hard link in another folder,
//    read through one of its names, nobody else on it; "session": the same
//    while the sqlite3 shell, a process of its own, opened the file through
//    the reader's name, counted the points and stays idle with its
//    connection open; "mount": a copy bind-mounted on its own (read-write)
//    onto an empty file in another folder, in a mount namespace of the
//    program's own, read through the mounted name, nobody else on it (needs
//    root: without it the rows are skipped saying so); "normal": a copy in
//    a folder of its own with one name, nobody else on it (the baseline);
//  - place "once-changed" (walks and back-to-back queries): as alone, where
//    another program (the sqlite3 shell) changed the file once through its
//    other name after the row's untimed first query (or walk), followed by
//    one more untimed query (or walk);
//  - places "changed", "mount-changed" and "normal-changed" (walks only):
//    those of alone, mount and normal, where before each walk (untimed)
//    another program (the sqlite3 shell, a process of its own) changes the
//    file through its other name (the second hard link; the mount's source)
//    or, for normal-changed, through its one name, and closes it: every walk
//    reads a file that changed since the last one;
//  - place "after-session" (walks and back-to-back queries): as alone,
//    where after the row's untimed first query (or walk), with the reader
//    open and idle, another program (the sqlite3 shell) opened the file
//    through the reader's own name, changed it (a commit of its own) and
//    closed it; one more untimed query (or walk) follows. The shell, alone
//    on the file as it closes, copies its log into the file and removes it
//    and the shared-memory file;
//  - place "after-held-session" (the same rows): as after-session, but the
//    shell's session (through the reader's name) commits its change and
//    ends while the reader walks: an untimed walk begins after the commit,
//    and the session is closed (and its end waited for) after the walk's
//    first record. The reader holds SQLite's lock on the file as the shell
//    closes, so the shell leaves its log, holding its commit (one frame),
//    and the shared-memory file beside the reader's name, and nothing
//    copies the log in while the reader is open;
//  - place "after-long-session" (the same rows): as after-held-session,
//    where the session commits 1000 changes one after the other (each a
//    page of the log, written unsynced): the log it leaves holds 1000
//    frames (4 MiB). At the end of a row of these three places, once its
//    reader closed, a shell through the reader's name copies a log left
//    there into the file (as the program does as it starts), so that no
//    other row finds it. What lies beside both names (the logs, their
//    frames, the shared-memory files) goes to the standard error
//    ("files ...") after the session and at the row's end;
//  - N: 0, 10000 or 100000 POSIX record locks held meanwhile by a child
//    process on files of its own (one byte every other byte, 1000 locks a
//    file, the files removed as soon as they are made), started before the
//    row's first measurement and killed after its last. Only the query and
//    open rows of places alone and session run with locks; every other row
//    runs without.
// A row's first measurement follows an untimed open and query of its own
// (and a walk, for a walk row), so that none is the program's first. After
// the console output, tables give each row's medians (wall and CPU), the
// ratios of the 10000- and 100000-lock medians to the 0-lock one, and the
// ratio of each walk's CPU median to the one of walk/normal. (Google
// Benchmark's own CPU column, and the first table's, count a whole
// iteration: of a query-b2b row, its 20 queries.)
//
// The files lie in $TVBENCH_NAMES_DIR when it is set (made there when
// missing, and left for the next program: several builds then read the very
// same files), else in a folder of the program's own under /tmp, removed at
// the end. Run as root, the program makes its mount namespace and the bind
// mount as it starts, whatever rows it runs. The shell is sqlite3 on the
// PATH. The lock holder dies with the program (PR_SET_PDEATHSIG) however the
// program ends; its process id goes to the standard error as "lock holder
// <pid>" for the caller's checks.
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
#include <sched.h>
#include <spawn.h>
#include <signal.h>
#include <sys/mount.h>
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

enum RowKind { kQuery, kQueryB2B, kWalk, kOpen, kKindCount };
enum RowPlace {
    kAlone,
    kSession,
    kMount,
    kNormal,
    kOnceChanged,
    kChanged,
    kMountChanged,
    kNormalChanged,
    kAfterSession,
    kAfterHeldSession,
    kAfterLongSession,
    kPlaceCount
};
const char* const kKinds[kKindCount] = {"query", "query-b2b", "walk", "open"};
const char* const kPlaces[kPlaceCount] = {"alone",         "session",        "mount",         "normal",
                                          "once-changed",  "changed",        "mount-changed", "normal-changed",
                                          "after-session", "after-held-session", "after-long-session"};
const long kLockCounts[] = {0, 10000, 100000};
// The queries of one back-to-back measurement.
const int kBackToBack = 20;
// The commits of the session of place after-long-session.
const int kLongSessionCommits = 1000;

// Whether the row of that kind and place runs beside n locks: the query and
// open rows of a hard-linked file, at every count; the others without locks.
bool HasRow(RowKind kind, RowPlace place, long n)
{
    if (place >= kOnceChanged)
        return (kind == kWalk || (kind == kQueryB2B && (place == kOnceChanged || place >= kAfterSession))) && n == 0;
    return n == 0 || ((kind == kQuery || kind == kOpen) && (place == kAlone || place == kSession));
}

long Records() { return Size(10000, 1000); }
long QueriedId() { return Records() / 2; }

std::string g_root;          // the folder of the files
bool g_bOwnRoot = false;     // the program made it for itself
std::string g_error;         // what keeps every row from running
std::string g_mountError;    // what keeps the mount rows from running
bool g_bMounted = false;     // the bind mount is made

// The hard-linked file (places alone and session) and its second name.
std::string ReaderPath() { return g_root + "/reader/points.tvdb"; }
std::string LinkPath() { return g_root + "/link/points.tvdb"; }
// The copy with one name.
std::string NormalPath() { return g_root + "/normal/points.tvdb"; }
// The copy that is bind-mounted, and the empty file it is mounted onto.
std::string MountSourcePath() { return g_root + "/mount-source/points.tvdb"; }
std::string MountedPath() { return g_root + "/mounted/points.tvdb"; }

// The name a place's reader opens.
std::string PathOf(RowPlace place)
{
    switch (place) {
    case kMount:
    case kMountChanged:
        return MountedPath();
    case kNormal:
    case kNormalChanged:
        return NormalPath();
    default:
        return ReaderPath();
    }
}

// The name through which another program changes the file of a place whose
// walks each follow a change; empty for the other places.
std::string ChangedThrough(RowPlace place)
{
    switch (place) {
    case kChanged:
        return LinkPath();
    case kMountChanged:
        return MountSourcePath();
    case kNormalChanged:
        return NormalPath();
    default:
        return std::string();
    }
}

// A change of the file no program wrote before (SQLite leaves a row that
// would not change as it is, and the file with it).
std::string ChangeSql()
{
    static long s_nChange = 0;
    return "UPDATE TvDataSourceInfo SET Description = 'change " + std::to_string(getpid()) + "." +
           std::to_string(++s_nChange) + "';";
}

// Another program (the sqlite3 shell) opens the file through that name,
// runs sql, and closes it; false unless it ran (and exited) well.
bool RunShell(const std::string& path, const std::string& sql)
{
    // (Spawned, not forked: a fork would leave every page of the program
    // to be copied, or at least faulted in again, as the walk writes it.)
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"sqlite3", "-cmd", ".timeout 5000", path.c_str(), sql.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another program (the sqlite3 shell) changes the file through that name,
// a commit of its own, and closes it; false with the reason.
bool ChangeThrough(const std::string& path, std::string& error)
{
    if (!RunShell(path, ChangeSql())) {
        error = "the sqlite3 shell could not change the file through " + path;
        return false;
    }
    return true;
}

// What lies beside a name of the file: its write-ahead log (the bytes, and
// the frames they hold) and its shared-memory file, as a few words.
std::string Beside(const std::string& path)
{
    struct stat wal, shm;
    std::string text;
    if (stat((path + "-wal").c_str(), &wal) != 0) {
        text = "no log";
    } else {
        // The page size from the file's header (1 stands for 65536).
        unsigned char header[18] = {};
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const bool bHeader = f && std::fread(header, 1, sizeof header, f) == sizeof header;
        if (f)
            std::fclose(f);
        long page = bHeader ? header[16] << 8 | header[17] : 0;
        if (page == 1)
            page = 65536;
        text = "log " + std::to_string(static_cast<long long>(wal.st_size)) + " bytes";
        if (page > 0 && wal.st_size >= 32)
            text += " (" + std::to_string((static_cast<long long>(wal.st_size) - 32) / (page + 24)) + " frames)";
    }
    text += stat((path + "-shm").c_str(), &shm) == 0
                ? ", shared-memory file " + std::to_string(static_cast<long long>(shm.st_size)) + " bytes"
                : ", no shared-memory file";
    return text;
}

// The state of the files of the hard-linked file, for the standard error.
void NoteFiles(const std::string& when)
{
    std::fprintf(stderr, "files %s: beside the reader's name %s; beside the other name %s\n", when.c_str(),
                 Beside(ReaderPath()).c_str(), Beside(LinkPath()).c_str());
}

// Copies a log with frames left beside the reader's name into the file, so
// that no later row finds it: the shell through that name, alone on the file,
// copies it in and removes it as it closes.
void CopyInLogBesideReader()
{
    struct stat wal;
    if (stat((ReaderPath() + "-wal").c_str(), &wal) == 0 && wal.st_size > 32)
        RunShell(ReaderPath(), "PRAGMA wal_checkpoint(TRUNCATE);");
}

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

// Whether the files are all there as made: the linked file with its two
// names, the two copies with one name each, and the empty mount target.
bool FilesThere()
{
    struct stat st;
    auto links = [&st](const std::string& path, nlink_t n) { return stat(path.c_str(), &st) == 0 && st.st_nlink == n; };
    return links(ReaderPath(), 2) && links(LinkPath(), 2) && links(NormalPath(), 1) && links(MountSourcePath(), 1) &&
           links(MountedPath(), 1) && st.st_size == 0;
}

// The files, written unless all are there.
bool MakeFiles(std::string& error)
{
    const char* dir = std::getenv("TVBENCH_NAMES_DIR");
    g_bOwnRoot = !(dir && *dir);
    g_root = g_bOwnRoot ? "/tmp/tvbench_nameslocks." + std::to_string(getpid()) : dir;
    std::error_code ec;
    if (!FilesThere()) {
        fs::remove_all(g_root, ec);
        for (const char* folder : {"reader", "link", "normal", "mount-source", "mounted"})
            fs::create_directories(g_root + "/" + folder);
        if (!WritePointsFile(ReaderPath(), Records(), error))
            return false;
        for (const std::string& copy : {NormalPath(), MountSourcePath()}) {
            if (!fs::copy_file(ReaderPath(), copy, ec)) {
                error = "cannot copy the points file: " + ec.message();
                return false;
            }
        }
        std::FILE* target = std::fopen(MountedPath().c_str(), "wb");
        if (!target || std::fclose(target) != 0) {
            error = Errno("cannot make the mount target");
            return false;
        }
        fs::create_hard_link(ReaderPath(), LinkPath(), ec);
        if (ec) {
            error = "cannot link the points file: " + ec.message();
            return false;
        }
    }
    // (A run killed in an after-session row may have left its log.)
    CopyInLogBesideReader();
    for (const std::string& path : {ReaderPath(), NormalPath(), MountSourcePath()}) {
        if (!HeaderSaysWal(path)) {
            error = "the points file " + path + " is not in write-ahead-log mode";
            return false;
        }
    }
    return true;
}

// Binds the mount rows' copy onto the empty file in another folder, in a
// mount namespace of the program's own (where nothing it mounts reaches
// other programs, and which ends with it); empty, or why it cannot.
std::string MountAlone()
{
    if (geteuid() != 0)
        return "the mount rows need root (a mount namespace of the program's own); not run as root";
    if (unshare(CLONE_NEWNS) != 0)
        return Errno("no mount namespace here (unshare)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("no mount namespace here (private /)");
    if (mount(MountSourcePath().c_str(), MountedPath().c_str(), nullptr, MS_BIND, nullptr) != 0)
        return Errno("cannot bind the file onto its other name");
    g_bMounted = true;
    return std::string();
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

    // The read-only open of the name path; false with the reason.
    bool Open(const std::string& path, std::string& error)
    {
        if (!(bOpen = src->Open(path.c_str(), 1UL, CString()))) {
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
        const long id = QueriedId();
        long value = 0;
        const long n = QueryPoint(points, id, value);
        if (n < 0) {
            error = "the query fails: " + Reason();
            return false;
        }
        if (n != 1 || value != id) {
            error = "the query reads " + std::to_string(n) + " records: " + Reason();
            return false;
        }
        return true;
    }

    // The walk of every record; false with the reason unless it reads the
    // values 1 .. n of every one.
    bool Walk(std::string& error)
    {
        const long long sum = WalkAll(points), expected = Records() * (Records() + 1LL) / 2;
        if (sum != expected) {
            error = sum < 0 ? "the walk's query fails: " + Reason()
                            : "the walk reads a sum of values " + std::to_string(sum) + ", not " +
                                  std::to_string(expected) + ": " + Reason();
            return false;
        }
        return true;
    }

    // A walk during which another program's session through the reader's
    // name ends: the session commits nCommits changes (each a page of the
    // log), the walk begins (and holds the file, as a walk beside such a
    // session does), the session closes after the walk's first record, and
    // the walk goes on to its end. false with the reason.
    bool WalkWhileSessionEnds(int nCommits, std::string& error)
    {
        PointsShell shell;
        error = shell.Start(ReaderPath(), Records());
        if (!error.empty())
            return false;
        // (Unsynced: the commits are a setting, not what is measured.)
        std::string sql = "PRAGMA synchronous=OFF;";
        for (int i = 0; i < nCommits; ++i)
            sql += "\n" + ChangeSql();
        if (!shell.Run(sql)) {
            error = "the sqlite3 shell could not change the file through " + ReaderPath();
            return false;
        }
        CTvRecordset* rs = points->Query(CTvQueryDef());
        if (!rs) {
            error = "the walk's query fails: " + Reason();
            return false;
        }
        long long sum = 0, n = 0;
        bool bEnded = false;
        COleVariant v;
        CElemGeometry* geo = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            if (rs->GetFieldValue("Value", v))
                sum += v.lVal;
            rs->GetGeometry(geo);
            if (++n == 1)
                bEnded = shell.Stop();
        }
        delete geo;
        points->ReleaseRecordset(rs);
        if (!bEnded) {
            error = "the sqlite3 shell's session through " + ReaderPath() + " did not end well";
            return false;
        }
        if (sum != Records() * (Records() + 1LL) / 2) {
            error = "the walk beside the session reads a sum of values " + std::to_string(sum) + ": " + Reason();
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
// (kept open by a query or walk row, closed by an open row). A row sets up
// its own on its first repetition; the next row takes it down.
struct Setting {
    std::string row;
    RowPlace place = kAlone;
    pid_t holder = -1;
    tvbench::PointsShell shell;  // a session through the reader's name
    std::unique_ptr<Reader> reader;  // the row's open reader
    std::string error;

    void TakeDown()
    {
        const bool bAfterSession = !row.empty() && place >= kAfterSession;
        if (bAfterSession && reader)
            NoteFiles(row + " at its end");
        if (reader)
            reader->Close();
        reader.reset();
        shell.Stop();
        if (bAfterSession)
            CopyInLogBesideReader();
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        holder = -1;
        row.clear();
        error.clear();
    }

    void SetUp(const std::string& name, long nLocks, RowPlace place)
    {
        if (row == name)
            return;
        TakeDown();
        row = name;
        this->place = place;
        if ((place == kMount || place == kMountChanged) && !g_mountError.empty()) {
            error = g_mountError;
            return;
        }
        if (nLocks > 0 && (holder = StartLockHolder(nLocks, error)) < 0)
            return;
        if (place == kSession)
            error = shell.Start(ReaderPath(), Records());
    }
};

Setting g_setting;

// One measurement of a row's kind on the open reader r (an open row opens
// and closes a reader of its own); false with the reason. wall and cpu get
// its times, in seconds (of a back-to-back row, per query).
bool Measure(RowKind kind, RowPlace place, Reader& r, double& wall, double& cpu, std::string& error)
{
    if (kind == kQuery)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string changed = ChangedThrough(place);
    if (!changed.empty() && !ChangeThrough(changed, error))
        return false;
    const Clock::time_point t0 = Clock::now();
    const double cpu0 = CpuSeconds();
    bool ok = true;
    int n = 1;
    switch (kind) {
    case kQuery:
        ok = r.QueryOne(error);
        break;
    case kQueryB2B:
        n = kBackToBack;
        for (int i = 0; i < n && ok; ++i)
            ok = r.QueryOne(error);
        break;
    case kWalk:
        ok = r.Walk(error);
        break;
    default: {
        Reader own;
        ok = own.Open(PathOf(place), error) && own.QueryOne(error);
        own.Close();
        break;
    }
    }
    cpu = (CpuSeconds() - cpu0) / n;
    wall = std::chrono::duration<double>(Clock::now() - t0).count() / n;
    return ok;
}

void Row(benchmark::State& st, const std::string& name, RowKind kind, RowPlace place, long nLocks)
{
    Setting& s = g_setting;
    s.SetUp(name, nLocks, place);
    if (!g_error.empty() || !s.error.empty()) {
        st.SkipWithError((!g_error.empty() ? g_error : s.error).c_str());
        return;
    }
    std::string error;
    if (!s.reader) {
        // The open, a first query (and a walk row's first walk) are not
        // timed; an open row's reader is closed again at once (its first
        // measurement is then no first open of the program).
        s.reader = std::make_unique<Reader>();
        const auto first = [&] { return kind == kWalk ? s.reader->Walk(error) : s.reader->QueryOne(error); };
        if (!s.reader->Open(PathOf(place), error) || !s.reader->QueryOne(error) ||
            (kind == kWalk && !s.reader->Walk(error)) ||
            (place == kOnceChanged && (!ChangeThrough(LinkPath(), error) || !first())) ||
            (place == kAfterSession && !ChangeThrough(ReaderPath(), error)) ||
            (place == kAfterHeldSession && !s.reader->WalkWhileSessionEnds(1, error)) ||
            (place == kAfterLongSession && !s.reader->WalkWhileSessionEnds(kLongSessionCommits, error))) {
            s.error = error;
            st.SkipWithError(s.error.c_str());
            return;
        }
        if (place >= kAfterSession) {
            NoteFiles(name + " after the session");
            if (!first()) {
                s.error = error;
                st.SkipWithError(s.error.c_str());
                return;
            }
        }
        if (kind == kOpen)
            s.reader->Close();
    }
    double cpu = 0;
    for (auto _ : st) {
        double wall = 0, cpuOne = 0;
        const bool ok = Measure(kind, place, *s.reader, wall, cpuOne, error);
        cpu += cpuOne;
        st.SetIterationTime(wall);
        if (!ok) {
            s.error = error;
            st.SkipWithError(s.error.c_str());
            break;
        }
    }
    // The program's own CPU time (user and system) of a measurement.
    st.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    if (place == kSession && !s.shell.Running())
        st.SkipWithError("the sqlite3 shell's session ended during the row");
}

std::string RowName(int kind, int place, long nLocks)
{
    return std::string(kKinds[kind]) + "/" + kPlaces[place] + "/" + std::to_string(nLocks) + "locks";
}

void Register()
{
    for (int kind = 0; kind < kKindCount; ++kind) {
        for (int place = 0; place < kPlaceCount; ++place) {
            for (long n : kLockCounts) {
                if (!HasRow(RowKind(kind), RowPlace(place), n))
                    continue;
                const std::string name = RowName(kind, place, n);
                benchmark::RegisterBenchmark((name + "/tvcore").c_str(), Row, name, RowKind(kind), RowPlace(place), n)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

// The ratio table, then each row's medians (wall and CPU), the ratios of the
// rows with locks to the row without, and the ratios of the walks' CPU time
// to the walk of the file with one name.
class LocksReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            Times& t = m_times[run.run_name.function_name];
            t.wall.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
            const auto cpu = run.counters.find("cpu_s");
            if (cpu != run.counters.end())
                t.cpu.push_back(cpu->second.value);
        }
    }

    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\nmedians of each row (ms; CPU: the program's own, user and system)\n");
        std::printf("%-28s %12s %12s %6s\n", "row", "wall", "cpu", "n");
        for (int kind = 0; kind < kKindCount; ++kind) {
            for (int place = 0; place < kPlaceCount; ++place) {
                for (long n : kLockCounts) {
                    if (!HasRow(RowKind(kind), RowPlace(place), n))
                        continue;
                    const Times* t = Find(RowName(kind, place, n));
                    std::printf("%-28s", RowName(kind, place, n).c_str());
                    if (t)
                        std::printf(" %12.4f %12.4f %6zu\n", Median(t->wall) * 1e3, Median(t->cpu) * 1e3,
                                    t->wall.size());
                    else
                        std::printf(" %12s\n", "-");
                }
            }
        }
        std::printf("\nratios of the 10000- and 100000-lock medians to the 0-lock one (wall, CPU)\n");
        std::printf("%-16s %10s %10s %10s %10s\n", "row", "10k/0", "100k/0", "cpu 10k/0", "cpu 100k/0");
        for (int kind = 0; kind < kKindCount; ++kind) {
            for (int place = 0; place < kPlaceCount; ++place) {
                if (!HasRow(RowKind(kind), RowPlace(place), kLockCounts[1]))
                    continue;
                std::printf("%-16s", (std::string(kKinds[kind]) + "/" + kPlaces[place]).c_str());
                const Times* base = Find(RowName(kind, place, 0));
                for (bool bCpu : {false, true}) {
                    for (int i = 1; i < 3; ++i) {
                        const Times* t = Find(RowName(kind, place, kLockCounts[i]));
                        PrintRatio(t ? Median(bCpu ? t->cpu : t->wall) : 0,
                                   base ? Median(bCpu ? base->cpu : base->wall) : 0);
                    }
                }
                std::printf("\n");
            }
        }
        std::printf("\nCPU median of each walk against walk/normal (the file with one name)\n");
        const Times* normal = Find(RowName(kWalk, kNormal, 0));
        for (int place = 0; place < kPlaceCount; ++place) {
            const Times* t = Find(RowName(kWalk, place, 0));
            std::printf("%-16s", (std::string(kKinds[kWalk]) + "/" + kPlaces[place]).c_str());
            PrintRatio(t ? Median(t->cpu) : 0, normal ? Median(normal->cpu) : 0);
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    struct Times {
        std::vector<double> wall, cpu;  // seconds, one per measurement
    };

    const Times* Find(const std::string& row) const
    {
        const auto it = m_times.find(row + "/tvcore");
        return it == m_times.end() ? nullptr : &it->second;
    }

    static void PrintRatio(double value, double base)
    {
        if (value > 0 && base > 0)
            std::printf(" %10.2f", value / base);
        else
            std::printf(" %10s", "-");
    }

    std::map<std::string, Times> m_times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A shell that ends early must not end the program as it is written to.
    signal(SIGPIPE, SIG_IGN);
    if (MakeFiles(g_error))
        g_mountError = MountAlone();
    Register();
    LocksReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_setting.TakeDown();
    // The mount goes with the program's namespace; a folder of its own can
    // only be removed once the mount target is no mount point.
    if (g_bMounted)
        umount2(MountedPath().c_str(), MNT_DETACH);
    if (g_bOwnRoot) {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
    return 0;
}
