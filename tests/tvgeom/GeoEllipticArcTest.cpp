#include "GeomTestUtil.h"

#include <cstring>
#include <vector>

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

namespace {
// The stored form of a geometry.
std::vector<BYTE> Bytes(const CElemGeometry& g)
{
    std::vector<BYTE> b(static_cast<size_t>(g.GetSize()));
    EXPECT_TRUE(g.GetData(b.data(), static_cast<long>(b.size())));
    return b;
}
}  // namespace

// Angles are tenths of a degree: near the end of the double range they are
// finite as given but overflow in radians. Such an arc is refused by the
// maker and by the reader of its stored form, and the geometry is unchanged.
TEST(GeoEllipticArc, AnglesThatOverflowInRadiansAreRefused)
{
    struct Case {
        double start, end, rotation;
    } cases[] = {{-1e308, 1e308, 0}, {0, 1e308, 0}, {-1.7e308, 900, 0}, {0, 900, 1e308}};
    for (const Case& c : cases) {
        CGeoEllipticArc kept;
        ASSERT_TRUE(kept.MakeEllipticArc(CPoint2D(1, 2), 4, 2, 0, 900, 0));
        const std::vector<BYTE> before = Bytes(kept);
        EXPECT_FALSE(kept.MakeEllipticArc(CPoint2D(0, 0), 4, 2, c.start, c.end, c.rotation)) << c.start;
        EXPECT_EQ(before, Bytes(kept));

        // The same angles in a stored arc: the read answers FALSE.
        CGeoEllipticArc probe;
        ASSERT_TRUE(probe.MakeEllipticArc(CPoint2D(0, 0), 4, 2, 0, 900, 0));
        std::vector<BYTE> damaged = Bytes(probe);
        // The payload ends with the start, end and rotation angles.
        const double tail[3] = {c.start, c.end, c.rotation};
        std::memcpy(damaged.data() + damaged.size() - sizeof tail, tail, sizeof tail);
        EXPECT_FALSE(kept.SetData(damaged.data(), static_cast<long>(damaged.size())));
        EXPECT_EQ(before, Bytes(kept));
        EXPECT_EQ(nullptr, CElementManager::CreateGeometryFromData(damaged.data(), static_cast<long>(damaged.size())));
    }
}
