/*
 * Keeps metadata documents as rows of SQLite tables, one row per XML element, and answers queries
 * over them. An import walks a document in document order and gives each element the next free ID
 * and a link to the element after it, inside a savepoint that takes everything back on failure.
 * Queries either put the caller's SQL condition behind a fixed SELECT or parse a small condition
 * language into tests that become bound subqueries. Before a table is used, a lookup tells one
 * that is missing from one that cannot be read: the first is a normal state, while the list
 * queries report the second. Templates and the tag mapping live in tables of their own beside the
 * elements.
 */
#include "engines/sqlite/TvSqliteMetadata.h"

#include "afx/File.h"
#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteUtil.h"
#include "tvbase/Markup.h"
#include "tvbase/TvToolkit.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

using tv::sqlite::Statement;

namespace {

const char kUnit[] = "TvSqliteMetadata";

// A stored number that the library's 32-bit records can hold.
bool FitsRecord(int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; }

// An element's ID or link as the element record holds it: an ID that it
// cannot hold (written by another program) is read as 0, no element,
// rather than cut to the ID of another one.
int32_t ElementID(int64_t n) { return FitsRecord(n) ? static_cast<int32_t>(n) : 0; }

// Every statement has IF NOT EXISTS, so EnsureTables can run the whole text before each write. The
// owner index serves the deletes and the subqueries that look up one owner's elements. NOCASE on
// the template key makes names that differ only in case the same template, so registering one
// replaces the other.
const char* const kCreateTables =
    "CREATE TABLE IF NOT EXISTS TvMetadata (TvOID INTEGER PRIMARY KEY, TvRID INTEGER, TvTileID INTEGER, "
    "TvVector INTEGER, TvLevel INTEGER, TvNextID INTEGER, TvExtra1 INTEGER, TvExtra2 INTEGER, TvExtra3 INTEGER, "
    "TvName TEXT, TvValue TEXT);"
    "CREATE INDEX IF NOT EXISTS TvMetadata_Owner ON TvMetadata (TvRID, TvTileID, TvVector);"
    "CREATE TABLE IF NOT EXISTS TvMetaTemplates (Name TEXT PRIMARY KEY COLLATE NOCASE, Path TEXT, Body TEXT);"
    "CREATE TABLE IF NOT EXISTS TvMetaMapping (Tag TEXT PRIMARY KEY, Item TEXT);";

// ---- the condition language of QueryDTIDsWithFilter -----------------------
struct Test {
    CString name;
    std::string op;  // an SQL operator
    // Chooses which of the two values below counts: number when true, text when false.
    bool bNumber = false;
    double number = 0.0;
    CString text;
};

// A cursor over the condition text that moves forward as parts are recognised. It points into the
// caller's string without copying it, so that string must outlive the reader and stay unchanged.
class ConditionReader {
public:
    // m_end is computed from m_p, which works because members are initialised in the order of
    // their declaration, m_p first.
    explicit ConditionReader(const CString& s) : m_p(s), m_end(m_p + s.GetLength()) {}

    // Reads tests until the text ends right after one. For "Title = 'Road' and Scale >= 500" it
    // gives two tests; an empty text, or an "and" with nothing behind it, fails in Name. On false
    // the vector may already hold the tests read so far, so the caller must not use it.
    bool Read(std::vector<Test>& tests)
    {
        for (;;) {
            Test t;
            if (!Name(t.name) || !Op(t.op) || !Value(t))
                return false;
            tests.push_back(t);
            Blanks();
            if (m_p == m_end)
                return true;
            if (!Word("and"))
                return false;
        }
    }

private:
    void Blanks()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            ++m_p;
    }
    // Takes a keyword in any case, and moves past it only when the whole word matches; otherwise
    // only blanks are skipped. "and" is thus not found at the start of "android".
    bool Word(const char* w)
    {
        Blanks();
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(m_end - m_p) < n || strncasecmp(m_p, w, n) != 0)
            return false;
        // A word ends where a name character would go on.
        if (m_p + n < m_end) {
            const unsigned char c = static_cast<unsigned char>(m_p[n]);
            if (std::isalnum(c) || c == '_' || c >= 0x80)
                return false;
        }
        m_p += n;
        return true;
    }
    bool Name(CString& out)
    {
        Blanks();
        const char* start = m_p;
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c >= 0x81 && c <= 0xFE && m_p + 1 < m_end) {
                // A lead byte takes its second byte along unexamined, because in double-byte code
                // pages the second byte can have the value of an ASCII punctuation mark, which
                // would otherwise end the name in the middle of a character.
                m_p += 2;
            } else if (std::isalnum(c) || c == '_') {
                ++m_p;
            } else {
                break;
            }
        }
        // A name needs at least one character and may not start with a digit.
        if (m_p == start || std::isdigit(static_cast<unsigned char>(*start)))
            return false;
        out = CString(start, static_cast<int>(m_p - start));
        return true;
    }
    bool Op(std::string& op)
    {
        Blanks();
        // The two-character operators come before the one-character ones that begin them. With "<"
        // first, "<= 5" would be read as "<" and Value would then fail on "= 5". The operator is
        // the one part of a test that goes into the statement's text, so it must come from this
        // list or be LIKE.
        static const char* const kOps[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
        for (const char* o : kOps) {
            const size_t n = std::strlen(o);
            if (static_cast<size_t>(m_end - m_p) >= n && std::strncmp(m_p, o, n) == 0) {
                m_p += n;
                op = std::strcmp(o, "!=") == 0 ? "<>" : o;
                return true;
            }
        }
        if (Word("like")) {
            op = "LIKE";
            return true;
        }
        return false;
    }
    // Needs t.op already set by Op, since a number is refused after LIKE.
    bool Value(Test& t)
    {
        Blanks();
        if (m_p < m_end && *m_p == '\'') {
            ++m_p;
            std::string s;
            for (;;) {
                // The text ended before the closing quote.
                if (m_p >= m_end)
                    return false;
                if (*m_p == '\'') {
                    // Two quotes in a row stand for one inside the text: 'it''s' gives it's. A
                    // single quote ends the value.
                    if (m_p + 1 < m_end && m_p[1] == '\'') {
                        s += '\'';
                        m_p += 2;
                        continue;
                    }
                    ++m_p;
                    break;
                }
                s += *m_p++;
            }
            t.text = CString(s.c_str(), static_cast<int>(s.size()));
            return true;
        }
        // strtod works on a copy, and the length it used there moves the real cursor: from "500
        // and x = 1" it takes three characters and leaves the cursor before " and".
        const std::string rest(m_p, m_end);
        char* end = nullptr;
        const double d = std::strtod(rest.c_str(), &end);
        // Fails when no number was read, when the number is NaN (the one value unequal to itself),
        // or when the operator is LIKE, which takes only text.
        if (end == rest.c_str() || !(d == d) || t.op == "LIKE")
            return false;
        t.bNumber = true;
        t.number = d;
        m_p += end - rest.c_str();
        return true;
    }

    const char* m_p;
    const char* m_end;
};

}  // namespace

// The pointer is borrowed: the data source creates and owns this object (GetMetadata), so the
// source is not deleted from here.
CTvSqliteMetadata::CTvSqliteMetadata(CTvSqliteDataSource* pSource) : m_pSource(pSource)
{
    m_pDataSource = pSource;
}

// A row means the table exists and a normal end means it does not. Any other result, a locked file
// for instance, gives -1, so that callers can report a store they could not read instead of taking
// it for an empty one.
int CTvSqliteMetadata::FindTable(const char* pszName)
{
    Statement st(m_pSource->GetDb(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!st.Ok())
        return -1;
    st.BindText(1, pszName);
    const int rc = st.Step();
    return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

bool CTvSqliteMetadata::HasTable(const char* pszName) { return FindTable(pszName) == 1; }

// Answers false for a closed or read-only source before any SQL runs, which is why
// InsertMetaTemplate and SetMaping need no such check of their own.
bool CTvSqliteMetadata::EnsureTables()
{
    sqlite3* db = m_pSource->GetDb();
    return db && !m_pSource->IsReadOnly() && tv::sqlite::Exec(db, kCreateTables);
}

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------
int CTvSqliteMetadata::QueryMetadataWithFilter(CString strFilter, CArray<TV_META_ELEMENT, TV_META_ELEMENT>& aElements)
{
    // The list is emptied first, so every answer of 0 comes with an empty list. A missing table
    // answers 0 without a message; only a failed read posts one.
    aElements.RemoveAll();
    if (!m_pSource->GetDb())
        return 0;
    const int table = FindTable("TvMetadata");
    if (table <= 0) {
        if (table < 0)
            CTvSqliteDataSource::PostError(13139, __LINE__, kUnit);
        return 0;
    }
    // The order of the columns here is the order of the indexes used to read each row below;
    // change both together. The condition comes last, so it may end in an ORDER BY.
    const CString sql = "SELECT TvOID, TvLevel, TvExtra1, TvExtra2, TvExtra3, TvNextID, TvName, TvValue "
                        "FROM TvMetadata WHERE " + strFilter;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // This first preparation only finds where the first statement ends: SQLite compiles one
    // statement and points tail at what follows. "TvRID = 3; " passes, as only a blank is left,
    // while "TvRID = 3; SELECT 1" is refused.
    if (tv::sqlite::RefusedInChild(m_pSource->GetDb(), sql) ||
        sqlite3_prepare_v2(m_pSource->GetDb(), sql, sql.GetLength(), &raw, &tail) != SQLITE_OK || !raw)
        return 0;
    // One statement only.
    while (tail && *tail && std::isspace(static_cast<unsigned char>(*tail)))
        ++tail;
    const bool single = !(tail && *tail);
    sqlite3_finalize(raw);
    if (!single)
        return 0;
    // It runs as every statement of the engine runs (a file read in SQLite's
    // immutable mode is looked at before and after the read).
    Statement st(m_pSource->GetDb(), sql);
    if (!st.Ok())
        return 0;
    // Leaves the array empty but makes it grow by 1024 elements at a time, so a long result does
    // not reallocate for each row.
    aElements.SetSize(0, 1024);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        // From here raw is only a view of the handle that st owns, and must not be finalized.
        raw = st.Get();
        TV_META_ELEMENT e;
        // A stored 4294967299 (2^32 + 3) would become 3 if cut to 32 bits; ElementID gives 0
        // instead.
        e.lID = ElementID(sqlite3_column_int64(raw, 0));
        e.lLevel = sqlite3_column_int(raw, 1);
        e.lExtra1 = sqlite3_column_int(raw, 2);
        e.lExtra2 = sqlite3_column_int(raw, 3);
        e.lExtra3 = sqlite3_column_int(raw, 4);
        e.lNextID = ElementID(sqlite3_column_int64(raw, 5));
        const auto text = [raw](int i) {
            // The text is fetched before its length is asked, because sqlite3_column_bytes then
            // gives the length of that converted text. A NULL column becomes an empty string.
            const unsigned char* p = sqlite3_column_text(raw, i);
            return p ? CString(reinterpret_cast<const char*>(p), sqlite3_column_bytes(raw, i)) : CString();
        };
        e.strName = text(6);
        e.strValue = text(7);
        aElements.Add(e);
    }
    // Elements the query did not reach (it was cut short) are not left out
    // unsaid: no element is answered.
    if (rc != SQLITE_DONE) {
        aElements.RemoveAll();
        CTvSqliteDataSource::PostError(13139, __LINE__, kUnit);
        return 0;
    }
    return 1;
}

int CTvSqliteMetadata::QueryDTIDsWithFilter(CString strFilter, CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aIDs)
{
    aIDs.RemoveAll();
    // The condition is read before the store is looked at, so a malformed one answers 0 even when
    // the source is closed. A good condition on a closed source, or on one without the table,
    // answers 1 with no owners.
    std::vector<Test> tests;
    ConditionReader reader(strFilter);
    if (!reader.Read(tests) || tests.empty())
        return 0;
    if (!m_pSource->GetDb())
        return 1;
    // No table, no owner; a store that cannot be looked at answers none.
    const int table = FindTable("TvMetadata");
    if (table < 0) {
        CTvSqliteDataSource::PostError(13139, __LINE__, kUnit);
        return 0;
    }
    if (table == 0)
        return 1;
    CString sql = "SELECT DISTINCT TvRID, TvTileID, TvVector FROM TvMetadata o WHERE 1";
    // Each test gets a subquery of its own, so different elements of one owner may meet different
    // tests: a Title element the first and a Scale element the second. One shared row condition
    // would ask a single element to have both names. The "WHERE 1" lets every test be added with
    // the same AND.
    for (const Test& t : tests) {
        sql += " AND EXISTS (SELECT 1 FROM TvMetadata m WHERE m.TvRID = o.TvRID AND m.TvTileID = o.TvTileID "
               "AND m.TvVector = o.TvVector AND m.TvName = ? COLLATE NOCASE AND ";
        // SQLite's cast takes the number at the start of the text: "12 m" compares as 12, and a
        // value with no number at its start compares as 0.
        sql += t.bNumber ? "CAST(m.TvValue AS REAL) " : "m.TvValue ";
        sql += t.op.c_str();
        sql += " ?)";
    }
    sql += " ORDER BY TvVector, TvRID, TvTileID";
    Statement st(m_pSource->GetDb(), sql);
    if (!st.Ok())
        return 0;
    // The placeholders are filled in the order they were written, name and then value for each
    // test: 1 and 2 for the first test, 3 and 4 for the second. This loop must keep step with the
    // one that built the text.
    int i = 1;
    for (const Test& t : tests) {
        st.BindText(i++, t.name);
        if (t.bNumber)
            st.BindDouble(i++, t.number);
        else
            st.BindText(i++, t.text);
    }
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        // An owner whose numbers no dataset or tile can have (written by
        // another program) is not answered cut to another owner's.
        const int64_t rid = st.ColumnInt(0), tile = st.ColumnInt(1), vector = st.ColumnInt(2);
        if (!FitsRecord(rid) || !FitsRecord(tile) || !FitsRecord(vector))
            continue;
        TV_DATASET_TILE_ID id;
        id.lDatasetID = static_cast<int32_t>(rid);
        id.lTileID = static_cast<int32_t>(tile);
        id.bVector = static_cast<int32_t>(vector);
        aIDs.Add(id);
    }
    if (rc != SQLITE_DONE) {
        aIDs.RemoveAll();
        CTvSqliteDataSource::PostError(13139, __LINE__, kUnit);
        return 0;
    }
    return 1;
}

// Deleting nothing is also a success, so an owner without stored elements does not stop an import.
bool CTvSqliteMetadata::DeleteRows(TV_DATASET_TILE_ID id)
{
    sqlite3* db = m_pSource->GetDb();
    if (!HasTable("TvMetadata"))
        return true;
    if (m_pSource->TakeFailure("DeleteMetadata")) {
        CTvSqliteDataSource::PostError(13251, __LINE__, kUnit);
        return false;
    }
    Statement st(db, "DELETE FROM TvMetadata WHERE TvRID = ? AND TvTileID = ? AND TvVector = ?");
    if (st.Ok()) {
        st.BindInt(1, id.lDatasetID);
        st.BindInt(2, id.lTileID);
        st.BindInt(3, id.bVector);
        if (st.Run())
            return true;
    }
    CTvSqliteDataSource::PostError(13251, __LINE__, kUnit);
    return false;
}

bool CTvSqliteMetadata::InsertRows(TV_DATASET_TILE_ID id, CMarkup& doc)
{
    // The document in document order, walked in place without recursion and
    // stored as it is walked: each element is written once the next one is
    // known (its TvNextID), the last with 0. The caller's document is left
    // standing on its root.
    doc.ResetPos();
    // A document without a root stores nothing and succeeds, so ReplaceMetadata with such a
    // document just removes the owner's old elements.
    if (!doc.FindElem())
        return true;
    sqlite3* db = m_pSource->GetDb();
    // The elements take the IDs after the highest one, in document order,
    // each linked to the next; every one must fit the element record.
    Statement top(db, "SELECT COALESCE(MAX(TvOID), 0) FROM TvMetadata");
    Statement ins(db, "INSERT INTO TvMetadata (TvOID, TvRID, TvTileID, TvVector, TvLevel, TvNextID, TvExtra1, "
                      "TvExtra2, TvExtra3, TvName, TvValue) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?)");
    if (!top.Ok() || !ins.Ok() || top.Step() != SQLITE_ROW) {
        CTvSqliteDataSource::PostError(13262, __LINE__, kUnit);
        doc.ResetPos();
        doc.FindElem();
        return false;
    }
    // ReplaceMetadata has already deleted the owner's old rows, so their IDs can be used again: if
    // those were 5 to 9 and the highest of the others is 4, the new document starts at 5.
    const int64_t highest = top.ColumnInt(0);
    // Tested before the addition below, since a stored ID can be as large as 2^63 - 1, where
    // adding 1 would overflow.
    if (highest >= INT32_MAX) {
        CTvSqliteDataSource::PostError(13262, __LINE__, kUnit);
        doc.ResetPos();
        doc.FindElem();
        return false;
    }
    int64_t next = highest + 1;
    // The element read last, written when the following one is found.
    int pendingLevel = 0;
    CString pendingName = doc.GetTagName();
    CString pendingValue = doc.GetData();
    // Writes the pending element under the ID in next, then moves next on. The ID 2147483647 can
    // go only to the last element of a document, whose link is 0; any other would have to link to
    // 2147483648, which does not fit.
    auto write = [&](int64_t nextID) {
        // No ID left for it (or for the one it links to): the savepoint
        // takes back what this import wrote.
        if (!FitsRecord(next) || !FitsRecord(nextID)) {
            CTvSqliteDataSource::PostError(13262, __LINE__, kUnit);
            return false;
        }
        ins.Reset();
        ins.BindInt(1, next);
        ins.BindInt(2, id.lDatasetID);
        ins.BindInt(3, id.lTileID);
        ins.BindInt(4, id.bVector);
        ins.BindInt(5, pendingLevel);
        ins.BindInt(6, nextID);
        ins.BindText(7, pendingName);
        ins.BindText(8, pendingValue);
        // The hook is asked first, so a simulated failure leaves the row unwritten, as a real one
        // would.
        if (m_pSource->TakeFailure("WriteMetadata") || !ins.Run()) {
            CTvSqliteDataSource::PostError(13262, __LINE__, kUnit);
            return false;
        }
        ++next;
        return true;
    };
    // Called with the document already standing on a new element. It writes the one before, linked
    // to next + 1, the ID the new element will get, and then holds the new one as pending. For a
    // root a with children b and c and a highest stored ID of 10, a is 11 linked to 12, b is 12
    // linked to 13, and c is 13 linked to 0.
    auto found = [&](int level) {
        if (!write(next + 1))
            return false;
        pendingLevel = level;
        pendingName = doc.GetTagName();
        pendingValue = doc.GetData();
        return true;
    };
    bool ok = true;
    int level = 0;
    for (bool bDone = false; ok && !bDone;) {
        // Children come before siblings, which gives document order. The level counts the steps
        // into elements, with the root at 0.
        if (doc.FindChildElem()) {
            doc.IntoElem();
            ok = found(++level);
            continue;
        }
        // With no child left, looks for a next sibling and climbs one level each time there is
        // none. At level 0 the walk ends without looking for a sibling of the root.
        for (;;) {
            if (level > 0 && doc.FindElem()) {
                ok = found(level);
                break;
            }
            if (level == 0 || !doc.OutOfElem()) {
                bDone = true;
                break;
            }
            --level;
        }
    }
    // The last element is still pending when the walk ends, so it is written here with link 0. A
    // document with only a root gets its single row this way.
    if (ok)
        ok = write(0);
    doc.ResetPos();
    doc.FindElem();
    return ok;
}

bool CTvSqliteMetadata::CanWrite()
{
    if (!m_pSource->GetDb()) {
        CTvSqliteDataSource::PostError(13202, __LINE__, kUnit);
        return false;
    }
    if (m_pSource->IsReadOnly()) {
        CTvSqliteDataSource::PostError(13117, __LINE__, kUnit);
        return false;
    }
    return true;
}

// The table is looked for before write access is checked, so a read-only source without metadata
// answers 0 without a message. An owner that has no elements in an existing table answers 1.
int CTvSqliteMetadata::DeleteMetadata(TV_DATASET_TILE_ID id)
{
    if (!m_pSource->GetDb() || !HasTable("TvMetadata"))
        return 0;
    if (!CanWrite())
        return 0;
    return DeleteRows(id) ? 1 : 0;
}

// There is no result to return, so a failure shows only in the posted messages. The tables are
// made before the savepoint and stay even when the elements are rolled back.
void CTvSqliteMetadata::ParseMetadata(CMarkup& doc, TV_META_ELEMENT& /*parent*/)
{
    if (!CanWrite() || !EnsureTables())
        return;
    tv::sqlite::Savepoint save(m_pSource->GetDb());
    if (save.Ok() && InsertRows(m_id, doc))
        save.Commit();
}

int CTvSqliteMetadata::ReplaceMetadata(TV_DATASET_TILE_ID id, CMarkup& doc)
{
    if (!CanWrite())
        return 0;
    // One savepoint: the old elements go only together with the new ones
    // coming in; any failure rolls both back.
    tv::sqlite::Savepoint save(m_pSource->GetDb());
    // The tables are made inside the savepoint here, so a failed first import leaves no new tables
    // behind either.
    if (!save.Ok() || !EnsureTables()) {
        CTvSqliteDataSource::PostError(13262, __LINE__, kUnit);
        return 0;
    }
    // Both helpers have posted their own message, so none is added here.
    if (!DeleteRows(id) || !InsertRows(id, doc))
        return 0;
    if (!save.Commit()) {
        CTvSqliteDataSource::PostError(13262, __LINE__, kUnit);
        return 0;
    }
    return 1;
}

// Changes the name and value of the element whose TvOID is nID; its owner, level and link stay as
// they are.
int CTvSqliteMetadata::ModifyMetadataDesc(int nID, TV_META_ELEMENT& element, int /*nFlag*/)
{
    if (!m_pSource->GetDb() || m_pSource->IsReadOnly() || !HasTable("TvMetadata"))
        return 0;
    Statement st(m_pSource->GetDb(), "UPDATE TvMetadata SET TvName = ?, TvValue = ? WHERE TvOID = ?");
    if (!st.Ok())
        return 0;
    st.BindText(1, element.strName);
    st.BindText(2, element.strValue);
    st.BindInt(3, nID);
    // An update that matches no row still runs without error, so the count of changed rows is what
    // tells an unknown ID. It is asked only after a successful run, as it would otherwise speak of
    // an earlier statement.
    return st.Run() && sqlite3_changes(m_pSource->GetDb()) > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Templates and the mapping
// ---------------------------------------------------------------------------
int CTvSqliteMetadata::InsertMetaTemplate(CString& strPath)
{
    if (!EnsureTables())
        return 0;
    CFile file;
    if (!file.Open(strPath, CFile::modeRead))
        return 0;
    std::string body;
    char buf[65536];
    for (;;) {
        const UINT n = file.Read(buf, sizeof(buf));
        if (n == 0)
            break;
        body.append(buf, n);
    }
    file.Close();
    CString dir, name, ext;
    // The key is the file name without folder and extension, so two files of the same name in
    // different folders share one row, and the one registered later replaces the other.
    CTvToolkit::SplitPath(strPath, dir, name, ext);
    Statement st(m_pSource->GetDb(), "INSERT OR REPLACE INTO TvMetaTemplates (Name, Path, Body) VALUES (?, ?, ?)");
    if (!st.Ok())
        return 0;
    st.BindText(1, name);
    st.BindText(2, strPath);
    st.BindText(3, CString(body.data(), static_cast<int>(body.size())));
    return st.Run() ? 1 : 0;
}

// The comparison follows the column's collation, so the name is found in any case. strText is left
// as it was when the answer is 0.
int CTvSqliteMetadata::GetMetaTemplate(CString& strName, CString& strText)
{
    if (!m_pSource->GetDb() || !HasTable("TvMetaTemplates"))
        return 0;
    Statement st(m_pSource->GetDb(), "SELECT Body FROM TvMetaTemplates WHERE Name = ?");
    if (!st.Ok())
        return 0;
    st.BindText(1, strName);
    if (st.Step() != SQLITE_ROW)
        return 0;
    strText = st.ColumnText(0);
    return 1;
}

int CTvSqliteMetadata::GetMetaTemplates(CStringArray& aNames)
{
    aNames.RemoveAll();
    if (!m_pSource->GetDb())
        return 0;
    const int table = FindTable("TvMetaTemplates");
    if (table <= 0) {
        if (table < 0)
            CTvSqliteDataSource::PostError(13139, __LINE__, kUnit);
        return 0;
    }
    Statement st(m_pSource->GetDb(), "SELECT Name FROM TvMetaTemplates ORDER BY Name");
    // Starts as an error so that a statement that did not prepare, and so never steps, ends in the
    // failure branch below.
    int rc = SQLITE_ERROR;
    while (st.Ok() && (rc = st.Step()) == SQLITE_ROW)
        aNames.Add(st.ColumnText(0));
    if (rc != SQLITE_DONE) {
        aNames.RemoveAll();
        CTvSqliteDataSource::PostError(13139, __LINE__, kUnit);
        return 0;
    }
    return 1;
}

int CTvSqliteMetadata::SetMaping(CString& strMapping)
{
    if (!EnsureTables())
        return 0;
    sqlite3* db = m_pSource->GetDb();
    // The old mapping is cleared and the new one written under this savepoint, so a return before
    // the commit must not leave half a mapping.
    tv::sqlite::Savepoint save(db);
    Statement clear(db, "DELETE FROM TvMetaMapping");
    Statement ins(db, "INSERT OR REPLACE INTO TvMetaMapping (Tag, Item) VALUES (?, ?)");
    if (!save.Ok() || !clear.Ok() || !ins.Ok() || !clear.Run())
        return 0;
    int start = 0;
    const int n = strMapping.GetLength();
    while (start < n) {
        int end = strMapping.Find('\n', start);
        if (end < 0)
            end = n;
        CString line = strMapping.Mid(start, end - start);
        line.TrimRight("\r");
        start = end + 1;
        const int bar = line.Find('|');
        // Skips a line without a bar, with an empty tag ("|x") or with an empty item ("x|"); this
        // is not a failure. Only the first bar separates, so "A|B|C" maps A to "B|C".
        if (bar <= 0 || bar + 1 >= line.GetLength())
            continue;
        CString tag = line.Left(bar);
        // The key column compares case exactly, so tags are stored in one case. Of "Title|a" and a
        // later "TITLE|b", only b remains.
        tag.MakeUpper();
        // SQLite does not accept new bindings on a statement that has run until it is reset.
        ins.Reset();
        ins.BindText(1, tag);
        ins.BindText(2, line.Mid(bar + 1));
        if (!ins.Run())
            return 0;
    }
    // The mapping in memory predates the rows just written, so it is emptied. A failed insert
    // returns earlier and leaves it alone.
    m_mapping.RemoveAll();
    return save.Commit() ? 1 : 0;
}

int CTvSqliteMetadata::GetMaping(TvMetaMapping& map)
{
    if (!m_pSource->GetDb())
        return 1;
    // A mapping that cannot be read whole adds nothing to the map.
    const int table = FindTable("TvMetaMapping");
    if (table == 0)
        return 1;
    std::vector<std::pair<CString, CString>> items;
    // Stays an error when the table lookup failed or the SELECT did not prepare, so both reach the
    // message below.
    int rc = SQLITE_ERROR;
    if (table > 0) {
        Statement st(m_pSource->GetDb(), "SELECT Tag, Item FROM TvMetaMapping");
        while (st.Ok() && (rc = st.Step()) == SQLITE_ROW)
            items.emplace_back(st.ColumnText(0), st.ColumnText(1));
    }
    if (rc != SQLITE_DONE) {
        CTvSqliteDataSource::PostError(13139, __LINE__, kUnit);
        return 0;
    }
    // Adds to what the map already holds: an item under the same tag is overwritten, and other
    // entries stay.
    for (const auto& item : items)
        map[item.first] = item.second;
    return 1;
}

// ---------------------------------------------------------------------------
// The data source's store
// ---------------------------------------------------------------------------
CTvMetadata* CTvSqliteDataSource::GetMetadata()
{
    if (!m_db)
        return nullptr;
    // Made on the first call and kept by the data source, so callers get a borrowed pointer and
    // must not delete it.
    if (!m_pMetadata)
        m_pMetadata = std::make_unique<CTvSqliteMetadata>(this);
    return m_pMetadata.get();
}
