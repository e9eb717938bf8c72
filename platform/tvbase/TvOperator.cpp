/*
 * Implements plane geometry on points, polylines and polygon rings: distances, side tests,
 * crossings, offsets and resampling. Distance questions about segments go through
 * NearestOnSegment, which clamps to the segment's ends, while side and crossing tests use
 * SignedDist, which measures against the infinite line. SignedDist divides by the segment length,
 * so its callers first rule out degenerate segments, either by an explicit test or by thinning the
 * vertices with DistinctVertices. No state is kept between calls; results come back as return
 * values, through reference parameters or, for resampling, in the caller's own point storage.
 */
#include "tvbase/TvOperator.h"

#include "afx/Dc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace {

// Positive when v lies counter-clockwise from u (y up), zero when the two are parallel; (1, 0) and
// (0, 1) give 1.
inline double Cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

inline double Length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

inline bool IsDegenerate(const CPoint2D& a, const CPoint2D& b)
{
    return Length(b.x - a.x, b.y - a.y) <= TV_TOLERANCE;
}

// Signed distance of c from the line a -> b, positive on the left. The
// segment must not be degenerate.
inline double SignedDist(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    // The cross product is base times height, so dividing by the base leaves the signed height: a
    // = (0, 0), b = (10, 0), c = (4, 3) gives 30 / 10 = 3.
    return Cross(dx, dy, c.x - a.x, c.y - a.y) / Length(dx, dy);
}

// The point of the closed segment a-b nearest p. The ends are returned
// exactly (not recomputed), so that two segments sharing a vertex give the
// same distance for it.
struct SegmentNearest {
    CPoint2D point;
    double along = 0.0;     // from a to point
    double length = 0.0;    // of the segment (0 when degenerate)
    double distance = 0.0;  // from p to point
};

SegmentNearest NearestOnSegment(const CPoint2D& a, const CPoint2D& b, const CPoint2D& p)
{
    SegmentNearest r;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = Length(dx, dy);
    // A segment this short has no usable direction, so it counts as its start point; along and
    // length stay 0.
    if (len <= TV_TOLERANCE) {
        r.point = a;
    } else {
        // t is a length measured from a, not a fraction: for a = (0, 0), b = (10, 0), p = (4, 3)
        // it is 40 / 10 = 4, the nearest point is (4, 0) and the distance 3.
        const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len;
        r.length = len;
        if (t <= 0.0) {
            r.point = a;
        } else if (t >= len) {
            r.point = b;
            r.along = len;
        } else {
            r.point = CPoint2D(a.x + dx * (t / len), a.y + dy * (t / len));
            r.along = t;
        }
    }
    r.distance = Length(p.x - r.point.x, p.y - r.point.y);
    return r;
}

// The vertices of a polyline without those that repeat their predecessor.
std::vector<CPoint2D> DistinctVertices(const CPoint2D* pPoints, long nCount)
{
    std::vector<CPoint2D> v;
    if (!pPoints || nCount < 1)
        return v;
    v.reserve(static_cast<size_t>(nCount));
    v.push_back(pPoints[0]);
    for (long i = 1; i < nCount; ++i) {
        // The comparison is with the last vertex kept, not with the previous input point, so a run
        // of tiny steps still yields a vertex once it has drifted beyond the tolerance.
        if (!IsDegenerate(v.back(), pPoints[i]))
            v.push_back(pPoints[i]);
    }
    return v;
}

// +1 when p is left of the polyline, -1 when right, 0 when it lies on it or
// the polyline has no segment. See the header for the rule.
int PolylineSide(const CPoint2D* pPoints, long nCount, const CPoint2D& p)
{
    const std::vector<CPoint2D> v = DistinctVertices(pPoints, nCount);
    const size_t m = v.size();
    if (m < 2)
        return 0;

    size_t best = 0;
    SegmentNearest bestNear = NearestOnSegment(v[0], v[1], p);
    for (size_t j = 1; j + 1 < m; ++j) {
        const SegmentNearest s = NearestOnSegment(v[j], v[j + 1], p);
        // The strict comparison lets the earlier segment win a tie. Two segments that meet in the
        // nearest vertex give equal distances, so best is then the incoming one and the vertex is
        // its far end.
        if (s.distance < bestNear.distance) {
            bestNear = s;
            best = j;
        }
    }
    if (bestNear.distance <= TV_TOLERANCE)
        return 0;

    auto sideOf = [&p](const CPoint2D& a, const CPoint2D& b) {
        const double d = SignedDist(a, b, p);
        return d > TV_TOLERANCE ? 1 : (d < -TV_TOLERANCE ? -1 : 0);
    };

    // The corner at an inner vertex, when the nearest point is one.
    size_t in = m, out = m;  // incoming and outgoing segment of the corner
    // Only an inner vertex has two segments to weigh. At the first or last vertex in stays m and
    // the end segment decides alone, extended as a line; a point straight beyond the end therefore
    // gives 0.
    if (bestNear.along >= bestNear.length && best + 2 < m) {
        in = best;
        out = best + 1;
    } else if (bestNear.along <= 0.0 && best > 0) {
        in = best - 1;
        out = best;
    }
    if (in == m)
        return sideOf(v[best], v[best + 1]);

    const CPoint2D& a = v[in];
    const CPoint2D& c = v[out];      // the corner vertex
    const CPoint2D& b = v[out + 1];
    const int sIn = sideOf(a, c);
    const int sOut = sideOf(c, b);
    // One segment alone can mislead at a sharp corner. For (0, 0), (10, 0), (0, 2) and p = (12,
    // 1), p is left of the first segment but right of the second; turn is 20, a left turn, so p
    // counts as left only if left of both, and the answer is -1.
    const double turn = Cross(c.x - a.x, c.y - a.y, b.x - c.x, b.y - c.y);
    if (turn > 0.0) {
        // A left turn: its left side is the narrow wedge.
        if (sIn > 0 && sOut > 0)
            return 1;
        if (sIn < 0 || sOut < 0)
            return -1;
        return 0;
    }
    if (turn < 0.0) {
        // A right turn: its right side is the narrow wedge.
        if (sIn < 0 && sOut < 0)
            return -1;
        if (sIn > 0 || sOut > 0)
            return 1;
        return 0;
    }
    // With no turn the path runs straight on or folds back on itself, so the incoming segment
    // decides.
    return sIn;
}

// Whether p lies inside the rings (even-odd), or within dTol of a boundary.
BOOL InsideRings(const CPoint2D& p, const CPoint2D* pPoints, const long* pPolyCounts, long nPolyCount, double dTol)
{
    if (!pPoints || !pPolyCounts || nPolyCount < 1)
        return FALSE;
    // All counts are checked before the walk starts, since a negative one would move ring
    // backwards.
    for (long i = 0; i < nPolyCount; ++i) {
        if (pPolyCounts[i] < 0)
            return FALSE;
    }
    bool inside = false;
    const CPoint2D* ring = pPoints;
    for (long i = 0; i < nPolyCount; ++i) {
        const long c = pPolyCounts[i];
        for (long k = 0; k < c; ++k) {
            const CPoint2D& a = ring[k];
            // The modulo supplies the closing edge, so a ring may come with or without its first
            // point repeated. A repeated point only adds an edge of no length, which toggles
            // nothing. An empty ring never reaches the modulo.
            const CPoint2D& b = ring[(k + 1) % c];
            // The boundary test, only for edges whose widened box holds p.
            if (p.x >= std::min(a.x, b.x) - dTol && p.x <= std::max(a.x, b.x) + dTol &&
                p.y >= std::min(a.y, b.y) - dTol && p.y <= std::max(a.y, b.y) + dTol &&
                NearestOnSegment(a, b, p).distance <= dTol)
                return TRUE;
            // Each edge owns only one of its two ends, so a ray through a vertex is not counted
            // twice where the boundary passes from below to above. Horizontal edges fail the test,
            // which also keeps the division below from dividing by zero.
            if ((a.y > p.y) != (b.y > p.y)) {
                const double xCross = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (p.x < xCross)
                    inside = !inside;
            }
        }
        ring += c;
    }
    return inside ? TRUE : FALSE;
}

// Douglas-Peucker over q[0..n-1]: marks in keep[] the vertices to hold.
void SimplifyStretch(const CPoint2D* q, long first, long last, double dTol, std::vector<char>& keep)
{
    // An explicit stack takes the place of recursion, so a long stretch with many splits does not
    // deepen the call stack.
    std::vector<std::pair<long, long>> stack;
    stack.emplace_back(first, last);
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        double farDist = -1.0;
        long farIdx = -1;
        for (long k = i + 1; k < j; ++k) {
            // Distance to the segment, not to its line: when q[i] and q[j] coincide, as at the
            // ends of a closed ring, it becomes the distance from that point and the ring can
            // still be split.
            const double d = NearestOnSegment(q[i], q[j], q[k]).distance;
            if (d > farDist) {
                farDist = d;
                farIdx = k;
            }
        }
        // With tolerance 0.5 and (0, 0), (1, 0.1), (2, 1), (3, 0), the vertex at index 2 is 1 away
        // and is kept. The stretch before it then has (1, 0.1) about 0.36 off its chord, so that
        // one is dropped.
        if (farIdx >= 0 && farDist > dTol) {
            keep[static_cast<size_t>(farIdx)] = 1;
            stack.emplace_back(i, farIdx);
            stack.emplace_back(farIdx, j);
        }
    }
}

// Adds to keep[] the dropped vertex farthest from the kept stretch around it.
bool KeepFarthestDropped(const CPoint2D* q, long n, std::vector<char>& keep)
{
    // Starting below zero lets a vertex exactly on its chord qualify, so the search fails only
    // when nothing has been dropped.
    double farDist = -1.0;
    long farIdx = -1;
    long prev = 0;
    for (long k = 1; k < n; ++k) {
        if (keep[static_cast<size_t>(k)]) {
            prev = k;
            continue;
        }
        // ReSample marks both ends as kept before calling, so there is a kept vertex on either
        // side of k.
        long next = k + 1;
        while (next < n && !keep[static_cast<size_t>(next)])
            ++next;
        if (next >= n)
            next = n - 1;
        const double d = NearestOnSegment(q[prev], q[next], q[k]).distance;
        if (d > farDist) {
            farDist = d;
            farIdx = k;
        }
    }
    if (farIdx < 0)
        return false;
    keep[static_cast<size_t>(farIdx)] = 1;
    return true;
}

long long DensifiedCount(long n, long k)
{
    // Each of the n - 1 edges gains k points: n = 3 and k = 2 give 3 + 2 * 2 = 7.
    return static_cast<long long>(n) + static_cast<long long>(n - 1) * static_cast<long long>(k);
}

// Writes src[0..n-1] with k evenly spaced points inserted into every edge.
void Densify(const CPoint2D* src, long n, long k, CPoint2D* dst)
{
    // k inner points cut an edge into k + 1 equal parts: k = 3 on (0, 0) to (8, 0) adds x = 2, 4
    // and 6. dst needs room for DensifiedCount(n, k) points and must not overlap src, because
    // writing runs ahead of reading.
    const double steps = static_cast<double>(k) + 1.0;
    for (long i = 0; i + 1 < n; ++i) {
        const CPoint2D& a = src[i];
        const CPoint2D& b = src[i + 1];
        *dst++ = a;
        for (long j = 1; j <= k; ++j) {
            const double t = static_cast<double>(j) / steps;
            *dst++ = CPoint2D(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
        }
    }
    *dst = src[n - 1];
}

}  // namespace

// -------------------------------------------------------------------------
// Numbers
// -------------------------------------------------------------------------

BOOL CTvOperator::Is0(double d) { return std::fabs(d) <= TV_TOLERANCE ? TRUE : FALSE; }

BOOL CTvOperator::IsEqual(double a, double b)
{
    // Two equal infinities have to match here, since their difference is NaN and would fail the
    // test below.
    if (a == b)
        return TRUE;
    return std::fabs(a - b) <= TV_TOLERANCE ? TRUE : FALSE;
}

BOOL CTvOperator::EQ(const CPoint2D& p, const CPoint2D& q, const double& dTolerance)
{
    // The sign of dTolerance is ignored, and a distance equal to it still counts as the same
    // point.
    return Distance(p, q) <= std::fabs(dTolerance) ? TRUE : FALSE;
}

void CTvOperator::QuickSort(long* pArray, long nFirst, long nLast)
{
    // nLast is the index of the last element, inclusive, hence the + 1 for std::sort. An empty or
    // one-element range is left as it is; the caller vouches that nLast lies within the array.
    if (!pArray || nFirst < 0 || nFirst >= nLast)
        return;
    std::sort(pArray + nFirst, pArray + nLast + 1);
}

void CTvOperator::QuickSort(DWORD* pArray, long nFirst, long nLast)
{
    if (!pArray || nFirst < 0 || nFirst >= nLast)
        return;
    // The same inclusive range as for long, but ordered as unsigned values.
    std::sort(pArray + nFirst, pArray + nLast + 1);
}

// -------------------------------------------------------------------------
// Distances
// -------------------------------------------------------------------------

double CTvOperator::Distance(const CPoint2D& p, const CPoint2D& q) { return Length(q.x - p.x, q.y - p.y); }

double CTvOperator::DistPtToLinesect(const CPoint2D& a, const CPoint2D& b, const CPoint2D& p, double& dAlong)
{
    const SegmentNearest s = NearestOnSegment(a, b, p);
    dAlong = s.along;
    return s.distance;
}

double CTvOperator::DistPointToLinesect(const CPoint2D& a, const CPoint2D& b, const CPoint2D& p)
{
    return NearestOnSegment(a, b, p).distance;
}

double CTvOperator::DistPtToLine(const CPoint2D* pPoints, long nCount, const CPoint2D& p)
{
    // The negative value marks the absence of points; a caller that only compares with an upper
    // bound would take it for a very small distance.
    if (!pPoints || nCount < 1)
        return -1.0;
    if (nCount == 1)
        return Distance(pPoints[0], p);
    double best = NearestOnSegment(pPoints[0], pPoints[1], p).distance;
    for (long i = 1; i + 1 < nCount; ++i)
        best = std::min(best, NearestOnSegment(pPoints[i], pPoints[i + 1], p).distance);
    return best;
}

BOOL CTvOperator::GetNearestPntToLineset(const CPoint2D* pPoints, long nCount, const CPoint2D& p,
                                         CPoint2D& pntNearest, double& dAlong, double& dDistance)
{
    if (!pPoints || nCount < 1)
        return FALSE;
    if (nCount == 1) {
        pntNearest = pPoints[0];
        dAlong = 0.0;
        dDistance = Distance(pPoints[0], p);
        return TRUE;
    }
    SegmentNearest best = NearestOnSegment(pPoints[0], pPoints[1], p);
    double bestAlong = best.along;
    // before grows only after a segment has been examined, so it is the length up to that
    // segment's start. For (0, 0), (10, 0), (10, 10) and p = (12, 4), the second segment is
    // nearest with along 4, so dAlong is 10 + 4 = 14 and dDistance 2.
    double before = Distance(pPoints[0], pPoints[1]);  // length of the segments passed
    for (long i = 1; i + 1 < nCount; ++i) {
        const SegmentNearest s = NearestOnSegment(pPoints[i], pPoints[i + 1], p);
        // On a tie the first segment found stays, so dAlong is the smaller of the candidates.
        if (s.distance < best.distance) {
            best = s;
            bestAlong = before + s.along;
        }
        before += Distance(pPoints[i], pPoints[i + 1]);
    }
    pntNearest = best.point;
    dAlong = bestAlong;
    dDistance = best.distance;
    return TRUE;
}

// -------------------------------------------------------------------------
// Sides and incidence
// -------------------------------------------------------------------------

BOOL CTvOperator::IsPntLeft(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    // Without a direction there is no side: left and right both answer FALSE, and IsPntOnLine
    // answers TRUE for the same input.
    if (IsDegenerate(a, b))
        return FALSE;
    return SignedDist(a, b, c) > TV_TOLERANCE ? TRUE : FALSE;
}

BOOL CTvOperator::IsPntRight(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    if (IsDegenerate(a, b))
        return FALSE;
    return SignedDist(a, b, c) < -TV_TOLERANCE ? TRUE : FALSE;
}

BOOL CTvOperator::IsPntOnLine(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    if (IsDegenerate(a, b))
        return TRUE;
    return std::fabs(SignedDist(a, b, c)) <= TV_TOLERANCE ? TRUE : FALSE;
}

BOOL CTvOperator::IsPntOnLinesect(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    // Unlike IsPntOnLine this stops at the ends: (12, 0) is on the line through (0, 0) and (10, 0)
    // but not on that segment.
    return NearestOnSegment(a, b, c).distance <= TV_TOLERANCE ? TRUE : FALSE;
}

BOOL CTvOperator::IsPntLeft(const CPoint2D* pPoints, long nCount, const CPoint2D& p)
{
    // A side of 0 makes both IsPntLeft and IsPntRight FALSE, so one being FALSE does not imply the
    // other.
    return PolylineSide(pPoints, nCount, p) > 0 ? TRUE : FALSE;
}

BOOL CTvOperator::IsPntRight(const CPoint2D* pPoints, long nCount, const CPoint2D& p)
{
    return PolylineSide(pPoints, nCount, p) < 0 ? TRUE : FALSE;
}

BOOL CTvOperator::IsPntOnLine(const CPoint2D* pPoints, long nCount, const CPoint2D& p)
{
    // Needed because DistPtToLine answers -1 for an empty polyline, which would pass the
    // comparison below.
    if (!pPoints || nCount < 1)
        return FALSE;
    return DistPtToLine(pPoints, nCount, p) <= TV_TOLERANCE ? TRUE : FALSE;
}

// -------------------------------------------------------------------------
// Projections and crossings
// -------------------------------------------------------------------------

BOOL CTvOperator::IsProjectToLineset(const CPoint2D& p, const CPoint2D& a, const CPoint2D& b)
{
    CPoint2D foot;
    return PointProjectToLineset(p, a, b, foot);
}

BOOL CTvOperator::PointProjectToLineset(const CPoint2D& p, const CPoint2D& a, const CPoint2D& b, CPoint2D& foot)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = Length(dx, dy);
    if (len <= TV_TOLERANCE) {
        foot = a;
        return TRUE;
    }
    const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len;
    // The foot is not clamped and is set even when the answer is FALSE: p = (12, 3) against (0, 0)
    // to (10, 0) gives (12, 0) with FALSE. As t is a length, the tolerance applies to it directly.
    foot = CPoint2D(a.x + dx * (t / len), a.y + dy * (t / len));
    return (t >= -TV_TOLERANCE && t <= len + TV_TOLERANCE) ? TRUE : FALSE;
}

BOOL CTvOperator::IntersectLineSect(const CPoint2D& a1, const CPoint2D& a2, const CPoint2D& b1, const CPoint2D& b2,
                                    CPoint2D& x)
{
    // Degenerate segments are handled as points first, since the signed distances further down
    // divide by both lengths.
    if (IsDegenerate(a1, a2)) {
        if (!IsPntOnLinesect(b1, b2, a1))
            return FALSE;
        x = a1;
        return TRUE;
    }
    if (IsDegenerate(b1, b2)) {
        if (!IsPntOnLinesect(a1, a2, b1))
            return FALSE;
        x = b1;
        return TRUE;
    }

    // Both ends of one segment clearly on one side of the other's line.
    const double da1 = SignedDist(b1, b2, a1), da2 = SignedDist(b1, b2, a2);
    const double db1 = SignedDist(a1, a2, b1), db2 = SignedDist(a1, a2, b2);
    // An end within the tolerance of the other line does not rule a crossing out, so touching
    // segments go on to the tests below.
    if ((da1 > TV_TOLERANCE && da2 > TV_TOLERANCE) || (da1 < -TV_TOLERANCE && da2 < -TV_TOLERANCE))
        return FALSE;
    if ((db1 > TV_TOLERANCE && db2 > TV_TOLERANCE) || (db1 < -TV_TOLERANCE && db2 < -TV_TOLERANCE))
        return FALSE;

    // Lines that cross: their crossing point, when it lies on both segments.
    if (std::fabs(db1 - db2) > TV_TOLERANCE) {
        // The signed distance changes linearly along b, so u is the fraction at which it reaches
        // zero. With a from (0, 0) to (10, 0) and b from (4, 3) to (4, -1), db1 = 3, db2 = -1, u =
        // 0.75 and y = (4, 0).
        const double u = db1 / (db1 - db2);
        const CPoint2D y(b1.x + (b2.x - b1.x) * u, b1.y + (b2.y - b1.y) * u);
        if (NearestOnSegment(a1, a2, y).distance <= TV_TOLERANCE &&
            NearestOnSegment(b1, b2, y).distance <= TV_TOLERANCE) {
            x = y;
            return TRUE;
        }
    }

    // Parallel, collinear or meeting only within the tolerance at an end.
    if (IsPntOnLinesect(b1, b2, a1)) {
        x = a1;
        return TRUE;
    }
    // For a collinear overlap the first end found on the other segment is reported, tried in the
    // order a1, a2, b1, b2: (0, 0) to (10, 0) with (5, 0) to (15, 0) gives (10, 0).
    if (IsPntOnLinesect(b1, b2, a2)) {
        x = a2;
        return TRUE;
    }
    if (IsPntOnLinesect(a1, a2, b1)) {
        x = b1;
        return TRUE;
    }
    if (IsPntOnLinesect(a1, a2, b2)) {
        x = b2;
        return TRUE;
    }
    return FALSE;
}

BOOL CTvOperator::IntersectLine(const CPoint2D& a1, const CPoint2D& a2, const CPoint2D& b1, const CPoint2D& b2,
                                CPoint2D& x)
{
    if (IsDegenerate(a1, a2) || IsDegenerate(b1, b2))
        return FALSE;
    const double db1 = SignedDist(a1, a2, b1), db2 = SignedDist(a1, a2, b2);
    // Parallel is judged by how much the distance from line a changes over the length of b, not by
    // angle alone, so a very short b at a slight angle also counts as parallel. x is then left
    // unset.
    if (std::fabs(db1 - db2) <= TV_TOLERANCE)
        return FALSE;
    // u may fall below 0 or above 1, because the lines extend beyond the points given.
    const double u = db1 / (db1 - db2);
    x = CPoint2D(b1.x + (b2.x - b1.x) * u, b1.y + (b2.y - b1.y) * u);
    return TRUE;
}

// -------------------------------------------------------------------------
// Polygons
// -------------------------------------------------------------------------

BOOL CTvOperator::PointInPolyPolygon(const CPoint2D* pPoints, const long* pPolyCounts, long nPolyCount,
                                     const CPoint2D& p)
{
    return InsideRings(p, pPoints, pPolyCounts, nPolyCount, TV_TOLERANCE);
}

BOOL CTvOperator::PointInPolyPolygon(const CPoint2D& p, const CPoint2D* pPoints, const long* pPolyCounts,
                                     long nPolyCount, const CRect2D& rcBounds, double dTolerance)
{
    double tol = std::fabs(dTolerance);
    if (!(tol >= TV_TOLERANCE))  // also NaN
        tol = TV_TOLERANCE;
    CRect2D rc(rcBounds);
    rc.NormalizeRect();
    // The box is only an early exit, widened by tol so that points just outside the boundary still
    // reach the ring test. rcBounds must cover the rings, or points inside them are turned away
    // here.
    rc.InflateRect(tol, tol);
    if (!rc.PtInRect(p))
        return FALSE;
    return InsideRings(p, pPoints, pPolyCounts, nPolyCount, tol);
}

// -------------------------------------------------------------------------
// Transforms and resampling
// -------------------------------------------------------------------------

void CTvOperator::RotatePoint(CPoint2D& pnt, const CPoint2D& pntCenter, double dCos, double dSin)
{
    const CPoint2D c(pntCenter);
    // Both offsets are taken before pnt changes, because the new y needs the old x. With y up,
    // dCos = 0 and dSin = 1 turn (1, 0) about the origin to (0, 1); a pair that is not a true
    // cosine and sine would scale as well.
    const double dx = pnt.x - c.x, dy = pnt.y - c.y;
    pnt.x = c.x + dx * dCos - dy * dSin;
    pnt.y = c.y + dx * dSin + dy * dCos;
}

BOOL CTvOperator::ParallelLine(const CPoint2D* pPoints, long nCount, double dDistance, CPoint2Ds& result)
{
    const std::vector<CPoint2D> v = DistinctVertices(pPoints, nCount);
    // Built apart from result, so the caller's old contents stay untouched until the new line is
    // complete.
    CPoint2Ds out;
    if (v.size() < 2) {
        result.RemoveAll();
        return FALSE;
    }
    // Even without an offset the result is the thinned vertex list, not the raw input.
    if (std::fabs(dDistance) <= TV_TOLERANCE) {
        for (const CPoint2D& p : v)
            out.Add(p.x, p.y);
        result = std::move(out);
        return TRUE;
    }

    const size_t m = v.size();
    std::vector<CPoint2D> normal(m - 1);  // unit left normal of each segment
    for (size_t j = 0; j + 1 < m; ++j) {
        const double dx = v[j + 1].x - v[j].x, dy = v[j + 1].y - v[j].y;
        const double len = Length(dx, dy);
        // (-dy, dx) points left of the direction of travel, so a positive dDistance shifts to the
        // left and a negative one to the right. DistinctVertices has already removed the short
        // segments that would make len unusable here.
        normal[j] = CPoint2D(-dy / len, dx / len);
    }
    const double d = dDistance;
    out.Add(v[0].x + normal[0].x * d, v[0].y + normal[0].y * d);
    for (size_t j = 1; j + 1 < m; ++j) {
        const CPoint2D& n1 = normal[j - 1];
        const CPoint2D& n2 = normal[j];
        const double cosTurn = n1.x * n2.x + n1.y * n2.y;
        // The meeting point lies |d| * sqrt(2 / (1 + cosTurn)) from the vertex, which reaches 10
        // |d| at 0.02. Near a full reversal it would run off to infinity, so two points are
        // written instead of one.
        if (1.0 + cosTurn < 0.02) {
            // The meeting point would lie more than 10 |d| away: bevel.
            out.Add(v[j].x + n1.x * d, v[j].y + n1.y * d);
            out.Add(v[j].x + n2.x * d, v[j].y + n2.y * d);
        } else {
            // For a right-angle left turn with normals (0, 1) and (-1, 0), cosTurn is 0 and k = d,
            // so the corner moves by (-d, d), which is d away from both segments.
            const double k = d / (1.0 + cosTurn);
            out.Add(v[j].x + (n1.x + n2.x) * k, v[j].y + (n1.y + n2.y) * k);
        }
    }
    out.Add(v[m - 1].x + normal[m - 2].x * d, v[m - 1].y + normal[m - 2].y * d);
    result = std::move(out);
    return TRUE;
}

BOOL CTvOperator::ReSample(CPoint2D* pPoints, long* pPolyCounts, long nSubCount, BOOL bClosed, double dTolerance)
{
    if (!pPoints || !pPolyCounts || nSubCount < 1 || !(dTolerance >= 0.0))
        return FALSE;
    // Checking every count before the first move means that a FALSE answer leaves the arrays as
    // they were.
    for (long i = 0; i < nSubCount; ++i) {
        if (pPolyCounts[i] < 0)
            return FALSE;
    }

    long read = 0, write = 0;
    std::vector<char> keep;
    for (long i = 0; i < nSubCount; ++i) {
        const long n = pPolyCounts[i];
        const CPoint2D* q = pPoints + read;
        if (n <= 2) {
            for (long k = 0; k < n; ++k)
                pPoints[write + k] = q[k];
            read += n;
            write += n;
            continue;
        }
        keep.assign(static_cast<size_t>(n), 0);
        // The two ends are fixed points of the simplification, so a ring keeps its starting
        // vertex.
        keep[0] = keep[static_cast<size_t>(n - 1)] = 1;
        SimplifyStretch(q, 0, n - 1, dTolerance, keep);
        if (bClosed) {
            // A ring needs three corners, plus one place for the repeated first point when the
            // input carries it.
            const long need = (q[0] == q[n - 1]) ? 4 : 3;
            long kept = static_cast<long>(std::count(keep.begin(), keep.end(), 1));
            // Capped at n because a short ring cannot supply more vertices than it has; a closed
            // input of three points stays at three.
            while (kept < std::min(need, n) && KeepFarthestDropped(q, n, keep))
                ++kept;
        }
        // Pack the kept vertices forward; the target never passes the source.
        long kept = 0;
        for (long k = 0; k < n; ++k) {
            if (keep[static_cast<size_t>(k)])
                pPoints[write + kept++] = q[k];
        }
        // The parts now lie back to back, so later parts start earlier than before; their new
        // offsets follow from the updated counts.
        pPolyCounts[i] = kept;
        read += n;
        write += kept;
    }
    return TRUE;
}

BOOL CTvOperator::LineSegReSample(CPoint2D*& pPoints, long& nCount, long k)
{
    if (!pPoints || nCount < 1 || k < 0)
        return FALSE;
    const long long total = DensifiedCount(nCount, k);
    // Both the pointer and the container form refuse a total beyond the int range, even though
    // long may be wider.
    if (total > INT_MAX)
        return FALSE;
    if (k == 0)
        return TRUE;
    CPoint2D* out = new (std::nothrow) CPoint2D[static_cast<size_t>(total)];
    if (!out)
        return FALSE;
    Densify(pPoints, nCount, k, out);
    // The old array goes only after the new one is filled, so a failed allocation leaves the
    // caller's points intact. It must come from new[], and the caller then owns the replacement;
    // other pointers into the old array are dead.
    delete[] pPoints;
    pPoints = out;
    nCount = static_cast<long>(total);
    return TRUE;
}

BOOL CTvOperator::LineSegReSample(CPoint2Ds& points, long k)
{
    const long n = points.GetSize();
    if (n < 1 || k < 0)
        return FALSE;
    const long long total = DensifiedCount(n, k);
    if (total > INT_MAX)
        return FALSE;
    if (k == 0)
        return TRUE;
    CPoint2Ds out;
    // Sized in full beforehand, since Densify writes through the raw pointer and does not grow the
    // container.
    out.SetSize(static_cast<int>(total));
    Densify(points.GetData(), n, k, out.GetData());
    points = std::move(out);
    return TRUE;
}

int CTvOperator::SetGeoMapMode(CDC* pDC, int nMapMode)
{
    if (!pDC)
        return 0;
    const int nOld = pDC->SetMapMode(nMapMode);
    // The extents follow the mode change because the fixed mapping modes ignore them. Equal sizes
    // with a negative viewport height make y grow upwards. The returned mode lets the caller
    // restore the mode, but not the earlier extents.
    if (nMapMode == MM_ISOTROPIC) {
        pDC->SetWindowExt(1, 1);
        pDC->SetViewportExt(1, -1);
    }
    return nOld;
}
