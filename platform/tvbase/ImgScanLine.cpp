/*
 * Reads and writes single cells of a packed raster row in several widths. Create sizes the byte
 * array from RowBytes; typed access then goes through CellPtr, which turns a cell index into a
 * byte address or null, and a switch on the format picks the bits. SetValue hands integer formats
 * to SetPixel, while GetValue rereads the bytes itself where the cell is signed or real. Format,
 * cell count and byte count can be set independently of each other, so CellPtr checks the bounds
 * again on each access.
 */
#include "tvbase/ImgScanLine.h"

#include "tvbase/TvImgToolkit.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// bytes 34 12 (hex) give 0x1234. n must not exceed 8, since a wider shift would be undefined.
uint64_t LoadLE(const BYTE* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void StoreLE(BYTE* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Truncation toward zero into the 64-bit range; NaN gives 0. Converting an
// out-of-range double to an integer directly would be undefined.
int64_t TruncateToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // As a double this constant rounds to 2^63, the first value that no longer fits, hence >=
    // rather than >.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

}  // namespace

long CImgScanLine::RowBytes(ImgPixelFormat nFormat, long nCells)
{
    int bits = CTvImgToolkit::BitCount(nFormat);
    if (nCells < 0 || bits == 0)
        return 0;
    // Part-filled bytes count as whole ones: 10 one-bit cells take 17 / 8 = 2 bytes, and 5
    // four-bit cells take 6 / 2 = 3.
    if (bits == 1)
        return (nCells + 7) / 8;
    if (bits == 4)
        return (nCells + 1) / 2;
    return bits / 8 * nCells;
}

BOOL CImgScanLine::Create(ImgPixelFormat nFormat, long nCells, long nSpare)
{
    if (nCells < 0 || nSpare < 0 || CTvImgToolkit::BitCount(nFormat) == 0)
        return FALSE;
    long bytes = RowBytes(nFormat, nCells);
    // Tested by subtraction because bytes + nSpare could overflow where long has 32 bits.
    if (bytes > INT_MAX - nSpare)
        return FALSE;
    // Emptied first because SetSize keeps existing bytes; without this, old cells would show up in
    // the new line.
    m_aData.RemoveAll();
    m_aData.SetSize(static_cast<int>(bytes + nSpare));
    m_nPixelFormat = nFormat;
    m_nCellCount = nCells;
    m_nByteCount = bytes;
    return TRUE;
}

BOOL CImgScanLine::SetByteCount(long nBytes)
{
    if (nBytes < 0)
        nBytes = 0;
    if (nBytes > INT_MAX)
        return FALSE;
    if (nBytes > m_aData.GetSize())
        m_aData.SetSize(static_cast<int>(nBytes));
    m_nByteCount = nBytes;
    return TRUE;
}

BOOL CImgScanLine::SetSize(long nBytes)
{
    if (nBytes < 0)
        nBytes = 0;
    if (nBytes > INT_MAX)
        return FALSE;
    m_aData.SetSize(static_cast<int>(nBytes));
    if (m_nByteCount > nBytes)
        m_nByteCount = nBytes;
    return TRUE;
}

const BYTE* CImgScanLine::CellPtr(long nCell) const
{
    if (nCell < 0 || nCell >= m_nCellCount)
        return nullptr;
    int bits = CTvImgToolkit::BitCount(m_nPixelFormat);
    if (bits == 0)
        return nullptr;
    long first;
    long end;
    if (bits < 8) {
        // Several cells share this byte: 4-bit cell 5 gives 5 * 4 / 8 = 2, and the caller then
        // picks the nibble.
        first = nCell * bits / 8;
        end = first + 1;
    } else {
        first = nCell * (bits / 8);
        end = first + bits / 8;
    }
    // GetByteArray hands out the array itself, so it may have been resized without the byte count
    // following; the smaller of the two is the limit.
    long limit = m_nByteCount < m_aData.GetSize() ? m_nByteCount : m_aData.GetSize();
    if (end > limit)
        return nullptr;
    return m_aData.GetData() + first;
}

unsigned long CImgScanLine::GetPixel(long nCell) const
{
    const BYTE* p = CellPtr(nCell);
    if (p == nullptr)
        return 0;
    switch (m_nPixelFormat) {
    case ipf1Bit:
        // The lowest cell sits in the highest bit: cell 10 is in byte 1, at bit 7 - 2 = 5.
        return (*p >> (7 - nCell % 8)) & 1u;
    case ipf4Bit:
        return (nCell % 2 == 0) ? (*p >> 4) : (*p & 0x0Fu);
    case ipf8Bit:
        return *p;
    case ipf16Bit:
        return static_cast<unsigned long>(LoadLE(p, 2));
    case ipf24Bit:
        return static_cast<unsigned long>(LoadLE(p, 3));
    case ipf32Bit:
    case ipfLong:
    case ipfFloat:
        return static_cast<unsigned long>(LoadLE(p, 4));
    case ipf64Bit:
        return static_cast<unsigned long>(LoadLE(p, 8));
    case ipfDouble:
        return 0;
    }
    return 0;
}

BOOL CImgScanLine::SetPixel(long nCell, unsigned long nValue)
{
    BYTE* p = CellPtr(nCell);
    if (p == nullptr)
        return FALSE;
    switch (m_nPixelFormat) {
    case ipf1Bit: {
        // For cell 10 the mask is 0x80 >> 2 = 0x20; the other seven bits belong to neighbouring
        // cells and must be kept.
        BYTE mask = static_cast<BYTE>(0x80u >> (nCell % 8));
        *p = (nValue & 1u) ? static_cast<BYTE>(*p | mask) : static_cast<BYTE>(*p & ~mask);
        return TRUE;
    }
    case ipf4Bit:
        if (nCell % 2 == 0)
            *p = static_cast<BYTE>((*p & 0x0Fu) | ((nValue & 0x0Fu) << 4));
        else
            *p = static_cast<BYTE>((*p & 0xF0u) | (nValue & 0x0Fu));
        return TRUE;
    case ipf8Bit:
        *p = static_cast<BYTE>(nValue);
        return TRUE;
    case ipf16Bit:
        StoreLE(p, nValue, 2);
        return TRUE;
    case ipf24Bit:
        StoreLE(p, nValue, 3);
        return TRUE;
    case ipf32Bit:
    case ipfLong:
    case ipfFloat:
        StoreLE(p, nValue, 4);
        return TRUE;
    case ipf64Bit:
        StoreLE(p, nValue, 8);
        return TRUE;
    case ipfDouble:
        return FALSE;
    }
    return FALSE;
}

double CImgScanLine::GetValue(long nCell) const
{
    const BYTE* p = CellPtr(nCell);
    if (p == nullptr)
        return 0.0;
    switch (m_nPixelFormat) {
    case ipf1Bit:
    case ipf4Bit:
    case ipf8Bit:
    case ipf24Bit:
        return static_cast<double>(GetPixel(nCell));
    case ipf16Bit:
        // The signed cast extends the sign: bytes FF FF read as -1 here, but as 65535 through
        // GetPixel.
        return static_cast<int16_t>(LoadLE(p, 2));
    case ipf32Bit:
    case ipfLong:
        return static_cast<int32_t>(LoadLE(p, 4));
    case ipf64Bit:
        return static_cast<double>(static_cast<int64_t>(LoadLE(p, 8)));
    case ipfFloat: {
        uint32_t bits = static_cast<uint32_t>(LoadLE(p, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case ipfDouble: {
        uint64_t bits = LoadLE(p, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    }
    return 0.0;
}

BOOL CImgScanLine::SetValue(long nCell, double dValue)
{
    BYTE* p = CellPtr(nCell);
    if (p == nullptr)
        return FALSE;
    switch (m_nPixelFormat) {
    case ipfFloat: {
        float f = static_cast<float>(dValue);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        StoreLE(p, bits, 4);
        return TRUE;
    }
    case ipfDouble: {
        uint64_t bits;
        std::memcpy(&bits, &dValue, sizeof bits);
        StoreLE(p, bits, 8);
        return TRUE;
    }
    default:
        // Going through a signed integer keeps negative numbers in two's complement: -1.7
        // truncates to -1, so an 8-bit cell stores 255 and a 16-bit cell reads back as -1.
        return SetPixel(nCell, static_cast<unsigned long>(static_cast<uint64_t>(TruncateToInt64(dValue))));
    }
}

void CImgScanLine::SwapBlueRed()
{
    // Narrower cells have no third byte of their own, so swapping there would alter a neighbouring
    // cell.
    if (m_nPixelFormat != ipf24Bit && m_nPixelFormat != ipf32Bit)
        return;
    for (long k = 0; k < m_nCellCount; ++k) {
        BYTE* p = CellPtr(k);
        // Cell addresses rise with k, so once one cell falls outside the line, the later ones do
        // too.
        if (p == nullptr)
            break;
        BYTE t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}
