// Finishing steps for service-area polygons: the trimmed polygon (the ring
// around the covered network, buffered, its largest part), and making the
// polygons of several centres disjoint, each overlap cut along a backbone
// running through it and each polygon keeping the half on its own side.
#include "network/TvNetworkAnalyst.h"

#include "netanalysis/AnalysisProgress.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/TvBuffer.h"
#include "tvgeom/TvSpatialOperators.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kSmallShare = 0.00001;

// Ring i of a region as a region of its own.
CGeoRegion Ring(const CGeoRegion& region, long i)
{
    CGeoRegion part;
    CGeoRegion* p = &part;
    region.GetSubPolygon(i, p);
    return part;
}

// The parts of a region: each outer ring (one that an even number of the
// other rings enclose) with the rings directly inside it.
std::vector<CGeoRegion> Parts(const CGeoRegion& region)
{
    const long n = region.GetSubCount();
    std::vector<CGeoRegion> rings;
    for (long i = 0; i < n; ++i)
        rings.push_back(Ring(region, i));
    std::vector<int> depth(static_cast<size_t>(n), 0);
    for (long i = 0; i < n; ++i) {
        const CPoint2D* p = region.GetSubPointer(i);
        if (!p)
            continue;
        for (long j = 0; j < n; ++j)
            if (j != i && rings[static_cast<size_t>(j)].PtInRegion(p[0], 0))
                ++depth[static_cast<size_t>(i)];
    }
    std::vector<CGeoRegion> parts;
    for (long i = 0; i < n; ++i) {
        if (depth[static_cast<size_t>(i)] % 2 != 0)
            continue;
        CGeoRegion part = rings[static_cast<size_t>(i)];
        for (long j = 0; j < n; ++j) {
            if (depth[static_cast<size_t>(j)] != depth[static_cast<size_t>(i)] + 1)
                continue;
            const CPoint2D* p = region.GetSubPointer(j);
            if (p && rings[static_cast<size_t>(i)].PtInRegion(p[0], 0))
                part.AddSubPolygon(p, region.GetSubPointCount(j));
        }
        parts.push_back(part);
    }
    return parts;
}

// Whether a point lies on one of the region's rings.
bool OnOutline(const CGeoRegion& region, const CPoint2D& p)
{
    for (long i = 0; i < region.GetSubCount(); ++i)
        if (CTvOperator::IsPntOnLine(region.GetSubPointer(i), region.GetSubPointCount(i), p))
            return true;
    return false;
}

// out becomes a minus b (0), their common part (1) or the parts in exactly
// one of them (2). false when the operation failed (out is then a copy of
// a); an empty result is a success.
bool Overlay(CGeoRegion& out, const CGeoRegion& a, const CGeoRegion& b, int nMode)
{
    out = a;
    const BOOL bArea = nMode == 2 ? out.SymDifferenceRegion(a, b) : out.IntersectRegion(a, b, nMode);
    return bArea || out.IsEmpty();
}

// a gets the parts in exactly one of a and b (b a piece that a does not
// hold any longer, so that it is added; or one that a holds, cut out). A
// failed operation leaves a as it is.
void Combine(CGeoRegion& a, const CGeoRegion& b)
{
    CGeoRegion out;
    if (Overlay(out, a, b, 2))
        a = out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The trimmed polygon
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetTrimPolygon(CGeoRegion& region, int /*nUnused*/)
{
    const long n = m_ResultLines.GetSize();
    if (n == 0 || m_SectionLineIndex.GetSize() < n)
        return 0;
    CPoint2Ds ring;
    if (!GetPackLinePnt(ring))
        return 0;
    CGeoRegion traced;
    if (!traced.MakePolygon(ring.GetData(), ring.GetSize(), 1, 1))
        return 0;
    // The walk runs out and back along every branch that encloses nothing,
    // so its ring can have no area (a tree) or spikes: the ring is widened
    // as a line, together with the area it encloses. A negative distance
    // shrinks the enclosed area alone.
    const double dDistance = GetTrimDistance();
    CTvBuffer buffer;
    buffer.SetParam(dDistance, 10);
    CGeoRegion buffered;
    if (dDistance >= 0.0) {
        CGeoLine outline;
        if (!outline.MakePolyline(ring.GetData(), ring.GetSize(), 1) || !buffer.CreateBuffer(outline, buffered))
            return 0;
        if (traced.GetArea() > 0.0) {
            CGeoRegion united;
            if (united.IntersectRegion(buffered, traced, 2))
                buffered = united;
        }
    } else if (!buffer.CreateBuffer(traced, buffered)) {
        return 0;
    }
    if (buffered.GetSubCount() == 0)
        return 0;
    // The largest ring; holes are smaller rings inside it, so they go.
    long nBest = -1;
    double dBest = -1.0;
    for (long i = 0; i < buffered.GetSubCount(); ++i) {
        const double a = Ring(buffered, i).GetArea();
        if (a > dBest) {
            dBest = a;
            nBest = i;
        }
    }
    const CPoint2D* p = buffered.GetSubPointer(nBest);
    return p && region.MakePolygon(p, buffered.GetSubPointCount(nBest), 1, 1) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Disjoint polygons
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetDisjoinPolygon(CArray<CGeoRegion, CGeoRegion&>& regions, CTvDlgProgress* pProgress)
{
    const auto pos = [pProgress](int nPos) {
        if (!pProgress)
            return;
        pProgress->SetProgressPos(nPos);
        pProgress->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    };
    pos(50);
    const long n = regions.GetSize();
    const long nPairs = n * (n - 1) / 2;
    long nDone = 0;
    int nResult = 1;
    for (long i = 0; i < n; ++i) {
        for (long j = i + 1; j < n; ++j) {
            CGeoRegion& a = regions[i];
            CGeoRegion& b = regions[j];
            if (!a.IsEmpty() && !b.IsEmpty() && a.GetBounds().IsIntersect(b.GetBounds()) &&
                CTvSpatialOperators::IsOverlap(&a, &b)) {
                if (!GetDisjoinPolygon(a, b, 0, 1.0, 0, 1.0))
                    nResult = 0;
            }
            ++nDone;
            const int nPos = 50 + static_cast<int>(50 * nDone / nPairs);
            pos(nPos);
        }
    }
    pos(100);
    return nResult;
}

int CTvNetworkAnalyst::GetDisjoinPolygon(CGeoRegion& a, CGeoRegion& b, long nRoute1, double /*d1*/, long nRoute2,
                                         double /*d2*/)
{
    const long nRoutes = m_SectionLineMarks.GetSize();
    if (nRoute1 < 0 || nRoute1 > nRoutes || nRoute2 < 0 || nRoute2 > nRoutes)
        return 0;
    // A pair that cannot be finished is left as it was.
    const CGeoRegion a0 = a;
    const CGeoRegion b0 = b;
    const auto fail = [&]() {
        a = a0;
        b = b0;
        return 0;
    };
    // The grid of a part's backbone: about 500 cells across the network's
    // smaller side, 50 when that cannot be computed.
    CRect2D rcNet;
    if (m_pDatasetNetwork)
        rcNet = m_pDatasetNetwork->GetBounds();
    const double dNetSide = std::min(std::fabs(rcNet.Width()), std::fabs(rcNet.Height()));
    const auto gridSize = [dNetSide](const CGeoRegion& part) -> long {
        const CRect2D rc = part.GetBounds();
        const double g = 500.0 * std::max(std::fabs(rc.Width()), std::fabs(rc.Height())) / dNetSide;
        return std::isfinite(g) && g >= 0.0 && g < 1e9 ? static_cast<long>(g) : 50;
    };
    // The line that splits a part: the higher junction, the backbone, the
    // lower junction. false when the part is skipped (its chains cannot be
    // found or rebuilt); bBackbone false when its backbone cannot be made.
    const auto splitLine = [&](const CGeoRegion& ra, const CGeoRegion& rb, CGeoRegion part, CGeoLine& line,
                               bool& bBackbone) {
        bBackbone = true;
        CPoint2Ds chain1, chain2;
        if (!GetIntersectBorder(const_cast<CGeoRegion&>(ra), const_cast<CGeoRegion&>(rb), part, chain1, chain2) ||
            chain1.GetSize() == 0 || chain2.GetSize() == 0)
            return false;
        if (!GetBorderRegion(part, chain1, chain2))
            return false;
        CPoint2Ds backbone;
        if (!GetBackbonePntUsingGrid(part, backbone, gridSize(part)) || backbone.GetSize() == 0) {
            bBackbone = false;
            return false;
        }
        const CPoint2D j1 = chain1[0];
        const CPoint2D j2 = chain2[0];
        CPoint2Ds pts;
        pts.Add(j1.y >= j2.y ? j1 : j2);
        pts.Append(backbone);
        pts.Add(j1.y >= j2.y ? j2 : j1);
        return line.MakePolyline(pts.GetData(), pts.GetSize(), 1) != FALSE;
    };

    const double dAreaA = a.GetArea();
    const double dAreaB = b.GetArea();
    // 1. Identical polygons: each keeps one side of every part.
    if (CTvOperator::IsEqual(dAreaA, dAreaB) && CTvSpatialOperators::IsContaining(&a, &b) &&
        CTvSpatialOperators::IsContaining(&b, &a)) {
        const CGeoRegion O = a;
        for (const CGeoRegion& P : Parts(O)) {
            if (P.GetArea() < kSmallShare * dAreaA)
                continue;
            CGeoLine line;
            bool bBackbone = true;
            if (!splitLine(a0, b0, P, line, bBackbone)) {
                if (!bBackbone)
                    return fail();
                continue;
            }
            CGeoRegion h1, h2;
            if (CTvSpatialOperators::SplitRegionByLine(P, line, h1, h2)) {
                Combine(a, h1);
                Combine(b, h2);
            }
        }
        return 1;
    }
    // 2. B inside a larger A: cut out of it.
    if (dAreaA > dAreaB && CTvSpatialOperators::IsContaining(&a, &b)) {
        CGeoRegion out;
        if (!Overlay(out, a, b, 0))
            return fail();
        a = out;
        return 1;
    }
    // 3. The overlap; a sliver changes nothing.
    CGeoRegion O;
    if (!Overlay(O, a, b, 1))
        return fail();
    const double dAreaO = O.GetArea();
    if (dAreaO < kSmallShare * dAreaA || dAreaO < kSmallShare * dAreaB)
        return 1;
    // 4. Both lose the overlap.
    CGeoRegion restA, restB;
    if (!Overlay(restA, a0, O, 0) || !Overlay(restB, b0, O, 0))
        return fail();
    if (restA.IsEmpty() && restB.IsEmpty())
        return 1;  // both are the overlap: nothing to divide, both kept
    if (restA.IsEmpty()) {
        // A lies inside B: A keeps its shape, B loses it.
        b = restB;
        a.MakePolyPolygon(O.GetPoints(), O.GetPolyCounts(), O.GetSubCount(), 1, 1);
        return 1;
    }
    if (restB.IsEmpty()) {
        a = restA;
        b.MakePolyPolygon(O.GetPoints(), O.GetPolyCounts(), O.GetSubCount(), 1, 1);
        return 1;
    }
    a = restA;
    b = restB;
    // 5. Each part of the overlap is cut along its backbone; a part that
    // cannot be cut goes whole to the smaller polygon (A on equal areas).
    const double dRestA = restA.GetArea();
    const double dRestB = restB.GetArea();
    const auto giveWhole = [&](const CGeoRegion& P) {
        if (dRestB < dRestA)
            Combine(b, P);
        else
            Combine(a, P);
    };
    for (const CGeoRegion& P : Parts(O)) {
        if (P.GetArea() < kSmallShare * dRestA) {
            giveWhole(P);
            continue;
        }
        CGeoLine line;
        bool bBackbone = true;
        if (!splitLine(a0, b0, P, line, bBackbone)) {
            if (!bBackbone)
                return fail();
            giveWhole(P);
            continue;
        }
        CGeoRegion h1, h2;
        if (!CTvSpatialOperators::SplitRegionByLine(P, line, h1, h2)) {
            giveWhole(P);
            continue;
        }
        if (h1.GetPointCount() == 0) {
            Combine(a, h2);
            continue;
        }
        // The first vertex of H1 off the split line that lies on one
        // polygon's outline and not the other's decides.
        int nOwner = 0;  // 1: H1 to A; 2: H1 to B
        const CPoint2D* lp = line.GetPoints();
        const long nl = line.GetPointCount();
        for (long v = 0; v < h1.GetPointCount() && nOwner == 0; ++v) {
            const CPoint2D& p = h1.GetPoints()[v];
            if (CTvOperator::IsPntOnLine(lp, nl, p))
                continue;
            const bool bOnA = OnOutline(a0, p);
            const bool bOnB = OnOutline(b0, p);
            if (bOnA && !bOnB)
                nOwner = 1;
            else if (bOnB && !bOnA)
                nOwner = 2;
        }
        if (nOwner == 1) {
            Combine(a, h1);
            Combine(b, h2);
        } else {
            Combine(a, h2);
            Combine(b, h1);
        }
    }
    return 1;
}

int CTvNetworkAnalyst::GetIntersectBorder(CGeoRegion& a, CGeoRegion& b, CGeoRegion& part, CPoint2Ds& chain1,
                                          CPoint2Ds& chain2)
{
    chain1.RemoveAll();
    chain2.RemoveAll();
    if (a.GetPointCount() == 0 || b.GetPointCount() == 0 || part.GetPointCount() == 0)
        return 0;
    // The first ring of the part, without its closing point.
    const CPoint2D* pts = part.GetSubPointer(0);
    long n = part.GetSubPointCount(0);
    if (n > 1 && pts[0] == pts[n - 1])
        --n;
    long j1 = -1, j2 = -1;
    for (long v = 0; v < n; ++v) {
        if (!OnOutline(a, pts[v]) || !OnOutline(b, pts[v]))
            continue;
        if (j1 < 0) {
            j1 = v;
            continue;
        }
        if (j2 < 0) {
            j2 = v;
            continue;
        }
        if (pts[j2].y < pts[j1].y)
            std::swap(j1, j2);
        if (pts[v].y > pts[j2].y)
            j2 = v;
        else if (pts[v].y < pts[j1].y)
            j1 = v;
    }
    if (j1 < 0 || j2 < 0)
        return 0;
    const long lo = std::min(j1, j2);
    const long hi = std::max(j1, j2);
    for (long v = lo; v <= hi; ++v)
        chain1.Add(pts[v]);
    for (long v = hi; v <= lo + n; ++v)
        chain2.Add(pts[v % n]);
    return 1;
}

int CTvNetworkAnalyst::GetBorderRegion(CGeoRegion& part, const CPoint2Ds& chain1, const CPoint2Ds& chain2)
{
    const long n1 = chain1.GetSize();
    const long n2 = chain2.GetSize();
    if (n1 == 0 || n2 == 0 || chain2[n2 - 1] != chain1[0] || chain1[n1 - 1] != chain2[0])
        return 0;
    const CPoint2D J1 = chain1[0];
    const CPoint2D J2 = chain2[0];
    const double lo = std::min(J1.y, J2.y);
    const double hi = std::max(J1.y, J2.y);
    CPoint2Ds ring;
    ring.Add(J1);
    for (long i = 1; i + 1 < n1; ++i)
        if (chain1[i].y > lo && chain1[i].y < hi)
            ring.Add(chain1[i]);
    ring.Add(J2);
    for (long i = 1; i + 1 < n2; ++i)
        if (chain2[i].y > lo && chain2[i].y < hi)
            ring.Add(chain2[i]);
    ring.Add(J1);
    return part.MakePolygon(ring.GetData(), ring.GetSize(), 1, 1) ? 1 : 0;
}

int CTvNetworkAnalyst::GetBackbonePntUsingGrid(CGeoRegion& part, CPoint2Ds& backbone, long nGridSize)
{
    if (part.IsEmpty() || part.GetSubCount() == 0)
        return 0;
    const long n = nGridSize < 10 || nGridSize > 1000 ? 50 : nGridSize;
    const CGeoRegion first = Ring(part, 0);
    const CRect2D rc = first.GetBounds();
    const double left = std::min(rc.left, rc.right);
    const double top = std::max(rc.top, rc.bottom);
    const double w = std::fabs(rc.right - rc.left) / static_cast<double>(n);
    const double h = std::fabs(rc.top - rc.bottom) / static_cast<double>(n);
    std::vector<long> grid(static_cast<size_t>(n * n), 0);
    for (long r = 0; r < n; ++r) {
        for (long c = 0; c < n; ++c) {
            const double x0 = left + c * w, y0 = top - r * h;
            const CPoint2D probes[] = {CPoint2D(x0 + 0.5 * w, y0 - 0.5 * h), CPoint2D(x0, y0), CPoint2D(x0 + w, y0),
                                       CPoint2D(x0, y0 - h), CPoint2D(x0 + w, y0 - h)};
            for (const CPoint2D& p : probes)
                if (first.PtInRegion(p, 1)) {
                    grid[static_cast<size_t>(r * n + c)] = 1;
                    break;
                }
        }
    }
    // Each run of inside cells leaves its length at its middle cell.
    for (long r = 0; r < n; ++r) {
        long* row = grid.data() + r * n;
        long c = 0;
        while (c < n) {
            if (!row[c]) {
                ++c;
                continue;
            }
            const long first = c;
            while (c < n && row[c])
                row[c++] = 0;
            const long last = c - 1;
            row[(first + last) / 2] = last - first + 1;
        }
    }
    backbone.RemoveAll();
    for (long r = 0; r < n; ++r) {
        const long* row = grid.data() + r * n;
        long best = 0;
        long column = -1;
        for (long c = 0; c < n; ++c)
            if (row[c] > best) {
                best = row[c];
                column = c;
            }
        if (column >= 0)
            backbone.Add(CPoint2D(left + (column + 0.5) * w, top - (r + 0.5) * h));
    }
    return 1;
}
