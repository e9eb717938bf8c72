// Database sinks and workbooks for the tests of the spreadsheet export: a
// sink factory that records the statements of every connection (and can be
// told to fail), and a reader of the workbooks that the built-in sink
// writes.
#pragma once

#include "afx/Database.h"

#include <string>
#include <vector>

namespace tvtest {

// Installs itself as the database sink factory for its lifetime (restoring
// the one before it) and records every connection it serves.
class RecordingSink {
public:
    struct Connection {
        CString driver;
        CString dataFile;
        std::vector<CString> statements;  // every statement executed, accepted or not
        bool committed = false;
    };

    RecordingSink();
    ~RecordingSink();
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    // Failures to act out: no sink at all; the n-th statement of a
    // connection (from 1) refused; the commit refused. With bWrite the
    // connections also pass their statements on to the built-in workbook
    // sink, so that a file is really written.
    void FailOpen(bool b) { m_failOpen = b; }
    void FailStatement(int n) { m_failStatement = n; }
    void FailCommit(bool b) { m_failCommit = b; }
    void PassToWorkbook(bool b) { m_write = b; }

    const std::vector<Connection>& Connections() const { return m_connections; }
    // The statements of the last connection.
    std::vector<CString> Statements() const;

private:
    friend class RecordingSinkImpl;
    static std::unique_ptr<tv::DatabaseSink> Make(const CString& strDriver, const CString& strDataFile);

    tv::DatabaseSinkFactory m_previous;
    std::vector<Connection> m_connections;
    bool m_failOpen = false;
    int m_failStatement = 0;
    bool m_failCommit = false;
    bool m_write = false;
};

// A worksheet read back: its name and its rows as UTF-8 texts; the first row
// holds the column names.
struct Worksheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
};

// Every worksheet of a workbook file (any extension), in order; empty when
// the file is no workbook.
std::vector<Worksheet> ReadWorkbook(const std::string& path);

// The bytes of a file ("" when it cannot be read).
std::string FileBytes(const std::string& path);

}  // namespace tvtest
