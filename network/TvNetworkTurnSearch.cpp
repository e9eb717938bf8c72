// The turn-aware least-cost search and the read-back of its path.
//
// Node labels (the analyst's work arrays) serve every node; where a node r
// has a turn table, what leaving it costs depends on the arc it was entered
// by, so every relaxation of an arc b into r also labels the arcs leaving r
// (arc states: arriving at the far node by that arc, having turned at r from
// b), with the turn at r included. A node thus is left exactly as its
// arrival allows, and a detour that enters a node by another arc is found
// even when the node's cheapest arrival forbids the turn. Two heaps, one of
// node labels and one of arc states, are drawn from in strict cost order
// (ties go to the node label).
//
// The target: each relaxation that reaches it offers a final cost, the turn
// into the end arc included; the search ends once no pending label is
// cheaper than the best final offer, so the end turn never makes it settle
// for a dearer path.
//
// The path is read back from the target by matching costs (GetPrevIndex):
// each step carries the cost up to the current node including the turn
// there into the arc the path leaves by, so that of two labels of equal cost
// at a node only one whose turn fits is taken.
#include "network/TvNetworkAnalyst.h"

#include "network/NodeHeap.h"
#include "network/TurnTable.h"
#include "network/TvNetworkModel.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <new>

namespace {

constexpr unsigned char kSettled = 0x01;
constexpr unsigned char kExpanded = 0x02;
constexpr unsigned char kLabelled = 0x80;
// Bits 0 to 6: settled, expanded, or the start.
constexpr unsigned char kDone = 0x7F;

// The arc state that arrives at a list's node by the record's arc, and the
// one that leaves it by that arc (n: the number of arcs).
inline long Arriving(const AdjacencyRecord& r, long n) { return r.nArcIndex > 0 ? n + r.nArcIndex : -r.nArcIndex; }
inline long Leaving(const AdjacencyRecord& r, long n) { return r.nArcIndex > 0 ? r.nArcIndex : n - r.nArcIndex; }

// Costs that differ by re-adding in another order are equal; the tolerance
// grows with the cost, so that large costs still match.
inline bool SameCost(double a, double b) { return std::fabs(a - b) <= 1e-10 * std::max(1.0, std::fabs(b)); }

// Gives the labelled arc states back their unlabelled values when a search
// ends, however it ends.
struct ResetStates {
    ArcStateWork& w;
    ~ResetStates()
    {
        for (int32_t k : w.touched) {
            w.cost[static_cast<size_t>(k)] = -1.0;
            w.flag[static_cast<size_t>(k)] = 0;
        }
        w.touched.clear();
    }
};

}  // namespace

long CTvNetworkAnalyst::StateSource(long nState) const
{
    const long n = m_ArcInfos.GetSize();
    if (nState < 1 || nState > 2 * n)
        return -1;
    const tagArcInfo& arc = m_ArcInfos[static_cast<int>(nState <= n ? nState - 1 : nState - n - 1)];
    return FindIndex(nState <= n ? arc.nFNodeID : arc.nTNodeID);
}

double CTvNetworkAnalyst::TurnOf(long nNodeIndex, long nArcIn, long nArcOut, bool bStart) const
{
    const TurnTable* pTable = OpenTableAt(nNodeIndex);
    if (!pTable)
        return 0.0;
    if (bStart && nArcIn > 0 && nArcOut == nArcIn)
        return 0.0;
    return pTable->GetTurnCost(nArcIn, nArcOut);
}

double CTvNetworkAnalyst::ShortestPathWithTRN(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs,
                                              CDWordArray& nodeIDs, long nStartArc, long nEndArc)
{
    if (!OpenNetwork())
        return -1.0;
    if (nFromNodeID == nToNodeID)
        return 0.0;
    if (!AssignIniMemory())
        return -1.0;
    const long nNodes = m_AdjLists.GetSize();
    const long S = FindIndex(nFromNodeID);
    const long T = FindIndex(nToNodeID);
    if (S < 0 || T < 0 || S >= nNodes || T >= nNodes || !m_pNodeState)
        return -1.0;
    const long n = m_ArcInfos.GetSize();
    const size_t nStates = static_cast<size_t>(2 * n + 3);
    if (!m_pArcStates || m_pArcStates->cost.size() != nStates) {
        delete m_pArcStates;
        m_pArcStates = nullptr;
        try {
            m_pArcStates = new ArcStateWork(nStates);
        } catch (const std::bad_alloc&) {
            return -1.0;
        }
    }
    ArcStateWork& w = *m_pArcStates;
    ResetStates reset{w};

    AdjacencyRecordList* const* lists = m_AdjLists.GetData();
    TurnTable* const* tables = m_bTRNOpen ? m_TurnTables.GetData() : nullptr;
    const long nTables = tables ? m_TurnTables.GetSize() : 0;
    auto tableOf = [tables, nTables](long v) -> TurnTable* { return v < nTables ? tables[v] : nullptr; };

    unsigned char* const state = m_pNodeState;
    double* const cost = m_pNodeCost;
    int32_t* const prevNode = m_pPrevNode;
    int32_t* const prevArc = m_pPrevArc;
    double* const sCost = w.cost.data();
    int32_t* const sPrevArc = w.prevArc.data();
    int32_t* const sPrevNode = w.prevNode.data();
    int32_t* const sNode = w.node.data();
    unsigned char* const sFlag = w.flag.data();

    NodeHeap nodeHeap(m_pHeapPos, m_pNodeCost);
    NodeHeap arcHeap(w.heapPos.data(), sCost);
    prevNode[S] = -1;
    prevArc[S] = nStartArc > 0 ? static_cast<int32_t>(nStartArc) : -1;
    cost[T] = -1.0;
    state[S] = kSettled;
    nodeHeap.Push(static_cast<int32_t>(S));

    // The turn into the end arc at the target; negative when forbidden.
    TurnTable* const tableT = tableOf(T);
    auto endTurn = [&](long b) -> double {
        if (nEndArc <= 0 || b == nEndArc || !tableT)
            return 0.0;
        return tableT->GetTurnCost(b, nEndArc);
    };

    // The best final offer: the label it came from (node m, its cost with
    // the turn into the first arc) and its last one or two arcs.
    struct Final {
        double dCost = std::numeric_limits<double>::infinity();
        long nPred = -1;
        double dPredCost = 0.0;
        long nArc1 = 0;  // the arc leaving the label's node
        long nMid = -1;  // the middle node of an arc state, or -1
        long nArc2 = 0;  // the arc from the middle node into the target
    } fin;
    bool bFound = false;

    for (;;) {
        const bool bNode = nodeHeap.GetSize() > 0;
        const bool bArc = arcHeap.GetSize() > 0;
        if (!bNode && !bArc)
            break;
        const double cn = bNode ? cost[nodeHeap.Top()] : std::numeric_limits<double>::infinity();
        const double ca = bArc ? sCost[arcHeap.Top()] : std::numeric_limits<double>::infinity();
        if (bFound && !((cn < ca ? cn : ca) < fin.dCost))
            break;

        long m;
        double base;
        long a;
        bool bStartLabel = false;
        if (bNode && !(ca < cn)) {
            m = nodeHeap.PopMin();
            // A node already entered more cheaply by an arc state: what its
            // node label could reach, the arcs labelled when it was entered
            // reach already.
            if (state[m] & kExpanded)
                continue;
            base = cost[m];
            a = prevArc[m];
            bStartLabel = m == S;
        } else {
            const long k = arcHeap.PopMin();
            sFlag[k] = 2;
            m = sNode[k];
            base = sCost[k];
            a = m_ArcInfos[static_cast<int>(k <= n ? k - 1 : k - n - 1)].nArcID;
        }
        const AdjacencyRecordList* list = lists[m];
        if (!list)
            break;
        state[m] |= kSettled | kExpanded;

        const TurnTable* const tableM = tableOf(m);
        const AdjacencyRecord* rec = list->m_pRecords;
        const AdjacencyRecord* const end = rec + list->m_nCount;
        for (; rec != end; ++rec) {
            const int32_t r = rec->nNeighbour;
            const double wgt = rec->dCost;
            if (r < 0 || !(wgt >= 0.0) || !lists[r])
                continue;
            const long b = rec->nArcID;
            double t = 0.0;
            if (tableM && !(bStartLabel && a > 0 && b == a)) {
                t = tableM->GetTurnCost(a, b);
                if (t < 0.0)
                    continue;
            }
            const double predCost = base + t;
            const double h = predCost + wgt;

            if (r == T) {
                const double y = endTurn(b);
                if (y >= 0.0 && h + y < fin.dCost) {
                    fin.dCost = h + y;
                    fin.nPred = m;
                    fin.dPredCost = predCost;
                    fin.nArc1 = b;
                    fin.nMid = -1;
                    bFound = true;
                }
            }
            if (!(state[r] & kDone)) {
                if (!(state[r] & kLabelled)) {
                    cost[r] = h;
                    prevNode[r] = static_cast<int32_t>(m);
                    prevArc[r] = static_cast<int32_t>(b);
                    state[r] |= kLabelled;
                    nodeHeap.Push(r);
                } else if (h < cost[r]) {
                    cost[r] = h;
                    prevNode[r] = static_cast<int32_t>(m);
                    prevArc[r] = static_cast<int32_t>(b);
                    nodeHeap.DecreaseKey(m_pHeapPos[r]);
                }
            }

            // Look ahead through a node with a turn table: label every arc
            // leaving it, as entered by b.
            const TurnTable* const tableR = tableOf(r);
            if (!tableR)
                continue;
            const AdjacencyRecordList* listR = lists[r];
            for (int32_t j = 0; j < listR->m_nCount; ++j) {
                const AdjacencyRecord& out = listR->m_pRecords[j];
                const int32_t s = out.nNeighbour;
                if (s < 0 || !(out.dCost >= 0.0) || !lists[s])
                    continue;
                const double g = tableR->GetTurnCost(b, out.nArcID);
                if (g < 0.0)
                    continue;
                const double cand = h + g + out.dCost;
                const long k = Leaving(out, n);
                if (s == T) {
                    const double y = endTurn(out.nArcID);
                    if (y >= 0.0 && cand + y < fin.dCost) {
                        fin.dCost = cand + y;
                        fin.nPred = m;
                        fin.dPredCost = predCost;
                        fin.nArc1 = b;
                        fin.nMid = r;
                        fin.nArc2 = out.nArcID;
                        bFound = true;
                    }
                }
                const unsigned char f = sFlag[k];
                if (f == 0) {
                    sCost[k] = cand;
                    sPrevNode[k] = static_cast<int32_t>(m);
                    sPrevArc[k] = static_cast<int32_t>(b);
                    sNode[k] = s;
                    sFlag[k] = 1;
                    w.touched.push_back(static_cast<int32_t>(k));
                    arcHeap.Push(static_cast<int32_t>(k));
                } else if (f == 1 && cand < sCost[k]) {
                    sCost[k] = cand;
                    sPrevNode[k] = static_cast<int32_t>(m);
                    sPrevArc[k] = static_cast<int32_t>(b);
                    arcHeap.DecreaseKey(w.heapPos[static_cast<size_t>(k)]);
                }
            }
        }
    }
    if (!bFound)
        return -1.0;

    // Read the path back from the target: the final offer's arcs first.
    const int32_t* ids = m_NodeIDs.GetData();
    std::deque<DWORD> arcs;
    std::deque<DWORD> nodes;
    nodes.push_front(static_cast<DWORD>(ids[T]));
    if (fin.nMid >= 0) {
        arcs.push_front(static_cast<DWORD>(fin.nArc2));
        nodes.push_front(static_cast<DWORD>(ids[fin.nMid]));
    }
    arcs.push_front(static_cast<DWORD>(fin.nArc1));
    nodes.push_front(static_cast<DWORD>(ids[fin.nPred]));
    long x = fin.nPred;
    long leave = fin.nArc1;
    double C = fin.dPredCost;
    const double* const nodeCost = cost;
    for (size_t guard = static_cast<size_t>(nNodes) + nStates;; --guard) {
        // At the start when its own label (cost 0) leads on by this arc.
        if (x == S) {
            const double turn = TurnOf(S, prevArc[S], leave, true);
            if (turn >= 0.0 && SameCost(turn, C))
                break;
        }
        if (guard == 0)
            return -1.0;
        double prevCost = 0.0;
        const long k = GetPrevIndex(prevNode, prevArc, sPrevArc, sPrevNode, nodeCost, sCost, S, T, x, C, prevCost,
                                    leave);
        if (k < 0)
            return -1.0;
        if (k == 0) {
            arcs.push_front(static_cast<DWORD>(prevArc[x]));
            nodes.push_front(static_cast<DWORD>(ids[prevNode[x]]));
            leave = prevArc[x];
            x = prevNode[x];
        } else {
            const long mid = StateSource(k);
            arcs.push_front(static_cast<DWORD>(m_ArcInfos[static_cast<int>(k <= n ? k - 1 : k - n - 1)].nArcID));
            arcs.push_front(static_cast<DWORD>(sPrevArc[k]));
            nodes.push_front(static_cast<DWORD>(ids[mid]));
            nodes.push_front(static_cast<DWORD>(ids[sPrevNode[k]]));
            leave = sPrevArc[k];
            x = sPrevNode[k];
        }
        C = prevCost;
    }
    arcIDs.SetSize(static_cast<int>(arcs.size()));
    nodeIDs.SetSize(static_cast<int>(nodes.size()));
    std::copy(arcs.begin(), arcs.end(), arcIDs.GetData());
    std::copy(nodes.begin(), nodes.end(), nodeIDs.GetData());
    return fin.dCost;
}

long CTvNetworkAnalyst::GetPrevIndex(const int32_t* pPrevNodes, const int32_t* pPrevArcs,
                                     const int32_t* pStatePrevArcs, const int32_t* pStatePrevNodes,
                                     const double* pNodeCosts, const double* pStateCosts, long nStart, long nTarget,
                                     long nCurrent, double dCost, double& dPrevCost, long nLeaveArc)
{
    (void)nTarget;
    const long nNodes = m_AdjLists.GetSize();
    if (!pPrevNodes || !pPrevArcs || !pStatePrevArcs || !pStatePrevNodes || !pNodeCosts || !pStateCosts ||
        nCurrent < 0 || nCurrent >= nNodes)
        return -1;
    AdjacencyRecordList* const* lists = m_AdjLists.GetData();
    const long n = m_ArcInfos.GetSize();
    const long x = nCurrent;
    const double C = dCost;
    // The turn at x into the leaving arc from an arrival arc.
    auto leaveTurn = [&](long nArrival) { return nLeaveArc < 0 ? 0.0 : TurnOf(x, nArrival, nLeaveArc, false); };

    // A label at node y that, turning into arc `into` and adding `rest`,
    // gives C: y's node label (the start's own, or one with an arrival
    // arc), else an arc state arriving at y.
    auto matchAt = [&](long y, long into, double rest, double& found) -> bool {
        if (y < 0 || y >= nNodes)
            return false;
        const bool bStart = y == nStart;
        if (bStart || pPrevArcs[y] != 0) {
            const double ty = TurnOf(y, pPrevArcs[y], into, bStart);
            if (ty >= 0.0 && SameCost(pNodeCosts[y] + ty + rest, C)) {
                found = pNodeCosts[y] + ty;
                return true;
            }
        }
        const AdjacencyRecordList* list = lists[y];
        if (!list)
            return false;
        for (int32_t i = 0; i < list->m_nCount; ++i) {
            const AdjacencyRecord& r = list->m_pRecords[i];
            const long q = Arriving(r, n);
            if (!(pStateCosts[q] >= 0.0))
                continue;
            const double ty = TurnOf(y, r.nArcID, into, false);
            if (ty >= 0.0 && SameCost(pStateCosts[q] + ty + rest, C)) {
                found = pStateCosts[q] + ty;
                return true;
            }
        }
        return false;
    };

    // 1. x's node label: its predecessor y by its arrival arc a.
    const long a = pPrevArcs[x];
    const long y = pPrevNodes[x];
    if (a != 0 && y >= 0 && y < nNodes && lists[y]) {
        const double tb = leaveTurn(a);
        if (tb >= 0.0) {
            const AdjacencyRecordList* list = lists[y];
            for (int32_t i = 0; i < list->m_nCount; ++i) {
                const AdjacencyRecord& r = list->m_pRecords[i];
                if (r.nNeighbour != x || r.nArcID != a || !(r.dCost >= 0.0))
                    continue;
                if (matchAt(y, a, r.dCost + tb, dPrevCost))
                    return 0;
            }
        }
    }

    // 2. The arc states arriving at x: each came from its predecessor node u
    // by arc t into its source node mid, and on by its own arc o.
    const AdjacencyRecordList* listX = lists[x];
    if (!listX)
        return -1;
    for (int32_t i = 0; i < listX->m_nCount; ++i) {
        const AdjacencyRecord& rx = listX->m_pRecords[i];
        const long k = Arriving(rx, n);
        if (!(pStateCosts[k] >= 0.0))
            continue;
        const long o = rx.nArcID;
        const double to = leaveTurn(o);
        if (to < 0.0)
            continue;
        const long u = pStatePrevNodes[k];
        const long t = pStatePrevArcs[k];
        const long mid = StateSource(k);
        if (u < 0 || u >= nNodes || mid < 0 || !lists[u] || !lists[mid])
            continue;
        const double tm = TurnOf(mid, t, o, false);
        if (tm < 0.0)
            continue;
        // The cost of mid's record that the state runs.
        double v = -1.0;
        const AdjacencyRecordList* listM = lists[mid];
        for (int32_t j = 0; j < listM->m_nCount; ++j)
            if (Leaving(listM->m_pRecords[j], n) == k) {
                v = listM->m_pRecords[j].dCost;
                break;
            }
        if (!(v >= 0.0))
            continue;
        const AdjacencyRecordList* listU = lists[u];
        for (int32_t j = 0; j < listU->m_nCount; ++j) {
            const AdjacencyRecord& ru = listU->m_pRecords[j];
            if (ru.nNeighbour != mid || ru.nArcID != t || !(ru.dCost >= 0.0))
                continue;
            if (matchAt(u, t, ru.dCost + tm + v + to, dPrevCost))
                return k;
        }
    }
    return -1;
}
