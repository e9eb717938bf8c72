// Database sinks and workbooks for the tests of the spreadsheet export: a
// sink factory that records the statements of every connection (and can be
// told to fail), and a reader of the workbooks that the built-in sink
// writes.
#pragma once

#include "afx/Database.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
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

// An entry of a zip archive: its name and uncompressed bytes.
struct ZipPart {
    std::string name;
    std::string bytes;
    bool bStored = false;  // written without compression
};

// Writes a zip archive of the entries, in order, with GDAL's zip writer
// (not the library's); false when that fails.
bool WriteZip(const std::string& path, const std::vector<ZipPart>& parts);

// The entries of a zip archive as GDAL's zip reader reads them: name and
// uncompressed bytes; empty when it cannot be read.
std::map<std::string, std::string> ReadZip(const std::string& path);

// Each entry's bytes as they lie in the archive (local header, compressed
// bytes and data descriptor), by name; empty when the archive does not
// read.
std::map<std::string, std::string> RawEntries(const std::string& path);

// The parts of a user's workbook as a spreadsheet program writes one: the
// worksheet "Own" with a shared string, a styled number 1000 in C1 and
// C2 beside an empty column B, a formula without a cached value in D1 and
// a column width; the worksheet "Second" with the number 7; a defined name,
// styles, shared strings, document properties (the titles "Own", "Second"
// and "Total" under the headings Worksheets and Named Ranges) and a stored
// binary part.
std::vector<ZipPart> UserWorkbookParts();

// The lists of that workbook that name its worksheets.
extern const char* const kUserWorkbookLists[4];

// ---- files the exports replace ------------------------------------------------

// An access control list as the file system keeps it in the attribute
// "system.posix_acl_access": entries of a tag (1 the owner, 2 a user, 4 the
// owning group, 8 a group, 0x10 the mask, 0x20 others), permissions (4 read,
// 2 write, 1 execute) and an id, in that order of tags.
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
std::string AclValue(const std::vector<AclEntry>& entries);
// The list of a file ("" where it has none); false where the file system
// refuses one.
std::string GetAcl(const std::string& path);
bool SetAcl(const std::string& path, const std::string& value);

// A file an export replaces, laid out before the export, and what the file
// made in its place must be afterwards.
struct ReplacedFileCase {
    const char* what;
    bool bRoot;            // needs root (it gives files to other users)
    mode_t nFolderMode;    // of the folder the file lies in
    mode_t nMode;          // of the file
    uid_t nUid;            // (as root only)
    gid_t nGid;
    std::vector<AclEntry> acl;  // of the file (none when empty)
    mode_t nExpectedMode;
    bool bOwnerKept;       // the old owner and group; else the process's
    bool bAclKept;         // the same list; else none
};
// The cases every export that replaces a file must pass: another user's
// set-user-ID file planted in a sticky folder anyone may write, with a list
// or without, set-ID bits in a folder only the process writes, a list that
// grants a named user access where the owning group has none.
std::vector<ReplacedFileCase> ReplacedFileCases();

// Runs each case that the process may run (the others are skipped with a
// note): writes the old file with make, sets its mode, owner and list,
// runs the export (which must answer 1) and checks the file in its place.
void ExpectReplacedFilesGiveNoOneMore(const std::function<void(const std::string&)>& make,
                                      const std::function<int(const std::string&)>& run);

// A Python that can import openpyxl (to read exported workbooks back), or
// "" where there is none.
std::string PythonWithOpenpyxl();

}  // namespace tvtest
