/*
 * Pins down the arithmetic, tolerances and edge rules of the small geometry types: points and
 * sizes in doubles, rectangles in doubles, and rectangles of unsigned cells. In both rectangle
 * types top is the larger y and edges belong to the rectangle, so a point or a line still has
 * bounds that can meet others. Many tests walk a table of named cases, run each through the
 * method, and often repeat it with the operands swapped. Receivers are filled with other values
 * first, so a result that is not written shows up.
 */
#include "support/TvTestSupport.h"
#include "tvbase/DWRect.h"
#include "tvbase/Point2D.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/Rect2D.h"

#include <gtest/gtest.h>

#include <cmath>

#include <ostream>

// GoogleTest prints the value types by their members.
inline void PrintTo(const CPoint2D& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints, outside the unnamed namespace below.
static void PrintTo(const CRect2D& r, std::ostream* os)
{
    *os << "(l " << r.left << ", t " << r.top << ", r " << r.right << ", b " << r.bottom << ")";
}
static void PrintTo(const CDWRect& r, std::ostream* os)
{
    *os << "(l " << r.left << ", t " << r.top << ", r " << r.right << ", b " << r.bottom << ")";
}

namespace {

// -------------------------------------------------------------------------
// Points and sizes
// -------------------------------------------------------------------------

TEST(Point2D, EqualWithinTheToleranceOnEachCoordinate)
{
    struct Case {
        CPoint2D p, q;
        bool equal;
    };
    // The tolerance is absolute: a difference of 1e-10 still counts as equal and 2e-10 does not.
    // It does not grow with the coordinates, so 1e-3 at a million is a difference.
    const Case cases[] = {
        {{0, 0}, {0, 0}, true},
        {{0, 0}, {1e-10, -1e-10}, true},
        {{0, 0}, {2e-10, 0}, false},
        {{0, 0}, {0, -2e-10}, false},
        {{-3.5, 7}, {-3.5, 7}, true},
        {{1e6, 1e6}, {1e6, 1e6 + 1e-3}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, c.p == c.q);
        EXPECT_EQ(c.equal, c.q == c.p);
        EXPECT_EQ(!c.equal, c.p != c.q);
    }
}

TEST(Point2D, Arithmetic)
{
    CPoint2D p(1, 2);
    EXPECT_EQ(CPoint2D(4, 6), p + CPoint2D(3, 4));
    EXPECT_EQ(CPoint2D(-2, -2), p - CPoint2D(3, 4));
    p += CPoint2D(1, 1);
    EXPECT_EQ(CPoint2D(2, 3), p);
    p -= CPoint2D(2, 3);
    EXPECT_EQ(CPoint2D(0, 0), p);
    p.Offset(-1, 5);
    EXPECT_EQ(CPoint2D(-1, 5), p);
    EXPECT_EQ(0.0, CPoint2D().x);
    EXPECT_EQ(0.0, CPoint2D().y);
}

TEST(Point3D, ThirdValueCountsAndDefaultsToNoMeasure)
{
    // A difference of 5e-11 in z is inside the tolerance, just as for x and y.
    EXPECT_TRUE(CPoint3D(1, 2, 3) == CPoint3D(1, 2, 3 + 5e-11));
    EXPECT_TRUE(CPoint3D(1, 2, 3) != CPoint3D(1, 2, 4));
    EXPECT_TRUE(CPoint3D(1, 2, 3) != CPoint3D(1, 2.5, 3));
    const CPoint3D m(CPoint2D(4, 5));
    EXPECT_EQ(TV_NO_MEASURE, m.z);
    // The literal is checked beside the constant so that a change to the constant's value fails
    // here.
    EXPECT_EQ(-9999.0, m.z);
    EXPECT_EQ(CPoint2D(4, 5), m.ToPoint2D());
    EXPECT_EQ(12.5, CPoint3D(CPoint2D(4, 5), 12.5).z);
}

TEST(Size2D, Equality)
{
    EXPECT_TRUE(CSize2D(2, 3) == CSize2D(2, 3 + 1e-11));
    EXPECT_TRUE(CSize2D(2, 3) != CSize2D(3, 2));
    EXPECT_EQ(0.0, CSize2D().cx);
}

TEST(Point2Ds, ConstructionAddAndCopy)
{
    const CPoint2D src[] = {{1, 1}, {2, 2}, {3, 3}};
    CPoint2Ds a(src, 3);
    ASSERT_EQ(3, a.GetSize());
    EXPECT_EQ(CPoint2D(2, 2), a[1]);
    a.Add(4, 4);
    CPoint2D p(5, 5);
    a.Add(p);
    ASSERT_EQ(5, a.GetSize());
    EXPECT_EQ(CPoint2D(5, 5), a[4]);

    CPoint2Ds copy(a);
    copy[0] = CPoint2D(9, 9);
    EXPECT_EQ(CPoint2D(1, 1), a[0]);  // a deep copy

    // A null array, a zero count and a negative count each give an empty list.
    EXPECT_EQ(0, CPoint2Ds(nullptr, 3).GetSize());
    EXPECT_EQ(0, CPoint2Ds(src, 0).GetSize());
    EXPECT_EQ(0, CPoint2Ds(src, -1).GetSize());
    EXPECT_TRUE(a.IsKindOf(RUNTIME_CLASS(CObject)));
}

// -------------------------------------------------------------------------
// CRect2D
// -------------------------------------------------------------------------

TEST(Rect2D, EmptyAndNull)
{
    struct Case {
        const char* what;
        CRect2D rc;
        BOOL empty, null;
    };
    // Empty means that left < right and top > bottom do not both hold; null means that all four
    // sides are zero. So the bounds of a point away from the origin are empty but not null.
    // Comparisons with a NaN are false, so the test has to ask for a proper order and negate it;
    // asking for a wrong order would call the NaN row not empty.
    const Case cases[] = {
        {"ordinary", {0, 10, 10, 0}, FALSE, FALSE},
        {"default", {}, TRUE, TRUE},
        {"the bounds of a point", {5, 5, 5, 5}, TRUE, FALSE},
        {"a horizontal line", {0, 5, 10, 5}, TRUE, FALSE},
        {"a vertical line", {5, 10, 5, 0}, TRUE, FALSE},
        {"upside down", {0, 0, 10, 10}, TRUE, FALSE},
        {"right to left", {10, 10, 0, 0}, TRUE, FALSE},
        {"one value set", {0, 1, 0, 0}, TRUE, FALSE},
        {"a side that is not a number", {0, std::nan(""), 10, 0}, TRUE, FALSE},
    };
    for (const Case& c : cases) {
        // BOOL is an integer, so EXPECT_EQ wants exactly 1 for true, not just a value other than
        // zero.
        EXPECT_EQ(c.empty, c.rc.IsRectEmpty()) << c.what;
        EXPECT_EQ(c.null, c.rc.IsRectNull()) << c.what;
    }
    CRect2D rc(1, 2, 3, 0);
    rc.SetRectEmpty();
    EXPECT_TRUE(rc.IsRectNull());
    rc.SetRect(1, 2, 3, 0);
    rc.SetNULL();
    EXPECT_TRUE(rc.IsRectNull());
}

TEST(Rect2D, MeasuresCentreAndCorners)
{
    const CRect2D rc(-2, 10, 4, 2);
    EXPECT_EQ(6.0, rc.Width());
    EXPECT_EQ(8.0, rc.Height());  // top minus bottom
    EXPECT_EQ(CSize2D(6, 8), rc.Size());
    // The centre is the mean of opposite sides: (-2 + 4) / 2 = 1 and (10 + 2) / 2 = 6.
    EXPECT_EQ(CPoint2D(1, 6), rc.CenterPoint());
    EXPECT_EQ(CPoint2D(-2, 10), rc.TopLeft());
    EXPECT_EQ(CPoint2D(4, 2), rc.BottomRight());
    EXPECT_EQ(CPoint2D(4, 10), rc.TopRight());
    EXPECT_EQ(CPoint2D(-2, 2), rc.BottomLeft());
}

TEST(Rect2D, Normalisation)
{
    // Both pairs are the wrong way round here: left 10 exceeds right 0, and top 0 lies below
    // bottom 10. Each pair is swapped.
    CRect2D rc(10, 0, 0, 10);
    rc.NormalizeRect();
    EXPECT_EQ(CRect2D(0, 10, 10, 0), rc);
    rc.NormalizeRect();  // already in order: unchanged
    EXPECT_EQ(CRect2D(0, 10, 10, 0), rc);

    CRect2D geo(5, -1, -5, 1);
    geo.NormalizeGeoRect();
    EXPECT_EQ(CRect2D(-5, 1, 5, -1), geo);

    // From two corners, in any order.
    EXPECT_EQ(CRect2D(1, 7, 4, 2), CRect2D(CPoint2D(4, 2), CPoint2D(1, 7)));
    // These corners are bottom left and top right, so the sides must come from the smaller and
    // larger coordinate on each axis, not from the order of the arguments.
    EXPECT_EQ(CRect2D(1, 7, 4, 2), CRect2D(CPoint2D(1, 2), CPoint2D(4, 7)));
    CRect2D set;
    set.SetRect(CPoint2D(3, 3), CPoint2D(3, 3));
    EXPECT_EQ(CRect2D(3, 3, 3, 3), set);
}

TEST(Rect2D, PointContainmentIncludesTheEdges)
{
    const CRect2D rc(0, 10, 10, 0);
    EXPECT_TRUE(rc.PtInRect(CPoint2D(5, 5)));
    EXPECT_TRUE(rc.PtInRect(CPoint2D(0, 0)));
    EXPECT_TRUE(rc.PtInRect(CPoint2D(10, 10)));
    EXPECT_TRUE(rc.PtInRect(10, 3));
    // A millionth beyond the right edge is already outside.
    EXPECT_FALSE(rc.PtInRect(CPoint2D(10.000001, 3)));
    EXPECT_FALSE(rc.PtInRect(CPoint2D(5, -0.5)));
    // The bounds of a point hold that point.
    EXPECT_TRUE(CRect2D(5, 5, 5, 5).PtInRect(CPoint2D(5, 5)));
    EXPECT_TRUE(rc.Contain(CPoint2D(0, 5)));
}

TEST(Rect2D, RectangleContainment)
{
    const CRect2D rc(0, 10, 10, 0);
    struct Case {
        const char* what;
        CRect2D inner;
        BOOL contained;
    };
    // Points and lines count as contained although IsRectEmpty is true for them, so containment
    // must compare sides without first rejecting empty rectangles.
    const Case cases[] = {
        {"itself", {0, 10, 10, 0}, TRUE},
        {"inside", {2, 8, 8, 2}, TRUE},
        {"sharing an edge", {0, 5, 5, 0}, TRUE},
        {"a point on the edge", {10, 4, 10, 4}, TRUE},
        {"a line along the edge", {0, 10, 10, 10}, TRUE},
        {"overlapping", {5, 15, 15, 5}, FALSE},
        {"outside", {20, 30, 30, 20}, FALSE},
        {"larger", {-1, 11, 11, -1}, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.contained, rc.Contain(c.inner)) << c.what;
}

TEST(Rect2D, ClosedIntersectionOfDegenerateRectangles)
{
    const CRect2D a(0, 10, 10, 0);
    struct Case {
        const char* what;
        CRect2D b;
        BOOL meet;
        CRect2D result;
    };
    // The result takes the larger left and bottom and the smaller right and top, and the two meet
    // while left <= right and bottom <= top. For the shared edge that is left max(0, 10) = 10 and
    // right min(10, 20) = 10, a line of no width. The return value is TRUE there, so it cannot be
    // replaced by asking whether the result is empty.
    const Case cases[] = {
        {"overlapping", {5, 15, 15, 5}, TRUE, {5, 10, 10, 5}},
        {"sharing an edge", {10, 10, 20, 0}, TRUE, {10, 10, 10, 0}},
        {"sharing a corner", {10, 20, 20, 10}, TRUE, {10, 10, 10, 10}},
        {"a point inside", {5, 5, 5, 5}, TRUE, {5, 5, 5, 5}},
        {"a point on the edge", {10, 3, 10, 3}, TRUE, {10, 3, 10, 3}},
        {"a horizontal line across", {-5, 4, 15, 4}, TRUE, {0, 4, 10, 4}},
        {"a vertical line along the edge", {0, 20, 0, -5}, TRUE, {0, 10, 0, 0}},
        {"apart", {11, 10, 20, 0}, FALSE, {0, 0, 0, 0}},
        {"a point outside", {10.5, 3, 10.5, 3}, FALSE, {0, 0, 0, 0}},
        {"apart vertically", {0, -1, 10, -2}, FALSE, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.meet, a.IsIntersect(c.b)) << c.what;
        EXPECT_EQ(c.meet, c.b.IsIntersect(a)) << c.what;
        // The odd starting values prove that a failed intersection resets the receiver to zeros.
        CRect2D r(1, 2, 3, 4);
        EXPECT_EQ(c.meet, r.IntersectRect(a, c.b)) << c.what;
        EXPECT_EQ(c.result, r) << c.what;
        CRect2D s(1, 2, 3, 4);
        EXPECT_EQ(c.meet, s.IntersectRect(c.b, a)) << c.what;
        EXPECT_EQ(c.result, s) << c.what;
    }
    // Two points meet only where they coincide.
    CRect2D r;
    EXPECT_TRUE(r.IntersectRect(CRect2D(1, 1, 1, 1), CRect2D(1, 1, 1, 1)));
    EXPECT_FALSE(r.IntersectRect(CRect2D(1, 1, 1, 1), CRect2D(2, 1, 2, 1)));
}

TEST(Rect2D, IntersectionWithItselfAsOperand)
{
    // The receiver is also an operand, first on the left and then on the right. Clearing it before
    // both operands are read would lose the input.
    CRect2D r(0, 10, 10, 0);
    EXPECT_TRUE(r.IntersectRect(r, CRect2D(5, 15, 15, 5)));
    EXPECT_EQ(CRect2D(5, 10, 10, 5), r);
    CRect2D s(5, 15, 15, 5);
    EXPECT_TRUE(s.IntersectRect(CRect2D(0, 10, 10, 0), s));
    EXPECT_EQ(CRect2D(5, 10, 10, 5), s);
}

TEST(Rect2D, UnionIgnoringEmptyOperands)
{
    const CRect2D a(0, 10, 10, 0);
    struct Case {
        const char* what;
        CRect2D x, y;
        BOOL ok;
        CRect2D result;
    };
    // An operand without area is skipped: the far point at (50, 50) leaves the other rectangle as
    // it was. If both are skipped, the receiver becomes null and the call returns FALSE.
    const Case cases[] = {
        {"two rectangles", a, {5, 20, 20, 5}, TRUE, {0, 20, 20, 0}},
        {"a far point is passed over", a, {50, 50, 50, 50}, TRUE, a},
        {"a point first is passed over", {50, 50, 50, 50}, a, TRUE, a},
        {"the null rectangle is passed over", {}, a, TRUE, a},
        {"a line is passed over", a, {-5, 20, 30, 20}, TRUE, a},
        {"both empty: null", {1, 1, 1, 1}, {3, 4, 3, 4}, FALSE, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CRect2D r(7, 7, 7, 7);
        EXPECT_EQ(c.ok, r.UnionRect(c.x, c.y)) << c.what;
        EXPECT_EQ(c.result, r) << c.what;
        CRect2D s(7, 7, 7, 7);
        // Passing TRUE must match the call above, which leaves the argument to its default.
        EXPECT_EQ(c.ok, s.UnionRect(c.x, c.y, TRUE)) << c.what;
        EXPECT_EQ(c.result, s) << c.what;
    }
}

TEST(Rect2D, UnionCountingEveryOperand)
{
    const CRect2D a(0, 10, 10, 0);
    struct Case {
        const char* what;
        CRect2D x, y;
        BOOL ok;
        CRect2D result;
    };
    // With FALSE, every operand takes part, whatever its area. The return value only tells whether
    // the result has area: (1, 2) and (5, 2) give a width of 4 and a height of 0, so the call
    // returns FALSE although the receiver holds usable bounds. A null rectangle pulls the result
    // to the origin: left min(0, 2) = 0 and bottom min(0, 3) = 0.
    const Case cases[] = {
        {"two rectangles", a, {5, 20, 20, 5}, TRUE, {0, 20, 20, 0}},
        {"a far point widens the rectangle", a, {50, 50, 50, 50}, TRUE, {0, 50, 50, 0}},
        {"the bounds of two points add up", {1, 1, 1, 1}, {3, 4, 3, 4}, TRUE, {1, 4, 3, 1}},
        {"the null rectangle counts as the origin", {}, {2, 5, 4, 3}, TRUE, {0, 5, 4, 0}},
        {"two points on a horizontal: set, but empty", {1, 2, 1, 2}, {5, 2, 5, 2}, FALSE, {1, 2, 5, 2}},
        {"one point twice", {1, 2, 1, 2}, {1, 2, 1, 2}, FALSE, {1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        CRect2D r(7, 7, 7, 7);
        EXPECT_EQ(c.ok, r.UnionRect(c.x, c.y, FALSE)) << c.what;
        EXPECT_EQ(c.result, r) << c.what;
    }
    // The receiver may be an operand.
    CRect2D r(1, 1, 1, 1);
    r.UnionRect(r, CRect2D(3, 4, 3, 4), FALSE);
    EXPECT_EQ(CRect2D(1, 4, 3, 1), r);
}

TEST(Rect2D, UnionWithAPoint)
{
    // The bounds of a single point are a valid start. Adding (5, -1) moves only right and bottom,
    // while left and top stay at 2.
    CRect2D r(2, 2, 2, 2);
    r.UnionPoint(CPoint2D(5, -1));
    EXPECT_EQ(CRect2D(2, 2, 5, -1), r);
    r.UnionPoint(CPoint2D(3, 0));  // inside: no change
    EXPECT_EQ(CRect2D(2, 2, 5, -1), r);
    r.UnionPoint(CPoint2D(-4, 9));
    EXPECT_EQ(CRect2D(-4, 9, 5, -1), r);
}

TEST(Rect2D, UnionRotateBoundsTheTurnedRectangle)
{
    // The result is the upright box around the four turned corners. Positive angles run
    // counter-clockwise with y upwards: at -90 degrees (x, y) goes to (y, -x), so (10, 0) lands on
    // (0, -10) and (11, 1) on (1, -11). At 45 degrees the corner (1, 1) lands on an axis at
    // distance sqrt(2).
    const struct {
        CRect2D rc;
        CPoint2D centre;
        double degrees;
        CRect2D expected;
    } cases[] = {
        {CRect2D(0, 2, 4, 0), CPoint2D(2, 1), 0, CRect2D(0, 2, 4, 0)},
        {CRect2D(0, 2, 4, 0), CPoint2D(2, 1), 90, CRect2D(1, 3, 3, -1)},
        {CRect2D(0, 2, 4, 0), CPoint2D(0, 0), 180, CRect2D(-4, 0, 0, -2)},
        {CRect2D(-1, 1, 1, -1), CPoint2D(0, 0), 45, CRect2D(-std::sqrt(2.0), std::sqrt(2.0), std::sqrt(2.0), -std::sqrt(2.0))},
        // Turning about a point outside moves the rectangle.
        {CRect2D(10, 1, 11, 0), CPoint2D(0, 0), -90, CRect2D(0, -10, 1, -11)},
    };
    for (const auto& c : cases) {
        CRect2D r = c.rc;
        // The table holds degrees, but UnionRotate takes radians. Sine and cosine of these angles
        // are not exact in doubles, hence the comparisons with a margin.
        r.UnionRotate(c.centre, c.degrees * 3.14159265358979323846 / 180.0);
        EXPECT_NEAR(c.expected.left, r.left, 1e-12) << c.degrees;
        EXPECT_NEAR(c.expected.top, r.top, 1e-12) << c.degrees;
        EXPECT_NEAR(c.expected.right, r.right, 1e-12) << c.degrees;
        EXPECT_NEAR(c.expected.bottom, r.bottom, 1e-12) << c.degrees;
    }
}

TEST(Rect2D, InflationOffsetAndComparison)
{
    CRect2D r(0, 10, 10, 0);
    // Inflating raises top and lowers bottom, since y grows upwards: 10 + 2 = 12 and 0 - 2 = -2.
    r.InflateRect(1, 2);
    EXPECT_EQ(CRect2D(-1, 12, 11, -2), r);
    r.DeflateRect(1, 2);
    EXPECT_EQ(CRect2D(0, 10, 10, 0), r);
    r.InflateRect(0.5);
    EXPECT_EQ(CRect2D(-0.5, 10.5, 10.5, -0.5), r);
    // A point's bounds inflate to a square around it.
    CRect2D p(3, 3, 3, 3);
    p.InflateRect(1);
    EXPECT_EQ(CRect2D(2, 4, 4, 2), p);
    EXPECT_FALSE(p.IsRectEmpty());
    // Deflating past the centre turns the rectangle inside out: empty.
    p.DeflateRect(3, 3);
    // Starting from left 2 and right 4, the sides cross: 2 + 3 = 5 and 4 - 3 = 1.
    EXPECT_TRUE(p.IsRectEmpty());

    CRect2D o(0, 10, 10, 0);
    o.OffsetRect(5, -5);
    EXPECT_EQ(CRect2D(5, 5, 15, -5), o);

    const CRect2D a(0, 1, 1, 0);
    // The tops differ by 5e-11, which separates the exact operator from EqualRect with its
    // tolerance.
    const CRect2D b(0, 1 + 5e-11, 1, 0);
    EXPECT_TRUE(a != b);  // exact
    EXPECT_TRUE(a.EqualRect(b));  // within the tolerance
    EXPECT_FALSE(a.EqualRect(CRect2D(0, 1.001, 1, 0)));
}

// -------------------------------------------------------------------------
// CDWRect
// -------------------------------------------------------------------------

TEST(DWRect, NullInvalidAndMeasures)
{
    CDWRect r;
    EXPECT_TRUE(r.IsNull());
    EXPECT_FALSE(r.IsInvalid());
    r.SetRect(2, 9, 6, 3);
    EXPECT_FALSE(r.IsNull());
    EXPECT_FALSE(r.IsInvalid());
    // Width is right minus left, so columns 2 to 6 measure 4 although containment counts both end
    // columns.
    EXPECT_EQ(4u, r.Width());
    EXPECT_EQ(6u, r.Height());
    // Either axis out of order is enough: here left exceeds right, and in the next line top is
    // below bottom.
    EXPECT_TRUE(CDWRect(6, 9, 2, 3).IsInvalid());
    EXPECT_TRUE(CDWRect(2, 3, 6, 9).IsInvalid());
    EXPECT_FALSE(CDWRect(4, 4, 4, 4).IsInvalid());  // one cell
    r.SetNULL();
    EXPECT_TRUE(r.IsNull());
}

TEST(DWRect, ClosedContainmentAndIntersection)
{
    const CDWRect a(0, 10, 10, 0);
    EXPECT_TRUE(a.PtInRect(10, 10));
    EXPECT_TRUE(a.PtInRect(0, 0));
    EXPECT_FALSE(a.PtInRect(11, 5));
    EXPECT_TRUE(a.Contain(CDWRect(10, 5, 10, 5)));
    EXPECT_TRUE(a.Contain(a));
    EXPECT_FALSE(a.Contain(CDWRect(5, 11, 6, 5)));

    struct Case {
        const char* what;
        CDWRect b;
        BOOL meet;
        CDWRect result;
    };
    const Case cases[] = {
        {"overlapping", {5, 15, 15, 5}, TRUE, {5, 10, 10, 5}},
        {"sharing an edge", {10, 10, 20, 0}, TRUE, {10, 10, 10, 0}},
        {"sharing a corner cell", {10, 20, 20, 10}, TRUE, {10, 10, 10, 10}},
        {"one cell inside", {3, 4, 3, 4}, TRUE, {3, 4, 3, 4}},
        {"apart", {11, 10, 20, 0}, FALSE, {0, 0, 0, 0}},
        {"apart vertically", {0, 20, 10, 11}, FALSE, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.meet, a.IsIntersect(c.b)) << c.what;
        EXPECT_EQ(c.meet, c.b.IsIntersect(a)) << c.what;
        CDWRect r(1, 2, 3, 4);
        EXPECT_EQ(c.meet, r.IntersectRect(a, c.b)) << c.what;
        EXPECT_EQ(c.result, r) << c.what;
    }
}

TEST(DWRect, Union)
{
    CDWRect r;
    r.UnionRect(CDWRect(0, 10, 10, 0), CDWRect(5, 20, 30, 5));
    EXPECT_EQ(CDWRect(0, 20, 30, 0), r);
    // Single cells count in this union, which has no switch to skip them.
    r.UnionRect(CDWRect(4, 4, 4, 4), CDWRect(7, 9, 7, 9));
    EXPECT_EQ(CDWRect(4, 9, 7, 4), r);
    // Values above 2^31 stay unsigned.
    r.UnionRect(CDWRect(0x80000000u, 0xFFFFFFFFu, 0x90000000u, 0x80000000u), CDWRect(1, 2, 3, 1));
    // Read as signed numbers, 0x80000000 would be negative and would wrongly win over 1 as the
    // smaller left side.
    EXPECT_EQ(CDWRect(1, 0xFFFFFFFFu, 0x90000000u, 1), r);
}

}  // namespace
