/*
 * Exercises polylines whose points carry a measure as third coordinate, written N in the text form
 * where there is none. Most tests parse a line from text, run one operation and compare the
 * outcome with another text. Measures are spread, filled in or read by distance along the line,
 * and the same interpolation supplies the values at points where a region or another line cuts it.
 * Distance is counted inside parts, not across the gaps between them. The last test covers what a
 * line must carry along when an array moves it.
 */
#include "GeomTestUtil.h"

#include <algorithm>
#include <type_traits>
#include <utility>

using geomtest::Line;
using geomtest::LineM;
using geomtest::Region;
using geomtest::SameLine;
using geomtest::SameLineM;

TEST(GeoLineM, BuildsPartsAndAppends)
{
    const CPoint3D a[2] = {{0, 0, 0}, {1, 0, 1}};
    CGeoLineM l;
    long n = 2;
    ASSERT_TRUE(l.MakePolyline(a, n));
    const CPoint3D more[2] = {{2, 0, 2}, {3, 0, 3}};
    ASSERT_TRUE(l.AddPoints(0, more, 2));
    const CPoint3D part[2] = {{10, 10, 5}, {11, 10, 6}};
    ASSERT_TRUE(l.AddSubPolyLine(part, 2));
    EXPECT_TRUE(SameLineM(l, "MULTILINESTRING M ((0 0 0, 1 0 1, 2 0 2, 3 0 3), (10 10 5, 11 10 6))"));
    // The measure does not enter the bounds: the rectangle comes from x and y alone.
    EXPECT_EQ(CRect2D(0, 10, 11, 0), l.GetBounds());
    // The parts are numbered 0 and 1, so 2 does not exist, and a part or a line needs at least two
    // points. The refused calls leave the 4 + 2 points as they were.
    EXPECT_FALSE(l.AddPoints(2, more, 2));
    EXPECT_FALSE(l.AddSubPolyLine(part, 1));
    EXPECT_FALSE(l.MakePolyline(a, 1));
    EXPECT_EQ(6, l.GetPointCount());
    EXPECT_DOUBLE_EQ(6.0, l.GetMaxMeasure());
    // The parts are 3 and 1 long; the jump from (3, 0) to (10, 10) is not part of the length.
    EXPECT_DOUBLE_EQ(4.0, l.GetLength());
}

TEST(GeoLineM, MaxMeasureSkipsPointsWithoutOne)
{
    EXPECT_DOUBLE_EQ(TV_NO_MEASURE, CGeoLineM().GetMaxMeasure());
    EXPECT_DOUBLE_EQ(TV_NO_MEASURE, LineM("LINESTRING M (0 0 N, 1 0 N)").GetMaxMeasure());
    // A negative measure is still a measure: -5 is the maximum here, and the points without one do
    // not compete.
    EXPECT_DOUBLE_EQ(-5.0, LineM("LINESTRING M (0 0 N, 1 0 -5, 2 0 N)").GetMaxMeasure());
}

TEST(GeoLineM, ConvertsToAPlainLineWithTheSameVertices)
{
    CGeoLine line;
    ASSERT_TRUE(LineM("MULTILINESTRING M ((0 0 1, 1 0 2), (5 5 3, 6 6 4))").ConvertToLine(line, 72));
    EXPECT_TRUE(SameLine(line, "MULTILINESTRING ((0 0, 1 0), (5 5, 6 6))"));
    EXPECT_FALSE(CGeoLineM().ConvertToLine(line));
}

TEST(GeoLineM, MeasureAtDistanceInterpolatesBetweenMeasuredPoints)
{
    // The vertex at distance 10 has no measure, so values there come from the measured points on
    // either side: 100 + 20 * 5 / 20 = 105 at distance 5, and 110 at the vertex itself. Beyond the
    // last measured point, at 25, nothing is extrapolated, and -1 and 31 lie off the line, which
    // is 30 long.
    const CGeoLineM l = LineM("LINESTRING M (0 0 100, 10 0 N, 20 0 120, 30 0 N)");
    struct Case {
        double d, m;
    } cases[] = {{0, 100}, {5, 105}, {10, 110}, {20, 120}, {25, TV_NO_MEASURE}, {-1, TV_NO_MEASURE},
                 {31, TV_NO_MEASURE}};
    for (const Case& c : cases)
        EXPECT_NEAR(c.m, l.GetMAtDistance(c.d, 0, 1), 1e-9) << c.d;
}

TEST(GeoLineM, UpdateMeasureSpreadsByDistance)
{
    // Segment lengths 10, 30, 60.
    CGeoLineM l = LineM("LINESTRING M (0 0 N, 10 0 N, 40 0 N, 100 0 N)");
    // A total length of 100 takes the measures from 0 to 50, half a unit for each unit of
    // distance: 10 gives 5 and 40 gives 20.
    ASSERT_TRUE(l.UpdateMeasure(0, 3, 0, 50, CGeoLineM::TvMeasureByDistance, 1, 0, 0, 1));
    EXPECT_TRUE(SameLineM(l, "LINESTRING M (0 0 0, 10 0 5, 40 0 20, 100 0 50)"));

    // Between two inner vertices, carried on to both sides at the same rate.
    CGeoLineM e = LineM("LINESTRING M (0 0 N, 10 0 N, 40 0 N, 100 0 N)");
    // The chosen vertices are 30 apart and their measures differ by 30, a rate of 1. Carried on,
    // that gives 100 - 10 = 90 at the start and 130 + 60 = 190 at the end.
    ASSERT_TRUE(e.UpdateMeasure(1, 2, 100, 130, 5, 1, 1, 1, 1));
    EXPECT_TRUE(SameLineM(e, "LINESTRING M (0 0 90, 10 0 100, 40 0 130, 100 0 190)"));

    // Without calibration the measures grow by one per unit from m1.
    CGeoLineM u = LineM("LINESTRING M (0 0 N, 10 0 N, 40 0 N)");
    // The inner vertex gets 7 + 10 = 17, but the last one still takes the given 99 and not 47.
    ASSERT_TRUE(u.UpdateMeasure(0, 2, 7, 99, 5, 0, 0, 0, 1));
    EXPECT_TRUE(SameLineM(u, "LINESTRING M (0 0 7, 10 0 17, 40 0 99)"));

    // Without bBetween only the two ends change.
    CGeoLineM ends = LineM("LINESTRING M (0 0 N, 10 0 N, 40 0 N)");
    ASSERT_TRUE(ends.UpdateMeasure(0, 2, 1, 2, 5, 1, 0, 0, 0));
    EXPECT_TRUE(SameLineM(ends, "LINESTRING M (0 0 1, 10 0 N, 40 0 2)"));

    // Refused in turn: a first vertex after the last, a vertex index 4 where the last is 3, and a
    // 4 in the place where the first call passes TvMeasureByDistance. The measures set above must
    // survive all three.
    EXPECT_FALSE(l.UpdateMeasure(2, 1, 0, 1, 5, 1, 0, 0, 1));
    EXPECT_FALSE(l.UpdateMeasure(0, 4, 0, 1, 5, 1, 0, 0, 1));
    EXPECT_FALSE(l.UpdateMeasure(0, 3, 0, 1, 4, 1, 0, 0, 1));
    EXPECT_TRUE(SameLineM(l, "LINESTRING M (0 0 0, 10 0 5, 40 0 20, 100 0 50)"));
}

TEST(GeoLineM, MeasuresAsDistanceAcrossOrWithinParts)
{
    CGeoLineM l = LineM("MULTILINESTRING M ((0 0 N, 3 4 N), (100 100 N, 100 110 N))");
    // With 1 as last argument the count runs on through the parts: the first ends at 10 + 5 = 15,
    // and the second starts at 15 because the gap adds nothing.
    ASSERT_TRUE(l.SetMAsDistance(10, 1.0, 1));
    EXPECT_TRUE(SameLineM(l, "MULTILINESTRING M ((0 0 10, 3 4 15), (100 100 15, 100 110 25))"));
    // With 0 each part starts again from the given value, and the factor 2 turns the lengths 5 and
    // 10 into 10 and 20.
    ASSERT_TRUE(l.SetMAsDistance(0, 2.0, 0));
    EXPECT_TRUE(SameLineM(l, "MULTILINESTRING M ((0 0 0, 3 4 10), (100 100 0, 100 110 20))"));
}

TEST(GeoLineM, MeasuresAsDistanceFromNoMeasureStartAtTheFirstMeasure)
{
    CGeoLineM l = LineM("LINESTRING M (0 0 40, 10 0 N, 20 0 N)");
    // TV_NO_MEASURE as start means taking over the measure the line already has at its first
    // point, 40 here. Without one, as below, counting starts at 0.
    ASSERT_TRUE(l.SetMAsDistance(TV_NO_MEASURE, 1.0, 1));
    EXPECT_TRUE(SameLineM(l, "LINESTRING M (0 0 40, 10 0 50, 20 0 60)"));
    CGeoLineM none = LineM("LINESTRING M (0 0 N, 10 0 N)");
    ASSERT_TRUE(none.SetMAsDistance(TV_NO_MEASURE, 1.0, 1));
    EXPECT_TRUE(SameLineM(none, "LINESTRING M (0 0 0, 10 0 10)"));
    EXPECT_FALSE(CGeoLineM().SetMAsDistance(0));
}

TEST(GeoLineM, MissingMeasuresAreFilledFromTheirNeighbours)
{
    // Worked values: 10 of the 40 units between 0 and 80 give 20. Outside the measured points the
    // rate of the measured stretch goes on, here 1 per unit, down to 0 and up to 30. In the
    // two-part line the path is 10 + 10 long, so both sides of the gap get 20.
    struct Case {
        const char* in;
        int extrapolate;
        const char* out;
    } cases[] = {
        // Between two measured ends, by distance (segments 10 and 30).
        {"LINESTRING M (0 0 0, 10 0 N, 40 0 80)", 1, "LINESTRING M (0 0 0, 10 0 20, 40 0 80)"},
        // Before the first and after the last measured point.
        {"LINESTRING M (0 0 N, 10 0 10, 20 0 20, 30 0 N)", 1, "LINESTRING M (0 0 0, 10 0 10, 20 0 20, 30 0 30)"},
        {"LINESTRING M (0 0 N, 10 0 10, 20 0 20, 30 0 N)", 0, "LINESTRING M (0 0 N, 10 0 10, 20 0 20, 30 0 N)"},
        // A single measured point is copied.
        {"LINESTRING M (0 0 N, 10 0 7, 20 0 N)", 1, "LINESTRING M (0 0 7, 10 0 7, 20 0 7)"},
        // Gaps between parts are not counted.
        {"MULTILINESTRING M ((0 0 0, 10 0 N), (50 50 N, 50 60 40))", 1,
         "MULTILINESTRING M ((0 0 0, 10 0 20), (50 50 20, 50 60 40))"},
    };
    for (const auto& c : cases) {
        CGeoLineM l = LineM(c.in);
        // The call also succeeds with extrapolation off, although the end points then keep no
        // measure.
        ASSERT_TRUE(l.CaculateNoM(c.extrapolate)) << c.in;
        EXPECT_TRUE(SameLineM(l, c.out)) << c.in;
    }
    CGeoLineM none = LineM("LINESTRING M (0 0 N, 10 0 N)");
    // It fails only where no point has a measure to start from.
    EXPECT_FALSE(none.CaculateNoM(1));
}

// One clipping case: inside is 1 to keep what lies in the region and 0 to keep the rest. A null
// expected means that nothing remains, so the call must answer FALSE and leave the result empty.
struct ClipMCase {
    const char* name;
    const char* line;
    const char* region;
    int inside;
    const char* expected;
};

class LineMClip : public ::testing::TestWithParam<ClipMCase> {};

TEST_P(LineMClip, CutPointsGetInterpolatedMeasures)
{
    const ClipMCase& c = GetParam();
    CGeoLineM out;
    const BOOL ok = LineM(c.line).ClipWithRegion(Region(c.region), out, c.inside);
    if (!c.expected) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(out.IsEmpty());
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(SameLineM(out, c.expected));
}

static const char* kBox = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";

// A cut point takes its measure in proportion to its place on the cut segment. From x = -10 to 20
// the measure runs from 0 to 300, so x = 0 gets 100 and x = 10 gets 200. In the second vertex case
// the cuts fall halfway: 3.5 between 0 and 7, 12 between 7 and 17. If either end of the segment
// has no measure, the cut point has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineMClip,
    ::testing::Values(
        ClipMCase{"Inside", "LINESTRING M (-10 5 0, 20 5 300)", kBox, 1, "LINESTRING M (0 5 100, 10 5 200)"},
        ClipMCase{"Outside", "LINESTRING M (-10 5 0, 20 5 300)", kBox, 0,
                  "MULTILINESTRING M ((-10 5 0, 0 5 100), (10 5 200, 20 5 300))"},
        ClipMCase{"VertexInsideKeepsItsMeasure", "LINESTRING M (-5 5 0, 5 5 7, 5 15 17)", kBox, 1,
                  "LINESTRING M (0 5 3.5, 5 5 7, 5 10 12)"},
        ClipMCase{"NoMeasureEndGivesNone", "LINESTRING M (-5 5 0, 5 5 N)", kBox, 1, "LINESTRING M (0 5 N, 5 5 N)"},
        ClipMCase{"ThroughAHole", "LINESTRING M (0 5 0, 10 5 10)",
                  "POLYGON ((-1 -1, 11 -1, 11 11, -1 11, -1 -1), (4 4, 6 4, 6 6, 4 6, 4 4))", 1,
                  "MULTILINESTRING M ((0 5 0, 4 5 4), (6 5 6, 10 5 10))"},
        ClipMCase{"AlongTheEdgeIsInside", "LINESTRING M (-5 0 0, 15 0 20)", kBox, 1,
                  "LINESTRING M (0 0 5, 10 0 15)"},
        ClipMCase{"Apart", "LINESTRING M (20 20 0, 30 30 1)", kBox, 1, nullptr},
        ClipMCase{"WhollyInsideErased", "LINESTRING M (1 1 0, 2 2 1)", kBox, 0, nullptr},
        ClipMCase{"SecondPartOnly", "MULTILINESTRING M ((20 20 0, 30 30 1), (5 -5 0, 5 5 10))", kBox, 1,
                  "LINESTRING M (5 0 5, 5 5 10)"}),
    [](const ::testing::TestParamInfo<ClipMCase>& info) { return std::string(info.param.name); });

TEST(GeoLineM, ClipIntoItselfKeepsIdAndStyle)
{
    CGeoLineM l = LineM("LINESTRING M (-10 5 0, 20 5 300)");
    l.SetID(3);
    // The line is source and result at once, so its points must not be overwritten before the clip
    // has read them.
    ASSERT_TRUE(l.ClipWithRegion(Region(kBox), l, 0));
    EXPECT_EQ(3, l.GetID());
    EXPECT_TRUE(SameLineM(l, "MULTILINESTRING M ((-10 5 0, 0 5 100), (10 5 200, 20 5 300))"));
}

TEST(GeoLineM, IntersectLineKeepsMeasuresOfSharedStretches)
{
    const CGeoLineM source = LineM("LINESTRING M (0 0 0, 10 0 100, 10 10 200)");
    const CGeoLine other = Line("LINESTRING (5 0, 10 0, 10 3)");
    CGeoLineM shared;
    // The last argument 1 keeps the stretches both lines share, and 0 keeps the remainder.
    // Measures come from the source: 5 of the first 10 units give 50, and 3 of the next 10 give
    // 130.
    ASSERT_TRUE(shared.IntersectLine(other, source, 1));
    EXPECT_TRUE(SameLineM(shared, "LINESTRING M (5 0 50, 10 0 100, 10 3 130)"));

    CGeoLineM rest = source;
    ASSERT_TRUE(rest.IntersectLine(other, rest, 0));
    EXPECT_TRUE(SameLineM(rest, "MULTILINESTRING M ((0 0 0, 5 0 50), (10 3 130, 10 10 200))"));

    // Stretches of the other line given backwards count the same.
    CGeoLineM backwards;
    // The result follows the direction of the source, from 2 to 8, not that of the other line.
    ASSERT_TRUE(backwards.IntersectLine(Line("LINESTRING (8 0, 2 0)"), source, 1));
    EXPECT_TRUE(SameLineM(backwards, "LINESTRING M (2 0 20, 8 0 80)"));

    CGeoLineM crossing;
    // The lines meet in a single point, which is no stretch, so the answer is FALSE.
    EXPECT_FALSE(crossing.IntersectLine(Line("LINESTRING (5 -5, 5 5)"), source, 1));
    CGeoLineM all = source;
    // The other line covers the source and runs on past both its ends, so nothing is left over.
    EXPECT_FALSE(all.IntersectLine(Line("LINESTRING (-1 0, 10 0, 10 11)"), all, 0));
    EXPECT_EQ(0.0, all.GetLength());
}

TEST(GeoLineM, StoredFormKeepsMeasures)
{
    const CGeoLineM l = LineM("MULTILINESTRING M ((0 0 1, 1 0 N), (5 5 3, 6 6 4))");
    std::vector<BYTE> bytes(static_cast<size_t>(l.GetSize()));
    ASSERT_TRUE(l.GetData(bytes.data(), static_cast<long>(bytes.size())));
    CGeoLineM back;
    ASSERT_TRUE(back.SetData(bytes.data(), static_cast<long>(bytes.size())));
    // The tolerance is 0: coordinates and measures must come back exactly, and the point without a
    // measure still without one.
    EXPECT_TRUE(SameLineM(back, "MULTILINESTRING M ((0 0 1, 1 0 N), (5 5 3, 6 6 4))", 0.0));
}

TEST(GeoLineM, DegenerateLinesAndRegions)
{
    CGeoLineM out = LineM("LINESTRING M (7 7 0, 8 8 1)");
    // Both points coincide, so there is no stretch to keep even though they lie inside the box.
    // The earlier contents of out must be gone all the same.
    EXPECT_FALSE(LineM("LINESTRING M (5 5 0, 5 5 1)").ClipWithRegion(Region(kBox), out, 1));
    EXPECT_TRUE(out.IsEmpty());
    // Against an empty region everything lies outside.
    ASSERT_TRUE(LineM("LINESTRING M (0 0 0, 1 0 1)").ClipWithRegion(CGeoRegion(), out, 0));
    EXPECT_TRUE(SameLineM(out, "LINESTRING M (0 0 0, 1 0 1)"));
    EXPECT_FALSE(LineM("LINESTRING M (0 0 0, 1 0 1)").ClipWithRegion(CGeoRegion(), out, 1));
    EXPECT_EQ(TV_NO_MEASURE, CGeoLineM().GetMAtDistance(0));
    EXPECT_FALSE(CGeoLineM().IsValid());
}

// Measured lines live in growing arrays (the analyst's result lines): the
// array's growth must move them, keeping their coordinates where they are,
// and everything a line holds must come along.
TEST(GeoLineM, GrowingArraysMoveLinesInsteadOfCopyingThem)
{
    // Code that relocates elements with std::move_if_noexcept falls back to copying when a move
    // constructor may throw, so losing noexcept would bring the copies back without any error.
    static_assert(std::is_nothrow_move_constructible<CGeoLineM>::value, "growth would copy the lines");
    static_assert(std::is_nothrow_move_assignable<CGeoLineM>::value, "moves may throw");
    CTvGeoStyle style;
    style.m_nPenColor = 0x123456;
    CArray<CGeoLineM, CGeoLineM&> lines;
    std::vector<const CPoint3D*> buffers;
    for (int i = 0; i < 16; ++i) {
        // The last y differs from line to line, so a mix-up between elements shows. It also drives
        // the bounds checked below: the top is 5 up to i = 5 and i itself after that.
        CGeoLineM l = LineM("MULTILINESTRING M ((0 0 0, 1 0 1), (5 5 N, 6 " + std::to_string(i) + " 4))");
        l.SetID(100 + i);
        l.SetStyle(1, style, "pen");
        lines.Add(std::move(l));
        // The address is taken from the element in the array, after the move into it; later growth
        // must not change it.
        buffers.push_back(lines[i].GetPoints());
    }
    // FreeExtra drops the spare room, so the next Add has to reallocate and move all sixteen lines
    // once more.
    lines.FreeExtra();
    lines.Add(LineM("LINESTRING M (0 0 0, 2 0 2)"));
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const CGeoLineM& l = lines[i];
        EXPECT_EQ(buffers[static_cast<size_t>(i)], l.GetPoints());  // moved, not copied
        EXPECT_TRUE(SameLineM(l, "MULTILINESTRING M ((0 0 0, 1 0 1), (5 5 N, 6 " + std::to_string(i) + " 4))"));
        EXPECT_EQ(100 + i, l.GetID());
        EXPECT_EQ(CRect2D(0, std::max(5, i), 6, 0), l.GetBounds());
        CTvGeoStyle got;
        CString name;
        ASSERT_TRUE(l.GetStyle(got, &name));
        EXPECT_EQ(style, got);
        EXPECT_EQ(CString("pen"), name);
    }
    // A move assignment takes the same things along.
    CGeoLineM target = LineM("LINESTRING M (9 9 9, 8 8 8)");
    // This comes after the loop because lines[3] gives up its contents here and is not read again.
    // The target's own points are replaced, and it takes over the ID 100 + 3.
    target = std::move(lines[3]);
    EXPECT_TRUE(SameLineM(target, "MULTILINESTRING M ((0 0 0, 1 0 1), (5 5 N, 6 3 4))"));
    EXPECT_EQ(103, target.GetID());
    EXPECT_TRUE(target.HasStyle());
}
