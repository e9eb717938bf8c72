// The multiple-salesmen solver on hand-made cost matrices: insertion and
// removal prices, the initial assignment, balancing (GSX), single-demand
// relocation (Adjust) and run relocation (AdjustBak).
//
// Each route is priced as the cycle centre -> demands -> centre, the legs
// next to the centre read from the centre matrix. The prices are checked
// against that cycle's cost computed here from the legs.
#include "network/TvNetworkAnalyst.h"
#include "support/TvTestArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using tvtest::DWords;
using tvtest::ToVector;

namespace {

class MTSPProbe : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::Adjust;
    using CTvNetworkAnalyst::AdjustBak;
    using CTvNetworkAnalyst::FindInsertPos;
    using CTvNetworkAnalyst::GetReduceCost;
    using CTvNetworkAnalyst::GSX;
    using CTvNetworkAnalyst::IniAssign;
};

struct Pt {
    double x, y;
};

double Dist(const Pt& a, const Pt& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The centre matrix (n × m) and the demand matrix (m × m) of one problem,
// with the work tables of a solve.
struct Problem {
    long n = 0;
    long m = 0;
    std::vector<tagMTSP> C;
    std::vector<tagMTSP> D;
    std::vector<CDWordArray> routes;
    std::vector<double> costs;
    std::vector<long> assign;

    Problem(long nCenters, long nDemands) : n(nCenters), m(nDemands)
    {
        C.resize(static_cast<size_t>(n * m));
        D.resize(static_cast<size_t>(m * m));
        for (long i = 0; i < n * m; ++i)
            C[static_cast<size_t>(i)] = {i / m, i % m, 0.0};
        for (long i = 0; i < m * m; ++i)
            D[static_cast<size_t>(i)] = {i / m, i % m, 0.0};
        routes.resize(static_cast<size_t>(n));
        costs.assign(static_cast<size_t>(n), 0.0);
        assign.assign(static_cast<size_t>(m), -1);
    }
    // Straight-line costs between points.
    static Problem Plane(const std::vector<Pt>& centers, const std::vector<Pt>& demands)
    {
        Problem p(static_cast<long>(centers.size()), static_cast<long>(demands.size()));
        for (long c = 0; c < p.n; ++c)
            for (long d = 0; d < p.m; ++d)
                p.SetC(c, d, Dist(centers[static_cast<size_t>(c)], demands[static_cast<size_t>(d)]));
        for (long a = 0; a < p.m; ++a)
            for (long b = 0; b < p.m; ++b)
                p.SetD(a, b, a == b ? 0.0 : Dist(demands[static_cast<size_t>(a)], demands[static_cast<size_t>(b)]));
        return p;
    }
    // Random costs in [1, 100), different each way.
    static Problem Random(uint32_t seed, long nCenters, long nDemands)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> cost(1.0, 100.0);
        Problem p(nCenters, nDemands);
        for (auto& e : p.C)
            e.dCost = cost(gen);
        for (auto& e : p.D)
            e.dCost = e.nSIndex == e.nNIndex ? 0.0 : cost(gen);
        return p;
    }

    void SetC(long c, long d, double v) { C[static_cast<size_t>(c * m + d)].dCost = v; }
    void SetD(long a, long b, double v) { D[static_cast<size_t>(a * m + b)].dCost = v; }
    double Cc(long c, long d) const { return C[static_cast<size_t>(c * m + d)].dCost; }
    double Dd(long a, long b) const { return D[static_cast<size_t>(a * m + b)].dCost; }

    // The cycle's cost and whether every leg of it has a path.
    double Cycle(const std::vector<long>& r, long c, bool* pAllLegs = nullptr) const
    {
        if (pAllLegs)
            *pAllLegs = true;
        if (r.empty())
            return 0.0;
        std::vector<double> legs{Cc(c, r.front())};
        for (size_t i = 1; i < r.size(); ++i)
            legs.push_back(Dd(r[i - 1], r[i]));
        legs.push_back(Cc(c, r.back()));
        double sum = 0.0;
        for (double v : legs) {
            sum += v;
            if (pAllLegs && v < 0)
                *pAllLegs = false;
        }
        return sum;
    }
    double Cycle(long c, bool* pAllLegs = nullptr) const { return Cycle(Route(c), c, pAllLegs); }

    std::vector<long> Route(long c) const
    {
        std::vector<long> r;
        const CDWordArray& a = routes[static_cast<size_t>(c)];
        for (int i = 0; i < a.GetSize(); ++i)
            r.push_back(static_cast<long>(a[i]));
        return r;
    }
    void SetRoute(long c, const std::vector<long>& r)
    {
        CDWordArray& a = routes[static_cast<size_t>(c)];
        a.RemoveAll();
        for (long d : r) {
            a.Add(static_cast<DWORD>(d));
            assign[static_cast<size_t>(d)] = c;
        }
        costs[static_cast<size_t>(c)] = Cycle(c);
    }
    double MaxCost() const { return *std::max_element(costs.begin(), costs.end()); }
    double Total() const
    {
        double t = 0.0;
        for (double v : costs)
            t += v;
        return t;
    }

    int IniAssign(MTSPProbe& a, std::vector<tagDemandNode>& order)
    {
        return a.IniAssign(routes.data(), C.data(), D.data(), order.data(), costs.data(), assign.data(), n, m);
    }
    int GSX(MTSPProbe& a) { return a.GSX(routes.data(), C.data(), D.data(), costs.data(), assign.data(), n, m); }
    int Adjust(MTSPProbe& a)
    {
        return a.Adjust(routes.data(), C.data(), D.data(), costs.data(), assign.data(), n, m);
    }
    int AdjustBak(MTSPProbe& a)
    {
        return a.AdjustBak(routes.data(), C.data(), D.data(), costs.data(), assign.data(), n, m);
    }

    // Every demand stands in exactly one route, the assignment names that
    // route, each work cost is its route's cycle cost and every leg has a
    // path.
    void ExpectConsistent() const
    {
        std::vector<int> seen(static_cast<size_t>(m), 0);
        for (long c = 0; c < n; ++c) {
            for (long d : Route(c)) {
                ASSERT_GE(d, 0);
                ASSERT_LT(d, m);
                ++seen[static_cast<size_t>(d)];
                EXPECT_EQ(assign[static_cast<size_t>(d)], c) << "demand " << d;
            }
            bool bAllLegs = false;
            EXPECT_NEAR(costs[static_cast<size_t>(c)], Cycle(c, &bAllLegs), 1e-7) << "centre " << c;
            EXPECT_TRUE(bAllLegs) << "centre " << c;
        }
        for (long d = 0; d < m; ++d)
            EXPECT_EQ(seen[static_cast<size_t>(d)], 1) << "demand " << d;
    }
};

// The farthest-first order of IniAssign: demands by their nearest centre's
// cost, highest first.
std::vector<tagDemandNode> FarthestFirst(const Problem& p)
{
    std::vector<tagDemandNode> order;
    for (long d = 0; d < p.m; ++d) {
        double best = -1.0;
        for (long c = 0; c < p.n; ++c)
            if (p.Cc(c, d) >= 0 && (best < 0 || p.Cc(c, d) < best))
                best = p.Cc(c, d);
        order.push_back({d, best});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const tagDemandNode& a, const tagDemandNode& b) { return a.dValue > b.dValue; });
    return order;
}

}  // namespace

TEST(NetworkMTSPSolver, SingleInsertionTakesTheCheapestPlaceOfTheCycle)
{
    MTSPProbe a;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Problem p = Problem::Random(seed, 2, 7);
        const std::vector<long> route{3, 0, 5, 1};
        CDWordArray r = DWords(route);
        for (long d : {2L, 4L, 6L}) {
            double want = 0.0;
            long wantPlace = -1;
            for (long place = 0; place <= static_cast<long>(route.size()); ++place) {
                std::vector<long> with = route;
                with.insert(with.begin() + place, d);
                const double inc = p.Cycle(with, 1) - p.Cycle(route, 1);
                if (wantPlace < 0 || inc < want) {
                    want = inc;
                    wantPlace = place;
                }
            }
            long place = -7;
            EXPECT_NEAR(a.FindInsertPos(r, 1, d, place, p.C.data(), p.D.data(), p.m), want, 1e-9) << d;
            EXPECT_EQ(place, wantPlace) << d;
            EXPECT_EQ(ToVector(r), route);
        }
    }
}

TEST(NetworkMTSPSolver, SingleInsertionSkipsPlacesWithoutAPath)
{
    // Centre 0 at the origin, d0 at 10 and d1 at 20 on the x axis, d2 just
    // off the axis at 15: behind d1 is cheapest, then between, then in front.
    MTSPProbe a;
    Problem base = Problem::Plane({{0, 0}}, {{10, 0}, {20, 0}, {15, 1}});
    const double inFront = base.Cc(0, 2) + base.Dd(2, 0) - base.Cc(0, 0);
    const double between = base.Dd(0, 2) + base.Dd(2, 1) - base.Dd(0, 1);
    const double behind = base.Dd(1, 2) + base.Cc(0, 2) - base.Cc(0, 1);
    ASSERT_LT(behind, between);
    ASSERT_LT(between, inFront);
    struct Case {
        const char* what;
        std::vector<long> route;
        std::vector<std::pair<long, long>> noDemandPath;  // demand-matrix entries set to -1
        bool noCenterPath;                                 // centre 0 cannot reach d2
        double want;
        long wantPlace;
    } cases[] = {
        {"all open", {0, 1}, {}, false, behind, 2},
        {"d1 to d2 closed", {0, 1}, {{1, 2}}, false, between, 1},
        {"d0 to d2 and d1 to d2 closed", {0, 1}, {{0, 2}, {1, 2}}, false, inFront, 0},
        {"centre cannot reach, d0 to d2 closed", {0, 1}, {{0, 2}}, true, -1.0, -7},
        {"centre cannot reach, between open", {0, 1}, {}, true, between, 1},
        {"empty route", {}, {}, false, base.Cc(0, 2), 0},
        {"empty route, centre cannot reach", {}, {}, true, -1.0, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem p = base;
        for (auto e : c.noDemandPath)
            p.SetD(e.first, e.second, -1.0);
        if (c.noCenterPath)
            p.SetC(0, 2, -1.0);
        CDWordArray r = DWords(c.route);
        long place = -7;
        EXPECT_NEAR(a.FindInsertPos(r, 0, 2, place, p.C.data(), p.D.data(), p.m), c.want, 1e-9);
        EXPECT_EQ(place, c.wantPlace);
    }
}

TEST(NetworkMTSPSolver, RemovalSavesWhatTheCycleLoses)
{
    MTSPProbe a;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Problem p = Problem::Random(seed, 2, 6);
        for (const std::vector<long>& route : {std::vector<long>{4, 1, 3, 0}, std::vector<long>{2, 5},
                                               std::vector<long>{3}}) {
            CDWordArray r = DWords(route);
            for (size_t i = 0; i < route.size(); ++i) {
                std::vector<long> without = route;
                without.erase(without.begin() + static_cast<long>(i));
                long place = -7;
                EXPECT_NEAR(a.GetReduceCost(r, 1, route[i], p.C.data(), p.D.data(), p.m, place),
                            p.Cycle(route, 1) - p.Cycle(without, 1), 1e-9);
                EXPECT_EQ(place, static_cast<long>(i));
            }
        }
    }
    // A demand that the route does not hold: -1.0, the place untouched,
    // also when the route holds a single other demand.
    Problem p = Problem::Random(1, 1, 4);
    for (const std::vector<long>& route : {std::vector<long>{0, 1}, std::vector<long>{1}, std::vector<long>{}}) {
        CDWordArray r = DWords(route);
        long place = -7;
        EXPECT_EQ(a.GetReduceCost(r, 0, 3, p.C.data(), p.D.data(), p.m, place), -1.0);
        EXPECT_EQ(place, -7);
    }
}

TEST(NetworkMTSPSolver, RunInsertionTakesTheCheapestPlaceAndWay)
{
    MTSPProbe a;
    int nReversed = 0;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        Problem p = Problem::Random(seed, 2, 9);
        const std::vector<long> source{0, 1, 2, 3, 4};
        CDWordArray src = DWords(source);
        for (const std::vector<long>& target : {std::vector<long>{5, 6, 7}, std::vector<long>{8},
                                                std::vector<long>{}}) {
            CDWordArray t = DWords(target);
            for (long s : {0L, 1L, 3L}) {
                for (long len : {1L, 2L}) {
                    std::vector<long> run(source.begin() + s, source.begin() + s + len);
                    double want = 0.0;
                    long wantPlace = -1;
                    bool wantReversed = false;
                    for (int reversed = 0; reversed < 2; ++reversed) {
                        std::vector<long> way = run;
                        if (reversed)
                            std::reverse(way.begin(), way.end());
                        for (long place = 0; place <= static_cast<long>(target.size()); ++place) {
                            std::vector<long> with = target;
                            with.insert(with.begin() + place, way.begin(), way.end());
                            const double inc = p.Cycle(with, 0) - p.Cycle(target, 0);
                            if (wantPlace < 0 || inc < want - 1e-10) {
                                want = inc;
                                wantPlace = place;
                                wantReversed = reversed != 0;
                            }
                        }
                    }
                    long place = -7;
                    int bReversed = -7;
                    EXPECT_NEAR(a.FindInsertPos(t, src, p.C.data(), p.D.data(), p.m, 0, s, len, place, bReversed),
                                want, 1e-9);
                    EXPECT_EQ(place, wantPlace);
                    EXPECT_EQ(bReversed != 0, wantReversed);
                    nReversed += wantReversed ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT(nReversed, 0);  // the table reaches the reversed way
}

TEST(NetworkMTSPSolver, RunInsertionRefusesWaysWithoutAPath)
{
    MTSPProbe a;
    Problem base = Problem::Random(7, 1, 5);
    CDWordArray src = DWords({0, 1, 2});
    CDWordArray t = DWords({3, 4});
    long place = -7;
    int bReversed = -7;
    // A run that does not fit in the source.
    for (auto sl : {std::pair<long, long>{-1, 2}, {2, 2}, {0, 4}}) {
        EXPECT_EQ(a.FindInsertPos(t, src, base.C.data(), base.D.data(), base.m, 0, sl.first, sl.second, place,
                                  bReversed),
                  -1.0);
        EXPECT_EQ(place, -7);
    }
    // The run 0, 1 run backwards needs 1 -> 0: closed, it goes in forwards
    // even where backwards would be cheaper.
    Problem p = base;
    p.SetD(1, 0, -1.0);
    p.SetC(0, 1, 0.5);  // makes entering by 1 and leaving by 0 look cheap
    p.SetD(0, 3, 0.25);
    a.FindInsertPos(t, src, p.C.data(), p.D.data(), p.m, 0, 0, 2, place, bReversed);
    EXPECT_NE(place, -7);
    EXPECT_FALSE(bReversed);
    // Neither way in has a path: every leg into or out of the target is closed.
    for (long d : {0L, 1L}) {
        p.SetC(0, d, -1.0);
        for (long x : {3L, 4L}) {
            p.SetD(x, d, -1.0);
            p.SetD(d, x, -1.0);
        }
    }
    place = -7;
    EXPECT_EQ(a.FindInsertPos(t, src, p.C.data(), p.D.data(), p.m, 0, 0, 2, place, bReversed), -1.0);
    EXPECT_EQ(place, -7);
    // An empty target is entered from the centre and left to it.
    CDWordArray empty;
    const double want = base.Cc(0, 1) + base.Dd(1, 2) + base.Cc(0, 2);
    const double back = base.Cc(0, 2) + base.Dd(2, 1) + base.Cc(0, 1);
    EXPECT_NEAR(a.FindInsertPos(empty, src, base.C.data(), base.D.data(), base.m, 0, 1, 2, place, bReversed),
                std::min(want, back), 1e-9);
    EXPECT_EQ(place, 0);
    EXPECT_EQ(bReversed != 0, back < want);
}

TEST(NetworkMTSPSolver, InitialAssignmentInsertsFarthestFirstAtTheCheapestCentre)
{
    // Two centres 100 apart; two demands near each.
    MTSPProbe a;
    Problem p = Problem::Plane({{0, 0}, {100, 0}}, {{10, 1}, {93, -2}, {-12, 5}, {104, 9}});
    std::vector<tagDemandNode> order = FarthestFirst(p);
    ASSERT_TRUE(p.IniAssign(a, order));
    p.ExpectConsistent();
    EXPECT_EQ(p.assign, (std::vector<long>{0, 1, 0, 1}));
    // Demands already assigned are skipped: give demand 0 to centre 1 first.
    Problem q = Problem::Plane({{0, 0}, {100, 0}}, {{10, 1}, {93, -2}, {-12, 5}, {104, 9}});
    q.SetRoute(1, {0});
    ASSERT_TRUE(q.IniAssign(a, order));
    q.ExpectConsistent();
    EXPECT_EQ(q.assign[0], 1);
}

TEST(NetworkMTSPSolver, InitialAssignmentFailsForADemandThatFitsNowhere)
{
    MTSPProbe a;
    Problem p = Problem::Plane({{0, 0}, {100, 0}}, {{10, 1}, {93, -2}, {50, 50}});
    // Demand 2 has no path from either centre nor from or to another demand.
    for (long c = 0; c < 2; ++c)
        p.SetC(c, 2, -1.0);
    for (long d = 0; d < 2; ++d) {
        p.SetD(d, 2, -1.0);
        p.SetD(2, d, -1.0);
    }
    std::vector<tagDemandNode> order{{0, 10}, {1, 7}, {2, 5}};
    EXPECT_FALSE(p.IniAssign(a, order));
    EXPECT_EQ(p.assign[2], -1);
    // Reached only through other demands: it goes between two of them
    // (a route of one demand would need the centre's leg to it).
    Problem q = Problem::Plane({{0, 0}, {100, 0}}, {{10, 1}, {12, -3}, {50, 50}});
    q.SetC(0, 2, -1.0);
    q.SetC(1, 2, -1.0);
    ASSERT_TRUE(q.IniAssign(a, order));
    q.ExpectConsistent();
    EXPECT_EQ(q.Route(0), (std::vector<long>{1, 2, 0}));
    EXPECT_TRUE(q.Route(1).empty());
}

TEST(NetworkMTSPSolver, GSXHandsTheLongestRoutesDemandsToOtherCentres)
{
    // Centre A at 0 holds d0 at 10 and d1 at 70; centre B at 100 is idle.
    MTSPProbe a;
    Problem p = Problem::Plane({{0, 0}, {100, 0}}, {{10, 0}, {70, 0}});
    p.SetRoute(0, {0, 1});
    ASSERT_NEAR(p.costs[0], 140.0, 1e-9);
    EXPECT_TRUE(p.GSX(a));
    // d1 enters B's empty route at 30 (counted there twice); A saves 120.
    EXPECT_EQ(p.Route(0), (std::vector<long>{0}));
    EXPECT_EQ(p.Route(1), (std::vector<long>{1}));
    EXPECT_NEAR(p.costs[0], 20.0, 1e-9);
    EXPECT_NEAR(p.costs[1], 60.0, 1e-9);
    p.ExpectConsistent();

    // A move that would take the target up to the maximum is not made: the
    // target is locked instead and the routes stay.
    Problem q = Problem::Plane({{0, 0}, {100, 0}}, {{-30, 0}, {-40, 1}, {70, 0}});
    q.SetRoute(0, {0, 1});
    q.SetRoute(1, {2});
    ASSERT_GT(q.costs[0], q.costs[1]);
    const std::vector<double> before = q.costs;
    EXPECT_TRUE(q.GSX(a));
    EXPECT_EQ(q.costs, before);
    EXPECT_EQ(q.Route(0), (std::vector<long>{0, 1}));
}

TEST(NetworkMTSPSolver, AdjustMovesADemandToTheRouteThatServesItCheaper)
{
    // Centres A (0, 0), B (100, 0), C (0, 100). B holds the longest route
    // and is locked; A holds d0 near itself and d1 near C.
    MTSPProbe a;
    Problem p = Problem::Plane({{0, 0}, {100, 0}, {0, 100}}, {{10, 0}, {5, 95}, {100, 300}});
    p.SetRoute(0, {0, 1});
    p.SetRoute(1, {2});
    const double dLocked = p.costs[1];
    EXPECT_TRUE(p.Adjust(a));
    EXPECT_EQ(p.Route(0), (std::vector<long>{0}));
    EXPECT_EQ(p.Route(1), (std::vector<long>{2}));
    EXPECT_EQ(p.Route(2), (std::vector<long>{1}));
    EXPECT_EQ(p.costs[1], dLocked);
    p.ExpectConsistent();

    // The same demands with C's route near the maximum: moving d1 there
    // would take it over, so nothing moves.
    Problem q = Problem::Plane({{0, 0}, {100, 0}, {0, 100}}, {{10, 0}, {5, 95}, {100, 300}, {0, 396}});
    q.SetRoute(0, {0, 1});
    q.SetRoute(1, {2});
    q.SetRoute(2, {3});
    ASSERT_GT(q.costs[1], q.costs[2]);
    ASSERT_GT(q.costs[2] + 2 * Dist({0, 100}, {5, 95}), q.costs[1]);
    const std::vector<double> before = q.costs;
    EXPECT_TRUE(q.Adjust(a));
    EXPECT_EQ(q.costs, before);
    EXPECT_EQ(q.Route(0), (std::vector<long>{0, 1}));
}

TEST(NetworkMTSPSolver, AdjustBakMovesARunToTheCentreNextToIt)
{
    // A at the origin holds d0 near itself and d1, d2 next to B.
    MTSPProbe a;
    Problem p = Problem::Plane({{0, 0}, {200, 0}}, {{10, 0}, {190, 10}, {190, -10}});
    p.SetRoute(0, {0, 1, 2});
    EXPECT_TRUE(p.AdjustBak(a));
    EXPECT_EQ(p.Route(0), (std::vector<long>{0}));
    EXPECT_EQ(p.Route(1), (std::vector<long>{1, 2}));
    EXPECT_NEAR(p.costs[1], 2 * std::hypot(10.0, 10.0) + 20.0, 1e-9);
    p.ExpectConsistent();

    // In a one-way pair the run is turned round when that way in is cheaper.
    Problem q = Problem::Plane({{0, 0}, {200, 0}}, {{10, 0}, {190, 10}, {190, -10}});
    q.SetD(1, 2, 50.0);  // d1 to d2 is a detour, d2 to d1 is not
    q.SetRoute(0, {0, 1, 2});
    EXPECT_TRUE(q.AdjustBak(a));
    EXPECT_EQ(q.Route(0), (std::vector<long>{0}));
    EXPECT_EQ(q.Route(1), (std::vector<long>{2, 1}));
    EXPECT_NEAR(q.costs[1], 2 * std::hypot(10.0, 10.0) + 20.0, 1e-9);
    q.ExpectConsistent();
}

TEST(NetworkMTSPSolver, ImprovementKeepsRoutesWholeAndPricesTrue)
{
    MTSPProbe a;
    for (uint32_t seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> coord(0.0, 1000.0);
        const long n = 2 + static_cast<long>(seed % 4);
        const long m = 5 + static_cast<long>(seed % 13);
        std::vector<Pt> centers;
        std::vector<Pt> demands;
        for (long c = 0; c < n; ++c)
            centers.push_back({coord(gen), coord(gen)});
        for (long d = 0; d < m; ++d)
            demands.push_back({coord(gen), coord(gen)});
        Problem p = Problem::Plane(centers, demands);
        std::vector<tagDemandNode> order = FarthestFirst(p);
        ASSERT_TRUE(p.IniAssign(a, order));
        p.ExpectConsistent();

        EXPECT_TRUE(p.GSX(a));
        p.ExpectConsistent();

        // Adjust leaves the longest route alone and lowers the total.
        const long nLongest = static_cast<long>(std::max_element(p.costs.begin(), p.costs.end()) - p.costs.begin());
        const std::vector<long> longest = p.Route(nLongest);
        double total = p.Total();
        EXPECT_TRUE(p.Adjust(a));
        p.ExpectConsistent();
        EXPECT_EQ(p.Route(nLongest), longest);
        EXPECT_LE(p.Total(), total + 1e-9);

        total = p.Total();
        const double maxNow = p.MaxCost();
        EXPECT_TRUE(p.AdjustBak(a));
        p.ExpectConsistent();
        EXPECT_LE(p.Total(), total + 1e-9);
        EXPECT_LE(p.MaxCost(), maxNow + 1e-9);
    }
}

TEST(NetworkMTSPSolver, MovesNeverOpenALegWithoutAPath)
{
    // Costs different each way, a share of the pairs without a path. Routes
    // are only ever left with legs that have one, and every loop ends.
    MTSPProbe a;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const long n = 2 + static_cast<long>(seed % 3);
        const long m = 6 + static_cast<long>(seed % 9);
        Problem p = Problem::Random(seed, n, m);
        std::mt19937 gen(seed * 7u + 1u);
        std::bernoulli_distribution closed(0.25);
        for (auto& e : p.D)
            if (e.nSIndex != e.nNIndex && closed(gen))
                e.dCost = -1.0;
        for (auto& e : p.C)
            if (closed(gen))
                e.dCost = -1.0;
        std::vector<tagDemandNode> order = FarthestFirst(p);
        if (!p.IniAssign(a, order))
            continue;  // a demand that fits nowhere
        p.ExpectConsistent();
        EXPECT_TRUE(p.GSX(a));
        p.ExpectConsistent();
        EXPECT_TRUE(p.Adjust(a));
        p.ExpectConsistent();
        EXPECT_TRUE(p.AdjustBak(a));
        p.ExpectConsistent();
    }
}

TEST(NetworkMTSPSolver, NullTablesAreRefused)
{
    MTSPProbe a;
    Problem p = Problem::Random(3, 2, 3);
    CDWordArray r;
    long place = -7;
    int bReversed = 0;
    EXPECT_EQ(a.FindInsertPos(r, 0, 0, place, nullptr, p.D.data(), p.m), -1.0);
    EXPECT_EQ(a.FindInsertPos(r, r, p.C.data(), nullptr, p.m, 0, 0, 1, place, bReversed), -1.0);
    EXPECT_EQ(a.GetReduceCost(r, 0, 0, p.C.data(), p.D.data(), 0, place), -1.0);
    EXPECT_EQ(place, -7);
    EXPECT_FALSE(a.IniAssign(nullptr, p.C.data(), p.D.data(), nullptr, p.costs.data(), p.assign.data(), 2, 3));
    EXPECT_FALSE(a.GSX(p.routes.data(), nullptr, p.D.data(), p.costs.data(), p.assign.data(), 2, 3));
    EXPECT_FALSE(a.Adjust(p.routes.data(), p.C.data(), p.D.data(), p.costs.data(), nullptr, 2, 3));
    EXPECT_FALSE(a.AdjustBak(p.routes.data(), p.C.data(), p.D.data(), nullptr, p.assign.data(), 2, 3));
}
