// One row of raster cells in their pixel format.
//
// A line holds a byte array and three counts: the pixel format, the byte
// count (bytes of the packed row) and the cell count. The array may be
// longer than the row (callers often keep a few spare bytes); it is never
// shorter: setting a byte count grows the array, and shrinking the array
// lowers the byte count with it.
//
// Cells are packed as raster rows are: 1-bit cells from the high bit of each
// byte down, 4-bit cells high nibble first, wider cells as little-endian
// integers (16, 32 and 64 bits), IEEE floats (ipfFloat, ipfDouble), and
// 24-bit cells as blue, green, red bytes.
//
// Typed access reads and writes only cells that lie within both the cell
// count and the byte count; other positions read 0 and are not written.
#pragma once

#include "afx/afx.h"
#include "tvbase/ImgPixelFormat.h"

class CImgScanLine {
public:
    CImgScanLine() = default;
    // A line of nCells cells of a format, zero-filled, with nSpare bytes
    // beyond the packed row.
    CImgScanLine(ImgPixelFormat nFormat, long nCells, long nSpare = 0) { Create(nFormat, nCells, nSpare); }

    // Sets the format and cell count, the byte count to the packed row of
    // that many cells, and the array to that plus nSpare zero bytes.
    // FALSE, nothing changed, for a negative count or an unknown format.
    BOOL Create(ImgPixelFormat nFormat, long nCells, long nSpare = 0);

    // Bytes of a packed row of nCells cells: (n + 7) / 8 for 1 bit,
    // (n + 1) / 2 for 4 bits, bits / 8 × n otherwise; 0 for an unknown
    // format or a negative count.
    static long RowBytes(ImgPixelFormat nFormat, long nCells);

    ImgPixelFormat GetPixelFormat() const { return m_nPixelFormat; }
    void SetPixelFormat(ImgPixelFormat nFormat) { m_nPixelFormat = nFormat; }
    long GetCellCount() const { return m_nCellCount; }
    // A negative count is taken as 0.
    void SetCellCount(long nCells) { m_nCellCount = nCells < 0 ? 0 : nCells; }
    long GetByteCount() const { return m_nByteCount; }
    // Grows the array when it is shorter (new bytes 0). A negative count is
    // taken as 0; FALSE, nothing changed, for a count past the array limit.
    BOOL SetByteCount(long nBytes);

    // The byte array.
    BYTE* GetData() { return m_aData.GetData(); }
    const BYTE* GetData() const { return m_aData.GetData(); }
    long GetSize() const { return m_aData.GetSize(); }
    // Resizes the array, keeping its first bytes and zero-filling new ones;
    // FALSE, nothing changed, for a size past the array limit (INT_MAX).
    BOOL SetSize(long nBytes);
    CByteArray& GetByteArray() { return m_aData; }

    // The cell as an unsigned integer: the bit, the nibble, the byte, the
    // 16-bit word, blue | green << 8 | red << 16 for 24 bits, the 32-bit
    // word (the raw bits for ipfFloat), the 64-bit word for ipf64Bit. 0
    // outside the line, and for ipfDouble.
    unsigned long GetPixel(long nCell) const;
    // Stores the low bits that the format holds; FALSE outside the line and
    // for ipfDouble.
    BOOL SetPixel(long nCell, unsigned long nValue);

    // The cell as a number: unsigned for 1, 4, 8 and 24 bits, signed for
    // ipf16Bit, ipf32Bit, ipfLong and ipf64Bit, the stored real for ipfFloat
    // and ipfDouble. 0 outside the line.
    double GetValue(long nCell) const;
    // Stores a number: real formats take it as it is (ipfFloat rounded to
    // float); integer formats take it truncated toward zero and then cut
    // to the low bits of the cell, after clamping to the 64-bit integer
    // range (NaN stores 0). FALSE outside the line.
    BOOL SetValue(long nCell, double dValue);

    // Swaps the first and third byte of every 24-bit or 32-bit cell (red and
    // blue); other formats are left alone.
    void SwapBlueRed();

private:
    // First byte of the cell, or null when the cell is not inside the line.
    const BYTE* CellPtr(long nCell) const;
    BYTE* CellPtr(long nCell) { return const_cast<BYTE*>(static_cast<const CImgScanLine*>(this)->CellPtr(nCell)); }

    CByteArray m_aData;
    ImgPixelFormat m_nPixelFormat = ipf8Bit;
    long m_nByteCount = 0;
    long m_nCellCount = 0;
};
