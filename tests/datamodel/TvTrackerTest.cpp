// The rubber-band tracker: what each shape draws and the result rectangle.
#include "datamodel/TvTracker.h"

#include "afx/Dc.h"

#include <gtest/gtest.h>

namespace {

// A 40 by 40 bitmap selected into its own memory device context and filled white, so a test can
// draw through dc and read the pixels back from bmp.
struct Canvas {
    CDC dc;
    CBitmap bmp;
    Canvas()
    {
        dc.CreateCompatibleDC(nullptr);
        bmp.CreateCompatibleBitmap(&dc, 40, 40);
        dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, 40, 40, RGB(255, 255, 255));
    }
    // Counts the pixels that are no longer white, so 0 means that nothing was drawn or that a
    // second drawing erased the first.
    int Changed() const
    {
        int n = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                n += bmp.GetPixel(x, y) != RGB(255, 255, 255) ? 1 : 0;
        return n;
    }
};

TEST(TvTracker, ResultRectangles)
{
    CTvTracker t;
    EXPECT_EQ(1, t.m_nType) << "a new tracker draws a rectangle";
    EXPECT_TRUE(CRect(t.m_rectExtra).IsRectNull());

    // Type 3 answers with the square around a circle centred on the drag's start. The drag from
    // (10, 10) to (13, 14) spans 3 by 4, so the radius is 5 and the square runs from 10 - 5 to 10
    // + 5 both ways.
    t.m_nType = 3;
    t.m_rect = CRect(10, 10, 13, 14);
    EXPECT_EQ(CRect(5, 5, 15, 15), t.GetResultRect());

    t.m_nType = 1;
    t.m_rect = CRect(20, 8, 12, 3);  // dragged up and left
    EXPECT_EQ(CRect(12, 3, 20, 8), t.GetResultRect());
    EXPECT_EQ(CPoint(20, 8), t.GetEndPoint());

    // A drag without width or height gives the empty rectangle. This holds for type 3 too,
    // although the distance dragged is 20.
    for (int type : {0, 1, 3}) {
        SCOPED_TRACE(type);
        t.m_nType = type;
        t.m_rect = CRect(10, 10, 10, 30);  // no width
        EXPECT_EQ(CRect(0, 0, 0, 0), t.GetResultRect());
        t.m_rect = CRect(10, 10, 30, 10);  // no height
        EXPECT_EQ(CRect(0, 0, 0, 0), t.GetResultRect());
    }
}

TEST(TvTracker, WhatEachShapeDraws)
{
    const CRect drag(5, 5, 25, 20);
    Canvas focus;
    focus.dc.DrawFocusRect(&drag);
    const int focusPixels = focus.Changed();
    // An empty reference image would let the pixel comparison below pass for a shape that draws
    // nothing.
    ASSERT_GT(focusPixels, 0);

    const struct {
        int type;
        bool focusRect;  // the same pixels as a focus rectangle
        bool drawsSome;
    } rows[] = {{1, true, true}, {7, true, true}, {4, false, false}, {0, false, true}, {2, false, true}, {3, false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        // A new canvas for each row keeps one shape's pixels out of the next row's count.
        Canvas cv;
        CTvTracker t;
        t.m_nType = r.type;
        t.DrawTrackerRect(&drag, nullptr, &cv.dc, nullptr);
        EXPECT_EQ(R2_COPYPEN, cv.dc.GetROP2()) << "the drawing mode is restored";
        if (!r.drawsSome) {
            EXPECT_EQ(0, cv.Changed());
            continue;
        }
        EXPECT_GT(cv.Changed(), 0);
        if (r.focusRect) {
            bool same = true;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    same = same && cv.bmp.GetPixel(x, y) == focus.bmp.GetPixel(x, y);
            EXPECT_TRUE(same);
        }
        // The inverting mode erases the band when it is drawn again.
        t.DrawTrackerRect(&drag, nullptr, &cv.dc, nullptr);
        EXPECT_EQ(0, cv.Changed());
    }
}

}  // namespace
