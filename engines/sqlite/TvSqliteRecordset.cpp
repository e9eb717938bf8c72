#include "engines/sqlite/TvSqliteRecordset.h"

#include "engines/sqlite/TvSqliteInternal.h"
#include "tvgeom/ElementManager.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

using tv::sqlite::QuoteName;
using tv::sqlite::Statement;
using tv::sqlite::Value;

IMPLEMENT_DYNAMIC(CTvSqliteRecordset, CTvRecordset)

namespace {

const char* const kUnit = "TvSqliteRecordset";

void PostError(UINT nId, int nLine, const char* pszOperation = __builtin_FUNCTION()) { tv::sqlite::SourceInternals::PostError(nId, nLine, kUnit, pszOperation); }

bool IsSpatialKind(int nKind) { return nKind >= 10 && nKind <= 31; }

CElemGeometry* GeometryOf(const std::string& blob)
{
    if (blob.empty())
        return nullptr;
    return CElementManager::CreateGeometryFromData(reinterpret_cast<const BYTE*>(blob.data()),
                                                   static_cast<long>(blob.size()));
}

}  // namespace

CTvSqliteRecordset::CTvSqliteRecordset(CTvSqliteDatasetVector* pDataset, const CTvQueryDef& def)
{
    m_pDataset = pDataset;
    SetQueryDef(def);
}

CTvSqliteRecordset::~CTvSqliteRecordset() { Close(); }

CTvSqliteDatasetVector* CTvSqliteRecordset::Dataset() const { return static_cast<CTvSqliteDatasetVector*>(m_pDataset); }

// ---------------------------------------------------------------------------
// The statement
// ---------------------------------------------------------------------------
CString CTvSqliteRecordset::BuildSelect(bool bForFind) const
{
    CTvSqliteDatasetVector* ds = Dataset();
    const CTvQueryDef& def = m_queryDef;
    const CString alias = ds->TableAlias();
    const int kind = static_cast<int>(def.m_nQueryType);
    const bool geo = ds->HasGeometry() != FALSE;
    auto column = [&alias](const char* name) { return alias + "." + QuoteName(CString(name)); };

    CString sql = "SELECT " + column("TvID") + " AS \"tv$id\"";
    if (geo) {
        sql += ", " + column("TvSdriW") + " AS \"tv$w\", " + column("TvSdriN") + " AS \"tv$n\", " + column("TvSdriE") +
               " AS \"tv$e\", " + column("TvSdriS") + " AS \"tv$s\"";
        if (!bForFind && (HasGeometry() || IsSpatialKind(kind)))
            sql += ", " + column("TvGeometry") + " AS \"tv$geo\"";
    }
    if (HasDBInfo()) {
        if (def.m_aFields.GetSize() == 0) {
            const CTvFieldInfos& fields = ds->GetFields();
            for (int i = 0; i < fields.GetSize(); ++i)
                sql += ", " + alias + "." + QuoteName(fields[i].m_strName);
        } else {
            for (int i = 0; i < def.m_aFields.GetSize(); ++i)
                sql += ", " + def.m_aFields[i];
        }
    }

    sql += " FROM " + ds->QuotedTable() + " AS " + alias;
    CTvSqliteDataSource* src = ds->GetSqliteSource();
    for (int i = 0; i < def.m_aJoinItems.GetSize(); ++i) {
        const tagJoinItem& j = def.m_aJoinItems[i];
        static const char* const kJoins[] = {" INNER JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
        const char* kw = (j.nJoinType >= 0 && j.nJoinType <= 3) ? kJoins[j.nJoinType] : kJoins[0];
        CString table;
        auto* other = dynamic_cast<CTvSqliteDatasetVector*>(src->GetDataset(j.strForeignTable));
        if (other)
            table = other->QuotedTable() + " AS " + QuoteName(j.strJoinName.IsEmpty() ? other->GetName() : j.strJoinName);
        else
            table = j.strForeignTable + (j.strJoinName.IsEmpty() ? CString() : " AS " + QuoteName(j.strJoinName));
        sql += kw + table + " ON " + (j.strJoinFilter.IsEmpty() ? CString("1") : "(" + j.strJoinFilter + ")");
    }

    std::vector<CString> conds;
    // An ID query is the list alone (a recordset's definition turned into
    // one keeps its filter, which no longer applies).
    if (!def.m_strFilter.IsEmpty() && kind != CTvQueryDef::QueryIDs)
        conds.push_back("(" + def.m_strFilter + ")");
    const bool bounds = kind == CTvQueryDef::QueryBounds || (IsSpatialKind(kind) && kind != CTvQueryDef::QueryDisjoint);
    if (bounds) {
        if (!geo) {
            conds.push_back("0");
        } else {
            conds.push_back(column("TvSdriW") + " <= :tv_r AND " + column("TvSdriE") + " >= :tv_l AND " +
                            column("TvSdriS") + " <= :tv_t AND " + column("TvSdriN") + " >= :tv_b");
            if (ds->HasRTree())
                conds.push_back(column("TvID") + " IN (SELECT id FROM " + QuoteName(ds->GetRTreeName()) +
                                " WHERE minX <= :tv_r AND maxX >= :tv_l AND minY <= :tv_t AND maxY >= :tv_b)");
        }
    }
    if (IsSpatialKind(kind))
        conds.push_back(geo ? column("TvGeometry") + " IS NOT NULL" : CString("0"));
    if (kind == CTvQueryDef::QueryIDs) {
        CString list;
        for (int i = 0; i < def.m_aIDs.GetSize(); ++i) {
            CString s;
            s.Format("%s%ld", i ? "," : "", def.m_aIDs[i]);
            list += s;
        }
        conds.push_back(column("TvID") + " IN (" + list + ")");
    }
    for (size_t i = 0; i < conds.size(); ++i)
        sql += (i ? " AND " : " WHERE ") + conds[i];
    if (!def.m_strGroupBy.IsEmpty())
        sql += " " + def.m_strGroupBy;
    if (!def.m_strSort.IsEmpty())
        sql += " " + def.m_strSort;
    return sql;
}

void CTvSqliteRecordset::BindParameters(Statement& st) const
{
    CRect2D rc;
    const int kind = static_cast<int>(m_queryDef.m_nQueryType);
    if (kind == CTvQueryDef::QueryBounds)
        rc = m_queryDef.m_rcBounds;
    else if (IsSpatialKind(kind) && m_queryDef.m_pGeometry)
        rc = m_queryDef.m_pGeometry->GetBounds();
    rc.NormalizeRect();
    const struct {
        const char* name;
        double v;
    } params[] = {{":tv_l", rc.left}, {":tv_t", rc.top}, {":tv_r", rc.right}, {":tv_b", rc.bottom}};
    for (const auto& p : params)
        if (int i = st.Index(p.name))
            st.BindDouble(i, p.v);
}

void CTvSqliteRecordset::DescribeColumns(const Statement& st)
{
    CTvSqliteDatasetVector* ds = Dataset();
    CTvSqliteDataSource* src = ds->GetSqliteSource();
    m_columns.RemoveAll();
    m_origins.clear();
    m_colTypes.clear();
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
        info.m_strName = name ? CString(name) : CString();
        info.m_nOrdinalPosition = static_cast<short>(m_columns.GetSize());
        m_columns.Add(info);
        m_origins.push_back(strOrigin);
        m_colTypes.push_back(type);
    }
}

bool CTvSqliteRecordset::ReadRows()
{
    CTvSqliteDatasetVector* ds = Dataset();
    // A bounds query without texts of the caller's is one statement for
    // every window (the window is bound): it is prepared once and kept with
    // the data source's statements. Other queries are prepared each time.
    const CTvQueryDef& def = m_queryDef;
    const bool reuse = def.m_nQueryType == CTvQueryDef::QueryBounds && def.m_strFilter.IsEmpty() &&
                       def.m_aFields.GetSize() == 0 && def.m_aJoinItems.GetSize() == 0 &&
                       def.m_strGroupBy.IsEmpty() && def.m_strSort.IsEmpty();
    std::unique_ptr<Statement> own;
    Statement* pst = nullptr;
    if (reuse) {
        pst = ds->GetSqliteSource()->Prepared(BuildSelect(false));
    } else {
        own.reset(new Statement(ds->GetSqliteSource()->GetDb(), BuildSelect(false)));
        pst = own.get();
    }
    if (!pst || !pst->Ok())
        return false;
    Statement& st = *pst;
    BindParameters(st);
    const bool ok = StepRows(st);
    st.Reset();
    return ok;
}

bool CTvSqliteRecordset::StepRows(Statement& st)
{
    CTvSqliteDatasetVector* ds = Dataset();

    const bool geo = ds->HasGeometry() != FALSE;
    const int kind = static_cast<int>(m_queryDef.m_nQueryType);
    const bool spatial = IsSpatialKind(kind);
    const bool geoColumn = geo && (HasGeometry() || spatial);
    m_nHidden = 1 + (geo ? 4 : 0) + (geoColumn ? 1 : 0);
    m_bGeoColumn = geoColumn && HasGeometry();
    DescribeColumns(st);
    const int visible = m_columns.GetSize();

    std::unique_ptr<CElemGeometry> probe;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        Row r;
        if (!st.ColumnIsNull(0)) {
            r.bHasId = true;
            r.id = st.ColumnInt(0);
        }
        if (geo && !st.ColumnIsNull(1) && !st.ColumnIsNull(2) && !st.ColumnIsNull(3) && !st.ColumnIsNull(4)) {
            r.bHasBounds = true;
            r.rc = CRect2D(st.ColumnDouble(1), st.ColumnDouble(2), st.ColumnDouble(3), st.ColumnDouble(4));
        }
        if (geoColumn && !st.ColumnIsNull(5)) {
            Value g = st.Column(5);
            r.bHasGeo = true;
            r.geo.swap(g.s);
        }
        if (spatial) {
            // The bounds condition gave candidates; the predicate decides.
            if (!r.bHasGeo)
                continue;
            const BYTE* data = reinterpret_cast<const BYTE*>(r.geo.data());
            if (!probe || !probe->SetData(data, static_cast<long>(r.geo.size())))
                probe.reset(CElementManager::CreateGeometryFromData(data, static_cast<long>(r.geo.size())));
            if (!probe || !CTvRecordset::IsInSpatialQuery(probe.get(), m_queryDef.m_pGeometry,
                                                          m_queryDef.m_nQueryType))
                continue;
            if (!HasGeometry()) {
                r.bHasGeo = false;
                std::string().swap(r.geo);
            }
        }
        r.values.reserve(static_cast<size_t>(visible));
        for (int i = 0; i < visible; ++i)
            r.values.push_back(st.Column(m_nHidden + i));
        m_rows.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE)
        return false;

    // Computed columns take their type from their first value.
    for (int i = 0; i < visible; ++i) {
        if (m_colTypes[i] != 0 || !m_origins[i].IsEmpty())
            continue;
        CTvFieldInfo& info = m_columns[i];
        if (info.m_nType != 0)
            continue;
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
            break;
        }
    }
    return true;
}

bool CTvSqliteRecordset::Run()
{
    if (!ReadRows())
        return false;
    m_nPos = 0;
    return true;
}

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
    std::vector<size_t> targets;
    for (size_t i = 0; i < m_origins.size(); ++i) {
        if (m_origins[i].IsEmpty() || ds->FindField(m_origins[i]) < 0)
            continue;
        cols += ", " + QuoteName(m_origins[i]);
        targets.push_back(i);
    }
    Statement* pst = ds->GetSqliteSource()->Prepared("SELECT " + cols + " FROM " + ds->QuotedTable() +
                                                     " WHERE \"TvID\" = ?1");
    if (!pst)
        return false;
    Statement& st = *pst;
    st.BindInt(1, row.id);
    if (st.Step() != SQLITE_ROW) {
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
    if (row.values.size() < m_origins.size())
        row.values.resize(m_origins.size());
    for (size_t k = 0; k < targets.size(); ++k)
        row.values[targets[k]] = st.Column(c + static_cast<int>(k));
    st.Reset();
    return true;
}

// ---------------------------------------------------------------------------
// Position
// ---------------------------------------------------------------------------
bool CTvSqliteRecordset::IsCurrent() const
{
    return !m_bClosed && m_nPos >= 0 && m_nPos < static_cast<long>(m_rows.size()) &&
           !m_rows[static_cast<size_t>(m_nPos)].bDeleted;
}

CTvSqliteRecordset::Row* CTvSqliteRecordset::Current()
{
    if (!IsCurrent())
        return nullptr;
    Row& r = m_rows[static_cast<size_t>(m_nPos)];
    Fresh(r);
    return &r;
}

void CTvSqliteRecordset::Fresh(Row& row)
{
    if (!row.bStale)
        return;
    row.bStale = false;
    row.values.resize(m_origins.size());
    RefreshRow(row);
}

void CTvSqliteRecordset::Moved()
{
    m_pLent.reset();
    if (m_mode != modeNone)
        CancelUpdate();
}

long CTvSqliteRecordset::LiveCount() const { return static_cast<long>(m_rows.size()) - m_nDeleted; }

int CTvSqliteRecordset::IsBOF()
{
    if (m_bClosed || LiveCount() <= 0)
        return 1;
    return m_nPos < 0 ? 1 : 0;
}

int CTvSqliteRecordset::IsEOF()
{
    if (m_bClosed || LiveCount() <= 0)
        return 1;
    return m_nPos >= static_cast<long>(m_rows.size()) ? 1 : 0;
}

void CTvSqliteRecordset::MoveFirst()
{
    if (m_bClosed)
        return;
    Moved();
    m_nPos = 0;
    while (m_nPos < static_cast<long>(m_rows.size()) && m_rows[static_cast<size_t>(m_nPos)].bDeleted)
        ++m_nPos;
}

void CTvSqliteRecordset::MoveLast()
{
    if (m_bClosed)
        return;
    Moved();
    m_nPos = static_cast<long>(m_rows.size()) - 1;
    while (m_nPos >= 0 && m_rows[static_cast<size_t>(m_nPos)].bDeleted)
        --m_nPos;
    if (m_nPos < 0)
        m_nPos = static_cast<long>(m_rows.size());
}

void CTvSqliteRecordset::MoveNext()
{
    if (m_bClosed || m_nPos >= static_cast<long>(m_rows.size()))
        return;
    Moved();
    ++m_nPos;
    while (m_nPos < static_cast<long>(m_rows.size()) && m_rows[static_cast<size_t>(m_nPos)].bDeleted)
        ++m_nPos;
}

void CTvSqliteRecordset::MovePrev()
{
    if (m_bClosed || m_nPos < 0)
        return;
    Moved();
    --m_nPos;
    while (m_nPos >= 0 && m_rows[static_cast<size_t>(m_nPos)].bDeleted)
        --m_nPos;
}

void CTvSqliteRecordset::MoveTo(long nPosition)
{
    if (m_bClosed)
        return;
    Moved();
    const long size = static_cast<long>(m_rows.size());
    if (nPosition < 0) {
        m_nPos = -1;
        return;
    }
    if (m_nDeleted == 0) {
        m_nPos = std::min(nPosition, size);
        return;
    }
    long k = 0;
    for (long i = 0; i < size; ++i) {
        if (m_rows[static_cast<size_t>(i)].bDeleted)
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
    if (!m_bIndexValid) {
        m_index.clear();
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].bHasId && !m_rows[i].bDeleted)
                m_index.emplace(m_rows[i].id, static_cast<long>(i));
        m_bIndexValid = true;
    }
    auto it = m_index.find(nID);
    if (it == m_index.end())
        return 0;
    Moved();
    m_nPos = it->second;
    return 1;
}

long CTvSqliteRecordset::GetRecordCount() { return m_bClosed ? 0 : LiveCount(); }

long CTvSqliteRecordset::GetID()
{
    const Row* r = Current();
    return (r && r->bHasId) ? static_cast<long>(r->id) : -1;
}

// ---------------------------------------------------------------------------
// Searching
// ---------------------------------------------------------------------------
bool CTvSqliteRecordset::MatchingIDs(const CString& strCondition, std::set<int64_t>& ids)
{
    CTvSqliteDataSource* src = Dataset()->GetSqliteSource();
    if (strCondition == m_strFindCondition && m_nFindStamp == src->GetChangeCount() && !m_strFindCondition.IsEmpty()) {
        ids = m_findIDs;
        return true;
    }
    Statement st(src->GetDb(), "SELECT \"tv$id\" FROM (" + BuildSelect(true) + ") WHERE (" + strCondition + ")");
    if (!st.Ok())
        return false;
    BindParameters(st);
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
    const long size = static_cast<long>(m_rows.size());
    for (long i = nFrom; i >= 0 && i < size; i += nStep) {
        const Row& r = m_rows[static_cast<size_t>(i)];
        if (r.bDeleted)
            continue;
        if (any || (r.bHasId && ids.count(r.id))) {
            Moved();
            m_nPos = i;
            return 1;
        }
    }
    return 0;
}

int CTvSqliteRecordset::FindFirst(const CString& strCondition) { return Find(strCondition, 0, 1); }
int CTvSqliteRecordset::FindLast(const CString& strCondition)
{
    return Find(strCondition, static_cast<long>(m_rows.size()) - 1, -1);
}
int CTvSqliteRecordset::FindNext(const CString& strCondition)
{
    return Find(strCondition, m_nPos < 0 ? 0 : m_nPos + 1, 1);
}
int CTvSqliteRecordset::FindPrev(const CString& strCondition)
{
    const long size = static_cast<long>(m_rows.size());
    return Find(strCondition, m_nPos >= size ? size - 1 : m_nPos - 1, -1);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
int CTvSqliteRecordset::FindColumn(const CString& strName) const
{
    for (int i = 0; i < m_columns.GetSize(); ++i)
        if (m_columns[i].m_strName.CompareNoCase(strName) == 0)
            return i;
    const int dot = strName.ReverseFind('.');
    if (dot > 0)
        return FindColumn(strName.Mid(dot + 1));
    return -1;
}

int CTvSqliteRecordset::GetFieldValue(long nIndex, COleVariant& value)
{
    const Row* r = Current();
    if (!r || nIndex < 0 || nIndex >= m_columns.GetSize())
        return 0;
    if (!tv::sqlite::ValueToVariant(r->values[static_cast<size_t>(nIndex)], m_colTypes[static_cast<size_t>(nIndex)],
                                    value)) {
        // A stored value the field's type cannot hold is no value of it.
        PostError(13265, __LINE__);
        return 0;
    }
    return 1;
}

int CTvSqliteRecordset::GetFieldValue(const CString& strName, COleVariant& value)
{
    const Row* r = Current();
    if (!r)
        return 0;
    const int i = FindColumn(strName);
    if (i >= 0)
        return GetFieldValue(i, value);
    // The record's ID can always be read, whatever the field list holds.
    if (r->bHasId && strName.CompareNoCase("TvID") == 0) {
        value = COleVariant(static_cast<long>(r->id));
        return 1;
    }
    return 0;
}

int CTvSqliteRecordset::GetGeometry(CElemGeometry*& pGeo)
{
    const Row* r = Current();
    if (!r)
        return 0;
    if (Dataset()->GetSqliteSource()->TakeFailure("GetGeometry")) {
        PostError(13199, __LINE__);
        return 0;
    }
    if (!m_bGeoColumn) {
        PostError(13199, __LINE__);
        return 0;
    }
    if (!r->bHasGeo) {
        delete pGeo;
        pGeo = nullptr;
        return 0;
    }
    const BYTE* data = reinterpret_cast<const BYTE*>(r->geo.data());
    const long n = static_cast<long>(r->geo.size());
    if (pGeo && pGeo->SetData(data, n))
        return 1;
    delete pGeo;
    pGeo = CElementManager::CreateGeometryFromData(data, n);
    return pGeo ? 1 : 0;
}

int CTvSqliteRecordset::GetGeometryDirect(CElemGeometry*& pGeo)
{
    const Row* r = Current();
    if (!r || !m_bGeoColumn || !r->bHasGeo) {
        pGeo = nullptr;
        return 0;
    }
    if (!m_pLent)
        m_pLent.reset(GeometryOf(r->geo));
    pGeo = m_pLent.get();
    return pGeo ? 1 : 0;
}

int CTvSqliteRecordset::GetFieldInfos(CTvFieldInfos& infos, long)
{
    infos.RemoveAll();
    if (m_bClosed)
        return 0;
    infos.Append(m_columns);
    return 1;
}

int CTvSqliteRecordset::GetFieldInfo(long nIndex, CTvFieldInfo& info, long)
{
    if (m_bClosed || nIndex < 0 || nIndex >= m_columns.GetSize())
        return 0;
    info = m_columns[static_cast<int>(nIndex)];
    return 1;
}

int CTvSqliteRecordset::GetFieldInfo(const CString& strName, CTvFieldInfo& info, long)
{
    if (m_bClosed)
        return 0;
    const int i = FindColumn(strName);
    if (i < 0)
        return 0;
    info = m_columns[i];
    return 1;
}

long CTvSqliteRecordset::GetFieldCount() { return m_bClosed ? 0 : m_columns.GetSize(); }

int CTvSqliteRecordset::ComputeBounds(CRect2D& rc, double& dMin, double& dMax)
{
    bool first = true;
    const bool z = Dataset()->GetType() == CElemDatasetInfo::PointZ;
    dMin = dMax = 0.0;
    for (Row& r : m_rows) {
        Fresh(r);
        if (r.bDeleted || !r.bHasBounds)
            continue;
        double v = 0.0;
        if (z && r.bHasGeo) {
            std::unique_ptr<CElemGeometry> g(GeometryOf(r.geo));
            if (auto* p = dynamic_cast<CGeoPointZ*>(g.get()))
                v = p->GetPoint3D().z;
        }
        if (first) {
            rc = r.rc;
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
    m_pending.clear();
    m_bGeoPending = false;
    m_pendingGeo = CTvSqliteDatasetVector::GeometryData();
}

long CTvSqliteRecordset::AddNew(CElemGeometry* pGeo, int)
{
    if (!CheckWritable(__LINE__))
        return -1;
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("AddNew")) {
        PostError(13262, __LINE__);
        return -1;
    }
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
    CTvSqliteDatasetVector::GeometryData data;
    const int64_t id = ds->ReserveID();
    if (id == 0 || (geo && !ds->MakeGeometryData(pGeo, id, data))) {
        PostError(13262, __LINE__);
        return -1;
    }
    m_mode = modeAdd;
    m_nEditID = id;
    m_bGeoPending = geo;
    m_pendingGeo = data;
    if (geo)
        ds->GetSqliteSource()->NoteStore(*this, static_cast<long>(id));
    return static_cast<long>(id);
}

int CTvSqliteRecordset::Edit()
{
    if (!CheckWritable(__LINE__))
        return 0;
    Row* r = Current();
    if (!r || !r->bHasId) {
        PostError(IsBOF() ? 13197 : 13198, __LINE__);
        return 0;
    }
    if (Dataset()->GetSqliteSource()->TakeFailure("Edit")) {
        PostError(13262, __LINE__);
        return 0;
    }
    CancelUpdate();
    m_mode = modeEdit;
    m_nEditID = r->id;
    return 1;
}

bool CTvSqliteRecordset::SetValue(const CString& strName, const Value& v)
{
    m_pending[strName] = v;
    return true;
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
    const int idx = ds->FindField(strName);
    if (idx < 0)
        return 0;
    const CTvFieldInfo& f = ds->GetFields()[idx];
    Value v;
    if (!f.CanUpdate() || !tv::sqlite::VariantToValue(value, f.m_nType, v))
        return 0;
    return SetValue(f.m_strName, v) ? 1 : 0;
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
    CTvSqliteDatasetVector::GeometryData data;
    if (!ds->MakeGeometryData(pGeo, m_nEditID, data)) {
        PostError(13262, __LINE__);
        return 0;
    }
    m_pendingGeo = data;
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
    const CTvSqliteDatasetVector::GeometryData none;
    const bool add = m_mode == modeAdd;
    const CTvSqliteDatasetVector::GeometryData* geo = m_bGeoPending ? &m_pendingGeo : (add ? &none : nullptr);
    if (!ds->WriteRecord(add, m_nEditID, m_pending, geo)) {
        PostError(13262, __LINE__);
        return 0;
    }
    long pos = m_nPos;
    if (add) {
        // The new record is read back when the cursor visits it.
        Row r;
        r.id = m_nEditID;
        r.bHasId = true;
        r.bStale = true;
        m_rows.push_back(std::move(r));
        pos = static_cast<long>(m_rows.size()) - 1;
        if (m_bIndexValid)
            m_index[m_nEditID] = pos;
    } else if (Row* r = Current()) {
        RefreshRow(*r);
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
    Row* r = Current();
    if (!r || !r->bHasId) {
        PostError(IsBOF() ? 13197 : 13198, __LINE__);
        return 0;
    }
    CTvSqliteDatasetVector* ds = Dataset();
    if (ds->GetSqliteSource()->TakeFailure("Delete") || !ds->RemoveRecords(std::vector<int64_t>(1, r->id))) {
        PostError(13262, __LINE__);
        return 0;
    }
    CancelUpdate();
    m_pLent.reset();
    r->bDeleted = true;
    ++m_nDeleted;
    m_index.erase(r->id);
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
    std::vector<int64_t> ids;
    for (const Row& r : m_rows)
        if (!r.bDeleted && r.bHasId)
            ids.push_back(r.id);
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
    m_index.clear();
    m_nPos = static_cast<long>(m_rows.size());
    return 1;
}

void CTvSqliteRecordset::Close()
{
    if (m_bClosed)
        return;
    CancelUpdate();
    m_pLent.reset();
    std::vector<Row>().swap(m_rows);
    m_index.clear();
    m_findIDs.clear();
    m_nPos = 0;
    m_nDeleted = 0;
    m_bClosed = true;
}
