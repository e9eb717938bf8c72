// The Gauss-Kruger systems of the map series on Beijing 1954, built from
// codes and parameters, against the registry's own definitions.
#include "support/TvTestSupport.h"
#include "tvproj/tvproj.h"

#include <proj.h>

#include <string>

namespace {

// Units are counted in ten-thousandths of a metre, so the default 10000 gives metres. The checks
// inside use EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one. A failed step is therefore recorded and the system is handed back
// anyway.
CTvPJCoordSys Zone(double meridian, double falseEasting, long units = 10000)
{
    CTvPJGeoCoordSys gcs;
    EXPECT_TRUE(gcs.Set(4214));
    CTvPJParams params;
    params.m_dCentralMeridian = meridian;
    params.m_dFalseEasting = falseEasting;
    params.m_dScaleFactor = 1.0;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("", gcs, CTvPJObject(43005), params, units));
    EXPECT_TRUE(cs.Create());
    return cs;
}

// Compares our system with the registry's at points across the zone.
void ExpectLikeRegistry(const CTvPJCoordSys& cs, int epsg, double meridian, double halfWidth)
{
    // Each call works in its own PROJ context. The operation made in it has to be destroyed before
    // the context is, which fixes the order of the last two calls.
    PJ_CONTEXT* ctx = proj_context_create();
    const std::string target = "EPSG:" + std::to_string(epsg);
    PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4214", target.c_str(), nullptr);
    ASSERT_NE(nullptr, raw) << target;
    // The registry defines EPSG:4214 with latitude first and these Gauss-Kruger systems with
    // northing first. Normalizing turns both into x/y order, longitude then latitude and easting
    // then northing, which is how CPoint2D holds them. Without it the comparison would swap the
    // axes.
    PJ* op = proj_normalize_for_visualization(ctx, raw);
    // Normalizing returns a new object, so the first one can go at once.
    proj_destroy(raw);
    ASSERT_NE(nullptr, op);
    // With a half width of 1.5 the offsets are -1.5, 0, 0.9 and 1.5 degrees: both edges, the
    // central meridian and one point in between.
    for (double dLon : {-halfWidth, 0.0, halfWidth * 0.6, halfWidth}) {
        for (double lat : {18.0, 32.5, 53.0}) {
            const PJ_COORD c = proj_trans(op, PJ_FWD, proj_coord(meridian + dLon, lat, 0, 0));
            CPoint2D p(meridian + dLon, lat);
            ASSERT_TRUE(cs.Forward(&p, 1));
            EXPECT_NEAR(c.xy.x, p.x, 1e-3) << target << " " << dLon << " " << lat;
            EXPECT_NEAR(c.xy.y, p.y, 1e-3) << target << " " << dLon << " " << lat;
            // Inverse works in place on the forward result, so p must come back to the longitude
            // and latitude it started from.
            ASSERT_TRUE(cs.Inverse(&p, 1));
            EXPECT_NEAR(meridian + dLon, p.x, 1e-9);
            EXPECT_NEAR(lat, p.y, 1e-9);
        }
    }
    proj_destroy(op);
    proj_context_destroy(ctx);
}

}  // namespace

TEST(TvPJSheetSystems, ThreeDegreeZonesMatchTheRegistry)
{
    for (int zone = 25; zone <= 45; ++zone) {
        SCOPED_TRACE(zone);
        // Zone 25 has its meridian at 75, a false easting of 25500000 and code 2401; zone 45 ends
        // the run at 135, 45500000 and 2421. The zone number leads the easting.
        ExpectLikeRegistry(Zone(3.0 * zone, zone * 1000000.0 + 500000.0), 2401 + zone - 25, 3.0 * zone, 1.5);
    }
}

TEST(TvPJSheetSystems, SixDegreeZonesMatchTheRegistry)
{
    for (int zone = 13; zone <= 23; ++zone) {
        SCOPED_TRACE(zone);
        // Zone 13 gives meridian 75, false easting 13500000 and code 21413; zone 23 gives 135,
        // 23500000 and 21423.
        ExpectLikeRegistry(Zone(6.0 * zone - 3.0, zone * 1000000.0 + 500000.0), 21413 + zone - 13,
                           6.0 * zone - 3.0, 3.0);
    }
}

TEST(TvPJSheetSystems, OtherUnitsScaleThePlaneCoordinates)
{
    const CTvPJCoordSys metres = Zone(117, 20500000);
    // 10000000 is a thousand times the metre's 10000. The false easting is still passed in metres,
    // and the scaling covers it too, as the plain division by 1000 below shows.
    const CTvPJCoordSys km = Zone(117, 20500000, 10000000);
    CPoint2D a(117.3, 35), b(117.3, 35);
    ASSERT_TRUE(metres.Forward(&a, 1));
    ASSERT_TRUE(km.Forward(&b, 1));
    EXPECT_NEAR(a.x / 1000, b.x, 1e-9);
    EXPECT_NEAR(a.y / 1000, b.y, 1e-9);
}

TEST(TvPJSheetSystems, SheetSystemsTranslateIntoTheCommonDataSourceSystems)
{
    const CTvPJCoordSys sheet = Zone(117, 20500000);
    CPoint2D origin(117.3, 35);
    ASSERT_TRUE(sheet.Forward(&origin, 1));
    for (long code : {4214L, 4326L, 4490L, 4610L}) {
        SCOPED_TRACE(code);
        CTvPJGeoCoordSys gcs;
        ASSERT_TRUE(gcs.Set(code));
        CTvPJCoordSys target;
        ASSERT_TRUE(target.SetEarth(gcs, 0));
        CTvPJTranslator t;
        ASSERT_TRUE(t.Set(sheet, target));
        CPoint2D p = origin;
        ASSERT_TRUE(t.Convert(&p, 1));
        // Datum shifts between these systems are below a few hundred metres.
        EXPECT_NEAR(117.3, p.x, 0.01);
        EXPECT_NEAR(35.0, p.y, 0.01);
        // The target with code 4214 shares the sheet's own datum, so no shift applies and only
        // rounding is allowed.
        if (code == 4214) {
            EXPECT_NEAR(117.3, p.x, 1e-9);
            EXPECT_NEAR(35.0, p.y, 1e-9);
        }
        // The third argument 1 runs the translation backwards, from target to sheet. The tolerance
        // that follows is therefore in metres, not degrees.
        ASSERT_TRUE(t.Convert(&p, 1, 1));
        EXPECT_NEAR(origin.x, p.x, 1e-3);
        EXPECT_NEAR(origin.y, p.y, 1e-3);
    }
}
