// The trace model of the river analyses: its records, its own arc table and
// the trace barriers.
#include "network/AnalystProbe.h"
#include "network/TvBarrierCore.h"

#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tvtest;

namespace {

// Opens the base analyst's trace members to the tests and looks up trace records by node ID and
// arc ID. The tests can then tell a blocked arc (far node -1) from an open one (the far node's
// index).
class TraceProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::m_TraceAdjLists;
    using CTvNetworkAnalyst::m_TraceArcInfos;
    using CTvNetworkAnalyst::m_TraceBarrierNodes;

    // The records of a node's trace list (its slot, else its parked list).
    std::vector<ArcRecord> TraceRecords(long nNodeID) const
    {
        std::vector<ArcRecord> out;
        const long idx = FindIndex(nNodeID);
        // An unknown node or an index past the table gives null here instead of reading outside
        // the array.
        const ArcRecordList* p = idx >= 0 && idx < m_TraceAdjLists.GetSize() ? m_TraceAdjLists[idx] : nullptr;
        // The scan runs only while no list is found: a list in the node's slot wins, and the first
        // parked match ends the loop.
        for (int i = 0; !p && i < m_TraceBarrierNodes.GetSize(); ++i)
            if (m_TraceBarrierNodes[i].nNodeIndex == idx)
                p = m_TraceBarrierNodes[i].pList;
        if (p)
            out.assign(p->m_pRecords, p->m_pRecords + p->m_nCount);
        return out;
    }
    // The record of the arc in a node's trace list.
    ArcRecord RecordOf(long nNodeID, long nArcID) const
    {
        for (const ArcRecord& r : TraceRecords(nNodeID))
            if (r.nValue == nArcID)
                return r;
        // -2 keeps "no such record" apart from the -1 of a blocked arc, so a check for -1 can't
        // pass because the record is missing.
        return ArcRecord{-2, -2, 0.0};
    }
};

// For results whose order a test does not fix; tests that do check the order use ToVector
// directly.
std::vector<long> Sorted(const CDWordArray& a)
{
    std::vector<long> out = ToVector(a);
    std::sort(out.begin(), out.end());
    return out;
}

// A chain 1 -> 2 -> ... -> n, arcs i (i -> i + 1) all flowing down the
// chain (direction 0), FT and TF 10.
struct Chain {
    explicit Chain(int n) : net(ChainSpec(n))
    {
        // One direction value per arc: a chain of 9 nodes has 8 arcs and gets 8 zeros.
        SetRecordValues(net.network, "Direction", dbLong, std::vector<double>(static_cast<size_t>(n - 1), 0.0));
        // The trace model is built only if the network model was. A constructor can't use
        // ASSERT_TRUE, so the outcome is kept in ok and each test must assert it before going on.
        ok = BindAndBuild(analyst, net.network) && analyst.CreateTraceAdjMatrix(0);
    }
    // Declared before the analyst, so the network exists before it and is destroyed after it.
    TestNetwork net;
    TraceProbe analyst;
    int ok = 0;
};

TEST(NetworkTraceBarriers, ArcsAreListedOnceAndReopened)
{
    Chain c(9);
    ASSERT_TRUE(c.ok);
    // The return value counts the arcs blocked by this call, here both.
    EXPECT_EQ(c.analyst.AddTraceBarrierArcs(DWords({5, 7})), 2);
    CDWordArray arcs;
    EXPECT_TRUE(c.analyst.GetTraceBarrierArcs(arcs));
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{5, 7}));
    // Arc 5 joins nodes 5 and 6 and has a record in the list of each. Blocking sets the far node
    // to -1 in both but keeps the records, since a removed one would give -2.
    EXPECT_EQ(c.analyst.RecordOf(5, 5).nID, -1);
    EXPECT_EQ(c.analyst.RecordOf(6, 5).nID, -1);

    EXPECT_EQ(c.analyst.CancelTraceBarrierArcs(DWords({5})), 1);
    // Reopening must put back each end's own far node: node 5's record leads to 6 again, node 6's
    // to 5.
    EXPECT_EQ(c.analyst.RecordOf(5, 5).nID, c.analyst.FindIndex(6L));
    EXPECT_EQ(c.analyst.RecordOf(6, 5).nID, c.analyst.FindIndex(5L));
    // Arc 5 is no longer a barrier, so cancelling it again counts nothing.
    EXPECT_EQ(c.analyst.CancelTraceBarrierArcs(DWords({5})), 0);
    EXPECT_TRUE(c.analyst.GetTraceBarrierArcs(arcs));
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{7}));
    // Unknown arcs are skipped.
    EXPECT_EQ(c.analyst.AddTraceBarrierArcs(DWords({99})), 0);
    EXPECT_TRUE(c.analyst.CancelAllTraceBarrierArcs());
    // With no barriers left the getter returns false, and the 7 from the earlier call must be gone
    // from the array.
    EXPECT_FALSE(c.analyst.GetTraceBarrierArcs(arcs));
    EXPECT_TRUE(arcs.GetSize() == 0);
}

TEST(NetworkTraceBarriers, NodesAreHeldOnce)
{
    Chain c(5);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.analyst.AddTraceBarrierNodes(DWords({3})), 1);
    // Node 3 is already a barrier, so the repeat adds nothing and the list below holds it once.
    EXPECT_EQ(c.analyst.AddTraceBarrierNodes(DWords({3})), 0);
    CDWordArray nodes;
    EXPECT_TRUE(c.analyst.GetTraceBarrierNodes(nodes));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{3}));
    EXPECT_EQ(c.analyst.CancelTraceBarrierNodes(DWords({2})), 0);
    EXPECT_EQ(c.analyst.CancelTraceBarrierNodes(DWords({3})), 1);
    EXPECT_FALSE(c.analyst.GetTraceBarrierNodes(nodes));
    // The chain ends at node 5, so 77 is skipped and only 2 and 4 count.
    EXPECT_EQ(c.analyst.SetTraceBarrierNodes(DWords({2, 4, 77})), 2);
    EXPECT_TRUE(c.analyst.GetTraceBarrierNodes(nodes));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{2, 4}));
}

TEST(NetworkTraceBarriers, ArcAtABarrierNodeIsRestoredInTheParkedList)
{
    Chain c(5);
    ASSERT_TRUE(c.ok);
    // The node barrier has to come first: node 3's records are then already parked when arc 2 is
    // blocked, and both blocking and reopening must reach them there.
    ASSERT_EQ(c.analyst.AddTraceBarrierNodes(DWords({3})), 1);
    EXPECT_EQ(c.analyst.AddTraceBarrierArcs(DWords({2})), 1);
    EXPECT_EQ(c.analyst.RecordOf(3, 2).nID, -1);  // in the parked list
    EXPECT_EQ(c.analyst.RecordOf(2, 2).nID, -1);
    EXPECT_EQ(c.analyst.CancelTraceBarrierArcs(DWords({2})), 1);
    EXPECT_EQ(c.analyst.RecordOf(3, 2).nID, c.analyst.FindIndex(2L));
    EXPECT_EQ(c.analyst.RecordOf(2, 2).nID, c.analyst.FindIndex(3L));
    CDWordArray nodes;
    // Reopening the arc leaves the barrier at its end node in place.
    EXPECT_TRUE(c.analyst.GetTraceBarrierNodes(nodes));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{3}));
}

TEST(NetworkTraceBarriers, NothingWithoutAModel)
{
    TestNetwork net(ChainSpec(4));
    TraceProbe a;
    // Only the network model is built here. Without CreateTraceAdjMatrix, adding barriers counts 0
    // and cancelling them all reports false.
    ASSERT_TRUE(BindAndBuild(a, net.network));
    EXPECT_EQ(a.AddTraceBarrierNodes(DWords({2})), 0);
    EXPECT_EQ(a.AddTraceBarrierArcs(DWords({2})), 0);
    EXPECT_FALSE(a.CancelAllTraceBarrierNodes());
    EXPECT_FALSE(a.CancelAllTraceBarrierArcs());
}

TEST(NetworkTraceBarriers, SurviveARebuild)
{
    Chain c(6);
    ASSERT_TRUE(c.ok);
    c.analyst.AddTraceBarrierNodes(DWords({4}));
    c.analyst.AddTraceBarrierArcs(DWords({1}));
    c.analyst.SetTFWeightField("FT");  // marks the trace model
    ASSERT_TRUE(c.analyst.m_bTraceEnvModified);
    CDWordArray result;
    // Upstream from 6: arcs 5 and 4 (into the barrier node 4), nothing beyond.
    EXPECT_EQ(c.analyst.Trace(6, CTvNetworkAnalyst::TraceUpstream, result, 0), 1);
    EXPECT_FALSE(c.analyst.m_bTraceEnvModified);
    EXPECT_EQ(Sorted(result), (std::vector<long>{4, 5}));
    CDWordArray ids;
    EXPECT_TRUE(c.analyst.GetTraceBarrierNodes(ids));
    EXPECT_EQ(ToVector(ids), (std::vector<long>{4}));
    EXPECT_TRUE(c.analyst.GetTraceBarrierArcs(ids));
    EXPECT_EQ(ToVector(ids), (std::vector<long>{1}));
    // The barrier is not just still listed: the rebuilt records at both ends of arc 1 are blocked
    // again.
    EXPECT_EQ(c.analyst.RecordOf(1, 1).nID, -1);
    EXPECT_EQ(c.analyst.RecordOf(2, 1).nID, -1);
}

TEST(NetworkTraceModel, DirectedSwitchZeroBlocksANegativeWeight)
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    // FT is -1 and TF is 3, so only the way from 1 to 2 is closed; node 2's record still leads
    // back at cost 3.
    s.AddArc(1, 2, -1.0, 3.0);
    TestNetwork net(s);
    SetRecordValues(net.network, "Direction", dbLong, {0});
    TraceProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    ASSERT_EQ(a.CreateTraceAdjMatrix(0), 1);
    EXPECT_EQ(a.RecordOf(1, 1).nID, -1);
    const ArcRecord back = a.RecordOf(2, 1);
    EXPECT_EQ(back.nID, a.FindIndex(1L));
    EXPECT_DOUBLE_EQ(back.dCost, 3.0);
}

TEST(NetworkTraceModel, MissingDirectionFieldFailsEveryTrace)
{
    TestNetwork net(ChainSpec(4));
    TraceProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    EXPECT_EQ(a.CreateTraceAdjMatrix(0), 0);
    // The 42 shows that failing calls leave the caller's array untouched. The failure codes
    // differ: 0 from Trace and TraceCheckError, -1 from TraceSource.
    CDWordArray result = DWords({42});
    EXPECT_EQ(a.Trace(1, CTvNetworkAnalyst::TraceDownstream, result, 0), 0);
    EXPECT_EQ(a.TraceSource(4, CTvNetworkAnalyst::TraceUpstream, result, 0), -1);
    EXPECT_EQ(a.TraceCheckError(result), 0);
    EXPECT_EQ(ToVector(result), (std::vector<long>{42}));
}

TEST(NetworkTraceModel, UnknownEndNodePosts13156)
{
    NetSpec s = ChainSpec(3);
    TestNetwork net(s);
    SetRecordValues(net.network, "Direction", dbLong, {0, 0});
    // The second arc now ends at node 99, which the three-node chain does not have.
    SetRecordValues(net.network, "TvTNode", dbLong, {2, 99});
    TraceProbe a;
    BindAndBuild(a, net.network);
    ErrorCapture errors;
    EXPECT_EQ(a.CreateTraceAdjMatrix(0), 0);
    EXPECT_TRUE(errors.Has(13156));
    // After a failed build the trace model stays marked as modified.
    EXPECT_TRUE(a.m_bTraceEnvModified);
}

// Edge IDs that fall as TvID rises: every arc keeps its own direction and
// weights.
TEST(NetworkTraceModel, EdgeIDsAgainstTvIDKeepTheirOwnDirections)
{
    // 1 -> 2 -> 3 <- 4: TvIDs 1, 2, 3 with edge IDs 30, 20, 10; the third
    // arc is drawn 3 -> 4 but flows 4 -> 3 (direction 1).
    TestNetwork net(ChainSpec(4));
    SetRecordValues(net.network, "Direction", dbLong, {0, 0, 1});
    SetRecordValues(net.network, "TvEdgeID", dbLong, {30, 20, 10});
    SetRecordValues(net.network, "FT", dbDouble, {5, 7, 2});
    SetRecordValues(net.network, "TF", dbDouble, {1, 1, 9});
    TraceProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    // The arc IDs in the results below are therefore edge IDs, not TvIDs.
    ASSERT_EQ(a.GetArcIDField(), CString("TvEdgeID"));
    CDWordArray result;
    // Edge 30 leads to 2 and edge 20 to 3. Edge 10 flows into 3, so the trace ends there.
    EXPECT_EQ(a.Trace(1, CTvNetworkAnalyst::TraceDownstream, result, 0), 1);
    EXPECT_EQ(Sorted(result), (std::vector<long>{20, 30}));
    // Both 20 and 10 flow into 3, and 30 flows into 2, so all three arcs lie upstream.
    EXPECT_EQ(a.Trace(3, CTvNetworkAnalyst::TraceUpstream, result, 0), 1);
    EXPECT_EQ(Sorted(result), (std::vector<long>{10, 20, 30}));
    // The heaviest way up from 3: 20 (7) then 30 (5), 12 in all, beats 10 (TF 9).
    EXPECT_EQ(a.TraceSource(3, CTvNetworkAnalyst::TraceUpstream, result, 0), 1);
    // Left unsorted on purpose of the check: the path is listed from node 3 outwards.
    EXPECT_EQ(ToVector(result), (std::vector<long>{20, 30}));
    EXPECT_EQ(a.m_TraceArcInfos.GetSize(), 3);
    // Entry 0 is edge 10, the last record in TvID order. Its from node is 3, the end it is drawn
    // from, although the flow starts at 4.
    EXPECT_EQ(a.m_TraceArcInfos[0].nArcID, 10);
    EXPECT_EQ(a.m_TraceArcInfos[0].nFNodeID, 3);
}

// Building the trace model (all arcs, no filter) leaves the network model
// as it was: a path search after it finds the same path.
TEST(NetworkTraceModel, NetworkModelStaysValid)
{
    TestNetwork net(GridSpec(4, 3));
    // A 4 by 3 grid has 9 arcs one way and 8 the other, 17 in all.
    SetRecordValues(net.network, "Direction", dbLong, std::vector<double>(17, 0.0));
    TraceProbe a;
    a.SetDatasetNetwork(net.network);
    a.SetFTWeightField("FT");
    a.SetTFWeightField("TF");
    // The filter drops two of the 17 arcs, so the network model holds 15 while the trace model
    // keeps 17.
    a.SetArcFilter("TvEdgeID <> 2 and TvEdgeID <> 9");
    ASSERT_TRUE(a.CreateAdjMatrix());
    CDWordArray arcs0, nodes0, arcs1, nodes1;
    const double before = a.ShortestPath(1, 12, arcs0, nodes0);
    // Without a real path here, the comparisons below would prove nothing.
    ASSERT_GT(before, 0.0);
    ASSERT_EQ(a.CreateTraceAdjMatrix(0), 1);
    EXPECT_EQ(a.m_TraceArcInfos.GetSize(), 17);
    EXPECT_EQ(a.m_ArcInfos.GetSize(), 15);
    // Searched before CreateAdjMatrix is called again, so this uses the network model as the trace
    // build left it.
    EXPECT_DOUBLE_EQ(a.ShortestPath(1, 12, arcs1, nodes1), before);
    EXPECT_EQ(ToVector(arcs1), ToVector(arcs0));
    // The network model is marked as modified at this point, so the explicit rebuild must give the
    // same path too.
    ASSERT_TRUE(a.m_bNetEnvModified);
    ASSERT_TRUE(a.CreateAdjMatrix());
    EXPECT_DOUBLE_EQ(a.ShortestPath(1, 12, arcs1, nodes1), before);
    EXPECT_EQ(ToVector(arcs1), ToVector(arcs0));
}

}  // namespace
