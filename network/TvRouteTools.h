// Route tools: routes (CGeoRoute values) built from line records, and
// route datasets built from line datasets grouped by a route-ID field.
//
// From line records each record becomes one whole-line section; from
// network records the arcs reached by a breadth-first walk from a start node
// become the sections. Sections built here cover whole lines: positions 0 to
// 100, measures from 0 (or, in a network walk, from the measure of the
// section's start node) to that plus the line's value of the length field.
//
// Field names the caller may leave empty:
//  - the length field: "TvLength" when the name is empty or not a field of
//    the line records' dataset; the line ID field likewise "TvID";
//  - the route-ID field of a route dataset: "TvRouteID" when empty.
// Network records are read through the fixed fields "TvFNode", "TvTNode"
// (from- and to-node) and "TvID" (the arc ID).
//
// The tools keep no state but m_pNodeRecordset. Nothing is posted to the
// error object or the log: failures are the answers 0 or null.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "network/GeoRoute.h"
#include "tvbase/Point2D.h"

class CDatasetVector;
class CGeoLine;
class CTvRecordset;
class CPoint;

class CTvRouteTools {
public:
    CTvRouteTools() = default;
    // Copies share m_pNodeRecordset.
    CTvRouteTools(const CTvRouteTools& other) = default;
    CTvRouteTools& operator=(const CTvRouteTools& other) = default;
    virtual ~CTvRouteTools() = default;

    // ---- route datasets ----------------------------------------------------------------
    // Builds one route per value of the grouping field of the line records
    // and stores each as one record of the route dataset, which must be of
    // the LineM kind and writable:
    //  - the record's geometry is the route's line (CGeoRoute::GetGeoLineM,
    //    the route's linear dataset being the line records' dataset), with
    //    measures set as distances from 0 along it;
    //  - its route ID goes into the route-ID field, created Long (size 4)
    //    when missing.
    // The line dataset may be Line, Network or LineM; routes are built from
    // Line records only (a network route needs a start node, and a route
    // from measured lines is not built), so over the other kinds no route is
    // stored and the answer is 0. The lines are found by their "TvEdgeID"
    // field, or by "TvID" where the dataset has no "TvEdgeID" (a plain Line
    // dataset). The grouping field must be Integer or Long; groups without a
    // value are passed over. Arguments: the route dataset, the line records'
    // dataset, the line ID field, the grouping field, the route-ID field,
    // the length field, the start rule, an int passed on, an int not used.
    // 1 when every group's route was built and stored; 0 for a null dataset,
    // a route dataset that is not LineM, cannot be updated or gives no
    // recordset that takes new records, a line dataset of another kind or
    // one that gives no recordset, a grouping field that is not Integer or
    // Long (nothing is then written), and, after the other groups are done,
    // when a group's route could not be built or stored.
    int CreateRoute(CDatasetVector* pRouteDataset, CDatasetVector* pLineDataset, const CString& strLineIDField,
                    const CString& strGroupField, const CString& strRouteIDField, const CString& strLengthField,
                    CGeoRoute::RouteCoordPri nCoordPri, int nFlag, int nUnused);
    // The same over an open recordset of line records (read, not moved
    // back): the groups are those of the recordset's query definition, each
    // queried as "(filter) And (field = value)" (or "field = value" when the
    // definition has no filter). In both forms the grouping field goes into
    // the query texts under its stored name, as the data source writes names
    // (CTvDataSource::QuoteFieldName: a plain name bare, any other quoted),
    // as do "TvFNode" and "TvTNode" in the conditions of a network walk.
    int CreateRoute(CDatasetVector* pRouteDataset, CTvRecordset* pLines, const CString& strLineIDField,
                    const CString& strGroupField, const CString& strRouteIDField, const CString& strLengthField,
                    CGeoRoute::RouteCoordPri nCoordPri, int nFlag);

    // ---- single routes (a new route that the caller deletes, or null) -----------------
    // A network walk from the start node over the arcs of the recordset
    // (m_pNodeRecordset is replaced by the nodes the arcs touch).
    CGeoRoute* CreateRoute(CTvRecordset* pRecordset, long nRouteID, long nStartNodeID, const CString& strLineIDField,
                           const CString& strLengthField, int nUnused1, int nUnused2);
    // A network route from the node nearest a point: no such node is found
    // (FindNodeInCorner), so the answer is null.
    CGeoRoute* CreateRoute(CTvRecordset* pRecordset, long nRouteID, CPoint2D pntStart, const CString& strLineIDField,
                           const CString& strLengthField, int nUnused1, int nUnused2);
    // By the kind of the recordset's dataset: Line records give one section
    // per record in record order (CreateRouteFromLine); network records
    // would start at a corner node, which is not found, and LineM records
    // would give a route from routes, which is not built: both null.
    CGeoRoute* CreateRoute(CTvRecordset* pRecordset, long nRouteID, CGeoRoute::RouteCoordPri nCoordPri,
                           const CString& strLineIDField, const CString& strLengthField, int nFlag, int nUnused);

    // ---- kept for the interface: they do nothing and answer 0 --------------------------
    int CalibrateRoute(CDatasetVector* pRouteDataset, CDatasetVector* pPointDataset, const CString& strField,
                       double dTolerance, int nFlag1, int nFlag2);
    int MeasureRoute(CDatasetVector* pRouteDataset, const CString& strField, CGeoRoute::RouteCoordPri nCoordPri,
                     int nFlag);
    int AppendRoute(CDatasetVector* pRouteDataset, CTvRecordset* pRecordset, const CString& strField1,
                    const CString& strField2, CGeoRoute::RouteCoordPri nCoordPri, int nFlag);
    int UpdateBy();
    int RouteToLine(CDatasetVector* pRouteDataset, CDatasetVector* pLineDataset, long nRouteID);
    int CreateEventFromPoint();
    int CreateEventFromLine();
    int CreateEventFromPolygon();
    int GetXYFromPos(CGeoLine* pLine, double dFrom, double dTo, CPoint2D& pntFrom, CPoint2D& pntTo);
    int GetXYFromPos(CGeoLine* pLine, double dFrom, double dTo, CPoint2D& pntFrom, CPoint2D& pntTo, CPoint& pnt);

    // The node records connected to the arcs of the last network build. It
    // stays registered with the node dataset, which frees it: the tools
    // never release it. Copies share it.
    CTvRecordset* m_pNodeRecordset = nullptr;

protected:
    // One whole-line section per record, in record order: the record's
    // TvID, measures 0 to its value of the length field (-9999 without a
    // value). The route names the recordset's dataset. The line ID field,
    // the start rule and the ints are not used. Null for a null recordset.
    CGeoRoute* CreateRouteFromLine(CTvRecordset* pRecordset, long nRouteID, const CString& strLineIDField,
                                   const CString& strLengthField, CGeoRoute::RouteCoordPri nCoordPri, int nFlag1,
                                   int nFlag2);
    // Breadth-first walk from the start node: every arc reached whose far
    // node is not yet visited becomes a section, its measures running from
    // its start node's measure to that plus its length; the far node is
    // queued with that measure (a node queued twice keeps the measure of its
    // first turn). Two arcs joining the same nodes both become sections.
    // Null for a null recordset or without m_pNodeRecordset; an empty route
    // when the node recordset holds no record.
    CGeoRoute* CreateRouteFromNetwork(CTvRecordset* pRecordset, long nRouteID, long nStartNodeID,
                                      const CString& strLineIDField, const CString& strLengthField, int nFlag1,
                                      int nFlag2);
    // The node records (of the network's node dataset, by its node-ID
    // field) of every node that an arc of the recordset names; null for a
    // null recordset or records without a node dataset.
    CTvRecordset* GetConnectedNode(CTvRecordset* pRecordset);
    // The arcs touching the node and the node at each one's other end:
    // mode 1 the arcs leaving it ("TvFNode=n"), mode 2 those entering it
    // ("TvTNode=n"), mode 3 both ("TvFNode=n or TvTNode=n"). The lists are
    // parallel (node i is the far end of arc i; a node joined by two arcs
    // stands twice). 1 when an arc was listed.
    int FindAdjacentElement(CTvRecordset* pRecordset, long nNodeID, long nMode, CDWordArray& arcIDs,
                            CDWordArray& nodeIDs);
    // Routes from measured lines are not built: null.
    CGeoRoute* CreateRouteFromRoute(CTvRecordset* pRecordset, long nRouteID, const CString& strLineIDField,
                                    const CString& strLengthField, CGeoRoute::RouteCoordPri nCoordPri, int nFlag1,
                                    int nFlag2);
    // The start node at a point or a corner is not searched: 0, no node set.
    int FindNodeInCorner(CTvRecordset* pRecordset, const CPoint2D& pnt, long& nNodeID);
    int FindNodeInCorner(CTvRecordset* pRecordset, CGeoRoute::RouteCoordPri nCoordPri, long& nNodeID);

private:
    // The groups of the line recordset, built and stored through the route
    // dataset's recordset; the dataset form and the recordset form share it.
    int StoreGroups(CDatasetVector* pRouteDataset, CTvRecordset* pRouteRecords, CTvRecordset* pLines,
                    const CString& strGroupField, const CString& strRouteIDField, const CString& strLengthField,
                    CGeoRoute::RouteCoordPri nCoordPri, int nFlag);
};
