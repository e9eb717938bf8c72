// Connectivity of the network analyst: reachability over the model,
// adjacent and reachable nodes and arcs read from the network dataset, and
// the critical nodes and arcs between two nodes, checked against Boost
// Graph on random networks.
#include "network/AnalystProbe.h"

#include "netanalysis/TvCriticalCore.h"
#include "support/TvTestArrays.h"
#include "support/TvTestCritical.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace tvtest;

namespace {

class ConnProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::IsCritiCalEdge;
    using CTvNetworkAnalyst::IsCriticalNode;
    using CTvNetworkAnalyst::TestNode;
};

std::vector<RefArc> RefArcs(const NetSpec& s)
{
    std::vector<RefArc> out;
    for (size_t i = 0; i < s.arcs.size(); ++i)
        out.push_back({static_cast<long>(i) + 1, s.arcs[i].from, s.arcs[i].to});
    return out;
}

struct Net {
    explicit Net(const NetSpec& s) : spec(s), net(s) { ok = BindAndBuild(analyst, net.network); }
    NetSpec spec;
    TestNetwork net;
    ConnProbe analyst;
    int ok = 0;

    std::vector<long> Critical(long a, long b, long type, bool bNodes)
    {
        CDWordArray out;
        if (bNodes)
            analyst.FindCriticalNodes(a, b, type, out, 0);
        else
            analyst.FindCriticalEdges(a, b, type, out, 0);
        return ToVector(out);
    }
};

// A = 1, X = 2, Y = 3, B = 4.
TEST(NetworkConnectivity, UndirectedChainAndShortcut)
{
    Net chain(ArcsSpec({{1, 2}, {2, 3}, {3, 4}}));
    ASSERT_TRUE(chain.ok);
    EXPECT_EQ(chain.Critical(1, 4, 3, true), (std::vector<long>{3, 2}));
    EXPECT_EQ(chain.Critical(1, 4, 3, false), (std::vector<long>{3, 2, 1}));
    // Directions do not matter to type 3: the arcs run A -> B, the search B -> A.
    EXPECT_EQ(chain.Critical(4, 1, 3, true), (std::vector<long>{2, 3}));

    Net shortcut(ArcsSpec({{1, 2}, {2, 3}, {3, 4}, {1, 3}}));
    ASSERT_TRUE(shortcut.ok);
    EXPECT_EQ(shortcut.Critical(1, 4, 3, true), (std::vector<long>{3}));
    EXPECT_EQ(shortcut.Critical(1, 4, 3, false), (std::vector<long>{3}));
}

TEST(NetworkConnectivity, ParallelArcsAreNeverCritical)
{
    // A -> X twice, X -> Y, Y -> B.
    Net net(ArcsSpec({{1, 2}, {1, 2}, {2, 3}, {3, 4}}));
    ASSERT_TRUE(net.ok);
    for (long type : {1L, 3L}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(net.Critical(1, 4, type, false), (std::vector<long>{4, 3}));
        EXPECT_EQ(net.Critical(1, 4, type, true), (std::vector<long>{3, 2}));
    }
}

TEST(NetworkConnectivity, DirectedLoopAfterAnArc)
{
    // S = 1 -> u = 2 -> v = 3 -> w = 4 -> v, v -> E = 5: the arc into v has
    // another arc into v beside it (from w), yet every path uses it.
    Net net(ArcsSpec({{1, 2}, {2, 3}, {3, 4}, {4, 3}, {3, 5}}));
    ASSERT_TRUE(net.ok);
    EXPECT_EQ(net.Critical(1, 5, 1, true), (std::vector<long>{3, 2}));
    EXPECT_EQ(net.Critical(1, 5, 1, false), (std::vector<long>{5, 2, 1}));
    // Type 2: the paths from B to A; here from 5 to 1 there is none.
    EXPECT_TRUE(net.Critical(5, 1, 1, true).empty());
    EXPECT_EQ(net.Critical(5, 1, 2, false), (std::vector<long>{5, 2, 1}));
    // The end one arc from the start: that arc, alone or beside a parallel one.
    EXPECT_EQ(net.Critical(1, 2, 1, false), (std::vector<long>{1}));
    EXPECT_TRUE(net.Critical(1, 2, 1, true).empty());
    Net twin(ArcsSpec({{1, 2}, {1, 2}}));
    ASSERT_TRUE(twin.ok);
    EXPECT_TRUE(twin.Critical(1, 2, 1, false).empty());
}

TEST(NetworkConnectivity, CriticalResultsAppendAndOtherTypesAddNothing)
{
    Net net(ArcsSpec({{1, 2}, {2, 3}, {3, 4}}));
    ASSERT_TRUE(net.ok);
    CDWordArray out;
    out.Add(99);
    out.Add(98);
    EXPECT_EQ(net.analyst.FindCriticalEdges(1, 4, 1, out, 0), 5);
    EXPECT_EQ(ToVector(out), (std::vector<long>{99, 98, 3, 2, 1}));
    EXPECT_EQ(net.analyst.FindCriticalNodes(1, 4, 4, out, 0), 5);
    EXPECT_EQ(net.analyst.FindCriticalNodes(1, 4, 0, out, 0), 5);
    // Unreachable ends, equal ends and unknown nodes add nothing.
    EXPECT_EQ(net.analyst.FindCriticalNodes(4, 1, 1, out, 0), 5);
    EXPECT_EQ(net.analyst.FindCriticalNodes(2, 2, 1, out, 0), 5);
    EXPECT_EQ(net.analyst.FindCriticalNodes(2, 2, 3, out, 0), 5);
    EXPECT_EQ(net.analyst.FindCriticalEdges(1, 77, 3, out, 0), 5);
}

// The arcs that lie on some directed walk from s to e.
std::vector<RefArc> WalkArcs(const std::vector<RefArc>& arcs, long s, long e)
{
    std::vector<RefArc> out;
    for (const RefArc& a : arcs)
        if ((a.from == s || RefReaches(arcs, s, a.from, true)) && (a.to == e || RefReaches(arcs, a.to, e, true)))
            out.push_back(a);
    return out;
}

// Pairs of nodes far apart that are connected (directed or not).
std::vector<std::pair<long, long>> FarPairs(const NetSpec& s, bool bDirected, std::mt19937& rng, int nWanted)
{
    const std::vector<RefArc> arcs = RefArcs(s);
    std::vector<std::pair<long, long>> out;
    std::uniform_int_distribution<size_t> pick(0, s.nodes.size() - 1);
    for (int tries = 0; tries < 200 && static_cast<int>(out.size()) < nWanted; ++tries) {
        const long a = s.nodes[pick(rng)].id;
        const long b = s.nodes[pick(rng)].id;
        if (a != b && RefReaches(arcs, a, b, bDirected))
            out.emplace_back(a, b);
    }
    return out;
}

class NetworkConnectivityRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NetworkConnectivityRandom, UndirectedMatchesBoost)
{
    const NetSpec s = RandomSpec(GetParam(), 40, 48, 0.3, 0.05);
    Net net(s);
    ASSERT_TRUE(net.ok);
    const std::vector<RefArc> arcs = RefArcs(s);
    std::mt19937 rng(GetParam() * 7 + 1);
    for (const auto& [a, b] : FarPairs(s, false, rng, 6)) {
        SCOPED_TRACE(testing::Message() << a << " - " << b);
        EXPECT_EQ(net.Critical(a, b, 3, true), RefUndirectedCriticalNodes(arcs, a, b));
        EXPECT_EQ(net.Critical(a, b, 3, false), RefUndirectedCriticalArcs(arcs, a, b));
    }
}

TEST_P(NetworkConnectivityRandom, DirectedMatchesBoostAndBruteForce)
{
    const NetSpec s = RandomSpec(GetParam() + 100, 40, 70, 0.3, 0.05);
    Net net(s);
    ASSERT_TRUE(net.ok);
    const std::vector<RefArc> arcs = RefArcs(s);
    std::mt19937 rng(GetParam() * 13 + 5);
    for (const auto& [a, b] : FarPairs(s, true, rng, 6)) {
        SCOPED_TRACE(testing::Message() << a << " -> " << b);
        const std::vector<long> nodes = RefDirectedCriticalNodes(arcs, a, b);
        const std::vector<long> edges = RefDirectedCriticalArcs(arcs, a, b);
        EXPECT_EQ(net.Critical(a, b, 1, true), nodes);
        EXPECT_EQ(net.Critical(a, b, 1, false), edges);
        // Type 2 gives the critical elements of the paths from B to A.
        EXPECT_EQ(net.Critical(b, a, 2, true), nodes);
        EXPECT_EQ(net.Critical(b, a, 2, false), edges);
    }
}

// The single-candidate tests agree with the searches: every node between
// the levels of the start and the end is critical exactly when the search
// reports it, and so is every arc between consecutive nodes of a fewest-arc
// path from the end.
TEST_P(NetworkConnectivityRandom, SingleCandidateTestsAgree)
{
    const NetSpec s = RandomSpec(GetParam() + 200, 40, 60, 0.3, 0.05);
    Net net(s);
    ASSERT_TRUE(net.ok);
    const std::vector<RefArc> arcs = RefArcs(s);
    std::mt19937 rng(GetParam() * 3 + 11);
    for (const auto& [a, b] : FarPairs(s, true, rng, 4)) {
        SCOPED_TRACE(testing::Message() << a << " -> " << b);
        tv::crit::RecordGraph<tagCriticalOne50> g(arcs.size());
        for (const RefArc& r : WalkArcs(arcs, a, b))
            tv::crit::AddDirectedArc(g, r.id, r.from, r.to);
        std::vector<long> levels =
            tv::crit::Levels(g.Records(), g.Find(a)->m_nSequence, &tagCriticalOne50::m_DownPositions);
        const long endLevel = levels[static_cast<size_t>(g.Find(b)->m_nSequence)];
        const std::vector<long> expected = RefDirectedCriticalNodes(arcs, a, b);
        for (const tagCriticalOne50* r : g.Records()) {
            const long l = levels[static_cast<size_t>(r->m_nSequence)];
            if (l <= 0 || l >= endLevel)
                continue;
            const bool critical = std::count(expected.begin(), expected.end(), r->m_nNodeID) > 0;
            EXPECT_EQ(net.analyst.TestNode(g.GetMap(), b, r->m_nNodeID, levels.data(), g.Count()), critical ? 1 : 0)
                << r->m_nNodeID;
        }
    }
    for (const auto& [a, b] : FarPairs(s, false, rng, 4)) {
        SCOPED_TRACE(testing::Message() << a << " - " << b);
        tv::crit::RecordGraph<tagCriticalNode50> g(arcs.size());
        for (const RefArc& r : arcs)
            tv::crit::AddUndirectedArc(g, r.id, r.from, r.to);
        std::vector<long> levels = tv::crit::Levels(g.Records(), g.Find(a)->m_nSequence, &tagCriticalNode50::m_Positions);
        const std::vector<long> nodes = RefUndirectedCriticalNodes(arcs, a, b);
        const std::vector<long> edges = RefUndirectedCriticalArcs(arcs, a, b);
        // The fewest-arc path from the end: each time the first neighbour one level nearer.
        const tagCriticalNode50* u = g.Find(b);
        std::vector<long> foundEdges;
        while (u->m_nNodeID != a) {
            const long lu = levels[static_cast<size_t>(u->m_nSequence)];
            const tagCriticalNode50* v = nullptr;
            for (int j = 0; j < u->m_Positions.GetSize() && !v; ++j)
                if (levels[u->m_Positions[j]] == lu - 1)
                    v = g.Records()[u->m_Positions[j]];
            ASSERT_NE(v, nullptr);
            if (v->m_nNodeID != a) {
                const bool critical = std::count(nodes.begin(), nodes.end(), v->m_nNodeID) > 0;
                EXPECT_EQ(net.analyst.IsCriticalNode(g.GetMap(), b, v->m_nNodeID, levels.data(), g.Count()),
                          critical ? 1 : 0);
            }
            long arc = g.Count();
            if (net.analyst.IsCritiCalEdge(g.GetMap(), u->m_nNodeID, v->m_nNodeID, levels.data(), arc))
                foundEdges.push_back(arc);
            u = v;
        }
        EXPECT_EQ(foundEdges, edges);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NetworkConnectivityRandom, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

TEST(NetworkConnectivity, AdjacentNodesByDirection)
{
    // 1 -> 2 twice, 3 -> 1, 1 -> 1 (self-loop), 4 -> 5 elsewhere.
    Net net(ArcsSpec({{1, 2}, {1, 2}, {3, 1}, {1, 1}, {4, 5}}));
    ASSERT_TRUE(net.ok);
    CDWordArray out;
    out.Add(77);
    EXPECT_EQ(net.analyst.FindAdjacentNodes(1, 1, out), 3);
    EXPECT_EQ(ToVector(out), (std::vector<long>{2, 2, 1}));
    EXPECT_EQ(net.analyst.FindAdjacentNodes(1, 2, out), 2);
    EXPECT_EQ(ToVector(out), (std::vector<long>{3, 1}));
    EXPECT_EQ(net.analyst.FindAdjacentNodes(1, 3, out), 4);
    EXPECT_EQ(ToVector(out), (std::vector<long>{2, 2, 3, 1}));
    // Another code selects every arc and no neighbour.
    EXPECT_EQ(net.analyst.FindAdjacentNodes(1, 0, out), 0);
    EXPECT_EQ(net.analyst.FindAdjacentNodes(9, 1, out), 0);
    EXPECT_TRUE(ToVector(out).empty());
}

// Direction 3 reaches the start again over any neighbour, but only when
// the step limit leaves room for the way back.
TEST(NetworkConnectivity, ConnectedNodesBothWaysHoldTheStartWithinTheLimit)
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
        Net net(ArcsSpec(arcs));
        ASSERT_TRUE(net.ok);
        CDWordArray out;
        EXPECT_EQ(net.analyst.FindConnectedNodes(1, 3, c.nSteps, out, 0), static_cast<long>(c.nodes.size()));
        EXPECT_EQ(ToVector(out), c.nodes);
    }
}

TEST(NetworkConnectivity, ConnectedNodesAndEdgesWithLimits)
{
    // 1 -> 2 -> 3 -> 4, 2 -> 5; 6 -> 1.
    Net net(ArcsSpec({{1, 2}, {2, 3}, {3, 4}, {2, 5}, {6, 1}}));
    ASSERT_TRUE(net.ok);
    CDWordArray out;
    EXPECT_EQ(net.analyst.FindConnectedNodes(1, 1, 0, out, 0), 4);
    EXPECT_EQ(ToVector(out), (std::vector<long>{2, 3, 5, 4}));
    EXPECT_EQ(net.analyst.FindConnectedNodes(1, 1, 1, out, 0), 1);
    EXPECT_EQ(net.analyst.FindConnectedNodes(1, 1, 2, out, 0), 3);
    EXPECT_EQ(ToVector(out), (std::vector<long>{2, 3, 5}));
    // Direction 3: the start comes back through its neighbour.
    EXPECT_EQ(net.analyst.FindConnectedNodes(1, 3, -1, out, 0), 6);
    EXPECT_EQ(ToVector(out), (std::vector<long>{2, 6, 1, 3, 5, 4}));
    EXPECT_EQ(net.analyst.FindConnectedNodes(-1, 3, 0, out, 0), 0);
    EXPECT_EQ(net.analyst.FindConnectedNodes(1, -3, 0, out, 0), 0);

    EXPECT_EQ(net.analyst.FindConnectedEdges(1, 1, 0, out, 0), 0);
    EXPECT_EQ(net.analyst.FindConnectedEdges(1, 1, 1, out, 0), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{1}));
    EXPECT_EQ(net.analyst.FindConnectedEdges(1, 1, 2, out, 0), 3);
    EXPECT_EQ(ToVector(out), (std::vector<long>{1, 2, 4}));
    EXPECT_EQ(net.analyst.FindConnectedEdges(1, 1, 9, out, 0), 4);
    EXPECT_EQ(net.analyst.FindConnectedEdges(1, 3, 1, out, 0), 2);
    EXPECT_EQ(ToVector(out), (std::vector<long>{1, 5}));
    // Every arc of the dataset for another direction code.
    EXPECT_EQ(net.analyst.FindConnectedEdges(1, 7, 1, out, 0), 5);
}

TEST(NetworkConnectivity, IsConnectedFollowsTheModel)
{
    // 1 -> 2 one way (TF closed), 2 - 3 both ways; 4 - 4 a self-loop; 5 - 6.
    NetSpec s;
    for (long n = 1; n <= 6; ++n)
        s.AddNode(n, 10.0 * n, 0);
    s.AddArc(1, 2, 1, -1);
    s.AddArc(2, 3, 1, 1);
    s.AddArc(4, 4, 1, 1);
    s.AddArc(5, 6, 1, 1);
    Net net(s);
    ASSERT_TRUE(net.ok);
    EXPECT_EQ(net.analyst.IsConnected(1, 3, 0), 1);
    EXPECT_EQ(net.analyst.IsConnected(3, 1, 0), 0);
    EXPECT_EQ(net.analyst.IsConnected(1, 5, 0), 0);
    EXPECT_EQ(net.analyst.IsConnected(2, 2, 0), 1);  // back over 2 - 3
    EXPECT_EQ(net.analyst.IsConnected(1, 1, 0), 0);  // no way back over the one-way arc
    EXPECT_EQ(net.analyst.IsConnected(4, 4, 0), 1);
    EXPECT_EQ(net.analyst.IsConnected(-1, 3, 0), 0);
    EXPECT_EQ(net.analyst.IsConnected(1, 99, 0), 0);
    // A barrier node is not crossed.
    CDWordArray barrier;
    barrier.Add(2);
    net.analyst.AddBarrierNodes(barrier);
    EXPECT_EQ(net.analyst.IsConnected(1, 3, 0), 0);
    EXPECT_EQ(net.analyst.IsConnected(1, 2, 0), 1);
}

TEST(NetworkConnectivity, ProgressTitlesAndNoDataset)
{
    Net net(ArcsSpec({{1, 2}, {2, 3}}));
    ASSERT_TRUE(net.ok);
    ProgressRecorder progress;
    CDWordArray out;
    net.analyst.IsConnected(1, 3, 1);
    net.analyst.FindConnectedNodes(1, 1, 0, out, 1);
    net.analyst.FindConnectedEdges(1, 1, 1, out, 1);
    net.analyst.FindCriticalEdges(1, 3, 1, out, 1);
    net.analyst.FindCriticalNodes(1, 3, 1, out, 1);
    EXPECT_EQ(progress.Titles(), (std::vector<CString>{CString("节点连通性分析"), CString("通达点分析"),
                                                       CString("通达边分析"), CString("关键边分析"),
                                                       CString("关键点分析")}));
    EXPECT_EQ(progress.Positions().back(), 100);

    CTvNetworkAnalyst none;
    LogCapture log;
    ErrorCapture errors;
    out.RemoveAll();
    out.Add(5);
    EXPECT_EQ(none.FindAdjacentNodes(1, 1, out), 0);
    EXPECT_EQ(none.FindConnectedNodes(1, 1, 0, out, 0), 0);
    EXPECT_EQ(none.FindCriticalNodes(1, 3, 3, out, 0), 0);
    EXPECT_EQ(none.FindCriticalEdges(1, 3, 1, out, 0), 0);
    EXPECT_EQ(none.IsConnected(1, 3, 0), 0);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(errors.Count(), 0);
}

}  // namespace
