// Service areas of several centres at once, each with its own maximum cost.
// One bounded search runs per centre; the arcs are then shared out so that
// every piece of an arc goes to the centre that reaches it at the lowest
// cost. Point centres first become virtual nodes of the live model (see
// TvNetworkVirtualNodes.cpp), so that a centre may stand part-way along an
// arc; the split is undone before the results are written.
//
// Results: the covered cost per centre, one measured line per allotted
// piece (its ID the centre's number, 1-based, and its measures the owning
// centre's cost at both ends of the piece), one region per centre with holes
// where the area of a centre nested directly inside lies, and the statistics
// fields "CoverCost" and "CoverLength" on the region records that the run
// itself appended.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "network/GeoRoute.h"
#include "network/TvBarrierCore.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkResultRead.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/TvSpatialOperators.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const char kUnit[] = "TvNetworkAnalyst";

// A node counts as settled when any of the bits 0 to 6 of its cover state is set.
inline bool Settled(const unsigned char* pStates, long nIndex) { return (pStates[nIndex] & 0x7F) != 0; }

// The service-area progress dialog: title 13229, message 13132, repainted
// at once after every move; destroyed with the object.
class ServiceProgress {
public:
    explicit ServiceProgress(bool bShow)
    {
        if (!bShow)
            return;
        m_dialog = std::make_unique<CTvDlgProgress>(nullptr);
        m_dialog->Create();
        m_dialog->SetTitleMessage(13229);
        m_dialog->SetMessage(13132);
        m_dialog->ShowWindow(SW_SHOWNA);
        Pos(0);
    }
    ~ServiceProgress()
    {
        if (m_dialog)
            m_dialog->DestroyWindow();
    }
    ServiceProgress(const ServiceProgress&) = delete;
    ServiceProgress& operator=(const ServiceProgress&) = delete;
    void Pos(int nPercent)
    {
        if (!m_dialog || nPercent == m_nPos)
            return;
        m_nPos = nPercent;
        m_dialog->SetProgressPos(nPercent);
        m_dialog->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }

private:
    std::unique_ptr<CTvDlgProgress> m_dialog;
    int m_nPos = -1;
};

// Whether there is a network dataset; its absence is an argument error.
bool HasNetwork(const CDatasetVector* pNetwork)
{
    if (!pNetwork)
        TvGetLogManageObj()->StoreItem(13238, TV_LOG_ARGUMENT);
    return pNetwork != nullptr;
}

// The vector dataset of that name and kind in the data source, or null.
CDatasetVector* DatasetOfKind(CTvDataSource* pSource, const CString& strName, int nType)
{
    if (!pSource || strName.IsEmpty())
        return nullptr;
    CTvDataset* pFound = pSource->GetDataset(strName);
    if (!pFound || pFound->GetType() != static_cast<CElemDatasetInfo::Type>(nType))
        return nullptr;
    return dynamic_cast<CDatasetVector*>(pFound);
}

// Opens a dataset for the length of a scope when it is not open, and closes
// it again only when it opened it.
class OpenScope {
public:
    explicit OpenScope(CDatasetVector* pDataset) : m_pDataset(pDataset)
    {
        if (m_pDataset && !m_pDataset->IsOpen()) {
            m_pDataset->Open();
            m_bOpened = true;
        }
    }
    ~OpenScope()
    {
        if (m_bOpened && m_pDataset->IsOpen())
            m_pDataset->Close();
    }
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    bool IsOpen() const { return m_pDataset && m_pDataset->IsOpen(); }

private:
    CDatasetVector* m_pDataset;
    bool m_bOpened = false;
};

// The largest record ID (TvID) of the named dataset of that kind; 0 when it
// is absent, of another kind or empty. Records appended later have larger IDs.
long LargestRecordID(CTvDataSource* pSource, const CString& strName, int nType)
{
    CDatasetVector* pDataset = DatasetOfKind(pSource, strName, nType);
    if (!pDataset)
        return 0;
    OpenScope scope(pDataset);
    if (!scope.IsOpen())
        return 0;
    // Counted first: the largest value of an empty dataset is no value.
    if (tv::net::ToID(pDataset->Statistic("TvID", 5)) < 1)
        return 0;
    return tv::net::ToID(pDataset->Statistic("TvID", 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::FindServiceArea(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                                       CArray<double, double>& results, int bSeparate, int bDirection,
                                       int bProgress)
{
    if (centerIDs.GetSize() == 0 || centerIDs.GetSize() != maxCosts.GetSize())
        return 0;
    StartServiceRecords(results, bSeparate);
    const int bDone = bSeparate
                          ? FindSeparateServiceAreas(&centerIDs, nullptr, maxCosts, results, bDirection, bProgress)
                          : FindMServiceArea(centerIDs, maxCosts, results, bDirection, bProgress);
    if (!bDone)
        return 0;
    AddCostAndLength(results);
    return 1;
}

int CTvNetworkAnalyst::FindServiceArea(CPoint2Ds& points, CArray<double, double>& maxCosts,
                                       CArray<double, double>& results, int bSeparate, int bDirection,
                                       int bProgress)
{
    if (points.GetSize() == 0 || points.GetSize() != maxCosts.GetSize())
        return 0;
    StartServiceRecords(results, bSeparate);
    ClearResultLines();
    const int bDone = bSeparate ? FindSeparateServiceAreas(nullptr, &points, maxCosts, results, bDirection, bProgress)
                                : FindMServiceArea(points, maxCosts, results, bDirection, bProgress);
    if (!bDone)
        return 0;
    AddCostAndLength(results);
    return 1;
}

void CTvNetworkAnalyst::StartServiceRecords(CArray<double, double>& results, int bSeparate)
{
    results.RemoveAll();
    m_ServiceRecords.RemoveAll();
    m_strServiceRouteName = m_ResultInfo.m_strRouteName;
    m_bServiceRouteByCenter = bSeparate ? FALSE : TRUE;
}

int CTvNetworkAnalyst::FindSeparateServiceAreas(const CDWordArray* pCenterIDs, const CPoint2Ds* pPoints,
                                                const CArray<double, double>& maxCosts,
                                                CArray<double, double>& results, int bDirection, int bProgress)
{
    for (int i = 0; i < maxCosts.GetSize(); ++i) {
        BeginServiceRecords();
        const double d =
            pCenterIDs
                ? FindServiceArea(static_cast<long>(static_cast<int32_t>((*pCenterIDs)[i])), maxCosts[i], bDirection,
                                  bProgress)
                : FindServiceArea((*pPoints)[i], maxCosts[i], bDirection, bProgress);
        EndServiceRecords();
        if (d < 0.0)
            return 0;
        results.Add(d);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Joint analysis
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::BeginServiceRun(long nCenters, int bDirection)
{
    m_ViaArcIDs.RemoveAll();
    m_ViaNodeIDs.RemoveAll();
    ClearResultLines();
    m_nCenterCount = nCenters;
    // A search from the centres outward runs on the forward model, one
    // towards them on the reversed model.
    const BOOL bReverse = bDirection ? FALSE : TRUE;
    if (m_bReverse != bReverse) {
        m_bReverse = bReverse;
        m_bNetEnvModified = TRUE;
        m_bTRNModified = TRUE;
        CreateAdjMatrix();
        CreateTRN();
    }
}

int CTvNetworkAnalyst::FindMServiceArea(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                                        CArray<double, double>& results, int bDirection, int bProgress)
{
    if (!HasNetwork(m_pDatasetNetwork))
        return 0;
    const long n = centerIDs.GetSize();
    if (n != maxCosts.GetSize())
        return 0;
    BeginServiceRun(n, bDirection);

    CArray<unsigned char*, unsigned char*&> states;
    CArray<double*, double*> costs;
    if (!GetCoverSign(centerIDs, maxCosts, states, costs, bProgress) || states.GetSize() != n ||
        costs.GetSize() != n) {
        DeleteArray(states, costs);
        return 0;
    }
    GetRelation(centerIDs, maxCosts, states, costs);
    ClearResultLines();
    AllotArcService(states, costs, maxCosts, results, 0, bProgress);
    WriteServiceResults();
    DeleteArray(states, costs);
    return 1;
}

int CTvNetworkAnalyst::FindMServiceArea(CPoint2Ds& points, CArray<double, double>& maxCosts,
                                        CArray<double, double>& results, int bDirection, int bProgress)
{
    if (!HasNetwork(m_pDatasetNetwork))
        return 0;
    const long n = points.GetSize();
    if (n == 0 || n != maxCosts.GetSize())
        return 0;
    BeginServiceRun(n, bDirection);
    if (m_NodeIDs.GetSize() == 0 || m_ArcInfos.GetSize() == 0)
        return 0;

    // Each point's arc and its position on it, as a fraction from the arc's
    // from-node.
    CArray<long, long> arcIDs;
    CArray<double, double> positions;
    for (long i = 0; i < n; ++i) {
        long nArcID = -1;
        long nNodeID = -1;
        double dPercent = 0.0;
        short nSide = 0;
        if (!GetAnalyseNode(points[i], nArcID, nNodeID, dPercent, nSide))
            return 0;
        const long k = FindIndex(nArcID, m_ArcInfos.GetData(), m_ArcInfos.GetSize());
        if (k < 0)
            return 0;
        arcIDs.Add(nArcID);
        positions.Add(nNodeID == m_ArcInfos[k].nFNodeID ? dPercent / 100.0 : 1.0 - dPercent / 100.0);
    }

    m_nBaseNodeCount = m_NodeIDs.GetSize();
    m_nBaseMaxNodeID = m_NodeIDs[m_NodeIDs.GetSize() - 1];
    m_nBaseArcCount = m_ArcInfos.GetSize();
    m_nBaseMaxArcID = m_ArcInfos[m_ArcInfos.GetSize() - 1].nArcID;
    CArray<long, long> virtualIDs;
    if (!BuildVirtualNodes(arcIDs, positions, virtualIDs)) {
        // Nothing was split; forget the saved sizes.
        m_nBaseNodeCount = m_nBaseMaxNodeID = m_nBaseArcCount = m_nBaseMaxArcID = -1;
        return 0;
    }
    CDWordArray centerIDs;
    for (int i = 0; i < virtualIDs.GetSize(); ++i)
        centerIDs.Add(static_cast<DWORD>(virtualIDs[i]));

    CArray<unsigned char*, unsigned char*&> states;
    CArray<double*, double*> costs;
    if (!GetCoverSign(centerIDs, maxCosts, states, costs, bProgress)) {
        DeleteArray(states, costs);
        CancleVirtualNodes();
        return 0;
    }
    GetRelation(centerIDs, maxCosts, states, costs);
    ClearResultLines();
    AllotArcService(states, costs, maxCosts, results, 1, bProgress);
    CancleVirtualNodes();
    WriteServiceResults();
    DeleteArray(states, costs);
    return 1;
}

void CTvNetworkAnalyst::WriteServiceResults()
{
    if (!(m_ResultInfo.m_nResultFlag & 1) && !IsRegion())
        return;
    m_ServiceRecords.SetSize(m_nCenterCount > 0 ? m_nCenterCount : 0);
    for (int i = 0; i < m_ServiceRecords.GetSize(); ++i)
        m_ServiceRecords[i] = tagServiceRecords{0, 0, 0, 0};
    if (IsRegion()) {
        CArray<CGeoRegion, CGeoRegion&> regions;
        GetServiceRegion(regions);
        // One region at a time, so that each centre's records are known.
        for (int i = 0; i < regions.GetSize() && i < m_ServiceRecords.GetSize(); ++i) {
            const long nAfter =
                LargestRecordID(m_pOutputDataSource, m_ResultInfo.m_strRegionName, CElemDatasetInfo::Region);
            CArray<CGeoRegion, CGeoRegion&> one;
            one.Add(regions[i]);
            GetRegion(one);
            const long nLast =
                LargestRecordID(m_pOutputDataSource, m_ResultInfo.m_strRegionName, CElemDatasetInfo::Region);
            m_ServiceRecords[i].nRegionAfter = nAfter;
            m_ServiceRecords[i].nRegionLast = std::max(nAfter, nLast);
        }
    }
    if ((m_ResultInfo.m_nResultFlag & 1) && !m_bObjectUse) {
        // Each line goes in under its centre's number as route ID.
        const CString strName = m_ResultInfo.m_strRouteName;
        long nAfter = LargestRecordID(m_pOutputDataSource, strName, CElemDatasetInfo::LineM);
        CDatasetVector* pRoute = CreateResultRouteDT(strName, 1);
        if (pRoute) {
            // A name held by a dataset of another kind makes the writer take a new dataset.
            if (pRoute->GetName().CompareNoCase(strName) != 0)
                nAfter = 0;
            m_strServiceRouteName = pRoute->GetName();
            const long nLast = LargestRecordID(m_pOutputDataSource, m_strServiceRouteName, CElemDatasetInfo::LineM);
            for (int i = 0; i < m_ServiceRecords.GetSize(); ++i) {
                m_ServiceRecords[i].nRouteAfter = nAfter;
                m_ServiceRecords[i].nRouteLast = std::max(nAfter, nLast);
            }
        }
    }
}

void CTvNetworkAnalyst::BeginServiceRecords()
{
    tagServiceRecords r;
    r.nRegionAfter = LargestRecordID(m_pOutputDataSource, m_ResultInfo.m_strRegionName, CElemDatasetInfo::Region);
    r.nRouteAfter = LargestRecordID(m_pOutputDataSource, m_ResultInfo.m_strRouteName, CElemDatasetInfo::LineM);
    r.nRegionLast = r.nRegionAfter;
    r.nRouteLast = r.nRouteAfter;
    m_ServiceRecords.Add(r);
}

void CTvNetworkAnalyst::EndServiceRecords()
{
    if (m_ServiceRecords.GetSize() == 0)
        return;
    tagServiceRecords& r = m_ServiceRecords[m_ServiceRecords.GetSize() - 1];
    // The region writer may have moved to a dataset of a free name: its
    // records are all new then.
    r.nRegionLast = LargestRecordID(m_pOutputDataSource, m_ResultInfo.m_strRegionName, CElemDatasetInfo::Region);
    if (r.nRegionLast < r.nRegionAfter)
        r.nRegionAfter = 0;
    r.nRouteLast = std::max(r.nRouteAfter,
                            LargestRecordID(m_pOutputDataSource, m_ResultInfo.m_strRouteName, CElemDatasetInfo::LineM));
}

// ---------------------------------------------------------------------------
// Searches and the relation matrix
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetCoverSign(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                                    CArray<unsigned char*, unsigned char*&>& states, CArray<double*, double*>& costs,
                                    int /*nUnused*/)
{
    if (!HasNetwork(m_pDatasetNetwork))
        return 0;
    const long n = centerIDs.GetSize();
    if (n != maxCosts.GetSize())
        return 0;
    states.RemoveAll();
    costs.RemoveAll();
    for (long i = 0; i < n; ++i) {
        // A maximum that is not a number counts as below the least.
        if (!(maxCosts[i] >= 1e-10))
            return 0;
        const long nIndex = FindIndex(static_cast<long>(static_cast<int32_t>(centerIDs[i])));
        if (nIndex < 0) {
            PostError(13156, __LINE__);
            return 0;
        }
        unsigned char* pStates = nullptr;
        double* pCosts = nullptr;
        const int bDone = GetCoverSign(nIndex, pStates, pCosts, maxCosts[i], -1, -1.0, -1.0);
        // Kept even when the search failed, so that the caller frees them.
        states.Add(pStates);
        costs.Add(pCosts);
        if (!bDone)
            return 0;
    }
    return 1;
}

int CTvNetworkAnalyst::GetRelation(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                                   const CArray<unsigned char*, unsigned char*&>& states,
                                   const CArray<double*, double*>& costs)
{
    delete[] m_pRelation;
    m_pRelation = nullptr;
    const long n = centerIDs.GetSize();
    if (n <= 0 || maxCosts.GetSize() < n || states.GetSize() < n || costs.GetSize() < n)
        return 0;
    m_pRelation = new int[static_cast<size_t>(n) * static_cast<size_t>(n)]();
    std::vector<long> nodes(static_cast<size_t>(n));
    for (long j = 0; j < n; ++j)
        nodes[static_cast<size_t>(j)] = FindIndex(static_cast<long>(static_cast<int32_t>(centerIDs[j])));
    for (long i = 0; i < n; ++i) {
        const unsigned char* pStates = states[i];
        const double* pCosts = costs[i];
        if (!pStates || !pCosts)
            continue;
        const double dMaxI = maxCosts[i];
        for (long j = 0; j < n; ++j) {
            const long nNode = nodes[static_cast<size_t>(j)];
            if (j == i || nNode < 0 || !Settled(pStates, nNode))
                continue;
            const double d = pCosts[nNode];
            // The whole area of j lies inside that of i.
            if (d <= dMaxI && maxCosts[j] < dMaxI - d)
                m_pRelation[i * n + j] = 1;
        }
    }
    return 1;
}

void CTvNetworkAnalyst::DeleteArray(CArray<unsigned char*, unsigned char*&>& states, CArray<double*, double*>& costs)
{
    for (int i = 0; i < states.GetSize(); ++i)
        delete[] states[i];
    for (int i = 0; i < costs.GetSize(); ++i)
        delete[] costs[i];
    states.RemoveAll();
    costs.RemoveAll();
}

// ---------------------------------------------------------------------------
// Sharing the arcs out
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::AllotArcService(const CArray<unsigned char*, unsigned char*&>& states,
                                       const CArray<double*, double*>& costs, const CArray<double, double>& maxCosts,
                                       CArray<double, double>& results, int bVirtual, int bProgress)
{
    const long nC = states.GetSize();
    if (nC != costs.GetSize() || nC != maxCosts.GetSize())
        return 0;
    for (long c = 0; c < nC; ++c)
        if (!states[c] || !costs[c])
            return 0;
    const long nArcs = m_ArcInfos.GetSize();
    const long nNodes = m_NodeIDs.GetSize();
    std::vector<double> lo(static_cast<size_t>(nArcs), 0.0);
    std::vector<double> hi(static_cast<size_t>(nArcs), 1.0);
    CGeoRoute route;
    CArray<int, int> labels;
    results.SetSize(nC);
    for (long c = 0; c < nC; ++c)
        results[c] = 0.0;

    std::vector<long> barrierArcs;
    for (int i = 0; i < m_BarrierArcs.GetSize(); ++i)
        barrierArcs.push_back(m_BarrierArcs[i].nArcID);
    std::sort(barrierArcs.begin(), barrierArcs.end());

    // Only arcs with an end node that some centre settled can be given out:
    // they are marked once from the settled nodes' lists, so that the walk
    // over the arc table costs little beyond the covered part.
    std::vector<unsigned char> touched(static_cast<size_t>(nArcs), 0);
    for (long i = 0; i < nNodes && i < m_AdjLists.GetSize(); ++i) {
        const AdjacencyRecordList* pList = m_AdjLists[i];
        if (!pList)
            continue;
        bool bSettled = false;
        for (long c = 0; c < nC && !bSettled; ++c)
            bSettled = Settled(states[c], i);
        if (!bSettled)
            continue;
        for (int32_t r = 0; r < pList->m_nCount; ++r) {
            const long k = std::labs(static_cast<long>(pList->m_pRecords[r].nArcIndex)) - 1;
            if (k >= 0 && k < nArcs)
                touched[static_cast<size_t>(k)] = 1;
        }
    }

    ServiceProgress progress(bProgress != 0);
    // Each pass over an arc gives a piece away or leaves the arc; the bound
    // only guards against a cycle of rounding.
    const long nMaxPasses = 4 * nC + 8;
    for (long k = 0; k < nArcs; ++k) {
        progress.Pos(static_cast<int>(100LL * k / nArcs));
        if (!touched[static_cast<size_t>(k)])
            continue;
        const tagArcInfo arc = m_ArcInfos[k];
        const long nF = FindIndex(arc.nFNodeID);
        const long nT = FindIndex(arc.nTNodeID);
        if (nF < 0 || nT < 0 || nF >= nNodes || nT >= nNodes)
            continue;
        if (std::binary_search(barrierArcs.begin(), barrierArcs.end(), static_cast<long>(arc.nArcID)))
            continue;
        const AdjacencyRecordList* pFList = m_AdjLists[nF];
        const AdjacencyRecordList* pTList = m_AdjLists[nT];
        if (!pFList && !pTList)
            continue;
        // The costs of the arc's two ways; -1.0 for a way that cannot be run.
        auto wayCost = [&](const AdjacencyRecordList* pList, int32_t nSigned) {
            if (!pList)
                return -1.0;
            for (int32_t r = 0; r < pList->m_nCount; ++r) {
                const AdjacencyRecord& rec = pList->m_pRecords[r];
                if (rec.nArcID == arc.nArcID && rec.nArcIndex == nSigned)
                    return rec.nNeighbour >= 0 ? rec.dCost : -1.0;
            }
            return -1.0;
        };
        const double v = wayCost(pFList, static_cast<int32_t>(k + 1));
        const double w = wayCost(pTList, static_cast<int32_t>(-(k + 1)));
        // A piece of a virtual arc is given out on the arc it was split from.
        const bool bMapped = bVirtual && m_nBaseMaxArcID >= 0 && arc.nArcID > m_nBaseMaxArcID;
        long nSplitID = arc.nArcID;
        double p = 0.0;
        double q = 1.0;
        double dFT = v;
        double dTF = w;
        if (bMapped && !FindIDByVirtualArcID(arc.nArcID, nSplitID, p, q, dFT, dTF))
            continue;
        const double L = std::min(p, q);
        const double U = std::max(p, q);

        auto addPiece = [&](double x0, double x1, long nOwner, bool bFromSide, double m0, double m1) {
            if (CTvOperator::IsEqual(100.0 * x0, 100.0 * x1))
                return;
            CGeoSection section;
            section.m_nLineID = nSplitID;
            section.m_dFromPos = 100.0 * (L + (U - L) * x0);
            section.m_dToPos = 100.0 * (L + (U - L) * x1);
            section.m_dFromMeasure = m0;
            section.m_dToMeasure = m1;
            route.Add(section);
            labels.Add(static_cast<int>(nOwner + 1));
            const double dCost = bFromSide ? dFT : dTF;
            if (dCost >= 0.0)
                results[nOwner] += dCost * (U - L) * std::fabs(x1 - x0);
        };

        double& dLo = lo[static_cast<size_t>(k)];
        double& dHi = hi[static_cast<size_t>(k)];
        for (long pass = 0; pass < nMaxPasses; ++pass) {
            if (dLo > dHi || CTvOperator::IsEqual(dLo, dHi))
                break;
            bool bAny = false;
            for (long c = 0; c < nC && !bAny; ++c)
                bAny = Settled(states[c], nF) || Settled(states[c], nT);
            if (!bAny || !(v > 0.0 || w > 0.0))
                break;

            // The centre that reaches the free part from the from-node side
            // first, and the one from the to-node side.
            long B = -1;
            double dB = 0.0;
            long E = -1;
            double dE = 0.0;
            for (long c = 0; c < nC; ++c) {
                const double M = maxCosts[c];
                if (v > 0.0 && Settled(states[c], nF)) {
                    const double d = costs[c][nF];
                    if (d + v * dLo < M &&
                        (B < 0 || (d < dB && !CTvOperator::IsEqual(d, dB)) ||
                         (CTvOperator::IsEqual(d, dB) && M > maxCosts[B] && !CTvOperator::IsEqual(M, maxCosts[B])))) {
                        B = c;
                        dB = d;
                    }
                }
                if (w > 0.0 && Settled(states[c], nT)) {
                    const double d = costs[c][nT];
                    const double H = d + w * (1.0 - dHi);
                    if (H < M && !CTvOperator::IsEqual(H, M) &&
                        (E < 0 || (d < dE && !CTvOperator::IsEqual(d, dE)) ||
                         (CTvOperator::IsEqual(d, dE) && M > maxCosts[E] && !CTvOperator::IsEqual(M, maxCosts[E])))) {
                        E = c;
                        dE = d;
                    }
                }
            }
            if (B < 0 && E < 0)
                break;

            // How far each side reaches.
            double a = dLo;
            double cr = dHi;
            if (B >= 0) {
                const double R = maxCosts[B] - dB;
                a = (std::fabs(v) < 1e-10 || R > v) ? 1.0 : R / v;
                a = std::min(a, dHi);
            }
            if (E >= 0) {
                const double R = maxCosts[E] - dE;
                cr = (std::fabs(w) < 1e-10 || R > w) ? 0.0 : 1.0 - R / w;
                cr = std::max(cr, dLo);
            }
            // Overlapping reaches meet where both costs are equal, or where
            // the cheaper side's reach ends.
            if (cr < a) {
                const double fc = cr * v + dB;
                const double tc = (1.0 - cr) * w + dE;
                const double fa = a * v + dB;
                const double ta = (1.0 - a) * w + dE;
                if (fc > tc || CTvOperator::IsEqual(fc, tc))
                    a = cr;
                else if (fa < ta || CTvOperator::IsEqual(fa, ta))
                    cr = a;
                else if (std::fabs(v) < 1e-10)
                    a = cr;
                else if (std::fabs(w) >= 1e-10)
                    a = cr = cr + (tc - fc) / (v + w);
            }

            bool bFromPiece = false;
            if (a > dLo && (E < 0 || dB < dE || CTvOperator::IsEqual(cr, dHi))) {
                addPiece(dLo, a, B, true, dB + v * dLo, dB + v * a);
                dLo = a;
                bFromPiece = true;
            }
            if (cr >= dHi) {
                if (bFromPiece)
                    continue;
                break;
            }
            if (!bFromPiece) {
                addPiece(dHi, cr, E, false, dE + w * (1.0 - dHi), dE + w * (1.0 - cr));
                dHi = cr;
            }
        }
    }
    progress.Pos(100);
    if (route.GetSectionCount() > 0)
        GetGeoLineM(route, labels);
    return 1;
}

// ---------------------------------------------------------------------------
// Lines and regions
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetGeoLineM(CGeoRoute& route, const CArray<int, int>& labels)
{
    const long nSections = route.GetSectionCount();
    if (!m_pDatasetNetwork || nSections == 0 || labels.GetSize() != nSections)
        return 0;
    if (!OpenNetwork())
        return 0;
    std::vector<long> ids;
    for (long i = 0; i < nSections; ++i)
        ids.push_back(route.GetSectionAt(i).m_nLineID);
    const CString& strExtra = m_ResultInfo.m_strExtraField;
    tv::net::ArcShapes shapes;
    if (!shapes.Read(m_pDatasetNetwork, m_strArcIDField, m_strFNodeIDField, m_strTNodeIDField, m_strNodeIDField,
                     strExtra, ids))
        return 0;

    for (long i = 0; i < nSections; ++i) {
        const CGeoSection s = route.GetSectionAt(i);
        CGeoLineM line;
        line.SetID(labels[i]);
        const tv::net::ArcShape* arc = shapes.Arc(s.m_nLineID);
        const CPoint2D* pFrom = arc ? shapes.NodePoint(arc->nFNode) : nullptr;
        double dExtra = 0.0;
        if (pFrom) {
            // Positions count from the from-node; along a line drawn from
            // the to-node they are mirrored. The piece keeps the section's
            // direction, so that its measures stand at the right ends.
            double f = std::min(100.0, std::max(0.0, s.m_dFromPos));
            double t = std::min(100.0, std::max(0.0, s.m_dToPos));
            if (!tv::net::DrawnFrom(arc->line, *pFrom)) {
                f = 100.0 - f;
                t = 100.0 - t;
            }
            dExtra = std::fabs(t - f) * 0.01 * arc->dExtra;
            CPoint2D pf;
            CPoint2D pt;
            const long sf = arc->line.GetXYAtPos(f, pf);
            const long st = arc->line.GetXYAtPos(t, pt);
            if (sf >= 0 && st >= 0) {
                const CPoint2D* v = arc->line.GetPoints();
                std::vector<CPoint3D> pts;
                pts.emplace_back(pf.x, pf.y, s.m_dFromMeasure);
                auto addVertex = [&](long k) {
                    const CPoint3D& last = pts.back();
                    if (v[k].x != last.x || v[k].y != last.y)
                        pts.emplace_back(v[k].x, v[k].y, TV_NO_MEASURE);
                };
                if (sf < st)
                    for (long k = sf + 1; k <= st; ++k)
                        addVertex(k);
                else if (sf > st)
                    for (long k = sf; k > st; --k)
                        addVertex(k);
                if (pts.size() > 1 && pts.back().x == pt.x && pts.back().y == pt.y)
                    pts.pop_back();
                pts.emplace_back(pt.x, pt.y, s.m_dToMeasure);
                if (line.MakePolyline(pts.data(), static_cast<long>(pts.size()))) {
                    line.SetID(labels[i]);
                    line.CaculateNoM(1);
                }
            }
        }
        AddResultLine(line, strExtra.IsEmpty() ? 0.0 : dExtra);
    }
    return 1;
}

int CTvNetworkAnalyst::GetCoverRegionByRoutID(CGeoRegion& region, int nCenter)
{
    if (m_ResultLines.GetSize() == 0 || !m_pDatasetNetwork)
        return 0;
    CArray<CGeoLine, CGeoLine&> lines;
    for (int i = 0; i < m_ResultLines.GetSize(); ++i) {
        if (nCenter >= 0 && m_ResultLines[i].GetID() != nCenter)
            continue;
        CGeoLine line;
        if (m_ResultLines[i].ConvertToLine(line, 72))
            lines.Add(line);
    }
    if (lines.GetSize() == 0)
        return 0;
    double dTolerance = m_pDatasetNetwork->GetToleranceFuzzy();
    if (CTvOperator::Is0(dTolerance)) {
        m_pDatasetNetwork->SetToleranceToDefault();
        dTolerance = m_pDatasetNetwork->GetToleranceFuzzy();
    }
    CArray<CGeoRegion, CGeoRegion&> regions;
    CTvSpatialOperators::ShrinkRegion(lines, regions, 10.0 * dTolerance);
    if (regions.GetSize() == 0)
        return 0;
    region.Empty();
    for (int i = 0; i < regions.GetSize(); ++i)
        region.AddSubPolygon(regions[i].GetPoints(), regions[i].GetPointCount());
    return 1;
}

int CTvNetworkAnalyst::GetServiceRegion(CArray<CGeoRegion, CGeoRegion&>& regions)
{
    regions.RemoveAll();
    const long n = m_nCenterCount;
    if (n <= 0)
        return 0;
    for (long c = 1; c <= n; ++c) {
        CGeoRegion region;
        GetCoverRegionByRoutID(region, static_cast<int>(c));
        regions.Add(region);
    }
    if (regions.GetSize() != n)
        return 0;
    if (!m_pRelation)
        return 1;
    const int* rel = m_pRelation;
    for (long i = 0; i < n; ++i) {
        for (long j = 0; j < n; ++j) {
            if (i == j || rel[i * n + j] != 1)
                continue;
            // Only an area that lies directly inside i becomes a hole of i,
            // not one nested deeper inside another centre's area.
            bool bDirect = true;
            for (long k = 0; k < n && bDirect; ++k)
                if (k != j && rel[k * n + j] == 1 && rel[i * n + k] == 1)
                    bDirect = false;
            if (!bDirect || regions[i].IsEmpty() || regions[j].GetSubCount() == 0)
                continue;
            if (CTvSpatialOperators::IsContain(&regions[i], &regions[j]))
                regions[i].AddSubPolygon(regions[j].GetSubPointer(0), regions[j].GetSubPointCount(0));
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Statistics fields
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::AddCostAndLength(CArray<double, double>& results)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(m_pOutputDataSource);
    if (!IsRegion())
        return 0;
    CDatasetVector* pRegion =
        DatasetOfKind(m_pOutputDataSource, m_ResultInfo.m_strRegionName, CElemDatasetInfo::Region);
    if (!pRegion)
        return 0;
    OpenScope scope(pRegion);
    if (!scope.IsOpen())
        return 0;
    CTvEngToolKit::CreateValidField(pRegion, "CoverCost", dbDouble, 8, 0);
    CTvEngToolKit::CreateValidField(pRegion, "CoverLength", dbDouble, 8, 0);

    // Only the records this run appended get the values; earlier runs keep
    // theirs. Centre i's records lie in its own range of record IDs.
    const long nCenters = std::min<long>(results.GetSize(), m_ServiceRecords.GetSize());
    long nFirst = -1;
    long nLast = -1;
    for (long i = 0; i < nCenters; ++i) {
        const tagServiceRecords& r = m_ServiceRecords[i];
        if (r.nRegionLast <= r.nRegionAfter)
            continue;
        nFirst = nFirst < 0 ? r.nRegionAfter : std::min(nFirst, r.nRegionAfter);
        nLast = std::max(nLast, r.nRegionLast);
    }
    if (nFirst < 0)
        return 1;

    CTvQueryDef def;
    def.m_strFilter.Format("TvID>%d AND TvID<=%d", static_cast<int>(nFirst), static_cast<int>(nLast));
    CTvRecordset* rs = pRegion->Query(def);
    if (!rs)
        return 0;
    const bool bRoute = (m_ResultInfo.m_nResultFlag & 1) != 0;
    std::vector<double> lengths(static_cast<size_t>(nCenters), 0.0);
    std::vector<bool> known(static_cast<size_t>(nCenters), false);
    if (!rs->IsBOF()) {
        rs->MoveFirst();
        while (!rs->IsEOF()) {
            const long nID = rs->GetID();
            for (long i = 0; i < nCenters; ++i) {
                const tagServiceRecords& r = m_ServiceRecords[i];
                if (nID <= r.nRegionAfter || nID > r.nRegionLast)
                    continue;
                rs->Edit();
                rs->SetFieldValue("CoverCost", COleVariant(results[i]));
                if (bRoute) {
                    if (!known[static_cast<size_t>(i)]) {
                        lengths[static_cast<size_t>(i)] = StatisticLength(i + 1);
                        known[static_cast<size_t>(i)] = true;
                    }
                    rs->SetFieldValue("CoverLength", COleVariant(lengths[static_cast<size_t>(i)]));
                }
                rs->Update();
                break;
            }
            rs->MoveNext();
        }
    }
    pRegion->ReleaseRecordset(rs);
    pRegion->SaveInfo();
    return 1;
}

double CTvNetworkAnalyst::StatisticLength(long nCenter)
{
    const CString strName = m_strServiceRouteName.IsEmpty() ? m_ResultInfo.m_strRouteName : m_strServiceRouteName;
    CDatasetVector* pRoute = DatasetOfKind(m_pOutputDataSource, strName, CElemDatasetInfo::LineM);
    if (!pRoute)
        return -1.0;
    OpenScope scope(pRoute);
    if (!scope.IsOpen())
        return -1.0;
    // The centre's own records of this run: in a joint run they carry the
    // centre's number as route ID; a separate run gave each centre its own
    // records.
    CTvQueryDef def;
    CString strRange;
    if (nCenter >= 1 && nCenter <= m_ServiceRecords.GetSize()) {
        const tagServiceRecords& r = m_ServiceRecords[nCenter - 1];
        if (r.nRouteLast <= r.nRouteAfter)
            return 0.0;
        strRange.Format("TvID>%d AND TvID<=%d", static_cast<int>(r.nRouteAfter), static_cast<int>(r.nRouteLast));
    }
    if (strRange.IsEmpty() || m_bServiceRouteByCenter)
        def.m_strFilter.Format("%s=%d", "Route_ID", static_cast<int>(nCenter));
    if (!strRange.IsEmpty())
        def.m_strFilter = def.m_strFilter.IsEmpty() ? strRange : def.m_strFilter + " AND " + strRange;
    CTvRecordset* rs = pRoute->Query(def);
    if (!rs)
        return 0.0;
    double dSum = 0.0;
    if (!rs->IsBOF()) {
        rs->MoveFirst();
        while (!rs->IsEOF()) {
            COleVariant value;
            double d = 0.0;
            if (rs->GetFieldValue("TvLength", value) && tv::net::ToCost(value, d))
                dSum += d;
            rs->MoveNext();
        }
    }
    pRoute->ReleaseRecordset(rs);
    return dSum;
}
