// The path analyst's connectivity: adjacent and reachable nodes and arcs,
// and the critical nodes and arcs between two nodes, read from the line
// dataset through the fixed topology fields. The searches are those the
// network analyst shares (netanalysis/TvCriticalCore.h).
#include "netanalysis/TvPathAnalyst.h"

#include "datamodel/TvReadTransaction.h"
#include "datamodel/TvRecordset.h"
#include "netanalysis/TvCriticalCore.h"
#include "netanalysis/TvPathAnalystWork.h"
#include "vector/DatasetVector.h"

#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace {

// The path analyst's adjacency as the shared searches read it: neighbours
// by their absolute values; one query per node, made once for the search,
// all in one read transaction of the data source when the caller has none.
struct PathReader {
    // The pointer f decides which overload runs: callers pass the name FindAdjacentEdges, and the
    // parameter type picks the one that takes a query instead of building its own for each node.
    PathReader(CTvPathAnalyst* p, CDatasetVector* pDataset, const CString& strMask,
               int (CTvPathAnalyst::*f)(tv::crit::AdjacencyQuery&, long, long, CDWordArray&, CArray<long, long>&, int&))
        : self(p), find(f), reads(pDataset), query(pDataset, "TvFNode", "TvTNode", "TvID", strMask, false)
    {
    }
    CTvPathAnalyst* self;
    int (CTvPathAnalyst::*find)(tv::crit::AdjacencyQuery&, long, long, CDWordArray&, CArray<long, long>&, int&);
    // Declared before query, so the transaction is constructed first and destroyed last, and the
    // query lives wholly inside it.
    tv::ReadTransaction reads;
    tv::crit::AdjacencyQuery query;
    CDWordArray arcBuf;
    CArray<long, long> nodeBuf;
    // Arcs and neighbours match one to one for directions 1 and 2. In direction 3 they may not:
    // two arcs 5 and 6 from node 1 to node 2 give arcs {5, 6} but neighbours {2}, so the lists
    // must not be paired by index there.
    bool operator()(long nNode, long nDirection, std::vector<long>& arcs, std::vector<long>& nbrs)
    {
        // The buffers are kept between calls, but FindAdjacentEdges appends to them, so without
        // this the arcs of the node read before would come back as arcs of this one.
        arcBuf.RemoveAll();
        nodeBuf.RemoveAll();
        int bZero = 0;
        const int ok = (self->*find)(query, nNode, nDirection, arcBuf, nodeBuf, bZero);
        arcs.clear();
        nbrs.clear();
        for (int i = 0; i < arcBuf.GetSize(); ++i)
            arcs.push_back(tv::crit::ID(arcBuf[i]));
        for (int i = 0; i < nodeBuf.GetSize(); ++i)
            nbrs.push_back(std::labs(nodeBuf[i]));
        return ok != 0;
    }
};

}  // namespace

// The IDs are appended to what nodeIDs already holds, and the count returned includes those. In
// direction 3 the sign of incoming neighbours is kept, unlike in the searches that go through
// PathReader.
long CTvPathAnalyst::FindAdjacentNodes(long nNodeID, long nDirection, CArray<long, long>& nodeIDs)
{
    CDWordArray arcIDs;
    int bZero = 0;
    FindAdjacentEdges(nNodeID, nDirection, arcIDs, nodeIDs, bZero);
    return nodeIDs.GetSize();
}

long CTvPathAnalyst::FindConnectedNodes(long nNodeID, long nDirection, long nSteps, CArray<long, long>& nodeIDs)
{
    PathReader read(this, m_pDataset, m_strRuleMaskField, &CTvPathAnalyst::FindAdjacentEdges);
    tv::crit::ConnectedNodes(read, nNodeID, nDirection, nSteps, nodeIDs);
    return nodeIDs.GetSize();
}

long CTvPathAnalyst::FindConnectedEdges(long nNodeID, long nDirection, long nSteps, CDWordArray& arcIDs)
{
    PathReader read(this, m_pDataset, m_strRuleMaskField, &CTvPathAnalyst::FindAdjacentEdges);
    tv::crit::ConnectedEdges(read, nNodeID, nDirection, nSteps, arcIDs);
    return arcIDs.GetSize();
}

// The array visited is both input and output: nodes the caller lists there count as seen, and the
// new ones are appended. The set holds the same IDs, so that each test is one lookup and not a
// scan of the array.
void CTvPathAnalyst::FindConnectEP(long nNodeID, long nDirection, long nSteps, CDWordArray& arcIDs,
                                   CDWordArray& visited, CDWordArray& arcEnds)
{
    std::unordered_set<long> seen;
    for (int i = 0; i < visited.GetSize(); ++i)
        seen.insert(tv::crit::ID(visited[i]));
    seen.insert(nNodeID);
    visited.Add(static_cast<DWORD>(nNodeID));
    PathReader read(this, m_pDataset, m_strRuleMaskField, &CTvPathAnalyst::FindAdjacentEdges);
    tv::crit::Closure(
        read, nNodeID, nDirection, nSteps,
        [&seen, &visited](long n) {
            // Test and mark in one step: the answer is true just once for a node, so cycles in the
            // network add nothing twice.
            if (!seen.insert(n).second)
                return false;
            visited.Add(static_cast<DWORD>(n));
            return true;
        },
        arcIDs, arcEnds);
}

// Types 1 and 2 are the same directed question with the two nodes exchanged, and type 3 ignores
// the direction of the arcs. For another type nothing is searched and the size of nodeIDs as
// passed in is returned.
long CTvPathAnalyst::FindCriticalNodes(long nNodeA, long nNodeB, long nType, CDWordArray& nodeIDs)
{
    if (nType == 1)
        FindCriticalPnt(nNodeA, nNodeB, nodeIDs, 1);
    else if (nType == 2)
        FindCriticalPnt(nNodeB, nNodeA, nodeIDs, 1);
    else if (nType == 3)
        FindCriticalPntTow(nNodeA, nNodeB, nodeIDs, 1);
    return nodeIDs.GetSize();
}

long CTvPathAnalyst::FindCriticalEdges(long nNodeA, long nNodeB, long nType, CDWordArray& arcIDs)
{
    if (nType == 1)
        FindCriticalPnt(nNodeA, nNodeB, arcIDs, 0);
    else if (nType == 2)
        FindCriticalPnt(nNodeB, nNodeA, arcIDs, 0);
    else if (nType == 3)
        FindCriticalPntTow(nNodeA, nNodeB, arcIDs, 0);
    return arcIDs.GetSize();
}

long CTvPathAnalyst::FindCriticalNodesEx(long, long, CDWordArray& nodeIDs) { return nodeIDs.GetSize(); }

long CTvPathAnalyst::FindCriticalEdgesEx(long, long, CDWordArray& arcIDs) { return arcIDs.GetSize(); }

// Arcs followed down from the start are matched with arcs followed up from the end. With arcs 10
// (1 to 2), 11 (2 to 3) and 12 (2 to 4), going from 1 to 3 finds 10, 11, 12 downwards and 11, 10
// upwards; arc 12 is a dead end and drops out.
long CTvPathAnalyst::FindCriticalPnt(long nStartID, long nEndID, CDWordArray& ids, int bNodes)
{
    if (nStartID == nEndID)
        return 0;
    // Both closures read one state of the dataset.
    tv::ReadTransaction reads(m_pDataset);
    CDWordArray downArcs, downVisited, downEnds;
    FindConnectEP(nStartID, 1, -1, downArcs, downVisited, downEnds);
    // No arc leaves the start, so there is no way to the end and the second closure can be spared.
    if (downArcs.GetSize() == 0)
        return 0;
    CDWordArray upArcs, upVisited, upEnds;
    FindConnectEP(nEndID, 2, -1, upArcs, upVisited, upEnds);
    const std::vector<tv::crit::ArcEnds> common = tv::crit::CommonArcs(downArcs, downEnds, upArcs, upEnds);
    return tv::crit::DirectedCritical<CriticalOne>(common, nStartID, nEndID, bNodes != 0, ids);
}

int CTvPathAnalyst::FindCriticalPntTow(long nStartID, long nEndID, CDWordArray& ids, int bNodes)
{
    if (NoDataset(m_pDataset))
        return 0;
    std::vector<tv::crit::ArcEnds> arcs;
    const auto readAll = [](CTvRecordset* rs, std::vector<tv::crit::ArcEnds>& out) {
        tv::path::RecordReader read(rs);
        const CString strF("TvFNode"), strT("TvTNode"), strID("TvID");
        // The columns are looked up once, ahead of the loop over all records.
        const long cF = read.Column(strF), cT = read.Column(strT), cID = read.Column(strID);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            out.push_back({read.ID(cID, strID), read.ID(cF, strF), read.ID(cT, strT)});
    };
    if (!tv::crit::QueryArcEnds(m_pDataset, {}, readAll, arcs))
        return 0;
    return tv::crit::UndirectedCritical<CriticalNode>(arcs, nStartID, nEndID, bNodes != 0, ids);
}

// This and IsCriticalPnt run one shared test; the member pointer chooses the position list it
// follows, m_UpPositions for the directed nodes and m_Positions for the undirected ones.
int CTvPathAnalyst::TestPnt(CMap<long, long, CriticalOne*, CriticalOne*>* pMap, long nEndID, long nCandidateID,
                            long* pLevels, long nLevels)
{
    return tv::crit::TestCandidate(pMap, nEndID, nCandidateID, pLevels, nLevels, &CriticalOne::m_UpPositions);
}

int CTvPathAnalyst::IsCriticalPnt(CMap<long, long, CriticalNode*, CriticalNode*>* pMap, long nEndID,
                                  long nCandidateID, long* pLevels, long nLevels)
{
    return tv::crit::TestCandidate(pMap, nEndID, nCandidateID, pLevels, nLevels, &CriticalNode::m_Positions);
}

int CTvPathAnalyst::IsCritiCalEdge(CMap<long, long, CriticalNode*, CriticalNode*>* pMap, long nUID, long nVID,
                                   long* pLevels, long& nArcID)
{
    return tv::crit::TestEdge(pMap, nUID, nVID, pLevels, nArcID);
}
