// The reference engine's vector dataset: one table of records (see
// TvSqliteDataSource.h for the layout), its R*Tree and its catalogue rows.
// Private to the engine (not installed): clients see it as a CDatasetVector.
//
// The dataset keeps no table name of its own, so GetTableName() is its
// name: the name under which the engine's queries see its table.
//
// Datasets are made by their data source only: CreateDatasetVector,
// CreateDataset and DuplicateDataset make open datasets; the datasets of a
// data source that is opened are loaded closed. Queries and field
// operations need the dataset open (message 13200 otherwise).
//
// A dataset whose catalogue rows are there but that cannot be read again
// after a rollback (see CTvSqliteDataSource::Rollback) is kept unloaded:
// closed, with its sub-datasets; Open reads it again (the dataset whose
// sub-dataset it is, for a sub-dataset) and fails (13104) while it cannot be
// read; nothing is written for it (CanUpdate answers 0, so its recordsets
// refuse every write; Rename and SaveInfo fail with 13104).
//
// Queries build one SELECT: the TvID and, for datasets with geometry, the
// record bounds (unless the query asks for attributes alone: such a
// recordset reads its records' bounds when ComputeBounds asks) and (when
// geometries are wanted) the geometry as hidden leading columns; then the query's field list as it stands, or every field
// of the dataset when the list is empty (or none when the options leave out
// attributes); FROM the dataset's table, aliased by the dataset's name,
// with the query's joins (a foreign table that names a dataset of the data
// source is that dataset's table, aliased by the join name or the dataset
// name); WHERE the filter (in parentheses), the ID list or the bounds
// condition; then the group-by text and the sort text as they stand.
//  - QueryGeneral (and QueryTinParts): the filter alone.
//  - QueryBounds: the records whose bounds meet the rectangle (edges
//    included), and the filter when one is given.
//  - QueryIDs: the records whose TvID is in the list; the list alone
//    selects (the filter is not applied).
//  - 10 to 31: the records that meet the query region's bounds (every record
//    with a geometry for 27, disjoint) and the filter, then those for which
//    CTvRecordset::IsInSpatialQuery holds. Null without a query region.
// The result is read whole when the query runs, so every cursor type
// (m_nCursorType) gives the same snapshot; the recordset's own writes show
// in it. Every recordset handed out is registered with the dataset.
//
// Statistic modes: 1 the largest value, 2 the smallest, 3 the sum, 4 the
// average (a double), 5 the number of non-null values (a long). A dataset
// without records gives VT_NULL for 1 to 4; a failure gives VT_EMPTY.
//
// Writing: the statements of a record write (insert, the updates by the
// set of columns they change, the R*Tree's) are prepared once per dataset
// and kept; values come by field position. Outside a transaction a record
// whose write takes two statements (the row and its R*Tree entry) is a
// transaction of its own, committed at once; inside one (the client's or
// an operation's) no savepoint is opened per record: a row whose R*Tree
// entry cannot be written is taken out again, and an R*Tree entry changed
// for a row that then cannot be written is put back, so that each record
// is written whole or not at all.
//
// Record IDs: no ID is handed out twice, by one connection or by several
// (other programs, other data sources) on one file, also after its record
// was deleted. The file's next ID is the larger of the catalogue's NextID
// and the largest TvID + 1; an ID is handed out from it (ReserveID), and
// a new record is written without touching the catalogue. Deleting the
// record of the largest ID writes the catalogue's NextID past it in the
// delete's own transaction, so the file's next ID never goes back. Saving
// the info record raises the catalogue's NextID to the dataset's (past
// IDs reserved and not written yet), over what the dataset has seen of the
// file only. A new record is refused when another connection raised the
// file's next ID past its ID since it was reserved (see WriteRecord).
// Writes that did not commit are not the file's: after a commit of the
// data source that failed, or a transaction that SQLite ended by itself (a
// full disk, an I/O error), the dataset reads the file's next ID again
// before it hands out, writes or deletes a record (NextIDUndone).
//
// Bulk appends: records appended inside a transaction of the data source
// (BeginTrans) into a dataset that had no records when the first of them
// came are entered into the R*Tree together, in one statement, when the
// transaction commits, or earlier when a query of the dataset needs the
// index, a record of it is changed or deleted, or its index is rebuilt.
//
// Spatial index: the R*Tree is kept in step with every write, so the kinds
// 2 to 5 of BuildSpatialIndex all build (or rebuild) it and record the
// description; kind 0 leaves the kind to the engine, which builds its R*Tree
// and records kind 2; kind 1 (none) drops it, after which bounds queries compare
// the bounds columns alone. UpdateSpatialIndex takes the bounds as the
// indexed bounds.
#pragma once

#include "engines/sqlite/TvSqliteFilterShape.h"
#include "engines/sqlite/TvSqliteUtil.h"
#include "vector/DatasetVector.h"

#include <map>
#include <memory>
#include <vector>

class CTvSqliteDataSource;
class CTvSqliteRecordset;
class CElemGeometry;
namespace tv {
namespace sqlite {
struct QueryMemo;
}
}  // namespace tv

class CTvSqliteDatasetVector : public CDatasetVector {
    DECLARE_DYNAMIC(CTvSqliteDatasetVector)
public:
    // The stored form of a geometry with what the engine derives from it.
    struct GeometryData {
        bool bPresent = false;  // false: the record has no geometry
        std::string blob;
        bool bBounds = false;   // false: an empty geometry, without bounds
        CRect2D rc;
        double dLength = 0.0;
        double dArea = 0.0;
        double dPerimeter = 0.0;
    };

    ~CTvSqliteDatasetVector() override;

    CTvSqliteDataSource* GetSqliteSource() const;
    // The table of the records and of the R*Tree.
    CString GetRTreeName() const;
    // The table of packed R-tree blocks (leaves by ID, the trunk as -1).
    CString GetLeafTableName() const;
    bool HasRTree() const { return m_bRTree; }
    // Every field, system fields first, in field order.
    const CTvFieldInfos& GetFields() const { return m_fields; }
    // The index of the field of that name (case ignored; a "table." prefix
    // is passed over), or -1. Looked up in a table built once per field list.
    int FindField(const CString& strName) const;
    // Whether the field at that index may be written (CTvFieldInfo::CanUpdate),
    // kept beside the look-up table.
    bool FieldCanUpdate(int nIndex) const;
    // Raised whenever the positions of fields may have moved (a field
    // deleted, the fields read again): positions taken before no longer hold.
    uint64_t GetFieldLayout() const { return m_nFieldLayout; }
    // Changes whenever the field list changes (a field made or deleted, the
    // fields read again), to a number no dataset of the data source had
    // before: what was described for the fields holds while it stays.
    uint64_t GetFieldGeneration() const { return m_nFieldGeneration; }

    // ---- the dataset base --------------------------------------------------------
    // Renames the dataset (the table keeps its name); a network's node
    // dataset follows. 0 for an invalid or taken name.
    int Rename(const CString& strNewName) override;
    int Open() override;
    int IsOpen() override { return m_bOpen ? 1 : 0; }
    // Saves the info record when it is modified and closes. Recordsets
    // already handed out stay usable.
    void Close() override;
    // Writes the info record, the description and the spatial-index
    // description to the catalogue and clears the modified flag.
    int SaveInfo() override;
    COleDateTime GetDateLastUpdated() override { return m_dtUpdated; }
    COleDateTime GetDateCreated() override { return m_dtCreated; }
    // 0 when the data source is read-only or closed, or the dataset is
    // unloaded.
    int CanUpdate() override;
    // The bounds of every record's geometry (null without any).
    int ComputeBounds() override;

    // ---- the vector dataset --------------------------------------------------------
    int UpdateField(CString strField, COleVariant value, CString strFilter) override;
    // The tile-companion option (0x10000) stays while the dataset has its
    // companion (see CTvSqliteDataSource::AttachTileCompanion).
    int UnRegisterOption(unsigned long nOption) override;
    // Adds the records of a transfer file that a recordset's Export2Txt
    // wrote (format in TvSqliteCopy.cpp): the geometry and the values of the
    // user fields this dataset has by name. 1 when every record was added;
    // 0 (13262) for a file that cannot be read or is not in that format, or
    // a record that cannot be added.
    int ImportFromTxt(CString strFile, CRect2D& rc, double d, CString s) override;
    BOOL BuildSpatialIndex(const TvSpatialIndexInfo& info) override;
    BOOL ReBuildSpatialIndex(BOOL bShowProgress) override;
    BOOL UpdateSpatialIndex(BOOL bShowProgress) override;
    BOOL DropSpatialIndex() override;
    // Every type but Tabular stores geometries.
    BOOL HasGeometry() override;
    CTvRecordset* Query(const CTvQueryDef& def) override;
    // A QueryBounds query with geometries and attributes; the flag is not used.
    CTvRecordset* QueryByBounds(const CRect2D& rc, long nCursorType, BOOL bFlag) override;
    // The records whose field holds one of the values; the option is not used.
    CTvRecordset* QueryWithIDs(CString strField, long* pIDs, long nCount, long nCursorType, long nOption) override;
    // A QueryIDs query with geometries and attributes; the flag is not used.
    CTvRecordset* QueryByIDs(long* pIDs, long nCount, long nCursorType, BOOL bFlag) override;
    // The counts and the next ID (GetMaxID) as the file holds them: when
    // another connection (another program, another data source on the same
    // file) has written to the file since the dataset last looked, they are
    // read from the file again, as AddNew does before it takes an ID.
    long GetObjectCount() override;
    long GetObjectCountDirectly() override;
    long GetMaxID() override;
    // Creates every field of the list, all or none.
    BOOL CreateFields(CTvFieldInfos& infos) override;
    BOOL CreateField(const CString& strName, short nType, long lSize, long lAttributes) override;
    // A new user field: the name must pass the name rule and be free, the
    // type must be one the engine stores. Its ordinal position is set.
    BOOL CreateField(CTvFieldInfo& info) override;
    // User fields only; system fields cannot be deleted.
    BOOL DeleteField(const CString& strName) override;
    // By position among all fields.
    BOOL DeleteField(long nIndex) override;
    BOOL GetFieldInfos(CTvFieldInfos& infos, BOOL bNoSystemFields, long nInfoOptions) override;
    BOOL GetFieldInfo(long nIndex, CTvFieldInfo& info, long nInfoOptions) override;
    BOOL GetFieldInfo(const CString& strName, CTvFieldInfo& info, long nInfoOptions) override;
    long GetFieldCount() override { return m_fields.GetSize(); }
    // Deletes every record; the next ID stays where it was.
    BOOL DeleteAllRecords() override;
    COleVariant Statistic(CString strField, long nMode) override;
    CDatasetVector* GetParentDataset() override { return m_pParent; }
    // Packed R-tree blocks, kept in the dataset's block table.
    int StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData) override;
    int StoreRTreeTrunk(unsigned long nSize, const unsigned char* pData) override;
    int LoadRTreeLeafData(unsigned long nLeafID, unsigned char*& pData) override;
    // The block is read into a buffer the dataset keeps (valid until the
    // next leaf call): a statement left on its row would hold the block
    // table against later changes.
    int ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize) override;
    // A cache of the records whose bounds meet the rectangle: a dataset of
    // the same name, type and user fields in a new file data source (a
    // ".qdb" file in the cache folder, or the temporary folder when none is
    // set), registered under the name. Null for an empty or taken name.
    // The dataset releases its caches when it is destroyed.
    CTvDataset* BuildCache(const CRect2D& rc, const CString& strName) override;

    // ---- event tables ------------------------------------------------------------
    // The description is stored with the dataset (TvEventTables, see
    // TvSqliteEvents.cpp) and read back when the data source opens, so an
    // event table keeps its kind and measure fields from one session to the
    // next. On a read-only (or closed) data source the description is the
    // session's: AddEvent and DeleteEvent change the one held, nothing is
    // stored.
    // AddEvent: the library's AddEvent, then the description is stored; 0
    // (13262) when it cannot be, and the dataset keeps the description it
    // held before.
    int AddEvent(const CTvEventProperty& prop) override;
    // Removes the stored description and the one held; 1, or 0 (13262)
    // when the stored one cannot be removed.
    int DeleteEvent() override;
    // Stores the held description again (after SetEventProperty, say); 0
    // without one, on a read-only data source (13117) or a closed one
    // (13202), or when the write fails (13262).
    int SaveEvent() override;

    // ---- fields looked up by value ------------------------------------------------------
    // A query's filter looks these fields up by value (one group's records,
    // one node's arcs; see TvSqliteFilterShape.h). At the second such query
    // of a field, the dataset indexes it when no index of its table starts
    // with it yet, the table holds kIndexMinRecords records or more and the
    // data source can be written: the index "TvDt<ID>_by_<field>" is kept
    // in the file, maintained by every later write, and dropped with the
    // field or the dataset. So a caller that queries one group at a time
    // reads each group through the index instead of the whole table. The
    // topology fields of networks are indexed when they are made.
    // The index is made without waiting: while another connection writes
    // the file, the query goes on without it and a later query by value of
    // the field tries again.
    void NoteValueQuery(const std::vector<tv::sqlite::FilterShape::KeyField>& keys);
    // Whether a field waits for its index to be tried again (another
    // connection held the file): its queries must be noted even when their
    // statement has run before.
    bool ValueIndexPending() const { return m_nValueIndexPending > 0; }
    static const long kIndexMinRecords = 1000;

    // ---- attribute indexes ------------------------------------------------------
    // The dataset lists the indexes of its fields by value (m_indexInfos,
    // read again with the catalogue, after such an index is made and after
    // a field or index is dropped): name and field, in the order they were
    // made. RefreshIndexInfos reads the list from the file (0 when it cannot
    // be read: the list is then empty). DropIndex removes a listed index (the
    // name without regard to case); the engine does not make it again while
    // the data source stays open. 0 for a name the dataset does not list,
    // or when the dataset cannot be written (13202, 13200, 13109) or the
    // index cannot be dropped (13262).
    int RefreshIndexInfos() override;
    int DropIndex(const CString& strName) override;

    // ---- used by the engine's recordsets ---------------------------------------------
    // The stored form of a geometry as record nID holds it.
    bool MakeGeometryData(const CElemGeometry* pGeo, int64_t nID, GeometryData& out) const;
    // Takes the next TvID (after the counts and the next ID are brought up
    // to date with the file, see FollowFile); 0 once every 32-bit ID has
    // been handed out.
    int64_t ReserveID();
    // Inserts (bInsert) or changes record nID: the values by field position
    // (aValues[i] for field i where abSet[i] is non-zero; the vectors may be
    // shorter than the field list), and the geometry unless pGeo is null (on
    // insert: no geometry). Keeps the R*Tree, the derived system fields and
    // the info record. Fields left out of an insert take their default value.
    // An insert is refused when, since the dataset reserved nID, another
    // connection raised the file's next ID past it (it may have handed nID
    // out). Outside a client's transaction (or once SQLite has ended it) the
    // insert statement itself checks that the file holds nothing past what
    // the dataset has seen, and writes no row otherwise, whatever the type of
    // the table's TvID column, so the check and the row are one step; inside
    // one the dataset compares with the file once per transaction (what
    // another connection commits after the transaction first read the file
    // is not seen by it, and makes its first write fail). A record is stored
    // under nID or not at all.
    bool WriteRecord(bool bInsert, int64_t nID, const std::vector<tv::sqlite::Value>& aValues,
                     const std::vector<unsigned char>& abSet, const GeometryData* pGeo);
    // Deletes the records of these IDs; counts are kept. When the record of
    // the largest ID may be among them, the catalogue's next ID goes past it
    // in the same transaction.
    bool RemoveRecords(const std::vector<int64_t>& ids);
    // Enters the records whose R*Tree entries a bulk append held back; true
    // when there were none or all are in.
    bool FlushRTree();
    // Forgets the held-back entries (their records are gone: a rollback).
    void ForgetPendingRTree();
    bool HasPendingRTree() const { return m_nRTreePendingFrom != 0; }
    // The table of the records, and its name in the engine's queries (the
    // dataset's name), both quoted.
    CString QuotedTable() const;
    CString TableAlias() const;
    const CString& StoreTable() const { return m_strStoreTable; }
    const CString& Name() const { return m_strName; }
    // The last query shape that ran a kept statement (TvSqliteRecordset.cpp).
    std::shared_ptr<tv::sqlite::QueryMemo>& LastQuery() { return m_pLastQuery; }

private:
    int StoreBlock(int64_t nID, unsigned long nSize, const unsigned char* pData);
    // Event descriptions (TvSqliteEvents.cpp): whether the store can take
    // one now; the stored one read into the dataset (none stored: none
    // held, unless the data source is read-only; false, the held one kept,
    // when the store cannot be read); the held one written;
    // the stored rows of the dataset and its sub-datasets removed (when it
    // is deleted); a row of the ID of a dataset being made removed (one that
    // another program left describes nothing of it).
    bool CanStoreEvent() const;
    bool LoadEvent();
    bool StoreEvent();
    bool DropEventRows();
    bool DropStaleEventRow();
    friend class CTvSqliteDataSource;

    CTvSqliteDatasetVector(CTvSqliteDataSource* pSource, long nID);

    // Reads the catalogue row and the fields (load and rollback), and the
    // sub-datasets. On a reload, a sub-dataset whose rows are there but
    // cannot be read fails it; the sub-dataset is kept.
    bool LoadFromCatalogue();
    bool LoadSubDatasets();
    // Reads the dataset again after a rollback: false when its catalogue row
    // is gone (it was made in the rolled-back transaction: the caller deletes
    // it). One whose row is there but cannot be read is kept unloaded.
    bool Reload();
    // Closes the dataset and its sub-datasets as unloaded (m_bUnloaded).
    void KeepUnloaded();
    bool LoadFields();
    // Writes the catalogue row from the members.
    bool WriteCatalogueRow();
    // The system fields of a new dataset of that type (bNode: the node
    // dataset of a network).
    static void SystemFields(int nType, bool bNode, CTvFieldInfos& fields);
    // The types of the first and second sub-datasets that a dataset of
    // nType has (0: none), and their names.
    static void SubDatasetTypes(int nType, int (&types)[2]);
    static CString SubDatasetName(int nType, int nSlot, const CString& strParent);
    // Marks the owned sub-datasets dropped (their rows are gone).
    void DropSubDatasets();
    // Copies the user fields, the records and the info record of another
    // dataset of the same type into this new one.
    bool CopyFrom(const CTvSqliteDatasetVector& src);
    bool CreateTables();
    // Indexes the topology fields of a network and its nodes (the from-node,
    // to-node, edge ID and node ID), which the analyses query by value: one
    // node's arcs, an arc by its ID. A network's from- and to-node indexes
    // also hold the TvID, the other end and the edge ID (made when the
    // network is made; an index of the name that exists stays as it is).
    // Nothing on a read-only database.
    void IndexTopologyFields();
    bool DropTables();
    bool InsertFieldRow(const CTvFieldInfo& info);
    bool RewriteFieldRows();
    bool FillRTree();
    // FillRTree under a savepoint; false (with a message naming the calling
    // operation, and the R*Tree flag as it was) when it fails.
    bool RefillRTree(int nLine, const char* pszOperation = __builtin_FUNCTION());
    // The checks of every query operation; false (with a message) when the
    // dataset cannot be queried.
    bool CanQuery(int nLine);
    bool CanWrite(int nLine);
    // The checks before the dataset's catalogue row is written: false (with
    // a message) when the store is closed or read-only or the dataset
    // dropped. The message names the calling operation.
    bool CanWriteCatalogue(int nLine, const char* pszOperation = __builtin_FUNCTION());
    // The data source when records can be written (open, not dropped, not
    // read-only), with the recordsets walking this dataset detached and the
    // last failure forgotten; null otherwise.
    CTvSqliteDataSource* RecordWriteSource();
    // Builds, runs and registers a recordset.
    CTvRecordset* RunQuery(const CTvQueryDef& def);
    // When another connection has written to the file since the counts and
    // the next ID were last taken (the data source's file generation moved),
    // or always with bAlways, takes them from the file again: the count of
    // records, and as next ID the largest of the one held and the file's
    // (NoteFileNextID). True when it did.
    bool FollowFile(bool bAlways = false);
    // The file's next ID as read from it (the larger of the catalogue's
    // NextID and the largest TvID + 1): past the one the dataset knew, it
    // was raised by another connection, which may have handed out every ID
    // below it.
    void NoteFileNextID(int64_t nNext);
    // Before records up to nTop are deleted: the catalogue's next ID goes
    // past the largest record when that record is one of them (its ID is
    // nTop or less). False when it cannot be written.
    bool KeepNextIDPastLargest(int64_t nTop);
    // Whether writes that m_nFileNextID counts may have been undone since it
    // was read from the file: a commit of the data source failed
    // (CTvSqliteDataSource::m_nWritesUndone moved), or the data source counts
    // a transaction that SQLite has ended by itself. FollowFile then takes
    // the file's next ID as it is (m_nFileNextID may go down) and clears it.
    bool NextIDUndone();
    uint64_t m_nWritesUndoneSeen = 0;
    // The client's transaction in which the dataset last saw that SQLite had
    // ended it.
    uint64_t m_nLostTransSeen = 0;
    bool m_bNextIDUndone = false;
    // The data source's file generation at which the counts and the next ID
    // were last taken from the file.
    uint64_t m_nFileGeneration = 0;
    // The file's next ID as the dataset last read it, raised by the records
    // and the catalogue rows the dataset wrote since. Never past what the
    // file holds (a write undone by a rollback is undone here by reading the
    // catalogue again): a deleted record below it is not the largest one.
    int64_t m_nFileNextID = 0;
    // IDs below it may have been handed out by another connection since the
    // dataset reserved its own: a new record under such an ID is refused.
    // Every ID the dataset reserves later is past it.
    int64_t m_nTakenBelow = 0;
    // The client's transaction (CTvSqliteDataSource::m_nTransactions) in
    // which the dataset last compared with the file (FollowFile): from then
    // on to its end, nothing that another connection commits is seen by it
    // (and such a commit makes its first write fail), so appends need not
    // compare again.
    uint64_t m_nComparedInTrans = 0;
    void UnionRecordBounds(const CRect2D& rc);
    void Touch();

    // The field list changed: the look-up table and the write statements
    // are made again; bMoved when positions of fields may have moved.
    void FieldsChanged(bool bMoved);
    // The kept write statements and field positions (made when first needed
    // after a change of the field list).
    struct WriteState;
    WriteState& Writer();
    // Runs one statement of a record write, or fails it when the failure
    // hook of that name is armed.
    bool RunWrite(tv::sqlite::Statement& st, const char* pszHook);

    // Indexes a field that queries look up by value (see NoteValueQuery).
    // False when another connection held the file: the index is to be
    // tried again at a later query.
    bool IndexValueField(const CString& strField);
    // The field is decided on: its index is not made (again) this session.
    void SettleValueField(const CString& strField);
    // Whether an index of the table starts with the field.
    bool HasIndexOn(const CString& strField) const;
    // The name of the index NoteValueQuery makes for a field.
    CString ValueIndexName(const CString& strField) const;

    CTvFieldInfos m_fields;
    uint64_t m_nFieldGeneration = 0;
    std::shared_ptr<tv::sqlite::QueryMemo> m_pLastQuery;
    // The queries by value of each field (stored name), counted up to the
    // one that decides on its index (then kDecided), or kPending while the
    // index waits to be tried again; the number of fields pending.
    std::map<std::string, int> m_valueQueries;
    int m_nValueIndexPending = 0;
    mutable tv::sqlite::NameIndex m_fieldIndex;
    mutable bool m_bFieldIndexValid = false;
    mutable std::vector<char> m_fieldUpdatable;
    uint64_t m_nFieldLayout = 0;
    std::unique_ptr<WriteState> m_writer;
    // The first TvID whose R*Tree entry a bulk append holds back (0: none).
    int64_t m_nRTreePendingFrom = 0;
    // When the last write stamped the update date (whole seconds).
    int64_t m_nLastTouch = 0;
    CString m_strStoreTable;  // the table of the records ("TvDt<ID>")
    bool m_bOpen = false;
    // The dataset's rows are gone from the store (deleted, or never made
    // whole): nothing is written for it any more.
    bool m_bDropped = false;
    // Its rows are there but could not be read again after a rollback: it is
    // closed, and nothing is written for it until Open reads it.
    bool m_bUnloaded = false;
    bool m_bRTree = false;
    // The bounds come from records (not from the rectangle given at creation).
    bool m_bBoundsFromRecords = false;
    COleDateTime m_dtCreated;
    COleDateTime m_dtUpdated;
    CTvSqliteDatasetVector* m_pParent = nullptr;      // the dataset whose sub-dataset this is
    // The first and second sub-datasets, owned (m_pSubDataset1 and
    // m_pSubDataset2 point at them).
    CTvSqliteDatasetVector* m_pOwnedSub[2] = {nullptr, nullptr};
    std::vector<unsigned char> m_leafBlock;           // the last leaf block read
};
