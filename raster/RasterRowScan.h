// Row-by-row reading of a raster's cells straight from its blocks, for the
// whole-raster walks (statistics, value tables). Internal to the library.
//
// A walk takes the rows from the top, flushing the block cache and giving a
// caching hint for the block row at every block-row boundary, so that one
// block row is held at a time. Each row is handed over in pieces, one per
// block it crosses, left to right: a pointer to the piece's first cell in
// the block's row buffer (cells packed as CGeoImgBlock describes, the
// piece starting on a byte boundary), the raster column of that cell and
// the number of cells. Reading the buffer directly spares a block look-up
// and a format switch per cell.
#pragma once

#include "raster/DatasetRaster.h"

#include <cstdint>

namespace tv {

// Little-endian cell loads.
inline int16_t LoadCell16(const BYTE* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
inline int32_t LoadCell32(const BYTE* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadCell64(const BYTE* p)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(LoadCell32(p))) |
           static_cast<uint64_t>(static_cast<uint32_t>(LoadCell32(p + 4))) << 32;
}

enum RowScanResult { RowScanFailed = 0, RowScanDone = 1, RowScanCanceled = 2 };

// Walks every row of the raster. beforeRow(y) runs before row y is read
// (after the flush of a block-row boundary) and answers false to cancel;
// piece(cells, firstCol, count, y) receives the pieces of the row. Failed
// when a block cannot be fetched or does not hold the raster's format and
// size. The cache is flushed at the end whatever the result.
template <class BeforeRow, class Piece>
RowScanResult ScanRasterRows(CDatasetRaster* p, BeforeRow&& beforeRow, Piece&& piece)
{
    const long width = static_cast<long>(p->Width());
    const long height = static_cast<long>(p->Height());
    const long bs = p->GetBlockSize();
    RowScanResult result = RowScanDone;
    if (bs <= 0 && width > 0 && height > 0)
        result = RowScanFailed;
    for (long y = 0; y < height && result == RowScanDone; ++y) {
        if (y % bs == 0) {
            p->ReleaseAllBlock();
            p->CacheByBlock(0, static_cast<int>(y / bs), static_cast<int>(p->GetColBlocks()), 1, 1);
        }
        if (!beforeRow(y)) {
            result = RowScanCanceled;
            break;
        }
        const long ly = y % bs;
        for (long x0 = 0; x0 < width; x0 += bs) {
            const long n = width - x0 < bs ? width - x0 : bs;
            CGeoImgBlock* b = p->HitTest(static_cast<unsigned long>(x0), static_cast<unsigned long>(y));
            if (!b || !b->HasData() || b->GetPixelFormat() != p->GetPixelFormat() || b->GetHeight() <= ly ||
                b->GetWidth() < n) {
                result = RowScanFailed;
                break;
            }
            piece(static_cast<const BYTE*>(b->GetData()) + static_cast<size_t>(ly) * b->GetRowLength(), x0, n, y);
        }
    }
    p->ReleaseAllBlock();
    return result;
}

}  // namespace tv
