/*
 * Holds a polyline of one or more parts as one flat run of points plus a list of point counts, and
 * builds, edits, measures, thins, smooths and clips it. The start of a part is not stored, so
 * methods that work part by part add up the counts before it. The counts must therefore sum to the
 * number of points. Operations that replace the geometry build new arrays first and hand them to
 * Assign, which also refreshes the bounds; the removals edit in place and call ComputeBounds
 * themselves. Region clipping goes through GEOS, while clipping against another line goes through
 * the measured line class.
 */
#include "tvgeom/GeoLine.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeomUtil.h"
#include "tvgeom/GeosBridge.h"

#include <algorithm>

BOOL CGeoLine::MakePolyline(const CPoint2D* pPoints, long nCount, int /*bCopy*/)
{
    if (!pPoints || nCount < 2)
        return FALSE;
    Assign(std::vector<CPoint2D>(pPoints, pPoints + nCount), std::vector<long>{nCount});
    return TRUE;
}

BOOL CGeoLine::MakePolyPolyline(const CPoint2D* pPoints, const long* pCounts, long nParts, int /*bCopy*/)
{
    if (!pPoints || !pCounts || nParts < 1)
        return FALSE;
    // Every count is checked before anything is assigned, so a short part leaves the line as it
    // was. The sum is how many points are read from pPoints: counts 3 and 2 read five.
    long total = 0;
    for (long k = 0; k < nParts; ++k) {
        if (pCounts[k] < 2)
            return FALSE;
        total += pCounts[k];
    }
    Assign(std::vector<CPoint2D>(pPoints, pPoints + total), std::vector<long>(pCounts, pCounts + nParts));
    return TRUE;
}

BOOL CGeoLine::MakePolylineFrom(const CGeoLine& line)
{
    // Assign takes its arrays by value, so the other line keeps its own points.
    if (&line != this)
        Assign(line.m_points, line.m_counts);
    return TRUE;
}

BOOL CGeoLine::Joint(const CGeoLine& line)
{
    if (line.IsEmpty())
        return TRUE;
    if (IsEmpty())
        return MakePolylineFrom(line);
    const CGeoLine other = line;  // the argument may be this line
    const long firstCount = other.m_counts.front();
    const long lastCount = other.m_counts.back();
    const CPoint2D* otherFirst = other.m_points.data();
    // First point of the other line's last part. With a single part this is the same address as
    // otherFirst, and the joining branches below run only in that case.
    const CPoint2D* otherLast = other.m_points.data() + other.m_points.size() - lastCount;

    std::vector<CPoint2D> pts = m_points;
    std::vector<long> counts = m_counts;
    const CPoint2D start = GetStartNode();
    const CPoint2D end = GetEndNode();
    const bool single = other.m_counts.size() == 1;
    // A line of several parts is appended without comparing end points, even where it touches this
    // line.
    if (!single) {
        pts.insert(pts.end(), other.m_points.begin(), other.m_points.end());
        counts.insert(counts.end(), other.m_counts.begin(), other.m_counts.end());
    } else if (end == other.GetStartNode()) {
        // The shared point is skipped, so a last part of 3 points joined with 4 points becomes one
        // part of 6.
        pts.insert(pts.end(), otherFirst + 1, otherFirst + firstCount);
        counts.back() += firstCount - 1;
    } else if (end == other.GetEndNode()) {
        // Ends meet end to end: the other line is walked backwards, starting one before its last
        // point because that point is already here.
        for (long i = lastCount - 2; i >= 0; --i)
            pts.push_back(otherLast[i]);
        counts.back() += lastCount - 1;
    } else if (start == other.GetEndNode()) {
        // Joining at the start extends the first part, so the front count grows, not the back one.
        // The other line's last point is left out as the shared one.
        pts.insert(pts.begin(), otherLast, otherLast + lastCount - 1);
        counts.front() += lastCount - 1;
    } else if (start == other.GetStartNode()) {
        // Both lines start at the same point, so the other is put in front reversed, without that
        // point: A B C joined to A D gives C B A D.
        std::vector<CPoint2D> head(otherFirst + 1, otherFirst + firstCount);
        std::reverse(head.begin(), head.end());
        pts.insert(pts.begin(), head.begin(), head.end());
        counts.front() += firstCount - 1;
    } else {
        pts.insert(pts.end(), other.m_points.begin(), other.m_points.end());
        counts.insert(counts.end(), other.m_counts.begin(), other.m_counts.end());
    }
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}

BOOL CGeoLine::Reverse()
{
    // Reversing the flat run turns round both the order of the parts and the points in each. The
    // counts must be reversed with it: parts of 3 and 2 points become parts of 2 and 3. The bounds
    // do not change.
    std::reverse(m_points.begin(), m_points.end());
    std::reverse(m_counts.begin(), m_counts.end());
    return TRUE;
}

BOOL CGeoLine::RemovePoints(long nPart, long nFirst, long nCount)
{
    if (nPart < 0 || nPart >= GetSubCount() || nFirst < 0 || nCount < 0)
        return FALSE;
    const long n = m_counts[static_cast<size_t>(nPart)];
    if (nFirst + nCount > n)
        return FALSE;
    // Index in the flat run of the part's first point, the sum of the counts before it.
    long start = 0;
    for (long k = 0; k < nPart; ++k)
        start += m_counts[static_cast<size_t>(k)];
    m_points.erase(m_points.begin() + start + nFirst, m_points.begin() + start + nFirst + nCount);
    m_counts[static_cast<size_t>(nPart)] -= nCount;
    // A count of zero is dropped so that no empty part stays in the list.
    if (m_counts[static_cast<size_t>(nPart)] == 0)
        m_counts.erase(m_counts.begin() + nPart);
    ComputeBounds();
    return TRUE;
}

BOOL CGeoLine::RemoveSubPolyline(long nIndex)
{
    if (nIndex < 0 || nIndex >= GetSubCount())
        return FALSE;
    long start = 0;
    for (long k = 0; k < nIndex; ++k)
        start += m_counts[static_cast<size_t>(k)];
    m_points.erase(m_points.begin() + start, m_points.begin() + start + m_counts[static_cast<size_t>(nIndex)]);
    m_counts.erase(m_counts.begin() + nIndex);
    ComputeBounds();
    return TRUE;
}

void CGeoLine::Empty()
{
    Assign({}, {});
}

long CGeoLine::GetSubPointCount(long nIndex) const
{
    if (nIndex < 0 || nIndex >= GetSubCount())
        return 0;
    return m_counts[static_cast<size_t>(nIndex)];
}

CPoint2D CGeoLine::GetStartNode() const
{
    return m_points.empty() ? CPoint2D() : m_points.front();
}

CPoint2D CGeoLine::GetEndNode() const
{
    return m_points.empty() ? CPoint2D() : m_points.back();
}

long CGeoLine::GetXYAtPos(double dPercent, CPoint2D& pt) const
{
    // Written as a negated range test so that a NaN percentage is refused as well.
    if (m_points.empty() || !(dPercent >= 0.0 && dPercent <= 100.0))
        return -1;
    const double target = GetLength() * dPercent * 0.01;
    long start = 0;
    double acc = 0.0;
    long lastSegment = 0;
    // Walks the parts, with acc the length of those already passed. For parts of length 4 and 6,
    // 50 percent gives a target of 5: the first part ends at 4, so the point lies 1 into the
    // second. Parts without length are passed over.
    for (long c : m_counts) {
        const CPoint2D* run = m_points.data() + start;
        const double len = tv::RunLength(run, c);
        if (c >= 2)
            lastSegment = start + c - 2;
        if (c >= 2 && acc + len >= target && len > 0.0) {
            long seg = 0;
            pt = tv::PointAlongRun(run, c, target - acc, &seg);
            // seg counts from the start of the part; adding start makes it an index into the whole
            // point run.
            return start + seg;
        }
        acc += len;
        start += c;
    }
    // A line of no length (or rounding past the end): its last point.
    pt = m_points.back();
    return lastSegment;
}

CPoint2D CGeoLine::FindPointOnLineByDistance(double d) const
{
    if (m_points.empty())
        return CPoint2D();
    const double len = GetLength();
    if (len <= 0.0)
        return m_points.front();
    CPoint2D pt;
    // The distance is clamped, then turned into a percentage for GetXYAtPos: 15 on a line of
    // length 10 becomes 10, thus 100 percent. The division relies on the check for zero length
    // above.
    GetXYAtPos(std::clamp(d, 0.0, len) / len * 100.0, pt);
    return pt;
}

BOOL CGeoLine::PntOnLine(const CPoint2D& pt) const
{
    // Each part is tested by itself, so a point in the gap between two parts does not count as on
    // the line.
    long start = 0;
    for (long c : m_counts) {
        if (tv::DistToRun(pt, m_points.data() + start, c) <= TV_TOLERANCE)
            return TRUE;
        start += c;
    }
    return FALSE;
}

BOOL CGeoLine::Resample(double dTolerance)
{
    if (!(dTolerance > 0.0) || m_points.empty())
        return FALSE;
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    long start = 0;
    for (long c : m_counts) {
        std::vector<CPoint2D> part = tv::Simplify(m_points.data() + start, c, dTolerance);
        start += c;
        pts.insert(pts.end(), part.begin(), part.end());
        counts.push_back(static_cast<long>(part.size()));
    }
    // An equal total means that nothing was thinned out, and the line is left untouched.
    if (pts.size() == m_points.size())
        return FALSE;
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}

BOOL CGeoLine::SmoothEX(long nSmoothness)
{
    if (nSmoothness < 2 || m_points.empty())
        return FALSE;
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    long start = 0;
    bool changed = false;
    for (long c : m_counts) {
        std::vector<CPoint2D> part = tv::SmoothSpline(m_points.data() + start, c, nSmoothness);
        // Only a part of three or more points counts as a change; if there is none, the new arrays
        // are discarded.
        changed = changed || c >= 3;
        start += c;
        pts.insert(pts.end(), part.begin(), part.end());
        counts.push_back(static_cast<long>(part.size()));
    }
    if (!changed)
        return FALSE;
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}

namespace {

// Moves every point within dTolerance of a ring onto the nearest point of
// that ring.
void SnapToRings(std::vector<CPoint2D>& pts, const CGeoRegion& region, double dTolerance)
{
    const CPoint2D* rp = region.GetPoints();
    const long* rc = region.GetPolyCounts();
    for (CPoint2D& p : pts) {
        // Starting at the tolerance makes it the limit for the first match; after that only a
        // segment at least as near replaces the choice. A point with no segment in reach keeps its
        // place.
        double best = dTolerance;
        CPoint2D to = p;
        long start = 0;
        for (long k = 0; k < region.GetSubCount(); ++k) {
            // Segments are formed within one ring only, so no false segment links the end of one
            // ring to the start of the next.
            for (long i = start + 1; i < start + rc[k]; ++i) {
                double t = 0.0;
                const double d = tv::DistToSegment(p, rp[i - 1], rp[i], &t);
                if (d <= best) {
                    best = d;
                    // t is the position along the segment: with t = 0.3 on (0,0) to (10,0) the
                    // point moves to (3,0).
                    to = CPoint2D(rp[i - 1].x + t * (rp[i].x - rp[i - 1].x), rp[i - 1].y + t * (rp[i].y - rp[i - 1].y));
                }
            }
            start += rc[k];
        }
        p = to;
    }
}

}  // namespace

namespace tv {

// Answers 1 with the runs in out, 0 when nothing is left and -1 when a step failed. A null outline
// is allowed: the boundary is derived from area when it is needed.
int ClipLineRuns(const CPoint2D* pts, const long* counts, long nParts, const CGeoRegion& region,
                 const GEOSGeometry* area, const GEOSGeometry* outline, int bInside, double dTolerance, PartRuns& out)
{
    long total = 0;
    for (long k = 0; k < nParts; ++k)
        total += counts[k] > 0 ? counts[k] : 0;
    // Snapping works on a copy, so the caller's points are not moved.
    std::vector<CPoint2D> snapped(pts, pts + total);
    if (dTolerance > 0.0)
        SnapToRings(snapped, region, dTolerance);
    GeosGeom line = GeosLines(snapped.data(), counts, nParts);
    if (!line || !area)
        return -1;
    GEOSContextHandle_t h = Geos();
    if (dTolerance > 0.0 && !IsEmpty(area)) {
        // The outline's corners within the tolerance of the line join it.
        GeosGeom own;
        // Owns a boundary made here and frees it at the end of this block, so outline must not be
        // used after it.
        if (!outline) {
            own.reset(GEOSBoundary_r(h, area));
            outline = own.get();
        }
        GeosGeom moved(outline ? GEOSSnap_r(h, line.get(), outline, dTolerance) : nullptr);
        if (!moved)
            return -1;
        line = std::move(moved);
    }
    // Intersection keeps what lies in the area, its boundary included; difference keeps the rest.
    GeosGeom result(bInside ? GEOSIntersection_r(h, line.get(), area) : GEOSDifference_r(h, line.get(), area));
    if (!result)
        return -1;
    if (!LineRuns(result.get(), out))
        return 0;
    // The snapped points are passed, not the original ones, because the clipped runs follow the
    // snapped line.
    MergeAlong(out, snapped.data(), counts, nParts);
    return 1;
}

}  // namespace tv

BOOL CGeoLine::ClipWithRegion(const CGeoRegion& region, CGeoLine& out, int bInside, double dTolerance) const
{
    const GEOSGeometry* area = tv::RegionArea(region);
    tv::PartRuns runs;
    // The runs are collected apart from out, so a failure leaves out unchanged and out may be this
    // very line.
    const int r = area ? tv::ClipLineRuns(GetPoints(), GetPolyCounts(), GetSubCount(), region, area, nullptr,
                                          bInside, dTolerance, runs)
                       : -1;
    if (r < 0)
        return FALSE;
    if (r == 0) {
        out.Empty();
        return FALSE;
    }
    out.Assign(std::move(runs.points), std::move(runs.counts));
    return TRUE;
}

// Coordinates that are not finite are refused before this line is touched.
BOOL CGeoLine::IntersectLine(const CGeoLine& other, const CGeoLine& source, int nOp)
{
    // Stretches count as shared when they lie on other within 1e-10, as for
    // measured lines: the measured form of source (measures 0) does the
    // work, and its points come back without their measures.
    if (!tv::AllFinite(source.GetPoints(), source.GetPointCount()) ||
        !tv::AllFinite(other.GetPoints(), other.GetPointCount()))
        return FALSE;
    std::vector<CPoint3D> pts;
    pts.reserve(static_cast<size_t>(source.GetPointCount()));
    for (long i = 0; i < source.GetPointCount(); ++i)
        pts.emplace_back(source.GetPoints()[i].x, source.GetPoints()[i].y, 0.0);
    CGeoLineM measured, shared;
    if (!measured.MakePolyPolyline(pts.data(), source.GetPolyCounts(), source.GetSubCount()))
        return FALSE;
    if (!shared.IntersectLine(other, measured, nOp)) {
        Empty();
        return FALSE;
    }
    // The points are gathered before Assign replaces anything, so source or other may be this
    // line.
    std::vector<CPoint2D> out;
    out.reserve(static_cast<size_t>(shared.GetPointCount()));
    for (long i = 0; i < shared.GetPointCount(); ++i)
        out.emplace_back(shared.GetPoints()[i].x, shared.GetPoints()[i].y);
    Assign(std::move(out), std::vector<long>(shared.GetPolyCounts(), shared.GetPolyCounts() + shared.GetSubCount()));
    return TRUE;
}

void CGeoLine::ComputeBounds()
{
    SetBounds(tv::RunBounds(GetPoints(), GetPointCount()));
}

BOOL CGeoLine::IsValid() const
{
    // One part with length is enough; other parts may be degenerate.
    long start = 0;
    for (long c : m_counts) {
        if (c >= 2 && tv::RunLength(m_points.data() + start, c) > 0.0)
            return TRUE;
        start += c;
    }
    return FALSE;
}

BOOL CGeoLine::ConvertToLine(CGeoLine& line, long /*nSegments*/) const
{
    return line.MakePolylineFrom(*this);
}

BOOL CGeoLine::GetCenterPoint(CPoint2D& pt) const
{
    if (m_points.empty())
        return FALSE;
    // The centre is the point halfway along the length, not the middle of the bounds. With parts
    // of length 2 and 6 it lies 2 into the second part.
    return GetXYAtPos(50.0, pt) >= 0;
}

double CGeoLine::GetLength() const { return tv::PartsLength(m_points, m_counts); }

BOOL CGeoLine::TransformPoints(const tv::PointConverter& convert)
{
    if (m_points.empty())
        return TRUE;
    // The converter works on a copy, so a failed conversion cannot leave the line half
    // transformed.
    std::vector<CPoint2D> pts = m_points;
    if (!convert(pts.data(), static_cast<long>(pts.size())))
        return FALSE;
    Assign(std::move(pts), m_counts);
    return TRUE;
}

void CGeoLine::WritePayload(tv::ByteWriter& writer) const { tv::WriteParts(writer, m_points, m_counts); }

BOOL CGeoLine::ReadPayload(tv::ByteReader& reader)
{
    // Read into local arrays first, so a failed read keeps the present geometry.
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    if (!tv::ReadParts(reader, pts, counts))
        return FALSE;
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}

// Replaces points and counts together and then the bounds, which keeps the three in step. It does
// not check that the counts add up to the points; callers must see to that.
void CGeoLine::Assign(std::vector<CPoint2D> points, std::vector<long> counts)
{
    m_points = std::move(points);
    m_counts = std::move(counts);
    ComputeBounds();
}

// p must not point into this line's own points, since the insertion may move them. The bounds are
// recomputed over the whole line on each call.
void CGeoLine::AppendPart(const CPoint2D* p, long n)
{
    m_points.insert(m_points.end(), p, p + n);
    m_counts.push_back(n);
    ComputeBounds();
}
