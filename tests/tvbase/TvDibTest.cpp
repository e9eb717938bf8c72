/*
 * Tests the row size of 24-bit images and the shrinking of such images by averaging. Source images
 * come from a helper whose channel values depend on the pixel's position, so the expected means
 * can be worked out by hand.
 */
#include "tvbase/TvDib.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 24-bit image whose pixel (x, y) is (blue x, green y, red 7).
std::vector<BYTE> Ramp(long w, long h, long stride)
{
    // The filler 0xEE stays in the row padding, so an average that took in padding bytes would
    // come out wrong.
    std::vector<BYTE> v(static_cast<size_t>(stride * h), 0xEE);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            BYTE* p = &v[static_cast<size_t>(y * stride + x * 3)];
            p[0] = static_cast<BYTE>(x * 10);
            p[1] = static_cast<BYTE>(y * 10);
            p[2] = 7;
        }
    return v;
}

TEST(TvDib, RowBytesAreWholeWords)
{
    // Rows take three bytes a pixel, rounded up to a multiple of four: 5 pixels need 15 bytes and
    // get 16. Widths of zero or less give 0.
    const long cases[][2] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {0, 0}, {-3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c[1], CTvDib::RowBytes24(c[0])) << c[0];
}

TEST(TvDib, ShrinkAveragesTheCoveredPixels)
{
    // 4 × 4 down to 2 × 2: each pixel is the mean of a 2 × 2 block.
    const std::vector<BYTE> src = Ramp(4, 4, 12);
    std::vector<BYTE> dst(static_cast<size_t>(CTvDib::RowBytes24(2) * 2), 0xAA);
    ASSERT_TRUE(CTvDib::ShrinkData(src.data(), 4, 4, dst.data(), 2, 2));
    // Blue in the first block averages 0 and 10 to 5, and in the next 20 and 30 to 25; green does
    // the same by rows.
    const BYTE expect[2][2][3] = {{{5, 5, 7}, {25, 5, 7}}, {{5, 25, 7}, {25, 25, 7}}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(expect[y][x][k], dst[static_cast<size_t>(y * 8 + x * 3 + k)]) << x << "," << y << "," << k;
        EXPECT_EQ(0, dst[static_cast<size_t>(y * 8 + 6)]);  // padding zeroed
        EXPECT_EQ(0, dst[static_cast<size_t>(y * 8 + 7)]);
    }
}

TEST(TvDib, ShrinkReadsRowsOfTheGivenLength)
{
    // Three pixels of a block with 64-byte rows, shrunk to one pixel.
    const std::vector<BYTE> src = Ramp(3, 3, 64);
    BYTE dst[4] = {1, 2, 3, 4};
    // The last argument replaces the default row length. Packed 12-byte rows would take the second
    // row from filler instead of offset 64.
    ASSERT_TRUE(CTvDib::ShrinkData(src.data(), 3, 3, dst, 1, 1, 64));
    EXPECT_EQ(10, dst[0]);
    EXPECT_EQ(10, dst[1]);
    EXPECT_EQ(7, dst[2]);
    EXPECT_EQ(0, dst[3]);
}

TEST(TvDib, ShrinkRefusesBadArguments)
{
    BYTE src[12] = {}, dst[12] = {9};
    EXPECT_FALSE(CTvDib::ShrinkData(nullptr, 1, 1, dst, 1, 1));
    EXPECT_FALSE(CTvDib::ShrinkData(src, 1, 1, nullptr, 1, 1));
    EXPECT_FALSE(CTvDib::ShrinkData(src, 0, 1, dst, 1, 1));
    EXPECT_FALSE(CTvDib::ShrinkData(src, 1, 1, dst, 1, -1));
    // The 9 set at the start shows that refused calls wrote nothing to the first output byte.
    EXPECT_EQ(9, dst[0]);
}

}  // namespace
