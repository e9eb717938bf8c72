// A circular arc (element type 24): centre, radius, and start and end
// angles in radians counter-clockwise from east. The arc runs
// counter-clockwise from the start angle to the end angle; equal angles
// make a full circle.
#pragma once

#include "tvgeom/ElemGeometry.h"

class CGeoArc : public CElemGeometry {
public:
    CGeoArc() = default;
    CGeoArc(const CGeoArc&) = default;
    CGeoArc& operator=(const CGeoArc&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoArc; }
    int GetDimension() const override { return 1; }

    // FALSE (and no change) for a radius not above 0 or values that are
    // not finite.
    BOOL MakeArc(const CPoint2D& ptCentre, double dRadius, double dStartAngle, double dEndAngle);
    CPoint2D GetCenter() const { return m_ptCentre; }
    double GetRadius() const { return m_dRadius; }
    double GetStartAngle() const { return m_dStart; }
    double GetEndAngle() const { return m_dEnd; }
    // The angle swept from start to end, above 0 and at most 2 pi.
    double GetSweep() const;
    CPoint2D GetStartPoint() const;
    CPoint2D GetEndPoint() const;

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return !m_bSet; }
    BOOL IsValid() const override { return m_bSet; }
    void Empty() override;
    // The arc sampled with nSegments points per full turn (0: 72).
    BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const override;
    // The centre.
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    double GetLength() const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoArc(*this); }
    // Converts the centre and the end points; the radius becomes the mean
    // distance of the converted ends from the converted centre.
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    CPoint2D m_ptCentre;
    double m_dRadius = 0.0;
    double m_dStart = 0.0;
    double m_dEnd = 0.0;
    BOOL m_bSet = FALSE;
};
