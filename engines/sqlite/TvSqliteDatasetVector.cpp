#include "engines/sqlite/TvSqliteDatasetVector.h"

#include "engines/sqlite/TvSqliteFileWatch.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/TvSqliteRecordset.h"
#include "engines/sqlite/TvSqliteVfs.h"
#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"
#include "tvgeom/ElementManager.h"
#include "tvbase/TvToolkit.h"
#include "afx/WinApi.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

using tv::sqlite::Exec;
using tv::sqlite::QuoteName;
using tv::sqlite::QuoteText;
using tv::sqlite::Savepoint;
using tv::sqlite::Statement;
using tv::sqlite::Value;

IMPLEMENT_DYNAMIC(CTvSqliteDatasetVector, CDatasetVector)

namespace {

const char* const kUnit = "TvSqliteDatasetVector";

void PostError(UINT nId, int nLine, const char* pszOperation = __builtin_FUNCTION()) { tv::sqlite::SourceInternals::PostError(nId, nLine, kUnit, pszOperation); }

// The largest record ID: IDs are 32-bit wherever the library keeps them.
constexpr int64_t kIDLimit = INT32_MAX;

// The states of a field's queries by value past their count: its index is
// decided on, or waits to be tried again.
constexpr int kDecided = 2;
constexpr int kPending = -1;

bool Finite(const CRect2D& rc)
{
    return std::isfinite(rc.left) && std::isfinite(rc.top) && std::isfinite(rc.right) && std::isfinite(rc.bottom);
}

// The size a field of a fixed-size type takes.
long FixedSize(short nType)
{
    switch (nType) {
    case dbBoolean:
    case dbByte: return 1;
    case dbInteger: return 2;
    case dbLong:
    case dbSingle: return 4;
    case dbCurrency:
    case dbDouble:
    case dbDate:
    case dbFloat: return 8;
    case dbGUID: return 16;
    default: return 0;
    }
}

}  // namespace

CTvSqliteDatasetVector::CTvSqliteDatasetVector(CTvSqliteDataSource* pSource, long nID)
{
    m_pDataSource = pSource;
    SetID(nID);
    m_nFieldGeneration = pSource->NewFieldGeneration();
    m_nWritesUndoneSeen = pSource->m_nWritesUndone;
}

CTvSqliteDatasetVector::~CTvSqliteDatasetVector()
{
    // The recordsets go first, while the engine's part of them still works;
    // the caches this dataset built go with it.
    m_recordsets.ReleaseAll();
    ReleaseAllCache();
    ForgetPendingRTree();
    Close();
    for (CTvSqliteDatasetVector*& sub : m_pOwnedSub) {
        if (!sub)
            continue;
        sub->m_bDropped = sub->m_bDropped || m_bDropped;
        delete sub;
        sub = nullptr;
    }
    m_pSubDataset1 = nullptr;
    m_pSubDataset2 = nullptr;
}

void CTvSqliteDatasetVector::DropSubDatasets()
{
    for (CTvSqliteDatasetVector* sub : m_pOwnedSub)
        if (sub)
            sub->m_bDropped = true;
}

CTvSqliteDataSource* CTvSqliteDatasetVector::GetSqliteSource() const
{
    return static_cast<CTvSqliteDataSource*>(m_pDataSource);
}

CString CTvSqliteDatasetVector::GetRTreeName() const { return m_strStoreTable + "_RTree"; }
CString CTvSqliteDatasetVector::GetLeafTableName() const { return m_strStoreTable + "_RLeaf"; }
CString CTvSqliteDatasetVector::QuotedTable() const { return QuoteName(m_strStoreTable); }
CString CTvSqliteDatasetVector::TableAlias() const { return QuoteName(m_strName); }

void CTvSqliteDatasetVector::SubDatasetTypes(int nType, int (&types)[2])
{
    types[0] = types[1] = 0;
    switch (nType) {
    case CElemDatasetInfo::Network:
        types[0] = CElemDatasetInfo::Point;
        break;
    case CElemDatasetInfo::Parcel:
        types[0] = CElemDatasetInfo::Region;
        break;
    case CElemDatasetInfo::TIN:
        types[0] = CElemDatasetInfo::PointZ;
        types[1] = CElemDatasetInfo::Region;
        break;
    default:
        break;
    }
}

CString CTvSqliteDatasetVector::SubDatasetName(int nType, int nSlot, const CString& strParent)
{
    switch (nType) {
    case CElemDatasetInfo::Network:
        return strParent + "_Node";
    case CElemDatasetInfo::Parcel:
        return strParent + "_Part";
    default:
        return strParent + (nSlot == 0 ? "_Vertex" : "_Triangle");
    }
}

int CTvSqliteDatasetVector::FindField(const CString& strName) const
{
    if (!m_bFieldIndexValid) {
        m_fieldIndex.Clear();
        m_fieldUpdatable.assign(static_cast<size_t>(m_fields.GetSize()), 0);
        for (int i = 0; i < m_fields.GetSize(); ++i) {
            m_fieldIndex.Add(m_fields[i].m_strName, i);
            m_fieldUpdatable[static_cast<size_t>(i)] = m_fields[i].CanUpdate() ? 1 : 0;
        }
        m_bFieldIndexValid = true;
    }
    return m_fieldIndex.Find(strName);
}

bool CTvSqliteDatasetVector::FieldCanUpdate(int nIndex) const
{
    if (!m_bFieldIndexValid)
        FindField(CString());
    return nIndex >= 0 && static_cast<size_t>(nIndex) < m_fieldUpdatable.size() &&
           m_fieldUpdatable[static_cast<size_t>(nIndex)] != 0;
}

void CTvSqliteDatasetVector::FieldsChanged(bool bMoved)
{
    m_bFieldIndexValid = false;
    m_writer.reset();
    m_nFieldGeneration = GetSqliteSource()->NewFieldGeneration();
    if (bMoved)
        ++m_nFieldLayout;
}

// ---------------------------------------------------------------------------
// Fields looked up by value
// ---------------------------------------------------------------------------
void CTvSqliteDatasetVector::NoteValueQuery(const std::vector<tv::sqlite::FilterShape::KeyField>& keys)
{
    for (const tv::sqlite::FilterShape::KeyField& k : keys) {
        // A name of another table of the statement is not this dataset's.
        if (!k.strQualifier.IsEmpty() && k.strQualifier.CompareNoCase(m_strName) != 0 &&
            k.strQualifier.CompareNoCase(m_strStoreTable) != 0)
            continue;
        const int idx = FindField(k.strName);
        if (idx < 0)
            continue;
        const CTvFieldInfo& f = m_fields[idx];
        // The record ID is the table's key; blobs are not looked up by value.
        if (f.m_strName.CompareNoCase("TvID") == 0 || tv::sqlite::IsBinaryFieldType(f.m_nType))
            continue;
        int& n = m_valueQueries[f.m_strName.Str()];
        if (n >= kDecided)
            continue;
        // The second query of a field by value decides: a single query
        // reads the table once, a loop of them would read it every time.
        if (n != kPending && ++n < kDecided)
            continue;
        const bool wasPending = n == kPending;
        if (IndexValueField(f.m_strName)) {
            n = kDecided;
            if (wasPending)
                --m_nValueIndexPending;
        } else if (!wasPending) {
            n = kPending;
            ++m_nValueIndexPending;
        }
    }
}

void CTvSqliteDatasetVector::SettleValueField(const CString& strField)
{
    int& n = m_valueQueries[strField.Str()];
    if (n == kPending)
        --m_nValueIndexPending;
    n = kDecided;
}

CString CTvSqliteDatasetVector::ValueIndexName(const CString& strField) const
{
    return m_strStoreTable + "_by_" + strField;
}

bool CTvSqliteDatasetVector::HasIndexOn(const CString& strField) const
{
    Statement st(GetSqliteSource()->GetDb(),
                 "SELECT 1 FROM pragma_index_list(?1) AS l, pragma_index_info(l.name) AS i "
                 "WHERE i.seqno = 0 AND i.name = ?2 COLLATE NOCASE LIMIT 1");
    if (!st.Ok())
        return true;  // cannot tell: no index is made
    st.BindText(1, m_strStoreTable);
    st.BindText(2, strField);
    return st.Step() == SQLITE_ROW;
}

bool CTvSqliteDatasetVector::IndexValueField(const CString& strField)
{
    sqlite3* db = GetSqliteSource()->GetDb();
    if (!db || m_bDropped || GetSqliteSource()->IsReadOnly() || sqlite3_db_readonly(db, "main") != 0 ||
        m_info.GetRecordCount() < kIndexMinRecords || HasIndexOn(strField))
        return true;
    // One try that does not wait for another connection's lock: the query
    // that asked for the index must not wait for it. The connection's own
    // wait comes back for every other statement.
    int64_t nWait = -1;
    {
        Statement wait(db, "PRAGMA busy_timeout");
        if (wait.Ok() && wait.Step() == SQLITE_ROW)
            nWait = wait.ColumnInt(0);
    }
    if (nWait < 0) {
        tv::sqlite::ForgetFailure();
        return true;  // the wait could not be put back: no index is made
    }
    sqlite3_busy_timeout(db, 0);
    const bool ok = Exec(db, "CREATE INDEX IF NOT EXISTS " + QuoteName(ValueIndexName(strField)) + " ON " +
                                 QuotedTable() + " (" + QuoteName(strField) + ")");
    const int rc = ok ? SQLITE_OK : sqlite3_errcode(db);
    sqlite3_busy_timeout(db, static_cast<int>(std::min<int64_t>(nWait, INT_MAX)));
    if (ok) {
        RefreshIndexInfos();
        return true;
    }
    // The index only speeds reads up: when it cannot be made, queries read
    // the table as before, and the failure is nobody's to report. A lock
    // held elsewhere passes: a later query tries again.
    tv::sqlite::ForgetFailure();
    return (rc & 0xff) != SQLITE_BUSY;
}

// ---------------------------------------------------------------------------
// Attribute indexes
// ---------------------------------------------------------------------------
int CTvSqliteDatasetVector::RefreshIndexInfos()
{
    m_indexInfos.RemoveAll();
    CTvSqliteDataSource* src = GetSqliteSource();
    sqlite3* db = src ? src->GetDb() : nullptr;
    if (!db || m_strStoreTable.IsEmpty())
        return 0;
    // The indexes of fields by value, oldest first.
    const CString prefix = ValueIndexName(CString());
    std::vector<CString> names;
    {
        Statement list(db, "SELECT name FROM pragma_index_list(?1) ORDER BY seq DESC");
        if (!list.Ok())
            return 0;
        list.BindText(1, m_strStoreTable);
        int rc;
        while ((rc = list.Step()) == SQLITE_ROW) {
            const CString name = list.ColumnText(0);
            if (name.GetLength() > prefix.GetLength() && name.Left(prefix.GetLength()).CompareNoCase(prefix) == 0)
                names.push_back(name);
        }
        if (rc != SQLITE_DONE)
            return 0;
    }
    CArray<CTvIndexInfo, CTvIndexInfo&> infos;
    for (const CString& name : names) {
        Statement cols(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
        if (!cols.Ok())
            return 0;
        cols.BindText(1, name);
        CTvIndexInfo info;
        info.m_strName = name;
        int rc;
        while ((rc = cols.Step()) == SQLITE_ROW)
            info.m_aFields.Add(cols.ColumnText(0));
        if (rc != SQLITE_DONE)
            return 0;
        infos.Add(info);
    }
    m_indexInfos.Copy(infos);
    return 1;
}

int CTvSqliteDatasetVector::DropIndex(const CString& strName)
{
    if (!CanWrite(__LINE__))
        return 0;
    CTvIndexInfo info;
    if (strName.IsEmpty() || !GetIndexInfo(strName, info))
        return 0;
    CTvSqliteDataSource* src = GetSqliteSource();
    if (src->TakeFailure("DropIndex")) {
        PostError(13262, __LINE__);
        return 0;
    }
    // No index is dropped while any statement of the store runs.
    src->DetachStreams(nullptr);
    if (!Exec(src->GetDb(), "DROP INDEX IF EXISTS " + QuoteName(info.m_strName))) {
        PostError(13262, __LINE__);
        return 0;
    }
    // Queries by value of its field no longer make it.
    for (int i = 0; i < info.m_aFields.GetSize(); ++i) {
        const int idx = FindField(info.m_aFields[i]);
        if (idx >= 0)
            SettleValueField(m_fields[idx].m_strName);
    }
    RefreshIndexInfos();
    return 1;
}

// ---------------------------------------------------------------------------
// System fields and tables
// ---------------------------------------------------------------------------
void CTvSqliteDatasetVector::SystemFields(int nType, bool bNode, CTvFieldInfos& fields)
{
    fields.RemoveAll();
    auto add = [&fields](const char* name, short type, long size, BOOL updatable) {
        CTvFieldInfo f;
        f.m_strName = name;
        f.m_nType = type;
        f.m_lSize = size;
        f.m_nSystemMark = 1;
        f.m_bUpdatable = updatable;
        f.m_bAllowZeroLength = FALSE;
        f.m_nOrdinalPosition = static_cast<short>(fields.GetSize());
        fields.Add(f);
    };
    add("TvID", dbLong, 4, FALSE);
    switch (nType) {
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::LineM:
    case CElemDatasetInfo::LineZ:
    case CElemDatasetInfo::Traverse:
        add("TvLength", dbDouble, 8, FALSE);
        break;
    case CElemDatasetInfo::Region:
    case CElemDatasetInfo::RegionZ:
    case CElemDatasetInfo::Parcel:
        add("TvArea", dbDouble, 8, FALSE);
        add("TvPerimeter", dbDouble, 8, FALSE);
        break;
    case CElemDatasetInfo::Network:
        add("TvEdgeID", dbLong, 4, TRUE);
        add("TvFNode", dbLong, 4, TRUE);
        add("TvTNode", dbLong, 4, TRUE);
        add("TvLength", dbDouble, 8, FALSE);
        add("TvResistanceA", dbDouble, 8, TRUE);
        add("TvResistanceB", dbDouble, 8, TRUE);
        break;
    default:
        break;
    }
    if (bNode)
        add("TvNodeID", dbLong, 4, TRUE);
    if (nType != CElemDatasetInfo::Tabular) {
        add("TvGeometry", dbLongBinary, 0, FALSE);
        add("TvSdriW", dbDouble, 8, FALSE);
        add("TvSdriN", dbDouble, 8, FALSE);
        add("TvSdriE", dbDouble, 8, FALSE);
        add("TvSdriS", dbDouble, 8, FALSE);
    }
}

bool CTvSqliteDatasetVector::CreateTables()
{
    sqlite3* db = GetSqliteSource()->GetDb();
    CString sql = "CREATE TABLE " + QuotedTable() + " (";
    for (int i = 0; i < m_fields.GetSize(); ++i) {
        const CTvFieldInfo& f = m_fields[i];
        if (i)
            sql += ", ";
        sql += QuoteName(f.m_strName);
        sql += f.m_strName == "TvID" ? CString(" INTEGER PRIMARY KEY") : " " + CString(tv::sqlite::DeclaredType(f.m_nType));
    }
    sql += ")";
    if (!Exec(db, sql))
        return false;
    if (HasGeometry()) {
        if (!Exec(db, "CREATE VIRTUAL TABLE " + QuoteName(GetRTreeName()) + " USING rtree(id, minX, maxX, minY, maxY)"))
            return false;
        m_bRTree = true;
    }
    IndexTopologyFields();
    return true;
}

void CTvSqliteDatasetVector::IndexTopologyFields()
{
    sqlite3* db = GetSqliteSource()->GetDb();
    if (!db || sqlite3_db_readonly(db, "main") != 0)
        return;
    static const char* const names[] = {"TvFNode", "TvTNode", "TvEdgeID", "TvNodeID"};
    // The analyses read a network's arcs one node at a time: the TvID, ends
    // and edge ID of the arcs from (or to) a node, in TvID order. A network
    // made now gets its from- and to-node indexes with those columns too, in
    // that order, so such a query reads the index alone and needs no sort.
    // A file whose network has the one-column indexes keeps them (the
    // queries answer the same through them).
    const bool network = GetType() == CElemDatasetInfo::Network && FindField("TvFNode") >= 0 &&
                         FindField("TvTNode") >= 0 && FindField("TvEdgeID") >= 0;
    for (const char* name : names) {
        if (FindField(name) < 0)
            continue;
        CString columns = QuoteName(name);
        if (network && (std::strcmp(name, "TvFNode") == 0 || std::strcmp(name, "TvTNode") == 0))
            columns += std::strcmp(name, "TvFNode") == 0 ? ", \"TvID\", \"TvTNode\", \"TvEdgeID\""
                                                          : ", \"TvID\", \"TvFNode\", \"TvEdgeID\"";
        Exec(db, "CREATE INDEX IF NOT EXISTS " + QuoteName(m_strStoreTable + "_" + name) + " ON " + QuotedTable() +
                     " (" + columns + ")");
    }
}

bool CTvSqliteDatasetVector::DropTables()
{
    // No table is dropped while any statement of the store runs.
    GetSqliteSource()->DetachStreams(nullptr);
    ForgetPendingRTree();
    m_writer.reset();
    sqlite3* db = GetSqliteSource()->GetDb();
    if (!Exec(db, "DROP TABLE IF EXISTS " + QuoteName(GetRTreeName())))
        return false;
    if (!Exec(db, "DROP TABLE IF EXISTS " + QuoteName(GetLeafTableName())))
        return false;
    return Exec(db, "DROP TABLE IF EXISTS " + QuotedTable());
}

bool CTvSqliteDatasetVector::FillRTree()
{
    GetSqliteSource()->DetachStreams(this);
    sqlite3* db = GetSqliteSource()->GetDb();
    const CString rtree = QuoteName(GetRTreeName());
    if (!m_bRTree) {
        if (!Exec(db, "CREATE VIRTUAL TABLE " + rtree + " USING rtree(id, minX, maxX, minY, maxY)"))
            return false;
        m_bRTree = true;
    }
    // Every record is entered: none is held back any more.
    ForgetPendingRTree();
    return Exec(db, "DELETE FROM " + rtree) &&
           Exec(db, "INSERT INTO " + rtree + " SELECT \"TvID\", \"TvSdriW\", \"TvSdriE\", \"TvSdriS\", \"TvSdriN\" FROM " +
                        QuotedTable() + " WHERE \"TvSdriW\" IS NOT NULL AND \"TvSdriE\" IS NOT NULL AND "
                                        "\"TvSdriS\" IS NOT NULL AND \"TvSdriN\" IS NOT NULL");
}

// ---------------------------------------------------------------------------
// Catalogue
// ---------------------------------------------------------------------------
bool CTvSqliteDatasetVector::InsertFieldRow(const CTvFieldInfo& f)
{
    Statement st(GetSqliteSource()->GetDb(),
                 "INSERT INTO TvFields (DatasetID, Ordinal, Name, Type, Size, Attributes, Required, AllowZeroLength, "
                 "CollatingOrder, ForeignName, DefaultValue, ValidationRule, ValidationText, SystemMark, Updatable) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    if (!st.Ok())
        return false;
    st.BindInt(1, GetID());
    st.BindInt(2, f.m_nOrdinalPosition);
    st.BindText(3, f.m_strName);
    st.BindInt(4, f.m_nType);
    st.BindInt(5, f.m_lSize);
    st.BindInt(6, f.m_lAttributes);
    st.BindInt(7, f.m_bRequired);
    st.BindInt(8, f.m_bAllowZeroLength);
    st.BindInt(9, f.m_lCollatingOrder);
    st.BindText(10, f.m_strForeignName);
    st.BindText(11, f.m_strDefaultValue);
    st.BindText(12, f.m_strValidationRule);
    st.BindText(13, f.m_strValidationText);
    st.BindInt(14, f.m_nSystemMark);
    st.BindInt(15, f.m_bUpdatable);
    return st.Run();
}

bool CTvSqliteDatasetVector::RewriteFieldRows()
{
    Statement del(GetSqliteSource()->GetDb(), "DELETE FROM TvFields WHERE DatasetID = ?1");
    del.BindInt(1, GetID());
    if (!del.Ok() || !del.Run())
        return false;
    for (int i = 0; i < m_fields.GetSize(); ++i)
        if (!InsertFieldRow(m_fields[i]))
            return false;
    return true;
}

bool CTvSqliteDatasetVector::LoadFields()
{
    Statement st(GetSqliteSource()->GetDb(),
                 "SELECT Name, Type, Size, Attributes, Required, AllowZeroLength, CollatingOrder, ForeignName, "
                 "DefaultValue, ValidationRule, ValidationText, SystemMark, Updatable FROM TvFields "
                 "WHERE DatasetID = ?1 ORDER BY Ordinal");
    if (!st.Ok())
        return false;
    st.BindInt(1, GetID());
    CTvFieldInfos fields;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        CTvFieldInfo f;
        f.m_strName = st.ColumnText(0);
        f.m_nType = static_cast<short>(st.ColumnInt(1));
        f.m_lSize = static_cast<long>(st.ColumnInt(2));
        f.m_lAttributes = static_cast<long>(st.ColumnInt(3));
        f.m_bRequired = static_cast<BOOL>(st.ColumnInt(4));
        f.m_bAllowZeroLength = static_cast<BOOL>(st.ColumnInt(5));
        f.m_lCollatingOrder = static_cast<long>(st.ColumnInt(6));
        f.m_strForeignName = st.ColumnText(7);
        f.m_strDefaultValue = st.ColumnText(8);
        f.m_strValidationRule = st.ColumnText(9);
        f.m_strValidationText = st.ColumnText(10);
        f.m_nSystemMark = static_cast<short>(st.ColumnInt(11));
        f.m_bUpdatable = static_cast<BOOL>(st.ColumnInt(12));
        f.m_nOrdinalPosition = static_cast<short>(fields.GetSize());
        fields.Add(f);
    }
    if (rc != SQLITE_DONE || fields.GetSize() == 0)
        return false;
    m_fields.RemoveAll();
    m_fields.Append(fields);
    FieldsChanged(true);
    return true;
}

bool CTvSqliteDatasetVector::WriteCatalogueRow()
{
    Statement st(GetSqliteSource()->GetDb(),
                 "UPDATE TvDatasets SET Name = ?1, TableName = ?2, Description = ?3, Type = ?4, BoundsLeft = ?5, "
                 "BoundsTop = ?6, BoundsRight = ?7, BoundsBottom = ?8, BoundsFromRecords = ?9, IndexedLeft = ?10, "
                 "IndexedTop = ?11, IndexedRight = ?12, IndexedBottom = ?13, MinZ = ?14, MaxZ = ?15, "
                 "ExtremumValid = ?16, ElementCount = ?17, RecordCount = ?18, Options = ?19, "
                 "Style = ?20, Charset = ?21, EncType = ?22, Zipped = ?23, Pyramid = ?24, TolFuzzy = ?25, "
                 "TolDangle = ?26, TolNodeSnap = ?27, TolSmallPolygon = ?28, TolGrain = ?29, IndexType = ?30, "
                 "IndexLevel = ?31, IndexText1 = ?32, IndexText2 = ?33, IndexTileWidth = ?34, "
                 "IndexTileHeight = ?35, IndexCenterX = ?36, IndexCenterY = ?37, IndexGrid1 = ?38, "
                 "IndexGrid2 = ?39, IndexGrid3 = ?40, IndexExtra = ?41, IndexExtraN = ?42, RTree = ?43, "
                 "DateCreated = ?44, DateUpdated = ?45 WHERE DatasetID = ?46");
    if (!st.Ok())
        return false;
    const CElemDatasetInfo& i = m_info;
    const TvSpatialIndexInfo& x = *m_pSpatialIndexInfo;
    const CRect2D b = i.GetBounds(), ib = i.GetIndexedBounds();
    st.BindText(1, m_strName);
    st.BindText(2, m_strStoreTable);
    st.BindText(3, m_strDescription);
    st.BindInt(4, static_cast<int>(i.GetType()));
    st.BindDouble(5, b.left);
    st.BindDouble(6, b.top);
    st.BindDouble(7, b.right);
    st.BindDouble(8, b.bottom);
    st.BindInt(9, m_bBoundsFromRecords ? 1 : 0);
    st.BindDouble(10, ib.left);
    st.BindDouble(11, ib.top);
    st.BindDouble(12, ib.right);
    st.BindDouble(13, ib.bottom);
    st.BindDouble(14, i.GetMinZ());
    st.BindDouble(15, i.GetMaxZ());
    st.BindInt(16, i.IsValidExtremum());
    st.BindInt(17, i.GetElementCount());
    st.BindInt(18, i.GetRecordCount());
    st.BindInt(19, static_cast<int64_t>(i.GetOptions()));
    st.BindInt(20, i.HasStyle());
    st.BindInt(21, i.GetCharset());
    st.BindInt(22, i.GetEncType());
    st.BindInt(23, i.IsZipped());
    st.BindInt(24, i.HasPyramid());
    st.BindDouble(25, i.GetToleranceFuzzy());
    st.BindDouble(26, i.GetToleranceDangle());
    st.BindDouble(27, i.GetToleranceNodeSnap());
    st.BindDouble(28, i.GetToleranceSmallPolygon());
    st.BindDouble(29, i.GetToleranceGrain());
    st.BindInt(30, x.nType);
    st.BindInt(31, x.nLevel);
    st.BindText(32, x.strText1);
    st.BindText(33, x.strText2);
    st.BindDouble(34, x.dTileWidth);
    st.BindDouble(35, x.dTileHeight);
    st.BindDouble(36, x.pntCenter.x);
    st.BindDouble(37, x.pntCenter.y);
    st.BindDouble(38, x.dGridSize1);
    st.BindDouble(39, x.dGridSize2);
    st.BindDouble(40, x.dGridSize3);
    st.BindDouble(41, x.dExtraParam);
    st.BindInt(42, x.nExtraParam);
    st.BindInt(43, m_bRTree ? 1 : 0);
    st.BindDouble(44, static_cast<double>(static_cast<DATE>(m_dtCreated)));
    st.BindDouble(45, static_cast<double>(static_cast<DATE>(m_dtUpdated)));
    st.BindInt(46, GetID());
    sqlite3* db = GetSqliteSource()->GetDb();
    if (!st.Run() || sqlite3_changes(db) != 1)
        return false;
    // A next ID that counts writes since undone is read again first; while
    // it cannot be, the catalogue's is left as it is.
    if (!m_bDropped && NextIDUndone() && !FollowFile())
        return true;
    // The next ID goes past every ID the dataset handed out (those of its
    // records not written yet too), but only over what the dataset has seen
    // of the file: a next ID that another connection raised the file's to
    // stays as it is, for the dataset to find at its next look (else a
    // record under an ID that connection handed out would not be refused).
    Statement next(db, "UPDATE TvDatasets SET NextID = ?2 WHERE DatasetID = ?1 AND coalesce(NextID, 0) < ?2 AND "
                       "coalesce(NextID, 0) <= ?3 AND NOT EXISTS (SELECT 1 FROM " + QuotedTable() +
                           " WHERE \"TvID\" >= ?3)");
    next.BindInt(1, GetID());
    next.BindInt(2, i.GetNextID());
    next.BindInt(3, m_nFileNextID);
    if (!next.Ok() || !next.Run())
        return false;
    if (sqlite3_changes(db) == 1)
        m_nFileNextID = std::max<int64_t>(m_nFileNextID, i.GetNextID());
    return true;
}

bool CTvSqliteDatasetVector::LoadFromCatalogue()
{
    sqlite3* db = GetSqliteSource()->GetDb();
    Statement st(db,
                 "SELECT Name, TableName, Description, Type, BoundsLeft, BoundsTop, BoundsRight, BoundsBottom, "
                 "BoundsFromRecords, IndexedLeft, IndexedTop, IndexedRight, IndexedBottom, MinZ, MaxZ, "
                 "ExtremumValid, NextID, Options, Style, Charset, EncType, Zipped, Pyramid, TolFuzzy, TolDangle, "
                 "TolNodeSnap, TolSmallPolygon, TolGrain, IndexType, IndexLevel, IndexText1, IndexText2, "
                 "IndexTileWidth, IndexTileHeight, IndexCenterX, IndexCenterY, IndexGrid1, IndexGrid2, IndexGrid3, "
                 "IndexExtra, IndexExtraN, RTree, DateCreated, DateUpdated FROM TvDatasets WHERE DatasetID = ?1");
    if (!st.Ok())
        return false;
    st.BindInt(1, GetID());
    if (st.Step() != SQLITE_ROW)
        return false;
    const int type = static_cast<int>(st.ColumnInt(3));
    if (!IsValidDatasetType(type) || !IsVectorType(type))
        return false;
    m_strName = st.ColumnText(0);
    m_strStoreTable = st.ColumnText(1);
    m_strDescription = st.ColumnText(2);
    CElemDatasetInfo i;
    i.SetType(static_cast<CElemDatasetInfo::Type>(type));
    i.SetBounds(CRect2D(st.ColumnDouble(4), st.ColumnDouble(5), st.ColumnDouble(6), st.ColumnDouble(7)));
    m_bBoundsFromRecords = st.ColumnInt(8) != 0;
    i.SetIndexedBounds(CRect2D(st.ColumnDouble(9), st.ColumnDouble(10), st.ColumnDouble(11), st.ColumnDouble(12)));
    i.SetMinZ(st.ColumnDouble(13));
    i.SetMaxZ(st.ColumnDouble(14));
    i.SetExtremumValid(static_cast<int>(st.ColumnInt(15)));
    // Record IDs are 32-bit throughout the library (leaf blocks and ID
    // lists store them so); a next ID of 2^31 only says the dataset is full.
    const int64_t nextID = st.ColumnInt(16);
    if (nextID > kIDLimit + 1 || nextID < INT32_MIN) {
        PostError(13104, __LINE__);
        return false;
    }
    i.SetNextID(static_cast<long>(nextID));
    i.SetOptions(static_cast<unsigned long>(st.ColumnInt(17)));
    i.SetStyleFlag(static_cast<int>(st.ColumnInt(18)));
    i.SetCharset(static_cast<unsigned char>(st.ColumnInt(19)));
    i.SetEncType(static_cast<int>(st.ColumnInt(20)));
    i.SetZippedFlag(static_cast<int>(st.ColumnInt(21)));
    i.SetPyramidFlag(static_cast<int>(st.ColumnInt(22)));
    i.SetToleranceFuzzy(st.ColumnDouble(23));
    i.SetToleranceDangle(st.ColumnDouble(24));
    i.SetToleranceNodeSnap(st.ColumnDouble(25));
    i.SetToleranceSmallPolygon(st.ColumnDouble(26));
    i.SetToleranceGrain(st.ColumnDouble(27));
    TvSpatialIndexInfo x;
    x.nType = static_cast<long>(st.ColumnInt(28));
    x.nLevel = static_cast<long>(st.ColumnInt(29));
    x.strText1 = st.ColumnText(30);
    x.strText2 = st.ColumnText(31);
    x.dTileWidth = st.ColumnDouble(32);
    x.dTileHeight = st.ColumnDouble(33);
    x.pntCenter = CPoint2D(st.ColumnDouble(34), st.ColumnDouble(35));
    x.dGridSize1 = st.ColumnDouble(36);
    x.dGridSize2 = st.ColumnDouble(37);
    x.dGridSize3 = st.ColumnDouble(38);
    x.dExtraParam = st.ColumnDouble(39);
    x.nExtraParam = static_cast<long>(st.ColumnInt(40));
    m_bRTree = st.ColumnInt(41) != 0;
    m_dtCreated = COleDateTime(static_cast<DATE>(st.ColumnDouble(42)));
    m_dtUpdated = COleDateTime(static_cast<DATE>(st.ColumnDouble(43)));
    if (m_strStoreTable.IsEmpty() || !LoadFields())
        return false;

    // The counts and the next ID come from the records themselves, so that
    // they are right even when the info record was not saved last time.
    {
        Statement count(db, "SELECT COUNT(*), MAX(\"TvID\"), MIN(\"TvID\") FROM " + QuotedTable());
        if (!count.Ok() || count.Step() != SQLITE_ROW)
            return false;
        const long n = static_cast<long>(count.ColumnInt(0));
        i.SetElementCount(n);
        i.SetRecordCount(n);
        if (!count.ColumnIsNull(1)) {
            // A stored ID outside the 32-bit range (or one that is not an
            // integer at all) cannot be carried by the library's ID lists.
            const Value hi = count.Column(1);
            const Value lo = count.Column(2);
            if (hi.kind != Value::Integer || lo.kind != Value::Integer || hi.i > kIDLimit || lo.i < INT32_MIN) {
                PostError(13104, __LINE__);
                return false;
            }
            if (hi.i + 1 > i.GetNextID())
                i.SetNextID(static_cast<long>(hi.i + 1));
        }
    }
    // What the file holds is all the dataset knows of the IDs handed out:
    // any below its next ID may be taken (also after a rollback, by
    // another connection since the dataset reserved its own).
    m_nFileNextID = i.GetNextID();
    m_nTakenBelow = m_nFileNextID;
    m_bNextIDUndone = false;
    m_nWritesUndoneSeen = GetSqliteSource()->m_nWritesUndone;
    if (i.GetNextID() < 1)
        i.SetNextID(1);
    m_info = i;
    m_nFileGeneration = GetSqliteSource()->m_nFileGeneration;
    SetSpatialIndexInfo(x);
    m_info.SetModifiedFlag(0);
    if (!LoadEvent())
        return false;
    // The list is only read: a file whose indexes cannot be listed still opens.
    RefreshIndexInfos();
    // Files written before the topology fields were indexed get their indexes.
    if (type == CElemDatasetInfo::Network || FindField("TvNodeID") >= 0)
        IndexTopologyFields();

    m_bUnloaded = false;
    return LoadSubDatasets();
}

bool CTvSqliteDatasetVector::Reload()
{
    if (LoadFromCatalogue())
        return true;
    // Only a row that is certainly gone lets the object go: a caller may
    // hold it (and its recordsets) still.
    Statement row(GetSqliteSource()->GetDb(), "SELECT 1 FROM TvDatasets WHERE DatasetID = ?1");
    row.BindInt(1, GetID());
    if (row.Ok() && row.Step() == SQLITE_DONE)
        return false;
    KeepUnloaded();
    return true;
}

void CTvSqliteDatasetVector::KeepUnloaded()
{
    m_bUnloaded = true;
    m_bOpen = false;
    // What it held of its info record is not the file's: nothing is saved.
    m_info.SetModifiedFlag(0);
    ForgetPendingRTree();
    for (CTvSqliteDatasetVector* sub : m_pOwnedSub)
        if (sub)
            sub->KeepUnloaded();
}

bool CTvSqliteDatasetVector::LoadSubDatasets()
{
    // Each child row goes into the first free slot of its type, so that a
    // sub-dataset missing from the store leaves its own slot empty.
    int types[2];
    SubDatasetTypes(GetType(), types);
    long ids[2] = {0, 0};
    if (types[0]) {
        Statement sub(GetSqliteSource()->GetDb(),
                      "SELECT DatasetID, Type FROM TvDatasets WHERE ParentID = ?1 ORDER BY DatasetID");
        sub.BindInt(1, GetID());
        if (!sub.Ok())
            return false;
        int rc;
        while ((rc = sub.Step()) == SQLITE_ROW) {
            const int type = static_cast<int>(sub.ColumnInt(1));
            for (int k = 0; k < 2; ++k) {
                if (!ids[k] && types[k] && types[k] == type) {
                    ids[k] = static_cast<long>(sub.ColumnInt(0));
                    break;
                }
            }
        }
        // A list cut short says nothing of the sub-datasets it did not
        // reach: the dataset is not loaded (rather than loaded without them).
        if (rc != SQLITE_DONE)
            return false;
    }
    bool unreadable = false;
    for (int k = 0; k < 2; ++k) {
        CTvSqliteDatasetVector*& owned = m_pOwnedSub[k];
        if (owned && owned->GetID() != ids[k]) {
            owned->m_bDropped = true;
            delete owned;
            owned = nullptr;
        }
        // A sub-dataset read again (a rollback) is an object callers may
        // hold: it stays when it cannot be read, and so does this dataset.
        const bool held = owned != nullptr;
        if (ids[k] && !owned)
            owned = new CTvSqliteDatasetVector(GetSqliteSource(), ids[k]);
        if (owned && !owned->LoadFromCatalogue()) {
            if (held) {
                unreadable = true;
            } else {
                owned->m_bDropped = true;
                delete owned;
                owned = nullptr;
            }
        }
        if (owned) {
            owned->m_pParent = this;
            owned->m_bOpen = m_bOpen;
        }
    }
    SetSubDataset1(m_pOwnedSub[0]);
    SetSubDataset2(m_pOwnedSub[1]);
    // A network is nothing without its nodes; the parts of a parcel or a
    // TIN that are gone are absent.
    return !unreadable && (GetType() != CElemDatasetInfo::Network || m_pOwnedSub[0] != nullptr);
}

// ---------------------------------------------------------------------------
// The dataset base
// ---------------------------------------------------------------------------
int CTvSqliteDatasetVector::CanUpdate()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    return (src && src->GetDb() && !src->IsReadOnly() && !m_bDropped && !m_bUnloaded) ? 1 : 0;
}

bool CTvSqliteDatasetVector::CanQuery(int nLine)
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !src->GetDb() || m_bDropped) {
        PostError(13202, nLine);
        return false;
    }
    if (!m_bOpen) {
        PostError(13200, nLine);
        return false;
    }
    return true;
}

bool CTvSqliteDatasetVector::CanWrite(int nLine)
{
    if (!CanQuery(nLine))
        return false;
    if (GetSqliteSource()->IsReadOnly()) {
        PostError(13109, nLine);
        return false;
    }
    return true;
}

int CTvSqliteDatasetVector::Open()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !src->GetDb() || m_bDropped) {
        PostError(13202, __LINE__);
        return 0;
    }
    if (m_bOpen)
        return 1;
    if (src->TakeFailure("OpenDataset")) {
        PostError(13104, __LINE__);
        return 0;
    }
    // Not read again after a rollback: read now. A sub-dataset is read with
    // the dataset it belongs to, when that one opens.
    if (m_bUnloaded && (m_pParent || !Reload() || m_bUnloaded)) {
        PostError(13104, __LINE__);
        return 0;
    }
    m_bOpen = true;
    for (CTvSqliteDatasetVector* sub : m_pOwnedSub)
        if (sub)
            sub->m_bOpen = true;
    return 1;
}

void CTvSqliteDatasetVector::Close()
{
    for (CTvSqliteDatasetVector* sub : m_pOwnedSub)
        if (sub)
            sub->Close();
    if (!m_bOpen)
        return;
    if (IsModified() && CanUpdate())
        SaveInfo();
    m_bOpen = false;
}

bool CTvSqliteDatasetVector::CanWriteCatalogue(int nLine, const char* pszOperation)
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !src->GetDb() || m_bDropped) {
        PostError(13202, nLine, pszOperation);
        return false;
    }
    if (m_bUnloaded) {
        PostError(13104, nLine, pszOperation);
        return false;
    }
    if (src->IsReadOnly()) {
        PostError(13117, nLine, pszOperation);
        return false;
    }
    return true;
}

int CTvSqliteDatasetVector::SaveInfo()
{
    if (!CanWriteCatalogue(__LINE__))
        return 0;
    CTvSqliteDataSource* src = GetSqliteSource();
    // Either name fails it: "SaveInfo" reaches a dataset's SaveInfo called
    // on its own as well.
    if (src->TakeFailure("SaveDatasetInfo") || src->TakeFailure("SaveInfo") || !WriteCatalogueRow()) {
        PostError(13262, __LINE__);
        return 0;
    }
    m_info.SetModifiedFlag(0);
    for (CTvSqliteDatasetVector* sub : m_pOwnedSub)
        if (sub && sub->IsModified())
            sub->SaveInfo();
    return 1;
}

int CTvSqliteDatasetVector::Rename(const CString& strNewName)
{
    if (!CanWriteCatalogue(__LINE__))
        return 0;
    CTvSqliteDataSource* src = GetSqliteSource();
    // The dataset's own name in other letters is free; any other name must
    // be valid and free (a sub-dataset's name need only be valid).
    int code = 0;
    const bool self = strNewName.CompareNoCase(m_strName) == 0;
    const bool ok = (self || m_pParent) ? src->IsValidFieldOrTableName(strNewName, code)
                                         : src->IsAvailableDatasetName(strNewName, nullptr);
    if (!ok || src->TakeFailure("Rename")) {
        PostError(13154, __LINE__);
        return 0;
    }
    Savepoint sp(src->GetDb());
    const CString old = m_strName;
    m_strName = strNewName;
    CString oldSub[2];
    // The next IDs the rows would have stored are not the file's when the
    // rows go back.
    const int64_t oldNext = m_nFileNextID;
    int64_t oldSubNext[2] = {0, 0};
    bool done = sp.Ok() && WriteCatalogueRow();
    for (int k = 0; k < 2; ++k) {
        CTvSqliteDatasetVector* sub = m_pOwnedSub[k];
        if (!sub)
            continue;
        oldSub[k] = sub->m_strName;
        oldSubNext[k] = sub->m_nFileNextID;
        sub->m_strName = SubDatasetName(GetType(), k, strNewName);
        done = done && sub->WriteCatalogueRow();
    }
    if (!done || !sp.Commit()) {
        m_strName = old;
        m_nFileNextID = oldNext;
        for (int k = 0; k < 2; ++k) {
            if (m_pOwnedSub[k]) {
                m_pOwnedSub[k]->m_strName = oldSub[k];
                m_pOwnedSub[k]->m_nFileNextID = oldSubNext[k];
            }
        }
        PostError(13262, __LINE__);
        return 0;
    }
    return 1;
}

int CTvSqliteDatasetVector::ComputeBounds()
{
    if (!CanQuery(__LINE__))
        return 0;
    if (GetSqliteSource()->TakeFailure("ComputeBounds")) {
        PostError(13139, __LINE__);
        return 0;
    }
    if (!HasGeometry())
        return 1;
    Statement st(GetSqliteSource()->GetDb(), "SELECT MIN(\"TvSdriW\"), MAX(\"TvSdriN\"), MAX(\"TvSdriE\"), "
                                             "MIN(\"TvSdriS\") FROM " + QuotedTable() +
                                                 " WHERE \"TvGeometry\" IS NOT NULL AND \"TvSdriW\" IS NOT NULL");
    if (!st.Ok() || st.Step() != SQLITE_ROW) {
        PostError(13139, __LINE__);
        return 0;
    }
    if (st.ColumnIsNull(0)) {
        SetBounds(CRect2D());
        m_bBoundsFromRecords = false;
    } else {
        SetBounds(CRect2D(st.ColumnDouble(0), st.ColumnDouble(1), st.ColumnDouble(2), st.ColumnDouble(3)));
        m_bBoundsFromRecords = true;
    }
    return 1;
}

void CTvSqliteDatasetVector::Touch()
{
    // The update date has whole seconds: a bulk write reads the clock's
    // date once a second, not once per record.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now != m_nLastTouch) {
        m_nLastTouch = now;
        m_dtUpdated = COleDateTime::GetCurrentTime();
    }
    m_info.SetModifiedFlag(1);
    GetSqliteSource()->NoteChange();
}

void CTvSqliteDatasetVector::UnionRecordBounds(const CRect2D& rc)
{
    if (!m_bBoundsFromRecords) {
        m_info.SetBounds(rc);
        m_bBoundsFromRecords = true;
        return;
    }
    CRect2D u;
    u.UnionRect(m_info.GetBounds(), rc, FALSE);
    m_info.SetBounds(u);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
BOOL CTvSqliteDatasetVector::HasGeometry() { return GetType() != CElemDatasetInfo::Tabular ? TRUE : FALSE; }

bool CTvSqliteDatasetVector::MakeGeometryData(const CElemGeometry* pGeo, int64_t nID, GeometryData& out) const
{
    // The blob keeps its buffer from one record to the next.
    out.bPresent = false;
    out.bBounds = false;
    out.rc = CRect2D();
    out.dLength = out.dArea = out.dPerimeter = 0.0;
    if (!pGeo) {
        out.blob.clear();
        return true;
    }
    // The caller's geometry is serialised as it is; the stored form then
    // takes the record's ID in place of the geometry's own (64 bits,
    // little-endian, after the 32-bit type code).
    const long n = pGeo->GetSize();
    if (n < 12)
        return false;
    out.blob.resize(static_cast<size_t>(n));
    if (!pGeo->GetData(reinterpret_cast<BYTE*>(&out.blob[0]), n))
        return false;
    const uint64_t id = static_cast<uint64_t>(nID);
    for (int k = 0; k < 8; ++k)
        out.blob[4 + static_cast<size_t>(k)] = static_cast<char>((id >> (8 * k)) & 0xFF);
    out.bPresent = true;
    out.rc = pGeo->GetBounds();
    out.bBounds = !pGeo->IsEmpty() && Finite(out.rc);
    // Only the measures the dataset keeps in its system fields.
    switch (GetType()) {
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::LineM:
    case CElemDatasetInfo::LineZ:
    case CElemDatasetInfo::Traverse:
    case CElemDatasetInfo::Network:
        out.dLength = pGeo->GetLength();
        break;
    case CElemDatasetInfo::Region:
    case CElemDatasetInfo::RegionZ:
    case CElemDatasetInfo::Parcel:
        out.dArea = pGeo->GetArea();
        out.dPerimeter = pGeo->GetPerimeter();
        break;
    default:
        break;
    }
    return true;
}

bool CTvSqliteDatasetVector::NextIDUndone()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (m_nWritesUndoneSeen != src->m_nWritesUndone) {
        m_nWritesUndoneSeen = src->m_nWritesUndone;
        m_bNextIDUndone = true;
    }
    // The data source counts a transaction, and the connection is in none:
    // SQLite rolled it back by itself.
    if (src->IsTransStarted() && m_nLostTransSeen != src->m_nTransactions && src->GetDb() &&
        sqlite3_get_autocommit(src->GetDb())) {
        m_nLostTransSeen = src->m_nTransactions;
        m_bNextIDUndone = true;
    }
    return m_bNextIDUndone;
}

bool CTvSqliteDatasetVector::FollowFile(bool bAlways)
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !src->GetDb() || m_bDropped || m_bUnloaded)
        return false;
    const bool undone = NextIDUndone();
    const uint64_t generation = src->FileGeneration();
    const bool read = bAlways || undone || generation != m_nFileGeneration;
    if (read) {
        sqlite3* db = src->GetDb();
        Statement count(db, "SELECT COUNT(*), MAX(\"TvID\") FROM " + QuotedTable());
        if (!count.Ok() || count.Step() != SQLITE_ROW)
            return false;
        const long n = static_cast<long>(count.ColumnInt(0));
        int64_t fileNext = 0;
        const Value hi = count.Column(1);
        if (hi.kind == Value::Integer)
            fileNext = hi.i + 1;
        Statement stored(db, "SELECT NextID FROM TvDatasets WHERE DatasetID = ?1");
        stored.BindInt(1, GetID());
        if (stored.Ok() && stored.Step() == SQLITE_ROW)
            fileNext = std::max(fileNext, stored.ColumnInt(0));
        if (undone) {
            // The next ID held may count IDs of writes that are gone: the
            // file's is taken as it is. IDs below it are taken only when
            // another connection wrote since the dataset last looked.
            if (generation != m_nFileGeneration)
                m_nTakenBelow = std::max(m_nTakenBelow, fileNext);
            m_nFileNextID = fileNext;
            m_bNextIDUndone = false;
        } else {
            NoteFileNextID(fileNext);
        }
        m_info.SetElementCount(n);
        m_info.SetRecordCount(n);
        const int64_t next = std::max<int64_t>(m_info.GetNextID(), fileNext);
        m_info.SetNextID(static_cast<long>(std::min<int64_t>(next, kIDLimit + 1)));
        m_nFileGeneration = generation;
    }
    // The comparison holds for the rest of the client's transaction.
    if (src->IsTransStarted())
        m_nComparedInTrans = src->m_nTransactions;
    return read;
}

void CTvSqliteDatasetVector::NoteFileNextID(int64_t nNext)
{
    if (nNext <= m_nFileNextID)
        return;
    m_nTakenBelow = std::max(m_nTakenBelow, nNext);
    m_nFileNextID = nNext;
}

long CTvSqliteDatasetVector::GetObjectCount()
{
    FollowFile();
    return CDatasetVector::GetObjectCount();
}

long CTvSqliteDatasetVector::GetObjectCountDirectly()
{
    FollowFile();
    return CDatasetVector::GetObjectCountDirectly();
}

long CTvSqliteDatasetVector::GetMaxID()
{
    FollowFile();
    return CDatasetVector::GetMaxID();
}

int64_t CTvSqliteDatasetVector::ReserveID()
{
    // Another program may have appended since: the next ID is the file's.
    FollowFile();
    int64_t id = m_info.GetNextID();
    if (id < 1)
        id = 1;
    // Past the largest 32-bit ID nothing is handed out: wrapping round
    // would give a new record the ID of an existing one.
    if (id > kIDLimit)
        return 0;
    m_info.SetNextID(static_cast<long>(id + 1));
    m_info.SetModifiedFlag(1);
    return id;
}

// ---------------------------------------------------------------------------
// Record writes: statements kept per dataset
// ---------------------------------------------------------------------------
struct CTvSqliteDatasetVector::WriteState {
    int nFields = 0;
    // Positions of the fields the engine fills itself (-1: the dataset has
    // no such system field).
    int nID = -1, nGeo = -1, nW = -1, nN = -1, nE = -1, nS = -1;
    int nLength = -1, nArea = -1, nPerimeter = -1, nEdgeID = -1, nNodeID = -1;
    // What an insert binds for a field it is not given: the field's default
    // value as text (the column's affinity converts it as it converts the
    // column's DEFAULT), or null.
    std::vector<Value> defaults;
    CString strInsert;
    Statement insert;
    // The insert that also checks the file's next ID (see Writer), with two
    // parameters after the fields': the dataset's ID and the next ID the
    // dataset knows.
    CString strInsertChecked;
    Statement insertChecked;
    // Updates by the positions of the fields they set.
    std::unordered_map<std::string, std::unique_ptr<Statement>> updates;
    Statement rowDelete, rowBounds, rowExists;
    Statement rtreeInsert, rtreeReplace, rtreeDelete;
    Statement nextIDPast;

    // Binds what the geometry gives field i (the geometry, its bounds, its
    // measures) at parameter p; false when field i takes nothing from it.
    bool BindGeometryField(Statement& st, int p, int i, const GeometryData& geo, bool bBounds) const;
};

bool CTvSqliteDatasetVector::WriteState::BindGeometryField(Statement& st, int p, int i, const GeometryData& geo,
                                                           bool bBounds) const
{
    if (i == nGeo) {
        if (geo.bPresent)
            st.BindBlobStatic(p, geo.blob.data(), geo.blob.size());
        else
            st.BindNull(p);
    } else if (i == nW || i == nN || i == nE || i == nS) {
        if (!bBounds)
            st.BindNull(p);
        else
            st.BindDouble(p, i == nW ? geo.rc.left : i == nN ? geo.rc.top : i == nE ? geo.rc.right : geo.rc.bottom);
    } else if (i == nLength || i == nArea || i == nPerimeter) {
        if (!geo.bPresent)
            st.BindNull(p);
        else
            st.BindDouble(p, i == nLength ? geo.dLength : i == nArea ? geo.dArea : geo.dPerimeter);
    } else {
        return false;
    }
    return true;
}

namespace {

// The statement, prepared when first used.
Statement* Ready(Statement& st, sqlite3* db, const CString& strSql)
{
    if (!st.Ok())
        st.Prepare(db, strSql);
    if (!st.Ok())
        return nullptr;
    st.Reset();
    return &st;
}

// The same with the statement's text made only when it is first prepared:
// a record write runs with its statements ready.
template <class MakeSql>
Statement* ReadyMade(Statement& st, sqlite3* db, MakeSql makeSql)
{
    if (!st.Ok())
        st.Prepare(db, makeSql());
    if (!st.Ok())
        return nullptr;
    st.Reset();
    return &st;
}

// An R*Tree entry's values: the ID and the bounds as the tree orders them.
void BindEntry(Statement& st, int64_t nID, const CRect2D& rc)
{
    st.BindInt(1, nID);
    st.BindDouble(2, rc.left);
    st.BindDouble(3, rc.right);
    st.BindDouble(4, rc.bottom);
    st.BindDouble(5, rc.top);
}

// Steps the look-up of a record's stored bounds; with bRead, bHad and rc
// receive them when the record has them. The step's result.
int StepRecordBounds(Statement& st, int64_t nID, bool bRead, bool& bHad, CRect2D& rc)
{
    st.BindInt(1, nID);
    const int step = st.Step();
    if (step == SQLITE_ROW && bRead) {
        bHad = !st.ColumnIsNull(0) && !st.ColumnIsNull(1) && !st.ColumnIsNull(2) && !st.ColumnIsNull(3);
        if (bHad)
            rc = CRect2D(st.ColumnDouble(0), st.ColumnDouble(1), st.ColumnDouble(2), st.ColumnDouble(3));
    }
    st.Reset();
    return step;
}

// Outside a transaction a record write of two statements is a transaction
// of its own: begin is the statement that opened it (null inside one).
// False when it cannot be opened.
bool BeginOwnTransaction(CTvSqliteDataSource& src, Statement*& begin)
{
    begin = nullptr;
    if (!sqlite3_get_autocommit(tv::sqlite::SourceInternals::GetDb(src)))
        return true;
    begin = tv::sqlite::SourceInternals::Prepared(src, "BEGIN");
    return begin && begin->Run();
}

// Ends what BeginOwnTransaction opened: committed when ok, else rolled
// back. Whether the write went through.
bool EndOwnTransaction(CTvSqliteDataSource& src, Statement* begin, bool ok)
{
    if (begin) {
        // What made the write fail (a lock another connection holds, say) is
        // what the write reports, not what the rollback meets.
        tv::sqlite::Failure failure;
        bool failed = !ok && tv::sqlite::TakeLastFailure(failure);
        Statement* end = tv::sqlite::SourceInternals::Prepared(src, ok ? "COMMIT" : "ROLLBACK");
        const bool done = end && end->Run();
        if (ok && !done) {
            failed = tv::sqlite::TakeLastFailure(failure);
            if (Statement* back = tv::sqlite::SourceInternals::Prepared(src, "ROLLBACK"))
                back->Run();
            ok = false;
        }
        if (failed)
            tv::sqlite::NoteFailure(tv::sqlite::SourceInternals::GetDb(src), failure.code, failure.sql.GetString(),
                                    failure.message.GetString());
    }
    return ok;
}

}  // namespace

CTvSqliteDatasetVector::WriteState& CTvSqliteDatasetVector::Writer()
{
    if (m_writer)
        return *m_writer;
    m_writer.reset(new WriteState());
    WriteState& w = *m_writer;
    w.nFields = m_fields.GetSize();
    auto sys = [this](const char* name) {
        const int i = FindField(name);
        return (i >= 0 && m_fields[i].m_nSystemMark == 1) ? i : -1;
    };
    w.nID = sys("TvID");
    w.nGeo = sys("TvGeometry");
    w.nW = sys("TvSdriW");
    w.nN = sys("TvSdriN");
    w.nE = sys("TvSdriE");
    w.nS = sys("TvSdriS");
    w.nLength = sys("TvLength");
    w.nArea = sys("TvArea");
    w.nPerimeter = sys("TvPerimeter");
    w.nEdgeID = sys("TvEdgeID");
    w.nNodeID = sys("TvNodeID");
    w.defaults.resize(static_cast<size_t>(w.nFields));
    // The checked insert writes its row only while the catalogue's NextID
    // and the largest TvID (an index seek each) are no further than the next
    // ID the dataset knows: else another connection handed out IDs the
    // dataset has not seen, and its ID becomes a call of tv_refuse_id(),
    // which fails the insert without writing a thing, whatever the table's
    // TvID column would take (the engine's integer key, or an ordinary
    // column of a table another program rebuilt with CREATE TABLE ... AS
    // SELECT, even after the statement was made): one plain insert.
    const CString known = [&] {
        CString k;
        k.Format("?%d", w.nFields + 2);
        return k;
    }();
    CString check;
    check.Format("(SELECT coalesce(NextID, 0) FROM TvDatasets WHERE DatasetID = ?%d) <= %s AND "
                 "NOT EXISTS (SELECT 1 FROM %s WHERE \"TvID\" >= %s)",
                 w.nFields + 1, known.GetString(), QuotedTable().GetString(), known.GetString());
    CString cols, params, checkedParams;
    for (int i = 0; i < w.nFields; ++i) {
        const CTvFieldInfo& f = m_fields[i];
        if (!f.m_strDefaultValue.IsEmpty())
            w.defaults[static_cast<size_t>(i)] = Value::FromText(f.m_strDefaultValue.Str());
        CString p;
        p.Format("?%d", i + 1);
        cols += (i ? ", " : "") + QuoteName(f.m_strName);
        params += (i ? ", " : "") + p;
        checkedParams +=
            (i ? ", " : "") + (i == w.nID ? "CASE WHEN " + check + " THEN " + p + " ELSE tv_refuse_id() END" : p);
    }
    w.strInsert = "INSERT OR FAIL INTO " + QuotedTable() + " (" + cols + ") VALUES (" + params + ")";
    w.strInsertChecked = "INSERT OR FAIL INTO " + QuotedTable() + " (" + cols + ") VALUES (" + checkedParams + ")";
    return w;
}

bool CTvSqliteDatasetVector::RunWrite(Statement& st, const char* pszHook)
{
    if (pszHook && GetSqliteSource()->TakeFailure(pszHook)) {
        st.Reset();
        return false;
    }
    const bool ok = st.Run();
    st.Reset();
    return ok;
}

CTvSqliteDataSource* CTvSqliteDatasetVector::RecordWriteSource()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !src->GetDb() || m_bDropped || m_bUnloaded || src->IsReadOnly())
        return nullptr;
    // Recordsets walking this dataset keep the records they had.
    src->DetachStreams(this);
    tv::sqlite::ForgetFailure();
    return src;
}

bool CTvSqliteDatasetVector::WriteRecord(bool bInsert, int64_t nID, const std::vector<Value>& aValues,
                                         const std::vector<unsigned char>& abSet, const GeometryData* pGeo)
{
    CTvSqliteDataSource* src = RecordWriteSource();
    if (!src)
        return false;
    sqlite3* db = src->GetDb();
    WriteState& w = Writer();
    const bool geo = pGeo && HasGeometry();
    const bool bounds = geo && pGeo->bPresent && pGeo->bBounds;
    const size_t nSet = std::min(abSet.size(), aValues.size());
    auto isSet = [&](int i) { return i >= 0 && static_cast<size_t>(i) < nSet && abSet[static_cast<size_t>(i)]; };
    // The texts of the statements, made only when one is first prepared.
    const auto rtreeInsert = [this] {
        return "INSERT INTO " + QuoteName(GetRTreeName()) + " VALUES (?1, ?2, ?3, ?4, ?5)";
    };
    const auto rtreeReplace = [this] {
        return "INSERT OR REPLACE INTO " + QuoteName(GetRTreeName()) + " VALUES (?1, ?2, ?3, ?4, ?5)";
    };
    const auto rtreeDelete = [this] { return "DELETE FROM " + QuoteName(GetRTreeName()) + " WHERE id = ?1"; };
    const auto rowDelete = [this] { return "DELETE FROM " + QuotedTable() + " WHERE \"TvID\" = ?1"; };

    // Inside the client's transaction, unless SQLite has ended it by itself
    // (a full disk, an I/O error): each write then commits on its own.
    const bool trans = src->IsTransStarted() && !sqlite3_get_autocommit(db);
    // The record's R*Tree entry: written with it, or held back by a bulk
    // append into a dataset that was empty when the transaction's first
    // record came.
    bool index = m_bRTree && geo;
    if (index && !bInsert && m_nRTreePendingFrom && !FlushRTree())
        return false;
    if (index && bInsert) {
        if (!m_nRTreePendingFrom && trans && m_info.GetRecordCount() == 0) {
            m_nRTreePendingFrom = nID;
            src->AddPendingRTree(this);
        }
        if (m_nRTreePendingFrom && nID >= m_nRTreePendingFrom)
            index = false;
    }
    // Outside a transaction a record of two statements is a transaction of
    // its own (committed at once); inside one no savepoint is opened: a
    // step that fails undoes the steps before it.
    Statement* begin = nullptr;
    if (index && !BeginOwnTransaction(*src, begin))
        return false;
    auto finish = [&](bool ok) { return EndOwnTransaction(*src, begin, ok); };

    if (bInsert) {
        // Another connection on the file may have handed out this ID since
        // it was reserved, and deleted its record again: the record is then
        // refused. Inside the client's transaction the dataset compares with
        // the file once; outside one the checked insert compares as it
        // writes the row. A database in memory has no other connection.
        // The next ID is read again first when writes it counted were undone.
        const char* file = sqlite3_db_filename(db, "main");
        const bool shared = file && *file;
        if (NextIDUndone())
            FollowFile();
        if (shared && trans && m_nComparedInTrans != src->m_nTransactions) {
            FollowFile();
            if (m_nComparedInTrans != src->m_nTransactions)
                return finish(false);  // the file could not be read
        }
        const bool checked = shared && !trans && w.nID >= 0;
        Statement* ins =
            checked ? Ready(w.insertChecked, db, w.strInsertChecked) : Ready(w.insert, db, w.strInsert);
        if (!ins)
            return finish(false);
        auto refuse = [&] {
            tv::sqlite::NoteFailure(db, SQLITE_CONSTRAINT, sqlite3_sql(ins->Get()),
                                    "the file's next ID went past this record's ID: another connection may "
                                    "have handed it out");
            return finish(false);
        };
        if (nID < m_nTakenBelow)
            return refuse();
        if (src->TakeFailure("WriteRow"))
            return finish(false);
        for (;;) {
            for (int i = 0; i < w.nFields; ++i) {
                const int k = i + 1;
                if (i == w.nID) {
                    ins->BindInt(k, nID);
                } else if (geo && w.BindGeometryField(*ins, k, i, *pGeo, bounds)) {
                    // taken from the geometry
                } else if (i == w.nEdgeID || i == w.nNodeID) {
                    // Edge and node IDs default to the record's own ID.
                    if (isSet(i) && !aValues[static_cast<size_t>(i)].IsNull())
                        ins->Bind(k, aValues[static_cast<size_t>(i)]);
                    else
                        ins->BindInt(k, nID);
                } else if (isSet(i)) {
                    ins->Bind(k, aValues[static_cast<size_t>(i)]);
                } else {
                    ins->Bind(k, w.defaults[static_cast<size_t>(i)]);
                }
            }
            if (checked) {
                ins->BindInt(w.nFields + 1, GetID());
                ins->BindInt(w.nFields + 2, m_nFileNextID);
            }
            const uint64_t refusals = tv::sqlite::IdRefusals();
            const int rc = ins->Step();
            ins->Reset();
            if (rc == SQLITE_DONE)
                break;
            const bool refused = checked && tv::sqlite::IdRefusals() != refusals;
            if (!refused)
                return finish(false);
            // A checked insert that wrote no row: the file's next ID went
            // past the one the dataset knew. It is read; a record whose ID
            // is below it is refused, another is tried again.
            const int64_t known = m_nFileNextID;
            if (!FollowFile(true) || m_nFileNextID <= known)
                return finish(false);
            if (nID < m_nTakenBelow)
                return refuse();
            tv::sqlite::ForgetFailure();
        }
        if (index && bounds) {
            Statement* ri = ReadyMade(w.rtreeInsert, db, rtreeInsert);
            if (ri)
                BindEntry(*ri, nID, pGeo->rc);
            if (!ri || !RunWrite(*ri, "RTree")) {
                // The row goes again: no record without its index entry.
                if (Statement* del = ReadyMade(w.rowDelete, db, rowDelete)) {
                    del->BindInt(1, nID);
                    RunWrite(*del, nullptr);
                }
                return finish(false);
            }
        }
    } else {
        // The fields set, and those a new geometry changes.
        std::string key;
        std::vector<int> cols;
        for (int i = 0; i < w.nFields; ++i) {
            const bool derived = geo && (i == w.nGeo || i == w.nW || i == w.nN || i == w.nE || i == w.nS ||
                                         i == w.nLength || i == w.nArea || i == w.nPerimeter);
            if (i != w.nID && (derived || isSet(i))) {
                cols.push_back(i);
                key.append(reinterpret_cast<const char*>(&i), sizeof i);
            }
        }
        // The record's old bounds: its R*Tree entry as it was.
        bool hadBounds = false;
        CRect2D old;
        if (index || cols.empty()) {
            Statement* rb = ReadyMade(w.rowBounds, db, [this] {
                return HasGeometry() ? "SELECT \"TvSdriW\", \"TvSdriN\", \"TvSdriE\", \"TvSdriS\" FROM " +
                                           QuotedTable() + " WHERE \"TvID\" = ?1"
                                     : "SELECT 1 FROM " + QuotedTable() + " WHERE \"TvID\" = ?1";
            });
            // The record must be there.
            if (!rb || StepRecordBounds(*rb, nID, HasGeometry(), hadBounds, old) != SQLITE_ROW)
                return finish(false);
        }
        // The entry first; the row after it, and the entry back as it was
        // when the row cannot be written.
        auto setEntry = [&](bool bHas, const CRect2D& rc, const char* pszHook) {
            Statement* st =
                bHas ? ReadyMade(w.rtreeReplace, db, rtreeReplace) : ReadyMade(w.rtreeDelete, db, rtreeDelete);
            if (!st)
                return false;
            if (bHas)
                BindEntry(*st, nID, rc);
            else
                st->BindInt(1, nID);
            return RunWrite(*st, pszHook);
        };
        if (index && !setEntry(bounds, bounds ? pGeo->rc : CRect2D(), "RTree"))
            return finish(false);
        // Nothing to change: the record need only be there.
        if (cols.empty()) {
            Touch();
            return true;
        }
        std::unique_ptr<Statement>& up = w.updates[key];
        if (!up) {
            CString sql = "UPDATE " + QuotedTable() + " SET ";
            for (size_t k = 0; k < cols.size(); ++k) {
                CString p;
                p.Format(" = ?%d", static_cast<int>(k) + 2);
                sql += (k ? ", " : "") + QuoteName(m_fields[cols[k]].m_strName) + p;
            }
            up.reset(new Statement(db, sql + " WHERE \"TvID\" = ?1"));
        }
        bool ok = up->Ok();
        if (ok) {
            Statement& st = *up;
            st.Reset();
            st.BindInt(1, nID);
            for (size_t k = 0; k < cols.size(); ++k) {
                const int i = cols[k];
                const int p = static_cast<int>(k) + 2;
                if (!(geo && w.BindGeometryField(st, p, i, *pGeo, bounds)))
                    st.Bind(p, aValues[static_cast<size_t>(i)]);
            }
            ok = RunWrite(st, "WriteRow") && sqlite3_changes(db) == 1;
        }
        if (!ok) {
            if (index)
                setEntry(hadBounds, old, nullptr);
            return finish(false);
        }
    }
    if (!finish(true))
        return false;

    if (bInsert) {
        m_info.SetElementCount(m_info.GetElementCount() + 1);
        m_info.SetRecordCount(m_info.GetRecordCount() + 1);
        if (nID < kIDLimit + 1 && nID + 1 > m_info.GetNextID())
            m_info.SetNextID(static_cast<long>(nID + 1));
        m_nFileNextID = std::max(m_nFileNextID, nID + 1);
    }
    if (bounds)
        UnionRecordBounds(pGeo->rc);
    Touch();
    return true;
}

bool CTvSqliteDatasetVector::FlushRTree()
{
    if (!m_nRTreePendingFrom)
        return true;
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !src->GetDb())
        return false;
    src->DetachStreams(this);
    CString from;
    from.Format("%lld", static_cast<long long>(m_nRTreePendingFrom));
    const bool ok =
        !src->TakeFailure("RTree") &&
        Exec(src->GetDb(), "INSERT INTO " + QuoteName(GetRTreeName()) +
                               " SELECT \"TvID\", \"TvSdriW\", \"TvSdriE\", \"TvSdriS\", \"TvSdriN\" FROM " +
                               QuotedTable() + " WHERE \"TvID\" >= " + from +
                               " AND \"TvSdriW\" IS NOT NULL AND \"TvSdriE\" IS NOT NULL AND "
                               "\"TvSdriS\" IS NOT NULL AND \"TvSdriN\" IS NOT NULL");
    if (ok)
        ForgetPendingRTree();
    return ok;
}

void CTvSqliteDatasetVector::ForgetPendingRTree()
{
    if (!m_nRTreePendingFrom)
        return;
    m_nRTreePendingFrom = 0;
    if (CTvSqliteDataSource* src = GetSqliteSource())
        src->RemovePendingRTree(this);
}

bool CTvSqliteDatasetVector::KeepNextIDPastLargest(int64_t nTop)
{
    // The largest TvID is an index seek (the table's integer key); nothing
    // is written unless it is nTop or less and the catalogue's NextID is
    // not past it yet.
    Statement* st = ReadyMade(Writer().nextIDPast, GetSqliteSource()->GetDb(), [this] {
        const CString top = "(SELECT MAX(\"TvID\") FROM " + QuotedTable() + ")";
        return "UPDATE TvDatasets SET NextID = " + top + " + 1 WHERE DatasetID = ?1 AND " + top +
               " <= ?2 AND coalesce(NextID, 0) <= " + top;
    });
    if (!st)
        return false;
    st->BindInt(1, GetID());
    st->BindInt(2, nTop);
    return RunWrite(*st, nullptr);
}

bool CTvSqliteDatasetVector::RemoveRecords(const std::vector<int64_t>& ids)
{
    CTvSqliteDataSource* src = RecordWriteSource();
    if (!src)
        return false;
    sqlite3* db = src->GetDb();
    if (!FlushRTree())
        return false;
    WriteState& w = Writer();
    const CString rtree = QuoteName(GetRTreeName());
    Statement* del = Ready(w.rowDelete, db, "DELETE FROM " + QuotedTable() + " WHERE \"TvID\" = ?1");
    if (!del)
        return false;
    long n = 0;
    // The record of the largest ID may be among them (else a record past
    // them is in the file, and the file's next ID stays past it): the
    // catalogue's next ID goes past it before it goes. A next ID that
    // counts writes since undone is read again first; while it cannot be,
    // the largest record may be among them.
    const int64_t top = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
    const bool unsure = NextIDUndone() && !FollowFile();
    const bool keepNext = !ids.empty() && (unsure || top + 1 >= m_nFileNextID);
    if (ids.size() == 1) {
        // One record (the common case inside a transaction): its R*Tree
        // entry goes first, the row after it; the entry comes back when the
        // row cannot go. Outside a transaction the steps are one transaction.
        const int64_t id = ids[0];
        bool hadBounds = false;
        CRect2D old;
        Statement* begin = nullptr;
        if (m_bRTree) {
            Statement* rb = Ready(w.rowBounds, db,
                                  "SELECT \"TvSdriW\", \"TvSdriN\", \"TvSdriE\", \"TvSdriS\" FROM " + QuotedTable() +
                                      " WHERE \"TvID\" = ?1");
            if (!rb)
                return false;
            // A record that is not there is no failure: nothing is deleted.
            const int rc = StepRecordBounds(*rb, id, true, hadBounds, old);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return false;
        }
        if ((m_bRTree || keepNext) && !BeginOwnTransaction(*src, begin))
            return false;
        auto finish = [&](bool ok) { return EndOwnTransaction(*src, begin, ok); };
        if (keepNext && !KeepNextIDPastLargest(id))
            return finish(false);
        if (m_bRTree) {
            Statement* rd = Ready(w.rtreeDelete, db, "DELETE FROM " + rtree + " WHERE id = ?1");
            if (rd)
                rd->BindInt(1, id);
            if (!rd || !RunWrite(*rd, "RTree"))
                return finish(false);
        }
        del = Ready(w.rowDelete, db, "DELETE FROM " + QuotedTable() + " WHERE \"TvID\" = ?1");
        del->BindInt(1, id);
        if (!RunWrite(*del, "WriteRow")) {
            if (m_bRTree && hadBounds) {
                if (Statement* ri = Ready(w.rtreeReplace, db, "INSERT OR REPLACE INTO " + rtree + " VALUES (?1, ?2, ?3, ?4, ?5)")) {
                    BindEntry(*ri, id, old);
                    RunWrite(*ri, nullptr);
                }
            }
            return finish(false);
        }
        n = sqlite3_changes(db);
        if (!finish(true))
            return false;
    } else {
        // Several records are deleted all or none: one savepoint for them.
        Savepoint sp(db);
        if (!sp.Ok() || (keepNext && !KeepNextIDPastLargest(top)))
            return false;
        Statement* rdel = m_bRTree ? Ready(w.rtreeDelete, db, "DELETE FROM " + rtree + " WHERE id = ?1") : nullptr;
        if (m_bRTree && !rdel)
            return false;
        for (int64_t id : ids) {
            del->Reset();
            del->BindInt(1, id);
            if (!RunWrite(*del, "WriteRow"))
                return false;
            n += sqlite3_changes(db);
            if (rdel) {
                rdel->Reset();
                rdel->BindInt(1, id);
                if (!RunWrite(*rdel, "RTree"))
                    return false;
            }
        }
        if (!sp.Commit())
            return false;
    }
    m_info.SetElementCount(std::max(0L, m_info.GetElementCount() - n));
    m_info.SetRecordCount(std::max(0L, m_info.GetRecordCount() - n));
    Touch();
    return true;
}

bool CTvSqliteDatasetVector::CopyFrom(const CTvSqliteDatasetVector& src)
{
    sqlite3* db = GetSqliteSource()->GetDb();
    // The user fields, in their order.
    for (int i = 0; i < src.m_fields.GetSize(); ++i) {
        CTvFieldInfo f = src.m_fields[i];
        if (FindField(f.m_strName) >= 0)
            continue;
        CString sql = "ALTER TABLE " + QuotedTable() + " ADD COLUMN " + QuoteName(f.m_strName) + " " +
                      tv::sqlite::DeclaredType(f.m_nType);
        if (!f.m_strDefaultValue.IsEmpty())
            sql += " DEFAULT " + QuoteText(f.m_strDefaultValue);
        f.m_nOrdinalPosition = static_cast<short>(m_fields.GetSize());
        if (!Exec(db, sql) || !InsertFieldRow(f))
            return false;
        m_fields.Add(f);
        FieldsChanged(false);
    }
    CString cols;
    for (int i = 0; i < src.m_fields.GetSize(); ++i)
        cols += (i ? ", " : "") + QuoteName(src.m_fields[i].m_strName);
    if (!Exec(db, "INSERT INTO " + QuotedTable() + " (" + cols + ") SELECT " + cols + " FROM " + src.QuotedTable()))
        return false;
    if (m_bRTree && !FillRTree())
        return false;
    const CElemDatasetInfo& s = src.m_info;
    m_info.SetElementCount(s.GetElementCount());
    m_info.SetRecordCount(s.GetRecordCount());
    m_info.SetNextID(s.GetNextID());
    m_info.SetBounds(s.GetBounds());
    m_info.SetIndexedBounds(s.GetIndexedBounds());
    m_bBoundsFromRecords = src.m_bBoundsFromRecords;
    m_strDescription = src.m_strDescription;
    SetSpatialIndexInfo(*src.m_pSpatialIndexInfo);
    m_info.SetModifiedFlag(1);
    // The table is new and holds the copied records alone (no other
    // connection sees it before the copy is committed): its next ID is the
    // copied one.
    m_nFileNextID = std::max<int64_t>(m_nFileNextID, m_info.GetNextID());
    return WriteCatalogueRow();
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
CTvRecordset* CTvSqliteDatasetVector::RunQuery(const CTvQueryDef& def)
{
    if (!CanQuery(__LINE__))
        return nullptr;
    GetSqliteSource()->NoteQuery(*this, def);
    GetSqliteSource()->HoldReadAnchor();
    if (GetSqliteSource()->TakeFailure("Query")) {
        PostError(13139, __LINE__);
        return nullptr;
    }
    const int kind = static_cast<int>(def.m_nQueryType);
    if (kind >= 10 && kind <= 31 && !def.m_pGeometry) {
        PostError(13139, __LINE__);
        return nullptr;
    }
    // A bounds query reads the R*Tree: entries a bulk append held back go
    // in first.
    const bool bounds = kind == CTvQueryDef::QueryBounds || (kind >= 10 && kind <= 31);
    if (bounds && !FlushRTree()) {
        PostError(13139, __LINE__);
        return nullptr;
    }
    std::unique_ptr<CTvSqliteRecordset> rs(new CTvSqliteRecordset(this, def));
    if (!rs->Run()) {
        PostError(13139, __LINE__);
        return nullptr;
    }
    CTvSqliteRecordset* p = rs.release();
    RegisterRecordset(p);
    return p;
}

CTvRecordset* CTvSqliteDatasetVector::Query(const CTvQueryDef& def) { return RunQuery(def); }

CTvRecordset* CTvSqliteDatasetVector::QueryByBounds(const CRect2D& rc, long nCursorType, BOOL)
{
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_rcBounds = rc;
    def.m_nCursorType = nCursorType;
    return RunQuery(def);
}

CTvRecordset* CTvSqliteDatasetVector::QueryByIDs(long* pIDs, long nCount, long nCursorType, BOOL)
{
    if (!pIDs && nCount > 0) {
        PostError(13141, __LINE__);
        return nullptr;
    }
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryIDs;
    def.m_nCursorType = nCursorType;
    for (long i = 0; i < nCount; ++i)
        def.m_aIDs.Add(pIDs[i]);
    return RunQuery(def);
}

CTvRecordset* CTvSqliteDatasetVector::QueryWithIDs(CString strField, long* pIDs, long nCount, long nCursorType, long)
{
    if (!pIDs && nCount > 0) {
        PostError(13141, __LINE__);
        return nullptr;
    }
    const int idx = FindField(strField);
    if (idx < 0) {
        PostError(13140, __LINE__);
        return nullptr;
    }
    CTvQueryDef def;
    def.m_nCursorType = nCursorType;
    // The list is written in one buffer: a long list (the arcs of a route)
    // would otherwise cost a formatted piece and a copy per ID.
    std::string list;
    list.reserve(static_cast<size_t>(nCount > 0 ? nCount : 0) * 8);
    for (long i = 0; i < nCount; ++i) {
        if (i)
            list += ',';
        list += std::to_string(pIDs[i]);
    }
    def.m_strFilter = TableAlias() + "." + QuoteName(m_fields[idx].m_strName) + " IN (" + CString(list) + ")";
    return RunQuery(def);
}

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------
BOOL CTvSqliteDatasetVector::GetFieldInfos(CTvFieldInfos& infos, BOOL bNoSystemFields, long)
{
    infos.RemoveAll();
    for (int i = 0; i < m_fields.GetSize(); ++i) {
        CTvFieldInfo f = m_fields[i];
        if (bNoSystemFields && f.IsSystemField())
            continue;
        infos.Add(f);
    }
    return TRUE;
}

BOOL CTvSqliteDatasetVector::GetFieldInfo(long nIndex, CTvFieldInfo& info, long)
{
    if (nIndex < 0 || nIndex >= m_fields.GetSize())
        return FALSE;
    info = m_fields[static_cast<int>(nIndex)];
    return TRUE;
}

BOOL CTvSqliteDatasetVector::GetFieldInfo(const CString& strName, CTvFieldInfo& info, long)
{
    const int i = FindField(strName);
    if (i < 0)
        return FALSE;
    info = m_fields[i];
    return TRUE;
}

BOOL CTvSqliteDatasetVector::CreateField(const CString& strName, short nType, long lSize, long lAttributes)
{
    CTvFieldInfo info;
    info.m_strName = strName;
    info.m_nType = nType;
    info.m_lSize = lSize;
    info.m_lAttributes = lAttributes;
    return CreateField(info);
}

BOOL CTvSqliteDatasetVector::CreateField(CTvFieldInfo& info)
{
    if (!CanWrite(__LINE__))
        return FALSE;
    CTvSqliteDataSource* src = GetSqliteSource();
    int code = 0;
    if (!src->IsValidFieldOrTableName(info.m_strName, code)) {
        PostError(13113, __LINE__);
        return FALSE;
    }
    if (FindField(info.m_strName) >= 0) {
        PostError(13179, __LINE__);
        return FALSE;
    }
    if (!tv::sqlite::IsSupportedFieldType(info.m_nType)) {
        PostError(13265, __LINE__);
        return FALSE;
    }
    if (src->TakeFailure("CreateField")) {
        PostError(13113, __LINE__);
        return FALSE;
    }
    CTvFieldInfo f = info;
    if (tv::sqlite::IsTextFieldType(f.m_nType) && f.m_nType != dbGUID && f.m_lSize <= 0)
        f.m_lSize = 255;
    else if (FixedSize(f.m_nType) && f.m_lSize <= 0)
        f.m_lSize = FixedSize(f.m_nType);
    f.m_nOrdinalPosition = static_cast<short>(m_fields.GetSize());
    CString sql = "ALTER TABLE " + QuotedTable() + " ADD COLUMN " + QuoteName(f.m_strName) + " " +
                  tv::sqlite::DeclaredType(f.m_nType);
    if (!f.m_strDefaultValue.IsEmpty())
        sql += " DEFAULT " + QuoteText(f.m_strDefaultValue);
    // Recordsets reading the table keep their records with the columns
    // they had.
    src->DetachStreams(this);
    Savepoint sp(src->GetDb());
    if (!sp.Ok() || !Exec(src->GetDb(), sql) || !InsertFieldRow(f) || !sp.Commit()) {
        PostError(13113, __LINE__);
        return FALSE;
    }
    m_fields.Add(f);
    FieldsChanged(false);
    info.m_nOrdinalPosition = f.m_nOrdinalPosition;
    Touch();
    return TRUE;
}

BOOL CTvSqliteDatasetVector::CreateFields(CTvFieldInfos& infos)
{
    if (!CanWrite(__LINE__))
        return FALSE;
    CTvSqliteDataSource* src = GetSqliteSource();
    Savepoint sp(src->GetDb());
    CTvFieldInfos before;
    before.Append(m_fields);
    bool ok = sp.Ok();
    for (int i = 0; ok && i < infos.GetSize(); ++i)
        ok = CreateField(infos[i]) != FALSE;
    if (!ok || !sp.Commit()) {
        m_fields.RemoveAll();
        m_fields.Append(before);
        FieldsChanged(true);
        return FALSE;
    }
    return TRUE;
}

BOOL CTvSqliteDatasetVector::DeleteField(const CString& strName)
{
    if (!CanWrite(__LINE__))
        return FALSE;
    const int idx = FindField(strName);
    if (idx < 0 || m_fields[idx].m_nSystemMark == 1) {
        PostError(13140, __LINE__);
        return FALSE;
    }
    CTvSqliteDataSource* src = GetSqliteSource();
    if (src->TakeFailure("DeleteField")) {
        PostError(13140, __LINE__);
        return FALSE;
    }
    CTvFieldInfos before;
    before.Append(m_fields);
    const CString name = m_fields[idx].m_strName;
    src->DetachStreams(nullptr);
    m_fields.RemoveAt(idx);
    for (int i = 0; i < m_fields.GetSize(); ++i)
        m_fields[i].m_nOrdinalPosition = static_cast<short>(i);
    FieldsChanged(true);
    Savepoint sp(src->GetDb());
    // The index the dataset made for lookups by value goes with its field.
    if (!sp.Ok() || !Exec(src->GetDb(), "DROP INDEX IF EXISTS " + QuoteName(ValueIndexName(name))) ||
        !Exec(src->GetDb(), "ALTER TABLE " + QuotedTable() + " DROP COLUMN " + QuoteName(name)) ||
        !RewriteFieldRows() || !sp.Commit()) {
        m_fields.RemoveAll();
        m_fields.Append(before);
        FieldsChanged(true);
        PostError(13140, __LINE__);
        return FALSE;
    }
    // A field whose index waited to be tried again waits no more.
    const auto pending = m_valueQueries.find(name.Str());
    if (pending != m_valueQueries.end() && pending->second == kPending)
        SettleValueField(name);
    RefreshIndexInfos();
    Touch();
    return TRUE;
}

BOOL CTvSqliteDatasetVector::DeleteField(long nIndex)
{
    if (nIndex < 0 || nIndex >= m_fields.GetSize()) {
        PostError(13140, __LINE__);
        return FALSE;
    }
    return DeleteField(CString(m_fields[static_cast<int>(nIndex)].m_strName));
}

// ---------------------------------------------------------------------------
// Whole-table operations
// ---------------------------------------------------------------------------
int CTvSqliteDatasetVector::UpdateField(CString strField, COleVariant value, CString strFilter)
{
    if (!CanWrite(__LINE__))
        return 0;
    const int idx = FindField(strField);
    if (idx < 0) {
        PostError(13140, __LINE__);
        return 0;
    }
    const CTvFieldInfo& f = m_fields[idx];
    Value v;
    if (!f.CanUpdate() || !tv::sqlite::VariantToValue(value, f.m_nType, v)) {
        PostError(13109, __LINE__);
        return 0;
    }
    CTvSqliteDataSource* src = GetSqliteSource();
    if (src->TakeFailure("UpdateField")) {
        PostError(13262, __LINE__);
        return 0;
    }
    src->DetachStreams(this);
    CString sql = "UPDATE " + QuotedTable() + " AS " + TableAlias() + " SET " + QuoteName(f.m_strName) + " = ?1";
    if (!strFilter.IsEmpty())
        sql += " WHERE (" + strFilter + ")";
    Statement st(src->GetDb(), sql);
    if (!st.Ok()) {
        PostError(13262, __LINE__);
        return 0;
    }
    st.Bind(1, v);
    if (!st.Run()) {
        PostError(13262, __LINE__);
        return 0;
    }
    Touch();
    return 1;
}

BOOL CTvSqliteDatasetVector::DeleteAllRecords()
{
    if (!CanWrite(__LINE__))
        return FALSE;
    CTvSqliteDataSource* src = GetSqliteSource();
    if (src->TakeFailure("DeleteAllRecords")) {
        PostError(13262, __LINE__);
        return FALSE;
    }
    src->DetachStreams(this);
    ForgetPendingRTree();
    Savepoint sp(src->GetDb());
    // The file's next ID stays where it was: the catalogue's goes past the
    // largest record first.
    bool ok = sp.Ok() && KeepNextIDPastLargest(INT64_MAX) && Exec(src->GetDb(), "DELETE FROM " + QuotedTable());
    if (ok && m_bRTree)
        ok = Exec(src->GetDb(), "DELETE FROM " + QuoteName(GetRTreeName()));
    if (!ok || !sp.Commit()) {
        PostError(13262, __LINE__);
        return FALSE;
    }
    m_info.SetElementCount(0);
    m_info.SetRecordCount(0);
    m_bBoundsFromRecords = false;
    Touch();
    return TRUE;
}

COleVariant CTvSqliteDatasetVector::Statistic(CString strField, long nMode)
{
    COleVariant result;
    if (!CanQuery(__LINE__))
        return result;
    const int idx = FindField(strField);
    if (idx < 0) {
        PostError(13140, __LINE__);
        return result;
    }
    const char* fn = nullptr;
    switch (nMode) {
    case 1: fn = "MAX"; break;
    case 2: fn = "MIN"; break;
    case 3: fn = "SUM"; break;
    case 4: fn = "AVG"; break;
    case 5: fn = "COUNT"; break;
    default:
        PostError(13139, __LINE__);
        return result;
    }
    CTvSqliteDataSource* src = GetSqliteSource();
    if (src->TakeFailure("Statistic")) {
        PostError(13139, __LINE__);
        return result;
    }
    const CTvFieldInfo& f = m_fields[idx];
    Statement st(src->GetDb(), CString("SELECT ") + fn + "(" + QuoteName(f.m_strName) + ") FROM " + QuotedTable());
    if (!st.Ok() || st.Step() != SQLITE_ROW) {
        PostError(13139, __LINE__);
        return result;
    }
    const Value v = st.Column(0);
    bool ok;
    switch (nMode) {
    case 1:
    case 2: ok = tv::sqlite::ValueToVariant(v, f.m_nType, result); break;
    case 4: ok = tv::sqlite::ValueToVariant(v, dbDouble, result); break;
    default: ok = tv::sqlite::ValueToVariant(v, 0, result); break;
    }
    if (!ok)
        PostError(13139, __LINE__);
    return result;
}

// ---------------------------------------------------------------------------
// Spatial index
// ---------------------------------------------------------------------------
bool CTvSqliteDatasetVector::RefillRTree(int nLine, const char* pszOperation)
{
    Savepoint sp(GetSqliteSource()->GetDb());
    const bool had = m_bRTree;
    if (!sp.Ok() || !FillRTree() || !sp.Commit()) {
        m_bRTree = had;
        // Posted before the savepoint rolls back, with the failure's detail.
        PostError(13262, nLine, pszOperation);
        return false;
    }
    return true;
}

BOOL CTvSqliteDatasetVector::BuildSpatialIndex(const TvSpatialIndexInfo& request)
{
    if (CTvSqliteDataSource* src = GetSqliteSource())
        src->m_indexRequests.push_back(request);
    if (!CanWrite(__LINE__))
        return FALSE;
    // Kind 0 leaves the kind to the engine: its R*Tree.
    TvSpatialIndexInfo info = request;
    if (info.nType == 0)
        info.nType = itRTree;
    if (!HasGeometry() || info.nType < itNone || info.nType > itMultiLevelGrid) {
        PostError(13268, __LINE__);
        return FALSE;
    }
    if (GetSqliteSource()->TakeFailure("BuildSpatialIndex")) {
        PostError(13262, __LINE__);
        return FALSE;
    }
    if (info.nType == itNone)
        return DropSpatialIndex();
    if (!RefillRTree(__LINE__))
        return FALSE;
    SetSpatialIndexInfo(info);
    SetIndexBounds(GetBounds());
    return TRUE;
}

BOOL CTvSqliteDatasetVector::ReBuildSpatialIndex(BOOL)
{
    if (!CanWrite(__LINE__))
        return FALSE;
    if (!HasGeometry()) {
        PostError(13268, __LINE__);
        return FALSE;
    }
    if (!RefillRTree(__LINE__))
        return FALSE;
    if (GetSpatialIndexInfo().nType == itNone) {
        TvSpatialIndexInfo x = GetSpatialIndexInfo();
        x.nType = itRTree;
        SetSpatialIndexInfo(x);
    }
    SetIndexBounds(GetBounds());
    return TRUE;
}

BOOL CTvSqliteDatasetVector::UpdateSpatialIndex(BOOL)
{
    if (!CanWrite(__LINE__))
        return FALSE;
    if (!m_bRTree) {
        PostError(13268, __LINE__);
        return FALSE;
    }
    // The R*Tree follows every write; only the indexed bounds catch up.
    SetIndexBounds(GetBounds());
    return TRUE;
}

BOOL CTvSqliteDatasetVector::DropSpatialIndex()
{
    if (!CanWrite(__LINE__))
        return FALSE;
    GetSqliteSource()->DetachStreams(nullptr);
    ForgetPendingRTree();
    if (!Exec(GetSqliteSource()->GetDb(), "DROP TABLE IF EXISTS " + QuoteName(GetRTreeName()))) {
        PostError(13253, __LINE__);
        return FALSE;
    }
    m_bRTree = false;
    TvSpatialIndexInfo x = GetSpatialIndexInfo();
    x.nType = itNone;
    SetSpatialIndexInfo(x);
    m_info.SetModifiedFlag(1);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Caches
// ---------------------------------------------------------------------------
CTvDataset* CTvSqliteDatasetVector::BuildCache(const CRect2D& rc, const CString& strName)
{
    if (!CanQuery(__LINE__))
        return nullptr;
    if (strName.IsEmpty() || GetCacheDataset(strName)) {
        PostError(13153, __LINE__);
        return nullptr;
    }
    CString folder = m_strCacheTempPath.IsEmpty() ? CTvToolkit::GetTempPath() : m_strCacheTempPath;
    if (folder.Right(1) != "/")
        folder += "/";
    // A fresh name in the folder (which must take a file): a placeholder is
    // made and removed again there, and the cache's file takes its name.
    tv::OwnFile placeholder;
    const int fd = placeholder.MakeUnique(tv::FileSystemPath(folder), "Cch", ".tmp", O_RDWR);
    if (fd < 0) {
        PostError(13153, __LINE__);
        return nullptr;
    }
    ::close(fd);
    placeholder.Remove();
    const CString path = CTvToolkit::ChangeExtName(folder + CString(placeholder.Name().c_str()), ".qdb");

    std::unique_ptr<CTvSqliteDataSource> cache(new CTvSqliteDataSource(CTvDataSourceStorage::ekQDB));
    CDatasetVector* dst = nullptr;
    bool ok = cache->Create(path, 0, CString()) != 0;
    if (ok)
        dst = cache->CreateDatasetVector(m_strName, GetType(), 0, rc);
    ok = dst != nullptr;
    for (int i = 0; ok && i < m_fields.GetSize(); ++i) {
        if (m_fields[i].m_nSystemMark == 1)
            continue;
        CTvFieldInfo f = m_fields[i];
        ok = dst->CreateField(f) != FALSE;
    }
    CTvRecordset* in = ok ? QueryByBounds(rc, CTvQueryDef::CursorStatic, FALSE) : nullptr;
    CTvQueryDef none;
    none.m_strFilter = "0";
    CTvRecordset* out = in ? dst->Query(none) : nullptr;
    ok = in && out;
    CElemGeometry* geo = nullptr;
    for (; ok && !in->IsEOF(); in->MoveNext()) {
        const bool hasGeo = in->GetGeometry(geo) != 0;
        ok = out->AddNew(hasGeo ? geo : nullptr, 0) >= 0;
        for (int i = 0; ok && i < m_fields.GetSize(); ++i) {
            if (m_fields[i].m_nSystemMark == 1)
                continue;
            COleVariant v;
            if (in->GetFieldValue(m_fields[i].m_strName, v))
                out->SetFieldValue(m_fields[i].m_strName, v);
        }
        ok = ok && out->Update();
    }
    delete geo;
    if (in)
        ReleaseRecordset(in);
    if (out)
        dst->ReleaseRecordset(out);
    if (!ok) {
        // The cache's file goes from the folder it was made in (never what
        // its name reaches by then).
        tv::OwnFile file;
        if (sqlite3* db = cache->GetDb())
            file.Take(tv::FileSystemPath(path), tv::sqlite::MainFileDescriptor(db));
        cache->Close();
        cache.reset();
        file.Remove();
        PostError(13153, __LINE__);
        return nullptr;
    }
    cache->SaveInfo();
    tagCacheEntry e;
    e.strName = strName;
    e.pDataset = dst;
    e.rcBounds = rc;
    m_caches.Add(e);
    cache.release();  // the entry owns the data source through its dataset
    return dst;
}

// ---------------------------------------------------------------------------
// Packed R-tree blocks: leaves by their IDs, the trunk under the ID -1
// ---------------------------------------------------------------------------
namespace {
const int64_t kTrunkBlockID = -1;
}  // namespace

int CTvSqliteDatasetVector::StoreBlock(int64_t nID, unsigned long nSize, const unsigned char* pData)
{
    if (!pData && nSize)
        return 0;
    CTvSqliteDataSource* src = GetSqliteSource();
    sqlite3* db = src->GetDb();
    if (!db)
        return 0;
    // One statement kept for all the blocks of a tree; the table is made
    // when the first block comes.
    const CString insert = "INSERT OR REPLACE INTO " + QuoteName(GetLeafTableName()) + " (BlockID, Data) VALUES (?1, ?2)";
    Statement* st = src->Prepared(insert);
    if (!st) {
        if (!Exec(db, "CREATE TABLE IF NOT EXISTS " + QuoteName(GetLeafTableName()) +
                          " (BlockID INTEGER PRIMARY KEY, Data BLOB NOT NULL)"))
            return 0;
        st = src->Prepared(insert);
        if (!st)
            return 0;
    }
    st->BindInt(1, nID);
    st->BindBlob(2, pData, nSize);
    const bool ok = st->Run();
    st->Reset();
    return ok ? 1 : 0;
}

int CTvSqliteDatasetVector::StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData)
{
    return StoreBlock(static_cast<int64_t>(nLeafID), nSize, pData);
}

int CTvSqliteDatasetVector::StoreRTreeTrunk(unsigned long nSize, const unsigned char* pData)
{
    return StoreBlock(kTrunkBlockID, nSize, pData);
}

int CTvSqliteDatasetVector::ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize)
{
    pData = nullptr;
    nSize = 0;
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src->GetDb())
        return 0;
    Statement* st = src->Prepared("SELECT Data FROM " + QuoteName(GetLeafTableName()) + " WHERE BlockID = ?1");
    if (!st)
        return 0;  // no block was ever stored
    st->BindInt(1, static_cast<int64_t>(nLeafID));
    if (st->Step() != SQLITE_ROW) {
        st->Reset();
        return 0;
    }
    const void* blob = sqlite3_column_blob(st->Get(), 0);
    const int bytes = sqlite3_column_bytes(st->Get(), 0);
    try {
        m_leafBlock.assign(static_cast<const unsigned char*>(blob),
                           static_cast<const unsigned char*>(blob) + (blob && bytes > 0 ? bytes : 0));
    } catch (...) {
        st->Reset();
        return 0;  // out of memory
    }
    st->Reset();
    pData = m_leafBlock.data();
    nSize = static_cast<unsigned long>(m_leafBlock.size());
    return 1;
}

int CTvSqliteDatasetVector::LoadRTreeLeafData(unsigned long nLeafID, unsigned char*& pData)
{
    pData = nullptr;
    const unsigned char* block = nullptr;
    unsigned long size = 0;
    if (!ReadRTreeLeaf(nLeafID, block, size))
        return 0;
    pData = new (std::nothrow) unsigned char[size ? size : 1];
    if (!pData)
        return 0;
    if (size)
        std::memcpy(pData, block, size);
    return 1;
}
