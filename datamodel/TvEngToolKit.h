// Static helpers around vector datasets: creating result fields without
// failing on fields that already exist, and two forwarding operations.
#pragma once

#include "afx/AfxString.h"

class CDatasetVector;
class CTvDataSource;
class CTvFieldInfo;
class CTvFieldInfos;

class CTvEngToolKit {
public:
    // 0 for a null dataset. 1 without creating anything when the dataset
    // does not accept the name (invalid, or already a field). Otherwise the
    // dataset's CreateField.
    static int CreateValidField(CDatasetVector* pDataset, const CTvFieldInfo& info);
    // The same with a default field description of that name, type, size and
    // attributes.
    static int CreateValidField(CDatasetVector* pDataset, const CString& strName, short nType, long lSize,
                                long lAttributes);
    // CreateValidField for each description in order; the last call's answer
    // (0 for a null dataset or an empty list).
    static int CreateValidFields(CDatasetVector* pDataset, const CTvFieldInfos& infos);
    // The data source's QuickImportDBF when all four texts are given; else null.
    static CDatasetVector* ImportDbf2PointDT(CString& strA, CTvDataSource* pDataSource, CString& strB, CString strC,
                                             CString strD);
    // The dataset's RemoveZeroObject for Line, LineM and Region datasets; 0
    // for every other type and for a null dataset.
    static int RemoveZeroObject(CDatasetVector* pDataset);

private:
    CTvEngToolKit() = default;
    virtual ~CTvEngToolKit() = default;
};
