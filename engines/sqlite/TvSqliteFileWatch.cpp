#include "engines/sqlite/TvSqliteFileWatch.h"

#include "engines/sqlite/TvSqliteUtil.h"
#include "afx/DataSourceFiles.h"
#include "afx/ForkedChild.h"
#include "afx/TextUtf8.h"
#include "engines/sqlite/TvSqliteVfs.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tv {
namespace sqlite {

namespace {

// The authorizer of every connection: fts3_tokenizer() is refused however
// it is called (a statement that names it does not prepare); everything
// else is allowed.
int RefuseTokenizer(void*, int nAction, const char*, const char* pszFunction, const char*, const char*)
{
    if (nAction == SQLITE_FUNCTION && pszFunction && sqlite3_stricmp(pszFunction, "fts3_tokenizer") == 0)
        return SQLITE_DENY;
    return SQLITE_OK;
}

// tv_refuse_id(): see IdRefusals. Not deterministic, so SQLite calls it only
// where the statement reaches it (never ahead, as it may a constant).
thread_local uint64_t t_nIdRefusals = 0;

void RefuseId(sqlite3_context* ctx, int, sqlite3_value**)
{
    ++t_nIdRefusals;
    sqlite3_result_error(ctx, "the file's next ID went past this record's ID", -1);
    sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT);
}

// The guards of every connection the engine opens. Filters, field lists and
// other texts of a query are SQL that may come from users, so no SQL may
// reach memory or code through the connection: fts3_tokenizer() (which,
// given a pointer, hands SQLite a tokenizer to call through) is refused,
// its two-argument form with a literal, a bound value or anything else
// alike, defensive mode keeps SQL from writing the schema, shadow tables or
// pages directly, extensions cannot be loaded, and the file's own views and
// triggers are not trusted to call functions or virtual tables that could
// do harm (the engine's schema has none). False when one cannot be set.
bool GuardConnection(sqlite3* db)
{
    int fts3 = -1, defensive = -1, extensions = -1, trusted = -1;
    return sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &fts3) == SQLITE_OK && fts3 == 0 &&
           sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) == SQLITE_OK && defensive == 1 &&
           sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &extensions) == SQLITE_OK &&
           extensions == 0 && sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) == SQLITE_OK &&
           trusted == 0 && sqlite3_set_authorizer(db, RefuseTokenizer, nullptr) == SQLITE_OK;
}

// The URI that opens a file (a UTF-8 path) read-only as SQLite's immutable
// database: every byte but unreserved ones and '/' is percent-encoded, so no
// character of the path reads as a parameter or an authority. The file is
// opened through the engine's VFS, which tells the watch when SQLite read it.
std::string ImmutableUri(const std::string& strPath)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = strPath.empty() || strPath[0] != '/' ? "file:" : "file://";
    for (unsigned char c : strPath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    uri += "?immutable=1";
    if (const char* vfs = tv::sqlite::VfsName())
        uri += std::string("&vfs=") + vfs;
    return uri;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------
// A connection to the database of that name (a UTF-8 path or URI) with the
// engine's guards. Null when it cannot be made, with the reason in strWhy.
sqlite3* ConnectFile(const std::string& strName, int nFlags, CString& strWhy)
{
    strWhy.Empty();
    // A data source is used by one thread at a time: no locking inside
    // SQLite. Its cache is its own, whatever the program chose for its own
    // connections (SQLite holds a lock of the program's across the open of a
    // connection with a shared cache).
    sqlite3* db = nullptr;
    // Every file goes through the engine's VFS (TvSqliteVfs.h).
    const int rc = sqlite3_open_v2(strName.c_str(), &db, nFlags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                                   VfsName());
    if (rc != SQLITE_OK) {
        strWhy.Format("%s (SQLite %d)", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
        strWhy += DescriptorShortage(db, rc);
    }
    else if (!GuardConnection(db))
        strWhy.Format("the connection's guards cannot be set: %s", sqlite3_errmsg(db));
    if (!strWhy.IsEmpty()) {
        sqlite3_close(db);
        return nullptr;
    }
    if (sqlite3_create_function_v2(db, "tv_refuse_id", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, RefuseId,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
        strWhy.Format("the connection's functions cannot be made: %s", sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    // Statement and savepoint journals and temporary tables stay in memory:
    // a large transaction must not rewrite pages through a temporary file.
    // (A setting of the connection only: nothing is written to the file.)
    Exec(db, "PRAGMA temp_store=MEMORY");
    return db;
}

uint64_t IdRefusals() { return t_nIdRefusals; }

// True when the database holds the engine's catalogue. A read that fails
// leaves SQLite's failure noted.
bool HasCatalogue(sqlite3* db)
{
    Statement st(db,
                 "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                 "('TvDataSourceInfo', 'TvDatasets', 'TvFields')");
    return st.Ok() && st.Step() == SQLITE_ROW && st.ColumnInt(0) == 3;
}

namespace {

bool ReadOnlyMount(const std::string& strPath)
{
    struct statvfs vfs;
    return ::statvfs(strPath.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// Whether the file is mounted on its own (a bind mount of one file): its
// log and shared-memory file beside this name are none of the programs that
// write it through its other name.
bool MountedAlone(const std::string& strFile)
{
    struct statx sx;
    if (::statx(AT_FDCWD, strFile.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A system that does not tell: the file on another file system than its
    // folder, or mounted read-only where its folder is not, is a mount of
    // its own.
    struct stat st, folder;
    if (::stat(strFile.c_str(), &st) != 0 || ::stat(tv::FolderOfPath(strFile).c_str(), &folder) != 0)
        return false;
    return st.st_dev != folder.st_dev || ReadOnlyMount(strFile) != ReadOnlyMount(tv::FolderOfPath(strFile));
}

// Whether the header of the connection's file says write-ahead log (its
// format's read version is 2), read through the connection's own
// description (a close of one of the file's own would drop the record locks
// of the program's other SQLite connections); false where it cannot tell.
bool HeaderSaysWal(sqlite3* db)
{
    unsigned char header[20];
    const int fd = MainFileDescriptor(db);
    return fd >= 0 && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && header[19] == 2;
}

int64_t SteadyMicros()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// How often (at most, in microseconds) a run of a file with other names
// looks who else has it open.
constexpr int64_t kHoldersLookEvery = 1000;

// How long a reader waits for a holder of the file that uses no log beside
// its name to show what it is (see WhoHolds): holding nothing, and holding
// SQLite's lock on the file (which keeps a program of another name that
// closes meanwhile from copying its log in). A program of the reader's name
// on its way in holds SQLite's lock on the file a moment before the lock
// beside the name, which a busy machine (one processor, shared with
// programs that never wait) can stretch to tens of milliseconds; a program
// of another name that the looks found once is refused at once after.
constexpr long kWaitBeforeRun = 200000;
constexpr long kWaitWithinRun = 300;

// Why the file is not read now, as the looking connection db (which holds
// nothing) finds it: a program of another name (or a data source of this
// one that writes the file under another name) has the file open, or
// another connection of this program holds it just now, so that who else
// has it open cannot be told (after a wait); empty when it is read.
const char* WhyNotRead(sqlite3* db, unsigned long long nFileKey, ShmLook& look)
{
    if (tv::OtherNameWritersOfFile(nFileKey) > 0)
        return kOtherNameWhy;
    switch (WhoHolds(db, &look, kWaitBeforeRun)) {
    case Holders::OtherName: return kOtherNameWhy;
    case Holders::Own: return kOwnHolderWhy;
    default: return "";
    }
}

}  // namespace

bool HasOtherNames(const std::string& strPath)
{
    struct stat st;
    return MountedAlone(tv::ResolvedPath(strPath)) || (::stat(strPath.c_str(), &st) == 0 && st.st_nlink > 1);
}

const char* const kOwnHolderWhy =
    "the file has other names (it is mounted on its own or has another hard link), and another data source of "
    "this program holds it just now: its lock cannot be told from that of another program, which may have the "
    "file open under another name with a write-ahead log that lies out of sight here (the read goes through once "
    "that data source's read ended)";

const char* const kLogOutOfSightWhy =
    "the file has other names (it is mounted on its own or has another hard link), and a write-ahead log beside "
    "another of them holds commits that this program read there and that the file still lacks: the file as it "
    "stands is older than what was read (the read goes through once a program of that name copies its log in, "
    "or through that name)";

const char* const kOtherNameWhy =
    "the file has other names (it is mounted on its own or has another hard link), and another program (or a "
    "data source of this one that writes it) has it open under another one, with a write-ahead log that lies out "
    "of sight here: what the file holds meanwhile may be no state that was committed (open the file through the "
    "folder its writers use, or mount that folder, not the file alone)";

sqlite3* ConnectReadOnly(const std::string& strPath, unsigned long long nFileKey, ReadOnlyConnection& out,
                         FileStamp& stamp, CString& strWhy, ShmLook* pLook)
{
    out = ReadOnlyConnection();
    stamp = FileStamp();
    strWhy.Empty();
    const std::string resolved = tv::ResolvedPath(strPath);
    // A file with other names in write-ahead-log mode: a program of another
    // name keeps its log beside that name, out of sight here, and the file
    // is not read while one has it open (looked at before the connection
    // reads anything: it holds no lock until it does).
    const bool bOtherNames = HasOtherNames(strPath);
    std::unique_ptr<ShmLook> ownLook;
    const auto refused = [&](sqlite3* db) {
        out.bGuarded = bOtherNames && HeaderSaysWal(db);
        if (out.bGuarded && !pLook) {
            ownLook.reset(new ShmLook(resolved + "-shm"));
            pLook = ownLook.get();
        }
        const char* pszWhy = out.bGuarded ? WhyNotRead(db, nFileKey, *pLook) : "";
        if (!*pszWhy)
            return false;
        sqlite3_close(db);
        strWhy = pszWhy;
        return true;
    };
    sqlite3* db = ConnectFile(strPath, SQLITE_OPEN_READONLY, strWhy);
    if (db && refused(db))
        return nullptr;
    // Such a file whose name lies on a file system mounted read-only is
    // written under other names only: it is read as it stands (no log or
    // shared-memory file is made beside that name).
    if (out.bGuarded && ReadOnlyMount(resolved)) {
        sqlite3_close(db);
    } else {
        if (!db || HasCatalogue(db)) {
            out.db = db;
            return db;
        }
        // SQLite cannot make the shared-memory file beside the file: in a
        // folder this program cannot write, or on a file system mounted
        // read-only (a read-only share, optical media), where the file can
        // still change through another mount. Nor can it open one that lies
        // there but that this program may not read.
        const int rc = sqlite3_extended_errcode(db);
        sqlite3_close(db);
        if (rc != SQLITE_READONLY_DIRECTORY && !((rc & 0xFF) == SQLITE_CANTOPEN && OnReadOnlyFileSystem(strPath)))
            return nullptr;
        tv::sqlite::ForgetFailure();
    }
    // The immutable mode reads the file alone: a log beside it that holds
    // transactions would be left out.
    const std::string log = resolved + "-wal";
    struct stat logStat;
    if (::stat(log.c_str(), &logStat) == 0 && logStat.st_size > kWalHeaderBytes) {
        strWhy = "a write-ahead log beside the file holds transactions that cannot be read here (the file is "
                 "read on its own: SQLite can neither make nor use a shared-memory file beside it), and the file "
                 "without them is not what was committed";
        return nullptr;
    }
    // The file as the connection will find it (or newer: a change after
    // this shows at the first step).
    stamp = FileStamp::Settled(strPath, log);
    db = ConnectFile(ImmutableUri(strPath), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, strWhy);
    if (db && refused(db))
        return nullptr;
    if (db && !HasCatalogue(db)) {
        sqlite3_close(db);
        db = nullptr;
    }
    out.db = db;
    out.bImmutable = db != nullptr;
    return db;
}

sqlite3* StandIn(const std::string& strPath, CString& strWhy)
{
    return ConnectFile(ImmutableUri(strPath), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, strWhy);
}

bool OnReadOnlyFileSystem(const std::string& strPath)
{
    // SQLite writes the file a symbolic link names, and keeps its log and
    // journal beside that file.
    const std::string file = tv::ResolvedPath(strPath);
    return ReadOnlyMount(file) || ReadOnlyMount(tv::FolderOfPath(file));
}

// ---------------------------------------------------------------------------
// File stamps
// ---------------------------------------------------------------------------
namespace {

void Take(FileStamp& s, const struct stat& st)
{
    s.bExists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const std::string& strPath, const std::string& strLog)
{
    FileStamp s;
    struct stat st;
    if (::stat(strPath.c_str(), &st) == 0)
        Take(s, st);
    if (::stat(strLog.c_str(), &st) == 0) {
        s.bLog = true;
        s.logSize = st.st_size;
        s.logMtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return s;
}

FileStamp FileStamp::From(const struct stat& st)
{
    FileStamp s;
    Take(s, st);
    return s;
}

namespace {

int64_t Nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The tick of the system's coarse clock (taken as the library loads: a
// child forked while another thread took it on first use would wait for
// that for ever).
const int64_t kTick = [] {
    struct timespec res;
    return ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 && Nanos(res) > 0 ? Nanos(res) : 10000000;
}();

// A stamp taken by take once a change of the file made now could not leave
// its times as the stamp finds them (see FileStamp::Settled).
template <class Take>
FileStamp SettledBy(Take take)
{
    for (int waits = 0;; ++waits) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const FileStamp s = take();
        // A file system that keeps whole seconds stamps a change of this
        // second (or two, one that keeps even seconds) with the second.
        const bool bWhole = s.mtime % 1000000000 == 0 && s.ctime % 1000000000 == 0;
        const int64_t grain = bWhole ? 2000000000 : kTick;
        const int64_t t = std::max(s.mtime, s.ctime), at = Nanos(now);
        if (!s.bExists || t > at || at >= t + grain || waits >= 1)
            return s;
        const int64_t wait = t + grain - at;
        const struct timespec pause = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

FileStamp FileStamp::Settled(const std::string& strPath, const std::string& strLog)
{
    return SettledBy([&] { return Of(strPath, strLog); });
}

bool FileStamp::SameFile(const std::string& strPath) const
{
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0 && Same(st);
}

bool FileStamp::Same(const struct stat& st) const
{
    FileStamp s;
    Take(s, st);
    return bExists && s.dev == dev && s.ino == ino && s.size == size && s.mtime == mtime && s.ctime == ctime;
}

bool FileStamp::operator==(const FileStamp& o) const
{
    return bExists == o.bExists && dev == o.dev && ino == o.ino && size == o.size && mtime == o.mtime &&
           ctime == o.ctime && bLog == o.bLog && logSize == o.logSize && logMtime == o.logMtime;
}

// ---------------------------------------------------------------------------
// The registry of watched connections
// ---------------------------------------------------------------------------
namespace {

// The watched connections of the process (data sources may live in
// different threads). Most processes watch none: a statement then looks no
// further than the epoch. Every change of the registry counts up its epoch,
// so that a statement can keep what it looked up until the next change.
// (Held across fork(): see afx/ForkedChild.h.)
std::mutex& g_watchLock = tv::ForkHeldLock(tv::ForkLock::Watches);
std::unordered_map<sqlite3*, ReadWatch*> g_watches;
std::atomic<size_t> g_nWatches{0};
std::atomic<uint64_t> g_nWatchEpoch{1};

}  // namespace

void WatchReads(sqlite3* db, ReadWatch* pWatch)
{
    if (!db)
        return;
    std::lock_guard<std::mutex> lock(g_watchLock);
    if (pWatch)
        g_watches[db] = pWatch;
    else
        g_watches.erase(db);
    g_nWatches.store(g_watches.size(), std::memory_order_relaxed);
    g_nWatchEpoch.fetch_add(1, std::memory_order_release);
}

uint64_t WatchEpoch()
{
    if (g_nWatches.load(std::memory_order_relaxed) == 0)
        return 0;
    return g_nWatchEpoch.load(std::memory_order_acquire);
}

ReadWatch* FindWatch(sqlite3* db)
{
    if (g_nWatches.load(std::memory_order_relaxed) == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_watchLock);
    auto it = g_watches.find(db);
    return it == g_watches.end() ? nullptr : it->second;
}

sqlite3* ConnectionInUse(sqlite3* db)
{
    ReadWatch* watch = FindWatch(db);
    return watch ? watch->Current() : db;
}

sqlite3* StartRun(ReadWatch& watch, sqlite3_stmt* pStmt, uint64_t& nRun)
{
    // The watch may move the statement to another connection as it looks
    // (and close the one it was on).
    const char* pszSql = sqlite3_sql(pStmt);
    const std::string sql = pszSql ? pszSql : "";
    sqlite3* db = watch.BeforeRead(sqlite3_db_handle(pStmt), nRun);
    if (!db)
        NoteFailure(watch.Current(), SQLITE_ABORT, sql.c_str(),
                    "another program changed the file, and it cannot be read as it is now");
    return db;
}

int EndStep(ReadWatch& watch, sqlite3_stmt* pStmt, uint64_t nRun, bool bFirstStep, int rc)
{
    if (watch.AfterStep(nRun, bFirstStep, rc))
        return rc;
    // What the step read may mix the file before and after the change.
    CString why = "another program changed the file while it was read";
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        why += CString("; ") + sqlite3_errmsg(sqlite3_db_handle(pStmt));
    else
        rc = SQLITE_ABORT;
    NoteFailure(sqlite3_db_handle(pStmt), rc, sqlite3_sql(pStmt), why.GetString());
    sqlite3_reset(pStmt);
    return rc;
}

}  // namespace sqlite
}  // namespace tv

// ---------------------------------------------------------------------------
// The watch over a data source's file read-only
// ---------------------------------------------------------------------------
using tv::sqlite::FileStamp;
using tv::sqlite::Holders;
using tv::sqlite::kHoldersLookEvery;
using tv::sqlite::kWaitBeforeRun;
using tv::sqlite::kWaitWithinRun;
using tv::sqlite::WhoHolds;
using tv::sqlite::SteadyMicros;

namespace {

const char* const kWatchUnit = "TvSqliteDataSource";

// The file's log: SQLite keeps it beside the file the name resolves to.
std::string LogOf(const std::string& strPath) { return tv::ResolvedPath(strPath) + "-wal"; }

}  // namespace

CTvSqliteDataSource::FileWatch::FileWatch(CTvSqliteDataSource& src, const std::string& strPath, const CString& strName,
                                          const tv::sqlite::ReadOnlyConnection& conn, const FileStamp& stamp,
                                          std::unique_ptr<tv::sqlite::ShmLook> pShmLook)
    : m_src(src), m_strPath(strPath), m_strLog(LogOf(strPath)), m_strName(strName), m_pShmLook(std::move(pShmLook)),
      m_pStandIn(src.m_db), m_standInStamp(m_pShmLook ? stamp : FileStamp())
{
    m_readers.push_back(MakeReader(conn, 1, stamp));
    tv::sqlite::WatchReads(m_src.m_db, this);
}

CTvSqliteDataSource::FileWatch::~FileWatch()
{
    tv::sqlite::WatchReads(m_src.m_db, nullptr);
    if (m_pStandIn != m_src.m_db)
        m_oldStandIns.push_back(m_pStandIn);
    for (Reader& r : m_readers) {
        // (The data source closes its own; the stand-ins close below.)
        if (r.db != m_src.m_db &&
            std::find(m_oldStandIns.begin(), m_oldStandIns.end(), r.db) == m_oldStandIns.end()) {
            tv::sqlite::WatchReads(r.db, nullptr);
            tv::sqlite::CloseConnection(r.db);
        }
    }
    for (sqlite3* db : m_oldStandIns) {
        tv::sqlite::WatchReads(db, nullptr);
        tv::sqlite::CloseConnection(db);
    }
}

sqlite3* CTvSqliteDataSource::FileWatch::NewStandIn(CString& strWhy)
{
    // The stand-in reads the file as it stood when it was made, its size
    // with it (an immutable connection keeps what it first found): one made
    // now reads the file and its schema as they are now. The statements on
    // the older ones move to the new one as they run next; the older ones
    // go once the run that made the new one ended (CloseOldStandIns): their
    // memory then serves the next one's pages, as memory the program
    // already uses.
    const FileStamp stamp = FileStamp::Settled(m_strPath, m_strLog);
    sqlite3* fresh = tv::sqlite::StandIn(m_strPath, strWhy);
    if (!fresh)
        return nullptr;
    tv::sqlite::WatchReads(fresh, this);
    // A client's transaction goes on on the new one.
    if (!sqlite3_get_autocommit(m_pStandIn))
        tv::sqlite::Exec(fresh, "BEGIN");
    if (m_pStandIn != m_src.m_db)
        m_oldStandIns.push_back(m_pStandIn);
    else
        m_bReleaseOwn = true;
    m_pStandIn = fresh;
    m_standInStamp = stamp;
    return fresh;
}

void CTvSqliteDataSource::FileWatch::CloseOldStandIns()
{
    // (The data source's own stays open, without its pages.)
    if (m_bReleaseOwn) {
        sqlite3_db_release_memory(m_src.m_db);
        m_bReleaseOwn = false;
    }
    for (size_t i = 0; i < m_oldStandIns.size();) {
        Reader old;
        old.db = m_oldStandIns[i];
        if (CloseIfIdle(old))
            m_oldStandIns.erase(m_oldStandIns.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

sqlite3* CTvSqliteDataSource::FileWatch::Afresh(sqlite3* db)
{
    if (ThroughLog()) {
        CString why;
        return NewStandIn(why);
    }
    // Read in immutable mode: a file that changed is opened afresh (not
    // within an analysis, which reads one state: its statement fails).
    if (m_readers.back().bChecked)
        return m_src.m_nReadDepth <= 0 && Look() ? Current() : nullptr;
    // SQLite watches the file itself: without the pages it kept, it reads
    // the schema as it is now where a name is not found.
    sqlite3_db_release_memory(db);
    return db;
}

bool CTvSqliteDataSource::FileWatch::CloseIfIdle(Reader& r)
{
    // A statement in a run keeps the connection. Else SQLite's close says
    // whether one of the engine's statements is left on it: the statements
    // SQLite itself keeps for a table's R*Tree go with the connection.
    for (sqlite3_stmt* st = sqlite3_next_stmt(r.db, nullptr); st; st = sqlite3_next_stmt(r.db, st))
        if (sqlite3_stmt_busy(st))
            return false;
    tv::sqlite::WatchReads(r.db, nullptr);
    if (tv::sqlite::CloseConnection(r.db, true) != SQLITE_OK) {
        tv::sqlite::WatchReads(r.db, this);
        return false;
    }
    r.db = nullptr;
    return true;
}

sqlite3* CTvSqliteDataSource::FileWatch::BeforeRead(sqlite3*, uint64_t& nRun)
{
    if (ThroughLog()) {
        sqlite3* db = ReadingConnection();
        nRun = m_readers.back().nGeneration;
        return db;
    }
    if (m_src.m_nReadDepth > 0 ? !LookInAnalysis() : !Look())
        return nullptr;
    nRun = m_readers.back().nGeneration;
    return m_readers.back().db;
}

bool CTvSqliteDataSource::FileWatch::LookInAnalysis()
{
    // (A file read through the log beside its name is looked at before
    // every run.)
    if (ThroughLog() || m_nLookedScope == m_src.m_nReadScopes)
        return true;
    if (!Look())
        return false;
    m_nLookedScope = m_src.m_nReadScopes;
    return true;
}

bool CTvSqliteDataSource::FileWatch::Look()
{
    Reader* live = &m_readers.back();
    if (!live->bChecked)
        return true;
    if (live->bChanged || FileStamp::Of(m_strPath, m_strLog) != live->stamp)
        return Reopen();
    // Unchanged since the connection was made: so was every page read so
    // far.
    live->nCheckedReads = live->pReads ? *live->pReads : 0;
    return true;
}

sqlite3* CTvSqliteDataSource::FileWatch::ReadingConnection()
{
    if (tv::OtherNameWritersOfFile(m_src.m_nFileKey) > 0) {
        Log(CString("nothing is read: ") + tv::sqlite::kOtherNameWhy);
        return nullptr;
    }
    // A run while another one reads joins it (the same read transaction, or
    // its connection's next one). The connection of a run that never began
    // (its statement could not be prepared there: the file had changed) is
    // let go of first, as the end of a run lets go of it: a run then looks
    // at the file afresh.
    if (m_readers.size() > 1)
        Idle(m_readers.back().db);
    if (m_readers.size() > 1) {
        Reader& r = m_readers.back();
        CString why;
        if (OtherNameCame(r, why, true)) {
            Log("nothing is read: " + why);
            return nullptr;
        }
        if (!sqlite3_get_autocommit(m_pStandIn) && sqlite3_get_autocommit(r.db))
            tv::sqlite::Exec(r.db, "BEGIN");
        return r.db;
    }
    // Looked at through the data source's own connection, which holds
    // nothing.
    sqlite3* own = m_src.m_db;
    const Holders holders = WhoHolds(own, m_pShmLook.get(), kWaitBeforeRun);
    if (holders == Holders::OtherName || holders == Holders::Own) {
        Log(CString("nothing is read: ") +
            (holders == Holders::Own ? tv::sqlite::kOwnHolderWhy : tv::sqlite::kOtherNameWhy));
        return nullptr;
    }
    // Not older than what the program read through another name.
    if (tv::sqlite::LogOutOfSight(own)) {
        Log(CString("nothing is read: ") + tv::sqlite::kLogOutOfSightWhy);
        return nullptr;
    }
    // Through the log where programs of this name have the file open, or
    // the log holds transactions; else as it stands (see the class).
    tv::sqlite::ReadOnlyConnection conn;
    FileStamp stamp;
    CString why;
    struct stat log;
    conn.bImmutable = holders == Holders::None &&
                      !(::stat(m_strLog.c_str(), &log) == 0 && log.st_size > tv::sqlite::kWalHeaderBytes);
    // A run that reads the file as it stands reads on the stand-in while
    // the file is as the stand-in found it (its pages are the file's then):
    // it opens nothing and reads no page again. Where the file changed
    // since, a stand-in made now reads it and stands in from then on.
    if (conn.bImmutable) {
        if (!m_standInStamp.bExists || FileStamp::Of(m_strPath, m_strLog) != m_standInStamp) {
            if (!NewStandIn(why)) {
                Log("the file cannot be read: " + why);
                return nullptr;
            }
        }
        tv::sqlite::ReadOnlyConnection standIn;
        standIn.db = m_pStandIn;
        standIn.bImmutable = standIn.bGuarded = true;
        m_readers.push_back(MakeReader(standIn, m_readers.back().nGeneration + 1, m_standInStamp));
        NoteState(m_standInStamp, 0);
        return m_pStandIn;
    }
    conn.db = tv::sqlite::ConnectFile(m_strPath, SQLITE_OPEN_READONLY, why);
    if (!conn.db) {
        Log("the file cannot be read: " + why);
        return nullptr;
    }
    conn.bGuarded = true;
    m_readers.push_back(MakeReader(conn, m_readers.back().nGeneration + 1, stamp));
    tv::sqlite::WatchReads(conn.db, this);
    // A client's transaction of the data source reads one state.
    if (!sqlite3_get_autocommit(m_pStandIn))
        tv::sqlite::Exec(conn.db, "BEGIN");
    return conn.db;
}

bool CTvSqliteDataSource::FileWatch::OtherNameCame(Reader& r, CString& strWhy, bool bBeforeRun)
{
    // (See the class.) A run read as it stands lets a program of another
    // name that comes be, but not one that is there as a run joins it; one
    // of this name that comes makes it hold SQLite's lock. A run through the
    // log fails where one of another name comes, letting go of the file
    // before that program closes it. Where another connection of the
    // program holds the file, who else has it open cannot be told: a run
    // does not join the file then, and one under way goes on (it reads
    // the state it began on).
    const bool bHolds = !r.bChecked || r.bHeld;
    if (!bHolds && !bBeforeRun) {
        if (WhoHolds(r.db, m_pShmLook.get(), 0) == Holders::ThisName)
            r.bHeld = tv::sqlite::HoldFile(r.db);
        return false;
    }
    const bool bWithinRun = bHolds && !bBeforeRun;
    const Holders holders = WhoHolds(r.db, m_pShmLook.get(), bWithinRun ? kWaitWithinRun : kWaitBeforeRun);
    if (holders == Holders::ThisName && !bHolds)
        r.bHeld = tv::sqlite::HoldFile(r.db);
    if (holders != Holders::OtherName)
        r.nOtherNameSince = 0;
    if (holders == Holders::OtherName) {
        // Within a run, a holder that shows no log beside this name may be a
        // program of this name on its way in or out (between its lock on
        // the file and its lock on the shared-memory file beside the name,
        // which a busy machine may keep it from for a while): the run fails
        // only where that lasts as long as a run's first look waits. What
        // the run reads meanwhile is looked at after every step that read.
        if (bWithinRun) {
            const int64_t now = SteadyMicros();
            if (r.nOtherNameSince == 0)
                r.nOtherNameSince = now;
            if (now - r.nOtherNameSince < kWaitBeforeRun)
                return false;
        }
        strWhy = tv::sqlite::kOtherNameWhy;
        return true;
    }
    if (holders == Holders::Own && bBeforeRun) {
        strWhy = tv::sqlite::kOwnHolderWhy;
        return true;
    }
    return false;
}

bool CTvSqliteDataSource::FileWatch::AfterStep(uint64_t nRun, bool bFirstStep, int rc)
{
    if (m_src.m_stepObserver)
        m_src.m_stepObserver(rc, bFirstStep);
    Reader* r = nullptr;
    for (size_t i = m_readers.size(); i-- > 0 && !r;)
        if (m_readers[i].nGeneration == nRun)
            r = &m_readers[i];
    if (!r)
        return true;
    if (r->bChecked || r->bGuarded) {
        // A step that read nothing made its row of pages found unchanged
        // before: they are all of the state the run began on. Every other
        // step looks, and so does the first step of a run through the log
        // beside the name of a file with other names. (A file read in
        // immutable mode that has no other names fails its runs outside an
        // analysis all the same once it changed: every step looks.)
        const uint64_t reads = r->pReads ? *r->pReads : 0;
        const bool bRead = !r->pReads || reads != r->nCheckedReads;
        const bool bThroughLog = r->bGuarded && !r->bChecked;
        const bool bAnyStep = r->bChecked && !r->bGuarded && m_src.m_nReadDepth <= 0;
        const bool bLook = r->bChanged || bAnyStep || bRead || (bFirstStep && bThroughLog);
        if (bLook && !r->bChanged && Unchanged(*r)) {
            r->nCheckedReads = reads;
        } else if (bLook) {
            r->bChanged = true;
            // A file with other names says why when another name is the
            // cause (a look at who else has it open, now that it failed).
            const bool bOtherName =
                bThroughLog || (r->bGuarded && WhoHolds(r->db, m_pShmLook.get(), 0) == Holders::OtherName);
            Log(CString("another program changed the file while it was read; the read fails, and the next one reads "
                        "the file as it is then") +
                (bOtherName ? CString("; ") + tv::sqlite::kOtherNameWhy : CString()));
            return false;
        }
        // A run of a file with other names looks who else has it open at
        // its first step and now and then after, at a step that read the
        // file (see OtherNameCame).
        const int64_t now = ThroughLog() && (bFirstStep || bRead) ? SteadyMicros() : 0;
        if (ThroughLog() && (bFirstStep || (bRead && now - r->nHoldersLookedAt >= kHoldersLookEvery))) {
            r->nHoldersLookedAt = now;
            CString why;
            if (OtherNameCame(*r, why, false)) {
                Log("the read fails: " + why);
                return false;
            }
        }
        if (r->bChecked)
            return true;
    }
    // SQLite watches the file of this connection itself: a run reads one
    // committed state, and the runs of an analysis share one while the data
    // source holds its read anchor (only where it can hold one).
    if (r->bChanged)
        return false;
    if (!bFirstStep || m_src.m_nReadDepth <= 0 || (m_src.m_bCanAnchor && tv::sqlite::HoldsRead(m_src.m_db)))
        return true;
    return SameStateInAnalysis(r->db);
}

sqlite3* CTvSqliteDataSource::FileWatch::AfterRun(sqlite3* db)
{
    // A statement that ran on a connection of its run rests on the
    // stand-in, so that the run's can close.
    return ThroughLog() ? m_pStandIn : db;
}

void CTvSqliteDataSource::FileWatch::Idle(sqlite3* db)
{
    if (!ThroughLog()) {
        CloseIdle();
        return;
    }
    // The run's connection closes once no statement is left on it and no
    // client's transaction keeps it: it may hold SQLite's lock on the file
    // for as long as it is open. A run on the stand-in lets it be (it holds
    // no lock); one that found the file changed under it leaves it read
    // afresh by the next run.
    if (m_readers.size() < 2 || (db && m_readers.back().db != db) || !sqlite3_get_autocommit(m_pStandIn))
        return;
    Reader& r = m_readers.back();
    const bool bStandIn = r.db == m_pStandIn || r.db == m_src.m_db ||
                          std::find(m_oldStandIns.begin(), m_oldStandIns.end(), r.db) != m_oldStandIns.end();
    if (bStandIn) {
        for (sqlite3_stmt* st = sqlite3_next_stmt(r.db, nullptr); st; st = sqlite3_next_stmt(r.db, st))
            if (sqlite3_stmt_busy(st))
                return;
        if (r.bHeld)
            tv::sqlite::LetGoOfFile(r.db);
        if (r.bChanged && r.db == m_pStandIn)
            m_standInStamp = FileStamp();
        m_readers.pop_back();
        if (m_bReleaseOwn || !m_oldStandIns.empty())
            CloseOldStandIns();
        return;
    }
    if (CloseIfIdle(r))
        m_readers.pop_back();
}

bool CTvSqliteDataSource::FileWatch::SameStateInAnalysis(sqlite3* db)
{
    // Asked right after the run's first step: SQLite's data version of the
    // file as the connection's pager last read it, which is as the run's
    // read transaction began, whether the run holds it still or ended at
    // its first step. (No statement runs for it: it reads nothing.)
    unsigned int version = 0;
    if (sqlite3_file_control(db, nullptr, SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
        Log("the file's data version cannot be read; the analysis' read fails");
        return false;
    }
    if (m_nVersionScope != m_src.m_nReadScopes) {
        m_nVersionScope = m_src.m_nReadScopes;
        m_nScopeVersion = version;
        return true;
    }
    if (version == m_nScopeVersion)
        return true;
    Log("another program changed the file during the analysis; its read fails, and the next one reads the file "
        "as it is then");
    return false;
}

CTvSqliteDataSource::FileWatch::Reader CTvSqliteDataSource::FileWatch::MakeReader(
    const tv::sqlite::ReadOnlyConnection& conn, uint64_t nGeneration, const FileStamp& stamp) const
{
    Reader r;
    r.db = conn.db;
    r.nGeneration = nGeneration;
    r.stamp = stamp;
    r.bChecked = conn.bImmutable;
    r.bGuarded = conn.bGuarded;
    r.pReads = tv::sqlite::MainFileReads(conn.db);
    r.nFd = tv::sqlite::MainFileDescriptor(conn.db);
    return r;
}

bool CTvSqliteDataSource::FileWatch::Unchanged(Reader& r)
{
    struct stat st;
    if (r.nFd < 0 || ::fstat(r.nFd, &st) != 0)
        return r.stamp.SameFile(m_strPath);
    tv::sqlite::ReadStartInfo start;
    if (!r.bChecked && tv::sqlite::ReadStart(r.db, start) && start.nReadStarts != r.nReadStarts) {
        // Through the log beside the name: each read transaction is compared
        // with the file and the mark as it began.
        r.nReadStarts = start.nReadStarts;
        r.stamp = FileStamp::From(start.st);
        r.nMark = start.nMark;
        // Where each run reads on a connection of its own, the data source
        // learns here that the file holds another state than the last run
        // read (another connection's data version tells it nothing).
        if (ThroughLog())
            NoteState(r.stamp, start.nCommit);
    }
    if (r.stamp.Same(st))
        return true;
    // A connection of the log beside the name that sets out to copy it into
    // the file marks so first; the change is its.
    uint64_t mark = 0;
    if (r.bChecked || r.nReadStarts == 0 || !tv::sqlite::LogCopyMark(r.db, mark) || mark == r.nMark)
        return false;
    r.nMark = mark;
    r.stamp = FileStamp::From(st);
    return true;
}

void CTvSqliteDataSource::FileWatch::NoteState(const FileStamp& file, uint64_t nCommit)
{
    const uint64_t state = static_cast<uint64_t>(file.ino) ^ (static_cast<uint64_t>(file.size) << 20) ^
                           static_cast<uint64_t>(file.mtime) * 0x9E3779B97F4A7C15ull ^
                           static_cast<uint64_t>(file.ctime) * 0xC2B2AE3D27D4EB4Full ^ nCommit;
    if (m_bState && state != m_nState) {
        // Datasets read their counts and next IDs again, recordsets their
        // searches.
        ++m_src.m_nFileGeneration;
        m_src.NoteChange();
    }
    m_bState = true;
    m_nState = state;
}

void CTvSqliteDataSource::FileWatch::Log(const CString& strWhat)
{
    CTvSqliteDataSource::LogDetail(IDS_TVSQLITE_FILE_CHANGED, m_strName + ": " + strWhat, kWatchUnit);
}

bool CTvSqliteDataSource::FileWatch::Reopen()
{
    // Only a regular file is opened (SQLite would wait for ever on a pipe,
    // or read a device's bytes).
    CString why = tv::IsRegularFile(m_strPath) ? CString() : CString("no regular file stands at its name");
    tv::sqlite::ReadOnlyConnection conn;
    FileStamp now;
    if (why.IsEmpty())
        tv::sqlite::ConnectReadOnly(m_strPath, m_src.m_nFileKey, conn, now, why);
    if (!conn.db) {
        tv::sqlite::Failure f;
        if (why.IsEmpty() && tv::sqlite::TakeLastFailure(f))
            why = tv::sqlite::FailureText(f);
        else if (why.IsEmpty())
            why = "it is no data source of this engine";
        Log("another program changed the file, and it cannot be read as it is now: " + why);
        return false;
    }
    Switch(conn, now);
    return true;
}

void CTvSqliteDataSource::FileWatch::Switch(const tv::sqlite::ReadOnlyConnection& conn, const FileStamp& stamp)
{
    sqlite3* db = conn.db;
    sqlite3* old = m_readers.back().db;
    // A client's transaction goes on in the new connection.
    if (!sqlite3_get_autocommit(old))
        tv::sqlite::Exec(db, "BEGIN");
    // The old connection's statements move on as they run next; its
    // pages go now.
    sqlite3_db_release_memory(old);
    const uint64_t generation = m_readers.back().nGeneration + 1;
    m_readers.push_back(MakeReader(conn, generation, stamp));
    tv::sqlite::WatchReads(db, this);
    // The statements the data source keeps move at once (none of them
    // runs now: a running one belongs to a run that goes on, or fails,
    // on its own connection).
    for (auto& kept : m_src.m_statements)
        kept.second->MoveTo(db);
    for (auto& kept : m_src.m_queryStatements)
        if (kept.second.st)
            kept.second.st->MoveTo(db);
    tv::sqlite::ForgetFailure();
    CloseIdle();
    m_src.TuneFileConnection(conn.bImmutable);
    // Datasets read their counts and next IDs again, recordsets their
    // searches.
    ++m_src.m_nFileGeneration;
    m_src.NoteChange();
}

void CTvSqliteDataSource::FileWatch::CloseIdle()
{
    for (size_t i = 0; i + 1 < m_readers.size();) {
        Reader& r = m_readers[i];
        if (r.db == m_src.m_db || !CloseIfIdle(r)) {
            ++i;
            continue;
        }
        m_readers.erase(m_readers.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// ---------------------------------------------------------------------------
// The data source's read-only connection and its watch
// ---------------------------------------------------------------------------
bool CTvSqliteDataSource::ConnectFileReadOnly(const std::string& strPath, const CString& strName, CString& strWhy)
{
    // The file is watched from before the connection is made (see
    // FileWatch).
    tv::sqlite::ReadOnlyConnection conn;
    FileStamp stamp;
    std::unique_ptr<tv::sqlite::ShmLook> look(new tv::sqlite::ShmLook(tv::ResolvedPath(strPath) + "-shm"));
    sqlite3* db = tv::sqlite::ConnectReadOnly(strPath, m_nFileKey, conn, stamp, strWhy, look.get());
    if (!db)
        return false;
    if (!conn.bGuarded) {
        m_db = db;
        m_pFileWatch.reset(new FileWatch(*this, strPath, strName, conn, stamp, nullptr));
        return true;
    }
    // A file with other names read through the log beside its name: the
    // data source's own connection, which stays open for as long as the data
    // source does, is a stand-in that holds no lock, and each run reads on a
    // connection through the log of its own (the one that read the
    // catalogue closes now).
    sqlite3_close(db);
    tv::sqlite::ReadOnlyConnection own;
    // (The file as the stand-in finds it: runs read on it while the file
    // stays so.)
    stamp = FileStamp::Settled(strPath, LogOf(strPath));
    own.db = tv::sqlite::StandIn(strPath, strWhy);
    if (!own.db)
        return false;
    own.bImmutable = own.bGuarded = true;
    m_db = own.db;
    m_pFileWatch.reset(new FileWatch(*this, strPath, strName, own, stamp, std::move(look)));
    return true;
}

void CTvSqliteDataSource::ForgetFileWatch() { m_pFileWatch.reset(); }
