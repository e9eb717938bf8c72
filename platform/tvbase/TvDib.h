// Helpers on the cells of device-independent bitmaps.
#pragma once

#include "afx/WinTypes.h"

class CTvDib {
public:
    // Bytes of one row of a 24-bit DIB of nWidth pixels: (nWidth × 3 + 3)
    // rounded down to a multiple of 4.
    static long RowBytes24(long nWidth);

    // Reduces a 24-bit image of nSrcWidth × nSrcHeight pixels (blue, green,
    // red bytes; rows of nSrcRowBytes bytes, or of RowBytes24(nSrcWidth)
    // when that is 0 or less) to nDstWidth × nDstHeight pixels in pDst, rows
    // of RowBytes24(nDstWidth) bytes, in the same row order. Each
    // destination pixel is the rounded mean of the source pixels its area
    // covers (at least the one nearest its centre), so an image shrunk by a
    // whole factor averages blocks of that size. Row padding is zeroed.
    // FALSE, with nothing written, for a missing buffer or a size of 0 or
    // less.
    static BOOL ShrinkData(const BYTE* pSrc, long nSrcWidth, long nSrcHeight, BYTE* pDst, long nDstWidth,
                           long nDstHeight, long nSrcRowBytes = 0);
};
