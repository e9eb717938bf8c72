// A measured polyline of one or more parts (element type 35).
//
// Its points are CPoint3D values whose third value is the measure;
// TV_NO_MEASURE (-9999) marks a point without one. Distances along the line
// run over the parts in stored order without counting the gaps between
// them. Clipping and line overlays are computed here, point by point, so
// that every cut point gets a measure interpolated between its neighbours.
#pragma once

#include "tvbase/Point2D.h"
#include "tvgeom/ElemGeometry.h"

#include <vector>

class CGeoRegion;

class CGeoLineM : public CElemGeometry {
public:
    // How UpdateMeasure spreads measures over the vertices.
    enum TvHowToComputeMeasure {
        // In proportion to the distance along the line.
        TvMeasureByDistance = 5
    };

    CGeoLineM() = default;
    CGeoLineM(const CGeoLineM&) = default;
    CGeoLineM& operator=(const CGeoLineM&) = default;
    // Moves take the points and parts along instead of copying them, so
    // arrays of lines grow without copying coordinates; a moved-from line
    // is only fit to be assigned to or destroyed.
    CGeoLineM(CGeoLineM&&) noexcept = default;
    CGeoLineM& operator=(CGeoLineM&&) noexcept = default;

    CTvElement::Type GetType() const override { return CTvElement::GeoLineM; }
    int GetDimension() const override { return 1; }
    BOOL Draw(CDC* pDC, CTvDrawParamaters* pParams) const override;

    // Building. FALSE (and no change) for a null array or a part of fewer
    // than two points.
    BOOL MakePolyline(const CPoint3D* pPoints, long nCount);
    BOOL MakePolyPolyline(const CPoint3D* pPoints, const long* pCounts, long nParts);
    // Appends points to the end of part nPart.
    BOOL AddPoints(long nPart, const CPoint3D* pPoints, long nCount);
    // Adds a new last part of two or more points.
    BOOL AddSubPolyLine(const CPoint3D* pPoints, long nCount);
    void Empty() override;

    // Reading. GetPoints lends the points (null when empty); a caller that
    // moves points through it calls ComputeBounds afterwards.
    CPoint3D* GetPoints() { return m_points.empty() ? nullptr : m_points.data(); }
    const CPoint3D* GetPoints() const { return m_points.empty() ? nullptr : m_points.data(); }
    long GetPointCount() const { return static_cast<long>(m_points.size()); }
    const long* GetPolyCounts() const { return m_counts.empty() ? nullptr : m_counts.data(); }
    long GetSubCount() const { return static_cast<long>(m_counts.size()); }

    // Largest measure of the points that have one; TV_NO_MEASURE when none.
    double GetMaxMeasure() const;
    // The measure at distance d along the line, interpolated between the
    // nearest measured points before and after it; TV_NO_MEASURE (negative)
    // when d lies outside the line or a side has no measured point. The two
    // flags are taken as callers pass them and do not change the result.
    double GetMAtDistance(double d, int bFlag1 = 0, int bFlag2 = 1) const;

    // Measures between the vertices nFirst and nLast (indexes in
    // GetPoints, nFirst < nLast): nFirst gets m1, nLast gets m2, and with
    // bBetween the vertices between them get measures by their distance
    // along the line, scaled to run from m1 to m2 (bCalibrate non-zero) or
    // growing by one per unit of length from m1 (bCalibrate 0).
    // bExtrapolateBefore and bExtrapolateAfter carry the same rate on to
    // the vertices before nFirst and after nLast. nHow must be
    // TvMeasureByDistance. FALSE (and no change) for other arguments.
    BOOL UpdateMeasure(long nFirst, long nLast, double m1, double m2, int nHow, int bCalibrate,
                       int bExtrapolateBefore, int bExtrapolateAfter, int bBetween);
    // Every measure becomes dStart + dFactor x the distance along the line,
    // over all parts (bAcrossParts non-zero) or restarting in each part.
    // A start of TV_NO_MEASURE starts from the first point's measure, or
    // from 0 when it has none.
    BOOL SetMAsDistance(double dStart, double dFactor = 1.0, int bAcrossParts = 1);
    // Points without a measure get one from the measured points around
    // them, by distance along the line. Points before the first or after
    // the last measured point get one only with bExtrapolate: carried on at
    // the rate of the two nearest measured points, or copied when only one
    // point is measured. FALSE when no point is measured.
    BOOL CaculateNoM(int bExtrapolate = 1);

    // The parts inside (bInside 1, the outline included) or outside (0) a
    // region, into out (which may be this line; it keeps its ID and style).
    // Points within dTolerance of the outline count as on it. TRUE when
    // something is left; FALSE when nothing is left (out is then empty).
    BOOL ClipWithRegion(const CGeoRegion& region, CGeoLineM& out, int bInside, double dTolerance = 0.0) const;
    // This line becomes the part of source that runs along other (nOp 1)
    // or the part of source away from other (nOp 0). Stretches count as
    // shared when they lie on other within 1e-10. Results as ClipWithRegion.
    BOOL IntersectLine(const CGeoLine& other, const CGeoLineM& source, int nOp);

    void ComputeBounds() override;
    BOOL IsEmpty() const override { return m_points.empty(); }
    // A part of two or more points and positive length.
    BOOL IsValid() const override;
    // A plain line with the same vertices and parts.
    BOOL ConvertToLine(CGeoLine& line, long nSegments = 0) const override;
    BOOL GetCenterPoint(CPoint2D& pt) const override;
    double GetLength() const override;

protected:
    CElemGeometry* Clone() const override { return new CGeoLineM(*this); }
    BOOL TransformPoints(const tv::PointConverter& convert) override;
    void WritePayload(tv::ByteWriter& writer) const override;
    BOOL ReadPayload(tv::ByteReader& reader) override;

private:
    void Assign(std::vector<CPoint3D> points, std::vector<long> counts);
    // Distance along the line of every vertex.
    std::vector<double> VertexDistances() const;

    std::vector<CPoint3D> m_points;
    std::vector<long> m_counts;
};
