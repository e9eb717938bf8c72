// The path analyst's tours through stops, the branch and bound, the
// service edges within a cost and the small helpers.
#include "netanalysis/PathAnalystProbe.h"

#include "support/TvTestArrays.h"
#include "support/TvTestSupport.h"
#include "tvbase/Point2Ds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace tvtest;

namespace {

TEST(PathAnalystHelpers, FindIDPos)
{
    PathProbe a;
    CDWordArray ids;
    EXPECT_EQ(a.FindIDPos(ids, 4), 0);
    for (long v : {2L, 5L, 9L})
        ids.Add(static_cast<DWORD>(v));
    const struct {
        long id;
        long pos;
    } cases[] = {{1, 0}, {3, 1}, {10, 3}, {5, -1}, {6, 2}, {2, -1}, {9, -1}, {8, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(a.FindIDPos(ids, c.id), c.pos) << c.id;
}

TEST(PathAnalystHelpers, FindPoint)
{
    PathProbe a;
    CPoint2D pts[] = {CPoint2D(0, 0), CPoint2D(3, 4), CPoint2D(3, 10), CPoint2D(8, 10)};
    CPoint2D p;
    ASSERT_TRUE(a.FindPoint(pts, 4, 11.0, p, true));  // 5 + 6: the third vertex
    EXPECT_EQ(p, CPoint2D(3, 10));
    ASSERT_TRUE(a.FindPoint(pts, 4, 2.5, p, true));
    EXPECT_NEAR(p.x, 1.5, 1e-12);
    EXPECT_NEAR(p.y, 2.0, 1e-12);
    ASSERT_TRUE(a.FindPoint(pts, 4, 2.0, p, false));
    EXPECT_NEAR(p.x, 6.0, 1e-12);
    EXPECT_NEAR(p.y, 10.0, 1e-12);
    ASSERT_TRUE(a.FindPoint(pts, 4, 0.0, p, false));
    EXPECT_EQ(p, CPoint2D(8, 10));
    EXPECT_FALSE(a.FindPoint(pts, 4, 16.5, p, true));
    EXPECT_FALSE(a.FindPoint(pts, 4, -1.0, p, true));
    EXPECT_FALSE(a.FindPoint(nullptr, 4, 1.0, p, true));
    EXPECT_FALSE(a.FindPoint(pts, -1, 1.0, p, true));
}

// Branch and bound on a 4-position matrix: it gives up a level at its
// first extension that does not improve.
TEST(PathAnalystHelpers, NextPrunesALevelAtItsFirstNonImprovingPosition)
{
    PathProbe a;
    // Costs between positions 1..4 (row-major).
    double m[] = {0, 1, 5, 9,  //
                  1, 0, 2, 6,  //
                  5, 2, 0, 3,  //
                  9, 6, 3, 0};
    CDWordArray best, first, remaining;
    for (DWORD p : {1u, 2u, 3u, 4u})
        best.Add(p);
    double dBest = 1 + 2 + 3 + 9;  // the identity round trip
    first.Add(1);
    for (DWORD p : {2u, 3u, 4u})
        remaining.Add(p);
    a.Next(m, 4, best, dBest, remaining, first, 0.0, true);
    EXPECT_EQ(dBest, 15.0);
    EXPECT_EQ(Ids(best), (std::vector<long>{1, 2, 3, 4}));
    // Open: the last position is free; 1, 2, 3, 4 costs 6.
    dBest = 100.0;
    best.RemoveAll();
    a.Next(m, 4, best, dBest, remaining, first, 0.0, false);
    EXPECT_EQ(dBest, 6.0);
    EXPECT_EQ(Ids(best), (std::vector<long>{1, 2, 3, 4}));
    // NextEx ends at the last position (the row length), the remaining
    // positions tried in their order: 1, 3, 2 then 4 costs 13 first, then
    // 1, 2, 3 then 4 costs 6.
    dBest = 100.0;
    best.RemoveAll();
    remaining.RemoveAll();
    remaining.Add(3);
    remaining.Add(2);
    a.NextEx(m, 4, best, dBest, remaining, first, 0.0);
    EXPECT_EQ(dBest, 6.0);
    EXPECT_EQ(Ids(best), (std::vector<long>{1, 2, 3}));

    // The first extension that does not improve ends its level: 1 -> 3
    // costs more than the best found through 2, so 1 -> 4 -> 2 -> 3 (12)
    // is never tried and the tour stays at 21.
    double pruned[] = {0, 1, 30, 1,  //
                       1, 0, 10, 10,  //
                       30, 10, 0, 10,  //
                       1, 1, 10, 0};
    best.RemoveAll();
    for (DWORD p : {1u, 2u, 3u, 4u})
        best.Add(p);
    dBest = 21.0;
    remaining.RemoveAll();
    for (DWORD p : {2u, 3u, 4u})
        remaining.Add(p);
    a.Next(pruned, 4, best, dBest, remaining, first, 0.0, false);
    EXPECT_EQ(dBest, 21.0);
    EXPECT_EQ(Ids(best), (std::vector<long>{1, 2, 3, 4}));
}

// A square of four nodes 10 apart, arcs both ways with "TvLength" costs:
// 1 (0, 0) - 2 (10, 0) - 3 (10, 10) - 4 (0, 10) - 1, and an island 5 - 6.
NetSpec Square()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 10, 10);
    s.AddNode(4, 0, 10);
    s.AddNode(5, 50, 50);
    s.AddNode(6, 60, 50);
    s.AddArc(1, 2, 1, 1);  // 1
    s.AddArc(2, 3, 1, 1);  // 2
    s.AddArc(3, 4, 1, 1);  // 3
    s.AddArc(4, 1, 1, 1);  // 4
    s.AddArc(5, 6, 1, 1);  // 5
    return s;
}

// An analyst over the square on the "TvLength" costs.
struct SquareTours {
    SquareTours()
    {
        a.SetDataset(net.network);
        a.SetBackwardCostField("");  // both names are needed for cost fields
    }
    TestNetwork net{Square()};
    PathProbe a;
};

TEST(PathAnalystTours, ClosedTourReturnsToTheStart)
{
    SquareTours square;
    PathProbe& a = square.a;
    CDWordArray tour, arcs;
    CDWordArray stops = DWords({3, 2});
    double dCost = -1;
    EXPECT_EQ(a.FindTSPPath(1, 1, stops, tour, dCost, arcs), 3);
    EXPECT_EQ(Ids(stops), (std::vector<long>{1, 3, 2}));
    ASSERT_EQ(tour.GetSize(), 3);
    EXPECT_EQ(Ids(tour), (std::vector<long>{1, 3, 2}));
    EXPECT_DOUBLE_EQ(dCost, 40.0);  // around the square, back to 1 included
    // The legs' arcs (1 to 3 over two arcs, 3 to 2 over one), each from its
    // end back to its start; not those of the way back.
    EXPECT_EQ(arcs.GetSize(), 3);
}

TEST(PathAnalystTours, OpenToursAndStopsOnOneNode)
{
    SquareTours square;
    PathProbe& a = square.a;
    CDWordArray tour, arcs;
    CDWordArray stops = DWords({2, 2});
    double dCost = -1;
    EXPECT_EQ(a.FindTSPPath(1, 3, stops, tour, dCost, arcs), 4);
    EXPECT_EQ(Ids(stops), (std::vector<long>{1, 2, 2, 3}));
    EXPECT_EQ(Ids(tour), (std::vector<long>{1, 2, 2, 3}));
    EXPECT_DOUBLE_EQ(dCost, 20.0);  // the two stops on node 2 cost 0 between them
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2}));

    // The open form from the start only, the arcs emptied first.
    stops.RemoveAll();
    stops.Add(4);
    stops.Add(2);
    arcs.Add(99);
    EXPECT_EQ(a.FindTSPPath(1, stops, tour, dCost, arcs), 3);
    EXPECT_EQ(tour[0], 1u);
    EXPECT_DOUBLE_EQ(dCost, 30.0);
    EXPECT_EQ(arcs.GetSize(), 3);
}

TEST(PathAnalystTours, UnreachableStopFailsAndLeavesTheOutputs)
{
    SquareTours square;
    PathProbe& a = square.a;
    CDWordArray tour, arcs;
    tour.Add(77);
    arcs.Add(88);
    double dCost = 1.5;
    CDWordArray stops = DWords({2, 5});
    EXPECT_EQ(a.FindTSPPath(1, 1, stops, tour, dCost, arcs), -1);
    EXPECT_EQ(Ids(tour), (std::vector<long>{77}));
    EXPECT_EQ(Ids(arcs), (std::vector<long>{88}));
    EXPECT_EQ(dCost, 1.5);
    stops.RemoveAll();
    stops.Add(2);
    EXPECT_EQ(a.FindTSPPath(1, 6, stops, tour, dCost, arcs), -1);
    stops.RemoveAll();
    stops.Add(6);
    EXPECT_EQ(a.FindTSPPath(1, stops, tour, dCost, arcs), -1);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{88}));

    CTvPathAnalyst idle;
    LogCapture log;
    EXPECT_EQ(idle.FindTSPPath(1, 1, stops, tour, dCost, arcs), -1);
    EXPECT_EQ(idle.FindTSPPath(1, stops, tour, dCost, arcs), -1);
    EXPECT_EQ(log.Count(), 2);
    EXPECT_TRUE(log.Has(13123, 2));
}

TEST(PathAnalystTours, OneWayArcsOrderTheTour)
{
    // A one-way ring 1 -> 2 -> 3 -> 4 -> 1 with the cost fields.
    NetSpec s = Square();
    for (int i = 0; i < 4; ++i) {
        s.arcs[static_cast<size_t>(i)].ft = 10;
        s.arcs[static_cast<size_t>(i)].tf = -1;
    }
    TestNetwork net(s);
    PathProbe a;
    a.SetDataset(net.network);
    a.SetForwardCostField("FT");
    a.SetBackwardCostField("TF");
    CDWordArray stops, tour, arcs;
    stops.Add(4);
    stops.Add(2);
    double dCost = 0;
    EXPECT_EQ(a.FindTSPPath(1, 1, stops, tour, dCost, arcs), 3);
    EXPECT_EQ(Ids(tour), (std::vector<long>{1, 2, 4}));
    EXPECT_DOUBLE_EQ(dCost, 40.0);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 3, 2}));
}

// A tour with the default cost fields over a network whose resistances
// were never set runs on the lengths: the chain 1 -(10)- 2 -(10)- 3.
TEST(PathAnalystTours, DefaultCostFieldsCostTheLengths)
{
    TestNetwork net(ChainSpec(3));
    PathProbe a;
    a.SetDataset(net.network);
    CDWordArray stops, tour, arcs;
    stops.Add(3);
    double dCost = -1;
    EXPECT_EQ(a.FindTSPPath(1, 1, stops, tour, dCost, arcs), 2);
    EXPECT_DOUBLE_EQ(dCost, 40.0);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{2, 1}));
}

// Service edges: a star from 1 with arcs of cost 10 to 2 (east) and 3
// (north), and on from 2 to 4.
NetSpec Star()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 0, 10);
    s.AddNode(4, 20, 0);
    s.AddArc(2, 1, 10, 10);  // 1, drawn towards the start
    s.AddArc(1, 3, 10, 10);  // 2
    s.AddArc(2, 4, 10, 10);  // 3
    return s;
}

// An analyst over the network on its "FT" and "TF" costs.
struct CostFieldEdges {
    explicit CostFieldEdges(const NetSpec& spec) : net(spec)
    {
        a.SetForwardCostField("FT");
        a.SetBackwardCostField("TF");
        a.FromHandle(net.network, 0, 1);
    }
    TestNetwork net;
    PathProbe a;
};

TEST(PathAnalystServiceEdges, LimitZeroCutsEachArcAtTheStart)
{
    CostFieldEdges edges(Star());
    PathProbe& a = edges.a;
    CPoint2Ds points;
    CDWordArray arcs;
    EXPECT_EQ(a.FindAllNodeEdges(1, 0.0, points, arcs), 2);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2}));
    ASSERT_EQ(points.GetSize(), 2);
    EXPECT_EQ(points[0], CPoint2D(0, 0));
    EXPECT_EQ(points[1], CPoint2D(0, 0));
}

TEST(PathAnalystServiceEdges, PartlyCoveredArcsGetCutPoints)
{
    CostFieldEdges edges(Star());
    PathProbe& a = edges.a;
    CPoint2Ds points;
    CDWordArray arcs;
    // 14: node 2 is reached (10), 4 on its way on; 3 is reached too.
    EXPECT_EQ(a.FindAllNodeEdges(1, 14.0, points, arcs), 3);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2, 3}));
    ASSERT_EQ(points.GetSize(), 1);
    EXPECT_NEAR(points[0].x, 14.0, 1e-9);
    EXPECT_NEAR(points[0].y, 0.0, 1e-9);
    // Unknown start; no dataset.
    EXPECT_EQ(a.FindAllNodeEdges(99, 14.0, points, arcs), -1);
    CTvPathAnalyst idle;
    LogCapture log;
    EXPECT_EQ(idle.FindAllNodeEdges(1, 14.0, points, arcs), -1);
    EXPECT_TRUE(log.Has(13123, 2));
}

// An arc whose two ends are reached but whose middle the budget does not
// cover gets a cut point from each end; arcs are listed once, ascending.
TEST(PathAnalystServiceEdges, ArcCoveredFromBothEndsInPart)
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 0, 10);
    s.AddNode(4, 10, 10);
    s.AddArc(1, 2, 9, 9);    // 1
    s.AddArc(1, 3, 9, 9);    // 2
    s.AddArc(3, 4, 1, 1);    // 3
    s.AddArc(2, 3, 10, 10);  // 4: 2 - 3, both ends at 9
    CostFieldEdges edges(s);
    PathProbe& a = edges.a;
    CPoint2Ds points;
    CDWordArray arcs;
    EXPECT_EQ(a.FindAllNodeEdges(1, 9.5, points, arcs), 4);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2, 3, 4}));
    // From node 3, the last node with a target left: arc 3 half way (0.5
    // of its cost 1) and arc 4 a twentieth of the way towards 2. Node 2 had
    // left the frontier (both its targets fixed), so arc 4 gets no point
    // from its side.
    ASSERT_EQ(points.GetSize(), 2);
    EXPECT_NEAR(points[0].x, 5.0, 1e-9);
    EXPECT_NEAR(points[0].y, 10.0, 1e-9);
    EXPECT_NEAR(points[1].x, 0.5, 1e-9);
    EXPECT_NEAR(points[1].y, 9.5, 1e-9);
}

// The service edges of the same chain with the default cost fields: a
// budget of 15 from node 1 covers arc 1 and half of arc 2.
TEST(PathAnalystServiceEdges, DefaultCostFieldsCostTheLengths)
{
    TestNetwork net(ChainSpec(3));
    PathProbe a;
    a.FromHandle(net.network, FALSE, TRUE);
    CPoint2Ds points;
    CDWordArray arcs;
    EXPECT_EQ(a.FindAllNodeEdges(1, 15.0, points, arcs), 2);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2}));
    ASSERT_EQ(points.GetSize(), 1);
    EXPECT_NEAR(points[0].x, 15.0, 1e-9);
    EXPECT_NEAR(points[0].y, 0.0, 1e-9);
}

TEST(PathAnalystAllNodes, ToursOverEveryNodeAndSortedNeighbours)
{
    NetSpec s = Square();
    s.arcs.pop_back();  // no island
    s.nodes.resize(4);
    TestNetwork net(s);
    SetRecordValues(net.network, "TvResistanceA", dbDouble, {1, 1, 1, 1});
    SetRecordValues(net.network, "TvResistanceB", dbDouble, {2, 2, 2, 2});
    PathProbe a;
    a.SetDataset(net.network);
    a.SetForwardCostField("");
    CDWordArray tour;
    a.TravelAllNode(3, 0.0, tour);
    ASSERT_EQ(tour.GetSize(), 4);
    EXPECT_EQ(tour[0], 3u);
    a.TravelAllNodeEx(1, 4, 0.0, tour);
    EXPECT_EQ(Ids(tour), (std::vector<long>{1, 2, 3, 4}));
    // No record ends at 5: no tour.
    a.TravelAllNodeEx(1, 5, 0.0, tour);
    EXPECT_TRUE(tour.GetSize() == 0);

    a.SetForwardCostField("TvResistanceA");
    NodesForE* pNodes = nullptr;
    ASSERT_EQ(a.FindNodesA(1, 1, pNodes, 0.5), 1);
    std::unique_ptr<NodesForE> owner(pNodes);
    // From 1: to 2 along arc 1 (1), to 4 against arc 4 (2).
    EXPECT_EQ(Ids(pNodes->m_NodeIDs), (std::vector<long>{2, 4}));
    EXPECT_EQ(pNodes->m_Costs[0], 1.5);
    EXPECT_EQ(pNodes->m_Costs[1], 2.5);
    NodesForE* pNone = nullptr;
    EXPECT_EQ(a.FindNodesA(99, 1, pNone, 0.0), 0);
    EXPECT_EQ(pNone, nullptr);
}

}  // namespace
