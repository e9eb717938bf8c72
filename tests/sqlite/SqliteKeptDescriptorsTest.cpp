// The descriptors the engine keeps of a file for the record locks of the
// program's other SQLite connections (a close of any descriptor of a file
// drops every such lock of the process): they are handed to the engine's
// next open of the file, so that they never pile up however many data
// sources come and go; whether to keep one rests on nothing kept between
// calls; and an open refused for want of descriptors says so.
#include "support/TvTestForkedProgram.h"
#include "support/TvTestOwnFiles.h"
#include "support/TvTestPeer.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/tvsqlite.h"

#include <gdal.h>
#include <ogr_api.h>
#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string FreshFolder(const char* pszName)
{
    const std::string dir = std::string("/tmp/tvkeptfds_") + pszName + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

using tvtest::Shell;

// Another program's write: the sqlite3 shell runs the SQL on the file,
// waiting 0.1 s at most for a lock; "written", or what it says as it fails
// (its error output, which names the cause).
std::string OtherWrite(const std::string& path, const std::string& sql)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const char* argv[] = {"sqlite3", "-batch", "-bail", "-cmd", ".timeout 100", path.c_str(), sql.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid)
        return "the shell does not start";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "written" : "refused: " + said;
}

// Whether another program's write was refused for the lock the program
// holds.
bool RefusedAsLocked(const std::string& said)
{
    return said.rfind("refused: ", 0) == 0 && said.find("database is locked") != std::string::npos;
}

// A data source file with the dataset "T" in that journal mode, and a table
// "side" of the test's own (a column "who"), which the program's plain
// connection and another program write; false where it cannot be made.
bool MakeFile(const std::string& path, const char* pszMode)
{
    return !tvtest::MakeRecordsFile(path).empty() &&
           Shell(path, std::string("PRAGMA journal_mode=") + pszMode + "; CREATE TABLE side(who TEXT);") == pszMode;
}

// The rows of "side", in order, separated by commas.
std::string SideRows(const std::string& path)
{
    return Shell(path, "SELECT group_concat(who) FROM (SELECT who FROM side ORDER BY who);");
}

// Runs SQL on a plain connection; true where it succeeds.
bool Plain(sqlite3* db, const char* pszSql) { return sqlite3_exec(db, pszSql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// One cycle: a data source of the file opened (read-only or read-write),
// walked and closed; the records walked, or -1 where the open is refused
// (why in strWhy) and -2 where the walk fails.
long Cycle(const std::string& path, bool bReadOnly, std::string& strWhy)
{
    tvtest::LogCapture log;
    tvtest::ErrorCapture errors;
    CTvSqliteDataSource src;
    if (!src.Open(path.c_str(), bReadOnly ? 1UL : 0UL, CString())) {
        strWhy = tvtest::PostedTexts();
        return -1;
    }
    const long n = tvtest::WalkRecords(src);
    if (n < 0)
        strWhy = tvtest::PostedTexts();
    src.Close();
    return n < 0 ? -2 : n;
}

// The descriptor limit the cycles run under.
constexpr int kLimit = 256;
// The cycles of each case (fewer in the sanitizer build, whose cycles cost
// several times as much; the limit is reached within 130 where descriptors
// pile up).
constexpr int kCycles = tvtest::kSanitizerAllocator ? 600 : 2000;

// Who holds the file while the cycles run.
enum class Beside {
    PlainIdle,     // the program's own plain connection, idle, in write-ahead-log mode
    PlainReading,  // the same inside a read through the log
    Gdal,          // GDAL's SQLite driver, the file open and read
    Session,       // another program's idle session; /proc hidden, no connection of the program's own
};

struct CycleCase {
    Beside beside;
    bool bReadOnly;
};

std::string CaseName(const testing::TestParamInfo<CycleCase>& info)
{
    const char* const names[] = {"PlainIdle", "PlainReading", "Gdal", "SessionWithoutProc"};
    return std::string(names[static_cast<int>(info.param.beside)]) + (info.param.bReadOnly ? "_ReadOnly" : "_ReadWrite");
}

class SqliteKeptDescriptors : public testing::TestWithParam<CycleCase> {};

// Whether a connection of the program still holds its lock on the file
// (SQLite's shared lock in write-ahead-log mode, for as long as it is
// open): another program cannot take the file out of that mode. A line for
// the report.
std::string SharedLockKept(const std::string& path)
{
    const std::string said = OtherWrite(path, "PRAGMA journal_mode=delete;");
    return RefusedAsLocked(said) ? "shared lock kept" : "shared lock lost: " + said;
}

// In the program: whether the plain connection still holds its locks after
// the cycles, and keeps them through one more cycle inside a write
// transaction: what another program is refused meanwhile, and what it
// writes once the plain connection committed. Lines for the report.
std::vector<std::string> PlainLocksHeld(sqlite3* plain, const std::string& path, bool bReadOnly, bool bReading)
{
    std::vector<std::string> said;
    if (bReading) {
        // Its read through the log keeps the log from being begun afresh.
        const std::string checkpoint = Shell(path, ".timeout 100\nPRAGMA wal_checkpoint(TRUNCATE);");
        said.push_back(checkpoint.rfind("1|", 0) == 0 ? "read kept" : "read lost: " + checkpoint);
        if (!Plain(plain, "COMMIT"))
            said.push_back("the read does not end: " + std::string(sqlite3_errmsg(plain)));
    } else {
        said.push_back(SharedLockKept(path));
    }
    if (!Plain(plain, "BEGIN IMMEDIATE; INSERT INTO side VALUES('plain');")) {
        said.push_back("the plain write does not begin: " + std::string(sqlite3_errmsg(plain)));
        return said;
    }
    std::string why;
    const long walked = Cycle(path, bReadOnly, why);
    if (walked < 0)
        said.push_back("the cycle inside the plain write fails: " + why);
    const std::string refused = OtherWrite(path, "INSERT INTO side VALUES('shell');");
    said.push_back(RefusedAsLocked(refused) ? "write refused" : "write not refused: " + refused);
    said.push_back(Plain(plain, "COMMIT") ? "committed" : "commit fails: " + std::string(sqlite3_errmsg(plain)));
    if (RefusedAsLocked(refused)) {
        const std::string then = OtherWrite(path, "INSERT INTO side VALUES('shell');");
        said.push_back(then == "written" ? "the shell wrote" : "the shell cannot write: " + then);
    }
    return said;
}

// Hides /proc from this process (a mount namespace of its own, an empty
// file system over /proc); empty, or why it cannot.
std::string HideProc()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "no mount namespace here";
    if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
        return "/proc cannot be covered";
    if (DIR* d = ::opendir("/proc/self/fd")) {
        ::closedir(d);
        return "/proc still shows the process";
    }
    return std::string();
}

}  // namespace

// 2 000 cycles of a data source opened, walked and closed (read-write and
// read-only) under a limit of 256 descriptors, beside the program's own
// plain SQLite connection open on the file in write-ahead-log mode (idle,
// and inside a read through the log), beside GDAL's SQLite driver holding
// the file, and, with /proc hidden, beside another program's idle session
// with no connection of the program's own. Every open answers and every
// walk reads the file; the process's descriptors after the cycles are
// within 4 of those after the first; the plain connection still holds its
// locks (another program cannot take the file out of write-ahead-log mode
// while it is open, nor begin the log afresh while it reads) and keeps them
// through one more cycle inside its write transaction: another program's
// write is refused until the plain COMMIT, which succeeds, and then it
// writes. GDAL's lock holds the same way.
TEST_P(SqliteKeptDescriptors, CyclesBesideAnotherConnectionLeaveNoDescriptorsBehind)
{
    const CycleCase c = GetParam();
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("cycles");
    const std::string path = dir + "/t.tvdb";
    ASSERT_TRUE(MakeFile(path, "wal"));
    tvtest::SqliteShellSession session;
    if (c.beside == Beside::Session) {
        ASSERT_TRUE(session.Start(path));
        std::string out;
        ASSERT_TRUE(session.Run("SELECT COUNT(*) FROM side;", &out));
        ASSERT_EQ(out, "0\n");
    }
    tvtest::ReportPipe report;
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        if (c.beside == Beside::Session) {
            const std::string why = HideProc();
            if (!why.empty()) {
                report.Say("skip: " + why);
                _exit(0);
            }
        }
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = kLimit;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            report.Say("no limit");
            _exit(1);
        }
        sqlite3* plain = nullptr;
        GDALDatasetH gdal = nullptr;
        if (c.beside == Beside::PlainIdle || c.beside == Beside::PlainReading) {
            if (sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                !Plain(plain, "SELECT COUNT(*) FROM side")) {
                report.Say("the plain connection cannot read the file");
                _exit(1);
            }
            // (A commit of another program stays in the log while the plain
            // connection is open: its read then reads through the log.)
            if (c.beside == Beside::PlainReading &&
                (!Shell(path, "INSERT INTO side VALUES('before');").empty() ||
                 !Plain(plain, "BEGIN; SELECT COUNT(*) FROM side;"))) {
                report.Say("the plain read does not begin");
                _exit(1);
            }
        } else if (c.beside == Beside::Gdal) {
            GDALAllRegister();
            const char* const drivers[] = {"SQLite", nullptr};
            gdal = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr);
            OGRLayerH rows = gdal ? GDALDatasetExecuteSQL(gdal, "SELECT COUNT(*) FROM side", nullptr, nullptr) : nullptr;
            OGRFeatureH row = rows ? OGR_L_GetNextFeature(rows) : nullptr;
            if (!row) {
                report.Say("GDAL cannot read the file");
                _exit(1);
            }
            OGR_F_Destroy(row);
            GDALDatasetReleaseResultSet(gdal, rows);
        }
        // (Descriptors held back for the report: the sanitizer build's
        // check of a dynamic type it meets for the first time needs two of
        // its own, and fails where the cycles left none.)
        int reserve[3];
        for (int& fd : reserve)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const auto started = std::chrono::steady_clock::now();
        int opened = 0, walked = 0, first = -1;
        std::string why;
        for (int i = 0; i < kCycles; ++i) {
            std::string reason;
            const long n = Cycle(path, c.bReadOnly, reason);
            opened += n != -1;
            walked += n == 0;
            if (why.empty() && n < 0)
                why = "cycle " + std::to_string(i + 1) + ": " + reason;
            if (i == 0)
                first = tvtest::OpenDescriptors(kLimit);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const int last = tvtest::OpenDescriptors(kLimit);
        for (int fd : reserve)
            ::close(fd);
        std::ostringstream line;
        line << "opened " << opened << " walked " << walked << " descriptors " << first << " " << last << " seconds "
             << seconds;
        report.Say(line.str());
        if (!why.empty())
            report.Say("first refusal: " + why.substr(0, 600));
        if (plain) {
            for (const std::string& said : PlainLocksHeld(plain, path, c.bReadOnly, c.beside == Beside::PlainReading))
                report.Say(said);
            sqlite3_close(plain);
        }
        if (gdal) {
            report.Say(SharedLockKept(path));
            GDALClose(gdal);
        }
        _exit(0);
    }
    int status = 0;
    const bool ended = tvtest::WaitOrKill(program, 600, status);
    const std::string said = report.Read();
    ASSERT_TRUE(ended) << said;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    if (said.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << said;
    int opened = -1, walked = -1, first = -1, last = -1;
    ASSERT_EQ(std::sscanf(said.c_str(), "opened %d walked %d descriptors %d %d", &opened, &walked, &first, &last), 4)
        << said;
    EXPECT_EQ(opened, kCycles) << said;
    EXPECT_EQ(walked, kCycles) << said;
    EXPECT_LE(last, first + 4) << "descriptors after the first cycle and after the last; " << said;
    if (c.beside == Beside::PlainIdle || c.beside == Beside::PlainReading) {
        EXPECT_NE(said.find(c.beside == Beside::PlainReading ? "\nread kept\n" : "\nshared lock kept\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("\nwrite refused\ncommitted\nthe shell wrote\n"), std::string::npos) << said;
        EXPECT_EQ(SideRows(path), c.beside == Beside::PlainReading ? "before,plain,shell" : "plain,shell");
    } else if (c.beside == Beside::Gdal) {
        EXPECT_NE(said.find("\nshared lock kept\n"), std::string::npos) << said;
    }
    session.End();
    EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Holders, SqliteKeptDescriptors,
                         testing::Values(CycleCase{Beside::PlainIdle, false}, CycleCase{Beside::PlainIdle, true},
                                         CycleCase{Beside::PlainReading, false},
                                         CycleCase{Beside::PlainReading, true}, CycleCase{Beside::Gdal, false},
                                         CycleCase{Beside::Gdal, true}, CycleCase{Beside::Session, false},
                                         CycleCase{Beside::Session, true}),
                         CaseName);

// A process that has no descriptor left (or one or two, short of what an
// open of a file in write-ahead-log mode takes) is refused the open of a
// data source, and the reason says that descriptors ran out (where SQLite
// says only that it cannot open the file); once descriptors are free again
// the next open answers. In write-ahead-log mode and in a rollback journal.
TEST(SqliteKeptDescriptors, AnOpenRefusedForWantOfDescriptorsSaysSo)
{
    const std::string dir = FreshFolder("nofds");
    const std::string path = dir + "/t.tvdb";
    for (const char* mode : {"wal", "delete"}) {
        for (const int nFree : {0, 1, 2}) {
            SCOPED_TRACE(std::string(mode) + ", " + std::to_string(nFree) + " descriptors free");
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
            ASSERT_EQ(Shell(path, std::string("PRAGMA journal_mode=") + mode + ";"), mode);
            tvtest::ReportPipe report;
            const pid_t program = fork();
            ASSERT_GE(program, 0);
            if (program == 0) {
                // (A cycle first: the sanitizer build's checks of dynamic
                // types, which need descriptors of their own where they
                // meet a type for the first time, have met them all.)
                std::string why;
                if (Cycle(path, false, why) != 0)
                    _exit(1);
                struct rlimit limit;
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = 64;
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(2);
                std::vector<int> fillers;
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                    fillers.push_back(fd);
                for (int i = 0; i < nFree && !fillers.empty(); ++i) {
                    ::close(fillers.back());
                    fillers.pop_back();
                }
                {
                    tvtest::LogCapture log;
                    tvtest::ErrorCapture errors;
                    CTvSqliteDataSource src;
                    const bool bOpened = src.Open(path.c_str(), 0UL, CString());
                    const std::string posted = tvtest::PostedTexts();
                    // (The walk with descriptors free again.)
                    for (int fd : fillers)
                        ::close(fd);
                    report.Say(!bOpened ? "refused: " + posted.substr(0, 600)
                                        : "opened, walked " + std::to_string(tvtest::WalkRecords(src)));
                }
                const long after = Cycle(path, false, why);
                report.Say(after == 0 ? "then opened" : "then not: " + why.substr(0, 600));
                _exit(0);
            }
            int status = 0;
            ASSERT_TRUE(tvtest::WaitOrKill(program, 60, status));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const std::string said = report.Read();
            if (nFree == 0) {
                EXPECT_EQ(said.rfind("refused: ", 0), 0u) << said;
            }
            if (said.rfind("refused: ", 0) == 0) {
                EXPECT_NE(said.substr(0, said.find('\n')).find("descriptor"), std::string::npos) << said;
            } else {
                EXPECT_EQ(said.rfind("opened, walked 0\n", 0), 0u) << said;
            }
            EXPECT_NE(said.find("\nthen opened\n"), std::string::npos) << said;
        }
    }
    std::filesystem::remove_all(dir);
}

// A program holds a plain SQLite connection of its own on the file (whose
// record locks belong to the process) and has read the file through a data
// source while another description held a lock on it; then, as a daemon
// does, it closes every descriptor it did not open and opens 64 files of
// its own, which take the lowest numbers. Inside the plain connection's
// write transaction (another description holding a lock on the file ahead
// of it, as another data source of the program reading it does), a data
// source is opened, walked and closed, read-only and read-write: another
// program's write is refused until the plain COMMIT, which succeeds, and
// then it writes; the file holds both rows, sound, and each of the 64 files
// still holds what the program wrote there. In a rollback journal and in
// write-ahead-log mode.
TEST(SqliteKeptDescriptors, ADaemonThatClosedEveryDescriptorKeepsItsPlainConnectionsLocks)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("daemon");
    const std::string path = dir + "/t.tvdb";
    for (const char* mode : {"delete", "wal"}) {
        for (const bool bReadOnly : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (bReadOnly ? ", read-only data source" : ", read-write data source"));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            ASSERT_TRUE(MakeFile(path, mode));
            tvtest::ReportPipe report;
            const pid_t program = fork();
            ASSERT_GE(program, 0);
            if (program == 0) {
                std::string why;
                {
                    tvtest::HeldLock other(path);
                    if (!other.Taken() || Cycle(path, true, why) != 0) {
                        report.Say("the first cycle fails: " + why);
                        _exit(1);
                    }
                }
                // (All but the report's pipe.)
                const unsigned told = static_cast<unsigned>(report.WriteEnd());
                ::close_range(3, told - 1, 0);
                ::close_range(told + 1, ~0U, 0);
                std::vector<int> own;
                for (int i = 0; i < 64; ++i) {
                    const std::string name = dir + "/own" + std::to_string(i);
                    own.push_back(::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
                    const std::string text = "daemon " + std::to_string(i);
                    if (own.back() < 0 || ::write(own.back(), text.data(), text.size()) != (ssize_t)text.size())
                        _exit(2);
                }
                tvtest::HeldLock other(path);
                sqlite3* plain = nullptr;
                if (!other.Taken() || sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                    !Plain(plain, "BEGIN IMMEDIATE; INSERT INTO side VALUES('plain');"))
                    _exit(3);
                const long walked = Cycle(path, bReadOnly, why);
                const std::string refused = OtherWrite(path, "INSERT INTO side VALUES('shell');");
                report.Say(walked == 0 ? "cycled" : "the cycle fails: " + why);
                report.Say(RefusedAsLocked(refused) ? "write refused" : "write not refused: " + refused);
                report.Say(Plain(plain, "COMMIT") ? "committed" : "commit fails: " + std::string(sqlite3_errmsg(plain)));
                sqlite3_close(plain);
                if (RefusedAsLocked(refused)) {
                    const std::string then = OtherWrite(path, "INSERT INTO side VALUES('shell');");
                    report.Say(then == "written" ? "the shell wrote" : "the shell cannot write: " + then);
                }
                int intact = 0;
                for (size_t i = 0; i < own.size(); ++i) {
                    char text[32] = {};
                    const std::string want = "daemon " + std::to_string(i);
                    intact += ::pread(own[i], text, sizeof text - 1, 0) == static_cast<ssize_t>(want.size()) &&
                              want == text;
                }
                report.Say("own files intact " + std::to_string(intact));
                _exit(0);
            }
            int status = 0;
            ASSERT_TRUE(tvtest::WaitOrKill(program, 60, status));
            const std::string said = report.Read();
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status) << " " << said;
            EXPECT_EQ(said, "cycled\nwrite refused\ncommitted\nthe shell wrote\nown files intact 64\n");
            EXPECT_EQ(SideRows(path), "plain,shell");
            EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
        }
    }
    std::filesystem::remove_all(dir);
}
