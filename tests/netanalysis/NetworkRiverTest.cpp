// River tracing over the trace model: traces, the farthest source, common
// ancestors, loops and pruning, connected pieces, the path with the fewest
// arcs and the path along the stream; traces checked against a plain
// reachability search on random river networks.
#include "network/AnalystProbe.h"

#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

using namespace tvtest;

namespace {

using TT = CTvNetworkAnalyst::TvTraceType;
constexpr TT kUp = CTvNetworkAnalyst::TraceUpstream;
constexpr TT kDown = CTvNetworkAnalyst::TraceDownstream;

// Lifts ConvertArcIDsToNodeIDs to public with a using-declaration, so a test can call the
// conversion step directly as well as through the FromArc calls.
class RiverProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::ConvertArcIDsToNodeIDs;
};

// Works on a copy and keeps duplicates, so a test can still see that an arc was reported twice.
// Use it where the order of a result is not under test, and ToVector where it is.
std::vector<long> Sorted(const CDWordArray& a)
{
    std::vector<long> out = ToVector(a);
    std::sort(out.begin(), out.end());
    return out;
}

// The values of dir follow the rule in RandomNetworksMatchReachability: 0 flows from -> to, 1
// flows to -> from, 2 is passable both ways unless the trace flag is set, and 3 is never passable.
// The tests fill this struct by position, so the member order matters.
struct RiverArc {
    long from;
    long to;
    long dir;
    double ft;
    double tf;
};

// A river network of the arcs (IDs 1, 2, ... in order), node i at
// (10 i, (i % 3) * 7).
struct River {
    // The network is made in the initializer list and the directions are stored before
    // BindAndBuild runs, so they are in the records by the time the analyst is bound. A failure
    // shows only in ok, which is why the tests assert it first.
    explicit River(const std::vector<RiverArc>& arcs) : net(Spec(arcs))
    {
        std::vector<double> dirs;
        for (const auto& a : arcs)
            dirs.push_back(static_cast<double>(a.dir));
        SetRecordValues(net.network, "Direction", dbLong, dirs);
        ok = BindAndBuild(analyst, net.network);
    }
    // Static because it runs while net is still being initialized. It drops dir, since the spec
    // carries just end nodes and weights; the constructor writes the directions afterwards.
    static NetSpec Spec(const std::vector<RiverArc>& arcs)
    {
        std::vector<NetArc> weighted;
        for (const auto& a : arcs)
            weighted.push_back({a.from, a.to, a.ft, a.tf});
        return WeightedArcsSpec(weighted);
    }
    // The arcs a trace reaches, ascending, each once.
    std::vector<long> Trace(long node, TT type, int flag = 0)
    {
        CDWordArray out;
        // The return code is dropped here: a trace that reaches nothing shows up as an empty
        // vector. Tests that care about the code call analyst.Trace themselves.
        analyst.Trace(node, type, out, flag);
        std::vector<long> ids = Sorted(out);
        // std::unique removes adjacent duplicates only, so it relies on the sort above. Duplicates
        // do occur: an undetermined arc can be met from both of its ends.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }
    // Declared before analyst, so it is destroyed after it: the analyst never outlives the
    // datasets it is bound to.
    TestNetwork net;
    RiverProbe analyst;
    int ok = 0;
};

// Sources 1 and 2 join at 3, which flows into the outlet 4.
River YRiver() { return River({{1, 3, 0, 10, 10}, {2, 3, 0, 3, 3}, {3, 4, 0, 5, 5}}); }

TEST(NetworkRiverTrace, AllWaterToTheOutlet)
{
    River r = YRiver();
    ASSERT_TRUE(r.ok);
    // The stale 77 shows that a trace which finds nothing still empties the result.
    CDWordArray out = DWords({77});
    EXPECT_EQ(r.analyst.Trace(4, kDown, out, 0), 0);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(r.Trace(4, kUp), (std::vector<long>{1, 2, 3}));
    // Arc 2 also touches node 3 but flows into it, so going downstream from 1 does not pick it up.
    EXPECT_EQ(r.Trace(1, kDown), (std::vector<long>{1, 3}));
    // Another type passes nothing.
    EXPECT_TRUE(r.Trace(4, static_cast<TT>(5)).empty());
}

TEST(NetworkRiverTrace, UndeterminedAndUnassignedDirections)
{
    // 1 -> 2 (0), 2 - 3 (2: both ways), 3 - 4 (3: never).
    River r({{1, 2, 0, 1, 1}, {2, 3, 2, 1, 1}, {3, 4, 3, 1, 1}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.Trace(1, kDown), (std::vector<long>{1, 2}));
    // Flag 1 closes arcs of direction 2, so the trace stops at node 2 after arc 1. With flag 0
    // above it went on through arc 2 and stopped at arc 3, whose direction 3 blocks it either way.
    EXPECT_EQ(r.Trace(1, kDown, 1), (std::vector<long>{1}));
    EXPECT_EQ(r.Trace(3, kUp), (std::vector<long>{1, 2}));
    EXPECT_TRUE(r.Trace(3, kUp, 1).empty());
    EXPECT_TRUE(r.Trace(4, kUp).empty());
    EXPECT_TRUE(r.Trace(3, kDown, 1).empty());
}

TEST(NetworkRiverTrace, BarrierNodeIsReachedButNotPassed)
{
    River r = YRiver();
    ASSERT_TRUE(r.ok);
    // The model is built before the barrier is added, and the traces below must run on that same
    // model for the barrier to count.
    ASSERT_EQ(r.analyst.CreateTraceAdjMatrix(0), 1);
    ASSERT_EQ(r.analyst.AddTraceBarrierNodes(DWords({3})), 1);
    CDWordArray out;
    // Starting on the barrier node itself yields nothing, although arcs 1 and 2 flow into it.
    EXPECT_EQ(r.analyst.Trace(3, kUp, out, 0), 0);
    // Arc 3 leads to the barrier and is counted; arcs 1 and 2 lie beyond it and are not.
    EXPECT_EQ(r.Trace(4, kUp), (std::vector<long>{3}));
    EXPECT_EQ(r.Trace(1, kDown), (std::vector<long>{1}));
}

TEST(NetworkRiverTrace, ResultAsRecordTvIDs)
{
    // The node-ID field named "TvID": each arc record's TvID once.
    River r({{1, 2, 0, 1, 1}, {2, 3, 0, 1, 1}, {3, 1, 2, 1, 1}});
    ASSERT_TRUE(r.ok);
    // Edge IDs that differ from the TvIDs 1, 2, 3 make it visible which of the two fields a result
    // was taken from.
    SetRecordValues(r.net.network, "TvEdgeID", dbLong, {100, 200, 300});
    CDWordArray arcs;
    r.analyst.SetArcIDField("TvEdgeID");
    r.analyst.Trace(1, kDown, arcs, 0);
    EXPECT_EQ(Sorted(arcs), (std::vector<long>{100, 200, 300, 300}));  // met from 1 and from 3
    CDWordArray out;
    r.analyst.SetNodeIDField("TvID");
    // With 0 as the last argument the four entries, 300 twice, come back as three TvIDs.
    EXPECT_EQ(r.analyst.GetTraceResult(arcs, out, 0), 1);
    EXPECT_EQ(Sorted(out), (std::vector<long>{1, 2, 3}));
    // With 1 as the last argument the result keeps the order of the input: 300, 100 gives 3, 1.
    // The ID 999 matches no record and is skipped without failing the call.
    CDWordArray ordered = DWords({300, 100, 999});
    EXPECT_EQ(r.analyst.GetTraceResult(ordered, out, 1), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{3, 1}));
}

TEST(NetworkRiverTrace, TraceSourceFollowsTheHeaviestPath)
{
    River r = YRiver();
    ASSERT_TRUE(r.ok);
    CDWordArray out = DWords({5});
    // Nothing lies upstream of node 1: the result is -1 and the array keeps its 5, unlike Trace,
    // which empties it.
    EXPECT_EQ(r.analyst.TraceSource(1, kUp, out, 0), -1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{5}));
    // The return value is the node at the far end. By arc 1 the path weighs 5 + 10 = 15, by arc 2
    // only 5 + 3 = 8, so node 1 wins. The arcs are listed from the start node outwards.
    EXPECT_EQ(r.analyst.TraceSource(4, kUp, out, 0), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{3, 1}));
    EXPECT_EQ(r.analyst.TraceSource(2, kDown, out, 0), 4);
    EXPECT_EQ(ToVector(out), (std::vector<long>{2, 3}));
    // An unknown start node gives 0, whereas a known node with nothing to follow gives -1 and an
    // unknown arc, below, gives -1 as well.
    EXPECT_EQ(r.analyst.TraceSource(99, kUp, out, 0), 0);
    // From an arc: upstream from its from-node, downstream from its to-node.
    EXPECT_EQ(r.analyst.TraceSourceFromArc(3, kUp, out, 0), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{1}));
    EXPECT_EQ(r.analyst.TraceSourceFromArc(99, kUp, out, 0), -1);
    CDWordArray arcs;
    // Arc 2 ends at node 3, so the trace starts there and arc 2 itself is not in the result.
    EXPECT_EQ(r.analyst.TraceFromArc(2, kDown, arcs, 0), 1);
    EXPECT_EQ(Sorted(arcs), (std::vector<long>{3}));
    EXPECT_EQ(r.analyst.TraceFromArc(0, kDown, arcs, 0), 0);
}

TEST(NetworkRiverTrace, ConvertArcIDsToNodeIDs)
{
    River r({{10, 11, 0, 1, 1}, {11, 12, 0, 1, 1}});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.analyst.CreateTraceAdjMatrix(0), 1);
    CDWordArray nodes = DWords({4});
    // Arc 7 does not exist and is skipped. The expected nodes replace the old 4, are ascending
    // although arc 2 comes first, and hold the shared node 11 once.
    CDWordArray arcs = DWords({2, 1, 7});
    EXPECT_EQ(r.analyst.ConvertArcIDsToNodeIDs(arcs, nodes), 1);
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{10, 11, 12}));
    // Arc IDs far above the number of arcs are found like any other.
    SetRecordValues(r.net.network, "TvEdgeID", dbLong, {1000, 2000});
    r.analyst.SetArcIDField("TvID");
    r.analyst.SetArcIDField("TvEdgeID");
    // The model is built again because the earlier one was made when the arc IDs were still 1 and
    // 2.
    ASSERT_EQ(r.analyst.CreateTraceAdjMatrix(0), 1);
    arcs = DWords({1000, 2000});
    r.analyst.ConvertArcIDsToNodeIDs(arcs, nodes);
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{10, 11, 12}));
    CDWordArray out;
    // Arc 2000 starts at node 11, and the one arc flowing into that node is 1000.
    EXPECT_EQ(r.analyst.TraceFromArc(2000, kUp, out, 0), 1);
    EXPECT_EQ(Sorted(out), (std::vector<long>{1000}));
}

TEST(NetworkRiverTrace, CommonAncestors)
{
    River r = YRiver();
    ASSERT_TRUE(r.ok);
    CDWordArray out = DWords({9, 9});
    CDWordArray one = DWords({1});
    // A single node has nothing to be compared with, so the call is refused.
    EXPECT_EQ(r.analyst.FindCommonAncestors(one, kDown, out, 0), 0);
    CDWordArray sources = DWords({1, 2});
    // Downstream, node 1 reaches arcs 1 and 3 and node 2 reaches arcs 2 and 3; arc 3 is what they
    // share.
    EXPECT_EQ(r.analyst.FindCommonAncestors(sources, kDown, out, 0), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{3}));
    // Upstream the two sources share nothing: the result is emptied.
    out = DWords({9, 9});
    // The return value 1 means the search ran, not that something was found; callers have to look
    // at the size of the array.
    EXPECT_EQ(r.analyst.FindCommonAncestors(sources, kUp, out, 0), 1);
    EXPECT_EQ(out.GetSize(), 0);
    CDWordArray arcs = DWords({1, 2});  // end nodes 1, 2, 3: 3's downstream is arc 3 alone
    EXPECT_EQ(r.analyst.FindCommonAncestorsFromArc(arcs, kDown, out, 0), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{3}));
    CDWordArray unknown = DWords({1, 99});
    // One unknown node makes the whole call fail, even though node 1 is valid.
    EXPECT_EQ(r.analyst.FindCommonAncestors(unknown, kDown, out, 0), 0);
}

// S = 1 to T = 9 by 1-2-3-9 (3 arcs of 10) and 1-4-5-6-9 (4 arcs of 1).
TEST(NetworkRiverPaths, LeastArcsPath)
{
    River r({{1, 2, 0, 10, 10},
             {2, 3, 0, 10, 10},
             {3, 9, 0, 10, 10},
             {1, 4, 0, 1, 1},
             {4, 5, 0, 1, 1},
             {5, 6, 0, 1, 1},
             {6, 9, 0, 1, 1},
             {1, 7, 1, 2, 2},
             {7, 3, 1, 2, 2}});
    ASSERT_TRUE(r.ok);
    CDWordArray arcs, nodes;
    EXPECT_EQ(r.analyst.FindLeastArcsPath(1, 9, arcs, nodes), 1);
    // Two routes of three arcs: 1-2-3-9 (30) and 1-7-3-9 (14, against the
    // flow on two arcs: directions play no part).
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{8, 9, 3}));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{1, 7, 3, 9}));
    CDWordArray a2, n2;
    EXPECT_EQ(r.analyst.FindLeastArcsPath(1, 1, a2, n2), 0);
    EXPECT_EQ(r.analyst.FindLeastArcsPath(-1, 9, a2, n2), 0);
    EXPECT_EQ(r.analyst.FindLeastArcsPath(1, 99, a2, n2), 0);
    EXPECT_EQ(a2.GetSize(), 0);
    // The path runs from the from-node of arc 4, node 1, to the to-node of arc 7, node 9. Arcs 4
    // and 7 need not be on it themselves.
    EXPECT_EQ(r.analyst.FindLeastArcsPathFromArc(4, 7, a2, n2), 1);
    EXPECT_EQ(ToVector(a2), (std::vector<long>{8, 9, 3}));
}

TEST(NetworkRiverPaths, FewestArcsBeforeWeight)
{
    River r({{1, 2, 0, 10, 10}, {2, 3, 0, 10, 10}, {3, 9, 0, 10, 10}, {1, 4, 0, 1, 1},
             {4, 5, 0, 1, 1},   {5, 6, 0, 1, 1},   {6, 9, 0, 1, 1}});
    ASSERT_TRUE(r.ok);
    CDWordArray arcs, nodes;
    EXPECT_EQ(r.analyst.FindLeastArcsPath(1, 9, arcs, nodes), 1);
    // The route of three arcs weighs 30 and the one of four arcs weighs 4, yet the first is taken:
    // weight decides only between routes with equally many arcs, as in LeastArcsPath.
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{1, 2, 3}));
}

TEST(NetworkRiverPaths, AlongStream)
{
    // 1 -> 2 -> 3 -> 4 (outlet), 5 -> 2.
    River r({{1, 2, 0, 1, 1}, {2, 3, 0, 1, 1}, {3, 4, 0, 1, 1}, {5, 2, 0, 1, 1}});
    ASSERT_TRUE(r.ok);
    CDWordArray arcs = DWords({7}), nodes = DWords({7});
    EXPECT_EQ(r.analyst.FindAlongStreamPath(2, kDown, arcs, nodes, 0), 1);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{2, 3}));
    // The nodes include the start, so there is one more node than there are arcs.
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{2, 3, 4}));
    EXPECT_EQ(r.analyst.FindAlongStreamPath(4, kDown, arcs, nodes, 0), 0);
    EXPECT_EQ(arcs.GetSize(), 0);
    EXPECT_EQ(nodes.GetSize(), 0);
    EXPECT_EQ(r.analyst.FindAlongStreamPath(3, kUp, arcs, nodes, 0), 1);
    // At node 2 arcs 1 and 4 both flow in with weight 1; the expected path pins arc 1 as the
    // choice in this tie.
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{2, 1}));
    // The path starts at node 2, where arc 1 ends, so arc 1 is left out.
    EXPECT_EQ(r.analyst.FindAlongStreamPathFromArc(1, kDown, arcs, nodes, 0), 1);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{2, 3}));
}

// A ring 1-2-3-1 with a second arc beside 1-2 and a tail 3-4-5.
River RingRiver()
{
    return River({{1, 2, 0, 1, 1}, {2, 3, 0, 1, 1}, {3, 1, 0, 1, 1}, {1, 2, 0, 1, 1}, {3, 4, 0, 1, 1}, {4, 5, 0, 1, 1}});
}

TEST(NetworkRiverLoops, FindLoopsGivesTheRingWithItsParallelArc)
{
    River r = RingRiver();
    ASSERT_TRUE(r.ok);
    // Node 5 is the end of the tail, not on the ring: the search has to find the loop from there
    // and leave tail arcs 5 and 6 out of the result.
    CDWordArray nodes = DWords({5});
    CDWordArray out;
    EXPECT_EQ(r.analyst.FindLoops(nodes, out), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{1, 2, 3, 4}));
    CDWordArray arcs = DWords({6});
    EXPECT_EQ(r.analyst.FindLoopsFromArc(arcs, out), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{1, 2, 3, 4}));

    River tree = YRiver();
    ASSERT_TRUE(tree.ok);
    nodes = DWords({1});
    EXPECT_EQ(tree.analyst.FindLoops(nodes, out), 0);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(NetworkRiverLoops, TraceCheckErrorPrunesAndRebuilds)
{
    River tree = YRiver();
    ASSERT_TRUE(tree.ok);
    CDWordArray out = DWords({3});
    // Returns 1 even though a tree has no loops, where FindLoops returns 0; the empty array is
    // what tells that nothing was found.
    EXPECT_EQ(tree.analyst.TraceCheckError(out), 1);
    EXPECT_EQ(out.GetSize(), 0);
    // Pruning takes arcs out of the model, so the call must leave it marked as modified. Without
    // the rebuild, the trace below would run on what the pruning left over.
    EXPECT_TRUE(tree.analyst.m_bTraceEnvModified);
    // The next trace builds the whole model again.
    EXPECT_EQ(tree.Trace(4, kUp), (std::vector<long>{1, 2, 3}));

    River r = RingRiver();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.analyst.TraceCheckError(out), 1);
    EXPECT_EQ(Sorted(out), (std::vector<long>{1, 2, 3, 4}));
}

TEST(NetworkRiverLoops, FindConnected)
{
    // Two pieces: 1-2-3 and 4-5.
    River r({{1, 2, 0, 1, 1}, {2, 3, 0, 1, 1}, {4, 5, 0, 1, 1}});
    ASSERT_TRUE(r.ok);
    CDWordArray nodes = DWords({3});
    CDWordArray out;
    // With 1 as the last argument the arcs connected to the given nodes are returned, with 0 the
    // arcs that are not.
    EXPECT_EQ(r.analyst.FindConnected(nodes, out, 1), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{1, 2}));
    EXPECT_EQ(r.analyst.FindConnected(nodes, out, 0), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{3}));
    CDWordArray arcs = DWords({3});
    EXPECT_EQ(r.analyst.FindConnectedFromArc(arcs, out, 1), 1);
    EXPECT_EQ(ToVector(out), (std::vector<long>{3}));

    River one = YRiver();
    ASSERT_TRUE(one.ok);
    nodes = DWords({2});
    out = DWords({8});
    // The network is in one piece, so no arc is unconnected: the call returns 0 and clears the old
    // 8.
    EXPECT_EQ(one.analyst.FindConnected(nodes, out, 0), 0);
    EXPECT_EQ(out.GetSize(), 0);
}

// On random river networks a trace reaches exactly the arcs that a plain
// search along the direction rule reaches.
TEST(NetworkRiverTrace, RandomNetworksMatchReachability)
{
    // The fixed seed repeats the same sequence of random numbers on each run, so a failing round
    // can be reproduced.
    std::mt19937 rng(4611);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const int nNodes = 30;
        std::uniform_int_distribution<long> node(1, nNodes);
        std::uniform_int_distribution<long> dir(0, 3);
        std::uniform_real_distribution<double> w(1.0, 50.0);
        std::vector<RiverArc> arcs;
        for (long n = 1; n < nNodes; ++n)  // a spanning chain, then extra arcs
            arcs.push_back({n, n + 1, dir(rng), w(rng), w(rng)});
        for (int i = 0; i < 25; ++i) {
            const long a = node(rng);
            const long b = node(rng);
            // Arcs from a node to itself are left out, so the number of arcs varies by round. The
            // arc ID is the position in the vector plus one, whatever was skipped.
            if (a != b)
                arcs.push_back({a, b, dir(rng), w(rng), w(rng)});
        }
        River r(arcs);
        ASSERT_TRUE(r.ok);
        for (TT type : {kUp, kDown}) {
            for (int flag : {0, 1}) {
                for (long start : {1L, 7L, 15L, 30L}) {
                    // Arcs passable from a node towards a neighbour.
                    std::set<long> reached;
                    // Nodes are marked as seen when they are queued, so each is expanded once and
                    // the search ends even on rings.
                    std::set<long> seen{start};
                    std::deque<long> queue{start};
                    while (!queue.empty()) {
                        const long cur = queue.front();
                        queue.pop_front();
                        for (size_t k = 0; k < arcs.size(); ++k) {
                            const RiverArc& a = arcs[k];
                            const bool down = type == kDown;
                            // Node IDs start at 1, so -1 can stand for "not passable from here".
                            long nb = -1;
                            // An arc stored as 5, 9 with direction 1 carries water from 9 to 5, so
                            // an upstream trace passes it from 5 to 9 and a downstream trace from
                            // 9 to 5.
                            if (a.from == cur && ((a.dir == 0 && down) || (a.dir == 1 && !down) ||
                                                  (a.dir == 2 && !flag)))
                                nb = a.to;
                            else if (a.to == cur && ((a.dir == 1 && down) || (a.dir == 0 && !down) ||
                                                     (a.dir == 2 && !flag)))
                                nb = a.from;
                            if (nb < 0)
                                continue;
                            // The arc is counted before the check on its far node: an arc that
                            // closes a ring leads to a node already seen but is still reached.
                            reached.insert(static_cast<long>(k) + 1);
                            if (seen.insert(nb).second)
                                queue.push_back(nb);
                        }
                    }
                    // The same analyst serves the 16 traces of a round (2 types, 2 flags, 4
                    // starts), so a trace that left something behind for the next one could show
                    // up here too.
                    const std::vector<long> got = r.Trace(start, type, flag);
                    const std::set<long> gotSet(got.begin(), got.end());
                    EXPECT_EQ(gotSet, reached) << "start " << start << " type " << type << " flag " << flag;
                }
            }
        }
    }
}

}  // namespace
