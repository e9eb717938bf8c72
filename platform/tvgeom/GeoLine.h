// A polyline of one or more parts (element type 3).
//
// The points of all parts are kept in one run, part after part;
// GetPolyCounts gives the number of points of each part. Positions and
// distances along the line run over the parts in stored order; the gaps
// between parts are not counted.
#pragma once

#include "tvgeom/ElemGeometry.h"

#include <vector>

class CGeoRegion;

namespace tv {
class PreparedRegion;
}  // namespace tv

class CGeoLine : public CElemGeometry {
public:
    CGeoLine() = default;
    CGeoLine(const CGeoLine&) = default;
    CGeoLine& operator=(const CGeoLine&) = default;
    // Moves take the points and parts along instead of copying them, so
    // arrays of lines grow without copying coordinates; a moved-from line
    // is only fit to be assigned to or destroyed.
    CGeoLine(CGeoLine&&) noexcept = default;
    CGeoLine& operator=(CGeoLine&&) noexcept = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoLine; }
    int GetDimension() const override { return 1; }
    BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const override;

    // Building. The points are always copied; bCopy is kept for callers
    // that pass it. FALSE (and no change) for a part of fewer than two
    // points or a null array.
    BOOL MakePolyline(const CPoint2D* pPoints, long nCount, int bCopy = 1);
    BOOL MakePolyPolyline(const CPoint2D* pPoints, const long* pCounts, long nParts, int bCopy = 1);
    // This line takes the other line's points and parts (ID and style stay).
    BOOL MakePolylineFrom(const CGeoLine& line);
    // Joins a line at the common end: this line's end to the other's start
    // or end, or this line's start to the other's end or start (tested in
    // that order; the common point is kept once and the other line is
    // reversed where needed). Without a common end, or when the other line
    // has several parts, its parts are appended as further parts. An empty
    // line becomes a copy.
    BOOL Joint(const CGeoLine& line);
    // Parts in reverse order, each part's points in reverse order.
    BOOL Reverse();
    // Removes nCount points of part nPart from its point nFirst on; a part
    // left without points is removed. FALSE for a range outside the part.
    BOOL RemovePoints(long nPart, long nFirst, long nCount);
    BOOL RemoveSubPolyline(long nIndex);
    void Empty() override;

    // Reading. GetPoints lends the points (null when empty); a caller that
    // moves points through it calls ComputeBounds afterwards.
    CPoint2D* GetPoints() { return m_points.empty() ? nullptr : m_points.data(); }
    const CPoint2D* GetPoints() const { return m_points.empty() ? nullptr : m_points.data(); }
    long GetPointCount() const { return static_cast<long>(m_points.size()); }
    const long* GetPolyCounts() const { return m_counts.empty() ? nullptr : m_counts.data(); }
    long GetSubCount() const { return static_cast<long>(m_counts.size()); }
    long GetSubPointCount(long nIndex) const;
    // First point of the first part and last point of the last part.
    CPoint2D GetStartNode() const;
    CPoint2D GetEndNode() const;

    // The point at dPercent (0 to 100) of the length from the first point;
    // returns the index in GetPoints of the first point of the segment that
    // holds it, or -1 (point unchanged) for an empty line or a percentage
    // outside 0 to 100.
    long GetXYAtPos(double dPercent, CPoint2D& pt) const;
    // The point at distance d along the line, d limited to 0 and the
    // length; a default point for an empty line.
    CPoint2D FindPointOnLineByDistance(double d) const;
    // TRUE when the point lies on the line (within 1e-10).
    BOOL PntOnLine(const CPoint2D& pt) const;

    // Thins every part (Douglas-Peucker) to dTolerance; TRUE when points
    // were removed.
    BOOL Resample(double dTolerance);
    // Smooths every part of three or more points with a B-spline through
    // nSmoothness points per segment, keeping its end points; TRUE when the
    // line changed. nSmoothness below 2 changes nothing.
    BOOL SmoothEX(long nSmoothness);

    // Set operations against a region and another line. The result goes to
    // the geometry named as output, which may be this line; it keeps its
    // own ID and style. TRUE when something is left. FALSE when nothing is
    // left (the output is then empty) or the operation failed (the output
    // is then unchanged).
    //
    // The parts inside (bInside 1, the outline included) or outside (0) the
    // region, in the order of the line. A positive dTolerance first moves
    // the line's points within that distance of the outline onto it, and
    // puts the outline's corners within it into the line.
    BOOL ClipWithRegion(const CGeoRegion& region, CGeoLine& out, int bInside, double dTolerance = 0.0) const;
    // This line becomes the part of source that runs along other (nOp 1)
    // or the part of source away from other (nOp 0). Stretches count as
    // shared when they lie on other within 1e-10, as for measured lines.
    BOOL IntersectLine(const CGeoLine& other, const CGeoLine& source, int nOp);

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return m_points.empty(); }
    // A part of two or more points and positive length.
    BOOL IsValid() const override;
    BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const override;
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    double GetLength() const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoLine(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    friend class CGeoRegion;
    friend class CTvSpatialOperators;
    friend class tv::PreparedRegion;
    void Assign(std::vector<CPoint2D> points, std::vector<long> counts);
    void AppendPart(const CPoint2D* p, long n);

    std::vector<CPoint2D> m_points;
    std::vector<long> m_counts;
};
