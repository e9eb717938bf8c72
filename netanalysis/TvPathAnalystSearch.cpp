// The path analyst's searches: the label-setting search over a frontier of
// nodes whose cost is fixed (ShortestPath, ShortestPathEx, shortPath and the
// service edges), the heap search (ShortestPathNew) and the adjacency of one
// node read from the dataset.
#include "netanalysis/TvPathAnalyst.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/PathNodeHeap.h"
#include "netanalysis/TvCriticalCore.h"
#include "netanalysis/TvPathAnalystWork.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

// Costs closer than this count as equal in LabelSearch, so sums that differ by rounding alone are
// labelled together.
constexpr double kTol = 1e-10;
// Bits of m_nState, used by ShortestPathNew: a reached node has a provisional cost and a place in
// the heap, a settled one has its final cost.
constexpr unsigned char kSettled = 0x01;
constexpr unsigned char kReached = 0x80;

}  // namespace

// ---------------------------------------------------------------------------
// PathNodeHeap
// ---------------------------------------------------------------------------
double PathNodeHeap::CostOf(long nKey) const { return m_pTable[nKey]->m_dCost; }

// The heap array and the node's m_nHeapPos have to change together, because ShortestPathNew hands
// m_nHeapPos back to DecreaseKey to find the entry again.
void PathNodeHeap::Place(long nPos, long nKey)
{
    m_heap[static_cast<int>(nPos)] = nKey;
    m_pTable[nKey]->m_nHeapPos = nPos;
}

// The node's cost must be set before the call, since the new entry is moved up by that cost.
void PathNodeHeap::Push(long nKey)
{
    if (!m_pTable)
        return;
    m_heap.Add(nKey);
    m_pTable[nKey]->m_nHeapPos = m_heap.GetSize() - 1;
    DecreaseKey(m_heap.GetSize() - 1);
}

// Takes a heap position, not a key, and expects the node's cost to be lowered already. With costs
// 2, 5, 4, 9 and the last lowered to 1, the 5 moves from position 1 to 3, the 2 from 0 to 1, and
// the entry lands at 0.
void PathNodeHeap::DecreaseKey(long nPos)
{
    if (!m_pTable || nPos < 0 || nPos >= m_heap.GetSize())
        return;
    const long key = m_heap[static_cast<int>(nPos)];
    const double c = CostOf(key);
    while (nPos > 0) {
        const long parent = (nPos - 1) / 2;
        const long pk = m_heap[static_cast<int>(parent)];
        if (!(CostOf(pk) > c))
            break;
        Place(nPos, pk);
        nPos = parent;
    }
    Place(nPos, key);
}

// The last entry fills the gap at the root and sinks while a child is cheaper. The popped node
// keeps its old m_nHeapPos, which is stale from then on; the search relies on the settled bit to
// leave it alone.
long PathNodeHeap::PopMin()
{
    if (!m_pTable || m_heap.GetSize() == 0)
        return -1;
    const long root = m_heap[0];
    const long last = m_heap[m_heap.GetSize() - 1];
    m_heap.SetSize(m_heap.GetSize() - 1);
    const long n = m_heap.GetSize();
    if (n == 0)
        return root;
    const double c = CostOf(last);
    long pos = 0;
    for (;;) {
        long child = 2 * pos + 1;
        if (child >= n)
            break;
        // Of two children with equal cost the right one moves up, which affects the order in which
        // equal nodes are popped.
        if (child + 1 < n && CostOf(m_heap[static_cast<int>(child + 1)]) <= CostOf(m_heap[static_cast<int>(child)]))
            ++child;
        if (c <= CostOf(m_heap[static_cast<int>(child)]))
            break;
        Place(pos, m_heap[static_cast<int>(child)]);
        pos = child;
    }
    Place(pos, last);
    return root;
}

int PathNodeHeap::IsNotGreater(long nKeyA, long nKeyB) const
{
    if (!m_pTable)
        return 0;
    return CostOf(nKeyA) <= CostOf(nKeyB) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The label-setting search (CTvPathAnalyst::LabelRun: netanalysis/TvPathAnalystWork.h)
// ---------------------------------------------------------------------------
namespace {

// The row of a node's matrix that restricts its links (-1: all links).
long RestrictingRow(const CTvPathNode* f)
{
    // The row is the one whose edge is the arc the node was reached by. When the matrix has no
    // such edge the result is -1 too, and all links stay open.
    if (!f->m_Matix.IsValid())
        return -1;
    for (long i = 0; i < f->m_Links.GetSize(); ++i)
        if (f->m_Matix.GetEdgeID(i) == f->m_nArrivalArc)
            return i;
    return -1;
}

}  // namespace

// Each round scans the frontier for the cheapest links to unlabelled nodes and labels their
// targets for good, which holds only while link costs are not negative. The result is the cost
// when the end is found, -1 when the search stops without it, and -2 when the start is not in the
// graph; FindAllNodeEdges depends on telling the last two apart.
double CTvPathAnalyst::LabelSearch(LabelRun& run)
{
    NodeMap& map = *run.pMap;
    // A fresh graph carries no labels, so the pass over all nodes can be skipped once. This run
    // leaves labels behind, hence the flag is cleared.
    if (run.pFresh && *run.pFresh) {
        *run.pFresh = 0;
    } else {
        POSITION pos = map.GetStartPosition();
        while (pos) {
            long id = 0;
            CTvPathNode* p = nullptr;
            map.GetNextAssoc(pos, id, p);
            p->m_bLabelled = 0;
            p->m_nOpenLinks = p->m_Links.GetSize();
        }
    }
    CTvPathNode* start = nullptr;
    if (!map.Lookup(run.nStartID, start) || !start)
        return -2.0;
    run.pStart = start;
    start->m_dCost = 0.0;
    start->m_bLabelled = 1;
    start->m_pPrevious = nullptr;
    start->m_nArrivalArc = -1;
    run.frontier.assign(1, start);
    // The start is labelled already. The count passed in must match the map: too small a number
    // would end the search before all nodes are labelled.
    long nUnlabelled = run.nNodeCount - 1;

    // FindIDPos gives the sorted position, or -1 for an arc already listed, which happens when its
    // other end left first. Putting 5 into {3, 8} gives position 1 and {3, 5, 8}.
    auto leave = [&run, this](CTvPathNode* f) {
        if (!run.pLeftArcs)
            return;
        for (int i = 0; i < f->m_Links.GetSize(); ++i) {
            const long arc = f->m_Links[i].m_nArcID;
            const long at = FindIDPos(*run.pLeftArcs, arc);
            if (at >= 0)
                run.pLeftArcs->InsertAt(static_cast<int>(at), static_cast<DWORD>(arc));
        }
    };
    // The matrix columns follow the order of m_Links. A node reached by the arc of row 0 may go on
    // by link 2 only if the value at (0, 2) is 1, and never back by link 0. The start has no
    // arrival arc and so no restriction.
    auto usable = [&run, start](const CTvPathNode* f, long row, long i) {
        if (!run.bMatrix || f == start || row < 0)
            return true;
        return i != row && f->m_Matix.GetValue(row, i) == 1;
    };

    std::vector<CTvPathNode*> candidates;
    std::vector<CTvPathNode*> kept;
    while (nUnlabelled > 0) {
        candidates.clear();
        kept.clear();
        double dMin = 0.0;
        for (CTvPathNode* f : run.frontier) {
            const long row = run.bMatrix && f != start ? RestrictingRow(f) : -1;
            bool bOpen = false;
            const PathNodeLink* links = f->m_Links.GetData();
            const long nLinks = f->m_Links.GetSize();
            for (long i = 0; i < nLinks; ++i) {
                CTvPathNode* t = links[i].m_pNode;
                if (!t || t->m_bLabelled || !usable(f, row, i))
                    continue;
                bOpen = true;
                const double c = f->m_dCost + links[i].m_dCost;
                // The list is tested for emptiness because dMin is still 0 in a new round and
                // means nothing yet. A clearly cheaper target discards all found before it.
                if (candidates.empty() || c < dMin - kTol) {
                    candidates.assign(1, t);
                    dMin = c;
                } else if (std::fabs(c - dMin) <= kTol) {
                    // A frontier node supplies one target per round at the same cost; a second one
                    // waits for the next round, where the node is still open. A target already
                    // listed is not added again, as nUnlabelled is reduced by the list's size, but
                    // it takes the later predecessor.
                    bool bFromHere = false;
                    bool bListed = false;
                    for (const CTvPathNode* k : candidates) {
                        bFromHere = bFromHere || k->m_pPrevious == f;
                        bListed = bListed || k == t;
                    }
                    if (bFromHere)
                        continue;
                    if (!bListed)
                        candidates.push_back(t);
                } else {
                    continue;
                }
                // Provisional until the target is labelled: a cheaper link found later, or a later
                // round, overwrites both values.
                t->m_pPrevious = f;
                t->m_nArrivalArc = links[i].m_nArcID;
            }
            if (bOpen)
                kept.push_back(f);
            else
                leave(f);
        }
        run.frontier.swap(kept);
        if (candidates.empty())
            break;
        // The end is returned without being labelled, so its cost is in run.dCost and not in its
        // m_dCost. Its predecessor is set, which is all AppendPath needs.
        if (run.bHasEnd) {
            for (CTvPathNode* k : candidates) {
                if (k->m_nNodeID == run.nEndID) {
                    run.pFound = k;
                    run.dCost = dMin;
                    return dMin;
                }
            }
        }
        // Stopping before the labels are set keeps the frontier at the nodes whose links cross the
        // limit. With limit 10, a node at 7 and a link of 5, the target at 12 stays unlabelled and
        // the node keeps a budget of 3 for FindAllNodeEdges.
        if (run.bLimit && dMin > run.dLimit + kTol)
            break;
        for (CTvPathNode* k : candidates) {
            k->m_dCost = dMin;
            k->m_bLabelled = 1;
            run.frontier.push_back(k);
        }
        nUnlabelled -= static_cast<long>(candidates.size());
    }
    // The nodes left without a target to fix leave the frontier as well.
    if (run.pLeftArcs) {
        // When the loop ends because the count ran out, the nodes labelled last were not scanned
        // again, and their arcs would be absent from pLeftArcs without this pass.
        kept.clear();
        for (CTvPathNode* f : run.frontier) {
            bool bOpen = false;
            for (int i = 0; i < f->m_Links.GetSize() && !bOpen; ++i)
                bOpen = f->m_Links[i].m_pNode && !f->m_Links[i].m_pNode->m_bLabelled;
            if (bOpen)
                kept.push_back(f);
            else
                leave(f);
        }
        run.frontier.swap(kept);
    }
    return -1.0;
}

namespace {

// The arcs of the path found, from the end back to the start.
void AppendPath(const CTvPathNode* pEnd, long nStartID, CDWordArray& arcIDs)
{
    for (const CTvPathNode* p = pEnd; p && p->m_nNodeID != nStartID; p = p->m_pPrevious)
        arcIDs.Add(static_cast<DWORD>(p->m_nArrivalArc));
}

}  // namespace

// Searches the basic graph without turn restrictions and returns the number of arcs, listed from
// the end to the start. On failure arcIDs keeps its content.
long CTvPathAnalyst::ShortestPath(long nStartID, long nEndID, CDWordArray& arcIDs)
{
    if (NoDataset(m_pDataset) || nStartID == nEndID)
        return -1;
    LabelRun run;
    run.pMap = &m_BasicGraph;
    run.nNodeCount = m_BasicGraph.GetCount();
    run.pFresh = &m_bBasicFresh;
    run.nStartID = nStartID;
    run.nEndID = nEndID;
    if (LabelSearch(run) < 0.0)
        return -1;
    arcIDs.RemoveAll();
    AppendPath(run.pFound, nStartID, arcIDs);
    return arcIDs.GetSize();
}

// Differs from ShortestPath in using the filtered graph, in obeying the nodes' matrices when
// m_bCheckMatix is set, and in returning the cost.
double CTvPathAnalyst::ShortestPathEx(long nStartID, long nEndID, CDWordArray& arcIDs)
{
    if (NoDataset(m_pDataset) || nStartID == nEndID)
        return -1.0;
    LabelRun run;
    run.pMap = &m_FilteredGraph;
    run.nNodeCount = m_FilteredGraph.GetCount();
    run.pFresh = &m_bFilteredFresh;
    run.nStartID = nStartID;
    run.nEndID = nEndID;
    run.bMatrix = m_bCheckMatix != 0;
    const double dCost = LabelSearch(run);
    if (dCost < 0.0)
        return -1.0;
    arcIDs.RemoveAll();
    AppendPath(run.pFound, nStartID, arcIDs);
    return dCost;
}

// No fresh flag is given, so labels are reset on each call and one graph can serve many pairs. The
// arcs are appended, not replaced, which lets AppendLegPaths gather several legs in one array.
double CTvPathAnalyst::shortPath(NodeMap* pMap, long nStartID, long nEndID, double& dCost, long nNodeCount,
                                 CDWordArray& arcIDs)
{
    if (!pMap || nStartID == nEndID)
        return -1.0;
    LabelRun run;
    run.pMap = pMap;
    run.nNodeCount = nNodeCount;
    run.nStartID = nStartID;
    run.nEndID = nEndID;
    const double d = LabelSearch(run);
    if (d < 0.0)
        return -1.0;
    dCost = d;
    AppendPath(run.pFound, nStartID, arcIDs);
    return d;
}

// ---------------------------------------------------------------------------
// The heap search
// ---------------------------------------------------------------------------
long CTvPathAnalyst::ShortestPathNew(long nStartID, long nEndID, CDWordArray& arcIDs)
{
    if (NoDataset(m_pDataset))
        return -1;
    if (!m_pDataset->IsOpen() && !m_pDataset->Open())
        return -1;
    if (nStartID == nEndID || m_BasicGraph.GetCount() == 0)
        return -1;
    // The node table: slot = ID - smallest ID when the IDs lie densely
    // enough, else slots in map order found through a hash.
    std::vector<CTvPathNode*> nodes;
    nodes.reserve(static_cast<size_t>(m_BasicGraph.GetCount()));
    long nMin = 0, nMax = 0;
    POSITION pos = m_BasicGraph.GetStartPosition();
    while (pos) {
        long id = 0;
        CTvPathNode* p = nullptr;
        m_BasicGraph.GetNextAssoc(pos, id, p);
        if (nodes.empty() || id < nMin)
            nMin = id;
        if (nodes.empty() || id > nMax)
            nMax = id;
        nodes.push_back(p);
        // Costs and predecessors of an earlier search may stay, because they are not read before
        // the reached bit is set again.
        p->m_nState = 0;
        p->m_nHeapPos = -1;
    }
    // Computed in double, since the difference of two IDs can exceed the range of a long.
    const double range = static_cast<double>(nMax) - static_cast<double>(nMin) + 1.0;
    // With 1000 nodes the limit is 5024 slots: IDs spanning 5000 are indexed directly, IDs
    // spanning 6000 go through the hash.
    const bool bDense = range <= 4.0 * static_cast<double>(nodes.size()) + 1024.0;
    std::vector<CTvPathNode*> table;
    std::unordered_map<long, long> slotOfID;
    if (bDense) {
        table.assign(static_cast<size_t>(range), nullptr);
        for (CTvPathNode* p : nodes)
            table[static_cast<size_t>(p->m_nNodeID - nMin)] = p;
    } else {
        table = nodes;
        slotOfID.reserve(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            slotOfID.emplace(nodes[i]->m_nNodeID, static_cast<long>(i));
    }
    // Slots are the heap's keys and must index the same table the heap was given; the table is not
    // resized once the heap exists.
    auto slotOf = [&](const CTvPathNode* p) -> long {
        return bDense ? p->m_nNodeID - nMin : slotOfID.at(p->m_nNodeID);
    };
    CTvPathNode* start = nullptr;
    if (!m_BasicGraph.Lookup(nStartID, start) || !start)
        return -1;

    PathNodeHeap heap(table.data());
    start->m_dCost = 0.0;
    start->m_nState |= kSettled;
    start->m_pPrevious = nullptr;
    heap.Push(slotOf(start));
    CTvPathNode* found = nullptr;
    while (heap.GetSize() > 0) {
        CTvPathNode* n = table[static_cast<size_t>(heap.PopMin())];
        n->m_nState |= kSettled;
        // The end counts when popped, not when first reached: a direct link may reach it at 9
        // before a detour lowers it to 7.
        if (n->m_nNodeID == nEndID) {
            found = n;
            break;
        }
        const PathNodeLink* links = n->m_Links.GetData();
        for (int i = 0; i < n->m_Links.GetSize(); ++i) {
            CTvPathNode* t = links[i].m_pNode;
            if (!t || (t->m_nState & kSettled))
                continue;
            const double c = n->m_dCost + links[i].m_dCost;
            if (!(t->m_nState & kReached)) {
                t->m_dCost = c;
                t->m_pPrevious = n;
                t->m_nArrivalArc = links[i].m_nArcID;
                t->m_nState |= kReached;
                heap.Push(slotOf(t));
            } else if (c < t->m_dCost) {
                // The cost is lowered first, as DecreaseKey reads it from the node. The comparison
                // is strict and without tolerance, so of two equal ways the first one found stays.
                t->m_dCost = c;
                t->m_pPrevious = n;
                t->m_nArrivalArc = links[i].m_nArcID;
                heap.DecreaseKey(t->m_nHeapPos);
            }
        }
    }
    if (!found)
        return -1;
    std::vector<DWORD> path;
    for (const CTvPathNode* p = found; p && p != start; p = p->m_pPrevious)
        path.push_back(static_cast<DWORD>(p->m_nArrivalArc));
    // Replaced only after success. The arcs run from the start to the end here, the reverse of
    // ShortestPath.
    arcIDs.RemoveAll();
    arcIDs.SetSize(static_cast<int>(path.size()));
    std::reverse_copy(path.begin(), path.end(), arcIDs.GetData());
    return arcIDs.GetSize();
}

// ---------------------------------------------------------------------------
// Adjacency read from the dataset
// ---------------------------------------------------------------------------
int CTvPathAnalyst::FindAdjacentEdges(long nNodeID, long nDirection, CDWordArray& arcIDs, CArray<long, long>& nodeIDs,
                                      int& bZero)
{
    if (NoDataset(m_pDataset))
        return 0;
    tv::crit::AdjacencyQuery query(m_pDataset, "TvFNode", "TvTNode", "TvID", m_strRuleMaskField, false);
    return FindAdjacentEdges(query, nNodeID, nDirection, arcIDs, nodeIDs, bZero);
}

// Results are appended, and the return value tells whether arcIDs holds anything at all, including
// what the caller left in it; PathReader therefore empties its buffers first.
int CTvPathAnalyst::FindAdjacentEdges(tv::crit::AdjacencyQuery& query, long nNodeID, long nDirection,
                                      CDWordArray& arcIDs, CArray<long, long>& nodeIDs, int& bZero)
{
    if (NoDataset(m_pDataset))
        return 0;
    std::vector<tv::crit::AdjacencyQuery::Record> records;
    if (!query.Read(nNodeID, nDirection, records))
        return 0;
    const bool bMask = !m_strRuleMaskField.IsEmpty();
    auto holds = [&nodeIDs](long v) {
        for (int i = 0; i < nodeIDs.GetSize(); ++i)
            if (nodeIDs[i] == v)
                return true;
        return false;
    };
    for (const tv::crit::AdjacencyQuery::Record& r : records) {
        if (bMask && !PassesMask(r.nMask))
            continue;
        // For directions 1 and 2 each arc adds its far node even if that node is already listed,
        // so both arrays stay in step.
        if (nDirection == 1) {
            nodeIDs.Add(r.nTo);
        } else if (nDirection == 2) {
            nodeIDs.Add(r.nFrom);
        } else if (nDirection == 3) {
            // The sign tells the way in direction 3: for node 5, the records 5 to 7 and 9 to 5
            // give 7 and -9. A loop at the node matches the first branch and is listed once, as
            // outgoing.
            if (r.nFrom == nNodeID) {
                if (!holds(r.nTo))
                    nodeIDs.Add(r.nTo);
            } else if (r.nTo == nNodeID) {
                if (!holds(r.nFrom))
                    nodeIDs.Add(-r.nFrom);
                // Zero has no negative, so an arc coming in from node 0 is reported through this
                // flag.
                if (r.nFrom == 0)
                    bZero = 1;
            }
        }
        arcIDs.Add(static_cast<DWORD>(r.nArc));
    }
    return arcIDs.GetSize() > 0 ? 1 : 0;
}
