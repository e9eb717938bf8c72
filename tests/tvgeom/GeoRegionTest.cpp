/*
 * Checks CGeoRegion from building rings through measuring, point tests and set operations to
 * clipping and the stored form. Regions are mostly parsed from WKT by the Region helper, changed
 * or combined, then compared by area or with an expected shape. The even-odd rule underlies the
 * expected values: a spot belongs to the region when an odd number of rings enclose it, whatever
 * their direction. Set operations write to their receiver and return FALSE both when nothing is
 * left and on failure; the first empties the receiver, the second leaves it alone. The later tests
 * fill what a region keeps between calls, then change its points.
 */
#include "GeomTestUtil.h"
#include "tvgeom/PreparedRegion.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <memory>

using geomtest::Line;
using geomtest::Region;
using geomtest::SameArea;
using geomtest::SameLine;

namespace {

const char* kSquare = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";
const char* kSquareWithHole = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (3 3, 7 3, 7 7, 3 7, 3 3))";

}  // namespace

// The points form a 3-4-5 right triangle, so the area is 4 x 3 / 2 = 6 and the perimeter 3 + 4 + 5
// = 12. The closing point is added by MakePolygon, which is why three points go in and four are
// stored.
TEST(GeoRegion, RingsAreClosedAndRefusedBelowThreePoints)
{
    const CPoint2D tri[3] = {{0, 0}, {4, 0}, {0, 3}};
    CGeoRegion r;
    ASSERT_TRUE(r.MakePolygon(tri, 3, 1, 1));
    EXPECT_EQ(4, r.GetPointCount());
    EXPECT_EQ(r.GetPoints()[0], r.GetPoints()[3]);
    EXPECT_DOUBLE_EQ(6.0, r.GetArea());
    EXPECT_DOUBLE_EQ(12.0, r.GetPerimeter());

    // The refusals run on a region that already holds the triangle, so a ring cleared or
    // overwritten before the arguments were checked would show in the point count.
    EXPECT_FALSE(r.MakePolygon(tri, 2));
    EXPECT_FALSE(r.MakePolygon(nullptr, 3));
    EXPECT_EQ(4, r.GetPointCount()) << "a refused ring leaves the region as it was";
    EXPECT_FALSE(r.AddSubPolygon(tri, 2));
    // One count below three is enough to refuse the whole call, although the first ring of three
    // points is usable. The region still has its single triangle.
    const long counts[2] = {3, 2};
    const CPoint2D five[5] = {{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 6}};
    EXPECT_FALSE(r.MakePolyPolygon(five, counts, 2));
    EXPECT_EQ(1, r.GetSubCount());
}

// The second argument is the number of segments per side: 1 gives four corners and the closing
// point, 72 gives 4 x 72 + 1 = 289 points. The added points lie on the sides, so the area stays
// 200, though only within rounding.
TEST(GeoRegion, RectangleRegionFollowsSegmentsAndAngle)
{
    CGeoRegion r;
    ASSERT_TRUE(r.MakeRectRegion(CRect2D(0, 10, 20, 0), 1, 0));
    EXPECT_EQ(5, r.GetPointCount());
    EXPECT_DOUBLE_EQ(200.0, r.GetArea());
    EXPECT_EQ(CRect2D(0, 10, 20, 0), r.GetBounds());

    ASSERT_TRUE(r.MakeRectRegion(CRect2D(0, 10, 20, 0), 72));
    EXPECT_EQ(4 * 72 + 1, r.GetPointCount());
    EXPECT_NEAR(200.0, r.GetArea(), 1e-9);

    // A quarter turn about the centre (10, 5) swaps width and height.
    ASSERT_TRUE(r.MakeRectRegion(CRect2D(0, 10, 20, 0), 1, 3.14159265358979323846 / 2));
    // Half the width is 10 and half the height 5. After the turn x runs from 10 - 5 to 10 + 5 and
    // y from 5 - 10 to 5 + 10, so the bottom drops below zero.
    const CRect2D b = r.GetBounds();
    EXPECT_NEAR(5.0, b.left, 1e-9);
    EXPECT_NEAR(15.0, b.right, 1e-9);
    EXPECT_NEAR(-5.0, b.bottom, 1e-9);
    EXPECT_NEAR(15.0, b.top, 1e-9);
}

TEST(GeoRegion, PointInRegionUsesTheEvenOddRule)
{
    // An island inside the hole of a square with a hole.
    CGeoRegion r = Region("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 8 2, 8 8, 2 8, 2 2), (4 4, 6 4, 6 6, 4 6))");
    // Counting the enclosing rings gives one for (1, 1), two for (3, 3), three for (5, 5) and none
    // for the last two. Odd counts are inside. No point lies on an outline, so the flag passed to
    // PtInRegion has no say here.
    struct Case {
        double x, y;
        BOOL in;
    } cases[] = {
        {1, 1, TRUE},    // between outer ring and hole
        {3, 3, FALSE},   // in the hole
        {5, 5, TRUE},    // on the island
        {11, 5, FALSE},  // outside
        {-1, -1, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.in, r.PtInRegion(CPoint2D(c.x, c.y), 1)) << c.x << "," << c.y;
}

// With flag 1 a point on an outline counts as inside, with 0 as outside. The points cover a side
// and a corner of the shell and two sides of the hole, since a hole's outline follows the same
// flag. A region without rings has no outline, so even flag 1 gives FALSE.
TEST(GeoRegion, PointOnOutlineCountsAsTheFlagSays)
{
    CGeoRegion r = Region(kSquareWithHole);
    for (const CPoint2D& p : {CPoint2D(0, 5), CPoint2D(10, 10), CPoint2D(3, 5), CPoint2D(5, 7)}) {
        EXPECT_TRUE(r.PtInRegion(p, 1)) << p.x << "," << p.y;
        EXPECT_FALSE(r.PtInRegion(p, 0)) << p.x << "," << p.y;
    }
    EXPECT_FALSE(CGeoRegion().PtInRegion(CPoint2D(0, 0), 1));
}

TEST(GeoRegion, AreaIsTheEvenOddArea)
{
    // Each expected area follows from how often a spot is enclosed. Two 4 x 4 squares overlapping
    // in a 2 x 2 corner give 16 + 16 - 2 x 4 = 24, because the overlap is taken from both. The bow
    // tie has two lobes of area 1 running in opposite directions; a plain signed sum would cancel
    // them to 0, so crossings have to be resolved before summing.
    struct Case {
        const char* wkt;
        double area;
    } cases[] = {
        {kSquare, 100.0},
        {kSquareWithHole, 84.0},
        // Rings need no orientation: a clockwise hole or shell is the same.
        {"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (3 3, 3 7, 7 7, 7 3, 3 3))", 84.0},
        // Two parts apart.
        {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 7 5, 7 7, 5 7, 5 5)))", 5.0},
        // Two overlapping parts: the overlap is enclosed twice, so outside.
        {"MULTIPOLYGON (((0 0, 4 0, 4 4, 0 4, 0 0)), ((2 2, 6 2, 6 6, 2 6, 2 2)))", 24.0},
        // A self-crossing ring: both lobes of the bow tie.
        {"POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))", 2.0},
        // Two parts sharing an edge.
        {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((1 0, 2 0, 2 1, 1 1, 1 0)))", 2.0},
        // Nesting three deep, with a sibling in the hole and one beside.
        {"MULTIPOLYGON (((0 0, 20 0, 20 20, 0 20, 0 0)), ((2 2, 18 2, 18 18, 2 18, 2 2)),"
         " ((4 4, 6 4, 6 6, 4 6, 4 4)), ((10 4, 12 4, 12 6, 10 6, 10 4)), ((30 0, 31 0, 31 1, 30 0)))",
         400.0 - 256.0 + 4.0 + 4.0 + 0.5},
        // An inner ring whose lowest vertex lies level with a vertex of the
        // outer ring, and one whose lowest side is level with the outer's.
        {"MULTIPOLYGON (((5 0, 10 5, 5 10, 0 5, 5 0)), ((2 5, 4 5, 3 6, 2 5)))", 50.0 - 1.0},
        {"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((12 0, 14 0, 14 2, 12 2, 12 0)),"
         " ((2 0.5, 4 0.5, 4 2, 2 0.5)))",
         100.0 + 4.0 - 1.5},
        // An inner ring touching the outer one at a vertex, and one lying
        // along part of its side.
        {"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((0 0, 2 1, 1 2, 0 0)))", 100.0 - 1.5},
        {"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((2 0, 4 0, 4 2, 2 2, 2 0)))", 96.0},
        // Parts touching at a corner, and a hole touching its shell at two
        // vertices (which cuts the polygon in two).
        {"MULTIPOLYGON (((0 0, 2 0, 2 2, 0 2, 0 0)), ((2 2, 4 2, 4 4, 2 4, 2 2)))", 8.0},
        {"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((0 0, 10 10, 2 8, 0 0)))", 70.0},
        // A keyhole: one ring running out along a cut and back.
        {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0, 2 2, 2 8, 8 8, 8 2, 2 2, 0 0))", 64.0},
        // A ring with a spike, and a figure eight through one point.
        {"POLYGON ((0 0, 4 0, 4 4, 2 4, 2 6, 2 4, 0 4, 0 0))", 16.0},
        {"POLYGON ((0 0, 1 1, 2 0, 1 -1, 0 0, -1 1, -2 0, -1 -1, 0 0))", 4.0},
        // A zigzag whose every tooth crosses the way back: the triangles
        // between the crossings, alternately in and out.
        {"POLYGON ((0 -1, 1 1, 2 -1, 3 1, 3 0, 0 0, 0 -1))", 0.25 + 0.5 + 0.5 + 0.25},
    };
    // The message prints the WKT because the cases have no names. The tolerance leaves room for
    // rounding at computed crossing points but not for a missing lobe or ring.
    for (const Case& c : cases)
        EXPECT_NEAR(c.area, Region(c.wkt).GetArea(), 1e-9) << c.wkt;
}

TEST(GeoRegion, ManyNestedRingsAlternateBetweenInsideAndOutside)
{
    // Concentric squares and circles, given in a shuffled order and with
    // both orientations; each even ring is a shell and each odd ring a hole.
    for (bool circles : {false, true}) {
        SCOPED_TRACE(circles ? "circles" : "squares");
        // With 301 rings the outermost and the innermost are both shells, as k = 300 and k = 0 are
        // each an even number of steps from the outside.
        const int n = 301;
        std::vector<int> order(n);
        // 137 and 301 have no common factor, so k * 137 mod 301 hits each index from 0 to 300
        // once. The order starts 0, 137, 274, 110, which means rings arrive neither from the
        // inside out nor from the outside in, and nesting cannot be read from their position in
        // the list.
        for (int k = 0; k < n; ++k)
            order[k] = (k * 137) % n;
        std::vector<CPoint2D> pts;
        std::vector<long> counts;
        double expected = 0.0;
        for (int k : order) {
            const double r = 1.0 + k;
            const int m = circles ? 24 : 4;
            std::vector<CPoint2D> ring;
            for (int i = 0; i < m; ++i) {
                // The half step puts the first vertex at pi / m. For the squares that is 45
                // degrees, so their sides run parallel to the axes and many vertices share a
                // height within rounding.
                const double t = 2 * M_PI * (i + 0.5) / m;
                ring.emplace_back(r * std::cos(t), r * std::sin(t));
            }
            // Reversing each third ring mixes directions independently of the shell and hole
            // roles, which alternate by two. Code that trusted the direction would get the sum
            // wrong.
            if (k % 3 == 0)
                std::reverse(ring.begin(), ring.end());
            // A regular m-gon consists of m triangles with two sides r and the angle 2 pi / m
            // between them. For m = 4 and r = 1 this gives 0.5 x 4 x 1 x 1 = 2, the square with
            // half diagonal 1.
            const double a = 0.5 * m * r * r * std::sin(2 * M_PI / m);
            // The outermost ring (k = n - 1, even from the outside) is a shell.
            expected += ((n - 1 - k) % 2 == 0) ? a : -a;
            pts.insert(pts.end(), ring.begin(), ring.end());
            counts.push_back(m);
        }
        CGeoRegion region;
        // The rings go in as a flat list, with no closing points and no word on which is a hole,
        // so the region has to work out the nesting itself.
        ASSERT_TRUE(region.MakePolyPolygon(pts.data(), counts.data(), n));
        // The tolerance is relative because the sums are large, yet still finer than one ring. For
        // the squares the total is 301 x 302 = 90902, so about 0.09 is allowed, while the
        // innermost square alone has area 2.
        EXPECT_NEAR(expected, region.GetArea(), 1e-6 * expected);
        EXPECT_TRUE(region.IsValid());
        // Towards a vertex: a point between the outermost two rings is
        // inside, one between the next two is not.
        const double t = M_PI / (circles ? 24 : 4);
        // A ring reaches its full radius only towards its vertices; between them its sides lie
        // nearer the centre. In this direction 300.5 falls between the radii 300 and 301 and is
        // enclosed once, while 299.5 is enclosed twice.
        EXPECT_TRUE(region.PtInRegion(CPoint2D((n - 0.5) * std::cos(t), (n - 0.5) * std::sin(t)), 0));
        EXPECT_FALSE(region.PtInRegion(CPoint2D((n - 1.5) * std::cos(t), (n - 1.5) * std::sin(t)), 0));
    }
}

// IsEmpty asks whether there are points, IsValid whether they enclose something. A flat ring is
// therefore neither empty nor valid, its area is exactly zero, and GetCenterPoint fails as there
// is no inside to choose a point from.
TEST(GeoRegion, DegenerateRegionsHaveNoAreaAndAreNotValid)
{
    EXPECT_FALSE(CGeoRegion().IsValid());
    EXPECT_TRUE(CGeoRegion().IsEmpty());
    EXPECT_EQ(0.0, CGeoRegion().GetArea());
    // All points on one line, or all the same point.
    for (const char* wkt : {"POLYGON ((0 0, 5 0, 10 0, 0 0))", "POLYGON ((1 1, 1 1, 1 1, 1 1))"}) {
        const CGeoRegion r = Region(wkt);
        EXPECT_FALSE(r.IsEmpty()) << wkt;
        EXPECT_FALSE(r.IsValid()) << wkt;
        EXPECT_EQ(0.0, r.GetArea()) << wkt;
        CPoint2D c;
        EXPECT_FALSE(r.GetCenterPoint(c)) << wkt;
    }
}

// One set operation with its outcome. Mode 0 is a minus b, 1 is the intersection and 2 the union;
// the order of a and b matters only for mode 0.
struct OverlayCase {
    const char* name;
    const char* a;
    const char* b;
    int mode;
    const char* expected;  // nullptr: nothing is left
};

// Carries one OverlayCase per test, so each row of the table runs and is reported separately.
class RegionOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(RegionOverlay, GivesTheExpectedArea)
{
    const OverlayCase& c = GetParam();
    CGeoRegion out;
    // The ID is set before the operation, which replaces the receiver's rings. The check at the
    // end would catch an ID overwritten along with them.
    out.SetID(77);
    const BOOL ok = out.IntersectRegion(Region(c.a), Region(c.b), c.mode);
    // Intersection and difference by a region prepared once (a for the
    // intersection, b for the difference) give the same rings point for
    // point.
    if (c.mode == 0 || c.mode == 1) {
        // The prepared region takes the place of a for the intersection and of b, the part cut
        // away, for the difference. The remaining operand is then handed to ClipRegion. The union
        // has no prepared counterpart here, so mode 2 skips this block.
        const CGeoRegion region = Region(c.mode == 1 ? c.a : c.b);
        const tv::PreparedRegion prepared(region);
        CGeoRegion cut;
        EXPECT_EQ(ok, prepared.ClipRegion(Region(c.mode == 1 ? c.b : c.a), cut, c.mode));
        // Comparing the points in order is stricter than comparing areas: the same shape started
        // at another vertex would fail.
        EXPECT_EQ(std::vector<CPoint2D>(out.GetPoints(), out.GetPoints() + out.GetPointCount()),
                  std::vector<CPoint2D>(cut.GetPoints(), cut.GetPoints() + cut.GetPointCount()));
        // The point lists do not show where one ring ends and the next begins, so the ring count
        // is compared as well.
        EXPECT_EQ(out.GetSubCount(), cut.GetSubCount());
    }
    // Nothing left is reported as FALSE with an emptied receiver. This differs from a failed call,
    // which keeps the receiver's old rings.
    if (!c.expected) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(out.IsEmpty());
    } else {
        ASSERT_TRUE(ok);
        EXPECT_TRUE(SameArea(out, c.expected));
    }
    EXPECT_EQ(77, out.GetID()) << "the receiver keeps its own ID";
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique, so a new row must keep to that. Expected
// corners can be worked out by hand: in the last case the hole's edge from (0, 0) to (2, 8) meets
// the clip line y = 5 at x = 5 x 2 / 8 = 1.25, and the diagonal meets it at (5, 5).
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionOverlay,
    ::testing::Values(
        OverlayCase{"DifferenceOverlapping", kSquare, "POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))", 0,
                    "POLYGON ((0 0, 10 0, 10 5, 5 5, 5 10, 0 10, 0 0))"},
        OverlayCase{"IntersectionOverlapping", kSquare, "POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))", 1,
                    "POLYGON ((5 5, 10 5, 10 10, 5 10, 5 5))"},
        OverlayCase{"UnionOverlapping", kSquare, "POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))", 2,
                    "POLYGON ((0 0, 10 0, 10 5, 15 5, 15 15, 5 15, 5 10, 0 10, 0 0))"},
        OverlayCase{"DifferenceMakesAHole", kSquare, "POLYGON ((3 3, 7 3, 7 7, 3 7, 3 3))", 0, kSquareWithHole},
        OverlayCase{"IntersectionWithHole", kSquareWithHole, "POLYGON ((0 0, 5 0, 5 10, 0 10, 0 0))", 1,
                    "POLYGON ((0 0, 5 0, 5 3, 3 3, 3 7, 5 7, 5 10, 0 10, 0 0))"},
        OverlayCase{"UnionFillsTheHole", kSquareWithHole, "POLYGON ((2 2, 8 2, 8 8, 2 8, 2 2))", 2, kSquare},
        OverlayCase{"IntersectionOfMultiPart",
                    "MULTIPOLYGON (((0 0, 2 0, 2 2, 0 2, 0 0)), ((4 0, 6 0, 6 2, 4 2, 4 0)))",
                    "POLYGON ((1 -1, 5 -1, 5 1, 1 1, 1 -1))", 1,
                    "MULTIPOLYGON (((1 0, 2 0, 2 1, 1 1, 1 0)), ((4 0, 5 0, 5 1, 4 1, 4 0)))"},
        OverlayCase{"UnionOfTouchingSquares", "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))",
                    "POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))", 2, "POLYGON ((0 0, 2 0, 2 1, 0 1, 0 0))"},
        OverlayCase{"IntersectionOfTouchingSquaresIsEmpty", "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))",
                    "POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))", 1, nullptr},
        OverlayCase{"IntersectionOfDisjointIsEmpty", kSquare, "POLYGON ((20 20, 30 20, 30 30, 20 30, 20 20))", 1,
                    nullptr},
        OverlayCase{"DifferenceOfDisjointKeepsA", kSquare, "POLYGON ((20 20, 30 20, 30 30, 20 30, 20 20))", 0,
                    kSquare},
        OverlayCase{"UnionOfDisjointKeepsBoth", "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))",
                    "POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))", 2,
                    "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 6 5, 6 6, 5 6, 5 5)))"},
        OverlayCase{"DifferenceOfCoveredIsEmpty", "POLYGON ((3 3, 7 3, 7 7, 3 7, 3 3))", kSquare, 0, nullptr},
        OverlayCase{"EmptyOperandIntersectsToNothing", kSquare, "POLYGON EMPTY", 1, nullptr},
        OverlayCase{"EmptyOperandUnionKeepsTheOther", "POLYGON EMPTY", kSquare, 2, kSquare},
        OverlayCase{"BowTieIsTakenEvenOdd", "POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))",
                    "POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))", 1,
                    "MULTIPOLYGON (((0 0, 1 1, 0 2, 0 0)), ((2 0, 2 2, 1 1, 2 0)))"},
        // Rings that touch at vertices: parts at a corner, a hole at its
        // shell, and a hole whose two touches cut its polygon in two.
        OverlayCase{"IntersectionOfPartsTouchingAtACorner",
                    "MULTIPOLYGON (((0 0, 2 0, 2 2, 0 2, 0 0)), ((2 2, 4 2, 4 4, 2 4, 2 2)))",
                    "POLYGON ((1 1, 3 1, 3 3, 1 3, 1 1))", 1,
                    "MULTIPOLYGON (((1 1, 2 1, 2 2, 1 2, 1 1)), ((2 2, 3 2, 3 3, 2 3, 2 2)))"},
        OverlayCase{"IntersectionOfAHoleTouchingItsShell",
                    "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((0 0, 4 2, 2 4, 0 0)))",
                    "POLYGON ((0 0, 5 0, 5 5, 0 5, 0 0))", 1,
                    "MULTIPOLYGON (((0 0, 5 0, 5 5, 0 5, 0 0)), ((0 0, 4 2, 2 4, 0 0)))"},
        OverlayCase{"IntersectionOfAHoleCuttingItsPolygonInTwo",
                    "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((0 0, 10 10, 2 8, 0 0)))",
                    "POLYGON ((0 0, 10 0, 10 5, 0 5, 0 0))", 1,
                    "MULTIPOLYGON (((0 0, 10 0, 10 5, 5 5, 0 0)), ((0 0, 1.25 5, 0 5, 0 0)))"}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

// The receiver is once the first operand and once the second. Both work only if the operands are
// read in full before the receiver's rings are replaced. The difference keeps x from 0 to 5, the
// intersection x from 5 to 10, so mixing up the operands would show as well.
TEST(GeoRegion, OverlayReceiverMayBeAnOperand)
{
    CGeoRegion a = Region(kSquare);
    const CGeoRegion b = Region("POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0))");
    ASSERT_TRUE(a.IntersectRegion(a, b, 0));
    EXPECT_TRUE(SameArea(a, "POLYGON ((0 0, 5 0, 5 10, 0 10, 0 0))"));

    CGeoRegion c = Region(kSquare);
    ASSERT_TRUE(c.IntersectRegion(b, c, 1));
    EXPECT_TRUE(SameArea(c, "POLYGON ((5 0, 10 0, 10 10, 5 10, 5 0))"));
}

// 3 and -1 lie just outside the modes 0 to 2. The area of 100 shows that the receiver is not
// emptied, so a caller can tell this from an intersection that left nothing.
TEST(GeoRegion, UnknownModeFailsAndChangesNothing)
{
    CGeoRegion r = Region(kSquare);
    EXPECT_FALSE(r.IntersectRegion(Region(kSquare), Region(kSquare), 3));
    EXPECT_FALSE(r.IntersectRegion(Region(kSquare), Region(kSquare), -1));
    EXPECT_DOUBLE_EQ(100.0, r.GetArea());
}

// The squares share the 2 x 2 corner around (3, 3), so 16 + 16 - 2 x 4 = 24 remains, with one test
// point taken from each side and one from the overlap.
TEST(GeoRegion, SymmetricDifferenceKeepsThePartsInExactlyOne)
{
    CGeoRegion r;
    ASSERT_TRUE(r.SymDifferenceRegion(Region("POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0))"),
                                      Region("POLYGON ((2 2, 6 2, 6 6, 2 6, 2 2))")));
    EXPECT_NEAR(24.0, r.GetArea(), 1e-9);
    EXPECT_FALSE(r.PtInRegion(CPoint2D(3, 3), 0));
    EXPECT_TRUE(r.PtInRegion(CPoint2D(1, 1), 0));
    EXPECT_TRUE(r.PtInRegion(CPoint2D(5, 5), 0));

    // Equal regions cancel out. The receiver still holds the previous result at this point, so
    // being empty afterwards shows that the old rings were dropped.
    EXPECT_FALSE(r.SymDifferenceRegion(Region(kSquare), Region(kSquare)));
    EXPECT_TRUE(r.IsEmpty());
}

// GetSubPolygon takes its pointer by reference. Given null it creates a region that the caller
// must delete, hence the unique_ptr; given a region it fills that one and leaves the pointer
// alone.
TEST(GeoRegion, SubPolygonsCopyOutAndRemove)
{
    const CGeoRegion r = Region("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 7 5, 7 7, 5 7, 5 5)))");
    CGeoRegion* part = nullptr;
    ASSERT_TRUE(r.GetSubPolygon(1, part));
    std::unique_ptr<CGeoRegion> owned(part);
    EXPECT_EQ(1, part->GetSubCount());
    EXPECT_DOUBLE_EQ(4.0, part->GetArea());

    CGeoRegion given;
    CGeoRegion* into = &given;
    ASSERT_TRUE(r.GetSubPolygon(0, into));
    EXPECT_EQ(&given, into) << "a given region is filled, not replaced";
    EXPECT_DOUBLE_EQ(1.0, given.GetArea());

    // The valid indexes are 0 and 1. On a bad index the pointer stays null, so the caller has
    // nothing to free.
    CGeoRegion* none = nullptr;
    EXPECT_FALSE(r.GetSubPolygon(2, none));
    EXPECT_EQ(nullptr, none);

    CGeoRegion copy = r;
    ASSERT_TRUE(copy.RemoveSubPolygon(0));
    EXPECT_EQ(1, copy.GetSubCount());
    // Removing the first part must shrink the bounds to the second, which reads left 5, top 7,
    // right 7, bottom 5. The remaining ring moves down to index 0, so index 1 is refused from here
    // on.
    EXPECT_EQ(CRect2D(5, 7, 7, 5), copy.GetBounds());
    EXPECT_FALSE(copy.RemoveSubPolygon(1));
    EXPECT_EQ(5, copy.GetSubPointCount(0));
    EXPECT_EQ(nullptr, copy.GetSubPointer(1));
}

// The U has area 100 - 48 = 52 and its centroid lies at x = 5, y = (500 - 288) / 52, about 4.08.
// That is in the notch, which spans x from 2 to 8 above y = 2, so returning the centroid would
// fail. Flag 0 also rules out a point on the outline.
TEST(GeoRegion, CenterPointLiesInsideAConcaveRegion)
{
    // A U shape whose centroid lies in the notch.
    const CGeoRegion u = Region("POLYGON ((0 0, 10 0, 10 10, 8 10, 8 2, 2 2, 2 10, 0 10, 0 0))");
    CPoint2D c;
    ASSERT_TRUE(u.GetCenterPoint(c));
    EXPECT_TRUE(u.PtInRegion(c, 0)) << c.x << "," << c.y;

    ASSERT_TRUE(Region(kSquare).GetCenterPoint(c));
    EXPECT_NEAR(5.0, c.x, 1e-9);
    EXPECT_NEAR(5.0, c.y, 1e-9);
}

// The centre is the point passed in, not the middle of the region; a half turn about its own
// middle would leave this square in place. About the origin (x, y) becomes (-x, -y), and the
// bounds have to follow. The checks allow rounding, as the sine of this pi is not exactly zero.
TEST(GeoRegion, RotateTurnsAboutTheCentre)
{
    CGeoRegion r = Region("POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))");
    ASSERT_TRUE(r.Rotate(CPoint2D(0, 0), 3.14159265358979323846));
    EXPECT_TRUE(SameArea(r, "POLYGON ((-1 0, -2 0, -2 -1, -1 -1, -1 0))"));
    EXPECT_NEAR(-2.0, r.GetBounds().left, 1e-12);
    EXPECT_NEAR(0.0, r.GetBounds().top, 1e-12);
}

// Each ring, hole or shell, becomes a closed part of the line. A region without rings has nothing
// to convert and gives FALSE.
TEST(GeoRegion, ConvertsToLineOfItsRings)
{
    CGeoLine line;
    ASSERT_TRUE(Region(kSquareWithHole).ConvertToLine(line));
    EXPECT_TRUE(SameLine(line, "MULTILINESTRING ((0 0, 10 0, 10 10, 0 10, 0 0), (3 3, 7 3, 7 7, 3 7, 3 3))"));
    EXPECT_FALSE(CGeoRegion().ConvertToLine(line));
}

TEST(GeoRegion, ClipCutsLinesAndRegionsInPlace)
{
    const CGeoRegion clip = Region(kSquare);

    // Clip takes the pointer by reference because it may have to put another object in its place,
    // so the geometry must come from new. A line or region is cut in place, which the comparison
    // with before confirms for the line.
    CElemGeometry* line = new CGeoLine(Line("LINESTRING (-5 5, 15 5)"));
    CElemGeometry* before = line;
    ASSERT_TRUE(clip.Clip(line));
    EXPECT_EQ(before, line);
    EXPECT_TRUE(SameLine(*static_cast<CGeoLine*>(line), "LINESTRING (0 5, 10 5)"));
    delete line;

    CElemGeometry* region = new CGeoRegion(Region("POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))"));
    ASSERT_TRUE(clip.Clip(region));
    EXPECT_TRUE(SameArea(*static_cast<CGeoRegion*>(region), "POLYGON ((5 5, 10 5, 10 10, 5 10, 5 5))"));
    delete region;

    // When nothing is left, Clip returns FALSE and empties the geometry but does not delete it.
    // The caller still owns it and must free it.
    CElemGeometry* outside = new CGeoLine(Line("LINESTRING (20 20, 30 30)"));
    EXPECT_FALSE(clip.Clip(outside));
    EXPECT_TRUE(outside->IsEmpty());
    delete outside;

    CElemGeometry* none = nullptr;
    EXPECT_FALSE(clip.Clip(none));
}

TEST(GeoRegion, ClipReplacesACurveByAPlainGeometry)
{
    const CGeoRegion clip = Region("POLYGON ((0 0, 20 0, 20 20, 0 20, 0 0))");
    auto* circle = new CGeoCircle;
    // The centre lies on the clip's right side, so half the disc stays. A 72-sided polygon of
    // radius 5 has area 78.44, its half 39.22 against 39.27 for the true half disc, well within
    // the 0.2 allowed below.
    ASSERT_TRUE(circle->MakeCircle(CPoint2D(20, 10), 5));
    circle->SetID(9);
    CTvGeoStyle style;
    style.m_nPenColor = 255;
    circle->SetStyle(1, style, "s");
    CElemGeometry* g = circle;
    ASSERT_TRUE(clip.Clip(g));  // the circle is deleted
    // From here only g may be used, since circle points to a deleted object. ID and style are
    // checked because they have to be carried over to the new region.
    ASSERT_EQ(CTvElement::GeoRegion, g->GetType());
    EXPECT_EQ(9, g->GetID());
    CTvGeoStyle got;
    EXPECT_TRUE(g->GetStyle(got, nullptr));
    EXPECT_EQ(255, got.m_nPenColor);
    // Half the disc, as sampled with 72 segments.
    EXPECT_NEAR(3.14159265358979323846 * 25 / 2, g->GetArea(), 0.2);
    EXPECT_LE(g->GetBounds().right, 20.0 + 1e-9);
    delete g;
}

TEST(GeoRegion, ClipKeepsPointsAndTextsInsideAndCutsCompounds)
{
    const CGeoRegion clip = Region(kSquare);
    CElemGeometry* in = new CGeoPoint(CPoint2D(5, 5));
    EXPECT_TRUE(clip.Clip(in));
    EXPECT_FALSE(in->IsEmpty());
    delete in;
    CElemGeometry* out = new CGeoPoint(CPoint2D(50, 5));
    EXPECT_FALSE(clip.Clip(out));
    EXPECT_TRUE(out->IsEmpty());
    delete out;

    // The elements are handed to the compound with new, and only the compound is deleted at the
    // end.
    auto* compound = new CGeoCompound;
    compound->AddCompound(new CGeoPoint(CPoint2D(50, 50)));
    compound->AddCompound(new CGeoLine(Line("LINESTRING (5 5, 25 5)")));
    CElemGeometry* g = compound;
    ASSERT_TRUE(clip.Clip(g));
    // The outside point is dropped from the compound rather than kept as an empty element, so the
    // line moves to index 0. The bounds then end at x = 10 and no longer reach the point at 50.
    ASSERT_EQ(1, compound->GetElementCount());
    EXPECT_TRUE(SameLine(*static_cast<CGeoLine*>(compound->GetElement(0)), "LINESTRING (5 5, 10 5)"));
    EXPECT_EQ(CRect2D(5, 5, 10, 5), compound->GetBounds());
    delete g;
}

TEST(GeoRegion, StoredFormRoundTrips)
{
    CGeoRegion r = Region(kSquareWithHole);
    r.SetID(12);
    // GetData writes into memory the caller provides, so the buffer is sized by GetSize first.
    std::vector<BYTE> bytes(static_cast<size_t>(r.GetSize()));
    ASSERT_TRUE(r.GetData(bytes.data(), static_cast<long>(bytes.size())));
    CGeoRegion back;
    ASSERT_TRUE(back.SetData(bytes.data(), static_cast<long>(bytes.size())));
    EXPECT_EQ(12, back.GetID());
    EXPECT_EQ(r.GetPointCount(), back.GetPointCount());
    EXPECT_DOUBLE_EQ(84.0, back.GetArea());
}

TEST(GeoRegion, DegenerateOperandsFailWithoutHarm)
{
    const CGeoRegion square = Region(kSquare);
    CGeoRegion out = Region("POLYGON ((0 0, 1 0, 1 1, 0 0))");

    // A ring that touches itself at a vertex still has its area.
    const CGeoRegion touching = Region("POLYGON ((0 0, 10 0, 10 10, 5 0, 0 10, 0 0))");
    // out starts with a triangle and is reused through the test, so each step also shows that
    // earlier rings do not linger. The vertex (5, 0) lies on the bottom side and splits the ring
    // into two triangles of area 25 each.
    ASSERT_TRUE(out.IntersectRegion(touching, square, 1));
    EXPECT_NEAR(touching.GetArea(), out.GetArea(), 1e-9);
    EXPECT_NEAR(50.0, touching.GetArea(), 1e-9);

    // The same ring twice encloses nothing (even-odd).
    const CGeoRegion twice = Region("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((0 0, 1 0, 1 1, 0 1, 0 0)))");
    EXPECT_NEAR(0.0, twice.GetArea(), 1e-12);

    // Repeated points and a ring given without its closing point.
    const CGeoRegion repeated = Region("POLYGON ((0 0, 0 0, 4 0, 4 0, 4 4, 0 4))");
    EXPECT_NEAR(16.0, repeated.GetArea(), 1e-12);

    // Rings without area take no part.
    const CGeoRegion flat = Region("POLYGON ((0 0, 5 0, 10 0, 0 0))");
    // The flat region contributes nothing as either operand: intersecting with it leaves nothing,
    // and subtracting it leaves the full square.
    EXPECT_FALSE(out.IntersectRegion(flat, square, 1));
    EXPECT_TRUE(out.IsEmpty());
    ASSERT_TRUE(out.IntersectRegion(square, flat, 0));
    EXPECT_NEAR(100.0, out.GetArea(), 1e-12);

    // A coordinate that is not a number fails the operation, leaving the
    // receiver as it was.
    const CPoint2D bad[3] = {{0, 0}, {std::nan(""), 1}, {1, 1}};
    CGeoRegion nan;
    // MakePolygon accepts the NaN; it is the later questions that turn it down.
    ASSERT_TRUE(nan.MakePolygon(bad, 3));
    CGeoRegion keep = Region("POLYGON ((0 0, 2 0, 2 2, 0 0))");
    // A union with the square could not come out empty, so FALSE here can only mean failure. The
    // receiver's triangle has area 2 x 2 / 2 = 2 and must survive.
    EXPECT_FALSE(keep.IntersectRegion(nan, square, 2));
    EXPECT_DOUBLE_EQ(2.0, keep.GetArea());
    EXPECT_FALSE(nan.IsValid());
    EXPECT_FALSE(nan.PtInRegion(CPoint2D(0.5, 0.5), 1));

    // Very large and very small coordinates still overlay.
    CGeoRegion big;
    // The overlap runs from 5e14 to 1e15 both ways, so its area is 5e14 squared = 2.5e29. A
    // tolerance of 1e15 is about 4e-15 of that, close to the limit of a double. The tiny case
    // overlaps in 5e-7 x 1e-6 = 5e-13. Together they would expose a fixed snapping distance.
    ASSERT_TRUE(big.IntersectRegion(Region("POLYGON ((0 0, 1e15 0, 1e15 1e15, 0 1e15, 0 0))"),
                                    Region("POLYGON ((5e14 5e14, 2e15 5e14, 2e15 2e15, 5e14 2e15, 5e14 5e14))"), 1));
    EXPECT_NEAR(2.5e29, big.GetArea(), 1e15);
    CGeoRegion tiny;
    ASSERT_TRUE(tiny.IntersectRegion(Region("POLYGON ((0 0, 1e-6 0, 1e-6 1e-6, 0 1e-6, 0 0))"),
                                     Region("POLYGON ((5e-7 0, 2e-6 0, 2e-6 1e-6, 5e-7 1e-6, 5e-7 0))"), 1));
    EXPECT_NEAR(5e-13, tiny.GetArea(), 1e-20);
}

namespace {

// Fills what a region keeps of its rings: its area and its form for the set
// operations.
void UseKeptForms(const CGeoRegion& r)
{
    (void)r.GetArea();
    // The frame from -100 to 100 contains the test regions completely, so the intersection has to
    // work through all their rings. The result itself is not needed.
    CGeoRegion out;
    (void)out.IntersectRegion(r, Region("POLYGON ((-100 -100, 100 -100, 100 100, -100 100, -100 -100))"), 1);
}

}  // namespace

// A region may keep its area and its overlay form between calls. Each case fills them, changes the
// points in one way and then expects answers for the new points; a stale form would give the old
// area or shape. A new method that changes points belongs in this table.
TEST(GeoRegion, AnswersFollowEveryChangeOfThePoints)
{
    const CPoint2D island[5] = {{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}};
    const CPoint2D triangle[4] = {{0, 0}, {4, 0}, {0, 4}, {0, 0}};
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the island and triangle
        // are passed as arguments. An ASSERT inside a lambda leaves only that lambda, and the
        // checks after it still run.
        void (*change)(CGeoRegion& r, const CPoint2D* island, const CPoint2D* triangle);
        double area;
        const char* wkt;  // nullptr: nothing is left
    } cases[] = {
        {"Offset", [](CGeoRegion& r, const CPoint2D*, const CPoint2D*) { ASSERT_TRUE(r.Offset(5, 0)); }, 84.0,
         "POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0), (8 3, 12 3, 12 7, 8 7, 8 3))"},
        {"RemoveSubPolygon", [](CGeoRegion& r, const CPoint2D*, const CPoint2D*) { ASSERT_TRUE(r.RemoveSubPolygon(1)); },
         100.0, kSquare},
        {"AddSubPolygon",
         [](CGeoRegion& r, const CPoint2D* island, const CPoint2D*) { ASSERT_TRUE(r.AddSubPolygon(island, 5)); }, 88.0,
         "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0), (3 3, 7 3, 7 7, 3 7, 3 3)), ((4 4, 6 4, 6 6, 4 6, 4 4)))"},
        {"PointsMovedThroughGetPoints",
         [](CGeoRegion& r, const CPoint2D*, const CPoint2D*) {
             // The points are changed behind the region's back, so ComputeBounds has to be called
             // once they are written. Doubling x doubles the area from 84 to 168.
             CPoint2D* p = r.GetPoints();
             for (long i = 0; i < r.GetPointCount(); ++i)
                 p[i].x *= 2;
             r.ComputeBounds();
         },
         168.0, "POLYGON ((0 0, 20 0, 20 10, 0 10, 0 0), (6 3, 14 3, 14 7, 6 7, 6 3))"},
        {"HoleMovedThroughGetSubPointer",
         [](CGeoRegion& r, const CPoint2D*, const CPoint2D*) {
             // Ring 1 is the hole. The count includes the closing point, which must move too or
             // the ring would come apart. The hole stays inside the shell and the area stays 84,
             // so only the shape comparison can notice a stale form.
             CPoint2D* p = r.GetSubPointer(1);
             for (long i = 0; i < r.GetSubPointCount(1); ++i)
                 p[i].x += 1;
             r.ComputeBounds();
         },
         84.0, "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (4 3, 8 3, 8 7, 4 7, 4 3))"},
        {"MakePolygon",
         [](CGeoRegion& r, const CPoint2D*, const CPoint2D* triangle) { ASSERT_TRUE(r.MakePolygon(triangle, 4)); },
         8.0, "POLYGON ((0 0, 4 0, 0 4, 0 0))"},
        {"Assigned", [](CGeoRegion& r, const CPoint2D*, const CPoint2D*) { r = Region(kSquare); }, 100.0, kSquare},
        {"OverlaidInPlace",
         [](CGeoRegion& r, const CPoint2D*, const CPoint2D*) {
             // The receiver is its own operand here while its forms are filled. The left half has
             // area 50 and loses the 2 x 4 part of the hole, which leaves 42.
             ASSERT_TRUE(r.IntersectRegion(r, Region("POLYGON ((0 0, 5 0, 5 10, 0 10, 0 0))"), 1));
         },
         42.0, "POLYGON ((0 0, 5 0, 5 3, 3 3, 3 7, 5 7, 5 10, 0 10, 0 0))"},
        {"Emptied", [](CGeoRegion& r, const CPoint2D*, const CPoint2D*) { r.Empty(); }, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGeoRegion r = Region(kSquareWithHole);
        // Without this step nothing would have been kept yet, and the checks after the change
        // could pass without testing anything.
        UseKeptForms(r);
        // The copy is taken after the forms are filled and before the change, so anything it
        // shares with r must not be altered through r.
        const CGeoRegion before = r;
        c.change(r, island, triangle);
        EXPECT_NEAR(c.area, r.GetArea(), 1e-9);
        CGeoRegion out;
        const BOOL left =
            out.IntersectRegion(r, Region("POLYGON ((-100 -100, 100 -100, 100 100, -100 100, -100 -100))"), 1);
        if (c.wkt) {
            ASSERT_TRUE(left);
            // The shape is checked through the overlay and then directly, as the two may rely on
            // different kept data.
            EXPECT_TRUE(SameArea(out, c.wkt));
            EXPECT_TRUE(SameArea(r, c.wkt));
        } else {
            EXPECT_FALSE(left);
        }
        // A copy taken before the change keeps the rings it had.
        EXPECT_DOUBLE_EQ(84.0, before.GetArea());
        EXPECT_TRUE(SameArea(before, kSquareWithHole));
    }
}

// Starts from an overlay result, which may already carry kept forms, and passes it on by copy and
// by move. Offsetting one region must leave the other where it was.
TEST(GeoRegion, CopiesOfAnOverlayResultAnswerForTheirOwnRings)
{
    CGeoRegion made;
    ASSERT_TRUE(made.IntersectRegion(Region(kSquareWithHole), Region("POLYGON ((0 0, 5 0, 5 10, 0 10, 0 0))"), 1));
    CGeoRegion copy = made;
    CGeoRegion moved = std::move(copy);
    EXPECT_NEAR(42.0, moved.GetArea(), 1e-9);
    ASSERT_TRUE(made.Offset(100, 0));
    EXPECT_NEAR(42.0, made.GetArea(), 1e-9);
    EXPECT_TRUE(SameArea(made, "POLYGON ((100 0, 105 0, 105 3, 103 3, 103 7, 105 7, 105 10, 100 10, 100 0))"));
    EXPECT_TRUE(SameArea(moved, "POLYGON ((0 0, 5 0, 5 3, 3 3, 3 7, 5 7, 5 10, 0 10, 0 0))"));
    CGeoRegion out;
    // After the offset made spans x from 100 to 105 and moved from 0 to 5. They can only intersect
    // if one of them still answers with the other's rings.
    EXPECT_FALSE(out.IntersectRegion(made, moved, 1)) << "the moved region is not where the other went";
}
