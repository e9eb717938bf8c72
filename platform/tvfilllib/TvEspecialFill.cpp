/*
 * Mixes a bitmap into the surface pixels of a device context with one opacity for the whole
 * picture. The area is first limited to the bitmap; then each row on the surface is cut to the
 * clip spans of the context, and only pixels inside both are written.
 */
#include "tvfilllib/TvEspecialFill.h"

#include "afx/Dc.h"
#include "afx/WinApi.h"

#include <algorithm>

BOOL CTvEspecialFill::TransparentBitblt(CDC* pDC, CBitmap* pBitmap, int x, int y, int nWidth, int nHeight,
                                        long lOpacity)
{
    if (!pDC || !pDC->GetSafeHdc() || !pBitmap || !pBitmap->GetSafeHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    uint32_t* dst = pDC->SurfacePixels();
    if (!dst)
        return FALSE;
    const long a = std::clamp(lOpacity, 0L, 100L);
    const int W = pDC->SurfaceWidth(), H = pDC->SurfaceHeight();
    // A zero or negative size leaves the loops empty and still returns TRUE.
    const int w = std::min(nWidth, pBitmap->Width()), h = std::min(nHeight, pBitmap->Height());
    const uint32_t* src = pBitmap->Pixels();
    std::vector<std::pair<int, int>> spans;
    for (int j = 0; j < h; ++j) {
        const int Y = y + j;
        if (Y < 0 || Y >= H)
            continue;
        pDC->GetClipRowSpans(Y, spans);
        const uint32_t* srow = src + size_t(j) * pBitmap->Width();
        uint32_t* drow = dst + size_t(Y) * W;
        for (const auto& s : spans) {
            // Ends are exclusive. A span that misses the bitmap gives lo >= hi and is skipped.
            const int lo = std::max(s.first, x), hi = std::min(s.second, x + w);
            for (int X = lo; X < hi; ++X) {
                const uint32_t sp = srow[X - x], dp = drow[X];
                uint32_t out = 0xFF000000u;
                for (int sh = 0; sh < 24; sh += 8) {
                    const long sc = (sp >> sh) & 0xFF, dc = (dp >> sh) & 0xFF;
                    // Source 200 over 100 at 25 percent: diff is 2500, (2500 + 50) / 100 = 25, so
                    // the channel becomes 125.
                    const long diff = (sc - dc) * a;
                    // Rounded half away from zero.
                    const long v = dc + (diff >= 0 ? (diff + 50) / 100 : -((-diff + 50) / 100));
                    out |= uint32_t(v) << sh;
                }
                drow[X] = out;
            }
        }
    }
    return TRUE;
}
