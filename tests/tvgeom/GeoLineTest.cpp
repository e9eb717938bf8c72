/*
 * Checks a line of one or more parts: building and editing it, finding points along it, thinning,
 * smoothing, and cutting it by a region or another line. Lines mostly come from text, one call
 * changes or queries them, and the result is compared with text again. The clip cases form a table
 * for one parameterised test. Clipping answers FALSE both when it fails and when nothing is left,
 * so those tests look at the output too.
 */
#include "GeomTestUtil.h"
#include "tvgeom/PreparedRegion.h"

#include <type_traits>
#include <utility>

using geomtest::Line;
using geomtest::Region;
using geomtest::SameLine;

TEST(GeoLine, MakeRefusesShortPartsAndKeepsTheLine)
{
    const CPoint2D pts[3] = {{0, 0}, {3, 4}, {3, 0}};
    CGeoLine l;
    ASSERT_TRUE(l.MakePolyline(pts, 3, 1));
    EXPECT_DOUBLE_EQ(9.0, l.GetLength());
    // The rectangle is given as left, top, right, bottom, so y 4 comes before y 0.
    EXPECT_EQ(CRect2D(0, 4, 3, 0), l.GetBounds());
    EXPECT_FALSE(l.MakePolyline(pts, 1));
    EXPECT_FALSE(l.MakePolyline(nullptr, 3));
    // The second part would have a single point, which refuses the whole call. The count of 3
    // below shows that none of the three refusals touched the line built first.
    const long counts[2] = {2, 1};
    EXPECT_FALSE(l.MakePolyPolyline(pts, counts, 2));
    EXPECT_EQ(3, l.GetPointCount());
}

TEST(GeoLine, ValidNeedsAPartOfPositiveLength)
{
    EXPECT_FALSE(CGeoLine().IsValid());
    EXPECT_FALSE(Line("LINESTRING (1 1, 1 1, 1 1)").IsValid());
    EXPECT_TRUE(Line("MULTILINESTRING ((1 1, 1 1), (0 0, 0 1))").IsValid());
}

struct JointCase {
    const char* a;
    const char* b;
    const char* joined;
};

TEST(GeoLine, JointAppendsAtTheCommonEnd)
{
    // The first four cases pair each end of a with each end of b. The result runs in a's
    // direction: b is turned round when two starts or two ends meet, and goes in front when a's
    // start is the end that meets.
    const JointCase cases[] = {
        {"LINESTRING (0 0, 1 0)", "LINESTRING (1 0, 2 0)", "LINESTRING (0 0, 1 0, 2 0)"},
        {"LINESTRING (0 0, 1 0)", "LINESTRING (2 0, 1 0)", "LINESTRING (0 0, 1 0, 2 0)"},
        {"LINESTRING (1 0, 2 0)", "LINESTRING (0 0, 1 0)", "LINESTRING (0 0, 1 0, 2 0)"},
        {"LINESTRING (1 0, 2 0)", "LINESTRING (1 0, 0 0)", "LINESTRING (0 0, 1 0, 2 0)"},
        // No common end: the other line becomes a further part.
        {"LINESTRING (0 0, 1 0)", "LINESTRING (5 5, 6 5)", "MULTILINESTRING ((0 0, 1 0), (5 5, 6 5))"},
        // An empty line becomes a copy.
        {"LINESTRING EMPTY", "LINESTRING (5 5, 6 5)", "LINESTRING (5 5, 6 5)"},
    };
    for (const JointCase& c : cases) {
        CGeoLine a = Line(c.a);
        ASSERT_TRUE(a.Joint(Line(c.b))) << c.a << " + " << c.b;
        EXPECT_TRUE(SameLine(a, c.joined)) << c.a << " + " << c.b;
    }
    // The argument is the object being changed. Its end matches its own end, so a turned copy
    // follows and the line goes out and back over three points.
    CGeoLine self = Line("LINESTRING (0 0, 1 0)");
    ASSERT_TRUE(self.Joint(self));
    EXPECT_TRUE(SameLine(self, "LINESTRING (0 0, 1 0, 0 0)"));
}

TEST(GeoLine, ReverseTurnsPartsAndPoints)
{
    CGeoLine l = Line("MULTILINESTRING ((0 0, 1 0, 2 0), (5 5, 6 6))");
    ASSERT_TRUE(l.Reverse());
    EXPECT_TRUE(SameLine(l, "MULTILINESTRING ((6 6, 5 5), (2 0, 1 0, 0 0))"));
}

TEST(GeoLine, RemovePointsWithinAPart)
{
    CGeoLine l = Line("MULTILINESTRING ((0 0, 1 0, 2 0, 3 0), (5 5, 6 6))");
    // The arguments are the part, the first point in it and the number of points. Taking 2 points
    // from index 1 leaves part 0 with two, so the same call again reaches past its end.
    ASSERT_TRUE(l.RemovePoints(0, 1, 2));
    EXPECT_TRUE(SameLine(l, "MULTILINESTRING ((0 0, 3 0), (5 5, 6 6))"));
    EXPECT_FALSE(l.RemovePoints(0, 1, 2)) << "range beyond the part";
    EXPECT_FALSE(l.RemovePoints(2, 0, 1));
    ASSERT_TRUE(l.RemovePoints(1, 0, 2));
    EXPECT_EQ(1, l.GetSubCount()) << "a part left without points goes";
    EXPECT_EQ(CRect2D(0, 0, 3, 0), l.GetBounds());
    ASSERT_TRUE(l.RemoveSubPolyline(0));
    EXPECT_TRUE(l.IsEmpty());
}

TEST(GeoLine, PointAtAPercentageGivesItsSegment)
{
    const CGeoLine l = Line("MULTILINESTRING ((0 0, 10 0, 10 10), (20 0, 30 0))");  // length 30
    struct Case {
        double pct;
        double x, y;
        // Index of the segment's first point, counted across all parts. Index 2 is the last point
        // of the first part and starts no segment, so the third segment is 3.
        long seg;
    } cases[] = {
        {0, 0, 0, 0},  {50.0 / 3, 5, 0, 0}, {40, 10, 2, 1},  {50, 10, 5, 1},
        {60, 10, 8, 1}, {250.0 / 3, 25, 0, 3}, {100, 30, 0, 3},
    };
    // Percentages are of the whole length, without the gap between the parts: 40 percent is 12, so
    // 10 along the first segment and 2 up the second. 250/3 percent is 25, which is 5 into the
    // second part.
    for (const Case& c : cases) {
        CPoint2D p;
        EXPECT_EQ(c.seg, l.GetXYAtPos(c.pct, p)) << c.pct;
        EXPECT_NEAR(c.x, p.x, 1e-9) << c.pct;
        EXPECT_NEAR(c.y, p.y, 1e-9) << c.pct;
    }
    // A percentage outside 0 to 100, or an empty line, gives -1 and must not write to the point.
    CPoint2D untouched(-1, -1);
    EXPECT_EQ(-1, l.GetXYAtPos(100.5, untouched));
    EXPECT_EQ(-1, l.GetXYAtPos(-0.1, untouched));
    EXPECT_EQ(-1, CGeoLine().GetXYAtPos(50, untouched));
    EXPECT_EQ(CPoint2D(-1, -1), untouched);
}

TEST(GeoLine, PointAtADistanceIsClampedToTheLine)
{
    const CGeoLine l = Line("LINESTRING (0 0, 10 0, 10 10)");
    // Distance 15 uses up the 10 of the first segment and goes 5 up the second. Below 0 or beyond
    // the length of 20 the nearer end is given.
    EXPECT_EQ(CPoint2D(10, 5), l.FindPointOnLineByDistance(15));
    EXPECT_EQ(CPoint2D(0, 0), l.FindPointOnLineByDistance(-3));
    EXPECT_EQ(CPoint2D(10, 10), l.FindPointOnLineByDistance(99));
    EXPECT_EQ(CPoint2D(), CGeoLine().FindPointOnLineByDistance(1));
    CPoint2D mid;
    ASSERT_TRUE(l.GetCenterPoint(mid));
    EXPECT_EQ(CPoint2D(10, 0), mid);
}

TEST(GeoLine, PointOnLineWithinTheLibraryTolerance)
{
    const CGeoLine l = Line("MULTILINESTRING ((0 0, 10 0), (20 20, 30 30))");
    EXPECT_TRUE(l.PntOnLine(CPoint2D(5, 0)));
    EXPECT_TRUE(l.PntOnLine(CPoint2D(25, 25)));
    // 1e-11 beside the line still counts as on it and 1e-6 does not. (15, 15) is in line with the
    // second part but before its start, so a segment's ends limit it too.
    EXPECT_TRUE(l.PntOnLine(CPoint2D(5, 1e-11)));
    EXPECT_FALSE(l.PntOnLine(CPoint2D(5, 1e-6)));
    EXPECT_FALSE(l.PntOnLine(CPoint2D(15, 15)));
}

TEST(GeoLine, ResampleThinsAndReportsAChange)
{
    CGeoLine l = Line("LINESTRING (0 0, 1 0.01, 2 0, 3 5, 4 0)");
    EXPECT_FALSE(l.Resample(0.0));
    EXPECT_FALSE(l.Resample(-1.0));
    // (1, 0.01) is only 0.01 off the straight run from (0, 0) to (2, 0), so a tolerance of 0.1
    // drops it, while the peak at (3, 5) stays.
    ASSERT_TRUE(l.Resample(0.1));
    EXPECT_TRUE(SameLine(l, "LINESTRING (0 0, 2 0, 3 5, 4 0)"));
    EXPECT_FALSE(l.Resample(0.1)) << "nothing left to thin";
}

TEST(GeoLine, SmoothKeepsTheEndsAndAddsPoints)
{
    CGeoLine l = Line("MULTILINESTRING ((0 0, 10 10, 20 0), (30 0, 40 0))");
    EXPECT_FALSE(l.SmoothEX(1));
    ASSERT_TRUE(l.SmoothEX(4));
    ASSERT_EQ(2, l.GetSubCount());
    // Number of points in the first part after smoothing, so n - 1 below is that part's last point
    // and not the line's.
    const long n = l.GetPolyCounts()[0];
    EXPECT_GT(n, 3);
    EXPECT_EQ(CPoint2D(0, 0), l.GetPoints()[0]);
    EXPECT_EQ(CPoint2D(20, 0), l.GetPoints()[n - 1]);
    EXPECT_LT(l.GetBounds().top, 10.0) << "the corner is rounded off";
    EXPECT_EQ(2, l.GetPolyCounts()[1]) << "a two-point part stays straight";
    CGeoLine straight = Line("LINESTRING (0 0, 1 1)");
    EXPECT_FALSE(straight.SmoothEX(4));
}

struct ClipCase {
    const char* name;
    const char* line;
    const char* region;
    // 1 keeps the stretches within the region, 0 those outside it.
    int inside;
    const char* expected;  // nullptr: nothing is left
};

class LineClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(LineClip, KeepsTheRightPartsInLineOrder)
{
    const ClipCase& c = GetParam();
    CGeoLine out;
    const BOOL ok = Line(c.line).ClipWithRegion(Region(c.region), out, c.inside);
    // The region prepared once cuts the same, point for point, with and
    // without a tolerance.
    const CGeoRegion region = Region(c.region);
    const tv::PreparedRegion prepared(region);
    for (const double tolerance : {0.0, 0.5}) {
        CGeoLine plain, cut;
        const BOOL plainOk = Line(c.line).ClipWithRegion(region, plain, c.inside, tolerance);
        EXPECT_EQ(plainOk, prepared.ClipLine(Line(c.line), cut, c.inside, tolerance)) << tolerance;
        // Part counts are compared as well, because equal points can still be divided into
        // different parts. This comes before the early return below, so cases with nothing left
        // are compared too.
        EXPECT_EQ(std::vector<CPoint2D>(plain.GetPoints(), plain.GetPoints() + plain.GetPointCount()),
                  std::vector<CPoint2D>(cut.GetPoints(), cut.GetPoints() + cut.GetPointCount()))
            << tolerance;
        EXPECT_EQ(plain.GetSubCount(), cut.GetSubCount()) << tolerance;
    }
    if (!c.expected) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(out.IsEmpty());
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(SameLine(out, c.expected));
}

static const char* kBox = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";
static const char* kBoxWithHole = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (4 4, 6 4, 6 6, 4 6, 4 4))";

// Each case's name becomes part of a test name, so it must be unique and made of letters and
// digits. LeavesAndReenters goes out at (2, 10) and comes back at (8, 10), so one line gives two
// parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineClip,
    ::testing::Values(
        ClipCase{"CrossingInside", "LINESTRING (-5 5, 15 5)", kBox, 1, "LINESTRING (0 5, 10 5)"},
        ClipCase{"CrossingOutside", "LINESTRING (-5 5, 15 5)", kBox, 0,
                 "MULTILINESTRING ((-5 5, 0 5), (10 5, 15 5))"},
        ClipCase{"ReversedKeepsDirection", "LINESTRING (15 5, -5 5)", kBox, 1, "LINESTRING (10 5, 0 5)"},
        ClipCase{"ThroughAHole", "LINESTRING (-1 5, 11 5)", kBoxWithHole, 1,
                 "MULTILINESTRING ((0 5, 4 5), (6 5, 10 5))"},
        ClipCase{"LeavesAndReenters", "LINESTRING (2 2, 2 20, 8 20, 8 2)", kBox, 1,
                 "MULTILINESTRING ((2 2, 2 10), (8 10, 8 2))"},
        ClipCase{"VertexInsideKept", "LINESTRING (-5 5, 5 5, 5 15)", kBox, 1, "LINESTRING (0 5, 5 5, 5 10)"},
        ClipCase{"WhollyInside", "LINESTRING (1 1, 9 9)", kBox, 1, "LINESTRING (1 1, 9 9)"},
        ClipCase{"WhollyInsideErased", "LINESTRING (1 1, 9 9)", kBox, 0, nullptr},
        ClipCase{"Apart", "LINESTRING (20 20, 30 30)", kBox, 1, nullptr},
        ClipCase{"AlongTheEdgeIsInside", "LINESTRING (-5 0, 15 0)", kBox, 1, "LINESTRING (0 0, 10 0)"},
        ClipCase{"EmptyRegionKeepsAllOutside", "LINESTRING (0 0, 1 1)", "POLYGON EMPTY", 0,
                 "LINESTRING (0 0, 1 1)"},
        ClipCase{"MultiPartLine", "MULTILINESTRING ((-5 5, 5 5), (5 -5, 5 2))", kBox, 1,
                 "MULTILINESTRING ((0 5, 5 5), (5 0, 5 2))"}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST(GeoLine, ClipIntoItselfLeavesTheOutsidePart)
{
    CGeoLine l = Line("LINESTRING (-5 5, 15 5)");
    l.SetID(4);
    // The line is both source and output, so its points must be read before the result replaces
    // them. The ID stays with the object.
    ASSERT_TRUE(l.ClipWithRegion(Region(kBox), l, 0));
    EXPECT_TRUE(SameLine(l, "MULTILINESTRING ((-5 5, 0 5), (10 5, 15 5))"));
    EXPECT_EQ(4, l.GetID());
    // Wholly inside: erasing empties the line, so nothing is kept by mistake.
    CGeoLine inside = Line("LINESTRING (1 1, 2 2)");
    EXPECT_FALSE(inside.ClipWithRegion(Region(kBox), inside, 0));
    EXPECT_TRUE(inside.IsEmpty());
}

TEST(GeoLine, ClipToleranceSnapsToTheOutline)
{
    // The line runs just outside the edge, within the tolerance.
    const CGeoLine l = Line("LINESTRING (2 -0.001, 8 -0.001)");
    CGeoLine out;
    EXPECT_FALSE(l.ClipWithRegion(Region(kBox), out, 1, 0.0));
    ASSERT_TRUE(l.ClipWithRegion(Region(kBox), out, 1, 0.01));
    EXPECT_NEAR(6.0, out.GetLength(), 1e-9);
}

TEST(GeoLine, IntersectLineTakesSharedOrRemainingStretches)
{
    // The receiver becomes the stretches of the second argument that lie on the first (1) or do
    // not (0). Only 3 to 6 of other runs along source; its turn up to (6, 5) plays no part.
    const CGeoLine source = Line("LINESTRING (0 0, 10 0)");
    const CGeoLine other = Line("LINESTRING (3 0, 6 0, 6 5)");
    CGeoLine shared;
    ASSERT_TRUE(shared.IntersectLine(other, source, 1));
    EXPECT_TRUE(SameLine(shared, "LINESTRING (3 0, 6 0)"));

    CGeoLine rest = source;
    ASSERT_TRUE(rest.IntersectLine(other, rest, 0));
    EXPECT_TRUE(SameLine(rest, "MULTILINESTRING ((0 0, 3 0), (6 0, 10 0))"));

    // Lines that only cross share no stretch.
    CGeoLine none;
    EXPECT_FALSE(none.IntersectLine(Line("LINESTRING (5 -5, 5 5)"), source, 1));
    EXPECT_TRUE(none.IsEmpty());
    // Taking away a line that covers it all leaves nothing.
    CGeoLine gone = source;
    EXPECT_FALSE(gone.IntersectLine(Line("LINESTRING (-1 0, 11 0)"), gone, 0));
    EXPECT_EQ(0.0, gone.GetLength());
    // Shared within 1e-10: a stretch 5e-11 beside the line is shared, one
    // 2e-10 beside it is not.
    CGeoLine near;
    ASSERT_TRUE(near.IntersectLine(Line("LINESTRING (2 0.00000000005, 4 0.00000000005)"), source, 1));
    EXPECT_NEAR(2.0, near.GetLength(), 1e-9);
    EXPECT_FALSE(near.IntersectLine(Line("LINESTRING (2 0.0000000002, 4 0.0000000002)"), source, 1));
    // A slanted line shares a stretch whose points were computed along it.
    const CGeoLine slanted = Line("LINESTRING (0 0, 3 7)");
    const CPoint2D a(0.3, 0.7), b(2.1, 4.9);  // 0.1 and 0.7 of the way, rounded
    CGeoLine along;
    along.MakePolyline(std::vector<CPoint2D>{a, b}.data(), 2);
    CGeoLine cut = slanted;
    ASSERT_TRUE(cut.IntersectLine(along, cut, 0));
    // The shared piece runs from 0.1 to 0.7 of the line, so 0.1 before it and 0.3 after it remain
    // as two parts.
    EXPECT_NEAR(slanted.GetLength() * 0.4, cut.GetLength(), 1e-9);
    EXPECT_EQ(2, cut.GetSubCount());
}

TEST(GeoLine, NonFiniteCoordinatesFailCleanly)
{
    const CPoint2D pts[2] = {{0, 0}, {std::nan(""), 1}};
    CGeoLine l;
    // Building accepts the NaN; it is the clip that refuses it.
    ASSERT_TRUE(l.MakePolyline(pts, 2));
    CGeoLine out = Line("LINESTRING (7 7, 8 8)");
    EXPECT_FALSE(l.ClipWithRegion(Region(kBox), out, 1));
    EXPECT_TRUE(SameLine(out, "LINESTRING (7 7, 8 8)")) << "a failed clip leaves the output";
}

TEST(GeoLine, DegenerateLinesLeaveNothingToClip)
{
    CGeoLine out = Line("LINESTRING (7 7, 8 8)");
    // A line of one repeated point has no length: nothing of it is kept.
    EXPECT_FALSE(Line("LINESTRING (5 5, 5 5)").ClipWithRegion(Region(kBox), out, 1));
    // Unlike a clip that fails on a NaN, this one finds nothing to keep, so the old content of out
    // gives way to an empty line.
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(CGeoLine().ClipWithRegion(Region(kBox), out, 0));
    CGeoLine shared;
    EXPECT_FALSE(shared.IntersectLine(CGeoLine(), Line("LINESTRING (0 0, 1 0)"), 1));
    ASSERT_TRUE(shared.IntersectLine(CGeoLine(), Line("LINESTRING (0 0, 1 0)"), 0));
    EXPECT_TRUE(SameLine(shared, "LINESTRING (0 0, 1 0)"));
}

// Plain lines live in growing arrays too: growth moves them, keeping their
// coordinates where they are.
TEST(GeoLine, GrowingArraysMoveLinesInsteadOfCopyingThem)
{
    static_assert(std::is_nothrow_move_constructible<CGeoLine>::value, "growth would copy the lines");
    static_assert(std::is_nothrow_move_assignable<CGeoLine>::value, "moves may throw");
    CArray<CGeoLine, CGeoLine&> lines;
    std::vector<const CPoint2D*> buffers;
    for (int i = 0; i < 16; ++i) {
        CGeoLine l = Line("LINESTRING (0 0, 1 " + std::to_string(i) + ", 2 0)");
        l.SetID(i);
        lines.Add(std::move(l));
        // Taken once the line is in the array, so later adds, FreeExtra and SetSize are what could
        // change it. An equal address afterwards means the points stayed in their buffer.
        buffers.push_back(lines[i].GetPoints());
    }
    lines.FreeExtra();
    lines.SetSize(40);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buffers[static_cast<size_t>(i)], lines[i].GetPoints());
        EXPECT_TRUE(SameLine(lines[i], "LINESTRING (0 0, 1 " + std::to_string(i) + ", 2 0)"));
        EXPECT_EQ(i, lines[i].GetID());
    }
    EXPECT_TRUE(lines[39].IsEmpty());
}
