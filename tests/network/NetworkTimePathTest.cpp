// Time-dependent path finding: the node search against a reference search
// on random networks, the segment each arc is entered in, cycles and
// windows, and journeys through node IDs and points.
#include "AnalystProbe.h"
#include "ResultProbe.h"

#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "network/TvPathGuide.h"
#include "tvbase/Point2Ds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace tvtest;

namespace {

class TimePathProbe : public ResultProbe {
public:
    using CTvNetworkAnalyst::FindPathTimeSensitive;
    using CTvNetworkAnalyst::m_AdjLists;
    using CTvNetworkAnalyst::m_LegCosts;
    using CTvNetworkAnalyst::m_PathGuides;
    using CTvNetworkAnalyst::ShortestPathTimeSensitive;
};

// Ties an arc direction (signed arc ID as TimeSegmentInfo takes it) to the
// array with one impedance per segment.
void Tie(CTvNetworkAnalyst& an, long signedArc, long array, const std::vector<float>& imps, float t = -1.0f)
{
    TimeSegmentInfo info;
    info.m_nArcID = signedArc;
    info.m_nTimeSegID = array;
    for (size_t s = 0; s < imps.size(); ++s) {
        info.m_aSegIndexes.Add(static_cast<long>(s));
        info.m_aImps.Add(imps[s]);
    }
    ASSERT_EQ(an.SetTimeSegmentInfo(info, t), 1);
}

// ---------------------------------------------------------------------------
// A reference search: node labels, each arc priced at the segment of its
// array that holds the departure plus the cost of the node it leaves,
// turns charged from the arc by which that node was labelled.
// ---------------------------------------------------------------------------
struct RefArray {
    std::vector<long> lengths;
};
struct RefArc {
    long id;
    int from;
    int to;
    bool ftOpen;
    bool tfOpen;
    int array;  // -1 none
    std::vector<float> ft;
    std::vector<float> tf;
};

struct Reference {
    std::vector<long> nodeIDs;
    std::vector<RefArc> arcs;
    std::vector<RefArray> arrays;
    std::map<long, std::map<std::pair<long, long>, double>> turns;  // node ID -> (from, to) -> cost

    // The position in the cycle counted from the departure's segment that
    // holds dep + elapsed: the segment, or -1 past one cycle.
    static long Segment(const RefArray& a, double dep, double elapsed)
    {
        double T = 0;
        for (long l : a.lengths)
            T += static_cast<double>(l);
        double t = dep;
        while (t > T)
            t -= T;
        long first = 0;
        double start = 0;
        while (first + 1 < static_cast<long>(a.lengths.size()) && start + static_cast<double>(a.lengths[first]) < t) {
            start += static_cast<double>(a.lengths[first]);
            ++first;
        }
        const double rel = t - start + elapsed;
        double acc = 0;
        const long n = static_cast<long>(a.lengths.size());
        for (long i = 0; i < n; ++i) {
            acc += static_cast<double>(a.lengths[(first + i) % n]);
            if (acc >= rel)
                return (first + i) % n;
        }
        return -1;
    }

    double Search(long fromID, long toID, double dep) const
    {
        if (fromID == toID)
            return 0.0;
        const int n = static_cast<int>(nodeIDs.size());
        auto index = [&](long id) {
            for (int i = 0; i < n; ++i)
                if (nodeIDs[i] == id)
                    return i;
            return -1;
        };
        const int s = index(fromID), t = index(toID);
        std::vector<double> cost(n, -1.0);
        std::vector<long> inArc(n, -1);
        std::vector<bool> done(n, false);
        cost[s] = 0.0;
        for (;;) {
            int u = -1;
            for (int i = 0; i < n; ++i)
                if (!done[i] && cost[i] >= 0.0 && (u < 0 || cost[i] < cost[u]))
                    u = i;
            if (u < 0)
                return -1.0;
            done[u] = true;
            if (u == t)
                return cost[u];
            for (const RefArc& a : arcs) {
                for (int dir = 0; dir < 2; ++dir) {
                    const int from = dir == 0 ? a.from : a.to;
                    const int to = dir == 0 ? a.to : a.from;
                    if (from != u || to == u || done[to] || !(dir == 0 ? a.ftOpen : a.tfOpen))
                        continue;
                    double turn = 0.0;
                    auto tt = turns.find(nodeIDs[u]);
                    if (tt != turns.end() && inArc[u] >= 0) {
                        auto e = tt->second.find({inArc[u], a.id});
                        if (e != tt->second.end())
                            turn = e->second;
                    }
                    if (turn < 0.0 || a.array < 0)
                        continue;
                    const long seg = Segment(arrays[a.array], dep, cost[u]);
                    if (seg < 0)
                        return -1.0;
                    const double imp = (dir == 0 ? a.ft : a.tf)[static_cast<size_t>(seg)];
                    if (imp < 0.0)
                        continue;
                    const double cand = imp + cost[u] + turn;
                    if (cost[to] < 0.0 || cand < cost[to]) {
                        cost[to] = cand;
                        inArc[to] = a.id;
                    }
                }
            }
        }
    }
};

}  // namespace

TEST(NetworkTimePath, SearchMatchesAReferenceOnRandomNetworks)
{
    long compared = 0;
    long reached = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919u);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const NetSpec spec = RandomSpec(seed, 30, 60, 0.2, 0.1);
        TestNetwork net(spec);
        TimePathProbe an;
        ASSERT_TRUE(BindAndBuild(an, net.network));
        ASSERT_EQ(an.InitTimeSegMatrix(0.0f), 1);

        Reference ref;
        for (const NetNode& nd : spec.nodes)
            ref.nodeIDs.push_back(nd.id);
        // Three arrays of five segments with their own boundaries.
        for (long a = 0; a < 3; ++a) {
            RefArray arr;
            for (int k = 0; k < 5; ++k)
                arr.lengths.push_back(100 + static_cast<long>(unit(rng) * 600));
            CArray<long, long> lengths = Longs(arr.lengths);
            ASSERT_EQ(an.SetTimeSegmentArray(lengths, 100 + a), 1);
            ref.arrays.push_back(arr);
        }
        // Arcs tied to a random array (a few to none), impedances around the
        // static weights, now and then closed for a segment.
        for (size_t i = 0; i < spec.arcs.size(); ++i) {
            const NetArc& na = spec.arcs[i];
            RefArc r;
            r.id = static_cast<long>(i + 1);
            for (int k = 0; k < static_cast<int>(spec.nodes.size()); ++k) {
                if (spec.nodes[k].id == na.from)
                    r.from = k;
                if (spec.nodes[k].id == na.to)
                    r.to = k;
            }
            r.ftOpen = na.ft >= 0;
            r.tfOpen = na.tf >= 0;
            r.array = unit(rng) < 0.1 ? -1 : static_cast<int>(unit(rng) * 3);
            for (int k = 0; k < 5; ++k) {
                auto imp = [&](double w) {
                    return unit(rng) < 0.1 ? -1.0f : static_cast<float>(std::fabs(w) * (0.5 + 1.5 * unit(rng)));
                };
                r.ft.push_back(imp(na.ft));
                r.tf.push_back(imp(na.tf));
            }
            if (r.array >= 0) {
                Tie(an, r.id, 100 + r.array, r.ft);
                Tie(an, -r.id, 100 + r.array, r.tf);
            }
            ref.arcs.push_back(r);
        }
        // Turn entries at arcs' shared nodes: costs, and now and then a ban.
        std::vector<NetTurn> turns;
        std::set<std::pair<long, std::pair<long, long>>> seen;
        for (const RefArc& a : ref.arcs) {
            for (const RefArc& b : ref.arcs) {
                const long node = ref.nodeIDs[a.to];
                if (a.id == b.id || (b.from != a.to && b.to != a.to) || unit(rng) > 0.3 ||
                    !seen.insert({node, {a.id, b.id}}).second)
                    continue;
                const double w = unit(rng) < 0.2 ? -1.0 : 1.0 + 30.0 * unit(rng);
                turns.push_back({node, a.id, b.id, w});
                ref.turns[node][{a.id, b.id}] = w;
            }
        }
        CDatasetVector* table = AddTurnTable(net.Source(), "Turns", turns);
        ASSERT_TRUE(BindTurns(an, table));

        std::uniform_int_distribution<size_t> pick(0, spec.nodes.size() - 1);
        for (int q = 0; q < 40; ++q) {
            const long from = spec.nodes[pick(rng)].id;
            const long to = spec.nodes[pick(rng)].id;
            const float dep = static_cast<float>(unit(rng) * 3000.0);
            CDWordArray arcs, nodes;
            const double ours = an.ShortestPathTimeSensitive(from, to, dep, arcs, nodes, -1, -1);
            const double want = ref.Search(from, to, dep);
            ++compared;
            if (want > 0)
                ++reached;
            EXPECT_NEAR(ours, want, 1e-9 * std::max(1.0, std::fabs(want))) << from << " -> " << to << " at " << dep;
        }
    }
    // The networks are not all cut into pieces.
    EXPECT_GT(reached, compared / 4);
}

namespace {

// A chain 1 - 2 - 3 - ... (arcs 1, 2, ...), every arc tied to array 1 of
// lengths 7, 2, 8, 2, 5 unless told otherwise.
struct Chain {
    explicit Chain(int nNodes, float fWindow = 0.0f) : net(ChainSpec(nNodes))
    {
        ok = BindAndBuild(an, net.network) && an.InitTimeSegMatrix(fWindow);
        CArray<long, long> lengths = Longs({7, 2, 8, 2, 5});
        ok = ok && an.SetTimeSegmentArray(lengths, 1);
        an.SetNodeInterval(1.0);
        tagResultInfo info;
        info.m_nResultFlag = 0;
        an.SetResultInfos(info);
    }
    double Search(long from, long to, float t)
    {
        CDWordArray arcs, nodes;
        return an.ShortestPathTimeSensitive(from, to, t, arcs, nodes, -1, -1);
    }
    TestNetwork net;
    TimePathProbe an;
    bool ok = false;
};

}  // namespace

TEST(NetworkTimePath, EachArcUsesTheSegmentOfItsEntryTime)
{
    // Departure 6 (segment 0, offset 6): arc 1 entered at 0 costs 1.5, so
    // node 2 is reached at 7.5 (segment 1) and arc 2 costs 2; node 3 at 9.5
    // lies in segment 2, where arc 3 costs 7.
    Chain c(4);
    ASSERT_TRUE(c.ok);
    Tie(c.an, 1, 1, {1.5f, 100, 100, 100, 100});
    Tie(c.an, 2, 1, {100, 2, 100, 100, 100});
    Tie(c.an, 3, 1, {1000, 500, 7, 100, 100});
    CDWordArray arcs, nodes;
    EXPECT_DOUBLE_EQ(c.an.ShortestPathTimeSensitive(1, 4, 6.0f, arcs, nodes, -1, -1), 10.5);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{1, 2, 3, 4}));
    // A departure in the cycle after: the same segments.
    EXPECT_DOUBLE_EQ(c.Search(1, 4, 30.0f), 10.5);
    // A changed impedance is read at once; so are lists that left the
    // model's record block, and a model built again.
    Tie(c.an, 3, 1, {1000, 500, 8, 100, 100});
    EXPECT_DOUBLE_EQ(c.Search(1, 4, 6.0f), 11.5);
    for (long n = 0; n < c.an.m_AdjLists.GetSize(); ++n)
        if (c.an.m_AdjLists[n] && n % 2 == 0)
            c.an.m_AdjLists[n]->Reserve(c.an.m_AdjLists[n]->m_nCount + 4);
    EXPECT_DOUBLE_EQ(c.Search(1, 4, 6.0f), 11.5);
    c.an.SetNetEnvModified(TRUE);
    ASSERT_TRUE(c.an.CreateAdjMatrix());
    EXPECT_DOUBLE_EQ(c.Search(1, 4, 6.0f), 11.5);

    EXPECT_EQ(c.Search(2, 2, 6.0f), 0.0);
    EXPECT_EQ(c.Search(1, 4, -1.0f), -1.0);
    EXPECT_EQ(c.Search(1, 99, 6.0f), -1.0);
}

TEST(NetworkTimePath, ClosedSegmentsCyclesAndWindows)
{
    // A diamond 1 -> 2 -> 4 and 1 -> 3 -> 4; arc 1 (1-2) is closed in
    // segment 0 only.
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 10);
    spec.AddNode(3, 10, -10);
    spec.AddNode(4, 20, 0);
    spec.AddArc(1, 2, 1, 1);
    spec.AddArc(2, 4, 1, 1);
    spec.AddArc(1, 3, 1, 1);
    spec.AddArc(3, 4, 1, 1);
    TestNetwork net(spec);
    TimePathProbe an;
    ASSERT_TRUE(BindAndBuild(an, net.network));
    ASSERT_EQ(an.InitTimeSegMatrix(0.0f), 1);
    CArray<long, long> lengths = Longs({10, 10});
    ASSERT_EQ(an.SetTimeSegmentArray(lengths, 1), 1);
    Tie(an, 1, 1, {-1, 1});
    Tie(an, 2, 1, {1, 1});
    Tie(an, 3, 1, {3, 3});
    Tie(an, 4, 1, {3, 3});
    CDWordArray arcs, nodes;
    EXPECT_DOUBLE_EQ(an.ShortestPathTimeSensitive(1, 4, 5.0f, arcs, nodes, -1, -1), 6.0);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{3, 4}));
    arcs.RemoveAll();
    nodes.RemoveAll();
    EXPECT_DOUBLE_EQ(an.ShortestPathTimeSensitive(1, 4, 15.0f, arcs, nodes, -1, -1), 2.0);
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{1, 2}));

    // Without a window: the cycle is 24; four arcs of 10 enter the last at
    // 30, past the cycle.
    Chain c(6);
    ASSERT_TRUE(c.ok);
    for (long arc = 1; arc <= 5; ++arc)
        Tie(c.an, arc, 1, {10, 10, 10, 10, 10});
    EXPECT_DOUBLE_EQ(c.Search(1, 4, 0.0f), 30.0);
    EXPECT_EQ(c.Search(1, 5, 0.0f), -1.0);
    // An arc tied to no array cannot be run.
    Chain untied(3);
    ASSERT_TRUE(untied.ok);
    Tie(untied.an, 1, 1, {1, 1, 1, 1, 1});
    EXPECT_EQ(untied.Search(1, 3, 0.0f), -1.0);
    EXPECT_EQ(untied.Search(1, 2, 0.0f), 1.0);

    // With a window of 6 at time 0 (segment 0 alone): arcs of 4 leave the
    // window when the second is entered at 4 + 0... 8 lies in segment 1.
    Chain w(4, 6.0f);
    ASSERT_TRUE(w.ok);
    for (long arc = 1; arc <= 3; ++arc)
        Tie(w.an, arc, 1, {4, 4, 4, 4, 4}, 0.0f);
    EXPECT_DOUBLE_EQ(w.Search(1, 3, 0.0f), 8.0);
    EXPECT_EQ(w.Search(1, 4, 0.0f), -1.0);
}

TEST(NetworkTimePath, JourneysThroughNodes)
{
    // Arc 1 costs 5; arc 2 costs 1 in segment 0 (0..10] and 50 after.
    Chain c(3);
    ASSERT_TRUE(c.ok);
    CArray<long, long> lengths = Longs({10, 10});
    ASSERT_EQ(c.an.SetTimeSegmentArray(lengths, 2), 1);
    Tie(c.an, 1, 2, {5, 5});
    Tie(c.an, 2, 2, {1, 50});
    // Both arcs closed backwards.
    Tie(c.an, -1, 2, {-1, -1});
    Tie(c.an, -2, 2, {-1, -1});
    CDWordArray stops;
    for (long id : {1L, 2L, 3L})
        stops.Add(static_cast<DWORD>(id));
    // Departure 7: the second leg departs at 12.
    EXPECT_DOUBLE_EQ(c.an.FindPathTimeSensitive(stops, 7.0f), 55.0);
    ASSERT_EQ(c.an.m_LegCosts.GetSize(), 2);
    EXPECT_EQ(c.an.m_LegCosts[1], 50.0);
    EXPECT_EQ(ToVector(c.an.m_ViaArcIDs), (std::vector<long>{1, 2}));
    EXPECT_EQ(ToVector(c.an.m_ViaNodeIDs), (std::vector<long>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(c.an.FindPathTimeSensitive(stops, 2.0f), 6.0);
    // An unreachable leg: -1.0, the kept journey as it was.
    CDWordArray back;
    back.Add(3);
    back.Add(1);
    EXPECT_EQ(c.an.FindPathTimeSensitive(back, 2.0f), -1.0);
    EXPECT_EQ(ToVector(c.an.m_ViaArcIDs), (std::vector<long>{1, 2}));

    // With a window every leg departs at the layout time and the time
    // argument is not read.
    Chain w(3, 30.0f);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.an.SetTimeSegmentArray(lengths, 2), 1);
    Tie(w.an, 1, 2, {5, 5}, 7.0f);
    Tie(w.an, 2, 2, {1, 50}, 7.0f);
    EXPECT_DOUBLE_EQ(w.an.FindPathTimeSensitive(stops, 999.0f), 6.0);
    EXPECT_DOUBLE_EQ(w.an.FindPathTimeSensitive(stops, 15.0f), 6.0);
}

namespace {

// Arc 1 from node 1 (0, 0) to node 2 (100, 0), arc 2 from node 2 to node 3
// (100, 100), arc 3 from node 3 back to node 1; weights 10 both ways, every
// arc tied to array 1 ({50, 50}) with impedances FT 10 / 20 and TF 30 / 40
// by segment. bArc1Back draws arc 1 from its to-node.
struct Triangle {
    explicit Triangle(bool bArc1Back = false, double arc1TF = 10) : net(Spec(arc1TF))
    {
        if (bArc1Back)
            SetShape(net.network, 1, {CPoint2D(100, 0), CPoint2D(0, 0)});
        ok = BindAndBuild(an, net.network) && an.InitTimeSegMatrix(0.0f);
        CArray<long, long> lengths = Longs({50, 50});
        ok = ok && an.SetTimeSegmentArray(lengths, 1);
        for (long arc = 1; arc <= 3; ++arc) {
            Tie(an, arc, 1, {10, 20});
            Tie(an, -arc, 1, {30, 40});
        }
        an.SetNodeInterval(5.0);
        tagResultInfo info;
        info.m_nResultFlag = 2 | 256;
        info.m_strPathTableName = "PT";
        an.SetResultInfos(info);
    }
    static NetSpec Spec(double arc1TF)
    {
        NetSpec s;
        s.AddNode(1, 0, 0);
        s.AddNode(2, 100, 0);
        s.AddNode(3, 100, 100);
        s.AddArc(1, 2, 10, arc1TF);
        s.AddArc(2, 3, 10, 10);
        s.AddArc(3, 1, 10, 10);
        return s;
    }
    CGeoRoute Leg(tagNodeInfo S, tagNodeInfo T, float t, double& cost)
    {
        CGeoRoute route;
        CDWordArray arcs, nodes;
        cost = an.FindPathTimeSensitive(S, T, t, route, arcs, nodes, 1);
        return route;
    }
    TestNetwork net;
    TimePathProbe an;
    bool ok = false;
};

tagNodeInfo OnArc1(double percent, long chosen)
{
    tagNodeInfo s;
    s.m_nArcID = 1;
    s.m_nFNodeID = 1;
    s.m_nTNodeID = 2;
    s.m_nNodeID = chosen;
    s.m_dPercent = percent;
    return s;
}

}  // namespace

TEST(NetworkTimePath, LegBetweenPointsOnOneArc)
{
    // 20 % and 40 % from the from-node: one section 20..40 costing 0.2 of
    // the from-to impedance at the departure, whichever end is chosen.
    Triangle tri;
    ASSERT_TRUE(tri.ok);
    for (long chosen : {1L, 2L}) {
        for (float t : {10.0f, 60.0f}) {
            SCOPED_TRACE(testing::Message() << chosen << " at " << t);
            double cost = 0;
            CGeoRoute route = tri.Leg(OnArc1(20, chosen), OnArc1(40, chosen), t, cost);
            EXPECT_NEAR(cost, 0.2 * (t < 50 ? 10 : 20), 1e-9);
            ASSERT_EQ(route.GetSectionCount(), 1);
            EXPECT_EQ(route.GetSectionAt(0).m_nLineID, 1);
            EXPECT_EQ(route.GetSectionAt(0).m_dFromPos, 20.0);
            EXPECT_EQ(route.GetSectionAt(0).m_dToPos, 40.0);
            // Backwards: the to-from impedance.
            route = tri.Leg(OnArc1(40, chosen), OnArc1(20, chosen), t, cost);
            EXPECT_NEAR(cost, 0.2 * (t < 50 ? 30 : 40), 1e-9);
        }
    }
    // Through the points, on arcs drawn either way.
    for (bool bBack : {false, true}) {
        SCOPED_TRACE(bBack);
        Triangle t(bBack);
        ASSERT_TRUE(t.ok);
        CPoint2Ds pts;
        pts.Add(CPoint2D(20, 1));
        pts.Add(CPoint2D(40, 1));
        EXPECT_NEAR(t.an.FindPathTimeSensitive(pts, 10.0f), 2.0, 1e-9);
        EXPECT_EQ(ToVector(t.an.m_ViaArcIDs), (std::vector<long>{1}));
    }
}

TEST(NetworkTimePath, StopsThatCannotUseTheirChosenEnd)
{
    // Arc 1 runs forward only. A start at 20 % cannot run back to node 1:
    // it leaves by node 2 (0.8 x 10), runs arc 2 (10, entered at 8) and
    // reaches the end at 50 % of arc 3 from node 3 (0.5 x 10 at 18).
    Triangle tri(false, -1);
    ASSERT_TRUE(tri.ok);
    tagNodeInfo T;
    T.m_nArcID = 3;
    T.m_nFNodeID = 3;
    T.m_nTNodeID = 1;
    T.m_nNodeID = 1;
    T.m_dPercent = 50;
    double cost = 0;
    CGeoRoute route = tri.Leg(OnArc1(20, 1), T, 0.0f, cost);
    EXPECT_NEAR(cost, 8 + 10 + 5, 1e-9);
    ASSERT_EQ(route.GetSectionCount(), 3);
    EXPECT_EQ(route.GetSectionAt(0).m_dFromPos, 20.0);
    EXPECT_EQ(route.GetSectionAt(0).m_dToPos, 100.0);
    EXPECT_EQ(route.GetSectionAt(2).m_nLineID, 3);
    EXPECT_EQ(route.GetSectionAt(2).m_dFromPos, 0.0);
    EXPECT_EQ(route.GetSectionAt(2).m_dToPos, 50.0);

    // An end that cannot be reached from its chosen node: 30 % of arc 1
    // from node 1 cannot be entered from node 2; it is entered from node 1.
    // A start at 10 % of arc 2 from node 2 leaves by node 2 and runs arcs 2
    // and 3 round to node 1 (10 + 10) less its 10 % of arc 2, then 0.7 x 10.
    tagNodeInfo S;
    S.m_nArcID = 2;
    S.m_nFNodeID = 2;
    S.m_nTNodeID = 3;
    S.m_nNodeID = 2;
    S.m_dPercent = 10;
    route = tri.Leg(S, OnArc1(70, 2), 0.0f, cost);
    EXPECT_NEAR(cost, 0.9 * 10 + 10 + 0.7 * 10, 1e-9);
    ASSERT_EQ(route.GetSectionCount(), 3);
    EXPECT_EQ(route.GetSectionAt(2).m_nLineID, 1);
    EXPECT_EQ(route.GetSectionAt(2).m_dFromPos, 0.0);
    EXPECT_EQ(route.GetSectionAt(2).m_dToPos, 70.0);

    // Arc 1 closed both ways at the time: neither end serves the start.
    TimeSegmentInfoEx closed;
    closed.m_nSegIndex = 0;
    closed.m_aArcIDs.Add(1);
    closed.m_aImps.Add(-1.0f);
    ASSERT_EQ(tri.an.SetTimeSegmentInfo(closed, 0.0f), 1);
    route = tri.Leg(OnArc1(20, 1), T, 0.0f, cost);
    EXPECT_EQ(cost, -1.0);
    EXPECT_EQ(route.GetSectionCount(), 0);
}

TEST(NetworkTimePath, JourneysThroughPoints)
{
    Triangle tri;
    ASSERT_TRUE(tri.ok);
    // Points that cannot be snapped: 0.0, nothing written.
    CPoint2Ds far;
    far.Add(CPoint2D(5000, 5000));
    far.Add(CPoint2D(6000, 5000));
    EXPECT_EQ(tri.an.FindPathTimeSensitive(far, 0.0f), 0.0);
    EXPECT_EQ(tri.net.Source()->GetDataset("PT"), nullptr);

    // Along arc 1 and arc 2: 0.5 x 10 + 0.5 x 10 at departure 0.
    CPoint2Ds pts;
    pts.Add(CPoint2D(50, 1));
    pts.Add(CPoint2D(99, 50));
    EXPECT_NEAR(tri.an.FindPathTimeSensitive(pts, 0.0f), 10.0, 1e-9);
    EXPECT_EQ(ToVector(tri.an.m_ViaArcIDs), (std::vector<long>{1, 2}));
    // The path table and the guide are written as path finding writes them.
    auto* table = dynamic_cast<CDatasetVector*>(tri.net.Source()->GetDataset("PT"));
    ASSERT_NE(table, nullptr);
    const size_t rows = ReadAll(table).size();
    EXPECT_GT(rows, 0u);
    ASSERT_EQ(tri.an.m_PathGuides.GetSize(), 1);
    TimePathProbe plain;
    ASSERT_TRUE(BindAndBuild(plain, tri.net.network));
    plain.SetNodeInterval(5.0);
    plain.SetResultInfos(tri.an.GetResultInfos());
    EXPECT_NEAR(plain.FindPath(pts, 0), 10.0, 1e-9);
    EXPECT_EQ(ReadAll(table).size(), 2 * rows);
    ASSERT_EQ(plain.m_PathGuides.GetSize(), 1);
    EXPECT_EQ(plain.m_PathGuides[0].m_arrElemInfo.GetSize(), tri.an.m_PathGuides[0].m_arrElemInfo.GetSize());

    // An unreachable leg: -1.0 and nothing more written.
    TimeSegmentInfoEx closed;
    closed.m_nSegIndex = 0;
    for (long arc : {1L, -1L, 2L, -2L, 3L, -3L}) {
        closed.m_aArcIDs.Add(arc);
        closed.m_aImps.Add(-1.0f);
    }
    ASSERT_EQ(tri.an.SetTimeSegmentInfo(closed, 0.0f), 1);
    EXPECT_EQ(tri.an.FindPathTimeSensitive(pts, 0.0f), -1.0);
    EXPECT_EQ(ReadAll(table).size(), 2 * rows);
    // In the second segment the arcs cost 20: 10 + 10.
    EXPECT_NEAR(tri.an.FindPathTimeSensitive(pts, 60.0f), 20.0, 1e-9);
}
