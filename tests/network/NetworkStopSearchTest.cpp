// The searches between snapped stops, driven with hand-made stop records on
// small networks, and as a property test against Boost Graph's Dijkstra on
// random networks whose arcs are split at the stops.
#include "AnalystProbe.h"
#include "StopOnArc.h"

#include "network/GeoRoute.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace tvtest;

namespace {

class StopProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::FindPath60;
    using CTvNetworkAnalyst::ShortestPathFromNodeInfo;
    using CTvNetworkAnalyst::m_LegArcIDs;
    using CTvNetworkAnalyst::m_LegNodeIDs;
};

struct Net {
    explicit Net(const NetSpec& s) : spec(s), net(s) { ok = BindAndBuild(analyst, net.network); }
    NetSpec spec;
    TestNetwork net;
    StopProbe analyst;
    int ok = 0;
};

tagNodeInfo OnNode(long nNodeID)
{
    tagNodeInfo r;
    r.m_bOnNode = 1;
    r.m_nNodeID = nNodeID;
    return r;
}

}  // namespace

TEST(NetworkStopSearch, StopsOnTheStartsArc)
{
    Net b(SquareSpec());
    ASSERT_TRUE(b.ok);
    // Ahead on the arc: the share of the forward cost, the arc once, no node.
    {
        tagNodeInfo s = OnArc(b.spec, 2, 20), t = OnArc(b.spec, 2, 70);
        CDWordArray arcs, nodes;
        CGeoRoute route;
        EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(s, t, arcs, nodes, route), 0.5 * 20, 1e-12);
        EXPECT_EQ(ToVector(arcs), (std::vector<long>{2}));
        EXPECT_TRUE(ToVector(nodes).empty());
        ExpectSections(route, {{2, 20, 70}});
    }
    // Behind on a two-way arc: the share of the backward cost; the one
    // section still runs from the smaller to the greater position.
    {
        Net c(SquareSpec(8.0));
        tagNodeInfo s = OnArc(c.spec, 2, 70), t = OnArc(c.spec, 2, 20);
        CDWordArray arcs, nodes;
        CGeoRoute route;
        EXPECT_NEAR(c.analyst.ShortestPathFromNodeInfo(s, t, arcs, nodes, route), 0.5 * 8, 1e-12);
        ExpectSections(route, {{2, 20, 70}});
    }
    // The same position costs nothing.
    {
        tagNodeInfo s = OnArc(b.spec, 2, 40), t = OnArc(b.spec, 2, 40);
        CArray<tagNodeInfo, tagNodeInfo&> stops;
        stops.Add(t);
        CArray<double, double&> costs;
        ASSERT_TRUE(b.analyst.ShortestPathFromNodeInfo(s, stops, costs));
        EXPECT_NEAR(costs[0], 0.0, 1e-12);
    }
}

TEST(NetworkStopSearch, BehindOnAOneWayArcThePathComesBackOntoIt)
{
    Net b(SquareSpec(-1.0));
    ASSERT_TRUE(b.ok);
    tagNodeInfo s = OnArc(b.spec, 2, 60), t = OnArc(b.spec, 2, 30);
    CDWordArray arcs, nodes;
    CGeoRoute route;
    // 0.4 × 20 to node 3, round the square 30 + 40 + 10, then 0.3 × 20.
    EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(s, t, arcs, nodes, route), 8 + 80 + 6, 1e-9);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{2, 3, 4, 1, 2}));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{3, 4, 1, 2}));
    ExpectSections(route, {{2, 60, 100}, {3, 0, 100}, {4, 0, 100}, {1, 0, 100}, {2, 0, 30}});
}

TEST(NetworkStopSearch, PartialSectionsRunInTheDirectionOfTravel)
{
    Net b(SquareSpec());
    ASSERT_TRUE(b.ok);
    // 30 % along arc 5 (2->5), towards node 1: back to node 2, then arc 1
    // backwards.
    tagNodeInfo s = OnArc(b.spec, 5, 30);
    tagNodeInfo t = OnNode(1);
    CDWordArray arcs, nodes;
    CGeoRoute route;
    EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(s, t, arcs, nodes, route), 0.3 * 50 + 10, 1e-9);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{5, 1}));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{2, 1}));
    ExpectSections(route, {{5, 30, 0}, {1, 0, 100}});

    // From node 4 to 25 % along arc 2, entered from its to-node 3.
    tagNodeInfo s2 = OnNode(4);
    tagNodeInfo t2 = OnArc(b.spec, 2, 25);
    CGeoRoute route2;
    EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(s2, t2, arcs, nodes, route2), 30 + 0.75 * 20, 1e-9);
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{4, 3}));
    ExpectSections(route2, {{3, 0, 100}, {2, 100, 25}});
    // Appends to what the route holds.
    EXPECT_GE(b.analyst.ShortestPathFromNodeInfo(s, t, arcs, nodes, route2), 0.0);
    EXPECT_EQ(route2.GetSectionCount(), 4);
}

TEST(NetworkStopSearch, ClosedArcsUnknownStartsAndEmptyLists)
{
    Net b(SquareSpec());
    ASSERT_TRUE(b.ok);
    tagNodeInfo s = OnArc(b.spec, 2, 50);
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    tagNodeInfo closed = OnArc(b.spec, 6, 50);
    tagNodeInfo reachable = OnNode(5);
    stops.Add(closed);
    stops.Add(reachable);
    CArray<CDWordArray, CDWordArray&> arcPaths, nodePaths;
    CArray<double, double&> costs;
    ASSERT_TRUE(b.analyst.ShortestPathFromNodeInfo(s, stops, arcPaths, nodePaths, costs, TRUE));
    ASSERT_EQ(costs.GetSize(), 2);
    EXPECT_EQ(costs[0], -1.0);
    EXPECT_EQ(arcPaths[0].GetSize(), 0);
    EXPECT_EQ(nodePaths[0].GetSize(), 0);
    EXPECT_NEAR(costs[1], 0.5 * 20 + 50, 1e-9);
    EXPECT_EQ(ToVector(arcPaths[1]), (std::vector<long>{2, 5}));
    EXPECT_EQ(ToVector(nodePaths[1]), (std::vector<long>{2, 5}));

    // Without paths the path arrays are left empty.
    ASSERT_TRUE(b.analyst.ShortestPathFromNodeInfo(s, stops, arcPaths, nodePaths, costs, FALSE));
    EXPECT_EQ(arcPaths[1].GetSize(), 0);
    EXPECT_NEAR(costs[1], 60, 1e-9);

    // The two-stop form on a closed arc: -1.0.
    CDWordArray arcs, nodes;
    CGeoRoute route;
    EXPECT_EQ(b.analyst.ShortestPathFromNodeInfo(s, closed, arcs, nodes, route), -1.0);
    EXPECT_EQ(route.GetSectionCount(), 0);

    // No stops, an unknown start arc or node: FALSE.
    CArray<tagNodeInfo, tagNodeInfo&> none;
    EXPECT_FALSE(b.analyst.ShortestPathFromNodeInfo(s, none, costs));
    tagNodeInfo unknownArc = OnArc(b.spec, 2, 50);
    unknownArc.m_nArcID = 99;
    EXPECT_FALSE(b.analyst.ShortestPathFromNodeInfo(unknownArc, stops, costs));
    tagNodeInfo unknownNode = OnNode(42);
    EXPECT_FALSE(b.analyst.ShortestPathFromNodeInfo(unknownNode, stops, costs));
    EXPECT_EQ(b.analyst.ShortestPathFromNodeInfo(42, 1, arcs, nodes), -1.0);
    // An unknown destination is never reached.
    CArray<tagNodeInfo, tagNodeInfo&> unknown;
    unknown.Add(unknownNode);
    unknown.Add(reachable);
    ASSERT_TRUE(b.analyst.ShortestPathFromNodeInfo(s, unknown, costs));
    EXPECT_EQ(costs[0], -1.0);
    EXPECT_NEAR(costs[1], 60, 1e-9);

    // The work arrays hold one entry per arc state.
    EXPECT_EQ(b.analyst.m_nWorkSize, 2 * 6 + 2);
}

TEST(NetworkStopSearch, NodeStopsAndTheTwoNodeForm)
{
    Net b(SquareSpec());
    ASSERT_TRUE(b.ok);
    CDWordArray arcs, nodes;
    arcs.Add(77);
    EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(1, 3, arcs, nodes), 30, 1e-12);
    // Appended to what the arrays held.
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{77, 1, 2}));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{1, 2, 3}));
    // From a node to itself the path must turn round somewhere, which it may
    // not do straight back along an arc: from the dead end 5 out along arc
    // 5, round the square and back.
    CDWordArray a2, n2;
    EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(5, 5, a2, n2), 200, 1e-12);
    // (either way round the square costs the same)
    ASSERT_EQ(a2.GetSize(), 6);
    EXPECT_EQ(ToVector(a2).front(), 5);
    EXPECT_EQ(ToVector(a2).back(), 5);
    EXPECT_EQ(ToVector(n2).size(), 7u);
    EXPECT_EQ(ToVector(n2).front(), 5);
    EXPECT_EQ(ToVector(n2).back(), 5);
    // A dead end with nothing to turn round by: unreachable.
    NetSpec chain = ChainSpec(3);
    Net c(chain);
    ASSERT_TRUE(c.ok);
    CDWordArray a3, n3;
    EXPECT_EQ(c.analyst.ShortestPathFromNodeInfo(3, 3, a3, n3), -1.0);
    EXPECT_EQ(a3.GetSize(), 0);
}

TEST(NetworkStopSearch, TurnTablesAllowTurningRoundUnlessForbidden)
{
    NetSpec chain = ChainSpec(3);  // 1-2-3, arcs 1 and 2, cost 10 both ways
    Net b(chain);
    ASSERT_TRUE(b.ok);
    CDWordArray arcs, nodes;
    EXPECT_EQ(b.analyst.ShortestPathFromNodeInfo(3, 3, arcs, nodes), -1.0);

    // With the turn tables in use a path may run an arc straight back.
    CDatasetVector* turns = AddTurnTable(b.net.Source(), "Turns", {{1, 1, 1, 5.0}});
    ASSERT_TRUE(turns);
    ASSERT_TRUE(BindTurns(b.analyst, turns));
    ASSERT_TRUE(b.analyst.IsOpenTRN());
    EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(3, 3, arcs, nodes), 20, 1e-12);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{2, 2}));
    // Stops on arcs are still reached directly.
    tagNodeInfo s = OnArc(chain, 1, 50);
    tagNodeInfo t = OnArc(chain, 1, 20);
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    stops.Add(t);
    CArray<double, double&> costs;
    ASSERT_TRUE(b.analyst.ShortestPathFromNodeInfo(s, stops, costs));
    EXPECT_NEAR(costs[0], 3, 1e-12);

    // A forbidden turn round at node 2: the path turns round at node 1.
    CDatasetVector* forbid = AddTurnTable(b.net.Source(), "Turns2", {{2, 2, 2, -1.0}});
    ASSERT_TRUE(forbid);
    ASSERT_TRUE(BindTurns(b.analyst, forbid));
    CDWordArray arcs2, nodes2;
    EXPECT_NEAR(b.analyst.ShortestPathFromNodeInfo(3, 3, arcs2, nodes2), 40, 1e-12);
    EXPECT_EQ(ToVector(arcs2), (std::vector<long>{2, 1, 1, 2}));
}

// Several arrivals at the end of the start's arc before a far stop is
// reached: each re-values a stop on the start's arc, but the search must
// still go on until the far stop is reached.
TEST(NetworkStopSearch, RevaluedStopsDoNotEndTheSearchEarly)
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 100, 0);
    s.AddNode(3, 200, 0);
    s.AddNode(4, 200, 100);
    s.AddNode(5, 200, -100);
    s.AddNode(9, -100, 0);
    s.AddArc(1, 2, 100, 100);  // 1: the start's arc
    s.AddArc(2, 3, 1, 1);
    s.AddArc(3, 4, 1, 1);
    s.AddArc(4, 2, 1, 1);
    s.AddArc(3, 5, 1, 1);
    s.AddArc(5, 2, 1, 1);
    s.AddArc(1, 9, 200, 200);
    Net b(s);
    ASSERT_TRUE(b.ok);
    tagNodeInfo start = OnArc(s, 1, 50);
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    stops.Add(OnArc(s, 1, 70));
    stops.Add(OnNode(9));
    CArray<double, double&> costs;
    ASSERT_TRUE(b.analyst.ShortestPathFromNodeInfo(start, stops, costs));
    EXPECT_NEAR(costs[0], 20, 1e-9);
    EXPECT_NEAR(costs[1], 250, 1e-9);
}

// ---------------------------------------------------------------------------
// Property test: random networks, random stops, Boost on the split graph
// ---------------------------------------------------------------------------
namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, double>>;

// The network with every arc that carries stops split at them. Vertex of a
// stop: its node's vertex when it stands on a node, else a vertex of its own.
struct SplitGraph {
    SplitGraph(const NetSpec& spec, const std::vector<tagNodeInfo>& stops) : g(spec.nodes.size())
    {
        std::map<long, int> index;
        for (size_t i = 0; i < spec.nodes.size(); ++i)
            index[spec.nodes[i].id] = static_cast<int>(i);
        std::map<long, std::vector<std::pair<double, int>>> onArc;
        vertexOf.resize(stops.size());
        for (size_t i = 0; i < stops.size(); ++i) {
            if (stops[i].m_bOnNode) {
                vertexOf[i] = index.at(stops[i].m_nNodeID);
            } else {
                vertexOf[i] = static_cast<int>(boost::add_vertex(g));
                onArc[stops[i].m_nArcID].push_back({stops[i].m_dPercent, vertexOf[i]});
            }
        }
        for (size_t k = 0; k < spec.arcs.size(); ++k) {
            const NetArc& a = spec.arcs[k];
            std::vector<std::pair<double, int>> chain{{0.0, index.at(a.from)}};
            auto it = onArc.find(static_cast<long>(k + 1));
            if (it != onArc.end()) {
                std::sort(it->second.begin(), it->second.end());
                chain.insert(chain.end(), it->second.begin(), it->second.end());
            }
            chain.push_back({100.0, index.at(a.to)});
            for (size_t j = 0; j + 1 < chain.size(); ++j) {
                const double share = (chain[j + 1].first - chain[j].first) * 0.01;
                if (a.ft >= 0)
                    boost::add_edge(chain[j].second, chain[j + 1].second, share * a.ft, g);
                if (a.tf >= 0)
                    boost::add_edge(chain[j + 1].second, chain[j].second, share * a.tf, g);
            }
        }
    }
    std::vector<double> From(int v) const
    {
        std::vector<double> dist(boost::num_vertices(g));
        boost::dijkstra_shortest_paths(g, v, boost::distance_map(dist.data()));
        for (double& d : dist)
            if (d == std::numeric_limits<double>::max())
                d = -1.0;
        return dist;
    }
    Graph g;
    std::vector<int> vertexOf;
};

// The cost of a reported path, walked point by point: the start (its
// position on its arc unless it stands on a node), the nodes passed, the end;
// each arc listed joins two neighbouring points. -1 when the path is not one.
double PathCost(const NetSpec& spec, const tagNodeInfo& s, const tagNodeInfo& t, const CDWordArray& arcs,
                const CDWordArray& nodes)
{
    struct Pt {
        long node;  // -1 for a stop part-way along an arc
        long arc;
        double p;
    };
    std::vector<Pt> pts;
    if (!s.m_bOnNode)
        pts.push_back({-1, s.m_nArcID, s.m_dPercent});
    for (long id : ToVector(nodes))
        pts.push_back({id, 0, 0});
    if (!t.m_bOnNode)
        pts.push_back({-1, t.m_nArcID, t.m_dPercent});
    if (pts.size() != static_cast<size_t>(arcs.GetSize()) + 1)
        return -1.0;
    const double bad = std::numeric_limits<double>::infinity();
    double total = 0.0;
    for (int i = 0; i < arcs.GetSize(); ++i) {
        const long id = static_cast<long>(arcs[i]);
        const NetArc& a = spec.arcs[static_cast<size_t>(id - 1)];
        const Pt& u = pts[static_cast<size_t>(i)];
        const Pt& v = pts[static_cast<size_t>(i) + 1];
        auto w = [&](double share, double weight) { return weight < 0 ? bad : share * weight; };
        double c = bad;
        if (u.node >= 0 && v.node >= 0) {
            if (u.node == a.from && v.node == a.to)
                c = std::min(c, w(1, a.ft));
            if (u.node == a.to && v.node == a.from)
                c = std::min(c, w(1, a.tf));
        } else if (u.node < 0 && v.node < 0) {
            if (u.arc != id || v.arc != id)
                return -1.0;
            c = v.p >= u.p ? w((v.p - u.p) * 0.01, a.ft) : w((u.p - v.p) * 0.01, a.tf);
        } else if (u.node < 0) {
            if (u.arc != id)
                return -1.0;
            if (v.node == a.to)
                c = std::min(c, w((100 - u.p) * 0.01, a.ft));
            if (v.node == a.from)
                c = std::min(c, w(u.p * 0.01, a.tf));
        } else {
            if (v.arc != id)
                return -1.0;
            if (u.node == a.from)
                c = std::min(c, w(v.p * 0.01, a.ft));
            if (u.node == a.to)
                c = std::min(c, w((100 - v.p) * 0.01, a.tf));
        }
        if (c == bad)
            return -1.0;
        total += c;
    }
    return total;
}

}  // namespace

TEST(NetworkStopSearch, CostsBetweenRandomStopsEqualBoostOnTheSplitGraph)
{
    // Seeds 15 and 16 run with the turn tables in use (one entry, for arcs
    // that do not exist): then an arc may be run straight back, which never
    // lowers a cost either.
    for (uint32_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(seed);
        Net b(RandomSpec(seed, 25, 40, 0.25, 0.1));
        ASSERT_TRUE(b.ok);
        if (seed >= 15) {
            CDatasetVector* turns =
                AddTurnTable(b.net.Source(), "Turns", {{b.spec.nodes[0].id, 9998, 9999, 1.0}});
            ASSERT_TRUE(turns);
            ASSERT_TRUE(BindTurns(b.analyst, turns));
            ASSERT_TRUE(b.analyst.IsOpenTRN());
        }
        std::mt19937 rng(seed * 7919u);
        std::uniform_int_distribution<size_t> pickArc(0, b.spec.arcs.size() - 1);
        std::uniform_real_distribution<double> pct(0.0, 100.0);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int round = 0; round < 12; ++round) {
            std::vector<tagNodeInfo> stops;
            for (int i = 0; i < 8; ++i) {
                const long arc = static_cast<long>(pickArc(rng)) + 1;
                double p = pct(rng);
                if (unit(rng) < 0.1)
                    p = unit(rng) < 0.5 ? 0.0 : 100.0;
                tagNodeInfo r = OnArc(b.spec, arc, p);
                if (unit(rng) < 0.2) {
                    r = OnNode(unit(rng) < 0.5 ? r.m_nFNodeID : r.m_nTNodeID);
                }
                stops.push_back(r);
            }
            if (round % 3 == 0)
                stops.push_back(OnArc(b.spec, stops[0].m_bOnNode ? 1 : stops[0].m_nArcID, pct(rng)));
            SplitGraph ref(b.spec, stops);
            tagNodeInfo start = stops[0];
            CArray<tagNodeInfo, tagNodeInfo&> dests;
            for (size_t i = 1; i < stops.size(); ++i)
                dests.Add(stops[i]);
            CArray<CDWordArray, CDWordArray&> arcPaths, nodePaths;
            CArray<double, double&> costs;
            ASSERT_TRUE(b.analyst.ShortestPathFromNodeInfo(start, dests, arcPaths, nodePaths, costs, TRUE));
            const std::vector<double> dist = ref.From(ref.vertexOf[0]);
            for (size_t i = 1; i < stops.size(); ++i) {
                // A stop on the start's node is reached only by a loop; the
                // split graph has it at 0.
                if (ref.vertexOf[i] == ref.vertexOf[0] && start.m_bOnNode)
                    continue;
                const double want = dist[static_cast<size_t>(ref.vertexOf[i])];
                const double got = costs[static_cast<int>(i - 1)];
                SCOPED_TRACE(testing::Message() << "round " << round << " stop " << i);
                if (want < 0) {
                    EXPECT_EQ(got, -1.0);
                    continue;
                }
                EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, want));
                // The route form finds the same cost and a route that costs it.
                CDWordArray arcs, nodes;
                CGeoRoute route;
                tagNodeInfo t = stops[i];
                const double c2 = b.analyst.ShortestPathFromNodeInfo(start, t, arcs, nodes, route);
                EXPECT_NEAR(c2, want, 1e-9 * std::max(1.0, want));
                EXPECT_NEAR(PathCost(b.spec, start, t, arcs, nodes), c2, 1e-7 * std::max(1.0, c2));
                EXPECT_EQ(ToVector(arcPaths[static_cast<int>(i - 1)]), ToVector(arcs));
            }
        }
    }
}
