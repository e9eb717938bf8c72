/*
 * Computes lengths, boxes, distances, areas and curves on plain runs of points given as a pointer
 * and a count, and holds no state between calls. Shapes of several parts come as one flat point
 * array with a list of counts, and the functions walk it by adding each count to a running start.
 * The ellipse makers sample points and hand them to a line or region, while the part functions
 * write and read that flat layout. The character functions split strings by byte value, for
 * measuring text and for laying it along a line.
 */
#include "tvgeom/GeomUtil.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"

#include <algorithm>
#include <limits>

namespace tv {

// An empty run counts as finite.
bool AllFinite(const CPoint2D* p, long n)
{
    for (long i = 0; i < n; ++i) {
        if (!Finite(p[i]))
            return false;
    }
    return true;
}

// Measures the run as open: no segment from the last point back to the first. Fewer than two
// points give 0.
double RunLength(const CPoint2D* p, long n)
{
    double d = 0.0;
    for (long i = 1; i < n; ++i)
        d += Dist(p[i - 1], p[i]);
    return d;
}

CRect2D RunBounds(const CPoint2D* p, long n)
{
    if (n <= 0)
        return CRect2D();
    // Seeded from the first point, because growing a default rectangle could pull in a place where
    // no point lies.
    CRect2D rc(p[0].x, p[0].y, p[0].x, p[0].y);
    for (long i = 1; i < n; ++i)
        rc.UnionPoint(p[i]);
    return rc;
}

// The caller sets bFirst to true before the first box and passes the same flag on each call. The
// first box is copied, not merged, so the prior content of acc has no influence. Bottom is the
// smaller y and top the larger.
void GrowBounds(CRect2D& acc, bool& bFirst, const CRect2D& rc)
{
    if (bFirst) {
        acc = rc;
        bFirst = false;
        return;
    }
    acc.left = std::min(acc.left, rc.left);
    acc.right = std::max(acc.right, rc.right);
    acc.bottom = std::min(acc.bottom, rc.bottom);
    acc.top = std::max(acc.top, rc.top);
}

// Positive for a counterclockwise ring with y up, negative for a clockwise one. A repeated closing
// point adds nothing, as its offset from the first point is zero. The unit square from the origin
// sums 1 + 1, halved to 1.
double RingSignedArea(const CPoint2D* p, long n)
{
    if (n < 3)
        return 0.0;
    // Shoelace sum relative to the first point, which keeps large
    // coordinates from swamping the result.
    const CPoint2D o = p[0];
    double s = 0.0;
    for (long i = 1; i + 1 < n; ++i) {
        const double ax = p[i].x - o.x, ay = p[i].y - o.y;
        const double bx = p[i + 1].x - o.x, by = p[i + 1].y - o.y;
        s += ax * by - bx * ay;
    }
    return s / 2.0;
}

// Projects p on the line through a and b and clamps the position to the segment. For p (5,4) and a
// segment from (0,0) to (2,0), t is 10 / 4, clamped to 1, and the distance to (2,0) is 5. pT may
// be null; otherwise it receives the clamped t.
double DistToSegment(const CPoint2D& p, const CPoint2D& a, const CPoint2D& b, double* pT)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    // A segment of no length keeps t at 0, so the result is the distance to a.
    if (len2 > 0.0) {
        t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
        t = std::clamp(t, 0.0, 1.0);
    }
    if (pT)
        *pT = t;
    return Dist(p, CPoint2D(a.x + t * dx, a.y + t * dy));
}

// An empty run is infinitely far away, so it loses any comparison for the nearest.
double DistToRun(const CPoint2D& p, const CPoint2D* run, long n)
{
    if (n <= 0)
        return HUGE_VAL;
    if (n == 1)
        return Dist(p, run[0]);
    double best = HUGE_VAL;
    for (long i = 1; i < n; ++i)
        best = std::min(best, DistToSegment(p, run[i - 1], run[i]));
    return best;
}

namespace {

// Whether p lies so far outside the box of segment ab that DistToSegment
// cannot come within dTolerance of it: the margin beyond the tolerance
// covers the rounding of the distance, so skipping the distance there
// changes no answer. Not finite values never count as far.
bool FarFromSegment(const CPoint2D& p, const CPoint2D& a, const CPoint2D& b, double dTolerance)
{
    // The largest coordinate sets the scale of the rounding error, so the margin grows with the
    // distance from the origin.
    const double m = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(a.x), std::fabs(a.y), std::fabs(b.x),
                               std::fabs(b.y)});
    const double margin = dTolerance + 64.0 * std::numeric_limits<double>::epsilon() * m;
    return p.y + margin < std::min(a.y, b.y) || p.y - margin > std::max(a.y, b.y) ||
           p.x + margin < std::min(a.x, b.x) || p.x - margin > std::max(a.x, b.x);
}

}  // namespace

// Returns 2 within the tolerance of an edge, 1 inside and 0 outside. The rings are taken together
// by the even-odd rule, so a ring within another cuts a hole whatever their directions.
int PointInRings(const CPoint2D& p, const CPoint2D* pts, const long* counts, long nParts, double dTolerance)
{
    if (!Finite(p))
        return 0;
    // Kept across the rings: a point in a hole crosses the outer ring and the hole's ring once
    // each, and the two flips cancel.
    bool inside = false;
    long start = 0;
    for (long k = 0; k < nParts; ++k) {
        const long n = counts[k];
        const CPoint2D* r = pts + start;
        // Moved on before the size test, so that a skipped ring still shifts the start of the next
        // one.
        start += n;
        if (n < 2)
            continue;
        // Walk the closed ring: the segment from the last point back to the
        // first is included (it has zero length when the ring is closed).
        for (long i = 0, j = n - 1; i < n; j = i++) {
            const CPoint2D& a = r[j];
            const CPoint2D& b = r[i];
            if (!Finite(b))
                return 0;  // a broken ring holds nothing
            if (!FarFromSegment(p, a, b, dTolerance) && DistToSegment(p, a, b) <= dTolerance)
                return 2;
            // Counts crossings of a ray going right from p. One end is tested as above and the
            // other as not above, so a corner at the height of p is not counted twice, and a level
            // edge never reaches the division below.
            if ((a.y > p.y) != (b.y > p.y)) {
                const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (p.x < x)
                    inside = !inside;
            }
        }
    }
    return inside ? 1 : 0;
}

namespace {

// Marks in keep the points that must stay between two kept ends: the point farthest from the chord
// stays if it is beyond tol, and both halves are examined in turn. The split point lies strictly
// between the ends, so the ranges shrink until no inner point is left.
void SimplifyRange(const CPoint2D* p, long first, long last, double tol, std::vector<char>& keep)
{
    // Iterative to keep deep recursion off long runs.
    std::vector<std::pair<long, long>> stack{{first, last}};
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a < 2)
            continue;
        double worst = -1.0;
        long at = -1;
        for (long i = a + 1; i < b; ++i) {
            const double d = DistToSegment(p[i], p[a], p[b]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        if (worst > tol) {
            keep[static_cast<size_t>(at)] = 1;
            stack.emplace_back(a, at);
            stack.emplace_back(at, b);
        }
    }
}

}  // namespace

// The ends always stay. With (0,0), (5,1), (10,0) the middle point is 1 from the chord: a
// tolerance of 0.5 keeps it and 2 drops it.
std::vector<CPoint2D> Simplify(const CPoint2D* p, long n, double dTolerance)
{
    if (n <= 2)
        return std::vector<CPoint2D>(p, p + std::max(n, 0L));
    std::vector<char> keep(static_cast<size_t>(n), 0);
    keep.front() = keep.back() = 1;
    SimplifyRange(p, 0, n - 1, dTolerance, keep);
    std::vector<CPoint2D> out;
    for (long i = 0; i < n; ++i) {
        if (keep[static_cast<size_t>(i)])
            out.push_back(p[i]);
    }
    return out;
}

// Uniform cubic B-spline: the curve is drawn towards the inner points but in general does not pass
// through them. Three points with nPerSegment 4 give 7 control points, 4 spans and 1 + 4 * 4 = 17
// output points.
std::vector<CPoint2D> SmoothSpline(const CPoint2D* p, long n, long nPerSegment)
{
    if (n < 3 || nPerSegment < 1)
        return std::vector<CPoint2D>(p, p + std::max(n, 0L));
    // Control points with the ends tripled clamp the curve to them.
    std::vector<CPoint2D> c;
    c.reserve(static_cast<size_t>(n) + 4);
    c.push_back(p[0]);
    c.push_back(p[0]);
    for (long i = 0; i < n; ++i)
        c.push_back(p[i]);
    c.push_back(p[n - 1]);
    c.push_back(p[n - 1]);
    std::vector<CPoint2D> out;
    out.push_back(p[0]);
    for (size_t i = 0; i + 3 < c.size(); ++i) {
        // Starts at 1 because t = 0 would repeat the end of the span before.
        for (long k = 1; k <= nPerSegment; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(nPerSegment);
            const double t2 = t * t, t3 = t2 * t;
            const double b0 = (1 - t) * (1 - t) * (1 - t) / 6.0;
            const double b1 = (3 * t3 - 6 * t2 + 4) / 6.0;
            const double b2 = (-3 * t3 + 3 * t2 + 3 * t + 1) / 6.0;
            const double b3 = t3 / 6.0;
            out.emplace_back(b0 * c[i].x + b1 * c[i + 1].x + b2 * c[i + 2].x + b3 * c[i + 3].x,
                             b0 * c[i].y + b1 * c[i + 1].y + b2 * c[i + 2].y + b3 * c[i + 3].y);
        }
    }
    // Replaces the computed end, which may be off by rounding, with the exact last point.
    out.back() = p[n - 1];
    return out;
}

// Distances before the start give the first point, and those past the end the last. On (0,0),
// (4,0), (4,6) with d 7, the first segment uses up 4, t is 3 / 6 and the result is (4,3) on
// segment 1.
CPoint2D PointAlongRun(const CPoint2D* p, long n, double d, long* pSegment)
{
    if (pSegment)
        *pSegment = 0;
    if (n <= 0)
        return CPoint2D();
    if (n == 1 || d <= 0.0)
        return p[0];
    double acc = 0.0;
    for (long i = 1; i < n; ++i) {
        const double seg = Dist(p[i - 1], p[i]);
        // Repeated points make segments of zero length; they are passed over, as t would divide by
        // zero.
        if (acc + seg >= d && seg > 0.0) {
            const double t = (d - acc) / seg;
            if (pSegment)
                *pSegment = i - 1;
            return CPoint2D(p[i - 1].x + t * (p[i].x - p[i - 1].x), p[i - 1].y + t * (p[i].y - p[i - 1].y));
        }
        acc += seg;
    }
    if (pSegment)
        *pSegment = n - 2;
    return p[n - 1];
}

// Returns both ends of the arc, one point more than there are segments; a negative sweep runs
// clockwise. With 72 per turn a quarter turn gives 18 segments and 19 points.
std::vector<CPoint2D> SampleEllipse(const CPoint2D& c, double a, double b, double rot, double t0, double sweep,
                                    long nPerTurn)
{
    const long perTurn = nPerTurn > 0 ? nPerTurn : kCurveSegments;
    // No segment count from a sweep that is not a number: no points.
    if (!std::isfinite(sweep) || !std::isfinite(t0))
        return std::vector<CPoint2D>();
    // The small subtraction keeps a rounding error just above a whole number from adding a
    // segment.
    const double turns = std::ceil(std::fabs(sweep) / (2 * kPi) * perTurn - 1e-9);
    // At least one segment, so even a zero sweep gives two points. The upper limit is applied
    // before the cast, which could not hold a very large double.
    const long n = turns < 1.0 ? 1L : (turns > 1e7 ? 10000000L : static_cast<long>(turns));
    const double cr = std::cos(rot), sr = std::sin(rot);
    std::vector<CPoint2D> out;
    out.reserve(static_cast<size_t>(n) + 1);
    for (long i = 0; i <= n; ++i) {
        const double t = t0 + sweep * static_cast<double>(i) / static_cast<double>(n);
        const double x = a * std::cos(t), y = b * std::sin(t);
        out.emplace_back(c.x + x * cr - y * sr, c.y + x * sr + y * cr);
    }
    return out;
}

BOOL EllipseToLine(CGeoLine& line, const CPoint2D& c, double a, double b, double rot, long nPerTurn)
{
    std::vector<CPoint2D> pts = SampleEllipse(c, a, b, rot, 0.0, 2 * kPi, nPerTurn);
    // The sine and cosine of a full turn do not come back exactly to the start, so the first point
    // is copied to close the line.
    pts.back() = pts.front();
    return line.MakePolyline(pts.data(), static_cast<long>(pts.size()));
}

BOOL EllipseToRegion(CGeoRegion& region, const CPoint2D& c, double a, double b, double rot, long nPerTurn)
{
    std::vector<CPoint2D> pts = SampleEllipse(c, a, b, rot, 0.0, 2 * kPi, nPerTurn);
    // The region gets the ring without the repeated closing point.
    pts.pop_back();
    return region.MakePolygon(pts.data(), static_cast<long>(pts.size()));
}

// Ramanujan's approximation, exact for a circle: a = b makes h 0 and leaves 2 * pi * a. For b = 0
// it gives about 3.998 * a, where the true value is 4 * a.
double EllipsePerimeter(double a, double b)
{
    if (a + b <= 0.0)
        return 0.0;
    const double h = (a - b) * (a - b) / ((a + b) * (a + b));
    return kPi * (a + b) * (1.0 + 3.0 * h / (10.0 + std::sqrt(4.0 - 3.0 * h)));
}

// Counterclockwise turn from start to end, made positive. From 3 * pi / 2 to pi / 2 the difference
// is -pi, and a turn added gives pi. Equal angles give a full turn, not zero.
double Sweep(double dStart, double dEnd)
{
    double d = dEnd - dStart;
    // Angles far apart (near the ends of the double range) would overflow
    // the difference: take each modulo a turn first.
    if (!std::isfinite(d))
        d = std::fmod(dEnd, 2 * kPi) - std::fmod(dStart, 2 * kPi);
    double s = std::fmod(d, 2 * kPi);
    if (s <= 1e-12)
        s += 2 * kPi;
    return s;
}

std::vector<CString> SplitChars(const CString& s)
{
    std::vector<CString> out;
    const int n = s.GetLength();
    for (int i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s.GetAt(i));
        // A byte from 0x81 to 0xFE takes the next byte with it, and stepping by len keeps that
        // second byte from being read as a lead byte. At the end of the string, with no partner
        // left, it stands alone.
        const int len = (c >= 0x81 && c <= 0xFE && i + 1 < n) ? 2 : 1;
        out.push_back(s.Mid(i, len));
        i += len;
    }
    return out;
}

int TextHalfCells(const CString& s)
{
    int cells = 0;
    for (const CString& ch : SplitChars(s))
        cells += ch.GetLength() == 2 ? 2 : 1;
    return cells;
}

// Each part is measured by itself, so the gap from one part's end to the next part's start does
// not count.
double PartsLength(const std::vector<CPoint2D>& points, const std::vector<long>& counts)
{
    double len = 0.0;
    long start = 0;
    for (long c : counts) {
        len += RunLength(points.data() + start, c);
        start += c;
    }
    return len;
}

// No part may be empty or negative, which lets the walks over the flat array trust the starts. No
// parts with no points is a match.
bool CountsMatch(const std::vector<long>& counts, size_t nPoints)
{
    size_t sum = 0;
    for (long c : counts) {
        if (c <= 0)
            return false;
        sum += static_cast<size_t>(c);
    }
    return sum == nPoints;
}

void WriteParts(ByteWriter& writer, const std::vector<CPoint2D>& points, const std::vector<long>& counts)
{
    writer.U32(static_cast<uint32_t>(counts.size()));
    for (long c : counts)
        writer.U32(static_cast<uint32_t>(c));
    for (const CPoint2D& p : points)
        writer.Point(p);
}

// Reads what WriteParts wrote, and expects the points to be the last thing in the data. The output
// arguments are replaced only on success.
bool ReadParts(ByteReader& reader, std::vector<CPoint2D>& points, std::vector<long>& counts)
{
    const uint32_t parts = reader.Count(4);
    std::vector<long> c;
    size_t total = 0;
    for (uint32_t k = 0; k < parts && reader.Ok(); ++k) {
        c.push_back(static_cast<long>(reader.U32()));
        total += static_cast<size_t>(c.back());
    }
    // Comparing the counts with their own sum leaves the test that each is above 0. A point takes
    // 16 bytes, so a total that the remaining bytes cannot hold is refused before memory is
    // reserved for it.
    if (!reader.Ok() || !CountsMatch(c, total) || total > reader.Remaining() / 16)
        return false;
    std::vector<CPoint2D> pts;
    pts.reserve(total);
    for (size_t i = 0; i < total; ++i)
        pts.push_back(reader.Point());
    if (!reader.Ok() || !reader.AtEnd())
        return false;
    points = std::move(pts);
    counts = std::move(c);
    return true;
}

}  // namespace tv
