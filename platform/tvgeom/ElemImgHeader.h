// The image header of a raster dataset: its cell format, size, block layout,
// georeference and the few words that drawing and the tiled image file keep.
#pragma once

#include "afx/AfxString.h"
#include "afx/GdiTypes.h"
#include "tvbase/ImgPixelFormat.h"
#include "tvbase/Rect2D.h"

#include <cstdint>

// A plain record: it holds no pointer, so a byte copy of it is a valid copy.
//
// Derived sizes: a row of n cells takes (n + 7) / 8 bytes at 1 bit,
// (n + 1) / 2 at 4 bits and bits / 8 × n otherwise. A block is square: its
// edge is the block size in cells, its byte length the row length of one
// block row times the block size. The block counts are
// (width - 1) / blockSize + 1 and (height - 1) / blockSize + 1 (0 for an
// empty raster).
class CElemImgHeader {
public:
    // 8-bit cells, no size, blocks of 256 cells, a null georeference, a
    // white background (0xFFFFFF), no linked file (link kind 0).
    CElemImgHeader();

    // Sets the format, size and block size and derives the row length, the
    // block byte length and both block counts. FALSE, nothing changed, for
    // an unknown format, a block size below 1 or above 4096, or a size
    // whose block table or rows would not fit 32-bit counts.
    BOOL Setup(ImgPixelFormat nFormat, unsigned long nWidth, unsigned long nHeight, IBSizeOption nBlockSize);

    ImgPixelFormat GetPixelFormat() const { return static_cast<ImgPixelFormat>(m_nPixelFormat); }
    void SetPixelFormat(ImgPixelFormat nFormat) { m_nPixelFormat = static_cast<int32_t>(nFormat); }
    unsigned long GetWidth() const { return m_nWidth; }
    void SetWidth(unsigned long n) { m_nWidth = static_cast<uint32_t>(n); }
    unsigned long GetHeight() const { return m_nHeight; }
    void SetHeight(unsigned long n) { m_nHeight = static_cast<uint32_t>(n); }
    // Bytes of one full row of the raster.
    long GetRowBytes() const { return m_nRowBytes; }
    void SetRowBytes(long n) { m_nRowBytes = static_cast<int32_t>(n); }
    IBSizeOption GetBlockSize() const { return m_nBlockSize; }
    void SetBlockSize(IBSizeOption n) { m_nBlockSize = static_cast<int32_t>(n); }
    // Bytes of one decoded block.
    long GetBlockBytes() const { return m_nBlockBytes; }
    void SetBlockBytes(long n) { m_nBlockBytes = static_cast<int32_t>(n); }
    long GetColBlocks() const { return m_nColBlocks; }
    void SetColBlocks(long n) { m_nColBlocks = static_cast<int32_t>(n); }
    long GetRowBlocks() const { return m_nRowBlocks; }
    void SetRowBlocks(long n) { m_nRowBlocks = static_cast<int32_t>(n); }

    // The ground rectangle of the raster (top above bottom).
    CRect2D GetGeoReference() const { return m_rcGeoRef; }
    void SetGeoReference(const CRect2D& rc) { m_rcGeoRef = rc; }

    // Colour (COLORREF) answered for cells that cannot be read.
    COLORREF GetBackColor() const { return m_clrBack; }
    void SetBackColor(COLORREF clr) { m_clrBack = clr; }

    // Four words kept for the tiled image file; nothing here reads them.
    // Index 0 to 3; other indexes read 0 and are not stored.
    uint32_t GetExtraWord(int i) const { return (i >= 0 && i < 4) ? m_aExtra[i] : 0u; }
    void SetExtraWord(int i, uint32_t n)
    {
        if (i >= 0 && i < 4)
            m_aExtra[i] = n;
    }

    // The external file of a linked image; at most 255 bytes are kept (cut on
    // a character boundary).
    CString GetLinkFileName() const;
    void SetLinkFileName(const CString& strFile);
    // The longest link file name the header keeps whole, in bytes.
    static int MaxLinkFileName() { return static_cast<int>(sizeof(m_szLinkFile)) - 1; }
    // The kind of the linked file: 16 for a MrSID link, 18 for an ECW link,
    // 0 (the default) for a raster without one.
    int GetLinkKind() const { return m_nLinkKind; }
    void SetLinkKind(int nKind) { m_nLinkKind = static_cast<int32_t>(nKind); }

    // The rows and block counts a size needs, as Setup derives them.
    static long RowBytes(ImgPixelFormat nFormat, unsigned long nCells);
    static long BlockCount(unsigned long nCells, IBSizeOption nBlockSize);

    // Thumbnail rectangle kept by the drawing code.
    CRect m_rcThumb;

private:
    int32_t m_nPixelFormat;
    uint32_t m_nWidth;
    uint32_t m_nHeight;
    int32_t m_nRowBytes;
    int32_t m_nBlockSize;
    int32_t m_nBlockBytes;
    int32_t m_nColBlocks;
    int32_t m_nRowBlocks;
    CRect2D m_rcGeoRef;
    COLORREF m_clrBack;
    uint32_t m_aExtra[4];
    char m_szLinkFile[256];
    int32_t m_nLinkKind;
};
