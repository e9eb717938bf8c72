// The reference engine's recordset: the result of a query with a cursor
// over it. Private to the engine (not installed): clients see it as a
// CTvRecordset.
//
// Reading: the records are those of the moment of the query (every cursor
// type, m_nCursorType, gives the same), followed by the records the
// recordset itself appends. A forward walk reads them from the running
// statement one at a time: MoveNext steps it and only the current record is
// converted; nothing is kept. The records are read into memory (kept) when
// the caller moves backwards (MovePrev, MoveLast; MoveFirst and MoveTo to
// an earlier position run the statement again instead, until a walk has
// reached the end once: a second walk keeps them), edits, deletes,
// appends, searches (Find*, SeekID) or computes bounds, and before anything
// is written that the statement could see (a record of a dataset it reads,
// a field of it, a dropped table, a rollback): the recordset then keeps the
// records of the moment of its query, and its own writes show in them.
// GetRecordCount of a walked recordset asks the store for the count
// (spatial queries other than bounds queries keep their records for it). A
// query with computed columns (expressions, aggregates, columns of tables
// that are no datasets) keeps its records at once: those columns take
// their type from their first value.
//
// Cursor: right after the query the first record is current; IsBOF and
// IsEOF are both 1 for an empty result. MovePrev before the first record
// gives BOF, MoveNext past the last EOF; MoveTo(n) makes the n-th record
// (0-based) current, or EOF outside the records. Deleted records are passed
// over and not counted.
//
// Geometries: GetGeometry reuses the caller's object when it is of the
// record's kind and replaces (deletes) it otherwise; a record without a
// geometry leaves the caller's variable null and answers 0.
// GetGeometryDirect lends a geometry that stays the recordset's until the
// cursor moves or the recordset closes. AddNew and SetGeometry store a copy
// of the caller's geometry at once.
//
// Writing: AddNew(geometry or null, 0) starts a record and answers its TvID
// (negative on failure: a read-only dataset, a geometry of a kind the
// dataset does not take); Edit starts changing the current record;
// SetFieldValue and SetGeometry work only between those and Update, which
// writes the record and makes it current. Values are converted to the
// field's type; fields that are read-only (TvID, TvLength, TvArea,
// TvPerimeter, the bounds, the geometry column; see
// CTvFieldInfo::CanUpdate) and names the dataset lacks are refused. A field
// deleted from the dataset between AddNew (or Edit) and Update fails the
// Update (13262). An appended record is kept as its ID only and read when
// the cursor visits it. Delete and DeleteAll remove records from the
// dataset at once.
//
// FindFirst/FindNext/FindLast/FindPrev take a condition in the engine's
// dialect over the recordset's columns and move to the first (next, last,
// previous) record that meets it; 0, with the cursor where it was, when no
// record does. Parameters in a condition (or in a join item's table text or
// filter, a field list, a sort or group text) are the caller's own: none of
// them takes a value the engine binds for the query's filter.
//
// Close frees the records and the statement; every call after it fails
// harmlessly, and a second Close does nothing.
#pragma once

#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteUtil.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CElemGeometry;

namespace tv {
namespace sqlite {

// The visible columns of a query's statement as a recordset describes them.
// A description made for a dataset's field list is kept with the statement
// of its query (CTvSqliteDataSource::TakeQueryStatement) and shared by the
// recordsets that run it, for as long as the dataset's fields stay as they
// were (the dataset and its field generation).
struct ColumnSet {
    CTvFieldInfos infos;          // the visible columns
    std::vector<CString> origins; // the dataset field of each column ("" otherwise)
    std::vector<short> types;     // the type values convert by (0: the value's own kind)
    NameIndex index;
    const void* pDataset = nullptr;
    uint64_t nGeneration = 0;
};

}  // namespace sqlite
}  // namespace tv

class CTvSqliteRecordset : public CTvRecordset {
    DECLARE_DYNAMIC(CTvSqliteRecordset)
public:
    ~CTvSqliteRecordset() override;

    // ---- cursor ------------------------------------------------------------------
    int DeleteAll() override;
    long GetID() override;
    int IsBOF() override;
    int IsEOF() override;
    void Close() override;
    int GetGeometryDirect(CElemGeometry*& pGeo) override;
    int GetGeometry(CElemGeometry*& pGeo) override;
    int GetFieldValue(long nIndex, COleVariant& value) override;
    int GetFieldValue(const CString& strName, COleVariant& value) override;
    int SetGeometry(CElemGeometry* pGeo) override;
    int SetFieldValue(const CString& strName, const CString& strValue) override;
    int SetFieldValue(const CString& strName, const COleVariant& value) override;
    using CTvRecordset::SetFieldValue;
    int FindFirst(const CString& strCondition) override;
    int FindLast(const CString& strCondition) override;
    int FindNext(const CString& strCondition) override;
    int FindPrev(const CString& strCondition) override;
    void MoveFirst() override;
    void MoveLast() override;
    void MoveNext() override;
    void MovePrev() override;
    void MoveTo(long nPosition) override;
    int SeekID(long nID) override;
    long GetRecordCount() override;
    int GetFieldInfos(CTvFieldInfos& infos, long nInfoOptions) override;
    int GetFieldInfo(long nIndex, CTvFieldInfo& info, long nInfoOptions) override;
    int GetFieldInfo(const CString& strName, CTvFieldInfo& info, long nInfoOptions) override;
    long GetFieldCount() override;
    int Update() override;
    int Edit() override;
    long AddNew(CElemGeometry* pGeo, int bFlag) override;
    int Delete() override;
    // 1 when records can be added: an open recordset of a dataset that can
    // be written.
    int CanAppend() override;
    // The union of the records' bounds; the value range is the range of the
    // Z values of a PointZ dataset (0 and 0 for other kinds). 0 when no
    // record has a geometry.
    int ComputeBounds(CRect2D& rc, double& dMin, double& dMax) override;
    // Writes every record to a transfer file (format in TvSqliteCopy.cpp)
    // with the separator str (versions 1 and 2 write the same text): rc
    // receives the union of the geometries' bounds and d the number of
    // records; the count and the flag are not used. 1 on success, 0 (13262)
    // for an empty separator, another version or a file that cannot be
    // written.
    int Export2Txt(CString& strFile, EXPORT_TYPE_VERSION nVersion, CRect2D& rc, double& d, long n, int b,
                   CString str) override;

    // Cancels an AddNew or Edit that was not updated.
    void CancelUpdate();
    int IsClosed() const { return m_bClosed ? 1 : 0; }

private:
    friend class CTvSqliteDatasetVector;
    friend class CTvSqliteDataSource;

    struct Row {
        int64_t id = 0;
        bool bHasId = false;
        bool bHasBounds = false;
        CRect2D rc;
        bool bHasGeo = false;
        std::string geo;
        std::vector<tv::sqlite::Value> values;
        bool bDeleted = false;
    };
    // Records the recordset appended, as runs of consecutive IDs.
    struct AppendRun {
        int64_t first;
        long count;
    };

    CTvSqliteRecordset(CTvSqliteDatasetVector* pDataset, const CTvQueryDef& def);

    // Builds and runs the statement of the query definition; false (with a
    // message) when it fails.
    bool Run();
    // The statement of the query; for a search it leaves the geometry out.
    // A filter of the common shape (TvSqliteFilterShape.h) stands in it with
    // its literals as parameters, which BindParameters binds; with bUnshaped
    // the filter stands as the caller wrote it, and BindParameters binds
    // none of its values (for a text of the caller's joined to the query,
    // which may hold parameters of its own).
    CString BuildSelect(bool bForFind, bool bUnshaped = false) const;
    void BindParameters(tv::sqlite::Statement& st, bool bUnshaped = false) const;
    // A new description of the statement's visible columns.
    std::shared_ptr<tv::sqlite::ColumnSet> DescribeColumns(const tv::sqlite::Statement& st) const;
    // Steps to the next row of the result (a spatial query: the next that
    // meets its predicate).
    int StepMatch(tv::sqlite::Statement& st);
    // The statement's current row as a kept row.
    void ReadRow(const tv::sqlite::Statement& st, Row& row) const;
    // Reads every row of a bound statement into m_rows.
    bool StepRows(tv::sqlite::Statement& st);
    // Computed columns take their type from their first value.
    void TypeComputedColumns();
    bool RefreshRow(Row& row);

    // ---- streaming ---------------------------------------------------------------
    // Reads the records into memory and stops streaming; false when the
    // statement fails on the way (what was read is kept).
    bool Keep();
    // Whether a write to the dataset could change what the statement reads.
    bool Reads(const CTvSqliteDatasetVector* pDataset) const;
    // Runs the statement again from its start, the cursor before the first.
    void Restart();
    // Streaming: moves the statement to the record at that position (steps
    // on, or runs it again for an earlier one); at the end it is EOF.
    void StreamTo(long nPosition);
    void EndStream();

    // ---- kept records --------------------------------------------------------------
    long QueryRows() const { return static_cast<long>(m_rows.size()); }
    long Size() const { return QueryRows() + m_nAppended; }
    int64_t AppendedID(long k) const;
    bool IDAt(long nPos, int64_t& id) const;
    bool IsGone(long nPos) const;
    // The kept or appended record at that position (read when appended).
    Row* RowAt(long nPos);

    CTvSqliteDatasetVector* Dataset() const;
    bool IsCurrent() const;
    // Kept mode: the current record, or null.
    Row* Current();
    void Moved();
    // The visible column of that name, or -1.
    int FindColumn(const CString& strName) const;
    long LiveCount() const;
    // The current record's parts: its ID, geometry bytes and a value.
    bool CurrentID(int64_t& id);
    bool CurrentGeometry(const BYTE*& pData, long& nSize);
    bool CurrentValue(long nIndex, tv::sqlite::Value& value);
    // The IDs of the dataset's records that meet the condition.
    bool MatchingIDs(const CString& strCondition, std::set<int64_t>& ids);
    int Find(const CString& strCondition, long nFrom, int nStep);
    bool CheckWritable(int nLine);

    // Kept query rows (empty while streaming) and appended records.
    std::vector<Row> m_rows;
    std::vector<AppendRun> m_appended;
    long m_nAppended = 0;
    std::unordered_set<int64_t> m_appendedGone;
    Row m_appendRow;
    long m_nAppendRowPos = -1;
    long m_nPos = 0;
    long m_nDeleted = 0;
    bool m_bClosed = false;

    // The filter with its literals as parameters (?1, ?2, ...) and their
    // values, when it has the common shape.
    bool m_bShapedFilter = false;
    CString m_strShapedFilter;
    std::vector<tv::sqlite::Value> m_filterValues;

    // Streaming: the statement, whether it sits on the record at m_nPos,
    // and the number of the query's records once known (-1 before).
    std::unique_ptr<tv::sqlite::Statement> m_pStmt;
    bool m_bReturnStmt = false;  // a kept statement of the store, handed back at the end
    CTvSqliteDataSource::QueryStatement* m_pStmtSlot = nullptr;  // where it goes back
    bool m_bStreaming = false;
    bool m_bOnRow = false;
    long m_nQueryRows = -1;
    // The walk has reached the end once.
    bool m_bWalked = false;
    // The datasets the statement reads besides its own (and whether it may
    // read other tables).
    std::vector<const CTvSqliteDatasetVector*> m_reads;
    bool m_bReadsOther = false;
    bool m_bSpatial = false;
    std::unique_ptr<CElemGeometry> m_pProbe;

    int m_nHidden = 0;       // hidden leading columns of the statement
    bool m_bGeoColumn = false;
    bool m_bBoundsColumns = false;  // the records' bounds are columns 1-4
    // The visible columns (shared with the kept statement when it was
    // described for the dataset's present fields; a recordset with computed
    // columns types its own).
    std::shared_ptr<tv::sqlite::ColumnSet> m_cols;
    std::unordered_map<int64_t, long> m_index;  // TvID -> position
    bool m_bIndexValid = false;

    std::unique_ptr<CElemGeometry> m_pLent;

    enum Mode { modeNone, modeAdd, modeEdit };
    Mode m_mode = modeNone;
    int64_t m_nEditID = 0;
    // The values set since AddNew or Edit, by field position, and the field
    // layout they were set in.
    std::vector<tv::sqlite::Value> m_pendingValues;
    std::vector<unsigned char> m_pendingSet;
    uint64_t m_nPendingLayout = 0;
    bool m_bGeoPending = false;
    CTvSqliteDatasetVector::GeometryData m_pendingGeo;

    // The last condition searched and its matches, valid while no record
    // of the data source changed.
    CString m_strFindCondition;
    uint64_t m_nFindStamp = 0;
    std::set<int64_t> m_findIDs;
};
