/*
 * Checks an ellipse given by its bounding rectangle: the rectangle, area and centre it reports,
 * then the region and polyline sampled from it, whose area and length must come within 0.01 of its
 * own figures.
 */
#include "GeomTestUtil.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(GeoEllipse, GivenByItsBoundingRectangle)
{
    CGeoEllipse e;
    EXPECT_FALSE(e.MakeEllipse(CRect2D(0, 0, 10, 0)));
    ASSERT_TRUE(e.MakeEllipse(CRect2D(10, 0, 0, 4)));  // normalised
    EXPECT_EQ(CRect2D(0, 4, 10, 0), e.GetEllipseRect());
    EXPECT_EQ(CRect2D(0, 4, 10, 0), e.GetBounds());
    EXPECT_DOUBLE_EQ(kPi * 5 * 2, e.GetArea());
    // A circle's perimeter comes out exact.
    CGeoEllipse round;
    ASSERT_TRUE(round.MakeEllipse(CRect2D(0, 2, 2, 0)));
    EXPECT_DOUBLE_EQ(2 * kPi, round.GetPerimeter());
    CPoint2D c;
    ASSERT_TRUE(e.GetCenterPoint(c));
    EXPECT_EQ(CPoint2D(5, 2), c);
}

TEST(GeoEllipse, SampledFormsFollowTheCurve)
{
    CGeoEllipse e;
    ASSERT_TRUE(e.MakeEllipse(CRect2D(0, 4, 10, 0)));
    CGeoRegion region;
    ASSERT_TRUE(e.ConvertToRegion(region, 720));
    EXPECT_NEAR(e.GetArea(), region.GetArea(), 0.01);
    CGeoLine line;
    ASSERT_TRUE(e.ConvertToLine(line, 720));
    EXPECT_NEAR(e.GetPerimeter(), line.GetLength(), 0.01);
    // Sampling starts at the rightmost point: centre (5, 2) plus the half width 5 gives (10, 2).
    EXPECT_EQ(CPoint2D(10, 2), line.GetStartNode());
}
