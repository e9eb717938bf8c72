// The margin generator's settings: defaults, accessors, show flags,
// per-scale defaults, validation and MakeDefault.
#include "MarginFixture.h"

#include <cmath>

using tvtest::MarginAccess;
using tvtest::MarginSource;

namespace {

// Expected texts are read from the same string resources as the defaults, so a reworded resource
// needs no change in the tests that use this helper.
CString Text(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// The eleven scales the generator accepts. Up to 1:2000 sheets are measured in coordinate units
// and may use a planar system; from 1:5000 on they follow the degree grid.
const long kScales[] = {500, 1000, 2000, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000};

}  // namespace

TEST(MapMarginSettings, NewObjectHoldsTheDefaults)
{
    CTvMapMargin m;
    const CRect2D rc = m.GetMapBounds();
    EXPECT_TRUE(rc.IsRectNull());
    EXPECT_EQ(1000000, m.GetScaleType());
    EXPECT_EQ(0, MarginAccess::CoordSys(m).GetType());
    EXPECT_EQ(1, m.IsNewStandard());
    EXPECT_EQ(CString(), m.GetBreadthName());
    EXPECT_EQ(CString(), m.GetMapName());
    EXPECT_EQ(Text(13151), m.GetInformation());
    EXPECT_EQ(Text(13131), m.GetAuthor());
    EXPECT_EQ(Text(13155), m.GetPublisher());
    // Comparing with the resource alone would also pass if both sides were empty. The literal text
    // proves that the resource is really loaded.
    EXPECT_EQ(tvtest::Gbk(u8"国家测绘局"), m.GetPublisher());
    CStringArray names;
    // The array already holds an entry, so the getter must replace the contents; appending would
    // give nine entries.
    names.Add("left over");
    m.GetNeighborTableName(names);
    ASSERT_EQ(8, names.GetSize());
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(names[i].IsEmpty());
    EXPECT_EQ(nullptr, m.GetDataSource());
    EXPECT_EQ(CString("MarginCAD"), m.GetDatasetName());
    EXPECT_EQ(0.0, m.GetElevInterval());
    EXPECT_EQ(0.0, m.GetKMGridDist());
    EXPECT_EQ(0.0, m.GetVertKMGridDist());
    EXPECT_EQ(72, m.GetSegmentCount());
    EXPECT_EQ(4095u, MarginAccess::ShowFlags(m));
    EXPECT_EQ(1, m.GetBigScaleCoordSysType());
    EXPECT_EQ(0, m.GetBigScaleKMGridType());
    EXPECT_EQ(0, m.GetBigScaleZoneNumber());
    EXPECT_EQ(0, m.GetBigScaleBreadthType());
    EXPECT_EQ(-1.2, m.GetMeridianAngle());
    EXPECT_EQ(-3.1, m.GetMagnetAngle());
    EXPECT_EQ(0, m.IsValid());
    // Without a data source the settings are not valid, and Generate returns null instead of a
    // dataset.
    EXPECT_EQ(nullptr, m.Generate());
}

TEST(MapMarginSettings, EachShowFlagSetterOwnsOneBit)
{
    struct Pair {
        int (CTvMapMargin::*get)() const;
        void (CTvMapMargin::*set)(int);
    };
    // The order of this table is the order of the bits: the entry at index n must own bit n of the
    // flags. A new flag belongs at the end, or the expected values below shift.
    const Pair pairs[12] = {
        {&CTvMapMargin::IsShowScale, &CTvMapMargin::SetShowScale},
        {&CTvMapMargin::IsShowMapName, &CTvMapMargin::SetShowMapName},
        {&CTvMapMargin::IsShowInformation, &CTvMapMargin::SetShowInformation},
        {&CTvMapMargin::IsShowAuthor, &CTvMapMargin::SetShowAuthor},
        {&CTvMapMargin::IsShowPublisher, &CTvMapMargin::SetShowPublisher},
        {&CTvMapMargin::IsShowGrid, &CTvMapMargin::SetShowGrid},
        {&CTvMapMargin::IsShowNeighborTable, &CTvMapMargin::SetShowNeighborTable},
        {&CTvMapMargin::IsShowAltimeter, &CTvMapMargin::SetShowAltimeter},
        {&CTvMapMargin::IsShowDepthGauge, &CTvMapMargin::SetShowDepthGauge},
        {&CTvMapMargin::IsShowSlopeRuler, &CTvMapMargin::SetShowSlopeRuler},
        {&CTvMapMargin::IsShowNeighborKMGrid, &CTvMapMargin::SetShowNeighborKMGrid},
        {&CTvMapMargin::IsShowThreeNorthGraph, &CTvMapMargin::SetShowThreeNorthGraph},
    };
    unsigned bit = 0;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(bit);
        CTvMapMargin m;
        (m.*p.set)(0);
        // Starting from all bits set, clearing one must leave the other eleven. For the author,
        // bit 3, that is 4095 - 8 = 4087.
        EXPECT_EQ(4095u & ~(1u << bit), MarginAccess::ShowFlags(m));
        EXPECT_EQ(0, (m.*p.get)());
        for (const Pair& other : pairs)
            (m.*other.set)(0);
        EXPECT_EQ(0u, MarginAccess::ShowFlags(m));
        (m.*p.set)(5);
        // Any value other than zero means on. Storing 5 unchanged at the bit's position would also
        // set the bit two places higher, and the getter must return 1, not 5.
        EXPECT_EQ(1u << bit, MarginAccess::ShowFlags(m));
        EXPECT_EQ(1, (m.*p.get)());
        ++bit;
    }
    // The depth gauge is bit 8.
    CTvMapMargin m;
    for (const Pair& p : pairs)
        (m.*p.set)(0);
    m.SetShowDepthGauge(5);
    // This value does not depend on the table above, so it still notices if table and flags were
    // reordered together.
    EXPECT_EQ(256u, MarginAccess::ShowFlags(m));
    EXPECT_EQ(1, m.IsShowDepthGauge());
}

TEST(MapMarginSettings, PlainSettersStoreOneValue)
{
    CTvMapMargin m;
    m.SetSegmentCount(0);
    // Zero and negative counts are ignored and the previous count stays, so the count cannot fall
    // to zero through this setter.
    EXPECT_EQ(72, m.GetSegmentCount());
    m.SetSegmentCount(-3);
    EXPECT_EQ(72, m.GetSegmentCount());
    m.SetSegmentCount(5);
    EXPECT_EQ(5, m.GetSegmentCount());

    m.SetScaleType(3000);  // stored without a check
    EXPECT_EQ(3000, m.GetScaleType());
    m.SetBreadthName("anything at all", 0);
    // The text is stored as given and not parsed, even though it names no sheet.
    EXPECT_EQ(CString("anything at all"), m.GetBreadthName());

    CStringArray three;
    three.Add("a");
    three.Add("b");
    three.Add("c");
    // The object keeps eight names whatever the length of the list: a shorter one is filled up
    // with empty texts, a longer one is cut, so n8 and n9 are lost further down.
    m.SetNeighborTableName(three);
    CStringArray got;
    m.GetNeighborTableName(got);
    ASSERT_EQ(8, got.GetSize());
    EXPECT_EQ(CString("c"), got[2]);
    EXPECT_TRUE(got[3].IsEmpty());
    CStringArray ten;
    for (int i = 0; i < 10; ++i) {
        CString s;
        s.Format("n%d", i);
        ten.Add(s);
    }
    m.SetNeighborTableName(ten);
    m.GetNeighborTableName(got);
    ASSERT_EQ(8, got.GetSize());
    EXPECT_EQ(CString("n7"), got[7]);
}

TEST(MapMarginSettings, CopyTakesEverySettingAndTheDataSourcePointer)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin a;
    ASSERT_EQ(1, a.MakeDefault(src.Get(), 25000, 0));
    // MakeDefault uses the data source but does not store it, so it has to be set separately
    // before the object can become valid.
    a.SetDataSource(src.Get());
    a.SetDatasetName("Sheet");
    a.SetMapName("map");
    // The values differ from the constructor's defaults, such as -1.2 for this angle. A field
    // forgotten in the assignment would keep its default in b and fail the comparison.
    a.SetMeridianAngle(2.5);
    a.SetMagnetAngle(-7.25);
    a.SetBigScaleKMGridType(1);
    a.SetShowGrid(0);
    a.SetVertKMGridDist(0.3);

    CTvMapMargin b;
    b = a;
    EXPECT_EQ(2.5, b.GetMeridianAngle());
    EXPECT_EQ(-7.25, b.GetMagnetAngle());
    // Only the pointer is copied, so both objects refer to the same data source, which has to
    // outlive them as long as they use it.
    EXPECT_EQ(src.Get(), b.GetDataSource());
    EXPECT_EQ(CString("Sheet"), b.GetDatasetName());
    EXPECT_EQ(CString("map"), b.GetMapName());
    EXPECT_EQ(a.GetBreadthName(), b.GetBreadthName());
    EXPECT_TRUE(a.GetMapBounds() == b.GetMapBounds());
    EXPECT_EQ(25000, b.GetScaleType());
    EXPECT_EQ(0, b.IsNewStandard());
    EXPECT_EQ(0, b.IsShowGrid());
    EXPECT_EQ(1, b.GetBigScaleKMGridType());
    EXPECT_EQ(0.3, b.GetVertKMGridDist());
    EXPECT_EQ(a.GetKMGridDist(), b.GetKMGridDist());
    EXPECT_EQ(a.GetElevInterval(), b.GetElevInterval());
    EXPECT_EQ(MarginAccess::CoordSys(a).GetParams(), MarginAccess::CoordSys(b).GetParams());
    CStringArray na, nb;
    a.GetNeighborTableName(na);
    b.GetNeighborTableName(nb);
    ASSERT_EQ(8, nb.GetSize());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(na[i], nb[i]);
    // The copy is complete enough to generate: data source, dataset name, bounds and coordinate
    // system all pass the test without further calls.
    EXPECT_EQ(1, b.IsValid());
}

TEST(MapMarginSettings, PerScaleDefaultsFollowTheTable)
{
    struct Row {
        long scale;
        double km, vert, elev;
        long segments;
    };
    // Vertical distances differ from zero only at the large scales. From 1:50 000 upwards the
    // segment count equals the sheet's width divided by 5 minutes: 15 / 5 = 3, 30 / 5 = 6, 90 / 5
    // = 18, up to 360 / 5 = 72. The last row is no valid scale and gets zeros and one segment.
    const Row rows[] = {
        {500, 0.05, 0.05, 0, 1},  {1000, 0.1, 0.1, 0, 1}, {2000, 0.2, 0.2, 0, 1},   {5000, 0.5, 0, 1, 2},
        {10000, 1, 0, 2, 2},      {25000, 1, 0, 5, 2},    {50000, 1, 0, 10, 3},     {100000, 2, 0, 20, 6},
        {250000, 10, 0, 0, 18},   {500000, 0, 0, 0, 36},  {1000000, 0, 0, 0, 72},   {3000, 0, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scale);
        CTvMapMargin m;
        // The nines make sure that the expected zeros are really written. Without them, a function
        // that did nothing would pass for those rows.
        m.SetKMGridDist(9);
        m.SetVertKMGridDist(9);
        m.SetElevInterval(9);
        m.SetScaleType(r.scale);
        MarginAccess::MakeDefaultKMGridDist(m);
        MarginAccess::MakeDefaultElevInterval(m);
        MarginAccess::MakeDefaultSegmentCount(m);
        EXPECT_EQ(r.km, m.GetKMGridDist());
        EXPECT_EQ(r.vert, m.GetVertKMGridDist());
        EXPECT_EQ(r.elev, m.GetElevInterval());
        EXPECT_EQ(r.segments, m.GetSegmentCount());
    }
}

TEST(MapMarginSettings, MakeDefaultGivesTheDefaultSheetOfAScale)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    // One setting is meant to be reset and one to be kept: MakeDefault turns all show flags on
    // again but leaves the dataset name alone.
    m.SetShowGrid(0);
    m.SetDatasetName("Kept");
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 50000, 1));
    const CRect2D rc = m.GetMapBounds();
    EXPECT_EQ(102.0, rc.left);
    EXPECT_EQ(32.0, rc.bottom);
    EXPECT_EQ(102.25, rc.right);
    EXPECT_NEAR(32.1666666666667, rc.top, 1e-12);
    // Latitude 32 begins row floor(32 / 4) + 1 = 9, the letter I, and longitude 102 begins column
    // 102 / 6 + 31 = 48. The sheet lies in the south-west corner of I48, hence row 24 and column
    // 1.
    EXPECT_EQ(CString("I48 E 024001"), m.GetBreadthName());
    EXPECT_EQ(4095u, MarginAccess::ShowFlags(m));
    EXPECT_EQ(12, m.GetBigScaleZoneNumber());
    EXPECT_EQ(72, m.GetSegmentCount());  // kept from the constructor
    EXPECT_EQ(1.0, m.GetKMGridDist());
    EXPECT_EQ(10.0, m.GetElevInterval());
    EXPECT_EQ(0, m.GetBigScaleBreadthType());
    EXPECT_EQ(1, m.GetBigScaleCoordSysType());
    EXPECT_EQ(0, m.GetBigScaleKMGridType());
    EXPECT_EQ(nullptr, m.GetDataSource());  // not stored
    EXPECT_EQ(CString("Kept"), m.GetDatasetName());
    // The default sheet projection of the sheet's 6-degree zone 18.
    const CTvPJCoordSys& cs = MarginAccess::CoordSys(m);
    EXPECT_EQ(43005, cs.GetProjection().GetType());
    // The zone is 102 / 6 + 1 = 18, its meridian 18 * 6 - 3 = 105.
    EXPECT_EQ(105.0, cs.GetParams().m_dCentralMeridian);
    EXPECT_EQ(18500000.0, cs.GetParams().m_dFalseEasting);
    CStringArray names;
    m.GetNeighborTableName(names);
    EXPECT_EQ(CString("I48 E 023001"), names[1]);  // north
    EXPECT_EQ(CString("I48 E 024002"), names[4]);  // east
    EXPECT_EQ(CString("I47 E 024024"), names[3]);  // west, in the next 1:1 000 000 sheet

    // An invalid scale changes nothing.
    EXPECT_EQ(0, m.MakeDefault(src.Get(), 3000, 0));
    EXPECT_EQ(50000, m.GetScaleType());
    EXPECT_EQ(CString("I48 E 024001"), m.GetBreadthName());

    // Large scales start at (0, 0), numbered in kilometres of the system
    // held at that moment (still the Gauss-Kruger one, in metres).
    MarginSource plane(tvtest::Planar(10000));
    ASSERT_EQ(1, m.MakeDefault(plane.Get(), 500, 1));
    // A default 1:500 sheet is 50 by 40 cm on paper: 0.5 * 500 = 250 and 0.4 * 500 = 200 units of
    // a metre.
    EXPECT_TRUE(m.GetMapBounds() == CRect2D(0, 200, 250, 0));
    EXPECT_EQ(CString("0.00-0.00"), m.GetBreadthName());
    EXPECT_EQ(0, MarginAccess::CoordSys(m).GetType());
    EXPECT_EQ(0.05, m.GetKMGridDist());
}

TEST(MapMarginSettings, ScalesAndCoordinateSystemsAreValidatedByKind)
{
    CTvMapMargin m;
    for (long s : kScales)
        EXPECT_EQ(1, m.IsValidScale(s)) << s;
    for (long s : {0L, 1L, 499L, 3000L, 20000L, 2000000L, -500L})
        EXPECT_EQ(0, m.IsValidScale(s)) << s;

    const CTvPJCoordSys geographic = tvtest::Geographic(4214);
    const CTvPJCoordSys planar = tvtest::Planar(10000);
    const CTvPJCoordSys projected = tvtest::GaussKruger(4214, 117, 20500000);
    for (long s : kScales) {
        SCOPED_TRACE(s);
        m.SetScaleType(s);
        EXPECT_EQ(0, m.IsValidPJCoordSys(geographic));
        // A planar system has no link to longitude and latitude, so it can serve only the scales
        // whose sheets are not cut along the degree grid. A geographic system fits none, because
        // paper sizes need lengths.
        EXPECT_EQ(s <= 2000 ? 1 : 0, m.IsValidPJCoordSys(planar));
        EXPECT_EQ(1, m.IsValidPJCoordSys(projected));
    }
    // A projected system that PROJ refuses is unfit too.
    CTvPJParams params;
    // Standard parallels that mirror each other at the equator leave no cone to project on, so
    // PROJ rejects the definition.
    params.m_dStandardParallel1 = 30;
    params.m_dStandardParallel2 = -30;
    CTvPJGeoCoordSys gcs;
    gcs.Set(4214);
    CTvPJCoordSys refused;
    // Set still succeeds, because the flaw shows only when the projection is built.
    // IsValidPJCoordSys therefore has to try the projection and not just look at its kind.
    ASSERT_TRUE(refused.Set("", gcs, CTvPJObject(43020), params, 10000));
    m.SetScaleType(1000000);
    EXPECT_EQ(0, m.IsValidPJCoordSys(refused));
}

TEST(MapMarginSettings, SeriesBoundsMustSitOnTheSheetGrid)
{
    CTvMapMargin m;
    m.SetScaleType(50000);
    const double h = 1.0 / 6.0;
    struct Case {
        const char* what;
        CRect2D rc;
        int valid;
    };
    // The sheet height is 1/6 and the width 0.25 degrees, so a shift of 0.0025 is one hundredth of
    // a sheet and already too much. The limits at 180 degrees and at 90 are exclusive even for
    // bounds on the grid, while the equator may be a south edge.
    const Case cases[] = {
        {"a sheet of the grid", CRect2D(102, 32 + h, 102.25, 32), 1},
        {"on the equator", CRect2D(102, h, 102.25, 0), 1},
        {"a tenth of a sheet off the grid", CRect2D(102, 32.05 + h, 102.25, 32.05), 0},
        {"a hundredth of a sheet off", CRect2D(102.0025, 32 + h, 102.2525, 32), 0},
        {"the wrong size", CRect2D(102, 32 + h, 102.5, 32), 0},
        {"south of the equator", CRect2D(102, 0, 102.25, -h), 0},
        {"west edge at 180 W", CRect2D(-180, 32 + h, -179.75, 32), 0},
        {"east edge at 180 E", CRect2D(179.75, 32 + h, 180, 32), 0},
        {"top at 90", CRect2D(102, 90, 102.25, 90 - h), 0},
        {"empty", CRect2D(102, 32, 102, 32), 0},
    };
    for (const Case& c : cases) {
        CRect2D rc = c.rc;
        EXPECT_EQ(c.valid, m.IsValidBounds(rc)) << c.what;
    }
    // The point (102, 32.05) at 1:50 000 names no sheet of its own.
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin g;
    // The position falls inside I48 E 024001, but the sheet would start at 32.05 instead of 32. It
    // is not moved to the grid; the call is refused.
    EXPECT_EQ(nullptr, g.Generate(src.Get(), "Off", 50000, CPoint2D(102, 32.05), 1));
    // The refusal must also leave no empty dataset behind under the requested name.
    EXPECT_EQ(nullptr, src->GetDataset("Off"));
}

TEST(MapMarginSettings, LargeScaleBoundsFollowTheBreadthType)
{
    CTvMapMargin m;
    m.SetPJCoordSys(tvtest::Planar(10000));
    m.SetScaleType(1000);
    // Type 0 is 50 by 40 cm on paper, type 1 is 50 by 50 cm. At 1:1000 that gives 500 by 400 and
    // 500 by 500 metres.
    EXPECT_EQ(500.0, m.GetBreadthSize(1000).cx);
    EXPECT_EQ(400.0, m.GetBreadthSize(1000).cy);
    CRect2D sheet(3000, 400, 3500, 0), other(0, 300, 10, 0);
    EXPECT_EQ(1, m.IsValidBounds(sheet));
    EXPECT_EQ(0, m.IsValidBounds(other));
    m.SetBigScaleBreadthType(1);
    EXPECT_EQ(500.0, m.GetBreadthSize(1000).cy);
    m.SetBigScaleBreadthType(2);
    // A size of zero marks free bounds, so callers must not use it as a sheet size.
    EXPECT_EQ(0.0, m.GetBreadthSize(1000).cx);
    EXPECT_EQ(1, m.IsValidBounds(other));  // free bounds
    CRect2D flat(0, 0, 10, 0);
    // Even free bounds need an extent both ways; here the height is zero.
    EXPECT_EQ(0, m.IsValidBounds(flat));
    // A system in feet: 1 unit = 3048 tenths of a millimetre.
    m.SetPJCoordSys(tvtest::Planar(3048));
    m.SetBigScaleBreadthType(0);
    // The size is fixed on the ground and converted into the system's units: 500 m are 500 /
    // 0.3048 = 1640.42 feet.
    EXPECT_NEAR(500.0 / 0.3048, m.GetBreadthSize(1000).cx, 1e-9);
}

TEST(MapMarginSettings, BoundsSettersKeepTheSheetNumberInStep)
{
    CTvMapMargin m;
    m.SetScaleType(100000);
    m.SetMapStartPos(CPoint2D(114, 39 + 2.0 / 3));
    // From the start position the setter works out the other two edges with the size of the
    // current scale and then the number, so the scale has to be set first.
    EXPECT_EQ(CString("J50 D 001001"), m.GetBreadthName());
    EXPECT_NEAR(114.5, m.GetMapBounds().right, 1e-12);
    EXPECT_NEAR(40.0, m.GetMapBounds().top, 1e-12);
    CStringArray names;
    m.GetNeighborTableName(names);
    EXPECT_TRUE(names[0].IsEmpty());  // not recomputed by the setter

    // Large scales keep the number; SetBigScaleBreadthType resizes.
    m.SetPJCoordSys(tvtest::Planar(10000));
    m.SetScaleType(500);
    // The height of 100 is not that of a 1:500 sheet; the setter stores it without a check.
    m.SetMapBounds(CRect2D(1000, 2100, 1250, 2000));
    EXPECT_EQ(CString("J50 D 001001"), m.GetBreadthName());
    m.SetBigScaleBreadthType(1);
    // The south-west corner stays in place and the far edges move: the sheet is now 250 by 250, so
    // the top goes from 2100 to 2250.
    EXPECT_TRUE(m.GetMapBounds() == CRect2D(1000, 2250, 1250, 2000));
    m.SetBigScaleBreadthType(2);  // size (0, 0): bounds untouched
    EXPECT_TRUE(m.GetMapBounds() == CRect2D(1000, 2250, 1250, 2000));
}

TEST(MapMarginSettings, SwitchingTheStandardRewritesAValidSheetNumber)
{
    CTvMapMargin m;
    m.SetScaleType(100000);
    m.SetMapStartPos(CPoint2D(114, 39 + 2.0 / 3));
    // The number is written anew for the other standard, while the sheet it names stays the same.
    m.SetNewStandard(0);
    EXPECT_EQ(CString("J-50-1"), m.GetBreadthName());
    m.SetNewStandard(1);
    EXPECT_EQ(CString("J50 D 001001"), m.GetBreadthName());

    // The value already held changes nothing, also for a number set by hand.
    m.SetBreadthName("by hand", 0);
    m.SetNewStandard(1);
    // Rewriting happens only when the standard really changes. Otherwise a number entered by the
    // user would be lost by setting the same value again.
    EXPECT_EQ(CString("by hand"), m.GetBreadthName());
    // An empty number stays empty.
    m.SetBreadthName("", 1);
    m.SetNewStandard(0);
    EXPECT_TRUE(m.GetBreadthName().IsEmpty());
    // The standard itself is switched even though there was no number to rewrite.
    EXPECT_EQ(0, m.IsNewStandard());
}

TEST(MapMarginSettings, IsValidNeedsADataSourceAndADatasetName)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 100000, 1));
    EXPECT_EQ(0, m.IsValid());
    m.SetDataSource(src.Get());
    EXPECT_EQ(1, m.IsValid());
    m.SetDatasetName("");
    EXPECT_EQ(0, m.IsValid());
    EXPECT_EQ(nullptr, m.Generate());
    // The name is restored first, so the failures below can only come from the coordinate system.
    // At 1:100 000 neither a geographic nor a planar system will do.
    m.SetDatasetName("X");
    m.SetPJCoordSys(tvtest::Geographic(4214));
    EXPECT_EQ(0, m.IsValid());
    m.SetPJCoordSys(tvtest::Planar(10000));
    EXPECT_EQ(0, m.IsValid());
}

TEST(MapMarginSettings, GenerateByPositionRefusesBeforeChangingAnything)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 50000, 1));
    // The state of a finished sheet is kept for comparison, since all three refused calls run on
    // the same object.
    const CString before = m.GetBreadthName();
    EXPECT_EQ(nullptr, m.Generate(src.Get(), "A", 3000, CPoint2D(116, 39), 1));
    // A western longitude is refused here, although a sheet number such as J02E001001, which lies
    // west of Greenwich, can be read.
    EXPECT_EQ(nullptr, m.Generate(src.Get(), "A", 50000, CPoint2D(-116, 39), 1));
    EXPECT_EQ(nullptr, m.Generate(src.Get(), "A", 50000, CPoint2D(116, 91), 1));
    EXPECT_EQ(50000, m.GetScaleType());
    EXPECT_EQ(before, m.GetBreadthName());
    // Scale, number and data source are all as before, so the arguments have to be tested before
    // the first of them is stored. A new argument check belongs ahead of that point too.
    EXPECT_EQ(nullptr, m.GetDataSource());
}
