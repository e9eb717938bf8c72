/*
 * Checks circles: making and measuring them, sampling them into lines and regions, and passing
 * them through a point transform.
 */
#include "GeomTestUtil.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(GeoCircle, MakeMeasureAndBounds)
{
    CGeoCircle c;
    EXPECT_FALSE(c.MakeCircle(CPoint2D(0, 0), 0));
    EXPECT_FALSE(c.MakeCircle(CPoint2D(0, 0), -1));
    EXPECT_TRUE(c.IsEmpty());
    ASSERT_TRUE(c.MakeCircle(CPoint2D(1, 2), 3));
    EXPECT_EQ(CTvElement::GeoCircle, c.GetType());
    EXPECT_EQ(2, c.GetDimension());
    // Centre (1, 2) and radius 3 give left -2, top 5, right 4 and bottom -1.
    EXPECT_EQ(CRect2D(-2, 5, 4, -1), c.GetBounds());
    EXPECT_DOUBLE_EQ(kPi * 9, c.GetArea());
    EXPECT_DOUBLE_EQ(6 * kPi, c.GetPerimeter());
    EXPECT_DOUBLE_EQ(6 * kPi, c.GetLength());
}

TEST(GeoCircle, ConvertsToALineAndARegion)
{
    CGeoCircle c;
    ASSERT_TRUE(c.MakeCircle(CPoint2D(1, 2), 3));
    CGeoLine line;
    ASSERT_TRUE(c.ConvertToLine(line, 0));
    // A count of 0 selects the default. The start point is repeated to close the line, hence one
    // point more than segments.
    EXPECT_EQ(73, line.GetPointCount()) << "72 segments by default";
    EXPECT_EQ(line.GetStartNode(), line.GetEndNode());
    ASSERT_TRUE(c.ConvertToLine(line, 8));
    EXPECT_EQ(9, line.GetPointCount());
    CGeoRegion region;
    ASSERT_TRUE(c.ConvertToRegion(region, 360));
    // The sampled polygon lies inside the circle; with 360 segments its area falls short by about
    // 0.0014.
    EXPECT_NEAR(kPi * 9, region.GetArea(), 0.01);
    EXPECT_FALSE(CGeoCircle().ConvertToRegion(region));
}

TEST(GeoCircle, ConversionKeepsItACircle)
{
    CGeoCircle c;
    ASSERT_TRUE(c.MakeCircle(CPoint2D(1, 2), 3));
    ASSERT_TRUE(tv::TransformGeometry(c, [](CPoint2D* p, long n) {
        for (long i = 0; i < n; ++i) {
            p[i].x = p[i].x * 2 + 10;
            p[i].y = p[i].y * 2;
        }
        return TRUE;
    }));
    // The x of the centre becomes 1 * 2 + 10 = 12, and the radius doubles from 3 to 6.
    EXPECT_EQ(CPoint2D(12, 4), c.GetCenter());
    EXPECT_DOUBLE_EQ(6.0, c.GetRadius());
}
