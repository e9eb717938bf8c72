// Coordinate systems: definitions, projections, units, validity and XML.
#include "support/TvTestSupport.h"
#include "tvproj/tvproj.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Unit codes count ten-thousandths of a metre: 10000 is the metre, 10 the millimetre, 3048 the
// international foot.
const long kMetre = 10000;

// Uses EXPECT because ASSERT needs a function returning void. A code that is refused is reported,
// and the default system is still returned.
CTvPJGeoCoordSys Gcs(long code)
{
    CTvPJGeoCoordSys gcs;
    EXPECT_TRUE(gcs.Set(code));
    return gcs;
}

// Gauss-Kruger, 6-degree zone z.
CTvPJCoordSys GaussKruger(long gcsCode, int zone, long units = kMetre, double falseEasting = -1.0)
{
    CTvPJParams params;
    // Zone 20 gives 6 * 20 - 3 = 117 degrees, the middle of the zone from 114 to 120.
    params.m_dCentralMeridian = 6.0 * zone - 3.0;
    // A negative argument asks for the zone-prefixed easting: zone 20 gives 20 * 1000000 + 500000
    // = 20500000. A real negative false easting therefore cannot be passed through this helper.
    params.m_dFalseEasting = falseEasting < 0.0 ? zone * 1000000.0 + 500000.0 : falseEasting;
    params.m_dScaleFactor = 1.0;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("", Gcs(gcsCode), CTvPJObject(43005), params, units));
    return cs;
}

// The conic projection of the 1:1 000 000 sheets.
CTvPJCoordSys Conic(long gcsCode = 4214)
{
    CTvPJParams params;
    params.m_dCentralMeridian = 105.0;
    params.m_dCentralParallel = 0.0;
    params.m_dStandardParallel1 = 25.0;
    params.m_dStandardParallel2 = 47.0;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("conic", Gcs(gcsCode), CTvPJObject(43020), params, kMetre));
    return cs;
}

// The parallels go in as given, and callers below pass the northern one first. False easting and
// central parallel keep their default of 0.
CTvPJCoordSys Albers(double cm, double sp1, double sp2)
{
    CTvPJParams params;
    params.m_dCentralMeridian = cm;
    params.m_dStandardParallel1 = sp1;
    params.m_dStandardParallel2 = sp2;
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.Set("", Gcs(4214), CTvPJObject(43007), params, kMetre));
    return cs;
}

}  // namespace

// ---- parts of a system -----------------------------------------------------

TEST(TvPJGeoCoordSys, KnownSystemsCarryTheirDatumAndSpheroid)
{
    struct Case {
        long gcs;
        const char* name;
        long datum;
        long spheroid;
        double axis;
        double inverseFlatten;
    };
    // The datum and spheroid codes are spelled out because no rule yields them from the system
    // code: 4214 leads to 6214, but 4490 leads to 1043 and 1024.
    const Case cases[] = {
        {4214, "GCS_Beijing_1954", 6214, 7024, 6378245.0, 298.3},
        {4610, "GCS_Xian_1980", 6610, 7049, 6378140.0, 298.257},
        {4490, "GCS_China_Geodetic_Coordinate_System_2000", 1043, 1024, 6378137.0, 298.257222101},
        {4326, "GCS_WGS_1984", 6326, 7030, 6378137.0, 298.257223563},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gcs);
        CTvPJGeoCoordSys gcs;
        ASSERT_TRUE(gcs.Set(c.gcs));
        EXPECT_EQ(c.gcs, gcs.GetType());
        EXPECT_STREQ(c.name, gcs.GetName());
        CTvPJDatum datum = gcs.GetDatum();
        EXPECT_EQ(c.datum, datum.GetType());
        CTvPJSpheroid spheroid = datum.GetSpheroid();
        EXPECT_EQ(c.spheroid, spheroid.GetType());
        EXPECT_DOUBLE_EQ(c.axis, spheroid.GetAxis());
        // GetFlatten returns the flattening itself, about 1/298, whereas the table holds its
        // inverse.
        EXPECT_DOUBLE_EQ(1.0 / c.inverseFlatten, spheroid.GetFlatten());
        // The chain that the vector measures use.
        EXPECT_DOUBLE_EQ(c.axis, gcs.GetDatum().GetSpheroid().GetAxis());
    }
}

TEST(TvPJGeoCoordSys, DefaultIsWgs84AndUnknownCodesChangeNothing)
{
    CTvPJGeoCoordSys gcs;
    // The three defaults belong together: system 4326, datum 6326, spheroid 7030.
    EXPECT_EQ(4326, gcs.GetType());
    ASSERT_TRUE(gcs.Set(4214));
    // 4215 is just beside a known code. Since Set refuses it and 0, the type must still be 4214
    // afterwards.
    EXPECT_FALSE(gcs.Set(4215));
    EXPECT_FALSE(gcs.Set(0));
    EXPECT_EQ(4214, gcs.GetType());

    CTvPJDatum datum;
    EXPECT_EQ(6326, datum.GetType());
    EXPECT_FALSE(datum.Set(4214));  // a system code, not a datum code
    EXPECT_EQ(6326, datum.GetType());

    CTvPJSpheroid spheroid;
    EXPECT_FALSE(spheroid.Set(12345));
    EXPECT_EQ(7030, spheroid.GetType());
}

TEST(TvPJObject, KnowsTheProjectionsOfTheMapSeries)
{
    // Type 0 with an empty name stands for "no projection"; planar and geographic systems report
    // it as well.
    EXPECT_EQ(0, CTvPJObject().GetType());
    EXPECT_STREQ("", CTvPJObject().GetName());
    EXPECT_STREQ("Gauss_Kruger", CTvPJObject(43005).GetName());
    EXPECT_STREQ("Albers", CTvPJObject(43007).GetName());
    EXPECT_STREQ("Lambert_Conformal_Conic", CTvPJObject(43020).GetName());

    CTvPJObject obj(43005);
    EXPECT_FALSE(obj.Set(43099));
    EXPECT_EQ(43005, obj.GetType());
    // A constructor cannot return failure, so an unknown code leaves the object at type 0, whereas
    // a failed Set keeps the earlier type.
    EXPECT_EQ(0, CTvPJObject(99).GetType());
}

TEST(TvPJParams, DefaultsAndComparison)
{
    CTvPJParams p;
    EXPECT_EQ(0.0, p.m_dFalseEasting);
    EXPECT_EQ(0.0, p.m_dFalseNorthing);
    EXPECT_EQ(0.0, p.m_dCentralMeridian);
    EXPECT_EQ(0.0, p.m_dCentralParallel);
    EXPECT_EQ(0.0, p.m_dStandardParallel1);
    EXPECT_EQ(0.0, p.m_dStandardParallel2);
    // The scale factor is the one parameter whose neutral value is 1 and not 0.
    EXPECT_EQ(1.0, p.m_dScaleFactor);
    CTvPJParams q = p;
    EXPECT_TRUE(p == q);
    // Changing a single field is enough to make two sets unequal.
    q.m_dStandardParallel2 = 47.0;
    EXPECT_TRUE(p != q);
}

// ---- kinds ---------------------------------------------------------------

TEST(TvPJCoordSys, DefaultIsAValidPlanarSystemInMetres)
{
    // The type number tells the kinds apart: 0 is planar, 1 geographic and -1 projected. A default
    // system still carries a geographic part, WGS 1984, though it does not use it to project.
    CTvPJCoordSys cs;
    EXPECT_EQ(0, cs.GetType());
    EXPECT_EQ(kMetre, cs.GetUnits());
    EXPECT_EQ(kMetre, cs.GetDistUnits());
    EXPECT_STREQ("", cs.GetName());
    EXPECT_EQ(4326, cs.GetGCS().GetType());
    EXPECT_EQ(0, cs.GetProjection().GetType());
    EXPECT_TRUE(cs.GetParams() == CTvPJParams());
    EXPECT_TRUE(cs.IsValid());
    EXPECT_TRUE(cs.Create());

    CPoint2D p(1234.5, -6789.25);
    EXPECT_TRUE(cs.Forward(&p, 1));
    EXPECT_TRUE(cs.Inverse(&p, 1));
    // Compared exactly, because a planar system must hand coordinates through without any
    // arithmetic that could round them.
    EXPECT_EQ(1234.5, p.x);
    EXPECT_EQ(-6789.25, p.y);
}

TEST(TvPJCoordSys, SetPlanarTakesOnlyPositiveUnits)
{
    // Starting from a projected system makes a refused call visible: the type has to stay at -1
    // and not become 0.
    CTvPJCoordSys cs = GaussKruger(4214, 20);
    EXPECT_FALSE(cs.SetPlanar(0));
    EXPECT_FALSE(cs.SetPlanar(-10));
    EXPECT_EQ(-1, cs.GetType());

    ASSERT_TRUE(cs.SetPlanar(10));
    EXPECT_EQ(0, cs.GetType());
    EXPECT_EQ(10, cs.GetUnits());
    // A planar system has one unit, so SetPlanar sets the coordinate unit and the distance unit
    // together.
    EXPECT_EQ(10, cs.GetDistUnits());
    EXPECT_STREQ("", cs.GetName());
    EXPECT_EQ(0, cs.GetProjection().GetType());
    EXPECT_EQ(4214, cs.GetGCS().GetType());  // the geographic part stays
}

TEST(TvPJCoordSys, SetEarthMakesAGeographicSystemInDegrees)
{
    // Millimetres are used here so that the distance unit carried over below can be told from the
    // default metre.
    CTvPJCoordSys cs = GaussKruger(4214, 20, 10);
    // Feeds the system its own geographic part and distance unit, which must survive although the
    // same call replaces the state they came from.
    ASSERT_TRUE(cs.SetEarth(cs.GetGCS(), cs.GetDistUnits()));
    EXPECT_EQ(1, cs.GetType());
    // Unit code 0 stands for degrees. Lengths cannot be given in degrees, which is why the
    // distance unit is kept apart.
    EXPECT_EQ(0, cs.GetUnits());
    EXPECT_EQ(10, cs.GetDistUnits());
    // SetEarth takes no name; the system goes by the name of its geographic part.
    EXPECT_STREQ("GCS_Beijing_1954", cs.GetName());
    EXPECT_EQ(4214, cs.GetGCS().GetType());
    EXPECT_EQ(0, cs.GetProjection().GetType());
    EXPECT_TRUE(cs.IsValid());

    // A distance unit of 0 is the metre; a negative one is refused.
    ASSERT_TRUE(cs.SetEarth(Gcs(4610), 0));
    EXPECT_EQ(kMetre, cs.GetDistUnits());
    EXPECT_FALSE(cs.SetEarth(Gcs(4326), -1));
    // The refused call must not have taken over 4326 before it noticed the bad unit.
    EXPECT_EQ(4610, cs.GetGCS().GetType());

    // Degrees stay degrees.
    CPoint2D p(117.25, 35.5);
    EXPECT_TRUE(cs.Forward(&p, 1));
    EXPECT_EQ(117.25, p.x);
    EXPECT_EQ(35.5, p.y);
}

TEST(TvPJCoordSys, SetRefusesNoProjectionAndUnitsBelowOne)
{
    CTvPJCoordSys cs;
    CTvPJParams params;
    // An object of type 0 is no projection, so this has to be refused; planar systems are made
    // with SetPlanar instead.
    EXPECT_FALSE(cs.Set("x", Gcs(4214), CTvPJObject(), params, kMetre));
    EXPECT_FALSE(cs.Set("x", Gcs(4214), CTvPJObject(43005), params, 0));
    EXPECT_FALSE(cs.Set("x", Gcs(4214), CTvPJObject(43005), params, -10000));
    EXPECT_EQ(0, cs.GetType());
    EXPECT_STREQ("", cs.GetName());

    // Default parameters suffice: central meridian 0, no offsets and scale 1.
    ASSERT_TRUE(cs.Set("x", Gcs(4214), CTvPJObject(43005), params, kMetre));
    EXPECT_EQ(-1, cs.GetType());
    EXPECT_STREQ("x", cs.GetName());
    EXPECT_EQ(kMetre, cs.GetUnits());
    // Set receives one unit code and uses it for coordinates and distances alike.
    EXPECT_EQ(kMetre, cs.GetDistUnits());
    EXPECT_EQ(43005, cs.GetProjection().GetType());
}

// ---- projecting ----------------------------------------------------------

// Forward values computed with PROJ's command-line tools, for instance
//   echo "117.5 35.0" | cs2cs -f "%.6f" EPSG:4214 EPSG:21420
// (Beijing 1954 / Gauss-Kruger zone 20, which gives northing, easting).
TEST(TvPJCoordSys, ForwardMatchesPrecomputedValues)
{
    // Points hold longitude in x and latitude in y before Forward, and easting in x and northing
    // in y after it. The PROJ output named above lists northing first, so its numbers are swapped
    // here.
    struct Case {
        const char* what;
        CTvPJCoordSys cs;
        CPoint2D lonLat;
        CPoint2D expected;
    };
    // For zone 21 the point lies 5.5 degrees west of the meridian at 123, so its easting is about
    // 502359 m below 21500000 and drops out of the 21 million band. CGCS2000 and WGS 1984 differ
    // by only a tenth of a millimetre in northing, which the tolerance of 1e-6 still separates.
    // The Albers point sits on the central meridian, hence an easting of 0.
    const Case cases[] = {
        {"Beijing 1954 GK zone 20", GaussKruger(4214, 20), {117.5, 35.0}, {20545645.050397, 3874775.841141}},
        {"Beijing 1954 GK zone 21", GaussKruger(4214, 21), {117.5, 35.0}, {20997641.158776, 3888516.537655}},
        {"Xian 1980 GK, easting 500000", GaussKruger(4610, 20, kMetre, 500000.0), {117.5, 35.0},
         {545644.306228, 3874708.943652}},
        {"CGCS2000 GK, easting 500000", GaussKruger(4490, 20, kMetre, 500000.0), {117.5, 35.0},
         {545644.284721, 3874707.137223}},
        {"WGS 1984 GK, easting 500000", GaussKruger(4326, 20, kMetre, 500000.0), {117.5, 35.0},
         {545644.284721, 3874707.137329}},
        {"Lambert conic of the 1:1 000 000 sheets", Conic(), {110.0, 30.0}, {476143.316488, 3529965.673910}},
        {"Albers on Beijing 1954", Albers(105.0, 40.0, 30.0), {105.0, 35.0}, {0.0, 3702883.197729}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.cs.IsValid());
        // Forward and Inverse overwrite the array they are given, so a copy keeps the table entry
        // for the comparison of the round trip.
        CPoint2D p = c.lonLat;
        ASSERT_TRUE(c.cs.Forward(&p, 1));
        EXPECT_NEAR(c.expected.x, p.x, 1e-6);
        EXPECT_NEAR(c.expected.y, p.y, 1e-6);
        ASSERT_TRUE(c.cs.Inverse(&p, 1));
        // A billionth of a degree is about a tenth of a millimetre on the ground.
        EXPECT_NEAR(c.lonLat.x, p.x, 1e-9);
        EXPECT_NEAR(c.lonLat.y, p.y, 1e-9);
    }
}

TEST(TvPJCoordSys, GaussKrugerZone20RoundTripsAcrossTheZone)
{
    CTvPJCoordSys cs = GaussKruger(4214, 20);
    ASSERT_TRUE(cs.Create());
    std::vector<CPoint2D> in;
    // The steps 0.75 and 4.5 are exact in binary, so the loops do reach 120 and 54. That gives 9
    // by 9 points, with both edges of the zone included.
    for (double lon = 114.0; lon <= 120.0; lon += 0.75)
        for (double lat = 18.0; lat <= 54.0; lat += 4.5)
            in.emplace_back(lon, lat);
    std::vector<CPoint2D> pts = in;
    // The whole grid is converted by one call, which checks the handling of arrays as well as the
    // arithmetic.
    ASSERT_TRUE(cs.Forward(pts.data(), static_cast<long>(pts.size())));
    for (size_t i = 0; i < pts.size(); ++i) {
        // Eastings of zone 20 carry the zone prefix.
        EXPECT_GT(pts[i].x, 20000000.0);
        // Three degrees either side of the meridian is under 350 km, so the 500000 m offset keeps
        // eastings within the band that starts with 20.
        EXPECT_LT(pts[i].x, 21000000.0);
    }
    ASSERT_TRUE(cs.Inverse(pts.data(), static_cast<long>(pts.size())));
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(in[i].x, pts[i].x, 1e-6);
        EXPECT_NEAR(in[i].y, pts[i].y, 1e-6);
    }
}

TEST(TvPJCoordSys, UnitCodesScaleThePlaneCoordinates)
{
    const CPoint2D lonLat(117.5, 35.0);
    const CPoint2D metres(20545645.050397, 3874775.841141);
    struct Case {
        long units;
        double perMetre;
    };
    // The factor is 10000 divided by the code: 10000 / 10 = 1000 millimetres to the metre, and
    // 10000 / 3048 = 3.2808 feet.
    const Case cases[] = {
        {10000, 1.0},            // metre
        {10, 1000.0},            // millimetre
        {10000000, 0.001},       // kilometre
        {3048, 1.0 / 0.3048},    // international foot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        // The false easting is passed in metres whatever the unit. The full easting is then
        // scaled: 20500000 m of offset becomes 20500000000 in millimetres.
        CTvPJCoordSys cs = GaussKruger(4214, 20, c.units);
        EXPECT_EQ(c.units, cs.GetUnits());
        EXPECT_EQ(c.units, cs.GetDistUnits());
        CPoint2D p = lonLat;
        ASSERT_TRUE(cs.Forward(&p, 1));
        // Scaling the tolerance along with the value keeps it at one micrometre on the ground for
        // each unit.
        EXPECT_NEAR(metres.x * c.perMetre, p.x, 1e-6 * c.perMetre);
        EXPECT_NEAR(metres.y * c.perMetre, p.y, 1e-6 * c.perMetre);
        ASSERT_TRUE(cs.Inverse(&p, 1));
        EXPECT_NEAR(lonLat.x, p.x, 1e-9);
        EXPECT_NEAR(lonLat.y, p.y, 1e-9);
    }
}

TEST(TvPJCoordSys, ParametersPROJRefusesMakeTheSystemInvalid)
{
    struct Case {
        const char* what;
        long projection;
        CTvPJParams params;
    };
    CTvPJParams symmetric;  // a cone with parallels on both sides of the equator at equal distance
    // Parallels at 30 and -30 degrees make the cone constant zero: the cone turns into a cylinder,
    // so the conic formulas break down.
    symmetric.m_dStandardParallel1 = 30.0;
    symmetric.m_dStandardParallel2 = -30.0;
    CTvPJParams notANumber;
    notANumber.m_dCentralMeridian = std::numeric_limits<double>::quiet_NaN();
    CTvPJParams infinite;
    infinite.m_dFalseEasting = std::numeric_limits<double>::infinity();
    CTvPJParams beyondPole;
    beyondPole.m_dStandardParallel1 = 95.0;
    beyondPole.m_dStandardParallel2 = 40.0;
    const Case cases[] = {
        {"conic with symmetric parallels", 43020, symmetric},
        {"central meridian NaN", 43005, notANumber},
        {"false easting infinite", 43005, infinite},
        {"Albers with a parallel beyond the pole", 43007, beyondPole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTvPJCoordSys cs;
        // Set accepts these parameters. They are rejected when the projection is built, so callers
        // must look at Create or IsValid and not rely on the result of Set.
        ASSERT_TRUE(cs.Set("bad", Gcs(4214), CTvPJObject(c.projection), c.params, kMetre));
        EXPECT_FALSE(cs.Create());
        EXPECT_FALSE(cs.IsValid());
        CPoint2D p(110.0, 30.0);
        EXPECT_FALSE(cs.Forward(&p, 1));
        EXPECT_FALSE(cs.Inverse(&p, 1));
        // A system that cannot project must not leave half-converted or infinite values behind.
        EXPECT_EQ(110.0, p.x);
        EXPECT_EQ(30.0, p.y);
    }
}

TEST(TvPJCoordSys, APointThatCannotBeProjectedKeepsItsValues)
{
    CTvPJCoordSys cs = GaussKruger(4214, 20);
    // The bad points stand between two good ones, to show that a failure does not stop the points
    // after it.
    CPoint2D pts[] = {{117.5, 35.0}, {117.0, 95.0}, {117.0, std::numeric_limits<double>::quiet_NaN()}, {118.0, 40.0}};
    // False here means that at least one point failed, not that nothing was changed: points 0 and
    // 3 are converted while 1 and 2 keep their degrees. A caller cannot tell from the result alone
    // which is which.
    EXPECT_FALSE(cs.Forward(pts, 4));
    EXPECT_NEAR(20545645.050397, pts[0].x, 1e-6);
    EXPECT_EQ(117.0, pts[1].x);
    EXPECT_EQ(95.0, pts[1].y);
    EXPECT_EQ(117.0, pts[2].x);
    // NaN is unequal to itself, so an ordinary comparison could not show that it was kept.
    EXPECT_TRUE(std::isnan(pts[2].y));
    // 118 lies east of the central meridian 117, so the easting must exceed the false easting of
    // 20500000.
    EXPECT_GT(pts[3].x, 20500000.0);
}

TEST(TvPJCoordSys, BadArraysFailWithoutTouchingAnything)
{
    CTvPJCoordSys cs = GaussKruger(4214, 20);
    CTvPJCoordSys planar;
    EXPECT_FALSE(cs.Forward(nullptr, 1));
    EXPECT_FALSE(cs.Inverse(nullptr, 3));
    // Even a planar system, which has nothing to compute, refuses a null array when the count is
    // positive.
    EXPECT_FALSE(planar.Forward(nullptr, 1));
    CPoint2D p(117.5, 35.0);
    EXPECT_FALSE(cs.Forward(&p, -1));
    EXPECT_EQ(117.5, p.x);
    // A count of zero succeeds, with or without an array, so an empty list needs no special case
    // in callers.
    EXPECT_TRUE(cs.Forward(nullptr, 0));
    EXPECT_TRUE(cs.Forward(&p, 0));
    EXPECT_EQ(117.5, p.x);
}

TEST(TvPJCoordSys, CopiesProjectOnTheirOwn)
{
    CTvPJCoordSys original = GaussKruger(4214, 20);
    // Building the projection first means that the copies are taken from an object which already
    // has one, the case where sharing it by mistake would show.
    ASSERT_TRUE(original.Create());
    CTvPJCoordSys copy(original);
    CTvPJCoordSys assigned;
    assigned = original;
    original.SetPlanar(kMetre);  // the copies keep the projection

    for (const CTvPJCoordSys* cs : {&copy, &assigned}) {
        EXPECT_EQ(-1, cs->GetType());
        CPoint2D p(117.5, 35.0);
        ASSERT_TRUE(cs->Forward(&p, 1));
        EXPECT_NEAR(20545645.050397, p.x, 1e-6);
    }
    // The original is planar by now, so the point passes through in degrees; its copies above
    // still gave metres.
    CPoint2D q(117.5, 35.0);
    EXPECT_TRUE(original.Forward(&q, 1));
    EXPECT_EQ(117.5, q.x);
}

TEST(TvPJCoordSys, RebuildingOnAnotherZoneMovesTheProjection)
{
    // What re-centring a sheet system does: read the parts, change the
    // central meridian and false easting, set again.
    CTvPJCoordSys cs = GaussKruger(4214, 19, kMetre, 500000.0);
    // Builds the projection for zone 19, meridian 111, before the parameters change. Were it still
    // used after the second Set, the easting would come out wrong.
    ASSERT_TRUE(cs.Create());
    CTvPJParams params = cs.GetParams();
    params.m_dCentralMeridian = 117.0;
    ASSERT_TRUE(cs.Set("", cs.GetGCS(), cs.GetProjection(), params, cs.GetUnits()));
    ASSERT_TRUE(cs.Create());
    CPoint2D p(117.5, 35.0);
    ASSERT_TRUE(cs.Forward(&p, 1));
    // The same easting as in zone 20 without the prefix: 20545645.050397 - 20000000 =
    // 545645.050397.
    EXPECT_NEAR(545645.050397, p.x, 1e-6);
    EXPECT_NEAR(3874775.841141, p.y, 1e-6);
}

TEST(TvPJCoordSys, CopiesMayProjectOnSeveralThreadsAtOnce)
{
    // The threads only copy this object and do not project with it. It must outlive them, as they
    // hold a reference to it.
    const CTvPJCoordSys shared = GaussKruger(4214, 20);
    // Each thread has a slot of its own, so no lock is needed. The vector gets its full size
    // beforehand, since growing it would move the slots under the running threads.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&shared, &failures, t]() {
            CTvPJCoordSys cs(shared);  // each thread its own object
            for (int i = 0; i < 500; ++i) {
                // Longitudes run from 114 to 118.99, and each thread has its own latitude, from 20
                // to 20.15, so results mixed up between threads would be noticed.
                CPoint2D p(114.0 + 0.01 * i, 20.0 + 0.05 * static_cast<double>(t));
                const CPoint2D in = p;
                if (!cs.Forward(&p, 1) || !cs.Inverse(&p, 1) || std::fabs(p.x - in.x) > 1e-9 ||
                    std::fabs(p.y - in.y) > 1e-9)
                    ++failures[t];
            }
        });
    }
    // The counts may be read only after the joins; a thread object destroyed while still joinable
    // would also end the program.
    for (std::thread& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(0, f);
}

// ---- XML -----------------------------------------------------------------

namespace {

// Compares the definition part by part but not whether the systems can project, which the
// round-trip test checks separately. The parameters must match exactly, so numbers written as text
// may not lose a digit.
void ExpectSameSystem(const CTvPJCoordSys& a, const CTvPJCoordSys& b)
{
    EXPECT_EQ(a.GetType(), b.GetType());
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetUnits(), b.GetUnits());
    EXPECT_EQ(a.GetDistUnits(), b.GetDistUnits());
    EXPECT_EQ(a.GetGCS().GetType(), b.GetGCS().GetType());
    EXPECT_EQ(a.GetProjection().GetType(), b.GetProjection().GetType());
    EXPECT_TRUE(a.GetParams() == b.GetParams());
}

// A distance unit of 0 is stored as the metre, so a system made with 0 is expected to come back
// from XML with 10000.
CTvPJCoordSys Geographic(long gcs, long distUnits)
{
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetEarth(Gcs(gcs), distUnits));
    return cs;
}

CTvPJCoordSys Planar(long units)
{
    CTvPJCoordSys cs;
    EXPECT_TRUE(cs.SetPlanar(units));
    return cs;
}

}  // namespace

TEST(TvPJCoordSysXml, EveryKindRoundTripsInBothVersions)
{
    CTvPJParams odd;  // values that need all 17 digits
    odd.m_dFalseEasting = 0.1;
    odd.m_dFalseNorthing = -1.0 / 3.0;
    // With 15 significant digits this would be written as 105 and read back as a different value.
    odd.m_dCentralMeridian = 104.99999999999999;
    // Far too small for plain decimals of usual length, so the writer and the reader have to
    // manage an exponent.
    odd.m_dCentralParallel = 1e-300;
    odd.m_dStandardParallel1 = 25.123456789012345;
    odd.m_dStandardParallel2 = 47.0;
    odd.m_dScaleFactor = 0.9996;
    CTvPJCoordSys oddConic;
    ASSERT_TRUE(oddConic.Set("odd", Gcs(4490), CTvPJObject(43020), odd, 3048));

    const CTvPJCoordSys systems[] = {
        CTvPJCoordSys(), Planar(10),           Geographic(4214, 0),  Geographic(4610, 10000000),
        GaussKruger(4214, 20), GaussKruger(4326, 50, 10), Conic(), Albers(105.0, 40.0, 30.0), oddConic,
    };
    for (int version : {20031211, 20050301}) {
        for (const CTvPJCoordSys& cs : systems) {
            SCOPED_TRACE(tvtest::Utf8(cs.ToXML(version)));
            // The target begins as a millimetre system of another zone and datum, so a part that
            // FromXML forgot to replace would show up in the comparison.
            CTvPJCoordSys back = GaussKruger(4610, 10);  // something else first
            ASSERT_TRUE(back.FromXML(cs.ToXML(version)));
            ExpectSameSystem(cs, back);
            // Asks for equal validity and not for validity as such, so the check suits any system
            // in the list.
            EXPECT_EQ(cs.IsValid(), back.IsValid());
        }
    }
}

TEST(TvPJCoordSysXml, LayoutOfTheTwoVersions)
{
    CTvPJCoordSys cs = GaussKruger(4214, 20);
    CString old = cs.ToXML(20031211);
    CString current = cs.ToXML(20050301);
    // Position 0 means that the element opens the text: ToXML writes a fragment without an XML
    // declaration, which can be put into a larger document.
    EXPECT_EQ(0, old.Find("<tvl:PJCoordSys tvl:Version=\"20031211\">"));
    EXPECT_EQ(0, current.Find("<tvl:PJCoordSys tvl:Version=\"20050301\">"));
    // Numbers are written plainly, as 20500000 and 117, without an exponent or trailing zeros.
    for (const char* common : {"<tvl:Type>-1</tvl:Type>", "<tvl:Units>10000</tvl:Units>",
                               "<tvl:GeoCoordSys><tvl:Type>4214</tvl:Type>", "<tvl:Projection><tvl:Type>43005</tvl:Type>",
                               "<tvl:FalseEasting>20500000</tvl:FalseEasting>",
                               "<tvl:CentralMeridian>117</tvl:CentralMeridian>"}) {
        // Find returns a position, so 0 or more means found and a negative result means absent.
        EXPECT_GE(old.Find(common), 0) << common;
        EXPECT_GE(current.Find(common), 0) << common;
    }
    // Only the current layout names the parts and gives the spheroid.
    for (const char* descriptive : {"<tvl:Datum>", "<tvl:Axis>6378245</tvl:Axis>", "GCS_Beijing_1954", "Gauss_Kruger"}) {
        EXPECT_LT(old.Find(descriptive), 0) << descriptive;
        EXPECT_GE(current.Find(descriptive), 0) << descriptive;
    }
    // A later version writes the current layout; an earlier one the older.
    EXPECT_EQ(current, cs.ToXML(20090101));
    // The comparison covers the version attribute too, so a request for 0 yields a text marked
    // 20031211, the layout really used.
    EXPECT_EQ(old, cs.ToXML(0));
    // A planar system has no projection part.
    EXPECT_LT(CTvPJCoordSys().ToXML(20050301).Find("Projection"), 0);
}

TEST(TvPJCoordSysXml, ChineseNameAndMarkupCharactersSurvive)
{
    CTvPJCoordSys cs;
    CTvPJParams params = Conic().GetParams();
    ASSERT_TRUE(cs.Set("等角圆锥投影 <a & b>", Gcs(4214), CTvPJObject(43020), params, kMetre));
    CString xml = cs.ToXML(20050301);
    // The name is escaped in the text, so its < and & cannot be taken for markup.
    EXPECT_GE(xml.Find("等角圆锥投影 &lt;a &amp; b&gt;"), 0) << tvtest::Utf8(xml);
    CTvPJCoordSys back;
    ASSERT_TRUE(back.FromXML(xml));
    // The expected name starts as UTF-8 and is turned into GBK by the helper, since names are held
    // in the process code page.
    EXPECT_EQ(tvtest::Gbk(u8"等角圆锥投影 <a & b>"), back.GetName());
}

TEST(TvPJCoordSysXml, ReadsTheElementInsideALargerDocument)
{
    CTvPJCoordSys cs = GaussKruger(4214, 20);
    CString doc = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
                  "<TalvorenProjection xmlns:tvl=\"http://example.org/tvl\" tvl:Version=\"20050301\">";
    // The fragment becomes a child of a foreign root element, so FromXML has to look below the
    // root for it.
    doc += cs.ToXML(20050301);
    doc += "</TalvorenProjection>";
    CTvPJCoordSys back;
    ASSERT_TRUE(back.FromXML(doc));
    ExpectSameSystem(cs, back);
    CPoint2D p(117.5, 35.0);
    // Projects straight after reading: FromXML leaves a system that needs no separate Create call.
    ASSERT_TRUE(back.Forward(&p, 1));
    EXPECT_NEAR(20545645.050397, p.x, 1e-6);
}

TEST(TvPJCoordSysXml, BadTextFailsAndLeavesTheSystemAlone)
{
    // The texts go from malformed markup and a wrong element to bad values: an unknown type 7, a
    // unit of 0, trailing characters as in 10000x, and missing or unknown parts. The last one is
    // sound up to a decimal comma in its final parameter, so a reader that assigned values as it
    // went would be caught with a half-changed system.
    const char* const texts[] = {
        "",
        "not xml at all",
        "<tvl:PJCoordSys><tvl:Type>0</tvl:Type>",  // not closed
        "<Other><tvl:Type>0</tvl:Type></Other>",
        "<tvl:PJCoordSys></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>x</tvl:Type></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>7</tvl:Type><tvl:Units>10000</tvl:Units></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>0</tvl:Type><tvl:Units>0</tvl:Units></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>0</tvl:Type><tvl:Units>10000x</tvl:Units></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>1</tvl:Type><tvl:DistUnits>10000</tvl:DistUnits></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>1</tvl:Type><tvl:DistUnits>10000</tvl:DistUnits>"
        "<tvl:GeoCoordSys><tvl:Type>4215</tvl:Type></tvl:GeoCoordSys></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>1</tvl:Type><tvl:DistUnits>-5</tvl:DistUnits>"
        "<tvl:GeoCoordSys><tvl:Type>4214</tvl:Type></tvl:GeoCoordSys></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>-1</tvl:Type><tvl:Units>10000</tvl:Units>"
        "<tvl:GeoCoordSys><tvl:Type>4214</tvl:Type></tvl:GeoCoordSys></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>-1</tvl:Type><tvl:Units>10000</tvl:Units>"
        "<tvl:GeoCoordSys><tvl:Type>4214</tvl:Type></tvl:GeoCoordSys>"
        "<tvl:Projection><tvl:Type>43099</tvl:Type></tvl:Projection></tvl:PJCoordSys>",
        "<tvl:PJCoordSys><tvl:Type>-1</tvl:Type><tvl:Units>10000</tvl:Units>"
        "<tvl:GeoCoordSys><tvl:Type>4214</tvl:Type></tvl:GeoCoordSys>"
        "<tvl:Projection><tvl:Type>43005</tvl:Type></tvl:Projection>"
        "<tvl:Params><tvl:CentralMeridian>1,5</tvl:CentralMeridian></tvl:Params></tvl:PJCoordSys>",
    };
    // Datum, zone and unit all differ from the defaults and from the texts, so a partial change or
    // a reset would be seen.
    const CTvPJCoordSys before = GaussKruger(4610, 21, 10);
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CTvPJCoordSys cs = before;
        EXPECT_FALSE(cs.FromXML(text));
        ExpectSameSystem(before, cs);
    }
}

TEST(TvPJCoordSysXml, MissingParametersTakeTheirDefaults)
{
    CTvPJCoordSys cs;
    // The elements carry neither the tvl prefix nor a version here, and are read all the same.
    ASSERT_TRUE(cs.FromXML("<PJCoordSys><Type>-1</Type><Units>10000</Units>"
                           "<GeoCoordSys><Type>4214</Type></GeoCoordSys>"
                           "<Projection><Type>43005</Type></Projection>"
                           "<Params><CentralMeridian>117</CentralMeridian></Params></PJCoordSys>"));
    CTvPJParams expected;
    expected.m_dCentralMeridian = 117.0;
    EXPECT_TRUE(expected == cs.GetParams());
    EXPECT_STREQ("", cs.GetName());
    CPoint2D p(117.5, 35.0);
    ASSERT_TRUE(cs.Forward(&p, 1));
    // With the false easting missing, and so 0, the result is 20545645.050397 - 20500000 =
    // 45645.050397.
    EXPECT_NEAR(45645.050397, p.x, 1e-6);
}
