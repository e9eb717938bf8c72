/*
 * Checks that a point's height is refused before it is set and stays at 30 while Offset moves x
 * and y by 1.
 */
#include "GeomTestUtil.h"

TEST(GeoPointZ, KeepsItsHeightThroughConversion)
{
    CGeoPointZ p;
    CPoint2D xy;
    double z = 0;
    EXPECT_FALSE(p.GetPoint3D(xy, z));
    p.SetPoint3D(CPoint2D(1, 2), 30);
    ASSERT_TRUE(p.GetPoint3D(xy, z));
    EXPECT_EQ(CPoint2D(1, 2), xy);
    EXPECT_DOUBLE_EQ(30.0, z);
    ASSERT_TRUE(p.Offset(1, 1));
    ASSERT_TRUE(p.GetPoint3D(xy, z));
    EXPECT_EQ(CPoint2D(2, 3), xy);
    EXPECT_DOUBLE_EQ(30.0, z);
    EXPECT_EQ(CRect2D(2, 3, 2, 3), p.GetBounds());
}
