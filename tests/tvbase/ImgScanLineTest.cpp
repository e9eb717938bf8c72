/*
 * Checks a raster row buffer that stores cells of 1 to 64 bits, integer or floating point, in a
 * byte array. The pixel format and cell count say how the bytes are read, while the byte count
 * limits which cells can be reached and the array may hold spare bytes beyond it. The tests pin
 * the byte layout by looking at the raw data, then the conversions of SetValue and GetValue, the
 * refusal of cells outside the row and the exchange of colour bytes.
 */
#include "tvbase/ImgScanLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(ImgScanLine, RowBytesPerFormat)
{
    // Bits are rounded up to whole bytes: 9 one-bit cells take 2 bytes, as do 3 four-bit cells. A
    // negative cell count or an unknown format gives 0.
    struct Case {
        ImgPixelFormat format;
        long cells;
        long bytes;
    } cases[] = {
        {ipf1Bit, 0, 0},    {ipf1Bit, 1, 1},    {ipf1Bit, 8, 1},     {ipf1Bit, 9, 2},   {ipf4Bit, 1, 1},
        {ipf4Bit, 2, 1},    {ipf4Bit, 3, 2},    {ipf8Bit, 5, 5},     {ipf16Bit, 5, 10}, {ipf24Bit, 5, 15},
        {ipf32Bit, 5, 20},  {ipf64Bit, 5, 40},  {ipfLong, 5, 20},    {ipfFloat, 5, 20}, {ipfDouble, 5, 40},
        {ipf8Bit, -1, 0},   {static_cast<ImgPixelFormat>(7), 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, CImgScanLine::RowBytes(c.format, c.cells)) << c.format << " x " << c.cells;
}

TEST(ImgScanLine, CreateSizesTheRowAndItsSpareBytes)
{
    // Ten cells of 3 bytes make a row of 30 bytes; the 3 spare bytes count towards the size but
    // not towards the byte count.
    CImgScanLine line(ipf24Bit, 10, 3);
    EXPECT_EQ(ipf24Bit, line.GetPixelFormat());
    EXPECT_EQ(10, line.GetCellCount());
    EXPECT_EQ(30, line.GetByteCount());
    EXPECT_EQ(33, line.GetSize());
    for (long i = 0; i < line.GetSize(); ++i)
        ASSERT_EQ(0, line.GetData()[i]);

    EXPECT_FALSE(line.Create(static_cast<ImgPixelFormat>(12), 4));
    EXPECT_FALSE(line.Create(ipf8Bit, -1));
    EXPECT_EQ(ipf24Bit, line.GetPixelFormat());  // unchanged
    EXPECT_EQ(33, line.GetSize());
}

TEST(ImgScanLine, ByteCountNeverExceedsTheArray)
{
    CImgScanLine line;
    line.SetPixelFormat(ipf8Bit);
    line.SetCellCount(100);
    ASSERT_TRUE(line.SetByteCount(100));  // grows the array
    EXPECT_EQ(100, line.GetSize());
    line.GetData()[99] = 7;
    ASSERT_TRUE(line.SetSize(50));        // shrinking cuts the byte count
    EXPECT_EQ(50, line.GetByteCount());
    // Cell 60 is below the cell count of 100 but beyond the 50 remaining bytes, so the byte count
    // decides.
    EXPECT_EQ(0u, line.GetPixel(60));     // cell past the bytes
    EXPECT_FALSE(line.SetPixel(60, 1));
    ASSERT_TRUE(line.SetSize(120));       // growing keeps it
    EXPECT_EQ(50, line.GetByteCount());
    // This byte held 7 before the array shrank; growing again must not bring the old value back.
    EXPECT_EQ(0, line.GetData()[99]);     // new bytes are zero
    line.SetCellCount(-5);
    EXPECT_EQ(0, line.GetCellCount());
    // One more than the largest 32-bit signed value is refused and the size stays as it was. The
    // addition itself relies on a long wider than 32 bits.
    EXPECT_FALSE(line.SetSize(static_cast<long>(INT32_MAX) + 1));
    EXPECT_EQ(120, line.GetSize());
}

TEST(ImgScanLine, PacksCellsAsRasterRows)
{
    {
        // The first cell sits in the highest bit of a byte. Cell 9 is therefore 0x40 of byte 1 and
        // cell 15 is 0x01, together 0x41.
        CImgScanLine line(ipf1Bit, 16);
        line.SetPixel(0, 1);
        line.SetPixel(9, 1);
        line.SetPixel(15, 3);  // only the low bit counts
        EXPECT_EQ(0x80, line.GetData()[0]);
        EXPECT_EQ(0x41, line.GetData()[1]);
        line.SetPixel(0, 0);
        EXPECT_EQ(0x00, line.GetData()[0]);
        EXPECT_EQ(1u, line.GetPixel(9));
        EXPECT_EQ(0u, line.GetPixel(10));
    }
    {
        // The even cell takes the high half of its byte. 0x1F is cut to 0xF, so cell 2 turns byte
        // 1 into 0xF0.
        CImgScanLine line(ipf4Bit, 3);
        line.SetPixel(0, 0xA);
        line.SetPixel(1, 0x5);
        line.SetPixel(2, 0x1F);
        EXPECT_EQ(0xA5, line.GetData()[0]);
        EXPECT_EQ(0xF0, line.GetData()[1]);
        EXPECT_EQ(0xAu, line.GetPixel(0));
        EXPECT_EQ(0x5u, line.GetPixel(1));
    }
    {
        // Multi-byte cells store the low byte first; cell 1 starts at byte 2.
        CImgScanLine line(ipf16Bit, 2);
        line.SetPixel(1, 0x1234);
        EXPECT_EQ(0x34, line.GetData()[2]);
        EXPECT_EQ(0x12, line.GetData()[3]);
    }
    {
        // 24-bit cells: blue, green, red bytes; the pixel reads blue low.
        CImgScanLine line(ipf24Bit, 2);
        unsigned char* p = line.GetData();
        p[3] = 0x11;  // blue
        p[4] = 0x22;  // green
        p[5] = 0x33;  // red
        EXPECT_EQ(0x332211u, line.GetPixel(1));
        // The cell has room for three bytes, so the top byte 0xFF is dropped.
        line.SetPixel(0, 0xFFAABBCC);
        EXPECT_EQ(0xCC, p[0]);
        EXPECT_EQ(0xBB, p[1]);
        EXPECT_EQ(0xAA, p[2]);
        EXPECT_EQ(0x11, p[3]);  // the next cell is untouched
    }
    {
        CImgScanLine line(ipf64Bit, 1);
        line.SetPixel(0, 0x0102030405060708ul);
        EXPECT_EQ(0x08, line.GetData()[0]);
        EXPECT_EQ(0x01, line.GetData()[7]);
        EXPECT_EQ(0x0102030405060708ul, line.GetPixel(0));
    }
}

TEST(ImgScanLine, ValuesFollowTheSignOfTheFormat)
{
    // Fractions are cut towards zero, then narrow formats keep the low bits: 300.7 becomes 300 and
    // reads 300 - 256 = 44 from 8 bits. 8-bit cells read back unsigned and 16-bit cells signed, so
    // -1 gives 255 in one and -1 in the other. 64-bit cells clamp 1e30 to the limit of their range
    // instead of wrapping, and a NaN stored in an integer cell becomes 0.
    struct Case {
        ImgPixelFormat format;
        double stored;
        double read;
    } cases[] = {
        {ipf1Bit, 1, 1},           {ipf4Bit, 15, 15},        {ipf8Bit, 255, 255},      {ipf8Bit, 300.7, 44},
        {ipf8Bit, -1, 255},        {ipf16Bit, -1, -1},       {ipf16Bit, 65535, -1},    {ipf16Bit, -1.9, -1},
        {ipf24Bit, 0xABCDEF, 0xABCDEF},                      {ipf32Bit, -7, -7},       {ipfLong, -123456, -123456},
        {ipfLong, 2147483648.0, -2147483648.0},              {ipf64Bit, -5e12, -5e12}, {ipf64Bit, 1e30, 9.2233720368547758e18},
        {ipf64Bit, -1e30, -9.2233720368547758e18},           {ipfFloat, 0.1, 0.1f},    {ipfDouble, 0.1, 0.1},
        {ipfLong, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        // The middle of three cells is written so that a spill to either side shows; in the 1-bit
        // and 4-bit formats the cells share bytes.
        CImgScanLine line(c.format, 3);
        ASSERT_TRUE(line.SetValue(1, c.stored)) << c.format;
        EXPECT_EQ(c.read, line.GetValue(1)) << c.format << " stored " << c.stored;
        EXPECT_EQ(0.0, line.GetValue(0)) << c.format;  // neighbours untouched
        EXPECT_EQ(0.0, line.GetValue(2)) << c.format;
    }
    CImgScanLine grid(ipfDouble, 1);
    grid.SetValue(0, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isinf(grid.GetValue(0)));
    // A double cell has no integer pixel: the write is refused and the read gives 0, although the
    // cell holds infinity.
    EXPECT_FALSE(grid.SetPixel(0, 1));
    EXPECT_EQ(0u, grid.GetPixel(0));
}

TEST(ImgScanLine, CellsOutsideTheLineAreNotTouched)
{
    CImgScanLine line(ipf32Bit, 4, 4);  // 16 bytes of row, 4 spare
    for (long cell : {-1L, 4L, 5L, 1000000L}) {
        EXPECT_FALSE(line.SetPixel(cell, 1)) << cell;
        EXPECT_FALSE(line.SetValue(cell, 1)) << cell;
        EXPECT_EQ(0u, line.GetPixel(cell)) << cell;
        EXPECT_EQ(0.0, line.GetValue(cell)) << cell;
    }
    // A cell count larger than the bytes hold: the cells past the bytes
    // are outside.
    line.SetCellCount(10);
    // Ten cells would need 40 bytes but the row still has 16. Cell 3 fills bytes 12 to 15; cell 4
    // would start at byte 16, in the spare bytes, which must stay zero.
    EXPECT_TRUE(line.SetPixel(3, 9));
    EXPECT_FALSE(line.SetPixel(4, 9));
    for (long i = 16; i < line.GetSize(); ++i)
        EXPECT_EQ(0, line.GetData()[i]);
}

TEST(ImgScanLine, SwapBlueRedExchangesTheFirstAndThirdByte)
{
    CImgScanLine rgb(ipf24Bit, 2);
    rgb.SetPixel(0, 0x010203);
    rgb.SetPixel(1, 0x0A0B0C);
    rgb.SwapBlueRed();
    EXPECT_EQ(0x030201u, rgb.GetPixel(0));
    EXPECT_EQ(0x0C0B0Au, rgb.GetPixel(1));

    CImgScanLine rgba(ipf32Bit, 1);
    // The bytes are 11 22 33 44 in memory. Exchanging the first and third gives 33 22 11 44, and
    // the fourth byte keeps its place.
    rgba.SetPixel(0, 0x44332211);
    rgba.SwapBlueRed();
    EXPECT_EQ(0x44112233u, rgba.GetPixel(0));

    // A 16-bit cell has no third byte to exchange, so the call leaves it alone.
    CImgScanLine grey(ipf16Bit, 1);
    grey.SetPixel(0, 0x1234);
    grey.SwapBlueRed();
    EXPECT_EQ(0x1234u, grey.GetPixel(0));
}

}  // namespace
