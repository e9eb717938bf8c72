// Slope rulers, the three-north diagram and its arrowheads.
#include "MarginFixture.h"

#include "tvgeom/TvGeoStyle.h"
#include "tvgeom/TvTextStyle.h"

#include <cmath>

using tvtest::Geometries;
using tvtest::MarginAccess;
using tvtest::MarginSource;

namespace {

const double kPi = 3.14159265358979323846;

// The default series sheet of a scale.
CTvMapMargin Series(long scale)
{
    MarginSource geo(tvtest::Geographic(4214));
    CTvMapMargin m;
    // The checks here and in the helpers below are EXPECT_, as googletest allows ASSERT_ only in
    // functions that return void.
    EXPECT_EQ(1, m.MakeDefault(geo.Get(), scale, 1));
    // geo is destroyed when this function returns, so the data source is cleared first. A caller
    // that writes a ruler or diagram hands a source of its own to RunWriter.
    m.SetDataSource(nullptr);
    return m;
}

// Gives the size of one paper millimetre at p in degrees, by converting a 1 x 1 size in place: cx
// is longitude, cy latitude. The two differ, so horizontal distances are multiplied by cx and
// vertical ones by cy.
CSize2D Millimetre(CTvMapMargin& m, const CPoint2D& p)
{
    CSize2D s(1.0, 1.0);
    EXPECT_EQ(1, MarginAccess::ConvertBLSize(m, p, s));
    return s;
}

// A written compound brought back into degrees.
CGeoCompound* CompoundInDegrees(const CTvMapMargin& m, const Geometries& g, size_t i)
{
    // The size is tested first, so g[i] is not touched when the writer produced too few records.
    // The null result lets the caller's ASSERT_NE end the test before the compound is used.
    if (i >= g.size() || g[i]->GetType() != CTvElement::GeoCompound)
        return nullptr;
    CTvPJCoordSys cs = MarginAccess::CoordSys(m);
    // PJInverse changes the stored geometry itself, so this must run once per record: a second
    // call would treat degrees as projected coordinates. The returned pointer belongs to g and is
    // valid only while g lives.
    EXPECT_TRUE(g[i]->PJInverse(&cs));
    return static_cast<CGeoCompound*>(g[i].get());
}

const CGeoLine* LineAt(CGeoCompound* c, long i)
{
    // The type is checked before the cast, because casting another kind of element to CGeoLine
    // would be undefined. A mismatch is recorded with its index and gives null.
    const CElemGeometry* e = c->GetElement(i);
    EXPECT_TRUE(e && e->GetType() == CTvElement::GeoLine) << i;
    return e && e->GetType() == CTvElement::GeoLine ? static_cast<const CGeoLine*>(e) : nullptr;
}

// The texts keep the order they have in the compound, and the tests rely on that when they address
// labels by index. The pointers are borrowed from c.
std::vector<const CGeoText*> TextsOf(CGeoCompound* c)
{
    std::vector<const CGeoText*> out;
    for (long i = 0; i < c->GetElementCount(); ++i)
        if (c->GetElement(i)->GetType() == CTvElement::GeoText)
            out.push_back(static_cast<const CGeoText*>(c->GetElement(i)));
    return out;
}

// Every coordinate of a piece is a number.
bool Finite(const CElemGeometry* e)
{
    auto ok = [](const CPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    switch (e->GetType()) {
    case CTvElement::GeoLine: {
        const CGeoLine* l = static_cast<const CGeoLine*>(e);
        for (long i = 0; i < l->GetPointCount(); ++i)
            if (!ok(l->GetPoints()[i]))
                return false;
        return true;
    }
    case CTvElement::GeoRegion: {
        const CGeoRegion* r = static_cast<const CGeoRegion*>(e);
        for (long i = 0; i < r->GetPointCount(); ++i)
            if (!ok(r->GetPoints()[i]))
                return false;
        return true;
    }
    case CTvElement::GeoText: {
        const CGeoText* t = static_cast<const CGeoText*>(e);
        for (long i = 0; i < t->GetSubTextCount(); ++i) {
            CPoint2D p;
            long v = 0;
            CString s;
            // The text and the long value are fetched because the call returns them too; the
            // position alone is tested.
            t->GetSubText(i, p, v, s);
            if (!ok(p))
                return false;
        }
        return true;
    }
    case CTvElement::GeoArc: {
        const CGeoArc* a = static_cast<const CGeoArc*>(e);
        // A bad angle or radius would not show in the centre, so each of the four values is
        // tested.
        return ok(a->GetCenter()) && std::isfinite(a->GetRadius()) && std::isfinite(a->GetStartAngle()) &&
               std::isfinite(a->GetEndAngle());
    }
    // An element of another type counts as a failure, so a new kind of piece cannot slip through
    // unchecked.
    default:
        return false;
    }
}

// The pieces of a three-north diagram, in degrees.
struct Diagram {
    Geometries g;
    // Points into g, so a Diagram has to be kept whole while c is in use.
    CGeoCompound* c = nullptr;
    double L = 0;  // 30 mm of latitude degrees
};

// am is the angle of the magnetic line and ag that of the grid line, the order in which the
// default sheet passes GetMagnetAngle() and GetMeridianAngle().
Diagram ThreeNorth(CTvMapMargin& m, double am, double ag)
{
    Diagram d;
    MarginSource src(tvtest::Geographic(4214));
    int result = 0;
    d.g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::ThreeNorth(m, rs, am, ag, 135, 11, 60, 30, 2); }, &result);
    EXPECT_EQ(1, result);
    EXPECT_EQ(1u, d.g.size());
    d.c = CompoundInDegrees(m, d.g, 0);
    const CRect2D rc = m.GetMapBounds();
    // The millimetre is measured at the middle of the south edge. The tests state line lengths as
    // multiples of this L, such as 1.12 L and 1.02 L.
    d.L = 30 * Millimetre(m, CPoint2D((rc.left + rc.right) / 2, rc.bottom)).cy;
    return d;
}

// Length and direction (degrees clockwise from north) of a line's first
// segment.
void Polar(const CGeoLine* l, double& len, double& dir)
{
    const CPoint2D a = l->GetPoints()[0], b = l->GetPoints()[1];
    len = std::hypot(b.x - a.x, b.y - a.y);
    // atan2 counts anticlockwise from east, so 90 minus it counts clockwise from north. A step of
    // (-1, 1) gives 135 and so -45, north-west. Results above 180 are wrapped, which leaves west
    // negative and east positive.
    dir = 90.0 - std::atan2(b.y - a.y, b.x - a.x) * 180.0 / kPi;
    if (dir > 180)
        dir -= 360;
}

}  // namespace

TEST(MapMarginSlopeRuler, SheetAnchoredRulerAtOneTo50000)
{
    CTvMapMargin m = Series(50000);
    // The fixed figures below, 11.43 and 11.46 mm, hold for a contour interval of 10 m, so another
    // default must stop the test here.
    ASSERT_EQ(10.0, m.GetElevInterval());
    const CRect2D rc = m.GetMapBounds();
    const CPoint2D P0((rc.left + rc.right) / 2, rc.bottom);
    const CSize2D mm = Millimetre(m, P0);
    MarginSource src(tvtest::Geographic(4214));
    int result = 0;
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::SlopeRuler(m, rs, 70, 11, 1.8, 1.5); }, &result);
    EXPECT_EQ(1, result);
    // The title first, as a record of its own, then the ruler.
    ASSERT_EQ(2u, g.size());
    ASSERT_EQ(CTvElement::GeoText, g[0]->GetType());
    EXPECT_EQ(tvtest::Gbk(u8"坡  度  尺"), tvtest::TextOf(static_cast<const CGeoText*>(g[0].get())));
    CGeoCompound* c = CompoundInDegrees(m, g, 1);
    ASSERT_NE(nullptr, c);
    // Base line, 30 ticks, the curve of two contours, four further curves,
    // 16 degree labels and two notes.
    ASSERT_EQ(1 + 30 + 1 + 4 + 16 + 2, c->GetElementCount());

    // Paper millimetres per metre of ground: 1000 / 50000 = 0.02.
    const double k = 10000 * 0.1 / 50000;
    EXPECT_DOUBLE_EQ(0.02, k);
    // Six contours span five intervals. At 5 degrees 50 m of height take 50 / 0.08749 = 571.5 m on
    // the ground, which is 11.43 mm on paper.
    const double hmax = 5 * 10 / std::tan(5 * kPi / 180) * k;
    EXPECT_NEAR(11.43, hmax, 0.005);
    // Origin: 58 mm wide ending 70 mm left of the middle, its top 11 + 2.5 x
    // 1.8 + 3 mm below the south edge.
    const CGeoLine* base = LineAt(c, 0);
    ASSERT_NE(nullptr, base);
    const CPoint2D H = base->GetPoints()[0];
    // 128 is the 70 mm offset plus the 58 mm width, since H is the left end of the base line.
    EXPECT_NEAR(P0.x - 128 * mm.cx, H.x, 1e-9);
    // hmax is added because H lies at the foot of the ruler while the offsets lead to its top: 11
    // + 4.5 + 3 + 11.43 = 29.93 mm.
    EXPECT_NEAR(P0.y - (11 + 4.5 + 3 + hmax) * mm.cy, H.y, 1e-9);
    EXPECT_NEAR(58 * mm.cx, base->GetPoints()[1].x - H.x, 1e-9);
    // The 1 degree tick on the curve of two contours, about 11.46 mm; the
    // 5 degree tick on the curve of six, as tall as that curve's start.
    const CGeoLine* tick1 = LineAt(c, 1);
    // Element 0 is the base line, so the tick of d degrees is element d. Dividing by mm.cy turns
    // its height back into millimetres.
    const double h1 = (tick1->GetPoints()[1].y - H.y) / mm.cy;
    EXPECT_NEAR(10 / std::tan(kPi / 180) * k, h1, 1e-6);
    EXPECT_NEAR(11.46, h1, 0.005);
    const CGeoLine* tick5 = LineAt(c, 5);
    // Ticks stand 2 mm apart with 1 degree at the origin, so 5 degrees is at (5 - 1) x 2 = 8 mm
    // and 30 degrees at 58 mm, the end of the base line.
    EXPECT_NEAR(8 * mm.cx, tick5->GetPoints()[0].x - H.x, 1e-9);
    EXPECT_NEAR(hmax, (tick5->GetPoints()[1].y - H.y) / mm.cy, 1e-6);
    // The curves: two contours over 146 points from 1 degree, then 126
    // points from 5 degrees for three to six contours; the tallest starts
    // at 11.43 mm.
    EXPECT_EQ(146, LineAt(c, 31)->GetPointCount());
    // The counts fit steps of 0.2 degree up to 30: 29 / 0.2 + 1 = 146 from 1 degree and 25 / 0.2 +
    // 1 = 126 from 5 degrees.
    for (long i = 32; i < 36; ++i)
        EXPECT_EQ(126, LineAt(c, i)->GetPointCount());
    const CGeoLine* six = LineAt(c, 35);
    EXPECT_NEAR(8 * mm.cx, six->GetPoints()[0].x - H.x, 1e-9);
    EXPECT_NEAR(hmax, (six->GetPoints()[0].y - H.y) / mm.cy, 1e-6);
    // 16 labels: 1 at the origin, the even slopes 2 to 30 under the odd
    // ticks.
    const auto texts = TextsOf(c);
    // 16 degree labels come first and the two notes last, so indices 15, 16 and 17 below are the
    // 30 degree label and the notes.
    ASSERT_EQ(18u, texts.size());
    EXPECT_EQ(tvtest::Gbk(u8"  1°"), tvtest::TextOf(texts[0]));
    EXPECT_EQ(tvtest::Gbk(u8"  30°"), tvtest::TextOf(texts[15]));
    EXPECT_NEAR(58 * mm.cx, texts[15]->GetAnchorPoint().x - H.x, 1e-9);
    EXPECT_EQ(1u, texts[15]->GetAlign());
    EXPECT_EQ(tvtest::Gbk(u8"量相邻两条等高线时用"), tvtest::TextOf(texts[16]));
    EXPECT_EQ(tvtest::Gbk(u8"量相邻六条等高线时用"), tvtest::TextOf(texts[17]));
    EXPECT_EQ(6u, texts[17]->GetAlign());
}

TEST(MapMarginSlopeRuler, PointAnchoredRulerSwitchesCurves)
{
    CTvMapMargin m = Series(5000);
    const CRect2D rc = m.GetMapBounds();
    const CPoint2D S((rc.left + rc.right) / 2, rc.bottom);
    const CSize2D mm = Millimetre(m, S);
    // n is the last degree whose tick follows the curve of two contours. The other fields are the
    // expected points per further curve and the expected numbers of percentage and blank texts.
    struct Case {
        int n;
        long curvePoints;
        size_t percents, blanks;
    };
    for (const Case& cs : {Case{9, 101, 0, 0}, Case{4, 126, 10, 5}}) {
        SCOPED_TRACE(cs.n);
        MarginSource src(tvtest::Geographic(4214));
        Geometries g = tvtest::RunWriter(
            src,
            [&](CTvRecordset* rs) { return MarginAccess::SlopeRuler(m, rs, -128, -25, 3, 2, S, 0, -10, cs.n); },
            nullptr);
        ASSERT_EQ(2u, g.size());
        CGeoCompound* c = CompoundInDegrees(m, g, 1);
        ASSERT_NE(nullptr, c);
        const CPoint2D H = LineAt(c, 0)->GetPoints()[0];
        // The offsets handed to the writer add up: -128 and 0 mm across, -25 and -10 mm down,
        // which puts H 35 mm below S.
        EXPECT_NEAR(S.x - 128 * mm.cx, H.x, 1e-9);
        EXPECT_NEAR(S.y - 35 * mm.cy, H.y, 1e-9);
        // Ticks of 1 to n degrees end on the curve of two contours.
        const double E = m.GetElevInterval(), k = 10000 * 0.1 / 5000.0;
        // Tick n is the last one measured with a single interval; k is 1000 / 5000 = 0.2 mm per
        // metre here.
        const double hn = (LineAt(c, cs.n)->GetPoints()[1].y - H.y) / mm.cy;
        EXPECT_NEAR(E / std::tan(cs.n * kPi / 180) * k, hn, 1e-6);
        // The next tick jumps to five intervals. For n = 4 that is the 5 degree tick, with the
        // height 5E / tan 5°.
        const double hNext = (LineAt(c, cs.n + 1)->GetPoints()[1].y - H.y) / mm.cy;
        EXPECT_NEAR(5 * E / std::tan((cs.n + 1) * kPi / 180) * k, hNext, 1e-6);
        for (long i = 32; i < 36; ++i) {
            const CGeoLine* curve = LineAt(c, i);
            EXPECT_EQ(cs.curvePoints, curve->GetPointCount());
            // The further curves start at degree n + 1, which stands at 2n mm: 8 mm for n = 4 and
            // 18 mm for n = 9. From 10 to 30 degrees in steps of 0.2 there are 101 points.
            EXPECT_NEAR(2.0 * cs.n * mm.cx, curve->GetPoints()[0].x - H.x, 1e-9);
        }
        size_t percents = 0, blanks = 0;
        for (const CGeoText* t : TextsOf(c)) {
            const CString s = tvtest::TextOf(t);
            // Blanks are sorted out before the position is looked at, so one standing in the
            // percentage row is not counted as a percentage.
            if (s == " ")
                ++blanks;
            else if (std::fabs(t->GetAnchorPoint().y - (H.y - 2.16 * mm.cy)) < 1e-9)
                ++percents;
        }
        EXPECT_EQ(cs.percents, percents);
        EXPECT_EQ(cs.blanks, blanks);
    }
    // With n = 4 the first and the last percentages.
    MarginSource src(tvtest::Geographic(4214));
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::SlopeRuler(m, rs, -128, -25, 3, 2, S, 0, -10, 4); },
        nullptr);
    CGeoCompound* c = CompoundInDegrees(m, g, 1);
    ASSERT_NE(nullptr, c);
    const auto texts = TextsOf(c);
    // Guards the indices below: with fewer than three texts, size() - 3 would wrap round to a huge
    // unsigned number.
    ASSERT_GE(texts.size(), 4u);
    // The slope of 2 degrees: tan 2° = 0.0349, or 3.5 percent.
    EXPECT_EQ(CString("3.5"), tvtest::TextOf(texts[2]));
    // The slope of 30 degrees: tan 30° = 0.577, rounded to 58 percent.
    EXPECT_EQ(CString("58%"), tvtest::TextOf(texts[texts.size() - 3]));
}

TEST(MapMarginSlopeRuler, NoContourIntervalWritesNothing)
{
    CTvMapMargin m = Series(50000);
    m.SetElevInterval(0.0);
    const CRect2D rc = m.GetMapBounds();
    MarginSource src(tvtest::Geographic(4214));
    // Both start at 1, so the zeros expected at the end must come from the writers. An empty
    // result also means that no title was written, as the title is a record of its own.
    int a = 1, b = 1;
    EXPECT_TRUE(tvtest::RunWriter(src, [&](CTvRecordset* rs) { return MarginAccess::SlopeRuler(m, rs, 70, 11, 2, 1.5); },
                                  &a)
                    .empty());
    EXPECT_TRUE(tvtest::RunWriter(src,
                                  [&](CTvRecordset* rs) {
                                      return MarginAccess::SlopeRuler(m, rs, -128, -25, 3, 2,
                                                                      CPoint2D(rc.left, rc.bottom), 0, -10, 9);
                                  },
                                  &b)
                    .empty());
    EXPECT_EQ(0, a);
    EXPECT_EQ(0, b);
}

TEST(MapMarginThreeNorth, DefaultAnglesPutBothLinesWest)
{
    CTvMapMargin m = Series(100000);
    Diagram d = ThreeNorth(m, m.GetMagnetAngle(), m.GetMeridianAngle());
    ASSERT_NE(nullptr, d.c);
    // Star, true meridian, magnetic line and arrowhead, grid line and
    // arrowhead, three arcs with arrowhead and two texts, three names.
    ASSERT_EQ(1 + 1 + 3 + 3 + 3 * 5 + 3, d.c->GetElementCount());
    // An arrowhead is two lines, so the indices used in these tests are 0 star, 1 true meridian, 2
    // magnetic line, 3 and 4 its barbs, 5 grid line, 6 and 7 its barbs.
    EXPECT_EQ(CTvElement::GeoRegion, d.c->GetElement(0)->GetType());
    EXPECT_GE(static_cast<const CGeoRegion*>(d.c->GetElement(0))->GetPointCount(), 10);
    double len = 0, dir = 0;
    Polar(LineAt(d.c, 1), len, dir);
    EXPECT_NEAR(d.L, len, 1e-9);
    EXPECT_NEAR(180, std::fabs(dir), 1e-6);  // straight down
    // The true meridian is drawn from the top down, so its second point is O, the foot from which
    // the other two lines start.
    const CPoint2D O = LineAt(d.c, 1)->GetPoints()[1];
    const CGeoLine* magnet = LineAt(d.c, 2);
    EXPECT_NEAR(O.x, magnet->GetPoints()[0].x, 1e-12);
    Polar(magnet, len, dir);
    EXPECT_NEAR(1.12 * d.L, len, 1e-9);
    // The directions are schematic: 3°06′ is drawn at 60 degrees and 1°12′ at 30, both to the west
    // because the angles are negative.
    EXPECT_NEAR(-60, dir, 1e-6);
    const CGeoLine* grid = LineAt(d.c, 5);
    Polar(grid, len, dir);
    EXPECT_NEAR(1.02 * d.L, len, 1e-9);
    EXPECT_NEAR(-30, dir, 1e-6);
    // Texts of the arcs: grid 1°12′, magnetic 3°06′, between 1°54′.
    const auto texts = TextsOf(d.c);
    ASSERT_EQ(9u, texts.size());
    // Degrees and minutes are separate texts. 3.1 degrees is 3° and 0.1 x 60 = 06′, 1.2 is 1°12′,
    // and their difference 1.9 is 1°54′.
    const char* expected[6] = {u8"1°", u8"12′", u8"3°", u8"06′", u8"1°", u8"54′"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tvtest::Gbk(expected[i]), tvtest::TextOf(texts[i])) << i;
    // The names: grid line, magnetic line, true meridian; the magnetic
    // name hangs from its right end.
    EXPECT_EQ(tvtest::Gbk(u8"坐标纵线"), tvtest::TextOf(texts[6]));
    EXPECT_EQ(tvtest::Gbk(u8"磁子午线"), tvtest::TextOf(texts[7]));
    EXPECT_EQ(tvtest::Gbk(u8"真子午线"), tvtest::TextOf(texts[8]));
    EXPECT_EQ(0u, texts[6]->GetAlign());
    EXPECT_EQ(2u, texts[7]->GetAlign());
    EXPECT_EQ(0u, texts[8]->GetAlign());
}

TEST(MapMarginThreeNorth, PositiveAnglesMirrorNegativeOnes)
{
    CTvMapMargin m = Series(100000);
    // The pairs cover a larger magnetic angle, a larger grid angle, and angles of opposite signs.
    for (const auto& angles : {std::make_pair(-3.1, -1.2), std::make_pair(-1.0, -2.5), std::make_pair(-2.0, 1.5)}) {
        SCOPED_TRACE(angles.first);
        Diagram neg = ThreeNorth(m, angles.first, angles.second);
        Diagram pos = ThreeNorth(m, -angles.first, -angles.second);
        ASSERT_NE(nullptr, neg.c);
        ASSERT_NE(nullptr, pos.c);
        const CPoint2D O = LineAt(neg.c, 1)->GetPoints()[1];
        for (long i : {2L, 5L}) {
            const CPoint2D a = LineAt(neg.c, i)->GetPoints()[1], b = LineAt(pos.c, i)->GetPoints()[1];
            // O of the negative diagram serves both, so this also requires the two diagrams to
            // share their foot. Elements 2 and 5 are the magnetic and the grid line.
            EXPECT_NEAR(O.x - a.x, b.x - O.x, 1e-9);
            EXPECT_NEAR(a.y, b.y, 1e-9);
        }
    }
    // Two positive angles: the true meridian's name hangs from its right
    // end.
    Diagram pos = ThreeNorth(m, 3.1, 1.2);
    const auto texts = TextsOf(pos.c);
    ASSERT_EQ(9u, texts.size());
    EXPECT_EQ(0u, texts[6]->GetAlign());
    EXPECT_EQ(0u, texts[7]->GetAlign());
    EXPECT_EQ(2u, texts[8]->GetAlign());
    // Angles of opposite signs: both lines 1.02 L at half the spread.
    Diagram opp = ThreeNorth(m, -2.0, 1.5);
    double len = 0, dir = 0;
    // The magnetic angle of -2.0 goes 30 degrees west and the grid angle of 1.5 goes 30 degrees
    // east, whatever their sizes.
    Polar(LineAt(opp.c, 2), len, dir);
    EXPECT_NEAR(1.02 * opp.L, len, 1e-9);
    EXPECT_NEAR(-30, dir, 1e-6);
    Polar(LineAt(opp.c, 5), len, dir);
    EXPECT_NEAR(1.02 * opp.L, len, 1e-9);
    EXPECT_NEAR(30, dir, 1e-6);
}

TEST(MapMarginThreeNorth, AnAngleOfZeroDrawsOnTheTrueMeridian)
{
    CTvMapMargin m = Series(100000);
    for (const auto& angles : {std::make_pair(0.0, -1.2), std::make_pair(-3.1, 0.0), std::make_pair(0.0, 0.0),
                               std::make_pair(2.0, 0.0)}) {
        // Both angles go into the trace, since a first angle of 0.0 occurs in two of the pairs.
        SCOPED_TRACE(testing::Message() << angles.first << " " << angles.second);
        Diagram d = ThreeNorth(m, angles.first, angles.second);
        ASSERT_NE(nullptr, d.c);
        // With a zero angle two of the lines coincide and the arc between them has no opening. A
        // division by that opening would leave an infinity or a NaN in some piece.
        for (long i = 0; i < d.c->GetElementCount(); ++i)
            EXPECT_TRUE(Finite(d.c->GetElement(i))) << i;
        const CPoint2D O = LineAt(d.c, 1)->GetPoints()[1];
        // The line of a zero angle runs straight up from O.
        const long zeroLine = angles.first == 0.0 ? 2 : 5;
        // When both angles are zero the magnetic line, element 2, is the one looked at.
        const CPoint2D end = LineAt(d.c, zeroLine)->GetPoints()[1];
        EXPECT_NEAR(O.x, end.x, 1e-12);
        EXPECT_GT(end.y, O.y);
    }
}

TEST(MapMarginThreeNorth, ArrowheadBarbsTurnAboutTheTip)
{
    CTvMapMargin m = Series(100000);
    const CRect2D rc = m.GetMapBounds();
    // The shaft is 0.01 degree long and points due north, which makes the expected barb ends plain
    // sines and cosines.
    const CPoint2D tip(rc.left + 0.1, rc.bottom + 0.1), tail(tip.x, tip.y - 0.01);
    CGeoCompound c;
    EXPECT_EQ(1, MarginAccess::Arrow(m, &c, tip, tail, 30));
    ASSERT_EQ(2, c.GetElementCount());
    CTvPJCoordSys cs = MarginAccess::CoordSys(m);
    // The arrowhead is built in the margin's projected system, so it is brought back to degrees
    // before it is compared.
    ASSERT_TRUE(c.PJInverse(&cs));
    // Each barb is as long as the shaft and turned 30 degrees from it: s = 0.005 across and h =
    // 0.00866 down. The eastern barb comes first.
    const double s = 0.01 * std::sin(kPi / 6), h = 0.01 * std::cos(kPi / 6);
    const CPoint2D ends[2] = {CPoint2D(tip.x + s, tip.y - h), CPoint2D(tip.x - s, tip.y - h)};
    for (long i = 0; i < 2; ++i) {
        const CGeoLine* l = LineAt(&c, i);
        EXPECT_NEAR(tip.x, l->GetPoints()[0].x, 1e-9);
        EXPECT_NEAR(tip.y, l->GetPoints()[0].y, 1e-9);
        EXPECT_NEAR(ends[i].x, l->GetPoints()[1].x, 1e-9);
        EXPECT_NEAR(ends[i].y, l->GetPoints()[1].y, 1e-9);
        CTvGeoStyle style;
        ASSERT_TRUE(l->GetStyle(style, nullptr));
        EXPECT_EQ(0, style.GetWord(6));
        EXPECT_EQ(0, style.GetWord(8));
    }
}
