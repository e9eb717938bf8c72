/*
 * Pins down the plane geometry of CTvOperator, mostly through tables in which each row holds an
 * input and its expected result. The methods are static and keep no state between these calls;
 * polylines come as a pointer with a vertex count, polygons as one run of points with a count per
 * ring. A library tolerance of 1e-10, measured as a distance, decides equality, sides and
 * incidence, so many rows lie just inside or just outside it. Output arguments often start at
 * impossible values such as -1 or -99, which shows whether a call wrote them. The last test checks
 * the map mode on a memory device context.
 */
#include "support/TvTestSupport.h"
#include "afx/Dc.h"
#include "tvbase/TvOperator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

// GoogleTest prints a point as its coordinates.
inline void PrintTo(const CPoint2D& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

using P = CPoint2D;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// EXPECT_DOUBLE_EQ allows 4 units in the last place, far finer than the library tolerance. Around
// zero that is practically exact, so results that carry rounding are compared with EXPECT_NEAR
// instead.
void ExpectPoint(const P& expected, const P& actual)
{
    EXPECT_DOUBLE_EQ(expected.x, actual.x);
    EXPECT_DOUBLE_EQ(expected.y, actual.y);
}

// -------------------------------------------------------------------------
// Numbers
// -------------------------------------------------------------------------

TEST(OperatorNumbers, ZeroAndEqualityWithinTheLibraryTolerance)
{
    // The limit itself belongs to zero: 1e-10 counts and 1.5e-10 does not. NaN must come out as
    // not zero, which a test written as "not greater than the limit" would get wrong.
    struct Case {
        double d;
        BOOL zero;
    };
    const Case cases[] = {
        {0.0, TRUE},      {1e-10, TRUE},  {-1e-10, TRUE}, {9e-11, TRUE},
        {1.5e-10, FALSE}, {-2e-10, FALSE}, {1.0, FALSE},  {kNaN, FALSE},
        {kInf, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.zero, CTvOperator::Is0(c.d)) << c.d;

    EXPECT_TRUE(CTvOperator::IsEqual(100.0, 100.0 + 5e-11));
    EXPECT_FALSE(CTvOperator::IsEqual(100.0, 100.0 + 1e-9));
    // Infinity minus infinity is NaN, so the difference alone cannot show that two equal
    // infinities are equal. NaN stays unequal even to itself.
    EXPECT_TRUE(CTvOperator::IsEqual(kInf, kInf));
    EXPECT_FALSE(CTvOperator::IsEqual(kInf, -kInf));
    EXPECT_FALSE(CTvOperator::IsEqual(kNaN, kNaN));
    // Equal by the same rule as Is0 of the difference.
    EXPECT_TRUE(CTvOperator::IsEqual(0.0, -1e-10));
    EXPECT_FALSE(CTvOperator::IsEqual(0.0, 1.5e-10));
}

TEST(OperatorNumbers, PointEqualityIsByDistanceAndSymmetric)
{
    // The tolerance is used as given: 0 demands identical points, so a gap of 1e-12 already fails.
    // The bounds form of PointInPolyPolygon differs, as it reads 0 as the library tolerance.
    struct Case {
        P p, q;
        double tol;
        BOOL equal;
    };
    const Case cases[] = {
        {{0, 0}, {3, 4}, 5.0, TRUE},     // boundary included
        {{0, 0}, {3, 4}, 4.999, FALSE},
        {{0, 0}, {3, 4}, 4.5, FALSE},    // each coordinate is within 4.5, the distance is not
        {{0, 0}, {3, 4}, -5.0, TRUE},    // a negative tolerance counts by its magnitude
        {{1, 1}, {1, 1}, 0.0, TRUE},
        {{1, 1}, {1, 1 + 1e-12}, 0.0, FALSE},
        {{-7.5, 2}, {-7.5, 2.25}, 0.25, TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, CTvOperator::EQ(c.p, c.q, c.tol)) << c.tol;
        // The swapped call must agree, so the answer cannot depend on which point is taken as the
        // reference.
        EXPECT_EQ(c.equal, CTvOperator::EQ(c.q, c.p, c.tol)) << c.tol;
    }
}

TEST(OperatorNumbers, QuickSortSortsTheInclusiveRangeOnly)
{
    long a[] = {5, -3, 9, 1, 3, 3, -8};
    // Both bounds are indexes and both are included: elements 1 to 5 are sorted, while the 5 in
    // front and the -8 behind keep their places although they are out of order.
    CTvOperator::QuickSort(a, 1, 5);
    const long partly[] = {5, -3, 1, 3, 3, 9, -8};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(partly[i], a[i]) << i;

    CTvOperator::QuickSort(a, 0, 6);
    const long sorted[] = {-8, -3, 1, 3, 3, 5, 9};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(sorted[i], a[i]) << i;
}

TEST(OperatorNumbers, QuickSortIgnoresEmptyAndInvalidRanges)
{
    long a[] = {3, 2, 1};
    // In turn: a range of one element, a reversed range, a negative lower bound and a null array.
    // The last two have to be caught before any element is touched.
    CTvOperator::QuickSort(a, 2, 2);
    CTvOperator::QuickSort(a, 2, 0);
    CTvOperator::QuickSort(a, -1, 2);
    CTvOperator::QuickSort(static_cast<long*>(nullptr), 0, 2);
    EXPECT_EQ(3, a[0]);
    EXPECT_EQ(2, a[1]);
    EXPECT_EQ(1, a[2]);
}

TEST(OperatorNumbers, QuickSortOfUnsignedIdsOrdersHighValuesLast)
{
    // Compared as signed 32-bit numbers, 0x80000000 and 0xFFFFFFFF would be negative and come
    // first. The comparison has to stay in the element type.
    DWORD ids[] = {0x80000000u, 1u, 0xFFFFFFFFu, 7u, 1u};
    CTvOperator::QuickSort(ids, 0, 4);
    const DWORD sorted[] = {1u, 1u, 7u, 0x80000000u, 0xFFFFFFFFu};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sorted[i], ids[i]) << i;
}

// -------------------------------------------------------------------------
// Distances
// -------------------------------------------------------------------------

TEST(OperatorDistance, PlaneDistance)
{
    // Exact comparison is fine here, as 9 + 16 = 25 and its root have no rounding.
    EXPECT_EQ(5.0, CTvOperator::Distance(P(0, 0), P(3, 4)));
    EXPECT_EQ(5.0, CTvOperator::Distance(P(3, 4), P(0, 0)));
    EXPECT_EQ(0.0, CTvOperator::Distance(P(-2, 7), P(-2, 7)));
}

TEST(OperatorDistance, PointToSegmentWithDistanceAlongIt)
{
    // along is the distance from a to the nearest point of the segment, held between 0 and the
    // segment length. For (13, 4) the nearest point is the end (10, 0), so dist is the root of 3 *
    // 3 + 4 * 4, or 5, and along is 10.
    struct Case {
        const char* what;
        P a, b, p;
        double dist, along;
    };
    const Case cases[] = {
        {"above the inside", {0, 0}, {10, 0}, {5, 3}, 3.0, 5.0},
        {"before the start", {0, 0}, {10, 0}, {-3, 4}, 5.0, 0.0},
        {"beyond the end", {0, 0}, {10, 0}, {13, 4}, 5.0, 10.0},
        {"on the segment", {0, 0}, {10, 0}, {4, 0}, 0.0, 4.0},
        {"vertical, downwards", {0, 0}, {0, -4}, {3, -2}, 3.0, 2.0},
        {"diagonal", {1, 1}, {4, 5}, {4, 5}, 0.0, 5.0},
        {"zero length", {2, 2}, {2, 2}, {5, 6}, 5.0, 0.0},
        {"length within the tolerance", {2, 2}, {2 + 1e-11, 2}, {5, 6}, 5.0, 0.0},
    };
    for (const Case& c : cases) {
        double along = -1.0;
        const double d = CTvOperator::DistPtToLinesect(c.a, c.b, c.p, along);
        EXPECT_DOUBLE_EQ(c.dist, d) << c.what;
        EXPECT_DOUBLE_EQ(c.along, along) << c.what;
        EXPECT_DOUBLE_EQ(c.dist, CTvOperator::DistPointToLinesect(c.a, c.b, c.p)) << c.what;
        // A segment of no length would give 0 / 0 if the projection were divided by it. Such a
        // segment counts as its first point: from (2, 2) to (5, 6) is 5 exactly, even when the
        // second point lies 1e-11 away.
        EXPECT_FALSE(std::isnan(d)) << c.what;
    }
}

TEST(OperatorDistance, PointToPolyline)
{
    const P line[] = {{0, 0}, {10, 0}, {10, 10}};
    EXPECT_DOUBLE_EQ(2.0, CTvOperator::DistPtToLine(line, 3, P(12, 5)));
    EXPECT_DOUBLE_EQ(1.0, CTvOperator::DistPtToLine(line, 3, P(5, -1)));
    EXPECT_DOUBLE_EQ(5.0, CTvOperator::DistPtToLine(line, 3, P(13, 14)));  // past the last vertex
    EXPECT_DOUBLE_EQ(0.0, CTvOperator::DistPtToLine(line, 3, P(10, 4)));
    EXPECT_DOUBLE_EQ(5.0, CTvOperator::DistPtToLine(line, 1, P(3, 4)));     // one vertex
    // Edges of no length at either end must neither produce NaN nor hide the real edge between
    // them.
    const P repeated[] = {{0, 0}, {0, 0}, {4, 0}, {4, 0}};
    EXPECT_DOUBLE_EQ(1.0, CTvOperator::DistPtToLine(repeated, 4, P(2, 1)));
    // -1 marks a missing polyline. It is below any tolerance, so a caller has to test for it
    // before asking whether the distance is small enough.
    EXPECT_EQ(-1.0, CTvOperator::DistPtToLine(line, 0, P(1, 1)));
    EXPECT_EQ(-1.0, CTvOperator::DistPtToLine(nullptr, 3, P(1, 1)));
}

TEST(OperatorDistance, NearestPointOfAPolylineWithItsPositionAlongIt)
{
    // along adds up the lengths of the segments before the nearest one: beside the second segment
    // at height 5 it is 10 + 5 = 15.
    struct Case {
        const char* what;
        P p;
        P nearest;
        double along, dist;
    };
    const P line[] = {{0, 0}, {10, 0}, {10, 10}};
    // The point (5, 5) is 5 away from both segments. Keeping the first means that a later segment
    // replaces it only when strictly nearer; otherwise along would jump from 5 to 15.
    const Case cases[] = {
        {"beside the second segment", {12, 5}, {10, 5}, 15.0, 2.0},
        {"beside the first segment", {4, -3}, {4, 0}, 4.0, 3.0},
        {"before the start", {-3, -4}, {0, 0}, 0.0, 5.0},
        {"past the end", {10, 13}, {10, 10}, 20.0, 3.0},
        {"equally near two segments: the first counts", {5, 5}, {5, 0}, 5.0, 5.0},
        {"outside the corner", {13, -4}, {10, 0}, 10.0, 5.0},
    };
    for (const Case& c : cases) {
        P nearest;
        double along = -1, dist = -1;
        ASSERT_TRUE(CTvOperator::GetNearestPntToLineset(line, 3, c.p, nearest, along, dist)) << c.what;
        ExpectPoint(c.nearest, nearest);
        EXPECT_DOUBLE_EQ(c.along, along) << c.what;
        EXPECT_DOUBLE_EQ(c.dist, dist) << c.what;
    }
}

TEST(OperatorDistance, NearestPointOfDegeneratePolylines)
{
    P nearest(-1, -1);
    double along = -1, dist = -1;
    // A single vertex is a valid polyline here: it is the nearest point itself, at position 0
    // along the line.
    const P one[] = {{3, 4}};
    ASSERT_TRUE(CTvOperator::GetNearestPntToLineset(one, 1, P(0, 0), nearest, along, dist));
    ExpectPoint(P(3, 4), nearest);
    EXPECT_EQ(0.0, along);
    EXPECT_EQ(5.0, dist);

    // A zero-length first segment adds nothing to the distance along.
    const P repeated[] = {{0, 0}, {0, 0}, {4, 0}};
    ASSERT_TRUE(CTvOperator::GetNearestPntToLineset(repeated, 3, P(2, 1), nearest, along, dist));
    ExpectPoint(P(2, 0), nearest);
    EXPECT_DOUBLE_EQ(2.0, along);
    EXPECT_DOUBLE_EQ(1.0, dist);

    // The outputs are set to -1 again so that the checks after the two refusals prove that a false
    // result leaves all three untouched.
    nearest = P(-1, -1);
    along = dist = -1;
    EXPECT_FALSE(CTvOperator::GetNearestPntToLineset(repeated, 0, P(2, 1), nearest, along, dist));
    EXPECT_FALSE(CTvOperator::GetNearestPntToLineset(nullptr, 3, P(2, 1), nearest, along, dist));
    ExpectPoint(P(-1, -1), nearest);
    EXPECT_EQ(-1.0, along);
    EXPECT_EQ(-1.0, dist);
}

// -------------------------------------------------------------------------
// Sides and incidence
// -------------------------------------------------------------------------

enum Side { Left, Right, On };

TEST(OperatorSide, ThreePointsExactlyOneOfLeftRightOn)
{
    // The side is the sign of the distance from the directed line through a and b, and that
    // distance is the cross product divided by the length. For the long line it is 1e6 * 2e-10 /
    // 1e6 = 2e-10, beyond the tolerance and so left; for the short one 5e-11 remains, which is on
    // the line.
    struct Case {
        const char* what;
        P a, b, c;
        Side side;
    };
    const Case cases[] = {
        {"left is counter-clockwise", {0, 0}, {1, 0}, {0, 1}, Left},
        {"right", {0, 0}, {1, 0}, {0, -1}, Right},
        {"reversed direction swaps sides", {1, 0}, {0, 0}, {0, 1}, Right},
        {"collinear beyond the end", {0, 0}, {1, 0}, {5, 0}, On},
        {"collinear before the start", {0, 0}, {1, 0}, {-5, 0}, On},
        {"within the tolerance", {0, 0}, {1, 0}, {0.5, 5e-11}, On},
        {"just beyond the tolerance", {0, 0}, {1, 0}, {0.5, 2e-10}, Left},
        {"tolerance is a distance on long lines", {0, 0}, {1e6, 0}, {5e5, 2e-10}, Left},
        {"tolerance is a distance on short lines", {0, 0}, {1e-6, 0}, {5e-7, -5e-11}, On},
        {"diagonal", {0, 0}, {2, 2}, {0, 2}, Left},
        {"zero-length line has no side", {1, 1}, {1, 1}, {5, 5}, On},
        {"length within the tolerance has no side", {1, 1}, {1, 1 + 1e-11}, {5, 5}, On},
    };
    for (const Case& c : cases) {
        // The expected value is a bool and the result a BOOL, so the result is turned into a bool
        // first. Exactly one of the three calls may be true for a row, which is why all three are
        // checked.
        EXPECT_EQ(c.side == Left, CTvOperator::IsPntLeft(c.a, c.b, c.c) != FALSE) << c.what;
        EXPECT_EQ(c.side == Right, CTvOperator::IsPntRight(c.a, c.b, c.c) != FALSE) << c.what;
        EXPECT_EQ(c.side == On, CTvOperator::IsPntOnLine(c.a, c.b, c.c) != FALSE) << c.what;
    }
}

TEST(OperatorSide, PointOnClosedSegment)
{
    // Unlike IsPntOnLine, this form stops at the ends and does not take a segment of no length as
    // holding each point: (2, 1) is not on the segment from (1, 1) to (1, 1). The sideways case is
    // 5e-11 off in x and in y, about 7.1e-11 in distance, and so still on it.
    struct Case {
        const char* what;
        P a, b, c;
        BOOL on;
    };
    const Case cases[] = {
        {"inside", {0, 0}, {10, 0}, {5, 0}, TRUE},
        {"at an end", {0, 0}, {10, 0}, {10, 0}, TRUE},
        {"on the line beyond the end", {0, 0}, {10, 0}, {11, 0}, FALSE},
        {"beyond the end within the tolerance", {0, 0}, {10, 0}, {10 + 5e-11, 0}, TRUE},
        {"beside, within the tolerance", {0, 0}, {10, 10}, {5 + 5e-11, 5 - 5e-11}, TRUE},
        {"beside", {0, 0}, {10, 10}, {5, 5.001}, FALSE},
        {"zero-length segment, same point", {1, 1}, {1, 1}, {1, 1}, TRUE},
        {"zero-length segment, other point", {1, 1}, {1, 1}, {2, 1}, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.on, CTvOperator::IsPntOnLinesect(c.a, c.b, c.c)) << c.what;
}

// The side and onLine are separate because one does not follow from the other: (-3, 0) lies on the
// extension of the first segment, so it has no side, yet it is not on the polyline.
struct PolylineSideCase {
    const char* what;
    std::vector<P> line;
    P p;
    Side side;  // On: neither left nor right
    BOOL onLine;
};

// GoogleTest finds this overload through the namespace of the type and shows the description in
// place of the raw bytes of the structure.
void PrintTo(const PolylineSideCase& c, std::ostream* os) { *os << c.what; }

class OperatorPolylineSide : public ::testing::TestWithParam<PolylineSideCase> {};

// The side is judged where the polyline comes nearest to the point. Seen from a segment further
// off, a bent line could give the opposite answer.
TEST_P(OperatorPolylineSide, DecidesAtTheNearestPointOfThePolyline)
{
    const PolylineSideCase& c = GetParam();
    const long n = static_cast<long>(c.line.size());
    EXPECT_EQ(c.side == Left, CTvOperator::IsPntLeft(c.line.data(), n, c.p) != FALSE);
    EXPECT_EQ(c.side == Right, CTvOperator::IsPntRight(c.line.data(), n, c.p) != FALSE);
    EXPECT_EQ(c.onLine, CTvOperator::IsPntOnLine(c.line.data(), n, c.p));
}

const std::vector<P> kLeftTurn = {{0, 0}, {10, 0}, {10, 10}};
const std::vector<P> kRightTurn = {{0, 0}, {10, 0}, {10, -10}};
// The second segment runs back almost over the first, so points near the tip lie on different
// sides of the two.
const std::vector<P> kSharpLeft = {{0, 0}, {10, 0}, {0, 1}};

// For the point (11, 0.05) beyond the sharp tip the nearest place is the vertex (10, 0). The first
// segment sees it on the left, but for the second, with direction (-10, 1), the cross product is
// -10 * 0.05 - 1 * 1 = -1.5, so it is on the right. Taking whichever segment ties first would give
// the wrong side there.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperatorPolylineSide,
    ::testing::Values(
        PolylineSideCase{"left of the first segment", kLeftTurn, {5, 1}, Left, FALSE},
        PolylineSideCase{"right of the first segment", kLeftTurn, {5, -1}, Right, FALSE},
        PolylineSideCase{"left of the second segment", kLeftTurn, {9, 5}, Left, FALSE},
        PolylineSideCase{"right of the second segment", kLeftTurn, {11, 5}, Right, FALSE},
        PolylineSideCase{"outside a left turn", kLeftTurn, {12, -3}, Right, FALSE},
        PolylineSideCase{"outside a right turn", kRightTurn, {12, 3}, Left, FALSE},
        PolylineSideCase{"inside a right turn", kRightTurn, {9, -5}, Right, FALSE},
        // Beyond the tip of a sharp turn the first segment alone would call
        // the point left; the corner puts it outside.
        PolylineSideCase{"beyond the tip of a sharp left turn", kSharpLeft, {11, 0.05}, Right, FALSE},
        PolylineSideCase{"inside a sharp left turn", kSharpLeft, {5, 0.2}, Left, FALSE},
        PolylineSideCase{"on a segment", kLeftTurn, {5, 0}, On, TRUE},
        PolylineSideCase{"on a vertex", kLeftTurn, {10, 0}, On, TRUE},
        PolylineSideCase{"within the tolerance of a segment", kLeftTurn, {10 - 5e-11, 3}, On, TRUE},
        PolylineSideCase{"before the start, on the line", kLeftTurn, {-3, 0}, On, FALSE},
        PolylineSideCase{"before the start, left", kLeftTurn, {-3, 1}, Left, FALSE},
        PolylineSideCase{"past the end, right", kLeftTurn, {11, 12}, Right, FALSE},
        PolylineSideCase{"repeated vertices are passed over", {{0, 0}, {10, 0}, {10, 0}, {10, 10}}, {12, -3}, Right,
                         FALSE},
        PolylineSideCase{"one segment", {{0, 0}, {0, 5}}, {-1, 2}, Left, FALSE},
        PolylineSideCase{"a single vertex has no side", {{2, 2}}, {3, 3}, On, FALSE},
        PolylineSideCase{"a single vertex, on it", {{2, 2}}, {2, 2}, On, TRUE},
        PolylineSideCase{"all vertices the same", {{2, 2}, {2, 2}, {2, 2}}, {3, 3}, On, FALSE}));

TEST(OperatorSide, PolylineFormsWithoutAPolyline)
{
    // A missing polyline answers false to all three questions, so a caller cannot conclude "on the
    // line" from "neither left nor right".
    const P line[] = {{0, 0}, {1, 0}};
    EXPECT_FALSE(CTvOperator::IsPntLeft(nullptr, 2, P(0, 1)));
    EXPECT_FALSE(CTvOperator::IsPntRight(line, 0, P(0, -1)));
    EXPECT_FALSE(CTvOperator::IsPntOnLine(line, 0, P(0, 0)));
    EXPECT_FALSE(CTvOperator::IsPntOnLine(nullptr, 2, P(0, 0)));
}

// -------------------------------------------------------------------------
// Projections and crossings
// -------------------------------------------------------------------------

TEST(OperatorProjection, FootOfAPointAndWhetherItFallsOnTheSegment)
{
    // The foot lies on the infinite line and is given even when within is false, as for (-2, 0)
    // before the start. The diagonal row has the fraction (0 * 4 + 4 * 4) / 32 = 0.5 along the
    // segment, hence (2, 2).
    struct Case {
        const char* what;
        P p, a, b;
        BOOL within;
        P foot;
    };
    const Case cases[] = {
        {"inside", {5, 3}, {0, 0}, {10, 0}, TRUE, {5, 0}},
        {"before the start", {-2, 3}, {0, 0}, {10, 0}, FALSE, {-2, 0}},
        {"beyond the end", {12, -3}, {0, 0}, {10, 0}, FALSE, {12, 0}},
        {"at the end", {10, 3}, {0, 0}, {10, 0}, TRUE, {10, 0}},
        {"before the start within the tolerance", {-5e-11, 1}, {0, 0}, {10, 0}, TRUE, {-5e-11, 0}},
        {"diagonal", {0, 4}, {0, 0}, {4, 4}, TRUE, {2, 2}},
        {"reversed segment", {5, 3}, {10, 0}, {0, 0}, TRUE, {5, 0}},
        {"zero-length segment", {4, 5}, {1, 1}, {1, 1}, TRUE, {1, 1}},
    };
    for (const Case& c : cases) {
        // Each row expects a foot other than (-99, -99), so a call that returned false without
        // setting it would fail. The tolerance widens the answer but does not move the foot: it
        // stays at -5e-11 and is not pulled to 0.
        P foot(-99, -99);
        EXPECT_EQ(c.within, CTvOperator::PointProjectToLineset(c.p, c.a, c.b, foot)) << c.what;
        ExpectPoint(c.foot, foot);
        EXPECT_EQ(c.within, CTvOperator::IsProjectToLineset(c.p, c.a, c.b)) << c.what;
    }
}

TEST(OperatorCrossing, ClosedSegmentsMeet)
{
    // Both segments include their ends, and either may be a single point. Collinear segments that
    // overlap share many points; the table fixes which one is reported, (2, 0) for 0 to 2 against
    // 1 to 3, because callers get just one.
    struct Case {
        const char* what;
        P a1, a2, b1, b2;
        BOOL meet;
        P x;
    };
    // Rows without a meeting expect this value back, which proves that x is left alone when the
    // result is false.
    const P none(-99, -99);
    const Case cases[] = {
        {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, TRUE, {1, 1}},
        {"an end on the other's inside", {0, 0}, {2, 0}, {1, 0}, {1, 5}, TRUE, {1, 0}},
        {"ends touching", {0, 0}, {1, 0}, {1, 0}, {2, 3}, TRUE, {1, 0}},
        {"through a cell corner", {0, 0}, {2, 2}, {1, 1}, {2, 1}, TRUE, {1, 1}},
        {"lines cross outside the segments", {0, 0}, {1, 0}, {2, -1}, {2, 1}, FALSE, none},
        {"parallel apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, FALSE, none},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, FALSE, none},
        {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, TRUE, {2, 0}},
        {"one inside the other", {0, 0}, {4, 0}, {1, 0}, {2, 0}, TRUE, {1, 0}},
        {"near miss within the tolerance", {0, 0}, {1, 0}, {1 + 5e-11, -1}, {1 + 5e-11, 1}, TRUE, {1 + 5e-11, 0}},
        {"near miss beyond the tolerance", {0, 0}, {1, 0}, {1 + 1e-9, -1}, {1 + 1e-9, 1}, FALSE, none},
        {"zero-length segment on the other", {1, 0}, {1, 0}, {0, 0}, {2, 0}, TRUE, {1, 0}},
        {"zero-length segment off the other", {1, 1}, {1, 1}, {0, 0}, {2, 0}, FALSE, none},
        {"other segment of zero length", {0, 0}, {2, 0}, {2, 0}, {2, 0}, TRUE, {2, 0}},
        {"two equal points", {3, 3}, {3, 3}, {3, 3}, {3, 3}, TRUE, {3, 3}},
        {"two different points", {3, 3}, {3, 3}, {3, 4}, {3, 4}, FALSE, none},
    };
    for (const Case& c : cases) {
        P x = none;
        EXPECT_EQ(c.meet, CTvOperator::IntersectLineSect(c.a1, c.a2, c.b1, c.b2, x)) << c.what;
        // The limit of 1e-12 is finer than the 5e-11 of the near-miss row, so it can tell whether
        // the reported point is 1 + 5e-11 or was moved to the segment's end at 1.
        EXPECT_NEAR(c.x.x, x.x, 1e-12) << c.what;
        EXPECT_NEAR(c.x.y, x.y, 1e-12) << c.what;
        P y = none;
        // With the arguments swapped only the yes or no has to agree. The point is not compared,
        // since an overlap allows another choice.
        EXPECT_EQ(c.meet, CTvOperator::IntersectLineSect(c.b1, c.b2, c.a1, c.a2, y)) << c.what << " (swapped)";
    }
}

TEST(OperatorCrossing, InfiniteLines)
{
    // Each pair of points stands for a line without ends, so (2, 0) is found although it lies
    // beyond the end of the first pair.
    P x(-99, -99);
    ASSERT_TRUE(CTvOperator::IntersectLine(P(0, 0), P(1, 0), P(2, -1), P(2, 1), x));
    ExpectPoint(P(2, 0), x);
    ASSERT_TRUE(CTvOperator::IntersectLine(P(0, 0), P(1, 1), P(0, 4), P(1, 3), x));
    ExpectPoint(P(2, 2), x);

    // Parallel lines, one line given twice and pairs of equal points have no single crossing. All
    // four calls return false and must leave x as it was.
    x = P(-99, -99);
    EXPECT_FALSE(CTvOperator::IntersectLine(P(0, 0), P(1, 0), P(0, 1), P(5, 1), x));   // parallel
    EXPECT_FALSE(CTvOperator::IntersectLine(P(0, 0), P(1, 0), P(3, 0), P(5, 0), x));   // the same line
    EXPECT_FALSE(CTvOperator::IntersectLine(P(0, 0), P(0, 0), P(0, 1), P(5, 2), x));   // degenerate
    EXPECT_FALSE(CTvOperator::IntersectLine(P(0, 0), P(1, 0), P(2, 2), P(2, 2), x));   // degenerate
    ExpectPoint(P(-99, -99), x);
}

TEST(OperatorCrossing, InnerVerticesOfAFivePointedStar)
{
    // Outer vertices on the unit circle from straight up, clockwise by 72 deg.
    const double pi = std::acos(-1.0);
    P outer[5];
    for (int i = 0; i < 5; ++i) {
        // Vertex 0 is at 90 degrees, vertex 1 at 18 and so on, going down by 72 each time.
        const double a = (90.0 - 72.0 * i) * pi / 180.0;
        outer[i] = P(std::cos(a), std::sin(a));
    }
    // Between outer i and i+1: the chords i -> i+2 and i+1 -> i+4 (= i-1).
    const double inner = std::cos(72.0 * pi / 180.0) / std::cos(36.0 * pi / 180.0);
    for (int i = 0; i < 5; ++i) {
        P x;
        ASSERT_TRUE(CTvOperator::IntersectLine(outer[i], outer[(i + 2) % 5], outer[(i + 1) % 5],
                                               outer[(i + 4) % 5], x));
        const double a = (90.0 - 72.0 * i - 36.0) * pi / 180.0;
        EXPECT_NEAR(inner * std::cos(a), x.x, 1e-12) << i;
        EXPECT_NEAR(inner * std::sin(a), x.y, 1e-12) << i;
    }
}

// -------------------------------------------------------------------------
// Polygons
// -------------------------------------------------------------------------

// A 10 x 10 square (open ring) with a square hole (closed ring).
const P kSquareWithHole[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10},
                             {3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}};
// The first ring is left open and the second repeats its first point, so the tests cover both
// forms. The counts include the repeated point, as the next ring starts right after the number of
// points given.
const long kSquareWithHoleCounts[] = {4, 5};

TEST(OperatorPolygon, EvenOddInsideWithBoundaryIncluded)
{
    // A point on a boundary counts as inside, and that holds for the edge of the hole too. The
    // rows level with a vertex matter because counting crossings there can take one vertex for two
    // edges and turn the answer round.
    struct Case {
        const char* what;
        P p;
        BOOL inside;
    };
    const Case cases[] = {
        {"inside", {1, 1}, TRUE},
        {"in the hole", {5, 5}, FALSE},
        {"outside", {11, 5}, FALSE},
        {"outside, level with a vertex", {-1, 10}, FALSE},
        {"on the outer boundary", {10, 5}, TRUE},
        {"on an outer vertex", {0, 0}, TRUE},
        {"on the hole's boundary", {3, 5}, TRUE},
        {"within the tolerance outside", {5, 10 + 5e-11}, TRUE},
        {"just beyond the tolerance", {5, 10 + 1e-9}, FALSE},
        {"level with the hole's bottom, left of it", {2, 3}, TRUE},
        {"level with the hole's bottom, right of it", {8, 3}, TRUE},
        {"level with the hole's top, between", {1, 7}, TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, CTvOperator::PointInPolyPolygon(kSquareWithHole, kSquareWithHoleCounts, 2, c.p)) << c.what;
}

TEST(OperatorPolygon, ConcavePolygon)
{
    // A "U": the notch between x 4 and 6 above y 2 is outside.
    const P u[] = {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 2}, {4, 2}, {4, 10}, {0, 10}};
    // At height 8 the edges to the right of x = 2 are at 4, 6 and 10, three and so inside; from x
    // = 5 there are two, at 6 and 10, and so outside.
    const long counts[] = {8};
    EXPECT_TRUE(CTvOperator::PointInPolyPolygon(u, counts, 1, P(2, 8)));
    EXPECT_TRUE(CTvOperator::PointInPolyPolygon(u, counts, 1, P(8, 8)));
    EXPECT_FALSE(CTvOperator::PointInPolyPolygon(u, counts, 1, P(5, 8)));
    EXPECT_TRUE(CTvOperator::PointInPolyPolygon(u, counts, 1, P(5, 1)));
    EXPECT_TRUE(CTvOperator::PointInPolyPolygon(u, counts, 1, P(5, 2)));  // the notch's floor
}

TEST(OperatorPolygon, InvalidPolygonsHoldNothing)
{
    // One negative count spoils the whole polygon: (1, 1) lies well inside the first ring, yet the
    // answer is false.
    const long negative[] = {4, -1};
    EXPECT_FALSE(CTvOperator::PointInPolyPolygon(nullptr, kSquareWithHoleCounts, 2, P(1, 1)));
    EXPECT_FALSE(CTvOperator::PointInPolyPolygon(kSquareWithHole, nullptr, 2, P(1, 1)));
    EXPECT_FALSE(CTvOperator::PointInPolyPolygon(kSquareWithHole, kSquareWithHoleCounts, 0, P(1, 1)));
    EXPECT_FALSE(CTvOperator::PointInPolyPolygon(kSquareWithHole, negative, 2, P(1, 1)));
    // With a count of 0 the vertex at (0, 0) is in the array but belongs to no ring, so it must
    // not count as a boundary point.
    const long empty[] = {0};
    EXPECT_FALSE(CTvOperator::PointInPolyPolygon(kSquareWithHole, empty, 1, P(0, 0)));
}

TEST(OperatorPolygon, BoundsAndToleranceForm)
{
    // The rectangle is a quick test made before the rings are looked at, after widening by the
    // tolerance. The caller has to pass one that encloses the polygon: with bounds from 5 to 10,
    // the point (1, 1) is refused although it is inside.
    const CRect2D bounds(0, 10, 10, 0);
    struct Case {
        const char* what;
        P p;
        CRect2D rc;
        double tol;
        BOOL inside;
    };
    // The tolerance also reaches into the hole: (4, 5) is 1 away from the hole's edge and counts
    // with 1.5, while (5, 5) is 2 away and does not count with 0.5.
    const Case cases[] = {
        {"inside", {1, 1}, bounds, 0.5, TRUE},
        {"in the hole", {5, 5}, bounds, 0.5, FALSE},
        {"outside within the tolerance", {10.3, 5}, bounds, 0.5, TRUE},
        {"near the hole's edge within the tolerance", {4, 5}, bounds, 1.5, TRUE},
        {"outside the widened bounds", {10.6, 5}, bounds, 0.5, FALSE},
        {"zero tolerance means the library's", {10 + 5e-11, 5}, bounds, 0.0, TRUE},
        {"negative tolerance counts by magnitude", {10.3, 5}, bounds, -0.5, TRUE},
        {"bounds given upside down", {1, 1}, CRect2D(10, 0, 0, 10), 0.0, TRUE},
        {"the bounds test comes first", {1, 1}, CRect2D(5, 10, 10, 5), 0.0, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, CTvOperator::PointInPolyPolygon(c.p, kSquareWithHole, kSquareWithHoleCounts, 2, c.rc,
                                                            c.tol))
            << c.what;
}

// -------------------------------------------------------------------------
// Transforms and resampling
// -------------------------------------------------------------------------

TEST(OperatorTransform, RotatePointAboutACentre)
{
    // The offset from the centre turns as x * cos - y * sin and x * sin + y * cos. For (2, 1)
    // about (1, 1) the offset is (1, 0), and a cosine of 0 with a sine of 1 makes it (0, 1), so
    // the point lands on (1, 2). The caller supplies the sine and cosine, so one pair can serve
    // many points.
    struct Case {
        const char* what;
        P p, c;
        double cosA, sinA;
        P expected;
    };
    const Case cases[] = {
        {"quarter turn counter-clockwise", {2, 1}, {1, 1}, 0, 1, {1, 2}},
        {"quarter turn clockwise (minus the sine)", {2, 1}, {1, 1}, 0, -1, {1, 0}},
        {"half turn", {2, 1}, {1, 1}, -1, 0, {0, 1}},
        {"no turn", {2, 1}, {1, 1}, 1, 0, {2, 1}},
        {"the centre stays", {1, 1}, {1, 1}, 0, 1, {1, 1}},
    };
    for (const Case& c : cases) {
        P p = c.p;
        CTvOperator::RotatePoint(p, c.c, c.cosA, c.sinA);
        EXPECT_DOUBLE_EQ(c.expected.x, p.x) << c.what;
        EXPECT_DOUBLE_EQ(c.expected.y, p.y) << c.what;
    }
    // The point may be its own centre.
    P same(3, 4);
    CTvOperator::RotatePoint(same, same, 0, 1);
    ExpectPoint(P(3, 4), same);

    // 30 degrees, as for an arrowhead barb.
    const double pi = std::acos(-1.0);
    // The turn is counter-clockwise, so the tail at (-1, 0) swings downwards to about (-0.866,
    // -0.5).
    P tail(-1, 0);
    CTvOperator::RotatePoint(tail, P(0, 0), std::cos(pi / 6), std::sin(pi / 6));
    EXPECT_NEAR(-std::cos(pi / 6), tail.x, 1e-15);
    EXPECT_NEAR(-0.5, tail.y, 1e-15);
}

// A wrong count ends this helper before it indexes past either list, but the calling test goes on,
// as ASSERT leaves just the function it stands in.
void ExpectPoints(const std::vector<P>& expected, const CPoint2Ds& actual)
{
    ASSERT_EQ(static_cast<int>(expected.size()), actual.GetSize());
    for (int i = 0; i < actual.GetSize(); ++i) {
        EXPECT_NEAR(expected[static_cast<size_t>(i)].x, actual[i].x, 1e-12) << i;
        EXPECT_NEAR(expected[static_cast<size_t>(i)].y, actual[i].y, 1e-12) << i;
    }
}

TEST(OperatorTransform, ParallelLineLeftForPositiveDistance)
{
    // Each segment moves sideways by d, and neighbours are joined where the moved lines cross. For
    // the left turn with d = 1 these are y = 1 and x = 9, giving (9, 1); with d = -1 they are y =
    // -1 and x = 11, giving (11, -1).
    struct Case {
        const char* what;
        std::vector<P> line;
        double d;
        std::vector<P> expected;
    };
    // The output need not have as many points as the input. Repeated vertices drop out, even for
    // distance zero, and a line that turns straight back gets one more: its moved lines are
    // parallel, so no crossing exists to join them.
    const Case cases[] = {
        {"straight, left", {{0, 0}, {10, 0}}, 2, {{0, 2}, {10, 2}}},
        {"straight, right", {{0, 0}, {10, 0}}, -2, {{0, -2}, {10, -2}}},
        {"left turn, inner side", {{0, 0}, {10, 0}, {10, 10}}, 1, {{0, 1}, {9, 1}, {9, 10}}},
        {"left turn, outer side", {{0, 0}, {10, 0}, {10, 10}}, -1, {{0, -1}, {11, -1}, {11, 10}}},
        {"a vertex on a straight run", {{0, 0}, {5, 0}, {10, 0}}, 1, {{0, 1}, {5, 1}, {10, 1}}},
        {"repeated vertices passed over", {{0, 0}, {0, 0}, {10, 0}, {10, 0}}, 1, {{0, 1}, {10, 1}}},
        {"distance zero copies", {{0, 0}, {5, 0}, {5, 0}, {5, 5}}, 0, {{0, 0}, {5, 0}, {5, 5}}},
        // Turning straight back: both offset ends are kept at the corner.
        {"turn back", {{0, 0}, {10, 0}, {0, 0}}, 1, {{0, 1}, {10, 1}, {10, -1}, {0, -1}}},
    };
    for (const Case& c : cases) {
        // ExpectPoints reports just an index, so the trace adds which row failed.
        SCOPED_TRACE(c.what);
        CPoint2Ds out;
        ASSERT_TRUE(CTvOperator::ParallelLine(c.line.data(), static_cast<long>(c.line.size()), c.d, out));
        ExpectPoints(c.expected, out);
    }
}

// Signed distance of c from the line a -> b, positive on the left.
double LeftDistance(const P& a, const P& b, const P& c)
{
    // The cross product is the length of a to b times the signed distance of c, so dividing by the
    // length leaves the distance. For (0, 0), (2, 0) and (1, 3) it is 2 * 3 / 2 = 3. The points a
    // and b must differ.
    return ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / CTvOperator::Distance(a, b);
}

TEST(OperatorTransform, ParallelLineKeepsItsDistanceFromEverySegment)
{
    // Each corner of this line turns left, so 0.5 checks joins on the inner side and -0.5 joins on
    // the outer side.
    const P line[] = {{0, 0}, {4, 0}, {6, 3}, {2, 8}, {-3, 2}};
    for (double d : {0.5, -0.5}) {
        CPoint2Ds out;
        ASSERT_TRUE(CTvOperator::ParallelLine(line, 5, d, out));
        ASSERT_EQ(5, out.GetSize());
        // Each offset vertex lies at d from the lines of both segments at its vertex.
        for (int j = 0; j < 5; ++j) {
            // The first vertex has no segment before it and the last none after it, so each of
            // them is checked against one line and the inner vertices against two.
            if (j > 0) {
                EXPECT_NEAR(d, LeftDistance(line[j - 1], line[j], out[j]), 1e-12) << j;
            }
            if (j < 4) {
                EXPECT_NEAR(d, LeftDistance(line[j], line[j + 1], out[j]), 1e-12) << j;
            }
        }
    }
}

TEST(OperatorTransform, ParallelLineNeedsTwoDistinctVertices)
{
    CPoint2Ds out;
    // The array starts with a point in it, so the size of 0 afterwards shows that a failed call
    // empties the output and does not keep old points.
    out.Add(9, 9);
    const P one[] = {{1, 1}, {1, 1}};
    EXPECT_FALSE(CTvOperator::ParallelLine(one, 2, 1.0, out));
    EXPECT_EQ(0, out.GetSize());
    out.Add(9, 9);
    EXPECT_FALSE(CTvOperator::ParallelLine(nullptr, 2, 1.0, out));
    EXPECT_EQ(0, out.GetSize());
}

TEST(OperatorResample, ThinsALineToTheTolerance)
{
    // The second vertex is 0.001 away from the line between its neighbours, inside the tolerance
    // of 0.01, and goes; the peak at (3, 5) stays. The work is done in place, so just the first
    // counts[0] points are meaningful afterwards.
    P pts[] = {{0, 0}, {1, 0.001}, {2, 0}, {3, 5}, {4, 0}};
    long counts[] = {5};
    ASSERT_TRUE(CTvOperator::ReSample(pts, counts, 1, FALSE, 0.01));
    ASSERT_EQ(4, counts[0]);
    ExpectPoint(P(0, 0), pts[0]);
    ExpectPoint(P(2, 0), pts[1]);
    ExpectPoint(P(3, 5), pts[2]);
    ExpectPoint(P(4, 0), pts[3]);
}

TEST(OperatorResample, PacksPartsToTheFront)
{
    P pts[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {10, 10}, {11, 11}, {20, 0}, {21, 1e-4}, {22, 0}};
    // The parts shrink from 5, 2 and 3 points to 2 each and close up. The second part then begins
    // at index 2 instead of 5, so a caller has to find the start of each part again from the new
    // counts.
    long counts[] = {5, 2, 3};
    ASSERT_TRUE(CTvOperator::ReSample(pts, counts, 3, FALSE, 0.01));
    EXPECT_EQ(2, counts[0]);
    EXPECT_EQ(2, counts[1]);
    EXPECT_EQ(2, counts[2]);
    const P expected[] = {{0, 0}, {4, 0}, {10, 10}, {11, 11}, {20, 0}, {22, 0}};
    for (int i = 0; i < 6; ++i)
        ExpectPoint(expected[i], pts[i]);
}

TEST(OperatorResample, ClosedRingsKeepThreeCorners)
{
    {
        SCOPED_TRACE("collinear points of a closed square");
        P ring[] = {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
        long counts[] = {6};
        // With the ring flag set, the corner at (5, 0) on a straight edge still goes, and the
        // repeated last point is kept, so the ring remains closed.
        ASSERT_TRUE(CTvOperator::ReSample(ring, counts, 1, TRUE, 0.1));
        ASSERT_EQ(5, counts[0]);
        const P expected[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
        for (int i = 0; i < 5; ++i)
            ExpectPoint(expected[i], ring[i]);
    }
    {
        SCOPED_TRACE("a tolerance larger than the ring");
        P ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
        long counts[] = {5};
        ASSERT_TRUE(CTvOperator::ReSample(ring, counts, 1, TRUE, 100.0));
        // Three different corners and the repeated first one make 4, the least that still encloses
        // an area, even though each corner is within the tolerance of 100.
        ASSERT_EQ(4, counts[0]);
        const P expected[] = {{0, 0}, {10, 0}, {10, 10}, {0, 0}};
        for (int i = 0; i < 4; ++i)
            ExpectPoint(expected[i], ring[i]);
    }
    {
        SCOPED_TRACE("the same as a line keeps only its ends");
        P ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
        long counts[] = {5};
        // Without the ring flag both kept ends are (0, 0), so the square shrinks to a point.
        // Polygons therefore have to be thinned with the flag set.
        ASSERT_TRUE(CTvOperator::ReSample(ring, counts, 1, FALSE, 100.0));
        EXPECT_EQ(2, counts[0]);
    }
    {
        SCOPED_TRACE("an open ring keeps three vertices");
        P ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        long counts[] = {4};
        ASSERT_TRUE(CTvOperator::ReSample(ring, counts, 1, TRUE, 100.0));
        // An open ring has no repeated point to keep, so three corners are the minimum and not
        // four.
        EXPECT_EQ(3, counts[0]);
    }
}

TEST(OperatorResample, EveryDroppedVertexStaysWithinTheTolerance)
{
    // 73 points of an ellipse in the unit square, the last repeating the first.
    const double pi = std::acos(-1.0);
    std::vector<P> orig;
    // Taking the angle modulo 360 makes the last point equal to the first to the last bit, which
    // the cosine and sine of a rounded full turn would not ensure.
    for (int t = 0; t <= 360; t += 5) {
        const double a = (t % 360) * pi / 180.0;
        orig.emplace_back(0.5 + 0.4 * std::cos(a), 0.5 + 0.2 * std::sin(a));
    }
    std::vector<P> pts = orig;
    long counts[] = {static_cast<long>(pts.size())};
    const double tol = 1.0 / 255.0;
    ASSERT_TRUE(CTvOperator::ReSample(pts.data(), counts, 1, FALSE, tol));
    // Guards against a thinning that drops nothing, which would meet the distance check at the end
    // without doing any work.
    ASSERT_LT(counts[0], 73);
    ASSERT_GE(counts[0], 4);
    ExpectPoint(orig.front(), pts[0]);
    ExpectPoint(orig.back(), pts[static_cast<size_t>(counts[0] - 1)]);
    // Measures each original vertex against the thinned line, so errors cannot add up unnoticed as
    // neighbours are dropped one after another.
    for (const P& p : orig)
        EXPECT_LE(CTvOperator::DistPtToLine(pts.data(), counts[0], p), tol);
}

TEST(OperatorResample, RefusesBadArgumentsWithoutChangingAnything)
{
    P pts[] = {{0, 0}, {1, 0}, {2, 0}};
    long counts[] = {3};
    // A negative tolerance is refused here, whereas the point comparison takes its magnitude. NaN
    // needs a test of its own kind, since "less than zero" is false for it.
    long negative[] = {-3};
    EXPECT_FALSE(CTvOperator::ReSample(nullptr, counts, 1, FALSE, 0.1));
    EXPECT_FALSE(CTvOperator::ReSample(pts, nullptr, 1, FALSE, 0.1));
    EXPECT_FALSE(CTvOperator::ReSample(pts, counts, 0, FALSE, 0.1));
    EXPECT_FALSE(CTvOperator::ReSample(pts, negative, 1, FALSE, 0.1));
    EXPECT_FALSE(CTvOperator::ReSample(pts, counts, 1, FALSE, -0.1));
    EXPECT_FALSE(CTvOperator::ReSample(pts, counts, 1, FALSE, kNaN));
    EXPECT_EQ(3, counts[0]);
    ExpectPoint(P(1, 0), pts[1]);
}

TEST(OperatorResample, DensifyInsertsKPointsIntoEveryEdge)
{
    // The array comes from new[] because 7 points do not fit in 3: the call has to put another
    // array behind the pointer. Afterwards the caller owns what pts then points to and frees it
    // with delete[]; older copies of the pointer must not be used.
    CPoint2D* pts = new CPoint2D[3]{{0, 0}, {3, 0}, {3, 3}};
    long n = 3;
    ASSERT_TRUE(CTvOperator::LineSegReSample(pts, n, 2));
    // Two edges with 2 new points each give 3 + 2 * 2 = 7. The new points divide an edge into k +
    // 1 equal steps, here of length 1.
    ASSERT_EQ(7, n);
    const P expected[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
    for (int i = 0; i < 7; ++i)
        ExpectPoint(expected[i], pts[i]);
    delete[] pts;

    CPoint2Ds ring;
    ring.Add(0, 0);
    ring.Add(4, 0);
    ring.Add(4, 4);
    ring.Add(0, 0);
    ASSERT_TRUE(CTvOperator::LineSegReSample(ring, 3));
    ASSERT_EQ(4 + 3 * 3, ring.GetSize());
    // The input vertices come at every (k + 1)-th position.
    ExpectPoint(P(0, 0), ring[0]);
    ExpectPoint(P(4, 0), ring[4]);
    ExpectPoint(P(4, 4), ring[8]);
    ExpectPoint(P(0, 0), ring[12]);
    ExpectPoint(P(3, 0), ring[3]);
    // Index 10 is two steps after the vertex at index 8. Those are 2 of the 4 steps from (4, 4) to
    // (0, 0), so the point is (2, 2).
    ExpectPoint(P(2, 2), ring[10]);
}

TEST(OperatorResample, DensifyEdgeCases)
{
    {
        SCOPED_TRACE("k = 0 keeps the points");
        CPoint2D* pts = new CPoint2D[2]{{0, 0}, {1, 1}};
        CPoint2D* before = pts;
        long n = 2;
        ASSERT_TRUE(CTvOperator::LineSegReSample(pts, n, 0));
        EXPECT_EQ(2, n);
        // With nothing to insert the array stays where it is, so the pointer must still be the old
        // one.
        EXPECT_EQ(before, pts);
        delete[] pts;
    }
    {
        SCOPED_TRACE("a single vertex stays alone");
        CPoint2D* pts = new CPoint2D[1]{{5, 5}};
        long n = 1;
        ASSERT_TRUE(CTvOperator::LineSegReSample(pts, n, 4));
        // One vertex has no edge, so even k = 4 adds nothing: 1 + 0 * 4 = 1.
        ASSERT_EQ(1, n);
        ExpectPoint(P(5, 5), pts[0]);
        delete[] pts;
    }
    {
        SCOPED_TRACE("a zero-length edge gets copies of its point");
        CPoint2Ds pts;
        pts.Add(1, 1);
        pts.Add(1, 1);
        ASSERT_TRUE(CTvOperator::LineSegReSample(pts, 2));
        // The edge still gets its 2 points, 2 + 1 * 2 = 4, so the rule that input vertices sit at
        // each (k + 1)-th place also holds for repeated vertices.
        ASSERT_EQ(4, pts.GetSize());
        for (int i = 0; i < 4; ++i)
            ExpectPoint(P(1, 1), pts[i]);
    }
    {
        SCOPED_TRACE("refusals change nothing");
        CPoint2D* pts = new CPoint2D[2]{{0, 0}, {1, 1}};
        long n = 2;
        EXPECT_FALSE(CTvOperator::LineSegReSample(pts, n, -1));
        // With one edge the new count would be 2 + LONG_MAX / 2, which still fits in a long, so a
        // test for overflow of the count alone would let it through.
        EXPECT_FALSE(CTvOperator::LineSegReSample(pts, n, LONG_MAX / 2));  // too many points
        long zero = 0;
        EXPECT_FALSE(CTvOperator::LineSegReSample(pts, zero, 1));
        EXPECT_EQ(2, n);
        ExpectPoint(P(1, 1), pts[1]);
        // The refusals left both the pointer and the count alone, so the test still owns the array
        // it allocated and frees it here.
        delete[] pts;
        CPoint2D* none = nullptr;
        n = 2;
        EXPECT_FALSE(CTvOperator::LineSegReSample(none, n, 1));
        CPoint2Ds empty;
        EXPECT_FALSE(CTvOperator::LineSegReSample(empty, 1));
    }
}

}  // namespace

TEST(OperatorDrawing, GeographicMapModeCountsOnePixelPerUnitWithYUp)
{
    CDC dc;
    CBitmap bmp;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 40, 30));
    // A new memory context holds a bitmap of one pixel, so the 40 x 30 bitmap has to be selected
    // before its size can matter.
    dc.SelectObject(&bmp);

    // The return value is the mode that was set before, and a new context starts in MM_TEXT. A
    // caller can keep it to put the context back later.
    EXPECT_EQ(CTvOperator::SetGeoMapMode(&dc, MM_ISOTROPIC), MM_TEXT);
    EXPECT_EQ(dc.GetMapMode(), MM_ISOTROPIC);
    // The device rectangle in logical units is (0, 0, 40, -30); with the
    // window origin at (-left, -bottom) the bottom row becomes y = 0 and the
    // top row y = 30.
    CRect rc(0, 0, 40, 30);
    // The y axis now points up while device rows count down, so the lower edge at device y 30
    // becomes -30 in logical units.
    dc.DPtoLP(&rc);
    EXPECT_EQ(rc.bottom, -30);
    // The window origin becomes (0, 30), the logical point shown at the device origin. From then
    // on device y = 30 - y: logical 0 goes to 30 and logical 30 goes to 0, while x is unchanged.
    dc.SetWindowOrg(-rc.left, -rc.bottom);
    POINT p[2] = {{0, 0}, {10, 30}};
    dc.LPtoDP(p, 2);
    EXPECT_EQ(p[0].x, 0);
    EXPECT_EQ(p[0].y, 30);
    EXPECT_EQ(p[1].x, 10);
    EXPECT_EQ(p[1].y, 0);

    // Without a context the answer is 0, which is not a valid map mode and so cannot be mistaken
    // for an earlier one.
    EXPECT_EQ(CTvOperator::SetGeoMapMode(nullptr, MM_ISOTROPIC), 0);
    EXPECT_EQ(CTvOperator::SetGeoMapMode(&dc, MM_TEXT), MM_ISOTROPIC);
}
