// The network analyst: one object through which a client runs every network
// analysis. A client constructs it, hands it a network dataset (a line
// dataset of type Network whose node sub-dataset holds the nodes), sets
// field names, switches and result names, builds the in-memory network model
// with CreateAdjMatrix and then calls an analysis. Setting the network or a
// setting that changes how the model is read only marks the model for
// rebuilding; the client rebuilds it before the next search.
//
// The model (see network/TvNetworkModel.h for its record lists):
//  - m_NodeIDs: every node ID of the node sub-dataset, ascending; the
//    position of an ID in it is the node index, which every per-node
//    structure of the analyst (adjacency lists, turn tables, work arrays,
//    barrier lists, demands, trace lists) is indexed by. It holds one entry
//    per node record read, whatever object count the node dataset reports;
//  - m_ArcInfos: the arcs read, ascending by arc ID; the position of an arc
//    in it is the arc index;
//  - m_AdjLists: per node index null or the node's adjacency list. Each arc
//    stands twice, in its from-node's list with signed arc index k + 1 (run
//    forwards) and in its to-node's list with -(k + 1) (run backwards); a
//    record whose direction cannot be run has neighbour -1.
//
// Node and arc IDs are 32-bit values; ID lists are CDWordArray, so -1 is
// stored there as 0xFFFFFFFF. Costs are doubles; -1.0 means unreachable.
//
// Failures inside an operation go to the error object under the unit
// "TvNetworkAnalyst"; a missing network dataset is logged (13238, level 2).
// The searches report failure only by their results.
//
// The members of the later analyses (turn tables, barriers, path finding,
// result routes, the analyses of the network-analysis folder) are declared
// here so that each of them only adds its operations; those whose bodies
// are not built yet are marked as such.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "network/TvCriticalRecords.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"

#include <cstdint>
#include <vector>

class CDatasetVector;
class CTvDataSource;
class CGeoRoute;
class CGeoRegion;
class CGeoLine;
class TvPathGuide;
struct tagElemIDsInfo;
class CPoint2Ds;
class CGeoLineM;
class COleVariant;
class CTvRecordset;
class CTvDlgProgress;
namespace tv {
namespace net {
class AnalysisProgress;
}  // namespace net
namespace river {
struct Step;
}  // namespace river
}  // namespace tv
class AdjacencyRecordList;
struct AdjacencyRecord;
class ArcRecordList;
class TurnTable;
struct ArcStateWork;
struct CentreLabels;
struct tagCenterNode;
// Internal records of the barriers and of the search between snapped
// stops, defined in network/TvBarrierCore.h and network/TvNetworkModel.h.
struct tagStopArrival;
struct tagBarrierNode;
struct tagBarrierArc;
struct tagTraceBarrierNode;

// One arc of the arc table: its ID and the IDs of its end nodes.
struct tagArcInfo {
    int32_t nArcID;
    int32_t nFNodeID;
    int32_t nTNodeID;
};

// A key (usually a node index or an ID) and the position in the caller's
// list of the item it stands for.
struct tagIndex {
    int32_t nKey;
    int32_t nPos;
};

// The position of a point in the caller's point list and its coordinates.
struct tagPointIndex {
    int32_t nPos;
    CPoint2D pnt;
};

// A (position, value) pair, ordered by the value descending.
struct tagDemandNode {
    long nPos;
    double dValue;
};

// One stop snapped to the network: the arc it lies on, its end nodes, the
// node a search leaves or enters the arc by, its position along the arc in
// percent from the from-node, the side of the arc it lies on (-1 left, 0 on
// the arc, 1 right), the whole arc's cost in both directions (negative: that
// direction cannot be run) and the input point. m_bOnNode set means the stop
// counts as standing on m_nNodeID. m_dDistance is the distance from the point
// to the arc, -1.0 when not snapped.
struct tagNodeInfo {
    int m_bOnNode = 0;
    short m_nSide = 0;
    long m_nArcID = 0;
    long m_nNodeID = 0;
    long m_nFNodeID = 0;
    long m_nTNodeID = 0;
    double m_dDistance = -1.0;
    double m_dPercent = 0.0;
    double m_dFTImp = 0.0;
    double m_dTFImp = 0.0;
    CPoint2D m_pntStop;
};

// One entry of a cost matrix between two stop lists: the position of the
// from-stop in the from-list (row), of the to-stop in the to-list (column),
// and the network cost from one to the other, -1.0 when there is no path.
// Sorting moves whole records, so each keeps its indexes.
struct tagMTSP {
    long nSIndex;
    long nNIndex;
    double dCost;
};

// Impedances of one direction of one arc for some segments of a
// time-segment array: m_nArcID > 0 addresses the from-to direction of that
// arc, 0 or a negative value the to-from direction of arc |m_nArcID|; the
// impedance m_aImps[j] goes to segment m_aSegIndexes[j].
struct TimeSegmentInfo {
    long m_nArcID = 0;
    long m_nTimeSegID = 0;
    CArray<long, long> m_aSegIndexes;
    CArray<float, float> m_aImps;
};

// One segment's impedances of several arcs: m_aImps[j] for the arc
// m_aArcIDs[j] (its sign choosing the direction as in TimeSegmentInfo), in
// the array m_nTimeSegID, or (-1) in whatever array each arc is tied to.
struct TimeSegmentInfoEx {
    long m_nSegIndex = 0;
    long m_nTimeSegID = -1;
    CArray<long, long> m_aArcIDs;
    CArray<float, float> m_aImps;
};

// The result settings: a flag word (bit 1 route lines, 2 path table, 4 via
// edges, 8 via nodes, 16 service regions, 32 allocation centres, 64
// allocation nodes, 128 stops, 256 path guides; -1 = every result) and the
// names of the result datasets and of the fields they read.
struct tagResultInfo {
    int32_t m_nResultFlag = -1;
    CString m_strRouteName;          // route dataset
    CString m_strExtraField;         // extra Double field of routes and regions
    CString m_strViaEdgeName;        // via-edge dataset
    CString m_strViaNodeName;        // via-node dataset
    CString m_strStopsName;          // stops dataset
    CString m_strPathTableName;      // path-table dataset
    CString m_strArcNameField;       // name field of arcs
    CString m_strNodeNameField;      // name field of nodes
    CString m_strRegionName;         // region dataset
    CString m_strAllocateNodesName;  // allocation-nodes dataset
    CString m_strAllocateCentersName;  // allocation-centres dataset
};

// The members come in three parts, each in groups under a "----" heading:
// the operations a client calls (public, analysis by analysis), the
// workers they share (protected where tests, benchmarks or the analyses of
// the network-analysis folder reach them, private otherwise) and the state
// (every data member, last).
class CTvNetworkAnalyst {
public:
    // ======== Operations ============================================================
    // The candidate type of a centre.
    enum TvCenterCandidateType : int { CenterNone = 0, CenterCandidate = 1, CenterFixed = 2 };
    // What a centre takes in an allocation.
    enum TvAllocateType : int { AllocateTypeNode = 1, AllocateTypeArc = 2, AllocateTypeNodeArc = 3 };
    // Kinds of location and allocation; all run the same maximum-cover location.
    enum TvLocateAllocateType : int {
        LocateAllocateType1 = 1,
        LocateAllocateType2 = 2,
        LocateAllocateType3 = 3,
        LocateAllocateType4 = 4
    };
    // The direction of a trace.
    enum TvTraceType : int { TraceUpstream = 0, TraceDownstream = 1 };
    // The polygon a service area is outlined with.
    enum TvSAPolygonType : int { SAPolygonOutline = 0, SAPolygonTrimmed = 1, SAPolygonDetailed = 2 };

    // Every setting at its default; no network, no model, nothing marked.
    CTvNetworkAnalyst();
    // Restores barriers, frees the turn tables, the model, the trace and
    // multi-sheet models, the arc demands, the via lists, the result lines
    // and the work arrays.
    virtual ~CTvNetworkAnalyst();

    CTvNetworkAnalyst(const CTvNetworkAnalyst&) = delete;
    CTvNetworkAnalyst& operator=(const CTvNetworkAnalyst&) = delete;

    // ---- the network -----------------------------------------------------------
    // FALSE, changing nothing, for null, the dataset already set or a dataset
    // that is not a Network. Otherwise stores it; makes its data source the
    // output data source when none is set and the data source is writable;
    // sets a node tolerance within 1e-10 of 0 to 1/100 of the larger side of
    // the bounds; takes the node ID, arc ID, from-node and to-node field names
    // by their roles; marks the model and the trace model; TRUE.
    BOOL SetDatasetNetwork(CDatasetVector* pDataset);
    CDatasetVector* GetDatasetNetwork() const { return m_pDatasetNetwork; }

    // ---- field names and filters (compared without regard to case) ------------
    // A weight setting is a field name or an SQL expression; a change clears
    // m_bWeightExpress and marks the model and the trace model.
    void SetFTWeightField(const CString& strField);
    const CString& GetFTWeightField() const { return m_strFTWeightField; }
    void SetTFWeightField(const CString& strField);
    const CString& GetTFWeightField() const { return m_strTFWeightField; }
    // A change marks the model and the trace model.
    void SetNodeIDField(const CString& strField);
    const CString& GetNodeIDField() const { return m_strNodeIDField; }
    void SetArcIDField(const CString& strField);
    const CString& GetArcIDField() const { return m_strArcIDField; }
    void SetFNodeIDField(const CString& strField);
    const CString& GetFNodeIDField() const { return m_strFNodeIDField; }
    void SetTNodeIDField(const CString& strField);
    const CString& GetTNodeIDField() const { return m_strTNodeIDField; }
    // An SQL condition on the arcs that the model reads.
    void SetArcFilter(const CString& strFilter);
    const CString& GetArcFilter() const { return m_strArcFilter; }
    // A change marks the model.
    void SetRoadRuleField(const CString& strField);
    void GetRoadRuleField(CString& strField) const { strField = m_strRoadRuleField; }
    // Takes effect at the next build.
    void UseRoadRule(bool bUse) { m_bUseRoadRule = bUse ? TRUE : FALSE; }
    // The road-rule codes: both directions may be run (both-ways), only from
    // the from-node to the to-node (lane-positive), only from the to-node to
    // the from-node (lane-negative), neither (no-entry). The first list
    // holding an arc's code decides. A list that is not the same as the one
    // stored (IsSameArray) replaces it and marks the model. A getter copies a
    // stored list into the caller's array; an empty stored list leaves the
    // caller's array as it was.
    void SetLanePositive(CArray<long, long>& codes);
    void GetLanePositive(CArray<long, long>& codes) const;
    void SetLaneNegative(CArray<long, long>& codes);
    void GetLaneNegative(CArray<long, long>& codes) const;
    void SetNOEntry(CArray<long, long>& codes);
    void GetNOEntry(CArray<long, long>& codes) const;
    void SetBothDirection(CArray<long, long>& codes);
    void GetBothDirection(CArray<long, long>& codes) const;
    // TRUE when both have the same length and that length is 0, or they are
    // equal element by element, or the second is the first reversed.
    BOOL IsSameArray(const CArray<long, long>& a, const CArray<long, long>& b) const;
    // Turn-table field names; a change marks the turn tables.
    void SetTRNNodeIDField(const CString& strField);
    const CString& GetTRNNodeIDField() const { return m_strTRNNodeIDField; }
    void SetTRNArcFromIDField(const CString& strField);
    const CString& GetTRNArcFromIDField() const { return m_strTRNArcFromIDField; }
    void SetTRNArcToIDField(const CString& strField);
    const CString& GetTRNArcToIDField() const { return m_strTRNArcToIDField; }
    void SetTRNWeightField(const CString& strField);
    const CString& GetTRNWeightField() const { return m_strTRNWeightField; }
    // Stored only.
    void SetDirection(const CString& strField) { m_strDirectionField = strField; }
    const CString& GetDirection() const { return m_strDirectionField; }
    void SetNodeType(const CString& strField) { m_strNodeTypeField = strField; }
    const CString& GetNodeType() const { return m_strNodeTypeField; }

    // ---- numbers, switches, datasets -------------------------------------------
    // The snapping radius; values not greater than 0 are ignored.
    void SetNodeInterval(double dInterval);
    double GetNodeInterval() const { return m_dNodeInterval; }
    // Borrowed pointers, stored without a check.
    void SetDatasetCenter(CDatasetVector* pDataset) { m_pDatasetCenter = pDataset; }
    CDatasetVector* GetDatasetCenter() const { return m_pDatasetCenter; }
    void SetDatasetDMDNode(CDatasetVector* pDataset) { m_pDatasetDMDNode = pDataset; }
    CDatasetVector* GetDatasetDMDNode() const { return m_pDatasetDMDNode; }
    void SetDatasetDMDArc(CDatasetVector* pDataset) { m_pDatasetDMDArc = pDataset; }
    CDatasetVector* GetDatasetDMDArc() const { return m_pDatasetDMDArc; }
    // Where result datasets are found or made; null is refused with FALSE.
    BOOL SetOutputDataSource(CTvDataSource* pDataSource);
    CTvDataSource* GetOutputDataSource() const { return m_pOutputDataSource; }
    void SetObjectUse(BOOL bUse) { m_bObjectUse = bUse; }
    BOOL IsObjectUse() const { return m_bObjectUse; }
    void SetMTSPUse(BOOL bUse) { m_bMTSPUse = bUse; }
    BOOL IsMTSPUse() const { return m_bMTSPUse; }
    // Copied member by member.
    void SetResultInfos(const tagResultInfo& info);
    tagResultInfo GetResultInfos() const { return m_ResultInfo; }
    // TRUE marks the model; FALSE is ignored (a rebuild cannot be cancelled).
    void SetNetEnvModified(BOOL bModified);
    BOOL IsNetEnvModified() const { return m_bNetEnvModified; }

    // ---- result flags ------------------------------------------------------------
    // 1 or 0; also 1 under object use.
    int IsRoute() const;
    // The masked bit itself (non-zero = wanted).
    int IsPathTable() const { return m_ResultInfo.m_nResultFlag & 2; }
    int IsViaEdge() const { return m_ResultInfo.m_nResultFlag & 4; }
    int IsViaNode() const { return m_ResultInfo.m_nResultFlag & 8; }
    int IsRegion() const { return m_ResultInfo.m_nResultFlag & 16; }
    int IsLocationCenters() const { return m_ResultInfo.m_nResultFlag & 32; }
    int IsLocationNodes() const { return m_ResultInfo.m_nResultFlag & 64; }
    int IsStops() const { return m_ResultInfo.m_nResultFlag & 128; }
    int IsPathGuide() const { return m_ResultInfo.m_nResultFlag & 256; }

    // ---- the model -----------------------------------------------------------------
    // FALSE without a network; otherwise builds from the arcs within the
    // network's bounds.
    BOOL CreateAdjMatrix();
    // Builds the model from the arcs within the rectangle when it is marked
    // (TRUE at once otherwise, whatever the rectangle); clears the mark on
    // success. A failed build leaves the model marked.
    BOOL CreateAdjMatrix(const CRect2D& rcBounds);
    // Frees every adjacency list in the model and empties the array; the
    // node and arc tables stay and nothing is marked.
    void DeleteAdjMatrix();

    // ---- barriers -----------------------------------------------------------------------
    // Barriers close parts of the built model until they are cancelled: a
    // barrier node's adjacency list is parked (the searches neither enter nor
    // leave it); a barrier arc closes both directions of the arc (each record
    // closed gives one entry). A rebuild of the model keeps them in force:
    // they are lifted before the old model is freed and applied again by node
    // and arc ID to the new one (a build that fails after freeing the old
    // model keeps those that what is left of the model can take). Set before
    // a model is built they change nothing.
    //
    // Node IDs: the number of nodes newly closed (unknown IDs, nodes without
    // a list and nodes closed already are skipped).
    long AddBarrierNodes(const CDWordArray& nodeIDs);
    // CancelAllBarrierNodes, then AddBarrierNodes.
    long SetBarrierNodes(const CDWordArray& nodeIDs);
    // The barrier nodes' IDs in the order they were closed; TRUE when any.
    BOOL GetBarrierNodes(CDWordArray& nodeIDs) const;
    // The number of nodes reopened (each ID reopens its latest entry).
    long CancelBarrierNodes(const CDWordArray& nodeIDs);
    // FALSE, changing nothing, without a model; otherwise reopens every
    // barrier node, newest first.
    BOOL CancelAllBarrierNodes();
    // Arc IDs, looked up in the network dataset: the number of arcs whose
    // two end nodes were found (an arc given twice counts twice, is closed
    // once).
    long AddBarrierArcs(const CDWordArray& arcIDs);
    // CancelAllBarrierArcs, then AddBarrierArcs.
    long SetBarrierArcs(const CDWordArray& arcIDs);
    // The barrier arcs' IDs in entry order, an ID repeated by the next entry
    // written once; FALSE when there is none.
    BOOL GetBarrierArcs(CDWordArray& arcIDs) const;
    // Reopens every entry of each arc; answers the number of arcs of which
    // two entries were reopened (a one-way arc, closed by one entry, is
    // reopened but not counted).
    long CancelBarrierArcs(const CDWordArray& arcIDs);
    // FALSE, changing nothing, without a model; otherwise reopens every
    // closed record, newest first.
    BOOL CancelAllBarrierArcs();

    // ---- impedances of the built model ---------------------------------------------------
    // The cost of running an arc from one node to the other: the first record
    // of the from-node's list with that arc and that neighbour gets dCost (a
    // negative cost closes that way for the searches, a later non-negative
    // one reopens it); answers the old cost, or -1000.0 when there is no
    // model, a node ID is unknown, no record matches (also a way closed by a
    // barrier or road rule) or dCost is not a number.
    double UpdateEdgeImp(long nArcID, long nFromNodeID, long nToNodeID, double dCost);
    // That cost; -1.0 when there is no model, a node ID is unknown, the
    // from-node has no list or no record matches.
    double GetEdgeImp(long nArcID, long nFromNodeID, long nToNodeID);
    // The cost of the first turn entry (key, other) of the node's table gets
    // dCost; answers the old cost, or -1000.0 when the node ID is unknown,
    // there are no turn tables, the node has none or no entry matches. Key
    // and other are as the tables hold them (exchanged in a reversed model).
    double UpdateNodeImp(long nNodeID, long nKeyArc, long nOtherArc, double dCost);
    // That cost; 0.0 when there are no turn tables, the node has none or no
    // entry matches; -1.0 when the node ID is unknown.
    double GetNodeImp(long nNodeID, long nKeyArc, long nOtherArc);

    // ---- turn tables ----------------------------------------------------------------
    // The turn-table dataset: a Tabular dataset with the turn node ID, from-arc,
    // to-arc and weight fields named by the turn field settings. Null closes
    // the turn tables and clears the dataset (TRUE); the dataset already set
    // reopens the tables (TRUE); any other dataset that is not Tabular posts
    // 13237 and answers FALSE, changing nothing; otherwise the dataset is
    // stored and the tables are marked for rebuilding.
    BOOL SetDatasetTRN(CDatasetVector* pDataset);
    CDatasetVector* GetDatasetTRN() const { return m_pDatasetTRN; }
    // Reads the turn-table dataset into one table per node when the tables
    // are marked (TRUE at once otherwise): a null or zero weight is no turn, a
    // negative one forbids the turn. A reversed model keys the entries by the
    // to-arc. Clears the mark and opens the tables on success; a failure
    // (13239 or 13240 for missing field settings, 13156 for a turn at an
    // unknown node, FALSE without a message when a dataset is missing or the
    // query fails) leaves the mark set and the tables read so far.
    BOOL CreateTRN();
    // Frees the turn tables and closes them.
    void DeleteTRN();
    // The searches apply the turn tables while they are open: OpenTRN opens
    // them when a turn-table dataset is set and tables were built.
    void OpenTRN();
    void CloseTRN() { m_bTRNOpen = FALSE; }
    BOOL IsOpenTRN() const { return m_bTRNOpen ? TRUE : FALSE; }
    // Appends every turn entry to a Tabular dataset, making missing turn
    // fields (three Long fields and a Double weight), in the dataset's own
    // orientation (from-arc, to-arc) whether the model is reversed or not.
    // FALSE for null, a dataset that is not Tabular, empty turn field
    // settings (13239) or a failed query.
    BOOL ExportTRN(CDatasetVector* pDataset);

    // ---- path guides, turn geometry and text directions ------------------------------
    // The eight compass sectors of the text directions.
    enum TvDirectionConstant : int {
        DirectionEast = 0,
        DirectionNorthEast = 1,
        DirectionNorth = 2,
        DirectionNorthWest = 3,
        DirectionWest = 4,
        DirectionSouthWest = 5,
        DirectionSouth = 6,
        DirectionSouthEast = 7
    };
    // Turn values at the n node points of a route (3 first, 0 last, else 1
    // left, 2 right, 3 straight on, 4 back) and the deflection in degrees (0
    // at both ends). This form looks at the arc lines (n - 1, borrowed, in
    // route order) where they meet each node; the other at the node points
    // alone. Both size the outputs to n and return 1.
    int GetTurnValue(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& turns,
                     CArray<double, double>& angles, CArray<CGeoLine*, CGeoLine*>& arcLines);
    int GetTurnValue(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& turns,
                     CArray<double, double>& angles);
    // Direction code (0 east, 1 south, 2 west, 3 north) and angle in degrees
    // of each straight segment between consecutive node points; 1.
    int GetArcDirections(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& codes,
                         CArray<double, double>& angles);
    // The same from the arcs' own lines where each arrives at the segment's
    // end node; arcs are paired with segments by arc ID. 0 without a network,
    // without records or when an arc's line cannot be read; 1 otherwise.
    int GetArcDirections(CPoint2Ds& nodePoints, CArray<unsigned char, unsigned char>& codes,
                         CArray<double, double>& angles, CDWordArray& arcIDs);
    // Copies the angle list and the stop-side list; 0, leaving both arrays
    // as they are, when either list is empty or their counts differ.
    int GetDirections(CArray<double, double>& angles, CArray<short, short>& sides);

    // Appends the elements of one leg to the guide, from node and arc
    // records read beforehand (GetNodeInfos, GetArcInfos). Flag bit 0 lets
    // the first arc merge into the next, bit 1 the second-to-last. 0 when
    // the node list is not one longer than the arc list, or when an arc or
    // one of its nodes is not among the records (what was added stays).
    int GetAnalyseInfo(CDWordArray& nodeIDs, CDWordArray& arcIDs, tagElemIDsInfo& nodeInfo,
                       tagElemIDsInfo& arcInfo, TvPathGuide& guide, long nFlags);
    // The elements of a whole route through the stops given as node IDs,
    // reading the records itself; no arc merges across a stop.
    int GetAnalyseInfo(CDWordArray& nodeIDs, CDWordArray& arcIDs, const CDWordArray& stopIDs, TvPathGuide& guide);
    // The path guide of a journey through stops given as node IDs.
    int MakePathGuide(CDWordArray& nodeIDs, CDWordArray& arcIDs, const CDWordArray& stopIDs);
    // The guide of a journey through snapped stops (legs as in
    // MakePathGuide60); partial end arcs corrected in cost, lines left whole.
    int MakePathGuide(CArray<tagNodeInfo, tagNodeInfo&>& stops, CDWordArray& nodeLists, CDWordArray& arcLists,
                      long nLegCount);
    // Empties the guide list, then one guide per route from the start to
    // each of the first nCount targets; 1 when any guide was made.
    int MakePathGuides(tagNodeInfo& start, CArray<tagNodeInfo, tagNodeInfo&>& targets, CDWordArray& nodeLists,
                       CDWordArray& arcLists, long nCount);
    // Empties the guide list, then one guide per route of the leg lists,
    // from its first to its last node; 1.
    int MakePathGuides(CDWordArray& nodeLists, CDWordArray& arcLists, long nCount);
    // A copy of the last guide when path guides are wanted and there is one;
    // the guide is left as it is otherwise.
    void GetPathGuide(TvPathGuide& guide);
    // Appends copies of every guide; 0 when path guides are not wanted or
    // there is none.
    int GetPathGuides(CArray<TvPathGuide, TvPathGuide&>& guides);
    // Frees every guide; 1.
    int RemoveallGuides();
    // The cost of each leg of the last path search; 0 when there is none.
    int GetCostInfo(CArray<double, double&>& costs);
    // The text directions of the guides, a separator line between two
    // guides; an empty unit reads "èè´¹åä½". 0 (and no line) without guides.
    int MakePathGuides(CArray<TvPathGuide, TvPathGuide&>& guides, CString strSeparator, CString strUnit,
                       CStringArray& sentences);

    // ---- path finding ----------------------------------------------------------------
    // A journey through stops given as node IDs, visited in array order; each
    // leg is a least-cost path, or with bLeastArcs the least-cost path among
    // those with the fewest arcs. A model built reversed is rebuilt forward
    // first. Answers the total cost: -1.0 when a leg cannot be run or a stop
    // is unknown (nothing is written and the via lists, leg costs and result
    // datasets stay as they were), 0.0 for an empty list (nothing written).
    // Otherwise the results that the result flags ask for are written (route,
    // path guide, path table, via nodes, via edges, stops, in that order) and
    // the journey's arcs, nodes and leg costs are kept; under MTSP use the
    // arcs and nodes are appended, each list prefixed by its count, and the
    // leg costs stay. A result that cannot be written (with the default
    // result settings every result is wanted and no dataset is named, so
    // each posts its failure) does not change the answer. A search writes
    // only its own route lines: lines an earlier search could not write are
    // dropped when the next one starts.
    double FindPath(const CDWordArray& stopIDs, int bLeastArcs);
    // The same for stops given as points, snapped onto the arcs; legs start
    // and end part-way along arcs. Unless MTSP use is set the via lists are
    // emptied first. 0.0 when the points cannot be snapped (nothing written).
    // The stops result numbers the stops 1..count, or by the stored visiting
    // order (its entries + 1) when that order holds at least count - 1
    // entries.
    double FindPath(const CPoint2Ds& points, int bLeastArcs);

    // ---- time segments -----------------------------------------------------------------
    // Arc impedances that depend on the time of day. A time-segment array is
    // a list of segment lengths (each at least 1) that repeats as a cycle;
    // segment k covers the times after end[k - 1] up to and including
    // end[k], the ends being the running sums of the lengths. A time beyond
    // the cycle loses whole cycles until it is not greater than the cycle (a
    // multiple of the cycle falls on the cycle's end). Each arc is tied to at
    // most one array and holds one impedance per segment and direction; one
    // never set is 0, a negative one closes that direction for that segment.
    // Time, lengths and impedances share the unit of the network's costs.
    //
    // With a window (InitTimeSegMatrix with a window above 0) each arc keeps
    // only the segments that a journey starting at the layout time can reach:
    // those from the segment of that time to the segment of that time plus
    // the window (the whole cycle once when the window is longer). Giving a
    // new time to a loading form lays every tied arc out again for the new
    // window; the value of each segment that lies in both windows is kept, a
    // segment new to the window starts at 0.
    //
    // Every operation but InitTimeSegMatrix and the public GetValidTimeSegIDs
    // needs the model built (CreateAdjMatrix) and InitTimeSegMatrix called;
    // the per-arc tables are indexed by arc index, so the model must be
    // built from the same records as when they were sized. An arc whose
    // index lies outside them counts as tied to no array. Failures are 0
    // results; nothing is posted.
    //
    // Forgets every array and tie, sizes the per-arc tables to the network's
    // record count and sets the window (values not above 0: none) and no
    // layout time. 0 without a network or records.
    int InitTimeSegMatrix(float fWindow);
    // Adds the array nID or replaces its lengths. Tied arcs keep their values
    // when the segment count stays and start afresh (0) when it changes. 0
    // for no lengths or a length below 1.
    int SetTimeSegmentArray(CArray<long, long>& lengths, long nID);
    // Removes the array; its arcs are untied, the arcs of later arrays stay
    // tied to theirs. 0 for an unknown ID.
    int DeleteTimeSegmentArray(long nID);
    // The array's lengths; 0 for an unknown ID.
    int GetTimeSegmentArray(long nID, CArray<long, long>& lengths);
    // The segments of the window at the time, in order from the time's own;
    // 0 without a window or for an unknown ID.
    int GetValidTimeSegIDs(float fTime, long nID, CArray<long, long&>& ids);
    // Loads impedances from a time table dataset: in each record, the arc ID
    // field names the arc, field ftFields[j] holds the from-to impedance of
    // segment ftSegIndexes[j] and tfFields[k] the to-from impedance of
    // segment tfSegIndexes[k] (names matched without regard to case; names
    // not found and empty values are passed over). nID -1 (any negative):
    // each record names its array in the array-ID field (records of unknown
    // arrays are passed over); otherwise only the records of array nID are
    // read ("field=nID"). An arc not yet tied to the record's array is tied
    // to it and starts afresh. With a window the impedances are laid out for
    // fTime (a negative time: the layout time; 0 when there is none) and
    // segments outside the window are passed over. 0 for a null dataset,
    // lists of unequal lengths, an unknown nID, a failed query, or an arc
    // that the model does not hold (the records before it keep their values).
    int SetTimeSegmentInfo(CDatasetVector* pDataset, CString strTimeSegIDField, CString strArcIDField, long nID,
                           CStringArray& ftFields, CArray<long, long>& ftSegIndexes, CStringArray& tfFields,
                           CArray<long, long>& tfSegIndexes, float fTime);
    // The impedances of one arc direction. Without a window an arc tied to
    // another array (or none) is tied to this one and starts afresh unless
    // both arrays have as many segments. 0 for lists of unequal lengths, an
    // unknown arc or array, or (with a window) no time.
    int SetTimeSegmentInfo(TimeSegmentInfo& info, float fTime);
    // One segment's impedances of several arcs; arcs unknown, untied, tied
    // to another array than the one given, without that segment or (with a
    // window) without it in their window are passed over. 0 for lists of
    // unequal lengths, a negative segment or an unknown array.
    int SetTimeSegmentInfo(TimeSegmentInfoEx& info, float fTime);

    // ---- time-dependent path finding ------------------------------------------------------
    // FindPath where every arc costs the impedance of its time-segment array
    // for the segment in which it is entered: the time since the departure
    // is the cost so far, and each array's segment is the one that holds the
    // departure plus that time. Arcs tied to no array cannot be run, and a
    // journey that would run past the cycle of an array from its departure
    // segment (past the window, with a window) cannot be run. Departures:
    // with a window every leg departs at the layout time and fTime is not
    // read; without one the first leg departs at fTime and each later leg at
    // the previous leg's departure plus its cost. Outputs, via lists and leg
    // costs as FindPath. -1.0 when a leg cannot be run (nothing is written).
    double FindPathTimeSensitive(const CDWordArray& stopIDs, float fTime);
    // The same for points snapped with GetAnalyseNodes; 0.0 when they cannot
    // be snapped (nothing written). A stop that cannot run to its chosen end
    // of its arc (a start) or be reached from it (an end) at the time of its
    // leg uses the other end; a leg neither end serves cannot be run.
    double FindPathTimeSensitive(const CPoint2Ds& points, float fTime);

    // ---- route lines, result datasets and path tables --------------------------------
    // Route lines carry measures from 0 at the start to the path's cost at
    // the end. With an extra field named in the result settings, each line
    // also carries the sum of that field over the arcs it covers (prorated
    // for partial arcs), kept beside the line and written to the route
    // dataset; a line handed to a client always measures from 0.
    //
    // A route line from the start node along the arcs, with measures from 0
    // to the cost; written to the route dataset unless object use is set.
    int GetRoute(long nStartNodeID, CDWordArray& arcIDs, double dCost);
    // A route line from the start point along the route's sections.
    int GetRoute(const CPoint2D& pntStart, CGeoRoute& route, double dCost);
    // Writes the built lines to the route dataset (unless object use is set);
    // with bLineIDs each record takes its line's ID as route ID. Answers 1.
    int GetRoute(int bLineIDs);
    // Per route of a count-prefixed arc list (a count, then that many arc
    // IDs), the arc-ID form above with the route's cost. Answers 1.
    int GetRoute(long nStartNodeID, CDWordArray& arcLists, CArray<double, double>& costs);
    // Per route, the point form above with the route's cost. Answers 1.
    int GetRoute(const CPoint2D& pntStart, CArray<CGeoRoute, CGeoRoute&>& routes, CArray<double, double>& costs);
    // The last route line kept for the client; 0 when none is kept.
    // Empties the lines not yet written.
    int GetCurResultRoute(CGeoLineM& line);
    // Every kept route line; 0 when none is kept. Under object use the kept
    // lines are handed out once.
    int GetAllResultRoute(CArray<CGeoLineM, CGeoLineM&>& lines);
    // Appends every built line to the route dataset (a LineM dataset with
    // "Route_ID" Long, "Cost" Double and the extra field Double), under a new
    // route ID one above the largest stored, or each line's own ID with
    // bLineIDs. The configured name is used when free or held by a LineM
    // dataset; otherwise a new dataset named from "Route_" takes the records
    // (the setting is not changed). Null without an output data source, when
    // the dataset cannot be made or queried.
    CDatasetVector* CreateResultRouteDT(const CString& strName, int bLineIDs);
    // The record IDs (TvID) of the last path's arcs or nodes in path order;
    // IDs not found are left out. Under object use, or when the ID field is
    // "TvID", the path's IDs themselves. 0 when the translating query fails.
    // After single service areas (FindServiceArea) the lists hold what every
    // such call since the lists were last emptied appended: covered nodes,
    // and with route lines the covered pieces' arcs and their from-nodes.
    int GetViaArcIDs(CDWordArray& recordIDs);
    int GetViaNodeIDs(CDWordArray& recordIDs);
    // Appends a route given by its node IDs and arc IDs (one node more than
    // arcs) to a Tabular path table: per node and per arc one row, in route
    // order, under a new "Route_ID". 1 when the rows were written, else 0.
    int GetAnalyseInfo(CDatasetVector* pTable, CDWordArray& nodeIDs, CDWordArray& arcIDs,
                       const CString& strNodeNameField, const CString& strArcNameField);
    // The same for the last path found, whose ends may lie inside arcs (the
    // far nodes of those arcs get no row).
    int GetAnalyseInfo(CDatasetVector* pTable, const CString& strNodeNameField, const CString& strArcNameField);

    // ---- travelling salesman -----------------------------------------------------------
    // Orders stops so that one vehicle visits them all at low network cost,
    // then builds the results of the journey in that order with FindPath.
    // bEnd 0: an open path from the first stop, ending at any stop. bEnd
    // non-zero with a last stop other than the first: both ends stay, the
    // middle stops are ordered exactly by branch and bound (nPrune children
    // between two prunings, each dropping the search nodes more than two
    // stops shallower than the deepest; exact while none is dropped). bEnd
    // non-zero with the last stop equal to the first: a round trip. Open
    // paths and round trips are ordered by cheapest insertion tried from
    // every start. On success the stops are rewritten in visiting order
    // (first stop first, and last for a round trip) and the cost is
    // returned. -1.0, the stops and the results as they were, for fewer
    // than 2 stops, a negative nPrune, two equal IDs, a failed search or
    // when no order exists. Two stops are only searched (FindPath), their
    // order kept. A model built reversed is rebuilt forward first. The
    // last argument is not used.
    double FindTSPPath(CDWordArray& nodeIDs, int bEnd, long nPrune, int nUnused);
    // The same for points snapped to the network (the last of two points
    // that compare equal closes a round trip); with bProgress the fixed-ends
    // search shows a progress dialog.
    double FindTSPPath(CPoint2Ds& points, int bEnd, long nPrune, int bProgress);

    // ---- multiple travelling salesmen ----------------------------------------------------
    // Several centres share the demand stops, one round trip per centre
    // (node IDs, or points snapped to the network and matched back by
    // coordinates). Demands go to the centres by cheapest insertion,
    // farthest first, are balanced between the routes (unless bNoBalance)
    // and moved while that shortens them; each route is then ordered by the
    // travelling-salesman heuristic, which writes its results as the result
    // settings ask. Appends to the result array, per centre in input order,
    // the number of its demands and their positions in the demand list in
    // visiting order; sizes the cost array to the centres, each entry the
    // network cost of that centre's round trip (-1.0 for a centre without
    // demands). With one centre the result array becomes that centre's
    // block and the cost array is left as it is. FALSE, both arrays as they
    // were, without centres or demands, when a matrix search or snap fails
    // or a demand has no path from any centre. The last argument is not
    // used. The via lists are emptied first; under MTSP use they receive
    // each route's arcs and nodes, count-prefixed.
    int FindMTSPPath(CDWordArray& centerIDs, CDWordArray& demandIDs, CDWordArray& result,
                     CArray<double, double>& costs, int bNoBalance, int nUnused);
    int FindMTSPPath(CPoint2Ds& centers, CPoint2Ds& demands, CDWordArray& result, CArray<double, double>& costs,
                     int bNoBalance, int nUnused);
    // Copies the via-node (via-arc) list; FALSE, the array untouched, when
    // it is empty.
    int GetMTSPViaNode(CDWordArray& nodeIDs);
    int GetMTSPViaArc(CDWordArray& arcIDs);

    // ---- closest facility --------------------------------------------------------------
    // The facilities nearest one event along the network, nearest first.
    // bFromEvent non-zero measures from the event outward on the forward
    // model, zero from each facility to the event on the reversed model (a
    // model built the other way is rebuilt, and stays so). dMaxCost bounds
    // the costs unless it is below 1e-10. On success the facility list holds
    // the chosen ones (at most nCount), nCount is lowered to the number
    // reached when that is smaller, costs gets one cost each, the via lists
    // hold per facility its path's length followed by its arc (node) IDs,
    // and the results that the result flags ask for are written (routes,
    // path guides, path table, via nodes, via edges). Answers the sum of the
    // costs; -1.0 for a negative or unknown event, an empty list, or when
    // none is kept (the facility list and costs then stay as they were; the
    // via lists are emptied). Equal costs are ordered by exchanges, so they
    // may leave their list order.
    double FindClosestFacility(long nEventID, CDWordArray& facilityIDs, long& nCount, CArray<double, double>& costs,
                               double dMaxCost, int bFromEvent);
    // The same with an event point and facility points, snapped together to
    // the network with a tolerance raised to at least 1/100 of the network's
    // extent (the node interval is put back afterwards); a facility snapped
    // farther than the node interval is never chosen. One search between
    // snapped positions per facility. bProgress shows a progress dialog.
    // -1.0, with nothing written, also when the points cannot be snapped.
    double FindClosestFacility(const CPoint2D& pntEvent, CPoint2Ds& facilities, long& nCount,
                               CArray<double, double>& costs, double dMaxCost, int bFromEvent, int bProgress);
    // On the model as it is built, writing nothing: one search from the
    // event that stops once nCount facilities are settled (no turn costs).
    // The facility list and nCount become those found, nearest first; per
    // facility found its arc list and its node list (each prefixed by its
    // length, from the event outward) and its cost are appended to the
    // out-arrays. FALSE for a negative event, an empty list or a failed
    // search (unknown event, event without arcs). The last argument is not
    // read. The search stays in the work arrays.
    int FindClosestFacilityEx(long nEventID, CDWordArray& facilityIDs, long& nCount, CDWordArray& arcLists,
                              CDWordArray& nodeLists, CArray<double, double>& costs, double dMaxCost, int nUnused);

    // ---- service areas -----------------------------------------------------------------
    // The part of the network reachable from one centre within a maximum
    // cost. bDirection non-zero adds up the costs of running away from the
    // centre (forward model), 0 those of running toward it (the model is
    // rebuilt reversed); a change of direction rebuilds the model and the
    // turn tables. bProgress shows a progress dialog. The result lines are
    // emptied first and hold the covered pieces of arcs afterwards (when
    // route lines or regions are wanted). Answers the covered cost: each
    // whole arc's cost, and for a partly covered arc the budget left at each
    // end that reaches into it. -1.0, writing nothing, without a network
    // (13238 logged), for a maximum below 1e-10, for an unknown centre
    // (13156), or when the search cannot start (a centre without arcs).
    // Otherwise the results that the result flags ask for are written: the
    // region outlining the covered lines (none, with 13101, when they lie on
    // one straight line, as a straight dead end: that outline has no area),
    // the route lines, the covered nodes as via nodes and the covered
    // pieces' arcs as via edges.
    // The via lists (GetViaNodeIDs, GetViaArcIDs) are not emptied: each call
    // appends to what earlier calls left there its covered nodes and, when
    // route lines or regions are wanted (or under object use), the arc of
    // every covered piece (an arc covered in two pieces twice) and that
    // arc's from-node. They keep growing until an analysis that starts them
    // afresh (path finding, closest facility, allocation, joint service
    // areas, multiple travelling salesmen) empties them.
    double FindServiceArea(long nNodeID, double dMaxCost, int bDirection, int bProgress);
    // The same from a point snapped onto its nearest arc: the budget runs
    // from the point along that arc both ways. A budget that ends inside
    // the arc covers one piece of it around the point, each side as far as
    // its own direction's cost allows, within the arc. -1.0, writing
    // nothing, also when the point cannot be snapped or neither way of the
    // arc can be run from it. The via lists grow as with a node centre.
    double FindServiceArea(const CPoint2D& pnt, double dMaxCost, int bDirection, int bProgress);
    // The outline (convex) of the current result lines, answering 1; an
    // empty region when they lie on one straight line (that outline has no
    // area); 0, leaving the region as it is, when there are none. The result
    // lines are freed afterwards unless object use is set.
    int GetResultRegion(class CGeoRegion& region);

    // ---- multiple service areas --------------------------------------------------------
    // Service areas of several centres at once, each with its own maximum
    // cost (same order): centres given as node IDs, or as points that are
    // snapped onto their arcs and split them there for the analysis. With
    // bSeparate each centre runs as a single service area, one after the
    // other; 0 at the first that fails, after the earlier ones were written.
    // Otherwise the centres share the network: every piece of an arc goes to
    // the centre that reaches it at the lowest cost, and the results (route
    // lines under the centre's number as route ID, one region per centre
    // with holes where another centre's area lies directly inside) are
    // written as the result flags ask. results receives the covered cost per
    // centre. The region records of the run get "CoverCost" and, with route
    // output, "CoverLength" (the length of the centre's route records of the
    // same run). bDirection and bProgress as for a single service area.
    // 0 for empty or unequal lists, a maximum below 1e-10, an unknown node
    // (13156), a point that cannot be snapped, or no network (13238).
    int FindServiceArea(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                        CArray<double, double>& results, int bSeparate, int bDirection, int bProgress);
    int FindServiceArea(CPoint2Ds& points, CArray<double, double>& maxCosts, CArray<double, double>& results,
                        int bSeparate, int bDirection, int bProgress);

    // ---- service-area polygons -------------------------------------------------------
    // Seven settings, stored without a check: the polygon kind
    // (SAPolygonOutline, SAPolygonTrimmed, SAPolygonDetailed; other values
    // make no polygon), the trimmed polygon's maximum distance and distance
    // parameter (its buffer distance is max / e^(parameterÂ²)), the cost scale
    // of the detailed outline (points are drawn toward the covered lines,
    // their margin divided by e^(scaleÂ²)), its degree (points inserted per
    // outline edge: 1, 2, 4, 8, 16, 32 for 0..5; other values count as 2),
    // the disjoin degree (read by no operation) and whether the polygons of
    // a list are made disjoint.
    void SetPolygonType(TvSAPolygonType nType) { m_nPolygonType = nType; }
    TvSAPolygonType GetPolygonType() const { return m_nPolygonType; }
    void SetTrimMaxDis(double d) { m_dTrimMaxDis = d; }
    double GetTrimMaxDis() const { return m_dTrimMaxDis; }
    void SetTrimDisPara(double d) { m_dTrimDisPara = d; }
    double GetTrimDisPara() const { return m_dTrimDisPara; }
    void SetCostScale(double d) { m_dCostScale = d; }
    double GetCostScale() const { return m_dCostScale; }
    void SetDetailedDegree(long n) { m_nDetailedDegree = n; }
    long GetDetailedDegree() const { return m_nDetailedDegree; }
    void SetDisjoinDegree(long n) { m_nDisjoinDegree = n; }
    long GetDisjoinDegree() const { return m_nDisjoinDegree; }
    void SetIsDisjoined(int b) { m_bIsDisjoined = b; }
    int GetIsDisjoined() const { return m_bIsDisjoined; }
    // Service areas of several centres, each on its own (node IDs or points
    // snapped to their arcs, each with its maximum cost), each turned into a
    // polygon of the configured kind. results receives the covered cost per
    // centre. The route, via-node and via-edge outputs of each centre are
    // written as for a single service area; with the region flag the
    // polygons (made disjoint first when asked) go to the region dataset in
    // one pass, with "Cost", the extra field, "ViaNodeCount" and
    // "ViaEageCount" (the last three only when their writers ran for every
    // centre). bProgress shows a progress dialog. 0 for empty or unequal
    // lists, and as soon as a centre fails (no network, an unknown node, a
    // maximum below 1e-10, a point that cannot be snapped, a node centre's
    // polygon that cannot be made, or one without area, 13101, as the
    // outline of covered lines on one straight line); nothing is then
    // written to the region dataset. A point centre whose polygon cannot be
    // made keeps its place with an empty polygon; its cost is 0.0 when its
    // budget ends inside its arc. A polygon whose outline crosses or folds
    // back over itself is kept as its even-odd area, in valid rings. 0 too,
    // after the polygons are written, when a pair of polygons could not be
    // made disjoint (that pair is left as it was).
    int FindServiceAreaEx(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                          CArray<double, double>& results, int bDirection, int bProgress);
    int FindServiceAreaEx(CPoint2Ds& points, CArray<double, double>& maxCosts, CArray<double, double>& results,
                          int bDirection, int bProgress);

    // ---- demands and centres ---------------------------------------------------------
    // Centres serve demand within a resource (the total demand they can
    // take) and a maximum impedance (the largest cost at which they still
    // serve; 0: no limit). FALSE for a negative node ID, resource or
    // maximum; otherwise updates the entry of that node ID or appends one.
    int SetCenter(long nNodeID, double dResource, double dMaxImpedance, TvCenterCandidateType nType);
    // FALSE when there is no centre; otherwise a copy of the list, in the
    // order the centres were set.
    int GetCenters(CArray<tagCenterNode, tagCenterNode&>& centers);
    // Removes the first entry of that node ID; FALSE when there is none.
    int CancelCenter(long nNodeID);
    int CancelAllCenters();
    // Field names, stored only. The node and arc demand fields are read by
    // CreateNodeDemand and CreateArcDemand; the four centre fields name the
    // fields of the allocation-centres result of LocateAllocate (a name the
    // name rules refuse is stored under its repaired form, and an empty name
    // makes no field, see there).
    void SetNodeDemandField(const CString& strField) { m_strNodeDemandField = strField; }
    const CString& GetNodeDemandField() const { return m_strNodeDemandField; }
    void SetArcDemandField(const CString& strField) { m_strArcDemandField = strField; }
    const CString& GetArcDemandField() const { return m_strArcDemandField; }
    void SetCenterIDField(const CString& strField) { m_strCenterIDField = strField; }
    const CString& GetCenterIDField() const { return m_strCenterIDField; }
    void SetCenterCandidateField(const CString& strField) { m_strCenterCandidateField = strField; }
    const CString& GetCenterCandidateField() const { return m_strCenterCandidateField; }
    void SetCenterResourceField(const CString& strField) { m_strCenterResourceField = strField; }
    const CString& GetCenterResourceField() const { return m_strCenterResourceField; }
    void SetCenterMaxImpedanceField(const CString& strField) { m_strCenterMaxImpedanceField = strField; }
    const CString& GetCenterMaxImpedanceField() const { return m_strCenterMaxImpedanceField; }
    // Reads the demand of every node record (converted to a number; 0 or
    // less is no demand) into a table by node index, then clears the node
    // marks. FALSE without a network or a demand field, for a demand field
    // that the node dataset does not have (13140 logged at level 2 with the
    // field's name; the demands read before stay), when the node dataset
    // cannot be queried, or (13156) for a node ID that the model's node
    // table does not hold. Demands describe the network as it was read:
    // read them again after a rebuild.
    int CreateNodeDemand();
    // Empties the node demands and the node marks.
    void DeleteNodeDemand();
    // Reads the arc demands of the arcs that pass the arc filter: per node
    // a list of {other end's node index, arc ID, demand} (a negative demand
    // closes the record), and one demand per arc of the sorted arc table.
    // Records with an empty demand are skipped. FALSE without a network, a
    // demand field or an arc ID field, for a demand field that the network
    // does not have (13140 logged at level 2 with its name; the demands
    // read before stay), when the query fails, or (13156) for an unknown end
    // node.
    int CreateArcDemand();
    // The node indexes (positions in the node table, not node IDs) and arc
    // IDs that the last allocation of one centre took.
    void GetAllocateNode(CDWordArray& nodeIndexes);
    void GetAllocateArc(CDWordArray& arcIDs);

    // ---- allocation -------------------------------------------------------------------
    // Gives each fixed centre, in list order, the demand that lies nearest to
    // it along the network until its resource is used up or its maximum
    // impedance is passed: nodes, arcs or both, by the type. bDirection
    // non-zero costs from the centre outward (forward model), zero towards
    // it (reversed model; a model built the other way is rebuilt and stays
    // so). bExclusive closes what one centre took to the centres after it
    // (the caller's barrier lists are put back at the end). bProgress shows
    // a progress dialog. Writes the centres into an empty centre dataset
    // (fields "CenterID", "User_Resource", "MaxImp", "CenterType": the
    // resource goes to "User_Resource" because "Resource" is a reserved word
    // of the name rules, and nothing is logged for that; a field of that
    // name is used again), the amount
    // each fixed centre allotted into "RealAllot" of the centre record whose
    // "CenterID" is its node ID (a centre without such a record gets none),
    // one record per allocated node or arc (the node or arc ID field and
    // "CenterID") and the arcs of each centre's tree as result lines. Every
    // call starts with the node and arc marks cleared. The network's sorted
    // arc ID table is read by the first call and kept until the model is
    // marked (a setting, SetNetEnvModified) or built again: after changing
    // the network's arcs, mark the model as for every analysis. FALSE
    // without centres (13189), for an unknown type (13190), without a centre
    // dataset or without both allocated-node and allocated-arc datasets, or
    // when a dataset cannot be queried.
    int Allocate(TvAllocateType nType, int bDirection, int bExclusive, int bProgress);

    // ---- location and allocation ------------------------------------------------------
    // Chooses nWanted centres (0: as few as reach every node) among the
    // centres, fixed ones always kept, assigns every node to its cheapest
    // chosen centre and writes the allocation-nodes and allocation-centres
    // datasets that the result flags ask for. All four types run the same
    // maximum-cover location, which chooses by the number wanted: every
    // centre when all are wanted; only the fixed ones when they are as many
    // as wanted or more; the fixed ones and one more by the greedy cover
    // (the candidate reaching most of the nodes they leave unreached, not
    // the p-median solver) when one more is wanted; otherwise the fixed ones
    // and the p-median solver's choice (CTvPMedian) of the rest. With 0 the
    // greedy cover's size is cut down by the solver while a smaller choice
    // still reaches every node, and the result is chosen as for that
    // number. chosenIDs receives the node IDs of the chosen centres.
    // bDirection as for Allocate, and it holds throughout; the last argument
    // is not read. The centre fields are those named by the four centre
    // field settings; a name that the name rules refuse is stored under the
    // valid name that the dataset's GetUnoccupiedFieldName repairs it to
    // ("Resource" becomes "User_Resource", "Max Imp" "Max_Imp"; no refusal
    // is logged for it), and a field of that name is used again on every
    // later run. A setting left empty (the default) makes no field and its
    // values are not written; the other fields are. FALSE for a negative
    // nWanted (13190 logged at level 2 with the number), without centres
    // (13192), for more wanted than centres (13193), an unknown type
    // (13190), fewer demand nodes than centres, no cover, a result dataset
    // that cannot be made or queried, or when the centres dataset is asked
    // for and the field of a centre field setting cannot be made (13113
    // logged at level 2 naming it). "AveCost" of a chosen centre that serves
    // no node is 0.
    int LocateAllocate(TvLocateAllocateType nType, long nWanted, CDWordArray& chosenIDs, int bDirection, int nUnused);
    // Appends the node IDs of a set of centres that together reach every
    // node (fixed centres first, then greedily the centre reaching most of
    // the nodes still unreached, looking one step ahead) and answers the
    // array's size; on failure the array is emptied and -1 answered. Costs
    // run from the centres outward (forward model, which stays built).
    long CalculateMinControls(CDWordArray& centerIDs);

    // ---- connectivity and critical elements ----------------------------------------
    // Direction codes: 1 downstream (arcs leaving the node; the neighbour is
    // the to-node), 2 upstream (arcs entering it; the from-node), 3 both (the
    // other end; the node itself for an arc from the node to itself); any
    // other code selects every arc of the dataset and no neighbour. Except
    // IsConnected, these read the arcs of the network dataset itself, one
    // query per node through the from-node, to-node and arc ID fields, so
    // they see every arc whatever its weights, barriers, filter or rules,
    // and count steps, not costs. Node and arc IDs are the stored values.
    // bProgress shows a progress dialog. Nothing is posted or logged.
    //
    // 1 when the to-node can be reached from the from-node over the built
    // model (breadth-first; directions the model closes and barrier nodes
    // are not crossed), else 0; 0 for a negative ID, a node the model lacks
    // or no model. A node reaches itself only over some arc or cycle back.
    int IsConnected(long nFromNodeID, long nToNodeID, int bProgress);
    // The array becomes the neighbours of the node, one per arc selected, in
    // the order the dataset returns the arcs (a neighbour reached by two
    // arcs is listed twice); the number of entries, 0 when no arc was found.
    long FindAdjacentNodes(long nNodeID, long nDirection, CDWordArray& nodeIDs);
    // The array becomes the nodes reachable within nSteps arcs (nSteps < 1:
    // no limit), breadth-first; the start is included only when a walk of
    // at most nSteps arcs leads back to it: with direction 3 whenever it has
    // a neighbour and nSteps is not 1 (one arc back needs a loop at the
    // start), so nSteps 1 gives the neighbours alone. 0 for a negative node
    // ID or direction.
    long FindConnectedNodes(long nNodeID, long nDirection, long nSteps, CDWordArray& nodeIDs, int bProgress);
    // The array becomes the arcs, selected by the direction, that leave a
    // node within nSteps - 1 arcs of the start, breadth-first, each once.
    // 0 for a negative node ID or direction or nSteps < 1.
    long FindConnectedEdges(long nNodeID, long nDirection, long nSteps, CDWordArray& arcIDs, int bProgress);
    // Critical nodes (arcs) between two nodes: those that every path uses.
    // Type 1: the paths from A to B along the arc directions; 2: from B to
    // A; 3: between A and B whatever the directions. The critical IDs are
    // appended in order from the end's side (B for type 1, A for type 2, B
    // for type 3); the ends themselves are never reported; two arcs between
    // the same nodes are never critical. Answers the array's size; another
    // type, an end the start cannot reach or equal ends append nothing.
    long FindCriticalNodes(long nNodeA, long nNodeB, long nType, CDWordArray& nodeIDs, int bProgress);
    long FindCriticalEdges(long nNodeA, long nNodeB, long nType, CDWordArray& arcIDs, int bProgress);

    // ---- the trace model of the river analyses ---------------------------------------
    // A second model of the network dataset that the river traces walk: per
    // arc the direction the water flows in (the direction field: 0 from the
    // from-node to the to-node, 1 the other way, 2 undetermined, passed both
    // ways unless a trace is told to ignore such arcs, any other value never
    // passed) and its FT and TF weights; per node a list of its arcs. It is
    // read with every arc record (the arc filter does not apply) in TvID
    // order, and keeps an arc table of its own, sorted by arc ID, that the
    // direction and weight arrays run parallel to, so the network model built
    // beside it stays valid (the build re-reads the shared node table and
    // marks the network model, which rebuilds at its next use).
    //
    // Builds it: bDirected 0 gives each node's list one record per arc that
    // touches it, with the weight of leaving the node along the arc (a
    // negative weight blocks that record); otherwise each arc gets one
    // record, in its to-node's list with the negated FT weight for direction
    // 0, else in its from-node's list with the negated TF weight. A weight
    // that cannot be read counts as 0. Trace barriers in force are lifted
    // before and applied again by node and arc ID after the build, however it
    // ends. 0, changing nothing, without a network dataset, an arc-ID field
    // name or the direction field, or when the node table or the arcs cannot
    // be read; 0 after posting 13156 for an arc whose end node is not in the
    // node table (the model keeps the arcs read before it and is rebuilt at
    // the next trace). 1 on success.
    int CreateTraceAdjMatrix(int bDirected);

    // Trace barriers act on the trace model only (network barriers on the
    // network model only). A barrier node can be reached but not passed: its
    // list is parked. A barrier arc blocks the record of the arc in each
    // end's list. With no trace model built the add and cancel operations
    // change nothing and answer 0.
    //
    // The number of nodes newly made barriers (unknown IDs, nodes without
    // arcs and barrier nodes are skipped).
    long AddTraceBarrierNodes(const CDWordArray& nodeIDs);
    // CancelAllTraceBarrierNodes, then AddTraceBarrierNodes.
    long SetTraceBarrierNodes(const CDWordArray& nodeIDs);
    // The barrier nodes' IDs, oldest first; TRUE when there is one.
    BOOL GetTraceBarrierNodes(CDWordArray& nodeIDs) const;
    // The number of barrier nodes undone (each ID its newest entry).
    long CancelTraceBarrierNodes(const CDWordArray& nodeIDs);
    // 0 without a trace model; otherwise undoes every barrier node, newest
    // first, and answers 1.
    BOOL CancelAllTraceBarrierNodes();
    // Arc IDs, looked up in the network dataset: the number of them whose
    // two end nodes are in the node table.
    long AddTraceBarrierArcs(const CDWordArray& arcIDs);
    // CancelAllTraceBarrierArcs, then AddTraceBarrierArcs.
    long SetTraceBarrierArcs(const CDWordArray& arcIDs);
    // The barrier arcs' IDs in entry order, each arc once; FALSE for none.
    BOOL GetTraceBarrierArcs(CDWordArray& arcIDs) const;
    // Reopens the records of each arc; answers the number of arcs of which
    // both records were reopened.
    long CancelTraceBarrierArcs(const CDWordArray& arcIDs);
    // 0 without a trace model; otherwise reopens every blocked record,
    // newest first, and answers 1.
    BOOL CancelAllTraceBarrierArcs();

    // ---- river tracing ----------------------------------------------------------------------
    // Every member builds the trace model first when it is marked and fails
    // when that build fails. A trace of type TraceDownstream passes an arc
    // with the flow, TraceUpstream against it; any other type passes
    // nothing. bFlag not 0 makes arcs of direction 2 impassable. The traces
    // are best-first over the negated weights, so the heaviest paths come
    // first and a node is never reopened.
    //
    // The arcs a trace from the node reaches (an arc met from several nodes
    // is listed for each, unless GetTraceResult converts the list); a trace
    // barrier node is reached, with the arc into it, but not passed. 1 when
    // the result is not empty; 0 on failure with the result as it was.
    int Trace(long nNodeID, TvTraceType nType, CDWordArray& result, int bFlag);
    // As Trace from the arc's to-node (downstream) or from-node (upstream;
    // for another type the to-node when the arc's direction is 0, else the
    // from-node). 0 for an arc ID not in the model.
    int TraceFromArc(long nArcID, TvTraceType nType, CDWordArray& result, int bFlag);
    // The farthest node the trace reaches (the greatest accumulated weight;
    // the first node index wins a tie) with the path to it, arcs in order
    // from the start, in result. Answers its node ID; -1 when no node lies
    // beyond the start or the model cannot be built; 0 when the start is not
    // in the model or has no arcs.
    long TraceSource(long nNodeID, TvTraceType nType, CDWordArray& result, int bFlag);
    // As TraceSource from the arc's end node chosen as for TraceFromArc; 0
    // when the model cannot be built, -1 for an arc ID not in the model.
    long TraceSourceFromArc(long nArcID, TvTraceType nType, CDWordArray& result, int bFlag);
    // Turns collected arc IDs into a trace result: when the node-ID field is
    // not named "TvID" (without regard to case) a copy, order and repeats
    // kept; otherwise the TvIDs of the arc records, found by their arc-ID
    // field: in record order and each record once, or with bKeepOrder in the
    // order collected (IDs without a record dropped). 1; 0 when the records
    // cannot be queried.
    int GetTraceResult(CDWordArray& arcIDs, CDWordArray& result, int bKeepOrder);
    // Prunes the dangling trees of the trace model (a node with one record
    // is cut off, repeatedly) and answers in result the arcs that lie on
    // loops of what is left (through GetTraceResult). Marks the trace model,
    // which the next trace rebuilds, barriers applied again. 1; 0 when the
    // model cannot be built.
    int TraceCheckError(CDWordArray& result);
    // The arcs on loops of the undirected model (blocked records left out)
    // in the pieces of the given nodes, in arc-table order. 1 when there is
    // one; 0 otherwise and on failure (the result then as it was).
    int FindLoops(CDWordArray& nodeIDs, CDWordArray& result);
    // From the end nodes of the arcs.
    int FindLoopsFromArc(CDWordArray& arcIDs, CDWordArray& result);
    // The arcs of the pieces of the given nodes (bConnected not 0), or all
    // the other arcs (0), in arc-table order; directions play no part. 1
    // when the result is not empty.
    int FindConnected(CDWordArray& nodeIDs, CDWordArray& result, int bConnected);
    int FindConnectedFromArc(CDWordArray& arcIDs, CDWordArray& result, int bConnected);
    // The arcs every given node's trace reaches (through GetTraceResult).
    // 0 for fewer than two nodes and when a node is not in the model or has
    // no arcs; otherwise 1, the result empty when the traces share nothing.
    int FindCommonAncestors(CDWordArray& nodeIDs, TvTraceType nType, CDWordArray& result, int bFlag);
    int FindCommonAncestorsFromArc(CDWordArray& arcIDs, TvTraceType nType, CDWordArray& result, int bFlag);
    // Among the paths with the fewest arcs between two nodes the lightest
    // (the weights of the lists; directions play no part): its arc IDs and
    // its node IDs (both ends included) replace the lists' contents. 1 when
    // a path was found; 0 for a negative or unknown ID, equal IDs, no path
    // or a failed build, the lists then as they were.
    int FindLeastArcsPath(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs);
    // From the first arc's from-node to the last arc's to-node.
    int FindLeastArcsPathFromArc(long nFirstArcID, long nLastArcID, CDWordArray& arcIDs, CDWordArray& nodeIDs);
    // The path along the stream from the node to the nearest end of its
    // stream (downstream: a node no arc flows out of; upstream: one no arc
    // flows into): among the paths with the fewest arcs, the heaviest. Both
    // lists are emptied first. 1 when the arc list is not empty.
    int FindAlongStreamPath(long nNodeID, TvTraceType nType, CDWordArray& arcIDs, CDWordArray& nodeIDs, int bFlag);
    int FindAlongStreamPathFromArc(long nArcID, TvTraceType nType, CDWordArray& arcIDs, CDWordArray& nodeIDs,
                                   int bFlag);

    // ---- stream direction and grade -------------------------------------------------
    // Derives the flow direction of every arc of the network model (built
    // with the analyst's settings; blocked records are not walked) from
    // depth-first walks from each source (water flowing away from it) and
    // each outlet (water flowing towards it): arcs on a loop of a walk, and
    // arcs that two walks run in opposite directions, get 2; arcs no walk
    // reaches 3. Node types: 1 sources, 2 outlets, 0 others; without
    // outlets (or without sources) every other node with one arc that got 0
    // or 1 becomes an outlet (a source). The values go into Long fields (with
    // bCreate made when missing, defaults "3" and "0"; without it they must
    // exist) of the records holding each arc's and node's ID; records the
    // model did not read keep theirs. The network model is freed and marked
    // afterwards. 1; 0 for an empty field name, a missing or non-Long field,
    // a start not in the model or without arcs, or a failed query (values
    // written before stay). Progress 13288 to 13290 with bProgress.
    int BuildDirection(CDWordArray& sourceIDs, CDWordArray& outletIDs, const CString& strDirectionField,
                       const CString& strNodeTypeField, int bCreate, int bProgress);
    // Grades the streams over the trace model: from each outlet the heaviest
    // path upstream is the main stream (grade 0) and every branch is graded
    // one above the stream it joins; then the heaviest path below each
    // source is graded 0 as well. Arcs of direction 2 are not passed. The
    // grades go into the Long field strGradeField ("Grade" when empty; with
    // bCreate made when missing, default "0") of the record holding each
    // arc's ID; -1 for arcs no grading reached. nUnused is not read. 1; 0
    // when the trace model cannot be built, for a start not in it or without
    // arcs, a missing field or a failed query. Progress 13285 to 13287.
    int BuildGrade(CDWordArray& sourceIDs, CDWordArray& outletIDs, const CString& strGradeField, int nUnused,
                   int bCreate, int bProgress);

    // ---- the multi-sheet model -------------------------------------------------------
    // A river network stored as one network dataset per map sheet is
    // searched as one: each sheet's lists are built with the single-sheet
    // builders and laid one after another, and every node on a sheet
    // boundary is paired with the coincident node of a neighbouring sheet
    // (its partner), to which the multi-sheet searches step at no cost.
    // Nodes and arcs are named by their ID together with their sheet index
    // (the position in the sheet list); IDs may repeat between sheets.
    //
    // The model is built by the first multi-sheet analysis after the sheets
    // were set, after SetReBuildDMatrix(1) or after DMDeleteAdjMatrix, and is
    // then reused. Traces and grading read trace lists (with each arc's
    // direction), loops and direction building network lists (read with the
    // analyst's arc filter and weights); the model remembers which it holds
    // and an analysis needing the other builds it again.
    //
    // A build reads every sheet with the analyst's current field names and
    // leaves the analyst bound to the last sheet (SetDatasetNetwork): its
    // single-sheet network and trace models are freed and marked, so the
    // single-sheet operations rebuild them before they next search. A build
    // cancels the network and trace barriers in force: the models they
    // close are freed first, and barriers do not act on the sheets.
    //
    // Frees the model and forgets the sheets, then takes the given ones
    // (borrowed, in order) and marks the model for rebuilding. 0, with no
    // sheets left, for an empty array.
    int SetDtNetWorks(const CArray<CDatasetVector*, CDatasetVector*>& sheets);
    // Fills the array with the sheets; 1.
    int GetDtNetWorks(CArray<CDatasetVector*, CDatasetVector*>& sheets) const;
    // Not 0: the next multi-sheet analysis builds the model again (after
    // the sheets' direction fields were rewritten, for instance). 1.
    int SetReBuildDMatrix(int bReBuild);
    int GetReBuildDMatrix() const { return m_bReBuildDMatrix; }
    // Frees the multi-sheet model and marks it for rebuilding; 1.
    int DMDeleteAdjMatrix();

    // ---- multi-sheet tracing -----------------------------------------------------------
    // The river analyses over the multi-sheet model. Inputs and results are
    // pairs of parallel lists: IDs and sheet indexes. The searches cross
    // from a node to its partner at no cost and run cheapest first over the
    // stored weights (the FT weight of each arc). bFlag not 0 makes arcs of
    // direction 2 impassable; bProgress not 0 shows a progress dialog. None
    // posts to the error object; a failure answers 0 (datasets changed
    // before it stay changed).
    //
    // The arcs the trace from the node reaches (an arc met from several
    // nodes is listed for each, unless DMGetTraceResult converts the list).
    // 1, also for an empty result; 0 when the build, the start or the result
    // conversion fails.
    int DMTraceEx(long nNodeID, long nSheet, TvTraceType nType, CDWordArray& resultIDs, CDWordArray& resultSheets,
                  int bFlag, int bProgress);
    // From the arc's end node chosen as for TraceFromArc, in the arc's sheet.
    int DMTraceFromArc(long nArcID, long nSheet, TvTraceType nType, CDWordArray& resultIDs,
                       CDWordArray& resultSheets, int bFlag, int bProgress);
    // The farthest node the trace reaches (the greatest cost; the first in
    // joined order on a tie) goes to nSourceID and nSourceSheet and the path
    // from it to the start to the result lists. With no node beyond the
    // start, the start itself is the answer and the result lists are
    // emptied. 1; 0 on failure.
    int DMTraceSourceEx(long nNodeID, long nSheet, TvTraceType nType, CDWordArray& resultIDs,
                        CDWordArray& resultSheets, long& nSourceID, long& nSourceSheet, int bFlag, int bProgress);
    int DMTraceSourceFromArc(long nArcID, long nSheet, TvTraceType nType, CDWordArray& resultIDs,
                             CDWordArray& resultSheets, long& nSourceID, long& nSourceSheet, int bFlag,
                             int bProgress);
    // The arcs every given node's trace reaches (one node is enough); an
    // empty result when they share nothing. 1; 0 for unequal or empty lists
    // or a node not found.
    int DMFindCommonAncestors(CDWordArray& nodeIDs, CDWordArray& sheets, TvTraceType nType, CDWordArray& resultIDs,
                              CDWordArray& resultSheets, int bFlag, int bProgress);
    // From both end nodes of each arc.
    int DMFindCommonAncestorsFromArc(CDWordArray& arcIDs, CDWordArray& sheets, TvTraceType nType,
                                     CDWordArray& resultIDs, CDWordArray& resultSheets, int bFlag, int bProgress);
    // The arcs of the pieces of the given nodes (bConnected not 0) or all
    // other arcs (0), in joined order; directions play no part. 1, also for
    // an empty result.
    int DMFindConnected(CDWordArray& nodeIDs, CDWordArray& sheets, CDWordArray& resultIDs, CDWordArray& resultSheets,
                        int bConnected, int bProgress);
    int DMFindConnectedFromArc(CDWordArray& arcIDs, CDWordArray& sheets, CDWordArray& resultIDs,
                               CDWordArray& resultSheets, int bConnected, int bProgress);
    // The arcs on loops in the pieces of the given nodes, in joined order.
    int DMFindLoops(CDWordArray& nodeIDs, CDWordArray& sheets, CDWordArray& resultIDs, CDWordArray& resultSheets,
                    int bProgress);
    // From the from-node of each arc.
    int DMFindLoopsFromArc(CDWordArray& arcIDs, CDWordArray& sheets, CDWordArray& resultIDs,
                           CDWordArray& resultSheets, int bProgress);
    // The arcs that lie on loops of the drawn network over all sheets (an
    // arc open either way links its two ends; a node and its partner are one
    // point), in joined order; both lists are emptied first. Marks the model
    // for rebuilding. 1; 0 when the build fails.
    int DMTraceCheckError(CDWordArray& resultIDs, CDWordArray& resultSheets, int bProgress);
    // The node nearest the point among the nodes of the sheets whose bounds
    // contain it; a sheet with an empty node dataset is passed over. Both
    // outputs -1 first. 1 when a node was found.
    int DMGetPntInfo(const CPoint2D& pnt, long& nNodeID, long& nSheet);
    // BuildDirection over the sheets: the directions go into a new Long
    // field of every sheet's arcs and the node types into a new Long field
    // of every sheet's nodes, under the given names or, where a sheet has
    // the name already, under a free name (existing fields are never
    // reused, so each run makes new fields). Each value goes to the record
    // holding its arc's (node's) ID. Node types of dangling nodes are not
    // completed. 1; 0 for unequal lists, no source or outlet, no sheets, an
    // empty name, a failed build or write.
    int DMBuildDirection(CDWordArray& sourceIDs, CDWordArray& sourceSheets, CDWordArray& outletIDs,
                         CDWordArray& outletSheets, const CString& strDirectionField,
                         const CString& strNodeTypeField, int bProgress);
    // The same from points located with DMGetPntInfo: type 0 a source, 1 an
    // outlet; points without a node and other types are skipped.
    int DMBuildDirection(CPoint2Ds& points, CDWordArray& types, const CString& strDirectionField,
                         const CString& strNodeTypeField, int bProgress);
    // BuildGrade over the sheets (sources first, then outlets; arcs of
    // direction 2 not passed): grade 1 for main streams, 2 for the streams
    // joining them and so on, -1 for arcs no grading reached, written into
    // a new Long field (default -1) named as for DMBuildDirection. 0 for an
    // empty name and as DMBuildDirection. nUnused is not read.
    int DMBuildGrade(CDWordArray& sourceIDs, CDWordArray& sourceSheets, CDWordArray& outletIDs,
                     CDWordArray& outletSheets, const CString& strGradeField, int nUnused, int bProgress);
    int DMBuildGrade(CPoint2Ds& points, CDWordArray& types, const CString& strGradeField, int nUnused,
                     int bProgress);

protected:
    // ======== Workers ===============================================================
    // ---- snapping points to the network -----------------------------------------------
    // A node interval below 1e-10 posts 13186 and fails (every form).
    //
    // Snaps one point to its nearest arc among those that a bounds query of
    // the node interval around it returns (under the arc filter), barrier
    // arcs passed over, equal distances keeping the record met first: arc
    // ID, chosen end node (the nearer one, or the far one when the nearer is
    // a barrier node), percentage from that node (0..50, or 50..100 after a
    // barrier switch) and side as seen from that node looking along the arc
    // (-1 left, 0 on it, 1 right). 1, or 0 on failure: 13187 when the query
    // gives nothing; no message when every candidate is a barrier arc, the
    // from-node cannot be read or both end nodes are barrier nodes.
    int GetAnalyseNode(const CPoint2D& pnt, long& nArcID, long& nNodeID, double& dPercent, short& nSide);
    // Fills one record from the form above (percentage from the chosen
    // node); m_bOnNode within 0.1 of an end, or within 10 of an end of an arc
    // that cannot be run one way.
    int GetAnalyseNode(const CPoint2D& pnt, tagNodeInfo& info);
    // Snaps every point, one record per point in input order, percentage and
    // side measured from the from-node; 1, or 0 (no message) for no points,
    // an empty arc table or a point that cannot be snapped. Up to two points
    // are snapped one by one as above (m_bOnNode within 0.1 of an end;
    // m_dDistance stays -1.0). Three or more are snapped together over one
    // bounds query and a grid of cells (each takes the nearest segment of the
    // arcs crossing the 3 Ã 3 cells around it, barriers not consulted, arcs
    // missing from the arc table passed over), then GetNodeInfo. On failure
    // the array holds one record per point, partly filled.
    int GetAnalyseNodes(const CPoint2Ds& points, CArray<tagNodeInfo, tagNodeInfo&>& infos);
    // As GetAnalyseNodes, with the grid query unfiltered and, after grid
    // snapping, m_bOnNode set for stops within 10 of an end of an arc that
    // cannot be run one way.
    int GetAnalyseNodes60(const CPoint2Ds& points, CArray<tagNodeInfo, tagNodeInfo&>& infos);
    // Completes records that grid snapping filled (m_pntStop the nearer end
    // of the arc's line, position and side along the line's drawing):
    // m_bOnNode within 0.1 of an end, the chosen node (the end node nearer
    // m_pntStop), position and side turned to the from-node for lines drawn
    // from the to-node, and both costs unless on a node. 0 when a record has
    // no arc or an end node the node dataset lacks.
    int GetNodeInfo(CArray<tagNodeInfo, tagNodeInfo&>& infos);
    // The distance along the polyline from its first vertex to the polyline
    // point nearest to the point.
    double GetDistToStartNode(const CPoint2D& pnt, const CPoint2D* pPoints, long nCount);
    // The length of the first nCount segments of the vertex array.
    double GetDist(long nCount, CPoint2D* pPoints);
    // GetAnalyseNodes and GetAnalyseNodes60 (b60).
    int SnapBatch(const CPoint2Ds& points, CArray<tagNodeInfo, tagNodeInfo&>& infos, BOOL b60);

    // ---- result writers of path finding -----------------------------------------------
    // The path guide of a journey through snapped stops: per leg its node
    // count and node IDs, and its arc count and arc IDs.
    int MakePathGuide60(CArray<tagNodeInfo, tagNodeInfo&>& stops, CDWordArray& nodeLists, CDWordArray& arcLists,
                        long nLegCount);
    // The path table of a journey.
    int GetPathTable(CDWordArray& nodeIDs, CDWordArray& arcIDs);
    // The via records of a journey with its per-leg counts.
    int GetViaNode(CDWordArray& nodeIDs, CArray<long, long>& legCounts);
    int GetViaEdge(CDWordArray& arcIDs, CArray<long, long>& legCounts);
    // One stops record per leg: the stop values in journey order and the leg costs.
    int GetStops(CDWordArray& stopValues, CArray<double, double>& legCosts);

    // ---- path guides: readers, geometry and words ---------------------------------------
    // Read the nodes (node dataset, node-ID field) or arcs (network dataset,
    // arc-ID field, also their lengths) whose IDs are listed: name (the
    // result settings' name field, trailing blanks removed; "Anonymous" when
    // unreadable, empty or null), geometry and {ID, position}. 1 when records
    // were read, 0 otherwise.
    int GetNodeInfos(CDWordArray& nodeIDs, tagElemIDsInfo& info);
    int GetArcInfos(CDWordArray& arcIDs, tagElemIDsInfo& info);
    // The deflection at B of the way A, B, C in radians, 0 to pi; 0 when two
    // of the points are equal.
    double GetAngle(const CPoint2D& A, const CPoint2D& B, const CPoint2D& C);
    // Coarse turn values from the node points: below 30 degrees straight on
    // (3), else 1 left or 2 right, never back; 3 first, 0 last; 1.
    int GetTurnValue(CPoint2Ds& nodePoints, CArray<long, long>& turns);
    // The segment angles of the first GetArcDirections form alone; 1.
    int GetArcDirections(CPoint2Ds& nodePoints, CArray<double, double>& angles);
    // The words of the text directions: a turn value, a compass sector
    // (empty outside 0 to 7), a stop's side, and the sector of an angle.
    CString GetDirection(long nTurnValue);
    CString GetRoadDirection(TvDirectionConstant nSector);
    CString GetVia2RoadPosition(long nSide);
    TvDirectionConstant GetDirectionByDegree(double dDegrees);
    // The two guide makers for snapped stops: with bCut the partial end arcs
    // are cut at the stops (MakePathGuide60), otherwise they are corrected in
    // cost only.
    int MakeSnappedGuide(CArray<tagNodeInfo, tagNodeInfo&>& stops, CDWordArray& nodeLists, CDWordArray& arcLists,
                         long nLegCount, BOOL bCut);

    // ---- cost matrices -----------------------------------------------------------------
    // One ShortestPathGroup per row. The plain form fills n x n doubles of
    // the node IDs in row-major order; the record forms fill tagMTSP records
    // (from every ID to every ID, or rows of the first list by columns of
    // the second); the point forms snap the points first (the first list
    // first). -1.0 marks a pair without a path. FALSE for a null buffer, a
    // point that cannot be snapped or a failed search.
    int GetCostMtx(CDWordArray& nodeIDs, double* pMatrix);
    int GetCostMtx(CDWordArray& nodeIDs, tagMTSP* pMatrix);
    int GetCostMtx(CDWordArray& rowIDs, CDWordArray& colIDs, tagMTSP* pMatrix);
    int GetCostMtx(CPoint2Ds& points, tagMTSP* pMatrix);
    int GetCostMtx(CPoint2Ds& rowPoints, CPoint2Ds& colPoints, tagMTSP* pMatrix);
    // In-place orderings of cost-matrix records (C qsort; costs within 1e-10
    // are equal): row then cost descending, column then cost ascending, row
    // then column, column then row, cost ascending.
    static void q_SortSCost(tagMTSP* pArray, long nCount);
    static void q_SortNCost(tagMTSP* pArray, long nCount);
    static void q_SortSNIndex(tagMTSP* pArray, long nCount);
    static void q_SortNSIndex(tagMTSP* pArray, long nCount);
    static void q_SortCost(tagMTSP* pArray, long nCount);

    // ---- travelling salesman: solvers ---------------------------------------------------
    // The insertion heuristic on node IDs or points (bEnd 0: an open path,
    // the way back to the first stop free; bRound: a round trip). Runs
    // FindPath on the stops in the order found (a round trip closed on the
    // first), the order in m_StopOrder meanwhile, and returns its cost;
    // order receives n - 1, then each further stop's position minus 1. -1.0,
    // order untouched, when the matrix cannot be built or no start gives a
    // tour.
    double FindTSPPath(CDWordArray& nodeIDs, CDWordArray& order, int bEnd, int bRound);
    double FindTSPPath(CPoint2Ds& points, CDWordArray& order, int bEnd, int bRound);
    // The heuristic's tour of stop positions on an n x n record matrix
    // (whose column 0 is made free first when bEnd is 0), turned to start
    // with stop 0; FALSE when no start gives one.
    int InsertionOrder(tagMTSP* pMatrix, long n, int bEnd, CDWordArray& tour);
    // Improves a tour of all n stops, run as a cycle: one pass of moving
    // single stops, then one of reversing segments that leave position 0 in
    // place, each made only when it lowers the cost without an unusable leg
    // (an entry below 0); dScore is lowered by each gain. A tour of another
    // length is left alone.
    void LocalOptimize(tagMTSP* pMatrix, long n, CDWordArray& tour, double& dScore);
    // Best-first branch and bound over reduced matrices, on a copy of the n
    // x n matrix (entries below 0 forbidden): the least-cost path of all n
    // stops from stop 0, written to path as positions; nPrune as for the
    // fixed-ends entry. Its cost, or -1.0 with path untouched when none
    // was found.
    double TSPAnalyse(double* pMatrix, long n, CDWordArray& path, long nPrune);
    // Reduces each row, then each column, that holds no 0 by its smallest
    // entry above 0 (the entries below 0 too); the sum of the reductions. 0
    // for a null matrix or n <= 0.
    double GetTSPDivMatrix(double* pMatrix, long n);
    // Where a bound goes in an ascending bound list, by binary search (within
    // 1e-10 counts as equal): the position after which it is inserted, 0 for
    // an empty list, -1 when the search finds none.
    long GetInsertPos(double dBound, CList<double, double&>& bounds);

    // ---- multiple travelling salesmen: solvers -----------------------------------------
    // Work tables of one solve with n centres and m demands: the centre
    // matrix (n Ã m records, centre to demand) and the demand matrix (m Ã m),
    // both row-major with m columns; per centre a route (demand positions in
    // visiting order) and its cost; per demand the centre it is assigned to
    // (-1 while unassigned). A route is priced as the cycle centre -> its
    // demands -> centre, the legs next to the centre read from the centre
    // matrix. Costs below -1e-10 mark a pair without a path. GSX, Adjust and
    // AdjustBak only make a move when every leg it leaves or creates has a
    // path and the route it leaves does not grow, so the work costs stay the
    // sums of the routes' legs.
    //
    // The least increase of the route's cost when the demand goes in, and
    // its place; -1.0 (place untouched) when no place has a path into and
    // out of the demand. An empty route answers the leg out to the demand.
    double FindInsertPos(CDWordArray& route, long nCenter, long nDemand, long& nPlace, tagMTSP* pCenterMtx,
                         tagMTSP* pDemandMtx, long nDemands);
    // The same for the run source[nStart .. nStart + nLength - 1], forwards
    // or reversed (bReversed), its inner legs included; an empty target is
    // entered from the centre and left to it. -1.0 for a run outside the
    // source or when neither way in has a place.
    double FindInsertPos(CDWordArray& target, CDWordArray& source, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx,
                         long nDemands, long nCenter, long nStart, long nLength, long& nPlace, int& bReversed);
    // What taking the demand out of the route saves (twice its centre leg
    // when it is alone), and its place; -1.0 when the route lacks it.
    double GetReduceCost(CDWordArray& route, long nCenter, long nDemand, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx,
                         long nDemands, long& nPlace);
    // Walks the demands in the given order, skipping assigned ones, and
    // inserts each where it raises a route least (an earlier centre wins
    // ties). FALSE when a demand fits nowhere.
    int IniAssign(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, tagDemandNode* pOrder,
                  double* pCosts, long* pAssign, long nCenters, long nDemands);
    // Balancing: hands demands of the longest route to routes that stay
    // below its cost, locking targets that cannot take one.
    int GSX(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, double* pCosts, long* pAssign,
            long nCenters, long nDemands);
    // Moves single demands between routes while that lowers the total, the
    // longest route left alone and every target kept below its cost.
    int Adjust(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, double* pCosts, long* pAssign,
               long nCenters, long nDemands);
    // Moves runs of 2, 3, ... demands between routes while that lowers the
    // total, targets kept below the highest cost at the start; Adjust after
    // each move.
    int AdjustBak(CDWordArray* pRoutes, tagMTSP* pCenterMtx, tagMTSP* pDemandMtx, double* pCosts, long* pAssign,
                  long nCenters, long nDemands);
    // The whole solve, on node IDs (the ID pointers) or points.
    int SolveMTSP(CDWordArray* pCenterIDs, CDWordArray* pDemandIDs, CPoint2Ds* pCenters, CPoint2Ds* pDemands,
                  CDWordArray& result, CArray<double, double>& routeCosts, int bNoBalance);
    // Orders one route by the travelling-salesman heuristic from its centre
    // and back; dCost receives the heuristic's cost. FALSE, the route as it
    // was, when its stops cannot be matched back.
    long OrderMTSPRoute(CDWordArray* pCenterIDs, CDWordArray* pDemandIDs, CPoint2Ds* pCenters, CPoint2Ds* pDemands,
                        long nCenter, CDWordArray& route, double& dCost);

    // ---- bounded searches and cover routes ------------------------------------------------
    // Least costs from one node index up to a maximum cost. Cover state: one
    // byte per node index, bit 0 settled (within the maximum), bit 7
    // labelled; cover cost: one double per node index. Each array is
    // allocated (new[]) when its pointer is null, else reused; the caller
    // frees both. The key arc, start cost and far-end cost place a point
    // centre on its snapped arc (-1, -1.0, -1.0 for a node centre). 1, or 0.
    int GetCoverSign(long nStartIndex, unsigned char*& pCoverSign, double*& pCoverCost, double dMaxCost,
                     long nKeyArcID, double dStartCost, double dFarEndCost);
    // The covered pieces of arcs as route sections, in percent of each arc
    // with cost measures; the total covered cost, 0 when an array is null.
    double GetCoverRoute(unsigned char* pCoverSign, double* pCoverCost, double dMaxCost, CGeoRoute& route,
                         long nKeyArcID);

    // ---- closest facility: searches -----------------------------------------------------
    // From a node index, settles nodes in cost order (turn tables not
    // applied) until nWanted of the facility IDs are settled, the heap runs
    // empty or the next cost passes dMaxCost by more than 1e-10 (when it is
    // above 1e-10); foundIndexes receives their node indexes in that order.
    // The facility IDs are sorted ascending in place. The work arrays hold
    // the search. FALSE when the network cannot be opened, or the start is
    // unknown or has no adjacency list.
    int GetCoverSign(long nStartIndex, CDWordArray& facilityIDs, long nWanted, CDWordArray& foundIndexes,
                     double dMaxCost);
    // The position of the largest cost: 0 when the first element is one of
    // the largest, else the last position holding it; -1 for none.
    long GetMaxCostIndex(const CArray<double, double>& costs);
    // -1.0 (nothing is measured).
    double GetArcDist(long nArcID);
    // The search of both: the facility IDs sorted ascending. The node form
    // (bNodeForm) honours open turn tables as the service-area search does,
    // counts every list entry of a facility (an ID listed twice counts
    // twice) and goes on through the nodes that tie with the last facility
    // needed; its start counts as settled even without an adjacency list.
    // Nodes without an adjacency list are never entered.
    int SettleFacilities(long nStartIndex, const DWORD* pSortedIDs, long nIDs, long nWanted, double dMaxCost,
                         BOOL bNodeForm, CDWordArray& foundIndexes);
    // Rebuilds the model and the turn tables in the direction the flag asks
    // for (non-zero forward, zero reversed) when it is built the other way.
    void FacilityDirection(int bFromEvent);

    // ---- service areas: outputs ------------------------------------------------------------
    // The outline of all result lines as one polygon; 0 without result lines
    // or when their points give no polygon.
    int GetCoverRegion(class CGeoRegion& region);
    // Appends the regions to the region dataset of the result settings (a
    // Region dataset; a name held by another kind of dataset gives a new
    // dataset named from "Region_", whose name is stored). 0 without an
    // output data source or when the dataset cannot be made or queried.
    int GetRegion(CArray<class CGeoRegion, class CGeoRegion&>& regions);
    // The via-node records of the settled nodes that have arcs, in node
    // index order; the via-edge records of the route's sections' arcs, in
    // section order.
    int GetServiceViaNode(unsigned char* pCoverSign);
    int GetServiceViaEdge(CGeoRoute& route);
    // Of the nodes a search reached (any cover state): the IDs of the arcs
    // between two such nodes, merged with the array's own, descending
    // without repeats (1; 0 for a null array); and half the sum of those
    // arcs' costs from both ends. The int arguments have no effect.
    int GetCoverArcs(unsigned char* pCoverSign, CDWordArray& arcIDs, int nUnused);
    double GetCoverDist(unsigned char* pCoverSign, int nUnused);
    // Frees both arrays of a search when bFree is set; -1.0.
    double GetCoverResource(unsigned char* pCoverSign, double* pCoverCost, int bFree);
    // Brings the model into the direction a service area asks for.
    void MatchServiceDirection(int bDirection);
    // The outputs of one service area, in the order: result lines (for
    // route lines or regions), region, route lines, via nodes (when a cover
    // state is given), via edges.
    void WriteServiceOutputs(CGeoRoute& route, double dCost, unsigned char* pCoverSign);

    // ---- service-area polygons: internals ----------------------------------------------------
    // One centre's service area and polygon (no region dataset written):
    // the covered cost, -1.0 on failure. A point centre's polygon that
    // cannot be made is left empty and fails nothing: the cost is then 0.0
    // when the budget ends inside the stop's arc (after the route lines,
    // without via edges).
    double FindServiceAreaEx(long nNodeID, double dMaxCost, class CGeoRegion& region, int bDirection, int bProgress);
    double FindServiceAreaEx(const CPoint2D& pnt, double dMaxCost, class CGeoRegion& region, int bDirection,
                             int bProgress);
    // The polygon of the result lines in the configured kind.
    int GetCoverRegionEx(class CGeoRegion& region, double dMaxCost);
    // Writes the polygons with their costs and per-route counts.
    int GetRegionEx(CArray<class CGeoRegion, class CGeoRegion&>& regions, CArray<double, double>& costs);
    double GetTrimDistance();
    // The detailed outline: the package ring of the result lines, densified
    // and drawn toward the covered lines between each pair of ring points.
    int GetDetailedPolygon(class CGeoRegion& region, double dMaxCost, int nUnused);
    int GetPackPolygonPnt(CPoint2Ds& points);
    int GetPackageClockWise(const CPoint2Ds& points);
    int GetAdjustPnt(CPoint2D& pnt, double dMaxCost, const CArray<long, long>& lines);
    int GetLineMPnt(CPoint2D pnt, CGeoLineM& line, CPoint2D& nearest, double& dDistance, double& dMeasure);
    int GetNearePackagePointRout(CPoint2D pnt1, CPoint2D pnt2, int bSide, CArray<long, long>& lines);
    int GetPntPos(const CPoint2D& pnt1, const CPoint2D& pnt2, int bSide, long& nLine1, long& nVertex1, long& nLine2,
                  long& nVertex2);
    long GetLeftmostPnt(const CPoint2D& a, const CPoint2D& b, int bSide, const CPoint2D& c1, const CPoint2D& c2);
    // The next result line at a junction, by the turn rule: the entry (a
    // position in the section-line records) and the line index. 1, or 0.
    // Here and in the other steps of both walks, points within the network's
    // fuzzy tolerance (the default one while it has none) are one point, so
    // that line ends that meet a node a little apart make one junction.
    int FindLeftArcID(long nArcID, CPoint2D& pntJunction, long& nEntry, long& nLine, int bSide);
    // The walk around the whole covered network.
    int GetPackLinePnt(CPoint2Ds& points);
    long GetTopPntIndex(CPoint2D& pnt, int& bFlag);
    int GetRoutePoint(CGeoLineM line, CPoint2D& pnt, CPoint2Ds& points);
    // All positions of a key in an array sorted by key: the found position,
    // those below it with the key (descending), then those above
    // (ascending). 1, 0 for a missing key, -1 for a count of 0 or less.
    static int FindIndexEx(long nKey, tagIndex* pArray, long nCount, CArray<long, long>& positions);
    // The trimmed polygon: the walk's ring buffered, its largest part.
    int GetTrimPolygon(class CGeoRegion& region, int nUnused);
    // Makes the polygons pairwise disjoint; 0 when a pair could not be made
    // disjoint (left as it was), 1 otherwise.
    int GetDisjoinPolygon(CArray<class CGeoRegion, class CGeoRegion&>& regions, CTvDlgProgress* pProgress);
    int GetDisjoinPolygon(class CGeoRegion& a, class CGeoRegion& b, long nRoute1, double d1, long nRoute2, double d2);
    int GetIntersectBorder(class CGeoRegion& a, class CGeoRegion& b, class CGeoRegion& part, CPoint2Ds& chain1,
                           CPoint2Ds& chain2);
    int GetBorderRegion(class CGeoRegion& part, const CPoint2Ds& chain1, const CPoint2Ds& chain2);
    int GetBackbonePntUsingGrid(class CGeoRegion& part, CPoint2Ds& backbone, long nGridSize);
    // The service area of a point centre snapped onto its arc: its
    // sections into the route and the covered cost, -1.0 when the point
    // cannot be snapped or the arc cannot be run from it. When the budget
    // ends inside the arc (bInArc set) no search runs: bOutward gives two
    // sections from the stop outward, each as far as its own direction's
    // cost allows within the arc, measured from 0 at the stop; otherwise one
    // section covers both. Otherwise the bounded search fills the cover
    // arrays (allocated with new[] when null; the caller frees them).
    double PointServiceRoute(const CPoint2D& pnt, double dMaxCost, CGeoRoute& route, bool bOutward, bool& bInArc,
                             unsigned char*& pState, double*& pCost);

private:
    // ---- service-area polygons: the list forms -------------------------------------------
    // The list forms of FindServiceAreaEx over n centres, node IDs
    // (pCenterIDs) or points (pPoints, when pCenterIDs is null).
    int ServiceAreaList(const CDWordArray* pCenterIDs, CPoint2Ds* pPoints, long n,
                        const CArray<double, double>& maxCosts, CArray<double, double>& results, int bDirection,
                        int bProgress);

protected:
    // ---- demands, allocation and location: internals -------------------------------------
    // Sizes and clears the node marks (and the chosen marks when centres
    // exist); FALSE without node demands.
    int AllocatePreprocessing();
    // TRUE when some node is not marked; FALSE when all are, or there are
    // no marks.
    int CheckDemandAllocate();
    // Writes the centres into the centre dataset when it holds no record.
    void SetCenterGeometry();
    // The name under which a result field is kept in a dataset: the name
    // itself when the name rules accept it; otherwise the valid name that
    // the dataset's GetUnoccupiedFieldName repairs it to ("Resource", a
    // reserved word, becomes "User_Resource"), where a field that an
    // earlier write made under that name is used again rather than
    // numbered anew. The name rules' refusal of the name is not logged.
    // Empty for an empty name.
    static CString ResultFieldName(CDatasetVector* pDataset, const CString& strName);
    // Makes a result field (CTvEngToolKit::CreateValidField) under
    // ResultFieldName, leaving a field the dataset has as it is, and answers
    // that name; empty, with 13113 "创建字段失败" logged (level 2) with the
    // field's name, when the dataset does not have the field afterwards.
    // Empty, with nothing made or logged, for an empty name.
    static CString MakeResultField(CDatasetVector* pDataset, const CString& strName, short nType, long lSize);
    // TRUE when the dataset has a field that an analysis reads; otherwise
    // FALSE, with 13140 "查找字段信息失败" logged (level 2) with its name.
    static int HasInputField(CDatasetVector* pDataset, const CString& strName);
    // Logs an argument error (level 2, unit TvNetworkAnalyst) by id, its
    // text followed by what it concerns: a field's name, a value.
    static void LogArgument(unsigned int nID, const CString& strDetail);
    // Allocates for the centre at a position of the list, writing nothing.
    int Allocate(TvAllocateType nType, long nCenter, int bDirection);
    // One centre's allocation of node demands, arc demands or both; the
    // sections of the arcs taken go into the route. Answers the allocated
    // amount.
    double AllocateNode(long nCenter, CGeoRoute& route);
    double AllocateArc(long nCenter, CGeoRoute& route);
    double AllocateNodeAndArc(long nCenter, CGeoRoute& route);
    // Node allocation of one centre writing the cost of each node taken into
    // the row (10000000.0 for the others), ignoring the node marks.
    double AllocateSingleCenter(long nCenter, double* pRow);
    // The centres Ã nodes matrix of AllocateSingleCenter rows; TRUE.
    int GetLocationMtx(double* pMatrix);
    int LocateMaxCover(double* pMatrix, long nWanted, CDWordArray& chosenIDs);
    int LocateMaxCover(double* pMatrix, CDWordArray& chosenIDs);
    // Greedy cover by at most nMax centres: their positions; their number or -1.
    long CalculateMinControls(long nMax, CDWordArray& centerPositions);
    // Assigns the nodes to the chosen centres (positions) and writes both
    // location results.
    int AllocateFixedCenters(double* pMatrix, CDWordArray& chosenPositions);
    // FALSE; nothing calls them.
    int LocateMinCost(double* pMatrix, long nWanted, CDWordArray& chosen);
    int LocateMinPowerCost(double* pMatrix, long nWanted, CDWordArray& chosen);
    int LocateMaxAttend(double* pMatrix, long nWanted, CDWordArray& chosen);
    // The cover sets of every centre (node indexes of its single node
    // allocation), built with the node marks cleared; then the marks and the
    // fixed centres taken first. Shared by both cover forms.
    bool BuildCoverSets(CArray<CArray<long, long>, CArray<long, long>&>& sets, int bDirection);

private:
    // ---- allocation: one centre's search ----------------------------------------------------
    // One centre's search opened at its node, shared by the allocation steps.
    class CentreRun;

protected:
    // ---- multiple service areas: virtual nodes and sharing ----------------------------------
    // The joint analysis of node centres and of point centres (arguments as
    // FindServiceArea without bSeparate); the point form splits the arcs at
    // the points and undoes the split before it writes the results.
    int FindMServiceArea(CPoint2Ds& points, CArray<double, double>& maxCosts, CArray<double, double>& results,
                         int bDirection, int bProgress);
    int FindMServiceArea(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                         CArray<double, double>& results, int bDirection, int bProgress);
    // One bounded search per centre, its two arrays appended to the lists
    // (also those of a failed search, for DeleteArray to free). 0 for a
    // maximum below 1e-10, an unknown node (13156) or a failed search. The
    // int has no effect.
    int GetCoverSign(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                     CArray<unsigned char*, unsigned char*&>& states, CArray<double*, double*>& costs, int nUnused);
    // Remakes m_pRelation: entry (i, j) is 1 when j's node is settled by i's
    // search at a cost d <= max i and max j < max i - d.
    int GetRelation(const CDWordArray& centerIDs, const CArray<double, double>& maxCosts,
                    const CArray<unsigned char*, unsigned char*&>& states, const CArray<double*, double*>& costs);
    // Shares the arcs out between the centres and builds one measured line
    // per piece (GetGeoLineM with labels); results receives each centre's
    // covered cost. bVirtual maps pieces of virtual arcs onto their split arcs.
    int AllotArcService(const CArray<unsigned char*, unsigned char*&>& states, const CArray<double*, double*>& costs,
                        const CArray<double, double>& maxCosts, CArray<double, double>& results, int bVirtual,
                        int bProgress);
    // One line per section, its ID the section's label, its measures the
    // section's; a section whose arc cannot be read gives an empty line.
    int GetGeoLineM(CGeoRoute& route, const CArray<int, int>& labels);
    // One region per centre (empty or not), with the outline of each area
    // directly inside it as a hole.
    int GetServiceRegion(CArray<CGeoRegion, CGeoRegion&>& regions);
    // The area enclosed by the result lines of one centre (its number; a
    // negative one takes every line). 0 when they enclose nothing.
    int GetCoverRegionByRoutID(CGeoRegion& region, int nCenter);
    // Splits the arcs at the points (arc IDs, positions as fractions from the
    // from-node) into virtual arcs and nodes; virtualIDs receives each
    // point's node ID. The base sizes must be saved first. 0, changing
    // nothing, for bad input.
    int BuildVirtualNodes(CArray<long, long>& arcIDs, CArray<double, double>& positions,
                          CArray<long, long>& virtualIDs);
    // Undoes the split exactly and frees the virtual nodes' lists. 0 when no
    // split was saved, or when a way could not be put back (the model is
    // then marked for rebuilding).
    int CancleVirtualNodes();
    // For a virtual arc: the arc it was split from, the positions of its two
    // ends on that arc and that arc's two costs.
    int FindIDByVirtualArcID(long nArcID, long& nSplitArcID, double& dFromPos, double& dToPos, double& dFTCost,
                             double& dTFCost);
    // The cost of the first record from one node index to another (a
    // barrier node's parked list included); -1.0 when there is none.
    double GetArcCost(long nFromIndex, long nToIndex);
    // Frees the per-centre search arrays and empties both lists.
    void DeleteArray(CArray<unsigned char*, unsigned char*&>& states, CArray<double*, double*>& costs);
    // Writes "CoverCost" and "CoverLength" into the region records that this
    // run appended (see m_ServiceRecords).
    int AddCostAndLength(CArray<double, double>& results);
    // The summed "TvLength" of one centre's (1-based) route records of this
    // run; -1.0 without a route dataset.
    double StatisticLength(long nCenter);
    // Empties the via and result lines, notes the centre count and turns
    // the model to the direction asked for.
    void BeginServiceRun(long nCenters, int bDirection);
    // The region and route output of a joint analysis.
    void WriteServiceResults();
    // Empties the results and the records noted of the last run.
    void StartServiceRecords(CArray<double, double>& results, int bSeparate);
    // The centres one by one as single service areas (node IDs or points);
    // 0 at the first that fails.
    int FindSeparateServiceAreas(const CDWordArray* pCenterIDs, const CPoint2Ds* pPoints,
                                 const CArray<double, double>& maxCosts, CArray<double, double>& results,
                                 int bDirection, int bProgress);
    // Note the records one single service area of a separate run appends.
    void BeginServiceRecords();
    void EndServiceRecords();

    // ---- searches between snapped stops -----------------------------------------------
    // Least-cost paths from a snapped stop to each of the stops, over arc
    // states: state k + 1 is arc index k run from its from-node to its
    // to-node, n + k + 1 the same arc run back (n arcs); the work arrays get
    // 2n + 2 entries (state byte, cost of having run the arc to its end,
    // predecessor state in m_pPrevArc, node index reached in m_pPrevNode).
    // Partial arcs at both ends are costed exactly; a path may run back onto
    // the start's own arc; without the turn tables in use no arc is run
    // straight back. FALSE without a network, for no stops, or when the start
    // cannot be placed (its node or arc unknown); otherwise TRUE with one
    // cost per stop (-1.0 unreached) and, with bPaths, per stop the arc IDs
    // touched (partial arcs included) and the node IDs passed.
    BOOL ShortestPathFromNodeInfo(tagNodeInfo& start, CArray<tagNodeInfo, tagNodeInfo&>& stops,
                                  CArray<CDWordArray, CDWordArray&>& arcPaths,
                                  CArray<CDWordArray, CDWordArray&>& nodePaths, CArray<double, double&>& costs,
                                  BOOL bPaths);
    BOOL ShortestPathFromNodeInfo(tagNodeInfo& start, CArray<tagNodeInfo, tagNodeInfo&>& stops,
                                  CArray<double, double&>& costs);
    // Between two nodes; -1.0 when unreachable or on failure. On success the
    // path is appended to the arrays. A stop equal to the start is reached
    // only by a path that leaves the node and comes back.
    double ShortestPathFromNodeInfo(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs);
    // Between two snapped stops: empties the arrays, fills them with the path
    // and appends its sections to the route (whole arcs 0..100, the partial
    // arcs in the direction of travel; a path that stays on one arc gives one
    // section from the smaller to the greater position). -1.0 when
    // unreachable or on failure.
    double ShortestPathFromNodeInfo(tagNodeInfo& start, tagNodeInfo& end, CDWordArray& arcIDs,
                                    CDWordArray& nodeIDs, CGeoRoute& route);
    // Writes the path that ends with state nState, following the predecessor
    // states: the arcs touched and the nodes passed (the start's node when it
    // stands on one; the last node only when the stop stands on it or the
    // path runs back onto the start's arc, whose ID then ends arcIDs again).
    void SaveArcNodeInfo(tagNodeInfo& start, tagNodeInfo& stop, CDWordArray& nodeIDs, CDWordArray& arcIDs,
                         const int32_t* pPrevStates, long nState, BOOL bBackOnStartArc);

    // ---- path-finding legs --------------------------------------------------------------
    // One leg between two snapped stops; forwards to FindPath60.
    double FindPath(tagNodeInfo& start, tagNodeInfo& end, CGeoRoute& route, CDWordArray& arcIDs,
                    CDWordArray& nodeIDs, int bLeastArcs, int bSections);
    // One leg: fills its arcs and nodes and appends its sections to the
    // route. The least-cost leg is ShortestPathFromNodeInfo; the least-arcs
    // leg searches between end nodes chosen by the stops' positions and
    // costs the partial arcs (it may rewrite the stops' node and percent).
    // -1.0 when the leg cannot be run; 0.0 for two stops at one position.
    // The last argument is not used.
    double FindPath60(tagNodeInfo& start, tagNodeInfo& end, CGeoRoute& route, CDWordArray& arcIDs,
                      CDWordArray& nodeIDs, int bLeastArcs, int nUnused);
    // Two points snapped one by one and searched between their chosen nodes,
    // the partial arcs costed; with bSections the sections are appended to
    // the route and the stops' sides to m_StopSides (-2 alone for two equal
    // points, which cost 0.0). -1.0 when a point cannot be snapped or the
    // leg cannot be run.
    double FindPath(const CPoint2D& pntFrom, const CPoint2D& pntTo, CGeoRoute& route, CDWordArray& arcIDs,
                    CDWordArray& nodeIDs, int bLeastArcs, int bSections);
    // When the model is built reversed: clears m_bReverse, marks the model and
    // the turn tables and rebuilds both.
    void RebuildForward();

    // ---- time segments and time-dependent searches ----------------------------------
    // The window of the array at a position of m_TimeSegIDs at the time:
    // first and last segment; 1 when it does not wrap round the cycle's end,
    // 0 when it does or fails (nothing written without a window, for a
    // negative time or an unknown position; -1 for a segment not found).
    int GetValidTimeSegIDs(float fTime, long nIndex, long& nFirst, long& nLast);
    // The impedance of running the arc from one node to the other, entered
    // at the time (cut to a whole number); -1.0 when the record, its array,
    // its segment or (with a window) its window position is missing.
    double GetEdgeImpTimeSensitive(long nArcID, long nFromNodeID, long nToNodeID, float fTime);
    // The least time from one node to another departing at fTime: arc IDs
    // and node IDs of the path as ShortestPath writes them; turn costs of
    // the open turn tables, the start left as if arrived by nStartArc and
    // the turn into nEndArc charged at the target (-1: none). 0.0 for equal
    // IDs, -1.0 when unreachable, for a negative time, or when the journey
    // would run past a cycle or window.
    double ShortestPathTimeSensitive(long nFromNodeID, long nToNodeID, float fTime, CDWordArray& arcIDs,
                                     CDWordArray& nodeIDs, long nStartArc, long nEndArc);
    // One leg between snapped stops departing at fTime: the stops' costs
    // become their impedances at the times they are run, the leg's arcs and
    // nodes are filled and its sections appended to the route. -1.0 when the
    // leg cannot be run. The last argument is not used.
    double FindPathTimeSensitive(tagNodeInfo& start, tagNodeInfo& end, float fTime, CGeoRoute& route,
                                 CDWordArray& arcIDs, CDWordArray& nodeIDs, int nUnused);

private:
    // ---- journeys and time-segment tables ------------------------------------------
    // How a journey runs its legs (path finding and its time-dependent form);
    // defined with the journeys.
    struct JourneyLegs;
    // The journeys of FindPath and FindPathTimeSensitive through stops given
    // as node IDs and as points.
    double NodeJourney(const CDWordArray& stopIDs, JourneyLegs& legs);
    double PointJourney(const CPoint2Ds& points, JourneyLegs& legs);
    // The time-dependent journey through node IDs or points (one of the two).
    double TimeJourney(const CDWordArray* pStopIDs, const CPoint2Ds* pPoints, float fTime);
    // The time-segment tables are sized and the model built.
    bool TimeModelReady() const;
    // The position of an array ID in m_TimeSegIDs; -1 when unknown.
    long TimeSegIndex(long nID) const;
    // The array an arc index is tied to; -1 for none or an index outside
    // the per-arc tables.
    long ArcTimeSegOf(long nArcIndex) const;
    // The window of an array at a time: its first segment and its number of
    // segments; false without a window or when it cannot be placed.
    bool WindowOf(long nIndex, float fTime, long& nFirst, long& nCount);
    // Makes fTime the layout time, laying every tied arc out for its new
    // window; false without a window, for a negative time or when an
    // array's window cannot be placed.
    bool LayOutWindows(float fTime);
    // A packed copy of the per-arc tables that the time-dependent search
    // reads (made by the search when missing, m_pTimeImpPack); every change
    // of the tables drops it.
    struct TimeImpPack;
    void DropTimeImpPack();

protected:
    // ---- route lines, via records and path tables -----------------------------------
    // A line from the start node along the arcs in travel order: each arc
    // oriented by the nearer end to its from-node's point, the vertex an arc
    // shares with the previous one written once, measures 0 to the cost.
    // Appended to the built lines with its position as ID. 1, or 0 without a
    // network, an arc or a line, or when the query fails.
    int GetGeoLineM(long nStartNodeID, CDWordArray& arcIDs, double dCost);
    // One line per route of a count-prefixed arc list. 1, or 0 when a line fails.
    int GetGeoLineM(long nStartNodeID, CDWordArray& arcLists, CArray<double, double>& costs);
    // A line from the start point along the route's sections, each piece cut
    // from its arc and turned to continue the previous one. 1, or 0 as above.
    int GetGeoLineM(CPoint2D pntStart, CGeoRoute& route, double dCost);
    // One line per section, all under one new line ID, measured from the
    // section's from-measure to its to-measure; fills the section-line
    // members. The cost is not used. 1, or 0 as above.
    int GetGeoLineM(CGeoRoute& route, double dCost);
    // The via records of one list of IDs (no legs), and of nBlocks lists
    // given as count-prefixed blocks.
    int GetViaNode(CDWordArray& nodeIDs);
    int GetViaEdge(CDWordArray& arcIDs);
    int GetViaNode(CDWordArray& nodeLists, long nBlocks);
    int GetViaEdge(CDWordArray& arcLists, long nBlocks);
    // The path table of nRoutes routes given as count-prefixed node and arc
    // lists. Answers 1.
    int GetPathTable(CDWordArray& nodeLists, CDWordArray& arcLists, long nRoutes);
    // The path table of a route whose ends may lie inside arcs.
    int GetPointsPathTable(CDWordArray& nodeIDs, CDWordArray& arcIDs);

private:
    // ---- result datasets and via records -------------------------------------------
    // The result dataset of that type: the configured name when free (made)
    // or held by a dataset of the type (reused), else a new one named from
    // the base name, whose name is stored in *pStoredName when given. Opened.
    CDatasetVector* FindOrMakeResultDataset(const CString& strName, int nType, const char* pszBaseName,
                                            CString* pStoredName);
    // The path table named in the result settings, found or made.
    CDatasetVector* FindOrMakePathTable();
    // The via records of one list, with per-leg counts when given.
    int WriteViaRecords(bool bNodes, CDWordArray& ids, const CArray<long, long>* pLegCounts);
    // Writes the route; nodes flagged in bSkipFirst / bSkipLast get no row.
    int WritePathTable(CDatasetVector* pTable, CDWordArray& nodeIDs, CDWordArray& arcIDs,
                       const CString& strNodeNameField, const CString& strArcNameField, bool bSkipFirst,
                       bool bSkipLast);
    // Completes the node list of a route whose ends lie inside arcs and writes it.
    int WritePointsPathTable(CDatasetVector* pTable, CDWordArray& nodeIDs, CDWordArray& arcIDs,
                             const CString& strNodeNameField, const CString& strArcNameField);
    // Appends a built line with its extra value; the line is moved into the
    // list, which leaves the argument empty.
    void AddResultLine(CGeoLineM& line, double dExtra);
    // Empties the built lines and their extra values.
    void ClearResultLines();
    // At the start of a path-finding search: drops the route lines an
    // earlier search kept because its route dataset could not be written.
    void DropUnwrittenResultLines();

protected:
    // ---- model building -----------------------------------------------------------
    // Fills the sorted node table from the node sub-dataset (a node ID field
    // of exactly "NodeType" becomes "TvNodeID" first). FALSE when the node
    // dataset cannot be queried or holds no record.
    BOOL SortNodeIDs();
    // Fills the sorted arc ID table from the network dataset and clears
    // m_bArcIDsModified when it holds an arc.
    BOOL SortArcIDs();
    // What the road rule leaves of the two costs of an arc whose road-rule
    // field holds the value (a direction that may not be run gets -1.0).
    // Leaves both as they are until road rules are built.
    void ApplyRoadRule(const COleVariant& value, double& dFTCost, double& dTFCost);
    // The cost of turning at a node from one arc into another (negative:
    // forbidden); 0 for a node without a turn table.
    double GetTurnCostAt(long nNodeIndex, long nFromArcID, long nToArcID);

    // ---- sorted-array toolkit -----------------------------------------------------
    // Binary searches over ascending arrays: the position of an element with
    // that key, or -1 (also for a count of 0 or less).
    long FindIndex(long nNodeID) const;  // node index of a node ID
    static long FindIndex(long nKey, const int32_t* pArray, long nCount);
    static long FindIndex(long nKey, const long* pArray, long nCount);
    static long FindIndex(long nKey, const tagIndex* pArray, long nCount);
    static long FindIndex(long nArcID, const tagArcInfo* pArray, long nCount);
    // By the centre's node ID.
    static long FindIndex(long nNodeID, const tagCenterNode* pArray, long nCount);
    // x, then y; coordinates within 1e-10 are equal.
    static long FindIndex(const CPoint2D& pnt, const tagPointIndex* pArray, long nCount);
    // In-place orderings.
    static void q_Sort(tagArcInfo* pArray, long nCount);      // arc ID ascending
    static void q_Sort(tagIndex* pArray, long nCount);        // key ascending
    static void q_Sort(tagPointIndex* pArray, long nCount);   // x, then y ascending (1e-10)
    static void q_Sort(tagDemandNode* pArray, long nCount);   // value descending (1e-10)
    static void q_Sort(tagCenterNode* pArray, long nCount);  // node ID ascending

    // ---- work arrays of the searches ------------------------------------------------
    // Sizes the five arrays to the larger of the network and trace models'
    // node counts (reallocating only on a change) and fills them with zeros.
    BOOL AssignIniMemory();
    // The same for an explicit length; FALSE for a length of 0 or less.
    BOOL AssignIniMemory(long nCount);
    void ReleaseMemory();

    // ---- least-cost searches over node indexes ------------------------------------
    // The least cost from one node to another, 0.0 for equal IDs (looked up
    // or not), -1.0 when unreachable or on failure. On success the arrays
    // receive the path's arc IDs and node IDs (one more than arcs);
    // otherwise they are left as they were.
    double ShortestPath(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs);
    // As ShortestPath, starting as if arrived by nStartArc and charging the
    // turn into nEndArc at the target; the path is written only with bPath.
    double ShortestPathP(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs, long nStartArc,
                         long nEndArc, BOOL bPath);
    // One row of a cost matrix: the cost from the start to each node, -1.0
    // for unreachable or unknown ones.
    BOOL ShortestPathGroup(long nFromNodeID, long* pToNodeIDs, long nCount, double* pCosts);
    // From one node to a list of nodes, with arrays of its own; stops once
    // every distinct target is settled. TRUE when all were reached. With
    // both predecessor arrays, they receive per node index the arrival arc
    // and the predecessor node index.
    BOOL ShortestPath(long nFromNodeID, CDWordArray& toNodeIDs, double* pCosts, CArray<long, long&>* pPrevArcs,
                      CArray<long, long&>* pPrevNodes);
    // From the stop at position nSource to every other stop snapped onto an
    // arc, costs corrected for the stops' positions along their arcs.
    BOOL ShortestPath(long nSource, CDWordArray& stopNodeIDs, double* pCosts, long* pStopArcIDs, long* pStopNodeIDs,
                      double* pStopPercents, long* pArrivalArcs);
    // The least cost among the paths with the fewest arcs.
    double LeastArcsPath(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs);

    // Closes nodes given by node index, as AddBarrierNodes; TRUE when at
    // least one was closed.
    BOOL SetDemandNodesToBarrier(const CDWordArray& nodeIndexes);

    // ---- the turn-aware search ------------------------------------------------------
    // The least cost from one node to another with every turn of the open
    // turn tables honoured: the start is left as if arrived by nStartArc
    // (when positive; leaving by that arc itself costs no turn) and the
    // target is entered so that the turn into nEndArc (when positive) is
    // allowed, its cost included. Node labels serve nodes without a turn
    // table; arcs leaving a node with a table are labelled by the arc
    // (arc states, 1..n run forwards and n+1..2n run backwards), so that such
    // a node can be left differently depending on how it was entered. 0.0 for
    // equal IDs, -1.0 when unreachable or on failure; on success the arrays
    // receive the path's arc and node IDs.
    double ShortestPathWithTRN(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs,
                               long nStartArc, long nEndArc);
    // One step back along the path that ShortestPathWithTRN found: the label
    // that led to node nCurrent, left by nLeaveArc, with dCost the path's
    // cost up to nCurrent including the turn there into nLeaveArc. Answers 0
    // for nCurrent's node label (its arrival arc and predecessor node), an
    // arc state k (its arc arrives at nCurrent, from its source node, which
    // was entered by k's predecessor arc from k's predecessor node) or -1
    // when no label matches; dPrevCost receives the cost up to the
    // predecessor node including its turn. Costs match within 1e-10 of the
    // larger of 1 and |dCost|. The arrays are those of the search: node
    // predecessors and arrival arcs, arc-state predecessor arcs and nodes,
    // node costs and arc-state costs (negative: not labelled). nTarget is not
    // read.
    long GetPrevIndex(const int32_t* pPrevNodes, const int32_t* pPrevArcs, const int32_t* pStatePrevArcs,
                      const int32_t* pStatePrevNodes, const double* pNodeCosts, const double* pStateCosts, long nStart,
                      long nTarget, long nCurrent, double dCost, double& dPrevCost, long nLeaveArc);

    // ---- river tracing workers, reached by tests and benchmarks ----------------------
    // The end nodes of the arcs found in the trace model's arc table (any
    // arc ID found there), ascending, each once; 1.
    int ConvertArcIDsToNodeIDs(CDWordArray& arcIDs, CDWordArray& nodeIDs);
    // One walk of BuildDirection from a node index: nKind TraceUpstream (0)
    // for a source, TraceDownstream (1) for an outlet; directions receives
    // per network arc index the walk's direction (3 where it did not come).
    // 0 when the start has no list.
    int BuildSingleDirection(long nStartIndex, TvTraceType nKind, CDWordArray& directions);
    // One grading of BuildGrade from a node (nKind as above: a source is
    // graded downstream, an outlet upstream) into per trace arc index grades
    // (1 the main stream, more for branches; emptied to 0 when its length is
    // not the arc count). 0 when the start is not in the trace model or has
    // no list.
    int BuildSingleGrade(long nStartID, TvTraceType nKind, CArray<long, long>& grades, int bIgnore);


    // ---- multi-sheet workers, reached by tests and benchmarks ----------------------------
    // Builds the multi-sheet model when it is marked or holds the other
    // kind of lists: nKind 1 trace lists, 0 network lists. The dialog, when
    // given, moves from 0 to 80. 1 when the model is ready; 0 for no sheets,
    // a sheet that is not a network or cannot be built, or failed pairing
    // (the model then stays marked).
    int DMCreateAdjMatrix(int nKind, CTvDlgProgress* pProgress);
    // Builds one sheet with the analyst's field names and hands over its
    // sorted node IDs, its lists (per node index, null for a node without
    // one; the caller owns them) and per record of the lists, in node order,
    // the record's arc position in the sheet's arc table (m_TraceArcInfos for
    // kind 1, m_ArcInfos for kind 0). 1 or 0.
    int DMCreateAdjMatrix(CDatasetVector* pSheet, int nKind, CDWordArray& nodeIDs,
                          CArray<ArcRecordList*, ArcRecordList*>& lists, CArray<int32_t, int32_t>& recordArcs);
    // The joined node index of a node of a sheet; -1 when the sheet index is
    // out of range or the ID is not in that sheet.
    long DMFindIndex(long nNodeID, int nSheet) const;
    // The joined arc index of an arc of a sheet in a joined arc table laid
    // out by the arc starts; -1 when the sheet index is out of range, the
    // count is not positive or the ID is not in that sheet.
    long DMFindIndex(const CDWordArray& arcStarts, long nArcID, long nSheet, const tagArcInfo* pArcs,
                     long nArcCount) const;
    // The sheet of a joined node index (of a joined arc index); -1 outside
    // the joined table.
    int DMFindDtIndex(int nIndex) const;
    int DMFindDtIndexByArcIndex(long nArcIndex) const;
    // Every pair of coincident nodes of different sheets, each pair twice
    // (once from each node): node IDs and sheet indexes of the two sides.
    // 1 or 0.
    int DMFindSameBoundPntEx(CArray<CDatasetVector*, CDatasetVector*>& sheets, CDWordArray& nodeIDsA,
                             CDWordArray& nodeIDsB, CDWordArray& sheetsA, CDWordArray& sheetsB,
                             CTvDlgProgress* pProgress);
    // The five work arrays sized for the joined node count, all zero; 1.
    int DMAssignIniMemory();
    // Frees the five work arrays; 1.
    int DMReleaseMemory();
    // The trace search over the joined model from a joined node index:
    // partner steps at no cost (state bit 8), stored weights, cheapest
    // first. With both collect lists, each record the direction rule
    // accepts towards a node not settled adds its arc ID and sheet. The
    // work arrays hold the search afterwards (the caller releases them).
    // -1 when the start is out of range or has no list, else 1.
    int DMTraceSearch(long nStart, int nType, int bFlag, CDWordArray* pCollectIDs, CDWordArray* pCollectSheets);
    // The sheet's joined node and arc ranges: [first, end).
    void DMNodeRange(long nSheet, long& nFirst, long& nEnd) const;
    void DMArcRange(long nSheet, long& nFirst, long& nEnd) const;
    // The joined arc index of the r-th record of a joined node's list.
    long DMRecordArc(long nNode, long nRecord) const;
    // A start node of the arc of the sheet as TraceFromArc chooses it: its
    // joined arc index goes to nArc; the node ID, or -1 when the arc is not
    // in the sheet.
    long DMStartOfArc(long nArcID, long nSheet, int nType, long& nArc) const;
    // The end nodes of the arcs of the sheets (both ends, or the from-node
    // alone), each with its arc's sheet, duplicates kept, appended to the
    // lists; FALSE for an arc not found in its sheet.
    BOOL DMArcEnds(const CDWordArray& arcIDs, const CDWordArray& sheets, bool bBothEnds, CDWordArray& nodeIDs,
                   CDWordArray& nodeSheets) const;
    // The joined lists as the depth-first walks read them: per joined node
    // its open records as steps {neighbour's joined index, joined arc
    // index}; with bBothWays every arc with an open record links its two
    // ends both ways, whichever record is open. A node and its partner are
    // one point: they are linked both ways by a step whose arc is the arc
    // count + the node's index (no real arc). 0 when a record's arc is not
    // in the joined arc table.
    int DMWalkAdjacency(bool bBothWays, std::vector<std::vector<tv::river::Step>>& adj) const;
    // Depth-first walks over the joined lists (every arc with an open
    // record linking its ends both ways with bBothWays, else the open
    // records as they run; a node and its partner linked without an arc)
    // from the given nodes, or from every node when none are given: marks
    // receives per joined arc 1 where a walk scanned it, or with bLoops 2
    // where it lies on a loop. The dialog, when given, moves from nFirstPos
    // by nSpan over the starts. 0 for a start not found in its sheet or a
    // record whose arc is not in the joined table.
    int DMMarkWalks(const CDWordArray* pNodeIDs, const CDWordArray* pSheets, bool bBothWays, bool bLoops,
                    tv::net::AnalysisProgress* pProgress, int nFirstPos, int nSpan, CByteArray& marks);
    // The joined arcs whose mark (one per joined arc) is nWant, in joined
    // order, as arc IDs and sheets replacing the results.
    void DMMarkedArcs(const unsigned char* pMarks, unsigned char nWant, CDWordArray& resultIDs,
                      CDWordArray& resultSheets) const;
    // One BuildDirection walk over the joined network lists from a joined
    // node index (nKind 0 a source, 1 an outlet) into per joined arc
    // directions (3 where it did not come). 0 on failure.
    int DMBuildSingleDirection(long nStartIndex, long nKind, CDWordArray& directions);
    // One BuildGrade grading over the joined trace lists from a joined node
    // index into per joined arc grades (reset to 0 when their length is not
    // the joined arc count). 0 when the start has no list.
    int DMBuildSingleGrade(long nStartIndex, TvTraceType nKind, CArray<long, long>& grades, int bIgnore);
    // Collected arc IDs and sheets into a result: copies unless the node-ID
    // field is "TvID" (without regard to case); then per sheet the arc-ID
    // values of the records holding the sheet's collected IDs. 0 for lists
    // of unequal length or a failed query.
    int DMGetTraceResult(CDWordArray& arcIDs, CDWordArray& sheets, CDWordArray& resultIDs, CDWordArray& resultSheets,
                         int nUnused);
    // Kept for the class's shape; nothing calls them. 1.
    int DMTraceSource() { return 1; }
    int DMTrace() { return 1; }

    // ---- freeing the trace model and the arc demands ------------------------------
    // Frees the trace model's lists.
    void DeleteTraceAdjMatrix();
    // Frees the arc demand lists.
    void DeleteArcDemand();

private:
    // ---- trace model workers ---------------------------------------------------------------
    // Builds the trace model when it is marked; FALSE when that fails.
    BOOL EnsureTraceModel();
    // The position of an arc in the trace model's arc table; -1 when absent.
    long TraceArcIndex(long nArcID) const;
    // The same for the arc of record nRecord of a node's trace list, read
    // from the per-record index of the build.
    long TraceRecordArc(long nNodeIndex, long nRecord, long nArcID) const;
    // Takes every trace barrier out of the trace model and answers their
    // node and arc IDs, to be applied again.
    void LiftTraceBarriers(CDWordArray& nodeIDs, CDWordArray& arcIDs);
    // Whether a trace of the type may run the arc (trace arc index) towards
    // the neighbour (node index), and at what cost (a negated weight).
    bool TracePasses(long nArcIndex, long nNeighbour, int nType, int bFlag, double& dCost) const;
    // The trace search from a node over the work arrays: records the rule
    // passes (their arc IDs appended to pCollect when given), restricted with
    // pLevels to records that climb one breadth-first level, stopping when
    // nTarget (a node index) is taken from the heap. -1 when the start is not
    // in the model or has no list; 1 when nTarget was taken; 0 otherwise.
    int TraceSearch(long nNodeID, int nType, int bFlag, CDWordArray* pCollect, const int32_t* pLevels,
                    long nTarget);
    // The node an arc-started trace starts from (node ID).
    long TraceStartOfArc(long nArcIndex, int nType) const;
    // Writes the path from the start to nTarget (node index) from the work
    // arrays: arc IDs and node IDs.
    void WriteTracePath(long nStartIndex, long nTarget, CDWordArray& arcIDs, CDWordArray& nodeIDs) const;

    // ---- multi-sheet trace openings ----------------------------------------------------
    // The opening the multi-sheet trace members share: their dialog, the
    // trace lists built under it, and where it stands then; for arc-started
    // members also the start node or the arcs' end nodes.
    class DMTraceOpening;

    // ---- connectivity workers ---------------------------------------------------------
    // The arcs of a node in the direction (see the connectivity members),
    // read with one query of the network dataset: their IDs and, per arc,
    // the neighbour (none for another direction). Both arrays are emptied
    // first. 1 when some arc was read.
    int FindAdjacentElement(long nNodeID, long nDirection, CDWordArray& arcIDs, CDWordArray& nodeIDs);
    // The whole downstream (1) or upstream (2) closure of a node,
    // breadth-first, each node expanded once: the arcs reached, appended
    // once each, and per arc its from-node and to-node IDs.
    void FindConnectEP(long nNodeID, long nDirection, CDWordArray& arcIDs, CDWordArray& arcEnds);
    // The directed search from start to end over the arcs that lie on some
    // walk from one to the other: critical nodes (bNodes) or arcs appended
    // in order from the end's side; answers the number appended.
    long FindCriticalElement(long nStartID, long nEndID, CDWordArray& ids, int bNodes);
    // The same over all arcs of the dataset, directions ignored; 1 when the
    // end was reached from the start (not for equal nodes).
    int FindCriticalTow(long nStartID, long nEndID, CDWordArray& ids, int bNodes);
    // FindCriticalNodes (bNodes 1) and FindCriticalEdges (bNodes 0) under a
    // dialog of the title.
    long FindCritical(long nNodeA, long nNodeB, long nType, CDWordArray& ids, int bNodes, unsigned int nTitle,
                      int bProgress);
    // Does nothing; 1.
    int FindConnectedElement(long nNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs);

protected:
    // ---- critical-element tests, reached by tests and benchmarks -------------------
    // The single-candidate tests on the graphs the critical searches build
    // (records keyed by node ID, levels indexed by sequence number, the
    // breadth-first step counts from the start). The searches decide all
    // candidates of a path in one pass and give the same answers.
    //
    // Directed: 1 when the candidate lies on every path into the end, that
    // is when a search backwards from the end that never enters it meets no
    // other node of its level.
    int TestNode(CMap<long, long, tagCriticalOne50*, tagCriticalOne50*>* pMap, long nEndID, long nCandidateID,
                 long* pLevels, long nLevels);
    // Undirected: the same, searching from the end over all neighbours.
    int IsCriticalNode(CMap<long, long, tagCriticalNode50*, tagCriticalNode50*>* pMap, long nEndID,
                       long nCandidateID, long* pLevels, long nLevels);
    // Undirected arc between U and its neighbour V one level nearer the
    // start: not critical when U has V more than once as neighbour (parallel
    // arcs) or when a search from U that never takes the step to V meets a
    // node of V's level. On entry nArcID holds the levels' count; when the
    // answer is 1 it holds the arc's ID.
    int IsCritiCalEdge(CMap<long, long, tagCriticalNode50*, tagCriticalNode50*>* pMap, long nUID, long nVID,
                       long* pLevels, long& nArcID);

private:
    // ---- model, barrier and search helpers ---------------------------------------
    // Opens the network dataset when it is not open; FALSE when it stays closed.
    BOOL OpenNetwork();
    // The turn rules of the node searches when the turn tables are in use.
    struct SearchSpec;
    // Parks a node's list as a barrier; false when it has none.
    bool ParkNode(long nNodeIndex);
    // A node's adjacency list: its slot, or its parked list when it is a
    // barrier node; null when it has none.
    AdjacencyRecordList* ListOf(long nNodeIndex) const;
    // Takes every barrier out of the model (lists and records back where the
    // model can take them, parked lists freed where it cannot) and answers
    // their node and arc IDs, to be applied again.
    void LiftBarriers(CDWordArray& nodeIDs, CDWordArray& arcIDs);
    // The node indexes of an arc's two ends, read from the arc's record of
    // the network dataset ("%s=%d" on the arc-ID field; attribute fields
    // only with bAttributesOnly); FALSE when the record or an end is not
    // found.
    BOOL ArcEndsOf(long nArcID, BOOL bAttributesOnly, long& nFrom, long& nTo);
    // Applies a lane list change: marks the model when it differs.
    void SetLaneList(CArray<long, long>& stored, const CArray<long, long>& codes);
    // The turn table of a node while the tables are open, else null.
    TurnTable* OpenTableAt(long nNodeIndex) const;
    // The node index of an arc state's source node (the from-node of a
    // forward state, the to-node of a backward one); -1 when unknown.
    long StateSource(long nState) const;
    // The turn at a node from arc a into arc b as the turn-aware search
    // charges it; negative when forbidden. bStart: the start's own label,
    // which leaves by its arrival arc without a turn.
    double TurnOf(long nNodeIndex, long nArcIn, long nArcOut, bool bStart) const;
    // The search between two nodes: bEnds adds the turns at both ends of
    // ShortestPathP (running back along the arrival arc costs no turn, and
    // the turn into nEndArc is charged at the target).
    double NodeToNode(long nFromNodeID, long nToNodeID, CDWordArray& arcIDs, CDWordArray& nodeIDs, long nStartArc,
                      long nEndArc, BOOL bPath, bool bEnds);
    // Writes the path from the start to nTarget from the work arrays.
    void WritePath(long nTarget, CDWordArray& arcIDs, CDWordArray& nodeIDs) const;
    // Reads the arc records of the model query; FALSE after posting an error.
    BOOL ReadModelRecords(CTvRecordset* pRecordset, BOOL bSameWeights, const CString& strFTColumn,
                          const CString& strTFColumn);
    static void PostError(unsigned int nID, int nLine);

protected:
    // ======== State ==================================================================
    // ---- datasets and output (borrowed) --------------------------------------------
    CDatasetVector* m_pDatasetNetwork = nullptr;
    CDatasetVector* m_pDatasetTRN = nullptr;
    CDatasetVector* m_pDatasetCenter = nullptr;
    CDatasetVector* m_pDatasetDMDNode = nullptr;
    CDatasetVector* m_pDatasetDMDArc = nullptr;
    CTvDataSource* m_pOutputDataSource = nullptr;

    // ---- field names and filters ---------------------------------------------------
    CString m_strFTWeightField;
    CString m_strTFWeightField;
    CString m_strNodeIDField;
    CString m_strArcIDField;
    CString m_strFNodeIDField;
    CString m_strTNodeIDField;
    CString m_strRoadRuleField;
    CString m_strTRNNodeIDField;
    CString m_strTRNArcFromIDField;
    CString m_strTRNArcToIDField;
    CString m_strTRNWeightField;
    CString m_strArcFilter;
    CString m_strNodeDemandField;
    CString m_strArcDemandField;
    CString m_strCenterIDField;
    CString m_strCenterCandidateField;
    CString m_strCenterResourceField;
    CString m_strCenterMaxImpedanceField;
    CString m_strDirectionField;
    CString m_strNodeTypeField;

    // ---- numbers and switches ---------------------------------------------------------
    double m_dNodeInterval = 0.0;
    BOOL m_bUseRoadRule = FALSE;
    BOOL m_bObjectUse = FALSE;
    BOOL m_bMTSPUse = FALSE;
    BOOL m_bReverse = FALSE;
    BOOL m_bWeightExpress = FALSE;
    TvSAPolygonType m_nPolygonType = SAPolygonOutline;
    double m_dTrimMaxDis = 1.0;
    double m_dTrimDisPara = 1.0;
    double m_dCostScale = 5.0;
    long m_nDetailedDegree = 2;
    long m_nDisjoinDegree = 1;
    int m_bIsDisjoined = 0;
    BOOL m_bReBuildDMatrix = 1;

    // ---- rebuild flags ------------------------------------------------------------------
    int32_t m_bNetEnvModified = FALSE;
    int32_t m_bTraceEnvModified = FALSE;
    int32_t m_bTRNModified = FALSE;
    int32_t m_bTRNOpen = FALSE;

    // ---- the model --------------------------------------------------------------------------
    CArray<int32_t, int32_t> m_NodeIDs;
    CArray<tagArcInfo, tagArcInfo&> m_ArcInfos;
    CArray<AdjacencyRecordList*, AdjacencyRecordList*> m_AdjLists;
    // The block of records that the lists of a fresh build borrow, in node
    // order; freed by DeleteAdjMatrix, which first gives parked lists
    // blocks of their own. Nothing else may keep a list past it.
    AdjacencyRecord* m_pAdjRecords = nullptr;
    CArray<int32_t, int32_t> m_ArcIDs;
    // The sorted arc ID table may no longer hold the dataset's arcs: set
    // whenever the model is built from the dataset, cleared when the table
    // is read. Allocation reads the table again only when this or
    // m_bNetEnvModified is set.
    int32_t m_bArcIDsModified = TRUE;
    CArray<TurnTable*, TurnTable*> m_TurnTables;
    CArray<tagBarrierNode, tagBarrierNode&> m_BarrierNodes;
    CArray<tagBarrierArc, tagBarrierArc&> m_BarrierArcs;
    CArray<long, long> m_LanePositive;
    CArray<long, long> m_LaneNegative;
    CArray<long, long> m_NOEntry;
    CArray<long, long> m_BothDirection;

    // ---- work arrays of the searches (m_nWorkSize entries each) ----------------------
    unsigned char* m_pNodeState = nullptr;  // bit 0 settled, bit 7 labelled
    double* m_pNodeCost = nullptr;
    int32_t* m_pPrevArc = nullptr;
    int32_t* m_pPrevNode = nullptr;
    int32_t* m_pHeapPos = nullptr;
    long m_nWorkSize = 0;
    // The arc-state arrays of the turn-aware search, kept between searches
    // while the arc count stays.
    ArcStateWork* m_pArcStates = nullptr;
    // The node labels of the allocation searches, kept likewise while the
    // node count stays.
    CentreLabels* m_pCentreLabels = nullptr;
    // Scratch of the bounded search and the cover route, kept between calls:
    // heap positions and the arc by which each node was labelled (per node
    // index), and one flag per arc index, all clear between calls.
    CArray<int32_t, int32_t> m_CoverHeapPos;
    CArray<int32_t, int32_t> m_CoverInArcs;
    CArray<unsigned char, unsigned char> m_CoverArcDone;

    // ---- result settings ----------------------------------------------------------------------
    tagResultInfo m_ResultInfo;

    // ---- path finding and result routes --------------------------------------------------
    CDWordArray m_ViaArcIDs;
    CDWordArray m_ViaNodeIDs;
    CArray<double, double> m_LegCosts;
    CDWordArray m_LegNodeIDs;
    CDWordArray m_LegArcIDs;
    CArray<CGeoLineM, CGeoLineM&> m_ResultLines;
    CArray<CGeoLineM, CGeoLineM&> m_AllResultLines;
    CArray<CGeoLineM, CGeoLineM&> m_SectionLines;
    CArray<tagIndex, tagIndex&> m_SectionLineIndex;
    CArray<long, long> m_SectionLineMarks;
    CArray<long, long> m_SectionEndNodes;
    CArray<double, double> m_LineExtraValues;
    // Per built line the extra-field sum it carries (0 without an extra field).
    CArray<double, double> m_ResultLineExtras;
    CArray<double, double> m_RouteExtraTotals;
    // Per route written: the via nodes and via edges of each call.
    CArray<long, long> m_ViaNodeCounts;
    CArray<long, long> m_ViaEdgeCounts;
    // The visiting order of the stops of the route being built.
    CDWordArray m_StopOrder;
    // The sides of the stops that the point-to-point path finder appends, and
    // the angle list copied out beside them.
    CArray<short, short> m_StopSides;
    CArray<double, double> m_Angles;
    // The guides made since the list was last emptied, numbered 1, 2, ...
    CArray<TvPathGuide, TvPathGuide&> m_PathGuides;

    // Per node, what the search between snapped stops knows of the states
    // that arrive there (see tagStopArrival).
    CArray<tagStopArrival, tagStopArrival&> m_StopArrivals;

    // ---- time segments -------------------------------------------------------------------------
    CArray<long, long> m_TimeSegIDs;
    CArray<CArray<long, long>, CArray<long, long>&> m_TimeSegLengths;
    CArray<CArray<long, long>, CArray<long, long>&> m_TimeSegEnds;
    CArray<long, long> m_ArcTimeSeg;
    CArray<CArray<float, float>, CArray<float, float>&> m_ArcFTImps;
    CArray<CArray<float, float>, CArray<float, float>&> m_ArcTFImps;
    float m_fTimeWindow = 0.0f;
    float m_fTimeSegTime = -1.0f;
    TimeImpPack* m_pTimeImpPack = nullptr;

    // ---- demands and centres -------------------------------------------------------------------
    CArray<tagCenterNode, tagCenterNode&> m_Centers;
    CArray<double, double> m_NodeDemands;
    CArray<ArcRecordList*, ArcRecordList*> m_ArcDemandLists;
    CArray<double, double> m_ArcDemands;
    CByteArray m_NodeAllocated;
    CByteArray m_ArcAllocated;
    CByteArray m_CenterChosen;
    CArray<long, long> m_AllocatedNodes;
    CArray<long, long> m_AllocatedArcs;
    // The direction the cover sets of the running location are built in
    // (the caller's); 1 outside a location.
    int m_nCoverDirection = 1;

    // ---- multiple service areas with virtual nodes --------------------------------------------
    long m_nCenterCount = -1;
    int* m_pRelation = nullptr;  // centre count Ã centre count
    long m_nBaseNodeCount = -1;
    long m_nBaseMaxNodeID = -1;
    long m_nBaseArcCount = -1;
    long m_nBaseMaxArcID = -1;
    CArray<tagArcInfo, tagArcInfo&> m_SplitArcs;
    CArray<double, double> m_SplitArcFTCosts;
    CArray<double, double> m_SplitArcTFCosts;
    CArray<tagArcInfo, tagArcInfo&> m_VirtualArcs;
    CArray<double, double> m_VirtualNodePositions;

    // ---- service-area runs ---------------------------------------------------------------------
    // Per centre of the last run, the record IDs (TvID) it appended: above
    // the first value of a pair and at most the second.
    struct tagServiceRecords {
        long nRegionAfter;
        long nRegionLast;
        long nRouteAfter;
        long nRouteLast;
    };
    CArray<tagServiceRecords, tagServiceRecords&> m_ServiceRecords;
    // The route dataset of the last run; its records carry the centre's
    // number as route ID when the run was a joint one.
    CString m_strServiceRouteName;
    BOOL m_bServiceRouteByCenter = FALSE;

    // ---- trace model ----------------------------------------------------------------------------
    // The trace model's own arc table, sorted by arc ID; the direction and
    // weight arrays run parallel to it.
    CArray<tagArcInfo, tagArcInfo&> m_TraceArcInfos;
    // Per node the start of its records in m_TraceRecordArcs (one more entry
    // than nodes), and per record its arc's position in m_TraceArcInfos.
    CArray<int32_t, int32_t> m_TraceRecordStarts;
    CArray<int32_t, int32_t> m_TraceRecordArcs;
    CArray<long, long> m_ArcDirections;
    CArray<double, double> m_TraceFTCosts;
    CArray<double, double> m_TraceTFCosts;
    CArray<ArcRecordList*, ArcRecordList*> m_TraceAdjLists;
    CArray<tagTraceBarrierNode, tagTraceBarrierNode&> m_TraceBarrierNodes;
    CArray<tagBarrierArc, tagBarrierArc&> m_TraceBarrierArcs;

    // ---- multi-sheet model ------------------------------------------------------------------------
    // The sheets; per sheet the joined index of its first node and first
    // arc; the sheets' node IDs (ascending within each sheet), lists and arc
    // tables (ascending by arc ID within each sheet) laid one after another.
    // A list record's neighbour is a node index of its own sheet.
    CArray<CDatasetVector*, CDatasetVector*> m_DtNetWorks;
    CDWordArray m_DMNodeIDs;
    CDWordArray m_DMNodeStarts;
    CArray<ArcRecordList*, ArcRecordList*> m_DMAdjLists;
    // Per joined node the start of its records in m_DMRecordArcs (one more
    // entry than nodes), and per record its arc's joined index.
    CArray<int32_t, int32_t> m_DMRecordStarts;
    CArray<int32_t, int32_t> m_DMRecordArcs;
    // Per joined node the joined index of its partner, -1 for none.
    CArray<long, long> m_DMPartners;
    CArray<tagArcInfo, tagArcInfo&> m_DMArcInfos;
    CDWordArray m_DMArcStarts;
    // Per joined arc its direction value (3 in a model of network lists).
    CDWordArray m_DMArcDirections;
    // The kind of lists the model holds: 1 trace lists, 0 network lists, -1
    // none.
    int m_nDMKind = -1;
};

// One centre: its candidate type, node ID, resource (the demand it can
// serve) and maximum impedance (0: no limit). Ordered by the node ID.
struct tagCenterNode {
    CTvNetworkAnalyst::TvCenterCandidateType nType;
    long nNodeID;
    double dResource;
    double dMaxImpedance;
};
