/*
 * Builds small data sources with known contents for tests, and wraps the recordset calls that
 * tests repeat. The TestEngine constructor creates an in-memory source and, when asked to fill it,
 * makes one dataset after another, stopping at the first that fails. Fields are added before
 * records, since the records set them by name. Query helpers release their recordset before
 * returning, and those that return IDs give a single -1 for a failed query, which keeps it apart
 * from an empty result.
 */
#include "support/TvTestEngine.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "vector/TvSQLExplainer.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace tvtest {

namespace {

// ADD_FAILURE marks the test as failed but does not stop it, so callers must check for null
// themselves.
CDatasetVector* Make(CTvSqliteDataSource* src, const char* name, CElemDatasetInfo::Type type)
{
    CDatasetVector* p = src->CreateDatasetVector(name, type, 0, CRect2D(0, 100, 100, 0));
    if (!p)
        ADD_FAILURE() << "the test engine cannot make its dataset " << name;
    return p;
}

void AddFields(CDatasetVector* p, bool bValue, bool bScore)
{
    CTvEngToolKit::CreateValidField(p, "Name", dbText, 20, 0);
    if (bValue)
        CTvEngToolKit::CreateValidField(p, "Value", dbLong, 4, 0);
    if (bScore)
        CTvEngToolKit::CreateValidField(p, "Score", dbDouble, 8, 0);
}

}  // namespace

void FailOperation(CTvSqliteDataSource& src, const char* pszOperation, int nTimes)
{
    tv::sqlite::SourceInternals::FailOperation(src, pszOperation, nTimes);
}

void ClearFailures(CTvSqliteDataSource& src) { tv::sqlite::SourceInternals::ClearFailures(src); }

void TestEngine::FailOperation(const char* pszOperation, int nTimes) { tvtest::FailOperation(*m_source, pszOperation, nTimes); }

void TestEngine::ClearFailures() { tvtest::ClearFailures(*m_source); }

TestEngine::TestEngine(CTvDataSourceStorage::Type nKind, bool bFill) : m_source(new CTvSqliteDataSource(nKind))
{
    if (!m_source->Create(":memory:", 0, CString())) {
        ADD_FAILURE() << "the test engine cannot make its data source";
        return;
    }
    if (!bFill)
        return;
    CTvSqliteDataSource* src = m_source.get();

    if (!(points = Make(src, "Points", CElemDatasetInfo::Point)))
        return;
    AddFields(points, true, true);
    // Point i lies at (i, i) with Value 10i and Score i/2: point 3 is P3 with 30 and 1.5.
    for (int i = 1; i <= 5; ++i) {
        std::unique_ptr<CGeoPoint> pt(MakePoint(i, i));
        CTvRecordset* rs = points->Query(CTvQueryDef());
        rs->AddNew(pt.get(), 0);
        CString name;
        name.Format("P%d", i);
        rs->SetFieldValue("Name", COleVariant(name));
        rs->SetFieldValue("Value", COleVariant(static_cast<long>(i * 10)));
        rs->SetFieldValue("Score", COleVariant(i / 2.0));
        rs->Update();
        points->ReleaseRecordset(rs);
    }

    if (!(lines = Make(src, "Lines", CElemDatasetInfo::Line)))
        return;
    AddFields(lines, false, false);
    // Line i is horizontal at y = i and i units long.
    for (int i = 1; i <= 3; ++i) {
        std::unique_ptr<CGeoLine> line(MakeLine({CPoint2D(0, i), CPoint2D(i, i)}));
        CString name;
        name.Format("L%d", i);
        AddRecord(lines, line.get(), name);
    }

    if (!(regions = Make(src, "Regions", CElemDatasetInfo::Region)))
        return;
    AddFields(regions, false, false);
    // Region i is a square of side i starting at x = 10i, so no two touch: region 2 spans 20 to 22
    // and has area 4.
    for (int i = 1; i <= 3; ++i) {
        std::unique_ptr<CGeoRegion> r(MakeRect(10.0 * i, 0, 10.0 * i + i, i));
        CString name;
        name.Format("R%d", i);
        AddRecord(regions, r.get(), name);
    }

    if (!(network = Make(src, "Network", CElemDatasetInfo::Network)))
        return;
    AddFields(network, false, false);
    CTvRecordset* rs = network->Query(CTvQueryDef());
    // Three edges of 10 units end to end on the x axis, edge i running from node i to node i + 1.
    // They go through one recordset of their own because AddRecord has no way to set the two node
    // fields.
    for (int i = 1; i <= 3; ++i) {
        std::unique_ptr<CGeoLine> edge(MakeLine({CPoint2D(10.0 * (i - 1), 0), CPoint2D(10.0 * i, 0)}));
        rs->AddNew(edge.get(), 0);
        rs->SetFieldValue("TvFNode", COleVariant(static_cast<long>(i)));
        rs->SetFieldValue("TvTNode", COleVariant(static_cast<long>(i + 1)));
        rs->Update();
    }
    network->ReleaseRecordset(rs);
    CDatasetVector* nodes = network->GetNodeDataset();
    // Nodes lie at x = 0, 10, 20 and 30, where the edges begin and end, and are added in the order
    // in which the edges number them.
    for (int i = 1; i <= 4; ++i) {
        std::unique_ptr<CGeoPoint> pt(MakePoint(10.0 * (i - 1), 0));
        AddRecord(nodes, pt.get());
    }

    if (!(table = Make(src, "Attributes", CElemDatasetInfo::Tabular)))
        return;
    AddFields(table, true, false);
    // The counter is a long because its address goes to AddRecord as the Value to store.
    for (long i = 1; i <= 4; ++i) {
        CString name;
        name.Format("T%ld", i);
        AddRecord(table, nullptr, name, &i);
    }
}

TestEngine::~TestEngine() = default;

// Gives null when the source returns none or the dataset of that name is not a CDatasetVector.
CDatasetVector* TestEngine::Dataset(const char* pszName) const
{
    return dynamic_cast<CDatasetVector*>(m_source->GetDataset(pszName));
}

// The caller owns the returned geometry, as with MakeLine and MakeRect.
CGeoPoint* MakePoint(double x, double y) { return new CGeoPoint(CPoint2D(x, y)); }

CGeoLine* MakeLine(const std::vector<CPoint2D>& pts)
{
    auto* line = new CGeoLine;
    line->MakePolyline(pts.data(), static_cast<long>(pts.size()));
    return line;
}

CGeoRegion* MakeRect(double left, double bottom, double right, double top)
{
    // The corners run counterclockwise from the lower left, without repeating the first at the
    // end.
    const CPoint2D ring[] = {CPoint2D(left, bottom), CPoint2D(right, bottom), CPoint2D(right, top),
                             CPoint2D(left, top)};
    auto* region = new CGeoRegion;
    region->MakePolygon(ring, 4);
    return region;
}

// Makes n parcel records without geometry, C1 to Cn, each with two unit squares in the sub-dataset
// as its parts. Parts refer to their parcel by TvUserID, which holds the same number as the
// parcel's Value.
CDatasetVector* MakeParcel(CTvDataSource* pSource, const char* pszName, int n)
{
    CDatasetVector* parcel = pSource->CreateDatasetVector(pszName, CElemDatasetInfo::Parcel, 0, CRect2D(0, 100, 100, 0));
    CDatasetVector* parts = parcel ? parcel->GetSubDataset1() : nullptr;
    if (!parts) {
        ADD_FAILURE() << "the test engine cannot make the parcel " << pszName;
        return nullptr;
    }
    AddFields(parcel, true, false);
    CTvEngToolKit::CreateValidField(parts, "Name", dbText, 20, 0);
    CTvFieldInfo user;
    user.m_strName = "TvUserID";
    user.m_nType = dbLong;
    user.m_lSize = 4;
    parts->CreateField(user);
    for (long i = 1; i <= n; ++i) {
        CString name;
        name.Format("C%ld", i);
        AddRecord(parcel, nullptr, name, &i);
        for (int k = 0; k < 2; ++k) {
            // Parts never touch: for i = 3, A3 spans x 6 to 7 and y 0 to 1, and B3 the same x with
            // y 2 to 3.
            std::unique_ptr<CGeoRegion> r(MakeRect(2.0 * i, 2.0 * k, 2.0 * i + 1, 2.0 * k + 1));
            CString part;
            part.Format("%c%ld", k == 0 ? 'A' : 'B', i);
            const long id = AddRecord(parts, r.get(), part);
            CString filter;
            filter.Format("TvID = %ld", id);
            // AddRecord writes only Name and Value, so the link is set afterwards, on the one
            // record just added.
            parts->UpdateField("TvUserID", COleVariant(i), filter);
        }
    }
    return parcel;
}

// Makes a 10 by 10 square with corner heights 1 to 4, cut into two triangles along the diagonal
// from (0, 0) to (10, 10). The TIN itself gets one record without geometry, its sub-datasets four
// vertices and two faces.
CDatasetVector* MakeTin(CTvDataSource* pSource, const char* pszName)
{
    CDatasetVector* tin = pSource->CreateDatasetVector(pszName, CElemDatasetInfo::TIN, 0, CRect2D(0, 10, 10, 0));
    CDatasetVector* vertices = tin ? tin->GetSubDataset1() : nullptr;
    CDatasetVector* triangles = tin ? tin->GetSubDataset2() : nullptr;
    if (!vertices || !triangles) {
        ADD_FAILURE() << "the test engine cannot make the TIN " << pszName;
        return nullptr;
    }
    AddFields(tin, false, false);
    AddFields(vertices, false, false);
    AddFields(triangles, false, false);
    AddRecord(tin, nullptr, "T");
    const CPoint3D corners[4] = {CPoint3D(0, 0, 1), CPoint3D(10, 0, 2), CPoint3D(10, 10, 3), CPoint3D(0, 10, 4)};
    for (int i = 0; i < 4; ++i) {
        CGeoPointZ pt(corners[i]);
        CString name;
        name.Format("V%d", i + 1);
        AddRecord(vertices, &pt, name);
    }
    const CPoint2D faces[2][3] = {{CPoint2D(0, 0), CPoint2D(10, 0), CPoint2D(10, 10)},
                                  {CPoint2D(0, 0), CPoint2D(10, 10), CPoint2D(0, 10)}};
    for (int i = 0; i < 2; ++i) {
        CGeoRegion face;
        face.MakePolygon(faces[i], 3);
        CString name;
        name.Format("F%d", i + 1);
        AddRecord(triangles, &face, name);
    }
    return tin;
}

// Renames a field directly in the database, both as a column of the dataset's table and in its
// TvFields row, without going through the dataset's own methods.
bool PlantStoredFieldName(CTvSqliteDataSource& src, CDatasetVector* pDataset, const char* pszField,
                          const CString& strStored)
{
    auto* p = dynamic_cast<CTvSqliteDatasetVector*>(pDataset);
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
    if (!p || !db)
        return false;
    const CString table = tv::sqlite::QuoteName(p->StoreTable());
    if (!tv::sqlite::Exec(db, "ALTER TABLE " + table + " RENAME COLUMN " + tv::sqlite::QuoteName(pszField) + " TO " +
                                  tv::sqlite::QuoteName(strStored)))
        return false;
    tv::sqlite::Statement st(db, "UPDATE TvFields SET Name = ?1 WHERE DatasetID = ?2 AND Name = ?3");
    st.BindText(1, strStored);
    st.BindInt(2, p->GetID());
    st.BindText(3, CString(pszField));
    // An UPDATE that matches no row still succeeds, so the change count decides. It refers to the
    // latest completed statement on the connection, so nothing may run between Run and this check.
    return st.Ok() && st.Run() && sqlite3_changes(db) == 1;
}

bool ReopenSource(CTvSqliteDataSource& src, bool bReadOnly)
{
    // The path is copied before Close, because Open needs it afterwards. An in-memory database
    // ends with its connection, so only a source on a file gets its data back.
    const CString path = src.GetDatasourceConnection()->m_strServer;
    src.Close();
    return src.Open(path, bReadOnly ? 1UL : 0UL, CString()) != 0;
}

// The text is empty when the query fails, when there is no such record and when the field cannot
// be read, so a test cannot tell these from an empty value.
CString FieldText(CDatasetVector* pDataset, long nID, const char* pszField)
{
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_strFilter.Format("TvID = %ld", nID);
    CTvRecordset* rs = pDataset->Query(def);
    CString text;
    if (rs) {
        rs->MoveFirst();
        COleVariant v;
        if (!rs->IsEOF() && rs->GetFieldValue(pszField, v))
            tv::VariantToText(v, text);
        pDataset->ReleaseRecordset(rs);
    }
    return text;
}

// Returns the new record's ID, or -1 when the query, AddNew or Update fails. A null name or value
// leaves that field unset. The geometry stays the caller's: MakeTin passes objects on the stack.
long AddRecord(CDatasetVector* pDataset, CElemGeometry* pGeo, const char* pszName, long* pValue)
{
    CTvQueryDef none;
    // A condition no record meets, so the recordset opens empty and adding does not load the
    // records already there.
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = pDataset->Query(none);
    if (!rs)
        return -1;
    long id = rs->AddNew(pGeo, 0);
    if (id >= 0) {
        if (pszName)
            rs->SetFieldValue("Name", COleVariant(CString(pszName)));
        if (pValue)
            rs->SetFieldValue("Value", COleVariant(*pValue));
        if (!rs->Update())
            id = -1;
    }
    pDataset->ReleaseRecordset(rs);
    return id;
}

// Keeps the recordset's order and leaves it at its end; the pointer must not be null.
std::vector<long> IDsOf(CTvRecordset* pRecordset)
{
    std::vector<long> ids;
    for (pRecordset->MoveFirst(); !pRecordset->IsEOF(); pRecordset->MoveNext())
        ids.push_back(pRecordset->GetID());
    return ids;
}

std::vector<long> QueryIDs(CDatasetVector* pDataset, const CTvQueryDef& def)
{
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return {-1};
    std::vector<long> ids = IDsOf(rs);
    pDataset->ReleaseRecordset(rs);
    return ids;
}

std::vector<long> FilterIDs(CDatasetVector* pDataset, const char* pszFilter)
{
    CTvQueryDef def;
    def.m_strFilter = pszFilter;
    return QueryIDs(pDataset, def);
}

// Evaluates the condition with CTvSQLExplainer over a recordset of the whole dataset instead of
// passing it to Query as a filter, so that a test can compare the result with FilterIDs.
std::vector<long> ExplainedIDs(CDatasetVector* pDataset, const char* pszCondition)
{
    CTvRecordset* rs = pDataset->Query(CTvQueryDef());
    if (!rs)
        return {-1};
    CTvSQLExplainer explainer{CString(pszCondition)};
    // The explainer works on this recordset, so it is set before the expression runs and released
    // only after the IDs are copied.
    explainer.m_pRecordset = rs;
    std::vector<long> ids;
    if (explainer.ExecuteSqlExpression()) {
        for (int i = 0; i < explainer.m_aResultIDs.GetSize(); ++i)
            ids.push_back(explainer.m_aResultIDs[i]);
    } else {
        ids = {-1};
    }
    pDataset->ReleaseRecordset(rs);
    return ids;
}

}  // namespace tvtest
