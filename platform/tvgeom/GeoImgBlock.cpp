/*
 * Holds a block of raster cells in one buffer, row after row, and reads, writes, scans and
 * recolours them according to the pixel format. Create sets the layout and calls Init, which gets
 * a zeroed buffer from a shared pool or the heap; ReleaseData offers it back to the pool.
 * Multi-byte cells are little-endian whatever the machine. Encode and Decode mirror each other
 * step by step, so a change to one needs the same change in the other. Cell setters, Fill and
 * colour changes mark the block modified; Decode does not.
 */
#include "tvgeom/GeoImgBlock.h"

#include "tvbase/ImgScanLine.h"
#include "tvbase/TvByteArray.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvNumeric.h"
#include "tvbase/TvZip.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

// Builds the value byte by byte, so neither alignment nor the byte order of the machine matters:
// 34 12 (hex) gives 0x1234. n may be at most 8.
uint64_t LoadLE(const BYTE* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Bits above n bytes are dropped, so a negative value keeps its two's complement form: -1 in two
// bytes is FF FF.
void StoreLE(BYTE* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

float LoadFloat(const BYTE* p)
{
    // The bits go through memcpy because reading the bytes through a float pointer would break the
    // aliasing and alignment rules.
    const uint32_t bits = static_cast<uint32_t>(LoadLE(p, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double LoadDouble(const BYTE* p)
{
    const uint64_t bits = LoadLE(p, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The cell's integer value for the grid coder: sign-extended for the signed
// formats, unsigned for the others.
int64_t CellInt(ImgPixelFormat f, const BYTE* row, long x)
{
    switch (f) {
    // Two cells share a byte, the even one in the high half: 0xA3 holds 10 and then 3.
    case ipf4Bit: return (x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0x0F);
    case ipf8Bit: return row[x];
    // The cast to a signed type extends the sign, so FF FF becomes -1 and not 65535.
    case ipf16Bit: return static_cast<int16_t>(LoadLE(row + 2 * x, 2));
    case ipf32Bit:
    case ipfLong: return static_cast<int32_t>(LoadLE(row + 4 * x, 4));
    case ipf64Bit: return static_cast<int64_t>(LoadLE(row + 8 * x, 8));
    default: return 0;
    }
}

void SetCellInt(ImgPixelFormat f, BYTE* row, long x, int64_t v)
{
    // Values are cut to the width of the cell. For 4-bit cells the other half of the byte is
    // masked and put back, so the neighbour keeps its value.
    switch (f) {
    case ipf4Bit:
        if (x % 2 == 0)
            row[x / 2] = static_cast<BYTE>((row[x / 2] & 0x0F) | ((v & 0x0F) << 4));
        else
            row[x / 2] = static_cast<BYTE>((row[x / 2] & 0xF0) | (v & 0x0F));
        break;
    case ipf8Bit: row[x] = static_cast<BYTE>(v); break;
    case ipf16Bit: StoreLE(row + 2 * x, static_cast<uint64_t>(v), 2); break;
    case ipf32Bit:
    case ipfLong: StoreLE(row + 4 * x, static_cast<uint64_t>(v), 4); break;
    case ipf64Bit: StoreLE(row + 8 * x, static_cast<uint64_t>(v), 8); break;
    default: break;
    }
}

// The no-value as the cell format holds it, so that a cell compares equal
// to it exactly when GetValue would find it within 1e-10.
bool GridFormat(ImgPixelFormat f)
{
    // 1-bit, 24-bit and floating-point cells are left out; Encode and Decode refuse them, and
    // CellInt would give 0 for them.
    return f == ipf4Bit || f == ipf8Bit || f == ipf16Bit || f == ipf32Bit || f == ipfLong || f == ipf64Bit;
}

// Wraps a value into the range of the format: -9999 stays -9999 in 16 bits but becomes 241 in 8
// bits. Decode also uses it as a range test, since a value that fits comes back unchanged.
int64_t FitToFormat(ImgPixelFormat f, int64_t v)
{
    switch (f) {
    case ipf4Bit: return v & 0x0F;
    case ipf8Bit: return v & 0xFF;
    case ipf16Bit: return static_cast<int16_t>(v);
    case ipf32Bit:
    case ipfLong: return static_cast<int32_t>(v);
    default: return v;
    }
}

// Four single bytes followed by five 32-bit fields: 4 + 5 * 4 = 24.
const int kGridHeader = 24;

// Writes seven bits per byte, lowest first, with the top bit set on each byte but the last: 300
// becomes AC 02.
void PutVarint(std::vector<BYTE>& out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<BYTE>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<BYTE>(v));
}

// Moves p past the code it reads, so calls in a row walk through the stream. It fails when the
// input ends inside a code or when a tenth byte still announces another.
bool GetVarint(const BYTE*& p, const BYTE* end, uint64_t& v)
{
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p >= end)
            return false;
        const BYTE b = *p++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// Cell buffers of unloaded blocks, kept for the next block of the same size.
// A raster walk unloads a block row and loads the next one: without reuse
// every buffer would go back to the allocator (which may hand the pages back
// to the system) and the next, fresh buffer would be faulted in page by page
// again. The list is bounded in bytes and entries; a buffer that does not
// fit is freed.
const size_t kPoolBytes = 16u << 20;
// Also limits the linear search that TakeBuffer makes while it holds the lock.
const size_t kPoolEntries = 64;

// The lock guards both other members. bytes must stay the sum of the sizes in kept, so each change
// to the list adjusts it under the same lock.
struct BufferPool {
    std::mutex lock;
    std::vector<std::pair<size_t, std::unique_ptr<BYTE[]>>> kept;
    size_t bytes = 0;
};

// Never destroyed: blocks may be freed by other static objects at exit.
BufferPool& Pool()
{
    static BufferPool* pool = new BufferPool;
    return *pool;
}

// A kept buffer of exactly n bytes (its contents undefined), or null.
std::unique_ptr<BYTE[]> TakeBuffer(size_t n)
{
    BufferPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    // Searches from the newest entry back, so the buffer released last goes out first and erase
    // has few entries to move. Testing i-- > 0 keeps the unsigned index from wrapping when the
    // list is empty.
    for (size_t i = pool.kept.size(); i-- > 0;) {
        if (pool.kept[i].first != n)
            continue;
        std::unique_ptr<BYTE[]> buf = std::move(pool.kept[i].second);
        pool.kept.erase(pool.kept.begin() + static_cast<std::ptrdiff_t>(i));
        pool.bytes -= n;
        return buf;
    }
    return nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by this macro, Clang through __has_feature. The second test is
// nested because a preprocessor without __has_feature could not parse the call.
#define TV_KEEP_BLOCK_BUFFERS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_KEEP_BLOCK_BUFFERS 0
#endif
#endif
#ifndef TV_KEEP_BLOCK_BUFFERS
#define TV_KEEP_BLOCK_BUFFERS 1
#endif

// Takes ownership of buf: on each early return the buffer is freed as the parameter goes out of
// scope.
void KeepBuffer(std::unique_ptr<BYTE[]> buf, size_t n)
{
    // Under the address sanitizer every buffer goes back to the allocator, so
    // that a stale pointer into an unloaded block's cells is still caught.
    if (!TV_KEEP_BLOCK_BUFFERS)
        return;
    BufferPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (n == 0 || pool.kept.size() >= kPoolEntries || pool.bytes + n > kPoolBytes)
        return;
    pool.kept.emplace_back(n, std::move(buf));
    pool.bytes += n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------
BOOL CGeoImgBlock::Create(ImgPixelFormat nFormat, long nRows, long nCols)
{
    // The old cells go first, so a refused format or size still leaves the block without data.
    Empty();
    const long rowBytes = CImgScanLine::RowBytes(nFormat, nCols);
    if (CTvImgToolkit::BitCount(nFormat) == 0 || nRows <= 0 || nCols <= 0 || rowBytes <= 0)
        return FALSE;
    m_nFormat = nFormat;
    SetSize(nRows, nCols);
    m_nRowLength = rowBytes;
    m_nValidWidth = nCols;
    m_nValidHeight = nRows;
    // Init reads the format, size and row length, so they must all be in place by now.
    return Init();
}

// Changes just the numbers, not the buffer. Init has to follow before cells are used with the new
// size.
void CGeoImgBlock::SetSize(long nRows, long nCols)
{
    m_nHeight = nRows < 0 ? 0 : nRows;
    m_nWidth = nCols < 0 ? 0 : nCols;
}

// Takes columns first, the reverse of SetSize. The valid size is the part that GetZRange looks at.
void CGeoImgBlock::SetValidSize(long nCols, long nRows)
{
    m_nValidWidth = nCols < 0 ? 0 : nCols;
    m_nValidHeight = nRows < 0 ? 0 : nRows;
}

BOOL CGeoImgBlock::Init()
{
    ReleaseData();
    if (m_nWidth <= 0 || m_nHeight <= 0 || m_nRowLength < CImgScanLine::RowBytes(m_nFormat, m_nWidth) ||
        m_nRowLength <= 0)
        return FALSE;
    // Multiplied in 64 bits because long has 32 on some platforms: 50000 bytes by 50000 rows is
    // 2.5 billion, which would overflow there and is refused here. The limit also lets Encode pass
    // the size as an int.
    const long long size = static_cast<long long>(m_nRowLength) * m_nHeight;
    if (size > INT_MAX)
        return FALSE;
    m_pData = TakeBuffer(static_cast<size_t>(size));
    // A pooled buffer still holds the cells of an earlier block. Clearing it makes both sources
    // alike, since the new buffer below is value-initialised to zero.
    if (m_pData)
        std::memset(m_pData.get(), 0, static_cast<size_t>(size));
    else
        m_pData.reset(new (std::nothrow) BYTE[static_cast<size_t>(size)]());
    m_nDataBytes = m_pData ? static_cast<size_t>(size) : 0;
    return m_pData ? TRUE : FALSE;
}

CGeoImgBlock::~CGeoImgBlock() { ReleaseData(); }

void CGeoImgBlock::Empty() { ReleaseData(); }

void CGeoImgBlock::ReleaseData()
{
    // Passes the recorded byte count rather than row length times height, because SetSize may have
    // changed the height since the allocation and the pool matches buffers by exact size.
    if (m_pData)
        KeepBuffer(std::move(m_pData), m_nDataBytes);
    m_pData.reset();
    m_nDataBytes = 0;
}

long CGeoImgBlock::GetDataSize() const { return m_pData ? m_nRowLength * m_nHeight : 0; }

CGeoImgBlocks::~CGeoImgBlocks() { DeleteAll(); }

// The list owns its blocks. RemoveAll must follow the loop, or the dangling pointers would be
// deleted again by the next call or by the destructor.
void CGeoImgBlocks::DeleteAll()
{
    for (int i = 0; i < GetSize(); ++i)
        delete GetAt(i);
    RemoveAll();
}

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------
unsigned long CGeoImgBlock::GetPixel(long x, long y) const
{
    if (!Inside(x, y))
        return 0;
    const BYTE* row = CellRow(y);
    switch (m_nFormat) {
    // The leftmost cell is the top bit: x = 10 reads byte 1 shifted right by 7 - 2 = 5.
    case ipf1Bit: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case ipf4Bit: return (x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0x0Fu);
    case ipf8Bit: return row[x];
    case ipf16Bit: return static_cast<unsigned long>(LoadLE(row + 2 * x, 2));
    case ipf24Bit: {
        const BYTE* p = row + 3 * x;  // blue, green, red
        // Swaps the byte order so that red ends up lowest, as in a COLORREF: bytes 10 20 30 (hex)
        // give 0x102030, with red 0x30.
        return static_cast<unsigned long>(p[2]) | static_cast<unsigned long>(p[1]) << 8 |
               static_cast<unsigned long>(p[0]) << 16;
    }
    case ipf32Bit:
    case ipfLong:
    // Float cells come back as their raw bits, not as a number: 1.0 reads as 0x3F800000. Use
    // GetValue for the number.
    case ipfFloat: return static_cast<unsigned long>(LoadLE(row + 4 * x, 4));
    // Cut to the low 32 bits, so the result is the same where long is 32 bits wide and where it is
    // 64.
    case ipf64Bit: return static_cast<unsigned long>(static_cast<uint32_t>(LoadLE(row + 8 * x, 8)));
    case ipfDouble: return 0;
    }
    return 0;
}

void CGeoImgBlock::SetPixel(long x, long y, unsigned long nValue)
{
    if (!Inside(x, y))
        return;
    BYTE* row = CellRow(y);
    switch (m_nFormat) {
    case ipf1Bit: {
        // Matches the bit order of GetPixel; the other seven cells of the byte are kept.
        const BYTE mask = static_cast<BYTE>(0x80u >> (x % 8));
        row[x / 8] = (nValue & 1u) ? static_cast<BYTE>(row[x / 8] | mask) : static_cast<BYTE>(row[x / 8] & ~mask);
        break;
    }
    case ipf4Bit: SetCellInt(m_nFormat, row, x, static_cast<int64_t>(nValue)); break;
    case ipf8Bit: row[x] = static_cast<BYTE>(nValue); break;
    case ipf16Bit: StoreLE(row + 2 * x, nValue, 2); break;
    case ipf24Bit: {
        BYTE* p = row + 3 * x;
        p[0] = static_cast<BYTE>(nValue >> 16);
        p[1] = static_cast<BYTE>(nValue >> 8);
        p[2] = static_cast<BYTE>(nValue);
        break;
    }
    case ipf32Bit:
    case ipfLong:
    case ipfFloat: StoreLE(row + 4 * x, nValue, 4); break;
    // The upper four bytes are cleared, so 0xFFFFFFFF is stored as 4294967295 and not as -1.
    // SetValue writes this format itself to keep all 64 bits.
    case ipf64Bit: StoreLE(row + 8 * x, static_cast<uint32_t>(nValue), 8); break;
    // Returns before the block is marked modified, because no cell was written.
    case ipfDouble: return;
    }
    m_bModified = TRUE;
}

double CGeoImgBlock::GetValue(long x, long y) const
{
    if (!Inside(x, y))
        return 0.0;
    const BYTE* row = CellRow(y);
    switch (m_nFormat) {
    case ipfFloat: return LoadFloat(row + 4 * x);
    case ipfDouble: return LoadDouble(row + 8 * x);
    // Signed here, unlike GetPixel: the bytes FF FF are -1 from this method and 65535 from that
    // one.
    case ipf16Bit: return static_cast<int16_t>(LoadLE(row + 2 * x, 2));
    case ipf32Bit:
    case ipfLong: return static_cast<int32_t>(LoadLE(row + 4 * x, 4));
    case ipf64Bit: return static_cast<double>(static_cast<int64_t>(LoadLE(row + 8 * x, 8)));
    default: return static_cast<double>(GetPixel(x, y));
    }
}

void CGeoImgBlock::SetValue(long x, long y, double dValue)
{
    if (!Inside(x, y))
        return;
    BYTE* row = CellRow(y);
    switch (m_nFormat) {
    case ipfFloat: {
        const float f = static_cast<float>(dValue);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        StoreLE(row + 4 * x, bits, 4);
        break;
    }
    case ipfDouble: {
        uint64_t bits;
        std::memcpy(&bits, &dValue, sizeof bits);
        StoreLE(row + 8 * x, bits, 8);
        break;
    }
    case ipf64Bit: StoreLE(row + 8 * x, static_cast<uint64_t>(tv::TruncateToInt64(dValue)), 8); break;
    default:
        // The integer passes through unsigned types, where narrowing wraps in a defined way: -1.0
        // in a 16-bit cell is stored as FF FF, and GetValue reads it back as -1.
        SetPixel(x, y, static_cast<unsigned long>(static_cast<uint64_t>(tv::TruncateToInt64(dValue))));
        break;
    }
    m_bModified = TRUE;
}

int CGeoImgBlock::GetBitValue(long x, long y) const { return static_cast<int>(tv::TruncateToInt64(GetValue(x, y))); }

unsigned char CGeoImgBlock::GetFBitValue(long x, long y) const
{
    return static_cast<unsigned char>(tv::TruncateToInt64(GetValue(x, y)));
}

unsigned char CGeoImgBlock::GetByteValue(long x, long y) const
{
    return static_cast<unsigned char>(tv::TruncateToInt64(GetValue(x, y)));
}

short CGeoImgBlock::GetShortValue(long x, long y) const
{
    // Going through uint16_t keeps the low 16 bits, so 40000 comes out as -25536 instead of being
    // clamped.
    return static_cast<short>(static_cast<uint16_t>(tv::TruncateToInt64(GetValue(x, y))));
}

int CGeoImgBlock::GetLongValue(long x, long y) const
{
    return static_cast<int>(static_cast<uint32_t>(tv::TruncateToInt64(GetValue(x, y))));
}

void CGeoImgBlock::Fill(double dValue)
{
    if (!m_pData)
        return;
    if (m_nWidth > 0) {
        for (long x = 0; x < m_nWidth; ++x)
            SetValue(x, 0, dValue);
        // The format conversion runs for one row only; the rest are byte copies. They span the
        // full row length, so any bytes after the last cell are copied as well.
        for (long y = 1; y < m_nHeight; ++y)
            std::memcpy(CellRow(y), CellRow(0), static_cast<size_t>(m_nRowLength));
    }
    m_bModified = TRUE;
}

// ---------------------------------------------------------------------------
// Scan lines
// ---------------------------------------------------------------------------
namespace {

// Copies n cells of a packed format from src (cell s on) to dst (cell d on).
void CopyCells(int bits, const BYTE* src, long s, BYTE* dst, long d, long n)
{
    if (n <= 0)
        return;
    // Cells of whole bytes move in one piece; the shifting below is for the 1-bit and 4-bit
    // formats.
    if (bits >= 8) {
        const size_t w = static_cast<size_t>(bits / 8);
        std::memmove(dst + d * w, src + s * w, static_cast<size_t>(n) * w);
        return;
    }
    const long perByte = 8 / bits;
    // When both positions start on a byte boundary, whole bytes are moved first and the loop
    // finishes the rest: 20 one-bit cells go as 2 bytes and then 4 single cells.
    if (s % perByte == 0 && d % perByte == 0) {
        const long whole = n / perByte;
        std::memmove(dst + d / perByte, src + s / perByte, static_cast<size_t>(whole));
        s += whole * perByte;
        d += whole * perByte;
        n -= whole * perByte;
    }
    const unsigned mask = (1u << bits) - 1u;
    for (long k = 0; k < n; ++k, ++s, ++d) {
        // The first cell of a byte sits in its highest bits: for 4-bit cells the shift is 4 at
        // even positions and 0 at odd ones.
        const int sShift = 8 - bits - static_cast<int>(s % perByte) * bits;
        const int dShift = 8 - bits - static_cast<int>(d % perByte) * bits;
        const unsigned v = (src[s / perByte] >> sShift) & mask;
        BYTE& out = dst[d / perByte];
        // Clears the target field before setting it, so cells next to the copied run keep their
        // values.
        out = static_cast<BYTE>((out & ~(mask << dShift)) | (v << dShift));
    }
}

// Cells of a line that lie within both its cell and its byte count.
long LineCells(const CImgScanLine& line, int bits)
{
    // The smaller of the two byte counts is turned into cells and then capped by the cell count:
    // 10 bytes of 4-bit cells allow at most 20.
    const long bytes = std::min<long>(line.GetByteCount(), line.GetSize());
    const long byBytes = bits >= 8 ? bytes / (bits / 8) : bytes * (8 / bits);
    return std::min<long>(line.GetCellCount(), byBytes);
}

}  // namespace

BOOL CGeoImgBlock::GetScanLine(long y, long x, CImgScanLine& line, long nLinePos) const
{
    const int bits = CTvImgToolkit::BitCount(m_nFormat);
    if (!m_pData || y < 0 || y >= m_nHeight || x < 0 || x >= m_nWidth || nLinePos < 0 || bits == 0 ||
        line.GetPixelFormat() != m_nFormat)
        return FALSE;
    // The run stops at the right edge of the block or at the end of the line, whichever comes
    // first. A start beyond the end of the line makes n zero or negative; CopyCells then does
    // nothing and the call still returns TRUE.
    const long n = std::min<long>(m_nWidth - x, LineCells(line, bits) - nLinePos);
    CopyCells(bits, CellRow(y), x, line.GetData(), nLinePos, n);
    return TRUE;
}

BOOL CGeoImgBlock::SetScanLine(long y, long x, const CImgScanLine& line, long nLinePos)
{
    const int bits = CTvImgToolkit::BitCount(m_nFormat);
    if (!m_pData || y < 0 || y >= m_nHeight || x < 0 || x >= m_nWidth || nLinePos < 0 || bits == 0 ||
        line.GetPixelFormat() != m_nFormat)
        return FALSE;
    const long n = std::min<long>(m_nWidth - x, LineCells(line, bits) - nLinePos);
    // The modified flag is raised only if cells were really copied, though an empty run also
    // counts as success.
    if (n > 0) {
        CopyCells(bits, line.GetData(), nLinePos, CellRow(y), x, n);
        m_bModified = TRUE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Extremes
// ---------------------------------------------------------------------------
namespace {

// The smallest and largest valid value of a block, passing over the
// no-value (within 1e-10) and NaN; both the no-value when no cell holds
// another value. Rows are read with one loop per format rather than a
// dispatch per cell: every block unloaded is scanned.
void ZRange(const CGeoImgBlock& b, long w, long h, double dNoValue, double& dMin, double& dMax)
{
    bool found = false;
    dMin = dMax = dNoValue;
    auto visit = [&](double v) {
        // If the no-value is itself NaN, the first test is false for each cell and isnan does the
        // skipping.
        if (std::fabs(v - dNoValue) <= 1e-10 || std::isnan(v))
            return;
        if (!found) {
            // The first valid value sets both ends, which keeps the no-value out of the result:
            // -9999, 5, 7 with no-value -9999 gives 5 and 7.
            dMin = dMax = v;
            found = true;
        } else if (v < dMin) {
            dMin = v;
        } else if (v > dMax) {
            dMax = v;
        }
    };
    const BYTE* data = b.GetData();
    if (!data)
        return;
    const size_t len = static_cast<size_t>(b.GetRowLength());
    for (long y = 0; y < h; ++y) {
        const BYTE* row = data + static_cast<size_t>(y) * len;
        switch (b.GetPixelFormat()) {
        case ipf8Bit:
            for (long x = 0; x < w; ++x)
                visit(row[x]);
            break;
        case ipfFloat:
            for (long x = 0; x < w; ++x)
                visit(LoadFloat(row + 4 * x));
            break;
        case ipfDouble:
            for (long x = 0; x < w; ++x)
                visit(LoadDouble(row + 8 * x));
            break;
        case ipf16Bit:
            for (long x = 0; x < w; ++x)
                visit(static_cast<int16_t>(LoadLE(row + 2 * x, 2)));
            break;
        case ipf32Bit:
        case ipfLong:
            for (long x = 0; x < w; ++x)
                visit(static_cast<int32_t>(LoadLE(row + 4 * x, 4)));
            break;
        case ipf24Bit:
            // The value of a 24-bit cell is its colour (red in the low byte).
            for (long x = 0; x < w; ++x) {
                const BYTE* c = row + 3 * x;
                visit(static_cast<double>(static_cast<uint32_t>(c[2]) | static_cast<uint32_t>(c[1]) << 8 |
                                          static_cast<uint32_t>(c[0]) << 16));
            }
            break;
        // The 1-bit, 4-bit and 64-bit formats land here and take the slower way through GetValue.
        default:
            for (long x = 0; x < w; ++x)
                visit(b.GetValue(x, y));
            break;
        }
    }
}

}  // namespace

void CGeoImgBlock::GetZRange(double dNoValue, double& dMin, double& dMax) const
{
    // Cells outside the valid part do not count, and the minimum with the real size keeps a larger
    // valid size from reading past the cells.
    const long w = std::min(m_nValidWidth, m_nWidth), h = std::min(m_nValidHeight, m_nHeight);
    ZRange(*this, w, h, dNoValue, dMin, dMax);
}

double CGeoImgBlock::GetMinZ(double dNoValue) const
{
    // Scans the whole block for one end of the range; call GetZRange when both are needed.
    double mn, mx;
    GetZRange(dNoValue, mn, mx);
    return mn;
}

double CGeoImgBlock::GetMaxZ(double dNoValue) const
{
    double mn, mx;
    GetZRange(dNoValue, mn, mx);
    return mx;
}

// ---------------------------------------------------------------------------
// Grid coding
// ---------------------------------------------------------------------------
int CGeoImgBlock::Encode(int nEncType, CTvByteArray& out, long nNoValue) const
{
    // -1 signals failure here and after the header is written; otherwise the result is the total
    // length, header included.
    if (nEncType != 9 || !GridFormat(m_nFormat) || !m_pData)
        return -1;
    const long size = GetDataSize();
    const int64_t nv = FitToFormat(m_nFormat, nNoValue);

    std::vector<BYTE> codes;
    codes.reserve(static_cast<size_t>(size));
    // The first valid cell of a row is coded against the first valid cell of the nearest row above
    // that has one, or against 0 if there is none. Neighbours down a column tend to be closer than
    // the two ends of a row.
    int64_t above = 0;
    for (long y = 0; y < m_nHeight; ++y) {
        const BYTE* row = CellRow(y);
        int64_t last = above;
        bool first = true;
        for (long x = 0; x < m_nWidth; ++x) {
            const int64_t v = CellInt(m_nFormat, row, x);
            if (v == nv) {
                codes.push_back(0);
                continue;
            }
            // Subtracted as unsigned, where wrapping is defined, since the difference of two
            // 64-bit cells can exceed the signed range.
            const uint64_t d = static_cast<uint64_t>(v) - static_cast<uint64_t>(last);
            // Zig-zag folds the sign into the lowest bit, so small differences of either sign get
            // short codes: 0, -1, 1, -2 become 0, 1, 2, 3.
            const uint64_t zz = (d << 1) ^ static_cast<uint64_t>(static_cast<int64_t>(d) >> 63);
            // Shifted up by one because code 0 marks the no-value. A first row 100, 102, no-value,
            // 101 gives 201, 5, 0, 2; the no-value leaves last at 102.
            PutVarint(codes, zz + 1);
            last = v;
            if (first) {
                above = v;
                first = false;
            }
        }
    }

    std::vector<BYTE> packed(CTvZip::ZipBound(static_cast<unsigned long>(codes.size())));
    unsigned long packedLen = static_cast<unsigned long>(packed.size());
    // packedLen goes in as the room available and comes out as the length used. If zipping fails
    // or saves nothing against the raw cells, the raw cells are stored instead and the flag byte
    // in the header is 0.
    const bool coded = CTvZip::Zip(codes.data(), static_cast<unsigned long>(codes.size()), packed.data(), packedLen, 6) &&
                       packedLen < static_cast<unsigned long>(size);

    BYTE head[kGridHeader] = {'G', 'B', 1, static_cast<BYTE>(coded ? 1 : 0)};
    StoreLE(head + 4, static_cast<uint32_t>(size), 4);
    StoreLE(head + 8, static_cast<uint32_t>(m_nHeight), 4);
    StoreLE(head + 12, static_cast<uint32_t>(m_nWidth), 4);
    StoreLE(head + 16, static_cast<uint32_t>(m_nRowLength), 4);
    // Stored as given, not fitted to the format; Decode applies FitToFormat itself and so arrives
    // at the same nv.
    StoreLE(head + 20, static_cast<uint32_t>(static_cast<int32_t>(nNoValue)), 4);
    out.RemoveAll();
    if (!out.SetBytes(head, kGridHeader))
        return -1;
    if (coded)
        out.AddBytes(packed.data(), static_cast<int>(packedLen));
    else
        out.AddBytes(m_pData.get(), static_cast<int>(size));
    return out.GetSize();
}

BOOL CGeoImgBlock::Decode(int nEncType, const CTvByteArray& in, long)
{
    // The block must already be laid out with the same format and size. The unnamed last parameter
    // is ignored, because the no-value comes from the header.
    if (nEncType != 9 || !GridFormat(m_nFormat) || !m_pData || in.GetSize() < kGridHeader)
        return FALSE;
    const BYTE* p = in.GetData();
    const long size = GetDataSize();
    // The header is compared with the block, not used to shape it. It holds no pixel format, so
    // the caller has to know that.
    if (p[0] != 'G' || p[1] != 'B' || p[2] != 1 || p[3] > 1 || static_cast<long>(LoadLE(p + 4, 4)) != size ||
        static_cast<long>(LoadLE(p + 8, 4)) != m_nHeight || static_cast<long>(LoadLE(p + 12, 4)) != m_nWidth ||
        static_cast<long>(LoadLE(p + 16, 4)) != m_nRowLength)
        return FALSE;
    const int32_t storedNoValue = static_cast<int32_t>(LoadLE(p + 20, 4));
    const BYTE* payload = p + kGridHeader;
    const unsigned long payloadLen = static_cast<unsigned long>(in.GetSize() - kGridHeader);
    if (p[3] == 0) {
        // Raw cells must fill the buffer exactly, so a shorter or longer payload is refused before
        // the copy.
        if (payloadLen != static_cast<unsigned long>(size))
            return FALSE;
        std::memcpy(m_pData.get(), payload, static_cast<size_t>(size));
        return TRUE;
    }

    // The longest code of a cell: the zig-zag difference of two cells takes
    // two bits more than a cell, and LEB128 carries 7 bits per byte.
    const int bits = CTvImgToolkit::BitCount(m_nFormat);
    // This gives 1 byte for 4-bit cells, 2 for 8, 3 for 16, 5 for 32 and 10 for 64. An 8-bit
    // check: the largest difference, 255, has code 511, which takes 9 bits and so 2 bytes.
    const unsigned long perCell = static_cast<unsigned long>(std::min(10, (bits + 2 + 6) / 7));
    const unsigned long cells = static_cast<unsigned long>(m_nWidth) * static_cast<unsigned long>(m_nHeight);
    std::vector<BYTE> codes(cells * perCell + 1);
    unsigned long codesLen = static_cast<unsigned long>(codes.size());
    if (!CTvZip::UnZip(payload, payloadLen, codes.data(), codesLen))
        return FALSE;
    const int64_t nv = FitToFormat(m_nFormat, storedNoValue);
    const BYTE* c = codes.data();
    const BYTE* end = c + codesLen;
    // The old cells are gone from here on: a FALSE from the loop below leaves the cells decoded so
    // far, followed by zeros.
    std::memset(m_pData.get(), 0, static_cast<size_t>(size));
    int64_t above = 0;
    for (long y = 0; y < m_nHeight; ++y) {
        BYTE* row = CellRow(y);
        int64_t last = above;
        bool first = true;
        for (long x = 0; x < m_nWidth; ++x) {
            uint64_t code;
            if (!GetVarint(c, end, code))
                return FALSE;
            if (code == 0) {
                SetCellInt(m_nFormat, row, x, nv);
                continue;
            }
            const uint64_t zz = code - 1;
            // Undoes the zig-zag: the second term is all ones for an odd zz and 0 for an even one,
            // so 1 gives -1 and 4 gives 2.
            const uint64_t d = (zz >> 1) ^ (~(zz & 1) + 1);
            const int64_t v = static_cast<int64_t>(static_cast<uint64_t>(last) + d);
            // A sum outside the format means the stream does not belong to this block: in 8 bits
            // 250 + 10 = 260 would be cut to 4, so it is refused rather than wrapped.
            if (FitToFormat(m_nFormat, v) != v)
                return FALSE;
            SetCellInt(m_nFormat, row, x, v);
            last = v;
            if (first) {
                above = v;
                first = false;
            }
        }
    }
    // Codes left over after the last cell also count as failure.
    return c == end ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Colour adjustment
// ---------------------------------------------------------------------------
BOOL CGeoImgBlock::AdjustColors(long clrNoValue, COLORREF (*fn)(COLORREF, int), int nAmount)
{
    // Only these three formats are treated as colours. The row length test below makes sure that
    // stepping p through a row stays within it.
    const int bytes = m_nFormat == ipf16Bit ? 2 : m_nFormat == ipf24Bit ? 3 : m_nFormat == ipf32Bit ? 4 : 0;
    if (!bytes || !m_pData || static_cast<long long>(m_nWidth) * bytes > m_nRowLength)
        return FALSE;
    // Comes after the format test, so an unsuitable block gives FALSE even for a zero amount. The
    // block is not marked modified.
    if (nAmount == 0)
        return TRUE;
    // Compared with the cell after its conversion to a COLORREF. 24-bit and 32-bit cells yield no
    // more than 24 bits, so -1 matches none of them and each is adjusted.
    const uint32_t keep = static_cast<uint32_t>(clrNoValue);
    for (long y = 0; y < m_nHeight; ++y) {
        BYTE* p = CellRow(y);
        for (long x = 0; x < m_nWidth; ++x, p += bytes) {
            // Each cell as a COLORREF: 5-6-5 words, blue-green-red bytes, and
            // 32-bit cells as blue, green, red and a fourth byte that is kept.
            COLORREF c;
            if (bytes == 2)
                c = CTvImgToolkit::Color565ToRGB(static_cast<unsigned long>(p[0] | p[1] << 8));
            else
                c = static_cast<COLORREF>(p[2] | p[1] << 8 | p[0] << 16);
            if (c == keep)
                continue;
            c = fn(c, nAmount);
            if (bytes == 2) {
                const unsigned long w = CTvImgToolkit::RGBToColor565(c);
                // Low byte first, the order in which the word was read above.
                p[0] = static_cast<BYTE>(w);
                p[1] = static_cast<BYTE>(w >> 8);
            } else {
                p[0] = static_cast<BYTE>(c >> 16);
                p[1] = static_cast<BYTE>(c >> 8);
                p[2] = static_cast<BYTE>(c);
            }
        }
    }
    m_bModified = TRUE;
    return TRUE;
}

BOOL CGeoImgBlock::Brightness(int nBrightness, long clrNoValue)
{
    // The stored cells themselves are changed, so repeated calls build on each other.
    return AdjustColors(clrNoValue, &CTvImgToolkit::Brightness, nBrightness);
}

BOOL CGeoImgBlock::Contrast(int nContrast, long clrNoValue)
{
    // Follows the same rules on formats, no-value and zero amount as Brightness, since both differ
    // just in the function applied to each colour.
    return AdjustColors(clrNoValue, &CTvImgToolkit::Contrast, nContrast);
}
