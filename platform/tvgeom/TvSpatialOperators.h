// Spatial predicates and operators on geometries.
//
// Predicates take a first geometry a (the record being tested) and a
// second geometry b (the query geometry). Each is decided by the DE-9IM
// matrix of a and b, or of their outlines La and Lb, where the outline of
// a point kind is its point(s) (a text: its anchors), of a line kind the
// line, and of a region kind its boundary. Curves take part as their
// sampled lines or areas; a compound takes part as the closed outline of
// its bounds. A null or empty operand makes every predicate FALSE. When
// GEOS cannot relate the operands as they stand (segments that nearly
// coincide), both are snapped to a grid a billion times finer than their
// extent and related there; only when that fails too is the answer FALSE.
//
// | predicate                  | holds when                                  | DE-9IM                        |
// |----------------------------|---------------------------------------------|-------------------------------|
// | IsExtentOverlap            | the bounds meet (edges included)            | bounds only                   |
// | IsCommonPoint              | a and b share a point                       | not FF*FF****                 |
// | IsLineCross                | the outlines meet in isolated points        | La/Lb: 0********              |
// | IsCommonLine               | the outlines share a stretch of line        | La/Lb: 1********              |
// | IsEdgeTouch                | (the same as IsCommonLine)                  | La/Lb: 1********              |
// | IsCommonPointOrLineCross   | IsCommonPoint or IsLineCross                | (= IsCommonPoint)             |
// | IsAreaIntersect            | the interiors meet                          | T********                     |
// | IsEdgeTouchOrAreaIntersect | IsAreaIntersect or IsEdgeTouch; with a point| T******** or La/Lb 1********; |
// |                            | operand, IsCommonPoint                      | a point: not FF*FF****        |
// | IsAreaIntersectNoEdgeTouch | IsAreaIntersect and not IsEdgeTouch         |                               |
// | IsContainedBy              | a lies in b, touching b's interior          | T*F**F***                     |
// | IsContaining               | a holds b, b touching a's interior          | T*****FF*                     |
// | IsContainedByNoEdgeTouch   | IsContainedBy and not IsEdgeTouch           |                               |
// | IsContainingNoEdgeTouch    | IsContaining and not IsEdgeTouch            |                               |
// | IsContain                  | no point of b lies outside a (covers)       | T*****FF*, *T****FF*,         |
// |                            |                                             | ***T**FF* or ****T*FF*        |
// | IsPointInPolygon           | a is of a point kind, b of a region kind,   | b covers a                    |
// |                            | and every point of a lies in b (edge in)    |                               |
// | IsCentroidInPolygon        | b is of a region kind and the centroid of a | b covers centroid(a)          |
// |                            | lies in it (edge in)                        |                               |
// | IsIdentical                | a and b are the same point set              | T*F**FFF*                     |
// | IsTouch                    | they meet, but not in their interiors       | FT*******, F**T*****,         |
// |                            |                                             | F***T****                     |
// | IsTangent                  | IsTouch in isolated points only             | IsTouch and La/Lb not 1****** |
// | IsTouchNoIsCross           | IsTouch along a stretch of outline          | IsTouch and La/Lb 1********   |
// | IsOverlap                  | a and b have one dimension d and share a    | d********, d = dim a = dim b  |
// |                            | part of it (containment and equality count) |                               |
// | IsDisjoint                 | they share no point                         | FF*FF****                     |
// | IsContainOrIsOverlap       | IsContaining or IsOverlap                   |                               |
// | IsCommonLineOrIsOverlap    | IsCommonLine or IsOverlap                   |                               |
#pragma once

#include "afx/Collections.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

class CElemGeometry;
class CGeoCompound;
class CGeoLine;
class CGeoLineM;
class CGeoRegion;

class CTvSpatialOperators {
public:
    // Predicates (see the table above).
    static BOOL IsExtentOverlap(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsCommonPoint(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsLineCross(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsCommonLine(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsCommonPointOrLineCross(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsEdgeTouchOrAreaIntersect(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsAreaIntersect(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsAreaIntersectNoEdgeTouch(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsContainedBy(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsContaining(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsContainedByNoEdgeTouch(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsContainingNoEdgeTouch(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsPointInPolygon(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsCentroidInPolygon(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsIdentical(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsTangent(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsOverlap(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsDisjoint(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsTouch(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsContainOrIsOverlap(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsTouchNoIsCross(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsCommonLineOrIsOverlap(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsEdgeTouch(const CElemGeometry* a, const CElemGeometry* b);
    static BOOL IsContain(const CElemGeometry* a, const CElemGeometry* b);

    // Distances: the least distance between the two geometries (0 when they
    // meet), and the greatest distance between a vertex of a and a vertex
    // of b. -1 when a geometry is null, empty or cannot be measured.
    static double Distance(const CElemGeometry& a, const CElemGeometry& b);
    static double MaxDistance(const CElemGeometry& a, const CElemGeometry& b);

    // A region against a rectangle: 0 when they do not share an area, 3
    // when the rectangle lies wholly in the region, 2 when the region lies
    // wholly in the rectangle (part receives the whole region), 1 when they
    // overlap otherwise (part receives the region cut to the rectangle). A
    // rectangle without area (the bounds of a point or a straight line)
    // gives 3 when the region holds it, 1 with part the whole region when
    // it touches the region, else 0. The tolerance is the caller's: it
    // inflates the rectangle before the call.
    static int IsIntersectRegionWithRect(const CGeoRegion& region, const CRect2D& rect, CGeoRegion& part,
                                         double dTolerance);
    // The region cut to the rectangle; FALSE when nothing is left (result
    // empty) or the cut failed (result unchanged).
    static BOOL ClipRegionWithRect(const CGeoRegion& region, const CRect2D& rect, CGeoRegion& result);

    // A line cut by a region: the parts inside (nMode 1) or outside (0).
    // The result may be the line itself. TRUE when something is left;
    // FALSE when nothing is left (result empty) or the cut failed (result
    // unchanged). ClipSingleLine takes a run of points as one polyline.
    static BOOL ClipLine(const CGeoLine& line, const CGeoRegion& region, CGeoLine& result, int nMode,
                         double dTolerance = 0.0);
    static BOOL ClipLineM(const CGeoLineM& line, const CGeoRegion& region, CGeoLineM& result, int nMode);
    static BOOL ClipSingleLine(const CPoint2D* pPoints, long nCount, const CGeoRegion& region, CGeoLine& result,
                               int nMode);

    // Appends the elements of a compound to the list, nested compounds
    // opened up in place. The elements stay the compound's: the caller
    // frees only the list nodes. 0 for a null or empty compound.
    static int SplitGeoCompound(CGeoCompound* pCompound, CPtrList& list);

    // Measure intervals, each given by its from and to value in either
    // order. IntersectMeasure leaves in (dFrom, dTo) the part that
    // (dFrom, dTo) shares with (dFrom2, dTo2), keeping the direction of
    // (dFrom, dTo); FALSE (nothing changed) when they share no stretch
    // longer than 1e-10 (touching ends share none). DissolveMeasure widens
    // (dFrom, dTo) to take in (dFrom2, dTo2) when the two overlap or touch
    // (within 1e-10). ConcatenateMeasure does so only when one continues
    // the other: one's end equals the other's start within 1e-10 and they
    // do not overlap. Both keep the direction of (dFrom, dTo) and return
    // TRUE when they merged.
    static BOOL IntersectMeasure(double& dFrom, double& dTo, double dFrom2, double dTo2);
    static BOOL DissolveMeasure(double& dFrom, double& dTo, double dFrom2, double dTo2);
    static BOOL ConcatenateMeasure(double& dFrom, double& dTo, double dFrom2, double dTo2);

    // The direction from one point to another, in radians counter-clockwise
    // from east, 0 to below 2 pi (0 for equal points).
    static double GetDirectAngle(const CPoint2D& ptFrom, const CPoint2D& ptTo);
    // TRUE when the way a, b, c bends to the left at b.
    static BOOL IsTurnLeft(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c);
    // The angle at v between the rays to a and to c, in degrees from 0 to
    // 180 (0 when a or c equals v).
    static double GetCosAngle(const CPoint2D& a, const CPoint2D& v, const CPoint2D& c);

    // Splits a region along a line into the pieces left of the line (out1)
    // and right of it (out2). FALSE (outputs unchanged) when the line does
    // not cut the region into pieces on both sides.
    static BOOL SplitRegionByLine(const CGeoRegion& region, const CGeoLine& line, CGeoRegion& out1,
                                  CGeoRegion& out2);
    // The regions that a set of lines encloses: the lines are snapped
    // together within dTolerance, noded and polygonized; every connected
    // enclosed area becomes one region of its outer ring. FALSE (regions
    // empty) when the lines enclose nothing.
    static BOOL ShrinkRegion(const CArray<CGeoLine, CGeoLine&>& lines, CArray<CGeoRegion, CGeoRegion&>& regions,
                             double dTolerance);
    static BOOL ShrinkRegion(const CArray<CGeoLine*, CGeoLine*>& lines, CArray<CGeoRegion, CGeoRegion&>& regions,
                             double dTolerance);
    // Thins a run of points: keeps the first and last point and every point
    // that lies at least dDistance from the last kept point and at which
    // the way (from the last kept point to the next point at least
    // dDistance away) turns by at least dAngle degrees. pOut receives a new array (free it
    // with delete[]) and nOut its count. FALSE (nothing allocated) for bad
    // arguments or when fewer than two points (four for a closed run) would
    // be left.
    static BOOL SampleByAngleOrDitance(const CPoint2D* pPoints, long nCount, CPoint2D*& pOut, long& nOut,
                                       double dAngle, double dDistance);
    // Makes a region's rings valid without changing its even-odd area. A
    // region whose rings are simple and apart (each closed, of three or more
    // points not all on one line, none crossing or touching itself or
    // another ring) stays as it is. Any other is rebuilt from its even-odd
    // area: each polygon's outer ring followed by its holes, rings meeting
    // at isolated points at most; rings that fold back along themselves
    // enclose nothing there. FALSE (the region unchanged) when no area is
    // left, or it cannot be built (a coordinate that is not finite).
    static BOOL MakeValidRegion(CGeoRegion& region);
};
