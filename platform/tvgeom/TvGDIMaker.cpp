/*
 * Turns a style into a GDI pen and brush and keeps them selected in one device context between
 * PrepareGDIs and ReleaseGDIs. Prepare stores that context with the pen, brush and fill mode it
 * displaced; this stored state tells a release, a second prepare and the destructor whether
 * anything has to be put back.
 */
#include "tvgeom/TvGDIMaker.h"

#include "tvgeom/TvDrawParamaters.h"
#include "tvgeom/TvGeoStyle.h"

#include <algorithm>
#include <cmath>

namespace {

int PenStyleOf(int32_t nStyle)
{
    switch (nStyle) {
    case 1: return PS_DASH;
    case 2: return PS_DOT;
    case 3: return PS_DASHDOT;
    case 4: return PS_DASHDOTDOT;
    default: return PS_SOLID;
    }
}

// A size in 0.1 mm as whole pixels, at least one; absurd sizes are capped
// so that a damaged style cannot ask for a pen wider than any surface.
int TenthMMToPixels(int32_t nSize, double dPixelsPerTenthMM)
{
    // At 96 pixels per inch a width of 10 gives 10 * 96 / 254 + 0.5 = 4.28, so 4 pixels; a width
    // of 1 gives 0.88, floors to 0 and is raised to 1.
    const double px = std::floor(std::max(0, nSize) * dPixelsPerTenthMM + 0.5);
    return int(std::max(1.0, std::min(px, 4096.0)));
}

}  // namespace

CTvGDIMaker::~CTvGDIMaker()
{
    if (m_pDC)
        ReleaseGDIs(m_pDC, nullptr);
}

double CTvGDIMaker::PixelsPerTenthMM(CDC* pDC)
{
    const int dpi = pDC ? GetDeviceCaps(pDC->GetSafeHdc(), LOGPIXELSX) : 0;
    return (dpi > 0 ? dpi : 96) / 254.0;
}

BOOL CTvGDIMaker::PrepareGDIs(CDC* pDC, CTvDrawParamaters* pParams, CTvGeoStyle& style, int nDimension)
{
    if (!pDC)
        return FALSE;
    // The old pen and brush must leave their context before the DeleteObject calls below, because
    // GDI does not delete an object that is still selected.
    if (m_pDC)
        ReleaseGDIs(m_pDC, nullptr);
    const double perTenth = PixelsPerTenthMM(pDC);
    m_pen.DeleteObject();
    m_brush.DeleteObject();
    if (nDimension == 0) {
        const COLORREF c = COLORREF(style.m_nSymbolColor) & 0x00FFFFFFu;
        m_pen.CreatePen(PS_SOLID, 1, c);
        m_brush.CreateSolidBrush(c);
    } else {
        m_pen.CreatePen(PenStyleOf(style.m_nPenStyle), TenthMMToPixels(style.m_nPenWidth, perTenth),
                        COLORREF(style.m_nPenColor) & 0x00FFFFFFu);
        if (nDimension == 1 || style.m_nBrushStyle == 1 || style.m_nBrushOpaqueRate <= 0)
            m_brush.CreateHollowBrush();
        else
            m_brush.CreateSolidBrush(COLORREF(style.m_nBrushColor) & 0x00FFFFFFu);
    }
    if (pParams)
        pParams->SetSymbolSize(std::max(1.0, std::min(std::max(0, style.m_nSymbolSize) * perTenth, 4096.0)));
    m_pDC = pDC;
    m_pOldPen = pDC->SelectObject(&m_pen);
    m_pOldBrush = pDC->SelectObject(&m_brush);
    m_nOldPolyFill = pDC->SetPolyFillMode(ALTERNATE);
    return TRUE;
}

BOOL CTvGDIMaker::ReleaseGDIs(CDC* pDC, CTvDrawParamaters*)
{
    if (!pDC || pDC != m_pDC)
        return FALSE;
    if (m_pOldPen)
        pDC->SelectObject(m_pOldPen);
    if (m_pOldBrush)
        pDC->SelectObject(m_pOldBrush);
    if (m_nOldPolyFill)
        pDC->SetPolyFillMode(m_nOldPolyFill);
    // Clearing the context makes a second release return FALSE and leaves the destructor nothing
    // to do.
    m_pDC = nullptr;
    m_pOldPen = nullptr;
    m_pOldBrush = nullptr;
    m_nOldPolyFill = 0;
    m_pen.DeleteObject();
    m_brush.DeleteObject();
    return TRUE;
}
