/*
 * Builds the datasets that the overlay tests run on, reads results back as plain records, and
 * watches or disturbs the SQLite engine while an overlay works. A test fills datasets through
 * AddFeature, calls the analyst, and compares what ReadRecords returns with its expectation.
 * Helpers that meet a failure add it to the running test and return a marker such as null or -1,
 * so the caller goes on. The watching classes hook into the database connection or the query
 * observer and hand over their own address, so they must be destroyed before the data source.
 */
#include "OverlayFixture.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace tvtest {

// The cases are this class's enumerators, while the calls go to the analyst's workers of the same
// names. A value outside the enumeration ends in -1.
int OverlayAccess::Run(Worker w, CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                       int bAllFields, CProgressCtrl* pProgress)
{
    switch (w) {
    case IntersectRegions:
        return m_a.IntersectRegions(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IntersectLines:
        return m_a.IntersectLines(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IntersectLineMs:
        return m_a.IntersectLineMs(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IntersectPoints:
        return m_a.IntersectPoints(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IntersectCAD:
        return m_a.IntersectCAD(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IdentityRegions:
        return m_a.IdentityRegions(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IdentityLines:
        return m_a.IdentityLines(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IdentityLineMs:
        return m_a.IdentityLineMs(pSrc, pRegion, pDest, bAllFields, pProgress);
    case IdentityPoints:
        return m_a.IdentityPoints(pSrc, pRegion, pDest, bAllFields, pProgress);
    }
    return -1;
}

CDatasetVector* MakeDataset(CTvDataSource* pSource, const char* pszName, CElemDatasetInfo::Type nType,
                            const std::vector<FieldSpec>& fields)
{
    CDatasetVector* p = pSource->CreateDatasetVector(pszName, nType, 0, CRect2D(0, 100, 100, 0));
    if (!p) {
        ADD_FAILURE() << "cannot make the dataset " << pszName;
        return nullptr;
    }
    // A field that cannot be made is reported, but the dataset is still returned with the others.
    for (const FieldSpec& f : fields)
        if (!CTvEngToolKit::CreateValidField(p, f.name, f.type, f.size, 0))
            ADD_FAILURE() << "cannot make the field " << f.name;
    return p;
}

long AddFeature(CDatasetVector* pDataset, const CElemGeometry* pGeo, const FieldValues& values)
{
    CTvQueryDef none;
    // No row meets this filter, so the recordset opens empty and serves just for appending.
    none.m_strFilter = "1<0";
    CTvRecordset* rs = pDataset->Query(none);
    if (!rs) {
        ADD_FAILURE() << "cannot query " << pDataset->GetName().GetString();
        return -1;
    }
    long id = rs->AddNew(const_cast<CElemGeometry*>(pGeo), 0);
    // After a failed value id is -1, which skips the remaining values and Update, yet the
    // recordset is still released below.
    for (const auto& v : values)
        if (id >= 0 && !rs->SetFieldValue(v.first, v.second))
            id = -1;
    if (id >= 0 && !rs->Update())
        id = -1;
    pDataset->ReleaseRecordset(rs);
    if (id < 0)
        ADD_FAILURE() << "cannot add a record to " << pDataset->GetName().GetString();
    return id;
}

namespace {

bool Empty(const COleVariant& v) { return v.vt == VT_NULL || v.vt == VT_EMPTY; }

const COleVariant* Find(const Record& r, const char* pszField)
{
    // The key match is exact, case included, so a test must spell a field as the dataset reports
    // it.
    auto it = r.values.find(pszField);
    if (it == r.values.end()) {
        ADD_FAILURE() << "no field " << pszField;
        return nullptr;
    }
    return &it->second;
}

}  // namespace

long Record::Long(const char* pszField) const
{
    const COleVariant* v = Find(*this, pszField);
    if (!v || Empty(*v))
        return -999999;
    // ChangeType converts in place, so a copy is converted and the record's own value keeps its
    // type.
    COleVariant c(*v);
    c.ChangeType(VT_I4);
    return c.lVal;
}

double Record::Double(const char* pszField) const
{
    const COleVariant* v = Find(*this, pszField);
    if (!v || Empty(*v))
        return std::numeric_limits<double>::quiet_NaN();
    COleVariant c(*v);
    c.ChangeType(VT_R8);
    return c.dblVal;
}

std::string Record::Text(const char* pszField) const
{
    const COleVariant* v = Find(*this, pszField);
    if (!v || Empty(*v))
        return "<null>";
    CString text;
    tv::VariantToText(*v, text);
    return Utf8(text);
}

// A missing field does not count as null: the answer is false, with the failure that Find adds.
bool Record::IsNull(const char* pszField) const
{
    const COleVariant* v = Find(*this, pszField);
    return v && Empty(*v);
}

std::vector<Record> ReadRecords(CDatasetVector* pDataset)
{
    std::vector<Record> out;
    CTvQueryDef def;
    def.m_strSort = " ORDER BY TvID ";
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs) {
        ADD_FAILURE() << "cannot read " << pDataset->GetName().GetString();
        return out;
    }
    CTvFieldInfos infos;
    // FALSE asks for the system fields too, as FieldNames does with bSystem.
    pDataset->GetFieldInfos(infos, FALSE, 4);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        Record r;
        r.id = rs->GetID();
        // Attribute tables have no geometry to read.
        CElemGeometry* g = nullptr;
        // The record takes ownership of the geometry, and copies of the record share it. After a
        // failed read, whatever was left in g is deleted; for null that does nothing.
        if (pDataset->GetType() != CElemDatasetInfo::Tabular && rs->GetGeometry(g))
            r.geometry.reset(g);
        else
            delete g;
        for (int i = 0; i < infos.GetSize(); ++i) {
            // The geometry is already held as an object, so its column stays out of the values.
            if (infos[i].m_strName.CompareNoCase("TvGeometry") == 0)
                continue;
            COleVariant v;
            rs->GetFieldValue(infos[i].m_strName, v);
            r.values[infos[i].m_strName.GetString()] = v;
        }
        out.push_back(std::move(r));
    }
    pDataset->ReleaseRecordset(rs);
    return out;
}

std::vector<std::string> FieldNames(CDatasetVector* pDataset, bool bSystem)
{
    std::vector<std::string> out;
    CTvFieldInfos infos;
    pDataset->GetFieldInfos(infos, bSystem ? FALSE : TRUE, 4);
    for (int i = 0; i < infos.GetSize(); ++i)
        out.push_back(infos[i].m_strName.GetString());
    return out;
}

// Records without a geometry add nothing, and an empty list gives 0.
double TotalArea(const std::vector<Record>& records)
{
    double d = 0.0;
    for (const Record& r : records)
        if (r.geometry)
            d += r.geometry->GetArea();
    return d;
}

double TotalLength(const std::vector<Record>& records)
{
    double d = 0.0;
    for (const Record& r : records)
        if (r.geometry)
            d += r.geometry->GetLength();
    return d;
}

CGeoRegion* MakePolygon(const std::vector<CPoint2D>& ring)
{
    auto* region = new CGeoRegion;
    region->MakePolygon(ring.data(), static_cast<long>(ring.size()));
    return region;
}

// Each measure travels as the third coordinate of its point, so measures needs at least as many
// entries as pts. The caller owns the line.
CGeoLineM* MakeLineM(const std::vector<CPoint2D>& pts, const std::vector<double>& measures)
{
    std::vector<CPoint3D> p3;
    for (size_t i = 0; i < pts.size(); ++i)
        p3.emplace_back(pts[i].x, pts[i].y, measures[i]);
    auto* line = new CGeoLineM;
    line->MakePolyline(p3.data(), static_cast<long>(p3.size()));
    return line;
}

// Takes left, bottom, right, top, whereas CRect2D is given left, top, right, bottom.
std::unique_ptr<CGeoRegion> Rect(double l, double b, double r, double t)
{
    return std::unique_ptr<CGeoRegion>(MakeRect(l, b, r, t));
}

std::unique_ptr<CGeoLine> Line(std::vector<CPoint2D> pts) { return std::unique_ptr<CGeoLine>(MakeLine(pts)); }

// Tabular, the default, stands for the source's type, so a real attribute table cannot be asked
// for as destination. The destination starts without user fields.
Overlay::Overlay(CElemDatasetInfo::Type nSrcType, CElemDatasetInfo::Type nDestType)
{
    src = MakeDataset(engine.Source(), "Roads", nSrcType, {{"NAME", dbText, 20}});
    zones = MakeDataset(engine.Source(), "Zones", CElemDatasetInfo::Region, {{"CODE", dbLong, 4}});
    dest = MakeDataset(engine.Source(), "Result", nDestType == CElemDatasetInfo::Tabular ? nSrcType : nDestType, {});
}

long Overlay::AddSource(const CElemGeometry* g, const char* name)
{
    return AddFeature(src, g, {{"NAME", COleVariant(CString(name))}});
}

long Overlay::AddZone(const CElemGeometry* g, long code) { return AddFeature(zones, g, {{"CODE", COleVariant(code)}}); }

// Square i spans x from 1000 + 2i to 1001 + 2i, which leaves a gap of one unit between neighbours:
// n = 2 gives 1000 to 1001 and 1002 to 1003, with codes 9000 and 9001.
void Overlay::AddFarZones(int n)
{
    for (int i = 0; i < n; ++i)
        AddZone(Rect(1000 + 2 * i, 1000, 1001 + 2 * i, 1001).get(), 9000 + i);
}

BoundsQueryCounter::BoundsQueryCounter(CTvSqliteDataSource& src, const char* pszDataset)
    : m_db(tv::sqlite::SourceInternals::GetDb(src)), m_alias(std::string("AS \"") + pszDataset + "\"")
{
    sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &BoundsQueryCounter::Trace, this);
}

BoundsQueryCounter::~BoundsQueryCounter() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }

// SQLite passes the statement text in x with its parameters unexpanded, so the name :tv_l can be
// searched for. Calling rfind with position 0 tests the beginning of the text alone.
int BoundsQueryCounter::Trace(unsigned, void* ctx, void*, void* x)
{
    auto* self = static_cast<BoundsQueryCounter*>(ctx);
    const std::string sql = static_cast<const char*>(x);
    if (sql.rfind("SELECT", 0) == 0 && sql.find(self->m_alias) != std::string::npos &&
        sql.find(":tv_l") != std::string::npos)
        ++self->m_count;
    return 0;
}

void ExpectReports(const LogCapture& log, const ErrorCapture& errors, UINT logId, UINT errorId)
{
    if (logId) {
        // ASSERT_EQ leaves this function at once, so Last is not read from an empty capture. The
        // error checks below are then skipped, but the calling test goes on.
        ASSERT_EQ(log.Count(), 1);
        EXPECT_EQ(log.Last().id, logId);
        EXPECT_EQ(log.Last().level, 2);
    } else {
        EXPECT_EQ(log.Count(), 0);
    }
    if (errorId) {
        ASSERT_EQ(errors.Count(), 1);
        EXPECT_EQ(errors.Last().id, errorId);
        EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
    } else {
        EXPECT_EQ(errors.Count(), 0);
    }
}

FailNthQuery::FailNthQuery(TestEngine& engine, const char* pszDataset, int n) : m_engine(engine)
{
    const std::string name = pszDataset;
    // The observer sees a query before the engine asks its failure hook.
    tv::sqlite::SourceInternals::SetQueryObserver(*engine.Source(), [this, name, n](CDatasetVector& ds, const CTvQueryDef&) {
        // The name is compared first, so queries of other datasets do not advance the count. With
        // n = 2 the first match runs, the second arms one failure and meets it itself, and later
        // matches find the count past n.
        if (name == ds.GetName().GetString() && ++m_calls == n)
            m_engine.FailOperation("Query", 1);
    });
}

FailNthQuery::~FailNthQuery()
{
    // The observer holds this, so it has to go before the object does. A failure that was armed
    // but not used up is cleared after it.
    tv::sqlite::SourceInternals::SetQueryObserver(*m_engine.Source(), nullptr);
    m_engine.ClearFailures();
}

CommitCounter::CommitCounter(CTvSqliteDataSource& src) : m_db(tv::sqlite::SourceInternals::GetDb(src))
{
    // A connection has one commit hook, so a second counter on the same source would take the
    // place of the first.
    sqlite3_commit_hook(m_db, &CommitCounter::Hook, this);
}

CommitCounter::~CommitCounter() { sqlite3_commit_hook(m_db, nullptr, nullptr); }

// A nonzero return would make SQLite turn the commit into a rollback.
int CommitCounter::Hook(void* ctx)
{
    ++static_cast<CommitCounter*>(ctx)->m_count;
    return 0;  // let it commit
}

QueryWatch::QueryWatch(CTvSqliteDataSource& src) : m_src(src)
{
    tv::sqlite::SourceInternals::SetQueryObserver(m_src, [this](CDatasetVector& ds, const CTvQueryDef& def) {
        m_queries.push_back({ds.GetName().GetString(), def});
    });
}

QueryWatch::~QueryWatch() { tv::sqlite::SourceInternals::SetQueryObserver(m_src, nullptr); }

std::vector<CTvQueryDef> QueryWatch::Of(const char* pszDataset) const
{
    std::vector<CTvQueryDef> out;
    for (const Query& q : m_queries)
        if (q.dataset == pszDataset)
            out.push_back(q.def);
    return out;
}

MemoryGrid::MemoryGrid(unsigned long nWidth, unsigned long nHeight, IBSizeOption nBlockSize)
{
    m_info.SetType(CElemDatasetInfo::Grid);
    m_imgHeader.Setup(ipfFloat, nWidth, nHeight, nBlockSize);
}

LRESULT RecordingProgressCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The position is noted before the base class handles it, so the list holds the values as
    // sent, not as limited by the control's range.
    if (message == PBM_SETPOS)
        positions.push_back(static_cast<int>(wParam));
    return CProgressCtrl::WindowProc(message, wParam, lParam);
}

}  // namespace tvtest
