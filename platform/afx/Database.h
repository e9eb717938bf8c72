// A database connection in the manner of MFC's CDatabase, for the statements
// that the library issues to write tables into a data file (the recordset's
// spreadsheet export).
//
// There is no ODBC here. A connection hands its statements to a sink, made
// for the connection's driver and data file when it opens:
//  - the connect text only names the driver: its first pair, "DRIVER={...}";
//    every other pair is kept as given and not read;
//  - the data file is an argument of its own (OpenEx's third), so that no
//    character of a file name can change the connection;
//  - the sink reads the statements (see afx/DatabaseStatement.h for their two
//    shapes) and keeps what they make until the connection is closed: Close()
//    writes it into the data file at once, and a connection destroyed while
//    still open (a statement failed, an exception ended the work) discards it,
//    leaving the data file as it was.
//
// Built in is one driver, "MICROSOFT EXCEL DRIVER (*.XLS)" (case ignored),
// which writes Office Open XML workbooks whatever the file's extension:
// "Create Table" adds a worksheet (to the workbook when the file exists, to
// a new workbook otherwise) with a header row of the column names, "insert
// into" a row below it (NULL leaves a cell empty). A worksheet of the same
// name (case ignored) refuses the table. Number columns hold numbers, text
// columns texts (the library's GBK text as UTF-8, inline in the worksheet).
// Adding to an existing workbook changes nothing of it but the lists that
// must name the new worksheet (the content types, the workbook part and
// its relationships, the document properties' titles): every other part of
// its package (the other worksheets, styles, shared strings, charts,
// drawings, defined names) stays byte for byte. A new workbook holds the
// new worksheets only. The workbook written takes the data file's place
// only once it reads back as written (a full file system or a file size
// limit fails the close instead: "the workbook was not written whole"),
// with what the data file let whom do, and only while the data file is the
// one the open read, or nothing lies at its name where there was nothing: a
// workbook another program saved there meanwhile is kept, and the close
// fails saying so (afx/DataSourceFiles.h: FileReplacement). A connection
// whose data file cannot be opened because the
// process or the system is out of descriptors or memory opens all the
// same and refuses every statement with that reason.
//
// Tests and clients may put a sink factory of their own in place of the
// built-in one (tv::SetDatabaseSinkFactory).
#pragma once

#include "afx/AfxString.h"
#include "afx/Exceptions.h"
#include "afx/Object.h"

#include <memory>

// A failure of a database statement; thrown as a heap pointer like every
// MFC exception.
class CDBException : public CException {
    DECLARE_DYNAMIC(CDBException)
public:
    explicit CDBException(const CString& strError = CString()) : m_strError(strError) {}
    CString Describe() const override { return m_strError; }
    CString m_strError;
};

[[noreturn]] void AfxThrowDBException(const CString& strError);

namespace tv {

// Where the statements of a connection go.
class DatabaseSink {
public:
    virtual ~DatabaseSink() = default;
    // Runs one statement; FALSE when it is refused (it then changes nothing).
    virtual BOOL Execute(const CString& strSQL) = 0;
    // Writes what the statements made into the data file; FALSE when that
    // fails (the data file is then as it was). Called at most once; a sink
    // destroyed without it discards its work.
    virtual BOOL Commit() = 0;
    // Why the last Execute or Commit answered FALSE, in words ("" when the
    // sink does not say).
    virtual CString LastError() const { return CString(); }
};

// Makes the sink of a driver for a data file, or null when the driver is
// unknown or the data file cannot be opened (it then changes nothing).
typedef std::unique_ptr<DatabaseSink> (*DatabaseSinkFactory)(const CString& strDriver, const CString& strDataFile);

// Puts a factory in place of the built-in one (null restores the built-in
// one) and answers the factory it replaces (null for the built-in one).
DatabaseSinkFactory SetDatabaseSinkFactory(DatabaseSinkFactory pfnFactory);

// The built-in sink of the Excel driver, whatever factory is installed.
// Where it cannot open the data file it says why (SetSinkRefusal).
std::unique_ptr<DatabaseSink> MakeWorkbookSink(const CString& strDataFile);

// Why a sink cannot be made for the data file: a factory that answers null
// may say so first, for the OpenEx it serves (on the calling thread).
void SetSinkRefusal(const CString& strWhy);

// Where OpenEx reports a data file that its driver refuses: the data file
// and the driver's reason. The platform layer keeps no log of its own: the
// library puts its report in place when it loads, which logs the refusal
// (31336 at level 4, unit "CDatabase"). Null reports nowhere. Answers the
// report it replaces.
typedef void (*DatabaseRefusalReport)(const CString& strDataFile, const CString& strWhy);
DatabaseRefusalReport SetDatabaseRefusalReport(DatabaseRefusalReport pfnReport);

// The driver named by a connect text: the braces' content of a leading
// "DRIVER={...}" pair (blanks before it and the key's case ignored); "" when
// the text does not begin with one.
CString ConnectDriver(const CString& strConnect);

}  // namespace tv

class CDatabase : public CObject {
    DECLARE_DYNAMIC(CDatabase)
public:
    enum DbOpenOptions {
        openExclusive = 0x0001,
        openReadOnly = 0x0002,
        useCursorLib = 0x0004,
        noOdbcDialog = 0x0008,
        forceOdbcDialog = 0x0010
    };

    CDatabase() = default;
    // Discards the work of a connection that is still open.
    ~CDatabase() override;
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Opens a connection to the data file through the driver that the
    // connect text names. The options are kept (no dialog is ever shown).
    // FALSE when the connection is already open, no sink serves the driver
    // or the sink cannot open the data file; the last two are reported
    // with the driver's reason (tv::SetDatabaseRefusalReport).
    BOOL OpenEx(const char* lpszConnectString, DWORD dwOptions, const char* lpszDataFile);
    BOOL IsOpen() const { return m_pSink != nullptr; }
    const CString& GetConnect() const { return m_strConnect; }
    DWORD GetOptions() const { return m_dwOptions; }

    // Runs a statement; throws a CDBException when the connection is not
    // open or the sink refuses the statement (its m_strError is the sink's
    // reason when it gives one).
    void ExecuteSQL(const char* lpszSQL);
    // Writes the statements' work into the data file and closes the
    // connection; throws a CDBException (with the sink's reason) when the
    // data file cannot be written (the connection is closed then too, the
    // file as it was).
    // Nothing happens when the connection is not open.
    void Close();

private:
    std::unique_ptr<tv::DatabaseSink> m_pSink;
    CString m_strConnect;
    DWORD m_dwOptions = 0;
};
