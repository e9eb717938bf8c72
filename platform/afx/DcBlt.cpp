// Block transfers of the canvas: device to device (BitBlt, StretchBlt) and
// DIB to device (StretchDIBits, SetDIBitsToDevice).
#include "afx/Dc.h"

#include "afx/WinApi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline uint32_t Rop3(unsigned code, uint32_t p, uint32_t s, uint32_t d)
{
    switch (code) {
    case 0xCC: return 0xFF000000u | s;
    case 0x88: return 0xFF000000u | (s & d);
    case 0xEE: return 0xFF000000u | (s | d);
    default: break;
    }
    uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(code & (1u << i)))
            continue;
        r |= ((i & 4u) ? p : ~p) & ((i & 2u) ? s : ~s) & ((i & 1u) ? d : ~d);
    }
    return 0xFF000000u | (r & 0x00FFFFFFu);
}

inline bool RopUsesSource(unsigned code) { return ((code >> 2) & 0x33u) != (code & 0x33u); }

// One channel of a bit-field pixel, scaled to 0-255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    void Set(uint32_t m)
    {
        mask = m;
        shift = 0;
        max = 0;
        if (!m)
            return;
        while (!((m >> shift) & 1u))
            ++shift;
        max = m >> shift;
    }
    uint32_t Get(uint32_t v) const
    {
        if (!max)
            return 0;
        const uint64_t c = (v & mask) >> shift;
        return uint32_t((c * 255u + max / 2) / max);
    }
};

// n pixels of blue, green, red bytes as 0xAARRGGBB pixels: the common
// true-colour row, four pixels from three 32-bit words at a time.
void Decode24(const uint8_t* s, int n, uint32_t* out)
{
    int i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 4 <= n; i += 4, s += 12) {
        uint32_t w0, w1, w2;
        std::memcpy(&w0, s, 4);
        std::memcpy(&w1, s + 4, 4);
        std::memcpy(&w2, s + 8, 4);
        out[i] = 0xFF000000u | w0;
        out[i + 1] = 0xFF000000u | (w0 >> 24) | (w1 << 8);
        out[i + 2] = 0xFF000000u | (w1 >> 16) | (w2 << 16);
        out[i + 3] = 0xFF000000u | (w2 >> 8);
    }
#endif
    for (; i < n; ++i, s += 3)
        out[i] = 0xFF000000u | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
}

// A validated DIB: its rows are reached by memory row (scan line) number.
struct DibReader {
    int width = 0, height = 0;
    bool topDown = false;
    int bpp = 0;
    size_t stride = 0;
    const uint8_t* bits = nullptr;
    UINT firstScan = 0, scanCount = 0;
    uint32_t palette[256] = {};
    int nPalette = 0;
    Channel r, g, b;

    bool Open(const BITMAPINFO* bmi, const void* lpBits, UINT iUsage, UINT startScan, UINT cLines)
    {
        if (!bmi || !lpBits || iUsage != DIB_RGB_COLORS)
            return false;
        const BITMAPINFOHEADER& h = bmi->bmiHeader;
        if (h.biSize < 40 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1)
            return false;
        width = h.biWidth;
        height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        topDown = h.biHeight < 0;
        bpp = h.biBitCount;
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            return false;
        const uint8_t* after = reinterpret_cast<const uint8_t*>(bmi) + h.biSize;
        if (h.biCompression == BI_BITFIELDS) {
            if (bpp != 16 && bpp != 32)
                return false;
            DWORD m[3];
            if (h.biSize >= 52) {
                std::memcpy(m, reinterpret_cast<const uint8_t*>(bmi) + 40, sizeof m);
            } else {
                std::memcpy(m, after, sizeof m);
                after += sizeof m;
            }
            r.Set(m[0]);
            g.Set(m[1]);
            b.Set(m[2]);
        } else if (h.biCompression == BI_RGB) {
            if (bpp == 16) {
                // 16-bit cells of this library are 5-6-5.
                r.Set(0xF800u);
                g.Set(0x07E0u);
                b.Set(0x001Fu);
            } else if (bpp == 32) {
                r.Set(0x00FF0000u);
                g.Set(0x0000FF00u);
                b.Set(0x000000FFu);
            }
        } else {
            return false;
        }
        if (bpp <= 8) {
            const int full = 1 << bpp;
            nPalette = h.biClrUsed ? int(std::min<DWORD>(h.biClrUsed, DWORD(full))) : full;
            const RGBQUAD* q = reinterpret_cast<const RGBQUAD*>(after);
            for (int i = 0; i < nPalette; ++i)
                palette[i] = 0xFF000000u | (uint32_t(q[i].rgbRed) << 16) | (uint32_t(q[i].rgbGreen) << 8) | q[i].rgbBlue;
        }
        stride = ((size_t(width) * bpp + 31) / 32) * 4;
        bits = static_cast<const uint8_t*>(lpBits);
        firstScan = startScan;
        scanCount = std::min<UINT>(cLines, UINT(height) > startScan ? UINT(height) - startScan : 0);
        return true;
    }

    // The scan line holding image row r (0 = top), or null when not supplied.
    const uint8_t* Row(int rowFromTop) const
    {
        const UINT scan = UINT(topDown ? rowFromTop : height - 1 - rowFromTop);
        if (scan < firstScan || scan >= firstScan + scanCount)
            return nullptr;
        return bits + size_t(scan - firstScan) * stride;
    }

    // Decodes columns [x0, x1) of a scan line into 0xAARRGGBB pixels.
    void Decode(const uint8_t* row, int x0, int x1, uint32_t* out) const
    {
        if (bpp == 24) {
            Decode24(row + 3 * size_t(x0), x1 - x0, out);
            return;
        }
        for (int x = x0; x < x1; ++x) {
            uint32_t p = 0xFF000000u;
            switch (bpp) {
            case 1: {
                const int i = (row[x >> 3] >> (7 - (x & 7))) & 1;
                p = i < nPalette ? palette[i] : 0xFF000000u;
                break;
            }
            case 4: {
                const int i = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
                p = i < nPalette ? palette[i] : 0xFF000000u;
                break;
            }
            case 8: {
                const int i = row[x];
                p = i < nPalette ? palette[i] : 0xFF000000u;
                break;
            }
            case 16: {
                const uint32_t v = uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
                p = 0xFF000000u | (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
                break;
            }
            case 24:
                p = 0xFF000000u | (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
                break;
            case 32: {
                const uint32_t v = uint32_t(row[4 * x]) | (uint32_t(row[4 * x + 1]) << 8) |
                                   (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 3]) << 24);
                p = 0xFF000000u | (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
                break;
            }
            default: break;
            }
            out[x - x0] = p;
        }
    }
};

inline uint32_t BrushPixel(const CBrush* br)
{
    if (!br || br->m_nStyle == BS_NULL)
        return 0xFF000000u;
    const COLORREF c = br->m_color;
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Maps destination device pixels of one axis to a source range: pixel d in
// [lo, hi) covers source [s0, s1) of the src extent n starting at srcStart,
// running from the d0 side to the d1 side.
struct AxisMap {
    int d0 = 0, d1 = 0, srcStart = 0, n = 0;
    int lo() const { return std::min(d0, d1); }
    int hi() const { return std::max(d0, d1); }
    void Range(int d, bool box, int& s0, int& s1) const
    {
        const double span = double(d1 - d0);
        double a = (d - d0) / span * n, b = (d + 1 - d0) / span * n;
        if (a > b)
            std::swap(a, b);
        if (!box) {
            const double c = (d + 0.5 - d0) / span * n;
            s0 = srcStart + int(std::floor(c));
            s1 = s0 + 1;
            return;
        }
        s0 = srcStart + int(std::floor(a + 1e-9));
        s1 = srcStart + int(std::ceil(b - 1e-9));
        if (s1 <= s0)
            s1 = s0 + 1;
    }
};

// Decodes source columns [c0, c1) of source row `row` (0 = top); false
// when the row is absent (the same type as CDC's row fetch).
typedef bool (*RowFetch)(void* ctx, int row, int c0, int c1, uint32_t* out);

// The fetch of DIB rows (below): its pixels are always opaque.
bool FetchDibRow(void* ctx, int row, int c0, int c1, uint32_t* out);

// The plain copy (SRCCOPY) of a stretch without averaging: every
// destination pixel takes the one source pixel under its centre. It writes
// the very pixels the general loop of BlitFrom writes, but decodes each
// source row once and copies runs of destination pixels at a time instead
// of pixel by pixel.
//
// bDirect: fetch decodes opaque pixels (alpha 255) of any column range of a
// row; a source row that is not used again for the next destination row is
// then decoded straight into the destination where its runs go forward one
// column a pixel.
void CopyNearest(const CDC& dc, uint32_t* px, int xLo, int xHi, int yLo, int yHi, const int* srcCol, int colMin,
                 int colMax, const AxisMap& my, int srcH, RowFetch fetch, void* ctx, bool bDirect)
{
    // Runs of destination columns whose source columns step by -1, 0 or +1;
    // a destination column whose source column lies outside [colMin,
    // colMax) is left as it is and ends a run.
    struct NearestRun {
        int x0, x1;  // destination columns [x0, x1)
        int col;     // the source column of x0, counted from colMin
        int step;    // -1, 0 or 1 source columns per destination column
    };
    std::vector<NearestRun> runs;
    for (int X = xLo; X < xHi; ++X) {
        if (srcCol[X - xLo] < colMin || srcCol[X - xLo] >= colMax)
            continue;
        const int c = srcCol[X - xLo] - colMin;
        if (!runs.empty()) {
            NearestRun& r = runs.back();
            const int last = r.col + (r.x1 - 1 - r.x0) * r.step;
            if (r.x1 == X) {
                if (r.x1 - r.x0 == 1 && c - last >= -1 && c - last <= 1) {
                    r.step = c - last;
                    r.x1 = X + 1;
                    continue;
                }
                if (r.x1 - r.x0 > 1 && c - last == r.step) {
                    r.x1 = X + 1;
                    continue;
                }
            }
        }
        runs.push_back(NearestRun{X, X + 1, c, 0});
    }
    if (runs.empty())
        return;
    // A run of one pixel goes either way.
    bool forward = true;
    for (NearestRun& r : runs) {
        if (r.x1 - r.x0 == 1)
            r.step = 1;
        forward = forward && r.step == 1;
    }
    // Shrinking leaves runs of a pixel or two: each pixel is then picked
    // from the decoded row through the table of source columns instead.
    const bool gather = runs.size() * 4 > size_t(xHi - xLo);
    if (gather)
        bDirect = false;
    const int W = dc.SurfaceWidth();
    std::vector<uint32_t> line(size_t(colMax - colMin));
    int fetched = -1;
    bool have = false;
    std::vector<std::pair<int, int>> clip;
    // Draws the visible spans of row Y within [xLo, xHi): draw(row, lo, hi).
    const auto eachSpan = [&](int Y, auto&& draw) {
        dc.GetClipRowSpans(Y, clip);
        uint32_t* drow = px + size_t(Y) * W;
        for (const auto& span : clip) {
            const int sLo = std::max(span.first, xLo), sHi = std::min(span.second, xHi);
            if (sLo < sHi)
                draw(drow, sLo, sHi);
        }
    };
    // The first run that ends after x.
    const auto firstRun = [&runs](int x) {
        return std::upper_bound(runs.begin(), runs.end(), x, [](int v, const NearestRun& r) { return v < r.x1; });
    };
    for (int Y = yLo; Y < yHi; ++Y) {
        int r0, r1;
        my.Range(Y, false, r0, r1);
        if (r0 < 0 || r0 >= srcH)
            continue;
        if (bDirect && forward && r0 != fetched) {
            // Decoded straight into place unless the next row shows it too.
            int n0 = -1, n1;
            if (Y + 1 < yHi)
                my.Range(Y + 1, false, n0, n1);
            if (n0 != r0) {
                eachSpan(Y, [&](uint32_t* drow, int sLo, int sHi) {
                    for (auto it = firstRun(sLo); it != runs.end() && it->x0 < sHi; ++it) {
                        const int a = std::max(sLo, it->x0), b = std::min(sHi, it->x1);
                        const int first = colMin + it->col + (a - it->x0);
                        if (!fetch(ctx, r0, first, first + (b - a), drow + a))
                            break;  // an absent row: nothing of it is drawn
                    }
                });
                continue;
            }
        }
        if (r0 != fetched) {
            fetched = r0;
            have = fetch(ctx, r0, colMin, colMax, line.data());
            if (have)
                for (uint32_t& v : line)
                    v |= 0xFF000000u;
        }
        if (!have)
            continue;
        eachSpan(Y, [&](uint32_t* drow, int sLo, int sHi) {
            if (gather) {
                for (int X = sLo; X < sHi; ++X) {
                    const int c = srcCol[X - xLo];
                    if (c >= colMin && c < colMax)
                        drow[X] = line[size_t(c - colMin)];
                }
                return;
            }
            for (auto it = firstRun(sLo); it != runs.end() && it->x0 < sHi; ++it) {
                const int a = std::max(sLo, it->x0), b = std::min(sHi, it->x1);
                const int first = it->col + (a - it->x0) * it->step;
                uint32_t* d = drow + a;
                if (it->step == 1) {
                    std::memcpy(d, line.data() + first, size_t(b - a) * 4);
                } else if (it->step == 0) {
                    std::fill(d, d + (b - a), line[size_t(first)]);
                } else {
                    const uint32_t* s = line.data() + first;
                    for (int i = 0; i < b - a; ++i)
                        d[i] = *(s - i);
                }
            }
        });
    }
}

}  // namespace

void CDC::BlitFrom(const int geo[8], int srcW, int srcH, unsigned rop, FetchRowFn fetch, void* ctx)
{
    uint32_t* px = SurfacePixels();
    if (!px)
        return;
    const AxisMap mx{geo[0], geo[1], geo[2], geo[3]}, my{geo[4], geo[5], geo[6], geo[7]};
    const bool needSrc = RopUsesSource(rop);
    const uint32_t pattern = BrushPixel(m_pBrush);
    const bool halftone = m_nStretchMode == HALFTONE;
    const bool boxX = halftone && mx.hi() - mx.lo() < mx.n;
    const bool boxY = halftone && my.hi() - my.lo() < my.n;
    const int W = SurfaceWidth(), H = SurfaceHeight();
    const int xLo = std::max(0, mx.lo()), xHi = std::min(W, mx.hi());
    const int yLo = std::max(0, my.lo()), yHi = std::min(H, my.hi());
    if (xLo >= xHi || yLo >= yHi)
        return;
    // Source columns the visible destination reaches.
    int colMin = 0, colMax = 0, a, b;
    mx.Range(xLo, boxX, a, b);
    colMin = a;
    colMax = b;
    mx.Range(xHi - 1, boxX, a, b);
    colMin = std::max(0, std::min(colMin, a));
    colMax = std::min(srcW, std::max(colMax, b));
    if (needSrc && colMin >= colMax)
        return;
    const int cols = std::max(0, colMax - colMin);
    std::vector<int> c0(size_t(xHi - xLo)), c1(size_t(xHi - xLo));
    for (int X = xLo; X < xHi; ++X)
        mx.Range(X, boxX, c0[size_t(X - xLo)], c1[size_t(X - xLo)]);
    if (needSrc && rop == 0xCC && !boxX && !boxY) {
        CopyNearest(*this, px, xLo, xHi, yLo, yHi, c0.data(), colMin, colMax, my, srcH, fetch, ctx,
                    fetch == FetchDibRow);
        return;
    }
    std::vector<uint32_t> rows;  // decoded source rows [rowFirst, rowFirst + nRows)
    std::vector<char> have;
    int rowFirst = 0, nRows = 0;
    std::vector<std::pair<int, int>> clip;
    for (int Y = yLo; Y < yHi; ++Y) {
        int r0, r1;
        my.Range(Y, boxY, r0, r1);
        r0 = std::max(0, r0);
        r1 = std::min(srcH, r1);
        if (needSrc && r0 >= r1)
            continue;
        if (needSrc && (r0 != rowFirst || r1 - r0 != nRows)) {
            rowFirst = r0;
            nRows = r1 - r0;
            rows.assign(size_t(nRows) * cols, 0);
            have.assign(size_t(nRows), 0);
            for (int r = 0; r < nRows; ++r)
                have[size_t(r)] = fetch(ctx, rowFirst + r, colMin, colMax, rows.data() + size_t(r) * cols) ? 1 : 0;
        }
        ClipRow(Y, clip);
        uint32_t* drow = px + size_t(Y) * W;
        for (const auto& span : clip) {
            const int sLo = std::max(span.first, xLo), sHi = std::min(span.second, xHi);
            for (int X = sLo; X < sHi; ++X) {
                uint32_t src = 0;
                if (needSrc) {
                    const int cc0 = std::max(colMin, c0[size_t(X - xLo)]), cc1 = std::min(colMax, c1[size_t(X - xLo)]);
                    if (cc0 >= cc1)
                        continue;
                    if (cc1 - cc0 == 1 && nRows == 1) {
                        if (!have[0])
                            continue;
                        src = rows[size_t(cc0 - colMin)];
                    } else {
                        uint32_t sr = 0, sg = 0, sb = 0, n = 0;
                        for (int r = 0; r < nRows; ++r) {
                            if (!have[size_t(r)])
                                continue;
                            const uint32_t* q = rows.data() + size_t(r) * cols;
                            for (int c = cc0; c < cc1; ++c) {
                                const uint32_t v = q[c - colMin];
                                sr += (v >> 16) & 0xFF;
                                sg += (v >> 8) & 0xFF;
                                sb += v & 0xFF;
                                ++n;
                            }
                        }
                        if (!n)
                            continue;
                        src = 0xFF000000u | (((sr + n / 2) / n) << 16) | (((sg + n / 2) / n) << 8) | ((sb + n / 2) / n);
                    }
                }
                drow[X] = Rop3(rop, pattern, src, drow[X]);
            }
        }
    }
}

namespace {
struct SurfaceSource {
    const uint32_t* px;
    int w, h;
};
bool FetchSurfaceRow(void* ctx, int row, int c0, int c1, uint32_t* out)
{
    const SurfaceSource& s = *static_cast<SurfaceSource*>(ctx);
    if (row < 0 || row >= s.h)
        return false;
    std::memcpy(out, s.px + size_t(row) * s.w + c0, size_t(c1 - c0) * 4);
    return true;
}
bool FetchDibRow(void* ctx, int row, int c0, int c1, uint32_t* out)
{
    const DibReader& dib = *static_cast<DibReader*>(ctx);
    if (row < 0 || row >= dib.height)
        return false;
    const uint8_t* p = dib.Row(row);
    if (!p)
        return false;
    dib.Decode(p, c0, c1, out);
    return true;
}
}  // namespace

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop)
{
    return StretchBlt(x, y, nWidth, nHeight, pSrcDC, xSrc, ySrc, nWidth, nHeight, dwRop);
}

BOOL CDC::StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                     int nSrcHeight, DWORD dwRop)
{
    const unsigned code = (dwRop >> 16) & 0xFFu;
    const bool needSrc = RopUsesSource(code);
    if (!m_bValid || (needSrc && (!pSrcDC || !pSrcDC->m_bValid || !pSrcDC->m_pBitmap))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    POINT d0 = ToDevice(x, y), d1 = ToDevice(x + nWidth, y + nHeight);
    int geo[8];
    SurfaceSource src{nullptr, 0, 0};
    std::vector<uint32_t> copy;
    if (needSrc) {
        POINT s0 = pSrcDC->ToDevice(xSrc, ySrc), s1 = pSrcDC->ToDevice(xSrc + nSrcWidth, ySrc + nSrcHeight);
        // A source running backwards mirrors the image.
        if (s1.x < s0.x) {
            std::swap(s0.x, s1.x);
            std::swap(d0.x, d1.x);
        }
        if (s1.y < s0.y) {
            std::swap(s0.y, s1.y);
            std::swap(d0.y, d1.y);
        }
        if (s0.x == s1.x || s0.y == s1.y)
            return TRUE;
        src = SurfaceSource{pSrcDC->SurfacePixels(), pSrcDC->SurfaceWidth(), pSrcDC->SurfaceHeight()};
        if (pSrcDC->m_pBitmap == m_pBitmap) {  // overlapping blocks: read a copy
            copy.assign(src.px, src.px + size_t(src.w) * src.h);
            src.px = copy.data();
        }
        geo[2] = s0.x;
        geo[3] = s1.x - s0.x;
        geo[6] = s0.y;
        geo[7] = s1.y - s0.y;
    } else {
        geo[2] = 0;
        geo[3] = std::abs(d1.x - d0.x);
        geo[6] = 0;
        geo[7] = std::abs(d1.y - d0.y);
    }
    if (d0.x == d1.x || d0.y == d1.y)
        return TRUE;
    geo[0] = d0.x;
    geo[1] = d1.x;
    geo[4] = d0.y;
    geo[5] = d1.y;
    BlitFrom(geo, src.w, src.h, code, needSrc ? FetchSurfaceRow : nullptr, &src);
    return TRUE;
}

int CDC::StretchDIBits(int x, int y, int nDestWidth, int nDestHeight, int xSrc, int ySrc, int nSrcWidth,
                       int nSrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD dwRop)
{
    DibReader dib;
    if (!m_bValid || !dib.Open(lpbmi, lpBits, iUsage, 0, 0x7FFFFFFF) || nSrcWidth == 0 || nSrcHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const unsigned code = (dwRop >> 16) & 0xFFu;
    // Source rectangle in image rows from the top.
    int sx = xSrc, sw = nSrcWidth, sy = ySrc, sh = nSrcHeight;
    bool flipX = false, flipY = false;
    if (sw < 0) {
        sx += sw;
        sw = -sw;
        flipX = true;
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
        flipY = true;
    }
    const int topRow = dib.topDown ? sy : dib.height - sy - sh;
    POINT d0 = ToDevice(x, y), d1 = ToDevice(x + nDestWidth, y + nDestHeight);
    if (flipX)
        std::swap(d0.x, d1.x);
    if (flipY)
        std::swap(d0.y, d1.y);
    if (d0.x == d1.x || d0.y == d1.y)
        return sh;
    const int geo[8] = {d0.x, d1.x, sx, sw, d0.y, d1.y, topRow, sh};
    BlitFrom(geo, dib.width, dib.height, code, FetchDibRow, &dib);
    return sh;
}

int CDC::SetDIBitsToDevice(int x, int y, DWORD dwWidth, DWORD dwHeight, int xSrc, int ySrc, UINT uStartScan,
                           UINT cScanLines, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage)
{
    DibReader dib;
    if (!m_bValid || !dib.Open(lpbmi, lpBits, iUsage, uStartScan, cScanLines) || dwWidth > 0x7FFFFFFFu ||
        dwHeight > 0x7FFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwWidth == 0 || dwHeight == 0)
        return int(dib.scanCount);
    const POINT d0 = ToDevice(x, y);
    const int w = int(dwWidth), h = int(dwHeight);
    const int topRow = dib.topDown ? ySrc : dib.height - ySrc - h;
    const int geo[8] = {d0.x, d0.x + w, xSrc, w, d0.y, d0.y + h, topRow, h};
    BlitFrom(geo, dib.width, dib.height, 0xCC, FetchDibRow, &dib);
    return int(dib.scanCount);
}
