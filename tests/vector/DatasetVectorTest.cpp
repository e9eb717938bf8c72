// The vector dataset base, driven through the reference engine: the
// recordset registry, tolerances, index descriptions, record maintenance,
// ID complements, field-name rules and roles, event tables and caches.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvEventProperty.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

using tvtest::TestEngine;

namespace {

using IDs = std::vector<long>;

// ReleaseRecordset takes a pointer or a position. Both forms return 1 when the registry held the
// recordset. Otherwise they return 0, log one entry and change nothing.
TEST(DatasetVector, ReleaseRefusesWhatTheRegistryDoesNotHold)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    CTvRecordset* holder = rs;
    // m_ppHolder carries the address of a caller's pointer, and a successful release writes null
    // through it. The variable it points at must therefore live at least as long as the recordset.
    // Only holder is cleared here; rs keeps its old value, which is what the second release below
    // passes in.
    rs->m_ppHolder = &holder;
    EXPECT_EQ(ds->ReleaseRecordset(rs), 1);
    EXPECT_EQ(holder, nullptr);

    // The capture starts after the successful release, so the five entries counted below belong to
    // the five refused calls and to nothing else.
    tvtest::LogCapture log;
    EXPECT_EQ(ds->ReleaseRecordset(rs), 0);  // released already
    EXPECT_EQ(ds->ReleaseRecordset(static_cast<CTvRecordset*>(nullptr)), 0);
    CTvRecordset* foreign = engine.lines->Query(CTvQueryDef());
    EXPECT_EQ(ds->ReleaseRecordset(foreign), 0);
    // The long literals pick the position form. The registry is empty at this point, so position 0
    // is as far out of range as -1.
    EXPECT_EQ(ds->ReleaseRecordset(0L), 0);
    EXPECT_EQ(ds->ReleaseRecordset(-1L), 0);
    EXPECT_EQ(log.Count(), 5);
    for (const auto& item : log.Items()) {
        EXPECT_EQ(item.id, 13106u);
        EXPECT_EQ(item.level, 4);
    }
    // The refused call left the foreign recordset registered with its own dataset, where position
    // 0 releases it.
    EXPECT_EQ(engine.lines->GetRecordsetCount(), 1);
    EXPECT_EQ(engine.lines->ReleaseRecordset(0L), 1);

    CTvRecordset* a = ds->Query(CTvQueryDef());
    CTvRecordset* b = ds->Query(CTvQueryDef());
    CTvRecordset* c = ds->Query(CTvQueryDef());
    // Position 1 is b. Taking it out moves c from position 2 down to 1, so a position kept from
    // before a release may name another recordset afterwards.
    EXPECT_EQ(ds->ReleaseRecordset(1L), 1);
    EXPECT_EQ(ds->GetRecordsetAt(0), a);  // the others keep their order
    EXPECT_EQ(ds->GetRecordsetAt(1), c);
    (void)b;
    ds->ReleaseAllRecordsets();
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

// One call on the network has to empty its own registry, that of its node dataset, and those of
// the datasets linked behind it.
TEST(DatasetVector, ReleaseAllFollowsSubDatasetsAndTheChain)
{
    TestEngine engine;
    CDatasetVector* nodes = engine.network->GetNodeDataset();
    CTvRecordset* n = nodes->Query(CTvQueryDef());
    // The recordset is told to clear the very variable that refers to it, so n turning null shows
    // that the release reached the node dataset.
    n->m_ppHolder = &n;
    engine.network->Query(CTvQueryDef());
    engine.network->SetNextDataset(engine.lines);
    engine.lines->SetNextDataset(engine.regions);
    // The chain runs network, lines, regions and back to network. A walk that did not notice where
    // it had already been would not end here.
    engine.regions->SetNextDataset(engine.network);  // a chain that comes back
    engine.lines->Query(CTvQueryDef());
    engine.regions->Query(CTvQueryDef());
    engine.points->Query(CTvQueryDef());
    engine.network->ReleaseAllRecordsets();
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(engine.network->GetRecordsetCount(), 0);
    EXPECT_EQ(nodes->GetRecordsetCount(), 0);
    EXPECT_EQ(engine.lines->GetRecordsetCount(), 0);
    EXPECT_EQ(engine.regions->GetRecordsetCount(), 0);
    EXPECT_EQ(engine.points->GetRecordsetCount(), 1);  // not on the chain
    // The links are cut again so that the datasets no longer form a ring when the engine is
    // destroyed at the end of the test.
    engine.network->SetNextDataset(nullptr);
    engine.lines->SetNextDataset(nullptr);
    engine.regions->SetNextDataset(nullptr);
}

// A TIN has two sub-datasets, and the release must visit both of them as well as the parent. The
// same check is repeated with links that form loops and with another starting point.
TEST(DatasetVector, ReleaseAllOnATinReachesBothSubDatasetsAndStopsOnCycles)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* tin = tvtest::MakeTin(engine.Source(), "Terrain");
    ASSERT_NE(tin, nullptr);
    CDatasetVector* vertices = tin->GetSubDataset1();
    CDatasetVector* triangles = tin->GetSubDataset2();
    // Puts one open recordset on each of the three datasets, so every round starts with something
    // to release. An ASSERT inside a lambda returns from the lambda only, not from the test.
    auto hold = [&] {
        for (CDatasetVector* ds : {tin, vertices, triangles})
            ASSERT_NE(nullptr, ds->Query(CTvQueryDef()));
    };
    // The label tells the rounds apart in a failure message, since the same three datasets are
    // checked each time.
    auto expectReleased = [&](const char* label) {
        for (CDatasetVector* ds : {tin, vertices, triangles})
            EXPECT_EQ(0, ds->GetRecordsetCount()) << label << ": " << ds->GetName();
    };
    hold();
    tin->ReleaseAllRecordsets();
    expectReleased("plain");

    // Links that lead back to the parent, through a sub-dataset link and
    // through a next-dataset link, and a sub-dataset that is its own.
    triangles->SetSubDataset1(tin);
    vertices->SetNextDataset(tin);
    // A dataset that is its own sub-dataset is the shortest loop: the walk meets it again one step
    // after entering it.
    vertices->SetSubDataset2(vertices);
    hold();
    tin->ReleaseAllRecordsets();
    expectReleased("cycles");
    hold();
    // Started from the triangles, the walk goes through their sub-dataset link to the parent and
    // from there to the vertices, so all three are emptied again.
    triangles->ReleaseAllRecordsets();
    expectReleased("from the sub-dataset");
    // The added links are removed before the engine goes, which leaves the TIN with only the
    // structure it was made with.
    triangles->SetSubDataset1(nullptr);
    vertices->SetNextDataset(nullptr);
    vertices->SetSubDataset2(nullptr);
}

// Each setter returns the value held after the call: the new one when it was accepted, the old one
// when it was refused. The modified flag is raised only by an accepted value.
TEST(DatasetVector, TolerancesAreStoredWhenNotNegative)
{
    TestEngine engine;
    CDatasetVector* ds = engine.lines;
    using Set = std::function<double(double)>;
    using Get = std::function<double()>;
    // The setters and getters are wrapped in function objects so that one loop can put each
    // tolerance through the same steps; the label names the pair that failed.
    struct Pair {
        const char* label;
        Set set;
        Get get;
    } pairs[] = {
        {"small polygon", [ds](double d) { return ds->SetToleranceSmallPolygon(d); },
         [ds] { return ds->GetToleranceSmallPolygon(); }},
        {"dangle", [ds](double d) { return ds->SetToleranceDangle(d); }, [ds] { return ds->GetToleranceDangle(); }},
        {"node snap", [ds](double d) { return ds->SetToleranceNodeSnap(d); },
         [ds] { return ds->GetToleranceNodeSnap(); }},
        {"extend dangle", [ds](double d) { return ds->SetToleranceExtendDangle(d); },
         [ds] { return ds->GetToleranceExtendDangle(); }},
        {"grain", [ds](double d) { return ds->SetToleranceGrain(d); }, [ds] { return ds->GetToleranceGrain(); }},
        {"fuzzy", [ds](double d) { return ds->SetToleranceFuzzy(d); }, [ds] { return ds->GetToleranceFuzzy(); }},
    };
    for (const Pair& p : pairs) {
        // The flag is cleared before each step whose effect on it is checked, because a flag left
        // over from an earlier step would hide a setter that does not raise it.
        ds->SetModifiedFlag(0);
        EXPECT_DOUBLE_EQ(p.set(2.5), 2.5) << p.label;
        EXPECT_DOUBLE_EQ(p.get(), 2.5) << p.label;
        EXPECT_EQ(ds->IsModified(), 1) << p.label;
        ds->SetModifiedFlag(0);
        EXPECT_DOUBLE_EQ(p.set(-1.0), 2.5) << p.label;
        // NaN compares false with everything, so a test for d < 0 would let it through. Keeping
        // 2.5 needs a check that accepts only what compares as zero or more.
        EXPECT_DOUBLE_EQ(p.set(std::numeric_limits<double>::quiet_NaN()), 2.5) << p.label;
        EXPECT_EQ(ds->IsModified(), 0) << p.label;
        // Zero is the boundary of the accepted range: it is stored and marks the dataset as
        // modified.
        EXPECT_DOUBLE_EQ(p.set(0.0), 0.0) << p.label;
        EXPECT_EQ(ds->IsModified(), 1) << p.label;
    }
    // The extend-dangle and node-snap tolerances share one value, so setting either changes what
    // the other returns.
    ds->SetToleranceExtendDangle(5.0);
    EXPECT_DOUBLE_EQ(ds->GetToleranceNodeSnap(), 5.0);

    // The defaults come from the larger side of the bounds (here 3).
    ds->EmptyTolerance();
    EXPECT_EQ(ds->IsToleranceEmpty(), 1);
    // After emptying, the fuzzy tolerance reads as practically zero, and the test allows for a
    // tiny non-zero value rather than asking for exactly 0.
    EXPECT_LT(ds->GetToleranceFuzzy(), 1e-10);
    ds->SetModifiedFlag(0);
    ds->SetToleranceToDefault();
    EXPECT_EQ(ds->IsModified(), 1);
    EXPECT_EQ(ds->IsToleranceEmpty(), 0);
    // With a side of 3 the defaults are 0.000003 for fuzzy, 0.0003 for node snap and 0.003 for
    // grain. The small-polygon tolerance is an area, so it is the node snap squared, 0.00000009.
    EXPECT_DOUBLE_EQ(ds->GetToleranceFuzzy(), 3.0 / 1000000);
    EXPECT_DOUBLE_EQ(ds->GetToleranceNodeSnap(), 3.0 / 10000);
    EXPECT_DOUBLE_EQ(ds->GetToleranceGrain(), 3.0 / 1000);
    EXPECT_DOUBLE_EQ(ds->GetToleranceSmallPolygon(), (3.0 / 10000) * (3.0 / 10000));

    // They are kept in the store: a rollback reads them back.
    ds->SetToleranceFuzzy(0.125);
    // The value 0.125 is set before the transaction and 1 is saved inside it, so the rollback has
    // a stored value to undo. The dataset is then fetched by name again instead of being read
    // through ds.
    ASSERT_TRUE(engine->BeginTrans());
    ds->SetToleranceFuzzy(1);
    ASSERT_TRUE(ds->SaveInfo());
    engine->Rollback();
    EXPECT_DOUBLE_EQ(engine.Dataset("Lines")->GetToleranceFuzzy(), 0.125);
}

// The expected levels fit floor(log4(count)) - 1, held between 2 and 10, with 0 for a count that
// is not positive. For 5000 the logarithm is 6.14, which gives 6 - 1 = 5. For 200 it is 3.82,
// which gives 2, and for 300 it is 4.11, which gives 3. The largest count would give 14 and is
// held at 10.
TEST(DatasetVector, RecommendSpatialIndexLevel)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    struct Case {
        long count;
        long level;
    } cases[] = {{0, 0},   {-3, 0},     {1, 2},        {15, 2},       {200, 2},        {300, 3},
                 {5000, 5}, {1048577, 9}, {4194305, 10}, {10000000, 10}, {2000000000, 10}};
    for (const Case& c : cases) {
        // The count is written straight into the info record, so two billion records can be tried
        // without adding one.
        ds->GetDatasetInfo()->SetElementCount(c.count);
        EXPECT_EQ(ds->RecommendSpatialIndexLevel(), c.level) << c.count;
    }
    // A closed dataset is opened and left open.
    ds->GetDatasetInfo()->SetElementCount(5);
    ds->Close();
    // Five records would come out below the lower limit, so the level is 2.
    EXPECT_EQ(ds->RecommendSpatialIndexLevel(), 2);
    EXPECT_EQ(ds->IsOpen(), 1);
}

// The dimension follows the geometry: 0 for points, 1 for lines and networks, 2 for regions. Types
// without one fixed geometry, such as text, CAD and plain tables, give -1.
TEST(DatasetVector, DimensionByTypeAndEvents)
{
    TestEngine engine;
    EXPECT_EQ(engine.points->GetDimension(), 0);
    EXPECT_EQ(engine.lines->GetDimension(), 1);
    EXPECT_EQ(engine.network->GetDimension(), 1);
    EXPECT_EQ(engine.regions->GetDimension(), 2);
    EXPECT_EQ(engine.table->GetDimension(), -1);
    CDatasetVector* text = engine->CreateDatasetVector("Notes", CElemDatasetInfo::Text, 0, CRect2D());
    CDatasetVector* cad = engine->CreateDatasetVector("Drawing", CElemDatasetInfo::CAD, 0, CRect2D());
    EXPECT_EQ(text->GetDimension(), -1);
    EXPECT_EQ(cad->GetDimension(), -1);

    CTvEventProperty line;
    // An event type of 2 makes the table count as lines, and a type of 1 makes it count as points.
    line.m_nEventType = 2;
    EXPECT_EQ(engine.table->AddEvent(line), 1);
    EXPECT_EQ(engine.table->GetDimension(), 1);
    CTvEventProperty point;
    point.m_nEventType = 1;
    // Setting the property replaces the line description added before, so the dimension drops from
    // 1 to 0 without any event being deleted.
    engine.table->SetEventProperty(point);
    EXPECT_EQ(engine.table->GetDimension(), 0);
    engine.points->AddEvent(line);  // only tables take their dimension from events
    EXPECT_EQ(engine.points->GetDimension(), 0);
}

// Follows one event description through its life: absent, added, replaced, saved and deleted. A
// table without a description reports type -1 and is no event table.
TEST(DatasetVector, EventPropertyRoundTrip)
{
    TestEngine engine;
    CDatasetVector* ds = engine.table;
    EXPECT_EQ(ds->GetEventType(), -1);
    EXPECT_EQ(ds->IsEventTable(), 0);
    CTvEventProperty p;
    p.m_nEventType = 2;
    p.m_strFromMeasureField = "FromM";
    p.m_strToMeasureField = "ToM";
    p.m_strProp1 = "route";
    p.m_strProp6 = "six";
    p.m_nProp1 = 7;
    EXPECT_EQ(ds->AddEvent(p), 1);
    EXPECT_EQ(ds->IsEventTable(), 1);
    EXPECT_EQ(ds->GetEventType(), 2);
    const CTvEventProperty& held = ds->GetEventProperty();
    EXPECT_EQ(held.m_strFromMeasureField, CString("FromM"));
    EXPECT_EQ(held.m_strToMeasureField, CString("ToM"));
    EXPECT_EQ(held.m_strProp6, CString("six"));
    EXPECT_EQ(held.m_nProp1, 7);
    // The comparison operator covers the description as a whole, where the lines above name single
    // fields to make a failure easier to place.
    EXPECT_TRUE(held == p);

    // The copy differs from p in its type and measure field only, enough for the dataset to treat
    // it as another description.
    CTvEventProperty other = p;
    other.m_nEventType = 1;
    other.m_strMeasureField = "M";
    EXPECT_EQ(ds->AddEvent(other), 1);  // a different description replaces the held one
    EXPECT_EQ(ds->GetEventType(), 1);
    EXPECT_EQ(ds->GetEventProperty().m_strMeasureField, CString("M"));
    ds->SetEventProperty(p);
    EXPECT_EQ(ds->GetEventType(), 2);
    EXPECT_EQ(ds->BuildEventGeometry(), 0);
    // The reference engine stores descriptions (see SqliteEventTableTest):
    // SaveEvent writes the held one, DeleteEvent removes it.
    EXPECT_EQ(ds->SaveEvent(), 1);
    EXPECT_EQ(ds->DeleteEvent(), 1);
    EXPECT_EQ(ds->IsEventTable(), 0);
    EXPECT_EQ(ds->GetEventType(), -1);
    // With the description deleted there is nothing to write, so saving reports 0 where it
    // returned 1 a moment ago.
    EXPECT_EQ(ds->SaveEvent(), 0);
}

// The first half covers the spatial index description, the second half the list of attribute
// indexes and the ways to search it.
TEST(DatasetVector, SpatialAndAttributeIndexDescriptions)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    TvSpatialIndexInfo info;
    info.nLevel = 4;
    info.dTileWidth = 3;
    info.strText1 = "t";
    // Kinds 2 to 5 are kept as given and any other kind is stored as 1; so 6 and -2 both come back
    // as 1. The remaining members pass through unchanged whatever the kind is.
    for (long kind : {0L, 1L, 2L, 3L, 4L, 5L, 6L, -2L}) {
        info.nType = kind;
        ds->SetSpatialIndexInfo(info);
        const TvSpatialIndexInfo back = ds->GetSpatialIndexInfo();
        EXPECT_EQ(back.nType, (kind >= 2 && kind <= 5) ? kind : 1L) << kind;
        EXPECT_EQ(back.nLevel, 4);
        EXPECT_DOUBLE_EQ(back.dTileWidth, 3);
        EXPECT_EQ(back.strText1, CString("t"));
    }

    CTvIndexInfo single, pair;
    single.m_strName = "ByName";
    single.m_aFields.Add("Name");
    pair.m_strName = "ByBoth";
    pair.m_aFields.Add("Name");
    pair.m_aFields.Add("Value");
    // The two-field index goes in first on purpose. A search by field that took the first index
    // containing Name would return ByBoth, and the check further down would catch it.
    ds->GetIndexInfos()->Add(pair);
    ds->GetIndexInfos()->Add(single);
    EXPECT_EQ(ds->GetIndexCount(), 2);
    CTvIndexInfo found;
    // Index names are matched without regard to case, as are the field names below.
    ASSERT_TRUE(ds->GetIndexInfo(CString("byname"), found));
    EXPECT_EQ(found.m_aFields.GetSize(), 1);
    EXPECT_FALSE(ds->GetIndexInfo(CString("Nope"), found));
    ASSERT_TRUE(ds->GetIndexInfo(0, found));
    EXPECT_EQ(found.m_strName, CString("ByBoth"));
    // With two entries the valid positions are 0 and 1, so 2 tests the first position past the
    // end.
    EXPECT_FALSE(ds->GetIndexInfo(2, found));
    EXPECT_FALSE(ds->GetIndexInfo(-1, found));
    ASSERT_TRUE(ds->GetIndexInfoByFieldName(found, "NAME"));
    EXPECT_EQ(found.m_strName, CString("ByName"));  // the index over that one field
    // Value occurs only in the two-field index, and an index over several fields does not count as
    // the index of one of them.
    EXPECT_FALSE(ds->GetIndexInfoByFieldName(found, "Value"));
}

// Covers the empty and null lists, a failing query, a closed dataset and a failing delete.
TEST(DatasetVector, DeleteRecords)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    long ids[] = {2, 4, 42};
    // The failure is armed before the two calls that must not query. If either of them did, it
    // would use up the failure, and the third call would then succeed and break its check.
    engine.FailOperation("Query", 1);
    EXPECT_EQ(ds->DeleteRecords(ids, 0), 1);  // nothing to do: no query
    EXPECT_EQ(ds->DeleteRecords(nullptr, 3), 0);
    EXPECT_EQ(ds->DeleteRecords(ids, 3), 0);  // the armed query failure
    engine.ClearFailures();

    ds->Close();
    // The list holds 42, which no record has. Unknown IDs are passed over, so 2 and 4 are deleted
    // and the call still returns 1.
    EXPECT_EQ(ds->DeleteRecords(ids, 3), 1);
    EXPECT_EQ(ds->IsOpen(), 0);  // closed again, as it was
    ds->Open();
    EXPECT_EQ(tvtest::FilterIDs(ds, ""), (IDs{1, 3, 5}));
    EXPECT_EQ(ds->GetObjectCount(), 3);

    // The engine's delete failing is a failure, and nothing is left registered.
    long more[] = {1};
    engine.FailOperation("DeleteAll", 1);
    EXPECT_EQ(ds->DeleteRecords(more, 1), 0);
    // The recordset opened for the deletion must be released on the failure path too, or it would
    // stay in the registry.
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
    EXPECT_EQ(tvtest::FilterIDs(ds, ""), (IDs{1, 3, 5}));
}

// The test for an empty object depends on the dataset type: a measured line is empty when it has
// no length, a region when it has no area.
TEST(DatasetVector, RemoveZeroObjectPicksTheFilterByType)
{
    TestEngine engine;
    CDatasetVector* measured = engine->CreateDatasetVector("Routes", CElemDatasetInfo::LineM, 0, CRect2D());
    // Two equal points make a line of length zero. It is added first and gets ID 1, so ID 2 alone
    // must be left after the removal.
    const CPoint3D same[] = {CPoint3D(1, 1, 0), CPoint3D(1, 1, 0)};
    const CPoint3D real[] = {CPoint3D(0, 0, 0), CPoint3D(3, 4, 5)};
    CGeoLineM zero, line;
    zero.MakePolyline(same, 2);
    line.MakePolyline(real, 2);
    tvtest::AddRecord(measured, &zero);
    tvtest::AddRecord(measured, &line);
    measured->Close();
    EXPECT_EQ(measured->RemoveZeroObject(), 1);
    EXPECT_EQ(measured->IsOpen(), 1);  // opened and left open
    EXPECT_EQ(tvtest::FilterIDs(measured, ""), IDs{2});

    // A point dataset has no area to test: the query fails.
    EXPECT_EQ(engine.points->RemoveZeroObject(), 0);
    EXPECT_EQ(engine.points->GetObjectCount(), 5);
    // The query for regions works, so this reaches the delete step and shows that a failure there
    // returns 0 and leaves no recordset registered.
    engine.FailOperation("DeleteAll", 1);
    EXPECT_EQ(engine.regions->RemoveZeroObject(), 0);
    EXPECT_EQ(engine.regions->GetRecordsetCount(), 0);
}

// The result is every ID of the dataset that the input list does not hold, in rising order. The
// points dataset has the IDs 1 to 5, so the list {4, 99, 7} takes away 4 and leaves 1, 2, 3 and 5.
TEST(DatasetVector, IdComplementIsASetDifference)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    struct Case {
        std::vector<DWORD> list;
        IDs result;
    } cases[] = {
        {{4, 2}, {1, 3, 5}},
        {{}, {1, 2, 3, 4, 5}},
        {{5, 4, 3, 2, 1}, {}},
        {{4, 99, 7}, {1, 2, 3, 5}},      // foreign IDs and IDs beyond the largest
        {{0, 2, 2, 6}, {1, 3, 4, 5}},    // repeats
        {{0xFFFFFFFFu, 1}, {2, 3, 4, 5}},
    };
    // The inputs come unsorted, repeated and far out of range. The value 0xFFFFFFFF must be
    // ignored like any other unknown ID, without wrapping round to a small or negative number that
    // hits a record.
    for (const Case& c : cases) {
        CDWordArray in, out;
        for (DWORD id : c.list)
            in.Add(id);
        // A leftover entry in the output shows that the result replaces the old contents instead
        // of being added to them.
        out.Add(1234);  // replaced
        ASSERT_EQ(ds->GetIDComplementSet(in, out), 1);
        IDs got;
        for (int i = 0; i < out.GetSize(); ++i)
            got.push_back(static_cast<long>(out[i]));
        EXPECT_EQ(got, c.result);
    }

    // The recordset form: the other records, in a new registered recordset.
    CTvQueryDef def;
    def.m_strFilter = "Value > 20";
    // The filter selects the IDs 3, 4 and 5, so the complement is 1 and 2.
    CTvRecordset* rs = ds->Query(def);
    CTvRecordset* rest = ds->GetIDComplementSet(rs);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rs->IsEOF(), 1);  // the given recordset was walked to its end
    EXPECT_EQ(tvtest::IDsOf(rest), (IDs{1, 2}));
    // Both recordsets are registered with the dataset, and the caller has to release each of them.
    EXPECT_EQ(ds->GetRecordsetCount(), 2);
    EXPECT_EQ(rest->GetType(), CTvQueryDef::QueryIDs);
    ds->ReleaseRecordset(rest);
    ds->ReleaseRecordset(rs);
    EXPECT_EQ(ds->GetIDComplementSet(static_cast<CTvRecordset*>(nullptr)), nullptr);

    // An empty dataset leaves the output as it was.
    CDatasetVector* empty = engine->CreateDatasetVector("Empty", CElemDatasetInfo::Point, 0, CRect2D());
    CDWordArray in, out;
    out.Add(77);
    // The call counts as a success although it writes nothing, so a caller that reuses an array
    // must clear it beforehand.
    EXPECT_EQ(empty->GetIDComplementSet(in, out), 1);
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0], 77u);
    EXPECT_EQ(empty->GetRecordsetCount(), 0);

    // A failing query gives 0. So does a closed dataset that cannot be opened, since the call has
    // to open it to read the IDs.
    engine.FailOperation("Query", 1);
    EXPECT_EQ(ds->GetIDComplementSet(in, out), 0);
    ds->Close();
    engine.FailOperation("OpenDataset", 1);
    EXPECT_EQ(ds->GetIDComplementSet(in, out), 0);
}

// Runs the list form under a database storage kind. Taking 3 away from the IDs of the lines leaves
// 1 and 2.
TEST(DatasetVector, IdComplementOnADatabaseKindSelectsTheIdAlone)
{
    TestEngine engine(CTvDataSourceStorage::ekMsSqlStore);
    CDWordArray in, out;
    in.Add(3);
    ASSERT_EQ(engine.lines->GetIDComplementSet(in, out), 1);
    ASSERT_EQ(out.GetSize(), 2);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 2u);
}

// A name is refused when it is a system field, when the dataset already has it, or when it is a
// reserved word. The first two are compared without regard to case.
TEST(DatasetVector, FieldNameAvailability)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    tvtest::LogCapture log;
    EXPECT_EQ(ds->IsAvailableFieldName("TvID"), 0);
    EXPECT_EQ(ds->IsAvailableFieldName("tvsdriw"), 0);
    EXPECT_EQ(ds->IsAvailableFieldName("NAME"), 0);
    EXPECT_EQ(log.Count(), 0);  // taken names log nothing
    // A reserved SQL word is refused with a log entry, unlike a name that is merely taken.
    EXPECT_EQ(ds->IsAvailableFieldName("select"), 0);
    EXPECT_TRUE(log.Has(13260, 2));
    EXPECT_EQ(ds->IsAvailableFieldName("Height"), 1);
    EXPECT_EQ(ds->IsAvailableFieldName("高度"), 1);
    // The check needs the data source. It is put back at the end so that the dataset is whole
    // again when the engine is destroyed.
    ds->SetDataSource(nullptr);
    EXPECT_EQ(ds->IsAvailableFieldName("Height"), 0);  // no data source: the failure value
    ds->SetDataSource(engine.Source());
}

// The wanted name is first made legal and then made unique. The table has one row for each rule.
TEST(DatasetVector, UnoccupiedFieldNames)
{
    TestEngine engine;
    CDatasetVector* ds = engine->CreateDatasetVector("Fields", CElemDatasetInfo::Tabular, 0, CRect2D());
    // These names are the occupied ones. Some end in a number, with or without an underscore,
    // because such a name is counted up instead of getting a new suffix: Road_7 becomes Road_8 and
    // Field1 becomes Field2.
    for (const char* f : {"Name", "Road_7", "Field1", "Width", "Width_1", "Cost"})
        ASSERT_TRUE(ds->CreateField(f, dbLong, 4, 0)) << f;
    // This name has the full 28 characters. When it is wanted again, the suffix _1 fits only after
    // the name is cut to 26.
    const CString letters28 = "abcdefghijklmnopqrstuvwxyzab";
    ASSERT_TRUE(ds->CreateField(letters28, dbLong, 4, 0));

    // Names in this list count as occupied although the dataset has no such field. Area therefore
    // becomes Area_1 with the list and stays Area without it.
    CStringArray reserved;
    reserved.Add("Area");
    struct Case {
        CString wanted;
        CStringArray* names;
        CString result;
    } cases[] = {
        {"", nullptr, "NewObject"},
        {"2010", nullptr, "T_2010"},
        {"_x", nullptr, "T__x"},
        {"TEXT", nullptr, "User_TEXT"},
        {"a-b c", nullptr, "a_b_c"},
        {"#", nullptr, "NewObject"},
        {"zyxwvutsrqponmlkjihgfedcbazyxwv", nullptr, "zyxwvutsrqponmlkjihgfedcbazy"},
        {"北京（东）、西", nullptr, "北京_东__西"},
        {"Name", nullptr, "Name_1"},
        {"Width", nullptr, "Width_3"},
        {"Road_7", nullptr, "Road_8"},
        {"Field1", nullptr, "Field2"},
        {"Area", &reserved, "Area_1"},
        {"Area", nullptr, "Area"},
        {letters28, nullptr, letters28.Left(26) + "_1"},
        {"cost", nullptr, "cost_1"},
        {"Fresh", nullptr, "Fresh"},
    };
    // An empty name becomes NewObject, and a leading digit or underscore gets the prefix T_. Each
    // character that is not allowed turns into one underscore, the full-width brackets and comma
    // included. The 31 letters of the long row are cut to 28.
    for (const Case& c : cases)
        EXPECT_EQ(ds->GetUnoccupiedFieldName(c.wanted, c.names), c.result) << tvtest::Utf8(c.wanted);
}

TEST(DatasetVector, FieldRolesAndColumns)
{
    TestEngine engine;
    const char* names[] = {"", "TvNodeID", "TvFNode", "TvTNode", "TvEdgeID", "TvRouteID", ""};
    // The sign is the position in the table above. Both ends of the range, 0 and 6, have no field
    // and give an empty name.
    for (int sign = 0; sign <= 6; ++sign)
        EXPECT_EQ(engine.network->GetFieldNameBySign(static_cast<CDatasetVector::FieldSign>(sign)),
                  CString(names[sign]))
            << sign;
    EXPECT_EQ(engine.network->SetFieldSign("Other", CDatasetVector::fsFNode), 0);
    EXPECT_EQ(engine.network->GetGeoColName(), CString("TvGeometry"));
    EXPECT_EQ(engine.network->GetIDColName(), CString("TvID"));
    // The role fields are fields of the engine's network and node datasets.
    CTvFieldInfo info;
    // The signs 2 to 4 belong to the network's own fields. The node ID is looked up in the node
    // dataset instead, though its name is still asked of the network.
    for (int sign = 2; sign <= 4; ++sign)
        EXPECT_TRUE(engine.network->GetFieldInfo(
            engine.network->GetFieldNameBySign(static_cast<CDatasetVector::FieldSign>(sign)), info, 4));
    EXPECT_TRUE(engine.network->GetNodeDataset()->GetFieldInfo(
        engine.network->GetFieldNameBySign(CDatasetVector::fsNodeID), info, 4));
}

TEST(DatasetVector, InfoRecordHelpers)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    // The points have the IDs 1 to 5, so this value is one past the largest ID in use.
    EXPECT_EQ(ds->GetMaxID(), 6);
    EXPECT_EQ(ds->GetMaxGeoSize(), 256);
    EXPECT_EQ(ds->SetMaxGeoSize(1024), 1);
    EXPECT_EQ(ds->GetMaxGeoSize(), 1024);
    EXPECT_EQ(ds->HasStyle(), 0);
    ds->SetModifiedFlag(0);
    ds->SetStyleFlag(1);
    EXPECT_EQ(ds->HasStyle(), 1);
    EXPECT_EQ(ds->IsModified(), 1);

    // SetBoundsPre only fills empty bounds.
    const CRect2D bounds = ds->GetBounds();
    // The rectangle is given as left, top, right, bottom, with the top above the bottom, so this
    // one covers 0 to 50 both ways.
    ds->SetBoundsPre(CRect2D(0, 50, 50, 0));
    EXPECT_EQ(ds->GetBounds(), bounds);
    CDatasetVector* fresh = engine->CreateDatasetVector("Fresh", CElemDatasetInfo::Point, 0, CRect2D());
    fresh->SetBoundsPre(CRect2D(0, 50, 50, 0));
    EXPECT_EQ(fresh->GetBounds(), CRect2D(0, 50, 50, 0));
    // The indexed bounds are filled along with the bounds, so the two agree and the spatial index
    // does not count as dirty.
    EXPECT_EQ(fresh->GetIndexedBounds(), CRect2D(0, 50, 50, 0));
    EXPECT_EQ(fresh->IsSpatialIndexDirty(), 0);
    EXPECT_EQ(engine.table->IsSpatialIndexDirty(), 0);

    EXPECT_EQ(ds->GetCacheTempPath(), CString());
    ds->SetCacheTempPath("/tmp");
    EXPECT_EQ(ds->GetCacheTempPath(), CString("/tmp"));
    EXPECT_EQ(ds->CanCustomDraw(), 0);
    ds->SetCustomDraw(1);
    EXPECT_EQ(ds->CanCustomDraw(), 1);
    // A plain point dataset of the reference engine has no metadata and no sequence, and answers
    // null for both.
    EXPECT_EQ(ds->QueryMetaData(CTvQueryDef()), nullptr);
    EXPECT_EQ(ds->GetSequence(), nullptr);
    CArray<COleVariant, COleVariant&> values;
    EXPECT_EQ(ds->CalculateUniqueValues("Name", values), -1);
    EXPECT_EQ(ds->RefreshIndexInfos(), 1);
    EXPECT_EQ(ds->GetRegistSequenceTime(), COleDateTime(static_cast<time_t>(0)));
}

// Each cache is a dataset of its own in one file of the cache folder, so the number of files shows
// which caches exist.
TEST(DatasetVector, CachesAreFoundByNameAndByTheAreaTheyCover)
{
    // mkdtemp writes the real folder name over the six X characters, so the name has to be a
    // writable array and not a pointer to a literal.
    char t[] = "/tmp/tvcacheXXXXXX";
    const std::string dir = mkdtemp(t);
    auto files = [&dir] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            n += e.path().extension() == ".qdb" ? 1 : 0;
        return n;
    };
    {
        // The inner block ends the engine's life before the last file count, which then sees what
        // the destruction removed.
        TestEngine engine;
        CDatasetVector* ds = engine.points;
        ds->SetCacheTempPath(dir.c_str());
        // The areas overlap on purpose: A covers 0 to 100, B covers 0 to 200 and Small covers 2 to
        // 3. A lookup therefore often has several candidates.
        CTvDataset* a = ds->BuildCache(CRect2D(0, 100, 100, 0), "A");
        CTvDataset* b = ds->BuildCache(CRect2D(0, 200, 200, 0), "B");
        CTvDataset* c = ds->BuildCache(CRect2D(2, 3, 3, 2), "Small");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(files(), 3u);
        // Cache names are compared without regard to case, so "a" collides with "A".
        EXPECT_EQ(ds->BuildCache(CRect2D(0, 1, 1, 0), "a"), nullptr);  // the name is taken
        EXPECT_EQ(ds->BuildCache(CRect2D(0, 1, 1, 0), ""), nullptr);

        // A cache holds the records in its area, with their fields.
        auto* small = dynamic_cast<CDatasetVector*>(c);
        EXPECT_EQ(small->GetName(), CString("Points"));
        EXPECT_EQ(tvtest::FilterIDs(small, ""), (IDs{1, 2}));
        // A cache numbers its records afresh. The record with Value 30 has ID 2 here, while in the
        // source it is not among the first two, as the filter Value > 20 in the complement test
        // shows.
        EXPECT_EQ(tvtest::FilterIDs(small, "Name = 'P3' AND Value = 30"), IDs{2});

        struct Case {
            CRect2D rc;
            const char* name;
        } cases[] = {{CRect2D(10, 90, 90, 10), "A"},
                     {CRect2D(150, 180, 180, 150), "B"},
                     {CRect2D(-1, 50, 50, 0), ""},
                     {CRect2D(0, 100, 100, 0), "A"},
                     {CRect2D(2, 3, 3, 2), "A"}};
        // The first cache in building order that covers the whole area wins, not the smallest. The
        // area 2 to 3 gives A although Small fits it exactly. Touching edges count as covered, and
        // an area that reaches to -1 lies in no cache.
        for (const Case& k : cases)
            EXPECT_EQ(ds->GetCache(k.rc), CString(k.name));
        EXPECT_EQ(ds->GetCacheDataset("b"), b);
        EXPECT_EQ(ds->GetCacheDataset("Nope"), nullptr);

        EXPECT_EQ(ds->ReleaseCache("Nope"), 0);
        EXPECT_EQ(ds->ReleaseCache("a"), 1);
        EXPECT_EQ(files(), 2u);
        // With A gone the same area falls to B, the next one that covers it.
        EXPECT_EQ(ds->GetCache(CRect2D(10, 90, 90, 10)), CString("B"));
        ds->ReleaseAllCache();
        EXPECT_EQ(files(), 0u);
        EXPECT_EQ(ds->GetCache(CRect2D(10, 90, 90, 10)), CString());

        // A dataset releases the caches it built when it goes.
        ASSERT_NE(ds->BuildCache(CRect2D(0, 9, 9, 0), "Late"), nullptr);
        EXPECT_EQ(files(), 1u);
    }
    // The cache named Late was never released by hand, so its file can only have gone with the
    // dataset.
    EXPECT_EQ(files(), 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace
