// Conversion of a whole data source between coordinate systems, through the
// reference engine: the data source's own system, every vector dataset,
// preconditions, the failure of one dataset, and the progress and cancel of
// PJConvert.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "tvproj/tvproj.h"

#include <memory>

using tvtest::TestEngine;

namespace {

const long kMetre = 10000;

CTvPJGeoCoordSys Gcs(long code)
{
    CTvPJGeoCoordSys gcs;
    EXPECT_TRUE(gcs.Set(code));
    return gcs;
}

CTvPJCoordSys GaussKruger20()
{
    CTvPJParams params;
    params.m_dCentralMeridian = 117.0;
    params.m_dFalseEasting = 20500000.0;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("", Gcs(4214), CTvPJObject(43005), params, kMetre));
    return cs;
}

CTvPJCoordSys Geographic(long gcs)
{
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetEarth(Gcs(gcs), 0));
    return cs;
}

CPoint2D Forward(const CTvPJCoordSys& cs, CPoint2D pt)
{
    EXPECT_TRUE(cs.Forward(&pt, 1));
    return pt;
}

// A geographic data source near the central meridian of zone 20: a point
// dataset, a table and a line dataset.
struct GeoSource {
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* points = nullptr;
    CDatasetVector* table = nullptr;
    CDatasetVector* lines = nullptr;

    GeoSource()
    {
        engine->SetProjection(Geographic(4214));
        points = engine->CreateDatasetVector("Wells", CElemDatasetInfo::Point, 0, CRect2D());
        table = engine->CreateDatasetVector("Owners", CElemDatasetInfo::Tabular, 0, CRect2D());
        lines = engine->CreateDatasetVector("Pipes", CElemDatasetInfo::Line, 0, CRect2D());
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(117 + i * 0.1, 35));
            tvtest::AddRecord(points, pt.get());
            tvtest::AddRecord(table, nullptr);
        }
        std::unique_ptr<CGeoLine> line(tvtest::MakeLine({CPoint2D(117, 35), CPoint2D(117.5, 35)}));
        tvtest::AddRecord(lines, line.get());
    }
};

CPoint2D PointOf(CDatasetVector* ds, long id)
{
    const bool wasOpen = ds->IsOpen();
    ds->Open();
    CPoint2D pt(-1, -1);
    CElemGeometry* g = nullptr;
    CTvRecordset* rs = ds->QueryByIDs(&id, 1, 3, FALSE);
    if (rs && !rs->IsEOF() && rs->GetGeometry(g))
        if (auto* p = dynamic_cast<CGeoPoint*>(g))
            p->GetPoint(pt);
    delete g;
    if (rs)
        ds->ReleaseRecordset(rs);
    if (!wasOpen)
        ds->Close();
    return pt;
}

void ExpectNear(const CPoint2D& a, const CPoint2D& b, double tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

}  // namespace

TEST(DataSourceProjection, ForwardThenInverse)
{
    GeoSource s;
    CTvPJCoordSys gk = GaussKruger20();
    ASSERT_EQ(s.engine->PJForward(gk), 1);
    EXPECT_EQ(s.engine->m_coordSys.GetType(), CTvPJCoordSys::ctProjected);
    EXPECT_EQ(s.engine->GetCoordinateSystem(), -1);
    ExpectNear(PointOf(s.points, 2), Forward(gk, CPoint2D(117.1, 35)), 1e-6);
    EXPECT_NEAR(s.lines->GetBounds().right, Forward(gk, CPoint2D(117.5, 35)).x, 1e-6);

    // Back to degrees through the projected system the data were in.
    ASSERT_EQ(s.engine->PJInverse(), 1);
    EXPECT_EQ(s.engine->m_coordSys.GetType(), CTvPJCoordSys::ctEarth);
    EXPECT_EQ(s.engine->m_coordSys.GetGCS().GetType(), 4214);
    ExpectNear(PointOf(s.points, 2), CPoint2D(117.1, 35), 1e-8);
    EXPECT_NEAR(s.lines->GetBounds().right, 117.5, 1e-8);
}

TEST(DataSourceProjection, PreconditionsChangeNothing)
{
    GeoSource s;
    CTvPJCoordSys gk = GaussKruger20();
    // Geographic: no inverse.
    EXPECT_EQ(s.engine->PJInverse(), 0);
    EXPECT_EQ(s.engine->m_coordSys.GetType(), CTvPJCoordSys::ctEarth);
    // An invalid target.
    CTvPJCoordSys bad;
    CTvPJParams params;
    params.m_dStandardParallel1 = 30;
    params.m_dStandardParallel2 = -30;  // PROJ refuses opposite parallels
    ASSERT_TRUE(bad.Set("", Gcs(4214), CTvPJObject(43007), params, kMetre));
    EXPECT_EQ(s.engine->PJForward(bad), 0);
    // Read-only.
    s.engine->SetOpenOptions(1);
    EXPECT_EQ(s.engine->PJForward(gk), 0);
    EXPECT_EQ(s.engine->m_coordSys.GetType(), CTvPJCoordSys::ctEarth);
    CTvPJTranslator tr;
    tr.Create(Geographic(4214), gk);
    EXPECT_EQ(s.engine->PJConvert(&tr), 0);
    s.engine->SetOpenOptions(2);
    ExpectNear(PointOf(s.points, 1), CPoint2D(117, 35), 0);
    // No translator; a planar data source.
    EXPECT_EQ(s.engine->PJConvert(nullptr), 0);
    CTvPJCoordSys planar;
    s.engine->SetProjection(planar);
    EXPECT_EQ(s.engine->PJConvert(&tr), 0);
    EXPECT_EQ(s.engine->PJInverse(), 0);
    EXPECT_EQ(s.engine->PJForward(gk), 0);
    EXPECT_EQ(s.engine->m_coordSys.GetType(), CTvPJCoordSys::ctPlanar);
}

TEST(DataSourceProjection, ATranslatorThatCannotConvertChangesNothing)
{
    GeoSource s;
    CTvPJCoordSys planar;
    CTvPJTranslator tr;
    tr.SetPJCoordSysDes(planar);  // earth to plane: not possible
    EXPECT_EQ(s.engine->PJConvert(&tr), 0);
    EXPECT_EQ(s.engine->m_coordSys.GetType(), CTvPJCoordSys::ctEarth);
    ExpectNear(PointOf(s.points, 1), CPoint2D(117, 35), 0);
}

TEST(DataSourceProjection, ConvertClosesEveryDatasetAndShowsProgress)
{
    GeoSource s;
    CTvPJCoordSys gk = GaussKruger20();
    CTvPJTranslator tr;
    tr.SetPJCoordSysDes(gk);
    s.lines->Close();
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(s.engine->PJConvert(&tr), 1);
    EXPECT_EQ(s.engine->m_coordSys.GetType(), CTvPJCoordSys::ctProjected);
    for (CDatasetVector* ds : {s.points, s.table, s.lines})
        EXPECT_EQ(ds->IsOpen(), 0) << ds->GetName();
    ExpectNear(PointOf(s.points, 3), Forward(gk, CPoint2D(117.2, 35)), 1e-6);
    // The data source's dialog reports each dataset done.
    std::vector<CString> done;
    for (const CString& m : progress.Messages())
        if (m.Find("数据集已转换") >= 0)
            done.push_back(m);
    EXPECT_EQ(done, (std::vector<CString>{CString("(0/3) 数据集已转换..."), CString("(1/3) 数据集已转换..."),
                                          CString("(2/3) 数据集已转换...")}));
    EXPECT_EQ(progress.Messages()[0], CString("正在查询数据"));
}

TEST(DataSourceProjection, ConvertCancel)
{
    GeoSource s;
    CTvPJTranslator tr;
    tr.SetPJCoordSysDes(GaussKruger20());
    tvtest::ProgressRecorder progress;
    // The data source's dialog (position 0), then the points' dialog (0 and
    // one position per record): the cancel test after the first dataset.
    progress.CancelAfterPositions(1);
    EXPECT_EQ(s.engine->PJConvert(&tr), 0);
    // The points' own dialog was cancelled as well: they stay as they were
    // after their first record; the lines were never reached.
    EXPECT_NE(PointOf(s.points, 1).x, 117);
    ExpectNear(PointOf(s.points, 2), CPoint2D(117.1, 35), 0);
    s.lines->Open();
    EXPECT_NEAR(s.lines->GetBounds().right, 117.5, 0);
}

TEST(DataSourceProjection, OneFailingDatasetFailsTheCallAfterAllAreConverted)
{
    GeoSource s;
    CTvPJCoordSys gk = GaussKruger20();
    s.engine.FailOperation("Query", 1);  // the points' main pass
    EXPECT_EQ(s.engine->PJForward(gk), 0);
    ExpectNear(PointOf(s.points, 1), CPoint2D(117, 35), 0);
    EXPECT_NEAR(s.lines->GetBounds().right, Forward(gk, CPoint2D(117.5, 35)).x, 1e-6);
    // A table answers 0 by rule, which is no failure: the source of
    // ForwardThenInverse holds one and converts with 1.
    EXPECT_EQ(s.table->PJInverse(&gk, 0), 0);
}
