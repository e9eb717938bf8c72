// Planar helpers on point runs shared by the geometry kinds. Private to the
// geometry library.
#pragma once

#include "afx/AfxString.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

#include <cmath>
#include <vector>

class CGeoLine;
class CGeoRegion;

namespace tv {

constexpr double kPi = 3.14159265358979323846;

inline double Dist(const CPoint2D& a, const CPoint2D& b) { return std::hypot(b.x - a.x, b.y - a.y); }

inline bool Finite(const CPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool AllFinite(const CPoint2D* p, long n);

// Length of a run of points.
double RunLength(const CPoint2D* p, long n);
// Length of every part of a multi-part point list.
double PartsLength(const std::vector<CPoint2D>& points, const std::vector<long>& counts);
// Bounds of a run; the null rectangle when n is 0.
CRect2D RunBounds(const CPoint2D* p, long n);
// Grows acc by rc; the first rectangle is taken as it is.
void GrowBounds(CRect2D& acc, bool& bFirst, const CRect2D& rc);

// The signed area of a ring (counter-clockwise positive); the
// run may or may not repeat its first point at the end.
double RingSignedArea(const CPoint2D* p, long n);

// Distance from p to the segment ab; in *pT the parameter (0 at a, 1 at b)
// of the foot, clamped to the segment.
double DistToSegment(const CPoint2D& p, const CPoint2D& a, const CPoint2D& b, double* pT = nullptr);
// Distance from p to a run of points taken as a polyline.
double DistToRun(const CPoint2D& p, const CPoint2D* run, long n);

// Even-odd position of a point against a set of rings given as parts:
// 1 inside, 0 outside, 2 on an outline (within dTolerance). A point or
// ring that is not finite gives 0.
int PointInRings(const CPoint2D& p, const CPoint2D* pts, const long* counts, long nParts, double dTolerance);

// Douglas-Peucker thinning of one run; the first and last points stay.
std::vector<CPoint2D> Simplify(const CPoint2D* p, long n, double dTolerance);
// Uniform cubic B-spline through a run, clamped at both ends so that the
// first and last points stay; nPerSegment points per segment of the run.
std::vector<CPoint2D> SmoothSpline(const CPoint2D* p, long n, long nPerSegment);

// The point at distance d along a run (clamped to the run), with the index
// of the segment that holds it.
CPoint2D PointAlongRun(const CPoint2D* p, long n, double d, long* pSegment);

// Points of the elliptic curve centre + R(rot) (a cos t, b sin t) for t from
// t0 over sweep (radians; negative runs clockwise), nPerTurn segments per
// full turn (at least one segment). The last point is computed at t0 +
// sweep exactly, so a full turn ends on its first point.
std::vector<CPoint2D> SampleEllipse(const CPoint2D& c, double a, double b, double rot, double t0, double sweep,
                                    long nPerTurn);
// Segments per full turn that curves use by default.
constexpr long kCurveSegments = 72;
// A closed elliptic curve (as SampleEllipse, one full turn) made into a
// plain line of one part ending exactly on its first point, or into a
// region of one ring without the closing point. FALSE when the target does
// not take the points; it is then unchanged.
BOOL EllipseToLine(CGeoLine& line, const CPoint2D& c, double a, double b, double rot, long nPerTurn);
BOOL EllipseToRegion(CGeoRegion& region, const CPoint2D& c, double a, double b, double rot, long nPerTurn);
// Perimeter of an ellipse of semi-axes a and b (Ramanujan's second formula).
double EllipsePerimeter(double a, double b);
// The counter-clockwise sweep from start to end, in (0, 2 pi]: equal
// angles make a full turn.
double Sweep(double dStart, double dEnd);

// The characters of a GBK text: a lead byte (0x81-0xFE) and its trail byte
// make one character.
std::vector<CString> SplitChars(const CString& s);
// Width of a text in half cells: one per single-byte character, two per
// double-byte character.
int TextHalfCells(const CString& s);

// Checks a parts layout: every count positive and the counts summing to
// nPoints.
bool CountsMatch(const std::vector<long>& counts, size_t nPoints);

}  // namespace tv
