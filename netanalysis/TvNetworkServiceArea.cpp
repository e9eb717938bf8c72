// Service areas: the part of the network reachable from one centre, a node
// or a point near the network, within a maximum cost. The bounded search and
// the cover route (TvNetworkCoverSearch.cpp) give the covered pieces of arcs;
// this file turns them into the analyst's results: measured result lines,
// the route dataset, a region outlining the covered lines, and the via-node
// and via-edge datasets.
//
// A call that fails (unknown centre, a point that cannot be snapped, a
// search that cannot start) writes nothing. The analyst's via-node and
// via-arc lists are appended to and never emptied here, so that they gather
// the service areas of consecutive calls.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "netanalysis/TvServiceAreaWork.h"
#include "network/GeoRoute.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvFlange.h"
#include "tvbase/tvbase.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/TvSpatialOperators.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr unsigned char kDone = 0x7F;
constexpr double kTol = 1e-10;

// The progress dialog of one service area, when asked for: title 13229,
// message 13132, then 13228 at 50 % and 100 % at the end.
class ServiceProgress {
public:
    explicit ServiceProgress(int bShow)
    {
        if (!bShow)
            return;
        m_pDlg = std::make_unique<CTvDlgProgress>(nullptr);
        m_pDlg->Create();
        m_pDlg->SetTitleMessage(13229);
        m_pDlg->SetMessage(13132);
        m_pDlg->ShowWindow(SW_SHOWNA);
        Pos(0);
    }
    ~ServiceProgress()
    {
        if (m_pDlg)
            m_pDlg->DestroyWindow();
    }
    ServiceProgress(const ServiceProgress&) = delete;
    ServiceProgress& operator=(const ServiceProgress&) = delete;

    void Results()
    {
        if (!m_pDlg)
            return;
        m_pDlg->SetMessage(13228);
        Pos(50);
    }
    void Pos(int nPos)
    {
        if (!m_pDlg)
            return;
        m_pDlg->SetProgressPos(nPos);
        m_pDlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }

private:
    std::unique_ptr<CTvDlgProgress> m_pDlg;
};

// The two arrays of one bounded search, freed when the call returns.
struct CoverArrays {
    unsigned char* state = nullptr;
    double* cost = nullptr;
    CoverArrays() = default;
    CoverArrays(const CoverArrays&) = delete;
    CoverArrays& operator=(const CoverArrays&) = delete;
    ~CoverArrays()
    {
        delete[] state;
        delete[] cost;
    }
};

// The part of a weight setting before an alias: "Length * 2 AS L" gives
// "Length * 2 " (a setting without " AS " at position 1 or later is whole).
CString WeightExpression(const CString& strSetting)
{
    CString upper(strSetting);
    upper.MakeUpper();
    const int p = upper.Find(" AS ");
    return p >= 1 ? strSetting.Left(p + 1) : strSetting;
}

double Clamp100(double d) { return std::min(100.0, std::max(0.0, d)); }

}  // namespace

// ---------------------------------------------------------------------------
// Model direction
// ---------------------------------------------------------------------------
void CTvNetworkAnalyst::MatchServiceDirection(int bDirection)
{
    // Non-zero: costs away from the centre (forward model); 0: costs toward
    // it (reversed model).
    const bool bWantReverse = bDirection == 0;
    if (bWantReverse == (m_bReverse != FALSE))
        return;
    m_bReverse = bWantReverse ? TRUE : FALSE;
    m_bNetEnvModified = TRUE;
    m_bTRNModified = TRUE;
    CreateAdjMatrix();
    CreateTRN();
}

// ---------------------------------------------------------------------------
// From a node
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindServiceArea(long nNodeID, double dMaxCost, int bDirection, int bProgress)
{
    if (!m_pDatasetNetwork) {
        TvGetLogManageObj()->StoreItem(13238, TV_LOG_ARGUMENT);
        return -1.0;
    }
    if (!(dMaxCost >= kTol))
        return -1.0;
    if (FindIndex(nNodeID) < 0) {
        PostError(13156, __LINE__);
        return -1.0;
    }
    ServiceProgress progress(bProgress);
    MatchServiceDirection(bDirection);
    ClearResultLines();

    // The rebuild keeps the node table, but look again all the same.
    const long nStart = FindIndex(nNodeID);
    CoverArrays cover;
    CGeoRoute route;
    double dResult = -1.0;
    if (nStart >= 0 && GetCoverSign(nStart, cover.state, cover.cost, dMaxCost, -1, -1.0, -1.0))
        dResult = GetCoverRoute(cover.state, cover.cost, dMaxCost, route, -1);
    progress.Results();
    if (dResult >= 0.0)
        WriteServiceOutputs(route, dResult, cover.state);
    progress.Pos(100);
    return dResult;
}

// ---------------------------------------------------------------------------
// From a point
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindServiceArea(const CPoint2D& pnt, double dMaxCost, int bDirection, int bProgress)
{
    if (!m_pDatasetNetwork) {
        TvGetLogManageObj()->StoreItem(13238, TV_LOG_ARGUMENT);
        return -1.0;
    }
    if (!(dMaxCost >= kTol))
        return -1.0;
    ServiceProgress progress(bProgress);
    MatchServiceDirection(bDirection);
    ClearResultLines();

    CoverArrays cover;
    CGeoRoute route;
    bool bInArc = false;
    const double dResult = PointServiceRoute(pnt, dMaxCost, route, false, bInArc, cover.state, cover.cost);
    if (dResult < 0.0)
        return -1.0;
    progress.Results();
    WriteServiceOutputs(route, dResult, bInArc ? nullptr : cover.state);
    progress.Pos(100);
    return dResult;
}

double CTvNetworkAnalyst::PointServiceRoute(const CPoint2D& pnt, double dMaxCost, CGeoRoute& route, bool bOutward,
                                            bool& bInArc, unsigned char*& pState, double*& pCost)
{
    bInArc = false;
    long nArcID = 0;
    long nNodeID = 0;
    double dPct = 0.0;
    short nSide = 0;
    if (!GetAnalyseNode(pnt, nArcID, nNodeID, dPct, nSide))
        return -1.0;

    // The arc's costs in both directions and its from-node.
    CTvQueryDef def;
    CDatasetVector* const pNet = m_pDatasetNetwork;
    def.m_strFilter.Format("%s=%d", static_cast<const char*>(tv::FieldInText(pNet, m_strArcIDField)),
                           static_cast<int>(nArcID));
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CString s;
    s.Format("(%s) AS %s", static_cast<const char*>(tv::FieldInText(pNet, WeightExpression(m_strFTWeightField))),
             "TvFTWeightExpress");
    def.m_aFields.Add(s);
    s.Format("(%s) AS %s", static_cast<const char*>(tv::FieldInText(pNet, WeightExpression(m_strTFWeightField))),
             "TvTFWeightExpress");
    def.m_aFields.Add(s);
    def.m_aFields.Add(tv::FieldInText(pNet, m_strFNodeIDField));
    CTvRecordset* rs = m_pDatasetNetwork->Query(def);
    if (!rs)
        return -1.0;
    double dFT = -1.0;
    double dTF = -1.0;
    long nFromNode = 0;
    const bool bRead = !rs->IsBOF() && rs->GetRecordCount() >= 1;
    if (bRead) {
        rs->MoveFirst();
        COleVariant v;
        // A weight without a value closes that direction.
        if (rs->GetFieldValue("TvFTWeightExpress", v) && !tv::net::ToCost(v, dFT))
            dFT = -1.0;
        v.Clear();
        if (rs->GetFieldValue("TvTFWeightExpress", v) && !tv::net::ToCost(v, dTF))
            dTF = -1.0;
        v.Clear();
        rs->GetFieldValue(m_strFNodeIDField, v);
        nFromNode = tv::net::ToID(v);
    }
    m_pDatasetNetwork->ReleaseRecordset(rs);
    if (!bRead)
        return -1.0;

    // The cost of running from the stop to the chosen node (near) and to the
    // arc's other end (far). A reversed model costs the way toward the
    // centre, so each is the other direction of the arc.
    bool bChosenFrom = nNodeID == nFromNode;
    double wNear = bChosenFrom ? dTF : dFT;
    double wFar = bChosenFrom ? dFT : dTF;
    if (m_bReverse)
        std::swap(wNear, wFar);
    if (wNear < 0.0 && wFar < 0.0)
        return -1.0;
    if (wNear < 0.0) {
        // The chosen node cannot be reached from the stop: start at the
        // arc's other end instead.
        std::swap(wNear, wFar);
        bChosenFrom = !bChosenFrom;
        dPct = 100.0 - dPct;
        nNodeID = 0;
        for (int i = 0; i < m_ArcInfos.GetSize(); ++i) {
            if (m_ArcInfos[i].nArcID == nArcID) {
                nNodeID = bChosenFrom ? m_ArcInfos[i].nFNodeID : m_ArcInfos[i].nTNodeID;
                break;
            }
        }
    }
    const double L = dPct * wNear * 0.01;
    const double F = wFar < 0.0 ? -1.0 : (100.0 - dPct) * wFar * 0.01;

    if (dMaxCost < L) {
        // The budget ends inside the arc on the near side. Each side reaches
        // as far as its own direction's cost allows, within the arc.
        bInArc = true;
        const double p = bChosenFrom ? dPct : 100.0 - dPct;
        const double oNear = 100.0 * dMaxCost / wNear;
        const double oFar = wFar > 0.0 ? 100.0 * dMaxCost / wFar : (wFar < 0.0 ? 0.0 : 100.0);
        // The near side covers the whole budget, the far side at most what
        // running to the arc's end costs.
        const double dFarCost = wFar < 0.0 ? 0.0 : std::min(dMaxCost, F);
        if (bOutward) {
            // Two pieces from the stop: toward the chosen node and away from
            // it, their measures the cost spent from the stop.
            CGeoSection nearPiece;
            nearPiece.m_nLineID = nArcID;
            nearPiece.m_dFromPos = p;
            nearPiece.m_dToPos = Clamp100(bChosenFrom ? p - oNear : p + oNear);
            nearPiece.m_dFromMeasure = 0.0;
            nearPiece.m_dToMeasure = dMaxCost;
            route.Add(nearPiece);
            CGeoSection farPiece;
            farPiece.m_nLineID = nArcID;
            farPiece.m_dFromPos = p;
            farPiece.m_dToPos = Clamp100(bChosenFrom ? p + oFar : p - oFar);
            farPiece.m_dFromMeasure = 0.0;
            farPiece.m_dToMeasure = dFarCost;
            route.Add(farPiece);
        } else {
            CGeoSection section;
            section.m_nLineID = nArcID;
            section.m_dFromPos = Clamp100(bChosenFrom ? p - oNear : p - oFar);
            section.m_dToPos = Clamp100(bChosenFrom ? p + oFar : p + oNear);
            route.Add(section);
        }
        return dMaxCost + dFarCost;
    }
    const long nStart = FindIndex(nNodeID);
    if (nStart < 0) {
        PostError(13156, __LINE__);
        return -1.0;
    }
    if (!GetCoverSign(nStart, pState, pCost, dMaxCost, nArcID, L, F))
        return -1.0;
    return GetCoverRoute(pState, pCost, dMaxCost, route, nArcID);
}

void CTvNetworkAnalyst::WriteServiceOutputs(CGeoRoute& route, double dCost, unsigned char* pState)
{
    if (IsRoute() || IsRegion())
        GetGeoLineM(route, dCost);
    if (IsRegion()) {
        CArray<CGeoRegion, CGeoRegion&> regions;
        regions.SetSize(1);
        // Lines that give no outline give no region record; nor do lines on
        // one straight line, whose outline has no area (13101).
        if (GetCoverRegion(regions[0])) {
            if (CTvSpatialOperators::MakeValidRegion(regions[0]))
                GetRegion(regions);
            else
                PostError(13101, __LINE__);
        }
    }
    if (IsRoute())
        GetRoute(0);
    if (IsViaNode() && pState)
        GetServiceViaNode(pState);
    if (IsViaEdge())
        GetServiceViaEdge(route);
}

// ---------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetResultRegion(CGeoRegion& region)
{
    // An outline without area (lines on one straight line) is handed out
    // as an empty region.
    CGeoRegion made;
    const int nResult = GetCoverRegion(made);
    if (nResult) {
        if (!CTvSpatialOperators::MakeValidRegion(made))
            made.Empty();
        region = made;
    }
    if (!m_bObjectUse)
        ClearResultLines();
    return nResult;
}

int CTvNetworkAnalyst::GetCoverRegion(CGeoRegion& region)
{
    if (m_ResultLines.GetSize() == 0)
        return 0;
    CPoint2Ds ring;
    tv::net::PackageOfLines(m_ResultLines, ring);
    if (ring.GetSize() == 0)
        return 0;
    return region.MakePolygon(ring.GetData(), ring.GetSize(), 1, 1);
}

int CTvNetworkAnalyst::GetRegion(CArray<CGeoRegion, CGeoRegion&>& regions)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(m_pOutputDataSource);
    CDatasetVector* pRegion = FindOrMakeResultDataset(m_ResultInfo.m_strRegionName, CElemDatasetInfo::Region,
                                                      "Region_", &m_ResultInfo.m_strRegionName);
    if (!pRegion)
        return 0;
    CTvQueryDef def;
    CTvRecordset* rs = pRegion->Query(def);
    if (!rs)
        return 0;
    for (int i = 0; i < regions.GetSize(); ++i) {
        if (rs->AddNew(&regions[i], 0) < 0)
            continue;
        rs->Update();
    }
    pRegion->ReleaseRecordset(rs);
    pRegion->SaveInfo();
    pRegion->Close();
    return 1;
}

// ---------------------------------------------------------------------------
// Via records
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetServiceViaNode(unsigned char* pState)
{
    if (!pState)
        return 0;
    CDWordArray nodeIDs;
    const long n = std::min<long>(m_NodeIDs.GetSize(), m_AdjLists.GetSize());
    for (long j = 0; j < n; ++j)
        if ((pState[j] & kDone) && m_AdjLists[static_cast<int>(j)])
            nodeIDs.Add(static_cast<DWORD>(m_NodeIDs[static_cast<int>(j)]));
    return GetViaNode(nodeIDs);
}

int CTvNetworkAnalyst::GetServiceViaEdge(CGeoRoute& route)
{
    CDWordArray arcIDs;
    for (long i = 0; i < route.GetSectionCount(); ++i)
        arcIDs.Add(static_cast<DWORD>(route.GetSectionAt(i).m_nLineID));
    return GetViaEdge(arcIDs);
}

// ---------------------------------------------------------------------------
// The reached part of a search (no analysis calls these)
// ---------------------------------------------------------------------------
namespace {

// Calls visit(record) for every record between two nodes that a search
// reached (any bit of their cover state set), seen from each end.
void ForEachReachedRecord(AdjacencyRecordList* const* lists, long nNodes, const unsigned char* pState,
                          const std::function<void(const AdjacencyRecord&)>& visit)
{
    for (long j = 0; j < nNodes; ++j) {
        if (!pState[j] || !lists[j])
            continue;
        const AdjacencyRecordList* list = lists[j];
        for (int32_t r = 0; r < list->m_nCount; ++r) {
            const AdjacencyRecord& rec = list->m_pRecords[r];
            if (rec.nNeighbour < 0 || rec.nNeighbour >= nNodes || !pState[rec.nNeighbour])
                continue;
            visit(rec);
        }
    }
}

}  // namespace

int CTvNetworkAnalyst::GetCoverArcs(unsigned char* pState, CDWordArray& arcIDs, int /*nUnused*/)
{
    if (!pState)
        return 0;
    const long n = std::min<long>(m_NodeIDs.GetSize(), m_AdjLists.GetSize());
    // The array's own entries are ordered and thinned with the new ones.
    std::vector<DWORD> ids(arcIDs.GetData(), arcIDs.GetData() + arcIDs.GetSize());
    ForEachReachedRecord(m_AdjLists.GetData(), n, pState,
                         [&ids](const AdjacencyRecord& rec) { ids.push_back(static_cast<DWORD>(rec.nArcID)); });
    std::sort(ids.begin(), ids.end(), [](DWORD a, DWORD b) { return a > b; });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    arcIDs.SetSize(static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        arcIDs[static_cast<int>(i)] = ids[i];
    return 1;
}

double CTvNetworkAnalyst::GetCoverDist(unsigned char* pState, int /*nUnused*/)
{
    if (!pState)
        return 0.0;
    const long n = std::min<long>(m_NodeIDs.GetSize(), m_AdjLists.GetSize());
    double dSum = 0.0;
    ForEachReachedRecord(m_AdjLists.GetData(), n, pState,
                         [&dSum](const AdjacencyRecord& rec) { dSum += rec.dCost; });
    // Each arc was seen from both ends.
    return dSum / 2.0;
}

double CTvNetworkAnalyst::GetCoverResource(unsigned char* pState, double* pCost, int bFree)
{
    if (bFree) {
        delete[] pState;
        delete[] pCost;
    }
    return -1.0;
}
