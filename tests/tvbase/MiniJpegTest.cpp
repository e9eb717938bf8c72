/*
 * Checks a JPEG block encoder and decoder by sending 24-bit cell blocks through both and looking
 * at the stream in between. Gradient and Noise make the input, Encode and Decode wrap the two
 * classes, and Compare measures how far the cells moved. The decoder carries state from call to
 * call: GetImageInfo has to accept the 8-byte header before DecompressImage will take the bytes
 * behind it. Later tests shorten, damage or mismatch the data and the buffers, and look for a
 * refusal in place of an access outside them.
 */
#include "tvbase/MiniJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// A smooth 24-bit block: cell (row, col) holds blue, green, red bytes.
Bytes Gradient(int rows, int cols)
{
    Bytes b(static_cast<size_t>(rows) * cols * 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            unsigned char* p = &b[(static_cast<size_t>(r) * cols + c) * 3];
            // The divisor is at least 1, so a block of one row or one column does not divide by
            // zero. With 64 columns blue climbs from 40 at column 0 to 40 + 150 * 63 / 63 = 190 at
            // the last one.
            p[0] = static_cast<unsigned char>(40 + 150 * c / std::max(1, cols - 1));
            p[1] = static_cast<unsigned char>(60 + 120 * r / std::max(1, rows - 1));
            p[2] = static_cast<unsigned char>(200 - 100 * (r + c) / std::max(1, rows + cols - 2));
        }
    return b;
}

// The standard fixes the output of mt19937 for a given seed, so a seed gives the same block on
// each platform and a failure can be repeated. The cast keeps the low 8 bits of each number.
Bytes Noise(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(static_cast<size_t>(rows) * cols * 3);
    for (auto& c : b)
        c = static_cast<unsigned char>(gen());
    return b;
}

// A negative capacity goes to the encoder as it is and means the raw block size, so the buffer
// gets that size too. The check is EXPECT because ASSERT needs a function returning void; callers
// that depend on a stream test it for being empty.
Bytes Encode(const Bytes& cells, int rows, int cols, int quality = 85, int capacity = -1)
{
    CMiniJpegEncoder enc(quality);
    Bytes out(capacity < 0 ? cells.size() : static_cast<size_t>(capacity));
    int n = -1;
    EXPECT_TRUE(enc.CompressImage(cells.data(), out.data(), rows, cols, n, capacity));
    // n starts at -1, so the clamp turns a call that never set it into an empty stream instead of
    // a huge size.
    out.resize(static_cast<size_t>(std::max(0, n)));
    return out;
}

// Decodes as the block codec does: header first, then the data after it.
bool Decode(const Bytes& stream, int rows, int cols, Bytes& cells)
{
    // One decoder must serve both calls, since the header read by GetImageInfo is what allows
    // DecompressImage to run.
    CMiniJpegDecoder dec;
    int r = 0, c = 0, h = 0;
    if (!dec.GetImageInfo(stream.data(), static_cast<int>(stream.size()), r, c, h))
        return false;
    EXPECT_EQ(rows, r);
    EXPECT_EQ(cols, c);
    cells.assign(static_cast<size_t>(rows) * cols * 3, 0);
    // h is the header length, so both the pointer and the remaining length move by it; changing
    // one alone would run past the end of the stream or cut it short.
    return dec.DecompressImage(stream.data() + h, static_cast<int>(stream.size()) - h, cells.data()) != FALSE;
}

// Absolute differences counted per byte, not per cell, so one wrong channel shows in max even
// where the mean hides it.
struct Error {
    int max;
    double mean;
};

// The length of a drives the loop, so b must be at least as long, and a must not be empty or the
// mean becomes 0 / 0.
Error Compare(const Bytes& a, const Bytes& b)
{
    Error e = {0, 0.0};
    for (size_t i = 0; i < a.size(); ++i) {
        // Both bytes are promoted to int before the subtraction, so 10 - 250 gives -240 and counts
        // as 240 instead of wrapping round.
        int d = std::abs(a[i] - b[i]);
        e.max = std::max(e.max, d);
        e.mean += d;
    }
    e.mean /= static_cast<double>(a.size());
    return e;
}

TEST(MiniJpeg, RoundTripsASmoothBlockWithinABoundedError)
{
    for (int edge : {64, 256}) {
        SCOPED_TRACE(edge);
        Bytes cells = Gradient(edge, edge);
        Bytes stream = Encode(cells, edge, edge);
        ASSERT_FALSE(stream.empty());
        // For the 64 x 64 block the raw size is 64 * 64 * 3 = 12288 bytes, so the stream has to
        // stay below 3072.
        EXPECT_LT(stream.size(), cells.size() / 4);
        Bytes back;
        ASSERT_TRUE(Decode(stream, edge, edge, back));
        Error e = Compare(cells, back);
        EXPECT_LE(e.max, 8);
        EXPECT_LT(e.mean, 1.5);
    }
}

TEST(MiniJpeg, KeepsBlueGreenRedByteOrder)
{
    // Pure colours survive with their channels in place: a swap of the
    // first and third byte would turn blue into red.
    const unsigned char colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {30, 140, 220}};
    for (const auto& bgr : colours) {
        Bytes cells(16 * 16 * 3);
        for (size_t i = 0; i < cells.size(); i += 3)
            std::copy(bgr, bgr + 3, cells.begin() + static_cast<long>(i));
        Bytes back;
        ASSERT_TRUE(Decode(Encode(cells, 16, 16), 16, 16, back));
        // Samples the cell at row 8, column 8, which starts at byte (8 * 16 + 8) * 3 = 408. The
        // block has one colour, so the allowance of 6 covers rounding and colour conversion and
        // not blurred edges.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(bgr[k], back[static_cast<size_t>(8 * 16 + 8) * 3 + k], 6) << "byte " << k;
    }
}

TEST(MiniJpeg, FirstDimensionIsRows)
{
    // 16 rows of 48 cells: the top half black, the bottom half white.
    const int rows = 16, cols = 48;
    Bytes cells(static_cast<size_t>(rows) * cols * 3, 0);
    // Half of the 2304 bytes is 1152, exactly 8 rows of 48 * 3 = 144 bytes, so the edge lies
    // between rows 7 and 8, on a boundary of the 8 x 8 JPEG blocks.
    std::fill(cells.begin() + static_cast<long>(cells.size() / 2), cells.end(), 255);
    Bytes stream = Encode(cells, rows, cols);
    Bytes back;
    ASSERT_TRUE(Decode(stream, rows, cols, back));
    // Looks at rows 2 and 13, both well away from the edge, at column 40, which exists only when a
    // row is 48 cells wide.
    EXPECT_LT(back[(2 * cols + 40) * 3], 20);
    EXPECT_GT(back[(13 * cols + 40) * 3], 235);
}

TEST(MiniJpeg, HeaderLayout)
{
    Bytes stream = Encode(Gradient(40, 300), 40, 300, 77);
    ASSERT_GT(stream.size(), 8u);
    EXPECT_EQ('M', stream[0]);
    EXPECT_EQ('J', stream[1]);
    EXPECT_EQ(1, stream[2]);
    EXPECT_EQ(77, stream[3]);
    EXPECT_EQ(40, stream[4] | stream[5] << 8);
    // 300 needs both bytes: 0x2C + (0x01 << 8) = 44 + 256. The low byte comes first, and a column
    // count below 256 would not show a lost high byte.
    EXPECT_EQ(300, stream[6] | stream[7] << 8);
    // A JPEG stream follows, without its tables.
    EXPECT_EQ(0xFF, stream[8]);
    // FF D8 opens a JPEG stream and FF D9 closes it, so the body runs to the very last byte with
    // no padding after it.
    EXPECT_EQ(0xD8, stream[9]);
    EXPECT_EQ(0xFF, stream[stream.size() - 2]);
    EXPECT_EQ(0xD9, stream[stream.size() - 1]);
    // Walks the marker segments ahead of the scan: DB would define quantisation tables and C4
    // Huffman tables. Because the stream leaves them out, the decoder has to derive its tables
    // from elsewhere, and the quality byte in the header must stay correct.
    for (size_t i = 8; i + 1 < stream.size(); ++i) {
        if (stream[i] != 0xFF)
            continue;
        EXPECT_NE(0xDB, stream[i + 1]) << "quantisation table at " << i;
        EXPECT_NE(0xC4, stream[i + 1]) << "Huffman table at " << i;
        if (stream[i + 1] == 0xDA)
            break;  // entropy-coded data from here on
    }

    CMiniJpegDecoder dec;
    int r = 0, c = 0, h = 0;
    ASSERT_TRUE(dec.GetImageInfo(stream.data(), static_cast<int>(stream.size()), r, c, h));
    EXPECT_EQ(40, r);
    EXPECT_EQ(300, c);
    EXPECT_EQ(8, h);
}

TEST(MiniJpeg, QualityTradesSizeForError)
{
    Bytes cells = Noise(64, 64, 7);
    // Smooth the noise a little so that the quality matters more than chance.
    for (size_t i = 3; i < cells.size(); ++i)
        cells[i] = static_cast<unsigned char>((cells[i] + cells[i - 3]) / 2);
    Bytes low = Encode(cells, 64, 64, 30);
    Bytes high = Encode(cells, 64, 64, 95);
    EXPECT_LT(low.size(), high.size());
    Bytes backLow, backHigh;
    ASSERT_TRUE(Decode(low, 64, 64, backLow));
    ASSERT_TRUE(Decode(high, 64, 64, backHigh));
    EXPECT_LT(Compare(cells, backHigh).mean, Compare(cells, backLow).mean);
    EXPECT_EQ(30, low[3]);
    EXPECT_EQ(95, high[3]);
}

// The accepted range is 1 to 100, the same one the decoder insists on in header byte 3, so a
// clamped quality can still be read back.
TEST(MiniJpeg, QualityIsClamped)
{
    EXPECT_EQ(1, CMiniJpegEncoder(0).GetQuality());
    EXPECT_EQ(100, CMiniJpegEncoder(250).GetQuality());
    EXPECT_EQ(85, CMiniJpegEncoder().GetQuality());
}

TEST(MiniJpeg, NoiseBlocksFitTheRawBlockAtTheBlockQuality)
{
    // Raster blocks hand the encoder a buffer of the raw block size.
    for (int edge : {64, 256}) {
        // Random cells leave little to compress, which makes them a hard case for a buffer of raw
        // size. Only success and size are checked, because the error on noise says little.
        Bytes cells = Noise(edge, edge, 11);
        Bytes stream = Encode(cells, edge, edge, 85);
        ASSERT_FALSE(stream.empty()) << edge;
        EXPECT_LE(stream.size(), cells.size());
        Bytes back;
        EXPECT_TRUE(Decode(stream, edge, edge, back));
    }
}

TEST(MiniJpeg, FailsWithoutWritingPastAShortBuffer)
{
    Bytes cells = Gradient(64, 64);
    Bytes full = Encode(cells, 64, 64);
    ASSERT_FALSE(full.empty());
    const int n = static_cast<int>(full.size());
    CMiniJpegEncoder enc(85);
    // The capacities stop inside the 8-byte header, right after it, one byte into the body,
    // halfway and one byte short, so running out of room is met at each stage of writing.
    for (int capacity : {0, 5, 8, 9, n / 2, n - 1}) {
        // The real buffer is 32 bytes longer than the full stream and filled with 0x5A, so a write
        // beyond the stated capacity lands in memory that can be inspected. Bytes below the
        // capacity may change even on failure.
        Bytes out(static_cast<size_t>(n) + 32, 0x5A);
        int len = -1;
        EXPECT_FALSE(enc.CompressImage(cells.data(), out.data(), 64, 64, len, capacity)) << capacity;
        EXPECT_EQ(0, len);
        for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i)
            ASSERT_EQ(0x5A, out[i]) << "capacity " << capacity << " byte " << i;
    }
    // Exactly enough room.
    Bytes out(static_cast<size_t>(n));
    int len = 0;
    EXPECT_TRUE(enc.CompressImage(cells.data(), out.data(), 64, 64, len, n));
    EXPECT_EQ(n, len);
    // The same encoder has just failed six times, so equal bytes also show that a failed call
    // leaves nothing behind in it.
    EXPECT_EQ(full, out);
}

TEST(MiniJpeg, TinyBlocksNeedMoreThanTheirRawSize)
{
    Bytes cell = {10, 20, 30};
    CMiniJpegEncoder enc(85);
    Bytes out(512);
    int len = -1;
    EXPECT_FALSE(enc.CompressImage(cell.data(), out.data(), 1, 1, len));  // room for 3 bytes only
    EXPECT_EQ(0, len);
    // The 8-byte header alone is larger than the 3 raw bytes, so a caller with tiny blocks has to
    // pass the real buffer size or keep the block uncompressed.
    ASSERT_TRUE(enc.CompressImage(cell.data(), out.data(), 1, 1, len, 512));
    out.resize(static_cast<size_t>(len));
    Bytes back;
    ASSERT_TRUE(Decode(out, 1, 1, back));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(cell[k], back[k], 4);
}

TEST(MiniJpeg, EncoderRefusesBadArguments)
{
    Bytes cells = Gradient(8, 8);
    Bytes out(1000);
    CMiniJpegEncoder enc;
    // 70000 is above 65535, the most that the two-byte dimension fields can hold. The source has
    // just 64 cells, so the sizes must be refused before any cell is read.
    struct Case {
        const unsigned char* src;
        unsigned char* dst;
        int rows, cols;
    } cases[] = {{nullptr, out.data(), 8, 8}, {cells.data(), nullptr, 8, 8}, {cells.data(), out.data(), 0, 8},
                 {cells.data(), out.data(), 8, -1}, {cells.data(), out.data(), 70000, 1}};
    for (const Case& c : cases) {
        int len = -1;
        EXPECT_FALSE(enc.CompressImage(c.src, c.dst, c.rows, c.cols, len, 1000));
        EXPECT_EQ(0, len);
    }
}

TEST(MiniJpeg, DecoderRefusesBadHeaders)
{
    Bytes good = Encode(Gradient(16, 16), 16, 16);
    struct Case {
        const char* what;
        size_t index;
        unsigned char value;
    } cases[] = {{"magic", 0, 'X'}, {"magic", 1, 'K'}, {"version", 2, 2},  {"quality 0", 3, 0},
                 {"quality 101", 3, 101}, {"no rows", 4, 0}, {"no columns", 6, 0}};
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[c.index] = c.value;
        if (c.index == 4 || c.index == 6)
            bad[c.index + 1] = 0;
        // A new decoder for each case, since one that had accepted a good header earlier could let
        // the DecompressImage check below pass for the wrong reason.
        CMiniJpegDecoder dec;
        int r, col, h;
        EXPECT_FALSE(dec.GetImageInfo(bad.data(), static_cast<int>(bad.size()), r, col, h)) << c.what;
        Bytes out(16 * 16 * 3);
        EXPECT_FALSE(dec.DecompressImage(bad.data() + 8, static_cast<int>(bad.size()) - 8, out.data()))
            << c.what << ": no header, no decoding";
    }
    CMiniJpegDecoder dec;
    int r, col, h;
    // 7 bytes is one short of the header, so the length has to be tested before the fields are
    // read.
    EXPECT_FALSE(dec.GetImageInfo(good.data(), 7, r, col, h));
    EXPECT_FALSE(dec.GetImageInfo(nullptr, 100, r, col, h));
}

TEST(MiniJpeg, DecoderRefusesTruncatedData)
{
    Bytes stream = Encode(Gradient(32, 32), 32, 32);
    CMiniJpegDecoder dec;
    int r, c, h;
    ASSERT_TRUE(dec.GetImageInfo(stream.data(), static_cast<int>(stream.size()), r, c, h));
    Bytes out(32 * 32 * 3);
    const int body = static_cast<int>(stream.size()) - h;
    for (int len = 0; len < body; ++len) {
        // Copy the prefix so that ASan sees a read past its end.
        Bytes part(stream.begin() + h, stream.begin() + h + len);
        // data() of an empty vector may be null, so length 0 borrows a valid pointer; the case
        // then tests the length and not a null argument.
        ASSERT_FALSE(dec.DecompressImage(part.empty() ? stream.data() + h : part.data(), len, out.data()))
            << "length " << len;
    }
    // The complete body still decodes after all the refused prefixes, with no new GetImageInfo
    // call in between.
    EXPECT_TRUE(dec.DecompressImage(stream.data() + h, body, out.data()));
}

TEST(MiniJpeg, DecoderRefusesDataOfOtherDimensions)
{
    Bytes small = Encode(Gradient(16, 16), 16, 16);
    Bytes big = Encode(Gradient(32, 32), 32, 32);
    CMiniJpegDecoder dec;
    int r, c, h;
    ASSERT_TRUE(dec.GetImageInfo(big.data(), static_cast<int>(big.size()), r, c, h));
    Bytes out(32 * 32 * 3);
    // The accepted header promised 32 x 32 while the JPEG data describes 16 x 16, so the decoder
    // has to compare the two sizes before it fills the output.
    EXPECT_FALSE(dec.DecompressImage(small.data() + 8, static_cast<int>(small.size()) - 8, out.data()));
}

TEST(MiniJpeg, DecoderRefusesAShortOutputBuffer)
{
    Bytes stream = Encode(Gradient(16, 16), 16, 16);
    CMiniJpegDecoder dec;
    int r, c, h;
    ASSERT_TRUE(dec.GetImageInfo(stream.data(), static_cast<int>(stream.size()), r, c, h));
    Bytes out(16 * 16 * 3 - 1);
    // The last argument gives the output size, here 767 bytes where 16 * 16 * 3 = 768 are needed.
    // The other tests leave it out, and then the caller alone answers for the buffer.
    EXPECT_FALSE(dec.DecompressImage(stream.data() + h, static_cast<int>(stream.size()) - h, out.data(),
                                     static_cast<int>(out.size())));
}

TEST(MiniJpeg, DamagedDataNeverReachesOutsideTheBuffers)
{
    // Changed bytes anywhere in the data either decode to some block or
    // fail; nothing is read or written outside the buffers (the sanitizers
    // watch this run).
    Bytes stream = Encode(Gradient(32, 32), 32, 32);
    std::mt19937 gen(99);
    int failures = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Bytes bad = stream;
        for (int k = 0; k < 3; ++k)
            bad[8 + gen() % (bad.size() - 8)] = static_cast<unsigned char>(gen());
        CMiniJpegDecoder dec;
        int r, c, h;
        // Damage starts at byte 8, so the header is intact and must still be accepted; any failure
        // counted below comes from the body.
        ASSERT_TRUE(dec.GetImageInfo(bad.data(), static_cast<int>(bad.size()), r, c, h));
        Bytes out(32 * 32 * 3);
        if (!dec.DecompressImage(bad.data() + h, static_cast<int>(bad.size()) - h, out.data()))
            ++failures;
    }
    // Without this, a decoder that took no notice of damage would pass the loop.
    EXPECT_GT(failures, 0);

    Bytes junk = Noise(1, 100, 3);
    CMiniJpegDecoder dec;
    int r, c, h;
    ASSERT_TRUE(dec.GetImageInfo(stream.data(), static_cast<int>(stream.size()), r, c, h));
    Bytes out(32 * 32 * 3);
    EXPECT_FALSE(dec.DecompressImage(junk.data(), static_cast<int>(junk.size()), out.data()));
}

}  // namespace
