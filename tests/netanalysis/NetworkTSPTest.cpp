// The travelling salesman: the public entries by node IDs and by points
// (argument checks, two stops, open paths, round trips, fixed ends, the
// results written through path finding, progress), and the solvers behind
// them (the insertion heuristic's local improvement, the branch and bound,
// its matrix reduction and bound list), on small networks through the
// reference engine and on random matrices against brute force.
#include "network/AnalystProbe.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvbase/Point2Ds.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

using namespace tvtest;

namespace {

class TSPProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::FindTSPPath;
    using CTvNetworkAnalyst::GetCostMtx;
    using CTvNetworkAnalyst::GetInsertPos;
    using CTvNetworkAnalyst::GetTSPDivMatrix;
    using CTvNetworkAnalyst::LocalOptimize;
    using CTvNetworkAnalyst::TSPAnalyse;
    using CTvNetworkAnalyst::m_StopOrder;
};

std::vector<CPoint2D> Pts(const CPoint2Ds& a)
{
    std::vector<CPoint2D> v;
    for (int i = 0; i < a.GetSize(); ++i)
        v.push_back(a[i]);
    return v;
}

// A ring 1-2-3-4 of unit costs both ways, drawn as a square of side 10.
NetSpec Ring()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 10, 10);
    s.AddNode(4, 0, 10);
    s.AddArc(1, 2, 1, 1);
    s.AddArc(2, 3, 1, 1);
    s.AddArc(3, 4, 1, 1);
    s.AddArc(4, 1, 1, 1);
    return s;
}

// The network built, bound and given an output data source; no result is
// written unless a test asks for one.
struct Net {
    explicit Net(const NetSpec& s) : net(s)
    {
        ok = BindAndBuild(analyst, net.network);
        analyst.SetNodeInterval(3.0);
        NoResults();
    }
    void NoResults()
    {
        tagResultInfo info;
        info.m_nResultFlag = 0;
        analyst.SetResultInfos(info);
    }
    // Route lines and the stops table under fixed names.
    void RouteAndStops()
    {
        tagResultInfo info;
        info.m_nResultFlag = 1 | 128;
        info.m_strRouteName = "TspRoute";
        info.m_strStopsName = "TspStops";
        analyst.SetResultInfos(info);
        analyst.SetOutputDataSource(net.Source());
    }
    CDatasetVector* Dataset(const char* name) const
    {
        return dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(name));
    }
    TestNetwork net;
    TSPProbe analyst;
    int ok = 0;
};

// One field of every record of a dataset, in TvID order.
std::vector<long> LongColumn(CDatasetVector* pDataset, const char* pszField)
{
    std::vector<long> out;
    if (!pDataset) {
        ADD_FAILURE() << "no dataset";
        return out;
    }
    pDataset->Open();
    CTvQueryDef def;
    def.m_strSort = "ORDER BY TvID ";
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs) {
        ADD_FAILURE() << "query failed";
        return out;
    }
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            COleVariant v;
            rs->GetFieldValue(pszField, v);
            out.push_back(v.vt == VT_I4 ? v.lVal : -999);
        }
    }
    pDataset->ReleaseRecordset(rs);
    return out;
}

bool IsPermutationOf(std::vector<long> a, std::vector<long> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------

TEST(NetworkTSP, BadArgumentsAreRefusedBeforeAnySearch)
{
    Net n(ChainSpec(5));
    ASSERT_TRUE(n.ok);
    struct Case {
        std::vector<long> ids;
        int bEnd;
        long nPrune;
    };
    const std::vector<Case> cases = {
        {{}, 0, 10}, {{3}, 1, 10}, {{1, 2, 3}, 0, -1}, {{1, 2, 1}, 1, -1}, {{2, 2}, 0, 10}, {{4, 4}, 1, 10},
    };
    for (const Case& c : cases) {
        // A model marked as reversed is rebuilt by any entry that goes on to
        // search; these stop before.
        n.analyst.m_bReverse = TRUE;
        CDWordArray ids = DWords(c.ids);
        EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, c.bEnd, c.nPrune, 0), -1.0) << c.ids.size();
        EXPECT_EQ(ToVector(ids), c.ids);
        EXPECT_TRUE(n.analyst.m_bReverse);
    }
    CPoint2Ds none;
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(none, 0, 10, 0), -1.0);
    CPoint2Ds one;
    one.Add(0, 0);
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(one, 1, 10, 1), -1.0);
    CPoint2Ds three;
    three.Add(0, 0);
    three.Add(10, 0);
    three.Add(20, 0);
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(three, 1, -1, 0), -1.0);
    EXPECT_EQ(three.GetSize(), 3);
    EXPECT_TRUE(n.analyst.m_bReverse);
}

TEST(NetworkTSP, TwoStopsAreOnlySearched)
{
    Net n(ChainSpec(5));
    ASSERT_TRUE(n.ok);
    CDWordArray ids = DWords({4, 1});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, 0, 10, 0), 30.0);
    EXPECT_EQ(ToVector(ids), (std::vector<long>{4, 1}));
    CDWordArray fixed = DWords({1, 4});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(fixed, 1, 0, 0), 30.0);
    EXPECT_EQ(ToVector(fixed), (std::vector<long>{1, 4}));

    CPoint2Ds pts;
    pts.Add(25, 0);
    pts.Add(5, 0);
    CPoint2Ds copy;
    copy.Copy(pts);
    EXPECT_NEAR(n.analyst.FindTSPPath(pts, 1, 10, 0), n.analyst.FindPath(copy, 0), 1e-9);
    EXPECT_EQ(pts[0], CPoint2D(25, 0));
    EXPECT_EQ(pts[1], CPoint2D(5, 0));
}

TEST(NetworkTSP, RoundTripOnARingOfUnitCosts)
{
    Net n(Ring());
    ASSERT_TRUE(n.ok);
    CDWordArray ids = DWords({1, 3, 2, 4, 1});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, 1, 10, 0), 4.0);
    const std::vector<long> got = ToVector(ids);
    EXPECT_TRUE(got == (std::vector<long>{1, 2, 3, 4, 1}) || got == (std::vector<long>{1, 4, 3, 2, 1}))
        << ::testing::PrintToString(got);
    EXPECT_EQ(n.analyst.m_StopOrder.GetSize(), 0);

    // Started elsewhere, the trip starts and ends there.
    CDWordArray from3 = DWords({3, 1, 4, 3});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(from3, 1, 10, 0), 4.0);
    const std::vector<long> got3 = ToVector(from3);
    ASSERT_EQ(got3.size(), 4u);
    EXPECT_EQ(got3.front(), 3);
    EXPECT_EQ(got3.back(), 3);
    EXPECT_TRUE(IsPermutationOf({got3[1], got3[2]}, {1, 4}));
}

TEST(NetworkTSP, OpenPathKeepsTheFirstStopAndEndsAnywhere)
{
    Net n(ChainSpec(6));
    ASSERT_TRUE(n.ok);
    // From 2 the open path runs 2, 1, then out to 6 (10 + 50); a round trip
    // would cost 100 either way.
    CDWordArray ids = DWords({2, 6, 1});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, 0, 10, 0), 60.0);
    EXPECT_EQ(ToVector(ids), (std::vector<long>{2, 1, 6}));

    // From 3: down to 1, then out to 5 and 6 (20 + 40 + 10).
    CDWordArray mid = DWords({3, 6, 1, 5});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(mid, 0, 10, 0), 70.0);
    EXPECT_EQ(ToVector(mid), (std::vector<long>{3, 1, 5, 6}));
}

TEST(NetworkTSP, StopThatNothingReachesLeavesTheStopsAsTheyWere)
{
    // Node 5 only leaves the ring, by a one-way arc.
    NetSpec s = Ring();
    s.AddNode(5, 20, 0);
    s.AddArc(5, 2, 1, -1);
    Net n(s);
    ASSERT_TRUE(n.ok);
    n.RouteAndStops();
    for (int bEnd : {0, 1}) {
        std::vector<long> in = {1, 3, 5};
        if (bEnd)
            in.push_back(1);
        CDWordArray ids = DWords(in);
        EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, bEnd, 10, 0), -1.0) << bEnd;
        EXPECT_EQ(ToVector(ids), in);
    }
    EXPECT_EQ(n.Dataset("TspRoute"), nullptr);
    EXPECT_EQ(n.Dataset("TspStops"), nullptr);

    // A stop that reaches nothing is left out of no tour either.
    NetSpec t = Ring();
    t.AddNode(6, 20, 10);
    t.AddArc(3, 6, 1, -1);
    Net m(t);
    ASSERT_TRUE(m.ok);
    CDWordArray ids = DWords({1, 6, 2, 1});
    EXPECT_DOUBLE_EQ(m.analyst.FindTSPPath(ids, 1, 10, 0), -1.0);
    EXPECT_EQ(ToVector(ids), (std::vector<long>{1, 6, 2, 1}));
}

TEST(NetworkTSP, HeuristicAnswersAPermutationThatPathFindingCosts)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const NetSpec spec = RandomSpec(seed, 40, 110, 0.2, 0.05);
        Net n(spec);
        ASSERT_TRUE(n.ok);
        std::mt19937 rng(seed * 31);
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<long> nodes;
            for (const NetNode& node : spec.nodes)
                nodes.push_back(node.id);
            std::shuffle(nodes.begin(), nodes.end(), rng);
            const size_t k = 3 + static_cast<size_t>(trial);
            std::vector<long> in(nodes.begin(), nodes.begin() + static_cast<long>(k));
            const int bEnd = trial % 2;
            if (bEnd)
                in.push_back(in.front());
            CDWordArray ids = DWords(in);
            const double dCost = n.analyst.FindTSPPath(ids, bEnd, 10, 0);
            const std::vector<long> out = ToVector(ids);
            if (dCost <= 0.0) {
                EXPECT_DOUBLE_EQ(dCost, -1.0);
                EXPECT_EQ(out, in) << "seed " << seed << " trial " << trial;
                continue;
            }
            ASSERT_EQ(out.size(), in.size());
            EXPECT_EQ(out.front(), in.front());
            if (bEnd) {
                EXPECT_EQ(out.back(), in.front());
                EXPECT_TRUE(IsPermutationOf({out.begin(), out.end() - 1}, {in.begin(), in.end() - 1}));
            } else {
                EXPECT_TRUE(IsPermutationOf(out, in));
            }
            CDWordArray again = DWords(out);
            EXPECT_NEAR(n.analyst.FindPath(again, 0), dCost, 1e-9) << "seed " << seed << " trial " << trial;
        }
    }
}

namespace {

// The least cost of a path from the first to the last stop through every
// other stop, by trying every order of the middle ones; -1 when none runs.
double BruteForceFixedEnds(const std::vector<double>& m, long n, std::vector<long>* pBest = nullptr)
{
    std::vector<long> mid(static_cast<size_t>(n - 2));
    std::iota(mid.begin(), mid.end(), 1L);
    double best = -1.0;
    do {
        double c = 0.0;
        long prev = 0;
        bool ok = true;
        for (size_t i = 0; i <= mid.size() && ok; ++i) {
            const long next = i < mid.size() ? mid[i] : n - 1;
            const double step = m[static_cast<size_t>(prev * n + next)];
            ok = step >= 0.0;
            c += step;
            prev = next;
        }
        if (ok && (best < 0.0 || c < best)) {
            best = c;
            if (pBest) {
                *pBest = {0};
                pBest->insert(pBest->end(), mid.begin(), mid.end());
                pBest->push_back(n - 1);
            }
        }
    } while (std::next_permutation(mid.begin(), mid.end()));
    return best;
}

}  // namespace

TEST(NetworkTSP, FixedEndsKeepBothEndsAndOrderTheMiddleBest)
{
    for (uint32_t seed = 11; seed <= 15; ++seed) {
        const NetSpec spec = RandomSpec(seed, 30, 90, 0.15, 0.0);
        Net n(spec);
        ASSERT_TRUE(n.ok);
        std::vector<long> nodes;
        for (const NetNode& node : spec.nodes)
            nodes.push_back(node.id);
        std::mt19937 rng(seed);
        std::shuffle(nodes.begin(), nodes.end(), rng);
        const std::vector<long> in(nodes.begin(), nodes.begin() + 6);
        CDWordArray ids = DWords(in);
        std::vector<double> m(36);
        ASSERT_TRUE(n.analyst.GetCostMtx(ids, m.data()));
        const double want = BruteForceFixedEnds(m, 6);

        const double dCost = n.analyst.FindTSPPath(ids, 1, 10000, 0);
        const std::vector<long> out = ToVector(ids);
        if (want < 0.0) {
            EXPECT_DOUBLE_EQ(dCost, -1.0);
            EXPECT_EQ(out, in);
            continue;
        }
        EXPECT_NEAR(dCost, want, 1e-9) << "seed " << seed;
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(out.front(), in.front());
        EXPECT_EQ(out.back(), in.back());
        EXPECT_TRUE(IsPermutationOf(out, in));
        CDWordArray again = DWords(out);
        EXPECT_NEAR(n.analyst.FindPath(again, 0), want, 1e-9);
    }
}

TEST(NetworkTSP, FixedEndsWithoutAnyOrderChangeNothing)
{
    // 1 -> 2 and 1 -> 3 one-way, 2 -> 4 and 3 -> 4 one-way: from 2 there is
    // no way on to 3, nor from 3 to 2.
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 10);
    s.AddNode(3, 10, -10);
    s.AddNode(4, 20, 0);
    s.AddArc(1, 2, 1, -1);
    s.AddArc(1, 3, 1, -1);
    s.AddArc(2, 4, 1, -1);
    s.AddArc(3, 4, 1, -1);
    Net n(s);
    ASSERT_TRUE(n.ok);
    n.RouteAndStops();
    CDWordArray ids = DWords({1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, 1, 10000, 0), -1.0);
    EXPECT_EQ(ToVector(ids), (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(n.Dataset("TspRoute"), nullptr);
    EXPECT_EQ(n.Dataset("TspStops"), nullptr);

    CPoint2Ds pts;
    pts.Add(0, 0);
    pts.Add(10, 10);
    pts.Add(10, -10);
    pts.Add(20, 0);
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(pts, 1, 10000, 0), -1.0);
    EXPECT_EQ(pts[1], CPoint2D(10, 10));
    EXPECT_EQ(pts[2], CPoint2D(10, -10));
    EXPECT_EQ(n.Dataset("TspRoute"), nullptr);
}

TEST(NetworkTSP, ResultsCarryTheVisitingOrderOfTheHeuristicOnly)
{
    Net n(Ring());
    ASSERT_TRUE(n.ok);
    n.RouteAndStops();
    CDWordArray ids = DWords({1, 3, 4, 2, 1});
    ASSERT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, 1, 10, 0), 4.0);
    EXPECT_EQ(n.analyst.m_StopOrder.GetSize(), 0);
    // Each leg's record holds the visiting position (from 1) of its from-stop
    // in the list the caller gave.
    std::vector<long> want;
    const std::vector<long> in = {1, 3, 4, 2};
    const std::vector<long> out = ToVector(ids);
    for (size_t i = 0; i + 1 < out.size(); ++i)
        want.push_back(static_cast<long>(std::find(in.begin(), in.end(), out[i]) - in.begin()) + 1);
    EXPECT_EQ(LongColumn(n.Dataset("TspStops"), "FromNode"), (std::vector<long>(out.begin(), out.end() - 1)));
    EXPECT_EQ(LongColumn(n.Dataset("TspStops"), "ViaOrder"), want);
    EXPECT_EQ(LongColumn(n.Dataset("TspRoute"), "Route_ID").size(), 1u);

    // The branch and bound sets no visiting order.
    NetSpec s = ChainSpec(5);
    Net c(s);
    ASSERT_TRUE(c.ok);
    c.RouteAndStops();
    CDWordArray fixed = DWords({1, 4, 2, 5});
    EXPECT_DOUBLE_EQ(c.analyst.FindTSPPath(fixed, 1, 10, 0), 40.0);
    EXPECT_EQ(ToVector(fixed), (std::vector<long>{1, 2, 4, 5}));
    EXPECT_EQ(LongColumn(c.Dataset("TspStops"), "FromNode"), (std::vector<long>{1, 2, 4}));
    EXPECT_EQ(LongColumn(c.Dataset("TspStops"), "ViaOrder"), (std::vector<long>{-999, -999, -999}));
}

TEST(NetworkTSP, PrivateHeuristicWritesCountThenPositions)
{
    Net n(ChainSpec(6));
    ASSERT_TRUE(n.ok);
    // A depot and four stops: the order comes back as the stop count, then
    // each stop's position among the stops.
    CDWordArray ids = DWords({1, 5, 3, 6, 2});
    CDWordArray order;
    order.Add(77);
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, order, 1, 1), 100.0);
    const std::vector<long> got = ToVector(order);
    EXPECT_TRUE(got == (std::vector<long>{4, 3, 1, 0, 2}) || got == (std::vector<long>{4, 2, 0, 1, 3}))
        << ::testing::PrintToString(got);
    EXPECT_EQ(ToVector(ids), (std::vector<long>{1, 5, 3, 6, 2}));

    // No tour: the order array is left alone.
    CDWordArray bad = DWords({1, 99, 3});
    CDWordArray keep;
    keep.Add(5);
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(bad, keep, 0, 0), -1.0);
    EXPECT_EQ(ToVector(keep), (std::vector<long>{5}));
}

TEST(NetworkTSP, PointsRoundTripAndOpenPath)
{
    Net n(Ring());
    ASSERT_TRUE(n.ok);
    CPoint2Ds pts;
    pts.Add(0, 0);
    pts.Add(10, 10);
    pts.Add(10, 0);
    pts.Add(0, 10);
    pts.Add(0, 0);
    EXPECT_NEAR(n.analyst.FindTSPPath(pts, 1, 10, 0), 4.0, 1e-9);
    const std::vector<CPoint2D> got = Pts(pts);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got.front(), CPoint2D(0, 0));
    EXPECT_EQ(got.back(), CPoint2D(0, 0));
    EXPECT_EQ(got[2], CPoint2D(10, 10));

    CPoint2Ds open;
    open.Add(10, 0);
    open.Add(0, 10);
    open.Add(0, 0);
    EXPECT_NEAR(n.analyst.FindTSPPath(open, 0, 10, 0), 2.0, 1e-9);
    EXPECT_EQ(open[0], CPoint2D(10, 0));
    EXPECT_EQ(open[1], CPoint2D(0, 0));
    EXPECT_EQ(open[2], CPoint2D(0, 10));
}

TEST(NetworkTSP, PointsWithFixedEndsShowProgress)
{
    Net n(ChainSpec(6));
    ASSERT_TRUE(n.ok);
    // Stops part-way along the chain's arcs; the middle ones out of order.
    CPoint2Ds pts;
    pts.Add(2, 0);
    pts.Add(38, 0);
    pts.Add(14, 0);
    pts.Add(26, 0);
    pts.Add(47, 0);
    ProgressRecorder rec;
    const double dCost = n.analyst.FindTSPPath(pts, 1, 10000, 1);
    EXPECT_NEAR(dCost, 45.0, 1e-9);
    const std::vector<CPoint2D> got = Pts(pts);
    const std::vector<CPoint2D> want = {{2, 0}, {14, 0}, {26, 0}, {38, 0}, {47, 0}};
    EXPECT_EQ(got, want);
    CString title;
    title.LoadString(13226);
    CString busy;
    busy.LoadString(13132);
    CString making;
    making.LoadString(13228);
    EXPECT_EQ(rec.Titles(), std::vector<CString>{title});
    EXPECT_EQ(rec.Messages(), (std::vector<CString>{busy, making}));
    ASSERT_FALSE(rec.Positions().empty());
    EXPECT_EQ(rec.Positions().front(), 0);
    EXPECT_EQ(rec.Positions().back(), 100);

    // A point that cannot be snapped fails, the dialog shown and closed.
    ProgressRecorder failed;
    CPoint2Ds far;
    far.Add(2, 0);
    far.Add(500, 500);
    far.Add(47, 0);
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(far, 1, 10000, 1), -1.0);
    EXPECT_EQ(far[1], CPoint2D(500, 500));
    EXPECT_EQ(failed.Titles(), std::vector<CString>{title});

    // Without the flag nothing is shown.
    ProgressRecorder quiet;
    CPoint2Ds again;
    again.Copy(pts);
    EXPECT_NEAR(n.analyst.FindTSPPath(again, 1, 10000, 0), 45.0, 1e-9);
    EXPECT_TRUE(quiet.Events().empty());
}

TEST(NetworkTSP, ReversedModelIsRebuiltForwardFirst)
{
    NetSpec s = ChainSpec(4);
    s.arcs[1].tf = -1;  // 3 -> 2 closed
    Net n(s);
    ASSERT_TRUE(n.ok);
    // Built reversed, the model would close 2 -> 3 and so leave 4 out of
    // reach from 1.
    n.analyst.m_bReverse = TRUE;
    n.analyst.m_bNetEnvModified = TRUE;
    ASSERT_TRUE(n.analyst.CreateAdjMatrix());
    CDWordArray ids = DWords({1, 4, 2});
    EXPECT_DOUBLE_EQ(n.analyst.FindTSPPath(ids, 0, 10, 0), 30.0);
    EXPECT_FALSE(n.analyst.m_bReverse);
    EXPECT_EQ(ToVector(ids), (std::vector<long>{1, 2, 4}));
}

// ---------------------------------------------------------------------------
// Solvers
// ---------------------------------------------------------------------------

TEST(NetworkTSP, MatrixReductionByRowsThenColumns)
{
    TSPProbe a;
    std::vector<double> m = {-1, 3, 5, 4, -1, 2, 6, 1, -1};
    EXPECT_DOUBLE_EQ(a.GetTSPDivMatrix(m.data(), 3), 8.0);
    // Rows by 3, 2 and 1; then column 0 by 2; columns 1 and 2 hold a 0.
    EXPECT_EQ(m, (std::vector<double>{-6, 0, 2, 0, -3, 0, 3, 0, -2}));
    // Nothing is left to reduce.
    EXPECT_DOUBLE_EQ(a.GetTSPDivMatrix(m.data(), 3), 0.0);

    // A line of unusable entries only is not reduced; a 0 stops a line
    // even after a smaller entry above 0.
    std::vector<double> g = {-1, -1, -1, -1};
    EXPECT_DOUBLE_EQ(a.GetTSPDivMatrix(g.data(), 2), 0.0);
    EXPECT_EQ(g, (std::vector<double>{-1, -1, -1, -1}));
    std::vector<double> z = {-1, 0, 0, 3, 2, 0, 5, 4, -1};
    // Row 1 keeps its 3 and 2 for the 0 after them; row 2 and then column 0
    // are reduced.
    EXPECT_DOUBLE_EQ(a.GetTSPDivMatrix(z.data(), 3), 5.0);
    EXPECT_EQ(z, (std::vector<double>{-2, 0, 0, 2, 2, 0, 0, 0, -5}));
    EXPECT_DOUBLE_EQ(a.GetTSPDivMatrix(nullptr, 3), 0.0);
    EXPECT_DOUBLE_EQ(a.GetTSPDivMatrix(m.data(), 0), 0.0);
}

TEST(NetworkTSP, InsertPositionInTheBoundList)
{
    TSPProbe a;
    CList<double, double&> bounds;
    EXPECT_EQ(a.GetInsertPos(2.0, bounds), 0);
    for (double b : {1.0, 3.0, 5.0})
        bounds.AddTail(b);
    struct Case {
        double bound;
        long want;
    };
    for (const Case& c : std::vector<Case>{{6, 2}, {4, 1}, {3, 1}, {2, 0}, {0.5, -1}, {1 + 1e-11, 0}, {5, 1}})
        EXPECT_EQ(a.GetInsertPos(c.bound, bounds), c.want) << c.bound;
}

namespace {

// A random asymmetric matrix of n stops with some unusable pairs, prepared
// for fixed ends.
std::vector<double> RandomFixedEnds(std::mt19937& rng, long n, double dUnusable)
{
    std::uniform_real_distribution<double> cost(1.0, 100.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> m(static_cast<size_t>(n * n));
    for (double& v : m)
        v = unit(rng) < dUnusable ? -1.0 : cost(rng);
    for (long i = 0; i < n; ++i) {
        m[static_cast<size_t>(i * n + i)] = -1.0;
        m[static_cast<size_t>((n - 1) * n + i)] = -1.0;
        m[static_cast<size_t>(i * n)] = -1.0;
    }
    return m;
}

double PathCost(const std::vector<double>& m, long n, const std::vector<long>& path)
{
    double c = 0.0;
    for (size_t i = 0; i + 1 < path.size(); ++i)
        c += m[static_cast<size_t>(path[i] * n + path[i + 1])];
    return c;
}

}  // namespace

TEST(NetworkTSP, BranchAndBoundEqualsBruteForce)
{
    TSPProbe a;
    std::mt19937 rng(2024);
    for (long n = 3; n <= 8; ++n) {
        for (int trial = 0; trial < 12; ++trial) {
            const double dUnusable = trial < 4 ? 0.0 : (trial < 8 ? 0.25 : 0.5);
            std::vector<double> m = RandomFixedEnds(rng, n, dUnusable);
            const std::vector<double> before = m;
            const double want = BruteForceFixedEnds(m, n);
            CDWordArray path;
            path.Add(99);
            const double got = a.TSPAnalyse(m.data(), n, path, 1000000);
            EXPECT_EQ(m, before) << "the caller's matrix is not changed";
            if (want < 0.0) {
                EXPECT_DOUBLE_EQ(got, -1.0) << n << "/" << trial;
                EXPECT_EQ(ToVector(path), std::vector<long>{99});
                continue;
            }
            EXPECT_NEAR(got, want, 1e-9) << n << "/" << trial;
            const std::vector<long> p = ToVector(path);
            ASSERT_EQ(p.size(), static_cast<size_t>(n)) << n << "/" << trial;
            EXPECT_EQ(p.front(), 0);
            EXPECT_EQ(p.back(), n - 1);
            std::vector<long> all(static_cast<size_t>(n));
            std::iota(all.begin(), all.end(), 0L);
            EXPECT_TRUE(IsPermutationOf(p, all));
            EXPECT_NEAR(PathCost(m, n, p), got, 1e-9);
        }
    }
}

TEST(NetworkTSP, PruningGivesTruePathsOnly)
{
    TSPProbe a;
    std::mt19937 rng(77);
    for (int trial = 0; trial < 10; ++trial) {
        const long n = 8;
        std::vector<double> m = RandomFixedEnds(rng, n, 0.0);
        const double best = BruteForceFixedEnds(m, n);
        for (long prune : {0L, 1L, 5L}) {
            CDWordArray path;
            const double got = a.TSPAnalyse(m.data(), n, path, prune);
            const std::vector<long> p = ToVector(path);
            // Dropped nodes may take every complete path with them; what is
            // found is a true path of the stops, never below the optimum.
            if (got < 0.0) {
                EXPECT_TRUE(p.empty());
                continue;
            }
            ASSERT_EQ(p.size(), static_cast<size_t>(n)) << trial << " prune " << prune;
            EXPECT_EQ(p.front(), 0);
            EXPECT_EQ(p.back(), n - 1);
            EXPECT_NEAR(PathCost(m, n, p), got, 1e-9);
            EXPECT_GE(got, best - 1e-9);
        }
    }
}

namespace {

std::vector<tagMTSP> Records(const std::vector<double>& costs, long n)
{
    std::vector<tagMTSP> out;
    for (long k = 0; k < n * n; ++k)
        out.push_back({k / n, k % n, costs[static_cast<size_t>(k)]});
    return out;
}

// The cost of a tour run as a cycle; -1 when a leg is unusable.
double CycleCost(const std::vector<tagMTSP>& m, long n, const std::vector<long>& tour)
{
    double c = 0.0;
    for (size_t i = 0; i < tour.size(); ++i) {
        const double step = m[static_cast<size_t>(tour[i] * n + tour[(i + 1) % tour.size()])].dCost;
        if (step < 0.0)
            return -1.0;
        c += step;
    }
    return c;
}

}  // namespace

TEST(NetworkTSP, LocalOptimizeRelocatesAndLowersTheScore)
{
    TSPProbe a;
    // Stops on a line at 0, 1, 2, 3: the tour 0, 2, 1, 3 (8) improves to a
    // tour of 6 by moving stop 0 between 2 and 1.
    std::vector<double> costs;
    for (long i = 0; i < 4; ++i)
        for (long j = 0; j < 4; ++j)
            costs.push_back(static_cast<double>(std::abs(i - j)));
    std::vector<tagMTSP> m = Records(costs, 4);
    CDWordArray tour = DWords({0, 2, 1, 3});
    double score = 8.0;
    a.LocalOptimize(m.data(), 4, tour, score);
    EXPECT_EQ(ToVector(tour), (std::vector<long>{2, 0, 1, 3}));
    EXPECT_DOUBLE_EQ(score, 6.0);

    // A tour that does not hold every stop is left alone.
    CDWordArray part = DWords({0, 2, 1});
    double partScore = 5.0;
    a.LocalOptimize(m.data(), 4, part, partScore);
    EXPECT_EQ(ToVector(part), (std::vector<long>{0, 2, 1}));
    EXPECT_DOUBLE_EQ(partScore, 5.0);
}

TEST(NetworkTSP, LocalOptimizeNeverUsesAnUnusableLeg)
{
    TSPProbe a;
    // The tour 0, 1, 2, 3 (40). Reversing 1, 2 would price the unusable leg
    // 0 -> 2 at -1 and look cheap; taking 1 out would join 0 -> 2 too.
    const double X = 50.0;
    const std::vector<double> costs = {
        -1, 10, -1, X,  //
        X,  -1, 10, 1,  //
        X,  1,  -1, 10, //
        10, X,  X,  -1,
    };
    std::vector<tagMTSP> m = Records(costs, 4);
    CDWordArray tour = DWords({0, 1, 2, 3});
    double score = 40.0;
    a.LocalOptimize(m.data(), 4, tour, score);
    EXPECT_EQ(ToVector(tour), (std::vector<long>{0, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(score, 40.0);

    // On random matrices with unusable pairs: the tour stays usable, the
    // score keeps equal to the tour's cost and never rises.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> cost(1.0, 100.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const long n = 3 + trial % 8;
        std::vector<double> c(static_cast<size_t>(n * n));
        for (double& v : c)
            v = unit(rng) < 0.2 ? -1.0 : cost(rng);
        std::vector<tagMTSP> r = Records(c, n);
        std::vector<long> t(static_cast<size_t>(n));
        std::iota(t.begin(), t.end(), 0L);
        std::shuffle(t.begin(), t.end(), rng);
        const double start = CycleCost(r, n, t);
        if (start < 0.0)
            continue;
        CDWordArray arr = DWords(t);
        double s = start;
        a.LocalOptimize(r.data(), n, arr, s);
        const std::vector<long> after = ToVector(arr);
        EXPECT_TRUE(IsPermutationOf(after, t));
        const double end = CycleCost(r, n, after);
        EXPECT_GE(end, 0.0) << trial;
        EXPECT_NEAR(s, end, 1e-7) << trial;
        EXPECT_LE(end, start + 1e-9) << trial;
    }
}
