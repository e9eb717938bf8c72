// The multi-sheet network model: the sheets' lists laid one after another,
// boundary nodes paired with their partners, the lookups between joined
// indexes and (ID, sheet) pairs, and the search that crosses sheets.
#include "network/TvNetworkAnalyst.h"

#include "netanalysis/TvBoundaryPointGrid.h"
#include "netanalysis/TvRiverWalk.h"
#include "network/NodeHeap.h"
#include "network/TvNetworkModel.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Node state bits used by DMTraceSearch. kSettled marks a node taken off the heap, kPartner one
// labelled across a sheet boundary, kLabelled one that has a cost. kFixed is every bit but
// kLabelled, so an arc may relabel a node only while its state is exactly 0x80; at 0x88, after a
// partner crossing, it may not.
constexpr unsigned char kSettled = 1;
constexpr unsigned char kPartner = 8;
constexpr unsigned char kLabelled = 0x80;
// The bits that keep a node from being relabelled through an arc.
constexpr unsigned char kFixed = 0x7F;

void SetPos(CTvDlgProgress* pProgress, int nPos)
{
    // The builds pass their progress pointer straight through, so null simply means that no
    // progress is shown.
    if (!pProgress)
        return;
    pProgress->SetProgressPos(nPos);
    pProgress->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

// The position of an ID in [nFirst, nEnd) of an array sorted by ID
// (compared as 32-bit signed values); -1 when it is not there.
template <class Key>
long Search(long nID, long nFirst, long nEnd, Key key)
{
    // Both bounds are inclusive from here on. An empty range gives hi = lo - 1, so the loop is
    // skipped and the result is -1. For 9 in {3, 7, 9}, mid is 1, lo becomes 2, and position 2 is
    // returned.
    long lo = nFirst;
    long hi = nEnd - 1;
    while (lo <= hi) {
        const long mid = lo + (hi - lo) / 2;
        const long v = key(mid);
        if (v == nID)
            return mid;
        if (v < nID)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// The last of the ascending starts that is not above the index: the sheet
// an index of a joined table belongs to; -1 outside [0, nCount).
int SheetOf(const CDWordArray& starts, long nIndex, long nCount)
{
    if (nIndex < 0 || nIndex >= nCount || starts.GetSize() == 0)
        return -1;
    const DWORD* p = starts.GetData();
    // upper_bound finds the first start above the index, so the entry before it owns the index.
    // Empty sheets share a start with the next one and are passed over: with starts {0, 4, 4, 9},
    // index 4 stops at entry 3 and gives sheet 2, not the empty sheet 1.
    const DWORD* at = std::upper_bound(p, p + starts.GetSize(), static_cast<DWORD>(nIndex));
    return static_cast<int>(at - p) - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sheets and rebuilding
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::SetDtNetWorks(const CArray<CDatasetVector*, CDatasetVector*>& sheets)
{
    // The joined tables are laid out in the order of the old sheet list, so they go before the
    // list changes. An empty argument leaves no sheets and returns 0.
    DMDeleteAdjMatrix();
    m_DtNetWorks.RemoveAll();
    if (sheets.GetSize() == 0)
        return 0;
    // Only the pointers are stored. They are used later, in DMCreateAdjMatrix, so the datasets
    // must still exist then.
    m_DtNetWorks.Append(sheets);
    // DMDeleteAdjMatrix returns early when there are no tables and then leaves this flag alone, so
    // it is set here as well.
    m_bReBuildDMatrix = 1;
    return 1;
}

int CTvNetworkAnalyst::GetDtNetWorks(CArray<CDatasetVector*, CDatasetVector*>& sheets) const
{
    sheets.RemoveAll();
    sheets.Append(m_DtNetWorks);
    return 1;
}

// A nonzero value makes the next joined build start afresh. Zero allows reuse, but only for a
// model of the kind asked for; dropping existing tables sets the kind to -1, which matches neither
// kind.
int CTvNetworkAnalyst::SetReBuildDMatrix(int bReBuild)
{
    m_bReBuildDMatrix = bReBuild;
    return 1;
}

// The joined model owns the record lists in m_DMAdjLists, and some entries may be null. All the
// tables are emptied together because they index one another. This also clears what a failed build
// left half filled.
int CTvNetworkAnalyst::DMDeleteAdjMatrix()
{
    if (m_DMAdjLists.GetSize() == 0 && m_DMNodeIDs.GetSize() == 0 && m_DMArcInfos.GetSize() == 0)
        return 1;
    for (int i = 0; i < m_DMAdjLists.GetSize(); ++i)
        delete m_DMAdjLists[i];
    m_DMAdjLists.RemoveAll();
    m_DMNodeIDs.RemoveAll();
    m_DMNodeStarts.RemoveAll();
    m_DMRecordStarts.RemoveAll();
    m_DMRecordArcs.RemoveAll();
    m_DMPartners.RemoveAll();
    m_DMArcInfos.RemoveAll();
    m_DMArcStarts.RemoveAll();
    m_DMArcDirections.RemoveAll();
    m_nDMKind = -1;
    m_bReBuildDMatrix = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMCreateAdjMatrix(CDatasetVector* pSheet, int nKind, CDWordArray& nodeIDs,
                                         CArray<ArcRecordList*, ArcRecordList*>& lists,
                                         CArray<int32_t, int32_t>& recordArcs)
{
    nodeIDs.RemoveAll();
    lists.RemoveAll();
    recordArcs.RemoveAll();
    // The output arrays are already empty at this point, so a refused sheet leaves the caller
    // nothing to free.
    if (!pSheet || pSheet->GetType() != CElemDatasetInfo::Network)
        return 0;
    // Every sheet is read with the caller's field names, whatever names the
    // sheet's own system fields would give.
    const CString names[6] = {m_strNodeIDField, m_strArcIDField,     m_strFNodeIDField,
                              m_strTNodeIDField, m_strFTWeightField, m_strTFWeightField};
    SetDatasetNetwork(pSheet);
    m_strNodeIDField = names[0];
    m_strArcIDField = names[1];
    m_strFNodeIDField = names[2];
    m_strTNodeIDField = names[3];
    m_strFTWeightField = names[4];
    m_strTFWeightField = names[5];
    // SetDatasetNetwork has changed the dataset under both single-sheet models; the flags mark
    // them as out of date so that neither passes for a model of this sheet.
    m_bNetEnvModified = TRUE;
    m_bTraceEnvModified = TRUE;
    // The sheet and its node dataset are left open or closed as the caller
    // had them, however the build ends.
    struct KeepOpenState {
        CDatasetVector* pDataset[2];
        BOOL bOpen[2];
        ~KeepOpenState()
        {
            // Open states are compared as zero or nonzero, and only a dataset whose state has
            // changed is touched.
            for (int i = 0; i < 2; ++i) {
                if (!pDataset[i] || (pDataset[i]->IsOpen() != 0) == (bOpen[i] != 0))
                    continue;
                if (bOpen[i])
                    pDataset[i]->Open();
                else
                    pDataset[i]->Close();
            }
        }
    } keep{{pSheet, pSheet->GetNodeDataset()}, {pSheet->IsOpen(), FALSE}};
    // The node dataset may be null, so its state is read only after the pointer is held. This must
    // come before the builds below, which have several returns.
    keep.bOpen[1] = keep.pDataset[1] && keep.pDataset[1]->IsOpen();

    // Kind 1 takes the trace model's lists; any other value takes copies of the network model's
    // records.
    if (nKind == 1) {
        if (!CreateTraceAdjMatrix(0))
            return 0;
        // The lists pass to the caller; the trace model keeps its arc table
        // and directions for the caller to copy, and rebuilds at its next
        // use.
        const int n = m_TraceAdjLists.GetSize();
        // Ownership moves pointer by pointer. Each source entry is set to null so that the trace
        // model cannot free a list the caller now holds.
        lists.SetSize(n);
        for (int i = 0; i < n; ++i) {
            lists[i] = m_TraceAdjLists[i];
            m_TraceAdjLists[i] = nullptr;
        }
        // One flat array of arc positions, in the order of the records list after list. The joined
        // build relies on that order to match arcs to records.
        recordArcs.Append(m_TraceRecordArcs);
        m_TraceAdjLists.RemoveAll();
        m_TraceRecordStarts.RemoveAll();
        m_TraceRecordArcs.RemoveAll();
        m_bTraceEnvModified = TRUE;
    } else {
        pSheet->Close();
        pSheet->Open();
        if (!CreateAdjMatrix())
            return 0;
        // The network model's records are copied: its lists borrow from one
        // block of the model, which stays with the model (built, marked).
        const int n = m_AdjLists.GetSize();
        lists.SetSize(n);
        for (int i = 0; i < n; ++i) {
            lists[i] = nullptr;
            const AdjacencyRecordList* p = m_AdjLists[i];
            if (!p)
                continue;
            ArcRecordList* q = new ArcRecordList;
            for (int32_t r = 0; r < p->m_nCount; ++r) {
                const AdjacencyRecord& rec = p->m_pRecords[r];
                // A record that Add refuses gets no entry in recordArcs either, which keeps the
                // array in step with the records actually stored.
                if (!q->Add(rec.nNeighbour, rec.nArcID, rec.dCost))
                    continue;
                // nID holds the neighbour's position within its own sheet. DMWalkAdjacency and
                // DMTraceSearch add the sheet's first node index to it.
                q->m_pRecords[q->m_nCount - 1].nID = rec.nNeighbour;
                // nArcIndex is one-based and signed. The sign is dropped and one subtracted: both
                // 5 and -5 give arc position 4.
                recordArcs.Add(static_cast<int32_t>(std::labs(static_cast<long>(rec.nArcIndex)) - 1));
            }
            lists[i] = q;
        }
        m_bNetEnvModified = TRUE;
    }
    // Position i must name the node whose records are in lists[i]. DMFindIndex later searches
    // these IDs by halves, so they must ascend as signed 32-bit values.
    nodeIDs.SetSize(m_NodeIDs.GetSize());
    for (int i = 0; i < m_NodeIDs.GetSize(); ++i)
        nodeIDs[i] = static_cast<DWORD>(m_NodeIDs[i]);
    return 1;
}

// Builds each sheet alone, appends its tables to the joined ones with its indexes shifted, then
// pairs the boundary nodes. Any failure returns 0 with the rebuild flag still set, so the next
// call starts again from nothing. Afterwards the analyst's own dataset is the last sheet.
int CTvNetworkAnalyst::DMCreateAdjMatrix(int nKind, CTvDlgProgress* pProgress)
{
    // A model of the other kind holds records of another meaning (trace
    // lists carry every arc both ways with its direction; network lists the
    // analyst's filter and weights): it is built again.
    if (!m_bReBuildDMatrix && m_nDMKind == nKind)
        return 1;
    const int nSheets = m_DtNetWorks.GetSize();
    if (nSheets == 0)
        return 0;
    DMDeleteAdjMatrix();
    // Stays set until the last step, so a build that stops halfway is never taken for a finished
    // one.
    m_bReBuildDMatrix = 1;
    SetPos(pProgress, 0);

    // The analyst's own models go first, with the barriers that close them
    // (their node indexes would mean other nodes in the sheets' tables):
    // the sheet builds replace both and would otherwise drop the trace
    // model's lists.
    {
        CDWordArray nodeIDs;
        CDWordArray arcIDs;
        LiftTraceBarriers(nodeIDs, arcIDs);
        DeleteTraceAdjMatrix();
        m_bTraceEnvModified = TRUE;
        LiftBarriers(nodeIDs, arcIDs);
        DeleteAdjMatrix();
        m_bNetEnvModified = TRUE;
    }

    // Running count of records over all the sheets; it gives each node's first position in
    // m_DMRecordArcs.
    long nRecords = 0;
    for (int i = 0; i < nSheets; ++i) {
        CDWordArray nodeIDs;
        CArray<ArcRecordList*, ArcRecordList*> lists;
        CArray<int32_t, int32_t> recordArcs;
        // The arc table appended further down must hold this sheet's arcs alone.
        m_ArcInfos.RemoveAll();
        m_bNetEnvModified = TRUE;
        // Lists of the failing sheet still belong to this loop and are freed here. Those of
        // earlier sheets are already in m_DMAdjLists and go with the next DMDeleteAdjMatrix.
        if (!DMCreateAdjMatrix(m_DtNetWorks[i], nKind, nodeIDs, lists, recordArcs)) {
            for (int k = 0; k < lists.GetSize(); ++k)
                delete lists[k];
            return 0;
        }
        // Sheet builds fill the first 40 percent: the second of four sheets gives 40 * 2 / 4 = 20.
        // Pairing takes it from 40 to 80.
        SetPos(pProgress, 40 * (i + 1) / nSheets);

        // Starts are read before the sheet is appended, so they are the sheet's offsets. If the
        // sheets before it hold 5 arcs, its arc 2 becomes joined arc 7.
        const long nArcStart = m_DMArcInfos.GetSize();
        m_DMNodeStarts.Add(static_cast<DWORD>(m_DMNodeIDs.GetSize()));
        m_DMNodeIDs.Append(nodeIDs);
        // r runs on across all of the sheet's lists, because recordArcs is flat and not divided by
        // node.
        long r = 0;
        for (int k = 0; k < lists.GetSize(); ++k) {
            ArcRecordList* p = lists[k];
            m_DMAdjLists.Add(p);
            m_DMRecordStarts.Add(static_cast<int32_t>(nRecords));
            const long nCount = p ? p->m_nCount : 0;
            for (long j = 0; j < nCount && r < recordArcs.GetSize(); ++j, ++r)
                m_DMRecordArcs.Add(static_cast<int32_t>(nArcStart + recordArcs[static_cast<int>(r)]));
            nRecords += nCount;
        }
        m_DMArcStarts.Add(static_cast<DWORD>(nArcStart));
        const CArray<tagArcInfo, tagArcInfo&>& arcs = nKind == 1 ? m_TraceArcInfos : m_ArcInfos;
        m_DMArcInfos.Append(arcs);
        // Directions stay parallel to m_DMArcInfos. Network models store 3 for each arc, a value
        // that passes none of the direction tests in DMTraceSearch, so following arcs there needs
        // a model of kind 1.
        for (int k = 0; k < arcs.GetSize(); ++k)
            m_DMArcDirections.Add(nKind == 1 ? static_cast<DWORD>(m_ArcDirections[k]) : 3u);
    }
    // A closing entry, one more than there are nodes, so that DMRecordArc can read the end of the
    // last node's records like any other.
    m_DMRecordStarts.Add(static_cast<int32_t>(nRecords));

    SetPos(pProgress, 40);
    CDWordArray idsA;
    CDWordArray idsB;
    CDWordArray sheetsA;
    CDWordArray sheetsB;
    if (!DMFindSameBoundPntEx(m_DtNetWorks, idsA, idsB, sheetsA, sheetsB, pProgress))
        return 0;
    SetPos(pProgress, 80);
    const int nNodes = m_DMNodeIDs.GetSize();
    m_DMPartners.SetSize(nNodes);
    // -1 means no partner; most of the later code tests for a negative value before using an
    // entry.
    std::fill(m_DMPartners.begin(), m_DMPartners.end(), -1L);
    for (int i = 0; i < idsA.GetSize(); ++i) {
        const long a = DMFindIndex(static_cast<int32_t>(idsA[i]), static_cast<int>(sheetsA[i]));
        const long b = DMFindIndex(static_cast<int32_t>(idsB[i]), static_cast<int>(sheetsB[i]));
        // A pair is dropped when either node is missing from the joined tables, since there is no
        // index to link.
        if (a < 0 || b < 0)
            continue;
        // Each node keeps one partner, and a later pair overwrites an earlier one. Pairs (a, b)
        // and (b, c) leave a to b, b to c and c to b, so the link from a is not returned.
        m_DMPartners[static_cast<int>(a)] = b;
        m_DMPartners[static_cast<int>(b)] = a;
    }
    // The kind and the cleared flag are written only now, when every table is complete; together
    // they let the next call reuse the model.
    m_nDMKind = nKind;
    m_bReBuildDMatrix = 0;
    return 1;
}

// Fills four parallel arrays: node nodeIDsA[i] of sheet sheetsA[i] meets node nodeIDsB[i] of sheet
// sheetsB[i], with sheets given by position in the list. A result of 1 means that the grid was
// built, even if no pair was found.
int CTvNetworkAnalyst::DMFindSameBoundPntEx(CArray<CDatasetVector*, CDatasetVector*>& sheets, CDWordArray& nodeIDsA,
                                            CDWordArray& nodeIDsB, CDWordArray& sheetsA, CDWordArray& sheetsB,
                                            CTvDlgProgress* pProgress)
{
    if (sheets.GetSize() == 0)
        return 0;
    SetPos(pProgress, 40);
    nodeIDsA.RemoveAll();
    nodeIDsB.RemoveAll();
    sheetsA.RemoveAll();
    sheetsB.RemoveAll();
    BoundaryPointGrid grid;
    if (!grid.Build(sheets, m_strNodeIDField))
        return 0;
    SetPos(pProgress, 60);
    grid.FindPairs(nodeIDsA, nodeIDsB, sheetsA, sheetsB);
    SetPos(pProgress, 80);
    return 1;
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::DMNodeRange(long nSheet, long& nFirst, long& nEnd) const
{
    const long nSheets = m_DMNodeStarts.GetSize();
    // An unknown sheet leaves the empty range [0, 0), which callers can loop over or search
    // without a test of their own.
    nFirst = nEnd = 0;
    if (nSheet < 0 || nSheet >= nSheets)
        return;
    nFirst = static_cast<long>(m_DMNodeStarts[static_cast<int>(nSheet)]);
    // The end is the next sheet's start, or the table's size for the last sheet. With starts {0,
    // 4, 9} and 12 nodes, sheet 1 is [4, 9) and sheet 2 is [9, 12).
    nEnd = nSheet + 1 < nSheets ? static_cast<long>(m_DMNodeStarts[static_cast<int>(nSheet) + 1])
                                : static_cast<long>(m_DMNodeIDs.GetSize());
}

// Follows the same half-open rule as DMNodeRange, over the arc table.
void CTvNetworkAnalyst::DMArcRange(long nSheet, long& nFirst, long& nEnd) const
{
    const long nSheets = m_DMArcStarts.GetSize();
    nFirst = nEnd = 0;
    if (nSheet < 0 || nSheet >= nSheets)
        return;
    nFirst = static_cast<long>(m_DMArcStarts[static_cast<int>(nSheet)]);
    nEnd = nSheet + 1 < nSheets ? static_cast<long>(m_DMArcStarts[static_cast<int>(nSheet) + 1])
                                : static_cast<long>(m_DMArcInfos.GetSize());
}

// Returns an index into the joined tables, not a position within the sheet. IDs may repeat from
// sheet to sheet, so the search stays inside one sheet's range.
long CTvNetworkAnalyst::DMFindIndex(long nNodeID, int nSheet) const
{
    long nFirst = 0;
    long nEnd = 0;
    DMNodeRange(nSheet, nFirst, nEnd);
    const DWORD* ids = m_DMNodeIDs.GetData();
    // IDs are stored unsigned but sorted as signed: 0xFFFFFFFF has to compare as -1, or the
    // halving would turn the wrong way.
    return Search(nNodeID, nFirst, nEnd, [ids](long i) { return static_cast<long>(static_cast<int32_t>(ids[i])); });
}

// Searches the arc table handed in, whose arcs must ascend by ID within each sheet. The result is
// a joined arc index, or -1.
long CTvNetworkAnalyst::DMFindIndex(const CDWordArray& arcStarts, long nArcID, long nSheet, const tagArcInfo* pArcs,
                                    long nArcCount) const
{
    const long nSheets = arcStarts.GetSize();
    if (nSheet < 0 || nSheet >= nSheets || nArcCount <= 0 || !pArcs)
        return -1;
    const long nFirst = static_cast<long>(arcStarts[static_cast<int>(nSheet)]);
    // The range is cut to nArcCount, so starts that reach beyond the given table do not lead to
    // reads past its end.
    const long nEnd = std::min(nArcCount, nSheet + 1 < nSheets ? static_cast<long>(arcStarts[static_cast<int>(nSheet) + 1])
                                                               : nArcCount);
    return Search(nArcID, nFirst, nEnd, [pArcs](long i) { return static_cast<long>(pArcs[i].nArcID); });
}

int CTvNetworkAnalyst::DMFindDtIndex(int nIndex) const
{
    return SheetOf(m_DMNodeStarts, nIndex, m_DMNodeIDs.GetSize());
}

int CTvNetworkAnalyst::DMFindDtIndexByArcIndex(long nArcIndex) const
{
    return SheetOf(m_DMArcStarts, nArcIndex, m_DMArcInfos.GetSize());
}

long CTvNetworkAnalyst::DMRecordArc(long nNode, long nRecord) const
{
    // The test on nNode + 1 also refuses the closing entry, which belongs to no node.
    if (nNode < 0 || nNode + 1 >= m_DMRecordStarts.GetSize() || nRecord < 0)
        return -1;
    const long at = m_DMRecordStarts[static_cast<int>(nNode)] + nRecord;
    // A record number past the node's own records would land in the next node's. With starts {0,
    // 3, 5}, node 1's record 1 is at 4, while record 2 would be at 5 and gives -1.
    if (at >= m_DMRecordStarts[static_cast<int>(nNode) + 1] || at >= m_DMRecordArcs.GetSize())
        return -1;
    return m_DMRecordArcs[static_cast<int>(at)];
}

// Finds where a trace that begins on an arc starts. The result is a node ID within the sheet,
// still to be turned into an index; nArc receives the joined arc index and is negative when the
// arc is not found.
long CTvNetworkAnalyst::DMStartOfArc(long nArcID, long nSheet, int nType, long& nArc) const
{
    nArc = DMFindIndex(m_DMArcStarts, nArcID, nSheet, m_DMArcInfos.GetData(), m_DMArcInfos.GetSize());
    if (nArc < 0)
        return -1;
    const tagArcInfo& arc = m_DMArcInfos[static_cast<int>(nArc)];
    if (nType == TraceDownstream)
        return arc.nTNodeID;
    if (nType == TraceUpstream)
        return arc.nFNodeID;
    // For other trace types the stored direction decides: 0 starts at the to-node, anything else
    // at the from-node.
    return m_DMArcDirections[static_cast<int>(nArc)] == 0 ? arc.nTNodeID : arc.nFNodeID;
}

// Turns the record lists into steps of {node reached, link used}. One way, each usable record
// gives a step; both ways, each arc is entered once from each end. Returns 0 when a record has no
// arc, leaving adj partly filled.
int CTvNetworkAnalyst::DMWalkAdjacency(bool bBothWays, std::vector<std::vector<tv::river::Step>>& adj) const
{
    const long nNodes = m_DMAdjLists.GetSize();
    const long nArcs = m_DMArcInfos.GetSize();
    adj.assign(static_cast<size_t>(nNodes), {});
    // Marks arcs already entered. Trace lists hold an arc at both of its ends, so without this a
    // both-way arc would give four steps instead of two.
    std::vector<unsigned char> linked(bBothWays ? static_cast<size_t>(nArcs) : 0, 0);
    for (long s = 0; s < m_DMNodeStarts.GetSize(); ++s) {
        long first = 0;
        long end = 0;
        DMNodeRange(s, first, end);
        end = std::min(end, nNodes);
        for (long n = first; n < end; ++n) {
            const ArcRecordList* p = m_DMAdjLists[static_cast<int>(n)];
            if (!p)
                continue;
            for (int32_t r = 0; r < p->m_nCount; ++r) {
                const ArcRecord& rec = p->m_pRecords[r];
                // nID is local to the sheet, so a neighbour that falls outside the sheet's range
                // is skipped rather than read as a node of the next sheet.
                if (rec.nID < 0 || first + rec.nID >= end)
                    continue;
                const long k = DMRecordArc(n, r);
                if (k < 0 || k >= nArcs)
                    return 0;
                const long m = first + rec.nID;
                if (!bBothWays) {
                    adj[static_cast<size_t>(n)].push_back({m, k});
                    continue;
                }
                if (linked[static_cast<size_t>(k)])
                    continue;
                linked[static_cast<size_t>(k)] = 1;
                adj[static_cast<size_t>(n)].push_back({m, k});
                adj[static_cast<size_t>(m)].push_back({n, k});
            }
        }
    }
    // Partner links, each pair once (partners need not be mutual when a
    // point is shared by more than two sheets).
    const long nPartners = std::min<long>(m_DMPartners.GetSize(), nNodes);
    for (long n = 0; n < nPartners; ++n) {
        const long q = m_DMPartners[static_cast<int>(n)];
        if (q < 0 || q >= nNodes || q == n)
            continue;
        // A mutual pair is entered from its lower index only, while a one-sided link is entered
        // from the node that holds it. With 2 to 7, 7 to 11 and 11 to 7, nodes 2 and 7 add links
        // and 11 is skipped.
        if (q < n && m_DMPartners[static_cast<int>(q)] == n)
            continue;
        // Partner links are numbered from nArcs upwards, so they cannot be mistaken for arcs: with
        // 50 arcs, the link of node 7 is 57. They run both ways whatever bBothWays says.
        adj[static_cast<size_t>(n)].push_back({q, nArcs + n});
        adj[static_cast<size_t>(q)].push_back({n, nArcs + n});
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Work arrays and the search
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMAssignIniMemory()
{
    // DMTraceSearch reads node states, and the start's cost, without writing them first, so each
    // run needs newly prepared arrays, one entry per joined node.
    ReleaseMemory();
    return AssignIniMemory(m_DMNodeIDs.GetSize()) ? 1 : 0;
}

int CTvNetworkAnalyst::DMReleaseMemory()
{
    ReleaseMemory();
    return 1;
}

// A least-cost search from a joined node index. The answer stays in m_pNodeCost, m_pPrevNode and
// m_pPrevArc until the work arrays are released or assigned again. Returns -1 for an unusable
// start or failed allocation, else 1. A nonzero bFlag shuts arcs of direction 2.
int CTvNetworkAnalyst::DMTraceSearch(long nStart, int nType, int bFlag, CDWordArray* pCollectIDs,
                                     CDWordArray* pCollectSheets)
{
    const long nNodes = m_DMAdjLists.GetSize();
    if (nStart < 0 || nStart >= nNodes || nNodes != m_DMNodeIDs.GetSize() || !m_DMAdjLists[static_cast<int>(nStart)] ||
        !DMAssignIniMemory())
        return -1;
    // Collecting needs both arrays. They are added to, not emptied first.
    const bool bCollect = pCollectIDs && pCollectSheets;
    // A partner table of another size does not match these nodes, so the search then stays on the
    // starting sheet.
    const long* partners = m_DMPartners.GetSize() == nNodes ? m_DMPartners.GetData() : nullptr;
    m_pPrevArc[nStart] = -1;
    m_pPrevNode[nStart] = -1;
    // The start counts as labelled at cost 0, so that a partner crossing
    // back never gives it a predecessor.
    m_pNodeState[nStart] = kLabelled;
    // The heap orders nodes by m_pNodeCost and keeps their places in m_pHeapPos, so a cost must be
    // written before Push, and DecreaseKey must follow each lowering of a node still in the heap.
    NodeHeap heap(m_pHeapPos, m_pNodeCost);
    heap.Push(static_cast<int32_t>(nStart));
    while (heap.GetSize() > 0) {
        const int32_t b = heap.PopMin();
        m_pNodeState[b] |= kSettled;
        // The partner is reached at no cost, before b's own arcs.
        const long p = partners ? partners[b] : -1;
        if (p >= 0 && p < nNodes && p != b) {
            const unsigned char ps = m_pNodeState[p];
            if (!(ps & kLabelled)) {
                m_pNodeCost[p] = m_pNodeCost[b];
                m_pNodeState[p] = kLabelled | kPartner;
                // No arc but a previous node marks a sheet crossing when the path is read back; at
                // the start both are -1.
                m_pPrevArc[p] = -1;
                m_pPrevNode[p] = b;
                heap.Push(static_cast<int32_t>(p));
            } else if (!(ps & kSettled) && m_pNodeCost[p] > m_pNodeCost[b]) {
                // Unlike an arc, a crossing may lower a node already labelled by another crossing;
                // only a settled node is closed to it.
                m_pNodeCost[p] = m_pNodeCost[b];
                m_pNodeState[p] |= kPartner;
                m_pPrevArc[p] = -1;
                m_pPrevNode[p] = b;
                heap.DecreaseKey(m_pHeapPos[p]);
            } else if (m_pNodeCost[p] < m_pNodeCost[b]) {
                // The partner is the cheaper way here (a node paired with
                // several others): b goes back into the heap at its cost.
                m_pNodeCost[b] = m_pNodeCost[p];
                // Say b comes off at 9 while its partner was settled at 6. b takes cost 6, loses
                // kSettled and is pushed again; its arcs wait for the next pop, when the costs are
                // equal and no branch here runs. Going on now would spread the cost of 9.
                m_pPrevArc[b] = -1;
                m_pPrevNode[b] = static_cast<int32_t>(p);
                m_pNodeState[b] &= static_cast<unsigned char>(~kSettled);
                heap.Push(b);
                continue;
            }
        }
        const ArcRecordList* list = m_DMAdjLists[b];
        // Crossings do not check that the partner has a list, so a node without one can come off
        // the heap; it ends the path there.
        if (!list)
            continue;
        const int nSheet = DMFindDtIndex(b);
        // Records hold sheet positions, the work arrays joined indexes. With a base of 40, node 47
        // is local 7, and a record's nID of 3 means node 43.
        const long nBase = static_cast<long>(m_DMNodeStarts[nSheet]);
        const int32_t bLocal = static_cast<int32_t>(b - nBase);
        for (int32_t r = 0; r < list->m_nCount; ++r) {
            const ArcRecord& rec = list->m_pRecords[r];
            if (rec.nID < 0)
                continue;
            const long nb = nBase + rec.nID;
            if (nb >= nNodes || !m_DMAdjLists[static_cast<int>(nb)])
                continue;
            const long k = DMRecordArc(b, r);
            if (k < 0)
                continue;
            const tagArcInfo& arc = m_DMArcInfos[static_cast<int>(k)];
            const long dir = static_cast<long>(static_cast<int32_t>(m_DMArcDirections[static_cast<int>(k)]));
            if (dir == 2 && bFlag)
                continue;
            // Arc ends are stored as node IDs, so the neighbour's ID, not its index, tells which
            // end is being approached.
            const long nbID = static_cast<int32_t>(m_DMNodeIDs[static_cast<int>(nb)]);
            const bool bToTo = nbID == arc.nTNodeID;
            const bool bToFrom = nbID == arc.nFNodeID;
            bool bPass = false;
            // Direction 0 lets a downstream trace go to the to-node and an upstream trace to the
            // from-node; 1 swaps the two, and 2 lets both pass. Any other direction or trace type
            // passes nothing.
            if (nType == TraceDownstream)
                bPass = ((dir == 0 || dir == 2) && bToTo) || ((dir == 1 || dir == 2) && bToFrom);
            else if (nType == TraceUpstream)
                bPass = ((dir == 1 || dir == 2) && bToTo) || ((dir == 0 || dir == 2) && bToFrom);
            if (!bPass)
                continue;
            // The cost is the arc's weight held in its from-node's list: this
            // record's towards the to-node; towards the from-node the
            // neighbour's record of the same arc, which must be open (a
            // negative weight closes the arc's way out of the node it
            // belongs to, as on one sheet).
            double c = rec.dCost;
            if (!bToTo) {
                const ArcRecordList* back = m_DMAdjLists[static_cast<int>(nb)];
                const ArcRecord* pBack = nullptr;
                // The arc is compared as well as the neighbour, because two nodes may be joined by
                // several arcs with different weights.
                for (int32_t s = 0; s < back->m_nCount && !pBack; ++s)
                    if (back->m_pRecords[s].nID == bLocal && DMRecordArc(nb, s) == k)
                        pBack = &back->m_pRecords[s];
                if (!pBack)
                    continue;
                c = pBack->dCost;
            }
            const unsigned char ns = m_pNodeState[nb];
            // A settled neighbour is left before collecting too, so the arc just travelled is not
            // gathered again on the way back.
            if (ns & kSettled)
                continue;
            const double K = m_pNodeCost[b] + c;
            if (!(ns & kLabelled)) {
                m_pNodeCost[nb] = K;
                m_pPrevNode[nb] = b;
                m_pPrevArc[nb] = static_cast<int32_t>(k);
                m_pNodeState[nb] = kLabelled;
                heap.Push(static_cast<int32_t>(nb));
            } else if (!(ns & kFixed) && m_pNodeCost[nb] > K) {
                m_pNodeCost[nb] = K;
                m_pPrevNode[nb] = b;
                m_pPrevArc[nb] = static_cast<int32_t>(k);
                heap.DecreaseKey(m_pHeapPos[nb]);
            }
            // Reached for each passable arc to an unsettled neighbour, even when the arc did not
            // improve its label, so the collection can hold more than the arcs of the least-cost
            // tree.
            if (bCollect) {
                pCollectIDs->Add(static_cast<DWORD>(rec.nValue));
                pCollectSheets->Add(static_cast<DWORD>(nSheet));
            }
        }
    }
    return 1;
}
