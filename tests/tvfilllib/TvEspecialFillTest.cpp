// Blending a bitmap onto a device context with an opacity.
#include "tvfilllib/TvEspecialFill.h"

#include "afx/Dc.h"

#include <gtest/gtest.h>

namespace {

// Fills a 4 by 3 target with one colour and blends a 2 by 2 bitmap of another colour onto it at
// (1, 1), once for each opacity.
TEST(TvEspecialFill, TransparentBitbltBlendsByOpacity)
{
    const COLORREF dst = RGB(10, 200, 30), src = RGB(110, 100, 230);
    // Each channel moves from the destination towards the source by the given percentage. At 25
    // that is 10 + 25 = 35, 200 - 25 = 175 and 30 + 50 = 80.
    const struct {
        long opacity;
        COLORREF want;
    } rows[] = {
        {50, RGB(60, 150, 130)},  // the mean of the two colours
        {100, src},
        {0, dst},
        {25, RGB(35, 175, 80)},
        {150, src},  // clamped to 100
        {-5, dst},   // clamped to 0
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.opacity);
        CDC target;
        target.CreateCompatibleDC(nullptr);
        CBitmap tb;
        tb.CreateCompatibleBitmap(&target, 4, 3);
        target.SelectObject(&tb);
        target.FillSolidRect(0, 0, 4, 3, dst);
        CDC mem;
        mem.CreateCompatibleDC(&target);
        CBitmap sb;
        sb.CreateCompatibleBitmap(&mem, 2, 2);
        mem.SelectObject(&sb);
        mem.FillSolidRect(0, 0, 2, 2, src);
        ASSERT_TRUE(CTvEspecialFill::TransparentBitblt(&target, &sb, 1, 1, 2, 2, r.opacity));
        // The blend covers (1, 1) to (2, 2), so both its corners must change, while (0, 0) and (3,
        // 1) just outside keep the old colour.
        EXPECT_EQ(r.want, target.GetPixel(1, 1));
        EXPECT_EQ(r.want, target.GetPixel(2, 2));
        EXPECT_EQ(dst, target.GetPixel(0, 0));
        EXPECT_EQ(dst, target.GetPixel(3, 1));
    }
}

TEST(TvEspecialFill, HalfOfAnOddSumRoundsAwayFromTheDestination)
{
    CDC target;
    target.CreateCompatibleDC(nullptr);
    CBitmap tb;
    tb.CreateCompatibleBitmap(&target, 1, 1);  // black
    target.SelectObject(&tb);
    CBitmap sb;
    sb.CreateCompatibleBitmap(&target, 1, 1);
    CDC mem;
    mem.CreateCompatibleDC(&target);
    mem.SelectObject(&sb);
    mem.FillSolidRect(0, 0, 1, 1, RGB(255, 1, 0));
    ASSERT_TRUE(CTvEspecialFill::TransparentBitblt(&target, &sb, 0, 0, 1, 1, 50));
    // Over black at 50 percent, 255 gives 127.5 and 1 gives 0.5; these round up to 128 and 1, away
    // from the destination's 0.
    EXPECT_EQ(RGB(128, 1, 0), target.GetPixel(0, 0));
}

TEST(TvEspecialFill, ClipsToTheTargetAndRefusesMissingObjects)
{
    CDC target;
    target.CreateCompatibleDC(nullptr);
    CBitmap tb;
    tb.CreateCompatibleBitmap(&target, 3, 3);
    target.SelectObject(&tb);
    CRgn clip;
    // The right edge of a region is exclusive, so this one admits only column 0.
    clip.CreateRectRgn(0, 0, 1, 3);
    target.SelectClipRgn(&clip);
    CBitmap sb;
    sb.CreateCompatibleBitmap(&target, 5, 5);
    CDC mem;
    mem.CreateCompatibleDC(&target);
    mem.SelectObject(&sb);
    mem.FillSolidRect(0, 0, 5, 5, RGB(200, 200, 200));
    // Partly outside the surface and the clip: no fault, only the clip column.
    ASSERT_TRUE(CTvEspecialFill::TransparentBitblt(&target, &sb, -2, -2, 5, 5, 100));
    EXPECT_EQ(RGB(200, 200, 200), target.GetPixel(0, 0));
    EXPECT_EQ(RGB(200, 200, 200), target.GetPixel(0, 2));
    // A 5 by 5 bitmap placed at (-2, -2) reaches pixel (2, 2) and would cover the whole target, so
    // it is the clip alone that keeps this pixel black.
    EXPECT_EQ(RGB(0, 0, 0), target.GetPixel(1, 0));
    // A missing device context or bitmap is reported by a false return.
    EXPECT_FALSE(CTvEspecialFill::TransparentBitblt(nullptr, &sb, 0, 0, 1, 1, 50));
    EXPECT_FALSE(CTvEspecialFill::TransparentBitblt(&target, nullptr, 0, 0, 1, 1, 50));
}

}  // namespace
