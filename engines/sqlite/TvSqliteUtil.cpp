#include "engines/sqlite/TvSqliteUtil.h"

#include "datamodel/TvFieldInfo.h"

#include <sqlite3.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <sstream>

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

int64_t Value::AsInt() const
{
    switch (kind) {
    case Integer: return i;
    case Real: return static_cast<int64_t>(d);
    case Text: return static_cast<int64_t>(AsDouble());
    default: return 0;
    }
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
    if (sqlite3_prepare_v2(db, strSql.GetString(), strSql.GetLength(), &m_stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return false;
    }
    // An empty text (or a comment) prepares to no statement.
    return m_stmt != nullptr;
}

int Statement::Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE; }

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
    return sqlite3_exec(db, pszSql, nullptr, nullptr, nullptr) == SQLITE_OK;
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

void ValueToVariant(const Value& v, short nFieldType, COleVariant& out)
{
    out.Clear();
    if (v.kind == Value::Null) {
        out.vt = VT_NULL;
        return;
    }
    if (v.kind == Value::Blob) {
        CByteArray bytes;
        bytes.SetSize(static_cast<int>(v.s.size()));
        for (size_t k = 0; k < v.s.size(); ++k)
            bytes[static_cast<int>(k)] = static_cast<BYTE>(v.s[k]);
        out = bytes;
        return;
    }
    // A text in a numeric column (SQLite keeps what it was given when it
    // does not look like a number) stays a text.
    if (v.kind == Value::Text && !IsTextFieldType(nFieldType) && nFieldType != 0 &&
        !IsBinaryFieldType(nFieldType)) {
        out = CString(v.s);
        return;
    }
    switch (nFieldType) {
    case dbBoolean: out = COleVariant(static_cast<short>(v.AsInt() ? VARIANT_TRUE : VARIANT_FALSE), VT_BOOL); return;
    case dbByte: out = COleVariant(static_cast<BYTE>(v.AsInt())); return;
    case dbInteger: out = COleVariant(static_cast<short>(v.AsInt())); return;
    case dbLong: out = COleVariant(static_cast<long>(static_cast<int32_t>(v.AsInt()))); return;
    case dbCurrency: {
        CY cy;
        cy.int64 = static_cast<LONGLONG>(std::llround(v.AsDouble() * 10000.0));
        out = COleVariant(COleCurrency(cy));
        return;
    }
    case dbSingle: out = COleVariant(static_cast<float>(v.AsDouble())); return;
    case dbDouble:
    case dbFloat: out = COleVariant(v.AsDouble()); return;
    case dbDate: out = COleVariant(COleDateTime(static_cast<DATE>(v.AsDouble()))); return;
    case dbBinary:
    case dbLongBinary: {
        CByteArray bytes;
        bytes.SetSize(static_cast<int>(v.s.size()));
        for (size_t k = 0; k < v.s.size(); ++k)
            bytes[static_cast<int>(k)] = static_cast<BYTE>(v.s[k]);
        out = bytes;
        return;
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
        return;
    }
    // A computed column: the value's own kind.
    switch (v.kind) {
    case Value::Integer:
        if (v.i >= INT32_MIN && v.i <= INT32_MAX)
            out = COleVariant(static_cast<long>(v.i));
        else
            out = COleVariant(static_cast<long long>(v.i));
        return;
    case Value::Real: out = COleVariant(v.d); return;
    default: out = CString(v.s); return;
    }
}

}  // namespace sqlite
}  // namespace tv
