// Element information and turn geometry: the deflection angle, turn values,
// direction codes, the node and arc readers and the copy-out of stop sides.
#include "GuideProbe.h"

#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoPoint.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tvtest;

namespace {

const double kPi = 3.141592653589793;

// A point at distance r from the origin in the direction d degrees.
CPoint2D Polar(double r, double d)
{
    return CPoint2D(r * std::cos(d * kPi / 180.0), r * std::sin(d * kPi / 180.0));
}

// Three node points: east to the origin, then on at the given heading.
CPoint2Ds Corner(double heading)
{
    return Points({CPoint2D(-10, 0), CPoint2D(0, 0), Polar(10, heading)});
}

}  // namespace

TEST(TurnGeometry, DeflectionAngle)
{
    GuideProbe a;
    const CPoint2D A(0, 0), B(10, 0);
    struct Case {
        const char* what;
        CPoint2D a, b, c;
        double expected;
    } cases[] = {
        {"straight on", A, B, CPoint2D(20, 0), 0.0},
        {"back on the ray", A, B, CPoint2D(5, 0), kPi},
        {"right angle", A, B, CPoint2D(10, 7), kPi / 2},
        {"A equals B", A, A, CPoint2D(3, 3), 0.0},
        {"B equals C", A, B, B, 0.0},
        {"A equals C", A, B, A, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(a.GetAngle(c.a, c.b, c.c), c.expected, 1e-12) << c.what;
}

TEST(TurnGeometry, TurnValuesFromNodePoints)
{
    GuideProbe a;
    struct Case {
        double heading;  // of the way out, the way in running east
        unsigned char turn;
        long coarse;
    } cases[] = {
        {90.0, 1, 1},    // east then north: left
        {-90.0, 2, 2},   // east then south: right
        {4.0, 3, 3},     // a 4-degree bend: straight on
        {-6.0, 2, 3},    // 6 degrees: a turn, straight in the coarse form
        {29.0, 1, 3},    // the coarse form: straight below 30 degrees
        {-31.0, 2, 2},
        {170.0, 4, 1},   // a 170-degree bend turns back; the coarse form never does
        {-170.0, 4, 2},
        {134.0, 1, 1},   // up to 135 degrees is still a turn
    };
    for (const auto& c : cases) {
        CPoint2Ds pts = Corner(c.heading);
        CArray<unsigned char, unsigned char> turns;
        CArray<double, double> angles;
        ASSERT_EQ(a.GetTurnValue(pts, turns, angles), 1);
        ASSERT_EQ(turns.GetSize(), 3);
        EXPECT_EQ(turns[0], 3);
        EXPECT_EQ(turns[1], c.turn) << c.heading;
        EXPECT_EQ(turns[2], 0);
        EXPECT_NEAR(angles[1], std::fabs(c.heading), 1e-9);
        EXPECT_EQ(angles[0], 0.0);
        EXPECT_EQ(angles[2], 0.0);

        CArray<long, long> coarse;
        ASSERT_EQ(a.GetTurnValue(pts, coarse), 1);
        ASSERT_EQ(coarse.GetSize(), 3);
        EXPECT_EQ(coarse[0], 3);
        EXPECT_EQ(coarse[1], c.coarse) << c.heading;
        EXPECT_EQ(coarse[2], 0);
    }
    // A full turn back: 4 from the byte form, a left or right turn from the
    // coarse one.
    CPoint2Ds back = Points({CPoint2D(0, 0), CPoint2D(10, 0), CPoint2D(0, 0)});
    CArray<unsigned char, unsigned char> turns;
    CArray<double, double> angles;
    a.GetTurnValue(back, turns, angles);
    EXPECT_EQ(turns[1], 3);  // A equals C: no deflection by the equal-points rule
    CArray<long, long> coarse;
    CPoint2Ds nearlyBack = Corner(179.0);
    a.GetTurnValue(nearlyBack, coarse);
    EXPECT_NE(coarse[1], 4);
}

TEST(TurnGeometry, ShortRoutes)
{
    GuideProbe a;
    CArray<unsigned char, unsigned char> turns, codes;
    CArray<double, double> angles;
    CPoint2Ds one = Points({CPoint2D(1, 1)});
    a.GetTurnValue(one, turns, angles);
    ASSERT_EQ(turns.GetSize(), 1);
    EXPECT_EQ(turns[0], 0);
    EXPECT_EQ(angles[0], 0.0);
    a.GetArcDirections(one, codes, angles);
    EXPECT_EQ(codes.GetSize(), 0);
    EXPECT_EQ(angles.GetSize(), 0);

    CPoint2Ds two = Points({CPoint2D(0, 0), CPoint2D(0, 5)});
    CArray<CGeoLine*, CGeoLine*> lines;
    lines.Add(nullptr);
    a.GetTurnValue(two, turns, angles, lines);
    ASSERT_EQ(turns.GetSize(), 2);
    EXPECT_EQ(turns[0], 3);
    EXPECT_EQ(turns[1], 0);
    EXPECT_EQ(angles[0], 0.0);
    EXPECT_EQ(angles[1], 0.0);
    a.GetArcDirections(two, codes, angles);
    ASSERT_EQ(codes.GetSize(), 1);
    EXPECT_EQ(codes[0], 3);
    EXPECT_NEAR(angles[0], 90.0, 1e-12);
}

TEST(TurnGeometry, ShapeAwareTurnsFollowTheLinesAtTheNode)
{
    GuideProbe a;
    // The nodes lie on a straight line, but the incoming road arrives at
    // the middle node from the south and the outgoing one leaves east.
    CPoint2Ds pts = Points({CPoint2D(0, 0), CPoint2D(10, 0), CPoint2D(20, 0)});
    std::unique_ptr<CGeoLine> in(MakeLine({CPoint2D(0, 0), CPoint2D(10, -5), CPoint2D(10, 0)}));
    // Stored from its far end: the vertex next to the node is its second-to-last.
    std::unique_ptr<CGeoLine> out(MakeLine({CPoint2D(20, 0), CPoint2D(15, 0), CPoint2D(10, 0)}));
    CArray<CGeoLine*, CGeoLine*> lines;
    lines.Add(in.get());
    lines.Add(out.get());
    CArray<unsigned char, unsigned char> turns;
    CArray<double, double> angles;
    a.GetTurnValue(pts, turns, angles, lines);
    EXPECT_EQ(turns[1], 2);  // north, then east: right
    EXPECT_NEAR(angles[1], 90.0, 1e-9);

    // The incoming line stored from the node: its second vertex counts.
    std::unique_ptr<CGeoLine> inReversed(MakeLine({CPoint2D(10, 0), CPoint2D(10, 5), CPoint2D(0, 0)}));
    lines[0] = inReversed.get();
    a.GetTurnValue(pts, turns, angles, lines);
    EXPECT_EQ(turns[1], 1);  // south, then east: left

    // Leaving along the very piece of line it arrived by: no deflection.
    std::unique_ptr<CGeoLine> back(MakeLine({CPoint2D(10, 0), CPoint2D(10, -5), CPoint2D(20, 0)}));
    lines[0] = in.get();
    lines[1] = back.get();
    a.GetTurnValue(pts, turns, angles, lines);
    EXPECT_EQ(turns[1], 3);
    EXPECT_EQ(angles[1], 0.0);
}

TEST(TurnGeometry, DirectionCodesBySector)
{
    GuideProbe a;
    struct Case {
        CPoint2D to;
        unsigned char code;
        double degrees;
    } cases[] = {
        {CPoint2D(1, 1), 3, 45.0},     {CPoint2D(-1, 1), 2, 135.0}, {CPoint2D(-1, -1), 1, 225.0},
        {CPoint2D(1, -1), 0, 315.0},   {CPoint2D(1, 0), 0, 0.0},    {CPoint2D(0, 1), 3, 90.0},
        {CPoint2D(-1, 0), 2, 180.0},   {CPoint2D(0, -1), 1, 270.0}, {CPoint2D(1, 0.99), 0, 44.71},
    };
    for (const Case& c : cases) {
        CPoint2Ds pts = Points({CPoint2D(0, 0), c.to});
        CArray<unsigned char, unsigned char> codes;
        CArray<double, double> angles;
        a.GetArcDirections(pts, codes, angles);
        EXPECT_EQ(codes[0], c.code) << c.degrees;
        EXPECT_NEAR(angles[0], c.degrees, 0.01);
        CArray<double, double> only;
        a.GetArcDirections(pts, only);
        EXPECT_EQ(only[0], angles[0]);
    }
}

namespace {

// A chain 1 - 2 - 3 - 4 along the x axis whose arcs bulge: each arc's line
// arrives at its nodes at an angle of its own.
struct BentChain {
    BentChain() : net(ChainSpec(4))
    {
        SetLine(net.network, 1, {CPoint2D(0, 0), CPoint2D(4, 5), CPoint2D(10, 0)});
        SetLine(net.network, 2, {CPoint2D(10, 0), CPoint2D(15, -4), CPoint2D(20, 0)});
        SetLine(net.network, 3, {CPoint2D(20, 0), CPoint2D(25, 3), CPoint2D(30, 0)});
        BindAndBuild(analyst, net.network);
    }
    TestNetwork net;
    GuideProbe analyst;
};

}  // namespace

TEST(TurnGeometry, ArcDirectionsPairArcsBySegmentWhateverTheRecordOrder)
{
    BentChain t;
    // Travel 4 -> 1: the arcs in the order 3, 2, 1, which the engine returns
    // as 1, 2, 3.
    CPoint2Ds pts = Points({CPoint2D(30, 0), CPoint2D(20, 0), CPoint2D(10, 0), CPoint2D(0, 0)});
    CDWordArray arcs = IDs({3, 2, 1});
    CArray<unsigned char, unsigned char> codes;
    CArray<double, double> angles;
    ASSERT_EQ(t.analyst.GetArcDirections(pts, codes, angles, arcs), 1);
    ASSERT_EQ(codes.GetSize(), 3);
    // The last piece of each arc as it arrives at the segment's end node.
    const double expected[] = {std::atan2(-3.0, -5.0), std::atan2(4.0, -5.0), std::atan2(-5.0, -4.0)};
    const unsigned char expectedCodes[] = {2, 2, 1};
    for (int i = 0; i < 3; ++i) {
        double d = expected[i] * 180.0 / kPi;
        if (d < 0)
            d += 360.0;
        EXPECT_NEAR(angles[i], d, 1e-9) << i;
        EXPECT_EQ(codes[i], expectedCodes[i]) << i;
    }

    // The engine order matches the travel: the same answer as forwards.
    CPoint2Ds fwd = Points({CPoint2D(0, 0), CPoint2D(10, 0), CPoint2D(20, 0), CPoint2D(30, 0)});
    CDWordArray fwdArcs = IDs({1, 2, 3});
    ASSERT_EQ(t.analyst.GetArcDirections(fwd, codes, angles, fwdArcs), 1);
    EXPECT_NEAR(angles[0], std::atan2(-5.0, 6.0) * 180.0 / kPi + 360.0, 1e-9);
    EXPECT_NEAR(angles[1], std::atan2(4.0, 5.0) * 180.0 / kPi, 1e-9);
}

TEST(TurnGeometry, ArcDirectionsFromArcIDsFailures)
{
    GuideProbe lone;
    CPoint2Ds pts = Points({CPoint2D(0, 0), CPoint2D(10, 0)});
    CDWordArray arcs = IDs({1});
    CArray<unsigned char, unsigned char> codes;
    CArray<double, double> angles;
    EXPECT_EQ(lone.GetArcDirections(pts, codes, angles, arcs), 0);  // no network

    BentChain t;
    CDWordArray missing = IDs({9});
    EXPECT_EQ(t.analyst.GetArcDirections(pts, codes, angles, missing), 0);
    CDWordArray tooFew;
    EXPECT_EQ(t.analyst.GetArcDirections(pts, codes, angles, tooFew), 0);
}

TEST(TurnGeometry, ReadersFetchNamesGeometriesAndLengths)
{
    NetSpec spec;
    spec.AddNode(10, 0, 0);
    spec.AddNode(20, 10, 0);
    spec.AddNode(30, 10, 7);
    spec.AddArc(10, 20, 1, 1);
    spec.AddArc(20, 30, 1, 1);
    TestNetwork net(spec);
    SetNames(net.network, {"Main St  ", "   "});
    SetNames(net.nodes, {"Gate", nullptr, ""});
    GuideProbe a;
    BindAndBuild(a, net.network);
    a.UseNames();

    tagElemIDsInfo nodes;
    CDWordArray nodeIDs = IDs({30, 10, 20});
    ASSERT_EQ(a.GetNodeInfos(nodeIDs, nodes), 1);
    ASSERT_EQ(nodes.m_arrIndex.GetSize(), 3);
    EXPECT_EQ(nodes.m_arrLength.GetSize(), 0);
    struct NodeCase {
        long id;
        const char* name;
        CPoint2D pt;
    } nodeCases[] = {{10, "Gate", CPoint2D(0, 0)}, {20, "Anonymous", CPoint2D(10, 0)}, {30, "", CPoint2D(10, 7)}};
    for (const NodeCase& c : nodeCases) {
        const long pos = GuideProbe::FindIndex(c.id, nodes.m_arrIndex.GetData(), nodes.m_arrIndex.GetSize());
        ASSERT_GE(pos, 0) << c.id;
        const int k = nodes.m_arrIndex[static_cast<int>(pos)].nPos;
        EXPECT_STREQ(nodes.m_arrName[k], c.name) << c.id;
        const CGeoPoint* p = dynamic_cast<const CGeoPoint*>(nodes.m_arrGeometry[k]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetPoint2D(), c.pt);
    }

    tagElemIDsInfo arcs;
    CDWordArray arcIDs = IDs({2, 1, 5});
    ASSERT_EQ(a.GetArcInfos(arcIDs, arcs), 1);
    ASSERT_EQ(arcs.m_arrIndex.GetSize(), 2);  // arc 5 does not exist
    EXPECT_EQ(arcs.m_arrIndex[0].nKey, 1);
    EXPECT_EQ(arcs.m_arrIndex[1].nKey, 2);
    const int k1 = arcs.m_arrIndex[0].nPos, k2 = arcs.m_arrIndex[1].nPos;
    EXPECT_STREQ(arcs.m_arrName[k1], "Main St");  // trailing blanks removed
    EXPECT_STREQ(arcs.m_arrName[k2], "");         // blanks only: empty, not anonymous
    EXPECT_NEAR(arcs.m_arrLength[k1], 10.0, 1e-12);
    EXPECT_NEAR(arcs.m_arrLength[k2], 7.0, 1e-12);
    EXPECT_NE(dynamic_cast<const CGeoLine*>(arcs.m_arrGeometry[k2]), nullptr);

    // Nothing to read.
    tagElemIDsInfo none;
    CDWordArray absent = IDs({99});
    EXPECT_EQ(a.GetNodeInfos(absent, none), 0);
    EXPECT_EQ(none.m_arrIndex.GetSize(), 0);

    // Without a name field every name is anonymous.
    GuideProbe plain;
    BindAndBuild(plain, net.network);
    tagElemIDsInfo unnamed;
    ASSERT_EQ(plain.GetArcInfos(arcIDs, unnamed), 1);
    EXPECT_STREQ(unnamed.m_arrName[0], "Anonymous");
}

TEST(TurnGeometry, DirectionsCopyOutOnlyMatchingLists)
{
    GuideProbe a;
    CArray<double, double> angles;
    CArray<short, short> sides;
    angles.Add(7.0);
    sides.Add(5);
    EXPECT_EQ(a.GetDirections(angles, sides), 0);  // nothing recorded
    ASSERT_EQ(angles.GetSize(), 1);
    EXPECT_EQ(angles[0], 7.0);
    EXPECT_EQ(sides[0], 5);

    a.m_StopSides.Add(-1);
    a.m_StopSides.Add(1);
    a.m_Angles.Add(90.0);
    EXPECT_EQ(a.GetDirections(angles, sides), 0);  // counts differ
    EXPECT_EQ(angles[0], 7.0);

    a.m_Angles.Add(180.0);
    ASSERT_EQ(a.GetDirections(angles, sides), 1);
    ASSERT_EQ(angles.GetSize(), 2);
    EXPECT_EQ(angles[1], 180.0);
    ASSERT_EQ(sides.GetSize(), 2);
    EXPECT_EQ(sides[0], -1);
    EXPECT_EQ(sides[1], 1);
}
