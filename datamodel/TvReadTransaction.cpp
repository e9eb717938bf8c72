/*
 * Scope guard for a read transaction: the constructors store the source only after BeginReadTrans
 * succeeds, so the destructor calls EndReadTrans only for a transaction this guard began.
 */
#include "datamodel/TvReadTransaction.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvDataset.h"

namespace tv {

ReadTransaction::ReadTransaction(CTvDataSource* pSource)
{
    if (!pSource || pSource->IsTransStarted() || !pSource->IsOpen())
        return;
    if (pSource->BeginReadTrans())
        m_pSource = pSource;
}

ReadTransaction::ReadTransaction(CTvDataset* pDataset)
    : ReadTransaction(pDataset ? pDataset->GetDataSource() : nullptr)
{
}

ReadTransaction::~ReadTransaction()
{
    if (m_pSource)
        m_pSource->EndReadTrans();
}

}  // namespace tv
