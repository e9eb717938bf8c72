/*
 * Keeps a circular arc as centre, radius and two angles, and derives its end points, sweep, bounds
 * and length from them. MakeArc is the gate for new values: both TransformPoints and ReadPayload
 * end in it, so converted or stored numbers pass the same checks as a caller's. An unset arc has
 * zeroed fields and default bounds.
 */
#include "tvgeom/GeoArc.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeomUtil.h"

BOOL CGeoArc::MakeArc(const CPoint2D& ptCentre, double dRadius, double dStartAngle, double dEndAngle)
{
    // Written as !(dRadius > 0.0) so that NaN is refused too. The sweep is tested as well because
    // the difference of two finite angles can overflow, as with -1e308 and 1e308.
    if (!tv::Finite(ptCentre) || !(dRadius > 0.0) || !std::isfinite(dRadius) || !std::isfinite(dStartAngle) ||
        !std::isfinite(dEndAngle) || !std::isfinite(tv::Sweep(dStartAngle, dEndAngle)))
        return FALSE;
    m_ptCentre = ptCentre;
    m_dRadius = dRadius;
    m_dStart = dStartAngle;
    m_dEnd = dEndAngle;
    m_bSet = TRUE;
    ComputeBounds();
    return TRUE;
}

double CGeoArc::GetSweep() const
{
    return tv::Sweep(m_dStart, m_dEnd);
}

CPoint2D CGeoArc::GetStartPoint() const
{
    return CPoint2D(m_ptCentre.x + m_dRadius * std::cos(m_dStart), m_ptCentre.y + m_dRadius * std::sin(m_dStart));
}

CPoint2D CGeoArc::GetEndPoint() const
{
    return CPoint2D(m_ptCentre.x + m_dRadius * std::cos(m_dEnd), m_ptCentre.y + m_dRadius * std::sin(m_dEnd));
}

void CGeoArc::ComputeBounds()
{
    if (!m_bSet) {
        SetBounds(CRect2D());
        return;
    }
    // The ends, and the points at east, north, west and south that the arc
    // passes.
    const CPoint2D s = GetStartPoint(), e = GetEndPoint();
    CRect2D rc(s, e);
    const double sweep = GetSweep();
    for (int k = 0; k < 4; ++k) {
        const double a = k * tv::kPi / 2.0;
        // How far counter-clockwise from the start the compass point lies, brought into 0 to 2 pi
        // because fmod keeps the sign of its first argument. For an arc from 3 pi/2 to pi/2 the
        // sweep is pi: east gives -3 pi/2, then pi/2, and is included; west gives 3 pi/2 and is
        // left out.
        double from = std::fmod(a - m_dStart, 2 * tv::kPi);
        if (from < 0)
            from += 2 * tv::kPi;
        if (from <= sweep)
            rc.UnionPoint(CPoint2D(m_ptCentre.x + m_dRadius * std::cos(a), m_ptCentre.y + m_dRadius * std::sin(a)));
    }
    SetBounds(rc);
}

void CGeoArc::Empty()
{
    m_ptCentre = CPoint2D();
    m_dRadius = m_dStart = m_dEnd = 0.0;
    m_bSet = FALSE;
    ComputeBounds();
}

BOOL CGeoArc::ConvertToLine(CGeoLine& line, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    const auto pts = tv::SampleEllipse(m_ptCentre, m_dRadius, m_dRadius, 0.0, m_dStart, GetSweep(), nSegments);
    return line.MakePolyline(pts.data(), static_cast<long>(pts.size()));
}

BOOL CGeoArc::GetCenterPoint(CPoint2D& pt) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_ptCentre;
    return TRUE;
}

double CGeoArc::GetLength() const
{
    return m_bSet ? m_dRadius * GetSweep() : 0.0;
}

BOOL CGeoArc::TransformPoints(const tv::PointConverter& convert)
{
    if (!m_bSet)
        return TRUE;
    const double sweep = GetSweep();
    CPoint2D pts[3] = {m_ptCentre, GetStartPoint(), GetEndPoint()};
    if (!convert(pts, 3))
        return FALSE;
    // Converted ends may lie at unequal distances from the centre; 10 and 12 give a radius of 11.
    // If both distances shrink to 0, MakeArc refuses the radius and the arc stays as it was.
    const double r = (tv::Dist(pts[0], pts[1]) + tv::Dist(pts[0], pts[2])) / 2.0;
    const double start = std::atan2(pts[1].y - pts[0].y, pts[1].x - pts[0].x);
    // A full turn stays a full turn; otherwise the new end angle follows
    // the converted end point.
    const double end = sweep >= 2 * tv::kPi - 1e-12 ? start : std::atan2(pts[2].y - pts[0].y, pts[2].x - pts[0].x);
    return MakeArc(pts[0], r, start, end);
}

void CGeoArc::WritePayload(tv::ByteWriter& writer) const
{
    writer.U8(m_bSet ? 1 : 0);
    writer.Point(m_ptCentre);
    writer.F64(m_dRadius);
    writer.F64(m_dStart);
    writer.F64(m_dEnd);
}

BOOL CGeoArc::ReadPayload(tv::ByteReader& reader)
{
    const bool set = reader.U8() != 0;
    const CPoint2D c = reader.Point();
    const double r = reader.F64(), s = reader.F64(), e = reader.F64();
    // The payload has a fixed 41 bytes, since the numbers are written for an unset arc too; both
    // short and overlong data are refused before the arc changes.
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    if (!set) {
        Empty();
        return TRUE;
    }
    return MakeArc(c, r, s, e);
}
