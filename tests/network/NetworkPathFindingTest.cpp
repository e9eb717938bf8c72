// Path finding: the journey through node IDs (legs, shared nodes, the via
// lists, MTSP appending, failures that leave everything as it was, the
// reversed model rebuilt first) and the least-arcs leg between snapped stops.
#include "AnalystProbe.h"
#include "StopOnArc.h"

#include "network/GeoRoute.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvtest;

namespace {

class PathProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::FindPath60;
    using CTvNetworkAnalyst::m_LegArcIDs;
    using CTvNetworkAnalyst::m_LegCosts;
    using CTvNetworkAnalyst::m_LegNodeIDs;
    using CTvNetworkAnalyst::m_ViaArcIDs;
    using CTvNetworkAnalyst::m_ViaNodeIDs;
};

// The shared square with an isolated node 6.
NetSpec Square(double arc2TF = 20.0)
{
    NetSpec s = SquareSpec(arc2TF);
    s.AddNode(6, 300, 300);
    return s;
}

struct Net {
    explicit Net(const NetSpec& s) : spec(s), net(s)
    {
        ok = BindAndBuild(analyst, net.network);
        tagResultInfo info;
        info.m_nResultFlag = 0;  // no result datasets
        analyst.SetResultInfos(info);
    }
    NetSpec spec;
    TestNetwork net;
    PathProbe analyst;
    int ok = 0;
};

}  // namespace

TEST(NetworkPathFinding, NodeIDJourneyCollectsItsLegs)
{
    Net b(Square());
    ASSERT_TRUE(b.ok);
    for (int bLeastArcs : {0, 1}) {
        SCOPED_TRACE(bLeastArcs);
        EXPECT_NEAR(b.analyst.FindPath(DWords({1, 3, 4}), bLeastArcs), 60, 1e-12);
        EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{1, 2, 3}));
        // Node 3 ends the first leg and starts the second: listed once.
        EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), (std::vector<long>{1, 2, 3, 4}));
        EXPECT_EQ(ToVector(b.analyst.m_LegCosts), (std::vector<double>{30, 30}));
    }
    // A stop given twice in a row: that leg costs nothing.
    EXPECT_NEAR(b.analyst.FindPath(DWords({1, 1, 2}), 0), 10, 1e-12);
    EXPECT_EQ(ToVector(b.analyst.m_LegCosts), (std::vector<double>{0, 10}));
    EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), (std::vector<long>{1, 2}));
    // One stop: no leg.
    EXPECT_EQ(b.analyst.FindPath(DWords({4}), 0), 0.0);
    EXPECT_TRUE(ToVector(b.analyst.m_ViaArcIDs).empty());
}

TEST(NetworkPathFinding, FailingJourneysLeaveEverythingAsItWas)
{
    Net b(Square());
    ASSERT_TRUE(b.ok);
    ASSERT_NEAR(b.analyst.FindPath(DWords({1, 3}), 0), 30, 1e-12);
    const std::vector<long> arcs = ToVector(b.analyst.m_ViaArcIDs);
    const std::vector<long> nodes = ToVector(b.analyst.m_ViaNodeIDs);
    const std::vector<double> legs = ToVector(b.analyst.m_LegCosts);
    struct Case {
        const char* what;
        CDWordArray stops;
        int bLeastArcs;
        double want;
    } cases[] = {
        {"B to C unreachable", DWords({1, 5, 6}), 0, -1.0},
        {"B to C unreachable, fewest arcs", DWords({1, 5, 6}), 1, -1.0},
        {"an unknown stop", DWords({1, 42}), 0, -1.0},
        {"an unknown stop, fewest arcs", DWords({42, 1}), 1, -1.0},
        {"an unknown stop given twice", DWords({42, 42}), 0, -1.0},
        {"no stop", DWords({}), 0, 0.0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(b.analyst.FindPath(c.stops, c.bLeastArcs), c.want);
        EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), arcs);
        EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), nodes);
        EXPECT_EQ(ToVector(b.analyst.m_LegCosts), legs);
    }
}

TEST(NetworkPathFinding, MTSPUseAppendsCountPrefixedJourneys)
{
    Net b(Square());
    ASSERT_TRUE(b.ok);
    ASSERT_NEAR(b.analyst.FindPath(DWords({1, 2}), 0), 10, 1e-12);
    b.analyst.SetMTSPUse(TRUE);
    b.analyst.m_ViaArcIDs.RemoveAll();
    b.analyst.m_ViaNodeIDs.RemoveAll();
    EXPECT_NEAR(b.analyst.FindPath(DWords({1, 3}), 0), 30, 1e-12);
    EXPECT_NEAR(b.analyst.FindPath(DWords({4, 3, 5}), 0), 100, 1e-12);
    EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{2, 1, 2, 3, 3, 2, 5}));
    EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), (std::vector<long>{3, 1, 2, 3, 4, 4, 3, 2, 5}));
    // The leg costs stay those of the last call without MTSP use.
    EXPECT_EQ(ToVector(b.analyst.m_LegCosts), (std::vector<double>{10}));
    // A failing call appends nothing.
    EXPECT_EQ(b.analyst.FindPath(DWords({1, 6}), 0), -1.0);
    EXPECT_EQ(b.analyst.m_ViaArcIDs.GetSize(), 7);
}

TEST(NetworkPathFinding, AReversedModelIsRebuiltForwardFirst)
{
    Net b(Square(-1.0));  // arc 2 runs from 2 to 3 only
    ASSERT_TRUE(b.ok);
    b.analyst.m_bReverse = TRUE;
    b.analyst.SetNetEnvModified(TRUE);
    ASSERT_TRUE(b.analyst.CreateAdjMatrix());
    // The reversed model lets arc 2 be run from 3 to 2 only.
    CDWordArray a, n;
    ASSERT_NEAR(b.analyst.ShortestPath(3, 2, a, n), 20, 1e-12);
    EXPECT_NEAR(b.analyst.FindPath(DWords({2, 3}), 0), 20, 1e-12);
    EXPECT_FALSE(b.analyst.m_bReverse);
    EXPECT_FALSE(b.analyst.IsNetEnvModified());
    EXPECT_NEAR(b.analyst.FindPath(DWords({3, 2}), 0), 80, 1e-12);
}

TEST(NetworkPathFinding, LeastArcsLegsBetweenStopsOnOneArc)
{
    // Forward on an arc: one section between the stops, half the FT cost.
    {
        Net b(Square(-1.0));
        ASSERT_TRUE(b.ok);
        tagNodeInfo s = OnArc(b.spec, 2, 20), t = OnArc(b.spec, 2, 70);
        CGeoRoute route;
        CDWordArray arcs, nodes;
        EXPECT_NEAR(b.analyst.FindPath60(s, t, route, arcs, nodes, 1, 0), 0.5 * 20, 1e-12);
        ExpectSections(route, {{2, 20, 70}});
        EXPECT_EQ(ToVector(arcs), (std::vector<long>{2}));
        EXPECT_TRUE(nodes.GetSize() == 0);
        // The stops took the ends they search from.
        EXPECT_EQ(s.m_nNodeID, 2);
        EXPECT_EQ(t.m_nNodeID, 3);
    }
    // Backward on a forward-only arc: out by the to-node, round, and in by
    // the from-node.
    {
        Net b(Square(-1.0));
        ASSERT_TRUE(b.ok);
        tagNodeInfo s = OnArc(b.spec, 2, 70), t = OnArc(b.spec, 2, 20);
        CGeoRoute route;
        CDWordArray arcs, nodes;
        EXPECT_NEAR(b.analyst.FindPath60(s, t, route, arcs, nodes, 1, 0), 0.3 * 20 + 80 + 0.2 * 20, 1e-9);
        ExpectSections(route, {{2, 70, 100}, {3, 0, 100}, {4, 0, 100}, {1, 0, 100}, {2, 0, 20}});
        EXPECT_EQ(ToVector(arcs), (std::vector<long>{2, 3, 4, 1, 2}));
        EXPECT_EQ(ToVector(nodes), (std::vector<long>{3, 4, 1, 2}));
        EXPECT_EQ(ToVector(b.analyst.m_LegArcIDs), ToVector(arcs));
        EXPECT_EQ(ToVector(b.analyst.m_LegNodeIDs), (std::vector<long>{2, 3, 4, 1, 2, 3}));
    }
    // Backward on a two-way arc: the arc itself, half the TF cost.
    {
        Net b(Square(8.0));
        ASSERT_TRUE(b.ok);
        tagNodeInfo s = OnArc(b.spec, 2, 70), t = OnArc(b.spec, 2, 20);
        CGeoRoute route;
        CDWordArray arcs, nodes;
        EXPECT_NEAR(b.analyst.FindPath60(s, t, route, arcs, nodes, 1, 0), 0.5 * 8, 1e-12);
        ExpectSections(route, {{2, 20, 70}});
    }
}

TEST(NetworkPathFinding, LeastArcsLegsAcrossArcsAndTheirFailures)
{
    Net b(Square());
    ASSERT_TRUE(b.ok);
    // Halfway along arc 1 to 40 % along arc 3: the start leaves its arc by
    // the to-node and the end is entered by the from-node, as both arcs may
    // be run forward.
    {
        tagNodeInfo s = OnArc(b.spec, 1, 50), t = OnArc(b.spec, 3, 40);
        CGeoRoute route;
        CDWordArray arcs, nodes;
        // From node 2 (the start's to-node) to node 3 (the end's from-node).
        EXPECT_NEAR(b.analyst.FindPath60(s, t, route, arcs, nodes, 1, 0), 5 + 20 + 12, 1e-9);
        ExpectSections(route, {{1, 50, 100}, {2, 0, 100}, {3, 0, 40}});
        EXPECT_EQ(ToVector(arcs), (std::vector<long>{1, 2, 3}));
        EXPECT_EQ(ToVector(nodes), (std::vector<long>{2, 3}));
    }
    // A stop on an arc closed both ways: the leg cannot be run.
    {
        tagNodeInfo s = OnArc(b.spec, 6, 50), t = OnArc(b.spec, 3, 40);
        CGeoRoute route;
        CDWordArray arcs, nodes;
        EXPECT_EQ(b.analyst.FindPath60(s, t, route, arcs, nodes, 1, 0), -1.0);
        EXPECT_EQ(route.GetSectionCount(), 0);
        tagNodeInfo s2 = OnArc(b.spec, 3, 40), t2 = OnArc(b.spec, 6, 50);
        EXPECT_EQ(b.analyst.FindPath60(s2, t2, route, arcs, nodes, 1, 0), -1.0);
        EXPECT_EQ(route.GetSectionCount(), 0);
    }
    // Two stops at one position: nothing to run.
    {
        tagNodeInfo s = OnArc(b.spec, 3, 40), t = OnArc(b.spec, 3, 40);
        CGeoRoute route;
        CDWordArray arcs, nodes;
        EXPECT_EQ(b.analyst.FindPath60(s, t, route, arcs, nodes, 1, 0), 0.0);
        EXPECT_EQ(route.GetSectionCount(), 0);
        // Also on a closed arc.
        tagNodeInfo c = OnArc(b.spec, 6, 40), d = OnArc(b.spec, 6, 40);
        EXPECT_EQ(b.analyst.FindPath60(c, d, route, arcs, nodes, 1, 0), 0.0);
    }
    // The least-cost leg is the search between snapped stops.
    {
        tagNodeInfo s = OnArc(b.spec, 5, 30), t = OnArc(b.spec, 3, 40);
        CGeoRoute route;
        CDWordArray arcs, nodes;
        EXPECT_NEAR(b.analyst.FindPath60(s, t, route, arcs, nodes, 0, 0), 15 + 20 + 12, 1e-9);
        ExpectSections(route, {{5, 30, 0}, {2, 0, 100}, {3, 0, 40}});
    }
}
