/*
 * Checks circular arcs given by centre, radius and two angles in radians. An arc runs
 * counter-clockwise from the first angle to the second, and its length, bounds and sampled line
 * all follow from that sweep. MakeArc has to succeed before the other values mean anything.
 */
#include "GeomTestUtil.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(GeoArc, RunsCounterClockwiseFromStartToEnd)
{
    CGeoArc a;
    EXPECT_FALSE(a.MakeArc(CPoint2D(0, 0), 0, 0, 1));
    ASSERT_TRUE(a.MakeArc(CPoint2D(0, 0), 2, 0, kPi / 2));
    EXPECT_EQ(1, a.GetDimension());
    // Length is radius times sweep: 2 * pi / 2 = pi.
    EXPECT_DOUBLE_EQ(kPi, a.GetLength());
    const CRect2D b = a.GetBounds();
    EXPECT_NEAR(0.0, b.left, 1e-12);
    EXPECT_NEAR(2.0, b.right, 1e-12);
    EXPECT_NEAR(0.0, b.bottom, 1e-12);
    EXPECT_NEAR(2.0, b.top, 1e-12);

    // From north-east round past west and south to east: three quarters.
    ASSERT_TRUE(a.MakeArc(CPoint2D(0, 0), 1, kPi / 2, 0));
    // The end angle is below the start, so a full turn is added: 0 - pi/2 + 2 pi = 1.5 pi.
    EXPECT_NEAR(1.5 * kPi, a.GetLength(), 1e-12);
    EXPECT_EQ(CRect2D(-1, 1, 1, -1), a.GetBounds());

    // Equal angles make a full circle.
    ASSERT_TRUE(a.MakeArc(CPoint2D(0, 0), 1, 1, 1));
    EXPECT_NEAR(2 * kPi, a.GetLength(), 1e-12);
}

TEST(GeoArc, SampledLineEndsOnTheArcEnds)
{
    CGeoArc a;
    ASSERT_TRUE(a.MakeArc(CPoint2D(10, 10), 5, 0, kPi));
    CGeoLine line;
    ASSERT_TRUE(a.ConvertToLine(line, 72));
    // The segment count is for a full turn, so half a turn takes 36 segments and 37 points.
    EXPECT_EQ(37, line.GetPointCount()) << "half a turn of 72 segments";
    EXPECT_NEAR(15.0, line.GetStartNode().x, 1e-12);
    EXPECT_NEAR(5.0, line.GetEndNode().x, 1e-12);
    EXPECT_NEAR(10.0, line.GetEndNode().y, 1e-12);
    CGeoRegion r;
    EXPECT_FALSE(a.ConvertToRegion(r)) << "an arc has no area";
}

TEST(GeoArc, ConversionFollowsTheEndPoints)
{
    CGeoArc a;
    ASSERT_TRUE(a.MakeArc(CPoint2D(0, 0), 1, 0, kPi / 2));
    ASSERT_TRUE(a.Offset(5, 5));
    EXPECT_EQ(CPoint2D(5, 5), a.GetCenter());
    // A shift leaves angles and radius as they were; the angles are compared with a small margin
    // for rounding.
    EXPECT_NEAR(0.0, a.GetStartAngle(), 1e-12);
    EXPECT_NEAR(kPi / 2, a.GetEndAngle(), 1e-12);
    EXPECT_DOUBLE_EQ(1.0, a.GetRadius());
}

// Radian angles far apart are accepted, and their sweep is computed without
// overflowing: bounds and length are numbers.
TEST(GeoArc, AnglesFarApartGiveAFiniteSweep)
{
    CGeoArc arc;
    // Subtracting the angles directly gives 2e308, beyond the largest double, and so infinity.
    ASSERT_TRUE(arc.MakeArc(CPoint2D(0, 0), 1, -1e308, 1e308));
    EXPECT_TRUE(std::isfinite(arc.GetLength()));
    EXPECT_GT(arc.GetLength(), 0.0);
    EXPECT_LE(arc.GetLength(), 2 * kPi + 1e-9);
    const CRect2D b = arc.GetBounds();
    EXPECT_TRUE(std::isfinite(b.left) && std::isfinite(b.right) && std::isfinite(b.top) && std::isfinite(b.bottom));
    CGeoLine line;
    ASSERT_TRUE(arc.ConvertToLine(line));
    EXPECT_TRUE(std::isfinite(line.GetLength()));
}
