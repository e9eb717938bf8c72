/*
 * Keeps a measured polyline as one flat array of points plus a vertex count per part, and edits,
 * measures, clips, overlays and serializes it. The counts have to add up to the number of points,
 * because walks over the parts index the flat array by them. Methods that interpolate measures
 * work from the running lengths of VertexDistances. Clipping and overlay reduce each segment to
 * kept parameter ranges, which BuildParts turns back into vertices and parts. Assign then installs
 * both arrays together and refreshes the bounds.
 */
#include "tvgeom/GeoLineM.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeomUtil.h"

#include <algorithm>
#include <cmath>

namespace {

// Slack for segment parameters, which run from 0 to 1, so it is a fraction of the segment and not
// a map distance.
constexpr double kParamEps = 1e-12;

// Compares with a tolerance, so a real measure that close to the marker reads as missing. A NaN
// measure fails the comparison and counts as missing too.
bool HasM(double m)
{
    return std::fabs(m - TV_NO_MEASURE) > TV_TOLERANCE;
}

CPoint2D XY(const CPoint3D& p)
{
    return CPoint2D(p.x, p.y);
}

// Length in the plane only: z holds a measure, not a height, so it must stay out of the sum.
double Dist3(const CPoint3D& a, const CPoint3D& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The point at parameter t of segment ab; its measure is interpolated when
// both ends have one.
CPoint3D Lerp(const CPoint3D& a, const CPoint3D& b, double t)
{
    CPoint3D p(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), TV_NO_MEASURE);
    // The ends return the stored vertex itself, so it keeps its own measure even when the other
    // end has none. It also avoids rounding, which matters when BuildParts compares the end of one
    // stretch with the start of the next.
    if (t <= 0.0) {
        p = a;
    } else if (t >= 1.0) {
        p = b;
    } else if (HasM(a.z) && HasM(b.z)) {
        // Measures 10 and 20 at t = 0.25 give 12.5.
        p.z = a.z + t * (b.z - a.z);
    }
    return p;
}

// A kept stretch of the segment that starts at vertex seg.
struct Stretch {
    long seg;
    // Both are fractions of the segment's length, with t0 before t1.
    double t0;
    double t1;
};

// Index of the part that each vertex belongs to.
std::vector<long> PartOfVertex(const std::vector<long>& counts)
{
    std::vector<long> part;
    // Counts {3, 2} give {0, 0, 0, 1, 1}. Callers compare neighbouring entries to skip the false
    // segment between the last vertex of one part and the first of the next.
    for (long k = 0; k < static_cast<long>(counts.size()); ++k)
        part.insert(part.end(), static_cast<size_t>(counts[static_cast<size_t>(k)]), k);
    return part;
}

// Joins the kept stretches, in line order, into parts.
void BuildParts(const std::vector<CPoint3D>& pts, const std::vector<long>& counts, const std::vector<Stretch>& keep,
                std::vector<CPoint3D>& outPts, std::vector<long>& outCounts)
{
    const std::vector<long> part = PartOfVertex(counts);
    long lastPart = -1;
    for (const Stretch& s : keep) {
        const CPoint3D& a = pts[static_cast<size_t>(s.seg)];
        const CPoint3D& b = pts[static_cast<size_t>(s.seg + 1)];
        const CPoint3D p0 = Lerp(a, b, s.t0);
        const CPoint3D p1 = Lerp(a, b, s.t1);
        const long k = part[static_cast<size_t>(s.seg)];
        // A stretch extends the current part only if it comes from the same source part and starts
        // where the last one ended. Source parts that merely touch therefore stay separate, and a
        // gap starts a new part. Full stretches of segments 0 and 1 share vertex 1 and become one
        // part of three points.
        if (!outCounts.empty() && lastPart == k && XY(outPts.back()) == XY(p0)) {
            outPts.push_back(p1);
            ++outCounts.back();
        } else {
            outPts.push_back(p0);
            outPts.push_back(p1);
            outCounts.push_back(2);
        }
        lastPart = k;
    }
}

double Cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

// Parameters along ab (strictly between 0 and 1) where it meets segment cd.
void Crossings(const CPoint3D& a, const CPoint3D& b, const CPoint2D& c, const CPoint2D& d, std::vector<double>& ts)
{
    const double rx = b.x - a.x, ry = b.y - a.y;
    const double sx = d.x - c.x, sy = d.y - c.y;
    const double qx = c.x - a.x, qy = c.y - a.y;
    const double denom = Cross(rx, ry, sx, sy);
    const double rr = rx * rx + ry * ry;
    // The cross product is the product of both lengths and the sine of the angle, so scaling by
    // the lengths makes the parallel test depend on the angle alone. A cd of zero length gives 0
    // on both sides and falls through to the parallel case.
    const double scale = std::sqrt(rr) * std::hypot(sx, sy);
    if (std::fabs(denom) > 1e-14 * scale) {
        // Solves a + t*r = c + u*s. For ab from (0,0) to (10,0) and cd from (4,-1) to (4,3), denom
        // is 40, t is 16/40 = 0.4 and u is 10/40 = 0.25.
        const double t = Cross(qx, qy, sx, sy) / denom;
        const double u = Cross(qx, qy, rx, ry) / denom;
        // u gets slack so that a line through a shared ring vertex is not missed by both edges. t
        // gets none because the caller already has 0 and 1 in its list.
        if (u >= -kParamEps && u <= 1.0 + kParamEps && t > 0.0 && t < 1.0)
            ts.push_back(t);
        return;
    }
    // Parallel: on the same line, the ends of cd cut ab.
    if (std::fabs(Cross(qx, qy, rx, ry)) <= 1e-12 * std::max(rr, 1e-300) + TV_TOLERANCE * std::sqrt(rr)) {
        for (const CPoint2D& e : {c, d}) {
            // Projects the end onto ab. Dividing by rr needs an ab of positive length, which
            // ClipWithRegion ensures by skipping the others.
            const double t = ((e.x - a.x) * rx + (e.y - a.y) * ry) / rr;
            if (t > 0.0 && t < 1.0)
                ts.push_back(t);
        }
    }
}

// The stretch [t0, t1] of ab that lies along segment cd, within tol.
bool AlongStretch(const CPoint3D& a, const CPoint3D& b, const CPoint2D& c, const CPoint2D& d, double tol, double& t0,
                  double& t1)
{
    const double rx = b.x - a.x, ry = b.y - a.y;
    const double len = std::hypot(rx, ry);
    // Guards the divisions by len below.
    if (len <= 0.0)
        return false;
    // Both ends of cd on the line through ab.
    const double dc = std::fabs(Cross(c.x - a.x, c.y - a.y, rx, ry)) / len;
    const double dd = std::fabs(Cross(d.x - a.x, d.y - a.y, rx, ry)) / len;
    // Distance from a straight line is greatest at an end, so two ends within tol put all of cd
    // within tol.
    if (dc > tol || dd > tol)
        return false;
    const double tc = ((c.x - a.x) * rx + (c.y - a.y) * ry) / (len * len);
    const double td = ((d.x - a.x) * rx + (d.y - a.y) * ry) / (len * len);
    // Clamps the projection of cd to ab. With ab 10 long and cd running from 4 to 12 along it, the
    // stretch is 0.4 to 1.
    t0 = std::max(0.0, std::min(tc, td));
    t1 = std::min(1.0, std::max(tc, td));
    // If cd lies wholly beyond an end of ab, t1 falls below t0 and the test fails. Segments that
    // only touch at a point fail as well.
    return (t1 - t0) * len > tol;
}

}  // namespace

BOOL CGeoLineM::MakePolyline(const CPoint3D* pPoints, long nCount)
{
    if (!pPoints || nCount < 2)
        return FALSE;
    Assign(std::vector<CPoint3D>(pPoints, pPoints + nCount), std::vector<long>{nCount});
    return TRUE;
}

BOOL CGeoLineM::MakePolyPolyline(const CPoint3D* pPoints, const long* pCounts, long nParts)
{
    if (!pPoints || !pCounts || nParts < 1)
        return FALSE;
    long total = 0;
    // Checks the counts before anything is assigned, so a bad one leaves the line unchanged.
    // pPoints must hold as many points as the counts add up to.
    for (long k = 0; k < nParts; ++k) {
        if (pCounts[k] < 2)
            return FALSE;
        total += pCounts[k];
    }
    Assign(std::vector<CPoint3D>(pPoints, pPoints + total), std::vector<long>(pCounts, pCounts + nParts));
    return TRUE;
}

BOOL CGeoLineM::AddPoints(long nPart, const CPoint3D* pPoints, long nCount)
{
    if (!pPoints || nCount < 1 || nPart < 0 || nPart >= GetSubCount())
        return FALSE;
    // Finds the index just past the last vertex of nPart; for counts {3, 2} and part 0 that is 3.
    // Inserting there moves the later parts back without changing their order, and raising the
    // count below keeps both arrays in step.
    long end = 0;
    for (long k = 0; k <= nPart; ++k)
        end += m_counts[static_cast<size_t>(k)];
    m_points.insert(m_points.begin() + end, pPoints, pPoints + nCount);
    m_counts[static_cast<size_t>(nPart)] += nCount;
    ComputeBounds();
    return TRUE;
}

BOOL CGeoLineM::AddSubPolyLine(const CPoint3D* pPoints, long nCount)
{
    if (!pPoints || nCount < 2)
        return FALSE;
    m_points.insert(m_points.end(), pPoints, pPoints + nCount);
    m_counts.push_back(nCount);
    ComputeBounds();
    return TRUE;
}

void CGeoLineM::Empty()
{
    Assign({}, {});
}

double CGeoLineM::GetMaxMeasure() const
{
    double best = TV_NO_MEASURE;
    bool any = false;
    for (const CPoint3D& p : m_points) {
        // The flag lets the first real measure win even if it is below the marker's own value.
        if (HasM(p.z) && (!any || p.z > best)) {
            best = p.z;
            any = true;
        }
    }
    return best;
}

std::vector<double> CGeoLineM::VertexDistances() const
{
    std::vector<double> d(m_points.size(), 0.0);
    double acc = 0.0;
    size_t i = 0;
    for (long c : m_counts) {
        for (long j = 0; j < c; ++j, ++i) {
            // The first vertex of a part adds nothing, so it has the same distance as the last
            // vertex of the part before. Parts 5 and 3 long, with two vertices each, give 0, 5, 5,
            // 8.
            if (j > 0)
                acc += Dist3(m_points[i - 1], m_points[i]);
            d[i] = acc;
        }
    }
    return d;
}

double CGeoLineM::GetMAtDistance(double d, int /*bFlag1*/, int /*bFlag2*/) const
{
    if (m_points.empty())
        return TV_NO_MEASURE;
    const std::vector<double> dist = VertexDistances();
    // The last vertex distance is the total length, so this rejects a d beyond either end, with a
    // little slack for rounding.
    if (d < -TV_TOLERANCE || d > dist.back() + TV_TOLERANCE)
        return TV_NO_MEASURE;
    long before = -1, after = -1;
    // Vertices without a measure are passed over. The loop stops at the first measured vertex at
    // or past d, which leaves before at the last measured one at or ahead of d. A measured vertex
    // right at d becomes both.
    for (size_t i = 0; i < m_points.size(); ++i) {
        if (!HasM(m_points[i].z))
            continue;
        if (dist[i] <= d + TV_TOLERANCE)
            before = static_cast<long>(i);
        if (dist[i] >= d - TV_TOLERANCE) {
            after = static_cast<long>(i);
            break;
        }
    }
    if (before < 0 || after < 0)
        return TV_NO_MEASURE;
    const double d0 = dist[static_cast<size_t>(before)], d1 = dist[static_cast<size_t>(after)];
    const double m0 = m_points[static_cast<size_t>(before)].z, m1 = m_points[static_cast<size_t>(after)].z;
    // Covers a hit on a single vertex, and keeps the division below away from zero.
    if (d1 - d0 <= TV_TOLERANCE)
        return m0;
    // With measure 100 at distance 0 and 200 at distance 50, d = 20 gives 140.
    return m0 + (m1 - m0) * (d - d0) / (d1 - d0);
}

BOOL CGeoLineM::UpdateMeasure(long nFirst, long nLast, double m1, double m2, int nHow, int bCalibrate,
                              int bExtrapolateBefore, int bExtrapolateAfter, int bBetween)
{
    const long n = GetPointCount();
    if (nHow != TvMeasureByDistance || nFirst < 0 || nLast >= n || nFirst >= nLast)
        return FALSE;
    const std::vector<double> dist = VertexDistances();
    const double d0 = dist[static_cast<size_t>(nFirst)];
    const double span = dist[static_cast<size_t>(nLast)] - d0;
    double rate = 0.0;
    // Calibrating from 10 to 20 over a span of 5 gives a rate of 2, so a vertex 2 further on gets
    // 14. With no span the rate is 0 and the vertices between get m1. Without calibration only the
    // direction of m1 to m2 counts.
    if (bCalibrate)
        rate = span > 0.0 ? (m2 - m1) / span : 0.0;
    else
        rate = m2 >= m1 ? 1.0 : -1.0;
    for (long i = 0; i < n; ++i) {
        const bool inside = i > nFirst && i < nLast;
        // Extrapolation also needs a positive span, since coinciding ends give no rate to carry
        // on.
        if ((inside && bBetween) || (i < nFirst && bExtrapolateBefore && span > 0.0) ||
            (i > nLast && bExtrapolateAfter && span > 0.0))
            m_points[static_cast<size_t>(i)].z = m1 + rate * (dist[static_cast<size_t>(i)] - d0);
    }
    // The two ends are set whatever the flags say, and exactly as given. Without calibration m2
    // may therefore not fit the rate used for the vertices before it.
    m_points[static_cast<size_t>(nFirst)].z = m1;
    m_points[static_cast<size_t>(nLast)].z = m2;
    return TRUE;
}

BOOL CGeoLineM::SetMAsDistance(double dStart, double dFactor, int bAcrossParts)
{
    if (m_points.empty())
        return FALSE;
    double start = dStart;
    // The first point's measure has to be read here, before the loop overwrites it.
    if (!HasM(start))
        start = HasM(m_points.front().z) ? m_points.front().z : 0.0;
    double acc = 0.0;
    size_t i = 0;
    for (long c : m_counts) {
        // For two parts 5 and 3 long, start 100 and factor 2, the second part runs from 110 to 116
        // across parts, or from 100 to 106 when restarting.
        if (!bAcrossParts)
            acc = 0.0;
        for (long j = 0; j < c; ++j, ++i) {
            if (j > 0)
                acc += Dist3(m_points[i - 1], m_points[i]);
            m_points[i].z = start + dFactor * acc;
        }
    }
    return TRUE;
}

BOOL CGeoLineM::CaculateNoM(int bExtrapolate)
{
    const size_t nMeasured = static_cast<size_t>(
        std::count_if(m_points.begin(), m_points.end(), [](const CPoint3D& p) { return HasM(p.z); }));
    if (nMeasured == 0)
        return FALSE;
    if (nMeasured == m_points.size())
        return TRUE;  // nothing to fill
    // The measured vertices are listed before any are filled, so that filled values never serve as
    // support for later ones.
    std::vector<size_t> measured;
    measured.reserve(nMeasured);
    for (size_t i = 0; i < m_points.size(); ++i) {
        if (HasM(m_points[i].z))
            measured.push_back(i);
    }
    const std::vector<double> dist = VertexDistances();
    // Linear through the measured vertices i0 and i1, and valid for an i outside them too, which
    // is how the extrapolating cases use it. Where the two share one distance there is no rate and
    // the first measure is taken.
    auto at = [&](size_t i0, size_t i1, size_t i) {
        const double d0 = dist[i0], d1 = dist[i1];
        const double m0 = m_points[i0].z, m1 = m_points[i1].z;
        if (d1 - d0 <= 0.0)
            return m0;
        return m0 + (m1 - m0) * (dist[i] - d0) / (d1 - d0);
    };
    size_t next = 0;  // index into measured of the first measured vertex at or after i
    for (size_t i = 0; i < m_points.size(); ++i) {
        // next only moves forward, so the whole fill takes one pass over the vertices.
        while (next < measured.size() && measured[next] < i)
            ++next;
        if (HasM(m_points[i].z))
            continue;
        const bool hasBefore = next > 0;
        const bool hasAfter = next < measured.size();
        if (hasBefore && hasAfter) {
            m_points[i].z = at(measured[next - 1], measured[next], i);
        } else if (bExtrapolate && measured.size() == 1) {
            // This case must come before the next two, which need two measured vertices.
            m_points[i].z = m_points[measured[0]].z;
        } else if (bExtrapolate && hasAfter) {
            // With 10 at distance 5 and 20 at distance 10, a vertex at distance 0 gets 0.
            m_points[i].z = at(measured[0], measured[1], i);
        } else if (bExtrapolate && hasBefore) {
            const size_t k = measured.size();
            m_points[i].z = at(measured[k - 2], measured[k - 1], i);
        }
    }
    return TRUE;
}

// Cuts each segment where it meets the rings, tests the middle of every piece against the region,
// and keeps the pieces on the wanted side.
BOOL CGeoLineM::ClipWithRegion(const CGeoRegion& region, CGeoLineM& out, int bInside, double dTolerance) const
{
    // A region with non-finite coordinates is refused before out is touched.
    if (!tv::AllFinite(region.GetPoints(), region.GetPointCount()))
        return FALSE;
    const double tol = std::max(dTolerance, TV_TOLERANCE);
    const CPoint2D* rp = region.GetPoints();
    const long* rc = region.GetPolyCounts();
    const long nRings = region.GetSubCount();
    // Widened by the tolerance so that segments just off the outline still reach the exact test.
    CRect2D window = region.GetBounds();
    window.InflateRect(tol);

    // The bounds of each ring, so that a segment meets only rings near it.
    std::vector<CRect2D> ringBox;
    // start must advance before k does, because it needs the count of the ring just handled.
    for (long k = 0, start = 0; k < nRings; start += rc[k], ++k) {
        ringBox.push_back(tv::RunBounds(rp + start, rc[k]));
        ringBox.back().InflateRect(tol);
    }

    std::vector<Stretch> keep;
    const std::vector<long> part = PartOfVertex(m_counts);
    for (size_t i = 0; i + 1 < m_points.size(); ++i) {
        if (part[i] != part[i + 1])
            continue;
        const CPoint3D& a = m_points[i];
        const CPoint3D& b = m_points[i + 1];
        if (Dist3(a, b) <= 0.0)
            continue;
        std::vector<double> ts{0.0, 1.0};
        const CRect2D box(CPoint2D(a.x, a.y), CPoint2D(b.x, b.y));
        // A segment away from the region stays one piece with pos 0, so it counts as outside
        // without a ring test.
        const bool near = nRings > 0 && box.IsIntersect(window);
        if (near) {
            long start = 0;
            for (long k = 0; k < nRings; ++k) {
                const CPoint2D* ring = rp + start;
                const long n = rc[k];
                start += n;
                if (!box.IsIntersect(ringBox[static_cast<size_t>(k)]))
                    continue;
                for (long j = 0; j < n; ++j)
                    Crossings(a, b, ring[j], ring[(j + 1) % n], ts);
            }
            std::sort(ts.begin(), ts.end());
        }
        for (size_t k = 0; k + 1 < ts.size(); ++k) {
            const double t0 = ts[k], t1 = ts[k + 1];
            // A cut through a ring vertex can be found by both adjoining edges; this drops the
            // empty piece between such duplicates.
            if (t1 - t0 <= kParamEps)
                continue;
            int pos = 0;
            if (near) {
                // The cuts leave no crossing within a piece, so its middle can speak for all of
                // it.
                const CPoint3D mid = Lerp(a, b, (t0 + t1) / 2.0);
                pos = tv::PointInRings(XY(mid), rp, rc, nRings, tol);
            }
            if (bInside ? pos != 0 : pos == 0) {
                // Joins neighbouring kept pieces, so a cut that changes nothing adds no vertex: 0
                // to 0.3 and 0.3 to 1 become 0 to 1.
                if (!keep.empty() && keep.back().seg == static_cast<long>(i) && keep.back().t1 >= t0 - kParamEps)
                    keep.back().t1 = t1;
                else
                    keep.push_back({static_cast<long>(i), t0, t1});
            }
        }
    }
    // The result is built in local arrays because out may be this line, whose points are still
    // being read.
    std::vector<CPoint3D> pts;
    std::vector<long> counts;
    BuildParts(m_points, m_counts, keep, pts, counts);
    out.Assign(std::move(pts), std::move(counts));
    return out.IsEmpty() ? FALSE : TRUE;
}

BOOL CGeoLineM::IntersectLine(const CGeoLine& other, const CGeoLineM& source, int nOp)
{
    const CPoint2D* op = other.GetPoints();
    const long* oc = other.GetPolyCounts();
    const long nOther = other.GetSubCount();
    // Leaves this line unchanged when other has non-finite coordinates.
    if (!tv::AllFinite(op, other.GetPointCount()))
        return FALSE;
    CRect2D window = other.GetBounds();
    window.InflateRect(TV_TOLERANCE);

    // source may be this line too; its points are only read until Assign at the end replaces them.
    const std::vector<CPoint3D>& pts = source.m_points;
    const std::vector<long> part = PartOfVertex(source.m_counts);
    std::vector<Stretch> keep;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        if (part[i] != part[i + 1])
            continue;
        const CPoint3D& a = pts[i];
        const CPoint3D& b = pts[i + 1];
        if (Dist3(a, b) <= 0.0)
            continue;
        // The stretches of this segment that lie along the other line.
        std::vector<std::pair<double, double>> along;
        const CRect2D box(CPoint2D(a.x, a.y), CPoint2D(b.x, b.y));
        if (nOther > 0 && box.IsIntersect(window)) {
            long start = 0;
            for (long k = 0; k < nOther; ++k) {
                for (long j = 1; j < oc[k]; ++j) {
                    double t0, t1;
                    if (AlongStretch(a, b, op[start + j - 1], op[start + j], TV_TOLERANCE, t0, t1))
                        along.emplace_back(t0, t1);
                }
                start += oc[k];
            }
            // The merge below looks only at the last merged range, so the ranges must come in
            // order of their start.
            std::sort(along.begin(), along.end());
        }
        // Merge them, then keep them (nOp 1) or what lies between them (0).
        std::vector<std::pair<double, double>> merged;
        // Ranges 0.1 to 0.5 and 0.4 to 0.7 merge into 0.1 to 0.7.
        for (const auto& s : along) {
            if (!merged.empty() && s.first <= merged.back().second + kParamEps)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        std::vector<std::pair<double, double>> kept;
        if (nOp) {
            kept = merged;
        } else {
            // t is the end of what is covered so far. After a merged range of 0.1 to 0.7 the kept
            // gaps are 0 to 0.1 and 0.7 to 1; with no shared range the whole segment stays.
            double t = 0.0;
            for (const auto& s : merged) {
                if (s.first - t > kParamEps)
                    kept.emplace_back(t, s.first);
                t = std::max(t, s.second);
            }
            if (1.0 - t > kParamEps)
                kept.emplace_back(t, 1.0);
        }
        // Ranges go in by segment and then by parameter, the order BuildParts needs to join them.
        for (const auto& s : kept)
            keep.push_back({static_cast<long>(i), s.first, s.second});
    }
    std::vector<CPoint3D> outPts;
    std::vector<long> outCounts;
    BuildParts(pts, source.m_counts, keep, outPts, outCounts);
    Assign(std::move(outPts), std::move(outCounts));
    return IsEmpty() ? FALSE : TRUE;
}

void CGeoLineM::ComputeBounds()
{
    if (m_points.empty()) {
        SetBounds(CRect2D());
        return;
    }
    // Starts from a real vertex so that the box covers nothing but the line's own points.
    CRect2D rc(m_points[0].x, m_points[0].y, m_points[0].x, m_points[0].y);
    for (const CPoint3D& p : m_points)
        rc.UnionPoint(XY(p));
    SetBounds(rc);
}

BOOL CGeoLineM::IsValid() const
{
    size_t i = 0;
    for (long c : m_counts) {
        double len = 0.0;
        for (long j = 1; j < c; ++j)
            len += Dist3(m_points[i + static_cast<size_t>(j) - 1], m_points[i + static_cast<size_t>(j)]);
        // One good part is enough; others may be degenerate.
        if (c >= 2 && len > 0.0)
            return TRUE;
        i += static_cast<size_t>(c);
    }
    return FALSE;
}

BOOL CGeoLineM::ConvertToLine(CGeoLine& line, long /*nSegments*/) const
{
    if (m_points.empty())
        return FALSE;
    std::vector<CPoint2D> pts;
    pts.reserve(m_points.size());
    for (const CPoint3D& p : m_points)
        pts.push_back(XY(p));
    // The measures are dropped here, while the counts carry over as they are.
    return line.MakePolyPolyline(pts.data(), m_counts.data(), GetSubCount());
}

BOOL CGeoLineM::GetCenterPoint(CPoint2D& pt) const
{
    CGeoLine line;
    return ConvertToLine(line) && line.GetCenterPoint(pt);
}

double CGeoLineM::GetLength() const
{
    return m_points.empty() ? 0.0 : VertexDistances().back();
}

BOOL CGeoLineM::TransformPoints(const tv::PointConverter& convert)
{
    if (m_points.empty())
        return TRUE;
    // Converts a copy, so a failed conversion leaves the line as it was. Measures keep their
    // values and are not rescaled to the new lengths.
    std::vector<CPoint2D> xy;
    xy.reserve(m_points.size());
    for (const CPoint3D& p : m_points)
        xy.push_back(XY(p));
    if (!convert(xy.data(), static_cast<long>(xy.size())))
        return FALSE;
    for (size_t i = 0; i < m_points.size(); ++i) {
        m_points[i].x = xy[i].x;
        m_points[i].y = xy[i].y;
    }
    ComputeBounds();
    return TRUE;
}

void CGeoLineM::WritePayload(tv::ByteWriter& writer) const
{
    // The order is the number of parts, the count of each, then x, y and measure per point. The
    // point total is not written, because ReadPayload gets it by adding the counts.
    writer.U32(static_cast<uint32_t>(m_counts.size()));
    for (long c : m_counts)
        writer.U32(static_cast<uint32_t>(c));
    for (const CPoint3D& p : m_points) {
        writer.F64(p.x);
        writer.F64(p.y);
        writer.F64(p.z);
    }
}

BOOL CGeoLineM::ReadPayload(tv::ByteReader& reader)
{
    const uint32_t parts = reader.Count(4);
    std::vector<long> counts;
    size_t total = 0;
    for (uint32_t k = 0; k < parts && reader.Ok(); ++k) {
        counts.push_back(static_cast<long>(reader.U32()));
        total += static_cast<size_t>(counts.back());
    }
    // A point takes three 8-byte values, hence 24. Checking the total against the bytes left comes
    // before the allocation, so a false count cannot ask for more points than the data could hold.
    if (!reader.Ok() || !tv::CountsMatch(counts, total) || total > reader.Remaining() / 24)
        return FALSE;
    std::vector<CPoint3D> pts(total);
    for (CPoint3D& p : pts) {
        p.x = reader.F64();
        p.y = reader.F64();
        p.z = reader.F64();
    }
    // Leftover bytes also count as failure. The line itself changes only after this check.
    if (!reader.Ok() || !reader.AtEnd())
        return FALSE;
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}

// Takes both arrays by value so that callers can move theirs in. It does not check that the counts
// add up to the number of points; callers must see to that.
void CGeoLineM::Assign(std::vector<CPoint3D> points, std::vector<long> counts)
{
    m_points = std::move(points);
    m_counts = std::move(counts);
    ComputeBounds();
}
