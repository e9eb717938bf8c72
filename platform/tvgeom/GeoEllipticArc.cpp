/*
 * Keeps an elliptic arc by its parameters, with angles in tenths of a degree, and turns them into
 * radians at each use. Bounds, length and the polyline all come from points that tv::SampleEllipse
 * lays along the arc, the first two at the fine kFine step. TransformPoints and ReadPayload end in
 * MakeEllipticArc, which checks the values, stores them and refreshes the bounds.
 */
#include "tvgeom/GeoEllipticArc.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeomUtil.h"

namespace {

// 1800 tenths make half a turn, so 900 becomes pi / 2.
double TenthsToRadians(double d)
{
    return d * tv::kPi / 1800.0;
}

// Segments per turn for measures and bounds, fine enough for both.
constexpr long kFine = 1440;

}  // namespace

BOOL CGeoEllipticArc::MakeEllipticArc(const CPoint2D& ptCentre, double dPrimaryAxis, double dSecondaryAxis,
                                      double dStartAngle, double dEndAngle, double dRotation)
{
    if (!tv::Finite(ptCentre) || !(dPrimaryAxis > 0.0) || !(dSecondaryAxis > 0.0) || !std::isfinite(dPrimaryAxis) ||
        !std::isfinite(dSecondaryAxis) || !std::isfinite(dStartAngle) || !std::isfinite(dEndAngle) ||
        !std::isfinite(dRotation))
        return FALSE;
    // Angles are tenths of a degree: one near the end of the double range
    // overflows in radians.
    const double start = TenthsToRadians(dStartAngle), end = TenthsToRadians(dEndAngle);
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(TenthsToRadians(dRotation)) ||
        !std::isfinite(tv::Sweep(start, end)))
        return FALSE;
    m_ptCentre = ptCentre;
    m_dA = dPrimaryAxis;
    m_dB = dSecondaryAxis;
    m_dStart = dStartAngle;
    m_dEnd = dEndAngle;
    m_dRotation = dRotation;
    // Goes before ComputeBounds, which would otherwise take the arc for unset and clear the
    // bounds.
    m_bSet = TRUE;
    ComputeBounds();
    return TRUE;
}

double CGeoEllipticArc::SweepRadians() const
{
    return tv::Sweep(TenthsToRadians(m_dStart), TenthsToRadians(m_dEnd));
}

void CGeoEllipticArc::ComputeBounds()
{
    if (!m_bSet) {
        SetBounds(CRect2D());
        return;
    }
    // The box is taken from sampled points rather than solved for, so rotation and partial sweeps
    // need no cases of their own; its accuracy depends on kFine.
    const auto pts = tv::SampleEllipse(m_ptCentre, m_dA, m_dB, TenthsToRadians(m_dRotation),
                                       TenthsToRadians(m_dStart), SweepRadians(), kFine);
    SetBounds(tv::RunBounds(pts.data(), static_cast<long>(pts.size())));
}

void CGeoEllipticArc::Empty()
{
    m_ptCentre = CPoint2D();
    m_dA = m_dB = m_dStart = m_dEnd = m_dRotation = 0.0;
    m_bSet = FALSE;
    ComputeBounds();
}

BOOL CGeoEllipticArc::ConvertToLine(CGeoLine& line, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    const auto pts = tv::SampleEllipse(m_ptCentre, m_dA, m_dB, TenthsToRadians(m_dRotation),
                                       TenthsToRadians(m_dStart), SweepRadians(), nSegments);
    return line.MakePolyline(pts.data(), static_cast<long>(pts.size()));
}

BOOL CGeoEllipticArc::GetCenterPoint(CPoint2D& pt) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_ptCentre;
    return TRUE;
}

double CGeoEllipticArc::GetLength() const
{
    if (!m_bSet)
        return 0.0;
    // An elliptic arc has no elementary length formula, so the length is measured along the
    // sampled points, at the same step as the bounds. The points are built anew on each call.
    const auto pts = tv::SampleEllipse(m_ptCentre, m_dA, m_dB, TenthsToRadians(m_dRotation),
                                       TenthsToRadians(m_dStart), SweepRadians(), kFine);
    return tv::RunLength(pts.data(), static_cast<long>(pts.size()));
}

BOOL CGeoEllipticArc::TransformPoints(const tv::PointConverter& convert)
{
    if (!m_bSet)
        return TRUE;
    const double t = TenthsToRadians(m_dRotation);
    const double c = std::cos(t), s = std::sin(t);
    const CPoint2D& o = m_ptCentre;
    // The secondary axis is the primary direction turned by 90 degrees, hence (-sin, cos). With
    // rotation 900 the primary end lies at (0, a) and the secondary end at (-b, 0) from the
    // centre.
    CPoint2D pts[3] = {o, CPoint2D(o.x + m_dA * c, o.y + m_dA * s), CPoint2D(o.x - m_dB * s, o.y + m_dB * c)};
    if (!convert(pts, 3))
        return FALSE;
    const double a = tv::Dist(pts[0], pts[1]), b = tv::Dist(pts[0], pts[2]);
    // The converted primary axis gives the new rotation, back in tenths: a direction of (0, 1)
    // yields pi / 2 and so 900. Start and end are parameters counted from that axis, so they are
    // passed on unchanged.
    const double rot = std::atan2(pts[1].y - pts[0].y, pts[1].x - pts[0].x) * 1800.0 / tv::kPi;
    return MakeEllipticArc(pts[0], a, b, m_dStart, m_dEnd, rot);
}

void CGeoEllipticArc::WritePayload(tv::ByteWriter& writer) const
{
    writer.U8(m_bSet ? 1 : 0);
    writer.Point(m_ptCentre);
    writer.F64(m_dA);
    writer.F64(m_dB);
    writer.F64(m_dStart);
    writer.F64(m_dEnd);
    writer.F64(m_dRotation);
}

BOOL CGeoEllipticArc::ReadPayload(tv::ByteReader& reader)
{
    const bool set = reader.U8() != 0;
    const CPoint2D c = reader.Point();
    const double a = reader.F64(), b = reader.F64(), s = reader.F64(), e = reader.F64(), rot = reader.F64();
    // Nothing is stored until the whole payload has been read and used up, so a bad length leaves
    // the arc as it was.
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    if (!set) {
        Empty();
        return TRUE;
    }
    return MakeEllipticArc(c, a, b, s, e, rot);
}
