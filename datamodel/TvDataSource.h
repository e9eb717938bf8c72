// The base of every data source: an open store of datasets.
//
// A storage engine derives from this class and implements the storage
// operations (the pure virtual ones); the class holds what every data source
// has — connection, open options, units, coordinate system, its datasets —
// and answers the questions the rest of the library asks of it. The library
// never constructs a data source.
#pragma once

#include "afx/Collections.h"
#include "afx/OleVariant.h"
#include "datamodel/TvDataSourceStorage.h"
#include "datamodel/TvDataset.h"
#include "datamodel/TvEngineTypes.h"
#include "tvbase/ImgPixelFormat.h"
#include "tvbase/Rect2D.h"
#include "tvgeom/ElemDataEnc.h"
#include "tvgeom/ElemDataSourceInfo.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/ElemProjectionInfo.h"
#include "tvproj/TvPJCoordSys.h"

#include <vector>

class CDatasetRaster;
class CDatasetVector;
class CTvFieldInfos;
class CTvMetadata;
class CTvPJTranslator;
class CTvQueryDef;
class CTvDtQueryDef;
class CTvTextStyle;

class CTvDataSource : public CTvDataSourceStorage {
public:
    // The engine answers of the base: the abilities 1, 5 and 7, the action 19.
    CTvDataSource();
    // Releases the dataset list (closing and deleting every dataset).
    ~CTvDataSource() override;

    CTvDataSource(const CTvDataSource&) = delete;
    CTvDataSource& operator=(const CTvDataSource&) = delete;

    // ---- names and options ---------------------------------------------------
    CString GetName() const { return m_strName; }
    CString GetAlias() const { return m_strAlias; }
    // Sets the alias and the connection's alias.
    void SetAlias(const CString& strAlias);
    // The connection's password.
    CString GetPassword() const { return m_connection.m_strPassword; }
    Type GetEngineType() const { return m_nEngineType; }
    unsigned long GetOpenOptions() const { return m_nOptions; }
    // Stores the options normalised: read-only alone (1), else transacted
    // (4, or 6 with exclusive), else exclusive (2); the encrypt bit (8) is
    // kept as given.
    void SetOpenOptions(unsigned long nOptions);
    int IsReadOnly() const { return static_cast<int>(m_nOptions & 1); }
    int IsExclusive() const { return static_cast<int>(m_nOptions & 2); }
    int IsTransacted() const { return static_cast<int>(m_nOptions & 4); }
    // 1 when every bit of nFlags is set in the open options.
    int HasFlag(unsigned long nFlags) const { return (m_nOptions & nFlags) == nFlags ? 1 : 0; }
    CTvDataSourceConnection* GetDatasourceConnection() { return &m_connection; }
    // Takes a copy; null leaves the connection as it is.
    void SetDatasourceConnection(CTvDataSourceConnection* pConnection);
    void SetAutoConnection(int bAuto);
    int GetAutoConnection() const { return m_connection.m_bAutoConnection; }
    int IsAutoCheckOut() const { return m_bAutoCheckOut; }
    void SetAutoCheckOut(int bAuto) { m_bAutoCheckOut = bAuto; }
    int IsTransStarted() const { return m_bTransStarted; }
    void SetGrouped(int bGrouped);
    int GetGrouped() const { return m_bGrouped; }

    // ---- engine predicates -------------------------------------------------------
    // Database kinds: 2, 4, 10, 12, 15-19 and 23.
    int IsDatabaseType() const;
    // Database engines: 2, 4, 10, 12 and 15-18.
    int IsDatabaseEngine() const;
    // Engines that keep geometry in spatial tables of the database: 4, 10, 15-18.
    int IsTvSpatialDbEng() const;

    // ---- datasets -------------------------------------------------------------
    long GetDatasetCount() const { return m_datasets.GetSize(); }
    // The first dataset of that name, compared without regard to case; null when none.
    CTvDataset* GetDataset(const CString& strName) const { return m_datasets[strName]; }
    // The dataset at the index, null outside 0 to count-1.
    CTvDataset* GetDatasetAt(long nIndex) const { return m_datasets[nIndex]; }
    // 1 when that very pointer is in the list.
    int ValidateDataset(CTvDataset* pDataset) const;

    // ---- description, units and versions (through the info record) -----------
    void SetDescription(const CString& strDescription) { m_info.SetDescription(strDescription); }
    void ResetDescription() { m_info.SetDescription(CString()); }
    CString GetDescription() const { return m_info.GetDescription(); }
    void SetDistanceUnit(long nUnit) { m_info.SetDistanceUnit(nUnit); }
    long GetDistanceUnit() const { return m_info.GetDistanceUnit(); }
    long GetCoordinateUnit() const { return m_info.GetCoordinateUnit(); }
    // Changes the unit of the coordinate system without changing coordinates.
    void SetCoordinateUnit(long nUnit);
    void SetCoordinateSystem(long nKind) { m_info.SetCoordinateSystem(nKind); }
    long GetCoordinateSystem() const { return m_info.GetCoordinateSystem(); }
    long GetDataVersion() const { return m_info.GetVersion(); }
    long GetVersion() const { return m_info.GetVersion(); }
    void SetDataVersion(long nVersion) { m_info.SetVersion(nVersion); }
    CString GetProjectionString() const { return m_info.GetProjectionString(); }
    void SetProjectionString(const CString& strProjection) { m_info.SetProjectionString(strProjection); }

    // ---- projection ------------------------------------------------------------
    // Takes the system's kind and units into the info record, copies it into
    // the projection record (versions below 1000 or from 2001 on) and makes it
    // the data source's system.
    void SetProjection(CTvPJCoordSys cs);
    // A copy of the data source's system, created.
    void GetProjection(CTvPJCoordSys& cs) const;
    // Convert the data source and every vector dataset in it (each shows its
    // own progress). PJInverse turns a projected data source geographic;
    // PJForward projects a geographic one onto the target system; PJConvert
    // converts through the translator (its source becomes this data
    // source's system) and closes every dataset after converting it. 0
    // without any change when the data source is read-only or its system
    // does not fit; 0 after converting every dataset when one that stores
    // geometries failed, and 0 when PJConvert is cancelled.
    int PJInverse();
    int PJForward(CTvPJCoordSys& target);
    int PJConvert(CTvPJTranslator* pTranslator);

    // ---- modified state -----------------------------------------------------
    // 1 when the info record or any dataset of the list is modified.
    int IsModified() const;
    // Sets the info record's flag; 0 also clears every dataset's flag.
    void SetModifiedFlag(int bModified);

    // ---- name rules ---------------------------------------------------------------
    // Reason codes of refused names.
    enum NameError : int {
        neEmpty = 1,         // 13175
        neTooLong = 2,       // 13176: 31 bytes or more
        neBadCharacter = 3,  // 13115
        neTaken = 4,         // 13116
        neLeadingDigit = 6,  // 13178: digit or underscore first
        neReserved = 7       // 13260: a reserved word
    };
    // TRUE when the name passes every rule; else FALSE with the reason in
    // nCode and one log item at level 2 (a reserved word's item, 13260,
    // carries its text with the refused name filled in). Every byte of the
    // name is checked: bytes that the code page cannot decode (0xFF, a lead
    // byte without its trail byte, a pair that is no character of code page
    // 936) are a character that is not allowed (neBadCharacter), wherever
    // they stand.
    // The pairs of the code page's user-defined areas (AAA1-AFFE,
    // F8A1-FEFE, A140-A7A0) are characters, double-byte ones.
    int IsValidFieldOrTableName(const CString& strName, int& nCode);
    // TRUE when the name is valid and neither a dataset of this data source
    // nor an entry of pNames (may be null) bears it; else FALSE with the
    // reason in m_nLastNameError.
    int IsAvailableDatasetName(const CString& strName, CStringArray* pNames);
    // The wanted name when it is available, else the first available name
    // that the repair rules reach. Always ends, and logs at most one item.
    CString GetUnoccupiedDatasetName(const CString& strName, CStringArray* pNames);
    int GetLastNameError() const { return m_nLastNameError; }

    // ---- point datasets from tables and objects ------------------------------
    // A new point dataset with a point per table record at the coordinates of
    // two numeric or text fields (a text is read whole as a number in the C
    // locale; one that is not a number gives no point), carrying "TvUserID"
    // and the table's ordinary fields. The record count of the new dataset;
    // 0 on failure or cancel (a dataset made stays with the points written).
    long CreatePoints(CTvDataset* pTable, const CString& strXField, const CString& strYField,
                      const CString& strNewName, BOOL bShowProgress);
    // A new point dataset with a point at each object of pGeoDataset whose key
    // equals the key of a record of the table (the first such record), with
    // that record's values. The record count of the new dataset; 0 on
    // failure. The last argument is not used.
    long Geocode(CTvDataset* pTable, const CString& strTableKey, CTvDataset* pGeoDataset, const CString& strGeoKey,
                 const CString& strNewName, double dUnused);
    // A new point dataset with a point at the centre of each object of the
    // dataset, carrying its user fields. 1 done, 0 on failure or cancel.
    int CreateLocPoints(CTvDataset* pSource, const CString& strNewName, BOOL bShowProgress);
    // For each region: the number of points inside it into a new Integer
    // field strCountField (above 32767 written as 32767), and each user field
    // of the points whose value all those points share into the region's
    // field of that name (made when the regions lack it; cleared when the
    // points disagree). 1 done; 0 on failure or cancel, and 0 before any
    // region is written when a field cannot be made.
    int UpdateFromLocPoints(CTvDataset* pPoints, CTvDataset* pRegions, const CString& strCountField,
                            BOOL bShowProgress);

    // ---- engine kinds and the connection's XML -----------------------------
    // "ek" and the engine name of a kind; "" for a kind without a name.
    static CString GetEngineEnumName(CTvDataSourceStorage::Type nType);
    // The engine name of a kind; "" for any other value.
    static CString EngineTypeConvert(int nType);
    // The kind of an engine name (case ignored); -1 for an unknown name.
    static int EngineTypeConvert(const CString& strName);
    // The current layout (versions above 20020128) or the older one.
    CString ToXML(const CString& strWorkspace, int nVersion) const;
    BOOL FromXML(const CString& strXml, const CString& strWorkspace, int nVersion);
    CString ToXMLV3(const CString& strWorkspace) const;
    BOOL FromXMLV3(const CString& strXml, const CString& strWorkspace);

    // ---- dataset copy (TvDataSourceCopy.cpp) ----------------------------------
    // An empty dataset of this data source named strName with the
    // description and fields of pSrc (enc -1 keeps the source's encoding);
    // null on failure. The dataset belongs to this data source.
    CTvDataset* CreateDatasetFrom(const CString& strName, CTvDataset* pSrc, CElemDataEnc::encType enc);
    // The filled copy of pSrc under strName, or null; a failed copy leaves no
    // dataset behind. Inside one data source the engine's DuplicateDataset
    // makes it; otherwise records are appended, or raster blocks copied
    // block by block (a cancellable dialog when bShowProgress is set).
    CTvDataset* CopyDataset(CTvDataset* pSrc, const CString& strName, int bShowProgress, CElemDataEnc::encType enc);

    // ---- tiled image file (TvDataSourceQIT.cpp) ----------------------------------
    // A new image dataset strName filled from the full-resolution level of a
    // tiled image file, its header deciphered with the password's stream
    // when the password is not empty; with bBuildPyramids its pyramid levels
    // are built anew. 1 when created and filled; 0 for a file that cannot
    // be read, is not a tiled image file or is damaged anywhere (every
    // count, length, offset, index and block is checked), and when the
    // dataset cannot be made or filled: no dataset is left then. A file an
    // open data source of the program uses is not opened (0; nothing is
    // posted, as for any file that cannot be read).
    int ImportQIT(const CString& strFile, const CString& strName, const CString& strPassword, int bShowProgress,
                  int bBuildPyramids);

    // ---- band combination and Erdas import (raster/DatasetRasterBands.cpp, TvDataSourceErdas.cpp)
    // A new 24-bit image strName whose red, green and blue bytes are the low
    // bytes of the three rasters' cells (same width and height), with the
    // red raster's georeference (or (0, H, W, 0) when it has none). 1 on
    // success; 0 when the name is not available, the sizes differ, a source
    // is null or the creation fails (nothing is left behind).
    int CombineBand(const CString& strName, CDatasetRaster* pRed, CDatasetRaster* pGreen, CDatasetRaster* pBlue);
    // A new 24-bit image strName from three 8-bit bands of an Erdas IMG file
    // (band numbers from 1): the red, green and blue bytes of each cell. A
    // null rcGeoRef takes the file's map extent, or (0, H, W, 0) without
    // one. 1 on success; 0 for a band number out of range, a file that
    // cannot be opened or read, fewer than three bands, bands that are not
    // 8-bit, a refused creation, or a band or row that cannot be read; no
    // dataset is left then. The file may be named in GDAL's virtual file
    // systems ("/vsizip/a.zip/x.img"). A file an open data source of the
    // program uses, or a virtual name whose archive or other file of the
    // file system is one, is not opened (0, nothing posted, as for
    // ImportQIT).
    int ImportErdasImage(const CString& strFile, const CString& strName, CRect2D rcGeoRef, int nRedBand,
                         int nGreenBand, int nBlueBand, CElemDataEnc::encType nEncType, int bShowProgress);

    // ---- dataset selection ---------------------------------------------------
    // Fills result with the datasets that meet every condition of the
    // dataset query, in the data source's list order: the name pattern
    // (CTvStringMatch::MatchingString), the record-count range (rasters fail
    // any range other than the default one), the types, the bounds (a
    // dataset's bounds must meet the query's bounds enlarged by a millionth
    // of their size on every side; touching counts) and the metadata
    // condition, evaluated by the engine's metadata object
    // (QueryDTIDsWithFilter): a condition that matches no dataset selects
    // none. Without a metadata object the condition cannot be evaluated and
    // is not applied. 1; 0, leaving result untouched, for a closed data
    // source. result only borrows the data source's datasets: empty it
    // (RemoveAll), never release it, before it is destroyed.
    int QueryDatasets(const CTvDtQueryDef& def, CTvDatasets& result);

    // ---- virtual operations ----------------------------------------------------
    virtual void Execute(const CString& strSQL);
    virtual int UndoCheckOut(int nFlag);
    virtual int CheckIn(int nFlag);
    virtual int CheckOut();
    virtual int Login(const CString& strUser, const CString& strPassword);
    virtual int IsLogged();
    virtual void LogOff();
    virtual long GetLTID();
    virtual int CanConnect(const CString& strUser, const CString& strPassword);
    virtual int IsConnected();
    virtual int IsWorkSpaceExist(const CString& a, const CString& b, const CString& c);
    virtual int SaveWorkspace(CString& a, CString& b, CString& c, long& n, unsigned char* pData, int nSize);
    virtual int LoadWorkspace(CString& a, CString& b, CString& c, CString& d, long& n, unsigned char*& pData,
                              unsigned int& nSize);
    virtual int GetWorkspaceInfo(CString& a, CString& b, CStringArray& aNames);
    virtual int RepairDatabase(const CString& a, const CString& b);
    virtual int CompactDatabase(const CString& a, const CString& b, const CString& c, int n, const CString& d);
    // A raster dataset; null on failure.
    virtual CDatasetRaster* CreateDatasetRaster(const CString& strName, CElemDatasetInfo::Type nType,
                                                CArray<PALETTEENTRY, PALETTEENTRY>& aPalette, ImgPixelFormat nFormat,
                                                long lWidth, long lHeight, IBSizeOption nBlockSize,
                                                unsigned long nOptions, CElemDataEnc::encType nEncType) = 0;
    // A vector dataset made from a complete description; null on failure.
    virtual CTvDataset* CreateDataset(const CString& strName, CElemDatasetInfo& info) = 0;
    // An empty vector dataset; null on failure.
    virtual CDatasetVector* CreateDatasetVector(const CString& strName, CElemDatasetInfo::Type nType,
                                                unsigned long nOptions, const CRect2D& rcBounds) = 0;
    // Fills the connection as Open does and answers 1; engines create the store.
    virtual int Create(const CString& strName, unsigned long nOptions, const CString& strPassword);
    // Opens the connection given, or the one just filled when null. Base: 0.
    virtual int Open(CTvDataSourceConnection* pConnection);
    virtual int Open(const CString& strName, int bReadOnly, int bExclusive, int bTransacted, int bEncrypt,
                     const CString& strPassword);
    // Fills the connection from the name, options and password, then opens it.
    virtual int Open(const CString& strName, unsigned long nOptions, const CString& strPassword);
    // Opens by the stored name, options and password.
    virtual int Connect();
    virtual int Connect(const CString& a, const CString& b, const CString& c, const CString& d);
    virtual int Disconnect();
    // Closes the store before the object is deleted.
    virtual void Close() = 0;
    // Writes the data source's pending changes.
    virtual void SaveInfo() = 0;
    virtual int IsOpen() = 0;
    virtual int BeginTrans();
    virtual void CommitTrans() = 0;
    virtual void Rollback() = 0;
    virtual int DeleteDataset(const CString& strName) = 0;
    // The engine's own copy of a dataset inside this data source.
    virtual CTvDataset* DuplicateDataset(CTvDataset* pSrc, const CString& strName, int nFlag,
                                         CElemDataEnc::encType nEncType) = 0;
    virtual void SetLogLevel(int nLevel) { m_nLogLevel = nLevel; }
    virtual int GetLogLevel() { return m_nLogLevel; }
    virtual int QueryMetaData(const CStringList& aNames, CStringList& aResult, int nFlag);
    virtual int Query(CTvQueryDef& def, CString& strResult);
    // The local date and time of the C time value 0.
    virtual COleDateTime GetCurServerTime();
    // With an empty name: SaveInfo and then CloneSelf's answer. Otherwise the
    // named dataset's SaveInfo, or 0 when none has the name.
    virtual int Flush(const CString& strName);
    virtual CTvMetadata* GetMetadata();
    virtual int GrantPrivilege(CString strDataset, CTvDataset::PrivilegeType nType, CString strUser);
    virtual int RevokePrivilege(CString strDataset, CTvDataset::PrivilegeType nType, CString strUser);
    virtual double GetSpaceUsed();
    virtual int CreateDataVersion(CString& strName, CString& strDescription);
    virtual int DeleteDataVersion(CString& strName);
    virtual int SetCurrentVersion(int nVersion);
    virtual int GetCurrentVersion(CString strName);
    virtual int GetDataVersionInfos(CArray<TvDataVersionInfo, TvDataVersionInfo>& aInfos);
    virtual int CloneSelf();
    virtual int Compact(int nFlag);
    // Writes one text object per record of a point, line, network, region or
    // text dataset into a text dataset: the label field's value formatted as
    // text, at the record's point (a point's point, a line's or region's
    // centre, a text's anchor), in the style (sizes from the record's bounds
    // with bFitSize), with the named fields copied under their names. 1 when
    // done, also when the label field is missing (nothing written); 0 for
    // refused arguments or a cancel (the texts written stay). A completed
    // call appends "From:<data source>-><dataset>-><field>" to the text
    // dataset's description.
    virtual int LabelToText(CTvDataset* pSource, CTvDataset* pTextDataset, const CString& strLabelField,
                            CTvTextStyle* pStyle, BOOL bFitSize, const CArray<CString, CString&>& aCopyFields,
                            BOOL bShowProgress);
    virtual CDatasetVector* QuickImportDBF(CString a, CString b, CString c, CString d);
    virtual int HasAbility(TvEngAbility nAbility) const;
    virtual int HaveDataset(const CString& strName) const;
    virtual int IsSupport(TvEngAction nAction);
    virtual long GetRole();
    // The condition text for one field, one comparison and one or two
    // values, in the form engines take as a query filter: " (Name='Main
    // St') ", " (Pop BETWEEN 10 and 20) ", " (Name IS NULL) ". Values are
    // written with CTvCrack::strVARIANT; those of a text field (types 10,
    // 12, 18, 127) stand in single quotes with every quote inside doubled,
    // all others bare. "" when the combination has no text: operators
    // outside 1..10; IS NULL / IS NOT NULL (8, 9) with a first value that is
    // neither empty nor null; "like" (10) on a field that is not text; a
    // field name that is not a plain name (letters, digits, "_" and
    // double-byte characters, with at most one "table." before it; a lead
    // byte is a double-byte character only before a trail byte, so one
    // before a quote, a blank, a digit or at the end refuses the name); a value
    // of a field that is not text that does not read as a number. The name
    // is written as QuoteFieldName writes it (the table's name and the
    // field's each on its own): bare when it is plain ASCII and no keyword,
    // quoted when it holds double-byte characters (" ("調查"=3) ") or is a
    // keyword. Engines may write their own dialect.
    virtual CString BuildFilter(const CString& strField, short nFieldType, TV_SQL_OPERATOR nOperator,
                                const COleVariant& value1, const COleVariant& value2);
    virtual int ReConnect();
    virtual int GetExtendTables(CStringArray& aTables);
    virtual int GetExtendTableFields(const CString& strTable, CTvFieldInfos& infos);
    // A field name as the library writes it into the texts it hands to the
    // engine (filters, field lists, group-by and sort texts, search
    // conditions). A plain name (an ASCII letter or "_", then ASCII letters,
    // digits and "_") that is no keyword of the dialect stands bare, so
    // that the texts are the ones engines and the client-side filter
    // evaluator (CTvSQLExplainer) read: TvFNode=5, GROUP BY RID. Any other
    // name stays one name between double quotes, every double quote in it
    // doubled ("調查", "select", "a""b"): double-byte names whose
    // trail byte is an SQL character and names that read as SQL text alike.
    // The base takes the reserved words of the name rules as its keywords
    // (tv::SqlFieldName); an engine whose dialect has other keywords, or
    // delimits names otherwise, overrides it.
    virtual CString QuoteFieldName(const CString& strName) const;
    // A read transaction around the queries of one analysis (see
    // tv::ReadTransaction, datamodel/TvReadTransaction.h): between
    // BeginReadTrans answering 1 and the matching EndReadTrans, an engine may
    // answer the data source's queries from one read transaction instead of
    // one per query. It must never hold back or block a write of its own
    // connection. The base answers 0 and does nothing: every query reads on
    // its own.
    virtual int BeginReadTrans();
    virtual void EndReadTrans();

    // ---- members ---------------------------------------------------------------
    CString m_strEngineData1;  // kept for engines
    CString m_strEngineData2;  // kept for engines
    CTvPJCoordSys m_coordSys;
    int m_nLogLevel = 0;
    // Password used by Connect() and by the older connection XML.
    CString m_strPassword;
    // User name of the older connection XML.
    CString m_strUser;
    CString m_strEngineData3;  // kept for engines
    CString m_strSchema;
    CTvDatasets m_datasets;  // owned
    CElemDataSourceInfo m_info;
    CElemProjectionInfo m_projInfo;
    int m_bTransStarted = 0;
    int m_bAutoCheckOut = 0;
    int m_nCurrentVersion = 0;
    int m_nLastNameError = 0;
    std::vector<CString> m_aSystemNames;  // reserved words, filled on first use
    int m_bGrouped = 0;

private:
    // Fills the connection from a name, options and password (the open and
    // create paths share it).
    void FillConnection(const CString& strName, unsigned long nOptions, const CString& strPassword);
    // Appends the reserved words to m_aSystemNames and sorts them.
    void InsetSystemName();
};
