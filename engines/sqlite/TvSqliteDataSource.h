// The reference storage engine's data source: a SQLite database.
//
// Made with new CTvSqliteDataSource(kind) and opened or created through the
// data source's own open and create operations with the database path as
// the name (the connection's server); ":memory:" gives an in-memory
// database. A name that SQLite would read as a URI ("file:...") is taken as
// a plain relative path. A relative path becomes the data source's name
// (GetName) made absolute against the working folder of the open or
// create, so that its links resolve the same after the folder changes. The
// data source poses as the engine kind it is given (m_nEngineType), so
// that kind-dependent paths of the library can be reached with it.
//
// The engine's datasets and recordsets are handed out through the library's
// base classes (CDatasetVector, CTvRecordset); their classes, the engine's
// helpers and its failure hooks for tests are private to the engine
// (engines/sqlite/TvSqliteInternal.h, not installed).
//
// Storage layout
// --------------
// TvDataSourceInfo  one row: description, distance unit, coordinate unit,
//                   coordinate-system kind, data version, projection text,
//                   the coordinate system as XML, the grouped flag.
// TvDatasets        one row per dataset (sub-datasets included):
//                   DatasetID (the dataset's ID), Name, ParentID (0, or the
//                   dataset whose sub-dataset it is), TableName, Description,
//                   Type, the info record's members (bounds, indexed bounds,
//                   Z range, element and record counts, next ID, options,
//                   style, charset, encoding, zipped and pyramid flags, the
//                   five tolerances), the spatial-index description, and the
//                   dates of creation and last update (OLE dates).
// TvFields          one row per field of a dataset, in field order: the
//                   field description (name, DAO type, size, attributes,
//                   required, allow-zero-length, collating order, foreign
//                   name, default value, validation rule and text, system
//                   mark, updatable flag).
// TvEventTables     one row per event table (made when the first event
//                   description is stored): DatasetID and the members of
//                   its CTvEventProperty (see TvSqliteDatasetVector.h).
// TvDt<ID>          the records of dataset <ID>: "TvID" INTEGER PRIMARY KEY,
//                   the system fields of the dataset type, and for every type
//                   but Tabular the geometry "TvGeometry" (BLOB) with its
//                   bounds "TvSdriW", "TvSdriN", "TvSdriE", "TvSdriS" (left,
//                   top, right, bottom); then the user fields in creation
//                   order. The geometry blob is the geometry's own stored form
//                   (CElemGeometry::GetData: little-endian, fixed width; its
//                   ID is the record's TvID), read back with
//                   CElementManager::CreateGeometryFromData.
// TvDt<ID>_RTree    an R*Tree (id = TvID, minX, maxX, minY, maxY) over the
//                   record bounds, kept in step with every write; bounds
//                   candidates from it are checked against the exact bounds
//                   columns.
// System fields by type: Line, LineM, LineZ, Traverse "TvLength"; Region,
// RegionZ, Parcel "TvArea", "TvPerimeter"; Network "TvEdgeID", "TvFNode",
// "TvTNode", "TvLength", "TvResistanceA", "TvResistanceB" and a node point
// sub-dataset (named "<network>_Node") with "TvNodeID". The engine fills
// TvLength, TvArea and TvPerimeter from the geometry, TvEdgeID and TvNodeID
// with the TvID when the client leaves them empty.
//
// Sub-datasets: three types get theirs when they are made (by
// CreateDatasetVector, CreateDataset and DuplicateDataset), linked through
// m_pSubDataset1 and m_pSubDataset2:
//   Network (4)   first: a Point dataset of its nodes, "<network>_Node";
//   Parcel (6)    first: a Region dataset of its parts, "<parcel>_Part";
//   TIN (139)     first: a PointZ dataset of its vertices, "<tin>_Vertex";
//                 second: a Region dataset of its triangles, "<tin>_Triangle"
//                 (the parts that a query of kind 3, QueryTinParts, answers;
//                 on the sub-dataset such a query is a general query).
// A sub-dataset has its own TvDatasets row (ParentID = its parent's ID) and
// table, and answers its parent through GetParentDataset. It is not in the
// data source's dataset list: it is found, renamed, deleted, duplicated,
// opened, closed and saved with its parent only, and relinked by its type
// when the data source opens. Its name is a label: the store keys every
// dataset by its ID (rows, fields and the table "TvDt<ID>"), and the name
// rules and joins look only at the list, so a client's dataset may take the
// same name without meeting the sub-dataset anywhere. A Parcel or TIN whose
// sub-dataset is gone from the store opens without it; a network without
// its node dataset does not open.
//
// Dataset and field names are the library's GBK texts; the engine puts them
// into SQL only as quoted identifiers (or bound values). Filter, field-list,
// group-by, sort and join texts of a query are the engine's query dialect
// (SQLite's SQL) and are used as they stand.
//
// Messages posted to the error object (unit "TvSqliteDataSource",
// "TvSqliteDatasetVector" or "TvSqliteRecordset"):
//   13105 a path that cannot be opened or created (or a store open already);
//   13202 the data source is not open; 13200 the dataset is not open;
//   13104 a dataset that cannot be opened; 13117 a write to a read-only data
//   source; 13109 a write to a read-only dataset or field; 13154 a dataset
//   that cannot be made; 13122 no dataset of that name; 13123 a dataset of
//   another data source; 13249 a dataset that cannot be deleted; 13274 a
//   dataset type the engine does not store; 13139 a query or search that
//   fails; 13141 an ID list that is null; 13140 no field of that name (or a
//   system field to delete); 13113 a field that cannot be made; 13179 a
//   field name that is taken; 13265 a field type the engine does not store;
//   13268 a spatial-index kind it does not build; 13253 an index that cannot
//   be dropped; 13112 a geometry of a kind the dataset does not take; 13199
//   a geometry asked of a recordset without geometries; 13197 and 13198 no
//   current record (before the first, after the last); 13207 a closed
//   recordset; 13153 a cache that cannot be built; 13262 a write that fails.
//
// Beside those messages the engine stores what went wrong in the log manager
// (level 4, the same unit), under ids of its own whose texts its string
// table holds ("%s" stands for the detail):
//   32001 a SQLite call failed: the operation, SQLite's message and result
//         code, the statement and the database file, e.g.
//         "RunQuery: no such column: Foo (SQLite 1); SQL: SELECT ...;
//         file: /data/roads.tvdb";
//   32002 create: the file exists already (the path);
//   32003 open: the file does not exist (the path);
//   32004 open or create: SQLite cannot open the file, or it is no data
//         source of this engine, or a read-write open finds that it cannot
//         be written (the path and SQLite's message);
//   32005 open or create of a data source that is open already (its path);
//   32006 open: a dataset name or user field name stored in the file that
//         the name rules refuse (IsValidFieldOrTableName; reserved words
//         too), one item per name: which name it is (bytes that are no GBK
//         text written as \xNN), the id of the rule's message and the
//         reason, e.g.  field "x\xFF" of dataset "Roads": 13115 <reason>.
//         The data source opens all the same and keeps the name as stored,
//         so that files written by older versions stay readable: the
//         dataset and the field are found by that name. Names the engine
//         makes itself (system fields, sub-datasets "<parent>_Node" ...)
//         are not looked at;
//   32007 a file read in SQLite's immutable mode (see Open) that another
//         program changed while it was read, or that cannot be read as the
//         other program left it (the path, and SQLite's reason);
//   32008 a file on a file system that refuses locks of open file
//         descriptions, which the engine's connections take SQLite's locks
//         as (see Open): its connections take SQLite's standard locks on it,
//         which any close of a descriptor of the file elsewhere in the
//         program drops (the path).
#pragma once

#include "datamodel/TvDataSource.h"
#include "vector/TvIndexInfo.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#define IDS_TVSQLITE_SQL_FAILED 32001
#define IDS_TVSQLITE_FILE_EXISTS 32002
#define IDS_TVSQLITE_FILE_MISSING 32003
#define IDS_TVSQLITE_FILE_UNUSABLE 32004
#define IDS_TVSQLITE_OPEN_ALREADY 32005
#define IDS_TVSQLITE_NAME_REFUSED 32006
#define IDS_TVSQLITE_FILE_CHANGED 32007
#define IDS_TVSQLITE_STANDARD_LOCKS 32008

struct sqlite3;
class CTvQueryDef;
class CTvSqliteDatasetRaster;
class CTvSqliteDatasetVector;
class CTvSqliteRecordset;
class CTvSqliteMetadata;
class CTvRecordset;
namespace tv {
namespace sqlite {
class Statement;
class SourceInternals;
struct ColumnSet;
}  // namespace sqlite
}  // namespace tv

class CTvSqliteDataSource : public CTvDataSource {
public:
    // A closed data source posing as the engine kind nKind.
    explicit CTvSqliteDataSource(CTvDataSourceStorage::Type nKind = CTvDataSourceStorage::ekQDB);
    // Closes the store (saving pending changes) and deletes the datasets.
    ~CTvSqliteDataSource() override;

    // ---- storage operations ---------------------------------------------------------
    // An empty, open raster dataset of kind 81, 83 or 84 (82 and 85 are made
    // too, as links without a file, for the library's link paths), with the
    // georeference (0, height, width, 0), the palette (SetPalette) and the
    // encoding given. Null (with a message) for another kind, an invalid or
    // taken name, a size, block size, format or encoding it cannot hold, a
    // read-only or closed data source.
    CDatasetRaster* CreateDatasetRaster(const CString& strName, CElemDatasetInfo::Type nType,
                                        CArray<PALETTEENTRY, PALETTEENTRY>& aPalette, ImgPixelFormat nFormat,
                                        long lWidth, long lHeight, IBSizeOption nBlockSize, unsigned long nOptions,
                                        CElemDataEnc::encType nEncType) override;
    // A vector dataset with the type, bounds, tolerances, options, charset
    // and Z range of the description (counts and next ID start afresh).
    CTvDataset* CreateDataset(const CString& strName, CElemDatasetInfo& info) override;
    // An empty, open vector dataset of any vector type. The bounds become its
    // bounds and indexed bounds until the first record replaces them, and
    // the tolerances are set to their defaults for them. A network, a
    // parcel and a TIN get their sub-datasets (see above). Null (with a message) for an invalid or taken name,
    // a raster type, a read-only or closed data source.
    CDatasetVector* CreateDatasetVector(const CString& strName, CElemDatasetInfo::Type nType, unsigned long nOptions,
                                        const CRect2D& rcBounds) override;
    // Creates a new database at the path (which must not exist yet; any
    // name for ":memory:") and opens it. The password is kept, not used.
    int Create(const CString& strName, unsigned long nOptions, const CString& strPassword) override;
    // Opens the database of the connection's server (the connection just
    // filled when null), read-only with option 1 (the other options are
    // kept, not enforced). Outside a transaction every write commits at
    // once: what the engine acknowledged survives a crash of the program. Its datasets are loaded closed. 0 when it is open
    // already, when the file is missing or is not a data source of this
    // engine, and (logged as such, 32004) when it is opened read-write but
    // SQLite can open it for reading only (the file, or its folder, cannot
    // be written by this program, or lies on a file system mounted
    // read-only, which the log item says; the file a symbolic link names is
    // the one looked at). A read-only open of a file that SQLite cannot read
    // as usual because its folder cannot be written or is mounted read-only
    // (a file in write-ahead-log mode needs its shared-memory file beside
    // it, and there is none or this program may not open it), and of a file
    // mounted on its own (a container's volume of one file, whose writers'
    // logs lie beside its other name), reads the file as it stands on disk
    // (SQLite's immutable mode, which keeps what it read, and takes no lock
    // on the file). Such a data source looks at the file (its identity,
    // size, times to the nanosecond, and the write-ahead log beside it)
    // before every statement it runs: when another program changed the file
    // before, it opens the file afresh as a read-only open would now and
    // reads it as it is. After every step of a statement (each record a
    // query hands out) it looks at the file again (through a descriptor of
    // its name), and when the file changed, that step fails (13139 where the
    // operation reports it) with a log item (32007) naming the file, and the
    // next read opens it afresh; a write-ahead log that only comes or goes
    // beside the file fails no step. The queries of one analysis (a read
    // transaction of BeginReadTrans) look at the file by name before the
    // first of them only (and when it opens the file afresh then, they share
    // one read transaction there as BeginReadTrans says), and after a step
    // only when SQLite read the file for it: they read one state of the file
    // and fail where they need a part of it that another program changed.
    // A file on a file system mounted read-only (the file alone, or its
    // folder) is looked at alike: another program may write it through
    // another mount. A file read so whose write-ahead log beside it holds
    // transactions (a log this program cannot read without a shared-memory
    // file) does not open (32004 says so), and a reader already open fails
    // its reads (32007 says so) while another program leaves such a log:
    // nothing committed is left out.
    int Open(CTvDataSourceConnection* pConnection) override;
    using CTvDataSource::Open;
    // Saves pending changes (only what changed: a data source that changed
    // nothing writes nothing), closes and deletes every dataset and closes
    // the database. Harmless when repeated.
    void Close() override;
    // Writes the data source's record and every modified dataset's record.
    void SaveInfo() override;
    int IsOpen() override { return m_db ? 1 : 0; }
    // A transaction of the whole database; 0 when one is running already.
    // What changed of the info records and the cached raster blocks is
    // saved first, in one commit of its own, so that a rollback reloads the
    // state of this moment. When that commit fails (in a rollback journal it
    // waits for the reads of other programs, and fails when one goes on past
    // the busy timeout), nothing of it is kept: 13262 is posted, 0 answered
    // and no transaction is begun; the info records stay to be saved.
    int BeginTrans() override;
    // The queries of an analysis share one read transaction until the
    // matching EndReadTrans (nested pairs count): 1, or 0 when the data
    // source is closed or a transaction of BeginTrans is running (its reads
    // are one transaction already). Held only in memory databases and in
    // files in write-ahead-log mode (those this engine writes), where it
    // blocks no other connection; the connection's own writes end it first
    // (a write commits at once as before) and the next query begins another.
    // While it is held, a write that another connection commits shows to the
    // next analysis, not to this one. A read-only open of a file in a
    // rollback journal mode holds none (it would keep writers waiting): there
    // the first step of each query compares the file's data version with the
    // one the analysis' first query read, and a query after another
    // program's commit fails (13139, with a log item 32007 naming the file).
    // A read-write open that another program's read transaction kept from
    // switching the file to write-ahead log as it opened (it waited 2 s and
    // went on in the file's rollback journal) holds none and compares
    // nothing: each query of its analysis reads the file as it is then.
    // A file read in SQLite's immutable mode: see Open.
    int BeginReadTrans() override;
    void EndReadTrans() override;
    // Commits the transaction. When it cannot be committed (the R*Tree
    // entries a bulk append held back cannot be written, or SQLite refuses
    // the commit and keeps the transaction open) it is rolled back as
    // Rollback does, and 13262 is posted. When SQLite ended the transaction
    // by itself (the commit failed and rolled it back, or an earlier write
    // met a full disk or an I/O error) 13262 is posted and the datasets
    // read their counts and next IDs from the file again before they next
    // hand out, write or delete a record (they do so too when BeginTrans
    // cannot commit the info records it saves first). Writes made after
    // SQLite ended the transaction committed one by one.
    void CommitTrans() override;
    // Undoes everything since BeginTrans, then reloads the datasets from the
    // store: datasets made since are deleted, those deleted since come back
    // (as new objects), fields and info records are read again. A vector
    // dataset whose catalogue rows are still there but that cannot be read
    // again (another program left a record whose ID the library cannot
    // carry, say; 13104 is posted) is not deleted: the object stays in the
    // data source's list, closed, with its sub-datasets, so that callers
    // holding it or its recordsets go on safely. Its queries fail as on a
    // closed dataset (13200), its recordsets write nothing, Rename and
    // SaveInfo fail (13104); Open reads it again and fails (13104) while it
    // cannot be read (a sub-dataset opens with the dataset it belongs to).
    // A raster dataset whose rows are there but cannot be read is kept in
    // the list too, closed: every call on it fails until the data source is
    // opened again. A dataset deleted inside the transaction that cannot be
    // read back, and a list of the datasets that cannot be read to its end
    // (another program's lock outlasting the wait), are reported (13104):
    // the datasets not brought back are missing from the list until the
    // data source is opened again.
    void Rollback() override;
    // Deletes the dataset (with its sub-datasets), its tables and records, or
    // a raster dataset with its levels and blocks.
    int DeleteDataset(const CString& strName) override;
    // A copy of a dataset of this data source under a new name. A vector
    // dataset: sub-datasets, fields, records, info record (the flag and the
    // encoding are not used). A raster: header, palette, no-value, Z range,
    // clip region, colour set and the stored blocks of the full-resolution
    // level under the encoding given (-1: the source's), without pyramid
    // levels; the flag is not used.
    CTvDataset* DuplicateDataset(CTvDataset* pSrc, const CString& strName, int nFlag,
                                 CElemDataEnc::encType nEncType) override;
    // The data source's metadata store (engines/sqlite/TvSqliteMetadata.h:
    // its tables, its condition language); owned by the data source, made
    // on the first call. Null while the data source is closed.
    CTvMetadata* GetMetadata() override;
    // Field names in the library's texts: a plain name (ASCII letters,
    // digits and "_", not beginning with a digit) that is no SQLite keyword
    // (sqlite3_keyword_check) bare; any other in the double-quoted form
    // SQLite reads (quotes doubled).
    CString QuoteFieldName(const CString& strName) const override;

private:
    // The engine's own classes and its internal interface
    // (engines/sqlite/TvSqliteInternal.h) reach the members below.
    friend class CTvSqliteDatasetRaster;
    friend class CTvSqliteDatasetVector;
    friend class CTvSqliteRecordset;
    friend class tv::sqlite::SourceInternals;
    friend class CTvSqliteMetadata;

    // ---- failure hooks (engines/sqlite/TvSqliteInternal.h lists them) ---------
    void FailOperation(const char* pszOperation, int nTimes = -1, int nAfter = 0);
    void ClearFailures();
    // Used by the engine's classes: true when the named operation is to fail
    // now (and counts the failure down).
    bool TakeFailure(const char* pszOperation);
    // The record of geometry stores (engines/sqlite/TvSqliteInternal.h).
    struct StoreRecord {
        CString strDataset;
        long nID;
        int32_t lEngineParam1;
        int32_t lEngineParam2;
        double dEarthRadius;
    };
    // Used by the recordsets: notes a store while recording is on.
    void NoteStore(const CTvRecordset& rs, long nID);

    // ---- query watch (engines/sqlite/TvSqliteInternal.h) ---------------------
    using QueryObserver = std::function<void(CDatasetVector& dataset, const CTvQueryDef& def)>;
    // Used by the engine's datasets when a query runs.
    void NoteQuery(CDatasetVector& dataset, const CTvQueryDef& def);
    // Called after every step of a statement run on a connection the file's
    // watch looks after (a read-only open's), before the watch looks at the
    // file: SQLite's result and whether the step was its run's first.
    using StepObserver = std::function<void(int nResult, bool bFirstStep)>;

    // ---- a data source a forked child inherited ---------------------------------
    // True where the data source's connection was opened before this process
    // was forked from the program that opened it (its files are that
    // program's: the child never uses them): the failure is noted and, with
    // an id, posted.
    bool RefusedInChild(UINT nId, int nLine, const char* pszOperation = __builtin_FUNCTION());
    // Every dataset forgets its unsaved changes (info records, cached raster
    // blocks).
    void ForgetUnsavedChanges();

    // ---- engine internals shared with its datasets and recordsets ------------
    sqlite3* GetDb() const { return m_db; }
    // Posts a failure to the error object with the engine unit's name. When
    // a SQLite call failed since the last statement started, its detail is
    // logged beside it (32001) with the operation (the calling function).
    static void PostError(UINT nId, int nLine, const char* pszUnit, const char* pszOperation = __builtin_FUNCTION());
    // Logs the engine's own detail under one of its ids (32001-32008).
    static void LogDetail(UINT nEngineId, const CString& strDetail, const char* pszUnit);
    // Raised by every write of records, so that cached search results of
    // recordsets know they are stale.
    uint64_t GetChangeCount() const { return m_nChanges; }
    void NoteChange() { ++m_nChanges; }
    // A prepared statement of this text, kept for reuse until the store
    // closes; reset and without bindings. Null when it does not prepare.
    tv::sqlite::Statement* Prepared(const CString& strSql);
    // The statement of a query's text for a recordset to step through on
    // its own: the kept one taken out of the store's query statements (with
    // the description of its columns kept beside it, else null), or a new
    // one when none is kept or the kept one is stepping for another
    // recordset. nRuns receives how often the text ran before (as far as the
    // store kept it), slot the store's entry of the text, through which the
    // recordset hands the statement back when it is done with it. The store
    // keeps the statements of the last kMaxQueryStatements texts used. Null
    // when it does not prepare.
    struct QueryStatement;
    std::unique_ptr<tv::sqlite::Statement> TakeQueryStatement(const CString& strSql,
                                                              std::shared_ptr<tv::sqlite::ColumnSet>& columns,
                                                              int& nRuns, QueryStatement*& slot);
    void ReturnQueryStatement(QueryStatement* slot, std::unique_ptr<tv::sqlite::Statement> st,
                              std::shared_ptr<tv::sqlite::ColumnSet> columns);
    static const size_t kMaxQueryStatements = 64;
    // Other connections to the same file (other programs, other data
    // sources) may write to it while this one is open. The file generation
    // goes up each time a call finds that another connection committed a
    // change since the last call (SQLite's data version); a dataset that
    // kept its counts and next ID at another generation takes them from the
    // file again. Constant for an in-memory database.
    uint64_t FileGeneration();
    // A number never handed out before, for the field generations of the
    // datasets (so that a description made for one dataset's fields is never
    // taken for another's).
    uint64_t NewFieldGeneration() { return ++m_nFieldGenerations; }

    // ---- the read transaction of an analysis --------------------------------------
    // While BeginReadTrans holds (and the caller has no transaction of its
    // own), the first query begins a read transaction that the following
    // queries share, instead of one each. It is held by a kept statement
    // left on its row (an anchor), only where holding it blocks no one: in an
    // in-memory database and in a file in write-ahead-log mode, where readers
    // and writers do not wait for each other. The connection lets go of it
    // before any statement that writes runs (tv::sqlite::LetGoRead), so its
    // own writes are committed as they always are, and at EndReadTrans.
    void HoldReadAnchor();
    void ReleaseReadAnchor();

    // ---- recordsets reading from running statements ----------------------------
    // A recordset that steps through its statement (CTvSqliteRecordset)
    // registers here. Before anything is written that it could see (records
    // of a dataset it reads, a table dropped, a rollback), it reads the rest
    // of its records into memory, so that it keeps the records of the moment
    // of its query and SQLite never sees a table change under a running
    // statement.
    void AddStream(CTvSqliteRecordset* p);
    void RemoveStream(CTvSqliteRecordset* p);
    // Every streaming recordset that reads the dataset (null: every one)
    // keeps its records.
    void DetachStreams(const CTvSqliteDatasetVector* pDataset);

    // ---- R*Tree entries held back by bulk appends ---------------------------------
    void AddPendingRTree(CTvSqliteDatasetVector* p);
    void RemovePendingRTree(CTvSqliteDatasetVector* p);
    // Every dataset forgets its held-back entries (their records are undone).
    void ForgetPendingWrites();
    // The dataset of any level (sub-datasets included) whose table this is.
    CTvSqliteDatasetVector* FindDatasetByTable(const CString& strTable) const;

    bool OpenDatabase(const CString& strPath, bool bCreate, unsigned long nOptions);
    // The read-only connection (m_db) to the file at strPath (as the file
    // system names it; strName as the log shows it) that reads its
    // catalogue, and the watch (m_pFileWatch) when the file is read in
    // SQLite's immutable mode (engines/sqlite/TvSqliteFileWatch.cpp). False
    // when none is made: strWhy the reason, or empty when the file is no
    // data source of this engine (SQLite's failure, if one, left noted).
    bool ConnectFileReadOnly(const std::string& strPath, const CString& strName, CString& strWhy);
    // The settings of a file's connection (m_db) that stay with the
    // connection, its anchor rule and the file's data version as it is read
    // now. bImmutable: the connection reads the file in SQLite's immutable
    // mode.
    void TuneFileConnection(bool bImmutable);
    bool CreateCatalogue();
    bool LoadDataSourceInfo();
    bool SaveDataSourceInfo();
    // SaveInfo; with bAlways false the data source's own record is written
    // only when it changed (the datasets' records always only then).
    void SaveInfoRecords(bool bAlways);
    // Loads every dataset of the catalogue into a new object (closed).
    bool LoadCatalogue();
    // Logs (32006) every stored dataset and user field name of the loaded
    // datasets that the name rules refuse.
    void ReportRefusedNames();
    // Makes the dataset object of a catalogue row (and its sub-datasets).
    CTvSqliteDatasetVector* LoadDataset(long nID);
    // A new dataset: catalogue row, fields, tables, and its sub-datasets, in
    // one savepoint. Null on failure (the caller has checked the name and
    // the type). nParentType: the type of the dataset whose sub-dataset it
    // is (0 for none).
    CTvSqliteDatasetVector* MakeDataset(const CString& strName, const CElemDatasetInfo& info, long nParentID,
                                        int nParentType = 0);
    // The checks every create operation makes; 0 when they pass, else the
    // message to post.
    UINT CheckNewDataset(const CString& strName, int nType);
    void ReleaseDatasets();

    // ---- tile companions (TvSqliteCopy.cpp) -------------------------------------------
    // A vector dataset with the option 0x10000 has a tile companion: the
    // Tabular dataset "<name>_Tile" of the same data source (its
    // m_pNextDataset), whose record IDs the dataset's "TvLibTileID" field
    // holds. CreateDataset makes the companion (or takes the one of that name
    // that exists) and the field; opening the data source links them again;
    // deleting the dataset deletes its companion. The option stays set while
    // the companion exists.
    static const unsigned long kTileCompanionFlag = 0x10000ul;
    void AttachTileCompanion(CTvSqliteDatasetVector* p, bool bCreate);

    // ---- raster duplicate (TvSqliteCopy.cpp) ---------------------------------------
    CTvDataset* DuplicateRaster(CTvSqliteDatasetRaster* src, const CString& strName, CElemDataEnc::encType nEncType);

    // ---- raster datasets (TvSqliteDatasetRaster.cpp) ---------------------------
    // True when the catalogue row is a raster dataset's.
    bool IsRasterRow(long nID);
    // The raster dataset of a catalogue row with its pyramid levels (closed);
    // null when its rows are missing or damaged.
    CTvDataset* LoadRasterDataset(long nID);
    int DeleteRasterDataset(CTvSqliteDatasetRaster* p);
    // Writes the cached blocks of every raster dataset.
    void FlushRasterBlocks();
    // Writes a raster's info record and its levels' when modified.
    void SaveRasterInfo(CTvSqliteDatasetRaster* p);
    // Forgets a raster's cached blocks and unsaved changes.
    void DiscardRasterChanges(CTvSqliteDatasetRaster* p);
    // After a rollback: forgets the changes and reads the raster again;
    // false when its catalogue row is gone (the caller deletes it). A raster
    // whose rows are there but cannot be read is kept, closed, every call
    // on it failing.
    bool ReloadRaster(CTvSqliteDatasetRaster* p);

    sqlite3* m_db = nullptr;
    // The watch over a file read in SQLite's immutable mode (see Open and
    // engines/sqlite/TvSqliteFileWatch.h): before each run of a statement it
    // compares the file's size, times and identity and whether a write-ahead
    // log lies beside it with what they were when the connection was opened,
    // and opens the file afresh when they changed; after each step it
    // compares the file the run reads, and fails a run the file changed
    // during. Null for every other connection.
    class FileWatch;
    std::unique_ptr<FileWatch> m_pFileWatch;
    // Ends the watch: the connections it replaced are closed.
    void ForgetFileWatch();
    // The data source's file as registered with the program's data source
    // files (afx/DataSourceFiles.h), which no other call of the library
    // opens; 0 while none is.
    unsigned long long m_nFileKey = 0;
    // SQLite's data version of the file when FileGeneration last looked
    // (-1: an in-memory database, which no other connection writes).
    int64_t m_nDataVersion = -1;
    uint64_t m_nFileGeneration = 0;
    std::unique_ptr<CTvMetadata> m_pMetadata;
    uint64_t m_nChanges = 0;
    std::unordered_map<std::string, std::unique_ptr<tv::sqlite::Statement>> m_statements;
    struct QueryStatement {
        std::unique_ptr<tv::sqlite::Statement> st;  // null while a recordset steps it
        std::shared_ptr<tv::sqlite::ColumnSet> columns;
        uint64_t nUse = 0;
        int nRuns = 0;  // counted up to a few
        int nOut = 0;   // recordsets that will hand a statement back here
    };
    std::unordered_map<std::string, QueryStatement> m_queryStatements;
    uint64_t m_nQueryUses = 0;
    uint64_t m_nFieldGenerations = 0;
    // The read transaction of BeginReadTrans: its depth, whether the store
    // can hold one without blocking others, and the anchor statement.
    int m_nReadDepth = 0;
    uint64_t m_nReadScopes = 0;  // counts the outermost BeginReadTrans
    bool m_bCanAnchor = false;
    std::unique_ptr<tv::sqlite::Statement> m_pReadAnchor;
    // Forgets the kept statements and the anchor (before the database closes).
    void ForgetStatements();
    std::vector<CTvSqliteRecordset*> m_streams;
    std::vector<CTvSqliteDatasetVector*> m_pendingRTree;
    // The number of transactions BeginTrans began: while one runs, the
    // number of that one. A dataset that compared its next ID with the file
    // in it need not compare again before an append (see
    // CTvSqliteDatasetVector::m_nComparedInTrans).
    uint64_t m_nTransactions = 0;
    // Raised when writes may have been undone without a Rollback: a commit
    // that failed after SQLite ended the transaction, or the savepoint in
    // which BeginTrans saves the info records. The datasets then read their
    // next IDs from the file again (CTvSqliteDatasetVector::NextIDUndone).
    uint64_t m_nWritesUndone = 0;
    struct Failure {
        int nTimes;  // -1: every call
        int nAfter;  // calls that still pass first
    };
    std::map<std::string, Failure> m_failures;
    bool m_bRecordStores = false;
    std::vector<StoreRecord> m_stores;
    uint64_t m_nQueries = 0;
    QueryObserver m_queryObserver;
    StepObserver m_stepObserver;
    // Called once an open's connection read the file (SQLite took its locks
    // on it), before anything else is done with it (tests).
    std::function<void()> m_connectObserver;
    // Called when a create has checked its name (and made its file), before
    // SQLite opens the name (tests).
    std::function<void()> m_createObserver;
    // Every description handed to a dataset's BuildSpatialIndex, in order.
    std::vector<TvSpatialIndexInfo> m_indexRequests;
};
