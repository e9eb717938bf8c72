/*
 * Checks that a point without a position answers FALSE and leaves the caller's output alone, and
 * that Empty brings a point that was set back to that state.
 */
#include "GeomTestUtil.h"

TEST(GeoPoint, UnsetPointReportsNothing)
{
    CGeoPoint p;
    CPoint2D got(7, 7);
    EXPECT_FALSE(p.GetPoint(got));
    EXPECT_EQ(CPoint2D(7, 7), got);
    EXPECT_TRUE(p.IsEmpty());
    p.SetPoint(3, 4);
    ASSERT_TRUE(p.GetPoint(got));
    EXPECT_EQ(CPoint2D(3, 4), got);
    EXPECT_EQ(CPoint2D(3, 4), p.GetPoint2D());
    EXPECT_EQ(CRect2D(3, 4, 3, 4), p.GetBounds());
    EXPECT_EQ(0.0, p.GetArea());
    EXPECT_EQ(0.0, p.GetLength());
    CGeoLine line;
    EXPECT_FALSE(p.ConvertToLine(line));
    p.Empty();
    EXPECT_FALSE(p.GetPoint(got));
    EXPECT_TRUE(p.GetBounds().IsRectNull());
}
