// The trace model of the river analyses and its barriers.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvBarrierCore.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvErrorMsg.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <vector>

using tv::net::ToCost;
using tv::net::ToID;

namespace {

using TraceLists = tv::net::barrier::Lists<ArcRecordList, tagTraceBarrierNode>;

// The position of a column of the recordset, found by name without regard
// to case; -1 when the recordset does not list it.
long FieldColumn(const CTvFieldInfos& infos, const CString& strName)
{
    for (int i = 0; i < infos.GetSize(); ++i)
        if (infos[i].m_strName.CompareNoCase(strName) == 0)
            return i;
    return -1;
}

// A column's value; empty when the column is missing.
void ReadValue(CTvRecordset* rs, long nColumn, COleVariant& v)
{
    // Clearing first matters because the caller reuses one variant for every column: without it a
    // missing column would hand back the value read before it.
    v.Clear();
    if (nColumn >= 0)
        rs->GetFieldValue(nColumn, v);
}

// A weight; 0 when it cannot be read.
double Weight(const COleVariant& v)
{
    double d = 0.0;
    return ToCost(v, d) ? d : 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building and freeing
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::DeleteTraceAdjMatrix()
{
    // Lists parked by trace barriers go back first, so each is freed once
    // (without slots to take them they are freed here).
    if (!TraceLists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs}.UnparkAll()) {
        for (int i = 0; i < m_TraceBarrierNodes.GetSize(); ++i)
            delete m_TraceBarrierNodes[i].pList;
        m_TraceBarrierNodes.RemoveAll();
    }
    m_TraceBarrierArcs.RemoveAll();
    for (int i = 0; i < m_TraceAdjLists.GetSize(); ++i)
        delete m_TraceAdjLists[i];
    m_TraceAdjLists.RemoveAll();
    m_TraceRecordStarts.RemoveAll();
    m_TraceRecordArcs.RemoveAll();
}

// Builds one adjacency list per node from the arc records and returns 1, or 0 when any step fails.
// With bDirected 0 an arc is entered at both of its ends, otherwise at one end chosen by its
// direction value. The lists are filled while the recordset is read; the arc table is sorted
// afterwards, and then each list record is tied to its arc's place in that table.
int CTvNetworkAnalyst::CreateTraceAdjMatrix(int bDirected)
{
    if (!m_pDatasetNetwork || m_strArcIDField.IsEmpty())
        return 0;
    {
        CTvFieldInfo info;
        // A dataset without the direction field is refused here, before barriers are lifted or
        // lists deleted, so the present trace model stays as it was.
        if (!m_pDatasetNetwork->GetFieldInfo(m_strDirectionField, info, 4))
            return 0;
    }
    // Trace barriers are lifted before the node table is read again.
    const tv::net::barrier::Keep keep(*this, &CTvNetworkAnalyst::LiftTraceBarriers,
                                      &CTvNetworkAnalyst::AddTraceBarrierNodes,
                                      &CTvNetworkAnalyst::AddTraceBarrierArcs);

    m_pDatasetNetwork->Open();
    if (!SortNodeIDs())
        return 0;
    // The node table was read again: the network model rebuilds at its next
    // use (its arc table and lists are untouched, so it stays sound).
    m_bNetEnvModified = TRUE;
    // The old lists name their neighbours by index into the former node table, so they cannot be
    // kept once that table has been read again.
    DeleteTraceAdjMatrix();

    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_strSort.Format("ORDER BY %s ", "TvID");
    CTvRecordset* rs = m_pDatasetNetwork->Query(def);
    if (!rs)
        return 0;
    const long nRecords = rs->GetRecordCount();
    if (nRecords < 1) {
        m_pDatasetNetwork->ReleaseRecordset(rs);
        return 0;
    }
    // Slot i of the lists belongs to entry i of m_NodeIDs, which is why an index from FindIndex
    // can address both.
    const long nNodes = m_NodeIDs.GetSize();
    m_TraceAdjLists.SetSize(nNodes);
    std::fill(m_TraceAdjLists.begin(), m_TraceAdjLists.end(), nullptr);

    CTvFieldInfos infos;
    rs->GetFieldInfos(infos, 4);
    // A missing column is no error here: its position is -1 and ReadValue then leaves the value
    // empty, which for the direction means 3.
    const long colDir = FieldColumn(infos, m_strDirectionField);
    const long colArc = FieldColumn(infos, m_strArcIDField);
    const long colFrom = FieldColumn(infos, m_strFNodeIDField);
    const long colTo = FieldColumn(infos, m_strTNodeIDField);
    const long colFT = FieldColumn(infos, m_strFTWeightField);
    const long colTF = FieldColumn(infos, m_strTFWeightField);

    // The arcs in TvID order, as their records go into the lists; sorted by
    // arc ID afterwards, with their directions and weights, into the trace
    // model's own arc table.
    struct Arc {
        tagArcInfo info;
        long nDirection;
        double dFT;
        double dTF;
        // The arc's records: node index and position in that node's list.
        int32_t nNode[2];
        int32_t nPos[2];
    };
    std::vector<Arc> arcs;
    arcs.reserve(static_cast<size_t>(nRecords));
    auto ListAt = [this](long idx) {
        // Lists are made on first use, so a node that no arc touches keeps a null slot and readers
        // of the lists must expect that.
        ArcRecordList*& slot = m_TraceAdjLists[static_cast<int>(idx)];
        if (!slot)
            slot = new ArcRecordList;
        return slot;
    };
    bool bOk = true;
    COleVariant v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        Arc a{};
        ReadValue(rs, colDir, v);
        // A direction that was never written is no direction (3).
        a.nDirection = v.vt == VT_EMPTY || v.vt == VT_NULL ? 3 : ToID(v);
        ReadValue(rs, colArc, v);
        a.info.nArcID = ToID(v);
        ReadValue(rs, colFrom, v);
        a.info.nFNodeID = ToID(v);
        ReadValue(rs, colTo, v);
        a.info.nTNodeID = ToID(v);
        ReadValue(rs, colFT, v);
        a.dFT = Weight(v);
        ReadValue(rs, colTF, v);
        a.dTF = Weight(v);

        const long from = FindIndex(a.info.nFNodeID);
        if (from < 0 || from >= nNodes) {
            PostError(13156, __LINE__);
            // Leaving the loop instead of returning lets the recordset be released below; the
            // failure is reported after that.
            bOk = false;
            break;
        }
        // Both ends get a list even when a directed build adds a record at only one of them, so a
        // list may exist and hold no records.
        ArcRecordList* pFrom = ListAt(from);
        const long to = FindIndex(a.info.nTNodeID);
        if (to < 0 || to >= nNodes) {
            PostError(13156, __LINE__);
            bOk = false;
            break;
        }
        ArcRecordList* pTo = ListAt(to);
        // 0 is a valid node index, so -1 marks a side that got no record.
        a.nNode[0] = a.nNode[1] = -1;
        auto add = [&a](int side, ArcRecordList* p, long node, long nb, double cost) {
            // A refused record leaves its side at -1. An accepted one is the last in the list,
            // hence position m_nCount - 1.
            if (!p->Add(nb, a.info.nArcID, cost))
                return;
            a.nNode[side] = static_cast<int32_t>(node);
            a.nPos[side] = p->m_nCount - 1;
        };
        // Example with an FT weight of 5 and a TF weight of 7: undirected, the from-node's list
        // gets cost 5 and the to-node's list 7. Directed, direction 0 gives a single record at the
        // to-node with cost -5; every other direction, the 3 of an unwritten one included, gives a
        // single record at the from-node with cost -7.
        if (!bDirected) {
            add(0, pFrom, from, to, a.dFT);
            add(1, pTo, to, from, a.dTF);
        } else if (a.nDirection == 0) {
            add(1, pTo, to, from, -a.dFT);
        } else {
            add(0, pFrom, from, to, -a.dTF);
        }
        arcs.push_back(a);
    }
    m_pDatasetNetwork->ReleaseRecordset(rs);

    // Node indexes and list positions travel with each arc, so its records can still be found
    // after sorting. Being stable, the sort keeps arcs with the same ID in TvID order.
    std::stable_sort(arcs.begin(), arcs.end(),
                     [](const Arc& x, const Arc& y) { return x.info.nArcID < y.info.nArcID; });
    const int n = static_cast<int>(arcs.size());
    m_TraceArcInfos.SetSize(n);
    m_ArcDirections.SetSize(n);
    m_TraceFTCosts.SetSize(n);
    m_TraceTFCosts.SetSize(n);
    for (int k = 0; k < n; ++k) {
        m_TraceArcInfos[k] = arcs[static_cast<size_t>(k)].info;
        m_ArcDirections[k] = arcs[static_cast<size_t>(k)].nDirection;
        // The arc table holds the weights with their sign turned, 5 as -5, unlike the undirected
        // lists, which keep 5.
        m_TraceFTCosts[k] = -arcs[static_cast<size_t>(k)].dFT;
        m_TraceTFCosts[k] = -arcs[static_cast<size_t>(k)].dTF;
    }
    if (!bOk)
        return 0;
    // Per record its arc's position in the arc table, so that the searches
    // need not look every record's arc up (arc IDs may repeat).
    m_TraceRecordStarts.SetSize(nNodes + 1);
    // Running totals: lists of 2, 0 and 3 records give the starts 0, 2, 2 and 5, so the third node
    // owns the places 2 to 4 and the second none. The extra last entry closes the final node's
    // range.
    int32_t nAll = 0;
    for (long i = 0; i < nNodes; ++i) {
        m_TraceRecordStarts[static_cast<int>(i)] = nAll;
        if (const ArcRecordList* p = m_TraceAdjLists[static_cast<int>(i)])
            nAll += p->m_nCount;
    }
    m_TraceRecordStarts[static_cast<int>(nNodes)] = nAll;
    m_TraceRecordArcs.SetSize(nAll);
    for (int k = 0; k < n; ++k)
        for (int side = 0; side < 2; ++side) {
            const Arc& a = arcs[static_cast<size_t>(k)];
            // A record at position 1 of a node whose range starts at 2 is noted in place 3.
            if (a.nNode[side] >= 0)
                m_TraceRecordArcs[m_TraceRecordStarts[a.nNode[side]] + a.nPos[side]] = k;
        }
    // Cleared only once everything is in place, so a flag that was set survives a failed build and
    // EnsureTraceModel tries again at its next call.
    m_bTraceEnvModified = FALSE;
    return 1;
}

// Builds only when the model is marked as modified, and then always undirected. An unmodified
// model without lists answers FALSE and is not built.
BOOL CTvNetworkAnalyst::EnsureTraceModel()
{
    if (!m_bTraceEnvModified && m_TraceAdjLists.GetSize() > 0)
        return TRUE;
    if (!m_bTraceEnvModified)
        return FALSE;
    return CreateTraceAdjMatrix(0) ? TRUE : FALSE;
}

// Searches the trace model's own table, not m_ArcInfos. Where an arc ID repeats, the ID alone
// cannot tell which of the arcs is meant; TraceRecordArc can.
long CTvNetworkAnalyst::TraceArcIndex(long nArcID) const
{
    return FindIndex(nArcID, m_TraceArcInfos.GetData(), m_TraceArcInfos.GetSize());
}

long CTvNetworkAnalyst::TraceRecordArc(long nNodeIndex, long nRecord, long nArcID) const
{
    // The starts fit only if they number one more than the lists; otherwise, or when the record
    // lies beyond its node's range, the arc is looked up by its ID.
    if (m_TraceRecordStarts.GetSize() == m_TraceAdjLists.GetSize() + 1 && nNodeIndex >= 0 &&
        nNodeIndex < m_TraceAdjLists.GetSize()) {
        const int32_t at = m_TraceRecordStarts[static_cast<int>(nNodeIndex)] + static_cast<int32_t>(nRecord);
        if (at < m_TraceRecordStarts[static_cast<int>(nNodeIndex) + 1])
            return m_TraceRecordArcs[at];
    }
    return TraceArcIndex(nArcID);
}

// ---------------------------------------------------------------------------
// Barrier nodes
// ---------------------------------------------------------------------------
long CTvNetworkAnalyst::AddTraceBarrierNodes(const CDWordArray& nodeIDs)
{
    TraceLists lists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs};
    long nAdded = 0;
    // The cast brings a DWORD such as 0xFFFFFFFF back to -1 where long is wider than 32 bits.
    // Lists are parked by node index, not by ID, so a barrier holds only as long as the node table
    // keeps its order.
    for (int i = 0; i < nodeIDs.GetSize(); ++i)
        if (lists.Park(FindIndex(static_cast<long>(static_cast<int32_t>(nodeIDs[i])))))
            ++nAdded;
    return nAdded;
}

// Replaces the whole set of barrier nodes; the count covers the new ones that were parked.
long CTvNetworkAnalyst::SetTraceBarrierNodes(const CDWordArray& nodeIDs)
{
    CancelAllTraceBarrierNodes();
    return AddTraceBarrierNodes(nodeIDs);
}

BOOL CTvNetworkAnalyst::GetTraceBarrierNodes(CDWordArray& nodeIDs) const
{
    return tv::net::barrier::GetNodes(m_TraceBarrierNodes, m_NodeIDs, nodeIDs);
}

long CTvNetworkAnalyst::CancelTraceBarrierNodes(const CDWordArray& nodeIDs)
{
    TraceLists lists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs};
    long nUndone = 0;
    for (int i = 0; i < nodeIDs.GetSize(); ++i)
        if (lists.Unpark(FindIndex(static_cast<long>(static_cast<int32_t>(nodeIDs[i])))))
            ++nUndone;
    return nUndone;
}

BOOL CTvNetworkAnalyst::CancelAllTraceBarrierNodes()
{
    return TraceLists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs}.UnparkAll();
}

// ---------------------------------------------------------------------------
// Barrier arcs
// ---------------------------------------------------------------------------
long CTvNetworkAnalyst::AddTraceBarrierArcs(const CDWordArray& arcIDs)
{
    // Closing an arc works on the lists, so without a built model nothing is closed and the answer
    // is 0.
    if (!m_pDatasetNetwork || m_TraceAdjLists.GetSize() == 0)
        return 0;
    TraceLists lists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs};
    long nCount = 0;
    for (int i = 0; i < arcIDs.GetSize(); ++i) {
        const int32_t nArcID = static_cast<int32_t>(arcIDs[i]);
        long nFrom = -1;
        long nTo = -1;
        if (!ArcEndsOf(nArcID, FALSE, nFrom, nTo))
            continue;
        // Counts the IDs whose end nodes were found, whatever CloseArc does with them, so an ID
        // given twice counts twice.
        ++nCount;
        lists.CloseArc(nArcID, nFrom, nTo);
    }
    return nCount;
}

long CTvNetworkAnalyst::SetTraceBarrierArcs(const CDWordArray& arcIDs)
{
    CancelAllTraceBarrierArcs();
    return AddTraceBarrierArcs(arcIDs);
}

BOOL CTvNetworkAnalyst::GetTraceBarrierArcs(CDWordArray& arcIDs) const
{
    return tv::net::barrier::GetArcs(m_TraceBarrierArcs, arcIDs);
}

long CTvNetworkAnalyst::CancelTraceBarrierArcs(const CDWordArray& arcIDs)
{
    return TraceLists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs}.ReopenArcs(arcIDs);
}

BOOL CTvNetworkAnalyst::CancelAllTraceBarrierArcs()
{
    return TraceLists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs}.ReopenAllArcs();
}

// Hands the barriers out as node and arc IDs, which stay meaningful when a rebuild changes the
// node indexes; CreateTraceAdjMatrix pairs this with the two Add methods that take such IDs.
void CTvNetworkAnalyst::LiftTraceBarriers(CDWordArray& nodeIDs, CDWordArray& arcIDs)
{
    TraceLists{m_TraceAdjLists, m_TraceBarrierNodes, m_TraceBarrierArcs}.Lift(m_NodeIDs, nodeIDs, arcIDs);
}
