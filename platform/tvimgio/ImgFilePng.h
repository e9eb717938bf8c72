// PNG coding of raster blocks.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/ImgPixelFormat.h"

class CGeoImgBlock;

// A block is written as a PNG image of its allocated size whose pixels hold
// the cells' bytes unchanged: 1 and 4 bits as grey of that depth, 8 bits as
// 8-bit grey, 16 bits as 16-bit grey (the little-endian cells byte-swapped
// into PNG order), 24 bits as RGB (the blue, green, red cells reordered),
// 32-bit formats (ipf32Bit, ipfLong, ipfFloat) as 8-bit RGBA and 64-bit
// formats (ipf64Bit, ipfDouble) as 16-bit RGBA of the raw bytes. Reading
// restores the cells exactly.
class CImgFilePng {
public:
    // Writes the block into pOut and answers the stream length; 0 for a
    // block without cells, or a stream longer than nCapacity (nothing is
    // written past it). OutputBound bytes always suffice.
    static long OutputBlock(const CGeoImgBlock* pBlock, BYTE* pOut, long nCapacity);
    static long OutputBound(ImgPixelFormat nFormat, long nRows, long nCols);

    // Reads a stream into the block's cells. FALSE when the stream is
    // damaged or truncated, or its image is not of the block's size and of
    // the type the block's format is written as.
    static BOOL InputBlock(const BYTE* pData, long nLength, CGeoImgBlock* pBlock);
};
