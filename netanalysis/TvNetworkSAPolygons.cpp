// Service areas of a list of centres, each on its own, turned into
// polygons of the configured kind (outline, trimmed or detailed), made
// disjoint when asked, and written to the region dataset in one pass with
// the covered cost and the per-route counts.
#include "network/TvNetworkAnalyst.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "netanalysis/AnalysisProgress.h"
#include "network/GeoRoute.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/TvSpatialOperators.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <cmath>

namespace {

constexpr double kTol = 1e-10;
constexpr unsigned int kTitleServiceArea = 13229;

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

// Whether the dataset has a field of that name and type.
bool HasFieldOfType(CDatasetVector* ds, const CString& strName, short nType)
{
    CTvFieldInfo info;
    return ds->GetFieldInfo(strName, info, 4) && info.m_nType == nType;
}

}  // namespace

// ---------------------------------------------------------------------------
// List forms
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::FindServiceAreaEx(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                                         CArray<double, double>& results, int bDirection, int bProgress)
{
    return ServiceAreaList(&centerIDs, nullptr, centerIDs.GetSize(), maxCosts, results, bDirection, bProgress);
}

int CTvNetworkAnalyst::FindServiceAreaEx(CPoint2Ds& points, CArray<double, double>& maxCosts,
                                         CArray<double, double>& results, int bDirection, int bProgress)
{
    return ServiceAreaList(nullptr, &points, points.GetSize(), maxCosts, results, bDirection, bProgress);
}

int CTvNetworkAnalyst::ServiceAreaList(const CDWordArray* pCenterIDs, CPoint2Ds* pPoints, long n,
                                       const CArray<double, double>& maxCosts, CArray<double, double>& results,
                                       int bDirection, int bProgress)
{
    if (n == 0 || n != maxCosts.GetSize())
        return 0;
    results.RemoveAll();
    ClearResultLines();
    m_SectionLines.RemoveAll();
    m_SectionLineIndex.RemoveAll();
    m_SectionLineMarks.RemoveAll();
    m_SectionEndNodes.RemoveAll();
    m_RouteExtraTotals.RemoveAll();
    m_ViaNodeCounts.RemoveAll();
    m_ViaEdgeCounts.RemoveAll();

    tv::net::AnalysisProgress progress(bProgress != 0, kTitleServiceArea);
    CArray<CGeoRegion, CGeoRegion&> regions;
    for (long i = 0; i < n; ++i) {
        progress.Pos(static_cast<int>(50 * i / n));
        CGeoRegion region;
        const double dCost =
            pCenterIDs ? FindServiceAreaEx(static_cast<long>(static_cast<int32_t>((*pCenterIDs)[i])), maxCosts[i],
                                           region, bDirection, 0)
                       : FindServiceAreaEx((*pPoints)[i], maxCosts[i], region, bDirection, 0);
        if (dCost < 0.0)
            return 0;
        results.Add(dCost);
        regions.Add(region);
    }
    progress.Pos(50);
    int nResult = 1;
    if (IsRegion()) {
        if (m_bIsDisjoined)
            nResult = GetDisjoinPolygon(regions, progress.Dialog());
        GetRegionEx(regions, results);
    }
    return nResult;
}

// ---------------------------------------------------------------------------
// One centre
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::FindServiceAreaEx(long nNodeID, double dMaxCost, CGeoRegion& region, int bDirection,
                                            int bProgress)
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
    tv::net::AnalysisProgress progress(bProgress != 0, kTitleServiceArea);
    MatchServiceDirection(bDirection);
    ClearResultLines();

    const long nStart = FindIndex(nNodeID);
    CoverArrays cover;
    CGeoRoute route;
    if (nStart < 0 || !GetCoverSign(nStart, cover.state, cover.cost, dMaxCost, -1, -1.0, -1.0))
        return -1.0;
    const double dResult = GetCoverRoute(cover.state, cover.cost, dMaxCost, route, -1);
    if (dResult < 0.0)
        return -1.0;
    progress.Message(13228);
    progress.Pos(50);
    if (IsRoute() || IsRegion())
        GetGeoLineM(route, dResult);
    if (IsRegion() && !GetCoverRegionEx(region, dMaxCost))
        return -1.0;
    if (IsRoute())
        GetRoute(0);
    if (IsViaNode())
        GetServiceViaNode(cover.state);
    if (IsViaEdge())
        GetServiceViaEdge(route);
    progress.Pos(100);
    return dResult;
}

double CTvNetworkAnalyst::FindServiceAreaEx(const CPoint2D& pnt, double dMaxCost, CGeoRegion& region, int bDirection,
                                            int bProgress)
{
    if (!m_pDatasetNetwork) {
        TvGetLogManageObj()->StoreItem(13238, TV_LOG_ARGUMENT);
        return -1.0;
    }
    if (!(dMaxCost >= kTol))
        return -1.0;
    tv::net::AnalysisProgress progress(bProgress != 0, kTitleServiceArea);
    MatchServiceDirection(bDirection);
    ClearResultLines();

    CoverArrays cover;
    CGeoRoute route;
    bool bInArc = false;
    // A point that cannot be snapped, or an arc that cannot be run from it,
    // writes nothing.
    const double dResult = PointServiceRoute(pnt, dMaxCost, route, true, bInArc, cover.state, cover.cost);
    if (dResult < 0.0)
        return -1.0;
    progress.Message(13228);
    progress.Pos(50);
    if (IsRoute() || IsRegion())
        GetGeoLineM(route, dResult);
    // A point centre whose polygon cannot be made (its covered lines have
    // no area, or a walk along them does not close) keeps its place in the
    // list with an empty polygon. Inside the stop's arc it then gives 0.0,
    // after its route and before its via edges; otherwise its result, with
    // every output.
    if (IsRegion() && !GetCoverRegionEx(region, dMaxCost)) {
        region = CGeoRegion();
        if (bInArc) {
            if (IsRoute())
                GetRoute(0);
            return 0.0;
        }
    }
    if (IsRoute())
        GetRoute(0);
    if (IsViaNode() && !bInArc)
        GetServiceViaNode(cover.state);
    if (IsViaEdge())
        GetServiceViaEdge(route);
    progress.Pos(100);
    return dResult;
}

// ---------------------------------------------------------------------------
// The polygon and the region records
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetCoverRegionEx(CGeoRegion& region, double dMaxCost)
{
    int nMade = 0;
    switch (m_nPolygonType) {
    case SAPolygonOutline:
        nMade = GetCoverRegion(region);
        break;
    case SAPolygonTrimmed:
        nMade = GetTrimPolygon(region, 0);
        break;
    case SAPolygonDetailed:
        nMade = GetDetailedPolygon(region, dMaxCost, 0);
        break;
    default:
        return 0;
    }
    if (!nMade)
        return 0;
    // Covered lines on one straight line have an outline without area, and
    // the detailed outline, drawn onto the covered lines, can fold back
    // along a line or cross itself. Such rings are rebuilt from their
    // even-odd area; a polygon with no area left cannot be stored.
    if (!CTvSpatialOperators::MakeValidRegion(region)) {
        PostError(13101, __LINE__);
        return 0;
    }
    return 1;
}

double CTvNetworkAnalyst::GetTrimDistance() { return m_dTrimMaxDis / std::exp(m_dTrimDisPara * m_dTrimDisPara); }

int CTvNetworkAnalyst::GetRegionEx(CArray<CGeoRegion, CGeoRegion&>& regions, CArray<double, double>& costs)
{
    const long n = regions.GetSize();
    if (costs.GetSize() != n || !m_pOutputDataSource)
        return 0;
    CDatasetVector* pRegion = FindOrMakeResultDataset(m_ResultInfo.m_strRegionName, CElemDatasetInfo::Region,
                                                      "Region_", &m_ResultInfo.m_strRegionName);
    if (!pRegion)
        return 0;
    const CString& strExtra = m_ResultInfo.m_strExtraField;
    const bool bExtra = !strExtra.IsEmpty() && m_RouteExtraTotals.GetSize() == n;
    const bool bNodes = m_ViaNodeCounts.GetSize() == n;
    const bool bEdges = m_ViaEdgeCounts.GetSize() == n;
    if (!HasFieldOfType(pRegion, "Cost", dbDouble))
        CTvEngToolKit::CreateValidField(pRegion, "Cost", dbDouble, 8, 0);
    if (bExtra && !HasFieldOfType(pRegion, strExtra, dbDouble))
        CTvEngToolKit::CreateValidField(pRegion, strExtra, dbDouble, 8, 0);
    if (bNodes && !HasFieldOfType(pRegion, "ViaNodeCount", dbLong))
        CTvEngToolKit::CreateValidField(pRegion, "ViaNodeCount", dbLong, 4, 0);
    if (bEdges && !HasFieldOfType(pRegion, "ViaEageCount", dbLong))
        CTvEngToolKit::CreateValidField(pRegion, "ViaEageCount", dbLong, 4, 0);

    tv::WriteTransaction trans(pRegion);
    CTvQueryDef def;
    tv::HeldRecordset rs(pRegion, pRegion->Query(def));
    if (!rs)
        return 0;
    for (long i = 0; i < n; ++i) {
        if (rs->AddNew(&regions[i], 0) < 0)
            continue;
        rs->SetFieldValue("Cost", COleVariant(costs[i]));
        if (bExtra)
            rs->SetFieldValue(strExtra, COleVariant(m_RouteExtraTotals[i]));
        if (bNodes)
            rs->SetFieldValue("ViaNodeCount", COleVariant(m_ViaNodeCounts[i]));
        if (bEdges)
            rs->SetFieldValue("ViaEageCount", COleVariant(m_ViaEdgeCounts[i]));
        rs->Update();
    }
    rs.Release();
    pRegion->SaveInfo();
    pRegion->Close();
    return 1;
}
