// Sheet frames, kilometre grids, the adjoining zone's ticks and graticules.
#include "MarginFixture.h"

#include "tvbase/TvOperator.h"
#include "tvgeom/TvGeoStyle.h"

#include <algorithm>
#include <cmath>

using tvtest::Geometries;
using tvtest::MarginAccess;
using tvtest::MarginSource;

namespace {

// A series sheet with the default sheet projection of its zone.
CTvMapMargin Series(long scale, double left, double bottom, long segments)
{
    MarginSource geo(tvtest::Geographic(4214));
    CTvMapMargin m;
    m.SetScaleType(scale);
    m.SetMapStartPos(CPoint2D(left, bottom));
    // The scale and the south-west corner are set before this call, because the default projection
    // is that of the zone the sheet lies in. The grid spacing is likewise derived after the scale.
    MarginAccess::MakeDefaultPJCoordSys(m, geo.Get());
    MarginAccess::MakeDefaultKMGridDist(m);
    m.SetSegmentCount(segments);
    return m;
}

// A large-scale sheet in a planar system of metres.
CTvMapMargin Large(long scale, double left, double bottom)
{
    // left and bottom are metres here, not degrees as in Series, and the planar system is set by
    // hand instead of being derived from a zone.
    CTvMapMargin m;
    m.SetScaleType(scale);
    m.SetPJCoordSys(tvtest::Planar(10000));
    m.SetMapStartPos(CPoint2D(left, bottom));
    MarginAccess::MakeDefaultKMGridDist(m);
    return m;
}

std::vector<CPoint2D> Points(const CGeoLine& line)
{
    // The points are copied, so the caller may change them or outlive the line.
    return std::vector<CPoint2D>(line.GetPoints(), line.GetPoints() + line.GetPointCount());
}

// The points of a line of the margin system, in degrees.
std::vector<CPoint2D> Degrees(const CTvMapMargin& m, std::vector<CPoint2D> pts)
{
    // pts is a copy taken by value and converted in place, so the geometry it came from stays in
    // projected coordinates.
    EXPECT_TRUE(MarginAccess::CoordSys(m).Inverse(pts.data(), static_cast<long>(pts.size())));
    return pts;
}

CRect2D RingBounds(const CGeoRegion& r, long ring)
{
    // The rings lie one after another in a single point array, so a ring starts at the sum of the
    // counts before it. With two rings of 5 points, ring 1 starts at index 5.
    const long* counts = r.GetPolyCounts();
    long first = 0;
    for (long i = 0; i < ring; ++i)
        first += counts[i];
    // Starting from the ring's first point keeps the origin (0, 0) out of the bounds, which would
    // spoil them for sheets far from it.
    CRect2D rc(r.GetPoints()[first], r.GetPoints()[first]);
    for (long i = 0; i < counts[ring]; ++i)
        rc.UnionPoint(r.GetPoints()[first + i]);
    return rc;
}

// Finds the first label with this text and alignment whose anchor is within tol of near in x and
// in y. Null means there is none, and the tests use that to prove a label absent too.
const CGeoText* FindText(const std::vector<const CGeoText*>& texts, const char* s, UINT align,
                         const CPoint2D& near, double tol)
{
    for (const CGeoText* t : texts) {
        const CPoint2D a = t->GetAnchorPoint();
        if (t->GetText() == CString(s) && t->GetAlign() == align && std::fabs(a.x - near.x) < tol &&
            std::fabs(a.y - near.y) < tol)
            return t;
    }
    return nullptr;
}

}  // namespace

TEST(MapMarginFrame, InnerFramesOfSeriesSheetsFollowTheSegmentCount)
{
    struct Case {
        long scale;
        double left, bottom;
        long n;
        long points;
    };
    // Most of these scales give 4(n + 1) points: 8 for n = 1, 16 for n = 3, 148 for n = 36. At 1:1
    // 000 000 only two sides are divided, which gives 2n + 3: 5 for n = 1 and 147 for n = 72.
    const Case cases[] = {
        {50000, 117, 32, 1, 8},     {50000, 117, 32, 3, 16},      {1000000, 114, 36, 1, 5},
        {1000000, 114, 36, 72, 147}, {500000, 114, 36, 36, 148},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " n " << c.n);
        CTvMapMargin m = Series(c.scale, c.left, c.bottom, c.n);
        CGeoLine line;
        ASSERT_EQ(1, MarginAccess::InBox(m, line));
        ASSERT_EQ(c.points, line.GetPointCount());
        EXPECT_TRUE(line.HasStyle());
        // Back in degrees the frame runs along the sheet edges.
        const std::vector<CPoint2D> deg = Degrees(m, Points(line));
        const CRect2D rc = m.GetMapBounds();
        // The frame starts at the south-west corner, and the last point must return to it.
        EXPECT_NEAR(rc.left, deg.front().x, 1e-9);
        EXPECT_NEAR(rc.bottom, deg.front().y, 1e-9);
        EXPECT_NEAR(deg.front().x, deg.back().x, 1e-9);
        EXPECT_NEAR(deg.front().y, deg.back().y, 1e-9);
        // The points are compared in degrees because the sheet edges are meridians and parallels;
        // in the projected system they are not parallel to the axes.
        for (const CPoint2D& p : deg) {
            const bool onEdge = std::fabs(p.x - rc.left) < 1e-9 || std::fabs(p.x - rc.right) < 1e-9 ||
                                std::fabs(p.y - rc.bottom) < 1e-9 || std::fabs(p.y - rc.top) < 1e-9;
            EXPECT_TRUE(onEdge) << p.x << " " << p.y;
        }
    }
    // An unfit system builds nothing and leaves the line as it was.
    CTvMapMargin m = Series(50000, 117, 32, 3);
    // A series sheet needs a projection that leads back to degrees; a planar system in metres
    // offers none, so the result has to be 0.
    m.SetPJCoordSys(tvtest::Planar(10000));
    CGeoLine untouched;
    EXPECT_EQ(0, MarginAccess::InBox(m, untouched));
    EXPECT_EQ(0, untouched.GetPointCount());
}

TEST(MapMarginFrame, LargeScaleFramesArePlainRectangles)
{
    CTvMapMargin m = Large(500, 3810000, 25500);
    CGeoLine in;
    ASSERT_EQ(1, MarginAccess::InBox(m, in));
    const std::vector<CPoint2D> pts = Points(in);
    ASSERT_EQ(5u, pts.size());
    // A sheet at 1:500 measures 250 m by 200 m. The corners run south-west, south-east,
    // north-east, north-west and back to the start.
    const CPoint2D expected[5] = {{3810000, 25500}, {3810250, 25500}, {3810250, 25700}, {3810000, 25700},
                                  {3810000, 25500}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(expected[i].x, pts[i].x);
        EXPECT_DOUBLE_EQ(expected[i].y, pts[i].y);
    }

    // The band between the bounds widened by 6 m and by 5.75 m.
    CGeoRegion band;
    // At 1:500 a millimetre is 0.5 m, so 12 mm are 6 m. The band is 0.5 mm thick, which puts its
    // inner ring at 11.5 mm or 5.75 m.
    ASSERT_EQ(1, MarginAccess::OutBand(m, band, 12.0, 0.5));
    ASSERT_EQ(2, band.GetSubCount());
    const CRect2D outer = RingBounds(band, 0), inner = RingBounds(band, 1);
    EXPECT_DOUBLE_EQ(3810000 - 6.0, outer.left);
    EXPECT_DOUBLE_EQ(25700 + 6.0, outer.top);
    EXPECT_DOUBLE_EQ(3810250 + 6.0, outer.right);
    EXPECT_DOUBLE_EQ(25500 - 6.0, outer.bottom);
    EXPECT_DOUBLE_EQ(3810000 - 5.75, inner.left);
    EXPECT_DOUBLE_EQ(25500 - 5.75, inner.bottom);
    EXPECT_DOUBLE_EQ(3810250 + 5.75, inner.right);
    EXPECT_DOUBLE_EQ(25700 + 5.75, inner.top);
    // The region's area leaves out the hole: 55544 - 55307.25 = 236.75 square metres. A second
    // ring counted as filled would give a far larger figure.
    EXPECT_NEAR(262.0 * 212.0 - 261.5 * 211.5, band.GetArea(), 1e-6);
    CTvGeoStyle style;
    band.GetStyle(style, nullptr);
    EXPECT_EQ(0, style.GetWord(8));

    CGeoLine out;
    ASSERT_EQ(1, MarginAccess::OutBox(m, out, 12.0));
    const std::vector<CPoint2D> o = Points(out);
    ASSERT_EQ(5u, o.size());
    // Point 0 is the south-west corner and point 2 the north-east one, as in the inner frame.
    EXPECT_DOUBLE_EQ(3810000 - 6.0, o[0].x);
    EXPECT_DOUBLE_EQ(25500 - 6.0, o[0].y);
    EXPECT_DOUBLE_EQ(3810250 + 6.0, o[2].x);
    EXPECT_DOUBLE_EQ(25700 + 6.0, o[2].y);
}

TEST(MapMarginFrame, SeriesOuterFramesAreOffsetByTheCornerConversions)
{
    for (long scale : {50000L, 1000000L}) {
        SCOPED_TRACE(scale);
        const long n = 4;
        CTvMapMargin m = scale == 50000 ? Series(scale, 117, 32, n) : Series(scale, 114, 36, n);
        const CRect2D rc = m.GetMapBounds();
        // The same 8 mm are converted at two corners, because a degree of longitude gets shorter
        // towards the north. The top edge therefore reaches out by more degrees than the bottom
        // edge.
        CSize2D s1(8.0, 8.0), s2(8.0, 8.0);
        ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, rc.TopLeft(), s1));
        ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, rc.BottomRight(), s2));

        CGeoLine out;
        ASSERT_EQ(1, MarginAccess::OutBox(m, out, 8.0));
        const std::vector<CPoint2D> deg = Degrees(m, Points(out));
        // At 1:50 000 four sides of n + 1 points and a closing point make 21 for n = 4. At 1:1 000
        // 000 two divided sides and a closing point make 11.
        ASSERT_EQ(static_cast<size_t>(scale == 1000000 ? 2 * n + 3 : 4 * n + 5), deg.size());
        // Bottom edge: from the south-east conversion; top edge from the
        // north-west one.
        EXPECT_NEAR(rc.left - s2.cx, deg[0].x, 1e-9);
        EXPECT_NEAR(rc.bottom - s2.cy, deg[0].y, 1e-9);
        // The bottom edge takes up indices 0 to n, from west to east.
        EXPECT_NEAR(rc.right + s2.cx, deg[n].x, 1e-9);
        // The top edge starts after the bottom edge at 1:1 000 000, index 5. At 1:50 000 the right
        // side's n + 1 points come between them, so it starts at index 10.
        const size_t top = scale == 1000000 ? n + 1 : 2 * n + 2;
        EXPECT_NEAR(rc.right + s1.cx, deg[top].x, 1e-9);
        EXPECT_NEAR(rc.top + s1.cy, deg[top].y, 1e-9);
        // The top edge runs from east to west, so its last point, n steps on, is the north-west
        // corner.
        EXPECT_NEAR(rc.left - s1.cx, deg[top + n].x, 1e-9);
        EXPECT_NEAR(deg.front().x, deg.back().x, 1e-9);

        CGeoRegion band;
        ASSERT_EQ(1, MarginAccess::OutBand(m, band, 8.0, 0.5));
        ASSERT_EQ(2, band.GetSubCount());
        CTvGeoStyle style;
        band.GetStyle(style, nullptr);
        EXPECT_EQ(0, style.GetWord(8));
        // The inner ring lies 7.5 mm out: inside the outer ring.
        EXPECT_GT(band.GetArea(), 0.0);
        const CRect2D outer = RingBounds(band, 0), inner = RingBounds(band, 1);
        EXPECT_LT(outer.left, inner.left);
        EXPECT_GT(outer.top, inner.top);
    }
}

TEST(MapMarginGrid, CrossesStandOnTheGridFromTheTopLeftCorner)
{
    MarginSource src(tvtest::Planar(10000));
    CTvMapMargin m = Large(500, 3810000, 25500);  // 250 m by 200 m, 50 m steps
    int result = 0;
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::CrossGrid(m, rs, 5.0); }, &result);
    EXPECT_EQ(1, result);
    const std::vector<const CGeoLine*> arms = tvtest::Lines(g);
    // The sheet has 6 x 5 grid points. The 12 inside have four arms each, 48 in all; the 14 on the
    // edges apart from the corners have one each, and the corners none: 48 + 14 = 62.
    EXPECT_EQ(62u, arms.size());
    EXPECT_EQ(g.size(), arms.size());
    // Each arm is a line of its own that starts at the grid point, so collecting by start point
    // gives the arms of one cross.
    auto armsFrom = [&](double x, double y) {
        std::vector<CPoint2D> ends;
        for (const CGeoLine* a : arms) {
            const CPoint2D p = a->GetStartNode();
            if (std::fabs(p.x - x) < 1e-9 && std::fabs(p.y - y) < 1e-9)
                ends.push_back(a->GetEndNode());
        }
        return ends;
    };
    // Arms of 5 mm are 2.5 m; inside the sheet all four.
    EXPECT_EQ(4u, armsFrom(3810050, 25650).size());
    // On the left edge only the right arm.
    const std::vector<CPoint2D> left = armsFrom(3810000, 25650);
    ASSERT_EQ(1u, left.size());
    EXPECT_DOUBLE_EQ(3810002.5, left[0].x);
    EXPECT_DOUBLE_EQ(25650, left[0].y);
    // In a corner none; on the top edge only the downward arm.
    EXPECT_TRUE(armsFrom(3810000, 25700).empty());
    EXPECT_TRUE(armsFrom(3810250, 25500).empty());
    const std::vector<CPoint2D> top = armsFrom(3810100, 25700);
    ASSERT_EQ(1u, top.size());
    EXPECT_DOUBLE_EQ(25697.5, top[0].y);

    // A zero spacing or a series scale writes nothing.
    CTvMapMargin none = m;
    // The changes are made on copies, so m keeps its spacings for the next case.
    none.SetVertKMGridDist(0);
    g = tvtest::RunWriter(src, [&](CTvRecordset* rs) { return MarginAccess::CrossGrid(none, rs, 5.0); }, &result);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(g.empty());
    CTvMapMargin negative = m;
    negative.SetKMGridDist(-0.05);
    g = tvtest::RunWriter(src, [&](CTvRecordset* rs) { return MarginAccess::CrossGrid(negative, rs, 5.0); },
                          &result);
    EXPECT_EQ(0, result);
}

TEST(MapMarginGrid, LargeScaleFullGridHasEveryStepInside)
{
    MarginSource src(tvtest::Planar(10000));
    CTvMapMargin m = Large(2000, 0, 0);  // 1000 m by 800 m, 200 m steps
    int result = 0;
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::KMGrid(m, rs, 2.5, 8.0, 0.0); }, &result);
    EXPECT_EQ(1, result);
    const std::vector<const CGeoLine*> lines = tvtest::Lines(g);
    // 1000 / 200 leaves 4 lines between the west and east edges, and 800 / 200 leaves 3 between
    // top and bottom. Lines on the edges themselves are not part of the grid.
    ASSERT_EQ(7u, lines.size());
    EXPECT_TRUE(tvtest::Texts(g).empty());
    // The vertical lines come first, from west to east, each drawn from the top edge down.
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(200.0 * (i + 1), lines[i]->GetStartNode().x);
        EXPECT_DOUBLE_EQ(800.0, lines[i]->GetStartNode().y);
        EXPECT_DOUBLE_EQ(0.0, lines[i]->GetEndNode().y);
    }
    // The horizontal lines follow from index 4, counted from the top edge down: 600, 400 and 200
    // m.
    for (int j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(800.0 - 200.0 * (j + 1), lines[4 + j]->GetStartNode().y);
        EXPECT_DOUBLE_EQ(0.0, lines[4 + j]->GetStartNode().x);
        EXPECT_DOUBLE_EQ(1000.0, lines[4 + j]->GetEndNode().x);
    }
    // The second spacing is needed at large scales.
    CTvMapMargin none = m;
    none.SetVertKMGridDist(0);
    g = tvtest::RunWriter(src, [&](CTvRecordset* rs) { return MarginAccess::KMGrid(none, rs, 2.5, 8.0, 0.0); },
                          &result);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(g.empty());
}

TEST(MapMarginGrid, SeriesGridReachesIntoTheMarginWithItsLabels)
{
    // 1:10 000 at 117 E, 32.5 N: the 3-degree zone 39 (meridian 117); the
    // northings run from about 3597.4 km to 3602.0 km, so the 3600 km line
    // crosses the sheet far from its corners.
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m = Series(10000, 117.0, 32.5, 2);
    const CTvPJCoordSys& cs = MarginAccess::CoordSys(m);
    const CRect2D rc = m.GetMapBounds();
    // Forward converts the array in place, so corners holds metres afterwards: index 0 is the
    // north-west corner and index 1 the south-west one.
    CPoint2D corners[4] = {rc.TopLeft(), rc.BottomLeft(), rc.TopRight(), rc.BottomRight()};
    ASSERT_TRUE(cs.Forward(corners, 4));
    // 500 m are 50 mm on this sheet. That keeps the 3600 km line clear of the special labelling
    // near corners, which would change the expected texts.
    ASSERT_GT(3600000 - corners[1].y, 500.0);
    ASSERT_GT(corners[0].y - 3600000, 500.0);

    int result = 0;
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::KMGrid(m, rs, 3.5, 8.0, 0.0); }, &result);
    ASSERT_EQ(1, result);
    const std::vector<const CGeoText*> texts = tvtest::Texts(g);
    const std::vector<const CGeoLine*> lines = tvtest::Lines(g);
    ASSERT_FALSE(lines.empty());

    // The lines reach through the 8 mm margin. The west edge is taken from the conversion at the
    // north-west corner, the east edge from the one at the south-east corner.
    CSize2D s1(8.0, 8.0), s2(8.0, 8.0);
    ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, rc.TopLeft(), s1));
    ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, rc.BottomRight(), s2));
    const CGeoLine* line3600 = nullptr;
    for (const CGeoLine* l : lines) {
        const CPoint2D a = l->GetStartNode(), b = l->GetEndNode();
        // In the projected system a horizontal grid line has equal y at both ends, and that alone
        // tells the two kinds of line apart.
        if (std::fabs(a.y - b.y) < 1e-6) {
            // Horizontal lines run on whole kilometres from the margin's
            // west edge to its east edge.
            EXPECT_NEAR(0.0, std::remainder(a.y, 1000.0), 1e-6);
            // Nothing is assumed about the direction in which a line was written, hence the
            // smaller and the larger of the two longitudes.
            const std::vector<CPoint2D> deg = Degrees(m, {a, b});
            EXPECT_NEAR(rc.left - s1.cx, std::min(deg[0].x, deg[1].x), 1e-7);
            EXPECT_NEAR(rc.right + s2.cx, std::max(deg[0].x, deg[1].x), 1e-7);
            if (std::fabs(a.y - 3600000) < 1e-6)
                line3600 = l;
        } else {
            EXPECT_NEAR(0.0, std::remainder(a.x, 1000.0), 1e-6);
        }
    }
    ASSERT_NE(nullptr, line3600);

    // The hundred-kilometre line carries the full number at both ends:
    // 36 (2.8 mm high, 0.7 mm up) and 00 (3.5 mm) 1.25 widths of "36"
    // further east at the west end; at the east end 00 and then 36 ten
    // ninths of the width of "00" to the west. One millimetre is 10 m.
    CPoint2D west = line3600->GetStartNode(), east = line3600->GetEndNode();
    // The labels below are placed from the west and the east end, so the ends are put in that
    // order first.
    if (west.x > east.x)
        std::swap(west, east);
    // 7.0 m is 0.7 mm on paper. The small figures are 0.8 x 3.5 = 2.8 mm high, or 28 m.
    const CGeoText* hn = FindText(texts, "36", 6, CPoint2D(west.x, west.y + 7.0), 1e-6);
    ASSERT_NE(nullptr, hn);
    EXPECT_NEAR(28.0, hn->GetTextHeader()->GetFontHeight(), 1e-9);
    // Two figures are as wide as they are high, so the width of "36" is 28 m and the offset is
    // 1.25 x 28 = 35 m.
    const CGeoText* t2 = FindText(texts, "00", 6, CPoint2D(west.x + 1.25 * 28.0, west.y), 1e-6);
    ASSERT_NE(nullptr, t2);
    EXPECT_NEAR(35.0, t2->GetTextHeader()->GetFontHeight(), 1e-9);
    EXPECT_NE(nullptr, FindText(texts, "00", 8, east, 1e-6));
    // The width of "00" is 35 m, so "36" stands 10 / 9 x 35 = 38.9 m west of the line's end.
    EXPECT_NE(nullptr, FindText(texts, "36", 8, CPoint2D(east.x - 10.0 / 9.0 * 35.0, east.y + 7.0), 1e-6));
    // An ordinary line carries its last two digits alone.
    EXPECT_NE(nullptr, FindText(texts, "99", 6, CPoint2D(west.x, west.y - 1000), 5.0));
    // 993 is 1000 - 7, the raised position a "35" would take on the 3599 km line. The tolerance is
    // 5 m because the margin's edge slants in the projected system and shifts x from line to line.
    EXPECT_EQ(nullptr, FindText(texts, "35", 6, CPoint2D(west.x, west.y - 993), 5.0));
    // The first lines inside next to the corners carry the full number.
    EXPECT_NE(nullptr, FindText(texts, "35", 6, CPoint2D(west.x, west.y - 1993), 5.0));
    // 1007 is 1000 + 7: the 3601 km line is the last one below the north edge at about 3602.0 km.
    EXPECT_NE(nullptr, FindText(texts, "36", 6, CPoint2D(west.x, west.y + 1007), 5.0));

    // Every label is bold lettering.
    CString bold;
    // The expected font name comes from the library's own string table, so the test does not
    // repeat its text.
    bold.LoadString(13158);
    for (const CGeoText* t : texts)
        EXPECT_EQ(bold, t->GetFontName());
}

TEST(MapMarginGrid, LabelsAtOneTo5000CarryTenths)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m = Series(5000, 117.0, 32.5, 2);
    int result = 0;
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::KMGrid(m, rs, 2.5, 8.0, 0.0); }, &result);
    ASSERT_EQ(1, result);
    int halves = 0, wholes = 0;
    for (const CGeoText* t : tvtest::Texts(g)) {
        const CString s = t->GetText();
        // A four-character label is two kilometre digits, a point and one tenth. Shorter ones,
        // such as the small figures for the hundreds, are passed over.
        if (s.GetLength() == 4) {
            EXPECT_EQ('.', s[2]) << s;
            if (s.Right(2) == ".5")
                ++halves;
            else if (s.Right(2) == ".0")
                ++wholes;
            else
                ADD_FAILURE() << s;
        }
    }
    // Both counts must be positive, or the test would pass on a sheet without such labels.
    EXPECT_GT(halves, 0);
    EXPECT_GT(wholes, 0);
}

TEST(MapMarginGrid, LinesNextToACornerPassTheirLabelInwards)
{
    // At 1:50 000 find a horizontal line within 6 mm (300 m) of the
    // north-west corner: it has no label at its west end, and the next line
    // inwards the full number.
    MarginSource src(tvtest::Geographic(4214));
    // Walks north sheet by sheet in steps of 10 minutes until one has a grid line at a suitable
    // distance from its north-west corner.
    for (double bottom = 30.0; bottom < 34.0; bottom += 1.0 / 6) {
        CTvMapMargin m = Series(50000, 117.0, bottom, 3);
        const CRect2D rc = m.GetMapBounds();
        CPoint2D nw = rc.TopLeft();
        ASSERT_TRUE(MarginAccess::CoordSys(m).Forward(&nw, 1));
        // The highest whole kilometre that is not above the corner: a corner at 3320180 m gives
        // 3320000, a gap of 180 m.
        const double below = std::floor(nw.y / 1000.0) * 1000.0;
        // 300 m are the 6 mm margin at 1:50 000. Gaps under 50 m are passed over as well, which
        // keeps the line clear of the corner itself.
        if (nw.y - below >= 300.0 || nw.y - below < 50.0)
            continue;
        int result = 0;
        Geometries g = tvtest::RunWriter(
            src, [&](CTvRecordset* rs) { return MarginAccess::KMGrid(m, rs, 3.5, 6.0, 1.5); }, &result);
        ASSERT_EQ(1, result);
        const std::vector<const CGeoText*> texts = tvtest::Texts(g);
        // The next line down is the first inside, 1000 m lower; its labels
        // stand 1.5 mm (75 m) west of its west end.
        const long kmNext = static_cast<long>((below - 1000.0) / 1000.0);
        CString hn, t2;
        // The number is split into hundreds and the rest: 3319 km gives "33" and "19".
        hn.Format("%ld", kmNext / 100);
        t2.Format("%02ld", kmNext % 100);
        const long kmNear = static_cast<long>(below / 1000.0);
        CString nearT2;
        // The zero padding matters: 3305 km is labelled "05", not "5".
        nearT2.Format("%02ld", kmNear % 100);
        bool foundHn = false, nearLabel = false;
        for (const CGeoText* t : texts) {
            const CPoint2D a = t->GetAnchorPoint();
            // The hundreds are raised by a fifth of the 3.5 mm text height: 0.7 mm, or 35 m at 50
            // m per millimetre. The test on x keeps out labels at the east end.
            if (a.x < nw.x && t->GetText() == hn && std::fabs(a.y - (below - 1000.0 + 0.2 * 3.5 * 50)) < 1e-6)
                foundHn = true;
            if (a.x < nw.x && t->GetText() == nearT2 && std::fabs(a.y - below) < 1e-6)
                nearLabel = true;
        }
        EXPECT_TRUE(foundHn) << bottom;
        EXPECT_FALSE(nearLabel) << bottom;
        // One suitable sheet is enough. Running out of sheets is a failure, so the test cannot
        // pass without having checked one.
        return;
    }
    FAIL() << "no sheet with a line next to its north-west corner";
}

TEST(MapMarginGrid, TicksOfTheAdjoiningZoneNearAZoneBoundary)
{
    struct Case {
        long scale;
        double left;
        int drawn;
        const char* zone;
    };
    // Zone 20 runs from 114 to 120 degrees. At 1:50 000 a sheet is 0.25 degree wide, so 119.75 is
    // the last column. At 1:25 000 it is 0.125 wide: 114.375 is the fourth column from the west
    // and still has ticks, while 119.75, the last but one, has none.
    const Case cases[] = {
        {50000, 119.75, 1, "21"},  // last column of zone 20: the zone to the east
        {50000, 119.5, 0, ""},
        {100000, 119.5, 0, ""},    // 1:100 000 takes only the zone to the west
        {100000, 114.0, 1, "19"},
        {25000, 114.375, 1, "19"},
        {25000, 119.875, 1, "21"},
        {25000, 119.75, 0, ""},
        {10000, 114.0, 0, ""},
        {5000, 114.0, 0, ""},
    };
    MarginSource src(tvtest::Geographic(4214));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " at " << c.left);
        CTvMapMargin m = Series(c.scale, c.left, 36.0, 2);
        int result = 0;
        Geometries g = tvtest::RunWriter(
            src, [&](CTvRecordset* rs) { return MarginAccess::NeighborGrid(m, rs, 8.0, 2.8, 15.0); }, &result);
        EXPECT_EQ(c.drawn, result);
        // A sheet without ticks must also have written no record, and the checks below need at
        // least one tick.
        if (!c.drawn) {
            EXPECT_TRUE(g.empty());
            continue;
        }
        const std::vector<const CGeoLine*> ticks = tvtest::Lines(g);
        ASSERT_FALSE(ticks.empty());
        const double mm = c.scale / 1000.0;  // metres per paper millimetre
        const CRect2D rc = m.GetMapBounds();
        CPoint2D mid = rc.CenterPoint();
        ASSERT_TRUE(MarginAccess::CoordSys(m).Forward(&mid, 1));
        for (const CGeoLine* t : ticks) {
            // A tick is a single segment, so the distance between its two ends is its whole
            // length: 60 m at 1:50 000.
            ASSERT_EQ(2, t->GetPointCount());
            // 1.2 mm long, within a few per mille (grid convergence).
            EXPECT_NEAR(1.2 * mm, CTvOperator::Distance(t->GetStartNode(), t->GetEndNode()), 0.01 * mm);
        }
        // One label with the neighbour's zone number is enough; the other texts are not compared
        // with it.
        bool zoneLabel = false;
        for (const CGeoText* t : tvtest::Texts(g)) {
            if (t->GetText() == CString(c.zone))
                zoneLabel = true;
            const long angle = t->GetTextHeader()->GetStyle().GetAngle();
            EXPECT_TRUE(angle == 0 || angle == 900);
        }
        EXPECT_TRUE(zoneLabel);
    }
}

TEST(MapMarginGrid, GraticuleDividesTheSheetByItsSteps)
{
    struct Case {
        long scale;
        double left, bottom, lon, lat;
        size_t parallels, meridians;
        long n;
    };
    // A 1:500 000 sheet covers 3 by 2 degrees, so steps of 1/2 and 1/3 degree leave 5 meridians
    // and 5 parallels inside. At 1:1 000 000 it covers 6 by 4 degrees, and steps of 1 degree leave
    // 5 and 3.
    const Case cases[] = {
        {500000, 114, 36, 0.5, 1.0 / 3, 5, 5, 36},
        {1000000, 114, 36, 1.0, 1.0, 3, 5, 72},
    };
    MarginSource src(tvtest::Geographic(4214));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        CTvMapMargin m = Series(c.scale, c.left, c.bottom, c.n);
        int result = 0;
        Geometries g = tvtest::RunWriter(
            src, [&](CTvRecordset* rs) { return MarginAccess::BLGrid(m, rs, c.lon, c.lat); }, &result);
        ASSERT_EQ(1, result);
        const std::vector<const CGeoLine*> lines = tvtest::Lines(g);
        ASSERT_EQ(c.parallels + c.meridians, lines.size());
        for (size_t i = 0; i < c.parallels; ++i) {
            // A parallel is curved in the projection and follows the sheet's n segments, hence n +
            // 1 points; a meridian is drawn with its two ends alone.
            EXPECT_EQ(c.n + 1, lines[i]->GetPointCount());
            const std::vector<CPoint2D> deg = Degrees(m, Points(*lines[i]));
            // Parallels are counted from the top edge down. At 1:500 000 the first lies at 36 + 2
            // - 1/3 = 37.667 degrees.
            EXPECT_NEAR(c.bottom + (c.scale == 500000 ? 2.0 : 4.0) - (i + 1) * c.lat, deg[0].y, 1e-9);
        }
        for (size_t j = 0; j < c.meridians; ++j) {
            EXPECT_EQ(2, lines[c.parallels + j]->GetPointCount());
            const std::vector<CPoint2D> deg = Degrees(m, Points(*lines[c.parallels + j]));
            // Meridians follow the parallels in the output and are counted from the west edge:
            // 114.5 is the first at 1:500 000.
            EXPECT_NEAR(c.left + (j + 1) * c.lon, deg[0].x, 1e-9);
        }
    }
    CTvMapMargin m = Series(500000, 114, 36, 36);
    // Starts at 1, so the 0 expected below must come from the writer, which has to refuse a
    // longitude step of zero since it could never cross the sheet.
    int result = 1;
    Geometries g = tvtest::RunWriter(src, [&](CTvRecordset* rs) { return MarginAccess::BLGrid(m, rs, 0.0, 1.0); },
                                     &result);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(g.empty());
}
