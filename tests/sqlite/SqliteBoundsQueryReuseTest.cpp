// Bounds queries without texts of the caller's run one kept statement with
// the window bound: each window still gets its own records, nested
// recordsets of the same query stay apart, and a dataset that changed its
// fields or was deleted is not read through a stale statement.
#include "datamodel/TvEngToolKit.h"
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <memory>

using tvtest::QueryIDs;
using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;

CTvQueryDef Window(double l, double b, double r, double t)
{
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_rcBounds = CRect2D(l, t, r, b);
    return def;
}

TEST(SqliteBoundsQueryReuse, EachWindowGetsItsRecords)
{
    TestEngine engine;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(QueryIDs(engine.points, Window(0.5, 0.5, 2.5, 2.5)), (IDs{1, 2}));
        EXPECT_EQ(QueryIDs(engine.points, Window(2.5, 2.5, 5.5, 5.5)), (IDs{3, 4, 5}));
        EXPECT_EQ(QueryIDs(engine.points, Window(10, 10, 20, 20)), IDs{});
    }
    // Two recordsets of the same query held at once.
    CTvRecordset* a = engine.points->Query(Window(0.5, 0.5, 1.5, 1.5));
    CTvRecordset* b = engine.points->Query(Window(3.5, 3.5, 5.5, 5.5));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tvtest::IDsOf(a), IDs{1});
    EXPECT_EQ(tvtest::IDsOf(b), (IDs{4, 5}));
    engine.points->ReleaseRecordset(a);
    engine.points->ReleaseRecordset(b);
}

TEST(SqliteBoundsQueryReuse, ChangedAndDeletedDatasets)
{
    TestEngine engine;
    EXPECT_EQ(QueryIDs(engine.lines, Window(0, 0, 5, 5)), (IDs{1, 2, 3}));
    ASSERT_TRUE(CTvEngToolKit::CreateValidField(engine.lines, "Extra", dbLong, 4, 0));
    CTvRecordset* rs = engine.lines->Query(Window(0, 0, 5, 5));
    ASSERT_NE(rs, nullptr);
    rs->MoveFirst();
    COleVariant v;
    EXPECT_TRUE(rs->GetFieldValue("Extra", v));
    engine.lines->ReleaseRecordset(rs);

    // A dataset made under the name of a deleted one reads its own records.
    ASSERT_TRUE(engine->DeleteDataset("Lines"));
    CDatasetVector* again = engine->CreateDatasetVector("Lines", CElemDatasetInfo::Line, 0, CRect2D(0, 5, 5, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QueryIDs(again, Window(0, 0, 5, 5)), IDs{});
    std::unique_ptr<CGeoLine> line(tvtest::MakeLine({CPoint2D(1, 1), CPoint2D(2, 2)}));
    const long id = tvtest::AddRecord(again, line.get());
    EXPECT_EQ(QueryIDs(again, Window(0, 0, 5, 5)), IDs{id});
}

}  // namespace
