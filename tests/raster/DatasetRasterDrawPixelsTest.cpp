// Rasters of the reference engine drawn into memory device contexts and
// read back pixel by pixel: full resolution and pyramid levels, opacity
// blending, clip polygons on screens and printers.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/Dc.h"
#include "tvbase/TvOperator.h"

#include <gtest/gtest.h>

namespace {

using tvtest::MakeRaster;

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlue = RGB(0, 0, 255);

// A w × h bitmap in the geographic map mode: one logical unit per pixel, y
// growing upwards from the bitmap's lower edge.
struct Canvas {
    Canvas(int w, int h, COLORREF background = kWhite) : height(h)
    {
        dc.CreateCompatibleDC(nullptr);
        bitmap.CreateCompatibleBitmap(&dc, w, h);
        dc.SelectObject(&bitmap);
        dc.FillSolidRect(0, 0, w, h, background);
        CTvOperator::SetGeoMapMode(&dc, MM_ISOTROPIC);
        dc.SetViewportOrg(0, h);
    }
    // The pixel at logical (x, y), i.e. the cell x, y counted from the
    // lower-left corner.
    COLORREF At(int x, int y) const { return bitmap.GetPixel(x, height - 1 - y) & 0xFFFFFF; }
    int height;
    CDC dc;
    CBitmap bitmap;
};

class RasterDrawPixels : public ::testing::Test {
protected:
    RasterDrawPixels() : engine(CTvDataSourceStorage::ekQDB, false) {}

    // A 64 × 64 true-colour image (map units = cells): red on the left
    // half, blue on the right.
    CDatasetRaster* Halves(const char* name = "Halves", long size = 64)
    {
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Image, ipf24Bit, size, size, 32);
        for (long y = 0; y < size; ++y)
            for (long x = 0; x < size; ++x)
                p->SetPixel(static_cast<unsigned long>(x), static_cast<unsigned long>(y), x < size / 2 ? kRed : kBlue);
        p->ReleaseAllBlock();
        return p;
    }
    static int Draw(CDatasetRaster* p, Canvas& c, long lOpacity = 100, double dScale = 1.0)
    {
        return p->Draw(&c.dc, p->GetGeoReference(), CPoint(0, 0), dScale, lOpacity, 0, CRect());
    }
    tvtest::TestEngine engine;
};

TEST_F(RasterDrawPixels, FullResolutionPaintsTheCells)
{
    CDatasetRaster* p = Halves();
    Canvas canvas(100, 100);
    ASSERT_EQ(1, Draw(p, canvas));
    EXPECT_EQ(kRed, canvas.At(5, 5));
    EXPECT_EQ(kRed, canvas.At(30, 60));
    EXPECT_EQ(kBlue, canvas.At(34, 5));
    EXPECT_EQ(kBlue, canvas.At(60, 60));
    EXPECT_EQ(kWhite, canvas.At(80, 30));  // beside the raster
    EXPECT_EQ(kWhite, canvas.At(30, 80));  // above it
}

TEST_F(RasterDrawPixels, PyramidLevelPaintsItsCells)
{
    CDatasetRaster* p = Halves("Big", 256);
    ASSERT_TRUE(p->BuildPyramid(0, 0));
    Canvas canvas(64, 64);
    ASSERT_EQ(1, Draw(p, canvas, 100, 0.125));  // 8 cells per pixel
    EXPECT_EQ(kRed, canvas.At(4, 4));
    EXPECT_EQ(kBlue, canvas.At(28, 28));
    EXPECT_EQ(kWhite, canvas.At(50, 10));
}

TEST_F(RasterDrawPixels, OpacityBlendsOnceOverTheTarget)
{
    CDatasetRaster* p = Halves();
    Canvas canvas(100, 100);
    p->m_rcDraw = CRect(0, 100, 100, 0);
    ASSERT_EQ(1, Draw(p, canvas, 50));
    EXPECT_EQ(RGB(255, 127, 127), canvas.At(5, 5));   // half red over white (halves round away from the target)
    EXPECT_EQ(RGB(127, 127, 255), canvas.At(60, 40));  // half blue over white
    EXPECT_EQ(kWhite, canvas.At(80, 30));

    // A second draw blends over the first.
    ASSERT_EQ(1, Draw(p, canvas, 50));
    EXPECT_EQ(RGB(255, 63, 63), canvas.At(5, 5));

    // Opacity 0 leaves the target as it was; without a drawing rectangle
    // the view's own rectangle is used.
    Canvas clear(100, 100);
    CDatasetRaster* q = Halves("Q");
    ASSERT_EQ(1, Draw(q, clear, 0));
    EXPECT_EQ(kWhite, clear.At(5, 5));
    ASSERT_EQ(1, Draw(q, clear, 25));
    EXPECT_EQ(RGB(255, 191, 191), clear.At(5, 5));

    // A drawing rectangle that misses the raster paints nothing.
    Canvas away(100, 100);
    p->m_rcDraw = CRect(70, 100, 100, 70);
    ASSERT_EQ(1, Draw(p, away, 50));
    EXPECT_EQ(kWhite, away.At(5, 5));
    EXPECT_EQ(kWhite, away.At(80, 80));
}

TEST_F(RasterDrawPixels, ClipPolygonKeepsItsInside)
{
    CDatasetRaster* p = Halves();
    p->m_rcDraw = CRect(0, 100, 100, 0);
    // The lower-left quarter and, as a hole, a square inside it.
    CGeoRegion clip;
    clip.MakeRectRegion(CRect2D(0, 32, 32, 0));
    const CPoint2D hole[4] = {CPoint2D(8, 8), CPoint2D(16, 8), CPoint2D(16, 16), CPoint2D(8, 16)};
    clip.AddSubPolygon(hole, 4);
    p->m_clipRegion = clip;

    struct Case {
        long opacity;
        COLORREF inside;
    } cases[] = {{100, kRed}, {50, RGB(255, 127, 127)}};
    for (const Case& c : cases) {
        Canvas canvas(100, 100);
        ASSERT_EQ(1, Draw(p, canvas, c.opacity));
        EXPECT_EQ(c.inside, canvas.At(4, 4)) << c.opacity;
        EXPECT_EQ(c.inside, canvas.At(20, 28)) << c.opacity;
        EXPECT_EQ(kWhite, canvas.At(12, 12)) << c.opacity;  // the hole
        EXPECT_EQ(kWhite, canvas.At(4, 40)) << c.opacity;
        EXPECT_EQ(kWhite, canvas.At(48, 4)) << c.opacity;
        EXPECT_EQ(0, p->m_aClipPoints.GetSize());
        // Clipping is removed from the target afterwards.
        CRect box;
        canvas.dc.GetClipBox(&box);
        EXPECT_EQ(100, box.Width());
        EXPECT_EQ(100, box.Height());
    }
}

TEST_F(RasterDrawPixels, ClipRegionFarLargerThanTheViewIsCutFirst)
{
    CDatasetRaster* p = Halves();
    p->m_rcDraw = CRect(0, 100, 100, 0);
    Canvas canvas(100, 100);
    // A huge square holding the raster, with a hole over its right half.
    CGeoRegion big;
    big.MakeRectRegion(CRect2D(-1e7, 1e7, 1e7, -1e7));
    const CPoint2D hole[4] = {CPoint2D(32, -100), CPoint2D(1000, -100), CPoint2D(1000, 1000), CPoint2D(32, 1000)};
    big.AddSubPolygon(hole, 4);
    p->m_clipRegion = big;
    ASSERT_EQ(1, Draw(p, canvas));
    EXPECT_EQ(kRed, canvas.At(5, 5));
    EXPECT_EQ(kWhite, canvas.At(40, 40));

    // A huge region beside the view: nothing is painted.
    CGeoRegion beside;
    beside.MakeRectRegion(CRect2D(1000, 1e7, 1e7, -1e7));
    p->m_clipRegion = beside;
    Canvas empty(100, 100);
    ASSERT_EQ(1, Draw(p, empty));
    EXPECT_EQ(kWhite, empty.At(5, 5));
    EXPECT_EQ(kWhite, empty.At(40, 40));
}

TEST_F(RasterDrawPixels, PrinterClipRegionIsSelectedAgainAfterThePolygon)
{
    CDatasetRaster* p = Halves();
    CGeoRegion clip;
    clip.MakeRectRegion(CRect2D(0, 64, 48, 0));
    p->m_clipRegion = clip;
    Canvas canvas(100, 100);
    canvas.dc.m_bPrinting = TRUE;
    CRgn print;
    print.CreateRectRgn(0, 0, 100, 80);  // device rows 0-79: logical y 20 and up
    p->m_pPrintClipRgn = &print;
    ASSERT_EQ(1, Draw(p, canvas, 50));  // printers are painted straight
    EXPECT_EQ(kRed, canvas.At(5, 30));
    EXPECT_EQ(kBlue, canvas.At(40, 30));
    EXPECT_EQ(kWhite, canvas.At(56, 30));  // outside the polygon
    EXPECT_EQ(kWhite, canvas.At(5, 10));   // outside the printer's region
    CRect box;
    canvas.dc.GetClipBox(&box);
    EXPECT_EQ(80, box.Height());
}

}  // namespace
