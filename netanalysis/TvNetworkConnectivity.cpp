// Connectivity and critical elements of the network analyst: reachability
// over the built model (IsConnected) and, read straight from the network
// dataset one node at a time, adjacent and reachable nodes and arcs, and the
// nodes and arcs that every path between two nodes uses. The searches are
// those the path analyst shares (netanalysis/TvCriticalCore.h).
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvReadTransaction.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/AnalysisProgress.h"
#include "netanalysis/TvCriticalCore.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <functional>
#include <unordered_set>
#include <vector>

using tv::net::ToID;

namespace {

// The position of a column of the recordset by name (without regard to
// case); -1 when it does not list it.
long ColumnOf(CTvRecordset* rs, const CString& strName)
{
    // Names are compared in listed order and the first match wins, so of two columns that differ
    // only in case the earlier one is used.
    CTvFieldInfos infos;
    rs->GetFieldInfos(infos, 4);
    for (int i = 0; i < infos.GetSize(); ++i)
        if (infos[i].m_strName.CompareNoCase(strName) == 0)
            return i;
    return -1;
}

// Reads the from-node, to-node and arc ID of each record of a recordset.
class ArcFields {
public:
    // The three positions are looked up once per recordset, so that reading many records does not
    // search the column list again. The names are kept for the columns whose lookup gave -1.
    ArcFields(CTvRecordset* rs, const CString& strFrom, const CString& strTo, const CString& strArc)
        : m_rs(rs), m_from(strFrom), m_to(strTo), m_arc(strArc), m_colFrom(ColumnOf(rs, strFrom)),
          m_colTo(ColumnOf(rs, strTo)), m_colArc(ColumnOf(rs, strArc))
    {
    }
    // Reads the record the cursor stands on and does not move it; the caller steps through the
    // recordset.
    void Read(long& nFrom, long& nTo, long& nArc)
    {
        nFrom = Value(m_colFrom, m_from);
        nTo = Value(m_colTo, m_to);
        nArc = Value(m_colArc, m_arc);
    }

private:
    long Value(long nCol, const CString& strName)
    {
        // One variant serves all three columns, so it is emptied first to keep nothing of the
        // column read before.
        m_v.Clear();
        if (nCol >= 0)
            m_rs->GetFieldValue(nCol, m_v);
        else
            m_rs->GetFieldValue(strName, m_v);
        return ToID(m_v);
    }
    // Borrowed, not owned: the recordset must outlive this object, and the positions below hold
    // for this recordset alone.
    CTvRecordset* m_rs;
    CString m_from, m_to, m_arc;
    long m_colFrom, m_colTo, m_colArc;
    COleVariant m_v;
};

}  // namespace

// ---------------------------------------------------------------------------
// Adjacency read from the dataset
// ---------------------------------------------------------------------------
namespace {

// The neighbour and arc lists of one node from its records, as the
// direction code takes them.
void TakeAdjacency(const std::vector<tv::crit::AdjacencyQuery::Record>& records, long nNodeID, long nDirection,
                   CDWordArray& arcIDs, CDWordArray& nodeIDs)
{
    // Direction 1 takes the to-node, 2 the from-node, and 3 whichever end is not the node asked
    // about. For node 5 in direction 3, the records 5 to 8 (arc 21) and 3 to 5 (arc 22) give nodes
    // 8, 3 and arcs 21, 22. A loop from 5 to 5 matches the from-node test first, so it adds 5 once
    // and not twice.
    for (const tv::crit::AdjacencyQuery::Record& r : records) {
        if (nDirection == 1)
            nodeIDs.Add(static_cast<DWORD>(r.nTo));
        else if (nDirection == 2)
            nodeIDs.Add(static_cast<DWORD>(r.nFrom));
        else if (nDirection == 3 && r.nFrom == nNodeID)
            nodeIDs.Add(static_cast<DWORD>(r.nTo));
        else if (nDirection == 3 && r.nTo == nNodeID)
            nodeIDs.Add(static_cast<DWORD>(r.nFrom));
        // Added in the same pass as the neighbour, so entry i of one list belongs to entry i of
        // the other when the direction is 1, 2 or 3.
        arcIDs.Add(static_cast<DWORD>(r.nArc));
    }
}

}  // namespace

// Answers 1 when at least one arc was found. A 0 can mean no dataset, a failed read or a node
// without arcs in that direction.
int CTvNetworkAnalyst::FindAdjacentElement(long nNodeID, long nDirection, CDWordArray& arcIDs, CDWordArray& nodeIDs)
{
    // This exit comes before the lists are cleared, so they keep what the caller had in them.
    if (!m_pDatasetNetwork)
        return 0;
    arcIDs.RemoveAll();
    nodeIDs.RemoveAll();
    tv::crit::AdjacencyQuery query(m_pDatasetNetwork, m_strFNodeIDField, m_strTNodeIDField, m_strArcIDField, CString(),
                                   true);
    std::vector<tv::crit::AdjacencyQuery::Record> records;
    if (!query.Read(nNodeID, nDirection, records))
        return 0;
    TakeAdjacency(records, nNodeID, nDirection, arcIDs, nodeIDs);
    return arcIDs.GetSize() > 0 ? 1 : 0;
}

namespace {

// The network analyst's adjacency as the shared searches read it: one query
// per node, made once for the search, all in one read transaction of the
// data source when the caller has none.
struct AnalystReader {
    AnalystReader(CDatasetVector* pNetwork, const CString& strFrom, const CString& strTo, const CString& strArc)
        : reads(pNetwork), query(pNetwork, strFrom, strTo, strArc, CString(), true)
    {
    }
    // Must stay declared before the query: members are built in order of declaration and destroyed
    // in reverse, so the transaction is open before the query is made and ends after it is gone.
    tv::ReadTransaction reads;
    tv::crit::AdjacencyQuery query;
    // A member and not a local, so that its storage can be reused from node to node.
    std::vector<tv::crit::AdjacencyQuery::Record> records;
    // A failed read and a node without arcs both answer false, so a search using this reader
    // cannot tell them apart.
    bool operator()(long nNode, long nDirection, std::vector<long>& arcs, std::vector<long>& nbrs)
    {
        arcs.clear();
        nbrs.clear();
        if (!query.Read(nNode, nDirection, records))
            return false;
        // The same choice of neighbour as in TakeAdjacency, into vectors; a change to the meaning
        // of a direction has to be made in both.
        for (const tv::crit::AdjacencyQuery::Record& r : records) {
            if (nDirection == 1)
                nbrs.push_back(r.nTo);
            else if (nDirection == 2)
                nbrs.push_back(r.nFrom);
            else if (nDirection == 3 && r.nFrom == nNode)
                nbrs.push_back(r.nTo);
            else if (nDirection == 3 && r.nTo == nNode)
                nbrs.push_back(r.nFrom);
            arcs.push_back(r.nArc);
        }
        return !arcs.empty();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Reachability
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::IsConnected(long nFromNodeID, long nToNodeID, int bProgress)
{
    if (nFromNodeID < 0 || nToNodeID < 0)
        return 0;
    tv::net::AnalysisProgress progress(bProgress != 0, 13232);
    progress.Pos(0);
    int nResult = 0;
    const long nNodes = m_NodeIDs.GetSize();
    // From here on the search works on node indexes, not IDs. The second lookup is skipped when
    // the first node is not in the model.
    const long from = nNodes > 0 ? FindIndex(nFromNodeID) : -1;
    const long to = from >= 0 ? FindIndex(nToNodeID) : -1;
    if (from >= 0 && to >= 0) {
        // Nodes are marked when they are queued, not when they are taken out, so each enters the
        // queue at most once and cycles cannot keep the loop running.
        std::vector<unsigned char> visited(static_cast<size_t>(nNodes), 0);
        std::vector<int32_t> queue{static_cast<int32_t>(from)};
        visited[static_cast<size_t>(from)] = 1;
        const long nLists = m_AdjLists.GetSize();
        for (size_t i = 0; i < queue.size() && !nResult; ++i) {
            // Copied, not referenced: the push_back below may move the queue's storage.
            const int32_t v = queue[i];
            const AdjacencyRecordList* list = v < nLists ? m_AdjLists[v] : nullptr;
            // A node without a list can be reached but leads nowhere.
            if (!list)
                continue;
            // Being listed as a neighbour is enough here; neither the costs of the records nor the
            // turn tables are consulted.
            for (int32_t k = 0; k < list->m_nCount; ++k) {
                const int32_t nb = list->m_pRecords[k].nNeighbour;
                // Tested before the visited check because the start is marked from the outset.
                // When both IDs name the same node, the answer is therefore 1 only if some walk
                // leads back to it, such as 7 to 9 to 7.
                if (nb == to) {
                    nResult = 1;
                    break;
                }
                // The range tests must come first, since the neighbour index is then used to read
                // the marks.
                if (nb < 0 || nb >= nNodes || visited[static_cast<size_t>(nb)])
                    continue;
                visited[static_cast<size_t>(nb)] = 1;
                queue.push_back(nb);
            }
        }
    }
    progress.Pos(100);
    return nResult;
}

long CTvNetworkAnalyst::FindAdjacentNodes(long nNodeID, long nDirection, CDWordArray& nodeIDs)
{
    CDWordArray arcIDs;
    // Needed although FindAdjacentElement clears the list too, because without a dataset it
    // returns before doing so.
    nodeIDs.RemoveAll();
    if (!FindAdjacentElement(nNodeID, nDirection, arcIDs, nodeIDs))
        return 0;
    // Counts entries, not distinct nodes: two parallel arcs to node 8 list it twice.
    return nodeIDs.GetSize();
}

long CTvNetworkAnalyst::FindConnectedNodes(long nNodeID, long nDirection, long nSteps, CDWordArray& nodeIDs,
                                           int bProgress)
{
    nodeIDs.RemoveAll();
    if (nNodeID < 0 || nDirection < 0)
        return 0;
    // The step count is handed on unchecked, whereas FindConnectedEdges turns away a count of 0 or
    // less.
    tv::net::AnalysisProgress progress(bProgress != 0, 13233);
    progress.Pos(0);
    // Lives until the function returns, so the whole search runs inside its transaction.
    AnalystReader read(m_pDatasetNetwork, m_strFNodeIDField, m_strTNodeIDField, m_strArcIDField);
    tv::crit::ConnectedNodes(read, nNodeID, nDirection, nSteps, nodeIDs);
    progress.Pos(100);
    return nodeIDs.GetSize();
}

long CTvNetworkAnalyst::FindConnectedEdges(long nNodeID, long nDirection, long nSteps, CDWordArray& arcIDs,
                                           int bProgress)
{
    arcIDs.RemoveAll();
    if (nNodeID < 0 || nDirection < 0 || nSteps <= 0)
        return 0;
    tv::net::AnalysisProgress progress(bProgress != 0, 13234);
    progress.Pos(0);
    AnalystReader read(m_pDatasetNetwork, m_strFNodeIDField, m_strTNodeIDField, m_strArcIDField);
    tv::crit::ConnectedEdges(read, nNodeID, nDirection, nSteps, arcIDs);
    progress.Pos(100);
    return arcIDs.GetSize();
}

// Collects arcs and their ends outward from one node. FindCriticalElement calls it once with
// direction 1 and once with direction 2, each time with fresh arrays.
void CTvNetworkAnalyst::FindConnectEP(long nNodeID, long nDirection, CDWordArray& arcIDs, CDWordArray& arcEnds)
{
    AnalystReader read(m_pDatasetNetwork, m_strFNodeIDField, m_strTNodeIDField, m_strArcIDField);
    // Holds the start from the beginning, so that coming back to it does not count as meeting a
    // new node.
    std::unordered_set<long> seen{nNodeID};
    // The callback answers true only the first time it is given a node: insert reports true for 12
    // once and false for every later 12.
    tv::crit::Closure(read, nNodeID, nDirection, -1, [&seen](long n) { return seen.insert(n).second; }, arcIDs,
                      arcEnds);
}

int CTvNetworkAnalyst::FindConnectedElement(long, CDWordArray&, CDWordArray&) { return 1; }

// ---------------------------------------------------------------------------
// Critical elements
// ---------------------------------------------------------------------------
long CTvNetworkAnalyst::FindCriticalNodes(long nNodeA, long nNodeB, long nType, CDWordArray& nodeIDs, int bProgress)
{
    return FindCritical(nNodeA, nNodeB, nType, nodeIDs, 1, 13236, bProgress);
}

long CTvNetworkAnalyst::FindCriticalEdges(long nNodeA, long nNodeB, long nType, CDWordArray& arcIDs, int bProgress)
{
    return FindCritical(nNodeA, nNodeB, nType, arcIDs, 0, 13235, bProgress);
}

// Nodes and arcs share this one dispatch. Type 1 searches from A to B, type 2 from B to A, and
// type 3 without regard to direction.
long CTvNetworkAnalyst::FindCritical(long nNodeA, long nNodeB, long nType, CDWordArray& ids, int bNodes,
                                     unsigned int nTitle, int bProgress)
{
    tv::net::AnalysisProgress progress(bProgress != 0, nTitle);
    progress.Pos(0);
    if (nType == 1)
        FindCriticalElement(nNodeA, nNodeB, ids, bNodes);
    else if (nType == 2)
        FindCriticalElement(nNodeB, nNodeA, ids, bNodes);
    else if (nType == 3)
        FindCriticalTow(nNodeA, nNodeB, ids, bNodes);
    progress.Pos(100);
    // The answer is the size of the list, not what the searches return. With a type other than 1
    // to 3 nothing is searched and the list stays as the caller passed it.
    return ids.GetSize();
}

// An arc can lie on a way from start to end only if it is reachable from the start and the end is
// reachable from it. With arc 1 from A to B, arc 2 from B to C and arc 3 from B to D, going from A
// to C, the downstream closure holds 1, 2, 3 and the upstream one 2, 1; arc 3 drops out before the
// critical test.
long CTvNetworkAnalyst::FindCriticalElement(long nStartID, long nEndID, CDWordArray& ids, int bNodes)
{
    if (nStartID == nEndID)
        return 0;
    // Both closures read one state of the network.
    tv::ReadTransaction reads(m_pDatasetNetwork);
    CDWordArray downArcs, downEnds, upArcs, upEnds;
    FindConnectEP(nStartID, 1, downArcs, downEnds);
    // Nothing leaves the start, so there is no path and the second closure is spared.
    if (downArcs.GetSize() == 0)
        return 0;
    FindConnectEP(nEndID, 2, upArcs, upEnds);
    const std::vector<tv::crit::ArcEnds> common = tv::crit::CommonArcs(downArcs, downEnds, upArcs, upEnds);
    return tv::crit::DirectedCritical<tagCriticalOne50>(common, nStartID, nEndID, bNodes != 0, ids);
}

// Direction plays no part here, so the arcs are read in one query over the dataset instead of node
// by node.
int CTvNetworkAnalyst::FindCriticalTow(long nStartID, long nEndID, CDWordArray& ids, int bNodes)
{
    if (!m_pDatasetNetwork)
        return 0;
    std::vector<tv::crit::ArcEnds> arcs;
    const auto read = [this](CTvRecordset* rs, std::vector<tv::crit::ArcEnds>& out) {
        // Built inside the callback because the column positions belong to the recordset it is
        // given.
        ArcFields fields(rs, m_strFNodeIDField, m_strTNodeIDField, m_strArcIDField);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            tv::crit::ArcEnds a{};
            fields.Read(a.nFrom, a.nTo, a.nArcID);
            out.push_back(a);
        }
    };
    // ArcFields finds its columns by name, so the order of the fields in this list need not match
    // the order in which they are read.
    if (!tv::crit::QueryArcEnds(m_pDatasetNetwork, {m_strFNodeIDField, m_strTNodeIDField, m_strArcIDField}, read,
                                arcs))
        return 0;
    return tv::crit::UndirectedCritical<tagCriticalNode50>(arcs, nStartID, nEndID, bNodes != 0, ids);
}

int CTvNetworkAnalyst::TestNode(CMap<long, long, tagCriticalOne50*, tagCriticalOne50*>* pMap, long nEndID,
                                long nCandidateID, long* pLevels, long nLevels)
{
    // The same test as in IsCriticalNode; only the record type and the member that holds the
    // positions differ.
    return tv::crit::TestCandidate(pMap, nEndID, nCandidateID, pLevels, nLevels, &tagCriticalOne50::m_UpPositions);
}

int CTvNetworkAnalyst::IsCriticalNode(CMap<long, long, tagCriticalNode50*, tagCriticalNode50*>* pMap, long nEndID,
                                      long nCandidateID, long* pLevels, long nLevels)
{
    return tv::crit::TestCandidate(pMap, nEndID, nCandidateID, pLevels, nLevels, &tagCriticalNode50::m_Positions);
}

int CTvNetworkAnalyst::IsCritiCalEdge(CMap<long, long, tagCriticalNode50*, tagCriticalNode50*>* pMap, long nUID,
                                      long nVID, long* pLevels, long& nArcID)
{
    // The arc ID is passed on by reference, so the shared test can write to the caller's variable.
    return tv::crit::TestEdge(pMap, nUID, nVID, pLevels, nArcID);
}
