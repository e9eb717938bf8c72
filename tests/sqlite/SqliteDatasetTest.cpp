// The engine's vector dataset: opening, renaming, fields, the info record
// (counts, next ID, bounds, dates), whole-table operations, statistics and
// the spatial index; record writes kept whole with their R*Tree entries and
// bulk appends that fill the R*Tree once.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using tvtest::FilterIDs;
using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;

// TRUE leaves the system fields out and FALSE, used further down, brings them in. The names come
// back in field order, so a test can compare the whole list and notice a stray, missing or
// misplaced field at once.
std::vector<CString> UserFields(CDatasetVector* ds)
{
    CTvFieldInfos infos;
    ds->GetFieldInfos(infos, TRUE, 4);
    std::vector<CString> names;
    for (int i = 0; i < infos.GetSize(); ++i)
        names.push_back(infos[i].m_strName);
    return names;
}

TEST(SqliteDataset, OpenAndCloseGuardTheQueries)
{
    TestEngine engine;
    tvtest::ErrorCapture errors;
    CDatasetVector* ds = engine.points;
    EXPECT_EQ(ds->Open(), 1);  // open already: still 1
    // From here the calls that need an open dataset must refuse: Query gives null, so there is no
    // recordset to release, CreateField gives FALSE and Statistic an empty variant. Without the
    // guard they would run on a closed dataset.
    ds->Close();
    EXPECT_EQ(ds->IsOpen(), 0);
    EXPECT_EQ(ds->Query(CTvQueryDef()), nullptr);
    EXPECT_EQ(errors.Last().id, 13200u);
    EXPECT_FALSE(ds->CreateField("X", dbLong, 4, 0));
    EXPECT_EQ(ds->Statistic("Value", 1).vt, VT_EMPTY);
    ds->Close();  // harmless
    // The failure is armed for one call: the next Open gives 0 and the one after it succeeds with
    // no reset. Since the filter then finds record 1, the failed attempt left nothing behind that
    // blocks a later open.
    engine.FailOperation("OpenDataset", 1);
    EXPECT_EQ(ds->Open(), 0);
    EXPECT_EQ(errors.Last().id, 13104u);
    EXPECT_EQ(ds->Open(), 1);
    EXPECT_EQ(FilterIDs(ds, "Value = 10"), IDs{1});

    // Saving can be made to fail under either name.
    ds->SetToleranceGrain(4.0);
    // A save that fails must leave the modified flag set. The second pass relies on that to have
    // something to save, and so does the Close below, which has to write the changed tolerance.
    for (const char* op : {"SaveInfo", "SaveDatasetInfo"}) {
        engine.FailOperation(op, 1);
        EXPECT_EQ(ds->SaveInfo(), 0) << op;
        EXPECT_EQ(errors.Last().id, 13262u);
        EXPECT_EQ(ds->IsModified(), 1);
    }
    // Closing writes a modified info record.
    ds->Close();
    EXPECT_EQ(ds->IsModified(), 0);
}

TEST(SqliteDataset, RenameKeepsTheRecordsAndChecksTheName)
{
    TestEngine engine;
    tvtest::LogCapture log;
    CDatasetVector* ds = engine.points;
    EXPECT_FALSE(ds->Rename("Lines"));  // taken
    EXPECT_TRUE(log.Has(13116, 2));
    EXPECT_FALSE(ds->Rename("1st"));
    // The check for a taken name has to leave out the dataset itself. Comparing names without
    // regard to case would otherwise find "Points" and refuse "POINTS".
    EXPECT_TRUE(ds->Rename("POINTS"));  // its own name in other letters
    EXPECT_EQ(ds->GetName(), CString("POINTS"));
    ASSERT_TRUE(ds->Rename("站点"));
    EXPECT_EQ(ds->GetName(), CString("站点"));
    EXPECT_EQ(ds->GetTableName(), CString("站点"));
    // The data source's lookup has to follow the rename: the new name leads to the same object and
    // the old one to null, so pointers held by callers stay good.
    EXPECT_EQ(engine->GetDataset("站点"), ds);
    EXPECT_EQ(engine->GetDataset("Points"), nullptr);
    // A filter may put the dataset's name before a field. After a rename that prefix is the new
    // name, also outside ASCII, and the values 40 and 50 belong to records 4 and 5.
    EXPECT_EQ(FilterIDs(ds, "站点.Value >= 40"), (IDs{4, 5}));
    // A rename that fails halfway must not leave the object under a name its table does not have,
    // so the old name is read back.
    engine.FailOperation("Rename", 1);
    EXPECT_FALSE(ds->Rename("Other"));
    EXPECT_EQ(ds->GetName(), CString("站点"));
}

TEST(SqliteDataset, AReservedWordIsNamedInItsLogItem)
{
    // The reserved word's message has a place for the name: the refusal's
    // log item fills it in, whichever path refuses the name.
    TestEngine engine;
    CDatasetVector* ds = engine.lines;
    struct Case {
        const char* what;
        const char* name;
        // One signature for all rows lets the loop treat field creation, the bare name check and
        // the dataset rename alike. The lambdas capture ds by reference, so they may run only
        // while this test's locals live.
        std::function<BOOL()> call;
    };
    const Case cases[] = {
        {"CreateField", "type", [&] { return ds->CreateField("type", dbLong, 4, 0); }},
        {"CreateField, other letters", "Date", [&] { return ds->CreateField("Date", dbText, 20, 0); }},
        {"IsAvailableFieldName", "ORDER", [&] { return ds->IsAvailableFieldName("ORDER"); }},
        {"Rename of a dataset", "select", [&] { return static_cast<BOOL>(ds->Rename("select")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case makes the count of 1 below mean one item from this call.
        // It would also catch a path that checks the name twice and logs twice.
        tvtest::LogCapture log;
        EXPECT_FALSE(c.call());
        ASSERT_EQ(log.Count(), 1);
        const tvtest::LogCapture::Item item = log.Last();
        EXPECT_EQ(item.id, 13260u);
        EXPECT_EQ(item.level, 2);
        // The name appears in the letters the caller used, "Date" or "ORDER", although the match
        // against the reserved words ignores case.
        EXPECT_EQ(item.text, CString("字段名字(") + c.name + ")非法，创建失败");
    }
}

TEST(SqliteDataset, FieldsAreCreatedCheckedAndDeleted)
{
    TestEngine engine;
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    CDatasetVector* ds = engine.lines;
    // The count includes system fields. Positions start at 0, so the first field created takes the
    // old count as its position and the second takes that count plus one.
    const long before = ds->GetFieldCount();

    CTvFieldInfo info;
    info.m_strName = "Width";
    info.m_nType = dbSingle;
    // The info is passed in and filled out: CreateField writes the position it gave back into the
    // caller's object, which the next line reads.
    ASSERT_TRUE(ds->CreateField(info));
    EXPECT_EQ(info.m_nOrdinalPosition, before);
    EXPECT_EQ(ds->GetFieldCount(), before + 1);
    ASSERT_TRUE(ds->GetFieldInfo("width", info, 4));
    EXPECT_EQ(info.m_lSize, 4);  // the size of the type
    // A text field asked for with size 0 gets 255, the size read back below. The fixed-size type
    // above takes its size from the type instead.
    ASSERT_TRUE(ds->CreateField("Note", dbText, 0, 0));
    ASSERT_TRUE(ds->GetFieldInfo(before + 1, info, 4));
    EXPECT_EQ(info.m_strName, CString("Note"));
    EXPECT_EQ(info.m_lSize, 255);
    // Positions run from 0 to before + 1 by now, so before + 2 is the first one past the end. It
    // and -1 must give FALSE, not a neighbouring field.
    EXPECT_FALSE(ds->GetFieldInfo(before + 2, info, 4));
    EXPECT_FALSE(ds->GetFieldInfo(-1L, info, 4));
    EXPECT_FALSE(ds->GetFieldInfo("Nope", info, 4));
    // A field name may carry the dataset's name in front, here as in filters.
    EXPECT_TRUE(ds->GetFieldInfo("Lines.Note", info, 4));

    struct Bad {
        const char* name;
        short type;
        UINT error;
    } bad[] = {
        {"note", dbLong, 13179},     // taken, in other letters
        {"TvLength", dbLong, 13179}, // a system field
        {"a b", dbLong, 13113},      // refused by the name rule
        {"select", dbLong, 13113},
        {"Odd", 13, 13265},          // no such type
        {"Odd", 0, 13265},
    };
    // The error differs by cause: 13179 for a name in use, 13113 for a name the rule refuses and
    // 13265 for a type that does not exist. Reading the last error inside the loop ties each
    // number to its own row.
    for (const Bad& b : bad) {
        EXPECT_FALSE(ds->CreateField(b.name, b.type, 4, 0)) << b.name;
        EXPECT_EQ(errors.Last().id, b.error) << b.name;
    }
    EXPECT_TRUE(log.Has(13115, 2));
    EXPECT_TRUE(log.Has(13260, 2));
    engine.FailOperation("CreateField", 1);
    EXPECT_FALSE(ds->CreateField("Later", dbLong, 4, 0));
    // The list is compared after all the refusals and the armed failure, so a column left behind
    // by any of them would show here.
    EXPECT_EQ(UserFields(ds), (std::vector<CString>{"Name", "Width", "Note"}));

    // A list is created whole or not at all.
    CTvFieldInfos list;
    list.AddField("A1", dbLong, 4, 0, FALSE, TRUE, "");
    list.AddField("A2", dbDouble, 8, 0, FALSE, TRUE, "");
    // The repeated A1 comes last on purpose: A1 and A2 are acceptable by themselves, so a version
    // that created fields one by one without undoing them would leave both in the list checked
    // below.
    list.AddField("A1", dbLong, 4, 0, FALSE, TRUE, "");
    EXPECT_FALSE(ds->CreateFields(list));
    EXPECT_EQ(UserFields(ds), (std::vector<CString>{"Name", "Width", "Note"}));
    // Dropping index 2, the repeat, makes the same list acceptable. This also shows that the
    // failed call left no hidden A1 or A2 in the table.
    list.RemoveAt(2);
    EXPECT_TRUE(ds->CreateFields(list));
    EXPECT_EQ(UserFields(ds), (std::vector<CString>{"Name", "Width", "Note", "A1", "A2"}));

    // Deleting: user fields by name or position, never system fields.
    EXPECT_TRUE(ds->DeleteField("width"));
    EXPECT_FALSE(ds->DeleteField("TvLength"));
    // The L suffix picks the overload that takes a position. Position 0 belongs to a system field
    // and 99 lies past the end, and both are refused.
    EXPECT_FALSE(ds->DeleteField(0L));
    EXPECT_FALSE(ds->DeleteField("Nope"));
    EXPECT_FALSE(ds->DeleteField(99L));
    // The position is read afresh because deleting Width moved the later fields down by one. A
    // position kept from before would now name another field.
    ASSERT_TRUE(ds->GetFieldInfo("A2", info, 4));
    EXPECT_TRUE(ds->DeleteField(static_cast<long>(info.m_nOrdinalPosition)));
    EXPECT_EQ(UserFields(ds), (std::vector<CString>{"Name", "Note", "A1"}));
    // Positions must stay without gaps after deletions, system fields included, since callers use
    // them as indexes. Here the field at index i has to report position i.
    CTvFieldInfos all;
    ds->GetFieldInfos(all, FALSE, 4);
    for (int i = 0; i < all.GetSize(); ++i)
        EXPECT_EQ(all[i].m_nOrdinalPosition, i);
    // The records keep the other fields' values.
    EXPECT_EQ(FilterIDs(ds, "Name = 'L2' AND A1 IS NULL"), IDs{2});
}

TEST(SqliteDataset, CountsNextIdAndBoundsFollowTheRecords)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = engine->CreateDatasetVector("P", CElemDatasetInfo::Point, 0, CRect2D(0, 2000, 2000, 0));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetBounds(), CRect2D(0, 2000, 2000, 0));
    EXPECT_EQ(ds->GetIndexedBounds(), CRect2D(0, 2000, 2000, 0));
    EXPECT_EQ(ds->GetObjectCount(), 0);
    // GetMaxID gives the next ID to hand out, not the largest in use: 1 for a new dataset, and 5
    // further down once IDs 1 to 4 have been given.
    EXPECT_EQ(ds->GetMaxID(), 1);
    EXPECT_GT(ds->GetToleranceFuzzy(), 1e-10);  // defaults for the bounds

    std::unique_ptr<CGeoPoint> a(tvtest::MakePoint(5, 6)), b(tvtest::MakePoint(-1, 9));
    EXPECT_EQ(tvtest::AddRecord(ds, a.get()), 1);
    EXPECT_EQ(ds->GetBounds(), CRect2D(5, 6, 5, 6));  // the first record replaces the rectangle
    EXPECT_EQ(tvtest::AddRecord(ds, b.get()), 2);
    // Rectangles are written left, top, right, bottom, with top the larger y. Joining (5, 6) and
    // (-1, 9) gives left -1, top 9, right 5 and bottom 6.
    EXPECT_EQ(ds->GetBounds(), CRect2D(-1, 9, 5, 6));
    EXPECT_EQ(tvtest::AddRecord(ds, nullptr), 3);  // no geometry: no bounds
    EXPECT_EQ(ds->GetBounds(), CRect2D(-1, 9, 5, 6));
    EXPECT_EQ(ds->GetObjectCount(), 3);
    EXPECT_EQ(ds->GetObjectCountDirectly(), 3);
    EXPECT_EQ(ds->IsSpatialIndexDirty(), 1);

    // Deleting does not shrink the bounds or reuse IDs; ComputeBounds makes
    // them tight.
    long last[] = {2, 3};
    ASSERT_TRUE(ds->DeleteRecords(last, 2));
    EXPECT_EQ(ds->GetObjectCount(), 1);
    EXPECT_EQ(ds->GetBounds(), CRect2D(-1, 9, 5, 6));
    // IDs 2 and 3 are free again, yet the new record gets 4. An ID that came back would make a
    // reference kept elsewhere point to a different record.
    EXPECT_EQ(tvtest::AddRecord(ds, nullptr), 4);
    // Records 1 and 4 remain and 4 has no geometry, so the tight bounds shrink to the single point
    // (5, 6). A record without geometry must be skipped, not counted as a point at the origin.
    ASSERT_TRUE(ds->ComputeBounds());
    EXPECT_EQ(ds->GetBounds(), CRect2D(5, 6, 5, 6));
    ASSERT_TRUE(ds->DeleteAllRecords());
    EXPECT_EQ(ds->GetObjectCount(), 0);
    EXPECT_EQ(ds->GetMaxID(), 5);
    // With no records left the call still succeeds and gives a null rectangle. That is a valid
    // result, unlike the armed failure below, which gives FALSE.
    ASSERT_TRUE(ds->ComputeBounds());
    EXPECT_TRUE(ds->GetBounds().IsRectNull());
    engine.FailOperation("ComputeBounds", 1);
    EXPECT_FALSE(ds->ComputeBounds());
}

TEST(SqliteDataset, DatesFollowTheWrites)
{
    TestEngine engine;
    const COleDateTime created = engine.points->GetDateCreated();
    const COleDateTime before = engine.points->GetDateLastUpdated();
    EXPECT_EQ(created.GetStatus(), COleDateTime::valid);
    EXPECT_LE(created, before);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // The one-day margin leaves room for a difference between local time and UTC, which stays
    // under 24 hours, and still catches a date that was never set.
    EXPECT_LT(std::fabs((now - created).GetTotalDays()), 1.0);
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(0, 0));
    tvtest::AddRecord(engine.points, pt.get());
    // The two times may be equal, since the clock need not advance between the fixture's last
    // write and this one. The creation date, in contrast, must not move at all.
    EXPECT_GE(engine.points->GetDateLastUpdated(), before);
    EXPECT_EQ(engine.points->GetDateCreated(), created);
}

TEST(SqliteDataset, UpdateFieldSetsTheMatchingRecords)
{
    TestEngine engine;
    tvtest::ErrorCapture errors;
    CDatasetVector* ds = engine.points;
    EXPECT_TRUE(ds->UpdateField("Value", COleVariant(7L), "Value >= 40"));
    EXPECT_EQ(FilterIDs(ds, "Value = 7"), (IDs{4, 5}));
    // An empty filter means all records. The same form is used in the refused calls below, where a
    // slip would overwrite the whole column.
    EXPECT_TRUE(ds->UpdateField("Name", COleVariant(CString("名")), CString()));
    EXPECT_EQ(FilterIDs(ds, "Name = '名'"), (IDs{1, 2, 3, 4, 5}));
    EXPECT_TRUE(ds->UpdateField("Score", COleVariant(CString("2.5")), "TvID = 1"));  // text converted
    // Record 5 already had the score 2.5, the largest in the fixture, so it appears beside record
    // 1. The filter compares numbers, so record 1 matches only if the text was stored as a number.
    EXPECT_EQ(FilterIDs(ds, "Score = 2.5"), (IDs{1, 5}));

    EXPECT_FALSE(ds->UpdateField("TvID", COleVariant(1L), CString()));
    EXPECT_EQ(errors.Last().id, 13109u);
    // Text that is no number cannot become a long. The call must fail as a whole, not store 0 or
    // the text itself.
    EXPECT_FALSE(ds->UpdateField("Value", COleVariant(CString("many")), CString()));
    EXPECT_FALSE(ds->UpdateField("Nope", COleVariant(1L), CString()));
    EXPECT_EQ(errors.Last().id, 13140u);
    EXPECT_FALSE(ds->UpdateField("Value", COleVariant(1L), "Value >"));
    engine.FailOperation("UpdateField", 1);
    EXPECT_FALSE(ds->UpdateField("Value", COleVariant(1L), CString()));
    // The value 1 was in the call with the broken filter and in the one made to fail, and no
    // record held it before. An empty answer shows that neither wrote even a part of the table.
    EXPECT_EQ(FilterIDs(ds, "Value = 1"), IDs{});
}

TEST(SqliteDataset, StatisticModes)
{
    TestEngine engine;
    // The modes run from 1 to 5: maximum, minimum, sum, average and count. For Value that gives
    // 50, 10, 150, 150 / 5 = 30 and 5. The type follows the field, except that the average is a
    // double even for a long field.
    struct Case {
        const char* field;
        long mode;
        VARTYPE vt;
        double value;
    } cases[] = {
        {"Value", 1, VT_I4, 50}, {"Value", 2, VT_I4, 10}, {"Value", 3, VT_I4, 150}, {"Value", 4, VT_R8, 30},
        {"Value", 5, VT_I4, 5},  {"Score", 1, VT_R8, 2.5}, {"Score", 3, VT_R8, 7.5}, {"TvID", 1, VT_I4, 5},
    };
    for (const Case& c : cases) {
        const COleVariant v = engine.points->Statistic(c.field, c.mode);
        EXPECT_EQ(v.vt, c.vt) << c.field << " " << c.mode;
        COleVariant d;
        // Converting to double lets one comparison serve both VT_I4 and VT_R8. The type itself was
        // checked on the unconverted value, because after this it is lost.
        d.ChangeType(VT_R8, const_cast<COleVariant*>(&v));
        EXPECT_DOUBLE_EQ(d.dblVal, c.value) << c.field << " " << c.mode;
    }
    COleVariant name = engine.points->Statistic("Name", 1);
    EXPECT_EQ(name.vt, VT_BSTR);
    EXPECT_EQ(engine.points->Statistic("Nope", 1).vt, VT_EMPTY);
    // Modes 0 and 6 lie just outside the range of 1 to 5. They give VT_EMPTY, the sign of a failed
    // call, which callers can tell from the VT_NULL of a table without records.
    EXPECT_EQ(engine.points->Statistic("Value", 0).vt, VT_EMPTY);
    EXPECT_EQ(engine.points->Statistic("Value", 6).vt, VT_EMPTY);
    engine.FailOperation("Statistic", 1);
    EXPECT_EQ(engine.points->Statistic("Value", 1).vt, VT_EMPTY);

    // No records: null, and the writers that count on from it start at 1.
    ASSERT_TRUE(engine.points->DeleteAllRecords());
    const COleVariant none = engine.points->Statistic("Value", 1);
    EXPECT_EQ(none.vt, VT_NULL);
    // A null variant promises nothing about its value, so the engine has to see to it that lVal is
    // 0. A caller that adds one without looking at vt would otherwise start from whatever the
    // union held.
    EXPECT_EQ(none.lVal + 1, 1);
    EXPECT_EQ(engine.points->Statistic("Value", 5).lVal, 0);
}

TEST(SqliteDataset, DeleteAllRecordsEmptiesTheTableAndItsIndex)
{
    TestEngine engine;
    engine.FailOperation("DeleteAllRecords", 1);
    // The failed call must leave all three records in place: emptying the table happens entirely
    // or not at all.
    EXPECT_FALSE(engine.regions->DeleteAllRecords());
    EXPECT_EQ(engine.regions->GetObjectCount(), 3);
    ASSERT_TRUE(engine.regions->DeleteAllRecords());
    EXPECT_EQ(engine.regions->GetObjectCount(), 0);
    EXPECT_EQ(tvtest::QueryIDs(engine.regions, CTvQueryDef()), IDs{});
    // The spatial query takes another path than the plain one above, so entries left behind in the
    // index would show here. An empty result is a recordset with no rows, not null, and still has
    // to be released.
    CTvRecordset* rs = engine.regions->QueryByBounds(CRect2D(-100, 100, 100, -100), 3, FALSE);
    EXPECT_EQ(rs->GetRecordCount(), 0);
    engine.regions->ReleaseRecordset(rs);
    // IDs 1 to 3 were used, so the next is 4 even though the table is empty. The numbering goes on
    // and does not restart.
    EXPECT_EQ(engine.regions->GetMaxID(), 4);
    // A plain table takes no spatial index, so deleting all its records has to work with no index
    // to empty.
    ASSERT_TRUE(engine.table->DeleteAllRecords());
    EXPECT_EQ(engine.table->GetObjectCount(), 0);
}

TEST(SqliteDataset, SpatialIndexOperations)
{
    TestEngine engine;
    tvtest::ErrorCapture errors;
    CDatasetVector* ds = engine.points;
    EXPECT_EQ(ds->GetSpatialIndexInfo().nType, CDatasetVector::itRTree);
    EXPECT_EQ(ds->IsSpatialIndexDirty(), 1);  // bounds moved away from the creation rectangle
    ASSERT_TRUE(ds->UpdateSpatialIndex(FALSE));
    EXPECT_EQ(ds->IsSpatialIndexDirty(), 0);
    EXPECT_EQ(ds->GetIndexedBounds(), ds->GetBounds());

    CRect2D probe(2, 4, 4, 2);
    // The same window is asked after each change of index. The answer may depend on the records
    // but not on the kind of index, or on whether there is one.
    auto ids = [&]() {
        CTvRecordset* rs = ds->QueryByBounds(probe, 3, FALSE);
        IDs v = tvtest::IDsOf(rs);
        ds->ReleaseRecordset(rs);
        return v;
    };
    ASSERT_TRUE(ds->DropSpatialIndex());
    EXPECT_EQ(ds->GetSpatialIndexInfo().nType, CDatasetVector::itNone);
    // Updating needs an existing index and fails without one, whereas ReBuildSpatialIndex below
    // creates an R*Tree in the same situation.
    EXPECT_FALSE(ds->UpdateSpatialIndex(FALSE));
    EXPECT_EQ(ids(), (IDs{2, 3, 4}));
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(3, 2));
    // This point becomes record 6 and lies on the lower edge of the window. Since no index saw it
    // written, the build below finds it only by reading the table, which is why 6 joins the
    // expected IDs.
    tvtest::AddRecord(ds, pt.get());  // written while there is no index

    TvSpatialIndexInfo info;
    info.nType = CDatasetVector::itMultiLevelGrid;
    info.dGridSize1 = 5;
    ASSERT_TRUE(ds->BuildSpatialIndex(info));
    EXPECT_EQ(ds->GetSpatialIndexInfo().nType, CDatasetVector::itMultiLevelGrid);
    EXPECT_DOUBLE_EQ(ds->GetSpatialIndexInfo().dGridSize1, 5);
    EXPECT_EQ(ids(), (IDs{2, 3, 4, 6}));
    ASSERT_TRUE(ds->ReBuildSpatialIndex(FALSE));
    EXPECT_EQ(ids(), (IDs{2, 3, 4, 6}));
    info.nType = CDatasetVector::itNone;
    // Building with itNone is a valid request that removes the index and succeeds, unlike the
    // unknown type 9 further down.
    ASSERT_TRUE(ds->BuildSpatialIndex(info));
    EXPECT_EQ(ds->GetSpatialIndexInfo().nType, CDatasetVector::itNone);
    ASSERT_TRUE(ds->ReBuildSpatialIndex(FALSE));
    EXPECT_EQ(ds->GetSpatialIndexInfo().nType, CDatasetVector::itRTree);

    info.nType = 9;
    EXPECT_FALSE(ds->BuildSpatialIndex(info));
    EXPECT_EQ(errors.Last().id, 13268u);
    info.nType = CDatasetVector::itRTree;
    // A dataset without geometry refuses an index and never counts as dirty, so code that updates
    // dirty indexes passes it by.
    EXPECT_FALSE(engine.table->BuildSpatialIndex(info));
    EXPECT_EQ(engine.table->IsSpatialIndexDirty(), 0);
    engine.FailOperation("BuildSpatialIndex", 1);
    EXPECT_FALSE(ds->BuildSpatialIndex(info));
    // After the failed build the query still has to find all four records. A build that dropped
    // the old index first and then stopped must not lose results.
    EXPECT_EQ(ids(), (IDs{2, 3, 4, 6}));
}

TEST(SqliteDataset, ReadOnlyFieldsAndGeometryColumnsAreFilledByTheEngine)
{
    TestEngine engine;
    CTvRecordset* rs = engine.regions->Query(CTvQueryDef());
    ASSERT_TRUE(rs->SeekID(3));
    COleVariant area, perimeter, west, north;
    ASSERT_TRUE(rs->GetFieldValue("TvArea", area));
    ASSERT_TRUE(rs->GetFieldValue("TvPerimeter", perimeter));
    ASSERT_TRUE(rs->GetFieldValue("TvSdriW", west));
    ASSERT_TRUE(rs->GetFieldValue("TvSdriN", north));
    // Region 3 is a square with sides of 3: area 3 x 3 = 9 and perimeter 4 x 3 = 12. Its west edge
    // is at 30 and its north edge at 3.
    EXPECT_DOUBLE_EQ(area.dblVal, 9.0);
    EXPECT_DOUBLE_EQ(perimeter.dblVal, 12.0);
    EXPECT_DOUBLE_EQ(west.dblVal, 30.0);
    EXPECT_DOUBLE_EQ(north.dblVal, 3.0);
    COleVariant blob;
    ASSERT_TRUE(rs->GetFieldValue("TvGeometry", blob));
    EXPECT_EQ(blob.vt, VT_ARRAY | VT_UI1);

    // Changing the geometry changes them.
    ASSERT_TRUE(rs->Edit());
    std::unique_ptr<CGeoRegion> bigger(tvtest::MakeRect(0, 0, 5, 4));
    ASSERT_TRUE(rs->SetGeometry(bigger.get()));
    // Refusing a value for a computed field must not end the edit: the Update below still goes
    // through, with the area 5 x 4 = 20 taken from the new geometry.
    EXPECT_FALSE(rs->SetFieldValue("TvArea", COleVariant(1.0)));
    ASSERT_TRUE(rs->Update());
    // The value is read from the same recordset without seeking again, so Update has to refresh
    // the current record. The filters further down then check what the table itself holds.
    ASSERT_TRUE(rs->GetFieldValue("TvArea", area));
    EXPECT_DOUBLE_EQ(area.dblVal, 20.0);
    engine.regions->ReleaseRecordset(rs);
    EXPECT_EQ(FilterIDs(engine.regions, "TvArea > 10"), IDs{3});
    EXPECT_EQ(FilterIDs(engine.lines, "TvLength = 2"), IDs{2});
}

}  // namespace

// ---------------------------------------------------------------------------
// Record writes and the R*Tree
// ---------------------------------------------------------------------------
namespace writes {

// The raw handle lets these tests read the tables directly and trace statements, so they see the
// stored state and not what the library's queries make of it.
sqlite3* Db(CTvSqliteDataSource* src) { return tv::sqlite::SourceInternals::GetDb(*src); }

IDs ColumnIDs(CTvSqliteDataSource* src, const CString& sql)
{
    IDs ids;
    // A statement that cannot be prepared gives an empty list, as one without rows does.
    // Comparisons of two lists are therefore backed by checks that expect certain IDs.
    tv::sqlite::Statement st(Db(src), sql);
    while (st.Ok() && st.Step() == SQLITE_ROW)
        ids.push_back(static_cast<long>(st.ColumnInt(0)));
    return ids;
}

// The IDs the dataset's R*Tree holds, and those of its records with bounds.
IDs IndexIDs(CTvSqliteDataSource* src, CDatasetVector* ds)
{
    // The cast holds because these tests create their datasets through the SQLite data source.
    // Reading the R*Tree's own table does not go through QueryByBounds, so entries still held back
    // stay held back.
    auto* p = static_cast<CTvSqliteDatasetVector*>(ds);
    return ColumnIDs(src, "SELECT id FROM " + tv::sqlite::QuoteName(p->GetRTreeName()) + " ORDER BY id");
}
IDs RecordIDs(CTvSqliteDataSource* src, CDatasetVector* ds)
{
    // Records without geometry have null bounds and no R*Tree entry, so they are left out. The
    // rule the tests keep checking is that this list equals IndexIDs; both are sorted so that they
    // compare directly.
    auto* p = static_cast<CTvSqliteDatasetVector*>(ds);
    return ColumnIDs(src, "SELECT \"TvID\" FROM " + p->QuotedTable() + " WHERE \"TvSdriW\" IS NOT NULL ORDER BY \"TvID\"");
}

IDs Window(CDatasetVector* ds, const CRect2D& rc)
{
    // This is the library's own spatial query. Unlike IndexIDs it makes the engine enter held-back
    // records first, so calling it changes the state a following IndexIDs sees.
    CTvRecordset* rs = ds->QueryByBounds(rc, CTvQueryDef::CursorStatic, FALSE);
    IDs ids = tvtest::IDsOf(rs);
    ds->ReleaseRecordset(rs);
    return ids;
}

// Counts the statements SQLite runs whose text starts with a prefix.
struct StatementCounter {
    // SQLite keeps the address of this object as the callback's context. The counter must
    // therefore not be copied or moved, and has to be destroyed before the connection closes:
    // declare it after the engine.
    explicit StatementCounter(sqlite3* db, const char* prefix) : m_db(db), m_prefix(prefix)
    {
        // A connection has a single trace callback, so a second counter on the same connection
        // would silence the first. The event comes as a statement starts to run, not when it is
        // prepared.
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementCounter::OnStatement, this);
    }
    ~StatementCounter() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    static int OnStatement(unsigned, void* ctx, void* stmt, void*)
    {
        auto* self = static_cast<StatementCounter*>(ctx);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        // Searching backwards from position 0 can match only at the very start, so the word
        // elsewhere in the text does not count. The comparison is case-sensitive: "savepoint" in
        // small letters would be missed.
        if (sql && std::string(sql).rfind(self->m_prefix, 0) == 0)
            ++self->count;
        return 0;
    }
    sqlite3* m_db;
    std::string m_prefix;
    int count = 0;
};

long Append(CDatasetVector* ds, double x, double y)
{
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(x, y));
    // The result is the new record's ID, or a negative number when the record could not be
    // written. The geometry stays owned here and is freed on return.
    return tvtest::AddRecord(ds, pt.get(), "New");
}

}  // namespace writes

TEST(SqliteDataset, EachRecordIsWrittenWholeInsideAndOutsideATransaction)
{
    using namespace writes;
    // Both rounds expect the same outcome. Outside a transaction the engine can undo a failed
    // record as a unit of its own; inside one it must undo that record alone and keep the caller's
    // transaction alive.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside a transaction" : "outside");
        TestEngine engine;
        CTvSqliteDataSource* src = engine.Source();
        CDatasetVector* ds = engine.points;
        tvtest::ErrorCapture errors;
        if (inTransaction) {
            ASSERT_TRUE(src->BeginTrans());
        }
        StatementCounter savepoints(Db(src), "SAVEPOINT");

        // The R*Tree entry of a new record cannot be written: the row goes.
        engine.FailOperation("RTree", 1);
        // The row and its R*Tree entry are two writes. With the second one failing, the row must
        // be gone as well, or the two lists compared below would differ by one ID.
        EXPECT_LT(Append(ds, 50, 50), 0);
        EXPECT_TRUE(errors.Has(13262));
        EXPECT_EQ(FilterIDs(ds, ""), (IDs{1, 2, 3, 4, 5}));
        EXPECT_EQ(IndexIDs(src, ds), RecordIDs(src, ds));
        EXPECT_EQ(ds->GetObjectCount(), 5);

        // A moved record whose row cannot be written keeps its entry where
        // it was.
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        ASSERT_TRUE(rs->SeekID(2));
        ASSERT_TRUE(rs->Edit());
        std::unique_ptr<CGeoPoint> far(tvtest::MakePoint(60, 60));
        ASSERT_TRUE(rs->SetGeometry(far.get()));
        // Now the other write of the pair fails. The two windows look at the old and the new
        // place: record 2 must still be found near (2, 2) and not near (60, 60).
        engine.FailOperation("WriteRow", 1);
        EXPECT_FALSE(rs->Update());
        EXPECT_EQ(Window(ds, CRect2D(1.5, 2.5, 2.5, 1.5)), IDs{2});
        EXPECT_EQ(Window(ds, CRect2D(59, 61, 61, 59)), IDs{});
        // ... and a record whose entry cannot be removed is not deleted.
        ASSERT_TRUE(rs->SeekID(3));
        engine.FailOperation("RTree", 1);
        EXPECT_FALSE(rs->Delete());
        // Both halves of a deletion fail in turn. Whichever one breaks, record 3 keeps its row and
        // its entry and is still found at its place.
        engine.FailOperation("WriteRow", 1);
        EXPECT_FALSE(rs->Delete());
        EXPECT_EQ(Window(ds, CRect2D(2.5, 3.5, 3.5, 2.5)), IDs{3});
        ds->ReleaseRecordset(rs);
        EXPECT_EQ(IndexIDs(src, ds), RecordIDs(src, ds));

        // The store goes on as before: the next writes go through.
        const long id = Append(ds, 50, 50);
        // The ID is only required to be above 5, because the refused append may have used up a
        // number. Later checks use id and not a fixed 6.
        EXPECT_GT(id, 5);
        EXPECT_EQ(Window(ds, CRect2D(49, 51, 51, 49)), IDs{id});
        rs = ds->Query(CTvQueryDef());
        ASSERT_TRUE(rs->SeekID(2));
        ASSERT_TRUE(rs->Edit());
        // The test still owns this point after the failed attempt and hands it over again, so the
        // retry moves record 2 to the same place.
        ASSERT_TRUE(rs->SetGeometry(far.get()));
        EXPECT_TRUE(rs->Update());
        ASSERT_TRUE(rs->SeekID(3));
        EXPECT_TRUE(rs->Delete());
        ds->ReleaseRecordset(rs);
        EXPECT_EQ(Window(ds, CRect2D(59, 61, 61, 59)), IDs{2});
        // No savepoint was opened for any record.
        EXPECT_EQ(savepoints.count, 0);
        if (inTransaction) {
            // The failed writes above must not have ended the caller's transaction, which SQLite
            // does by itself for some errors. Otherwise the commit would have nothing left to
            // commit.
            EXPECT_EQ(src->IsTransStarted(), 1);
            src->CommitTrans();
        }
        // Compared again after the commit, since entries of records appended in a transaction may
        // wait until then.
        EXPECT_EQ(IndexIDs(src, ds), RecordIDs(src, ds));
        EXPECT_EQ(FilterIDs(ds, ""), (IDs{1, 2, 4, 5, id}));
    }
}

TEST(SqliteDataset, BulkAppendsFillTheIndexOnceAndQueriesStillSeeThem)
{
    using namespace writes;
    tvtest::TempFolderScope folder;
    const CString path = CString(folder.Path().c_str()) + "/bulk.tvdb";
    // Point i lies at (i, i) and gets ID i + 1. The window left ends at x = 4.5, so it takes
    // points 0 to 4, which are IDs 1 to 5.
    const CRect2D left(-0.5, 10.5, 4.5, -0.5), all(-1, 100, 100, -1);
    IDs before;
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, ""));
        CDatasetVector* ds = src.CreateDatasetVector("Bulk", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        ASSERT_TRUE(ds->CreateField("Name", dbText, 16, 0));
        ASSERT_TRUE(src.BeginTrans());
        for (int i = 0; i < 10; ++i)
            ASSERT_GT(Append(ds, i, i), 0);
        // Held back while the transaction runs ...
        EXPECT_EQ(IndexIDs(&src, ds), IDs{});
        // ... and entered when a query needs them.
        EXPECT_EQ(Window(ds, left), (IDs{1, 2, 3, 4, 5}));
        // Holding back has to start again after the query emptied the queue. The next window
        // covers points 15 to 19, that is IDs 16 to 20, which were all written after it.
        for (int i = 10; i < 20; ++i)
            ASSERT_GT(Append(ds, i, i), 0);
        EXPECT_EQ(Window(ds, CRect2D(14.5, 20, 20, 14.5)), (IDs{16, 17, 18, 19, 20}));
        // Changing a record of the append goes through the index.
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        for (int i = 20; i < 25; ++i) {
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(i, i));
            ASSERT_GT(rs->AddNew(pt.get(), 0), 0);
            ASSERT_TRUE(rs->Update());
        }
        // ID 22 is point 21, appended in this same transaction and possibly without an entry yet.
        // Moving it to (2, 0) must leave one entry at the new place, not a second one from the
        // held-back append.
        ASSERT_TRUE(rs->SeekID(22));
        ASSERT_TRUE(rs->Edit());
        std::unique_ptr<CGeoPoint> moved(tvtest::MakePoint(2, 0));
        ASSERT_TRUE(rs->SetGeometry(moved.get()));
        ASSERT_TRUE(rs->Update());
        ds->ReleaseRecordset(rs);
        src.CommitTrans();
        EXPECT_EQ(src.IsTransStarted(), 0);
        EXPECT_EQ(IndexIDs(&src, ds), RecordIDs(&src, ds));
        // 10 + 10 + 5 records make 25 entries. Moving record 22 replaces its entry and adds none.
        EXPECT_EQ(IndexIDs(&src, ds).size(), 25u);
        before = Window(ds, left);
        // The IDs 1 to 5 are joined by 22, which now lies at (2, 0) and so inside the left window.
        // The list is kept to compare with the answer after reopening.
        EXPECT_EQ(before, (IDs{1, 2, 3, 4, 5, 22}));
        // The index's own structure is sound.
        tv::sqlite::Statement check(Db(&src), "SELECT rtreecheck(" +
                                                  tv::sqlite::QuoteText(static_cast<CTvSqliteDatasetVector*>(ds)->GetRTreeName()) + ")");
        // rtreecheck is SQLite's own check of an R*Tree: it gives the text "ok", or a list of the
        // problems found in the nodes and their parents.
        ASSERT_TRUE(check.Ok() && check.Step() == SQLITE_ROW);
        EXPECT_EQ(check.ColumnText(0), CString("ok"));
    }
    // The first data source went out of scope with the block above, so these answers come from the
    // file and not from anything still held in memory.
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 0UL, ""));
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Bulk"));
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->Open());
    EXPECT_EQ(Window(ds, left), before);
    EXPECT_EQ(Window(ds, all).size(), 25u);
}

TEST(SqliteDataset, BulkAppendsUndoneOrRefusedLeaveNoIndexEntries)
{
    using namespace writes;
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CTvSqliteDataSource* src = engine.Source();
    CDatasetVector* ds = src->CreateDatasetVector("Bulk", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
    ASSERT_NE(ds, nullptr);
    // A rollback takes the records and their held-back entries.
    ASSERT_TRUE(src->BeginTrans());
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(Append(ds, i, i), 0);
    src->Rollback();
    // The dataset is looked up again after the rollback, so the test does not depend on the old
    // pointer outliving it.
    ds = dynamic_cast<CDatasetVector*>(src->GetDataset("Bulk"));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetObjectCount(), 0);
    // The entries must be dropped together with the records. If they stayed queued, the next query
    // or commit would enter IDs whose rows do not exist.
    EXPECT_EQ(IndexIDs(src, ds), IDs{});
    EXPECT_EQ(Window(ds, CRect2D(-1, 10, 10, -1)), IDs{});

    // A commit whose entries cannot be written is not made: the transaction
    // is undone and the failure reported.
    tvtest::ErrorCapture errors;
    ASSERT_TRUE(src->BeginTrans());
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(Append(ds, i, i), 0);
    // The failure is armed after the appends, which wrote no entries, so it strikes when
    // CommitTrans fills the index. Armed before them, it could not show which step failed.
    engine.FailOperation("RTree", 1);
    src->CommitTrans();
    EXPECT_TRUE(errors.Has(13262));
    // The transaction must be over even though the commit failed: CommitTrans rolls it back, and
    // the caller must not go on as if it were still open.
    EXPECT_EQ(src->IsTransStarted(), 0);
    ds = dynamic_cast<CDatasetVector*>(src->GetDataset("Bulk"));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetObjectCount(), 0);
    // Both lists are empty here. Comparing them shows that neither rows without entries nor
    // entries without rows came out of the refused commit.
    EXPECT_EQ(IndexIDs(src, ds), RecordIDs(src, ds));

    // Outside a transaction every record enters the index with its row.
    const long id = Append(ds, 1, 1);
    // No query runs between the append and this check, so the entry was written at once and was
    // not waiting for a window to ask for it.
    EXPECT_EQ(IndexIDs(src, ds), IDs{id});
}
