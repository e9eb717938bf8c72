// Translators between coordinate systems.
#include "support/TvTestSupport.h"
#include "tvproj/tvproj.h"

#include <limits>

namespace {

const long kMetre = 10000;

CTvPJGeoCoordSys Gcs(long code)
{
    CTvPJGeoCoordSys gcs;
    EXPECT_TRUE(gcs.Set(code));
    return gcs;
}

// Builds a six-degree zone on the given datum. Zone 20 has its meridian at 6 * 20 - 3 = 117 and a
// false easting of 20500000; zone 21 has 123 and 21500000. Create is not called here, and the
// translators below accept the system as it is.
CTvPJCoordSys GaussKruger(long gcsCode, int zone, long units = kMetre)
{
    CTvPJParams params;
    params.m_dCentralMeridian = 6.0 * zone - 3.0;
    params.m_dFalseEasting = zone * 1000000.0 + 500000.0;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("", Gcs(gcsCode), CTvPJObject(43005), params, units));
    return cs;
}

CTvPJCoordSys Geographic(long gcsCode)
{
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetEarth(Gcs(gcsCode), 0));
    return cs;
}

// A planar system has a unit but no datum, so it can only be paired with another planar one.
CTvPJCoordSys Planar(long units)
{
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetPlanar(units));
    return cs;
}

}  // namespace

TEST(TvPJTranslator, DefaultTranslatesBetweenTwoPlanarMetreSystems)
{
    CTvPJTranslator t;
    EXPECT_EQ(0, t.GetPJCoordSysSrc().GetType());
    EXPECT_EQ(0, t.GetPJCoordSysDes().GetType());
    EXPECT_TRUE(t.IsValid());
    CPoint2D p(12.5, -3.0);
    EXPECT_TRUE(t.Convert(&p, 1));
    // Both sides use the same unit, so the point must come through exactly, without a tolerance.
    EXPECT_EQ(12.5, p.x);
    EXPECT_EQ(-3.0, p.y);
}

// Values from PROJ's command-line tools:
//   echo "117.5 35.0" | proj -f "%.6f" +proj=tmerc +lon_0=117 +x_0=20500000 +ellps=krass
//   echo "38.0 80.0" | cs2cs -f "%.9f" EPSG:4214 EPSG:4326
TEST(TvPJTranslator, ConvertsBetweenSystemsBothWays)
{
    struct Case {
        const char* what;
        CTvPJCoordSys src;
        CTvPJCoordSys des;
        CPoint2D in;
        CPoint2D out;
        double tolerance;
    };
    // The expected values are in the destination's units: 1.5 planar metres become 1500
    // millimetres, and the zone 20 easting 20545645.050397 becomes 20545645050.397.
    const Case cases[] = {
        {"GK zone 20 to zone 21, Beijing 1954", GaussKruger(4214, 20), GaussKruger(4214, 21),
         {20545645.050397, 3874775.841141}, {20997641.158776, 3888516.537655}, 1e-5},
        {"GK zone 20 to its geographic system", GaussKruger(4214, 20), Geographic(4214),
         {20545645.050397, 3874775.841141}, {117.5, 35.0}, 1e-9},
        {"geographic to GK zone 20 in millimetres", Geographic(4214), GaussKruger(4214, 20, 10), {117.5, 35.0},
         {20545645050.397, 3874775841.141}, 1e-3},
        {"Beijing 1954 to WGS 1984 in the Tarim basin", Geographic(4214), Geographic(4326), {80.0, 38.0},
         {79.999517584, 38.000267519}, 1e-8},
        {"planar metres to planar millimetres", Planar(kMetre), Planar(10), {1.5, -2.25}, {1500.0, -2250.0}, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTvPJTranslator t;
        // Set takes both systems and prepares the conversion, so Convert can follow directly.
        ASSERT_TRUE(t.Set(c.src, c.des));
        CPoint2D p = c.in;
        ASSERT_TRUE(t.Convert(&p, 1));
        EXPECT_NEAR(c.out.x, p.x, c.tolerance);
        EXPECT_NEAR(c.out.y, p.y, c.tolerance);
        // p still holds the converted point, and the third argument 1 sends it back to the input.
        ASSERT_TRUE(t.Convert(&p, 1, 1));
        EXPECT_NEAR(c.in.x, p.x, c.tolerance);
        EXPECT_NEAR(c.in.y, p.y, c.tolerance);
    }
}

TEST(TvPJTranslator, DatumsWithoutAKnownTransformationPassThrough)
{
    // PROJ knows no transformation from Xian 1980 to CGCS2000: the longitude
    // and latitude are taken over unchanged.
    CTvPJTranslator t;
    // This form of Create takes the two systems and prepares the conversion in one call. It has to
    // succeed even though no datum transformation is known.
    ASSERT_TRUE(t.Create(Geographic(4610), Geographic(4490)));
    CPoint2D p(117.5, 35.0);
    ASSERT_TRUE(t.Convert(&p, 1));
    EXPECT_NEAR(117.5, p.x, 1e-12);
    EXPECT_NEAR(35.0, p.y, 1e-12);
}

TEST(TvPJTranslator, PlanarAndEarthSystemsCannotBeMixed)
{
    struct Case {
        const char* what;
        CTvPJCoordSys src;
        CTvPJCoordSys des;
    };
    CTvPJParams badParams;
    // Parallels at 30 and -30 lie evenly on both sides of the equator, and a cone cannot be laid
    // through such a pair. Set on the system still accepts them; it is the translator that refuses
    // the system later.
    badParams.m_dStandardParallel1 = 30.0;
    badParams.m_dStandardParallel2 = -30.0;
    CTvPJCoordSys bad;
    ASSERT_TRUE(bad.Set("bad", Gcs(4214), CTvPJObject(43020), badParams, kMetre));
    const Case cases[] = {
        {"planar to geographic", Planar(kMetre), Geographic(4214)},
        {"projected to planar", GaussKruger(4214, 20), Planar(kMetre)},
        {"invalid destination", Geographic(4214), bad},
        {"invalid source", bad, GaussKruger(4214, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTvPJTranslator t;
        EXPECT_FALSE(t.Set(c.src, c.des));
        // Create without arguments tries again with the systems already held, and must fail for
        // the same reason.
        EXPECT_FALSE(t.Create());
        EXPECT_FALSE(t.IsValid());
        // The systems are kept all the same.
        EXPECT_EQ(c.src.GetType(), t.GetPJCoordSysSrc().GetType());
        EXPECT_EQ(c.des.GetType(), t.GetPJCoordSysDes().GetType());
        // Convert works in place, so a refused call in either direction must leave the caller's
        // point as it was.
        CPoint2D p(117.5, 35.0);
        EXPECT_FALSE(t.Convert(&p, 1));
        EXPECT_FALSE(t.Convert(&p, 1, 1));
        EXPECT_EQ(117.5, p.x);
        EXPECT_EQ(35.0, p.y);
    }
}

TEST(TvPJTranslator, ReplacingASystemPreparesTheConversionAgain)
{
    CTvPJTranslator t;
    ASSERT_TRUE(t.Create(GaussKruger(4214, 20), Geographic(4214)));
    CPoint2D p(20545645.050397, 3874775.841141);
    ASSERT_TRUE(t.Convert(&p, 1));
    EXPECT_NEAR(117.5, p.x, 1e-9);

    // A data source hands its own system in as the source.
    t.SetPJCoordSysSrc(GaussKruger(4214, 21));
    // Zone 21 has its meridian at 6 * 21 - 3 = 123, which shows that the new source was taken.
    EXPECT_EQ(123.0, t.GetPJCoordSysSrc().GetParams().m_dCentralMeridian);
    CPoint2D q(20997641.158776, 3888516.537655);
    // No Create call comes between the setter and this conversion. q is the same ground point as
    // p, now in zone 21 coordinates; with the old zone 20 source still in use, the longitude would
    // come out about five degrees too far east.
    ASSERT_TRUE(t.Convert(&q, 1));
    EXPECT_NEAR(117.5, q.x, 1e-9);
    EXPECT_NEAR(35.0, q.y, 1e-9);

    // The source is still projected, so a planar destination makes the pair unusable, and IsValid
    // must say so at once.
    t.SetPJCoordSysDes(Planar(kMetre));
    EXPECT_FALSE(t.IsValid());
}

TEST(TvPJTranslator, EveryConvertiblePointIsConverted)
{
    CTvPJTranslator t;
    ASSERT_TRUE(t.Set(Geographic(4214), GaussKruger(4214, 20)));
    // One good point, one with a latitude beyond the pole and one with an infinite longitude.
    CPoint2D pts[] = {{117.5, 35.0}, {117.0, 100.0}, {std::numeric_limits<double>::infinity(), 30.0}};
    // False means that at least one point failed, not that nothing was done: the first point is
    // converted all the same, and a failed one keeps its coordinates. A caller that repeats the
    // call on the whole array would convert the good points twice.
    EXPECT_FALSE(t.Convert(pts, 3));
    EXPECT_NEAR(20545645.050397, pts[0].x, 1e-6);
    EXPECT_EQ(117.0, pts[1].x);
    EXPECT_EQ(100.0, pts[1].y);
    EXPECT_EQ(30.0, pts[2].y);

    // A null array with a positive count and a negative count are errors, while a count of zero
    // succeeds with nothing to do.
    EXPECT_FALSE(t.Convert(nullptr, 2));
    EXPECT_FALSE(t.Convert(pts, -1));
    EXPECT_TRUE(t.Convert(pts, 0));
}

TEST(TvPJTranslator, CopiesConvertOnTheirOwn)
{
    CTvPJTranslator original;
    ASSERT_TRUE(original.Create(GaussKruger(4214, 20), GaussKruger(4214, 21)));
    CTvPJTranslator copy(original);
    CTvPJTranslator assigned;
    assigned = original;
    // The original changes only after both copies were made. Its projected source no longer fits
    // the planar destination, so a copy that leaned on the original's conversion would now fail.
    original.SetPJCoordSysDes(Planar(kMetre));
    // The pointers are const: Convert has to work on a translator that may not be modified.
    for (const CTvPJTranslator* t : {&copy, &assigned}) {
        CPoint2D p(20545645.050397, 3874775.841141);
        ASSERT_TRUE(t->Convert(&p, 1));
        EXPECT_NEAR(20997641.158776, p.x, 1e-5);
    }
}
