// JPEG coding of raster blocks.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/ImgPixelFormat.h"

class CGeoImgBlock;

// Blocks of 24-bit cells (blue, green, red) and 8-bit cells (grey) are
// written as complete baseline JPEG streams, with a JFIF header (version
// 1.01, density 1 × 1 without units), the quantisation tables of ITU-T T.81
// Annex K scaled to the quality as the IJG library scales them, the Annex K
// Huffman tables, 2 × 2 chroma subsampling for colour, and the frame's
// number of lines from the block's first dimension (rows) and its samples
// per line from the second (columns). At quality 75 the bytes before the
// entropy-coded data are always the same for one block size: 623 bytes for
// colour, 328 for grey, which BuildBlockHeader rebuilds.
class CImgFileJPEG {
public:
    enum { HeaderBytes24 = 623, HeaderBytes8 = 328 };

    // Writes the block at a quality of 1 to 100 into pOut and answers the
    // stream length; 0 for another pixel format, a block without cells, a
    // bad quality or a stream longer than nCapacity (nothing is written past
    // it). OutputBound bytes always suffice.
    static long OutputBlock(const CGeoImgBlock* pBlock, int nQuality, BYTE* pOut, long nCapacity);
    static long OutputBound(ImgPixelFormat nFormat, long nRows, long nCols);

    // Decodes a complete stream into the block's cells. FALSE when the
    // stream is damaged or truncated, or its frame is not of the block's
    // size and format (the cells may then hold part of the image).
    static BOOL InputBlock(const BYTE* pData, long nLength, CGeoImgBlock* pBlock);

    // The fixed header of a quality-75 stream of a block of nRows × nCols
    // cells of the format (ipf24Bit: 623 bytes, ipf8Bit: 328 bytes) into
    // pOut; answers its length, or 0 for another format or a size outside
    // 1 to 65500. pOut must hold HeaderBytes24 bytes.
    static long BuildBlockHeader(ImgPixelFormat nFormat, long nRows, long nCols, BYTE* pOut);
};
