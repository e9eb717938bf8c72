// Drawing on the canvas: map modes, pens and raster modes, rectangles,
// polygon fill by the boundary rule, clipping and the screen stand-in.
#include "afx/Dc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A memory context drawing into its own bitmap, filled with one colour. Count reads the bitmap
// directly, so its totals do not depend on the map mode or clip region that a test has set on dc.
struct Canvas {
    CDC dc;
    CBitmap bmp;
    Canvas(int w, int h, COLORREF fill)
    {
        dc.CreateCompatibleDC(nullptr);
        bmp.CreateCompatibleBitmap(&dc, w, h);
        // Must come before the fill: a new memory context has a 1 x 1 surface of its own, and only
        // after this selection does drawing land in bmp, where Count looks.
        dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, w, h, fill);
    }
    int Count(COLORREF c) const
    {
        int n = 0;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x)
                n += bmp.GetPixel(x, y) == c ? 1 : 0;
        return n;
    }
};

const COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

TEST(DcDraw, MapModesConvertBothWays)
{
    Canvas cv(10, 10, kWhite);
    POINT p = {3, 4};
    cv.dc.LPtoDP(&p);
    EXPECT_EQ(3, p.x);
    EXPECT_EQ(4, p.y);

    // The geographic mode: isotropic with y up. The larger viewport scale
    // shrinks to the smaller one, keeping its sign.
    EXPECT_EQ(MM_TEXT, cv.dc.SetMapMode(MM_ISOTROPIC));
    cv.dc.SetWindowExt(100, 100);
    // The extents ask for a scale of 200/100 = 2 in x and 100/100 = 1 in y. The isotropic mode
    // takes 1 for both, so the x extent drops from 200 to 100.
    cv.dc.SetViewportExt(200, -100);
    EXPECT_EQ(CSize(100, -100), cv.dc.GetViewportExt());
    cv.dc.SetWindowOrg(1000, 2000);
    cv.dc.SetViewportOrg(5, 50);
    // The window origin maps to the viewport origin (5, 50). The second point lies 10 right and 20
    // up of it: x = 5 + 10 = 15, y = 50 - 20 = 30.
    POINT q[2] = {{1000, 2000}, {1010, 2020}};
    cv.dc.LPtoDP(q, 2);
    EXPECT_EQ(5, q[0].x);
    EXPECT_EQ(50, q[0].y);
    EXPECT_EQ(15, q[1].x);
    EXPECT_EQ(30, q[1].y);  // y up: 20 units higher is 20 pixels up
    cv.dc.DPtoLP(q, 2);
    EXPECT_EQ(1010, q[1].x);
    EXPECT_EQ(2020, q[1].y);
    // A size is a distance, so the origins play no part, and the negative y scale must not make it
    // negative: 9 stays 9 instead of becoming -9.
    SIZE s = {7, 9};
    cv.dc.LPtoDP(&s);
    EXPECT_EQ(7, s.cx);
    EXPECT_EQ(9, s.cy);

    // Half a unit per pixel rounds half away from zero.
    Canvas c2(10, 10, kWhite);
    c2.dc.SetMapMode(MM_ANISOTROPIC);
    c2.dc.SetWindowExt(2, 2);
    c2.dc.SetViewportExt(1, 1);
    // The scale is 1/2, so 3 gives 1.5 and then 2, -3 gives -1.5 and then -2, and 1 gives 0.5 and
    // then 1. Truncation would yield 1, -1 and 0.
    POINT r[2] = {{3, -3}, {1, 0}};
    c2.dc.LPtoDP(r, 2);
    EXPECT_EQ(2, r[0].x);
    EXPECT_EQ(-2, r[0].y);
    EXPECT_EQ(1, r[1].x);
    // SetMapMode normally returns the previous mode, as with MM_TEXT above; 0 is the failure
    // result.
    EXPECT_EQ(0, c2.dc.SetMapMode(5)) << "an unknown mode is refused";
}

TEST(DcDraw, LinesLeaveOutTheirLastPixelAndNotInvertsTwiceBack)
{
    Canvas cv(10, 10, kWhite);
    cv.dc.MoveTo(1, 1);
    // Paints x = 1 to 4, four pixels. The current position still moves to the unpainted end point
    // (5, 1), so a following LineTo would start there without painting a pixel twice.
    cv.dc.LineTo(5, 1);
    EXPECT_EQ(kBlack, cv.dc.GetPixel(1, 1));
    EXPECT_EQ(kBlack, cv.dc.GetPixel(4, 1));
    EXPECT_EQ(kWhite, cv.dc.GetPixel(5, 1));
    EXPECT_EQ(4, cv.Count(kBlack));
    EXPECT_EQ(CPoint(5, 1), cv.dc.GetCurrentPosition());

    // The returned R2_COPYPEN shows the mode a fresh context starts in. R2_NOT inverts what is on
    // the canvas and ignores the pen colour.
    EXPECT_EQ(R2_COPYPEN, cv.dc.SetROP2(R2_NOT));
    cv.dc.MoveTo(0, 0);
    cv.dc.LineTo(9, 9);
    EXPECT_EQ(kBlack, cv.dc.GetPixel(3, 3));
    EXPECT_EQ(kWhite, cv.dc.GetPixel(1, 1)) << "the black pixel inverted";
    // The first pass turned (1, 1) white and the other eight diagonal pixels black. Repeating the
    // same line must hit exactly the same pixels, which leaves just the four black ones of the
    // horizontal line.
    cv.dc.MoveTo(0, 0);
    cv.dc.LineTo(9, 9);
    EXPECT_EQ(4, cv.Count(kBlack));
    EXPECT_EQ(kBlack, cv.dc.GetPixel(1, 1));

    // A dotted pen leaves gaps.
    Canvas c2(20, 1, kWhite);
    CPen dot(PS_DOT, 1, kBlack);
    c2.dc.SelectObject(&dot);
    c2.dc.MoveTo(0, 0);
    c2.dc.LineTo(20, 0);
    EXPECT_GT(c2.Count(kBlack), 0);
    EXPECT_GT(c2.Count(kWhite), 0);
}

TEST(DcDraw, RectangleFocusRectAndStockObjects)
{
    Canvas cv(10, 10, kWhite);
    CBrush red(kRed);
    // SelectObject hands back the brush selected before. It is put back below, because red is
    // declared after cv and so is destroyed before it.
    CBrush* oldBrush = cv.dc.SelectObject(&red);
    cv.dc.Rectangle(2, 2, 6, 5);  // a black frame on pixels 2-5 × 2-4
    EXPECT_EQ(kBlack, cv.dc.GetPixel(2, 2));
    EXPECT_EQ(kBlack, cv.dc.GetPixel(5, 4));
    EXPECT_EQ(kWhite, cv.dc.GetPixel(6, 4));
    EXPECT_EQ(kWhite, cv.dc.GetPixel(5, 5));
    EXPECT_EQ(kRed, cv.dc.GetPixel(3, 3));
    EXPECT_EQ(kRed, cv.dc.GetPixel(4, 3));
    // Right and bottom are exclusive, so the rectangle covers 4 x 3 = 12 pixels: 2 inside for the
    // brush and 10 for the frame.
    EXPECT_EQ(2, cv.Count(kRed));
    EXPECT_EQ(10, cv.Count(kBlack));

    cv.dc.SelectObject(oldBrush);
    cv.dc.SelectStockObject(NULL_PEN);
    cv.dc.SelectStockObject(BLACK_BRUSH);
    Canvas c2(10, 10, kWhite);
    c2.dc.SelectStockObject(NULL_PEN);
    c2.dc.SelectStockObject(BLACK_BRUSH);
    c2.dc.Rectangle(0, 0, 3, 3);
    EXPECT_EQ(9, c2.Count(kBlack)) << "without a pen the brush fills the whole rectangle";
    c2.dc.SelectStockObject(HOLLOW_BRUSH);
    c2.dc.SelectStockObject(BLACK_PEN);
    // Covers pixels 4 to 6 in both directions, so a frame one pixel wide leaves (5, 5) as the only
    // inside pixel.
    c2.dc.Rectangle(4, 4, 7, 7);
    EXPECT_EQ(kWhite, c2.dc.GetPixel(5, 5)) << "a hollow brush leaves the inside";

    Canvas c3(10, 10, kWhite);
    CRect rc(1, 1, 6, 4);
    // The frame is dotted and drawn by inverting: (1, 1) changes and its neighbour (2, 1) does
    // not. Inverting is what lets a second identical call restore the canvas.
    c3.dc.DrawFocusRect(&rc);
    const int inverted = c3.Count(kBlack);
    EXPECT_GT(inverted, 0);
    EXPECT_EQ(kBlack, c3.dc.GetPixel(1, 1));
    EXPECT_EQ(kWhite, c3.dc.GetPixel(2, 1));
    EXPECT_EQ(kWhite, c3.dc.GetPixel(3, 2)) << "the inside is left";
    EXPECT_EQ(kWhite, c3.dc.GetPixel(6, 1)) << "right edge exclusive";
    c3.dc.DrawFocusRect(&rc);
    EXPECT_EQ(0, c3.Count(kBlack)) << "a second call erases it";
}

// Fills with a null pen so that only the boundary rule decides.
void FillPoly(CDC& dc, const std::vector<POINT>& pts, const std::vector<int>& counts, COLORREF c, int rop = R2_COPYPEN)
{
    CBrush br(c);
    CBrush* ob = dc.SelectObject(&br);
    dc.SelectStockObject(NULL_PEN);
    dc.SetROP2(rop);
    // The points of the polygons lie one after another in pts, and counts says how many belong to
    // each, so the counts must add up to no more than pts.size().
    dc.PolyPolygon(pts.data(), counts.data(), int(counts.size()));
    // br dies when this function returns, so the earlier brush has to be selected again first. The
    // null pen stays selected in dc.
    dc.SelectObject(ob);
    dc.SetROP2(R2_COPYPEN);
}

TEST(DcDraw, PolygonFillFollowsTheBoundaryRule)
{
    // One fill case: counts splits pts into polygons, pixels is the exact painted area, and in and
    // out are sample pixels that show where a wrong total went astray.
    struct Shape {
        const char* name;
        std::vector<POINT> pts;
        std::vector<int> counts;
        int fill;
        // For the overlapping squares of 16 pixels each, which share 4, even-odd gives 16 + 16 - 8
        // = 24 and winding gives 16 + 16 - 4 = 28. The square with a hole gives 36 - 4 = 32.
        int pixels;
        std::vector<POINT> in, out;
    } shapes[] = {
        {"rectangle", {{1, 1}, {4, 1}, {4, 3}, {1, 3}}, {4}, ALTERNATE, 6, {{1, 1}, {3, 2}}, {{4, 1}, {1, 3}, {0, 1}}},
        // Centres on the hypotenuse x + y = 4 lie on a right edge: outside.
        {"triangle", {{0, 0}, {4, 0}, {0, 4}}, {3}, ALTERNATE, 6, {{2, 0}, {0, 2}, {1, 1}}, {{3, 0}, {2, 1}, {1, 2}}},
        {"square with a hole", {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {2, 2}, {4, 2}, {4, 4}, {2, 4}}, {4, 4}, ALTERNATE, 32,
         {{1, 1}, {4, 4}, {5, 5}}, {{2, 2}, {3, 3}}},
        // Two squares drawn the same way round: even-odd leaves their overlap
        // out, winding fills it.
        {"overlap even-odd", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}, {6, 2}, {6, 6}, {2, 6}}, {4, 4}, ALTERNATE, 24,
         {{0, 0}, {5, 5}}, {{2, 2}, {3, 3}}},
        {"overlap winding", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}, {6, 2}, {6, 6}, {2, 6}}, {4, 4}, WINDING, 28,
         {{0, 0}, {2, 2}, {3, 3}}, {{5, 0}}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        Canvas cv(8, 8, kWhite);
        // Set here because FillPoly neither sets nor restores the fill mode.
        cv.dc.SetPolyFillMode(s.fill);
        FillPoly(cv.dc, s.pts, s.counts, kRed);
        EXPECT_EQ(s.pixels, cv.Count(kRed));
        for (POINT p : s.in)
            EXPECT_EQ(kRed, cv.dc.GetPixel(p.x, p.y)) << p.x << "," << p.y;
        for (POINT p : s.out)
            EXPECT_EQ(kWhite, cv.dc.GetPixel(p.x, p.y)) << p.x << "," << p.y;
    }
}

TEST(DcDraw, ShapesSharingAnEdgeCoverEachPixelOnce)
{
    // Merging red and blue onto black shows a pixel painted twice as
    // magenta and one left out as black.
    const struct {
        const char* name;
        // Together a and b tile the 6 x 6 canvas exactly. On the diagonal, the centres with x + y
        // = 6 are on a right edge of a, so a gets 5 + 4 + 3 + 2 + 1 = 15 pixels and b the other
        // 21.
        std::vector<POINT> a, b;
    } pairs[] = {
        {"vertical edge", {{0, 0}, {3, 0}, {3, 6}, {0, 6}}, {{3, 0}, {6, 0}, {6, 6}, {3, 6}}},
        {"diagonal edge", {{0, 0}, {6, 0}, {0, 6}}, {{6, 0}, {6, 6}, {0, 6}}},
        {"slanted edge", {{0, 0}, {4, 0}, {2, 6}, {0, 6}}, {{4, 0}, {6, 0}, {6, 6}, {2, 6}}},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        // Black is needed as the ground: R2_MERGEPEN combines colours by a bitwise OR, and black
        // adds no bits of its own.
        Canvas cv(6, 6, kBlack);
        FillPoly(cv.dc, p.a, {int(p.a.size())}, kRed, R2_MERGEPEN);
        FillPoly(cv.dc, p.b, {int(p.b.size())}, kBlue, R2_MERGEPEN);
        EXPECT_EQ(0, cv.Count(RGB(255, 0, 255)));
        EXPECT_EQ(0, cv.Count(kBlack));
        EXPECT_EQ(36, cv.Count(kRed) + cv.Count(kBlue));
    }
}

TEST(DcDraw, ClippingCopiesAndIntersectsRegions)
{
    Canvas cv(10, 10, kWhite);
    CRgn a, b;
    a.CreateRectRgn(0, 0, 6, 6);
    b.CreateRectRgn(3, 3, 10, 10);
    EXPECT_EQ(SIMPLEREGION, cv.dc.SelectClipRgn(&a, RGN_COPY));
    // RGN_AND narrows the clip already set instead of replacing it. The squares 0-5 and 3-5
    // onwards share pixels 3 to 5, hence the 9 painted pixels below.
    EXPECT_EQ(SIMPLEREGION, cv.dc.SelectClipRgn(&b, RGN_AND));
    CRect box;
    cv.dc.GetClipBox(&box);
    EXPECT_EQ(CRect(3, 3, 6, 6), box);
    cv.dc.FillSolidRect(0, 0, 10, 10, kRed);
    EXPECT_EQ(9, cv.Count(kRed));
    EXPECT_EQ(kRed, cv.dc.GetPixel(3, 3));
    EXPECT_EQ(kWhite, cv.dc.GetPixel(6, 6));

    // A triangle clip cuts polygons by the same rule.
    POINT tri[3] = {{0, 0}, {4, 0}, {0, 4}};
    CRgn t;
    t.CreatePolygonRgn(tri, 3, ALTERNATE);
    // RGN_COPY drops the old clip box. Intersecting instead would leave nothing, since the
    // triangle has no pixel in 3-5 x 3-5.
    cv.dc.SelectClipRgn(&t, RGN_COPY);
    cv.dc.FillSolidRect(0, 0, 10, 10, kBlue);
    EXPECT_EQ(6, cv.Count(kBlue));
    EXPECT_EQ(kRed, cv.dc.GetPixel(3, 3));

    // Removing the clip paints everywhere again.
    cv.dc.SelectClipRgn(nullptr);
    cv.dc.FillSolidRect(0, 0, 10, 10, kBlack);
    EXPECT_EQ(100, cv.Count(kBlack));
    EXPECT_EQ(RGN_ERROR, cv.dc.SelectClipRgn(&a, RGN_XOR));

    // Regions combine directly too; disjoint ones leave nothing.
    CRgn c, d, e;
    c.CreateRectRgn(0, 0, 2, 2);
    d.CreateRectRgn(5, 5, 7, 7);
    EXPECT_EQ(NULLREGION, e.CombineRgn(&c, &d, RGN_AND));
    EXPECT_TRUE(e.IsEmpty());
    // The triangle lies wholly inside a, so the result is the triangle itself, which is no single
    // rectangle and therefore complex.
    EXPECT_EQ(COMPLEXREGION, e.CombineRgn(&a, &t, RGN_AND));
    EXPECT_EQ(0, e.CombineRgn(&a, &t, 99));
}

TEST(DcDraw, ArcsAndEllipses)
{
    Canvas cv(21, 21, kWhite);
    // A full circle of radius 10 around (10, 10) when the radials meet.
    cv.dc.Arc(0, 0, 21, 21, 0, 0, 0, 0);
    EXPECT_EQ(kBlack, cv.dc.GetPixel(20, 10));
    EXPECT_EQ(kBlack, cv.dc.GetPixel(10, 0));
    EXPECT_EQ(kBlack, cv.dc.GetPixel(0, 10));
    EXPECT_EQ(kWhite, cv.dc.GetPixel(10, 10));

    // Counter-clockwise from the right (3 o'clock) to the top: only the
    // upper-right quarter.
    Canvas c2(21, 21, kWhite);
    // The last two points only give directions from the centre (10, 10). Pixel (17, 3) is 7 right
    // and 7 up, about 9.9 away and so on the curve; the other two samples mirror it into quarters
    // that stay empty.
    c2.dc.Arc(0, 0, 21, 21, 20, 10, 10, 0);
    EXPECT_EQ(kBlack, c2.dc.GetPixel(17, 3));
    EXPECT_EQ(kWhite, c2.dc.GetPixel(3, 17));
    EXPECT_EQ(kWhite, c2.dc.GetPixel(3, 3));
}

TEST(DcDraw, ScreenStandInAndPrinterFlag)
{
    // Set before GetDC, so that the context obtained below reports this size.
    TvSetScreenSize(64, 48);
    HDC h = GetDC(nullptr);
    ASSERT_NE(nullptr, h);
    CDC* screen = CDC::FromHandle(h);
    EXPECT_EQ(64, screen->SurfaceWidth());
    EXPECT_EQ(48, GetDeviceCaps(h, VERTRES));
    EXPECT_FALSE(screen->IsPrinting());
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(screen));
    EXPECT_EQ(1, mem.SurfaceWidth()) << "a new memory context has a 1 x 1 surface";
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(screen, 5, 4));
    mem.SelectObject(&bmp);
    mem.FillSolidRect(0, 0, 5, 4, kRed);
    // Fills x 10 to 14 and y 10 to 13, so (14, 13) is the last copied pixel and (15, 13) still
    // shows the screen's initial black.
    screen->BitBlt(10, 10, 5, 4, &mem, 0, 0, SRCCOPY);
    EXPECT_EQ(kRed, screen->GetPixel(14, 13));
    EXPECT_EQ(RGB(0, 0, 0), screen->GetPixel(15, 13));
    EXPECT_EQ(1, ReleaseDC(nullptr, h));
    // The screen size is state outside this test, so the 64 x 48 set above is not left behind for
    // others.
    TvSetScreenSize(0, 0);

    CDC printer;
    printer.CreateCompatibleDC(nullptr);
    printer.m_bPrinting = TRUE;
    CDC compatible;
    // The printing flag set by hand on printer must carry over to a context made compatible with
    // it.
    compatible.CreateCompatibleDC(&printer);
    EXPECT_TRUE(compatible.IsPrinting());

    CBitmap none;
    EXPECT_FALSE(none.CreateCompatibleBitmap(nullptr, 0, 5));
}

TEST(DcDraw, FarCoordinatesNeitherOverflowNorCostTheirLength)
{
    Canvas cv(10, 10, kWhite);
    cv.dc.MoveTo(-1000000000, 5);
    // Only 10 of the two billion steps fall on the canvas, so the line has to be cut to the
    // visible part before it is walked.
    cv.dc.LineTo(1000000000, 5);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(kBlack, cv.dc.GetPixel(x, 5)) << x;
    EXPECT_EQ(10, cv.Count(kBlack));
    cv.dc.MoveTo(2147483647, -2147483647);
    // The x distance is 4294967294, which does not fit in 32 bits, so the differences need a wider
    // type.
    cv.dc.LineTo(-2147483647, 2147483647);  // through the origin
    EXPECT_EQ(kBlack, cv.dc.GetPixel(0, 0));
    CBrush red(kRed);
    cv.dc.SelectObject(&red);
    cv.dc.SelectStockObject(NULL_PEN);
    cv.dc.Rectangle(-2147483647, -2147483647, 2147483647, 2147483647);
    EXPECT_EQ(100, cv.Count(kRed));
}

}  // namespace
