#include "GeomTestUtil.h"

using geomtest::Line;
using geomtest::Region;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(TvBuffer, BuffersEveryKindIntoARegion)
{
    CTvBuffer buffer;
    buffer.SetParam(1.0, 90);
    CGeoRegion out;
    out.SetID(6);
    ASSERT_TRUE(buffer.CreateBuffer(CGeoPoint(CPoint2D(0, 0)), out));
    EXPECT_NEAR(kPi, out.GetArea(), 1e-3);
    EXPECT_EQ(6, out.GetID());

    ASSERT_TRUE(buffer.CreateBuffer(Line("LINESTRING (0 0, 10 0)"), out));
    EXPECT_NEAR(20 + kPi, out.GetArea(), 1e-3);

    ASSERT_TRUE(buffer.CreateBuffer(Region("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"), out));
    EXPECT_NEAR(100 + 40 + kPi, out.GetArea(), 1e-3);

    // A ring around a hole: the hole shrinks.
    ASSERT_TRUE(buffer.CreateBuffer(Region("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (3 3, 7 3, 7 7, 3 7, 3 3))"), out));
    EXPECT_NEAR(140 + kPi - 4, out.GetArea(), 1e-3);
    EXPECT_EQ(2, out.GetSubCount());
}

TEST(TvBuffer, NegativeDistanceShrinksRegions)
{
    CTvBuffer buffer;
    buffer.SetParam(-1.0, 10);
    CGeoRegion out;
    ASSERT_TRUE(buffer.CreateBuffer(Region("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"), out));
    EXPECT_NEAR(64.0, out.GetArea(), 1e-9);
    // Shrunk to nothing: no area is left.
    buffer.SetParam(-6.0, 10);
    EXPECT_FALSE(buffer.CreateBuffer(Region("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"), out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(buffer.CreateBuffer(Line("LINESTRING (0 0, 1 0)"), out));
}

TEST(TvBuffer, DegenerateSourcesGiveNoArea)
{
    CTvBuffer buffer;
    buffer.SetParam(1.0, 0);
    EXPECT_EQ(8, buffer.GetSegments());
    CGeoRegion out = Region("POLYGON ((0 0, 1 0, 1 1, 0 0))");
    EXPECT_FALSE(buffer.CreateBuffer(CGeoRegion(), out));
    EXPECT_TRUE(out.IsEmpty());
    // A line of one repeated point still has a place: its disc.
    EXPECT_TRUE(buffer.CreateBuffer(CGeoPoint(CPoint2D(3, 3)), out));
    buffer.SetParam(std::nan(""), 8);
    out = Region("POLYGON ((0 0, 1 0, 1 1, 0 0))");
    EXPECT_FALSE(buffer.CreateBuffer(CGeoPoint(CPoint2D(3, 3)), out));
    EXPECT_FALSE(out.IsEmpty()) << "a buffer that cannot be computed leaves the result";
}
