// How the SQLite engine opens a data source's file and watches a file that
// SQLite does not watch itself. Private to the engine.
//
// Connections: every connection to a file carries the engine's guards
// (ConnectFile) and opens its files through the engine's VFS
// (TvSqliteVfs.h). A read-only open of a file in write-ahead-log
// mode needs the shared-memory file beside it; where SQLite can neither make
// nor open one (a folder the program cannot write, a file system mounted
// read-only), the file is read as it stands on disk, in SQLite's immutable
// mode, unless a write-ahead log beside it holds transactions. A file with
// other names (mounted on its own, or hard-linked) in write-ahead-log mode
// is read through the log beside its name, each run on a connection of its
// own (as it stands where that name lies on a file system mounted
// read-only), and not while a program of another name has it open (see the
// watch).
//
// The watch: SQLite keeps the pages it read of an immutable file for as
// long as the connection lives. The data source's FileWatch looks at the
// file before and during every read and opens it afresh once another
// program changed it (see the class). Statements ask it through the
// registry of watched connections (WatchReads, FindWatch): before a run
// (StartRun), after every step (EndStep) and once a run ended (EndRun).
// The VFS counts the reads of a file, so that the queries of one analysis
// look at the file only when SQLite read it.
#pragma once

#include "engines/sqlite/TvSqliteDataSource.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tv {
namespace sqlite {

// ---- connections --------------------------------------------------------------
// A connection to the database of that name (a UTF-8 path or URI) with the
// engine's guards. Null when it cannot be made, with the reason in strWhy.
sqlite3* ConnectFile(const std::string& strName, int nFlags, CString& strWhy);
// Every connection has the SQL function tv_refuse_id(), which fails the
// statement that calls it (SQLITE_CONSTRAINT) without writing a thing: an
// insert calls it in place of a record's ID when that ID may have been
// handed out by another connection, whatever the table's ID column would
// take. The count of its calls on the calling thread, so that a statement
// can tell that refusal from any other failure.
uint64_t IdRefusals();
// True when the database holds the engine's catalogue. A read that fails
// leaves SQLite's failure noted.
bool HasCatalogue(sqlite3* db);
// What the time stamps of a file that another program may change are worth,
// and the file's stamp, are below (FileStamp); the read-only connection is
// made from these.
struct FileStamp;

// Whether the file has other names than the one given, under which other
// programs may write it with a log and shared-memory file of their own:
// it is mounted on its own (a bind mount of one file), or it has more than
// one hard link.
bool HasOtherNames(const std::string& strPath);

// The shared-memory file beside the name of a file with other names,
// looked at for its users before a connection of the reader maps it: a
// descriptor of its own, kept (a close of a descriptor of the file would
// drop the record locks the program's other SQLite connections hold on it)
// and opened again only when another file, or none, lies at the name.
class ShmLook {
public:
    explicit ShmLook(std::string strName) : m_strName(std::move(strName)) {}
    ~ShmLook();
    ShmLook(const ShmLook&) = delete;
    ShmLook& operator=(const ShmLook&) = delete;
    // Whether a connection uses the file (holds its dead-man switch): 1 or
    // 0 (also where no file lies at the name); -1 where that cannot be told.
    int UsedByOthers();

private:
    const std::string m_strName;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// A read-only connection of a data source and how it reads the file.
struct ReadOnlyConnection {
    sqlite3* db = nullptr;
    // The file is read as it stands on disk, in SQLite's immutable mode.
    bool bImmutable = false;
    // The file has other names and is in write-ahead-log mode (see the
    // watch): it is not read while a program of another name has it open.
    bool bGuarded = false;
    // Such a file whose name lies on a file system that is not mounted
    // read-only: each run reads it through the log beside the name.
    bool bThroughLog = false;
};

// A read-only connection to a data source file (a UTF-8 path) that reads its
// catalogue; nFileKey is the data source's registration with the program's
// data source files (afx/DataSourceFiles.h). A file in write-ahead-log mode
// is read through a shared-memory file beside it; where SQLite can neither
// make nor open one (a folder this program cannot write, a file system
// mounted read-only), the file is read as it stands on disk, in SQLite's
// immutable mode (bImmutable), unless a write-ahead log beside it holds
// transactions, which that mode would leave out (strWhy says so). A file
// with other names (HasOtherNames) in write-ahead-log mode is read through
// the log beside this name as any file, but where the name lies on a file
// system mounted read-only (as it stands there), and not at all while a
// program of another name has it open (strWhy: kOtherNameWhy). A file in
// a rollback journal mode is read as SQLite reads it, under its locks,
// whatever its names. The stamp of a file read in immutable mode, taken
// before the connection was made, is in stamp. Null when no connection can
// be made (strWhy: the reason) or none reads the catalogue (strWhy empty;
// SQLite's failure, if one, left noted).
// pLook, where given, looks at the shared-memory file beside the name
// (else one is made for the call).
sqlite3* ConnectReadOnly(const std::string& strPath, unsigned long long nFileKey, ReadOnlyConnection& out,
                         FileStamp& stamp, CString& strWhy, ShmLook* pLook = nullptr);

// A connection that reads the file at strPath as it stands, in immutable
// mode (it holds no lock): the data source's own connection of a file with
// other names read through the log beside its name, on which statements
// are prepared (their runs go to connections through the log). Null when
// it cannot be made (strWhy: the reason).
sqlite3* StandIn(const std::string& strPath, CString& strWhy);

// The reason a file with other names is not read while a program of
// another name has it open.
extern const char* const kOtherNameWhy;
// The header of a write-ahead log; a log no longer than it holds no
// transaction.
constexpr off_t kWalHeaderBytes = 32;
// True when the file SQLite writes for that name, or the folder it lies
// in, is on a file system mounted read-only, where SQLite can write neither
// the file nor the files it keeps beside it.
bool OnReadOnlyFileSystem(const std::string& strPath);

// ---- the registry of watched connections -----------------------------------------
// A watch over the reads of a connection whose file SQLite does not watch
// itself. The watch may read the file on other connections: the connection
// it was registered for then stands for the one in use (Current), on which
// statements are prepared and Exec runs. Every run of a statement of a
// watched connection (Step of a statement that is not running yet) asks
// BeforeRead first: the watch answers the connection to run it on, which is
// another one when the file changed since the watch last looked and it
// opened the file afresh, or where the watch reads the file on a
// connection of each run (the statement is then prepared again there, with
// its bindings); null when the read cannot run. AfterStep is asked after
// every step of the run (a row, the end, or a failure: SQLite's result rc),
// with the number BeforeRead gave the run and whether the step was the
// run's first: false when the file the run reads changed under it, and the
// run then fails. Once a run ended (its last step, a reset, or the
// statement's end), AfterRun answers the connection the statement is to
// rest on until its next run (it moves there), and Idle is told that no
// statement runs on db any more (the statement left it, or ended).
// Connections that a watch replaced keep it, so that statements still on
// them move on.
class ReadWatch {
public:
    virtual ~ReadWatch() = default;
    virtual sqlite3* Current() = 0;
    virtual sqlite3* BeforeRead(sqlite3* db, uint64_t& nRun) = 0;
    virtual bool AfterStep(uint64_t nRun, bool bFirstStep, int rc) = 0;
    virtual sqlite3* AfterRun(sqlite3* db) = 0;
    virtual void Idle(sqlite3* db) = 0;
};
// Registers the watch of a connection (null: the connection has none).
void WatchReads(sqlite3* db, ReadWatch* pWatch);
// Counts every change of the registry; 0 while no connection is watched, so
// that a statement of a process that watches none looks no further, and one
// that looked up its watch keeps it until the next change.
uint64_t WatchEpoch();
// The watch of a connection, or null.
ReadWatch* FindWatch(sqlite3* db);
// The connection that db stands for: the one its watch reads on, else db.
sqlite3* ConnectionInUse(sqlite3* db);
// A run of a watched statement: the connection it is to run on (null when
// the file cannot be read, the failure noted), and nRun its number for
// EndStep.
sqlite3* StartRun(ReadWatch& watch, sqlite3_stmt* pStmt, uint64_t& nRun);
// After a step of that run (bFirstStep: its first) with SQLite's result rc:
// rc, or SQLITE_ABORT when the file changed under the run (the failure
// noted, the statement reset).
int EndStep(ReadWatch& watch, sqlite3_stmt* pStmt, uint64_t nRun, bool bFirstStep, int rc);

// What the watch of a file read in SQLite's immutable mode compares: the
// file's identity, size and times (to the nanosecond), and the write-ahead
// log beside it (whether one lies there, its size and its time: another
// program writing the file in that mode leaves the file itself as it was
// until it copies the log in).
struct FileStamp {
    bool bExists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool bLog = false;
    off_t logSize = 0;
    int64_t logMtime = 0;

    // The file at its path, and its log, looked at by name.
    static FileStamp Of(const std::string& strPath, const std::string& strLog);
    // The file as a look at it found it (no log).
    static FileStamp From(const struct stat& st);
    // As Of, taken once a change of the file made now could not leave its
    // times as the stamp finds them: the system stamps a change with its
    // coarse clock (or a finer one), so while the file's times lie in the
    // clock's present tick (in the present second or two, on a file system
    // that keeps whole seconds) a further change in that tick could go
    // unseen. Waits for the next tick (or second) then, and never else:
    // times before the present tick, and times ahead of the clock (a file
    // from a machine whose clock runs ahead), differ from any change's.
    static FileStamp Settled(const std::string& strPath, const std::string& strLog);
    // The same of a connection's main database file, looked at through the
    // engine's VFS; bExists false when it cannot be looked at.
    static FileStamp SettledAt(sqlite3* db);
    // Whether the file at the path, or as a look found it, is as the stamp
    // found it; the log does not count.
    bool SameFile(const std::string& strPath) const;
    bool Same(const struct stat& st) const;
    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

}  // namespace sqlite
}  // namespace tv

// The watch over a data source's file read-only
// ---------------------------------------------
// Every read-only open of a file has its watch; it looks after three things.
//
// A file read in SQLite's immutable mode: SQLite keeps the pages it read of
// such a file, and its size, for as long as the connection lives, and reads
// further pages as a statement needs them: once another program changes the
// file, the connection would answer from the old pages, or mix them with new
// ones. The watch looks at the file by its name before each run of a
// statement: when it changed (or another file now stands at its name, or
// the write-ahead log beside it came, went or changed), it opens the file
// afresh as a read-only open would open it now (where the other program
// left its write-ahead log and shared-memory file beside it, SQLite reads
// the file through them and watches it itself from then on; where a log
// holds transactions that cannot be read there, the run fails and says
// so). After every step of a run it looks at the file again, through the
// connection's own open file description of it, so that a row is handed
// out only while the file the connection reads is as it was when the
// connection read it first; a step the file changed under fails its run,
// and every later step on that connection fails too, since its pages may
// now mix both files.
// (Another file renamed over the name leaves the file the connection reads
// as it was: the next run reads the new one.) A write-ahead log that comes
// or goes beside an unchanged file fails no step: it is taken up before
// the next run. A file on a file system mounted read-only is watched
// alike: a read-only mount of the file or its folder does not keep other
// programs from writing it through another mount.
//
// A file with other names (mounted on its own, or hard-linked) in
// write-ahead-log mode: a program that has it open under another name keeps
// its log and shared-memory file beside that name, out of sight here, and
// copies its log into the file when it pleases (at the latest as it closes,
// when no other program holds a lock on the file); what the file holds
// meanwhile need not be a committed state. The watch tells who has the file
// open from the file's own locks alone: a program that holds SQLite's lock
// on the file and not the dead-man switch of the shared-memory file beside
// this name is one of another name (one that opens or closes the file
// through this name holds only the first for a moment: it is looked at
// again for a while before it counts). Such a file is read through the log
// beside this name, as any file (as it stands where the name is on a file
// system mounted read-only), each run on a connection of its own, which
// holds SQLite's lock on the file from the run's first read to the end of
// the last run on it and closes then (a lock kept between runs would keep a
// program of another name from copying its log in as it closes). So:
// - before a run, while a program of another name has the file open (and
//   none of this name does, whose log it is read through: see below), the
//   run fails and says why, holding nothing;
// - a program of another name that comes while a run reads the file makes
//   the run fail at its next step that reads (the connection closes, so
//   that the program can copy its log in as it closes); one that came and
//   closed while the run held its lock could not copy its log in, and the
//   runs fail and say so until the file changes;
// - a change of the file during a run that no connection of the log beside
//   this name made (they mark in the shared-memory file that they copy the
//   log in before they write a page: LogCopyMark) fails the run.
// Where programs of this name hold the file, their commits are followed
// through the log; a program of another name that has it open beside them
// cannot be told from them by the file's locks: its commits are out of
// sight here until it copies its log in, and that copy fails the runs under
// way.
//
// The queries of an analysis (a read transaction of the data source, which
// runs many queries in one call) read one committed state of the file:
// - the file is looked at by name only before the first run (LookInAnalysis,
//   which the data source asks before it holds its read anchor), so that
//   the analysis reads one file;
// - a step looks at the file only when SQLite read it since it was last
//   found unchanged (the engine's VFS tells): a step that read nothing made
//   its row of pages that were all read from the file as it was, and the
//   analysis fails at the first step that needs a page of a changed file;
// - on a connection SQLite watches itself (a file in write-ahead-log mode
//   whose shared-memory file SQLite can use) the data source's read anchor
//   holds one read transaction for all the queries (on a file with other
//   names, the connection through the log stays open meanwhile);
// - on one the anchor cannot hold without keeping writers waiting (a file in
//   a rollback journal mode) the first step of every run compares the
//   file's data version as the run's read transaction found it (SQLite's
//   pager keeps it, also when the run ended at that step) with the one of
//   the analysis' first run, and fails the run when another program
//   committed a change in between.
//
// The data source's connection (m_db, which its datasets and recordsets hold
// on to) stays open and stands for the one in use: statements prepared on
// it and Exec run on that one. Connections the watch replaced are closed
// once no statement is left on them (statements move to the connection in
// use at their next run).
class CTvSqliteDataSource::FileWatch : public tv::sqlite::ReadWatch {
public:
    // The watch of the data source's connection (m_db, made as conn says),
    // of the file at strPath (as the file system names it; strName as the
    // log shows it), with its stamp as it was before the connection was made
    // (of a file read in immutable mode). bThroughLog: m_db is the stand-in
    // of a file with other names read through the log beside its name.
    // pShmLook: of the shared-memory file beside the name (of a file with
    // other names; null for others).
    FileWatch(CTvSqliteDataSource& src, const std::string& strPath, const CString& strName,
              const tv::sqlite::ReadOnlyConnection& conn, const tv::sqlite::FileStamp& stamp, bool bThroughLog,
              std::unique_ptr<tv::sqlite::ShmLook> pShmLook);
    ~FileWatch() override;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    sqlite3* Current() override { return m_bThroughLog ? m_src.m_db : m_readers.back().db; }
    sqlite3* BeforeRead(sqlite3*, uint64_t& nRun) override;
    bool AfterStep(uint64_t nRun, bool bFirstStep, int rc) override;
    sqlite3* AfterRun(sqlite3* db) override;
    void Idle(sqlite3* db) override;
    // Whether the connection in use reads the file in immutable mode.
    bool Immutable() const { return !m_bThroughLog && m_readers.back().bChecked; }
    // Whether each run reads the file on a connection of its own (a file
    // with other names read through the log beside its name).
    bool ThroughLog() const { return m_bThroughLog; }
    // Within a read transaction of the data source: looks at the file before
    // its first read, and opens it afresh when it changed. False when the
    // file cannot be read as it is now.
    bool LookInAnalysis();

private:
    // A connection of the watch and the file it reads.
    struct Reader {
        sqlite3* db = nullptr;
        uint64_t nGeneration = 0;     // counts the connections
        tv::sqlite::FileStamp stamp;  // the file (and its log) as the connection found it
        bool bChecked = false;        // read in immutable mode from a file that can change
        bool bGuarded = false;        // a file with other names (see the class)
        // Of a connection through the log beside the name of a file with
        // other names: the mark of the copying of that log into the file
        // (LogCopyMark) with the stamp, the read transaction they belong to,
        // and whether the last look found programs of this name on the file.
        uint64_t nMark = 0;
        uint64_t nReadStarts = 0;
        // Of a run's connection of a file with other names: when it last
        // looked who else has the file open (steady microseconds), and
        // whether, reading the file as it stands, it holds SQLite's lock on
        // it all the same (a program of this name came: see OtherNameCame).
        int64_t nHoldersLookedAt = 0;
        bool bHeld = false;
        // The connection's own description of the file (the engine's VFS
        // keeps it as long as the connection), through which it is looked
        // at; -1 when it has none.
        int nFd = -1;
        // SQLite's reads of the file, and their count when the file was
        // last found as it was.
        const uint64_t* pReads = nullptr;
        uint64_t nCheckedReads = 0;
        bool bChanged = false;  // the file was found changed: its pages may mix both
    };

    // A connection's reader, from the file's stamp taken before the
    // connection was made (of one in immutable mode).
    Reader MakeReader(const tv::sqlite::ReadOnlyConnection& conn, uint64_t nGeneration,
                      const tv::sqlite::FileStamp& stamp) const;
    // Whether the file the reader's connection reads is as its stamp found
    // it: one system call on the connection's own description of it. A
    // reader through the log beside the name takes a change that a
    // connection of that log made (it copied the log in) into its stamp.
    bool Unchanged(Reader& r);
    // A read transaction through the log began on a file (as it was then)
    // whose log held the last commit nCommit: the data source's file
    // generation counts up where that is another state than the last one.
    void NoteState(const tv::sqlite::FileStamp& file, uint64_t nCommit);
    // Forgets a reader's connection (unless it is the data source's own).
    static void CloseReader(Reader& r, sqlite3* pOwn);
    void Log(const CString& strWhat);
    // Looks at the file (when the connection in use reads it in immutable
    // mode, or it is guarded) and opens it afresh when it changed; false
    // when it cannot be read as it is now.
    bool Look();
    // Reads the file through the connection of conn from now on (the next
    // generation, its stamp taken before it was made); the statements move
    // to it, and the connections no statement is left on close.
    void Switch(const tv::sqlite::ReadOnlyConnection& conn, const tv::sqlite::FileStamp& stamp);
    bool Reopen();
    // A file with other names read through the log beside its name: the
    // connection through the log a run reads on (the open one, or a new
    // one); null when the run cannot read (the reason logged).
    sqlite3* ReadingConnection();
    // Within a run of a file with other names, or before one (bBeforeRun)
    // that joins an open connection: looks who else has the file open; true
    // (the reason in strWhy) when the run must fail.
    bool OtherNameCame(Reader& r, CString& strWhy, bool bBeforeRun);
    // On a connection SQLite watches itself, within a read transaction of
    // the data source that holds no anchor: whether the file's data version
    // as the run on it reads the file is the one of the first run.
    bool SameStateInAnalysis(sqlite3* db);
    // Closes the replaced connections that no statement is left on (no one
    // else holds them: the engine holds the data source's own connection,
    // which stays open).
    void CloseIdle();

    CTvSqliteDataSource& m_src;
    const std::string m_strPath;  // as the file system names it
    const std::string m_strLog;   // its write-ahead log
    const CString m_strName;      // as the log shows it
    const bool m_bThroughLog;
    // The connections, oldest first; the last is the one in use (for a file
    // read through the log beside its name, the open connection through the
    // log, after the data source's own).
    std::vector<Reader> m_readers;
    // The shared-memory file beside the name of a file read through its log,
    // looked at before a run that has no connection through the log yet.
    std::unique_ptr<tv::sqlite::ShmLook> m_pShmLook;
    // The state of the file the last read transaction through the log found
    // (see NoteState).
    bool m_bState = false;
    uint64_t m_nState = 0;
    // The read transaction of the data source before whose first run the
    // file was looked at (see BeforeRead).
    uint64_t m_nLookedScope = 0;
    // The read transaction of the data source whose first run read the
    // data version m_nScopeVersion (see SameStateInAnalysis).
    uint64_t m_nVersionScope = 0;
    unsigned int m_nScopeVersion = 0;
};
