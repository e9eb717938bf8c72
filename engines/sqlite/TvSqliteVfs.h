// The engine's VFS: every connection of the SQLite engine opens its files
// through it. Private to the engine.
//
// It opens, reads, writes, syncs, truncates and closes the database file,
// its rollback journal and its write-ahead log itself (and its
// shared-memory file), as SQLite's unix VFS does for what SQLite expects of
// them, and keeps none of that VFS's state for them: every descriptor it
// holds is one it opened itself, in this process. SQLite's temporary files
// (no name) are the unix VFS's. And it
// - takes SQLite's locks on a database file and on its shared-memory file
//   as locks of the connection's own open file description (F_OFD_SETLK),
//   at the bytes and in the protocol of SQLite's unix VFS: other programs
//   that use SQLite exclude the engine's connections and are excluded by
//   them as before, two connections of the program exclude each other as
//   two programs do, and no descriptor closed anywhere else in the program,
//   under any name, drops them (the system's process-owned record locks
//   that the unix VFS takes are dropped by any close of the file in the
//   process). Where a file system refuses such locks, the database file is
//   the unix VFS's, with SQLite's standard locks, and a log item (32008)
//   names the file;
// - is a neighbour of the program's other SQLite connections (its own code,
//   GDAL's drivers): their record locks belong to the process, and a close
//   of any descriptor of a file drops all of them. So where a look at the
//   file's locks cannot show that the process holds none, the VFS keeps its
//   descriptor of that file open at every close it makes (a connection's, a
//   look at a file beside another name, a failed open) and hands it to its
//   next open of the same file, as SQLite's unix VFS keeps and hands on its
//   unused ones: the kept descriptors of a file never outnumber the VFS's
//   connections of it open at once;
// - keeps those locks out of the children the program forks: fork() shares
//   open file descriptions with the child, so a child's copies of the
//   descriptors that hold them are made inert as it starts, and it gets no
//   copy of the memory maps (a child that lives on holds none of them once
//   the program let them go or died; nothing the child does reaches the
//   program's locks); in a child, every file opened before the fork is dead
//   (OpenedBeforeFork), and what the child opens itself is its own, in it
//   and in the children it forks. SQLite's static mutexes and the VFS's
//   list of the program's connections are held across fork(), in the order
//   afx/ForkedChild.h writes down; VFS1, whose holder may wait inside
//   SQLite's unix VFS, is tried for a moment, never waited for, and a child
//   in which it stayed held refuses the unix VFS's files, with the reason.
//   No lock of the VFS is held across a call that can wait;
// - opens a database file and the files SQLite keeps beside it without
//   waiting for another program: anything but a regular file at their
//   names (a FIFO, a device, a socket, a folder) is refused at once, and
//   the log (32004) names it; a file under another process's lease is
//   opened once the holder gave it up, as a plain open waits;
// - notes every database file, log, journal and shared-memory file it
//   opens as a file of the program's data sources (afx/DataSourceFiles.h)
//   from its open until its close, so that no call of the library writes
//   it;
// - counts the reads of every file, and hands out no memory map of one
//   (every page is read through it), so that the watch of a file read in
//   SQLite's immutable mode knows when SQLite read it;
// - tells who else has a database file open from the file's own locks
//   and what each of the program's own connections holds (WhoHolds), for
//   the reader of a file with other names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

struct sqlite3;

namespace tv {
namespace sqlite {

// SQLite's lock bytes, as its unix VFS places them and every program that
// uses SQLite on a file locks them. In a database file: the pending byte at
// 1 GiB, the reserved byte after it and 510 shared bytes, on which a
// connection holds a read lock while it reads, and for as long as it uses
// the file in write-ahead-log mode. In a shared-memory file: SQLite's eight
// locks from byte 120, and the dead-man switch after them, on which every
// connection that uses the file holds a read lock for as long as it does.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kShmBase = 120;
constexpr off_t kShmDeadMan = kShmBase + 8;

// The VFS's name, for sqlite3_open_v2 and the "vfs" parameter of a URI,
// registered as the engine's library loads; null when it cannot be
// registered.
const char* VfsName();

// The count of the reads of the connection's main database file so far,
// where the connection opened it through the VFS (null otherwise). The
// count lives as long as the connection.
const uint64_t* MainFileReads(sqlite3* db);

// Whether the connection's main database file was opened through the VFS
// before this process was forked from the program that opened it: a child
// cannot use it (every call on the file fails, touching nothing). Asks
// nothing of SQLite that could wait or read.
bool OpenedBeforeFork(sqlite3* db);

// The connection's own open file description of its main database file,
// opened through the VFS (also in immutable mode, where it takes no lock),
// for looks at the file (fstat): its descriptor, which lives as long as the
// connection, or -1 where the connection has none. Not to be closed.
int MainFileDescriptor(sqlite3* db);
// The file's identity, size and times now, looked at through it; false
// where the connection has none.
bool MainFileStat(sqlite3* db, struct stat& st);
// Who has a database file open besides a connection, as the file's locks
// tell (never a list of the machine's processes or locks): nobody;
// programs that use the log beside the connection's name (they hold the
// dead-man switch of the shared-memory file beside it), maybe others with
// them; programs none of which does, which have the file open under
// another name; or another connection of this program holds a lock on it,
// which cannot be told from another program's (the system names no owner
// of a lock of an open file description), so that who else has the file
// open cannot be told.
enum class Holders { None, ThisName, OtherName, Own };

// The shared-memory file beside a name, looked at for its users where the
// looking connection maps none: a descriptor of its own, kept between looks
// (checked at each: the program may have closed its number) and opened
// again only when another file, or none, lies at the name (its close drops
// no lock of the program's other SQLite connections: see LetGoOfDescriptor
// in the VFS).
class ShmLook {
public:
    explicit ShmLook(std::string strName) : m_strName(std::move(strName)) {}
    ~ShmLook();
    ShmLook(const ShmLook&) = delete;
    ShmLook& operator=(const ShmLook&) = delete;
    // Whether a connection uses the file: 1 or 0 (also where no file lies
    // at the name); -1 where that cannot be told.
    int UsedByOthers();
    // The lock on the database file that the last look that waited found
    // held by a holder of another name (see WhoHolds): its kind and bytes,
    // and its process as the system names it (-1 for a lock of an open
    // file description, which names none).
    struct Holder {
        bool bSet = false;
        short nType = 0;
        off_t nStart = 0, nLen = 0;
        pid_t nPid = 0;
    };
    Holder m_otherName;

private:
    const std::string m_strName;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    off_t m_nMark = -1;           // the mark in its description's offset
    uint64_t m_nGeneration = 0;  // of the process that opened m_fd
};

// The holders of the connection's main database file: its own locks do not
// count, nor does its own use of the shared-memory file it maps (where it
// maps none, pLook looks at the one beside its name; with none, nobody can
// use a log there). A file whose holders cannot be told counts as held
// under another name. A lock that none of the program's own connections
// may hold (the engine's VFS knows what each of them holds at any moment)
// is another program's. A program that opens or closes the file through
// the connection's name holds SQLite's lock on it for a moment before it
// takes, or after it let go of, the dead-man switch, and the program's own
// connections let go of theirs as their reads end: a holder of another name
// or of the program is looked at again (every 0.1 ms) for up to nWaitMicros.
// A holder that a look which waited a tenth of a second or more found of
// another name (pLook keeps its lock: the kind, the bytes and the process,
// where the system names one) and that still holds the file so, with no
// user beside the connection's name, is of another name at once.
Holders WhoHolds(sqlite3* db, ShmLook* pLook, long nWaitMicros);
// A mark of the copying of the write-ahead log beside the connection's
// database file into that file by the connections that use the log: it
// changes as frames are copied in (a checkpoint, before it writes a page),
// differs from every earlier mark while a checkpoint is under way, and
// stays as it is while the connection reads the file without the log (no
// checkpoint copies a page in meanwhile). While the connection holds no
// read transaction the log may also begin afresh, which changes it too.
// False where the connection maps no shared-memory file through the VFS.
bool LogCopyMark(sqlite3* db, uint64_t& mark);
// A connection that reads its file in immutable mode (it holds no lock)
// takes a read lock on SQLite's shared bytes of it, as a reader through the
// log holds one, until it closes: no program that uses the log beside the
// file's name then takes the file for unused as it closes (and copies its
// log over the pages the connection reads). False where it cannot (another
// program holds the file exclusively: one copies its log in now).
bool HoldFile(sqlite3* db);
// Lets go of the lock HoldFile took (a connection that stays open holds
// nothing again).
void LetGoOfFile(sqlite3* db);
// The connection's read transactions through the log so far (each began as
// it took one of the log's read locks), and of the last one as it began:
// the file, the mark (LogCopyMark) and the log's last commit (a value that
// differs where the log holds other commits); false before the first.
struct ReadStartInfo {
    uint64_t nReadStarts = 0;
    struct stat st = {};
    uint64_t nMark = 0;
    uint64_t nCommit = 0;
};
bool ReadStart(sqlite3* db, ReadStartInfo& info);
// Of a file with other names (hard links, a bind mount of the file alone):
// whether the program's connections read through a write-ahead log beside
// another name of the connection's file commits that the file still lacks
// (they are not yet copied in), or that cannot be told. The file as it
// stands is then older than what the program read of it. Every read
// transaction of the program's connections through a log beside such a
// file's name is noted as it begins, whether its connection is still open
// or not; a log the program never read through lies out of sight here.
bool LogOutOfSight(sqlite3* db);

// For tests: while set, the connections opened from then on find their
// file system refusing locks of open file descriptions, as one that has
// none does.
void SetOwnLocksRefused(bool bRefused);

}  // namespace sqlite
}  // namespace tv
