// A compound geometry (element type 1000): an ordered list of geometries
// that it owns, with an optional origin point.
#pragma once

#include "tvgeom/ElemGeometry.h"

#include <vector>

class CGeoCompound : public CElemGeometry {
public:
    CGeoCompound() = default;
    // Copies hold copies of the elements.
    CGeoCompound(const CGeoCompound& other);
    CGeoCompound& operator=(const CGeoCompound& other);
    ~CGeoCompound() override;

    CTvElement::Type GetType() const override { return CTvElement::GeoCompound; }
    int GetDimension() const override { return -1; }

    // Takes a geometry made with new; the compound deletes it. FALSE for a
    // null pointer or the compound itself.
    BOOL AddCompound(CElemGeometry* pGeometry);
    long GetElementCount() const { return static_cast<long>(m_elements.size()); }
    // Lends element i (null out of range).
    CElemGeometry* GetElement(long nIndex);
    const CElemGeometry* GetElement(long nIndex) const;
    // Deletes element i.
    BOOL RemoveElement(long nIndex);

    // The origin, a point of reference that the compound may carry.
    BOOL HasOrigin() const { return m_bHasOrigin; }
    CPoint2D GetOrigin() const { return m_ptOrigin; }
    void SetOrigin(const CPoint2D& pt);
    void RemoveOrigin() { m_bHasOrigin = FALSE; }

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return m_elements.empty(); }
    // An element is valid.
    BOOL IsValid() const override;
    // Deletes the elements; the origin stays.
    void Empty() override;
    // The origin when there is one, else the centre of the bounds.
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    // Sums over the elements.
    double GetLength() const override;
    double GetArea() const override;
    double GetPerimeter() const override;
    BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoCompound(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    friend class CGeoRegion;
    friend class CTvSpatialOperators;
    void Clear();

    std::vector<CElemGeometry*> m_elements;
    BOOL m_bHasOrigin = FALSE;
    CPoint2D m_ptOrigin;
};
