// Virtual nodes: point centres of a joint service-area analysis become
// temporary nodes of the live model. Each arc holding points is split into
// pieces (virtual arcs) between its end nodes and the points; the split is
// undone when the analysis ends, leaving the node table, the arc table and
// every adjacency list as they were.
//
// The split works on the records in place: the from-node's forward record
// of a split arc is turned towards the first virtual node and the to-node's
// backward record towards the last one; every virtual node gets a list of
// its own. New node IDs and arc IDs count on from the largest of the model
// as built, so both tables stay sorted.
#include "network/TvNetworkAnalyst.h"

#include "network/TvNetworkModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The record of the list that runs arc index k the given way (forwards from
// its from-node, backwards from its to-node) towards the neighbour; null
// when there is none (the way is closed, or the arc is not in the list).
AdjacencyRecord* WayRecord(AdjacencyRecordList* pList, long nArcIndex, bool bForward, long nNeighbour)
{
    if (!pList)
        return nullptr;
    const int32_t nSigned = static_cast<int32_t>(bForward ? nArcIndex + 1 : -(nArcIndex + 1));
    for (int32_t r = 0; r < pList->m_nCount; ++r) {
        AdjacencyRecord& rec = pList->m_pRecords[r];
        if (rec.nArcIndex == nSigned && rec.nNeighbour == nNeighbour)
            return &rec;
    }
    return nullptr;
}

// The cost of running a piece of the given share of an arc whose whole cost
// that way is dCost; -1.0 (closed) when the whole arc cannot be run that
// way, also for a piece of no length.
double PieceCost(double dCost, double dShare) { return dCost < 0.0 ? -1.0 : dCost * dShare; }

}  // namespace

double CTvNetworkAnalyst::GetArcCost(long nFromIndex, long nToIndex)
{
    const long nCount = m_AdjLists.GetSize();
    if (nFromIndex < 0 || nToIndex < 0 || nFromIndex >= nCount || nToIndex >= nCount)
        return -1.0;
    // A barrier node's slot is empty; its parked list still holds its ways.
    const AdjacencyRecordList* pList = ListOf(nFromIndex);
    if (!pList)
        return -1.0;
    for (int32_t r = 0; r < pList->m_nCount; ++r)
        if (pList->m_pRecords[r].nNeighbour == nToIndex)
            return pList->m_pRecords[r].dCost;
    return -1.0;
}

int CTvNetworkAnalyst::BuildVirtualNodes(CArray<long, long>& arcIDs, CArray<double, double>& positions,
                                         CArray<long, long>& virtualIDs)
{
    const long n = arcIDs.GetSize();
    if (n == 0 || n != positions.GetSize())
        return 0;
    // The sizes of the model as built must be saved, and no split may be in
    // place already.
    if (m_nBaseNodeCount < 0 || m_nBaseArcCount < 0 || m_nBaseMaxNodeID < 0 || m_nBaseMaxArcID < 0 ||
        m_AdjLists.GetSize() != m_nBaseNodeCount || m_NodeIDs.GetSize() != m_nBaseNodeCount ||
        m_ArcInfos.GetSize() != m_nBaseArcCount)
        return 0;
    if (m_nBaseMaxNodeID > std::numeric_limits<int32_t>::max() - n ||
        m_nBaseMaxArcID > std::numeric_limits<int32_t>::max() - 2 * n)
        return 0;

    // Every point must lie on an arc of the model whose end nodes are known;
    // this is checked before anything changes.
    std::vector<double> pos(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        const long k = FindIndex(arcIDs[i], m_ArcInfos.GetData(), m_ArcInfos.GetSize());
        if (k < 0 || std::isnan(positions[i]))
            return 0;
        if (FindIndex(m_ArcInfos[k].nFNodeID) < 0 || FindIndex(m_ArcInfos[k].nTNodeID) < 0)
            return 0;
        pos[static_cast<size_t>(i)] = std::min(1.0, std::max(0.0, positions[i]));
    }

    m_SplitArcs.RemoveAll();
    m_SplitArcFTCosts.RemoveAll();
    m_SplitArcTFCosts.RemoveAll();
    m_VirtualArcs.RemoveAll();

    // The points in the order of their arc IDs, then of their positions.
    std::vector<long> order(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](long a, long b) {
        if (arcIDs[a] != arcIDs[b])
            return arcIDs[a] < arcIDs[b];
        return pos[static_cast<size_t>(a)] < pos[static_cast<size_t>(b)];
    });
    m_VirtualNodePositions.SetSize(n);
    for (long s = 0; s < n; ++s)
        m_VirtualNodePositions[s] = pos[static_cast<size_t>(order[static_cast<size_t>(s)])];

    // One node per point, in the sorted order.
    const long nBase = m_nBaseNodeCount;
    for (long s = 0; s < n; ++s) {
        m_NodeIDs.Add(static_cast<int32_t>(m_nBaseMaxNodeID + 1 + s));
        m_AdjLists.Add(new AdjacencyRecordList());
    }
    // The searches look up a turn table per node index; virtual nodes have none.
    if (m_TurnTables.GetSize() == nBase)
        for (long s = 0; s < n; ++s)
            m_TurnTables.Add(nullptr);

    long nNextArcID = m_nBaseMaxArcID + 1;
    // Appends a virtual arc {ID, from, to} to the arc table and notes which
    // split arc it is a piece of; answers its arc index.
    auto addArc = [&](long nSplitArcID, long nFrom, long nTo) {
        tagArcInfo arc{static_cast<int32_t>(nNextArcID++), static_cast<int32_t>(nFrom), static_cast<int32_t>(nTo)};
        const long k = m_ArcInfos.Add(arc);
        tagArcInfo piece{static_cast<int32_t>(nSplitArcID), arc.nFNodeID, arc.nTNodeID};
        m_VirtualArcs.Add(piece);
        return k;
    };

    long s = 0;
    while (s < n) {
        const long nArcID = arcIDs[order[static_cast<size_t>(s)]];
        long e = s;
        while (e + 1 < n && arcIDs[order[static_cast<size_t>(e + 1)]] == nArcID)
            ++e;
        const long k = FindIndex(nArcID, m_ArcInfos.GetData(), m_nBaseArcCount);
        tagArcInfo split = m_ArcInfos[k];
        const long nF = FindIndex(split.nFNodeID);
        const long nT = FindIndex(split.nTNodeID);
        // The costs of the arc's own two ways, read before the change. A way
        // is matched by its arc, so that a parallel arc between the same two
        // nodes is never taken for it.
        AdjacencyRecord* pForward = WayRecord(ListOf(nF), k, true, nT);
        AdjacencyRecord* pBackward = WayRecord(ListOf(nT), k, false, nF);
        const double dFT = pForward ? pForward->dCost : -1.0;
        const double dTF = pBackward ? pBackward->dCost : -1.0;
        m_SplitArcs.Add(split);
        m_SplitArcFTCosts.Add(dFT);
        m_SplitArcTFCosts.Add(dTF);

        // From the from-node to the first point. The piece gets its own arc
        // ID even when the way from the from-node is closed, so that the
        // record back to the from-node carries a virtual arc's ID too.
        const long nV1 = nBase + s;
        const double p1 = m_VirtualNodePositions[s];
        long kPiece = addArc(nArcID, split.nFNodeID, m_NodeIDs[nV1]);
        if (pForward) {
            pForward->nNeighbour = static_cast<int32_t>(nV1);
            pForward->nArcID = m_ArcInfos[kPiece].nArcID;
            pForward->dCost = dFT * p1;
            pForward->nArcIndex = static_cast<int32_t>(kPiece + 1);
        }
        if (dTF >= 0.0)
            m_AdjLists[nV1]->Add(nF, m_ArcInfos[kPiece].nArcID, dTF * p1, -(kPiece + 1));

        // Between consecutive points.
        for (long i = s; i < e; ++i) {
            const long nVi = nBase + i;
            const long nVj = nBase + i + 1;
            const double d = m_VirtualNodePositions[i + 1] - m_VirtualNodePositions[i];
            kPiece = addArc(nArcID, m_NodeIDs[nVi], m_NodeIDs[nVj]);
            m_AdjLists[nVi]->Add(nVj, m_ArcInfos[kPiece].nArcID, PieceCost(dFT, d), kPiece + 1);
            m_AdjLists[nVj]->Add(nVi, m_ArcInfos[kPiece].nArcID, PieceCost(dTF, d), -(kPiece + 1));
        }

        // From the last point to the to-node.
        const long nVm = nBase + e;
        const double pm = m_VirtualNodePositions[e];
        kPiece = addArc(nArcID, m_NodeIDs[nVm], split.nTNodeID);
        if (dFT >= 0.0)
            m_AdjLists[nVm]->Add(nT, m_ArcInfos[kPiece].nArcID, dFT * (1.0 - pm), kPiece + 1);
        if (pBackward) {
            pBackward->nNeighbour = static_cast<int32_t>(nVm);
            pBackward->nArcID = m_ArcInfos[kPiece].nArcID;
            pBackward->dCost = dTF * (1.0 - pm);
            pBackward->nArcIndex = static_cast<int32_t>(-(kPiece + 1));
        }
        s = e + 1;
    }

    virtualIDs.SetSize(n);
    for (long t = 0; t < n; ++t)
        virtualIDs[order[static_cast<size_t>(t)]] = m_NodeIDs[nBase + t];
    return 1;
}

int CTvNetworkAnalyst::CancleVirtualNodes()
{
    if (m_nBaseNodeCount < 0 || m_nBaseMaxNodeID < 0 || m_nBaseArcCount < 0 || m_nBaseMaxArcID < 0)
        return 0;
    const long nBase = m_nBaseNodeCount;
    bool bAll = true;
    for (int i = 0; i < m_SplitArcs.GetSize(); ++i) {
        const tagArcInfo& split = m_SplitArcs[i];
        // A split arc joins two nodes of the data: an end-node ID above the
        // largest of the model as built means the tables do not belong to
        // this split.
        if (split.nFNodeID > m_nBaseMaxNodeID || split.nTNodeID > m_nBaseMaxNodeID) {
            bAll = false;
            continue;
        }
        const long nF = FindIndex(split.nFNodeID);
        const long nT = FindIndex(split.nTNodeID);
        const long k =
            FindIndex(split.nArcID, m_ArcInfos.GetData(), std::min<long>(m_nBaseArcCount, m_ArcInfos.GetSize()));
        AdjacencyRecordList* pFrom = ListOf(nF);
        AdjacencyRecordList* pTo = ListOf(nT);
        if (nF < 0 || nT < 0 || nF >= nBase || nT >= nBase || k < 0 || !pFrom || !pTo) {
            bAll = false;
            continue;
        }
        // The record of each end that was turned towards a virtual node of
        // this arc (another split arc at the same node may come first).
        auto restore = [&](AdjacencyRecordList* pList, bool bFrom) {
            for (int32_t r = 0; r < pList->m_nCount; ++r) {
                AdjacencyRecord& rec = pList->m_pRecords[r];
                if (rec.nArcID <= m_nBaseMaxArcID || rec.nNeighbour < nBase || rec.nNeighbour >= m_NodeIDs.GetSize())
                    continue;
                const int32_t nOther = m_NodeIDs[rec.nNeighbour];
                bool bPiece = false;
                for (int v = 0; v < m_VirtualArcs.GetSize() && !bPiece; ++v) {
                    const tagArcInfo& va = m_VirtualArcs[v];
                    bPiece = va.nArcID == split.nArcID &&
                             (bFrom ? va.nFNodeID == split.nFNodeID && va.nTNodeID == nOther
                                    : va.nFNodeID == nOther && va.nTNodeID == split.nTNodeID);
                }
                if (!bPiece)
                    continue;
                rec.nArcID = split.nArcID;
                rec.nNeighbour = static_cast<int32_t>(bFrom ? nT : nF);
                rec.dCost = bFrom ? m_SplitArcFTCosts[i] : m_SplitArcTFCosts[i];
                rec.nArcIndex = static_cast<int32_t>(bFrom ? k + 1 : -(k + 1));
                return;
            }
        };
        restore(pFrom, true);
        restore(pTo, false);
    }

    // The virtual nodes' lists are the split's own; they go with it.
    for (long i = m_AdjLists.GetSize() - 1; i >= nBase; --i)
        delete m_AdjLists[i];
    if (m_AdjLists.GetSize() > nBase)
        m_AdjLists.SetSize(nBase);
    if (m_TurnTables.GetSize() > nBase)
        m_TurnTables.SetSize(nBase);
    if (m_NodeIDs.GetSize() > nBase)
        m_NodeIDs.SetSize(nBase);
    if (m_ArcInfos.GetSize() > m_nBaseArcCount)
        m_ArcInfos.SetSize(m_nBaseArcCount);

    m_nBaseNodeCount = -1;
    m_nBaseMaxNodeID = -1;
    m_nBaseArcCount = -1;
    m_nBaseMaxArcID = -1;
    m_SplitArcs.RemoveAll();
    m_SplitArcFTCosts.RemoveAll();
    m_SplitArcTFCosts.RemoveAll();
    m_VirtualArcs.RemoveAll();
    m_VirtualNodePositions.RemoveAll();
    if (!bAll) {
        // Some way could not be put back: the model is rebuilt from the data
        // before it is searched again.
        m_bNetEnvModified = TRUE;
        return 0;
    }
    return 1;
}

int CTvNetworkAnalyst::FindIDByVirtualArcID(long nArcID, long& nSplitArcID, double& dFromPos, double& dToPos,
                                            double& dFTCost, double& dTFCost)
{
    const long nArcs = m_ArcInfos.GetSize();
    if (nArcID < 0 || m_nBaseMaxArcID < 0 || nArcID <= m_nBaseMaxArcID || nArcs == 0 ||
        nArcID > m_ArcInfos[nArcs - 1].nArcID)
        return 0;
    const long k = FindIndex(nArcID, m_ArcInfos.GetData(), nArcs);
    if (k < 0)
        return 0;
    const tagArcInfo arc = m_ArcInfos[k];
    const long nX = FindIndex(arc.nFNodeID);
    const long nY = FindIndex(arc.nTNodeID);
    if (nX < 0 || nY < 0)
        return 0;
    long nSplitID = -1;
    for (int v = 0; v < m_VirtualArcs.GetSize(); ++v) {
        if (m_VirtualArcs[v].nFNodeID == arc.nFNodeID && m_VirtualArcs[v].nTNodeID == arc.nTNodeID) {
            nSplitID = m_VirtualArcs[v].nArcID;
            break;
        }
    }
    int s = 0;
    while (s < m_SplitArcs.GetSize() && m_SplitArcs[s].nArcID != nSplitID)
        ++s;
    if (nSplitID < 0 || s == m_SplitArcs.GetSize())
        return 0;
    const tagArcInfo& split = m_SplitArcs[s];
    const long nBase = m_nBaseNodeCount;
    auto position = [&](long nIndex, int32_t nNodeID, bool bFromEnd, double& dPos) {
        if (nIndex < nBase) {
            dPos = bFromEnd ? (nNodeID == split.nFNodeID ? 0.0 : 1.0) : (nNodeID == split.nTNodeID ? 1.0 : 0.0);
            return true;
        }
        if (nIndex - nBase >= m_VirtualNodePositions.GetSize())
            return false;
        dPos = m_VirtualNodePositions[nIndex - nBase];
        return true;
    };
    double dFrom = 0.0;
    double dTo = 0.0;
    if (!position(nX, arc.nFNodeID, true, dFrom) || !position(nY, arc.nTNodeID, false, dTo))
        return 0;
    nSplitArcID = nSplitID;
    dFromPos = dFrom;
    dToPos = dTo;
    dFTCost = m_SplitArcFTCosts[s];
    dTFCost = m_SplitArcTFCosts[s];
    return 1;
}
