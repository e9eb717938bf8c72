// River tracing over the trace model: traces up and down the stream, the
// farthest source or outlet, common ancestors, loops, connected pieces, the
// path with the fewest arcs and the path along the stream.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/TvRiverWalk.h"
#include "network/NodeHeap.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <deque>
#include <vector>

using tv::net::ToID;

namespace {

// The two marks are separate bits of one state byte, so a node that was labelled and then settled
// holds 0x81. The start node is settled without ever being labelled and holds just 1.
constexpr unsigned char kSettled = 1;
constexpr unsigned char kLabelled = 0x80;
// Collected lists grow in large steps.
constexpr int kCollectStep = 8192;

// The cast through int32_t brings back the sign of an ID stored as a DWORD: 0xFFFFFFFF reads as
// -1, also where long is wider than 32 bits.
long Id(const CDWordArray& a, int i) { return static_cast<long>(static_cast<int32_t>(a[i])); }

// The labels of a trace search (the analyst's work arrays) and the heap of
// the nodes labelled but not settled.
struct TraceLabels {
    // The labels own none of the arrays. The heap works on the same cost and position arrays as
    // the labels, so these must outlive the search and be ready before it starts.
    TraceLabels(unsigned char* pState, double* pCost, int32_t* pPrevArc, int32_t* pPrevNode, int32_t* pHeapPos)
        : state(pState), cost(pCost), prevArc(pPrevArc), prevNode(pPrevNode), heapPos(pHeapPos),
          heap(pHeapPos, pCost)
    {
    }
    // The search starts at the node: no way in, on the heap, settled.
    void Start(int32_t start)
    {
        prevArc[start] = -1;
        prevNode[start] = -1;
        heap.Push(start);
        // The start gets no kLabelled bit, so Reach would take it for a new node and push it
        // again. The searches prevent this by testing kSettled before they call Reach.
        state[start] = kSettled;
    }
    // The cheapest node on the heap, settled now.
    int32_t Settle()
    {
        const int32_t cur = heap.PopMin();
        state[cur] |= kSettled;
        return cur;
    }
    // nb reached from cur over the arc at cost K: labelled the first time,
    // its label lowered when K is cheaper.
    void Reach(int32_t nb, int32_t cur, int32_t nArc, double K)
    {
        // The cost is written before the heap is told, because the heap was given that same cost
        // array. A node labelled at 9 and reached again at 4 + 3 = 7 gets the new cost and way in;
        // reached again at 9 it keeps the first way in.
        if (!(state[nb] & kLabelled)) {
            cost[nb] = K;
            prevNode[nb] = cur;
            prevArc[nb] = nArc;
            state[nb] |= kLabelled;
            heap.Push(nb);
        } else if (cost[nb] > K) {
            cost[nb] = K;
            prevNode[nb] = cur;
            prevArc[nb] = nArc;
            heap.DecreaseKey(heapPos[nb]);
        }
    }

    unsigned char* state;
    double* cost;
    // Holds the arc's ID as found in the record, not its place in the arc table, so a path can be
    // written out without another lookup.
    int32_t* prevArc;
    int32_t* prevNode;
    // Shared with the heap; gives the place of a labelled node on it, which DecreaseKey needs.
    int32_t* heapPos;
    NodeHeap heap;
};

// The trace lists as the walks read them: per node its passable records
// (blocked records and arcs the arc table does not hold left out);
// arcIndex(node, record, arc ID) gives a record's arc-table position.
template <class ArcIndex>
tv::river::Adjacency TraceAdjacency(const CArray<ArcRecordList*, ArcRecordList*>& lists, ArcIndex arcIndex)
{
    const long n = lists.GetSize();
    // One entry per node index, left empty where a node has no list, so that node indexes mean the
    // same here as in the trace lists.
    tv::river::Adjacency adj(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        const ArcRecordList* p = lists[static_cast<int>(i)];
        if (!p)
            continue;
        auto& steps = adj[static_cast<size_t>(i)];
        steps.reserve(static_cast<size_t>(p->m_nCount));
        for (int32_t r = 0; r < p->m_nCount; ++r) {
            const ArcRecord& rec = p->m_pRecords[r];
            // The arc position has to be found here, while the record number r is still known:
            // leaving out blocked records shifts the places in the new list. arcIndex is asked
            // just for records whose neighbour is in range.
            const long k = rec.nID < 0 || rec.nID >= n ? -1 : arcIndex(i, r, rec.nValue);
            if (k >= 0)
                steps.push_back({rec.nID, k});
        }
    }
    return adj;
}

// The IDs of the arcs (in arc-table order) whose mark is want.
void MarkedArcIDs(const CArray<tagArcInfo, tagArcInfo&>& arcs, const std::vector<unsigned char>& marks,
                  unsigned char want, CDWordArray& out)
{
    // Going through the arc table rather than the walk gives each arc once at most, however many
    // walks met it. The marks must have an entry for every arc of the table.
    for (int k = 0; k < arcs.GetSize(); ++k)
        if (marks[static_cast<size_t>(k)] == want)
            out.Add(static_cast<DWORD>(arcs[k].nArcID));
}

// The walks of the loop and connection searches over the trace lists from
// the given nodes (index(ID): a node's index; nodes the lists do not hold,
// or that an earlier walk visited, start none): with bLoops the arcs on a
// loop, else the arcs scanned (want 1) or not (want 0), appended as IDs.
template <class ArcIndex, class NodeIndex>
void WalkFromNodes(const CArray<ArcRecordList*, ArcRecordList*>& lists, const CArray<tagArcInfo, tagArcInfo&>& arcs,
                   ArcIndex arcIndex, NodeIndex index, const CDWordArray& nodeIDs, bool bLoops, unsigned char want,
                   CDWordArray& result)
{
    const tv::river::Adjacency adj = TraceAdjacency(lists, arcIndex);
    // One walk object serves all the given nodes, so its marks add up over the runs. Two nodes of
    // the same connected piece cost one run, as the second is already visited.
    tv::river::Walk walk(adj, arcs.GetSize());
    for (int i = 0; i < nodeIDs.GetSize(); ++i) {
        const long n = index(Id(nodeIDs, i));
        if (n >= 0 && n < lists.GetSize() && !walk.Visited(n))
            walk.Run(n, bLoops);
    }
    MarkedArcIDs(arcs, bLoops ? walk.onLoop : walk.scanned, want, result);
}

}  // namespace

// ---------------------------------------------------------------------------
// The direction rule and the trace search
// ---------------------------------------------------------------------------
bool CTvNetworkAnalyst::TracePasses(long nArcIndex, long nNeighbour, int nType, int bFlag, double& dCost) const
{
    if (nArcIndex < 0 || nArcIndex >= m_TraceArcInfos.GetSize() || nNeighbour < 0 ||
        nNeighbour >= m_NodeIDs.GetSize())
        return false;
    const tagArcInfo& arc = m_TraceArcInfos[static_cast<int>(nArcIndex)];
    // The arc holds node IDs while the neighbour comes as an index, so it is translated before it
    // is compared with the two ends.
    const long nb = m_NodeIDs[static_cast<int>(nNeighbour)];
    const double ft = m_TraceFTCosts[static_cast<int>(nArcIndex)];
    const double tf = m_TraceTFCosts[static_cast<int>(nArcIndex)];
    const long dir = m_ArcDirections[static_cast<int>(nArcIndex)];
    // With bFlag set, arcs of direction 2 are closed to both kinds of trace. FindAlongStreamPath
    // leaves them out of its flow counts under the same condition, and the two must stay in step.
    if (dir == 2 && bFlag)
        return false;
    const bool bToTo = nb == arc.nTNodeID;
    const bool bToFrom = nb == arc.nFNodeID;
    // The weight is always that of the way the water flows along the arc;
    // an arc of direction 2 is tried towards its to-node first.
    if (nType == TraceDownstream) {
        // For an arc from node 10 to node 20 with direction 0, a downstream trace passes only into
        // 20 and an upstream trace only into 10, both at the from-to weight. Direction 1 turns
        // this round and uses the to-from weight.
        if ((dir == 0 || dir == 2) && bToTo) {
            dCost = ft;
            return true;
        }
        if ((dir == 1 || dir == 2) && bToFrom) {
            dCost = tf;
            return true;
        }
    } else if (nType == TraceUpstream) {
        if ((dir == 1 || dir == 2) && bToTo) {
            dCost = tf;
            return true;
        }
        if ((dir == 0 || dir == 2) && bToFrom) {
            dCost = ft;
            return true;
        }
    }
    return false;
}

// Settles nodes in order of cost from the start, following the arcs TracePasses allows. Returns -1
// when the search cannot start, 1 when the target is settled and 0 when the heap runs empty. The
// labels stay in the work arrays, where WriteTracePath and TraceSource read them, so they must be
// used before the next search.
int CTvNetworkAnalyst::TraceSearch(long nNodeID, int nType, int bFlag, CDWordArray* pCollect, const int32_t* pLevels,
                                   long nTarget)
{
    const long nSlots = m_TraceAdjLists.GetSize();
    const long start = FindIndex(nNodeID);
    // AssignIniMemory comes before the labels are built, since they copy the array pointers as
    // they stand at that moment.
    if (start < 0 || start >= nSlots || !AssignIniMemory())
        return -1;
    TraceLabels labels(m_pNodeState, m_pNodeCost, m_pPrevArc, m_pPrevNode, m_pHeapPos);
    labels.Start(static_cast<int32_t>(start));
    if (!m_TraceAdjLists[static_cast<int>(start)])
        return -1;
    while (labels.heap.GetSize() > 0) {
        const int32_t cur = labels.Settle();
        // The target is tested when it is settled, not when it is first reached, because another
        // arc may still lower its label. A target of -1 matches no node index, so the search then
        // runs over all it can reach.
        if (cur == nTarget)
            return 1;
        const ArcRecordList* p = m_TraceAdjLists[cur];
        if (!p)
            continue;
        for (int32_t r = 0; r < p->m_nCount; ++r) {
            const ArcRecord& rec = p->m_pRecords[r];
            const int32_t nb = rec.nID;
            if (nb < 0 || nb >= nSlots)
                continue;
            const long k = TraceRecordArc(cur, r, rec.nValue);
            double c = 0.0;
            if (k < 0 || !TracePasses(k, nb, nType, bFlag, c))
                continue;
            // The arc is collected before the neighbour is tested, so an arc into an already
            // settled node counts too. Where two branches meet again, both closing arcs are
            // reported though only one becomes the way into the node.
            if (pCollect)
                pCollect->Add(static_cast<DWORD>(rec.nValue));
            if (!m_TraceAdjLists[nb] || (m_pNodeState[nb] & kSettled))
                continue;
            // With levels given, a step must climb by exactly one. That keeps the search to paths
            // with the fewest arcs, and cost decides only between those.
            if (pLevels && pLevels[nb] != pLevels[cur] + 1)
                continue;
            labels.Reach(nb, cur, rec.nValue, m_pNodeCost[cur] + c);
        }
    }
    return 0;
}

// Follows the links back from the target and writes them reversed: links 9, 7, 4 come out as nodes
// 4, 7, 9 with the two arcs between them. The target must have been reached by the latest search.
// Both output arrays are replaced; a target equal to the start gives one node and no arcs.
void CTvNetworkAnalyst::WriteTracePath(long nStartIndex, long nTarget, CDWordArray& arcIDs,
                                       CDWordArray& nodeIDs) const
{
    std::vector<long> arcs;
    std::vector<long> nodes{nTarget};
    for (long n = nTarget; n != nStartIndex && n >= 0;) {
        // The arc links are IDs already, while the node links are indexes that still have to go
        // through m_NodeIDs.
        arcs.push_back(m_pPrevArc[n]);
        n = m_pPrevNode[n];
        nodes.push_back(n);
    }
    arcIDs.RemoveAll();
    nodeIDs.RemoveAll();
    for (auto it = arcs.rbegin(); it != arcs.rend(); ++it)
        arcIDs.Add(static_cast<DWORD>(*it));
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        nodeIDs.Add(static_cast<DWORD>(m_NodeIDs[static_cast<int>(*it)]));
}

// Takes a place in the arc table, not an arc ID, and does not check it; callers turn away a
// negative place first.
long CTvNetworkAnalyst::TraceStartOfArc(long nArcIndex, int nType) const
{
    const tagArcInfo& arc = m_TraceArcInfos[static_cast<int>(nArcIndex)];
    if (nType == TraceDownstream)
        return arc.nTNodeID;
    if (nType == TraceUpstream)
        return arc.nFNodeID;
    // Only a type that is neither downstream nor upstream gets here, and then the arc's own
    // direction picks the end.
    return m_ArcDirections[static_cast<int>(nArcIndex)] == 0 ? arc.nTNodeID : arc.nFNodeID;
}

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::Trace(long nNodeID, TvTraceType nType, CDWordArray& result, int bFlag)
{
    if (!OpenNetwork() || !EnsureTraceModel())
        return 0;
    CDWordArray collected;
    collected.SetSize(0, kCollectStep);
    if (TraceSearch(nNodeID, nType, bFlag, &collected, nullptr, -1) < 0)
        return 0;
    // Gives back the unused part of the last large growth step before the list is converted.
    collected.FreeExtra();
    GetTraceResult(collected, result, 0);
    return result.GetSize() > 0 ? 1 : 0;
}

int CTvNetworkAnalyst::TraceFromArc(long nArcID, TvTraceType nType, CDWordArray& result, int bFlag)
{
    if (!EnsureTraceModel())
        return 0;
    const long k = TraceArcIndex(nArcID);
    if (k < 0)
        return 0;
    return Trace(TraceStartOfArc(k, nType), nType, result, bFlag);
}

// Runs the search without a target, then picks the end node from the cost labels left behind and
// writes the path to it. The return value is that node's ID, not its index.
long CTvNetworkAnalyst::TraceSource(long nNodeID, TvTraceType nType, CDWordArray& result, int bFlag)
{
    if (!EnsureTraceModel())
        return -1;
    if (TraceSearch(nNodeID, nType, bFlag, nullptr, nullptr, -1) < 0)
        return 0;
    const long start = FindIndex(nNodeID);
    long best = -1;
    // Only nodes with a cost below zero can be chosen, and the lowest cost wins: of -3, -7 and 2
    // it is -7. Equal costs keep the node with the lower index.
    for (long i = 0; i < m_TraceAdjLists.GetSize(); ++i)
        if (m_pNodeCost[i] < 0.0 && (best < 0 || m_pNodeCost[i] < m_pNodeCost[best]))
            best = i;
    if (best < 0)
        return -1;
    CDWordArray path;
    CDWordArray nodes;
    WriteTracePath(start, best, path, nodes);
    // The order is kept because the arcs form a path from the start to the chosen node, unlike the
    // loose collection Trace returns.
    GetTraceResult(path, result, 1);
    return m_NodeIDs[static_cast<int>(best)];
}

long CTvNetworkAnalyst::TraceSourceFromArc(long nArcID, TvTraceType nType, CDWordArray& result, int bFlag)
{
    if (!EnsureTraceModel())
        return 0;
    const long k = TraceArcIndex(nArcID);
    if (k < 0)
        return -1;
    return TraceSource(TraceStartOfArc(k, nType), nType, result, bFlag);
}

// Turns arc IDs into what the caller expects. Unless the node ID field is TvID, in any letter
// case, the arc IDs are handed on as they are; otherwise each is replaced by the TvID of its
// record in the network dataset. On failure result is left as it was.
int CTvNetworkAnalyst::GetTraceResult(CDWordArray& arcIDs, CDWordArray& result, int bKeepOrder)
{
    if (m_strNodeIDField.CompareNoCase("TvID") != 0) {
        // Without this test, passing one array as both arguments would empty the list before it is
        // copied.
        if (&arcIDs != &result) {
            result.RemoveAll();
            result.Append(arcIDs);
        }
        return 1;
    }
    if (!m_pDatasetNetwork)
        return 0;
    const int n = arcIDs.GetSize();
    // The IDs are copied out before result is touched, so the two arguments may be the same array
    // on this way as well.
    std::vector<long> ids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        ids[static_cast<size_t>(i)] = Id(arcIDs, i);
    if (n == 0) {
        result.RemoveAll();
        return 1;
    }
    CTvRecordset* rs = m_pDatasetNetwork->QueryWithIDs(m_strArcIDField, ids.data(), n, 3, 0);
    if (!rs)
        return 0;
    std::vector<tagIndex> pairs;  // {arc ID, TvID}
    CDWordArray out;
    if (!rs->IsBOF()) {
        COleVariant v;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            const long nTvID = rs->GetID();
            // Without the order to keep, the TvIDs are taken as the records come and the arc ID
            // field need not be read.
            if (!bKeepOrder) {
                out.Add(static_cast<DWORD>(nTvID));
                continue;
            }
            v.Clear();
            rs->GetFieldValue(m_strArcIDField, v);
            tagIndex t{};
            t.nKey = ToID(v);
            t.nPos = static_cast<int32_t>(nTvID);
            pairs.push_back(t);
        }
    }
    m_pDatasetNetwork->ReleaseRecordset(rs);
    // The records need not come in path order, so they are paired by arc ID, sorted and looked up
    // for each arc of the path. Path 7, 3, 5 with TvIDs 9 for arc 7, 12 for 3 and 40 for 5 gives
    // 9, 12, 40. An arc without a record is dropped, so the result can be shorter than the path.
    if (bKeepOrder) {
        q_Sort(pairs.data(), static_cast<long>(pairs.size()));
        for (long id : ids) {
            const long p = FindIndex(id, pairs.data(), static_cast<long>(pairs.size()));
            if (p >= 0)
                out.Add(static_cast<DWORD>(pairs[static_cast<size_t>(p)].nPos));
        }
    }
    result.RemoveAll();
    result.Append(out);
    return 1;
}

// Traces from each node in turn and keeps the arcs found in every trace: lists 1 2 3, then 2 3,
// then 3 leave arc 3. It needs at least two nodes, and one node that cannot be traced makes the
// whole call fail with 0.
int CTvNetworkAnalyst::FindCommonAncestors(CDWordArray& nodeIDs, TvTraceType nType, CDWordArray& result, int bFlag)
{
    if (nodeIDs.GetSize() < 2 || !EnsureTraceModel())
        return 0;
    CDWordArray common;
    for (int i = 0; i < nodeIDs.GetSize(); ++i) {
        CDWordArray list;
        list.SetSize(0, kCollectStep);
        if (TraceSearch(Id(nodeIDs, i), nType, bFlag, &list, nullptr, -1) < 0)
            return 0;
        if (i == 0) {
            common.Append(list);
            continue;
        }
        CDWordArray next;
        next.SetSize(0, kCollectStep);
        // Every arc of the new list is compared with every arc still in common, so the work grows
        // with the product of the two lengths.
        for (int a = 0; a < list.GetSize(); ++a)
            for (int b = 0; b < common.GetSize(); ++b)
                if (list[a] == common[b])
                    next.Add(list[a]);
        if (next.GetSize() == 0) {
            // Nothing in common: an empty result, not the caller's old one.
            result.RemoveAll();
            return 1;
        }
        common.RemoveAll();
        common.Append(next);
    }
    GetTraceResult(common, result, 0);
    return 1;
}

int CTvNetworkAnalyst::FindCommonAncestorsFromArc(CDWordArray& arcIDs, TvTraceType nType, CDWordArray& result,
                                                  int bFlag)
{
    if (!EnsureTraceModel())
        return 0;
    CDWordArray nodes;
    ConvertArcIDsToNodeIDs(arcIDs, nodes);
    return FindCommonAncestors(nodes, nType, result, bFlag);
}

// Gives both end nodes of each arc, sorted and without repeats: arcs 10-20 and 20-30 give 10, 20,
// 30. Unknown arcs are skipped. A single arc with two different ends therefore already yields the
// two nodes FindCommonAncestors asks for.
int CTvNetworkAnalyst::ConvertArcIDsToNodeIDs(CDWordArray& arcIDs, CDWordArray& nodeIDs)
{
    std::vector<long> ends;
    for (int i = 0; i < arcIDs.GetSize(); ++i) {
        const long k = TraceArcIndex(Id(arcIDs, i));
        if (k < 0)
            continue;
        ends.push_back(m_TraceArcInfos[static_cast<int>(k)].nFNodeID);
        ends.push_back(m_TraceArcInfos[static_cast<int>(k)].nTNodeID);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    nodeIDs.RemoveAll();
    for (long id : ends)
        nodeIDs.Add(static_cast<DWORD>(id));
    return 1;
}

// ---------------------------------------------------------------------------
// Loops, pruning and connected pieces
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::TraceCheckError(CDWordArray& result)
{
    if (!EnsureTraceModel())
        return 0;
    const long nNodes = m_TraceAdjLists.GetSize();
    // The count is kept apart from m_nCount because a blocked record stays in its list; only the
    // count shows how many records are left.
    std::vector<long> count(static_cast<size_t>(nNodes), 0);
    for (long i = 0; i < nNodes; ++i)
        if (const ArcRecordList* p = m_TraceAdjLists[static_cast<int>(i)])
            count[static_cast<size_t>(i)] = p->m_nCount;
    // Prune the dangling trees: a node with one record is cut off from its
    // neighbour, pass after pass, until nothing changes.
    for (bool bChanged = true; bChanged;) {
        bChanged = false;
        for (long i = 0; i < nNodes; ++i) {
            if (count[static_cast<size_t>(i)] != 1)
                continue;
            ArcRecordList* p = m_TraceAdjLists[static_cast<int>(i)];
            if (!p)
                continue;
            for (int32_t r = 0; r < p->m_nCount; ++r) {
                const ArcRecord& rec = p->m_pRecords[r];
                if (rec.nID < 0 || rec.nID >= nNodes)
                    continue;
                // The neighbour's record of the same arc back to this node
                // (or, for a one-way arc, its blocked record) is blocked.
                ArcRecordList* q = m_TraceAdjLists[rec.nID];
                if (q) {
                    // The exact way back is looked for first, and a blocked record of the same arc
                    // is taken only when there is none.
                    int32_t back = -1;
                    for (int32_t s = 0; s < q->m_nCount && back < 0; ++s)
                        if (q->m_pRecords[s].nValue == rec.nValue && q->m_pRecords[s].nID == i)
                            back = s;
                    for (int32_t s = 0; s < q->m_nCount && back < 0; ++s)
                        if (q->m_pRecords[s].nValue == rec.nValue && q->m_pRecords[s].nID == -1)
                            back = s;
                    if (back >= 0) {
                        q->m_pRecords[back].nID = -1;
                        --count[static_cast<size_t>(rec.nID)];
                    }
                }
                // Only the first record with a valid neighbour matters, as the node had just one
                // left; those before it are blocked.
                break;
            }
            p->m_nCount = 0;
            count[static_cast<size_t>(i)] = 0;
            bChanged = true;
        }
    }
    const auto recordArc = [this](long node, long r, long id) { return TraceRecordArc(node, r, id); };
    // Built only after the pruning, so that the walks see the shortened lists and the blocked
    // records.
    const tv::river::Adjacency adj = TraceAdjacency(m_TraceAdjLists, recordArc);
    tv::river::Walk walk(adj, m_TraceArcInfos.GetSize());
    for (long i = 0; i < nNodes; ++i)
        if (count[static_cast<size_t>(i)] > 1 && !walk.Visited(i))
            walk.Run(i, true);
    CDWordArray loops;
    MarkedArcIDs(m_TraceArcInfos, walk.onLoop, 2, loops);
    GetTraceResult(loops, result, 0);
    // The lists were pruned in place: the next trace builds them again.
    m_bTraceEnvModified = TRUE;
    return 1;
}

// Gives the arc IDs as they stand in the arc table, without the change to TvIDs that
// GetTraceResult makes. The same holds for FindConnected.
int CTvNetworkAnalyst::FindLoops(CDWordArray& nodeIDs, CDWordArray& result)
{
    if (!EnsureTraceModel())
        return 0;
    // The result is emptied before the nodes are read, so nodeIDs and result must be different
    // arrays.
    result.RemoveAll();
    WalkFromNodes(
        m_TraceAdjLists, m_TraceArcInfos, [this](long node, long r, long id) { return TraceRecordArc(node, r, id); },
        [this](long id) { return FindIndex(id); }, nodeIDs, true, 2, result);
    return result.GetSize() > 0 ? 1 : 0;
}

int CTvNetworkAnalyst::FindLoopsFromArc(CDWordArray& arcIDs, CDWordArray& result)
{
    if (!EnsureTraceModel())
        return 0;
    CDWordArray nodes;
    ConvertArcIDsToNodeIDs(arcIDs, nodes);
    return FindLoops(nodes, result);
}

// Walks from the given nodes and returns the arcs met, or with bConnected 0 the arcs not met. With
// one piece of arcs 1 and 2 and another of arc 3, a node of the first gives 1 and 2, or else 3.
int CTvNetworkAnalyst::FindConnected(CDWordArray& nodeIDs, CDWordArray& result, int bConnected)
{
    if (!EnsureTraceModel())
        return 0;
    result.RemoveAll();
    WalkFromNodes(
        m_TraceAdjLists, m_TraceArcInfos, [this](long node, long r, long id) { return TraceRecordArc(node, r, id); },
        [this](long id) { return FindIndex(id); }, nodeIDs, false, bConnected ? 1 : 0, result);
    return result.GetSize() > 0 ? 1 : 0;
}

int CTvNetworkAnalyst::FindConnectedFromArc(CDWordArray& arcIDs, CDWordArray& result, int bConnected)
{
    if (!EnsureTraceModel())
        return 0;
    // The ends go into a local list, so here the caller may pass one array as both arcIDs and
    // result.
    CDWordArray nodes;
    ConvertArcIDsToNodeIDs(arcIDs, nodes);
    return FindConnected(nodes, result, bConnected);
}

// ---------------------------------------------------------------------------
// Paths with the fewest arcs
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::FindLeastArcsPath(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs)
{
    if (nFromNodeID < 0 || nToNodeID < 0 || !OpenNetwork() || nFromNodeID == nToNodeID || !EnsureTraceModel())
        return 0;
    const long nSlots = m_TraceAdjLists.GetSize();
    const long start = FindIndex(nFromNodeID);
    const long target = FindIndex(nToNodeID);
    if (start < 0 || target < 0 || start >= nSlots || target >= nSlots)
        return 0;
    // Breadth-first levels up to the target.
    std::vector<int32_t> level(static_cast<size_t>(nSlots), -1);
    level[static_cast<size_t>(start)] = 0;
    std::deque<long> queue{start};
    while (!queue.empty() && level[static_cast<size_t>(target)] < 0) {
        const long cur = queue.front();
        queue.pop_front();
        const ArcRecordList* p = m_TraceAdjLists[static_cast<int>(cur)];
        if (!p)
            continue;
        for (int32_t r = 0; r < p->m_nCount; ++r) {
            const ArcRecord& rec = p->m_pRecords[r];
            if (rec.nID < 0 || rec.nID >= nSlots || rec.dCost < 0.0 || !m_TraceAdjLists[rec.nID] ||
                level[static_cast<size_t>(rec.nID)] >= 0)
                continue;
            level[static_cast<size_t>(rec.nID)] = level[static_cast<size_t>(cur)] + 1;
            // Stopping here loses no path. The node being expanded is one level below the target,
            // and all nodes of its level were labelled before the first of them left the queue.
            if (rec.nID == target)
                break;
            queue.push_back(rec.nID);
        }
    }
    // The work arrays are asked for only once the target is known to be reachable; the levels live
    // in a vector of their own.
    if (level[static_cast<size_t>(target)] < 0 || !AssignIniMemory())
        return 0;
    // The cheapest path over the records that climb one level at a time.
    TraceLabels labels(m_pNodeState, m_pNodeCost, m_pPrevArc, m_pPrevNode, m_pHeapPos);
    labels.Start(static_cast<int32_t>(start));
    while (labels.heap.GetSize() > 0) {
        const int32_t cur = labels.Settle();
        if (cur == target) {
            WriteTracePath(start, target, arcIDs, nodeIDs);
            return 1;
        }
        const ArcRecordList* p = m_TraceAdjLists[cur];
        if (!p)
            continue;
        for (int32_t r = 0; r < p->m_nCount; ++r) {
            const ArcRecord& rec = p->m_pRecords[r];
            const int32_t nb = rec.nID;
            if (nb < 0 || nb >= nSlots || !m_TraceAdjLists[nb] || (m_pNodeState[nb] & kSettled) ||
                level[static_cast<size_t>(nb)] != level[static_cast<size_t>(cur)] + 1)
                continue;
            labels.Reach(nb, cur, rec.nValue, m_pNodeCost[cur] + rec.dCost);
        }
    }
    return 0;
}

// Runs from the from-node of the first arc to the to-node of the last. The two arcs only supply
// these nodes and need not lie on the path.
int CTvNetworkAnalyst::FindLeastArcsPathFromArc(long nFirstArcID, long nLastArcID, CDWordArray& arcIDs,
                                                CDWordArray& nodeIDs)
{
    if (!EnsureTraceModel())
        return 0;
    const long first = TraceArcIndex(nFirstArcID);
    const long last = TraceArcIndex(nLastArcID);
    if (first < 0 || last < 0)
        return 0;
    return FindLeastArcsPath(m_TraceArcInfos[static_cast<int>(first)].nFNodeID,
                             m_TraceArcInfos[static_cast<int>(last)].nTNodeID, arcIDs, nodeIDs);
}

// Finds the nearest node where the stream ends, counted in arcs, then the cheapest of the shortest
// paths to it. The output arrays are emptied at once, so a failure leaves them empty.
int CTvNetworkAnalyst::FindAlongStreamPath(long nNodeID, TvTraceType nType, CDWordArray& arcIDs,
                                           CDWordArray& nodeIDs, int bFlag)
{
    arcIDs.RemoveAll();
    nodeIDs.RemoveAll();
    if (!EnsureTraceModel())
        return 0;
    const long nSlots = m_TraceAdjLists.GetSize();
    const long start = FindIndex(nNodeID);
    if (start < 0 || start >= nSlots || !m_TraceAdjLists[static_cast<int>(start)])
        return 0;
    // The arcs flowing into and out of every node, each arc counted once.
    std::vector<long> inflow(static_cast<size_t>(nSlots), 0);
    std::vector<long> outflow(static_cast<size_t>(nSlots), 0);
    std::vector<unsigned char> counted(static_cast<size_t>(m_TraceArcInfos.GetSize()), 0);
    for (long i = 0; i < nSlots; ++i) {
        const ArcRecordList* p = m_TraceAdjLists[static_cast<int>(i)];
        if (!p)
            continue;
        for (int32_t r = 0; r < p->m_nCount; ++r) {
            const ArcRecord& rec = p->m_pRecords[r];
            if (rec.nID < 0)
                continue;
            const long k = TraceRecordArc(i, r, rec.nValue);
            // An arc can stand in the lists of both its end nodes; the mark keeps the second
            // record from counting it again.
            if (k < 0 || counted[static_cast<size_t>(k)])
                continue;
            counted[static_cast<size_t>(k)] = 1;
            const long dir = m_ArcDirections[static_cast<int>(k)];
            const long from = FindIndex(m_TraceArcInfos[static_cast<int>(k)].nFNodeID);
            const long to = FindIndex(m_TraceArcInfos[static_cast<int>(k)].nTNodeID);
            if (from < 0 || to < 0 || from >= nSlots || to >= nSlots)
                continue;
            if (dir == 0) {
                ++outflow[static_cast<size_t>(from)];
                ++inflow[static_cast<size_t>(to)];
            } else if (dir == 1) {
                ++outflow[static_cast<size_t>(to)];
                ++inflow[static_cast<size_t>(from)];
            } else if (dir == 2 && !bFlag) {
                for (long e : {from, to}) {
                    ++inflow[static_cast<size_t>(e)];
                    ++outflow[static_cast<size_t>(e)];
                }
            }
        }
    }
    // Downstream, the stream ends where nothing flows out; otherwise it ends where nothing flows
    // in.
    const std::vector<long>& endCount = nType == TraceDownstream ? outflow : inflow;
    // Breadth-first levels along the stream to the first node where it ends.
    std::vector<int32_t> level(static_cast<size_t>(nSlots), -1);
    level[static_cast<size_t>(start)] = 0;
    std::deque<long> queue{start};
    long target = -1;
    while (!queue.empty() && target < 0) {
        const long cur = queue.front();
        queue.pop_front();
        const ArcRecordList* p = m_TraceAdjLists[static_cast<int>(cur)];
        if (!p)
            continue;
        for (int32_t r = 0; r < p->m_nCount && target < 0; ++r) {
            const ArcRecord& rec = p->m_pRecords[r];
            double c = 0.0;
            // The cost in c is not used here, since this pass only counts arcs.
            if (rec.nID < 0 || rec.nID >= nSlots || !m_TraceAdjLists[rec.nID] ||
                level[static_cast<size_t>(rec.nID)] >= 0 ||
                !TracePasses(TraceRecordArc(cur, r, rec.nValue), rec.nID, nType, bFlag, c))
                continue;
            level[static_cast<size_t>(rec.nID)] = level[static_cast<size_t>(cur)] + 1;
            // A node is tested when it is first reached, so the start itself is never taken as the
            // end. If nothing can be reached from the start, the queue runs empty and the call
            // returns 0.
            if (endCount[static_cast<size_t>(rec.nID)] == 0)
                target = rec.nID;
            else
                queue.push_back(rec.nID);
        }
    }
    if (target < 0)
        return 0;
    // The levels hold the search to shortest paths, so among several with the same number of arcs
    // the cheapest reaches the target.
    if (TraceSearch(nNodeID, nType, bFlag, nullptr, level.data(), target) != 1)
        return 0;
    WriteTracePath(start, target, arcIDs, nodeIDs);
    return arcIDs.GetSize() > 0 ? 1 : 0;
}

int CTvNetworkAnalyst::FindAlongStreamPathFromArc(long nArcID, TvTraceType nType, CDWordArray& arcIDs,
                                                  CDWordArray& nodeIDs, int bFlag)
{
    if (!EnsureTraceModel())
        return 0;
    const long k = TraceArcIndex(nArcID);
    if (k < 0)
        return 0;
    return FindAlongStreamPath(TraceStartOfArc(k, nType), nType, arcIDs, nodeIDs, bFlag);
}
