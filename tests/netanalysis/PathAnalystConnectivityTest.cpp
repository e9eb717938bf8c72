// The path analyst's connectivity: adjacency, reachability and critical
// nodes and arcs read from the line dataset, with its rule mask.
#include "netanalysis/PathAnalystProbe.h"

#include "netanalysis/TvCriticalCore.h"
#include "support/TvTestCritical.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace tvtest;

namespace {

struct Net {
    explicit Net(const NetSpec& s) : net(s) { analyst.SetDataset(net.network); }
    TestNetwork net;
    PathProbe analyst;
    std::vector<long> Critical(long a, long b, long type, bool bNodes)
    {
        CDWordArray out;
        if (bNodes)
            analyst.FindCriticalNodes(a, b, type, out);
        else
            analyst.FindCriticalEdges(a, b, type, out);
        return Ids(out);
    }
};

TEST(PathAnalystConnectivity, AdjacentNodesAppendSigned)
{
    // 2 -> 1 (X = 2 comes in), 1 -> 3.
    Net n(ArcsSpec({{2, 1}, {1, 3}}));
    CArray<long, long> out;
    EXPECT_EQ(n.analyst.FindAdjacentNodes(1, 3, out), 2);
    EXPECT_EQ(Ids(out), (std::vector<long>{-2, 3}));
    // A second call on the same array adds the incoming neighbour again.
    out.RemoveAll();
    EXPECT_EQ(n.analyst.FindAdjacentNodes(1, 2, out), 1);
    EXPECT_EQ(n.analyst.FindAdjacentNodes(1, 2, out), 2);
    out.RemoveAll();
    n.analyst.FindAdjacentNodes(3, 3, out);
    EXPECT_EQ(n.analyst.FindAdjacentNodes(3, 3, out), 2);
    EXPECT_EQ(Ids(out), (std::vector<long>{-1, -1}));
    // Nothing found: the array's size all the same.
    EXPECT_EQ(n.analyst.FindAdjacentNodes(9, 1, out), 2);
}

// As the network analyst's: direction 3 reaches the start again over any
// neighbour, but only when the step limit leaves room for the way back.
TEST(PathAnalystConnectivity, ConnectedNodesBothWaysHoldTheStartWithinTheLimit)
{
    // 1 -> 2 -> 3 -> 4, 2 -> 5, 6 -> 1; then the same with a loop at 1.
    struct Case {
        bool bLoop;
        long nSteps;
        std::vector<long> nodes;
    };
    const std::vector<Case> cases = {
        {false, 1, {2, 6}},          // the neighbours only: no way back in one arc
        {false, 2, {2, 6, 1, 3, 5}},  // back to the start over 2
        {false, 3, {2, 6, 1, 3, 5, 4}},
        {false, 0, {2, 6, 1, 3, 5, 4}},
        {true, 1, {2, 6, 1}},  // the loop leads back in one arc
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.bLoop << ", steps " << c.nSteps);
        std::vector<std::pair<long, long>> arcs{{1, 2}, {2, 3}, {3, 4}, {2, 5}, {6, 1}};
        if (c.bLoop)
            arcs.emplace_back(1, 1);
        Net n(ArcsSpec(arcs));
        CArray<long, long> nodes;
        EXPECT_EQ(n.analyst.FindConnectedNodes(1, 3, c.nSteps, nodes), static_cast<long>(c.nodes.size()));
        EXPECT_EQ(Ids(nodes), c.nodes);
    }
}

TEST(PathAnalystConnectivity, ReachabilityLimitsAndAppending)
{
    // 1 -> 2 -> 3 -> 4, 2 -> 5, 6 -> 1.
    Net n(ArcsSpec({{1, 2}, {2, 3}, {3, 4}, {2, 5}, {6, 1}}));
    CDWordArray arcs;
    EXPECT_EQ(n.analyst.FindConnectedEdges(1, 1, 0, arcs), 4);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2, 4, 3}));
    arcs.RemoveAll();
    EXPECT_EQ(n.analyst.FindConnectedEdges(1, 1, 2, arcs), 3);
    // Appended; arcs already there count as met.
    EXPECT_EQ(n.analyst.FindConnectedEdges(1, 3, 1, arcs), 4);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2, 4, 5}));

    CArray<long, long> nodes;
    EXPECT_EQ(n.analyst.FindConnectedNodes(1, 3, 0, nodes), 6);
    EXPECT_EQ(Ids(nodes), (std::vector<long>{2, 6, 1, 3, 5, 4}));
    nodes.RemoveAll();
    EXPECT_EQ(n.analyst.FindConnectedNodes(1, 1, 2, nodes), 3);
    // Nodes already in the array are not met again.
    nodes.RemoveAll();
    nodes.Add(3);
    EXPECT_EQ(n.analyst.FindConnectedNodes(1, 1, 0, nodes), 3);
    EXPECT_EQ(Ids(nodes), (std::vector<long>{3, 2, 5}));
}

TEST(PathAnalystConnectivity, ClosureOfTheCaller)
{
    Net n(ArcsSpec({{1, 2}, {2, 3}, {3, 4}, {2, 5}}));
    CDWordArray arcs, visited, ends;
    n.analyst.FindConnectEP(1, 1, -1, arcs, visited, ends);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2, 4, 3}));
    EXPECT_EQ(Ids(visited), (std::vector<long>{1, 2, 3, 5, 4}));
    EXPECT_EQ(Ids(ends), (std::vector<long>{1, 2, 2, 3, 2, 5, 3, 4}));
    // A step limit: no node farther than one arc is expanded.
    arcs.RemoveAll();
    visited.RemoveAll();
    ends.RemoveAll();
    n.analyst.FindConnectEP(1, 1, 1, arcs, visited, ends);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2, 4}));
    // Upstream, with a node already visited by the caller.
    arcs.RemoveAll();
    visited.RemoveAll();
    ends.RemoveAll();
    visited.Add(2);
    n.analyst.FindConnectEP(4, 2, -1, arcs, visited, ends);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{3, 2}));
    EXPECT_EQ(Ids(visited), (std::vector<long>{2, 4, 3}));
    EXPECT_EQ(Ids(ends), (std::vector<long>{3, 4, 2, 3}));
}

TEST(PathAnalystConnectivity, RuleMaskHidesArcsExceptFromTheUndirectedSearch)
{
    // A chain 1 - 2 - 3 - 4 and a bypass 1 -> 5 -> 3 whose first arc fails
    // the mask.
    Net n(ArcsSpec({{1, 2}, {2, 3}, {3, 4}, {1, 5}, {5, 3}}));
    SetRecordValues(n.net.network, "TvUserID", dbLong, {-1, -1, -1, 0, -1});
    n.analyst.SetRuleMaskField("TvUserID");
    CArray<long, long> nodes;
    EXPECT_EQ(n.analyst.FindAdjacentNodes(1, 1, nodes), 1);
    CDWordArray arcs;
    EXPECT_EQ(n.analyst.FindConnectedEdges(1, 1, 0, arcs), 3);
    // Directed: the bypass is invisible, so 2 and 3 are critical.
    EXPECT_EQ(n.Critical(1, 4, 1, true), (std::vector<long>{3, 2}));
    EXPECT_EQ(n.Critical(1, 4, 1, false), (std::vector<long>{3, 2, 1}));
    // Undirected: every record counts.
    EXPECT_EQ(n.Critical(1, 4, 3, true), (std::vector<long>{3}));
    EXPECT_EQ(n.Critical(1, 4, 3, false), (std::vector<long>{3}));
    // Type 2: the paths from 4 to 1, along the lines: none.
    EXPECT_TRUE(n.Critical(4, 1, 1, true).empty());
    EXPECT_EQ(n.Critical(4, 1, 2, true), (std::vector<long>{3, 2}));
}

TEST(PathAnalystConnectivity, ExFormsAndOtherTypesChangeNothing)
{
    Net n(ArcsSpec({{1, 2}, {2, 3}}));
    CDWordArray out;
    out.Add(7);
    EXPECT_EQ(n.analyst.FindCriticalNodesEx(1, 3, out), 1);
    EXPECT_EQ(n.analyst.FindCriticalEdgesEx(1, 3, out), 1);
    EXPECT_EQ(n.analyst.FindCriticalNodes(1, 3, 0, out), 1);
    EXPECT_EQ(n.analyst.FindCriticalEdges(1, 3, 5, out), 1);
    EXPECT_EQ(n.analyst.FindCriticalNodes(1, 3, 1, out), 2);
    EXPECT_EQ(Ids(out), (std::vector<long>{7, 2}));

    CTvPathAnalyst idle;
    LogCapture log;
    CArray<long, long> nodes;
    EXPECT_EQ(idle.FindAdjacentNodes(1, 1, nodes), 0);
    EXPECT_EQ(idle.FindConnectedNodes(1, 1, 0, nodes), 0);
    EXPECT_EQ(idle.FindCriticalNodes(1, 3, 1, out), 2);
    EXPECT_EQ(idle.FindCriticalEdges(1, 3, 3, out), 2);
    EXPECT_TRUE(log.Has(13123, 2));
}

class PathAnalystCriticalRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PathAnalystCriticalRandom, MatchesBoost)
{
    const NetSpec s = RandomSpec(GetParam() + 300, 36, 50, 0.3, 0.05);
    Net n(s);
    std::vector<RefArc> arcs;
    for (size_t i = 0; i < s.arcs.size(); ++i)
        arcs.push_back({static_cast<long>(i) + 1, s.arcs[i].from, s.arcs[i].to});
    std::mt19937 rng(GetParam());
    std::uniform_int_distribution<size_t> pick(0, s.nodes.size() - 1);
    int checked = 0;
    for (int tries = 0; tries < 100 && checked < 6; ++tries) {
        const long a = s.nodes[pick(rng)].id;
        const long b = s.nodes[pick(rng)].id;
        if (a == b || !RefReaches(arcs, a, b, false))
            continue;
        ++checked;
        SCOPED_TRACE(testing::Message() << a << " / " << b);
        EXPECT_EQ(n.Critical(a, b, 3, true), RefUndirectedCriticalNodes(arcs, a, b));
        EXPECT_EQ(n.Critical(a, b, 3, false), RefUndirectedCriticalArcs(arcs, a, b));
        EXPECT_EQ(n.Critical(a, b, 1, true), RefDirectedCriticalNodes(arcs, a, b));
        EXPECT_EQ(n.Critical(a, b, 1, false), RefDirectedCriticalArcs(arcs, a, b));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathAnalystCriticalRandom, ::testing::Values(1u, 2u, 3u));

// The single-candidate tests of the path analyst's records.
TEST(PathAnalystConnectivity, SingleCandidateTests)
{
    // A - X - Y - B with a second arc X - Y.
    Net n(ArcsSpec({{1, 2}, {2, 3}, {3, 4}, {2, 3}}));
    tv::crit::RecordGraph<CriticalNode> g(4);
    tv::crit::AddUndirectedArc(g, 1, 1, 2);
    tv::crit::AddUndirectedArc(g, 2, 2, 3);
    tv::crit::AddUndirectedArc(g, 3, 3, 4);
    tv::crit::AddUndirectedArc(g, 4, 2, 3);
    std::vector<long> levels = tv::crit::Levels(g.Records(), 0, &CriticalNode::m_Positions);
    EXPECT_EQ(levels, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(n.analyst.IsCriticalPnt(g.GetMap(), 4, 3, levels.data(), g.Count()), 1);
    EXPECT_EQ(n.analyst.IsCriticalPnt(g.GetMap(), 4, 2, levels.data(), g.Count()), 1);
    long arc = g.Count();
    EXPECT_EQ(n.analyst.IsCritiCalEdge(g.GetMap(), 4, 3, levels.data(), arc), 1);
    EXPECT_EQ(arc, 3);
    arc = g.Count();
    EXPECT_EQ(n.analyst.IsCritiCalEdge(g.GetMap(), 3, 2, levels.data(), arc), 0);

    tv::crit::RecordGraph<CriticalOne> d(4);
    tv::crit::AddDirectedArc(d, 1, 1, 2);
    tv::crit::AddDirectedArc(d, 2, 2, 3);
    tv::crit::AddDirectedArc(d, 3, 3, 4);
    tv::crit::AddDirectedArc(d, 5, 1, 3);
    levels = tv::crit::Levels(d.Records(), 0, &CriticalOne::m_DownPositions);
    EXPECT_EQ(levels, (std::vector<long>{0, 1, 1, 2}));
    EXPECT_EQ(n.analyst.TestPnt(d.GetMap(), 4, 3, levels.data(), d.Count()), 1);
    EXPECT_EQ(n.analyst.TestPnt(d.GetMap(), 4, 2, levels.data(), d.Count()), 0);
}

}  // namespace
