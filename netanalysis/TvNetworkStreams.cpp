// Stream direction and grade: the flow direction of every arc derived from
// sources and outlets, and the grade of every stream below an outlet, both
// written into fields of the network's records.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/AnalysisProgress.h"
#include "netanalysis/TvRecordWrite.h"
#include "netanalysis/TvRiverWalk.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using tv::net::ToID;
using tv::net::WriteLongByID;

namespace {

// A Long field of the dataset: made (with its default value) when bCreate
// is set and it is missing; without bCreate it must exist and be Long.
bool LongField(CDatasetVector* pDataset, const CString& strName, const char* pszDefault, int bCreate)
{
    // Nothing is decided on the outcome of the creation call. The lookup below settles the result
    // for both modes.
    if (bCreate) {
        CTvFieldInfo info;
        info.m_strName = strName;
        info.m_nType = dbLong;
        info.m_lSize = 4;
        info.m_bAllowZeroLength = FALSE;
        info.m_strDefaultValue = pszDefault;
        CTvEngToolKit::CreateValidField(pDataset, info);
    }
    CTvFieldInfo info;
    // With bCreate it is enough that the field is found; its type is compared with dbLong only
    // when the caller asked for an existing field.
    return pDataset->GetFieldInfo(strName, info, 4) && (bCreate || info.m_nType == dbLong);
}

}  // namespace

namespace tv {
namespace net {

// Walks the records of a default query and asks the callback for each one's value by its ID. When
// the callback returns false, the record is skipped without an edit and keeps its old value. The
// function returns false only when the query gives no recordset; an empty dataset, or one where
// the callback declines each record, still counts as success.
bool WriteLongByID(CDatasetVector* pDataset, const CString& strIDField, const CString& strField,
                   const std::function<bool(long, long&)>& value)
{
    pDataset->Open();
    CTvQueryDef def;
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return false;
    // An empty recordset goes straight to the release below, without a MoveFirst.
    if (!rs->IsBOF()) {
        COleVariant v;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            // The variant is reused for each record, so the previous ID is dropped before the next
            // one is read.
            v.Clear();
            rs->GetFieldValue(strIDField, v);
            long nValue = 0;
            if (!value(static_cast<long>(ToID(v)), nValue))
                continue;
            rs->Edit();
            rs->SetFieldValue(strField, COleVariant(nValue));
            rs->Update();
        }
    }
    // Once the query has given a recordset, the loop has no early return, so each normal pass ends
    // in this release.
    pDataset->ReleaseRecordset(rs);
    return true;
}

}  // namespace net
}  // namespace tv

// ---------------------------------------------------------------------------
// Direction
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::BuildSingleDirection(long nStartIndex, TvTraceType nKind, CDWordArray& directions)
{
    const long nNodes = m_AdjLists.GetSize();
    const long nArcs = m_ArcInfos.GetSize();
    // Runs before the start is checked, so the array is already prepared when an invalid start
    // returns 0. The walk below writes by arc index and needs an entry for each of the nArcs arcs.
    tv::river::UnreachedDirections(directions, nArcs);
    if (nStartIndex < 0 || nStartIndex >= nNodes || !m_AdjLists[static_cast<int>(nStartIndex)])
        return 0;
    // The network model's open records as the walk reads them.
    tv::river::Adjacency adj(static_cast<size_t>(nNodes));
    for (long i = 0; i < nNodes; ++i) {
        const AdjacencyRecordList* p = m_AdjLists[static_cast<int>(i)];
        if (!p)
            continue;
        for (int32_t r = 0; r < p->m_nCount; ++r) {
            const AdjacencyRecord& rec = p->m_pRecords[r];
            // Arc references in the records are signed and count from 1: both 5 and -5 mean index
            // 4. A reference of 0 becomes -1 and is dropped by the range test below.
            const long k = std::labs(static_cast<long>(rec.nArcIndex)) - 1;
            if (rec.nNeighbour >= 0 && rec.nNeighbour < nNodes && k >= 0 && k < nArcs)
                adj[static_cast<size_t>(i)].push_back({rec.nNeighbour, k});
        }
    }
    tv::river::Walk walk(adj, nArcs);
    const bool bSource = nKind == TraceUpstream;
    // The callback receives the node that the walk steps to and the arc it uses. For an arc with
    // nFNodeID 10 and nTNodeID 20, a walk from a source at 10 steps to 20 and stores 0. A walk
    // from an outlet at 20 steps to 10 and also stores 0, since the water still runs from 10 to
    // 20. The opposite cases store 1.
    walk.Run(nStartIndex, true, [&](long, long nb, long k) {
        const tagArcInfo& arc = m_ArcInfos[static_cast<int>(k)];
        const long id = m_NodeIDs[static_cast<int>(nb)];
        // Away from a source, towards an outlet.
        const bool bAlong = bSource ? id == arc.nTNodeID : id == arc.nFNodeID;
        directions[static_cast<int>(k)] = bAlong ? 0 : 1;
    });
    // Has to follow the walk: 2 replaces the 0 or 1 that the callback may have stored for an arc
    // on a loop.
    for (long k = 0; k < nArcs; ++k)
        if (walk.onLoop[static_cast<size_t>(k)] == 2)
            directions[static_cast<int>(k)] = 2;
    return 1;
}

// Runs BuildSingleDirection once per source and outlet, merges the walks in one DirectionTotals,
// then writes the arc directions and the node types. A single ID without a usable node ends the
// call with 0 before any field is created or written.
int CTvNetworkAnalyst::BuildDirection(CDWordArray& sourceIDs, CDWordArray& outletIDs,
                                      const CString& strDirectionField, const CString& strNodeTypeField, int bCreate,
                                      int bProgress)
{
    if (strDirectionField.IsEmpty() || strNodeTypeField.IsEmpty() || !m_pDatasetNetwork)
        return 0;
    CDatasetVector* pNodes = m_pDatasetNetwork->GetNodeDataset();
    if (!pNodes)
        return 0;
    // Without bCreate both fields are checked before the costly model build and walks, so a
    // missing or wrongly typed field fails early.
    if (!bCreate) {
        CTvFieldInfo info;
        if (!m_pDatasetNetwork->GetFieldInfo(strDirectionField, info, 4) || info.m_nType != dbLong)
            return 0;
        if (!pNodes->GetFieldInfo(strNodeTypeField, info, 4) || info.m_nType != dbLong)
            return 0;
    }
    tv::net::AnalysisProgress progress(bProgress != 0, 13288, 13289);
    progress.Pos(0);
    if (!CreateAdjMatrix())
        return 0;
    progress.Pos(20);
    const long nNodes = m_AdjLists.GetSize();
    const long nArcs = m_ArcInfos.GetSize();
    tv::river::DirectionTotals directions(nNodes, nArcs);
    // References, not copies: what directions.Add merges later has to show up in totals and types
    // when the fields are written.
    std::vector<long>& totals = directions.totals;
    std::vector<long>& types = directions.types;
    const long nStarts = sourceIDs.GetSize() + outletIDs.GetSize();
    long nDone = 0;
    auto run = [&](const CDWordArray& ids, TvTraceType nKind, long nType) {
        for (int i = 0; i < ids.GetSize(); ++i) {
            // The IDs are stored as unsigned DWORDs. Going through int32_t restores the sign, so
            // 0xFFFFFFFF becomes -1 even where long is wider than 32 bits.
            const long idx = FindIndex(static_cast<long>(static_cast<int32_t>(ids[i])));
            CDWordArray walk;
            if (idx < 0 || idx >= nNodes || !BuildSingleDirection(idx, nKind, walk))
                return false;
            directions.Add(idx, nType, walk);
            // With four starts the positions are 20, 22, 25 and 27. The division by nStarts cannot
            // meet zero, because this loop body runs only when there is at least one start.
            progress.Pos(static_cast<int>(20 + (10 * nDone) / nStarts));
            ++nDone;
        }
        return true;
    };
    if (!run(sourceIDs, TraceUpstream, 1) || !run(outletIDs, TraceDownstream, 2))
        return 0;

    // Fields are made only after all walks have succeeded, so a failed walk adds no field to the
    // datasets.
    if (!LongField(m_pDatasetNetwork, strDirectionField, "3", bCreate) ||
        !LongField(pNodes, strNodeTypeField, "0", bCreate))
        return 0;
    progress.Message(13290);
    progress.Pos(95);
    // Every value goes to the record that holds its arc's ID.
    const tagArcInfo* arcs = m_ArcInfos.GetData();
    if (!WriteLongByID(m_pDatasetNetwork, m_strArcIDField, strDirectionField, [&](long id, long& value) {
            const long k = FindIndex(id, arcs, nArcs);
            // An arc record whose ID is not in the model keeps its old value, unlike in
            // BuildGrade, which writes -1 there.
            if (k < 0)
                return false;
            value = totals[static_cast<size_t>(k)];
            return true;
        }))
        return 0;

    // Without sources or without outlets, the dangling nodes that an arc
    // with a direction leaves or enters are the missing ends.
    if (sourceIDs.GetSize() == 0 || outletIDs.GetSize() == 0) {
        // Type 1 marks a source and type 2 an outlet, as in the run calls above. If both lists are
        // empty, 2 is used.
        const long nEnd = outletIDs.GetSize() == 0 ? 2 : 1;
        for (long i = 0; i < nNodes; ++i) {
            const AdjacencyRecordList* p = m_AdjLists[static_cast<int>(i)];
            // Nodes that already have a type keep it, and only a node with exactly one adjacency
            // record counts as dangling.
            if (types[static_cast<size_t>(i)] != 0 || !p || p->m_nCount != 1)
                continue;
            const long k = std::labs(static_cast<long>(p->m_pRecords[0].nArcIndex)) - 1;
            if (k >= 0 && k < nArcs && (totals[static_cast<size_t>(k)] == 0 || totals[static_cast<size_t>(k)] == 1))
                types[static_cast<size_t>(i)] = nEnd;
        }
    }
    // Type 0 is written too, so nodes that are neither source nor outlet lose any type left by an
    // earlier run.
    if (!WriteLongByID(pNodes, m_strNodeIDField, strNodeTypeField, [&](long id, long& value) {
            const long idx = FindIndex(id);
            if (idx < 0 || idx >= nNodes)
                return false;
            value = types[static_cast<size_t>(idx)];
            return true;
        }))
        return 0;
    // The network model is freed and marked: the next search builds it again
    // (barriers in force come back then).
    DeleteAdjMatrix();
    m_bNetEnvModified = TRUE;
    return 1;
}

// ---------------------------------------------------------------------------
// Grade
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::BuildSingleGrade(long nStartID, TvTraceType nKind, CArray<long, long>& grades, int bIgnore)
{
    // The search runs against the given kind: an outlet arrives as TraceDownstream and is searched
    // upstream, a source the other way round.
    const int nType = nKind == TraceUpstream ? TraceDownstream : TraceUpstream;
    if (TraceSearch(nStartID, nType, bIgnore, nullptr, nullptr, -1) < 0)
        return 0;
    const long start = FindIndex(nStartID);
    const long nNodes = m_TraceAdjLists.GetSize();
    // Node indexes by cost, descending: the heaviest paths' ends come last.
    std::vector<long> order(static_cast<size_t>(nNodes));
    for (long i = 0; i < nNodes; ++i)
        order[static_cast<size_t>(i)] = i;
    const double* cost = m_pNodeCost;
    // Heavier means more negative. Costs 0, -7 and -3 are ordered 0, -3, -7, so the end of the
    // main stream is order.back(). Costs equal within the tolerance are not reordered by weight.
    std::stable_sort(order.begin(), order.end(), [cost](long a, long b) { return cost[a] > cost[b] + 1e-10; });
    const long nArcs = m_TraceArcInfos.GetSize();
    // The caller passes the same array for each start, so it is cleared only when its size does
    // not fit. Grades from earlier starts survive and act as streams that later branches can join.
    if (grades.GetSize() != nArcs) {
        grades.SetSize(nArcs);
        for (long k = 0; k < nArcs; ++k)
            grades[static_cast<int>(k)] = 0;
    }
    std::vector<unsigned char> marked(static_cast<size_t>(nNodes), 0);
    auto arcOf = [this](long node) { return TraceArcIndex(m_pPrevArc[node]); };
    // order.back() below needs at least one node.
    if (nNodes == 0)
        return 1;
    // The main stream: the path to the heaviest end.
    const long last = order.back();
    if (cost[last] <= -1e-10) {
        // Follows the predecessors from the heaviest end back to the start. Grade 1 replaces
        // whatever an earlier start gave these arcs.
        for (long n = last; n != start && n >= 0; n = m_pPrevNode[n]) {
            marked[static_cast<size_t>(n)] = 1;
            const long k = arcOf(n);
            if (k >= 0)
                grades[static_cast<int>(k)] = 1;
        }
    }
    // The branches, heaviest first: one grade above the stream they join.
    for (long i = nNodes - 2; i >= 0; --i) {
        const long node = order[static_cast<size_t>(i)];
        // The order is sorted, so the nodes still to come weigh nothing either and the loop can
        // end.
        if (cost[node] > -1e-10)
            break;
        // A marked node lies on a stream that was already followed from a heavier end.
        if (marked[static_cast<size_t>(node)])
            continue;
        std::vector<long> collected;
        long g = 1;  // reaching the start gives grade 2
        for (long n = node; n != start && n >= 0; n = m_pPrevNode[n]) {
            const long k = arcOf(n);
            if (k < 0)
                break;
            // The branch has met a graded stream. Joining the main stream (1) gives the branch
            // grade 2, and a branch that joins that one gets 3.
            if (grades[static_cast<int>(k)] > 0) {
                g = grades[static_cast<int>(k)];
                break;
            }
            marked[static_cast<size_t>(n)] = 1;
            // Arcs are only collected here, since their grade depends on the join, which is found
            // last.
            collected.push_back(k);
        }
        for (long k : collected)
            grades[static_cast<int>(k)] = g + 1;
    }
    return 1;
}

// Outlets are graded before sources into one shared array, so the order of the two run calls
// affects the result. The field is created and written only after each start has been graded.
int CTvNetworkAnalyst::BuildGrade(CDWordArray& sourceIDs, CDWordArray& outletIDs, const CString& strGradeField,
                                  int /*nUnused*/, int bCreate, int bProgress)
{
    tv::net::AnalysisProgress progress(bProgress != 0, 13285, 13286);
    progress.Pos(0);
    if (!EnsureTraceModel())
        return 0;
    progress.Pos(20);
    CArray<long, long> grades;
    const long nStarts = sourceIDs.GetSize() + outletIDs.GetSize();
    long nDone = 0;
    auto run = [&](const CDWordArray& ids, TvTraceType nKind) {
        for (int i = 0; i < ids.GetSize(); ++i) {
            if (!BuildSingleGrade(static_cast<long>(static_cast<int32_t>(ids[i])), nKind, grades, 1))
                return false;
            progress.Pos(static_cast<int>(20 + (10 * nDone) / nStarts));
            ++nDone;
        }
        return true;
    };
    if (!run(outletIDs, TraceDownstream) || !run(sourceIDs, TraceUpstream))
        return 0;
    const CString strField = strGradeField.IsEmpty() ? CString("Grade") : strGradeField;
    if (!LongField(m_pDatasetNetwork, strField, "0", bCreate))
        return 0;
    progress.Message(13287);
    progress.Pos(95);
    // Every record gets its arc's grade less 1, or -1 when no grading
    // reached the arc; the record is found by its arc ID.
    const long nArcs = grades.GetSize();
    return WriteLongByID(m_pDatasetNetwork, m_strArcIDField, strField,
                     [&](long id, long& value) {
                         const long k = TraceArcIndex(id);
                         const long g = k >= 0 && k < nArcs ? grades[static_cast<int>(k)] : 0;
                         // Main stream arcs (1) are stored as 0, their direct branches (2) as 1,
                         // and ungraded arcs (0) as -1.
                         value = g > 0 ? g - 1 : -1;
                         return true;
                     })
               ? 1
               : 0;
}
