// How tests reach the reference engine's failure hooks: they are not members
// of CTvSqliteDataSource (its public class has none of the engine's
// internals); they live in the engine's internal interface
// (engines/sqlite/TvSqliteInternal.h, which lists the operation names).
//   with a TestEngine `engine`:       engine.FailOperation("Query", 1);
//                                     engine.ClearFailures();
//   with any CTvSqliteDataSource src: tvtest::FailOperation(src, "Open", 2);
//                                     tvtest::ClearFailures(src);
// (what was engine->FailOperation(...) / src.FailOperation(...) before).
// Engine internals (the database handle, prepared statements) are reached
// the same way: tv::sqlite::SourceInternals::GetDb(src) and so on.
//
// A small in-memory data source of the reference engine with one dataset of
// each common vector kind, for tests that drive the data model through an
// engine.
//
//   Points   five points (i, i) for i = 1..5; Name "P1".."P5", Value i * 10,
//            Score i / 2.0
//   Lines    three horizontal lines from (0, i) to (i, i), i = 1..3;
//            Name "L1".."L3"
//   Regions  three squares of side i with the lower-left corner (10 i, 0),
//            i = 1..3; Name "R1".."R3"
//   Network  three edges 1-2, 2-3, 3-4 along the x axis (x = 0, 10, 20, 30)
//            with their from- and to-nodes; its node dataset holds the four
//            nodes with TvNodeID 1..4
//   Attributes  four records without geometry (the member table); Name
//            "T1".."T4", Value i
// Every dataset is open. Records get the TvIDs 1, 2, ... in the order above.
#pragma once

#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <memory>
#include <vector>

namespace tvtest {

class TestEngine {
public:
    // bFill false: an open in-memory data source without datasets.
    explicit TestEngine(CTvDataSourceStorage::Type nKind = CTvDataSourceStorage::ekQDB, bool bFill = true);
    ~TestEngine();
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;

    CTvSqliteDataSource* Source() const { return m_source.get(); }
    CTvSqliteDataSource* operator->() const { return m_source.get(); }
    // The dataset of that name as a vector dataset (null when none).
    CDatasetVector* Dataset(const char* pszName) const;

    // The engine's failure hooks on this data source (see above).
    void FailOperation(const char* pszOperation, int nTimes = -1);
    void ClearFailures();

    CDatasetVector* points = nullptr;
    CDatasetVector* lines = nullptr;
    CDatasetVector* regions = nullptr;
    CDatasetVector* network = nullptr;
    CDatasetVector* table = nullptr;

private:
    std::unique_ptr<CTvSqliteDataSource> m_source;
};

// The reference engine's failure hooks: the next nTimes calls (-1: every call
// until cleared) of the named operation fail; ClearFailures forgets them all.
void FailOperation(CTvSqliteDataSource& src, const char* pszOperation, int nTimes = -1);
void ClearFailures(CTvSqliteDataSource& src);

// Geometries.
CGeoPoint* MakePoint(double x, double y);
CGeoLine* MakeLine(const std::vector<CPoint2D>& pts);
CGeoRegion* MakeRect(double left, double bottom, double right, double top);

// Appends one record (geometry may be null) with the given text and long
// fields ("" / no value leaves them empty); answers the new TvID or -1.
long AddRecord(CDatasetVector* pDataset, CElemGeometry* pGeo, const char* pszName = nullptr, long* pValue = nullptr);

// Datasets with sub-datasets, made in any data source of the reference
// engine (null, with a test failure, when one cannot be made):
//   MakeParcel  a Parcel of n records without geometry (Name "C1".."Cn",
//               Value i); its first sub-dataset holds two part squares of
//               side 1 per parcel, lower-left corners (2 i, 0) and (2 i, 2),
//               with Name "A<i>" and "B<i>" and the user field "TvUserID"
//               set to i.
//   MakeTin     a TIN of one record without geometry (Name "T"); its first
//               sub-dataset holds the four vertices (0, 0, 1), (10, 0, 2),
//               (10, 10, 3), (0, 10, 4) with Name "V1".."V4", its second the
//               two triangles of the square, Name "F1" and "F2".
CDatasetVector* MakeParcel(CTvDataSource* pSource, const char* pszName, int n = 3);
CDatasetVector* MakeTin(CTvDataSource* pSource, const char* pszName);

// Gives a user field of a dataset another name in the stored file, the way
// another program would write it: raw SQL on the engine's database renames
// the column and its catalogue row, past the library's name rules (so any
// bytes will do). The dataset reads the name when its data source reads its
// catalogue again (ReopenSource). False when the SQL fails.
bool PlantStoredFieldName(CTvSqliteDataSource& src, CDatasetVector* pDataset, const char* pszField,
                          const CString& strStored);
// Closes a file data source and opens it again, read-write (or read-only);
// its datasets are new objects afterwards. False when it does not open.
bool ReopenSource(CTvSqliteDataSource& src, bool bReadOnly = false);

// The value of a field of record nID as text ("" when there is none).
CString FieldText(CDatasetVector* pDataset, long nID, const char* pszField);

// The TvIDs a recordset yields, walked from its first record; the cursor is
// left at the end.
std::vector<long> IDsOf(CTvRecordset* pRecordset);
// The TvIDs of a query, released afterwards; {-1} when the query fails.
std::vector<long> QueryIDs(CDatasetVector* pDataset, const CTvQueryDef& def);
// The TvIDs of a general query with this filter.
std::vector<long> FilterIDs(CDatasetVector* pDataset, const char* pszFilter);
// The TvIDs of the dataset's records for which the client-side filter
// evaluator (CTvSQLExplainer) holds the condition, over every record of a
// general query; {-1} when the evaluator cannot read the condition or the
// query fails.
std::vector<long> ExplainedIDs(CDatasetVector* pDataset, const char* pszCondition);

}  // namespace tvtest
