// Time-dependent path finding: journeys whose arcs cost the impedance of
// their time-segment array for the segment in which they are entered.
//
// The node search labels nodes by the time elapsed since the departure.
// For each time-segment array it keeps one cursor over the array's segment
// ends counted from the start of the departure's segment, moved forward as
// nodes are popped in cost order, so that at every popped node it stands on
// the segment that holds the departure plus the elapsed time; no segment is
// looked up per arc. A journey that runs past one cycle of an array from its
// departure segment, or past the window, cannot be run.
#include "network/TvNetworkAnalyst.h"

#include "network/NodeHeap.h"
#include "network/TurnTable.h"
#include "network/TvNetworkJourney.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkTimeTables.h"
#include "tvbase/Point2Ds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kSettled = 0x01;
constexpr unsigned char kLabelled = 0x80;
// Bits 0 to 6: settled, or the start.
constexpr unsigned char kDone = 0x7F;
constexpr double kTol = 1e-10;

bool IsZero(double d) { return d > -kTol && d < kTol; }

using tv::net::FindTimeSegment;
using tv::net::IntoCycle;

// The cursor of one time-segment array during a search.
struct Cursor {
    std::vector<double> ends;  // segment ends counted from the start of the departure's segment (one cycle)
    double offset = 0.0;       // the departure's offset into its segment
    long first = 0;            // the departure's segment
    long count = 0;            // segments of the array
    long at = 0;               // position in ends
    // Window layout of the array's arcs (first segment, positions); n < 0
    // without a window.
    long layoutFirst = 0;
    long layoutCount = -1;
    // The position of the arcs' tables that the current segment reads;
    // -1 when the journey has run past the cycle or the window.
    long pos = 0;

    // Places the position of the cursor's segment (ready after Start).
    void Start() { Place(); }
    void Advance(double elapsed)
    {
        const double t = offset + elapsed;
        const long n = static_cast<long>(ends.size());
        if (at >= n || !(ends[static_cast<size_t>(at)] < t))
            return;
        while (at < n && ends[static_cast<size_t>(at)] < t)
            ++at;
        Place();
    }
    void Place()
    {
        if (at >= static_cast<long>(ends.size())) {
            pos = -1;
            return;
        }
        const long seg = (first + at) % count;
        if (layoutCount < 0) {
            pos = seg;
        } else {
            const long p = (seg - layoutFirst + count) % count;
            pos = p < layoutCount ? p : -1;
        }
    }
};

// Packs the per-arc tables in the order of the model's records: for every
// record of a list that lies in the model's record block, at the record's
// place in the block, the record's signed arc index, its arc's array, the
// size of that direction's table and its impedances (the two integers kept
// bit for bit in float slots).
void Pack(const AdjacencyRecordList* const* lists, long nLists, const AdjacencyRecord* base,
          const CArray<long, long>& arcSeg, const CArray<CArray<float, float>, CArray<float, float>&>& ft,
          const CArray<CArray<float, float>, CArray<float, float>&>& tf, CTvNetworkTimePack& pack)
{
    const long nArcs = arcSeg.GetSize();
    pack.base = base;
    pack.nStride = 0;
    for (long k = 0; k < nArcs; ++k) {
        pack.nStride = std::max<long>(pack.nStride, ft[static_cast<int>(k)].GetSize());
        pack.nStride = std::max<long>(pack.nStride, tf[static_cast<int>(k)].GetSize());
    }
    pack.nBlock = 3 + pack.nStride;
    size_t nPlaces = 0;
    for (long u = 0; u < nLists && base; ++u) {
        const AdjacencyRecordList* list = lists[u];
        if (list && list->IsBorrowed() && list->m_nCount > 0)
            nPlaces = std::max(nPlaces, static_cast<size_t>(list->m_pRecords - base) + list->m_nCount);
    }
    pack.blocks.assign(nPlaces * static_cast<size_t>(pack.nBlock), 0.0f);
    pack.nPlaces = nPlaces;
    for (long u = 0; u < nLists && base; ++u) {
        const AdjacencyRecordList* list = lists[u];
        if (!list || !list->IsBorrowed())
            continue;
        for (int32_t i = 0; i < list->m_nCount; ++i) {
            const AdjacencyRecord& rec = list->m_pRecords[i];
            const long si = rec.nArcIndex;
            const long k = si > 0 ? si - 1 : -si - 1;
            if (k < 0 || k >= nArcs)
                continue;
            float* b = pack.blocks.data() + static_cast<size_t>(&rec - base) * static_cast<size_t>(pack.nBlock);
            const CArray<float, float>& imps = si > 0 ? ft[static_cast<int>(k)] : tf[static_cast<int>(k)];
            const int32_t head[3] = {rec.nArcIndex, static_cast<int32_t>(arcSeg[static_cast<int>(k)]),
                                     static_cast<int32_t>(imps.GetSize())};
            std::memcpy(b, head, sizeof(head));
            for (int j = 0; j < imps.GetSize(); ++j)
                b[3 + j] = imps[j];
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The node search
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::ShortestPathTimeSensitive(long nFromNodeID, long nToNodeID, float fTime,
                                                    CDWordArray& arcIDs, CDWordArray& nodeIDs, long nStartArc,
                                                    long nEndArc)
{
    if (!OpenNetwork())
        return -1.0;
    if (nFromNodeID == nToNodeID)
        return 0.0;
    if (fTime < 0.0f || !AssignIniMemory())
        return -1.0;
    const long s = FindIndex(nFromNodeID);
    const long tg = FindIndex(nToNodeID);
    const long nNodes = m_AdjLists.GetSize();
    if (s < 0 || tg < 0 || s >= nNodes || tg >= nNodes)
        return -1.0;

    // The cursors, one per array.
    const long nArrays = m_TimeSegIDs.GetSize();
    std::vector<Cursor> cursors(static_cast<size_t>(nArrays));
    const bool bWindow = m_fTimeWindow > 0.0f;
    for (long a = 0; a < nArrays; ++a) {
        const CArray<long, long>& ends = m_TimeSegEnds[static_cast<int>(a)];
        const CArray<long, long>& lengths = m_TimeSegLengths[static_cast<int>(a)];
        Cursor& c = cursors[static_cast<size_t>(a)];
        c.count = ends.GetSize();
        if (c.count <= 0)
            return -1.0;
        const double t = IntoCycle(fTime, static_cast<double>(ends[static_cast<int>(c.count - 1)]));
        c.first = FindTimeSegment(t, ends.GetData(), c.count);
        if (c.first < 0)
            return -1.0;
        c.offset = t - static_cast<double>(ends[static_cast<int>(c.first)] - lengths[static_cast<int>(c.first)]);
        double acc = 0.0;
        c.ends.reserve(static_cast<size_t>(c.count));
        for (long i = 0; i < c.count; ++i) {
            acc += static_cast<double>(lengths[static_cast<int>((c.first + i) % c.count)]);
            c.ends.push_back(acc);
        }
        if (bWindow && !WindowOf(a, m_fTimeSegTime, c.layoutFirst, c.layoutCount))
            c.layoutCount = 0;
        c.Start();
    }

    unsigned char* const state = m_pNodeState;
    double* const cost = m_pNodeCost;
    int32_t* const prevNode = m_pPrevNode;
    int32_t* const prevArc = m_pPrevArc;
    const int32_t* const heapPos = m_pHeapPos;
    AdjacencyRecordList* const* const lists = m_AdjLists.GetData();
    // The impedances in the order of the model's records (packed again when
    // the model's record block is another one).
    if (m_pTimeImpPack && m_pTimeImpPack->base != m_pAdjRecords)
        DropTimeImpPack();
    if (!m_pTimeImpPack) {
        m_pTimeImpPack = new TimeImpPack;
        Pack(m_AdjLists.GetData(), nNodes, m_pAdjRecords, m_ArcTimeSeg, m_ArcFTImps, m_ArcTFImps, *m_pTimeImpPack);
    }
    const float* const packed = m_pTimeImpPack->blocks.data();
    const size_t nPlaces = m_pTimeImpPack->nPlaces;
    const size_t nBlock = static_cast<size_t>(m_pTimeImpPack->nBlock);
    const AdjacencyRecord* const base = m_pAdjRecords;
    const long nArcSeg = m_ArcTimeSeg.GetSize();
    const CArray<float, float>* const ftImps = m_ArcFTImps.GetData();
    const CArray<float, float>* const tfImps = m_ArcTFImps.GetData();
    const bool bTurns = m_bTRNOpen != 0;
    const TurnTable* const targetTable = bTurns ? OpenTableAt(tg) : nullptr;

    NodeHeap heap(m_pHeapPos, m_pNodeCost);
    prevNode[s] = -1;
    prevArc[s] = -1;
    cost[tg] = -1.0;
    state[s] = kSettled;
    heap.Push(static_cast<int32_t>(s));
    bool bFound = false;
    while (heap.GetSize() > 0) {
        const int32_t u = heap.PopMin();
        const AdjacencyRecordList* list = lists[u];
        if (!list)
            break;
        // The next node is most often the one now at the top.
        if (heap.GetSize() > 0)
            __builtin_prefetch(lists[heap.Top()]);
        state[u] |= kSettled;
        if (u == tg) {
            bFound = true;
            break;
        }
        const double cu = cost[u];
        for (Cursor& c : cursors)
            c.Advance(cu);
        const TurnTable* table = bTurns ? OpenTableAt(u) : nullptr;
        const bool bPacked = list->IsBorrowed();
        const AdjacencyRecord* rec = list->m_pRecords;
        // The node's packed impedances are wanted once its neighbours pass
        // their checks: ask for them now.
        if (bPacked && static_cast<size_t>(rec - base) < nPlaces) {
            const float* first = packed + static_cast<size_t>(rec - base) * nBlock;
            __builtin_prefetch(first);
            __builtin_prefetch(first + 16);
        }
        const AdjacencyRecord* const end = rec + list->m_nCount;
        for (; rec != end; ++rec) {
            const int32_t v = rec->nNeighbour;
            if (v < 0 || (state[v] & kDone) || rec->dCost < 0.0 || !lists[v])
                continue;
            // Turns at u, at the start as if arrived by the start arc, and
            // into the end arc at the target.
            double turn = 0.0;
            if (table) {
                turn = table->GetTurnCost(prevArc[u], rec->nArcID);
                if (turn < 0.0)
                    continue;
                if (u == s && nStartArc >= 0 && nStartArc != rec->nArcID) {
                    const double t0 = table->GetTurnCost(nStartArc, rec->nArcID);
                    if (t0 < 0.0)
                        continue;
                    turn += t0;
                }
            }
            if (targetTable && v == tg && nEndArc >= 0 && nEndArc != rec->nArcID) {
                const double t1 = targetTable->GetTurnCost(rec->nArcID, nEndArc);
                if (t1 < 0.0)
                    continue;
                turn += t1;
            }
            // The impedance of the arc's array at the segment the cursor
            // stands on; an arc without an array cannot be run.
            // The arc's array and its impedances in this direction: from the
            // packed copy when it holds the record, else from the tables.
            int32_t head[3] = {0, -1, 0};
            const float* imps = nullptr;
            const size_t place = static_cast<size_t>(rec - base);
            if (bPacked && place < nPlaces) {
                const float* const block = packed + place * nBlock;
                std::memcpy(head, block, sizeof(head));
                imps = block + 3;
            }
            if (head[0] != rec->nArcIndex) {
                const long si = rec->nArcIndex;
                const long k = si > 0 ? si - 1 : -si - 1;
                if (k < 0 || k >= nArcSeg)
                    continue;
                const CArray<float, float>& t = si > 0 ? ftImps[k] : tfImps[k];
                head[1] = static_cast<int32_t>(m_ArcTimeSeg[static_cast<int>(k)]);
                head[2] = static_cast<int32_t>(t.GetSize());
                imps = t.GetData();
            }
            const long a = head[1];
            if (a < 0 || a >= nArrays)
                continue;
            const long pos = cursors[static_cast<size_t>(a)].pos;
            // Past the cycle or the window: the journey cannot go on.
            if (pos < 0 || pos >= head[2])
                return -1.0;
            const double imp = imps[pos];
            if (imp < 0.0)
                continue;
            const double cand = imp + cu + turn;
            if (!(state[v] & kLabelled)) {
                cost[v] = cand;
                prevNode[v] = u;
                prevArc[v] = rec->nArcID;
                state[v] |= kLabelled;
                heap.Push(v);
            } else if (cand < cost[v]) {
                cost[v] = cand;
                prevNode[v] = u;
                prevArc[v] = rec->nArcID;
                heap.DecreaseKey(heapPos[v]);
            }
        }
    }
    if (!bFound)
        return -1.0;
    WritePath(tg, arcIDs, nodeIDs);
    return cost[tg];
}

// ---------------------------------------------------------------------------
// One leg between snapped stops
// ---------------------------------------------------------------------------
namespace {

// The other end of a stop's arc.
long OtherEnd(const tagNodeInfo& X, long nNode) { return nNode == X.m_nFNodeID ? X.m_nTNodeID : X.m_nFNodeID; }

// The cost of running from a start stop to one end of its arc, or from one
// end into an end stop (negative: that way is closed); the share is that
// of the stretch between the stop and the node.
double LeaveCost(const tagNodeInfo& S, long nNode)
{
    const bool bFrom = nNode == S.m_nFNodeID;
    const double imp = bFrom ? S.m_dTFImp : S.m_dFTImp;
    return imp < 0.0 ? -1.0 : (bFrom ? S.m_dPercent : 100.0 - S.m_dPercent) * 0.01 * imp;
}
double EnterCost(const tagNodeInfo& T, long nNode)
{
    const bool bFrom = nNode == T.m_nFNodeID;
    const double imp = bFrom ? T.m_dFTImp : T.m_dTFImp;
    return imp < 0.0 ? -1.0 : (bFrom ? T.m_dPercent : 100.0 - T.m_dPercent) * 0.01 * imp;
}

// The piece of a stop's arc between the stop and one of its ends.
CGeoSection EndPiece(const tagNodeInfo& X, long nNode)
{
    CGeoSection s;
    s.m_nLineID = X.m_nArcID;
    s.m_dFromPos = nNode == X.m_nFNodeID ? 0.0 : X.m_dPercent;
    s.m_dToPos = nNode == X.m_nFNodeID ? X.m_dPercent : 100.0;
    return s;
}

long Id(DWORD v) { return static_cast<long>(static_cast<int32_t>(v)); }

}  // namespace

double CTvNetworkAnalyst::FindPathTimeSensitive(tagNodeInfo& S, tagNodeInfo& T, float fTime, CGeoRoute& route,
                                                CDWordArray& arcIDs, CDWordArray& nodeIDs, int)
{
    m_LegNodeIDs.RemoveAll();
    m_LegArcIDs.RemoveAll();
    arcIDs.RemoveAll();
    nodeIDs.RemoveAll();
    const bool bSameArc = S.m_nArcID == T.m_nArcID;
    if (S.m_nNodeID == T.m_nNodeID &&
        ((bSameArc && IsZero(S.m_dPercent - T.m_dPercent)) || (S.m_bOnNode && T.m_bOnNode)))
        return 0.0;
    if (fTime < 0.0f)
        return -1.0;
    auto impsAt = [this](tagNodeInfo& X, float t) {
        X.m_dFTImp = GetEdgeImpTimeSensitive(X.m_nArcID, X.m_nFNodeID, X.m_nTNodeID, t);
        X.m_dTFImp = GetEdgeImpTimeSensitive(X.m_nArcID, X.m_nTNodeID, X.m_nFNodeID, t);
    };
    impsAt(S, fTime);

    // Two stops on one arc: along the arc when that way is open.
    if (bSameArc && !S.m_bOnNode && !T.m_bOnNode) {
        const bool bForward = T.m_dPercent > S.m_dPercent;
        const double imp = bForward ? S.m_dFTImp : S.m_dTFImp;
        if (imp >= 0.0) {
            impsAt(T, fTime);
            CGeoSection sec;
            sec.m_nLineID = S.m_nArcID;
            sec.m_dFromPos = std::min(S.m_dPercent, T.m_dPercent);
            sec.m_dToPos = std::max(S.m_dPercent, T.m_dPercent);
            route.Add(sec);
            arcIDs.Add(static_cast<DWORD>(S.m_nArcID));
            return std::fabs(T.m_dPercent - S.m_dPercent) * 0.01 * imp;
        }
    }

    // The start leaves by its chosen node, or by the other end when it
    // cannot run to that node at the departure.
    if (!S.m_bOnNode && LeaveCost(S, S.m_nNodeID) < 0.0) {
        const long other = OtherEnd(S, S.m_nNodeID);
        if (LeaveCost(S, other) < 0.0)
            return -1.0;
        S.m_nNodeID = other;
    }
    const long nStartArc = S.m_bOnNode ? -1 : S.m_nArcID;
    const long nEndArc = T.m_bOnNode ? -1 : T.m_nArcID;
    // The end is entered from its chosen node, or from the other end when
    // it cannot be reached from that node at the time of arrival (unless
    // the path runs over it on its own arc).
    double m = -1.0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        arcIDs.RemoveAll();
        nodeIDs.RemoveAll();
        m = ShortestPathTimeSensitive(S.m_nNodeID, T.m_nNodeID, fTime, arcIDs, nodeIDs, nStartArc, nEndArc);
        if (m < -kTol)
            return -1.0;
        impsAt(T, fTime + static_cast<float>(m));
        const bool bOverStop = arcIDs.GetSize() > 0 && Id(arcIDs[arcIDs.GetSize() - 1]) == T.m_nArcID;
        if (T.m_bOnNode || bOverStop || EnterCost(T, T.m_nNodeID) >= 0.0)
            break;
        if (attempt == 1)
            return -1.0;
        T.m_nNodeID = OtherEnd(T, T.m_nNodeID);
    }
    m_LegNodeIDs.Copy(nodeIDs);
    m_LegArcIDs.Copy(arcIDs);

    CArray<CGeoSection, CGeoSection&> sections;
    double dCost = m;
    if (arcIDs.GetSize() > 0) {
        dCost = tv::net::LegSections(S, T, m, arcIDs, nodeIDs, sections);
    } else {
        // The stops meet at one node: the start's piece to it and the end's
        // piece from it.
        const long nNode = S.m_nNodeID;
        if (!S.m_bOnNode) {
            CGeoSection a = EndPiece(S, nNode);
            sections.Add(a);
            dCost += LeaveCost(S, nNode);
            arcIDs.Add(static_cast<DWORD>(S.m_nArcID));
        }
        if (!T.m_bOnNode) {
            CGeoSection b = EndPiece(T, nNode);
            sections.Add(b);
            dCost += EnterCost(T, nNode);
            arcIDs.Add(static_cast<DWORD>(T.m_nArcID));
        }
        nodeIDs.Add(static_cast<DWORD>(nNode));
    }
    for (int i = 0; i < sections.GetSize(); ++i)
        route.Add(sections[i]);
    return dCost;
}

// ---------------------------------------------------------------------------
// The journeys
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::TimeJourney(const CDWordArray* pStopIDs, const CPoint2Ds* pPoints, float fTime)
{
    // Legs over node labels, each departing when the one before it arrived
    // (with a window: all at the layout time).
    class Legs : public JourneyLegs {
    public:
        Legs(CTvNetworkAnalyst& an, float fTime)
            : m_an(an), m_bWindow(an.m_fTimeWindow > 0.0f), m_fTime(m_bWindow ? an.m_fTimeSegTime : fTime)
        {
            bTimeDependent = true;
        }
        double NodeLeg(long from, long to, CDWordArray& arcIDs, CDWordArray& nodeIDs) override
        {
            return m_an.ShortestPathTimeSensitive(from, to, m_fTime, arcIDs, nodeIDs, -1, -1);
        }
        double PointLeg(tagNodeInfo& S, tagNodeInfo& T, CGeoRoute& route, CDWordArray& arcIDs,
                        CDWordArray& nodeIDs) override
        {
            return m_an.FindPathTimeSensitive(S, T, m_fTime, route, arcIDs, nodeIDs, 1);
        }
        void LegDone(double dCost) override
        {
            if (!m_bWindow)
                m_fTime = static_cast<float>(m_fTime + dCost);
        }

    private:
        CTvNetworkAnalyst& m_an;
        bool m_bWindow;
        float m_fTime;
    } legs(*this, fTime);
    return pStopIDs ? NodeJourney(*pStopIDs, legs) : PointJourney(*pPoints, legs);
}

double CTvNetworkAnalyst::FindPathTimeSensitive(const CDWordArray& stopIDs, float fTime)
{
    return TimeJourney(&stopIDs, nullptr, fTime);
}

double CTvNetworkAnalyst::FindPathTimeSensitive(const CPoint2Ds& points, float fTime)
{
    return TimeJourney(nullptr, &points, fTime);
}
