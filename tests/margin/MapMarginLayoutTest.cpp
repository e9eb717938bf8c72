// The layouts of the 1:500 to 1:100 000 sheets: what they write, in which
// order, and where.
#include "MarginFixture.h"

#include "tvgeom/TvGeoStyle.h"
#include "tvgeom/TvTextStyle.h"
#include "vector/DatasetVector.h"

#include <cmath>

using tvtest::AsText;
using tvtest::CompoundWith;
using tvtest::Find;
using tvtest::Geometries;
using tvtest::MarginAccess;
using tvtest::MarginSource;
using tvtest::SetAllFlags;
using tvtest::Sheet;

namespace {

// Texts holding a degree, minute or second mark (the corner labels; the
// slope ruler's and the diagram's texts live in compounds).
size_t MarkedTexts(const Geometries& g)
{
    const CString marks[3] = {tvtest::Gbk(u8"°"), tvtest::Gbk(u8"′"), tvtest::Gbk(u8"″")};
    size_t n = 0;
    for (const CGeoText* t : tvtest::Texts(g)) {
        const CString s = tvtest::TextOf(t);
        if (s.Find(marks[0]) >= 0 || s.Find(marks[1]) >= 0 || s.Find(marks[2]) >= 0)
            ++n;
    }
    return n;
}

struct SeriesCase {
    long scale;
    CPoint2D sw;
    const char* scaleText;
    size_t cleared;      // records with every flag cleared
    size_t cornerTexts;  // corner labels with every flag set
    size_t ticks;        // frame graduation
    const char* barLabel;
    long barPieces;
};

const SeriesCase kSeries[] = {
    {5000, CPoint2D(116 + 112.5 / 3600, 39), "1:5 000", 14, 24, 0, "m100 ", 27},
    {10000, CPoint2D(116 + 225.0 / 3600, 39), "1:10 000", 14, 16, 0, "m200 ", 27},
    {25000, CPoint2D(116 + 450.0 / 3600, 39), "1:25 000", 73, 20, 54, "0", 15},
    {50000, CPoint2D(117, 39), "1:50 000", 73, 16, 54, "1", 21},
    {100000, CPoint2D(117, 39), "1:100 000", 123, 16, 104, "5", 27},
};

}  // namespace

TEST(MapMarginLayout, SeriesSheetsWithEveryFlagCleared)
{
    for (const SeriesCase& c : kSeries) {
        SCOPED_TRACE(c.scale);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        Geometries g = Sheet(src, m, c.scale, c.sw);
        ASSERT_EQ(c.cleared, g.size());
        // Inner frame and band; at 1:25 000 to 1:100 000 the outer line,
        // the graduation and the four adjoining numbers.
        EXPECT_EQ(CTvElement::GeoLine, g[0]->GetType());
        EXPECT_EQ(CTvElement::GeoRegion, g[1]->GetType());
        size_t i = 2;
        if (c.ticks) {
            EXPECT_EQ(CTvElement::GeoLine, g[i++]->GetType());
            for (size_t k = 0; k < c.ticks; ++k, ++i)
                EXPECT_EQ(CTvElement::GeoLine, g[i]->GetType()) << i;
            for (int k = 0; k < 4; ++k, ++i)
                EXPECT_NE(nullptr, AsText(g, i)) << i;
        }
        // The numeric scale, eight corner marks, three sheet numbers.
        ASSERT_NE(nullptr, AsText(g, i));
        EXPECT_EQ(CString(c.scaleText), tvtest::TextOf(AsText(g, i)));
        ++i;
        for (int k = 0; k < 8; ++k, ++i)
            EXPECT_EQ(CTvElement::GeoLine, g[i]->GetType()) << i;
        for (int k = 0; k < 3; ++k, ++i) {
            ASSERT_NE(nullptr, AsText(g, i));
            EXPECT_EQ(m.GetBreadthName(), tvtest::TextOf(AsText(g, i)));
        }
        EXPECT_EQ(c.cleared, i);
    }
}

TEST(MapMarginLayout, SeriesSheetsWithEveryFlagSet)
{
    for (const SeriesCase& c : kSeries) {
        SCOPED_TRACE(c.scale);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        m.SetMapName("Name");
        m.SetPublisher("Pub");
        Geometries g = Sheet(src, m, c.scale, c.sw);
        EXPECT_EQ(c.cornerTexts, MarkedTexts(g));
        ASSERT_NE(nullptr, Find(g, c.scaleText));
        // One scale bar record: the base line, its ticks, (the fill,) the
        // labels.
        const CGeoCompound* bar = CompoundWith(g, c.barLabel);
        ASSERT_NE(nullptr, bar);
        EXPECT_EQ(c.barPieces, bar->GetElementCount());
        EXPECT_EQ(CTvElement::GeoLine, bar->GetElement(0)->GetType());
        // Only 1:100 000 draws the three-north diagram, whatever bit 11 says.
        EXPECT_EQ(c.scale == 100000, CompoundWith(g, tvtest::Gbk(u8"磁子午线")) != nullptr);
        // The slope ruler at every scale of these.
        EXPECT_NE(nullptr, Find(g, tvtest::Gbk(u8"坡  度  尺")));
        EXPECT_EQ(3u, [&] {
            size_t n = 0;
            for (const CGeoText* t : tvtest::Texts(g))
                n += tvtest::TextOf(t) == "Name";
            return n;
        }());
    }
}

TEST(MapMarginLayout, ScaleBarLabelsAndUnitWords)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    Geometries g = Sheet(src, m, 50000, CPoint2D(117, 39));
    const CGeoCompound* bar = CompoundWith(g, "0");
    ASSERT_NE(nullptr, bar);
    // Base line, 15 ticks, the fill, four labels west to east.
    ASSERT_EQ(21, bar->GetElementCount());
    EXPECT_EQ(CTvElement::GeoRegion, bar->GetElement(16)->GetType());
    std::vector<CString> labels;
    std::vector<double> xs;
    for (long i = 17; i < 21; ++i) {
        const CGeoText* t = static_cast<const CGeoText*>(bar->GetElement(i));
        labels.push_back(t->GetText());
        xs.push_back(t->GetAnchorPoint().x);
    }
    EXPECT_EQ(" 500  ", labels[0].Right(6));
    EXPECT_EQ(CString("0"), labels[1]);
    EXPECT_EQ(CString("1"), labels[2]);
    EXPECT_EQ("    2 ", labels[3].Left(6));
    // 0, 10, 30 and 50 mm from the west end.
    const CRect2D rc = m.GetMapBounds();
    CSize2D mm(1, 1);
    ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, CPoint2D((rc.left + rc.right) / 2, rc.bottom), mm));
    EXPECT_NEAR(10 * mm.cx, xs[1] - xs[0], 1e-8);
    EXPECT_NEAR(30 * mm.cx, xs[2] - xs[0], 1e-8);
    EXPECT_NEAR(50 * mm.cx, xs[3] - xs[0], 1e-8);
}

TEST(MapMarginLayout, CornerLabelsSplitDegreesMinutesAndSeconds)
{
    struct Case {
        long scale;
        CPoint2D sw;
        std::vector<const char*> nw;  // texts of the north-west longitude
    };
    const Case cases[] = {
        {5000, CPoint2D(116 + 112.5 / 3600, 39), {u8"116°", u8"01′", u8"52.5″"}},
        {10000, CPoint2D(116 + 225.0 / 3600, 39), {u8"116°", u8"03′45″"}},
        {25000, CPoint2D(116 + 450.0 / 3600, 39), {u8"116°", u8"07′", u8"30″"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        MarginSource src(tvtest::Geographic(4214));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        m.SetShowGrid(1);
        Geometries g = Sheet(src, m, c.scale, c.sw);
        const CRect2D rc = m.GetMapBounds();
        CSize2D mm(1, 1);
        ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, CPoint2D(rc.left, rc.top), mm));
        const CPoint2D anchor(rc.left, rc.top + 6 * mm.cy);
        double x = anchor.x;
        for (size_t k = 0; k < c.nw.size(); ++k) {
            const CGeoText* t = Find(g, tvtest::Gbk(c.nw[k]));
            ASSERT_NE(nullptr, t) << c.nw[k];
            // The degree ends on the corner's meridian, the rest follows it.
            EXPECT_EQ(k == 0 ? 2u : 0u, t->GetAlign());
            EXPECT_NEAR(x, t->GetAnchorPoint().x, 1e-8);
            EXPECT_NEAR(anchor.y, t->GetAnchorPoint().y, 1e-8);
            if (k == 1) {
                CGeoText box;
                ASSERT_TRUE(box.MakeText(anchor, tvtest::Gbk(c.nw[k]), 0, 2 * mm.cy, 0, "", 0, 0, 1, 0, 0, 0, 0, 0));
                x += box.GetBounds().Width();
            }
        }
    }
}

TEST(MapMarginLayout, PublisherRunsDownTheWestMargin)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    m.SetShowPublisher(1);
    m.SetPublisher(tvtest::Gbk(u8"测绘出版"));
    Geometries g = Sheet(src, m, 50000, CPoint2D(117, 39));
    const CGeoText* t = Find(g, tvtest::Gbk(u8"测绘出版"));
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(4, t->GetSubTextCount());
    const CRect2D rc = m.GetMapBounds();
    CSize2D mm(1, 1);
    ASSERT_EQ(1, MarginAccess::ConvertBLSize(m, CPoint2D(rc.left, rc.bottom), mm));
    CPoint2D first, last;
    long v = 0;
    CString s;
    ASSERT_TRUE(t->GetSubText(0, first, v, s));
    ASSERT_TRUE(t->GetSubText(3, last, v, s));
    EXPECT_NEAR(rc.left - 13 * mm.cx, first.x, 1e-8);
    EXPECT_NEAR(rc.bottom + 16.5 * mm.cy, first.y, 1e-8);
    EXPECT_NEAR(rc.left - 13 * mm.cx, last.x, 1e-8);
    EXPECT_NEAR(rc.bottom, last.y, 1e-8);
}

TEST(MapMarginLayout, LargeScaleSheetNumberIsSplitAtItsDash)
{
    MarginSource src(tvtest::Planar(10000));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    // The number of a large-scale sheet is the client's; here the canonical
    // one.
    m.SetBreadthName("3810.00-25.50", 1);
    Geometries g = Sheet(src, m, 500, CPoint2D(3810000, 25500));
    ASSERT_EQ(CString("3810.00-25.50"), m.GetBreadthName());
    const CRect2D rc = m.GetMapBounds();
    const double f = 0.5, cx = (rc.left + rc.right) / 2;
    const CGeoText* left = Find(g, "3810.00");
    const CGeoText* right = Find(g, "25.50");
    ASSERT_NE(nullptr, left);
    ASSERT_NE(nullptr, right);
    EXPECT_EQ(8u, left->GetAlign());
    EXPECT_EQ(6u, right->GetAlign());
    EXPECT_NEAR(cx - 3.5 * f, left->GetAnchorPoint().x, 1e-6);
    EXPECT_NEAR(cx + 3.5 * f, right->GetAnchorPoint().x, 1e-6);
    EXPECT_NEAR(rc.top + 17.5 * f, left->GetAnchorPoint().y, 1e-6);
    // The dash between them, 5 mm at 21.5 mm.
    bool dash = false;
    for (const CGeoLine* l : tvtest::Lines(g)) {
        CTvGeoStyle style;
        if (l->GetPointCount() == 2 && l->GetStyle(style, nullptr) && style.GetWord(5) == 5) {
            dash = true;
            EXPECT_NEAR(cx - 2.5 * f, l->GetPoints()[0].x, 1e-6);
            EXPECT_NEAR(cx + 2.5 * f, l->GetPoints()[1].x, 1e-6);
            EXPECT_NEAR(rc.top + 21.5 * f, l->GetPoints()[0].y, 1e-6);
        }
    }
    EXPECT_TRUE(dash);
    EXPECT_NE(nullptr, Find(g, "1:500"));

    // A number set by hand is drawn whole, centred above the sheet.
    MarginSource src2(tvtest::Planar(10000));
    CTvMapMargin hand;
    SetAllFlags(hand, 0);
    hand.SetScaleType(500);
    hand.SetPJCoordSys(tvtest::Planar(10000));
    hand.SetMapStartPos(CPoint2D(3810000, 25500));
    hand.SetDataSource(src2.Get());
    hand.SetDatasetName("Hand");
    hand.SetBreadthName("Sheet 7", 1);
    CTvDataset* ds = hand.Generate();
    ASSERT_NE(nullptr, ds);
    Geometries g2 = tvtest::ReadAll(static_cast<CDatasetVector*>(ds));
    const CGeoText* whole = Find(g2, "Sheet 7");
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(7u, whole->GetAlign());
    EXPECT_NEAR(cx, whole->GetAnchorPoint().x, 1e-6);
}

TEST(MapMarginLayout, LargeScaleCornerCoordinatesAndGridTypes)
{
    struct Case {
        long gridType;
        int gridFlag;
        size_t lines;  // inner frame and 8 marks; no number is set, so no dash
        bool labels;
    };
    for (const Case& c : {Case{2, 1, 9, true}, Case{0, 0, 9, false}, Case{1, 0, 9, false}}) {
        SCOPED_TRACE(testing::Message() << c.gridType << " " << c.gridFlag);
        MarginSource src(tvtest::Planar(10000));
        CTvMapMargin m;
        SetAllFlags(m, 0);
        m.SetShowGrid(c.gridFlag);
        m.SetBigScaleKMGridType(c.gridType);
        // x = 25 500 m on the west edge, 3 810 000 m on the south edge.
        Geometries g = Sheet(src, m, 500, CPoint2D(25500, 3810000));
        EXPECT_EQ(c.lines, tvtest::Lines(g).size());
        const CGeoText* n = Find(g, "25.");
        EXPECT_EQ(c.labels, n != nullptr);
        if (!n)
            continue;
        const CRect2D rc = m.GetMapBounds();
        const double f = 0.5;
        EXPECT_EQ(2u, n->GetAlign());
        EXPECT_NEAR(rc.left, n->GetAnchorPoint().x, 1e-6);
        EXPECT_NEAR(rc.top + 11 * f, n->GetAnchorPoint().y, 1e-6);
        const CGeoText* frac = nullptr;
        for (const CGeoText* t : tvtest::Texts(g))
            if (tvtest::TextOf(t) == "5" && std::fabs(t->GetAnchorPoint().y - (rc.top + 11 * f)) < 1e-6)
                frac = t;
        ASSERT_NE(nullptr, frac);
        EXPECT_EQ(0u, frac->GetAlign());
        EXPECT_NEAR(rc.left + 0.5 * f, frac->GetAnchorPoint().x, 1e-6);
        // The south edge's y value: hundreds, then the rest.
        EXPECT_NE(nullptr, Find(g, "38"));
        EXPECT_NE(nullptr, Find(g, "10.0"));
    }
    // With the grid flag and crosses, the grid adds lines; with the zone
    // type the x values carry the zone number.
    MarginSource src(tvtest::Planar(10000));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    m.SetShowGrid(1);
    m.SetBigScaleKMGridType(0);
    m.SetBigScaleCoordSysType(1);
    m.SetBigScaleZoneNumber(39);
    Geometries g = Sheet(src, m, 500, CPoint2D(25500, 3810000));
    EXPECT_GT(tvtest::Lines(g).size(), 9u);
    const CGeoText* zone = Find(g, "39");
    ASSERT_NE(nullptr, zone);
    CTvTextStyle style;
    zone->GetTextStyle(style);
    EXPECT_NEAR(1.6, style.GetFontHeight(), 1e-9);
}

TEST(MapMarginLayout, LargeScalePublisherGuideCountsCharacters)
{
    MarginSource src(tvtest::Planar(10000));
    CTvMapMargin m;
    SetAllFlags(m, 0);
    m.SetShowPublisher(1);
    m.SetPublisher(tvtest::Gbk(u8"国家测绘局"));
    Geometries g = Sheet(src, m, 1000, CPoint2D(3810000, 25500));
    const CGeoText* t = Find(g, tvtest::Gbk(u8"国家测绘局"));
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(5, t->GetSubTextCount());
    const CRect2D rc = m.GetMapBounds();
    CPoint2D first, last;
    long v = 0;
    CString s;
    ASSERT_TRUE(t->GetSubText(0, first, v, s));
    ASSERT_TRUE(t->GetSubText(4, last, v, s));
    // 24 mm of guide line, 15.5 mm west of the frame; one unit a millimetre.
    EXPECT_NEAR(rc.left - 15.5, first.x, 1e-6);
    EXPECT_NEAR(rc.bottom + 24, first.y, 1e-6);
    EXPECT_NEAR(rc.bottom, last.y, 1e-6);
}
