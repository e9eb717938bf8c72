// Snapping points to the network: one point at a time and in batches over
// the cell grid, on arcs drawn from either end node, with barriers, one-way
// arcs, arc filters and stale models, through the reference engine.
#include "AnalystProbe.h"

#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace tvtest;

namespace {

class SnapProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::GetAnalyseNode;
    using CTvNetworkAnalyst::GetAnalyseNodes;
    using CTvNetworkAnalyst::GetAnalyseNodes60;
    using CTvNetworkAnalyst::GetDist;
    using CTvNetworkAnalyst::GetDistToStartNode;
    using CTvNetworkAnalyst::GetNodeInfo;
};

using Infos = CArray<tagNodeInfo, tagNodeInfo&>;

// Exchanges the from-node and to-node fields of the arcs, so that their lines
// run from the to-node; the weights stay with their fields.
void DrawFromToNode(CDatasetVector* net, const std::vector<long>& arcIDs)
{
    CTvQueryDef def;
    CTvRecordset* rs = net->Query(def);
    ASSERT_NE(rs, nullptr);
    for (long id : arcIDs) {
        ASSERT_TRUE(rs->SeekID(id));
        COleVariant from, to;
        rs->GetFieldValue("TvFNode", from);
        rs->GetFieldValue("TvTNode", to);
        rs->Edit();
        rs->SetFieldValue("TvFNode", to);
        rs->SetFieldValue("TvTNode", from);
        ASSERT_TRUE(rs->Update());
    }
    net->ReleaseRecordset(rs);
}

// A network from a description, some arcs drawn from their to-node, the
// model built with the node interval given.
struct Net {
    Net(const NetSpec& s, const std::vector<long>& redrawn, double dInterval) : spec(s), net(s)
    {
        DrawFromToNode(net.network, redrawn);
        built = BindAndBuild(analyst, net.network);
        analyst.SetNodeInterval(dInterval);
    }
    NetSpec spec;
    TestNetwork net;
    SnapProbe analyst;
    int built = 0;
};

NetSpec Scaled(NetSpec spec, double k)
{
    for (NetNode& n : spec.nodes) {
        n.x *= k;
        n.y *= k;
    }
    return spec;
}

// Nodes 1 (0, 0), 2 (100, 0), 3 (200, 0); arc 1 joins 1 and 2, arc 2 joins 2
// and 3, both cost 10 each way unless changed.
NetSpec Chain3() { return Scaled(ChainSpec(3), 10.0); }

}  // namespace

// ---------------------------------------------------------------------------
// Measures along a polyline
// ---------------------------------------------------------------------------
TEST(NetworkSnap, DistanceAlongPolyline)
{
    SnapProbe a;
    CPoint2D line[] = {CPoint2D(0, 0), CPoint2D(10, 0), CPoint2D(10, 10)};
    EXPECT_DOUBLE_EQ(a.GetDist(0, line), 0.0);
    EXPECT_DOUBLE_EQ(a.GetDist(1, line), 10.0);
    EXPECT_DOUBLE_EQ(a.GetDist(2, line), 20.0);
    const struct {
        CPoint2D p;
        double along;
    } cases[] = {
        {CPoint2D(0, 0), 0.0},     // on the first vertex
        {CPoint2D(5, 3), 5.0},     // beside the first segment
        {CPoint2D(10, 0), 10.0},   // on the corner
        {CPoint2D(12, 5), 15.0},   // beside the second segment
        {CPoint2D(7, 7), 17.0},    // inside the corner, nearer the second segment
        {CPoint2D(7, 2), 7.0},     // inside the corner, nearer the first segment
        {CPoint2D(13, -2), 10.0},  // outside the corner: the corner is nearest
        {CPoint2D(-3, -4), 0.0},   // before the start
        {CPoint2D(10, 14), 20.0},  // beyond the end: the whole length
    };
    for (const auto& c : cases)
        EXPECT_NEAR(a.GetDistToStartNode(c.p, line, 3), c.along, 1e-9) << c.p.x << "," << c.p.y;
    EXPECT_EQ(a.GetDistToStartNode(CPoint2D(1, 1), nullptr, 0), 0.0);
}

// ---------------------------------------------------------------------------
// Failures with and without a message
// ---------------------------------------------------------------------------
TEST(NetworkSnap, NodeIntervalBelowToleranceFailsEveryForm)
{
    Net n(Chain3(), {}, 1e-11);
    ASSERT_TRUE(n.built);
    SnapProbe& a = n.analyst;
    ASSERT_LT(a.GetNodeInterval(), 1e-10);
    const CPoint2Ds one = Points({CPoint2D(20, 1)});
    const CPoint2Ds three = Points({CPoint2D(20, 1), CPoint2D(50, 1), CPoint2D(120, 1)});
    const std::function<int()> calls[] = {
        [&] {
            long arc = 0, node = 0;
            double pct = 0;
            short side = 0;
            return a.GetAnalyseNode(CPoint2D(20, 1), arc, node, pct, side);
        },
        [&] {
            tagNodeInfo info;
            return a.GetAnalyseNode(CPoint2D(20, 1), info);
        },
        [&] { Infos infos; return a.GetAnalyseNodes(one, infos); },
        [&] { Infos infos; return a.GetAnalyseNodes(three, infos); },
        [&] { Infos infos; return a.GetAnalyseNodes60(three, infos); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        ErrorCapture errors;
        EXPECT_EQ(calls[i](), 0) << i;
        ASSERT_EQ(errors.Count(), 1) << i;
        EXPECT_EQ(errors.Last().id, 13186u) << i;
        EXPECT_EQ(errors.Last().unit, CString("TvNetworkAnalyst"));
    }
}

TEST(NetworkSnap, PointWithoutArcInWindow)
{
    Net n(Chain3(), {}, 2.0);
    ASSERT_TRUE(n.built);
    SnapProbe& a = n.analyst;
    {
        // One by one: the bounds query finds nothing.
        ErrorCapture errors;
        long arc = 0, node = 0;
        double pct = 0;
        short side = 0;
        EXPECT_EQ(a.GetAnalyseNode(CPoint2D(50, 30), arc, node, pct, side), 0);
        EXPECT_TRUE(errors.Has(13187));
    }
    {
        ErrorCapture errors;
        Infos infos;
        EXPECT_EQ(a.GetAnalyseNodes(Points({CPoint2D(50, 1), CPoint2D(50, 30)}), infos), 0);
        EXPECT_TRUE(errors.Has(13187));
        EXPECT_EQ(infos.GetSize(), 2);
        EXPECT_EQ(infos[0].m_nArcID, 1);  // the point before the failing one is filled
    }
    {
        // Over the grid: a stop whose 3 × 3 cells hold no arc fails the batch
        // without a message.
        ErrorCapture errors;
        Infos infos;
        EXPECT_EQ(a.GetAnalyseNodes60(Points({CPoint2D(50, 1), CPoint2D(150, 1), CPoint2D(100, 300)}), infos), 0);
        EXPECT_EQ(errors.Count(), 0);
        EXPECT_EQ(infos.GetSize(), 3);
        // ... and a batch whose whole window holds no arc.
        EXPECT_EQ(a.GetAnalyseNodes(Points({CPoint2D(50, 300), CPoint2D(150, 300), CPoint2D(100, 310)}), infos), 0);
        EXPECT_EQ(errors.Count(), 0);
    }
    {
        // A point that is not a number snaps nowhere.
        const double nan = std::nan("");
        Infos infos;
        EXPECT_EQ(a.GetAnalyseNodes(Points({CPoint2D(50, 1), CPoint2D(nan, 1), CPoint2D(150, 1)}), infos), 0);
        EXPECT_EQ(a.GetAnalyseNodes(Points({CPoint2D(nan, nan), CPoint2D(50, 1), CPoint2D(150, 1)}), infos), 0);
        EXPECT_EQ(a.GetAnalyseNodes(Points({CPoint2D(1e308, 1), CPoint2D(-1e308, 1), CPoint2D(150, 1)}), infos), 0);
        EXPECT_EQ(a.GetAnalyseNodes(Points({CPoint2D(nan, 1)}), infos), 0);
    }
    {
        // No points, or no model.
        Infos infos;
        EXPECT_EQ(a.GetAnalyseNodes(CPoint2Ds(), infos), 0);
        SnapProbe unbuilt;
        unbuilt.SetDatasetNetwork(n.net.network);
        EXPECT_EQ(unbuilt.GetAnalyseNodes(Points({CPoint2D(50, 1)}), infos), 0);
    }
}

// ---------------------------------------------------------------------------
// One point
// ---------------------------------------------------------------------------
TEST(NetworkSnap, OnePointFromChosenNode)
{
    // Arc 1 runs from (0, 0) to (100, 0); the point (20, 3) lies left of it.
    // The five-output form measures from the nearer node; the records from
    // the from-node, whichever way the line is drawn.
    const struct {
        bool redrawn;
        long node;            // nearer node
        double recordPct;     // from the from-node
        short recordSide;     // as seen from the from-node
    } cases[] = {
        {false, 1, 20.0, -1},
        {true, 1, 80.0, 1},  // from-node 2 at (100, 0)
    };
    for (const auto& c : cases) {
        Net n(Chain3(), c.redrawn ? std::vector<long>{1} : std::vector<long>{}, 5.0);
        ASSERT_TRUE(n.built);
        SnapProbe& a = n.analyst;
        long arc = 0, node = 0;
        double pct = -1;
        short side = 5;
        ASSERT_EQ(a.GetAnalyseNode(CPoint2D(20, 3), arc, node, pct, side), 1);
        EXPECT_EQ(arc, 1);
        EXPECT_EQ(node, c.node);
        EXPECT_NEAR(pct, 20.0, 1e-9);
        EXPECT_EQ(side, -1);
        // Nearer the far end: the node there, side seen from it.
        ASSERT_EQ(a.GetAnalyseNode(CPoint2D(70, 3), arc, node, pct, side), 1);
        EXPECT_EQ(node, 2);
        EXPECT_NEAR(pct, 30.0, 1e-9);
        EXPECT_EQ(side, 1);

        Infos infos;
        ASSERT_EQ(a.GetAnalyseNodes(Points({CPoint2D(20, 3)}), infos), 1);
        EXPECT_EQ(infos[0].m_nArcID, 1);
        EXPECT_EQ(infos[0].m_nNodeID, c.node);
        EXPECT_NEAR(infos[0].m_dPercent, c.recordPct, 1e-9);
        EXPECT_EQ(infos[0].m_nSide, c.recordSide);
        EXPECT_EQ(infos[0].m_bOnNode, 0);
        EXPECT_EQ(infos[0].m_dDistance, -1.0);
        EXPECT_EQ(infos[0].m_dFTImp, 10.0);
        EXPECT_EQ(infos[0].m_dTFImp, 10.0);
        EXPECT_EQ(infos[0].m_pntStop, CPoint2D(20, 3));
    }
}

TEST(NetworkSnap, BarriersMoveOrRefuseTheStop)
{
    Net n(Chain3(), {}, 5.0);
    ASSERT_TRUE(n.built);
    SnapProbe& a = n.analyst;
    long arc = 0, node = 0;
    double pct = 0;
    short side = 0;

    // A barrier at the nearer end: the far node, percent 100 - p, side seen
    // from there.
    ASSERT_EQ(a.AddBarrierNodes(DWords({1})), 1);
    ASSERT_EQ(a.GetAnalyseNode(CPoint2D(20, 3), arc, node, pct, side), 1);
    EXPECT_EQ(arc, 1);
    EXPECT_EQ(node, 2);
    EXPECT_NEAR(pct, 80.0, 1e-9);
    EXPECT_EQ(side, 1);
    Infos infos;
    ASSERT_EQ(a.GetAnalyseNodes(Points({CPoint2D(20, 3), CPoint2D(180, -3)}), infos), 1);
    EXPECT_EQ(infos[0].m_nNodeID, 2);
    EXPECT_NEAR(infos[0].m_dPercent, 20.0, 1e-9);  // still from the from-node
    EXPECT_EQ(infos[0].m_nSide, -1);
    EXPECT_EQ(infos[1].m_nArcID, 2);
    EXPECT_EQ(infos[1].m_nNodeID, 3);
    EXPECT_NEAR(infos[1].m_dPercent, 80.0, 1e-9);
    EXPECT_EQ(infos[1].m_nSide, 1);

    // Both ends barriers: the point cannot be snapped, without a message.
    ASSERT_EQ(a.AddBarrierNodes(DWords({2})), 1);
    {
        ErrorCapture errors;
        EXPECT_EQ(a.GetAnalyseNode(CPoint2D(20, 3), arc, node, pct, side), 0);
        EXPECT_EQ(errors.Count(), 0);
    }
    a.CancelAllBarrierNodes();

    // A barrier arc is passed over for the next nearest arc, or leaves nothing.
    ASSERT_GT(a.AddBarrierArcs(DWords({1})), 0);
    a.SetNodeInterval(90.0);
    ASSERT_EQ(a.GetAnalyseNode(CPoint2D(20, 3), arc, node, pct, side), 1);
    EXPECT_EQ(arc, 2);
    EXPECT_EQ(node, 2);
    EXPECT_NEAR(pct, 0.0, 1e-9);
    a.SetNodeInterval(5.0);
    {
        ErrorCapture errors;
        EXPECT_EQ(a.GetAnalyseNode(CPoint2D(20, 3), arc, node, pct, side), 0);
        EXPECT_EQ(errors.Count(), 0);
    }
}

TEST(NetworkSnap, PointBeyondAnArcEndStandsOnItsNode)
{
    Net n(Chain3(), {}, 5.0);
    ASSERT_TRUE(n.built);
    Infos infos;
    ASSERT_EQ(n.analyst.GetAnalyseNodes(Points({CPoint2D(-3, 1), CPoint2D(203, 0)}), infos), 1);
    EXPECT_EQ(infos[0].m_bOnNode, 1);
    EXPECT_EQ(infos[0].m_nNodeID, 1);
    EXPECT_NEAR(infos[0].m_dPercent, 0.0, 1e-9);
    EXPECT_EQ(infos[1].m_bOnNode, 1);
    EXPECT_EQ(infos[1].m_nNodeID, 3);
    EXPECT_NEAR(infos[1].m_dPercent, 100.0, 1e-9);
}

// ---------------------------------------------------------------------------
// The on-node rules
// ---------------------------------------------------------------------------
TEST(NetworkSnap, OneWayArcFlagsStopsNearItsEnds)
{
    // Arc 1 (between nodes 1 at x 0 and 2 at x 100) cannot be run from its
    // to-node; stops at 0.05 %, 50 % and 95 % of the way from node 1.
    for (bool redrawn : {false, true}) {
        NetSpec spec = Chain3();
        if (redrawn) {
            // From-node 2, to-node 1: closed from node 1 towards node 2.
            spec.arcs[0].ft = 10.0;
            spec.arcs[0].tf = -1.0;
        } else {
            spec.arcs[0].tf = -1.0;
        }
        Net n(spec, redrawn ? std::vector<long>{1} : std::vector<long>{}, 5.0);
        ASSERT_TRUE(n.built);
        SnapProbe& a = n.analyst;
        const CPoint2Ds pts = Points({CPoint2D(0.05, 1), CPoint2D(50, 1), CPoint2D(95, 1)});
        const double fromNode1[] = {0.05, 50.0, 95.0};
        Infos plain, sixty;
        ASSERT_EQ(a.GetAnalyseNodes(pts, plain), 1);
        ASSERT_EQ(a.GetAnalyseNodes60(pts, sixty), 1);
        const int plainFlags[] = {1, 0, 0};
        const int sixtyFlags[] = {1, 0, 1};
        for (int i = 0; i < 3; ++i) {
            for (const Infos* infos : {&plain, &sixty}) {
                const tagNodeInfo& r = (*infos)[i];
                EXPECT_EQ(r.m_nArcID, 1) << i;
                EXPECT_NEAR(r.m_dPercent, redrawn ? 100.0 - fromNode1[i] : fromNode1[i], 1e-9) << i;
                EXPECT_EQ(r.m_nNodeID, i == 2 ? 2 : 1) << i;  // halfway keeps the line's first end
                EXPECT_EQ(r.m_pntStop, pts[i]);
                EXPECT_NEAR(r.m_dDistance, 1.0, 1e-12);
            }
            EXPECT_EQ(plain[i].m_bOnNode, plainFlags[i]) << "plain " << i << " redrawn " << redrawn;
            EXPECT_EQ(sixty[i].m_bOnNode, sixtyFlags[i]) << "60 " << i << " redrawn " << redrawn;
        }
        // A stop flagged by the 0.1 rule keeps both costs 0.
        EXPECT_EQ(plain[0].m_dFTImp, 0.0);
        EXPECT_EQ(plain[0].m_dTFImp, 0.0);
        EXPECT_EQ(std::min(plain[1].m_dFTImp, plain[1].m_dTFImp), -1.0);
        EXPECT_EQ(std::max(plain[1].m_dFTImp, plain[1].m_dTFImp), 10.0);

        // The record form of one point applies the 10 % rule too.
        tagNodeInfo one, mid;
        ASSERT_EQ(a.GetAnalyseNode(CPoint2D(95, 1), one), 1);
        EXPECT_EQ(one.m_bOnNode, 1);
        EXPECT_EQ(one.m_nNodeID, 2);
        EXPECT_NEAR(one.m_dPercent, 5.0, 1e-9);  // from the chosen node
        ASSERT_EQ(a.GetAnalyseNode(CPoint2D(50, 1), mid), 1);
        EXPECT_EQ(mid.m_bOnNode, 0);
    }
}

// ---------------------------------------------------------------------------
// One by one and over the grid agree
// ---------------------------------------------------------------------------
TEST(NetworkSnap, SingleAndBatchAgreeOnArcsDrawnEitherWay)
{
    // A 6 × 6 grid, 10 apart, every other arc drawn from its to-node. Each
    // stop lies beside a known arc, 20..80 % along its line, at most 1.5 off
    // it (or on it), so that arc is the nearest by at least 0.5.
    const NetSpec spec = GridSpec(6, 6);
    std::vector<long> redrawn;
    for (long id = 2; id <= static_cast<long>(spec.arcs.size()); id += 2)
        redrawn.push_back(id);
    Net n(spec, redrawn, 2.0);
    ASSERT_TRUE(n.built);
    SnapProbe& a = n.analyst;

    struct Expect {
        long arc, from, to, node;
        double pct;
        short side;
        double dist;
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pickArc(0, spec.arcs.size() - 1);
    std::uniform_real_distribution<double> frac(0.2, 0.8), off(0.3, 1.5);
    CPoint2Ds pts;
    std::vector<Expect> want;
    for (int i = 0; i < 80; ++i) {
        const size_t k = pickArc(rng);
        const NetArc& arc = spec.arcs[k];
        const NetNode& p = spec.nodes[static_cast<size_t>(arc.from - 1)];
        const NetNode& q = spec.nodes[static_cast<size_t>(arc.to - 1)];
        const double f = frac(rng);
        // Left of the line's drawing (p -> q) for a positive offset.
        const double side = i % 7 == 0 ? 0.0 : (rng() % 2 ? 1.0 : -1.0) * off(rng);
        const double dx = (q.x - p.x) / 10.0, dy = (q.y - p.y) / 10.0;
        pts.Add(CPoint2D(p.x + f * (q.x - p.x) - dy * side, p.y + f * (q.y - p.y) + dx * side));
        const bool rev = (k + 1) % 2 == 0;
        const long from = rev ? arc.to : arc.from, to = rev ? arc.from : arc.to;
        const double pct = rev ? 100.0 * (1.0 - f) : 100.0 * f;
        short s = side == 0.0 ? 0 : (side > 0 ? -1 : 1);
        if (rev)
            s = static_cast<short>(-s);
        want.push_back({static_cast<long>(k + 1), from, to, pct < 50.0 ? from : to, pct, s, std::fabs(side)});
    }

    auto check = [&](const tagNodeInfo& r, size_t i, const char* what) {
        const Expect& w = want[i];
        EXPECT_EQ(r.m_nArcID, w.arc) << what << " " << i;
        EXPECT_EQ(r.m_nFNodeID, w.from) << what << " " << i;
        EXPECT_EQ(r.m_nTNodeID, w.to) << what << " " << i;
        EXPECT_EQ(r.m_nNodeID, w.node) << what << " " << i;
        EXPECT_NEAR(r.m_dPercent, w.pct, 1e-9) << what << " " << i;
        EXPECT_EQ(r.m_nSide, w.side) << what << " " << i;
        EXPECT_EQ(r.m_bOnNode, 0) << what << " " << i;
        EXPECT_EQ(r.m_dFTImp, 10.0);
        EXPECT_EQ(r.m_dTFImp, 10.0);
        EXPECT_EQ(r.m_pntStop, pts[static_cast<int>(i)]);
    };
    for (int i = 0; i < pts.GetSize(); ++i) {
        Infos one;
        ASSERT_EQ(a.GetAnalyseNodes(Points({pts[i]}), one), 1) << i;
        check(one[0], static_cast<size_t>(i), "single");
    }
    Infos batch, batch60, three;
    ASSERT_EQ(a.GetAnalyseNodes(pts, batch), 1);
    ASSERT_EQ(a.GetAnalyseNodes60(pts, batch60), 1);
    ASSERT_EQ(batch.GetSize(), pts.GetSize());
    for (int i = 0; i < pts.GetSize(); ++i) {
        check(batch[i], static_cast<size_t>(i), "batch");
        check(batch60[i], static_cast<size_t>(i), "batch60");
        EXPECT_NEAR(batch[i].m_dDistance, want[static_cast<size_t>(i)].dist, 1e-9);
    }
    // The smallest grid batch, far apart stops.
    ASSERT_EQ(a.GetAnalyseNodes(Points({pts[0], pts[1], pts[2]}), three), 1);
    for (int i = 0; i < 3; ++i)
        check(three[i], static_cast<size_t>(i), "three");
}

TEST(NetworkSnap, GridSnapsLargeAndTinyCoordinates)
{
    // The same stops on a network scaled up and down: the cell edge follows
    // the window, and percent and side do not change.
    for (double k : {1e-3, 1.0, 1e5}) {
        Net n(Scaled(Chain3(), k), {2}, 5.0 * k);
        ASSERT_TRUE(n.built) << k;
        Infos infos;
        const CPoint2Ds pts = Points({CPoint2D(30 * k, 2 * k), CPoint2D(140 * k, -2 * k), CPoint2D(200 * k, 0)});
        ASSERT_EQ(n.analyst.GetAnalyseNodes(pts, infos), 1) << k;
        EXPECT_EQ(infos[0].m_nArcID, 1);
        EXPECT_NEAR(infos[0].m_dPercent, 30.0, 1e-6);
        EXPECT_EQ(infos[0].m_nSide, -1);
        EXPECT_EQ(infos[1].m_nArcID, 2);
        EXPECT_NEAR(infos[1].m_dPercent, 60.0, 1e-6);  // arc 2 runs from node 3
        EXPECT_EQ(infos[1].m_nSide, -1);
        EXPECT_EQ(infos[1].m_nNodeID, 2);
        EXPECT_EQ(infos[2].m_nArcID, 2);
        EXPECT_EQ(infos[2].m_nNodeID, 3);
        EXPECT_EQ(infos[2].m_bOnNode, 1);
        EXPECT_NEAR(infos[2].m_dPercent, 0.0, 1e-6);
    }
}

// ---------------------------------------------------------------------------
// Arcs the model does not hold
// ---------------------------------------------------------------------------
TEST(NetworkSnap, ArcMissingFromModelIsNoCandidate)
{
    // Arc 1 along y = 0 and arc 2 along y = 10, both from x 0 to x 100; the
    // model is built without arc 2, the stops lie 2 from arc 2 and 8 from arc 1.
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 100, 0);
    spec.AddNode(3, 0, 10);
    spec.AddNode(4, 100, 10);
    spec.AddArc(1, 2, 10, 10);
    spec.AddArc(3, 4, 10, 10);
    TestNetwork net(spec);
    SnapProbe a;
    a.SetDatasetNetwork(net.network);
    a.SetFTWeightField("FT");
    a.SetTFWeightField("TF");
    a.SetArcFilter("TvEdgeID <> 2");
    ASSERT_TRUE(a.CreateAdjMatrix());
    ASSERT_EQ(a.m_ArcInfos.GetSize(), 1);
    const CPoint2Ds pts = Points({CPoint2D(30, 8), CPoint2D(50, 8), CPoint2D(70, 8)});

    // The unfiltered grid query returns arc 2; the stops take arc 1.
    a.SetNodeInterval(10.0);
    for (int form = 0; form < 2; ++form) {
        Infos infos;
        ASSERT_EQ(form ? a.GetAnalyseNodes60(pts, infos) : a.GetAnalyseNodes(pts, infos), 1) << form;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(infos[i].m_nArcID, 1);
            EXPECT_NEAR(infos[i].m_dPercent, 30.0 + 20.0 * i, 1e-9);
            EXPECT_NEAR(infos[i].m_dDistance, 8.0, 1e-12);
            EXPECT_EQ(infos[i].m_nSide, -1);
        }
    }
    // With no other arc near, the batch fails as for a stop without an arc.
    a.SetNodeInterval(1.0);
    {
        ErrorCapture errors;
        Infos infos;
        EXPECT_EQ(a.GetAnalyseNodes60(Points({CPoint2D(30, 10.5), CPoint2D(50, 10.5), CPoint2D(70, 10.5)}), infos), 0);
        EXPECT_EQ(errors.Count(), 0);
    }

    // A stale model: an arc written after the build is not in the arc table.
    SnapProbe stale;
    ASSERT_TRUE(BindAndBuild(stale, net.network));
    stale.SetNodeInterval(3.0);
    {
        CTvQueryDef none;
        none.m_strFilter = " 1 < 0 ";
        CTvRecordset* rs = net.network->Query(none);
        ASSERT_NE(rs, nullptr);
        std::unique_ptr<CGeoLine> line(MakeLine({CPoint2D(0, 5), CPoint2D(100, 5)}));
        rs->AddNew(line.get(), 0);
        rs->SetFieldValue("TvFNode", COleVariant(3L));
        rs->SetFieldValue("TvTNode", COleVariant(4L));
        ASSERT_TRUE(rs->Update());
        net.network->ReleaseRecordset(rs);
    }
    Infos infos;
    ASSERT_EQ(stale.GetAnalyseNodes(Points({CPoint2D(20, 7), CPoint2D(40, 7.5), CPoint2D(60, 7)}), infos), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(infos[i].m_nArcID, 2) << i;
    // One by one the nearest arc is the new one, and the call fails.
    EXPECT_EQ(stale.GetAnalyseNodes(Points({CPoint2D(20, 6)}), infos), 0);
}

TEST(NetworkSnap, GridStopWhoseEndNodeIsGoneFails)
{
    // The model holds arc 1 and its nodes; node 2 is then deleted from the
    // node dataset, so a grid-snapped stop on arc 1 gets no end node to
    // search from and the batch fails (one by one the stop still snaps).
    Net n(Chain3(), {}, 5.0);
    ASSERT_TRUE(n.built);
    {
        CTvQueryDef def;
        def.m_strFilter = "TvNodeID = 2";
        CTvRecordset* rs = n.net.nodes->Query(def);
        ASSERT_NE(rs, nullptr);
        ASSERT_FALSE(rs->IsBOF());
        rs->MoveFirst();
        ASSERT_TRUE(rs->Delete());
        n.net.nodes->ReleaseRecordset(rs);
    }
    ErrorCapture errors;
    Infos infos;
    EXPECT_EQ(n.analyst.GetAnalyseNodes(Points({CPoint2D(20, 1), CPoint2D(40, 1), CPoint2D(60, 1)}), infos), 0);
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_EQ(infos.GetSize(), 3);
    EXPECT_EQ(n.analyst.GetAnalyseNodes(Points({CPoint2D(20, 1)}), infos), 1);
    EXPECT_EQ(infos[0].m_nNodeID, 1);
}

TEST(NetworkSnap, BarrierArcsAreMatchedByArcID)
{
    // Arc IDs taken from a field of their own (100 + record ID): a barrier
    // arc is recognised by that ID, not by the record ID.
    TestNetwork net(Chain3());
    CTvEngToolKit::CreateValidField(net.network, "ArcNo", dbLong, 4, 0);
    {
        CTvQueryDef def;
        CTvRecordset* rs = net.network->Query(def);
        ASSERT_NE(rs, nullptr);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long id = rs->GetID();
            rs->Edit();
            rs->SetFieldValue("ArcNo", COleVariant(100L + id));
            ASSERT_TRUE(rs->Update());
        }
        net.network->ReleaseRecordset(rs);
    }
    SnapProbe a;
    a.SetDatasetNetwork(net.network);
    a.SetArcIDField("ArcNo");
    a.SetFTWeightField("FT");
    a.SetTFWeightField("TF");
    ASSERT_TRUE(a.CreateAdjMatrix());
    a.SetNodeInterval(90.0);
    long arc = 0, node = 0;
    double pct = 0;
    short side = 0;
    ASSERT_EQ(a.GetAnalyseNode(CPoint2D(20, 3), arc, node, pct, side), 1);
    EXPECT_EQ(arc, 101);
    ASSERT_GT(a.AddBarrierArcs(DWords({101})), 0);
    ASSERT_EQ(a.GetAnalyseNode(CPoint2D(20, 3), arc, node, pct, side), 1);
    EXPECT_EQ(arc, 102);
    a.CancelAllBarrierArcs();
    Infos infos;
    ASSERT_EQ(a.GetAnalyseNodes(Points({CPoint2D(20, 3), CPoint2D(40, 3), CPoint2D(160, 3)}), infos), 1);
    EXPECT_EQ(infos[0].m_nArcID, 101);
    EXPECT_EQ(infos[2].m_nArcID, 102);
}
