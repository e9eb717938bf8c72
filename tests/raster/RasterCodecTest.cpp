// The static block codec of raster datasets.
#include "raster/DatasetRaster.h"
#include "tvimgio/tvimgio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Fills a block with smooth gradients that depend only on the position, so each run encodes the
// same picture. In a 64 by 64 block the 8-bit value peaks at 63 * 2 + 63 = 189 and never wraps,
// while the blue part x * y passes 255 and is cut to its low byte.
void FillNatural(CGeoImgBlock& b)
{
    for (long y = 0; y < b.GetHeight(); ++y)
        for (long x = 0; x < b.GetWidth(); ++x) {
            if (b.GetPixelFormat() == ipf24Bit)
                b.SetPixel(x, y, RGB((x * 4) & 0xFF, (y * 3) & 0xFF, (x * y) & 0xFF));
            else
                b.SetValue(x, y, (x * 2 + y) & 0xFF);
        }
}

TEST(RasterCodec, JpegBlocksLeaveOutExactlyTheFixedHeader)
{
    for (ImgPixelFormat f : {ipf24Bit, ipf8Bit}) {
        CGeoImgBlock b;
        ASSERT_TRUE(b.Create(f, 64, 64));
        FillNatural(b);
        const long bound = CDatasetRaster::EncodeBound(f, CElemDataEnc::encJpeg, 64, 64);
        std::vector<unsigned char> full(static_cast<size_t>(bound)), stored(static_cast<size_t>(bound));
        const long n = CImgFileJPEG::OutputBlock(&b, 75, full.data(), bound);
        const int m = CDatasetRaster::Encode(&b, f, CElemDataEnc::encJpeg, stored.data(), 75);
        // The number of leading bytes that Encode drops from the full JPEG stream, one length per
        // format. It is an exact length, so any change to what the JPEG writer puts before the
        // block data has to show up here.
        const long header = f == ipf24Bit ? 623 : 328;
        ASSERT_EQ(n - header, m) << f;
        std::vector<unsigned char> rebuilt(static_cast<size_t>(header));
        ASSERT_EQ(header, CImgFileJPEG::BuildBlockHeader(f, 64, 64, rebuilt.data()));
        // Header plus stored bytes must give the full stream byte for byte. BuildBlockHeader
        // receives the format and the size but no quality, so the match is shown for quality 75,
        // which both encodes above use.
        rebuilt.insert(rebuilt.end(), stored.begin(), stored.begin() + m);
        EXPECT_EQ(0, std::memcmp(full.data(), rebuilt.data(), static_cast<size_t>(n))) << f;

        CGeoImgBlock d;
        ASSERT_TRUE(d.Create(f, 64, 64));
        EXPECT_EQ(1, CDatasetRaster::Decode(stored.data(), m, f, CElemDataEnc::encJpeg, &d));
        // JPEG loses detail, so the decoded block is held against a decode of the full stream and
        // not against the pixels in b.
        CGeoImgBlock fromFull;
        ASSERT_TRUE(fromFull.Create(f, 64, 64));
        ASSERT_TRUE(CImgFileJPEG::InputBlock(full.data(), n, &fromFull));
        EXPECT_EQ(0, std::memcmp(d.GetData(), fromFull.GetData(), static_cast<size_t>(d.GetDataSize()))) << f;
    }
}

TEST(RasterCodec, EncodingsAndFormatsItDoesNotHandle)
{
    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipf16Bit, 8, 8));
    std::vector<unsigned char> out(4096);
    EXPECT_EQ(-1, CDatasetRaster::Encode(&b, ipf16Bit, CElemDataEnc::encJpeg, out.data(), 75));
    for (int enc : {0, 9, 10, 3, 13})
        EXPECT_EQ(-1, CDatasetRaster::Encode(&b, ipf16Bit, enc, out.data(), 75)) << enc;
    // Decoding: encNone copies and answers 0; JPEG of another format and
    // unknown encodings decode nothing and answer 0.
    std::vector<unsigned char> raw(static_cast<size_t>(b.GetDataSize()), 7);
    // A 0 is also the answer when nothing is decoded, so the result alone cannot show the copy;
    // the byte 7 read back from b does.
    EXPECT_EQ(0, CDatasetRaster::Decode(raw.data(), static_cast<int>(raw.size()), ipf16Bit, 0, &b));
    EXPECT_EQ(7, b.GetData()[5]);
    EXPECT_EQ(0, CDatasetRaster::Decode(raw.data(), static_cast<int>(raw.size()), ipf16Bit, 8, &b));
    EXPECT_EQ(0, CDatasetRaster::Decode(raw.data(), static_cast<int>(raw.size()), ipf16Bit, 9, &b));
}

TEST(RasterCodec, IncompressibleBlocksFitTheBound)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(1);
    for (int enc : {CElemDataEnc::encZip, CElemDataEnc::encPng, CElemDataEnc::encJpeg, CElemDataEnc::encMiniJpeg}) {
        const ImgPixelFormat f = (enc == CElemDataEnc::encZip || enc == CElemDataEnc::encPng) ? ipf8Bit : ipf24Bit;
        CGeoImgBlock b;
        ASSERT_TRUE(b.Create(f, 64, 64));
        for (long i = 0; i < b.GetDataSize(); ++i)
            b.GetData()[i] = static_cast<unsigned char>(rng());
        const long bound = CDatasetRaster::EncodeBound(f, enc, 64, 64);
        // Guard bytes after the bound show that nothing is written past it.
        std::vector<unsigned char> out(static_cast<size_t>(bound) + 16, 0xEE);
        const int n = CDatasetRaster::Encode(&b, f, enc, out.data(), enc == CElemDataEnc::encMiniJpeg ? 85 : 75);
        ASSERT_GT(n, 0) << enc;
        EXPECT_LE(n, bound) << enc;
        // Random bytes do not compress, so these two formats add their own overhead to the raw
        // size. A buffer of just GetDataSize() bytes would therefore be too short, which is why
        // callers size it with EncodeBound.
        if (enc == CElemDataEnc::encZip || enc == CElemDataEnc::encPng) {
            EXPECT_GT(n, b.GetDataSize()) << enc;  // longer than the raw block
        }
        for (size_t i = static_cast<size_t>(bound); i < out.size(); ++i)
            ASSERT_EQ(0xEE, out[i]) << enc;
        // Too little room: a failure, never an overrun.
        std::vector<unsigned char> small(100 + 16, 0xEE);
        // The last argument is the room in the buffer: 100 bytes, with 16 guard bytes behind it.
        // Both 0 and a negative result count as failure here.
        EXPECT_LE(CDatasetRaster::Encode(&b, f, enc, small.data(), 75, 100), 0) << enc;
        for (size_t i = 100; i < small.size(); ++i)
            ASSERT_EQ(0xEE, small[i]) << enc;
    }
}

TEST(RasterCodec, RandomBytesRoundTripZippedAndFailWhenDamaged)
{
    std::mt19937 rng(2);
    CGeoImgBlock b;
    ASSERT_TRUE(b.Create(ipfFloat, 32, 32));
    // Random bytes in a float block can form NaN patterns, which compare unequal to themselves, so
    // the round trip is checked on bytes and not on cell values.
    for (long i = 0; i < b.GetDataSize(); ++i)
        b.GetData()[i] = static_cast<unsigned char>(rng());
    std::vector<unsigned char> out(static_cast<size_t>(CDatasetRaster::EncodeBound(ipfFloat, 11, 32, 32)));
    const int n = CDatasetRaster::Encode(&b, ipfFloat, CElemDataEnc::encZip, out.data(), 75);
    ASSERT_GT(n, 0);
    CGeoImgBlock d;
    ASSERT_TRUE(d.Create(ipfFloat, 32, 32));
    ASSERT_EQ(1, CDatasetRaster::Decode(out.data(), n, ipfFloat, CElemDataEnc::encZip, &d));
    EXPECT_EQ(0, std::memcmp(b.GetData(), d.GetData(), static_cast<size_t>(b.GetDataSize())));
    // Flipping one bit halfway through the stream must turn the answer from 1 to 0, so damage is
    // noticed and not handed on as cell values.
    out[static_cast<size_t>(n) / 2] ^= 0x01;
    EXPECT_EQ(0, CDatasetRaster::Decode(out.data(), n, ipfFloat, CElemDataEnc::encZip, &d));
    EXPECT_EQ(0, CDatasetRaster::Decode(out.data(), n - 4, ipfFloat, CElemDataEnc::encZip, &d));
}

}  // namespace
