// The least-cost searches: edge cases on small networks, and property tests
// against Boost Graph's Dijkstra on random networks with one-way arcs,
// self-loops, parallel arcs and isolated nodes.
#include "AnalystProbe.h"

#include "support/TvTestNetwork.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <queue>

using namespace tvtest;

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, double>>;

// The directed graph of a network description: an arc gives an edge each way whose weight
// is not negative. Vertices are node positions in the description.
struct Reference {
    explicit Reference(const NetSpec& spec) : graph(spec.nodes.size())
    {
        for (size_t i = 0; i < spec.nodes.size(); ++i)
            index[spec.nodes[i].id] = static_cast<int>(i);
        for (const NetArc& a : spec.arcs) {
            const int u = index.at(a.from), v = index.at(a.to);
            if (a.ft >= 0)
                boost::add_edge(u, v, a.ft, graph);
            if (a.tf >= 0)
                boost::add_edge(v, u, a.tf, graph);
        }
    }
    // Costs from one node to every node; -1 where there is no path.
    std::vector<double> From(long id) const
    {
        std::vector<double> dist(boost::num_vertices(graph));
        boost::dijkstra_shortest_paths(graph, index.at(id), boost::distance_map(dist.data()));
        for (double& d : dist)
            if (d == std::numeric_limits<double>::max())
                d = -1.0;
        return dist;
    }
    Graph graph;
    std::map<long, int> index;
};

// The cost of a path given as arc and node IDs, checked step by step
// against the arcs of the network description; -1 when the path is not one.
double PathCost(const NetSpec& spec, long from, long to, const CDWordArray& arcs, const CDWordArray& nodes)
{
    if (nodes.GetSize() != arcs.GetSize() + 1 || static_cast<long>(nodes[0]) != from ||
        static_cast<long>(nodes[nodes.GetSize() - 1]) != to)
        return -1.0;
    double total = 0.0;
    for (int i = 0; i < arcs.GetSize(); ++i) {
        const NetArc& a = spec.arcs[arcs[i] - 1];
        const long u = static_cast<long>(nodes[i]), v = static_cast<long>(nodes[i + 1]);
        if (a.from == u && a.to == v && a.ft >= 0)
            total += a.ft;
        else if (a.to == u && a.from == v && a.tf >= 0)
            total += a.tf;
        else
            return -1.0;
    }
    return total;
}

void ExpectCost(double got, double expected)
{
    if (expected < 0)
        EXPECT_EQ(got, -1.0);
    else
        EXPECT_NEAR(got, expected, 1e-9 * std::max(1.0, expected));
}

struct Built {
    explicit Built(const NetSpec& s) : spec(s), net(s), ref(s) { ok = BindAndBuild(analyst, net.network); }
    NetSpec spec;
    TestNetwork net;
    Reference ref;
    AnalystProbe analyst;
    int ok = 0;
};

}  // namespace

TEST(NetworkSearch, NodeToNodeEqualsBoostOnRandomNetworks)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Built b(RandomSpec(seed, 30, 45, 0.15, 0.1));
        ASSERT_TRUE(b.ok);
        for (const NetNode& s : b.spec.nodes) {
            const std::vector<double> dist = b.ref.From(s.id);
            for (const NetNode& t : b.spec.nodes) {
                CDWordArray arcs, nodes;
                const double c = b.analyst.ShortestPath(s.id, t.id, arcs, nodes);
                const double expected = dist[static_cast<size_t>(b.ref.index.at(t.id))];
                ExpectCost(c, expected);
                if (s.id == t.id || c < 0) {
                    EXPECT_EQ(arcs.GetSize(), 0);
                    EXPECT_EQ(nodes.GetSize(), 0);
                } else {
                    EXPECT_NEAR(PathCost(b.spec, s.id, t.id, arcs, nodes), c, 1e-9 * std::max(1.0, c));
                }
                // Without turn tables the two-ended form is the same search.
                CDWordArray arcs2, nodes2;
                ExpectCost(b.analyst.ShortestPathP(s.id, t.id, arcs2, nodes2, 5, 6, FALSE), expected);
                EXPECT_EQ(arcs2.GetSize(), 0);
            }
        }
    }
}

TEST(NetworkSearch, OneToAllAndOneToListEqualBoost)
{
    Built b(RandomSpec(7, 40, 70, 0.2, 0.1));
    ASSERT_TRUE(b.ok);
    std::vector<long> ids;
    for (const NetNode& n : b.spec.nodes)
        ids.push_back(n.id);
    ids.push_back(5);  // unknown
    for (const NetNode& s : b.spec.nodes) {
        SCOPED_TRACE(s.id);
        const std::vector<double> dist = b.ref.From(s.id);
        std::vector<double> row(ids.size(), 99.0);
        ASSERT_TRUE(b.analyst.ShortestPathGroup(s.id, ids.data(), static_cast<long>(ids.size()), row.data()));
        for (size_t i = 0; i + 1 < ids.size(); ++i)
            ExpectCost(row[i], dist[i]);
        EXPECT_EQ(row.back(), -1.0);

        // The list form with predecessors, on the reachable nodes.
        CDWordArray targets;
        std::vector<double> expected;
        for (size_t i = 0; i + 1 < ids.size(); ++i)
            if (dist[i] > 0) {
                targets.Add(static_cast<DWORD>(ids[i]));
                expected.push_back(dist[i]);
            }
        if (targets.GetSize() == 0)
            continue;
        std::vector<double> costs(static_cast<size_t>(targets.GetSize()), 0.0);
        CArray<long, long&> prevArcs, prevNodes;
        EXPECT_TRUE(b.analyst.ShortestPath(s.id, targets, costs.data(), &prevArcs, &prevNodes));
        for (size_t i = 0; i < expected.size(); ++i)
            ExpectCost(costs[i], expected[i]);
        // The predecessors lead from every target back to the start.
        const long start = b.analyst.FindIndex(s.id);
        EXPECT_EQ(prevNodes[start], -1);
        for (int i = 0; i < targets.GetSize(); ++i) {
            long v = b.analyst.FindIndex(static_cast<long>(targets[i]));
            int steps = 0;
            while (v != start && steps++ < 100)
                v = prevNodes[v];
            EXPECT_EQ(v, start);
        }
    }
}

TEST(NetworkSearch, EqualIDsUnknownNodesAndAnUnbuiltModel)
{
    Built b(ChainSpec(4));
    ASSERT_TRUE(b.ok);
    CDWordArray arcs, nodes;
    arcs.Add(77);
    nodes.Add(88);
    EXPECT_EQ(b.analyst.ShortestPath(2, 2, arcs, nodes), 0.0);
    EXPECT_EQ(b.analyst.ShortestPath(55, 55, arcs, nodes), 0.0);  // not looked up
    EXPECT_EQ(b.analyst.ShortestPath(1, 55, arcs, nodes), -1.0);
    EXPECT_EQ(b.analyst.ShortestPath(55, 1, arcs, nodes), -1.0);
    EXPECT_EQ(b.analyst.LeastArcsPath(1, 55, arcs, nodes), -1.0);
    EXPECT_EQ(b.analyst.LeastArcsPath(-1, 2, arcs, nodes), -1.0);
    EXPECT_EQ(b.analyst.LeastArcsPath(3, 3, arcs, nodes), 0.0);
    // The arrays are left as they were.
    ASSERT_EQ(arcs.GetSize(), 1);
    EXPECT_EQ(arcs[0], 77u);
    ASSERT_EQ(nodes.GetSize(), 1);
    EXPECT_EQ(nodes[0], 88u);
    long ids[] = {1, 4};
    double costs[2];
    EXPECT_FALSE(b.analyst.ShortestPathGroup(55, ids, 2, costs));

    // A path found replaces what the arrays held.
    EXPECT_DOUBLE_EQ(b.analyst.ShortestPath(1, 4, arcs, nodes), 30.0);
    EXPECT_EQ(arcs.GetSize(), 3);
    ASSERT_EQ(nodes.GetSize(), 4);
    EXPECT_EQ(nodes[0], 1u);
    EXPECT_EQ(nodes[3], 4u);

    // Bound but not built; and no network at all.
    AnalystProbe unbuilt;
    unbuilt.SetDatasetNetwork(b.net.network);
    CDWordArray a2, n2;
    EXPECT_EQ(unbuilt.ShortestPath(1, 4, a2, n2), -1.0);
    EXPECT_EQ(unbuilt.LeastArcsPath(1, 4, a2, n2), -1.0);
    EXPECT_FALSE(unbuilt.ShortestPathGroup(1, ids, 2, costs));
    EXPECT_EQ(a2.GetSize(), 0);
    AnalystProbe none;
    EXPECT_EQ(none.ShortestPath(1, 1, a2, n2), -1.0);
    EXPECT_EQ(none.LeastArcsPath(1, 4, a2, n2), -1.0);
    CDWordArray targets;
    targets.Add(4);
    double c = 5;
    EXPECT_FALSE(none.ShortestPath(1, targets, &c, nullptr, nullptr));
}

TEST(NetworkSearch, OneWayArcsAndIsolatedNodes)
{
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 0);
    spec.AddNode(3, 20, 0);
    spec.AddNode(9, 50, 50);  // isolated
    spec.AddArc(1, 2, 4, -1);
    spec.AddArc(2, 3, 4, 4);
    Built b(spec);
    ASSERT_TRUE(b.ok);
    CDWordArray arcs, nodes;
    EXPECT_DOUBLE_EQ(b.analyst.ShortestPath(1, 3, arcs, nodes), 8.0);
    CDWordArray arcs2, nodes2;
    EXPECT_EQ(b.analyst.ShortestPath(3, 1, arcs2, nodes2), -1.0);
    EXPECT_EQ(arcs2.GetSize(), 0);
    EXPECT_EQ(nodes2.GetSize(), 0);
    EXPECT_EQ(b.analyst.ShortestPath(1, 9, arcs2, nodes2), -1.0);
    EXPECT_EQ(b.analyst.ShortestPath(9, 1, arcs2, nodes2), -1.0);
    long ids[] = {1, 2, 3, 9};
    double costs[4];
    ASSERT_TRUE(b.analyst.ShortestPathGroup(3, ids, 4, costs));
    EXPECT_EQ(costs[0], -1.0);
    EXPECT_EQ(costs[1], 4.0);
    EXPECT_EQ(costs[2], 0.0);  // the start among the targets
    EXPECT_EQ(costs[3], -1.0);
}

TEST(NetworkSearch, EqualCostsKeepTheFirstLabel)
{
    // A square 1-2-4 and 1-3-4, both cost 2: node 4 keeps the label that
    // came first, through node 2 (reached by the first record of node 1).
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 0);
    spec.AddNode(3, 0, 10);
    spec.AddNode(4, 10, 10);
    spec.AddArc(1, 2, 1, 1);
    spec.AddArc(1, 3, 1, 1);
    spec.AddArc(2, 4, 1, 1);
    spec.AddArc(3, 4, 1, 1);
    Built b(spec);
    ASSERT_TRUE(b.ok);
    CDWordArray arcs, nodes;
    EXPECT_DOUBLE_EQ(b.analyst.ShortestPath(1, 4, arcs, nodes), 2.0);
    ASSERT_EQ(arcs.GetSize(), 2);
    EXPECT_EQ(arcs[0], 1u);
    EXPECT_EQ(arcs[1], 3u);
}

TEST(NetworkSearch, OneToListTargetsAtTheSameNodeAndAtCostZero)
{
    Built b(ChainSpec(4));
    ASSERT_TRUE(b.ok);
    CDWordArray targets;
    targets.Add(3);
    targets.Add(2);
    targets.Add(3);
    double costs[3] = {0, 0, 0};
    EXPECT_TRUE(b.analyst.ShortestPath(1, targets, costs, nullptr, nullptr));
    EXPECT_EQ(costs[0], 20.0);
    EXPECT_EQ(costs[1], 10.0);
    EXPECT_EQ(costs[2], 20.0);

    // Targets that all lie at cost 0 (the start itself) report 1.0.
    CDWordArray self;
    self.Add(2);
    self.Add(2);
    double c[2] = {7, 7};
    EXPECT_TRUE(b.analyst.ShortestPath(2, self, c, nullptr, nullptr));
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 1.0);

    // An unknown target is never reached.
    CDWordArray some;
    some.Add(4);
    some.Add(55);
    double d[2];
    EXPECT_FALSE(b.analyst.ShortestPath(1, some, d, nullptr, nullptr));
    EXPECT_EQ(d[0], 30.0);
    EXPECT_EQ(d[1], -1.0);
    CDWordArray empty;
    EXPECT_FALSE(b.analyst.ShortestPath(1, empty, d, nullptr, nullptr));
    EXPECT_FALSE(b.analyst.ShortestPath(1, some, nullptr, nullptr, nullptr));
}

TEST(NetworkSearch, TheOneToListSearchLeavesTheWorkArraysAlone)
{
    Built b(ChainSpec(5));
    ASSERT_TRUE(b.ok);
    CDWordArray arcs, nodes;
    ASSERT_DOUBLE_EQ(b.analyst.ShortestPath(1, 3, arcs, nodes), 20.0);
    const std::vector<double> before(b.analyst.m_pNodeCost, b.analyst.m_pNodeCost + b.analyst.m_nWorkSize);
    CDWordArray targets;
    targets.Add(5);
    double cost = 0;
    ASSERT_TRUE(b.analyst.ShortestPath(2, targets, &cost, nullptr, nullptr));
    EXPECT_EQ(cost, 30.0);
    const std::vector<double> after(b.analyst.m_pNodeCost, b.analyst.m_pNodeCost + b.analyst.m_nWorkSize);
    EXPECT_EQ(before, after);
}

TEST(NetworkSearch, LeastArcsPathPrefersFewerArcsThenLowerCost)
{
    // 1 -> 5 over three cheap arcs (cost 3), or over two arcs through 2
    // (cost 20) or through 3 (cost 12).
    NetSpec spec;
    for (int i = 1; i <= 6; ++i)
        spec.AddNode(i, 10.0 * i, 0);
    spec.AddArc(1, 2, 10, 10);
    spec.AddArc(2, 5, 10, 10);
    spec.AddArc(1, 3, 6, 6);
    spec.AddArc(3, 5, 6, 6);
    spec.AddArc(1, 4, 1, 1);
    spec.AddArc(4, 6, 1, 1);
    spec.AddArc(6, 5, 1, 1);
    Built b(spec);
    ASSERT_TRUE(b.ok);
    CDWordArray arcs, nodes;
    EXPECT_DOUBLE_EQ(b.analyst.ShortestPath(1, 5, arcs, nodes), 3.0);
    CDWordArray la, ln;
    EXPECT_DOUBLE_EQ(b.analyst.LeastArcsPath(1, 5, la, ln), 12.0);
    ASSERT_EQ(la.GetSize(), 2);
    EXPECT_EQ(la[0], 3u);
    EXPECT_EQ(la[1], 4u);
    ASSERT_EQ(ln.GetSize(), 3);
    EXPECT_EQ(ln[1], 3u);

    // Against a one-way arc there is no path.
    NetSpec oneWay = ChainSpec(3);
    oneWay.arcs[0].tf = -1;
    Built c(oneWay);
    ASSERT_TRUE(c.ok);
    CDWordArray a3, n3;
    EXPECT_EQ(c.analyst.LeastArcsPath(3, 1, a3, n3), -1.0);
    EXPECT_DOUBLE_EQ(c.analyst.LeastArcsPath(1, 3, a3, n3), 20.0);
}

TEST(NetworkSearch, LeastArcsPathEqualsALevelledReference)
{
    for (uint32_t seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        Built b(RandomSpec(seed, 25, 40, 0.15, 0.1));
        ASSERT_TRUE(b.ok);
        const size_t n = b.spec.nodes.size();
        for (const NetNode& s : b.spec.nodes) {
            // Hops by breadth-first search, then the least cost over edges
            // that go one hop deeper, in hop order.
            const int si = b.ref.index.at(s.id);
            std::vector<int> hops(n, -1);
            std::vector<double> cost(n, -1.0);
            hops[si] = 0;
            cost[si] = 0.0;
            std::queue<int> q;
            q.push(si);
            std::vector<int> order;
            while (!q.empty()) {
                int u = q.front();
                q.pop();
                order.push_back(u);
                for (auto e : boost::make_iterator_range(boost::out_edges(u, b.ref.graph))) {
                    int v = static_cast<int>(boost::target(e, b.ref.graph));
                    if (hops[v] < 0) {
                        hops[v] = hops[u] + 1;
                        q.push(v);
                    }
                }
            }
            for (int u : order)
                for (auto e : boost::make_iterator_range(boost::out_edges(u, b.ref.graph))) {
                    int v = static_cast<int>(boost::target(e, b.ref.graph));
                    double w = boost::get(boost::edge_weight, b.ref.graph, e);
                    if (hops[v] == hops[u] + 1 && (cost[v] < 0 || cost[u] + w < cost[v]))
                        cost[v] = cost[u] + w;
                }
            for (const NetNode& t : b.spec.nodes) {
                if (t.id == s.id)
                    continue;
                CDWordArray arcs, nodes;
                const double c = b.analyst.LeastArcsPath(s.id, t.id, arcs, nodes);
                ExpectCost(c, cost[static_cast<size_t>(b.ref.index.at(t.id))]);
                if (c >= 0) {
                    EXPECT_EQ(arcs.GetSize(), hops[static_cast<size_t>(b.ref.index.at(t.id))]);
                    EXPECT_NEAR(PathCost(b.spec, s.id, t.id, arcs, nodes), c, 1e-9 * std::max(1.0, c));
                }
            }
        }
    }
}

TEST(NetworkSearch, SnappedStopCostsAreCorrectedForTheirPositions)
{
    // Chain 1-2-3-4, arcs of cost 10. Stop 0 on arc 1 at 30 % from node 1,
    // stop 1 on arc 3 at 50 % from node 3, stop 2 on arc 1 at 80 % from
    // node 1.
    Built b(ChainSpec(4));
    ASSERT_TRUE(b.ok);
    CDWordArray stopNodes;
    stopNodes.Add(1);
    stopNodes.Add(3);
    stopNodes.Add(1);
    long arcs[] = {1, 3, 1};
    long nodes[] = {1, 3, 1};
    double percents[] = {30, 50, 80};
    long arrival[] = {-5, -5, -5};
    double costs[3];
    ASSERT_TRUE(b.analyst.ShortestPath(0, stopNodes, costs, arcs, nodes, percents, arrival));
    // Stop 1: node 3 is 20 away from node 1, reached leaving node 1 along
    // the source's own arc: 20 + 5 - 3.
    EXPECT_DOUBLE_EQ(costs[1], 22.0);
    EXPECT_EQ(arrival[1], 2);
    // Stop 2 shares the source's arc and node: |8 - 3|. Its node cost is
    // 0, which the one-to-list search reports as 1 when every target is at
    // cost 0; here node 3 is not, so 0 + 5.
    EXPECT_DOUBLE_EQ(costs[2], 5.0);
    EXPECT_EQ(arrival[0], -5);  // the source's own entry is not touched
}
