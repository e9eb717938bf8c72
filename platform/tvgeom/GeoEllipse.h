// An ellipse with axes along x and y (element type 19), given by the
// rectangle that bounds it.
#pragma once

#include "tvgeom/ElemGeometry.h"

class CGeoEllipse : public CElemGeometry {
public:
    CGeoEllipse() = default;
    CGeoEllipse(const CGeoEllipse&) = default;
    CGeoEllipse& operator=(const CGeoEllipse&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoEllipse; }
    int GetDimension() const override { return 2; }

    // FALSE (and no change) for a rectangle without width or height.
    BOOL MakeEllipse(const CRect2D& rect);
    // The bounding rectangle: left, top, right, bottom.
    CRect2D GetEllipseRect() const { return m_rect; }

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
    CElemGeometry* Clone() const override { return new CGeoEllipse(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    CRect2D m_rect;
    BOOL m_bSet = FALSE;
};
