/*
 * Keeps an ellipse as a normalised rectangle plus a set flag and works out centre, area,
 * perimeter, outline and region from it on demand. TransformPoints and ReadPayload hand their
 * results to MakeEllipse, so converted and loaded shapes pass the same checks as new ones and
 * refresh the bounds the same way.
 */
#include "tvgeom/GeoEllipse.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeomUtil.h"

BOOL CGeoEllipse::MakeEllipse(const CRect2D& rect)
{
    CRect2D rc = rect;
    rc.NormalizeRect();
    if (!std::isfinite(rc.left) || !std::isfinite(rc.right) || !std::isfinite(rc.top) ||
        !std::isfinite(rc.bottom) || !(rc.Width() > 0.0) || !(rc.Height() > 0.0))
        return FALSE;
    m_rect = rc;
    // Must precede ComputeBounds, which passes on a default rectangle while the flag is off.
    m_bSet = TRUE;
    ComputeBounds();
    return TRUE;
}

void CGeoEllipse::ComputeBounds()
{
    SetBounds(m_bSet ? m_rect : CRect2D());
}

void CGeoEllipse::Empty()
{
    m_rect = CRect2D();
    m_bSet = FALSE;
    ComputeBounds();
}

BOOL CGeoEllipse::ConvertToLine(CGeoLine& line, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    return tv::EllipseToLine(line, m_rect.CenterPoint(), m_rect.Width() / 2, m_rect.Height() / 2, 0.0, nSegments);
}

BOOL CGeoEllipse::ConvertToRegion(CGeoRegion& region, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    return tv::EllipseToRegion(region, m_rect.CenterPoint(), m_rect.Width() / 2, m_rect.Height() / 2, 0.0,
                               nSegments);
}

BOOL CGeoEllipse::GetCenterPoint(CPoint2D& pt) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_rect.CenterPoint();
    return TRUE;
}

double CGeoEllipse::GetArea() const
{
    // Pi times both semi-axes, written with the full sides: a 4 by 2 rectangle gives pi * 4 * 2 /
    // 4, about 6.28.
    return m_bSet ? tv::kPi * m_rect.Width() * m_rect.Height() / 4.0 : 0.0;
}

double CGeoEllipse::GetPerimeter() const
{
    return m_bSet ? tv::EllipsePerimeter(m_rect.Width() / 2, m_rect.Height() / 2) : 0.0;
}

BOOL CGeoEllipse::TransformPoints(const tv::PointConverter& convert)
{
    if (!m_bSet)
        return TRUE;
    const CPoint2D c = m_rect.CenterPoint();
    const double a = m_rect.Width() / 2, b = m_rect.Height() / 2;
    // The centre and one end of each semi-axis are converted, and the new semi-axes are the
    // distances between them, so just lengths carry over and the axes stay along x and y.
    CPoint2D pts[3] = {c, CPoint2D(c.x + a, c.y), CPoint2D(c.x, c.y + b)};
    if (!convert(pts, 3))
        return FALSE;
    const double a2 = tv::Dist(pts[0], pts[1]), b2 = tv::Dist(pts[0], pts[2]);
    return MakeEllipse(CRect2D(pts[0].x - a2, pts[0].y + b2, pts[0].x + a2, pts[0].y - b2));
}

void CGeoEllipse::WritePayload(tv::ByteWriter& writer) const
{
    writer.U8(m_bSet ? 1 : 0);
    writer.F64(m_rect.left);
    writer.F64(m_rect.top);
    writer.F64(m_rect.right);
    writer.F64(m_rect.bottom);
}

BOOL CGeoEllipse::ReadPayload(tv::ByteReader& reader)
{
    const bool set = reader.U8() != 0;
    CRect2D rc;
    rc.left = reader.F64();
    rc.top = reader.F64();
    rc.right = reader.F64();
    rc.bottom = reader.F64();
    // The rectangle is present even for an unset ellipse, so the payload has one fixed length; a
    // short or overlong one is refused before the object changes.
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    if (!set) {
        Empty();
        return TRUE;
    }
    return MakeEllipse(rc);
}
