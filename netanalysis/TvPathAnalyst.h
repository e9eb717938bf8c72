// The standalone path analyst: shortest paths, connectivity, tours and
// service edges on a line dataset whose records carry their own topology in
// system fields: "TvID" (the arc ID), "TvFNode" and "TvTNode" (the end
// nodes' IDs), "TvLength" and, optionally, the resistances "TvResistanceA"
// (along the line) and "TvResistanceB" (against it). A network dataset of
// any engine has them. The analyst shares nothing with CTvNetworkAnalyst.
//
// A client constructs it, hands it the dataset (borrowed, never freed) and
// settings, and calls the searches. The analyst keeps two in-memory graphs
// of CTvPathNode keyed by node ID:
//  - the basic graph, searched by ShortestPath and ShortestPathNew: costs
//    "TvLength" both ways, or with best path set "TvResistanceA" ×
//    "TvLength" forwards and "TvResistanceB" × "TvLength" backwards;
//  - the filtered graph, searched by ShortestPathEx and FindAllNodeEdges:
//    the lines that pass the line filter, the rule mask and the node filter,
//    with the forward and backward cost fields as costs ("TvLength" when the
//    forward cost field's name is empty). A direction whose cost field has
//    no value for a line (null, not a number, or a field the dataset lacks)
//    costs that line's "TvLength": the default fields "TvResistanceA" and
//    "TvResistanceB" cost the lengths until the resistances are filled.
// A negative cost closes that direction (no link). Any other field value
// that is null or cannot be read counts as 0. Graphs are built by the
// constructor with a dataset and by FromHandle; the settings never rebuild
// one.
//
// Failures show only in the results; a missing dataset is logged (13123
// "非法数据集对象.", level 2) by every search. Searches write their labels
// into the graph's nodes, so one analyst serves one caller at a time.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "network/TvCriticalRecords.h"
#include "tvgeom/TvConnectionMatix.h"

class CDatasetVector;
class CPoint2D;
class CPoint2Ds;
class CTvPathNode;
namespace tv {
namespace crit {
class AdjacencyQuery;
}  // namespace crit
}  // namespace tv

// One directed link out of a node: the target, the cost of running it, the
// arc ID ("TvID") and a value that is always 1.
struct PathNodeLink {
    CTvPathNode* m_pNode = nullptr;
    double m_dCost = 0.0;
    long m_nArcID = -1;
    long m_nFlag = 1;
};

// One node of a graph: its ID, its links, and what the searches write: the
// predecessor and the arc by which they reached it, its cost from the
// start, whether its cost is fixed, its count of open links, the heap
// search's state bits (bit 0 settled, bit 7 reached) and heap position. The
// connection matrix says which turns the node allows; it is made empty and
// only the filtered search reads it (see SetCheckConnectionMatix).
class CTvPathNode {
public:
    CTvPathNode() = default;
    explicit CTvPathNode(long nNodeID) : m_nNodeID(nNodeID) {}

    long m_nNodeID = 0;
    CArray<PathNodeLink, PathNodeLink&> m_Links;
    CTvPathNode* m_pPrevious = nullptr;
    long m_nArrivalArc = -1;
    CTvConnectionMatix m_Matix;
    double m_dCost = 0.0;
    int m_bLabelled = 0;
    long m_nOpenLinks = 0;
    unsigned char m_nState = 0;
    long m_nHeapPos = -1;
};

// One node as GetNode reads it: its neighbours, the lengths and IDs of the
// arcs to them, and their count.
class CTvPathNodeEx {
public:
    long m_nNodeID = 0;
    CArray<long, long> m_NodeIDs;
    CArray<double, double> m_Lengths;
    CArray<long, long> m_ArcIDs;
    long m_nReserved = 0;
    long m_nCount = 0;
};

// The neighbours of one node sorted by cost: parallel arrays.
struct NodesForE {
    CArray<long, long> m_NodeIDs;
    CArray<long, long> m_ArcIDs;
    CArray<double, double> m_Costs;
};

// The node records of the critical searches are those of the network
// analyst (network/TvCriticalRecords.h): per arc the neighbour's ID, the
// arc's ID and the neighbour's sequence number, then the node ID, the
// sequence number and a search cursor.
using CriticalOne = tagCriticalOne50;
using CriticalNode = tagCriticalNode50;

class CTvPathAnalyst {
public:
    using NodeMap = CMap<long, long, CTvPathNode*, CTvPathNode*>;

    // No dataset, no graph; the rule-mask field is empty.
    CTvPathAnalyst();
    // The rule-mask field is "TvUserID"; stores the dataset and builds the
    // basic graph (bBestPath as SetBestPath). A null dataset builds nothing
    // (13123 logged).
    CTvPathAnalyst(CDatasetVector* pDataset, int bBestPath);
    // Frees both graphs.
    virtual ~CTvPathAnalyst();

    CTvPathAnalyst(const CTvPathAnalyst&) = delete;
    CTvPathAnalyst& operator=(const CTvPathAnalyst&) = delete;

    // Frees the basic graph when a dataset was set before, stores the
    // dataset and the best-path flag, then builds the filtered graph
    // (bFiltered; the basic graph stays empty) or the basic graph (the
    // filtered graph stays as it was). A null dataset builds nothing and
    // changes nothing (13123 logged).
    void FromHandle(CDatasetVector* pDataset, int bBestPath, int bFiltered);
    // Stores the dataset unless it is null; builds nothing.
    void SetDataset(CDatasetVector* pDataset);
    CDatasetVector* GetDataset() const { return m_pDataset; }

    // ---- settings: stored, read at the next build or search -------------------------
    int IsBestPath() const { return m_bBestPath; }
    void SetBestPath(int bBestPath) { m_bBestPath = bBestPath; }
    // With the check on, the filtered search honours the nodes' connection
    // matrices, deciding node by node: the start uses all its links; a node
    // whose matrix is not valid, or has no position whose GetEdgeID is the
    // arc the node was reached by, uses all its links; otherwise, with row
    // the first such position, the link at position i is used only when i
    // differs from row and GetValue(row, i) is 1, so a row without any 1
    // makes the node a dead end for that arrival.
    int GetCheckConnectionMatix() const { return m_bCheckMatix; }
    void SetCheckConnectionMatix(int bCheck) { m_bCheckMatix = bCheck; }
    // A record enters the filtered graph and the adjacency reads only when
    // its rule-mask value keeps every bit of the mask: (value & mask) ==
    // mask (so with the default -1 only -1 passes). An empty field name
    // tests nothing.
    long GetCheckMask() const { return m_nCheckMask; }
    void SetCheckMask(long nMask) { m_nCheckMask = nMask; }
    CString GetRuleMaskField() const { return m_strRuleMaskField; }
    void SetRuleMaskField(CString strField) { m_strRuleMaskField = strField; }
    CString GetForwardCostField() const { return m_strForwardCostField; }
    void SetForwardCostField(CString strField) { m_strForwardCostField = strField; }
    CString GetBackwardCostField() const { return m_strBackwardCostField; }
    void SetBackwardCostField(CString strField) { m_strBackwardCostField = strField; }
    // Two SQL conditions on the lines of the filtered graph: a line enters
    // only when it meets both (the node filter is a second condition on the
    // same line records).
    CString GetNodeFilter() const { return m_strNodeFilter; }
    void SetNodeFilter(CString strFilter) { m_strNodeFilter = strFilter; }
    CString GetLineFilter() const { return m_strLineFilter; }
    void SetLineFilter(CString strFilter) { m_strLineFilter = strFilter; }

    // ---- shortest paths ---------------------------------------------------------------
    // The label-setting searches (ShortestPath, ShortestPathEx) fix in each
    // pass the cheapest targets of the nodes whose cost is fixed, several
    // at once when their costs are equal (within 1e-10) and they are reached
    // from different nodes. -1 for an unknown start, an unreachable end, a
    // start equal to the end or no dataset; the arc array is left as it was
    // then.
    //
    // The basic graph: the number of arcs of the path, written from the end
    // back to the start.
    long ShortestPath(long nStartID, long nEndID, CDWordArray& arcIDs);
    // The basic graph, searched over a binary heap: the number of arcs of
    // the path, written from the start to the end.
    long ShortestPathNew(long nStartID, long nEndID, CDWordArray& arcIDs);
    // The filtered graph: the path's cost; its arcs written from the end
    // back to the start.
    double ShortestPathEx(long nStartID, long nEndID, CDWordArray& arcIDs);

    // ---- connectivity and critical elements ---------------------------------------------
    // These read the dataset itself, one query per node, through the fixed
    // fields "TvFNode", "TvTNode" and "TvID" and the rule mask; they count
    // steps, not costs. Direction codes: 1 along the lines, 2 against them,
    // 3 both; any other code gives every record as an arc and no neighbour.
    //
    // Appends the neighbours of the node and answers the array's size. For
    // direction 3 a neighbour reached against a line is negated, and one
    // already in the array (positive) is not added again.
    long FindAdjacentNodes(long nNodeID, long nDirection, CArray<long, long>& nodeIDs);
    // Appends the nodes reachable within nSteps arcs (0 or less: no limit),
    // breadth-first, neighbours taken by their absolute values; nodes the
    // array holds already are not added again. The start is added only when
    // a walk of at most nSteps arcs leads back to it: with direction 3
    // whenever it has a neighbour and nSteps is not 1 (one arc back needs a
    // loop at the start), so nSteps 1 gives the neighbours alone. Answers
    // the array's size.
    long FindConnectedNodes(long nNodeID, long nDirection, long nSteps, CArray<long, long>& nodeIDs);
    // Appends the arcs that leave a node within nSteps - 1 arcs of the
    // start (0 or less: every reachable arc), each once. Answers the size.
    long FindConnectedEdges(long nNodeID, long nDirection, long nSteps, CDWordArray& arcIDs);
    // Critical nodes (arcs) between A and B: those every path uses. Type 1
    // the paths from A to B along the lines (the rule mask applied), 2 from
    // B to A, 3 between them whatever the directions (every record, the
    // rule mask not applied). Appended from the end's side; the ends and
    // two arcs between the same nodes are never critical. Answers the
    // array's size; another type adds nothing.
    long FindCriticalNodes(long nNodeA, long nNodeB, long nType, CDWordArray& nodeIDs);
    long FindCriticalEdges(long nNodeA, long nNodeB, long nType, CDWordArray& arcIDs);
    // Do nothing; the array's size.
    long FindCriticalNodesEx(long nNodeA, long nNodeB, CDWordArray& nodeIDs);
    long FindCriticalEdgesEx(long nNodeA, long nNodeB, CDWordArray& arcIDs);

    // ---- tours and service edges -------------------------------------------------------
    // A tour through the stops over a graph of its own, built from every
    // record for the call (the forward and backward cost fields when both
    // names are set, a way without a value costing "TvLength" as in the
    // filtered graph; else "TvLength"): the start is inserted at the front of
    // the stops (and for an open tour the end appended). The order comes
    // from a depth-first branch and bound over the least costs between the
    // stops (two stops on one node cost 0) that abandons a level at its
    // first position that does not improve, so it is not always optimal.
    // With nEndID equal to the start the tour is closed: each stop once,
    // the cost including the way back. Otherwise it starts at the start and
    // ends at the end. tour receives the node IDs in visiting order, dCost
    // the cost, arcIDs (appended to) the arcs of each leg from the leg's end
    // back to its start (not of the way back). Answers the tour's size; -1,
    // with tour, cost and arcs as they were, without a dataset (13123
    // logged), when the dataset gives no records, or when a stop cannot be
    // reached.
    long FindTSPPath(long nStartID, long nEndID, CDWordArray& stops, CDWordArray& tour, double& dCost,
                     CDWordArray& arcIDs);
    // An open tour from the start through every stop, ending at any stop;
    // arcIDs is emptied first (on success). Returns as above.
    long FindTSPPath(long nStartID, CDWordArray& stops, CDWordArray& tour, double& dCost, CDWordArray& arcIDs);
    // The arcs of the filtered graph that a budget of dMaxCost from the
    // start reaches, ascending and each once (both arrays emptied first),
    // and the cut points on the arcs it reaches only in part: where the
    // budget left at a node ends along the arc. Answers the larger of the
    // two counts; -1 without a dataset (13123 logged), for a start the
    // graph lacks or when the dataset gives no records.
    long FindAllNodeEdges(long nStartID, double dMaxCost, CPoint2Ds& points, CDWordArray& arcIDs);

protected:
    // ---- graphs ---------------------------------------------------------------------------
    void CreateAdjMatrix();
    void CreateAdjMatrixEx();
    void RemoveAllElementInMap();
    void RemoveAllElementInMapEx();
    // Reads one node with its neighbours into a record put into the map
    // (the node's point from the node sub-dataset by "TvID", then the lines
    // whose bounds hold it); 1 when a record was made.
    int GetNode(long nNodeID, CTvPathNodeEx*& pNode, CMap<long, long, CTvPathNodeEx*, CTvPathNodeEx*>& nodes);

    // ---- searches -------------------------------------------------------------------------
    // The label-setting search over any map of nodCount nodes (every node
    // reset first): the cost, written to dCost, and the path's arcs appended
    // from the end back to the start; -1 (dCost untouched) when none.
    double shortPath(NodeMap* pMap, long nStartID, long nEndID, double& dCost, long nNodeCount, CDWordArray& arcIDs);
    // The arcs of a node read from the dataset (fixed field names, the rule
    // mask applied), appended with their neighbours: for direction 3 signed
    // (negative when met against the line) and without repeats; bZero is
    // set when a neighbour 0 was met against a line. 1 when the arc array
    // is not empty; 0 without a dataset (13123 logged).
    int FindAdjacentEdges(long nNodeID, long nDirection, CDWordArray& arcIDs, CArray<long, long>& nodeIDs,
                          int& bZero);
    // The same through a query made once for a search that reads many nodes
    // (with the rule-mask field of when it was made).
    int FindAdjacentEdges(tv::crit::AdjacencyQuery& query, long nNodeID, long nDirection, CDWordArray& arcIDs,
                          CArray<long, long>& nodeIDs, int& bZero);

    // ---- connectivity workers ----------------------------------------------------------------
    // The downstream (1) or upstream (2) closure of a node: arcs appended
    // (with their from- and to-nodes to arcEnds) per node expanded; visited
    // (the caller's, the node appended first) lists the nodes expanded. With
    // nSteps >= 1 no node more than nSteps arcs away is expanded.
    void FindConnectEP(long nNodeID, long nDirection, long nSteps, CDWordArray& arcIDs, CDWordArray& visited,
                       CDWordArray& arcEnds);
    long FindCriticalPnt(long nStartID, long nEndID, CDWordArray& ids, int bNodes);
    int FindCriticalPntTow(long nStartID, long nEndID, CDWordArray& ids, int bNodes);
    // The single-candidate tests, as CTvNetworkAnalyst::TestNode,
    // IsCriticalNode and IsCritiCalEdge.
    int TestPnt(CMap<long, long, CriticalOne*, CriticalOne*>* pMap, long nEndID, long nCandidateID, long* pLevels,
                long nLevels);
    int IsCriticalPnt(CMap<long, long, CriticalNode*, CriticalNode*>* pMap, long nEndID, long nCandidateID,
                      long* pLevels, long nLevels);
    int IsCritiCalEdge(CMap<long, long, CriticalNode*, CriticalNode*>* pMap, long nUID, long nVID, long* pLevels,
                       long& nArcID);

    // ---- tours --------------------------------------------------------------------------------
    // Branch and bound over a matrix of nRowLength columns (positions from
    // 1; entry (p, q) at (p - 1) × nRowLength + q - 1): extends the current
    // tour by each remaining position in turn, giving up the level at the
    // first extension that is not cheaper than the best; a complete tour
    // cheaper than the best becomes the best. With bClosing the way from the
    // last position back to position 1 is added; NextEx always adds the way
    // from the last position to position nRowLength.
    void Next(double* pMatrix, long nRowLength, CDWordArray& bestTour, double& dBestCost, CDWordArray& remaining,
              CDWordArray& tour, double dCost, bool bClosing);
    void NextEx(double* pMatrix, long nRowLength, CDWordArray& bestTour, double& dBestCost, CDWordArray& remaining,
                CDWordArray& tour, double dCost);
    // Closed tour over every node of the dataset from the start (frees the
    // basic graph; the resistances or cost fields as costs). Nothing calls it.
    void TravelAllNode(long nStartID, double dBaseCost, CDWordArray& tour);
    // Open tour over every node from the start to the end; an empty tour
    // when no record starts at the start or none ends at the end. Nothing
    // calls it.
    void TravelAllNodeEx(long nStartID, long nEndID, double dBaseCost, CDWordArray& tour);
    // The neighbours of a node sorted by cost (plus the base cost), in a
    // record the caller frees; direction 1 or 2 picks the cost field of each
    // way, another direction stores the base cost alone. 1 when a record was
    // made. Nothing calls it.
    int FindNodesA(long nNodeID, int nDirection, NodesForE*& pNodes, double dBaseCost);
    // The point at a distance along a polyline, from its first vertex
    // (bFromStart) or from its last; false for no points, a negative count
    // or distance, or a distance beyond the line.
    bool FindPoint(CPoint2D* pPoints, long nCount, double dDistance, CPoint2D& pnt, bool bFromStart);
    // Where an ID goes in an ascending array: -1 when present, else the
    // position to insert it at.
    long FindIDPos(CDWordArray& ids, long nID);

    // ---- members ----------------------------------------------------------------------------
    CDatasetVector* m_pDataset = nullptr;
    NodeMap m_BasicGraph;
    NodeMap m_FilteredGraph;
    long m_nBasicCount = 0;
    long m_nFilteredCount = 0;
    int m_bBasicFresh = 0;
    int m_bFilteredFresh = 0;
    int m_bBestPath = 0;
    int m_bCheckMatix = 0;
    long m_nCheckMask = -1;
    CString m_strRuleMaskField;
    CString m_strForwardCostField = "TvResistanceA";
    CString m_strBackwardCostField = "TvResistanceB";
    CString m_strNodeFilter;
    CString m_strLineFilter;

private:
    // The label-setting search of ShortestPath, ShortestPathEx, shortPath
    // and FindAllNodeEdges (see the .cpp).
    struct LabelRun;
    double LabelSearch(LabelRun& run);
    // Whether a record passes the rule mask.
    bool PassesMask(long nValue) const { return (nValue & m_nCheckMask) == m_nCheckMask; }
    // Logs the missing dataset; true when there is none.
    bool NoDataset(const CDatasetVector* pDataset) const;
};
