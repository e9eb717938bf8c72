#include "engines/sqlite/TvSqliteFileWatch.h"

#include "engines/sqlite/TvSqliteUtil.h"
#include "afx/DataSourceFiles.h"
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
#include <cstdlib>
#include <cstring>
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

// The header of a write-ahead log; a log no longer than it holds no
// transaction.
const off_t kWalHeaderBytes = 32;

}  // namespace

// ---------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------
// A connection to the database of that name (a UTF-8 path or URI) with the
// engine's guards. Null when it cannot be made, with the reason in strWhy.
sqlite3* ConnectFile(const std::string& strName, int nFlags, CString& strWhy)
{
    // A data source is used by one thread at a time: no locking inside SQLite.
    sqlite3* db = nullptr;
    // Every file goes through the engine's VFS (TvSqliteVfs.h).
    const int rc = sqlite3_open_v2(strName.c_str(), &db, nFlags | SQLITE_OPEN_NOMUTEX, VfsName());
    strWhy.Empty();
    if (rc != SQLITE_OK)
        strWhy.Format("%s (SQLite %d)", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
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

// SQLite's lock bytes in a database file, which every program that uses
// SQLite on the file locks alike: the pending byte at 1 GiB, the reserved
// byte after it and 510 shared bytes.
const off_t kPendingByte = 0x40000000;
const off_t kLockBytes = 512;
// The byte of a shared-memory file on which every connection that uses it
// holds a read lock for as long as it does.
const off_t kShmInUseByte = 128;

// Whether a program other than this one holds a record lock on the file
// open at fd within [start, start + len) (false when the system cannot
// tell).
bool LockedByOtherProgram(int fd, off_t start, off_t len)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = len;
    return fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool ReadOnlyMount(const std::string& strPath);

// Reopens a probe's descriptor when another file stands at the path than
// the one it has open; false when none can be opened.
bool Reprobe(const std::string& strPath, int& fd, dev_t& dev, ino_t& ino)
{
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0)
        return false;
    if (fd >= 0 && st.st_dev == dev && st.st_ino == ino)
        return true;
    if (fd >= 0)
        ::close(fd);
    fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

}  // namespace

bool FileProbe::Open(const std::string& strPath) { return Reprobe(strPath, m_fd, m_dev, m_ino); }

void FileProbe::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_shm >= 0)
        ::close(m_shm);
    m_fd = m_shm = -1;
}

bool FileProbe::HeaderSaysWal() const
{
    // The file format's read version: 2 for a file in write-ahead-log mode.
    unsigned char header[20];
    return m_fd >= 0 && ::pread(m_fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           header[19] == 2;
}

bool FileProbe::LockedByOthers() const { return LockedByOtherProgram(m_fd, kPendingByte, kLockBytes); }

bool FileProbe::LogBesideInUseByOthers(const std::string& strPath)
{
    // The shared-memory file lies beside the file the name resolves to.
    const bool bInUse = Reprobe(tv::ResolvedPath(strPath) + "-shm", m_shm, m_shmDev, m_shmIno) &&
                        LockedByOtherProgram(m_shm, kShmInUseByte, 1);
    // The descriptor is kept only while a connection of the program uses
    // the file (which then stays beside the name).
    if (m_shm >= 0 && !tv::IsDataSourceFileHeld(m_shmDev, m_shmIno)) {
        ::close(m_shm);
        m_shm = -1;
    }
    return bInUse;
}

bool FileProbe::SameFile(const FileStamp& stamp) const { return m_fd >= 0 && stamp.SameFileAt(m_fd); }

bool HasOtherNames(const std::string& strPath)
{
    struct stat st;
    return MountedAlone(strPath) || (::stat(strPath.c_str(), &st) == 0 && st.st_nlink > 1);
}

const char* const kOtherNameWhy =
    "the file has other names (it is mounted on its own or has another hard link), and another program has it "
    "open under another one, with a write-ahead log that lies out of sight here: what the file holds meanwhile "
    "may be no state that was committed (open the file through the folder its writers use, or mount that "
    "folder, not the file alone)";

namespace {

// Whether a program may write the file under this name (its log then lies
// beside it): a file mounted read-only, alone or with its folder, is
// written under another name only.
bool WritableUnderName(const std::string& strPath) { return !ReadOnlyMount(tv::ResolvedPath(strPath)); }

// Whether the connections of other programs, or of other data sources of
// this one, read and write the file through the log beside this name.
bool LogBesideInUse(const std::string& strPath, unsigned long long nFileKey, FileProbe& probe)
{
    if (!WritableUnderName(strPath))
        return false;
    int same = 0;
    tv::OtherDataSourcesOfFile(nFileKey, &same, nullptr);
    struct stat st;
    if (same > 0 && ::stat((tv::ResolvedPath(strPath) + "-shm").c_str(), &st) == 0 &&
        tv::IsDataSourceFileHeld(st.st_dev, st.st_ino))
        return true;
    return probe.LogBesideInUseByOthers(strPath);
}

}  // namespace

bool OpenUnderAnotherName(const std::string& strPath, unsigned long long nFileKey, FileProbe& probe)
{
    int other = 0;
    tv::OtherDataSourcesOfFile(nFileKey, nullptr, &other);
    if (other > 0)
        return true;
    return probe.LockedByOthers() && !(WritableUnderName(strPath) && probe.LogBesideInUseByOthers(strPath));
}

sqlite3* ConnectReadOnly(const std::string& strPath, unsigned long long nFileKey, FileProbe& probe,
                         ReadOnlyConnection& out, FileStamp& stamp, int& nPathFd, CString& strWhy)
{
    out = ReadOnlyConnection();
    stamp = FileStamp();
    nPathFd = -1;
    strWhy.Empty();
    // A file with other names in write-ahead-log mode: its writers may keep
    // their log beside another name.
    bool bAsItStands = false;
    if (HasOtherNames(strPath) && probe.Open(strPath) && probe.HeaderSaysWal()) {
        out.bGuarded = true;
        if (!LogBesideInUse(strPath, nFileKey, probe)) {
            if (OpenUnderAnotherName(strPath, nFileKey, probe)) {
                strWhy = kOtherNameWhy;
                return nullptr;
            }
            // No program has the file open: it is read as it stands, and no
            // log or shared-memory file of this reader beside its name keeps
            // the programs that open it later from copying their logs in.
            bAsItStands = true;
        }
    }
    if (!bAsItStands) {
        sqlite3* db = ConnectFile(strPath, SQLITE_OPEN_READONLY, strWhy);
        if (!db || HasCatalogue(db)) {
            out.db = db;
            return db;
        }
        // SQLite cannot make the shared-memory file beside the file: in a
        // folder this program cannot write, or on a file system mounted
        // read-only (a read-only share, optical media), where the file can
        // still change through another mount. Nor can it open one that
        // lies there but that this program may not read.
        const int rc = sqlite3_extended_errcode(db);
        sqlite3_close(db);
        if (rc != SQLITE_READONLY_DIRECTORY && !((rc & 0xFF) == SQLITE_CANTOPEN && OnReadOnlyFileSystem(strPath)))
            return nullptr;
        tv::sqlite::ForgetFailure();
    }
    // The immutable mode reads the file alone: a log beside it that holds
    // transactions would be left out.
    const std::string log = tv::ResolvedPath(strPath) + "-wal";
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
    // (A file with other names is looked at through the probe's descriptor.)
    if (!out.bGuarded)
        nPathFd = ::open(strPath.c_str(), O_PATH | O_CLOEXEC);
    sqlite3* db = ConnectFile(ImmutableUri(strPath), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, strWhy);
    if (db && !HasCatalogue(db)) {
        sqlite3_close(db);
        db = nullptr;
    }
    if (!db && nPathFd >= 0) {
        ::close(nPathFd);
        nPathFd = -1;
    }
    out.db = db;
    out.bImmutable = db != nullptr;
    return db;
}

namespace {

bool ReadOnlyMount(const std::string& strPath)
{
    struct statvfs vfs;
    return ::statvfs(strPath.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

}  // namespace

bool OnReadOnlyFileSystem(const std::string& strPath)
{
    // SQLite writes the file a symbolic link names, and keeps its log and
    // journal beside that file.
    const std::string file = tv::ResolvedPath(strPath);
    return ReadOnlyMount(file) || ReadOnlyMount(tv::FolderOfPath(file));
}

bool MountedAlone(const std::string& strPath)
{
    const std::string file = tv::ResolvedPath(strPath);
    struct statx sx;
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A system that does not tell: the file on another file system than its
    // folder, or mounted read-only where its folder is not, is a mount of
    // its own.
    struct stat st, folder;
    if (::stat(file.c_str(), &st) != 0 || ::stat(tv::FolderOfPath(file).c_str(), &folder) != 0)
        return false;
    return st.st_dev != folder.st_dev || ReadOnlyMount(file) != ReadOnlyMount(tv::FolderOfPath(file));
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

FileStamp FileStamp::Settled(const std::string& strPath, const std::string& strLog)
{
    auto nanos = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    FileStamp s;
    for (int waited = 0;; ++waited) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        s = Of(strPath, strLog);
        // A file system that keeps whole seconds stamps a change of this
        // second with the second itself.
        const int64_t grain = s.mtime % 1000000000 == 0 && s.ctime % 1000000000 == 0 ? 2000000000 : 0;
        if (!s.bExists || std::max(s.mtime, s.ctime) + grain < nanos(now) || waited >= 2000)
            return s;
        const struct timespec tick = {0, 1000000};
        ::nanosleep(&tick, nullptr);
    }
}

bool FileStamp::SameFile(const std::string& strPath) const
{
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0 && Same(st);
}

bool FileStamp::SameFileAt(int fd) const
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && Same(st);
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
std::mutex g_watchLock;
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
    sqlite3* db = watch.BeforeRead(sqlite3_db_handle(pStmt), nRun);
    if (!db)
        NoteFailure(sqlite3_db_handle(pStmt), SQLITE_ABORT, sqlite3_sql(pStmt),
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

namespace {

const char* const kWatchUnit = "TvSqliteDataSource";

// The file's log: SQLite keeps it beside the file the name resolves to.
std::string LogOf(const std::string& strPath) { return tv::ResolvedPath(strPath) + "-wal"; }

}  // namespace

CTvSqliteDataSource::FileWatch::FileWatch(CTvSqliteDataSource& src, const std::string& strPath,
                                          const CString& strName, const tv::sqlite::ReadOnlyConnection& conn,
                                          const FileStamp& stamp, int nPathFd,
                                          std::unique_ptr<tv::sqlite::FileProbe> probe)
    : m_src(src), m_strPath(strPath), m_strLog(LogOf(strPath)), m_strName(strName), m_pProbe(std::move(probe))
{
    m_readers.push_back(MakeReader(conn, 1, stamp, nPathFd));
    tv::sqlite::WatchReads(m_src.m_db, this);
}

CTvSqliteDataSource::FileWatch::~FileWatch()
{
    tv::sqlite::WatchReads(m_src.m_db, nullptr);
    for (Reader& r : m_readers)
        CloseReader(r, m_src.m_db);
}

void CTvSqliteDataSource::FileWatch::CloseReader(Reader& r, sqlite3* pOwn)
{
    if (r.db != pOwn) {
        tv::sqlite::WatchReads(r.db, nullptr);
        sqlite3_close_v2(r.db);
    }
    r.db = nullptr;
    if (r.nPathFd >= 0)
        ::close(r.nPathFd);
    r.nPathFd = -1;
}

sqlite3* CTvSqliteDataSource::FileWatch::BeforeRead(sqlite3*, uint64_t& nRun)
{
    if (m_src.m_nReadDepth > 0 ? !LookInAnalysis() : !Look())
        return nullptr;
    nRun = m_readers.back().nGeneration;
    return m_readers.back().db;
}

bool CTvSqliteDataSource::FileWatch::LookInAnalysis()
{
    if (m_nLookedScope == m_src.m_nReadScopes)
        return true;
    if (!Look())
        return false;
    m_nLookedScope = m_src.m_nReadScopes;
    return true;
}

bool CTvSqliteDataSource::FileWatch::Look()
{
    Reader* live = &m_readers.back();
    if (live->bGuarded) {
        if (!NoneUnderAnotherName(*live))
            return false;
        // Pages read while another program had the file open under another
        // name may be of no committed state: the file is opened afresh.
        if (m_bOtherNameSeen)
            return Reopen();
    }
    if (!live->bChecked)
        return true;
    const uint64_t reads = live->pReads ? *live->pReads : 0;
    if (live->bChanged || FileStamp::Of(m_strPath, m_strLog) != live->stamp)
        return Reopen();
    // Unchanged since the connection was made: so was every page read so
    // far.
    live->nCheckedReads = reads;
    return true;
}

bool CTvSqliteDataSource::FileWatch::NoneUnderAnotherName(const Reader& r)
{
    if (!r.bGuarded || !m_pProbe || !tv::sqlite::OpenUnderAnotherName(m_strPath, m_src.m_nFileKey, *m_pProbe))
        return true;
    m_bOtherNameSeen = true;
    Log(CString("nothing is read: ") + tv::sqlite::kOtherNameWhy);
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
    // A file with other names: a step during which another program had the
    // file open under another name may have read what it was changing.
    if (r && r->bGuarded && !NoneUnderAnotherName(*r)) {
        r->bChanged = true;
        return false;
    }
    if (r && !r->bChecked) {
        // SQLite watches the file of this connection itself: a run reads
        // one committed state, and the runs of an analysis share one while
        // the data source holds its read anchor (only where it can hold one).
        // (Pages of a connection that read while another program had the
        // file open under another name are read by none of its steps.)
        if (r->bChanged)
            return false;
        if (!bFirstStep || m_src.m_nReadDepth <= 0 || (m_src.m_bCanAnchor && tv::sqlite::HoldsRead(m_src.m_db)))
            return true;
        return SameStateInAnalysis(r->db);
    }
    if (r && !r->bChanged) {
        // Within an analysis a step that read nothing made its row of
        // pages found unchanged before; every other step looks.
        const uint64_t reads = r->pReads ? *r->pReads : 0;
        if (m_src.m_nReadDepth > 0 && r->pReads && reads == r->nCheckedReads)
            return true;
        if (Unchanged(*r)) {
            r->nCheckedReads = reads;
            return true;
        }
        r->bChanged = true;
    }
    Log("another program changed the file while it was read; the read fails, and the next one reads the "
        "file as it is then");
    return false;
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
    const tv::sqlite::ReadOnlyConnection& conn, uint64_t nGeneration, const FileStamp& stamp, int nPathFd) const
{
    Reader r;
    r.db = conn.db;
    r.nGeneration = nGeneration;
    r.stamp = stamp;
    r.bChecked = conn.bImmutable;
    r.bGuarded = conn.bGuarded;
    r.pReads = tv::sqlite::MainFileReads(conn.db);
    // The descriptor serves a connection in immutable mode, and only when it
    // is open on the file the stamp found at the name (which the run's first
    // look finds SQLite reading, or the run fails). What was read while the
    // connection was made is checked at the first step.
    struct stat st;
    if (nPathFd >= 0 && conn.bImmutable && ::fstat(nPathFd, &st) == 0 && stamp.bExists && st.st_dev == stamp.dev &&
        st.st_ino == stamp.ino) {
        r.nPathFd = nPathFd;
    } else if (nPathFd >= 0) {
        ::close(nPathFd);
    }
    return r;
}

bool CTvSqliteDataSource::FileWatch::Unchanged(const Reader& r) const
{
    if (r.nPathFd >= 0)
        return r.stamp.SameFileAt(r.nPathFd);
    // A file with other names: through the data source's descriptor of the
    // file (one of another file than the reader's fails the look).
    if (r.bGuarded && m_pProbe)
        return m_pProbe->SameFile(r.stamp);
    return r.stamp.SameFile(m_strPath);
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
    int fd = -1;
    if (why.IsEmpty())
        tv::sqlite::ConnectReadOnly(m_strPath, m_src.m_nFileKey, *m_pProbe, conn, now, fd, why);
    if (!conn.db) {
        tv::sqlite::Failure f;
        if (why.IsEmpty() && tv::sqlite::TakeLastFailure(f))
            why = tv::sqlite::FailureText(f);
        else if (why.IsEmpty())
            why = "it is no data source of this engine";
        Log("another program changed the file, and it cannot be read as it is now: " + why);
        return false;
    }
    m_bOtherNameSeen = false;
    sqlite3* db = conn.db;
    sqlite3* old = m_readers.back().db;
    // A client's transaction goes on in the new connection.
    if (!sqlite3_get_autocommit(old))
        tv::sqlite::Exec(db, "BEGIN");
    // The old connection's statements move on as they run next; its
    // pages go now.
    sqlite3_db_release_memory(old);
    const uint64_t generation = m_readers.back().nGeneration + 1;
    m_readers.push_back(MakeReader(conn, generation, now, fd));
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
    return true;
}

void CTvSqliteDataSource::FileWatch::CloseIdle()
{
    for (size_t i = 0; i + 1 < m_readers.size();) {
        Reader& r = m_readers[i];
        if (r.db == m_src.m_db || sqlite3_next_stmt(r.db, nullptr)) {
            ++i;
            continue;
        }
        CloseReader(r, m_src.m_db);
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
    auto probe = std::make_unique<tv::sqlite::FileProbe>();
    tv::sqlite::ReadOnlyConnection conn;
    FileStamp stamp;
    int fd = -1;
    m_db = tv::sqlite::ConnectReadOnly(strPath, m_nFileKey, *probe, conn, stamp, fd, strWhy);
    if (m_db)
        m_pFileWatch.reset(new FileWatch(*this, strPath, strName, conn, stamp, fd, std::move(probe)));
    return m_db != nullptr;
}

void CTvSqliteDataSource::ForgetFileWatch() { m_pFileWatch.reset(); }
