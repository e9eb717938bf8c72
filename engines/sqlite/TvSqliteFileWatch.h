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
// is read through the log beside its name while other programs use that
// log, as it stands otherwise, and not at all while another program has it
// open under another name (ConnectReadOnly).
//
// The watch: SQLite keeps the pages it read of an immutable file for as
// long as the connection lives. The data source's FileWatch looks at the
// file before and during every read and opens it afresh once another
// program changed it (see the class). Statements ask it through the
// registry of watched connections (WatchReads, FindWatch): before a run
// (StartRun) and after every step (EndStep). The VFS counts the reads of an
// immutable file, so that the queries of one analysis look at the file only
// when SQLite read it.
#pragma once

#include "engines/sqlite/TvSqliteDataSource.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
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

// A descriptor of a data source's own file for reading its header and
// looking at the record locks other programs hold on it and on the
// shared-memory file beside it.
class FileProbe {
public:
    FileProbe() = default;
    ~FileProbe() { Close(); }
    FileProbe(const FileProbe&) = delete;
    FileProbe& operator=(const FileProbe&) = delete;
    // Looks at the file at the path as it is now: keeps the descriptor it
    // has where the same file stands there. False when it cannot be opened.
    bool Open(const std::string& strPath);
    void Close();
    // The file's header says write-ahead log (false when it cannot be read).
    bool HeaderSaysWal() const;
    // Whether another program holds a lock on SQLite's lock bytes of the
    // file: it has the file open in write-ahead-log mode, or is reading or
    // writing it in a rollback journal mode.
    bool LockedByOthers() const;
    // Whether another program has the shared-memory file beside the file's
    // name (the name SQLite resolves it to) open: its connections use the
    // log beside this name.
    bool LogBesideInUseByOthers(const std::string& strPath);
    // Whether the file the descriptor is open on is as the stamp found it.
    bool SameFile(const FileStamp& stamp) const;

private:
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    int m_shm = -1;
    dev_t m_shmDev = 0;
    ino_t m_shmIno = 0;
};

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
    // The file has other names and is in write-ahead-log mode: while another
    // program has it open under another name (its log out of sight here),
    // nothing is read (see the watch).
    bool bGuarded = false;
};

// A read-only connection to a data source file (a UTF-8 path) that reads its
// catalogue; nFileKey is the data source's registration with the program's
// data source files (afx/DataSourceFiles.h), probe its descriptor of the
// file. A file in write-ahead-log mode is read through a shared-memory file
// beside it; where SQLite can neither make nor open one (a folder this
// program cannot write, a file system mounted read-only), the file is read
// as it stands on disk, in SQLite's immutable mode (bImmutable), unless a
// write-ahead log beside it holds transactions, which that mode would leave
// out (strWhy says so). A file with other names (HasOtherNames) in
// write-ahead-log mode is read through the log beside this name only while
// other programs use that log; otherwise it is read in immutable mode as it
// stands, and not at all while another program has it open without that
// log (under another name: its log lies out of sight, and SQLite's locks
// then keep nothing from changing the file under the reader; strWhy says
// so). A file in a rollback journal mode is read as SQLite reads it, under
// its locks, whatever its names. The stamp and the descriptor of its name
// (O_PATH, or -1; none for a file with other names, which the probe's
// descriptor looks at) of a file read in immutable mode, taken before the
// connection was made, are in stamp and nPathFd. Null when no connection
// can be made (strWhy: the reason) or none reads the catalogue (strWhy
// empty; SQLite's failure, if one, left noted).
sqlite3* ConnectReadOnly(const std::string& strPath, unsigned long long nFileKey, FileProbe& probe,
                         ReadOnlyConnection& out, FileStamp& stamp, int& nPathFd, CString& strWhy);
// Whether another program, or another data source of this one, has the
// file (of probe and nFileKey) open under another name than strPath, with
// a log of its own: it holds SQLite's locks on the file and no other
// program uses the log beside this name (through which the file can be
// written under this name), or another data source of the program opened
// the file under another name.
bool OpenUnderAnotherName(const std::string& strPath, unsigned long long nFileKey, FileProbe& probe);
// The reason a file with other names is not read while another program has
// it open under another one.
extern const char* const kOtherNameWhy;
// True when the file SQLite writes for that name, or the folder it lies
// in, is on a file system mounted read-only, where SQLite can write neither
// the file nor the files it keeps beside it.
bool OnReadOnlyFileSystem(const std::string& strPath);
// True when the file is mounted on its own (a bind mount of one file): its
// log and shared-memory file beside this name are none of the programs
// that write it through its other name.
bool MountedAlone(const std::string& strPath);

// ---- the registry of watched connections -----------------------------------------
// A watch over the reads of a connection whose file SQLite does not watch
// itself. The watch may open the file afresh on another connection: the
// connection it was registered for then stands for the one in use
// (Current), on which statements are prepared and Exec runs. Every run of
// a statement of a watched connection (Step of a statement that is not
// running yet) asks BeforeRead first: the watch answers the connection to
// run it on, which is another one when the file changed since the watch
// last looked and it opened the file afresh (the statement is then
// prepared again there, with its bindings); null when the read cannot run.
// AfterStep is asked after every step of the run (a row, the end, or a
// failure: SQLite's result rc), with the number BeforeRead gave the run and
// whether the step was the run's first: false when the file the run reads
// changed under it, and the run then fails.
// Connections that a watch replaced keep it, so that statements still on
// them move on.
class ReadWatch {
public:
    virtual ~ReadWatch() = default;
    virtual sqlite3* Current() = 0;
    virtual sqlite3* BeforeRead(sqlite3* db, uint64_t& nRun) = 0;
    virtual bool AfterStep(uint64_t nRun, bool bFirstStep, int rc) = 0;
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
    // The same, taken once the file's times lie before the clock's present
    // tick: the system stamps a change with its coarse clock (or a finer
    // one), so a change made in the tick in which the stamp was taken could
    // leave the times as the stamp found them, while any change after a
    // settled stamp gives the file later ones. Waits a tick or two after a
    // change (a second or two on a file system that keeps whole seconds),
    // at most about two seconds.
    static FileStamp Settled(const std::string& strPath, const std::string& strLog);
    // Whether the file at the path, or the file a descriptor is open on, is
    // as the stamp found it; the log does not count.
    bool SameFile(const std::string& strPath) const;
    bool SameFileAt(int fd) const;
    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }

private:
    bool Same(const struct stat& st) const;
};

}  // namespace sqlite
}  // namespace tv

// The watch over a data source's file read-only
// ---------------------------------------------
// Every read-only open of a file has its watch; it looks after two things.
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
// so). After every step of a run it looks at the file again, through a
// descriptor of its name (O_PATH, opened before the connection: it reads
// nothing, and closing it drops none of the process's locks), so that a row
// is handed out only while the file the connection reads is as it was when
// the connection read it first; a step the file changed under fails its
// run, and every later step on that connection fails too, since its pages
// may now mix both files. (Another file renamed over the name leaves the
// file the connection reads as it was: the next run reads the new one.) A
// write-ahead log that comes or goes beside an unchanged file fails no
// step: it is taken up before the next run. A file on a file system
// mounted read-only is watched alike: a read-only mount of the file or its
// folder does not keep other programs from writing it through another
// mount. A file mounted on its own is read so even where the program could
// write beside it, when no program uses the log beside its name (see
// below).
//
// A file with other names (mounted on its own, or hard-linked) in
// write-ahead-log mode, read while another program has it open under
// another name: that program's log and shared-memory file lie beside its
// own name, out of sight here, and it copies its log into the file when it
// pleases, taking no lock a reader here could see or take. No state read
// then is sure to be one that was committed, so such a file is read only
// while no other program holds SQLite's locks on it, or while the ones
// that do use the log beside this name (they write it under this name: the
// connection then reads through that log, as SQLite reads any file). The
// watch looks at the other programs' locks before every run and after
// every step (one look at the file's locks per step, and one at the
// shared-memory file's while another program holds the file): a run or a
// step that finds such a program fails and says why, and the next run
// opens the file afresh (a connection through the log beside this name may
// hold pages the other program changed meanwhile).
//
// The queries of an analysis (a read transaction of the data source, which
// runs many queries in one call) read one committed state of the file:
// - the file is looked at by name only before the first run (LookInAnalysis,
//   which the data source asks before it holds its read anchor), so that
//   the analysis reads one file;
// - on a connection in immutable mode a step looks at the file only when
//   SQLite read it since it was last found unchanged (the engine's VFS
//   tells): a step that read nothing made its row of pages that were all
//   read from the file as it was, and the analysis fails at the first step
//   that needs a page of a changed file;
// - on a connection SQLite watches itself (a file in write-ahead-log mode
//   whose shared-memory file SQLite can use) the data source's read anchor
//   holds one read transaction for all the queries;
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
    // log shows it), with its stamp and the descriptor of its name (O_PATH,
    // or -1) as they were before the connection was made, and the data
    // source's descriptor of the file (probe).
    FileWatch(CTvSqliteDataSource& src, const std::string& strPath, const CString& strName,
              const tv::sqlite::ReadOnlyConnection& conn, const tv::sqlite::FileStamp& stamp, int nPathFd,
              std::unique_ptr<tv::sqlite::FileProbe> probe);
    ~FileWatch() override;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    sqlite3* Current() override { return m_readers.back().db; }
    sqlite3* BeforeRead(sqlite3*, uint64_t& nRun) override;
    bool AfterStep(uint64_t nRun, bool bFirstStep, int rc) override;
    // Whether the connection in use reads the file in immutable mode.
    bool Immutable() const { return m_readers.back().bChecked; }
    // Within a read transaction of the data source: looks at the file before
    // its first read, and opens it afresh when it changed. False when the
    // file cannot be read as it is now.
    bool LookInAnalysis();

private:
    // A connection of the watch and the file it reads.
    struct Reader {
        sqlite3* db = nullptr;
        uint64_t nGeneration = 0;     // counts the connections
        tv::sqlite::FileStamp stamp;  // the file and its log when the connection was made
        bool bChecked = false;     // read in immutable mode from a file that can change
        bool bGuarded = false;     // a file with other names (see the class)
        // SQLite's reads of the file (null: not counted, every step looks),
        // and their count when the file was last found as it was.
        const uint64_t* pReads = nullptr;
        uint64_t nCheckedReads = 0;
        bool bChanged = false;  // the file was found changed: its pages may mix both
        // A descriptor of the file the connection reads, opened for its
        // name only (O_PATH: it reads nothing, and closing it drops no lock
        // the process holds on the file); -1 when the file is looked at by
        // name.
        int nPathFd = -1;
    };

    // A connection's reader, from the file's stamp and the descriptor of
    // its name (O_PATH, or -1) taken before the connection was made; the
    // descriptor is the reader's from then on, and closed when it is not
    // needed.
    Reader MakeReader(const tv::sqlite::ReadOnlyConnection& conn, uint64_t nGeneration,
                      const tv::sqlite::FileStamp& stamp, int nPathFd) const;
    // Whether the file the reader's connection reads is as its stamp found
    // it: one system call on its descriptor.
    bool Unchanged(const Reader& r) const;
    // Forgets a reader's connection (unless it is the data source's own)
    // and its descriptor.
    static void CloseReader(Reader& r, sqlite3* pOwn);
    void Log(const CString& strWhat);
    // Looks at the file (when the connection in use reads it in immutable
    // mode) and opens it afresh when it changed; false when it cannot be
    // read as it is now.
    bool Look();
    bool Reopen();
    // Of a reader of a file with other names: whether no other program has
    // the file open under another name; when one has, logs why nothing is
    // read, and the next run opens the file afresh.
    bool NoneUnderAnotherName(const Reader& r);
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
    // The connections, oldest first; the last is the one in use.
    std::vector<Reader> m_readers;
    // The data source's descriptor of the file.
    std::unique_ptr<tv::sqlite::FileProbe> m_pProbe;
    // Another program had the file open under another name while a
    // connection read it.
    bool m_bOtherNameSeen = false;
    // The read transaction of the data source before whose first run the
    // file was looked at (see BeforeRead).
    uint64_t m_nLookedScope = 0;
    // The read transaction of the data source whose first run read the
    // data version m_nScopeVersion (see SameStateInAnalysis).
    uint64_t m_nVersionScope = 0;
    unsigned int m_nScopeVersion = 0;
};
