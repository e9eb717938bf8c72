// Sheet projections, re-centring, paper sizes in degrees and the final
// conversion into the data source's system.
#include "MarginFixture.h"

#include "tvbase/TvOperator.h"
#include "vector/DatasetVector.h"

#include <proj.h>

#include <cmath>
#include <string>

using tvtest::MarginAccess;
using tvtest::MarginSource;

namespace {

// A PROJ operation between two systems of its database, longitude first.
class ProjOp {
public:
    // Registry systems may put latitude or northing first, so the operation is normalized to
    // longitude or easting first. Normalizing returns a new object, which is why the raw one is
    // destroyed here. If PROJ finds no operation, m_pj stays null and Ok() reports it.
    ProjOp(const char* from, const char* to)
    {
        m_ctx = proj_context_create();
        PJ* raw = proj_create_crs_to_crs(m_ctx, from, to, nullptr);
        if (raw) {
            m_pj = proj_normalize_for_visualization(m_ctx, raw);
            proj_destroy(raw);
        }
    }
    ~ProjOp()
    {
        // The operation was created in m_ctx and has to go before its context.
        proj_destroy(m_pj);
        proj_context_destroy(m_ctx);
    }
    bool Ok() const { return m_pj != nullptr; }
    // Forward leads from the first system to the second, PJ_INV back again. Geographic coordinates
    // are in degrees on either side; height and time are passed as zero.
    CPoint2D Trans(const CPoint2D& p, PJ_DIRECTION dir = PJ_FWD) const
    {
        const PJ_COORD c = proj_trans(m_pj, dir, proj_coord(p.x, p.y, 0, 0));
        return CPoint2D(c.xy.x, c.xy.y);
    }

private:
    PJ_CONTEXT* m_ctx = nullptr;
    PJ* m_pj = nullptr;
};

// The order of the calls matters. The start position takes its sheet size from the scale, and the
// default system takes its zone from the scale and the sheet's position, so it comes last.
CTvMapMargin SheetAt(MarginSource& src, long scale, double left, double bottom)
{
    CTvMapMargin m;
    m.SetScaleType(scale);
    m.SetMapStartPos(CPoint2D(left, bottom));
    MarginAccess::MakeDefaultPJCoordSys(m, src.Get());
    return m;
}

}  // namespace

TEST(MapMarginProjection, DefaultSheetProjectionsFollowTheZones)
{
    struct Case {
        long scale;
        double left, bottom;
        double meridian, falseEasting;
    };
    // From 1:25 000 to 1:500 000 the zones are 6 degrees wide: at 114 E the zone is floor(114 / 6)
    // + 1 = 20 and its meridian 20 * 6 - 3 = 117. At 1:10 000 and 1:5000 they are 3 degrees wide
    // and centred on multiples of 3, so 118.5 E is the west edge of zone 40, meridian 120. The
    // false easting is the zone number times 1 000 000 plus 500 000.
    const Case cases[] = {
        {50000, 117.0, 32, 117, 20500000},    {50000, 114.0, 32, 117, 20500000},
        {50000, 120.0, 32, 123, 21500000},    {25000, 119.875, 32, 117, 20500000},
        {500000, 111.0, 30, 111, 19500000},   {250000, 72.0, 30, 75, 13500000},
        {10000, 118.4375, 32, 117, 39500000}, {10000, 118.5, 32, 120, 40500000},
        {5000, 73.5, 30, 75, 25500000},       {5000, 73.46875, 30, 72, 24500000},
    };
    // The source is on 4326, yet the sheets are expected on 4214: a geographic data source does
    // not pass its datum on to the sheet system.
    MarginSource src(tvtest::Geographic(4326));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " at " << c.left);
        CTvMapMargin m = SheetAt(src, c.scale, c.left, c.bottom);
        const CTvPJCoordSys& cs = MarginAccess::CoordSys(m);
        EXPECT_EQ(-1, cs.GetType());
        EXPECT_EQ(4214, cs.GetGCS().GetType());
        EXPECT_EQ(43005, cs.GetProjection().GetType());
        EXPECT_EQ(10000, cs.GetUnits());
        EXPECT_EQ(c.meridian, cs.GetParams().m_dCentralMeridian);
        EXPECT_EQ(c.falseEasting, cs.GetParams().m_dFalseEasting);
        EXPECT_EQ(1.0, cs.GetParams().m_dScaleFactor);
        EXPECT_EQ(CString(), cs.GetName());
        EXPECT_TRUE(cs.IsValid());
    }

    CTvMapMargin million = SheetAt(src, 1000000, 114, 36);
    const CTvPJCoordSys& cs = MarginAccess::CoordSys(million);
    CString conic;
    conic.LoadString(13215);
    EXPECT_EQ(43020, cs.GetProjection().GetType());
    EXPECT_EQ(conic, cs.GetName());
    // This sheet starts at 114 E, whose 6-degree zone would have meridian 117. The conic system
    // ignores the zones and uses meridian 105 with its fixed standard parallels.
    EXPECT_EQ(105.0, cs.GetParams().m_dCentralMeridian);
    EXPECT_EQ(0.0, cs.GetParams().m_dCentralParallel);
    EXPECT_EQ(25.0, cs.GetParams().m_dStandardParallel1);
    EXPECT_EQ(47.0, cs.GetParams().m_dStandardParallel2);
    EXPECT_EQ(0.0, cs.GetParams().m_dFalseEasting);
    EXPECT_TRUE(cs.IsValid());
}

TEST(MapMarginProjection, SheetSystemsProjectLikeTheRegistry)
{
    // 1:50 000 at 117 E: EPSG:21420 (Beijing 1954 / Gauss-Kruger zone 20);
    // 1:10 000 at 118.4375 E: EPSG:2415 (3-degree zone 39).
    struct Case {
        long scale;
        double left, bottom;
        const char* epsg;
    };
    const Case cases[] = {{50000, 117.0, 32, "EPSG:21420"}, {10000, 118.4375, 40, "EPSG:2415"}};
    MarginSource src(tvtest::Geographic(4214));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epsg);
        CTvMapMargin m = SheetAt(src, c.scale, c.left, c.bottom);
        ProjOp op("EPSG:4214", c.epsg);
        ASSERT_TRUE(op.Ok());
        const CRect2D rc = m.GetMapBounds();
        // Besides two corners and the centre there is a point one degree outside the sheet to the
        // north-west, so agreement is not limited to the sheet itself.
        const CPoint2D pts[] = {rc.TopLeft(), rc.BottomRight(), rc.CenterPoint(), CPoint2D(rc.left - 1, rc.top + 1)};
        // The point is taken by value because Forward converts it in place. The expected position
        // has to be computed before that call.
        for (CPoint2D p : pts) {
            const CPoint2D expected = op.Trans(p);
            ASSERT_TRUE(MarginAccess::CoordSys(m).Forward(&p, 1));
            // Both systems use the same datum and metres, so no datum shift enters and the
            // tolerance is one millimetre.
            EXPECT_NEAR(expected.x, p.x, 1e-3);
            EXPECT_NEAR(expected.y, p.y, 1e-3);
        }
    }
}

TEST(MapMarginProjection, OneObjectFollowsTheSheetsFromZoneToZone)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    // The second sheet stays in zone 20, the third moves to zone 21 and the fourth returns. A
    // projection kept from an earlier sheet would show up at one of these steps.
    const double lefts[] = {117.0, 117.25, 123.0, 117.0, 111.5};
    const double meridians[] = {117, 117, 123, 117, 111};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(lefts[i]);
        // All sheets go into one data source, so each gets a dataset name of its own, Z0 to Z4.
        ASSERT_NE(nullptr, m.Generate(src.Get(), CString("Z") + CString(std::to_string(i).c_str()), 50000,
                                      CPoint2D(lefts[i], 32), 1));
        const CTvPJCoordSys& cs = MarginAccess::CoordSys(m);
        EXPECT_EQ(meridians[i], cs.GetParams().m_dCentralMeridian);
        // The system projects as a fresh one of its definition would.
        CTvPJCoordSys fresh;
        ASSERT_TRUE(fresh.Set("", cs.GetGCS(), cs.GetProjection(), cs.GetParams(), cs.GetUnits()));
        CPoint2D a(lefts[i], 32.1), b = a;
        ASSERT_TRUE(cs.Forward(&a, 1));
        ASSERT_TRUE(fresh.Forward(&b, 1));
        // Exact equality is intended: two systems with the same definition must run through the
        // same arithmetic. A leftover of the previous zone would differ by far more than rounding.
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
    }
    // A data source's projected system replaces the sheet system.
    MarginSource projected(tvtest::GaussKruger(4610, 117, 500000));
    ASSERT_NE(nullptr, m.Generate(projected.Get(), "P", 50000, CPoint2D(117, 32), 1));
    EXPECT_EQ(4610, MarginAccess::CoordSys(m).GetGCS().GetType());
    // The false easting stays at 500 000 without a zone number, because it comes from the data
    // source and its meridian 117 already suits the sheet.
    EXPECT_EQ(500000.0, MarginAccess::CoordSys(m).GetParams().m_dFalseEasting);
}

TEST(MapMarginProjection, ProjectedDataSourcesKeepTheirSystem)
{
    // Gauss-Kruger zone 19 on Xian 1980 with a false easting of 500 000.
    MarginSource src(tvtest::GaussKruger(4610, 111, 500000));
    CTvMapMargin m = SheetAt(src, 50000, 117.0, 32);
    EXPECT_EQ(4610, MarginAccess::CoordSys(m).GetGCS().GetType());
    // MakeDefaultPJCoordSys takes a projected system over as it is, even with meridian 111 for a
    // sheet in the zone of 117. Moving the meridian is the separate step of MakeRightPrj.
    EXPECT_EQ(111.0, MarginAccess::CoordSys(m).GetParams().m_dCentralMeridian);
    // Re-centred on the sheet's zone 20; the false easting is kept.
    m.MakeRightPrj();
    const CTvPJCoordSys& cs = MarginAccess::CoordSys(m);
    EXPECT_EQ(117.0, cs.GetParams().m_dCentralMeridian);
    EXPECT_EQ(500000.0, cs.GetParams().m_dFalseEasting);
    EXPECT_EQ(4610, cs.GetGCS().GetType());
    EXPECT_EQ(CString(), cs.GetName());

    // A zone-prefixed false easting follows the zone; on CGCS2000 too.
    MarginSource prefixed(tvtest::GaussKruger(4490, 111, 19500000));
    CTvMapMargin p = SheetAt(prefixed, 50000, 117.0, 32);
    p.MakeRightPrj();
    EXPECT_EQ(117.0, MarginAccess::CoordSys(p).GetParams().m_dCentralMeridian);
    // 19500000 is zone 19 with 500 000. When the meridian moves from 111 to 117, the prefix moves
    // from 19 to 20 and the remainder stays.
    EXPECT_EQ(20500000.0, MarginAccess::CoordSys(p).GetParams().m_dFalseEasting);

    // A fitting meridian keeps every false easting.
    MarginSource fits(tvtest::GaussKruger(4214, 117, 19500000));
    CTvMapMargin f = SheetAt(fits, 50000, 117.0, 32);
    f.MakeRightPrj();
    // Prefix 19 does not belong to meridian 117, but the false easting is only adjusted when the
    // meridian has to move.
    EXPECT_EQ(19500000.0, MarginAccess::CoordSys(f).GetParams().m_dFalseEasting);
    EXPECT_EQ(CString(), MarginAccess::CoordSys(f).GetName());

    // 3-degree zones at 1:10 000.
    MarginSource three(tvtest::GaussKruger(4214, 111, 37500000));
    // With 3-degree zones 111 is zone 37. A sheet at 118.5 E belongs to zone 40, so the meridian
    // becomes 120 and the prefix 40.
    CTvMapMargin t = SheetAt(three, 10000, 118.5, 32);
    t.MakeRightPrj();
    EXPECT_EQ(120.0, MarginAccess::CoordSys(t).GetParams().m_dCentralMeridian);
    EXPECT_EQ(40500000.0, MarginAccess::CoordSys(t).GetParams().m_dFalseEasting);

    // Neither the conic system of 1:1 000 000 nor a large scale is touched.
    MarginSource geo(tvtest::Geographic(4214));
    CTvMapMargin c = SheetAt(geo, 1000000, 114, 36);
    const CString name = MarginAccess::CoordSys(c).GetName();
    c.MakeRightPrj();
    EXPECT_EQ(name, MarginAccess::CoordSys(c).GetName());
    EXPECT_EQ(105.0, MarginAccess::CoordSys(c).GetParams().m_dCentralMeridian);
    CTvMapMargin big;
    big.SetScaleType(1000);
    big.SetPJCoordSys(tvtest::GaussKruger(4214, 111, 19500000));
    // These bounds are 500 by 400 coordinate units, not degrees, so no zone can be derived from
    // them. The system has to survive with its meridian and even its name.
    big.SetMapBounds(CRect2D(0, 400, 500, 0));
    big.MakeRightPrj();
    EXPECT_EQ(111.0, MarginAccess::CoordSys(big).GetParams().m_dCentralMeridian);
    EXPECT_EQ(CString("GK"), MarginAccess::CoordSys(big).GetName());
}

TEST(MapMarginProjection, GeographicAndPlanarDataSourcesGetTheDefaultSystem)
{
    MarginSource geo(tvtest::Geographic(4490));
    CTvMapMargin g = SheetAt(geo, 100000, 116, 39);
    EXPECT_EQ(4214, MarginAccess::CoordSys(g).GetGCS().GetType());
    MarginSource plane(tvtest::Planar(10000));
    CTvMapMargin p = SheetAt(plane, 100000, 116, 39);
    EXPECT_EQ(-1, MarginAccess::CoordSys(p).GetType());
    // Below 1:5000 a planar system is kept and a geographic one stays unfit.
    CTvMapMargin big;
    big.SetScaleType(500);
    MarginAccess::MakeDefaultPJCoordSys(big, plane.Get());
    EXPECT_EQ(0, MarginAccess::CoordSys(big).GetType());
    MarginAccess::MakeDefaultPJCoordSys(big, geo.Get());
    EXPECT_EQ(1, MarginAccess::CoordSys(big).GetType());
    // MakeDefaultPJCoordSys does not guarantee a usable system: at large scales it takes over
    // whatever the data source has. IsValidPJCoordSys has to be asked afterwards.
    EXPECT_EQ(0, big.IsValidPJCoordSys(MarginAccess::CoordSys(big)));
}

TEST(MapMarginProjection, PaperSizesBecomeDegreesAtAPoint)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m = SheetAt(src, 50000, 117.25, 32);
    ProjOp op("EPSG:4214", "EPSG:21420");
    ASSERT_TRUE(op.Ok());
    const CPoint2D at(117.25, 32.1);
    // 10 mm at 1:50 000 are 500 m.
    const CPoint2D P = op.Trans(at);
    const CPoint2D east = op.Trans(CPoint2D(P.x + 500, P.y), PJ_INV);
    const CPoint2D north = op.Trans(CPoint2D(P.x, P.y + 500), PJ_INV);
    // The point itself also makes the trip to the plane and back, so all ends compared below carry
    // the same kind of rounding.
    const CPoint2D back = op.Trans(P, PJ_INV);
    // Away from the central meridian the grid is turned slightly against the meridians. A step due
    // east in the plane therefore changes latitude too, and the distance between the points is
    // used instead of a difference in longitude.
    const double w = CTvOperator::Distance(back, east), h = CTvOperator::Distance(back, north);

    CSize2D size(10, 10);
    // The size is both input and output: paper millimetres go in, degrees at the given point come
    // out.
    ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, at, size));
    EXPECT_NEAR(w, size.cx, 1e-9);
    EXPECT_NEAR(h, size.cy, 1e-9);
    // Lengths are never negative (a negative size is measured westwards); a
    // zero component stays zero.
    const CPoint2D west = op.Trans(CPoint2D(P.x - 500, P.y), PJ_INV);
    CSize2D negative(-10, 0);
    ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, at, negative));
    EXPECT_NEAR(CTvOperator::Distance(back, west), negative.cx, 1e-9);
    EXPECT_EQ(0.0, negative.cy);

    // The same ground size in a system in kilometres and one in feet.
    for (long units : {10000000L, 3048L}) {
        SCOPED_TRACE(units);
        CTvMapMargin km = m;
        const CTvPJCoordSys& cs = MarginAccess::CoordSys(m);
        CTvPJCoordSys scaled;
        // Only the unit of the coordinates changes. The result is in degrees, so it must not
        // depend on that unit.
        ASSERT_TRUE(scaled.Set("", cs.GetGCS(), cs.GetProjection(), cs.GetParams(), units));
        km.SetPJCoordSys(scaled);
        CSize2D s(10, 10);
        ASSERT_EQ(1, MarginAccess::ConvertBLSize(km, at, s));
        EXPECT_NEAR(w, s.cx, 1e-9);
        EXPECT_NEAR(h, s.cy, 1e-9);
    }

    // Refused, size unchanged: empty bounds, a scale below 500, an unfit
    // system.
    CSize2D keep(10, 10);
    CTvMapMargin empty = m;
    empty.SetMapBounds(CRect2D());
    EXPECT_EQ(0, MarginAccess::ConvertBLSize(empty, at, keep));
    CTvMapMargin tiny = m;
    tiny.SetScaleType(100);
    EXPECT_EQ(0, MarginAccess::ConvertBLSize(tiny, at, keep));
    CTvMapMargin unfit = m;
    unfit.SetPJCoordSys(tvtest::Geographic(4214));
    EXPECT_EQ(0, MarginAccess::ConvertBLSize(unfit, at, keep));
    EXPECT_EQ(10.0, keep.cx);
    EXPECT_EQ(10.0, keep.cy);

    // At large scales a planar system gives coordinate units.
    CTvMapMargin big;
    big.SetScaleType(500);
    big.SetPJCoordSys(tvtest::Planar(10000));
    big.SetMapBounds(CRect2D(0, 200, 250, 0));
    // At 1:500, 12 mm are 6000 mm or 6 coordinate units of a metre, and -11.5 mm become 5.75 with
    // the sign dropped.
    CSize2D mm(12, -11.5);
    ASSERT_EQ(1, MarginAccess::ConvertBLSize(big, CPoint2D(0, 0), mm));
    EXPECT_DOUBLE_EQ(6.0, mm.cx);
    EXPECT_DOUBLE_EQ(5.75, mm.cy);
}

TEST(MapMarginProjection, FinishedSheetsAreConvertedIntoTheDataSourceSystem)
{
    // A frame corner of the margin system lands where the data source's
    // system puts the sheet corner.
    const CTvPJCoordSys targets[] = {tvtest::Geographic(4214), tvtest::Geographic(4326), tvtest::Geographic(4490),
                                     tvtest::Geographic(4610), tvtest::GaussKruger(4610, 111, 500000),
                                     tvtest::GaussKruger(4490, 117, 20500000, 10000000)};
    // The targets cover the sheet's own datum, other datums, a projected system whose meridian 111
    // is not that of the sheet, and one in kilometres.
    for (const CTvPJCoordSys& target : targets) {
        SCOPED_TRACE(testing::Message() << target.GetGCS().GetType() << " type " << target.GetType());
        MarginSource src(target);
        CTvMapMargin m;
        CTvDataset* ds = m.Generate(src.Get(), "Sheet", 50000, CPoint2D(117.25, 32), 1);
        ASSERT_NE(nullptr, ds);
        tvtest::Geometries g = tvtest::ReadAll(static_cast<CDatasetVector*>(ds));
        ASSERT_FALSE(g.empty());
        ASSERT_EQ(CTvElement::GeoLine, g[0]->GetType());
        const CGeoLine* frame = static_cast<const CGeoLine*>(g[0].get());
        // The first point of the inner frame is the south-west corner.
        CPoint2D expected(117.25, 32);
        // The sheet's degrees are those of the margin system's datum.
        CTvPJTranslator toTarget;
        CTvPJCoordSys sheetDegrees;
        // For a geographic target the margin system stays on its default datum, so the expected
        // corner includes a datum shift. For a projected one it has taken over the source's datum,
        // and the corner is only projected.
        sheetDegrees.SetEarth(MarginAccess::CoordSys(m).GetGCS(), 0);
        ASSERT_TRUE(toTarget.Set(sheetDegrees, target));
        ASSERT_TRUE(toTarget.Convert(&expected, 1));
        // Each tolerance is about a millimetre on the ground: 1e-8 degrees, 1e-3 metres or 1e-6
        // kilometres.
        const double tol = target.GetType() == 1 ? 1e-8 : (target.GetUnits() == 10000 ? 1e-3 : 1e-6);
        EXPECT_NEAR(expected.x, frame->GetPoints()[0].x, tol);
        EXPECT_NEAR(expected.y, frame->GetPoints()[0].y, tol);
    }
}
