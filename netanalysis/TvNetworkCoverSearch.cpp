// The bounded search of service areas and the cover route built from it.
//
// The bounded search settles, in order of cost, every node whose least cost
// from a start node is within a maximum cost (1e-10 of tolerance), honouring
// the open turn tables. A centre given as a point inside an arc (the key arc)
// starts at one end of that arc with the cost of reaching it from the point,
// and reaches the arc's other end at the cost of running there from the point.
//
// The cover route turns the two arrays of a search into the pieces of arcs
// that the budget covers, as percent ranges counted from each arc's from-node
// with the service cost at both ends of a piece.
#include "network/TvNetworkAnalyst.h"

#include "network/GeoRoute.h"
#include "network/NodeHeap.h"
#include "network/TurnTable.h"
#include "network/TvNetworkModel.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr unsigned char kSettled = 0x01;
constexpr unsigned char kLabelled = 0x80;
// Any of bits 0 to 6 counts as settled.
constexpr unsigned char kDone = 0x7F;
constexpr double kTol = 1e-10;

// Appends one piece of an arc when its length is not within 1e-10 of 0.
void AddPiece(CGeoRoute& route, long nArcID, double dFrom, double dTo, double dFromMeasure, double dToMeasure)
{
    if (std::fabs(dTo - dFrom) < kTol)
        return;
    CGeoSection s;
    s.m_nLineID = nArcID;
    s.m_dFromPos = dFrom;
    s.m_dToPos = dTo;
    s.m_dFromMeasure = dFromMeasure;
    s.m_dToMeasure = dToMeasure;
    route.Add(s);
}

// The cost of running the record's arc the other way, from its neighbour t
// back to j, the record's node; -1 when that way is closed. The record of
// the other way carries the opposite signed arc index (or, in lists made
// otherwise, the same arc ID and j as its neighbour).
double BackCost(AdjacencyRecordList* const* lists, long nNodes, long j, long t, const AdjacencyRecord& rec)
{
    if (t < 0 || t >= nNodes || !lists[t])
        return -1.0;
    const AdjacencyRecordList* list = lists[t];
    for (int32_t r = 0; r < list->m_nCount; ++r) {
        const AdjacencyRecord& back = list->m_pRecords[r];
        if (&back == &rec || back.nArcID != rec.nArcID)
            continue;
        if (back.nArcIndex == -rec.nArcIndex || back.nNeighbour == j)
            return back.nNeighbour < 0 || back.dCost < 0.0 ? -1.0 : back.dCost;
    }
    return -1.0;
}

// The whole arc, with the costs at its from-node and to-node ends.
void AddWhole(CGeoRoute& route, long nArcID, double dFromMeasure, double dToMeasure)
{
    CGeoSection s;
    s.m_nLineID = nArcID;
    s.m_dFromPos = 0.0;
    s.m_dToPos = 100.0;
    s.m_dFromMeasure = dFromMeasure;
    s.m_dToMeasure = dToMeasure;
    route.Add(s);
}

// The cost of the record of the list that runs the arc the way its signed
// index says; -1 when that way is closed or the list holds no such record.
double WayCost(const AdjacencyRecordList* list, long nArcID, int32_t nSignedIndex)
{
    if (!list)
        return -1.0;
    for (int32_t r = 0; r < list->m_nCount; ++r) {
        const AdjacencyRecord& rec = list->m_pRecords[r];
        if (rec.nArcID == nArcID && rec.nArcIndex == nSignedIndex)
            return rec.nNeighbour < 0 || rec.dCost < 0.0 ? -1.0 : rec.dCost;
    }
    return -1.0;
}

// The pieces of the arc that a point centre lies on (the key arc), between
// the node indexes a (its from-node) and b; answers their covered cost.
double KeyArcPieces(AdjacencyRecordList* const* lists, const unsigned char* pState, const double* pCost, double M,
                    long a, long b, const tagArcInfo& arc, long nArcIndex, CGeoRoute& route)
{
    // The start is the one node settled without having been labelled.
    const bool bStartFrom = pState[a] == kSettled || pState[b] != kSettled;
    const long s = bStartFrom ? a : b;
    const long f = bStartFrom ? b : a;
    const int32_t nForward = static_cast<int32_t>(nArcIndex + 1);
    // The costs of running the arc from the start to the far end and back.
    const double cOut = WayCost(lists[s], arc.nArcID, bStartFrom ? nForward : -nForward);
    const double cIn = WayCost(lists[f], arc.nArcID, bStartFrom ? -nForward : nForward);
    const double L = pCost[s];

    // In percent from the start: the centre, where the cost of reaching the
    // start from it puts it; from there the budget runs on toward the far end.
    const double dCentre = cIn > 0.0 ? std::min(100.0, 100.0 * L / cIn) : 0.0;
    double sReach = dCentre;
    if (cOut == 0.0)
        sReach = 100.0;
    else if (cOut > 0.0)
        sReach = std::min(100.0, dCentre + 100.0 * M / cOut);
    // The far end reaches in from its side when it was settled.
    double fReach = 0.0;
    const double df = pCost[f];
    if ((pState[f] & kDone) && cIn >= 0.0)
        fReach = cIn > 0.0 ? std::max(0.0, std::min(100.0, 100.0 * (M - df) / cIn)) : 100.0;

    const double dFromEnd = bStartFrom ? L : df;
    const double dToEnd = bStartFrom ? df : L;
    if (sReach + fReach >= 100.0 - kTol) {
        AddWhole(route, arc.nArcID, dFromEnd, dToEnd);
        return cOut >= 0.0 ? cOut : cIn;
    }
    // The start's piece ends where the budget runs out beyond the centre,
    // or at the centre itself when the arc cannot be run onward.
    const double sEnd = cOut >= 0.0 ? M : 0.0;
    if (bStartFrom) {
        AddPiece(route, arc.nArcID, 0.0, sReach, L, sEnd);
        if (fReach > 0.0)
            AddPiece(route, arc.nArcID, 100.0 - fReach, 100.0, M, df);
    } else {
        if (fReach > 0.0)
            AddPiece(route, arc.nArcID, 0.0, fReach, df, M);
        AddPiece(route, arc.nArcID, 100.0 - sReach, 100.0, sEnd, L);
    }
    return L + (cOut >= 0.0 ? M : 0.0) + (fReach > 0.0 ? M - df : 0.0);
}

}  // namespace

int CTvNetworkAnalyst::GetCoverSign(long nStart, unsigned char*& pState, double*& pCost, double dMax, long nKeyArc,
                                    double dStartCost, double dFarCost)
{
    if (!OpenNetwork())
        return 0;
    // A maximum of 1e-10 or less sets no limit, so no start cost exceeds it.
    const bool bLimit = dMax > kTol;
    if (bLimit && dStartCost > dMax)
        return 0;
    const long nNodes = m_NodeIDs.GetSize();
    if (nStart < 0 || nStart >= nNodes)
        return 0;

    if (!pState)
        pState = new (std::nothrow) unsigned char[static_cast<size_t>(nNodes)];
    if (!pCost)
        pCost = new (std::nothrow) double[static_cast<size_t>(nNodes)];
    if (!pState || !pCost)
        return 0;
    unsigned char* const state = pState;
    double* const cost = pCost;
    std::memset(state, 0, static_cast<size_t>(nNodes));
    std::memset(cost, 0, static_cast<size_t>(nNodes) * sizeof(double));
    // Heap positions and incoming arcs, kept between searches. Both are
    // written before they are read: a position when an entry is pushed, an
    // incoming arc when a node is labelled.
    try {
        if (m_CoverHeapPos.GetSize() < nNodes) {
            m_CoverHeapPos.SetSize(static_cast<int>(nNodes));
            m_CoverInArcs.SetSize(static_cast<int>(nNodes));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    int32_t* const heapPos = m_CoverHeapPos.GetData();
    int32_t* const inArc = m_CoverInArcs.GetData();

    NodeHeap heap(heapPos, cost);
    state[nStart] = kSettled;
    inArc[nStart] = static_cast<int32_t>(nKeyArc);
    if (dStartCost > 0.0)
        cost[nStart] = dStartCost;
    heap.Push(static_cast<int32_t>(nStart));

    AdjacencyRecordList* const* const lists = m_AdjLists.GetData();
    const long nLists = m_AdjLists.GetSize();
    if (nStart >= nLists || !lists[nStart])
        return 0;

    const bool bTurns = m_bTRNOpen && m_TurnTables.GetSize() > 0;
    while (heap.GetSize() > 0) {
        const int32_t u = heap.PopMin();
        const double cu = cost[u];
        if (bLimit && cu - dMax > kTol)
            break;
        state[u] |= kSettled;
        // The next node is most often the one now at the top: bring its list
        // and records in while this one is relaxed.
        if (heap.GetSize() > 0) {
            const int32_t next = heap.Top();
            if (next < nLists && lists[next]) {
                __builtin_prefetch(lists[next]->m_pRecords);
            }
        }
        // A barrier node (its list parked) is reached but not left.
        const AdjacencyRecordList* list = u < nLists ? lists[u] : nullptr;
        if (!list)
            continue;
        const TurnTable* table = bTurns ? OpenTableAt(u) : nullptr;
        const int32_t arrival = inArc[u];
        const AdjacencyRecord* rec = list->m_pRecords;
        const AdjacencyRecord* const end = rec + list->m_nCount;
        for (; rec != end; ++rec) {
            const int32_t v = rec->nNeighbour;
            if (v < 0 || (state[v] & kDone) || rec->dCost < 0.0)
                continue;
            double turn = 0.0;
            if (table) {
                // Running back along the arc of arrival, and leaving the
                // start along the key arc, is no turn.
                turn = table->GetTurnCost(rec->nArcID == arrival ? -1 : arrival, rec->nArcID);
                if (turn < 0.0)
                    continue;
            }
            double cand;
            if (rec->nArcID == nKeyArc) {
                // The far end of the centre's own arc costs what running to
                // it from the centre costs, whichever record reaches it.
                if (dFarCost < 0.0)
                    continue;
                cand = dFarCost;
            } else {
                cand = cu + rec->dCost + turn;
            }
            // A node labelled beyond the budget is never settled, so it waits
            // outside the heap until a cheaper way brings it within.
            const bool bBeyond = bLimit && cand - dMax > kTol;
            if (!(state[v] & kLabelled)) {
                cost[v] = cand;
                inArc[v] = rec->nArcID;
                state[v] |= kLabelled;
                if (!bBeyond) {
                    heap.Push(v);
                    // Its list will be read when it is settled.
                    if (v < nLists)
                        __builtin_prefetch(lists[v]);
                }
            } else if (cand < cost[v]) {
                const bool bQueued = !(bLimit && cost[v] - dMax > kTol);
                cost[v] = cand;
                inArc[v] = rec->nArcID;
                if (bQueued)
                    heap.DecreaseKey(heapPos[v]);
                else if (!bBeyond)
                    heap.Push(v);
            }
        }
    }
    return 1;
}

double CTvNetworkAnalyst::GetCoverRoute(unsigned char* pState, double* pCost, double dMax, CGeoRoute& route,
                                        long nKeyArc)
{
    if (!pState || !pCost)
        return 0.0;
    route.RemoveAllSection();
    const long nNodes = m_NodeIDs.GetSize();
    const long nLists = m_AdjLists.GetSize();
    const long nCount = nNodes < nLists ? nNodes : nLists;
    AdjacencyRecordList* const* const lists = m_AdjLists.GetData();
    const int32_t* const nodeIDs = m_NodeIDs.GetData();

    // The settled nodes that have a list are the covered nodes.
    for (long j = 0; j < nCount; ++j)
        if ((pState[j] & kDone) && lists[j])
            m_ViaNodeIDs.Add(static_cast<DWORD>(nodeIDs[j]));

    const long nArcs = m_ArcInfos.GetSize();
    const tagArcInfo* const arcs = m_ArcInfos.GetData();
    // One flag per arc index, kept between calls with every flag clear.
    try {
        if (m_CoverArcDone.GetSize() != nArcs)
            m_CoverArcDone.SetSize(static_cast<int>(nArcs));
    } catch (const std::bad_alloc&) {
        return 0.0;
    }
    unsigned char* const done = m_CoverArcDone.GetData();
    // The arc index of a record: the record knows it; an arc table that does
    // not hold it there is searched by ID.
    auto arcIndexOf = [arcs, nArcs](const AdjacencyRecord& rec) {
        long k = (rec.nArcIndex < 0 ? -rec.nArcIndex : rec.nArcIndex) - 1;
        if (k < 0 || k >= nArcs || arcs[k].nArcID != rec.nArcID)
            k = FindIndex(rec.nArcID, arcs, nArcs);
        return k;
    };
    const double M = dMax;
    double dCovered = 0.0;
    for (long j = 0; j < nCount; ++j) {
        if (!(pState[j] & kDone) || !lists[j])
            continue;
        const AdjacencyRecordList* list = lists[j];
        for (int32_t r = 0; r < list->m_nCount; ++r) {
            const AdjacencyRecord& rec = list->m_pRecords[r];
            const long k = arcIndexOf(rec);
            if (rec.nArcID == nKeyArc && k >= 0) {
                // The centre's own arc, whichever of its ways is open.
                const long a = FindIndex(arcs[k].nFNodeID);
                const long b = FindIndex(arcs[k].nTNodeID);
                if (!done[k] && a >= 0 && b >= 0 && a < nCount && b < nCount) {
                    done[k] = 1;
                    dCovered += KeyArcPieces(lists, pState, pCost, M, a, b, arcs[k], k, route);
                }
                continue;
            }
            const long t = rec.nNeighbour;
            if (t < 0 || t >= nNodes || k < 0 || done[k])
                continue;
            done[k] = 1;
            const double c = rec.dCost;
            const double dj = pCost[j];
            const double dt = pCost[t];
            const bool bFrom = nodeIDs[j] == arcs[k].nFNodeID;

            if (pState[t] & kDone) {
                const double Rj = M - dj;
                const double Rt = M - dt;
                // Each end reaches into the arc as far as its own direction
                // lets it: an end that cannot run the arc reaches nothing.
                const double ct = BackCost(lists, nNodes, j, t, rec);
                const double fj = c > 0.0 ? Rj / c : 1.0;
                const double ft = ct < 0.0 ? 0.0 : (ct > 0.0 ? Rt / ct : 1.0);
                if (fj + ft < 1.0) {
                    // The middle of the arc is out of reach: a piece from each end.
                    const double pj = 100.0 * fj;
                    const double pt = 100.0 * ft;
                    if (bFrom) {
                        AddPiece(route, rec.nArcID, 0.0, pj, dj, dj + Rj);
                        if (ct >= 0.0)
                            AddPiece(route, rec.nArcID, 100.0 - pt, 100.0, dt + Rt, dt);
                    } else {
                        if (ct >= 0.0)
                            AddPiece(route, rec.nArcID, 0.0, pt, dt, dt + Rt);
                        AddPiece(route, rec.nArcID, 100.0 - pj, 100.0, dj + Rj, dj);
                    }
                    dCovered += Rj + (ct >= 0.0 ? Rt : 0.0);
                    continue;
                }
            } else if (std::fabs(dt - M) >= kTol) {
                // Only the part next to j is reached. A reach longer than the
                // arc (its far end was not labelled through it: a forbidden
                // turn) covers the arc and no more.
                double D = M - dj;
                if (D > c)
                    D = c;
                const double dPos = c > 0.0 ? 100.0 * D / c : 100.0;
                if (bFrom)
                    AddPiece(route, rec.nArcID, 0.0, dPos, dj, dj + D);
                else
                    AddPiece(route, rec.nArcID, 100.0 - dPos, 100.0, dj + D, dj);
                dCovered += D;
                continue;
            }
            AddWhole(route, rec.nArcID, bFrom ? dj : dt, bFrom ? dt : dj);
            dCovered += c;
        }
    }
    // Clear the flags set: every arc flagged is in a covered node's list.
    for (long j = 0; j < nCount; ++j) {
        if (!(pState[j] & kDone) || !lists[j])
            continue;
        const AdjacencyRecordList* list = lists[j];
        for (int32_t r = 0; r < list->m_nCount; ++r) {
            const long k = arcIndexOf(list->m_pRecords[r]);
            if (k >= 0)
                done[k] = 0;
        }
    }
    return dCovered;
}
