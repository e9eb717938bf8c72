// River tracing over the multi-sheet model: traces up and down the stream
// across sheet boundaries, the farthest source or outlet, common ancestors,
// connected pieces, loops and the loop check. Nodes and arcs are named by
// their ID with their sheet index.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/AnalysisProgress.h"
#include "netanalysis/TvRiverWalk.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "vector/DatasetVector.h"

#include <optional>
#include <vector>

using tv::net::AnalysisProgress;
using tv::net::ToID;

namespace {

// Collected lists grow in large steps.
constexpr int kCollectStep = 8192;

long Id(const CDWordArray& a, int i) { return static_cast<long>(static_cast<int32_t>(a[i])); }

bool SameLength(const CDWordArray& ids, const CDWordArray& sheets)
{
    return ids.GetSize() > 0 && ids.GetSize() == sheets.GetSize();
}

}  // namespace

// ---------------------------------------------------------------------------
// Openings
// ---------------------------------------------------------------------------
// The dialog is made only once the arguments pass, and lives as long as the
// opening, so that it stays up over the member's whole work.
class CTvNetworkAnalyst::DMTraceOpening {
public:
    DMTraceOpening(CTvNetworkAnalyst& analyst, int bProgress) : m_analyst(analyst), m_bShow(bProgress != 0) {}

    // Members that search from nodes: the dialog (first message and create
    // flag as given), the trace lists built under it, then nMessage and 85
    // after a build or 10 when the lists were ready.
    bool Nodes(UINT nFirstMessage, int nCreateFlag, UINT nMessage)
    {
        m_bBuilds = m_analyst.m_bReBuildDMatrix || m_analyst.m_nDMKind != 1;
        if (!Build(nFirstMessage, nCreateFlag))
            return false;
        m_progress->Message(nMessage);
        m_progress->Pos(m_bBuilds ? 85 : 10);
        return true;
    }
    // Members that hand their work on: the dialog, the lists, then 85.
    bool HandOn()
    {
        if (!Build(13292, 0))
            return false;
        m_progress->Pos(85);
        return true;
    }
    // The node an arc-started trace starts from, after HandOn; -1 when the
    // lists fail, the joined arc tables disagree or the arc is not in the
    // sheet.
    long StartOfArc(long nArcID, long nSheet, TvTraceType nType)
    {
        if (!HandOn())
            return -1;
        if (m_analyst.m_DMArcInfos.GetSize() != m_analyst.m_DMArcDirections.GetSize())
            return -1;
        long k = -1;
        return m_analyst.DMStartOfArc(nArcID, nSheet, nType, k);
    }
    // The arcs' end nodes into nodes and nodeSheets, after HandOn; false for
    // lists of unequal length or none (no dialog then), failed lists or an
    // arc not found in its sheet.
    bool EndsOfArcs(const CDWordArray& arcIDs, const CDWordArray& sheets, bool bBothEnds)
    {
        return SameLength(arcIDs, sheets) && HandOn() &&
               m_analyst.DMArcEnds(arcIDs, sheets, bBothEnds, nodes, nodeSheets);
    }
    // Whether Nodes found the lists due for a build.
    bool Builds() const { return m_bBuilds; }
    AnalysisProgress& Progress() { return *m_progress; }

    CDWordArray nodes;
    CDWordArray nodeSheets;

private:
    bool Build(UINT nFirstMessage, int nCreateFlag)
    {
        m_progress.emplace(m_bShow, 13291, nFirstMessage, nCreateFlag);
        return m_analyst.DMCreateAdjMatrix(1, m_progress->Dialog()) != 0;
    }

    CTvNetworkAnalyst& m_analyst;
    const bool m_bShow;
    bool m_bBuilds = false;
    std::optional<AnalysisProgress> m_progress;
};

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMTraceEx(long nNodeID, long nSheet, TvTraceType nType, CDWordArray& resultIDs,
                                 CDWordArray& resultSheets, int bFlag, int bProgress)
{
    DMTraceOpening open(*this, bProgress);
    if (!open.Nodes(13292, 0, nType == TraceDownstream ? 13298 : 13299))
        return 0;
    CDWordArray ids;
    CDWordArray sheets;
    ids.SetSize(0, kCollectStep);
    sheets.SetSize(0, kCollectStep);
    const int nFound = DMTraceSearch(DMFindIndex(nNodeID, static_cast<int>(nSheet)), nType, bFlag, &ids, &sheets);
    DMReleaseMemory();
    if (nFound < 0)
        return 0;
    ids.FreeExtra();
    sheets.FreeExtra();
    return DMGetTraceResult(ids, sheets, resultIDs, resultSheets, 0) ? 1 : 0;
}

int CTvNetworkAnalyst::DMTraceFromArc(long nArcID, long nSheet, TvTraceType nType, CDWordArray& resultIDs,
                                      CDWordArray& resultSheets, int bFlag, int bProgress)
{
    DMTraceOpening open(*this, bProgress);
    const long nStart = open.StartOfArc(nArcID, nSheet, nType);
    if (nStart < 0)
        return 0;
    return DMTraceEx(nStart, nSheet, nType, resultIDs, resultSheets, bFlag, 0);
}

int CTvNetworkAnalyst::DMTraceSourceEx(long nNodeID, long nSheet, TvTraceType nType, CDWordArray& resultIDs,
                                       CDWordArray& resultSheets, long& nSourceID, long& nSourceSheet, int bFlag,
                                       int bProgress)
{
    DMTraceOpening open(*this, bProgress);
    if (!open.Nodes(13300, 1, nType == TraceDownstream ? 13301 : 13300))
        return 0;
    AnalysisProgress& progress = open.Progress();
    const long nStart = DMFindIndex(nNodeID, static_cast<int>(nSheet));
    if (DMTraceSearch(nStart, nType, bFlag, nullptr, nullptr) < 0) {
        DMReleaseMemory();
        return 0;
    }
    // The farthest node: the greatest cost, the first in joined order on a
    // tie (a node and its partner share their cost).
    const long nNodes = m_nWorkSize < m_DMNodeIDs.GetSize() ? m_nWorkSize : m_DMNodeIDs.GetSize();
    long nBest = -1;
    double dBest = 0.0;
    for (long n = 0; n < nNodes; ++n)
        if (m_pNodeCost[n] > dBest) {
            dBest = m_pNodeCost[n];
            nBest = n;
        }
    progress.Pos(90);
    CDWordArray ids;
    CDWordArray sheets;
    if (nBest >= 0) {
        // From the farthest node back to the start; partner crossings carry
        // no arc.
        long n = nBest;
        for (long nSteps = 0; n != nStart && n >= 0 && nSteps < nNodes; ++nSteps) {
            const long k = m_pPrevArc[n];
            if (k >= 0 && k < m_DMArcInfos.GetSize()) {
                ids.Add(static_cast<DWORD>(m_DMArcInfos[static_cast<int>(k)].nArcID));
                sheets.Add(static_cast<DWORD>(DMFindDtIndexByArcIndex(k)));
            }
            n = m_pPrevNode[n];
        }
    }
    DMReleaseMemory();
    progress.Message(13279);
    progress.Pos(95);
    // With no node beyond the start the start is its own source and the
    // path is empty (the caller's lists do not keep what they held).
    if (!DMGetTraceResult(ids, sheets, resultIDs, resultSheets, 0))
        return 0;
    if (nBest >= 0) {
        nSourceID = static_cast<long>(static_cast<int32_t>(m_DMNodeIDs[static_cast<int>(nBest)]));
        nSourceSheet = DMFindDtIndex(static_cast<int>(nBest));
    } else {
        nSourceID = nNodeID;
        nSourceSheet = nSheet;
    }
    progress.Pos(100);
    return 1;
}

int CTvNetworkAnalyst::DMTraceSourceFromArc(long nArcID, long nSheet, TvTraceType nType, CDWordArray& resultIDs,
                                            CDWordArray& resultSheets, long& nSourceID, long& nSourceSheet, int bFlag,
                                            int bProgress)
{
    DMTraceOpening open(*this, bProgress);
    const long nStart = open.StartOfArc(nArcID, nSheet, nType);
    if (nStart < 0)
        return 0;
    return DMTraceSourceEx(nStart, nSheet, nType, resultIDs, resultSheets, nSourceID, nSourceSheet, bFlag, 0);
}

// ---------------------------------------------------------------------------
// Common ancestors
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMFindCommonAncestors(CDWordArray& nodeIDs, CDWordArray& sheets, TvTraceType nType,
                                             CDWordArray& resultIDs, CDWordArray& resultSheets, int bFlag,
                                             int bProgress)
{
    if (!SameLength(nodeIDs, sheets))
        return 0;
    DMTraceOpening open(*this, bProgress);
    if (!open.Nodes(13292, 0, nType == TraceDownstream ? 13296 : 13297))
        return 0;
    AnalysisProgress& progress = open.Progress();
    // The pairs {arc ID, sheet} every trace so far has met.
    std::vector<tagIndex> common;
    CArray<long, long> positions;
    for (int i = 0; i < nodeIDs.GetSize(); ++i) {
        CDWordArray ids;
        CDWordArray idSheets;
        ids.SetSize(0, kCollectStep);
        idSheets.SetSize(0, kCollectStep);
        const long nStart = DMFindIndex(Id(nodeIDs, i), static_cast<int>(Id(sheets, i)));
        const int nFound = DMTraceSearch(nStart, nType, bFlag, &ids, &idSheets);
        DMReleaseMemory();
        if (nFound < 0)
            return 0;
        if (i == 0) {
            common.reserve(static_cast<size_t>(ids.GetSize()));
            for (int j = 0; j < ids.GetSize(); ++j)
                common.push_back({static_cast<int32_t>(ids[j]), static_cast<int32_t>(idSheets[j])});
            continue;
        }
        q_Sort(common.data(), static_cast<long>(common.size()));
        std::vector<tagIndex> next;
        for (int j = 0; j < ids.GetSize(); ++j) {
            const int32_t nArcID = static_cast<int32_t>(ids[j]);
            const int32_t nArcSheet = static_cast<int32_t>(idSheets[j]);
            if (FindIndexEx(nArcID, common.data(), static_cast<long>(common.size()), positions) != 1)
                continue;
            for (int p = 0; p < positions.GetSize(); ++p)
                if (common[static_cast<size_t>(positions[p])].nPos == nArcSheet) {
                    next.push_back({nArcID, nArcSheet});
                    break;
                }
        }
        common.swap(next);
    }
    progress.Message(13279);
    progress.Pos(90);
    // An empty common set gives an empty result, not the caller's old one.
    CDWordArray ids;
    CDWordArray idSheets;
    for (const tagIndex& t : common) {
        ids.Add(static_cast<DWORD>(t.nKey));
        idSheets.Add(static_cast<DWORD>(t.nPos));
    }
    return DMGetTraceResult(ids, idSheets, resultIDs, resultSheets, 0) ? 1 : 0;
}

int CTvNetworkAnalyst::DMFindCommonAncestorsFromArc(CDWordArray& arcIDs, CDWordArray& sheets, TvTraceType nType,
                                                    CDWordArray& resultIDs, CDWordArray& resultSheets, int bFlag,
                                                    int bProgress)
{
    DMTraceOpening open(*this, bProgress);
    if (!open.EndsOfArcs(arcIDs, sheets, true))
        return 0;
    return DMFindCommonAncestors(open.nodes, open.nodeSheets, nType, resultIDs, resultSheets, bFlag, 0);
}

// ---------------------------------------------------------------------------
// Connected pieces and loops
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMFindConnected(CDWordArray& nodeIDs, CDWordArray& sheets, CDWordArray& resultIDs,
                                       CDWordArray& resultSheets, int bConnected, int bProgress)
{
    if (!SameLength(nodeIDs, sheets))
        return 0;
    DMTraceOpening open(*this, bProgress);
    if (!open.Nodes(13292, 0, 13293))
        return 0;
    const bool bBuilds = open.Builds();
    CByteArray scanned;
    if (!DMMarkWalks(&nodeIDs, &sheets, false, false, &open.Progress(), bBuilds ? 85 : 10, bBuilds ? 5 : 80,
                     scanned))
        return 0;
    open.Progress().Pos(90);
    // Every arc a visited node scanned belongs to the pieces.
    DMMarkedArcs(scanned.GetData(), bConnected ? 1 : 0, resultIDs, resultSheets);
    return 1;
}

int CTvNetworkAnalyst::DMFindConnectedFromArc(CDWordArray& arcIDs, CDWordArray& sheets, CDWordArray& resultIDs,
                                              CDWordArray& resultSheets, int bConnected, int bProgress)
{
    DMTraceOpening open(*this, bProgress);
    if (!open.EndsOfArcs(arcIDs, sheets, true))
        return 0;
    return DMFindConnected(open.nodes, open.nodeSheets, resultIDs, resultSheets, bConnected, 0);
}

int CTvNetworkAnalyst::DMFindLoops(CDWordArray& nodeIDs, CDWordArray& sheets, CDWordArray& resultIDs,
                                   CDWordArray& resultSheets, int bProgress)
{
    if (!SameLength(nodeIDs, sheets))
        return 0;
    AnalysisProgress progress(bProgress != 0, 13288, 13294, 0);
    // Loops need no directions: a model of either kind that is built serves.
    if (!DMCreateAdjMatrix(m_nDMKind >= 0 && !m_bReBuildDMatrix ? m_nDMKind : 0, nullptr))
        return 0;
    progress.Message(13295);
    progress.Pos(50);
    CByteArray onLoop;
    if (!DMMarkWalks(&nodeIDs, &sheets, false, true, &progress, 50, 50, onLoop))
        return 0;
    DMMarkedArcs(onLoop.GetData(), 2, resultIDs, resultSheets);
    return 1;
}

int CTvNetworkAnalyst::DMFindLoopsFromArc(CDWordArray& arcIDs, CDWordArray& sheets, CDWordArray& resultIDs,
                                          CDWordArray& resultSheets, int bProgress)
{
    DMTraceOpening open(*this, bProgress);
    if (!open.EndsOfArcs(arcIDs, sheets, false))
        return 0;
    return DMFindLoops(open.nodes, open.nodeSheets, resultIDs, resultSheets, 0);
}

// The loop check of the joined trace lists. An arc lies on a loop when it
// lies on a cycle of the drawn network: every arc with an open record links
// its two ends (whichever way the record runs), and a node is one point
// with its partner. One depth-first walk per piece marks every arc on a
// cycle (each arc that closes a cycle and the walk's arcs between its
// ends), so the dangling trees need no pruning first: their arcs are never
// marked. The lists are left as they are; the model is still marked for
// rebuilding, as a check that prunes them would leave it.
int CTvNetworkAnalyst::DMTraceCheckError(CDWordArray& resultIDs, CDWordArray& resultSheets, int bProgress)
{
    resultIDs.RemoveAll();
    resultSheets.RemoveAll();
    DMTraceOpening open(*this, bProgress);
    if (!open.HandOn())
        return 0;
    CByteArray onLoop;
    if (!DMMarkWalks(nullptr, nullptr, true, true, nullptr, 0, 0, onLoop))
        return 0;
    DMMarkedArcs(onLoop.GetData(), 2, resultIDs, resultSheets);
    m_bReBuildDMatrix = 1;
    return 1;
}

int CTvNetworkAnalyst::DMMarkWalks(const CDWordArray* pNodeIDs, const CDWordArray* pSheets, bool bBothWays,
                                   bool bLoops, AnalysisProgress* pProgress, int nFirstPos, int nSpan,
                                   CByteArray& marks)
{
    const long nArcs = m_DMArcInfos.GetSize();
    const long nNodes = m_DMAdjLists.GetSize();
    tv::river::Adjacency adj;
    if (!DMWalkAdjacency(bBothWays, adj))
        return 0;
    // The partner links count as arcs past the joined arcs (their marks are
    // not handed out).
    tv::river::Walk walk(adj, nArcs + nNodes);
    if (pNodeIDs && pSheets) {
        const int nStarts = pNodeIDs->GetSize();
        for (int i = 0; i < nStarts; ++i) {
            const long n = DMFindIndex(Id(*pNodeIDs, i), static_cast<int>(Id(*pSheets, i)));
            if (n < 0 || n >= nNodes)
                return 0;
            if (!walk.Visited(n))
                walk.Run(n, bLoops);
            if (pProgress)
                pProgress->Pos(nFirstPos + (nSpan * (i + 1)) / nStarts);
        }
    } else {
        for (long n = 0; n < nNodes; ++n)
            if (!adj[static_cast<size_t>(n)].empty() && !walk.Visited(n))
                walk.Run(n, bLoops);
    }
    const std::vector<unsigned char>& marked = bLoops ? walk.onLoop : walk.scanned;
    marks.SetSize(nArcs);
    for (long k = 0; k < nArcs; ++k)
        marks[static_cast<int>(k)] = marked[static_cast<size_t>(k)];
    return 1;
}

BOOL CTvNetworkAnalyst::DMArcEnds(const CDWordArray& arcIDs, const CDWordArray& sheets, bool bBothEnds,
                                  CDWordArray& nodeIDs, CDWordArray& nodeSheets) const
{
    for (int i = 0; i < arcIDs.GetSize(); ++i) {
        const long k = DMFindIndex(m_DMArcStarts, Id(arcIDs, i), Id(sheets, i), m_DMArcInfos.GetData(),
                                   m_DMArcInfos.GetSize());
        if (k < 0)
            return FALSE;
        const tagArcInfo& arc = m_DMArcInfos[static_cast<int>(k)];
        nodeIDs.Add(static_cast<DWORD>(arc.nFNodeID));
        nodeSheets.Add(sheets[i]);
        if (bBothEnds) {
            nodeIDs.Add(static_cast<DWORD>(arc.nTNodeID));
            nodeSheets.Add(sheets[i]);
        }
    }
    return TRUE;
}

void CTvNetworkAnalyst::DMMarkedArcs(const unsigned char* pMarks, unsigned char nWant, CDWordArray& resultIDs,
                                     CDWordArray& resultSheets) const
{
    resultIDs.RemoveAll();
    resultSheets.RemoveAll();
    for (long k = 0; k < m_DMArcInfos.GetSize(); ++k)
        if (pMarks[k] == nWant) {
            resultIDs.Add(static_cast<DWORD>(m_DMArcInfos[static_cast<int>(k)].nArcID));
            resultSheets.Add(static_cast<DWORD>(DMFindDtIndexByArcIndex(k)));
        }
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::DMGetTraceResult(CDWordArray& arcIDs, CDWordArray& sheets, CDWordArray& resultIDs,
                                        CDWordArray& resultSheets, int /*nUnused*/)
{
    if (arcIDs.GetSize() != sheets.GetSize())
        return 0;
    CDWordArray outIDs;
    CDWordArray outSheets;
    if (m_strNodeIDField.CompareNoCase("TvID") != 0) {
        outIDs.Append(arcIDs);
        outSheets.Append(sheets);
    } else {
        // Each sheet is asked for its own arcs only, since arc IDs repeat
        // between sheets.
        for (int s = 0; s < m_DtNetWorks.GetSize(); ++s) {
            CDatasetVector* pSheet = m_DtNetWorks[s];
            if (!pSheet)
                continue;
            std::vector<long> ids;
            for (int i = 0; i < arcIDs.GetSize(); ++i)
                if (Id(sheets, i) == s)
                    ids.push_back(Id(arcIDs, i));
            if (ids.empty())
                continue;
            if (!pSheet->IsOpen() && !pSheet->Open())
                return 0;
            CTvRecordset* rs =
                pSheet->QueryWithIDs(m_strArcIDField, ids.data(), static_cast<long>(ids.size()), 3, 0);
            if (!rs)
                return 0;
            if (!rs->IsBOF()) {
                COleVariant v;
                for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                    v.Clear();
                    rs->GetFieldValue(m_strArcIDField, v);
                    outIDs.Add(static_cast<DWORD>(ToID(v)));
                    outSheets.Add(static_cast<DWORD>(s));
                }
            }
            pSheet->ReleaseRecordset(rs);
        }
    }
    resultIDs.RemoveAll();
    resultIDs.Append(outIDs);
    resultSheets.RemoveAll();
    resultSheets.Append(outSheets);
    return 1;
}
