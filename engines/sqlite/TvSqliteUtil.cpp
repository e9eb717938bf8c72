#include "engines/sqlite/TvSqliteUtil.h"

#include "engines/sqlite/TvSqliteFileWatch.h"
#include "engines/sqlite/TvSqliteVfs.h"

#include "afx/ForkedChild.h"

#include "datamodel/TvFieldInfo.h"

#include <sqlite3.h>

#include <cerrno>
#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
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
// Statement
// ---------------------------------------------------------------------------
Statement::~Statement()
{
    sqlite3* db = m_stmt ? sqlite3_db_handle(m_stmt) : nullptr;
    if (OpenedBeforeFork(db))
        return;
    ReadWatch* watch = m_stmt ? Watch() : nullptr;
    sqlite3_finalize(m_stmt);
    if (watch)
        watch->Idle(db);
}

bool Statement::Prepare(sqlite3* db, const CString& strSql)
{
    if (m_stmt && !OpenedBeforeFork(sqlite3_db_handle(m_stmt)))
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_bound.clear();
    if (!db || RefusedInChild(db, strSql.GetString()))
        return false;
    db = ConnectionInUse(db);
    int rc = sqlite3_prepare_v2(db, strSql.GetString(), strSql.GetLength(), &m_stmt, nullptr);
    ReadWatch* watch = rc == SQLITE_ERROR ? FindWatch(db) : nullptr;
    if (watch) {
        // A connection whose file SQLite does not watch itself keeps what
        // it read of the file, the schema among it, though another program
        // may have changed the schema since (a field, a dataset, an index):
        // where a name is not found, the statement prepares again on a
        // connection that reads the schema as it is now.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (sqlite3* fresh = watch->Afresh(db)) {
            db = fresh;
            rc = sqlite3_prepare_v2(db, strSql.GetString(), strSql.GetLength(), &m_stmt, nullptr);
        }
    }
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

// Binds v to parameter i of st, copying text and blobs. A NaN binds as null,
// as SQLite would store it; a zero-length blob is still a blob.
void BindTo(sqlite3_stmt* st, int i, const Value& v)
{
    static const char kEmpty = 0;
    switch (v.kind) {
    case Value::Integer: sqlite3_bind_int64(st, i, v.i); break;
    case Value::Real:
        if (std::isnan(v.d))
            sqlite3_bind_null(st, i);
        else
            sqlite3_bind_double(st, i, v.d);
        break;
    case Value::Text: sqlite3_bind_text(st, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case Value::Blob:
        sqlite3_bind_blob(st, i, v.s.empty() ? &kEmpty : v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    default: sqlite3_bind_null(st, i); break;
    }
}

// A blob's value, copied.
Value BlobValue(const void* p, size_t n)
{
    Value x;
    x.kind = Value::Blob;
    if (n)
        x.s.assign(static_cast<const char*>(p), n);
    return x;
}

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
            if (p)
                p->Reset();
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
    if (RefusedInChild(sqlite3_db_handle(m_stmt), sqlite3_sql(m_stmt)) || RefusedInChild(db, sqlite3_sql(m_stmt)))
        return false;
    sqlite3_stmt* fresh = nullptr;
    const char* sql = sqlite3_sql(m_stmt);
    const int rc = sqlite3_prepare_v2(db, sql, -1, &fresh, nullptr);
    if (rc != SQLITE_OK || !fresh) {
        NoteFailure(db, rc != SQLITE_OK ? rc : SQLITE_ERROR, sql);
        sqlite3_finalize(fresh);
        return false;
    }
    // The same text has the same parameters. (Not SQLite's transfer of
    // bindings: the values it moves stay the old connection's.)
    for (size_t i = 0; i < m_bound.size(); ++i)
        BindTo(fresh, static_cast<int>(i) + 1, m_bound[i]);
    sqlite3_finalize(m_stmt);
    m_stmt = fresh;
    return true;
}

ReadWatch* Statement::Watch()
{
    const uint64_t epoch = WatchEpoch();
    if (epoch == 0)
        return nullptr;
    sqlite3* db = sqlite3_db_handle(m_stmt);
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
    if (RefusedInChild(sqlite3_db_handle(m_stmt), sqlite3_sql(m_stmt)))
        return SQLITE_MISUSE;
    // A run of a watched connection's statement starts on the connection
    // the watch answers, and each of its steps fails when the file changed
    // under it.
    ReadWatch* watch = Watch();
    const bool starts = !sqlite3_stmt_busy(m_stmt);
    if (watch && starts) {
        sqlite3* db = StartRun(*watch, m_stmt, m_nRun);
        if (!db)
            return SQLITE_ABORT;
        if (!MoveTo(db))
            return SQLITE_ERROR;
    }
    // A write never runs under a held read transaction of its connection.
    if (!t_anchors.empty() && !sqlite3_stmt_readonly(m_stmt))
        LetGoRead(sqlite3_db_handle(m_stmt));
    int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        NoteFailure(sqlite3_db_handle(m_stmt), rc, sqlite3_sql(m_stmt));
    if (watch)
        rc = EndStep(*watch, m_stmt, m_nRun, starts, rc);
    if (watch && rc != SQLITE_ROW)
        EndRun(*watch);
    return rc;
}

void Statement::EndRun(ReadWatch& watch)
{
    sqlite3* db = sqlite3_db_handle(m_stmt);
    sqlite3* rest = watch.AfterRun(db);
    if (rest && rest != db)
        MoveTo(rest);
    watch.Idle(db);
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
    if (m_stmt && OpenedBeforeFork(sqlite3_db_handle(m_stmt))) {
        m_bound.clear();
        return;
    }
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_bound.clear();
        if (ReadWatch* watch = Watch())
            EndRun(*watch);
    }
}

int Statement::Index(const char* pszName) const { return m_stmt ? sqlite3_bind_parameter_index(m_stmt, pszName) : 0; }

void Statement::NoteBound(int i, Value v)
{
    if (i < 1 || !Watch())
        return;
    if (m_bound.size() < static_cast<size_t>(i))
        m_bound.resize(static_cast<size_t>(i));
    m_bound[static_cast<size_t>(i) - 1] = std::move(v);
}

void Statement::Bind(int i, const Value& v)
{
    BindTo(m_stmt, i, v);
    if (m_stmt)
        NoteBound(i, v);
}

void Statement::BindInt(int i, int64_t v)
{
    sqlite3_bind_int64(m_stmt, i, v);
    if (m_stmt)
        NoteBound(i, Value::FromInt(v));
}

void Statement::BindDouble(int i, double v)
{
    Value x;
    if (!std::isnan(v)) {
        x.kind = Value::Real;
        x.d = v;
    }
    Bind(i, x);
}

void Statement::BindText(int i, const CString& s)
{
    sqlite3_bind_text(m_stmt, i, s.GetString(), s.GetLength(), SQLITE_TRANSIENT);
    if (m_stmt && Watch()) {
        Value x;
        x.kind = Value::Text;
        x.s.assign(s.GetString(), static_cast<size_t>(s.GetLength()));
        NoteBound(i, std::move(x));
    }
}

void Statement::BindBlob(int i, const void* p, size_t n)
{
    // A zero-length blob is still a blob, not null.
    static const char kEmpty = 0;
    sqlite3_bind_blob(m_stmt, i, n ? p : &kEmpty, static_cast<int>(n), SQLITE_TRANSIENT);
    if (m_stmt && Watch())
        NoteBound(i, BlobValue(p, n));
}

void Statement::BindBlobStatic(int i, const void* p, size_t n)
{
    static const char kEmpty = 0;
    sqlite3_bind_blob(m_stmt, i, n ? p : &kEmpty, static_cast<int>(n), SQLITE_STATIC);
    if (m_stmt && Watch())
        NoteBound(i, BlobValue(p, n));
}

void Statement::BindNull(int i)
{
    sqlite3_bind_null(m_stmt, i);
    if (m_stmt)
        NoteBound(i, Value());
}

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
    if (!db || RefusedInChild(db, pszSql))
        return false;
    db = ConnectionInUse(db);
    if (!t_anchors.empty())
        LetGoRead(db);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, pszSql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        NoteFailure(db, rc, pszSql, err);
    sqlite3_free(err);
    return rc == SQLITE_OK;
}

const char* const kOpenedBeforeForkWhy =
    "the data source was opened before this process was forked from the program that opened it: its files are "
    "that program's, and a forked child neither reads nor writes them (open the data source afresh in the child)";

bool RefusedInChild(sqlite3* db, const char* pszSql)
{
    if (!OpenedBeforeFork(db))
        return false;
    NoteFailure(db, SQLITE_MISUSE, pszSql ? pszSql : "", kOpenedBeforeForkWhy);
    return true;
}

int CloseConnection(sqlite3* db, bool bOnlyUnused)
{
    if (!OpenedBeforeFork(db))
        return bOnlyUnused ? sqlite3_close(db) : sqlite3_close_v2(db);
    // Let be, and kept where it can be found (it is no leak, and a leak
    // check at the child's exit says nothing of it). (A child runs on one
    // thread.)
    static auto* s_pLetBe = new std::vector<sqlite3*>;
    s_pLetBe->push_back(db);
    return SQLITE_OK;
}

// ---------------------------------------------------------------------------
// Failure detail
// ---------------------------------------------------------------------------
namespace {

// The thread's last failure. A program's exit() destroys the main thread's
// before the destructors of static objects run, and a data source in such
// an object may still close then: from then on nothing is noted.
thread_local bool t_bFailureGone = false;
struct FailureRecord {
    Failure failure;
    ~FailureRecord() { t_bFailureGone = true; }
};
thread_local FailureRecord t_record;
thread_local bool t_hasFailure = false;

}  // namespace

namespace {

// The connections with a client's transaction open (a data source may move
// between threads between its BeginTrans and its writes).
// (Held across fork(): see afx/ForkedChild.h.)
std::mutex& g_clientLock = tv::ForkHeldLock(tv::ForkLock::ClientTransactions);
std::set<sqlite3*> g_clientTransactions;

bool InClientTransaction(sqlite3* db)
{
    std::lock_guard<std::mutex> lock(g_clientLock);
    return g_clientTransactions.count(db) != 0;
}

}  // namespace

void NoteClientTransaction(sqlite3* db, bool bOpen)
{
    if (!db)
        return;
    std::lock_guard<std::mutex> lock(g_clientLock);
    if (bOpen)
        g_clientTransactions.insert(db);
    else
        g_clientTransactions.erase(db);
}

void NoteFailure(sqlite3* db, int code, const char* pszSql, const char* pszMessage)
{
    if (t_bFailureGone)
        return;
    Failure& t_failure = t_record.failure;
    t_failure.code = code;
    t_failure.path = DatabasePath(db);
    t_failure.message = pszMessage ? pszMessage : (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    if (!pszMessage)
        t_failure.message += DescriptorShortage(db, code);
    // A transaction that read the file, then writes after another program
    // wrote it, is refused at once, though nothing holds a lock: it can
    // never write on the file as it read it.
    if (!pszMessage && db && (code & 0xFF) == SQLITE_BUSY && sqlite3_extended_errcode(db) == SQLITE_BUSY_SNAPSHOT)
        t_failure.message += CString("; another program wrote the file since this transaction began: roll the "
                                     "transaction back and begin it again");
    // A client's transaction that read the file cannot write while another
    // program writes it: SQLite refuses at once (waiting could deadlock).
    else if (!pszMessage && db && sqlite3_extended_errcode(db) == SQLITE_BUSY && !sqlite3_get_autocommit(db) &&
             InClientTransaction(db))
        t_failure.message += CString("; another program is writing the file: roll the transaction back and begin "
                                     "it again");
    t_failure.sql = pszSql ? pszSql : "";
    t_hasFailure = true;
}

void ForgetFailure() { t_hasFailure = false; }

CString DescriptorShortage(sqlite3* db, int code)
{
    if (!db || ((code & 0xFF) != SQLITE_CANTOPEN && (code & 0xFF) != SQLITE_IOERR))
        return CString();
    const int err = sqlite3_system_errno(db);
    if (err == EMFILE)
        return "; the process has no file descriptor free (EMFILE)";
    if (err == ENFILE)
        return "; the system has no file descriptor free (ENFILE)";
    return CString();
}

CString FailureText(const Failure& f)
{
    CString text;
    text.Format("%s (SQLite %d)", f.message.GetString(), f.code);
    return text;
}

bool TakeLastFailure(Failure& out)
{
    if (!t_hasFailure || t_bFailureGone)
        return false;
    t_hasFailure = false;
    out = t_record.failure;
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
Savepoint::Savepoint(sqlite3* db) : m_db(db)
{
    // Outside a transaction the savepoint begins one, which its release
    // commits.
    m_bBegins = db && sqlite3_get_autocommit(ConnectionInUse(db)) != 0;
    m_ok = Exec(db, "SAVEPOINT tv_write");
}

Savepoint::~Savepoint()
{
    if (m_ok && !m_done)
        Undo();
}

bool Savepoint::Commit()
{
    if (!m_ok || m_done)
        return false;
    m_done = true;
    if (Exec(m_db, "RELEASE tv_write"))
        return true;
    Undo();
    return false;
}

void Savepoint::Undo()
{
    sqlite3* db = ConnectionInUse(m_db);
    // SQLite ended the transaction by itself (a full disk, an I/O error):
    // nothing of it is left to undo.
    if (sqlite3_get_autocommit(db))
        return;
    // What made the write fail (a lock another program holds, say) is what
    // the caller reports, not what undoing it meets.
    Failure failure;
    const bool failed = TakeLastFailure(failure);
    if (m_bBegins) {
        // The savepoint is the whole transaction: it is rolled back and
        // ended. (A release after a rollback to the savepoint would commit
        // the transaction, and in a rollback journal it waits, as the commit
        // did, for every other program's read to end, and fails when one
        // goes on: the transaction would stay open, and every later write
        // of the connection would go into it unseen.)
        Exec(m_db, "ROLLBACK");
    } else {
        // Inside an enclosing transaction, which goes on: only the
        // savepoint's own writes are undone. A release inside a transaction
        // commits nothing.
        Exec(m_db, "ROLLBACK TO tv_write");
        Exec(m_db, "RELEASE tv_write");
    }
    if (failed)
        NoteFailure(db, failure.code, failure.sql.GetString(), failure.message.GetString());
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
