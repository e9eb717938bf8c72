// The path analyst's graphs and shortest-path searches: the costs each
// graph takes, the filters, the label-setting and heap searches against
// Boost Graph, the tie rules and the connection matrices.
#include "netanalysis/PathAnalystProbe.h"

#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

using namespace tvtest;

namespace {

using Link = std::tuple<long, double, long>;

// Nodes 1 (0, 0), 2 (10, 0), 3 (10, 10): arcs 1: 1 -> 2, 2: 2 -> 3.
NetSpec TwoArcs()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 10, 10);
    s.AddArc(1, 2, 10, 10);
    s.AddArc(2, 3, 10, 10);
    return s;
}

TEST(PathAnalystGraph, BasicCostsWithAndWithoutBestPath)
{
    TestNetwork net(TwoArcs());
    SetRecordValues(net.network, "TvResistanceA", dbDouble, {2.0, -1.0});
    SetRecordValues(net.network, "TvResistanceB", dbDouble, {3.0, -1.0});
    PathProbe best(net.network, 1);
    EXPECT_EQ(PathProbe::Links(best.m_BasicGraph, 1), (std::vector<Link>{{2, 20.0, 1}}));
    EXPECT_EQ(PathProbe::Links(best.m_BasicGraph, 2), (std::vector<Link>{{1, 30.0, 1}}));
    // Both resistances negative: the nodes are there, without links.
    EXPECT_TRUE(PathProbe::Links(best.m_BasicGraph, 3).empty());
    EXPECT_NE(PathProbe::Node(best.m_BasicGraph, 3), nullptr);
    EXPECT_EQ(best.m_BasicGraph.GetCount(), 3);
    EXPECT_EQ(best.m_nBasicCount, 2);
    EXPECT_EQ(best.m_bBasicFresh, 1);

    PathProbe plain(net.network, 0);
    EXPECT_EQ(PathProbe::Links(plain.m_BasicGraph, 2), (std::vector<Link>{{1, 10.0, 1}, {3, 10.0, 2}}));
    EXPECT_EQ(plain.GetRuleMaskField(), CString("TvUserID"));
    CTvPathAnalyst idle;
    EXPECT_EQ(idle.GetRuleMaskField(), CString(""));
    EXPECT_EQ(idle.GetForwardCostField(), CString("TvResistanceA"));
    EXPECT_EQ(idle.GetBackwardCostField(), CString("TvResistanceB"));
    EXPECT_EQ(idle.GetCheckMask(), -1);
    EXPECT_EQ(idle.IsBestPath(), 0);
    EXPECT_EQ(idle.GetCheckConnectionMatix(), 0);
}

TEST(PathAnalystGraph, FilteredCostsMaskAndFilters)
{
    NetSpec s = TwoArcs();
    s.AddArc(1, 3, 7, -1);  // arc 3, one way
    TestNetwork net(s);
    SetRecordValues(net.network, "TvUserID", dbLong, {-1, 5, -1});
    PathProbe a;
    a.SetForwardCostField("FT");
    a.SetBackwardCostField("TF");
    a.SetRuleMaskField("TvUserID");
    a.FromHandle(net.network, 0, 1);
    // The default mask -1 lets only -1 pass: arc 2 stays out.
    EXPECT_EQ(PathProbe::Links(a.m_FilteredGraph, 1), (std::vector<Link>{{2, 10.0, 1}, {3, 7.0, 3}}));
    EXPECT_EQ(PathProbe::Links(a.m_FilteredGraph, 3), (std::vector<Link>{}));
    EXPECT_EQ(a.m_nFilteredCount, 3);
    // A mask of 4 lets 5 and -1 pass.
    a.SetCheckMask(4);
    a.CreateAdjMatrixEx();
    EXPECT_EQ(PathProbe::Links(a.m_FilteredGraph, 3), (std::vector<Link>{{2, 10.0, 2}}));
    // A node filter that excludes a line leaves it without links even when
    // it passes the line filter; the line filter alone does the same.
    a.SetNodeFilter("TvID <> 3");
    a.SetLineFilter("TvID >= 2");
    a.CreateAdjMatrixEx();
    EXPECT_EQ(PathProbe::Links(a.m_FilteredGraph, 1), (std::vector<Link>{}));
    EXPECT_EQ(PathProbe::Links(a.m_FilteredGraph, 2), (std::vector<Link>{{3, 10.0, 2}}));
    // Without cost fields the filtered graph takes "TvLength" both ways.
    a.SetForwardCostField("");
    a.SetNodeFilter("");
    a.SetLineFilter("");
    a.SetRuleMaskField("");
    a.CreateAdjMatrixEx();
    const std::vector<Link> links = PathProbe::Links(a.m_FilteredGraph, 3);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], Link(2, 10.0, 2));
    EXPECT_EQ(std::get<0>(links[1]), 1);
    EXPECT_NEAR(std::get<1>(links[1]), std::hypot(10, 10), 1e-9);
}

// A direction whose cost field holds no value (null, not a number, or a
// field the records lack) costs the line's "TvLength": with the default
// cost fields a network whose resistances were never set still has its
// lengths as costs. The chain 1 -(10)- 2 -(10)- 3.
TEST(PathAnalystGraph, FilteredCostsWithoutAValueTakeTheLength)
{
    struct Case {
        const char* what;
        const char* forward;  // null: the default names
        const char* backward;
        std::vector<double> resA;  // NaN: left null
        std::vector<double> resB;
        std::vector<Link> links2;  // the links of node 2
        double cost13;
        double cost31;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"default fields, never set", nullptr, nullptr, {}, {}, {{1, 10.0, 1}, {3, 10.0, 2}}, 20.0, 20.0},
        {"default fields, arc 2 set", nullptr, nullptr, {nan, 3.0}, {nan, 4.0}, {{1, 10.0, 1}, {3, 3.0, 2}}, 13.0,
         14.0},
        {"a forward field the records lack", "NoSuchField", "TvResistanceB", {}, {2.0, 2.0},
         {{1, 2.0, 1}, {3, 10.0, 2}}, 20.0, 4.0},
        {"zero is a value", nullptr, nullptr, {0.0, 0.0}, {}, {{1, 10.0, 1}, {3, 0.0, 2}}, 0.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNetwork net(ChainSpec(3));
        if (!c.resA.empty())
            SetRecordValues(net.network, "TvResistanceA", dbDouble, c.resA);
        if (!c.resB.empty())
            SetRecordValues(net.network, "TvResistanceB", dbDouble, c.resB);
        PathProbe a;
        if (c.forward) {
            a.SetForwardCostField(c.forward);
            a.SetBackwardCostField(c.backward);
        }
        a.FromHandle(net.network, FALSE, TRUE);
        EXPECT_EQ(PathProbe::Links(a.m_FilteredGraph, 2), c.links2);
        CDWordArray arcs;
        EXPECT_DOUBLE_EQ(a.ShortestPathEx(1, 3, arcs), c.cost13);
        EXPECT_EQ(Ids(arcs), (std::vector<long>{2, 1}));
        arcs.RemoveAll();
        EXPECT_DOUBLE_EQ(a.ShortestPathEx(3, 1, arcs), c.cost31);
    }
}

TEST(PathAnalystGraph, FromHandleSetDatasetAndMissingDatasets)
{
    TestNetwork net(TwoArcs());
    PathProbe a(net.network, 0);
    CDWordArray arcs;
    EXPECT_EQ(a.ShortestPath(1, 3, arcs), 2);
    // The filtered flag empties the basic graph. (The network has no
    // "TvUserID", so the rule mask this constructor names is cleared.)
    a.SetRuleMaskField("");
    a.FromHandle(net.network, 0, 1);
    EXPECT_EQ(a.m_BasicGraph.GetCount(), 0);
    EXPECT_GT(a.m_FilteredGraph.GetCount(), 0);
    EXPECT_EQ(a.ShortestPath(1, 3, arcs), -1);
    EXPECT_EQ(a.ShortestPathNew(1, 3, arcs), -1);
    a.SetDataset(nullptr);
    EXPECT_EQ(a.GetDataset(), net.network);

    PathProbe none(nullptr, 0);
    {
        LogCapture log;
        none.FromHandle(nullptr, 0, 0);
        EXPECT_TRUE(log.Has(13123, 2));
        EXPECT_EQ(none.GetDataset(), nullptr);
    }
    LogCapture log;
    CTvPathAnalyst idle;
    CArray<long, long> nodes;
    int bZero = 0;
    EXPECT_EQ(idle.ShortestPath(1, 3, arcs), -1);
    EXPECT_EQ(idle.ShortestPathNew(1, 3, arcs), -1);
    EXPECT_EQ(idle.ShortestPathEx(1, 3, arcs), -1.0);
    EXPECT_EQ(none.FindAdjacentEdges(1, 1, arcs, nodes, bZero), 0);
    EXPECT_EQ(log.Count(), 4);
    for (const auto& item : log.Items()) {
        EXPECT_EQ(item.id, 13123u);
        EXPECT_EQ(item.level, 2);
    }
}

TEST(PathAnalystGraph, GetNodeReadsANodeAndItsLines)
{
    TestNetwork net(TwoArcs());
    PathProbe a;
    a.SetDataset(net.network);
    CMap<long, long, CTvPathNodeEx*, CTvPathNodeEx*> nodes;
    CTvPathNodeEx* p = nullptr;
    ASSERT_EQ(a.GetNode(2, p, nodes), 1);
    std::unique_ptr<CTvPathNodeEx> owner(p);
    EXPECT_EQ(nodes.GetCount(), 1);
    EXPECT_EQ(p->m_nNodeID, 2);
    EXPECT_EQ(p->m_nCount, 2);
    EXPECT_EQ(Ids(p->m_NodeIDs), (std::vector<long>{1, 3}));
    EXPECT_EQ(Ids(p->m_ArcIDs), (std::vector<long>{1, 2}));
    EXPECT_DOUBLE_EQ(p->m_Lengths[0], 10.0);
    CTvPathNodeEx* q = nullptr;
    EXPECT_EQ(a.GetNode(9, q, nodes), 0);
    EXPECT_EQ(q, nullptr);
}

TEST(PathAnalystSearch, StartEqualToEndUnknownNodesAndClosedWays)
{
    // 1 -> 2 one way, 2 - 3 both ways.
    NetSpec s = TwoArcs();
    s.arcs[0].tf = -1;
    PathNet pn(s);
    PathProbe a(pn.Dataset(), 1);
    CDWordArray arcs;
    arcs.Add(42);
    EXPECT_EQ(a.ShortestPath(2, 2, arcs), -1);
    EXPECT_EQ(a.ShortestPath(9, 3, arcs), -1);
    EXPECT_EQ(a.ShortestPath(3, 1, arcs), -1);  // against the one-way arc
    EXPECT_EQ(a.ShortestPathNew(3, 1, arcs), -1);
    EXPECT_EQ(a.ShortestPathNew(2, 2, arcs), -1);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{42}));
    EXPECT_EQ(a.ShortestPath(3, 2, arcs), 1);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{2}));
}

// A node reached over a one-way arc keeps every link open until all its
// targets are fixed: S -> A one way, then A -> B (cost 1) and A -> C (cost
// 5), both one way.
TEST(PathAnalystSearch, NodeReachedOverOneWayArcUsesAllItsLinks)
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 1, 0);
    s.AddNode(3, 2, 0);
    s.AddNode(4, 1, 5);
    s.AddArc(1, 2, 1, -1);
    s.AddArc(2, 3, 1, -1);
    s.AddArc(2, 4, 5, -1);
    PathNet pn(s);
    PathProbe a(pn.Dataset(), 1);
    CDWordArray arcs;
    EXPECT_EQ(a.ShortestPath(1, 4, arcs), 2);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{3, 1}));
    a.SetRuleMaskField("");
    a.SetForwardCostField("FT");
    a.SetBackwardCostField("TF");
    a.CreateAdjMatrixEx();
    EXPECT_NEAR(a.ShortestPathEx(1, 4, arcs), 6.0, 1e-9);
}

// Node IDs above the node dataset's largest record: the heap search's node
// table follows the graph, not the node dataset.
TEST(PathAnalystSearch, HeapSearchTakesAnyNodeIDs)
{
    NetSpec s;
    s.AddNode(1000, 0, 0);
    s.AddNode(5, 10, 0);
    s.AddNode(77777, 20, 0);
    s.AddNode(90000000, 30, 0);
    s.AddArc(1000, 5, 10, 10);
    s.AddArc(5, 77777, 10, 10);
    s.AddArc(90000000, 90000000, 1, 1);
    PathNet pn(s);
    PathProbe a(pn.Dataset(), 0);
    CDWordArray arcs;
    EXPECT_EQ(a.ShortestPathNew(1000, 77777, arcs), 2);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2}));
    EXPECT_EQ(a.ShortestPathNew(1000, 90000000, arcs), -1);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2}));
    EXPECT_EQ(a.ShortestPathNew(-3, 5, arcs), -1);
}

// Dijkstra over the same costs.
std::map<long, double> BoostCosts(const NetSpec& s, long nFrom)
{
    using G = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, double>>;
    std::map<long, int> index;
    for (const NetNode& n : s.nodes)
        index.emplace(n.id, static_cast<int>(index.size()));
    G g(index.size());
    for (const NetArc& a : s.arcs) {
        boost::add_edge(index.at(a.from), index.at(a.to), a.ft, g);
        if (a.tf >= 0)
            boost::add_edge(index.at(a.to), index.at(a.from), a.tf, g);
    }
    std::vector<double> dist(index.size());
    boost::dijkstra_shortest_paths(g, index.at(nFrom), boost::distance_map(dist.data()));
    std::map<long, double> out;
    for (const auto& [id, i] : index)
        if (dist[static_cast<size_t>(i)] < std::numeric_limits<double>::max())
            out[id] = dist[static_cast<size_t>(i)];
    return out;
}

// The cost of running the arcs, in either order, from a start.
double RunCost(const NetSpec& s, long nStart, std::vector<long> arcs, bool bFromStart)
{
    if (!bFromStart)
        std::reverse(arcs.begin(), arcs.end());
    double d = 0.0;
    long at = nStart;
    for (long id : arcs) {
        const NetArc& a = s.arcs[static_cast<size_t>(id - 1)];
        if (a.from == at) {
            d += a.ft;
            at = a.to;
        } else {
            d += a.tf;
            at = a.from;
        }
    }
    return d;
}

class PathAnalystRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PathAnalystRandom, SearchesGiveBoostCosts)
{
    const NetSpec s = RandomSpec(GetParam(), 60, 110, 0.25, 0.05);
    PathNet pn(s);
    PathProbe a(pn.Dataset(), 1);
    a.SetRuleMaskField("");
    a.SetForwardCostField("FT");
    a.SetBackwardCostField("TF");
    a.CreateAdjMatrixEx();
    std::mt19937 rng(GetParam());
    std::uniform_int_distribution<size_t> pick(0, s.nodes.size() - 1);
    for (int k = 0; k < 6; ++k) {
        const long from = s.nodes[pick(rng)].id;
        const std::map<long, double> expected = BoostCosts(s, from);
        for (int j = 0; j < 8; ++j) {
            const long to = s.nodes[pick(rng)].id;
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            CDWordArray p1, p2, p3;
            const long n1 = a.ShortestPath(from, to, p1);
            const long n2 = a.ShortestPathNew(from, to, p2);
            const double c3 = a.ShortestPathEx(from, to, p3);
            const auto it = expected.find(to);
            if (to == from || it == expected.end()) {
                EXPECT_EQ(n1, -1);
                EXPECT_EQ(n2, -1);
                EXPECT_EQ(c3, -1.0);
                continue;
            }
            ASSERT_GE(n1, 1);
            ASSERT_GE(n2, 1);
            EXPECT_NEAR(RunCost(s, from, Ids(p1), false), it->second, 1e-7);
            EXPECT_NEAR(RunCost(s, from, Ids(p2), true), it->second, 1e-7);
            EXPECT_NEAR(c3, it->second, 1e-7);
            // A unique shortest path: the label-setting searches give the
            // heap search's arcs reversed.
            std::vector<long> reversed = Ids(p2);
            std::reverse(reversed.begin(), reversed.end());
            EXPECT_EQ(Ids(p1), reversed);
            EXPECT_EQ(Ids(p3), reversed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathAnalystRandom, ::testing::Values(11u, 12u, 13u, 14u));

// S = 1; A = 2 (cost 1), B = 3 (cost 2); C = 4 from A and D = 5 from B,
// both at cost 3; E = 6 from C and from D at cost 3 (links of cost 0).
// C and D are fixed in one pass, so both offer E in the next one, and E
// keeps the last of the two (D).
TEST(PathAnalystSearch, EqualCostsFromDifferentNodesAreFixedTogether)
{
    NetSpec s;
    for (long n = 1; n <= 6; ++n)
        s.AddNode(n, 10.0 * n, (n % 2) * 10.0);
    s.AddArc(1, 2, 1, -1);  // 1
    s.AddArc(1, 3, 2, -1);  // 2
    s.AddArc(2, 4, 2, -1);  // 3
    s.AddArc(3, 5, 1, -1);  // 4
    s.AddArc(4, 6, 0, -1);  // 5
    s.AddArc(5, 6, 0, -1);  // 6
    TestNetwork net(s);
    PathProbe a;
    a.SetForwardCostField("FT");
    a.SetBackwardCostField("TF");
    a.FromHandle(net.network, 0, 1);
    CDWordArray arcs;
    EXPECT_DOUBLE_EQ(a.ShortestPathEx(1, 6, arcs), 3.0);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{6, 4, 2}));
}

// Two targets at equal cost from one node: only the first in link order is
// fixed in that pass; the second is fixed in the next, where a cheaper-or-
// equal way through the first may take it.
TEST(PathAnalystSearch, EqualCostsFromOneNodeTakeTurns)
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 0, 10);
    s.AddArc(1, 2, 1, -1);  // 1: S -> X
    s.AddArc(1, 3, 1, -1);  // 2: S -> Y
    s.AddArc(2, 3, 0, -1);  // 3: X -> Y at no cost
    TestNetwork net(s);
    PathProbe a;
    a.SetForwardCostField("FT");
    a.SetBackwardCostField("TF");
    a.FromHandle(net.network, 0, 1);
    CDWordArray arcs;
    EXPECT_DOUBLE_EQ(a.ShortestPathEx(1, 3, arcs), 1.0);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{3, 1}));
}

TEST(PathAnalystSearch, ShortPathAppendsAndResetsItsMap)
{
    PathNet pn(TwoArcs());
    PathProbe a(pn.Dataset(), 0);
    CDWordArray arcs;
    arcs.Add(99);
    double d = -5.0;
    EXPECT_DOUBLE_EQ(a.shortPath(&a.m_BasicGraph, 1, 3, d, a.m_BasicGraph.GetCount(), arcs), 20.0);
    EXPECT_DOUBLE_EQ(d, 20.0);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{99, 2, 1}));
    EXPECT_DOUBLE_EQ(a.shortPath(&a.m_BasicGraph, 3, 1, d, a.m_BasicGraph.GetCount(), arcs), 20.0);
    d = -5.0;
    EXPECT_EQ(a.shortPath(&a.m_BasicGraph, 1, 8, d, a.m_BasicGraph.GetCount(), arcs), -1.0);
    EXPECT_EQ(d, -5.0);
}

TEST(PathAnalystSearch, AdjacentEdgesSignedByDirection)
{
    // A = 1, X = 2: arcs A -> X then X -> A; then the other order, and 0 -> A.
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 0, 10);
    s.AddNode(4, 10, 10);
    s.AddNode(0, 5, 5);
    s.AddArc(1, 2, 1, 1);
    s.AddArc(2, 1, 1, 1);
    s.AddArc(4, 3, 1, 1);
    s.AddArc(3, 4, 1, 1);
    s.AddArc(0, 3, 1, 1);
    TestNetwork net(s);
    PathProbe a;
    a.SetDataset(net.network);
    CDWordArray arcs;
    CArray<long, long> nodes;
    int bZero = 0;
    EXPECT_EQ(a.FindAdjacentEdges(1, 3, arcs, nodes, bZero), 1);
    EXPECT_EQ(Ids(nodes), (std::vector<long>{2}));
    EXPECT_EQ(Ids(arcs), (std::vector<long>{1, 2}));
    arcs.RemoveAll();
    nodes.RemoveAll();
    EXPECT_EQ(a.FindAdjacentEdges(3, 3, arcs, nodes, bZero), 1);
    EXPECT_EQ(Ids(nodes), (std::vector<long>{-4, 4, 0}));
    EXPECT_EQ(bZero, 1);
    nodes.RemoveAll();
    EXPECT_EQ(a.FindAdjacentEdges(3, 1, arcs, nodes, bZero), 1);
    EXPECT_EQ(Ids(nodes), (std::vector<long>{4}));
    nodes.RemoveAll();
    EXPECT_EQ(a.FindAdjacentEdges(3, 2, arcs, nodes, bZero), 1);
    EXPECT_EQ(Ids(nodes), (std::vector<long>{4, 0}));
    nodes.RemoveAll();
    arcs.RemoveAll();
    EXPECT_EQ(a.FindAdjacentEdges(3, 9, arcs, nodes, bZero), 1);
    EXPECT_EQ(arcs.GetSize(), 5);
    EXPECT_TRUE(Ids(nodes).empty());
    arcs.RemoveAll();
    EXPECT_EQ(a.FindAdjacentEdges(77, 3, arcs, nodes, bZero), 0);
}

// The connection matrices of the filtered graph. A cross: S = 1 in the
// west, the centre M = 2, then N = 3 (north), E = 4 (east), T = 5 (south);
// N and T also lead on to the target Z = 6.
class PathAnalystMatrix : public ::testing::Test {
protected:
    PathAnalystMatrix() : net(Spec())
    {
        a.SetForwardCostField("FT");
        a.SetBackwardCostField("TF");
        a.FromHandle(net.network, 0, 1);
    }
    static NetSpec Spec()
    {
        NetSpec s;
        s.AddNode(1, 0, 10);
        s.AddNode(2, 10, 10);
        s.AddNode(3, 10, 20);
        s.AddNode(4, 20, 10);
        s.AddNode(5, 10, 0);
        s.AddNode(6, 20, 0);
        s.AddArc(1, 2, 1, 1);  // 1: S - M
        s.AddArc(2, 3, 1, 1);  // 2: M - N
        s.AddArc(2, 4, 1, 1);  // 3: M - E
        s.AddArc(2, 5, 1, 1);  // 4: M - T
        s.AddArc(3, 6, 1, 1);  // 5: N - Z
        s.AddArc(5, 6, 5, 5);  // 6: T - Z
        return s;
    }
    // M's links in order: to S (arc 1), N (2), E (3), T (4).
    void RestrictM(const std::vector<std::vector<long>>& rows)
    {
        CTvPathNode* m = PathProbe::Node(a.m_FilteredGraph, 2);
        ASSERT_NE(m, nullptr);
        const long ids[] = {1, 2, 3, 4};
        m->m_Matix.SetEdgeIDs(ids, 4);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                m->m_Matix.SetValue(static_cast<long>(r), static_cast<long>(c), rows[r][c]);
    }
    TestNetwork net;
    PathProbe a;
};

TEST_F(PathAnalystMatrix, EmptyMatricesChangeNothing)
{
    CDWordArray arcs;
    const double off = a.ShortestPathEx(1, 6, arcs);
    a.SetCheckConnectionMatix(1);
    EXPECT_DOUBLE_EQ(a.ShortestPathEx(1, 6, arcs), off);
    EXPECT_DOUBLE_EQ(off, 3.0);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{5, 2, 1}));
}

TEST_F(PathAnalystMatrix, OneAllowedTurnForcesThePath)
{
    // Arriving from S, M lets a way leave only towards T.
    RestrictM({{0, 0, 0, 1}});
    a.SetCheckConnectionMatix(1);
    CDWordArray arcs;
    EXPECT_DOUBLE_EQ(a.ShortestPathEx(1, 6, arcs), 7.0);
    EXPECT_EQ(Ids(arcs), (std::vector<long>{6, 4, 1}));
    // Off again, the matrix is not read.
    a.SetCheckConnectionMatix(0);
    EXPECT_DOUBLE_EQ(a.ShortestPathEx(1, 6, arcs), 3.0);
}

TEST_F(PathAnalystMatrix, RowWithoutATurnIsADeadEnd)
{
    RestrictM({{0, 0, 0, 0}});
    a.SetCheckConnectionMatix(1);
    CDWordArray arcs;
    EXPECT_EQ(a.ShortestPathEx(1, 6, arcs), -1.0);
    // The start's links are all used, whatever its matrix says.
    EXPECT_DOUBLE_EQ(a.ShortestPathEx(2, 6, arcs), 2.0);
    // An arrival the matrix has no row for uses every link: from N, M is
    // reached by arc 2.
    const long ids[] = {1, 3, 4, 9};
    PathProbe::Node(a.m_FilteredGraph, 2)->m_Matix.SetEdgeIDs(ids, 4);
    EXPECT_DOUBLE_EQ(a.ShortestPathEx(3, 4, arcs), 2.0);
}

}  // namespace
