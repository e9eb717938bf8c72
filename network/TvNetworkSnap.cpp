// Snapping points to the network: the arc nearest to a point, the point's
// position along it, the side of the arc it lies on and the end node through
// which a search leaves or enters the arc.
//
// One point is snapped with a bounds query of the node interval around it
// (barrier arcs and barrier nodes respected). Three or more points are
// snapped together: one bounds query over all of them, each stop entered in
// a grid of cells under its own cell and the eight around it, and each
// segment of each arc measured against the stops of the cells it crosses.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkValues.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"
#include "vector/TvValueCondition.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using tv::net::ToID;

namespace {

const double kTolerance = 1e-10;

// The position (percent) lies within dWithin of either end of the arc.
bool NearEnd(double dPercent, double dWithin) { return dPercent <= dWithin || dPercent >= 100.0 - dWithin; }

// A geometry read with a recordset's get-geometry operation, reused from
// record to record and deleted at the end.
struct HeldGeometry {
    CElemGeometry* p = nullptr;
    HeldGeometry() = default;
    HeldGeometry(const HeldGeometry&) = delete;
    HeldGeometry& operator=(const HeldGeometry&) = delete;
    ~HeldGeometry() { delete p; }
    // The current record's line with at least nMin vertices, or null.
    const CGeoLine* Line(CTvRecordset* rs, long nMin)
    {
        if (!rs->GetGeometry(p))
            return nullptr;
        const CGeoLine* line = dynamic_cast<const CGeoLine*>(p);
        return line && line->GetPointCount() >= nMin && line->GetPoints() ? line : nullptr;
    }
};

// The ID held by a field of the current record.
int32_t ReadID(CTvRecordset* rs, const CString& strField)
{
    COleVariant v;
    rs->GetFieldValue(strField, v);
    return ToID(v);
}

// The cell grid of batch snapping. Rows count downwards from the top edge;
// each stop is listed under its own cell and the eight around it that lie
// inside the grid, the lists of all cells held one after the other.
class SnapGrid {
public:
    SnapGrid(const CRect2D& rc, double dInterval, const std::vector<CPoint2D>& points)
        : m_left(rc.left), m_top(rc.top)
    {
        const double w = rc.right - rc.left;
        const double h = rc.top - rc.bottom;
        // The cell edge: at least 1/500 of either side, so the grid has at
        // most 501 × 501 cells.
        m_edge = dInterval;
        if (0.002 * w > m_edge)
            m_edge = 0.002 * w;
        if (0.002 * h > m_edge)
            m_edge = 0.002 * h;
        m_cols = static_cast<long>(std::floor(w / m_edge)) + 1;
        m_rows = static_cast<long>(std::floor(h / m_edge)) + 1;

        // Counting pass, then the lists: (cell key, stop) pairs in key order.
        const size_t nCells = static_cast<size_t>(m_rows) * static_cast<size_t>(m_cols);
        m_start.assign(nCells + 1, 0);
        auto eachCell = [this](const CPoint2D& p, auto&& visit) {
            const long r = Row(p.y), c = Col(p.x);
            for (long dr = -1; dr <= 1; ++dr)
                for (long dc = -1; dc <= 1; ++dc)
                    if (r + dr >= 0 && r + dr < m_rows && c + dc >= 0 && c + dc < m_cols)
                        visit(static_cast<size_t>((r + dr) * m_cols + (c + dc)));
        };
        for (const CPoint2D& p : points)
            eachCell(p, [this](size_t key) { ++m_start[key + 1]; });
        for (size_t i = 0; i < nCells; ++i)
            m_start[i + 1] += m_start[i];
        m_stops.resize(m_start[nCells]);
        std::vector<int32_t> fill(m_start.begin(), m_start.end() - 1);
        for (size_t s = 0; s < points.size(); ++s)
            eachCell(points[s], [&](size_t key) { m_stops[static_cast<size_t>(fill[key]++)] = static_cast<int32_t>(s); });
    }

    // Row and column of a coordinate, clamped to one beyond the grid on
    // either side (such cells hold no stops).
    long Row(double y) const { return Clamp((m_top - y) / m_edge, m_rows); }
    long Col(double x) const { return Clamp((x - m_left) / m_edge, m_cols); }

    // Calls visit(stop) for every stop listed in each cell that the segment
    // a-b touches: the one cell holding both ends, or each cell of the block
    // between the two end cells whose boundary the segment crosses.
    template <class Visit>
    void ForSegment(const CPoint2D& a, const CPoint2D& b, Visit&& visit) const
    {
        const long ra = Row(a.y), ca = Col(a.x), rb = Row(b.y), cb = Col(b.x);
        if (ra == rb && ca == cb) {
            if (ra >= 0 && ra < m_rows && ca >= 0 && ca < m_cols)
                VisitCell(ra * m_cols + ca, visit);
            return;
        }
        const long r0 = std::max(0L, std::min(ra, rb)), r1 = std::min(m_rows - 1, std::max(ra, rb));
        const long c0 = std::max(0L, std::min(ca, cb)), c1 = std::min(m_cols - 1, std::max(ca, cb));
        for (long r = r0; r <= r1; ++r) {
            for (long c = c0; c <= c1; ++c) {
                // The sides in the order top, right, bottom, left.
                const double x0 = m_left + static_cast<double>(c) * m_edge, x1 = x0 + m_edge;
                const double y0 = m_top - static_cast<double>(r) * m_edge, y1 = y0 - m_edge;
                const CPoint2D tl(x0, y0), tr(x1, y0), br(x1, y1), bl(x0, y1);
                CPoint2D x;
                if (CTvOperator::IntersectLineSect(a, b, tl, tr, x) || CTvOperator::IntersectLineSect(a, b, tr, br, x) ||
                    CTvOperator::IntersectLineSect(a, b, br, bl, x) || CTvOperator::IntersectLineSect(a, b, bl, tl, x))
                    VisitCell(r * m_cols + c, visit);
            }
        }
    }

private:
    static long Clamp(double v, long nCount)
    {
        const double f = std::floor(v);
        if (!(f >= -1.0))
            return -1;
        if (f > static_cast<double>(nCount))
            return nCount;
        return static_cast<long>(f);
    }
    template <class Visit>
    void VisitCell(long nKey, Visit& visit) const
    {
        const size_t k = static_cast<size_t>(nKey);
        for (int32_t i = m_start[k]; i < m_start[k + 1]; ++i)
            visit(m_stops[static_cast<size_t>(i)]);
    }

    double m_left, m_top, m_edge;
    long m_cols, m_rows;
    std::vector<int32_t> m_start;  // per cell key, where its stops begin in m_stops
    std::vector<int32_t> m_stops;
};

}  // namespace

// ---------------------------------------------------------------------------
// Measures along a polyline
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::GetDist(long nCount, CPoint2D* pPoints)
{
    double d = 0.0;
    if (!pPoints)
        return d;
    for (long i = 0; i < nCount; ++i)
        d += CTvOperator::Distance(pPoints[i], pPoints[i + 1]);
    return d;
}

double CTvNetworkAnalyst::GetDistToStartNode(const CPoint2D& pnt, const CPoint2D* pPoints, long nCount)
{
    if (!pPoints || nCount < 1)
        return 0.0;
    CPoint2D* pts = const_cast<CPoint2D*>(pPoints);
    auto sq = [&pnt](const CPoint2D& q) { return (q.x - pnt.x) * (q.x - pnt.x) + (q.y - pnt.y) * (q.y - pnt.y); };
    const double d0 = sq(pts[0]);
    if (d0 > -kTolerance && d0 < kTolerance)
        return 0.0;
    const double r0 = std::sqrt(d0);
    double best = d0;
    long k = 0;
    // The nearest vertex, looking only at those within r0 on both axes.
    for (long j = 1; j < nCount; ++j) {
        if (!(std::fabs(pts[j].x - pnt.x) < r0 && std::fabs(pts[j].y - pnt.y) < r0))
            continue;
        const double d = sq(pts[j]);
        if (d > -kTolerance && d < kTolerance)
            return GetDist(j, pts);
        if (d < best) {
            best = d;
            k = j;
        }
    }
    // A segment whose inside is nearer than any vertex.
    for (long i = 0; i + 1 < nCount; ++i) {
        if (pts[i] == pts[i + 1] || !CTvOperator::IsProjectToLineset(pnt, pts[i], pts[i + 1]))
            continue;
        const double dp = CTvOperator::DistPointToLinesect(pts[i], pts[i + 1], pnt);
        if (dp * dp < best) {
            best = dp * dp;
            k = i;
        }
    }
    if (k >= nCount - 1)
        return GetDist(nCount - 1, pts);
    // To vertex k, then on along segment k to the foot of the point.
    double along = GetDist(k, pts);
    if (!(pts[k] == pts[k + 1]) && CTvOperator::IsProjectToLineset(pnt, pts[k], pts[k + 1])) {
        const double dp = CTvOperator::DistPointToLinesect(pts[k], pts[k + 1], pnt);
        const double dk = std::sqrt(sq(pts[k]));
        if (dk > dp)
            along += std::sqrt(dk * dk - dp * dp);
    }
    return along;
}

// ---------------------------------------------------------------------------
// One point
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetAnalyseNode(const CPoint2D& pnt, long& nArcID, long& nNodeID, double& dPercent,
                                      short& nSide)
{
    if (m_dNodeInterval < kTolerance) {
        PostError(13186, __LINE__);
        return 0;
    }
    if (!OpenNetwork())
        return 0;
    const double t = m_dNodeInterval;
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
    def.m_nCursorType = 3;
    def.m_rcBounds = CRect2D(pnt.x - t, pnt.y + t, pnt.x + t, pnt.y - t);
    if (!m_strArcFilter.IsEmpty())
        def.m_strFilter = m_strArcFilter;
    tv::HeldRecordset rs(m_pDatasetNetwork, m_pDatasetNetwork->Query(def));
    if (!rs || rs->IsBOF()) {
        PostError(13187, __LINE__);
        return 0;
    }

    // Barrier arcs are passed over; they are compared by arc ID.
    CDWordArray barrierArcs;
    GetBarrierArcs(barrierArcs);
    std::vector<int32_t> closed;
    for (int i = 0; i < barrierArcs.GetSize(); ++i)
        closed.push_back(static_cast<int32_t>(barrierArcs[i]));
    std::sort(closed.begin(), closed.end());

    // The nearest arc; equal distances keep the record met first.
    bool bFound = false;
    double dBest = 0.0;
    int32_t nBestArc = 0, nFrom = 0, nTo = 0;
    double dLength = 0.0;
    std::vector<CPoint2D> line;
    HeldGeometry geo;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const CGeoLine* pLine = geo.Line(rs.get(), 1);
        if (!pLine)
            continue;
        const double d = CTvOperator::DistPtToLine(pLine->GetPoints(), pLine->GetPointCount(), pnt);
        if (bFound && !(d < dBest))
            continue;
        const int32_t nArc = ReadID(rs.get(), m_strArcIDField);
        if (std::binary_search(closed.begin(), closed.end(), nArc))
            continue;
        bFound = true;
        dBest = d;
        nBestArc = nArc;
        nFrom = ReadID(rs.get(), m_strFNodeIDField);
        nTo = ReadID(rs.get(), m_strTNodeIDField);
        dLength = pLine->GetLength();
        line.assign(pLine->GetPoints(), pLine->GetPoints() + pLine->GetPointCount());
    }
    rs.Release();
    if (!bFound)
        return 0;

    const long n = static_cast<long>(line.size());
    short side = 1;
    if (CTvOperator::IsPntLeft(line.data(), n, pnt))
        side = -1;
    else if (CTvOperator::IsPntOnLine(line.data(), n, pnt))
        side = 0;

    // The from-node's location tells which way the line is drawn.
    CDatasetVector* pNodes = m_pDatasetNetwork->GetNodeDataset();
    if (!pNodes)
        return 0;
    if (!pNodes->IsOpen())
        pNodes->Open();
    CTvQueryDef nodeDef;
    nodeDef.m_strFilter.Format("%s=%d", static_cast<const char*>(tv::FieldInText(pNodes, m_strNodeIDField)),
                               static_cast<int>(nFrom));
    CPoint2D pntFrom;
    {
        tv::HeldRecordset nodes(pNodes, pNodes->Query(nodeDef));
        if (!nodes || nodes->IsBOF())
            return 0;
        nodes->MoveFirst();
        HeldGeometry g;
        const CGeoPoint* pPoint = nodes->GetGeometry(g.p) ? dynamic_cast<const CGeoPoint*>(g.p) : nullptr;
        if (!pPoint)
            return 0;
        pntFrom = pPoint->GetPoint2D();
    }

    const double along = GetDistToStartNode(pnt, line.data(), n);
    const double fraction = dLength > kTolerance ? along / dLength : 0.0;
    const double dS = CTvOperator::Distance(pntFrom, line.front());
    const double dE = CTvOperator::Distance(pntFrom, line.back());
    long node = 0, other = 0;
    const bool bFromStart = dE >= dS;  // the line runs from the from-node
    if (fraction > 0.5) {
        node = bFromStart ? nTo : nFrom;
        side = static_cast<short>(-side);
    } else {
        node = bFromStart ? nFrom : nTo;
    }
    other = node == nTo ? nFrom : nTo;
    double percent = fraction * 100.0;
    if (percent > 50.0)
        percent = 100.0 - percent;

    // A barrier node at the chosen end sends the stop to the other end.
    CDWordArray barrierNodes;
    GetBarrierNodes(barrierNodes);
    bool bNodeClosed = false, bOtherClosed = false;
    for (int i = 0; i < barrierNodes.GetSize(); ++i) {
        const long id = static_cast<int32_t>(barrierNodes[i]);
        bNodeClosed = bNodeClosed || id == node;
        bOtherClosed = bOtherClosed || id == other;
    }
    if (bNodeClosed) {
        if (bOtherClosed)
            return 0;
        node = other;
        percent = 100.0 - percent;
        side = static_cast<short>(-side);
    }
    nArcID = nBestArc;
    nNodeID = node;
    dPercent = std::min(100.0, std::max(0.0, percent));
    nSide = side;
    return 1;
}

int CTvNetworkAnalyst::GetAnalyseNode(const CPoint2D& pnt, tagNodeInfo& info)
{
    long nArcID = 0, nNodeID = 0;
    double dPercent = 0.0;
    short nSide = 0;
    if (!GetAnalyseNode(pnt, nArcID, nNodeID, dPercent, nSide))
        return 0;
    info.m_nArcID = nArcID;
    info.m_nNodeID = nNodeID;
    info.m_nSide = nSide;
    info.m_dPercent = dPercent;
    info.m_pntStop = pnt;
    if (NearEnd(dPercent, 0.1))
        info.m_bOnNode = 1;
    const long k = FindIndex(nArcID, m_ArcInfos.GetData(), m_ArcInfos.GetSize());
    if (k >= 0) {
        info.m_nFNodeID = m_ArcInfos[static_cast<int>(k)].nFNodeID;
        info.m_nTNodeID = m_ArcInfos[static_cast<int>(k)].nTNodeID;
    }
    if (info.m_bOnNode) {
        info.m_dFTImp = 0.0;
        info.m_dTFImp = 0.0;
    } else {
        info.m_dFTImp = GetEdgeImp(nArcID, info.m_nFNodeID, info.m_nTNodeID);
        info.m_dTFImp = GetEdgeImp(nArcID, info.m_nTNodeID, info.m_nFNodeID);
    }
    if ((info.m_dFTImp < 0.0 || info.m_dTFImp < 0.0) && NearEnd(dPercent, 10.0))
        info.m_bOnNode = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// Several points
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetAnalyseNodes(const CPoint2Ds& points, CArray<tagNodeInfo, tagNodeInfo&>& infos)
{
    return SnapBatch(points, infos, FALSE);
}

int CTvNetworkAnalyst::GetAnalyseNodes60(const CPoint2Ds& points, CArray<tagNodeInfo, tagNodeInfo&>& infos)
{
    return SnapBatch(points, infos, TRUE);
}

int CTvNetworkAnalyst::SnapBatch(const CPoint2Ds& points, CArray<tagNodeInfo, tagNodeInfo&>& infos, BOOL b60)
{
    if (m_dNodeInterval < kTolerance) {
        PostError(13186, __LINE__);
        return 0;
    }
    const int nCount = points.GetSize();
    if (nCount <= 0)
        return 0;
    infos.SetSize(nCount);
    if (m_ArcInfos.GetSize() == 0)
        return 0;

    if (nCount <= 2) {
        for (int i = 0; i < nCount; ++i) {
            const CPoint2D& pnt = points[i];
            long nArcID = 0, nNodeID = 0;
            double dPercent = 0.0;
            short nSide = 0;
            if (!GetAnalyseNode(pnt, nArcID, nNodeID, dPercent, nSide))
                return 0;
            tagNodeInfo& info = infos[i];
            info.m_nSide = nSide;
            info.m_nArcID = nArcID;
            info.m_nNodeID = nNodeID;
            info.m_dPercent = dPercent;
            info.m_pntStop = pnt;
            info.m_bOnNode = NearEnd(dPercent, 0.1) ? 1 : 0;
            const long k = FindIndex(nArcID, m_ArcInfos.GetData(), m_ArcInfos.GetSize());
            if (k < 0)
                return 0;
            info.m_nFNodeID = m_ArcInfos[static_cast<int>(k)].nFNodeID;
            info.m_nTNodeID = m_ArcInfos[static_cast<int>(k)].nTNodeID;
            // Position and side are kept as seen from the from-node.
            if (nNodeID == info.m_nTNodeID && info.m_nTNodeID != info.m_nFNodeID) {
                info.m_dPercent = 100.0 - dPercent;
                info.m_nSide = static_cast<short>(-nSide);
            }
            info.m_dFTImp = GetEdgeImp(nArcID, info.m_nFNodeID, info.m_nTNodeID);
            info.m_dTFImp = GetEdgeImp(nArcID, info.m_nTNodeID, info.m_nFNodeID);
        }
        return 1;
    }

    if (!OpenNetwork())
        return 0;
    // One query over the squares of every point.
    const double t = m_dNodeInterval;
    std::vector<CPoint2D> pts(points.GetData(), points.GetData() + nCount);
    CRect2D rc(pts[0].x - t, pts[0].y + t, pts[0].x + t, pts[0].y - t);
    for (const CPoint2D& p : pts) {
        rc.left = std::min(rc.left, p.x - t);
        rc.right = std::max(rc.right, p.x + t);
        rc.bottom = std::min(rc.bottom, p.y - t);
        rc.top = std::max(rc.top, p.y + t);
    }
    // A coordinate that is not a finite number, or a window too wide for
    // doubles, gives no grid.
    for (const CPoint2D& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return 0;
    if (!std::isfinite(rc.right - rc.left) || !std::isfinite(rc.top - rc.bottom))
        return 0;
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
    def.m_nCursorType = 3;
    def.m_rcBounds = rc;
    def.m_aFields.Add(tv::FieldInText(m_pDatasetNetwork, m_strArcIDField));
    if (!b60 && !m_strArcFilter.IsEmpty())
        def.m_strFilter = m_strArcFilter;
    tv::HeldRecordset rs(m_pDatasetNetwork, m_pDatasetNetwork->Query(def));
    if (!rs || rs->IsBOF() || rs->GetRecordCount() < 1)
        return 0;

    const SnapGrid grid(rc, t, pts);
    infos.RemoveAll();
    infos.SetSize(nCount);
    tagNodeInfo* out = infos.GetData();
    const tagArcInfo* arcs = m_ArcInfos.GetData();
    const long nArcs = m_ArcInfos.GetSize();

    HeldGeometry geo;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const CGeoLine* pLine = geo.Line(rs.get(), 2);
        if (!pLine)
            continue;
        // An arc that the model does not hold (built before the data
        // changed, or under another arc filter) is no candidate.
        const int32_t nArcID = ReadID(rs.get(), m_strArcIDField);
        const long k = FindIndex(nArcID, arcs, nArcs);
        if (k < 0)
            continue;
        const tagArcInfo& arc = arcs[k];
        const CPoint2D* v = pLine->GetPoints();
        const long n = pLine->GetPointCount();
        const double dLength = pLine->GetLength();
        double before = 0.0;  // length of the segments before segment i
        for (long i = 0; i + 1 < n; ++i) {
            const CPoint2D& a = v[i];
            const CPoint2D& b = v[i + 1];
            grid.ForSegment(a, b, [&](int32_t s) {
                tagNodeInfo& info = out[s];
                double along = 0.0;
                const double d = CTvOperator::DistPtToLinesect(a, b, pts[static_cast<size_t>(s)], along);
                if (info.m_dDistance >= 0.0 && !(info.m_dDistance > d))
                    return;
                info.m_dDistance = d;
                info.m_nArcID = arc.nArcID;
                info.m_nFNodeID = arc.nFNodeID;
                info.m_nTNodeID = arc.nTNodeID;
                const double p = dLength > kTolerance ? (before + along) / dLength * 100.0 : 0.0;
                info.m_dPercent = std::min(100.0, std::max(0.0, p));
                if (std::fabs(d) < kTolerance)
                    info.m_nSide = 0;
                else
                    info.m_nSide = CTvOperator::IsPntLeft(a, b, pts[static_cast<size_t>(s)]) ? -1 : 1;
                // The nearer end of the line, for choosing the node.
                info.m_pntStop = info.m_dPercent > 50.0 ? v[n - 1] : v[0];
            });
            before += CTvOperator::Distance(a, b);
        }
    }
    rs.Release();

    if (!GetNodeInfo(infos))
        return 0;
    for (int i = 0; i < nCount; ++i)
        out[i].m_pntStop = pts[static_cast<size_t>(i)];
    if (b60) {
        // A stop near an end of an arc that cannot be run one way is taken
        // to stand on that end's node.
        for (int i = 0; i < nCount; ++i)
            if ((out[i].m_dFTImp < 0.0 || out[i].m_dTFImp < 0.0) && NearEnd(out[i].m_dPercent, 10.0))
                out[i].m_bOnNode = 1;
    }
    return 1;
}

int CTvNetworkAnalyst::GetNodeInfo(CArray<tagNodeInfo, tagNodeInfo&>& infos)
{
    const int nCount = infos.GetSize();
    if (nCount <= 0)
        return 0;
    tagNodeInfo* out = infos.GetData();
    for (int i = 0; i < nCount; ++i)
        if (NearEnd(out[i].m_dPercent, 0.1))
            out[i].m_bOnNode = 1;
    for (int i = 0; i < nCount; ++i)
        if (out[i].m_dDistance < -kTolerance)
            return 0;  // a stop that found no arc

    CDatasetVector* pNodes = m_pDatasetNetwork ? m_pDatasetNetwork->GetNodeDataset() : nullptr;
    if (!pNodes)
        return 0;
    if (!pNodes->IsOpen())
        pNodes->Open();
    std::vector<long> ids;
    ids.reserve(2 * static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) {
        ids.push_back(out[i].m_nFNodeID);
        ids.push_back(out[i].m_nTNodeID);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::pair<int32_t, CPoint2D>> where;
    {
        tv::HeldRecordset rs(pNodes, pNodes->QueryWithIDs(m_strNodeIDField, ids.data(), static_cast<long>(ids.size()),
                                                          3, 0));
        if (!rs || rs->IsBOF() || rs->GetRecordCount() < 1)
            return 0;
        where.reserve(static_cast<size_t>(rs->GetRecordCount()));
        HeldGeometry geo;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const CGeoPoint* pPoint = rs->GetGeometry(geo.p) ? dynamic_cast<const CGeoPoint*>(geo.p) : nullptr;
            if (pPoint)
                where.emplace_back(ReadID(rs.get(), m_strNodeIDField), pPoint->GetPoint2D());
        }
    }
    std::sort(where.begin(), where.end(),
              [](const std::pair<int32_t, CPoint2D>& a, const std::pair<int32_t, CPoint2D>& b) { return a.first < b.first; });
    auto find = [&where](long id) -> const CPoint2D* {
        auto it = std::lower_bound(where.begin(), where.end(), id,
                                   [](const std::pair<int32_t, CPoint2D>& e, long key) { return e.first < key; });
        return it != where.end() && it->first == id ? &it->second : nullptr;
    };

    for (int i = 0; i < nCount; ++i) {
        tagNodeInfo& info = out[i];
        const CPoint2D* pFrom = find(info.m_nFNodeID);
        const CPoint2D* pTo = find(info.m_nTNodeID);
        // A stop whose arc ends at a node that the node dataset lacks gets no
        // end node to search from.
        if (!pFrom || !pTo)
            return 0;
        // m_pntStop is the line's end nearer the stop: its first vertex for a
        // position up to 50 %, else its last one.
        const double dFrom = CTvOperator::Distance(info.m_pntStop, *pFrom);
        const double dTo = CTvOperator::Distance(info.m_pntStop, *pTo);
        info.m_nNodeID = dTo <= dFrom ? info.m_nTNodeID : info.m_nFNodeID;
        // Position and side were measured along the line's drawing; a line
        // drawn from its to-node has them turned to the from-node.
        const bool bAtFirst = !(info.m_dPercent > 50.0);
        const bool bReversed = info.m_nFNodeID != info.m_nTNodeID && (bAtFirst ? dTo < dFrom : dFrom < dTo);
        if (bReversed) {
            info.m_dPercent = 100.0 - info.m_dPercent;
            info.m_nSide = static_cast<short>(-info.m_nSide);
        }
        if (!info.m_bOnNode && info.m_dDistance >= -kTolerance) {
            info.m_dFTImp = GetEdgeImp(info.m_nArcID, info.m_nFNodeID, info.m_nTNodeID);
            info.m_dTFImp = GetEdgeImp(info.m_nArcID, info.m_nTNodeID, info.m_nFNodeID);
        }
    }
    return 1;
}
