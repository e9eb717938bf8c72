// A region of one or more rings (element type 5).
//
// A region is the even-odd area of its rings: a point belongs to it when an
// odd number of rings enclose it. A ring inside another ring is therefore a
// hole, a ring inside a hole an island, and rings need no orientation. The
// rings are stored closed (the first point repeated at the end), part after
// part in one run of points; GetPolyCounts gives the points of each ring.
//
// A region keeps what it derives from its rings: its area, and its form for
// the set operations (GEOS's, made the first time an operation needs it).
// Both are dropped whenever the points change, through the building
// operations, the non-const GetPoints and GetSubPointer, or ComputeBounds,
// and a copy takes its own duplicate. Even const calls fill them in, so a
// region shared between threads needs a lock also for reading.
#pragma once

#include "tvgeom/ElemGeometry.h"

#include <vector>

struct GEOSGeom_t;

namespace tv {
class PreparedRegion;
struct RegionGeos;
}  // namespace tv

class CGeoRegion : public CElemGeometry {
public:
    CGeoRegion() = default;
    CGeoRegion(const CGeoRegion& other);
    CGeoRegion(CGeoRegion&& other) noexcept;
    CGeoRegion& operator=(const CGeoRegion& other);
    CGeoRegion& operator=(CGeoRegion&& other) noexcept;
    ~CGeoRegion() override;

    CTvElement::Type GetType() const override { return CTvElement::GeoRegion; }
    int GetDimension() const override { return 2; }
    BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const override;

    // Building. A ring needs three points; it is closed when its last point
    // is not its first. The points are always copied; the flags are kept
    // for callers that pass them. FALSE (and no change) for a null array or
    // a ring of fewer than three points.
    BOOL MakePolygon(const CPoint2D* pPoints, long nCount, int bCopy = 1, int bClose = 1);
    BOOL MakePolyPolygon(const CPoint2D* pPoints, const long* pCounts, long nParts, int bCopy = 1, int bClose = 1);
    // One ring around the rectangle, each side cut into nSegments pieces
    // (at least 1) so that the ring follows a projection, turned by dAngle
    // radians counter-clockwise about the rectangle's centre.
    BOOL MakeRectRegion(const CRect2D& rect, long nSegments = 1, double dAngle = 0.0);
    // Adds a ring; inside the region it makes a hole.
    BOOL AddSubPolygon(const CPoint2D* pPoints, long nCount);
    // Ring i as a region of one part, with this region's ID and style. A
    // null pPart receives a new region that the caller frees; otherwise the
    // given region is filled. FALSE for an index out of range.
    BOOL GetSubPolygon(long nIndex, CGeoRegion*& pPart) const;
    BOOL RemoveSubPolygon(long nIndex);
    void Empty() override;

    // Reading. GetPoints lends the points (null when empty); a caller that
    // moves points through it calls ComputeBounds afterwards. The non-const
    // forms drop the area and set-operation form the region keeps.
    CPoint2D* GetPoints()
    {
        Forget();
        return m_points.empty() ? nullptr : m_points.data();
    }
    const CPoint2D* GetPoints() const { return m_points.empty() ? nullptr : m_points.data(); }
    long GetPointCount() const { return static_cast<long>(m_points.size()); }
    const long* GetPolyCounts() const { return m_counts.empty() ? nullptr : m_counts.data(); }
    long GetSubCount() const { return static_cast<long>(m_counts.size()); }
    // The first point of ring i and its point count (null and 0 when out of
    // range).
    const CPoint2D* GetSubPointer(long nIndex) const;
    CPoint2D* GetSubPointer(long nIndex)
    {
        Forget();
        return const_cast<CPoint2D*>(static_cast<const CGeoRegion*>(this)->GetSubPointer(nIndex));
    }
    long GetSubPointCount(long nIndex) const;

    // Even-odd test. A point on an outline (within 1e-10) counts as inside
    // when bBorderIn is non-zero, as outside when it is 0.
    BOOL PtInRegion(const CPoint2D& pt, int bBorderIn = 1) const;

    // This region becomes a minus b (nMode 0), a intersected with b (1) or
    // a united with b (2); it may be a or b itself and keeps its own ID and
    // style. TRUE when an area is left. FALSE when nothing is left (the
    // region is then empty) or the operation failed or the mode is unknown
    // (the region is then unchanged).
    BOOL IntersectRegion(const CGeoRegion& a, const CGeoRegion& b, int nMode);
    // This region becomes the parts that lie in exactly one of a and b;
    // results as IntersectRegion.
    BOOL SymDifferenceRegion(const CGeoRegion& a, const CGeoRegion& b);
    // Cuts a geometry to this region, in place: a line or region kind keeps
    // its part inside (a plain line, measured line or region stays the same
    // object; a curve is replaced by a new plain line or region that takes
    // its ID and style, and the old object is deleted); a point or text is
    // emptied when its point lies outside; a compound cuts each element and
    // drops the emptied ones. A positive dTolerance snaps lines to the
    // outline first. TRUE when something is left.
    BOOL Clip(CElemGeometry*& pGeometry, double dTolerance = 0.0) const;
    // Turns the region by dAngle radians counter-clockwise about a centre.
    BOOL Rotate(const CPoint2D& ptCentre, double dAngle);

    // GML. ToGML writes one "gml:Polygon" element: the first ring as its
    // "gml:outerBoundaryIs", every further ring as a "gml:innerBoundaryIs",
    // each a "gml:LinearRing" with "gml:coordinates" ("x,y" pairs separated
    // by blanks, shortest round-trip numbers, C locale). An empty region
    // writes an empty "gml:Polygon". FromGML reads that text back, and also
    // GML 3 polygons ("gml:exterior"/"gml:interior" with "gml:posList" or
    // "gml:pos"); every ring becomes a part in document order. FALSE (and
    // no change) when the text holds no "gml:Polygon" or a ring cannot be
    // read.
    CString ToGML() const;
    BOOL FromGML(const CString& strGML);

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return m_points.empty(); }
    // An area above 0 is left.
    BOOL IsValid() const override;
    // The rings as the parts of a line.
    BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const override;
    BOOL ConvertToRegion(CGeoRegion& region, long nSegments = 0) const override;
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    // The outline's length (as GetPerimeter).
    double GetLength() const override { return GetPerimeter(); }
    // The even-odd area.
    double GetArea() const override;
    double GetPerimeter() const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoRegion(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    friend class CTvSpatialOperators;
    friend class CTvBuffer;
    friend class tv::PreparedRegion;
    friend struct tv::RegionGeos;
    void Assign(std::vector<CPoint2D> points, std::vector<long> counts);
    static bool ClosedRing(const CPoint2D* p, long n, std::vector<CPoint2D>& out);
    // Drops the derived area and set-operation form.
    void Forget()
    {
        if (m_pGeos)
            FreeGeos();
        m_dArea = -1.0;
    }
    void FreeGeos();

    std::vector<CPoint2D> m_points;
    std::vector<long> m_counts;
    // Derived from the points, made on first use: the even-odd area
    // (negative: not known yet) and the area as GEOS holds it (owned).
    mutable double m_dArea = -1.0;
    mutable GEOSGeom_t* m_pGeos = nullptr;
};
