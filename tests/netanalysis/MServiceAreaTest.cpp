// Multiple service areas: virtual nodes split arcs at point centres and are
// undone exactly; the centres' searches, the relation matrix, the sharing of
// the arcs between the centres, the regions with holes and the statistics
// fields on the region records of each run.
#include "MServiceProbe.h"
#include "network/GuideProbe.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkModel.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

using namespace tvtest;

namespace {

CArray<double, double> Costs(std::initializer_list<double> costs)
{
    CArray<double, double> out;
    for (double d : costs)
        out.Add(d);
    return out;
}

// A chain of n nodes (IDs 1..n, 10 apart on the x axis) whose arcs i -> i+1
// have the given costs.
NetSpec Chain(const std::vector<NetArc>& arcs)
{
    NetSpec spec;
    for (size_t i = 0; i <= arcs.size(); ++i)
        spec.AddNode(static_cast<long>(i + 1), 10.0 * static_cast<double>(i), 0.0);
    for (const NetArc& a : arcs)
        spec.AddArc(a.from, a.to, a.ft, a.tf);
    return spec;
}

// A grid of n × n nodes 10 apart whose arcs all cost 5 both ways.
NetSpec CheapGrid(int n)
{
    NetSpec spec = GridSpec(n, n);
    for (NetArc& a : spec.arcs)
        a.ft = a.tf = 5.0;
    return spec;
}

long GridNode(int n, int col, int row) { return 1L + static_cast<long>(row) * n + col; }

// One allotted piece as its measured line shows it.
struct Piece {
    long centre;
    double x0, x1;  // along the chain (x axis)
    double m0, m1;  // the owning centre's cost at both ends
};

std::vector<Piece> Pieces(const MServiceProbe& a)
{
    std::vector<Piece> out;
    for (int i = 0; i < a.m_ResultLines.GetSize(); ++i) {
        const CGeoLineM& line = a.m_ResultLines[i];
        const long n = line.GetPointCount();
        if (n < 2) {
            out.push_back({line.GetID(), -1, -1, -1, -1});
            continue;
        }
        const CPoint3D* p = line.GetPoints();
        out.push_back({line.GetID(), p[0].x, p[n - 1].x, p[0].z, p[n - 1].z});
    }
    return out;
}

// Calls fn with the recordset standing on each record in turn.
template <class Fn>
void ForEachRecord(CDatasetVector* ds, Fn fn)
{
    if (!ds->IsOpen())
        ds->Open();
    CTvQueryDef def;
    CTvRecordset* rs = ds->Query(def);
    if (!rs)
        return;
    if (!rs->IsBOF())
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            fn(rs);
    ds->ReleaseRecordset(rs);
}

// The values of a Double field of every record, in record order.
std::vector<double> DoubleField(CDatasetVector* ds, const char* field)
{
    std::vector<double> out;
    ForEachRecord(ds, [&](CTvRecordset* rs) {
        COleVariant v;
        rs->GetFieldValue(field, v);
        out.push_back(v.vt == VT_R8 ? v.dblVal : std::nan(""));
    });
    return out;
}

// Every region record's geometry, in record order.
std::vector<CGeoRegion> Regions(CDatasetVector* ds)
{
    std::vector<CGeoRegion> out;
    ForEachRecord(ds, [&](CTvRecordset* rs) {
        CElemGeometry* g = nullptr;
        rs->GetGeometry(g);
        auto* r = dynamic_cast<CGeoRegion*>(g);
        out.push_back(r ? *r : CGeoRegion());
        delete g;
    });
    return out;
}

// ---------------------------------------------------------------------------
// Virtual nodes
// ---------------------------------------------------------------------------
class VirtualNodesTest : public ::testing::Test {
protected:
    // Builds the model of the network; no result is written.
    void Bind(const NetSpec& spec)
    {
        net = std::make_unique<TestNetwork>(spec);
        ASSERT_TRUE(BindAndBuild(a, net->network));
        tagResultInfo info;
        info.m_nResultFlag = 0;
        a.SetResultInfos(info);
    }
    MServiceProbe a;
    std::unique_ptr<TestNetwork> net;
};

TEST_F(VirtualNodesTest, TwoPointsOnOneArcSplitItIntoThreeAndTheUndoRestoresTheModel)
{
    Bind(ChainSpec(3));
    const MServiceProbe::Snapshot before = a.Take();
    a.SaveBase();
    CArray<long, long> arcs = Longs({1, 1});
    CArray<double, double> pos = Costs({0.6, 0.2});
    CArray<long, long> virt;
    ASSERT_EQ(a.BuildVirtualNodes(arcs, pos, virt), 1);

    // Node IDs count on from 3 in the order of the positions.
    ASSERT_EQ(virt.GetSize(), 2);
    EXPECT_EQ(virt[0], 5);
    EXPECT_EQ(virt[1], 4);
    ASSERT_EQ(a.m_NodeIDs.GetSize(), 5);
    ASSERT_EQ(a.m_ArcInfos.GetSize(), 5);
    const tagArcInfo expected[] = {{3, 1, 4}, {4, 4, 5}, {5, 5, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.m_ArcInfos[2 + i].nArcID, expected[i].nArcID);
        EXPECT_EQ(a.m_ArcInfos[2 + i].nFNodeID, expected[i].nFNodeID);
        EXPECT_EQ(a.m_ArcInfos[2 + i].nTNodeID, expected[i].nTNodeID);
        EXPECT_EQ(a.m_VirtualArcs[i].nArcID, 1);
    }
    // Each piece costs its share of the arc, both ways.
    const long n1 = a.FindIndex(1), n2 = a.FindIndex(2), v4 = a.FindIndex(4), v5 = a.FindIndex(5);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, v4), 2.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(v4, n1), 2.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(v4, v5), 4.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(v5, v4), 4.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(v5, n2), 4.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n2, v5), 4.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, n2), -1.0);  // the arc itself is no longer run

    ASSERT_EQ(a.CancleVirtualNodes(), 1);
    EXPECT_TRUE(a.Take() == before);
    EXPECT_EQ(a.m_nBaseNodeCount, -1);
    EXPECT_EQ(a.m_nBaseMaxArcID, -1);
    EXPECT_EQ(a.m_VirtualArcs.GetSize(), 0);
    EXPECT_EQ(a.m_SplitArcs.GetSize(), 0);
    EXPECT_EQ(a.m_VirtualNodePositions.GetSize(), 0);
}

TEST_F(VirtualNodesTest, AClosedWayStaysClosedOnEveryPiece)
{
    // Arc 1 can be run only from node 1 to node 2.
    Bind(Chain({{1, 2, 10, -1}, {2, 3, 10, 10}}));
    const MServiceProbe::Snapshot before = a.Take();
    a.SaveBase();
    CArray<long, long> arcs = Longs({1, 1});
    CArray<double, double> pos = Costs({0.5, 0.5});  // two points at one position
    CArray<long, long> virt;
    ASSERT_EQ(a.BuildVirtualNodes(arcs, pos, virt), 1);
    const long n1 = a.FindIndex(1), n2 = a.FindIndex(2);
    const long v1 = a.FindIndex(virt[0]), v2 = a.FindIndex(virt[1]);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, v1), 5.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(v1, v2), 0.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(v2, n2), 5.0);
    // No piece can be run back, not even the one of no length.
    EXPECT_DOUBLE_EQ(a.GetArcCost(v1, n1), -1.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(v2, v1), -1.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n2, v2), -1.0);
    ASSERT_EQ(a.CancleVirtualNodes(), 1);
    EXPECT_TRUE(a.Take() == before);
}

TEST_F(VirtualNodesTest, ParallelArcsAndSplitArcsSharingANodeAreKeptApart)
{
    // Arcs 1 and 2 both join nodes 1 and 2 (costs 10 and 20); arc 3 joins
    // nodes 1 and 3. Arcs 2 and 3 get a point each.
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 0);
    spec.AddNode(3, 0, 10);
    spec.AddArc(1, 2, 10, 10);
    spec.AddArc(1, 2, 20, 30);
    spec.AddArc(3, 1, 8, 8);
    Bind(spec);
    const MServiceProbe::Snapshot before = a.Take();
    a.SaveBase();
    CArray<long, long> arcs = Longs({3, 2});
    CArray<double, double> pos = Costs({0.25, 0.5});
    CArray<long, long> virt;
    ASSERT_EQ(a.BuildVirtualNodes(arcs, pos, virt), 1);
    const long n1 = a.FindIndex(1), n2 = a.FindIndex(2), n3 = a.FindIndex(3);
    const long vOn2 = a.FindIndex(virt[1]), vOn3 = a.FindIndex(virt[0]);
    // Arc 2's own costs, not those of arc 1 between the same nodes.
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, vOn2), 10.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(vOn2, n1), 15.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(vOn2, n2), 10.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n2, vOn2), 15.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, n2), 10.0);  // arc 1 is untouched
    EXPECT_DOUBLE_EQ(a.GetArcCost(n3, vOn3), 2.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(vOn3, n1), 6.0);

    // The piece of arc 2 from its point to node 2, and of arc 3 from node 3.
    long split = 0;
    double p = 0, q = 0, ft = 0, tf = 0;
    ASSERT_EQ(a.FindIDByVirtualArcID(a.m_ArcInfos[a.m_ArcInfos.GetSize() - 3].nArcID, split, p, q, ft, tf), 1);
    EXPECT_EQ(split, 2);
    EXPECT_DOUBLE_EQ(p, 0.5);
    EXPECT_DOUBLE_EQ(q, 1.0);
    EXPECT_DOUBLE_EQ(ft, 20.0);
    EXPECT_DOUBLE_EQ(tf, 30.0);
    ASSERT_EQ(a.FindIDByVirtualArcID(a.m_ArcInfos[a.m_ArcInfos.GetSize() - 2].nArcID, split, p, q, ft, tf), 1);
    EXPECT_EQ(split, 3);
    EXPECT_DOUBLE_EQ(p, 0.0);
    EXPECT_DOUBLE_EQ(q, 0.25);

    ASSERT_EQ(a.CancleVirtualNodes(), 1);
    EXPECT_TRUE(a.Take() == before);
}

TEST_F(VirtualNodesTest, VirtualArcIDsMapOntoTheirSplitArcOnly)
{
    Bind(ChainSpec(3));
    a.SaveBase();
    CArray<long, long> arcs = Longs({2, 2, 2});
    CArray<double, double> pos = Costs({0.1, 0.4, 0.9});
    CArray<long, long> virt;
    ASSERT_EQ(a.BuildVirtualNodes(arcs, pos, virt), 1);
    struct Case {
        long arc;
        int ok;
        double p, q;
    };
    // Arcs 3..6 are the pieces of arc 2; 1 and 2 are arcs of the data.
    const Case cases[] = {{3, 1, 0.0, 0.1}, {4, 1, 0.1, 0.4}, {5, 1, 0.4, 0.9}, {6, 1, 0.9, 1.0},
                          {2, 0, 0, 0},     {1, 0, 0, 0},     {7, 0, 0, 0},     {-4, 0, 0, 0}};
    for (const Case& c : cases) {
        long split = -7;
        double p = -1, q = -1, ft = -1, tf = -1;
        EXPECT_EQ(a.FindIDByVirtualArcID(c.arc, split, p, q, ft, tf), c.ok) << c.arc;
        if (!c.ok) {
            EXPECT_EQ(split, -7) << c.arc;
            continue;
        }
        EXPECT_EQ(split, 2) << c.arc;
        EXPECT_DOUBLE_EQ(p, c.p) << c.arc;
        EXPECT_DOUBLE_EQ(q, c.q) << c.arc;
        EXPECT_DOUBLE_EQ(ft, 10.0) << c.arc;
        EXPECT_DOUBLE_EQ(tf, 10.0) << c.arc;
    }
    EXPECT_EQ(a.CancleVirtualNodes(), 1);
}

TEST_F(VirtualNodesTest, RefusedSplitsChangeNothing)
{
    Bind(ChainSpec(3));
    const MServiceProbe::Snapshot before = a.Take();
    CArray<long, long> virt;
    // Sizes not saved yet.
    CArray<long, long> one = Longs({1});
    CArray<double, double> half = Costs({0.5});
    EXPECT_EQ(a.BuildVirtualNodes(one, half, virt), 0);
    EXPECT_EQ(a.CancleVirtualNodes(), 0);
    a.SaveBase();
    CArray<long, long> none;
    CArray<double, double> noPos;
    CArray<long, long> two = Longs({1, 2});
    CArray<long, long> unknown = Longs({1, 9});
    CArray<double, double> twoPos = Costs({0.5, 0.5});
    EXPECT_EQ(a.BuildVirtualNodes(none, noPos, virt), 0);
    EXPECT_EQ(a.BuildVirtualNodes(two, half, virt), 0);
    EXPECT_EQ(a.BuildVirtualNodes(unknown, twoPos, virt), 0);
    EXPECT_TRUE(a.Take() == before);
}

TEST_F(VirtualNodesTest, ArcCostReadsTheFirstRecordTowardsTheNode)
{
    Bind(Chain({{1, 2, 10, 7}, {2, 3, 3, -1}}));
    const long n1 = a.FindIndex(1), n2 = a.FindIndex(2), n3 = a.FindIndex(3);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, n2), 10.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n2, n1), 7.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n2, n3), 3.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n3, n2), -1.0);  // closed way
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, n3), -1.0);  // no arc
    EXPECT_DOUBLE_EQ(a.GetArcCost(-1, n2), -1.0);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n1, 3), -1.0);
    // A barrier node's parked list still answers.
    ASSERT_EQ(a.AddBarrierNodes(IDs({2})), 1);
    EXPECT_DOUBLE_EQ(a.GetArcCost(n2, n3), 3.0);
}

// ---------------------------------------------------------------------------
// Relation and sharing
// ---------------------------------------------------------------------------
class SharingTest : public VirtualNodesTest {};

TEST_F(SharingTest, ACentreWhoseAreaLiesInsideAnotherIsRelatedToItOneWay)
{
    Bind(ChainSpec(4));
    CDWordArray ids = IDs({1, 2});
    CArray<double, double> max = Costs({50, 30});
    CArray<unsigned char*, unsigned char*&> states;
    CArray<double*, double*> costs;
    ASSERT_EQ(a.CoverSigns(ids, max, states, costs), 1);
    ASSERT_EQ(states.GetSize(), 2);
    ASSERT_EQ(a.GetRelation(ids, max, states, costs), 1);
    ASSERT_NE(a.m_pRelation, nullptr);
    EXPECT_EQ(a.m_pRelation[0 * 2 + 1], 1);  // 30 < 50 - 10
    EXPECT_EQ(a.m_pRelation[1 * 2 + 0], 0);
    EXPECT_EQ(a.m_pRelation[0], 0);
    EXPECT_EQ(a.m_pRelation[3], 0);
    a.DeleteArray(states, costs);
    EXPECT_EQ(states.GetSize(), 0);
    EXPECT_EQ(costs.GetSize(), 0);

    // Just touching the edge is not lying inside.
    CArray<double, double> edge = Costs({50, 40});
    ASSERT_EQ(a.CoverSigns(ids, edge, states, costs), 1);
    ASSERT_EQ(a.GetRelation(ids, edge, states, costs), 1);
    EXPECT_EQ(a.m_pRelation[1], 0);
    a.DeleteArray(states, costs);
}

struct SharingCase {
    const char* name;
    std::vector<NetArc> arcs;
    std::vector<long> centres;
    std::vector<double> maxima;
    std::vector<double> results;
    std::vector<Piece> pieces;
    int direction = 1;
};

class SharingTable : public SharingTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharingTable, EachPieceGoesToTheCheapestCentre)
{
    const SharingCase& c = GetParam();
    Bind(Chain(c.arcs));
    CDWordArray ids;
    CArray<double, double> max;
    for (size_t i = 0; i < c.centres.size(); ++i) {
        ids.Add(static_cast<DWORD>(c.centres[i]));
        max.Add(c.maxima[i]);
    }
    CArray<double, double> results;
    ASSERT_EQ(a.FindServiceArea(ids, max, results, 0, c.direction, 0), 1);
    ASSERT_EQ(results.GetSize(), static_cast<int>(c.results.size()));
    for (size_t i = 0; i < c.results.size(); ++i)
        EXPECT_NEAR(results[static_cast<int>(i)], c.results[i], 1e-9) << "centre " << i;
    const std::vector<Piece> got = Pieces(a);
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].centre, c.pieces[i].centre) << "piece " << i;
        EXPECT_NEAR(got[i].x0, c.pieces[i].x0, 1e-9) << "piece " << i;
        EXPECT_NEAR(got[i].x1, c.pieces[i].x1, 1e-9) << "piece " << i;
        EXPECT_NEAR(got[i].m0, c.pieces[i].m0, 1e-9) << "piece " << i;
        EXPECT_NEAR(got[i].m1, c.pieces[i].m1, 1e-9) << "piece " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, SharingTable,
    ::testing::Values(
        // Arc 2 is reached from both ends; the reaches overlap and meet where
        // both costs are 15. Centre 2's half is credited at the arc's cost
        // towards node 2 (20), not at its length.
        SharingCase{"overlap",
                    {{1, 2, 10, 10}, {2, 3, 10, 20}, {3, 4, 5, 5}},
                    {1, 4},
                    {30, 30},
                    {15, 15},
                    {{1, 0, 10, 0, 10}, {2, 20, 15, 5, 15}, {1, 10, 15, 10, 15}, {2, 30, 20, 0, 5}}},
        // Arc 2 is reached by both centres from node 2: centre 2, at cost 0
        // there, takes what it reaches (4); centre 1 the rest in a further
        // pass. On arc 1 centre 2 reaches 4 back from node 2.
        SharingCase{"same end",
                    {{1, 2, 10, 10}, {2, 3, 10, 10}},
                    {1, 2},
                    {30, 4},
                    {12, 8},
                    {{2, 10, 6, 0, 4}, {1, 0, 6, 0, 6}, {2, 10, 14, 0, 4}, {1, 14, 20, 14, 20}}},
        // Equal costs at the node and equal maxima: the first centre wins.
        SharingCase{"tie",
                    {{1, 2, 10, 10}, {2, 3, 10, 10}},
                    {2, 2},
                    {15, 15},
                    {20, 0},
                    {{1, 10, 0, 0, 10}, {1, 10, 20, 0, 10}}},
        // Equal costs at the node: the larger maximum wins.
        SharingCase{"larger maximum",
                    {{1, 2, 10, 10}, {2, 3, 10, 10}},
                    {2, 2},
                    {12, 15},
                    {0, 20},
                    {{2, 10, 0, 0, 10}, {2, 10, 20, 0, 10}}},
        // One-way arcs towards node 3: nothing can be reached from there...
        SharingCase{"one way outward", {{1, 2, 10, -1}, {2, 3, 10, -1}}, {3}, {15}, {0}, {}},
        // ... but node 3 can be reached from 15 back along them.
        SharingCase{"one way inward",
                    {{1, 2, 10, -1}, {2, 3, 10, -1}},
                    {3},
                    {15},
                    {15},
                    {{1, 10, 5, 10, 15}, {1, 20, 10, 0, 10}},
                    0}),
    [](const ::testing::TestParamInfo<SharingCase>& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ')
                ch = '_';
        return s;
    });

TEST_F(SharingTest, NodeCentresFailOnAZeroMaximumAnUnknownNodeOrNoNetwork)
{
    Bind(ChainSpec(3));
    CArray<double, double> results = Costs({99});
    {
        ErrorCapture errors;
        EXPECT_EQ(a.FindServiceArea(IDs({1, 3}), Costs({15, 0}), results, 0, 1, 0), 0);
        EXPECT_EQ(errors.Count(), 0);
    }
    {
        ErrorCapture errors;
        EXPECT_EQ(a.FindServiceArea(IDs({1, 8}), Costs({15, 15}), results, 0, 1, 0), 0);
        EXPECT_TRUE(errors.Has(13156));
    }
    EXPECT_EQ(a.FindServiceArea(IDs({}), Costs({}), results, 0, 1, 0), 0);
    EXPECT_EQ(a.FindServiceArea(IDs({1, 2}), Costs({15}), results, 0, 1, 0), 0);

    MServiceProbe bare;
    LogCapture log;
    EXPECT_EQ(bare.FindServiceArea(IDs({1}), Costs({15}), results, 0, 1, 0), 0);
    EXPECT_TRUE(log.Has(13238, 2));
}

TEST_F(SharingTest, PointCentresShareTheirOwnArcAndLeaveTheModelAsItWas)
{
    Bind(ChainSpec(3));
    a.SetNodeInterval(2.0);
    const MServiceProbe::Snapshot before = a.Take();
    // Two centres at 20 % and 60 % of arc 1 (x 2 and 6), both reaching 3.
    CPoint2Ds points;
    points.Add(CPoint2D(2.0, 1.0));
    points.Add(CPoint2D(6.0, -1.0));
    CArray<double, double> max = Costs({3, 3});
    CArray<double, double> results;
    ASSERT_EQ(a.FindServiceArea(points, max, results, 0, 1, 0), 1);
    EXPECT_TRUE(a.Take() == before);
    EXPECT_EQ(a.m_nBaseNodeCount, -1);

    // Centre 1 covers x 0..4 (the far part up to the middle between the
    // centres), centre 2 x 4..9; the pieces lie on arc 1 itself.
    ASSERT_EQ(results.GetSize(), 2);
    EXPECT_NEAR(results[0], 4.0, 1e-9);
    EXPECT_NEAR(results[1], 5.0, 1e-9);
    double covered[2] = {0, 0};
    for (const Piece& p : Pieces(a)) {
        ASSERT_TRUE(p.centre == 1 || p.centre == 2);
        EXPECT_LE(std::max(p.x0, p.x1), 10.0);
        covered[p.centre - 1] += std::fabs(p.x1 - p.x0);
        EXPECT_NEAR(std::min(p.m0, p.m1), 0.0, 1e-9);  // every piece starts at its centre
    }
    EXPECT_NEAR(covered[0], 4.0, 1e-9);
    EXPECT_NEAR(covered[1], 5.0, 1e-9);

    // A point far from the network fails the analysis and splits nothing.
    points.Add(CPoint2D(500.0, 500.0));
    max.Add(3);
    EXPECT_EQ(a.FindServiceArea(points, max, results, 0, 1, 0), 0);
    EXPECT_TRUE(a.Take() == before);
}

TEST_F(SharingTest, AZeroMaximumAtAPointCentreRemovesTheVirtualNodesAgain)
{
    Bind(ChainSpec(3));
    const MServiceProbe::Snapshot before = a.Take();
    CPoint2Ds points;
    points.Add(CPoint2D(2.0, 0.0));
    points.Add(CPoint2D(16.0, 0.0));
    CArray<double, double> results;
    CArray<double, double> max = Costs({3, 0});
    EXPECT_EQ(a.FindServiceArea(points, max, results, 0, 1, 0), 0);
    EXPECT_TRUE(a.Take() == before);
    EXPECT_EQ(a.m_nBaseNodeCount, -1);
}

TEST_F(SharingTest, ProgressRunsOverTheArcs)
{
    Bind(ChainSpec(4));
    ProgressRecorder progress;
    CArray<double, double> results;
    ASSERT_EQ(a.FindServiceArea(IDs({1, 4}), Costs({15, 15}), results, 0, 1, 1), 1);
    ASSERT_FALSE(progress.Titles().empty());
    ASSERT_FALSE(progress.Messages().empty());
    const std::vector<int> pos = progress.Positions();
    ASSERT_FALSE(pos.empty());
    EXPECT_EQ(pos.front(), 0);
    EXPECT_EQ(pos.back(), 100);
    for (size_t i = 1; i < pos.size(); ++i)
        EXPECT_GE(pos[i], pos[i - 1]);
}

// ---------------------------------------------------------------------------
// Regions and statistics
// ---------------------------------------------------------------------------
class ServiceRegionTest : public SharingTest {
protected:
    void Results(int nFlag)
    {
        tagResultInfo info;
        info.m_nResultFlag = nFlag;
        info.m_strRouteName = "SARoutes";
        info.m_strRegionName = "SARegions";
        a.SetResultInfos(info);
    }
    CDatasetVector* Dataset(const char* name) const
    {
        return dynamic_cast<CDatasetVector*>(net->Source()->GetDataset(name));
    }
    // Two runs over two centres each wrote one region record per centre,
    // in run order, with the centre's covered cost; its arcs are 10 long
    // and cost 10, so the covered length of each centre's own route
    // records (not the sum over both runs, whatever route number the
    // writer gave them) is its cost.
    void ExpectCentreStatistics(const CArray<double, double>& first, const CArray<double, double>& second)
    {
        CDatasetVector* regions = Dataset("SARegions");
        ASSERT_NE(regions, nullptr);
        const std::vector<double> cost = DoubleField(regions, "CoverCost");
        const std::vector<double> length = DoubleField(regions, "CoverLength");
        ASSERT_EQ(cost.size(), 4u);
        ASSERT_EQ(length.size(), 4u);
        const double expected[] = {first[0], first[1], second[0], second[1]};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(cost[i], expected[i], 1e-9) << i;
            EXPECT_NEAR(length[i], expected[i], 1e-6) << i;
        }
    }
};

TEST_F(ServiceRegionTest, AnAreaNestedDirectlyInsideAnotherIsItsHole)
{
    const int n = 25;
    Bind(CheapGrid(n));
    Results(16);
    // Centres 10 apart (two arcs of cost 5) in the middle of the grid.
    const long c1 = GridNode(n, 12, 12);
    const long c2 = GridNode(n, 14, 12);
    CArray<double, double> results;
    ASSERT_EQ(a.FindServiceArea(IDs({c1, c2}), Costs({50, 30}), results, 0, 1, 0), 1);
    EXPECT_EQ(a.m_pRelation[1], 1);
    EXPECT_EQ(a.m_pRelation[2], 0);

    CArray<CGeoRegion, CGeoRegion&> regions;
    ASSERT_EQ(a.GetServiceRegion(regions), 1);
    ASSERT_EQ(regions.GetSize(), 2);
    CGeoRegion inner;
    ASSERT_EQ(a.GetCoverRegionByRoutID(inner, 2), 1);
    ASSERT_GE(inner.GetSubCount(), 1);
    // The outer area: its own outline, then the inner area's outline as a hole.
    ASSERT_EQ(regions[0].GetSubCount(), 2);
    ASSERT_EQ(regions[0].GetSubPointCount(1), inner.GetSubPointCount(0));
    for (long i = 0; i < inner.GetSubPointCount(0); ++i) {
        EXPECT_EQ(regions[0].GetSubPointer(1)[i].x, inner.GetSubPointer(0)[i].x);
        EXPECT_EQ(regions[0].GetSubPointer(1)[i].y, inner.GetSubPointer(0)[i].y);
    }
    EXPECT_EQ(regions[1].GetSubCount(), inner.GetSubCount());
    // The first centre's node lies in its region, the second's in the hole.
    const CPoint2D p1(120.0, 120.0), p2(140.0, 120.0);
    EXPECT_TRUE(regions[0].PtInRegion(p1, 1));
    EXPECT_FALSE(regions[0].PtInRegion(CPoint2D(141.0, 121.0), 0));
    EXPECT_TRUE(regions[1].PtInRegion(p2, 1));

    // Written: one region record per centre, the first with its hole.
    CDatasetVector* ds = Dataset("SARegions");
    ASSERT_NE(ds, nullptr);
    const std::vector<CGeoRegion> stored = Regions(ds);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].GetSubCount(), 2);
}

TEST_F(ServiceRegionTest, EachRunKeepsItsStatisticsOnItsOwnRecords)
{
    const int n = 7;
    Bind(GridSpec(n, n));
    Results(1 | 16);
    const long c1 = GridNode(n, 1, 1);
    const long c2 = GridNode(n, 5, 5);
    CArray<double, double> first;
    ASSERT_EQ(a.FindServiceArea(IDs({c1, c2}), Costs({20, 20}), first, 0, 1, 0), 1);
    CArray<double, double> second;
    ASSERT_EQ(a.FindServiceArea(IDs({c1, c2}), Costs({25, 30}), second, 0, 1, 0), 1);
    ASSERT_EQ(first.GetSize(), 2);
    ASSERT_EQ(second.GetSize(), 2);
    EXPECT_NE(first[0], second[0]);
    ExpectCentreStatistics(first, second);
}

TEST_F(ServiceRegionTest, SeparateCentresKeepTheirStatisticsOnTheirOwnRecords)
{
    const int n = 7;
    Bind(GridSpec(n, n));
    Results(1 | 16);
    const CDWordArray ids = IDs({GridNode(n, 1, 1), GridNode(n, 5, 5)});
    CArray<double, double> first;
    ASSERT_EQ(a.FindServiceArea(ids, Costs({20, 25}), first, 1, 1, 0), 1);
    CArray<double, double> second;
    ASSERT_EQ(a.FindServiceArea(ids, Costs({25, 15}), second, 1, 1, 0), 1);
    ASSERT_EQ(first.GetSize(), 2);
    ASSERT_EQ(second.GetSize(), 2);
    ExpectCentreStatistics(first, second);
}

TEST_F(ServiceRegionTest, ASeparateRunStopsAtAZeroMaximumAfterTheEarlierCentres)
{
    Bind(GridSpec(5, 5));
    Results(16);
    CArray<double, double> results;
    EXPECT_EQ(a.FindServiceArea(IDs({7, 19}), Costs({20, 0}), results, 1, 1, 0), 0);
    CDatasetVector* regions = Dataset("SARegions");
    ASSERT_NE(regions, nullptr);
    EXPECT_EQ(Regions(regions).size(), 1u);
}

TEST_F(ServiceRegionTest, AFailedJointAnalysisWritesNothing)
{
    Bind(GridSpec(4, 4));
    Results(1 | 4 | 8 | 16);
    CArray<double, double> results;
    EXPECT_EQ(a.FindServiceArea(IDs({1, 16}), Costs({20, 0}), results, 0, 1, 0), 0);
    EXPECT_EQ(Dataset("SARegions"), nullptr);
    EXPECT_EQ(Dataset("SARoutes"), nullptr);
}

TEST_F(ServiceRegionTest, StatisticsNeedTheRegionDataset)
{
    Bind(ChainSpec(3));
    Results(1);
    CArray<double, double> results = Costs({5});
    EXPECT_EQ(a.AddCostAndLength(results), 0);
    EXPECT_DOUBLE_EQ(a.StatisticLength(1), -1.0);
}

}  // namespace
