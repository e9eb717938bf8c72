// The base of every dataset, and the list of datasets that a data source or a
// raster dataset owns.
//
// Storage engines derive their datasets from CDatasetVector or
// CDatasetRaster, which derive from this class; the library never constructs
// a dataset itself. The pure operations are what an engine implements; every
// other virtual operation has a harmless base answer.
#pragma once

#include "afx/Collections.h"
#include "afx/GdiTypes.h"
#include "afx/Object.h"
#include "afx/OleDateTime.h"
#include "datamodel/TvEngineTypes.h"
#include "tvbase/Rect2D.h"
#include "tvgeom/ElemDataEnc.h"
#include "tvgeom/ElemDatasetInfo.h"

class CTvDataSource;
class CDatasetVector;
class CTvGeoStyle;

class CTvDataset : public CObject {
    DECLARE_DYNAMIC(CTvDataset)
public:
    // Rights a client grants on a dataset; the engines give them effect.
    enum PrivilegeType : int { ptSelect = 1, ptInsert = 2, ptUpdate = 4, ptDelete = 8, ptAll = 15 };

    CTvDataset() = default;
    // Destroys the members; it does not close the dataset. A dataset that is
    // deleted directly while its data source holds it leaves the data
    // source's list, so that the data source does not delete it again.
    ~CTvDataset() override;

    CTvDataset(const CTvDataset&) = delete;
    CTvDataset& operator=(const CTvDataset&) = delete;

    CTvDataSource* GetDataSource() const { return m_pDataSource; }
    void SetDataSource(CTvDataSource* pDataSource) { m_pDataSource = pDataSource; }
    CString GetName() const { return m_strName; }
    void SetName(const CString& strName) { m_strName = strName; }
    // The engine's table name, or the dataset's name when none is set.
    CString GetTableName() const { return m_strTableName.IsEmpty() ? m_strName : m_strTableName; }
    void SetTableName(const CString& strTableName) { m_strTableName = strTableName; }
    CString GetDescription() const { return m_strDescription; }
    // Sets the description and marks the info record modified.
    void SetDescription(const CString& strDescription);
    long GetID() const { return m_nID; }
    void SetID(long nID) { m_nID = static_cast<int32_t>(nID); }

    // The embedded info record itself: callers change it in place and call
    // SaveInfo.
    CElemDatasetInfo* GetDatasetInfo() { return &m_info; }
    const CElemDatasetInfo* GetDatasetInfo() const { return &m_info; }
    CElemDatasetInfo::Type GetType() const { return m_info.GetType(); }
    // 1 for every type code below 81 and from 100 on; 0 for the raster codes.
    int IsVector() const { return IsVectorType(GetType()); }
    static int IsVectorType(int nType) { return (nType < 81 || nType >= 100) ? 1 : 0; }
    // 1 for the 21 dataset type codes, else 0.
    static int IsValidDatasetType(int nType);
    // The dimension of a type code: 0 points, 1 lines, 2 areas, -1 others.
    static long DimensionOfType(int nType);

    int IsModified() const { return m_info.IsModified(); }
    int IsZipped() const { return m_info.IsZipped(); }
    long GetOptions() const { return static_cast<long>(m_info.GetOptions()); }
    unsigned char GetCharset() const { return m_info.GetCharset(); }
    CElemDataEnc::encType GetEncType() const { return static_cast<CElemDataEnc::encType>(m_info.GetEncType()); }
    int HasFlag(unsigned long nFlags) const { return m_info.HasFlag(nFlags); }
    void SetZippedFlag(int bZipped);
    void SetCharset(unsigned char nCharset);
    // Sets the options without marking the record modified.
    void SetOptions(long lOptions) { m_info.SetOptions(static_cast<unsigned long>(lOptions)); }
    // 1 marks the description as changed, to be written by SaveInfo.
    void SetModifiedFlag(int bModified) { m_info.SetModifiedFlag(bModified); }

    // The schema of the owning data source; "" without one.
    CString GetSchema() const;

    // Names of the tables of data versions ("" for linked images).
    CString GetDVViewName(int nVersion) const;
    CString GetDVDTabName() const;
    CString GetDVATabName() const;
    CString GetDVCTabName() const;

    // ---- virtual operations ------------------------------------------------
    virtual int CopyMetadata(CTvDataset* pSrc);
    virtual void SetMinZ(double dMinZ);
    virtual double GetMinZ();
    virtual void SetMaxZ(double dMaxZ);
    virtual double GetMaxZ();
    virtual long GetObjectCountDirectly();
    virtual long GetDimension();
    virtual int RegisterOption(unsigned long nOption);
    virtual int UnRegisterOption(unsigned long nOption);
    virtual int IsSupport(TvEngAction nAction);
    virtual int Rename(const CString& strNewName) = 0;
    // The number of elements; 0 or less means empty to every caller.
    virtual long GetObjectCount();
    virtual CRect2D GetBounds() = 0;
    virtual int Open() = 0;
    virtual int IsOpen() = 0;
    virtual void Close() = 0;
    // Writes the info record back to the data source.
    virtual int SaveInfo() = 0;
    virtual COleDateTime GetDateLastUpdated() = 0;
    virtual COleDateTime GetDateCreated() = 0;
    virtual int GetMetaDataXML(CString& strXml);
    // 0 means the dataset is read-only.
    virtual int CanUpdate() = 0;
    // Recomputes the bounds from the records.
    virtual int ComputeBounds() = 0;
    virtual void SetBounds(CRect2D rcBounds);
    virtual int RefreshMetaData();
    virtual int RefreshMetaDataByDt(CDatasetVector* pDataset);

protected:
    // The thumbnail as the bytes of a BMP file; base 0. Raster and vector
    // datasets override it and make it public: that is the form that makes
    // a thumbnail.
    virtual int CreateThumb(const CSize& size, const CTvGeoStyle& style, CByteArray& aBytes);

public:
    // Kept for the interface: no dataset stores a thumbnail, so both answer
    // 0 on every dataset (raster and vector datasets too) and make, store or
    // fill nothing. Use CreateThumb(const CSize&, const CTvGeoStyle&,
    // CByteArray&) of a raster or vector dataset, which hands the thumbnail
    // back in the byte array.
    virtual int CreateThumb(CSize& size, CTvGeoStyle& style);
    virtual int GetThumb(CByteArray& aBytes);
    virtual int Lock();
    virtual int UnLock();
    virtual long GetStoredSpace();
    virtual int GrantPrivilege(PrivilegeType nType, CString strUser);
    virtual int RevokePrivilege(PrivilegeType nType, CString strUser);
    // The owning data source's answer; 0 without a data source.
    virtual int HasAbility(TvEngAbility nAbility);
    virtual int ImportMetaDataFromSGML(const CString& strFile);
    virtual int PostToMainVersion(int nVersion1, int nVersion2, int nVersion3, TvPostOption nOption);
    virtual int PostToMainVersion(int nVersion1, int nVersion2, TvPostOption nOption);
    virtual int PostToMainVersion(int nVersion, TvPostOption nOption, CArray<TvCheckConflict, TvCheckConflict>& aConflicts);
    virtual int RollBackVersion(int nVersion);

protected:
    CTvDataSource* m_pDataSource = nullptr;  // borrowed
    CString m_strName;
    CString m_strTableName;
    CString m_strDescription;
    CElemDatasetInfo m_info;
    int32_t m_nID = -1;
};

// An owning list of datasets: releasing or destroying it closes and deletes
// every dataset it holds. A list that only borrows datasets (the answer of a
// dataset query) must be emptied with RemoveAll before it is destroyed.
class CTvDatasets : public CArray<CTvDataset*, CTvDataset*> {
    DECLARE_DYNAMIC(CTvDatasets)
public:
    CTvDatasets() = default;
    ~CTvDatasets() override;

    CTvDatasets(const CTvDatasets&) = delete;
    CTvDatasets& operator=(const CTvDatasets&) = delete;

    // The element, or null outside 0 to count-1.
    CTvDataset* operator[](long nIndex) const;
    // The first dataset whose name equals the text without regard to case, or null.
    CTvDataset* operator[](const CString& strName) const;
    CTvDataset* operator[](const char* pszName) const { return (*this)[CString(pszName)]; }
    // From the last element to the first: closes and deletes the dataset
    // (null entries are passed over) and removes the entry.
    void ReleaseAll();
    // Removes the entry of the first dataset of that name (without regard to
    // case) without closing or deleting it: the caller takes it over. When no
    // dataset has the name, posts 13122 to the error object and answers 0.
    int RemoveByName(const CString& strName);
};
