// Allocation: each fixed centre grows a cost-ordered search tree from its
// node and takes the node demands, arc demands or both that the tree
// reaches, until its resource is used up or its maximum impedance passed.
#include "network/TvNetworkAnalyst.h"

#include "afx/WinApi.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "netanalysis/AnalysisProgress.h"
#include "network/GeoRoute.h"
#include "network/NodeHeap.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvErrorMsg.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <vector>

namespace {

constexpr double kTol = 1e-10;
constexpr unsigned char kLabelled = 0x80;
constexpr unsigned char kSettled = 0x01;

constexpr unsigned int kNoCentres = 13189;
constexpr unsigned int kBadType = 13190;
constexpr unsigned int kNotACentre = 13194;
constexpr unsigned int kTitleAllocate = 13225;
constexpr unsigned int kMessageCount = 13114;

// One cost-ordered search from a centre over the analyst's model, in the
// allocation's own node labels. Nodes are labelled when first reached and
// settled when popped and taken; a settled node is never labelled again.
// The labels start clear, and the search clears the entries it labelled
// when it ends, so that a search costs what it reaches, not the node count.
class CentreSearch {
public:
    CentreSearch(AdjacencyRecordList* const* pLists, long nNodes, CentreLabels& labels)
        : m_lists(pLists), m_n(nNodes), m_labels(labels), m_state(labels.state.data()), m_cost(labels.cost.data()),
          m_prevArc(labels.prevArc.data()), m_heapPos(labels.heapPos.data()), m_heap(m_heapPos, m_cost)
    {
        m_labels.touched.clear();
    }
    ~CentreSearch()
    {
        double* via = m_labels.via.empty() ? nullptr : m_labels.via.data();
        for (const int32_t v : m_labels.touched) {
            m_state[v] = 0;
            m_cost[v] = 0.0;
            m_prevArc[v] = -1;
            m_heapPos[v] = 0;
            if (via)
                via[v] = 0.0;
        }
        m_labels.touched.clear();
    }
    CentreSearch(const CentreSearch&) = delete;
    CentreSearch& operator=(const CentreSearch&) = delete;

    void Start(int32_t s)
    {
        m_cost[s] = 0.0;
        m_prevArc[s] = -1;
        Label(s);
        m_heap.Push(s);
    }
    bool Empty() const { return m_heap.GetSize() == 0; }
    int32_t Pop() { return m_heap.PopMin(); }
    void Settle(int32_t u) { m_state[u] |= kSettled; }
    bool Reached(long v) const { return v >= 0 && v < m_n && (m_state[v] & (kLabelled | kSettled)) != 0; }
    double Cost(long v) const { return m_cost[v]; }
    long PrevArc(long v) const { return m_prevArc[v]; }
    const AdjacencyRecordList* List(long v) const { return m_lists[v]; }

    // Relaxes the records of a settled node. turn(u, arc in, arc out) gives
    // the cost of a turn (negative forbids it) when bTurns is set;
    // onReach(v, i) is told of every node v whose label record i of u's list
    // set or lowered.
    template <class T, class F>
    void Relax(int32_t u, bool bTurns, T turn, F onReach)
    {
        const AdjacencyRecordList* list = m_lists[u];
        if (!list)
            return;
        const double cu = m_cost[u];
        for (int32_t i = 0; i < list->m_nCount; ++i) {
            const AdjacencyRecord& rec = list->m_pRecords[i];
            const int32_t v = rec.nNeighbour;
            if (v < 0 || v >= m_n || (m_state[v] & kSettled) || rec.dCost < 0.0)
                continue;
            double t = 0.0;
            if (bTurns) {
                t = turn(u, m_prevArc[u], rec.nArcID);
                if (t < 0.0)
                    continue;
            }
            const double cand = cu + rec.dCost + t;
            if (!(m_state[v] & kLabelled)) {
                Label(v);
                m_cost[v] = cand;
                m_prevArc[v] = rec.nArcID;
                m_heap.Push(v);
                onReach(v, i);
            } else if (cand < m_cost[v]) {
                m_cost[v] = cand;
                m_prevArc[v] = rec.nArcID;
                m_heap.DecreaseKey(m_heapPos[v]);
                onReach(v, i);
            }
        }
    }

private:
    void Label(int32_t v)
    {
        m_state[v] |= kLabelled;
        m_labels.touched.push_back(v);
    }

    AdjacencyRecordList* const* m_lists;
    long m_n;
    CentreLabels& m_labels;
    unsigned char* m_state;
    double* m_cost;
    int32_t* m_prevArc;
    int32_t* m_heapPos;
    NodeHeap m_heap;
};

// The demand of the arc-demand record that goes with record i of a node's
// adjacency list: the record at the same place when it is of the same arc
// (the two lists are built from the same arcs in the same order), else the
// first record of that arc; 0 when the node's arc-demand list has none.
double DemandOf(const ArcRecordList* pDemands, int32_t i, int32_t nArcID)
{
    if (!pDemands)
        return 0.0;
    if (i < pDemands->m_nCount && pDemands->m_pRecords[i].nValue == nArcID)
        return pDemands->m_pRecords[i].dCost;
    for (int32_t k = 0; k < pDemands->m_nCount; ++k)
        if (pDemands->m_pRecords[k].nValue == nArcID)
            return pDemands->m_pRecords[k].dCost;
    return 0.0;
}

void AddWholeArc(CGeoRoute& route, long nArcID, bool bMeasured, double dToMeasure)
{
    CGeoSection section;
    section.m_nLineID = nArcID;
    section.m_dFromPos = 0.0;
    section.m_dToPos = 100.0;
    if (bMeasured) {
        section.m_dFromMeasure = 0.0;
        section.m_dToMeasure = dToMeasure;
    }
    route.Add(section);
}

// The allocation's node labels for nNodes nodes (with the arc-demand column
// when bVia is set), made or remade when the node count changed; null when
// memory runs out.
CentreLabels* LabelsFor(CentreLabels*& pLabels, long nNodes, bool bVia)
{
    const size_t n = static_cast<size_t>(nNodes);
    try {
        if (!pLabels || pLabels->state.size() != n) {
            delete pLabels;
            pLabels = nullptr;
            pLabels = new CentreLabels(n);
        }
        if (bVia && pLabels->via.size() != n)
            pLabels->via.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return pLabels;
}

// The arcs a centre took, whole, into its route, measured to what is left
// of its resource.
void AddTakenArcs(CGeoRoute& route, const CArray<long, long>& arcIDs, double dRemaining)
{
    for (int i = 0; i < arcIDs.GetSize(); ++i)
        AddWholeArc(route, arcIDs[i], true, dRemaining);
}

}  // namespace

// One centre's allocation search, opened at the centre's node: its labels
// (with the arc-demand column when bVia is set) and the search started
// there, with the centre's resource and maximum impedance. Not open when
// the node is unknown, the network cannot be opened, the node has no list
// or memory runs out.
class CTvNetworkAnalyst::CentreRun {
public:
    CentreRun(CTvNetworkAnalyst& analyst, long nCenter, bool bVia) : m_analyst(analyst)
    {
        const tagCenterNode centre = analyst.m_Centers[nCenter];
        R = centre.dResource;
        M = centre.dMaxImpedance;
        start = analyst.FindIndex(centre.nNodeID);
        if (start < 0 || !analyst.OpenNetwork())
            return;
        const long nNodes = analyst.m_AdjLists.GetSize();
        CentreLabels* pLabels = start < nNodes ? LabelsFor(analyst.m_pCentreLabels, nNodes, bVia) : nullptr;
        if (!pLabels || !analyst.m_AdjLists[start])
            return;
        labels = pLabels;
        m_search.emplace(analyst.m_AdjLists.GetData(), nNodes, *labels);
        m_bTurns = analyst.m_bTRNOpen != FALSE;
        m_search->Start(static_cast<int32_t>(start));
    }
    bool Open() const { return m_search.has_value(); }
    CentreSearch& Search() { return *m_search; }
    // Relaxes a settled node's records, with the analyst's turn costs when
    // its turn tables were open; onReach as for CentreSearch::Relax.
    template <class F>
    void Relax(int32_t u, F onReach)
    {
        m_search->Relax(
            u, m_bTurns, [this](long n, long a, long b) { return m_analyst.GetTurnCostAt(n, a, b); }, onReach);
    }
    // The same, keeping per node reached the demand of the arc-demand
    // record (of u's list pDemands) by which it was reached.
    void RelaxVia(int32_t u, const ArcRecordList* pDemands)
    {
        double* const via = labels->via.data();
        const AdjacencyRecordList* list = m_search->List(u);
        Relax(u, [&](int32_t v, int32_t i) { via[v] = DemandOf(pDemands, i, list->m_pRecords[i].nArcID); });
    }

    long start = -1;
    double R = 0.0;
    double M = 0.0;
    CentreLabels* labels = nullptr;

private:
    CTvNetworkAnalyst& m_analyst;
    bool m_bTurns = false;
    std::optional<CentreSearch> m_search;
};

// ---------------------------------------------------------------------------
// One centre
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::AllocateNode(long nCenter, CGeoRoute& route)
{
    m_AllocatedNodes.RemoveAll();
    m_AllocatedNodes.SetSize(0, 10);
    if (m_NodeDemands.GetSize() == 0 || nCenter < 0 || nCenter >= m_Centers.GetSize())
        return 0.0;
    CentreRun run(*this, nCenter, false);
    if (!run.Open())
        return 0.0;

    double remaining = run.R;
    const long nDemands = m_NodeDemands.GetSize();
    const long nMarks = m_NodeAllocated.GetSize();
    const double* demands = m_NodeDemands.GetData();
    const BYTE* marks = m_NodeAllocated.GetData();

    CentreSearch& search = run.Search();
    while (!search.Empty()) {
        const int32_t u = search.Pop();
        if (!search.List(u))
            continue;
        if (run.M > 0.0 && search.Cost(u) - run.M > kTol)
            break;
        if (u < nMarks && marks[u])
            break;
        const double d = u < nDemands ? demands[u] : 0.0;
        if (d > -kTol && d <= remaining + kTol)
            remaining -= d;
        else if (d >= kTol)
            break;
        m_AllocatedNodes.Add(u);
        if (search.PrevArc(u) >= 0 && u != run.start)
            AddWholeArc(route, search.PrevArc(u), false, 0.0);
        search.Settle(u);
        run.Relax(u, [](int32_t, int32_t) {});
    }
    return run.R - remaining;
}

double CTvNetworkAnalyst::AllocateSingleCenter(long nCenter, double* pRow)
{
    const long nDemands = m_NodeDemands.GetSize();
    if (pRow)
        std::fill_n(pRow, nDemands, 10000000.0);
    if (!pRow || nDemands == 0 || nCenter < 0 || nCenter >= m_Centers.GetSize())
        return 0.0;
    CentreRun run(*this, nCenter, false);
    if (!run.Open())
        return 0.0;

    double remaining = run.R;
    const double* demands = m_NodeDemands.GetData();
    CentreSearch& search = run.Search();
    while (!search.Empty()) {
        const int32_t u = search.Pop();
        if (!search.List(u))
            continue;
        if (run.M > 0.0 && search.Cost(u) - run.M > kTol)
            break;
        const double d = u < nDemands ? demands[u] : 0.0;
        if (d > kTol) {
            if (d > remaining + kTol)
                break;
            remaining -= d;
        }
        if (u < nDemands)
            pRow[u] = search.Cost(u);
        search.Settle(u);
        run.Relax(u, [](int32_t, int32_t) {});
    }
    return run.R - remaining;
}

double CTvNetworkAnalyst::AllocateArc(long nCenter, CGeoRoute& route)
{
    m_AllocatedArcs.RemoveAll();
    if (m_ArcDemandLists.GetSize() == 0 || m_ArcDemands.GetSize() == 0 || nCenter < 0 ||
        nCenter >= m_Centers.GetSize())
        return 0.0;
    CentreRun run(*this, nCenter, true);
    if (!run.Open())
        return 0.0;
    if (m_ArcAllocated.GetSize() < m_ArcIDs.GetSize()) {
        const long nOld = m_ArcAllocated.GetSize();
        m_ArcAllocated.SetSize(m_ArcIDs.GetSize());
        std::fill(m_ArcAllocated.GetData() + nOld, m_ArcAllocated.GetData() + m_ArcAllocated.GetSize(), 0);
    }

    double remaining = run.R;
    double sum = 0.0;
    const long nDemandLists = m_ArcDemandLists.GetSize();
    ArcRecordList* const* demandLists = m_ArcDemandLists.GetData();
    const long nArcIDs = std::min(m_ArcIDs.GetSize(), m_ArcDemands.GetSize());
    const int32_t* arcIDs = m_ArcIDs.GetData();
    // The demand of the arc-demand record by which each node was reached.
    double* const via = run.labels->via.data();

    CentreSearch& search = run.Search();
    bool bStop = false;
    while (!bStop && !search.Empty()) {
        const int32_t u = search.Pop();
        if (!search.List(u) || u >= nDemandLists || !demandLists[u])
            continue;
        if ((run.M > 0.0 && search.Cost(u) - run.M > kTol) || via[u] < 0.0)
            break;
        // The arc of arrival.
        const long nInArc = search.PrevArc(u);
        if (u != run.start && nInArc >= 0) {
            const long pos = FindIndex(nInArc, arcIDs, nArcIDs);
            if (pos >= 0 && !m_ArcAllocated[pos]) {
                const double dDemand = m_ArcDemands[pos];
                sum += dDemand;
                if (sum - run.R > kTol)
                    break;
                m_ArcAllocated[pos] = 1;
                m_AllocatedArcs.Add(nInArc);
                remaining -= dDemand;
            }
        }
        search.Settle(u);
        // Arcs whose both ends the tree has reached.
        const AdjacencyRecordList* list = search.List(u);
        for (int32_t i = 0; i < list->m_nCount && !bStop; ++i) {
            const AdjacencyRecord& rec = list->m_pRecords[i];
            const long nArcID = rec.nArcID;
            if (nArcID < 0)
                continue;
            const long pos = FindIndex(nArcID, arcIDs, nArcIDs);
            if (pos < 0 || m_ArcAllocated[pos])
                continue;
            const long k = std::labs(static_cast<long>(rec.nArcIndex)) - 1;
            if (k < 0 || k >= m_ArcInfos.GetSize())
                continue;
            const long a = FindIndex(m_ArcInfos[k].nFNodeID);
            const long b = FindIndex(m_ArcInfos[k].nTNodeID);
            if (!search.Reached(a) || !search.Reached(b))
                continue;
            if (run.M > 0.0) {
                const double ca = search.Cost(a), cb = search.Cost(b);
                if (ca - run.M > kTol || cb - run.M > kTol)
                    continue;
                if (std::fabs(ca - run.M) <= kTol && std::fabs(cb - run.M) <= kTol)
                    continue;
            }
            const double dDemand = m_ArcDemands[pos];
            if (dDemand < 0.0 || dDemand - remaining > kTol || (sum + dDemand) - run.R > kTol) {
                bStop = true;
                break;
            }
            m_ArcAllocated[pos] = 1;
            m_AllocatedArcs.Add(nArcID);
            sum += dDemand;
            remaining -= dDemand;
        }
        if (bStop)
            break;
        run.RelaxVia(u, demandLists[u]);
    }
    AddTakenArcs(route, m_AllocatedArcs, remaining);
    return run.R - remaining;
}

double CTvNetworkAnalyst::AllocateNodeAndArc(long nCenter, CGeoRoute& route)
{
    m_AllocatedArcs.RemoveAll();
    m_AllocatedNodes.RemoveAll();
    if (m_NodeDemands.GetSize() == 0 || m_ArcDemandLists.GetSize() == 0 || nCenter < 0 ||
        nCenter >= m_Centers.GetSize())
        return 0.0;
    CentreRun run(*this, nCenter, true);
    if (!run.Open())
        return 0.0;

    double remaining = run.R;
    const long nDemands = m_NodeDemands.GetSize();
    const double* demands = m_NodeDemands.GetData();
    const long nDemandLists = m_ArcDemandLists.GetSize();
    ArcRecordList* const* demandLists = m_ArcDemandLists.GetData();
    double* const via = run.labels->via.data();

    CentreSearch& search = run.Search();
    while (!search.Empty()) {
        const int32_t u = search.Pop();
        if (!search.List(u) || u >= nDemandLists || !demandLists[u])
            continue;
        const double g = u == run.start ? 0.0 : via[u];
        const double d = u < nDemands ? demands[u] : 0.0;
        if (g < 0.0 || g - remaining > kTol)
            break;
        remaining -= g;
        if (u != run.start && search.PrevArc(u) >= 0)
            m_AllocatedArcs.Add(search.PrevArc(u));
        if (d < 0.0 || d - remaining > kTol)
            break;
        remaining -= d;
        m_AllocatedNodes.Add(u);
        // The node at which the maximum is passed is still taken.
        if (run.M > 0.0 && search.Cost(u) - run.M > kTol)
            break;
        search.Settle(u);
        run.RelaxVia(u, demandLists[u]);
    }
    AddTakenArcs(route, m_AllocatedArcs, remaining);
    return run.R - remaining;
}

// ---------------------------------------------------------------------------
// One centre by its position, writing nothing
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::Allocate(TvAllocateType nType, long nCenter, int bDirection)
{
    if (m_Centers.GetSize() == 0) {
        PostError(kNoCentres, __LINE__);
        return FALSE;
    }
    if (nCenter < 0 || nCenter >= m_Centers.GetSize())
        return FALSE;
    if (m_Centers[nCenter].nType == CenterNone) {
        PostError(kNotACentre, __LINE__);
        return FALSE;
    }
    FacilityDirection(bDirection);
    CGeoRoute route;
    switch (nType) {
    case AllocateTypeNode:
        AllocateNode(nCenter, route);
        break;
    case AllocateTypeArc:
        AllocateArc(nCenter, route);
        break;
    case AllocateTypeNodeArc:
        AllocateNodeAndArc(nCenter, route);
        break;
    default:
        PostError(kBadType, __LINE__);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Every fixed centre, with the results written
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::Allocate(TvAllocateType nType, int bDirection, int bExclusive, int bProgress)
{
    const long nCenters = m_Centers.GetSize();
    if (nCenters == 0) {
        PostError(kNoCentres, __LINE__);
        return FALSE;
    }
    if (nType != AllocateTypeNode && nType != AllocateTypeArc && nType != AllocateTypeNodeArc) {
        PostError(kBadType, __LINE__);
        return FALSE;
    }
    FacilityDirection(bDirection);
    CDatasetVector* pCenters = m_pDatasetCenter;
    CDatasetVector* pNodeOut = m_pDatasetDMDNode;
    CDatasetVector* pArcOut = m_pDatasetDMDArc;
    if (!pCenters || (!pNodeOut && !pArcOut))
        return FALSE;
    if (!pCenters->IsOpen())
        pCenters->Open();
    if (pNodeOut && !pNodeOut->IsOpen())
        pNodeOut->Open();
    if (pArcOut && !pArcOut->IsOpen())
        pArcOut->Open();
    // The centre amounts and the allocation records are written in one
    // transaction per data source when the caller has none open.
    tv::WriteTransaction centreTrans(pCenters);
    tv::WriteTransaction nodeTrans(pNodeOut);
    tv::WriteTransaction arcTrans(pArcOut);
    SetCenterGeometry();

    // "RealAllot" goes to the record whose "CenterID" is the centre's node.
    CTvEngToolKit::CreateValidField(pCenters, "RealAllot", dbDouble, 8, 0);
    CTvQueryDef centreDef;
    centreDef.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    tv::HeldRecordset centreRs(pCenters, pCenters->Query(centreDef));
    if (!centreRs)
        return FALSE;
    std::map<long, long> centreRecords;
    {
        COleVariant v;
        for (centreRs->MoveFirst(); !centreRs->IsEOF(); centreRs->MoveNext())
            if (centreRs->GetFieldValue("CenterID", v) && v.vt != VT_EMPTY && v.vt != VT_NULL)
                centreRecords.emplace(tv::net::ToID(v), centreRs->GetID());
    }
    // The allocated-node and allocated-arc datasets: their two fields, then
    // a recordset to append through.
    const auto openOutput = [](CDatasetVector* pOut, const CString& strIDField) -> CTvRecordset* {
        if (!pOut)
            return nullptr;
        CTvEngToolKit::CreateValidField(pOut, strIDField, dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(pOut, "CenterID", dbLong, 4, 0);
        CTvQueryDef def;
        def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        return pOut->Query(def);
    };
    tv::HeldRecordset nodeRs(pNodeOut, openOutput(pNodeOut, m_strNodeIDField));
    if (pNodeOut && !nodeRs)
        return FALSE;
    tv::HeldRecordset arcRs(pArcOut, openOutput(pArcOut, m_strArcIDField));
    if (pArcOut && !arcRs)
        return FALSE;

    m_ViaArcIDs.RemoveAll();
    m_ViaNodeIDs.RemoveAll();
    // The sorted arc ID table is kept between calls until the network's
    // model is marked or built again.
    if (m_bArcIDsModified || m_bNetEnvModified || m_ArcIDs.GetSize() == 0)
        SortArcIDs();
    m_ArcAllocated.SetSize(m_ArcIDs.GetSize());
    std::fill_n(m_ArcAllocated.GetData(), m_ArcAllocated.GetSize(), 0);
    // Marks of an earlier call (an exclusive allocation, a cover) would stop
    // every centre at its own node.
    std::fill_n(m_NodeAllocated.GetData(), m_NodeAllocated.GetSize(), 0);

    const bool bNodes = nType == AllocateTypeNode || nType == AllocateTypeNodeArc;
    const bool bArcs = nType == AllocateTypeArc || nType == AllocateTypeNodeArc;
    CDWordArray savedNodes, savedArcs;
    if (bExclusive) {
        if (bNodes)
            GetBarrierNodes(savedNodes);
        if (bArcs)
            GetBarrierArcs(savedArcs);
    }
    // The lines of an earlier allocation go; their array keeps its storage,
    // so that this allocation's lines (one per arc taken) do not grow it
    // again from nothing.
    m_ResultLines.SetSize(0);
    m_ResultLineExtras.SetSize(0);
    m_AllResultLines.RemoveAll();

    tv::net::AnalysisProgress progress(bProgress != 0, kTitleAllocate);
    // One route for every centre, emptied after each with its storage kept.
    CGeoRoute route;
    for (long p = 0; p < nCenters; ++p) {
        const tagCenterNode centre = m_Centers[p];
        if (centre.nType == CenterFixed) {
            double dAmount = 0.0;
            if (nType == AllocateTypeNode)
                dAmount = AllocateNode(p, route);
            else if (nType == AllocateTypeArc)
                dAmount = AllocateArc(p, route);
            else
                dAmount = AllocateNodeAndArc(p, route);

            if (bExclusive && dAmount > 0.0) {
                if (bArcs) {
                    CDWordArray arcs;
                    GetAllocateArc(arcs);
                    AddBarrierArcs(arcs);
                }
                if (bNodes) {
                    CDWordArray nodes;
                    GetAllocateNode(nodes);
                    SetDemandNodesToBarrier(nodes);
                    if (nType == AllocateTypeNode)
                        for (int i = 0; i < nodes.GetSize(); ++i)
                            if (static_cast<long>(nodes[i]) < m_NodeAllocated.GetSize())
                                m_NodeAllocated[static_cast<long>(nodes[i])] = 1;
                }
            }
            if (route.GetSectionCount() > 0)
                GetGeoLineM(route, dAmount);
            route.SetSectionSize(0);

            const auto rec = centreRecords.find(centre.nNodeID);
            if (rec != centreRecords.end() && centreRs->SeekID(rec->second)) {
                centreRs->Edit();
                centreRs->SetFieldValue("RealAllot", COleVariant(dAmount));
                centreRs->Update();
            }
            const COleVariant centreID(static_cast<long>(centre.nNodeID));
            if (nodeRs && bNodes) {
                for (int i = 0; i < m_AllocatedNodes.GetSize(); ++i) {
                    const long idx = m_AllocatedNodes[i];
                    if (idx < 0 || idx >= m_NodeIDs.GetSize() || nodeRs->AddNew(nullptr, FALSE) < 0)
                        continue;
                    nodeRs->SetFieldValue(m_strNodeIDField, COleVariant(static_cast<long>(m_NodeIDs[idx])));
                    nodeRs->SetFieldValue("CenterID", centreID);
                    nodeRs->Update();
                }
            }
            if (arcRs && bArcs) {
                for (int i = 0; i < m_AllocatedArcs.GetSize(); ++i) {
                    if (arcRs->AddNew(nullptr, FALSE) < 0)
                        continue;
                    arcRs->SetFieldValue(m_strArcIDField, COleVariant(m_AllocatedArcs[i]));
                    arcRs->SetFieldValue("CenterID", centreID);
                    arcRs->Update();
                }
            }
        }
        if (progress.Shown()) {
            CString strFormat, strText;
            strFormat.LoadString(kMessageCount);
            strText.Format(strFormat, static_cast<int>(p + 1), static_cast<int>(nCenters));
            progress.Message(strText);
            progress.Pos(MulDiv(100, static_cast<int>(p + 1), static_cast<int>(nCenters)));
        }
    }
    progress.Pos(100);
    progress.Close();
    if (bExclusive) {
        if (bNodes)
            SetBarrierNodes(savedNodes);
        if (bArcs)
            SetBarrierArcs(savedArcs);
    }
    return TRUE;
}
