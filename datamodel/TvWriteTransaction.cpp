#include "datamodel/TvWriteTransaction.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvDataset.h"

namespace tv {

WriteTransaction::WriteTransaction(CTvDataSource* pSource)
{
    if (!pSource || pSource->IsTransStarted() || pSource->IsReadOnly() || !pSource->IsOpen())
        return;
    // An engine that answers 1 has begun a transaction; an engine that
    // answers 0 (the base, or a refusal) leaves every write to commit alone.
    if (pSource->BeginTrans())
        m_pSource = pSource;
}

WriteTransaction::WriteTransaction(CTvDataset* pDataset)
    : WriteTransaction(pDataset ? pDataset->GetDataSource() : nullptr)
{
}

WriteTransaction::~WriteTransaction() { Commit(); }

bool WriteTransaction::Commit()
{
    CTvDataSource* p = m_pSource;
    if (!p)
        return true;
    m_pSource = nullptr;
    // The operation may have ended the transaction itself (a commit or a
    // rollback of its own): then there is nothing left to commit.
    if (!p->IsTransStarted())
        return true;
    p->CommitTrans();
    return !p->IsTransStarted();
}

}  // namespace tv
