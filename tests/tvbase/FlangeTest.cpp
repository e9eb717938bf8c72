/*
 * Checks the convex hull ring that PointsPackage builds around a set of points. The ring runs
 * counterclockwise from the lowest of the leftmost points and repeats its first point at the end;
 * the return value tells whether it encloses an area. A table of small cases fixes exact rings,
 * and pseudo-random clouds check the general properties with the orientation and point-in-polygon
 * tests of CTvOperator. Further tests cover output into the input array and the size of degenerate
 * rings.
 */
#include "support/TvTestSupport.h"
#include "tvbase/TvFlange.h"
#include "tvbase/TvOperator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

// GoogleTest prints a point as its coordinates.
inline void PrintTo(const CPoint2D& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

using P = CPoint2D;

CPoint2Ds Points(const std::vector<P>& v)
{
    CPoint2Ds out;
    for (const P& p : v)
        out.Add(p.x, p.y);
    return out;
}

// Exact comparison: the ring's vertices are copies of input points.
void ExpectRing(const std::vector<P>& expected, const CPoint2Ds& ring)
{
    // The sizes must agree before the loop indexes both arrays. A fatal failure here leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(static_cast<int>(expected.size()), ring.GetSize());
    for (int i = 0; i < ring.GetSize(); ++i) {
        EXPECT_EQ(expected[static_cast<size_t>(i)].x, ring[i].x) << i;
        EXPECT_EQ(expected[static_cast<size_t>(i)].y, ring[i].y) << i;
    }
}

// One input set with its expected outcome: areal is the expected return value, and ring includes
// the closing copy of the first point.
struct FlangeCase {
    const char* what;
    std::vector<P> points;
    BOOL areal;
    std::vector<P> ring;
};

// GoogleTest finds this overload through the argument's namespace and names a failing case by its
// text instead of dumping its bytes.
void PrintTo(const FlangeCase& c, std::ostream* os) { *os << c.what; }

class FlangeOutline : public ::testing::TestWithParam<FlangeCase> {};

TEST_P(FlangeOutline, GivesTheClosedHullRing)
{
    const FlangeCase& c = GetParam();
    CPoint2Ds ring;
    ring.Add(-99, -99);  // replaced, not appended to
    EXPECT_EQ(c.areal, CTvFlange::PointsPackage(Points(c.points), ring));
    ExpectRing(c.ring, ring);
}

// In the triangle case (0, 1) and (0, 0) share the smallest x; the lower one starts the ring,
// which then turns left through (1, 0) and (0, 1) and closes. Sets without area give a ring that
// goes out and back, such as (1, 2), (4, 4), (1, 2), or the same point twice. The offsets of 5e-11
// are meant to vanish: (5, -5e-11) lies below the edge from (0, 0) to (10, 0) and still yields no
// corner.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlangeOutline,
    ::testing::Values(
        FlangeCase{"triangle", {{0, 1}, {1, 0}, {0, 0}}, TRUE, {{0, 0}, {1, 0}, {0, 1}, {0, 0}}},
        FlangeCase{"square with inner and edge points",
                   {{5, 5}, {10, 10}, {0, 10}, {5, 0}, {0, 0}, {10, 0}, {2, 7}, {10, 5}, {0, 3}},
                   TRUE,
                   {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        FlangeCase{"starts at the lowest of the leftmost points",
                   {{0, 4}, {3, 0}, {6, 4}, {3, 8}, {0, 2}},
                   TRUE,
                   {{0, 2}, {3, 0}, {6, 4}, {3, 8}, {0, 4}, {0, 2}}},
        FlangeCase{"duplicates", {{1, 1}, {4, 1}, {1, 1}, {1, 5}, {4, 1}}, TRUE, {{1, 1}, {4, 1}, {1, 5}, {1, 1}}},
        FlangeCase{"a point within the tolerance of an edge is no corner",
                   {{0, 0}, {10, 0}, {5, -5e-11}, {5, 5}},
                   TRUE,
                   {{0, 0}, {10, 0}, {5, 5}, {0, 0}}},
        FlangeCase{"no points", {}, FALSE, {}},
        FlangeCase{"one point", {{2, 3}}, FALSE, {{2, 3}, {2, 3}}},
        FlangeCase{"one point many times", {{2, 3}, {2, 3}, {2, 3}}, FALSE, {{2, 3}, {2, 3}}},
        FlangeCase{"points within the tolerance of one another", {{2, 3}, {2 + 5e-11, 3}}, FALSE, {{2, 3}, {2, 3}}},
        FlangeCase{"two points", {{4, 4}, {1, 2}}, FALSE, {{1, 2}, {4, 4}, {1, 2}}},
        FlangeCase{"collinear points", {{2, 2}, {0, 0}, {3, 3}, {1, 1}, {3, 3}}, FALSE, {{0, 0}, {3, 3}, {0, 0}}},
        FlangeCase{"vertical collinear points", {{1, 5}, {1, -2}, {1, 0}}, FALSE, {{1, -2}, {1, 5}, {1, -2}}},
        FlangeCase{"collinear within the tolerance", {{0, 0}, {5, 5e-11}, {10, 0}}, FALSE,
                   {{0, 0}, {10, 0}, {0, 0}}}));

// Deterministic pseudo-random points.
std::vector<P> Cloud(int n, uint32_t seed)
{
    std::vector<P> v;
    uint32_t s = seed;
    // The unsigned state wraps modulo 2^32. Its upper 24 bits divided by 2^24 give a value from 0
    // up to but not including 1, so x falls in [-100, 100) and y in [1000, 1050).
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return static_cast<double>(s >> 8) / static_cast<double>(1u << 24);
    };
    for (int i = 0; i < n; ++i) {
        const double x = next() * 200.0 - 100.0;
        const double y = next() * 50.0 + 1000.0;
        v.emplace_back(x, y);
    }
    return v;
}

TEST(Flange, RingOfACloudIsConvexCounterClockwiseAndHoldsEveryPoint)
{
    for (uint32_t seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        const std::vector<P> cloud = Cloud(500, seed);
        CPoint2Ds ring;
        ASSERT_TRUE(CTvFlange::PointsPackage(Points(cloud), ring));
        const int n = ring.GetSize();
        // A ring with area has at least three corners plus the closing copy.
        ASSERT_GE(n, 4);
        EXPECT_EQ(ring[0].x, ring[n - 1].x);
        EXPECT_EQ(ring[0].y, ring[n - 1].y);

        // Every corner is an input point.
        for (int i = 0; i < n; ++i) {
            bool found = false;
            for (const P& p : cloud)
                found = found || (p.x == ring[i].x && p.y == ring[i].y);
            EXPECT_TRUE(found) << i;
        }
        // Every corner turns left.
        for (int i = 0; i + 1 < n; ++i) {
            // Index n - 1 repeats index 0, so the modulus n - 1 steps over the copy. For the last
            // edge, i = n - 2, it gives n % (n - 1) = 1, the corner after the start.
            const P& next = ring[(i + 2) % (n - 1)];
            EXPECT_TRUE(CTvOperator::IsPntLeft(ring[i], ring[i + 1], next)) << i;
        }
        // Every point is inside or on the ring.
        const long counts[] = {n};
        for (const P& p : cloud)
            EXPECT_TRUE(CTvOperator::PointInPolyPolygon(ring.GetData(), counts, 1, p));
        // The orientation test of a package ring: point n - 2 is left of 0 -> 1.
        EXPECT_TRUE(CTvOperator::IsPntLeft(ring[0], ring[1], ring[n - 2]));
    }
}

TEST(Flange, RingMayBeTheInputArray)
{
    // The point (2, 1) is inside the hull, so three corners and the closing copy again make four
    // points. The size alone would not reveal an unchanged array; the contents do.
    CPoint2Ds pts = Points({{0, 0}, {2, 1}, {4, 0}, {2, 4}});
    EXPECT_TRUE(CTvFlange::PointsPackage(pts, pts));
    ExpectRing({{0, 0}, {4, 0}, {2, 4}, {0, 0}}, pts);
}

TEST(Flange, DegenerateRingsHaveAtMostThreePoints)
{
    // Callers tell degenerate rings by their size; an areal ring has four or more.
    const std::vector<std::vector<P>> sets = {{}, {{1, 1}}, {{1, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    for (const auto& s : sets) {
        CPoint2Ds ring;
        EXPECT_FALSE(CTvFlange::PointsPackage(Points(s), ring));
        EXPECT_LE(ring.GetSize(), 3);
    }
}

}  // namespace
