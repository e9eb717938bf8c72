// Barriers, road rules, lane lists and impedance updates of the network
// model: what the searches may traverse and what it costs, changed without
// changing the data.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TurnTable.h"
#include "network/TvBarrierCore.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <cmath>

// ---------------------------------------------------------------------------
// Barrier nodes
// ---------------------------------------------------------------------------
namespace {

using NetLists = tv::net::barrier::Lists<AdjacencyRecordList, tagBarrierNode>;

}  // namespace

// Takes a position in m_AdjLists, not a node ID, so callers that hold IDs translate them with
// FindIndex first. The Lists object lasts only for this call; whatever must persist between calls
// has to sit in the three members it is built from.
bool CTvNetworkAnalyst::ParkNode(long nNodeIndex)
{
    return NetLists{m_AdjLists, m_BarrierNodes, m_BarrierArcs}.Park(nNodeIndex);
}

AdjacencyRecordList* CTvNetworkAnalyst::ListOf(long nNodeIndex) const
{
    return tv::net::barrier::ListOf(m_AdjLists, m_BarrierNodes, nNodeIndex);
}

// Adds to the barriers already set. An ID counts only when ParkNode reports true for it, so the
// result can be smaller than the number of IDs passed.
long CTvNetworkAnalyst::AddBarrierNodes(const CDWordArray& nodeIDs)
{
    long nClosed = 0;
    // The array holds unsigned 32-bit values. Going through int32_t keeps the sign, so 0xFFFFFFFF
    // becomes -1 and not 4294967295 where long has 64 bits.
    for (int i = 0; i < nodeIDs.GetSize(); ++i)
        if (ParkNode(FindIndex(static_cast<long>(static_cast<int32_t>(nodeIDs[i])))))
            ++nClosed;
    return nClosed;
}

// Replaces the whole set: the old barriers go first, so an empty array simply clears them and
// returns 0.
long CTvNetworkAnalyst::SetBarrierNodes(const CDWordArray& nodeIDs)
{
    CancelAllBarrierNodes();
    return AddBarrierNodes(nodeIDs);
}

// Expects node indexes, unlike AddBarrierNodes, and parks them without a FindIndex step. Existing
// barriers stay, and one newly parked node is enough for TRUE.
BOOL CTvNetworkAnalyst::SetDemandNodesToBarrier(const CDWordArray& nodeIndexes)
{
    bool bAny = false;
    for (int i = 0; i < nodeIndexes.GetSize(); ++i)
        if (ParkNode(static_cast<long>(static_cast<int32_t>(nodeIndexes[i]))))
            bAny = true;
    return bAny ? TRUE : FALSE;
}

BOOL CTvNetworkAnalyst::GetBarrierNodes(CDWordArray& nodeIDs) const
{
    return tv::net::barrier::GetNodes(m_BarrierNodes, m_NodeIDs, nodeIDs);
}

long CTvNetworkAnalyst::CancelBarrierNodes(const CDWordArray& nodeIDs)
{
    NetLists lists{m_AdjLists, m_BarrierNodes, m_BarrierArcs};
    long nOpened = 0;
    for (int i = 0; i < nodeIDs.GetSize(); ++i)
        if (lists.Unpark(FindIndex(static_cast<long>(static_cast<int32_t>(nodeIDs[i])))))
            ++nOpened;
    return nOpened;
}

BOOL CTvNetworkAnalyst::CancelAllBarrierNodes()
{
    return NetLists{m_AdjLists, m_BarrierNodes, m_BarrierArcs}.UnparkAll();
}

// ---------------------------------------------------------------------------
// Barrier arcs
// ---------------------------------------------------------------------------
long CTvNetworkAnalyst::AddBarrierArcs(const CDWordArray& arcIDs)
{
    // Arc ends are read from the dataset, and ArcEndsOf uses the pointer without testing it, so
    // this check has to come before the loop.
    if (!m_pDatasetNetwork || arcIDs.GetSize() == 0)
        return 0;
    NetLists lists{m_AdjLists, m_BarrierNodes, m_BarrierArcs};
    long nCount = 0;
    for (int i = 0; i < arcIDs.GetSize(); ++i) {
        const int32_t nArcID = static_cast<int32_t>(arcIDs[i]);
        long nFrom = -1;
        long nTo = -1;
        // An arc without a record, or with an end node that has no index, is passed over and not
        // counted.
        if (!ArcEndsOf(nArcID, TRUE, nFrom, nTo))
            continue;
        // Counts the arcs whose ends were found, whatever CloseArc does with them: the IDs 7, 7
        // give 2 if arc 7 resolves.
        ++nCount;
        lists.CloseArc(nArcID, nFrom, nTo);
    }
    return nCount;
}

// The old barriers are lifted even when nothing can be added, so a call without a dataset leaves
// no barrier arcs and returns 0.
long CTvNetworkAnalyst::SetBarrierArcs(const CDWordArray& arcIDs)
{
    CancelAllBarrierArcs();
    return AddBarrierArcs(arcIDs);
}

BOOL CTvNetworkAnalyst::GetBarrierArcs(CDWordArray& arcIDs) const
{
    return tv::net::barrier::GetArcs(m_BarrierArcs, arcIDs);
}

// Works from the arc IDs and the lists alone. The ends are not queried again, so no dataset is
// needed to reopen arcs.
long CTvNetworkAnalyst::CancelBarrierArcs(const CDWordArray& arcIDs)
{
    return NetLists{m_AdjLists, m_BarrierNodes, m_BarrierArcs}.ReopenArcs(arcIDs);
}

BOOL CTvNetworkAnalyst::CancelAllBarrierArcs()
{
    return NetLists{m_AdjLists, m_BarrierNodes, m_BarrierArcs}.ReopenAllArcs();
}

// Looks up one arc by its ID and gives its two ends as node indexes, not IDs. It runs one query
// per call and needs m_pDatasetNetwork to be set. On FALSE one of the two ends may still hold a
// valid index.
BOOL CTvNetworkAnalyst::ArcEndsOf(long nArcID, BOOL bAttributesOnly, long& nFrom, long& nTo)
{
    nFrom = -1;
    nTo = -1;
    CTvQueryDef def;
    if (bAttributesOnly) {
        def.m_nQueryType = CTvQueryDef::QueryGeneral;
        def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    }
    // Gives a filter of the form field=7. The casts matter because Format takes variable
    // arguments: %s needs a plain char pointer and %d an int, while nArcID is a long.
    def.m_strFilter.Format("%s=%d", static_cast<const char*>(tv::FieldInText(m_pDatasetNetwork, m_strArcIDField)),
                           static_cast<int>(nArcID));
    CTvRecordset* rs = m_pDatasetNetwork->Query(def);
    if (!rs)
        return FALSE;
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        rs->MoveFirst();
        COleVariant v;
        rs->GetFieldValue(m_strFNodeIDField, v);
        nFrom = FindIndex(tv::net::ToID(v));
        // Cleared before the second read, so that a failed read cannot leave the from-node's ID
        // behind and make both ends the same node.
        v.Clear();
        rs->GetFieldValue(m_strTNodeIDField, v);
        nTo = FindIndex(tv::net::ToID(v));
    }
    // The recordset goes back to its dataset before the ends are judged, so a found and an unfound
    // arc both release it.
    m_pDatasetNetwork->ReleaseRecordset(rs);
    return nFrom >= 0 && nTo >= 0 ? TRUE : FALSE;
}

void CTvNetworkAnalyst::LiftBarriers(CDWordArray& nodeIDs, CDWordArray& arcIDs)
{
    NetLists{m_AdjLists, m_BarrierNodes, m_BarrierArcs}.Lift(m_NodeIDs, nodeIDs, arcIDs);
}

// ---------------------------------------------------------------------------
// Road rules and lane lists
// ---------------------------------------------------------------------------
namespace {

// An empty list holds nothing, so a rule whose list was not filled does not apply to any code.
bool Holds(const CArray<long, long>& list, long nCode)
{
    for (int i = 0; i < list.GetSize(); ++i)
        if (list[i] == nCode)
            return true;
    return false;
}

// When nothing is stored, out keeps what the caller had in it. Pass an empty array to tell an
// empty list from old contents.
void CopyIfAny(const CArray<long, long>& stored, CArray<long, long>& out)
{
    if (stored.GetSize() == 0)
        return;
    out.RemoveAll();
    out.Append(stored);
}

}  // namespace

// Sets the cost of a closed direction to -1.0 and leaves the other as it was. The order of the
// tests decides for a code in several lists: with costs 12 and 12, a code in both m_LanePositive
// and m_NOEntry ends as 12 and -1. A code in no list changes nothing.
void CTvNetworkAnalyst::ApplyRoadRule(const COleVariant& value, double& dFTCost, double& dTFCost)
{
    const long nCode = tv::net::ToID(value);
    if (Holds(m_BothDirection, nCode))
        return;
    if (Holds(m_LanePositive, nCode)) {
        dTFCost = -1.0;
        return;
    }
    if (Holds(m_LaneNegative, nCode)) {
        dFTCost = -1.0;
        return;
    }
    if (Holds(m_NOEntry, nCode)) {
        dFTCost = -1.0;
        dTFCost = -1.0;
    }
}

// Two lists match when they are equal read forwards or backwards: 1,2,3 matches 3,2,1 but not
// 2,1,3. Two empty lists match.
BOOL CTvNetworkAnalyst::IsSameArray(const CArray<long, long>& a, const CArray<long, long>& b) const
{
    const int n = a.GetSize();
    if (n != b.GetSize())
        return FALSE;
    bool bSame = true;
    bool bReversed = true;
    for (int i = 0; i < n && (bSame || bReversed); ++i) {
        if (a[i] != b[i])
            bSame = false;
        if (a[i] != b[n - 1 - i])
            bReversed = false;
    }
    return (bSame || bReversed) ? TRUE : FALSE;
}

// Raises m_bNetEnvModified only on a real change. A reversed list counts as unchanged, which does
// not affect Holds, since it ignores order. The early return also covers codes being the stored
// list itself, which RemoveAll would otherwise empty before the copy.
void CTvNetworkAnalyst::SetLaneList(CArray<long, long>& stored, const CArray<long, long>& codes)
{
    if (IsSameArray(codes, stored))
        return;
    stored.RemoveAll();
    stored.Append(codes);
    m_bNetEnvModified = TRUE;
}

void CTvNetworkAnalyst::SetLanePositive(CArray<long, long>& codes) { SetLaneList(m_LanePositive, codes); }
void CTvNetworkAnalyst::GetLanePositive(CArray<long, long>& codes) const { CopyIfAny(m_LanePositive, codes); }
void CTvNetworkAnalyst::SetLaneNegative(CArray<long, long>& codes) { SetLaneList(m_LaneNegative, codes); }
void CTvNetworkAnalyst::GetLaneNegative(CArray<long, long>& codes) const { CopyIfAny(m_LaneNegative, codes); }
void CTvNetworkAnalyst::SetNOEntry(CArray<long, long>& codes) { SetLaneList(m_NOEntry, codes); }
void CTvNetworkAnalyst::GetNOEntry(CArray<long, long>& codes) const { CopyIfAny(m_NOEntry, codes); }
void CTvNetworkAnalyst::SetBothDirection(CArray<long, long>& codes) { SetLaneList(m_BothDirection, codes); }
void CTvNetworkAnalyst::GetBothDirection(CArray<long, long>& codes) const { CopyIfAny(m_BothDirection, codes); }

// ---------------------------------------------------------------------------
// Impedances
// ---------------------------------------------------------------------------
namespace {

// The first record of the list with that arc that leads to the neighbour.
AdjacencyRecord* FindRecord(AdjacencyRecordList* pList, long nArcID, long nNeighbour)
{
    if (!pList)
        return nullptr;
    for (int32_t r = 0; r < pList->m_nCount; ++r) {
        AdjacencyRecord& rec = pList->m_pRecords[r];
        // nNeighbour is compared with a result of FindIndex, so it is a node index and not an ID.
        if (rec.nArcID == nArcID && rec.nNeighbour == nNeighbour)
            return &rec;
    }
    return nullptr;
}

}  // namespace

double CTvNetworkAnalyst::UpdateEdgeImp(long nArcID, long nFromNodeID, long nToNodeID, double dCost)
{
    // NaN compares false with every number, so costs could no longer be ordered. Other values,
    // negative ones included, are stored as given.
    if (m_AdjLists.GetSize() == 0 || std::isnan(dCost))
        return -1000.0;
    const long from = FindIndex(nFromNodeID);
    const long to = FindIndex(nToNodeID);
    // Only from is checked against the upper bound, because to is just compared with neighbours
    // and does not index the array.
    if (from < 0 || to < 0 || from >= m_AdjLists.GetSize())
        return -1000.0;
    AdjacencyRecord* rec = FindRecord(m_AdjLists[static_cast<int>(from)], nArcID, to);
    if (!rec)
        return -1000.0;
    const double dOld = rec->dCost;
    rec->dCost = dCost;
    return dOld;
}

double CTvNetworkAnalyst::GetEdgeImp(long nArcID, long nFromNodeID, long nToNodeID)
{
    if (m_AdjLists.GetSize() == 0)
        return -1.0;
    const long from = FindIndex(nFromNodeID);
    const long to = FindIndex(nToNodeID);
    if (from < 0 || to < 0 || from >= m_AdjLists.GetSize())
        return -1.0;
    const AdjacencyRecord* rec = FindRecord(m_AdjLists[static_cast<int>(from)], nArcID, to);
    return rec ? rec->dCost : -1.0;
}

// Changes an existing turn entry and does not create one: a node without a table or without this
// pair of arcs gives -1000.0.
double CTvNetworkAnalyst::UpdateNodeImp(long nNodeID, long nKeyArc, long nOtherArc, double dCost)
{
    const long idx = FindIndex(nNodeID);
    if (idx < 0 || idx >= m_TurnTables.GetSize())
        return -1000.0;
    TurnTable* pTable = m_TurnTables[static_cast<int>(idx)];
    TurnEntry* e = pTable ? pTable->Find(nKeyArc, nOtherArc) : nullptr;
    if (!e)
        return -1000.0;
    const double dOld = e->dCost;
    e->dCost = dCost;
    return dOld;
}

// Separates two cases: -1.0 for a node that is not known, and 0.0 for a known node with no entry
// for this turn, which therefore costs nothing.
double CTvNetworkAnalyst::GetNodeImp(long nNodeID, long nKeyArc, long nOtherArc)
{
    const long idx = FindIndex(nNodeID);
    if (idx < 0)
        return -1.0;
    // The turn tables may be fewer than the nodes, so an index past their end means a node without
    // turn costs.
    if (idx >= m_TurnTables.GetSize())
        return 0.0;
    TurnTable* pTable = m_TurnTables[static_cast<int>(idx)];
    const TurnEntry* e = pTable ? pTable->Find(nKeyArc, nOtherArc) : nullptr;
    return e ? e->dCost : 0.0;
}
