// The detailed service-area outline: the enclosing ring of the covered
// lines, densified and drawn toward the lines between each pair of its
// points; and the two walks along the covered lines that keep to the
// outermost line at every junction (between two ring points, and around the
// whole covered network).
//
// The walks read the analyst's result lines (one measured line per covered
// piece of an arc, its measures the service cost), the section-line records
// {arc ID, line index} and the end nodes of each line (-1 where a line ends
// inside an arc), all made by the result-line step of the service area.
#include "network/TvNetworkAnalyst.h"

#include "netanalysis/TvServiceAreaWork.h"
#include "network/TvNetworkModel.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvFlange.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/TvSpatialOperators.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr unsigned int kWalkFailed = 13266;

CPoint2D At(const CGeoLineM& line, long i)
{
    const CPoint3D& p = line.GetPoints()[i];
    return CPoint2D(p.x, p.y);
}

CPoint2D First(const CGeoLineM& line) { return At(line, 0); }
CPoint2D Last(const CGeoLineM& line) { return At(line, line.GetPointCount() - 1); }

// The distance within which two points are one point to the network: its
// fuzzy tolerance, or, while it has none, the one its tolerances default to
// (worked out here, not stored). Digitised lines that meet at a node end a
// little apart; the walks must take their ends as one junction.
double OnePointTolerance(const CDatasetVector* pNetwork)
{
    double d = pNetwork ? pNetwork->GetToleranceFuzzy() : 0.0;
    if (pNetwork && !(d >= TV_TOLERANCE)) {
        CElemDatasetInfo info = *pNetwork->GetDatasetInfo();
        info.SetToleranceToDefault();
        d = info.GetToleranceFuzzy();
    }
    return std::isfinite(d) && d > TV_TOLERANCE ? d : TV_TOLERANCE;
}

bool Same(const CPoint2D& a, const CPoint2D& b, double dTol)
{
    return a == b || CTvOperator::Distance(a, b) <= dTol;
}

// Which end of the line lies at the point: 1 its last, 0 its first, -1
// neither. An end equal to the point wins, the last before the first when
// bLastFirst is set (else the first before the last); otherwise the nearer
// end within the tolerance.
int EndAt(const CGeoLineM& line, const CPoint2D& p, double dTol, bool bLastFirst)
{
    if (line.GetPointCount() == 0)
        return -1;
    const CPoint2D first = First(line), last = Last(line);
    if (bLastFirst ? last == p : first == p)
        return bLastFirst ? 1 : 0;
    if (bLastFirst ? first == p : last == p)
        return bLastFirst ? 0 : 1;
    const double dFirst = CTvOperator::Distance(first, p), dLast = CTvOperator::Distance(last, p);
    if (dFirst > dTol && dLast > dTol)
        return -1;
    return dLast < dFirst || (dLast == dFirst && bLastFirst) ? 1 : 0;
}

// The vertex nearest vertex v, walking by nStep (1 or -1), that is not one
// point with it; the adjacent vertex when every vertex that way is.
// Callers pass a v that has a vertex that way.
CPoint2D Beside(const CGeoLineM& line, long v, long nStep, double dTol)
{
    const long n = line.GetPointCount();
    const CPoint2D p = At(line, v);
    for (long k = v + nStep; k >= 0 && k < n; k += nStep)
        if (!Same(At(line, k), p, dTol))
            return At(line, k);
    return At(line, v + nStep);
}

// The vertex nearest an end of the line that is not one point with that
// end, else the nearest that differs from it at all; false when every
// vertex lies on it.
bool NextFromEnd(const CGeoLineM& line, bool bFromLast, double dTol, CPoint2D& out)
{
    const long n = line.GetPointCount();
    if (n < 2)
        return false;
    const CPoint2D end = bFromLast ? Last(line) : First(line);
    out = Beside(line, bFromLast ? n - 1 : 0, bFromLast ? -1 : 1, dTol);
    if (out != end)
        return true;
    for (long k = 2; k < n; ++k) {
        const CPoint2D p = At(line, bFromLast ? n - 1 - k : k);
        if (p != end) {
            out = p;
            return true;
        }
    }
    return false;
}

}  // namespace

void tv::net::PackageOfLines(const CArray<CGeoLineM, CGeoLineM&>& lines, CPoint2Ds& package)
{
    CPoint2Ds all;
    for (int i = 0; i < lines.GetSize(); ++i) {
        CGeoLine line;
        if (!lines[i].ConvertToLine(line, 72))
            continue;
        const CPoint2D* p = line.GetPoints();
        for (long k = 0; k < line.GetPointCount(); ++k)
            all.Add(p[k]);
    }
    CTvFlange::PointsPackage(all, package);
}

// ---------------------------------------------------------------------------
// Package points and orientation
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetPackPolygonPnt(CPoint2Ds& points)
{
    if (m_ResultLines.GetSize() == 0)
        return 0;
    tv::net::PackageOfLines(m_ResultLines, points);
    // The outline is walked clockwise, so that the covered network lies to
    // the right of the way and the walks between its points, which keep to
    // the leftmost line, follow the outer lines (the package ring comes
    // counter-clockwise).
    const long n = points.GetSize();
    for (long i = 0, j = n - 1; i < j; ++i, --j)
        std::swap(points[i], points[j]);
    return 1;
}

int CTvNetworkAnalyst::GetPackageClockWise(const CPoint2Ds& points)
{
    const long n = points.GetSize();
    if (n <= 3)
        return 1;
    return CTvOperator::IsPntLeft(points[0], points[1], points[n - 2]) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The detailed polygon
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetDetailedPolygon(CGeoRegion& region, double dMaxCost, int /*nUnused*/)
{
    CPoint2Ds points;
    if (!GetPackPolygonPnt(points) || points.GetSize() == 0)
        return 0;
    // Points inserted into every outline edge by degree 0..5.
    static const long kInserted[] = {1, 2, 4, 8, 16, 32};
    long d = m_nDetailedDegree;
    if (d < 0 || d > 5)
        d = 2;
    const long k = kInserted[d];
    const int bSide = GetPackageClockWise(points);
    if (!CTvOperator::LineSegReSample(points, k))
        return 0;

    const long n = points.GetSize();
    CArray<long, long> lines;
    for (long i = 0; i < n; ++i) {
        if (i % (k + 1) == 0 && i + k + 1 < n) {
            lines.RemoveAll();
            if (!GetNearePackagePointRout(points[i], points[i + k + 1], bSide, lines))
                return 0;
        }
        if (!GetAdjustPnt(points[i], dMaxCost, lines))
            return 0;
    }
    CGeoRegion made;
    if (!made.MakePolygon(points.GetData(), n, 1, 1))
        return 0;
    // Thin the ring at a thousandth of the smaller side.
    const CRect2D rc = made.GetBounds();
    const double t = 0.001 * std::min(std::fabs(rc.Width()), std::fabs(rc.Height()));
    CPoint2D* pOut = nullptr;
    long nOut = 0;
    if (CTvSpatialOperators::SampleByAngleOrDitance(made.GetPoints(), made.GetPointCount(), pOut, nOut, 2.0, t)) {
        CGeoRegion thinned;
        if (thinned.MakePolygon(pOut, nOut, 1, 1))
            made = thinned;
        delete[] pOut;
    }
    region.MakePolyPolygon(made.GetPoints(), made.GetPolyCounts(), made.GetSubCount(), 1, 1);
    return 1;
}

int CTvNetworkAnalyst::GetAdjustPnt(CPoint2D& pnt, double dMaxCost, const CArray<long, long>& lines)
{
    if (lines.GetSize() == 0)
        return 0;
    bool bFound = false;
    CPoint2D best;
    double dBest = 0.0;
    double dMeasure = 0.0;
    for (int i = 0; i < lines.GetSize(); ++i) {
        const long L = lines[i];
        if (L < 0 || L >= m_ResultLines.GetSize())
            continue;
        CPoint2D nearest;
        double dist = 0.0;
        double m = 0.0;
        if (!GetLineMPnt(pnt, m_ResultLines[L], nearest, dist, m))
            continue;
        if (!bFound || dist < dBest) {
            bFound = true;
            best = nearest;
            dBest = dist;
            dMeasure = m;
        }
    }
    if (!bFound)
        return 0;
    if (dBest <= TV_TOLERANCE)
        return 1;
    const double dOffset = (dMaxCost - dMeasure) / std::exp(m_dCostScale * m_dCostScale);
    const double f = dOffset / dBest;
    pnt = CPoint2D(best.x + f * (pnt.x - best.x), best.y + f * (pnt.y - best.y));
    return 1;
}

int CTvNetworkAnalyst::GetLineMPnt(CPoint2D pnt, CGeoLineM& line, CPoint2D& nearest, double& dDistance,
                                   double& dMeasure)
{
    const long n = line.GetPointCount();
    if (line.IsEmpty() || n == 0)
        return 0;
    const CPoint3D* p = line.GetPoints();
    if (n == 1) {
        nearest = CPoint2D(p[0].x, p[0].y);
        dDistance = CTvOperator::Distance(pnt, nearest);
        dMeasure = p[0].z;
        return 1;
    }
    double dBest = 0.0;
    long nSegment = -1;
    CPoint2D candBest;
    for (long j = 0; j + 1 < n; ++j) {
        const CPoint2D a(p[j].x, p[j].y);
        const CPoint2D b(p[j + 1].x, p[j + 1].y);
        CPoint2D foot;
        CPoint2D cand;
        if (CTvOperator::PointProjectToLineset(pnt, a, b, foot))
            cand = foot;
        else
            cand = CTvOperator::Distance(pnt, a) < CTvOperator::Distance(pnt, b) ? a : b;
        const double dist = CTvOperator::Distance(pnt, cand);
        if (nSegment < 0 || dist < dBest) {
            dBest = dist;
            nSegment = j;
            candBest = cand;
        }
    }
    double dAlong = 0.0;
    for (long j = 0; j < nSegment; ++j)
        dAlong += CTvOperator::Distance(CPoint2D(p[j].x, p[j].y), CPoint2D(p[j + 1].x, p[j + 1].y));
    dAlong += CTvOperator::Distance(CPoint2D(p[nSegment].x, p[nSegment].y), candBest);
    double m = line.GetMAtDistance(dAlong, 0, 1);
    if (m < 0.0) {
        const double dLength = line.GetLength();
        if (std::fabs(dLength) <= TV_TOLERANCE)
            m = std::max(p[0].z, p[n - 1].z);
        else
            m = dAlong <= dLength / 2.0 ? p[0].z : p[n - 1].z;
    }
    nearest = candBest;
    dDistance = dBest;
    dMeasure = m;
    return 1;
}

// ---------------------------------------------------------------------------
// The walk between two package points
// ---------------------------------------------------------------------------
long CTvNetworkAnalyst::GetLeftmostPnt(const CPoint2D& a, const CPoint2D& b, int bSide, const CPoint2D& c1,
                                       const CPoint2D& c2)
{
    const auto value = [&](const CPoint2D& c) {
        double angle = CTvSpatialOperators::GetCosAngle(b, a, c);
        const int bLeft = CTvOperator::IsPntLeft(a, b, c) ? 1 : 0;
        if (bLeft != (bSide ? 1 : 0) && !CTvOperator::IsPntOnLinesect(a, b, c))
            angle = angle > 90.0 ? angle + 180.0 : 360.0 - angle;
        return angle;
    };
    return value(c2) < value(c1) ? 1 : 0;
}

int CTvNetworkAnalyst::GetPntPos(const CPoint2D& pnt1, const CPoint2D& pnt2, int bSide, long& nLine1,
                                 long& nVertex1, long& nLine2, long& nVertex2)
{
    nLine1 = nVertex1 = nLine2 = nVertex2 = -1;
    const double dTol = OnePointTolerance(m_pDatasetNetwork);
    CPoint2D n1, n2;  // the neighbours of the vertices taken
    for (long L = 0; L < m_ResultLines.GetSize(); ++L) {
        const CGeoLineM& line = m_ResultLines[L];
        const long n = line.GetPointCount();
        if (n < 2)
            continue;
        for (long v = 0; v < n; ++v) {
            const CPoint2D p = At(line, v);
            // The neighbour a walk from this vertex toward the other point
            // would take.
            const auto neighbour = [&](const CPoint2D& from, const CPoint2D& to, int side) {
                if (v == 0)
                    return Beside(line, v, 1, dTol);
                if (v == n - 1)
                    return Beside(line, v, -1, dTol);
                const CPoint2D before = Beside(line, v, -1, dTol), after = Beside(line, v, 1, dTol);
                return GetLeftmostPnt(from, to, side, before, after) ? after : before;
            };
            // A vertex that is one point with the vertex already taken on
            // its line, though not equal to it, is that vertex again.
            const auto again = [&](long nTaken, long nVertex) {
                return L == nTaken && p != At(line, nVertex) && Same(p, At(line, nVertex), dTol);
            };
            if (Same(p, pnt1, dTol)) {
                if (again(nLine1, nVertex1))
                    continue;
                const CPoint2D N = neighbour(pnt1, pnt2, bSide);
                if (nLine1 < 0) {
                    nLine1 = L;
                    nVertex1 = v;
                    n1 = N;
                } else if (L == nLine2) {
                    nLine1 = L;
                    nVertex1 = v;
                    return 1;
                } else if (GetLeftmostPnt(pnt1, pnt2, bSide, n1, N)) {
                    nLine1 = L;
                    nVertex1 = v;
                    n1 = N;
                }
            } else if (Same(p, pnt2, dTol)) {
                if (again(nLine2, nVertex2))
                    continue;
                const int bOther = bSide ? 0 : 1;
                const CPoint2D N = neighbour(pnt2, pnt1, bOther);
                if (nLine2 < 0) {
                    nLine2 = L;
                    nVertex2 = v;
                    n2 = N;
                } else if (L == nLine1) {
                    nLine2 = L;
                    nVertex2 = v;
                    return 1;
                } else if (GetLeftmostPnt(pnt2, pnt1, bOther, n2, N)) {
                    nLine2 = L;
                    nVertex2 = v;
                    n2 = N;
                }
            }
        }
    }
    return 1;
}

int CTvNetworkAnalyst::GetNearePackagePointRout(CPoint2D pnt1, CPoint2D pnt2, int bSide, CArray<long, long>& lines)
{
    long L1 = -1, V1 = -1, L2 = -1, V2 = -1;
    const long n = m_ResultLines.GetSize();
    const double dTol = OnePointTolerance(m_pDatasetNetwork);
    if (!GetPntPos(pnt1, pnt2, bSide, L1, V1, L2, V2) || L1 < 0 || L1 >= n)
        return 0;
    // Two outline points that are one point to the network lie on one line.
    if (L1 == L2 || Same(pnt1, pnt2, dTol)) {
        lines.Add(L1);
        return 1;
    }
    if (L2 < 0 || L2 >= n)
        return 0;
    const CGeoLineM& line1 = m_ResultLines[L1];
    const long n1 = line1.GetPointCount();
    CPoint2D S;
    if (V1 == 0)
        S = Last(line1);
    else if (V1 == n1 - 1)
        S = First(line1);
    else
        S = GetLeftmostPnt(pnt1, pnt2, bSide, Beside(line1, V1, -1, dTol), Beside(line1, V1, 1, dTol))
                ? Last(line1)
                : First(line1);
    if (Same(S, pnt2, dTol)) {
        lines.Add(L2);
        return 1;
    }
    const long nRecords = m_SectionLineIndex.GetSize();
    const long base = nRecords - n;
    if (base < 0)
        return 0;
    tagIndex* recs = m_SectionLineIndex.GetData() + base;
    long nArc1 = -1, nArc2 = -1;
    for (long r = 0; r < n; ++r) {
        if (recs[r].nPos == L1 && nArc1 < 0)
            nArc1 = recs[r].nKey;
        if (recs[r].nPos == L2 && nArc2 < 0)
            nArc2 = recs[r].nKey;
    }
    if (nArc1 < 0 || nArc2 < 0)
        return 0;
    q_Sort(recs, n);

    long nArc = nArc1;
    long nLine = L1;
    for (long step = 0; step <= 2 * n; ++step) {
        lines.Add(nLine);
        long nEntry = -1;
        if (!FindLeftArcID(nArc, S, nEntry, nLine, 0))
            return 0;
        nArc = m_SectionLineIndex[nEntry].nKey;
        const CGeoLineM& next = m_ResultLines[nLine];
        S = EndAt(next, S, dTol, true) == 1 ? First(next) : Last(next);
        if (nArc == nArc2) {
            for (long v = 0; v < next.GetPointCount(); ++v) {
                if (Same(At(next, v), pnt2, dTol)) {
                    lines.Add(nLine);
                    return 1;
                }
            }
        }
    }
    PostError(kWalkFailed, __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------
// The turn rule
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::FindLeftArcID(long nArcID, CPoint2D& pntJunction, long& nEntry, long& nLine, int bSide)
{
    const long n = m_ResultLines.GetSize();
    const long base = m_SectionLineIndex.GetSize() - n;
    if (base < 0 || n <= 0)
        return 0;
    const long k = FindIndex(nArcID, m_ArcInfos.GetData(), m_ArcInfos.GetSize());
    if (k < 0)
        return 0;
    const long nF = m_ArcInfos[k].nFNodeID;
    const long nT = m_ArcInfos[k].nTNodeID;
    tagIndex* recs = m_SectionLineIndex.GetData() + base;
    const CPoint2D J = pntJunction;
    const double dTol = OnePointTolerance(m_pDatasetNetwork);
    // A line's end-node pair sits at its own position among the records.
    const auto endNode = [&](long L, bool bLast) -> long {
        const long i = 2 * (base + L) + (bLast ? 1 : 0);
        return i >= 0 && i < m_SectionEndNodes.GetSize() ? m_SectionEndNodes[i] : -1;
    };
    // The first of the listed records whose line has an end at the
    // junction, an end equal to it before one that is only one point with
    // it: its position, with the line and which end (1 last, 0 first).
    const auto lineAtJunction = [&](const CArray<long, long>& positions, bool bLastFirst, long& nRecord, long& nAt,
                                    int& nEnd) {
        for (const double d : {0.0, dTol}) {
            for (int i = 0; i < positions.GetSize(); ++i) {
                const long L = recs[positions[i]].nPos;
                if (L < 0 || L >= n || m_ResultLines[L].GetPointCount() == 0)
                    continue;
                nEnd = EndAt(m_ResultLines[L], J, d, bLastFirst);
                if (nEnd < 0)
                    continue;
                nRecord = positions[i];
                nAt = L;
                return true;
            }
        }
        return false;
    };

    // The incoming line and the vertex before the junction on it.
    CArray<long, long> positions;
    if (FindIndexEx(nArcID, recs, n, positions) != 1)
        return 0;
    long nInRecord = -1;
    long nInLine = -1;
    int nInEnd = -1;
    CPoint2D prev;
    if (!lineAtJunction(positions, true, nInRecord, nInLine, nInEnd))
        return 0;
    if (!NextFromEnd(m_ResultLines[nInLine], nInEnd == 1, dTol, prev))
        return 0;

    // A line that ends inside an arc is a dead end: the walk turns back.
    const long nCur = nLine >= 0 && nLine < n ? nLine : nInLine;
    const CGeoLineM& cur = m_ResultLines[nCur];
    bool bAtLast = cur.GetPointCount() > 0 && Last(cur) == J;
    bool bAtFirst = cur.GetPointCount() > 0 && First(cur) == J;
    if (!bAtLast && !bAtFirst) {
        const int nEnd = EndAt(cur, J, dTol, true);
        bAtLast = nEnd == 1;
        bAtFirst = nEnd == 0;
    }
    if ((bAtLast && endNode(nCur, true) == -1) || (bAtFirst && endNode(nCur, false) == -1)) {
        nEntry = nInRecord + base;
        nLine = nInLine;
        return 1;
    }
    const long nNode = FindIndex(bAtLast ? nT : nF);
    if (nNode < 0 || nNode >= m_AdjLists.GetSize())
        return 0;
    const AdjacencyRecordList* list = ListOf(nNode);
    if (!list)
        return 0;

    // The measure of a way on: the angle at the junction from the incoming
    // line's vertex to the candidate's, turned so that the outermost way has
    // the least.
    const auto measure = [&](const CPoint2D& h) {
        if (CTvOperator::IsPntOnLine(prev, J, h))
            return CTvOperator::IsPntOnLinesect(prev, h, J) ? 180.0 : 360.0;
        double angle = CTvSpatialOperators::GetCosAngle(prev, J, h);
        const bool bTurned = bSide ? CTvOperator::IsPntLeft(prev, J, h) : CTvOperator::IsPntRight(prev, J, h);
        return bTurned ? 360.0 - angle : angle;
    };
    double dBest = 720.0;
    long nBestRecord = -1;
    long nBestLine = -1;
    CPoint2D bestFar;
    for (int32_t r = 0; r < list->m_nCount; ++r) {
        const long S = list->m_pRecords[r].nArcID;
        if (S != nArcID) {
            if (FindIndexEx(S, recs, n, positions) != 1)
                continue;
            long nCandRecord = -1;
            long nCandLine = -1;
            int nCandEnd = -1;
            CPoint2D H, E;
            if (!lineAtJunction(positions, false, nCandRecord, nCandLine, nCandEnd))
                continue;
            const CGeoLineM& line = m_ResultLines[nCandLine];
            if (!NextFromEnd(line, nCandEnd == 1, dTol, H))
                return 0;
            E = nCandEnd == 0 ? Last(line) : First(line);
            const double m = measure(H);
            bool bWins = m < dBest;
            if (!bWins && m == dBest && m != 360.0)
                bWins = measure(bestFar) > measure(E);
            if (bWins) {
                dBest = m;
                nBestRecord = nCandRecord;
                nBestLine = nCandLine;
                bestFar = E;
            }
        } else if (dBest > 360.0) {
            // Turning back along the incoming arc, unless another way wins.
            dBest = 360.0;
            nBestRecord = FindIndex(S, recs, n);
            nBestLine = nBestRecord >= 0 ? recs[nBestRecord].nPos : -1;
            bestFar = prev;
        }
    }
    if (nBestRecord < 0 || nBestRecord >= n || nBestLine < 0 || nBestLine >= n)
        return 0;
    nEntry = nBestRecord + base;
    nLine = nBestLine;
    return 1;
}

// ---------------------------------------------------------------------------
// The walk around the covered network
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetPackLinePnt(CPoint2Ds& points)
{
    points.RemoveAll();
    const long n = m_ResultLines.GetSize();
    const long base = m_SectionLineIndex.GetSize() - n;
    if (n == 0 || base < 0)
        return 0;
    tagIndex* recs = m_SectionLineIndex.GetData() + base;

    // Two lines on one arc whose measures run against each other.
    if (n == 2 && recs[0].nKey == recs[1].nKey) {
        const CGeoLineM& a = m_ResultLines[0];
        const CGeoLineM& b = m_ResultLines[1];
        if (a.GetPointCount() > 0 && b.GetPointCount() > 0) {
            const double a0 = a.GetPoints()[0].z, a1 = a.GetPoints()[a.GetPointCount() - 1].z;
            const double b0 = b.GetPoints()[0].z, b1 = b.GetPoints()[b.GetPointCount() - 1].z;
            const auto append = [&points](const CGeoLineM& line, bool bForward) {
                const long m = line.GetPointCount();
                for (long i = 0; i < m; ++i)
                    points.Add(At(line, bForward ? i : m - 1 - i));
            };
            if (CTvOperator::IsEqual(a0, b1) && CTvOperator::IsEqual(a1, b0)) {
                append(b, true);
                append(a, true);
                append(a, false);
                append(b, false);
                return 1;
            }
            if (CTvOperator::IsEqual(a1, b1) && CTvOperator::IsEqual(a0, b0)) {
                append(b, false);
                append(a, true);
                append(a, false);
                append(b, true);
                return 1;
            }
        }
    }

    const double dTol = OnePointTolerance(m_pDatasetNetwork);
    CPoint2D start;
    int bFlag = 0;
    const long nStartLine = GetTopPntIndex(start, bFlag);
    if (nStartLine < 0 || nStartLine >= n)
        return 0;
    CPoint2D walk = start;
    GetRoutePoint(m_ResultLines[nStartLine], walk, points);
    long nStartArc = -1;
    for (long r = 0; r < n; ++r)
        if (recs[r].nPos == nStartLine) {
            nStartArc = recs[r].nKey;
            break;
        }
    if (nStartArc < 0)
        return 0;
    q_Sort(recs, n);
    long nArc = nStartArc;
    long nLine = nStartLine;
    for (long step = 0; step <= 2 * n; ++step) {
        long nEntry = -1;
        if (!FindLeftArcID(nArc, walk, nEntry, nLine, 1))
            return 0;
        nArc = m_SectionLineIndex[nEntry].nKey;
        GetRoutePoint(m_ResultLines[nLine], walk, points);
        if (Same(walk, start, dTol) && (bFlag ? nArc == nStartArc : nArc != nStartArc))
            return 1;
    }
    PostError(kWalkFailed, __LINE__);
    return 0;
}

long CTvNetworkAnalyst::GetTopPntIndex(CPoint2D& pnt, int& bFlag)
{
    long nBestLine = -1;
    long nBestVertex = -1;
    double dTop = 0.0;
    bFlag = 0;
    // A vertex that is one point with the top vertex without being equal to
    // it is the top vertex again: on another line it ties with it, as the
    // ends of lines that meet at one node do; on the top line itself it
    // changes nothing.
    const double dTol = OnePointTolerance(m_pDatasetNetwork);
    CPoint2D top;
    for (long L = 0; L < m_ResultLines.GetSize(); ++L) {
        const CGeoLineM& line = m_ResultLines[L];
        for (long v = 0; v < line.GetPointCount(); ++v) {
            const CPoint2D p = At(line, v);
            if (nBestLine >= 0 && p != top && Same(p, top, dTol)) {
                if (L != nBestLine)
                    bFlag = 0;
                continue;
            }
            if (nBestLine < 0 || (p.y > dTop && !CTvOperator::IsEqual(p.y, dTop))) {
                nBestLine = L;
                nBestVertex = v;
                dTop = p.y;
                top = p;
                bFlag = 1;
            } else if (CTvOperator::IsEqual(p.y, dTop)) {
                bFlag = 0;
            }
        }
    }
    if (nBestLine < 0)
        return -1;
    const CGeoLineM& best = m_ResultLines[nBestLine];
    const long n = best.GetPointCount();
    if (nBestVertex == 0)
        pnt = First(best);
    else if (nBestVertex == n - 1)
        pnt = Last(best);
    else
        pnt = best.GetPoints()[0].z > best.GetPoints()[n - 1].z ? First(best) : Last(best);
    if (!bFlag) {
        bFlag = 1;
        for (long L = 0; L < m_ResultLines.GetSize() && bFlag; ++L) {
            if (L == nBestLine)
                continue;
            const CGeoLineM& line = m_ResultLines[L];
            for (long v = 0; v < line.GetPointCount(); ++v)
                if (Same(At(line, v), pnt, dTol)) {
                    bFlag = 0;
                    break;
                }
        }
    }
    return nBestLine;
}

int CTvNetworkAnalyst::GetRoutePoint(CGeoLineM line, CPoint2D& pnt, CPoint2Ds& points)
{
    const long n = line.GetPointCount();
    if (n == 0)
        return 1;
    if (EndAt(line, pnt, OnePointTolerance(m_pDatasetNetwork), true) == 1) {
        pnt = First(line);
        for (long i = n - 1; i >= 0; --i)
            points.Add(At(line, i));
    } else {
        pnt = Last(line);
        for (long i = 0; i < n; ++i)
            points.Add(At(line, i));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// All positions of a key
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::FindIndexEx(long nKey, tagIndex* pArray, long nCount, CArray<long, long>& positions)
{
    if (nCount <= 0)
        return -1;
    positions.RemoveAll();
    const long p = FindIndex(nKey, pArray, nCount);
    if (p < 0)
        return 0;
    positions.Add(p);
    for (long i = p - 1; i >= 0 && pArray[i].nKey == nKey; --i)
        positions.Add(i);
    for (long i = p + 1; i < nCount && pArray[i].nKey == nKey; ++i)
        positions.Add(i);
    return 1;
}
