// What the overlay tests share: access to the analyst's private schema
// members and its workers, datasets with chosen names and fields in the
// reference engine, reading results back, and a progress control that
// records the positions it is sent.
#pragma once

#include "datamodel/TvQueryDef.h"
#include "overlay/TvOverlayAnalyst.h"
#include "raster/DatasetRaster.h"
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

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
    // The worker that no entry reaches.
    int IdentityLineM(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields)
    {
        return m_a.IdentityLineM(pSrc, pLines, pDest, bAllFields);
    }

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

std::unique_ptr<CGeoRegion> Rect(double l, double b, double r, double t);
std::unique_ptr<CGeoLine> Line(std::vector<CPoint2D> pts);

// A source of the given kind with a NAME field, a region operand Zones with
// a CODE field, and an empty destination of the source's kind.
struct Overlay {
    explicit Overlay(CElemDatasetInfo::Type nSrcType, CElemDatasetInfo::Type nDestType = CElemDatasetInfo::Tabular);
    long AddSource(const CElemGeometry* g, const char* name);
    long AddZone(const CElemGeometry* g, long code);
    // n unit squares in a row from x = 1000 on, far from everything else,
    // so that a test can cross the cache threshold without changing results.
    void AddFarZones(int n);

    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = nullptr;
    CDatasetVector* zones = nullptr;
    CDatasetVector* dest = nullptr;
};

// Counts the bounds queries that the reference engine runs on one dataset,
// by watching the statements of its database.
class BoundsQueryCounter {
public:
    BoundsQueryCounter(CTvSqliteDataSource& src, const char* pszDataset);
    ~BoundsQueryCounter();
    BoundsQueryCounter(const BoundsQueryCounter&) = delete;
    BoundsQueryCounter& operator=(const BoundsQueryCounter&) = delete;
    int Count() const { return m_count; }

private:
    static int Trace(unsigned, void* ctx, void*, void* x);
    sqlite3* m_db;
    std::string m_alias;
    int m_count = 0;
};

// What an overlay call reported: exactly one log item of level 2 with the id
// (none for 0), and exactly one message with the id from the analyst's unit
// (none for 0).
void ExpectReports(const LogCapture& log, const ErrorCapture& errors, UINT logId, UINT errorId);

// Makes the n-th query of the named dataset fail, as the engine's failure
// hook makes it fail, while it lives (the earlier ones run).
class FailNthQuery {
public:
    FailNthQuery(TestEngine& engine, const char* pszDataset, int n);
    ~FailNthQuery();
    FailNthQuery(const FailNthQuery&) = delete;
    FailNthQuery& operator=(const FailNthQuery&) = delete;

private:
    TestEngine& m_engine;
    int m_calls = 0;
};

// Every query that the datasets of a data source run while the watch lives:
// the dataset's name and the definition the engine runs.
class QueryWatch {
public:
    struct Query {
        std::string dataset;
        CTvQueryDef def;
    };
    explicit QueryWatch(CTvSqliteDataSource& src);
    ~QueryWatch();
    QueryWatch(const QueryWatch&) = delete;
    QueryWatch& operator=(const QueryWatch&) = delete;
    // The queries of one dataset, in order.
    std::vector<CTvQueryDef> Of(const char* pszDataset) const;

private:
    CTvSqliteDataSource& m_src;
    std::vector<Query> m_queries;
};

// Counts the commits of a data source's database while it lives.
class CommitCounter {
public:
    explicit CommitCounter(CTvSqliteDataSource& src);
    ~CommitCounter();
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;
    int Count() const { return m_count; }

private:
    static int Hook(void* ctx);
    sqlite3* m_db;
    int m_count = 0;
};

// A grid held in memory, as an engine that stores rasters would hand it
// out: the raster base does the rest.
class MemoryGrid : public CDatasetRaster {
public:
    MemoryGrid(unsigned long nWidth, unsigned long nHeight, IBSizeOption nBlockSize);
    int Rename(const CString&) override { return 0; }
    CRect2D GetBounds() override { return CRect2D(); }
    int Open() override { return 1; }
    int IsOpen() override { return 1; }
    void Close() override {}
    int SaveInfo() override { return 1; }
    COleDateTime GetDateLastUpdated() override { return COleDateTime(); }
    COleDateTime GetDateCreated() override { return COleDateTime(); }
    int CanUpdate() override { return 1; }
    int ComputeBounds() override { return 1; }

protected:
    CGeoImgBlock* LoadBlock(long, long) override { return nullptr; }
};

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
