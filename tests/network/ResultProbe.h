// Reaches the analyst's result writers and result members from the tests,
// and small helpers to shape test networks and read result datasets.
#pragma once

#include "afx/OleVariant.h"
#include "network/GeoRoute.h"
#include "network/TvNetworkAnalyst.h"
#include "support/TvTestNetwork.h"

#include <map>
#include <string>
#include <vector>

class ResultProbe : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::GetGeoLineM;
    using CTvNetworkAnalyst::GetPathTable;
    using CTvNetworkAnalyst::GetPointsPathTable;
    using CTvNetworkAnalyst::GetStops;
    using CTvNetworkAnalyst::GetViaEdge;
    using CTvNetworkAnalyst::GetViaNode;

    using CTvNetworkAnalyst::m_AllResultLines;
    using CTvNetworkAnalyst::m_LineExtraValues;
    using CTvNetworkAnalyst::m_pOutputDataSource;
    using CTvNetworkAnalyst::m_ResultInfo;
    using CTvNetworkAnalyst::m_ResultLines;
    using CTvNetworkAnalyst::m_RouteExtraTotals;
    using CTvNetworkAnalyst::m_SectionEndNodes;
    using CTvNetworkAnalyst::m_SectionLineIndex;
    using CTvNetworkAnalyst::m_SectionLineMarks;
    using CTvNetworkAnalyst::m_SectionLines;
    using CTvNetworkAnalyst::m_StopOrder;
    using CTvNetworkAnalyst::m_ViaArcIDs;
    using CTvNetworkAnalyst::m_ViaNodeIDs;
};

namespace tvtest {

// Replaces the geometry of the record with that TvID by a line.
void SetShape(CDatasetVector* pDataset, long nTvID, const std::vector<CPoint2D>& pts);
// Sets a field of the record with that TvID, creating the field (of the
// value's type: Long, Double or Text) when it is missing.
void SetValue(CDatasetVector* pDataset, long nTvID, const char* pszField, const COleVariant& value);

// One record of a dataset read back: its TvID, its geometry's points
// (measures as z; empty without geometry) and every field value by name.
struct ReadRecord {
    long id = 0;
    std::vector<CPoint3D> points;
    std::map<std::string, COleVariant> values;
    double Double(const char* pszField) const;
    long Long(const char* pszField) const;
    bool Has(const char* pszField) const;
    CString Text(const char* pszField) const;
};
// Every record in TvID order (the dataset is opened first).
std::vector<ReadRecord> ReadAll(CDatasetVector* pDataset);

// A field's type and size; type -1 when the dataset has no such field.
struct FieldShape {
    int type;
    long size;
    bool operator==(const FieldShape& o) const { return type == o.type && size == o.size; }
};
FieldShape ShapeOf(CDatasetVector* pDataset, const char* pszField);

// The points of a measured line.
std::vector<CPoint3D> PointsOf(const CGeoLineM& line);

}  // namespace tvtest
