// Closest facility: the facilities nearest one event along the network,
// nearest first, with the path to each.
//
// The node form settles nodes from the event in cost order and stops once
// the wanted number of facilities is settled together with every node that
// ties with the last of them: the facilities it chooses, their order and
// their costs are those of a search over the whole network, at the cost of
// the neighbourhood only. The point form runs one search between snapped
// positions per facility. The light form stops as soon as the wanted number
// is settled and writes nothing.
#include "network/TvNetworkAnalyst.h"

#include "afx/Wnd.h"
#include "network/GeoRoute.h"
#include "network/NodeHeap.h"
#include "network/TvNetworkModel.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr unsigned char kSettled = 0x01;
constexpr unsigned char kLabelled = 0x80;
// Bits 0 to 6: settled, or the start.
constexpr unsigned char kDone = 0x7F;

constexpr UINT kTitleClosestFacility = 13230;
constexpr UINT kMessageWorking = 13132;
constexpr UINT kMessageResults = 13228;

long Id(DWORD v) { return static_cast<long>(static_cast<int32_t>(v)); }

// The number of entries of an ID in a list sorted ascending.
long CountOf(const DWORD* pSorted, long nCount, DWORD id)
{
    const auto range = std::equal_range(pSorted, pSorted + nCount, id);
    return static_cast<long>(range.second - range.first);
}

// Orders positions by their costs with an exchange sort: for each position
// i and each later position j, i and j change places when the cost at i is
// greater. Equal costs may leave their input order.
void ExchangeSort(std::vector<long>& order, const std::vector<double>& costs)
{
    const size_t n = order.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (costs[static_cast<size_t>(order[i])] > costs[static_cast<size_t>(order[j])])
                std::swap(order[i], order[j]);
}

// Appends a list prefixed by its length.
void AppendCounted(CDWordArray& lists, const CDWordArray& ids)
{
    lists.Add(static_cast<DWORD>(ids.GetSize()));
    lists.Append(ids);
}

// The progress dialog of the point form: shown without activation,
// repainted after each change, destroyed when the call returns.
class FacilityProgress {
public:
    explicit FacilityProgress(int bShow)
    {
        if (!bShow)
            return;
        m_dialog = std::make_unique<CTvDlgProgress>(nullptr);
        m_dialog->Create();
        m_dialog->SetTitleMessage(kTitleClosestFacility);
        m_dialog->SetMessage(kMessageWorking);
        m_dialog->SetProgressPos(0);
        m_dialog->ShowWindow(SW_SHOWNA);
        Repaint();
    }
    ~FacilityProgress()
    {
        if (m_dialog)
            m_dialog->DestroyWindow();
    }
    FacilityProgress(const FacilityProgress&) = delete;
    FacilityProgress& operator=(const FacilityProgress&) = delete;

    void Step(UINT nMessage, int nPos)
    {
        if (!m_dialog)
            return;
        if (nMessage)
            m_dialog->SetMessage(nMessage);
        m_dialog->SetProgressPos(nPos);
        Repaint();
    }

private:
    void Repaint() { m_dialog->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE); }
    std::unique_ptr<CTvDlgProgress> m_dialog;
};

}  // namespace

// ---------------------------------------------------------------------------
// The searches
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::SettleFacilities(long nStartIndex, const DWORD* pSortedIDs, long nIDs, long nWanted,
                                        double dMaxCost, BOOL bNodeForm, CDWordArray& foundIndexes)
{
    foundIndexes.RemoveAll();
    const long nNodes = m_AdjLists.GetSize();
    if (nStartIndex < 0 || nStartIndex >= nNodes || nStartIndex >= m_NodeIDs.GetSize())
        return FALSE;
    // Only the state bytes need a reset: a node's cost, predecessor and heap
    // slot are written when it is labelled and read only after that. Work
    // arrays of the right size are reused without clearing the rest.
    const long nWork = std::max(nNodes, static_cast<long>(m_TraceAdjLists.GetSize()));
    if (m_nWorkSize == nWork && m_pNodeState)
        std::memset(m_pNodeState, 0, static_cast<size_t>(nWork));
    else if (!AssignIniMemory())
        return FALSE;
    AdjacencyRecordList* const* lists = m_AdjLists.GetData();
    const int32_t* ids = m_NodeIDs.GetData();
    unsigned char* const state = m_pNodeState;
    double* const cost = m_pNodeCost;
    int32_t* const prevNode = m_pPrevNode;
    int32_t* const prevArc = m_pPrevArc;
    const int32_t* const heapPos = m_pHeapPos;
    const bool bTurns = bNodeForm && m_bTRNOpen;
    const bool bLimit = dMaxCost > TV_TOLERANCE;

    NodeHeap heap(m_pHeapPos, m_pNodeCost);
    prevNode[nStartIndex] = -1;
    prevArc[nStartIndex] = -1;
    cost[nStartIndex] = 0.0;
    state[nStartIndex] = kSettled;
    heap.Push(static_cast<int32_t>(nStartIndex));

    // Facilities settled so far: nodes, or with the node form list entries.
    long nFound = 0;
    bool bFull = nWanted <= 0;
    double dLast = 0.0;
    while (heap.GetSize() > 0) {
        const int32_t u = heap.Top();
        const double cu = cost[u];
        if (bLimit && cu - dMaxCost > TV_TOLERANCE)
            break;
        // The node form goes on through the nodes that tie with the last
        // facility it needs, so that a tie is settled as a whole search
        // would settle it.
        if (bFull && (!bNodeForm || cu > dLast))
            break;
        heap.PopMin();
        const AdjacencyRecordList* list = lists[u];
        if (!list && u != nStartIndex)
            continue;
        state[u] |= kSettled;
        const long nEntries = CountOf(pSortedIDs, nIDs, static_cast<DWORD>(ids[u]));
        if (nEntries > 0) {
            foundIndexes.Add(static_cast<DWORD>(u));
            nFound += bNodeForm ? nEntries : 1;
            if (!bFull && nFound >= nWanted) {
                bFull = true;
                dLast = cu;
            }
        }
        if (!list)
            continue;
        const AdjacencyRecord* rec = list->m_pRecords;
        const AdjacencyRecord* const end = rec + list->m_nCount;
        for (; rec != end; ++rec) {
            const int32_t v = rec->nNeighbour;
            if (v < 0 || (state[v] & kDone) || rec->dCost < 0.0 || !lists[v])
                continue;
            double t = 0.0;
            if (bTurns) {
                // Running back along the arc of arrival (or leaving the
                // start) costs no turn; a negative turn cost forbids it.
                const long inArc = prevArc[u];
                t = GetTurnCostAt(u, rec->nArcID == inArc ? -1 : inArc, rec->nArcID);
                if (t < 0.0)
                    continue;
            }
            const double cand = (cu + rec->dCost) + t;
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
    return TRUE;
}

int CTvNetworkAnalyst::GetCoverSign(long nStartIndex, CDWordArray& facilityIDs, long nWanted,
                                    CDWordArray& foundIndexes, double dMaxCost)
{
    if (!OpenNetwork())
        return FALSE;
    if (nStartIndex < 0 || nStartIndex >= m_AdjLists.GetSize() || !m_AdjLists[nStartIndex])
        return FALSE;
    CTvOperator::QuickSort(facilityIDs.GetData(), 0, facilityIDs.GetSize() - 1);
    return SettleFacilities(nStartIndex, facilityIDs.GetData(), facilityIDs.GetSize(), nWanted, dMaxCost, FALSE,
                            foundIndexes);
}

long CTvNetworkAnalyst::GetMaxCostIndex(const CArray<double, double>& costs)
{
    const long n = costs.GetSize();
    if (n <= 0)
        return -1;
    long best = 0;
    for (long i = 1; i < n; ++i) {
        // A tie moves the answer on, unless the first element holds it.
        if (costs[i] > costs[best] || (costs[i] == costs[best] && best != 0))
            best = i;
    }
    return best;
}

double CTvNetworkAnalyst::GetArcDist(long) { return -1.0; }

// ---------------------------------------------------------------------------
// The direction of the model
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::FacilityDirection(int bFromEvent)
{
    const bool bReverse = m_bReverse != FALSE;
    if ((bFromEvent != 0) != bReverse)
        return;
    m_bNetEnvModified = TRUE;
    m_bTRNModified = TRUE;
    m_bReverse = bReverse ? FALSE : TRUE;
    CreateAdjMatrix();
    CreateTRN();
}

// ---------------------------------------------------------------------------
// By node IDs
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindClosestFacility(long nEventID, CDWordArray& facilityIDs, long& nCount,
                                              CArray<double, double>& costs, double dMaxCost, int bFromEvent)
{
    if (nEventID < 0 || facilityIDs.GetSize() == 0 || FindIndex(nEventID) < 0)
        return -1.0;
    FacilityDirection(bFromEvent);
    m_ViaArcIDs.RemoveAll();
    m_ViaNodeIDs.RemoveAll();
    m_AllResultLines.RemoveAll();
    ClearResultLines();

    const long nStart = FindIndex(nEventID);
    const long nFacilities = facilityIDs.GetSize();
    std::vector<DWORD> sorted(facilityIDs.GetData(), facilityIDs.GetData() + nFacilities);
    std::sort(sorted.begin(), sorted.end());
    CDWordArray settled;
    if (nStart < 0 || !OpenNetwork() ||
        !SettleFacilities(nStart, sorted.data(), nFacilities, nCount, dMaxCost, TRUE, settled))
        return -1.0;

    // The facilities reached, in list order, with their node indexes and
    // costs (a facility listed twice is reached twice). They are looked up
    // among the few facility nodes the search settled.
    std::vector<std::pair<DWORD, long>> settledByID;
    for (int i = 0; i < settled.GetSize(); ++i) {
        const long v = Id(settled[i]);
        settledByID.emplace_back(static_cast<DWORD>(m_NodeIDs[v]), v);
    }
    std::sort(settledByID.begin(), settledByID.end());
    std::vector<long> reachedPos;
    std::vector<long> reachedNode;
    std::vector<double> reachedCost;
    for (long i = 0; i < nFacilities; ++i) {
        const auto it = std::lower_bound(settledByID.begin(), settledByID.end(),
                                         std::make_pair(facilityIDs[i], static_cast<long>(-1)));
        if (it == settledByID.end() || it->first != facilityIDs[i])
            continue;
        reachedPos.push_back(i);
        reachedNode.push_back(it->second);
        reachedCost.push_back(m_pNodeCost[it->second]);
    }
    const long nReached = static_cast<long>(reachedPos.size());
    if (nCount >= nReached)
        nCount = nReached;
    std::vector<long> order(static_cast<size_t>(nReached));
    for (long i = 0; i < nReached; ++i)
        order[static_cast<size_t>(i)] = i;
    ExchangeSort(order, reachedCost);
    const long nKept = std::max(0L, std::min(nCount, nReached));
    if (nKept == 0)
        return -1.0;

    // The paths: from the search itself, or with the turn tables in use by
    // the node-to-node search, whose turn rules the routes must follow.
    std::vector<DWORD> keptIDs(static_cast<size_t>(nKept));
    CDWordArray arcLists;
    CDWordArray nodeLists;
    CArray<double, double> keptCosts;
    keptCosts.SetSize(nKept);
    std::vector<CDWordArray> arcs(static_cast<size_t>(nKept));
    std::vector<CDWordArray> nodes(static_cast<size_t>(nKept));
    for (long k = 0; k < nKept; ++k) {
        const size_t r = static_cast<size_t>(order[static_cast<size_t>(k)]);
        keptIDs[static_cast<size_t>(k)] = facilityIDs[reachedPos[r]];
        keptCosts[k] = reachedCost[r];
        if (!m_bTRNOpen && reachedNode[r] != nStart)
            WritePath(reachedNode[r], arcs[static_cast<size_t>(k)], nodes[static_cast<size_t>(k)]);
    }
    double sum = 0.0;
    for (long k = 0; k < nKept; ++k) {
        const size_t s = static_cast<size_t>(k);
        if (m_bTRNOpen)
            keptCosts[k] = ShortestPath(nEventID, Id(keptIDs[s]), arcs[s], nodes[s]);
        AppendCounted(arcLists, arcs[s]);
        AppendCounted(nodeLists, nodes[s]);
        sum += keptCosts[k];
    }
    costs.Copy(keptCosts);
    facilityIDs.SetSize(nKept);
    for (long k = 0; k < nKept; ++k)
        facilityIDs[k] = keptIDs[static_cast<size_t>(k)];
    m_ViaNodeIDs.Copy(nodeLists);
    m_ViaArcIDs.Copy(arcLists);

    if (IsRoute())
        GetRoute(nEventID, arcLists, costs);
    if (IsPathGuide())
        MakePathGuides(nodeLists, arcLists, nKept);
    if (IsPathTable())
        GetPathTable(nodeLists, arcLists, nKept);
    if (IsViaNode())
        GetViaNode(nodeLists, nKept);
    if (IsViaEdge())
        GetViaEdge(arcLists, nKept);
    return sum;
}

// ---------------------------------------------------------------------------
// By points
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindClosestFacility(const CPoint2D& pntEvent, CPoint2Ds& facilities, long& nCount,
                                              CArray<double, double>& costs, double dMaxCost, int bFromEvent,
                                              int bProgress)
{
    const long nFacilities = facilities.GetSize();
    if (nFacilities == 0 || !m_pDatasetNetwork)
        return -1.0;
    FacilityDirection(bFromEvent);
    m_ViaArcIDs.RemoveAll();
    m_ViaNodeIDs.RemoveAll();
    m_AllResultLines.RemoveAll();
    ClearResultLines();

    // Snap with a tolerance of at least 1/100 of the network's extent; the
    // facilities are then held to the analyst's own tolerance.
    const double dTolerance = m_dNodeInterval;
    {
        const CRect2D rc = m_pDatasetNetwork->GetBounds();
        const double w = std::fabs(rc.Width());
        const double h = std::fabs(rc.Height());
        const double dRaised = (w > h ? w : h) / 100.0;
        if (dRaised >= m_dNodeInterval)
            m_dNodeInterval = dRaised;
    }
    CPoint2Ds points;
    points.Add(pntEvent);
    for (long i = 0; i < nFacilities; ++i)
        points.Add(facilities[i]);
    CArray<tagNodeInfo, tagNodeInfo&> infos;
    const int bSnapped = GetAnalyseNodes(points, infos);
    m_dNodeInterval = dTolerance;
    // A failed snapping is a failed call: nothing is chosen or written.
    if (!bSnapped || infos.GetSize() != nFacilities + 1)
        return -1.0;
    tagNodeInfo event = infos[0];
    infos.RemoveAt(0);

    FacilityProgress progress(bProgress);

    // One search per facility within the tolerance; its path is kept for
    // the results.
    std::vector<long> reachedPos;
    std::vector<double> reachedCost;
    std::vector<CDWordArray> reachedArcs;
    std::vector<CDWordArray> reachedNodes;
    std::vector<std::unique_ptr<CGeoRoute>> reachedRoutes;
    const bool bLimit = !(dMaxCost < TV_TOLERANCE);
    for (long i = 0; i < nFacilities; ++i) {
        if (infos[i].m_dDistance > m_dNodeInterval)
            continue;
        tagNodeInfo from = event;
        tagNodeInfo to = infos[i];
        auto route = std::make_unique<CGeoRoute>(m_pDatasetNetwork);
        CDWordArray arcIDs;
        CDWordArray nodeIDs;
        const double c = FindPath(from, to, *route, arcIDs, nodeIDs, 0, 1);
        if (!(c >= 0.0) || (bLimit && c - dMaxCost > TV_TOLERANCE))
            continue;
        reachedPos.push_back(i);
        reachedCost.push_back(c);
        reachedArcs.push_back(arcIDs);
        reachedNodes.push_back(nodeIDs);
        reachedRoutes.push_back(std::move(route));
    }
    ReleaseMemory();

    const long nReached = static_cast<long>(reachedPos.size());
    if (nCount >= nReached)
        nCount = nReached;
    std::vector<long> order(static_cast<size_t>(nReached));
    for (long i = 0; i < nReached; ++i)
        order[static_cast<size_t>(i)] = i;
    ExchangeSort(order, reachedCost);
    const long nKept = std::max(0L, std::min(nCount, nReached));
    double sum = -1.0;
    if (nKept > 0) {
        sum = 0.0;
        CArray<double, double> keptCosts;
        keptCosts.SetSize(nKept);
        CArray<CGeoRoute, CGeoRoute&> routes;
        CArray<tagNodeInfo, tagNodeInfo&> keptInfos;
        CPoint2Ds keptPoints;
        CDWordArray arcLists;
        CDWordArray nodeLists;
        for (long k = 0; k < nKept; ++k) {
            const size_t r = static_cast<size_t>(order[static_cast<size_t>(k)]);
            keptCosts[k] = reachedCost[r];
            AppendCounted(arcLists, reachedArcs[r]);
            AppendCounted(nodeLists, reachedNodes[r]);
            routes.Add(*reachedRoutes[r]);
            keptInfos.Add(infos[reachedPos[r]]);
            keptPoints.Add(facilities[reachedPos[r]]);
            sum += reachedCost[r];
        }
        progress.Step(kMessageResults, 50);
        costs.Copy(keptCosts);
        facilities.Copy(keptPoints);
        m_ViaNodeIDs.Copy(nodeLists);
        m_ViaArcIDs.Copy(arcLists);

        if (IsRoute())
            GetRoute(pntEvent, routes, costs);
        if (IsPathGuide())
            MakePathGuides(event, keptInfos, nodeLists, arcLists, nKept);
        if (IsPathTable())
            GetPathTable(nodeLists, arcLists, nKept);
        if (IsViaNode())
            GetViaNode(nodeLists, nKept);
        if (IsViaEdge())
            GetViaEdge(arcLists, nKept);
        if (sum < -TV_TOLERANCE)
            sum = -1.0;
    }
    progress.Step(0, 100);
    return sum;
}

// ---------------------------------------------------------------------------
// The light form
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::FindClosestFacilityEx(long nEventID, CDWordArray& facilityIDs, long& nCount,
                                             CDWordArray& arcLists, CDWordArray& nodeLists,
                                             CArray<double, double>& costs, double dMaxCost, int)
{
    if (nEventID < 0 || facilityIDs.GetSize() == 0)
        return FALSE;
    CDWordArray sorted;
    sorted.Copy(facilityIDs);
    CDWordArray found;
    if (!GetCoverSign(FindIndex(nEventID), sorted, nCount, found, dMaxCost))
        return FALSE;
    const long nFound = found.GetSize();
    nCount = nFound;
    facilityIDs.SetSize(nFound);
    const int32_t* ids = m_NodeIDs.GetData();
    for (long k = 0; k < nFound; ++k) {
        const long v = Id(found[k]);
        facilityIDs[k] = static_cast<DWORD>(ids[v]);
        CDWordArray arcs;
        CDWordArray nodes;
        WritePath(v, arcs, nodes);
        AppendCounted(arcLists, arcs);
        AppendCounted(nodeLists, nodes);
        costs.Add(m_pNodeCost[v]);
    }
    return TRUE;
}
