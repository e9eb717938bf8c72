// A small lossy codec for blocks of 24-bit cells.
//
// Cells are three bytes each in blue, green, red order; the rows of a block
// follow each other without padding (nCols × 3 bytes per row).
//
// Stream layout (all numbers little-endian):
//
//   offset  size  content
//   0       2     "MJ"
//   2       1     version, 1
//   3       1     quality, 1 .. 100
//   4       2     rows (the block's first dimension), 1 .. 65500
//   6       2     columns (its second dimension), 1 .. 65500
//   8       ...   an abbreviated baseline JPEG stream of the block: SOI,
//                 SOF0, SOS, the entropy-coded data, EOI, without DQT and
//                 DHT segments. Its tables are implied: the quantisation
//                 tables of ITU-T T.81 Annex K scaled to the quality as the
//                 IJG library scales them, and the Huffman tables of
//                 Annex K. Colours are YCbCr with 2 × 2 chroma subsampling.
//
// Leaving out the tables saves about 570 bytes per block against a complete
// JPEG stream. The decoder rebuilds them from the quality in the header.
#pragma once

#include "afx/WinTypes.h"

class CMiniJpegEncoder {
public:
    // The quality is clamped to 1 .. 100.
    explicit CMiniJpegEncoder(int nQuality = 85);

    int GetQuality() const { return m_nQuality; }

    // Compresses nRows × nCols cells of pSrc into pDst and leaves the stream
    // length in nLength. nCapacity is the room at pDst; a negative value
    // means nRows × nCols × 3, the size of the raw block. FALSE (nLength 0)
    // for a bad argument or when the stream would not fit; nothing is
    // written past nCapacity bytes.
    BOOL CompressImage(const unsigned char* pSrc, unsigned char* pDst, int nRows, int nCols, int& nLength,
                       int nCapacity = -1);

private:
    int m_nQuality;
};

class CMiniJpegDecoder {
public:
    CMiniJpegDecoder() = default;

    // Reads the stream header: the block's rows and columns and the header
    // length, after which the JPEG data begins. The decoder keeps these
    // facts for DecompressImage. FALSE for a header that is short or not
    // one of ours.
    BOOL GetImageInfo(const unsigned char* pData, int nLength, int& nRows, int& nCols, int& nHeaderLength);

    // Decodes the JPEG data that follows the header read last by
    // GetImageInfo (pData points at the byte after the header) into pDst.
    // nCapacity is the room at pDst; a negative value means rows × columns
    // × 3. FALSE without a header read before, for data that is damaged,
    // truncated or of other dimensions, or for too small a buffer. On
    // failure pDst may hold part of the block.
    BOOL DecompressImage(const unsigned char* pData, int nLength, unsigned char* pDst, int nCapacity = -1);

private:
    int m_nRows = 0;
    int m_nCols = 0;
    int m_nQuality = 0;
    BOOL m_bHaveInfo = FALSE;
};
