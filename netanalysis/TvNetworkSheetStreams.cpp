// Stream direction and grade over several map sheets: the sources and
// outlets are named by node ID and sheet (or located from points), the
// walks and gradings run over the multi-sheet model, and every sheet gets
// new fields holding its arcs' (nodes') values.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/AnalysisProgress.h"
#include "netanalysis/TvRecordWrite.h"
#include "netanalysis/TvRiverWalk.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <memory>
#include <vector>

using tv::net::ToID;
using tv::net::WriteLongByID;

namespace {

const double kTolerance = 1e-10;

// The dataset of a sheet that holds its arcs, or with bNodes its nodes.
CDatasetVector* SheetPart(CDatasetVector* pSheet, bool bNodes)
{
    if (!pSheet)
        return nullptr;
    return bNodes ? pSheet->GetNodeDataset() : pSheet;
}

// A field name that no sheet's arc dataset (node dataset with bNodes) has:
// where a sheet has the name, the sheet's free variant replaces it and the
// check starts again from the first sheet. The names found taken are kept
// out of later variants, so every round moves to a name not tried before.
// Empty when no free name turns up (a sheet whose fields cannot be read).
CString FreeFieldName(const CArray<CDatasetVector*, CDatasetVector*>& sheets, const CString& strName, bool bNodes)
{
    CString name = strName;
    CStringArray taken;
    for (int i = 0, rounds = 0; i < sheets.GetSize();) {
        CDatasetVector* ds = SheetPart(sheets[i], bNodes);
        if (!ds || ds->IsAvailableFieldName(name)) {
            ++i;
            continue;
        }
        if (++rounds > 1000)
            return CString();
        taken.Add(name);
        name = ds->GetUnoccupiedFieldName(name, &taken);
        i = 0;
    }
    return name;
}

// Makes the Long field (size 4, with its default value) in the arc dataset
// (node dataset with bNodes) of every sheet; false when a sheet lacks the
// dataset or the field cannot be made.
bool CreateLongFields(const CArray<CDatasetVector*, CDatasetVector*>& sheets, const CString& strName,
                      const char* pszDefault, bool bNodes)
{
    for (int i = 0; i < sheets.GetSize(); ++i) {
        CDatasetVector* ds = SheetPart(sheets[i], bNodes);
        if (!ds)
            return false;
        tv::DatasetInUse use(ds);
        CTvFieldInfo info;
        info.m_strName = strName;
        info.m_nType = dbLong;
        info.m_lSize = 4;
        info.m_bAllowZeroLength = FALSE;
        info.m_strDefaultValue = pszDefault;
        if (!ds->CreateField(info))
            return false;
    }
    return true;
}

// The sources (type 0) and outlets (type 1) among points, each the node
// nearest it; points without a node and other types are passed over.
// false for lists of unequal length, no points, no sheets, or when neither
// a source nor an outlet is found.
bool LocateStarts(CTvNetworkAnalyst& analyst, CPoint2Ds& points, CDWordArray& types, CDWordArray& sourceIDs,
                  CDWordArray& sourceSheets, CDWordArray& outletIDs, CDWordArray& outletSheets)
{
    CArray<CDatasetVector*, CDatasetVector*> sheets;
    analyst.GetDtNetWorks(sheets);
    if (points.GetSize() != types.GetSize() || points.GetSize() == 0 || sheets.GetSize() == 0)
        return false;
    for (int i = 0; i < points.GetSize(); ++i) {
        long nNodeID = -1, nSheet = -1;
        if (!analyst.DMGetPntInfo(points[i], nNodeID, nSheet))
            continue;
        if (types[i] == 0) {
            sourceIDs.Add(static_cast<DWORD>(nNodeID));
            sourceSheets.Add(static_cast<DWORD>(nSheet));
        } else if (types[i] == 1) {
            outletIDs.Add(static_cast<DWORD>(nNodeID));
            outletSheets.Add(static_cast<DWORD>(nSheet));
        }
    }
    return sourceIDs.GetSize() + outletIDs.GetSize() > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locating a node
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMGetPntInfo(const CPoint2D& pnt, long& nNodeID, long& nSheet)
{
    nNodeID = -1;
    nSheet = -1;
    bool bFound = false;
    double dBest = 0.0;
    long nBestID = -1, nBestSheet = -1;
    for (int s = 0; s < m_DtNetWorks.GetSize(); ++s) {
        CDatasetVector* pSheet = m_DtNetWorks[s];
        if (!pSheet)
            continue;
        const CRect2D rc = pSheet->GetBounds();
        if (!rc.PtInRect(pnt))
            continue;
        CDatasetVector* pNodes = pSheet->GetNodeDataset();
        if (!pNodes)
            continue;
        tv::DatasetInUse use(pNodes);
        CTvQueryDef def;
        def.m_nQueryType = CTvQueryDef::QueryBounds;
        def.m_lOptions = CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes;
        def.m_nCursorType = CTvQueryDef::CursorStatic;
        def.m_rcBounds = rc;
        tv::HeldRecordset rs(pNodes, pNodes->Query(def));
        if (!rs)
            return 0;
        // A sheet without nodes has no answer; another sheet may.
        if (rs->IsBOF() || rs->GetRecordCount() < 1)
            continue;
        CElemGeometry* pGeo = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            if (!rs->GetGeometry(pGeo))
                continue;
            const CGeoPoint* pPoint = dynamic_cast<const CGeoPoint*>(pGeo);
            if (!pPoint)
                continue;
            const double d = CTvOperator::Distance(pPoint->GetPoint2D(), pnt);
            if (bFound && !(d < dBest))
                continue;
            COleVariant v;
            rs->GetFieldValue(m_strNodeIDField, v);
            bFound = true;
            dBest = d;
            nBestID = ToID(v);
            nBestSheet = s;
        }
        delete pGeo;
    }
    if (!bFound)
        return 0;
    nNodeID = nBestID;
    nSheet = nBestSheet;
    return 1;
}

// ---------------------------------------------------------------------------
// Direction
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMBuildSingleDirection(long nStartIndex, long nKind, CDWordArray& directions)
{
    const long nNodes = m_DMAdjLists.GetSize();
    const long nArcs = m_DMArcInfos.GetSize();
    tv::river::UnreachedDirections(directions, nArcs);
    if (nStartIndex < 0 || nStartIndex >= nNodes || !m_DMAdjLists[static_cast<int>(nStartIndex)])
        return 0;
    // A node and its partner are one point of the river: the walk crosses
    // between them by links that carry no arc.
    tv::river::Adjacency adj;
    if (!DMWalkAdjacency(false, adj))
        return 0;
    tv::river::Walk walk(adj, nArcs + nNodes);
    const bool bSource = nKind == 0;
    walk.Run(nStartIndex, true, [&](long, long nb, long k) {
        if (k >= nArcs)
            return;
        // Away from a source, towards an outlet: the entered node is the
        // arc's to-node (from-node) in the arc's sheet.
        const tagArcInfo& arc = m_DMArcInfos[static_cast<int>(k)];
        const int s = DMFindDtIndexByArcIndex(k);
        const bool bAlong = DMFindIndex(bSource ? arc.nTNodeID : arc.nFNodeID, s) == nb;
        directions[static_cast<int>(k)] = bAlong ? 0 : 1;
    });
    for (long k = 0; k < nArcs; ++k)
        if (walk.onLoop[static_cast<size_t>(k)] == 2)
            directions[static_cast<int>(k)] = 2;
    return 1;
}

int CTvNetworkAnalyst::DMBuildDirection(CDWordArray& sourceIDs, CDWordArray& sourceSheets, CDWordArray& outletIDs,
                                        CDWordArray& outletSheets, const CString& strDirectionField,
                                        const CString& strNodeTypeField, int bProgress)
{
    if (sourceIDs.GetSize() != sourceSheets.GetSize() || outletIDs.GetSize() != outletSheets.GetSize())
        return 0;
    const long nStarts = sourceIDs.GetSize() + outletIDs.GetSize();
    if (nStarts == 0 || m_DtNetWorks.GetSize() == 0 || strDirectionField.IsEmpty() || strNodeTypeField.IsEmpty())
        return 0;
    tv::net::AnalysisProgress progress(bProgress != 0, 13288, 13294);
    m_bReBuildDMatrix = 1;
    if (!DMCreateAdjMatrix(0, progress.Dialog()))
        return 0;
    progress.Pos(85);
    const long nNodes = m_DMAdjLists.GetSize();
    const long nArcs = m_DMArcInfos.GetSize();
    tv::river::DirectionTotals directions(nNodes, nArcs);
    const std::vector<long>& totals = directions.totals;
    const std::vector<long>& types = directions.types;
    long nDone = 0;
    auto run = [&](const CDWordArray& ids, const CDWordArray& sheets, long nKind, long nType) {
        for (int i = 0; i < ids.GetSize(); ++i) {
            const long idx = DMFindIndex(static_cast<int32_t>(ids[i]), static_cast<int>(static_cast<int32_t>(sheets[i])));
            CDWordArray walk;
            if (idx < 0 || idx >= nNodes || !DMBuildSingleDirection(idx, nKind, walk))
                return false;
            directions.Add(idx, nType, walk);
            progress.Pos(static_cast<int>(85 + (10 * nDone) / nStarts));
            ++nDone;
        }
        return true;
    };
    if (!run(sourceIDs, sourceSheets, 0, 1) || !run(outletIDs, outletSheets, 1, 2))
        return 0;

    // New fields in every sheet, under names that no sheet has yet.
    const CString strDirection = FreeFieldName(m_DtNetWorks, strDirectionField, false);
    const CString strNodeType = FreeFieldName(m_DtNetWorks, strNodeTypeField, true);
    if (strDirection.IsEmpty() || strNodeType.IsEmpty() || !CreateLongFields(m_DtNetWorks, strDirection, "3", false) ||
        !CreateLongFields(m_DtNetWorks, strNodeType, "0", true))
        return 0;
    progress.Message(13290);
    progress.Pos(95);
    // Every value goes to the record holding its arc's (node's) ID in its
    // own sheet.
    const tagArcInfo* arcs = m_DMArcInfos.GetData();
    for (int s = 0; s < m_DtNetWorks.GetSize(); ++s) {
        CDatasetVector* pSheet = m_DtNetWorks[s];
        tv::DatasetInUse use(pSheet);
        if (!WriteLongByID(pSheet, m_strArcIDField, strDirection, [&](long id, long& value) {
                const long k = DMFindIndex(m_DMArcStarts, id, s, arcs, nArcs);
                if (k < 0 || k >= nArcs)
                    return false;
                value = totals[static_cast<size_t>(k)];
                return true;
            }))
            return 0;
        CDatasetVector* pNodes = pSheet->GetNodeDataset();
        tv::DatasetInUse useNodes(pNodes);
        if (!WriteLongByID(pNodes, m_strNodeIDField, strNodeType, [&](long id, long& value) {
                const long n = DMFindIndex(id, s);
                if (n < 0 || n >= nNodes)
                    return false;
                value = types[static_cast<size_t>(n)];
                return true;
            }))
            return 0;
    }
    return 1;
}

int CTvNetworkAnalyst::DMBuildDirection(CPoint2Ds& points, CDWordArray& types, const CString& strDirectionField,
                                        const CString& strNodeTypeField, int bProgress)
{
    CDWordArray sourceIDs, sourceSheets, outletIDs, outletSheets;
    if (!LocateStarts(*this, points, types, sourceIDs, sourceSheets, outletIDs, outletSheets))
        return 0;
    return DMBuildDirection(sourceIDs, sourceSheets, outletIDs, outletSheets, strDirectionField, strNodeTypeField,
                            bProgress);
}

// ---------------------------------------------------------------------------
// Grade
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMBuildSingleGrade(long nStartIndex, TvTraceType nKind, CArray<long, long>& grades, int bIgnore)
{
    // A source is graded downstream, an outlet upstream.
    const int nType = nKind == TraceUpstream ? TraceDownstream : TraceUpstream;
    if (DMTraceSearch(nStartIndex, nType, bIgnore, nullptr, nullptr) < 0) {
        DMReleaseMemory();
        return 0;
    }
    const long nNodes = m_DMAdjLists.GetSize();
    const long nArcs = m_DMArcInfos.GetSize();
    if (grades.GetSize() != nArcs) {
        grades.SetSize(nArcs);
        for (long k = 0; k < nArcs; ++k)
            grades[static_cast<int>(k)] = 0;
    }
    // The nodes reached with a positive weight, heaviest first: the
    // cheapest-first search over the stored weights leaves each node's
    // path weight as its cost, so the heaviest path ends at the first.
    const double* cost = m_pNodeCost;
    std::vector<long> order;
    for (long i = 0; i < nNodes; ++i)
        if (cost[i] >= kTolerance)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [cost](long a, long b) { return cost[a] > cost[b]; });
    std::vector<unsigned char> marked(static_cast<size_t>(nNodes), 0);
    // The arc into a node, -1 for a partner crossing (it carries no arc).
    auto arcOf = [this, nArcs](long n) {
        const long k = m_pPrevArc[n];
        return k >= 0 && k < nArcs ? k : -1;
    };
    // The previous node, -1 at the start (or for a chain that does not lead
    // there: a walk takes at most as many steps as there are nodes).
    auto prevOf = [this, nStartIndex, nNodes](long n) {
        const long p = m_pPrevNode[n];
        return n == nStartIndex || p < 0 || p >= nNodes ? -1L : p;
    };
    if (!order.empty()) {
        // The main stream: the path to the heaviest end.
        long steps = 0;
        for (long n = order.front(); n >= 0 && n != nStartIndex && steps <= nNodes; n = prevOf(n), ++steps) {
            marked[static_cast<size_t>(n)] = 1;
            const long k = arcOf(n);
            if (k >= 0)
                grades[static_cast<int>(k)] = 1;
        }
    }
    // The branches, heaviest first: one grade above the stream they join,
    // 2 when they reach the start itself.
    for (size_t i = 1; i < order.size(); ++i) {
        const long node = order[i];
        if (marked[static_cast<size_t>(node)])
            continue;
        std::vector<long> collected;
        long g = 1;
        long steps = 0;
        for (long n = node; n >= 0 && n != nStartIndex && steps <= nNodes; n = prevOf(n), ++steps) {
            const long k = arcOf(n);
            if (k >= 0 && grades[static_cast<int>(k)] > 0) {
                g = grades[static_cast<int>(k)];
                break;
            }
            marked[static_cast<size_t>(n)] = 1;
            if (k >= 0)
                collected.push_back(k);
        }
        for (long k : collected)
            grades[static_cast<int>(k)] = g + 1;
    }
    DMReleaseMemory();
    return 1;
}

int CTvNetworkAnalyst::DMBuildGrade(CDWordArray& sourceIDs, CDWordArray& sourceSheets, CDWordArray& outletIDs,
                                    CDWordArray& outletSheets, const CString& strGradeField, int /*nUnused*/,
                                    int bProgress)
{
    if (sourceIDs.GetSize() != sourceSheets.GetSize() || outletIDs.GetSize() != outletSheets.GetSize())
        return 0;
    const long nStarts = sourceIDs.GetSize() + outletIDs.GetSize();
    if (nStarts == 0 || m_DtNetWorks.GetSize() == 0 || strGradeField.IsEmpty())
        return 0;
    tv::net::AnalysisProgress progress(bProgress != 0, 13288, 13294);
    m_bReBuildDMatrix = 1;
    if (!DMCreateAdjMatrix(1, progress.Dialog()))
        return 0;
    progress.Pos(85);
    const long nArcs = m_DMArcInfos.GetSize();
    CArray<long, long> grades;
    grades.SetSize(nArcs);
    for (long k = 0; k < nArcs; ++k)
        grades[static_cast<int>(k)] = -1;
    long nDone = 0;
    auto run = [&](const CDWordArray& ids, const CDWordArray& sheets, TvTraceType nKind) {
        for (int i = 0; i < ids.GetSize(); ++i) {
            const long idx = DMFindIndex(static_cast<int32_t>(ids[i]), static_cast<int>(static_cast<int32_t>(sheets[i])));
            if (idx < 0 || !DMBuildSingleGrade(idx, nKind, grades, 1))
                return false;
            progress.Pos(static_cast<int>(85 + (10 * nDone) / nStarts));
            ++nDone;
        }
        return true;
    };
    // Sources first (graded downstream), then outlets (upstream).
    if (!run(sourceIDs, sourceSheets, TraceUpstream) || !run(outletIDs, outletSheets, TraceDownstream))
        return 0;

    const CString strGrade = FreeFieldName(m_DtNetWorks, strGradeField, false);
    if (strGrade.IsEmpty() || !CreateLongFields(m_DtNetWorks, strGrade, "-1", false))
        return 0;
    progress.Message(13290);
    progress.Pos(95);
    const tagArcInfo* arcs = m_DMArcInfos.GetData();
    for (int s = 0; s < m_DtNetWorks.GetSize(); ++s) {
        CDatasetVector* pSheet = m_DtNetWorks[s];
        tv::DatasetInUse use(pSheet);
        if (!WriteLongByID(pSheet, m_strArcIDField, strGrade, [&](long id, long& value) {
                const long k = DMFindIndex(m_DMArcStarts, id, s, arcs, nArcs);
                if (k < 0 || k >= nArcs)
                    return false;
                const long g = grades[static_cast<int>(k)];
                value = g > 0 ? g : -1;
                return true;
            }))
            return 0;
    }
    return 1;
}

int CTvNetworkAnalyst::DMBuildGrade(CPoint2Ds& points, CDWordArray& types, const CString& strGradeField, int nUnused,
                                    int bProgress)
{
    CDWordArray sourceIDs, sourceSheets, outletIDs, outletSheets;
    if (!LocateStarts(*this, points, types, sourceIDs, sourceSheets, outletIDs, outletSheets))
        return 0;
    return DMBuildGrade(sourceIDs, sourceSheets, outletIDs, outletSheets, strGradeField, nUnused, bProgress);
}
