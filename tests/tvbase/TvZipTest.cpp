#include "tvbase/TvZip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Compressible(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i / 7) % 13);
    return b;
}

Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<unsigned char>(gen());
    return b;
}

Bytes ZipOf(const Bytes& src, int level = 8)
{
    Bytes out(CTvZip::ZipBound(src.size()));
    unsigned long n = out.size();
    EXPECT_TRUE(CTvZip::Zip(src.data(), src.size(), out.data(), n, level));
    out.resize(n);
    return out;
}

TEST(TvZip, RoundTripsAtEveryLevel)
{
    const Bytes inputs[] = {Bytes(), Bytes(1, 42), Compressible(1000), Random(777, 1), Compressible(300000),
                            Random(70000, 2)};
    for (const Bytes& src : inputs) {
        for (int level = -1; level <= 9; ++level) {
            SCOPED_TRACE(testing::Message() << "size " << src.size() << " level " << level);
            Bytes z = ZipOf(src, level);
            Bytes back(src.size());
            unsigned long n = back.size();
            ASSERT_TRUE(CTvZip::UnZip(z.data(), z.size(), back.data(), n));
            EXPECT_EQ(src.size(), n);
            EXPECT_EQ(src, back);
        }
    }
}

uint32_t Adler32(const Bytes& b)
{
    uint32_t a = 1, s = 0;
    for (unsigned char c : b) {
        a = (a + c) % 65521;
        s = (s + a) % 65521;
    }
    return s << 16 | a;
}

TEST(TvZip, WritesAZlibStream)
{
    Bytes src = Compressible(5000);
    Bytes z = ZipOf(src);
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(8, z[0] & 0x0F);               // deflate
    EXPECT_EQ(0, (z[0] * 256 + z[1]) % 31);  // header check bits
    EXPECT_EQ(0, z[1] & 0x20);               // no preset dictionary
    // The Adler-32 sum of the input closes the stream, big-endian.
    size_t n = z.size();
    uint32_t sum = static_cast<uint32_t>(z[n - 4]) << 24 | static_cast<uint32_t>(z[n - 3]) << 16 |
                   static_cast<uint32_t>(z[n - 2]) << 8 | z[n - 1];
    EXPECT_EQ(Adler32(src), sum);
    EXPECT_LT(z.size(), src.size() / 10);  // it does compress
}

TEST(TvZip, LeavesTheLengthWrittenInDstLen)
{
    Bytes src = Compressible(4096);
    Bytes out(10000, 0xAB);
    unsigned long n = out.size();
    ASSERT_TRUE(CTvZip::Zip(src.data(), src.size(), out.data(), n, 8));
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, out.size());
    EXPECT_EQ(0xAB, out[n]);  // nothing written past the stream
}

TEST(TvZip, FailsWithoutWritingPastAShortOutputBuffer)
{
    // Random bytes do not compress: a buffer of the input size is too small.
    Bytes src = Random(4096, 3);
    Bytes out(src.size() + 16, 0xCD);
    unsigned long n = src.size();
    EXPECT_FALSE(CTvZip::Zip(src.data(), src.size(), out.data(), n, 8));
    EXPECT_EQ(0u, n);
    for (size_t i = src.size(); i < out.size(); ++i)
        ASSERT_EQ(0xCD, out[i]) << i;

    // A buffer of the bound always suffices.
    n = CTvZip::ZipBound(src.size());
    out.assign(n, 0);
    EXPECT_TRUE(CTvZip::Zip(src.data(), src.size(), out.data(), n, 8));
}

TEST(TvZip, UnZipNeedsRoomForEveryByte)
{
    Bytes src = Compressible(1000);
    Bytes z = ZipOf(src);
    Bytes out(src.size() + 8, 0xEE);
    unsigned long n = src.size() - 1;
    EXPECT_FALSE(CTvZip::UnZip(z.data(), z.size(), out.data(), n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0xEE, out[src.size() - 1]);

    n = src.size();  // exactly enough
    EXPECT_TRUE(CTvZip::UnZip(z.data(), z.size(), out.data(), n));
    EXPECT_EQ(src.size(), n);

    n = out.size();  // more than enough
    EXPECT_TRUE(CTvZip::UnZip(z.data(), z.size(), out.data(), n));
    EXPECT_EQ(src.size(), n);
}

TEST(TvZip, RefusesTruncatedStreams)
{
    Bytes src = Random(3000, 4);
    Bytes z = ZipOf(src);
    Bytes out(src.size());
    for (size_t len = 1; len < z.size(); ++len) {
        unsigned long n = out.size();
        ASSERT_FALSE(CTvZip::UnZip(z.data(), len, out.data(), n)) << len;
        ASSERT_EQ(0u, n);
    }
}

TEST(TvZip, RefusesDamagedStreams)
{
    Bytes src = Compressible(20000);
    Bytes z = ZipOf(src);
    Bytes out(src.size());

    // A changed byte is caught by the header check, by the deflate decoder
    // or by the Adler-32 sum; a change that only touches the unused bits at
    // the end of the deflate data still gives the original bytes. Never is
    // a wrong result handed back as success.
    int refused = 0;
    for (size_t i = 0; i < z.size(); ++i) {
        Bytes bad = z;
        bad[i] ^= 0x10;
        unsigned long n = out.size();
        if (CTvZip::UnZip(bad.data(), bad.size(), out.data(), n)) {
            EXPECT_EQ(src.size(), n) << "byte " << i;
            EXPECT_EQ(src, out) << "byte " << i;
        } else {
            ++refused;
        }
    }
    EXPECT_GE(refused, static_cast<int>(z.size()) - 2);
    // The header and the check sum are always checked.
    for (size_t i : {size_t(0), size_t(1), z.size() - 4, z.size() - 3, z.size() - 2, z.size() - 1}) {
        Bytes bad = z;
        bad[i] ^= 0x01;
        unsigned long n = out.size();
        EXPECT_FALSE(CTvZip::UnZip(bad.data(), bad.size(), out.data(), n)) << "byte " << i;
    }

    // Bytes after the end of the stream mean the length is wrong.
    Bytes longer = z;
    longer.push_back(0);
    unsigned long n = out.size();
    EXPECT_FALSE(CTvZip::UnZip(longer.data(), longer.size(), out.data(), n));

    // Not a stream at all.
    Bytes junk = Random(100, 5);
    n = out.size();
    EXPECT_FALSE(CTvZip::UnZip(junk.data(), junk.size(), out.data(), n));
}

TEST(TvZip, EmptyInputMakesAStreamOfNothing)
{
    unsigned char out[64];
    unsigned long n = sizeof out;
    ASSERT_TRUE(CTvZip::Zip(nullptr, 0, out, n, 8));
    unsigned long m = 0;
    EXPECT_TRUE(CTvZip::UnZip(out, n, nullptr, m));
    EXPECT_EQ(0u, m);
}

TEST(TvZip, RefusesBadArguments)
{
    Bytes src = Compressible(100);
    Bytes out(1000);
    struct Case {
        const unsigned char* src;
        unsigned long len;
        unsigned char* dst;
        int level;
    } cases[] = {
        {src.data(), src.size(), nullptr, 8},   // no output
        {nullptr, 10, out.data(), 8},           // bytes missing
        {src.data(), src.size(), out.data(), 10},
        {src.data(), src.size(), out.data(), -2},
    };
    for (const Case& c : cases) {
        unsigned long n = out.size();
        EXPECT_FALSE(CTvZip::Zip(c.src, c.len, c.dst, n, c.level));
        EXPECT_EQ(0u, n);
    }
    Bytes z = ZipOf(src);
    unsigned long n = out.size();
    EXPECT_FALSE(CTvZip::UnZip(nullptr, z.size(), out.data(), n));
    n = out.size();
    EXPECT_FALSE(CTvZip::UnZip(z.data(), 0, out.data(), n));
    n = out.size();
    EXPECT_FALSE(CTvZip::UnZip(z.data(), z.size(), nullptr, n));
}

}  // namespace
