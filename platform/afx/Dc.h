// A software canvas standing in for GDI device contexts: a CDC draws into a
// 32-bit buffer (bytes B, G, R, A; A is kept at 255), either the bitmap
// selected into a memory context or the surface of a screen context.
//
// Coordinates: drawing calls take logical units that the map mode turns
// into device pixels: device = (logical - window origin) * viewport extent
// / window extent + viewport origin, rounded half away from zero. MM_TEXT
// maps one to one; MM_ANISOTROPIC and MM_ISOTROPIC use the extents as set
// (MM_ISOTROPIC shrinks the larger viewport scale so that both axes share
// one unit size, keeping the signs: a negative y extent gives y up).
//
// Filled shapes follow the boundary rule of CRgn (afx/Rgn.h): a pixel is
// filled when its centre is inside; centres on a left or upper edge are
// inside, on a right or lower edge outside. Lines omit their last pixel.
#pragma once

#include "afx/GdiTypes.h"
#include "afx/Rgn.h"
#include "afx/WinTypes.h"

#include <vector>

class CWnd;
typedef SIZE* LPSIZE;

// ---- constants ---------------------------------------------------------------
#define MM_TEXT 1
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8

#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5

#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8

#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define NOTSRCCOPY 0x00330008u
#define PATCOPY 0x00F00021u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR 0

#define BI_RGB 0u
#define BI_RLE8 1u
#define BI_RLE4 2u
#define BI_BITFIELDS 3u
#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u

#define ERROR_INVALID_PARAMETER 87u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_HANDLE 6u

#define AD_COUNTERCLOCKWISE 1
#define AD_CLOCKWISE 2

// ---- DIB header structures (byte layouts of the BMP file format) -------------
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: bottom-up rows; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct CIEXYZ {
    LONG ciexyzX, ciexyzY, ciexyzZ;
};
struct CIEXYZTRIPLE {
    CIEXYZ ciexyzRed, ciexyzGreen, ciexyzBlue;
};

struct BITMAPV4HEADER {
    DWORD bV4Size;
    LONG bV4Width;
    LONG bV4Height;
    WORD bV4Planes;
    WORD bV4BitCount;
    DWORD bV4V4Compression;
    DWORD bV4SizeImage;
    LONG bV4XPelsPerMeter;
    LONG bV4YPelsPerMeter;
    DWORD bV4ClrUsed;
    DWORD bV4ClrImportant;
    DWORD bV4RedMask;
    DWORD bV4GreenMask;
    DWORD bV4BlueMask;
    DWORD bV4AlphaMask;
    DWORD bV4CSType;
    CIEXYZTRIPLE bV4Endpoints;
    DWORD bV4GammaRed;
    DWORD bV4GammaGreen;
    DWORD bV4GammaBlue;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

static_assert(sizeof(BITMAPFILEHEADER) == 14, "file header is 14 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "info header is 40 bytes");
static_assert(sizeof(BITMAPV4HEADER) == 108, "v4 header is 108 bytes");

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

// ---- GDI objects ---------------------------------------------------------------
class CGdiObject {
public:
    CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual ~CGdiObject() = default;
    HGDIOBJ GetSafeHandle() const { return m_bCreated ? reinterpret_cast<HGDIOBJ>(const_cast<CGdiObject*>(this)) : nullptr; }
    HGDIOBJ m_hObject = nullptr;
    virtual BOOL DeleteObject();

protected:
    bool m_bCreated = false;
    void MarkCreated(bool b)
    {
        m_bCreated = b;
        m_hObject = b ? reinterpret_cast<HGDIOBJ>(this) : nullptr;
    }
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor);
    operator HPEN() const { return reinterpret_cast<HPEN>(m_hObject); }
    int m_nStyle = PS_SOLID;
    int m_nWidth = 1;
    COLORREF m_color = 0;
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
    BOOL CreateSolidBrush(COLORREF crColor);
    BOOL CreateHollowBrush();
    operator HBRUSH() const { return reinterpret_cast<HBRUSH>(m_hObject); }
    int m_nStyle = BS_SOLID;
    COLORREF m_color = 0;
};

class CDC;

// A 32-bit bitmap: rows top-down, pixels 0xAARRGGBB (bytes B, G, R, A).
class CBitmap : public CGdiObject {
public:
    CBitmap() = default;
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    BOOL DeleteObject() override;
    int GetBitmap(BITMAP* pBitMap) const;
    operator HBITMAP() const { return reinterpret_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HBITMAP h) { return reinterpret_cast<CBitmap*>(h); }

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    uint32_t* Pixels() { return m_pixels.data(); }
    const uint32_t* Pixels() const { return m_pixels.data(); }
    // The colour of pixel (x, y) as a COLORREF (0 outside).
    COLORREF GetPixel(int x, int y) const;

private:
    friend class CDC;
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint32_t> m_pixels;
};

// ---- the device context ----------------------------------------------------
class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_bValid ? reinterpret_cast<HDC>(const_cast<CDC*>(this)) : nullptr; }
    operator HDC() const { return GetSafeHdc(); }
    static CDC* FromHandle(HDC hDC) { return reinterpret_cast<CDC*>(hDC); }

    // A memory context: its surface is the bitmap selected into it (a 1 × 1
    // pixel until one is). pDC may be null.
    BOOL CreateCompatibleDC(CDC* pDC);
    BOOL DeleteDC();

    // Printer targets: set by whoever makes the context, read by painters.
    BOOL IsPrinting() const { return m_bPrinting; }
    BOOL m_bPrinting = FALSE;

    // ---- objects
    CPen* SelectObject(CPen* pPen);
    CBrush* SelectObject(CBrush* pBrush);
    CBitmap* SelectObject(CBitmap* pBitmap);
    // WHITE_BRUSH ... NULL_PEN; answers the object it replaced.
    CGdiObject* SelectStockObject(int nIndex);
    static CGdiObject* GetStockObject(int nIndex);
    CPen* GetCurrentPen() const { return m_pPen; }
    CBrush* GetCurrentBrush() const { return m_pBrush; }
    CBitmap* GetCurrentBitmap() const { return m_pBitmap; }

    // ---- modes
    int SetROP2(int nDrawMode);
    int GetROP2() const { return m_nRop2; }
    int SetStretchBltMode(int nMode);
    int GetStretchBltMode() const { return m_nStretchMode; }
    int SetPolyFillMode(int nMode);
    int GetPolyFillMode() const { return m_nPolyFill; }
    int SetArcDirection(int nDir);
    int GetArcDirection() const { return m_nArcDir; }
    COLORREF SetBkColor(COLORREF c);
    COLORREF GetBkColor() const { return m_bkColor; }

    // ---- coordinates
    int SetMapMode(int nMapMode);
    int GetMapMode() const { return m_nMapMode; }
    CPoint SetWindowOrg(int x, int y);
    CPoint SetWindowOrg(POINT p) { return SetWindowOrg(p.x, p.y); }
    CPoint GetWindowOrg() const { return m_winOrg; }
    CPoint SetViewportOrg(int x, int y);
    CPoint SetViewportOrg(POINT p) { return SetViewportOrg(p.x, p.y); }
    CPoint GetViewportOrg() const { return m_vpOrg; }
    CSize SetWindowExt(int cx, int cy);
    CSize SetWindowExt(SIZE s) { return SetWindowExt(s.cx, s.cy); }
    CSize GetWindowExt() const { return m_winExt; }
    CSize SetViewportExt(int cx, int cy);
    CSize SetViewportExt(SIZE s) { return SetViewportExt(s.cx, s.cy); }
    CSize GetViewportExt() const { return m_vpExt; }
    void LPtoDP(LPPOINT lpPoints, int nCount = 1) const;
    void LPtoDP(LPRECT lpRect) const { LPtoDP(reinterpret_cast<LPPOINT>(lpRect), 2); }
    void LPtoDP(LPSIZE lpSize) const;
    void DPtoLP(LPPOINT lpPoints, int nCount = 1) const;
    void DPtoLP(LPRECT lpRect) const { DPtoLP(reinterpret_cast<LPPOINT>(lpRect), 2); }
    void DPtoLP(LPSIZE lpSize) const;

    // ---- clipping (regions in device pixels)
    // RGN_COPY replaces the clip region (a null region removes clipping),
    // RGN_AND keeps only what both hold. Answers the region kind, or
    // RGN_ERROR for another mode.
    int SelectClipRgn(CRgn* pRgn);
    int SelectClipRgn(CRgn* pRgn, int nMode);
    int GetClipBox(LPRECT lpRect) const;

    // ---- drawing
    COLORREF GetPixel(int x, int y) const;
    COLORREF SetPixel(int x, int y, COLORREF crColor);
    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    CPoint GetCurrentPosition() const { return m_curPos; }
    BOOL Polyline(const POINT* lpPoints, int nCount);
    BOOL Rectangle(int x1, int y1, int x2, int y2);
    BOOL Rectangle(LPCRECT lpRect) { return Rectangle(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom); }
    void FillRect(LPCRECT lpRect, CBrush* pBrush);
    void FillSolidRect(LPCRECT lpRect, COLORREF clr);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
    // Inverts the dotted outline of the rectangle (drawing it twice erases it).
    void DrawFocusRect(LPCRECT lpRect);
    BOOL Polygon(const POINT* lpPoints, int nCount);
    BOOL PolyPolygon(const POINT* lpPoints, const int* lpPolyCounts, int nCount);
    BOOL FillRgn(CRgn* pRgn, CBrush* pBrush);
    BOOL Ellipse(int x1, int y1, int x2, int y2);
    // The part of the ellipse in the bounding rectangle from the radial
    // through (x3, y3) to the radial through (x4, y4) in the arc direction
    // (counter-clockwise on the screen by default); equal radials give the
    // whole ellipse.
    BOOL Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    BOOL Arc(LPCRECT lpRect, POINT ptStart, POINT ptEnd)
    {
        return Arc(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom, ptStart.x, ptStart.y, ptEnd.x, ptEnd.y);
    }

    // ---- block transfers; failures answer 0 and set the last error
    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop);
    BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                    int nSrcHeight, DWORD dwRop);
    // (xSrc, ySrc) count from the image's lower-left corner for a bottom-up
    // DIB and from its upper-left corner for a top-down one. Answers the
    // number of scan lines copied.
    int StretchDIBits(int x, int y, int nDestWidth, int nDestHeight, int xSrc, int ySrc, int nSrcWidth,
                      int nSrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD dwRop);
    // Copies a block of the DIB unstretched; the width and height are in
    // device pixels, lpBits holds the scan lines uStartScan to uStartScan +
    // cScanLines - 1 (counted from the bottom for bottom-up DIBs).
    int SetDIBitsToDevice(int x, int y, DWORD dwWidth, DWORD dwHeight, int xSrc, int ySrc, UINT uStartScan,
                          UINT cScanLines, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage);

    // The surface in device pixels (rows top-down), null when none.
    uint32_t* SurfacePixels();
    int SurfaceWidth() const;
    int SurfaceHeight() const;
    // The pixels of device row y that drawing may change (the clip region
    // within the surface), as [first, end) runs.
    void GetClipRowSpans(int y, std::vector<std::pair<int, int>>& spans) const { ClipRow(y, spans); }

protected:
    // A context drawing on a surface of its own of the given size.
    void AttachOwnSurface(int nWidth, int nHeight);

private:
    double ScaleX() const;
    double ScaleY() const;
    POINT ToDevice(int x, int y) const;
    void AdjustIsotropic();
    // Clip spans of device row y intersected with the surface; false when none.
    void ClipRow(int y, std::vector<std::pair<int, int>>& spans) const;
    void PlotPen(int x, int y, int& patternStep);
    void DeviceLine(POINT a, POINT b, bool drawLast);
    void FillDeviceRgn(const CRgn& rgn, COLORREF color, int rop2);
    void StrokeDevicePolyline(const std::vector<POINT>& pts, bool closed);
    void EllipsePoints(const RECT& box, double a0, double a1, bool full, std::vector<POINT>& out) const;
    void ResetState();
    // Transfers source rows onto the surface. geo holds, per axis (x then
    // y), the destination device ends d0, d1 and the source start and
    // extent; the source runs from the d0 side to the d1 side. fetch decodes
    // source columns [c0, c1) of a source row (0 = top); false when absent.
    typedef bool (*FetchRowFn)(void* ctx, int row, int c0, int c1, uint32_t* out);
    void BlitFrom(const int geo[8], int srcW, int srcH, unsigned rop, FetchRowFn fetch, void* ctx);

    bool m_bValid = false;
    CBitmap* m_pBitmap = nullptr;
    CBitmap m_ownSurface;      // screen and client contexts
    CBitmap m_defaultBitmap;   // 1 × 1 surface of a new memory context
    CPen* m_pPen = nullptr;
    CBrush* m_pBrush = nullptr;
    int m_nRop2 = R2_COPYPEN;
    int m_nStretchMode = BLACKONWHITE;
    int m_nPolyFill = ALTERNATE;
    int m_nArcDir = AD_COUNTERCLOCKWISE;
    COLORREF m_bkColor = 0x00FFFFFF;
    int m_nMapMode = MM_TEXT;
    CPoint m_winOrg, m_vpOrg;
    CSize m_winExt{1, 1}, m_vpExt{1, 1};
    CPoint m_curPos;
    CRgn m_clip;
    bool m_bClip = false;
    std::vector<std::pair<int, int>> m_rowSpans;  // scratch
};

// A screen stand-in: a context drawing on a surface of the screen's size.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* pWnd);
};
class CWindowDC : public CDC {
public:
    explicit CWindowDC(CWnd* pWnd);
};

// The size of the screen stand-in (default 1920 × 1080); (0, 0) restores it.
void TvSetScreenSize(int cx, int cy);
// GetDC(NULL) or of a window: a fresh screen context, freed by ReleaseDC.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
// Reads scan lines of a bitmap into a caller's DIB buffer. lpbmi's header
// gives the width (the bitmap's), the order of the lines (a positive height:
// bottom-up, so line uStartScan counts from the bottom row; negative:
// top-down) and 24 or 32 bits per pixel, BI_RGB; rows are padded to four
// bytes. A header with biBitCount 0 is filled in instead (the bitmap's size,
// bottom-up, 32 bits) and answers 1. With lpvBits null only biSizeImage is
// filled in. Answers the number of lines copied (lines beyond the bitmap
// are not), 0 with the last error set for a bad argument.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT uStartScan, UINT cScanLines, LPVOID lpvBits, BITMAPINFO* lpbmi,
              UINT uUsage);
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
int GetDeviceCaps(HDC hDC, int nIndex);
