#include "GeomTestUtil.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(GeoEllipticArc, AnglesAreParametersInTenthsOfADegree)
{
    CGeoEllipticArc e;
    EXPECT_FALSE(e.MakeEllipticArc(CPoint2D(0, 0), 1, 0, 0, 900, 0));
    ASSERT_TRUE(e.MakeEllipticArc(CPoint2D(0, 0), 4, 2, 0, 900, 0));
    CGeoLine line;
    ASSERT_TRUE(e.ConvertToLine(line));
    EXPECT_NEAR(4.0, line.GetStartNode().x, 1e-12);
    EXPECT_NEAR(0.0, line.GetStartNode().y, 1e-12);
    EXPECT_NEAR(0.0, line.GetEndNode().x, 1e-12);
    EXPECT_NEAR(2.0, line.GetEndNode().y, 1e-12);
    EXPECT_NEAR(0.0, e.GetBounds().left, 1e-9);
    EXPECT_NEAR(4.0, e.GetBounds().right, 1e-9);
    EXPECT_NEAR(2.0, e.GetBounds().top, 1e-9);
}

TEST(GeoEllipticArc, LengthOfAQuarterOfACircle)
{
    CGeoEllipticArc e;
    ASSERT_TRUE(e.MakeEllipticArc(CPoint2D(3, 3), 2, 2, 900, 1800, 450));
    EXPECT_NEAR(kPi, e.GetLength(), 1e-5);
}
