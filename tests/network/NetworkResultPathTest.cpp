// The result datasets of whole path searches: what FindPath writes through
// the route, via, stops and path-table writers.
#include "ResultProbe.h"
#include "support/TvTestSupport.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "tvbase/Point2Ds.h"
#include "vector/DatasetVector.h"
#include "support/TvTestArrays.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace tvtest;

namespace {


// Runs whole FindPath searches over a chain of four nodes and three arcs and reads back the
// datasets they write. The fixture builds the network, binds the analyst to it and names one
// output dataset per result kind. A test then searches, by node IDs or by points, and looks the
// datasets up by name to compare their records. GoogleTest makes a new fixture for each test, so
// route numbers start again at 1.
class NetworkResultPathTest : public ::testing::Test {
protected:
    NetworkResultPathTest() : net(ChainSpec(4, 10))
    {
        // A fatal ASSERT cannot be used in a constructor, so a failed build is recorded here and
        // the test body still runs.
        EXPECT_TRUE(BindAndBuild(analyst, net.network));
        analyst.SetNodeInterval(5.0);  // snapping reaches points 1 off the arcs
        tagResultInfo info;
        info.m_nResultFlag = 1 | 2 | 4 | 8 | 128;
        info.m_strRouteName = "Routes";
        info.m_strViaEdgeName = "ViaEdges";
        info.m_strViaNodeName = "ViaNodes";
        info.m_strStopsName = "Stops";
        info.m_strPathTableName = "Paths";
        analyst.SetResultInfos(info);
    }
    CDatasetVector* Dataset(const char* name) const
    {
        // Gives null when the dataset found is not a vector dataset.
        return dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(name));
    }

    // Declared before the analyst so that it is destroyed after it: the analyst is bound to this
    // network.
    TestNetwork net;
    ResultProbe analyst;
};

TEST_F(NetworkResultPathTest, JourneyByNodeIDsWritesEveryResult)
{
    CDWordArray stops = DWords({10, 30, 40});
    // Each arc costs 10: two arcs from 10 to 30 and one from 30 to 40.
    ASSERT_DOUBLE_EQ(30.0, analyst.FindPath(stops, 0));

    std::vector<ReadRecord> route = ReadAll(Dataset("Routes"));
    ASSERT_EQ(1u, route.size());
    EXPECT_DOUBLE_EQ(30.0, route[0].Double("Cost"));
    ASSERT_EQ(4u, route[0].points.size());
    EXPECT_DOUBLE_EQ(30.0, route[0].points.back().x);
    // The z of a route point is its measure, the cost run up so far, so the last one equals the
    // whole cost.
    EXPECT_DOUBLE_EQ(30.0, route[0].points.back().z);

    std::vector<ReadRecord> legs = ReadAll(Dataset("Stops"));
    // One record per pair of neighbouring stops: three stops make two legs, costing 20 and 10.
    ASSERT_EQ(2u, legs.size());
    EXPECT_EQ(10, legs[0].Long("FromNode"));
    EXPECT_EQ(30, legs[0].Long("ToNode"));
    EXPECT_DOUBLE_EQ(20.0, legs[0].Double("Cost"));
    EXPECT_EQ(30, legs[1].Long("FromNode"));
    EXPECT_EQ(40, legs[1].Long("ToNode"));

    std::vector<ReadRecord> vias = ReadAll(Dataset("ViaNodes"));
    ASSERT_EQ(4u, vias.size());
    // Via_ID is the leg number, from 1. Node 30 ends leg 1 and begins leg 2 but is written once,
    // under leg 1.
    const long nodeLegs[] = {1, 1, 1, 2};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(nodeLegs[i], vias[i].Long("Via_ID")) << "via node " << i;
    vias = ReadAll(Dataset("ViaEdges"));
    ASSERT_EQ(3u, vias.size());
    const long arcLegs[] = {1, 1, 2};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(arcLegs[i], vias[i].Long("Via_ID")) << "via edge " << i;

    // The path table: nodes and arcs alternate, N A N A N A N.
    std::vector<ReadRecord> rows = ReadAll(Dataset("Paths"));
    ASSERT_EQ(7u, rows.size());
    // Node rows carry 1 to 4 here, not the node IDs 10 to 40.
    const long elems[] = {1, 1, 2, 2, 3, 3, 4};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(elems[i], rows[i].Long("ElemID")) << "row " << i;
        EXPECT_EQ(i % 2 == 0, rows[i].Has("ElemTurn")) << "row " << i;
    }

    CDWordArray records;
    ASSERT_EQ(1, analyst.GetViaArcIDs(records));
    ASSERT_EQ(3, records.GetSize());
    EXPECT_EQ(1u, records[0]);
    EXPECT_EQ(3u, records[2]);

    // The next journey is numbered on in every dataset.
    CDWordArray back = DWords({40, 10});
    // Results are appended, so back() reads a record of this second journey.
    ASSERT_DOUBLE_EQ(30.0, analyst.FindPath(back, 0));
    EXPECT_EQ(2, ReadAll(Dataset("Routes")).back().Long("Route_ID"));
    EXPECT_EQ(2, ReadAll(Dataset("Stops")).back().Long("Route_ID"));
    EXPECT_EQ(2, ReadAll(Dataset("ViaNodes")).back().Long("Route_ID"));
    EXPECT_EQ(2, ReadAll(Dataset("ViaEdges")).back().Long("Route_ID"));
}

TEST_F(NetworkResultPathTest, JourneyByPointsNumbersItsStops)
{
    CPoint2Ds points;
    points.Add(5, 1);
    points.Add(15, 1);
    points.Add(25, 1);
    // From x 5 to 15 and from 15 to 25, at cost 1 per unit: 10 + 10.
    ASSERT_NEAR(20.0, analyst.FindPath(points, 0), 1e-9);

    std::vector<ReadRecord> legs = ReadAll(Dataset("Stops"));
    ASSERT_EQ(2u, legs.size());
    // Points have no node IDs, so the stops are named by their position, 1 to 3.
    EXPECT_EQ(1, legs[0].Long("FromNode"));
    EXPECT_EQ(2, legs[0].Long("ToNode"));
    EXPECT_EQ(2, legs[1].Long("FromNode"));
    EXPECT_EQ(3, legs[1].Long("ToNode"));
    std::vector<ReadRecord> vias = ReadAll(Dataset("ViaNodes"));
    // Only the nodes at x 10 and x 20 are passed, one in each leg.
    ASSERT_EQ(2u, vias.size());
    EXPECT_EQ(1, vias[0].Long("Via_ID"));
    EXPECT_EQ(2, vias[1].Long("Via_ID"));

    // The route line runs from the first stop's place on arc 1 to the last
    // one's on arc 3, measured from 0 to the cost.
    std::vector<ReadRecord> route = ReadAll(Dataset("Routes"));
    ASSERT_EQ(1u, route.size());
    ASSERT_FALSE(route[0].points.empty());
    EXPECT_NEAR(5.0, route[0].points.front().x, 1e-9);
    EXPECT_NEAR(25.0, route[0].points.back().x, 1e-9);
    EXPECT_DOUBLE_EQ(0.0, route[0].points.front().z);
    EXPECT_NEAR(20.0, route[0].points.back().z, 1e-9);
}

TEST_F(NetworkResultPathTest, JourneyBetweenPointsInsideArcsHasAPathTable)
{
    // From inside arc 1 to inside arc 3: the end arcs get rows, their far
    // nodes do not.
    CPoint2Ds points;
    points.Add(5, 1);
    points.Add(25, 1);
    ASSERT_NEAR(20.0, analyst.FindPath(points, 0), 1e-9);
    std::vector<ReadRecord> rows = ReadAll(Dataset("Paths"));
    ASSERT_EQ(5u, rows.size());
    // Arc 1, node 2, arc 2, node 3, arc 3. The table starts with an arc, so node rows now have the
    // odd indexes.
    const long elems[] = {1, 2, 2, 3, 3};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(elems[i], rows[i].Long("ElemID")) << "row " << i;
        EXPECT_EQ(i % 2 == 1, rows[i].Has("ElemTurn")) << "row " << i;
    }
    EXPECT_EQ(2, analyst.m_ViaNodeIDs.GetSize());
}

TEST_F(NetworkResultPathTest, WithoutOutputTheCostStandsAndNothingIsWritten)
{
    // The dataset names and flags of the fixture stay set; only the place to write to is taken
    // away.
    analyst.m_pOutputDataSource = nullptr;
    const long before = net.Source()->GetDatasetCount();
    CDWordArray stops = DWords({10, 30, 40});
    EXPECT_DOUBLE_EQ(30.0, analyst.FindPath(stops, 0));
    CPoint2Ds points;
    points.Add(5, 1);
    points.Add(25, 1);
    EXPECT_NEAR(20.0, analyst.FindPath(points, 0), 1e-9);
    EXPECT_EQ(before, net.Source()->GetDatasetCount());
}

// With the default result settings (every result, no dataset named) each
// search fails to write its results and still answers its cost; when a
// route dataset is named later, the next search writes its own line only.
TEST_F(NetworkResultPathTest, ASearchWritesOnlyItsOwnRouteLines)
{
    for (bool byPoints : {false, true}) {
        SCOPED_TRACE(byPoints ? "points" : "node IDs");
        // Drops the names set by the fixture, or by the pass before.
        analyst.SetResultInfos(tagResultInfo());
        CPoint2Ds points;
        points.Add(5, 1);
        points.Add(25, 1);
        CDWordArray stops = DWords({10, 30, 40});
        for (int i = 0; i < 3; ++i) {
            // Made anew for each search, so every one of the three must report its own error.
            tvtest::ErrorCapture errors;
            if (byPoints)
                EXPECT_NEAR(20.0, analyst.FindPath(points, 0), 1e-9);
            else
                EXPECT_DOUBLE_EQ(30.0, analyst.FindPath(stops, 0));
            EXPECT_GT(errors.Count(), 0);
        }
        tagResultInfo info;
        info.m_nResultFlag = 1;
        // Both passes share one data source; separate names keep the second from appending to the
        // first's dataset.
        info.m_strRouteName = byPoints ? "PointRoutes" : "NodeRoutes";
        analyst.SetResultInfos(info);
        if (byPoints)
            EXPECT_NEAR(20.0, analyst.FindPath(points, 0), 1e-9);
        else
            EXPECT_DOUBLE_EQ(30.0, analyst.FindPath(stops, 0));
        const std::vector<ReadRecord> route = ReadAll(Dataset(info.m_strRouteName));
        // Lines kept from the three failed searches would make this more than one record, and
        // numbers used up by them would raise Route_ID above 1.
        ASSERT_EQ(1u, route.size());
        EXPECT_EQ(1, route[0].Long("Route_ID"));
    }
}

}  // namespace
