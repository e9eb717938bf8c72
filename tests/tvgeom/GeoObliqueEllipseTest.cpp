/*
 * Checks an ellipse whose axes may be turned: its bounds, area and outline, its shape after a
 * point transform, and the rotations it refuses. Axes are given as half lengths and rotations in
 * tenths of a degree, so 900 is a quarter turn.
 */
#include "GeomTestUtil.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(GeoObliqueEllipse, BoundsFollowTheRotation)
{
    CGeoObliqueEllipse e;
    EXPECT_FALSE(e.MakeObliqueEllipse(CPoint2D(0, 0), 0, 1, 0));
    ASSERT_TRUE(e.MakeObliqueEllipse(CPoint2D(1, 1), 4, 2, 900));  // primary axis north
    const CRect2D b = e.GetBounds();
    EXPECT_NEAR(-1.0, b.left, 1e-12);
    EXPECT_NEAR(3.0, b.right, 1e-12);
    EXPECT_NEAR(-3.0, b.bottom, 1e-12);
    EXPECT_NEAR(5.0, b.top, 1e-12);
    EXPECT_DOUBLE_EQ(kPi * 8, e.GetArea());
    CGeoLine line;
    ASSERT_TRUE(e.ConvertToLine(line));
    // The outline starts at the end of the primary axis, 4 north of (1, 1).
    EXPECT_NEAR(1.0, line.GetStartNode().x, 1e-12);
    EXPECT_NEAR(5.0, line.GetStartNode().y, 1e-12);
}

TEST(GeoObliqueEllipse, ConversionFollowsTheAxes)
{
    CGeoObliqueEllipse e;
    ASSERT_TRUE(e.MakeObliqueEllipse(CPoint2D(0, 0), 4, 2, 0));
    // A quarter turn about the origin.
    ASSERT_TRUE(tv::TransformGeometry(e, [](CPoint2D* p, long n) {
        for (long i = 0; i < n; ++i)
            p[i] = CPoint2D(-p[i].y, p[i].x);
        return TRUE;
    }));
    EXPECT_NEAR(900.0, e.GetRotation(), 1e-9);
    EXPECT_DOUBLE_EQ(4.0, e.GetPrimaryAxis());
    EXPECT_DOUBLE_EQ(2.0, e.GetSecondaryAxis());
}

TEST(GeoObliqueEllipse, ARotationThatOverflowsInRadiansIsRefused)
{
    CGeoObliqueEllipse e;
    // 1e308 is finite, but times pi it passes the largest double, about 1.8e308; 1e300 times pi
    // still fits.
    EXPECT_FALSE(e.MakeObliqueEllipse(CPoint2D(0, 0), 4, 2, 1e308));
    EXPECT_FALSE(e.MakeObliqueEllipse(CPoint2D(0, 0), 4, 2, -1.5e308));
    EXPECT_TRUE(e.MakeObliqueEllipse(CPoint2D(0, 0), 4, 2, 1e300));
}
