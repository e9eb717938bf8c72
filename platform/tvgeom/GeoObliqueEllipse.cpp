/*
 * Describes a rotated ellipse by its centre, two half axes and a rotation in tenths of a degree,
 * and derives bounds, outlines, area and perimeter from them. m_bSet tells whether there is an
 * ellipse at all, and the derived results depend on it. New values, whether given, converted or
 * read back, pass through the checks of MakeObliqueEllipse.
 */
#include "tvgeom/GeoObliqueEllipse.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeomUtil.h"

namespace {

// A half turn is 1800 tenths of a degree, so 900 gives pi / 2.
double TenthsToRadians(double d)
{
    return d * tv::kPi / 1800.0;
}

}  // namespace

BOOL CGeoObliqueEllipse::MakeObliqueEllipse(const CPoint2D& ptCentre, double dPrimaryAxis, double dSecondaryAxis,
                                            double dRotation)
{
    // The negated comparisons also reject NaN. Nothing is stored until all tests pass, so a
    // refused call keeps the former ellipse.
    if (!tv::Finite(ptCentre) || !(dPrimaryAxis > 0.0) || !(dSecondaryAxis > 0.0) || !std::isfinite(dPrimaryAxis) ||
        !std::isfinite(dSecondaryAxis) || !std::isfinite(dRotation) || !std::isfinite(TenthsToRadians(dRotation)))
        return FALSE;
    m_ptCentre = ptCentre;
    m_dA = dPrimaryAxis;
    m_dB = dSecondaryAxis;
    m_dRotation = dRotation;
    m_bSet = TRUE;
    ComputeBounds();
    return TRUE;
}

void CGeoObliqueEllipse::ComputeBounds()
{
    if (!m_bSet) {
        SetBounds(CRect2D());
        return;
    }
    const double t = TenthsToRadians(m_dRotation);
    const double c = std::cos(t), s = std::sin(t);
    // Half the width and height of the upright box around the turned ellipse. Half axes 5 and 3 at
    // 900 tenths give hx = 3 and hy = 5.
    const double hx = std::sqrt(m_dA * m_dA * c * c + m_dB * m_dB * s * s);
    const double hy = std::sqrt(m_dA * m_dA * s * s + m_dB * m_dB * c * c);
    SetBounds(CRect2D(m_ptCentre.x - hx, m_ptCentre.y + hy, m_ptCentre.x + hx, m_ptCentre.y - hy));
}

void CGeoObliqueEllipse::Empty()
{
    m_ptCentre = CPoint2D();
    m_dA = m_dB = m_dRotation = 0.0;
    m_bSet = FALSE;
    ComputeBounds();
}

BOOL CGeoObliqueEllipse::ConvertToLine(CGeoLine& line, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    return tv::EllipseToLine(line, m_ptCentre, m_dA, m_dB, TenthsToRadians(m_dRotation), nSegments);
}

BOOL CGeoObliqueEllipse::ConvertToRegion(CGeoRegion& region, long nSegments) const
{
    if (!m_bSet)
        return FALSE;
    return tv::EllipseToRegion(region, m_ptCentre, m_dA, m_dB, TenthsToRadians(m_dRotation), nSegments);
}

BOOL CGeoObliqueEllipse::GetCenterPoint(CPoint2D& pt) const
{
    if (!m_bSet)
        return FALSE;
    pt = m_ptCentre;
    return TRUE;
}

double CGeoObliqueEllipse::GetArea() const
{
    return m_bSet ? tv::kPi * m_dA * m_dB : 0.0;
}

double CGeoObliqueEllipse::GetPerimeter() const
{
    return m_bSet ? tv::EllipsePerimeter(m_dA, m_dB) : 0.0;
}

BOOL CGeoObliqueEllipse::TransformPoints(const tv::PointConverter& convert)
{
    if (!m_bSet)
        return TRUE;
    const double t = TenthsToRadians(m_dRotation);
    const double c = std::cos(t), s = std::sin(t);
    const CPoint2D& o = m_ptCentre;
    // The centre and the end of each half axis stand for the whole ellipse during conversion.
    CPoint2D pts[3] = {o, CPoint2D(o.x + m_dA * c, o.y + m_dA * s), CPoint2D(o.x - m_dB * s, o.y + m_dB * c)};
    if (!convert(pts, 3))
        return FALSE;
    const double a = tv::Dist(pts[0], pts[1]), b = tv::Dist(pts[0], pts[2]);
    // The rotation follows the converted primary axis alone; the second one contributes only its
    // length.
    const double rot = std::atan2(pts[1].y - pts[0].y, pts[1].x - pts[0].x) * 1800.0 / tv::kPi;
    // An axis that shrinks to zero is refused here, leaving the ellipse unchanged.
    return MakeObliqueEllipse(pts[0], a, b, rot);
}

void CGeoObliqueEllipse::WritePayload(tv::ByteWriter& writer) const
{
    // The values are written even when unset, so the payload has one fixed layout.
    writer.U8(m_bSet ? 1 : 0);
    writer.Point(m_ptCentre);
    writer.F64(m_dA);
    writer.F64(m_dB);
    writer.F64(m_dRotation);
}

BOOL CGeoObliqueEllipse::ReadPayload(tv::ByteReader& reader)
{
    const bool set = reader.U8() != 0;
    const CPoint2D c = reader.Point();
    const double a = reader.F64(), b = reader.F64(), rot = reader.F64();
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    // An unset ellipse ignores the values that follow the flag.
    if (!set) {
        Empty();
        return TRUE;
    }
    return MakeObliqueEllipse(c, a, b, rot);
}
