// The cursor over the records of a vector dataset, and the list in which a
// vector dataset registers the recordsets it hands out.
//
// The library drives every recordset in one protocol, which engines support:
//  - reading: query; null means failure; IsBOF() 1 or GetRecordCount() < 1
//    right after the query means empty; then MoveFirst and, while IsEOF() is
//    0, GetGeometry / GetFieldValue / GetID and MoveNext;
//  - geometry reading: the caller keeps one pointer variable, null at first,
//    passes it to GetGeometry for every record and deletes what it holds
//    after the loop; the engine reuses or replaces the object it holds;
//  - appending: AddNew(geometry or null, 0) (negative = failure),
//    SetFieldValue, Update;
//  - changing: SeekID, Edit, SetGeometry and/or SetFieldValue, Update;
//  - deleting: SeekID then Delete, or a query and DeleteAll;
//  - closing: Close may run twice (the caller's and the release's).
// A geometry from GetGeometry belongs to the caller; one from
// GetGeometryDirect stays the recordset's until the cursor moves; a
// geometry passed to AddNew or SetGeometry is copied.
#pragma once

#include "afx/Collections.h"
#include "afx/Object.h"
#include "afx/OleVariant.h"
#include "datamodel/TvEngineTypes.h"
#include "datamodel/TvQueryDef.h"
#include "tvbase/DWRect.h"
#include "tvbase/Rect2D.h"
#include "tvgeom/TvElement.h"

class CTvDataset;
class CTvFieldInfo;
class CTvFieldInfos;
class CElemGeometry;
class CGeoCompound;
class CTvRecordset;
class CTvRecordsets;
class CTvSymbol;

class CTvRecordset : public CObject {
    DECLARE_DYNAMIC(CTvRecordset)
public:
    CTvRecordset();
    // Writes null into the holder cell when there is one. A recordset that
    // is deleted directly (not released through its dataset) leaves the
    // registry it was entered in, so that nothing is released twice.
    ~CTvRecordset() override;

    CTvRecordset(const CTvRecordset&) = delete;
    CTvRecordset& operator=(const CTvRecordset&) = delete;

    CTvDataset* GetDataset() const { return m_pDataset; }
    void GetQueryDef(CTvQueryDef& def) const { def = m_queryDef; }
    // Copies the definition; a second sequence time that is not null takes
    // the place of the first.
    void SetQueryDef(const CTvQueryDef& def);
    CTvQueryDef::QueryType GetType() const { return m_queryDef.m_nQueryType; }
    long GetOptions() const { return m_queryDef.m_lOptions; }
    long GetMode() const { return m_queryDef.m_lMode; }
    // Non-zero when the recordset delivers geometries / attribute fields.
    int HasGeometry() const { return static_cast<int>(m_queryDef.m_lOptions & 1); }
    int HasDBInfo() const { return static_cast<int>(m_queryDef.m_lOptions & 2); }

    // Accumulates bounds and a value range: the first call (bFirst) takes
    // them as they are, later calls widen them (bounds without area, of
    // points and straight lines, count too).
    static void UnionBounds(CRect2D& rcTotal, double& dMin, double& dMax, const CRect2D& rc, double d1, double d2,
                            int bFirst);
    // Whether pGeo satisfies the spatial query kind nType (10 to 31) against
    // pQuery. Curves are tested as lines; a compound pGeo as the outline of
    // its bounds; a compound query is tested part by part
    // (IsCompoundInSpatialQuery). 0 for null geometries and other kinds.
    static int IsInSpatialQuery(CElemGeometry* pGeo, CElemGeometry* pQuery, CTvQueryDef::QueryType nType);
    static int IsCompoundInSpatialQuery(CElemGeometry* pGeo, CGeoCompound* pQuery, CTvQueryDef::QueryType nType);

    // ---- export (through the cursor; no engine code of their own) ----------
    // Writes the records, from the first, into a worksheet named after the
    // recordset's dataset in the workbook strFile (an Office Open XML
    // workbook whatever the extension), one row per record below a row of
    // column names. fields chooses the columns by name (empty: every field
    // of the recordset); a name the recordset lacks is left out. Fields of
    // the number types (dbBoolean to dbDouble, dbFloat) become Number
    // columns, all others Text columns; an empty value is written as 0 or
    // a blank, a value of a Number column that is no number (a text that
    // another client stored in a numeric field) as an empty cell, and a
    // text holding a NUL byte as the text up to that byte. With
    // bOverwrite an existing workbook is kept and the worksheet added to it;
    // a worksheet of that name already there refuses the export. With
    // bShowProgress a progress dialog moves after every record. The cursor
    // ends on the record that was current before.
    // 1 when every record was written; 0 for an empty file name, a recordset
    // without records, a name that is a folder or lies in a folder that does
    // not exist, an existing file without bOverwrite, a file an open data
    // source of the program uses (nothing is opened), or any failure of the
    // workbook: then a workbook that the call would have created does not
    // exist and an existing one is as it was. Each refusal logs one item
    // 31336 (unit "TvRecordset") with the file and the reason: level 2 for
    // the arguments, 4 for what the workbook refuses (not a workbook, a
    // worksheet of that name, a write that fails).
    int ToExcel(const CString& strFile, const CTvFieldInfos& fields, int bOverwrite, int bShowProgress);
    // Appends the records' geometries as strokes to the symbol: scaled into
    // its unit square (x to the right, y downwards) by the square around the
    // records' bounds, centred; points, lines and regions (thinned to 1/255
    // of the square and cut into strokes of at most 255 points), texts as
    // their boxes, circles, ellipses, oblique ellipses and elliptic arcs.
    // At most 255 strokes are added; bounds without extent put every point
    // at the centre (0.5, 0.5). The cursor is left after the last record
    // walked. 0 when the bounds cannot be computed, else 1.
    int ConvertToSymbol(CTvSymbol& symbol);

    // ---- the cursor, implemented by engines -------------------------------
    // Deletes every record of the recordset.
    virtual int DeleteAll() = 0;
    // The TvID of the current record.
    virtual long GetID() = 0;
    // 1 right after a query that found no records.
    virtual int IsBOF() = 0;
    virtual int IsEOF() = 0;
    // Closes the cursor; harmless when repeated.
    virtual void Close() = 0;
    // Lends the current record's geometry; it stays the recordset's and is
    // valid until the cursor moves.
    virtual int GetGeometryDirect(CElemGeometry*& pGeo) = 0;
    // Delivers the current record's geometry into the caller's variable
    // (reusing or replacing what it holds); the caller owns it.
    virtual int GetGeometry(CElemGeometry*& pGeo) = 0;
    virtual int GetFieldValue(long nIndex, COleVariant& value) = 0;
    virtual int GetFieldValue(const CString& strName, COleVariant& value) = 0;
    // Replaces the current record's geometry between Edit and Update (a copy).
    virtual int SetGeometry(CElemGeometry* pGeo) = 0;
    virtual int SetFieldValue(const CString& strName, const CString& strValue) = 0;
    virtual int SetFieldValue(const CString& strName, const COleVariant& value) = 0;
    // A text literal or C string: the text overload (a null pointer is an
    // empty text). Without it a literal would fit both overloads above.
    int SetFieldValue(const CString& strName, const char* pszValue) { return SetFieldValue(strName, CString(pszValue)); }
    virtual int FindFirst(const CString& strCondition) = 0;
    virtual int FindLast(const CString& strCondition) = 0;
    virtual int FindNext(const CString& strCondition) = 0;
    virtual int FindPrev(const CString& strCondition) = 0;
    virtual void MoveFirst() = 0;
    virtual void MoveLast() = 0;
    virtual void MoveNext() = 0;
    virtual void MovePrev() = 0;
    // Makes the record at that 0-based position current.
    virtual void MoveTo(long nPosition) = 0;
    virtual int SeekID(long nID) = 0;
    virtual long GetRecordCount() = 0;
    virtual int GetFieldInfos(CTvFieldInfos& infos, long nInfoOptions) = 0;
    virtual int GetFieldInfo(long nIndex, CTvFieldInfo& info, long nInfoOptions) = 0;
    virtual int GetFieldInfo(const CString& strName, CTvFieldInfo& info, long nInfoOptions) = 0;
    virtual long GetFieldCount() = 0;
    // Commits the record begun by AddNew or Edit.
    virtual int Update() = 0;
    virtual int Edit() = 0;
    // Starts a new record holding a copy of the geometry (null for none);
    // the new TvID, negative on failure.
    virtual long AddNew(CElemGeometry* pGeo, int bFlag) = 0;
    virtual int Delete() = 0;
    virtual int CanAppend() = 0;
    virtual int IsSupport(TvEngAction nAction);
    // Bounds of all records plus a value range.
    virtual int ComputeBounds(CRect2D& rc, double& dMin, double& dMax) = 0;
    virtual int Export2Txt(CString& strFile, EXPORT_TYPE_VERSION nVersion, CRect2D& rc, double& d, long n, int b,
                           CString str);
    virtual int GetWordRectBounds(CDWRect& rc);
    virtual int Lock();
    virtual int UnLock();
    virtual CString GetRecordCheckedBy();
    virtual int UndoCheckOutCurrent(int nFlag);
    virtual int CheckInCurrent(int nFlag);
    virtual int CheckOutCurrent();
    virtual int UndoCheckOut(int nFlag);
    virtual int CheckIn(int nFlag);
    virtual int CheckOut();

    // A cell of the client's that holds this recordset: nulled when the
    // recordset is released or destroyed.
    CTvRecordset** m_ppHolder = nullptr;

protected:
    // May an element of this type be written into the recordset's dataset.
    int IsGeometryTypeValid(CTvElement::Type& type);

    CTvQueryDef m_queryDef;
    CTvDataset* m_pDataset = nullptr;  // borrowed

public:
    // Engine members that the vector projection sets before each geometry is
    // stored: the destination system's kind, its distance-unit code, and the
    // semi-major axis of its spheroid in metres.
    int32_t m_lEngineParam1 = 0;
    int32_t m_lEngineParam2 = 10000;
    double m_dEarthRadius = 6371118.0;
    int m_bEngineFlag = 1;

private:
    friend class CTvRecordsets;
    // The registry that holds this recordset, or null.
    CTvRecordsets* m_pRegistry = nullptr;
};

// The registry of recordsets of a vector dataset; owns its elements.
class CTvRecordsets : public CArray<CTvRecordset*, CTvRecordset*> {
    DECLARE_DYNAMIC(CTvRecordsets)
public:
    CTvRecordsets() = default;
    ~CTvRecordsets() override;

    CTvRecordsets(const CTvRecordsets&) = delete;
    CTvRecordsets& operator=(const CTvRecordsets&) = delete;

    // The element, or null outside 0 to count-1.
    CTvRecordset* operator[](long nIndex) const;
    // Enters the recordset; it leaves the registry again when it is deleted.
    int Add(CTvRecordset* pRecordset);
    // Closes every recordset, clears its holder cell and deletes it; the list
    // is empty afterwards.
    void ReleaseAll();
};
