/*
 * Converts between map and logical coordinates with one scale and two centres, that of the view
 * and that of the logical bounds. ViewEntire derives the scale and view centre from both stored
 * rectangles, so these must be set first; SetView takes them directly. New map bounds do not move
 * the view until ViewEntire runs again. While the scale is 0, finite map points land on the
 * logical centre.
 */
#include "tvgeom/TvDrawParamaters.h"

#include <algorithm>
#include <cmath>

namespace {

// Logical coordinates stay well inside int, also after the canvas adds its
// origins and pen widths.
const double kLogicalLimit = double(1 << 26);

int ToLogical(double v)
{
    if (!(v == v))  // NaN
        return 0;
    // Clamping comes before the cast, since converting a double beyond the range of int is
    // undefined. Halves round outwards: 2.5 gives 3 and -2.5 gives -3.
    v = std::max(-kLogicalLimit, std::min(kLogicalLimit, v));
    return int(v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5));
}

}  // namespace

void CTvDrawParamaters::ChangeLogicalBounds(const CRect& rcLogical) { m_rcLogical = rcLogical; }

void CTvDrawParamaters::SetMapBounds(const CRect2D& rcMap) { m_rcMap = rcMap; }

BOOL CTvDrawParamaters::ViewEntire(long nMargin)
{
    // Cleared first, so that each failure below leaves the scale at 0.
    m_dScale = 0.0;
    const CRect2D& m = m_rcMap;
    if (!std::isfinite(m.left) || !std::isfinite(m.right) || !std::isfinite(m.top) || !std::isfinite(m.bottom))
        return FALSE;
    m_ptCenter = m.CenterPoint();
    double lw = std::fabs(double(m_rcLogical.right) - m_rcLogical.left);
    double lh = std::fabs(double(m_rcLogical.top) - m_rcLogical.bottom);
    if (nMargin > 0 && lw > 2.0 * nMargin && lh > 2.0 * nMargin) {
        lw -= 2.0 * nMargin;
        lh -= 2.0 * nMargin;
    }
    const double mw = std::fabs(m.Width()), mh = std::fabs(m.Height());
    if (lw <= 0 || lh <= 0 || (mw <= 0 && mh <= 0))
        return FALSE;
    // The smaller ratio lets both sides fit: 800 x 600 logical units with margin 10 leave 780 x
    // 580, and a 100 x 50 map gives min(7.8, 11.6) = 7.8.
    double s;
    if (mw <= 0)
        s = lh / mh;
    else if (mh <= 0)
        s = lw / mw;
    else
        s = std::min(lw / mw, lh / mh);
    // A tiny map side can make the quotient overflow to infinity.
    if (!std::isfinite(s) || s <= 0)
        return FALSE;
    m_dScale = s;
    return TRUE;
}

BOOL CTvDrawParamaters::SetView(const CPoint2D& ptCenter, double dScale)
{
    if (!std::isfinite(dScale) || dScale <= 0 || !std::isfinite(ptCenter.x) || !std::isfinite(ptCenter.y))
        return FALSE;
    m_ptCenter = ptCenter;
    m_dScale = dScale;
    return TRUE;
}

CRect2D CTvDrawParamaters::GetViewBounds() const
{
    if (m_dScale <= 0)
        return CRect2D();
    const double hw = std::fabs(double(m_rcLogical.right) - m_rcLogical.left) / 2.0 / m_dScale;
    const double hh = std::fabs(double(m_rcLogical.top) - m_rcLogical.bottom) / 2.0 / m_dScale;
    return CRect2D(m_ptCenter.x - hw, m_ptCenter.y + hh, m_ptCenter.x + hw, m_ptCenter.y - hh);
}

void CTvDrawParamaters::MapToLogical(const CPoint2D& ptMap, POINT& ptLogical) const
{
    ptLogical.x = ToLogical(LogicalCenterX() + (ptMap.x - m_ptCenter.x) * m_dScale);
    ptLogical.y = ToLogical(LogicalCenterY() + (ptMap.y - m_ptCenter.y) * m_dScale);
}

void CTvDrawParamaters::MapToLogical(const CPoint2D* pMap, POINT* pLogical, long nCount) const
{
    if (!pMap || !pLogical)
        return;
    // The same arithmetic as the one-point form, so that a point maps alike
    // whichever form maps it.
    const double lx = LogicalCenterX(), ly = LogicalCenterY();
    for (long i = 0; i < nCount; ++i) {
        pLogical[i].x = ToLogical(lx + (pMap[i].x - m_ptCenter.x) * m_dScale);
        pLogical[i].y = ToLogical(ly + (pMap[i].y - m_ptCenter.y) * m_dScale);
    }
}

void CTvDrawParamaters::MapToLogical(const CRect2D& rcMap, CRect& rcLogical) const
{
    POINT a, b;
    MapToLogical(CPoint2D(rcMap.left, rcMap.top), a);
    MapToLogical(CPoint2D(rcMap.right, rcMap.bottom), b);
    rcLogical.SetRect(a.x, a.y, b.x, b.y);
}

void CTvDrawParamaters::LogicalToMap(const POINT& ptLogical, CPoint2D& ptMap) const
{
    // Without a scale there is nothing to divide by, so every logical point gives the view centre.
    if (m_dScale <= 0) {
        ptMap = m_ptCenter;
        return;
    }
    ptMap.x = m_ptCenter.x + (ptLogical.x - LogicalCenterX()) / m_dScale;
    ptMap.y = m_ptCenter.y + (ptLogical.y - LogicalCenterY()) / m_dScale;
}

CPoint CTvDrawParamaters::GetOrigin() const
{
    // Taking the minimum of each pair finds the lower-left corner whichever way round the bounds
    // are stored.
    return CPoint(std::min(m_rcLogical.left, m_rcLogical.right), std::min(m_rcLogical.top, m_rcLogical.bottom));
}
