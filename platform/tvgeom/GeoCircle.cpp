/*
 * Keeps a circle as centre and radius and computes bounds, area and perimeter directly from them;
 * lines and regions are made by sampling it as an ellipse with equal radii. New values enter
 * through MakeCircle, also after a transform or a read, so a set circle has a finite centre and a
 * finite radius above 0.
 */
#include "tvgeom/GeoCircle.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeomUtil.h"

BOOL CGeoCircle::MakeCircle(const CPoint2D& ptCentre, double dRadius)
{
    if (!tv::Finite(ptCentre) || !(dRadius > 0.0) || !std::isfinite(dRadius))
        return FALSE;
    m_ptCentre = ptCentre;
    m_dRadius = dRadius;
    m_bSet = TRUE;
    ComputeBounds();
    return TRUE;
}

void CGeoCircle::ComputeBounds()
{
    if (!m_bSet) {
        SetBounds(CRect2D());
        return;
    }
    // The larger y goes second and the smaller last: centre (10, 20) with radius 5 gives 5, 25,
    // 15, 15.
    SetBounds(CRect2D(m_ptCentre.x - m_dRadius, m_ptCentre.y + m_dRadius, m_ptCentre.x + m_dRadius,
                      m_ptCentre.y - m_dRadius));
}

void CGeoCircle::Empty()
{
    m_ptCentre = CPoint2D();
    m_dRadius = 0.0;
    m_bSet = FALSE;
    ComputeBounds();
}

BOOL CGeoCircle::ConvertToLine(CGeoLine& line, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    return tv::EllipseToLine(line, m_ptCentre, m_dRadius, m_dRadius, 0.0, nSegments);
}

BOOL CGeoCircle::ConvertToRegion(CGeoRegion& region, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    return tv::EllipseToRegion(region, m_ptCentre, m_dRadius, m_dRadius, 0.0, nSegments);
}

BOOL CGeoCircle::GetCenterPoint(CPoint2D& pt) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_ptCentre;
    return TRUE;
}

double CGeoCircle::GetArea() const
{
    return m_bSet ? tv::kPi * m_dRadius * m_dRadius : 0.0;
}

double CGeoCircle::GetPerimeter() const
{
    return m_bSet ? 2.0 * tv::kPi * m_dRadius : 0.0;
}

BOOL CGeoCircle::TransformPoints(const tv::PointConverter& convert)
{
    if (!m_bSet)
        return TRUE;
    const CPoint2D& c = m_ptCentre;
    // The centre and the points due east and due north are converted. Measuring in two directions
    // evens out unequal scaling: radius 10 with x doubled gives distances 20 and 10, so the new
    // radius is 15.
    CPoint2D pts[3] = {c, CPoint2D(c.x + m_dRadius, c.y), CPoint2D(c.x, c.y + m_dRadius)};
    if (!convert(pts, 3))
        return FALSE;
    const double r = (tv::Dist(pts[0], pts[1]) + tv::Dist(pts[0], pts[2])) / 2.0;
    return MakeCircle(pts[0], r);
}

void CGeoCircle::WritePayload(tv::ByteWriter& writer) const
{
    writer.U8(m_bSet ? 1 : 0);
    writer.Point(m_ptCentre);
    writer.F64(m_dRadius);
}

BOOL CGeoCircle::ReadPayload(tv::ByteReader& reader)
{
    const bool set = reader.U8() != 0;
    const CPoint2D c = reader.Point();
    const double r = reader.F64();
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    if (!set) {
        Empty();
        return TRUE;
    }
    // Stored numbers can be NaN or infinite, which MakeCircle refuses, leaving the circle
    // unchanged.
    return MakeCircle(c, r);
}
