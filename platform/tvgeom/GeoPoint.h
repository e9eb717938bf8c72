// A point geometry (element type 1).
#pragma once

#include "tvgeom/ElemGeometry.h"

// Pairs a position with a set flag, and answers emptiness, validity and the centre from that pair.
// Writers go through SetPoint or Empty, which also refresh the bounds inherited from the base
// class.
class CGeoPoint : public CElemGeometry {
public:
    CGeoPoint() = default;
    explicit CGeoPoint(const CPoint2D& pt);
    CGeoPoint(const CGeoPoint&) = default;
    CGeoPoint& operator=(const CGeoPoint&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoPoint; }
    int GetDimension() const override { return 0; }

    // FALSE for a point that was never set.
    BOOL GetPoint(CPoint2D& pt) const;
    // Does not look at m_bSet, so an unset point gives its default position; GetPoint is the call
    // that tells the two apart.
    CPoint2D GetPoint2D() const { return m_pt; }
    void SetPoint(const CPoint2D& pt);
    void SetPoint(double x, double y) { SetPoint(CPoint2D(x, y)); }

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return !m_bSet; }
    BOOL IsValid() const override { return m_bSet; }
    void Empty() override;
    BOOL GetCenterPoint(CPoint2D& pt) const override { return GetPoint(pt); }
    BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoPoint(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    CPoint2D m_pt;
    // IsEmpty and IsValid both read this flag, so they are opposites.
    BOOL m_bSet = FALSE;
};
