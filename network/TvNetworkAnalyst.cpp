// The network analyst object: construction, destruction, binding to a
// network dataset, the shared settings and the work arrays of the searches.
#include "network/TvNetworkAnalyst.h"

#include "datamodel/TvDataSource.h"
#include "network/TvBarrierCore.h"
#include "network/TvNetworkModel.h"
#include "network/TvPathGuide.h"
#include "tvgeom/GeoLineM.h"
#include "vector/DatasetVector.h"

#include <cmath>
#include <cstring>
#include <new>

// Only the names with a non-empty default are listed; every other member starts from its
// initialiser in the class. SetDatasetNetwork later replaces the arc, from-node and to-node names,
// and the node name when there is a node dataset.
CTvNetworkAnalyst::CTvNetworkAnalyst()
    : m_strFTWeightField("TvLength"),
      m_strTFWeightField("TvLength"),
      m_strNodeIDField("TvNodeID"),
      m_strArcIDField("TvID"),
      m_strFNodeIDField("TvFNode"),
      m_strTNodeIDField("TvTNode"),
      m_strDirectionField("Direction")
{
}

CTvNetworkAnalyst::~CTvNetworkAnalyst()
{
    // Every adjacency list goes back into the model before it is freed (and
    // parked lists that no model can take back are freed).
    {
        // LiftBarriers answers the lifted IDs so that a rebuild can apply them again; here they
        // are simply dropped.
        CDWordArray nodeIDs;
        CDWordArray arcIDs;
        LiftBarriers(nodeIDs, arcIDs);
    }
    if (m_TurnTables.GetSize() > 0)
        DeleteTRN();
    if (m_AdjLists.GetSize() > 0)
        DeleteAdjMatrix();
    DeleteTraceAdjMatrix();
    DMDeleteAdjMatrix();
    if (m_ArcDemandLists.GetSize() > 0)
        DeleteArcDemand();
    m_ViaArcIDs.RemoveAll();
    m_ViaNodeIDs.RemoveAll();
    m_ResultLines.RemoveAll();
    m_AllResultLines.RemoveAll();
    // Also deletes the arc-state work and the centre labels, which are raw pointers that no member
    // destructor would free.
    ReleaseMemory();
    DropTimeImpPack();
    delete[] m_pRelation;
    m_pRelation = nullptr;
}

// ---------------------------------------------------------------------------
// The network
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::SetDatasetNetwork(CDatasetVector* pDataset)
{
    // Setting the same dataset again also answers FALSE and skips everything below, so field names
    // set since the first call survive.
    if (!pDataset || pDataset == m_pDatasetNetwork || pDataset->GetType() != CElemDatasetInfo::Network)
        return FALSE;
    m_pDatasetNetwork = pDataset;

    CTvDataSource* pSource = pDataset->GetDataSource();
    // A writable source is adopted only while none is set, so a later network does not replace the
    // output source of an earlier one.
    if (!m_pOutputDataSource && pSource && !pSource->IsReadOnly())
        m_pOutputDataSource = pSource;

    // Bounds 2000 wide and 500 high give an interval of 20. The value then counts as set and is
    // kept for later networks; bounds without extent leave 0, and the next network derives it
    // again.
    if (m_dNodeInterval > -TV_TOLERANCE && m_dNodeInterval < TV_TOLERANCE) {
        const CRect2D rc = pDataset->GetBounds();
        const double w = std::fabs(rc.Width());
        const double h = std::fabs(rc.Height());
        m_dNodeInterval = (w > h ? w : h) / 100.0;
    }

    // The names are stored directly rather than through Change, because both models are marked
    // below whatever the names were. They overwrite names the client set earlier.
    if (CDatasetVector* pNodes = pDataset->GetNodeDataset())
        m_strNodeIDField = pNodes->GetFieldNameBySign(CDatasetVector::fsNodeID);
    m_strArcIDField = pDataset->GetFieldNameBySign(CDatasetVector::fsEdgeID);
    m_strFNodeIDField = pDataset->GetFieldNameBySign(CDatasetVector::fsFNode);
    m_strTNodeIDField = pDataset->GetFieldNameBySign(CDatasetVector::fsTNode);

    m_bNetEnvModified = TRUE;
    m_bTraceEnvModified = TRUE;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------
namespace {

// Stores the name when it differs without regard to case; true on a change.
bool Change(CString& strStored, const CString& strNew)
{
    // A name that differs only in case, such as "tvlength" for "TvLength", keeps the stored
    // spelling and causes no rebuild.
    if (strStored.CompareNoCase(strNew) == 0)
        return false;
    strStored = strNew;
    return true;
}

}  // namespace

void CTvNetworkAnalyst::SetFTWeightField(const CString& strField)
{
    if (Change(m_strFTWeightField, strField)) {
        m_bWeightExpress = FALSE;
        m_bNetEnvModified = TRUE;
        m_bTraceEnvModified = TRUE;
    }
}

void CTvNetworkAnalyst::SetTFWeightField(const CString& strField)
{
    if (Change(m_strTFWeightField, strField)) {
        m_bWeightExpress = FALSE;
        m_bNetEnvModified = TRUE;
        m_bTraceEnvModified = TRUE;
    }
}

// Generates the setters whose change marks both models. The weight setters are written out because
// they must also clear m_bWeightExpress.
#define TV_NET_TOPOLOGY_SETTER(name, member)             \
    void CTvNetworkAnalyst::name(const CString& strField) \
    {                                                      \
        if (Change(member, strField)) {                    \
            m_bNetEnvModified = TRUE;                      \
            m_bTraceEnvModified = TRUE;                    \
        }                                                  \
    }
TV_NET_TOPOLOGY_SETTER(SetNodeIDField, m_strNodeIDField)
TV_NET_TOPOLOGY_SETTER(SetArcIDField, m_strArcIDField)
TV_NET_TOPOLOGY_SETTER(SetFNodeIDField, m_strFNodeIDField)
TV_NET_TOPOLOGY_SETTER(SetTNodeIDField, m_strTNodeIDField)
TV_NET_TOPOLOGY_SETTER(SetArcFilter, m_strArcFilter)
#undef TV_NET_TOPOLOGY_SETTER

void CTvNetworkAnalyst::SetRoadRuleField(const CString& strField)
{
    // Marks the network model alone; the trace model keeps its mark as it is.
    if (Change(m_strRoadRuleField, strField))
        m_bNetEnvModified = TRUE;
}

// These setters mark the turn tables only, so a built network model stays usable.
#define TV_NET_TURN_SETTER(name, member)                  \
    void CTvNetworkAnalyst::name(const CString& strField) \
    {                                                      \
        if (Change(member, strField))                      \
            m_bTRNModified = TRUE;                         \
    }
TV_NET_TURN_SETTER(SetTRNNodeIDField, m_strTRNNodeIDField)
TV_NET_TURN_SETTER(SetTRNArcFromIDField, m_strTRNArcFromIDField)
TV_NET_TURN_SETTER(SetTRNArcToIDField, m_strTRNArcToIDField)
TV_NET_TURN_SETTER(SetTRNWeightField, m_strTRNWeightField)
#undef TV_NET_TURN_SETTER

void CTvNetworkAnalyst::SetNodeInterval(double dInterval)
{
    // Zero, negative values and NaN all fail this test, so an interval once set cannot be cleared
    // here.
    if (dInterval > 0.0)
        m_dNodeInterval = dInterval;
}

BOOL CTvNetworkAnalyst::SetOutputDataSource(CTvDataSource* pDataSource)
{
    if (!pDataSource)
        return FALSE;
    m_pOutputDataSource = pDataSource;
    return TRUE;
}

void CTvNetworkAnalyst::SetResultInfos(const tagResultInfo& info) { m_ResultInfo = info; }

void CTvNetworkAnalyst::SetNetEnvModified(BOOL bModified)
{
    if (bModified)
        m_bNetEnvModified = TRUE;
}

// Flag 6 (path table and via edges) gives 0 unless object use is on; the default -1 has every bit
// set and gives 1.
int CTvNetworkAnalyst::IsRoute() const { return (m_bObjectUse || (m_ResultInfo.m_nResultFlag & 1)) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Work arrays
// ---------------------------------------------------------------------------
BOOL CTvNetworkAnalyst::AssignIniMemory()
{
    // Searches on either model share the arrays, so the larger count decides: 500 network nodes
    // and 800 trace nodes give 800 entries.
    long n = m_AdjLists.GetSize();
    if (m_TraceAdjLists.GetSize() > n)
        n = m_TraceAdjLists.GetSize();
    // With neither model built this is a success with the arrays freed, whereas the explicit form
    // refuses a count of 0.
    if (n <= 0) {
        ReleaseMemory();
        return TRUE;
    }
    return AssignIniMemory(n);
}

BOOL CTvNetworkAnalyst::AssignIniMemory(long nCount)
{
    if (nCount <= 0)
        return FALSE;
    const size_t n = static_cast<size_t>(nCount);
    // Any change of length reallocates, also a smaller one, and the release drops the arc-state
    // work and centre labels too.
    if (nCount != m_nWorkSize || !m_pNodeState) {
        ReleaseMemory();
        m_pNodeState = new (std::nothrow) unsigned char[n];
        m_pNodeCost = new (std::nothrow) double[n];
        m_pPrevArc = new (std::nothrow) int32_t[n];
        m_pPrevNode = new (std::nothrow) int32_t[n];
        m_pHeapPos = new (std::nothrow) int32_t[n];
        // A failed nothrow allocation leaves null, so one test covers all five and ReleaseMemory
        // frees those that succeeded. The size is stored only after this test, so a failure leaves
        // it at 0.
        if (!m_pNodeState || !m_pNodeCost || !m_pPrevArc || !m_pPrevNode || !m_pHeapPos) {
            ReleaseMemory();
            return FALSE;
        }
        m_nWorkSize = nCount;
    }
    // Cleared on every call, also when the arrays are reused, so the previous search's result is
    // lost. A zero state byte means neither settled nor labelled.
    std::memset(m_pNodeState, 0, n);
    std::memset(m_pNodeCost, 0, n * sizeof(double));
    std::memset(m_pPrevArc, 0, n * sizeof(int32_t));
    std::memset(m_pPrevNode, 0, n * sizeof(int32_t));
    std::memset(m_pHeapPos, 0, n * sizeof(int32_t));
    return TRUE;
}

// Can be called repeatedly: deleting null does nothing, and each pointer is reset. The zero size
// makes the next AssignIniMemory allocate afresh.
void CTvNetworkAnalyst::ReleaseMemory()
{
    delete[] m_pNodeState;
    delete[] m_pNodeCost;
    delete[] m_pPrevArc;
    delete[] m_pPrevNode;
    delete[] m_pHeapPos;
    m_pNodeState = nullptr;
    m_pNodeCost = nullptr;
    m_pPrevArc = nullptr;
    m_pPrevNode = nullptr;
    m_pHeapPos = nullptr;
    m_nWorkSize = 0;
    delete m_pArcStates;
    m_pArcStates = nullptr;
    delete m_pCentreLabels;
    m_pCentreLabels = nullptr;
}
