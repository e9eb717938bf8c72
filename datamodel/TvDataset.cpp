/*
 * Supplies the base behaviour of datasets and the list that owns them. Most setters change the
 * embedded info record and mark it modified, which leaves the writing to a later SaveInfo by the
 * engine's class. Dataset and list depend on each other at the end of life: a dataset takes itself
 * out of its data source's list when destroyed, and the list removes an entry before it deletes
 * the dataset. Operations that need an engine answer with fixed values here.
 */
#include "datamodel/TvDataset.h"

#include "datamodel/TvDataSource.h"
#include "tvbase/TvErrorMsg.h"

// Run-time class information only, without dynamic creation: CTvDataset has pure virtual methods
// and cannot be instantiated.
IMPLEMENT_DYNAMIC(CTvDataset, CObject)
IMPLEMENT_DYNAMIC(CTvDatasets, CObject)

CTvDataset::~CTvDataset()
{
    // The data source's list deletes what it holds when it is released; a
    // dataset deleted directly must not stay in it.
    if (m_pDataSource) {
        // The data source must still be alive here, since its list is read through the borrowed
        // pointer. Only that list is cleaned; a query result holding the same dataset keeps a
        // dangling pointer.
        CTvDatasets& list = m_pDataSource->m_datasets;
        // Going backwards, a removal shifts only entries already visited, so duplicates of this
        // dataset are all found.
        for (int i = list.GetSize() - 1; i >= 0; --i)
            if (list.GetAt(i) == this)
                list.RemoveAt(i);
    }
}

namespace {

// Raster codes whose data lives in an external file (MrSID and ECW links):
// they keep no data versions.
bool IsLinkedImage(int nType) { return nType == CElemDatasetInfo::MrSID || nType == CElemDatasetInfo::ECW; }

}  // namespace

void CTvDataset::SetDescription(const CString& strDescription)
{
    m_strDescription = strDescription;
    m_info.SetModifiedFlag(TRUE);
}

int CTvDataset::IsValidDatasetType(int nType)
{
    // The codes are listed one by one, whereas IsVectorType tests ranges and so also answers 1 for
    // numbers that are no dataset type. Call this first when the number comes from outside.
    switch (nType) {
    case CElemDatasetInfo::Tabular:
    case CElemDatasetInfo::Point:
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
    case CElemDatasetInfo::Region:
    case CElemDatasetInfo::Parcel:
    case CElemDatasetInfo::Text:
    case CElemDatasetInfo::Traverse:
    case CElemDatasetInfo::LineM:
    case CElemDatasetInfo::Image:
    case CElemDatasetInfo::MrSID:
    case CElemDatasetInfo::Grid:
    case CElemDatasetInfo::DEM:
    case CElemDatasetInfo::ECW:
    case CElemDatasetInfo::PointZ:
    case CElemDatasetInfo::LineZ:
    case CElemDatasetInfo::RegionZ:
    case CElemDatasetInfo::TextZ:
    case CElemDatasetInfo::PointGL:
    case CElemDatasetInfo::TIN:
    case CElemDatasetInfo::CAD:
        return 1;
    default:
        return 0;
    }
}

// Measures and heights do not raise the dimension: LineM and LineZ are 1 like Line, and RegionZ is
// 2 like Region. Text, tables and images have none and give -1.
long CTvDataset::DimensionOfType(int nType)
{
    switch (nType) {
    case CElemDatasetInfo::Point:
    case CElemDatasetInfo::PointZ:
        return 0;
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
    case CElemDatasetInfo::Traverse:
    case CElemDatasetInfo::LineM:
    case CElemDatasetInfo::LineZ:
        return 1;
    case CElemDatasetInfo::Region:
    case CElemDatasetInfo::Parcel:
    case CElemDatasetInfo::RegionZ:
    case CElemDatasetInfo::TIN:
        return 2;
    default:
        return -1;
    }
}

void CTvDataset::SetZippedFlag(int bZipped)
{
    m_info.SetZippedFlag(bZipped);
    m_info.SetModifiedFlag(TRUE);
}

void CTvDataset::SetCharset(unsigned char nCharset)
{
    m_info.SetCharset(nCharset);
    m_info.SetModifiedFlag(TRUE);
}

CString CTvDataset::GetSchema() const { return m_pDataSource ? m_pDataSource->m_strSchema : CString(); }

// Version 3 of the dataset with ID 12 gives "Tv_V_3_12" for a vector dataset and "Tv_R_3_12" for a
// raster one. The name is built from the ID, so renaming the dataset does not change it.
CString CTvDataset::GetDVViewName(int nVersion) const
{
    if (IsLinkedImage(GetType()))
        return CString();
    CString s;
    // The format expects two long values, hence the cast of the int version.
    s.Format(IsVector() ? "Tv_V_%ld_%ld" : "Tv_R_%ld_%ld", static_cast<long>(nVersion), GetID());
    return s;
}

// This name and the two below hold no version number: ID 12 gives "Tv_V_D_12" or "Tv_R_D_12", one
// name per dataset.
CString CTvDataset::GetDVDTabName() const
{
    if (IsLinkedImage(GetType()))
        return CString();
    CString s;
    s.Format(IsVector() ? "Tv_V_D_%ld" : "Tv_R_D_%ld", GetID());
    return s;
}

CString CTvDataset::GetDVATabName() const
{
    if (IsLinkedImage(GetType()))
        return CString();
    CString s;
    s.Format(IsVector() ? "Tv_V_A_%ld" : "Tv_R_A_%ld", GetID());
    return s;
}

CString CTvDataset::GetDVCTabName() const
{
    if (IsLinkedImage(GetType()))
        return CString();
    CString s;
    s.Format(IsVector() ? "Tv_V_C_%ld" : "Tv_R_C_%ld", GetID());
    return s;
}

int CTvDataset::CopyMetadata(CTvDataset*) { return 0; }

void CTvDataset::SetMinZ(double dMinZ)
{
    m_info.SetMinZ(dMinZ);
    m_info.SetModifiedFlag(TRUE);
}

double CTvDataset::GetMinZ() { return m_info.GetMinZ(); }

void CTvDataset::SetMaxZ(double dMaxZ)
{
    m_info.SetMaxZ(dMaxZ);
    m_info.SetModifiedFlag(TRUE);
}

double CTvDataset::GetMaxZ() { return m_info.GetMaxZ(); }
// Reads the record count of the info record, while GetObjectCount reads its element count; the two
// are separate values.
long CTvDataset::GetObjectCountDirectly() { return m_info.GetRecordCount(); }
long CTvDataset::GetDimension() { return DimensionOfType(GetType()); }

int CTvDataset::RegisterOption(unsigned long nOption)
{
    // Unlike the setters above, this does not follow up with SetModifiedFlag.
    m_info.SetOptions(nOption);
    return 1;
}

int CTvDataset::UnRegisterOption(unsigned long nOption) { return m_info.UnRegisterOption(nOption); }
int CTvDataset::IsSupport(TvEngAction) { return 0; }
long CTvDataset::GetObjectCount() { return m_info.GetElementCount(); }
int CTvDataset::GetMetaDataXML(CString&) { return 0; }

void CTvDataset::SetBounds(CRect2D rcBounds)
{
    m_info.SetBounds(rcBounds);
    m_info.SetModifiedFlag(TRUE);
}

int CTvDataset::RefreshMetaData() { return 0; }
int CTvDataset::RefreshMetaDataByDt(CDatasetVector*) { return 0; }
// An engine class that declares only one of the two CreateThumb forms hides the other for calls
// through its own type.
int CTvDataset::CreateThumb(const CSize&, const CTvGeoStyle&, CByteArray&) { return 0; }
int CTvDataset::CreateThumb(CSize&, CTvGeoStyle&) { return 0; }
int CTvDataset::GetThumb(CByteArray&) { return 0; }
int CTvDataset::Lock() { return 0; }
int CTvDataset::UnLock() { return 0; }
// -1 cannot be a size, so it stays distinct from a dataset that takes up 0 bytes.
long CTvDataset::GetStoredSpace() { return -1; }
int CTvDataset::GrantPrivilege(PrivilegeType, CString) { return 0; }
int CTvDataset::RevokePrivilege(PrivilegeType, CString) { return 0; }

int CTvDataset::HasAbility(TvEngAbility nAbility)
{
    return m_pDataSource ? m_pDataSource->HasAbility(nAbility) : 0;
}

int CTvDataset::ImportMetaDataFromSGML(const CString&) { return 0; }
int CTvDataset::PostToMainVersion(int, int, int, TvPostOption) { return 0; }
int CTvDataset::PostToMainVersion(int, int, TvPostOption) { return 0; }
int CTvDataset::PostToMainVersion(int, TvPostOption, CArray<TvCheckConflict, TvCheckConflict>&) { return 0; }
int CTvDataset::RollBackVersion(int) { return 0; }

// ---------------------------------------------------------------------------
// CTvDatasets
// ---------------------------------------------------------------------------
CTvDatasets::~CTvDatasets() { ReleaseAll(); }

CTvDataset* CTvDatasets::operator[](long nIndex) const
{
    // The range is checked on the long value before it is narrowed to int, so a huge index cannot
    // wrap round to a valid one.
    if (nIndex < 0 || nIndex >= GetSize())
        return nullptr;
    return GetAt(static_cast<int>(nIndex));
}

CTvDataset* CTvDatasets::operator[](const CString& strName) const
{
    for (int i = 0; i < GetSize(); ++i) {
        CTvDataset* p = GetAt(i);
        if (p && p->GetName().CompareNoCase(strName) == 0)
            return p;
    }
    return nullptr;
}

void CTvDatasets::ReleaseAll()
{
    for (int i = GetSize() - 1; i >= 0; --i) {
        CTvDataset* p = GetAt(i);
        // The entry goes before the dataset is deleted, so the search in the dataset's destructor
        // no longer meets it and does not change the list under this loop.
        RemoveAt(i);
        if (p) {
            // Close is virtual and the destructor does not call it, so it has to run while the
            // engine's part of the object still exists.
            p->Close();
            delete p;
        }
    }
    RemoveAll();
}

// The pointer is not handed back, so look the dataset up by name first or it is lost. It still
// refers to its data source afterwards, and a second entry of the same name stays.
int CTvDatasets::RemoveByName(const CString& strName)
{
    for (int i = 0; i < GetSize(); ++i) {
        CTvDataset* p = GetAt(i);
        if (p && p->GetName().CompareNoCase(strName) == 0) {
            RemoveAt(i);
            return 1;
        }
    }
    TvGetErrorMsgObj()->SetMessage(13122, -1, CString());
    return 0;
}
