// What the overlay tests share: access to the analyst's private schema
// members and its workers, datasets with chosen names and fields in the
// reference engine, reading results back, and a progress control that
// records the positions it is sent.
#pragma once

#include "overlay/TvOverlayAnalyst.h"
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tvtest {

// Reaches the members that the analyst keeps to itself.
class OverlayAccess {
public:
    explicit OverlayAccess(CTvOverlayAnalyst& analyst) : m_a(analyst) {}

    int CreateDestFeilds(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                         CTvFieldInfos& infos, CWordArray& src, CWordArray& region)
    {
        return m_a.CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, infos, src, region);
    }
    int GetFieldIndex(CWordArray& positions, CDatasetVector* pDataset, CStringArray& names)
    {
        return m_a.GetFieldIndex(positions, pDataset, names);
    }
    void ModifyFieldName(CTvFieldInfos& infos) { m_a.ModifyFieldName(infos); }
    void SetTolerance(CDatasetVector* pSrc) { m_a.SetTolerance(pSrc); }
    void SetClipMode(BOOL b) { m_a.m_bClipMode = b; }
    BOOL ClipMode() const { return m_a.m_bClipMode; }
    BOOL ShowProgress() const { return m_a.m_bShowProgress; }
    void SetShowProgress(BOOL b) { m_a.m_bShowProgress = b; }

    // The workers, by name, with the entries' arguments.
    enum Worker {
        IntersectRegions,
        IntersectLines,
        IntersectLineMs,
        IntersectPoints,
        IntersectCAD,
        IdentityRegions,
        IdentityLines,
        IdentityLineMs,
        IdentityPoints
    };
    int Run(Worker w, CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields = 1,
            CProgressCtrl* pProgress = nullptr);

private:
    CTvOverlayAnalyst& m_a;
};

// A user field of a new dataset.
struct FieldSpec {
    const char* name;
    short type;
    long size;
};

// A new dataset of the data source with these user fields (null, with a test
// failure, when it cannot be made).
CDatasetVector* MakeDataset(CTvDataSource* pSource, const char* pszName, CElemDatasetInfo::Type nType,
                            const std::vector<FieldSpec>& fields);

using FieldValues = std::vector<std::pair<const char*, COleVariant>>;

// Appends a record; its TvID, or -1 (with a test failure).
long AddFeature(CDatasetVector* pDataset, const CElemGeometry* pGeo, const FieldValues& values = {});

// One record as read back: its geometry and every field value by name.
struct Record {
    long id = -1;
    std::shared_ptr<CElemGeometry> geometry;
    std::map<std::string, COleVariant> values;

    // The value of a field as a long / double / text (VT_NULL and VT_EMPTY
    // give -999999, NaN and "<null>").
    long Long(const char* pszField) const;
    double Double(const char* pszField) const;
    std::string Text(const char* pszField) const;
    bool IsNull(const char* pszField) const;
};

// Every record of the dataset in TvID order.
std::vector<Record> ReadRecords(CDatasetVector* pDataset);

// The names of the dataset's fields, in field order (system fields included
// with bSystem).
std::vector<std::string> FieldNames(CDatasetVector* pDataset, bool bSystem = false);

// Area (regions) or length (lines) of a list of records.
double TotalArea(const std::vector<Record>& records);
double TotalLength(const std::vector<Record>& records);

CGeoRegion* MakePolygon(const std::vector<CPoint2D>& ring);
CGeoLineM* MakeLineM(const std::vector<CPoint2D>& pts, const std::vector<double>& measures);

// A progress control (made at once) that records every PBM_SETPOS position
// sent to it.
class RecordingProgressCtrl : public CProgressCtrl {
public:
    RecordingProgressCtrl() { CreateHeadless(nullptr); }
    std::vector<int> positions;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace tvtest
