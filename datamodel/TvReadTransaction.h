// One read transaction around an analysis that runs many queries.
//
// An analysis that reads a dataset one query at a time (one node's arcs per
// expanded node, say) makes a tv::ReadTransaction on the dataset before its
// loop:
//
//     tv::ReadTransaction reads(m_pDatasetNetwork);
//     ... one query per node ...
//     // leaving the scope ends it
//
// - When the caller has no transaction open (IsTransStarted() is 0) and the
//   data source is open, it asks the data source for a read transaction of
//   its own (BeginReadTrans) and ends it (EndReadTrans) when the guard is
//   destroyed: an engine may then run the queries in one read transaction
//   instead of beginning and ending one per query. What the queries answer
//   does not change, nor do the writes of the connection, which an engine
//   lets through as before.
// - Within a caller's transaction, or on a data source that answers 0 (the
//   base), it does nothing.
// - Guards nest.
//
// The guard keeps a borrowed pointer: the data source must outlive it.
#pragma once

class CTvDataSource;
class CTvDataset;

namespace tv {

class ReadTransaction {
public:
    // Asks pSource for a read transaction when it is open and has no
    // transaction running; does nothing for a null pointer.
    explicit ReadTransaction(CTvDataSource* pSource);
    // The same on the dataset's data source (none for a null dataset or a
    // dataset without data source).
    explicit ReadTransaction(CTvDataset* pDataset);
    // Ends the read transaction the guard began.
    ~ReadTransaction();

    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    CTvDataSource* m_pSource = nullptr;  // set while the guard's read transaction runs
};

}  // namespace tv
