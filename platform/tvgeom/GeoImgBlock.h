// One block of raster cells, and the table of blocks a raster dataset keeps.
#pragma once

#include "afx/Collections.h"
#include "tvbase/ImgPixelFormat.h"
#include "tvbase/Rect2D.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CImgScanLine;
class CTvByteArray;

// A block holds a rectangle of cells of one pixel format in a buffer of
// rows: its first dimension is the number of rows (height), its second the
// number of columns (width), and every row takes the row length in bytes.
// Cells are packed as raster rows are: 1-bit cells from the high bit of each
// byte down, 4-bit cells high nibble first, wider cells as little-endian
// integers or IEEE reals, 24-bit cells as blue, green, red bytes.
//
// Besides its cells a block records where it belongs: its block row and
// column, its index in the dataset's block table, the raster column and row
// of its first cell, the part of it that lies inside the raster (the valid
// width and height; the rest is padding at the right and bottom edges), its
// ground bounds, a loaded marker and two integers that are copied along.
//
// Cell access takes the column x and row y inside the block; a position
// outside the allocated size reads 0 and is not written. Every write marks
// the block modified.
//
// Raw values and colours (GetPixel, SetPixel): the stored bits of the cell
// as an unsigned integer: the bit, the nibble, the byte, the 16-bit word,
// the 32-bit word (the raw bits for ipfFloat), the low 32 bits of a 64-bit
// cell, and 0 for ipfDouble. A 24-bit cell reads and writes as a colour
// value (COLORREF: red in the low byte), stored as blue, green, red bytes.
//
// Numbers (GetValue, SetValue): unsigned for 1, 4, 8 and 24 bits (24 bits
// as the COLORREF value), signed for ipf16Bit, ipf32Bit, ipfLong and
// ipf64Bit, the stored real for ipfFloat and ipfDouble. SetValue stores
// reals as they are (ipfFloat rounded to float) and truncates toward zero
// for the integer formats, keeping the low bits the cell holds.
//
// Typed access: GetBitValue, GetFBitValue (4 bits), GetByteValue,
// GetShortValue, GetLongValue, GetFloatValue and GetDoubleValue read the
// number and convert it to their type (integers truncated toward zero and
// cut to the type's low bits); the setters store their argument as a number.
// GetRGBValue and SetRGBValue read and write the raw value.
class CGeoImgBlock {
public:
    CGeoImgBlock() = default;
    virtual ~CGeoImgBlock();
    CGeoImgBlock(const CGeoImgBlock&) = delete;
    CGeoImgBlock& operator=(const CGeoImgBlock&) = delete;

    // Sets the format, the size (rows and columns) and the row length of
    // that many columns, valid size = allocated size, and allocates the
    // cells zeroed. FALSE (the block empty) for a bad format or size.
    BOOL Create(ImgPixelFormat nFormat, long nRows, long nCols);
    // Allocates the cell buffer for the current size and row length, all
    // cells zero. FALSE, with no buffer, when the size is not set (or the
    // row length is too short for the columns).
    BOOL Init();
    // Frees the cells; the description stays.
    virtual void Empty();

    // Bytes of the cell buffer: rows × row length (0 without cells).
    virtual long GetDataSize() const;
    BYTE* GetData() { return m_pData.get(); }
    const BYTE* GetData() const { return m_pData.get(); }
    BOOL HasData() const { return m_pData != nullptr; }

    // ---- description ---------------------------------------------------------
    ImgPixelFormat GetPixelFormat() const { return m_nFormat; }
    void SetPixelFormat(ImgPixelFormat nFormat) { m_nFormat = nFormat; }
    // First dimension (rows) and second dimension (columns).
    long GetHeight() const { return m_nHeight; }
    long GetWidth() const { return m_nWidth; }
    void SetSize(long nRows, long nCols);
    long GetRowLength() const { return m_nRowLength; }
    void SetRowLength(long nBytes) { m_nRowLength = nBytes; }
    long GetValidWidth() const { return m_nValidWidth; }
    long GetValidHeight() const { return m_nValidHeight; }
    void SetValidSize(long nCols, long nRows);
    long GetIndex() const { return m_nIndex; }
    void SetIndex(long nIndex) { m_nIndex = nIndex; }
    long GetBlockRow() const { return m_nBlockRow; }
    long GetBlockCol() const { return m_nBlockCol; }
    void SetBlockPos(long nRow, long nCol) { m_nBlockRow = nRow; m_nBlockCol = nCol; }
    // Raster column and row of the first cell.
    long GetFirstCol() const { return m_nFirstCol; }
    long GetFirstRow() const { return m_nFirstRow; }
    void SetFirstCell(long nCol, long nRow) { m_nFirstCol = nCol; m_nFirstRow = nRow; }
    CRect2D GetBounds() const { return m_rcBounds; }
    void SetBounds(const CRect2D& rc) { m_rcBounds = rc; }
    int IsLoaded() const { return m_bLoaded; }
    void SetLoaded(int bLoaded) { m_bLoaded = bLoaded ? 1 : 0; }
    // Index 0 or 1; other indexes read 0 and are not stored.
    long GetExtra(int i) const { return (i == 0 || i == 1) ? m_aExtra[i] : 0; }
    void SetExtra(int i, long n)
    {
        if (i == 0 || i == 1)
            m_aExtra[i] = n;
    }
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL bModified) { m_bModified = bModified ? TRUE : FALSE; }

    // ---- cells -----------------------------------------------------------------
    unsigned long GetPixel(long x, long y) const;
    void SetPixel(long x, long y, unsigned long nValue);
    double GetValue(long x, long y) const;
    void SetValue(long x, long y, double dValue);

    int GetBitValue(long x, long y) const;
    unsigned char GetFBitValue(long x, long y) const;
    unsigned char GetByteValue(long x, long y) const;
    short GetShortValue(long x, long y) const;
    int GetRGBValue(long x, long y) const { return static_cast<int>(GetPixel(x, y)); }
    int GetLongValue(long x, long y) const;
    float GetFloatValue(long x, long y) const { return static_cast<float>(GetValue(x, y)); }
    double GetDoubleValue(long x, long y) const { return GetValue(x, y); }
    void SetBitValue(long x, long y, int n) { SetValue(x, y, n); }
    void SetFBitValue(long x, long y, unsigned char n) { SetValue(x, y, n); }
    void SetByteValue(long x, long y, unsigned char n) { SetValue(x, y, n); }
    void SetShortValue(long x, long y, short n) { SetValue(x, y, n); }
    void SetRGBValue(long x, long y, int n) { SetPixel(x, y, static_cast<unsigned long>(static_cast<uint32_t>(n))); }
    void SetLongValue(long x, long y, int n) { SetValue(x, y, n); }
    void SetFloatValue(long x, long y, float f) { SetValue(x, y, f); }
    void SetDoubleValue(long x, long y, double d) { SetValue(x, y, d); }

    // Every cell of the buffer, padding included, takes the number.
    void Fill(double dValue);

    // Copies the cells of row y from column x on into the line from cell
    // position nLinePos on, as many as both hold (the line's cell and byte
    // counts bound it). FALSE when the row or the column is outside the
    // block, the line position is negative, or the formats differ.
    BOOL GetScanLine(long y, long x, CImgScanLine& line, long nLinePos) const;
    // Copies the cells of the line from position nLinePos on into row y from
    // column x on, as many as both hold. Same failures.
    BOOL SetScanLine(long y, long x, const CImgScanLine& line, long nLinePos);

    // The smallest and largest number among the valid cells, passing over
    // cells within 1e-10 of the no-value; the no-value itself when no cell
    // holds another value.
    double GetMinZ(double dNoValue) const;
    double GetMaxZ(double dNoValue) const;
    // Both in one pass over the cells.
    void GetZRange(double dNoValue, double& dMin, double& dMax) const;

    // Colour adjustment of true-colour cells (16-bit 5-6-5, 24 and 32 bits):
    // every allocated cell is read as a COLORREF value, changed with
    // CTvImgToolkit::Brightness or Contrast and written back, except cells
    // whose colour equals clrNoValue. 0 changes nothing. FALSE, with no cell
    // changed, for another format or a block without cells (palette images
    // are adjusted through their palette instead).
    BOOL Brightness(int nBrightness, long clrNoValue);
    BOOL Contrast(int nContrast, long clrNoValue);

    // Lossless grid coding (encoding 9) of the integer formats 4, 8, 16, 32
    // bits, ipfLong and ipf64Bit. The stream is ours:
    //   0  "GB", version 1
    //   3  method: 0 the raw cell buffer follows, 1 a zlib stream follows
    //   4  int32 cell buffer size, int32 rows, int32 columns, int32 row
    //      length, int32 the no-value that the coding used
    //   24 the payload
    // The zlib stream holds one code per cell, row by row: 0 for a cell
    // holding the no-value, else 1 + the zig-zag form of the cell's
    // difference to the last value in its row (the value above for a row's
    // first cell), as an unsigned LEB128 number. Whichever of the raw and
    // coded payload is shorter is written. Encode answers the byte count
    // (out replaced), or -1 for another encoding or format or a block
    // without cells. Decode restores the cells of a block of the same
    // format and layout and answers TRUE; FALSE, the cells undefined, for a
    // stream that is damaged, truncated or of another layout. The no-value
    // of the stream is the one used, whatever is passed to Decode.
    int Encode(int nEncType, CTvByteArray& out, long nNoValue) const;
    BOOL Decode(int nEncType, const CTvByteArray& in, long nNoValue);

private:
    // Applies fn to the colour of every true-colour cell but clrNoValue's.
    BOOL AdjustColors(long clrNoValue, COLORREF (*fn)(COLORREF, int), int nAmount);

    // Returns the cell buffer to the allocation path's free list (or frees
    // it); no cells after.
    void ReleaseData();

    BYTE* CellRow(long y) const { return m_pData.get() + static_cast<size_t>(y) * static_cast<size_t>(m_nRowLength); }
    bool Inside(long x, long y) const
    {
        return m_pData && x >= 0 && y >= 0 && x < m_nWidth && y < m_nHeight;
    }

    ImgPixelFormat m_nFormat = ipf8Bit;
    long m_nWidth = 0;
    long m_nHeight = 0;
    long m_nRowLength = 0;
    long m_nValidWidth = 0;
    long m_nValidHeight = 0;
    long m_nIndex = -1;
    long m_nBlockRow = 0;
    long m_nBlockCol = 0;
    long m_nFirstCol = 0;
    long m_nFirstRow = 0;
    long m_aExtra[2] = {0, 0};
    CRect2D m_rcBounds;
    int m_bLoaded = 0;
    BOOL m_bModified = FALSE;
    std::unique_ptr<BYTE[]> m_pData;
    size_t m_nDataBytes = 0;  // bytes allocated for m_pData
};

// The block table of a raster dataset: one slot per block, row-major; a slot
// holds a loaded block or null. The dataset that keeps the table unloads
// (saves and deletes) its blocks; blocks still in the table when it is
// destroyed are deleted without being saved, so that none is leaked.
class CGeoImgBlocks : public CArray<CGeoImgBlock*, CGeoImgBlock*> {
public:
    CGeoImgBlocks() = default;
    ~CGeoImgBlocks();
    CGeoImgBlocks(const CGeoImgBlocks&) = delete;
    CGeoImgBlocks& operator=(const CGeoImgBlocks&) = delete;
    // Deletes every block of the table and empties it.
    void DeleteAll();
};
