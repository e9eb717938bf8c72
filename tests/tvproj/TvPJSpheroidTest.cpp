// Spheroids and geodesic lengths and areas.
#include "support/TvTestSupport.h"
#include "tvproj/tvproj.h"

#include <cmath>
#include <limits>

namespace {

// Units are given in ten-thousandths of a metre: 10000 is a metre, 10000000 a kilometre, and the
// 10 used in a case below a millimetre.
const long kMetre = 10000;
const long kKilometre = 10000000;
const double kPi = 3.14159265358979323846;

}  // namespace

TEST(TvPJSpheroid, AxisFindsTheKnownSpheroidOrMakesASphere)
{
    // A spheroid that has not been set is WGS 1984.
    CTvPJSpheroid s;
    EXPECT_EQ(7030, s.GetType());
    EXPECT_STREQ("WGS_1984", s.GetName());

    // Only the semi-major axis is passed in. When it matches a known spheroid, the code and the
    // flattening come from that entry, here 1/298.3.
    ASSERT_TRUE(s.SetAxis(6378245.0));
    EXPECT_EQ(7024, s.GetType());
    EXPECT_DOUBLE_EQ(1.0 / 298.3, s.GetFlatten());
    ASSERT_TRUE(s.SetAxis(6378140.0));
    EXPECT_EQ(7049, s.GetType());

    // No known spheroid has this axis, so the type becomes 0 and the flattening 0, a sphere.
    ASSERT_TRUE(s.SetAxis(6371000.0));
    EXPECT_EQ(0, s.GetType());
    EXPECT_EQ(6371000.0, s.GetAxis());
    EXPECT_EQ(0.0, s.GetFlatten());

    // A refused axis must leave the last good one in place, which the final check reads back. NaN
    // gets its own call because it compares false with everything, so a plain "not above zero"
    // comparison would let it through.
    EXPECT_FALSE(s.SetAxis(0.0));
    EXPECT_FALSE(s.SetAxis(-1.0));
    EXPECT_FALSE(s.SetAxis(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(6371000.0, s.GetAxis());
}

// Lengths from PROJ's geod, for instance
//   echo "0 0 90 0" | geod +ellps=WGS84 -I -f "%.6f" +units=m
TEST(TvPJSpheroid, GeodesicLengths)
{
    struct Case {
        const char* what;
        long spheroid;
        // The array has room for three points; count says how many of them belong to the case.
        CPoint2D pts[3];
        long count;
        long units;
        double expected;
        double tolerance;
    };
    // The equator is a circle with the semi-major axis as radius, so one degree is 6378137 * pi /
    // 180, about 111319.491 m.
    const double equatorDegree = 6378137.0 * kPi / 180.0;
    const Case cases[] = {
        {"one degree of the equator", 7030, {{0, 0}, {1, 0}}, 2, kMetre, equatorDegree, 1e-6},
        {"the same in kilometres", 7030, {{0, 0}, {1, 0}}, 2, kKilometre, equatorDegree / 1000.0, 1e-9},
        {"the same in millimetres", 7030, {{0, 0}, {1, 0}}, 2, 10, equatorDegree * 1000.0, 1e-3},
        {"equator to pole", 7030, {{0, 0}, {0, 90}}, 2, kMetre, 10001965.729, 1e-3},
        {"Krasovsky, across one degree", 7024, {{110, 30}, {111, 31}}, 2, kMetre, 146649.725, 1e-3},
        {"a polyline adds its legs", 7030, {{0, 0}, {1, 0}, {2, 0}}, 3, kMetre, 2.0 * equatorDegree, 1e-6},
        {"one point", 7030, {{0, 0}}, 1, kMetre, 0.0, 0.0},
        {"no point", 7030, {}, 0, kMetre, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTvPJSpheroid s;
        ASSERT_TRUE(s.Set(c.spheroid));
        // For one point or none the tolerance is 0.0, so the length must be exactly zero.
        EXPECT_NEAR(c.expected, s.GetGeodesicLength(c.pts, c.count, c.units), c.tolerance);
    }
}

TEST(TvPJSpheroid, GeodesicAreas)
{
    CTvPJSpheroid wgs;
    // The northern hemisphere is half of the ellipsoid's 510065621724088.5 m².
    const CPoint2D equator[] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}};
    double a = 0.0;
    ASSERT_TRUE(wgs.GetGeodesicArea(equator, 4, kMetre, a));
    // The corners run eastward, counter-clockwise seen from above the north pole, so the ring
    // encloses the northern half and its area is positive.
    EXPECT_NEAR(510065621724088.5 / 2.0, a, 1.0);

    // An octant of a sphere is a right spherical triangle: pi R² / 2, positive
    // counter-clockwise, negative clockwise, with or without a closing point.
    CTvPJSpheroid sphere;
    ASSERT_TRUE(sphere.SetAxis(6371000.0));
    const double octant = kPi * 6371000.0 * 6371000.0 / 2.0;
    const CPoint2D ccw[] = {{0, 0}, {90, 0}, {0, 90}, {0, 0}};
    const CPoint2D cw[] = {{0, 90}, {90, 0}, {0, 0}};
    ASSERT_TRUE(sphere.GetGeodesicArea(ccw, 4, kMetre, a));
    EXPECT_NEAR(octant, a, octant * 1e-12);
    // A count of 3 leaves out the closing point of the same array. Areas scale with the square of
    // the unit, so square kilometres divide by 1e6 and not by 1000.
    ASSERT_TRUE(sphere.GetGeodesicArea(ccw, 3, kKilometre, a));
    EXPECT_NEAR(octant / 1e6, a, octant / 1e6 * 1e-12);
    ASSERT_TRUE(sphere.GetGeodesicArea(cw, 3, kMetre, a));
    EXPECT_NEAR(-octant, a, octant * 1e-12);

    // Fewer than three distinct corners enclose nothing.
    const CPoint2D two[] = {{0, 0}, {1, 1}, {0, 0}};
    // Start from a value other than zero, so that the 0.0 checked below can only come from the
    // call. The third point repeats the first, which leaves two corners; that counts as success
    // with no area, not as bad input.
    a = 7.0;
    ASSERT_TRUE(wgs.GetGeodesicArea(two, 3, kMetre, a));
    EXPECT_EQ(0.0, a);
}

TEST(TvPJSpheroid, BadInputFailsClearly)
{
    CTvPJSpheroid s;
    const CPoint2D ok[] = {{0, 0}, {1, 0}, {1, 1}};
    const CPoint2D beyondPole[] = {{0, 0}, {1, 90.5}, {1, 1}};
    const CPoint2D notANumber[] = {{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {1, 1}};
    struct Case {
        const char* what;
        const CPoint2D* pts;
        long count;
        long units;
    };
    // Each case spoils one argument and keeps the others usable, so a failure points to the check
    // that is missing.
    const Case cases[] = {
        {"latitude beyond the pole", beyondPole, 3, kMetre},
        {"not a number", notANumber, 3, kMetre},
        {"unit 0", ok, 3, 0},
        {"negative unit", ok, 3, -10000},
        {"negative count", ok, -1, kMetre},
        {"null array", nullptr, 3, kMetre},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The length has no separate status, so failure is reported as -1.0, a value no real
        // length can take. The area may be negative for a clockwise ring, which is why it needs a
        // bool result of its own.
        EXPECT_EQ(-1.0, s.GetGeodesicLength(c.pts, c.count, c.units));
        double a = 42.0;
        EXPECT_FALSE(s.GetGeodesicArea(c.pts, c.count, c.units, a));
        // On failure the output argument keeps what the caller had in it.
        EXPECT_EQ(42.0, a);
    }
}
