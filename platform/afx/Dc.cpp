/*
 * Draws pixels, lines and filled shapes in software onto the 32-bit pixel array of a bitmap, in
 * the manner of a GDI device context. A shape's logical points are mapped by ToDevice, then go as
 * device points to DeviceLine or as a device region to FillDeviceRgn, where the clip region and
 * the raster operation are applied. A context can draw once CreateCompatibleDC or AttachOwnSurface
 * has given it a surface. Pens, brushes and bitmaps are selected by pointer, so they must outlive
 * their selection. The stock objects and the screen size are shared by the contexts.
 */
#include "afx/Dc.h"

#include "afx/WinApi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Read when a client or window context is made; surfaces that exist already keep their size.
int g_screenW = 1920, g_screenH = 1080;

// A COLORREF holds red in its low byte, a surface pixel holds blue there, and the top byte is set
// to opaque. RGB(255, 0, 0) is 0x000000FF and becomes 0xFFFF0000.
inline uint32_t ToPixel(COLORREF c)
{
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ToColor(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// The binary raster operation nRop2 (R2_BLACK ... R2_WHITE) of pen P and
// destination D: bit (2P + D) of nRop2 - 1 gives each result bit.
inline uint32_t Rop2(int rop2, uint32_t p, uint32_t d)
{
    // R2_COPYPEN is 13, so f is 12 (binary 1100): the two terms with P are joined and the result
    // is P whatever D was. R2_XORPEN is 7, f is 6, which leaves P xor D.
    const unsigned f = unsigned(rop2 - 1) & 15u;
    uint32_t r = 0;
    if (f & 1u)
        r |= ~p & ~d;
    if (f & 2u)
        r |= ~p & d;
    if (f & 4u)
        r |= p & ~d;
    if (f & 8u)
        r |= p & d;
    // The complements above also flip the top byte, so it is set back to opaque here.
    return 0xFF000000u | (r & 0x00FFFFFFu);
}

// The ternary raster operation code (bits 16-23 of dwRop) of pattern P,
// source S and destination D: bit (4P + 2S + D) of the code gives each bit.
inline uint32_t Rop3(unsigned code, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(code & (1u << i)))
            continue;
        r |= ((i & 4u) ? p : ~p) & ((i & 2u) ? s : ~s) & ((i & 1u) ? d : ~d);
    }
    return 0xFF000000u | (r & 0x00FFFFFFu);
}

// Halves go away from zero on both sides, so mirrored coordinates stay mirrored: 2.5 gives 3 and
// -2.5 gives -3. A plain cast of v + 0.5 would give -2 for the latter.
long RoundHalfAway(double v) { return v >= 0 ? long(v + 0.5) : -long(-v + 0.5); }

CPen g_stockPens[3];
CBrush g_stockBrushes[6];
bool g_stockReady = false;

// Runs its body once; ResetState and GetStockObject both call it first, so no stock object is
// handed out before it is created.
void MakeStock()
{
    if (g_stockReady)
        return;
    g_stockBrushes[WHITE_BRUSH].CreateSolidBrush(RGB(255, 255, 255));
    g_stockBrushes[LTGRAY_BRUSH].CreateSolidBrush(RGB(192, 192, 192));
    g_stockBrushes[GRAY_BRUSH].CreateSolidBrush(RGB(128, 128, 128));
    g_stockBrushes[DKGRAY_BRUSH].CreateSolidBrush(RGB(64, 64, 64));
    g_stockBrushes[BLACK_BRUSH].CreateSolidBrush(RGB(0, 0, 0));
    g_stockBrushes[NULL_BRUSH].CreateHollowBrush();
    // The order white, black, null must match the stock indices, since GetStockObject subtracts
    // WHITE_PEN to find the pen.
    g_stockPens[0].CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    g_stockPens[1].CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    g_stockPens[2].CreatePen(PS_NULL, 1, RGB(0, 0, 0));
    g_stockReady = true;
}

// Pen patterns: lengths of alternating on and off runs in pixels.
const int* PenPattern(int style, int& n)
{
    // Each array starts with an on run and has an even number of runs, so that even indices are
    // drawn and odd ones are gaps, also when the pattern repeats.
    static const int dash[] = {18, 6}, dot[] = {3, 3}, dashdot[] = {9, 6, 3, 6}, dashdotdot[] = {9, 3, 3, 3, 3, 3};
    switch (style) {
    case PS_DASH: n = 2; return dash;
    case PS_DOT: n = 2; return dot;
    case PS_DASHDOT: n = 4; return dashdot;
    case PS_DASHDOTDOT: n = 6; return dashdotdot;
    // A null pattern means an unbroken line; PlotPen tests for it.
    default: n = 0; return nullptr;
    }
}

}  // namespace

// ---- objects -------------------------------------------------------------------
BOOL CGdiObject::DeleteObject()
{
    // A second deletion, or one of an object never created, answers FALSE and changes nothing.
    if (!m_bCreated)
        return FALSE;
    MarkCreated(false);
    return TRUE;
}

BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor)
{
    if (nPenStyle < PS_SOLID || nPenStyle > PS_NULL)
        return FALSE;
    m_nStyle = nPenStyle;
    // Widths of 0 and below become one pixel, so PlotPen's square is never empty.
    m_nWidth = std::max(1, nWidth);
    m_color = crColor & 0x00FFFFFFu;
    MarkCreated(true);
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor)
{
    m_nStyle = BS_SOLID;
    m_color = crColor & 0x00FFFFFFu;
    MarkCreated(true);
    return TRUE;
}

BOOL CBrush::CreateHollowBrush()
{
    m_nStyle = BS_NULL;
    MarkCreated(true);
    return TRUE;
}

// The context is ignored: every bitmap has 32 bits a pixel and starts opaque black. The product is
// taken in 64 bits, so that large sides cannot wrap past the limit: 40000 by 40000 is 1.6 billion
// pixels, above 2^30, and is refused.
BOOL CBitmap::CreateCompatibleBitmap(CDC*, int nWidth, int nHeight)
{
    if (nWidth <= 0 || nHeight <= 0 || (long long)nWidth * nHeight > (1LL << 30)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        m_pixels.assign(size_t(nWidth) * nHeight, 0xFF000000u);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Size and created state are set only once the pixels are allocated, as SurfacePixels goes by
    // the width alone.
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    MarkCreated(true);
    return TRUE;
}

BOOL CBitmap::DeleteObject()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do. A context
    // that still has this bitmap selected then sees a width of 0 and gets no pixels from
    // SurfacePixels.
    std::vector<uint32_t>().swap(m_pixels);
    m_nWidth = m_nHeight = 0;
    return CGdiObject::DeleteObject();
}

int CBitmap::GetBitmap(BITMAP* p) const
{
    if (!p || !m_bCreated)
        return 0;
    p->bmType = 0;
    p->bmWidth = m_nWidth;
    p->bmHeight = m_nHeight;
    p->bmWidthBytes = m_nWidth * 4;
    p->bmPlanes = 1;
    p->bmBitsPixel = 32;
    // Points at the live pixels, top row first, not at a copy; it is stale once the bitmap is
    // deleted or created again.
    p->bmBits = const_cast<uint32_t*>(m_pixels.data());
    return int(sizeof(BITMAP));
}

COLORREF CBitmap::GetPixel(int x, int y) const
{
    // Outside the bitmap the answer equals black; CDC::GetPixel checks the bounds itself so that
    // it can answer CLR_INVALID instead.
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
        return 0;
    return ToColor(m_pixels[size_t(y) * m_nWidth + x]);
}

// ---- context life ----------------------------------------------------------------
CDC::CDC() { ResetState(); }
CDC::~CDC() = default;

// Leaves the surface and m_bValid alone; the callers that make a surface set those afterwards.
void CDC::ResetState()
{
    MakeStock();
    m_pPen = &g_stockPens[1];
    m_pBrush = &g_stockBrushes[WHITE_BRUSH];
    m_nRop2 = R2_COPYPEN;
    m_nStretchMode = BLACKONWHITE;
    m_nPolyFill = ALTERNATE;
    m_nArcDir = AD_COUNTERCLOCKWISE;
    m_bkColor = RGB(255, 255, 255);
    m_nMapMode = MM_TEXT;
    m_winOrg = m_vpOrg = CPoint(0, 0);
    m_winExt = m_vpExt = CSize(1, 1);
    m_curPos = CPoint(0, 0);
    m_clip.DeleteObject();
    // False means no clipping at all, which differs from an empty m_clip, where nothing may be
    // drawn.
    m_bClip = false;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC)
{
    // A live context must go through DeleteDC before it can be created again.
    if (m_bValid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ResetState();
    // Until a bitmap is selected, drawing lands on this single pixel.
    m_defaultBitmap.CreateCompatibleBitmap(nullptr, 1, 1);
    m_pBitmap = &m_defaultBitmap;
    m_bPrinting = pDC ? pDC->m_bPrinting : FALSE;
    m_bValid = true;
    return TRUE;
}

void CDC::AttachOwnSurface(int nWidth, int nHeight)
{
    ResetState();
    m_ownSurface.CreateCompatibleBitmap(nullptr, nWidth, nHeight);
    m_pBitmap = &m_ownSurface;
    m_bValid = true;
}

// Frees only the context's own bitmaps; one selected by the caller stays the caller's. m_pBitmap
// is cleared so that later calls find no surface.
BOOL CDC::DeleteDC()
{
    if (!m_bValid)
        return FALSE;
    m_bValid = false;
    m_pBitmap = nullptr;
    m_defaultBitmap.DeleteObject();
    m_ownSurface.DeleteObject();
    return TRUE;
}

CClientDC::CClientDC(CWnd*) { AttachOwnSurface(g_screenW, g_screenH); }
CWindowDC::CWindowDC(CWnd*) { AttachOwnSurface(g_screenW, g_screenH); }

void TvSetScreenSize(int cx, int cy)
{
    // One side of 0 or less puts both back to the default size.
    if (cx <= 0 || cy <= 0) {
        g_screenW = 1920;
        g_screenH = 1080;
    } else {
        g_screenW = cx;
        g_screenH = cy;
    }
}

// Every call allocates a context with a surface of its own, about 8.3 MB at 1920 by 1080 (4 bytes
// a pixel), and the caller must hand it to ReleaseDC, which deletes it.
HDC GetDC(HWND hWnd) { return (new CClientDC(reinterpret_cast<CWnd*>(hWnd)))->GetSafeHdc(); }

int ReleaseDC(HWND, HDC hDC)
{
    if (!hDC)
        return 0;
    delete CDC::FromHandle(hDC);
    return 1;
}

int GetDeviceCaps(HDC hDC, int nIndex)
{
    CDC* pDC = CDC::FromHandle(hDC);
    switch (nIndex) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case HORZRES: return pDC ? pDC->SurfaceWidth() : g_screenW;
    case VERTRES: return pDC ? pDC->SurfaceHeight() : g_screenH;
    case BITSPIXEL: return 32;
    default: return 0;
    }
}

// Null without a bitmap or with an empty one. The pointer holds only as long as the bitmap keeps
// its pixels.
uint32_t* CDC::SurfacePixels() { return m_pBitmap && m_pBitmap->m_nWidth > 0 ? m_pBitmap->m_pixels.data() : nullptr; }
int CDC::SurfaceWidth() const { return m_pBitmap ? m_pBitmap->m_nWidth : 0; }
int CDC::SurfaceHeight() const { return m_pBitmap ? m_pBitmap->m_nHeight : 0; }

// Null selects nothing and answers the current pen, so the result of an earlier call can be passed
// back without a check. The brush overload does the same.
CPen* CDC::SelectObject(CPen* pPen)
{
    CPen* old = m_pPen;
    if (pPen)
        m_pPen = pPen;
    return old;
}

CBrush* CDC::SelectObject(CBrush* pBrush)
{
    CBrush* old = m_pBrush;
    if (pBrush)
        m_pBrush = pBrush;
    return old;
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap)
{
    // Unlike pens and brushes, a null or uncreated bitmap is refused with an error and the surface
    // stays as it was.
    if (!pBitmap || !pBitmap->GetSafeHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    CBitmap* old = m_pBitmap;
    m_pBitmap = pBitmap;
    return old;
}

CGdiObject* CDC::GetStockObject(int nIndex)
{
    MakeStock();
    if (nIndex >= WHITE_BRUSH && nIndex <= NULL_BRUSH)
        return &g_stockBrushes[nIndex];
    if (nIndex >= WHITE_PEN && nIndex <= NULL_PEN)
        return &g_stockPens[nIndex - WHITE_PEN];
    return nullptr;
}

CGdiObject* CDC::SelectStockObject(int nIndex)
{
    CGdiObject* obj = GetStockObject(nIndex);
    if (!obj)
        return nullptr;
    // GetStockObject has already refused indices outside both ranges, so this one test tells
    // brushes from pens and makes the casts below correct.
    if (nIndex <= NULL_BRUSH)
        return SelectObject(static_cast<CBrush*>(obj));
    return SelectObject(static_cast<CPen*>(obj));
}

int CDC::SetROP2(int nDrawMode)
{
    if (nDrawMode < R2_BLACK || nDrawMode > R2_WHITE)
        return 0;
    // The swap leaves the old mode in the parameter, which is then returned; the setters below
    // work alike. The accepted modes start at 1, so 0 can only mean a refusal.
    std::swap(m_nRop2, nDrawMode);
    return nDrawMode;
}

int CDC::SetStretchBltMode(int nMode)
{
    if (nMode < BLACKONWHITE || nMode > HALFTONE)
        return 0;
    std::swap(m_nStretchMode, nMode);
    return nMode;
}

int CDC::SetPolyFillMode(int nMode)
{
    if (nMode != ALTERNATE && nMode != WINDING)
        return 0;
    std::swap(m_nPolyFill, nMode);
    return nMode;
}

int CDC::SetArcDirection(int nDir)
{
    if (nDir != AD_COUNTERCLOCKWISE && nDir != AD_CLOCKWISE)
        return 0;
    std::swap(m_nArcDir, nDir);
    return nDir;
}

COLORREF CDC::SetBkColor(COLORREF c)
{
    std::swap(m_bkColor, c);
    return c;
}

// ---- coordinates -------------------------------------------------------------------
int CDC::SetMapMode(int nMapMode)
{
    if (nMapMode != MM_TEXT && nMapMode != MM_ISOTROPIC && nMapMode != MM_ANISOTROPIC)
        return 0;
    const int old = m_nMapMode;
    m_nMapMode = nMapMode;
    // MM_TEXT is always one to one. The other modes keep whatever extents are in force until they
    // are set.
    if (nMapMode == MM_TEXT)
        m_winExt = m_vpExt = CSize(1, 1);
    return old;
}

CPoint CDC::SetWindowOrg(int x, int y)
{
    CPoint old = m_winOrg;
    m_winOrg = CPoint(x, y);
    return old;
}

CPoint CDC::SetViewportOrg(int x, int y)
{
    CPoint old = m_vpOrg;
    m_vpOrg = CPoint(x, y);
    return old;
}

CSize CDC::SetWindowExt(int cx, int cy)
{
    CSize old = m_winExt;
    // Extents of 0 are refused because ScaleX and ScaleY divide by the window's and DPtoLP divides
    // by the scales; in MM_TEXT the extents stay at 1.
    if (m_nMapMode == MM_TEXT || cx == 0 || cy == 0)
        return old;
    m_winExt = CSize(cx, cy);
    AdjustIsotropic();
    return old;
}

CSize CDC::SetViewportExt(int cx, int cy)
{
    CSize old = m_vpExt;
    if (m_nMapMode == MM_TEXT || cx == 0 || cy == 0)
        return old;
    m_vpExt = CSize(cx, cy);
    AdjustIsotropic();
    return old;
}

// Makes both scales equal by shrinking the viewport side with the larger scale, keeping its sign.
// With a window of 200 by 100 and a viewport of 300 by 300 the scales are 1.5 and 3, so the height
// becomes 100 * 1.5 = 150. The viewport is never enlarged here, so a later SetWindowExt starts
// from the shrunk one.
void CDC::AdjustIsotropic()
{
    if (m_nMapMode != MM_ISOTROPIC)
        return;
    const double sx = std::fabs(double(m_vpExt.cx) / m_winExt.cx);
    const double sy = std::fabs(double(m_vpExt.cy) / m_winExt.cy);
    if (sx > sy) {
        const long v = RoundHalfAway(std::fabs(double(m_winExt.cx)) * sy);
        // At least 1 is kept, so that the extent never becomes 0 and the scale stays invertible.
        m_vpExt.cx = int(m_vpExt.cx < 0 ? -std::max(1L, v) : std::max(1L, v));
    } else if (sy > sx) {
        const long v = RoundHalfAway(std::fabs(double(m_winExt.cy)) * sx);
        m_vpExt.cy = int(m_vpExt.cy < 0 ? -std::max(1L, v) : std::max(1L, v));
    }
}

double CDC::ScaleX() const { return double(m_vpExt.cx) / m_winExt.cx; }
double CDC::ScaleY() const { return double(m_vpExt.cy) / m_winExt.cy; }

// Device coordinates are kept within ±2^27 pixels, so that no drawing
// arithmetic overflows whatever the logical coordinates are.
static int ClampDevice(double v)
{
    const double lim = double(1 << 27);
    return int(std::max(-lim, std::min(lim, v)));
}

POINT CDC::ToDevice(int x, int y) const
{
    POINT p;
    if (m_nMapMode == MM_TEXT) {
        // The sum is done in double, since the difference of two ints can overflow an int before
        // it is clamped.
        p.x = ClampDevice(double(x) - m_winOrg.x + m_vpOrg.x);
        p.y = ClampDevice(double(y) - m_winOrg.y + m_vpOrg.y);
    } else {
        // Rounding comes before the viewport origin is added, so moving that origin shifts a
        // drawing by whole pixels without changing its shape.
        p.x = ClampDevice(double(RoundHalfAway((double(x) - m_winOrg.x) * ScaleX())) + m_vpOrg.x);
        p.y = ClampDevice(double(RoundHalfAway((double(y) - m_winOrg.y) * ScaleY())) + m_vpOrg.y);
    }
    return p;
}

void CDC::LPtoDP(LPPOINT lpPoints, int nCount) const
{
    for (int i = 0; lpPoints && i < nCount; ++i)
        lpPoints[i] = ToDevice(lpPoints[i].x, lpPoints[i].y);
}

// Undoes ToDevice up to rounding. At a scale of 0.5 and with zero origins, logical 3 becomes
// device 2 and comes back as 4.
void CDC::DPtoLP(LPPOINT lpPoints, int nCount) const
{
    for (int i = 0; lpPoints && i < nCount; ++i) {
        POINT& p = lpPoints[i];
        if (m_nMapMode == MM_TEXT) {
            p.x = p.x - m_vpOrg.x + m_winOrg.x;
            p.y = p.y - m_vpOrg.y + m_winOrg.y;
        } else {
            p.x = int(RoundHalfAway((double(p.x) - m_vpOrg.x) / ScaleX()) + m_winOrg.x);
            p.y = int(RoundHalfAway((double(p.y) - m_vpOrg.y) / ScaleY()) + m_winOrg.y);
        }
    }
}

// A size has no position, so the origins play no part, and the absolute scale keeps its sign even
// when an axis is flipped.
void CDC::LPtoDP(LPSIZE lpSize) const
{
    if (!lpSize || m_nMapMode == MM_TEXT)
        return;
    lpSize->cx = int(RoundHalfAway(lpSize->cx * std::fabs(ScaleX())));
    lpSize->cy = int(RoundHalfAway(lpSize->cy * std::fabs(ScaleY())));
}

void CDC::DPtoLP(LPSIZE lpSize) const
{
    if (!lpSize || m_nMapMode == MM_TEXT)
        return;
    lpSize->cx = int(RoundHalfAway(lpSize->cx / std::fabs(ScaleX())));
    lpSize->cy = int(RoundHalfAway(lpSize->cy / std::fabs(ScaleY())));
}

// ---- clipping --------------------------------------------------------------------------
int CDC::SelectClipRgn(CRgn* pRgn) { return SelectClipRgn(pRgn, RGN_COPY); }

// The region is taken in device pixels and is not mapped, so later changes of origin or extent do
// not move the clip. It is combined into m_clip, so the caller's region is not held on to.
int CDC::SelectClipRgn(CRgn* pRgn, int nMode)
{
    if (nMode == RGN_COPY) {
        // A null region with RGN_COPY removes the clip; the whole surface may be drawn on again.
        if (!pRgn) {
            m_clip.DeleteObject();
            m_bClip = false;
            return SIMPLEREGION;
        }
        m_clip.CombineRgn(pRgn, nullptr, RGN_COPY);
        m_bClip = true;
    } else if (nMode == RGN_AND) {
        if (!pRgn)
            return RGN_ERROR;
        // Without a clip everything is allowed, so the intersection is the new region itself.
        if (!m_bClip) {
            m_clip.CombineRgn(pRgn, nullptr, RGN_COPY);
            m_bClip = true;
        } else {
            // The old clip is copied first, so that m_clip is not source and destination at once.
            CRgn old(m_clip);
            m_clip.CombineRgn(&old, pRgn, RGN_AND);
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return RGN_ERROR;
    }
    return m_clip.RegionKind();
}

int CDC::GetClipBox(LPRECT lpRect) const
{
    if (!lpRect)
        return RGN_ERROR;
    RECT rc = {0, 0, SurfaceWidth(), SurfaceHeight()};
    if (m_bClip) {
        RECT c;
        m_clip.GetRgnBox(&c);
        CRect r;
        r.IntersectRect(rc, c);
        rc = r;
    }
    // The box is found in device pixels but answered in logical units. A negative scale swaps the
    // corners, hence the normalizing below.
    POINT pts[2] = {{rc.left, rc.top}, {rc.right, rc.bottom}};
    DPtoLP(pts, 2);
    CRect box(pts[0], pts[1]);
    box.NormalizeRect();
    *lpRect = box;
    return (rc.right > rc.left && rc.bottom > rc.top) ? (m_bClip ? m_clip.RegionKind() : SIMPLEREGION) : NULLREGION;
}

// Gives the pixels of a device row that may be drawn on, as half-open spans cut to the surface;
// none when the row lies outside. FillDeviceRgn can therefore index the row without further
// checks.
void CDC::ClipRow(int y, std::vector<std::pair<int, int>>& spans) const
{
    spans.clear();
    const int w = SurfaceWidth();
    if (y < 0 || y >= SurfaceHeight() || w <= 0)
        return;
    if (!m_bClip) {
        spans.emplace_back(0, w);
        return;
    }
    std::vector<std::pair<int, int>> c;
    m_clip.GetRowSpans(y, c);
    for (auto& s : c) {
        const int lo = std::max(0, s.first), hi = std::min(w, s.second);
        if (lo < hi)
            spans.emplace_back(lo, hi);
    }
}

// ---- pixels and lines ----------------------------------------------------------------
COLORREF CDC::GetPixel(int x, int y) const
{
    // Reading takes no notice of the clip, only of the surface's bounds.
    const POINT p = ToDevice(x, y);
    if (!m_pBitmap)
        return 0xFFFFFFFFu;
    if (p.x < 0 || p.y < 0 || p.x >= SurfaceWidth() || p.y >= SurfaceHeight())
        return 0xFFFFFFFFu;  // CLR_INVALID
    return m_pBitmap->GetPixel(p.x, p.y);
}

COLORREF CDC::SetPixel(int x, int y, COLORREF crColor)
{
    const POINT p = ToDevice(x, y);
    uint32_t* px = SurfacePixels();
    if (!px || p.x < 0 || p.y < 0 || p.x >= SurfaceWidth() || p.y >= SurfaceHeight())
        return 0xFFFFFFFFu;
    if (m_bClip && !m_clip.PtInRegion(p.x, p.y))
        return 0xFFFFFFFFu;
    // The colour is stored as it is; neither the pen nor the raster operation takes part.
    px[size_t(p.y) * SurfaceWidth() + p.x] = ToPixel(crColor);
    return crColor & 0x00FFFFFFu;
}

// Plots one pen pixel at device (x, y), following the pen's pattern and
// width (a wide pen paints a square of its width centred on the point).
void CDC::PlotPen(int x, int y, int& patternStep)
{
    int n = 0;
    const int* pattern = PenPattern(m_pPen->m_nStyle, n);
    if (pattern) {
        int total = 0;
        for (int i = 0; i < n; ++i)
            total += pattern[i];
        // The step counts gaps too and is kept by DeviceLine for one line, so each line starts
        // with an on run. For PS_DASH the total is 24: step 20 passes the run of 18, leaves 2 in
        // run 1 and is a gap, while step 24 wraps to 0 and is drawn.
        int at = patternStep++ % total, k = 0;
        while (at >= pattern[k]) {
            at -= pattern[k];
            ++k;
        }
        if (k % 2 == 1)
            return;  // an off run
    }
    uint32_t* px = SurfacePixels();
    const int w = SurfaceWidth(), h = SurfaceHeight();
    const int pw = m_pPen->m_nWidth;
    // An odd width is centred; an even one reaches one pixel further right and down. Width 3
    // covers x - 1 to x + 1, width 4 covers x - 1 to x + 2.
    const int x0 = x - (pw - 1) / 2, y0 = y - (pw - 1) / 2;
    const uint32_t pen = ToPixel(m_pPen->m_color);
    for (int yy = y0; yy < y0 + pw; ++yy) {
        if (yy < 0 || yy >= h)
            continue;
        for (int xx = x0; xx < x0 + pw; ++xx) {
            if (xx < 0 || xx >= w)
                continue;
            if (m_bClip && !m_clip.PtInRegion(xx, yy))
                continue;
            uint32_t& d = px[size_t(yy) * w + xx];
            d = Rop2(m_nRop2, pen, d);
        }
    }
}

void CDC::DeviceLine(POINT a, POINT b, bool drawLast)
{
    // PlotPen relies on this check for its pen and its pixels.
    if (!SurfacePixels() || !m_pPen || m_pPen->m_nStyle == PS_NULL)
        return;
    // A line far longer than the surface is first cut to the surface grown
    // by the pen width, so that its length does not decide the cost.
    const int margin = m_pPen->m_nWidth + 2;
    const double L = -margin, T = -margin, R = SurfaceWidth() + margin, B = SurfaceHeight() + margin;
    // On a 1920 by 1080 surface with a pen of width 1 the margin is 3, the sum is 1926 + 1086 =
    // 3012, and lines longer than 12048 pixels on an axis are cut.
    if (std::max(std::abs(double(b.x) - a.x), std::abs(double(b.y) - a.y)) > 4.0 * (R - L + B - T)) {
        double t0 = 0, t1 = 1;
        const double dxl = double(b.x) - a.x, dyl = double(b.y) - a.y;
        // One row for each border, left, right, top and bottom: the direction towards it and the
        // distance inside it. A negative direction means the line enters there and raises t0; a
        // positive one means it leaves and lowers t1.
        const double pq[4][2] = {{-dxl, a.x - L}, {dxl, R - a.x}, {-dyl, a.y - T}, {dyl, B - a.y}};
        for (const auto& e : pq) {
            // Parallel to this border: the line is wholly outside it or the border sets no limit.
            if (e[0] == 0) {
                if (e[1] < 0)
                    return;
                continue;
            }
            const double t = e[1] / e[0];
            if (e[0] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
        }
        if (t0 > t1)
            return;
        const POINT na = {int(std::lround(a.x + t0 * dxl)), int(std::lround(a.y + t0 * dyl))};
        const POINT nb = {int(std::lround(a.x + t1 * dxl)), int(std::lround(a.y + t1 * dyl))};
        // When the far end was cut off, b is a point in the middle of the line and must be drawn,
        // although the true end would be left out.
        drawLast = drawLast || t1 < 1;
        a = na;
        b = nb;
    }
    // A solid pen one pixel wide without clipping writes its pixels here;
    // every other pen goes through PlotPen.
    const bool plain = m_pPen->m_nStyle == PS_SOLID && m_pPen->m_nWidth == 1 && !m_bClip;
    uint32_t* const px = m_pBitmap->m_pixels.data();
    // As unsigned numbers, negative coordinates become huge, so one comparison with the width or
    // height rejects both sides.
    const unsigned w = unsigned(m_pBitmap->m_nWidth), h = unsigned(m_pBitmap->m_nHeight);
    const uint32_t pen = ToPixel(m_pPen->m_color);
    const int rop2 = m_nRop2;
    int x = a.x, y = a.y;
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    // Bresenham's error term, with dy held negative. Both steps below may happen in one round,
    // which gives a diagonal move. From (0, 0) to (3, 1) err starts at 2 and the points are (0,
    // 0), (1, 0), (2, 1); the end (3, 1) is reached but left out unless drawLast is set.
    int err = dx + dy, step = 0;
    while (true) {
        const bool last = x == b.x && y == b.y;
        if (last && !drawLast)
            break;
        if (!plain) {
            PlotPen(x, y, step);
        } else if (unsigned(x) < w && unsigned(y) < h) {
            uint32_t& d = px[size_t(y) * w + unsigned(x)];
            d = rop2 == R2_COPYPEN ? pen : Rop2(rop2, pen, d);
        }
        if (last)
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

CPoint CDC::MoveTo(int x, int y)
{
    CPoint old = m_curPos;
    // Kept in logical units and mapped only by LineTo, so a change of mapping in between also
    // moves the line's start.
    m_curPos = CPoint(x, y);
    return old;
}

BOOL CDC::LineTo(int x, int y)
{
    if (!m_bValid)
        return FALSE;
    // The end pixel is left out, so a following LineTo draws it as its own start, and an inverting
    // pen one pixel wide does not hit the joint twice.
    DeviceLine(ToDevice(m_curPos.x, m_curPos.y), ToDevice(x, y), false);
    m_curPos = CPoint(x, y);
    return TRUE;
}

void CDC::StrokeDevicePolyline(const std::vector<POINT>& pts, bool closed)
{
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        DeviceLine(pts[i], pts[i + 1], false);
    // Each segment leaves its end to the next one, so a closed ring draws every corner and an open
    // path lacks its last point. Two points are not closed, as that would only retrace the
    // segment.
    if (closed && pts.size() > 2)
        DeviceLine(pts.back(), pts.front(), false);
}

BOOL CDC::Polyline(const POINT* lpPoints, int nCount)
{
    if (!m_bValid || !lpPoints || nCount < 2)
        return FALSE;
    // The points are mapped in a copy; the caller's array stays in logical units.
    std::vector<POINT> pts(lpPoints, lpPoints + nCount);
    LPtoDP(pts.data(), nCount);
    StrokeDevicePolyline(pts, false);
    return TRUE;
}

// ---- filled shapes ------------------------------------------------------------------------
void CDC::FillDeviceRgn(const CRgn& rgn, COLORREF color, int rop2)
{
    uint32_t* px = SurfacePixels();
    if (!px || rgn.IsEmpty())
        return;
    RECT box;
    rgn.GetRgnBox(&box);
    const int w = SurfaceWidth();
    const uint32_t pen = ToPixel(color);
    std::vector<std::pair<int, int>> spans, clip;
    const int y0 = std::max(0, int(box.top)), y1 = std::min(SurfaceHeight(), int(box.bottom));
    for (int y = y0; y < y1; ++y) {
        rgn.GetRowSpans(y, spans);
        if (spans.empty())
            continue;
        ClipRow(y, clip);
        // Walks the region's spans and the clip's spans together, both from left to right, and
        // drops whichever ends first. Region spans [2, 10) and [20, 30) with clip [5, 25) paint
        // [5, 10) and then [20, 25).
        size_t i = 0, j = 0;
        uint32_t* row = px + size_t(y) * w;
        while (i < spans.size() && j < clip.size()) {
            const int lo = std::max(spans[i].first, clip[j].first);
            const int hi = std::min(spans[i].second, clip[j].second);
            for (int x = lo; x < hi; ++x)
                row[x] = Rop2(rop2, pen, row[x]);
            if (spans[i].second < clip[j].second)
                ++i;
            else
                ++j;
        }
    }
}

BOOL CDC::FillRgn(CRgn* pRgn, CBrush* pBrush)
{
    if (!m_bValid || !pRgn || !pBrush)
        return FALSE;
    // The region is in device pixels already, and the brush colour replaces what is there whatever
    // SetROP2 chose. A hollow brush paints nothing and still counts as success.
    if (pBrush->m_nStyle != BS_NULL)
        FillDeviceRgn(*pRgn, pBrush->m_color, R2_COPYPEN);
    return TRUE;
}

BOOL CDC::PolyPolygon(const POINT* lpPoints, const int* lpPolyCounts, int nCount)
{
    if (!m_bValid || !lpPoints || !lpPolyCounts || nCount <= 0)
        return FALSE;
    long total = 0;
    for (int i = 0; i < nCount; ++i) {
        // Checked for every ring before anything is drawn, so a refusal leaves the surface
        // untouched.
        if (lpPolyCounts[i] < 2)
            return FALSE;
        total += lpPolyCounts[i];
    }
    std::vector<POINT> pts(lpPoints, lpPoints + total);
    LPtoDP(pts.data(), int(total));
    bool fillable = true;
    // A single ring of two points turns off the fill for all rings; the outlines are still drawn.
    for (int i = 0; i < nCount; ++i)
        fillable = fillable && lpPolyCounts[i] >= 3;
    if (fillable && m_pBrush && m_pBrush->m_nStyle != BS_NULL) {
        // All rings form one region, so that m_nPolyFill decides about holes and overlaps. It is
        // filled first so that the outlines lie on top.
        CRgn rgn;
        if (rgn.CreatePolyPolygonRgn(pts.data(), lpPolyCounts, nCount, m_nPolyFill))
            FillDeviceRgn(rgn, m_pBrush->m_color, m_nRop2);
    }
    // Each ring's outline, closed.
    long at = 0;
    for (int i = 0; i < nCount; ++i) {
        const POINT* ring = pts.data() + at;
        const int n = lpPolyCounts[i];
        for (int k = 0; k + 1 < n; ++k)
            DeviceLine(ring[k], ring[k + 1], false);
        if (n > 2)
            DeviceLine(ring[n - 1], ring[0], false);
        at += n;
    }
    return TRUE;
}

// The address of nCount serves as the one-element array of counts. Two points pass and give a
// line; fewer are refused.
BOOL CDC::Polygon(const POINT* lpPoints, int nCount) { return PolyPolygon(lpPoints, &nCount, 1); }

BOOL CDC::Rectangle(int x1, int y1, int x2, int y2)
{
    if (!m_bValid)
        return FALSE;
    POINT a = ToDevice(x1, y1), b = ToDevice(x2, y2);
    CRect rc(a, b);
    // Corners may come in any order, and a negative scale can swap them as well.
    rc.NormalizeRect();
    if (rc.IsRectEmpty())
        return TRUE;
    if (m_pBrush && m_pBrush->m_nStyle != BS_NULL) {
        CRgn rgn;
        // With a visible pen the fill stays one pixel inside, so the brush and a thin outline do
        // not both act on the border pixels. For device corners (0, 0) and (10, 5) the outline
        // runs over x 0 to 9 and y 0 to 4, and the fill covers x 1 to 8 and y 1 to 3.
        const bool pen = m_pPen && m_pPen->m_nStyle != PS_NULL;
        if (pen)
            rgn.CreateRectRgn(rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1);
        else
            rgn.CreateRectRgn(rc.left, rc.top, rc.right, rc.bottom);
        FillDeviceRgn(rgn, m_pBrush->m_color, m_nRop2);
    }
    // The outline runs on the rectangle's inner pixels: right and bottom
    // edges at right - 1 and bottom - 1.
    std::vector<POINT> ring = {{rc.left, rc.top}, {rc.right - 1, rc.top}, {rc.right - 1, rc.bottom - 1},
                               {rc.left, rc.bottom - 1}};
    StrokeDevicePolyline(ring, true);
    return TRUE;
}

// Covers the whole rectangle without its right and bottom edges, draws no outline and ignores the
// raster operation.
void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush)
{
    if (!m_bValid || !lpRect || !pBrush || pBrush->m_nStyle == BS_NULL)
        return;
    POINT a = ToDevice(lpRect->left, lpRect->top), b = ToDevice(lpRect->right, lpRect->bottom);
    CRect rc(a, b);
    rc.NormalizeRect();
    if (rc.IsRectEmpty())
        return;
    CRgn rgn;
    rgn.CreateRectRgn(rc.left, rc.top, rc.right, rc.bottom);
    FillDeviceRgn(rgn, pBrush->m_color, R2_COPYPEN);
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr)
{
    // The colour travels in a temporary brush, so the selected brush and the background colour
    // stay as they were.
    CBrush b(clr);
    FillRect(lpRect, &b);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr)
{
    CRect rc(x, y, x + cx, y + cy);
    FillSolidRect(&rc, clr);
}

// Inverting makes a second call with the same rectangle and clip restore the pixels.
void CDC::DrawFocusRect(LPCRECT lpRect)
{
    if (!m_bValid || !lpRect)
        return;
    POINT a = ToDevice(lpRect->left, lpRect->top), b = ToDevice(lpRect->right, lpRect->bottom);
    CRect rc(a, b);
    rc.NormalizeRect();
    if (rc.IsRectEmpty())
        return;
    uint32_t* px = SurfacePixels();
    // Without a surface both are 0, so the lambda returns before it touches px.
    const int w = SurfaceWidth(), h = SurfaceHeight();
    // Every other pixel along the border is inverted, starting at the
    // upper-left corner; each border pixel is visited once.
    auto inv = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || ((x - rc.left + y - rc.top) & 1))
            return;
        if (m_bClip && !m_clip.PtInRegion(x, y))
            return;
        uint32_t& d = px[size_t(y) * w + x];
        d = 0xFF000000u | (~d & 0x00FFFFFFu);
    };
    for (int x = rc.left; x < rc.right; ++x) {
        inv(x, rc.top);
        // In a rectangle one row high, top and bottom are the same row, and a second inversion
        // would undo the first. The test for the right edge below serves a single column likewise.
        if (rc.bottom - 1 > rc.top)
            inv(x, rc.bottom - 1);
    }
    for (int y = rc.top + 1; y < rc.bottom - 1; ++y) {
        inv(rc.left, y);
        if (rc.right - 1 > rc.left)
            inv(rc.right - 1, y);
    }
}

// ---- ellipses and arcs ---------------------------------------------------------------------
void CDC::EllipsePoints(const RECT& box, double a0, double a1, bool full, std::vector<POINT>& out) const
{
    // The box's right and bottom edges are outside, so the curve runs through pixel centres: a box
    // from 0 to 10 gives centre 4.5 and radius 4.5, hence pixels 0 to 9.
    const double cx = (box.left + box.right - 1) / 2.0, cy = (box.top + box.bottom - 1) / 2.0;
    const double rx = (box.right - box.left - 1) / 2.0, ry = (box.bottom - box.top - 1) / 2.0;
    const double pi = 3.14159265358979323846;
    double sweep;
    if (full) {
        sweep = 2 * pi;
    } else {
        // The sign of the sweep is the direction, and equal angles give a full turn. From 90 to 0
        // degrees the difference is -90: clockwise keeps it, counter-clockwise turns it into 270.
        sweep = a1 - a0;
        if (m_nArcDir == AD_COUNTERCLOCKWISE) {
            while (sweep <= 0)
                sweep += 2 * pi;
        } else {
            while (sweep >= 0)
                sweep -= 2 * pi;
        }
    }
    // Chords of about two pixels, and at least eight of them for tiny shapes. A full circle of
    // radius 100 gets 314 + 8 = 322 chords.
    const int n = std::max(8, int(std::fabs(sweep) * std::max(rx, ry) / 2) + 8);
    out.clear();
    for (int i = 0; i <= n; ++i) {
        const double t = a0 + sweep * i / n;
        // Angles are counter-clockwise on the screen, where y grows down.
        out.push_back({int(RoundHalfAway(cx + rx * std::cos(t))), int(RoundHalfAway(cy - ry * std::sin(t)))});
    }
}

BOOL CDC::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    if (!m_bValid)
        return FALSE;
    CRect box(ToDevice(x1, y1), ToDevice(x2, y2));
    box.NormalizeRect();
    if (box.IsRectEmpty())
        return TRUE;
    const POINT s = ToDevice(x3, y3), e = ToDevice(x4, y4);
    const double cx = (box.left + box.right - 1) / 2.0, cy = (box.top + box.bottom - 1) / 2.0;
    // A box one pixel wide or high has a radius of 0; the lower bound keeps the divisions below
    // defined.
    const double rx = std::max(0.5, (box.Width() - 1) / 2.0), ry = std::max(0.5, (box.Height() - 1) / 2.0);
    // The end points need not lie on the curve; only their direction from the centre counts.
    // Dividing by the radii turns the ellipse into a circle, which gives the parameter
    // EllipsePoints steps through, and the minus sign makes up for y growing down: a point
    // straight above the centre gives 90 degrees.
    const double a0 = std::atan2(-(s.y - cy) / ry, (s.x - cx) / rx);
    const double a1 = std::atan2(-(e.y - cy) / ry, (e.x - cx) / rx);
    std::vector<POINT> pts;
    // Start and end on the same device pixel mean the whole ellipse, even if their logical points
    // differ.
    EllipsePoints(box, a0, a1, s.x == e.x && s.y == e.y, pts);
    StrokeDevicePolyline(pts, false);
    return TRUE;
}

BOOL CDC::Ellipse(int x1, int y1, int x2, int y2)
{
    if (!m_bValid)
        return FALSE;
    CRect box(ToDevice(x1, y1), ToDevice(x2, y2));
    box.NormalizeRect();
    if (box.IsRectEmpty())
        return TRUE;
    std::vector<POINT> pts;
    EllipsePoints(box, 0, 0, true, pts);
    if (m_pBrush && m_pBrush->m_nStyle != BS_NULL && pts.size() >= 3) {
        CRgn rgn;
        // The curve does not cross itself, so the fill mode is fixed and m_nPolyFill has no say.
        if (rgn.CreatePolygonRgn(pts.data(), int(pts.size()), ALTERNATE))
            FillDeviceRgn(rgn, m_pBrush->m_color, m_nRop2);
    }
    // Left open because the last point has already come round to the starting angle.
    StrokeDevicePolyline(pts, false);
    return TRUE;
}
