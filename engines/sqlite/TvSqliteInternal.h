// The reference engine's internal interface: what its own units and the
// tests reach inside a data source that its public class does not offer.
// Private to the engine and its tests; not installed.
//
// Failure hooks
// -------------
// FailOperation(src, name, n) makes the next n calls (every call for -1) of
// the named operation fail as a real failure would: with its failure value
// and its message posted to the error object. A count of 0 arms nothing.
// FailOperation(src, name, n, k) lets k calls pass before the n that fail.
// Names:
//   data source: "Open", "Create", "SaveInfo", "BeginTrans",
//                "CreateDatasetVector" (also CreateDataset),
//                "DeleteDataset", "DuplicateDataset";
//   dataset:     "OpenDataset", "Rename", "SaveDatasetInfo" (a dataset's
//                SaveInfo also fails for "SaveInfo"),
//                "ComputeBounds", "CreateField", "DeleteField", "Query"
//                (every query operation), "UpdateField",
//                "DeleteAllRecords", "Statistic", "BuildSpatialIndex",
//                "SaveEvent" (the write of an event description, by
//                AddEvent and SaveEvent), "DeleteEvent";
//   record writes: "WriteRow" (the statement that writes or deletes a
//                record's row), "RTree" (the statement that writes or deletes
//                its R*Tree entry, or enters the entries a bulk append held
//                back);
//   recordset:   "AddNew", "Edit", "Update", "Delete", "DeleteAll",
//                "SeekID", "GetGeometry", "SetGeometry", "SetFieldValue",
//                "FindFirst" (every search: FindFirst, FindNext,
//                FindLast, FindPrev);
//   raster:      "CreateDatasetRaster", "LoadBlock", "SaveBlock" (and the
//                dataset names "OpenDataset", "Rename", "SaveDatasetInfo",
//                "DeleteDataset");
//   metadata:    "DeleteMetadata" (the statement that deletes an owner's
//                elements), "WriteMetadata" (the statement that writes one
//                element).
// ClearFailures(src) forgets every pending failure; TakeFailure(src, name)
// is what an engine operation asks: true when it is to fail now (the count
// goes down).
//
// Record of geometry stores
// -------------------------
// RecordStores(src, true) makes every geometry store of a recordset
// (SetGeometry, and AddNew with a geometry) append the recordset's engine
// members (m_lEngineParam1, m_lEngineParam2, m_dEarthRadius), with the
// dataset's name and the record's TvID, to GetStoreRecords(src). Off by
// default; ClearStoreRecords(src) empties the record.
//
// Query watch
// -----------
// Every query that a dataset of the data source runs (each query operation
// that gets past its checks) is counted (GetQueryCount) and handed, with the
// definition the engine runs (an ID-list query as its filter), to the query
// observer when one is set (SetQueryObserver; an empty function removes it),
// so that tests can read the texts a caller sends and benchmarks can count
// the queries of an operation. A step observer (SetStepObserver) sees every
// step of a read-only open's statements, a connect observer
// (SetConnectObserver) the moment an open's connection has read the file,
// a create observer (SetCreateObserver) the moment between a create's look
// at its name and SQLite's open of it.
//
// Spatial-index requests
// ----------------------
// GetIndexRequests(src) lists every description a dataset of the data source
// was handed by BuildSpatialIndex, so that tests can read what a caller asked
// for.
//
// Engine units other than the data source, dataset and recordset classes
// (which are friends of the data source and call its members directly) reach
// the database, the statement cache and the change count through the same
// functions.
#pragma once

#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteUtil.h"

#include <cstdint>

namespace tv {
namespace sqlite {

class SourceInternals {
public:
    // ---- failure hooks ------------------------------------------------------------
    static void FailOperation(CTvSqliteDataSource& src, const char* pszOperation, int nTimes = -1, int nAfter = 0)
    {
        src.FailOperation(pszOperation, nTimes, nAfter);
    }
    static void ClearFailures(CTvSqliteDataSource& src) { src.ClearFailures(); }
    static bool TakeFailure(CTvSqliteDataSource& src, const char* pszOperation) { return src.TakeFailure(pszOperation); }

    // ---- record of geometry stores ------------------------------------------------
    using StoreRecord = CTvSqliteDataSource::StoreRecord;
    static void RecordStores(CTvSqliteDataSource& src, bool bOn) { src.m_bRecordStores = bOn; }
    static const std::vector<StoreRecord>& GetStoreRecords(const CTvSqliteDataSource& src) { return src.m_stores; }
    static void ClearStoreRecords(CTvSqliteDataSource& src) { src.m_stores.clear(); }

    // ---- query watch --------------------------------------------------------------
    using QueryObserver = CTvSqliteDataSource::QueryObserver;
    static void SetQueryObserver(CTvSqliteDataSource& src, QueryObserver observer)
    {
        src.m_queryObserver = std::move(observer);
    }
    static uint64_t GetQueryCount(const CTvSqliteDataSource& src) { return src.m_nQueries; }
    // Called after every step of a read-only open's statements, before the
    // data source looks at its file (an empty function removes it), so that
    // a test can let another program write the file at a chosen step.
    using StepObserver = CTvSqliteDataSource::StepObserver;
    static void SetStepObserver(CTvSqliteDataSource& src, StepObserver observer)
    {
        src.m_stepObserver = std::move(observer);
    }
    // Called when an open or create of the data source has its connection
    // read the file (SQLite holds its locks on it), before anything else is
    // done with it (an empty function removes it), so that a test can do
    // what another thread of the program would do at that moment.
    static void SetConnectObserver(CTvSqliteDataSource& src, std::function<void()> observer)
    {
        src.m_connectObserver = std::move(observer);
    }
    // Called when a create of the data source has checked its name and made
    // its file, before SQLite opens the name (an empty function removes
    // it), so that a test can do what another process would do at that
    // moment (point a folder link in the name elsewhere).
    static void SetCreateObserver(CTvSqliteDataSource& src, std::function<void()> observer)
    {
        src.m_createObserver = std::move(observer);
    }

    // ---- spatial-index requests ---------------------------------------------------
    // The descriptions handed to BuildSpatialIndex by any dataset of the data
    // source, in order (also those refused).
    static const std::vector<TvSpatialIndexInfo>& GetIndexRequests(const CTvSqliteDataSource& src)
    {
        return src.m_indexRequests;
    }

    // ---- engine internals ---------------------------------------------------------
    // The open database (null when closed).
    static sqlite3* GetDb(const CTvSqliteDataSource& src) { return src.GetDb(); }
    // A prepared statement of this text, kept for reuse until the store
    // closes; reset and without bindings. Null when it does not prepare.
    static Statement* Prepared(CTvSqliteDataSource& src, const CString& strSql) { return src.Prepared(strSql); }
    // Raised by every write of records, so that cached search results know
    // they are stale.
    static uint64_t GetChangeCount(const CTvSqliteDataSource& src) { return src.GetChangeCount(); }
    static void NoteChange(CTvSqliteDataSource& src) { src.NoteChange(); }
    // The dataset of any level (sub-datasets included) whose table this is.
    static CTvSqliteDatasetVector* FindDatasetByTable(const CTvSqliteDataSource& src, const CString& strTable)
    {
        return src.FindDatasetByTable(strTable);
    }
    // Posts a failure to the error object with the engine unit's name.
    // A SQLite failure met since the last statement started is logged beside
    // it (32001) with the operation given (by default the calling function).
    static void PostError(UINT nId, int nLine, const char* pszUnit, const char* pszOperation = __builtin_FUNCTION())
    {
        CTvSqliteDataSource::PostError(nId, nLine, pszUnit, pszOperation);
    }
};

}  // namespace sqlite
}  // namespace tv
