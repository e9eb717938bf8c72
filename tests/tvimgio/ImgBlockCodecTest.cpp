/*
 * Tests the JPEG and PNG block codecs on blocks held in memory. For JPEG, a stream produced
 * directly with libjpeg is the reference: the codec's output and the separately built header must
 * match it byte for byte, while decoding is held to an average error. PNG is lossless, so its
 * cells must come back exactly in each tested format. Both codecs report failure by a zero result,
 * which the damage tests provoke with cut streams, mismatched blocks and short buffers.
 */
#include "support/TvTestSupport.h"
#include "tvgeom/GeoImgBlock.h"
#include "tvimgio/tvimgio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace {

// A smooth picture with some texture, as natural blocks are.
void FillNatural(CGeoImgBlock& b, unsigned seed)
{
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same block on
    // every run.
    std::mt19937 rng(seed);
    for (long y = 0; y < b.GetHeight(); ++y)
        for (long x = 0; x < b.GetWidth(); ++x) {
            // Noise of 0 to 7, drawn once per cell and shared by its colour channels. The masks
            // below wrap larger sums: in a block 256 wide, x * 3 reaches 765, so the ramp starts
            // again several times.
            const unsigned n = rng() % 8;
            if (b.GetPixelFormat() == ipf24Bit)
                b.SetPixel(x, y, RGB((x * 3 + n) & 0xFF, (y * 2 + n) & 0xFF, ((x + y) + n) & 0xFF));
            else
                b.SetValue(x, y, ((x + y) * 2 + n) & 0xFF);
        }
}

// libjpeg's own stream of the cells at quality 75 with its default settings.
std::vector<unsigned char> LibJpegStream(const CGeoImgBlock& b)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // With a null pointer and size 0, jpeg_mem_dest allocates the buffer itself and grows it as
    // needed. It belongs to the caller, who releases it with free after copying the bytes.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    const bool colour = b.GetPixelFormat() == ipf24Bit;
    cinfo.image_width = static_cast<JDIMENSION>(b.GetWidth());
    cinfo.image_height = static_cast<JDIMENSION>(b.GetHeight());
    cinfo.input_components = colour ? 3 : 1;
    // JCS_EXT_BGR is an extension of libjpeg-turbo that takes the cells in blue, green, red order
    // without a swapped copy of each row.
    cinfo.in_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
    // Must follow the choice of in_color_space, from which libjpeg derives its defaults, and
    // precede the quality setting, which it would otherwise overwrite.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Steps by the block's row length, which may include padding, and not by width times
        // components.
        JSAMPROW row = const_cast<JSAMPROW>(b.GetData() + b.GetRowLength() * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> stream(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return stream;
}

TEST(ImgFileJPEG, BlockStreamsAreLibJpegsAndTheirHeaderIsRebuiltExactly)
{
    struct Case {
        ImgPixelFormat format;
        long size;
        long header;
    };
    for (const Case& c : {Case{ipf24Bit, 64, 623}, Case{ipf8Bit, 64, 328}, Case{ipf24Bit, 256, 623},
                          Case{ipf8Bit, 256, 328}}) {
        CGeoImgBlock b;
        ASSERT_TRUE(b.Create(c.format, c.size, c.size));
        FillNatural(b, 3);
        const std::vector<unsigned char> expected = LibJpegStream(b);
        // OutputBound has to be large enough for the whole stream, as the codec is told this size
        // as its limit.
        std::vector<BYTE> out(static_cast<size_t>(CImgFileJPEG::OutputBound(c.format, c.size, c.size)));
        const long n = CImgFileJPEG::OutputBlock(&b, 75, out.data(), static_cast<long>(out.size()));
        // Equal lengths are asserted first, so the comparison below stays within the bytes that
        // were written.
        ASSERT_EQ(static_cast<long>(expected.size()), n) << c.format;
        EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), expected.size())) << c.format;

        // Sized for the 24-bit header of 623 bytes, which also holds the 328 bytes of the 8-bit
        // one.
        BYTE header[CImgFileJPEG::HeaderBytes24];
        ASSERT_EQ(c.header, CImgFileJPEG::BuildBlockHeader(c.format, c.size, c.size, header)) << c.format;
        EXPECT_EQ(0, std::memcmp(expected.data(), header, static_cast<size_t>(c.header))) << c.format;
    }
    BYTE header[CImgFileJPEG::HeaderBytes24];
    EXPECT_EQ(0, CImgFileJPEG::BuildBlockHeader(ipf16Bit, 64, 64, header));
    EXPECT_EQ(0, CImgFileJPEG::BuildBlockHeader(ipf8Bit, 0, 64, header));
}

TEST(ImgFileJPEG, DecodesWithinTheLossAndRefusesDamage)
{
    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipf24Bit, 64, 64));
    FillNatural(b, 5);
    std::vector<BYTE> out(static_cast<size_t>(CImgFileJPEG::OutputBound(ipf24Bit, 64, 64)));
    const long n = CImgFileJPEG::OutputBlock(&b, 75, out.data(), static_cast<long>(out.size()));
    // More than the 623 header bytes, so coded picture data follows the header.
    ASSERT_GT(n, 623);
    CGeoImgBlock d;
    ASSERT_TRUE(d.Create(ipf24Bit, 64, 64));
    ASSERT_TRUE(CImgFileJPEG::InputBlock(out.data(), n, &d));
    double error = 0;
    for (long i = 0; i < b.GetDataSize(); ++i)
        error += std::abs(b.GetData()[i] - d.GetData()[i]);
    // The limit is a mean per byte: for 64 * 64 * 3 = 12288 bytes, the differences may add up to
    // less than 73728.
    EXPECT_LT(error / b.GetDataSize(), 6.0);

    // A block of another size, a truncated stream and a too small buffer fail.
    CGeoImgBlock other;
    ASSERT_TRUE(other.Create(ipf24Bit, 32, 64));
    EXPECT_FALSE(CImgFileJPEG::InputBlock(out.data(), n, &other));
    EXPECT_FALSE(CImgFileJPEG::InputBlock(out.data(), n / 2, &d));
    // 700 bytes hold the header but not the picture, so the failure has to be noticed while the
    // coded data is written.
    EXPECT_EQ(0, CImgFileJPEG::OutputBlock(&b, 75, out.data(), 700));
    CGeoImgBlock grid;
    ASSERT_TRUE(grid.Create(ipf16Bit, 8, 8));
    EXPECT_EQ(0, CImgFileJPEG::OutputBlock(&grid, 75, out.data(), static_cast<long>(out.size())));
}

TEST(ImgFilePng, EveryFormatRoundTripsExactly)
{
    std::mt19937 rng(11);
    for (ImgPixelFormat f : {ipf1Bit, ipf4Bit, ipf8Bit, ipf16Bit, ipf24Bit, ipf32Bit, ipf64Bit, ipfLong, ipfFloat,
                             ipfDouble}) {
        CGeoImgBlock b;
        // Height comes first: 9 rows of 13 cells. Thirteen is no multiple of 8 or 2, so rows of
        // 1-bit and 4-bit cells end within a byte.
        ASSERT_TRUE(b.Create(f, 9, 13));
        for (long i = 0; i < b.GetDataSize(); ++i)
            b.GetData()[i] = static_cast<BYTE>(rng());
        std::vector<BYTE> out(static_cast<size_t>(CImgFilePng::OutputBound(f, 9, 13)));
        const long n = CImgFilePng::OutputBlock(&b, out.data(), static_cast<long>(out.size()));
        ASSERT_GT(n, 8) << f;
        EXPECT_EQ(0, std::memcmp(out.data(), "\x89PNG", 4));
        CGeoImgBlock d;
        ASSERT_TRUE(d.Create(f, 9, 13));
        ASSERT_TRUE(CImgFilePng::InputBlock(out.data(), n, &d)) << f;
        // Whole bytes of cells; the padding bits of a 1- or 4-bit row's last
        // byte are not cells.
        for (long y = 0; y < 9; ++y)
            for (long x = 0; x < 13; ++x)
                ASSERT_EQ(b.GetPixel(x, y), d.GetPixel(x, y)) << f << " " << x << "," << y;
        // Random bytes can form NaNs or differ in bits that a pixel value does not show, so
        // doubles are also compared as raw bytes. A row of 13 takes 104 bytes, a multiple of 8.
        if (f == ipfDouble) {
            EXPECT_EQ(0, std::memcmp(b.GetData(), d.GetData(), static_cast<size_t>(b.GetDataSize())));
        }
    }
}

TEST(ImgFilePng, RefusesDamageAndOtherLayouts)
{
    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipf16Bit, 8, 8));
    for (long x = 0; x < 8; ++x)
        b.SetValue(x, 3, x * 1000 - 3000);
    std::vector<BYTE> out(static_cast<size_t>(CImgFilePng::OutputBound(ipf16Bit, 8, 8)));
    const long n = CImgFilePng::OutputBlock(&b, out.data(), static_cast<long>(out.size()));
    ASSERT_GT(n, 0);
    CGeoImgBlock wrongFormat;
    // Eight rows of 16 one-byte cells take as many bytes as 8 by 8 two-byte cells, so a check of
    // the data size alone would let this block pass.
    ASSERT_TRUE(wrongFormat.Create(ipf8Bit, 8, 16));
    EXPECT_FALSE(CImgFilePng::InputBlock(out.data(), n, &wrongFormat));
    CGeoImgBlock d;
    ASSERT_TRUE(d.Create(ipf16Bit, 8, 8));
    EXPECT_FALSE(CImgFilePng::InputBlock(out.data(), n - 20, &d));
    std::vector<BYTE> flipped(out.begin(), out.begin() + n);
    // The closing IEND chunk takes the last 12 bytes and the checksum of the chunk before it
    // another 4. Byte n - 20 thus lies in the part that this checksum covers, and one changed bit
    // is enough to break it.
    flipped[static_cast<size_t>(n) - 20] ^= 0x10;
    EXPECT_FALSE(CImgFilePng::InputBlock(flipped.data(), n, &d));
    EXPECT_EQ(0, CImgFilePng::OutputBlock(&b, out.data(), 30));
    // The damage was done to a copy, and the refused write above went into this same buffer.
    // Reading it once more shows that the stream is still whole and that d remains usable after
    // failed reads.
    ASSERT_TRUE(CImgFilePng::InputBlock(out.data(), n, &d));
    EXPECT_DOUBLE_EQ(-3000, d.GetValue(0, 3));
}

}  // namespace
