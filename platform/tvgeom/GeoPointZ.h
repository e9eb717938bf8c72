// A point with a height (element type 101).
#pragma once

#include "tvgeom/ElemGeometry.h"

// Extends the idea of a set-or-unset position by a height that takes no part in the bounds. The
// setters all end in SetPoint3D(const CPoint3D&), which stores the point, marks it set and
// refreshes the bounds.
class CGeoPointZ : public CElemGeometry {
public:
    CGeoPointZ() = default;
    explicit CGeoPointZ(const CPoint3D& pt);
    CGeoPointZ(const CGeoPointZ&) = default;
    CGeoPointZ& operator=(const CGeoPointZ&) = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoPointZ; }
    int GetDimension() const override { return 0; }

    // The plane position and the height; FALSE for a point never set.
    BOOL GetPoint3D(CPoint2D& pt, double& z) const;
    // Unlike the overload with output arguments, this one cannot report an unset point and gives
    // the default value then.
    CPoint3D GetPoint3D() const { return m_pt; }
    CPoint2D GetPoint2D() const { return m_pt.ToPoint2D(); }
    void SetPoint3D(const CPoint3D& pt);
    void SetPoint3D(const CPoint2D& pt, double z) { SetPoint3D(CPoint3D(pt.x, pt.y, z)); }

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return !m_bSet; }
    BOOL IsValid() const override { return m_bSet; }
    void Empty() override;
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoPointZ(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    CPoint3D m_pt;
    // Guards m_pt: while FALSE, conversion succeeds without touching anything and GetCenterPoint
    // fails.
    BOOL m_bSet = FALSE;
};
