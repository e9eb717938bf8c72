// An arc of a turned ellipse (element type 25): centre, semi-axes, and the
// start, end and rotation angles in tenths of a degree. The start and end
// angles are parameters of the ellipse (the point at angle t is centre +
// R(rotation) (a cos t, b sin t)); the arc runs counter-clockwise from
// start to end, equal angles making the whole ellipse.
#pragma once

#include "tvgeom/ElemGeometry.h"

class CGeoEllipticArc : public CElemGeometry {
public:
    CGeoEllipticArc() = default;
    CGeoEllipticArc(const CGeoEllipticArc&) = default;
    CGeoEllipticArc& operator=(const CGeoEllipticArc&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoEllipticArc; }
    int GetDimension() const override { return 1; }

    // FALSE (and no change) for a semi-axis not above 0 or values that are
    // not finite.
    BOOL MakeEllipticArc(const CPoint2D& ptCentre, double dPrimaryAxis, double dSecondaryAxis, double dStartAngle,
                         double dEndAngle, double dRotation);
    CPoint2D GetCenter() const { return m_ptCentre; }
    double GetPrimaryAxis() const { return m_dA; }
    double GetSecondaryAxis() const { return m_dB; }
    double GetStartAngle() const { return m_dStart; }
    double GetEndAngle() const { return m_dEnd; }
    double GetRotation() const { return m_dRotation; }

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return !m_bSet; }
    BOOL IsValid() const override { return m_bSet; }
    void Empty() override;
    BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const override;
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    double GetLength() const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoEllipticArc(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    // Swept parameter angle in radians, above 0 and at most 2 pi.
    double SweepRadians() const;

    CPoint2D m_ptCentre;
    double m_dA = 0.0;
    double m_dB = 0.0;
    double m_dStart = 0.0;
    double m_dEnd = 0.0;
    double m_dRotation = 0.0;
    BOOL m_bSet = FALSE;
};
