// Closest facility: the node form, the point form and the light form, the
// count-limited search, and the facilities found compared with Boost Graph's
// nearest ones on random networks with one-way arcs, self-loops, parallel
// arcs and isolated nodes.
#include "network/TvNetworkAnalyst.h"
#include "network/TvPathGuide.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvbase/Point2Ds.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace tvtest;

namespace {

class FacilityProbe : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::FindIndex;
    using CTvNetworkAnalyst::GetArcDist;
    using CTvNetworkAnalyst::GetCoverSign;
    using CTvNetworkAnalyst::GetMaxCostIndex;
    using CTvNetworkAnalyst::m_AllResultLines;
    using CTvNetworkAnalyst::m_bReverse;
    using CTvNetworkAnalyst::m_NodeIDs;
    using CTvNetworkAnalyst::m_pNodeState;
    using CTvNetworkAnalyst::m_ViaArcIDs;
    using CTvNetworkAnalyst::m_ViaNodeIDs;
};

// The result datasets a test may look for.
const char* const kResultNames[] = {"R", "VE", "VN", "PT"};

struct Net {
    explicit Net(const NetSpec& s, int nFlags = 0) : spec(s), net(s)
    {
        ok = BindAndBuild(analyst, net.network);
        analyst.SetNodeInterval(5.0);
        tagResultInfo info;
        info.m_nResultFlag = nFlags;
        info.m_strRouteName = kResultNames[0];
        info.m_strViaEdgeName = kResultNames[1];
        info.m_strViaNodeName = kResultNames[2];
        info.m_strPathTableName = kResultNames[3];
        analyst.SetResultInfos(info);
    }
    // The records of a result dataset, -1 when it was never made.
    long Records(const char* pszName) const
    {
        auto* d = dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(pszName));
        if (!d)
            return -1;
        d->Open();
        return d->GetObjectCount();
    }
    bool AnyResult() const
    {
        for (const char* name : kResultNames)
            if (net.Source()->GetDataset(name))
                return true;
        return false;
    }
    NetSpec spec;
    TestNetwork net;
    FacilityProbe analyst;
    int ok = 0;
};

// Event 1 in the middle of a star: node 2 and node 3 at cost 10, node 4 at
// cost 5, node 5 behind node 2 at cost 30; both ways.
NetSpec Star()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 0, 10);
    s.AddNode(4, -5, 0);
    s.AddNode(5, 30, 0);
    s.AddArc(1, 2, 10, 10);
    s.AddArc(1, 3, 10, 10);
    s.AddArc(1, 4, 5, 5);
    s.AddArc(2, 5, 20, 20);
    return s;
}

// The directed graph of a network description for Boost: an arc gives an
// edge each way whose weight is not negative.
// The nearest k of the facilities from the event (ties broken by the ID) by
// the reference costs, with their costs; only those within dMax when it is
// positive.
std::vector<std::pair<double, long>> Nearest(const RefCosts& ref, long event, const std::vector<long>& facilities,
                                             size_t k, double dMax)
{
    const std::vector<double> dist = ref.From(event);
    std::vector<std::pair<double, long>> out;
    for (long f : facilities) {
        const double d = dist[ref.Index(f)];
        if (d >= 0 && (dMax <= 0 || d <= dMax))
            out.emplace_back(d, f);
    }
    std::sort(out.begin(), out.end());
    if (out.size() > k)
        out.resize(k);
    return out;
}

// The cost of a path given as arc and node IDs, checked arc by arc against
// the network description; -1 when it is not a path from `from` to `to`.
double PathCost(const NetSpec& spec, long from, long to, const std::vector<long>& arcs,
                const std::vector<long>& nodes, bool bReversed)
{
    if (nodes.size() != arcs.size() + 1 || nodes.front() != from || nodes.back() != to)
        return -1.0;
    double total = 0.0;
    for (size_t i = 0; i < arcs.size(); ++i) {
        const NetArc& a = spec.arcs[static_cast<size_t>(arcs[i] - 1)];
        long u = nodes[i], v = nodes[i + 1];
        if (bReversed)
            std::swap(u, v);
        if (a.from == u && a.to == v && a.ft >= 0)
            total += a.ft;
        else if (a.to == u && a.from == v && a.tf >= 0)
            total += a.tf;
        else
            return -1.0;
    }
    return total;
}

// Splits a list of count-prefixed blocks.
std::vector<std::vector<long>> Blocks(const CDWordArray& lists)
{
    std::vector<std::vector<long>> out;
    const std::vector<long> all = ToVector(lists);
    for (size_t i = 0; i < all.size();) {
        const size_t n = static_cast<size_t>(all[i]);
        out.emplace_back(all.begin() + static_cast<long>(i) + 1, all.begin() + static_cast<long>(i + 1 + n));
        i += n + 1;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// By node IDs
// ---------------------------------------------------------------------------
TEST(ClosestFacility, EventThatIsAFacilityComesFirstAtZeroCost)
{
    Net b(ChainSpec(5));
    ASSERT_TRUE(b.ok);
    CDWordArray facilities = DWords({3, 1, 5});
    CArray<double, double> costs;
    long nCount = 2;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, 0.0, 1), 20.0);
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{1, 3}));
    EXPECT_EQ(ToVector(costs), (std::vector<double>{0.0, 20.0}));
    // Per facility the path's length, then its IDs; the event's own path is empty.
    EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{0, 2, 1, 2}));
    EXPECT_EQ(ToVector(b.analyst.m_ViaNodeIDs), (std::vector<long>{0, 3, 1, 2, 3}));
}

TEST(ClosestFacility, CountComesBackAsTheNumberReached)
{
    // A chain 1-2-3 and, apart from it, an arc 4-5.
    NetSpec s = ChainSpec(3);
    s.AddNode(4, 100, 100);
    s.AddNode(5, 110, 100);
    s.AddArc(4, 5, 10, 10);
    Net b(s);
    ASSERT_TRUE(b.ok);
    CDWordArray facilities = DWords({3, 5, 99, 2, 4});
    CArray<double, double> costs;
    long nCount = 10;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, 0.0, 1), 30.0);
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{2, 3}));
    EXPECT_EQ(ToVector(costs), (std::vector<double>{10.0, 20.0}));
}

TEST(ClosestFacility, NothingKeptLeavesTheCallersListsAndAnswersMinusOne)
{
    NetSpec s = ChainSpec(3);
    s.AddNode(4, 100, 100);
    s.AddNode(5, 110, 100);
    s.AddArc(4, 5, 10, 10);
    Net b(s, -1);
    ASSERT_TRUE(b.ok);
    struct Case {
        const char* name;
        std::vector<long> facilities;
        long nWanted;
        double dMax;
        long nCountAfter;
    } cases[] = {
        {"zero wanted", {2, 3}, 0, 0.0, 0},
        {"none reachable", {4, 5}, 3, 0.0, 0},
        {"none within the maximum", {2, 3}, 3, 5.0, 0},
        {"a negative count stays", {2, 3}, -2, 0.0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDWordArray facilities = DWords(c.facilities);
        CArray<double, double> costs;
        costs.Add(7.0);
        long nCount = c.nWanted;
        b.analyst.m_ViaArcIDs.Add(42);
        EXPECT_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, c.dMax, 1), -1.0);
        EXPECT_EQ(nCount, c.nCountAfter);
        EXPECT_EQ(ToVector(facilities), c.facilities);
        EXPECT_EQ(ToVector(costs), (std::vector<double>{7.0}));
        EXPECT_EQ(b.analyst.m_ViaArcIDs.GetSize(), 0);
        EXPECT_FALSE(b.AnyResult());
    }
}

TEST(ClosestFacility, BadArgumentsAnswerMinusOneWithoutAMessage)
{
    Net b(ChainSpec(3), -1);
    ASSERT_TRUE(b.ok);
    ErrorCapture errors;
    LogCapture log;
    CArray<double, double> costs;
    long nCount = 2;
    CDWordArray none;
    CDWordArray some = DWords({2, 3});
    EXPECT_EQ(b.analyst.FindClosestFacility(-1, some, nCount, costs, 0.0, 1), -1.0);
    EXPECT_EQ(b.analyst.FindClosestFacility(1, none, nCount, costs, 0.0, 1), -1.0);
    EXPECT_EQ(b.analyst.FindClosestFacility(77, some, nCount, costs, 0.0, 1), -1.0);
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ(ToVector(some), (std::vector<long>{2, 3}));
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_FALSE(b.AnyResult());
}

TEST(ClosestFacility, MaximumCostBoundsTheFacilitiesAndZeroMeansNoLimit)
{
    Net b(ChainSpec(5));
    ASSERT_TRUE(b.ok);
    struct Case {
        double dMax;
        std::vector<long> chosen;
    } cases[] = {
        {0.0, {2, 3, 4, 5}},
        {-3.0, {2, 3, 4, 5}},
        {25.0, {2, 3}},
        {30.0, {2, 3, 4}},          // a facility exactly at the maximum counts
        {30.0 - 1e-12, {2, 3, 4}},  // within the tolerance
        {30.0 - 2e-10, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dMax);
        CDWordArray facilities = DWords({5, 4, 3, 2});
        CArray<double, double> costs;
        long nCount = 10;
        b.analyst.FindClosestFacility(1, facilities, nCount, costs, c.dMax, 1);
        EXPECT_EQ(ToVector(facilities), c.chosen);
        EXPECT_EQ(nCount, static_cast<long>(c.chosen.size()));
    }
}

TEST(ClosestFacility, EqualCostsFollowTheExchangeSortOverEveryTie)
{
    // Nodes 2 and 3 both cost 10 and node 4 costs 5: sorting [10, 10, 5] by
    // exchanges puts 4 first, then 3 before 2. The search has to settle both
    // ties at 10 even though two facilities are enough.
    Net b(Star());
    ASSERT_TRUE(b.ok);
    CDWordArray facilities = DWords({2, 3, 4});
    CArray<double, double> costs;
    long nCount = 2;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, 0.0, 1), 15.0);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{4, 3}));
    EXPECT_EQ(ToVector(costs), (std::vector<double>{5.0, 10.0}));

    // A facility listed twice is reached twice.
    facilities = DWords({4, 2, 4});
    nCount = 5;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, 0.0, 1), 20.0);
    EXPECT_EQ(nCount, 3);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{4, 4, 2}));
}

TEST(ClosestFacility, DirectionZeroMeasuresFromEachFacilityToTheEvent)
{
    // A one-way chain 1 -> 2 -> 3.
    NetSpec s;
    for (long i = 1; i <= 3; ++i)
        s.AddNode(i, 10.0 * i, 0);
    s.AddArc(1, 2, 10, -1);
    s.AddArc(2, 3, 5, -1);
    Net b(s);
    ASSERT_TRUE(b.ok);
    CDWordArray facilities = DWords({1, 2});
    CArray<double, double> costs;
    long nCount = 2;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(3, facilities, nCount, costs, 0.0, 0), 20.0);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{2, 1}));
    EXPECT_EQ(ToVector(costs), (std::vector<double>{5.0, 15.0}));
    EXPECT_TRUE(b.analyst.m_bReverse);
    // From the event outward nothing is reachable; the model turns back.
    facilities = DWords({1, 2});
    EXPECT_EQ(b.analyst.FindClosestFacility(3, facilities, nCount, costs, 0.0, 1), -1.0);
    EXPECT_FALSE(b.analyst.m_bReverse);
}

TEST(ClosestFacility, WritesOneRouteAndOneViaBlockPerFacility)
{
    Net b(GridSpec(4, 4), 1 | 2 | 4 | 8 | 256);
    ASSERT_TRUE(b.ok);
    CDWordArray facilities = DWords({16, 6, 11, 4});
    CArray<double, double> costs;
    long nCount = 3;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, 0.0, 1), 20.0 + 30.0 + 40.0);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{6, 4, 11}));
    EXPECT_EQ(b.Records("R"), 3);
    EXPECT_GT(b.Records("PT"), 0);
    EXPECT_EQ(b.Records("VN"), 3 + 4 + 5);
    EXPECT_EQ(b.Records("VE"), 2 + 3 + 4);
    CArray<TvPathGuide, TvPathGuide&> guides;
    EXPECT_EQ(b.analyst.GetPathGuides(guides), 1);
    EXPECT_EQ(guides.GetSize(), 3);
}

TEST(ClosestFacility, ForbiddenTurnsAreHonoured)
{
    // 1 -a1- 2 -a2- 3, and a long arc a3 from 1 to 3; at node 2 the turn
    // from a1 into a2 is forbidden, and from a2 into a4 (to node 4) costs 7.
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 20, 0);
    s.AddNode(4, 10, 10);
    s.AddArc(1, 2, 10, 10);
    s.AddArc(2, 3, 10, 10);
    s.AddArc(1, 3, 50, 50);
    s.AddArc(2, 4, 10, 10);
    Net b(s);
    ASSERT_TRUE(b.ok);
    CDatasetVector* turns = AddTurnTable(b.net.Source(), "Turns", {{2, 1, 2, -1.0}, {2, 2, 4, 7.0}});
    ASSERT_TRUE(BindTurns(b.analyst, turns));
    CDWordArray facilities = DWords({3});
    CArray<double, double> costs;
    long nCount = 1;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, 0.0, 1), 50.0);
    EXPECT_EQ(ToVector(b.analyst.m_ViaArcIDs), (std::vector<long>{1, 3}));
    // From node 3: 3 -a2- 2 -a4- 4 pays the turn; 1 is nearer, the turn
    // from a2 into a1 being free.
    facilities = DWords({4, 1});
    nCount = 2;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(3, facilities, nCount, costs, 0.0, 1), 47.0);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{1, 4}));
    facilities = DWords({4});
    nCount = 1;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(3, facilities, nCount, costs, 0.0, 1), 27.0);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{4}));
}

// ---------------------------------------------------------------------------
// Against Boost Graph
// ---------------------------------------------------------------------------
TEST(ClosestFacility, FacilitiesFoundAreBoostsNearestOnRandomNetworks)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const NetSpec spec = RandomSpec(seed, 150, 260, 0.25, 0.05);
        Net b(spec);
        ASSERT_TRUE(b.ok);
        std::mt19937 rng(seed * 31u);
        std::uniform_int_distribution<size_t> pick(0, spec.nodes.size() - 1);
        std::vector<long> pool;
        for (int i = 0; i < 40; ++i)
            pool.push_back(spec.nodes[pick(rng)].id);
        std::sort(pool.begin(), pool.end());
        pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
        std::shuffle(pool.begin(), pool.end(), rng);

        for (int bFromEvent : {1, 0}) {
            const RefCosts ref(spec, bFromEvent == 0);
            for (int trial = 0; trial < 8; ++trial) {
                const long event = spec.nodes[pick(rng)].id;
                const long k = 1 + trial % 6;
                const double dMax = trial % 3 == 2 ? 120.0 : 0.0;
                SCOPED_TRACE(testing::Message() << "event " << event << " k " << k << " max " << dMax
                                                << " from event " << bFromEvent);
                const auto expected = Nearest(ref, event, pool, static_cast<size_t>(k), dMax);

                CDWordArray facilities = DWords(pool);
                CArray<double, double> costs;
                long nCount = k;
                const double sum = b.analyst.FindClosestFacility(event, facilities, nCount, costs, dMax, bFromEvent);
                ASSERT_EQ(nCount, static_cast<long>(expected.size()));
                if (expected.empty()) {
                    EXPECT_EQ(sum, -1.0);
                    continue;
                }
                const auto arcs = Blocks(b.analyst.m_ViaArcIDs);
                const auto nodes = Blocks(b.analyst.m_ViaNodeIDs);
                ASSERT_EQ(facilities.GetSize(), nCount);
                ASSERT_EQ(arcs.size(), expected.size());
                // The same facilities (equal costs may come in another
                // order), with Boost's costs, each along a path of that cost.
                std::vector<long> got = ToVector(facilities);
                std::vector<long> want;
                for (const auto& e : expected)
                    want.push_back(e.second);
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
                EXPECT_EQ(got, want);
                double total = 0.0;
                for (size_t i = 0; i < expected.size(); ++i) {
                    const int n = static_cast<int>(i);
                    const long f = static_cast<long>(facilities[n]);
                    EXPECT_NEAR(costs[n], expected[i].first, 1e-9);
                    if (f != event) {
                        EXPECT_NEAR(PathCost(spec, event, f, arcs[i], nodes[i], bFromEvent == 0), costs[n], 1e-9);
                    }
                    total += costs[n];
                }
                EXPECT_NEAR(sum, total, 1e-9);

                // The light form, on the model just built, finds the same.
                CDWordArray light = DWords(pool);
                CDWordArray lightArcs;
                CDWordArray lightNodes;
                CArray<double, double> lightCosts;
                long nLight = k;
                const bool bTouched = std::any_of(spec.arcs.begin(), spec.arcs.end(),
                                                  [event](const NetArc& a) { return a.from == event || a.to == event; });
                // An event on no arc has nothing to search from.
                ASSERT_EQ(b.analyst.FindClosestFacilityEx(event, light, nLight, lightArcs, lightNodes, lightCosts,
                                                          dMax, 0) != 0,
                          bTouched);
                if (!bTouched)
                    continue;
                ASSERT_EQ(nLight, static_cast<long>(expected.size()));
                for (size_t i = 0; i < expected.size(); ++i)
                    EXPECT_NEAR(lightCosts[static_cast<int>(i)], expected[i].first, 1e-9);
            }
        }
    }
}

TEST(ClosestFacility, SameChoiceAsTheServiceAreaSearchOverTheWholeNetwork)
{
    // Grids of equal or small integer costs, so that many facilities tie:
    // the node form, which stops once the facilities wanted and their ties
    // are settled, chooses what ordering every facility that the bounded
    // service-area search settles would choose.
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        NetSpec spec = GridSpec(7, 6);
        std::mt19937 rng(seed);
        if (seed > 1) {
            std::uniform_int_distribution<int> w(1, 3);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            for (NetArc& a : spec.arcs) {
                a.ft = 10.0 * w(rng);
                a.tf = unit(rng) < 0.15 ? -1.0 : 10.0 * w(rng);
            }
        }
        Net b(spec);
        ASSERT_TRUE(b.ok);
        FacilityProbe& a = b.analyst;
        std::uniform_int_distribution<size_t> pick(0, spec.nodes.size() - 1);
        for (int trial = 0; trial < 24; ++trial) {
            const long event = spec.nodes[pick(rng)].id;
            std::vector<long> list;
            for (int i = 0; i < 12; ++i)
                list.push_back(spec.nodes[pick(rng)].id);  // duplicates now and then
            const long nWanted = trial % 9;
            const double dMax = trial % 4 == 3 ? 45.0 : 0.0;
            const int bFromEvent = trial % 5 == 4 ? 0 : 1;
            SCOPED_TRACE(testing::Message() << "event " << event << " wanted " << nWanted << " max " << dMax
                                            << " from event " << bFromEvent);

            CDWordArray facilities = DWords(list);
            CArray<double, double> costs;
            long nCount = nWanted;
            const double sum = a.FindClosestFacility(event, facilities, nCount, costs, dMax, bFromEvent);

            // The same choice from the bounded search over the whole network
            // (on the model as the call left it), ordered by exchanges.
            unsigned char* pState = nullptr;
            double* pCost = nullptr;
            ASSERT_TRUE(a.GetCoverSign(a.FindIndex(event), pState, pCost, dMax, -1, -1.0, -1.0));
            std::vector<std::pair<long, double>> reached;
            for (long id : list) {
                const long v = a.FindIndex(id);
                if (v >= 0 && (pState[v] & 0x7F))
                    reached.emplace_back(id, pCost[v]);
            }
            delete[] pState;
            delete[] pCost;
            for (size_t i = 0; i < reached.size(); ++i)
                for (size_t j = i + 1; j < reached.size(); ++j)
                    if (reached[i].second > reached[j].second)
                        std::swap(reached[i], reached[j]);
            long nExpected = nWanted;
            if (nExpected >= static_cast<long>(reached.size()))
                nExpected = static_cast<long>(reached.size());
            reached.resize(static_cast<size_t>(std::max(0L, nExpected)));

            EXPECT_EQ(nCount, nExpected);
            if (reached.empty()) {
                EXPECT_EQ(sum, -1.0);
                continue;
            }
            std::vector<long> expectedIDs;
            std::vector<double> expectedCosts;
            double expectedSum = 0.0;
            for (const auto& r : reached) {
                expectedIDs.push_back(r.first);
                expectedCosts.push_back(r.second);
                expectedSum += r.second;
            }
            EXPECT_EQ(ToVector(facilities), expectedIDs);
            EXPECT_EQ(ToVector(costs), expectedCosts);
            EXPECT_EQ(sum, expectedSum);
        }
    }
}

// ---------------------------------------------------------------------------
// The light form and the count-limited search
// ---------------------------------------------------------------------------
TEST(ClosestFacilityEx, AppendsPathsAndRewritesTheFacilities)
{
    Net b(ChainSpec(5), -1);
    ASSERT_TRUE(b.ok);
    CDWordArray facilities = DWords({4, 1, 3});
    CDWordArray arcLists = DWords({9});
    CDWordArray nodeLists = DWords({9});
    CArray<double, double> costs;
    costs.Add(9.0);
    long nCount = 2;
    EXPECT_TRUE(b.analyst.FindClosestFacilityEx(1, facilities, nCount, arcLists, nodeLists, costs, 0.0, 0));
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{1, 3}));
    EXPECT_EQ(ToVector(arcLists), (std::vector<long>{9, 0, 2, 1, 2}));
    EXPECT_EQ(ToVector(nodeLists), (std::vector<long>{9, 1, 1, 3, 1, 2, 3}));
    EXPECT_EQ(ToVector(costs), (std::vector<double>{9.0, 0.0, 20.0}));
    // Nothing is written and the search stopped before node 4.
    EXPECT_FALSE(b.AnyResult());
    EXPECT_FALSE(b.analyst.m_pNodeState[b.analyst.FindIndex(4)] & 0x01);

    // More wanted than reachable within the maximum.
    facilities = DWords({5, 4, 3});
    nCount = 3;
    EXPECT_TRUE(b.analyst.FindClosestFacilityEx(1, facilities, nCount, arcLists, nodeLists, costs, 25.0, 0));
    EXPECT_EQ(nCount, 1);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{3}));

    for (long event : {-1L, 77L}) {
        facilities = DWords({3});
        EXPECT_FALSE(b.analyst.FindClosestFacilityEx(event, facilities, nCount, arcLists, nodeLists, costs, 0.0, 0));
        EXPECT_EQ(ToVector(facilities), (std::vector<long>{3}));
    }
    CDWordArray none;
    EXPECT_FALSE(b.analyst.FindClosestFacilityEx(1, none, nCount, arcLists, nodeLists, costs, 0.0, 0));
}

TEST(ClosestFacilityEx, CountLimitedSearchSortsTheListAndStopsAtTheWantedNumber)
{
    Net b(ChainSpec(6));
    ASSERT_TRUE(b.ok);
    FacilityProbe& a = b.analyst;
    CDWordArray ids = DWords({5, 3, 6, 1});
    CDWordArray found;
    ASSERT_TRUE(a.GetCoverSign(a.FindIndex(2), ids, 2, found, 0.0));
    EXPECT_EQ(ToVector(ids), (std::vector<long>{1, 3, 5, 6}));
    ASSERT_EQ(found.GetSize(), 2);
    // Nodes 1 and 3 tie at 10; the one settled first comes first.
    std::vector<long> foundIDs;
    for (int i = 0; i < found.GetSize(); ++i)
        foundIDs.push_back(a.m_NodeIDs[static_cast<int>(found[i])]);
    std::sort(foundIDs.begin(), foundIDs.end());
    EXPECT_EQ(foundIDs, (std::vector<long>{1, 3}));
    EXPECT_FALSE(a.m_pNodeState[a.FindIndex(5)] & 0x01);

    // Within a maximum, and with none wanted.
    ASSERT_TRUE(a.GetCoverSign(a.FindIndex(2), ids, 4, found, 30.0));
    EXPECT_EQ(found.GetSize(), 3);
    ASSERT_TRUE(a.GetCoverSign(a.FindIndex(2), ids, 0, found, 0.0));
    EXPECT_EQ(found.GetSize(), 0);

    // A start that is unknown or closed fails.
    EXPECT_FALSE(a.GetCoverSign(-1, ids, 2, found, 0.0));
    EXPECT_FALSE(a.GetCoverSign(a.m_NodeIDs.GetSize(), ids, 2, found, 0.0));
    EXPECT_EQ(a.AddBarrierNodes(DWords({2})), 1);
    EXPECT_FALSE(a.GetCoverSign(a.FindIndex(2), ids, 2, found, 0.0));
    // A closed facility is never found, nor one behind it.
    ids = DWords({2, 1, 3});
    ASSERT_TRUE(a.GetCoverSign(a.FindIndex(4), ids, 4, found, 0.0));
    ASSERT_EQ(found.GetSize(), 1);
    EXPECT_EQ(a.m_NodeIDs[static_cast<int>(found[0])], 3);
}

TEST(ClosestFacility, BarrierFacilityIsNotReached)
{
    Net b(ChainSpec(4));
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.analyst.AddBarrierNodes(DWords({4})), 1);
    CDWordArray facilities = DWords({4, 2});
    CArray<double, double> costs;
    long nCount = 2;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(1, facilities, nCount, costs, 0.0, 1), 10.0);
    EXPECT_EQ(nCount, 1);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{2}));
    // An event on a closed node reaches itself only.
    facilities = DWords({2, 4});
    nCount = 2;
    EXPECT_DOUBLE_EQ(b.analyst.FindClosestFacility(4, facilities, nCount, costs, 0.0, 1), 0.0);
    EXPECT_EQ(ToVector(facilities), (std::vector<long>{4}));
    EXPECT_EQ(ToVector(costs), (std::vector<double>{0.0}));
}

TEST(ClosestFacility, MaxCostIndexAndArcDist)
{
    FacilityProbe a;
    struct Case {
        std::vector<double> costs;
        long expected;
    } cases[] = {
        {{5, 3, 5}, 0}, {{3, 5, 5}, 2}, {{}, -1}, {{4}, 0}, {{3, 5, 4, 5}, 3}, {{1, 2, 3}, 2}, {{2, 2}, 0},
    };
    for (const Case& c : cases) {
        CArray<double, double> costs;
        for (double d : c.costs)
            costs.Add(d);
        EXPECT_EQ(a.GetMaxCostIndex(costs), c.expected) << testing::PrintToString(c.costs);
    }
    EXPECT_EQ(a.GetArcDist(1), -1.0);
}

// ---------------------------------------------------------------------------
// By points
// ---------------------------------------------------------------------------
namespace {

// Nodes 1000 apart along the x axis, arcs of cost 10 both ways: 1/100 of
// the extent (30) is far above the snapping tolerance the tests set (1).
NetSpec WideChain()
{
    NetSpec s;
    for (long i = 1; i <= 4; ++i)
        s.AddNode(i, 1000.0 * (i - 1), 0);
    for (long i = 1; i < 4; ++i)
        s.AddArc(i, i + 1, 10, 10);
    return s;
}

}  // namespace

TEST(ClosestFacilityPoints, NearestPointsAlongTheArcs)
{
    Net b(WideChain(), 1 | 4 | 8 | 256);
    ASSERT_TRUE(b.ok);
    b.analyst.SetNodeInterval(1.0);
    // The event at 50 % of arc 1; facilities at 20 % of arc 3 (cost 5 + 10 +
    // 2), at 80 % of arc 1 (3) and at 50 % of arc 2 (5 + 5).
    CPoint2Ds facilities = Points({{2200, 0}, {800, 0}, {1500, 0}});
    CArray<double, double> costs;
    long nCount = 2;
    EXPECT_NEAR(b.analyst.FindClosestFacility(CPoint2D(500, 0), facilities, nCount, costs, 0.0, 1, 0), 13.0, 1e-9);
    EXPECT_EQ(nCount, 2);
    ASSERT_EQ(facilities.GetSize(), 2);
    EXPECT_DOUBLE_EQ(facilities[0].x, 800);
    EXPECT_DOUBLE_EQ(facilities[1].x, 1500);
    ASSERT_EQ(costs.GetSize(), 2);
    EXPECT_NEAR(costs[0], 3.0, 1e-9);
    EXPECT_NEAR(costs[1], 10.0, 1e-9);
    EXPECT_EQ(b.Records("R"), 2);
    EXPECT_EQ(Blocks(b.analyst.m_ViaArcIDs).size(), 2u);
    CArray<TvPathGuide, TvPathGuide&> guides;
    EXPECT_EQ(b.analyst.GetPathGuides(guides), 1);
    EXPECT_EQ(guides.GetSize(), 2);
    // The raised snapping tolerance was put back.
    EXPECT_EQ(b.analyst.GetNodeInterval(), 1.0);

    // Within a maximum of 5 only the first one.
    facilities = Points({{2200, 0}, {800, 0}, {1500, 0}});
    nCount = 3;
    EXPECT_NEAR(b.analyst.FindClosestFacility(CPoint2D(500, 0), facilities, nCount, costs, 5.0, 1, 0), 3.0, 1e-9);
    EXPECT_EQ(nCount, 1);
}

TEST(ClosestFacilityPoints, FacilityBeyondTheToleranceIsNeverChosen)
{
    Net b(WideChain());
    ASSERT_TRUE(b.ok);
    b.analyst.SetNodeInterval(1.0);
    // The facility 5 off arc 1 is snapped (the raised tolerance is 30) but
    // lies beyond the analyst's tolerance of 1.
    CPoint2Ds facilities = Points({{600, 5}, {1500, 0}});
    CArray<double, double> costs;
    long nCount = 2;
    EXPECT_NEAR(b.analyst.FindClosestFacility(CPoint2D(500, 0), facilities, nCount, costs, 0.0, 1, 0), 10.0, 1e-9);
    EXPECT_EQ(nCount, 1);
    ASSERT_EQ(facilities.GetSize(), 1);
    EXPECT_DOUBLE_EQ(facilities[0].x, 1500);
}

TEST(ClosestFacilityPoints, EventThatCannotBeSnappedAnswersMinusOneAndWritesNothing)
{
    Net b(WideChain(), -1);
    ASSERT_TRUE(b.ok);
    b.analyst.SetNodeInterval(1.0);
    ProgressRecorder progress;
    CPoint2Ds facilities = Points({{800, 0}, {1500, 0}});
    CArray<double, double> costs;
    costs.Add(4.0);
    long nCount = 2;
    EXPECT_EQ(b.analyst.FindClosestFacility(CPoint2D(500, 9000), facilities, nCount, costs, 0.0, 1, 1), -1.0);
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ(facilities.GetSize(), 2);
    EXPECT_EQ(ToVector(costs), (std::vector<double>{4.0}));
    EXPECT_EQ(b.analyst.GetNodeInterval(), 1.0);
    EXPECT_FALSE(b.AnyResult());
    // No dialog is shown for a call that failed before its search.
    EXPECT_TRUE(progress.Events().empty());

    CPoint2Ds none;
    EXPECT_EQ(b.analyst.FindClosestFacility(CPoint2D(500, 0), none, nCount, costs, 0.0, 1, 0), -1.0);
}

TEST(ClosestFacilityPoints, ProgressDialogReportsItsSteps)
{
    Net b(WideChain());
    ASSERT_TRUE(b.ok);
    b.analyst.SetNodeInterval(1.0);
    ProgressRecorder progress;
    CPoint2Ds facilities = Points({{1500, 0}});
    CArray<double, double> costs;
    long nCount = 1;
    EXPECT_NEAR(b.analyst.FindClosestFacility(CPoint2D(500, 0), facilities, nCount, costs, 0.0, 1, 1), 10.0, 1e-9);
    EXPECT_EQ(progress.Titles(), (std::vector<CString>{CString("最近设施查找")}));
    EXPECT_EQ(progress.Messages(), (std::vector<CString>{CString("正在处理..."), CString("正在生成结果")}));
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 50, 100}));
}

TEST(ClosestFacilityPoints, DirectionZeroOnOneWayArcs)
{
    // The wide chain run one way, from node 1 towards node 4.
    NetSpec s = WideChain();
    for (NetArc& a : s.arcs)
        a.tf = -1;
    Net b(s);
    ASSERT_TRUE(b.ok);
    b.analyst.SetNodeInterval(1.0);
    // From the facility at 50 % of arc 1 to the event at 50 % of arc 3.
    CPoint2Ds facilities = Points({{500, 0}});
    CArray<double, double> costs;
    long nCount = 1;
    EXPECT_NEAR(b.analyst.FindClosestFacility(CPoint2D(2500, 0), facilities, nCount, costs, 0.0, 0, 0), 20.0, 1e-9);
    EXPECT_EQ(nCount, 1);
    facilities = Points({{500, 0}});
    EXPECT_EQ(b.analyst.FindClosestFacility(CPoint2D(2500, 0), facilities, nCount, costs, 0.0, 1, 0), -1.0);
    EXPECT_EQ(nCount, 0);
}
