// Multiple travelling salesmen on stored networks: which centre serves which
// demand, the result blocks and route costs, the failures that leave the
// caller's arrays as they were, the via lists and the results of the routes.
#include "network/TvNetworkAnalyst.h"

#include "network/TvPathGuide.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "tvbase/Point2Ds.h"
#include "tvgeom/GeoLineM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

using namespace tvtest;

namespace {

// A road along the x axis with a spur and two pieces on their own:
//   1 -3- 2 -4- 3 -50- 5 -5- 6 -8- 7 -100- 8      (arcs 1..6)
//   20 -9- 21                                     (arc 7)
//   9 alone
NetSpec Road()
{
    // Arcs are numbered from 1 in the order they are added, and the via list test names them by
    // that number, so a new arc belongs at the end. Each arc gets the same cost twice, which makes
    // every round trip on this road twice the one-way cost.
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 20, 0);
    s.AddNode(5, 40, 0);
    s.AddNode(6, 50, 0);
    s.AddNode(7, 60, 0);
    s.AddNode(8, 70, 0);
    s.AddNode(9, 200, 200);
    s.AddNode(20, 0, 100);
    s.AddNode(21, 10, 100);
    s.AddArc(1, 2, 3, 3);
    s.AddArc(2, 3, 4, 4);
    s.AddArc(3, 5, 50, 50);
    s.AddArc(5, 6, 5, 5);
    s.AddArc(6, 7, 8, 8);
    s.AddArc(7, 8, 100, 100);
    s.AddArc(20, 21, 9, 9);
    return s;
}

// The network is declared before the analyst bound to it, so it is built first and, as members are
// destroyed in reverse, outlives the analyst.
struct Net {
    explicit Net(const NetSpec& s) : spec(s), net(s)
    {
        // A constructor cannot use the ASSERT macros, so the outcome is kept in ok and each test
        // asserts it before solving.
        ok = BindAndBuild(analyst, net.network);
        tagResultInfo info;
        info.m_nResultFlag = 0;  // no result datasets
        analyst.SetResultInfos(info);
    }
    CPoint2D At(long nNodeID) const
    {
        for (const NetNode& n : spec.nodes)
            if (n.id == nNodeID)
                return CPoint2D(n.x, n.y);
        // An id the spec doesn't hold yields a point far off the network instead of a failure
        // here.
        return CPoint2D(-1e9, -1e9);
    }
    // Order and repeats are kept, since results refer to demands by position: {3, 7, 3} gives
    // three points, the first and last equal.
    CPoint2Ds Points(std::initializer_list<long> ids) const
    {
        CPoint2Ds p;
        for (long id : ids) {
            CPoint2D pt = At(id);
            p.Add(pt);
        }
        return p;
    }
    NetSpec spec;
    TestNetwork net;
    CTvNetworkAnalyst analyst;
    int ok = 0;
};

// The result array cut into its blocks, one per centre.
std::vector<std::vector<long>> Blocks(const std::vector<long>& result, long nCenters)
{
    // Each block is a count followed by that many demand positions. With two centres, 2 0 1 2 2 3
    // reads as count 2 with {0, 1}, then count 2 with {2, 3}. A count of 0 gives an empty block,
    // so block i still belongs to centre i.
    std::vector<std::vector<long>> blocks;
    size_t at = 0;
    for (long c = 0; c < nCenters; ++c) {
        EXPECT_LT(at, result.size());
        // EXPECT only records a failure and carries on, so the loop must stop itself before
        // reading a count past the end. The caller then gets fewer blocks than centres, which is
        // why the tests assert the number of blocks before indexing.
        if (at >= result.size())
            break;
        const long k = result[at++];
        EXPECT_LE(at + static_cast<size_t>(k), result.size());
        blocks.emplace_back(result.begin() + static_cast<long>(at), result.begin() + static_cast<long>(at + k));
        at += static_cast<size_t>(k);
    }
    // Entries left over after the last centre's block count as a failure too.
    EXPECT_EQ(at, result.size());
    return blocks;
}

// Takes a copy, so the caller's order survives. It is used where a test fixes which demands belong
// to a centre but not the order in which they are visited.
std::vector<long> Sorted(std::vector<long> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(NetworkMTSP, EachCentreServesTheDemandsNextToIt)
{
    Net b(Road());
    ASSERT_TRUE(b.ok);
    // The served lists hold zero-based positions in the demand array 2, 3, 5, 7, not node ids.
    // Centre 1 drives to 3 and back for 3 + 4 + 4 + 3 = 14; centre 6 drives to 5 and back for 10
    // and to 7 and back for 16, together 26. A centre without demands reports -1.
    struct Case {
        const char* what;
        std::vector<long> centers;
        std::vector<std::vector<long>> served;  // demand positions per centre
        std::vector<double> costs;
    } cases[] = {
        {"two centres", {1, 6}, {{0, 1}, {2, 3}}, {14, 26}},
        // Centre 8 is too far from every demand: its block is a bare 0.
        {"an idle centre", {1, 6, 8}, {{0, 1}, {2, 3}, {}}, {14, 26, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On this road both settings must give the same split and the same costs.
        for (int bNoBalance : {0, 1}) {
            SCOPED_TRACE(bNoBalance);
            CDWordArray centers = DWords(c.centers);
            CDWordArray demands = DWords({2, 3, 5, 7});
            CDWordArray result = DWords({42});  // blocks are appended
            CArray<double, double> costs;
            ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, bNoBalance, 0));
            std::vector<long> r = ToVector(result);
            ASSERT_FALSE(r.empty());
            EXPECT_EQ(r[0], 42);
            r.erase(r.begin());
            const auto blocks = Blocks(r, static_cast<long>(c.centers.size()));
            ASSERT_EQ(blocks.size(), c.served.size());
            for (size_t i = 0; i < blocks.size(); ++i)
                EXPECT_EQ(Sorted(blocks[i]), c.served[i]) << i;
            ASSERT_EQ(costs.GetSize(), static_cast<int>(c.costs.size()));
            for (size_t i = 0; i < c.costs.size(); ++i)
                EXPECT_NEAR(costs[static_cast<int>(i)], c.costs[i], 1e-9) << i;
        }
    }
}

// Unlike the solve with several centres, which appends its blocks, a single centre drops what the
// result held: 99 and 98 must be gone, leaving the count 3 and three positions. The costs array is
// not written at all and keeps its 7.
TEST(NetworkMTSP, OneCentreReplacesTheResultWithItsSingleBlock)
{
    Net b(Road());
    ASSERT_TRUE(b.ok);
    CDWordArray centers = DWords({1});
    CDWordArray demands = DWords({2, 5, 3});
    CDWordArray result = DWords({99, 98});
    CArray<double, double> costs;
    costs.Add(7.0);
    ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, 0, 0));
    const std::vector<long> r = ToVector(result);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(Sorted({r[1], r[2], r[3]}), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(ToVector(costs), (std::vector<double>{7.0}));
}

TEST(NetworkMTSP, ADemandNoCentreReachesFailsLeavingTheArraysAsTheyWere)
{
    Net b(Road());
    ASSERT_TRUE(b.ok);
    // Via lists are switched on so that the getters' refusal below comes from the failed solve and
    // not from the switch being off.
    b.analyst.SetMTSPUse(TRUE);
    struct Case {
        const char* what;
        std::vector<long> centers;
        std::vector<long> demands;
    } cases[] = {
        {"isolated demand", {1, 6}, {2, 9, 5}},
        {"isolated demand, one centre", {1}, {2, 9}},
        {"demand in another piece", {1, 6}, {21, 3}},
        {"no demand", {1, 6}, {}},
        {"no centre", {}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDWordArray centers = DWords(c.centers);
        CDWordArray demands = DWords(c.demands);
        CDWordArray result = DWords({5, 6});
        CArray<double, double> costs;
        costs.Add(7.0);
        EXPECT_FALSE(b.analyst.FindMTSPPath(centers, demands, result, costs, 0, 0));
        EXPECT_EQ(ToVector(result), (std::vector<long>{5, 6}));
        EXPECT_EQ(ToVector(costs), (std::vector<double>{7.0}));
        // The getters must fail without touching their argument, so it starts with an entry that
        // has to survive.
        CDWordArray via = DWords({1});
        EXPECT_FALSE(b.analyst.GetMTSPViaArc(via));
        EXPECT_FALSE(b.analyst.GetMTSPViaNode(via));
        EXPECT_EQ(ToVector(via), (std::vector<long>{1}));
    }
}

TEST(NetworkMTSP, ADemandGoesOnlyToACentreThatReachesIt)
{
    // Demand 21 lies in the piece of centre 20 only, demand 2 in the piece
    // of centre 1 only: each demand's other centre has no path to it.
    Net b(Road());
    ASSERT_TRUE(b.ok);
    // Both demand orders are tried, so an assignment that merely follows the position in the array
    // would fail in one of them.
    for (const std::vector<long>& demandIDs : {std::vector<long>{21, 2}, std::vector<long>{2, 21}}) {
        CDWordArray centers = DWords({1, 20});
        CDWordArray demands = DWords(demandIDs);
        CDWordArray result;
        CArray<double, double> costs;
        ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, 0, 0));
        // For demands 21, 2 the position of 2 is 1 and the result is 1 1 1 0; for 2, 21 it is 1 0
        // 1 1. The costs stay 2 * 3 = 6 and 2 * 9 = 18 either way.
        const long at2 = demandIDs[0] == 2 ? 0 : 1;
        EXPECT_EQ(ToVector(result), (std::vector<long>{1, at2, 1, 1 - at2}));
        EXPECT_EQ(ToVector(costs), (std::vector<double>{6.0, 18.0}));
    }
}

// Checks rules that hold for any assignment instead of fixed answers. This matters because
// std::shuffle may order the nodes differently from one standard library to another, even with the
// same seed.
TEST(NetworkMTSP, EveryDemandIsServedOnceAtTheCostOfItsBlock)
{
    Net b(GridSpec(7, 6));
    ASSERT_TRUE(b.ok);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        std::vector<long> nodes;
        for (long id = 1; id <= 42; ++id)
            nodes.push_back(id);
        std::shuffle(nodes.begin(), nodes.end(), gen);
        // The seeds give 2 to 4 centres and 7 to 15 demands; seed 3, for example, gives 2 and 6 +
        // 9 = 15. At most 17 of the 42 nodes are used, so both slices fit.
        const long n = 2 + static_cast<long>(seed % 3);
        const long m = 6 + static_cast<long>(seed * 3 % 11);
        std::vector<long> centerIDs(nodes.begin(), nodes.begin() + n);
        // The slice starts where the centres end, so no demand sits on a centre and none occurs
        // twice.
        std::vector<long> demandIDs(nodes.begin() + n, nodes.begin() + n + m);
        CDWordArray centers = DWords(centerIDs);
        CDWordArray demands = DWords(demandIDs);
        CDWordArray result;
        CArray<double, double> costs;
        ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, static_cast<int>(seed % 2), 0));
        const auto blocks = Blocks(ToVector(result), n);
        ASSERT_EQ(static_cast<long>(blocks.size()), n);
        ASSERT_EQ(costs.GetSize(), n);
        std::vector<long> all;
        for (long c = 0; c < n; ++c) {
            const std::vector<long>& block = blocks[static_cast<size_t>(c)];
            all.insert(all.end(), block.begin(), block.end());
            if (block.empty()) {
                // Compared exactly, because -1 is a marker and not a sum of arc costs.
                EXPECT_EQ(costs[static_cast<int>(c)], -1.0);
                continue;
            }
            // The block is the visiting order: its round trip costs what the
            // centre's route cost says.
            std::vector<long> trip{centerIDs[static_cast<size_t>(c)]};
            for (long pos : block)
                trip.push_back(demandIDs[static_cast<size_t>(pos)]);
            trip.push_back(centerIDs[static_cast<size_t>(c)]);
            EXPECT_NEAR(b.analyst.FindPath(DWords(trip), 0), costs[static_cast<int>(c)], 1e-9) << c;
        }
        std::vector<long> want(static_cast<size_t>(m));
        for (long i = 0; i < m; ++i)
            want[static_cast<size_t>(i)] = i;
        // Comparing with 0 to m - 1 catches both a demand left out and one served twice.
        EXPECT_EQ(Sorted(all), want);
    }
}

// Positions 0 and 2 both name node 3 and must both appear in centre 1's block. The repeat adds no
// cost: the trip to 3 and back is still 14, while centre 6 pays 2 * 8 = 16 for node 7.
TEST(NetworkMTSP, ADemandGivenTwiceKeepsBothPositions)
{
    Net b(Road());
    ASSERT_TRUE(b.ok);
    CDWordArray centers = DWords({1, 6});
    CDWordArray demands = DWords({3, 7, 3, 2});
    CDWordArray result;
    CArray<double, double> costs;
    ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, 0, 0));
    const auto blocks = Blocks(ToVector(result), 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Sorted(blocks[0]), (std::vector<long>{0, 2, 3}));
    EXPECT_EQ(blocks[1], (std::vector<long>{1}));
    EXPECT_NEAR(costs[0], 14.0, 1e-9);
    EXPECT_NEAR(costs[1], 16.0, 1e-9);
}

TEST(NetworkMTSP, ViaListsHoldOneBlockPerRoute)
{
    Net b(Road());
    ASSERT_TRUE(b.ok);
    b.analyst.SetMTSPUse(TRUE);
    CDWordArray centers = DWords({1, 6, 8});
    CDWordArray demands = DWords({2, 3, 5, 7});
    CDWordArray result;
    CArray<double, double> costs;
    ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, 0, 0));
    // Centre 1 runs 1-2-3 and back over arcs 1, 2; centre 6 runs out to 5
    // and to 7 and back over arcs 4, 5; idle centre 8 adds no block.
    CDWordArray arcs;
    ASSERT_TRUE(b.analyst.GetMTSPViaArc(arcs));
    const std::vector<long> a = ToVector(arcs);
    // Two blocks, each a count and four arcs, make 10 entries. An arc driven out and back is
    // listed twice.
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(std::vector<long>(a.begin() + 1, a.begin() + 5), (std::vector<long>{1, 2, 2, 1}));
    EXPECT_EQ(a[5], 4);
    // Centre 6 may visit 5 or 7 first, so only the set of arcs is fixed. Centre 1's order is
    // certain, as node 2 lies on the way to 3.
    EXPECT_EQ(Sorted(std::vector<long>(a.begin() + 6, a.end())), (std::vector<long>{4, 4, 5, 5}));
    CDWordArray nodes;
    ASSERT_TRUE(b.analyst.GetMTSPViaNode(nodes));
    const std::vector<long> v = ToVector(nodes);
    // A node block is one longer than its arc block because it names the centre at both ends: 2 *
    // (1 + 5) = 12.
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(std::vector<long>(v.begin(), v.begin() + 6), (std::vector<long>{5, 1, 2, 3, 2, 1}));
    EXPECT_EQ(v[6], 5);
    EXPECT_EQ(v[7], 6);
    EXPECT_EQ(v[11], 6);
    // The next solve starts the lists afresh.
    CDWordArray one = DWords({1});
    CDWordArray near = DWords({2});
    ASSERT_TRUE(b.analyst.FindMTSPPath(one, near, result, costs, 0, 0));
    ASSERT_TRUE(b.analyst.GetMTSPViaArc(arcs));
    // Arc 1 out and back is all that remains, so neither the earlier routes nor the earlier
    // contents of the array are kept.
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{2, 1, 1}));
}

// Lines and guides must number two, one for each centre with demands, so runs made while searching
// for the split may leave nothing behind. The caller's result flag and object setting must also
// read the same after the solve as before it.
TEST(NetworkMTSP, OnlyTheFinalRunsBuildResults)
{
    Net b(Road());
    ASSERT_TRUE(b.ok);
    tagResultInfo info;
    info.m_nResultFlag = 256;  // path guides
    b.analyst.SetResultInfos(info);
    b.analyst.SetObjectUse(TRUE);  // route lines kept for the caller
    CDWordArray centers = DWords({1, 6, 8});
    CDWordArray demands = DWords({2, 3, 5, 7});
    CDWordArray result;
    CArray<double, double> costs;
    ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, 0, 0));
    CArray<CGeoLineM, CGeoLineM&> lines;
    ASSERT_TRUE(b.analyst.GetAllResultRoute(lines));
    EXPECT_EQ(lines.GetSize(), 2);  // one per route with demands
    CArray<TvPathGuide, TvPathGuide&> guides;
    ASSERT_TRUE(b.analyst.GetPathGuides(guides));
    EXPECT_EQ(guides.GetSize(), 2);
    EXPECT_EQ(b.analyst.GetResultInfos().m_nResultFlag, 256);
    EXPECT_TRUE(b.analyst.IsObjectUse());
}

// The points lie exactly on the nodes of the two-centre case solved by id, so the same split and
// the same costs of 14 and 26 are expected.
TEST(NetworkMTSP, PointsAreServedLikeTheirNodes)
{
    Net b(Road());
    ASSERT_TRUE(b.ok);
    CPoint2Ds centers = b.Points({1, 6});
    CPoint2Ds demands = b.Points({2, 3, 5, 7});
    CDWordArray result;
    CArray<double, double> costs;
    ASSERT_TRUE(b.analyst.FindMTSPPath(centers, demands, result, costs, 0, 0));
    const auto blocks = Blocks(ToVector(result), 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Sorted(blocks[0]), (std::vector<long>{0, 1}));
    EXPECT_EQ(Sorted(blocks[1]), (std::vector<long>{2, 3}));
    EXPECT_NEAR(costs[0], 14.0, 1e-9);
    EXPECT_NEAR(costs[1], 26.0, 1e-9);
    // A demand point given twice keeps both positions.
    CPoint2Ds twice = b.Points({3, 7, 3});
    CDWordArray again;
    ASSERT_TRUE(b.analyst.FindMTSPPath(centers, twice, again, costs, 0, 0));
    const auto blocks2 = Blocks(ToVector(again), 2);
    ASSERT_EQ(blocks2.size(), 2u);
    EXPECT_EQ(Sorted(blocks2[0]), (std::vector<long>{0, 2}));
    EXPECT_EQ(blocks2[1], (std::vector<long>{1}));
}
