// A thin front end for the data-version operations of data sources and
// datasets. Each operation answers 0 for a null data source or dataset (and
// for an empty version name where it takes one), unless stated.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "datamodel/TvEngineTypes.h"

class CDatasetRaster;
class CDatasetVector;
class CTvDataSource;
class CTvDataset;

// The option bit that marks a dataset as versioned.
#define TV_OPTION_VERSIONED 0x100000ul

class CTvVersionManager {
public:
    CTvVersionManager() = default;
    virtual ~CTvVersionManager() = default;

    int CreateDataVersion(CTvDataSource* pDataSource, CString& strName, CString& strDescription);
    int DeleteDataVersion(CTvDataSource* pDataSource, CString& strName);
    // Makes the version of that name current.
    int SetCurrentVersion(CTvDataSource* pDataSource, CString& strName);
    int SetCurrentVersion(CTvDataSource* pDataSource, int nVersion);
    // -1 for a null data source.
    int GetCurrentVersion(CTvDataSource* pDataSource);
    int GetDataVersionInfos(CTvDataSource* pDataSource, CArray<TvDataVersionInfo, TvDataVersionInfo>& aInfos);
    int Register(CTvDataset* pDataset);
    int UnRegister(CTvDataset* pDataset);
    int PostToMainVersion(CTvDataset* pDataset, CString strVersion, TvPostOption nOption,
                          CArray<TvCheckConflict, TvCheckConflict>& aConflicts);
    int PostToMainVersion(CTvDataset* pDataset, int nVersion, TvPostOption nOption,
                          CArray<TvCheckConflict, TvCheckConflict>& aConflicts);
    int PostToMainVersion(CDatasetVector* pDataset, int nVersion1, int nVersion2, TvPostOption nOption);
    int PostToMainVersion(CDatasetRaster* pDataset, int nVersion1, int nVersion2, int nVersion3,
                          TvPostOption nOption);
    int RollBackVersion(CTvDataset* pDataset, int nVersion);
};
