/*
 * Guards calls into vector datasets and data sources, so that null pointers, empty texts and
 * unsuitable dataset types are answered here with 0 or null. The field helpers build on one
 * another: a list or a set of loose values ends in the CreateValidField that takes a description.
 * No state is kept between calls.
 */
#include "datamodel/TvEngToolKit.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvFieldInfo.h"
#include "vector/DatasetVector.h"

int CTvEngToolKit::CreateValidField(CDatasetVector* pDataset, const CTvFieldInfo& info)
{
    if (!pDataset)
        return 0;
    if (!pDataset->IsAvailableFieldName(info.m_strName))
        return 1;
    // CreateField works on a local copy, so the caller's const description cannot be altered
    // through this call.
    CTvFieldInfo copy(info);
    return pDataset->CreateField(copy) ? 1 : 0;
}

int CTvEngToolKit::CreateValidField(CDatasetVector* pDataset, const CString& strName, short nType, long lSize,
                                    long lAttributes)
{
    CTvFieldInfo info;
    info.m_strName = strName;
    info.m_nType = nType;
    info.m_lSize = lSize;
    info.m_lAttributes = lAttributes;
    return CreateValidField(pDataset, info);
}

int CTvEngToolKit::CreateValidFields(CDatasetVector* pDataset, const CTvFieldInfos& infos)
{
    if (!pDataset)
        return 0;
    int result = 0;
    // Each description is tried even after an earlier one failed, so one refused field does not
    // hold back those behind it.
    for (int i = 0; i < infos.GetSize(); ++i)
        result = CreateValidField(pDataset, infos[i]);
    return result;
}

CDatasetVector* CTvEngToolKit::ImportDbf2PointDT(CString& strA, CTvDataSource* pDataSource, CString& strB,
                                                 CString strC, CString strD)
{
    if (!pDataSource || strA.IsEmpty() || strB.IsEmpty() || strC.IsEmpty() || strD.IsEmpty())
        return nullptr;
    return pDataSource->QuickImportDBF(strA, strB, strC, strD);
}

int CTvEngToolKit::RemoveZeroObject(CDatasetVector* pDataset)
{
    if (!pDataset)
        return 0;
    switch (pDataset->GetType()) {
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::LineM:
    case CElemDatasetInfo::Region:
        return pDataset->RemoveZeroObject();
    default:
        return 0;
    }
}
