// The trace model of the river analyses and its barriers.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvErrorMsg.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <vector>

using tv::net::ToCost;
using tv::net::ToID;

namespace {

const char kUnit[] = "TvNetworkAnalyst";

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
    // Lists parked by trace barriers go back first, so each is freed once.
    for (int i = 0; i < m_TraceBarrierNodes.GetSize(); ++i) {
        const tagTraceBarrierNode& b = m_TraceBarrierNodes[i];
        if (b.nNodeIndex >= 0 && b.nNodeIndex < m_TraceAdjLists.GetSize() && !m_TraceAdjLists[b.nNodeIndex])
            m_TraceAdjLists[b.nNodeIndex] = b.pList;
        else
            delete b.pList;
    }
    m_TraceBarrierNodes.RemoveAll();
    m_TraceBarrierArcs.RemoveAll();
    for (int i = 0; i < m_TraceAdjLists.GetSize(); ++i)
        delete m_TraceAdjLists[i];
    m_TraceAdjLists.RemoveAll();
    m_TraceRecordStarts.RemoveAll();
    m_TraceRecordArcs.RemoveAll();
}

int CTvNetworkAnalyst::CreateTraceAdjMatrix(int bDirected)
{
    if (!m_pDatasetNetwork || m_strArcIDField.IsEmpty())
        return 0;
    {
        CTvFieldInfo info;
        if (!m_pDatasetNetwork->GetFieldInfo(m_strDirectionField, info, 4))
            return 0;
    }
    // Trace barriers refer to the old model's node indexes and records: they
    // are lifted before the node table is read again and applied by ID to
    // whatever the build leaves, however it ends.
    struct KeepBarriers {
        CTvNetworkAnalyst& analyst;
        CDWordArray nodeIDs;
        CDWordArray arcIDs;
        ~KeepBarriers()
        {
            if (nodeIDs.GetSize() > 0)
                analyst.AddTraceBarrierNodes(nodeIDs);
            if (arcIDs.GetSize() > 0)
                analyst.AddTraceBarrierArcs(arcIDs);
        }
    } keep{*this, {}, {}};
    LiftTraceBarriers(keep.nodeIDs, keep.arcIDs);

    m_pDatasetNetwork->Open();
    if (!SortNodeIDs())
        return 0;
    // The node table was read again: the network model rebuilds at its next
    // use (its arc table and lists are untouched, so it stays sound).
    m_bNetEnvModified = TRUE;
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
    const long nNodes = m_NodeIDs.GetSize();
    m_TraceAdjLists.SetSize(nNodes);
    std::fill(m_TraceAdjLists.begin(), m_TraceAdjLists.end(), nullptr);

    CTvFieldInfos infos;
    rs->GetFieldInfos(infos, 4);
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
            bOk = false;
            break;
        }
        ArcRecordList* pFrom = ListAt(from);
        const long to = FindIndex(a.info.nTNodeID);
        if (to < 0 || to >= nNodes) {
            PostError(13156, __LINE__);
            bOk = false;
            break;
        }
        ArcRecordList* pTo = ListAt(to);
        a.nNode[0] = a.nNode[1] = -1;
        auto add = [&a](int side, ArcRecordList* p, long node, long nb, double cost) {
            if (!p->Add(nb, a.info.nArcID, cost))
                return;
            a.nNode[side] = static_cast<int32_t>(node);
            a.nPos[side] = p->m_nCount - 1;
        };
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
        m_TraceFTCosts[k] = -arcs[static_cast<size_t>(k)].dFT;
        m_TraceTFCosts[k] = -arcs[static_cast<size_t>(k)].dTF;
    }
    if (!bOk)
        return 0;
    // Per record its arc's position in the arc table, so that the searches
    // need not look every record's arc up (arc IDs may repeat).
    m_TraceRecordStarts.SetSize(nNodes + 1);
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
            if (a.nNode[side] >= 0)
                m_TraceRecordArcs[m_TraceRecordStarts[a.nNode[side]] + a.nPos[side]] = k;
        }
    m_bTraceEnvModified = FALSE;
    return 1;
}

BOOL CTvNetworkAnalyst::EnsureTraceModel()
{
    if (!m_bTraceEnvModified && m_TraceAdjLists.GetSize() > 0)
        return TRUE;
    if (!m_bTraceEnvModified)
        return FALSE;
    return CreateTraceAdjMatrix(0) ? TRUE : FALSE;
}

long CTvNetworkAnalyst::TraceArcIndex(long nArcID) const
{
    return FindIndex(nArcID, m_TraceArcInfos.GetData(), m_TraceArcInfos.GetSize());
}

long CTvNetworkAnalyst::TraceRecordArc(long nNodeIndex, long nRecord, long nArcID) const
{
    if (m_TraceRecordStarts.GetSize() == m_TraceAdjLists.GetSize() + 1 && nNodeIndex >= 0 &&
        nNodeIndex < m_TraceAdjLists.GetSize()) {
        const int32_t at = m_TraceRecordStarts[static_cast<int>(nNodeIndex)] + static_cast<int32_t>(nRecord);
        if (at < m_TraceRecordStarts[static_cast<int>(nNodeIndex) + 1])
            return m_TraceRecordArcs[at];
    }
    return TraceArcIndex(nArcID);
}

ArcRecordList* CTvNetworkAnalyst::TraceListOf(long nNodeIndex) const
{
    if (nNodeIndex < 0 || nNodeIndex >= m_TraceAdjLists.GetSize())
        return nullptr;
    if (ArcRecordList* pList = m_TraceAdjLists[static_cast<int>(nNodeIndex)])
        return pList;
    for (int i = m_TraceBarrierNodes.GetSize() - 1; i >= 0; --i)
        if (m_TraceBarrierNodes[i].nNodeIndex == nNodeIndex)
            return m_TraceBarrierNodes[i].pList;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Barrier nodes
// ---------------------------------------------------------------------------
long CTvNetworkAnalyst::AddTraceBarrierNodes(const CDWordArray& nodeIDs)
{
    long nAdded = 0;
    for (int i = 0; i < nodeIDs.GetSize(); ++i) {
        const long idx = FindIndex(static_cast<long>(static_cast<int32_t>(nodeIDs[i])));
        if (idx < 0 || idx >= m_TraceAdjLists.GetSize())
            continue;
        ArcRecordList*& slot = m_TraceAdjLists[static_cast<int>(idx)];
        if (!slot)
            continue;
        tagTraceBarrierNode entry{slot, static_cast<int32_t>(idx)};
        m_TraceBarrierNodes.Add(entry);
        slot = nullptr;
        ++nAdded;
    }
    return nAdded;
}

long CTvNetworkAnalyst::SetTraceBarrierNodes(const CDWordArray& nodeIDs)
{
    CancelAllTraceBarrierNodes();
    return AddTraceBarrierNodes(nodeIDs);
}

BOOL CTvNetworkAnalyst::GetTraceBarrierNodes(CDWordArray& nodeIDs) const
{
    nodeIDs.RemoveAll();
    for (int i = 0; i < m_TraceBarrierNodes.GetSize(); ++i) {
        const int32_t idx = m_TraceBarrierNodes[i].nNodeIndex;
        if (idx >= 0 && idx < m_NodeIDs.GetSize())
            nodeIDs.Add(static_cast<DWORD>(m_NodeIDs[idx]));
    }
    return nodeIDs.GetSize() > 0 ? TRUE : FALSE;
}

long CTvNetworkAnalyst::CancelTraceBarrierNodes(const CDWordArray& nodeIDs)
{
    long nUndone = 0;
    for (int i = 0; i < nodeIDs.GetSize(); ++i) {
        const long idx = FindIndex(static_cast<long>(static_cast<int32_t>(nodeIDs[i])));
        if (idx < 0 || idx >= m_TraceAdjLists.GetSize())
            continue;
        for (int j = m_TraceBarrierNodes.GetSize() - 1; j >= 0; --j) {
            if (m_TraceBarrierNodes[j].nNodeIndex != idx)
                continue;
            ArcRecordList*& slot = m_TraceAdjLists[static_cast<int>(idx)];
            if (slot)
                delete m_TraceBarrierNodes[j].pList;  // cannot happen while the lists are consistent
            else
                slot = m_TraceBarrierNodes[j].pList;
            m_TraceBarrierNodes.RemoveAt(j);
            ++nUndone;
            break;
        }
    }
    return nUndone;
}

BOOL CTvNetworkAnalyst::CancelAllTraceBarrierNodes()
{
    if (m_TraceAdjLists.GetSize() == 0)
        return FALSE;
    for (int i = m_TraceBarrierNodes.GetSize() - 1; i >= 0; --i) {
        const tagTraceBarrierNode& b = m_TraceBarrierNodes[i];
        if (b.nNodeIndex >= 0 && b.nNodeIndex < m_TraceAdjLists.GetSize() && !m_TraceAdjLists[b.nNodeIndex])
            m_TraceAdjLists[b.nNodeIndex] = b.pList;
        else
            delete b.pList;
    }
    m_TraceBarrierNodes.RemoveAll();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Barrier arcs
// ---------------------------------------------------------------------------
long CTvNetworkAnalyst::AddTraceBarrierArcs(const CDWordArray& arcIDs)
{
    if (!m_pDatasetNetwork || m_TraceAdjLists.GetSize() == 0)
        return 0;
    long nCount = 0;
    for (int i = 0; i < arcIDs.GetSize(); ++i) {
        const int32_t nArcID = static_cast<int32_t>(arcIDs[i]);
        CTvQueryDef def;
        def.m_strFilter.Format("%s=%d", static_cast<const char*>(m_strArcIDField), nArcID);
        CTvRecordset* rs = m_pDatasetNetwork->Query(def);
        if (!rs)
            continue;
        long nFrom = -1;
        long nTo = -1;
        if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
            rs->MoveFirst();
            COleVariant v;
            rs->GetFieldValue(m_strFNodeIDField, v);
            nFrom = FindIndex(ToID(v));
            v.Clear();
            rs->GetFieldValue(m_strTNodeIDField, v);
            nTo = FindIndex(ToID(v));
        }
        m_pDatasetNetwork->ReleaseRecordset(rs);
        if (nFrom < 0 || nTo < 0)
            continue;
        ++nCount;
        // Block the first open record of the arc in each end's list.
        const long ends[2][2] = {{nFrom, nTo}, {nTo, nFrom}};
        for (const auto& e : ends) {
            ArcRecordList* pList = TraceListOf(e[0]);
            if (!pList)
                continue;
            for (int32_t r = 0; r < pList->m_nCount; ++r) {
                ArcRecord& rec = pList->m_pRecords[r];
                if (rec.nValue != nArcID || rec.nID == -1)
                    continue;
                tagBarrierArc entry{static_cast<int32_t>(e[0]), rec.nID, nArcID, r};
                m_TraceBarrierArcs.Add(entry);
                rec.nID = -1;
                break;
            }
        }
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
    arcIDs.RemoveAll();
    if (m_TraceBarrierArcs.GetSize() == 0)
        return FALSE;
    for (int i = 0; i < m_TraceBarrierArcs.GetSize(); ++i)
        if (i == 0 || m_TraceBarrierArcs[i].nArcID != m_TraceBarrierArcs[i - 1].nArcID)
            arcIDs.Add(static_cast<DWORD>(m_TraceBarrierArcs[i].nArcID));
    return TRUE;
}

long CTvNetworkAnalyst::CancelTraceBarrierArcs(const CDWordArray& arcIDs)
{
    long nCount = 0;
    for (int i = 0; i < arcIDs.GetSize(); ++i) {
        const int32_t nArcID = static_cast<int32_t>(arcIDs[i]);
        int nRestored = 0;
        for (int j = m_TraceBarrierArcs.GetSize() - 1; j >= 0; --j) {
            const tagBarrierArc b = m_TraceBarrierArcs[j];
            if (b.nArcID != nArcID)
                continue;
            ArcRecordList* pList = TraceListOf(b.nNodeIndex);
            if (pList && b.nRecord >= 0 && b.nRecord < pList->m_nCount)
                pList->m_pRecords[b.nRecord].nID = b.nNeighbour;
            m_TraceBarrierArcs.RemoveAt(j);
            if (++nRestored == 2) {
                ++nCount;
                break;
            }
        }
    }
    return nCount;
}

BOOL CTvNetworkAnalyst::CancelAllTraceBarrierArcs()
{
    if (m_TraceAdjLists.GetSize() == 0)
        return FALSE;
    for (int i = m_TraceBarrierArcs.GetSize() - 1; i >= 0; --i) {
        const tagBarrierArc& b = m_TraceBarrierArcs[i];
        ArcRecordList* pList = TraceListOf(b.nNodeIndex);
        if (pList && b.nRecord >= 0 && b.nRecord < pList->m_nCount)
            pList->m_pRecords[b.nRecord].nID = b.nNeighbour;
    }
    m_TraceBarrierArcs.RemoveAll();
    return TRUE;
}

void CTvNetworkAnalyst::LiftTraceBarriers(CDWordArray& nodeIDs, CDWordArray& arcIDs)
{
    GetTraceBarrierNodes(nodeIDs);
    GetTraceBarrierArcs(arcIDs);
    CancelAllTraceBarrierArcs();
    CancelAllTraceBarrierNodes();
    // Without a model to take them back, parked lists are freed here.
    for (int i = 0; i < m_TraceBarrierNodes.GetSize(); ++i)
        delete m_TraceBarrierNodes[i].pList;
    m_TraceBarrierNodes.RemoveAll();
    m_TraceBarrierArcs.RemoveAll();
}
