// Many writers on one data source file at once, each noting every record it
// saw committed, and a check that the file holds every one of them once
// (scripts/torture.sh runs a round of it per journal mode). Not a test: it
// runs for as long as it is told and needs other programs beside it.
//
//   torture_writers make FILE
//       Makes the data source file with the library: one Tabular dataset
//       "Records" with the fields Writer (text) and Seq (long). Prints the
//       dataset's table name.
//   torture_writers write --file FILE --acks DIR --name NAME --until SECONDS
//                         [--stray] [--fork] [--plain] [--walk] [--pin]
//       A library writer until the time given (seconds since the epoch):
//       it opens the file read-write and appends records (Writer NAME, Seq
//       1, 2, ...) in transactions of 1 to 4 records. A transaction that
//       did not commit (busy, locked: a return value or the error object
//       says so) is rolled back and tried again with the same numbers, as a
//       user's program would; one that committed is noted in DIR/NAME.acks,
//       a number a line, each line written as the commit is seen.
//       --stray  between commits, opens the file's four names (the file,
//                -wal, -shm, -journal) with plain open() and closes them
//                again, at once or after the next commit, as other code of
//                a program does (a backup, a look at the file's size);
//       --fork   a thread with a data source of its own appends records
//                (NAME-fork) and forks children without exec: each child
//                closes the inherited data source, commits its transaction,
//                appends a record through it (noted in NAME-child.acks if
//                the child is told it committed), calls exit() at once, or
//                opens a data source of its own, appends a record (noted
//                alike) and closes it; each ends with exit(). Two forks in
//                three of the first four kinds come while the thread's
//                transaction is open, which it commits after (the main
//                writer waits for its turn meanwhile: the error object is
//                the process's, so writers of one process that could each
//                fail a write take turns);
//       --plain  a thread writes through the program's own plain SQLite
//                connection (sqlite3_open_v2, the default VFS), kept open
//                for the whole run, in BEGIN IMMEDIATE ... COMMIT
//                transactions (NAME-plain);
//       --walk   a thread opens data sources of the file (read-only, every
//                fourth read-write), walks the dataset's first 300 records
//                and closes them, for the whole run, and notes the
//                process's descriptors after each;
//       --pin    the file is in a rollback journal and is to stay so: a
//                read-write open of the library switches the file to
//                write-ahead logging unless another connection holds a lock
//                on it, so each one is made while a plain connection of the
//                program holds SQLite's reserved lock (BEGIN IMMEDIATE): the
//                open's switch waits for it and the open goes on in the
//                rollback journal. (A read transaction would do as well, but
//                a writer waiting to commit then keeps the open from reading
//                the file while it waits for the pin: neither gets on.)
//       Prints what it did when it ends.
//   torture_writers check --file FILE --acks DIR
//       After the writers ended: every acknowledged record (DIR/*.acks) in
//       the file, none twice, SQLite's integrity check, the journal mode,
//       and the library's own walk of the dataset. Exit status 1 when a
//       record is missing or twice or the file is damaged.
#include "tvcore.h"
#include "engines/sqlite/tvsqlite.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kDataset = "Records";

struct Options {
    std::string file, acks, name;
    double until = 0;
    bool stray = false, fork = false, plain = false, walk = false, pin = false;
};

double Now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Pause(int nMinMillis, int nMaxMillis)
{
    thread_local std::mt19937 rng(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(nMinMillis, nMaxMillis)(rng)));
}

// Output with one write() a line: no stdio buffer that a forked child could
// write out a second time.
void Say(const char* pszFormat, ...)
{
    char line[4096];
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(line, sizeof line, pszFormat, args);
    va_end(args);
    if (n > 0)
        (void)!::write(1, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

// A writer's log of acknowledged records: a number a line, appended with
// one write() as each commit is seen, so that a kill right after loses no
// line (the system keeps what was written).
class AckLog {
public:
    AckLog(const std::string& strDir, const std::string& strWriter)
    {
        const std::string path = strDir + "/" + strWriter + ".acks";
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            Say("cannot open %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(2);
        }
    }
    ~AckLog() { ::close(m_fd); }
    AckLog(const AckLog&) = delete;
    AckLog& operator=(const AckLog&) = delete;
    void Ack(long nSeq)
    {
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%ld\n", nSeq);
        if (::write(m_fd, line, static_cast<size_t>(n)) != n) {
            Say("cannot note record %ld: %s\n", nSeq, std::strerror(errno));
            std::exit(2);
        }
        ++m_nAcked;
    }
    long Acked() const { return m_nAcked; }

private:
    int m_fd = -1;
    long m_nAcked = 0;
};

// ---- what the library says ----------------------------------------------------
// The error object is the process's; a walk beside a writer may post what a
// read posts (an open, a dataset or a query that failed), never a failed
// write, which is what a writer looks for. Writers of one process that can
// each fail a write take turns (see Options::fork).
bool IsReadFailure(UINT id) { return id == 13105 || id == 13104 || id == 13139 || id == 13200 || id == 13202; }

void ClearErrors()
{
    TvGetErrorMsgObj()->Clear();
    TvGetLogManageObj()->Clear();
}

// The first failure of a write posted since ClearErrors (0 for none).
UINT PostedWriteFailure()
{
    CTvErrorMsg* errors = TvGetErrorMsgObj();
    for (int i = 0; i < errors->GetRecordCount(); ++i) {
        UINT id = 0;
        int line = 0;
        CString unit;
        if (errors->GetRecord(i, id, line, unit) && !IsReadFailure(id))
            return id ? id : 1;
    }
    return 0;
}

// Why a step failed, as the error object and the log manager's last item
// say it (the log is the process's too: a walk's item may stand there).
std::string Why(const char* pszStep)
{
    std::string why = pszStep;
    if (const UINT id = PostedWriteFailure())
        why += ", posted " + std::to_string(id);
    CTvLogManage* log = TvGetLogManageObj();
    UINT id = 0;
    int level = 0;
    CString text;
    if (log->GetItemCount() > 0 && log->GetItem(log->GetItemCount() - 1, id, level, text))
        why += ": " + tv::ToUtf8(text).substr(0, 160);
    return why;
}

// The reasons of a writer's failures, counted.
class Reasons {
public:
    void Note(const std::string& strWhy)
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_counts[strWhy];
    }
    // The most frequent few, for the writer's report.
    std::string Top() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::pair<long, std::string>> all;
        for (const auto& r : m_counts)
            all.emplace_back(r.second, r.first);
        std::sort(all.rbegin(), all.rend());
        std::string top;
        for (size_t i = 0; i < all.size() && i < 3; ++i)
            top += "\n    " + std::to_string(all[i].first) + " x " + all[i].second;
        return top;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, long> m_counts;
};

// ---- plain SQLite -----------------------------------------------------------------
sqlite3* OpenPlain(const std::string& strFile, int nTimeoutMillis)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(strFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        Say("plain open of %s: %s\n", strFile.c_str(), db ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, nTimeoutMillis);
    return db;
}

bool Exec(sqlite3* db, const char* pszSql) { return sqlite3_exec(db, pszSql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::string TableOf(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    std::string table;
    if (sqlite3_prepare_v2(db, "SELECT TableName FROM TvDatasets WHERE Name = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, kDataset, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return table;
}

// ---- the library's data sources -------------------------------------------------
// Held by a thread over a read-write open made beside a plain connection's
// lock (--pin), and by the stray opens: a close of the file anywhere in the
// process drops the plain connection's locks, which would let the open
// switch the file to write-ahead logging. (The pin is the torture's own
// device, not a thing it tries.)
std::mutex g_pinLock;

// A plain connection of the program holding SQLite's reserved lock on the
// file (null where it cannot be had); the caller holds g_pinLock.
sqlite3* Pin(const Options& o)
{
    sqlite3* pin = OpenPlain(o.file, 10000);
    while (pin && !Exec(pin, "BEGIN IMMEDIATE")) {
        if (Now() > o.until + 30) {
            sqlite3_close(pin);
            return nullptr;
        }
        Pause(5, 20);
    }
    return pin;
}

void Unpin(sqlite3* pin)
{
    if (pin) {
        Exec(pin, "ROLLBACK");
        sqlite3_close(pin);
    }
}

// A read-write open of the file; with o.pin, beside the reserved lock of a
// plain connection of the program, so that the file stays in its rollback
// journal.
bool OpenWriter(CTvSqliteDataSource& src, const Options& o)
{
    std::unique_lock<std::mutex> pinned(g_pinLock, std::defer_lock);
    sqlite3* pin = nullptr;
    if (o.pin) {
        pinned.lock();
        pin = Pin(o);
    }
    const bool opened = src.Open(o.file.c_str(), 0UL, CString()) != 0;
    Unpin(pin);
    return opened;
}

CDatasetVector* RecordsOf(CTvSqliteDataSource& src)
{
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset(kDataset));
    return ds && ds->Open() ? ds : nullptr;
}

// Appends records nFirst ... nFirst + nCount - 1 of the writer inside the
// data source's transaction (begun here); false, with the transaction
// rolled back, when any of it failed.
bool BeginAndAppend(CTvSqliteDataSource& src, CDatasetVector* ds, const std::string& strWriter, long nFirst,
                    int nCount, std::string& strWhy)
{
    ClearErrors();
    if (!src.BeginTrans()) {
        strWhy = Why("BeginTrans");
        return false;
    }
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";  // an empty recordset that takes new records
    CTvRecordset* rs = ds->Query(none);
    bool ok = rs != nullptr;
    for (int i = 0; ok && i < nCount; ++i)
        ok = rs->AddNew(nullptr, 0) >= 0 && rs->SetFieldValue("Writer", CString(strWriter.c_str())) &&
             rs->SetFieldValue("Seq", COleVariant(static_cast<long>(nFirst + i))) && rs->Update();
    if (rs)
        ds->ReleaseRecordset(rs);
    if (ok && !PostedWriteFailure())
        return true;
    strWhy = Why(rs ? "append" : "Query");
    src.Rollback();
    return false;
}

// Commits the transaction: true when nothing says it failed.
bool Commit(CTvSqliteDataSource& src, std::string& strWhy)
{
    ClearErrors();
    src.CommitTrans();
    if (!PostedWriteFailure())
        return true;
    strWhy = Why("CommitTrans");
    return false;
}

// Where a thread's time went: the seconds of each kind of step, summed, and
// the longest one.
class StepTimes {
public:
    // Times the steps that follow it (until the next Step or Stop) as strName.
    void Step(const char* pszName)
    {
        Stop();
        m_pszCurrent = pszName;
        m_start = Now();
    }
    void Stop()
    {
        if (!m_pszCurrent)
            return;
        const double took = Now() - m_start;
        auto& t = m_times[m_pszCurrent];
        t.first += took;
        t.second = std::max(t.second, took);
        m_pszCurrent = nullptr;
    }
    std::string Text() const
    {
        std::string text;
        char part[128];
        for (const auto& t : m_times) {
            std::snprintf(part, sizeof part, "%s%s %.1f s (longest %.2f s)", text.empty() ? "" : ", ", t.first.c_str(),
                          t.second.first, t.second.second);
            text += part;
        }
        return "\n    time: " + text;
    }

private:
    std::map<std::string, std::pair<double, double>> m_times;
    const char* m_pszCurrent = nullptr;
    double m_start = 0;
};

struct WriterCounts {
    long transactions = 0, failed = 0;
    Reasons reasons;
    StepTimes times;
};

// ---- stray opens of the file's names ------------------------------------------------
class StrayOpens {
public:
    explicit StrayOpens(const std::string& strFile) : m_strFile(strFile) {}
    ~StrayOpens() { CloseHeld(); }
    // Between two commits: the names opened last time and kept are closed,
    // and every name that is there is opened (and closed at once every
    // other time).
    void Between()
    {
        std::lock_guard<std::mutex> pinned(g_pinLock);
        CloseHeld();
        const bool keep = (++m_nRounds % 2) == 0;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const int fd = ::open((m_strFile + suffix).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_nOpens;
            char head[100];
            (void)!::pread(fd, head, sizeof head, 0);
            if (keep)
                m_held.push_back(fd);
            else
                ::close(fd);
        }
    }
    long Opens() const { return m_nOpens; }

private:
    void CloseHeld()
    {
        for (int fd : m_held)
            ::close(fd);
        m_held.clear();
    }
    const std::string m_strFile;
    std::vector<int> m_held;
    long m_nRounds = 0, m_nOpens = 0;
};

// ---- the children of the fork thread -------------------------------------------------
// What a child does: with the data source it inherited (close it, commit
// its transaction, append a record through it), nothing (exit() at once),
// or with a data source of its own (open the file, append, close).
enum ChildAction { kClose, kCommit, kAppend, kExit, kOwn, kActions };
// How a child with a data source of its own ended where it could not write.
const int kOwnOpenRefused = 3, kOwnAppendFailed = 4;

// Appends one record outside a client transaction (it commits at once):
// true when nothing says it failed.
bool AppendOne(CDatasetVector* ds, const std::string& strWriter, long nSeq)
{
    ClearErrors();
    CTvQueryDef none;
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = ds ? ds->Query(none) : nullptr;
    const bool ok = rs && rs->AddNew(nullptr, 0) >= 0 && rs->SetFieldValue("Writer", CString(strWriter.c_str())) &&
                    rs->SetFieldValue("Seq", COleVariant(nSeq)) && rs->Update();
    if (rs)
        ds->ReleaseRecordset(rs);
    return ok && !PostedWriteFailure();
}

// The child's work. nChild numbers its record (NAME-child); fdOpened, where
// not -1, is told (a byte) once the child's own open returned.
[[noreturn]] void RunChild(ChildAction action, CTvSqliteDataSource& src, CDatasetVector* ds, const Options& o,
                           long nChild, int fdOpened)
{
    const std::string writer = o.name + "-child";
    int status = 0;
    switch (action) {
    case kClose:
        src.Close();
        break;
    case kCommit:
        src.CommitTrans();
        break;
    case kAppend:
        // In the parent's transaction where the child's copy holds one.
        if (AppendOne(ds, writer, nChild)) {
            AckLog log(o.acks, writer);
            log.Ack(nChild);
        }
        break;
    case kOwn: {
        CTvSqliteDataSource own;
        ClearErrors();
        const bool opened = own.Open(o.file.c_str(), 0UL, CString()) != 0;
        if (fdOpened >= 0) {
            const char byte = 1;
            (void)!::write(fdOpened, &byte, 1);
            ::close(fdOpened);
        }
        CDatasetVector* mine = opened ? RecordsOf(own) : nullptr;
        bool ok = false;
        std::string why = opened ? "no dataset" : Why("Open");
        // Tried again for a while where another program is writing.
        for (int attempt = 0; mine && !ok && attempt < 10; ++attempt) {
            ok = AppendOne(mine, writer, nChild);
            if (!ok) {
                why = Why("append");
                Pause(10, 50);
            }
        }
        if (ok) {
            AckLog log(o.acks, writer);
            log.Ack(nChild);
        } else {
            Say("fork: child %ld with a data source of its own: %s\n", nChild, why.c_str());
        }
        own.Close();
        status = !opened ? kOwnOpenRefused : ok ? 0 : kOwnAppendFailed;
        break;
    }
    default:
        break;
    }
    std::exit(status);
}

struct ForkCounts {
    long forks = 0, forkFailed = 0;
    long byAction[kActions] = {};
    long ended = 0, ownOpenRefused = 0, ownAppendFailed = 0, otherStatus = 0, signalled = 0, hung = 0;
    long acked = 0;
    WriterCounts writes;
};

struct Child {
    pid_t pid;
    double started;
    ChildAction action;
};

const char* const kActionNames[kActions] = {"close the inherited data source", "commit through it",
                                            "append through it", "exit() at once",
                                            "open, append to and close a data source of its own"};

// Reaps the children that ended; with bAll, waits for all (up to 10 s
// each), and kills and counts as hung any that did not end in 10 s.
void Reap(std::vector<Child>& children, ForkCounts& counts, bool bAll)
{
    for (size_t i = 0; i < children.size();) {
        int status = 0;
        pid_t r = ::waitpid(children[i].pid, &status, WNOHANG);
        while (r == 0 && bAll && Now() - children[i].started < 10) {
            Pause(5, 10);
            r = ::waitpid(children[i].pid, &status, WNOHANG);
        }
        if (r == 0 && Now() - children[i].started >= 10) {
            Say("fork: child %ld (%s) still running after 10 s: killed\n", static_cast<long>(children[i].pid),
                kActionNames[children[i].action]);
            ::kill(children[i].pid, SIGKILL);
            r = ::waitpid(children[i].pid, &status, 0);
            ++counts.hung;
        } else if (r == children[i].pid) {
            if (WIFEXITED(status)) {
                ++counts.ended;
                const int code = WEXITSTATUS(status);
                if (code == kOwnOpenRefused)
                    ++counts.ownOpenRefused;
                else if (code == kOwnAppendFailed)
                    ++counts.ownAppendFailed;
                else if (code != 0)
                    ++counts.otherStatus;
            } else if (WIFSIGNALED(status)) {
                ++counts.signalled;
                Say("fork: child %ld (%s) ended by signal %d\n", static_cast<long>(children[i].pid),
                    kActionNames[children[i].action], WTERMSIG(status));
            }
        }
        if (r != 0) {
            children[i] = children.back();
            children.pop_back();
        } else {
            ++i;
        }
    }
}

// The fork thread: a data source of its own that it appends to, and
// children forked beside its transaction and the other threads' work.
void ForkThread(const Options& o, std::mutex& writeTurns, ForkCounts& counts)
{
    CTvSqliteDataSource src;
    ClearErrors();
    StepTimes& times = counts.writes.times;
    times.Step("open");
    const bool opened = OpenWriter(src, o);
    times.Stop();
    if (!opened) {
        Say("%s-fork: the file does not open (%s)\n", o.name.c_str(), Why("Open").c_str());
        return;
    }
    CDatasetVector* ds = RecordsOf(src);
    if (!ds) {
        Say("%s-fork: no dataset\n", o.name.c_str());
        return;
    }
    AckLog log(o.acks, o.name + "-fork");
    std::vector<Child> children;
    long seq = 1;
    for (long n = 1; Now() < o.until; ++n) {
        const auto action = static_cast<ChildAction>(n % kActions);
        const bool inTrans = (n % 3) != 0 && action != kOwn;
        const int count = 2;
        // A transaction of this thread holds the file's write lock until it
        // commits: the main writer waits for it outside, not inside SQLite's
        // busy wait, where it would hold its turn while this thread waits
        // for the turn to commit.
        std::unique_lock<std::mutex> turn(writeTurns, std::defer_lock);
        bool began = false;
        std::string why;
        if (inTrans) {
            times.Step("turn");
            turn.lock();
            times.Step("append");
            began = BeginAndAppend(src, ds, o.name + "-fork", seq, count, why);
        }
        // In a rollback journal a child with a data source of its own opens
        // it while this thread holds a plain connection's reserved lock
        // (see OpenWriter), which the child does not inherit, and says when
        // its open returned.
        int opened[2] = {-1, -1};
        std::unique_lock<std::mutex> pinned(g_pinLock, std::defer_lock);
        sqlite3* pin = nullptr;
        if (action == kOwn && o.pin) {
            times.Step("pin");
            pinned.lock();
            pin = Pin(o);
            if (pin && ::pipe2(opened, O_CLOEXEC) != 0)
                opened[0] = opened[1] = -1;
        }
        times.Step("fork");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (opened[0] >= 0)
                ::close(opened[0]);
            RunChild(action, src, ds, o, n, opened[1]);
        }
        if (pid < 0) {
            ++counts.forkFailed;
        } else {
            ++counts.forks;
            ++counts.byAction[action];
            children.push_back({pid, Now(), action});
        }
        times.Stop();
        if (opened[1] >= 0)
            ::close(opened[1]);
        if (pin) {
            times.Step("pin");
            if (opened[0] >= 0) {
                struct pollfd wait = {opened[0], POLLIN, 0};
                (void)::poll(&wait, 1, 10000);
                ::close(opened[0]);
            }
            Unpin(pin);
            times.Stop();
        }
        if (pinned.owns_lock())
            pinned.unlock();
        if (inTrans) {
            times.Step("commit");
            const bool ok = began && Commit(src, why);
            times.Stop();
            turn.unlock();
            if (ok) {
                for (int i = 0; i < count; ++i)
                    log.Ack(seq + i);
                seq += count;
                ++counts.writes.transactions;
            } else {
                ++counts.writes.failed;
                counts.writes.reasons.Note(why);
            }
        }
        Reap(children, counts, false);
        Pause(0, 20);
    }
    Reap(children, counts, true);
    counts.acked = log.Acked();
    src.Close();
}

// ---- the plain connection's writer ------------------------------------------------
struct PlainCounts {
    long transactions = 0, failed = 0, acked = 0;
    bool opened = false;
    Reasons reasons;
};

void PlainThread(const Options& o, PlainCounts& counts)
{
    sqlite3* db = OpenPlain(o.file, 5000);
    if (!db)
        return;
    const std::string table = TableOf(db);
    const std::string sql = "INSERT INTO \"" + table + "\" (Writer, Seq) VALUES (?1, ?2)";
    sqlite3_stmt* insert = nullptr;
    if (table.empty() || sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
        Say("%s-plain: no table: %s\n", o.name.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    counts.opened = true;
    const std::string writer = o.name + "-plain";
    AckLog log(o.acks, writer);
    std::mt19937 rng(std::random_device{}());
    long seq = 1;
    while (Now() < o.until) {
        const int count = std::uniform_int_distribution<int>(1, 4)(rng);
        bool ok = Exec(db, "BEGIN IMMEDIATE");
        for (int i = 0; ok && i < count; ++i) {
            if (i > 0)
                Pause(0, 3);  // the work of the program inside its transaction
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, writer.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, seq + i);
            ok = sqlite3_step(insert) == SQLITE_DONE;
        }
        sqlite3_reset(insert);
        const bool wrote = ok;
        ok = ok && Exec(db, "COMMIT");
        if (!ok)
            counts.reasons.Note(std::string(wrote ? "COMMIT: " : "BEGIN IMMEDIATE or INSERT: ") + sqlite3_errmsg(db));
        if (ok) {
            for (int i = 0; i < count; ++i)
                log.Ack(seq + i);
            seq += count;
            ++counts.transactions;
            Pause(5, 20);  // a program's own work between its writes
        } else {
            if (!sqlite3_get_autocommit(db))
                Exec(db, "ROLLBACK");
            ++counts.failed;
            Pause(2, 10);
        }
    }
    counts.acked = log.Acked();
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// ---- the walker --------------------------------------------------------------------
struct WalkCounts {
    long cycles = 0, writeOpens = 0, failedOpens = 0, failedWalks = 0, records = 0;
    long descriptorsFirst = -1, descriptorsLast = -1;
    Reasons reasons;
    StepTimes times;
};

long Descriptors()
{
    long n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
        --n;  // the listing's own
    }
    return n;
}

void WalkThread(const Options& o, WalkCounts& counts)
{
    while (Now() < o.until) {
        const bool write = (++counts.cycles % 4) == 0;
        {
            CTvSqliteDataSource src;
            counts.times.Step(write ? "read-write open" : "read-only open");
            const bool opened = write ? OpenWriter(src, o) : src.Open(o.file.c_str(), 1UL, CString()) != 0;
            counts.times.Step("walk");
            counts.writeOpens += write;
            CDatasetVector* ds = opened ? RecordsOf(src) : nullptr;
            CTvRecordset* rs = ds ? ds->Query(CTvQueryDef()) : nullptr;
            if (!opened) {
                ++counts.failedOpens;
                counts.reasons.Note(Why(write ? "read-write Open" : "read-only Open"));
            } else if (!rs) {
                ++counts.failedWalks;
                counts.reasons.Note(Why("Query"));
            }
            if (rs) {
                long n = 0;
                for (rs->MoveFirst(); !rs->IsEOF() && n < 300; rs->MoveNext()) {
                    COleVariant v;
                    n += rs->GetFieldValue("Seq", v) ? 1 : 0;
                }
                counts.records += n;
                ds->ReleaseRecordset(rs);
            }
            counts.times.Step("close");
            src.Close();
            counts.times.Stop();
        }
        const long fds = Descriptors();
        if (counts.descriptorsFirst < 0)
            counts.descriptorsFirst = fds;
        counts.descriptorsLast = fds;
    }
}

// ---- write -----------------------------------------------------------------------------
int Write(const Options& o)
{
    std::mutex writeTurns;  // the main writer's and the fork thread's writes
    ForkCounts forkCounts;
    PlainCounts plainCounts;
    WalkCounts walkCounts;
    std::vector<std::thread> threads;
    WriterCounts counts;
    long acked = 0, strays = 0;
    {
        CTvSqliteDataSource src;
        ClearErrors();
        counts.times.Step("open");
        if (!OpenWriter(src, o)) {
            Say("%s: the file does not open (%s)\n", o.name.c_str(), Why("Open").c_str());
            return 1;
        }
        CDatasetVector* ds = RecordsOf(src);
        if (!ds) {
            Say("%s: no dataset\n", o.name.c_str());
            return 1;
        }
        if (o.plain)
            threads.emplace_back(PlainThread, std::cref(o), std::ref(plainCounts));
        if (o.walk)
            threads.emplace_back(WalkThread, std::cref(o), std::ref(walkCounts));
        if (o.fork)
            threads.emplace_back(ForkThread, std::cref(o), std::ref(writeTurns), std::ref(forkCounts));
        AckLog log(o.acks, o.name);
        StrayOpens stray(o.file);
        std::mt19937 rng(std::random_device{}());
        long seq = 1;
        while (Now() < o.until) {
            const int count = std::uniform_int_distribution<int>(1, 4)(rng);
            bool ok;
            std::string why;
            {
                counts.times.Step("turn");
                std::lock_guard<std::mutex> turn(writeTurns);
                counts.times.Step("append");
                ok = BeginAndAppend(src, ds, o.name, seq, count, why);
                counts.times.Step("commit");
                ok = ok && Commit(src, why);
                counts.times.Stop();
            }
            if (ok) {
                for (int i = 0; i < count; ++i)
                    log.Ack(seq + i);
                seq += count;
                ++counts.transactions;
                Pause(0, 5);
            } else {
                ++counts.failed;
                counts.reasons.Note(why);
                Pause(2, 10);
            }
            if (o.stray) {
                counts.times.Step("stray");
                stray.Between();
                counts.times.Stop();
            }
        }
        acked = log.Acked();
        strays = stray.Opens();
        std::lock_guard<std::mutex> turn(writeTurns);
        counts.times.Step("close");
        src.Close();
        counts.times.Stop();
    }
    for (std::thread& t : threads)
        t.join();

    Say("%s: %ld records acknowledged in %ld transactions, %ld transactions failed and were tried again%s%s\n",
        o.name.c_str(), acked, counts.transactions, counts.failed, counts.reasons.Top().c_str(),
        counts.times.Text().c_str());
    Say("%s: ended %.1f s after the time given\n", o.name.c_str(), Now() - o.until);
    if (o.stray)
        Say("%s: %ld stray opens and closes of the file's names\n", o.name.c_str(), strays);
    if (o.fork) {
        Say("%s-fork: %ld records acknowledged in %ld transactions, %ld failed; %ld children forked (%ld close, "
            "%ld commit, %ld append, %ld exit, %ld own data source), %ld forks failed; children ended: %ld (own "
            "open refused %ld, own append failed %ld, another status than 0 %ld), %ld by a signal, %ld hung%s%s\n",
            o.name.c_str(), forkCounts.acked, forkCounts.writes.transactions, forkCounts.writes.failed,
            forkCounts.forks, forkCounts.byAction[kClose], forkCounts.byAction[kCommit],
            forkCounts.byAction[kAppend], forkCounts.byAction[kExit], forkCounts.byAction[kOwn], forkCounts.forkFailed,
            forkCounts.ended, forkCounts.ownOpenRefused, forkCounts.ownAppendFailed, forkCounts.otherStatus,
            forkCounts.signalled, forkCounts.hung, forkCounts.writes.reasons.Top().c_str(),
            forkCounts.writes.times.Text().c_str());
    }
    if (o.plain)
        Say("%s-plain: %s%ld records acknowledged in %ld transactions, %ld transactions failed and were tried "
            "again%s\n",
            o.name.c_str(), plainCounts.opened ? "" : "NO CONNECTION; ", plainCounts.acked, plainCounts.transactions,
            plainCounts.failed, plainCounts.reasons.Top().c_str());
    if (o.walk)
        Say("%s-walk: %ld data sources opened, walked and closed (%ld read-write), %ld opens and %ld walks failed; "
            "descriptors of the process after the first %ld and the last %ld%s%s\n",
            o.name.c_str(), walkCounts.cycles, walkCounts.writeOpens, walkCounts.failedOpens, walkCounts.failedWalks,
            walkCounts.descriptorsFirst, walkCounts.descriptorsLast, walkCounts.reasons.Top().c_str(),
            walkCounts.times.Text().c_str());
    return forkCounts.hung || forkCounts.signalled ? 1 : 0;
}

// ---- make ------------------------------------------------------------------------------
int Make(const std::string& strFile)
{
    CTvSqliteDataSource src;
    if (!src.Create(strFile.c_str(), 0, CString())) {
        Say("cannot create %s\n", strFile.c_str());
        return 1;
    }
    CDatasetVector* ds = src.CreateDatasetVector(kDataset, CElemDatasetInfo::Tabular, 0, CRect2D());
    if (!ds || !ds->CreateField("Writer", dbText, 24, 0) || !ds->CreateField("Seq", dbLong, 4, 0)) {
        Say("cannot make the dataset\n");
        return 1;
    }
    Say("TvDt%ld\n", ds->GetID());
    src.Close();
    return 0;
}

// ---- check -----------------------------------------------------------------------------
int Check(const Options& o)
{
    sqlite3* db = OpenPlain(o.file, 10000);
    if (!db)
        return 1;
    bool ok = true;
    std::string integrity;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            integrity += (integrity.empty() ? "" : "; ") +
                         std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (integrity != "ok")
        ok = false;
    std::string journal = "?";
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        journal = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);

    // The file's records: how often each (writer, number) is there.
    const std::string table = TableOf(db);
    std::map<std::string, std::map<long, long>> inFile;
    long total = 0;
    const std::string sql = "SELECT Writer, Seq, COUNT(*) FROM \"" + table + "\" GROUP BY Writer, Seq";
    if (table.empty() || sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        Say("check: no table: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        const char* w = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        inFile[w ? w : "(null)"][static_cast<long>(sqlite3_column_int64(st, 1))] = sqlite3_column_int64(st, 2);
        total += sqlite3_column_int64(st, 2);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);

    // The acknowledged records of each writer.
    std::map<std::string, std::set<long>> acked;
    if (DIR* d = ::opendir(o.acks.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            const std::string suffix = ".acks";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::set<long>& seqs = acked[name.substr(0, name.size() - suffix.size())];
            if (FILE* f = std::fopen((o.acks + "/" + name).c_str(), "r")) {
                long n;
                while (std::fscanf(f, "%ld", &n) == 1)
                    seqs.insert(n);
                std::fclose(f);
            }
        }
        ::closedir(d);
    }
    std::set<std::string> writers;
    for (const auto& w : acked)
        writers.insert(w.first);
    for (const auto& w : inFile)
        writers.insert(w.first);

    Say("%-16s %12s %8s %8s %8s %14s\n", "writer", "acknowledged", "in file", "lost", "twice", "unacknowledged");
    long sumAcked = 0, sumLost = 0, sumTwice = 0, sumExtra = 0;
    for (const std::string& w : writers) {
        const std::set<long>& seqs = acked[w];
        const std::map<long, long>& rows = inFile[w];
        long found = 0, lost = 0, twice = 0, extra = 0;
        std::string lostList;
        for (long n : seqs) {
            auto it = rows.find(n);
            if (it == rows.end()) {
                ++lost;
                if (lost <= 10)
                    lostList += " " + std::to_string(n);
            } else {
                ++found;
            }
        }
        for (const auto& r : rows) {
            if (r.second > 1)
                twice += r.second - 1;
            if (!seqs.count(r.first))
                ++extra;
        }
        Say("%-16s %12ld %8ld %8ld %8ld %14ld%s%s\n", w.c_str(), static_cast<long>(seqs.size()), found, lost, twice,
            extra, lost ? "   lost:" : "", lostList.c_str());
        sumAcked += static_cast<long>(seqs.size());
        sumLost += lost;
        sumTwice += twice;
        sumExtra += extra;
    }
    Say("%-16s %12ld %8ld %8ld %8ld %14ld\n", "all", sumAcked, sumAcked - sumLost, sumLost, sumTwice, sumExtra);
    if (sumLost || sumTwice)
        ok = false;

    // The library reads the file as it stands.
    long walked = -1;
    {
        CTvSqliteDataSource src;
        if (src.Open(o.file.c_str(), 1UL, CString())) {
            CDatasetVector* ds = RecordsOf(src);
            CTvRecordset* rs = ds ? ds->Query(CTvQueryDef()) : nullptr;
            if (rs) {
                walked = 0;
                for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                    ++walked;
                ds->ReleaseRecordset(rs);
            }
        }
    }
    if (walked != total)
        ok = false;
    Say("records in the file: %ld; the library walks %ld; integrity check: %s; journal mode: %s\n", total, walked,
        integrity.c_str(), journal.c_str());
    Say("%s\n", ok ? "nothing lost" : "FAILED");
    return ok ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: torture_writers make FILE\n"
                 "       torture_writers write --file FILE --acks DIR --name NAME --until SECONDS "
                 "[--stray] [--fork] [--plain] [--walk] [--pin]\n"
                 "       torture_writers check --file FILE --acks DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1];
    if (mode == "make")
        return Make(argv[2]);
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--file" && hasValue)
            o.file = argv[++i];
        else if (a == "--acks" && hasValue)
            o.acks = argv[++i];
        else if (a == "--name" && hasValue)
            o.name = argv[++i];
        else if (a == "--until" && hasValue)
            o.until = std::atof(argv[++i]);
        else if (a == "--stray")
            o.stray = true;
        else if (a == "--fork")
            o.fork = true;
        else if (a == "--plain")
            o.plain = true;
        else if (a == "--walk")
            o.walk = true;
        else if (a == "--pin")
            o.pin = true;
        else
            return Usage();
    }
    if (o.file.empty() || o.acks.empty())
        return Usage();
    if (mode == "check")
        return Check(o);
    if (mode == "write" && !o.name.empty() && o.until > 0)
        return Write(o);
    return Usage();
}
