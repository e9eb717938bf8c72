// Encodings of stored raster blocks, and the grid block coders.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/ImgPixelFormat.h"

class CElemDataEnc {
public:
    // How the cells of one stored block are encoded. A dataset copy passes -1
    // to keep the source's encoding; the codec never receives it.
    enum encType : int {
        encNone = 0,      // the raw cell bytes
        encMiniJpeg = 7,  // the small JPEG codec (24-bit cells)
        encJpeg = 8,      // baseline JPEG without its fixed header (24- and 8-bit cells)
        encGridDEM = 9,   // the grid encoders
        encGridInt = 10,  // the integer-grid encoder
        encZip = 11,      // deflate of the raw cells
        encPng = 12       // PNG
    };

    // ---- elevation blocks (ipfDouble) -----------------------------------------
    // A lossless coding of the nDim × nDim cells of a square block of doubles
    // (rows of nDim cells, no padding). The stream is ours (little-endian):
    //   0  "DM", version 1, method: 0 the raw cells follow, 1 a zlib stream
    //   4  int32 nDim, int32 nSize1, int32 nSize2, int32 the no-value
    //   20 double the minimum, double the maximum (as given)
    //   36 the payload
    // The zlib stream holds the cells' bit patterns, each XORed with the
    // pattern of the cell before it in its row (of the first cell of the row
    // above for a row's first cell), split into eight byte planes (all low
    // bytes first). Whichever payload is shorter is written. The two size
    // values and the extremes are recorded, not used.
    //
    // EncDEM answers the stream length, or 0 for another format, a bad
    // argument or a stream that does not fit nCapacity bytes (nothing is
    // written past them). DEMBound(nDim) bytes always suffice.
    static long EncDEM(ImgPixelFormat nFormat, const BYTE* pCells, long nDim, long nSize1, long nSize2, double dMin,
                       double dMax, BYTE* pOut, long nNoValue, long nCapacity);
    // Restores the cells (nDim × nDim doubles at pCells) from nLength bytes,
    // and leaves in dMin and dMax the smallest and largest cell that is not
    // within 1e-10 of the no-value (both the no-value when none is). FALSE,
    // the cells undefined, for a stream that is damaged, truncated or of
    // another size.
    static BOOL DecDEM(ImgPixelFormat nFormat, const BYTE* pData, long nLength, long nDim, long nSize1, long nSize2,
                       double& dMin, double& dMax, BYTE* pCells, long nNoValue);
    static long DEMBound(long nDim);

    // ---- integer grid blocks (ipf16Bit, ipfLong) --------------------------------
    // A reversible rearrangement of nCount cells that keeps their size
    // (nCount × 2 or × 4 bytes): every cell is replaced by its difference to
    // the cell before it (wrapping in the cell's width; the first cell is
    // kept), and the differences are split into byte planes (all low bytes
    // first). Neighbouring cells of smooth grids then give runs that an outer
    // zip layer packs well. FALSE for a bad argument.
    BOOL EncShortGridBlock(const BYTE* pCells, long nCount, BYTE* pOut) const;
    BOOL DecShortGridBlock(const BYTE* pData, long nCount, BYTE* pCells) const;
    BOOL EncLongGridBlock(const BYTE* pCells, long nCount, BYTE* pOut) const;
    BOOL DecLongGridBlock(const BYTE* pData, long nCount, BYTE* pCells) const;
};
