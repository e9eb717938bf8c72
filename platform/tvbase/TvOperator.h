// Static helpers of plane geometry: distances, sides, projections and
// crossings of points, segments and polylines; point-in-polygon; rotation;
// thinning and densifying of point lists; tolerant comparisons and sorting.
//
// Conventions shared by every helper:
// - Coordinates are map units with y growing upwards. "Left" of the directed
//   line a -> b is the counter-clockwise side: (0, 1) is left of (0, 0) -> (1, 0).
// - TV_TOLERANCE (1e-10) is the zero of every comparison, taken as a distance
//   in map units: a point lies on a line or segment when its distance from it is
//   at most TV_TOLERANCE, and it is left (right) only when it lies further than
//   TV_TOLERANCE on that side. So for three points exactly one of IsPntLeft,
//   IsPntRight and IsPntOnLine holds.
// - A segment whose two ends lie within TV_TOLERANCE of each other is
//   degenerate and stands for its first end a: its distance is the distance to
//   a, it has no side (nothing is left or right of it, everything is on its
//   line), and the foot of any point on it is a. No helper divides by a
//   zero length.
// - Polylines are vertex arrays with a count; a null array or a count below 1
//   is "no polyline". Part vertex counts of multi-part point lists are longs.
// - Nothing is thrown and nothing is reported; failures are result values.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/Rect2D.h"

class CDC;

class CTvOperator {
public:
    CTvOperator() = delete;

    // ---------------------------------------------------------------------
    // Numbers
    // ---------------------------------------------------------------------

    // |d| <= TV_TOLERANCE. FALSE for NaN.
    static BOOL Is0(double d);
    // a and b differ by at most TV_TOLERANCE (equal infinities are equal).
    static BOOL IsEqual(double a, double b);
    // The two points lie within dTolerance of each other (plane distance),
    // boundary included. Symmetric in p and q. A negative tolerance counts by
    // its magnitude.
    static BOOL EQ(const CPoint2D& p, const CPoint2D& q, const double& dTolerance);

    // Sorts pArray[nFirst..nLast] (both inclusive) ascending in place. Does
    // nothing for a null array, nFirst < 0 or nFirst >= nLast. The unsigned
    // form serves arrays of 32-bit IDs (CDWordArray).
    static void QuickSort(long* pArray, long nFirst, long nLast);
    static void QuickSort(DWORD* pArray, long nFirst, long nLast);

    // ---------------------------------------------------------------------
    // Distances
    // ---------------------------------------------------------------------

    // Plane distance of two points.
    static double Distance(const CPoint2D& p, const CPoint2D& q);

    // Distance from p to the closed segment a-b, and in dAlong the distance
    // from a to the point of the segment nearest p (0 .. |ab|). A degenerate
    // segment gives the distance to a and dAlong 0.
    static double DistPtToLinesect(const CPoint2D& a, const CPoint2D& b, const CPoint2D& p, double& dAlong);
    // Distance from p to the closed segment a-b.
    static double DistPointToLinesect(const CPoint2D& a, const CPoint2D& b, const CPoint2D& p);

    // Distance from p to the polyline (the least distance to any of its
    // segments; the distance to the vertex for a one-vertex polyline).
    // -1.0 when there is no polyline.
    static double DistPtToLine(const CPoint2D* pPoints, long nCount, const CPoint2D& p);

    // The point of the polyline nearest p, dAlong the distance along the
    // polyline from its first vertex to that point, and dDistance the distance
    // from p to it. Of several equally near points the one met first along the
    // polyline is taken. FALSE (outputs unchanged) when there is no polyline.
    static BOOL GetNearestPntToLineset(const CPoint2D* pPoints, long nCount, const CPoint2D& p,
                                       CPoint2D& pntNearest, double& dAlong, double& dDistance);

    // ---------------------------------------------------------------------
    // Sides and incidence
    // ---------------------------------------------------------------------

    // c lies left (right) of the directed line a -> b, further than
    // TV_TOLERANCE from it. FALSE for a degenerate a-b.
    static BOOL IsPntLeft(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c);
    static BOOL IsPntRight(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c);
    // The three points are collinear: c lies within TV_TOLERANCE of the line
    // through a and b (TRUE for a degenerate a-b).
    static BOOL IsPntOnLine(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c);
    // c lies within TV_TOLERANCE of the closed segment a-b.
    static BOOL IsPntOnLinesect(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c);

    // Polyline forms. The side of p is decided at the point of the polyline
    // nearest p (the first one along the polyline on ties): on a segment's
    // inside, by that segment's direction; at an inner vertex, by the corner
    // there (p is left of a corner that turns left only when it is left of
    // both its segments, and left of a corner that turns right when it is
    // left of either); at an end vertex, by the end segment. Vertices that
    // repeat their predecessor are passed over. FALSE when p lies on the
    // polyline or there is no segment.
    static BOOL IsPntLeft(const CPoint2D* pPoints, long nCount, const CPoint2D& p);
    static BOOL IsPntRight(const CPoint2D* pPoints, long nCount, const CPoint2D& p);
    // p lies within TV_TOLERANCE of the polyline (of its only vertex for one
    // vertex). FALSE when there is no polyline.
    static BOOL IsPntOnLine(const CPoint2D* pPoints, long nCount, const CPoint2D& p);

    // ---------------------------------------------------------------------
    // Projections and crossings
    // ---------------------------------------------------------------------

    // The foot of p on the line through a and b falls within the closed
    // segment a-b (within TV_TOLERANCE of it). TRUE for a degenerate a-b.
    static BOOL IsProjectToLineset(const CPoint2D& p, const CPoint2D& a, const CPoint2D& b);
    // Writes into foot the foot of p on the line through a and b (a for a
    // degenerate a-b), whether or not it falls within the segment; TRUE when
    // it does (as IsProjectToLineset).
    static BOOL PointProjectToLineset(const CPoint2D& p, const CPoint2D& a, const CPoint2D& b, CPoint2D& foot);

    // TRUE when the closed segments a1-a2 and b1-b2 meet, within
    // TV_TOLERANCE (touching ends and overlaps count). x receives where the
    // two lines cross when that point lies on both segments; otherwise (parallel
    // or collinear segments, or a touch found only within the tolerance) the
    // first of a1, a2, b1, b2 that lies on the other segment. x is unchanged
    // on FALSE.
    static BOOL IntersectLineSect(const CPoint2D& a1, const CPoint2D& a2, const CPoint2D& b1, const CPoint2D& b2,
                                  CPoint2D& x);
    // The crossing point of the two infinite lines through a1, a2 and through
    // b1, b2. FALSE (x unchanged) when a line is degenerate or the lines are
    // parallel (b1 and b2 lie equally far from the first line, within
    // TV_TOLERANCE).
    static BOOL IntersectLine(const CPoint2D& a1, const CPoint2D& a2, const CPoint2D& b1, const CPoint2D& b2,
                              CPoint2D& x);

    // ---------------------------------------------------------------------
    // Polygons
    // ---------------------------------------------------------------------

    // Whether p lies inside the polygons: nPolyCount parts, part i made of the
    // next pPolyCounts[i] vertices of pPoints. Each part is a ring (an
    // explicit closing vertex is allowed, not needed). Inside follows the
    // even-odd rule over all parts, so a part inside another is a hole. A point
    // within TV_TOLERANCE of a part's boundary counts as inside. FALSE for a
    // null array, nPolyCount < 1 or a negative part count.
    static BOOL PointInPolyPolygon(const CPoint2D* pPoints, const long* pPolyCounts, long nPolyCount,
                                   const CPoint2D& p);
    // The same with the polygons' bounds and a boundary tolerance (its
    // magnitude; TV_TOLERANCE when smaller): a point outside the bounds
    // widened by the tolerance is outside at once.
    static BOOL PointInPolyPolygon(const CPoint2D& p, const CPoint2D* pPoints, const long* pPolyCounts,
                                   long nPolyCount, const CRect2D& rcBounds, double dTolerance);

    // ---------------------------------------------------------------------
    // Transforms and resampling
    // ---------------------------------------------------------------------

    // Turns pnt about pntCenter by the angle whose cosine and sine are given;
    // a positive sine turns counter-clockwise.
    static void RotatePoint(CPoint2D& pnt, const CPoint2D& pntCenter, double dCos, double dSin);

    // The polyline parallel to pPoints at the distance dDistance: on the left
    // for a positive distance, on the right for a negative one. Each vertex
    // moves to the meeting point of its two offset segments; where the
    // polyline runs straight on it moves square to the line, and where that
    // meeting point would lie further than ten times the distance from the
    // vertex (a turn back of nearly 180 degrees) the corner keeps both
    // offset segment ends. Repeated vertices are passed over. A distance
    // within TV_TOLERANCE of 0 copies the distinct vertices. FALSE (result
    // emptied) for fewer than two distinct vertices.
    static BOOL ParallelLine(const CPoint2D* pPoints, long nCount, double dDistance, CPoint2Ds& result);

    // Thins every part of a multi-part point list in place (Douglas-Peucker):
    // a vertex is dropped when it lies within dTolerance of the simplified
    // stretch that replaces it. Each part keeps its first and last vertex.
    // With bClosed each part is a ring and keeps at least three corners:
    // four vertices when it repeats its first vertex at its end, three when
    // it does not (parts that had fewer stay as they are). pPolyCounts
    // receives the new counts; the kept vertices are packed to the front of
    // pPoints, part after part, so the new total is the sum of the new counts.
    // FALSE, with nothing changed, for null arrays, nSubCount < 1, a negative
    // part count or a negative (or NaN) tolerance.
    static BOOL ReSample(CPoint2D* pPoints, long* pPolyCounts, long nSubCount, BOOL bClosed, double dTolerance);

    // Inserts k evenly spaced points into every edge (between each two
    // consecutive vertices), so the input vertices come at every (k + 1)-th
    // position: n vertices become n + (n - 1) * k. The array form takes and
    // gives arrays made with new[]: the old array is freed with delete[] and
    // replaced. k = 0 leaves the points as they are; a single vertex stays
    // alone. FALSE, with nothing changed, for no points, k < 0 or a result
    // of more than INT_MAX points.
    static BOOL LineSegReSample(CPoint2D*& pPoints, long& nCount, long k);
    static BOOL LineSegReSample(CPoint2Ds& points, long k);

    // ---------------------------------------------------------------------
    // Drawing
    // ---------------------------------------------------------------------

    // Puts a device context into a map mode. Mode 7 (MM_ISOTROPIC) is the
    // geographic mode: one logical unit per device pixel with y growing
    // upwards (window extent (1, 1), viewport extent (1, -1)); origins are
    // left as they are. Any other mode is set as it is. Answers the previous
    // map mode, 0 for a null context.
    static int SetGeoMapMode(CDC* pDC, int nMapMode);
};
