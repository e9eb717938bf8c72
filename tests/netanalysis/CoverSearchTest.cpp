// The bounded search of service areas and the cover route built from it:
// hand-made networks for the exact pieces and the limits, and random networks
// against Boost Graph's Dijkstra for the settled nodes, their costs and the
// covered cost.
#include "network/AnalystProbe.h"

#include "network/GeoRoute.h"
#include "support/TvTestNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace tvtest;

namespace {

class CoverProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::GetCoverRoute;
    using CTvNetworkAnalyst::GetCoverSign;
    using CTvNetworkAnalyst::m_ViaNodeIDs;
};

// The two arrays of one bounded search, freed as the search's callers free them.
struct CoverArrays {
    unsigned char* state = nullptr;
    double* cost = nullptr;
    CoverArrays() = default;
    CoverArrays(const CoverArrays&) = delete;
    CoverArrays& operator=(const CoverArrays&) = delete;
    ~CoverArrays()
    {
        delete[] state;
        delete[] cost;
    }
};

struct Piece {
    long arc;
    double from;
    double to;
    double fromMeasure;
    double toMeasure;
};

std::vector<Piece> PiecesOf(const CGeoRoute& route)
{
    std::vector<Piece> out;
    for (long i = 0; i < route.GetSectionCount(); ++i) {
        const CGeoSection s = route.GetSectionAt(i);
        out.push_back({s.m_nLineID, s.m_dFromPos, s.m_dToPos, s.m_dFromMeasure, s.m_dToMeasure});
    }
    return out;
}

void ExpectPieces(const CGeoRoute& route, const std::vector<Piece>& expected)
{
    const std::vector<Piece> got = PiecesOf(route);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].arc, expected[i].arc);
        EXPECT_NEAR(got[i].from, expected[i].from, 1e-9);
        EXPECT_NEAR(got[i].to, expected[i].to, 1e-9);
        EXPECT_NEAR(got[i].fromMeasure, expected[i].fromMeasure, 1e-9);
        EXPECT_NEAR(got[i].toMeasure, expected[i].toMeasure, 1e-9);
    }
}

struct Net {
    explicit Net(const NetSpec& s) : spec(s), net(s) { ok = BindAndBuild(analyst, net.network); }
    long Index(long id) const { return analyst.FindIndex(id); }
    NetSpec spec;
    TestNetwork net;
    CoverProbe analyst;
    int ok = 0;
};

}  // namespace

TEST(CoverSearch, ChainCoversWholeAndPartialArcs)
{
    Net n(ChainSpec(3));
    ASSERT_TRUE(n.ok);
    CoverArrays a;
    ASSERT_EQ(n.analyst.GetCoverSign(n.Index(1), a.state, a.cost, 15.0, -1, -1.0, -1.0), 1);
    EXPECT_EQ(a.state[n.Index(1)] & 1, 1);
    EXPECT_EQ(a.state[n.Index(2)] & 1, 1);
    // Node 3 was labelled at 20 but lies beyond the budget.
    EXPECT_EQ(a.state[n.Index(3)], 0x80);
    EXPECT_DOUBLE_EQ(a.cost[n.Index(3)], 20.0);

    CGeoRoute route;
    n.analyst.m_ViaNodeIDs.RemoveAll();
    EXPECT_DOUBLE_EQ(n.analyst.GetCoverRoute(a.state, a.cost, 15.0, route, -1), 15.0);
    ExpectPieces(route, {{1, 0, 100, 0, 10}, {2, 0, 50, 10, 15}});
    // The covered nodes are appended to the via-node list.
    ASSERT_EQ(n.analyst.m_ViaNodeIDs.GetSize(), 2);
    EXPECT_EQ(n.analyst.m_ViaNodeIDs[0], 1u);
    EXPECT_EQ(n.analyst.m_ViaNodeIDs[1], 2u);
}

TEST(CoverSearch, UnreachedMiddleGivesAPieceFromEachEnd)
{
    Net n(TriangleSpec());
    ASSERT_TRUE(n.ok);
    CoverArrays a;
    ASSERT_EQ(n.analyst.GetCoverSign(n.Index(1), a.state, a.cost, 8.5, -1, -1.0, -1.0), 1);
    CGeoRoute route;
    // Arc 1 keeps 8.5 from N1 and 0.5 from N2: 9 of its 10, in two pieces.
    EXPECT_DOUBLE_EQ(n.analyst.GetCoverRoute(a.state, a.cost, 8.5, route, -1), 17.0);
    ExpectPieces(route, {{1, 0, 85, 0, 8.5}, {1, 95, 100, 8.5, 8}, {2, 0, 100, 0, 4}, {3, 0, 100, 4, 8}});
}

TEST(CoverSearch, OneWayArcIsEnteredOnlyFromItsOpenEnd)
{
    // The triangle with arc 1 runnable only from N2 to N1: N1's end reaches
    // nothing into it, N2's end its 0.5.
    NetSpec s = TriangleSpec();
    s.arcs[0].ft = -1;
    Net n(s);
    ASSERT_TRUE(n.ok);
    CoverArrays a;
    ASSERT_EQ(n.analyst.GetCoverSign(n.Index(1), a.state, a.cost, 8.5, -1, -1.0, -1.0), 1);
    CGeoRoute route;
    EXPECT_DOUBLE_EQ(n.analyst.GetCoverRoute(a.state, a.cost, 8.5, route, -1), 8.5);
    ExpectPieces(route, {{2, 0, 100, 0, 4}, {1, 95, 100, 8.5, 8}, {3, 0, 100, 4, 8}});
}

TEST(CoverSearch, BudgetLimitHasATolerance)
{
    struct Case {
        double max;
        bool settled;
    };
    const Case cases[] = {{10.0, true}, {10.0 + 1e-12, true}, {10.0 - 1e-12, true}, {10.0 - 2e-10, false},
                          {9.0, false}};
    Net n(ChainSpec(2));
    ASSERT_TRUE(n.ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        CoverArrays a;
        ASSERT_EQ(n.analyst.GetCoverSign(n.Index(1), a.state, a.cost, c.max, -1, -1.0, -1.0), 1);
        EXPECT_EQ(a.state[n.Index(2)], c.settled ? 0x81 : 0x80);
        EXPECT_DOUBLE_EQ(a.cost[n.Index(2)], 10.0);
        EXPECT_EQ(a.state[n.Index(1)], 1);
    }
}

TEST(CoverSearch, FailsWithoutAStartItCanLeave)
{
    NetSpec s = ChainSpec(2);
    s.AddNode(3, 50, 50);  // no arc touches it
    Net n(s);
    ASSERT_TRUE(n.ok);
    {
        // The arrays are made before the start is found isolated; the caller frees them.
        CoverArrays a;
        EXPECT_EQ(n.analyst.GetCoverSign(n.Index(3), a.state, a.cost, 15.0, -1, -1.0, -1.0), 0);
        EXPECT_NE(a.state, nullptr);
        EXPECT_NE(a.cost, nullptr);
    }
    for (long bad : {-1L, 3L, 100L}) {
        CoverArrays a;
        EXPECT_EQ(n.analyst.GetCoverSign(bad, a.state, a.cost, 15.0, -1, -1.0, -1.0), 0);
    }
    {
        // A start cost beyond the budget.
        CoverArrays a;
        EXPECT_EQ(n.analyst.GetCoverSign(n.Index(1), a.state, a.cost, 5.0, 1, 6.0, 4.0), 0);
    }
    {
        // Arrays handed in are reused and cleared.
        CoverArrays a;
        a.state = new unsigned char[3];
        a.cost = new double[3];
        std::fill(a.state, a.state + 3, 0xFF);
        std::fill(a.cost, a.cost + 3, 99.0);
        unsigned char* keep = a.state;
        ASSERT_EQ(n.analyst.GetCoverSign(n.Index(1), a.state, a.cost, 5.0, -1, -1.0, -1.0), 1);
        EXPECT_EQ(a.state, keep);
        EXPECT_EQ(a.state[n.Index(3)], 0);
        EXPECT_EQ(a.cost[n.Index(3)], 0.0);
        EXPECT_EQ(a.state[n.Index(2)], 0x80);
    }
}

TEST(CoverSearch, CentreInsideAnArc)
{
    // A centre at 40 % of arc 2 (N2 -> N3): 4 to N2, 6 to N3.
    Net n(ChainSpec(3));
    ASSERT_TRUE(n.ok);
    {
        CoverArrays a;
        ASSERT_EQ(n.analyst.GetCoverSign(n.Index(2), a.state, a.cost, 8.0, 2, 4.0, 6.0), 1);
        EXPECT_DOUBLE_EQ(a.cost[n.Index(2)], 4.0);
        EXPECT_DOUBLE_EQ(a.cost[n.Index(3)], 6.0);
        EXPECT_EQ(a.state[n.Index(3)] & 1, 1);
        EXPECT_EQ(a.state[n.Index(1)], 0x80);
        CGeoRoute route;
        // The key arc is whole once both its ends are reached.
        EXPECT_DOUBLE_EQ(n.analyst.GetCoverRoute(a.state, a.cost, 8.0, route, 2), 14.0);
        ExpectPieces(route, {{1, 60, 100, 8, 4}, {2, 0, 100, 4, 6}});
    }
    {
        // With 5 the budget ends halfway between the centre and N3.
        CoverArrays a;
        ASSERT_EQ(n.analyst.GetCoverSign(n.Index(2), a.state, a.cost, 5.0, 2, 4.0, 6.0), 1);
        EXPECT_EQ(a.state[n.Index(3)], 0x80);
        CGeoRoute route;
        EXPECT_DOUBLE_EQ(n.analyst.GetCoverRoute(a.state, a.cost, 5.0, route, 2), 10.0);
        const std::vector<Piece> got = PiecesOf(route);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].arc, 1);
        EXPECT_NEAR(got[0].from, 90, 1e-9);
        EXPECT_NEAR(got[0].to, 100, 1e-9);
        EXPECT_EQ(got[1].arc, 2);
        EXPECT_NEAR(got[1].from, 0, 1e-9);
        EXPECT_NEAR(got[1].to, 90, 1e-9);
    }
}

TEST(CoverSearch, TurnTables)
{
    // Chain N1 - N2 - N3 (arcs 1 and 2, cost 10) with turns at N2.
    struct Case {
        const char* name;
        std::vector<NetTurn> turns;
        long start;
        long keyArc;
        double startCost;
        double farCost;
        std::map<long, double> settled;  // node ID -> cost; the rest unsettled
    };
    const Case cases[] = {
        {"penalised turn", {{2, 1, 2, 5}}, 1, -1, -1, -1, {{1, 0}, {2, 10}, {3, 25}}},
        {"forbidden turn is never taken", {{2, 1, 2, -1}}, 1, -1, -1, -1, {{1, 0}, {2, 10}}},
        {"forbidden the other way only", {{2, 2, 1, -1}}, 1, -1, -1, -1, {{1, 0}, {2, 10}, {3, 20}}},
        // A centre at 30 % of arc 1 starting at N2: leaving along arc 1, the
        // key arc, is no turn, though the U-turn on it is forbidden.
        {"leaving along the key arc", {{2, 1, 1, -1}, {2, 1, 2, 7}}, 2, 1, 7, 3, {{1, 3}, {2, 7}, {3, 24}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net n(ChainSpec(3));
        ASSERT_TRUE(n.ok);
        CDatasetVector* turns = AddTurnTable(n.net.Source(), "Turns", c.turns);
        ASSERT_TRUE(BindTurns(n.analyst, turns));
        ASSERT_TRUE(n.analyst.IsOpenTRN());
        CoverArrays a;
        ASSERT_EQ(n.analyst.GetCoverSign(n.Index(c.start), a.state, a.cost, 0.0, c.keyArc, c.startCost, c.farCost), 1);
        for (long id = 1; id <= 3; ++id) {
            SCOPED_TRACE(id);
            auto it = c.settled.find(id);
            EXPECT_EQ((a.state[n.Index(id)] & 0x7F) != 0, it != c.settled.end());
            if (it != c.settled.end()) {
                EXPECT_DOUBLE_EQ(a.cost[n.Index(id)], it->second);
            }
        }
    }
}

TEST(CoverSearch, SettlesWhatBoostReachesWithinTheBudget)
{
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        NetSpec spec = RandomSpec(seed, 40, 70, 0.15, 0.1);
        // Two-way arcs cost the same both ways, so that the covered cost of
        // an arc is a plain share of it.
        for (NetArc& a : spec.arcs)
            if (a.tf >= 0)
                a.tf = a.ft;
        Net n(spec);
        ASSERT_TRUE(n.ok);
        const RefCosts costs(spec);
        for (size_t si = 0; si < spec.nodes.size(); si += 7) {
            const long start = spec.nodes[si].id;
            const std::vector<double> ref = costs.From(start);
            for (double M : {0.0, 40.0, 150.0}) {
                SCOPED_TRACE(M);
                CoverArrays a;
                const int ok = n.analyst.GetCoverSign(n.Index(start), a.state, a.cost, M, -1, -1.0, -1.0);
                if (n.analyst.RecordsOfNode(start).empty()) {
                    EXPECT_EQ(ok, 0);
                    continue;
                }
                ASSERT_EQ(ok, 1);
                auto settled = [&](long id) { return (a.state[n.Index(id)] & 0x7F) != 0; };
                auto dist = [&](long id) { return a.cost[n.Index(id)]; };
                for (const NetNode& node : spec.nodes) {
                    const double d = ref[costs.Index(node.id)];
                    const bool within = d >= 0 && (M <= 1e-10 || d <= M + 1e-10);
                    EXPECT_EQ(settled(node.id), within) << node.id;
                    if (within) {
                        EXPECT_NEAR(dist(node.id), d, 1e-9);
                    }
                }
                if (M <= 1e-10)
                    continue;
                // A node beyond the budget next to a settled one is labelled
                // only, with the least cost over its settled neighbours.
                std::map<long, double> labelled;
                for (const NetArc& arc : spec.arcs) {
                    auto offer = [&](long from, long to, double w) {
                        if (w < 0 || !settled(from) || settled(to))
                            return;
                        auto it = labelled.find(to);
                        const double c = dist(from) + w;
                        if (it == labelled.end() || c < it->second)
                            labelled[to] = c;
                    };
                    offer(arc.from, arc.to, arc.ft);
                    offer(arc.to, arc.from, arc.tf);
                }
                for (const NetNode& node : spec.nodes) {
                    if (settled(node.id))
                        continue;
                    auto it = labelled.find(node.id);
                    EXPECT_EQ(a.state[n.Index(node.id)], it == labelled.end() ? 0 : 0x80) << node.id;
                    if (it != labelled.end()) {
                        EXPECT_NEAR(dist(node.id), it->second, 1e-9) << node.id;
                    }
                }
                // The covered cost: each arc as far into it as its open ends reach.
                double expected = 0.0;
                for (const NetArc& arc : spec.arcs) {
                    const double c = arc.ft;
                    double share = 0.0;
                    if (arc.ft >= 0 && settled(arc.from))
                        share += c > 0 ? (M - dist(arc.from)) / c : 1.0;
                    if (arc.tf >= 0 && settled(arc.to))
                        share += arc.tf > 0 ? (M - dist(arc.to)) / arc.tf : 1.0;
                    expected += c * std::min(1.0, share);
                }
                CGeoRoute route;
                EXPECT_NEAR(n.analyst.GetCoverRoute(a.state, a.cost, M, route, -1), expected, 1e-7);
                // A piece that starts or ends at an arc's end carries that
                // node's cost there, and the budget where it stops inside.
                for (const Piece& p : PiecesOf(route)) {
                    const NetArc& arc = spec.arcs[static_cast<size_t>(p.arc - 1)];
                    EXPECT_LE(p.from, p.to);
                    EXPECT_GE(p.from, -1e-9);
                    EXPECT_LE(p.to, 100 + 1e-9);
                    EXPECT_NEAR(p.fromMeasure, p.from < 1e-9 ? dist(arc.from) : M, 1e-7);
                    EXPECT_NEAR(p.toMeasure, p.to > 100 - 1e-9 ? dist(arc.to) : M, 1e-7);
                }
            }
        }
    }
}
