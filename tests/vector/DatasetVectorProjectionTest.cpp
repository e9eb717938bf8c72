// Projection of whole vector datasets and the ellipsoidal measures, driven
// through the reference engine: the passes over the main dataset and its
// sub-datasets, refused and unconvertible geometries, the engine members
// carried by PJConvert, progress and cancel, open and close rules, and the
// area and length fields.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteInternal.h"
#include "tvproj/tvproj.h"

#include <geodesic.h>

#include <cmath>
#include <memory>

using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;
const long kMetre = 10000;

CTvPJGeoCoordSys Gcs(long code)
{
    CTvPJGeoCoordSys gcs;
    EXPECT_TRUE(gcs.Set(code));
    return gcs;
}

// Gauss-Kruger zone 20 on Beijing 1954 (central meridian 117).
CTvPJCoordSys GaussKruger20()
{
    CTvPJParams params;
    params.m_dCentralMeridian = 117.0;
    params.m_dFalseEasting = 20500000.0;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("", Gcs(4214), CTvPJObject(43005), params, kMetre));
    EXPECT_TRUE(cs.Create());
    return cs;
}

CTvPJCoordSys Geographic(long gcs, long distUnits = 0)
{
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetEarth(Gcs(gcs), distUnits));
    return cs;
}

CDatasetVector* Make(TestEngine& engine, const char* name, CElemDatasetInfo::Type type)
{
    CDatasetVector* p = engine->CreateDatasetVector(name, type, 0, CRect2D(100, 50, 130, 20));
    EXPECT_NE(p, nullptr) << name;
    return p;
}

long Add(CDatasetVector* ds, CElemGeometry* g)
{
    std::unique_ptr<CElemGeometry> owned(g);
    return tvtest::AddRecord(ds, g);
}

// The geometry of a record (null when none); the caller owns it.
std::unique_ptr<CElemGeometry> GeometryOf(CDatasetVector* ds, long id)
{
    CElemGeometry* g = nullptr;
    CTvRecordset* rs = ds->QueryByIDs(&id, 1, 3, FALSE);
    if (rs && !rs->IsEOF())
        rs->GetGeometry(g);
    if (rs)
        ds->ReleaseRecordset(rs);
    return std::unique_ptr<CElemGeometry>(g);
}

CPoint2D PointOf(CDatasetVector* ds, long id)
{
    CPoint2D pt(-1, -1);
    auto g = GeometryOf(ds, id);
    if (auto* p = dynamic_cast<CGeoPoint*>(g.get()))
        p->GetPoint(pt);
    return pt;
}

CPoint2D Forward(const CTvPJCoordSys& cs, CPoint2D pt)
{
    EXPECT_TRUE(cs.Forward(&pt, 1));
    return pt;
}

void ExpectNear(const CPoint2D& a, const CPoint2D& b, double tol, const char* what = "")
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
}

// A geographic network near the central meridian of zone 20: edges
// (117, 35)-(117.1, 35)-(117.2, 35.1) and their three nodes.
CDatasetVector* GeoNetwork(TestEngine& engine)
{
    CDatasetVector* net = Make(engine, "Roads", CElemDatasetInfo::Network);
    Add(net, tvtest::MakeLine({CPoint2D(117, 35), CPoint2D(117.1, 35)}));
    Add(net, tvtest::MakeLine({CPoint2D(117.1, 35), CPoint2D(117.2, 35.1)}));
    CDatasetVector* nodes = net->GetNodeDataset();
    Add(nodes, tvtest::MakePoint(117, 35));
    Add(nodes, tvtest::MakePoint(117.1, 35));
    Add(nodes, tvtest::MakePoint(117.2, 35.1));
    return net;
}

CDatasetVector* GeoPoints(TestEngine& engine, const char* name, int n)
{
    CDatasetVector* ds = Make(engine, name, CElemDatasetInfo::Point);
    CTvQueryDef none;
    none.m_strFilter = "1<0";
    CTvRecordset* rs = ds->Query(none);
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(116.5 + i * 0.001, 30 + i * 0.01));
        rs->AddNew(pt.get(), 0);
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
    return ds;
}

// Arms a failure of the engine when a title is shown for the k-th time.
class ArmOnTitle : public tvtest::ProgressRecorder {
public:
    ArmOnTitle(CTvSqliteDataSource* src, const char* title, int k, const char* what, int times = 1)
        : m_src(src), m_title(title), m_k(k), m_what(what), m_times(times)
    {
    }
    void OnTitle(const CString& title) override
    {
        ProgressRecorder::OnTitle(title);
        if (title == CString(m_title) && ++m_seen == m_k)
            tvtest::FailOperation(*m_src, m_what, m_times);
    }

private:
    CTvSqliteDataSource* m_src;
    const char* m_title;
    int m_k;
    const char* m_what;
    int m_times;
    int m_seen = 0;
};

// Arms a failure of the engine when the k-th position is reported.
class ArmOnPos : public tvtest::ProgressRecorder {
public:
    ArmOnPos(CTvSqliteDataSource* src, int k, const char* what) : m_src(src), m_k(k), m_what(what) {}
    void OnPos(int percent) override
    {
        ProgressRecorder::OnPos(percent);
        if (++m_seen == m_k)
            tvtest::FailOperation(*m_src, m_what, 1);
    }

private:
    CTvSqliteDataSource* m_src;
    int m_k;
    const char* m_what;
    int m_seen = 0;
};

const char* const kMainTitle = "正在进行数据集投影转换";
const char* const kSubTitle = "正在进行子数据集投影转换";

}  // namespace

// ---------------------------------------------------------------------------
// The passes
// ---------------------------------------------------------------------------
TEST(DatasetVectorProjection, ForwardAndInverseConvertEveryPass)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* net = GeoNetwork(engine);
    CDatasetVector* nodes = net->GetNodeDataset();
    CTvPJCoordSys gk = GaussKruger20();

    net->SetModifiedFlag(0);
    ASSERT_EQ(net->PJForward(&gk, 0), 1);
    EXPECT_EQ(net->IsModified(), 1);
    ExpectNear(PointOf(nodes, 3), Forward(gk, CPoint2D(117.2, 35.1)), 1e-6);
    auto edge = GeometryOf(net, 2);
    ASSERT_NE(edge, nullptr);
    const CRect2D expected(Forward(gk, CPoint2D(117.1, 35)).x, Forward(gk, CPoint2D(117.2, 35.1)).y,
                           Forward(gk, CPoint2D(117.2, 35.1)).x, Forward(gk, CPoint2D(117.1, 35)).y);
    EXPECT_NEAR(edge->GetBounds().left, expected.left, 1e-6);
    EXPECT_NEAR(edge->GetBounds().top, expected.top, 1e-6);
    // The bounds of both datasets were recomputed.
    EXPECT_NEAR(net->GetBounds().left, Forward(gk, CPoint2D(117, 35)).x, 1e-6);
    EXPECT_NEAR(nodes->GetBounds().top, Forward(gk, CPoint2D(117.2, 35.1)).y, 1e-6);

    ASSERT_EQ(net->PJInverse(&gk, 0), 1);
    nodes->Open();
    ExpectNear(PointOf(nodes, 3), CPoint2D(117.2, 35.1), 1e-8);
    ExpectNear(PointOf(nodes, 1), CPoint2D(117, 35), 1e-8);
    EXPECT_NEAR(net->GetBounds().right, 117.2, 1e-8);
}

TEST(DatasetVectorProjection, NodeDatasetClosedByInverseOnlyAndClosedDatasetsStayClosed)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* net = GeoNetwork(engine);
    CDatasetVector* nodes = net->GetNodeDataset();
    CDatasetVector* second = GeoPoints(engine, "Extra", 2);
    net->SetSubDataset2(second);
    CTvPJCoordSys gk = GaussKruger20();

    ASSERT_EQ(net->PJForward(&gk, 0), 1);
    EXPECT_EQ(net->IsOpen(), 1);
    EXPECT_EQ(nodes->IsOpen(), 1);
    EXPECT_EQ(second->IsOpen(), 0);
    ExpectNear(PointOf(nodes, 1), Forward(gk, CPoint2D(117, 35)), 1e-6);
    second->Open();
    ExpectNear(PointOf(second, 1), Forward(gk, CPoint2D(116.5, 30)), 1e-6);

    ASSERT_EQ(net->PJInverse(&gk, 0), 1);
    EXPECT_EQ(net->IsOpen(), 1);
    EXPECT_EQ(nodes->IsOpen(), 0);
    EXPECT_EQ(second->IsOpen(), 0);

    CTvPJTranslator tr;
    ASSERT_TRUE(tr.Create(Geographic(4214), gk));
    nodes->Open();
    ASSERT_EQ(net->PJConvert(&tr, 0), 1);
    EXPECT_EQ(nodes->IsOpen(), 1);

    // A dataset that was closed is closed again.
    net->Close();
    ASSERT_EQ(net->PJInverse(&gk, 0), 1);
    EXPECT_EQ(net->IsOpen(), 0);
    net->Open();
    ExpectNear(PointOf(nodes, 2), CPoint2D(117.1, 35), 1e-8);
    net->SetSubDataset2(nullptr);
}

TEST(DatasetVectorProjection, DatasetsThatDoNotQualify)
{
    TestEngine engine;
    CTvPJCoordSys gk = GaussKruger20();
    engine.points->Close();
    EXPECT_EQ(engine.points->PJForward(nullptr, 0), 0);
    EXPECT_EQ(engine.points->PJInverse(nullptr, 0), 0);
    EXPECT_EQ(engine.points->PJConvert(nullptr, 0), 0);
    EXPECT_EQ(engine.points->IsOpen(), 0);  // nothing opened
    // No geometries: 0, and the table is closed again.
    engine.table->Close();
    EXPECT_EQ(engine.table->PJForward(&gk, 0), 0);
    EXPECT_EQ(engine.table->IsOpen(), 0);
    // Cannot be opened.
    engine.FailOperation("OpenDataset", 1);
    EXPECT_EQ(engine.points->PJInverse(&gk, 0), 0);
    // Read-only.
    engine->SetOpenOptions(1);
    EXPECT_EQ(engine.lines->PJInverse(&gk, 0), 0);
}

TEST(DatasetVectorProjection, RefusedGeometriesByPass)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* net = GeoNetwork(engine);
    CDatasetVector* nodes = net->GetNodeDataset();
    CDatasetVector* second = GeoPoints(engine, "Extra", 3);
    net->SetSubDataset2(second);
    CTvPJCoordSys gk = GaussKruger20();

    // The main pass refuses its first store, the first sub-dataset's pass its
    // second, the second sub-dataset's pass its third (counted from the title).
    {
        tvtest::LogCapture log;
        ArmOnTitle arm(engine.Source(), kMainTitle, 1, "SetGeometry");
        ASSERT_EQ(net->PJForward(&gk, 1), 1);
        EXPECT_EQ(tvtest::QueryIDs(net, CTvQueryDef()), (IDs{2}));
        ASSERT_EQ(log.Count(), 1);
        EXPECT_NE(log.Items()[0].text.Find("Roads"), -1);
        EXPECT_NE(log.Items()[0].text.Find(": 1"), -1);
        EXPECT_EQ(log.Items()[0].level, 4);
    }
    {
        tvtest::LogCapture log;
        ArmOnTitle arm(engine.Source(), kSubTitle, 1, "SetGeometry");
        ASSERT_EQ(net->PJInverse(&gk, 1), 1);
        nodes->Open();
        EXPECT_EQ(tvtest::QueryIDs(nodes, CTvQueryDef()), (IDs{2, 3}));
        ASSERT_EQ(log.Count(), 1);
        EXPECT_NE(log.Items()[0].text.Find("Roads_Node"), -1);
    }
    {
        tvtest::LogCapture log;
        ArmOnTitle arm(engine.Source(), kSubTitle, 2, "SetGeometry");
        ASSERT_EQ(net->PJForward(&gk, 1), 1);
        second->Open();
        // The second sub-dataset keeps the refused record with its old
        // geometry (it was converted twice before: forward and back).
        EXPECT_EQ(tvtest::QueryIDs(second, CTvQueryDef()), (IDs{1, 2, 3}));
        ExpectNear(PointOf(second, 1), CPoint2D(116.5, 30), 1e-8);
        ExpectNear(PointOf(second, 2), Forward(gk, CPoint2D(116.501, 30.01)), 1e-6);
        ASSERT_EQ(log.Count(), 1);
        EXPECT_NE(log.Items()[0].text.Find("Extra"), -1);
        EXPECT_NE(log.Items()[0].text.Find("old geometry: 1"), -1);
    }
    net->SetSubDataset2(nullptr);
}

// ---------------------------------------------------------------------------
// Parcels and TINs, with the sub-datasets the engine made for them
// ---------------------------------------------------------------------------
namespace {

// A geographic parcel of two records whose parts are three points' worth
// of squares near (117, 35), and a geographic TIN: three vertices and two
// triangles.
CDatasetVector* GeoParcel(TestEngine& engine)
{
    CDatasetVector* parcel = Make(engine, "Lots", CElemDatasetInfo::Parcel);
    tvtest::AddRecord(parcel, nullptr);
    tvtest::AddRecord(parcel, nullptr);
    CDatasetVector* parts = parcel->GetSubDataset1();
    for (int i = 0; i < 3; ++i)
        Add(parts, tvtest::MakeRect(117 + 0.1 * i, 35, 117.05 + 0.1 * i, 35.05));
    return parcel;
}

CDatasetVector* GeoTin(TestEngine& engine)
{
    CDatasetVector* tin = Make(engine, "Terrain", CElemDatasetInfo::TIN);
    tvtest::AddRecord(tin, nullptr);
    for (int i = 0; i < 3; ++i)
        Add(tin->GetSubDataset1(), new CGeoPointZ(CPoint3D(117 + 0.1 * i, 35, 10.0 * i)));
    Add(tin->GetSubDataset2(), tvtest::MakeRect(117, 35, 117.1, 35.1));
    Add(tin->GetSubDataset2(), tvtest::MakeRect(117.1, 35, 117.2, 35.1));
    return tin;
}

// The left edge of a rectangle's four corners projected.
double ForwardLeft(const CTvPJCoordSys& cs, const CRect2D& rc)
{
    double left = HUGE_VAL;
    for (const CPoint2D& pt : {CPoint2D(rc.left, rc.top), CPoint2D(rc.left, rc.bottom), CPoint2D(rc.right, rc.top),
                               CPoint2D(rc.right, rc.bottom)})
        left = std::min(left, Forward(cs, pt).x);
    return left;
}

CRect2D BoundsOf(CDatasetVector* ds, long id)
{
    auto g = GeometryOf(ds, id);
    return g ? g->GetBounds() : CRect2D(-1, -1, -1, -1);
}

}  // namespace

TEST(DatasetVectorProjection, AParcelsPartsAreConvertedAndARefusedPartIsDeleted)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* parcel = GeoParcel(engine);
    CDatasetVector* parts = parcel->GetSubDataset1();
    CTvPJCoordSys gk = GaussKruger20();

    ASSERT_EQ(1, parcel->PJForward(&gk, 0));
    EXPECT_EQ(1, parts->IsOpen());  // PJForward leaves the first sub-dataset open
    EXPECT_NEAR(ForwardLeft(gk, CRect2D(117.1, 35.05, 117.15, 35)), BoundsOf(parts, 2).left, 1e-6);

    // The parcel's own records have no geometry: the only store is a part's.
    tvtest::LogCapture log;
    engine.FailOperation("SetGeometry", 1);
    ASSERT_EQ(1, parcel->PJInverse(&gk, 0));
    EXPECT_EQ(0, parts->IsOpen());  // PJInverse closes it
    parts->Open();
    EXPECT_EQ((IDs{2, 3}), tvtest::QueryIDs(parts, CTvQueryDef()));
    EXPECT_NEAR(117.2, BoundsOf(parts, 3).left, 1e-8);
    ASSERT_EQ(1, log.Count());
    EXPECT_NE(-1, log.Items()[0].text.Find("Lots_Part"));
    EXPECT_NE(-1, log.Items()[0].text.Find(": 1"));
    EXPECT_EQ(2, parcel->GetObjectCount());
}

TEST(DatasetVectorProjection, ATinsRefusedTriangleKeepsItsOldGeometry)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* tin = GeoTin(engine);
    CDatasetVector* vertices = tin->GetSubDataset1();
    CDatasetVector* triangles = tin->GetSubDataset2();
    CTvPJCoordSys gk = GaussKruger20();

    ASSERT_EQ(1, tin->PJForward(&gk, 0));
    EXPECT_EQ(1, vertices->IsOpen());
    EXPECT_EQ(0, triangles->IsOpen());  // the second is closed after its pass
    triangles->Open();
    const CRect2D projected = BoundsOf(triangles, 1);
    EXPECT_NEAR(ForwardLeft(gk, CRect2D(117, 35.1, 117.1, 35)), projected.left, 1e-6);

    // The three vertices are stored, then the first triangle is refused.
    tvtest::LogCapture log;
    tv::sqlite::SourceInternals::FailOperation(*engine.Source(), "SetGeometry", 1, 3);
    ASSERT_EQ(1, tin->PJInverse(&gk, 0));
    EXPECT_EQ(0, vertices->IsOpen());
    EXPECT_EQ(0, triangles->IsOpen());
    vertices->Open();
    triangles->Open();
    EXPECT_EQ((IDs{1, 2}), tvtest::QueryIDs(triangles, CTvQueryDef()));
    EXPECT_NEAR(projected.left, BoundsOf(triangles, 1).left, 1e-6);
    EXPECT_NEAR(117.1, BoundsOf(triangles, 2).left, 1e-8);
    EXPECT_NEAR(117.2, BoundsOf(vertices, 3).left, 1e-8);
    ASSERT_EQ(1, log.Count());
    EXPECT_NE(-1, log.Items()[0].text.Find("Terrain_Triangle"));
    EXPECT_NE(-1, log.Items()[0].text.Find("old geometry: 1"));
    // The height of a vertex stays.
    auto v = GeometryOf(vertices, 3);
    auto* z = dynamic_cast<CGeoPointZ*>(v.get());
    ASSERT_NE(nullptr, z);
    EXPECT_DOUBLE_EQ(20.0, z->GetPoint3D().z);
    EXPECT_EQ(0, tin->GetRecordsetCount());
}

TEST(DatasetVectorProjection, UnconvertibleGeometryStaysAndFails)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* pts = Make(engine, "Odd", CElemDatasetInfo::Point);
    Add(pts, tvtest::MakePoint(117, 35));
    Add(pts, tvtest::MakePoint(117, 95));  // beyond the pole
    Add(pts, tvtest::MakePoint(117.5, 35));
    CTvPJCoordSys gk = GaussKruger20();
    tvtest::LogCapture log;
    EXPECT_EQ(pts->PJForward(&gk, 0), 0);
    ExpectNear(PointOf(pts, 2), CPoint2D(117, 95), 0);
    ExpectNear(PointOf(pts, 3), CPoint2D(20545645.050397, 3874775.841141), 1e-6);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_NE(log.Items()[0].text.Find("converted and stays as it was: 2"), -1);
    EXPECT_EQ(pts->GetRecordsetCount(), 0);
}

TEST(DatasetVectorProjection, FailedMainQueryStillConvertsTheNodesButFails)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* net = GeoNetwork(engine);
    CTvPJCoordSys gk = GaussKruger20();
    engine.FailOperation("Query", 1);
    EXPECT_EQ(net->PJForward(&gk, 0), 0);
    ExpectNear(PointOf(net->GetNodeDataset(), 1), Forward(gk, CPoint2D(117, 35)), 1e-6);
    auto edge = GeometryOf(net, 1);
    EXPECT_NEAR(edge->GetBounds().left, 117, 1e-9);  // the edges were not converted
    // A failing sub-dataset query ends the call: armed at the position after
    // the main pass's last record (0, 50, 100).
    ArmOnPos arm(engine.Source(), 3, "Query");
    EXPECT_EQ(net->PJInverse(&gk, 1), 0);
    EXPECT_EQ(net->GetRecordsetCount(), 0);
    EXPECT_EQ(arm.Titles(), (std::vector<CString>{CString(kMainTitle)}));
    ExpectNear(PointOf(net->GetNodeDataset(), 1), Forward(gk, CPoint2D(117, 35)), 1e-6);
    edge = GeometryOf(net, 1);
    EXPECT_NEAR(edge->GetBounds().left, 116.99999, 1e-4);  // converted back
}

TEST(DatasetVectorProjection, ConvertCarriesTheDestinationToTheEngine)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* net = GeoNetwork(engine);
    CTvPJCoordSys gk = GaussKruger20();
    ASSERT_EQ(net->PJForward(&gk, 0), 1);

    // From zone 20 to WGS 84 degrees with lengths in millimetres.
    CTvPJTranslator tr;
    const CTvPJCoordSys wgs = Geographic(4326, 10);
    ASSERT_TRUE(tr.Create(gk, wgs));
    tv::sqlite::SourceInternals::RecordStores(*engine.Source(), true);
    ASSERT_EQ(net->PJConvert(&tr, 0), 1);
    const auto& stores = tv::sqlite::SourceInternals::GetStoreRecords(*engine.Source());
    int main = 0, sub = 0;
    for (const auto& s : stores) {
        if (s.strDataset == "Roads") {
            ++main;
            EXPECT_EQ(s.lEngineParam1, 1);
            EXPECT_EQ(s.lEngineParam2, 10);
            EXPECT_DOUBLE_EQ(s.dEarthRadius, 6378137.0);
        } else {
            // The sub-datasets' recordsets keep the engine's defaults.
            ++sub;
            EXPECT_EQ(s.lEngineParam1, 0);
            EXPECT_EQ(s.lEngineParam2, 10000);
            EXPECT_DOUBLE_EQ(s.dEarthRadius, 6371118.0);
        }
    }
    EXPECT_EQ(main, 2);
    EXPECT_EQ(sub, 3);
    tv::sqlite::SourceInternals::RecordStores(*engine.Source(), false);
    // Beijing 1954 to WGS 84: within a few hundred metres of the start.
    const CPoint2D back = PointOf(net->GetNodeDataset(), 3);
    EXPECT_NEAR(back.x, 117.2, 0.01);
    EXPECT_NEAR(back.y, 35.1, 0.01);
}

TEST(DatasetVectorProjection, ProgressAfterEveryRecordOrEveryHundredth)
{
    struct Case {
        int n;
        std::vector<int> positions;
    } cases[] = {{250, {0, 40, 80}}, {50, {}}};
    for (int k = 2; k <= 100; k += 2)
        cases[1].positions.push_back(k);
    cases[1].positions.insert(cases[1].positions.begin(), 0);
    for (const Case& c : cases) {
        TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* pts = GeoPoints(engine, "Many", c.n);
        CTvPJCoordSys gk = GaussKruger20();
        tvtest::ProgressRecorder progress;
        ASSERT_EQ(pts->PJForward(&gk, 1), 1);
        EXPECT_EQ(progress.Positions(), c.positions) << c.n;
        EXPECT_EQ(progress.Titles(), (std::vector<CString>{CString(kMainTitle)})) << c.n;
    }
}

TEST(DatasetVectorProjection, CancelInTheNodePass)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* net = GeoNetwork(engine);
    CDatasetVector* nodes = net->GetNodeDataset();
    CTvPJCoordSys gk = GaussKruger20();
    ASSERT_EQ(net->PJForward(&gk, 0), 1);
    net->Close();

    tvtest::ProgressRecorder progress;
    // 0, then 50 and 100 in the main pass, then 33 in the node pass.
    progress.CancelAfterPositions(4);
    EXPECT_EQ(net->PJInverse(&gk, 1), 0);
    EXPECT_EQ(net->IsOpen(), 0);
    net->Open();
    EXPECT_EQ(net->GetRecordsetCount(), 0);
    EXPECT_EQ(nodes->GetRecordsetCount(), 0);
    // The main records and the first node are converted; the rest is not.
    auto edge = GeometryOf(net, 1);
    EXPECT_NEAR(edge->GetBounds().left, 117, 1e-8);
    ExpectNear(PointOf(nodes, 1), CPoint2D(117, 35), 1e-8);
    ExpectNear(PointOf(nodes, 2), Forward(gk, CPoint2D(117.1, 35)), 1e-6);
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------
namespace {

// The geodesic area of a ring on the spheroid of Beijing 1954, from PROJ.
double GeodesicArea(const std::vector<CPoint2D>& ring)
{
    CTvPJSpheroid s = Gcs(4214).GetDatum().GetSpheroid();
    double area = 0;
    EXPECT_TRUE(s.GetGeodesicArea(ring.data(), static_cast<long>(ring.size()), kMetre, area));
    return std::fabs(area);
}

double SphereLength(double a, const std::vector<CPoint2D>& pts)
{
    geod_geodesic g;
    geod_init(&g, a, 0.0);
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        double s12 = 0, azi1 = 0, azi2 = 0;
        geod_inverse(&g, pts[i - 1].y, pts[i - 1].x, pts[i].y, pts[i].x, &s12, &azi1, &azi2);
        total += s12;
    }
    return total;
}

double FieldDouble(CDatasetVector* ds, long id, const char* field)
{
    COleVariant v;
    CTvRecordset* rs = ds->QueryByIDs(&id, 1, 3, FALSE);
    if (rs && !rs->IsEOF())
        rs->GetFieldValue(CString(field), v);
    if (rs)
        ds->ReleaseRecordset(rs);
    COleVariant d;
    if (FAILED(VariantChangeType(&d, &v, 0, VT_R8)))
        return -1;
    return d.dblVal;
}

}  // namespace

TEST(DatasetVectorMeasure, AreaOnAnEqualAreaProjectionOfTheBounds)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* regions = Make(engine, "Parcels", CElemDatasetInfo::Region);
    // The first region spans the bounds: longitudes 100-110, latitudes 20-50.
    Add(regions, tvtest::MakeRect(100, 20, 110, 50));
    const std::vector<CPoint2D> small = {CPoint2D(104, 38), CPoint2D(104.1, 38), CPoint2D(104.1, 38.1),
                                         CPoint2D(104, 38.1)};
    auto* region = new CGeoRegion;
    region->MakePolygon(small.data(), 4);
    Add(regions, region);

    CTvPJCoordSys geo = Geographic(4214);
    ASSERT_EQ(regions->CalculateAreaBL(&geo, CString(), 1), 1);
    CTvFieldInfo info;
    ASSERT_TRUE(regions->GetFieldInfo(CString("QdAreaBL"), info, 4));
    EXPECT_EQ(info.m_nType, dbDouble);
    EXPECT_EQ(info.m_lSize, 8);
    EXPECT_EQ(info.m_strDefaultValue, CString("0"));

    // The auxiliary projection: Albers with central meridian 105 and
    // standard parallels 40 and 30 on the dataset's geographic system. An
    // equal-area projection gives nearly the same area whatever its
    // parameters, so the value is compared exactly: other parameters differ
    // in the last digits.
    auto albersArea = [&small](double cm, double sp1, double sp2) {
        CTvPJParams params;
        params.m_dCentralMeridian = cm;
        params.m_dStandardParallel1 = sp1;
        params.m_dStandardParallel2 = sp2;
        CTvPJCoordSys albers;
        EXPECT_TRUE(albers.Set("", Gcs(4214), CTvPJObject(43007), params, kMetre));
        CGeoRegion r;
        r.MakePolygon(small.data(), 4);
        EXPECT_TRUE(r.PJForward(&albers));
        return r.GetArea();
    };
    const double area = FieldDouble(regions, 2, "QdAreaBL");
    EXPECT_DOUBLE_EQ(area, albersArea(105, 40, 30));
    EXPECT_NE(area, albersArea(104, 40, 30));
    EXPECT_NE(area, albersArea(105, 41, 30));
    EXPECT_NE(area, albersArea(105, 40, 20));
    // And the area agrees with the geodesic area.
    EXPECT_NEAR(area, GeodesicArea(small), 1e-3 * area);

    // Without a system, and with a projected one, the planar areas.
    ASSERT_EQ(regions->CalculateAreaBL(nullptr, "Planar", 0), 1);
    EXPECT_DOUBLE_EQ(FieldDouble(regions, 1, "Planar"), 300.0);
    CTvPJCoordSys gk = GaussKruger20();
    ASSERT_EQ(regions->CalculateAreaBL(&gk, "Planar", 0), 1);
    EXPECT_NEAR(FieldDouble(regions, 2, "Planar"), 0.01, 1e-12);
}

TEST(DatasetVectorMeasure, AreaOnlyForRegions)
{
    TestEngine engine;
    CTvPJCoordSys geo = Geographic(4214);
    EXPECT_EQ(engine.lines->CalculateAreaBL(&geo, CString(), 0), 0);
    EXPECT_EQ(engine.network->CalculateAreaBL(&geo, CString(), 0), 0);
    CTvFieldInfo info;
    EXPECT_FALSE(engine.lines->GetFieldInfo(CString("QdAreaBL"), info, 4));
    // A field that cannot be made.
    engine.FailOperation("CreateField", 1);
    EXPECT_EQ(engine.regions->CalculateAreaBL(nullptr, CString(), 0), 0);
}

TEST(DatasetVectorMeasure, LengthOnTheSphereOfTheAxis)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* lines = Make(engine, "Rivers", CElemDatasetInfo::Line);
    const std::vector<CPoint2D> pts = {CPoint2D(100, 20), CPoint2D(101.5, 21), CPoint2D(103, 25), CPoint2D(110, 49)};
    Add(lines, tvtest::MakeLine(pts));
    CTvPJCoordSys geo = Geographic(4214);
    const double axis = geo.GetGCS().GetDatum().GetSpheroid().GetAxis();

    ASSERT_EQ(lines->CalculateDistanceBL(&geo, "Len", 1), 1);
    const double expected = SphereLength(axis, pts);
    EXPECT_NEAR(FieldDouble(lines, 1, "Len"), expected, 1e-9 * expected);

    // In the system's distance unit (here kilometres).
    CTvPJCoordSys km = Geographic(4214, 10000000);
    ASSERT_EQ(lines->CalculateDistanceBL(&km, "Len", 0), 1);
    EXPECT_NEAR(FieldDouble(lines, 1, "Len"), expected / 1000, 1e-9 * expected / 1000);

    // An existing text field is written as it is, without a new field.
    ASSERT_TRUE(lines->CreateField("Note", dbText, 40, 0));
    const long fields = lines->GetFieldCount();
    ASSERT_EQ(lines->CalculateDistanceBL(&geo, "Note", 0), 1);
    EXPECT_EQ(lines->GetFieldCount(), fields);
    EXPECT_NEAR(FieldDouble(lines, 1, "Note"), expected, 1e-6 * expected);
}

TEST(DatasetVectorMeasure, LengthRefusals)
{
    TestEngine engine;
    CTvPJCoordSys geo = Geographic(4214);
    EXPECT_EQ(engine.lines->CalculateDistanceBL(nullptr, "Len", 0), 0);
    EXPECT_EQ(engine.network->CalculateDistanceBL(&geo, "Len", 0), 0);
    EXPECT_EQ(engine.points->CalculateDistanceBL(&geo, "Len", 0), 0);
    // The default names are the engine's read-only system fields: the
    // refused write ends the pass with 0.
    EXPECT_EQ(engine.lines->CalculateDistanceBL(&geo, CString(), 0), 0);
    EXPECT_EQ(engine.regions->CalculateDistanceBL(&geo, CString(), 0), 0);
    EXPECT_EQ(engine.lines->GetRecordsetCount(), 0);
    // A perimeter into a field of the caller's.
    ASSERT_EQ(engine.regions->CalculateDistanceBL(&geo, "Perim", 0), 1);
    EXPECT_GT(FieldDouble(engine.regions, 1, "Perim"), 400000.0);  // a 1-degree square near the equator
}

TEST(DatasetVectorMeasure, ProgressEveryFiftyRecords)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* regions = Make(engine, "Cells", CElemDatasetInfo::Region);
    for (int i = 0; i < 120; ++i)
        Add(regions, tvtest::MakeRect(i, 0, i + 1, 1));
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(regions->CalculateAreaBL(nullptr, CString(), 1), 1);
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 41, 83, 100}));
    EXPECT_EQ(progress.Titles(), (std::vector<CString>{CString("计算多边形面积")}));
    EXPECT_EQ(progress.Messages(),
              (std::vector<CString>{CString("已计算 (50 / 120)个多边形面积"), CString("已计算 (100 / 120)个多边形面积")}));
    EXPECT_DOUBLE_EQ(FieldDouble(regions, 120, "QdAreaBL"), 1.0);
}
