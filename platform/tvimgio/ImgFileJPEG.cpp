/*
 * Turns the cells of a block into JPEG data and back through tv::jpeg, and separately writes a
 * complete baseline JPEG header, from the start marker up to the point where the coded data
 * begins. Both directions work on packed rows, so a block whose rows carry padding goes through a
 * scratch copy. Only ipf8Bit (one component) and ipf24Bit (three) are handled, with sides of 1 to
 * kMaxDimension cells. A caller can size the output buffer with OutputBound before calling
 * OutputBlock. No call leaves state behind for the next.
 */
#include "tvimgio/ImgFileJPEG.h"

#include "tvbase/TvJpegCodec.h"
#include "tvgeom/GeoImgBlock.h"

#include <cstring>
#include <vector>

namespace {

// A JPEG frame header stores each side in 16 bits, at most 65535, so any side within this limit is
// written by Writer::Word without loss.
const int kMaxDimension = 65500;

// ITU-T T.81 Annex K, Tables K.1 and K.2, in natural (row-major) order.
const unsigned char kLuminanceQ[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned char kChrominanceQ[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The natural index of each zig-zag position.
const unsigned char kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Tables K.3 to K.6: code counts per length 1 to 16, then the symbols.
const unsigned char kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const unsigned char kDcChromBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC count tables add up to 12, so luminance and chrominance share this one list of symbols.
const unsigned char kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const unsigned char kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const unsigned char kAcLumValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const unsigned char kAcChromBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const unsigned char kAcChromValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Appends header fields to a buffer it does not own and counts them. It knows no capacity: the
// caller must provide room for everything written.
class Writer {
public:
    explicit Writer(BYTE* p) : m_p(p) {}
    void Byte(int b) { m_p[m_n++] = static_cast<BYTE>(b); }
    void Word(int w)
    {
        // JPEG stores 16-bit fields with the high byte first, whatever the machine's order: 0xFFDB
        // goes out as FF, DB.
        Byte(w >> 8);
        Byte(w & 0xFF);
    }
    void Bytes(const unsigned char* p, int n)
    {
        std::memcpy(m_p + m_n, p, static_cast<size_t>(n));
        m_n += n;
    }
    long Length() const { return m_n; }

private:
    BYTE* m_p;
    long m_n = 0;
};

// A quantisation table scaled to quality 75 (the IJG scale factor 50).
void Dqt(Writer& w, int nTable, const unsigned char* pBase)
{
    w.Word(0xFFDB);
    // The segment length counts its own 2 bytes, the table byte and 64 entries, but not the
    // marker. In the table byte the high four bits are 0 for 8-bit entries, and the low four are
    // the table number.
    w.Word(67);
    w.Byte(nTable);
    for (int i = 0; i < 64; ++i) {
        // The base tables are in row order but the file wants zig-zag order, hence the lookup.
        // Adding 50 before the division rounds to the nearest: 16 becomes 8, 11 becomes 6 (from
        // 5.5) and 99 becomes 50. The clamp below keeps an entry within 1 to 255, since a divisor
        // of 0 is not allowed and an 8-bit entry holds no more.
        long q = (static_cast<long>(pBase[kZigZag[i]]) * 50 + 50) / 100;
        w.Byte(q < 1 ? 1 : (q > 255 ? 255 : static_cast<int>(q)));
    }
}

// Writes one Huffman table. nClassAndId holds the class in the high four bits (0 for DC, 1 for AC)
// and the table number in the low four. The number of symbols is the sum of the 16 counts, so
// pValues must hold at least that many: the DC tables give 12 symbols and a length field of 31.
void Dht(Writer& w, int nClassAndId, const unsigned char* pBits, const unsigned char* pValues)
{
    int n = 0;
    for (int i = 0; i < 16; ++i)
        n += pBits[i];
    w.Word(0xFFC4);
    w.Word(2 + 1 + 16 + n);
    w.Byte(nClassAndId);
    w.Bytes(pBits, 16);
    w.Bytes(pValues, n);
}

// The value 0 stands for a format that cannot be coded. Each caller rejects it before using the
// count.
int Components(ImgPixelFormat nFormat)
{
    return nFormat == ipf24Bit ? 3 : (nFormat == ipf8Bit ? 1 : 0);
}

// The block's cells as packed rows of cols × components bytes: the cell
// buffer itself when its rows are packed, else a copy in scratch.
const BYTE* PackedCells(const CGeoImgBlock* pBlock, int nComponents, std::vector<BYTE>& scratch)
{
    // A row of 5 cells with 3 components needs 15 bytes. If the block stores it in 16, the rows
    // are copied together without the spare byte. The pointer returned is good only while the
    // block's cells and scratch are left alone.
    const size_t row = static_cast<size_t>(pBlock->GetWidth()) * static_cast<size_t>(nComponents);
    if (static_cast<size_t>(pBlock->GetRowLength()) == row)
        return pBlock->GetData();
    scratch.resize(row * static_cast<size_t>(pBlock->GetHeight()));
    for (long y = 0; y < pBlock->GetHeight(); ++y)
        std::memcpy(scratch.data() + row * static_cast<size_t>(y),
                    pBlock->GetData() + static_cast<size_t>(pBlock->GetRowLength()) * static_cast<size_t>(y), row);
    return scratch.data();
}

bool BlockUsable(const CGeoImgBlock* pBlock, int nComponents)
{
    // The null test must come first, as the others read the block. The last test makes sure that
    // copying a packed row never runs past a stored row.
    return pBlock && pBlock->HasData() && nComponents > 0 && pBlock->GetWidth() >= 1 && pBlock->GetHeight() >= 1 &&
           pBlock->GetWidth() <= kMaxDimension && pBlock->GetHeight() <= kMaxDimension &&
           pBlock->GetRowLength() >= pBlock->GetWidth() * nComponents;
}

}  // namespace

// Writes the markers in the order a decoder needs them, with every table ahead of the scan that
// uses it. The buffer must have room for 623 bytes with three components or 328 with one. Bad
// arguments give 0 before anything is written.
long CImgFileJPEG::BuildBlockHeader(ImgPixelFormat nFormat, long nRows, long nCols, BYTE* pOut)
{
    const int comps = Components(nFormat);
    if (!pOut || comps == 0 || nRows < 1 || nCols < 1 || nRows > kMaxDimension || nCols > kMaxDimension)
        return 0;
    Writer w(pOut);
    w.Word(0xFFD8);
    // APP0: JFIF 1.01, no density units, density 1 × 1, no thumbnail.
    static const unsigned char kJfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                          0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    w.Bytes(kJfif, sizeof kJfif);
    Dqt(w, 0, kLuminanceQ);
    if (comps == 3)
        Dqt(w, 1, kChrominanceQ);
    // SOF0
    w.Word(0xFFC0);
    // The length is 17 for three components and 11 for one: 8 fixed bytes including the length
    // itself, then 3 for each component.
    w.Word(8 + 3 * comps);
    w.Byte(8);
    // The frame header takes the height before the width.
    w.Word(static_cast<int>(nRows));
    w.Word(static_cast<int>(nCols));
    w.Byte(comps);
    if (comps == 3) {
        // Each group of three is the component number, its sampling factors and its quantisation
        // table. 0x22 against 0x11 gives the first component twice the samples of the others in
        // each direction, and those others use table 1, which is written only in this case.
        static const unsigned char kComps[] = {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
        w.Bytes(kComps, sizeof kComps);
    } else {
        static const unsigned char kComp[] = {1, 0x11, 0};
        w.Bytes(kComp, sizeof kComp);
    }
    Dht(w, 0x00, kDcLumBits, kDcValues);
    Dht(w, 0x10, kAcLumBits, kAcLumValues);
    if (comps == 3) {
        // The chrominance tables get number 1 in each class. The scan header below refers to them
        // by that number.
        Dht(w, 0x01, kDcChromBits, kDcValues);
        Dht(w, 0x11, kAcChromBits, kAcChromValues);
    }
    // SOS
    w.Word(0xFFDA);
    w.Word(6 + 2 * comps);
    w.Byte(comps);
    if (comps == 3) {
        // Pairs of a component and its Huffman tables, DC in the high four bits and AC in the low
        // four: 0x11 picks the two tables numbered 1.
        static const unsigned char kScan[] = {1, 0x00, 2, 0x11, 3, 0x11};
        w.Bytes(kScan, sizeof kScan);
    } else {
        w.Byte(1);
        w.Byte(0x00);
    }
    // The last three bytes say that the scan carries coefficients 0 to 63 at full precision, the
    // only choice in baseline JPEG. The coded data would follow directly.
    w.Byte(0);
    w.Byte(63);
    w.Byte(0);
    return w.Length();
}

long CImgFileJPEG::OutputBound(ImgPixelFormat nFormat, long nRows, long nCols)
{
    const int comps = Components(nFormat);
    // The same limits as for the header, so a result of 0 means that a block of this shape cannot
    // be coded at all.
    if (comps == 0 || nRows < 1 || nCols < 1 || nRows > kMaxDimension || nCols > kMaxDimension)
        return 0;
    return static_cast<long>(tv::jpeg::CompressBound(static_cast<int>(nRows), static_cast<int>(nCols), comps));
}

long CImgFileJPEG::OutputBlock(const CGeoImgBlock* pBlock, int nQuality, BYTE* pOut, long nCapacity)
{
    // The format is read only from a block that is there. For a null block comps is 0, and the
    // next test refuses it.
    const int comps = pBlock ? Components(pBlock->GetPixelFormat()) : 0;
    if (!BlockUsable(pBlock, comps) || !pOut || nCapacity <= 0 || nQuality < 1 || nQuality > 100)
        return 0;
    std::vector<BYTE> scratch;
    const BYTE* cells = PackedCells(pBlock, comps, scratch);
    const long n = tv::jpeg::Compress(cells, static_cast<int>(pBlock->GetHeight()), static_cast<int>(pBlock->GetWidth()),
                                      comps, nQuality, true, pOut, static_cast<size_t>(nCapacity));
    // A negative result of the coder becomes 0, so callers have one value to test for every kind
    // of failure.
    return n < 0 ? 0 : n;
}

BOOL CImgFileJPEG::InputBlock(const BYTE* pData, long nLength, CGeoImgBlock* pBlock)
{
    // The block must already have its size, format and cells: they tell the decoder what to expect
    // and are not changed to suit the data.
    const int comps = pBlock ? Components(pBlock->GetPixelFormat()) : 0;
    if (!BlockUsable(pBlock, comps) || !pData || nLength <= 0)
        return FALSE;
    const size_t row = static_cast<size_t>(pBlock->GetWidth()) * static_cast<size_t>(comps);
    const bool packed = static_cast<size_t>(pBlock->GetRowLength()) == row;
    std::vector<BYTE> scratch;
    if (!packed)
        scratch.resize(row * static_cast<size_t>(pBlock->GetHeight()));
    // Packed blocks are decoded in place, without a second buffer. With padded rows the decode
    // goes to scratch, so a failure there leaves the block's cells as they were.
    BYTE* out = packed ? pBlock->GetData() : scratch.data();
    if (!tv::jpeg::Decompress(nullptr, 0, pData, static_cast<size_t>(nLength), static_cast<int>(pBlock->GetHeight()),
                              static_cast<int>(pBlock->GetWidth()), comps, out))
        return FALSE;
    // Only the cells of each row are copied back, and the padding bytes after them keep their old
    // content.
    if (!packed)
        for (long y = 0; y < pBlock->GetHeight(); ++y)
            std::memcpy(pBlock->GetData() + static_cast<size_t>(pBlock->GetRowLength()) * static_cast<size_t>(y),
                        scratch.data() + row * static_cast<size_t>(y), row);
    return TRUE;
}
