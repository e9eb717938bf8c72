// A circle (element type 15): a region kind given by its centre and radius.
#pragma once

#include "tvgeom/ElemGeometry.h"

class CGeoCircle : public CElemGeometry {
public:
    CGeoCircle() = default;
    CGeoCircle(const CGeoCircle&) = default;
    CGeoCircle& operator=(const CGeoCircle&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoCircle; }
    int GetDimension() const override { return 2; }

    // FALSE (and no change) for a radius not above 0 or a centre that is
    // not finite.
    BOOL MakeCircle(const CPoint2D& ptCentre, double dRadius);
    CPoint2D GetCenter() const { return m_ptCentre; }
    double GetRadius() const { return m_dRadius; }

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return !m_bSet; }
    BOOL IsValid() const override { return m_bSet; }
    void Empty() override;
    // The outline as one closed part, or the disc as one ring, sampled
    // with nSegments points per turn (0: 72).
    BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const override;
    BOOL ConvertToRegion(CGeoRegion& region, long nSegments = 0) const override;
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    double GetLength() const override { return GetPerimeter(); }
    double GetArea() const override;
    double GetPerimeter() const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoCircle(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    CPoint2D m_ptCentre;
    double m_dRadius = 0.0;
    BOOL m_bSet = FALSE;
};
