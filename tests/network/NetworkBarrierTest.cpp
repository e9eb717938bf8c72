// Barriers, road rules, lane lists and impedance updates of the network
// model, through the reference engine.
#include "AnalystProbe.h"
#include "network/TvBarrierCore.h"

#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace tvtest;

namespace {

// A 4 × 4 grid (nodes 1..16, arcs 1..12 along the rows, 13..24 along the
// columns, cost 10) in which arc 5 (6 -> 7) is one-way.
NetSpec BarrierSpec()
{
    NetSpec spec = GridSpec(4, 4);
    spec.arcs[4].tf = -1.0;
    return spec;
}

struct Net {
    explicit Net(const NetSpec& s = BarrierSpec()) : spec(s), net(s) { built = BindAndBuild(analyst, net.network); }
    double Cost(long from, long to)
    {
        CDWordArray arcs, nodes;
        return analyst.ShortestPath(from, to, arcs, nodes);
    }
    NetSpec spec;
    TestNetwork net;
    AnalystProbe analyst;
    int built = 0;
};

// Every record of every node: (node ID, arc ID, neighbour index, cost).
std::vector<std::tuple<long, long, long, double>> Snapshot(const AnalystProbe& a)
{
    std::vector<std::tuple<long, long, long, double>> out;
    for (int i = 0; i < a.m_NodeIDs.GetSize(); ++i)
        for (const AdjacencyRecord& r : a.Records(i))
            out.emplace_back(a.m_NodeIDs[i], r.nArcID, r.nNeighbour, r.dCost);
    return out;
}

// Writes a Long field "Rule" with a code per arc ID.
void SetRules(CDatasetVector* net, const std::map<long, long>& codes)
{
    CTvEngToolKit::CreateValidField(net, "Rule", dbLong, 4, 0);
    CTvQueryDef def;
    CTvRecordset* rs = net->Query(def);
    ASSERT_NE(rs, nullptr);
    for (const auto& [id, code] : codes) {
        ASSERT_TRUE(rs->SeekID(id));
        rs->Edit();
        rs->SetFieldValue("Rule", COleVariant(code));
        ASSERT_TRUE(rs->Update());
    }
    net->ReleaseRecordset(rs);
}

}  // namespace

// ---------------------------------------------------------------------------
// Barrier nodes
// ---------------------------------------------------------------------------
TEST(NetworkBarriers, NodesCloseOnceAndReopen)
{
    Net n;
    ASSERT_TRUE(n.built);
    AnalystProbe& a = n.analyst;
    EXPECT_EQ(a.AddBarrierNodes(DWords({6, 6})), 1);
    EXPECT_EQ(a.AddBarrierNodes(DWords({})), 0);
    EXPECT_EQ(a.AddBarrierNodes(DWords({99, 6, 11})), 1);  // unknown and closed are skipped
    CDWordArray got;
    EXPECT_TRUE(a.GetBarrierNodes(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{6, 11}));
    EXPECT_EQ(a.m_AdjLists[a.FindIndex(6)], nullptr);

    // The searches neither enter nor leave a barrier node.
    EXPECT_EQ(n.Cost(6, 1), -1.0);
    EXPECT_EQ(n.Cost(1, 6), -1.0);
    EXPECT_EQ(n.Cost(5, 7), 40.0);  // around 6 (7 -> 6 is one-way the other way)

    EXPECT_EQ(a.CancelBarrierNodes(DWords({6, 6, 99})), 1);
    EXPECT_EQ(n.Cost(1, 6), 20.0);
    EXPECT_TRUE(a.GetBarrierNodes(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{11}));
    EXPECT_EQ(a.SetBarrierNodes(DWords({2, 3})), 2);
    EXPECT_TRUE(a.GetBarrierNodes(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{2, 3}));
    EXPECT_TRUE(a.CancelAllBarrierNodes());
    EXPECT_FALSE(a.GetBarrierNodes(got));
    EXPECT_EQ(got.GetSize(), 0);
    EXPECT_EQ(n.Cost(1, 4), 30.0);

    // Node indexes, as allocation gives them.
    CDWordArray idx;
    idx.Add(static_cast<DWORD>(a.FindIndex(16)));
    EXPECT_TRUE(a.SetDemandNodesToBarrier(idx));
    EXPECT_FALSE(a.SetDemandNodesToBarrier(idx));  // closed already
    EXPECT_EQ(n.Cost(1, 16), -1.0);
}

TEST(NetworkBarriers, NothingBeforeAModel)
{
    TestNetwork net(BarrierSpec());
    AnalystProbe a;
    a.SetDatasetNetwork(net.network);
    EXPECT_EQ(a.AddBarrierNodes(DWords({1, 2})), 0);
    EXPECT_FALSE(a.CancelAllBarrierNodes());
    EXPECT_FALSE(a.CancelAllBarrierArcs());
    EXPECT_EQ(a.UpdateEdgeImp(1, 1, 2, 5.0), -1000.0);
    EXPECT_EQ(a.GetEdgeImp(1, 1, 2), -1.0);

    // CancelAllBarrierNodes without a model keeps the list.
    a.SetFTWeightField("FT");
    a.SetTFWeightField("TF");
    ASSERT_TRUE(a.CreateAdjMatrix());
    EXPECT_EQ(a.AddBarrierNodes(DWords({1})), 1);
    a.DeleteAdjMatrix();
    EXPECT_FALSE(a.CancelAllBarrierNodes());
    CDWordArray got;
    EXPECT_TRUE(a.GetBarrierNodes(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{1}));
    // The destructor frees the parked list (the leak check would tell).
}

// ---------------------------------------------------------------------------
// Barrier arcs
// ---------------------------------------------------------------------------
TEST(NetworkBarriers, ArcsCloseBothWays)
{
    Net n;
    ASSERT_TRUE(n.built);
    AnalystProbe& a = n.analyst;
    const auto before = Snapshot(a);
    EXPECT_EQ(a.AddBarrierArcs(DWords({12})), 1);  // 15 - 16
    CDWordArray got;
    EXPECT_TRUE(a.GetBarrierArcs(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{12}));
    EXPECT_EQ(a.m_BarrierArcs.GetSize(), 2);
    EXPECT_EQ(n.Cost(15, 16), 30.0);  // around by 11, 12 and the columns
    EXPECT_EQ(n.Cost(16, 15), 30.0);

    // Given twice: counted twice, closed once; an unknown ID is not counted.
    EXPECT_EQ(a.AddBarrierArcs(DWords({1, 1, 999})), 2);
    EXPECT_EQ(a.m_BarrierArcs.GetSize(), 4);
    // The one-way arc makes one entry.
    EXPECT_EQ(a.AddBarrierArcs(DWords({5})), 1);
    EXPECT_EQ(a.m_BarrierArcs.GetSize(), 5);
    EXPECT_TRUE(a.GetBarrierArcs(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{12, 1, 5}));
    EXPECT_EQ(a.UpdateEdgeImp(12, 15, 16, 3.0), -1000.0);  // closed by the barrier
    EXPECT_EQ(a.GetEdgeImp(12, 15, 16), -1.0);

    // The one-way arc is reopened but not counted; the two-way arc counts.
    EXPECT_EQ(a.CancelBarrierArcs(DWords({5, 12})), 1);
    EXPECT_TRUE(a.GetBarrierArcs(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{1}));
    EXPECT_EQ(n.Cost(15, 16), 10.0);
    EXPECT_EQ(a.SetBarrierArcs(DWords({2})), 1);
    EXPECT_TRUE(a.GetBarrierArcs(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{2}));
    EXPECT_TRUE(a.CancelAllBarrierArcs());
    EXPECT_FALSE(a.GetBarrierArcs(got));
    EXPECT_EQ(Snapshot(a), before);
}

TEST(NetworkBarriers, ArcsAtABarrierNodeCloseItsParkedList)
{
    Net n;
    ASSERT_TRUE(n.built);
    AnalystProbe& a = n.analyst;
    const auto before = Snapshot(a);
    ASSERT_EQ(a.AddBarrierNodes(DWords({2})), 1);
    EXPECT_EQ(a.AddBarrierArcs(DWords({1})), 1);  // 1 - 2: one record in 1's list, one in 2's parked list
    EXPECT_EQ(a.m_BarrierArcs.GetSize(), 2);
    EXPECT_EQ(a.CancelBarrierArcs(DWords({1})), 1);
    EXPECT_EQ(a.m_AdjLists[a.FindIndex(2)], nullptr);  // stays parked
    EXPECT_EQ(a.AddBarrierArcs(DWords({1})), 1);
    EXPECT_TRUE(a.CancelAllBarrierArcs());
    EXPECT_TRUE(a.CancelAllBarrierNodes());
    EXPECT_EQ(Snapshot(a), before);
}

TEST(NetworkBarriers, RebuildKeepsBarriersInForce)
{
    Net n;
    ASSERT_TRUE(n.built);
    AnalystProbe& a = n.analyst;
    ASSERT_EQ(a.AddBarrierNodes(DWords({6})), 1);
    ASSERT_EQ(a.AddBarrierArcs(DWords({12, 2})), 2);
    ASSERT_EQ(a.AddBarrierArcs(DWords({5})), 1);

    // Rebuilt reversed, as the analyses that search backwards do.
    a.m_bReverse = TRUE;
    a.SetNetEnvModified(TRUE);
    ASSERT_TRUE(a.CreateAdjMatrix());
    CDWordArray got;
    ASSERT_TRUE(a.GetBarrierNodes(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{6}));
    ASSERT_TRUE(a.GetBarrierArcs(got));
    EXPECT_EQ(ToVector(got), (std::vector<long>{12, 2, 5}));
    EXPECT_EQ(a.m_AdjLists[a.FindIndex(6)], nullptr);
    EXPECT_EQ(n.Cost(15, 16), 30.0);
    EXPECT_EQ(n.Cost(1, 6), -1.0);

    // Cancelling restores the reversed model as a fresh reversed build has it.
    EXPECT_TRUE(a.CancelAllBarrierArcs());
    EXPECT_TRUE(a.CancelAllBarrierNodes());
    Net fresh;
    fresh.analyst.m_bReverse = TRUE;
    fresh.analyst.SetNetEnvModified(TRUE);
    ASSERT_TRUE(fresh.analyst.CreateAdjMatrix());
    EXPECT_EQ(Snapshot(a), Snapshot(fresh.analyst));

    // A build that fails after the old model is freed leaves no model: the
    // barriers it cannot take are dropped, nothing leaks and nothing is
    // written after being freed.
    ASSERT_EQ(a.AddBarrierNodes(DWords({7, 8})), 2);
    ASSERT_EQ(a.AddBarrierArcs(DWords({20})), 1);
    a.SetFTWeightField("NoSuchField");
    EXPECT_FALSE(a.CreateAdjMatrix());
    EXPECT_FALSE(a.GetBarrierNodes(got));
    EXPECT_FALSE(a.GetBarrierArcs(got));
    a.SetFTWeightField("FT");
    ASSERT_TRUE(a.CreateAdjMatrix());
    EXPECT_EQ(n.Cost(1, 8), 40.0);

    // Barriers in force while the analyst is destroyed.
    ASSERT_EQ(a.AddBarrierNodes(DWords({7, 8})), 2);
    ASSERT_EQ(a.AddBarrierArcs(DWords({20, 7})), 2);
}

// ---------------------------------------------------------------------------
// Road rules and lane lists
// ---------------------------------------------------------------------------
TEST(NetworkRoadRules, FirstListHoldingTheCodeDecides)
{
    // Arcs 1..3 of a chain 1 - 2 - 3 - 4 get the codes 3, 4 and 7.
    TestNetwork net(ChainSpec(4));
    SetRules(net.network, {{1, 3}, {2, 4}, {3, 7}});
    struct Case {
        std::vector<long> both, positive, negative, noEntry;
        // FT and TF of arcs 1, 2, 3 after the rule (-1 closed).
        std::vector<std::pair<double, double>> costs;
    };
    const std::vector<Case> cases{
        {{}, {3}, {}, {3}, {{10, -1}, {10, 10}, {10, 10}}},       // lane-positive before no-entry
        {{3}, {3}, {3}, {3}, {{10, 10}, {10, 10}, {10, 10}}},     // both ways first
        {{}, {}, {4}, {7, 3}, {{-1, -1}, {-1, 10}, {-1, -1}}},    // lane-negative, no-entry
        {{}, {}, {}, {}, {{10, 10}, {10, 10}, {10, 10}}},         // no list holds a code
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        AnalystProbe a;
        a.SetDatasetNetwork(net.network);
        a.SetFTWeightField("FT");
        a.SetTFWeightField("TF");
        a.SetRoadRuleField("Rule");
        a.UseRoadRule(true);
        CArray<long, long> l;
        for (long v : cases[c].both) l.Add(v);
        a.SetBothDirection(l);
        l.RemoveAll();
        for (long v : cases[c].positive) l.Add(v);
        a.SetLanePositive(l);
        l.RemoveAll();
        for (long v : cases[c].negative) l.Add(v);
        a.SetLaneNegative(l);
        l.RemoveAll();
        for (long v : cases[c].noEntry) l.Add(v);
        a.SetNOEntry(l);
        ASSERT_TRUE(a.CreateAdjMatrix());
        for (long arc = 1; arc <= 3; ++arc) {
            const auto [ft, tf] = cases[c].costs[static_cast<size_t>(arc - 1)];
            // A closed way has no record leading to the other end.
            EXPECT_EQ(a.GetEdgeImp(arc, arc, arc + 1), ft) << arc;
            EXPECT_EQ(a.GetEdgeImp(arc, arc + 1, arc), tf) << arc;
            if (ft < 0) {
                EXPECT_EQ(a.UpdateEdgeImp(arc, arc, arc + 1, 1.0), -1000.0);
            }
        }
    }

    // Without the switch the rule is not read.
    AnalystProbe off;
    off.SetDatasetNetwork(net.network);
    off.SetFTWeightField("FT");
    off.SetTFWeightField("TF");
    off.SetRoadRuleField("Rule");
    CArray<long, long> all = Longs({3, 4, 7});
    off.SetNOEntry(all);
    ASSERT_TRUE(off.CreateAdjMatrix());
    EXPECT_EQ(off.GetEdgeImp(1, 1, 2), 10.0);
}

TEST(NetworkRoadRules, LaneListsMarkOnlyOnAChange)
{
    TestNetwork net(ChainSpec(3));
    AnalystProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    EXPECT_FALSE(a.IsNetEnvModified());

    CArray<long, long> codes = Longs({1, 2, 3});
    a.SetLanePositive(codes);
    EXPECT_TRUE(a.IsNetEnvModified());
    a.m_bNetEnvModified = FALSE;
    CArray<long, long> reversed = Longs({3, 2, 1});
    a.SetLanePositive(reversed);  // the stored list reversed: the same
    EXPECT_FALSE(a.IsNetEnvModified());
    CArray<long, long> other = Longs({1, 3, 2});
    a.SetLanePositive(other);
    EXPECT_TRUE(a.IsNetEnvModified());

    CArray<long, long> out = Longs({7, 8, 9});
    a.GetLanePositive(out);
    EXPECT_EQ(out.GetSize(), 3);
    EXPECT_EQ(out[1], 3);
    CArray<long, long> untouched = Longs({7, 8, 9});
    a.GetLaneNegative(untouched);  // nothing stored: left as it was
    a.GetNOEntry(untouched);
    a.GetBothDirection(untouched);
    EXPECT_EQ(untouched.GetSize(), 3);
    EXPECT_EQ(untouched[0], 7);

    a.m_bNetEnvModified = FALSE;
    CArray<long, long> none;
    a.SetLaneNegative(none);  // empty and empty: the same
    EXPECT_FALSE(a.IsNetEnvModified());

    // IsSameArray.
    EXPECT_TRUE(a.IsSameArray(Longs({}), Longs({})));
    EXPECT_TRUE(a.IsSameArray(Longs({4, 5}), Longs({4, 5})));
    EXPECT_TRUE(a.IsSameArray(Longs({4, 5, 6}), Longs({6, 5, 4})));
    EXPECT_FALSE(a.IsSameArray(Longs({4, 5, 6}), Longs({5, 4, 6})));
    EXPECT_FALSE(a.IsSameArray(Longs({4}), Longs({4, 4})));

    // UseRoadRule marks nothing; the road-rule field marks on a change.
    a.m_bNetEnvModified = FALSE;
    a.UseRoadRule(true);
    EXPECT_FALSE(a.IsNetEnvModified());
    a.SetRoadRuleField("Rule");
    EXPECT_TRUE(a.IsNetEnvModified());
    a.m_bNetEnvModified = FALSE;
    a.SetRoadRuleField("RULE");
    EXPECT_FALSE(a.IsNetEnvModified());
    CString field;
    a.GetRoadRuleField(field);
    EXPECT_EQ(field, CString("Rule"));
}

// ---------------------------------------------------------------------------
// Impedances
// ---------------------------------------------------------------------------
TEST(NetworkImpedance, EdgeCostsChangeTheSearches)
{
    Net n;
    ASSERT_TRUE(n.built);
    AnalystProbe& a = n.analyst;
    EXPECT_EQ(a.GetEdgeImp(1, 1, 2), 10.0);
    EXPECT_EQ(a.UpdateEdgeImp(1, 1, 2, 2.5), 10.0);
    EXPECT_EQ(a.GetEdgeImp(1, 1, 2), 2.5);
    EXPECT_EQ(a.GetEdgeImp(1, 2, 1), 10.0);  // the other way is another record
    EXPECT_EQ(n.Cost(1, 2), 2.5);
    // A negative cost closes the way; a later one reopens it.
    EXPECT_EQ(a.UpdateEdgeImp(1, 1, 2, -1.0), 2.5);
    EXPECT_EQ(n.Cost(1, 2), 30.0);
    EXPECT_EQ(a.UpdateEdgeImp(1, 1, 2, 4.0), -1.0);
    EXPECT_EQ(n.Cost(1, 2), 4.0);
    // Not a number is refused.
    EXPECT_EQ(a.UpdateEdgeImp(1, 1, 2, std::nan("")), -1000.0);
    EXPECT_EQ(a.GetEdgeImp(1, 1, 2), 4.0);

    struct Bad {
        long arc, from, to;
    };
    for (const Bad& b : std::vector<Bad>{{1, 99, 2}, {1, 1, 99}, {1, 1, 3}, {2, 1, 2}, {5, 7, 6}}) {
        SCOPED_TRACE(::testing::Message() << b.arc << " " << b.from << " " << b.to);
        EXPECT_EQ(a.UpdateEdgeImp(b.arc, b.from, b.to, 1.0), -1000.0);
        EXPECT_EQ(a.GetEdgeImp(b.arc, b.from, b.to), -1.0);
    }
    // A barrier node's list is not in the model.
    ASSERT_EQ(a.AddBarrierNodes(DWords({1})), 1);
    EXPECT_EQ(a.GetEdgeImp(1, 1, 2), -1.0);
    EXPECT_EQ(a.UpdateEdgeImp(1, 1, 2, 1.0), -1000.0);
}

TEST(NetworkImpedance, TurnCosts)
{
    Net n(ChainSpec(3));
    ASSERT_TRUE(n.built);
    AnalystProbe& a = n.analyst;
    // No turn tables yet.
    EXPECT_EQ(a.GetNodeImp(2, 1, 2), 0.0);
    EXPECT_EQ(a.UpdateNodeImp(2, 1, 2, 1.0), -1000.0);
    EXPECT_EQ(a.GetNodeImp(99, 1, 2), -1.0);

    CDatasetVector* turns = AddTurnTable(n.net.Source(), "Turns", {{2, 1, 2, 4.0}});
    ASSERT_TRUE(BindTurns(a, turns));
    EXPECT_EQ(a.GetNodeImp(2, 1, 2), 4.0);
    EXPECT_EQ(a.GetNodeImp(2, 2, 1), 0.0);  // not listed
    EXPECT_EQ(a.GetNodeImp(1, 1, 2), 0.0);  // no table at node 1
    EXPECT_EQ(a.GetNodeImp(99, 1, 2), -1.0);
    EXPECT_EQ(n.Cost(1, 3), 24.0);
    EXPECT_EQ(a.UpdateNodeImp(2, 1, 2, -1.0), 4.0);
    EXPECT_EQ(n.Cost(1, 3), -1.0);
    EXPECT_EQ(a.UpdateNodeImp(2, 1, 2, 0.5), -1.0);
    EXPECT_EQ(n.Cost(1, 3), 20.5);
    EXPECT_EQ(a.UpdateNodeImp(2, 2, 1, 1.0), -1000.0);
    EXPECT_EQ(a.UpdateNodeImp(1, 1, 2, 1.0), -1000.0);
    EXPECT_EQ(a.UpdateNodeImp(99, 1, 2, 1.0), -1000.0);
}
