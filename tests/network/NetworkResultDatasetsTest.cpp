// Result datasets of path finding: finding or making them, their fields,
// route numbers, the stops and via records, and the record IDs of the last
// path.
#include "ResultProbe.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"
#include "support/TvTestArrays.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>

using namespace tvtest;

namespace {


// Drives the path-finding analyst's writers over a small chain network and reads back what they
// leave in its data source. The fixture names the result datasets once; a test then changes those
// names, the source records or the data source itself, calls a writer and compares the stored
// records in order. Much of the checking depends on state kept between calls, since a second call
// must find the dataset of the first and take the next route number. A dataset meant to occupy a
// result name therefore has to exist before the first write.
const FieldShape kLong{dbLong, 4};
const FieldShape kDouble{dbDouble, 8};
// The shape ShapeOf gives for a field the dataset does not have, so comparing with it checks that
// a field is absent.
const FieldShape kNone{-1, 0};

// The chain has nodes 10, 20, 30 and 40 at x = 0, 10, 20 and 30, joined by arcs 1, 2 and 3 of cost
// 10 each. Expected IDs, costs and coordinates in the tests follow from these numbers. GoogleTest
// builds a new fixture for each test, and the tests count on starting without result datasets.
class NetworkResultDatasetsTest : public ::testing::Test {
protected:
    NetworkResultDatasetsTest() : net(ChainSpec(4, 10))
    {
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor. A failed binding is reported, but the test
        // body still runs.
        EXPECT_TRUE(BindAndBuild(analyst, net.network));
        tagResultInfo info;
        // With 1, GetRoute stores its lines in the route dataset; with 0 it keeps them in memory
        // for the caller and the route tests would find no records.
        info.m_nResultFlag = 1;
        info.m_strRouteName = "Routes";
        info.m_strViaEdgeName = "ViaEdges";
        info.m_strViaNodeName = "ViaNodes";
        info.m_strStopsName = "Stops";
        analyst.SetResultInfos(info);
    }
    CDatasetVector* Dataset(const CString& name) const
    {
        // The cast gives null for a dataset that is not a vector dataset, so tests check the
        // pointer before reading through it.
        return dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(name));
    }
    // The datasets of the data source that did not exist before.
    std::vector<CDatasetVector*> NewDatasets(const std::set<std::string>& before) const
    {
        std::vector<CDatasetVector*> out;
        for (long i = 0; i < net.Source()->GetDatasetCount(); ++i) {
            CTvDataset* d = net.Source()->GetDatasetAt(i);
            // Datasets are told apart by name alone: one that was deleted and made again under its
            // old name would not count as new.
            if (!before.count(static_cast<const char*>(d->GetName())))
                out.push_back(dynamic_cast<CDatasetVector*>(d));
        }
        return out;
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> out;
        for (long i = 0; i < net.Source()->GetDatasetCount(); ++i)
            out.insert(static_cast<const char*>(net.Source()->GetDatasetAt(i)->GetName()));
        return out;
    }
    // Writes the route from node 10 over arcs 1 and 2 with cost 20, and returns GetRoute's result.
    // Lines already waiting in the analyst are written by the same call.
    int WriteRoute()
    {
        CDWordArray arcs = DWords({1, 2});
        return analyst.GetRoute(10, arcs, 20.0);
    }

    // The network is declared before the analyst bound to it, so it is built first and destroyed
    // last.
    TestNetwork net;
    ResultProbe analyst;
};

TEST_F(NetworkResultDatasetsTest, RouteDatasetHasItsSchema)
{
    // Set before the first write, because that write creates the dataset and with it the extra
    // field.
    analyst.m_ResultInfo.m_strExtraField = "Toll";
    ASSERT_EQ(1, WriteRoute());
    CDatasetVector* routes = Dataset("Routes");
    ASSERT_NE(nullptr, routes);
    EXPECT_EQ(CElemDatasetInfo::LineM, routes->GetType());
    EXPECT_EQ(kLong, ShapeOf(routes, "Route_ID"));
    EXPECT_EQ(kDouble, ShapeOf(routes, "Cost"));
    EXPECT_EQ(kDouble, ShapeOf(routes, "Toll"));
    std::vector<ReadRecord> recs = ReadAll(routes);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(1, recs[0].Long("Route_ID"));
    EXPECT_DOUBLE_EQ(20.0, recs[0].Double("Cost"));
    // Two arcs of two vertices each share node 20, which is stored once: 2 + 2 - 1 = 3. The
    // measure at the last vertex equals the route's cost.
    ASSERT_EQ(3u, recs[0].points.size());
    EXPECT_DOUBLE_EQ(20.0, recs[0].points.back().z);
}

TEST_F(NetworkResultDatasetsTest, RouteNumberFollowsTheLargestStored)
{
    CDatasetVector* routes = net.Source()->CreateDatasetVector("Routes", CElemDatasetInfo::LineM, 0,
                                                               CRect2D(0, 100, 100, 0));
    ASSERT_NE(nullptr, routes);
    ASSERT_TRUE(routes->CreateField("Route_ID", dbLong, 4, 0));
    CTvQueryDef none;
    // A condition that is never true opens the recordset without loading records; it serves only
    // to add new ones.
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = routes->Query(none);
    ASSERT_NE(nullptr, rs);
    // The largest number stands in the middle so that only the maximum leads to 8: the last record
    // would give 5 + 1 = 6 and the record count 3 + 1 = 4.
    for (long id : {3L, 7L, 5L}) {
        CGeoLineM line;
        CPoint3D pts[] = {{0, 0, 0}, {1, 0, 1}};
        line.MakePolyline(pts, 2);
        rs->AddNew(&line, 0);
        rs->SetFieldValue("Route_ID", COleVariant(id));
        rs->Update();
    }
    routes->ReleaseRecordset(rs);

    // Two lines written in one call share route 8.
    CDWordArray arcs = DWords({3});
    // This only queues a line in the analyst. The next WriteRoute adds its own and stores both, so
    // the total is 3 + 2 + 1 = 6 records.
    ASSERT_EQ(1, analyst.GetGeoLineM(30, arcs, 1.0));
    ASSERT_EQ(1, WriteRoute());
    ASSERT_EQ(1, WriteRoute());
    std::vector<ReadRecord> recs = ReadAll(routes);
    ASSERT_EQ(6u, recs.size());
    EXPECT_EQ(8, recs[3].Long("Route_ID"));
    EXPECT_EQ(8, recs[4].Long("Route_ID"));
    EXPECT_EQ(9, recs[5].Long("Route_ID"));
}

TEST_F(NetworkResultDatasetsTest, RouteNameOfAnotherKindMakesANewDatasetEachTime)
{
    // A region dataset cannot take measured lines, so the writer has to leave it alone and make a
    // dataset of its own.
    ASSERT_NE(nullptr, net.Source()->CreateDatasetVector("Routes", CElemDatasetInfo::Region, 0, CRect2D()));
    const std::set<std::string> before = Names();
    ASSERT_EQ(1, WriteRoute());
    std::vector<CDatasetVector*> made = NewDatasets(before);
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(CElemDatasetInfo::LineM, made[0]->GetType());
    EXPECT_EQ(0, made[0]->GetName().Find("Route_"));
    EXPECT_EQ(1u, ReadAll(made[0]).size());
    // The configured name stays as it was. The next call therefore meets the region dataset again
    // and makes a second new dataset instead of adding to the first.
    EXPECT_EQ(CString("Routes"), analyst.GetResultInfos().m_strRouteName);

    ASSERT_EQ(1, WriteRoute());
    made = NewDatasets(before);
    ASSERT_EQ(2u, made.size());
    for (CDatasetVector* d : made) {
        EXPECT_EQ(CElemDatasetInfo::LineM, d->GetType());
        EXPECT_EQ(1u, ReadAll(d).size());
    }
    EXPECT_TRUE(ReadAll(Dataset("Routes")).empty());
}

TEST_F(NetworkResultDatasetsTest, StopsRecordsOneLegEach)
{
    // Three stops make two legs, 1 to 2 at cost 5 and 2 to 3 at cost 7.5. Each call takes the next
    // Route_ID, 1 and then 2, although no route line is written here.
    CDWordArray stops = DWords({1, 2, 3});
    CArray<double, double> costs;
    costs.Add(5.0);
    costs.Add(7.5);
    ASSERT_EQ(1, analyst.GetStops(stops, costs));
    ASSERT_EQ(1, analyst.GetStops(stops, costs));
    CDatasetVector* table = Dataset("Stops");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(CElemDatasetInfo::Tabular, table->GetType());
    EXPECT_EQ(kLong, ShapeOf(table, "FromNode"));
    EXPECT_EQ(kLong, ShapeOf(table, "ToNode"));
    EXPECT_EQ(kDouble, ShapeOf(table, "Cost"));
    EXPECT_EQ(kLong, ShapeOf(table, "Route_ID"));
    EXPECT_EQ(kNone, ShapeOf(table, "ViaOrder"));
    std::vector<ReadRecord> recs = ReadAll(table);
    ASSERT_EQ(4u, recs.size());
    const long expected[4][3] = {{1, 2, 1}, {2, 3, 1}, {1, 2, 2}, {2, 3, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i][0], recs[i].Long("FromNode"));
        EXPECT_EQ(expected[i][1], recs[i].Long("ToNode"));
        EXPECT_EQ(expected[i][2], recs[i].Long("Route_ID"));
        EXPECT_DOUBLE_EQ(i % 2 ? 7.5 : 5.0, recs[i].Double("Cost"));
    }

    // A stored visiting order numbers the legs; more costs than legs write
    // only the legs that have both stops.
    analyst.m_ResultInfo.m_strStopsName = "Ordered";
    // ViaOrder is the stored entry plus one: leg 0 has 2 and gets 3, leg 1 has 0 and gets 1. The
    // third entry and the third cost have no leg to go with.
    analyst.m_StopOrder.Copy(DWords({2, 0, 1}));
    costs.Add(9.0);
    ASSERT_EQ(1, analyst.GetStops(stops, costs));
    table = Dataset("Ordered");
    EXPECT_EQ(kLong, ShapeOf(table, "ViaOrder"));
    recs = ReadAll(table);
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ(3, recs[0].Long("ViaOrder"));
    EXPECT_EQ(1, recs[1].Long("ViaOrder"));
}

TEST_F(NetworkResultDatasetsTest, ViaRecordsCopyTheSourceRecordsPerLeg)
{
    // Labels tell the source records apart. TvUserID is set to 0 in all of them, so the IDs found
    // later in the via records must come from the list passed to the writer.
    CDatasetVector* nodes = net.network->GetNodeDataset();
    for (long tvid = 1; tvid <= 4; ++tvid) {
        CString label;
        label.Format("N%ld", tvid);
        SetValue(nodes, tvid, "Label", COleVariant(label));
        SetValue(nodes, tvid, "TvUserID", COleVariant(0L));
    }
    // A node field named like the writer's own fields does not override them.
    SetValue(nodes, 1, "Via_ID", COleVariant(77L));

    // Three stops: legs 10-20-30 (2 nodes) and 30-40 (1 node, the shared one dropped).
    CDWordArray nodeIDs = DWords({10, 20, 99, 40});
    // Each entry is the number of listed IDs in a leg: 10 and 20 fall in leg 1, 99 and 40 in leg
    // 2. No node has the ID 99, so it yields no record, yet it still uses up a place; 40 stays in
    // leg 2.
    CArray<long, long> legs = Longs({2, 2});
    ASSERT_EQ(1, analyst.GetViaNode(nodeIDs, legs));
    CDatasetVector* via = Dataset("ViaNodes");
    ASSERT_NE(nullptr, via);
    EXPECT_EQ(CElemDatasetInfo::Point, via->GetType());
    EXPECT_EQ(kLong, ShapeOf(via, "Route_ID"));
    EXPECT_EQ(kLong, ShapeOf(via, "Via_ID"));
    std::vector<ReadRecord> recs = ReadAll(via);
    ASSERT_EQ(3u, recs.size());
    const long ids[] = {10, 20, 40};
    const long legNo[] = {1, 1, 2};
    const double xs[] = {0, 10, 30};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(1, recs[i].Long("Route_ID"));
        EXPECT_EQ(legNo[i], recs[i].Long("Via_ID"));
        EXPECT_EQ(ids[i], recs[i].Long("TvUserID"));
        ASSERT_EQ(1u, recs[i].points.size());
        EXPECT_DOUBLE_EQ(xs[i], recs[i].points[0].x);
    }
    EXPECT_EQ(CString("N1"), recs[0].Text("Label"));
    EXPECT_EQ(CString("N4"), recs[2].Text("Label"));

    CDWordArray arcIDs = DWords({1, 2, 3});
    // Arc 1 belongs to leg 1, arcs 2 and 3 to leg 2. Leg numbers start over in the second call
    // while Route_ID moves on to 2.
    legs = Longs({1, 2});
    ASSERT_EQ(1, analyst.GetViaEdge(arcIDs, legs));
    ASSERT_EQ(1, analyst.GetViaEdge(arcIDs, legs));
    via = Dataset("ViaEdges");
    ASSERT_NE(nullptr, via);
    EXPECT_EQ(CElemDatasetInfo::Line, via->GetType());
    recs = ReadAll(via);
    ASSERT_EQ(6u, recs.size());
    const long edgeLegs[] = {1, 2, 2};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(i < 3 ? 1 : 2, recs[i].Long("Route_ID"));
        EXPECT_EQ(edgeLegs[i % 3], recs[i].Long("Via_ID"));
        EXPECT_DOUBLE_EQ(10.0, recs[i].Double("FT"));
        ASSERT_EQ(2u, recs[i].points.size());
        EXPECT_DOUBLE_EQ(10.0 * (i % 3), recs[i].points[0].x);
    }
    // The network's system fields are not copied.
    EXPECT_EQ(kNone, ShapeOf(via, "TvFNode"));
}

TEST_F(NetworkResultDatasetsTest, ViaListsWithoutLegsAndInBlocks)
{
    // The IDs run against the record order, which shows that the via records follow the list.
    CDWordArray nodeIDs = DWords({30, 10});
    ASSERT_EQ(1, analyst.GetViaNode(nodeIDs));
    CDatasetVector* via = Dataset("ViaNodes");
    ASSERT_NE(nullptr, via);
    EXPECT_EQ(kNone, ShapeOf(via, "Via_ID"));
    // Two blocks: {20, 30} and {40}, each a route of its own.
    CDWordArray blocks = DWords({2, 20, 30, 1, 40});
    ASSERT_EQ(1, analyst.GetViaNode(blocks, 2));
    std::vector<ReadRecord> recs = ReadAll(via);
    ASSERT_EQ(5u, recs.size());
    const long expected[5][2] = {{1, 30}, {1, 10}, {2, 20}, {2, 30}, {3, 40}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i][0], recs[i].Long("Route_ID"));
        // In this chain a node's x is its ID less 10, so node 30 is expected at x = 20.
        EXPECT_DOUBLE_EQ((expected[i][1] - 10) / 1.0, recs[i].points[0].x);
    }
    CDWordArray arcBlocks = DWords({1, 3, 5, 1});  // a count past the list's end
    // The first block holds arc 3. The second announces five arcs but only arc 1 is left, and four
    // blocks are asked for where two begin. Reading ends with the list, which leaves 1 + 1 = 2
    // records.
    EXPECT_EQ(1, analyst.GetViaEdge(arcBlocks, 4));
    EXPECT_EQ(2u, ReadAll(Dataset("ViaEdges")).size());
}

TEST_F(NetworkResultDatasetsTest, ViaNodeNameOfAnotherKindIsReplaced)
{
    ASSERT_NE(nullptr, net.Source()->CreateDatasetVector("ViaNodes", CElemDatasetInfo::Line, 0, CRect2D()));
    CDWordArray nodeIDs = DWords({10, 20});
    CArray<long, long> legs = Longs({2});
    ASSERT_EQ(1, analyst.GetViaNode(nodeIDs, legs));
    // Unlike the route name, the via node name in the result info is changed to that of the new
    // dataset. The second call finds it there and appends 2 more records under Route_ID 2.
    const CString name = analyst.GetResultInfos().m_strViaNodeName;
    EXPECT_EQ(0, name.Find("ViaPoint_"));
    CDatasetVector* via = Dataset(name);
    ASSERT_NE(nullptr, via);
    EXPECT_EQ(CElemDatasetInfo::Point, via->GetType());
    ASSERT_EQ(1, analyst.GetViaNode(nodeIDs, legs));
    std::vector<ReadRecord> recs = ReadAll(via);
    ASSERT_EQ(4u, recs.size());
    EXPECT_EQ(2, recs[3].Long("Route_ID"));
    EXPECT_TRUE(ReadAll(Dataset("ViaNodes")).empty());
}

TEST_F(NetworkResultDatasetsTest, WritersFailWithoutOutputDataSource)
{
    analyst.m_pOutputDataSource = nullptr;
    const std::set<std::string> before = Names();
    CDWordArray ids = DWords({10, 20});
    CArray<long, long> legs = Longs({2});
    CArray<double, double> costs;
    costs.Add(1.0);
    EXPECT_EQ(nullptr, analyst.CreateResultRouteDT("Routes", 0));
    EXPECT_EQ(0, analyst.GetStops(ids, costs));
    EXPECT_EQ(0, analyst.GetViaNode(ids, legs));
    EXPECT_EQ(0, analyst.GetViaNode(ids));
    CDWordArray arcs = DWords({1});
    EXPECT_EQ(0, analyst.GetViaEdge(arcs, legs));
    EXPECT_EQ(0, analyst.GetViaEdge(arcs));
    // GetRoute returns 1 even without a data source to write to, so its result alone does not tell
    // that a route was stored.
    EXPECT_EQ(1, WriteRoute());
    EXPECT_TRUE(NewDatasets(before).empty());
}

TEST_F(NetworkResultDatasetsTest, ViaIDsBecomeRecordIDs)
{
    // Arc numbers 103, 102, 101 on the records 1, 2, 3.
    for (long tvid = 1; tvid <= 3; ++tvid)
        SetValue(net.network, tvid, "ArcNo", COleVariant(104 - tvid));
    analyst.SetArcIDField("ArcNo");
    // Results keep the order of this list: 101 is on record 3 and 103 on record 1, while 999
    // matches no record and is left out.
    analyst.m_ViaArcIDs.Copy(DWords({101, 999, 103}));
    // The 42 put in beforehand must be gone afterwards, since the call replaces the list instead
    // of adding to it.
    CDWordArray out = DWords({42});
    ASSERT_EQ(1, analyst.GetViaArcIDs(out));
    ASSERT_EQ(2, out.GetSize());
    EXPECT_EQ(3u, out[0]);
    EXPECT_EQ(1u, out[1]);

    // Node IDs 10..40 stand on the records 1..4.
    analyst.m_ViaNodeIDs.Copy(DWords({40, 20}));
    ASSERT_EQ(1, analyst.GetViaNodeIDs(out));
    ASSERT_EQ(2, out.GetSize());
    EXPECT_EQ(4u, out[0]);
    EXPECT_EQ(2u, out[1]);

    // An ID field of "TvID" (any case), or object use: the IDs themselves.
    analyst.SetArcIDField("tvid");
    ASSERT_EQ(1, analyst.GetViaArcIDs(out));
    // No lookup takes place here, so the unknown 999 stays in and all three IDs come back.
    EXPECT_EQ(3, out.GetSize());
    EXPECT_EQ(999u, out[1]);
    analyst.SetObjectUse(TRUE);
    ASSERT_EQ(1, analyst.GetViaNodeIDs(out));
    EXPECT_EQ(40u, out[0]);
    // Object use has to be off again for the last case; with it on, the IDs would be returned
    // without a query and nothing could fail.
    analyst.SetObjectUse(FALSE);

    // A query that fails.
    analyst.SetNodeIDField("NoSuchField");
    // Emptied first, so that a size of 0 afterwards shows the failed call added nothing.
    out.RemoveAll();
    EXPECT_EQ(0, analyst.GetViaNodeIDs(out));
    EXPECT_EQ(0, out.GetSize());
}

}  // namespace
