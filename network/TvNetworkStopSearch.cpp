// Least-cost searches between snapped stops. Stops usually lie part-way
// along an arc, so the search labels directed arcs instead of nodes: state
// k + 1 stands for arc index k run from its from-node to its to-node and
// state n + k + 1 for the same arc run back, each labelled with the cost of
// having run the arc to its end. A path may thus start in the middle of an
// arc, leave it towards either end, and end in the middle of another arc or
// of the same one, the partial costs counted exactly.
//
// Work arrays (2n + 2 entries): m_pNodeState the state byte, m_pNodeCost the
// state's cost, m_pPrevArc the predecessor state (-1 for a first state),
// m_pPrevNode the node index the state reaches, m_pHeapPos its heap slot.
#include "network/TvNetworkAnalyst.h"

#include "network/GeoRoute.h"
#include "network/TurnTable.h"
#include "network/TvNetworkModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr unsigned char kSettled = 0x01;
constexpr unsigned char kLabelled = 0x80;
// The state's arc carries destinations: the state must be popped.
constexpr unsigned char kKeep = 0x02;

// A destination of the search: its position in the caller's list and what
// the search needs of it.
struct Dest {
    int32_t nKey;   // node index (stops on nodes) or arc index (stops on arcs)
    int32_t nPos;   // position in the caller's list
    double dBeyondFT;  // the part of a forward run beyond the stop
    double dBeyondTF;  // the part of a backward run beyond the stop
    double dPercent;
    double dThreshold;  // the cost from which on its value can fall no more
    unsigned char nPopped;  // 1: the forward state was popped, 2: the backward one
    bool bOnStartArc;
    bool bDone;
};

// The heap of the arc states: an indexed min-heap with four children a slot
// (a shallower tree than a binary one: fewer levels to sift through, and the
// four children side by side in memory), ordered by the state costs, each
// state's slot kept in the position array.
class StateHeap {
public:
    StateHeap(int32_t* pPos, const double* pCost) : m_pPos(pPos), m_pCost(pCost) { m_heap.reserve(1024); }
    void Push(int32_t e)
    {
        m_heap.push_back(e);
        Climb(m_heap.size() - 1, e);
    }
    int32_t PopMin()
    {
        const int32_t r = m_heap[0];
        const int32_t l = m_heap.back();
        m_heap.pop_back();
        const size_t size = m_heap.size();
        if (size == 0)
            return r;
        int32_t* const heap = m_heap.data();
        const double cl = m_pCost[l];
        size_t i = 0;
        for (;;) {
            const size_t first = 4 * i + 1;
            if (first >= size)
                break;
            const size_t last = first + 4 < size ? first + 4 : size;
            size_t best = first;
            double cb = m_pCost[heap[first]];
            for (size_t c = first + 1; c < last; ++c) {
                const double cc = m_pCost[heap[c]];
                if (cc < cb) {
                    cb = cc;
                    best = c;
                }
            }
            if (!(cl > cb))
                break;
            heap[i] = heap[best];
            m_pPos[heap[i]] = static_cast<int32_t>(i);
            i = best;
        }
        heap[i] = l;
        m_pPos[l] = static_cast<int32_t>(i);
        return r;
    }
    void DecreaseKey(long nSlot) { Climb(static_cast<size_t>(nSlot), m_heap[static_cast<size_t>(nSlot)]); }
    long GetSize() const { return static_cast<long>(m_heap.size()); }
    int32_t Top() const { return m_heap[0]; }

private:
    void Climb(size_t n, int32_t e)
    {
        int32_t* const heap = m_heap.data();
        const double ce = m_pCost[e];
        while (n > 0) {
            const size_t p = (n - 1) / 4;
            const int32_t ep = heap[p];
            if (!(m_pCost[ep] > ce))
                break;
            heap[n] = ep;
            m_pPos[ep] = static_cast<int32_t>(n);
            n = p;
        }
        heap[n] = e;
        m_pPos[e] = static_cast<int32_t>(n);
    }

    std::vector<int32_t> m_heap;
    int32_t* m_pPos;
    const double* m_pCost;
};

bool KeyLess(const Dest& a, const Dest& b) { return a.nKey < b.nKey; }

// The destinations with the key: [first, last).
std::pair<Dest*, Dest*> WithKey(std::vector<Dest>& list, int32_t nKey)
{
    Dest probe{};
    probe.nKey = nKey;
    return std::equal_range(list.data(), list.data() + list.size(), probe, KeyLess);
}

}  // namespace

// ---------------------------------------------------------------------------
// The general search
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::ShortestPathFromNodeInfo(tagNodeInfo& start, CArray<tagNodeInfo, tagNodeInfo&>& stops,
                                                 CArray<CDWordArray, CDWordArray&>& arcPaths,
                                                 CArray<CDWordArray, CDWordArray&>& nodePaths,
                                                 CArray<double, double&>& costs, BOOL bPaths)
{
    if (!m_pDatasetNetwork || !OpenNetwork())
        return FALSE;
    const long nStops = stops.GetSize();
    if (nStops <= 0)
        return FALSE;

    arcPaths.RemoveAll();
    nodePaths.RemoveAll();
    arcPaths.SetSize(nStops);
    nodePaths.SetSize(nStops);
    costs.SetSize(nStops);
    for (long i = 0; i < nStops; ++i)
        costs[i] = -1.0;

    const long n = m_ArcInfos.GetSize();
    const tagArcInfo* arcs = m_ArcInfos.GetData();
    AdjacencyRecordList* const* lists = m_AdjLists.GetData();
    const long nNodes = m_AdjLists.GetSize();
    auto hasList = [&](long v) { return v >= 0 && v < nNodes && lists[v] != nullptr; };
    const bool bStartOnArc = start.m_bOnNode == 0;

    // The start's arc (when it lies on one) and the ends of that arc.
    long kStart = -1;
    long nStartF = -1;
    long nStartT = -1;
    if (bStartOnArc) {
        kStart = FindIndex(start.m_nArcID, arcs, n);
        if (kStart < 0)
            return FALSE;
        nStartF = FindIndex(arcs[kStart].nFNodeID);
        nStartT = FindIndex(arcs[kStart].nTNodeID);
    }

    // The destinations: on nodes by node index, on arcs by arc index.
    // Unknown nodes and arcs are never reached.
    std::vector<Dest> onNodes;
    std::vector<Dest> onArcs;
    for (long i = 0; i < nStops; ++i) {
        const tagNodeInfo& d = stops[i];
        Dest e{};
        e.nPos = static_cast<int32_t>(i);
        e.dPercent = d.m_dPercent;
        if (d.m_bOnNode) {
            const long v = FindIndex(d.m_nNodeID);
            e.nKey = static_cast<int32_t>(v < nNodes ? v : -1);
            onNodes.push_back(e);
        } else {
            e.nKey = static_cast<int32_t>(FindIndex(d.m_nArcID, arcs, n));
            e.dBeyondFT = (100.0 - d.m_dPercent) * d.m_dFTImp * 0.01;
            e.dBeyondTF = d.m_dPercent * d.m_dTFImp * 0.01;
            e.bOnStartArc = bStartOnArc && d.m_nArcID == start.m_nArcID;
            onArcs.push_back(e);
        }
    }
    std::stable_sort(onNodes.begin(), onNodes.end(), KeyLess);
    std::stable_sort(onArcs.begin(), onArcs.end(), KeyLess);
    long nRemaining = nStops;
    for (const Dest& e : onNodes)
        if (e.nKey < 0)
            --nRemaining;
    for (const Dest& e : onArcs)
        if (e.nKey < 0)
            --nRemaining;

    if (!AssignIniMemory(2 * n + 2))
        return FALSE;
    const bool bTurns = m_bTRNOpen != 0;
    unsigned char* const state = m_pNodeState;
    double* const cost = m_pNodeCost;
    int32_t* const prev = m_pPrevArc;
    int32_t* const reach = m_pPrevNode;
    StateHeap heap(m_pHeapPos, cost);

    for (const Dest& e : onArcs) {
        if (e.nKey >= 0) {
            state[e.nKey + 1] |= kKeep;
            state[n + e.nKey + 1] |= kKeep;
        }
    }

    // The two cheapest arrivals labelled at each node, kept while no turn
    // costs apply.
    const bool bTrack = !bTurns;
    tagStopArrival* arrivals = nullptr;
    if (bTrack) {
        m_StopArrivals.SetSize(nNodes > 0 ? nNodes : 1);
        arrivals = m_StopArrivals.GetData();
        const double inf = std::numeric_limits<double>::infinity();
        for (long v = 0; v < m_StopArrivals.GetSize(); ++v)
            arrivals[v] = tagStopArrival{{inf, inf}, {-1, -1}, -1, v < nNodes && lists[v] ? 1 : 0};
    }
    // State y, arriving at w, now costs h.
    auto track = [&](long y, double h, long w) {
        double* b = arrivals[w].dCost;
        int32_t* s = arrivals[w].nState;
        if (s[0] == y) {
            b[0] = h;
        } else if (s[1] == y) {
            b[1] = h;
            if (b[1] < b[0]) {
                std::swap(b[0], b[1]);
                std::swap(s[0], s[1]);
            }
        } else if (h < b[0]) {
            b[1] = b[0];
            s[1] = s[0];
            b[0] = h;
            s[0] = static_cast<int32_t>(y);
        } else if (h < b[1]) {
            b[1] = h;
            s[1] = static_cast<int32_t>(y);
        }
    };

    auto label = [&](long y, double h, long x, long w) {
        if (bTrack)
            track(y, h, w);
        cost[y] = h;
        prev[y] = static_cast<int32_t>(x);
        reach[y] = static_cast<int32_t>(w);
        state[y] |= kLabelled;
        heap.Push(static_cast<int32_t>(y));
    };

    // First states.
    if (!bStartOnArc) {
        const long s = FindIndex(start.m_nNodeID);
        if (!hasList(s))
            return FALSE;
        const AdjacencyRecordList* list = lists[s];
        for (int32_t r = 0; r < list->m_nCount; ++r) {
            const AdjacencyRecord& rec = list->m_pRecords[r];
            if (rec.nNeighbour < 0 || rec.dCost < 0.0 || !lists[rec.nNeighbour])
                continue;
            const long y = rec.nArcIndex > 0 ? rec.nArcIndex : n - rec.nArcIndex;
            if (!(state[y] & kLabelled))
                label(y, rec.dCost, -1, rec.nNeighbour);
        }
    } else {
        const double p = start.m_dPercent;
        if (start.m_dFTImp >= 0.0 && hasList(nStartT))
            label(kStart + 1, (100.0 - p) * start.m_dFTImp * 0.01, -1, nStartT);
        if (start.m_dTFImp >= 0.0 && hasList(nStartF))
            label(n + kStart + 1, p * start.m_dTFImp * 0.01, -1, nStartF);
    }

    // A destination on an arc can be valued again until both directions of
    // its arc were popped; one on the start's arc also by a path that runs
    // back onto that arc. Each value is at least the popped cost less the
    // larger part beyond the stop, so once the popped cost has grown that
    // far past the destination's cost, the cost is final.
    std::vector<Dest*> pending;
    double dMinThreshold = std::numeric_limits<double>::infinity();
    auto finish = [&](Dest& e) {
        if (!e.bDone) {
            e.bDone = true;
            --nRemaining;
        }
    };
    auto valued = [&](Dest& e) {
        const double beyond = std::max(0.0, std::max(e.dBeyondFT, e.dBeyondTF));
        e.dThreshold = costs[e.nPos] + beyond;
        if (e.dThreshold < dMinThreshold)
            dMinThreshold = e.dThreshold;
        if (std::find(pending.begin(), pending.end(), &e) == pending.end())
            pending.push_back(&e);
    };
    auto save = [&](Dest& e, long x, BOOL bBack) {
        if (bPaths)
            SaveArcNodeInfo(start, stops[e.nPos], nodePaths[e.nPos], arcPaths[e.nPos], prev, x, bBack);
    };

    // Without turn costs a node's records need relaxing from its first two
    // popped arrival states only (see below); the start arc's ends are always
    // expanded in full, for the paths that run back onto that arc.
    const bool bLazy = !bTurns;

    while (nRemaining > 0 && heap.GetSize() > 0) {
        const long x = heap.PopMin();
        // The next state is most often the one now at the top: fetch what
        // its pop reads while this one is worked on.
        if (heap.GetSize() > 0) {
            const int32_t nNext = reach[heap.Top()];
            __builtin_prefetch(lists[nNext]);
            if (arrivals)
                __builtin_prefetch(arrivals + nNext);
        }
        const bool bForward = x <= n;
        const long k = bForward ? x - 1 : x - n - 1;
        const long v = reach[x];
        const double cx = cost[x];

        // Destinations on the node reached.
        if (!onNodes.empty()) {
            auto range = WithKey(onNodes, static_cast<int32_t>(v));
            for (Dest* e = range.first; e != range.second; ++e) {
                if (costs[e->nPos] < 0.0) {
                    costs[e->nPos] = cx;
                    save(*e, x, FALSE);
                    finish(*e);
                }
            }
        }
        // Destinations on the arc run.
        if (state[x] & kKeep) {
            auto range = WithKey(onArcs, static_cast<int32_t>(k));
            for (Dest* e = range.first; e != range.second; ++e) {
                if (e->bOnStartArc) {
                    if (bForward ? e->dPercent < start.m_dPercent : e->dPercent > start.m_dPercent)
                        continue;
                }
                const double val = cx - (bForward ? e->dBeyondFT : e->dBeyondTF);
                double& c = costs[e->nPos];
                if (c < 0.0 || val < c) {
                    c = val;
                    save(*e, x, FALSE);
                    valued(*e);
                }
                e->nPopped |= bForward ? 1 : 2;
                if (e->nPopped == 3 && !e->bOnStartArc)
                    finish(*e);
            }
        }
        if (cx >= dMinThreshold) {
            dMinThreshold = std::numeric_limits<double>::infinity();
            for (size_t i = 0; i < pending.size();) {
                Dest* e = pending[i];
                if (!e->bDone && e->dThreshold <= cx)
                    finish(*e);
                if (e->bDone) {
                    pending[i] = pending.back();
                    pending.pop_back();
                    continue;
                }
                dMinThreshold = std::min(dMinThreshold, e->dThreshold);
                ++i;
            }
        }
        if (nRemaining <= 0)
            break;

        state[x] |= kSettled;
        const AdjacencyRecordList* list = (v >= 0 && v < nNodes) ? lists[v] : nullptr;
        if (!list)
            continue;
        const AdjacencyRecord* const recs = list->m_pRecords;
        const int32_t nRecs = list->m_nCount;
        const long nUturn = bForward ? x + n : x - n;

        // Which records to relax. The first popped arrival state x0 at v
        // relaxes every record but its own U-turn; every later one costs at
        // least as much, so a second one only needs the record that x0 left
        // out, and any further one none.
        long nOnly = -1;
        if (bLazy && v != nStartF && v != nStartT) {
            int32_t& popped = arrivals[v].nPopped;
            if (popped == -2)
                continue;
            if (popped >= 0) {
                nOnly = popped <= n ? popped + n : popped - n;
                popped = -2;
            } else {
                popped = static_cast<int32_t>(x);
            }
        }

        const long nArcX = arcs[k].nArcID;
        TurnTable* pTable = bTurns ? OpenTableAt(v) : nullptr;
        for (int32_t r = 0; r < nRecs; ++r) {
            const AdjacencyRecord& rec = recs[r];
            const long y = rec.nArcIndex > 0 ? rec.nArcIndex : n - rec.nArcIndex;
            if (nOnly >= 0 && y != nOnly)
                continue;
            double t = 0.0;
            if (pTable) {
                t = pTable->GetTurnCost(nArcX, rec.nArcID);
                if (t < 0.0)
                    continue;
            }
            const int32_t w = rec.nNeighbour;
            if (w < 0 || rec.dCost < 0.0 || (bTurns ? !lists[w] : (y == nUturn || !arrivals[w].nHasList)))
                continue;
            const double h = cx + rec.dCost + t;
            if (!(state[y] & kLabelled)) {
                // Without turn costs a state is popped to no purpose when two
                // other arrivals at w cost no more: they expand w first, and
                // its arc carries no destination.
                if (bLazy && !(state[y] & kKeep) && w != nStartF && w != nStartT && !(h < arrivals[w].dCost[1]))
                    continue;  // (w is no end of the start's arc, so y is not on it)
                label(y, h, x, w);
            } else if (!(state[y] & kSettled) && h < cost[y]) {
                if (bTrack)
                    track(y, h, w);
                cost[y] = h;
                prev[y] = static_cast<int32_t>(x);
                reach[y] = w;
                heap.DecreaseKey(m_pHeapPos[y]);
            }

            // Back onto the start's arc: the stops on it ahead of the start
            // in the direction of y.
            const long b = rec.nArcIndex > 0 ? rec.nArcIndex - 1 : -rec.nArcIndex - 1;
            if (b != kStart || prev[x] == -1)
                continue;
            const bool bYForward = rec.nArcIndex > 0;
            auto range = WithKey(onArcs, static_cast<int32_t>(kStart));
            for (Dest* e = range.first; e != range.second; ++e) {
                if (bYForward ? !(e->dPercent < start.m_dPercent) : !(e->dPercent > start.m_dPercent))
                    continue;
                const double val = h - (bYForward ? e->dBeyondFT : e->dBeyondTF);
                double& c = costs[e->nPos];
                if (c < 0.0 || val < c) {
                    c = val;
                    save(*e, x, TRUE);
                    valued(*e);
                }
            }
        }
    }
    return TRUE;
}

BOOL CTvNetworkAnalyst::ShortestPathFromNodeInfo(tagNodeInfo& start, CArray<tagNodeInfo, tagNodeInfo&>& stops,
                                                 CArray<double, double&>& costs)
{
    CArray<CDWordArray, CDWordArray&> arcPaths;
    CArray<CDWordArray, CDWordArray&> nodePaths;
    return ShortestPathFromNodeInfo(start, stops, arcPaths, nodePaths, costs, FALSE);
}

// ---------------------------------------------------------------------------
// The path of a state
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::SaveArcNodeInfo(tagNodeInfo& start, tagNodeInfo& stop, CDWordArray& nodeIDs,
                                        CDWordArray& arcIDs, const int32_t* pPrevStates, long nState,
                                        BOOL bBackOnStartArc)
{
    nodeIDs.RemoveAll();
    arcIDs.RemoveAll();
    const long n = m_ArcInfos.GetSize();
    const tagArcInfo* arcs = m_ArcInfos.GetData();
    std::vector<DWORD> a;
    std::vector<DWORD> v;
    long s = nState;
    for (long guard = 2 * n + 2; guard > 0 && s >= 1 && s <= 2 * n; --guard) {
        const bool bForward = s <= n;
        const tagArcInfo& arc = arcs[bForward ? s - 1 : s - n - 1];
        a.push_back(static_cast<DWORD>(arc.nArcID));
        v.push_back(static_cast<DWORD>(bForward ? arc.nTNodeID : arc.nFNodeID));
        s = pPrevStates[s];
    }
    std::reverse(a.begin(), a.end());
    std::reverse(v.begin(), v.end());
    if (bBackOnStartArc) {
        if (!a.empty())
            a.push_back(a.front());
    } else if (!stop.m_bOnNode && !v.empty()) {
        v.pop_back();
    }
    if (start.m_bOnNode)
        v.insert(v.begin(), static_cast<DWORD>(start.m_nNodeID));
    arcIDs.SetSize(static_cast<int>(a.size()));
    for (size_t i = 0; i < a.size(); ++i)
        arcIDs[static_cast<int>(i)] = a[i];
    nodeIDs.SetSize(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        nodeIDs[static_cast<int>(i)] = v[i];
}

// ---------------------------------------------------------------------------
// Two nodes; two snapped stops with a route
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::ShortestPathFromNodeInfo(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs,
                                                   CDWordArray& nodeIDs)
{
    tagNodeInfo start;
    start.m_bOnNode = 1;
    start.m_nNodeID = nFromNodeID;
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    tagNodeInfo end;
    end.m_bOnNode = 1;
    end.m_nNodeID = nToNodeID;
    stops.Add(end);
    CArray<CDWordArray, CDWordArray&> arcPaths;
    CArray<CDWordArray, CDWordArray&> nodePaths;
    CArray<double, double&> costs;
    if (!ShortestPathFromNodeInfo(start, stops, arcPaths, nodePaths, costs, TRUE))
        return -1.0;
    if (costs[0] >= 0.0) {
        arcIDs.Append(arcPaths[0]);
        nodeIDs.Append(nodePaths[0]);
    }
    return costs[0];
}

double CTvNetworkAnalyst::ShortestPathFromNodeInfo(tagNodeInfo& start, tagNodeInfo& end, CDWordArray& arcIDs,
                                                   CDWordArray& nodeIDs, CGeoRoute& route)
{
    arcIDs.RemoveAll();
    nodeIDs.RemoveAll();
    CArray<tagNodeInfo, tagNodeInfo&> stops;
    stops.Add(end);
    CArray<CDWordArray, CDWordArray&> arcPaths;
    CArray<CDWordArray, CDWordArray&> nodePaths;
    CArray<double, double&> costs;
    if (!ShortestPathFromNodeInfo(start, stops, arcPaths, nodePaths, costs, TRUE))
        return -1.0;
    arcIDs.Append(arcPaths[0]);
    nodeIDs.Append(nodePaths[0]);
    const double dCost = costs[0];

    const long nArcs = arcIDs.GetSize();
    if (nodeIDs.GetSize() > 0) {
        const long nFirst = route.GetSectionCount();
        for (long i = 0; i < nArcs; ++i) {
            CGeoSection sec;
            sec.m_nLineID = static_cast<long>(static_cast<int32_t>(arcIDs[i]));
            sec.m_dFromPos = 0.0;
            sec.m_dToPos = 100.0;
            route.Add(sec);
        }
        if (nArcs > 0) {
            if (!start.m_bOnNode) {
                CGeoSection& first = route.GetElementAt(nFirst);
                first.m_dFromPos = start.m_dPercent;
                first.m_dToPos = static_cast<long>(static_cast<int32_t>(nodeIDs[0])) == start.m_nFNodeID ? 0.0 : 100.0;
            }
            if (!end.m_bOnNode) {
                CGeoSection& last = route.GetElementAt(route.GetSectionCount() - 1);
                last.m_dFromPos =
                    static_cast<long>(static_cast<int32_t>(nodeIDs[nodeIDs.GetSize() - 1])) == end.m_nFNodeID ? 0.0
                                                                                                                : 100.0;
                last.m_dToPos = end.m_dPercent;
            }
        }
        return dCost;
    }
    // The path stays on one arc.
    if (start.m_bOnNode || end.m_bOnNode || nArcs != 1)
        return -1.0;
    CGeoSection sec;
    sec.m_nLineID = static_cast<long>(static_cast<int32_t>(arcIDs[0]));
    sec.m_dFromPos = std::min(start.m_dPercent, end.m_dPercent);
    sec.m_dToPos = std::max(start.m_dPercent, end.m_dPercent);
    route.Add(sec);
    return dCost;
}
