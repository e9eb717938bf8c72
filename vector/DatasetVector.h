// The vector dataset.
//
// Storage engines derive their vector datasets from this class and implement
// its pure operations (queries, fields, spatial index, statistics); the
// library never constructs one. The class adds to the dataset base:
//  - the registry of the recordsets it hands out, and their release;
//  - the tolerances of its info record;
//  - its spatial-index description and attribute-index list;
//  - links to sub-datasets (the node dataset of a network, the parts of a
//    parcel dataset or a TIN) and to a next dataset of a chain;
//  - record maintenance that works through the virtual interface;
//  - field-name rules and field roles, event tables and cache datasets.
//
// Every recordset that a query operation returns is registered (appended to
// the registry by the engine before it is returned) and stays registered
// until ReleaseRecordset or the dataset's destruction.
#pragma once

#include "afx/Collections.h"
#include "afx/OleVariant.h"
#include "datamodel/TvDataset.h"
#include "datamodel/TvEngineTypes.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "tvbase/Rect2D.h"
#include "vector/TvIndexInfo.h"

class CDC;
class CElemGeometry;
class CGeoRegion;
class CTvDataSource;
class CTvDrawParamaters;
class CTvEventProperty;
class CTvPJCoordSys;
class CTvPJTranslator;
class CTvSequence;

// One cache dataset: a local copy of part of a dataset, kept in a data
// source of its own that the entry owns through the dataset.
struct tagCacheEntry {
    CString strName;
    CTvDataset* pDataset = nullptr;
    CRect2D rcBounds;
};

class CDatasetVector : public CTvDataset {
    DECLARE_DYNAMIC(CDatasetVector)
public:
    // Spatial-index kinds.
    enum IndexType : int {
        itNone = 1,
        itRTree = 2,
        itQuadTree = 3,
        itTile = 4,
        itMultiLevelGrid = 5
    };

    // Field roles in network and route data.
    enum FieldSign : int {
        fsNodeID = 1,   // "TvNodeID"
        fsFNode = 2,    // "TvFNode"
        fsTNode = 3,    // "TvTNode"
        fsEdgeID = 4,   // "TvEdgeID"
        fsRouteID = 5   // "TvRouteID"
    };

    // Distance measures of FindClosestGeometry.
    enum TvDistanceType : int {
        dtMaxDistance = 0,    // the greatest distance from the point to a vertex
        dtMinDistance = 1,    // the least distance from the point to the geometry
        dtCenterDistance = 2  // the squared distance to the geometry's centre point
    };

protected:
    CDatasetVector();

public:
    // Deletes the event description and the spatial-index record, destroys
    // the cache entries' names (their owner releases the caches before) and
    // releases every registered recordset.
    ~CDatasetVector() override;

    // ---- recordset registry ----------------------------------------------------
    long GetRecordsetCount() const { return m_recordsets.GetSize(); }
    CTvRecordset* GetRecordsetAt(long nIndex) const { return m_recordsets[nIndex]; }
    // Hands a recordset back: unregisters, closes, clears the holder cell and
    // deletes it. A recordset the registry does not hold (null included) is
    // refused with log item 13106 at level 4 and the answer 0.
    int ReleaseRecordset(CTvRecordset* pRecordset);
    int ReleaseRecordset(long nIndex);
    // Releases the recordsets of this dataset, of its sub-datasets and of the
    // datasets of its chain.
    void ReleaseAllRecordsets();
    // Registers a recordset that a query operation hands out (engines call it).
    void RegisterRecordset(CTvRecordset* pRecordset);

    // ---- tolerances --------------------------------------------------------------
    // A value of 0 or more is stored (and marks the dataset modified); a
    // negative value or NaN changes nothing. Each answers the tolerance held.
    double SetToleranceSmallPolygon(double d);
    double SetToleranceDangle(double d);
    double SetToleranceNodeSnap(double d);
    // The extend-dangle tolerance is the node-snap tolerance.
    double SetToleranceExtendDangle(double d);
    double SetToleranceGrain(double d);
    double SetToleranceFuzzy(double d);
    double GetToleranceSmallPolygon() const { return m_info.GetToleranceSmallPolygon(); }
    double GetToleranceDangle() const { return m_info.GetToleranceDangle(); }
    double GetToleranceNodeSnap() const { return m_info.GetToleranceNodeSnap(); }
    double GetToleranceExtendDangle() const { return m_info.GetToleranceNodeSnap(); }
    double GetToleranceGrain() const { return m_info.GetToleranceGrain(); }
    double GetToleranceFuzzy() const { return m_info.GetToleranceFuzzy(); }
    // Resets the tolerances to the info record's defaults; marks modified.
    void SetToleranceToDefault();
    void EmptyTolerance();
    int IsToleranceEmpty() const { return m_info.IsToleranceEmpty(); }

    // ---- bounds and the info record -------------------------------------------
    CRect2D GetIndexedBounds() const { return m_info.GetIndexedBounds(); }
    int HasStyle() const { return m_info.HasStyle(); }
    void SetStyleFlag(int bStyle);

    // ---- spatial index and attribute indexes ---------------------------------
    // A copy of the record; a kind outside 2 to 5 is reported as itNone.
    TvSpatialIndexInfo GetSpatialIndexInfo() const;
    void SetSpatialIndexInfo(const TvSpatialIndexInfo& info);
    // trunc(ln n / ln 4) - 1 levels, kept within 2 to 10; 0 for an empty
    // dataset. Opens the dataset when needed and leaves it open.
    long RecommendSpatialIndexLevel();
    int GetIndexCount() const { return m_indexInfos.GetSize(); }
    int GetIndexInfo(const CString& strName, CTvIndexInfo& info);
    int GetIndexInfo(int nIndex, CTvIndexInfo& info);
    // The index over exactly that one field.
    int GetIndexInfoByFieldName(CTvIndexInfo& info, const CString& strField);
    CString GetCacheTempPath() const { return m_strCacheTempPath; }
    void SetCacheTempPath(const CString& strPath) { m_strCacheTempPath = strPath; }

    // ---- sub-datasets ---------------------------------------------------------
    // The node dataset of a network (first sub-dataset); null for other kinds.
    CDatasetVector* GetNodeDataset() const { return m_pSubDataset1; }
    CDatasetVector* GetSubDataset1() const { return m_pSubDataset1; }
    CDatasetVector* GetSubDataset2() const { return m_pSubDataset2; }
    CDatasetVector* GetNextDataset() const { return m_pNextDataset; }
    void SetSubDataset1(CDatasetVector* p) { m_pSubDataset1 = p; }
    void SetSubDataset2(CDatasetVector* p) { m_pSubDataset2 = p; }
    void SetNextDataset(CDatasetVector* p) { m_pNextDataset = p; }

    // ---- field-name rules -------------------------------------------------------
    // 1 when the data source's name rule accepts the name and no field of the
    // dataset has it (case ignored); 0 otherwise, also without a data source.
    int IsAvailableFieldName(const CString& strName);
    // A valid name derived from strName that neither pNames (may be null) nor
    // a field of the dataset uses.
    CString GetUnoccupiedFieldName(const CString& strName, CStringArray* pNames);

    // ---- event tables ---------------------------------------------------------
    // The held description; call GetEventType first (the description exists
    // only when it is not -1).
    const CTvEventProperty& GetEventProperty() const;
    // Creates the description when none is held and copies prop into it.
    void SetEventProperty(const CTvEventProperty& prop);

    // ---- network append and projection ------------------------------------------
    // Appends a network (edges and the nodes they use) from a recordset of a
    // network dataset: a copy into an empty network, else a merge that snaps
    // each source node to a target node within the default node-snap
    // tolerance or adds it. 1 on success, 0 on failure or cancel.
    int AppendNetwork(CTvRecordset* pSource, int bShowProgress);
    // Convert every stored geometry of the dataset and of its sub-datasets
    // in place: projected to geographic, geographic to projected, or through
    // a translator. 1 when every pass ran to its end and every record took
    // its new geometry or was dealt with by rule (a record whose converted
    // geometry the engine refuses is deleted, except in the second
    // sub-dataset, where it keeps its old one; the log names them); 0
    // otherwise. The first sub-dataset is left open by PJForward and
    // PJConvert and closed by PJInverse; the second is always closed.
    int PJInverse(CTvPJCoordSys* pCoordSys, int bShowProgress);
    int PJForward(CTvPJCoordSys* pCoordSys, int bShowProgress);
    // In its main pass it sets the recordset's engine members to the
    // destination system's kind, distance unit and spheroid axis before each
    // geometry is stored.
    int PJConvert(CTvPJTranslator* pTranslator, int bShowProgress);

    // ---- line resampling and smoothing, erasing, closest geometry --------------
    // Thin (Douglas-Peucker) or smooth (B-spline through nSmoothness points
    // per segment) every line of a line or network dataset in place; only
    // the lines that changed are written. 1 done; 0 with 13107 for a
    // tolerance not above 0 or a smoothness below 2, with 13108 for another
    // dataset type, with 13104 when the dataset cannot be opened, and 0 when
    // the query fails. The dataset is left open.
    int Resample(const double& dTolerance, BOOL bShowProgress);
    int Smooth(long nSmoothness, BOOL bShowProgress);
    // Erases what lies inside the region (or, with bEraseOutside, what lies
    // outside it within the dataset's bounds): objects wholly inside are
    // deleted, as are texts anchored inside; lines and regions that cross
    // the boundary are cut back. 1 done; -1 the selection query failed (or
    // no region was given); -2 the dataset cannot be written; -5 the
    // outside region cannot be made; 0 the erased records could not be
    // deleted (the cut records stay cut). The region stays the caller's.
    int EraseByRegion(CGeoRegion* pRegion, BOOL bEraseOutside, BOOL bShowProgress);
    // A copy (the caller's) of the geometry of the record nearest to the
    // point by the measure; of equal distances the first record read wins,
    // and dtMaxDistance takes the smallest greatest distance. A value below
    // 0 acts as dtCenterDistance. Records without a measurable geometry are
    // passed over. Null for an empty dataset, a measure above 2, a failed
    // query or when no record could be measured.
    CElemGeometry* FindClosestGeometry(const CPoint2D& pt, TvDistanceType nType);

    // ---- virtual operations: those of the dataset base -------------------------
    void SetMinZ(double dMinZ) override;
    double GetMinZ() override;
    void SetMaxZ(double dMaxZ) override;
    double GetMaxZ() override;
    long GetDimension() override;
    CRect2D GetBounds() override;

    // The thumbnail, for a client's preview: every record drawn in its own
    // style or, without one, in style into a bitmap of the size (both sides
    // at least 10), the dataset fitted into it on white and its bounds
    // framed in black, as the bytes of a BMP file. 1, or 0 with nothing
    // stored (a size below 10, empty bounds, a failed query).
    int CreateThumb(const CSize& size, const CTvGeoStyle& style, CByteArray& aBytes) override;
    // The base forms that store no thumbnail: both answer 0.
    using CTvDataset::CreateThumb;

    // ---- virtual operations of the vector dataset --------------------------------
    virtual CTvRecordset* QueryWithLibTileID(long lTileID, CStringArray& aFields);
    virtual int GetLibTileIDs(CRect2D& rc, CDWordArray& aIDs);
    virtual int GetLibTileInfo(int nIndex, CRect2D& rc, int& a, int& b, CString& s);
    virtual int ReloadData();
    virtual int LoadAttrValues(const CTvFieldInfos& infos, CArray<long, long>& aIDs, int& n, unsigned char* pData,
                               const CString& s);
    virtual int CanCustomDraw() { return m_bCustomDraw; }
    virtual void SetCustomDraw(int bCustomDraw) { m_bCustomDraw = bCustomDraw; }
    virtual int GetCacheFile(CString& strFile, int n);
    virtual int Draw(CDC* pDC, CTvDrawParamaters* pParams);
    virtual int ImportFromTxt(CString strFile, CRect2D& rc, double d, CString s);
    virtual int CheckOut();
    virtual int CheckIn(int nFlag);
    virtual int UndoCheckOut(int nFlag);
    // Sets the field to the value in every record that meets the condition.
    virtual int UpdateField(CString strField, COleVariant value, CString strFilter) = 0;
    virtual BOOL BuildSpatialIndex(const TvSpatialIndexInfo& info) = 0;
    virtual BOOL ReBuildSpatialIndex(BOOL bShowProgress) = 0;
    virtual BOOL UpdateSpatialIndex(BOOL bShowProgress) = 0;
    virtual BOOL DropSpatialIndex() = 0;
    // 0 without geometries; else 1 when the bounds differ from the indexed bounds.
    virtual int IsSpatialIndexDirty();
    virtual long GetDirtyRecordCount();
    virtual int StatisticIndex(CTvDataSource* pDataSource);
    virtual int LoadRTreeLeafData(unsigned long nLeaf, unsigned char*& pData);
    // The stored block of a packed R-tree leaf without a copy to free: pData
    // points at its nSize bytes, valid until the next leaf call on the
    // dataset. 0, with a null block and size 0, when the leaf is unknown.
    // Base: 0 (the tree then reads through LoadRTreeLeafData, whose block it
    // takes at the length its count gives, having no other).
    virtual int ReadRTreeLeaf(unsigned long nLeaf, const unsigned char*& pData, unsigned long& nSize);
    virtual int StoreRTreeLeaf(unsigned long nLeaf, unsigned long nSize, const unsigned char* pData);
    virtual int StoreRTreeTrunk(unsigned long nSize, const unsigned char* pData);
    virtual int CreateIndex(const CString& strName, const CString& strFields);
    virtual int DropIndex(const CString& strName);
    // "TvGeometry" and "TvID".
    virtual CString GetGeoColName() const;
    virtual CString GetIDColName() const;
    // Does the dataset store geometries.
    virtual BOOL HasGeometry() = 0;
    // A new registered recordset; null on failure.
    virtual CTvRecordset* Query(const CTvQueryDef& def) = 0;
    virtual int QueryRottenData(CArray<long, long>& aIDs);
    virtual CTvRecordset* QueryByBounds(const CRect2D& rc, long nCursorType, BOOL bFlag) = 0;
    // The records whose field strField holds one of the values; base: null.
    virtual CTvRecordset* QueryWithIDs(CString strField, long* pIDs, long nCount, long nCursorType, long nOption);
    virtual CTvRecordset* QueryByIDs(long* pIDs, long nCount, long nCursorType, BOOL bFlag) = 0;
    virtual BOOL CreateFields(CTvFieldInfos& infos) = 0;
    virtual BOOL CreateField(const CString& strName, short nType, long lSize, long lAttributes) = 0;
    virtual BOOL CreateField(CTvFieldInfo& info) = 0;
    virtual BOOL DeleteField(const CString& strName) = 0;
    virtual BOOL DeleteField(long nIndex) = 0;
    // With bNoSystemFields the system fields are left out.
    virtual BOOL GetFieldInfos(CTvFieldInfos& infos, BOOL bNoSystemFields, long nInfoOptions) = 0;
    virtual BOOL GetFieldInfo(long nIndex, CTvFieldInfo& info, long nInfoOptions) = 0;
    // 0 = no such field.
    virtual BOOL GetFieldInfo(const CString& strName, CTvFieldInfo& info, long nInfoOptions) = 0;
    virtual int SetFieldInfo(long nIndex, CTvFieldInfo& info);
    virtual int SetFieldInfo(const CString& strName, CTvFieldInfo& info);
    virtual long GetFieldCount() = 0;
    virtual CArray<CTvIndexInfo, CTvIndexInfo&>* GetIndexInfos() { return &m_indexInfos; }
    virtual int RefreshIndexInfos();
    virtual BOOL DeleteAllRecords() = 0;
    // Mode 1: the largest value of the field.
    virtual COleVariant Statistic(CString strField, long nMode) = 0;
    virtual CTvRecordset* QueryMetaData(const CTvQueryDef& def);
    virtual int ImportMetaData(const CString& strFile);
    virtual int ExportMetaData2XML(const CString& strFile);
    virtual long AddMetadataDesc(long n, CString a, CString b);
    virtual int GetMetadataDesc(long n, long& m, CString& a, CString& b);
    virtual int CalculateUniqueValues(const CString& strField, CArray<COleVariant, COleVariant&>& aValues);
    virtual int ComputeRecCount();
    virtual long GetMaxGeoSize() { return m_lMaxGeoSize; }
    virtual int SetMaxGeoSize(int nSize);
    // The info record's next ID.
    virtual long GetMaxID();
    virtual int RefreshInfo();
    virtual COleDateTime GetRegistSequenceTime();
    virtual COleDateTime GetLUSequenceTime();
    // Deletes the records of these IDs in one query. 0 for a null list; 1
    // without querying for a count below 1. 0 when the engine's query or
    // delete fails.
    virtual int DeleteRecords(long* pIDs, int nCount);
    virtual long GetLTID();
    virtual int ExportSequenceToQdb(COleDateTime time, CString strFile);
    virtual int CreateTag(TV_DATASET_TAG& tag);
    virtual int DeleteTag(CString& strName);
    virtual int ModifyTag(TV_DATASET_TAG& tag);
    virtual int GetTags(CArray<TV_DATASET_TAG, TV_DATASET_TAG>& aTags);
    virtual CTvSequence* GetSequence();
    virtual int DigIn(CString& strFile, CTvDataSource* pDataSource);
    virtual int DigOut(CTvQueryDef& def, CString strFile, CTvDataSource* pDataSource);
    virtual int ClipOut(CTvQueryDef& def, CString strFile, CTvDataSource* pDataSource);
    // Deletes the lines of length 0 (Line, LineM) or the objects of area 0
    // (every other type). 0 when the engine's query or delete fails.
    virtual int RemoveZeroObject();
    // The dataset whose sub-dataset this is; base: null.
    virtual CDatasetVector* GetParentDataset();
    // Appends every record of the recordset: its geometry and the values of
    // the fields both sides have under one name with compatible types (the
    // fields the target maintains are never copied). 1 on success, 0 on
    // failure, cancel or a refused write; the records so far stay. The
    // base uses neither the name nor the rectangle.
    virtual int Append(CTvRecordset* pRecordset, int bShowProgress, const CString& strFilter, const CRect2D& rc);
    // Takes the rectangle as bounds and indexed bounds while the bounds are empty.
    virtual void SetBoundsPre(CRect2D rc);
    // Dissolve, Concatenate and Joint look the named fields up and put them
    // into the texts they hand to the engine under their stored names, as
    // the data source writes names (CTvDataSource::QuoteFieldName: a plain
    // name bare, any other quoted).
    virtual int Dissolve(CString strField, int bShowProgress);
    virtual int Buffer();
    virtual int Concatenate(CString strField, int bShowProgress);
    virtual int Joint(CDatasetVector* pTable, const CString& strKey, const CString& strTableKey,
                      CArray<CString, CString&>& aFields, int bShowProgress);
    virtual int Joint(CDatasetVector* pTable, CString strKey, int bShowProgress);
    virtual long GetDtRole();
    // A new registered recordset of the dataset's records that the given one
    // does not hold; null on failure.
    virtual CTvRecordset* GetIDComplementSet(CTvRecordset* pRecordset);
    // The dataset's IDs that the list lacks, ascending (a set difference).
    virtual int GetIDComplementSet(const CDWordArray& aIDs, CDWordArray& aResult);
    virtual int QueryIDsByGeometry(const CElemGeometry* pGeo, double dTolerance, CArray<long, long&>& a1,
                                   CArray<long, long&>& a2, CArray<long, long&>& a3, int nFlag);
    // "Lib_" followed by the stored table name.
    virtual CString GetMiniatureDtName();
    virtual CString GetFieldNameBySign(FieldSign nSign);
    virtual int SetFieldSign(const CString& strField, FieldSign nSign);
    // The area of each region into a Double field ("QdAreaBL" for an empty
    // name; made when missing), on an equal-area projection when the system
    // is geographic. 0 for other types, a field that cannot be made, a
    // value that cannot be computed or a refused write.
    virtual int CalculateAreaBL(CTvPJCoordSys* pCoordSys, const CString& strField, int bShowProgress);
    // The length of each line or perimeter of each region on the sphere of
    // the system's semi-major axis, in its distance unit ("TvLength" /
    // "TvPerimeter" for an empty name). 0 for a null system, other types, a
    // field that cannot be made or a refused write.
    virtual int CalculateDistanceBL(CTvPJCoordSys* pCoordSys, const CString& strField, int bShowProgress);
    virtual CTvDataset* BuildCache(const CRect2D& rc, const CString& strName);
    // Closes and deletes the cache's data source and its files; 0 for an unknown name.
    virtual int ReleaseCache(const CString& strName);
    virtual void ReleaseAllCache();
    // The name of the first cache covering the rectangle; "" when none.
    virtual CString GetCache(const CRect2D& rc);
    virtual CTvDataset* GetCacheDataset(const CString& strName);
    // The base holds the description in memory only (DeleteEvent,
    // BuildEventGeometry and SaveEvent answer 0); an engine that stores it
    // overrides AddEvent, DeleteEvent and SaveEvent (the reference engine
    // keeps it with the dataset in its file).
    virtual int AddEvent(const CTvEventProperty& prop);
    virtual int DeleteEvent();
    virtual int IsEventTable();
    virtual int BuildEventGeometry();
    virtual int SaveEvent();
    // 1 point events, 2 line events, -1 without a description.
    virtual int GetEventType();

protected:
    void SetIndexBounds(CRect2D rc);
    // The dataset of the first cache covering the rectangle; null when none.
    CTvDataset* GetCacheDataset(const CRect2D& rc);
    // Binary search in an ascending array: the index of an equal element, or -1.
    long TracingSequceID(long lID, CArray<long, long&>& aSorted);

    CTvRecordsets m_recordsets;
    CString m_strCacheTempPath;
    CArray<CTvIndexInfo, CTvIndexInfo&> m_indexInfos;
    TvSpatialIndexInfo* m_pSpatialIndexInfo = nullptr;  // owned
    long m_lEngineValue1 = 4096;                         // engines'
    long m_lEngineValue2 = 100000;                       // engines'
    double m_dEngineValue = 0.6;                         // engines'
    long m_lMaxGeoSize = 256;
    long m_lEngineValue3 = 100;                          // engines'
    CDatasetVector* m_pSubDataset1 = nullptr;            // borrowed
    CDatasetVector* m_pSubDataset2 = nullptr;            // borrowed
    CDatasetVector* m_pNextDataset = nullptr;            // borrowed
    void* m_pReserved = nullptr;
    CArray<tagCacheEntry, tagCacheEntry&> m_caches;
    CTvEventProperty* m_pEventProperty = nullptr;        // owned
    int m_bCustomDraw = 0;
};
