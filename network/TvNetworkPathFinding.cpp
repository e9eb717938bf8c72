// Path finding: a journey through stops given as node IDs or as points, one
// leg from each stop to the next. The legs are collected into the journey's
// arcs and nodes (a node shared by two legs listed once) and the leg costs,
// the results that the result flags ask for are written, and the journey is
// kept in the via lists for later queries.
//
// A leg that cannot be run makes the whole call answer -1.0 before anything
// is written.
#include "network/TvNetworkAnalyst.h"

#include "network/GeoRoute.h"
#include "network/TvNetworkJourney.h"
#include "tvbase/Point2Ds.h"

#include <cmath>

namespace {

long Id(DWORD v) { return static_cast<long>(static_cast<int32_t>(v)); }

bool IsZero(double d) { return d > -TV_TOLERANCE && d < TV_TOLERANCE; }

// A stop's arc may be run from its from-node (forward) or from its to-node
// (backward) when that whole-arc cost is positive or zero.
bool PassableForward(const tagNodeInfo& r) { return r.m_dFTImp > 0.0 || IsZero(r.m_dFTImp); }
bool PassableBackward(const tagNodeInfo& r) { return r.m_dTFImp > 0.0 || IsZero(r.m_dTFImp); }

CGeoSection Section(long nArcID, double dFrom, double dTo)
{
    CGeoSection s;
    s.m_nLineID = nArcID;
    s.m_dFromPos = dFrom;
    s.m_dToPos = dTo;
    return s;
}

}  // namespace

double tv::net::LegSections(const tagNodeInfo& S, const tagNodeInfo& T, double m, CDWordArray& arcIDs, CDWordArray& nodeIDs,
                   CArray<CGeoSection, CGeoSection&>& out)
{
    out.RemoveAll();
    double cost = m;
    if (arcIDs.GetSize() == 0 || nodeIDs.GetSize() == 0)
        return cost;
    // The start of the leg.
    if (S.m_bOnNode) {
        CGeoSection s = Section(Id(arcIDs[0]), 0.0, 100.0);
        out.Add(s);
    } else if (Id(nodeIDs[0]) == S.m_nNodeID && Id(arcIDs[0]) != S.m_nArcID) {
        const double p = S.m_dPercent;
        CGeoSection s;
        if (Id(nodeIDs[0]) == S.m_nFNodeID) {
            s = Section(S.m_nArcID, 0.0, p);
            cost += S.m_dTFImp * p * 0.01;
        } else {
            s = Section(S.m_nArcID, p, 100.0);
            cost += (100.0 - p) * S.m_dFTImp * 0.01;
        }
        out.Add(s);
        arcIDs.InsertAt(0, static_cast<DWORD>(S.m_nArcID));
        CGeoSection w = Section(Id(arcIDs[1]), 0.0, 100.0);
        out.Add(w);
    } else {
        const double p = S.m_dPercent;
        CGeoSection s;
        if (Id(nodeIDs[0]) == S.m_nFNodeID) {
            s = Section(Id(arcIDs[0]), p, 100.0);
            cost -= S.m_dFTImp * p * 0.01;
        } else {
            s = Section(Id(arcIDs[0]), 0.0, p);
            cost -= (100.0 - p) * S.m_dTFImp * 0.01;
        }
        out.Add(s);
        nodeIDs.RemoveAt(0);
    }
    // Every further arc whole.
    for (int i = out.GetSize(); i < arcIDs.GetSize(); ++i) {
        CGeoSection w = Section(Id(arcIDs[i]), 0.0, 100.0);
        out.Add(w);
    }
    // The end of the leg.
    if (!T.m_bOnNode && nodeIDs.GetSize() > 0) {
        const long nLast = Id(nodeIDs[nodeIDs.GetSize() - 1]);
        const double p = T.m_dPercent;
        if (nLast == T.m_nNodeID && Id(arcIDs[arcIDs.GetSize() - 1]) != T.m_nArcID) {
            CGeoSection s;
            if (nLast == T.m_nFNodeID) {
                s = Section(T.m_nArcID, 0.0, p);
                cost += T.m_dFTImp * p * 0.01;
            } else {
                s = Section(T.m_nArcID, p, 100.0);
                cost += (100.0 - p) * T.m_dTFImp * 0.01;
            }
            out.Add(s);
            arcIDs.Add(static_cast<DWORD>(T.m_nArcID));
        } else {
            CGeoSection& s = out[out.GetSize() - 1];
            if (nLast == T.m_nFNodeID) {
                s.m_dFromPos = p;
                cost -= T.m_dTFImp * p * 0.01;
            } else {
                s.m_dToPos = p;
                cost -= (100.0 - p) * T.m_dFTImp * 0.01;
            }
            nodeIDs.RemoveAt(nodeIDs.GetSize() - 1);
        }
    }
    return cost;
}

namespace {

using tv::net::LegSections;

}  // namespace

// ---------------------------------------------------------------------------
// One leg between snapped stops
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindPath(tagNodeInfo& start, tagNodeInfo& end, CGeoRoute& route, CDWordArray& arcIDs,
                                   CDWordArray& nodeIDs, int bLeastArcs, int bSections)
{
    return FindPath60(start, end, route, arcIDs, nodeIDs, bLeastArcs, bSections);
}

double CTvNetworkAnalyst::FindPath60(tagNodeInfo& S, tagNodeInfo& T, CGeoRoute& route, CDWordArray& arcIDs,
                                     CDWordArray& nodeIDs, int bLeastArcs, int)
{
    // Two stops standing on one node: the leg runs nowhere.
    if (S.m_bOnNode && T.m_bOnNode && S.m_nNodeID == T.m_nNodeID) {
        arcIDs.RemoveAll();
        nodeIDs.RemoveAll();
        if (bLeastArcs) {
            m_LegNodeIDs.RemoveAll();
            m_LegArcIDs.RemoveAll();
        }
        return FindIndex(S.m_nNodeID) >= 0 ? 0.0 : -1.0;
    }
    if (!bLeastArcs)
        return ShortestPathFromNodeInfo(S, T, arcIDs, nodeIDs, route);

    arcIDs.RemoveAll();
    nodeIDs.RemoveAll();
    const bool bSameArc = S.m_nArcID == T.m_nArcID;
    bool bByPercent = bSameArc;
    if (!bByPercent && (S.m_bOnNode != 0) != (T.m_bOnNode != 0)) {
        if (S.m_bOnNode)
            bByPercent = S.m_nNodeID == T.m_nFNodeID || S.m_nNodeID == T.m_nTNodeID;
        else
            bByPercent = T.m_nNodeID == S.m_nFNodeID || T.m_nNodeID == S.m_nTNodeID;
    }
    if (!bByPercent) {
        // Leave the start's arc by an end that may be reached from the stop,
        // enter the end's arc by an end from which the stop may be reached.
        // An arc that can be run in neither direction cannot be left or
        // entered: the leg cannot be run.
        if (!S.m_bOnNode) {
            if (PassableForward(S))
                S.m_nNodeID = S.m_nTNodeID;
            else if (PassableBackward(S))
                S.m_nNodeID = S.m_nFNodeID;
            else
                return -1.0;
        }
        if (!T.m_bOnNode) {
            if (PassableForward(T))
                T.m_nNodeID = T.m_nFNodeID;
            else if (PassableBackward(T))
                T.m_nNodeID = T.m_nTNodeID;
            else
                return -1.0;
        }
    } else {
        if (IsZero(S.m_dPercent - T.m_dPercent))
            return 0.0;
        if (bSameArc) {
            const bool bBefore = S.m_dPercent < T.m_dPercent;
            if (!S.m_bOnNode)
                S.m_nNodeID = bBefore ? S.m_nFNodeID : S.m_nTNodeID;
            if (!T.m_bOnNode)
                T.m_nNodeID = bBefore ? T.m_nTNodeID : T.m_nFNodeID;
        } else if (!S.m_bOnNode) {
            if (T.m_nNodeID == S.m_nFNodeID) {
                if (!IsZero(T.m_dPercent))
                    T.m_dPercent = 0.0;
                S.m_nNodeID = S.m_nTNodeID;
            } else {
                if (!IsZero(T.m_dPercent - 100.0))
                    T.m_dPercent = 100.0;
                S.m_nNodeID = S.m_nFNodeID;
            }
        } else {
            if (S.m_nNodeID == T.m_nFNodeID) {
                S.m_dPercent = 0.0;
                T.m_nNodeID = T.m_nTNodeID;
            } else {
                S.m_dPercent = 100.0;
                T.m_nNodeID = T.m_nFNodeID;
            }
        }
    }

    m_LegNodeIDs.RemoveAll();
    m_LegArcIDs.RemoveAll();
    if (bSameArc && S.m_nNodeID == T.m_nNodeID && IsZero(S.m_dPercent - T.m_dPercent))
        return 0.0;

    double m;
    if (m_bTRNOpen) {
        m = ShortestPathWithTRN(S.m_nNodeID, T.m_nNodeID, arcIDs, nodeIDs,
                                S.m_bOnNode ? -S.m_nArcID : S.m_nArcID, T.m_bOnNode ? -T.m_nArcID : T.m_nArcID);
    } else {
        m = LeastArcsPath(S.m_nNodeID, T.m_nNodeID, arcIDs, nodeIDs);
    }

    // A path of zero cost over zero-cost arcs is a path as well.
    if (m >= TV_TOLERANCE || (m > -TV_TOLERANCE && arcIDs.GetSize() > 0)) {
        CArray<CGeoSection, CGeoSection&> sections;
        const double cost = LegSections(S, T, m, arcIDs, nodeIDs, sections);
        for (int i = 0; i < sections.GetSize(); ++i)
            route.Add(sections[i]);
        m_LegNodeIDs.Copy(nodeIDs);
        m_LegArcIDs.Copy(arcIDs);
        // Extend the node list by the outer end of each partial arc.
        const tagArcInfo* arcs = m_ArcInfos.GetData();
        const long n = m_ArcInfos.GetSize();
        if (!S.m_bOnNode && arcIDs.GetSize() > 0 && nodeIDs.GetSize() > 0) {
            const long k = FindIndex(Id(arcIDs[0]), arcs, n);
            const long first = Id(nodeIDs[0]);
            if (k >= 0 && arcs[k].nFNodeID == first)
                m_LegNodeIDs.InsertAt(0, static_cast<DWORD>(arcs[k].nTNodeID));
            else if (k >= 0 && arcs[k].nTNodeID == first)
                m_LegNodeIDs.InsertAt(0, static_cast<DWORD>(arcs[k].nFNodeID));
        }
        if (!T.m_bOnNode && arcIDs.GetSize() > 0 && nodeIDs.GetSize() > 0) {
            const long k = FindIndex(Id(arcIDs[arcIDs.GetSize() - 1]), arcs, n);
            const long last = Id(nodeIDs[nodeIDs.GetSize() - 1]);
            if (k >= 0 && arcs[k].nFNodeID == last)
                m_LegNodeIDs.Add(static_cast<DWORD>(arcs[k].nTNodeID));
            else if (k >= 0 && arcs[k].nTNodeID == last)
                m_LegNodeIDs.Add(static_cast<DWORD>(arcs[k].nFNodeID));
        }
        return cost;
    }
    if (m < TV_TOLERANCE && S.m_nNodeID == T.m_nNodeID) {
        // The leg runs over the node between the two arcs.
        CGeoSection a = Section(S.m_nArcID, S.m_dPercent, 100.0);
        CGeoSection b = Section(T.m_nArcID, 0.0, T.m_dPercent);
        route.Add(a);
        route.Add(b);
        arcIDs.RemoveAll();
        nodeIDs.RemoveAll();
        arcIDs.Add(static_cast<DWORD>(S.m_nArcID));
        arcIDs.Add(static_cast<DWORD>(T.m_nArcID));
        nodeIDs.Add(static_cast<DWORD>(S.m_nTNodeID));
        return (100.0 - S.m_dPercent) * S.m_dFTImp * 0.01 + T.m_dFTImp * T.m_dPercent * 0.01;
    }
    return m;
}

// ---------------------------------------------------------------------------
// Two points
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindPath(const CPoint2D& pntFrom, const CPoint2D& pntTo, CGeoRoute& route,
                                   CDWordArray& arcIDs, CDWordArray& nodeIDs, int bLeastArcs, int bSections)
{
    if (IsZero(pntFrom.x - pntTo.x) && IsZero(pntFrom.y - pntTo.y)) {
        m_StopSides.Add(-2);
        return 0.0;
    }
    // Each point as a stop on its arc, its position from the from-node.
    tagNodeInfo stop[2];
    const CPoint2D* pnts[2] = {&pntFrom, &pntTo};
    for (int i = 0; i < 2; ++i) {
        tagNodeInfo& r = stop[i];
        long nArc = 0;
        long nNode = 0;
        double dPercent = 0.0;
        short nSide = 0;
        if (!GetAnalyseNode(*pnts[i], nArc, nNode, dPercent, nSide))
            return -1.0;
        const long k = FindIndex(nArc, m_ArcInfos.GetData(), m_ArcInfos.GetSize());
        if (k < 0)
            return -1.0;
        r.m_nArcID = nArc;
        r.m_nNodeID = nNode;
        r.m_nSide = nSide;
        r.m_pntStop = *pnts[i];
        r.m_nFNodeID = m_ArcInfos[k].nFNodeID;
        r.m_nTNodeID = m_ArcInfos[k].nTNodeID;
        r.m_dPercent = nNode == r.m_nTNodeID ? 100.0 - dPercent : dPercent;
        r.m_dFTImp = GetEdgeImp(nArc, r.m_nFNodeID, r.m_nTNodeID);
        r.m_dTFImp = GetEdgeImp(nArc, r.m_nTNodeID, r.m_nFNodeID);
    }
    tagNodeInfo& S = stop[0];
    tagNodeInfo& T = stop[1];

    arcIDs.RemoveAll();
    nodeIDs.RemoveAll();
    double m;
    if (m_bTRNOpen)
        m = ShortestPathP(S.m_nNodeID, T.m_nNodeID, arcIDs, nodeIDs, S.m_nArcID, T.m_nArcID, TRUE);
    else if (bLeastArcs)
        m = LeastArcsPath(S.m_nNodeID, T.m_nNodeID, arcIDs, nodeIDs);
    else
        m = ShortestPath(S.m_nNodeID, T.m_nNodeID, arcIDs, nodeIDs);
    if (m < -TV_TOLERANCE)
        return m;

    CArray<CGeoSection, CGeoSection&> sections;
    double cost;
    if (m >= TV_TOLERANCE || arcIDs.GetSize() > 0) {
        cost = LegSections(S, T, m, arcIDs, nodeIDs, sections);
    } else {
        // Both stops leave their arcs by one node.
        const double a = S.m_nNodeID == S.m_nTNodeID ? (100.0 - S.m_dPercent) * S.m_dFTImp : S.m_dPercent * S.m_dTFImp;
        const double b = T.m_nNodeID == T.m_nFNodeID ? T.m_dPercent * T.m_dFTImp : (100.0 - T.m_dPercent) * T.m_dTFImp;
        cost = (a + b) * 0.01;
        CGeoSection sa = S.m_nNodeID == S.m_nTNodeID ? Section(S.m_nArcID, S.m_dPercent, 100.0)
                                                     : Section(S.m_nArcID, S.m_dPercent, 0.0);
        CGeoSection sb = T.m_nNodeID == T.m_nFNodeID ? Section(T.m_nArcID, 0.0, T.m_dPercent)
                                                     : Section(T.m_nArcID, 100.0, T.m_dPercent);
        sections.Add(sa);
        sections.Add(sb);
        arcIDs.Add(static_cast<DWORD>(S.m_nArcID));
        arcIDs.Add(static_cast<DWORD>(T.m_nArcID));
        nodeIDs.Add(static_cast<DWORD>(S.m_nNodeID));
    }
    if (bSections) {
        for (int i = 0; i < sections.GetSize(); ++i)
            route.Add(sections[i]);
        m_StopSides.Add(S.m_nSide);
        m_StopSides.Add(T.m_nSide);
    }
    return cost;
}

// ---------------------------------------------------------------------------
// The journeys
// ---------------------------------------------------------------------------
namespace {

// Under MTSP use the lists grow by the journey, prefixed by its count.
void KeepJourney(CDWordArray& kept, const CDWordArray& journey, bool bAppend)
{
    if (bAppend) {
        kept.Add(static_cast<DWORD>(journey.GetSize()));
        kept.Append(journey);
    } else {
        kept.Copy(journey);
    }
}

// Appends a leg's lists to the journey's, dropping the leg's first node
// when it is the journey's last one.
void AppendLeg(CDWordArray& journeyArcs, CDWordArray& journeyNodes, CDWordArray& legArcs, CDWordArray& legNodes,
               CArray<long, long>& arcCounts, CArray<long, long>& nodeCounts)
{
    if (journeyNodes.GetSize() > 0 && legNodes.GetSize() > 0 &&
        journeyNodes[journeyNodes.GetSize() - 1] == legNodes[0])
        legNodes.RemoveAt(0);
    journeyArcs.Append(legArcs);
    journeyNodes.Append(legNodes);
    arcCounts.Add(legArcs.GetSize());
    nodeCounts.Add(legNodes.GetSize());
}

}  // namespace

void CTvNetworkAnalyst::RebuildForward()
{
    if (!m_bReverse)
        return;
    m_bReverse = FALSE;
    m_bNetEnvModified = TRUE;
    m_bTRNModified = TRUE;
    CreateAdjMatrix();
    CreateTRN();
}

void CTvNetworkAnalyst::DropUnwrittenResultLines()
{
    // Route lines stay kept only while their route dataset cannot be
    // written; a new search writes its own lines alone.
    ClearResultLines();
    m_SectionLineIndex.RemoveAll();
    m_SectionLines.RemoveAll();
}

double CTvNetworkAnalyst::NodeJourney(const CDWordArray& stopIDs, JourneyLegs& legs)
{
    RebuildForward();
    DropUnwrittenResultLines();
    const long nStops = stopIDs.GetSize();
    // No stop: no journey, nothing to write.
    if (nStops <= 0)
        return 0.0;

    double total = 0.0;
    AssignIniMemory();
    CDWordArray arcs;
    CDWordArray nodes;
    CArray<long, long> arcCounts;
    CArray<long, long> nodeCounts;
    CArray<double, double> legCosts;
    for (long i = 1; i < nStops; ++i) {
        CDWordArray legArcs;
        CDWordArray legNodes;
        const long from = Id(stopIDs[i - 1]);
        const long to = Id(stopIDs[i]);
        double c;
        if (from == to)
            c = FindIndex(from) >= 0 ? 0.0 : -1.0;  // a stop repeated: the leg runs nowhere
        else
            c = legs.NodeLeg(from, to, legArcs, legNodes);
        if (c < 0.0) {
            ReleaseMemory();
            return -1.0;
        }
        legCosts.Add(c);
        total += c;
        legs.LegDone(c);
        AppendLeg(arcs, nodes, legArcs, legNodes, arcCounts, nodeCounts);
    }
    ReleaseMemory();

    if (IsRoute())
        GetRoute(Id(stopIDs[0]), arcs, total);
    if (IsPathGuide())
        MakePathGuide(nodes, arcs, stopIDs);
    if (IsPathTable())
        GetPathTable(nodes, arcs);
    if (IsViaNode())
        GetViaNode(nodes, nodeCounts);
    if (IsViaEdge())
        GetViaEdge(arcs, arcCounts);
    if (IsStops()) {
        CDWordArray stops;
        stops.Copy(stopIDs);
        GetStops(stops, legCosts);
    }

    KeepJourney(m_ViaArcIDs, arcs, m_bMTSPUse != 0);
    KeepJourney(m_ViaNodeIDs, nodes, m_bMTSPUse != 0);
    if (!m_bMTSPUse)
        m_LegCosts.Copy(legCosts);
    return total;
}

double CTvNetworkAnalyst::PointJourney(const CPoint2Ds& points, JourneyLegs& legs)
{
    RebuildForward();
    DropUnwrittenResultLines();
    if (!m_bMTSPUse) {
        m_ViaArcIDs.RemoveAll();
        m_ViaNodeIDs.RemoveAll();
    }
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    const int bSnapped = legs.bTimeDependent ? GetAnalyseNodes(points, stops) : GetAnalyseNodes60(points, stops);
    if (!bSnapped)
        return 0.0;
    const long nStops = stops.GetSize();

    double total = 0.0;
    // Work arrays of the size the legs' searches use: per node for searches
    // over node labels, per arc state for those between snapped stops.
    if (legs.bNodeWork)
        AssignIniMemory();
    else
        AssignIniMemory(2 * static_cast<long>(m_ArcInfos.GetSize()) + 2);
    CGeoRoute route(m_pDatasetNetwork);
    CGeoRoute legRoute(m_pDatasetNetwork);
    CDWordArray arcs;
    CDWordArray nodes;
    CArray<long, long> arcCounts;
    CArray<long, long> nodeCounts;
    CArray<double, double> legCosts;
    CDWordArray guideNodes;
    CDWordArray guideArcs;
    for (long i = 1; i < nStops; ++i) {
        CDWordArray legArcs;
        CDWordArray legNodes;
        const double c = legs.PointLeg(stops[i - 1], stops[i], legRoute, legArcs, legNodes);
        guideArcs.Add(static_cast<DWORD>(legArcs.GetSize()));
        guideArcs.Append(legArcs);
        guideNodes.Add(static_cast<DWORD>(legNodes.GetSize()));
        guideNodes.Append(legNodes);
        if (c < 0.0) {
            ReleaseMemory();
            return -1.0;
        }
        legCosts.Add(c);
        total += c;
        legs.LegDone(c);
        for (long s = 0; s < legRoute.GetSectionCount(); ++s) {
            CGeoSection sec = legRoute.GetSectionAt(s);
            route.Add(sec);
        }
        legRoute.RemoveAllSection();
        // A time-dependent leg that starts on the arc the journey ends on
        // lists it once.
        if (legs.bTimeDependent && arcs.GetSize() > 0 && legArcs.GetSize() > 0 &&
            arcs[arcs.GetSize() - 1] == legArcs[0])
            legArcs.RemoveAt(0);
        AppendLeg(arcs, nodes, legArcs, legNodes, arcCounts, nodeCounts);
    }
    ReleaseMemory();

    if (IsRoute())
        GetRoute(points[0], route, total);
    if (IsPathGuide()) {
        if (legs.bTimeDependent)
            MakePathGuide(stops, guideNodes, guideArcs, nStops - 1);
        else
            MakePathGuide60(stops, guideNodes, guideArcs, nStops - 1);
    }
    // The journey's ends lie inside arcs: the table writer completes the
    // node list with the far nodes of the end arcs.
    if (IsPathTable())
        GetPointsPathTable(nodes, arcs);
    if (IsViaNode())
        GetViaNode(nodes, nodeCounts);
    if (IsViaEdge())
        GetViaEdge(arcs, arcCounts);
    if (IsStops()) {
        // The stops are numbered 1..count in input order, or by a stored
        // visiting order that covers the legs (count - 1 entries at least,
        // its first entry closing it when it has one entry fewer than the
        // stops).
        CDWordArray numbers;
        const long nOrder = m_StopOrder.GetSize();
        if (nOrder > 0 && nOrder >= nStops - 1) {
            if (nOrder < nStops)
                m_StopOrder.Add(m_StopOrder[0]);
            for (int i = 0; i < m_StopOrder.GetSize(); ++i)
                numbers.Add(m_StopOrder[i] + 1);
        } else {
            for (long i = 0; i < nStops; ++i)
                numbers.Add(static_cast<DWORD>(i + 1));
        }
        GetStops(numbers, legCosts);
    }

    KeepJourney(m_ViaArcIDs, arcs, m_bMTSPUse != 0);
    KeepJourney(m_ViaNodeIDs, nodes, m_bMTSPUse != 0);
    if (!m_bMTSPUse)
        m_LegCosts.Copy(legCosts);
    return total;
}

double CTvNetworkAnalyst::FindPath(const CDWordArray& stopIDs, int bLeastArcs)
{
    // Least-cost or fewest-arcs legs between nodes.
    class Legs : public JourneyLegs {
    public:
        Legs(CTvNetworkAnalyst& an, int bLeast) : m_an(an), m_bLeastArcs(bLeast) {}
        double NodeLeg(long from, long to, CDWordArray& arcIDs, CDWordArray& nodeIDs) override
        {
            if (m_bLeastArcs)
                return m_an.LeastArcsPath(from, to, arcIDs, nodeIDs);
            // Between two nodes and without turn costs, the search over
            // nodes finds the same least cost as the search over arc
            // directions (which turns need) at about half its work.
            if (!m_an.IsOpenTRN())
                return m_an.ShortestPath(from, to, arcIDs, nodeIDs);
            return m_an.ShortestPathFromNodeInfo(from, to, arcIDs, nodeIDs);
        }
        double PointLeg(tagNodeInfo&, tagNodeInfo&, CGeoRoute&, CDWordArray&, CDWordArray&) override { return -1.0; }

    private:
        CTvNetworkAnalyst& m_an;
        int m_bLeastArcs;
    } legs(*this, bLeastArcs);
    return NodeJourney(stopIDs, legs);
}

double CTvNetworkAnalyst::FindPath(const CPoint2Ds& points, int bLeastArcs)
{
    // Legs between snapped stops, over arc states (least cost) or node
    // labels (fewest arcs).
    class Legs : public JourneyLegs {
    public:
        Legs(CTvNetworkAnalyst& an, int bLeast) : m_an(an), m_bLeastArcs(bLeast) { bNodeWork = bLeast != 0; }
        double NodeLeg(long, long, CDWordArray&, CDWordArray&) override { return -1.0; }
        double PointLeg(tagNodeInfo& S, tagNodeInfo& T, CGeoRoute& route, CDWordArray& arcIDs,
                        CDWordArray& nodeIDs) override
        {
            return m_an.FindPath(S, T, route, arcIDs, nodeIDs, m_bLeastArcs, 1);
        }

    private:
        CTvNetworkAnalyst& m_an;
        int m_bLeastArcs;
    } legs(*this, bLeastArcs);
    return PointJourney(points, legs);
}
