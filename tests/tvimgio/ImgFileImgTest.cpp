// The Erdas IMG reader on files written by GDAL's own HFA driver: cell
// formats and row layouts, band handles, the map extent, and files it
// cannot read.
#include "support/TvTestImgFile.h"

#include "tvbase/ImgScanLine.h"
#include "tvimgio/ImgFileImg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Over the 13 x 3 cells and two bands read below this runs from 546 to 2000, more than one byte
// holds, so a reader that kept a single byte of each 16- or 32-bit cell would not match.
double Signed(int b, int x, int y) { return (b + 1) * 1000 - 37 * x - 5 * y; }
// The remainder keeps values at 0 to 15, so one pattern serves nibble, byte and unsigned 16-bit
// cells without being cut.
double Small(int b, int x, int y) { return (b + x + 2 * y) % 16; }
// Stays at 0 or 1 so that it fits the narrowest cell, and alternates along both axes, so a row or
// cell read one place off shows up.
double Bits(int, int x, int y) { return (x + y) % 2; }
// 100.1 has no exact binary form, so the float and double cells of the rows below the first hold
// slightly different numbers; Want rounds the expected value for the float case.
double Real(int b, int x, int y) { return b * 0.5 + x * 1.25 - y * 100.1; }

// A value as a cell of the format holds it.
double Want(ImgPixelFormat f, double v) { return f == ipfFloat ? static_cast<double>(static_cast<float>(v)) : v; }

// Each case writes a two-band image with GDAL, then reads every cell back through band handles and
// compares it exactly. The two-bit case expects ipf4Bit: such cells are reported as nibbles.
TEST(ImgFileImg, CellFormatsAndRowLayouts)
{
    struct Case {
        const char* name;
        int gdalType;
        const char* nbits;  // creation option, or null
        tvtest::CellValue value;
        ImgPixelFormat format;
    };
    // GDAL data types: 1 Byte, 2 UInt16, 3 Int16, 4 UInt32, 5 Int32, 6 Float32, 7 Float64.
    const Case cases[] = {
        {"byte", 1, nullptr, Small, ipf8Bit},    {"bit", 1, "NBITS=1", Bits, ipf1Bit},
        {"nibble", 1, "NBITS=4", Small, ipf4Bit}, {"twobit", 1, "NBITS=2", Bits, ipf4Bit},
        {"int16", 3, nullptr, Signed, ipf16Bit}, {"uint16", 2, nullptr, Small, ipf16Bit},
        {"int32", 5, nullptr, Signed, ipfLong},  {"float32", 6, nullptr, Real, ipfFloat},
        {"float64", 7, nullptr, Real, ipfDouble},
    };
    tvtest::ScratchDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Path((std::string(c.name) + ".img").c_str());
        // A width of 13 leaves packed rows ending inside a byte: 13 one-bit cells fill one byte
        // and five bits of the next, 13 nibbles six and a half bytes.
        ASSERT_TRUE(c.nbits ? tvtest::WriteErdasImage(path, 13, 3, 2, c.value, nullptr, c.gdalType, {c.nbits})
                            : tvtest::WriteErdasImage(path, 13, 3, 2, c.value, nullptr, c.gdalType)) << c.name;
        CImgFileImg img;
        ASSERT_TRUE(img.OpenForRead(CString(path.c_str()))) << c.name;
        ASSERT_TRUE(img.LoadImageA(0)) << c.name;
        EXPECT_EQ(13, img.GetWidth());
        EXPECT_EQ(3, img.GetHeight());
        EXPECT_EQ(2, img.GetBandCount());
        EXPECT_EQ(c.format, img.GetPixelFormat()) << c.name;
        for (int b = 0; b < 2; ++b) {
            HFABand* band = nullptr;
            ASSERT_TRUE(img.LoadBandImg(b, band));
            ASSERT_NE(nullptr, band);
            // The band index counts from 0, unlike GDAL's own band numbers, which start at 1.
            EXPECT_EQ(b, band->GetIndex());
            EXPECT_EQ(c.format, band->GetPixelFormat());
            CImgScanLine line;
            for (int y = 0; y < 3; ++y) {
                // The row reader returns the number of bytes in the row, so it must agree with
                // RowBytes for the format the reader reports, not for the type in the file.
                ASSERT_EQ(CImgScanLine::RowBytes(c.format, 13), img.ReadScanLine(y, line, band)) << c.name;
                EXPECT_EQ(c.format, line.GetPixelFormat());
                EXPECT_EQ(13, line.GetCellCount());
                for (int x = 0; x < 13; ++x) {
                    ASSERT_EQ(Want(c.format, c.value(b, x, y)), line.GetValue(x)) << c.name << " band " << b << " " << x << "," << y;
                }
            }
        }
        // The one-argument row reader reads the first band.
        CImgScanLine first;
        ASSERT_GT(img.ReadScanLine(1, first), 0);
        EXPECT_EQ(Want(c.format, c.value(0, 4, 1)), first.GetValue(4)) << c.name;
    }
}

TEST(ImgFileImg, PackedRowsStartAtTheHighBits)
{
    tvtest::ScratchDir dir;
    const std::string path = dir.Path("bits.img");
    // Ten cells need two bytes. With the first three set, the first byte is 1110 0000, or 0xE0;
    // filling from the low bit would give 0x07 instead.
    ASSERT_TRUE(tvtest::WriteErdasImage(path, 10, 1, 1, [](int, int x, int) { return x < 3 ? 1.0 : 0.0; }, nullptr, 1,
                                        {"NBITS=1"}));
    CImgFileImg img;
    ASSERT_TRUE(img.OpenForRead(CString(path.c_str())) && img.LoadImageA(0));
    CImgScanLine line;
    ASSERT_EQ(2, img.ReadScanLine(0, line));
    EXPECT_EQ(0xE0, line.GetData()[0]);
    EXPECT_EQ(0x00, line.GetData()[1]);
}

TEST(ImgFileImg, MapExtent)
{
    tvtest::ScratchDir dir;
    // GDAL's order: left edge, cell width, row skew, top edge, column skew, cell height. The
    // height is negative because rows run downwards.
    const double gt[6] = {-50.0, 0.5, 0.0, 20.0, 0.0, -0.25};
    // The skew terms 0.2 and 0.1 turn the image against the axes, so no upright rectangle
    // describes it and an extent is refused.
    const double rotated[6] = {0.0, 1.0, 0.2, 10.0, 0.1, -1.0};
    ASSERT_TRUE(tvtest::WriteErdasImage(dir.Path("m.img"), 8, 4, 1, Small, gt));
    ASSERT_TRUE(tvtest::WriteErdasImage(dir.Path("p.img"), 8, 4, 1, Small));
    ASSERT_TRUE(tvtest::WriteErdasImage(dir.Path("r.img"), 8, 4, 1, Small, rotated));
    CImgFileImg m, p, r;
    ASSERT_TRUE(m.OpenForRead(CString(dir.Path("m.img").c_str())) && m.LoadImageA(0));
    ASSERT_TRUE(p.OpenForRead(CString(dir.Path("p.img").c_str())) && p.LoadImageA(0));
    ASSERT_TRUE(r.OpenForRead(CString(dir.Path("r.img").c_str())) && r.LoadImageA(0));
    CRect2D rc;
    ASSERT_TRUE(m.GetMapExtent(rc));
    // Eight columns of 0.5 from -50 end at -46, and four rows of -0.25 from 20 end at 19.
    EXPECT_EQ(CRect2D(-50, 20, -46, 19), rc);
    EXPECT_FALSE(p.GetMapExtent(rc));
    EXPECT_FALSE(r.GetMapExtent(rc));
}

TEST(ImgFileImg, RefusedHandlesAndRows)
{
    tvtest::ScratchDir dir;
    ASSERT_TRUE(tvtest::WriteErdasImage(dir.Path("a.img"), 4, 2, 2, Small));
    ASSERT_TRUE(tvtest::WriteErdasImage(dir.Path("b.img"), 4, 2, 2, Small));
    CImgFileImg a, b;
    // A non-null start value, never dereferenced, shows that a refused LoadBandImg sets the handle
    // to null instead of leaving it as it was.
    HFABand* band = reinterpret_cast<HFABand*>(1);
    // Not loaded yet.
    ASSERT_TRUE(a.OpenForRead(CString(dir.Path("a.img").c_str())));
    EXPECT_FALSE(a.LoadBandImg(0, band));
    EXPECT_EQ(nullptr, band);
    ASSERT_TRUE(a.LoadImageA(0));
    ASSERT_TRUE(b.OpenForRead(CString(dir.Path("b.img").c_str())) && b.LoadImageA(0));
    EXPECT_FALSE(a.LoadBandImg(-1, band));
    // Two bands give the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_FALSE(a.LoadBandImg(2, band));
    EXPECT_EQ(nullptr, band);
    HFABand* other = nullptr;
    ASSERT_TRUE(b.LoadBandImg(0, other));
    ASSERT_TRUE(a.LoadBandImg(1, band));
    HFABand* again = nullptr;
    ASSERT_TRUE(a.LoadBandImg(1, again));
    // Loading the same band twice yields the same pointer, so handles can be compared by address.
    EXPECT_EQ(band, again);
    CImgScanLine line;
    EXPECT_EQ(-1, a.ReadScanLine(0, line, nullptr));
    EXPECT_EQ(-1, a.ReadScanLine(0, line, other));  // a handle of another reader
    EXPECT_EQ(-1, a.ReadScanLine(-1, line, band));
    EXPECT_EQ(-1, a.ReadScanLine(2, line, band));
    // The last valid row of two; four one-byte cells make 4 bytes. The same handle works after the
    // refused calls above.
    EXPECT_EQ(4, a.ReadScanLine(1, line, band));
    a.Close();
    // Close ends both ways of reading: the row reader without a handle and the loading of new
    // handles.
    EXPECT_EQ(-1, a.ReadScanLine(1, line));
    EXPECT_FALSE(a.LoadBandImg(0, band));
}

TEST(ImgFileImg, FilesItCannotRead)
{
    tvtest::ScratchDir dir;
    const std::string text = dir.Path("text.img");
    if (FILE* f = std::fopen(text.c_str(), "wb")) {
        // The text starts with the signature of an HFA file, so a check of the opening bytes alone
        // would accept it.
        std::fputs("EHFA_HEADER_TAG but nothing else", f);
        std::fclose(f);
    }
    CImgFileImg img;
    EXPECT_FALSE(img.OpenForRead(CString(dir.Path("missing.img").c_str())));
    EXPECT_FALSE(img.OpenForRead(CString(text.c_str())));
    // A load after a failed open has to fail as well.
    EXPECT_FALSE(img.LoadImageA(0));

    // Cells kept in a companion file that is gone: the file opens, its rows
    // do not read.
    const std::string spilled = dir.Path("spill.img"), companion = dir.Path("spill.ige");
    ASSERT_TRUE(tvtest::WriteErdasImage(spilled, 64, 64, 1, Small, nullptr, 1, {"USE_SPILL=YES"}));
    // The removal returns true just when the file existed, which proves that the cells really went
    // into the companion.
    ASSERT_TRUE(std::filesystem::remove(companion));
    ASSERT_TRUE(img.OpenForRead(CString(spilled.c_str())));
    ASSERT_TRUE(img.LoadImageA(0));
    CImgScanLine line;
    EXPECT_EQ(-1, img.ReadScanLine(0, line));
}

// The block size of a band comes from the file and decides what a read
// allocates: a block larger than the image rounded up to 64 cells a side, or
// above the byte cap, makes the file unreadable.
TEST(ImgFileImg, BlocksOutOfProportionAreRefused)
{
    tvtest::ScratchDir dir;
    struct Case {
        int width, height, block;
        bool readable;
    } cases[] = {{20, 17, 64, true}, {20, 17, 128, false}, {100, 100, 128, true}, {100, 100, 256, false},
                 {20, 17, 2048, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const std::string path = dir.Path("blocks.img");
        const std::string option = "BLOCKSIZE=" + std::to_string(c.block);
        ASSERT_TRUE(tvtest::WriteErdasImage(path, c.width, c.height, 1, Small, nullptr, 1, {option.c_str()}));
        CImgFileImg img;
        // Opening succeeds even for oversized blocks; the refusal comes from LoadImageA. For 20 x
        // 17 the limit is 64 a side, for 100 x 100 it is 128.
        ASSERT_TRUE(img.OpenForRead(CString(path.c_str())));
        EXPECT_EQ(c.readable, img.LoadImageA(0) != 0);
    }

    // A stored block of 48192 x 16384 cells (the file's own layer record
    // patched): refused, as is one of 65536 x 65536.
    const std::string path = dir.Path("patched.img");
    ASSERT_TRUE(tvtest::WriteErdasImage(path, 9, 4, 1, Small));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The layer record: width, height, layer type, pixel type, block width
    // and block height, little-endian.
    const char layer[] = {9, 0, 0, 0, 4, 0, 0, 0};
    // The explicit length of 8 matters, since a plain C string would end at the first zero byte.
    const size_t at = bytes.find(std::string(layer, 8));
    ASSERT_NE(std::string::npos, at);
    // Width and height take 8 bytes and the two types 2 each, so the block size sits at offset 12.
    // Finding 64 x 64 there confirms that the match is the layer record before it is patched.
    ASSERT_EQ(std::string("\x40\0\0\0\x40\0\0\0", 8), bytes.substr(at + 12, 8));
    // 48192 x 16384 is 789577728 cells, which still fits 32 bits, while 65536 x 65536 is 2^32 and
    // would wrap to 0 in 32-bit arithmetic.
    for (uint32_t w : {48192u, 65536u}) {
        const uint32_t h = w == 48192u ? 16384u : 65536u;
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 48192 is 0xBC40 and is stored as 40 BC 00 00.
            bytes[at + 12 + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
            bytes[at + 16 + i] = static_cast<char>((h >> (8 * i)) & 0xFF);
        }
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before it is opened.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        CImgFileImg img;
        // Either step may refuse the file, so a failed open passes too.
        if (img.OpenForRead(CString(path.c_str()))) {
            EXPECT_FALSE(img.LoadImageA(0)) << w;
        }
    }
}

}  // namespace
