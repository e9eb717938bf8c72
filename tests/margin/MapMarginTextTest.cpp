// Texts anchored to the sheet, the adjoining-sheet chart, the adjoining
// numbers outside the frame edges and the zone label in its circle.
#include "MarginFixture.h"

#include "tvgeom/TvGeoStyle.h"
#include "tvgeom/TvTextStyle.h"

#include <algorithm>
#include <cmath>

using tvtest::Geometries;
using tvtest::MarginAccess;
using tvtest::MarginSource;

namespace {

// A large-scale sheet in a planar system of metres.
CTvMapMargin Large(long scale, double left, double bottom)
{
    CTvMapMargin m;
    // The sheet is fixed by its scale, its plane system and its lower left corner; bounds read
    // later from GetMapBounds depend on all three.
    m.SetScaleType(scale);
    m.SetPJCoordSys(tvtest::Planar(10000));
    m.SetMapStartPos(CPoint2D(left, bottom));
    return m;
}

// The default series sheet of a scale, with its adjoining numbers.
CTvMapMargin Series(long scale)
{
    MarginSource geo(tvtest::Geographic(4214));
    CTvMapMargin m;
    // A failed build is recorded as a test failure but does not stop the helper, so the caller
    // still receives a margin.
    EXPECT_EQ(1, m.MakeDefault(geo.Get(), scale, 1));
    // geo is destroyed when this function returns, so the margin's data source is cleared before
    // the margin is handed out.
    m.SetDataSource(nullptr);
    m.FillNeighborTableName();
    return m;
}

// Degrees of one paper millimetre at a point.
CSize2D Millimetre(CTvMapMargin& m, const CPoint2D& p)
{
    // Starts as one by one millimetre and is converted in place. The result depends on p, because
    // a degree of longitude shortens towards the poles, so callers convert again at each anchor
    // they check.
    CSize2D s(1.0, 1.0);
    EXPECT_EQ(1, MarginAccess::ConvertBLSize(m, p, s));
    return s;
}

// The anchor of a written (projected) text, in degrees.
CPoint2D AnchorDegrees(const CTvMapMargin& m, const CGeoText* t)
{
    // Inverse works in place on this local copy, so the text keeps its projected anchor. This
    // suits only texts written through m's own projection, as the series sheets here do.
    CPoint2D p = t->GetAnchorPoint();
    EXPECT_TRUE(MarginAccess::CoordSys(m).Inverse(&p, 1));
    return p;
}

CTvTextStyle StyleOf(const CGeoText* t)
{
    CTvTextStyle s;
    t->GetTextStyle(s);
    return s;
}

CTvGeoStyle GeoStyleOf(const CElemGeometry& g)
{
    CTvGeoStyle s;
    // If the style can't be read the failure is recorded and a default-constructed style comes
    // back.
    EXPECT_TRUE(g.GetStyle(s, nullptr));
    return s;
}

}  // namespace

// Runs each anchor code at two scales and compares position and font size with the paper
// millimetres multiplied by f.
TEST(MapMarginText, LargeScaleAnchorsAndOffsetsAreInPlaneUnits)
{
    // At 1:1000 in metres one millimetre of paper is one unit, at 1:500 half
    // a unit.
    for (long scale : {1000L, 500L}) {
        // 1.0 at 1:1000 and 0.5 at 1:500, so there the 17.5 mm offset becomes 8.75 units and the 8
        // mm font height becomes 4.
        const double f = scale / 1000.0;
        CTvMapMargin m = Large(scale, 25500, 3810000);
        const CRect2D rc = m.GetMapBounds();
        const double midX = (rc.left + rc.right) / 2;
        // Codes 1 to 3 run left to right along the top edge and 4 to 6 along the bottom. Codes 0
        // and 7 lie outside that range: the base point is then the origin, and the call still
        // writes its text and returns 1.
        const struct {
            int anchor;
            CPoint2D at;
        } cases[] = {{1, CPoint2D(rc.left, rc.top)},  {2, CPoint2D(midX, rc.top)},    {3, CPoint2D(rc.right, rc.top)},
                     {4, CPoint2D(rc.left, rc.bottom)}, {5, CPoint2D(midX, rc.bottom)}, {6, CPoint2D(rc.right, rc.bottom)},
                     {0, CPoint2D(0, 0)},              {7, CPoint2D(0, 0)}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " anchor " << c.anchor);
            // A new source for each case keeps the written geometries apart, so exactly one text
            // is expected every time.
            MarginSource src(tvtest::Planar(10000));
            int result = 0;
            Geometries g = tvtest::RunWriter(src,
                                             [&](CTvRecordset* rs) {
                                                 // The shift flag has no effect at these scales.
                                                 return MarginAccess::Text(m, rs, c.anchor, 0, 17.5, "3810", 3, 8,
                                                                           "F", 0x123, 5, 7, 1, 1);
                                             },
                                             &result);
            EXPECT_EQ(1, result);
            const auto texts = tvtest::Texts(g);
            // Must stop the test on a mismatch, since texts[0] is read straight afterwards.
            ASSERT_EQ(1u, texts.size());
            EXPECT_NEAR(c.at.x, texts[0]->GetAnchorPoint().x, 1e-6);
            EXPECT_NEAR(c.at.y + 17.5 * f, texts[0]->GetAnchorPoint().y, 1e-6);
            const CTvTextStyle s = StyleOf(texts[0]);
            EXPECT_NEAR(8 * f, s.GetFontHeight(), 1e-9);
            EXPECT_NEAR(3 * f, s.GetFontWidth(), 1e-9);
            EXPECT_EQ(0x123u, s.GetColor());
            EXPECT_EQ(5, s.GetAngle());
            EXPECT_EQ(7u, s.GetAlign());
            EXPECT_TRUE(s.IsBold());
            EXPECT_EQ(CString("F"), s.GetFontName());
            EXPECT_EQ(CString("3810"), tvtest::TextOf(texts[0]));
        }
    }
}

// Here the sheet bounds are in degrees while the texts are stored projected, so every anchor is
// taken back to degrees before it is compared.
TEST(MapMarginText, SeriesTextsAreMillimetresAtTheAnchorProjected)
{
    CTvMapMargin m = Series(50000);
    const CRect2D rc = m.GetMapBounds();
    const CPoint2D S((rc.left + rc.right) / 2, rc.bottom), SE(rc.right, rc.bottom);
    MarginSource src(tvtest::Geographic(4214));
    Geometries g = tvtest::RunWriter(src,
                                     [&](CTvRecordset* rs) {
                                         // Anchor 5 is the middle of the bottom edge, and -15 puts
                                         // the text 15 mm below it.
                                         MarginAccess::Text(m, rs, 5, 0, -15, "1:50 000", 0, 6, "F", 0, 0, 7, 1, 0);
                                         // The shift flag moves only a text anchored at the south-east corner.
                                         MarginAccess::Text(m, rs, 5, 0, -15, "1:50 000", 0, 6, "F", 0, 0, 7, 1, 1);
                                         MarginAccess::Text(m, rs, 6, 0, -15, "Author", 0, 2.75, "F", 0, 0, 0, 1, 0);
                                         return MarginAccess::Text(m, rs, 6, 0, -15, "Author", 0, 2.75, "F", 0, 0, 0,
                                                                   1, 1);
                                     },
                                     nullptr);
    const auto texts = tvtest::Texts(g);
    // Texts come back in writing order: 0 and 1 at the bottom middle without and with the shift
    // flag, then 2 and 3 at the south-east corner in the same order.
    ASSERT_EQ(4u, texts.size());
    const CSize2D mmS = Millimetre(m, S);
    // Both bottom-middle texts must land on the same point, which shows that the flag is ignored
    // there.
    for (int i = 0; i < 2; ++i) {
        const CPoint2D p = AnchorDegrees(m, texts[i]);
        EXPECT_NEAR(S.x, p.x, 1e-9);
        EXPECT_NEAR(S.y - 15 * mmS.cy, p.y, 1e-9);
    }
    const CSize2D mmSE = Millimetre(m, SE);
    const CPoint2D plain = AnchorDegrees(m, texts[2]), shifted = AnchorDegrees(m, texts[3]);
    EXPECT_NEAR(SE.x, plain.x, 1e-9);
    EXPECT_NEAR(SE.y - 15 * mmSE.cy, plain.y, 1e-9);
    // Left by 1.25 of the width of the text's own box, in degrees.
    CGeoText box;
    // Rebuilds the unshifted text directly in degrees, with its 2.75 mm height converted by
    // mmSE.cy, so that its box width can be subtracted from a longitude.
    ASSERT_TRUE(box.MakeText(CPoint2D(SE.x, SE.y - 15 * mmSE.cy), "Author", 0, 2.75 * mmSE.cy, 0, "F", 0, 0, 1, 0, 0,
                             0, 0, 0));
    // A box 0.01 degrees wide, for example, would move the anchor 0.0125 degrees to the west.
    EXPECT_NEAR(SE.x - 1.25 * box.GetBounds().Width(), shifted.x, 1e-9);
    EXPECT_NEAR(plain.y, shifted.y, 1e-9);
}

TEST(MapMarginChart, CellsNumbersAndTheFilledCentre)
{
    // With the 1:250 000 to 1:1 000 000 arguments at 1:1000 in metres (one
    // unit a millimetre): 48 by 39.9 mm, 15 mm right of and 6.7 mm below the
    // corner.
    CTvMapMargin m = Large(1000, 25500, 3810000);
    CStringArray names;
    // The order is row by row from the north-west with the centre left out, so index 3 is west and
    // index 4 is east. The other chart tests index the names the same way.
    for (const char* s : {"NW", "N", "NE", "", "E", "SW", "S", "SE"})
        names.Add(s);
    m.SetNeighborTableName(names);
    const CPoint2D corner(100, 200);
    MarginSource src(tvtest::Planar(10000));
    int result = 0;
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::NeighborTable(m, rs, corner, 15, -6.7, 16, 13.3, "F", 2.5); },
        &result);
    EXPECT_EQ(1, result);
    // Eight texts, four horizontal and four vertical lines, the centre.
    ASSERT_EQ(17u, g.size());
    // Upper left corner of the chart: 100 + 15 and 200 - 6.7.
    const double ox = 115, oy = 193.3;
    // Column and row of each name, with rows counted downwards; {1, 1} is missing because the
    // centre cell carries no number.
    const int cells[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(CTvElement::GeoText, g[i]->GetType());
        const CGeoText* t = static_cast<const CGeoText*>(g[i].get());
        EXPECT_EQ(names[i], tvtest::TextOf(t));  // the empty west number is still a text
        // Texts sit at the cell centres. East, in column 2 and row 1, is expected at 115 + 2.5 *
        // 16 = 155 and 193.3 - 1.5 * 13.3 = 173.35.
        EXPECT_NEAR(ox + (cells[i][0] + 0.5) * 16, t->GetAnchorPoint().x, 1e-6);
        EXPECT_NEAR(oy - (cells[i][1] + 0.5) * 13.3, t->GetAnchorPoint().y, 1e-6);
        const CTvTextStyle s = StyleOf(t);
        EXPECT_EQ(4u, s.GetAlign());
        EXPECT_FALSE(s.IsBold());
        EXPECT_NEAR(1.0, s.GetFontWidth(), 1e-9);
        EXPECT_NEAR(2.5, s.GetFontHeight(), 1e-9);
    }
    // Seeds the common extent of the grid lines, which the loop widens side by side. Y grows
    // upwards, so top takes the maximum and bottom the minimum.
    CRect2D all = g[8]->GetBounds();
    for (int i = 8; i < 16; ++i) {
        ASSERT_EQ(CTvElement::GeoLine, g[i]->GetType());
        EXPECT_EQ(CTvGeoStyle(), GeoStyleOf(*g[i]));
        const CRect2D b = g[i]->GetBounds();  // a line's box has no area
        all.left = std::min(all.left, b.left);
        all.right = std::max(all.right, b.right);
        all.top = std::max(all.top, b.top);
        all.bottom = std::min(all.bottom, b.bottom);
    }
    EXPECT_EQ(4, static_cast<const CGeoLine*>(g[8].get())->GetPointCount());
    // Pins the order of the lines: 8 to 11 are horizontal from the top down, so g[9] lies one cell
    // height below the top edge, at 180.
    EXPECT_NEAR(oy - 13.3, g[9]->GetBounds().top, 1e-6);
    EXPECT_NEAR(ox + 16, g[13]->GetBounds().left, 1e-6);
    EXPECT_NEAR(ox, all.left, 1e-6);
    EXPECT_NEAR(oy, all.top, 1e-6);
    // Three cells each way: 3 * 16 = 48 wide and 3 * 13.3 = 39.9 high.
    EXPECT_NEAR(48.0, all.Width(), 1e-6);
    EXPECT_NEAR(39.9, all.Height(), 1e-6);
    ASSERT_EQ(CTvElement::GeoRegion, g[16]->GetType());
    const CRect2D centre = g[16]->GetBounds();
    // The region must fill exactly the middle cell, 131 to 147 across and 180 down to 166.7.
    EXPECT_NEAR(ox + 16, centre.left, 1e-6);
    EXPECT_NEAR(ox + 32, centre.right, 1e-6);
    EXPECT_NEAR(oy - 13.3, centre.top, 1e-6);
    EXPECT_NEAR(oy - 26.6, centre.bottom, 1e-6);
    const CTvGeoStyle fill = GeoStyleOf(*g[16]);
    EXPECT_EQ(2, fill.GetWord(7));
    EXPECT_EQ(0, fill.GetWord(8));
}

TEST(MapMarginChart, SeriesChartStandsAboveTheNorthWestCorner)
{
    // The chart is three rows of 7 mm with its top 33 mm above the corner, so its lower edge stays
    // 12 mm clear of the sheet.
    CTvMapMargin m = Series(50000);
    const CRect2D rc = m.GetMapBounds();
    const CPoint2D NW(rc.left, rc.top);
    MarginSource src(tvtest::Geographic(4214));
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::NeighborTable(m, rs, NW, 0, 33, 13, 7, "F", 2); }, nullptr);
    ASSERT_EQ(17u, g.size());
    // One conversion taken at the corner serves the whole chart; cells are not converted at their
    // own positions.
    const CSize2D mm = Millimetre(m, NW);
    CStringArray names;
    m.GetNeighborTableName(names);
    // The south-east number, in the lower right cell.
    const CGeoText* se = static_cast<const CGeoText*>(g[7].get());
    EXPECT_EQ(names[7], tvtest::TextOf(se));
    const CPoint2D p = AnchorDegrees(m, se);
    // The centre of the last cell is 32.5 mm right of the corner and 33 - 17.5 = 15.5 mm above it.
    EXPECT_NEAR(NW.x + 2.5 * 13 * mm.cx, p.x, 1e-9);
    EXPECT_NEAR(NW.y + 33 * mm.cy - 2.5 * 7 * mm.cy, p.y, 1e-9);
}

TEST(MapMarginChart, AdjoiningNumbersOutsideTheEdges)
{
    CTvMapMargin m = Series(50000);
    CStringArray names;
    m.GetNeighborTableName(names);
    names[6] = "";  // no southern sheet: the text is written empty
    // names is a separate array, so the emptied entry has to be set back on the margin before
    // writing.
    m.SetNeighborTableName(names);
    const CRect2D rc = m.GetMapBounds();
    const double midX = (rc.left + rc.right) / 2, midY = (rc.top + rc.bottom) / 2;
    MarginSource src(tvtest::Geographic(4214));
    int result = 0;
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::NeighborName(m, rs, 2.8, 8.0, 0.5); }, &result);
    EXPECT_EQ(1, result);
    const auto texts = tvtest::Texts(g);
    ASSERT_EQ(4u, texts.size());
    // North, south, west, east.
    const struct {
        // Index into names, in the row-by-row order of the chart: 1 north, 3 west, 4 east, 6
        // south.
        int name;
        CPoint2D edge;
        // With a distance of 8, the north and west anchors lie 6.75 mm outside the frame and the
        // south and east ones 8.75 mm.
        double dx, dy;  // mm from the edge's middle
        long angle;
    } sides[4] = {{1, CPoint2D(midX, rc.top), 0, 8 - 1.25, 0},
                  {6, CPoint2D(midX, rc.bottom), 0, -(8 + 0.75), 0},
                  {3, CPoint2D(rc.left, midY), -(8 - 1.25), 0, 900},
                  {4, CPoint2D(rc.right, midY), 8 + 0.75, 0, 900}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(names[sides[i].name], tvtest::TextOf(texts[i]));
        const CSize2D mm = Millimetre(m, sides[i].edge);
        const CPoint2D p = AnchorDegrees(m, texts[i]);
        EXPECT_NEAR(sides[i].edge.x + sides[i].dx * mm.cx, p.x, 1e-9);
        EXPECT_NEAR(sides[i].edge.y + sides[i].dy * mm.cy, p.y, 1e-9);
        const CTvTextStyle s = StyleOf(texts[i]);
        EXPECT_EQ(sides[i].angle, s.GetAngle());
        EXPECT_EQ(4u, s.GetAlign());
        EXPECT_TRUE(s.IsBold());
        EXPECT_TRUE(s.IsOpaque());
        EXPECT_EQ(0xFFFFFFu, s.GetBackColor());
        // The expected name is a UTF-8 literal and has to go through Gbk before it can be compared
        // with the stored font name.
        EXPECT_EQ(tvtest::Gbk(u8"黑体"), s.GetFontName());
    }
    EXPECT_EQ(CString(""), tvtest::TextOf(texts[1]));
}

TEST(MapMarginChart, ZoneLetterInItsCircle)
{
    CTvMapMargin m = Series(1000000);
    const CRect2D rc = m.GetMapBounds();
    const CPoint2D c(rc.left + 1, rc.bottom - 0.5);
    MarginSource src(tvtest::Geographic(4214));
    Geometries g = tvtest::RunWriter(
        src, [&](CTvRecordset* rs) { return MarginAccess::StripText(m, rs, c, 0, 0.05, "K"); }, nullptr);
    // The circle is written first and its letter second; the casts below rely on that order.
    ASSERT_EQ(2u, g.size());
    ASSERT_EQ(CTvElement::GeoCircle, g[0]->GetType());
    const CGeoCircle* circle = static_cast<const CGeoCircle*>(g[0].get());
    // Forward projects this copy in place, while c stays in degrees for the check of the letter.
    CPoint2D centre = c;
    ASSERT_TRUE(MarginAccess::CoordSys(m).Forward(&centre, 1));
    EXPECT_NEAR(centre.x, circle->GetCenter().x, 1e-6);
    EXPECT_NEAR(centre.y, circle->GetCenter().y, 1e-6);
    // The radius is in projected metres: 1000000 * 25 / 10000 = 2500.
    EXPECT_NEAR(1000000.0 * 25 / 10000, circle->GetRadius(), 1e-9);  // 2.5 mm of paper
    EXPECT_EQ(1, GeoStyleOf(*circle).GetWord(7));
    ASSERT_EQ(CTvElement::GeoText, g[1]->GetType());
    const CGeoText* t = static_cast<const CGeoText*>(g[1].get());
    EXPECT_EQ(CString("K"), tvtest::TextOf(t));
    const CSize2D mm = Millimetre(m, c);
    const CPoint2D p = AnchorDegrees(m, t);
    EXPECT_NEAR(c.x, p.x, 1e-9);
    // The letter is anchored one radius above the centre, at the top of the circle, not at the
    // centre itself.
    EXPECT_NEAR(c.y + 2.5 * mm.cy, p.y, 1e-9);
    EXPECT_EQ(1u, StyleOf(t).GetAlign());
    EXPECT_EQ(tvtest::Gbk(u8"宋体"), StyleOf(t).GetFontName());
}
