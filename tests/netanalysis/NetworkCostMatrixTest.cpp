// Cost matrices between stop lists (node IDs and snapped points) and the
// orderings of their records, on small networks through the reference
// engine.
#include "network/AnalystProbe.h"

#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "tvbase/Point2Ds.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvtest;

namespace {

class MatrixProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::GetCostMtx;
    using CTvNetworkAnalyst::q_SortCost;
    using CTvNetworkAnalyst::q_SortNCost;
    using CTvNetworkAnalyst::q_SortNSIndex;
    using CTvNetworkAnalyst::q_SortSCost;
    using CTvNetworkAnalyst::q_SortSNIndex;
};

// A square 1-2-3-4 whose costs differ by direction, with the arc 2 -> 3
// one-way and node 5 touched by no arc:
//   arc 1: 1->2 10/15, arc 2: 2->3 20/closed, arc 3: 3->4 30/30,
//   arc 4: 4->1 40/40.
NetSpec Square()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 100, 0);
    s.AddNode(3, 100, 100);
    s.AddNode(4, 0, 100);
    s.AddNode(5, 300, 300);
    s.AddArc(1, 2, 10, 15);
    s.AddArc(2, 3, 20, -1);
    s.AddArc(3, 4, 30, 30);
    s.AddArc(4, 1, 40, 40);
    return s;
}

// The least costs between nodes 1..5 of the square, worked by hand.
const double kSquare[5][5] = {
    {0, 10, 30, 40, -1},
    {15, 0, 20, 50, -1},
    {70, 80, 0, 30, -1},
    {40, 50, 30, 0, -1},
    {-1, -1, -1, -1, 0},
};

struct Net {
    explicit Net(const NetSpec& s) : net(s)
    {
        ok = BindAndBuild(analyst, net.network);
        analyst.SetNodeInterval(20.0);
    }
    TestNetwork net;
    MatrixProbe analyst;
    int ok = 0;
};

}  // namespace

TEST(NetworkCostMatrix, PlainAndRecordFormsHoldEveryPair)
{
    Net n(Square());
    ASSERT_TRUE(n.ok);
    // The stops in an order of their own, one given twice.
    const std::vector<long> stops = {3, 1, 5, 2, 4, 1};
    CDWordArray ids;
    for (long id : stops)
        ids.Add(static_cast<DWORD>(id));
    const long k = static_cast<long>(stops.size());

    std::vector<double> plain(static_cast<size_t>(k * k), -7.0);
    ASSERT_TRUE(n.analyst.GetCostMtx(ids, plain.data()));
    std::vector<tagMTSP> recs(static_cast<size_t>(k * k));
    ASSERT_TRUE(n.analyst.GetCostMtx(ids, recs.data()));
    for (long i = 0; i < k; ++i) {
        for (long j = 0; j < k; ++j) {
            const double want = kSquare[stops[static_cast<size_t>(i)] - 1][stops[static_cast<size_t>(j)] - 1];
            EXPECT_DOUBLE_EQ(plain[static_cast<size_t>(i * k + j)], want) << i << "," << j;
            const tagMTSP& r = recs[static_cast<size_t>(i * k + j)];
            EXPECT_EQ(r.nSIndex, i);
            EXPECT_EQ(r.nNIndex, j);
            EXPECT_DOUBLE_EQ(r.dCost, want) << i << "," << j;
        }
    }
}

TEST(NetworkCostMatrix, TwoListsGiveRowsByColumns)
{
    Net n(Square());
    ASSERT_TRUE(n.ok);
    CDWordArray rows = DWords({4, 2});
    CDWordArray cols = DWords({1, 3, 5});
    std::vector<tagMTSP> recs(6);
    ASSERT_TRUE(n.analyst.GetCostMtx(rows, cols, recs.data()));
    const double want[2][3] = {{40, 30, -1}, {15, 20, -1}};
    for (long e = 0; e < 6; ++e) {
        EXPECT_EQ(recs[static_cast<size_t>(e)].nSIndex, e / 3);
        EXPECT_EQ(recs[static_cast<size_t>(e)].nNIndex, e % 3);
        EXPECT_DOUBLE_EQ(recs[static_cast<size_t>(e)].dCost, want[e / 3][e % 3]) << e;
    }
}

TEST(NetworkCostMatrix, FailuresAnswerFalse)
{
    Net n(Square());
    ASSERT_TRUE(n.ok);
    CDWordArray ids = DWords({1, 2});
    CPoint2Ds pts;
    pts.Add(0, 1);
    EXPECT_FALSE(n.analyst.GetCostMtx(ids, static_cast<double*>(nullptr)));
    EXPECT_FALSE(n.analyst.GetCostMtx(ids, static_cast<tagMTSP*>(nullptr)));
    EXPECT_FALSE(n.analyst.GetCostMtx(ids, ids, nullptr));
    EXPECT_FALSE(n.analyst.GetCostMtx(pts, nullptr));
    EXPECT_FALSE(n.analyst.GetCostMtx(pts, pts, nullptr));

    // A stop the model does not know fails its row's search.
    CDWordArray unknown = DWords({1, 99});
    std::vector<double> plain(4);
    EXPECT_FALSE(n.analyst.GetCostMtx(unknown, plain.data()));
    std::vector<tagMTSP> recs(4);
    EXPECT_FALSE(n.analyst.GetCostMtx(unknown, recs.data()));
    CDWordArray known = DWords({1});
    EXPECT_FALSE(n.analyst.GetCostMtx(unknown, known, recs.data()));

    // Without a model there is nothing to search.
    MatrixProbe bare;
    EXPECT_FALSE(bare.GetCostMtx(ids, plain.data()));
}

TEST(NetworkCostMatrix, PointsMeasureBetweenTheirSnappedNodes)
{
    Net n(Square());
    ASSERT_TRUE(n.ok);
    // Near node 2 on arc 1, near node 4 on arc 3, near node 3 on arc 2.
    CPoint2Ds pts;
    pts.Add(95, 2);
    pts.Add(5, 98);
    pts.Add(98, 90);
    std::vector<tagMTSP> recs(9);
    ASSERT_TRUE(n.analyst.GetCostMtx(pts, recs.data()));
    const long nodes[3] = {2, 4, 3};
    for (long e = 0; e < 9; ++e) {
        EXPECT_EQ(recs[static_cast<size_t>(e)].nSIndex, e / 3);
        EXPECT_EQ(recs[static_cast<size_t>(e)].nNIndex, e % 3);
        EXPECT_DOUBLE_EQ(recs[static_cast<size_t>(e)].dCost, kSquare[nodes[e / 3] - 1][nodes[e % 3] - 1]) << e;
    }

    CPoint2Ds cols;
    cols.Add(2, 3);  // node 1
    std::vector<tagMTSP> two(3);
    ASSERT_TRUE(n.analyst.GetCostMtx(pts, cols, two.data()));
    EXPECT_DOUBLE_EQ(two[0].dCost, 15.0);
    EXPECT_DOUBLE_EQ(two[1].dCost, 40.0);
    EXPECT_DOUBLE_EQ(two[2].dCost, 70.0);

    // A point far from every arc cannot be snapped, in either list.
    CPoint2Ds far;
    far.Add(1000, 1000);
    EXPECT_FALSE(n.analyst.GetCostMtx(far, two.data()));
    EXPECT_FALSE(n.analyst.GetCostMtx(pts, far, two.data()));
    EXPECT_FALSE(n.analyst.GetCostMtx(far, pts, two.data()));
}

namespace {

struct Rec {
    long s;
    long c;
    double cost;
};

std::vector<tagMTSP> Records(const std::vector<Rec>& in)
{
    std::vector<tagMTSP> out;
    for (const Rec& r : in)
        out.push_back({r.s, r.c, r.cost});
    return out;
}

using Sorter = void (*)(tagMTSP*, long);

struct SortCase {
    const char* name;
    Sorter sort;
    std::vector<Rec> in;
    std::vector<Rec> want;
};

}  // namespace

TEST(NetworkCostMatrix, OrderingsSortByTheirTwoKeys)
{
    const std::vector<Rec> mixed = {{1, 0, 5}, {0, 1, 2}, {1, 1, -1}, {0, 0, 7}, {1, 2, 3}, {0, 2, -1}};
    const std::vector<SortCase> cases = {
        {"row, cost falling", &MatrixProbe::q_SortSCost, mixed,
         {{0, 0, 7}, {0, 1, 2}, {0, 2, -1}, {1, 0, 5}, {1, 2, 3}, {1, 1, -1}}},
        {"column, cost rising (no path first)", &MatrixProbe::q_SortNCost, mixed,
         {{1, 0, 5}, {0, 0, 7}, {1, 1, -1}, {0, 1, 2}, {0, 2, -1}, {1, 2, 3}}},
        {"row, column", &MatrixProbe::q_SortSNIndex, mixed,
         {{0, 0, 7}, {0, 1, 2}, {0, 2, -1}, {1, 0, 5}, {1, 1, -1}, {1, 2, 3}}},
        {"column, row", &MatrixProbe::q_SortNSIndex, mixed,
         {{0, 0, 7}, {1, 0, 5}, {0, 1, 2}, {1, 1, -1}, {0, 2, -1}, {1, 2, 3}}},
        {"cost rising", &MatrixProbe::q_SortCost,
         {{0, 0, 4}, {0, 1, -1}, {1, 0, 0.5}, {1, 1, 9}},
         {{0, 1, -1}, {1, 0, 0.5}, {0, 0, 4}, {1, 1, 9}}},
    };
    for (const SortCase& c : cases) {
        std::vector<tagMTSP> recs = Records(c.in);
        c.sort(recs.data(), static_cast<long>(recs.size()));
        ASSERT_EQ(recs.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].nSIndex, c.want[i].s) << c.name << " #" << i;
            EXPECT_EQ(recs[i].nNIndex, c.want[i].c) << c.name << " #" << i;
            EXPECT_DOUBLE_EQ(recs[i].dCost, c.want[i].cost) << c.name << " #" << i;
        }
    }
    // Null arrays and short counts are left alone.
    MatrixProbe::q_SortCost(nullptr, 3);
    tagMTSP one{4, 5, 6.0};
    MatrixProbe::q_SortSCost(&one, 1);
    EXPECT_EQ(one.nSIndex, 4);
}

TEST(NetworkCostMatrix, CostsWithinTheToleranceCompareEqual)
{
    // Equal costs leave the order to the other key or to none: a row's two
    // costs 1e-11 apart are a tie, so the column index alone cannot be
    // relied on, but a cost 1e-9 larger always sorts after.
    std::vector<tagMTSP> recs = {{0, 0, 3.0 + 1e-9}, {0, 1, 3.0}, {0, 2, 3.0 + 1e-11}};
    MatrixProbe::q_SortCost(recs.data(), 3);
    EXPECT_EQ(recs[2].nNIndex, 0);
    std::vector<tagMTSP> desc = {{0, 1, 3.0}, {0, 0, 3.0 + 1e-9}, {0, 2, 3.0 + 1e-11}};
    MatrixProbe::q_SortSCost(desc.data(), 3);
    EXPECT_EQ(desc[0].nNIndex, 0);
}

TEST(NetworkCostMatrix, RowsAgreeWithNodeToNodeSearches)
{
    for (uint32_t seed = 3; seed <= 6; ++seed) {
        const NetSpec spec = RandomSpec(seed, 60, 150, 0.2, 0.05);
        Net n(spec);
        ASSERT_TRUE(n.ok);
        // Eight stops, one of them twice, spread over the node list.
        std::vector<long> stops;
        for (size_t i = 0; i < 8; ++i)
            stops.push_back(spec.nodes[(i * 7 + seed) % spec.nodes.size()].id);
        stops.push_back(stops[2]);
        CDWordArray ids;
        for (long id : stops)
            ids.Add(static_cast<DWORD>(id));
        const long k = static_cast<long>(stops.size());
        std::vector<double> plain(static_cast<size_t>(k * k));
        ASSERT_TRUE(n.analyst.GetCostMtx(ids, plain.data()));
        for (long i = 0; i < k; ++i) {
            for (long j = 0; j < k; ++j) {
                CDWordArray arcs, nodes;
                const double want =
                    n.analyst.ShortestPath(stops[static_cast<size_t>(i)], stops[static_cast<size_t>(j)], arcs, nodes);
                EXPECT_NEAR(plain[static_cast<size_t>(i * k + j)], want, 1e-9)
                    << "seed " << seed << " " << stops[static_cast<size_t>(i)] << " -> "
                    << stops[static_cast<size_t>(j)];
            }
        }
    }
}
