/*
 * Implements comparison, containment, intersection, union and movement for the point, size and
 * rectangle types. Top is the larger y and bottom the smaller; the tests and set operations take
 * ordered edges as given, and SetRect and NormalizeRect establish that order. Intersections and
 * unions are computed in a temporary before the object is assigned, so an operand may be the
 * object itself.
 */
#include "tvbase/DWRect.h"
#include "tvbase/Point2D.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/Rect2D.h"

#include <algorithm>
#include <cmath>

namespace {
// The tolerance is absolute and inclusive, and does not grow with the coordinates. Equality built
// on it is not transitive: two values can both be near a third without being near each other.
inline bool Near(double a, double b) { return std::fabs(a - b) <= TV_TOLERANCE; }
}  // namespace

bool CPoint2D::operator==(const CPoint2D& p) const { return Near(x, p.x) && Near(y, p.y); }
bool CPoint3D::operator==(const CPoint3D& p) const { return Near(x, p.x) && Near(y, p.y) && Near(z, p.z); }
bool CSize2D::operator==(const CSize2D& s) const { return Near(cx, s.cx) && Near(cy, s.cy); }

IMPLEMENT_DYNAMIC(CPoint2Ds, CObject)

CPoint2Ds::CPoint2Ds(const CPoint2D* pPoints, int nCount)
{
    if (pPoints && nCount > 0)
        m_data.assign(pPoints, pPoints + nCount);
}

void CRect2D::SetRect(const CPoint2D& p, const CPoint2D& q)
{
    // The points may be any two opposite corners: (5, 1) and (2, 7) give left 2, right 5, bottom
    // 1, top 7.
    left = std::min(p.x, q.x);
    right = std::max(p.x, q.x);
    bottom = std::min(p.y, q.y);
    top = std::max(p.y, q.y);
}

void CRect2D::NormalizeRect()
{
    if (left > right)
        std::swap(left, right);
    if (bottom > top)
        std::swap(bottom, top);
}

BOOL CRect2D::PtInRect(const CPoint2D& p) const
{
    // All four edges belong to the rectangle, so a point on an edge shared by two neighbours is in
    // both.
    return (p.x >= left && p.x <= right && p.y >= bottom && p.y <= top) ? TRUE : FALSE;
}

BOOL CRect2D::IsIntersect(const CRect2D& rc) const
{
    return (rc.left <= right && rc.right >= left && rc.bottom <= top && rc.top >= bottom) ? TRUE : FALSE;
}

BOOL CRect2D::Contain(const CRect2D& rc) const
{
    return (rc.left >= left && rc.right <= right && rc.bottom >= bottom && rc.top <= top) ? TRUE : FALSE;
}

BOOL CRect2D::IntersectRect(const CRect2D& a, const CRect2D& b)
{
    CRect2D r(std::max(a.left, b.left), std::min(a.top, b.top), std::min(a.right, b.right),
              std::max(a.bottom, b.bottom));
    // Only crossed edges count as no overlap. x ranges 0-5 and 5-9 give the zero-width range 5-5
    // and TRUE, in line with IsIntersect, which also accepts touching edges.
    if (r.right < r.left || r.top < r.bottom) {
        SetNULL();
        return FALSE;
    }
    *this = r;
    return TRUE;
}

BOOL CRect2D::UnionRect(const CRect2D& a, const CRect2D& b, BOOL bIgnoreEmpty)
{
    if (bIgnoreEmpty) {
        // Without this step an empty operand would still stretch the union to its own coordinates.
        bool ea = a.IsRectEmpty(), eb = b.IsRectEmpty();
        if (ea && eb) {
            SetNULL();
            return FALSE;
        }
        if (ea) {
            *this = b;
            return TRUE;
        }
        if (eb) {
            *this = a;
            return TRUE;
        }
    }
    CRect2D r(std::min(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
              std::min(a.bottom, b.bottom));
    *this = r;
    // The union is stored even when FALSE is returned here.
    return IsRectEmpty() ? FALSE : TRUE;
}

void CRect2D::UnionPoint(const CPoint2D& p)
{
    // The current edges take part, so the first point of a set has to seed the rectangle, as
    // UnionRotate does.
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    bottom = std::min(bottom, p.y);
    top = std::max(top, p.y);
}

void CRect2D::UnionRotate(const CPoint2D& ptCenter, double dAngle)
{
    // The angle is in radians, counterclockwise with y upwards. The result is the upright box
    // around the turned corners: a 4 × 2 rectangle turned a quarter about its centre becomes 2 ×
    // 4.
    const double c = std::cos(dAngle), s = std::sin(dAngle);
    const CPoint2D corners[4] = {TopLeft(), TopRight(), BottomRight(), BottomLeft()};
    CRect2D r;
    for (int i = 0; i < 4; ++i) {
        const double dx = corners[i].x - ptCenter.x, dy = corners[i].y - ptCenter.y;
        const CPoint2D p(ptCenter.x + dx * c - dy * s, ptCenter.y + dx * s + dy * c);
        if (i == 0)
            r = CRect2D(p.x, p.y, p.x, p.y);
        else
            r.UnionPoint(p);
    }
    *this = r;
}

void CRect2D::InflateRect(double dx, double dy)
{
    left -= dx;
    right += dx;
    top += dy;
    bottom -= dy;
}

void CRect2D::OffsetRect(double dx, double dy)
{
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
}

bool CRect2D::operator==(const CRect2D& rc) const
{
    // Exact comparison, unlike EqualRect, which allows the tolerance.
    return left == rc.left && top == rc.top && right == rc.right && bottom == rc.bottom;
}

BOOL CRect2D::EqualRect(const CRect2D& rc) const
{
    return (Near(left, rc.left) && Near(top, rc.top) && Near(right, rc.right) && Near(bottom, rc.bottom)) ? TRUE
                                                                                                         : FALSE;
}

BOOL CDWRect::IntersectRect(const CDWRect& a, const CDWRect& b)
{
    CDWRect r(std::max(a.left, b.left), std::min(a.top, b.top), std::min(a.right, b.right),
              std::max(a.bottom, b.bottom));
    if (r.right < r.left || r.top < r.bottom) {
        SetNULL();
        return FALSE;
    }
    *this = r;
    return TRUE;
}

void CDWRect::UnionRect(const CDWRect& a, const CDWRect& b)
{
    *this = CDWRect(std::min(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
                    std::min(a.bottom, b.bottom));
}
