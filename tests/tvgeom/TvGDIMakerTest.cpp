// Pens and brushes made from a style for a dimension, selected into a
// context and taken out again.
#include "tvgeom/TvGDIMaker.h"

#include "tvgeom/TvDrawParamaters.h"
#include "tvgeom/TvGeoStyle.h"

#include <gtest/gtest.h>

namespace {

struct Memory {
    CDC dc;
    Memory() { dc.CreateCompatibleDC(nullptr); }
};

CTvGeoStyle Style()
{
    CTvGeoStyle s;
    s.m_nSymbolColor = RGB(1, 2, 3);
    s.m_nSymbolSize = 50;  // 5 mm: 18.9 pixels at 96 dpi
    s.m_nPenColor = RGB(200, 0, 0);
    s.m_nPenWidth = 10;  // 1 mm: 3.78 pixels
    s.m_nBrushColor = RGB(0, 0, 250);
    return s;
}

TEST(GDIMaker, ObjectsForEachDimensionAndStyle)
{
    const struct {
        const char* what;
        int dim;
        int32_t penStyle, penWidth, brushStyle, opacity;
        int expectPenStyle, expectWidth;
        COLORREF expectPen;
        bool hollow;
        COLORREF expectBrush;
    } rows[] = {
        {"points: symbol colour", 0, 1, 10, 0, 100, PS_SOLID, 1, RGB(1, 2, 3), false, RGB(1, 2, 3)},
        {"lines: hollow brush", 1, 0, 10, 0, 100, PS_SOLID, 4, RGB(200, 0, 0), true, 0},
        {"regions", 2, 0, 10, 0, 100, PS_SOLID, 4, RGB(200, 0, 0), false, RGB(0, 0, 250)},
        {"hollow style", 2, 0, 10, 1, 100, PS_SOLID, 4, RGB(200, 0, 0), true, 0},
        {"transparent fill", 2, 0, 10, 0, 0, PS_SOLID, 4, RGB(200, 0, 0), true, 0},
        {"hatched fills solid", 2, 0, 10, 2, 50, PS_SOLID, 4, RGB(200, 0, 0), false, RGB(0, 0, 250)},
        {"dash", 2, 1, 0, 0, 100, PS_DASH, 1, RGB(200, 0, 0), false, RGB(0, 0, 250)},
        {"dot", 1, 2, 1, 0, 100, PS_DOT, 1, RGB(200, 0, 0), true, 0},
        {"dash-dot", 1, 3, 1, 0, 100, PS_DASHDOT, 1, RGB(200, 0, 0), true, 0},
        {"dash-dot-dot", 1, 4, 1, 0, 100, PS_DASHDOTDOT, 1, RGB(200, 0, 0), true, 0},
        {"unknown pen style", 1, 9, -5, 0, 100, PS_SOLID, 1, RGB(200, 0, 0), true, 0},
        {"compound", -1, 0, 30, 0, 100, PS_SOLID, 11, RGB(200, 0, 0), false, RGB(0, 0, 250)},
        {"huge width is capped", 1, 0, 2000000000, 0, 100, PS_SOLID, 4096, RGB(200, 0, 0), true, 0},
    };
    for (const auto& r : rows) {
        Memory m;
        CPen* penBefore = m.dc.GetCurrentPen();
        CBrush* brushBefore = m.dc.GetCurrentBrush();
        m.dc.SetPolyFillMode(WINDING);
        CTvGeoStyle s = Style();
        s.m_nPenStyle = r.penStyle;
        s.m_nPenWidth = r.penWidth;
        s.m_nBrushStyle = r.brushStyle;
        s.m_nBrushOpaqueRate = r.opacity;
        CTvDrawParamaters params;
        CTvGDIMaker maker;
        ASSERT_TRUE(maker.PrepareGDIs(&m.dc, &params, s, r.dim)) << r.what;
        const CPen* pen = m.dc.GetCurrentPen();
        const CBrush* brush = m.dc.GetCurrentBrush();
        EXPECT_EQ(r.expectPenStyle, pen->m_nStyle) << r.what;
        EXPECT_EQ(r.expectWidth, pen->m_nWidth) << r.what;
        EXPECT_EQ(r.expectPen, pen->m_color) << r.what;
        EXPECT_EQ(r.hollow ? BS_NULL : BS_SOLID, brush->m_nStyle) << r.what;
        if (!r.hollow) {
            EXPECT_EQ(r.expectBrush, brush->m_color) << r.what;
        }
        EXPECT_EQ(ALTERNATE, m.dc.GetPolyFillMode()) << r.what;
        EXPECT_NEAR(50 * 96 / 254.0, params.GetSymbolSize(), 1e-9) << r.what;
        ASSERT_TRUE(maker.ReleaseGDIs(&m.dc, nullptr)) << r.what;
        EXPECT_EQ(penBefore, m.dc.GetCurrentPen()) << r.what;
        EXPECT_EQ(brushBefore, m.dc.GetCurrentBrush()) << r.what;
        EXPECT_EQ(WINDING, m.dc.GetPolyFillMode()) << r.what;
    }
}

TEST(GDIMaker, PrepareAgainReleaseAndTheDestructor)
{
    Memory m, other;
    CPen* penBefore = m.dc.GetCurrentPen();
    CBrush* brushBefore = m.dc.GetCurrentBrush();
    CTvGeoStyle s = Style();
    {
        CTvGDIMaker maker;
        EXPECT_FALSE(maker.PrepareGDIs(nullptr, nullptr, s, 2));
        EXPECT_FALSE(maker.ReleaseGDIs(&m.dc, nullptr));  // nothing prepared
        ASSERT_TRUE(maker.PrepareGDIs(&m.dc, nullptr, s, 2));
        s.m_nPenColor = RGB(0, 255, 0);
        // Preparing again replaces the objects; releasing gives back what
        // was selected before the first preparation.
        ASSERT_TRUE(maker.PrepareGDIs(&m.dc, nullptr, s, 1));
        EXPECT_EQ(RGB(0, 255, 0), m.dc.GetCurrentPen()->m_color);
        EXPECT_FALSE(maker.ReleaseGDIs(&other.dc, nullptr));
        ASSERT_TRUE(maker.ReleaseGDIs(&m.dc, nullptr));
        EXPECT_FALSE(maker.ReleaseGDIs(&m.dc, nullptr));
        EXPECT_EQ(penBefore, m.dc.GetCurrentPen());
        EXPECT_EQ(brushBefore, m.dc.GetCurrentBrush());
        // Left prepared: the destructor takes the objects out.
        ASSERT_TRUE(maker.PrepareGDIs(&m.dc, nullptr, s, 2));
    }
    EXPECT_EQ(penBefore, m.dc.GetCurrentPen());
    EXPECT_EQ(brushBefore, m.dc.GetCurrentBrush());
}

}  // namespace
