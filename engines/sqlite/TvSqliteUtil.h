// Helpers of the SQLite engine: prepared statements, quoting, values and
// their conversion to and from variants by field type. Private to the engine.
#pragma once

#include "afx/AfxString.h"
#include "afx/OleVariant.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tv {
namespace sqlite {

// An identifier in double quotes, embedded quotes doubled. GBK trail bytes
// are never 0x22, so doubling byte by byte is safe for GBK names.
CString QuoteName(const CString& strName);
// A text literal in single quotes, embedded quotes doubled.
CString QuoteText(const CString& strText);

// One value as SQLite stores it.
struct Value {
    enum Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Null;
    int64_t i = 0;
    double d = 0.0;
    std::string s;  // text bytes (GBK) or blob bytes

    static Value FromInt(int64_t v)
    {
        Value x;
        x.kind = Integer;
        x.i = v;
        return x;
    }
    static Value FromReal(double v)
    {
        Value x;
        x.kind = Real;
        x.d = v;
        return x;
    }
    static Value FromText(const std::string& v)
    {
        Value x;
        x.kind = Text;
        x.s = v;
        return x;
    }
    static Value FromBlob(const void* p, size_t n)
    {
        Value x;
        x.kind = Blob;
        x.s.assign(static_cast<const char*>(p), n);
        return x;
    }
    bool IsNull() const { return kind == Null; }
    // The value as a number (0 for null, text parsed in the C locale).
    double AsDouble() const;
};

// Names to positions (fields of a dataset, columns of a recordset), built
// once and looked up without regard to case as CString::CompareNoCase
// compares (single-byte letters fold, double-byte characters do not). The
// first position added under a name wins; a name "table.field" not found
// whole is looked up by its part after the last dot.
class NameIndex {
public:
    void Clear();
    void Add(const CString& strName, int nPos);
    // The position, or -1.
    int Find(const CString& strName) const;

private:
    std::unordered_map<std::string, int> m_exact;
    std::unordered_map<std::string, int> m_folded;
};

class ReadWatch;  // engines/sqlite/TvSqliteFileWatch.h

// A prepared statement, finalised when destroyed.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const CString& strSql) { Prepare(db, strSql); }
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepare(sqlite3* db, const CString& strSql);
    bool Ok() const { return m_stmt != nullptr; }
    sqlite3_stmt* Get() const { return m_stmt; }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Steps to the end; true when the statement ran without error.
    bool Run();
    void Reset();

    // Parameters are 1-based; named ones are looked up with Index.
    int Index(const char* pszName) const;
    void Bind(int i, const Value& v);
    void BindInt(int i, int64_t v);
    void BindDouble(int i, double v);
    void BindText(int i, const CString& s);
    void BindBlob(int i, const void* p, size_t n);
    // Binds without copying: the bytes must stay as they are until the
    // statement is reset or bound again.
    void BindBlobStatic(int i, const void* p, size_t n);
    void BindNull(int i);

    // Prepares the statement again on the connection db, with its bindings,
    // when it is another connection's and not running; false (the failure
    // noted) when it does not prepare there. Only statements of watched
    // connections move: the statement keeps its own copy of the values
    // bound while its connection is watched and binds them there afresh
    // (SQLite's values belong to the connection that bound them, which may
    // close before the statement does).
    bool MoveTo(sqlite3* db);

    int ColumnCount() const;
    Value Column(int i) const;
    int64_t ColumnInt(int i) const;
    double ColumnDouble(int i) const;
    CString ColumnText(int i) const;
    bool ColumnIsNull(int i) const;

private:
    // The watch of the statement's connection (null: none), looked up
    // again only when the statement moved or the watches changed.
    ReadWatch* Watch();
    // A run of the statement ended (it runs no more): it moves to where the
    // watch has it rest, and the watch learns that it left its connection.
    void EndRun(ReadWatch& watch);
    // Keeps the value bound to parameter i where the connection is watched.
    void NoteBound(int i, Value v);

    sqlite3_stmt* m_stmt = nullptr;
    uint64_t m_nRun = 0;  // the watch's number of the present run
    ReadWatch* m_pWatch = nullptr;
    sqlite3* m_pWatchDb = nullptr;
    uint64_t m_nWatchEpoch = 0;
    std::vector<Value> m_bound;  // by parameter - 1 (see MoveTo)
};

// Runs one or more statements without results; true on success.
bool Exec(sqlite3* db, const char* pszSql);

// Connections a forked child inherited: a connection opened before this
// process was forked from the program that opened it (TvSqliteVfs.h:
// OpenedBeforeFork) is never used in the child. Its statements do not
// prepare or step, Exec fails (each noting kOpenedBeforeForkWhy, SQLite
// code SQLITE_MISUSE), and its statements and the connection itself are
// never reset, finalized or closed (left as they are, touching nothing of
// the parent's files).
extern const char* const kOpenedBeforeForkWhy;
// True (the failure noted, with the SQL given) where db is such a
// connection.
bool RefusedInChild(sqlite3* db, const char* pszSql);
// sqlite3_close_v2, or with bOnlyUnused sqlite3_close (which fails while a
// statement is left on the connection); SQLITE_OK for a connection a
// forked child inherited, which is let be.
int CloseConnection(sqlite3* db, bool bOnlyUnused = false);

// The last SQLite failure of the calling thread in the engine's statements:
// SQLite's result code and message, the statement's text and its database
// file.
// A statement that does not prepare, a step that fails and a failing Exec
// note it; it is forgotten when a statement starts afresh (prepared, or a
// kept statement handed out again) and when it is taken, so that the
// failure an operation reports is the one it met.
struct Failure {
    int code = 0;
    CString message;
    CString sql;
    CString path;  // the database file (DatabasePath)
};
void NoteFailure(sqlite3* db, int code, const char* pszSql, const char* pszMessage = nullptr);
// Whether a client's transaction (BeginTrans) is open on the connection,
// so that a write it cannot make because another program is writing the
// file says that the transaction must begin again.
void NoteClientTransaction(sqlite3* db, bool bOpen);
void ForgetFailure();
// The pending failure (and forgets it); false when there is none.
bool TakeLastFailure(Failure& out);
// "<SQLite's message> (SQLite <code>)" of a failure.
CString FailureText(const Failure& f);
// Where SQLite's failure code (a file that cannot be opened or an I/O
// failure) on the connection came of the process or the system having no
// file descriptor free, "; " and a text that says so; else nothing.
CString DescriptorShortage(sqlite3* db, int code);
// Logs the engine's own detail under one of its ids (32001-32008, see
// TvSqliteDataSource.h) with the unit given.
void LogEngineDetail(UINT nEngineId, const CString& strDetail, const char* pszUnit);
// The file of an open database as SQLite names it; ":memory:" for an
// in-memory database.
CString DatabasePath(sqlite3* db);

// Read anchors: a statement of a connection left on its row, so that the
// connection's queries share the read transaction it holds (see
// CTvSqliteDataSource::BeginReadTrans). The anchors are registered per
// thread (a data source is used by one thread at a time, and an anchor lives
// only within one call of the library). Before a statement that writes steps
// (Statement::Step) and before every Exec (transaction control, savepoints,
// schema changes), the connection's anchor is reset: the write then runs and
// commits as it would without it.
void HoldRead(sqlite3* db, Statement* pAnchor);
// Resets and forgets the connection's anchor, if any.
void LetGoRead(sqlite3* db);
bool HoldsRead(sqlite3* db);

// A savepoint that is rolled back unless committed: every write of the
// engine that takes more than one statement runs inside one, so it happens
// whole or not at all, inside or outside a client's transaction.
// Outside a transaction the savepoint is one: Commit commits it, and when
// that fails (in a rollback journal the commit waits for the reads of other
// programs, and fails when one goes on past the busy timeout), it is rolled
// back and ended, so that the connection is left in no transaction. Inside
// a transaction only the savepoint's writes are undone when it is not
// committed; the transaction goes on. Undoing leaves the failure that made
// the write fail noted, for the caller to report.
class Savepoint {
public:
    explicit Savepoint(sqlite3* db);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    bool Ok() const { return m_ok; }
    // True when the savepoint's writes are committed (or, inside a
    // transaction, are kept in it); false when they are undone.
    bool Commit();

private:
    // Undoes the savepoint's writes (see above).
    void Undo();

    sqlite3* m_db;
    bool m_ok = false;
    bool m_done = false;
    bool m_bBegins = false;  // the savepoint began the connection's transaction
};

// Field types the engine stores (the DAO codes and the extended text type).
bool IsSupportedFieldType(short nType);
bool IsTextFieldType(short nType);
bool IsBinaryFieldType(short nType);
// The column type declared for a field type (it gives SQLite's affinity).
const char* DeclaredType(short nType);

// A variant converted to the stored value of a field of that type. Empty and
// null variants give null. False when the value does not convert (a text
// that is no number for a numeric field, a number out of the type's range).
bool VariantToValue(const VARIANT& v, short nFieldType, Value& out);
// A text converted the same way (the text "12" into a Long field is 12).
bool TextToValue(const CString& strText, short nFieldType, Value& out);
// A stored value as a variant of the field type's variant type; null gives
// VT_NULL. nFieldType 0 (a computed column) takes the value's own kind.
// False (out left VT_EMPTY) when the stored value does not fit the field's
// type: a REAL beyond an integer field's range, an infinity or NaN in an
// integer, currency or date field, a number beyond a Single's range.
bool ValueToVariant(const Value& v, short nFieldType, COleVariant& out);

}  // namespace sqlite
}  // namespace tv
