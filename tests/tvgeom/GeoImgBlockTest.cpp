/*
 * Exercises raster storage from the block layout up to the coded stream. The header tests derive
 * row, block and count figures from a pixel format and size; the block tests then write cells
 * through one accessor and read them back through another, through scan lines or as raw bytes, so
 * that packing and number conversion are both pinned down. The coding tests encode a block, decode
 * into a second one of the same layout and compare, then feed in damaged input. Colour adjustment
 * comes last. The tests share no state, except that one deliberately reuses cell buffers freed by
 * earlier blocks.
 */
#include "support/TvTestSupport.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvByteArray.h"
#include "tvgeom/tvgeom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// ---- header ------------------------------------------------------------------------

TEST(ElemImgHeader, SetupDerivesRowsBlocksAndCounts)
{
    struct Case {
        ImgPixelFormat format;
        unsigned long width, height;
        long blockSize;
        long rowBytes, blockBytes, colBlocks, rowBlocks;
    };
    // First row: 17 one-bit pixels need 3 bytes, a block of 8 by 8 needs 1 byte times 8 rows, and
    // 17 columns take 3 blocks where 5 rows take 1. Partial blocks count as whole: 257 rows in
    // blocks of 256 give 2, and 10 cells in blocks of 4 give 3.
    const Case cases[] = {
        {ipf1Bit, 17, 5, 8, 3, 8, 3, 1},        {ipf4Bit, 3, 3, 64, 2, 32 * 64, 1, 1},
        {ipf24Bit, 256, 257, 256, 768, 768 * 256, 1, 2}, {ipfDouble, 10, 10, 4, 80, 128, 3, 3},
        {ipfLong, 1, 1, 1, 4, 4, 1, 1},
    };
    for (const Case& c : cases) {
        CElemImgHeader h;
        ASSERT_TRUE(h.Setup(c.format, c.width, c.height, c.blockSize)) << c.format;
        EXPECT_EQ(c.rowBytes, h.GetRowBytes()) << c.format;
        EXPECT_EQ(c.blockBytes, h.GetBlockBytes()) << c.format;
        EXPECT_EQ(c.colBlocks, h.GetColBlocks()) << c.format;
        EXPECT_EQ(c.rowBlocks, h.GetRowBlocks()) << c.format;
    }
    CElemImgHeader h;
    // Neither an unlisted pixel format nor a block size of 0 is accepted.
    EXPECT_FALSE(h.Setup(static_cast<ImgPixelFormat>(7), 10, 10, 8));
    EXPECT_FALSE(h.Setup(ipf8Bit, 10, 10, 0));
    // A block table that would not fit 32-bit counts.
    EXPECT_FALSE(h.Setup(ipf8Bit, 4000000000ul, 4000000000ul, 1));
    // This header has seen only refused setups, so the colour read here is its default, white.
    EXPECT_EQ(0xFFFFFFu, h.GetBackColor());
}

TEST(ElemImgHeader, LinkFileNameIsCutOnACharacterBoundary)
{
    CElemImgHeader h;
    // Each of the two characters takes two bytes, so the whole name is 257 bytes. The first one
    // still fits, 253 + 2 = 255, and the second is dropped whole instead of leaving a stray lead
    // byte at the end.
    std::string longName(253, 'a');
    CString name = CString(longName.c_str()) + CString("北京");  // 253 + 4 bytes
    h.SetLinkFileName(name);
    EXPECT_EQ(255, h.GetLinkFileName().GetLength());
    EXPECT_EQ(CString(longName.c_str()) + CString("北"), h.GetLinkFileName());
}

// ---- cells ---------------------------------------------------------------------------

TEST(GeoImgBlock, ValuesRoundTripInEveryFormat)
{
    struct Case {
        ImgPixelFormat format;
        double in;
        double out;
    };
    // Values are cut to the cell's width: 17 keeps its low four bits, 1; 300.7 loses its fraction
    // and then keeps the low byte, 300 - 256 = 44. 16-bit cells are read as signed, so 65535 comes
    // back as -1.
    const Case cases[] = {
        {ipf1Bit, 1, 1},       {ipf1Bit, 3, 1},         {ipf4Bit, 13, 13},         {ipf4Bit, 17, 1},
        {ipf8Bit, 300.7, 44},  {ipf16Bit, -5, -5},      {ipf16Bit, 65535, -1},     {ipf24Bit, 0x123456, 0x123456},
        {ipf32Bit, -7, -7},    {ipfLong, -123456, -123456}, {ipf64Bit, -1e12, -1e12}, {ipfFloat, 1.5, 1.5},
        {ipfDouble, -9999.25, -9999.25},
    };
    for (const Case& c : cases) {
        CGeoImgBlock b;
        // Create takes rows before columns, whereas the cell calls take x before y: this block has
        // columns 0 to 4 and rows 0 to 3.
        ASSERT_TRUE(b.Create(c.format, 4, 5)) << c.format;
        b.SetValue(3, 2, c.in);
        EXPECT_DOUBLE_EQ(c.out, b.GetValue(3, 2)) << c.format;
        // The left neighbour shares a byte with the written cell in the packed formats and must
        // not pick up any of its bits.
        EXPECT_DOUBLE_EQ(0.0, b.GetValue(2, 2)) << c.format;
        EXPECT_TRUE(b.IsModified());
    }
}

TEST(GeoImgBlock, PackedCellsAndColours)
{
    CGeoImgBlock bits;
    ASSERT_TRUE(bits.Create(ipf1Bit, 2, 10));
    // Ten one-bit cells fill 2 bytes, so row 1 begins at byte 2. The first cell of a byte is its
    // highest bit: column 0 gives 0x80 in byte 2, and column 9 is the second bit of byte 3, 0x40.
    EXPECT_EQ(2, bits.GetRowLength());
    bits.SetPixel(0, 1, 1);
    bits.SetPixel(9, 1, 1);
    EXPECT_EQ(0x80, bits.GetData()[2]);
    EXPECT_EQ(0x40, bits.GetData()[3]);

    CGeoImgBlock nibbles;
    ASSERT_TRUE(nibbles.Create(ipf4Bit, 1, 3));
    nibbles.SetPixel(0, 0, 0xA);
    nibbles.SetPixel(1, 0, 0xB);
    nibbles.SetPixel(2, 0, 0xC);
    // The first cell of a pair sits in the high half of the byte. With three cells the low half of
    // byte 1 has no cell and stays 0.
    EXPECT_EQ(0xAB, nibbles.GetData()[0]);
    EXPECT_EQ(0xC0, nibbles.GetData()[1]);

    // 24-bit cells take colour values and store blue, green, red.
    CGeoImgBlock rgb;
    ASSERT_TRUE(rgb.Create(ipf24Bit, 1, 1));
    // RGB puts red in the low byte, 0x030201, which is the reverse of the stored byte order; the
    // reads below must turn it round again.
    rgb.SetPixel(0, 0, RGB(1, 2, 3));
    EXPECT_EQ(3, rgb.GetData()[0]);
    EXPECT_EQ(2, rgb.GetData()[1]);
    EXPECT_EQ(1, rgb.GetData()[2]);
    EXPECT_EQ(RGB(1, 2, 3), rgb.GetPixel(0, 0));
    EXPECT_EQ(static_cast<int>(RGB(1, 2, 3)), rgb.GetRGBValue(0, 0));

    // Outside the block: 0, nothing written.
    rgb.SetModifiedFlag(FALSE);
    // The block is a single cell, so x = 1 is just past its row and y = -1 lies above it. The flag
    // was cleared first because the earlier write to the cell would otherwise hide a stray change.
    rgb.SetPixel(1, 0, 5);
    rgb.SetValue(0, -1, 5);
    EXPECT_FALSE(rgb.IsModified());
    EXPECT_EQ(0u, rgb.GetPixel(-1, 0));
}

TEST(GeoImgBlock, TypedAccessConvertsTheNumber)
{
    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipfFloat, 2, 2));
    b.SetShortValue(0, 0, -3);
    EXPECT_FLOAT_EQ(-3.0f, b.GetFloatValue(0, 0));
    // The float cell holds 300.9 and the fraction goes only on reading, by truncation: the integer
    // reads give 300, not 301.
    b.SetDoubleValue(1, 0, 300.9);
    EXPECT_EQ(44, b.GetByteValue(1, 0));  // 300, low byte
    EXPECT_EQ(300, b.GetLongValue(1, 0));
    EXPECT_EQ(300, b.GetShortValue(1, 0));
}

TEST(GeoImgBlock, ScanLinesCopyAcrossUnalignedPositions)
{
    for (ImgPixelFormat f : {ipf1Bit, ipf4Bit, ipf8Bit, ipf24Bit, ipfDouble}) {
        CGeoImgBlock b;
        ASSERT_TRUE(b.Create(f, 3, 13));
        for (long x = 0; x < 13; ++x)
            b.SetValue(x, 1, x % 2 == 0 ? 1 : 0);
        // Cells 3 to 12 of row 1 into a line of 12 cells from position 2.
        CImgScanLine line(f, 12);
        // Ten cells, columns 3 to 12, land in positions 2 to 11, so block and line end together.
        // In the packed formats source and target start at different bits of a byte, which rules
        // out a plain byte copy.
        ASSERT_TRUE(b.GetScanLine(1, 3, line, 2));
        // A line reads 24-bit cells as blue | green << 8 | red << 16.
        const double one = f == ipf24Bit ? 65536.0 : 1.0;
        for (long k = 0; k < 12; ++k) {
            // Position k holds column k + 1 of the block: position 2 is column 3, odd and so 0,
            // and position 3 is column 4, which is set. Positions 0 and 1 were not written.
            const double expected = k < 2 ? 0.0 : ((k - 2 + 3) % 2 == 0 ? one : 0.0);
            EXPECT_DOUBLE_EQ(expected, line.GetValue(k)) << f << " cell " << k;
        }
        // Back into row 2 from column 5: cells 5 to 12 take line cells 0 to 7.
        CGeoImgBlock c;
        ASSERT_TRUE(c.Create(f, 3, 13));
        ASSERT_TRUE(c.SetScanLine(2, 5, line, 0));
        // Dividing by one turns the 65536 a line reads for a 24-bit cell back into the 1 the block
        // reads. Columns 0 to 4 lie before the copy and remain 0.
        for (long x = 0; x < 13; ++x)
            EXPECT_DOUBLE_EQ(x < 5 ? 0.0 : line.GetValue(x - 5) / one, c.GetValue(x, 2)) << f << " column " << x;
        // Row 3 is past the last of the three rows.
        EXPECT_FALSE(c.SetScanLine(3, 0, line, 0));
        // With 13 cells this line is long enough, so the refusal comes from its differing pixel
        // format alone.
        CImgScanLine other(f == ipf8Bit ? ipf16Bit : ipf8Bit, 13);
        EXPECT_FALSE(c.GetScanLine(0, 0, other, 0));
    }
}

TEST(GeoImgBlock, ABufferFreedByOneBlockStartsZeroedInTheNext)
{
    // Freed cell buffers are kept for reuse; the next block of that size must
    // still start with every cell 0, whichever way it gets its cells.
    for (int round = 0; round < 3; ++round) {
        {
            // Two buffers full of non-zero cells are given up here, one by the destructor at the
            // end of the scope and one by Empty. Both have the size the blocks below ask for.
            CGeoImgBlock old;
            ASSERT_TRUE(old.Create(ipfLong, 16, 16));
            old.Fill(-7);
            CGeoImgBlock emptied;
            ASSERT_TRUE(emptied.Create(ipfLong, 16, 16));
            emptied.Fill(3);
            emptied.Empty();
            EXPECT_FALSE(emptied.HasData());
        }
        CGeoImgBlock created;
        ASSERT_TRUE(created.Create(ipfLong, 16, 16));
        // The second way to get cells: format, size and row length are set one by one before Init.
        // A row of 16 cells of 4 bytes gives the length 64.
        CGeoImgBlock inited;
        inited.SetPixelFormat(ipfLong);
        inited.SetSize(16, 16);
        inited.SetRowLength(64);
        ASSERT_TRUE(inited.Init());
        for (CGeoImgBlock* b : {&created, &inited}) {
            ASSERT_EQ(16 * 64, b->GetDataSize());
            // The raw bytes are checked, not the cell values, so leftovers anywhere in the buffer
            // show up.
            const BYTE* d = b->GetData();
            EXPECT_TRUE(std::all_of(d, d + b->GetDataSize(), [](BYTE c) { return c == 0; })) << round;
        }
    }
}

TEST(GeoImgBlock, ExtremesPassOverTheNoValueAndThePadding)
{
    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipfFloat, 4, 4));
    b.Fill(-9999);
    // With no measured cell at all, both calls hand back the no-value itself.
    EXPECT_DOUBLE_EQ(-9999, b.GetMinZ(-9999));
    EXPECT_DOUBLE_EQ(-9999, b.GetMaxZ(-9999));
    b.SetValue(0, 0, 5);
    b.SetValue(1, 1, -2);
    b.SetValue(3, 3, 100);  // outside the valid part below
    // Cutting the valid part to 3 by 3 leaves out the cell (3, 3), so the maximum is 5 and not
    // 100. The cells still at -9999 do not count towards the minimum, which is -2.
    b.SetValidSize(3, 3);
    EXPECT_DOUBLE_EQ(-2, b.GetMinZ(-9999));
    EXPECT_DOUBLE_EQ(5, b.GetMaxZ(-9999));
}

// ---- grid coding ---------------------------------------------------------------------

TEST(GeoImgBlock, GridCodingIsLosslessForTheIntegerFormats)
{
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (ImgPixelFormat f : {ipf4Bit, ipf8Bit, ipf16Bit, ipf32Bit, ipfLong, ipf64Bit}) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            CGeoImgBlock b;
            ASSERT_TRUE(b.Create(f, 32, 31));
            for (long y = 0; y < 32; ++y)
                for (long x = 0; x < 31; ++x) {
                    double v;
                    if (pattern == 0)
                        v = x + y;  // smooth: coded shorter than raw
                    else if (pattern == 1)
                        v = static_cast<double>(static_cast<int32_t>(rng()));  // noise: kept raw
                    else
                        v = (x + y) % 5 == 0 ? -9999 : (x * y) % 13;  // with no-values
                    // Narrow formats store only part of v, for example -9999 in a 4-bit cell. For
                    // that reason the check below compares the two blocks' bytes and not the
                    // numbers put in.
                    b.SetValue(x, y, v);
                }
            CTvByteArray coded;
            const int n = b.Encode(CElemDataEnc::encGridDEM, coded, -9999);
            ASSERT_GT(n, 0) << f;
            EXPECT_EQ(n, coded.GetSize());
            // 4-bit cells are left out of the size check: x + y runs up to 61 and wraps at 16, so
            // the stored pattern is not smooth.
            if (pattern == 0 && f != ipf4Bit) {
                EXPECT_LT(n, b.GetDataSize()) << f;
            }
            CGeoImgBlock d;
            ASSERT_TRUE(d.Create(f, 32, 31));
            ASSERT_TRUE(d.Decode(CElemDataEnc::encGridDEM, coded, 0)) << f << " pattern " << pattern;
            // Comparing whole buffers also covers the bytes that hold no full cell, such as the
            // end of a 4-bit row of 31 cells.
            EXPECT_EQ(0, std::memcmp(b.GetData(), d.GetData(), static_cast<size_t>(b.GetDataSize())))
                << f << " pattern " << pattern;
        }
    }
}

TEST(GeoImgBlock, GridCodingRefusesOtherFormatsAndDamage)
{
    CGeoImgBlock real;
    ASSERT_TRUE(real.Create(ipfFloat, 4, 4));
    CTvByteArray coded;
    // Floating-point cells are refused with -1, a value that cannot be mistaken for a byte count.
    EXPECT_EQ(-1, real.Encode(CElemDataEnc::encGridDEM, coded, -9999));

    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipf16Bit, 16, 16));
    for (long y = 0; y < 16; ++y)
        for (long x = 0; x < 16; ++x)
            b.SetValue(x, y, x * 3 - y);
    ASSERT_GT(b.Encode(CElemDataEnc::encGridDEM, coded, -9999), 0);
    CGeoImgBlock d;
    ASSERT_TRUE(d.Create(ipf16Bit, 16, 16));
    // The stream is intact here; only the coding asked for differs from the one that wrote it.
    EXPECT_FALSE(d.Decode(CElemDataEnc::encZip, coded, 0));
    // Another layout, a truncated stream and a flipped byte all fail.
    CGeoImgBlock other;
    // Same pixel format with 8 columns in place of 16: a stream decodes only into the layout it
    // was made from.
    ASSERT_TRUE(other.Create(ipf16Bit, 16, 8));
    EXPECT_FALSE(other.Decode(CElemDataEnc::encGridDEM, coded, 0));
    CTvByteArray cut;
    cut.SetBytes(coded.GetData(), coded.GetSize() - 3);
    EXPECT_FALSE(d.Decode(CElemDataEnc::encGridDEM, cut, 0));
    CTvByteArray flipped;
    flipped.SetBytes(coded.GetData(), coded.GetSize());
    // The exclusive or with 0x55 inverts four bits, so the byte is certain to differ whatever it
    // held.
    flipped[coded.GetSize() / 2] ^= 0x55;
    EXPECT_FALSE(d.Decode(CElemDataEnc::encGridDEM, flipped, 0));
}

TEST(ElemDataEnc, DemCodingIsLossless)
{
    const long dim = 16;
    std::vector<double> cells(dim * dim);
    for (long i = 0; i < dim * dim; ++i)
        cells[static_cast<size_t>(i)] = i % 7 == 0 ? -9999.0 : 100.0 + 0.125 * (i % dim) - 0.01 * (i / dim);
    // DEMBound gives the room to reserve for a square grid of this side, before the coded length
    // is known.
    std::vector<BYTE> out(static_cast<size_t>(CElemDataEnc::DEMBound(dim)));
    const long n = CElemDataEnc::EncDEM(ipfDouble, reinterpret_cast<const BYTE*>(cells.data()), dim, dim, dim, 0, 0,
                                        out.data(), -9999, static_cast<long>(out.size()));
    ASSERT_GT(n, 0);
    std::vector<double> back(dim * dim);
    double mn = 0, mx = 0;
    ASSERT_TRUE(CElemDataEnc::DecDEM(ipfDouble, out.data(), n, dim, dim, dim, mn, mx,
                                     reinterpret_cast<BYTE*>(back.data()), -9999));
    // Equality is exact, with no tolerance, since the coding must restore every bit of values such
    // as 99.99.
    EXPECT_EQ(cells, back);
    // The lowest cell is i = 240, column 0 of row 15, and the highest is i = 15, column 15 of row
    // 0. Neither index is a multiple of 7, so both hold heights and not the no-value.
    EXPECT_DOUBLE_EQ(100.0 - 0.01 * 15, mn);
    EXPECT_DOUBLE_EQ(100.0 + 0.125 * 15, mx);
    // Too little room writes nothing and fails; a cut stream fails.
    EXPECT_EQ(0, CElemDataEnc::EncDEM(ipfDouble, reinterpret_cast<const BYTE*>(cells.data()), dim, dim, dim, 0, 0,
                                      out.data(), -9999, 40));
    EXPECT_FALSE(CElemDataEnc::DecDEM(ipfDouble, out.data(), n - 1, dim, dim, dim, mn, mx,
                                      reinterpret_cast<BYTE*>(back.data()), -9999));
    // The buffer is large enough this time; float cells are refused because of their format.
    EXPECT_EQ(0, CElemDataEnc::EncDEM(ipfFloat, reinterpret_cast<const BYTE*>(cells.data()), dim, dim, dim, 0, 0,
                                      out.data(), -9999, static_cast<long>(out.size())));
}

TEST(ElemDataEnc, IntegerGridRearrangementKeepsTheSize)
{
    // The extremes are there to force wrapping: from 7 to -32768 the difference is -32775, which
    // does not fit 16 bits. The output has just the size of the input, so there is no room for a
    // wider number and decoding has to wrap back.
    std::vector<int16_t> shorts = {5, 6, 7, -32768, 32767, 0, -1};
    std::vector<int32_t> longs = {1, -2, 2147483647, -2147483647 - 1, 40000, 40001};
    CElemDataEnc enc;
    std::vector<BYTE> s(shorts.size() * 2), l(longs.size() * 4);
    ASSERT_TRUE(enc.EncShortGridBlock(reinterpret_cast<const BYTE*>(shorts.data()), static_cast<long>(shorts.size()),
                                      s.data()));
    ASSERT_TRUE(enc.EncLongGridBlock(reinterpret_cast<const BYTE*>(longs.data()), static_cast<long>(longs.size()),
                                     l.data()));
    // The differences in byte planes: 5, then 1, 1 (low bytes first).
    EXPECT_EQ(5, s[0]);
    // Were the two bytes of each value kept together, this would be the high byte of 5, which is
    // 0. A 1 shows that the low bytes of all values come first.
    EXPECT_EQ(1, s[1]);
    std::vector<int16_t> shortsBack(shorts.size());
    std::vector<int32_t> longsBack(longs.size());
    ASSERT_TRUE(enc.DecShortGridBlock(s.data(), static_cast<long>(shorts.size()),
                                      reinterpret_cast<BYTE*>(shortsBack.data())));
    ASSERT_TRUE(enc.DecLongGridBlock(l.data(), static_cast<long>(longs.size()),
                                     reinterpret_cast<BYTE*>(longsBack.data())));
    EXPECT_EQ(shorts, shortsBack);
    EXPECT_EQ(longs, longsBack);
    EXPECT_FALSE(enc.EncShortGridBlock(nullptr, 3, s.data()));
}

TEST(ElemColorTable, WordsKeepTheEntryBytes)
{
    CElemColorTable t;
    const PALETTEENTRY e[2] = {{1, 2, 3, 0}, {255, 0, 0, 0}};
    t.SetEntries(e, 2);
    EXPECT_EQ(2, t.GetCount());
    EXPECT_EQ(0x030201u, t.GetWord(0));
    // Index 2 is one past the last entry: reading gives 0, and SetAt refuses it instead of growing
    // the table.
    EXPECT_EQ(0u, t.GetWord(2));
    EXPECT_FALSE(t.SetAt(2, e[0]));
    t.RemoveAll();
    EXPECT_TRUE(t.IsEmpty());
}

// ---- colour adjustment -----------------------------------------------------------------

TEST(GeoImgBlock, BrightnessAndContrastChangeTrueColourCellsButTheNoValueColour)
{
    // The kept cell is pure red in the layout of its own format: the low byte for 24-bit, bits 16
    // to 23 for 32-bit, the top five bits for 5-6-5. One COLORREF must match all three.
    struct Case {
        ImgPixelFormat format;
        unsigned long cell, kept;  // raw values of an adjusted cell and of a pure red cell
        // Contrast results are clamped to a byte: 0x10 is 16, and 128 - 112 * 1.5 = -40 becomes 0,
        // while 0x30 is 48 and 128 - 80 * 1.5 = 8.
        unsigned long bright, contrast;  // the first cell after +20 brightness / after +50 contrast
    };
    // Brightness +20 adds 51 to each channel; contrast +50 moves each channel
    // half as far again from 128.
    const Case cases[] = {
        {ipf24Bit, 0x102030, 0x0000FF, 0x435363, 0x000008},
        // 32-bit cells keep their fourth byte.
        {ipf32Bit, 0x7F102030, 0x7FFF0000, 0x7F435363, 0x7F000008},
        // 5-6-5: red 16/31 -> 132, green 32/63 -> 130, blue 16 -> 132.
        {ipf16Bit, 0x8410, 0xF800, CTvImgToolkit::RGBToColor565(0xB7B5B7), CTvImgToolkit::RGBToColor565(0x868386)},
    };
    for (const Case& c : cases) {
        for (int op = 0; op < 2; ++op) {
            // A new block for each operation, so that contrast does not start from brightened
            // cells.
            CGeoImgBlock b;
            ASSERT_TRUE(b.Create(c.format, 2, 2));
            b.SetPixel(0, 0, c.cell);
            b.SetPixel(1, 0, c.kept);
            b.SetPixel(0, 1, c.cell);
            b.SetPixel(1, 1, c.cell);
            // The no-value colour is pure red (a COLORREF: red in the low byte).
            const long noValue = 0x0000FF;
            ASSERT_TRUE(op == 0 ? b.Brightness(20, noValue) : b.Contrast(50, noValue));
            const unsigned long want = op == 0 ? c.bright : c.contrast;
            EXPECT_EQ(want, b.GetPixel(0, 0)) << c.format << " op " << op;
            // This cell follows the kept one in the second row, which shows that skipping a cell
            // does not end the pass.
            EXPECT_EQ(want, b.GetPixel(1, 1)) << c.format << " op " << op;
            EXPECT_EQ(c.kept, b.GetPixel(1, 0)) << c.format << " op " << op;
        }
    }
}

TEST(GeoImgBlock, ColourAdjustmentLeavesOtherFormatsAlone)
{
    // ipfLong cells are as wide as ipf32Bit ones but hold numbers, so the format decides here and
    // not the cell size.
    for (ImgPixelFormat f : {ipf1Bit, ipf4Bit, ipf8Bit, ipfLong, ipfFloat, ipfDouble, ipf64Bit}) {
        CGeoImgBlock b;
        ASSERT_TRUE(b.Create(f, 1, 1));
        b.SetValue(0, 0, 1);
        EXPECT_FALSE(b.Brightness(50, -1)) << f;
        EXPECT_FALSE(b.Contrast(50, -1)) << f;
        EXPECT_EQ(1.0, b.GetValue(0, 0)) << f;
    }
    CGeoImgBlock empty;
    EXPECT_FALSE(empty.Brightness(10, -1));
    // Zero changes nothing, even the cells.
    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipf24Bit, 1, 1));
    b.SetPixel(0, 0, 0x123456);
    // An amount of 0 on a true-colour block counts as success, unlike the refusals above.
    EXPECT_TRUE(b.Brightness(0, -1));
    EXPECT_EQ(0x123456u, b.GetPixel(0, 0));
}

}  // namespace
