// Reading bitmap pixels back as a DIB (GetDIBits).
#include "afx/Dc.h"

#include "afx/WinApi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Works in three ways. With biBitCount 0 it only fills in the header, describing the bitmap as
// 32-bit, and returns 1. With a valid header but no lpvBits it sets biSizeImage and returns a line
// count. Otherwise it copies pixel rows and returns how many were copied. hdc is checked for null
// but supplies nothing else.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT uStartScan, UINT cScanLines, LPVOID lpvBits, BITMAPINFO* lpbmi,
              UINT uUsage)
{
    const CBitmap* pBitmap = CBitmap::FromHandle(hbm);
    if (!hdc || !pBitmap || !pBitmap->GetSafeHandle() || !lpbmi || uUsage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    const int w = pBitmap->Width(), ht = pBitmap->Height();
    if (h.biSize < 40) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (h.biBitCount == 0) {
        h.biWidth = w;
        h.biHeight = ht;
        h.biPlanes = 1;
        h.biBitCount = 32;
        h.biCompression = BI_RGB;
        h.biSizeImage = DWORD(size_t(w) * 4 * ht);
        h.biClrUsed = h.biClrImportant = 0;
        return 1;
    }
    // No scaling is done, so the width must match the bitmap. INT32_MIN is refused because its
    // negation does not fit in 32 bits.
    if (h.biWidth != w || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1 ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool topDown = h.biHeight < 0;
    const long dibHeight = topDown ? -long(h.biHeight) : long(h.biHeight);
    const size_t cell = size_t(h.biBitCount) / 8;
    // Each DIB line is padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, so the
    // stride is 16.
    const size_t stride = (size_t(w) * cell + 3) & ~size_t(3);
    h.biSizeImage = DWORD(stride * size_t(dibHeight));
    if (!lpvBits)
        return int(std::min<long>(dibHeight, ht));
    if (uStartScan >= UINT(dibHeight))
        return 0;
    // DIB line k is bitmap row k for a top-down DIB and row ht - 1 - k for
    // a bottom-up one (line 0 is the bottom row); lines without a row are
    // left as they are.
    const UINT lines = std::min<UINT>(cScanLines, UINT(dibHeight) - uStartScan);
    BYTE* out = static_cast<BYTE*>(lpvBits);
    int copied = 0;
    for (UINT i = 0; i < lines; ++i) {
        const long dibLine = long(uStartScan + i);
        const long row = topDown ? dibLine : long(ht) - 1 - dibLine;
        BYTE* dst = out + size_t(i) * stride;
        if (row < 0 || row >= ht)
            continue;
        const uint32_t* src = pBitmap->Pixels() + size_t(row) * size_t(w);
        if (cell == 4) {
            std::memcpy(dst, src, size_t(w) * 4);
        } else {
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = BYTE(src[x] & 0xFF);
                dst[3 * x + 1] = BYTE((src[x] >> 8) & 0xFF);
                dst[3 * x + 2] = BYTE((src[x] >> 16) & 0xFF);
            }
            std::memset(dst + size_t(w) * 3, 0, stride - size_t(w) * 3);
        }
        ++copied;
    }
    return copied;
}
