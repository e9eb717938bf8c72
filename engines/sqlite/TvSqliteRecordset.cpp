/*
 * Turns a query definition into one SQLite select, runs it and serves the result as a cursor with
 * searching, editing and appending. Run builds or reuses the statement and leaves the recordset
 * streaming, with the current record read straight from the statement's row. Moves backwards from
 * a record, searches and edits first call Keep, which runs the statement again and holds its
 * records in m_rows; from then on the accessors read rows instead of the statement. Positions
 * count the query's rows first and the records appended since after them, the latter known by ID
 * and read when visited. Deleted records keep their position and are skipped, so no position
 * shifts. Edits gather between AddNew or Edit and Update, and leaving the record drops them.
 */
#include "engines/sqlite/TvSqliteRecordset.h"

#include "engines/sqlite/TvSqliteFilterShape.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "tvgeom/ElementManager.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using tv::sqlite::QuoteName;
using tv::sqlite::Statement;
using tv::sqlite::Value;

IMPLEMENT_DYNAMIC(CTvSqliteRecordset, CTvRecordset)

namespace {

const char* const kUnit = "TvSqliteRecordset";

// As a default argument, __builtin_FUNCTION gives the name of the function that calls PostError,
// so the calls below need to pass just the error number and the line.
void PostError(UINT nId, int nLine, const char* pszOperation = __builtin_FUNCTION()) { tv::sqlite::SourceInternals::PostError(nId, nLine, kUnit, pszOperation); }

// Kinds in this range are decided by a geometric test in StepMatch. BuildSelect therefore selects
// the geometry for them even when the caller asked for attributes alone.
bool IsSpatialKind(int nKind) { return nKind >= 10 && nKind <= 31; }

// Whether a query of a dataset with geometry reads the records' bounds with
// them: every query but one for attributes alone, whose records' bounds are
// read only if the recordset is asked for them (ComputeBounds).
bool ReadsBounds(const CTvQueryDef& def)
{
    const int kind = static_cast<int>(def.m_nQueryType);
    return (def.m_lOptions & CTvQueryDef::QueryOptionGeometry) != 0 || kind == CTvQueryDef::QueryBounds ||
           IsSpatialKind(kind);
}

// Gives a new geometry that the caller owns, or null for empty data. The callers put the result in
// a smart pointer or hand it on to their own caller, and they test it for null.
CElemGeometry* GeometryOf(const BYTE* pData, long nSize)
{
    if (!pData || nSize <= 0)
        return nullptr;
    return CElementManager::CreateGeometryFromData(pData, nSize);
}

// A text of the caller's that may read other tables than those the query
// names (a subquery).
bool MayReadOtherTables(const CString& strText)
{
    const std::string& t = strText.Str();
    static const char kWord[] = "select";
    const size_t n = sizeof(kWord) - 1;
    // A plain search for the letters in either case, with no regard to word limits or quotes: a
    // field named Selected counts as well. Such a false hit costs a statement prepared anew and a
    // recordset taken to read other tables, while a missed subquery would leave a stream open
    // across a write it can see. The test i + n <= size also keeps texts shorter than the word
    // from wrapping the unsigned arithmetic.
    for (size_t i = 0; i + n <= t.size(); ++i) {
        size_t k = 0;
        while (k < n && (t[i + k] == kWord[k] || t[i + k] == kWord[k] - 'a' + 'A'))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

// A text of the caller's that may hold parameters of its own (?, ?N, :name,
// @name, $name), which the values of a shaped filter must not meet.
bool MayHoldParameters(const CString& strText)
{
    // Characters inside a string literal count too, so a filter value such as '12:30' answers
    // true. The price is that the values are not bound or the statement is not kept; the result of
    // the query is the same.
    for (char c : strText.Str())
        if (c == '?' || c == ':' || c == '@' || c == '$')
            return true;
    return false;
}

// A filter with more values than this is run as it stands (kept
// statements are for texts that come again), but for a single IN list of
// up to kMaxListValues values (IDs read by list), bound as a list of one of
// a few lengths.
const size_t kMaxBoundValues = 64;
const size_t kMaxListValues = 4096;

}  // namespace

namespace tv {
namespace sqlite {

// The last query shape of a dataset: the texts of a query that runs a kept
// statement, as the dataset stood, and what was made of them. A query of
// the same texts but for its filter's integers makes the same select text
// with other values bound, so it takes the made text instead of building
// the text and reading the filter again.
struct QueryMemo {
    // What the select text was made from.
    CString strName;
    CString strTable;
    // The select lists the dataset's own fields when the query names none, and the keys refer to
    // fields, so a memo from an earlier state of the fields must not match.
    uint64_t nFieldGeneration = 0;
    // With an R-tree the select carries one condition more, so the text depends on whether there
    // is one.
    bool bRTree = false;
    int nKind = 0;
    long lOptions = 0;
    std::vector<CString> fields;
    CString strSort;
    CString strGroupBy;
    bool bFilter = false;            // a shaped filter (else none)
    std::vector<std::string> parts;  // the filter around its integers
    // What was made.
    CString strShaped;
    // Handed to NoteValueQuery when the memo is used, as the filter is not read again then.
    std::vector<FilterShape::KeyField> keys;
    CString strSql;

    // Fills a newly made memo. The fields are appended, so a second call on the same memo would
    // list them twice. Without a shaped filter parts, strShaped and keys stay empty, and Matches
    // then asks for an empty filter.
    void Take(const CTvSqliteDatasetVector& ds, const CTvQueryDef& def, bool bShaped, const FilterShape& shape,
              const CString& sql)
    {
        strName = ds.Name();
        strTable = ds.StoreTable();
        nFieldGeneration = ds.GetFieldGeneration();
        bRTree = ds.HasRTree();
        nKind = static_cast<int>(def.m_nQueryType);
        lOptions = def.m_lOptions;
        for (int i = 0; i < def.m_aFields.GetSize(); ++i)
            fields.push_back(def.m_aFields[i]);
        strSort = def.m_strSort;
        strGroupBy = def.m_strGroupBy;
        bFilter = bShaped;
        if (bShaped) {
            parts = shape.parts;
            strShaped = shape.strText;
            keys = shape.keys;
        }
        strSql = sql;
    }

    // Whether the query has this shape; values then holds its filter's.
    bool Matches(const CTvSqliteDatasetVector& ds, const CTvQueryDef& def, std::vector<Value>& values) const
    {
        // The numbers are compared before the texts, and the filter comes last because it is the
        // one part that has to be read. Joins rule out a match at once, since Run makes no memo
        // for a query that has them.
        if (static_cast<int>(def.m_nQueryType) != nKind || def.m_lOptions != lOptions ||
            def.m_aJoinItems.GetSize() != 0 || def.m_aFields.GetSize() != static_cast<int>(fields.size()) ||
            ds.GetFieldGeneration() != nFieldGeneration || ds.HasRTree() != bRTree)
            return false;
        for (size_t i = 0; i < fields.size(); ++i)
            if (!(def.m_aFields[static_cast<int>(i)] == fields[i]))
                return false;
        if (!(def.m_strSort == strSort) || !(def.m_strGroupBy == strGroupBy) || !(ds.Name() == strName) ||
            !(ds.StoreTable() == strTable))
            return false;
        if (!bFilter) {
            values.clear();
            return def.m_strFilter.IsEmpty();
        }
        // The fixed parts must agree while the integers between them may differ: after a filter "A
        // = 5", one of "A = 7" can take the same select text, with 7 as its value.
        return MatchParts(parts, def.m_strFilter, values);
    }
};

}  // namespace sqlite
}  // namespace tv

namespace {

// The columns of a recordset before its query runs: none. (Made as the
// library loads: a child forked while another thread made it on first use
// would wait for that for ever.)
const std::shared_ptr<tv::sqlite::ColumnSet> g_noColumns = std::make_shared<tv::sqlite::ColumnSet>();
const std::shared_ptr<tv::sqlite::ColumnSet>& NoColumns() { return g_noColumns; }

}  // namespace

// m_cols starts with the shared empty set, so FindColumn and the field getters can follow the
// pointer even before Run or after a Run that failed.
CTvSqliteRecordset::CTvSqliteRecordset(CTvSqliteDatasetVector* pDataset, const CTvQueryDef& def) : m_cols(NoColumns())
{
    m_pDataset = pDataset;
    SetQueryDef(def);
}

// Close gives a kept statement back and takes the recordset off the data source's streams, so a
// recordset may be destroyed in the middle of a walk.
CTvSqliteRecordset::~CTvSqliteRecordset() { Close(); }

CTvSqliteDatasetVector* CTvSqliteRecordset::Dataset() const { return static_cast<CTvSqliteDatasetVector*>(m_pDataset); }

// ---------------------------------------------------------------------------
// The statement
// ---------------------------------------------------------------------------
CString CTvSqliteRecordset::BuildSelect(bool bForFind, bool bUnshaped) const
{
    // Built in one string: a query issued in a loop builds its text every
    // time, before its kept statement is looked up by it.
    CTvSqliteDatasetVector* ds = Dataset();
    // The hidden columns come first and in a fixed order: the ID at 0, the bounds at 1 to 4 and
    // the geometry at 5, then the visible fields. ReadRow, StepMatch and CurrentGeometry read by
    // these numbers, so a column added here must be added there and in m_nHidden. With bForFind
    // the geometry is left out, for statements that only count or look up IDs; with bUnshaped the
    // caller's filter goes in as written, with no values to bind.
    const CTvQueryDef& def = m_queryDef;
    const std::string alias = ds->TableAlias().Str();
    const int kind = static_cast<int>(def.m_nQueryType);
    const bool geo = ds->HasGeometry() != FALSE;
    std::string sql;
    sql.reserve(256);
    // Quotes a name as SQL asks, with a quote inside it doubled: a"b becomes "a""b".
    auto quoted = [&sql](const std::string& name) {
        sql += '"';
        for (char c : name) {
            sql += c;
            if (c == '"')
                sql += '"';
        }
        sql += '"';
    };
    auto column = [&](const char* name) {
        sql += alias;
        sql += ".\"";
        sql += name;
        sql += '"';
    };
    auto columnAs = [&](const char* name, const char* as) {
        column(name);
        sql += " AS \"";
        sql += as;
        sql += '"';
    };

    sql += "SELECT ";
    // The aliases name the hidden columns for an outer select; MatchingIDs picks tv$id from this
    // query when it wraps it.
    columnAs("TvID", "tv$id");
    if (geo) {
        // West, north, east, south is the order in which ReadRow hands the four columns to CRect2D
        // as left, top, right and bottom.
        static const char* const kBounds[][2] = {
            {"TvSdriW", "tv$w"}, {"TvSdriN", "tv$n"}, {"TvSdriE", "tv$e"}, {"TvSdriS", "tv$s"}};
        if (bForFind || ReadsBounds(def)) {
            for (const auto& b : kBounds) {
                sql += ", ";
                columnAs(b[0], b[1]);
            }
        }
        if (!bForFind && (HasGeometry() || IsSpatialKind(kind))) {
            sql += ", ";
            columnAs("TvGeometry", "tv$geo");
        }
    }
    if (HasDBInfo()) {
        // With no fields named the query reads the dataset's whole field list, quoted. Named
        // entries go in as written, since they may be expressions or carry an alias.
        if (def.m_aFields.GetSize() == 0) {
            const CTvFieldInfos& fields = ds->GetFields();
            for (int i = 0; i < fields.GetSize(); ++i) {
                sql += ", ";
                sql += alias;
                sql += '.';
                quoted(fields[i].m_strName.Str());
            }
        } else {
            for (int i = 0; i < def.m_aFields.GetSize(); ++i) {
                sql += ", ";
                sql += def.m_aFields[i].Str();
            }
        }
    }

    sql += " FROM ";
    sql += ds->QuotedTable().Str();
    sql += " AS ";
    sql += alias;
    CTvSqliteDataSource* src = ds->GetSqliteSource();
    for (int i = 0; i < def.m_aJoinItems.GetSize(); ++i) {
        const tagJoinItem& j = def.m_aJoinItems[i];
        static const char* const kJoins[] = {" INNER JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
        // A join type outside 0 to 3 is taken as an inner join, so it cannot index past the table.
        sql += (j.nJoinType >= 0 && j.nJoinType <= 3) ? kJoins[j.nJoinType] : kJoins[0];
        // A foreign table that names a dataset of this source is replaced by that dataset's store
        // table, under the join name or else the dataset's name, so that the caller's condition
        // can go on using that name. Another text is taken as a table of the store and goes in as
        // it stands.
        auto* other = dynamic_cast<CTvSqliteDatasetVector*>(src->GetDataset(j.strForeignTable));
        if (other) {
            sql += other->QuotedTable().Str();
            sql += " AS ";
            quoted((j.strJoinName.IsEmpty() ? other->GetName() : j.strJoinName).Str());
        } else {
            sql += j.strForeignTable.Str();
            if (!j.strJoinName.IsEmpty()) {
                sql += " AS ";
                quoted(j.strJoinName.Str());
            }
        }
        sql += " ON ";
        if (j.strJoinFilter.IsEmpty()) {
            // An ON clause needs a condition; 1 holds for each pair, so an empty join condition
            // pairs the records of both sides freely.
            sql += '1';
        } else {
            sql += '(';
            sql += j.strJoinFilter.Str();
            sql += ')';
        }
    }

    int nConds = 0;
    // The counter is read before it is raised: the first condition is led in by WHERE and the
    // later ones by AND, whichever conditions the query turns out to have.
    auto cond = [&]() { sql += nConds++ ? " AND " : " WHERE "; };
    // An ID query is the list alone (a recordset's definition turned into
    // one keeps its filter, which no longer applies).
    if (!def.m_strFilter.IsEmpty() && kind != CTvQueryDef::QueryIDs) {
        cond();
        // The brackets keep a filter such as "A = 1 OR B = 2" whole. Without them AND would bind
        // tighter, and a record with A = 1 would pass regardless of the window that follows.
        sql += '(';
        sql += (m_bShapedFilter && !bUnshaped ? m_strShapedFilter : def.m_strFilter).Str();
        sql += ')';
    }
    // A disjoint query gets no window: the records outside the probe's bounds are the very ones it
    // looks for, so its candidates are all records with a geometry.
    const bool bounds = kind == CTvQueryDef::QueryBounds || (IsSpatialKind(kind) && kind != CTvQueryDef::QueryDisjoint);
    // Two boxes meet when neither lies wholly beyond the other, and touching counts. For a window
    // from 0 to 10, a record with W = 10 and E = 12 passes, as 10 <= 10 and 12 >= 0, while one
    // with W = 11 does not.
    if (bounds) {
        cond();
        if (!geo) {
            // Without geometry the condition is a plain 0: the statement stays valid and finds no
            // records.
            sql += '0';
        } else {
            column("TvSdriW");
            sql += " <= :tv_r AND ";
            column("TvSdriE");
            sql += " >= :tv_l AND ";
            column("TvSdriS");
            sql += " <= :tv_t AND ";
            column("TvSdriN");
            sql += " >= :tv_b";
            // The R-tree narrows the search, while the comparisons of the columns above stay in
            // force beside it. The parameter names are the same ones; SQLite gives a repeated name
            // one index, so BindParameters binds each of the four once.
            if (ds->HasRTree()) {
                cond();
                column("TvID");
                sql += " IN (SELECT id FROM ";
                quoted(ds->GetRTreeName().Str());
                sql += " WHERE minX <= :tv_r AND maxX >= :tv_l AND minY <= :tv_t AND maxY >= :tv_b)";
            }
        }
    }
    if (IsSpatialKind(kind)) {
        cond();
        if (geo) {
            column("TvGeometry");
            sql += " IS NOT NULL";
        } else {
            sql += '0';
        }
    }
    // The IDs stand in the text itself, so such a statement differs with its list and is not kept.
    // An empty list gives "IN ()", which SQLite accepts and which matches no record.
    if (kind == CTvQueryDef::QueryIDs) {
        cond();
        column("TvID");
        sql += " IN (";
        for (int i = 0; i < def.m_aIDs.GetSize(); ++i) {
            if (i)
                sql += ',';
            sql += std::to_string(def.m_aIDs[i]);
        }
        sql += ')';
    }
    // The grouping and sort texts are whole clauses with their keywords, such as "ORDER BY Name";
    // only a space is put before them.
    if (!def.m_strGroupBy.IsEmpty()) {
        sql += ' ';
        sql += def.m_strGroupBy.Str();
    }
    if (!def.m_strSort.IsEmpty()) {
        sql += ' ';
        sql += def.m_strSort.Str();
    }
    return CString(sql);
}

// Binds the window by name and the filter's values by number. The filter stands before the window
// in the text and takes ?1 to ?n, so the named parameters get the indices after n. The same method
// serves the statements that wrap the select, and bUnshaped must be the same here as in the
// BuildSelect call that made the text, or values and parameters would not meet.
void CTvSqliteRecordset::BindParameters(Statement& st, bool bUnshaped) const
{
    CRect2D rc;
    const int kind = static_cast<int>(m_queryDef.m_nQueryType);
    if (kind == CTvQueryDef::QueryBounds)
        rc = m_queryDef.m_rcBounds;
    else if (IsSpatialKind(kind) && m_queryDef.m_pGeometry)
        rc = m_queryDef.m_pGeometry->GetBounds();
    // The comparisons in BuildSelect expect the sides in order; with left and right exchanged, a
    // window would miss the records inside it.
    rc.NormalizeRect();
    const struct {
        const char* name;
        double v;
    } params[] = {{":tv_l", rc.left}, {":tv_t", rc.top}, {":tv_r", rc.right}, {":tv_b", rc.bottom}};
    const size_t nValues = bUnshaped ? 0 : m_filterValues.size();
    // A statement with no parameters besides the filter's has no window.
    if (sqlite3_bind_parameter_count(st.Get()) > static_cast<int>(nValues)) {
        for (const auto& p : params)
            if (int i = st.Index(p.name))
                st.BindDouble(i, p.v);
    }
    // The filter's values, ?1, ?2, ... in its text.
    for (size_t i = 0; i < nValues; ++i)
        st.Bind(static_cast<int>(i) + 1, m_filterValues[i]);
}

// Describes the visible columns by asking SQLite which table and column each one comes from. A
// field of this dataset keeps its description and gets an origin; a field of a joined dataset
// keeps its type but has no origin and is not updatable; an expression has neither type nor
// origin. RefreshRow later reads again just the columns with an origin. m_nHidden must be set
// before the call.
std::shared_ptr<tv::sqlite::ColumnSet> CTvSqliteRecordset::DescribeColumns(const Statement& st) const
{
    CTvSqliteDatasetVector* ds = Dataset();
    CTvSqliteDataSource* src = ds->GetSqliteSource();
    auto cols = std::make_shared<tv::sqlite::ColumnSet>();
    cols->pDataset = ds;
    cols->nGeneration = ds->GetFieldGeneration();
    sqlite3_stmt* stmt = st.Get();
    const int n = st.ColumnCount();
    for (int i = m_nHidden; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        const char* table = sqlite3_column_table_name(stmt, i);
        const char* origin = sqlite3_column_origin_name(stmt, i);
        CTvFieldInfo info;
        CString strOrigin;
        short type = 0;
        CTvSqliteDatasetVector* owner = nullptr;
        if (table && origin)
            owner = ds->StoreTable() == table ? ds : src->FindDatasetByTable(CString(table));
        const int idx = owner ? owner->FindField(CString(origin)) : -1;
        if (idx >= 0) {
            info = owner->GetFields()[idx];
            type = info.m_nType;
            if (owner == ds)
                strOrigin = info.m_strName;
            else
                info.m_bUpdatable = FALSE;
        } else {
            info.m_bUpdatable = FALSE;
            info.m_nSystemMark = -1;
        }
        // The name in the result replaces the field's own, so for "Name AS N" callers find the
        // column as N while its origin stays Name.
        info.m_strName = name ? CString(name) : CString();
        info.m_nOrdinalPosition = static_cast<short>(cols->infos.GetSize());
        cols->index.Add(info.m_strName, cols->infos.GetSize());
        cols->infos.Add(info);
        cols->origins.push_back(strOrigin);
        cols->types.push_back(type);
    }
    return cols;
}

// ---------------------------------------------------------------------------
// Running the query
// ---------------------------------------------------------------------------
bool CTvSqliteRecordset::Run()
{
    // Runs in this order: find or make the select text, get a statement for it, set the column
    // layout, bind, describe the columns, then step to the first record. False means that the
    // statement could not be prepared or a step failed; an empty result is a success.
    CTvSqliteDatasetVector* ds = Dataset();
    CTvSqliteDataSource* src = ds->GetSqliteSource();
    const CTvQueryDef& def = m_queryDef;
    const int kind = static_cast<int>(def.m_nQueryType);

    // A query of the dataset's last shape takes what was made of it: the
    // select text, the filter's parameterised form and its key fields.
    std::shared_ptr<tv::sqlite::QueryMemo> made = ds->LastQuery();
    std::vector<Value> values;
    const bool same = made && made->Matches(*ds, def, values);
    // A memo that does not match must be let go here, because further down a set pointer means
    // that the text and the keys are taken from it.
    if (!same)
        made.reset();
    tv::sqlite::FilterShape shape;
    bool shaped = false;
    bool reuse = true;
    CString strSql;
    // Memos are made just for queries without joins, other tables or parameters of the caller's,
    // so on this path m_reads and m_bReadsOther need no setting and the statement may be reused.
    if (same) {
        shaped = made->bFilter;
        m_bShapedFilter = made->bFilter;
        m_strShapedFilter = made->strShaped;
        m_filterValues = std::move(values);
    } else {
        // What the statement reads: the dataset, the datasets it joins, and
        // other tables a join or a text of the caller's may name.
        for (int i = 0; i < def.m_aJoinItems.GetSize(); ++i) {
            const tagJoinItem& j = def.m_aJoinItems[i];
            if (auto* other = dynamic_cast<CTvSqliteDatasetVector*>(src->GetDataset(j.strForeignTable)))
                m_reads.push_back(other);
            else
                m_bReadsOther = true;
            if (MayReadOtherTables(j.strJoinFilter))
                m_bReadsOther = true;
        }
        bool bParams = false;
        for (int i = 0; i < def.m_aJoinItems.GetSize(); ++i)
            bParams = bParams || MayHoldParameters(def.m_aJoinItems[i].strForeignTable) ||
                      MayHoldParameters(def.m_aJoinItems[i].strJoinFilter);
        for (int i = 0; i < def.m_aFields.GetSize(); ++i) {
            if (MayReadOtherTables(def.m_aFields[i]))
                m_bReadsOther = true;
            bParams = bParams || MayHoldParameters(def.m_aFields[i]);
        }
        if (MayReadOtherTables(def.m_strFilter) || MayReadOtherTables(def.m_strGroupBy) ||
            MayReadOtherTables(def.m_strSort))
            m_bReadsOther = true;
        bParams = bParams || MayHoldParameters(def.m_strGroupBy) || MayHoldParameters(def.m_strSort);

        // A filter of the common shape runs with its values bound, and the
        // fields it looks up by value are noted with the dataset (which may
        // index them).
        shaped = !def.m_strFilter.IsEmpty() && kind != CTvQueryDef::QueryIDs &&
                 tv::sqlite::ShapeFilter(def.m_strFilter, 1, kMaxBoundValues, kMaxListValues, shape);
        // A filter may be recognised and still not be bound, when it has no parameterised text or
        // when another text may hold parameters that would take the same numbers. It then runs as
        // written, but shaped stays true, so its key fields are still noted with the dataset.
        if (shaped && !bParams && !shape.strText.IsEmpty()) {
            m_bShapedFilter = true;
            m_strShapedFilter = shape.strText;
            m_filterValues = std::move(shape.values);
        }
        // A query whose texts are the same from one run to the next but for
        // the values bound (a bounds window, a filter's values) runs a
        // statement prepared once and kept with the data source's statements
        // between recordsets, together with the description of its columns.
        // Other queries (ID lists, joins, texts of other shapes or reading
        // other tables) are prepared each time.
        reuse = kind != CTvQueryDef::QueryIDs && (def.m_strFilter.IsEmpty() || m_bShapedFilter) &&
                def.m_aJoinItems.GetSize() == 0 && !m_bReadsOther && !bParams;
        strSql = BuildSelect(false);
        // Such a query is remembered as the dataset's last shape when its
        // filter's values are all integers (the parts around them tell a
        // text of the same shape).
        if (reuse && (!m_bShapedFilter || !shape.parts.empty())) {
            made = std::make_shared<tv::sqlite::QueryMemo>();
            made->Take(*ds, def, m_bShapedFilter, shape, strSql);
            // The dataset gets a new memo and the earlier one is not altered. The local pointer
            // keeps this one alive for the two references taken below.
            ds->LastQuery() = made;
        }
    }
    const CString& sql = made ? made->strSql : strSql;
    const std::vector<tv::sqlite::FilterShape::KeyField>& keys = made ? made->keys : shape.keys;
    std::shared_ptr<tv::sqlite::ColumnSet> kept;
    int nRuns = 0;
    if (reuse) {
        // An empty slot means that there is no place to give the statement back to; EndStream then
        // destroys it with the recordset's other resources.
        m_pStmt = src->TakeQueryStatement(sql, kept, nRuns, m_pStmtSlot);
        m_bReturnStmt = m_pStmtSlot != nullptr;
    }
    // The dataset counts the queries by value of each field up to its
    // second (when it decides on an index): a text that ran twice before
    // has told it what it could, unless an index waits to be tried again.
    // A new index shows to the statement at its first step (SQLite prepares
    // it again after a change of the schema).
    if (shaped && (nRuns < 2 || ds->ValueIndexPending()))
        ds->NoteValueQuery(keys);
    if (!reuse) {
        m_pStmt.reset(new Statement(src->GetDb(), sql));
        if (!m_pStmt->Ok())
            m_pStmt.reset();
    }
    if (!m_pStmt)
        return false;

    const bool geo = ds->HasGeometry() != FALSE;
    m_bSpatial = IsSpatialKind(kind);
    const bool geoColumn = geo && (HasGeometry() || m_bSpatial);
    m_bBoundsColumns = geo && ReadsBounds(def);
    // The number of statement columns before the first visible one. A query with geometry has 1 +
    // 4 + 1 = 6, so field 0 is column 6; an attribute query that reads no bounds has 1.
    m_nHidden = 1 + (m_bBoundsColumns ? 4 : 0) + (geoColumn ? 1 : 0);
    // A spatial query for attributes alone carries the geometry for its test, yet the recordset
    // does not offer it: GetGeometry goes by this flag.
    m_bGeoColumn = geoColumn && HasGeometry();
    BindParameters(*m_pStmt);
    // A kept description holds for the dataset and the state of its fields it was made from; after
    // a change of the fields the columns are described anew.
    if (kept && kept->pDataset == ds && kept->nGeneration == ds->GetFieldGeneration())
        m_cols = kept;
    else
        m_cols = DescribeColumns(*m_pStmt);

    // Columns without a dataset field take their type from their first
    // value: such a result is read whole at once.
    bool computed = false;
    for (int i = 0; i < m_cols->infos.GetSize() && !computed; ++i)
        computed = m_cols->types[static_cast<size_t>(i)] == 0 && m_cols->origins[static_cast<size_t>(i)].IsEmpty() &&
                   m_cols->infos[i].m_nType == 0;
    m_nPos = 0;
    if (computed) {
        // Typed by this result's values: a description of its own.
        m_cols = std::make_shared<tv::sqlite::ColumnSet>(*m_cols);
        // The copy leaves a description shared with the kept statement untouched. Clearing
        // pDataset marks it as this result's own, and EndStream then returns the statement without
        // it, since the next run may yield values of other kinds.
        m_cols->pDataset = nullptr;
        const bool ok = StepRows(*m_pStmt);
        EndStream();
        if (!ok)
            return false;
        TypeComputedColumns();
        return true;
    }
    m_bStreaming = true;
    // From here the data source knows of the open statement and can have its records kept before a
    // write that it would see. The entry is there before the first step and is taken out by
    // EndStream, which Close reaches even when that step fails.
    src->AddStream(this);
    const int rc = StepMatch(*m_pStmt);
    if (rc == SQLITE_ROW) {
        m_bOnRow = true;
        return true;
    }
    if (rc != SQLITE_DONE)
        return false;
    // Zero known rows make IsBOF and IsEOF both answer 1, and the reset ends the statement's read
    // of the store.
    m_nQueryRows = 0;
    m_pStmt->Reset();
    return true;
}

// Steps to the next record that belongs to the result. SQLITE_ROW means that such a record is
// current; another code is the end or an error and is passed on as it came. StreamTo, StepRows and
// Run step through here, so they agree on which records count and thus on positions.
int CTvSqliteRecordset::StepMatch(Statement& st)
{
    for (;;) {
        const int rc = st.Step();
        if (rc != SQLITE_ROW || !m_bSpatial)
            return rc;
        // The bounds condition gave candidates; the predicate decides.
        const int col = m_nHidden - 1;
        const BYTE* data = static_cast<const BYTE*>(sqlite3_column_blob(st.Get(), col));
        const long n = static_cast<long>(sqlite3_column_bytes(st.Get(), col));
        if (!data || n <= 0)
            continue;
        // One probe object is filled again for each candidate, and a new one is made only when it
        // does not take the data. If that fails too the probe is null and the record is passed
        // over.
        if (!m_pProbe || !m_pProbe->SetData(data, n))
            m_pProbe.reset(CElementManager::CreateGeometryFromData(data, n));
        if (m_pProbe && CTvRecordset::IsInSpatialQuery(m_pProbe.get(), m_queryDef.m_pGeometry, m_queryDef.m_nQueryType))
            return rc;
    }
}

// Copies the statement's current record into a row. The visible values are appended, so the row
// must be new, as StepRows makes it. The bounds count only if all four columns hold a value.
void CTvSqliteRecordset::ReadRow(const Statement& st, Row& r) const
{
    if (!st.ColumnIsNull(0)) {
        r.bHasId = true;
        r.id = st.ColumnInt(0);
    }
    if (m_bBoundsColumns && !st.ColumnIsNull(1) && !st.ColumnIsNull(2) && !st.ColumnIsNull(3) && !st.ColumnIsNull(4)) {
        r.bHasBounds = true;
        r.rc = CRect2D(st.ColumnDouble(1), st.ColumnDouble(2), st.ColumnDouble(3), st.ColumnDouble(4));
    }
    if (m_bGeoColumn && !st.ColumnIsNull(5)) {
        Value g = st.Column(5);
        r.bHasGeo = true;
        // The swap takes over the bytes already copied from the statement, so a large geometry is
        // not copied a second time.
        r.geo.swap(g.s);
    }
    const int visible = m_cols->infos.GetSize();
    r.values.reserve(static_cast<size_t>(visible));
    for (int i = 0; i < visible; ++i)
        r.values.push_back(st.Column(m_nHidden + i));
}

// Appends the rest of the result to m_rows. False means that a step failed; the records read
// before it stay in m_rows.
bool CTvSqliteRecordset::StepRows(Statement& st)
{
    int rc;
    while ((rc = StepMatch(st)) == SQLITE_ROW) {
        Row r;
        ReadRow(st, r);
        m_rows.push_back(std::move(r));
    }
    return rc == SQLITE_DONE;
}

void CTvSqliteRecordset::TypeComputedColumns()
{
    const int visible = m_cols->infos.GetSize();
    for (int i = 0; i < visible; ++i) {
        if (m_cols->types[static_cast<size_t>(i)] != 0 || !m_cols->origins[static_cast<size_t>(i)].IsEmpty())
            continue;
        CTvFieldInfo& info = m_cols->infos[i];
        if (info.m_nType != 0)
            continue;
        // Double stands for a column of real numbers and for one without a single value.
        info.m_nType = dbDouble;
        info.m_lSize = 8;
        for (const Row& r : m_rows) {
            const Value& v = r.values[static_cast<size_t>(i)];
            if (v.IsNull())
                continue;
            switch (v.kind) {
            case Value::Integer:
                info.m_nType = dbLong;
                info.m_lSize = 4;
                break;
            case Value::Text:
                info.m_nType = dbText;
                info.m_lSize = 255;
                break;
            case Value::Blob:
                info.m_nType = dbLongBinary;
                info.m_lSize = 0;
                break;
            default:
                break;
            }
            // The first value that is not null settles the type, and this break leaves the loop
            // over the rows. For NULL, 3, 2.5 the column becomes dbLong because of the 3. Only the
            // field info changes: the entry in types stays 0, and that is what GetFieldValue
            // passes to the conversion.
            break;
        }
    }
}

// Reads one record again by its ID from the dataset's table, not through the query. Columns that
// are computed or joined keep the value they had. If the record is not found or the read fails,
// the row is left as it was.
bool CTvSqliteRecordset::RefreshRow(Row& row)
{
    CTvSqliteDatasetVector* ds = Dataset();
    if (!row.bHasId)
        return false;
    const bool geo = ds->HasGeometry() != FALSE;
    CString cols = "\"TvID\"";
    if (geo)
        cols += ", \"TvSdriW\", \"TvSdriN\", \"TvSdriE\", \"TvSdriS\"";
    if (m_bGeoColumn)
        cols += ", \"TvGeometry\"";
    // Maps the fields read to their place in the row. With origins A, none, B and geometry
    // selected, targets is 0, 2; the fields start at column 6, so column 6 goes to value 0 and
    // column 7 to value 2. Fields deleted since the query are left out, as naming them would make
    // the statement fail.
    std::vector<size_t> targets;
    for (size_t i = 0; i < m_cols->origins.size(); ++i) {
        if (m_cols->origins[i].IsEmpty() || ds->FindField(m_cols->origins[i]) < 0)
            continue;
        cols += ", " + QuoteName(m_cols->origins[i]);
        targets.push_back(i);
    }
    Statement* pst = ds->GetSqliteSource()->Prepared("SELECT " + cols + " FROM " + ds->QuotedTable() +
                                                     " WHERE \"TvID\" = ?1");
    if (!pst)
        return false;
    Statement& st = *pst;
    st.BindInt(1, row.id);
    if (st.Step() != SQLITE_ROW) {
        // The statement comes from the data source and is not owned here, so it is reset on both
        // ways out; left on its row it would go on reading the store.
        st.Reset();
        return false;
    }
    int c = 1;
    if (geo) {
        row.bHasBounds = !st.ColumnIsNull(1) && !st.ColumnIsNull(2) && !st.ColumnIsNull(3) && !st.ColumnIsNull(4);
        if (row.bHasBounds)
            row.rc = CRect2D(st.ColumnDouble(1), st.ColumnDouble(2), st.ColumnDouble(3), st.ColumnDouble(4));
        c = 5;
    }
    if (m_bGeoColumn) {
        Value g = st.Column(c++);
        row.bHasGeo = g.kind == Value::Blob;
        row.geo.swap(g.s);
    }
    if (row.values.size() < m_cols->origins.size())
        row.values.resize(m_cols->origins.size());
    for (size_t k = 0; k < targets.size(); ++k)
        row.values[targets[k]] = st.Column(c + static_cast<int>(k));
    st.Reset();
    return true;
}

// ---------------------------------------------------------------------------
// Streaming
// ---------------------------------------------------------------------------
bool CTvSqliteRecordset::Reads(const CTvSqliteDatasetVector* pDataset) const
{
    // Errs on the side of yes: if a text of the query may name other tables, the recordset counts
    // as reading whichever dataset is asked about.
    if (m_bReadsOther)
        return true;
    if (pDataset == Dataset())
        return true;
    for (const CTvSqliteDatasetVector* p : m_reads)
        if (p == pDataset)
            return true;
    return false;
}

// Ends the statement's use and returns it if it came from the kept ones. The flags are cleared, so
// a second call does nothing. m_cols stays, since the kept rows are still read by it.
void CTvSqliteRecordset::EndStream()
{
    if (m_bStreaming) {
        m_bStreaming = false;
        Dataset()->GetSqliteSource()->RemoveStream(this);
    }
    m_bOnRow = false;
    if (m_bReturnStmt)
        Dataset()->GetSqliteSource()->ReturnQueryStatement(m_pStmtSlot, std::move(m_pStmt),
                                                           m_cols->pDataset ? m_cols : nullptr);
    m_pStmt.reset();
    m_bReturnStmt = false;
    m_pStmtSlot = nullptr;
}

// Puts the statement before its first record but leaves m_nPos alone: StreamTo sets it to -1,
// while Keep holds on to it as the index of the same record in m_rows.
void CTvSqliteRecordset::Restart()
{
    m_pStmt->Reset();
    BindParameters(*m_pStmt);
    m_bOnRow = false;
}

// Turns a stream into rows in memory, once; on kept rows it returns at once. Streaming is over
// afterwards even if reading failed, and then the rows read so far are the result. Data pointers
// taken from the statement's row by CurrentGeometry do not outlive this call.
bool CTvSqliteRecordset::Keep()
{
    if (!m_bStreaming)
        return true;
    // Nothing changed since the query (every write that could be seen
    // comes here first): running the statement again reads the same
    // records.
    bool ok = true;
    if (m_nQueryRows != 0) {
        Restart();
        ok = StepRows(*m_pStmt);
        if (!ok)
            PostError(13139, __LINE__);
    }
    EndStream();
    // The cursor stays on its record, since the rows come in the order of the stream. At position
    // 3 of 10 it stays 3; if reading broke off after two rows it becomes 2, the end.
    m_nPos = std::min(m_nPos, QueryRows());
    m_nQueryRows = QueryRows();
    return ok;
}

// Moves a stream to a position by stepping, which works forwards alone. From 5 to 7 takes two
// steps; from 5 to 2 the statement starts again at -1 and takes three. Reaching the end sets
// m_nQueryRows, which is -1 until the number of rows is known.
void CTvSqliteRecordset::StreamTo(long nPosition)
{
    if (m_nQueryRows >= 0 && nPosition >= m_nQueryRows) {
        // Known to lie past the end.
        m_nPos = m_nQueryRows;
        m_bOnRow = false;
        return;
    }
    if (!m_bOnRow || nPosition < m_nPos) {
        Restart();
        m_nPos = -1;
    }
    while (m_nPos < nPosition) {
        const int rc = StepMatch(*m_pStmt);
        if (rc == SQLITE_ROW) {
            ++m_nPos;
            m_bOnRow = true;
            continue;
        }
        // The end: the statement lets go of the store until it runs again.
        m_nQueryRows = m_nPos + 1;
        m_bWalked = true;
        m_nPos = m_nQueryRows;
        m_bOnRow = false;
        m_pStmt->Reset();
        if (rc != SQLITE_DONE)
            PostError(13139, __LINE__);
        return;
    }
}

// ---------------------------------------------------------------------------
// Position
// ---------------------------------------------------------------------------
int64_t CTvSqliteRecordset::AppendedID(long k) const
{
    // Appended IDs are held as runs of consecutive numbers. With the runs 10 (3 records) and 20 (2
    // records), k = 4 passes the first run as 4 - 3 = 1 and gives 21. Past the last run the answer
    // is 0, which AddNew treats as no ID.
    for (const AppendRun& r : m_appended) {
        if (k < r.count)
            return r.first + k;
        k -= r.count;
    }
    return 0;
}

// A query row without an ID, for example from an outer join with no match in this dataset, gives
// false. Deleted records still have their ID here; callers ask IsGone besides.
bool CTvSqliteRecordset::IDAt(long nPos, int64_t& id) const
{
    if (nPos < 0 || nPos >= Size())
        return false;
    if (nPos < QueryRows()) {
        const Row& r = m_rows[static_cast<size_t>(nPos)];
        id = r.id;
        return r.bHasId;
    }
    id = AppendedID(nPos - QueryRows());
    return true;
}

// The position must lie between 0 and Size() - 1. The callers test the range first, which is why
// their loops compare with Size() before they call this.
bool CTvSqliteRecordset::IsGone(long nPos) const
{
    if (nPos < QueryRows())
        return m_rows[static_cast<size_t>(nPos)].bDeleted;
    return !m_appendedGone.empty() && m_appendedGone.count(AppendedID(nPos - QueryRows())) != 0;
}

// Query rows are returned in place, while appended records share one buffer: the pointer for one
// holds until another appended position is visited. Setting m_nAppendRowPos to -1 makes the next
// visit read the record again.
CTvSqliteRecordset::Row* CTvSqliteRecordset::RowAt(long nPos)
{
    if (nPos < QueryRows())
        return &m_rows[static_cast<size_t>(nPos)];
    if (m_nAppendRowPos != nPos) {
        // An appended record is read when the cursor visits it.
        m_appendRow = Row();
        m_appendRow.id = AppendedID(nPos - QueryRows());
        m_appendRow.bHasId = true;
        // The values get their full number before the read, so that CurrentValue can index them
        // even if the read fails; columns the dataset cannot supply stay null.
        m_appendRow.values.resize(m_cols->origins.size());
        RefreshRow(m_appendRow);
        m_nAppendRowPos = nPos;
    }
    return &m_appendRow;
}

bool CTvSqliteRecordset::IsCurrent() const
{
    if (m_bClosed)
        return false;
    if (m_bStreaming)
        return m_bOnRow;
    return m_nPos >= 0 && m_nPos < Size() && !IsGone(m_nPos);
}

// Null while streaming even on a record, because that record is in the statement and not in a row.
// Code that must serve both states goes through CurrentID, CurrentGeometry or CurrentValue.
CTvSqliteRecordset::Row* CTvSqliteRecordset::Current()
{
    if (m_bStreaming || !IsCurrent())
        return nullptr;
    return RowAt(m_nPos);
}

// To be called before the cursor leaves a record. It destroys the geometry lent by
// GetGeometryDirect and drops an AddNew or Edit that was not finished with Update.
void CTvSqliteRecordset::Moved()
{
    m_pLent.reset();
    if (m_mode != modeNone)
        CancelUpdate();
}

// The deleted are counted apart for the two kinds of record. Ten query rows and three appended
// ones, with two and one of them deleted, leave 13 - 2 - 1 = 10.
long CTvSqliteRecordset::LiveCount() const
{
    return Size() - m_nDeleted - static_cast<long>(m_appendedGone.size());
}

int CTvSqliteRecordset::IsBOF()
{
    if (m_bClosed)
        return 1;
    if (m_bStreaming)
        return (m_nQueryRows == 0 || m_nPos < 0) ? 1 : 0;
    if (LiveCount() <= 0)
        return 1;
    return m_nPos < 0 ? 1 : 0;
}

int CTvSqliteRecordset::IsEOF()
{
    if (m_bClosed)
        return 1;
    // Until the end has been met or counted m_nQueryRows is -1, and the stream cannot be at its
    // end.
    if (m_bStreaming)
        return (m_nQueryRows == 0 || (m_nQueryRows > 0 && m_nPos >= m_nQueryRows)) ? 1 : 0;
    if (LiveCount() <= 0)
        return 1;
    return m_nPos >= Size() ? 1 : 0;
}

void CTvSqliteRecordset::MoveFirst()
{
    if (m_bClosed)
        return;
    Moved();
    if (m_bStreaming && !(m_bOnRow && m_nPos == 0)) {
        // A walk that starts again after reaching the end once is likely
        // to come again: the records are kept instead of read anew.
        if (m_bWalked)
            Keep();
        else
            StreamTo(0);
    }
    if (m_bStreaming)
        return;
    // Reached with kept rows, also when Keep has just made them above. If no record is left the
    // position runs to Size(), the end.
    m_nPos = 0;
    while (m_nPos < Size() && IsGone(m_nPos))
        ++m_nPos;
}

void CTvSqliteRecordset::MoveLast()
{
    if (m_bClosed)
        return;
    Keep();
    Moved();
    m_nPos = Size() - 1;
    while (m_nPos >= 0 && IsGone(m_nPos))
        --m_nPos;
    // With nothing left the cursor stands at the end, the same place MoveFirst leaves it.
    if (m_nPos < 0)
        m_nPos = Size();
}

void CTvSqliteRecordset::MoveNext()
{
    if (m_bClosed)
        return;
    // MoveTo with a negative position puts the cursor before the first record. A walk that sets
    // out from there a second time keeps the records, as MoveFirst does.
    if (m_bStreaming && m_nPos < 0 && m_bWalked)
        Keep();
    if (m_bStreaming) {
        if (m_nQueryRows >= 0 && m_nPos >= m_nQueryRows)
            return;
        Moved();
        StreamTo(m_nPos + 1);
        return;
    }
    if (m_nPos >= Size())
        return;
    Moved();
    ++m_nPos;
    while (m_nPos < Size() && IsGone(m_nPos))
        ++m_nPos;
}

// Stops at -1, before the first record, where IsBOF answers 1 and a further call does nothing.
void CTvSqliteRecordset::MovePrev()
{
    if (m_bClosed || m_nPos < 0)
        return;
    Keep();
    Moved();
    --m_nPos;
    while (m_nPos >= 0 && IsGone(m_nPos))
        --m_nPos;
}

void CTvSqliteRecordset::MoveTo(long nPosition)
{
    if (m_bClosed)
        return;
    Moved();
    if (nPosition < 0) {
        m_nPos = -1;
        m_bOnRow = false;
        return;
    }
    // After one full walk, going back to a record known to exist would run the statement anew, so
    // the records are kept instead. A target past the end is left to StreamTo, which needs no
    // reading for it.
    if (m_bStreaming && m_bWalked && (!m_bOnRow || nPosition < m_nPos) && nPosition < m_nQueryRows)
        Keep();
    if (m_bStreaming) {
        StreamTo(nPosition);
        return;
    }
    const long size = Size();
    if (m_nDeleted == 0 && m_appendedGone.empty()) {
        m_nPos = std::min(nPosition, size);
        return;
    }
    // The target counts records still present, while m_nPos counts deleted ones too. With position
    // 1 deleted, MoveTo(1) passes 0 as k = 0, skips 1 and stops at 2.
    long k = 0;
    for (long i = 0; i < size; ++i) {
        if (IsGone(i))
            continue;
        if (k++ == nPosition) {
            m_nPos = i;
            return;
        }
    }
    m_nPos = size;
}

int CTvSqliteRecordset::SeekID(long nID)
{
    if (m_bClosed)
        return 0;
    if (Dataset()->GetSqliteSource()->TakeFailure("SeekID")) {
        PostError(13139, __LINE__);
        return 0;
    }
    Keep();
    // The index from ID to position is built at the first search and then kept up by Update and
    // Delete. If a join repeats an ID, emplace keeps the first position. A failed search leaves
    // the cursor and a pending edit as they are.
    if (!m_bIndexValid) {
        m_index.clear();
        for (long i = 0; i < Size(); ++i) {
            int64_t id = 0;
            if (IDAt(i, id) && !IsGone(i))
                m_index.emplace(id, i);
        }
        m_bIndexValid = true;
    }
    auto it = m_index.find(nID);
    if (it == m_index.end())
        return 0;
    Moved();
    m_nPos = it->second;
    return 1;
}

long CTvSqliteRecordset::GetRecordCount()
{
    if (m_bClosed)
        return 0;
    if (m_bStreaming && m_nQueryRows < 0) {
        // The store counts what the walk would meet; a spatial predicate is
        // evaluated here, on the kept records.
        bool counted = false;
        // Counting uses a second statement, so the stream stays on its record. The number goes
        // into m_nQueryRows, which the stream's end tests use as well; if counting fails, the
        // records are kept and counted as rows.
        if (!m_bSpatial) {
            // The statement without the geometry column: no blob is read.
            Statement st(Dataset()->GetSqliteSource()->GetDb(), "SELECT COUNT(*) FROM (" + BuildSelect(true) + ")");
            if (st.Ok()) {
                BindParameters(st);
                if (st.Step() == SQLITE_ROW) {
                    m_nQueryRows = static_cast<long>(st.ColumnInt(0));
                    counted = true;
                }
            }
        }
        if (!counted)
            Keep();
    }
    if (m_bStreaming)
        return m_nQueryRows;
    return LiveCount();
}

// ---------------------------------------------------------------------------
// Searching
// ---------------------------------------------------------------------------
bool CTvSqliteRecordset::MatchingIDs(const CString& strCondition, std::set<int64_t>& ids)
{
    // Lets SQLite evaluate the condition over the query as a subselect, so it can name the columns
    // of the result. The IDs found are remembered for the same condition until the data source's
    // change count moves, which makes a loop of FindNext run the select once. For a spatial query
    // the set may hold candidates that failed the geometric test; this does no harm, as Find looks
    // only at positions of the recordset.
    CTvSqliteDataSource* src = Dataset()->GetSqliteSource();
    if (strCondition == m_strFindCondition && m_nFindStamp == src->GetChangeCount() && !m_strFindCondition.IsEmpty()) {
        ids = m_findIDs;
        return true;
    }
    // A condition that may hold parameters of its own runs over the query
    // with its filter as it stands: none of its parameters can take a value
    // bound for the filter.
    const bool unshaped = MayHoldParameters(strCondition);
    Statement st(src->GetDb(),
                 "SELECT \"tv$id\" FROM (" + BuildSelect(true, unshaped) + ") WHERE (" + strCondition + ")");
    if (!st.Ok())
        return false;
    BindParameters(st, unshaped);
    std::set<int64_t> found;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        if (!st.ColumnIsNull(0))
            found.insert(st.ColumnInt(0));
    if (rc != SQLITE_DONE)
        return false;
    m_strFindCondition = strCondition;
    m_nFindStamp = src->GetChangeCount();
    m_findIDs = found;
    ids.swap(found);
    return true;
}

// Walks the positions from nFrom in steps of nStep and stops at the first record present whose ID
// matched. An appended record is found only if it meets the query's filter too. An empty condition
// takes the next record present, even one without an ID. If nothing is found the cursor and a
// pending edit stay untouched.
int CTvSqliteRecordset::Find(const CString& strCondition, long nFrom, int nStep)
{
    if (m_bClosed)
        return 0;
    if (Dataset()->GetSqliteSource()->TakeFailure("FindFirst")) {
        PostError(13139, __LINE__);
        return 0;
    }
    CString cond = strCondition;
    cond.Trim();
    std::set<int64_t> ids;
    const bool any = cond.IsEmpty();
    if (!any && !MatchingIDs(cond, ids)) {
        PostError(13139, __LINE__);
        return 0;
    }
    const long size = Size();
    for (long i = nFrom; i >= 0 && i < size; i += nStep) {
        if (IsGone(i))
            continue;
        int64_t id = 0;
        const bool hasId = IDAt(i, id);
        if (any || (hasId && ids.count(id))) {
            Moved();
            m_nPos = i;
            return 1;
        }
    }
    return 0;
}

int CTvSqliteRecordset::FindFirst(const CString& strCondition)
{
    Keep();
    return Find(strCondition, 0, 1);
}
int CTvSqliteRecordset::FindLast(const CString& strCondition)
{
    // The records must be kept before Size() is asked, as the search starts from their last
    // position.
    Keep();
    return Find(strCondition, Size() - 1, -1);
}
int CTvSqliteRecordset::FindNext(const CString& strCondition)
{
    Keep();
    return Find(strCondition, m_nPos < 0 ? 0 : m_nPos + 1, 1);
}
int CTvSqliteRecordset::FindPrev(const CString& strCondition)
{
    Keep();
    const long size = Size();
    // From the end the search starts at the last record: with size 5, position 5 starts at 4 and
    // position 2 at 1. From position 0 it starts at -1, and the loop in Find does not run.
    return Find(strCondition, m_nPos >= size ? size - 1 : m_nPos - 1, -1);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
int CTvSqliteRecordset::FindColumn(const CString& strName) const { return m_cols->index.Find(strName); }

bool CTvSqliteRecordset::CurrentID(int64_t& id)
{
    if (m_bStreaming) {
        if (!m_bOnRow || m_pStmt->ColumnIsNull(0))
            return false;
        id = m_pStmt->ColumnInt(0);
        return true;
    }
    const Row* r = Current();
    if (!r || !r->bHasId)
        return false;
    id = r->id;
    return true;
}

// The bytes belong to the statement or to the row and are not to be freed. They hold until the
// statement steps or is reset, or the row changes, so callers use them before anything moves the
// cursor.
bool CTvSqliteRecordset::CurrentGeometry(const BYTE*& pData, long& nSize)
{
    pData = nullptr;
    nSize = 0;
    if (m_bStreaming) {
        if (!m_bOnRow || !m_bGeoColumn)
            return false;
        // Read in place from the statement's row.
        sqlite3_stmt* st = m_pStmt->Get();
        if (sqlite3_column_type(st, 5) != SQLITE_BLOB)
            return false;
        pData = static_cast<const BYTE*>(sqlite3_column_blob(st, 5));
        nSize = static_cast<long>(sqlite3_column_bytes(st, 5));
        return true;
    }
    const Row* r = Current();
    if (!r || !r->bHasGeo)
        return false;
    pData = reinterpret_cast<const BYTE*>(r->geo.data());
    nSize = static_cast<long>(r->geo.size());
    return true;
}

bool CTvSqliteRecordset::CurrentValue(long nIndex, Value& value)
{
    if (nIndex < 0 || nIndex >= m_cols->infos.GetSize())
        return false;
    if (m_bStreaming) {
        if (!m_bOnRow)
            return false;
        value = m_pStmt->Column(m_nHidden + static_cast<int>(nIndex));
        return true;
    }
    const Row* r = Current();
    if (!r)
        return false;
    value = r->values[static_cast<size_t>(nIndex)];
    return true;
}

int CTvSqliteRecordset::GetFieldValue(long nIndex, COleVariant& value)
{
    Value v;
    if (m_bStreaming && m_bOnRow && nIndex >= 0 && nIndex < m_cols->infos.GetSize() &&
        sqlite3_column_type(m_pStmt->Get(), m_nHidden + static_cast<int>(nIndex)) == SQLITE_INTEGER) {
        // A whole number straight from the row (the common case of ID
        // fields read in a loop), a long field's at once.
        v.kind = Value::Integer;
        v.i = sqlite3_column_int64(m_pStmt->Get(), m_nHidden + static_cast<int>(nIndex));
        // The integer in the variant has 32 bits. A stored 2147483648 fails the test and goes
        // through the general conversion below instead of being cut.
        if (m_cols->types[static_cast<size_t>(nIndex)] == dbLong && v.i >= INT32_MIN && v.i <= INT32_MAX) {
            value.Clear();
            value.vt = VT_I4;
            value.lVal = static_cast<long>(v.i);
            return 1;
        }
    } else if (!CurrentValue(nIndex, v)) {
        return 0;
    }
    if (!tv::sqlite::ValueToVariant(v, m_cols->types[static_cast<size_t>(nIndex)], value)) {
        // A stored value the field's type cannot hold is no value of it.
        PostError(13265, __LINE__);
        return 0;
    }
    return 1;
}

int CTvSqliteRecordset::GetFieldValue(const CString& strName, COleVariant& value)
{
    // A column of the query comes first; the record's ID is the fallback when no column has that
    // name. GetID below reads the same hidden column and gives -1 where there is no record or no
    // ID.
    if (!IsCurrent())
        return 0;
    const int i = FindColumn(strName);
    if (i >= 0)
        return GetFieldValue(i, value);
    // The record's ID can always be read, whatever the field list holds.
    int64_t id = 0;
    if (strName.CompareNoCase("TvID") == 0 && CurrentID(id)) {
        value = COleVariant(static_cast<long>(id));
        return 1;
    }
    return 0;
}

long CTvSqliteRecordset::GetID()
{
    int64_t id = 0;
    return (IsCurrent() && CurrentID(id)) ? static_cast<long>(id) : -1;
}

// pGeo goes in and out and must be null or an object the caller owns, as it is refilled if it
// takes the data and otherwise deleted and replaced. An object lent by GetGeometryDirect must not
// be passed. A record without geometry leaves pGeo null, but the earlier exits, with no current
// record or no geometry column, leave it as it was.
int CTvSqliteRecordset::GetGeometry(CElemGeometry*& pGeo)
{
    if (!IsCurrent())
        return 0;
    if (Dataset()->GetSqliteSource()->TakeFailure("GetGeometry")) {
        PostError(13199, __LINE__);
        return 0;
    }
    if (!m_bGeoColumn) {
        PostError(13199, __LINE__);
        return 0;
    }
    const BYTE* data = nullptr;
    long n = 0;
    if (!CurrentGeometry(data, n)) {
        delete pGeo;
        pGeo = nullptr;
        return 0;
    }
    if (pGeo && pGeo->SetData(data, n))
        return 1;
    delete pGeo;
    pGeo = GeometryOf(data, n);
    return pGeo ? 1 : 0;
}

// Lends a geometry the recordset owns: the caller must not delete it. It is made once per record
// and is gone after a move, Update, Delete, DeleteAll or Close.
int CTvSqliteRecordset::GetGeometryDirect(CElemGeometry*& pGeo)
{
    const BYTE* data = nullptr;
    long n = 0;
    if (!IsCurrent() || !CurrentGeometry(data, n)) {
        pGeo = nullptr;
        return 0;
    }
    if (!m_pLent)
        m_pLent.reset(GeometryOf(data, n));
    pGeo = m_pLent.get();
    return pGeo ? 1 : 0;
}

int CTvSqliteRecordset::GetFieldInfos(CTvFieldInfos& infos, long)
{
    infos.RemoveAll();
    if (m_bClosed)
        return 0;
    infos.Append(m_cols->infos);
    return 1;
}

int CTvSqliteRecordset::GetFieldInfo(long nIndex, CTvFieldInfo& info, long)
{
    if (m_bClosed || nIndex < 0 || nIndex >= m_cols->infos.GetSize())
        return 0;
    info = m_cols->infos[static_cast<int>(nIndex)];
    return 1;
}

int CTvSqliteRecordset::GetFieldInfo(const CString& strName, CTvFieldInfo& info, long)
{
    if (m_bClosed)
        return 0;
    const int i = FindColumn(strName);
    if (i < 0)
        return 0;
    info = m_cols->infos[i];
    return 1;
}

long CTvSqliteRecordset::GetFieldCount() { return m_bClosed ? 0 : m_cols->infos.GetSize(); }

// Unites the bounds of the records still present and finds the range of z for a PointZ dataset
// whose geometry was read; otherwise the range stays 0 to 0. If no record has bounds it returns 0
// and does not touch rc.
int CTvSqliteRecordset::ComputeBounds(CRect2D& rc, double& dMin, double& dMax)
{
    Keep();
    bool first = true;
    const bool z = Dataset()->GetType() == CElemDatasetInfo::PointZ;
    dMin = dMax = 0.0;
    // A recordset of attributes alone reads its records' bounds now.
    Statement* pBounds = nullptr;
    if (!m_bBoundsColumns && Dataset()->HasGeometry())
        pBounds = Dataset()->GetSqliteSource()->Prepared(
            "SELECT \"TvSdriW\", \"TvSdriN\", \"TvSdriE\", \"TvSdriS\" FROM " + Dataset()->QuotedTable() +
            " WHERE \"TvID\" = ?1 AND \"TvSdriW\" IS NOT NULL AND \"TvSdriN\" IS NOT NULL AND"
            " \"TvSdriE\" IS NOT NULL AND \"TvSdriS\" IS NOT NULL");
    for (long i = 0; i < Size(); ++i) {
        if (IsGone(i))
            continue;
        Row& r = *RowAt(i);
        // Bounds found here are stored in the row, so a second call does not read them again.
        // Appended records bring theirs along from RefreshRow.
        if (pBounds && !r.bHasBounds && r.bHasId) {
            pBounds->BindInt(1, r.id);
            if (pBounds->Step() == SQLITE_ROW) {
                r.bHasBounds = true;
                r.rc = CRect2D(pBounds->ColumnDouble(0), pBounds->ColumnDouble(1), pBounds->ColumnDouble(2),
                               pBounds->ColumnDouble(3));
            }
            pBounds->Reset();
        }
        if (!r.bHasBounds)
            continue;
        double v = 0.0;
        if (z && r.bHasGeo) {
            std::unique_ptr<CElemGeometry> g(
                GeometryOf(reinterpret_cast<const BYTE*>(r.geo.data()), static_cast<long>(r.geo.size())));
            if (auto* p = dynamic_cast<CGeoPointZ*>(g.get()))
                v = p->GetPoint3D().z;
        }
        if (first) {
            rc = r.rc;
            // The range starts from the first record's own z. Starting from 0 would give points
            // between 5 and 9 a minimum of 0.
            dMin = dMax = v;
            first = false;
        } else {
            // Degenerate bounds (points) count as well.
            rc.UnionRect(rc, r.rc, FALSE);
            dMin = std::min(dMin, v);
            dMax = std::max(dMax, v);
        }
    }
    return first ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
bool CTvSqliteRecordset::CheckWritable(int nLine)
{
    // nLine is the caller's line, so the posted error points to the operation that was refused.
    if (m_bClosed) {
        PostError(13207, nLine);
        return false;
    }
    if (!Dataset()->CanUpdate()) {
        PostError(13109, nLine);
        return false;
    }
    return true;
}

int CTvSqliteRecordset::CanAppend() { return (!m_bClosed && Dataset()->CanUpdate()) ? 1 : 0; }

void CTvSqliteRecordset::CancelUpdate()
{
    m_mode = modeNone;
    // Only the marks are cleared. Old values may stay in m_pendingValues, and SetFieldValue
    // overwrites a value before it marks it again.
    std::fill(m_pendingSet.begin(), m_pendingSet.end(), 0);
    m_bGeoPending = false;
}

// Reserves the ID and returns it at once, but the record is written by Update. The cursor stays
// where it is until then, and a move in between drops the new record. A return of -1 means that no
// edit was begun.
long CTvSqliteRecordset::AddNew(CElemGeometry* pGeo, int)
{
    if (!CheckWritable(__LINE__))
        return -1;
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("AddNew")) {
        PostError(13262, __LINE__);
        return -1;
    }
    Keep();
    if (m_mode != modeNone)
        CancelUpdate();
    const bool geo = pGeo && ds->HasGeometry();
    if (geo) {
        CTvElement::Type type = pGeo->GetType();
        if (!IsGeometryTypeValid(type)) {
            PostError(13112, __LINE__);
            return -1;
        }
    }
    const int64_t id = ds->ReserveID();
    if (id == 0 || !ds->MakeGeometryData(geo ? pGeo : nullptr, id, m_pendingGeo)) {
        PostError(13262, __LINE__);
        return -1;
    }
    m_mode = modeAdd;
    m_nEditID = id;
    m_bGeoPending = geo;
    // Pending values are held by field position, so the layout they were set under is noted;
    // SetFieldValue and Update refuse to go on when it has changed.
    m_nPendingLayout = ds->GetFieldLayout();
    if (geo)
        ds->GetSqliteSource()->NoteStore(*this, static_cast<long>(id));
    return static_cast<long>(id);
}

int CTvSqliteRecordset::Edit()
{
    if (!CheckWritable(__LINE__))
        return 0;
    Keep();
    int64_t id = 0;
    if (!IsCurrent() || !CurrentID(id)) {
        // IsBOF answers 1 for an empty recordset too, so that case posts the first of the two
        // errors.
        PostError(IsBOF() ? 13197 : 13198, __LINE__);
        return 0;
    }
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("Edit")) {
        PostError(13262, __LINE__);
        return 0;
    }
    CancelUpdate();
    m_mode = modeEdit;
    m_nEditID = id;
    m_nPendingLayout = ds->GetFieldLayout();
    return 1;
}

int CTvSqliteRecordset::SetFieldValue(const CString& strName, const COleVariant& value)
{
    if (m_bClosed || m_mode == modeNone)
        return 0;
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("SetFieldValue")) {
        PostError(13262, __LINE__);
        return 0;
    }
    // The name is looked up among the dataset's fields and not the query's columns, so a field can
    // be set even if the query did not select it.
    const int idx = ds->FindField(strName);
    if (idx < 0 || ds->GetFieldLayout() != m_nPendingLayout)
        return 0;
    const CTvFieldInfo& f = ds->GetFields()[idx];
    const size_t k = static_cast<size_t>(idx);
    if (m_pendingValues.size() <= k) {
        m_pendingValues.resize(static_cast<size_t>(ds->GetFieldCount()));
        m_pendingSet.resize(static_cast<size_t>(ds->GetFieldCount()), 0);
    }
    Value v;
    if (!ds->FieldCanUpdate(idx) || !tv::sqlite::VariantToValue(value, f.m_nType, v))
        return 0;
    m_pendingValues[k] = std::move(v);
    m_pendingSet[k] = 1;
    return 1;
}

int CTvSqliteRecordset::SetFieldValue(const CString& strName, const CString& strValue)
{
    return SetFieldValue(strName, COleVariant(strValue));
}

int CTvSqliteRecordset::SetGeometry(CElemGeometry* pGeo)
{
    if (m_bClosed || m_mode == modeNone)
        return 0;
    CTvSqliteDatasetVector* ds = Dataset();
    if (!ds->HasGeometry())
        return 0;
    if (ds->GetSqliteSource()->TakeFailure("SetGeometry")) {
        PostError(13262, __LINE__);
        return 0;
    }
    if (pGeo) {
        CTvElement::Type type = pGeo->GetType();
        if (!IsGeometryTypeValid(type)) {
            PostError(13112, __LINE__);
            return 0;
        }
    }
    if (!ds->MakeGeometryData(pGeo, m_nEditID, m_pendingGeo)) {
        // The failed call may have touched m_pendingGeo, so it no longer counts as set, including
        // a geometry set before in the same edit.
        m_bGeoPending = false;
        PostError(13262, __LINE__);
        return 0;
    }
    m_bGeoPending = true;
    ds->GetSqliteSource()->NoteStore(*this, static_cast<long>(m_nEditID));
    return 1;
}

int CTvSqliteRecordset::Update()
{
    if (m_bClosed || m_mode == modeNone)
        return 0;
    if (!CheckWritable(__LINE__))
        return 0;
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("Update")) {
        PostError(13262, __LINE__);
        return 0;
    }
    const bool add = m_mode == modeAdd;
    // Values were set by field position: a field deleted since moved them.
    if (ds->GetFieldLayout() != m_nPendingLayout) {
        PostError(13262, __LINE__);
        return 0;
    }
    static const CTvSqliteDatasetVector::GeometryData none;
    // Three cases: a geometry that was set, an empty one for a new record without, and null for an
    // edit that did not set one, which WriteRecord can tell from an empty geometry.
    const CTvSqliteDatasetVector::GeometryData* geo = m_bGeoPending ? &m_pendingGeo : (add ? &none : nullptr);
    // On failure the mode and the pending values stay, so the caller can correct a value and call
    // Update again, or give up with CancelUpdate.
    if (!ds->WriteRecord(add, m_nEditID, m_pendingValues, m_pendingSet, geo)) {
        PostError(13262, __LINE__);
        return 0;
    }
    long pos = m_nPos;
    if (add) {
        // The new record is kept as its ID and read when the cursor visits it.
        if (!m_appended.empty() && m_appended.back().first + m_appended.back().count == m_nEditID)
            ++m_appended.back().count;
        else
            m_appended.push_back(AppendRun{m_nEditID, 1});
        // Raised before the position is taken, as Size() counts appended records too: after ten
        // query rows the first new record is at position 10, and the cursor goes there.
        ++m_nAppended;
        pos = Size() - 1;
        if (m_bIndexValid)
            m_index[m_nEditID] = pos;
    } else if (IsCurrent()) {
        // The cursor is still on the edited record, because a move would have cancelled the edit.
        // A query row is read again now, an appended one at its next visit. The record stays in
        // the recordset even if it no longer meets the filter.
        if (m_nPos < QueryRows())
            RefreshRow(m_rows[static_cast<size_t>(m_nPos)]);
        else
            m_nAppendRowPos = -1;
    }
    CancelUpdate();
    m_pLent.reset();
    m_nPos = pos;
    return 1;
}

int CTvSqliteRecordset::Delete()
{
    if (!CheckWritable(__LINE__))
        return 0;
    Keep();
    int64_t id = 0;
    if (!IsCurrent() || !CurrentID(id)) {
        PostError(IsBOF() ? 13197 : 13198, __LINE__);
        return 0;
    }
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("Delete") || !ds->RemoveRecords(std::vector<int64_t>(1, id))) {
        PostError(13262, __LINE__);
        return 0;
    }
    CancelUpdate();
    m_pLent.reset();
    // The store has dropped the record by now; here it is just marked, so the positions of the
    // others and the index hold. The cursor stays on the gone record, which is not current, until
    // the next move.
    if (m_nPos < QueryRows()) {
        m_rows[static_cast<size_t>(m_nPos)].bDeleted = true;
        ++m_nDeleted;
    } else {
        m_appendedGone.insert(id);
        m_nAppendRowPos = -1;
    }
    m_index.erase(id);
    return 1;
}

int CTvSqliteRecordset::DeleteAll()
{
    if (!CheckWritable(__LINE__))
        return 0;
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("DeleteAll")) {
        PostError(13262, __LINE__);
        return 0;
    }
    // The records must be kept first, since the IDs to remove are gathered by position. They go to
    // the dataset in one call, and if that fails nothing is marked here.
    Keep();
    std::vector<int64_t> ids;
    for (long i = 0; i < Size(); ++i) {
        int64_t id = 0;
        if (!IsGone(i) && IDAt(i, id))
            ids.push_back(id);
    }
    if (!ids.empty() && !ds->RemoveRecords(ids)) {
        PostError(13262, __LINE__);
        return 0;
    }
    CancelUpdate();
    m_pLent.reset();
    for (Row& r : m_rows) {
        if (!r.bDeleted) {
            r.bDeleted = true;
            ++m_nDeleted;
        }
    }
    // The set takes an ID once, so records deleted singly before are not counted twice by
    // LiveCount.
    for (long k = 0; k < m_nAppended; ++k)
        m_appendedGone.insert(AppendedID(k));
    m_nAppendRowPos = -1;
    m_index.clear();
    m_nPos = Size();
    return 1;
}

void CTvSqliteRecordset::Close()
{
    if (m_bClosed)
        return;
    CancelUpdate();
    m_pLent.reset();
    m_pProbe.reset();
    // Must come while m_cols and the statement are still in place, as both are handed back here.
    EndStream();
    // Swapping with an empty vector frees the memory, which clear() would hold on to for as long
    // as the closed recordset lives.
    std::vector<Row>().swap(m_rows);
    std::vector<AppendRun>().swap(m_appended);
    m_nAppended = 0;
    m_appendedGone.clear();
    m_appendRow = Row();
    m_nAppendRowPos = -1;
    m_index.clear();
    m_findIDs.clear();
    m_nPos = 0;
    m_nDeleted = 0;
    m_nQueryRows = -1;
    m_bClosed = true;
}
