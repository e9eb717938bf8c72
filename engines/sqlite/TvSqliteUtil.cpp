#include "engines/sqlite/TvSqliteUtil.h"

#include "datamodel/TvFieldInfo.h"

#include <sqlite3.h>

#include <atomic>
#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tv {
namespace sqlite {

CString QuoteName(const CString& strName)
{
    std::string out = "\"";
    for (char c : strName.Str()) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return CString(out);
}

CString QuoteText(const CString& strText)
{
    std::string out = "'";
    for (char c : strText.Str()) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += '\'';
    return CString(out);
}

namespace {

// A number written in the C locale whatever the process locale is.
bool ParseNumber(const std::string& s, double& d)
{
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    in >> std::ws >> d;
    if (in.fail())
        return false;
    in >> std::ws;
    return in.eof();
}

}  // namespace

double Value::AsDouble() const
{
    switch (kind) {
    case Integer: return static_cast<double>(i);
    case Real: return d;
    case Text: {
        double v = 0.0;
        return ParseNumber(s, v) ? v : 0.0;
    }
    default: return 0.0;
    }
}


// ---------------------------------------------------------------------------
// NameIndex
// ---------------------------------------------------------------------------
void NameIndex::Clear()
{
    m_exact.clear();
    m_folded.clear();
}

void NameIndex::Add(const CString& strName, int nPos)
{
    m_exact.emplace(strName.Str(), nPos);
    CString folded = strName;
    folded.MakeLower();
    m_folded.emplace(folded.Str(), nPos);
}

int NameIndex::Find(const CString& strName) const
{
    auto it = m_exact.find(strName.Str());
    if (it != m_exact.end())
        return it->second;
    CString folded = strName;
    folded.MakeLower();
    it = m_folded.find(folded.Str());
    if (it != m_folded.end())
        return it->second;
    const int dot = strName.ReverseFind('.');
    return dot > 0 ? Find(strName.Mid(dot + 1)) : -1;
}

// ---------------------------------------------------------------------------
// Read watches
// ---------------------------------------------------------------------------
namespace {

// The watched connections of the process (data sources may live in
// different threads). Most processes watch none: a statement then looks no
// further than the count. Every change of the registry counts up its epoch,
// so that a statement can keep what it looked up until the next change.
std::mutex g_watchLock;
std::unordered_map<sqlite3*, ReadWatch*> g_watches;
std::atomic<size_t> g_nWatches{0};
std::atomic<uint64_t> g_nWatchEpoch{1};

ReadWatch* FindWatch(sqlite3* db)
{
    if (g_nWatches.load(std::memory_order_relaxed) == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_watchLock);
    auto it = g_watches.find(db);
    return it == g_watches.end() ? nullptr : it->second;
}

// The connection that db stands for.
sqlite3* Resolve(sqlite3* db)
{
    ReadWatch* watch = FindWatch(db);
    return watch ? watch->Current() : db;
}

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

// ---------------------------------------------------------------------------
// The counting VFS
// ---------------------------------------------------------------------------
namespace {

// A file of the counting VFS: the file of the VFS beneath it, and the count
// of its reads.
struct CountedFile {
    sqlite3_file base;
    uint64_t nReads;
    sqlite3_file* pReal;  // follows this record in the same allocation
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->pReal; }

int CountedClose(sqlite3_file* f)
{
    sqlite3_file* real = Real(f);
    const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}
int CountedRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off)
{
    ++reinterpret_cast<CountedFile*>(f)->nReads;
    return Real(f)->pMethods->xRead(Real(f), p, n, off);
}
int CountedWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    return Real(f)->pMethods->xWrite(Real(f), p, n, off);
}
int CountedTruncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int CountedSync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int CountedFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int CountedLock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); }
int CountedUnlock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); }
int CountedCheckReservedLock(sqlite3_file* f, int* out)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int CountedFileControl(sqlite3_file* f, int op, void* arg)
{
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int CountedSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int CountedDeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int CountedShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** pp)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(Real(f), region, size, extend, pp) : SQLITE_IOERR_SHMMAP;
}
int CountedShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(Real(f), offset, n, flags) : SQLITE_IOERR_SHMLOCK;
}
void CountedShmBarrier(sqlite3_file* f)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    if (m->iVersion >= 2 && m->xShmBarrier)
        m->xShmBarrier(Real(f));
}
int CountedShmUnmap(sqlite3_file* f, int deleteFlag)
{
    const sqlite3_io_methods* m = Real(f)->pMethods;
    return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(Real(f), deleteFlag) : SQLITE_OK;
}
// No memory map of the file is handed out: every page is read, and counted.
int CountedFetch(sqlite3_file*, sqlite3_int64, int, void** pp)
{
    *pp = nullptr;
    return SQLITE_OK;
}
int CountedUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kCountedMethods = {
    3,
    CountedClose,
    CountedRead,
    CountedWrite,
    CountedTruncate,
    CountedSync,
    CountedFileSize,
    CountedLock,
    CountedUnlock,
    CountedCheckReservedLock,
    CountedFileControl,
    CountedSectorSize,
    CountedDeviceCharacteristics,
    CountedShmMap,
    CountedShmLock,
    CountedShmBarrier,
    CountedShmUnmap,
    CountedFetch,
    CountedUnfetch,
};

sqlite3_vfs* Beneath(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int CountedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* file = reinterpret_cast<CountedFile*>(f);
    file->nReads = 0;
    file->pReal = reinterpret_cast<sqlite3_file*>(file + 1);
    file->pReal->pMethods = nullptr;
    const int rc = Beneath(vfs)->xOpen(Beneath(vfs), name, file->pReal, flags, outFlags);
    // A file whose open failed has no methods, and is not closed.
    f->pMethods = file->pReal->pMethods ? &kCountedMethods : nullptr;
    return rc;
}
int CountedDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    return Beneath(vfs)->xDelete(Beneath(vfs), name, syncDir);
}
int CountedAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return Beneath(vfs)->xAccess(Beneath(vfs), name, flags, out);
}
int CountedFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out)
{
    return Beneath(vfs)->xFullPathname(Beneath(vfs), name, n, out);
}
void* CountedDlOpen(sqlite3_vfs* vfs, const char* name) { return Beneath(vfs)->xDlOpen(Beneath(vfs), name); }
void CountedDlError(sqlite3_vfs* vfs, int n, char* out) { Beneath(vfs)->xDlError(Beneath(vfs), n, out); }
void (*CountedDlSym(sqlite3_vfs* vfs, void* lib, const char* sym))(void)
{
    return Beneath(vfs)->xDlSym(Beneath(vfs), lib, sym);
}
void CountedDlClose(sqlite3_vfs* vfs, void* lib) { Beneath(vfs)->xDlClose(Beneath(vfs), lib); }
int CountedRandomness(sqlite3_vfs* vfs, int n, char* out) { return Beneath(vfs)->xRandomness(Beneath(vfs), n, out); }
int CountedSleep(sqlite3_vfs* vfs, int us) { return Beneath(vfs)->xSleep(Beneath(vfs), us); }
int CountedCurrentTime(sqlite3_vfs* vfs, double* out) { return Beneath(vfs)->xCurrentTime(Beneath(vfs), out); }
int CountedGetLastError(sqlite3_vfs* vfs, int n, char* out)
{
    return Beneath(vfs)->xGetLastError ? Beneath(vfs)->xGetLastError(Beneath(vfs), n, out) : 0;
}
int CountedCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    return Beneath(vfs)->xCurrentTimeInt64(Beneath(vfs), out);
}

const char kCountingVfs[] = "tvcounting";

}  // namespace

const char* CountingVfsName()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        sqlite3_vfs* beneath = sqlite3_vfs_find(nullptr);
        if (!beneath || beneath->iVersion < 2 || !beneath->xCurrentTimeInt64)
            return;
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + beneath->szOsFile;
        vfs.mxPathname = beneath->mxPathname;
        vfs.zName = kCountingVfs;
        vfs.pAppData = beneath;
        vfs.xOpen = CountedOpen;
        vfs.xDelete = CountedDelete;
        vfs.xAccess = CountedAccess;
        vfs.xFullPathname = CountedFullPathname;
        vfs.xDlOpen = CountedDlOpen;
        vfs.xDlError = CountedDlError;
        vfs.xDlSym = CountedDlSym;
        vfs.xDlClose = CountedDlClose;
        vfs.xRandomness = CountedRandomness;
        vfs.xSleep = CountedSleep;
        vfs.xCurrentTime = CountedCurrentTime;
        vfs.xGetLastError = CountedGetLastError;
        vfs.xCurrentTimeInt64 = CountedCurrentTimeInt64;
        registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return registered ? kCountingVfs : nullptr;
}

const uint64_t* MainFileReads(sqlite3* db)
{
    sqlite3_file* f = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
        f->pMethods != &kCountedMethods)
        return nullptr;
    return &reinterpret_cast<CountedFile*>(f)->nReads;
}

// ---------------------------------------------------------------------------
// Statement
// ---------------------------------------------------------------------------
Statement::~Statement() { sqlite3_finalize(m_stmt); }

bool Statement::Prepare(sqlite3* db, const CString& strSql)
{
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    if (!db)
        return false;
    db = Resolve(db);
    const int rc = sqlite3_prepare_v2(db, strSql.GetString(), strSql.GetLength(), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        NoteFailure(db, rc, strSql.GetString());
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return false;
    }
    ForgetFailure();
    // An empty text (or a comment) prepares to no statement.
    return m_stmt != nullptr;
}

namespace {

// The anchors held on this thread, by connection (rarely more than one).
thread_local std::vector<std::pair<sqlite3*, Statement*>> t_anchors;

}  // namespace

void HoldRead(sqlite3* db, Statement* pAnchor)
{
    LetGoRead(db);
    t_anchors.emplace_back(db, pAnchor);
}

void LetGoRead(sqlite3* db)
{
    for (size_t i = 0; i < t_anchors.size(); ++i) {
        if (t_anchors[i].first == db) {
            Statement* p = t_anchors[i].second;
            t_anchors.erase(t_anchors.begin() + static_cast<std::ptrdiff_t>(i));
            if (p && p->Get())
                sqlite3_reset(p->Get());
            return;
        }
    }
}

bool HoldsRead(sqlite3* db)
{
    for (const auto& a : t_anchors)
        if (a.first == db)
            return true;
    return false;
}

bool Statement::MoveTo(sqlite3* db)
{
    if (!m_stmt || !db || sqlite3_db_handle(m_stmt) == db || sqlite3_stmt_busy(m_stmt))
        return m_stmt != nullptr;
    sqlite3_stmt* fresh = nullptr;
    const char* sql = sqlite3_sql(m_stmt);
    const int rc = sqlite3_prepare_v2(db, sql, -1, &fresh, nullptr);
    if (rc != SQLITE_OK || !fresh) {
        NoteFailure(db, rc != SQLITE_OK ? rc : SQLITE_ERROR, sql);
        sqlite3_finalize(fresh);
        return false;
    }
    // The same text has the same parameters.
    sqlite3_transfer_bindings(m_stmt, fresh);
    sqlite3_finalize(m_stmt);
    m_stmt = fresh;
    return true;
}

ReadWatch* Statement::Watch()
{
    if (g_nWatches.load(std::memory_order_relaxed) == 0)
        return nullptr;
    sqlite3* db = sqlite3_db_handle(m_stmt);
    const uint64_t epoch = g_nWatchEpoch.load(std::memory_order_acquire);
    if (db != m_pWatchDb || epoch != m_nWatchEpoch) {
        m_pWatch = FindWatch(db);
        m_pWatchDb = db;
        m_nWatchEpoch = epoch;
    }
    return m_pWatch;
}

int Statement::Step()
{
    if (!m_stmt)
        return SQLITE_MISUSE;
    // A run of a watched connection's statement starts on the connection
    // the watch answers, and each of its steps fails when the file changed
    // under it.
    ReadWatch* watch = Watch();
    if (watch && !sqlite3_stmt_busy(m_stmt)) {
        sqlite3* db = watch->BeforeRead(sqlite3_db_handle(m_stmt), m_nRun);
        if (!db) {
            NoteFailure(sqlite3_db_handle(m_stmt), SQLITE_ABORT, sqlite3_sql(m_stmt),
                        "another program changed the file, and it cannot be read as it is now");
            return SQLITE_ABORT;
        }
        if (!MoveTo(db))
            return SQLITE_ERROR;
    }
    // A write never runs under a held read transaction of its connection.
    if (!t_anchors.empty() && !sqlite3_stmt_readonly(m_stmt))
        LetGoRead(sqlite3_db_handle(m_stmt));
    int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        NoteFailure(sqlite3_db_handle(m_stmt), rc, sqlite3_sql(m_stmt));
    if (watch && !watch->AfterStep(m_nRun)) {
        // What the step read may mix the file before and after the change.
        CString why = "another program changed the file while it was read";
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            why += CString("; ") + sqlite3_errmsg(sqlite3_db_handle(m_stmt));
        else
            rc = SQLITE_ABORT;
        NoteFailure(sqlite3_db_handle(m_stmt), rc, sqlite3_sql(m_stmt), why.GetString());
        sqlite3_reset(m_stmt);
    }
    return rc;
}

bool Statement::Run()
{
    int rc;
    while ((rc = Step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

void Statement::Reset()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

int Statement::Index(const char* pszName) const { return m_stmt ? sqlite3_bind_parameter_index(m_stmt, pszName) : 0; }

void Statement::Bind(int i, const Value& v)
{
    switch (v.kind) {
    case Value::Integer: BindInt(i, v.i); break;
    case Value::Real: BindDouble(i, v.d); break;
    case Value::Text: sqlite3_bind_text(m_stmt, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case Value::Blob: BindBlob(i, v.s.data(), v.s.size()); break;
    default: BindNull(i); break;
    }
}

void Statement::BindInt(int i, int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }

void Statement::BindDouble(int i, double v)
{
    // SQLite stores a NaN as null; so does the engine, explicitly.
    if (std::isnan(v))
        sqlite3_bind_null(m_stmt, i);
    else
        sqlite3_bind_double(m_stmt, i, v);
}

void Statement::BindText(int i, const CString& s)
{
    sqlite3_bind_text(m_stmt, i, s.GetString(), s.GetLength(), SQLITE_TRANSIENT);
}

void Statement::BindBlob(int i, const void* p, size_t n)
{
    // A zero-length blob is still a blob, not null.
    static const char kEmpty = 0;
    sqlite3_bind_blob(m_stmt, i, n ? p : &kEmpty, static_cast<int>(n), SQLITE_TRANSIENT);
}

void Statement::BindBlobStatic(int i, const void* p, size_t n)
{
    static const char kEmpty = 0;
    sqlite3_bind_blob(m_stmt, i, n ? p : &kEmpty, static_cast<int>(n), SQLITE_STATIC);
}

void Statement::BindNull(int i) { sqlite3_bind_null(m_stmt, i); }

int Statement::ColumnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

Value Statement::Column(int i) const
{
    Value v;
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        v.kind = Value::Integer;
        v.i = sqlite3_column_int64(m_stmt, i);
        break;
    case SQLITE_FLOAT:
        v.kind = Value::Real;
        v.d = sqlite3_column_double(m_stmt, i);
        break;
    case SQLITE_TEXT: {
        const unsigned char* p = sqlite3_column_text(m_stmt, i);
        v.kind = Value::Text;
        v.s.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(m_stmt, i)));
        break;
    }
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(m_stmt, i);
        v.kind = Value::Blob;
        const int n = sqlite3_column_bytes(m_stmt, i);
        if (p && n > 0)
            v.s.assign(static_cast<const char*>(p), static_cast<size_t>(n));
        break;
    }
    default:
        break;
    }
    return v;
}

int64_t Statement::ColumnInt(int i) const { return sqlite3_column_int64(m_stmt, i); }
double Statement::ColumnDouble(int i) const { return sqlite3_column_double(m_stmt, i); }

CString Statement::ColumnText(int i) const
{
    const unsigned char* p = sqlite3_column_text(m_stmt, i);
    if (!p)
        return CString();
    return CString(reinterpret_cast<const char*>(p), sqlite3_column_bytes(m_stmt, i));
}

bool Statement::ColumnIsNull(int i) const { return sqlite3_column_type(m_stmt, i) == SQLITE_NULL; }

bool Exec(sqlite3* db, const char* pszSql)
{
    if (!db)
        return false;
    db = Resolve(db);
    if (!t_anchors.empty())
        LetGoRead(db);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, pszSql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        NoteFailure(db, rc, pszSql, err);
    sqlite3_free(err);
    return rc == SQLITE_OK;
}

// ---------------------------------------------------------------------------
// Failure detail
// ---------------------------------------------------------------------------
namespace {

thread_local Failure t_failure;
thread_local bool t_hasFailure = false;

}  // namespace

void NoteFailure(sqlite3* db, int code, const char* pszSql, const char* pszMessage)
{
    t_failure.code = code;
    t_failure.path = DatabasePath(db);
    t_failure.message = pszMessage ? pszMessage : (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    // A transaction that read the file, then writes after another program
    // wrote it, is refused at once, though nothing holds a lock: it can
    // never write on the file as it read it.
    if (!pszMessage && db && (code & 0xFF) == SQLITE_BUSY && sqlite3_extended_errcode(db) == SQLITE_BUSY_SNAPSHOT)
        t_failure.message += CString("; another program wrote the file since this transaction began: roll the "
                                     "transaction back and begin it again");
    t_failure.sql = pszSql ? pszSql : "";
    t_hasFailure = true;
}

void ForgetFailure() { t_hasFailure = false; }

bool TakeLastFailure(Failure& out)
{
    if (!t_hasFailure)
        return false;
    t_hasFailure = false;
    out = t_failure;
    return true;
}

CString DatabasePath(sqlite3* db)
{
    const char* p = db ? sqlite3_db_filename(db, "main") : nullptr;
    return p && *p ? CString(p) : CString(":memory:");
}

// ---------------------------------------------------------------------------
// Savepoint
// ---------------------------------------------------------------------------
Savepoint::Savepoint(sqlite3* db) : m_db(db) { m_ok = Exec(db, "SAVEPOINT tv_write"); }

Savepoint::~Savepoint()
{
    if (m_ok && !m_done) {
        Exec(m_db, "ROLLBACK TO tv_write");
        Exec(m_db, "RELEASE tv_write");
    }
}

bool Savepoint::Commit()
{
    if (!m_ok || m_done)
        return false;
    m_done = true;
    if (Exec(m_db, "RELEASE tv_write"))
        return true;
    Exec(m_db, "ROLLBACK TO tv_write");
    Exec(m_db, "RELEASE tv_write");
    return false;
}

// ---------------------------------------------------------------------------
// Field types
// ---------------------------------------------------------------------------
bool IsSupportedFieldType(short nType)
{
    switch (nType) {
    case dbBoolean:
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbCurrency:
    case dbSingle:
    case dbDouble:
    case dbDate:
    case dbBinary:
    case dbText:
    case dbLongBinary:
    case dbMemo:
    case dbGUID:
    case dbFloat:
    case dbTextEx:
        return true;
    default:
        return false;
    }
}

bool IsTextFieldType(short nType)
{
    return nType == dbText || nType == dbMemo || nType == dbTextEx || nType == dbGUID;
}

bool IsBinaryFieldType(short nType) { return nType == dbBinary || nType == dbLongBinary; }

const char* DeclaredType(short nType)
{
    switch (nType) {
    case dbBoolean:
    case dbByte:
    case dbInteger:
    case dbLong:
        return "INTEGER";
    case dbCurrency:
    case dbSingle:
    case dbDouble:
    case dbFloat:
    case dbDate:
        return "REAL";
    case dbBinary:
    case dbLongBinary:
        return "BLOB";
    default:
        return "TEXT";
    }
}

namespace {

// Converts a variant into a variant type; false when it does not convert.
bool Change(const VARIANT& v, VARTYPE vt, VARIANT& out)
{
    VariantInit(&out);
    return VariantChangeType(&out, &v, 0, vt) == S_OK;
}

}  // namespace

bool VariantToValue(const VARIANT& v, short nFieldType, Value& out)
{
    out = Value();
    if (v.vt == VT_EMPTY || v.vt == VT_NULL)
        return true;

    if (IsTextFieldType(nFieldType)) {
        CString text;
        if (!tv::VariantToText(v, text))
            return false;
        out = Value::FromText(text.Str());
        return true;
    }
    if (IsBinaryFieldType(nFieldType)) {
        CByteArray bytes;
        if (tv::VariantToBytes(v, bytes)) {
            out = Value::FromBlob(bytes.GetData(), static_cast<size_t>(bytes.GetSize()));
            return true;
        }
        CString text;
        if (!tv::VariantToText(v, text))
            return false;
        out = Value::FromBlob(text.GetString(), static_cast<size_t>(text.GetLength()));
        return true;
    }

    VARIANT c;
    bool ok = false;
    switch (nFieldType) {
    case dbBoolean:
        if ((ok = Change(v, VT_BOOL, c)))
            out = Value::FromInt(c.boolVal ? 1 : 0);
        break;
    case dbByte:
        if ((ok = Change(v, VT_UI1, c)))
            out = Value::FromInt(c.bVal);
        break;
    case dbInteger:
        if ((ok = Change(v, VT_I2, c)))
            out = Value::FromInt(c.iVal);
        break;
    case dbLong:
        if ((ok = Change(v, VT_I4, c)))
            out = Value::FromInt(c.lVal);
        break;
    case dbCurrency:
        if ((ok = Change(v, VT_CY, c)))
            out = Value::FromReal(static_cast<double>(c.cyVal.int64) / 10000.0);
        break;
    case dbSingle:
        if ((ok = Change(v, VT_R4, c)))
            out = Value::FromReal(c.fltVal);
        break;
    case dbDate:
        if ((ok = Change(v, VT_DATE, c)))
            out = Value::FromReal(c.date);
        break;
    default:  // dbDouble, dbFloat
        if ((ok = Change(v, VT_R8, c)))
            out = Value::FromReal(c.dblVal);
        break;
    }
    VariantClear(&c);
    return ok;
}

bool TextToValue(const CString& strText, short nFieldType, Value& out)
{
    COleVariant v(strText);
    return VariantToValue(v, nFieldType, out);
}

namespace {

// The stored value as a whole number in [lo, hi]: a REAL is cut toward
// zero as it always was read; one that is not finite or lies outside the
// range does not fit.
bool WholeIn(const Value& v, int64_t lo, int64_t hi, int64_t& out)
{
    if (v.kind == Value::Integer) {
        if (v.i < lo || v.i > hi)
            return false;
        out = v.i;
        return true;
    }
    const double d = std::trunc(v.AsDouble());
    if (!std::isfinite(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
        return false;
    out = static_cast<int64_t>(d);
    return true;
}

}  // namespace

bool ValueToVariant(const Value& v, short nFieldType, COleVariant& out)
{
    out.Clear();
    // The common case first: a whole number of a long field.
    if (v.kind == Value::Integer && nFieldType == dbLong && v.i >= INT32_MIN && v.i <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<long>(v.i);
        return true;
    }
    if (v.kind == Value::Null) {
        out.vt = VT_NULL;
        return true;
    }
    if (v.kind == Value::Blob) {
        CByteArray bytes;
        bytes.SetSize(static_cast<int>(v.s.size()));
        for (size_t k = 0; k < v.s.size(); ++k)
            bytes[static_cast<int>(k)] = static_cast<BYTE>(v.s[k]);
        out = bytes;
        return true;
    }
    // A text in a numeric column (SQLite keeps what it was given when it
    // does not look like a number) stays a text.
    if (v.kind == Value::Text && !IsTextFieldType(nFieldType) && nFieldType != 0 &&
        !IsBinaryFieldType(nFieldType)) {
        out = CString(v.s);
        return true;
    }
    int64_t whole = 0;
    switch (nFieldType) {
    case dbBoolean:
        if (v.kind != Value::Integer && std::isnan(v.AsDouble()))
            return false;
        out = COleVariant(static_cast<short>((v.kind == Value::Integer ? v.i != 0 : v.AsDouble() != 0.0)
                                                 ? VARIANT_TRUE
                                                 : VARIANT_FALSE),
                          VT_BOOL);
        return true;
    case dbByte:
        if (!WholeIn(v, 0, 255, whole))
            return false;
        out = COleVariant(static_cast<BYTE>(whole));
        return true;
    case dbInteger:
        if (!WholeIn(v, INT16_MIN, INT16_MAX, whole))
            return false;
        out = COleVariant(static_cast<short>(whole));
        return true;
    case dbLong:
        if (!WholeIn(v, INT32_MIN, INT32_MAX, whole))
            return false;
        out = COleVariant(static_cast<long>(whole));
        return true;
    case dbCurrency: {
        // Currency counts ten-thousandths in 64 bits.
        const double units = std::nearbyint(v.AsDouble() * 10000.0);
        if (!std::isfinite(units) || std::fabs(units) >= 9.2e18)
            return false;
        CY cy;
        cy.int64 = static_cast<LONGLONG>(units);
        out = COleVariant(COleCurrency(cy));
        return true;
    }
    case dbSingle: {
        const double d = v.AsDouble();
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX))
            return false;
        out = COleVariant(static_cast<float>(d));
        return true;
    }
    case dbDouble:
    case dbFloat: out = COleVariant(v.AsDouble()); return true;
    case dbDate: {
        // Days from 1899-12-30 between the years 100 and 9999.
        const double d = v.AsDouble();
        if (!(d >= -657434.0 && d < 2958466.0))
            return false;
        out = COleVariant(COleDateTime(static_cast<DATE>(d)));
        return true;
    }
    case dbBinary:
    case dbLongBinary: {
        CByteArray bytes;
        bytes.SetSize(static_cast<int>(v.s.size()));
        for (size_t k = 0; k < v.s.size(); ++k)
            bytes[static_cast<int>(k)] = static_cast<BYTE>(v.s[k]);
        out = bytes;
        return true;
    }
    default:
        break;
    }
    if (IsTextFieldType(nFieldType)) {
        if (v.kind == Value::Text) {
            out = CString(v.s);
        } else {
            COleVariant n = v.kind == Value::Integer ? COleVariant(static_cast<long long>(v.i)) : COleVariant(v.d);
            CString text;
            tv::VariantToText(n, text);
            out = text;
        }
        return true;
    }
    // A computed column: the value's own kind.
    switch (v.kind) {
    case Value::Integer:
        if (v.i >= INT32_MIN && v.i <= INT32_MAX)
            out = COleVariant(static_cast<long>(v.i));
        else
            out = COleVariant(static_cast<long long>(v.i));
        return true;
    case Value::Real: out = COleVariant(v.d); return true;
    default: out = CString(v.s); return true;
    }
}

}  // namespace sqlite
}  // namespace tv
