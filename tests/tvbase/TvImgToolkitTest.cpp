/*
 * Checks pixel-format tables, row sizes, grey-palette detection and colour arithmetic, all through
 * static calls that keep no state between the cases. Most tests walk a table of inputs and
 * expected results. COLORREF values hold red in the lowest byte, then green, then blue, which
 * matters when reading the hexadecimal constants.
 */
#include "tvbase/TvImgToolkit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(TvImgToolkit, TablesPerPixelFormat)
{
    struct Case {
        ImgPixelFormat format;
        int bits;
        int palette;
        // Five cells of 24 bits are 15 bytes, rounded up to 16; five of 4 bits are 20 bits, which
        // fit in one four-byte word.
        long alignedRowOf5;  // bytes of a 5-cell bitmap row
    } cases[] = {
        {ipf1Bit, 1, 2, 4},     {ipf4Bit, 4, 16, 4},     {ipf8Bit, 8, 256, 8},   {ipf16Bit, 16, 0, 12},
        {ipf24Bit, 24, 0, 16},  {ipf32Bit, 32, 0, 20},   {ipf64Bit, 64, 0, 40},  {ipfLong, 32, 0, 20},
        {ipfFloat, 32, 0, 20},  {ipfDouble, 64, 0, 40},  {static_cast<ImgPixelFormat>(2), 0, 0, 0},
    };
    // The cast value 2 gives zero in all three columns, so an unsupported format yields zeros
    // rather than a guess.
    for (const Case& c : cases) {
        EXPECT_EQ(c.bits, CTvImgToolkit::BitCount(c.format)) << c.format;
        EXPECT_EQ(c.palette, CTvImgToolkit::PaletteSize(c.format)) << c.format;
        EXPECT_EQ(c.alignedRowOf5, CTvImgToolkit::AlignWidth(c.format, 5)) << c.format;
    }
}

// The width is turned into bits and rounded up to whole 32-bit words. At one bit a cell, 32 cells
// fill a word exactly and the 33rd starts another, giving 8 bytes. Widths of zero or less give 0.
TEST(TvImgToolkit, AlignWidthRoundsToWholeWords)
{
    struct Case {
        ImgPixelFormat format;
        long width;
        long bytes;
    } cases[] = {
        {ipf1Bit, 1, 4},   {ipf1Bit, 32, 4},   {ipf1Bit, 33, 8},  {ipf4Bit, 8, 4},      {ipf4Bit, 9, 8},
        {ipf8Bit, 4, 4},   {ipf24Bit, 1, 4},   {ipf24Bit, 3, 12}, {ipf24Bit, 4, 12},    {ipf16Bit, 2, 4},
        {ipf8Bit, 0, 0},   {ipf8Bit, -3, 0},
        {ipfDouble, 3000000000L, 24000000000L},  // no 32-bit overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, CTvImgToolkit::AlignWidth(c.format, c.width)) << c.format << " x " << c.width;
}

TEST(TvImgToolkit, GreyPalettes)
{
    // Each inner list must hold three numbers, since the iterator reads red, green and blue
    // without checking for the end.
    auto palette = [](std::initializer_list<std::initializer_list<int>> entries) {
        CArray<PALETTEENTRY, PALETTEENTRY> a;
        for (const auto& e : entries) {
            auto it = e.begin();
            PALETTEENTRY p;
            p.peRed = static_cast<BYTE>(*it++);
            p.peGreen = static_cast<BYTE>(*it++);
            p.peBlue = static_cast<BYTE>(*it);
            p.peFlags = 0;
            a.Add(p);
        }
        return a;
    };
    CArray<PALETTEENTRY, PALETTEENTRY> ramp;
    for (int i = 0; i < 256; ++i) {
        PALETTEENTRY p = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        ramp.Add(p);
    }
    EXPECT_TRUE(CTvImgToolkit::IsGrayPalette(ramp));
    EXPECT_TRUE(CTvImgToolkit::IsGrayPalette(CArray<PALETTEENTRY, PALETTEENTRY>()));
    EXPECT_TRUE(CTvImgToolkit::IsGrayPalette(palette({{0, 0, 0}, {255, 255, 255}})));
    // Equal neighbours are allowed and steps may be uneven; the levels only must not fall from one
    // entry to the next.
    EXPECT_TRUE(CTvImgToolkit::IsGrayPalette(palette({{10, 10, 10}, {10, 10, 10}, {90, 90, 90}})));
    EXPECT_FALSE(CTvImgToolkit::IsGrayPalette(palette({{0, 0, 0}, {255, 0, 0}})));
    // A difference of one in a single channel is enough to refuse the palette, so there is no
    // tolerance.
    EXPECT_FALSE(CTvImgToolkit::IsGrayPalette(palette({{0, 0, 0}, {9, 9, 10}})));
    EXPECT_FALSE(CTvImgToolkit::IsGrayPalette(palette({{255, 255, 255}, {0, 0, 0}})));  // indexes do not order
    // A null pointer counts as an empty palette whatever the count says, and an empty palette
    // passes as grey.
    EXPECT_TRUE(CTvImgToolkit::IsGrayPalette(nullptr, 5));
}

// The number is a percentage of 255 added to each channel. For -10 the shift of 25.5 is rounded to
// 26 before it is taken off, so 100 becomes 74.
TEST(TvImgToolkit, BrightnessShiftsEveryChannel)
{
    struct Case {
        COLORREF in;
        int n;
        COLORREF out;
    } cases[] = {
        {RGB(10, 100, 200), 0, RGB(10, 100, 200)},
        {RGB(10, 100, 200), 10, RGB(36, 126, 226)},     // +25.5 -> 26
        {RGB(10, 100, 200), -10, RGB(0, 74, 174)},      // clamped at 0
        {RGB(10, 100, 200), 50, RGB(138, 228, 255)},    // clamped at 255
        {RGB(10, 100, 200), 300, RGB(255, 255, 255)},   // taken as 100
        {RGB(10, 100, 200), -100, RGB(0, 0, 0)},
        {0xFF000000u | RGB(1, 2, 3), 10, 0xFF000000u | RGB(27, 28, 29)},  // byte 3 kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, CTvImgToolkit::Brightness(c.in, c.n)) << std::hex << c.in << " " << std::dec << c.n;
}

// The factor is 1 + n / 100 about 128, with n limited to -100 to 100. At 100 the factor is 2, so
// 10 becomes -108 and is clamped to 0; at -100 it is 0 and each channel ends at 128.
TEST(TvImgToolkit, ContrastStretchesAboutMiddleGrey)
{
    struct Case {
        COLORREF in;
        int n;
        COLORREF out;
    } cases[] = {
        {RGB(10, 128, 250), 0, RGB(10, 128, 250)},
        {RGB(100, 128, 160), 50, RGB(86, 128, 176)},    // (c - 128) * 1.5 + 128
        {RGB(100, 128, 160), -50, RGB(114, 128, 144)},  // (c - 128) * 0.5 + 128
        {RGB(10, 128, 250), 100, RGB(0, 128, 255)},     // clamped
        {RGB(10, 128, 250), -100, RGB(128, 128, 128)},
        {RGB(10, 128, 250), -1000, RGB(128, 128, 128)}, // taken as -100
        {0x01000000u | RGB(100, 128, 160), 50, 0x01000000u | RGB(86, 128, 176)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, CTvImgToolkit::Contrast(c.in, c.n)) << std::hex << c.in << " " << std::dec << c.n;
}

// In 0x8410 red and blue are 16 of 31 and green is 32 of 63, which widen to 0x84 and 0x82. These
// table entries must convert exactly both ways.
TEST(TvImgToolkit, Color565RoundTripsWithinChannelPrecision)
{
    struct Case {
        unsigned long word;
        COLORREF rgb;
    };
    // Red in the high five bits, green in the middle six, blue in the low five.
    const Case cases[] = {{0xF800, 0x0000FF}, {0x07E0, 0x00FF00}, {0x001F, 0xFF0000}, {0xFFFF, 0xFFFFFF}, {0, 0},
                          {0x8410, 0x848284}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.rgb, CTvImgToolkit::Color565ToRGB(c.word)) << std::hex << c.word;
        EXPECT_EQ(c.word, CTvImgToolkit::RGBToColor565(c.rgb)) << std::hex << c.word;
    }
    for (COLORREF c : {0x123456u, 0xABCDEFu, 0x7F807Fu}) {
        const COLORREF back = CTvImgToolkit::Color565ToRGB(CTvImgToolkit::RGBToColor565(c));
        // Five-bit channels lie about 8 apart and six-bit green about 4 apart, so the permitted
        // errors are 4 and 2, half a step.
        EXPECT_LE(std::abs(int(back & 0xFF) - int(c & 0xFF)), 4) << std::hex << c;
        EXPECT_LE(std::abs(int((back >> 8) & 0xFF) - int((c >> 8) & 0xFF)), 2) << std::hex << c;
        EXPECT_LE(std::abs(int(back >> 16) - int(c >> 16)), 4) << std::hex << c;
    }
}

}  // namespace
