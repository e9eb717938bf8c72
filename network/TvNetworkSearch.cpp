// The least-cost searches over node indexes: node to node (with or without
// turn costs at both ends), one node to a list of nodes, one node to every
// node (a row of a cost matrix), from a snapped stop to the other stops, and
// the least-cost path among those with the fewest arcs.
//
// Every search assumes a built model; on an unbuilt one every node lacks an
// adjacency list and the searches fail or find nothing.
#include "network/TvNetworkAnalyst.h"

#include "network/NodeHeap.h"
#include "network/TvNetworkModel.h"
#include "vector/DatasetVector.h"

#include <cmath>
#include <vector>

namespace {

constexpr unsigned char kSettled = 0x01;
constexpr unsigned char kLabelled = 0x80;
// Bits 0 to 6: settled, or the start.
constexpr unsigned char kDone = 0x7F;

struct LabelArrays {
    unsigned char* state;
    double* cost;
    int32_t* prevArc;
    int32_t* prevNode;
    int32_t* heapPos;
};

// How a search ends.
enum LabelEnd { kTargetSettled = 1, kExhausted = 0, kClosedNode = -1 };

// The search without turn tables: every record costs its own cost.
struct NoTurns {
    bool Turn(long, const AdjacencyRecord&, double& t) const
    {
        t = 0.0;
        return true;
    }
};

// Nothing besides the target ends the search; every record may be used.
struct PlainSearch {
    bool Settle(long) { return false; }
    bool Allowed(long, long) const { return true; }
};

// The labelling search shared by the node searches. Pops the cheapest
// labelled node, ends at a node without an adjacency list or at the target,
// and relaxes the node's records in list order. A strictly lower candidate
// replaces a label; ties keep the earlier predecessor.
template <class Turns, class Policy>
int Label(AdjacencyRecordList* const* lists, long nNodes, const LabelArrays& a, NodeHeap& heap, long nTarget,
          Turns& turns, Policy& policy)
{
    // Local copies: the state stores are bytes, which may alias anything,
    // and would otherwise make every pointer be read again.
    unsigned char* const state = a.state;
    double* const cost = a.cost;
    int32_t* const prevNode = a.prevNode;
    int32_t* const prevArc = a.prevArc;
    const int32_t* const heapPos = a.heapPos;
    long countdown = nNodes;
    while (heap.GetSize() > 0 && countdown != 0) {
        const int32_t u = heap.PopMin();
        const AdjacencyRecordList* list = lists[u];
        if (!list)
            return kClosedNode;
        // The next node is most often the one now at the top.
        if (heap.GetSize() > 0)
            __builtin_prefetch(lists[heap.Top()]);
        state[u] |= kSettled;
        if (u == nTarget)
            return kTargetSettled;
        if (policy.Settle(u))
            return kTargetSettled;
        const double cu = cost[u];
        const AdjacencyRecord* rec = list->m_pRecords;
        const AdjacencyRecord* const end = rec + list->m_nCount;
        for (; rec != end; ++rec) {
            const int32_t v = rec->nNeighbour;
            // The state byte first: a settled neighbour is the most common
            // reason to skip, and its byte the cheapest to read.
            if (v < 0 || (state[v] & kDone) || rec->dCost < 0.0 || !lists[v] || !policy.Allowed(u, v))
                continue;
            double t;
            if (!turns.Turn(u, *rec, t))
                continue;
            const double cand = t + (cu + rec->dCost);
            if (!(state[v] & kLabelled)) {
                cost[v] = cand;
                prevNode[v] = u;
                prevArc[v] = rec->nArcID;
                state[v] |= kLabelled;
                heap.Push(v);
                --countdown;
            } else if (cand < cost[v]) {
                cost[v] = cand;
                prevNode[v] = u;
                prevArc[v] = rec->nArcID;
                heap.DecreaseKey(heapPos[v]);
            }
        }
    }
    return kExhausted;
}

}  // namespace

// The turn rules of the searches when the turn tables are in use: the turn
// at u from the arc by which u was reached into the record's arc. The end
// form looks up running back along the arrival arc with the key -1 and
// charges the turn into the end arc at the target.
struct CTvNetworkAnalyst::SearchSpec {
    CTvNetworkAnalyst* pAnalyst;
    const int32_t* prevArc;
    bool bEnds;        // the two-ended form
    long nTarget;
    long nEndArc;

    bool Turn(long u, const AdjacencyRecord& rec, double& t) const
    {
        const long inArc = prevArc[u];
        const long key = (bEnds && rec.nArcID == inArc) ? -1 : inArc;
        t = pAnalyst->GetTurnCostAt(u, key, rec.nArcID);
        // Without an end arc (0 or negative) there is no turn at the end.
        if (bEnds && nEndArc > 0 && rec.nNeighbour == nTarget && rec.nArcID != nEndArc && HasTable(nTarget)) {
            t += pAnalyst->GetTurnCostAt(nTarget, rec.nArcID, nEndArc);
        }
        return t >= 0.0;
    }
    bool HasTable(long n) const
    {
        return n >= 0 && n < pAnalyst->m_TurnTables.GetSize() && pAnalyst->m_TurnTables[static_cast<int>(n)];
    }
};

void CTvNetworkAnalyst::WritePath(long nTarget, CDWordArray& arcIDs, CDWordArray& nodeIDs) const
{
    std::vector<DWORD> arcs;
    std::vector<DWORD> nodes;
    const int32_t* ids = m_NodeIDs.GetData();
    nodes.push_back(static_cast<DWORD>(ids[nTarget]));
    long n = nTarget;
    for (long guard = m_NodeIDs.GetSize(); guard >= 0; --guard) {
        const long p = m_pPrevNode[n];
        if (p < 0)
            break;
        arcs.push_back(static_cast<DWORD>(m_pPrevArc[n]));
        nodes.push_back(static_cast<DWORD>(ids[p]));
        n = p;
    }
    arcIDs.SetSize(static_cast<int>(arcs.size()));
    nodeIDs.SetSize(static_cast<int>(nodes.size()));
    for (size_t i = 0; i < arcs.size(); ++i)
        arcIDs[static_cast<int>(i)] = arcs[arcs.size() - 1 - i];
    for (size_t i = 0; i < nodes.size(); ++i)
        nodeIDs[static_cast<int>(i)] = nodes[nodes.size() - 1 - i];
}

// ---------------------------------------------------------------------------
// Node to node
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::ShortestPath(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs)
{
    return NodeToNode(nFromNodeID, nToNodeID, arcIDs, nodeIDs, -1, -1, TRUE, false);
}

double CTvNetworkAnalyst::ShortestPathP(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs,
                                        long nStartArc, long nEndArc, BOOL bPath)
{
    return NodeToNode(nFromNodeID, nToNodeID, arcIDs, nodeIDs, nStartArc, nEndArc, bPath, true);
}

double CTvNetworkAnalyst::NodeToNode(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs,
                                     long nStartArc, long nEndArc, BOOL bPath, bool bEnds)
{
    if (!OpenNetwork())
        return -1.0;
    if (nFromNodeID == nToNodeID)
        return 0.0;
    if (!AssignIniMemory())
        return -1.0;
    const long s = FindIndex(nFromNodeID);
    const long t = FindIndex(nToNodeID);
    if (s < 0 || t < 0 || s >= m_AdjLists.GetSize() || t >= m_AdjLists.GetSize())
        return -1.0;

    const LabelArrays a{m_pNodeState, m_pNodeCost, m_pPrevArc, m_pPrevNode, m_pHeapPos};
    NodeHeap heap(m_pHeapPos, m_pNodeCost);
    a.prevNode[s] = -1;
    a.prevArc[s] = (m_bTRNOpen && nStartArc < 0) ? -1 : static_cast<int32_t>(nStartArc);
    a.cost[t] = -1.0;
    a.state[s] = kSettled;
    heap.Push(static_cast<int32_t>(s));

    PlainSearch plain;
    int end;
    if (m_bTRNOpen) {
        SearchSpec turns{this, m_pPrevArc, bEnds, t, nEndArc};
        end = Label(m_AdjLists.GetData(), m_AdjLists.GetSize(), a, heap, t, turns, plain);
    } else {
        NoTurns none;
        end = Label(m_AdjLists.GetData(), m_AdjLists.GetSize(), a, heap, t, none, plain);
    }
    if (end == kClosedNode)
        return -1.0;
    if (end != kTargetSettled)
        return a.cost[t];
    if (bPath)
        WritePath(t, arcIDs, nodeIDs);
    return a.cost[t];
}

// ---------------------------------------------------------------------------
// One node to every node
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::ShortestPathGroup(long nFromNodeID, long* pToNodeIDs, long nCount, double* pCosts)
{
    if (!OpenNetwork())
        return FALSE;
    if (nCount > 0 && (!pToNodeIDs || !pCosts))
        return FALSE;
    const long s = FindIndex(nFromNodeID);
    if (s < 0 || s >= m_AdjLists.GetSize() || !AssignIniMemory())
        return FALSE;

    // The targets by node index. Those given in node order (a whole row,
    // say) are found by a walk along the node table; others by binary
    // search.
    const long nNodes = m_AdjLists.GetSize();
    const int32_t* ids = m_NodeIDs.GetData();
    const long nIDs = m_NodeIDs.GetSize();
    std::vector<long> at(static_cast<size_t>(nCount));
    std::vector<unsigned char> isTarget(static_cast<size_t>(nNodes), 0);
    long nDistinct = 0;
    for (long i = 0, next = 0; i < nCount; ++i) {
        const long v = (next < nIDs && ids[next] == pToNodeIDs[i]) ? next : FindIndex(pToNodeIDs[i]);
        at[static_cast<size_t>(i)] = v;
        if (v >= 0 && v < nNodes && !isTarget[static_cast<size_t>(v)]) {
            isTarget[static_cast<size_t>(v)] = 1;
            ++nDistinct;
        }
        next = v + 1;
    }

    // The search ends once every target is settled: their costs are final
    // then, and the rest of the network adds nothing to them.
    struct Targets {
        const unsigned char* isTarget;
        long nLeft;
        bool Settle(long u) { return isTarget[u] && --nLeft == 0; }
        bool Allowed(long, long) const { return true; }
    } targets{isTarget.data(), nDistinct};

    const LabelArrays a{m_pNodeState, m_pNodeCost, m_pPrevArc, m_pPrevNode, m_pHeapPos};
    NodeHeap heap(m_pHeapPos, m_pNodeCost);
    a.prevNode[s] = -1;
    a.prevArc[s] = -1;
    a.state[s] = kSettled;
    heap.Push(static_cast<int32_t>(s));
    if (m_bTRNOpen) {
        SearchSpec turns{this, m_pPrevArc, false, -1, -1};
        Label(m_AdjLists.GetData(), nNodes, a, heap, -1, turns, targets);
    } else {
        NoTurns none;
        Label(m_AdjLists.GetData(), nNodes, a, heap, -1, none, targets);
    }
    for (long i = 0; i < nCount; ++i) {
        const long v = at[static_cast<size_t>(i)];
        pCosts[i] = (v >= 0 && v < m_nWorkSize && (a.state[v] & kDone)) ? a.cost[v] : -1.0;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// One node to a list of nodes
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::ShortestPath(long nFromNodeID, CDWordArray& toNodeIDs, double* pCosts,
                                     CArray<long, long&>* pPrevArcs, CArray<long, long&>* pPrevNodes)
{
    const long nTargets = toNodeIDs.GetSize();
    if (!m_pDatasetNetwork || nTargets <= 0 || !pCosts)
        return FALSE;
    for (long i = 0; i < nTargets; ++i)
        pCosts[i] = -1.0;
    if (!OpenNetwork())
        return FALSE;
    const long nNodes = m_AdjLists.GetSize();
    const long s = FindIndex(nFromNodeID);
    if (s < 0 || s >= nNodes)
        return FALSE;

    // Arrays of its own: the analyst's work arrays stay as they are.
    std::vector<unsigned char> state(static_cast<size_t>(nNodes), 0);
    std::vector<double> cost(static_cast<size_t>(nNodes), 0.0);
    std::vector<int32_t> heapPos(static_cast<size_t>(nNodes), 0);
    std::vector<int32_t> prevArc(static_cast<size_t>(nNodes), 0);
    std::vector<int32_t> prevNode(static_cast<size_t>(nNodes), 0);
    const LabelArrays a{state.data(), cost.data(), prevArc.data(), prevNode.data(), heapPos.data()};

    // The targets by node index; unknown ones get -1 and are never reached.
    std::vector<tagIndex> targets(static_cast<size_t>(nTargets));
    for (long i = 0; i < nTargets; ++i) {
        const long v = FindIndex(static_cast<long>(static_cast<int32_t>(toNodeIDs[i])));
        targets[static_cast<size_t>(i)] = {static_cast<int32_t>(v < nNodes ? v : -1), static_cast<int32_t>(i)};
    }
    q_Sort(targets.data(), nTargets);
    long nDistinct = nTargets;
    for (long i = 1; i < nTargets; ++i)
        if (targets[static_cast<size_t>(i)].nKey == targets[static_cast<size_t>(i - 1)].nKey)
            --nDistinct;

    const bool bPrev = pPrevArcs && pPrevNodes;
    if (bPrev) {
        pPrevArcs->SetSize(nNodes);
        pPrevNodes->SetSize(nNodes);
        (*pPrevNodes)[s] = -1;
    }

    struct Targets {
        const tagIndex* list;
        long nCount;
        long nDistinct;
        long nReached;
        bool Settle(long u)
        {
            if (CTvNetworkAnalyst::FindIndex(u, list, nCount) < 0)
                return false;
            return ++nReached == nDistinct;
        }
        bool Allowed(long, long) const { return true; }
    } policy{targets.data(), nTargets, nDistinct, 0};

    NodeHeap heap(heapPos.data(), cost.data());
    prevArc[static_cast<size_t>(s)] = -1;
    prevNode[static_cast<size_t>(s)] = -1;
    state[static_cast<size_t>(s)] = kSettled;
    heap.Push(static_cast<int32_t>(s));
    if (m_bTRNOpen) {
        SearchSpec turns{this, prevArc.data(), false, -1, -1};
        Label(m_AdjLists.GetData(), nNodes, a, heap, -1, turns, policy);
    } else {
        NoTurns none;
        Label(m_AdjLists.GetData(), nNodes, a, heap, -1, none, policy);
    }

    // Every target at a settled node gets that node's cost (targets that
    // share a node all get it).
    bool bAllZero = true;
    for (const tagIndex& ti : targets) {
        if (ti.nKey >= 0 && (state[static_cast<size_t>(ti.nKey)] & kDone))
            pCosts[ti.nPos] = cost[static_cast<size_t>(ti.nKey)];
        const double c = pCosts[ti.nPos];
        if (!(c > -TV_TOLERANCE && c < TV_TOLERANCE))
            bAllZero = false;
    }
    if (bAllZero)
        for (long i = 0; i < nTargets; ++i)
            pCosts[i] = 1.0;
    if (bPrev) {
        for (long v = 0; v < nNodes; ++v) {
            if (state[static_cast<size_t>(v)] & kLabelled) {
                (*pPrevArcs)[v] = prevArc[static_cast<size_t>(v)];
                (*pPrevNodes)[v] = prevNode[static_cast<size_t>(v)];
            }
        }
    }
    return policy.nReached == nDistinct ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// From a snapped stop to the other stops
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::ShortestPath(long nSource, CDWordArray& stopNodeIDs, double* pCosts, long* pStopArcIDs,
                                     long* pStopNodeIDs, double* pStopPercents, long* pArrivalArcs)
{
    const long n = stopNodeIDs.GetSize();
    if (nSource < 0 || nSource >= n || !pCosts || !pStopArcIDs || !pStopNodeIDs || !pStopPercents || !pArrivalArcs)
        return FALSE;
    CArray<long, long&> prevArcs;
    CArray<long, long&> prevNodes;
    const BOOL bOk = ShortestPath(static_cast<long>(static_cast<int32_t>(stopNodeIDs[nSource])), stopNodeIDs, pCosts,
                                  &prevArcs, &prevNodes);
    if (!bOk)
        return bOk;

    // The partial cost of each stop: its share of the cost of running its
    // arc away from its node (a percentage, scaled below).
    AdjacencyRecordList* const* lists = m_AdjLists.GetData();
    const long nNodes = m_AdjLists.GetSize();
    std::vector<double> part(static_cast<size_t>(n), 0.0);
    for (long j = 0; j < n; ++j) {
        const long d = FindIndex(pStopNodeIDs[j]);
        if (d < 0 || d >= nNodes || !lists[d])
            continue;
        const AdjacencyRecordList* list = lists[d];
        for (int32_t r = 0; r < list->m_nCount; ++r) {
            if (list->m_pRecords[r].nArcID == pStopArcIDs[j]) {
                part[static_cast<size_t>(j)] = list->m_pRecords[r].dCost * pStopPercents[j];
                break;
            }
        }
    }
    const long sd = FindIndex(pStopNodeIDs[nSource]);
    const double ps = part[static_cast<size_t>(nSource)];
    for (long j = 0; j < n; ++j) {
        if (j == nSource)
            continue;
        const long d = FindIndex(static_cast<long>(static_cast<int32_t>(stopNodeIDs[j])));
        if (d < 0 || d >= nNodes)
            break;
        pArrivalArcs[j] = prevArcs[d];
        if (!lists[d])
            break;
        double corr;
        if (pStopArcIDs[j] == pStopArcIDs[nSource] && d == sd) {
            corr = std::fabs(part[static_cast<size_t>(j)] - ps);
        } else {
            // The path passes the stop before it reaches the stop's node when
            // it arrives by the stop's own arc.
            double g = part[static_cast<size_t>(j)];
            if (prevArcs[d] == pStopArcIDs[j])
                g = -g;
            if (d == sd) {
                corr = g + ps;
            } else {
                long w = d;
                for (long guard = nNodes; guard > 0 && prevNodes[w] != sd && prevNodes[w] >= 0; --guard)
                    w = prevNodes[w];
                corr = prevArcs[w] == pStopArcIDs[nSource] ? g - ps : g + ps;
            }
        }
        pCosts[j] += 0.01 * corr;
    }
    return bOk;
}

// ---------------------------------------------------------------------------
// The fewest arcs
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::LeastArcsPath(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs)
{
    if (nFromNodeID < 0 || nToNodeID < 0)
        return -1.0;
    if (!OpenNetwork())
        return -1.0;
    if (nFromNodeID == nToNodeID)
        return 0.0;
    const long nNodes = m_AdjLists.GetSize();
    const long s = FindIndex(nFromNodeID);
    const long t = FindIndex(nToNodeID);
    if (s < 0 || t < 0 || s >= nNodes || t >= nNodes)
        return -1.0;
    AdjacencyRecordList* const* lists = m_AdjLists.GetData();

    // Hop levels, breadth first, until the target has one.
    std::vector<int32_t> level(static_cast<size_t>(nNodes), -1);
    std::vector<int32_t> queue;
    level[static_cast<size_t>(s)] = 0;
    queue.push_back(static_cast<int32_t>(s));
    bool bFound = false;
    for (size_t head = 0; head < queue.size() && !bFound; ++head) {
        const int32_t u = queue[head];
        const AdjacencyRecordList* list = lists[u];
        if (!list)
            return -1.0;
        for (int32_t r = 0; r < list->m_nCount; ++r) {
            const AdjacencyRecord& rec = list->m_pRecords[r];
            const int32_t v = rec.nNeighbour;
            if (v < 0 || rec.dCost < 0.0 || !lists[v] || level[static_cast<size_t>(v)] >= 0)
                continue;
            level[static_cast<size_t>(v)] = level[static_cast<size_t>(u)] + 1;
            queue.push_back(v);
            if (v == t) {
                bFound = true;
                break;
            }
        }
    }
    if (!bFound || !AssignIniMemory())
        return -1.0;

    // The least cost over the records that go one level deeper.
    struct Levels {
        const int32_t* level;
        bool Settle(long) { return false; }
        bool Allowed(long u, long v) const { return level[v] == level[u] + 1; }
    } policy{level.data()};
    const LabelArrays a{m_pNodeState, m_pNodeCost, m_pPrevArc, m_pPrevNode, m_pHeapPos};
    NodeHeap heap(m_pHeapPos, m_pNodeCost);
    a.prevNode[s] = -1;
    a.prevArc[s] = -1;
    a.cost[t] = -1.0;
    a.state[s] = kSettled;
    heap.Push(static_cast<int32_t>(s));
    int end;
    if (m_bTRNOpen) {
        SearchSpec turns{this, m_pPrevArc, false, -1, -1};
        end = Label(lists, nNodes, a, heap, t, turns, policy);
    } else {
        NoTurns none;
        end = Label(lists, nNodes, a, heap, t, none, policy);
    }
    if (end != kTargetSettled)
        return -1.0;
    WritePath(t, arcIDs, nodeIDs);
    return a.cost[t];
}
