// Route lines: lines from arc IDs and from route sections, the extra-field
// sum kept beside them, one line per section, and the lines kept for the
// client.
#include "ResultProbe.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "tvgeom/GeoLineM.h"
#include "vector/DatasetVector.h"
#include "support/TvTestArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using namespace tvtest;

namespace {

// Nodes 10 (0, 0), 20 (10, 0), 30 (10, 10) and 40 (20, 10). Arc 1 runs from
// 10 to 20 and is drawn from its from-node through (5, -1); arc 2 runs from
// 20 to 30 and is drawn from its to-node through (11, 5); arc 3 runs from 30
// to 40 and is drawn straight from its from-node.
NetSpec BentSpec()
{
    NetSpec spec;
    spec.AddNode(10, 0, 0);
    spec.AddNode(20, 10, 0);
    spec.AddNode(30, 10, 10);
    spec.AddNode(40, 20, 10);
    spec.AddArc(10, 20, 10, 10);
    spec.AddArc(20, 30, 10, 10);
    spec.AddArc(30, 40, 10, 10);
    return spec;
}

CGeoSection Section(long nArcID, double dFrom, double dTo, double dFromM = -9999.0, double dToM = -9999.0)
{
    CGeoSection s;
    s.m_nLineID = nArcID;
    s.m_dFromPos = dFrom;
    s.m_dToPos = dTo;
    s.m_dFromMeasure = dFromM;
    s.m_dToMeasure = dToM;
    return s;
}

CGeoRoute Route(std::initializer_list<CGeoSection> sections)
{
    CGeoRoute route;
    for (CGeoSection s : sections)
        route.Add(s);
    return route;
}

void ExpectXY(const std::vector<CPoint3D>& pts, const std::vector<CPoint2D>& expected)
{
    ASSERT_EQ(expected.size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(expected[i].x, pts[i].x, 1e-9) << "vertex " << i;
        EXPECT_NEAR(expected[i].y, pts[i].y, 1e-9) << "vertex " << i;
    }
}

// Measures grow from 0 to the cost in proportion to the distance along the line.
void ExpectMeasuresByDistance(const std::vector<CPoint3D>& pts, double dCost)
{
    ASSERT_GE(pts.size(), 2u);
    std::vector<double> dist(1, 0.0);
    for (size_t i = 1; i < pts.size(); ++i)
        dist.push_back(dist.back() + std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y));
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_NEAR(dCost * dist[i] / dist.back(), pts[i].z, 1e-9) << "vertex " << i;
}

class NetworkResultLinesTest : public ::testing::Test {
protected:
    NetworkResultLinesTest() : net(BentSpec())
    {
        SetShape(net.network, 1, {{0, 0}, {5, -1}, {10, 0}});
        SetShape(net.network, 2, {{10, 10}, {11, 5}, {10, 0}});
        EXPECT_TRUE(BindAndBuild(analyst, net.network));
        analyst.m_ResultInfo.m_nResultFlag = 0;
        analyst.m_ResultInfo.m_strRouteName = "Routes";
    }
    CDatasetVector* Routes() const { return dynamic_cast<CDatasetVector*>(net.Source()->GetDataset("Routes")); }

    TestNetwork net;
    ResultProbe analyst;
};

TEST_F(NetworkResultLinesTest, ArcLineFollowsTravelAndWritesSharedVerticesOnce)
{
    struct Case {
        long start;
        std::initializer_list<long> arcs;
        double cost;
        std::vector<CPoint2D> expected;
    };
    const Case cases[] = {
        // A drawn from its from-node, then B drawn from its to-node: B reversed.
        {10, {1, 2}, 20.0, {{0, 0}, {5, -1}, {10, 0}, {11, 5}, {10, 10}}},
        // The other way round: B as drawn, then A reversed.
        {30, {2, 1}, 8.0, {{10, 10}, {11, 5}, {10, 0}, {5, -1}, {0, 0}}},
        {40, {3, 2}, 5.0, {{20, 10}, {10, 10}, {11, 5}, {10, 0}}},
        // An arc missing from the network is passed over.
        {10, {1, 99, 2}, 1.0, {{0, 0}, {5, -1}, {10, 0}, {11, 5}, {10, 10}}},
    };
    long nID = 0;
    for (const Case& c : cases) {
        CDWordArray arcs = DWords(c.arcs);
        ASSERT_EQ(1, analyst.GetGeoLineM(c.start, arcs, c.cost));
        const CGeoLineM& line = analyst.m_ResultLines[analyst.m_ResultLines.GetSize() - 1];
        EXPECT_EQ(nID++, line.GetID());
        ExpectXY(PointsOf(line), c.expected);
        ExpectMeasuresByDistance(PointsOf(line), c.cost);
    }
}

TEST_F(NetworkResultLinesTest, ArcLineFailsWithoutArcsOrNetwork)
{
    CDWordArray none;
    EXPECT_EQ(0, analyst.GetGeoLineM(10, none, 5.0));
    CDWordArray unknown = DWords({98, 99});
    EXPECT_EQ(0, analyst.GetGeoLineM(10, unknown, 5.0));
    EXPECT_EQ(0, analyst.m_ResultLines.GetSize());

    ResultProbe unbound;
    CDWordArray arcs = DWords({1});
    EXPECT_EQ(0, unbound.GetGeoLineM(10, arcs, 5.0));
    CGeoRoute route = Route({Section(1, 0, 100)});
    EXPECT_EQ(0, unbound.GetGeoLineM(CPoint2D(0, 0), route, 5.0));
    EXPECT_EQ(0, unbound.GetGeoLineM(route, 0.0));
    EXPECT_EQ(0, unbound.m_ResultLines.GetSize());
}

TEST_F(NetworkResultLinesTest, SectionLineIsCutFromTheDrawnLine)
{
    struct Case {
        CPoint2D start;
        std::vector<CGeoSection> sections;
        std::vector<CPoint2D> expected;
    };
    const Case cases[] = {
        // 20..70 % from the from-node of an arc drawn from its to-node: cut
        // at 80 % and 30 % of the drawn line, starting at the end nearer the start.
        {{10, 0}, {Section(2, 20, 70)}, {{10.4, 2}, {11, 5}, {10.6, 7}}},
        // Pieces turned to continue each other.
        {{5, -1},
         {Section(1, 50, 100), Section(2, 0, 100), Section(3, 0, 50)},
         {{5, -1}, {10, 0}, {11, 5}, {10, 10}, {15, 10}}},
        // A section travelled from its to-node back.
        {{10, 0}, {Section(1, 100, 0)}, {{10, 0}, {5, -1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        CGeoRoute route;
        for (CGeoSection s : c.sections)
            route.Add(s);
        ASSERT_EQ(1, analyst.GetGeoLineM(c.start, route, 12.0));
        const CGeoLineM& line = analyst.m_ResultLines[analyst.m_ResultLines.GetSize() - 1];
        ExpectXY(PointsOf(line), c.expected);
        ExpectMeasuresByDistance(PointsOf(line), 12.0);
    }
}

TEST_F(NetworkResultLinesTest, ExtraSumIsWrittenWhileHandedOutLinesStartAtZero)
{
    SetValue(net.network, 1, "Toll", COleVariant(2.0));
    SetValue(net.network, 2, "Toll", COleVariant(3.0));
    analyst.m_ResultInfo.m_strExtraField = "Toll";
    analyst.m_ResultInfo.m_nResultFlag = 1;

    CDWordArray arcs = DWords({1, 2});
    EXPECT_EQ(1, analyst.GetRoute(10, arcs, 20.0));
    std::vector<ReadRecord> recs = ReadAll(Routes());
    ASSERT_EQ(1u, recs.size());
    EXPECT_DOUBLE_EQ(5.0, recs[0].Double("Toll"));
    EXPECT_DOUBLE_EQ(20.0, recs[0].Double("Cost"));
    EXPECT_EQ(1, recs[0].Long("Route_ID"));
    ASSERT_FALSE(recs[0].points.empty());
    EXPECT_DOUBLE_EQ(0.0, recs[0].points.front().z);
    ASSERT_EQ(1, analyst.m_RouteExtraTotals.GetSize());
    EXPECT_DOUBLE_EQ(5.0, analyst.m_RouteExtraTotals[0]);
    EXPECT_EQ(0, analyst.m_ResultLines.GetSize());

    // Lines kept for the client: under object use, and from the point form
    // without the route flag.
    analyst.SetObjectUse(TRUE);
    EXPECT_EQ(1, analyst.GetRoute(10, arcs, 20.0));
    analyst.SetObjectUse(FALSE);
    analyst.m_ResultInfo.m_nResultFlag = 0;
    CGeoRoute route = Route({Section(1, 50, 100), Section(2, 0, 100)});
    EXPECT_EQ(1, analyst.GetRoute(CPoint2D(5, -1), route, 15.0));
    ASSERT_EQ(2, analyst.m_AllResultLines.GetSize());
    for (int i = 0; i < 2; ++i)
        EXPECT_DOUBLE_EQ(0.0, analyst.m_AllResultLines[i].GetPoints()[0].z) << "kept line " << i;
    CGeoLineM cur;
    ASSERT_EQ(1, analyst.GetCurResultRoute(cur));
    EXPECT_DOUBLE_EQ(0.0, cur.GetPoints()[0].z);
    EXPECT_DOUBLE_EQ(15.0, cur.GetMaxMeasure());

    // Under object use with the route flag the writer finds no line: the
    // route dataset gains nothing.
    EXPECT_EQ(1u, ReadAll(Routes()).size());

    // A partial arc counts its share: half of arc 1 and all of arc 2.
    analyst.m_ResultInfo.m_nResultFlag = 1;
    EXPECT_EQ(1, analyst.GetRoute(CPoint2D(5, -1), route, 15.0));
    recs = ReadAll(Routes());
    ASSERT_EQ(2u, recs.size());
    EXPECT_DOUBLE_EQ(4.0, recs[1].Double("Toll"));
    EXPECT_DOUBLE_EQ(15.0, recs[1].Double("Cost"));
    EXPECT_EQ(2, recs[1].Long("Route_ID"));
}

TEST_F(NetworkResultLinesTest, OneLinePerSectionSharesANewLineID)
{
    CDWordArray arcs = DWords({3});
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(1, analyst.GetGeoLineM(30, arcs, 1.0));
    ASSERT_EQ(4, analyst.m_ResultLines[4].GetID());
    SetValue(net.network, 2, "Toll", COleVariant(3.0));
    analyst.m_ResultInfo.m_strExtraField = "Toll";

    // Arc 1 whole; arc 2 (drawn from its to-node) from 20 % to 70 % of the
    // way from its from-node; a section past the arc's end is left out.
    CGeoRoute route = Route({Section(1, 0, 100, 0, 10), Section(2, 20, 70, 10, 15), Section(3, 120, 150)});
    ASSERT_EQ(1, analyst.GetGeoLineM(route, 0.0));
    ASSERT_EQ(7, analyst.m_ResultLines.GetSize());
    EXPECT_EQ(5, analyst.m_ResultLines[5].GetID());
    EXPECT_EQ(5, analyst.m_ResultLines[6].GetID());
    ASSERT_EQ(2, analyst.m_SectionLines.GetSize());
    ASSERT_EQ(2, analyst.m_SectionLineIndex.GetSize());
    EXPECT_EQ(1, analyst.m_SectionLineIndex[0].nKey);
    EXPECT_EQ(5, analyst.m_SectionLineIndex[0].nPos);
    EXPECT_EQ(2, analyst.m_SectionLineIndex[1].nKey);
    EXPECT_EQ(6, analyst.m_SectionLineIndex[1].nPos);
    ASSERT_EQ(1, analyst.m_SectionLineMarks.GetSize());
    EXPECT_EQ(7, analyst.m_SectionLineMarks[0]);
    ASSERT_EQ(4, analyst.m_SectionEndNodes.GetSize());
    EXPECT_EQ(10, analyst.m_SectionEndNodes[0]);
    EXPECT_EQ(20, analyst.m_SectionEndNodes[1]);
    EXPECT_EQ(-1, analyst.m_SectionEndNodes[2]);
    EXPECT_EQ(-1, analyst.m_SectionEndNodes[3]);
    ASSERT_EQ(2, analyst.m_LineExtraValues.GetSize());
    EXPECT_DOUBLE_EQ(0.0, analyst.m_LineExtraValues[0]);
    EXPECT_DOUBLE_EQ(1.5, analyst.m_LineExtraValues[1]);
    // The arcs and their from-nodes are listed as passed.
    EXPECT_EQ(3, analyst.m_ViaArcIDs.GetSize());
    EXPECT_EQ(3, analyst.m_ViaNodeIDs.GetSize());

    // Each piece runs from its section's start to its end, with the
    // section's measures at those places.
    std::vector<CPoint3D> a = PointsOf(analyst.m_ResultLines[5]);
    ExpectXY(a, {{0, 0}, {5, -1}, {10, 0}});
    EXPECT_DOUBLE_EQ(0.0, a.front().z);
    EXPECT_NEAR(5.0, a[1].z, 1e-9);
    EXPECT_DOUBLE_EQ(10.0, a.back().z);
    std::vector<CPoint3D> b = PointsOf(analyst.m_ResultLines[6]);
    ExpectXY(b, {{10.4, 2}, {11, 5}, {10.6, 7}});
    EXPECT_DOUBLE_EQ(10.0, b.front().z);
    EXPECT_NEAR(13.0, b[1].z, 1e-9);  // 30 of the piece's 50 percent from its start
    EXPECT_DOUBLE_EQ(15.0, b.back().z);

    // Written with their own IDs; the writer takes the section lines.
    EXPECT_EQ(1, analyst.GetRoute(1));
    std::vector<ReadRecord> recs = ReadAll(Routes());
    ASSERT_EQ(7u, recs.size());
    const long expectedIDs[] = {0, 1, 2, 3, 4, 5, 5};
    for (size_t i = 0; i < recs.size(); ++i)
        EXPECT_EQ(expectedIDs[i], recs[i].Long("Route_ID")) << "record " << i;
    EXPECT_DOUBLE_EQ(1.5, recs[6].Double("Toll"));
    EXPECT_DOUBLE_EQ(15.0, recs[6].Double("Cost"));
    EXPECT_EQ(0, analyst.m_SectionLines.GetSize());
    EXPECT_EQ(0, analyst.m_SectionLineIndex.GetSize());
    EXPECT_EQ(0, analyst.m_ResultLines.GetSize());
}

// The section lines are those of the last route only, however many the
// route before it had; a route that gives no line leaves none.
TEST_F(NetworkResultLinesTest, SectionLinesAreTheLastRoutesOnly)
{
    CGeoRoute three = Route({Section(1, 0, 100, 0, 10), Section(2, 0, 100, 10, 20), Section(3, 0, 100, 20, 30)});
    ASSERT_EQ(1, analyst.GetGeoLineM(three, 0.0));
    ASSERT_EQ(3, analyst.m_SectionLines.GetSize());

    CGeoRoute one = Route({Section(2, 20, 70, 10, 15)});
    ASSERT_EQ(1, analyst.GetGeoLineM(one, 0.0));
    ASSERT_EQ(4, analyst.m_ResultLines.GetSize());
    ASSERT_EQ(1, analyst.m_SectionLines.GetSize());
    const CGeoLineM& last = analyst.m_ResultLines[3];
    EXPECT_EQ(last.GetID(), analyst.m_SectionLines[0].GetID());
    const std::vector<CPoint3D> want = PointsOf(last);
    const std::vector<CPoint3D> got = PointsOf(analyst.m_SectionLines[0]);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(want[i].x, got[i].x) << "point " << i;
        EXPECT_DOUBLE_EQ(want[i].y, got[i].y) << "point " << i;
        EXPECT_DOUBLE_EQ(want[i].z, got[i].z) << "point " << i;
    }

    CGeoRoute empty;
    EXPECT_EQ(0, analyst.GetGeoLineM(empty, 0.0));
    EXPECT_EQ(0, analyst.m_SectionLines.GetSize());
}

TEST_F(NetworkResultLinesTest, KeptLinesAreHandedOutOnceUnderObjectUse)
{
    CGeoLineM line;
    CArray<CGeoLineM, CGeoLineM&> lines;
    EXPECT_EQ(0, analyst.GetCurResultRoute(line));
    EXPECT_EQ(0, analyst.GetAllResultRoute(lines));

    analyst.SetObjectUse(TRUE);
    CDWordArray arcs = DWords({1, 2});
    CDWordArray lists = DWords({1, 1, 2, 1, 2});  // routes {1} and {1, 2}, both from node 10
    CArray<double, double> costs;
    costs.Add(4.0);
    costs.Add(6.0);
    EXPECT_EQ(1, analyst.GetRoute(10, arcs, 20.0));
    EXPECT_EQ(1, analyst.GetRoute(10, lists, costs));
    EXPECT_EQ(0, analyst.m_ResultLines.GetSize());
    ASSERT_EQ(1, analyst.GetAllResultRoute(lines));
    ASSERT_EQ(3, lines.GetSize());
    EXPECT_DOUBLE_EQ(20.0, lines[0].GetMaxMeasure());
    EXPECT_DOUBLE_EQ(4.0, lines[1].GetMaxMeasure());
    EXPECT_DOUBLE_EQ(6.0, lines[2].GetMaxMeasure());
    ExpectXY(PointsOf(lines[2]), {{0, 0}, {5, -1}, {10, 0}, {11, 5}, {10, 10}});
    EXPECT_EQ(0, analyst.GetAllResultRoute(lines));
    EXPECT_EQ(3, lines.GetSize());

    // Without object use the kept lines stay after they are handed out.
    analyst.SetObjectUse(FALSE);
    CArray<CGeoRoute, CGeoRoute&> routes;
    routes.Add(Route({Section(1, 0, 100)}));
    routes.Add(Route({Section(3, 0, 100)}));
    EXPECT_EQ(1, analyst.GetRoute(CPoint2D(0, 0), routes, costs));
    EXPECT_EQ(1, analyst.GetAllResultRoute(lines));
    EXPECT_EQ(2, lines.GetSize());
    EXPECT_EQ(1, analyst.GetAllResultRoute(lines));
    ASSERT_EQ(1, analyst.GetCurResultRoute(line));
    ExpectXY(PointsOf(line), {{10, 10}, {20, 10}});
    EXPECT_EQ(nullptr, Routes());
}

}  // namespace
