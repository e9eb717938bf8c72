// The generation entries and the common frame of the layouts: the CAD
// dataset, its first records, the final conversion and the failures.
#include "MarginFixture.h"

#include "vector/DatasetVector.h"

using tvtest::Geometries;
using tvtest::MarginAccess;
using tvtest::MarginSource;

namespace {

CDatasetVector* AsVector(CTvDataset* ds)
{
    return static_cast<CDatasetVector*>(ds);
}

}  // namespace

TEST(MapMarginGenerate, ByNumberWritesTheSheetIntoANewCadDataset)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    CString number = "J-50-5-B";
    CTvDataset* ds = m.Generate(src.Get(), "Sheet", number, 1);
    ASSERT_NE(nullptr, ds);
    EXPECT_EQ(CString("J-50-5-B"), number);  // the argument is left as given
    EXPECT_EQ(ds, src->GetDataset("Sheet"));
    EXPECT_EQ(CElemDatasetInfo::CAD, ds->GetType());
    EXPECT_EQ(src.Get(), m.GetDataSource());
    EXPECT_EQ(CString("Sheet"), m.GetDatasetName());
    EXPECT_EQ(CString("J50 E 001010"), m.GetBreadthName());

    // The frames come first: the inner frame, the band, the outer line; in
    // the data source's degrees.
    Geometries g = tvtest::ReadAll(AsVector(ds));
    ASSERT_GE(g.size(), 3u);
    EXPECT_EQ(CTvElement::GeoLine, g[0]->GetType());
    EXPECT_EQ(CTvElement::GeoRegion, g[1]->GetType());
    EXPECT_EQ(CTvElement::GeoLine, g[2]->GetType());
    const CRect2D inner = g[0]->GetBounds();
    EXPECT_NEAR(116.25, inner.left, 1e-8);
    EXPECT_NEAR(116.5, inner.right, 1e-8);
    EXPECT_NEAR(39.833333333, inner.bottom, 1e-8);
    EXPECT_NEAR(40.0, inner.top, 1e-8);
    EXPECT_LT(g[2]->GetBounds().left, inner.left);
    // The dataset's bounds are computed.
    const CRect2D bounds = AsVector(ds)->GetBounds();
    EXPECT_LE(bounds.left, g[1]->GetBounds().left + 1e-9);
    EXPECT_GE(bounds.top, g[1]->GetBounds().top - 1e-9);

    // An unreadable number creates nothing.
    CString bad = "J-50-145";
    EXPECT_EQ(nullptr, m.Generate(src.Get(), "Bad", bad, 1));
    EXPECT_EQ(nullptr, src->GetDataset("Bad"));
}

TEST(MapMarginGenerate, ByPositionKeepsTheShowFlagsAndSetsTheSheet)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    m.SetShowGrid(0);
    CTvDataset* ds = m.Generate(src.Get(), "ByPos", 100000, CPoint2D(114, 39 + 2.0 / 3), 0);
    ASSERT_NE(nullptr, ds);
    EXPECT_EQ(0, m.IsShowGrid());
    EXPECT_EQ(CString("J-50-1"), m.GetBreadthName());
    EXPECT_EQ(6, m.GetSegmentCount());
    EXPECT_EQ(2.0, m.GetKMGridDist());
    EXPECT_EQ(20.0, m.GetElevInterval());
    CStringArray names;
    m.GetNeighborTableName(names);
    EXPECT_EQ(CString("J-50-2"), names[4]);
    // The margin system was re-centred on the sheet's zone 20.
    EXPECT_EQ(117.0, MarginAccess::CoordSys(m).GetParams().m_dCentralMeridian);
}

TEST(MapMarginGenerate, LargeScaleAndMillionSheetsStayInTheMarginSystem)
{
    // 1:500 in a planar system of metres: plane coordinates throughout.
    MarginSource plane(tvtest::Planar(10000));
    CTvMapMargin big;
    big.SetBreadthName("3810.00-25.50", 1);
    CTvDataset* ds = big.Generate(plane.Get(), "Big", 500, CPoint2D(3810000, 25500), 1);
    ASSERT_NE(nullptr, ds);
    EXPECT_EQ(CString("3810.00-25.50"), big.GetBreadthName());  // kept at large scales
    Geometries g = tvtest::ReadAll(AsVector(ds));
    ASSERT_GE(g.size(), 2u);
    EXPECT_TRUE(g[0]->GetBounds() == CRect2D(3810000, 25700, 3810250, 25500));
    EXPECT_EQ(CTvElement::GeoRegion, g[1]->GetType());
    EXPECT_NEAR(3810000 - 6.0, g[1]->GetBounds().left, 1e-9);

    // 1:1 000 000 in a geographic data source: the conic system's metres.
    MarginSource geo(tvtest::Geographic(4214));
    CTvMapMargin million;
    CString number = "J50";
    ds = million.Generate(geo.Get(), "Million", number, 1);
    ASSERT_NE(nullptr, ds);
    g = tvtest::ReadAll(AsVector(ds));
    ASSERT_GE(g.size(), 2u);
    CPoint2D sw(114, 36);
    ASSERT_TRUE(MarginAccess::CoordSys(million).Forward(&sw, 1));
    const CGeoLine* frame = static_cast<const CGeoLine*>(g[0].get());
    EXPECT_EQ(2 * 72 + 3, frame->GetPointCount());
    EXPECT_NEAR(sw.x, frame->GetPoints()[0].x, 1e-6);
    EXPECT_NEAR(sw.y, frame->GetPoints()[0].y, 1e-6);
}

TEST(MapMarginGenerate, APlanarDataSourceKeepsTheMarginCoordinates)
{
    MarginSource plane(tvtest::Planar(10000));
    CTvMapMargin m;
    CTvDataset* ds = m.Generate(plane.Get(), "Planar", 50000, CPoint2D(117, 32), 1);
    ASSERT_NE(nullptr, ds);
    Geometries g = tvtest::ReadAll(AsVector(ds));
    ASSERT_FALSE(g.empty());
    // Gauss-Kruger zone 20 metres.
    EXPECT_GT(g[0]->GetBounds().left, 20000000.0);
}

TEST(MapMarginGenerate, FailuresBeforeTheDatasetCreateNothing)
{
    MarginSource src(tvtest::Geographic(4214));
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    CTvMapMargin m;
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 50000, 1));
    m.SetDataSource(src.Get());
    m.SetDatasetName("Failing");

    src.Engine().FailOperation("CreateDatasetVector", 1);
    EXPECT_EQ(nullptr, m.Generate());
    EXPECT_EQ(nullptr, src->GetDataset("Failing"));
    src.Engine().ClearFailures();

    // A recordset that cannot be opened leaves the empty dataset.
    src.Engine().FailOperation("Query", 1);
    EXPECT_EQ(nullptr, m.Generate());
    src.Engine().ClearFailures();
    CTvDataset* left = src->GetDataset("Failing");
    ASSERT_NE(nullptr, left);
    EXPECT_TRUE(tvtest::ReadAll(AsVector(left)).empty());
    // Nothing of the generator's own is posted (the engine posts its own
    // failures).
    EXPECT_EQ(0, log.Count());

    // A second dataset of the same name is the engine's to refuse.
    EXPECT_EQ(nullptr, m.Generate());
}

TEST(MapMarginGenerate, ARefusedWriteEndsTheLayoutWithNull)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 50000, 1));
    m.SetDataSource(src.Get());
    for (const char* op : {"AddNew", "Update"}) {
        SCOPED_TRACE(op);
        CString name;
        name.Format("Refused%s", op);
        m.SetDatasetName(name);
        src.Engine().FailOperation(op, 1);
        EXPECT_EQ(nullptr, m.Generate());
        src.Engine().ClearFailures();
        // The dataset stays, with nothing written after the refusal.
        CTvDataset* ds = src->GetDataset(name);
        ASSERT_NE(nullptr, ds);
        EXPECT_TRUE(tvtest::ReadAll(AsVector(ds)).empty());
    }
    // The object works again afterwards.
    m.SetDatasetName("Works");
    EXPECT_NE(nullptr, m.Generate());
}

TEST(MapMarginGenerate, ACancelledConversionGivesNullAndKeepsTheRecords)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 50000, 1));
    m.SetDataSource(src.Get());
    m.SetDatasetName("Cancelled");
    tvtest::ProgressRecorder progress;
    progress.CancelAfterPositions(0);
    EXPECT_EQ(nullptr, m.Generate());
    EXPECT_GT(progress.CancelQueries(), 0);
    CTvDataset* ds = src->GetDataset("Cancelled");
    ASSERT_NE(nullptr, ds);
    EXPECT_FALSE(tvtest::ReadAll(AsVector(ds)).empty());

    // Without a cancel the conversion shows its progress (the dialog moves
    // every hundred records on a sheet of more than a hundred).
    tvtest::ProgressRecorder shown;
    m.SetDatasetName("Shown");
    ASSERT_NE(nullptr, m.Generate());
    ASSERT_FALSE(shown.Positions().empty());
    EXPECT_GT(shown.Positions().back(), 0);
    EXPECT_LE(shown.Positions().back(), 100);
}

TEST(MapMarginGenerate, ASheetIsWrittenInOneTransactionUnlessTheCallerHasOne)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 250000, 1));
    m.SetDataSource(src.Get());
    // Without a transaction of the caller's the sheet's own is committed:
    // a rollback afterwards takes nothing back.
    m.SetDatasetName("Own");
    ASSERT_NE(nullptr, m.Generate());
    EXPECT_EQ(0, src->IsTransStarted());
    src->Rollback();
    const size_t written = tvtest::ReadAll(AsVector(src->GetDataset("Own"))).size();
    EXPECT_GT(written, 300u);
    // A refused write ends the layout; the transaction is ended too.
    m.SetDatasetName("Refused");
    src.Engine().FailOperation("AddNew", 1);
    EXPECT_EQ(nullptr, m.Generate());
    src.Engine().ClearFailures();
    EXPECT_EQ(0, src->IsTransStarted());
    EXPECT_NE(nullptr, src->GetDataset("Refused"));

    // Within the caller's transaction the sheet is the caller's to commit.
    ASSERT_EQ(1, src->BeginTrans());
    m.SetDatasetName("Callers");
    ASSERT_NE(nullptr, m.Generate());
    EXPECT_EQ(1, src->IsTransStarted());
    EXPECT_EQ(written, tvtest::ReadAll(AsVector(src->GetDataset("Callers"))).size());
    src->CommitTrans();
    EXPECT_EQ(written, tvtest::ReadAll(AsVector(src->GetDataset("Callers"))).size());
}
