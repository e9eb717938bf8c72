// How the SQLite engine opens a data source's file and watches a file that
// SQLite does not watch itself (see the class FileWatch below). Private to
// the engine. Every connection carries the engine's guards (ConnectFile)
// and opens its files through the engine's VFS (TvSqliteVfs.h), which
// counts the reads of a file, so that the queries of one analysis look at
// the file only when SQLite read it. Statements ask the watch through the
// registry of watched connections (WatchReads, FindWatch): before a run
// (StartRun), after every step (EndStep) and once a run ended.
#pragma once

#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteVfs.h"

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
struct FileStamp;  // below

// Whether the file has other names than the one given, under which other
// programs may write it with a log and shared-memory file of their own:
// it is mounted on its own (a bind mount of one file), or it has more than
// one hard link.
bool HasOtherNames(const std::string& strPath);

// A read-only connection of a data source and how it reads the file.
struct ReadOnlyConnection {
    sqlite3* db = nullptr;
    // The file is read as it stands on disk, in SQLite's immutable mode.
    bool bImmutable = false;
    // The file has other names and is in write-ahead-log mode (see the
    // watch): it is not read while a program of another name has it open.
    bool bGuarded = false;
};

// A read-only connection to a data source file (a UTF-8 path) that reads its
// catalogue; nFileKey is the data source's registration with the program's
// data source files (afx/DataSourceFiles.h). A file in write-ahead-log mode
// is read through a shared-memory file beside it; where SQLite can neither
// make nor open one (a folder this program cannot write, a file system
// mounted read-only), as it stands on disk, in SQLite's immutable mode
// (bImmutable; the stamp taken before in stamp), unless a write-ahead log
// beside it holds transactions, which that mode would leave out (strWhy
// says so). A file with other names is not read while a program of another
// name has it open (strWhy: kOtherNameWhy, or kOwnHolderWhy where another
// connection of this program holds it, so that this cannot be told; pLook,
// where given, looks at the shared-memory file beside the name), and as it
// stands where the name
// lies on a file system mounted read-only. A file in a rollback journal
// mode is read under SQLite's locks, whatever its names. Null when no
// connection can be made (strWhy: the reason) or none reads the catalogue
// (strWhy empty; SQLite's failure, if one, left noted).
sqlite3* ConnectReadOnly(const std::string& strPath, unsigned long long nFileKey, ReadOnlyConnection& out,
                         FileStamp& stamp, CString& strWhy, ShmLook* pLook = nullptr);

// A connection that reads the file at strPath as it stands, in immutable
// mode (it holds no lock). Null when it cannot be made (strWhy: the reason).
sqlite3* StandIn(const std::string& strPath, CString& strWhy);

// The reason a file with other names is not read while a program of
// another name has it open.
extern const char* const kOtherNameWhy;
// The reason it is not read while another connection of this program holds
// it (whether another program has it open cannot be told then).
extern const char* const kOwnHolderWhy;
// The reason it is not read as it stands where a log beside another of its
// names holds commits that the program read there and the file still lacks
// (TvSqliteVfs.h: LogOutOfSight).
extern const char* const kLogOutOfSightWhy;
// A write-ahead log no longer than its header holds no transaction.
constexpr off_t kWalHeaderBytes = 32;
// True when the file SQLite writes for that name, or the folder it lies
// in, is on a file system mounted read-only, where SQLite can write neither
// the file nor the files it keeps beside it.
bool OnReadOnlyFileSystem(const std::string& strPath);

// ---- the registry of watched connections -----------------------------------------
// A watch over the reads of a connection whose file SQLite does not watch
// itself. The watch may read the file on other connections: the connection
// it was registered for stands for the one in use (Current), on which
// statements are prepared and Exec runs. Every run of a statement of a
// watched connection asks BeforeRead first, which answers the connection to
// run it on (the statement is prepared again there, with its bindings) or
// null when the read cannot run. AfterStep is asked after every step of the
// run (SQLite's result rc), with the number BeforeRead gave the run: false
// when the file changed under the run, which then fails. Once a run ended
// (its last step, a reset, or the statement's end), AfterRun answers the
// connection the statement rests on until its next run, and Idle learns
// that no statement runs on db any more. Connections that a watch replaced
// keep it, so that statements still on them move on. Afresh is asked where
// a statement names what the schema of db (the connection in use) lacks:
// another program may have changed the schema since db read it. It answers
// a connection that reads the schema as it is now (db itself, or one that
// stands in from now on), or null where none can be had.
class ReadWatch {
public:
    virtual ~ReadWatch() = default;
    virtual sqlite3* Current() = 0;
    virtual sqlite3* Afresh(sqlite3* db) = 0;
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
    // As Of, taken once a change made now could not leave the file's times
    // as the stamp finds them: while they lie in the present tick of the
    // system's coarse clock (the present second or two, on a file system
    // that keeps whole seconds), waits for the next one; never else (times
    // ahead of the clock differ from any change's).
    static FileStamp Settled(const std::string& strPath, const std::string& strLog);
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
// such a file, and its size, for as long as the connection lives: once
// another program changes the file, the connection would answer from the
// old pages, or mix them with new ones. The watch looks at the file by its
// name before each run: when it changed (or another file stands at its
// name, or the write-ahead log beside it came, went or changed), it opens
// the file afresh as a read-only open would open it now (a log that holds
// transactions that cannot be read there fails the run, saying so). After
// every step it looks at the file again, through the connection's own
// open file description of it: a step the file changed under fails its
// run, and every later step on that connection fails too (its pages may
// mix both files). A write-ahead log that comes or goes beside an
// unchanged file fails no step; it is taken up before the next run. A
// read-only mount of the file or its folder does not keep other programs
// from writing it through another mount: such a file is watched alike.
//
// A file with other names (mounted on its own, or hard-linked) in
// write-ahead-log mode: a program that has it open under another name keeps
// its log beside that name, out of sight here, and copies it into the file
// when it pleases (at the latest as it closes, where no other program holds
// SQLite's lock on the file). The watch tells who has the file open from
// the file's own locks (WhoHolds), and each run reads on a connection of its
// own, closed as the last run on it ends (m_db, which holds no lock, stands
// in between runs):
// - while a program of another name has the file open (beside none of this
//   name), a run fails and says why, holding nothing;
// - where programs of this name have it open, or the log beside this name
//   holds transactions, the run reads through that log, holding SQLite's
//   lock; one of another name that comes fails it, and a change of the file
//   during it that no connection of that log made (they mark in the
//   shared-memory file that they copy the log in before they write a page:
//   LogCopyMark) fails it too;
// - where nobody has it open, the run reads the file as it stands, holding
//   nothing (watched as above, but for the look after a step, which comes
//   only where SQLite read the file for that step: a step that read nothing
//   made its row of pages of the state the run began on): a program of
//   another name that comes is let be (it copies its log in as it closes,
//   which fails the run where it is still under way), and one of this name
//   that comes makes the run hold SQLite's lock from then on (HoldFile), so
//   that it does not copy its log over the pages the run reads.
// A run that would read the file as it stands, or through the log beside
// its name, does not begin where a log beside another name of the file
// holds commits that the program read there and the file still lacks
// (LogOutOfSight): the file would be older than what the program answered
// before; the run fails and says why. A statement that names what the
// stand-in's schema lacks is prepared on a stand-in made afresh (another
// program changed the schema through another name, maybe growing the file,
// whose size an immutable connection keeps as it first found it).
// A run looks who else has the file open at its first step, and then at
// most every millisecond, at a step that read the file. A lock on the file
// that none of the program's other connections may hold is another
// program's; where one of them holds the file, a run does not begin unless
// that connection's own look shows every other holder (WhoHolds: Own). A
// program of another name that has the file open beside programs of this
// name cannot be told from them by the file's locks: its commits are out of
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
// on to) stays open and stands for the one in use (see ReadWatch).
class CTvSqliteDataSource::FileWatch : public tv::sqlite::ReadWatch {
public:
    // The watch of the data source's connection (m_db, made as conn says),
    // of the file at strPath (as the file system names it; strName as the
    // log shows it), with its stamp as it was before the connection was made
    // (of a file read in immutable mode). pShmLook, of a file with other
    // names: m_db stands in, and each run reads on a connection of its own.
    FileWatch(CTvSqliteDataSource& src, const std::string& strPath, const CString& strName,
              const tv::sqlite::ReadOnlyConnection& conn, const tv::sqlite::FileStamp& stamp,
              std::unique_ptr<tv::sqlite::ShmLook> pShmLook);
    ~FileWatch() override;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    sqlite3* Current() override { return ThroughLog() ? m_pStandIn : m_readers.back().db; }
    sqlite3* Afresh(sqlite3* db) override;
    sqlite3* BeforeRead(sqlite3*, uint64_t& nRun) override;
    bool AfterStep(uint64_t nRun, bool bFirstStep, int rc) override;
    sqlite3* AfterRun(sqlite3* db) override;
    void Idle(sqlite3* db) override;
    // Whether the connection in use reads the file in immutable mode.
    bool Immutable() const { return !ThroughLog() && m_readers.back().bChecked; }
    // Whether each run reads the file on a connection of its own.
    bool ThroughLog() const { return m_pShmLook != nullptr; }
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
        // Of a run's connection of a file with other names: through the log,
        // the mark of its copying (LogCopyMark) with the stamp, and the read
        // transaction they belong to; when it last looked who else has the
        // file open (steady microseconds); read as it stands, whether it
        // holds SQLite's lock all the same (see OtherNameCame).
        uint64_t nMark = 0;
        uint64_t nReadStarts = 0;
        int64_t nHoldersLookedAt = 0;
        // Since when (steady microseconds) the run's looks found a holder
        // that shows no log beside this name; 0 where the last look did not.
        int64_t nOtherNameSince = 0;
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
    // Closes a reader's connection when no statement of the engine is left
    // on it; true when it closed.
    bool CloseIfIdle(Reader& r);
    void Log(const CString& strWhat);
    // Looks at the file (where the connection in use reads it in immutable
    // mode) and opens it afresh when it changed; false when it cannot be
    // read as it is now.
    bool Look();
    // Reads the file through the connection of conn from now on (the next
    // generation, its stamp taken before it was made); the statements move
    // to it, and the connections no statement is left on close.
    void Switch(const tv::sqlite::ReadOnlyConnection& conn, const tv::sqlite::FileStamp& stamp);
    bool Reopen();
    // Of a file with other names: the connection a run reads on (the open
    // one, or a new one); null when it cannot read (the reason logged).
    sqlite3* ReadingConnection();
    // Within a run of a file with other names, or before one (bBeforeRun)
    // that joins an open connection: looks who else has the file open; true
    // (the reason in strWhy) when the run must fail.
    bool OtherNameCame(Reader& r, CString& strWhy, bool bBeforeRun);
    // On a connection SQLite watches itself, within a read transaction of
    // the data source that holds no anchor: whether the file's data version
    // as the run on it reads the file is the one of the first run.
    bool SameStateInAnalysis(sqlite3* db);
    // Closes the replaced connections that no statement is left on (but the
    // data source's own).
    void CloseIdle();
    // Of a file with other names: a stand-in made now, which stands in from
    // now on; null where none can be made (the reason in strWhy). Once the
    // run that needed it ended, CloseOldStandIns closes the older ones that
    // no statement is left on, and lets the data source's own connection go
    // of its pages.
    sqlite3* NewStandIn(CString& strWhy);
    void CloseOldStandIns();

    CTvSqliteDataSource& m_src;
    const std::string m_strPath;  // as the file system names it
    const std::string m_strLog;   // its write-ahead log
    const CString m_strName;      // as the log shows it
    // The connections, oldest first; the last is the one in use (of a file
    // with other names, a run's connection after the data source's own).
    std::vector<Reader> m_readers;
    // Of a file with other names: the shared-memory file beside its name;
    // the connection that stands in between runs, on which statements are
    // prepared (the data source's own, or one made afresh since: it reads
    // the schema as the file stood when it was made), and the stand-ins it
    // replaced but the data source's own, closed once no statement is left.
    std::unique_ptr<tv::sqlite::ShmLook> m_pShmLook;
    sqlite3* m_pStandIn = nullptr;
    std::vector<sqlite3*> m_oldStandIns;
    bool m_bReleaseOwn = false;  // the data source's own was replaced: its pages go
    // The file as the stand-in found it, and so found it still as far as
    // the runs on it saw (none where that is not known): a run that reads
    // the file as it stands reads on the stand-in while the file is so.
    tv::sqlite::FileStamp m_standInStamp;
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
