// What the path analyst's units share: reading the fields of line records
// (IDs as 32-bit integers and costs as doubles, null or unreadable values as
// 0 or, for CostOr, a given value; columns looked up by name, without regard
// to case, once per
// recordset), and building graphs of CTvPathNode. Internal to the path
// analyst.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "afx/OleVariant.h"
#include "netanalysis/TvPathAnalyst.h"

#include <vector>

class CTvRecordset;
class CTvPathNode;

namespace tv {
namespace path {

class RecordReader {
public:
    explicit RecordReader(CTvRecordset* pRecordset);
    // The column of a field; -1 when the recordset does not list it.
    long Column(const CString& strName) const;
    // The current record's value of a column (by name when the column is
    // -1): an ID, or a double.
    long ID(long nColumn, const CString& strName);
    double Double(long nColumn, const CString& strName);
    // A cost: the value as a double, or dNone when the record has none (a
    // null, a value that is not a number, or a field it lacks).
    double CostOr(long nColumn, const CString& strName, double dNone);

private:
    bool Read(long nColumn, const CString& strName);
    CTvRecordset* m_rs;
    CStringArray m_names;
    COleVariant m_value;
};

using NodeMap = CMap<long, long, CTvPathNode*, CTvPathNode*>;

// Empties a map of nodes sized for about nRecords records (its hash table
// grows with the dataset).
void PrepareMap(NodeMap& map, long nRecords);
// Frees every node of a map and empties it.
void FreeNodes(NodeMap& map);
// The node of an ID, made when new.
CTvPathNode* NodeOf(NodeMap& map, long nNodeID);
// Adds one line to a graph: both end nodes, the forward link from the
// from-node when its cost is >= 0 and the backward link from the to-node
// when its cost is >= 0, each counted in its node's open links.
void AddLine(NodeMap& map, long nArcID, long nFrom, long nTo, double dForward, double dBackward);

}  // namespace path
}  // namespace tv

// One run of the label-setting search. Each pass walks the frontier (the
// nodes whose cost is fixed and that still have a link to a node whose cost
// is not) and each frontier node's links in order, and fixes the cheapest
// targets: a target whose tentative cost is below the held minimum (by more
// than 1e-10) replaces the candidates; one that equals it (within 1e-10)
// joins them with this frontier node as predecessor, unless a candidate
// already comes from this frontier node (a target that is a candidate
// already is not listed twice; it takes the newer predecessor). A frontier
// node leaves the frontier when every target of its usable links is fixed.
struct CTvPathAnalyst::LabelRun {
    NodeMap* pMap = nullptr;
    long nNodeCount = 0;
    int* pFresh = nullptr;  // the graph's fresh flag; null: always reset
    long nStartID = 0;
    bool bHasEnd = true;
    long nEndID = 0;
    bool bMatrix = false;      // apply the connection matrices
    bool bLimit = false;       // service edges: stop past the limit
    double dLimit = 0.0;
    CDWordArray* pLeftArcs = nullptr;  // service edges: arcs of nodes that left, ascending
    // Out.
    CTvPathNode* pStart = nullptr;
    CTvPathNode* pFound = nullptr;
    double dCost = -1.0;
    std::vector<CTvPathNode*> frontier;
};
