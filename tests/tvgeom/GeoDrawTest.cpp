// Every geometry kind drawn into a canvas in the geographic map mode, with
// the drawing objects of a style, checked pixel by pixel.
#include "tvgeom/tvgeom.h"
#include "tvgeom/TvDrawParamaters.h"
#include "tvgeom/TvGDIMaker.h"

#include "GeomTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kPen = RGB(0, 0, 0);
const COLORREF kFill = RGB(0, 0, 200);
const COLORREF kSymbol = RGB(200, 0, 0);

// A 20 × 20 canvas, white, one logical unit per pixel with y up, and a view
// where map units equal logical units: map (x, y) is device pixel
// (x, 20 - y) ... the pixel whose lower-left corner is (x, y - 1).
struct GeoCanvas {
    CDC dc;
    CBitmap bmp;
    CBitmap* old = nullptr;
    CTvDrawParamaters params;
    CTvGDIMaker maker;
    explicit GeoCanvas(int dim, int32_t symbolSize = 24)
    {
        dc.CreateCompatibleDC(nullptr);
        bmp.CreateCompatibleBitmap(&dc, 20, 20);
        old = dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, 20, 20, kWhite);
        dc.SetMapMode(MM_ISOTROPIC);
        dc.SetWindowExt(1, 1);
        dc.SetViewportExt(1, -1);
        dc.SetWindowOrg(0, 20);
        params.ChangeLogicalBounds(CRect(0, 20, 20, 0));
        params.SetView(CPoint2D(10, 10), 1.0);
        CTvGeoStyle s;
        s.m_nSymbolColor = kSymbol;
        s.m_nSymbolSize = symbolSize;
        s.m_nPenColor = kPen;
        s.m_nBrushColor = kFill;
        maker.PrepareGDIs(&dc, &params, s, dim);
    }
    ~GeoCanvas()
    {
        maker.ReleaseGDIs(&dc, nullptr);
        dc.SelectObject(old);
    }
    // The pixel at device column x, row y (row 0 at the top).
    COLORREF At(int x, int y) const { return bmp.GetPixel(x, y); }
    int Count(COLORREF c) const
    {
        int n = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                n += At(x, y) == c;
        return n;
    }
    // The canvas as text, for failure messages: '.' white, '#' pen,
    // 'o' fill, 's' symbol.
    std::string Picture() const
    {
        std::string s = "\n";
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                const COLORREF c = At(x, y);
                s += c == kWhite ? '.' : c == kPen ? '#' : c == kFill ? 'o' : c == kSymbol ? 's' : '?';
            }
            s += '\n';
        }
        return s;
    }
};

TEST(GeoDraw, RegionIsFilledAndOutlined)
{
    GeoCanvas c(2);
    CGeoRegion r = geomtest::Region("POLYGON ((2 2, 12 2, 12 10, 2 10, 2 2))");
    ASSERT_TRUE(r.Draw(&c.dc, &c.params));
    // Map y 2..10 is device rows 18 down to 10.
    EXPECT_EQ(kFill, c.At(6, 14)) << c.Picture();
    EXPECT_EQ(kPen, c.At(2, 14)) << c.Picture();   // left side
    EXPECT_EQ(kPen, c.At(6, 10)) << c.Picture();   // top side
    EXPECT_EQ(kPen, c.At(6, 18)) << c.Picture();   // bottom side
    EXPECT_EQ(kPen, c.At(12, 14)) << c.Picture();  // right side
    EXPECT_EQ(kWhite, c.At(13, 14)) << c.Picture();
    EXPECT_EQ(kWhite, c.At(6, 9)) << c.Picture();
    EXPECT_EQ(kWhite, c.At(6, 19)) << c.Picture();
}

TEST(GeoDraw, HolesStayEmptyAndCollapsedRingsShowAsDots)
{
    {
        GeoCanvas c(2);
        CGeoRegion r = geomtest::Region("POLYGON ((1 1, 19 1, 19 19, 1 19, 1 1), (7 7, 13 7, 13 13, 7 13, 7 7))");
        ASSERT_TRUE(r.Draw(&c.dc, &c.params));
        EXPECT_EQ(kWhite, c.At(10, 10)) << c.Picture();
        EXPECT_EQ(kFill, c.At(4, 10)) << c.Picture();
        EXPECT_EQ(kPen, c.At(7, 10)) << c.Picture();
    }
    {
        // A region of zero width and height is one pen dot.
        GeoCanvas c(2);
        CGeoRegion r;
        const CPoint2D same[] = {{5, 5}, {5, 5}, {5, 5}};
        ASSERT_TRUE(r.MakePolygon(same, 3));
        ASSERT_TRUE(r.Draw(&c.dc, &c.params));
        EXPECT_EQ(1, c.Count(kPen)) << c.Picture();
        EXPECT_EQ(kPen, c.At(5, 15)) << c.Picture();
    }
    {
        // A ring thinner than a unit becomes its segment, stroked both ways.
        GeoCanvas c(2);
        CGeoRegion r = geomtest::Region("POLYGON ((3 5, 9 5, 9 5.2, 3 5.2, 3 5))");
        ASSERT_TRUE(r.Draw(&c.dc, &c.params));
        EXPECT_EQ(7, c.Count(kPen)) << c.Picture();
        EXPECT_EQ(0, c.Count(kFill)) << c.Picture();
    }
}

TEST(GeoDraw, LinesAndTheirDegenerateParts)
{
    GeoCanvas c(1);
    CGeoLine l = geomtest::Line("MULTILINESTRING ((2 10, 17 10), (4 4, 4.2 4.1))");
    ASSERT_TRUE(l.Draw(&c.dc, &c.params));
    // The first part: columns 2 to 16 of row 10 (the last pixel is left out).
    for (int x = 2; x <= 16; ++x)
        EXPECT_EQ(kPen, c.At(x, 10)) << x << c.Picture();
    EXPECT_EQ(kWhite, c.At(17, 10)) << c.Picture();
    // The second part maps to one point: a dot.
    EXPECT_EQ(kPen, c.At(4, 16)) << c.Picture();
    EXPECT_EQ(16, c.Count(kPen)) << c.Picture();

    GeoCanvas m(1);
    CGeoLineM lm = geomtest::LineM("LINESTRING M (2 3 0, 2 8 5)");
    ASSERT_TRUE(lm.Draw(&m.dc, &m.params));
    EXPECT_EQ(5, m.Count(kPen)) << m.Picture();
    EXPECT_EQ(kPen, m.At(2, 17)) << m.Picture();
}

TEST(GeoDraw, PointsDrawTheirSymbolSize)
{
    {
        GeoCanvas c(0, 24);  // 2.4 mm: 9 pixels
        CGeoPoint p(CPoint2D(10, 10));
        ASSERT_TRUE(p.Draw(&c.dc, &c.params));
        EXPECT_EQ(kSymbol, c.At(10, 10)) << c.Picture();
        EXPECT_EQ(kWhite, c.At(10, 4)) << c.Picture();
        const int n = c.Count(kSymbol);
        EXPECT_GT(n, 40) << c.Picture();
        EXPECT_LE(n, 81) << c.Picture();
    }
    {
        GeoCanvas c(0, 1);  // below a pixel: one dot
        CGeoPointZ p(CPoint3D(3, 3, 100));
        ASSERT_TRUE(p.Draw(&c.dc, &c.params));
        EXPECT_EQ(1, c.Count(kSymbol)) << c.Picture();
        EXPECT_EQ(kSymbol, c.At(3, 17)) << c.Picture();
    }
}

TEST(GeoDraw, TextsDrawTheOutlineOfTheirBounds)
{
    GeoCanvas c(2);  // a solid brush is selected: the text must not fill
    CGeoText t;
    ASSERT_TRUE(t.MakeText(CPoint2D(3, 3), "abc", 2, 4, 0, "Song", 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_FALSE(t.GetBounds().IsRectEmpty());
    CBrush* brush = c.dc.GetCurrentBrush();
    ASSERT_TRUE(t.Draw(&c.dc, &c.params));
    EXPECT_EQ(brush, c.dc.GetCurrentBrush());
    EXPECT_EQ(0, c.Count(kFill)) << c.Picture();
    EXPECT_GT(c.Count(kPen), 4) << c.Picture();
    CRect rc;
    c.params.MapToLogical(t.GetBounds(), rc);
    // Corners of the outline, in device rows (20 - y).
    EXPECT_EQ(kPen, c.At(rc.left, 20 - rc.top)) << c.Picture();
    EXPECT_EQ(kPen, c.At(rc.right - 1, 20 - rc.bottom - 1)) << c.Picture();
}

TEST(GeoDraw, CurvesAndCompounds)
{
    {
        GeoCanvas c(2);
        CGeoCircle circle;
        ASSERT_TRUE(circle.MakeCircle(CPoint2D(10, 10), 6));
        ASSERT_TRUE(circle.Draw(&c.dc, &c.params));
        EXPECT_EQ(kFill, c.At(10, 10)) << c.Picture();
        EXPECT_EQ(kWhite, c.At(1, 1)) << c.Picture();
        EXPECT_EQ(kPen, c.At(4, 10)) << c.Picture();
    }
    {
        GeoCanvas c(1);
        CGeoArc arc;
        ASSERT_TRUE(arc.MakeArc(CPoint2D(10, 10), 6, 0, 3.14159265358979 / 2));
        ASSERT_TRUE(arc.Draw(&c.dc, &c.params));
        EXPECT_EQ(0, c.Count(kFill)) << c.Picture();
        EXPECT_EQ(kPen, c.At(16, 10)) << c.Picture();  // the start at angle 0
        EXPECT_EQ(kWhite, c.At(4, 10)) << c.Picture();
    }
    {
        // Each element draws with the objects selected for the compound.
        GeoCanvas c(-1);
        CGeoCompound comp;
        CGeoRegion* r = new CGeoRegion(geomtest::Region("POLYGON ((1 1, 6 1, 6 6, 1 6, 1 1))"));
        CGeoLine* l = new CGeoLine(geomtest::Line("LINESTRING (10 15, 18 15)"));
        ASSERT_TRUE(comp.AddCompound(r));
        ASSERT_TRUE(comp.AddCompound(l));
        ASSERT_TRUE(comp.Draw(&c.dc, &c.params));
        EXPECT_EQ(kFill, c.At(3, 16)) << c.Picture();
        EXPECT_EQ(kPen, c.At(12, 5)) << c.Picture();
    }
}

TEST(GeoDraw, NothingToDraw)
{
    GeoCanvas c(2);
    const CGeoRegion emptyRegion;
    const CGeoLine emptyLine;
    const CGeoPoint unset;
    const CGeoCompound emptyCompound;
    const CGeoText noText;
    const CGeoCircle noCircle;
    const CElemGeometry* all[] = {&emptyRegion, &emptyLine, &unset, &emptyCompound, &noText, &noCircle};
    for (const CElemGeometry* g : all)
        EXPECT_FALSE(g->Draw(&c.dc, &c.params)) << g->GetType();
    CGeoRegion r = geomtest::Region("POLYGON ((2 2, 12 2, 12 10, 2 10, 2 2))");
    EXPECT_FALSE(r.Draw(nullptr, &c.params));
    EXPECT_FALSE(r.Draw(&c.dc, nullptr));
    EXPECT_EQ(400, c.Count(kWhite));
}

}  // namespace
