/*
 * Shrinks 24-bit images by averaging the source pixels under each destination pixel. Column ranges
 * are worked out once and row ranges per output row; each block is then summed per channel and
 * divided by its pixel count. Ranges round outwards, so neighbouring blocks can share source
 * pixels when the sizes do not divide evenly.
 */
#include "tvbase/TvDib.h"

#include <algorithm>
#include <cstring>
#include <vector>

long CTvDib::RowBytes24(long nWidth) { return nWidth <= 0 ? 0 : (nWidth * 3 + 3) & ~3L; }

namespace {

// The source range [first, end) that destination index i of n covers in a
// source of m: the cells whose span overlaps [i × m / n, (i + 1) × m / n).
void Cover(long i, long n, long m, long& first, long& end)
{
    // The start rounds down and the end rounds up: 5 cells onto 2 give [0, 3) and [2, 5), so cell
    // 2 counts in both. The 64-bit product avoids overflow where long has 32 bits.
    first = static_cast<long>(static_cast<long long>(i) * m / n);
    end = static_cast<long>((static_cast<long long>(i + 1) * m + n - 1) / n);
    // Keeps at least one cell in the range, so the mean taken later has no zero divisor.
    end = std::max(first + 1, std::min(end, m));
}

}  // namespace

BOOL CTvDib::ShrinkData(const BYTE* pSrc, long nSrcWidth, long nSrcHeight, BYTE* pDst, long nDstWidth,
                        long nDstHeight, long nSrcRowBytes)
{
    if (!pSrc || !pDst || nSrcWidth <= 0 || nSrcHeight <= 0 || nDstWidth <= 0 || nDstHeight <= 0)
        return FALSE;
    const long srcStride = nSrcRowBytes > 0 ? nSrcRowBytes : RowBytes24(nSrcWidth);
    const long dstStride = RowBytes24(nDstWidth);
    std::vector<long> c0(static_cast<size_t>(nDstWidth)), c1(static_cast<size_t>(nDstWidth));
    for (long i = 0; i < nDstWidth; ++i)
        Cover(i, nDstWidth, nSrcWidth, c0[static_cast<size_t>(i)], c1[static_cast<size_t>(i)]);
    for (long j = 0; j < nDstHeight; ++j) {
        long r0, r1;
        Cover(j, nDstHeight, nSrcHeight, r0, r1);
        BYTE* out = pDst + static_cast<size_t>(j) * static_cast<size_t>(dstStride);
        std::memset(out, 0, static_cast<size_t>(dstStride));
        for (long i = 0; i < nDstWidth; ++i) {
            unsigned long sum[3] = {0, 0, 0};
            const long x0 = c0[static_cast<size_t>(i)], x1 = c1[static_cast<size_t>(i)];
            for (long r = r0; r < r1; ++r) {
                const BYTE* p = pSrc + static_cast<size_t>(r) * static_cast<size_t>(srcStride) + x0 * 3;
                for (long x = x0; x < x1; ++x, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // Adding n / 2 before the division rounds to nearest: a sum of 7 over 4 pixels gives 9
            // / 4 = 2.
            const unsigned long n = static_cast<unsigned long>((r1 - r0) * (x1 - x0));
            for (int k = 0; k < 3; ++k)
                out[i * 3 + k] = static_cast<BYTE>((sum[k] + n / 2) / n);
        }
    }
    return TRUE;
}
