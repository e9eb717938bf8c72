// An ellipse turned about its centre (element type 20): centre, primary
// and secondary semi-axes, and the primary axis's angle in tenths of a
// degree counter-clockwise from east.
#pragma once

#include "tvgeom/ElemGeometry.h"

class CGeoObliqueEllipse : public CElemGeometry {
public:
    CGeoObliqueEllipse() = default;
    CGeoObliqueEllipse(const CGeoObliqueEllipse&) = default;
    CGeoObliqueEllipse& operator=(const CGeoObliqueEllipse&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoObliqueEllipse; }
    int GetDimension() const override { return 2; }

    // FALSE (and no change) for a semi-axis not above 0.
    BOOL MakeObliqueEllipse(const CPoint2D& ptCentre, double dPrimaryAxis, double dSecondaryAxis,
                            double dRotation);
    CPoint2D GetCenter() const { return m_ptCentre; }
    double GetPrimaryAxis() const { return m_dA; }
    double GetSecondaryAxis() const { return m_dB; }
    double GetRotation() const { return m_dRotation; }

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return !m_bSet; }
    BOOL IsValid() const override { return m_bSet; }
    void Empty() override;
    BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const override;
    BOOL ConvertToRegion(CGeoRegion& region, long nSegments = 0) const override;
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    double GetLength() const override { return GetPerimeter(); }
    double GetArea() const override;
    double GetPerimeter() const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoObliqueEllipse(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    CPoint2D m_ptCentre;
    double m_dA = 0.0;
    double m_dB = 0.0;
    double m_dRotation = 0.0;
    BOOL m_bSet = FALSE;
};
