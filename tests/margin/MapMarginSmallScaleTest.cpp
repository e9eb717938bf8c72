// The layouts of the 1:250 000, 1:500 000 and 1:1 000 000 sheets: what they
// write, in which order and where; the graduation and labels of their
// frames and graticules, the height and depth table and the zone letters.
//
// The sheets are written into a data source in geographic Beijing 1954, so
// that the 1:250 000 and 1:500 000 sheets come back in degrees; the
// 1:1 000 000 sheet stays in the margin's conic system and is read back
// through its inverse.
#include "MarginFixture.h"

#include "tvgeom/TvGeoStyle.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <map>

using tvtest::AsText;
using tvtest::CompoundWith;
using tvtest::Find;
using tvtest::Gbk;
using tvtest::Geometries;
using tvtest::MarginAccess;
using tvtest::MarginSource;
using tvtest::SetAllFlags;
using tvtest::Sheet;

namespace {

// The sheets: 114 to 115.5 by 39 to 40 (1:250 000, J50 C 001001), 114 to
// 117 by 38 to 40 (1:500 000, J50 B 001001), 114 to 120 by 36 to 40 (J50).
const CPoint2D kSW250(114, 39), kSW500(114, 38), kSW1M(114, 36);

// Degrees of one paper millimetre at a point of the margin's sheet.
CSize2D Mm(CTvMapMargin& m, const CPoint2D& p)
{
    CSize2D s(1, 1);
    EXPECT_EQ(1, MarginAccess::ConvertBLSize(m, p, s));
    return s;
}

// A point read back from a sheet, in degrees: 1:1 000 000 sheets keep the
// margin system's coordinates.
CPoint2D Deg(const CTvMapMargin& m, CPoint2D p)
{
    if (m.GetScaleType() == 1000000) {
        EXPECT_TRUE(MarginAccess::CoordSys(m).Inverse(&p, 1));
    }
    return p;
}

// A two-point line of a sheet in degrees.
struct Segment {
    CPoint2D a, b;
};

std::vector<Segment> Segments(const CTvMapMargin& m, const Geometries& g)
{
    std::vector<Segment> out;
    for (const CGeoLine* l : tvtest::Lines(g))
        if (l->GetPointCount() == 2)
            out.push_back({Deg(m, l->GetPoints()[0]), Deg(m, l->GetPoints()[1])});
    return out;
}

bool Near(double a, double b, double tol = 1e-7)
{
    return std::fabs(a - b) <= tol;
}

// The ticks standing on one frame edge, pointing into the map face: the
// step index along the edge -> the length in paper mm. bVertical picks the
// north or south edge (at y = edge), otherwise the west or east edge
// (at x = edge); a step is (edge start + index / perDegree).
std::map<long, double> EdgeTicks(CTvMapMargin& m, const std::vector<Segment>& segs, bool bVertical, double edge,
                                 double start, double perDegree)
{
    std::map<long, double> out;
    for (const Segment& s : segs) {
        const double base = bVertical ? s.a.y : s.a.x;
        if (!Near(base, edge, 1e-9))
            continue;
        const CSize2D mm = Mm(m, s.a);
        const double len = bVertical ? std::fabs(s.b.y - s.a.y) / mm.cy : std::fabs(s.b.x - s.a.x) / mm.cx;
        if (len > 5.0 || (bVertical ? !Near(s.a.x, s.b.x, 1e-12) : !Near(s.a.y, s.b.y, 1e-12)))
            continue;
        const double along = bVertical ? s.a.x : s.a.y;
        const double index = (along - start) * perDegree;
        EXPECT_NEAR(std::round(index), index, 1e-6);
        out[std::lround(index)] = len;
    }
    return out;
}

// A mark across or beside an interior graticule line: its step index
// along the line and its mm behind the line (south or west) and ahead of it
// (north or east). bParallel picks the parallel at y = value (vertical
// marks), otherwise the meridian at x = value (horizontal marks); a step is
// (start + index / perDegree) along the line. Lines longer than 10 mm (the
// graticule itself) are left out.
struct InteriorMark {
    long index;
    double behind, ahead;
};

std::vector<InteriorMark> InteriorMarks(CTvMapMargin& m, const std::vector<Segment>& segs, bool bParallel,
                                        double value, double start, double perDegree)
{
    std::vector<InteriorMark> out;
    for (const Segment& s : segs) {
        const double across0 = bParallel ? s.a.y : s.a.x, across1 = bParallel ? s.b.y : s.b.x;
        const double along0 = bParallel ? s.a.x : s.a.y, along1 = bParallel ? s.b.x : s.b.y;
        if (!Near(along0, along1, 1e-6) || across0 > value + 1e-6 || across1 < value - 1e-6)
            continue;
        const CSize2D mm = Mm(m, bParallel ? CPoint2D(along0, value) : CPoint2D(value, along0));
        const double unit = bParallel ? mm.cy : mm.cx;
        const InteriorMark mark{std::lround((along0 - start) * perDegree), (value - across0) / unit,
                                (across1 - value) / unit};
        if (mark.ahead <= 10)
            out.push_back(mark);
    }
    return out;
}

CString Marks(const char* utf8)
{
    return Gbk(utf8);
}

// The style of element i of a compound.
CTvGeoStyle StyleOf(const CGeoCompound* c, long i)
{
    CTvGeoStyle style;
    EXPECT_TRUE(c->GetElement(i)->GetStyle(style, nullptr));
    return style;
}

const CGeoText* TextAt(const CGeoCompound* c, long i)
{
    const CElemGeometry* e = c->GetElement(i);
    return e->GetType() == CTvElement::GeoText ? static_cast<const CGeoText*>(e) : nullptr;
}

}  // namespace

TEST(MapMarginSmallScale, SheetsWithEveryFlagCleared)
{
    {
        SCOPED_TRACE(250000);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        Geometries g = Sheet(src, m, 250000, kSW250);
        ASSERT_EQ(338u, g.size());
        EXPECT_EQ(CTvElement::GeoLine, g[0]->GetType());
        EXPECT_EQ(CTvElement::GeoRegion, g[1]->GetType());
        size_t lines = 0, texts = 0;
        for (size_t i = 2; i < 334; ++i) {
            lines += g[i]->GetType() == CTvElement::GeoLine;
            texts += g[i]->GetType() == CTvElement::GeoText;
        }
        EXPECT_EQ(304u, lines);
        EXPECT_EQ(28u, texts);
        ASSERT_NE(nullptr, AsText(g, 334));
        EXPECT_EQ(CString("1:250 000"), tvtest::TextOf(AsText(g, 334)));
        for (size_t i = 335; i < 338; ++i) {
            ASSERT_NE(nullptr, AsText(g, i));
            EXPECT_EQ(CString("J50 C 001001"), tvtest::TextOf(AsText(g, i)));
        }
    }
    {
        SCOPED_TRACE(500000);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        Geometries g = Sheet(src, m, 500000, kSW500);
        ASSERT_EQ(15u, g.size());
        const CTvElement::Type types[15] = {
            CTvElement::GeoLine, CTvElement::GeoRegion, CTvElement::GeoLine, CTvElement::GeoText,
            CTvElement::GeoLine, CTvElement::GeoLine,   CTvElement::GeoLine, CTvElement::GeoLine,
            CTvElement::GeoLine, CTvElement::GeoLine,   CTvElement::GeoLine, CTvElement::GeoLine,
            CTvElement::GeoText, CTvElement::GeoText,   CTvElement::GeoText};
        for (size_t i = 0; i < 15; ++i)
            EXPECT_EQ(types[i], g[i]->GetType()) << i;
        EXPECT_EQ(CString("1:500 000"), tvtest::TextOf(AsText(g, 3)));
        EXPECT_EQ(CString("J50 B 001001"), tvtest::TextOf(AsText(g, 14)));
    }
    {
        SCOPED_TRACE(1000000);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        Geometries g = Sheet(src, m, 1000000, kSW1M);
        ASSERT_EQ(7u, g.size());
        EXPECT_EQ(CTvElement::GeoLine, g[0]->GetType());
        EXPECT_EQ(CTvElement::GeoRegion, g[1]->GetType());
        ASSERT_NE(nullptr, AsText(g, 2));
        EXPECT_EQ(CString("1:1 000 000"), tvtest::TextOf(AsText(g, 2)));
        for (size_t i = 3; i < 7; ++i) {
            ASSERT_NE(nullptr, AsText(g, i));
            EXPECT_EQ(CString("J50"), tvtest::TextOf(AsText(g, i)));
        }
        // Colours 0, 255, 250 and 250.
        const unsigned long colours[4] = {0, 255, 250, 250};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(colours[i], AsText(g, 3 + i)->GetTextHeader()->GetColor()) << i;
    }
}

TEST(MapMarginSmallScale, MinuteGraduationOfTheQuarterMillionFrame)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    Geometries g = Sheet(src, m, 250000, kSW250);
    const CRect2D rc = m.GetMapBounds();
    const std::vector<Segment> segs = Segments(m, g);

    // Ticks every minute, 2 mm at every fifth, pointing into the map face.
    struct Edge {
        bool bVertical;
        double edge, start;
        long count;
        double direction;  // sign of the tick from its base
    };
    const Edge edges[4] = {{true, rc.top, rc.left, 91, -1},
                           {true, rc.bottom, rc.left, 91, 1},
                           {false, rc.left, rc.bottom, 61, 1},
                           {false, rc.right, rc.bottom, 61, -1}};
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.edge);
        const std::map<long, double> ticks = EdgeTicks(m, segs, e.bVertical, e.edge, e.start, 60.0);
        ASSERT_EQ(static_cast<size_t>(e.count), ticks.size());
        for (const auto& [i, len] : ticks)
            EXPECT_NEAR(i % 5 == 0 ? 2.0 : 1.0, len, 1e-6) << i;
        for (const Segment& s : segs) {
            if (e.bVertical && Near(s.a.y, e.edge, 1e-9) && Near(s.a.x, s.b.x, 1e-12)) {
                EXPECT_GT(e.direction * (s.b.y - s.a.y), 0.0);
            }
            if (!e.bVertical && Near(s.a.x, e.edge, 1e-9) && Near(s.a.y, s.b.y, 1e-12)) {
                EXPECT_GT(e.direction * (s.b.x - s.a.x), 0.0);
            }
        }
    }

    // Labels above the north edge every 15', degree and minute every 30';
    // beside the west edge every 10', degree and minute at the corners.
    std::vector<std::pair<double, CString>> north, west;
    for (const CGeoText* t : tvtest::Texts(g)) {
        const CPoint2D p = t->GetAnchorPoint();
        if (Near(p.y, rc.top, 1e-9) && t->GetAlign() == 7)
            north.emplace_back(p.x, t->GetText());
        if (Near(p.x, rc.left, 1e-9) && (t->GetAlign() == 2 || t->GetAlign() == 5 || t->GetAlign() == 8))
            west.emplace_back(p.y, t->GetText());
    }
    std::sort(north.begin(), north.end());
    std::sort(west.begin(), west.end());
    const char* const northTexts[7] = {u8"114°00′", u8"15′", u8"114°30′", u8"45′",
                                       u8"115°00′", u8"15′", u8"115°30′"};
    ASSERT_EQ(7u, north.size());
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(114 + 0.25 * k, north[k].first, 1e-9);
        EXPECT_EQ(Marks(northTexts[k]), north[k].second) << k;
    }
    const char* const westTexts[7] = {u8"39°00′", u8"10′", u8"20′", u8"30′", u8"40′", u8"50′", u8"40°00′"};
    ASSERT_EQ(7u, west.size());
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(39 + k / 6.0, west[k].first, 1e-9);
        EXPECT_EQ(Marks(westTexts[k]), west[k].second) << k;
    }
    // The corner labels turn away from the corners; the east labels begin
    // at the edge.
    const CGeoText* sw = nullptr;
    for (const CGeoText* t : tvtest::Texts(g))
        if (Near(t->GetAnchorPoint().x, rc.left, 1e-9) && Near(t->GetAnchorPoint().y, rc.bottom, 1e-9) &&
            t->GetAlign() != 1)
            sw = t;
    ASSERT_NE(nullptr, sw);
    EXPECT_EQ(8u, sw->GetAlign());
    const CGeoText* east = nullptr;
    for (const CGeoText* t : tvtest::Texts(g))
        if (Near(t->GetAnchorPoint().x, rc.right, 1e-9) && Near(t->GetAnchorPoint().y, 39.5, 1e-9))
            east = t;
    ASSERT_NE(nullptr, east);
    EXPECT_EQ(3u, east->GetAlign());
    EXPECT_EQ(Marks(u8"30′"), east->GetText());
}

TEST(MapMarginSmallScale, GraticuleGraduationOfTheHalfMillionSheet)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    m.SetShowGrid(1);
    Geometries g = Sheet(src, m, 500000, kSW500);
    const CRect2D rc = m.GetMapBounds();
    const std::vector<Segment> segs = Segments(m, g);

    // Frame ticks every 30": 3 mm at 10', 2 mm at the other 5', 1 mm else.
    struct Edge {
        bool bVertical;
        double edge, start;
        long count;
    };
    const Edge edges[4] = {{true, rc.top, rc.left, 361},
                           {true, rc.bottom, rc.left, 361},
                           {false, rc.left, rc.bottom, 241},
                           {false, rc.right, rc.bottom, 241}};
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.edge);
        const std::map<long, double> ticks = EdgeTicks(m, segs, e.bVertical, e.edge, e.start, 120.0);
        ASSERT_EQ(static_cast<size_t>(e.count), ticks.size());
        for (const auto& [i, len] : ticks)
            EXPECT_NEAR(i % 20 == 0 ? 3.0 : (i % 10 == 0 ? 2.0 : 1.0), len, 1e-6) << i;
    }

    // An interior parallel (39 2/3): a 6 mm cross at every 10', a 2 mm mark
    // northward at the other 5', nothing else; on an interior meridian
    // (114.5) the same, the marks eastward.
    struct Line {
        bool bParallel;
        double value, start;
        int crosses, marks;
    };
    // Along the meridian the crosses stand every 10' from the south edge to
    // the north edge.
    for (const Line& line :
         {Line{true, rc.top - 1.0 / 3, rc.left, 19, 18}, Line{false, rc.left + 0.5, rc.bottom, 13, 12}}) {
        SCOPED_TRACE(line.value);
        int crosses = 0, marks = 0;
        for (const InteriorMark& mark : InteriorMarks(m, segs, line.bParallel, line.value, line.start, 120)) {
            if (mark.index % 20 == 0) {
                ++crosses;
                EXPECT_NEAR(3, mark.behind, 1e-6);
                EXPECT_NEAR(3, mark.ahead, 1e-6);
            } else {
                ++marks;
                EXPECT_EQ(0, mark.index % 10) << mark.index;
                EXPECT_NEAR(0, mark.behind, 1e-6);
                EXPECT_NEAR(2, mark.ahead, 1e-6);
            }
        }
        EXPECT_EQ(line.crosses, crosses);
        EXPECT_EQ(line.marks, marks);
    }
}

TEST(MapMarginSmallScale, MillionSheetGraduationKeepsItsMinutesWhateverTheSegmentCount)
{
    for (long segments : {72L, 10L}) {
        SCOPED_TRACE(segments);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        m.SetShowGrid(1);
        ASSERT_NE(nullptr, m.Generate(src.Get(), "First", 1000000, kSW1M, 1));
        m.SetSegmentCount(segments);
        m.SetDatasetName("Sheet");
        CTvDataset* ds = m.Generate();
        ASSERT_NE(nullptr, ds);
        Geometries g = tvtest::ReadAll(static_cast<CDatasetVector*>(ds));
        const CRect2D rc = m.GetMapBounds();
        const std::vector<Segment> segs = Segments(m, g);
        // Frame ticks every 5': 2 mm at every 10' that is no whole degree.
        for (double edge : {rc.top, rc.bottom}) {
            const std::map<long, double> ticks = EdgeTicks(m, segs, true, edge, rc.left, 12.0);
            ASSERT_EQ(73u, ticks.size());
            for (const auto& [i, len] : ticks)
                EXPECT_NEAR(i % 2 == 0 && i % 12 != 0 ? 2.0 : 1.0, len, 1e-4) << i;
        }
        for (double edge : {rc.left, rc.right}) {
            const std::map<long, double> ticks = EdgeTicks(m, segs, false, edge, rc.bottom, 12.0);
            ASSERT_EQ(49u, ticks.size());
            for (const auto& [j, len] : ticks)
                EXPECT_NEAR(j % 2 == 0 && j % 12 != 0 ? 2.0 : 1.0, len, 1e-4) << j;
        }
        // The interior parallel at 38: a 2 mm cross at those 10' steps only.
        const std::vector<InteriorMark> crosses = InteriorMarks(m, segs, true, 38, rc.left, 12);
        ASSERT_EQ(30u, crosses.size());
        for (const InteriorMark& cross : crosses) {
            EXPECT_TRUE(cross.index % 2 == 0 && cross.index % 12 != 0) << cross.index;
            EXPECT_NEAR(1, cross.behind, 1e-3);
            EXPECT_NEAR(1, cross.ahead, 1e-3);
        }
    }
}

TEST(MapMarginSmallScale, WithoutTheGridFlagNoGraduationAndNoLabels)
{
    for (long scale : {500000L, 1000000L}) {
        SCOPED_TRACE(scale);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        m.SetShowGrid(0);
        Geometries g = Sheet(src, m, scale, scale == 500000 ? kSW500 : kSW1M);
        // No text of the sheet's own holds a degree mark, and no tick stands
        // on the north edge.
        for (const CGeoText* t : tvtest::Texts(g))
            EXPECT_LT(t->GetText().Find(Marks(u8"°")), 0) << t->GetText();
        const CRect2D rc = m.GetMapBounds();
        EXPECT_TRUE(EdgeTicks(m, Segments(m, g), true, rc.top, rc.left, 12.0).empty());
        EXPECT_EQ(nullptr, Find(g, "A"));
    }
}

TEST(MapMarginSmallScale, GraticuleLabelsOfTheHalfMillionSheet)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    m.SetShowGrid(1);
    Geometries g = Sheet(src, m, 500000, kSW500);
    const CRect2D rc = m.GetMapBounds();
    ASSERT_EQ(40.0, rc.top);
    const CSize2D mm = Mm(m, rc.CenterPoint());
    // Finds the label of this text at this point.
    auto label = [&](const char* utf8, const CPoint2D& p) -> const CGeoText* {
        for (const CGeoText* t : tvtest::Texts(g))
            if (t->GetText() == Marks(utf8) && Near(t->GetAnchorPoint().x, p.x, 1e-9) &&
                Near(t->GetAnchorPoint().y, p.y, 1e-9))
                return t;
        return nullptr;
    };
    struct Case {
        const char* text;
        CPoint2D at;
        unsigned align;
    };
    const Case cases[] = {
        // The first parallel: degrees above it, minutes below, 4 mm west and
        // 4.5 mm east of the frame.
        {u8"40°", CPoint2D(rc.left - 4 * mm.cx, 40), 7},
        {u8"40°", CPoint2D(rc.right + 4.5 * mm.cx, 40), 7},
        {u8"00′", CPoint2D(rc.left - 4 * mm.cx, 40), 1},
        {u8"00′", CPoint2D(rc.right + 4.5 * mm.cx, 40), 1},
        {u8"39°", CPoint2D(rc.left - 4 * mm.cx, 40 - 1.0 / 3), 7},
        {u8"40′", CPoint2D(rc.left - 4 * mm.cx, 40 - 1.0 / 3), 1},
        // The corner meridian 4 mm out; its minutes 1 mm east of it.
        {u8"114°", CPoint2D(114, 40 + 4 * mm.cy), 8},
        {u8"00′", CPoint2D(114 + mm.cx, 40 + 4 * mm.cy), 6},
        {u8"114°", CPoint2D(114 + mm.cx, 38 - 4 * mm.cy), 2},
        {u8"00′", CPoint2D(114 + mm.cx, 38 - 4 * mm.cy), 0},
        // The others 1 mm out, on the meridian unless at a whole degree.
        {u8"114°", CPoint2D(114.5, 40 + mm.cy), 8},
        {u8"30′", CPoint2D(114.5, 40 + mm.cy), 6},
        {u8"30′", CPoint2D(114.5, 38 - mm.cy), 0},
        {u8"115°", CPoint2D(115, 40 + mm.cy), 8},
        {u8"00′", CPoint2D(115 + mm.cx, 40 + mm.cy), 6},
        {u8"117°", CPoint2D(117, 40 + 4 * mm.cy), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.at.x << " " << c.at.y);
        const CGeoText* t = label(c.text, c.at);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.align, t->GetAlign());
        // The height went through the projection and back: within a
        // hundredth of a millimetre.
        EXPECT_NEAR(2.5 * mm.cy, t->GetTextHeader()->GetFontHeight(), 0.01 * mm.cy);
    }
}

TEST(MapMarginSmallScale, DegreeLabelsAndZoneLettersOfTheMillionSheet)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    m.SetShowGrid(1);
    Geometries g = Sheet(src, m, 1000000, kSW1M);
    const CRect2D rc = m.GetMapBounds();
    const CSize2D mm = Mm(m, rc.CenterPoint());
    // West and east labels of the parallels, from the north.
    std::vector<const CGeoText*> west, east;
    for (const CGeoText* t : tvtest::Texts(g)) {
        const CPoint2D p = Deg(m, t->GetAnchorPoint());
        if (Near(p.x, rc.left, 1e-6) && t->GetAlign() != 6 && t->GetAlign() != 0)
            west.push_back(t);
        if (Near(p.x, rc.right + mm.cx, 1e-6))
            east.push_back(t);
    }
    auto byNorth = [&](const CGeoText* a, const CGeoText* b) {
        return Deg(m, a->GetAnchorPoint()).y > Deg(m, b->GetAnchorPoint()).y;
    };
    std::sort(west.begin(), west.end(), byNorth);
    std::sort(east.begin(), east.end(), byNorth);
    ASSERT_EQ(5u, west.size());
    ASSERT_EQ(5u, east.size());
    const char* const texts[5] = {u8"40°", u8"39°", u8"38°", u8"37°", u8"36°"};
    const unsigned westAlign[5] = {2, 5, 5, 5, 8}, eastAlign[5] = {0, 3, 3, 3, 6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Marks(texts[i]), west[i]->GetText());
        EXPECT_EQ(westAlign[i], west[i]->GetAlign());
        EXPECT_EQ(Marks(texts[i]), east[i]->GetText());
        EXPECT_EQ(eastAlign[i], east[i]->GetAlign());
        EXPECT_NEAR(40 - i, Deg(m, west[i]->GetAnchorPoint()).y, 1e-6);
    }
    // The meridians' labels along the north edge, the corners turned
    // inwards.
    const CGeoText* t114 = nullptr;
    const CGeoText* t120 = nullptr;
    for (const CGeoText* t : tvtest::Texts(g)) {
        const CPoint2D p = Deg(m, t->GetAnchorPoint());
        if (Near(p.y, rc.top, 1e-6) && Near(p.x, 114, 1e-6))
            t114 = t;
        if (Near(p.y, rc.top, 1e-6) && Near(p.x, 120, 1e-6))
            t120 = t;
    }
    ASSERT_NE(nullptr, t114);
    ASSERT_NE(nullptr, t120);
    EXPECT_EQ(Marks(u8"114°"), t114->GetText());
    EXPECT_EQ(6u, t114->GetAlign());
    EXPECT_EQ(Marks(u8"120°"), t120->GetText());
    EXPECT_EQ(8u, t120->GetAlign());

    // Zone letters A to D from the north on both sides, digits 1 to 6 from
    // the west above and below, each in a circle 5 mm outside the frame.
    std::vector<CPoint2D> circles;
    for (const auto& p : g)
        if (p->GetType() == CTvElement::GeoCircle) {
            CPoint2D c;
            ASSERT_TRUE(p->GetCenterPoint(c));
            circles.push_back(Deg(m, c));
        }
    ASSERT_EQ(20u, circles.size());
    for (int i = 0; i < 4; ++i) {
        const double y = 40 - i - 0.5;
        const CSize2D at = Mm(m, CPoint2D(114, y));
        EXPECT_NEAR(114 - 5 * at.cx, circles[2 * i].x, at.cx * 1e-3);
        EXPECT_NEAR(y, circles[2 * i].y, 1e-6);
        EXPECT_NEAR(120 + 5 * at.cx, circles[2 * i + 1].x, at.cx * 1e-3);
    }
    for (int j = 0; j < 6; ++j) {
        const double x = 114 + j + 0.5;
        const CSize2D top = Mm(m, CPoint2D(x, 40)), bottom = Mm(m, CPoint2D(x, 36));
        EXPECT_NEAR(x, circles[8 + 2 * j].x, 1e-6);
        EXPECT_NEAR(40 + 5 * top.cy, circles[8 + 2 * j].y, 0.02 * top.cy);
        EXPECT_NEAR(36 - 5 * bottom.cy, circles[9 + 2 * j].y, 0.02 * bottom.cy);
    }
    std::vector<CString> letters;
    for (const CGeoText* t : tvtest::Texts(g))
        if (t->GetText().GetLength() == 1)
            letters.push_back(t->GetText());
    const char* const expected[20] = {"A", "A", "B", "B", "C", "C", "D", "D", "1", "1",
                                      "2", "2", "3", "3", "4", "4", "5", "5", "6", "6"};
    ASSERT_EQ(20u, letters.size());
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(CString(expected[k]), letters[k]) << k;
}

TEST(MapMarginSmallScale, HeightAndDepthTable)
{
    struct Case {
        long scale;
        bool altimeter, depth;
        double length;  // mm; 0 when nothing is drawn
        std::vector<const char*> below, above;
    };
    const Case cases[] = {
        {500000, true, false, 36, {"1800", "1400", "1000", "600", "200", "0"}, {"1500", "500", "50"}},
        {500000, true, true, 48, {"1800", "1400", "1000", "600", "200", "0", "10", "20", "50"}, {"1500", "500", "50"}},
        {1000000, true, true, 48, {"1800", "1400", "1000", "600", "200", "0", "10", "20", "50"}, {"1500", "500", "50"}},
        {1000000, true, false, 36, {"1800", "1400", "1000", "600", "200", "0"}, {"1500", "500", "50"}},
        {500000, false, true, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.altimeter << c.depth);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        m.SetShowAltimeter(c.altimeter);
        m.SetShowDepthGauge(c.depth);
        Geometries g = Sheet(src, m, c.scale, c.scale == 500000 ? kSW500 : kSW1M);
        const CRect2D rc = m.GetMapBounds();
        const CGeoText* height = Find(g, Gbk(u8"高度表(m)"));
        const CGeoText* depth = Find(g, Gbk(u8"深度表(m)"));
        const CGeoCompound* table = CompoundWith(g, "1800");
        if (c.length == 0) {
            EXPECT_EQ(nullptr, height);
            EXPECT_EQ(nullptr, depth);
            EXPECT_EQ(nullptr, table);
            continue;
        }
        // The titles 15 mm below the south edge, centred 18 mm and 42 mm east
        // of the south-west corner.
        const CSize2D mm = Mm(m, CPoint2D(rc.left, rc.bottom));
        ASSERT_NE(nullptr, height);
        EXPECT_EQ(1u, height->GetAlign());
        EXPECT_NEAR(rc.left + 18 * mm.cx, Deg(m, height->GetAnchorPoint()).x, 1e-6);
        EXPECT_NEAR(rc.bottom - 15 * mm.cy, Deg(m, height->GetAnchorPoint()).y, 1e-6);
        EXPECT_EQ(c.depth, depth != nullptr);
        if (depth) {
            EXPECT_NEAR(rc.left + 42 * mm.cx, Deg(m, depth->GetAnchorPoint()).x, 1e-6);
        }

        // The outline, the cell dividers every 4 mm, the three marker lines,
        // the texts below and above the cells.
        ASSERT_NE(nullptr, table);
        const CGeoLine* outline = static_cast<const CGeoLine*>(table->GetElement(0));
        ASSERT_EQ(5, outline->GetPointCount());
        const double y0 = rc.bottom - 22.75 * mm.cy, y1 = y0 - 6 * mm.cy;
        EXPECT_NEAR(rc.left, Deg(m, outline->GetPoints()[0]).x, 1e-6);
        EXPECT_NEAR(y0, Deg(m, outline->GetPoints()[0]).y, 1e-6);
        EXPECT_NEAR(rc.left + c.length * mm.cx, Deg(m, outline->GetPoints()[2]).x, 1e-6);
        EXPECT_NEAR(y1, Deg(m, outline->GetPoints()[2]).y, 1e-6);
        std::vector<double> lines;
        std::vector<CString> below, above;
        for (long i = 1; i < table->GetElementCount(); ++i) {
            const CElemGeometry* e = table->GetElement(i);
            if (e->GetType() == CTvElement::GeoLine) {
                const CGeoLine* l = static_cast<const CGeoLine*>(e);
                lines.push_back((Deg(m, l->GetPoints()[0]).x - rc.left) / mm.cx);
                CTvGeoStyle style;
                ASSERT_TRUE(l->GetStyle(style, nullptr));
                // The markers of 1500 m and 500 m differ from the dividers.
                const double at = lines.back();
                EXPECT_EQ(std::fabs(at - 6) < 1e-3 || std::fabs(at - 26) < 1e-3 ? 2 : 0, style.GetWord(4)) << at;
                EXPECT_EQ(0, style.GetWord(6));
            } else {
                const CGeoText* t = static_cast<const CGeoText*>(e);
                const CPoint2D p = Deg(m, t->GetAnchorPoint());
                // Millimetres of paper: metres of the conic system at
                // 1:1 000 000, degrees of latitude otherwise.
                const double h = t->GetTextHeader()->GetFontHeight();
                EXPECT_NEAR(1.6, c.scale == 1000000 ? h / 1000 : h / mm.cy, 0.01);
                if (t->GetAlign() == 1) {
                    EXPECT_NEAR(y1, p.y, 1e-6);
                    below.push_back(t->GetText());
                } else {
                    EXPECT_EQ(7u, t->GetAlign());
                    EXPECT_NEAR(y0, p.y, 1e-6);
                    above.push_back(t->GetText());
                }
            }
        }
        std::vector<double> expectedLines;
        for (int k = 0; k <= c.length / 4; ++k) {
            expectedLines.push_back(4.0 * k);
            if (k == 1)
                expectedLines.push_back(6);
            if (k == 6)
                expectedLines.push_back(26);
            if (k == 9)
                expectedLines.push_back(35);
        }
        ASSERT_EQ(expectedLines.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NEAR(expectedLines[i], lines[i], 1e-3) << i;
        ASSERT_EQ(c.below.size(), below.size());
        for (size_t i = 0; i < below.size(); ++i)
            EXPECT_EQ(CString(c.below[i]), below[i]);
        ASSERT_EQ(c.above.size(), above.size());
        for (size_t i = 0; i < above.size(); ++i)
            EXPECT_EQ(CString(c.above[i]), above[i]);
    }
}

TEST(MapMarginSmallScale, ProjectionNameAndMillionScaleBar)
{
    // The margin system is the data source's own conic system; without a
    // name the projection name is the conformal conic's.
    for (const char* name : {"", "Lambert 25/47"}) {
        SCOPED_TRACE(name);
        CTvPJGeoCoordSys gcs;
        ASSERT_TRUE(gcs.Set(4214));
        CTvPJParams params;
        params.m_dCentralMeridian = 105;
        params.m_dStandardParallel1 = 25;
        params.m_dStandardParallel2 = 47;
        CTvPJCoordSys conic;
        ASSERT_TRUE(conic.Set(name, gcs, CTvPJObject(43020), params, 10000));
        ASSERT_TRUE(conic.Create());
        MarginSource src(conic);
        CTvMapMargin m;
        SetAllFlags(m, 0);
        m.SetShowScale(1);
        Geometries g = Sheet(src, m, 1000000, kSW1M);
        const CRect2D rc = m.GetMapBounds();
        const CPoint2D S((rc.left + rc.right) / 2, rc.bottom);
        const CSize2D mm = Mm(m, S);
        const CGeoText* t = Find(g, *name ? CString(name) : Gbk(u8"等角圆锥投影"));
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(1u, t->GetAlign());
        EXPECT_NEAR(S.x, Deg(m, t->GetAnchorPoint()).x, 1e-6);
        EXPECT_NEAR(S.y - 31.8 * mm.cy, Deg(m, t->GetAnchorPoint()).y, 1e-6);

        // The bar: base line, 16 ticks, the fill, then the labels from the
        // west: the kilometre word and " 10" at the west end, "0" to "90"
        // every 10 mm, "100" and the kilometre word at 110 mm.
        const CGeoCompound* bar = CompoundWith(g, " 10");
        ASSERT_NE(nullptr, bar);
        ASSERT_EQ(32, bar->GetElementCount());
        EXPECT_EQ(CTvElement::GeoRegion, bar->GetElement(17)->GetType());
        const double X0 = S.x - 55 * mm.cx;
        const CString km = tvtest::Gbk(u8"千米");
        struct Label {
            const char* text;
            double x;
            unsigned align;
        };
        std::vector<Label> labels = {{"", 0, 8}, {" 10", 0, 7}};
        static const char* const digits[] = {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"};
        for (int q = 1; q <= 10; ++q)
            labels.push_back({digits[q - 1], 10.0 * q, 7});
        labels.push_back({"", 110, 6});
        labels.push_back({"100", 110, 7});
        for (size_t i = 0; i < labels.size(); ++i) {
            const CGeoText* label = TextAt(bar, 18 + static_cast<long>(i));
            ASSERT_NE(nullptr, label) << i;
            if (i == 0)
                EXPECT_EQ(km + " ", label->GetText());
            else if (i == 12)
                EXPECT_EQ("  " + km, label->GetText());
            else
                EXPECT_EQ(CString(labels[i].text), label->GetText());
            EXPECT_EQ(labels[i].align, label->GetAlign()) << i;
            EXPECT_NEAR(X0 + labels[i].x * mm.cx, Deg(m, label->GetAnchorPoint()).x, 1e-6) << i;
            EXPECT_NEAR(rc.bottom - 27.1 * mm.cy, Deg(m, label->GetAnchorPoint()).y, 1e-6) << i;
        }
    }
}

TEST(MapMarginSmallScale, ScaleBarFillKeepsItsStyleWithTheHeightTable)
{
    for (long scale : {250000L, 500000L, 1000000L}) {
        for (int altimeter = 0; altimeter < 2; ++altimeter) {
            SCOPED_TRACE(testing::Message() << scale << " " << altimeter);
            MarginSource src(tvtest::Geographic(4214));
            CTvMapMargin m;
            SetAllFlags(m, 0);
            m.SetShowScale(1);
            m.SetShowAltimeter(altimeter);
            Geometries g = Sheet(src, m, scale, scale == 250000 ? kSW250 : (scale == 500000 ? kSW500 : kSW1M));
            const CGeoCompound* bar = CompoundWith(g, scale == 500000 ? "5" : (scale == 250000 ? "15" : "90"));
            ASSERT_NE(nullptr, bar);
            const CRect2D rc = m.GetMapBounds();
            const CPoint2D S((rc.left + rc.right) / 2, rc.bottom);
            const CSize2D mm = Mm(m, S);
            const double W = scale == 250000 ? 90 : (scale == 500000 ? 80 : 110);
            const long ticks = scale == 1000000 ? 16 : 14;
            // The base line, 27.6 mm below the middle of the south edge.
            const CGeoLine* base = static_cast<const CGeoLine*>(bar->GetElement(0));
            EXPECT_NEAR(S.x - W / 2 * mm.cx, Deg(m, base->GetPoints()[0]).x, 1e-6);
            EXPECT_NEAR(S.x + W / 2 * mm.cx, Deg(m, base->GetPoints()[1]).x, 1e-6);
            EXPECT_NEAR(S.y - 27.6 * mm.cy, Deg(m, base->GetPoints()[0]).y, 1e-6);
            ASSERT_EQ(CTvElement::GeoRegion, bar->GetElement(ticks + 1)->GetType());
            CTvGeoStyle expected;
            expected.SetWord(8, 0);
            const CTvGeoStyle fill = StyleOf(bar, ticks + 1);
            for (int k = 1; k <= CTvGeoStyle::kWordCount; ++k)
                EXPECT_EQ(expected.GetWord(k), fill.GetWord(k)) << k;
        }
    }
}

TEST(MapMarginSmallScale, NotesMoveWithTheHeightTableAtHalfMillion)
{
    for (int altimeter = 0; altimeter < 2; ++altimeter) {
        SCOPED_TRACE(altimeter);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        m.SetShowAltimeter(altimeter);
        m.SetShowAuthor(1);
        m.SetShowInformation(1);
        m.SetAuthor("Author");
        m.SetInformation("Information");
        Geometries g = Sheet(src, m, 500000, kSW500);
        const CRect2D rc = m.GetMapBounds();
        const CGeoText* author = Find(g, "Author");
        const CGeoText* info = Find(g, "Information");
        ASSERT_NE(nullptr, author);
        ASSERT_NE(nullptr, info);
        // Left of the south-east corner: shifted by 1.25 times its width.
        auto expectLeftOfSE = [&](const CGeoText* t) {
            const CSize2D mm = Mm(m, CPoint2D(rc.right, rc.bottom));
            CGeoText box;
            ASSERT_TRUE(box.MakeText(CPoint2D(0, 0), t->GetText(), 0, 2.75 * mm.cy, 0, "", 0, 0, 0, 0, 0, 0, 0, 0));
            const double width = box.GetBounds().Width();
            EXPECT_EQ(0u, t->GetAlign());
            EXPECT_NEAR(rc.right - 1.25 * width, t->GetAnchorPoint().x, 1e-3 * mm.cx);
            EXPECT_NEAR(rc.bottom - 15 * mm.cy, t->GetAnchorPoint().y, 1e-6);
        };
        if (altimeter) {
            const CSize2D mm = Mm(m, CPoint2D(rc.left, rc.top));
            EXPECT_EQ(6u, author->GetAlign());
            EXPECT_NEAR(rc.left, author->GetAnchorPoint().x, 1e-6);
            EXPECT_NEAR(rc.top + 15 * mm.cy, author->GetAnchorPoint().y, 1e-6);
            expectLeftOfSE(info);
        } else {
            const CSize2D mm = Mm(m, CPoint2D(rc.left, rc.bottom));
            expectLeftOfSE(author);
            EXPECT_EQ(0u, info->GetAlign());
            EXPECT_NEAR(rc.left, info->GetAnchorPoint().x, 1e-6);
            EXPECT_NEAR(rc.bottom - 15 * mm.cy, info->GetAnchorPoint().y, 1e-6);
        }
    }
}

TEST(MapMarginSmallScale, EveryFlagSetAndTheFlagsWithoutEffect)
{
    struct Case {
        long scale;
        CPoint2D sw;
        size_t mapNames;
    };
    for (const Case& c : {Case{250000, kSW250, 3}, Case{500000, kSW500, 3}, Case{1000000, kSW1M, 2}}) {
        SCOPED_TRACE(c.scale);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        m.SetMapName("Name");
        Geometries g = Sheet(src, m, c.scale, c.sw);
        EXPECT_NE(nullptr, Find(g, Gbk(u8"邻接图表")));
        EXPECT_NE(nullptr, CompoundWith(g, Gbk(u8"磁子午线")));
        EXPECT_NE(nullptr, Find(g, Gbk(u8"国家测绘局")));
        size_t names = 0;
        for (const CGeoText* t : tvtest::Texts(g))
            names += t->GetText() == "Name";
        EXPECT_EQ(c.mapNames, names);
        // No slope ruler and no adjoining numbers outside the frame.
        EXPECT_EQ(nullptr, Find(g, Gbk(u8"坡  度  尺")));
        EXPECT_EQ(nullptr, CompoundWith(g, Gbk(u8"坡  度  尺")));

        // Bits 9 and 10 have no effect here, nor bits 7 and 8 at 1:250 000.
        MarginSource src2(tvtest::Geographic(4214));
        CTvMapMargin without;
        without.SetMapName("Name");
        without.SetShowSlopeRuler(0);
        without.SetShowNeighborKMGrid(0);
        if (c.scale == 250000) {
            without.SetShowAltimeter(0);
            without.SetShowDepthGauge(0);
        }
        EXPECT_EQ(g.size(), Sheet(src2, without, c.scale, c.sw).size());
    }
}

TEST(MapMarginSmallScale, FinishedSheetsInTheirSystems)
{
    for (long scale : {250000L, 500000L, 1000000L}) {
        SCOPED_TRACE(scale);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        const CPoint2D sw = scale == 250000 ? kSW250 : (scale == 500000 ? kSW500 : kSW1M);
        Geometries g = Sheet(src, m, scale, sw);
        ASSERT_FALSE(g.empty());
        const CGeoLine* frame = static_cast<const CGeoLine*>(g[0].get());
        const CPoint2D first = frame->GetPoints()[0];
        if (scale == 1000000) {
            // Still in the conic system of the margin: metres, not degrees.
            EXPECT_GT(std::fabs(first.x) + std::fabs(first.y), 1000.0);
            EXPECT_EQ(43020, MarginAccess::CoordSys(m).GetProjection().GetType());
        }
        // Converted into the data source's degrees (or read back through the
        // margin system).
        const CPoint2D p = Deg(m, first);
        EXPECT_NEAR(sw.x, p.x, 1e-6);
        EXPECT_NEAR(sw.y, p.y, 1e-6);
    }
}

TEST(MapMarginSmallScale, EmptyTextsStillWriteTheirRecords)
{
    // A sheet on the equator: its three southern neighbours have no number.
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    m.SetShowMapName(1);
    m.SetShowPublisher(1);
    m.SetShowNeighborTable(1);
    m.SetMapName("");
    m.SetPublisher("");
    Geometries g = Sheet(src, m, 250000, CPoint2D(114, 0));
    size_t empty = 0;
    for (const CGeoText* t : tvtest::Texts(g))
        empty += t->GetText().IsEmpty();
    // Three map names, the publisher, three adjoining numbers.
    EXPECT_EQ(7u, empty);
}
