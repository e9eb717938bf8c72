// One transaction around an operation that writes many records.
//
// An operation that writes many records (an append, a projection pass, an
// overlay, a result writer of an analysis, an import) makes a
// tv::WriteTransaction on the data source it writes into before its record
// loop:
//
//     tv::WriteTransaction trans(pResult->GetDataSource());
//     ... AddNew / SetFieldValue / Update for every record ...
//     // leaving the scope commits (on success, failure and cancel alike)
//
// - When the caller has no transaction open (IsTransStarted() is 0), the
//   data source is writable and open, it begins one of the data source's own
//   (BeginTrans) and commits it when the guard is destroyed or Commit() is
//   called, whatever path the operation leaves by. So what an operation keeps
//   after a failure or a cancel (the records written so far, a result dataset
//   left in place) is kept exactly as without the guard; only the commits are
//   grouped: on a file data source the operation costs one commit instead of
//   one per record.
// - Within a caller's transaction it does nothing: the caller commits or
//   rolls back as before, and its transaction is left open.
// - When the data source cannot begin a transaction (an engine without
//   transactions, a failed BeginTrans), the operation runs as before, each
//   write committing on its own.
// - Guards nest: an inner guard finds the outer one's transaction open and
//   does nothing.
//
// What a crash of the program in the middle of such an operation loses: the
// records this operation wrote and had not committed yet (all of them, when
// the guard holds the only transaction); never what was committed before the
// operation began.
//
// The guard is for operations of the library; it never rolls back. It keeps a
// borrowed pointer: the data source must outlive the guard.
#pragma once

class CTvDataSource;
class CTvDataset;

namespace tv {

class WriteTransaction {
public:
    // Begins a transaction of pSource when it is open, writable and has none
    // running; does nothing for a null pointer.
    explicit WriteTransaction(CTvDataSource* pSource);
    // The same on the dataset's data source (none for a null dataset or a
    // dataset without data source).
    explicit WriteTransaction(CTvDataset* pDataset);
    // Commits the transaction the guard began, when still running.
    ~WriteTransaction();

    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // True when the guard began the transaction and has not committed it yet.
    bool IsOwn() const { return m_pSource != nullptr; }
    // Commits the transaction the guard began now (at most once; later calls
    // and the destructor then do nothing). Answers false when the data source
    // still reports a transaction running after the commit; true otherwise,
    // also when there was nothing to commit. A commit that fails is reported
    // by the engine.
    bool Commit();

private:
    CTvDataSource* m_pSource = nullptr;  // set while the guard's own transaction runs
};

}  // namespace tv
