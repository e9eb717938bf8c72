// Route lines: measured lines built from a path's arcs or from a route's
// sections, kept for the route dataset or handed to the client.
//
// Every line measures from 0 at its start (or from its section's measures).
// With an extra field set, the sum of that field over the covered arcs
// travels beside the line in m_ResultLineExtras (section lines also list it
// in m_LineExtraValues), never inside its measures.
#include "network/TvNetworkAnalyst.h"

#include "network/GeoRoute.h"
#include "network/TvNetworkResultRead.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using tv::net::ArcShape;
using tv::net::ArcShapes;

namespace {

// Appends the vertices of the line, in stored order or reversed; the first
// one is left out when it would repeat the last point appended.
void AppendArc(const CGeoLine& line, bool bStoredOrder, std::vector<CPoint3D>& pts)
{
    const CPoint2D* p = line.GetPoints();
    const long n = line.GetPointCount();
    for (long k = 0; k < n; ++k) {
        if (k == 0 && !pts.empty())
            continue;
        const CPoint2D& v = p[bStoredOrder ? k : n - 1 - k];
        pts.emplace_back(v.x, v.y, 0.0);
    }
}

double Clamp100(double d) { return std::min(100.0, std::max(0.0, d)); }

// Appends the vertices lying strictly between the positions b and e
// (percent of the line's length), in the order from b to e.
void AppendBetween(const CGeoLine& line, double b, double e, double dMeasure, std::vector<CPoint3D>& pts)
{
    // The two ends of a single segment never lie strictly between.
    if (line.GetPointCount() <= 2)
        return;
    const std::vector<double> dist = tv::net::VertexDistances(line);
    if (dist.empty())
        return;
    const double len = dist.back();
    const double eps = 1e-9 * std::max(1.0, len);
    const double db = len * b * 0.01;
    const double de = len * e * 0.01;
    const CPoint2D* p = line.GetPoints();
    const long n = line.GetPointCount();
    if (db <= de) {
        for (long k = 0; k < n; ++k)
            if (dist[k] > db + eps && dist[k] < de - eps)
                pts.emplace_back(p[k].x, p[k].y, dMeasure);
    } else {
        for (long k = n - 1; k >= 0; --k)
            if (dist[k] < db - eps && dist[k] > de + eps)
                pts.emplace_back(p[k].x, p[k].y, dMeasure);
    }
}

// A line through the points with measures from 0 to the cost; FALSE for
// fewer than two points.
bool MakeMeasuredLine(std::vector<CPoint3D>& pts, double dCost, CGeoLineM& line)
{
    if (pts.size() < 2 || !line.MakePolyline(pts.data(), static_cast<long>(pts.size())))
        return false;
    line.UpdateMeasure(0, line.GetPointCount() - 1, 0.0, dCost, CGeoLineM::TvMeasureByDistance, 1, 0, 0, 1);
    return true;
}

// The blocks of a count-prefixed list: per block a count, then that many
// IDs. A count running past the list's end takes what is left.
std::vector<CDWordArray> Blocks(const CDWordArray& lists, long nMax)
{
    std::vector<CDWordArray> out;
    int pos = 0;
    while (pos < lists.GetSize() && static_cast<long>(out.size()) < nMax) {
        const long n = static_cast<int32_t>(lists[pos++]);
        CDWordArray block;
        for (long k = 0; k < n && pos < lists.GetSize(); ++k)
            block.Add(lists[pos++]);
        out.push_back(block);
    }
    return out;
}

}  // namespace

void CTvNetworkAnalyst::AddResultLine(CGeoLineM& line, double dExtra)
{
    // Lines added elsewhere without a value count as 0.
    while (m_ResultLineExtras.GetSize() < m_ResultLines.GetSize())
        m_ResultLineExtras.Add(0.0);
    m_ResultLines.Add(std::move(line));
    m_ResultLineExtras.Add(dExtra);
}

void CTvNetworkAnalyst::ClearResultLines()
{
    m_ResultLines.RemoveAll();
    m_ResultLineExtras.RemoveAll();
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetGeoLineM(long nStartNodeID, CDWordArray& arcIDs, double dCost)
{
    if (!m_pDatasetNetwork || arcIDs.GetSize() == 0)
        return 0;
    const std::vector<long> ids = tv::net::ToLongs(arcIDs);
    const CString& strExtra = m_ResultInfo.m_strExtraField;
    ArcShapes shapes;
    if (!shapes.Read(m_pDatasetNetwork, m_strArcIDField, m_strFNodeIDField, m_strTNodeIDField, m_strNodeIDField,
                     strExtra, ids))
        return 0;

    std::vector<CPoint3D> pts;
    double dExtra = 0.0;
    long nCurrent = nStartNodeID;
    for (long nArcID : ids) {
        const ArcShape* arc = shapes.Arc(nArcID);
        const CPoint2D* pFrom = arc ? shapes.NodePoint(arc->nFNode) : nullptr;
        if (!pFrom)
            continue;
        dExtra += arc->dExtra;
        const bool bDrawnForward = tv::net::DrawnFrom(arc->line, *pFrom);
        bool bForward = false;
        if (nCurrent == arc->nFNode) {
            bForward = true;
            nCurrent = arc->nTNode;
        } else {
            nCurrent = arc->nFNode;
        }
        AppendArc(arc->line, bForward == bDrawnForward, pts);
    }

    CGeoLineM line;
    if (!MakeMeasuredLine(pts, dCost, line))
        return 0;
    line.SetID(m_ResultLines.GetSize());
    AddResultLine(line, strExtra.IsEmpty() ? 0.0 : dExtra);
    return 1;
}

int CTvNetworkAnalyst::GetGeoLineM(long nStartNodeID, CDWordArray& arcLists, CArray<double, double>& costs)
{
    const std::vector<CDWordArray> blocks = Blocks(arcLists, costs.GetSize());
    int nResult = 1;
    for (size_t k = 0; k < blocks.size(); ++k) {
        CDWordArray block(blocks[k]);
        if (!GetGeoLineM(nStartNodeID, block, costs[static_cast<int>(k)]))
            nResult = 0;
    }
    return nResult;
}

int CTvNetworkAnalyst::GetGeoLineM(CPoint2D pntStart, CGeoRoute& route, double dCost)
{
    const long nSections = route.GetSectionCount();
    if (!m_pDatasetNetwork || nSections == 0)
        return 0;
    std::vector<long> ids;
    for (long i = 0; i < nSections; ++i)
        ids.push_back(route.GetSectionAt(i).m_nLineID);
    const CString& strExtra = m_ResultInfo.m_strExtraField;
    ArcShapes shapes;
    if (!shapes.Read(m_pDatasetNetwork, m_strArcIDField, m_strFNodeIDField, m_strTNodeIDField, m_strNodeIDField,
                     strExtra, ids))
        return 0;

    std::vector<CPoint3D> pts;
    double dExtra = 0.0;
    CPoint2D prevEnd = pntStart;
    for (long i = 0; i < nSections; ++i) {
        const CGeoSection s = route.GetSectionAt(i);
        const ArcShape* arc = shapes.Arc(s.m_nLineID);
        const CPoint2D* pFrom = arc ? shapes.NodePoint(arc->nFNode) : nullptr;
        if (!pFrom)
            continue;
        // Positions count from the from-node; turn them into positions along
        // the drawn line.
        double f = s.m_dFromPos;
        double t = s.m_dToPos;
        if (!tv::net::DrawnFrom(arc->line, *pFrom)) {
            f = 100.0 - f;
            t = 100.0 - t;
        }
        dExtra += std::fabs(t - f) * 0.01 * arc->dExtra;
        f = Clamp100(f);
        t = Clamp100(t);
        CPoint2D pf;
        CPoint2D pt;
        if (arc->line.GetXYAtPos(f, pf) < 0 || arc->line.GetXYAtPos(t, pt) < 0)
            continue;
        // The piece begins at the cut point nearer to where the line stands.
        const bool bFromFirst = CTvOperator::Distance(pf, prevEnd) <= CTvOperator::Distance(pt, prevEnd);
        const CPoint2D& pBegin = bFromFirst ? pf : pt;
        const CPoint2D& pEnd = bFromFirst ? pt : pf;
        if (pts.empty())
            pts.emplace_back(pBegin.x, pBegin.y, 0.0);
        AppendBetween(arc->line, bFromFirst ? f : t, bFromFirst ? t : f, 0.0, pts);
        pts.emplace_back(pEnd.x, pEnd.y, 0.0);
        prevEnd = pEnd;
    }

    CGeoLineM line;
    if (!MakeMeasuredLine(pts, dCost, line))
        return 0;
    line.SetID(m_ResultLines.GetSize());
    AddResultLine(line, strExtra.IsEmpty() ? 0.0 : dExtra);
    return 1;
}

int CTvNetworkAnalyst::GetGeoLineM(CGeoRoute& route, double /*dCost*/)
{
    // Emptied with their storage kept: a caller that builds the lines of
    // one route after another (an allocation's centres) fills them again.
    m_SectionEndNodes.SetSize(0);
    m_SectionLineMarks.SetSize(0);
    m_SectionLineIndex.SetSize(0);
    m_LineExtraValues.SetSize(0);
    // The section lines of the last call are overwritten in place (their
    // points' storage taken again) and the rest cut off at the end.
    int nLines = 0;
    const long nSections = route.GetSectionCount();
    if (!m_pDatasetNetwork || nSections == 0) {
        m_SectionLines.SetSize(0);
        return 0;
    }

    std::vector<long> ids;
    ids.reserve(static_cast<size_t>(nSections));
    for (long i = 0; i < nSections; ++i) {
        ids.push_back(route.GetSectionAt(i).m_nLineID);
        m_ViaArcIDs.Add(static_cast<DWORD>(ids.back()));
    }
    const CString& strExtra = m_ResultInfo.m_strExtraField;
    ArcShapes shapes;
    std::vector<long> fromNodes;
    if (!shapes.Read(m_pDatasetNetwork, m_strArcIDField, m_strFNodeIDField, m_strTNodeIDField, m_strNodeIDField,
                     strExtra, ids, &fromNodes)) {
        m_SectionLines.SetSize(0);
        return 0;
    }
    for (long nNode : fromNodes)
        m_ViaNodeIDs.Add(static_cast<DWORD>(nNode));

    const long nLineID = m_ResultLines.GetSize() == 0 ? 0 : m_ResultLines[m_ResultLines.GetSize() - 1].GetID() + 1;
    std::vector<CPoint3D> pts;  // one piece at a time
    for (long i = 0; i < nSections; ++i) {
        const CGeoSection s = route.GetSectionAt(i);
        const ArcShape* arc = shapes.Arc(s.m_nLineID);
        const CPoint2D* pFrom = arc ? shapes.NodePoint(arc->nFNode) : nullptr;
        if (!pFrom)
            continue;
        double f = s.m_dFromPos < 0.0 ? 0.0 : s.m_dFromPos;
        double t = s.m_dToPos > 100.0 ? 100.0 : s.m_dToPos;
        if (f > 100.0 || t < 0.0)
            continue;
        const double dStart = Clamp100(f);
        const double dEnd = Clamp100(t);
        // The piece runs from the section's start to its end, so that its
        // measures stand where the section puts them, however the arc is drawn.
        if (!tv::net::DrawnFrom(arc->line, *pFrom)) {
            f = 100.0 - dStart;
            t = 100.0 - dEnd;
        } else {
            f = dStart;
            t = dEnd;
        }
        CPoint2D pf;
        CPoint2D pt;
        if (arc->line.GetXYAtPos(f, pf) < 0 || arc->line.GetXYAtPos(t, pt) < 0)
            continue;
        pts.clear();
        pts.emplace_back(pf.x, pf.y, s.m_dFromMeasure);
        AppendBetween(arc->line, f, t, TV_NO_MEASURE, pts);
        pts.emplace_back(pt.x, pt.y, s.m_dToMeasure);
        CGeoLineM line;
        if (!line.MakePolyline(pts.data(), static_cast<long>(pts.size())))
            continue;
        line.SetID(nLineID);
        line.CaculateNoM(1);

        const double dExtra = strExtra.IsEmpty() ? 0.0 : std::fabs(dEnd - dStart) * 0.01 * arc->dExtra;
        if (!strExtra.IsEmpty())
            m_LineExtraValues.Add(dExtra);
        m_SectionEndNodes.Add(CTvOperator::Is0(dStart) ? arc->nFNode : -1);
        m_SectionEndNodes.Add(CTvOperator::IsEqual(dEnd, 100.0) ? arc->nTNode : -1);
        tagIndex index{static_cast<int32_t>(s.m_nLineID), static_cast<int32_t>(m_ResultLines.GetSize())};
        m_SectionLineIndex.Add(index);
        if (nLines < m_SectionLines.GetSize())
            m_SectionLines[nLines] = line;
        else
            m_SectionLines.Add(line);
        ++nLines;
        AddResultLine(line, dExtra);
    }
    m_SectionLines.SetSize(nLines);
    m_SectionLineMarks.Add(m_ResultLines.GetSize());
    return 1;
}

// ---------------------------------------------------------------------------
// Routes
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetRoute(int bLineIDs)
{
    if (!m_bObjectUse)
        CreateResultRouteDT(m_ResultInfo.m_strRouteName, bLineIDs);
    return 1;
}

int CTvNetworkAnalyst::GetRoute(long nStartNodeID, CDWordArray& arcIDs, double dCost)
{
    GetGeoLineM(nStartNodeID, arcIDs, dCost);
    if (m_bObjectUse && m_ResultLines.GetSize() > 0) {
        m_AllResultLines.Add(m_ResultLines[m_ResultLines.GetSize() - 1]);
        ClearResultLines();
    }
    if (m_ResultInfo.m_nResultFlag & 1)
        CreateResultRouteDT(m_ResultInfo.m_strRouteName, 0);
    return 1;
}

int CTvNetworkAnalyst::GetRoute(const CPoint2D& pntStart, CGeoRoute& route, double dCost)
{
    GetGeoLineM(pntStart, route, dCost);
    if ((m_ResultInfo.m_nResultFlag & 1) && !m_bObjectUse) {
        CreateResultRouteDT(m_ResultInfo.m_strRouteName, 0);
    } else if (m_ResultLines.GetSize() > 0) {
        m_AllResultLines.Add(m_ResultLines[m_ResultLines.GetSize() - 1]);
        ClearResultLines();
    }
    return 1;
}

int CTvNetworkAnalyst::GetRoute(long nStartNodeID, CDWordArray& arcLists, CArray<double, double>& costs)
{
    const std::vector<CDWordArray> blocks = Blocks(arcLists, costs.GetSize());
    for (size_t k = 0; k < blocks.size(); ++k) {
        CDWordArray block(blocks[k]);
        GetRoute(nStartNodeID, block, costs[static_cast<int>(k)]);
    }
    return 1;
}

int CTvNetworkAnalyst::GetRoute(const CPoint2D& pntStart, CArray<CGeoRoute, CGeoRoute&>& routes,
                                CArray<double, double>& costs)
{
    const int n = std::min(routes.GetSize(), costs.GetSize());
    for (int k = 0; k < n; ++k)
        GetRoute(pntStart, routes[k], costs[k]);
    return 1;
}

// ---------------------------------------------------------------------------
// Kept lines
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetCurResultRoute(CGeoLineM& line)
{
    if (m_AllResultLines.GetSize() == 0)
        return 0;
    line = m_AllResultLines[m_AllResultLines.GetSize() - 1];
    ClearResultLines();
    return 1;
}

int CTvNetworkAnalyst::GetAllResultRoute(CArray<CGeoLineM, CGeoLineM&>& lines)
{
    if (m_AllResultLines.GetSize() == 0)
        return 0;
    lines.SetSize(m_AllResultLines.GetSize());
    for (int i = 0; i < m_AllResultLines.GetSize(); ++i)
        lines[i] = m_AllResultLines[i];
    if (m_bObjectUse)
        m_AllResultLines.RemoveAll();
    return 1;
}
