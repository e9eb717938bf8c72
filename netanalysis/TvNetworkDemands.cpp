// Demands and centres of the allocation analyses: the centre list, the node
// and arc demands read from the network's fields, the allocation marks and
// the writer that copies the centres into the centre dataset.
#include "network/TvNetworkAnalyst.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvNameRules.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/ElemGeometry.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <vector>

namespace {

// The first number goes to PostError; the other two go through LogArgument, which loads the
// message text under that number and appends the field name.
constexpr unsigned int kBadNodeID = 13156;
constexpr unsigned int kFieldNotMade = 13113;
constexpr unsigned int kFieldNotFound = 13140;

// The number of entries a per-node table needs: the node dataset's record
// count, and never fewer than the node table holds.
long NodeSlots(CDatasetVector* pNodes, long nTableSize)
{
    // A null dataset counts as no records, so the table size alone decides. With 10 records and 12
    // table entries the answer is 12.
    const long n = pNodes ? pNodes->GetObjectCount() : 0;
    return std::max(n, nTableSize);
}

}  // namespace

// ---------------------------------------------------------------------------
// Centres
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::SetCenter(long nNodeID, double dResource, double dMaxImpedance, TvCenterCandidateType nType)
{
    // The comparisons are written negated so that a NaN resource or impedance is refused together
    // with negative values. Zero is accepted for both.
    if (nNodeID < 0 || !(dResource >= 0.0) || !(dMaxImpedance >= 0.0))
        return FALSE;
    // The list holds at most one entry per node id through this method: a second call for the same
    // node overwrites type, resource and impedance in place, and the centre keeps its position.
    for (int i = 0; i < m_Centers.GetSize(); ++i) {
        tagCenterNode& c = m_Centers[i];
        if (c.nNodeID == nNodeID) {
            c.nType = nType;
            c.dResource = dResource;
            c.dMaxImpedance = dMaxImpedance;
            return TRUE;
        }
    }
    tagCenterNode c{nType, nNodeID, dResource, dMaxImpedance};
    m_Centers.Add(c);
    return TRUE;
}

int CTvNetworkAnalyst::GetCenters(CArray<tagCenterNode, tagCenterNode&>& centers)
{
    // With no centres the caller's array is left as it was, not emptied.
    if (m_Centers.GetSize() == 0)
        return FALSE;
    centers.Copy(m_Centers);
    return TRUE;
}

int CTvNetworkAnalyst::CancelCenter(long nNodeID)
{
    for (int i = 0; i < m_Centers.GetSize(); ++i) {
        if (m_Centers[i].nNodeID == nNodeID) {
            // Centres behind the removed one move down by one, so centre positions noted before
            // this call must not be used after it.
            m_Centers.RemoveAt(i);
            return TRUE;
        }
    }
    return FALSE;
}

int CTvNetworkAnalyst::CancelAllCenters()
{
    m_Centers.RemoveAll();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Node demands
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::CreateNodeDemand()
{
    // Reads one demand per node into a table that is indexed by node position, then has
    // AllocatePreprocessing build the marks to the same length. The locating methods take their
    // column count from this table, so it has to be filled before they run.
    if (!m_pDatasetNetwork || m_strNodeDemandField.IsEmpty())
        return FALSE;
    m_pDatasetNetwork->Open();
    CDatasetVector* pNodes = m_pDatasetNetwork->GetNodeDataset();
    if (!pNodes)
        return FALSE;
    pNodes->Open();
    // A demand field the nodes lack would read as no demand anywhere.
    if (!HasInputField(pNodes, m_strNodeDemandField))
        return FALSE;
    // A failure above this line leaves the earlier demands in place; from here on they are gone.
    m_NodeDemands.RemoveAll();
    const long nSlots = NodeSlots(pNodes, m_NodeIDs.GetSize());
    m_NodeDemands.SetSize(nSlots);
    // Nodes whose value is skipped below keep this zero, so zero means no demand.
    std::fill_n(m_NodeDemands.GetData(), nSlots, 0.0);

    CTvQueryDef def;
    tv::HeldRecordset rs(pNodes, pNodes->Query(def));
    if (!rs)
        return FALSE;
    COleVariant id, demand;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue(m_strNodeIDField, id);
        rs->GetFieldValue(m_strNodeDemandField, demand);
        double d = 0.0;
        // Values ToCost refuses, and zero, negative or NaN values, are passed over. The node id is
        // looked up only after this test, so an unknown id matters only on a row with a demand.
        if (!tv::net::ToCost(demand, d) || !(d > 0.0))
            continue;
        // The id is turned into its position in the node table. A position outside the slots would
        // write past the table, so it ends the whole read with an error instead of skipping the
        // row.
        const long nIndex = FindIndex(tv::net::ToID(id));
        if (nIndex < 0 || nIndex >= nSlots) {
            PostError(kBadNodeID, __LINE__);
            return FALSE;
        }
        m_NodeDemands[nIndex] = d;
    }
    rs.Release();
    return AllocatePreprocessing();
}

void CTvNetworkAnalyst::DeleteNodeDemand()
{
    // The marks are sized from the demands, so both tables are dropped together.
    m_NodeDemands.RemoveAll();
    m_NodeAllocated.RemoveAll();
}

int CTvNetworkAnalyst::AllocatePreprocessing()
{
    // The marks take their length from the demands, so these must exist first; an empty table
    // gives FALSE, which CreateNodeDemand passes on.
    if (m_NodeDemands.GetSize() == 0)
        return FALSE;
    // With no centres the chosen marks are left alone; BuildCoverSets sizes them again from the
    // centre list before it uses them.
    if (m_Centers.GetSize() > 0) {
        m_CenterChosen.SetSize(m_Centers.GetSize());
        std::fill_n(m_CenterChosen.GetData(), m_CenterChosen.GetSize(), 0);
    }
    // One mark per demand slot, so the same node position is valid in both tables.
    m_NodeAllocated.SetSize(m_NodeDemands.GetSize());
    std::fill_n(m_NodeAllocated.GetData(), m_NodeAllocated.GetSize(), 0);
    return TRUE;
}

int CTvNetworkAnalyst::CheckDemandAllocate()
{
    // TRUE means at least one node is still unmarked, not that the allocation is complete. An
    // empty table gives FALSE.
    const BYTE* marks = m_NodeAllocated.GetData();
    const long n = m_NodeAllocated.GetSize();
    return std::find(marks, marks + n, 0) != marks + n ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Arc demands
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::CreateArcDemand()
{
    // Fills two tables from the arcs: m_ArcDemands by arc position, and m_ArcDemandLists, which
    // gives each node position the arcs that meet there with the node at their other end.
    if (!m_pDatasetNetwork || m_strArcDemandField.IsEmpty() || m_strArcIDField.IsEmpty())
        return FALSE;
    m_pDatasetNetwork->Open();
    if (!HasInputField(m_pDatasetNetwork, m_strArcDemandField))
        return FALSE;
    // The old lists are owned through raw pointers. They must be deleted before the array is
    // resized and filled with nullptr, or nothing would point to them any more.
    if (m_ArcDemandLists.GetSize() > 0)
        DeleteArcDemand();
    CTvQueryDef def;
    // Only attributes are asked for, as no geometry is used here. Arcs that the filter leaves out
    // keep a demand of zero and enter no list.
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_strFilter = m_strArcFilter;
    tv::HeldRecordset rs(m_pDatasetNetwork, m_pDatasetNetwork->Query(def));
    if (!rs)
        return FALSE;

    const long nSlots = NodeSlots(m_pDatasetNetwork->GetNodeDataset(), m_NodeIDs.GetSize());
    m_ArcDemandLists.SetSize(nSlots);
    // A null entry means that no arc with a demand has been met at that node; its list is made at
    // the first such arc.
    std::fill_n(m_ArcDemandLists.GetData(), nSlots, nullptr);
    // m_ArcDemands is indexed by position in m_ArcIDs, so the ids have to be in their final order
    // before positions are taken from them. Sorting after the loop would leave demands beside the
    // wrong arcs.
    SortArcIDs();
    const long nArcSlots = std::max(m_pDatasetNetwork->GetObjectCount(), static_cast<long>(m_ArcIDs.GetSize()));
    m_ArcDemands.SetSize(nArcSlots);
    std::fill_n(m_ArcDemands.GetData(), nArcSlots, 0.0);

    COleVariant arc, from, to, demand;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue(m_strArcDemandField, demand);
        double d = 0.0;
        // Unlike the node demands, any value that ToCost accepts is kept here; there is no test
        // for a positive number.
        if (!tv::net::ToCost(demand, d))
            continue;
        rs->GetFieldValue(m_strArcIDField, arc);
        rs->GetFieldValue(m_strFNodeIDField, from);
        rs->GetFieldValue(m_strTNodeIDField, to);
        const long nArcID = tv::net::ToID(arc);
        const long nPos = FindIndex(nArcID, m_ArcIDs.GetData(), m_ArcIDs.GetSize());
        // An arc that is not in the arc table is passed over quietly, whereas an unknown end node
        // further down stops the read with an error.
        if (nPos < 0)
            continue;
        m_ArcDemands[nPos] = d;
        const long nFrom = FindIndex(tv::net::ToID(from));
        const long nTo = FindIndex(tv::net::ToID(to));
        if (nFrom < 0 || nTo < 0 || nFrom >= nSlots || nTo >= nSlots) {
            PostError(kBadNodeID, __LINE__);
            return FALSE;
        }
        // The arc is entered at both ends, so it can be found from either node. Arc 7 from
        // position 2 to position 5 with demand 3.5 puts (5, 7, 3.5) in list 2 and (2, 7, 3.5) in
        // list 5.
        if (!m_ArcDemandLists[nFrom])
            m_ArcDemandLists[nFrom] = new ArcRecordList;
        m_ArcDemandLists[nFrom]->Add(nTo, nArcID, d);
        if (!m_ArcDemandLists[nTo])
            m_ArcDemandLists[nTo] = new ArcRecordList;
        m_ArcDemandLists[nTo]->Add(nFrom, nArcID, d);
    }
    return TRUE;
}

void CTvNetworkAnalyst::DeleteArcDemand()
{
    // RemoveAll drops only the pointers, so each list is deleted first. Entries that never got a
    // list are null, and deleting null does nothing.
    for (int i = 0; i < m_ArcDemandLists.GetSize(); ++i)
        delete m_ArcDemandLists[i];
    m_ArcDemandLists.RemoveAll();
    m_ArcDemands.RemoveAll();
}

void CTvNetworkAnalyst::GetAllocateNode(CDWordArray& nodeIndexes)
{
    // These are positions in the node table, not node ids, whereas GetAllocateArc hands out arc
    // ids. The caller's array is resized, so its earlier content is replaced.
    nodeIndexes.SetSize(m_AllocatedNodes.GetSize());
    for (int i = 0; i < m_AllocatedNodes.GetSize(); ++i)
        nodeIndexes[i] = static_cast<DWORD>(m_AllocatedNodes[i]);
}

void CTvNetworkAnalyst::GetAllocateArc(CDWordArray& arcIDs)
{
    arcIDs.SetSize(m_AllocatedArcs.GetSize());
    for (int i = 0; i < m_AllocatedArcs.GetSize(); ++i)
        arcIDs[i] = static_cast<DWORD>(m_AllocatedArcs[i]);
}

// ---------------------------------------------------------------------------
// The centre dataset
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::SetCenterGeometry()
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(m_pDatasetCenter);
    CDatasetVector* pCenters = m_pDatasetCenter;
    // Copies each centre, with the geometry of its node, into the centre dataset. Without centres
    // or without either dataset nothing is written, and the caller gets no return value to tell it
    // so.
    if (m_Centers.GetSize() == 0 || !pCenters || !m_pDatasetNetwork)
        return;
    if ((!m_pDatasetNetwork->IsOpen() && !m_pDatasetNetwork->Open()) || (!pCenters->IsOpen() && !pCenters->Open()))
        return;
    // Only an empty dataset is filled, so a repeated call does not add the centres twice.
    if (pCenters->GetObjectCount() > 0)
        return;
    CDatasetVector* pNodes = m_pDatasetNetwork->GetNodeDataset();
    if (!pNodes)
        return;
    pNodes->Open();
    // "Resource" is a reserved word of the name rules: the resources go to
    // the valid name it is repaired to.
    const CString strCenterID = MakeResultField(pCenters, "CenterID", dbLong, 4);
    const CString strResource = MakeResultField(pCenters, "Resource", dbDouble, 8);
    const CString strMaxImp = MakeResultField(pCenters, "MaxImp", dbDouble, 8);
    const CString strType = MakeResultField(pCenters, "CenterType", dbLong, 4);

    const long n = m_Centers.GetSize();
    std::vector<tagCenterNode> sorted(m_Centers.GetData(), m_Centers.GetData() + n);
    // A copy is sorted for the lookup by node id. Sorting m_Centers itself would change the centre
    // positions that the matrix rows and cover sets are built on.
    q_Sort(sorted.data(), n);
    std::vector<long> ids(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        ids[static_cast<size_t>(i)] = sorted[static_cast<size_t>(i)].nNodeID;

    CTvRecordset* pNodeRs = pNodes->QueryWithIDs(m_strNodeIDField, ids.data(), n, 3, 0);
    CTvQueryDef def;
    CTvRecordset* pCenterRs = pCenters->Query(def);
    if (pNodeRs && pCenterRs) {
        COleVariant id;
        CElemGeometry* pGeometry = nullptr;
        for (pNodeRs->MoveFirst(); !pNodeRs->IsEOF(); pNodeRs->MoveNext()) {
            // GetGeometry takes the pointer by reference. The same pointer serves every row and is
            // deleted once after the loop, so it must not be deleted inside it.
            if (!pNodeRs->GetGeometry(pGeometry) || !pGeometry)
                continue;
            pNodeRs->GetFieldValue(m_strNodeIDField, id);
            const long nNodeID = tv::net::ToID(id);
            // The rows need not come in the order of the list, so the centre is found from the id
            // that the row itself holds.
            const long k = FindIndex(nNodeID, sorted.data(), n);
            if (k < 0)
                continue;
            const tagCenterNode& c = sorted[static_cast<size_t>(k)];
            if (pCenterRs->AddNew(pGeometry, FALSE) < 0)
                continue;
            // MakeResultField returns an empty name when a field could not be made. That column is
            // then left out, while the rest of the row is still written.
            if (!strCenterID.IsEmpty())
                pCenterRs->SetFieldValue(strCenterID, COleVariant(static_cast<long>(nNodeID)));
            if (!strResource.IsEmpty())
                pCenterRs->SetFieldValue(strResource, COleVariant(c.dResource));
            if (!strMaxImp.IsEmpty())
                pCenterRs->SetFieldValue(strMaxImp, COleVariant(c.dMaxImpedance));
            if (!strType.IsEmpty())
                pCenterRs->SetFieldValue(strType, COleVariant(static_cast<long>(c.nType)));
            pCenterRs->Update();
        }
        delete pGeometry;
    }
    if (pNodeRs)
        pNodes->ReleaseRecordset(pNodeRs);
    if (pCenterRs)
        pCenters->ReleaseRecordset(pCenterRs);
    pCenters->SaveInfo();
}

// ---------------------------------------------------------------------------
// Fields of the inputs and results
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::LogArgument(unsigned int nID, const CString& strDetail)
{
    // The stored text is the message, a colon and the detail, so a result field that could not be
    // made is logged with its name at the end.
    CString text;
    text.LoadString(nID);
    text += ": " + strDetail;
    TvGetLogManageObj()->StoreItem(nID, text, TV_LOG_ARGUMENT, CString("TvNetworkAnalyst"));
}

CString CTvNetworkAnalyst::ResultFieldName(CDatasetVector* pDataset, const CString& strName)
{
    CTvDataSource* pSource = pDataset ? pDataset->GetDataSource() : nullptr;
    // A name that passes the rules is used as it stands. So is any name when there is no data
    // source, and an empty one.
    if (!pSource || strName.IsEmpty() || tv::NameRuleCode(strName) == 0)
        return strName;
    // The name is repaired here, without a log item, before the dataset
    // numbers it: the field is made under the valid name, so there is no
    // refusal to report.
    const CString strFree = pDataset->GetUnoccupiedFieldName(tv::ValidFieldName(strName), nullptr);
    // When the repaired name is taken already, strFree is a numbered form of
    // it. The field that took it is the one from which the same numbering
    // arrives at strFree: a field an earlier write made, to be used again.
    // The first such field in field order is the oldest.
    CTvFieldInfos infos;
    // Say the repaired name is R and field R exists already. strFree is then a numbered R, and
    // field R leads to that same numbered name, so R is returned and reused. When no field leads
    // there, strFree is returned as a new name.
    if (pDataset->GetFieldInfos(infos, TRUE, 4)) {
        for (int i = 0; i < infos.GetSize(); ++i) {
            const CString& strField = infos[i].m_strName;
            if (!strField.IsEmpty() &&
                pDataset->GetUnoccupiedFieldName(tv::ValidFieldName(strField), nullptr).CompareNoCase(strFree) == 0)
                return strField;
        }
    }
    return strFree;
}

CString CTvNetworkAnalyst::MakeResultField(CDatasetVector* pDataset, const CString& strName, short nType, long lSize)
{
    // An empty name asks for no field.
    if (!pDataset || strName.IsEmpty())
        return CString();
    const CString strStored = ResultFieldName(pDataset, strName);
    CTvFieldInfo info;
    if (!strStored.IsEmpty()) {
        // The result of the creation is not looked at; the lookup that follows decides. A field
        // that was there before therefore counts as success, and a failed creation is still
        // noticed.
        CTvEngToolKit::CreateValidField(pDataset, strStored, nType, lSize, 0);
        if (pDataset->GetFieldInfo(strStored, info, 4))
            return strStored;
    }
    // The log names the field that was asked for, not the repaired name that was tried.
    LogArgument(kFieldNotMade, strName);
    return CString();
}

int CTvNetworkAnalyst::HasInputField(CDatasetVector* pDataset, const CString& strName)
{
    CTvFieldInfo info;
    // A null dataset and an empty name are logged in the same way as a field that is missing.
    if (pDataset && !strName.IsEmpty() && pDataset->GetFieldInfo(strName, info, 4))
        return TRUE;
    LogArgument(kFieldNotFound, strName);
    return FALSE;
}
