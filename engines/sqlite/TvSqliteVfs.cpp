#include "engines/sqlite/TvSqliteVfs.h"

#include "afx/DataSourceFiles.h"
#include "afx/ForkedChild.h"
#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteUtil.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tv {
namespace sqlite {

namespace {

static_assert(kShmDeadMan == kShmBase + SQLITE_SHM_NLOCK, "the dead-man switch follows SQLite's locks");

std::atomic<bool> g_bOwnLocksRefused{false};

// A record lock of that kind on len bytes from start.
struct flock Range(short type, off_t start, off_t len)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = len;
    return lock;
}

// A lock of the open file description of fd (F_OFD_SETLK, never waiting):
// 0, or -1 with errno.
int OwnLock(int fd, short type, off_t start, off_t len)
{
    struct flock lock = Range(type, start, len);
    int rc;
    do
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The lock another open file description (of this program or another)
// holds that a write lock of fd's description would conflict with:
// F_UNLCK, F_RDLCK or F_WRLCK; -1 when the system cannot tell.
int OthersLock(int fd, off_t start, off_t len)
{
    struct flock lock = Range(F_WRLCK, start, len);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 ? lock.l_type : -1;
}

// SQLite's answer to a lock the system refused, as its unix VFS answers.
int LockFailure(int err, int nIoErr)
{
    switch (err) {
    case EACCES:
    case EAGAIN:
    case ETIMEDOUT:
    case EBUSY:
    case EINTR:
    case ENOLCK: return SQLITE_BUSY;
    case EPERM: return SQLITE_PERM;
    default: return nIoErr;
    }
}

// A descriptor above the standard streams' (a descriptor 0 to 2 could be
// written by code that takes it for one of them); closes fd when it moves.
int AboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

// Opens a database file or a file SQLite keeps beside one (its log,
// journal, shared-memory file) as open(2) does, without waiting for
// anything but a lease (afx/DataSourceFiles.h: OpenRegularFile), above the
// standard streams: anything but a regular file at the name is refused at
// once (-1, errno ENXIO, what it is in *ppszKind).
int OpenRegular(const char* pszName, int nFlags, mode_t nMode, const char** ppszKind)
{
    return AboveStandardStreams(tv::OpenRegularFile(AT_FDCWD, pszName, nFlags, nMode, ppszKind));
}

// Logs the refusal of such a file (32004): its name and what it is.
void RefuseCompanion(const char* pszName, const char* pszKind)
{
    CString detail;
    detail.Format("%s: %s stands there, not a regular file; it is not opened (an open of it could wait for ever)",
                  pszName, pszKind);
    LogEngineDetail(IDS_TVSQLITE_FILE_UNUSABLE, detail, "TvSqliteDataSource");
}

// The system's error of the thread's last open of a file of the VFS's own
// that failed, until SQLite asks for it; 0 after one that went through.
thread_local int t_nOpenErrno = 0;

// Logs an open that failed because the process (or the system) has no
// descriptor free (32004), so that the open's reason says so; errno stays.
void RefuseWithoutDescriptors(const char* pszName, int err)
{
    if (err != EMFILE && err != ENFILE)
        return;
    CString detail;
    detail.Format("%s: %s (%s)", pszName,
                  err == EMFILE ? "the process has no file descriptor free" : "the system has no file descriptor free",
                  err == EMFILE ? "EMFILE" : "ENFILE");
    LogEngineDetail(IDS_TVSQLITE_FILE_UNUSABLE, detail, "TvSqliteDataSource");
    errno = err;
}

// ---- what a forked child lets go of -------------------------------------------------
// The engine's locks belong to open file descriptions, which fork() shares
// with the child, and so does a memory map of a file: a child that lives on
// without exec (a worker, a daemon) would keep the locks of the program's
// connections after the program let them go or died. So
// - every descriptor whose description carries the engine's locks, or may
//   come to carry them (a database file's, a shared-memory file's), is
//   published in a table from before any fork could copy it until it is
//   closed, and a child points each one it finds there at an inert
//   description as it starts ("/" opened O_PATH: no read, write or lock
//   goes through it), then empties the table: what it opens itself
//   afterwards is its own, in it and in the children it forks;
// - maps of shared-memory files are not handed to children at all
//   (MADV_DONTFORK);
// - every file of the VFS remembers the generation of the process it was
//   opened in (a child counts one more than its parent): in a child, the
//   files opened before the fork are dead, every call on them fails at once
//   and touches nothing (OpenedBeforeFork).
// Nothing is unlocked in the child: an unlock through a shared description
// would take the parent's locks with it. The table is lock-free: a
// descriptor or map made while a fork began may be copied into the child
// before it is published, so its maker counts the forks begun before and
// after, and makes it afresh when one began in between. (Children made by
// _Fork() or a raw clone run no handler: they keep what they inherit.)
std::atomic<uint64_t> g_nForksBegun{0};
std::atomic<uint64_t> g_nGeneration{0};

// A make that keeps meeting forks gives up after this many attempts.
constexpr int kMakeAttempts = 1000;

// The published descriptors: slots of -1 or a descriptor, in chunks that
// are linked once and never freed.
class Published {
public:
    Published() { Init(m_first); }

    void Add(int fd)
    {
        for (Chunk* c = &m_first;;) {
            for (std::atomic<int>& slot : c->fds) {
                int empty = -1;
                if (slot.load(std::memory_order_relaxed) == -1 &&
                    slot.compare_exchange_strong(empty, fd, std::memory_order_seq_cst)) {
                    m_nCount.fetch_add(1, std::memory_order_seq_cst);
                    return;
                }
            }
            Chunk* next = c->next.load(std::memory_order_acquire);
            if (!next) {
                auto* fresh = new Chunk;
                Init(*fresh);
                if (c->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel))
                    next = fresh;
                else
                    delete fresh;  // another thread linked one: next is that one
            }
            c = next;
        }
    }

    // Withdraws one publication of fd; false where it has none.
    bool Remove(int fd)
    {
        if (m_nCount.load(std::memory_order_seq_cst) == 0)
            return false;
        for (Chunk* c = &m_first; c; c = c->next.load(std::memory_order_acquire)) {
            for (std::atomic<int>& slot : c->fds) {
                int expected = fd;
                if (slot.load(std::memory_order_relaxed) == fd &&
                    slot.compare_exchange_strong(expected, -1, std::memory_order_seq_cst)) {
                    m_nCount.fetch_sub(1, std::memory_order_seq_cst);
                    return true;
                }
            }
        }
        return false;
    }

    bool Empty() const { return m_nCount.load(std::memory_order_seq_cst) == 0; }

    // In a child as it starts (no other thread runs): hands every published
    // descriptor to f and empties the table (writing only the slots in use:
    // every page written is copied).
    template <class F>
    void TakeAllInChild(F f)
    {
        if (Empty())
            return;
        for (Chunk* c = &m_first; c; c = c->next.load(std::memory_order_relaxed)) {
            for (std::atomic<int>& slot : c->fds) {
                const int fd = slot.load(std::memory_order_relaxed);
                if (fd >= 0) {
                    f(fd);
                    slot.store(-1, std::memory_order_relaxed);
                }
            }
        }
        m_nCount.store(0, std::memory_order_relaxed);
    }

private:
    static constexpr int kPerChunk = 1024;  // a page of slots: a child clears few pages
    struct Chunk {
        std::atomic<int> fds[kPerChunk];
        std::atomic<Chunk*> next{nullptr};
    };
    static void Init(Chunk& c)
    {
        for (std::atomic<int>& slot : c.fds)
            slot.store(-1, std::memory_order_relaxed);
    }

    Chunk m_first;
    std::atomic<size_t> m_nCount{0};
};

Published g_published;

// Publishes a descriptor that its maker opened with nForksBefore forks
// begun: true where no fork began since (no child can hold a copy it does
// not know of); otherwise it is not published, and the maker closes it and
// opens the file again.
bool Publish(int fd, uint64_t nForksBefore)
{
    g_published.Add(fd);
    if (g_nForksBegun.load(std::memory_order_seq_cst) == nForksBefore)
        return true;
    g_published.Remove(fd);
    return false;
}

// The inert description children point the published descriptors at: a
// descriptor the program keeps open ("/" opened O_PATH), checked before
// every fork (the program may have closed it, and its number may be another
// file's by now) and opened again where it is not that; -1 where none can
// be had.
std::atomic<int> g_nInert{-1};
dev_t g_rootDev = 0;
ino_t g_rootIno = 0;

bool IsInert(int fd)
{
    struct stat st;
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    return flags >= 0 && (flags & O_PATH) == O_PATH && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == g_rootDev && st.st_ino == g_rootIno;
}

void BeforeFork()
{
    g_nForksBegun.fetch_add(1, std::memory_order_seq_cst);
    if (g_published.Empty() || IsInert(g_nInert.load(std::memory_order_acquire)))
        return;
    // (Opening "/" for its path only waits for nothing.)
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !IsInert(fd)) {
        ::close(fd);
        return;
    }
    int old = g_nInert.load(std::memory_order_acquire);
    if (fd >= 0 && !g_nInert.compare_exchange_strong(old, fd, std::memory_order_acq_rel))
        ::close(fd);  // a fork of another thread put one in place
}

void NoteTornMutexes();

void AfterForkInChild()
{
    g_nGeneration.fetch_add(1, std::memory_order_seq_cst);
    NoteTornMutexes();
    const int inert = g_nInert.load(std::memory_order_relaxed);
    const bool bInert = IsInert(inert);
    // Where no inert description can be had, the descriptor is closed: the
    // child's dead files never use its number again.
    g_published.TakeAllInChild([&](int fd) {
        if (!bInert || ::dup3(inert, fd, O_CLOEXEC) != fd)
            ::close(fd);
    });
}

// A shared map of nBytes of the file fd from offset at that no child
// inherits; MAP_FAILED where it cannot be made.
void* MapShared(size_t nBytes, int prot, int fd, off_t at)
{
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const uint64_t forks = g_nForksBegun.load(std::memory_order_seq_cst);
        void* p = ::mmap(nullptr, nBytes, prot, MAP_SHARED, fd, at);
        if (p == MAP_FAILED)
            return p;
        if (::madvise(p, nBytes, MADV_DONTFORK) != 0) {
            ::munmap(p, nBytes);
            return MAP_FAILED;
        }
        if (g_nForksBegun.load(std::memory_order_seq_cst) == forks)
            return p;
        ::munmap(p, nBytes);
    }
    return MAP_FAILED;
}


// SQLite's static mutexes across fork() (afx/ForkedChild.h, which writes
// their order down), so that a child finds SQLite's allocator, page cache,
// random numbers and the unix VFS's lists whole and free:
// - VFS1, outermost: the unix VFS holds it across the open() of a
//   shared-memory file, which a FIFO or a file server that does not answer
//   keeps waiting. It is tried for a moment, never waited for: where it
//   stayed held, it is torn in the child (its holder is not there to let go
//   of it), and the child refuses the unix VFS's files, with the reason,
//   for good, and in its own children too (the engine's own files need
//   nothing it guards);
// - PRNG and MAIN, in the order SQLite nests them: held over work in
//   memory only (the random numbers are seeded as the VFS registers, before
//   any thread of the program's work reads one; MAIN is held across the
//   program's own unlock-notify callbacks, which must not wait for a thread
//   that forks): waited for;
// - the inner ones, LRU, PMEM and MEM: held only over the page cache and
//   the allocator, innermost of all: waited for.
// SQLite's other static mutexes guard nothing the engine uses: OPEN (its
// connections have private caches), APP1-3, VFS2 and VFS3 are not taken.
sqlite3_mutex* g_vfs1 = nullptr;
bool g_bVfs1Taken = false;  // by the last prepare handler
bool g_bVfs1Torn = false;   // in this process: held by a thread of a parent as it forked
sqlite3_mutex* g_waited[2] = {};
const int kWaitedIds[] = {SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_MAIN};
sqlite3_mutex* g_inner[3] = {};
const int kInnerIds[] = {SQLITE_MUTEX_STATIC_LRU, SQLITE_MUTEX_STATIC_PMEM, SQLITE_MUTEX_STATIC_MEM};

long long MonotonicMicros()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// How long a fork tries VFS1: its holder keeps it for microseconds unless
// it waits in a call.
constexpr long long kVfs1TryMicros = 20000;

bool TakeOuterMutexes()
{
    g_bVfs1Taken = false;
    if (g_vfs1 && !g_bVfs1Torn) {
        for (const long long start = MonotonicMicros();;) {
            if (sqlite3_mutex_try(g_vfs1) == SQLITE_OK) {
                g_bVfs1Taken = true;
                break;
            }
            if (MonotonicMicros() - start >= kVfs1TryMicros)
                break;
            const struct timespec pause = {0, 50000};
            ::nanosleep(&pause, nullptr);
        }
    }
    for (sqlite3_mutex* m : g_waited)
        sqlite3_mutex_enter(m);  // (null: SQLite runs without mutexes)
    return true;
}

void LetGoOfOuterMutexes()
{
    for (size_t i = sizeof g_waited / sizeof g_waited[0]; i-- > 0;)
        sqlite3_mutex_leave(g_waited[i]);
    if (g_bVfs1Taken)
        sqlite3_mutex_leave(g_vfs1);
}

// In a child as it starts: VFS1, where the fork did not take it, is torn.
void NoteTornMutexes()
{
    if (g_vfs1 && !g_bVfs1Taken)
        g_bVfs1Torn = true;
}

bool TakeInnerMutexes()
{
    for (sqlite3_mutex* m : g_inner)
        sqlite3_mutex_enter(m);  // (null: SQLite runs without mutexes)
    return true;
}

void LetGoOfInnerMutexes()
{
    for (size_t i = sizeof g_inner / sizeof g_inner[0]; i-- > 0;)
        sqlite3_mutex_leave(g_inner[i]);
}

// The refusal of a file of the unix VFS in a child where its lock is torn.
int RefuseTornVfs(const char* pszName)
{
    CString detail;
    detail.Format("%s: the program forked while another of its threads held the lock of SQLite's unix file layer "
                  "(SQLite's mutex VFS1; a call of that thread may have waited for a file); this child cannot "
                  "open SQLite's own files",
                  pszName ? pszName : "a temporary file");
    LogEngineDetail(IDS_TVSQLITE_FILE_UNUSABLE, detail, "TvSqliteDataSource");
    return SQLITE_CANTOPEN;
}

// ---- the files of the VFS ---------------------------------------------------------
// A connection's shared-memory file, mapped region by region, and the locks
// the connection holds on it.
struct Shm {
    std::string name;
    int fd = -1;
    bool bReadOnly = false;
    // Opened read-only while no connection used it: its dead-man switch is
    // still to be taken.
    bool bUnlocked = false;
    int nRegionBytes = 0;
    std::vector<void*> regions;
    uint16_t nShared = 0;     // the locks held shared, a bit each
    uint16_t nExclusive = 0;  // and exclusive
    dev_t dev = 0;
    ino_t ino = 0;
};

// A file of the VFS. The database file, its journal and its write-ahead log
// (files with a name) are the VFS's own: it opens, reads, writes, syncs,
// truncates and closes them itself, as SQLite's unix VFS does, keeping none
// of that VFS's state. SQLite's temporary files (no name), and a database
// file on a file system that refuses locks of open file descriptions, are
// the unix VFS's, whose file follows this record in the same allocation.
struct File {
    sqlite3_file base;
    // The unix VFS's file, where it is one of its (pReal->pMethods set).
    sqlite3_file* pReal;
    // The VFS's own: its descriptor (-1 where none), the kind of file
    // (SQLITE_OPEN_MAIN_DB, ...) and its name as SQLite opened it (SQLite
    // keeps it until the close).
    int nFd;
    int nType;
    const char* pszName;
    // As the unix VFS keeps them: opened for reading only; the folder still
    // to be synced (a journal or log made); the log kept after the last
    // connection closes; writes that leave the rest of a sector alone
    // (power-safe overwrite); the chunk size the file grows and shrinks by;
    // the last error of the system.
    bool bReadOnly;
    bool bDirSync;
    bool bPersistWal;
    bool bPowersafe;
    int nChunk;
    int nLastErrno;
    // The count of its reads.
    uint64_t nReads;
    // A database file's own open file description: SQLite's locks are taken
    // there where bOwnLocks says so (not for a file read in immutable mode,
    // which takes none, or opened with nolock), and the lock it holds
    // (SQLITE_LOCK_NONE ... EXCLUSIVE).
    bool bOwnLocks;
    int nLock;
    // Each read transaction through the log the connection began (it took
    // one of the log's read locks), and the file, the mark of the log's
    // copying (LogCopyMark) and the log's last commit as it began.
    uint64_t nReadStarts;
    struct stat readStart;
    uint64_t nReadStartMark;
    uint64_t nReadStartCommit;
    // A database file mounted on its own (a bind mount of one file): it has
    // other names, as one with more than one hard link has.
    bool bMountRoot;
    // A connection in immutable mode that holds a read lock on SQLite's
    // shared bytes nonetheless (HoldFile).
    bool bHeldAsReader;
    Shm* pShm;
    // The file as noted in the program's data sources' files, by identity.
    bool bHeld;
    dev_t dev;
    ino_t ino;
    // The generation of the process it was opened in (see g_nGeneration).
    uint64_t nGeneration;
    // A database file in the program's own files (see OwnFiles), whether
    // the connection holds a lock on it now (SQLite's SHARED lock or more,
    // or HoldFile's; read and written atomically), and the first region of
    // its shared-memory file where it maps one (set and cleared under the
    // registry's lock).
    bool bListed;
    bool bHolding;
    const void* pIndex;
};

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// A file opened before this process was forked from the one that opened
// it: every call on it fails, touching nothing.
bool Dead(const File* file) { return file->nGeneration != g_nGeneration.load(std::memory_order_relaxed); }

// ---- what the program's own connections hold -------------------------------------
// Every database file a connection of the VFS has open (with a description
// of its own), and what the connection holds on it: a look at the locks on
// a file can tell whether one of them may be the program's own. The system
// names no owner of a lock of an open file description; where no other
// connection of the program holds one on the file, every lock on it is
// another program's, and where one does, that connection's own description
// shows every other holder's. The registry's lock is held over lookups,
// a few looks at a lock (which never wait) and reads of memory only, and a
// connection leaves the registry before it lets go of anything a look may
// use (its shared-memory file is put in and taken out under the lock). It
// is held across fork(); in a forked child the connections it inherited are
// dead (their locks are its parent's), and looks pass them by.
// What the program's connections read through the log beside a name of a
// file with other names (hard links, a bind mount of the file alone: each
// name a program uses has a write-ahead log and shared-memory file beside
// it) is remembered too, by file and name, where the read took in commits
// the file lacked (frames not yet copied in) as it began: a reader of
// another name that would read the file as it stands asks first
// (LogOutOfSight), and the file as it stands is older than what was read
// until the file holds every page of those frames as they hold it (or a
// later commit's), whatever the log's index says.
struct SeenLog {
    dev_t dev;
    ino_t ino;
    std::string name;  // the database file's name, as SQLite opened it
    unsigned char salts[8];
    uint32_t nFrame;  // the last frame the read took in
    // The last look that found a page of those frames missing from the
    // file: the log and the file as it found them. A look that finds both
    // as they were answers the same without reading them again.
    bool bMissing;
    struct stat logAt;
    struct stat fileAt;
};
// And the descriptors kept open for the program's own locks (see
// LetGoOfDescriptor), by the file's inode.
struct Kept {
    int fd;
    dev_t dev;
    ino_t ino;
    int nAccess;           // O_RDONLY or O_RDWR
    off_t nMark;           // the description's offset, set as it was kept (-1: none)
    uint64_t nGeneration;  // of the process that opened it
    // Published before any fork could copy it: it may be handed to the next
    // open of its file, and carry a connection's locks again.
    bool bHandOn;
};
struct OwnFiles {
    // (Held across fork(): see afx/ForkedChild.h.)
    std::mutex& lock = tv::ForkHeldLock(tv::ForkLock::OwnFiles);
    std::unordered_multimap<ino_t, File*> files;
    std::vector<SeenLog> seenLogs;
    std::unordered_multimap<ino_t, Kept> kept;
    size_t nSweep = 0;  // the bucket of kept the next sweep looks at
    std::atomic<size_t> nKept{0};
};
OwnFiles& TheOwnFiles()
{
    // Never destroyed: connections may close while the program exits.
    static OwnFiles* s_pOwn = new OwnFiles;
    return *s_pOwn;
}

// ---- descriptors kept for the program's own locks -----------------------------------
// A close of any descriptor of a file drops every record lock the process
// holds on it through any other descriptor (the system's process-owned
// locks, F_SETLK: those of the program's own SQLite connections through
// SQLite's unix VFS, GDAL's drivers' ...). So the VFS closes a descriptor of
// a database or shared-memory file only where a look at the file's locks
// shows that the process holds none: where the look through the descriptor,
// or through one of the program's own connections' descriptions of the
// file, finds no lock on it but that description's own (the look names no
// owner of a lock it does not find, and finds one lock only: another
// program's may lie over one of the process's own). Otherwise it keeps the
// descriptor open, published (a child points it at the inert description),
// and hands it to the VFS's next open of the same file (the same device,
// inode and access) in place of an open, as SQLite's unix VFS hands on its
// unused ones: the kept descriptors of a file never outnumber the VFS's
// connections of that file open at once. Every open and close of a database
// file looks at the kept descriptors of one more file (a sweep), and closes
// those whose file shows no lock at all any more. Each decision costs a few
// looks at locks, whatever the number of the process's descriptors and of
// the kept ones. A kept descriptor is closed or handed on only by the
// process that opened it (a child leaves those it inherited be) and only
// while it is still that description (by a mark in its offset: the VFS
// reads and writes at given offsets only).

// Whether the file open as fd shows no record lock but that description's
// own: nobody else holds one, the process neither.
bool NoOtherLock(int fd)
{
    struct flock lock = Range(F_WRLCK, 0, 0);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

// Whether a look through one of the program's own connections'
// descriptions of the file st (a database file of the registry, or the
// shared-memory file of one: nDbIno, the database file's inode, finds
// them) finds no lock on it but that description's: then the process holds
// none either.
bool NoLockButOwnConnections(const struct stat& st, ino_t nDbIno)
{
    OwnFiles& own = TheOwnFiles();
    std::lock_guard<std::mutex> guard(own.lock);
    const auto range = own.files.equal_range(nDbIno);
    for (auto it = range.first; it != range.second; ++it) {
        const File* f = it->second;
        if (Dead(f))
            continue;
        int fd = -1;
        if (f->dev == st.st_dev && f->ino == st.st_ino)
            fd = f->nFd;
        else if (f->pShm && f->pShm->dev == st.st_dev && f->pShm->ino == st.st_ino)
            fd = f->pShm->fd;
        if (fd >= 0 && NoOtherLock(fd))
            return true;
    }
    return false;
}

// Whether the kept descriptor is still the description the VFS kept: in
// the process that kept it, with its mark, of its file and access.
bool StillKept(const Kept& k)
{
    if (k.nGeneration != g_nGeneration.load(std::memory_order_relaxed) || k.nMark < 0 ||
        ::lseek(k.fd, 0, SEEK_CUR) != k.nMark)
        return false;
    struct stat st;
    const int flags = ::fcntl(k.fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == k.nAccess && ::fstat(k.fd, &st) == 0 && st.st_dev == k.dev &&
           st.st_ino == k.ino;
}

// Puts the mark of a kept description in its offset: an odd one past 1 GiB,
// which no open of the program's is found at. A number the program closed
// and opened again, even onto this file, no longer carries it.
off_t MarkKept(int fd)
{
    static std::atomic<uint32_t> s_nMarks{0};
    const off_t mark = (off_t(1) << 30) + 2 * off_t(s_nMarks.fetch_add(1) % (1U << 20)) + 1;
    return ::lseek(fd, mark, SEEK_SET) == mark ? mark : -1;
}

void CloseKeptOf(dev_t dev, ino_t ino);

// Lets go of a descriptor of a database or shared-memory file the VFS
// opened (published where bHandOn says so): closes it (withdrawing its
// publication) where the process holds no lock on its file, else keeps it
// (see above). nDbIno: of a shared-memory file, the inode of its database
// file, where known. A descriptor of any other file is closed.
void LetGoOfDescriptor(int fd, bool bHandOn = true, ino_t nDbIno = 0)
{
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !NoOtherLock(fd) &&
        !NoLockButOwnConnections(st, nDbIno ? nDbIno : st.st_ino)) {
        const int flags = ::fcntl(fd, F_GETFL);
        const Kept k{fd,  st.st_dev, st.st_ino, flags < 0 ? -1 : flags & O_ACCMODE, MarkKept(fd),
                     g_nGeneration.load(std::memory_order_relaxed), bHandOn};
        OwnFiles& own = TheOwnFiles();
        std::lock_guard<std::mutex> guard(own.lock);
        own.kept.emplace(k.ino, k);
        own.nKept.store(own.kept.size(), std::memory_order_relaxed);
        return;
    }
    g_published.Remove(fd);
    ::close(fd);
    // (The descriptors kept of the file may go too: it shows no lock.)
    if (TheOwnFiles().nKept.load(std::memory_order_relaxed) != 0)
        CloseKeptOf(st.st_dev, st.st_ino);
}

// Takes the kept descriptors of one file that pick chooses off the list:
// the file of that inode where byIno is given, else the next file the
// sweep comes to. Those kept by another process (this one is a child of
// it) are forgotten: their numbers are not this process's.
template <class Pick>
std::vector<Kept> TakeKept(const ino_t* byIno, Pick pick)
{
    std::vector<Kept> taken;
    OwnFiles& own = TheOwnFiles();
    std::lock_guard<std::mutex> guard(own.lock);
    if (own.kept.empty())
        return taken;
    ino_t ino = 0;
    if (byIno) {
        ino = *byIno;
    } else {
        // The file of the next bucket that holds any, among a few: the
        // sweep's cost stays the same however many buckets the list grew.
        bool bFound = false;
        const size_t n = own.kept.bucket_count();
        for (int looked = 0; looked < 8 && !bFound; ++looked) {
            const size_t bucket = own.nSweep++ % n;
            if (own.kept.bucket_size(bucket) != 0) {
                ino = own.kept.begin(bucket)->first;
                bFound = true;
            }
        }
        if (!bFound)
            return taken;
    }
    const uint64_t generation = g_nGeneration.load(std::memory_order_relaxed);
    const auto range = own.kept.equal_range(ino);
    for (auto it = range.first; it != range.second;) {
        if (it->second.nGeneration != generation) {
            it = own.kept.erase(it);
        } else if (pick(it->second)) {
            taken.push_back(it->second);
            it = own.kept.erase(it);
        } else {
            ++it;
        }
    }
    own.nKept.store(own.kept.size(), std::memory_order_relaxed);
    return taken;
}

// Puts kept descriptors back on the list.
void PutBackKept(const std::vector<Kept>& kept)
{
    if (kept.empty())
        return;
    OwnFiles& own = TheOwnFiles();
    std::lock_guard<std::mutex> guard(own.lock);
    for (const Kept& k : kept)
        own.kept.emplace(k.ino, k);
    own.nKept.store(own.kept.size(), std::memory_order_relaxed);
}

// Closes the kept descriptors (each still that description; one that is
// not is the program's own number now: forgotten, not closed).
void CloseKept(const std::vector<Kept>& kept)
{
    for (const Kept& k : kept) {
        const bool bStill = StillKept(k);
        g_published.Remove(k.fd);
        if (bStill)
            ::close(k.fd);
    }
}

// Closes the descriptors kept of the file (a look found no lock on it).
void CloseKeptOf(dev_t dev, ino_t ino)
{
    CloseKept(TakeKept(&ino, [&](const Kept& k) { return k.dev == dev; }));
}

// The sweep: looks at the descriptors kept of one more file, and closes
// them where the file shows no lock at all any more.
void SweepKept()
{
    if (TheOwnFiles().nKept.load(std::memory_order_relaxed) == 0)
        return;
    std::vector<Kept> kept = TakeKept(nullptr, [](const Kept&) { return true; });
    std::vector<Kept> still;
    for (const Kept& k : kept) {
        if (!StillKept(k))
            g_published.Remove(k.fd);
        else if (NoOtherLock(k.fd))
            CloseKept({k});
        else
            still.push_back(k);
    }
    PutBackKept(still);
}

// A descriptor kept of the file at the name (not followed where it is a
// link), with that access, that may be handed on: taken off the list, or
// -1 where there is none.
int HandOnKept(const char* pszName, int nAccess)
{
    if (TheOwnFiles().nKept.load(std::memory_order_relaxed) == 0)
        return -1;
    struct stat st;
    if (::lstat(pszName, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    for (;;) {
        bool bOne = false;
        std::vector<Kept> taken = TakeKept(&st.st_ino, [&](const Kept& k) {
            const bool bPick = !bOne && k.dev == st.st_dev && k.nAccess == nAccess && k.bHandOn;
            bOne = bOne || bPick;
            return bPick;
        });
        if (taken.empty())
            return -1;
        if (StillKept(taken[0]))
            return taken[0].fd;
        g_published.Remove(taken[0].fd);
    }
}

// Opens a database or shared-memory file of the VFS as OpenRegular does,
// published before any fork could copy it unseen; a descriptor kept of the
// file at the name with that access is handed on instead (see above). -1
// with errno (and *ppszKind) as OpenRegular answers.
int OpenPublished(const char* pszName, int nFlags, mode_t nMode, const char** ppszKind)
{
    if (!(nFlags & O_EXCL)) {
        const int kept = HandOnKept(pszName, nFlags & O_ACCMODE);
        if (kept >= 0)
            return kept;
    }
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const uint64_t forks = g_nForksBegun.load(std::memory_order_seq_cst);
        const int fd = OpenRegular(pszName, nFlags, nMode, ppszKind);
        if (fd < 0 || Publish(fd, forks))
            return fd;
        LetGoOfDescriptor(fd, false);
    }
    errno = EAGAIN;
    return -1;
}

void AddOwnFile(File* file)
{
    OwnFiles& own = TheOwnFiles();
    std::lock_guard<std::mutex> guard(own.lock);
    own.files.emplace(file->ino, file);
    file->bListed = true;
}

void RemoveOwnFile(File* file)
{
    if (!file->bListed)
        return;
    OwnFiles& own = TheOwnFiles();
    std::lock_guard<std::mutex> guard(own.lock);
    auto range = own.files.equal_range(file->ino);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == file) {
            own.files.erase(it);
            break;
        }
    }
    file->bListed = false;
}

bool Holding(const File* file) { return __atomic_load_n(&file->bHolding, __ATOMIC_ACQUIRE); }

void SetHolding(File* file, bool bHolding) { __atomic_store_n(&file->bHolding, bHolding, __ATOMIC_RELEASE); }

// Tells the program's own files whether the connection holds a lock on its
// database file now.
void NoteHolding(File* file) { SetHolding(file, file->nLock > SQLITE_LOCK_NONE || file->bHeldAsReader); }
bool Dead(sqlite3_file* f) { return Dead(Of(f)); }
bool OwnLocks(sqlite3_file* f) { return Of(f)->bOwnLocks; }

uint64_t IndexWord(const Shm& shm, size_t at);

// Notes what a read through the log beside the file's name takes in (at the
// start of its read transaction, the index's header as SQLite found it).
void NoteSeenLog(const File& file)
{
    const Shm& shm = *file.pShm;
    const uint32_t last = static_cast<uint32_t>(IndexWord(shm, 16)), copied = static_cast<uint32_t>(IndexWord(shm, 96));
    unsigned char salts[8];
    std::memcpy(salts, static_cast<const char*>(shm.regions[0]) + 32, sizeof salts);
    OwnFiles& own = TheOwnFiles();
    std::vector<SeenLog> others;
    {
        std::lock_guard<std::mutex> guard(own.lock);
        std::vector<SeenLog>& logs = own.seenLogs;
        auto it = std::find_if(logs.begin(), logs.end(), [&](const SeenLog& l) {
            return l.dev == file.dev && l.ino == file.ino && l.name == file.pszName;
        });
        if (last <= copied) {
            // The file holds every commit of the log.
            if (it != logs.end())
                logs.erase(it);
            return;
        }
        if (it == logs.end()) {
            it = logs.insert(logs.end(), SeenLog{file.dev, file.ino, file.pszName, {}, 0, false, {}, {}});
            others.assign(logs.begin(), logs.end() - 1);
        }
        std::memcpy(it->salts, salts, sizeof salts);
        it->nFrame = last;
        it->bMissing = false;
    }
    // A log noted afresh: those noted before whose log is gone, or whose
    // name no longer reaches their file, are forgotten (the list holds no
    // more than the logs still out of sight somewhere).
    std::vector<SeenLog> gone;
    for (const SeenLog& l : others) {
        struct stat st;
        if (::stat(l.name.c_str(), &st) != 0 || st.st_dev != l.dev || st.st_ino != l.ino ||
            ::stat((l.name + "-wal").c_str(), &st) != 0)
            gone.push_back(l);
    }
    if (gone.empty())
        return;
    std::lock_guard<std::mutex> guard(own.lock);
    for (const SeenLog& g : gone) {
        auto it = std::find_if(own.seenLogs.begin(), own.seenLogs.end(), [&](const SeenLog& l) {
            return l.dev == g.dev && l.ino == g.ino && l.name == g.name && l.nFrame == g.nFrame;
        });
        if (it != own.seenLogs.end())
            own.seenLogs.erase(it);
    }
}

// ---- the database file's locks ----------------------------------------------------
// As SQLite's unix VFS takes them: a SHARED lock is a read lock on the
// shared bytes, taken while a read lock on the pending byte is held; a
// RESERVED lock a write lock on the reserved byte; a PENDING lock a write
// lock on the pending byte, taken on the way to EXCLUSIVE, a write lock on
// the shared bytes.
int TakeLock(File* file, int nLock);

int Lock(sqlite3_file* f, int nLock)
{
    if (Dead(f))
        return SQLITE_IOERR_LOCK;
    if (!OwnLocks(f))
        return SQLITE_OK;
    File* file = Of(f);
    // (Marked before the lock is taken, so that no look finds the lock
    // without the mark.)
    SetHolding(file, true);
    const int rc = TakeLock(file, nLock);
    NoteHolding(file);
    return rc;
}

int TakeLock(File* file, int nLock)
{
    if (file->nLock >= nLock)
        return SQLITE_OK;
    const int fd = file->nFd;
    if (nLock == SQLITE_LOCK_SHARED || (nLock == SQLITE_LOCK_EXCLUSIVE && file->nLock < SQLITE_LOCK_PENDING)) {
        if (OwnLock(fd, nLock == SQLITE_LOCK_SHARED ? F_RDLCK : F_WRLCK, kPendingByte, 1) != 0)
            return LockFailure(errno, SQLITE_IOERR_LOCK);
        if (nLock == SQLITE_LOCK_EXCLUSIVE)
            file->nLock = SQLITE_LOCK_PENDING;
    }
    if (nLock == SQLITE_LOCK_SHARED) {
        int rc = SQLITE_OK;
        if (OwnLock(fd, F_RDLCK, kSharedFirst, kSharedSize) != 0)
            rc = LockFailure(errno, SQLITE_IOERR_LOCK);
        if (OwnLock(fd, F_UNLCK, kPendingByte, 1) != 0 && rc == SQLITE_OK)
            rc = SQLITE_IOERR_UNLOCK;
        if (rc == SQLITE_OK)
            file->nLock = SQLITE_LOCK_SHARED;
        return rc;
    }
    const bool bReserved = nLock == SQLITE_LOCK_RESERVED;
    if (OwnLock(fd, F_WRLCK, bReserved ? kReservedByte : kSharedFirst, bReserved ? 1 : kSharedSize) != 0)
        return LockFailure(errno, SQLITE_IOERR_LOCK);
    file->nLock = nLock;
    return SQLITE_OK;
}

int LetGoOfLock(File* file, int nLock);

int Unlock(sqlite3_file* f, int nLock)
{
    if (Dead(f))
        return SQLITE_OK;
    if (!OwnLocks(f))
        return SQLITE_OK;
    File* file = Of(f);
    const int rc = LetGoOfLock(file, nLock);
    NoteHolding(file);
    return rc;
}

int LetGoOfLock(File* file, int nLock)
{
    if (file->nLock <= nLock)
        return SQLITE_OK;
    const int fd = file->nFd;
    if (file->nLock > SQLITE_LOCK_SHARED) {
        if (nLock == SQLITE_LOCK_SHARED && OwnLock(fd, F_RDLCK, kSharedFirst, kSharedSize) != 0)
            return SQLITE_IOERR_RDLOCK;
        if (OwnLock(fd, F_UNLCK, kPendingByte, 2) != 0)
            return SQLITE_IOERR_UNLOCK;
    }
    if (nLock == SQLITE_LOCK_NONE) {
        if (OwnLock(fd, F_UNLCK, 0, 0) != 0) {
            file->nLock = SQLITE_LOCK_NONE;
            return SQLITE_IOERR_UNLOCK;
        }
    }
    file->nLock = nLock;
    return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file* f, int* pOut)
{
    if (Dead(f))
        return SQLITE_IOERR_CHECKRESERVEDLOCK;
    *pOut = 0;
    if (!OwnLocks(f))
        return SQLITE_OK;
    if (Of(f)->nLock > SQLITE_LOCK_SHARED) {
        *pOut = 1;
        return SQLITE_OK;
    }
    const int held = OthersLock(Of(f)->nFd, kReservedByte, 1);
    if (held < 0)
        return SQLITE_IOERR_CHECKRESERVEDLOCK;
    *pOut = held != F_UNLCK;
    return SQLITE_OK;
}

// ---- the shared-memory file ---------------------------------------------------------
// The regions one mapping holds: one, unless the system's pages are larger
// than a region.
int RegionsPerMap(int nRegionBytes)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > nRegionBytes ? static_cast<int>(page / nRegionBytes) : 1;
}

// The dead-man switch: the first connection of all programs to use the file
// (no other holds a lock on the switch) clears what the file holds and then
// holds a read lock on the switch, as every later one does. A file opened
// read-only that no connection uses cannot be cleared: SQLite then reads
// the log without it.
int TakeDeadMan(Shm& shm)
{
    const int held = OthersLock(shm.fd, kShmDeadMan, 1);
    if (held < 0)
        return SQLITE_IOERR_LOCK;
    if (held == F_WRLCK)
        return SQLITE_BUSY;
    if (held == F_UNLCK) {
        if (shm.bReadOnly) {
            shm.bUnlocked = true;
            return SQLITE_READONLY_CANTINIT;
        }
        if (OwnLock(shm.fd, F_WRLCK, kShmDeadMan, 1) != 0)
            return SQLITE_BUSY;
        // Three bytes, less than a header: a file cleared so, not damaged.
        if (::ftruncate(shm.fd, 3) != 0)
            return SQLITE_IOERR_SHMOPEN;
    }
    if (OwnLock(shm.fd, F_RDLCK, kShmDeadMan, 1) != 0)
        return SQLITE_BUSY;
    return SQLITE_OK;
}

// Lets go of the connection's shared-memory file: its maps, its locks, and
// its descriptor.
void CloseShm(File* file, bool bDelete)
{
    Shm* shm = file->pShm;
    if (!shm)
        return;
    if (file->bListed) {
        // No look at the program's own files uses it from here on.
        std::lock_guard<std::mutex> guard(TheOwnFiles().lock);
        file->pIndex = nullptr;
        file->pShm = nullptr;
    } else {
        file->pShm = nullptr;
    }
    const int perMap = shm->nRegionBytes > 0 ? RegionsPerMap(shm->nRegionBytes) : 1;
    for (size_t i = 0; i < shm->regions.size(); i += static_cast<size_t>(perMap))
        ::munmap(shm->regions[i], static_cast<size_t>(shm->nRegionBytes) * static_cast<size_t>(perMap));
    if (bDelete)
        ::unlink(shm->name.c_str());
    // The locks go first: a child forked without the engine's knowledge
    // (through a raw system call) may share the description still.
    OwnLock(shm->fd, F_UNLCK, 0, 0);
    LetGoOfDescriptor(shm->fd, true, file->ino);
    tv::ReleaseDataSourceFile(shm->dev, shm->ino);
    delete shm;
}

// Opens the shared-memory file beside the database file, as SQLite's unix
// VFS does: for reading and writing (made where missing, with the database
// file's permissions and, for root, its owner), else for reading; then the
// dead-man switch. Anything but a regular file at the name is refused, at
// once (see OpenRegular).
int OpenShm(File* file)
{
    struct stat db;
    if (::fstat(file->nFd, &db) != 0)
        return SQLITE_IOERR_FSTAT;
    std::unique_ptr<Shm> shm(new Shm);
    shm->name = std::string(file->pszName) + "-shm";
    const mode_t mode = db.st_mode & 0777;
    const bool bReadOnlyAsked = sqlite3_uri_boolean(file->pszName, "readonly_shm", 0) != 0;
    const char* pszKind = nullptr;
    int fd = -1;
    if (!bReadOnlyAsked)
        fd = OpenPublished(shm->name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, mode, &pszKind);
    shm->bReadOnly = fd < 0;
    if (fd < 0 && !pszKind && errno != EMFILE && errno != ENFILE)
        fd = OpenPublished(shm->name.c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (pszKind)
            RefuseCompanion(shm->name.c_str(), pszKind);
        else if (fd < 0)
            RefuseWithoutDescriptors(shm->name.c_str(), errno);
        t_nOpenErrno = fd < 0 ? errno : 0;
        LetGoOfDescriptor(fd, true, file->ino);
        return SQLITE_CANTOPEN;
    }
    shm->fd = fd;
    shm->dev = st.st_dev;
    shm->ino = st.st_ino;
    tv::HoldDataSourceFile(shm->dev, shm->ino);
    // A file just made takes the database file's permissions whatever the
    // creation mask, and root makes it the database file's owner's.
    if (st.st_size == 0 && (st.st_mode & 0777) != mode)
        (void)::fchmod(shm->fd, mode);
    if (::geteuid() == 0)
        (void)::fchown(shm->fd, db.st_uid, db.st_gid);
    if (file->bListed) {
        std::lock_guard<std::mutex> guard(TheOwnFiles().lock);
        file->pShm = shm.release();
    } else {
        file->pShm = shm.release();
    }
    const int rc = TakeDeadMan(*file->pShm);
    if (rc != SQLITE_OK && rc != SQLITE_READONLY_CANTINIT)
        CloseShm(file, false);
    return rc;
}

int ShmMap(sqlite3_file* f, int nRegion, int nRegionBytes, int bExtend, void volatile** pp)
{
    *pp = nullptr;
    if (Dead(f))
        return SQLITE_IOERR_SHMMAP;
    if (!OwnLocks(f))
        return SQLITE_IOERR_SHMMAP;
    File* file = Of(f);
    if (!file->pShm) {
        const int rc = OpenShm(file);
        if (rc != SQLITE_OK)
            return rc;
    }
    Shm& shm = *file->pShm;
    int rc = SQLITE_OK;
    if (shm.bUnlocked) {
        rc = TakeDeadMan(shm);
        if (rc != SQLITE_OK)
            return rc;
        shm.bUnlocked = false;
    }
    const int perMap = RegionsPerMap(nRegionBytes);
    const size_t wanted = static_cast<size_t>((nRegion + perMap) / perMap * perMap);
    if (shm.regions.size() < wanted) {
        shm.nRegionBytes = nRegionBytes;
        const off_t bytes = static_cast<off_t>(wanted) * nRegionBytes;
        struct stat st;
        if (::fstat(shm.fd, &st) != 0)
            return SQLITE_IOERR_SHMSIZE;
        if (st.st_size < bytes) {
            // A region no connection made yet: made where asked (a byte
            // written at the end of each page, so that the system gives
            // them room now, not when they are first touched).
            if (!bExtend)
                return shm.bReadOnly ? SQLITE_READONLY : SQLITE_OK;
            const off_t page = 4096;
            for (off_t at = st.st_size / page; at < bytes / page; ++at)
                if (::pwrite(shm.fd, "", 1, at * page + page - 1) != 1)
                    return SQLITE_IOERR_SHMSIZE;
        }
        while (shm.regions.size() < wanted) {
            const size_t mapBytes = static_cast<size_t>(nRegionBytes) * static_cast<size_t>(perMap);
            void* p = MapShared(mapBytes, shm.bReadOnly ? PROT_READ : PROT_READ | PROT_WRITE, shm.fd,
                             static_cast<off_t>(shm.regions.size()) * nRegionBytes);
            if (p == MAP_FAILED) {
                rc = SQLITE_IOERR_SHMMAP;
                break;
            }
            for (int i = 0; i < perMap; ++i)
                shm.regions.push_back(static_cast<char*>(p) + static_cast<size_t>(i) * nRegionBytes);
        }
        if (!file->pIndex && !shm.regions.empty()) {
            std::lock_guard<std::mutex> guard(TheOwnFiles().lock);
            file->pIndex = shm.regions[0];
        }
    }
    if (static_cast<size_t>(nRegion) < shm.regions.size())
        *pp = shm.regions[static_cast<size_t>(nRegion)];
    return shm.bReadOnly && rc == SQLITE_OK ? SQLITE_READONLY : rc;
}

// SQLite's locks of the log's index: the read locks from 3 on, the first of
// which a reader holds while it reads the file without the log.
constexpr int kFirstReadLock = 3;

// A word of the first region of the log's index.
uint64_t IndexWord(const Shm& shm, size_t at)
{
    const volatile char* p = static_cast<const volatile char*>(shm.regions[0]);
    uint32_t v = 0;
    std::memcpy(&v, const_cast<const char*>(p + at), sizeof v);
    return v;
}

// See LogCopyMark.
bool CopyMark(const File& file, uint64_t& mark)
{
    const Shm* shm = file.pShm;
    if (!shm || shm->regions.empty())
        return false;
    // A reader of the file alone (read lock 0): a checkpoint copies no page
    // in without that lock, and every look gets the same mark.
    if (shm->nShared & (1u << kFirstReadLock)) {
        mark = 1;
        return true;
    }
    // The log's index begins with two copies of its header (48 bytes each;
    // the salts of the log at bytes 32 to 39), then the checkpoint's record:
    // the frames copied into the file at byte 96, and at byte 128 those a
    // checkpoint set out to copy, which it writes before it copies a page.
    // While the connection holds another read lock, the log does not begin
    // afresh: the mark changes only as frames are copied in.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const auto word = [&](size_t at) { return IndexWord(*shm, at); };
    const uint64_t copied = word(96), set = word(128);
    // A checkpoint under way (it set out to copy more than it copied so far)
    // marks every look with a mark of its own.
    static std::atomic<uint64_t> s_nUnderWay{0};
    mark = word(32) ^ (word(36) << 32) ^ (copied * 0x9E3779B97F4A7C15ull) ^ (set * 0xC2B2AE3D27D4EB4Full);
    if (set > copied)
        mark ^= ++s_nUnderWay * 0x165667B19E3779F9ull;
    return true;
}

int ShmLock(sqlite3_file* f, int nOffset, int n, int nFlags)
{
    if (Dead(f))
        return (nFlags & SQLITE_SHM_UNLOCK) ? SQLITE_OK : SQLITE_IOERR_SHMLOCK;
    Shm* shm = Of(f)->pShm;
    if (!shm)
        return SQLITE_IOERR_SHMLOCK;
    const auto mask = static_cast<uint16_t>((1u << (nOffset + n)) - (1u << nOffset));
    if (nFlags & SQLITE_SHM_UNLOCK) {
        if ((shm->nShared | shm->nExclusive) & mask) {
            if (OwnLock(shm->fd, F_UNLCK, kShmBase + nOffset, n) != 0)
                return SQLITE_BUSY;
            shm->nShared &= static_cast<uint16_t>(~mask);
            shm->nExclusive &= static_cast<uint16_t>(~mask);
        }
        return SQLITE_OK;
    }
    const bool bShared = (nFlags & SQLITE_SHM_SHARED) != 0;
    if (bShared && (shm->nShared & mask))
        return SQLITE_OK;
    if (OwnLock(shm->fd, bShared ? F_RDLCK : F_WRLCK, kShmBase + nOffset, n) != 0)
        return SQLITE_BUSY;
    (bShared ? shm->nShared : shm->nExclusive) |= mask;
    // A read transaction begins: the file, the mark and the log's last
    // commit (its index header's frame count and salts, which SQLite
    // compares with the header it read once it holds the lock) as it does.
    File* file = Of(f);
    if (bShared && nOffset >= kFirstReadLock && ::fstat(file->nFd, &file->readStart) == 0 &&
        CopyMark(*file, file->nReadStartMark)) {
        file->nReadStartCommit =
            IndexWord(*shm, 16) ^ (IndexWord(*shm, 32) << 32) ^ (IndexWord(*shm, 36) * 0x9E3779B97F4A7C15ull);
        ++file->nReadStarts;
        if (file->readStart.st_nlink > 1 || file->bMountRoot)
            NoteSeenLog(*file);
    }
    return SQLITE_OK;
}

void ShmBarrier(sqlite3_file*) { std::atomic_thread_fence(std::memory_order_seq_cst); }

int ShmUnmap(sqlite3_file* f, int bDelete)
{
    if (Dead(f))
        return SQLITE_OK;
    // SQLite asks for the file to be removed only when this connection holds
    // the database file's EXCLUSIVE lock: no other uses it.
    CloseShm(Of(f), bDelete != 0);
    return SQLITE_OK;
}

// ---- the rest of the methods of the VFS's own files ---------------------------------
// As SQLite's unix VFS answers them (os_unix.c of SQLite 3.40): interrupted
// calls are made again, a short read is filled with zeros, a full disk
// answers SQLITE_FULL, the folder of a journal or log made is synced at its
// first sync.
int Close(sqlite3_file* f)
{
    File* file = Of(f);
    f->pMethods = nullptr;
    // In a forked child, a file opened before the fork is let be: its
    // descriptor's number may be another file's by now.
    if (Dead(file))
        return SQLITE_OK;
    RemoveOwnFile(file);
    CloseShm(file, false);
    // The locks go first: a child forked without the engine's knowledge
    // (through a raw system call) may share the description still.
    if (file->nFd >= 0 && ((file->bOwnLocks && file->nLock > SQLITE_LOCK_NONE) || file->bHeldAsReader))
        OwnLock(file->nFd, F_UNLCK, 0, 0);
    // (Only a database file's descriptor is published, and may be handed on.)
    LetGoOfDescriptor(file->nFd, file->nType == SQLITE_OPEN_MAIN_DB);
    file->nFd = -1;
    if (file->bHeld)
        tv::ReleaseDataSourceFile(file->dev, file->ino);
    file->bHeld = false;
    file->bOwnLocks = false;
    if (file->nType == SQLITE_OPEN_MAIN_DB)
        SweepKept();
    return SQLITE_OK;
}

int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 off)
{
    File* file = Of(f);
    if (Dead(file))
        return SQLITE_IOERR_READ;
    ++file->nReads;
    char* at = static_cast<char*>(p);
    int got = 0;
    while (got < n) {
        const ssize_t r = ::pread(file->nFd, at + got, static_cast<size_t>(n - got), off + got);
        if (r > 0) {
            got += static_cast<int>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            file->nLastErrno = errno;
            switch (errno) {
            case ERANGE:
            case EIO:
            case ENXIO: return SQLITE_IOERR_CORRUPTFS;
            default: return SQLITE_IOERR_READ;
            }
        }
    }
    if (got == n)
        return SQLITE_OK;
    file->nLastErrno = 0;
    std::memset(at + got, 0, static_cast<size_t>(n - got));
    return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    File* file = Of(f);
    if (Dead(file))
        return SQLITE_IOERR_WRITE;
    const char* at = static_cast<const char*>(p);
    int wrote = 0;
    while (wrote < n) {
        const ssize_t w = ::pwrite(file->nFd, at + wrote, static_cast<size_t>(n - wrote), off + wrote);
        if (w > 0) {
            wrote += static_cast<int>(w);
        } else if (w == 0 || errno != EINTR) {
            if (w < 0 && errno != ENOSPC) {
                file->nLastErrno = errno;
                return SQLITE_IOERR_WRITE;
            }
            file->nLastErrno = 0;
            return SQLITE_FULL;
        }
    }
    return SQLITE_OK;
}

// The size rounded up to whole chunks, where the file has a chunk size.
sqlite3_int64 InChunks(const File* file, sqlite3_int64 size)
{
    return file->nChunk > 0 ? (size + file->nChunk - 1) / file->nChunk * file->nChunk : size;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    File* file = Of(f);
    if (Dead(file))
        return SQLITE_IOERR_TRUNCATE;
    int rc;
    do
        rc = ::ftruncate(file->nFd, InChunks(file, size));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        file->nLastErrno = errno;
        return SQLITE_IOERR_TRUNCATE;
    }
    return SQLITE_OK;
}

// The folder a file's name lies in, opened for a sync: -1 where it cannot
// be (some systems cannot sync a folder: nothing is said then).
int OpenFolderOf(const char* pszName)
{
    std::string folder(pszName);
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder.resize(slash == 0 ? 1 : slash);
    int fd;
    do
        fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return AboveStandardStreams(fd);
}

int Sync(sqlite3_file* f, int)
{
    File* file = Of(f);
    if (Dead(file))
        return SQLITE_IOERR_FSYNC;
    if (::fdatasync(file->nFd) != 0) {
        file->nLastErrno = errno;
        return SQLITE_IOERR_FSYNC;
    }
    // The folder of a journal or log made, once, so that the file's entry
    // outlives a power loss.
    if (file->bDirSync) {
        const int folder = OpenFolderOf(file->pszName);
        if (folder >= 0) {
            (void)::fdatasync(folder);
            ::close(folder);
        }
        file->bDirSync = false;
    }
    return SQLITE_OK;
}

int FileSize(sqlite3_file* f, sqlite3_int64* size)
{
    File* file = Of(f);
    if (Dead(file))
        return SQLITE_IOERR_FSTAT;
    struct stat st;
    if (::fstat(file->nFd, &st) != 0) {
        file->nLastErrno = errno;
        return SQLITE_IOERR_FSTAT;
    }
    // (A file of one byte counts as empty, as the unix VFS counts it: it
    // writes one byte into an empty database file on some file systems.)
    *size = st.st_size == 1 ? 0 : st.st_size;
    return SQLITE_OK;
}

// Grows the file to whole chunks holding nBytes (SQLite's size hint); a
// file with no chunk size is left as it is.
int SizeHint(File* file, sqlite3_int64 nBytes)
{
    if (file->nChunk <= 0)
        return SQLITE_OK;
    struct stat st;
    if (::fstat(file->nFd, &st) != 0)
        return SQLITE_IOERR_FSTAT;
    const sqlite3_int64 size = InChunks(file, nBytes);
    if (size <= st.st_size)
        return SQLITE_OK;
    int err;
    do
        err = ::posix_fallocate(file->nFd, st.st_size, size - st.st_size);
    while (err == EINTR);
    return err && err != EINVAL ? SQLITE_IOERR_WRITE : SQLITE_OK;
}

// Sets or clears a setting of the file, or asks it (*pArg < 0).
void ModeBit(bool& bSetting, int* pArg)
{
    if (*pArg < 0)
        *pArg = bSetting;
    else
        bSetting = *pArg != 0;
}

const char kVfsName[] = "tvcore";
// The longest name of a file the VFS takes, as the unix VFS's.
constexpr int kMaxPathname = 512;

// A name for a temporary file, as the unix VFS makes one: in the first
// folder of SQLite's, SQLITE_TMPDIR, TMPDIR, /var/tmp, /usr/tmp, /tmp and
// "." that can be written, a random name no file has.
char* TempFileName(int nMax)
{
    const char* folders[] = {sqlite3_temp_directory, std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"),
                             "/var/tmp", "/usr/tmp", "/tmp", "."};
    const char* folder = nullptr;
    for (const char* f : folders) {
        struct stat st;
        if (f && ::stat(f, &st) == 0 && S_ISDIR(st.st_mode) && ::access(f, W_OK | X_OK) == 0) {
            folder = f;
            break;
        }
    }
    char* name = static_cast<char*>(sqlite3_malloc(nMax));
    if (!name || !folder)
        return name ? (name[0] = 0, name) : nullptr;
    for (int attempt = 0; attempt < 11; ++attempt) {
        sqlite3_uint64 r = 0;
        sqlite3_randomness(sizeof r, &r);
        sqlite3_snprintf(nMax, name, "%s/etilqs_%llx", folder, r);
        if (::access(name, F_OK) != 0)
            break;
    }
    return name;
}

// Whether the database file was renamed or removed since it was opened: no
// file, or another, lies at its name.
bool HasMoved(const File* file)
{
    struct stat st;
    return ::stat(file->pszName, &st) != 0 || st.st_ino != file->ino || st.st_dev != file->dev;
}

int FileControl(sqlite3_file* f, int op, void* arg)
{
    File* file = Of(f);
    if (Dead(file))
        return SQLITE_NOTFOUND;
    switch (op) {
    case SQLITE_FCNTL_LOCKSTATE: *static_cast<int*>(arg) = file->nLock; return SQLITE_OK;
    case SQLITE_FCNTL_LAST_ERRNO: *static_cast<int*>(arg) = file->nLastErrno; return SQLITE_OK;
    case SQLITE_FCNTL_CHUNK_SIZE: file->nChunk = *static_cast<int*>(arg); return SQLITE_OK;
    case SQLITE_FCNTL_SIZE_HINT: return SizeHint(file, *static_cast<sqlite3_int64*>(arg));
    case SQLITE_FCNTL_PERSIST_WAL: ModeBit(file->bPersistWal, static_cast<int*>(arg)); return SQLITE_OK;
    case SQLITE_FCNTL_POWERSAFE_OVERWRITE: ModeBit(file->bPowersafe, static_cast<int*>(arg)); return SQLITE_OK;
    case SQLITE_FCNTL_VFSNAME: *static_cast<char**>(arg) = sqlite3_mprintf("%s", kVfsName); return SQLITE_OK;
    case SQLITE_FCNTL_TEMPFILENAME: {
        if (char* name = TempFileName(kMaxPathname))
            *static_cast<char**>(arg) = name;
        return SQLITE_OK;
    }
    case SQLITE_FCNTL_HAS_MOVED:
        *static_cast<int*>(arg) = file->nType == SQLITE_OPEN_MAIN_DB && HasMoved(file);
        return SQLITE_OK;
    case SQLITE_FCNTL_EXTERNAL_READER: {
        // Whether a connection of another description reads through the log.
        int* pOut = static_cast<int*>(arg);
        *pOut = 0;
        if (!file->pShm)
            return SQLITE_OK;
        const int held = OthersLock(file->pShm->fd, kShmBase + kFirstReadLock, SQLITE_SHM_NLOCK - kFirstReadLock);
        if (held < 0)
            return SQLITE_IOERR_LOCK;
        *pOut = held != F_UNLCK;
        return SQLITE_OK;
    }
    default: return SQLITE_NOTFOUND;
    }
}

int SectorSize(sqlite3_file*) { return 4096; }

int DeviceCharacteristics(sqlite3_file* f)
{
    return Of(f)->bPowersafe ? SQLITE_IOCAP_POWERSAFE_OVERWRITE : 0;
}

// No memory map of the file is handed out: every page is read, and counted.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** pp)
{
    *pp = nullptr;
    return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

// ---- the unix VFS's files -------------------------------------------------------------
// Its methods, called for the file it opened, which also fail at once in a
// forked child for a file opened before the fork.
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->pReal; }
const sqlite3_io_methods& RealMethods(sqlite3_file* f) { return *Of(f)->pReal->pMethods; }

int RealClose(sqlite3_file* f)
{
    f->pMethods = nullptr;
    File* file = Of(f);
    if (Dead(file))
        return SQLITE_OK;
    const int rc = RealMethods(f).xClose(Real(f));
    if (file->bHeld)
        tv::ReleaseDataSourceFile(file->dev, file->ino);
    file->bHeld = false;
    return rc;
}
int RealRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off)
{
    if (Dead(f))
        return SQLITE_IOERR_READ;
    ++Of(f)->nReads;
    return RealMethods(f).xRead(Real(f), p, n, off);
}
int RealWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    return Dead(f) ? SQLITE_IOERR_WRITE : RealMethods(f).xWrite(Real(f), p, n, off);
}
int RealTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return Dead(f) ? SQLITE_IOERR_TRUNCATE : RealMethods(f).xTruncate(Real(f), size);
}
int RealSync(sqlite3_file* f, int flags) { return Dead(f) ? SQLITE_IOERR_FSYNC : RealMethods(f).xSync(Real(f), flags); }
int RealFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return Dead(f) ? SQLITE_IOERR_FSTAT : RealMethods(f).xFileSize(Real(f), size);
}
int RealLock(sqlite3_file* f, int n) { return Dead(f) ? SQLITE_IOERR_LOCK : RealMethods(f).xLock(Real(f), n); }
int RealUnlock(sqlite3_file* f, int n) { return Dead(f) ? SQLITE_OK : RealMethods(f).xUnlock(Real(f), n); }
int RealCheckReservedLock(sqlite3_file* f, int* pOut)
{
    return Dead(f) ? SQLITE_IOERR_CHECKRESERVEDLOCK : RealMethods(f).xCheckReservedLock(Real(f), pOut);
}
int RealFileControl(sqlite3_file* f, int op, void* arg)
{
    return Dead(f) ? SQLITE_NOTFOUND : RealMethods(f).xFileControl(Real(f), op, arg);
}
int RealSectorSize(sqlite3_file* f) { return Dead(f) ? 4096 : RealMethods(f).xSectorSize(Real(f)); }
int RealDeviceCharacteristics(sqlite3_file* f)
{
    return Dead(f) ? 0 : RealMethods(f).xDeviceCharacteristics(Real(f));
}
int RealShmMap(sqlite3_file* f, int nRegion, int nRegionBytes, int bExtend, void volatile** pp)
{
    *pp = nullptr;
    const sqlite3_io_methods& m = RealMethods(f);
    return Dead(f) || m.iVersion < 2 || !m.xShmMap ? SQLITE_IOERR_SHMMAP
                                                    : m.xShmMap(Real(f), nRegion, nRegionBytes, bExtend, pp);
}
int RealShmLock(sqlite3_file* f, int nOffset, int n, int nFlags)
{
    if (Dead(f))
        return (nFlags & SQLITE_SHM_UNLOCK) ? SQLITE_OK : SQLITE_IOERR_SHMLOCK;
    const sqlite3_io_methods& m = RealMethods(f);
    return m.iVersion >= 2 && m.xShmLock ? m.xShmLock(Real(f), nOffset, n, nFlags) : SQLITE_IOERR_SHMLOCK;
}
void RealShmBarrier(sqlite3_file* f)
{
    const sqlite3_io_methods& m = RealMethods(f);
    if (!Dead(f) && m.iVersion >= 2 && m.xShmBarrier)
        m.xShmBarrier(Real(f));
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}
int RealShmUnmap(sqlite3_file* f, int bDelete)
{
    const sqlite3_io_methods& m = RealMethods(f);
    return Dead(f) || m.iVersion < 2 || !m.xShmUnmap ? SQLITE_OK : m.xShmUnmap(Real(f), bDelete);
}

const sqlite3_io_methods kRealMethods = {
    3,
    RealClose,
    RealRead,
    RealWrite,
    RealTruncate,
    RealSync,
    RealFileSize,
    RealLock,
    RealUnlock,
    RealCheckReservedLock,
    RealFileControl,
    RealSectorSize,
    RealDeviceCharacteristics,
    RealShmMap,
    RealShmLock,
    RealShmBarrier,
    RealShmUnmap,
    Fetch,
    Unfetch,
};

// ---- the VFS ------------------------------------------------------------------------------
sqlite3_vfs* Beneath(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// The permissions, owner and group a journal or log takes, those of its
// database file (the name before its last '-'), as the unix VFS gives them:
// every program that may write the database may then roll a journal left
// behind back. Other files take the default (mode 0), a main database file
// opened with the URI parameter "modeof" that file's.
int CreateMode(const char* pszName, int nFlags, mode_t& mode, uid_t& uid, gid_t& gid)
{
    mode = 0;
    uid = 0;
    gid = 0;
    std::string of;
    if (nFlags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) {
        const std::string name(pszName);
        for (size_t at = name.size(); at-- > 1 && name[at] != '.';) {
            if (name[at] == '-') {
                of = name.substr(0, at);
                break;
            }
        }
    } else if (nFlags & SQLITE_OPEN_URI) {
        if (const char* pszOf = sqlite3_uri_parameter(pszName, "modeof"))
            of = pszOf;
    }
    if (of.empty())
        return SQLITE_OK;
    struct stat st;
    if (::stat(of.c_str(), &st) != 0)
        return SQLITE_IOERR_FSTAT;
    mode = st.st_mode & 0777;
    uid = st.st_uid;
    gid = st.st_gid;
    return SQLITE_OK;
}

// Opens a database file, journal or log of the VFS's own as the unix VFS
// opens it: read-write where asked and the file allows, else for reading
// (*pnFlags then says so); a journal or log made takes its database file's
// permissions and, where the process may set it (root), its owner.
// Anything but a regular file at the name is refused at once, and the log
// names it. A database file's descriptor carries the connection's locks:
// it is published before any fork could copy it unseen (OpenPublished, which
// may hand on a descriptor kept of the file). The descriptor, or -1 with
// SQLite's answer in *pRc.
int OpenOwnFile(const char* pszName, int* pnFlags, int* pRc)
{
    const int nFlags = *pnFlags;
    const int eType = nFlags & 0x0FFF00;
    const bool bCreate = nFlags & SQLITE_OPEN_CREATE;
    const bool bReadWrite = nFlags & SQLITE_OPEN_READWRITE;
    const bool bNewJournal = bCreate && (eType == SQLITE_OPEN_SUPER_JOURNAL || eType == SQLITE_OPEN_MAIN_JOURNAL ||
                                         eType == SQLITE_OPEN_WAL);
    int openFlags = (bReadWrite ? O_RDWR : O_RDONLY) | O_LARGEFILE | O_NOFOLLOW;
    if (bCreate)
        openFlags |= O_CREAT;
    if (nFlags & SQLITE_OPEN_EXCLUSIVE)
        openFlags |= O_EXCL;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    *pRc = CreateMode(pszName, nFlags, mode, uid, gid);
    if (*pRc != SQLITE_OK)
        return -1;
    const auto open = [&](int flags, mode_t m, const char** ppszKind) {
        return eType == SQLITE_OPEN_MAIN_DB ? OpenPublished(pszName, flags, m, ppszKind)
                                            : OpenRegular(pszName, flags, m, ppszKind);
    };
    const char* pszKind = nullptr;
    int fd = open(openFlags, mode ? mode : 0644, &pszKind);
    if (fd < 0 && !pszKind && errno != EWOULDBLOCK && errno != EMFILE && errno != ENFILE) {
        if (bNewJournal && errno == EACCES && ::access(pszName, F_OK) != 0) {
            // The folder cannot be written.
            *pRc = SQLITE_READONLY_DIRECTORY;
            return -1;
        }
        if (errno != EISDIR && bReadWrite) {
            *pnFlags = (nFlags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
            fd = open((openFlags & ~(O_RDWR | O_CREAT)) | O_RDONLY, mode, &pszKind);
        }
    }
    if (fd < 0) {
        if (pszKind) {
            RefuseCompanion(pszName, pszKind);
        } else if (errno == EWOULDBLOCK) {
            CString detail;
            detail.Format("%s: another process holds a lease on the file and did not give it up within the "
                          "system's lease break time",
                          pszName);
            LogEngineDetail(IDS_TVSQLITE_FILE_UNUSABLE, detail, "TvSqliteDataSource");
        } else {
            RefuseWithoutDescriptors(pszName, errno);
        }
        *pRc = SQLITE_CANTOPEN;
        return -1;
    }
    if (mode) {
        // Exactly the database file's permissions, whatever the creation
        // mask, on a file just made.
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size == 0 && (st.st_mode & 0777) != mode)
            (void)::fchmod(fd, mode);
        if ((nFlags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) && ::geteuid() == 0)
            (void)::fchown(fd, uid, gid);
    }
    *pRc = SQLITE_OK;
    return fd;
}

// Opens the file as the unix VFS's (a temporary file; a database file on a
// file system that refuses locks of open file descriptions).
int OpenReal(sqlite3_vfs* vfs, const char* pszName, File* file, int nFlags, int* pOutFlags)
{
    if (g_bVfs1Torn) {
        file->base.pMethods = nullptr;
        return RefuseTornVfs(pszName);
    }
    const int rc = Beneath(vfs)->xOpen(Beneath(vfs), pszName, file->pReal, nFlags, pOutFlags);
    // A file whose open failed has no methods, and is not closed.
    file->base.pMethods = rc == SQLITE_OK && file->pReal->pMethods ? &kRealMethods : nullptr;
    return rc;
}

int Open(sqlite3_vfs* vfs, const char* pszName, sqlite3_file* f, int nFlags, int* pOutFlags)
{
    File* file = Of(f);
    std::memset(file, 0, sizeof(File));
    file->pReal = reinterpret_cast<sqlite3_file*>(file + 1);
    file->pReal->pMethods = nullptr;
    file->nFd = -1;
    file->nType = nFlags & 0x0FFF00;
    file->nGeneration = g_nGeneration.load(std::memory_order_seq_cst);
    const bool bMain = file->nType == SQLITE_OPEN_MAIN_DB;
    if (!pszName || !(bMain || file->nType == SQLITE_OPEN_MAIN_JOURNAL || file->nType == SQLITE_OPEN_WAL ||
                      file->nType == SQLITE_OPEN_SUPER_JOURNAL))
        return OpenReal(vfs, pszName, file, nFlags, pOutFlags);

    // (Descriptors kept for the program's own locks that may go now.)
    if (bMain)
        SweepKept();
    const bool bNewJournal = !bMain && (nFlags & SQLITE_OPEN_CREATE);
    int rc = SQLITE_OK;
    const int fd = OpenOwnFile(pszName, &nFlags, &rc);
    if (fd < 0) {
        t_nOpenErrno = errno;
        return rc;
    }
    t_nOpenErrno = 0;
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        LetGoOfDescriptor(fd, bMain);
        return SQLITE_IOERR_FSTAT;
    }
    file->dev = opened.st_dev;
    file->ino = opened.st_ino;
    file->pszName = pszName;
    struct statx sx;
    file->bMountRoot = bMain && ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
                       (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    const bool bUri = nFlags & SQLITE_OPEN_URI;
    // A file read in immutable mode, or opened with nolock, takes no lock.
    const bool bLocks = bMain && !sqlite3_uri_boolean(pszName, "immutable", 0) &&
                        !sqlite3_uri_boolean(bUri ? pszName : nullptr, "nolock", 0);
    if (bLocks && (g_bOwnLocksRefused.load(std::memory_order_relaxed) || OthersLock(fd, kPendingByte, 1) < 0)) {
        // The file system refuses locks of open file descriptions: the
        // connection is the unix VFS's, with SQLite's standard locks.
        LetGoOfDescriptor(fd);
        tv::sqlite::LogEngineDetail(IDS_TVSQLITE_STANDARD_LOCKS, CString(pszName), "TvSqliteDataSource");
        rc = OpenReal(vfs, pszName, file, nFlags, pOutFlags);
        if (rc == SQLITE_OK && f->pMethods) {
            tv::HoldDataSourceFile(file->dev, file->ino);
            file->bHeld = true;
        }
        return rc;
    }
    file->nFd = fd;
    file->bReadOnly = nFlags & SQLITE_OPEN_READONLY;
    file->bDirSync = bNewJournal;
    file->bPowersafe = sqlite3_uri_boolean(bUri ? pszName : nullptr, "psow", 1) != 0;
    file->bOwnLocks = bLocks;
    f->pMethods = &kMethods;
    if (pOutFlags)
        *pOutFlags = nFlags;
    // The database file, its log and its journal are the program's data
    // sources' files from their open on.
    tv::HoldDataSourceFile(file->dev, file->ino);
    file->bHeld = true;
    if (bMain)
        AddOwnFile(file);
    return SQLITE_OK;
}

// Removes a file, and syncs its folder where asked, as the unix VFS does.
int Delete(sqlite3_vfs*, const char* pszName, int nSyncDir)
{
    if (::unlink(pszName) != 0)
        return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
    if (nSyncDir & 1) {
        const int folder = OpenFolderOf(pszName);
        if (folder >= 0) {
            const bool synced = ::fdatasync(folder) == 0;
            ::close(folder);
            if (!synced)
                return SQLITE_IOERR_DIR_FSYNC;
        }
    }
    return SQLITE_OK;
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return Beneath(vfs)->xAccess(Beneath(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out)
{
    return Beneath(vfs)->xFullPathname(Beneath(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Beneath(vfs)->xDlOpen(Beneath(vfs), name); }
void DlError(sqlite3_vfs* vfs, int n, char* out) { Beneath(vfs)->xDlError(Beneath(vfs), n, out); }
void (*DlSym(sqlite3_vfs* vfs, void* lib, const char* sym))(void)
{
    return Beneath(vfs)->xDlSym(Beneath(vfs), lib, sym);
}
void DlClose(sqlite3_vfs* vfs, void* lib) { Beneath(vfs)->xDlClose(Beneath(vfs), lib); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) { return Beneath(vfs)->xRandomness(Beneath(vfs), n, out); }
int Sleep(sqlite3_vfs* vfs, int us) { return Beneath(vfs)->xSleep(Beneath(vfs), us); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Beneath(vfs)->xCurrentTime(Beneath(vfs), out); }
// The system's error of the thread's last open of the VFS that failed (SQLite
// asks for it as the open's failure reaches the program), else the unix
// VFS's answer.
int GetLastError(sqlite3_vfs* vfs, int n, char* out)
{
    if (const int err = t_nOpenErrno) {
        t_nOpenErrno = 0;
        return err;
    }
    return Beneath(vfs)->xGetLastError ? Beneath(vfs)->xGetLastError(Beneath(vfs), n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    return Beneath(vfs)->xCurrentTimeInt64(Beneath(vfs), out);
}

// Registers the VFS: at the library's load, before the program's threads
// run (a child forked while another thread registered it would wait for
// that for ever). Null where it cannot be registered.
const char* Register()
{
    static sqlite3_vfs vfs;
    sqlite3_vfs* beneath = sqlite3_vfs_find("unix");
    if (!beneath || beneath->iVersion < 2 || !beneath->xCurrentTimeInt64)
        return nullptr;
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + beneath->szOsFile;
    vfs.mxPathname = std::min(beneath->mxPathname, kMaxPathname);
    vfs.zName = kVfsName;
    vfs.pAppData = beneath;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // The inert description children point the published descriptors at.
    struct stat root;
    if (::stat("/", &root) == 0) {
        g_rootDev = root.st_dev;
        g_rootIno = root.st_ino;
        g_nInert.store(AboveStandardStreams(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)));
    }
    ::pthread_atfork(BeforeFork, nullptr, AfterForkInChild);
    g_vfs1 = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_VFS1);
    for (size_t i = 0; i < sizeof g_waited / sizeof g_waited[0]; ++i)
        g_waited[i] = sqlite3_mutex_alloc(kWaitedIds[i]);
    for (size_t i = 0; i < sizeof g_inner / sizeof g_inner[0]; ++i)
        g_inner[i] = sqlite3_mutex_alloc(kInnerIds[i]);
    tv::HoldAcrossFork(tv::ForkLock::SqliteOuter, TakeOuterMutexes, LetGoOfOuterMutexes);
    tv::HoldAcrossFork(tv::ForkLock::SqliteInner, TakeInnerMutexes, LetGoOfInnerMutexes);
    (void)TheOwnFiles();
    // SQLite's random numbers are seeded now, not under PRNG in the middle
    // of some thread's work.
    unsigned char seed[8];
    sqlite3_randomness(sizeof seed, seed);
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
}

const char* const g_pszVfsName = Register();

}  // namespace

const char* VfsName() { return g_pszVfsName; }

namespace {

// The connection's main database file where it opened it through this VFS
// (null otherwise). SQLite hands out the pointer without a lock or a read.
File* MainFileOf(sqlite3* db)
{
    sqlite3_file* f = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
        (f->pMethods != &kMethods && f->pMethods != &kRealMethods))
        return nullptr;
    return Of(f);
}

}  // namespace

const uint64_t* MainFileReads(sqlite3* db)
{
    File* file = MainFileOf(db);
    return file && !Dead(file) ? &file->nReads : nullptr;
}

bool OpenedBeforeFork(sqlite3* db)
{
    if (g_nGeneration.load(std::memory_order_relaxed) == 0)
        return false;
    const File* file = MainFileOf(db);
    return file && Dead(file);
}

void SetOwnLocksRefused(bool bRefused) { g_bOwnLocksRefused.store(bRefused, std::memory_order_relaxed); }

namespace {

// The file of the connection's main database file, opened through this VFS
// with a description of its own; null otherwise.
File* MainFile(sqlite3* db)
{
    File* file = MainFileOf(db);
    return file && file->nFd >= 0 && !Dead(file) ? file : nullptr;
}

}  // namespace

int MainFileDescriptor(sqlite3* db)
{
    const File* file = MainFile(db);
    return file ? file->nFd : -1;
}

bool MainFileStat(sqlite3* db, struct stat& st)
{
    if (const File* file = MainFile(db))
        return ::fstat(file->nFd, &st) == 0;
    // (The unix VFS's file, on a file system that refuses locks of open
    // file descriptions, is looked at by its name.)
    const File* file = MainFileOf(db);
    return file && !Dead(file) && file->pszName && ::stat(file->pszName, &st) == 0;
}

// (A descriptor opened before this process was forked from the one that
// opened it is left be: its number may be another file's by now.)
ShmLook::~ShmLook()
{
    if (m_fd >= 0 && m_nGeneration == g_nGeneration.load(std::memory_order_relaxed))
        LetGoOfDescriptor(m_fd);
}

int ShmLook::UsedByOthers()
{
    struct stat st;
    if (::stat(m_strName.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    // The descriptor kept since the last look, where it still is the
    // description opened then (the program may have closed its number, and
    // opened another file at it): else it is forgotten, not closed.
    if (m_fd >= 0) {
        const Kept k{m_fd, m_dev, m_ino, O_RDONLY, m_nMark, m_nGeneration, true};
        if (!StillKept(k)) {
            if (m_nGeneration == g_nGeneration.load(std::memory_order_relaxed))
                g_published.Remove(m_fd);
            m_fd = -1;
        }
    }
    if (m_fd < 0 || st.st_dev != m_dev || st.st_ino != m_ino) {
        LetGoOfDescriptor(m_fd);
        const char* pszKind = nullptr;
        m_fd = OpenPublished(m_strName.c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
        m_nGeneration = g_nGeneration.load(std::memory_order_relaxed);
        struct stat opened;
        if (m_fd >= 0 && ::fstat(m_fd, &opened) != 0) {
            LetGoOfDescriptor(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0)
            return -1;
        m_dev = opened.st_dev;
        m_ino = opened.st_ino;
        m_nMark = MarkKept(m_fd);
    }
    const int held = OthersLock(m_fd, kShmDeadMan, 1);
    return held < 0 ? -1 : held != F_UNLCK;
}

namespace {

// Who holds the file where the look through the connection's description
// found a lock of an open file description (see OwnFiles): another
// program, unless another connection of the program holds a lock on the
// file. Where one does (and the looking connection holds none), its own
// description shows every other holder: none, and the file holds all that
// was committed unless that connection reads through a write-ahead log
// beside its name that holds commits the file lacks (a program that wrote
// them closed while it held the file). Where more of them hold one, or the
// looking connection holds one too, nothing can be told. (The other
// connection's description is looked through under the registry's lock:
// the connection leaves the registry before it closes it.) bForeign: the
// lock the looking connection found is none of the program's connections'.
Holders OwnOrOther(const File& looking, bool& bForeign)
{
    bForeign = false;
    std::lock_guard<std::mutex> guard(TheOwnFiles().lock);
    const File* other = nullptr;
    int holding = 0;
    auto range = TheOwnFiles().files.equal_range(looking.ino);
    for (auto it = range.first; it != range.second; ++it) {
        const File* f = it->second;
        if (f != &looking && f->dev == looking.dev && !Dead(f) && Holding(f)) {
            other = f;
            ++holding;
        }
    }
    if (holding == 0) {
        bForeign = true;
        return Holders::OtherName;
    }
    if (holding > 1 || Holding(&looking))
        return Holders::Own;
    // The log's index: its header's last frame (byte 16) and the frames
    // copied into the file (byte 96).
    bool bLogAhead = false;
    if (other->pIndex) {
        const volatile char* p = static_cast<const volatile char*>(other->pIndex);
        uint32_t last = 0, copied = 0;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::memcpy(&last, const_cast<const char*>(p + 16), sizeof last);
        std::memcpy(&copied, const_cast<const char*>(p + 96), sizeof copied);
        bLogAhead = last > copied;
    }
    struct flock lock = Range(F_WRLCK, kSharedFirst, kSharedSize);
    if (::fcntl(other->nFd, F_OFD_GETLK, &lock) != 0)
        return Holders::Own;
    return lock.l_type != F_UNLCK || bLogAhead ? Holders::OtherName : Holders::None;
}

// One look of WhoHolds: the holders, and the lock found (F_UNLCK where
// none); bForeign: that lock is none of the program's connections'.
Holders LookAtHolders(const File& file, ShmLook* pLook, struct flock& lock, bool& bForeign)
{
    lock = Range(F_WRLCK, kSharedFirst, kSharedSize);
    bForeign = false;
    const bool bLooked = ::fcntl(file.nFd, F_OFD_GETLK, &lock) == 0;
    if (bLooked && lock.l_type == F_UNLCK)
        return Holders::None;
    int users = 0;
    if (file.pShm) {
        const int held = OthersLock(file.pShm->fd, kShmDeadMan, 1);
        users = held < 0 ? -1 : held != F_UNLCK;
    } else if (pLook) {
        users = pLook->UsedByOthers();
    }
    if (users > 0)
        return Holders::ThisName;
    if (!bLooked) {
        lock.l_type = F_UNLCK;
        return Holders::OtherName;
    }
    // (A lock of another process: the system names it.)
    if (lock.l_pid != -1) {
        bForeign = true;
        return Holders::OtherName;
    }
    return OwnOrOther(file, bForeign);
}

bool SameHolder(const ShmLook::Holder& h, const struct flock& lock)
{
    return h.bSet && h.nType == lock.l_type && h.nStart == lock.l_start && h.nLen == lock.l_len &&
           h.nPid == lock.l_pid;
}

}  // namespace

Holders WhoHolds(sqlite3* db, ShmLook* pLook, long nWaitMicros)
{
    const File* file = MainFile(db);
    if (!file)
        return Holders::OtherName;
    struct flock lock;
    bool bForeign = false;
    Holders h = LookAtHolders(*file, pLook, lock, bForeign);
    // A holder the looks found of another name before, still there as it
    // was (the same lock; its process, where the system names one) with no
    // user beside this name: at once.
    if (h == Holders::OtherName && bForeign && pLook && SameHolder(pLook->m_otherName, lock))
        return h;
    const auto unsettled = [&] { return h == Holders::OtherName || h == Holders::Own; };
    for (const long long start = MonotonicMicros(); unsettled() && MonotonicMicros() - start < nWaitMicros;) {
        const struct timespec pause = {0, 100000};
        ::nanosleep(&pause, nullptr);
        h = LookAtHolders(*file, pLook, lock, bForeign);
    }
    // (Remembered only after a wait that no program on its way in or out
    // lasts through: a tenth of a second and more.)
    if (!pLook)
        return h;
    if (h != Holders::OtherName)
        pLook->m_otherName = ShmLook::Holder();
    else if (bForeign && nWaitMicros >= 100000)
        pLook->m_otherName = ShmLook::Holder{true, lock.l_type, lock.l_start, lock.l_len, lock.l_pid};
    return h;
}

bool LogCopyMark(sqlite3* db, uint64_t& mark)
{
    const File* file = MainFile(db);
    return file && CopyMark(*file, mark);
}

bool HoldFile(sqlite3* db)
{
    File* file = MainFile(db);
    if (!file || file->bOwnLocks)
        return false;
    if (!file->bHeldAsReader) {
        SetHolding(file, true);
        file->bHeldAsReader = OwnLock(file->nFd, F_RDLCK, kSharedFirst, kSharedSize) == 0;
        NoteHolding(file);
    }
    return file->bHeldAsReader;
}

namespace {

// Whether the counters of the log's index prove that the file holds every
// frame up to seen.nFrame of the log with seen's salts: the index mapped by
// a connection of the program beside that name, else the index as its file
// holds it (its programs may all be gone), read as SQLite's own readers read
// it, with no lock taken: its header's two copies, the same and with a sound
// checksum (a writer that changes it writes one copy, then the other), its
// salts those seen, and the frames copied into the file at least that many.
// A count below proves nothing: SQLite's recovery, which a connection that
// opens a log after its writer died runs, sets it back to 0 with every frame
// already in the file.
bool CountersProveCopied(const SeenLog& seen)
{
    const std::string shmName = seen.name + "-shm";
    {
        OwnFiles& own = TheOwnFiles();
        std::lock_guard<std::mutex> guard(own.lock);
        auto range = own.files.equal_range(seen.ino);
        for (auto it = range.first; it != range.second; ++it) {
            const File* f = it->second;
            if (f->dev != seen.dev || Dead(f) || !f->pIndex || !f->pShm || f->pShm->name != shmName)
                continue;
            const volatile char* p = static_cast<const volatile char*>(f->pIndex);
            unsigned char salts[8];
            uint32_t copied = 0;
            std::atomic_thread_fence(std::memory_order_seq_cst);
            std::memcpy(salts, const_cast<const char*>(p + 32), sizeof salts);
            std::memcpy(&copied, const_cast<const char*>(p + 96), sizeof copied);
            return std::memcmp(salts, seen.salts, sizeof salts) == 0 && copied >= seen.nFrame;
        }
    }
    const char* pszKind = nullptr;
    const int fd = OpenPublished(shmName.c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
    if (fd < 0)
        return false;
    bool bProved = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char b[136];
        if (::pread(fd, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
            break;
        const auto word = [&](size_t at) {
            uint32_t v;
            std::memcpy(&v, b + at, sizeof v);
            return v;
        };
        // (The checksum of the header's first 40 bytes, in the machine's
        // order, as SQLite sums them.)
        uint32_t s1 = 0, s2 = 0;
        for (size_t at = 0; at < 40; at += 8) {
            s1 += word(at) + s2;
            s2 += word(at + 4) + s1;
        }
        if (std::memcmp(b, b + 48, 48) == 0 && b[12] != 0 && s1 == word(40) && s2 == word(44)) {
            bProved = std::memcmp(b + 32, seen.salts, sizeof seen.salts) == 0 && word(96) >= seen.nFrame;
            break;
        }
        const struct timespec pause = {0, 100000};
        ::nanosleep(&pause, nullptr);
    }
    LetGoOfDescriptor(fd, true, seen.ino);
    return bProved;
}

uint32_t BigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// SQLite's checksum of a log's header and frames: n bytes (a multiple of 8)
// summed into s1 and s2, as words in the machine's order where bNative,
// else in the other.
void LogChecksum(bool bNative, const unsigned char* p, size_t n, uint32_t& s1, uint32_t& s2)
{
    for (size_t at = 0; at + 8 <= n; at += 8) {
        uint32_t a, b;
        std::memcpy(&a, p + at, sizeof a);
        std::memcpy(&b, p + at + 4, sizeof b);
        if (!bNative) {
            a = __builtin_bswap32(a);
            b = __builtin_bswap32(b);
        }
        s1 += a + s2;
        s2 += b + s1;
    }
}

// Whether the database file open as dbFd holds every page of the frames 1
// to seen.nFrame of the log open as logFd as the last of those frames of the
// page holds it, or as a later frame of the log's last commit holds it (a
// checkpoint copies the newest committed frame of a page), or lacks the page
// where a later commit cut the file shorter: 0 it does, 1 a page is not so,
// -1 it cannot be told (the log's frames up to there are no longer whole, or
// a file cannot be read). The log is read as SQLite's recovery reads it:
// frames with the header's salts and a sound running checksum.
int FramesInFile(int logFd, int dbFd, const SeenLog& seen)
{
    unsigned char header[32];
    if (::pread(logFd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return -1;
    const uint32_t magic = BigEndian32(header);
    uint32_t pageSize = BigEndian32(header + 8);
    if (pageSize == 1)
        pageSize = 65536;
    if ((magic & ~1u) != 0x377f0682u || pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 ||
        std::memcmp(header + 16, seen.salts, sizeof seen.salts) != 0)
        return -1;
    const bool bNative = (magic & 1u) == (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1u : 0u);
    uint32_t s1 = 0, s2 = 0;
    LogChecksum(bNative, header, 24, s1, s2);
    if (s1 != BigEndian32(header + 24) || s2 != BigEndian32(header + 28))
        return -1;
    // The frames of each page, and the commits (frame, pages of the file
    // after it), up to the log's last commit.
    const size_t frameBytes = 24 + static_cast<size_t>(pageSize);
    std::unordered_map<uint32_t, std::vector<uint32_t>> pages;
    std::vector<std::pair<uint32_t, uint32_t>> commits;
    std::vector<unsigned char> frame(frameBytes);
    for (uint32_t i = 1; i != 0; ++i) {
        const off_t at = 32 + static_cast<off_t>(i - 1) * static_cast<off_t>(frameBytes);
        if (::pread(logFd, frame.data(), frameBytes, at) != static_cast<ssize_t>(frameBytes) ||
            std::memcmp(frame.data() + 8, seen.salts, sizeof seen.salts) != 0)
            break;
        LogChecksum(bNative, frame.data(), 8, s1, s2);
        LogChecksum(bNative, frame.data() + 24, pageSize, s1, s2);
        const uint32_t page = BigEndian32(frame.data());
        if (page == 0 || s1 != BigEndian32(frame.data() + 16) || s2 != BigEndian32(frame.data() + 20))
            break;
        pages[page].push_back(i);
        if (const uint32_t size = BigEndian32(frame.data() + 4))
            commits.emplace_back(i, size);
    }
    const uint32_t lastCommit = commits.empty() ? 0 : commits.back().first;
    if (lastCommit < seen.nFrame)
        return -1;
    std::vector<unsigned char> inFile(pageSize);
    for (const auto& entry : pages) {
        const uint32_t page = entry.first;
        const std::vector<uint32_t>& at = entry.second;
        // The last frame of the page that the program read, and the later
        // ones up to the last commit, newest first.
        auto read = std::upper_bound(at.begin(), at.end(), seen.nFrame);
        if (read == at.begin())
            continue;
        --read;
        const off_t offset = static_cast<off_t>(page - 1) * pageSize;
        const ssize_t got = ::pread(dbFd, inFile.data(), pageSize, offset);
        if (got < 0)
            return -1;
        if (got != static_cast<ssize_t>(pageSize)) {
            // Not in the file: right only where a commit since cut it off.
            const bool bCut = std::any_of(commits.begin(), commits.end(), [&](const std::pair<uint32_t, uint32_t>& c) {
                return c.first >= *read && c.first <= lastCommit && c.second < page;
            });
            if (!bCut)
                return 1;
            continue;
        }
        bool bSame = false;
        for (auto it = at.end(); it != read && !bSame;) {
            --it;
            if (*it > lastCommit)
                continue;
            const off_t data = 32 + static_cast<off_t>(*it - 1) * static_cast<off_t>(frameBytes) + 24;
            if (::pread(logFd, frame.data(), pageSize, data) != static_cast<ssize_t>(pageSize))
                return -1;
            bSame = std::memcmp(frame.data(), inFile.data(), pageSize) == 0;
        }
        if (!bSame)
            return 1;
    }
    return 0;
}

bool SameFileState(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the file (open as dbFd) still lacks a page of the frames up to
// seen.nFrame that the program read in the log beside the other name: 0 (it
// does not: the log is gone or began afresh, its counters prove the frames
// copied in, or the file holds every such page as read), 1 (it does), -1 (it
// cannot be told). Where a page is found missing, *pMissing is set to the
// log and the file as found (seen.bMissing with the same answers 1 at once).
int StillOutOfSight(const SeenLog& seen, int dbFd, SeenLog* pMissing)
{
    // The log's header: a log that began afresh has new salts.
    const char* pszKind = nullptr;
    const int fd = OpenRegular((seen.name + "-wal").c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    int still = -1;
    unsigned char header[32];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    struct stat logAt, fileAt;
    if (got >= 0 && got < static_cast<ssize_t>(sizeof header)) {
        still = 0;
    } else if (got == static_cast<ssize_t>(sizeof header)) {
        if (std::memcmp(header + 16, seen.salts, sizeof seen.salts) != 0 || CountersProveCopied(seen)) {
            still = 0;
        } else if (::fstat(fd, &logAt) == 0 && ::fstat(dbFd, &fileAt) == 0) {
            if (seen.bMissing && SameFileState(seen.logAt, logAt) && SameFileState(seen.fileAt, fileAt)) {
                still = 1;
            } else {
                still = FramesInFile(fd, dbFd, seen);
                if (still == 1) {
                    *pMissing = seen;
                    pMissing->bMissing = true;
                    pMissing->logAt = logAt;
                    pMissing->fileAt = fileAt;
                }
            }
        }
    }
    LetGoOfDescriptor(fd, false);
    return still;
}

}  // namespace

bool LogOutOfSight(sqlite3* db)
{
    const File* file = MainFile(db);
    if (!file)
        return false;
    std::vector<SeenLog> others;
    OwnFiles& own = TheOwnFiles();
    {
        std::lock_guard<std::mutex> guard(own.lock);
        for (const SeenLog& l : own.seenLogs)
            if (l.dev == file->dev && l.ino == file->ino && l.name != file->pszName)
                others.push_back(l);
    }
    bool bOut = false;
    for (const SeenLog& l : others) {
        SeenLog missing = l;
        missing.bMissing = false;
        const int still = StillOutOfSight(l, file->nFd, &missing);
        if (still != 0 && !missing.bMissing) {
            bOut = true;
            continue;
        }
        // Copied in: forgotten, unless a read noted more since; found
        // missing: noted so.
        std::lock_guard<std::mutex> guard(own.lock);
        auto it = std::find_if(own.seenLogs.begin(), own.seenLogs.end(), [&](const SeenLog& s) {
            return s.dev == l.dev && s.ino == l.ino && s.name == l.name && s.nFrame == l.nFrame &&
                   std::memcmp(s.salts, l.salts, sizeof s.salts) == 0;
        });
        if (still != 0) {
            bOut = true;
            if (it != own.seenLogs.end())
                *it = missing;
        } else if (it != own.seenLogs.end()) {
            own.seenLogs.erase(it);
        }
    }
    return bOut;
}

void LetGoOfFile(sqlite3* db)
{
    File* file = MainFile(db);
    if (!file || !file->bHeldAsReader)
        return;
    OwnLock(file->nFd, F_UNLCK, kSharedFirst, kSharedSize);
    file->bHeldAsReader = false;
    NoteHolding(file);
}

bool ReadStart(sqlite3* db, ReadStartInfo& info)
{
    const File* file = MainFile(db);
    if (!file || file->nReadStarts == 0)
        return false;
    info.nReadStarts = file->nReadStarts;
    info.st = file->readStart;
    info.nMark = file->nReadStartMark;
    info.nCommit = file->nReadStartCommit;
    return true;
}

}  // namespace sqlite
}  // namespace tv
