// Baseline JPEG coding of raster blocks in memory, shared by the small JPEG
// codec and the JPEG block writer. Internal to the platform libraries.
#pragma once

#include <cstddef>

namespace tv {
namespace jpeg {

// Compresses nRows × nCols cells of nComponents bytes each (1: grey; 3:
// blue, green, red, coded as YCbCr with 2 × 2 chroma subsampling) at a
// quality of 1 to 100 into pOut, with the tables of ITU-T T.81 Annex K
// scaled as the IJG library scales them. bFull gives a complete stream (a
// JFIF header, the quantisation and Huffman tables, the frame); otherwise
// an abbreviated stream without JFIF header and tables. Answers the stream
// length, or -1 for a bad argument or a stream longer than nCapacity
// (nothing is written past it).
long Compress(const unsigned char* pSrc, int nRows, int nCols, int nComponents, int nQuality, bool bFull,
              unsigned char* pOut, size_t nCapacity);

// A tables-only stream (SOI, DQT, DHT, EOI) of the colour tables of a
// quality; answers its length, or -1.
long WriteTables(int nQuality, unsigned char* pOut, size_t nCapacity);

// Decodes a stream into nRows × nCols cells of nComponents bytes (blue,
// green, red for 3). pTables (may be null) is a tables-only stream read
// first, for abbreviated streams. True only when the frame has exactly that
// size and number of components and the data decode without any warning
// (a damaged or truncated stream fails; pDst may then hold part of it).
bool Decompress(const unsigned char* pTables, size_t nTables, const unsigned char* pData, size_t nLength, int nRows,
                int nCols, int nComponents, unsigned char* pDst);

// The largest stream Compress can make for a frame (its worst case grows
// with the cells; room for the headers and tables is included).
size_t CompressBound(int nRows, int nCols, int nComponents);

}  // namespace jpeg
}  // namespace tv
