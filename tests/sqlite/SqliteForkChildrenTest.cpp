// Children the program forks without exec while its other threads use the
// engine: every one ends, and opens and writes data sources of its own,
// whatever the other threads held as it was forked.
#include "support/TvTestForkedProgram.h"
#include "support/TvTestPeer.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/tvsqlite.h"

#include <sqlite3.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fresh folder of the test's own: in memory where the machine has a
// file system there for everyone (/dev/shm: the children's hundreds of
// commits then wait for no disk), else under /tmp.
std::string FreshFolder(const char* pszName)
{
    const char* base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string dir = std::string(base) + "/tvforkchildren_" + pszName + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Sets the file's journal mode through a plain connection of its own;
// false where it does not take.
bool SetJournalMode(const std::string& path, const char* pszMode)
{
    sqlite3* db = nullptr;
    bool set = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("PRAGMA journal_mode=") + pszMode;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            set = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == pszMode;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return set;
}

// What a forked child says as it ends (its exit status).
enum ChildCode { kDone = 0, kOpenRefused = 1, kAppendFailed = 2 };

// In a child of the program: a data source of the file opened read-write,
// a record appended (Value nValue) and the data source closed; the status
// says how far it came, and a refusal's reason goes to the report.
int AppendInChild(const std::string& path, long nValue, const tvtest::ReportPipe& report)
{
    tvtest::LogCapture log;
    tvtest::ErrorCapture errors;
    CTvSqliteDataSource src;
    if (!src.Open(path.c_str(), 0UL, CString())) {
        report.Say("refused: " + tvtest::PostedTexts().substr(0, 300));
        return kOpenRefused;
    }
    if (!tvtest::AppendRecord(src, nValue)) {
        report.Say("append failed: " + tvtest::PostedTexts().substr(0, 300));
        return kAppendFailed;
    }
    src.Close();
    return kDone;
}

struct ForkCase {
    const char* pszMode;  // the file's journal mode
    bool bPlain;          // the program's own plain connection open on the file
};

std::string CaseName(const testing::TestParamInfo<ForkCase>& info)
{
    return std::string(info.param.pszMode) + (info.param.bPlain ? "_beside_a_plain_connection" : "");
}

class SqliteForkChildren : public testing::TestWithParam<ForkCase> {};

// The children of one program.
constexpr int kChildren = 400;
// A child that has not ended by then waits for ever; forking stops after a
// few such.
constexpr int kChildSeconds = 30;
constexpr int kHungEnough = 3;

}  // namespace

// The program's main thread forks 400 children without exec, one after
// another, while three other threads open, walk and close data sources of
// one file (in write-ahead-log mode and in a rollback journal; with and
// without the program's own plain SQLite connection open on the file, whose
// locks the engine keeps its descriptors for); each child opens a data
// source of the file, appends a record and closes it. Every child ends (one
// still running after 30 s is killed and counted as waiting), every one
// could append, and the file holds every record the children appended.
TEST_P(SqliteForkChildren, EveryChildForkedBesideThreadsThatOpenAndCloseEnds)
{
    if (tvtest::kSanitizerAllocator)
        GTEST_SKIP() << "the sanitizer build's allocator takes no care of fork(): a child forked while another "
                        "thread allocates may wait in it for ever, whatever the library does";
    const ForkCase c = GetParam();
    const std::string dir = FreshFolder(c.pszMode);
    const std::string path = dir + "/t.tvdb";
    ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
    ASSERT_TRUE(SetJournalMode(path, c.pszMode));
    tvtest::ReportPipe report;
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        sqlite3* plain = nullptr;
        if (c.bPlain && (sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                         sqlite3_exec(plain, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
                             SQLITE_OK)) {
            report.Say("the plain connection cannot read the file");
            _exit(1);
        }
        std::atomic<bool> stop{false};
        std::atomic<long> walks{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (unsigned long k = 0; !stop.load(); ++k) {
                    CTvSqliteDataSource src;
                    // (Read-write and read-only opens in turn.)
                    if (src.Open(path.c_str(), (k + t) % 2, CString()) && tvtest::WalkRecords(src) >= 0)
                        ++walks;
                }
            });
        }
        while (walks.load() < 3)
            std::this_thread::yield();
        const pid_t parent = ::getpid();
        int forked = 0, hung = 0, failed = 0;
        std::map<int, int> codes;
        // (One child at a time: the engine refuses an append whose record
        // ID another connection handed out meanwhile, as children
        // appending at once would meet.)
        for (int i = 0; i < kChildren && hung < kHungEnough; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // (Dies with the program, should the program be killed.)
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    _exit(101);
                _exit(AppendInChild(path, i + 1, report));
            }
            int status = 0;
            if (child < 0) {
                ++failed;
            } else if (!tvtest::WaitOrKill(child, kChildSeconds, status)) {
                ++forked;
                ++hung;
            } else {
                ++forked;
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
                ++codes[code];
                failed += code != kDone;
            }
        }
        stop = true;
        for (std::thread& t : threads)
            t.join();
        long stored = -1;
        {
            CTvSqliteDataSource src;
            if (src.Open(path.c_str(), 1UL, CString()))
                stored = tvtest::WalkRecords(src);
        }
        if (plain)
            sqlite3_close(plain);
        std::ostringstream said;
        said << "forked " << forked << " hung " << hung << " failed " << failed << " stored " << stored
             << " appended " << codes[kDone] << " codes";
        for (const auto& code : codes)
            said << " " << code.first << ":" << code.second;
        report.Say(said.str());
        _exit(0);
    }
    int status = 0;
    const bool ended = tvtest::WaitOrKill(program, 900, status);
    const std::string said = report.Read();
    ASSERT_TRUE(ended) << "the program waited: " << said;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    const size_t summary = said.rfind("forked ");
    ASSERT_NE(summary, std::string::npos) << said;
    int forked = -1, hung = -1, failed = -1, appended = -1;
    long stored = -2;
    ASSERT_EQ(std::sscanf(said.c_str() + summary, "forked %d hung %d failed %d stored %ld appended %d", &forked,
                          &hung, &failed, &stored, &appended),
              5)
        << said;
    EXPECT_EQ(hung, 0) << "children that waited for ever (forking stops after " << kHungEnough << "); " << said;
    EXPECT_EQ(forked, kChildren) << said;
    EXPECT_EQ(failed, 0) << "children that could not open or append; " << said;
    // (A child that waited may have committed its record first.)
    EXPECT_GE(stored, appended) << "records the children appended that the file lacks; " << said;
    EXPECT_LE(stored, appended + hung) << said;
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, SqliteForkChildren,
                         testing::Values(ForkCase{"wal", false}, ForkCase{"wal", true}, ForkCase{"delete", false},
                                         ForkCase{"delete", true}),
                         CaseName);

// A fork while another thread holds SQLite's lock of its random numbers
// (PRNG) or its global lock (MAIN) for 60 ms, as a thread that is merely
// descheduled on a busy machine may: neither is held across a call that can
// wait, so the fork waits for its holder, and the child opens and walks a
// data source of its own (it does not refuse every open for its life).
// Three forks each.
TEST(SqliteForkChildren, AChildForkedWhileAnotherThreadHoldsSqlitesRandomOrGlobalLockOpensDataSources)
{
    const std::string dir = FreshFolder("heldmutex");
    const std::string path = dir + "/t.tvdb";
    ASSERT_FALSE(tvtest::MakeRecordsFile(path).empty());
    const struct {
        const char* name;
        int nMutex;
    } mutexes[] = {{"PRNG", SQLITE_MUTEX_STATIC_PRNG}, {"MAIN", SQLITE_MUTEX_STATIC_MAIN}};
    for (const auto& m : mutexes) {
        SCOPED_TRACE(m.name);
        tvtest::ReportPipe report;
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            int code = 0;
            for (int round = 0; round < 3 && code == 0; ++round) {
                std::atomic<bool> held{false};
                std::thread holder([&] {
                    sqlite3_mutex* mutex = sqlite3_mutex_alloc(m.nMutex);
                    sqlite3_mutex_enter(mutex);
                    held = true;
                    ::usleep(60000);
                    sqlite3_mutex_leave(mutex);
                });
                while (!held.load())
                    std::this_thread::yield();
                const pid_t child = fork();
                if (child == 0) {
                    tvtest::LogCapture log;
                    tvtest::ErrorCapture errors;
                    CTvSqliteDataSource src;
                    if (!src.Open(path.c_str(), 0UL, CString())) {
                        report.Say("refused: " + tvtest::PostedTexts().substr(0, 400));
                        _exit(1);
                    }
                    _exit(tvtest::WalkRecords(src) == 0 ? 0 : 2);
                }
                int status = 0;
                if (child < 0)
                    code = 3;
                else if (!tvtest::WaitOrKill(child, 20, status))
                    code = 4;
                else
                    code = WIFEXITED(status) ? WEXITSTATUS(status) : 5;
                holder.join();
            }
            _exit(code);
        }
        int status = 0;
        ASSERT_TRUE(tvtest::WaitOrKill(program, 120, status)) << "the fork waited";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child refused the open, 2: its walk failed, 3: no fork, 4: the "
                                             "child waited, 5: it was killed; "
                                          << report.Read();
    }
    std::filesystem::remove_all(dir);
}
