// Queries of the engine's vector datasets: the texts the library hands over
// (filters, field lists, grouping, sorting, joins), every query type, the
// options and cursor types, and the spatial kinds.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using tvtest::FilterIDs;
using tvtest::QueryIDs;
using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;

// Reads the field of the current record as text. "(none)" stands for a field that cannot be read
// as well as for a value that has no text form, so neither passes for an empty string in a
// comparison.
CString TextOf(CTvRecordset* rs, const char* field)
{
    COleVariant v;
    CString s;
    if (!rs->GetFieldValue(field, v) || !tv::VariantToText(v, s))
        return "(none)";
    return s;
}

// The expected lists follow from the fixture: point k has ID k, Name 'Pk', Value 10 * k and the
// position (k, k). FilterIDs hands back the IDs in recordset order and the lists are compared as
// vectors, so a changed order fails as much as a missing record.
TEST(SqliteQuery, FiltersAreTheEnginesSqlAsTheyStand)
{
    TestEngine engine;
    struct Case {
        const char* filter;
        IDs ids;
    } cases[] = {
        {"", {1, 2, 3, 4, 5}},
        {"Value IN (20, 40)", {2, 4}},
        {"Value BETWEEN 20 AND 35", {2, 3}},
        {"Name = 'P3'", {3}},
        {"Name IN ('P1', 'P5') AND Score > 1", {5}},
        {" 1 < 0 ", {}},
        {"Points.Value > 40", {5}},  // the dataset's name qualifies its fields
        {"TvID >= 4", {4, 5}},
        {"TvSdriW >= 2 AND TvSdriN <= 3", {2, 3}},
        {"Name LIKE 'P%' AND NOT (Value < 30)", {3, 4, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterIDs(engine.points, c.filter), c.ids) << c.filter;

    // Quoted Chinese values pass through as GBK.
    long v = 7;
    // The fixture's table holds four records, so the new one gets ID 5; the two filters below rely
    // on that number.
    EXPECT_EQ(tvtest::AddRecord(engine.table, nullptr, "北京 '引号'", &v), 5);
    // Inside an SQL text a doubled quote stands for one quote. The last three quotes are therefore
    // one quote of the value and then the end of the text.
    EXPECT_EQ(FilterIDs(engine.table, "Name = '北京 ''引号'''"), IDs{5});
    EXPECT_EQ(FilterIDs(engine.table, "Name LIKE '北京%'"), IDs{5});

    tvtest::ErrorCapture errors;
    CTvQueryDef bad;
    // Two different failures: this text breaks off before its right operand and cannot be parsed,
    // while the second one parses but names no column.
    bad.m_strFilter = "Value >";
    EXPECT_EQ(engine.points->Query(bad), nullptr);
    EXPECT_EQ(errors.Last().id, 13139u);
    EXPECT_EQ(errors.Last().unit, CString("TvSqliteDatasetVector"));
    bad.m_strFilter = "NoSuchField = 1";
    EXPECT_EQ(engine.points->Query(bad), nullptr);
    // A failed query must not leave a recordset registered with the dataset. The count also shows
    // that the helper released those of the filters that worked.
    EXPECT_EQ(engine.points->GetRecordsetCount(), 0);
}

// One record, the one with Value 20, is read through a plain field, a computed column and an
// alias, to show what each kind of entry reports about itself.
TEST(SqliteQuery, FieldListsAndComputedColumns)
{
    TestEngine engine;
    CTvQueryDef def;
    def.m_aFields.Add("Name");
    def.m_aFields.Add("(Value * 2) AS Doubled");
    def.m_aFields.Add("Score AS S");
    def.m_strFilter = "Value = 20";
    CTvRecordset* rs = engine.points->Query(def);
    ASSERT_NE(rs, nullptr);
    // Three is the length of the field list. The record's ID can be read by name further down, but
    // it is not counted here.
    EXPECT_EQ(rs->GetFieldCount(), 3);
    CTvFieldInfos infos;
    ASSERT_TRUE(rs->GetFieldInfos(infos, 4));
    ASSERT_EQ(infos.GetSize(), 3);
    EXPECT_EQ(infos[0].m_strName, CString("Name"));
    // A field listed under its own name keeps the type and length the dataset declares for it.
    EXPECT_EQ(infos[0].m_nType, dbText);
    EXPECT_EQ(infos[0].m_lSize, 20);
    EXPECT_EQ(infos[1].m_strName, CString("Doubled"));
    // No field stands behind the expression, so the type comes out as that of an integer result
    // and the column cannot be updated.
    EXPECT_EQ(infos[1].m_nType, dbLong);
    EXPECT_EQ(infos[1].m_bUpdatable, FALSE);
    EXPECT_EQ(infos[2].m_strName, CString("S"));
    EXPECT_EQ(infos[2].m_nType, dbDouble);  // an alias of a field keeps its type

    COleVariant v;
    ASSERT_TRUE(rs->GetFieldValue("Doubled", v));
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 40);
    ASSERT_TRUE(rs->GetFieldValue(0L, v));
    EXPECT_EQ(TextOf(rs, "Name"), CString("P2"));
    // Value takes part in the filter and in the expression, yet neither use makes it readable from
    // the recordset.
    EXPECT_FALSE(rs->GetFieldValue("Value", v));  // not in the list
    // The columns have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(rs->GetFieldValue(3L, v));
    ASSERT_TRUE(rs->GetFieldValue("TvID", v));  // the record's ID always
    EXPECT_EQ(v.lVal, 2);
    EXPECT_EQ(rs->GetID(), 2);
    // A search runs over the columns of the list.
    EXPECT_TRUE(rs->FindFirst("Doubled = 40"));
    engine.points->ReleaseRecordset(rs);
}

// The fixture gives T1 to T4 once each. With the records added here T2 stands three times and T3
// twice, so HAVING COUNT(Name) > 1 keeps two groups and drops T1 and T4.
TEST(SqliteQuery, CountGroupByHaving)
{
    TestEngine engine;
    long one = 1;
    tvtest::AddRecord(engine.table, nullptr, "T2", &one);
    tvtest::AddRecord(engine.table, nullptr, "T2", &one);
    tvtest::AddRecord(engine.table, nullptr, "T3", &one);

    CTvQueryDef def;
    def.m_aFields.Add("Name");
    // The spaces around the entry and the lower-case "as" are part of the test: the column must
    // still be called ObjCount.
    def.m_aFields.Add(" COUNT(Name) as ObjCount ");
    // The clause brings its own GROUP BY keywords and stray spaces, so the engine must not put the
    // keywords in a second time.
    def.m_strGroupBy = " GROUP BY  Name HAVING COUNT(Name) > 1 ";
    def.m_strSort = "ORDER BY Name ";
    CTvRecordset* rs = engine.table->Query(def);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->GetRecordCount(), 2);
    EXPECT_EQ(TextOf(rs, "Name"), CString("T2"));
    EXPECT_EQ(TextOf(rs, "ObjCount"), CString("3"));
    rs->MoveNext();
    EXPECT_EQ(TextOf(rs, "Name"), CString("T3"));
    EXPECT_EQ(TextOf(rs, "ObjCount"), CString("2"));
    engine.table->ReleaseRecordset(rs);

    // The grouping clause may also stand in the sort text.
    CTvQueryDef inSort;
    // The added records have Value 1, as T1 has, so that group counts four and the values 2, 3 and
    // 4 count one each.
    inSort.m_aFields.Add("Value");
    inSort.m_aFields.Add(" COUNT(*) as N ");
    inSort.m_strSort = "GROUP BY Value ";
    rs = engine.table->Query(inSort);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 4);  // values 1 (four times), 2, 3, 4
    // Read from the first record without a move. The expected 4 needs the group of Value 1 to come
    // first, although the text has no ORDER BY.
    EXPECT_EQ(TextOf(rs, "N"), CString("4"));
    engine.table->ReleaseRecordset(rs);
}

TEST(SqliteQuery, SortTextOrdersTheRecords)
{
    TestEngine engine;
    CTvQueryDef def;
    def.m_strSort = "ORDER BY Value DESC ";
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{5, 4, 3, 2, 1}));
    // Leading space and mixed case must be taken as well. The sort is now combined with a filter
    // that leaves the points with Value 30, 40 and 50.
    def.m_strSort = " Order By TvID ";
    def.m_strFilter = "Value > 20";
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{3, 4, 5}));
}

// Attributes has the values 1 to 4, so T.Value * 10 gives 10 to 40 and meets P1 to P4. P5 with its
// 50 has no partner, which is what sets the two join types apart.
TEST(SqliteQuery, JoinsReachOtherDatasetsByName)
{
    TestEngine engine;
    CTvQueryDef def;
    tagJoinItem join;
    join.nJoinType = CTvQueryDef::InnerJoin;
    join.strForeignTable = "Attributes";
    join.strJoinFilter = "Points.Value = T.Value * 10";
    join.strJoinName = "T";
    def.m_aJoinItems.Add(join);
    // Both datasets have a Name field, so the entries must be qualified. The first is still read
    // back as plain Name; the second needs its alias to be told apart.
    def.m_aFields.Add("Points.Name");
    def.m_aFields.Add("T.Name AS TableName");
    // The order is needed by the checks: P1 has to be the first record here, and P5 the last one
    // under the left join.
    def.m_strSort = "ORDER BY Points.TvID";
    CTvRecordset* rs = engine.points->Query(def);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 4);  // P1..P4 meet T1..T4
    EXPECT_EQ(TextOf(rs, "Name"), CString("P1"));
    EXPECT_EQ(TextOf(rs, "TableName"), CString("T1"));
    CTvFieldInfo info;
    ASSERT_TRUE(rs->GetFieldInfo("TableName", info, 4));
    EXPECT_EQ(info.m_nType, dbText);
    engine.points->ReleaseRecordset(rs);

    // The same definition as a left join: P5 stays in the result as a fifth record, with nulls in
    // the columns of T.
    def.m_aJoinItems[0].nJoinType = CTvQueryDef::LeftJoin;
    rs = engine.points->Query(def);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 5);
    rs->MoveLast();
    COleVariant v;
    ASSERT_TRUE(rs->GetFieldValue("TableName", v));
    EXPECT_EQ(v.vt, VT_NULL);
    engine.points->ReleaseRecordset(rs);
}

// The options work as bits: 1 asks for geometries and 2 for attributes, so 3 gives both and 0
// neither. The number of records and their IDs do not depend on them.
TEST(SqliteQuery, OptionsChooseGeometriesAndAttributes)
{
    TestEngine engine;
    struct Case {
        long options;
        bool geometry;
        long fields;
    } cases[] = {{0, false, 0}, {1, true, 0}, {2, false, 9}, {3, true, 9}};
    for (const Case& c : cases) {
        tvtest::ErrorCapture errors;
        CTvQueryDef def;
        def.m_lOptions = c.options;
        CTvRecordset* rs = engine.points->Query(def);
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(rs->GetRecordCount(), 5);
        EXPECT_EQ(rs->HasGeometry() != 0, c.geometry);
        EXPECT_EQ(rs->GetFieldCount(), c.fields) << c.options;
        // Starts as null because GetGeometry may leave it alone when it fails. The test owns what
        // it gets, and deleting a null pointer does nothing.
        CElemGeometry* geo = nullptr;
        EXPECT_EQ(rs->GetGeometry(geo) != 0, c.geometry) << c.options;
        if (!c.geometry) {
            EXPECT_TRUE(errors.Has(13199));
        }
        delete geo;
        COleVariant v;
        // Without the attribute bit, reading a field by name has to fail, though the dataset has
        // that field.
        EXPECT_EQ(rs->GetFieldValue("Name", v) != 0, c.fields > 0);
        EXPECT_EQ(rs->GetID(), 1);
        engine.points->ReleaseRecordset(rs);
    }
}

// The cursor type must not change which records come or their order. The recordset's copy of the
// definition has to keep the type and the filter it was asked with, even if the engine treats the
// types alike.
TEST(SqliteQuery, EveryCursorTypeGivesTheSameRecords)
{
    TestEngine engine;
    for (long cursor : {0L, 1L, 2L, 3L, 4L}) {
        CTvQueryDef def;
        def.m_nCursorType = cursor;
        def.m_strFilter = "Value <> 30";
        CTvRecordset* rs = engine.points->Query(def);
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(tvtest::IDsOf(rs), (IDs{1, 2, 4, 5}));
        CTvQueryDef kept;
        rs->GetQueryDef(kept);
        EXPECT_EQ(kept.m_nCursorType, cursor);
        EXPECT_EQ(kept.m_strFilter, def.m_strFilter);
        engine.points->ReleaseRecordset(rs);
    }
}

TEST(SqliteQuery, BoundsQueriesMeetTheRectangleEdgesIncluded)
{
    TestEngine engine;
    // Rectangles are given as left, top, right, bottom. Since point k lies at (k, k), the
    // rectangle from 2 to 4 takes points 2 and 4 by its corners alone, and the strip with y from 0
    // to 1 takes only point 1, by its upper edge.
    struct Case {
        CRect2D rc;
        IDs points;
        IDs regions;
    } cases[] = {
        {CRect2D(2, 4, 4, 2), {2, 3, 4}, {}},
        {CRect2D(4, 2, 2, 4), {2, 3, 4}, {}},      // not normalised
        {CRect2D(2.5, 2.5, 2.5, 2.5), {}, {}},     // a point between the points
        {CRect2D(11, 1, 11, 1), {}, {1}},          // the corner of R1
        {CRect2D(0, 1, 100, 0), {1}, {1, 2, 3}},
        {CRect2D(-10, -1, -5, -5), {}, {}},
    };
    // Every rectangle is asked for in two ways, through a query definition and through
    // QueryByBounds, and the points must agree.
    for (const Case& c : cases) {
        CTvQueryDef def;
        def.m_nQueryType = CTvQueryDef::QueryBounds;
        def.m_rcBounds = c.rc;
        EXPECT_EQ(QueryIDs(engine.points, def), c.points);
        EXPECT_EQ(QueryIDs(engine.regions, def), c.regions);
        CTvRecordset* rs = engine.points->QueryByBounds(c.rc, CTvQueryDef::CursorStatic, FALSE);
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(tvtest::IDsOf(rs), c.points);
        // QueryByBounds takes no options, and called like this it hands out both geometries and
        // attributes.
        EXPECT_EQ(rs->HasGeometry() != 0, true);
        EXPECT_EQ(rs->HasDBInfo() != 0, true);
        engine.points->ReleaseRecordset(rs);
    }
    // A filter narrows a bounds query; a table has no bounds.
    CTvQueryDef def;
    // The rectangle covers all five points, so the filter alone reduces the answer to those with
    // Value 40 and 50.
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_rcBounds = CRect2D(0, 10, 10, 0);
    def.m_strFilter = "Value > 30";
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{4, 5}));
    // Cleared before the table is asked: its values are 1 to 4, so the filter would have emptied
    // the answer by itself and hidden what the bounds query does.
    def.m_strFilter.Empty();
    // An empty list, not the -1 that marks a failed query: a dataset without geometry answers a
    // bounds query with no records.
    EXPECT_EQ(QueryIDs(engine.table, def), IDs{});

    // Without the R*Tree the bounds columns give the same answer.
    ASSERT_TRUE(engine.points->DropSpatialIndex());
    def.m_rcBounds = CRect2D(2, 4, 4, 2);
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{2, 3, 4}));
}

// ID queries give their records in ascending ID order, whatever the order of the list, and pass
// over IDs that do not exist, such as 99.
TEST(SqliteQuery, IdQueries)
{
    TestEngine engine;
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryIDs;
    def.m_aIDs.Add(4);
    def.m_aIDs.Add(2);
    def.m_aIDs.Add(99);
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{2, 4}));
    // By the filter alone only 4 of the two would remain, as record 2 has Value 20. That 2 still
    // comes back shows the filter is not applied.
    def.m_strFilter = "Value > 30";  // the list alone selects
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{2, 4}));
    // An empty list must select nothing; it must not be taken for a query without a condition,
    // which would give all five.
    def.m_aIDs.RemoveAll();
    def.m_strFilter.Empty();
    EXPECT_EQ(QueryIDs(engine.points, def), IDs{});

    long ids[] = {5, 1, 3};
    CTvRecordset* rs = engine.points->QueryByIDs(ids, 3, 3, FALSE);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(tvtest::IDsOf(rs), (IDs{1, 3, 5}));
    engine.points->ReleaseRecordset(rs);
    // A count of zero is a valid request and gives an empty recordset, unlike the null array with
    // a count of 2 further down, which gives none.
    rs = engine.points->QueryByIDs(ids, 0, 3, FALSE);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 0);
    engine.points->ReleaseRecordset(rs);

    long values[] = {20, 50, 70};
    // The numbers are looked up in the named field: 20 and 50 belong to records 2 and 5, and 70
    // matches nothing.
    rs = engine.points->QueryWithIDs("Value", values, 3, 3, 0);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(tvtest::IDsOf(rs), (IDs{2, 5}));
    engine.points->ReleaseRecordset(rs);
    // The field name is matched without regard to case. The count of 2 takes only 5 and 1 from the
    // array, so record 3 must stay out.
    rs = engine.points->QueryWithIDs("tvid", ids, 2, 3, 0);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(tvtest::IDsOf(rs), (IDs{1, 5}));
    engine.points->ReleaseRecordset(rs);

    tvtest::ErrorCapture errors;
    EXPECT_EQ(engine.points->QueryWithIDs("Nope", values, 3, 3, 0), nullptr);
    EXPECT_EQ(errors.Last().id, 13140u);
    // The whole string is taken as a field name, and no field is called that; the quote in it must
    // not end the name and let the rest run as SQL.
    EXPECT_EQ(engine.points->QueryWithIDs("Value\" OR 1=1 --", values, 3, 3, 0), nullptr);
    EXPECT_EQ(engine.points->QueryByIDs(nullptr, 2, 3, FALSE), nullptr);
    EXPECT_EQ(engine.points->QueryWithIDs("Value", nullptr, 2, 3, 0), nullptr);
    // An unknown field and a missing array are told apart by their error numbers, 13140 and 13141.
    EXPECT_EQ(errors.Last().id, 13141u);
    EXPECT_EQ(engine.points->GetRecordsetCount(), 0);
}

// The records of a dataset that the library's own predicate accepts.
IDs Expected(CDatasetVector* ds, CGeoRegion* query, int kind)
{
    // Walks all records and asks IsInSpatialQuery about each, without the engine's own spatial
    // selection. A record whose geometry cannot be read counts as not selected.
    IDs ids;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    // One pointer serves the whole walk: GetGeometry gets the previous geometry back at each
    // record, and the single delete after the loop disposes of the last.
    CElemGeometry* geo = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geo) && CTvRecordset::IsInSpatialQuery(geo, query, static_cast<CTvQueryDef::QueryType>(kind)))
            ids.push_back(rs->GetID());
    delete geo;
    ds->ReleaseRecordset(rs);
    return ids;
}

// Runs the kinds 10 to 31 on four datasets, 88 queries in all, and compares each answer with the
// one Expected works out record by record. The fixed lists after the loop guard against an error
// that both ways share.
TEST(SqliteQuery, SpatialKindsAgreeWithThePredicates)
{
    TestEngine engine;
    // Spans x from 2 to 15 and y from 0.5 to 4. Point 2 lies on its left edge, point 4 on its
    // upper edge and point 3 inside, while points 1 and 5 lie outside.
    std::unique_ptr<CGeoRegion> query(tvtest::MakeRect(2, 0.5, 15, 4));
    CDatasetVector* datasets[] = {engine.points, engine.lines, engine.regions, engine.network};
    // If both sides returned nothing for every kind, each comparison would still pass; this count
    // of answers with records rules that out.
    int nonEmpty = 0;
    for (CDatasetVector* ds : datasets) {
        for (int kind = 10; kind <= 31; ++kind) {
            CTvQueryDef def;
            def.m_nQueryType = static_cast<CTvQueryDef::QueryType>(kind);
            def.m_pGeometry = query.get();
            const IDs expected = Expected(ds, query.get(), kind);
            EXPECT_EQ(QueryIDs(ds, def), expected) << ds->GetName().GetString() << " kind " << kind;
            nonEmpty += expected.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(nonEmpty, 20);  // the cases reach records, not only empty answers

    // Spot checks that do not lean on the predicate code. The points (2, 2)
    // and (4, 4) lie on the query's outline: neither inside nor disjoint.
    CTvQueryDef def;
    def.m_pGeometry = query.get();
    def.m_nQueryType = CTvQueryDef::QueryContainedBy;
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{3}));
    def.m_nQueryType = CTvQueryDef::QueryDisjoint;
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{1, 5}));
    // Touching the outline is enough for a common point, so 2 and 4 join 3 here, though they are
    // neither contained nor disjoint.
    def.m_nQueryType = CTvQueryDef::QueryCommonPoint;
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{2, 3, 4}));
    def.m_nQueryType = CTvQueryDef::QueryAreaIntersect;
    EXPECT_EQ(QueryIDs(engine.regions, def), (IDs{1}));
    // Point 3 has Value 30, so the filter takes it out of the spatial answer 2, 3, 4: both
    // conditions must hold.
    def.m_strFilter = "Value <> 30";
    def.m_nQueryType = CTvQueryDef::QueryCommonPoint;
    EXPECT_EQ(QueryIDs(engine.points, def), (IDs{2, 4}));
    def.m_strFilter.Empty();

    // A spatial kind with options 2 still filters by geometry but hands none out.
    def.m_lOptions = 2;
    // The definition still carries the common-point kind and the query rectangle, so the expected
    // records are those of the unfiltered check above.
    CTvRecordset* rs = engine.points->Query(def);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(tvtest::IDsOf(rs), (IDs{2, 3, 4}));
    CElemGeometry* geo = nullptr;
    rs->MoveFirst();
    EXPECT_FALSE(rs->GetGeometry(geo));
    engine.points->ReleaseRecordset(rs);

    tvtest::ErrorCapture errors;
    // A spatial kind without a geometry is an error, reported under the same number as refused
    // SQL, and not an answer without records.
    def.m_pGeometry = nullptr;
    EXPECT_EQ(engine.points->Query(def), nullptr);
    EXPECT_EQ(errors.Last().id, 13139u);
    def.m_pGeometry = query.get();
    EXPECT_EQ(QueryIDs(engine.table, def), IDs{});
}

// The three failures set up here are used up by three different query calls. Each must return
// null, report one error and leave no recordset behind; the fourth call works again and is the
// only one registered.
TEST(SqliteQuery, QueryFailuresHandOutNothing)
{
    TestEngine engine;
    tvtest::ErrorCapture errors;
    engine.FailOperation("Query", 3);
    long ids[] = {1};
    EXPECT_EQ(engine.points->Query(CTvQueryDef()), nullptr);
    EXPECT_EQ(engine.points->QueryByBounds(CRect2D(0, 9, 9, 0), 3, FALSE), nullptr);
    EXPECT_EQ(engine.points->QueryByIDs(ids, 1, 3, FALSE), nullptr);
    EXPECT_EQ(errors.Count(), 3);
    EXPECT_EQ(engine.points->GetRecordsetCount(), 0);
    CTvRecordset* rs = engine.points->Query(CTvQueryDef());
    EXPECT_NE(rs, nullptr);
    EXPECT_EQ(engine.points->GetRecordsetCount(), 1);
    EXPECT_EQ(engine.points->GetRecordsetAt(0), rs);
    engine.points->ReleaseRecordset(rs);
}

// A filter is SQL that users may type. SQLite's fts3_tokenizer() takes a
// pointer that SQLite later calls through, so it is refused on every
// connection the engine opens, in memory and on file, however it is called:
// with the pointer written out in a filter, or given a value the engine bound
// for a filter (one of the common shape, "T = 'AAAAAAAA'", runs as
// "T = ?1"), from a search condition or from a join filter. The query or the
// search fails as a refused one does instead of planting the pointer.
TEST(SqliteQuery, NoTextCanHandSqliteATokenizerPointer)
{
    // Whether the log says SQLite refused the statement.
    auto refused = [](const tvtest::LogCapture& log) {
        // A query can fail for other reasons, such as a misspelt function, and give the same error
        // number. Only SQLite's own wording in the log shows that the call was forbidden.
        for (const auto& item : log.Items())
            if (tvtest::Utf8(item.text).find("not authorized") != std::string::npos)
                return true;
        return false;
    };
    // The process ID keeps test runs going on at the same time from using one file; a leftover of
    // the same name is removed first, as Create is to start anew.
    const std::string path = "/tmp/tvquery_tokenizer_" + std::to_string(getpid()) + ".tvdb";
    std::remove(path.c_str());
    for (bool bFile : {false, true}) {
        SCOPED_TRACE(bFile ? "file" : "memory");
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(bFile ? path.c_str() : ":memory:", 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        ASSERT_TRUE(ds->CreateField("Name", dbText, 20, 0));
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
        // The name is eight bytes long, the size of a pointer on a 64-bit platform, so the value
        // bound for the shaped filter would have the right length for the call.
        ASSERT_EQ(tvtest::AddRecord(ds, pt.get(), "AAAAAAAA"), 1);
        const char* const kShaped = "Points.Name = 'AAAAAAAA'";  // runs as "Points.Name = ?1"

        {
            SCOPED_TRACE("the pointer written out");
            tvtest::ErrorCapture errors;
            tvtest::LogCapture log;
            CTvQueryDef def;
            def.m_strFilter = "fts3_tokenizer('tvplanted', x'4141414141414141') IS NOT NULL";
            EXPECT_EQ(QueryIDs(ds, def), IDs{-1});
            EXPECT_EQ(errors.Last().id, 13139u);
            EXPECT_TRUE(refused(log));
        }
        {
            SCOPED_TRACE("a search condition");
            // The condition uses ?1, the number under which the value of the shaped filter is
            // bound, so a search run in the same statement could pick that value up.
            const char* const kPlant = "fts3_tokenizer('simple', ?1) IS NOT NULL";
            CTvQueryDef def;
            def.m_strFilter = kShaped;
            CTvRecordset* rs = ds->Query(def);
            ASSERT_NE(rs, nullptr);
            // Both captures start after the query has succeeded, so the count of 2 below belongs
            // to the two searches alone.
            tvtest::ErrorCapture errors;
            tvtest::LogCapture log;
            EXPECT_EQ(rs->FindFirst(kPlant), 0);
            EXPECT_EQ(errors.Last().id, 13139u);
            EXPECT_EQ(rs->FindNext(kPlant), 0);
            EXPECT_EQ(errors.Count(), 2);
            EXPECT_TRUE(refused(log));
            // The refused searches must leave the recordset usable: an ordinary condition still
            // finds its record.
            EXPECT_EQ(rs->FindFirst("Name = 'AAAAAAAA'"), 1);
            ds->ReleaseRecordset(rs);
        }
        {
            SCOPED_TRACE("a join filter");
            tvtest::ErrorCapture errors;
            tvtest::LogCapture log;
            CTvQueryDef def;
            def.m_strFilter = kShaped;
            tagJoinItem join;
            join.nJoinType = CTvQueryDef::InnerJoin;
            // The dataset is joined to itself under the name J. The shaped filter again supplies a
            // ?1, this time with the call in the join condition.
            join.strForeignTable = "Points";
            join.strJoinName = "J";
            join.strJoinFilter = "fts3_tokenizer('tvjoined', ?1) IS NOT NULL";
            def.m_aJoinItems.Add(join);
            EXPECT_EQ(QueryIDs(ds, def), IDs{-1});
            EXPECT_EQ(errors.Last().id, 13139u);
            EXPECT_TRUE(refused(log));
        }
        // The data source goes on answering.
        EXPECT_EQ(FilterIDs(ds, "TvID = 1"), IDs{1});
        EXPECT_EQ(FilterIDs(ds, kShaped), IDs{1});
        src.Close();
        // On file, SQLite may keep a write-ahead log and a shared-memory file next to the
        // database. They are removed after Close; in the memory round there is nothing to remove
        // and the result is ignored.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::remove((path + suffix).c_str());
    }
}

// A search condition, a join filter or a join item's table text may hold
// parameters of the caller's (?, ?N, :name, @name, $name); none of them ever
// takes a value the engine bound for the query's filter: such texts run over
// the filter as it stands, and the caller's parameters are null.
TEST(SqliteQuery, ACallersParametersNeverTakeTheFiltersBoundValues)
{
    TestEngine engine;
    const char* const kFilter = "Points.Name = 'P2' OR Points.Name = 'P3'";  // runs as "... = ?1 OR ... = ?2"
    // The parameter forms SQLite knows. ?1 and ?2 are the very numbers the filter's two values
    // would have, and the others are given numbers by SQLite, which could fall on the same ones.
    const char* const kParams[] = {"?1", "?2", "?", ":a", "@a", "$a"};
    CTvQueryDef def;
    def.m_strFilter = kFilter;
    for (const char* p : kParams) {
        SCOPED_TRACE(p);
        // A parameter without a value is null, so this condition holds for no record. Had it taken
        // 'P2' or 'P3' from the filter, the searches would find something.
        const CString cond = CString(p) + " IS NOT NULL";
        CTvRecordset* rs = engine.points->Query(def);
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(rs->FindFirst(cond), 0);
        EXPECT_EQ(rs->FindNext(cond), 0);
        // The filter's records are still there to be found.
        EXPECT_EQ(rs->FindFirst(CString(p) + " IS NULL AND Name = 'P3'"), 1);
        // The filter selects records 2 and 3, and the name picks the second of them, so the search
        // has moved past the first.
        EXPECT_EQ(rs->GetID(), 3);
        engine.points->ReleaseRecordset(rs);

        CTvQueryDef joined = def;
        joined.m_strSort = "ORDER BY Points.TvID";
        tagJoinItem join;
        join.nJoinType = CTvQueryDef::InnerJoin;
        join.strForeignTable = "Attributes";
        join.strJoinName = "T";
        // The value part pairs P2 with T2 and P3 with T3, so only the parameter part can empty the
        // result. The same join with IS NULL below gives both records and proves the pairing
        // works.
        join.strJoinFilter = "Points.Value = T.Value * 10 AND " + cond;
        joined.m_aJoinItems.Add(join);
        EXPECT_EQ(QueryIDs(engine.points, joined), IDs{});
        joined.m_aJoinItems[0].strJoinFilter = "Points.Value = T.Value * 10 AND " + CString(p) + " IS NULL";
        EXPECT_EQ(QueryIDs(engine.points, joined), (IDs{2, 3}));

        // A join item's table text is the caller's SQL too.
        CTvQueryDef selected = def;
        selected.m_strSort = "ORDER BY Points.TvID";
        tagJoinItem sub;
        sub.nJoinType = CTvQueryDef::InnerJoin;
        // The subselect gives a single row whose column v is the parameter itself, so the join
        // filter can test what value it received.
        sub.strForeignTable = "(SELECT " + CString(p) + " AS v)";
        sub.strJoinName = "S";
        sub.strJoinFilter = "S.v IS NOT NULL";
        selected.m_aJoinItems.Add(sub);
        EXPECT_EQ(QueryIDs(engine.points, selected), IDs{});
        // With v null the one row joins each filtered point once, giving 2 and 3 without
        // duplicates.
        selected.m_aJoinItems[0].strJoinFilter = "S.v IS NULL";
        EXPECT_EQ(QueryIDs(engine.points, selected), (IDs{2, 3}));
    }
}

// A data source file may hold views of another program's. They are read as
// untrusted: one that calls a function SQLite does not count as harmless
// fails the query that reads it; a plain one reads as before.
TEST(SqliteQuery, AFilesOwnViewsAreNotTrusted)
{
    const std::string path = "/tmp/tvquery_views_" + std::to_string(getpid()) + ".tvdb";
    // Runs at the start, to clear what an earlier run may have left, and again at the end. It
    // covers SQLite's side files and ignores those that do not exist.
    auto remove = [&path] {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::remove((path + suffix).c_str());
    };
    remove();
    {
        // The block creates the data source and closes it again before the file is opened directly
        // through SQLite.
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
        ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), 1);
        src.Close();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Creating a view only stores its text; the function in tvunsafe is not called until a query
    // reads the view. So both statements succeed here and the difference shows later.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE VIEW tvunsafe AS SELECT rtreedepth(x'0001') AS d;"
                           "CREATE VIEW tvplain AS SELECT 1 AS d;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Points"));
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->Open());
    tvtest::ErrorCapture errors;
    // The -1 is the helper's mark for a failed query, so the view is refused outright and not read
    // as one without rows.
    EXPECT_EQ(FilterIDs(ds, "TvID IN (SELECT d FROM tvunsafe)"), IDs{-1});
    EXPECT_EQ(errors.Last().id, 13139u);
    // The view's only value is 1, the ID of the one record added above, so the filter finds it.
    // The failed query before must not have disturbed the data source.
    EXPECT_EQ(FilterIDs(ds, "TvID IN (SELECT d FROM tvplain)"), IDs{1});
    src.Close();
    remove();
}

}  // namespace
