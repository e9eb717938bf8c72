// Reading what the result writers of the network analyst need from the
// network's datasets: arc lines with their end nodes, node points, and
// record IDs by ID value. Internal to the analyst.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "tvbase/Point2D.h"
#include "tvgeom/GeoLine.h"

#include <utility>
#include <vector>

class CDatasetVector;
class CTvRecordset;

namespace tv {
namespace net {

// An ID list as the signed 32-bit values it holds.
std::vector<long> ToLongs(const CDWordArray& ids);

// One arc read from the network dataset.
struct ArcShape {
    CGeoLine line;  // the arc's points and parts (its ID and style are no concern)
    long nFNode = 0;
    long nTNode = 0;
    double dExtra = 0.0;  // the extra field's value, 0 when it has none
};

// Arcs read by arc ID and the points of their from-nodes.
class ArcShapes {
public:
    // Queries the arcs of the list (any order, duplicates allowed) and then
    // their from-nodes. strExtraField may be empty. FALSE when a query fails
    // or the list is empty. pFromNodes receives the from-node ID of every
    // arc record in the order the query returned them.
    bool Read(CDatasetVector* pNetwork, const CString& strArcIDField, const CString& strFNodeField,
              const CString& strTNodeField, const CString& strNodeIDField, const CString& strExtraField,
              const std::vector<long>& arcIDs, std::vector<long>* pFromNodes = nullptr);
    // Null when the arc was not read.
    const ArcShape* Arc(long nArcID) const;
    // Null when the node was not read.
    const CPoint2D* NodePoint(long nNodeID) const;

private:
    // The arcs asked for, distinct and ascending; beside each, what was
    // read of it (m_arcRead non-zero once its first record was taken).
    std::vector<long> m_arcIDs;
    std::vector<ArcShape> m_arcs;
    std::vector<char> m_arcRead;
    // Likewise the from-nodes of the arcs read, and their points.
    std::vector<long> m_nodeIDs;
    std::vector<CPoint2D> m_nodes;
    std::vector<char> m_nodeRead;
};

// Whether the line is drawn from the point: its first vertex at least as
// near to the point as its last vertex.
bool DrawnFrom(const CGeoLine& line, const CPoint2D& pnt);

// The distance along the line of every vertex (parts in stored order, the
// gaps between them not counted).
std::vector<double> VertexDistances(const CGeoLine& line);

// The records of a dataset whose ID field holds one of the values, as
// (ID value, record ID) pairs sorted by ID value. FALSE when the query fails.
bool ReadRecordIDs(CDatasetVector* pDataset, const CString& strIDField, const std::vector<long>& ids,
                   std::vector<std::pair<long, long>>& pairs);

// The record ID paired with the ID value, or -1.
long FindRecordID(const std::vector<std::pair<long, long>>& pairs, long nID);

// The next route number of a result dataset: 1 when the recordset (over
// the whole dataset) holds no record, else the largest "Route_ID" plus 1.
long NextRouteID(CDatasetVector* pDataset, CTvRecordset* pRecordset);

}  // namespace net
}  // namespace tv
