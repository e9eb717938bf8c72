#include "engines/sqlite/TvSqliteDataSource.h"

#include "datamodel/TvMetadata.h"
#include "engines/sqlite/TvSqliteDatasetRaster.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteFileWatch.h"
#include "engines/sqlite/TvSqliteRecordset.h"
#include "engines/sqlite/TvSqliteUtil.h"
#include "engines/sqlite/TvSqliteVfs.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvToolkit.h"
#include "afx/DataSourceFiles.h"
#include "afx/Mbcs.h"
#include "afx/TextUtf8.h"
#include "afx/WinApi.h"
#include "datamodel/TvNameRules.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

using tv::sqlite::ConnectFile;
using tv::sqlite::ConnectReadOnly;
using tv::sqlite::Exec;
using tv::sqlite::HasCatalogue;
using tv::sqlite::QuoteName;
using tv::sqlite::Savepoint;
using tv::sqlite::Statement;

namespace {

const char* const kUnit = "TvSqliteDataSource";

const char* const kCatalogue =
    "CREATE TABLE TvDataSourceInfo ("
    " Id INTEGER PRIMARY KEY CHECK (Id = 1),"
    " Description TEXT, DistanceUnit INTEGER, CoordinateUnit INTEGER, CoordinateSystem INTEGER,"
    " Version INTEGER, Projection TEXT, CoordSys TEXT, Grouped INTEGER);"
    "INSERT INTO TvDataSourceInfo (Id) VALUES (1);"
    "CREATE TABLE TvDatasets ("
    " DatasetID INTEGER PRIMARY KEY, Name TEXT NOT NULL, ParentID INTEGER NOT NULL DEFAULT 0,"
    " TableName TEXT NOT NULL DEFAULT '', Description TEXT, Type INTEGER NOT NULL DEFAULT 0,"
    " BoundsLeft REAL, BoundsTop REAL, BoundsRight REAL, BoundsBottom REAL, BoundsFromRecords INTEGER,"
    " IndexedLeft REAL, IndexedTop REAL, IndexedRight REAL, IndexedBottom REAL,"
    " MinZ REAL, MaxZ REAL, ExtremumValid INTEGER, ElementCount INTEGER, RecordCount INTEGER,"
    " NextID INTEGER, Options INTEGER, Style INTEGER, Charset INTEGER, EncType INTEGER, Zipped INTEGER,"
    " Pyramid INTEGER, TolFuzzy REAL, TolDangle REAL, TolNodeSnap REAL, TolSmallPolygon REAL, TolGrain REAL,"
    " IndexType INTEGER, IndexLevel INTEGER, IndexText1 TEXT, IndexText2 TEXT, IndexTileWidth REAL,"
    " IndexTileHeight REAL, IndexCenterX REAL, IndexCenterY REAL, IndexGrid1 REAL, IndexGrid2 REAL,"
    " IndexGrid3 REAL, IndexExtra REAL, IndexExtraN INTEGER, RTree INTEGER,"
    " DateCreated REAL, DateUpdated REAL);"
    "CREATE TABLE TvFields ("
    " DatasetID INTEGER NOT NULL, Ordinal INTEGER NOT NULL, Name TEXT NOT NULL, Type INTEGER, Size INTEGER,"
    " Attributes INTEGER, Required INTEGER, AllowZeroLength INTEGER, CollatingOrder INTEGER,"
    " ForeignName TEXT, DefaultValue TEXT, ValidationRule TEXT, ValidationText TEXT,"
    " SystemMark INTEGER, Updatable INTEGER, PRIMARY KEY (DatasetID, Ordinal));";

bool StartsWithNoCase(const CString& s, const char* prefix)
{
    const CString p(prefix);
    return s.GetLength() >= p.GetLength() && s.Left(p.GetLength()).CompareNoCase(p) == 0;
}

// "; <SQLite's message> (SQLite <code>)" of the SQLite failure met last, or
// nothing when none is pending.
CString SqliteReason()
{
    tv::sqlite::Failure f;
    return tv::sqlite::TakeLastFailure(f) ? "; " + tv::sqlite::FailureText(f) : CString();
}

// A stored name as the log shows it: bytes that are no GBK text, control
// bytes, the backslash and the double quote are written as \xNN, so that
// the log item is text and names the bytes exactly.
CString ShownName(const CString& strName)
{
    const char* charset = tv::IconvNameOfCodePage(CP_ACP);
    const char* p = strName.GetString();
    const char* end = p + strName.GetLength();
    std::string out;
    while (p < end) {
        const size_t n = tv::CharLen(p, end);
        const unsigned char b = static_cast<unsigned char>(*p);
        std::string wide;
        const bool plain = n == 2 || (b >= 0x20 && b < 0x7F && b != '\\' && b != '"');
        if (plain && tv::ConvertCharset(charset, "WCHAR_T", std::string(p, n), wide)) {
            out.append(p, n);
        } else {
            for (size_t k = 0; k < n; ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(p[k])));
                out += hex;
            }
        }
        p += n;
    }
    return CString(out);
}

// The log text of a stored name that the name rules refuse: which name, the
// id of the rule's message and the reason in words (the rule's own message
// speaks of making a dataset or field, which an open does not).
CString RefusedNameDetail(const CString& strWhat, int nCode)
{
    const char* why = "not allowed";
    switch (nCode) {
    case CTvDataSource::neEmpty: why = "the name is empty"; break;
    case CTvDataSource::neTooLong: why = "longer than 30 bytes"; break;
    case CTvDataSource::neBadCharacter: why = "a character that is not allowed, or bytes that are no GBK text"; break;
    case CTvDataSource::neLeadingDigit: why = "begins with a digit or an underscore"; break;
    case CTvDataSource::neReserved: why = "a reserved word"; break;
    default: break;
    }
    CString detail;
    detail.Format("%s: %u %s", strWhat.GetString(), tv::NameRuleMessage(nCode), why);
    return detail;
}

// The data source's name for a database file named relative to the working
// folder: made absolute against the folder it is opened in, so that what is
// resolved against the data source's name later (the names of its linked
// images) does not depend on the working folder of that moment. The
// in-memory name stays as it is.
CString OpenedName(const CString& strPath)
{
    if (strPath.IsEmpty() || strPath == ":memory:" || strPath[0] == '/')
        return strPath;
    char buf[4096];
    if (!::getcwd(buf, sizeof buf))
        return strPath;
    return CTvToolkit::GetAbsolutePath(tv::FromFileSystemPath(buf) + "/", strPath);
}

}  // namespace

CTvSqliteDataSource::CTvSqliteDataSource(CTvDataSourceStorage::Type nKind) { m_nEngineType = nKind; }

CTvSqliteDataSource::~CTvSqliteDataSource() { Close(); }

// ---------------------------------------------------------------------------
// Test hooks
// ---------------------------------------------------------------------------
void CTvSqliteDataSource::FailOperation(const char* pszOperation, int nTimes, int nAfter)
{
    if (!pszOperation || nTimes == 0)
        return;
    m_failures[pszOperation] = Failure{nTimes < 0 ? -1 : nTimes, nAfter > 0 ? nAfter : 0};
}

void CTvSqliteDataSource::ClearFailures() { m_failures.clear(); }

void CTvSqliteDataSource::NoteStore(const CTvRecordset& rs, long nID)
{
    if (!m_bRecordStores)
        return;
    const CTvDataset* ds = rs.GetDataset();
    m_stores.push_back({ds ? ds->GetName() : CString(), nID, rs.m_lEngineParam1, rs.m_lEngineParam2,
                        rs.m_dEarthRadius});
}

bool CTvSqliteDataSource::TakeFailure(const char* pszOperation)
{
    if (m_failures.empty())
        return false;
    auto it = m_failures.find(pszOperation);
    if (it == m_failures.end())
        return false;
    if (it->second.nAfter > 0) {
        --it->second.nAfter;
        return false;
    }
    if (it->second.nTimes > 0 && --it->second.nTimes == 0)
        m_failures.erase(it);
    return true;
}

void CTvSqliteDataSource::NoteQuery(CDatasetVector& dataset, const CTvQueryDef& def)
{
    ++m_nQueries;
    if (m_queryObserver)
        m_queryObserver(dataset, def);
}

tv::sqlite::Statement* CTvSqliteDataSource::Prepared(const CString& strSql)
{
    if (!m_db)
        return nullptr;
    auto it = m_statements.find(strSql.Str());
    if (it == m_statements.end()) {
        std::unique_ptr<Statement> st(new Statement(m_db, strSql));
        if (!st->Ok())
            return nullptr;
        it = m_statements.emplace(strSql.Str(), std::move(st)).first;
    }
    it->second->Reset();
    // A kept statement starts afresh: an earlier failure is not its own.
    tv::sqlite::ForgetFailure();
    return it->second.get();
}

std::unique_ptr<Statement> CTvSqliteDataSource::TakeQueryStatement(const CString& strSql,
                                                                    std::shared_ptr<tv::sqlite::ColumnSet>& columns,
                                                                    int& nRuns, QueryStatement*& slot)
{
    std::unique_ptr<Statement> st;
    columns.reset();
    nRuns = 0;
    slot = nullptr;
    if (!m_db)
        return st;
    auto it = m_queryStatements.find(strSql.Str());
    if (it == m_queryStatements.end()) {
        if (m_queryStatements.size() >= kMaxQueryStatements) {
            // The least recently used text that no recordset holds goes.
            auto oldest = m_queryStatements.end();
            for (auto i = m_queryStatements.begin(); i != m_queryStatements.end(); ++i)
                if (i->second.nOut == 0 && (oldest == m_queryStatements.end() || i->second.nUse < oldest->second.nUse))
                    oldest = i;
            if (oldest != m_queryStatements.end())
                m_queryStatements.erase(oldest);
        }
        it = m_queryStatements.emplace(strSql.Str(), QueryStatement()).first;
    }
    QueryStatement& q = it->second;
    nRuns = q.nRuns;
    if (q.nRuns < 1000)
        ++q.nRuns;
    q.nUse = ++m_nQueryUses;
    if (q.st) {
        st = std::move(q.st);
        columns = q.columns;
        // A kept statement starts afresh: an earlier failure is not its own.
        tv::sqlite::ForgetFailure();
    } else {
        // None kept yet, or the kept one steps for another recordset: a
        // statement of this recordset's own.
        st.reset(new Statement(m_db, strSql));
        if (!st->Ok())
            return nullptr;
    }
    ++q.nOut;
    slot = &q;
    return st;
}

void CTvSqliteDataSource::ReturnQueryStatement(QueryStatement* slot, std::unique_ptr<Statement> st,
                                               std::shared_ptr<tv::sqlite::ColumnSet> columns)
{
    if (!slot)
        return;
    --slot->nOut;
    if (!st || !m_db)
        return;
    // The kept one is back already (two recordsets ran the text at once):
    // this one goes.
    if (slot->st)
        return;
    st->Reset();
    slot->st = std::move(st);
    if (columns)
        slot->columns = std::move(columns);
}

void CTvSqliteDataSource::ForgetStatements()
{
    ReleaseReadAnchor();
    m_pReadAnchor.reset();
    m_queryStatements.clear();
    m_statements.clear();
}

// ---------------------------------------------------------------------------
// The read transaction of an analysis
// ---------------------------------------------------------------------------
int CTvSqliteDataSource::BeginReadTrans()
{
    if (!m_db || m_bTransStarted)
        return 0;
    if (m_nReadDepth++ == 0)
        ++m_nReadScopes;
    return 1;
}

void CTvSqliteDataSource::EndReadTrans()
{
    if (m_nReadDepth > 0 && --m_nReadDepth == 0)
        ReleaseReadAnchor();
}

void CTvSqliteDataSource::HoldReadAnchor()
{
    // Inside a transaction (the client's, or a write's savepoint) the reads
    // share it already.
    if (m_nReadDepth <= 0 || m_bTransStarted || !sqlite3_get_autocommit(m_db) || tv::sqlite::HoldsRead(m_db))
        return;
    // A watched file is looked at before the analysis' first read (and
    // opened afresh when another program changed it), so that the anchor
    // holds on the connection the analysis then reads.
    if (m_pFileWatch && !m_pFileWatch->LookInAnalysis())
        return;
    if (!m_bCanAnchor)
        return;
    if (!m_pReadAnchor) {
        m_pReadAnchor.reset(new Statement(m_db, "SELECT Id FROM TvDataSourceInfo"));
        if (!m_pReadAnchor->Ok()) {
            m_pReadAnchor.reset();
            m_bCanAnchor = false;
            return;
        }
    }
    // On its row, the statement holds the read transaction open.
    if (m_pReadAnchor->Step() == SQLITE_ROW)
        tv::sqlite::HoldRead(m_db, m_pReadAnchor.get());
    else
        m_pReadAnchor->Reset();
}

void CTvSqliteDataSource::ReleaseReadAnchor()
{
    if (m_db)
        tv::sqlite::LetGoRead(m_db);
}

void CTvSqliteDataSource::AddStream(CTvSqliteRecordset* p) { m_streams.push_back(p); }

void CTvSqliteDataSource::RemoveStream(CTvSqliteRecordset* p)
{
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (m_streams[i] == p) {
            m_streams.erase(m_streams.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void CTvSqliteDataSource::DetachStreams(const CTvSqliteDatasetVector* pDataset)
{
    if (m_streams.empty())
        return;
    // Keeping its records takes a recordset off the list.
    std::vector<CTvSqliteRecordset*> streams(m_streams);
    for (CTvSqliteRecordset* p : streams)
        if (!pDataset || p->Reads(pDataset))
            p->Keep();
}

void CTvSqliteDataSource::AddPendingRTree(CTvSqliteDatasetVector* p) { m_pendingRTree.push_back(p); }

void CTvSqliteDataSource::RemovePendingRTree(CTvSqliteDatasetVector* p)
{
    for (size_t i = 0; i < m_pendingRTree.size(); ++i) {
        if (m_pendingRTree[i] == p) {
            m_pendingRTree.erase(m_pendingRTree.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

CTvSqliteDatasetVector* CTvSqliteDataSource::FindDatasetByTable(const CString& strTable) const
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        auto* p = dynamic_cast<CTvSqliteDatasetVector*>(m_datasets.GetAt(i));
        if (!p)
            continue;
        if (p->m_strStoreTable == strTable)
            return p;
        for (CTvSqliteDatasetVector* sub : p->m_pOwnedSub)
            if (sub && sub->m_strStoreTable == strTable)
                return sub;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------
bool CTvSqliteDataSource::OpenDatabase(const CString& strPath, bool bCreate, unsigned long nOptions)
{
    const char* op = bCreate ? "Create" : "Open";
    // The file a create makes: a create that fails removes it, and nothing
    // else (never what its name reaches by then).
    tv::OwnFile made;
    // What went wrong goes to the log under the engine's id, with the path
    // and the operation (and SQLite's message where SQLite refused).
    auto refuse = [&](UINT nEngineId, const CString& strWhy) {
        CString detail;
        detail.Format("%s (%s)", strPath.GetString(), op);
        if (!strWhy.IsEmpty())
            detail += ": " + strWhy;
        LogDetail(nEngineId, detail, kUnit);
        tv::UnregisterDataSourceFile(m_nFileKey);
        m_nFileKey = 0;
        made.Remove();
        return false;
    };
    if (strPath.IsEmpty())
        return refuse(IDS_TVSQLITE_FILE_UNUSABLE, "no path");
    const bool bMemory = strPath == ":memory:";
    CString path = strPath;
    // SQLite reads a name beginning with "file:" as a URI whose parameters
    // change how the database is opened; a data source name is a path.
    if (!bMemory && StartsWithNoCase(path, "file:"))
        path = "./" + path;

    int flags = 0;
    if (bMemory) {
        flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else if (bCreate) {
        if (CTvToolkit::IsFileExisted(path) || GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES)
            return refuse(IDS_TVSQLITE_FILE_EXISTS, CString());  // never overwrite a file
        // The engine makes the file (below); SQLite only opens it.
        flags = SQLITE_OPEN_READWRITE;
    } else {
        if (!CTvToolkit::IsFileExisted(path))
            return refuse(IDS_TVSQLITE_FILE_MISSING, CString());
        // SQLite would wait for ever to read a pipe, or read a device's
        // bytes: only a regular file is opened as a data source.
        if (!tv::IsRegularFile(tv::FileSystemPath(path)))
            return refuse(IDS_TVSQLITE_FILE_UNUSABLE, "not a regular file");
        flags = (nOptions & OptionReadOnly) ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    }

    // SQLite takes UTF-8 file names; the path is narrow text.
    std::string fsPath = tv::FileSystemPath(path);
    if (!bMemory && !bCreate && !(flags & SQLITE_OPEN_READONLY)) {
        // A read-write open follows a symbolic link in a sticky folder that
        // others may write (one like /tmp) only where the system would with
        // fs.protected_symlinks set, and hands SQLite the name so resolved
        // (SQLite would follow every link of the name itself).
        std::string last, folder;
        bool bRefusedLink = false;
        const int held = tv::OpenFolderOfName(fsPath, true, last, &folder, &bRefusedLink);
        if (held < 0 && bRefusedLink)
            return refuse(IDS_TVSQLITE_FILE_UNUSABLE, tv::kSharedLinkReason);
        if (held >= 0) {
            ::close(held);
            fsPath = folder + (folder == "/" ? "" : "/") + last;
        }
    }
    if (bCreate && !bMemory) {
        // A create makes its empty file itself, exclusively, in the folder
        // it looks at the name in (holding that folder); SQLite then opens
        // the name, and the create goes on only with the file it made. So
        // another process that points a link in the name elsewhere (at
        // another file of that name) makes the create fail, and the failure
        // removes only the file the create made. Where the file cannot be
        // made, SQLite's open of the name fails and says why.
        // The name is resolved as every file the library makes at a
        // caller's name is: a link in a sticky folder that others may write
        // is followed only where the system would follow it, so that the
        // create makes nothing where another user's link points.
        const char* pszWhy = nullptr;
        const int fd = made.Make(fsPath, O_RDWR, 0644, &pszWhy);
        if (fd >= 0)
            ::close(fd);
        else if (errno == EEXIST)
            return refuse(IDS_TVSQLITE_FILE_EXISTS, CString());
        else if (pszWhy)
            return refuse(IDS_TVSQLITE_FILE_UNUSABLE, pszWhy);
    }
    // The file is the program's data source file from before SQLite opens
    // it: no other call of the library writes it from then on.
    if (!bMemory)
        m_nFileKey = tv::RegisterDataSourceFile(fsPath, !(flags & SQLITE_OPEN_READONLY));
    auto connect = [&](const std::string& strName, int nFlags) {
        CString why;
        m_db = ConnectFile(strName, nFlags, why);
        return why;
    };
    auto disconnect = [this]() {
        ForgetStatements();
        sqlite3_close(m_db);
        m_db = nullptr;
    };
    if (bCreate && !bMemory && m_createObserver)
        m_createObserver();
    CString failed;
    bool ok = false;
    if (flags & SQLITE_OPEN_READONLY) {
        // A file read in SQLite's immutable mode gets its watch.
        ok = ConnectFileReadOnly(fsPath, path, failed);
        if (!ok && !failed.IsEmpty())
            return refuse(IDS_TVSQLITE_FILE_UNUSABLE, failed);
    } else {
        failed = connect(fsPath, flags);
        if (!failed.IsEmpty())
            return refuse(IDS_TVSQLITE_FILE_UNUSABLE, failed);
        struct stat opened;
        if (bCreate && !bMemory && !(tv::sqlite::MainFileStat(m_db, opened) && made.Is(opened.st_dev, opened.st_ino))) {
            disconnect();
            return refuse(IDS_TVSQLITE_FILE_UNUSABLE, "another process changed what the name reaches: SQLite "
                                                      "would open a file this create did not make");
        }
        // A file that is not a data source of this engine belongs to another
        // program: nothing may be written to it. The catalogue is checked
        // first, with a plain read and before any setting that stays with the
        // file (the journal mode), so a refused open leaves the file as it was
        // and, closing the only connection, leaves no -wal or -shm file
        // behind.
        ok = bCreate || bMemory ? CreateCatalogue() : HasCatalogue(m_db);
    }
    tv::sqlite::Failure f;
    const bool sqliteFailed = !ok && tv::sqlite::TakeLastFailure(f);
    // A read-write open of a file that SQLite opens for reading only (the
    // file, or the folder its write-ahead log and shared-memory file go to,
    // cannot be written by this program, or lies on a file system mounted
    // read-only) would answer every write with a failure: it is refused,
    // and the log says that a read-only open reads the file when one does.
    const bool bReadOnlyMount =
        !bCreate && !bMemory && !(flags & SQLITE_OPEN_READONLY) && tv::sqlite::OnReadOnlyFileSystem(fsPath);
    if (!bCreate && !bMemory && !(flags & SQLITE_OPEN_READONLY) &&
        (bReadOnlyMount || (ok ? sqlite3_db_readonly(m_db, "main") == 1
                               : sqliteFailed && (f.code & 0xFF) == SQLITE_READONLY))) {
        disconnect();
        tv::sqlite::ReadOnlyConnection conn;
        tv::sqlite::FileStamp stamp;
        CString probeWhy;
        sqlite3* probe = ConnectReadOnly(fsPath, m_nFileKey, conn, stamp, probeWhy);
        tv::sqlite::ForgetFailure();
        if (probe)
            sqlite3_close(probe);
        if (probe || ok) {
            CString why = bReadOnlyMount ? "the file cannot be written: it lies on a file system mounted read-only"
                                         : "the file cannot be written (SQLite opens it for reading only: the file "
                                           "or its folder cannot be written by this program)";
            if (probe)
                why += "; a read-only open can read it";
            if (sqliteFailed)
                why += "; " + tv::sqlite::FailureText(f);
            return refuse(IDS_TVSQLITE_FILE_UNUSABLE, why);
        }
    }
    if (!ok) {
        // A file SQLite cannot read (a folder that cannot be written, a lock,
        // a read error) is named by SQLite's reason; one that is no SQLite
        // database or lacks the catalogue is no data source of this engine.
        CString why = bCreate || bMemory                         ? "the catalogue cannot be written"
                      : sqliteFailed && f.code != SQLITE_NOTADB ? "SQLite cannot read the file"
                                                                 : "not a data source of this engine";
        if (sqliteFailed)
            why += "; " + tv::sqlite::FailureText(f);
        disconnect();
        return refuse(IDS_TVSQLITE_FILE_UNUSABLE, why);
    }
    if (m_connectObserver)
        m_connectObserver();
    // Write-ahead logging: a commit appends to the log without waiting for
    // the disk, and every committed transaction survives a crash of the
    // program (only a crash of the machine may lose the last ones). Appending
    // outside a transaction then costs little more than inside one. The mode
    // stays with the file; a read-only open leaves the file as it is.
    if (!bMemory && !(flags & SQLITE_OPEN_READONLY))
        Exec(m_db, "PRAGMA journal_mode=WAL");
    // A read transaction held across an analysis blocks no other connection
    // in memory and in write-ahead-log mode only (in the rollback modes a
    // reader keeps writers of other connections from committing).
    m_bCanAnchor = bMemory;
    if (!bMemory) {
        TuneFileConnection(m_pFileWatch && m_pFileWatch->Immutable());
        // A file made now is known by itself as well.
        tv::RefreshDataSourceFile(m_nFileKey);
    }
    return true;
}

void CTvSqliteDataSource::TuneFileConnection(bool bImmutable)
{
    // A file read in immutable mode is read statement by statement: the
    // watch may replace its connection (though never within an analysis,
    // once it looked at the file before the analysis' first read).
    // A file with other names read on a connection of each run: the anchor
    // keeps the connection of the analysis' first run for all of them.
    m_bCanAnchor = m_pFileWatch && m_pFileWatch->ThroughLog();
    if (!bImmutable && !m_bCanAnchor) {
        Statement mode(m_db, "PRAGMA journal_mode");
        m_bCanAnchor = mode.Ok() && mode.Step() == SQLITE_ROW && mode.ColumnText(0).CompareNoCase("wal") == 0;
    }
    Exec(m_db, "PRAGMA synchronous=NORMAL");
    // A page cache of up to 256 MiB (it grows only as pages are read): a
    // large transaction (a bulk append) keeps its pages in memory instead
    // of spilling and rewriting them, and an analysis that reads a large
    // network by ID again and again (allocation's result lines, say)
    // finds its pages there instead of reading each of them anew.
    Exec(m_db, "PRAGMA cache_size=-262144");
    // Pages are read with plain reads, never through a memory map of the
    // file: a read error of the disk, or another program cutting the
    // file short, then fails the statement that reads the page instead
    // of ending the program with a bus error.
    Exec(m_db, "PRAGMA mmap_size=0");
    // Every write outside a client's transaction commits on its own
    // (nothing acknowledged is held back in memory), so commits must be
    // cheap: the log is copied into the file only every 8192 pages
    // (32 MiB) instead of every 1000, which spares most of the disk
    // syncs a copy costs. Closing the data source copies what is left.
    Exec(m_db, "PRAGMA wal_autocheckpoint=8192");
    // The file's data version as the catalogue is read: a change that
    // another connection commits from now on is seen (FileGeneration).
    Statement version(m_db, "PRAGMA data_version");
    if (version.Ok() && version.Step() == SQLITE_ROW)
        m_nDataVersion = version.ColumnInt(0);
}

uint64_t CTvSqliteDataSource::FileGeneration()
{
    if (!m_db || m_nDataVersion < 0)
        return m_nFileGeneration;
    // (A file read through connections of their own, one for each run: the
    // watch counts the generation up as the run reads another state.)
    Statement* st = Prepared("PRAGMA data_version");
    if (st && st->Step() == SQLITE_ROW && !(m_pFileWatch && m_pFileWatch->ThroughLog())) {
        const int64_t version = st->ColumnInt(0);
        if (version != m_nDataVersion) {
            m_nDataVersion = version;
            ++m_nFileGeneration;
        }
    }
    if (st)
        st->Reset();
    return m_nFileGeneration;
}

bool CTvSqliteDataSource::CreateCatalogue()
{
    Savepoint sp(m_db);
    if (!sp.Ok() || !Exec(m_db, kCatalogue))
        return false;
    return sp.Commit();
}

bool CTvSqliteDataSource::LoadDataSourceInfo()
{
    Statement st(m_db,
                 "SELECT Description, DistanceUnit, CoordinateUnit, CoordinateSystem, Version, Projection, "
                 "CoordSys, Grouped FROM TvDataSourceInfo WHERE Id = 1");
    if (!st.Ok() || st.Step() != SQLITE_ROW)
        return false;
    m_info = CElemDataSourceInfo();
    m_info.SetDescription(st.ColumnText(0));
    if (!st.ColumnIsNull(1))
        m_info.SetDistanceUnit(static_cast<long>(st.ColumnInt(1)));
    if (!st.ColumnIsNull(2))
        m_info.SetCoordinateUnit(static_cast<long>(st.ColumnInt(2)));
    if (!st.ColumnIsNull(3))
        m_info.SetCoordinateSystem(static_cast<long>(st.ColumnInt(3)));
    if (!st.ColumnIsNull(4))
        m_info.SetVersion(static_cast<long>(st.ColumnInt(4)));
    m_info.SetProjectionString(st.ColumnText(5));
    const CString coordSys = st.ColumnText(6);
    if (!coordSys.IsEmpty()) {
        CTvPJCoordSys cs;
        if (cs.FromXML(coordSys)) {
            m_coordSys = cs;
            m_coordSys.Create();
        }
    }
    m_bGrouped = static_cast<int>(st.ColumnInt(7));
    m_info.SetModifiedFlag(0);
    return true;
}

bool CTvSqliteDataSource::SaveDataSourceInfo()
{
    Statement st(m_db,
                 "UPDATE TvDataSourceInfo SET Description = ?1, DistanceUnit = ?2, CoordinateUnit = ?3, "
                 "CoordinateSystem = ?4, Version = ?5, Projection = ?6, CoordSys = ?7, Grouped = ?8 WHERE Id = 1");
    if (!st.Ok())
        return false;
    st.BindText(1, m_info.GetDescription());
    st.BindInt(2, m_info.GetDistanceUnit());
    st.BindInt(3, m_info.GetCoordinateUnit());
    st.BindInt(4, m_info.GetCoordinateSystem());
    st.BindInt(5, m_info.GetVersion());
    st.BindText(6, m_info.GetProjectionString());
    st.BindText(7, m_coordSys.ToXML(20050301));
    st.BindInt(8, m_bGrouped);
    if (!st.Run())
        return false;
    m_info.SetModifiedFlag(0);
    return true;
}

bool CTvSqliteDataSource::LoadCatalogue()
{
    std::vector<long> ids;
    {
        Statement st(m_db, "SELECT DatasetID FROM TvDatasets WHERE ParentID = 0 ORDER BY DatasetID");
        if (!st.Ok())
            return false;
        // A list cut short (another program's lock outlasted the wait, a
        // read error) is no catalogue: the open fails instead of answering
        // fewer datasets than the file holds.
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW)
            ids.push_back(static_cast<long>(st.ColumnInt(0)));
        if (rc != SQLITE_DONE)
            return false;
    }
    for (long id : ids) {
        CTvDataset* p = IsRasterRow(id) ? LoadRasterDataset(id) : LoadDataset(id);
        if (!p)
            return false;
        m_datasets.Add(p);
    }
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (auto* p = dynamic_cast<CTvSqliteDatasetVector*>(m_datasets.GetAt(i)))
            if (p->HasFlag(kTileCompanionFlag))
                AttachTileCompanion(p, false);
    return true;
}

void CTvSqliteDataSource::ReportRefusedNames()
{
    // Files written before the rules were as strict as they are now may hold
    // names the rules refuse. They are reported, not repaired: the data
    // source opens, and a client finds the dataset or field by the stored
    // name (and can rename it).
    auto report = [this](const CString& strWhat) { LogDetail(IDS_TVSQLITE_NAME_REFUSED, strWhat, kUnit); };
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        CTvDataset* ds = m_datasets.GetAt(i);
        if (!ds)
            continue;
        CString what;
        if (const int code = tv::NameRuleCode(ds->GetName())) {
            what.Format("dataset \"%s\"", ShownName(ds->GetName()).GetString());
            report(RefusedNameDetail(what, code));
        }
        auto* p = dynamic_cast<CTvSqliteDatasetVector*>(ds);
        if (!p)
            continue;
        // The user fields of the dataset and of its sub-datasets, which a
        // client may have added to too (the fields of a network's nodes);
        // the system fields are the engine's own.
        CTvSqliteDatasetVector* owners[] = {p, p->m_pOwnedSub[0], p->m_pOwnedSub[1]};
        for (CTvSqliteDatasetVector* owner : owners) {
            if (!owner)
                continue;
            const CTvFieldInfos& fields = owner->m_fields;
            for (int k = 0; k < fields.GetSize(); ++k) {
                const CTvFieldInfo& f = fields[k];
                if (f.IsSystemField())
                    continue;
                const int code = tv::NameRuleCode(f.m_strName);
                if (!code)
                    continue;
                const CString field = ShownName(f.m_strName);
                what.Format("field \"%s\" of dataset \"%s\"", field.GetString(),
                            ShownName(owner->GetName()).GetString());
                report(RefusedNameDetail(what, code));
            }
        }
    }
}

CTvSqliteDatasetVector* CTvSqliteDataSource::LoadDataset(long nID)
{
    auto* p = new CTvSqliteDatasetVector(this, nID);
    if (!p->LoadFromCatalogue()) {
        delete p;
        return nullptr;
    }
    return p;
}

int CTvSqliteDataSource::Create(const CString& strName, unsigned long nOptions, const CString& strPassword)
{
    if (m_db) {
        LogDetail(IDS_TVSQLITE_OPEN_ALREADY, m_strName + " (Create)", kUnit);
        PostError(13105, __LINE__, kUnit);
        return 0;
    }
    CTvDataSource::Create(strName, nOptions, strPassword);
    const CString path = m_connection.m_strServer;
    if (TakeFailure("Create") || !OpenDatabase(path, true, nOptions)) {
        PostError(13105, __LINE__, kUnit);
        return 0;
    }
    m_strName = OpenedName(path);
    SetOpenOptions(nOptions);
    m_info.SetModifiedFlag(1);
    SaveDataSourceInfo();
    return 1;
}

int CTvSqliteDataSource::Open(CTvDataSourceConnection* pConnection)
{
    if (m_db) {
        LogDetail(IDS_TVSQLITE_OPEN_ALREADY, m_strName + " (Open)", kUnit);
        PostError(13105, __LINE__, kUnit);
        return 0;
    }
    if (pConnection)
        m_connection = *pConnection;
    unsigned long nOptions = 0;
    if (m_connection.m_bReadOnly)
        nOptions |= OptionReadOnly;
    if (m_connection.m_bExclusive)
        nOptions |= OptionExclusive;
    if (m_connection.m_bTransacted)
        nOptions |= OptionTransacted;
    if (m_connection.m_bEncrypt)
        nOptions |= OptionEncrypt;
    const CString path = m_connection.m_strServer;
    if (TakeFailure("Open") || !OpenDatabase(path, false, nOptions)) {
        PostError(13105, __LINE__, kUnit);
        return 0;
    }
    if (!LoadDataSourceInfo() || !LoadCatalogue()) {
        CString why = path + " (Open): the catalogue cannot be read";
        why += SqliteReason();
        LogDetail(IDS_TVSQLITE_FILE_UNUSABLE, why, kUnit);
        ReleaseDatasets();
        ForgetStatements();
        ForgetFileWatch();
        sqlite3_close(m_db);
        m_db = nullptr;
        tv::UnregisterDataSourceFile(m_nFileKey);
        m_nFileKey = 0;
        PostError(13105, __LINE__, kUnit);
        return 0;
    }
    m_strName = OpenedName(path);
    SetOpenOptions(nOptions);
    ReportRefusedNames();
    return 1;
}

void CTvSqliteDataSource::ReleaseDatasets() { m_datasets.ReleaseAll(); }

void CTvSqliteDataSource::ForgetUnsavedChanges()
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        if (auto* r = dynamic_cast<CTvSqliteDatasetRaster*>(m_datasets.GetAt(i)))
            DiscardRasterChanges(r);
        auto* p = dynamic_cast<CTvSqliteDatasetVector*>(m_datasets.GetAt(i));
        if (!p)
            continue;
        p->SetModifiedFlag(0);
        for (CTvSqliteDatasetVector* sub : p->m_pOwnedSub)
            if (sub)
                sub->SetModifiedFlag(0);
    }
}

bool CTvSqliteDataSource::RefusedInChild(UINT nId, int nLine, const char* pszOperation)
{
    if (!tv::sqlite::RefusedInChild(m_db, ""))
        return false;
    if (nId)
        PostError(nId, nLine, kUnit, pszOperation);
    return true;
}

void CTvSqliteDataSource::Close()
{
    if (!m_db) {
        ReleaseDatasets();
        return;
    }
    if (tv::sqlite::OpenedBeforeFork(m_db)) {
        // A forked child's copy of a data source the program opened: its
        // files are the program's. Nothing is written, undone or closed
        // (what was not saved is dropped), and the log says so. (Nothing
        // of the thread's own is used: a static data source closes after
        // exit() destroyed it.)
        LogDetail(IDS_TVSQLITE_SQL_FAILED,
                  CString("Close: ") + tv::sqlite::kOpenedBeforeForkWhy + "; file: " + tv::sqlite::DatabasePath(m_db),
                  kUnit);
        m_bTransStarted = 0;
        ForgetPendingWrites();
        ForgetUnsavedChanges();
        m_info.SetModifiedFlag(0);
    } else if (m_bTransStarted) {
        // A transaction still running when the store closes is undone, and
        // so is every change of the info records made in memory since.
        ForgetPendingWrites();
        Exec(m_db, "ROLLBACK");
        m_bTransStarted = 0;
        tv::sqlite::NoteClientTransaction(m_db, false);
        ForgetUnsavedChanges();
    } else if (!IsReadOnly()) {
        // What changed is written; a data source that changed nothing
        // writes nothing.
        SaveInfoRecords(false);
    }
    // Closing a dataset writes its info record when it is modified and the
    // store is writable; after a rollback nothing is to be written.
    ReleaseDatasets();
    ForgetStatements();
    ForgetFileWatch();
    m_nReadDepth = 0;
    m_nDataVersion = -1;
    tv::sqlite::NoteClientTransaction(m_db, false);
    tv::sqlite::CloseConnection(m_db);
    m_db = nullptr;
    tv::UnregisterDataSourceFile(m_nFileKey);
    m_nFileKey = 0;
}

void CTvSqliteDataSource::SaveInfo() { SaveInfoRecords(true); }

void CTvSqliteDataSource::SaveInfoRecords(bool bAlways)
{
    if (!m_db)
        return;
    if (TakeFailure("SaveInfo")) {
        PostError(13262, __LINE__, kUnit);
        return;
    }
    if (IsReadOnly()) {
        if (IsModified())
            PostError(13117, __LINE__, kUnit);
        return;
    }
    if ((bAlways || m_info.IsModified()) && !SaveDataSourceInfo())
        PostError(13262, __LINE__, kUnit);
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        if (auto* r = dynamic_cast<CTvSqliteDatasetRaster*>(m_datasets.GetAt(i)))
            SaveRasterInfo(r);
        auto* p = dynamic_cast<CTvSqliteDatasetVector*>(m_datasets.GetAt(i));
        if (!p)
            continue;
        if (p->IsModified())
            p->SaveInfo();
        for (CTvSqliteDatasetVector* sub : p->m_pOwnedSub)
            if (sub && sub->IsModified())
                sub->SaveInfo();
    }
}

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------
int CTvSqliteDataSource::BeginTrans()
{
    if (!m_db) {
        PostError(13202, __LINE__, kUnit);
        return 0;
    }
    if (RefusedInChild(13262, __LINE__))
        return 0;
    if (m_bTransStarted || TakeFailure("BeginTrans")) {
        PostError(13262, __LINE__, kUnit);
        return 0;
    }
    // The catalogue and the cached raster blocks are brought up to date
    // first, so that a rollback reloads the state of this moment: what
    // changed, in one commit of its own (none when nothing changed).
    if (!IsReadOnly()) {
        // The info records that are to be saved, so that they are saved
        // again later when the save cannot be committed.
        std::vector<CTvDataset*> modified;
        for (int i = 0; i < m_datasets.GetSize(); ++i) {
            CTvDataset* ds = m_datasets.GetAt(i);
            if (!ds)
                continue;
            std::vector<CTvDataset*> parts{ds};
            if (auto* p = dynamic_cast<CTvSqliteDatasetVector*>(ds))
                parts.insert(parts.end(), std::begin(p->m_pOwnedSub), std::end(p->m_pOwnedSub));
            if (auto* r = dynamic_cast<CTvSqliteDatasetRaster*>(ds))
                for (int k = 0; k < r->m_pyramidDatasets.GetSize(); ++k)
                    parts.push_back(r->m_pyramidDatasets.GetAt(k));
            for (CTvDataset* part : parts)
                if (part && part->IsModified())
                    modified.push_back(part);
        }
        const bool infoModified = m_info.IsModified() != 0;
        Savepoint sp(m_db);
        bool saved = sp.Ok();
        if (saved) {
            FlushRasterBlocks();
            SaveInfoRecords(false);
            saved = sp.Commit();
        }
        if (!saved) {
            // Nothing of it is in the file (in a rollback journal the commit
            // waits for the reads of other programs, and fails when one goes
            // on): the next IDs the datasets noted as saved are not the
            // file's, and the records are saved again later. No transaction
            // is begun on a state that a rollback could not reload.
            ++m_nWritesUndone;
            for (CTvDataset* part : modified)
                part->SetModifiedFlag(1);
            if (infoModified)
                m_info.SetModifiedFlag(1);
            PostError(13262, __LINE__, kUnit);
            return 0;
        }
    }
    if (!Exec(m_db, "BEGIN")) {
        PostError(13262, __LINE__, kUnit);
        return 0;
    }
    m_bTransStarted = 1;
    tv::sqlite::NoteClientTransaction(m_db, true);
    ++m_nTransactions;
    return 1;
}

void CTvSqliteDataSource::CommitTrans()
{
    if (!m_db || !m_bTransStarted || RefusedInChild(13262, __LINE__))
        return;
    // The R*Tree entries bulk appends held back go in before the commit. A
    // transaction that cannot be committed whole is not committed: it is
    // undone, and the failure is reported.
    while (!m_pendingRTree.empty()) {
        if (!m_pendingRTree.front()->FlushRTree()) {
            PostError(13262, __LINE__, kUnit);
            Rollback();
            return;
        }
    }
    if (!Exec(m_db, "COMMIT")) {
        PostError(13262, __LINE__, kUnit);
        if (!sqlite3_get_autocommit(m_db)) {
            Rollback();
            return;
        }
        // SQLite ended the transaction itself (now, or at a failure before):
        // what it wrote is gone, and the datasets read their next IDs from
        // the file again.
        ++m_nWritesUndone;
    }
    m_bTransStarted = 0;
    tv::sqlite::NoteClientTransaction(m_db, false);
    // A file read through connections of their own lets go of the one the
    // transaction read on.
    if (m_pFileWatch)
        m_pFileWatch->Idle(nullptr);
}

void CTvSqliteDataSource::ForgetPendingWrites()
{
    while (!m_pendingRTree.empty())
        m_pendingRTree.front()->ForgetPendingRTree();
}

void CTvSqliteDataSource::Rollback()
{
    if (!m_db || !m_bTransStarted || RefusedInChild(13262, __LINE__))
        return;
    // Recordsets keep what they read; held-back index entries go with
    // their records.
    DetachStreams(nullptr);
    ForgetPendingWrites();
    Exec(m_db, "ROLLBACK");
    m_bTransStarted = 0;
    tv::sqlite::NoteClientTransaction(m_db, false);
    if (m_pFileWatch)
        m_pFileWatch->Idle(nullptr);
    ++m_nChanges;

    LoadDataSourceInfo();
    // Datasets whose rows are gone go; the others read their rows again (one
    // that cannot be read stays, closed: see CTvSqliteDatasetVector::Reload).
    for (int i = m_datasets.GetSize() - 1; i >= 0; --i) {
        if (auto* r = dynamic_cast<CTvSqliteDatasetRaster*>(m_datasets.GetAt(i))) {
            if (!ReloadRaster(r)) {
                m_datasets.RemoveAt(i);
                delete r;
            }
            continue;
        }
        auto* p = dynamic_cast<CTvSqliteDatasetVector*>(m_datasets.GetAt(i));
        if (p && !p->Reload()) {
            m_datasets.RemoveAt(i);
            p->m_bDropped = true;
            delete p;
        }
    }
    // Datasets deleted inside the transaction come back. One that cannot
    // be read, and a list of them cut short (another program's lock
    // outlasting the wait), are reported (13104): the datasets not brought
    // back are missing from the data source until it is opened again.
    std::vector<long> ids;
    int rc = SQLITE_ERROR;
    {
        Statement st(m_db, "SELECT DatasetID FROM TvDatasets WHERE ParentID = 0 ORDER BY DatasetID");
        while (st.Ok() && (rc = st.Step()) == SQLITE_ROW)
            ids.push_back(static_cast<long>(st.ColumnInt(0)));
    }
    if (rc != SQLITE_DONE)
        PostError(13104, __LINE__, kUnit);
    for (long id : ids) {
        bool known = false;
        for (int i = 0; i < m_datasets.GetSize() && !known; ++i)
            known = m_datasets.GetAt(i) && m_datasets.GetAt(i)->GetID() == id;
        if (!known) {
            if (CTvDataset* p = IsRasterRow(id) ? LoadRasterDataset(id) : LoadDataset(id))
                m_datasets.Add(p);
            else
                PostError(13104, __LINE__, kUnit);
        }
    }
}

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------
CString CTvSqliteDataSource::QuoteFieldName(const CString& strName) const
{
    // A plain name that SQLite does not take for a keyword stands bare, as
    // the library writes its texts; any other name in SQLite's quotes.
    if (tv::IsPlainSqlName(strName) && !sqlite3_keyword_check(strName.GetString(), strName.GetLength()))
        return strName;
    return QuoteName(strName);
}

UINT CTvSqliteDataSource::CheckNewDataset(const CString& strName, int nType)
{
    if (!m_db)
        return 13202;
    if (IsReadOnly())
        return 13117;
    if (!CTvDataset::IsValidDatasetType(nType) || !CTvDataset::IsVectorType(nType))
        return 13274;
    if (!IsAvailableDatasetName(strName, nullptr))
        return 13154;
    return 0;
}

CTvSqliteDatasetVector* CTvSqliteDataSource::MakeDataset(const CString& strName, const CElemDatasetInfo& info,
                                                         long nParentID, int nParentType)
{
    Savepoint sp(m_db);
    if (!sp.Ok())
        return nullptr;
    long id;
    {
        Statement st(m_db, "INSERT INTO TvDatasets (Name, ParentID, Type) VALUES (?1, ?2, ?3)");
        st.BindText(1, strName);
        st.BindInt(2, nParentID);
        st.BindInt(3, static_cast<int>(info.GetType()));
        if (!st.Ok() || !st.Run())
            return nullptr;
        id = static_cast<long>(sqlite3_last_insert_rowid(m_db));
    }
    auto* p = new CTvSqliteDatasetVector(this, id);
    p->m_nFileGeneration = m_nFileGeneration;
    // Until the dataset is whole, nothing is written for it; the savepoint
    // takes back what was.
    p->m_bDropped = true;
    auto fail = [p]() {
        p->DropSubDatasets();
        delete p;
        return static_cast<CTvSqliteDatasetVector*>(nullptr);
    };
    p->m_strName = strName;
    CString table;
    table.Format("TvDt%ld", id);
    p->m_strStoreTable = table;
    p->m_info = info;
    p->m_info.SetElementCount(0);
    p->m_info.SetRecordCount(0);
    p->m_info.SetNextID(1);
    p->m_dtCreated = COleDateTime::GetCurrentTime();
    p->m_dtUpdated = p->m_dtCreated;
    CTvSqliteDatasetVector::SystemFields(info.GetType(), nParentType == CElemDatasetInfo::Network, p->m_fields);
    for (int i = 0; i < p->m_fields.GetSize(); ++i)
        if (!p->InsertFieldRow(p->m_fields[i]))
            return fail();
    if (!p->DropStaleEventRow() || !p->CreateTables() || !p->WriteCatalogueRow())
        return fail();
    p->m_bOpen = true;

    int subTypes[2];
    CTvSqliteDatasetVector::SubDatasetTypes(info.GetType(), subTypes);
    for (int k = 0; k < 2 && nParentID == 0; ++k) {
        if (!subTypes[k])
            continue;
        CElemDatasetInfo subInfo;
        subInfo.SetType(static_cast<CElemDatasetInfo::Type>(subTypes[k]));
        subInfo.SetBounds(info.GetBounds());
        subInfo.SetIndexedBounds(info.GetIndexedBounds());
        subInfo.SetToleranceToDefault();
        CTvSqliteDatasetVector* sub = MakeDataset(CTvSqliteDatasetVector::SubDatasetName(info.GetType(), k, strName),
                                                  subInfo, id, info.GetType());
        if (!sub)
            return fail();
        sub->m_pParent = p;
        p->m_pOwnedSub[k] = sub;
    }
    p->SetSubDataset1(p->m_pOwnedSub[0]);
    p->SetSubDataset2(p->m_pOwnedSub[1]);
    if (!sp.Commit())
        return fail();
    p->m_bDropped = false;
    return p;
}

CDatasetVector* CTvSqliteDataSource::CreateDatasetVector(const CString& strName, CElemDatasetInfo::Type nType,
                                                         unsigned long nOptions, const CRect2D& rcBounds)
{
    UINT err = CheckNewDataset(strName, nType);
    if (!err && TakeFailure("CreateDatasetVector"))
        err = 13154;
    if (err) {
        PostError(err, __LINE__, kUnit);
        return nullptr;
    }
    CElemDatasetInfo info;
    info.SetType(nType);
    info.SetBounds(rcBounds);
    info.SetIndexedBounds(rcBounds);
    info.SetOptions(nOptions);
    info.SetToleranceToDefault();
    CTvSqliteDatasetVector* p = MakeDataset(strName, info, 0);
    if (!p) {
        PostError(13154, __LINE__, kUnit);
        return nullptr;
    }
    m_datasets.Add(p);
    return p;
}

CTvDataset* CTvSqliteDataSource::CreateDataset(const CString& strName, CElemDatasetInfo& info)
{
    UINT err = CheckNewDataset(strName, info.GetType());
    if (!err && TakeFailure("CreateDatasetVector"))
        err = 13154;
    if (err) {
        PostError(err, __LINE__, kUnit);
        return nullptr;
    }
    CElemDatasetInfo copy = info;
    copy.SetModifiedFlag(0);
    if (copy.IsToleranceEmpty())
        copy.SetToleranceToDefault();
    CTvSqliteDatasetVector* p = MakeDataset(strName, copy, 0);
    if (!p) {
        PostError(13154, __LINE__, kUnit);
        return nullptr;
    }
    m_datasets.Add(p);
    if (copy.HasFlag(kTileCompanionFlag))
        AttachTileCompanion(p, true);
    return p;
}

int CTvSqliteDataSource::DeleteDataset(const CString& strName)
{
    if (!m_db) {
        PostError(13202, __LINE__, kUnit);
        return 0;
    }
    if (IsReadOnly()) {
        PostError(13117, __LINE__, kUnit);
        return 0;
    }
    if (auto* r = dynamic_cast<CTvSqliteDatasetRaster*>(GetDataset(strName)))
        return DeleteRasterDataset(r);
    auto* p = dynamic_cast<CTvSqliteDatasetVector*>(GetDataset(strName));
    if (!p) {
        PostError(13122, __LINE__, kUnit);
        return 0;
    }
    if (TakeFailure("DeleteDataset")) {
        PostError(13249, __LINE__, kUnit);
        return 0;
    }
    {
        Savepoint sp(m_db);
        bool ok = sp.Ok();
        for (CTvSqliteDatasetVector* sub : p->m_pOwnedSub)
            if (ok && sub)
                ok = sub->DropTables();
        ok = ok && p->DropTables() && p->DropEventRows();
        if (ok) {
            Statement rows(m_db, "DELETE FROM TvDatasets WHERE DatasetID = ?1 OR ParentID = ?1");
            rows.BindInt(1, p->GetID());
            Statement fields(m_db,
                             "DELETE FROM TvFields WHERE DatasetID = ?1 OR DatasetID IN "
                             "(SELECT DatasetID FROM TvDatasets WHERE ParentID = ?1)");
            fields.BindInt(1, p->GetID());
            ok = fields.Ok() && fields.Run() && rows.Ok() && rows.Run();
        }
        if (!ok || !sp.Commit()) {
            PostError(13249, __LINE__, kUnit);
            return 0;
        }
    }
    ++m_nChanges;
    // A tile companion goes with its dataset; a dataset whose companion
    // goes forgets it.
    CDatasetVector* companion = p->GetNextDataset();
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (auto* d = dynamic_cast<CDatasetVector*>(m_datasets.GetAt(i)))
            if (d->GetNextDataset() == p)
                d->SetNextDataset(nullptr);
    m_datasets.RemoveByName(p->GetName());
    p->m_bDropped = true;
    p->DropSubDatasets();
    delete p;
    if (companion && ValidateDataset(companion))
        DeleteDataset(companion->GetName());
    return 1;
}

CTvDataset* CTvSqliteDataSource::DuplicateDataset(CTvDataset* pSrc, const CString& strName, int,
                                                  CElemDataEnc::encType nEncType)
{
    if (auto* raster = dynamic_cast<CTvSqliteDatasetRaster*>(pSrc)) {
        if (!ValidateDataset(pSrc)) {
            PostError(13123, __LINE__, kUnit);
            return nullptr;
        }
        // CreateDatasetRaster checks the data source and the name.
        if (TakeFailure("DuplicateDataset")) {
            PostError(13154, __LINE__, kUnit);
            return nullptr;
        }
        return DuplicateRaster(raster, strName, nEncType);
    }
    auto* src = dynamic_cast<CTvSqliteDatasetVector*>(pSrc);
    if (!src || !ValidateDataset(pSrc)) {
        PostError(13123, __LINE__, kUnit);
        return nullptr;
    }
    UINT err = CheckNewDataset(strName, src->GetType());
    if (!err && TakeFailure("DuplicateDataset"))
        err = 13154;
    if (err) {
        PostError(err, __LINE__, kUnit);
        return nullptr;
    }
    Savepoint sp(m_db);
    CElemDatasetInfo info = *src->GetDatasetInfo();
    CTvSqliteDatasetVector* dup = sp.Ok() ? MakeDataset(strName, info, 0) : nullptr;
    std::unique_ptr<CTvSqliteDatasetVector> owner(dup);
    bool ok = dup != nullptr && dup->CopyFrom(*src);
    for (int k = 0; k < 2 && ok; ++k)
        if (src->m_pOwnedSub[k] && dup->m_pOwnedSub[k])
            ok = dup->m_pOwnedSub[k]->CopyFrom(*src->m_pOwnedSub[k]);
    if (!ok || !sp.Commit()) {
        if (dup) {
            dup->m_bDropped = true;
            dup->DropSubDatasets();
        }
        PostError(13154, __LINE__, kUnit);
        return nullptr;
    }
    m_datasets.Add(owner.release());
    return dup;
}
