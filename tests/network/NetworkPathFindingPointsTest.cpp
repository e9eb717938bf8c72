// Path finding through points: the points are snapped onto the arcs, the
// legs start and end part-way along them, and the results go to the result
// datasets; a failing journey writes nothing.
#include "ResultProbe.h"

#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "tvbase/Point2Ds.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvtest;

namespace {

class PointProbe : public ResultProbe {
public:
    using CTvNetworkAnalyst::m_LegArcIDs;
    using CTvNetworkAnalyst::m_LegCosts;
};

// The shared square with arc 2 (2->3, from (100, 0) to (100, 100)) forward
// only unless arc2TF says otherwise.
NetSpec Square(double arc2TF = -1.0) { return SquareSpec(arc2TF); }

struct Net {
    explicit Net(const NetSpec& s, int nFlags = 0) : spec(s), net(s)
    {
        ok = BindAndBuild(analyst, net.network);
        analyst.SetNodeInterval(5.0);
        tagResultInfo info;
        info.m_nResultFlag = nFlags;
        info.m_strRouteName = "R";
        info.m_strViaEdgeName = "VE";
        info.m_strViaNodeName = "VN";
        info.m_strStopsName = "S";
        analyst.SetResultInfos(info);
    }
    CDatasetVector* Result(const char* pszName) const
    {
        return dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(pszName));
    }
    // The records of each result dataset (-1 when it does not exist).
    std::vector<long> Counts() const
    {
        std::vector<long> out;
        for (const char* name : {"R", "VE", "VN", "S"}) {
            CDatasetVector* d = Result(name);
            out.push_back(d ? static_cast<long>(ReadAll(d).size()) : -1);
        }
        return out;
    }
    NetSpec spec;
    TestNetwork net;
    PointProbe analyst;
    int ok = 0;
};

const int kAllDatasets = 1 | 4 | 8 | 128;

}  // namespace

TEST(NetworkPathFindingPoints, TwoPointsOnOneArc)
{
    Net b(Square());
    ASSERT_TRUE(b.ok);
    for (int bLeastArcs : {1, 0}) {
        SCOPED_TRACE(bLeastArcs);
        // 20 % and 70 % along arc 2, forward: half its FT cost.
        EXPECT_NEAR(b.analyst.FindPath(Points({{100, 20}, {100, 70}}), bLeastArcs), 0.5 * 20, 1e-9);
        EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{2}));
        EXPECT_TRUE(b.analyst.m_ViaNodeIDs.GetSize() == 0);
        // Reversed, on an arc that runs forward only: out by node 3, round
        // the square, in by node 2.
        EXPECT_NEAR(b.analyst.FindPath(Points({{100, 70}, {100, 20}}), bLeastArcs), 0.3 * 20 + 80 + 0.2 * 20, 1e-9);
        EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{2, 3, 4, 1, 2}));
        EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), (std::vector<long>{3, 4, 1, 2}));
    }
    EXPECT_EQ(ToVector(b.analyst.m_LegArcIDs), (std::vector<long>{2, 3, 4, 1, 2}));
    // Two points at one position cost nothing.
    EXPECT_EQ(b.analyst.FindPath(Points({{100, 40}, {100, 40}}), 1), 0.0);
}

TEST(NetworkPathFindingPoints, JourneysWriteTheirResults)
{
    Net b(Square(20.0), kAllDatasets);
    ASSERT_TRUE(b.ok);
    // Three points (snapped over the grid): arc 1 at 50 %, arc 2 at 50 %,
    // arc 3 at 50 %.
    EXPECT_NEAR(b.analyst.FindPath(Points({{50, 0}, {100, 50}, {50, 100}}), 0), 5 + 10 + 10 + 15, 1e-9);
    EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{1, 2, 2, 3}));
    EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), (std::vector<long>{2, 3}));
    EXPECT_EQ(b.Counts(), (std::vector<long>{1, 4, 2, 2}));
    const std::vector<ReadRecord> stops = ReadAll(b.Result("S"));
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].Long("FromNode"), 1);
    EXPECT_EQ(stops[0].Long("ToNode"), 2);
    EXPECT_NEAR(stops[0].Double("Cost"), 15, 1e-9);
    EXPECT_EQ(stops[1].Long("FromNode"), 2);
    EXPECT_EQ(stops[1].Long("ToNode"), 3);
}

TEST(NetworkPathFindingPoints, FailingJourneysWriteNothing)
{
    Net b(Square(20.0), kAllDatasets);
    ASSERT_TRUE(b.ok);
    ASSERT_GT(b.analyst.FindPath(Points({{50, 0}, {100, 50}}), 0), 0.0);
    ASSERT_GT(b.analyst.FindPath(DWords({1, 3}), 0), 0.0);
    const std::vector<long> before = b.Counts();
    for (long c : before)
        ASSERT_GT(c, 0);
    const CPoint2D onClosed(150, 50);  // halfway along arc 6, closed both ways
    struct Case {
        const char* what;
        CPoint2Ds points;
        int bLeastArcs;
    } cases[] = {
        {"the end on a closed arc", Points({{50, 0}, onClosed}), 0},
        {"the end on a closed arc, fewest arcs", Points({{50, 0}, onClosed}), 1},
        {"the start on a closed arc, fewest arcs", Points({onClosed, {50, 0}}), 1},
        {"A, B, C with B to C unreachable", Points({{50, 0}, {100, 50}, onClosed}), 0},
        {"A, B, C with B to C unreachable, fewest arcs", Points({{50, 0}, {100, 50}, onClosed}), 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(b.analyst.FindPath(c.points, c.bLeastArcs), -1.0);
        EXPECT_EQ(b.Counts(), before);
        // The via lists were emptied before the search.
        EXPECT_EQ(b.analyst.m_ViaArcIDs.GetSize(), 0);
    }
    // Stops given as node IDs: an empty list and an unknown stop.
    EXPECT_EQ(b.analyst.FindPath(DWords({}), 0), 0.0);
    EXPECT_EQ(b.analyst.FindPath(DWords({1, 42}), 0), -1.0);
    EXPECT_EQ(b.Counts(), before);
    // Points that cannot be snapped: 0.0, nothing written.
    EXPECT_EQ(b.analyst.FindPath(Points({{50, 0}, {500, 500}}), 0), 0.0);
    EXPECT_EQ(b.Counts(), before);
}

TEST(NetworkPathFindingPoints, AStoredVisitingOrderNumbersTheStops)
{
    Net b(Square(20.0), 128);
    ASSERT_TRUE(b.ok);
    const CPoint2Ds three = Points({{50, 0}, {100, 50}, {50, 100}});
    struct Case {
        const char* what;
        std::vector<DWORD> order;
        std::vector<std::pair<long, long>> legs;  // FromNode, ToNode
        size_t orderAfter;
    } cases[] = {
        {"no order", {}, {{1, 2}, {2, 3}}, 0},
        {"order 2, 0, 1", {2, 0, 1}, {{3, 1}, {1, 2}}, 3},
        {"one entry too few: closed by its first entry", {2, 0}, {{3, 1}, {1, 3}}, 3},
        {"one entry for three points: not used", {1}, {{1, 2}, {2, 3}}, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.analyst.m_StopOrder.RemoveAll();
        for (DWORD v : c.order)
            b.analyst.m_StopOrder.Add(v);
        const size_t nBefore = b.Result("S") ? ReadAll(b.Result("S")).size() : 0;
        ASSERT_GT(b.analyst.FindPath(three, 0), 0.0);
        const std::vector<ReadRecord> stops = ReadAll(b.Result("S"));
        ASSERT_EQ(stops.size(), nBefore + c.legs.size());
        for (size_t i = 0; i < c.legs.size(); ++i) {
            EXPECT_EQ(stops[nBefore + i].Long("FromNode"), c.legs[i].first) << i;
            EXPECT_EQ(stops[nBefore + i].Long("ToNode"), c.legs[i].second) << i;
        }
        EXPECT_EQ(static_cast<size_t>(b.analyst.m_StopOrder.GetSize()), c.orderAfter);
    }
}

TEST(NetworkPathFindingPoints, MTSPUseAppendsCountPrefixedJourneys)
{
    Net b(Square(20.0));
    ASSERT_TRUE(b.ok);
    b.analyst.SetMTSPUse(TRUE);
    ASSERT_GT(b.analyst.FindPath(Points({{50, 0}, {100, 50}}), 0), 0.0);
    ASSERT_GT(b.analyst.FindPath(Points({{100, 50}, {50, 100}}), 1), 0.0);
    EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{2, 1, 2, 2, 2, 3}));
    EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), (std::vector<long>{1, 2, 1, 3}));
    // A failing call under MTSP use leaves the lists as they were.
    EXPECT_EQ(b.analyst.FindPath(Points({{50, 0}, {150, 50}}), 0), -1.0);
    EXPECT_EQ(b.analyst.m_ViaArcIDs.GetSize(), 6);
}
