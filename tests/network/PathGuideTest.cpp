// Path guides: the element and guide records, the element builders with
// their merging of same-name arcs, the makers for snapped stops and for
// stops given as node IDs, and the analyst's guide list.
#include "GuideProbe.h"

#include "tvgeom/GeoLine.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tvtest;

namespace {

const double kPi = 3.141592653589793;

TvElemInfo Elem(const char* name, long id)
{
    TvElemInfo e;
    e.m_strName = name;
    e.m_nID = id;
    return e;
}

// Copies the vertices out so that a whole line can be compared in one step, including the order in
// which it runs.
std::vector<CPoint2D> PointsOf(const CGeoLine& line)
{
    return std::vector<CPoint2D>(line.GetPoints(), line.GetPoints() + line.GetPointCount());
}

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
TEST(PathGuideRecords, ElementDefaults)
{
    // Both angles start at -1 and not 0, because 0 is a real heading, due east. The same marker
    // stands for an ID or a number that has not been set.
    const TvElemInfo e;
    EXPECT_EQ(e.m_bStop, 0);
    EXPECT_EQ(e.m_nID, -1);
    EXPECT_EQ(e.m_nNumber, -1);
    EXPECT_EQ(e.m_nSide, 0);
    EXPECT_EQ(e.m_dWeight, 0.0);
    EXPECT_EQ(e.m_dLength, 0.0);
    EXPECT_EQ(e.m_dTurnAngle, -1.0);
    EXPECT_EQ(e.m_dDirectionAngle, -1.0);
    EXPECT_TRUE(e.m_strName.IsEmpty());
    EXPECT_EQ(e.m_geoLine.GetPointCount(), 0);
}

// Add returns the index of the new element, and Append the index of the first one it adds: with
// two elements present, three more start at 2 and the last sits at 4. Append leaves the guide's
// own ID alone, while RemoveAll sets it back to 1.
TEST(PathGuideRecords, AddAppendAndRemoveAll)
{
    TvPathGuide g;
    EXPECT_EQ(g.Add(Elem("a", 1)), 0);
    EXPECT_EQ(g.m_arrElemInfo.GetSize(), 1);
    g.Add(Elem("b", 2));
    g.m_nGuideID = 5;

    TvPathGuide other;
    other.m_nGuideID = 9;
    for (long i = 10; i < 13; ++i)
        other.Add(Elem("x", i));
    EXPECT_EQ(g.Append(other), 2);
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 5);
    EXPECT_EQ(g.m_arrElemInfo[4].m_nID, 12);
    EXPECT_EQ(g.m_nGuideID, 5);

    g.RemoveAll();
    EXPECT_EQ(g.m_arrElemInfo.GetSize(), 0);
    EXPECT_EQ(g.m_nGuideID, 1);
}

// Each way of copying is followed by a change to the copy's name and line. The source must keep
// both, so no copy may share the element array or the geometry with it.
TEST(PathGuideRecords, CopiesAreDeep)
{
    TvPathGuide g;
    TvElemInfo e = Elem("Road", 3);
    std::unique_ptr<CGeoLine> line(MakeLine({CPoint2D(0, 0), CPoint2D(1, 1)}));
    e.m_geoLine = *line;
    g.Add(e);
    g.m_nGuideID = 4;

    TvPathGuide copy(g);                              // from a non-const guide
    const TvPathGuide& constRef = g;
    TvPathGuide copy2(constRef);                      // from a const one
    // The target already holds an element, so the size check in the loop also proves that
    // assignment replaces the old contents and does not append to them.
    TvPathGuide assigned;
    assigned.Add(Elem("old", 1));
    assigned = g;
    for (TvPathGuide* c : {&copy, &copy2, &assigned}) {
        ASSERT_EQ(c->m_arrElemInfo.GetSize(), 1);
        EXPECT_EQ(c->m_nGuideID, 4);
        c->m_arrElemInfo[0].m_strName = "Changed";
        c->m_arrElemInfo[0].m_geoLine.Empty();
    }
    EXPECT_STREQ(g.m_arrElemInfo[0].m_strName, "Road");
    EXPECT_EQ(g.m_arrElemInfo[0].m_geoLine.GetPointCount(), 2);

    TvElemInfo& first = g.m_arrElemInfo[0];
    TvElemInfo elemCopy(first);
    EXPECT_EQ(elemCopy.m_geoLine.GetPointCount(), 2);

    // An assignment that empties its target before reading the source would lose everything here.
    g = g;  // self-assignment keeps the guide
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 1);
    EXPECT_STREQ(g.m_arrElemInfo[0].m_strName, "Road");
    EXPECT_EQ(g.m_nGuideID, 4);
}

// ---------------------------------------------------------------------------
// Building the elements of a leg
// ---------------------------------------------------------------------------
namespace {

// Four nodes: arc 1 runs east, arc 2 bends by the given angle, arc 3 turns
// left by 90 degrees after it. Arcs are 10 long; FT costs 3, 4, 5.
struct BendNet {
    // A turnCost of 0 binds no turn table at all, so the costs are then those of the arcs alone.
    // Otherwise the table has a single row, the turn at node 2 from arc 1 into arc 2.
    BendNet(double bend, const char* second, double turnCost = 0.5)
        : spec(MakeSpec(bend)), net(spec)
    {
        SetNames(net.network, {"Avenue", second, "Bridge"});
        SetNames(net.nodes, {nullptr, "Mid", nullptr, nullptr});
        BindAndBuild(analyst, net.network);
        analyst.UseNames();
        if (turnCost != 0.0) {
            turns = AddTurnTable(net.Source(), "Turns", {{2, 1, 2, turnCost}});
            BindTurns(analyst, turns);
        }
    }
    // The third node lies 10 from node 2 in the direction of the bend, and the fourth 10 further
    // on at bend + 90 degrees. For a bend of 10 that gives about (19.85, 1.74) and (18.11, 11.58),
    // so arc 3 heads at 100 degrees.
    static NetSpec MakeSpec(double bend)
    {
        NetSpec s;
        const CPoint2D p3(10 + 10 * std::cos(bend * kPi / 180), 10 * std::sin(bend * kPi / 180));
        const double h = (bend + 90.0) * kPi / 180;
        s.AddNode(1, 0, 0);
        s.AddNode(2, 10, 0);
        s.AddNode(3, p3.x, p3.y);
        s.AddNode(4, p3.x + 10 * std::cos(h), p3.y + 10 * std::sin(h));
        s.AddArc(1, 2, 3, 3);
        s.AddArc(2, 3, 4, 4);
        s.AddArc(3, 4, 5, 5);
        return s;
    }
    // Builds the leg 1 -> 4 with the flags into guide.
    int Build(long flags, TvPathGuide& guide)
    {
        CDWordArray nodes = IDs({1, 2, 3, 4});
        CDWordArray arcs = IDs({1, 2, 3});
        tagElemIDsInfo nodeInfo, arcInfo;
        // The records are looked up for the same IDs that the leg lists hold. The builder finds
        // each arc through them and fails on an arc without a record.
        analyst.GetNodeInfos(nodes, nodeInfo);
        analyst.GetArcInfos(arcs, arcInfo);
        return analyst.GetAnalyseInfo(nodes, arcs, nodeInfo, arcInfo, guide, flags);
    }
    // spec has to stay declared before net: members are initialised in the order of their
    // declaration, and net is built from spec.
    NetSpec spec;
    TestNetwork net;
    GuideProbe analyst;
    CDatasetVector* turns = nullptr;
};

}  // namespace

// Arcs 1 and 2 become one element, which leaves node 1, the merged arc, node 3, the bridge and
// node 4. Node 2 gets no element, so the cost of the turn there must go into the merged arc or it
// would be lost.
TEST(PathGuideBuild, SameNameArcsBendingLittleMerge)
{
    BendNet t(10.0, "AVENUE");  // names differ only in letter case
    TvPathGuide g;
    ASSERT_EQ(t.Build(3, g), 1);
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 5);
    const TvElemInfo& n1 = g.m_arrElemInfo[0];
    const TvElemInfo& a = g.m_arrElemInfo[1];
    const TvElemInfo& n3 = g.m_arrElemInfo[2];
    const TvElemInfo& b = g.m_arrElemInfo[3];
    const TvElemInfo& n4 = g.m_arrElemInfo[4];

    // Type 1 is a node and type 0 an arc. The first node carries turn code 3, straight on, and the
    // last one 0, since nothing follows it.
    EXPECT_EQ(n1.m_byType, 1);
    EXPECT_EQ(n1.m_nNumber, 0);
    EXPECT_EQ(n1.m_byTurn, 3);
    EXPECT_EQ(n1.m_dWeight, 0.0);
    EXPECT_STREQ(n1.m_strName, "Anonymous");

    EXPECT_EQ(a.m_byType, 0);
    EXPECT_EQ(a.m_nID, 2);  // the last arc of the merged run
    EXPECT_STREQ(a.m_strName, "AVENUE");
    EXPECT_NEAR(a.m_dWeight, 3 + 0.5 + 4, 1e-12);  // both arcs and the turn between
    EXPECT_NEAR(a.m_dLength, 20.0, 1e-9);
    EXPECT_EQ(a.m_dTurnAngle, -1.0);
    EXPECT_NEAR(a.m_dDirectionAngle, 10.0, 1e-9);  // of the last merged arc's segment
    EXPECT_EQ(a.m_byDirection, 0);
    EXPECT_NEAR(a.m_rcBounds.left, 0.0, 1e-12);
    EXPECT_NEAR(a.m_rcBounds.right, t.spec.nodes[2].x, 1e-9);
    // Two lines of two points each share node 2, and the joined line holds that point once.
    ASSERT_EQ(a.m_geoLine.GetPointCount(), 3);  // the two lines joined
    EXPECT_EQ(a.m_geoLine.GetStartNode(), CPoint2D(0, 0));

    EXPECT_EQ(n3.m_byType, 1);
    EXPECT_EQ(n3.m_nID, 3);
    EXPECT_EQ(n3.m_nNumber, 2);  // the guide arc before it covers two arcs
    EXPECT_EQ(n3.m_byTurn, 1);   // left into the bridge
    EXPECT_NEAR(n3.m_dTurnAngle, 90.0, 1e-9);

    EXPECT_STREQ(b.m_strName, "Bridge");
    // No turn cost is added here, because the table has a row for node 2 only.
    EXPECT_NEAR(b.m_dWeight, 5.0, 1e-12);
    // Directions are rounded to a compass code: the bridge heads at 100 degrees and counts as
    // north, 3, just as the avenue's 10 degrees count as east, 0.
    EXPECT_EQ(b.m_byDirection, 3);
    EXPECT_EQ(n4.m_nNumber, 1);
    EXPECT_EQ(n4.m_byTurn, 0);
}

// Four nodes and three arcs give seven elements when nothing merges, and one merged pair drops an
// arc and the node between, which leaves five. The bends of 29 and 31 degrees enclose the limit
// from both sides without fixing the result at the limit itself.
TEST(PathGuideBuild, WhatKeepsArcsApart)
{
    struct Case {
        const char* what;
        double bend;
        const char* second;
        long flags;
        int elements;
    } cases[] = {
        {"flags 0: the first arc never merges", 10.0, "Avenue", 0, 7},
        {"flag 2 alone: the second-to-last arc may merge, but it is the first", 10.0, "Avenue", 2, 7},
        {"flag 1 alone", 10.0, "Avenue", 1, 5},
        {"a bend of 31 degrees", 31.0, "Avenue", 3, 7},
        {"a bend of 29 degrees", 29.0, "Avenue", 3, 5},
        {"another name", 10.0, "Avenue West", 3, 7},
    };
    for (const Case& c : cases) {
        BendNet t(c.bend, c.second);
        TvPathGuide g;
        ASSERT_EQ(t.Build(c.flags, g), 1) << c.what;
        EXPECT_EQ(g.m_arrElemInfo.GetSize(), c.elements) << c.what;
        // Without a merge the turn cost stays on the element of node 2 and out of arc 1. A sum
        // over all elements is therefore the same either way: 3 + 0.5 + 4 + 5.
        if (c.elements == 7) {
            EXPECT_NEAR(g.m_arrElemInfo[1].m_dWeight, 3.0, 1e-12) << c.what;
            EXPECT_NEAR(g.m_arrElemInfo[2].m_dWeight, 0.5, 1e-12) << c.what;  // the turn cost at node 2
            EXPECT_STREQ(g.m_arrElemInfo[2].m_strName, "Mid");
            EXPECT_EQ(g.m_arrElemInfo[2].m_nNumber, 1);
        }
    }
}

// The leg is walked against the drawing of all three arcs, so each line has to be turned round
// before it is stored or joined. Arcs 2 and 1 still merge, and their cost is 4 + 3 = 7 because
// this net has no turn table.
TEST(PathGuideBuild, LinesRunInTheDirectionOfTravel)
{
    BendNet t(10.0, "Avenue", 0.0);
    CDWordArray nodes = IDs({4, 3, 2, 1});
    CDWordArray arcs = IDs({3, 2, 1});
    tagElemIDsInfo nodeInfo, arcInfo;
    t.analyst.GetNodeInfos(nodes, nodeInfo);
    t.analyst.GetArcInfos(arcs, arcInfo);
    TvPathGuide g;
    ASSERT_EQ(t.analyst.GetAnalyseInfo(nodes, arcs, nodeInfo, arcInfo, g, 3), 1);
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 5);
    const CGeoLine& bridge = g.m_arrElemInfo[1].m_geoLine;
    EXPECT_EQ(bridge.GetStartNode(), CPoint2D(t.spec.nodes[3].x, t.spec.nodes[3].y));
    const CGeoLine& avenue = g.m_arrElemInfo[3].m_geoLine;
    ASSERT_EQ(avenue.GetPointCount(), 3);
    EXPECT_EQ(avenue.GetEndNode(), CPoint2D(0, 0));
    EXPECT_NEAR(g.m_arrElemInfo[3].m_dWeight, 7.0, 1e-12);
}

TEST(PathGuideBuild, BuilderFailures)
{
    BendNet t(10.0, "Avenue", 0.0);
    tagElemIDsInfo nodeInfo, arcInfo;
    CDWordArray nodes = IDs({1, 2, 3, 4});
    CDWordArray arcs = IDs({1, 2, 3});
    t.analyst.GetNodeInfos(nodes, nodeInfo);
    t.analyst.GetArcInfos(arcs, arcInfo);

    TvPathGuide g;
    CDWordArray shortNodes = IDs({1, 2, 3});
    // A leg needs one node more than it has arcs. Three nodes for three arcs are refused before
    // anything is added, so the guide is still empty for the next call.
    EXPECT_EQ(t.analyst.GetAnalyseInfo(shortNodes, arcs, nodeInfo, arcInfo, g, 3), 0);
    EXPECT_EQ(g.m_arrElemInfo.GetSize(), 0);

    // Arc 3 is not among the records: the elements before it stay.
    tagElemIDsInfo twoArcs;
    CDWordArray first2 = IDs({1, 2});
    t.analyst.GetArcInfos(first2, twoArcs);
    EXPECT_EQ(t.analyst.GetAnalyseInfo(nodes, arcs, nodeInfo, twoArcs, g, 0), 0);
    // With flags 0 nothing merges, so node 1, arc 1, node 2 and arc 2 are in the guide when the
    // search for arc 3 fails. The builder does not roll back, and a caller has to drop the partial
    // guide itself.
    EXPECT_EQ(g.m_arrElemInfo.GetSize(), 4);
}

// ---------------------------------------------------------------------------
// Guides for snapped stops
// ---------------------------------------------------------------------------
namespace {

// Nodes 1 (0,0), 2 (10,0), 3 (20,0), 4 (20,10), 5 (30,0): arc 1 east to
// 2 (cost 8 both ways), arc 2 east to 3, arc 3 north to 4, arc 4 east to 5
// (cost 10 both ways). Names "A", "B", "C", "D".
struct StopNet {
    // Either branch adds exactly one arc between nodes 3 and 4, so it is arc 3 and the next one
    // arc 4 whichever way the road is drawn.
    explicit StopNet(bool bNorthFromTop = false)
    {
        NetSpec s;
        s.AddNode(1, 0, 0);
        s.AddNode(2, 10, 0);
        s.AddNode(3, 20, 0);
        s.AddNode(4, 20, 10);
        s.AddNode(5, 30, 0);
        s.AddArc(1, 2, 8, 8);
        s.AddArc(2, 3, 10, 10);
        if (bNorthFromTop)
            s.AddArc(4, 3, 10, 10);  // drawn from its northern end
        else
            s.AddArc(3, 4, 10, 10);
        s.AddArc(3, 5, 10, 10);
        net = std::make_unique<TestNetwork>(s);
        SetNames(net->network, {"A", "B", "C", "D"});
        SetNames(net->nodes, {"", "", "", "", ""});  // nodes without names
        BindAndBuild(analyst, net->network);
        analyst.UseNames();
    }
    // A stop inside an arc (side as snapping gives it: -1 left of the arc
    // as drawn from its from-node).
    static tagNodeInfo Inside(long arc, long from, long to, double percent, short side, const CPoint2D& pnt,
                              double ft, double tf)
    {
        // The chosen node is the nearer end of the arc, and at exactly 50 percent it is the
        // from-node. The distance is 0.5 whatever the point, so tests that read it must not derive
        // it from pnt.
        tagNodeInfo s;
        s.m_nArcID = arc;
        s.m_nFNodeID = from;
        s.m_nTNodeID = to;
        s.m_nNodeID = percent > 50 ? to : from;
        s.m_dPercent = percent;
        s.m_nSide = side;
        s.m_dFTImp = ft;
        s.m_dTFImp = tf;
        s.m_dDistance = 0.5;
        s.m_pntStop = pnt;
        return s;
    }
    static tagNodeInfo OnNode(long node, long arc, long from, long to, const CPoint2D& pnt)
    {
        // A stop on a node still names an arc that meets it, and its percentage is then one of the
        // two ends. Any node other than from gets 100, even one that is not on the arc.
        tagNodeInfo s;
        s.m_bOnNode = 1;
        s.m_nNodeID = node;
        s.m_nArcID = arc;
        s.m_nFNodeID = from;
        s.m_nTNodeID = to;
        s.m_dPercent = node == from ? 0.0 : 100.0;
        s.m_pntStop = pnt;
        return s;
    }
    // Leg lists: per leg its count and its IDs.
    static CDWordArray Legs(const std::vector<std::vector<long>>& legs)
    {
        // Two legs {1, 2, 3} and {3, 4} become 3, 1, 2, 3, 2, 3, 4. An empty leg still takes its
        // place as a single 0, which keeps the node and arc lists in step.
        CDWordArray out;
        for (const auto& leg : legs) {
            out.Add(static_cast<DWORD>(leg.size()));
            for (long id : leg)
                out.Add(static_cast<DWORD>(id));
        }
        return out;
    }
    // The reference points into the analyst's own array, so fetch it again after another guide has
    // been made.
    const TvPathGuide& Last() const { return analyst.m_PathGuides[analyst.m_PathGuides.GetSize() - 1]; }

    std::unique_ptr<TestNetwork> net;
    GuideProbe analyst;
};

}  // namespace

// The node list names as many nodes as there are arcs, because the start lies inside arc 1 and
// stands in for the missing first node. The guide then has the stop, arc 1 cut, node 2, arc 2,
// node 3, arc 3 and the end.
TEST(PathGuideStops, StartInsideAnArcIsCutAtTheStop)
{
    StopNet t;
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    // 25 % along arc 1, above it (left of the eastbound arc), leaving east.
    stops.Add(StopNet::Inside(1, 1, 2, 25.0, -1, CPoint2D(2.5, 0.5), 8, 8));
    stops.Add(StopNet::OnNode(4, 3, 3, 4, CPoint2D(20, 10)));
    // As the least-cost search lists the leg: the nodes passed, the arcs touched.
    CDWordArray nodes = StopNet::Legs({{2, 3, 4}});
    CDWordArray arcs = StopNet::Legs({{1, 2, 3}});
    ASSERT_EQ(t.analyst.MakePathGuide60(stops, nodes, arcs, 1), 1);
    const TvPathGuide& g = t.Last();
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 7);
    const TvElemInfo& start = g.m_arrElemInfo[0];
    EXPECT_EQ(start.m_bStop, 1);
    EXPECT_EQ(start.m_nNumber, 1);
    EXPECT_EQ(start.m_nID, -1);
    // The two signs run opposite ways: snapping gives -1 for left of the arc as drawn, while the
    // guide gives 1 for left of the travel.
    EXPECT_EQ(start.m_nSide, 1);  // on the left of the way east
    EXPECT_EQ(start.m_dDistance, 0.5);
    EXPECT_EQ(start.m_rcBounds.left, 2.5);
    EXPECT_EQ(start.m_rcBounds.top, 0.5);

    const TvElemInfo& first = g.m_arrElemInfo[1];
    // The part from 25 to 100 percent is walked, so the cost is 75 percent of 8 and the length 75
    // percent of 10.
    EXPECT_NEAR(first.m_dWeight, 6.0, 1e-12);
    EXPECT_NEAR(first.m_dLength, 7.5, 1e-12);
    ASSERT_EQ(first.m_geoLine.GetPointCount(), 2);
    EXPECT_EQ(first.m_geoLine.GetStartNode(), CPoint2D(2.5, 0));
    EXPECT_EQ(first.m_geoLine.GetEndNode(), CPoint2D(10, 0));

    const TvElemInfo& end = g.m_arrElemInfo[6];
    EXPECT_EQ(end.m_bStop, 1);
    EXPECT_EQ(end.m_nNumber, 2);
    // A stop on a node keeps a real ID, unlike the -1 of a stop inside an arc, and it has no side.
    EXPECT_GT(end.m_nID, 0);
    EXPECT_EQ(end.m_nSide, 0);
    EXPECT_NEAR(g.m_arrElemInfo[5].m_dWeight, 10.0, 1e-12);
    EXPECT_EQ(g.m_nGuideID, 1);
}

// The from-node is reached by walking the first 25 percent backwards, so the share of the arc is
// the percentage itself and not its rest. The cost is taken from the to-from value: 25 percent of
// 6 is 1.5, where the other direction would give 2.5.
TEST(PathGuideStops, StartLeavingTowardsTheFromNode)
{
    StopNet t;
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    // 25 % along arc 2 (x = 12.5), below it, leaving west to node 1.
    stops.Add(StopNet::Inside(2, 2, 3, 25.0, 1, CPoint2D(12.5, -1), 10, 6));
    stops.Add(StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
    CDWordArray nodes = StopNet::Legs({{2, 1}});
    CDWordArray arcs = StopNet::Legs({{2, 1}});
    ASSERT_EQ(t.analyst.MakePathGuide60(stops, nodes, arcs, 1), 1);
    const TvPathGuide& g = t.Last();
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 5);
    // The stop is right of the arc as drawn, and walking against the drawing swaps the sides, so
    // it is on the left.
    EXPECT_EQ(g.m_arrElemInfo[0].m_nSide, 1);  // below the arc: the left of the way west
    const TvElemInfo& first = g.m_arrElemInfo[1];
    EXPECT_NEAR(first.m_dWeight, 25 * 6 * 0.01, 1e-12);
    EXPECT_NEAR(first.m_dLength, 2.5, 1e-12);
    EXPECT_EQ(PointsOf(first.m_geoLine), (std::vector<CPoint2D>{CPoint2D(12.5, 0), CPoint2D(10, 0)}));
    EXPECT_EQ(first.m_byDirection, 2);
}

// The side depends on the travel alone, so both drawings must agree for each direction. Drawing
// the road from its top swaps the snapped side and the meaning of the percentage together, and the
// maker has to undo both.
TEST(PathGuideStops, EndStopSideAsSeenAlongTheTravel)
{
    // A stop west of the road between nodes 3 and 4, reached going north or
    // going south, on a road drawn either way.
    struct Case {
        bool drawnFromTop;
        bool northbound;
        short side;
        const char* sideWord;
    } cases[] = {
        {false, true, 1, "左边"},
        {true, true, 1, "左边"},
        {false, false, -1, "右边"},
        {true, false, -1, "右边"},
    };
    for (const Case& c : cases) {
        StopNet t(c.drawnFromTop);
        const long from = c.drawnFromTop ? 4 : 3, to = c.drawnFromTop ? 3 : 4;
        // Snapping: -1 when the point lies left of the arc as drawn; west of
        // a northward drawing is its left.
        const short snapSide = c.drawnFromTop ? 1 : -1;
        const double y = 4.0;
        // Both percentages describe the same point at y = 4: 40 percent up from node 3, or 60
        // percent down from node 4.
        const double percent = c.drawnFromTop ? 60.0 : 40.0;  // from the from-node
        CArray<tagNodeInfo, tagNodeInfo&> stops;
        CDWordArray nodes, arcs;
        // Going north the route passes nodes 1, 2 and 3 before it enters arc 3. Going south it
        // starts on node 4 and touches arc 3 only, so each list has one entry.
        if (c.northbound) {
            stops.Add(StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
            nodes = StopNet::Legs({{1, 2, 3}});
            arcs = StopNet::Legs({{1, 2, 3}});
        } else {
            stops.Add(StopNet::OnNode(4, 3, from, to, CPoint2D(20, 10)));
            nodes = StopNet::Legs({{4}});
            arcs = StopNet::Legs({{3}});
        }
        stops.Add(StopNet::Inside(3, from, to, percent, snapSide, CPoint2D(19, y), 10, 10));
        ASSERT_EQ(t.analyst.MakePathGuide60(stops, nodes, arcs, 1), 1);
        const TvPathGuide& g = t.Last();
        const int n = g.m_arrElemInfo.GetSize();
        ASSERT_GE(n, 3);
        const TvElemInfo& end = g.m_arrElemInfo[n - 1];
        EXPECT_EQ(end.m_nSide, c.side) << c.drawnFromTop << c.northbound;
        const TvElemInfo& last = g.m_arrElemInfo[n - 2];
        // The stop lies 4 from the road's southern end.
        EXPECT_NEAR(last.m_dWeight, c.northbound ? 4.0 : 6.0, 1e-12);
        // The line ends at the stop's foot on the road.
        EXPECT_EQ(last.m_geoLine.GetEndNode(), CPoint2D(20, y)) << c.drawnFromTop << c.northbound;

        CArray<TvPathGuide, TvPathGuide&> guides;
        // The array takes its elements by non-const reference, while Last returns a const guide.
        guides.Add(const_cast<TvPathGuide&>(g));
        CStringArray lines;
        ASSERT_EQ(t.analyst.MakePathGuides(guides, "", "", lines), 1);
        CString expected;
        expected.Format("到达终点。 终点在[C]%s。", c.sideWord);
        EXPECT_STREQ(lines[lines.GetSize() - 1], expected);
    }
}

// With both stops on one arc there is no node between them, and the guide is just stop, arc, stop.
// The arc has to be cut at both ends: from 20 to 70 percent is half of it, a cost of 4 and a
// length of 5.
TEST(PathGuideStops, BothStopsOnOneArc)
{
    StopNet t;
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    stops.Add(StopNet::Inside(1, 1, 2, 20.0, 0, CPoint2D(2, 0), 8, 8));
    stops.Add(StopNet::Inside(1, 1, 2, 70.0, 0, CPoint2D(7, 0), 8, 8));
    // The search passes no node: the leg lists only the arc.
    CDWordArray nodes = StopNet::Legs({{}});
    CDWordArray arcs = StopNet::Legs({{1}});
    ASSERT_EQ(t.analyst.MakePathGuide60(stops, nodes, arcs, 1), 1);
    const TvPathGuide& g = t.Last();
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 3);
    const TvElemInfo& arc = g.m_arrElemInfo[1];
    EXPECT_NEAR(arc.m_dWeight, 50 * 8 * 0.01, 1e-12);
    EXPECT_NEAR(arc.m_dLength, 5.0, 1e-12);
    EXPECT_EQ(PointsOf(arc.m_geoLine), (std::vector<CPoint2D>{CPoint2D(2, 0), CPoint2D(7, 0)}));

    // Backwards along the arc, even though the start's chosen node is the
    // nearer from-node.
    CArray<tagNodeInfo, tagNodeInfo&> back;
    // Going from 40 to 10 percent is seen from the percentages, not from the chosen nodes, which
    // are the from-node for both stops. The cost uses the to-from value: 30 percent of 6 is 1.8.
    back.Add(StopNet::Inside(1, 1, 2, 40.0, 0, CPoint2D(4, 0), 8, 6));
    back.Add(StopNet::Inside(1, 1, 2, 10.0, 0, CPoint2D(1, 0), 8, 6));
    ASSERT_EQ(t.analyst.MakePathGuide60(back, nodes, arcs, 1), 1);
    const TvElemInfo& arc2 = t.Last().m_arrElemInfo[1];
    EXPECT_NEAR(arc2.m_dWeight, 30 * 6 * 0.01, 1e-12);
    EXPECT_EQ(PointsOf(arc2.m_geoLine), (std::vector<CPoint2D>{CPoint2D(4, 0), CPoint2D(1, 0)}));
    EXPECT_EQ(t.Last().m_nGuideID, 2);

    // The form that corrects costs only: the untraversed parts come off.
    ASSERT_EQ(t.analyst.MakePathGuide(stops, nodes, arcs, 1), 1);
    const TvElemInfo& arc3 = t.Last().m_arrElemInfo[1];
    // The parts before 20 and after 70 percent come off the whole cost: 8 - 1.6 - 2.4 = 4. Length
    // and line stay those of the whole arc, so only the cost agrees with the other form.
    EXPECT_NEAR(arc3.m_dWeight, 8 - 20 * 8 * 0.01 - 30 * 8 * 0.01, 1e-12);
    EXPECT_NEAR(arc3.m_dLength, 10.0, 1e-12);
    EXPECT_EQ(arc3.m_geoLine.GetPointCount(), 2);
}

// Arc 2 is listed at the end of the first leg and again at the start of the second, so the stop
// sits between two halves of the same arc. Going on to node 3 is straight on, code 3, and going
// back to node 2 is a turn back, code 4.
TEST(PathGuideStops, TurnAtAStopInsideAnArc)
{
    // Stops: node 1, the middle of arc 2, then on to node 5 (straight on) or
    // back to node 1 (turning back).
    struct Case {
        std::vector<long> leg2Nodes, leg2Arcs;
        long lastNode;
        unsigned char turn;
        const char* line;
    } cases[] = {
        {{3, 5}, {2, 4}, 5, 3, "在[2号路由点]直行至[B]。"},
        {{2, 1}, {2, 1}, 1, 4, "在[2号路由点]调头"},
    };
    for (const Case& c : cases) {
        StopNet t;
        CArray<tagNodeInfo, tagNodeInfo&> stops;
        stops.Add(StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
        stops.Add(StopNet::Inside(2, 2, 3, 50.0, 0, CPoint2D(15, 0), 10, 10));
        stops.Add(c.lastNode == 5 ? StopNet::OnNode(5, 4, 3, 5, CPoint2D(30, 0))
                                  : StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
        CDWordArray nodes = StopNet::Legs({{1, 2}, c.leg2Nodes});
        CDWordArray arcs = StopNet::Legs({{1, 2}, c.leg2Arcs});
        ASSERT_EQ(t.analyst.MakePathGuide60(stops, nodes, arcs, 2), 1);
        const TvPathGuide& g = t.Last();
        // n1 a1 n2 a2 [stop] a2 n a n
        ASSERT_EQ(g.m_arrElemInfo.GetSize(), 9);
        const TvElemInfo& mid = g.m_arrElemInfo[4];
        EXPECT_EQ(mid.m_bStop, 1);
        EXPECT_EQ(mid.m_nNumber, 2);
        EXPECT_EQ(mid.m_nID, -1);
        EXPECT_EQ(mid.m_byTurn, c.turn);
        EXPECT_EQ(g.m_arrElemInfo[8].m_nNumber, 3);
        // Each half of arc 2 costs half of it.
        EXPECT_NEAR(g.m_arrElemInfo[3].m_dWeight, 5.0, 1e-12);
        EXPECT_NEAR(g.m_arrElemInfo[5].m_dWeight, 5.0, 1e-12);
        EXPECT_EQ(g.m_arrElemInfo[5].m_geoLine.GetStartNode(), CPoint2D(15, 0));

        // The stop's element is a node element without a name of its own.
        TvPathGuide named(g);
        // With an empty name the text falls back on the number of the stop, which is what the
        // expected lines contain. The change is made on a copy, since the guide from Last is
        // const.
        named.m_arrElemInfo[4].m_strName.Empty();
        CArray<TvPathGuide, TvPathGuide&> guides;
        guides.Add(named);
        CStringArray lines;
        t.analyst.MakePathGuides(guides, "", "", lines);
        bool found = false;
        for (int i = 0; i < lines.GetSize(); ++i)
            found = found || lines[i] == c.line;
        EXPECT_TRUE(found) << c.line;
    }
}

// Here the stop has arcs of its own on either side, so the turn follows from their headings: east
// then north is left, 1, and east then east is straight on, 3. Leaving by the arc it came by gives
// 4. Arcs 1 and 2 have different names and stay apart, which puts the stop at index 4.
TEST(PathGuideStops, TurnAtAStopOnANodeFromTheDirections)
{
    // Stops 1, 3 (a node) and then 4 (north: left) or 5 (east: straight on)
    // or back to 1 over the arc it came by.
    struct Case {
        long last;
        std::vector<long> leg2Nodes, leg2Arcs;
        unsigned char turn;
    } cases[] = {
        {4, {3, 4}, {3}, 1},
        {5, {3, 5}, {4}, 3},
        {1, {3, 2, 1}, {2, 1}, 4},
    };
    for (const Case& c : cases) {
        StopNet t;
        CArray<tagNodeInfo, tagNodeInfo&> stops;
        stops.Add(StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
        stops.Add(StopNet::OnNode(3, 2, 2, 3, CPoint2D(20, 0)));
        // The last stop has the same arc and point in all three cases, even where they do not fit
        // its node. Only the middle stop is read here, so do not add checks on the end without
        // giving it its own values.
        stops.Add(StopNet::OnNode(c.last, 1, 1, 2, CPoint2D(0, 0)));
        CDWordArray nodes = StopNet::Legs({{1, 2, 3}, c.leg2Nodes});
        CDWordArray arcs = StopNet::Legs({{1, 2}, c.leg2Arcs});
        ASSERT_EQ(t.analyst.MakePathGuide60(stops, nodes, arcs, 2), 1);
        const TvPathGuide& g = t.Last();
        ASSERT_GE(g.m_arrElemInfo.GetSize(), 5);
        const TvElemInfo& mid = g.m_arrElemInfo[4];
        EXPECT_EQ(mid.m_bStop, 1) << c.last;
        EXPECT_EQ(mid.m_nNumber, 2);
        EXPECT_EQ(mid.m_byTurn, c.turn) << c.last;
    }
}

// Two legs join three stops, so two stops are too few, and a list with a single value cannot hold
// a count and an ID. Each refusal leaves the guide list as it was.
TEST(PathGuideStops, MakerFailures)
{
    StopNet t;
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    stops.Add(StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
    stops.Add(StopNet::OnNode(3, 2, 2, 3, CPoint2D(20, 0)));
    CDWordArray nodes = StopNet::Legs({{1, 2, 3}});
    CDWordArray arcs = StopNet::Legs({{1, 2}});
    EXPECT_EQ(t.analyst.MakePathGuide60(stops, nodes, arcs, 2), 0);  // three stops wanted
    CDWordArray lone = IDs({0});
    EXPECT_EQ(t.analyst.MakePathGuide60(stops, nodes, lone, 1), 0);  // a single value
    EXPECT_EQ(t.analyst.m_PathGuides.GetSize(), 0);

    // The arc of a stop inside it is not among the records: nothing is kept.
    CArray<tagNodeInfo, tagNodeInfo&> ghost;
    ghost.Add(StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
    tagNodeInfo far = StopNet::Inside(2, 2, 3, 50, 0, CPoint2D(15, 0), 10, 10);
    ghost.Add(far);
    CDWordArray n2 = StopNet::Legs({{1, 2}});
    CDWordArray a2 = StopNet::Legs({{1, 2}});
    // The same input succeeds first, which shows that the unknown arc 77 alone causes the failure
    // after it. The list still has one guide then, so a guide is added only once it is complete.
    ASSERT_EQ(t.analyst.MakePathGuide60(ghost, n2, a2, 1), 1);
    ghost[1].m_nArcID = 77;
    EXPECT_EQ(t.analyst.MakePathGuide60(ghost, n2, a2, 1), 0);
    EXPECT_EQ(t.analyst.m_PathGuides.GetSize(), 1);
}

// ---------------------------------------------------------------------------
// Guides for stops given as node IDs, the batch forms and the guide list
// ---------------------------------------------------------------------------
TEST(PathGuideNodes, StopsAreMarkedAndNeverMergedAcross)
{
    // The names differ in letter case and carry trailing blanks, and still count as equal for
    // merging, while the guide shows them as they are stored.
    TestNetwork net(ChainSpec(5));
    SetNames(net.network, {"Main  ", "main  ", "Main  ", "MAIN  "});
    GuideProbe a;
    BindAndBuild(a, net.network);
    a.UseNames();
    CDWordArray nodes = IDs({1, 2, 3, 4, 5});
    CDWordArray arcs = IDs({1, 2, 3, 4});

    CDWordArray three = IDs({1, 3, 5});
    ASSERT_EQ(a.MakePathGuide(nodes, arcs, three), 1);
    const TvPathGuide& g = a.m_PathGuides[0];
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 5);
    // The IDs look like one series but are node 1, arc 2, node 3, arc 4 and node 5. Arcs 1 and 2
    // merge and keep the ID of the last arc, and so do 3 and 4, while the stop at node 3 keeps the
    // pairs apart.
    const long expectedIDs[] = {1, 2, 3, 4, 5};
    for (int e = 0; e < 5; ++e)
        EXPECT_EQ(g.m_arrElemInfo[e].m_nID, expectedIDs[e]) << e;  // the lists' own IDs
    for (int e = 0; e < 5; e += 2) {
        EXPECT_EQ(g.m_arrElemInfo[e].m_bStop, 1) << e;
        EXPECT_EQ(g.m_arrElemInfo[e].m_nNumber, e / 2 + 1) << e;
        EXPECT_EQ(g.m_arrElemInfo[e].m_nSide, 0);
    }
    EXPECT_NEAR(g.m_arrElemInfo[1].m_dWeight, 20.0, 1e-12);
    EXPECT_STREQ(g.m_arrElemInfo[3].m_strName, "MAIN  ");  // names as stored
    EXPECT_STREQ(g.m_arrElemInfo[0].m_strName, "Anonymous");

    CDWordArray two = IDs({1, 5});
    // Without a stop at node 3 all four arcs merge into one element between two stops. Its line
    // has 5 points, since the points shared by neighbouring arcs are kept once.
    ASSERT_EQ(a.MakePathGuide(nodes, arcs, two), 1);
    const TvPathGuide& whole = a.m_PathGuides[1];
    ASSERT_EQ(whole.m_arrElemInfo.GetSize(), 3);
    EXPECT_EQ(whole.m_arrElemInfo[2].m_nNumber, 2);
    EXPECT_EQ(whole.m_arrElemInfo[2].m_bStop, 1);
    EXPECT_NEAR(whole.m_arrElemInfo[1].m_dLength, 40.0, 1e-9);
    EXPECT_EQ(whole.m_arrElemInfo[1].m_geoLine.GetPointCount(), 5);
    EXPECT_EQ(whole.m_nGuideID, 2);

    CDWordArray one = IDs({1});
    // A route needs at least two stops, and the two nodes below do not fit four arcs. Neither call
    // may add a guide.
    EXPECT_EQ(a.MakePathGuide(nodes, arcs, one), 0);
    CDWordArray badNodes = IDs({1, 2});
    EXPECT_EQ(a.MakePathGuide(badNodes, arcs, two), 0);
    EXPECT_EQ(a.m_PathGuides.GetSize(), 2);
}

TEST(PathGuideList, ReadOutAndNumbering)
{
    TestNetwork net(ChainSpec(3));
    GuideProbe a;
    BindAndBuild(a, net.network);
    CDWordArray nodes = IDs({1, 2, 3});
    CDWordArray arcs = IDs({1, 2});
    CDWordArray stops = IDs({1, 3});
    ASSERT_EQ(a.MakePathGuide(nodes, arcs, stops), 1);
    CDWordArray nodes2 = IDs({3, 2});
    CDWordArray arcs2 = IDs({2});
    CDWordArray stops2 = IDs({3, 2});
    ASSERT_EQ(a.MakePathGuide(nodes2, arcs2, stops2), 1);

    TvPathGuide last;
    a.GetPathGuide(last);
    EXPECT_EQ(last.m_nGuideID, 2);
    EXPECT_EQ(last.m_arrElemInfo.GetSize(), 3);

    CArray<TvPathGuide, TvPathGuide&> all;
    // The array already holds a guide, so the size of 3 afterwards shows that GetPathGuides
    // appends. A caller that wants only the analyst's guides has to pass an empty array.
    all.Add(last);
    ASSERT_EQ(a.GetPathGuides(all), 1);
    ASSERT_EQ(all.GetSize(), 3);
    EXPECT_EQ(all[1].m_nGuideID, 1);
    EXPECT_EQ(all[2].m_nGuideID, 2);

    // Path guides not wanted: nothing is handed out.
    tagResultInfo info = a.GetResultInfos();
    // Without the bit 256 the getters leave their output untouched and do not clear it, so a
    // caller can be left holding an older guide.
    info.m_nResultFlag = 1 | 2;
    a.SetResultInfos(info);
    TvPathGuide untouched;
    untouched.m_nGuideID = 7;
    a.GetPathGuide(untouched);
    EXPECT_EQ(untouched.m_nGuideID, 7);
    EXPECT_EQ(a.GetPathGuides(all), 0);
    EXPECT_EQ(all.GetSize(), 3);

    info.m_nResultFlag = 256;
    a.SetResultInfos(info);
    // Clearing the list also restarts the numbering, and the next guide is number 1 again. The
    // flag is set once more before this, so the 0 from GetPathGuides now comes from the empty
    // list.
    EXPECT_EQ(a.RemoveallGuides(), 1);
    EXPECT_EQ(a.GetPathGuides(all), 0);
    ASSERT_EQ(a.MakePathGuide(nodes, arcs, stops), 1);
    a.GetPathGuide(last);
    EXPECT_EQ(last.m_nGuideID, 1);
}

TEST(PathGuideList, BatchFormsStartAfresh)
{
    StopNet t;
    CDWordArray once = IDs({1, 2});
    CDWordArray onceArcs = IDs({1});
    CDWordArray onceStops = IDs({1, 2});
    // This guide is in the list before the batch runs. If the batch form appended, there would be
    // three guides below and the numbers would start at 2.
    t.analyst.MakePathGuide(once, onceArcs, onceStops);

    // Two routes as leg lists, and a count that asks for a third.
    CDWordArray nodes = StopNet::Legs({{1, 2, 3}, {3, 4}});
    CDWordArray arcs = StopNet::Legs({{1, 2}, {3}});
    // The count asks for more routes than the lists hold. The two that are there are made and the
    // call still succeeds, so the return value does not tell how many guides exist.
    ASSERT_EQ(t.analyst.MakePathGuides(nodes, arcs, 3), 1);
    ASSERT_EQ(t.analyst.m_PathGuides.GetSize(), 2);
    EXPECT_EQ(t.analyst.m_PathGuides[0].m_nGuideID, 1);
    EXPECT_EQ(t.analyst.m_PathGuides[1].m_nGuideID, 2);
    EXPECT_EQ(t.analyst.m_PathGuides[0].m_arrElemInfo.GetSize(), 5);
    EXPECT_EQ(t.analyst.m_PathGuides[1].m_arrElemInfo[2].m_nNumber, 2);

    // From one start to two targets; the second route has no arc.
    tagNodeInfo start = StopNet::Inside(1, 1, 2, 25.0, -1, CPoint2D(2.5, 1), 8, 8);
    CArray<tagNodeInfo, tagNodeInfo&> targets;
    targets.Add(StopNet::OnNode(3, 2, 2, 3, CPoint2D(20, 0)));
    targets.Add(StopNet::OnNode(1, 1, 1, 2, CPoint2D(0, 0)));
    // The empty second leg stands for a target without a route. It is skipped and adds no guide,
    // so the guides cannot be matched to the targets by index.
    CDWordArray tn = StopNet::Legs({{2, 3}, {}});
    CDWordArray ta = StopNet::Legs({{1, 2}, {}});
    ASSERT_EQ(t.analyst.MakePathGuides(start, targets, tn, ta, 2), 1);
    ASSERT_EQ(t.analyst.m_PathGuides.GetSize(), 1);
    const TvPathGuide& g = t.analyst.m_PathGuides[0];
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 5);
    // The quarter before the stop comes off the cost, 8 - 2 = 6, but the length stays 10, as in
    // the form that corrects costs only.
    EXPECT_NEAR(g.m_arrElemInfo[1].m_dWeight, 8 - 25 * 8 * 0.01, 1e-12);  // cost corrected
    EXPECT_NEAR(g.m_arrElemInfo[1].m_dLength, 10.0, 1e-12);               // length whole
    EXPECT_EQ(g.m_arrElemInfo[0].m_nSide, 1);

    CDWordArray none;
    // Even the call that fails drops the guide from the batch before it, so the old guides are
    // gone whatever the result.
    EXPECT_EQ(t.analyst.MakePathGuides(start, targets, none, none, 0), 0);
    EXPECT_EQ(t.analyst.m_PathGuides.GetSize(), 0);
}

TEST(PathGuideList, CostInfoCopiesTheLegCosts)
{
    GuideProbe a;
    CArray<double, double&> costs;
    costs.Add(1.0);
    // With no leg costs the call returns 0 and leaves the caller's array alone. Once there are
    // some it replaces the contents: the size becomes 2 and not 3, unlike GetPathGuides, which
    // appends.
    EXPECT_EQ(a.GetCostInfo(costs), 0);
    EXPECT_EQ(costs.GetSize(), 1);
    a.m_LegCosts.Add(4.5);
    a.m_LegCosts.Add(2.0);
    ASSERT_EQ(a.GetCostInfo(costs), 1);
    ASSERT_EQ(costs.GetSize(), 2);
    EXPECT_EQ(costs[0], 4.5);
    EXPECT_EQ(costs[1], 2.0);
}
