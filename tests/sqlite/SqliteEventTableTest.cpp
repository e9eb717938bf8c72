// Event-table descriptions in the reference engine: stored with the dataset
// and read back when the file opens again; removed, rewritten and rolled
// back with the store; a failed write, a read-only data source and a
// dataset ID handed out again.
#include "support/TvTestStoredNames.h"

#include "datamodel/TvEventProperty.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <sqlite3.h>

#include <functional>
#include <string>

using tvtest::ErrorCapture;
using tvtest::FileEngine;

namespace {

// A line-event description with every member set apart from its default.
CTvEventProperty LineEvents()
{
    CTvEventProperty p;
    p.m_nEventType = 2;
    p.m_strFromMeasureField = "FromM";
    p.m_strToMeasureField = "ToM";
    p.m_strMeasureField = "Unused";
    p.m_strProp1 = "道路";
    p.m_nProp1 = 12;
    p.m_strProp2 = "two";
    p.m_nProp2 = -3;
    p.m_strProp3 = "three";
    p.m_strProp4 = "four";
    p.m_strProp5 = "five";
    p.m_strProp6 = "six";
    p.m_strProp7 = "RouteID";
    return p;
}

// Every member, the ones that operator== passes over included.
void ExpectSame(const CTvEventProperty& a, const CTvEventProperty& b)
{
    EXPECT_EQ(a.m_nEventType, b.m_nEventType);
    EXPECT_EQ(a.m_strFromMeasureField, b.m_strFromMeasureField);
    EXPECT_EQ(a.m_strToMeasureField, b.m_strToMeasureField);
    EXPECT_EQ(a.m_strMeasureField, b.m_strMeasureField);
    EXPECT_EQ(a.m_strProp1, b.m_strProp1);
    EXPECT_EQ(a.m_nProp1, b.m_nProp1);
    EXPECT_EQ(a.m_strProp2, b.m_strProp2);
    EXPECT_EQ(a.m_nProp2, b.m_nProp2);
    EXPECT_EQ(a.m_strProp3, b.m_strProp3);
    EXPECT_EQ(a.m_strProp4, b.m_strProp4);
    EXPECT_EQ(a.m_strProp5, b.m_strProp5);
    EXPECT_EQ(a.m_strProp6, b.m_strProp6);
    EXPECT_EQ(a.m_strProp7, b.m_strProp7);
}

// A tabular dataset with the measure fields of LineEvents.
CDatasetVector* MakeTable(FileEngine& engine, const char* name)
{
    CDatasetVector* p = engine->CreateDatasetVector(name, CElemDatasetInfo::Tabular, 0, CRect2D());
    EXPECT_NE(p, nullptr) << name;
    if (p) {
        EXPECT_TRUE(p->CreateField("FromM", dbDouble, 8, 0));
        EXPECT_TRUE(p->CreateField("ToM", dbDouble, 8, 0));
    }
    return p;
}

}  // namespace

TEST(SqliteEventTables, ADescriptionOutlivesItsDataSource)
{
    FileEngine engine;
    CDatasetVector* ev = MakeTable(engine, "Events");
    ASSERT_NE(ev, nullptr);
    MakeTable(engine, "Plain");
    ASSERT_EQ(ev->AddEvent(LineEvents()), 1);

    ASSERT_TRUE(engine.Reopen());
    ev = engine.Dataset("Events");
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->GetEventType(), 2);
    EXPECT_EQ(ev->IsEventTable(), 1);
    EXPECT_EQ(ev->GetDimension(), 1);
    ExpectSame(ev->GetEventProperty(), LineEvents());
    EXPECT_EQ(engine.Dataset("Plain")->GetEventType(), -1);

    // A description changed in place is stored by SaveEvent.
    CTvEventProperty points;
    points.m_nEventType = 1;
    points.m_strMeasureField = "ToM";
    points.m_strProp6 = "kept";
    ev->SetEventProperty(points);
    ASSERT_EQ(ev->SaveEvent(), 1);
    ASSERT_TRUE(engine.Reopen());
    ev = engine.Dataset("Events");
    ASSERT_EQ(ev->GetEventType(), 1);
    ExpectSame(ev->GetEventProperty(), points);

    // A read-only open reads it too.
    ASSERT_TRUE(engine.Reopen(true));
    EXPECT_EQ(engine.Dataset("Events")->GetEventType(), 1);

    // DeleteEvent takes it from the store.
    ASSERT_TRUE(engine.Reopen());
    ev = engine.Dataset("Events");
    EXPECT_EQ(ev->DeleteEvent(), 1);
    EXPECT_EQ(ev->GetEventType(), -1);
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(engine.Dataset("Events")->GetEventType(), -1);
    EXPECT_EQ(engine.Dataset("Events")->SaveEvent(), 0);  // nothing to store
}

// AddEvent with another description replaces the stored one; with an equal
// one (that differs only in members the comparison passes over) it stores
// those members too.
TEST(SqliteEventTables, AddEventReplacesTheStoredDescription)
{
    FileEngine engine;
    CDatasetVector* ev = MakeTable(engine, "Events");
    ASSERT_EQ(ev->AddEvent(LineEvents()), 1);
    CTvEventProperty same = LineEvents();
    same.m_nProp1 = 99;
    ASSERT_EQ(ev->AddEvent(same), 1);
    ASSERT_TRUE(engine.Reopen());
    ExpectSame(engine.Dataset("Events")->GetEventProperty(), same);

    CTvEventProperty other = LineEvents();
    other.m_strToMeasureField = "FromM";
    ASSERT_EQ(engine.Dataset("Events")->AddEvent(other), 1);
    ASSERT_TRUE(engine.Reopen());
    ExpectSame(engine.Dataset("Events")->GetEventProperty(), other);
}

TEST(SqliteEventTables, TheStoreDecides)
{
    struct Case {
        const char* what;
        // Changes the description of "Events" (which holds LineEvents, stored)
        // in some way; answers what the dataset should hold afterwards and
        // after a reopen (event type), and the message posted (0: none).
        std::function<void(FileEngine&, CDatasetVector*)> act;
        int heldType;
        int storedType;
        UINT message;
    };
    CTvEventProperty points;
    points.m_nEventType = 1;
    points.m_strMeasureField = "FromM";
    const Case cases[] = {
        {"a rolled-back AddEvent",
         [&](FileEngine& e, CDatasetVector* ev) {
             ASSERT_TRUE(e->BeginTrans());
             ASSERT_EQ(ev->AddEvent(points), 1);
             EXPECT_EQ(ev->GetEventType(), 1);
             e->Rollback();
         },
         2, 2, 0},
        {"a rolled-back DeleteEvent",
         [&](FileEngine& e, CDatasetVector* ev) {
             ASSERT_TRUE(e->BeginTrans());
             ASSERT_EQ(ev->DeleteEvent(), 1);
             e->Rollback();
         },
         2, 2, 0},
        {"an AddEvent whose write fails keeps the description it had",
         [&](FileEngine& e, CDatasetVector* ev) {
             tvtest::FailOperation(*e.Source(), "SaveEvent", 1);
             EXPECT_EQ(ev->AddEvent(points), 0);
         },
         2, 2, 13262},
        {"a DeleteEvent that fails keeps it",
         [&](FileEngine& e, CDatasetVector* ev) {
             tvtest::FailOperation(*e.Source(), "DeleteEvent", 1);
             EXPECT_EQ(ev->DeleteEvent(), 0);
         },
         2, 2, 13262},
        {"a SaveEvent that fails",
         [&](FileEngine& e, CDatasetVector* ev) {
             ev->SetEventProperty(points);
             tvtest::FailOperation(*e.Source(), "SaveEvent", 1);
             EXPECT_EQ(ev->SaveEvent(), 0);
         },
         1, 2, 13262},
        {"a read-only data source holds a description for the session",
         [&](FileEngine& e, CDatasetVector* ev) {
             e->SetOpenOptions(1);
             EXPECT_EQ(ev->AddEvent(points), 1);
             EXPECT_EQ(ev->SaveEvent(), 0);
         },
         1, 2, 13117},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileEngine engine;
        ASSERT_EQ(MakeTable(engine, "Events")->AddEvent(LineEvents()), 1);
        ErrorCapture errors;
        CDatasetVector* ev = engine.Dataset("Events");
        c.act(engine, ev);
        ev = engine.Dataset("Events");
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->GetEventType(), c.heldType);
        if (c.message) {
            EXPECT_TRUE(errors.Has(c.message));
        } else {
            EXPECT_EQ(errors.Count(), 0);
        }
        tvtest::ClearFailures(*engine.Source());
        ASSERT_TRUE(engine.Reopen());
        EXPECT_EQ(engine.Dataset("Events")->GetEventType(), c.storedType);
    }
}

// SQLite hands the ID of the last dataset out again once it is deleted: the
// new dataset must not find the old one's description.
TEST(SqliteEventTables, ADeletedTableTakesItsDescriptionAlong)
{
    FileEngine engine;
    MakeTable(engine, "First");
    CDatasetVector* ev = MakeTable(engine, "Events");
    const long id = ev->GetID();
    ASSERT_EQ(ev->AddEvent(LineEvents()), 1);
    ASSERT_EQ(engine->DeleteDataset("Events"), 1);
    CDatasetVector* next = MakeTable(engine, "Next");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetID(), id);
    EXPECT_EQ(next->GetEventType(), -1);
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(engine.Dataset("Next")->GetEventType(), -1);
}

// Rows that another program left behind for dataset IDs that no dataset has
// describe no dataset: the file opens as before, and a dataset made later
// with one of those IDs (a network's node dataset too) is a plain dataset,
// also after a reopen.
TEST(SqliteEventTables, RowsWithoutTheirDatasetDescribeNone)
{
    FileEngine engine;
    CDatasetVector* ev = MakeTable(engine, "Events");
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(ev->AddEvent(LineEvents()), 1);
    const long first = ev->GetID();
    CString sql;
    sql.Format("WITH RECURSIVE n(id) AS (SELECT %ld + 1 UNION ALL SELECT id + 1 FROM n WHERE id < %ld + 32) "
               "INSERT INTO TvEventTables SELECT n.id, EventType, FromMeasureField, ToMeasureField, MeasureField, "
               "Prop1, NProp1, Prop2, NProp2, Prop3, Prop4, Prop5, Prop6, Prop7 FROM n, TvEventTables "
               "WHERE DatasetID = %ld",
               first, first, first);
    ASSERT_EQ(sqlite3_exec(tv::sqlite::SourceInternals::GetDb(*engine.Source()), sql.GetString(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(engine.Reopen());
    ExpectSame(engine.Dataset("Events")->GetEventProperty(), LineEvents());

    // Two records of one route: as line events they would dissolve into one.
    CDatasetVector* plain = MakeTable(engine, "Plain");
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->CreateField("Route", dbLong, 4, 0));
    CTvRecordset* rs = plain->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    for (double from : {0.0, 10.0}) {
        ASSERT_GT(rs->AddNew(nullptr, 0), 0);
        rs->SetFieldValue("Route", COleVariant(1L));
        rs->SetFieldValue("FromM", COleVariant(from));
        rs->SetFieldValue("ToM", COleVariant(from + 10));
        ASSERT_TRUE(rs->Update());
    }
    plain->ReleaseRecordset(rs);
    CDatasetVector* net =
        engine->CreateDatasetVector("Net", CElemDatasetInfo::Network, 0, CRect2D(0, 10, 10, 0));
    ASSERT_NE(net, nullptr);
    ASSERT_NE(net->GetSubDataset1(), nullptr);
    const long ids[] = {plain->GetID(), net->GetID(), net->GetSubDataset1()->GetID()};
    for (long id : ids)
        ASSERT_LE(id, first + 32) << "the new datasets must take IDs the rows name";
    EXPECT_EQ(plain->GetEventType(), -1);

    ASSERT_TRUE(engine.Reopen());
    plain = engine.Dataset("Plain");
    net = engine.Dataset("Net");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(plain->GetEventType(), -1);
    EXPECT_EQ(plain->IsEventTable(), 0);
    EXPECT_EQ(net->GetEventType(), -1);
    ASSERT_NE(net->GetSubDataset1(), nullptr);
    EXPECT_EQ(net->GetSubDataset1()->GetEventType(), -1);
    ExpectSame(engine.Dataset("Events")->GetEventProperty(), LineEvents());
    ASSERT_TRUE(plain->Open());
    ErrorCapture errors;
    EXPECT_EQ(plain->Dissolve("Route", FALSE), 0);
    EXPECT_TRUE(errors.Has(13169));
    EXPECT_EQ(tvtest::FilterIDs(plain, "").size(), 2u);
}
