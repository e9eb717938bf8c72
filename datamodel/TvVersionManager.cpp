/*
 * Forwards version operations to the data source or dataset that carries them out, after checking
 * the pointers and names. The class holds no state, so each call stands alone and the target's own
 * answer is passed back unchanged. Versions given by name are first turned into numbers through
 * the data source's GetCurrentVersion, and the numbered operation is then called.
 */
#include "datamodel/TvVersionManager.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvDataset.h"
#include "raster/DatasetRaster.h"
#include "vector/DatasetVector.h"

int CTvVersionManager::CreateDataVersion(CTvDataSource* pDataSource, CString& strName, CString& strDescription)
{
    if (!pDataSource || strName.IsEmpty())
        return 0;
    return pDataSource->CreateDataVersion(strName, strDescription);
}

int CTvVersionManager::DeleteDataVersion(CTvDataSource* pDataSource, CString& strName)
{
    if (!pDataSource || strName.IsEmpty())
        return 0;
    return pDataSource->DeleteDataVersion(strName);
}

int CTvVersionManager::SetCurrentVersion(CTvDataSource* pDataSource, CString& strName)
{
    if (!pDataSource || strName.IsEmpty())
        return 0;
    // Two steps: the data source looks up the number for the name, and that number is made
    // current. The lookup result is passed on unchecked, so an unknown name is left to the data
    // source to answer.
    return pDataSource->SetCurrentVersion(pDataSource->GetCurrentVersion(strName));
}

int CTvVersionManager::SetCurrentVersion(CTvDataSource* pDataSource, int nVersion)
{
    return pDataSource ? pDataSource->SetCurrentVersion(nVersion) : 0;
}

int CTvVersionManager::GetCurrentVersion(CTvDataSource* pDataSource)
{
    // A null source answers -1 here, not 0, so callers must not test this result as they test the
    // other operations.
    return pDataSource ? pDataSource->GetCurrentVersion(CString()) : -1;
}

int CTvVersionManager::GetDataVersionInfos(CTvDataSource* pDataSource,
                                           CArray<TvDataVersionInfo, TvDataVersionInfo>& aInfos)
{
    return pDataSource ? pDataSource->GetDataVersionInfos(aInfos) : 0;
}

int CTvVersionManager::Register(CTvDataset* pDataset)
{
    return pDataset ? pDataset->RegisterOption(TV_OPTION_VERSIONED) : 0;
}

int CTvVersionManager::UnRegister(CTvDataset* pDataset)
{
    return pDataset ? pDataset->UnRegisterOption(TV_OPTION_VERSIONED) : 0;
}

int CTvVersionManager::PostToMainVersion(CTvDataset* pDataset, CString strVersion, TvPostOption nOption,
                                         CArray<TvCheckConflict, TvCheckConflict>& aConflicts)
{
    // The name can be resolved only through the dataset's data source, so a dataset without one is
    // turned away here; the overload that takes a number does not need this check.
    if (!pDataset || strVersion.IsEmpty() || !pDataset->GetDataSource())
        return 0;
    const int nVersion = pDataset->GetDataSource()->GetCurrentVersion(strVersion);
    return pDataset->PostToMainVersion(nVersion, nOption, aConflicts);
}

int CTvVersionManager::PostToMainVersion(CTvDataset* pDataset, int nVersion, TvPostOption nOption,
                                         CArray<TvCheckConflict, TvCheckConflict>& aConflicts)
{
    return pDataset ? pDataset->PostToMainVersion(nVersion, nOption, aConflicts) : 0;
}

int CTvVersionManager::PostToMainVersion(CDatasetVector* pDataset, int nVersion1, int nVersion2, TvPostOption nOption)
{
    return pDataset ? pDataset->PostToMainVersion(nVersion1, nVersion2, nOption) : 0;
}

int CTvVersionManager::PostToMainVersion(CDatasetRaster* pDataset, int nVersion1, int nVersion2, int nVersion3,
                                         TvPostOption nOption)
{
    return pDataset ? pDataset->PostToMainVersion(nVersion1, nVersion2, nVersion3, nOption) : 0;
}

int CTvVersionManager::RollBackVersion(CTvDataset* pDataset, int nVersion)
{
    return pDataset ? pDataset->RollBackVersion(nVersion) : 0;
}
