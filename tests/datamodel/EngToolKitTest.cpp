// The engine tool kit: result fields created only when their names are
// free and valid, the table import hand-over, and the removal of degenerate
// objects.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvEngToolKit.h"

#include <memory>

using tvtest::TestEngine;

namespace {

// A 1 from CreateValidField does not mean that a field was made: a taken name and an invalid name
// answer 1 as well. A null dataset or a failed creation answers 0.
TEST(EngToolKit, CreateValidFieldSkipsTakenAndInvalidNames)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    // The baseline for the checks below. Since skipping and creating both answer 1, the field
    // count is what tells them apart.
    const long count = ds->GetFieldCount();
    EXPECT_EQ(CTvEngToolKit::CreateValidField(nullptr, "X", dbLong, 4, 0), 0);
    CTvFieldInfo info;
    info.m_strName = "X";
    EXPECT_EQ(CTvEngToolKit::CreateValidField(nullptr, info), 0);

    EXPECT_EQ(CTvEngToolKit::CreateValidField(ds, "NAME", dbLong, 4, 0), 1);  // taken, other letters
    EXPECT_EQ(CTvEngToolKit::CreateValidField(ds, "TvID", dbLong, 4, 0), 1);
    tvtest::LogCapture log;
    EXPECT_EQ(CTvEngToolKit::CreateValidField(ds, "a b", dbLong, 4, 0), 1);  // invalid: nothing made
    EXPECT_TRUE(log.Has(13115, 2));
    EXPECT_EQ(ds->GetFieldCount(), count);

    EXPECT_EQ(CTvEngToolKit::CreateValidField(ds, "Cost", dbDouble, 8, 0), 1);
    CTvFieldInfo made;
    ASSERT_TRUE(ds->GetFieldInfo("Cost", made, 4));
    EXPECT_EQ(made.m_nType, dbDouble);
    EXPECT_EQ(made.m_lSize, 8);
    info.m_strName = "Label";
    info.m_nType = dbText;
    info.m_lSize = 12;
    EXPECT_EQ(CTvEngToolKit::CreateValidField(ds, info), 1);
    ASSERT_TRUE(ds->GetFieldInfo("Label", made, 4));
    EXPECT_EQ(made.m_lSize, 12);
    // Only Cost and Label were added; the three skipped names left the count alone.
    EXPECT_EQ(ds->GetFieldCount(), count + 2);

    // The dataset's own failure comes through.
    engine.FailOperation("CreateField", 1);
    // The failure is armed for one CreateField call, so this call uses it up and the same request
    // on the next line succeeds.
    EXPECT_EQ(CTvEngToolKit::CreateValidField(ds, "Later", dbLong, 4, 0), 0);
    EXPECT_EQ(CTvEngToolKit::CreateValidField(ds, "Later", dbLong, 4, 0), 1);
}

// The answer for a list is that of its last field alone. A 1 can hide an earlier failure, and a 0
// can follow fields that are present, so a caller who needs every field must look each one up.
TEST(EngToolKit, CreateValidFieldsAnswersTheLastResult)
{
    TestEngine engine;
    CDatasetVector* ds = engine.lines;
    CTvFieldInfos none;
    // With no field to take a result from, the answer is 0, the same as for a null dataset.
    EXPECT_EQ(CTvEngToolKit::CreateValidFields(ds, none), 0);
    EXPECT_EQ(CTvEngToolKit::CreateValidFields(nullptr, none), 0);

    CTvFieldInfos list;
    list.AddField("A", dbLong, 4, 0, FALSE, TRUE, "");
    list.AddField("B", dbText, 10, 0, FALSE, TRUE, "");
    engine.FailOperation("CreateField", 1);  // the first fails, the last succeeds
    EXPECT_EQ(CTvEngToolKit::CreateValidFields(ds, list), 1);
    CTvFieldInfo info;
    EXPECT_FALSE(ds->GetFieldInfo("A", info, 4));
    EXPECT_TRUE(ds->GetFieldInfo("B", info, 4));
    // A is still absent, so it is the first to reach CreateField and takes the armed failure.
    engine.FailOperation("CreateField", 1);
    list.AddField("C", dbLong, 4, 0, FALSE, TRUE, "");
    EXPECT_EQ(CTvEngToolKit::CreateValidFields(ds, list), 1);  // A fails again, B is taken, C is made
    EXPECT_FALSE(ds->GetFieldInfo("A", info, 4));
    EXPECT_TRUE(ds->GetFieldInfo("C", info, 4));
    // B exists and is skipped before CreateField, so the failure waits for D, whose 0 becomes the
    // answer for the list.
    engine.FailOperation("CreateField", 1);
    CTvFieldInfos last;
    last.AddField("B", dbText, 10, 0, FALSE, TRUE, "");  // taken: 1 without creating
    last.AddField("D", dbLong, 4, 0, FALSE, TRUE, "");   // fails
    EXPECT_EQ(CTvEngToolKit::CreateValidFields(ds, last), 0);
}

// Null is the answer both for a missing argument and for an engine without this import, so the
// result alone does not tell a caller which it was.
TEST(EngToolKit, ImportDbfNeedsEveryText)
{
    TestEngine engine;
    CString a = "a", b = "b", empty;
    EXPECT_EQ(CTvEngToolKit::ImportDbf2PointDT(a, engine.Source(), b, "c", "d"), nullptr);  // the engine has none
    EXPECT_EQ(CTvEngToolKit::ImportDbf2PointDT(empty, engine.Source(), b, "c", "d"), nullptr);
    EXPECT_EQ(CTvEngToolKit::ImportDbf2PointDT(a, nullptr, b, "c", "d"), nullptr);
    EXPECT_EQ(CTvEngToolKit::ImportDbf2PointDT(a, engine.Source(), b, "c", ""), nullptr);
}

TEST(EngToolKit, RemoveZeroObject)
{
    TestEngine engine;
    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(nullptr), 0);

    // A point dataset is not asked: the armed query failure stays armed.
    engine.FailOperation("Query", 1);
    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(engine.points), 0);
    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(engine.table), 0);
    // The null shows that neither call above ran a query. It also spends the armed failure, which
    // would otherwise hit the removal from the lines below.
    EXPECT_EQ(engine.points->Query(CTvQueryDef()), nullptr);

    // Two equal vertices give a line of length 0. It gets ID 4, after the three lines the engine
    // starts with.
    std::unique_ptr<CGeoLine> dot(tvtest::MakeLine({CPoint2D(5, 5), CPoint2D(5, 5)}));
    ASSERT_EQ(tvtest::AddRecord(engine.lines, dot.get(), "zero"), 4);
    // All three vertices lie on y = 0, so the polygon is 2 wide but has an area of 0.
    const CPoint2D flat[] = {CPoint2D(0, 0), CPoint2D(1, 0), CPoint2D(2, 0)};
    CGeoRegion sliver;
    sliver.MakePolygon(flat, 3);
    ASSERT_EQ(tvtest::AddRecord(engine.regions, &sliver, "zero"), 4);

    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(engine.lines), 1);
    EXPECT_EQ(tvtest::FilterIDs(engine.lines, ""), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(engine.regions), 1);
    EXPECT_EQ(tvtest::FilterIDs(engine.regions, ""), (std::vector<long>{1, 2, 3}));
    // The answer is a success flag, not the number of objects removed, so finding nothing still
    // gives 1.
    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(engine.regions), 1);  // nothing left to remove

    // A failed delete is a failure, and the recordset is released all the same.
    ASSERT_EQ(tvtest::AddRecord(engine.lines, dot.get(), "zero"), 5);
    engine.FailOperation("DeleteAll", 1);
    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(engine.lines), 0);
    EXPECT_EQ(engine.lines->GetRecordsetCount(), 0);
    // Record 5 is still there after the failed delete, and it is the only line without length.
    EXPECT_EQ(tvtest::FilterIDs(engine.lines, "TvLength <= 0"), std::vector<long>{5});
    engine.FailOperation("Query", 1);
    EXPECT_EQ(CTvEngToolKit::RemoveZeroObject(engine.lines), 0);
}

}  // namespace
