// The spatial-index policy: supported kinds by engine and dataset type, the
// refusal of the others, the recommended parameters of each kind, the
// refinement of grid sizes from the distribution of object sizes, and the
// forwards to the dataset.
//
// Datasets come from the reference engine posing as the engine kind under
// test. Where a recommendation depends on a large object count, the count
// of the dataset's info record is set to it; the records themselves (what
// the size distribution samples) are the few the test adds.

#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "vector/TvSpatialIndex.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Engine = CTvDataSourceStorage::Type;
using tvtest::TestEngine;

CDatasetVector* NewDataset(TestEngine& engine, const char* pszName, CElemDatasetInfo::Type nType,
                           const CRect2D& rc = CRect2D(0, 100, 100, 0))
{
    return engine->CreateDatasetVector(pszName, nType, 0, rc);
}

void ExpectDefaultRecord(const TvSpatialIndexInfo& info, long nType)
{
    EXPECT_EQ(info.nType, nType);
    EXPECT_EQ(info.nLevel, 0);
    EXPECT_TRUE(info.strText1.IsEmpty());
    EXPECT_TRUE(info.strText2.IsEmpty());
    EXPECT_EQ(info.dTileWidth, 0.0);
    EXPECT_EQ(info.dTileHeight, 0.0);
    EXPECT_EQ(info.pntCenter.x, 0.0);
    EXPECT_EQ(info.pntCenter.y, 0.0);
    EXPECT_EQ(info.dGridSize1, 0.0);
    EXPECT_EQ(info.dGridSize2, 0.0);
    EXPECT_EQ(info.dGridSize3, 0.0);
    EXPECT_EQ(info.dExtraParam, 1.0);
    EXPECT_EQ(info.nExtraParam, 1);
}

// ---------------------------------------------------------------------------
// Supported kinds
// ---------------------------------------------------------------------------
struct SupportRow {
    Engine engine;
    std::vector<int> point;  // kinds supported for Point and PointGL datasets
    std::vector<int> other;  // for every other type
};

void PrintTo(const SupportRow& row, std::ostream* os) { *os << "engine " << static_cast<int>(row.engine); }

class SupportTest : public ::testing::TestWithParam<SupportRow> {};

TEST_P(SupportTest, KindsByEngineAndDatasetType)
{
    const SupportRow& row = GetParam();
    TestEngine engine(row.engine, false);
    const std::pair<CElemDatasetInfo::Type, bool> types[] = {
        {CElemDatasetInfo::Point, true},   {CElemDatasetInfo::PointGL, true}, {CElemDatasetInfo::PointZ, false},
        {CElemDatasetInfo::Line, false},   {CElemDatasetInfo::Region, false}, {CElemDatasetInfo::Tabular, false},
    };
    CTvSpatialIndex policy;
    int n = 0;
    for (const auto& [type, isPoint] : types) {
        CDatasetVector* ds = NewDataset(engine, ("D" + std::to_string(n++)).c_str(), type);
        ASSERT_NE(ds, nullptr);
        const std::vector<int>& expected = isPoint ? row.point : row.other;
        for (int kind = 0; kind <= 6; ++kind) {
            const bool want = std::find(expected.begin(), expected.end(), kind) != expected.end();
            EXPECT_EQ(policy.IsSupported(ds, static_cast<CDatasetVector::IndexType>(kind)) != 0, want)
                << "type " << static_cast<int>(type) << " kind " << kind;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, SupportTest,
    ::testing::Values(SupportRow{CTvDataSourceStorage::ekQDB, {1, 2}, {1, 2}},
                      SupportRow{CTvDataSourceStorage::ekQDBEx, {1, 2}, {1, 2}},
                      SupportRow{CTvDataSourceStorage::ekOraStore, {1, 4, 5}, {1, 2, 3, 4, 5}},
                      SupportRow{CTvDataSourceStorage::ekMsSqlStore, {1, 4, 5}, {1, 2, 3, 4, 5}},
                      SupportRow{CTvDataSourceStorage::ekSybStore, {1, 4}, {1, 2, 3, 4}},
                      SupportRow{CTvDataSourceStorage::ekDmStore, {1, 4}, {1, 2, 3, 4}},
                      SupportRow{CTvDataSourceStorage::ekDb2Store, {1, 4}, {1, 2, 3, 4}},
                      SupportRow{CTvDataSourceStorage::ekOtherDbStore, {1, 4}, {1, 2, 3, 4}},
                      SupportRow{CTvDataSourceStorage::ekMsSql, {1}, {1}},
                      SupportRow{CTvDataSourceStorage::ekLayerGate, {1}, {1}},
                      SupportRow{CTvDataSourceStorage::ekDgnFile, {1}, {1}},
                      SupportRow{CTvDataSourceStorage::ekDwgFile, {1}, {1}},
                      SupportRow{CTvDataSourceStorage::ekOraGeo, {1}, {1}},
                      SupportRow{CTvDataSourceStorage::ekOtherCadFile, {1}, {1}},
                      SupportRow{CTvDataSourceStorage::ekOtherDb, {1}, {1}}),
    [](const ::testing::TestParamInfo<SupportRow>& info) {
        return "engine" + std::to_string(static_cast<int>(info.param.engine));
    });

TEST(SpatialIndexSupportTest, NothingWithoutADatasetOrADataSource)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    CTvSpatialIndex policy;
    EXPECT_FALSE(policy.IsSupported(nullptr, CDatasetVector::itNone));
    ds->SetDataSource(nullptr);
    EXPECT_FALSE(policy.IsSupported(ds, CDatasetVector::itNone));
    EXPECT_FALSE(policy.IsSupported(ds, CDatasetVector::itRTree));
    ds->SetDataSource(engine.Source());
    EXPECT_TRUE(policy.IsSupported(ds, CDatasetVector::itNone));
}

// ---------------------------------------------------------------------------
// Building and the forwards
// ---------------------------------------------------------------------------
TEST(SpatialIndexBuildTest, AnUnsupportedKindIsLoggedAndNotHandedOn)
{
    TestEngine engine(CTvDataSourceStorage::ekMsSql, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    TvSpatialIndexInfo before = ds->GetSpatialIndexInfo();
    TvSpatialIndexInfo info;
    info.nType = CDatasetVector::itRTree;
    info.nLevel = 7;

    tvtest::LogCapture log;
    CTvSpatialIndex policy;
    EXPECT_FALSE(policy.BuildSpatialIndex(ds, info));
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Last().id, 13268u);
    EXPECT_EQ(log.Last().level, 8);
    // The dataset was not asked: its description is what it was.
    EXPECT_EQ(ds->GetSpatialIndexInfo().nType, before.nType);
    EXPECT_EQ(ds->GetSpatialIndexInfo().nLevel, before.nLevel);
}

TEST(SpatialIndexBuildTest, ASupportedKindIsBuiltByTheDataset)
{
    TestEngine engine(CTvDataSourceStorage::ekOraStore, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    CTvSpatialIndex policy;
    TvSpatialIndexInfo info = policy.AnalyzeDataset(ds, CDatasetVector::itTile);

    tvtest::LogCapture log;
    ASSERT_TRUE(policy.BuildSpatialIndex(ds, info));
    EXPECT_EQ(log.Count(), 0);
    const TvSpatialIndexInfo built = ds->GetSpatialIndexInfo();
    EXPECT_EQ(built.nType, CDatasetVector::itTile);
    EXPECT_DOUBLE_EQ(built.dTileWidth, info.dTileWidth);

    // The engine's failure comes back as it is, without a log item.
    engine.FailOperation("BuildSpatialIndex", 1);
    EXPECT_FALSE(policy.BuildSpatialIndex(ds, info));
    EXPECT_EQ(log.Count(), 0);
    EXPECT_TRUE(policy.BuildSpatialIndex(ds, info));
}

TEST(SpatialIndexBuildTest, MaintenanceIsForwardedToTheDataset)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    CTvSpatialIndex policy;
    TvSpatialIndexInfo info;
    info.nType = CDatasetVector::itRTree;
    ASSERT_TRUE(policy.BuildSpatialIndex(ds, info));

    // A record beyond the indexed bounds makes the index dirty until it is
    // updated.
    ASSERT_GT(tvtest::AddRecord(ds, std::unique_ptr<CGeoRegion>(tvtest::MakeRect(500, 500, 600, 600)).get()), 0);
    EXPECT_EQ(policy.IsSpatialIndexDirty(ds), ds->IsSpatialIndexDirty());
    EXPECT_TRUE(policy.IsSpatialIndexDirty(ds));
    EXPECT_TRUE(policy.UpdateSpatialIndex(ds));
    EXPECT_FALSE(policy.IsSpatialIndexDirty(ds));
    EXPECT_TRUE(policy.ReBuildSpatialIndex(ds));
    EXPECT_TRUE(policy.DropSpatialIndex(ds));
    EXPECT_EQ(ds->GetSpatialIndexInfo().nType, CDatasetVector::itNone);
    // The base dataset has no index statistics.
    EXPECT_FALSE(policy.StatisticIndex(engine.Source(), ds));
    EXPECT_FALSE(policy.StatisticIndex(nullptr, ds));
}

TEST(SpatialIndexBuildTest, ANullDatasetGivesFalseWithoutALogItem)
{
    tvtest::LogCapture log;
    tvtest::ErrorCapture errors;
    CTvSpatialIndex policy;
    TvSpatialIndexInfo info;
    info.nType = CDatasetVector::itRTree;
    EXPECT_FALSE(policy.BuildSpatialIndex(nullptr, info));
    EXPECT_FALSE(policy.ReBuildSpatialIndex(nullptr));
    EXPECT_FALSE(policy.UpdateSpatialIndex(nullptr));
    EXPECT_FALSE(policy.DropSpatialIndex(nullptr));
    EXPECT_FALSE(policy.IsSpatialIndexDirty(nullptr));
    EXPECT_FALSE(policy.StatisticIndex(nullptr, nullptr));
    EXPECT_FALSE(policy.IsNeedBuiltIndex(nullptr));
    ExpectDefaultRecord(policy.AnalyzeDataset(nullptr, CDatasetVector::itRTree), 0);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(errors.Count(), 0);
}

TEST(SpatialIndexBuildTest, TheRecordIsCopiedWithThePolicy)
{
    CTvSpatialIndex policy;
    ExpectDefaultRecord(policy.GetSpatialInfo(), 0);
    TvSpatialIndexInfo info;
    info.nType = CDatasetVector::itMultiLevelGrid;
    info.strText1 = "engine";
    info.dGridSize2 = 2.5;
    policy.SetSpatialInfo(info);
    CTvSpatialIndex copy(policy);
    CTvSpatialIndex assigned;
    assigned = policy;
    for (const CTvSpatialIndex* p : {&policy, &copy, &assigned}) {
        const TvSpatialIndexInfo got = p->GetSpatialInfo();
        EXPECT_EQ(got.nType, CDatasetVector::itMultiLevelGrid);
        EXPECT_EQ(got.strText1, CString("engine"));
        EXPECT_EQ(got.dGridSize2, 2.5);
    }
}

TEST(SpatialIndexBuildTest, AnIndexIsNeededAboveAThousandObjects)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    CTvSpatialIndex policy;
    const std::pair<long, bool> cases[] = {{0, false}, {1000, false}, {1001, true}, {5000000, true}};
    for (const auto& [count, need] : cases) {
        ds->GetDatasetInfo()->SetElementCount(count);
        EXPECT_EQ(policy.IsNeedBuiltIndex(ds) != 0, need) << count;
    }
}

// ---------------------------------------------------------------------------
// Recommendations
// ---------------------------------------------------------------------------
TEST(SpatialIndexAnalyzeTest, RTreeLevelFromTheObjectCount)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    ds->Close();  // the R-tree recommendation does not open the dataset
    CTvSpatialIndex policy;
    const std::pair<long, long> cases[] = {
        {0, 5},         {599999, 5},    {600000, 10},   {799999, 10},   {800000, 12},   {1099999, 12},
        {1100000, 20},  {2099999, 20},  {2100000, 26},  {3099999, 26},  {3100000, 40},  {4099999, 40},
        {4100000, 60},  {6099999, 60},  {6100000, 80},  {10099999, 80}, {10100000, 84}, {40000000, 168},
    };
    for (const auto& [count, level] : cases) {
        ds->GetDatasetInfo()->SetElementCount(count);
        const TvSpatialIndexInfo info = policy.AnalyzeDataset(ds, CDatasetVector::itRTree);
        EXPECT_EQ(info.nType, CDatasetVector::itRTree);
        EXPECT_EQ(info.nLevel, level) << count;
    }
    EXPECT_FALSE(ds->IsOpen());
}

TEST(SpatialIndexAnalyzeTest, QuadTreeLevelFromTheObjectCount)
{
    TestEngine engine(CTvDataSourceStorage::ekOraStore, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    CTvSpatialIndex policy;
    // trunc(ln n / ln 4) - 1 within 2 to 10; an empty dataset gets 2.
    const std::pair<long, long> cases[] = {
        {0, 2},      {1, 2},      {255, 2},    {256, 3},    {1000, 3},   {1023, 3},
        {1024, 4},   {4096, 5},   {65535, 6},  {65536, 7},  {4194304, 10}, {20000000, 10},
    };
    for (const auto& [count, level] : cases) {
        ds->GetDatasetInfo()->SetElementCount(count);
        EXPECT_EQ(policy.AnalyzeDataset(ds, CDatasetVector::itQuadTree).nLevel, level) << count;
    }
}

TEST(SpatialIndexAnalyzeTest, QuadTreeAndTileOpenTheDatasetOnlyForTheCall)
{
    TestEngine engine(CTvDataSourceStorage::ekOraStore, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region, CRect2D(0, 600, 3000, 0));
    ds->GetDatasetInfo()->SetElementCount(1000);
    CTvSpatialIndex policy;

    ASSERT_TRUE(ds->IsOpen());
    EXPECT_EQ(policy.AnalyzeDataset(ds, CDatasetVector::itQuadTree).nLevel, 3);
    EXPECT_TRUE(ds->IsOpen());

    ds->Close();
    EXPECT_EQ(policy.AnalyzeDataset(ds, CDatasetVector::itQuadTree).nLevel, 3);
    EXPECT_FALSE(ds->IsOpen());
    const TvSpatialIndexInfo tile = policy.AnalyzeDataset(ds, CDatasetVector::itTile);
    EXPECT_FALSE(ds->IsOpen());
    EXPECT_EQ(tile.nType, CDatasetVector::itTile);
    EXPECT_DOUBLE_EQ(tile.dTileWidth, 100.0);
    EXPECT_DOUBLE_EQ(tile.dTileHeight, 20.0);
    EXPECT_TRUE(tile.strText2.IsEmpty());

    // A dataset that cannot be opened gives the defaults of the kind.
    engine.FailOperation("OpenDataset", -1);
    ExpectDefaultRecord(policy.AnalyzeDataset(ds, CDatasetVector::itQuadTree), CDatasetVector::itQuadTree);
    ExpectDefaultRecord(policy.AnalyzeDataset(ds, CDatasetVector::itTile), CDatasetVector::itTile);
    engine.ClearFailures();
}

TEST(SpatialIndexAnalyzeTest, OtherKindsGiveTheDefaults)
{
    TestEngine engine(CTvDataSourceStorage::ekOraStore, false);
    CDatasetVector* ds = NewDataset(engine, "R", CElemDatasetInfo::Region);
    ds->GetDatasetInfo()->SetElementCount(500000);
    CTvSpatialIndex policy;
    for (int kind : {0, 1, 6, 99})
        ExpectDefaultRecord(policy.AnalyzeDataset(ds, static_cast<CDatasetVector::IndexType>(kind)), kind);
}

struct GridCase {
    const char* name;
    CElemDatasetInfo::Type type;
    long count;
    CRect2D bounds;
    double size1;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class GridTest : public ::testing::TestWithParam<GridCase> {};

// Without a refinement: the side of a square cell holding 200 objects on
// average, the centre of the bounds; the dataset is not opened.
TEST_P(GridTest, SquareCellFromTheCountAndBounds)
{
    const GridCase& c = GetParam();
    TestEngine engine(CTvDataSourceStorage::ekOraStore, false);
    CDatasetVector* ds = NewDataset(engine, "D", c.type, c.bounds);
    ASSERT_NE(ds, nullptr);
    ds->GetDatasetInfo()->SetElementCount(c.count);
    ds->Close();

    CTvSpatialIndex policy;
    const TvSpatialIndexInfo info = policy.AnalyzeDataset(ds, CDatasetVector::itMultiLevelGrid);
    EXPECT_EQ(info.nType, CDatasetVector::itMultiLevelGrid);
    EXPECT_NEAR(info.dGridSize1, c.size1, 1e-9);
    EXPECT_EQ(info.dGridSize2, 0.0);
    EXPECT_EQ(info.dGridSize3, 0.0);
    EXPECT_DOUBLE_EQ(info.pntCenter.x, c.bounds.CenterPoint().x);
    EXPECT_DOUBLE_EQ(info.pntCenter.y, c.bounds.CenterPoint().y);
    EXPECT_EQ(info.dExtraParam, 1.0);
    EXPECT_EQ(info.nLevel, 0);
    // No refinement ran: it would have opened the dataset.
    EXPECT_FALSE(ds->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Grid, GridTest,
    ::testing::Values(
        GridCase{"few", CElemDatasetInfo::Region, 1000, CRect2D(0, 100, 100, 0), std::sqrt(10000.0 / 5)},
        GridCase{"below200", CElemDatasetInfo::Region, 150, CRect2D(10, 60, 30, 20), std::sqrt(800.0)},
        GridCase{"atThreshold", CElemDatasetInfo::Region, 102400, CRect2D(0, 512, 1024, 0),
                 std::sqrt(1024.0 * 512 / 512)},
        GridCase{"points", CElemDatasetInfo::Point, 200000, CRect2D(0, 100, 100, 0), std::sqrt(10000.0 / 1000)},
        GridCase{"pointsGL", CElemDatasetInfo::PointGL, 200000, CRect2D(0, 100, 100, 0),
                 std::sqrt(10000.0 / 1000)},
        GridCase{"pointsZ", CElemDatasetInfo::PointZ, 200000, CRect2D(0, 100, 100, 0), std::sqrt(10000.0 / 1000)},
        GridCase{"emptyBounds", CElemDatasetInfo::Region, 200000, CRect2D(5, 8, 5, 3), 0.0},
        GridCase{"noBounds", CElemDatasetInfo::Line, 200000, CRect2D(), 0.0}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Refinement from the distribution of object sizes
// ---------------------------------------------------------------------------

// A region dataset of more than 102400 objects (by its count) whose records
// are rectangles of the given sides.
struct Sized {
    double w, h;
    int copies;
};

CDatasetVector* SizedDataset(TestEngine& engine, const std::vector<Sized>& sizes)
{
    CDatasetVector* ds = NewDataset(engine, "Sizes", CElemDatasetInfo::Region);
    double x = 0;
    for (const Sized& s : sizes) {
        for (int i = 0; i < s.copies; ++i) {
            std::unique_ptr<CGeoRegion> r(tvtest::MakeRect(x, 0, x + s.w, s.h));
            EXPECT_GT(tvtest::AddRecord(ds, r.get()), 0);
            x += s.w + 1;
        }
    }
    ds->GetDatasetInfo()->SetElementCount(200000);
    return ds;
}

// The square-cell size for 200000 objects in the dataset's bounds.
double SquareCell(CDatasetVector* ds)
{
    const CRect2D rc = ds->GetBounds();
    return std::sqrt(rc.Width() * rc.Height() / 1000.0);
}

struct RefineCase {
    const char* name;
    std::vector<Sized> sizes;
    // Expected sizes as min + bins * step, step = (max - min) / 100; a
    // negative bin count leaves the size at its unrefined value.
    double min, max;
    int bins1, bins2, bins3;
};

void PrintTo(const RefineCase& c, std::ostream* os) { *os << c.name; }

class RefineTest : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefineTest, GridSizesFollowTheSmallerSides)
{
    const RefineCase& c = GetParam();
    for (Engine kind : {CTvDataSourceStorage::ekOraStore, CTvDataSourceStorage::ekMsSqlStore}) {
        TestEngine engine(kind, false);
        CDatasetVector* ds = SizedDataset(engine, c.sizes);
        ds->Close();
        const double square = SquareCell(ds);
        const double step = (c.max - c.min) * 0.01;
        auto expected = [&](int bins, double unrefined) { return bins < 0 ? unrefined : c.min + bins * step; };

        CTvSpatialIndex policy;
        const TvSpatialIndexInfo info = policy.AnalyzeDataset(ds, CDatasetVector::itMultiLevelGrid);
        EXPECT_NEAR(info.dGridSize1, expected(c.bins1, square), 1e-9);
        EXPECT_NEAR(info.dGridSize2, expected(c.bins2, 0.0), 1e-9);
        EXPECT_NEAR(info.dGridSize3, expected(c.bins3, 0.0), 1e-9);
        // The refinement leaves the dataset open and hands its recordset back.
        EXPECT_TRUE(ds->IsOpen());
        EXPECT_EQ(ds->GetRecordsetCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refine, RefineTest,
    ::testing::Values(
        // Sides 1 (six records, exactly 60%: not more), 5 and 10: the first
        // level takes in the bin of side 5 (bin 40), the second the rest.
        RefineCase{"twoLevels", {{1, 2, 6}, {5, 6, 2}, {10, 11, 2}}, 1, 11, 41, 91, -1},
        // A wide spread: 17 of 28 at side 1 (bin 0), 8 at side 10 (bin 9),
        // 3 at side 100 (bin 99, clamped); more than a tenth are left after
        // the second level, so a third lies two thirds of the way up.
        RefineCase{"threeLevels", {{1, 3, 17}, {12, 10, 8}, {100, 100, 3}}, 1, 100, 1, 10, 70},
        // A wide spread without a third level: what the second level leaves
        // (1 of 12) is not more than a tenth.
        RefineCase{"threeLevelsTwoSizes", {{1, 1, 8}, {40, 40, 3}, {100, 100, 1}}, 1, 100, 1, 41, -1},
        // Every smaller side in the first bin: one level takes in every object.
        RefineCase{"oneLevel", {{1, 2, 3}, {1, 50, 2}}, 1, 50, 1, -1, -1},
        // Every side the same: no spread to refine by.
        RefineCase{"allEqual", {{5, 5, 12}}, 5, 5, -1, -1, -1}),
    [](const ::testing::TestParamInfo<RefineCase>& info) { return std::string(info.param.name); });

TEST(SpatialIndexRefineTest, OnlyTheSpatialTableEnginesAreSampled)
{
    // The same sizes as the two-level case, on a file database: the sample
    // is not taken, but the dataset is opened and left open.
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = SizedDataset(engine, {{1, 2, 6}, {5, 6, 2}, {10, 11, 2}});
    ds->Close();
    CTvSpatialIndex policy;
    const TvSpatialIndexInfo info = policy.AnalyzeDataset(ds, CDatasetVector::itMultiLevelGrid);
    EXPECT_NEAR(info.dGridSize1, SquareCell(ds), 1e-9);
    EXPECT_EQ(info.dGridSize2, 0.0);
    EXPECT_TRUE(ds->IsOpen());
}

TEST(SpatialIndexRefineTest, AFailedOrEmptySampleLeavesTheSizes)
{
    TestEngine engine(CTvDataSourceStorage::ekOraStore, false);
    CDatasetVector* ds = SizedDataset(engine, {{1, 2, 6}, {5, 6, 2}, {10, 11, 2}});
    CTvSpatialIndex policy;

    engine.FailOperation("Query", 1);
    TvSpatialIndexInfo info = policy.AnalyzeDataset(ds, CDatasetVector::itMultiLevelGrid);
    EXPECT_NEAR(info.dGridSize1, SquareCell(ds), 1e-9);
    EXPECT_EQ(info.dGridSize2, 0.0);

    ASSERT_TRUE(ds->DeleteAllRecords());
    ds->GetDatasetInfo()->SetElementCount(200000);
    info = policy.AnalyzeDataset(ds, CDatasetVector::itMultiLevelGrid);
    EXPECT_NEAR(info.dGridSize1, SquareCell(ds), 1e-9);
    EXPECT_EQ(info.dGridSize2, 0.0);
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

}  // namespace
