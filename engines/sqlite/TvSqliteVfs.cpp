#include "engines/sqlite/TvSqliteVfs.h"

#include "afx/DataSourceFiles.h"
#include "afx/ForkedChild.h"
#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteUtil.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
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

    // Whether fd is published now.
    bool Contains(int fd) const
    {
        if (Empty())
            return false;
        for (const Chunk* c = &m_first; c; c = c->next.load(std::memory_order_acquire))
            for (const std::atomic<int>& slot : c->fds)
                if (slot.load(std::memory_order_relaxed) == fd)
                    return true;
        return false;
    }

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
// - the outer ones, VFS1, PRNG and MAIN, in the order SQLite nests them:
//   their holders may keep them across a call that can wait (the unix VFS
//   keeps VFS1 across the open() of a shared-memory file, which a FIFO or a
//   file server that does not answer keeps waiting; PRNG across the first
//   read of random bytes; MAIN across an unlock-notify callback). Each is
//   tried for a moment, never waited for: one still held then is torn in
//   the child (its holder is not there to let go of it), and the child
//   refuses what it guards with the reason (TornInChild, and the unix VFS's
//   files where VFS1 is torn), for good, and in its own children too;
// - the inner ones, LRU, PMEM and MEM: held only over the page cache and
//   the allocator, innermost of all: waited for.
// SQLite's other static mutexes guard nothing the engine uses: OPEN (its
// connections have private caches), APP1-3, VFS2 and VFS3 are not taken.
struct SqliteMutex {
    int nId;
    const char* pszName;
    sqlite3_mutex* pMutex;
    bool bTaken;  // by the last prepare handler
    bool bTorn;   // in this process: held by a thread of a parent as it forked
};
SqliteMutex g_outer[] = {
    {SQLITE_MUTEX_STATIC_VFS1, "VFS1", nullptr, false, false},
    {SQLITE_MUTEX_STATIC_PRNG, "PRNG", nullptr, false, false},
    {SQLITE_MUTEX_STATIC_MAIN, "MAIN", nullptr, false, false},
};
sqlite3_mutex* g_inner[3] = {};
const int kInnerIds[] = {SQLITE_MUTEX_STATIC_LRU, SQLITE_MUTEX_STATIC_PMEM, SQLITE_MUTEX_STATIC_MEM};
enum { kVfs1, kPrng, kMain };

long long MonotonicMicros()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// How long a fork tries an outer mutex: its holder keeps it for
// microseconds unless it waits in a call.
constexpr long long kOuterTryMicros = 20000;

bool TakeOuterMutexes()
{
    for (SqliteMutex& m : g_outer) {
        m.bTaken = false;
        if (!m.pMutex || m.bTorn)
            continue;
        for (const long long start = MonotonicMicros();;) {
            if (sqlite3_mutex_try(m.pMutex) == SQLITE_OK) {
                m.bTaken = true;
                break;
            }
            if (MonotonicMicros() - start >= kOuterTryMicros)
                break;
            const struct timespec pause = {0, 50000};
            ::nanosleep(&pause, nullptr);
        }
    }
    return true;
}

void LetGoOfOuterMutexes()
{
    for (size_t i = sizeof g_outer / sizeof g_outer[0]; i-- > 0;)
        if (g_outer[i].bTaken)
            sqlite3_mutex_leave(g_outer[i].pMutex);
}

// In a child as it starts: an outer mutex the fork did not take is torn.
void NoteTornMutexes()
{
    for (SqliteMutex& m : g_outer)
        if (m.pMutex && !m.bTaken)
            m.bTorn = true;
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
    // The descriptor of a shared-memory file SQLite let go of (ShmUnmap),
    // to be let go of with the database file's; -1 where none.
    int nLeftShmFd;
};

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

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
// use. It is held across fork(); in a forked child the connections it
// inherited are dead (their locks are its parent's), and looks pass them by.
// What the program's connections read through the log beside a name of a
// file with other names (hard links, a bind mount of the file alone: each
// name a program uses has a write-ahead log and shared-memory file beside
// it) is remembered too, by file and name, where the read took in commits
// the file lacked (frames not yet copied in) as it began: a reader of
// another name that would read the file as it stands asks first
// (LogOutOfSight), and the file as it stands is older than what was read
// until those frames are copied in (or the log is gone, or began afresh,
// which it does only once every frame was copied).
struct SeenLog {
    dev_t dev;
    ino_t ino;
    std::string name;  // the database file's name, as SQLite opened it
    unsigned char salts[8];
    uint32_t nFrame;  // the last frame the read took in
};
// And the descriptors kept open for the program's own locks (see
// LetGoOfDescriptor).
struct Kept {
    int fd;
    dev_t dev;
    ino_t ino;
    off_t nMark;           // the description's offset, set as it was kept (-1: none)
    uint64_t nGeneration;  // of the process that opened it
};
struct OwnFiles {
    // (Held across fork(): see afx/ForkedChild.h.)
    std::mutex& lock = tv::ForkHeldLock(tv::ForkLock::OwnFiles);
    std::unordered_multimap<ino_t, File*> files;
    std::vector<SeenLog> seenLogs;
    std::vector<Kept> kept;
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
// SQLite's unix VFS, GDAL's drivers' ...). So the VFS closes a descriptor
// only where the process holds no such lock on its file; otherwise it keeps
// it open, published (a child points it at the inert description), never
// used again, and closes it at a later open or close of a database file
// once those locks are gone, as SQLite's unix VFS keeps its unused ones. A
// kept descriptor is closed only by the process that opened it (a child
// leaves those it inherited be) and only while it is still that file.

// A descriptor the VFS lets go of: its file, and whether the process holds
// record locks of its own on that file (1, 0, -1 where that cannot be told,
// kUnsettled where the look at the file's locks could not tell).
struct Letting {
    int fd = -1;
    struct stat st = {};
    int locks = 0;
};
constexpr int kUnsettled = 2;

// The process's descriptors (its list in /proc/self/fd), kept open between
// looks in the process that opened it: null where there is none.
DIR* ProcessDescriptors()
{
    static DIR* s_pList = nullptr;
    static uint64_t s_nGeneration = 0;
    const uint64_t generation = g_nGeneration.load(std::memory_order_relaxed);
    if (s_pList && s_nGeneration == generation) {
        ::rewinddir(s_pList);
        return s_pList;
    }
    // (A child's copy lists its parent's descriptors: it is let be.)
    s_pList = ::opendir("/proc/self/fd");
    s_nGeneration = generation;
    return s_pList;
}

// Settles each unsettled one of the n descriptors by the process's own
// descriptors of its file, in one pass over them: /proc/self/fdinfo lists
// the locks taken through a descriptor, the process's own as "POSIX". The
// VFS's own descriptors of database and shared-memory files (the published
// ones) take no such lock and are passed by. Called with the list's lock
// held (the list is the process's one).
void OwnLocksByDescriptors(Letting* pLetting, size_t n)
{
    DIR* dir = ProcessDescriptors();
    for (size_t i = 0; i < n; ++i)
        if (pLetting[i].locks == kUnsettled)
            pLetting[i].locks = dir ? 0 : -1;
    if (!dir)
        return;
    const int listing = ::dirfd(dir);
    while (const struct dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long number = std::strtol(e->d_name, &end, 10);
        const int fd = static_cast<int>(number);
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || *end || fd == listing || g_published.Contains(fd))
            continue;
        // (The descriptor itself, looked at directly: cheaper than through
        // its name in /proc.)
        struct stat other;
        if (::fstat(fd, &other) != 0)
            continue;
        Letting* target = nullptr;
        for (size_t i = 0; i < n && !target; ++i)
            if (pLetting[i].locks == 0 && fd != pLetting[i].fd && other.st_dev == pLetting[i].st.st_dev &&
                other.st_ino == pLetting[i].st.st_ino)
                target = &pLetting[i];
        if (!target)
            continue;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
        FILE* info = std::fopen(path, "re");
        if (!info) {
            target->locks = -1;
            continue;
        }
        char line[256];
        while (target->locks != 1 && std::fgets(line, sizeof line, info))
            if (std::strncmp(line, "lock:", 5) == 0 && std::strstr(line, " POSIX "))
                target->locks = 1;
        std::fclose(info);
    }
}

// Whether the process holds record locks of its own on the file open as
// fd (st): 1, 0, or kUnsettled. A lock of the description of fd would
// conflict with any of them, and the look names its holder's process; it
// shows one lock only, which may be another program's that lies over one of
// the process's own: then the process's descriptors of the file tell
// (OwnLocksByDescriptors).
int OwnLocksOn(int fd)
{
    struct flock lock = Range(F_WRLCK, 0, 0);
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0) {
        if (lock.l_type == F_UNLCK)
            return 0;
        if (lock.l_pid == ::getpid())
            return 1;
    }
    return kUnsettled;
}

// Looks at the n descriptors' files for the process's own locks.
void LookAtOwnLocks(Letting* pLetting, size_t n)
{
    bool bUnsettled = false;
    for (size_t i = 0; i < n; ++i) {
        Letting& l = pLetting[i];
        l.locks = l.fd >= 0 && ::fstat(l.fd, &l.st) == 0 && S_ISREG(l.st.st_mode) ? OwnLocksOn(l.fd) : 0;
        bUnsettled = bUnsettled || l.locks == kUnsettled;
    }
    if (!bUnsettled)
        return;
    static std::mutex s_listLock;  // (a leaf: held over the pass only)
    std::lock_guard<std::mutex> guard(s_listLock);
    OwnLocksByDescriptors(pLetting, n);
}

// Closes descriptors the VFS opened (and withdraws their publication), or
// keeps each whose file the process holds locks of its own on (see above).
void LetGoOfDescriptors(std::initializer_list<int> fds)
{
    Letting letting[3];
    size_t n = 0;
    for (int fd : fds)
        if (fd >= 0 && n < 3)
            letting[n++].fd = fd;
    if (n == 0)
        return;
    LookAtOwnLocks(letting, n);
    for (size_t i = 0; i < n; ++i) {
        const Letting& l = letting[i];
        if (l.locks != 0) {
            // The VFS reads and writes at given offsets only, so the
            // description's own offset is free to mark it by: an odd one
            // past 1 GiB, which no open of the program's is found at. A
            // number the program closed and opened again, even onto this
            // file, no longer carries the mark.
            static std::atomic<uint32_t> s_nMarks{0};
            const off_t mark = (off_t(1) << 30) + 2 * off_t(s_nMarks.fetch_add(1) % (1U << 20)) + 1;
            const off_t marked = ::lseek(l.fd, mark, SEEK_SET) == mark ? mark : -1;
            OwnFiles& own = TheOwnFiles();
            std::lock_guard<std::mutex> guard(own.lock);
            own.kept.push_back(
                Kept{l.fd, l.st.st_dev, l.st.st_ino, marked, g_nGeneration.load(std::memory_order_relaxed)});
            own.nKept.store(own.kept.size(), std::memory_order_relaxed);
            continue;
        }
        g_published.Remove(l.fd);
        ::close(l.fd);
    }
}

void LetGoOfDescriptor(int fd) { LetGoOfDescriptors({fd}); }

// Closes the kept descriptors whose files the process holds no lock of its
// own on any more (one look per file). Those of another process (this one
// is a child of it) are left be: their numbers are not this process's to
// close. No lock is held while it looks or closes.
void CloseKeptDescriptors()
{
    OwnFiles& own = TheOwnFiles();
    if (own.nKept.load(std::memory_order_relaxed) == 0)
        return;
    std::vector<Kept> kept;
    {
        std::lock_guard<std::mutex> guard(own.lock);
        kept.swap(own.kept);
        own.nKept.store(0, std::memory_order_relaxed);
    }
    const uint64_t generation = g_nGeneration.load(std::memory_order_relaxed);
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.nGeneration != generation; }),
               kept.end());
    std::sort(kept.begin(), kept.end(),
              [](const Kept& a, const Kept& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
    std::vector<Kept> still;
    for (size_t first = 0; first < kept.size();) {
        size_t end = first;
        while (end < kept.size() && kept[end].dev == kept[first].dev && kept[end].ino == kept[first].ino)
            ++end;
        int locks = 0;
        bool bLooked = false;
        for (size_t i = first; i < end; ++i) {
            const Kept& k = kept[i];
            // Still the description kept, by its mark (another one at the
            // number is the program's: forgotten, not closed).
            struct stat st;
            if (k.nMark < 0 || ::lseek(k.fd, 0, SEEK_CUR) != k.nMark || ::fstat(k.fd, &st) != 0 ||
                st.st_dev != k.dev || st.st_ino != k.ino) {
                g_published.Remove(k.fd);
                continue;
            }
            if (!bLooked) {
                Letting l;
                l.fd = k.fd;
                LookAtOwnLocks(&l, 1);
                locks = l.locks;
                bLooked = true;
            }
            if (locks != 0) {
                still.push_back(k);
                continue;
            }
            g_published.Remove(k.fd);
            ::close(k.fd);
        }
        first = end;
    }
    if (still.empty())
        return;
    std::lock_guard<std::mutex> guard(own.lock);
    own.kept.insert(own.kept.end(), still.begin(), still.end());
    own.nKept.store(own.kept.size(), std::memory_order_relaxed);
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
// A file opened before this process was forked from the one that opened
// it: every call on it fails, touching nothing.
bool Dead(const File* file) { return file->nGeneration != g_nGeneration.load(std::memory_order_relaxed); }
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
    if (it == logs.end())
        it = logs.insert(logs.end(), SeenLog{file.dev, file.ino, file.pszName, {}, 0});
    std::memcpy(it->salts, salts, sizeof salts);
    it->nFrame = last;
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
// its descriptor (into *pnLeft where given, for the caller to let go of
// with the database file's: one look at the program's own locks for both).
void CloseShm(File* file, bool bDelete, int* pnLeft = nullptr)
{
    Shm* shm = file->pShm;
    if (!shm)
        return;
    if (file->pIndex) {
        // No look at the program's own files reads the index from here on.
        std::lock_guard<std::mutex> guard(TheOwnFiles().lock);
        file->pIndex = nullptr;
    }
    const int perMap = shm->nRegionBytes > 0 ? RegionsPerMap(shm->nRegionBytes) : 1;
    for (size_t i = 0; i < shm->regions.size(); i += static_cast<size_t>(perMap))
        ::munmap(shm->regions[i], static_cast<size_t>(shm->nRegionBytes) * static_cast<size_t>(perMap));
    if (bDelete)
        ::unlink(shm->name.c_str());
    // The locks go first: a child forked without the engine's knowledge
    // (through a raw system call) may share the description still.
    OwnLock(shm->fd, F_UNLCK, 0, 0);
    if (pnLeft)
        *pnLeft = shm->fd;
    else
        LetGoOfDescriptor(shm->fd);
    tv::ReleaseDataSourceFile(shm->dev, shm->ino);
    delete shm;
    file->pShm = nullptr;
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
    for (int attempt = 0; attempt < kMakeAttempts && shm->fd < 0; ++attempt) {
        const uint64_t forks = g_nForksBegun.load(std::memory_order_seq_cst);
        int fd = -1;
        if (!bReadOnlyAsked)
            fd = OpenRegular(shm->name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, mode, &pszKind);
        shm->bReadOnly = fd < 0;
        if (fd < 0 && !pszKind)
            fd = OpenRegular(shm->name.c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
        if (fd < 0)
            break;
        if (Publish(fd, forks))
            shm->fd = fd;
        else
            LetGoOfDescriptor(fd);
    }
    struct stat st;
    if (shm->fd < 0 || ::fstat(shm->fd, &st) != 0) {
        if (pszKind)
            RefuseCompanion(shm->name.c_str(), pszKind);
        LetGoOfDescriptor(shm->fd);
        return SQLITE_CANTOPEN;
    }
    shm->dev = st.st_dev;
    shm->ino = st.st_ino;
    tv::HoldDataSourceFile(shm->dev, shm->ino);
    // A file just made takes the database file's permissions whatever the
    // creation mask, and root makes it the database file's owner's.
    if (st.st_size == 0 && (st.st_mode & 0777) != mode)
        (void)::fchmod(shm->fd, mode);
    if (::geteuid() == 0)
        (void)::fchown(shm->fd, db.st_uid, db.st_gid);
    file->pShm = shm.release();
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
    // the database file's EXCLUSIVE lock: no other uses it. (Its descriptor
    // goes with the database file's, which SQLite closes next.)
    File* file = Of(f);
    int left = -1;
    CloseShm(file, bDelete != 0, &left);
    if (left >= 0) {
        LetGoOfDescriptor(file->nLeftShmFd);
        file->nLeftShmFd = left;
    }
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
    int shm = -1;
    CloseShm(file, false, &shm);
    // The locks go first: a child forked without the engine's knowledge
    // (through a raw system call) may share the description still.
    if (file->nFd >= 0 && ((file->bOwnLocks && file->nLock > SQLITE_LOCK_NONE) || file->bHeldAsReader))
        OwnLock(file->nFd, F_UNLCK, 0, 0);
    LetGoOfDescriptors({file->nLeftShmFd, shm, file->nFd});
    file->nLeftShmFd = -1;
    file->nFd = -1;
    if (file->bHeld)
        tv::ReleaseDataSourceFile(file->dev, file->ino);
    file->bHeld = false;
    file->bOwnLocks = false;
    if (file->nType == SQLITE_OPEN_MAIN_DB)
        CloseKeptDescriptors();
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
// names it. The descriptor, or -1 with SQLite's answer in *pRc.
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
    const char* pszKind = nullptr;
    int fd = OpenRegular(pszName, openFlags, mode ? mode : 0644, &pszKind);
    if (fd < 0 && !pszKind && errno != EWOULDBLOCK) {
        if (bNewJournal && errno == EACCES && ::access(pszName, F_OK) != 0) {
            // The folder cannot be written.
            *pRc = SQLITE_READONLY_DIRECTORY;
            return -1;
        }
        if (errno != EISDIR && bReadWrite) {
            *pnFlags = (nFlags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
            fd = OpenRegular(pszName, (openFlags & ~(O_RDWR | O_CREAT)) | O_RDONLY, mode, &pszKind);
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
    if (g_outer[kVfs1].bTorn) {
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
    file->nLeftShmFd = -1;
    file->nType = nFlags & 0x0FFF00;
    file->nGeneration = g_nGeneration.load(std::memory_order_seq_cst);
    const bool bMain = file->nType == SQLITE_OPEN_MAIN_DB;
    if (!pszName || !(bMain || file->nType == SQLITE_OPEN_MAIN_JOURNAL || file->nType == SQLITE_OPEN_WAL ||
                      file->nType == SQLITE_OPEN_SUPER_JOURNAL))
        return OpenReal(vfs, pszName, file, nFlags, pOutFlags);

    // (Descriptors kept for the program's own locks that may go now.)
    if (bMain)
        CloseKeptDescriptors();
    // A database file's descriptor carries the connection's locks: it is
    // published before any fork could copy it unseen.
    const bool bNewJournal = !bMain && (nFlags & SQLITE_OPEN_CREATE);
    int rc = SQLITE_OK;
    int fd = -1;
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const uint64_t forks = g_nForksBegun.load(std::memory_order_seq_cst);
        fd = OpenOwnFile(pszName, &nFlags, &rc);
        if (fd < 0 || !bMain || Publish(fd, forks))
            break;
        LetGoOfDescriptor(fd);
        fd = -1;
        rc = SQLITE_CANTOPEN;
    }
    if (fd < 0)
        return rc;
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        LetGoOfDescriptor(fd);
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
int GetLastError(sqlite3_vfs* vfs, int n, char* out)
{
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
    for (SqliteMutex& m : g_outer)
        m.pMutex = sqlite3_mutex_alloc(m.nId);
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

const char* SqliteTornInChild()
{
    for (const SqliteMutex* m : {&g_outer[kPrng], &g_outer[kMain]}) {
        if (m->bTorn)
            return m == &g_outer[kMain]
                       ? "the program forked while another of its threads held SQLite's global lock (its mutex MAIN; "
                         "a call of that thread may have waited): SQLite cannot open a connection in this child"
                       : "the program forked while another of its threads held the lock of SQLite's random numbers "
                         "(its mutex PRNG; a call of that thread may have waited): SQLite cannot open a connection "
                         "in this child";
    }
    return nullptr;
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
    if (m_nGeneration == g_nGeneration.load(std::memory_order_relaxed))
        LetGoOfDescriptor(m_fd);
}

int ShmLook::UsedByOthers()
{
    struct stat st;
    if (::stat(m_strName.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    const uint64_t generation = g_nGeneration.load(std::memory_order_relaxed);
    if (m_fd >= 0 && m_nGeneration != generation)
        m_fd = -1;
    if (m_fd < 0 || st.st_dev != m_dev || st.st_ino != m_ino) {
        LetGoOfDescriptor(m_fd);
        m_fd = AboveStandardStreams(
            ::open(m_strName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        m_nGeneration = generation;
        // (Published as the VFS's descriptors of such files are: a child
        // points it at the inert description, and a look at the program's
        // own locks passes it by.)
        if (m_fd >= 0)
            g_published.Add(m_fd);
        struct stat opened;
        if (m_fd >= 0 && (::fstat(m_fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
            LetGoOfDescriptor(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0)
            return -1;
        m_dev = opened.st_dev;
        m_ino = opened.st_ino;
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
// looking connection holds one too, nothing can be told.
Holders OwnOrOther(const File& looking)
{
    // What the other holder's description and index show is taken under
    // the registry's lock; the look at its locks, a call to the file's
    // system, is made outside it, through a copy of its descriptor.
    int seeing = -1, unpublished = -1;
    bool bLogAhead = false;
    {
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
        if (holding == 0)
            return Holders::OtherName;
        if (holding > 1 || Holding(&looking))
            return Holders::Own;
        // The log's index: its header's last frame (byte 16) and the frames
        // copied into the file (byte 96).
        if (other->pIndex) {
            const volatile char* p = static_cast<const volatile char*>(other->pIndex);
            uint32_t last = 0, copied = 0;
            std::atomic_thread_fence(std::memory_order_seq_cst);
            std::memcpy(&last, const_cast<const char*>(p + 16), sizeof last);
            std::memcpy(&copied, const_cast<const char*>(p + 96), sizeof copied);
            bLogAhead = last > copied;
        }
        // (Published like the descriptor it copies, so that no child holds
        // the description through it.)
        const uint64_t forks = g_nForksBegun.load(std::memory_order_seq_cst);
        seeing = ::fcntl(other->nFd, F_DUPFD_CLOEXEC, 3);
        if (seeing >= 0 && !Publish(seeing, forks))
            unpublished = seeing;
    }
    if (unpublished >= 0) {
        LetGoOfDescriptor(unpublished);
        return Holders::Own;
    }
    if (seeing < 0)
        return Holders::Own;
    struct flock lock = Range(F_WRLCK, kSharedFirst, kSharedSize);
    const bool bLooked = ::fcntl(seeing, F_OFD_GETLK, &lock) == 0;
    // (The copy shares the description: its close drops none of the
    // description's locks.)
    LetGoOfDescriptor(seeing);
    if (!bLooked)
        return Holders::Own;
    return lock.l_type != F_UNLCK || bLogAhead ? Holders::OtherName : Holders::None;
}

// One look of WhoHolds.
Holders LookAtHolders(const File& file, ShmLook* pLook, pid_t& nHolder)
{
    struct flock lock = Range(F_WRLCK, kSharedFirst, kSharedSize);
    const bool bLooked = ::fcntl(file.nFd, F_OFD_GETLK, &lock) == 0;
    nHolder = bLooked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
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
    // (A lock of another process: the system names it.)
    if (!bLooked || lock.l_pid != -1)
        return Holders::OtherName;
    return OwnOrOther(file);
}

}  // namespace

Holders WhoHolds(sqlite3* db, ShmLook* pLook, long nWaitMicros)
{
    const File* file = MainFile(db);
    if (!file)
        return Holders::OtherName;
    const auto micros = [] {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    };
    pid_t holder = 0;
    Holders h = LookAtHolders(*file, pLook, holder);
    // A process the looks found of another name before, still there: at
    // once.
    if (h == Holders::OtherName && holder > 0 && pLook && pLook->m_nOtherName == holder)
        return h;
    const auto unsettled = [&] { return h == Holders::OtherName || h == Holders::Own; };
    for (const long start = micros(); unsettled() && micros() - start < nWaitMicros;) {
        const struct timespec pause = {0, 100000};
        ::nanosleep(&pause, nullptr);
        h = LookAtHolders(*file, pLook, holder);
    }
    // (Remembered only after a wait that no program on its way in or out
    // lasts through: a tenth of a second and more.)
    if (pLook && h != Holders::OtherName)
        pLook->m_nOtherName = 0;
    else if (pLook && holder > 0 && nWaitMicros >= 100000)
        pLook->m_nOtherName = holder;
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

// What the index of a log (the shared-memory file at shmName) says of the
// frames a read took in there (seen), read from the file as SQLite's own
// readers read it, with no lock taken: its header's two copies, the same
// and with a sound checksum (a writer that changes it writes one copy,
// then the other), and the frames copied into the database file. 0 where
// the log began afresh (other salts) or every such frame is copied in, 1
// where one is not, -1 where it cannot be told (no index, or one that a
// writer keeps changing).
int IndexFileSays(const std::string& shmName, const SeenLog& seen)
{
    const char* pszKind = nullptr;
    const int fd = OpenRegular(shmName.c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
    if (fd < 0)
        return -1;
    int says = -1;
    for (int attempt = 0; attempt < 100 && says < 0; ++attempt) {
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
        const bool bSound = std::memcmp(b, b + 48, 48) == 0 && b[12] != 0 && s1 == word(40) && s2 == word(44);
        if (!bSound) {
            const struct timespec pause = {0, 100000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        says = std::memcmp(b + 32, seen.salts, sizeof seen.salts) != 0 || word(96) >= seen.nFrame ? 0 : 1;
    }
    LetGoOfDescriptor(fd);
    return says;
}

// Whether the log beside the database file name still holds frames up to
// nFrame that are not copied into the file, as what lies at its name and its
// index tell (mapped by a connection of the program, else its file): 0 (it
// does not: it is gone, began afresh or was copied in), 1 (it does), -1 (it
// cannot be told).
int StillOutOfSight(const SeenLog& seen)
{
    // The log's header: a log that began afresh has new salts.
    const char* pszKind = nullptr;
    const int fd = OpenRegular((seen.name + "-wal").c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    unsigned char header[32];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    LetGoOfDescriptor(fd);
    if (got >= 0 && got < static_cast<ssize_t>(sizeof header))
        return 0;
    if (got < 0)
        return -1;
    if (std::memcmp(header + 16, seen.salts, sizeof seen.salts) != 0)
        return 0;
    // The log's index, where a connection of the program maps it.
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
            return std::memcmp(salts, seen.salts, sizeof salts) != 0 || copied >= seen.nFrame ? 0 : 1;
        }
    }
    // Else the index as its file holds it (its programs may all be gone).
    return IndexFileSays(shmName, seen);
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
        const int still = StillOutOfSight(l);
        if (still != 0) {
            bOut = true;
            continue;
        }
        // Copied in: forgotten, unless a read noted more since.
        std::lock_guard<std::mutex> guard(own.lock);
        auto it = std::find_if(own.seenLogs.begin(), own.seenLogs.end(), [&](const SeenLog& s) {
            return s.dev == l.dev && s.ino == l.ino && s.name == l.name && s.nFrame == l.nFrame &&
                   std::memcmp(s.salts, l.salts, sizeof s.salts) == 0;
        });
        if (it != own.seenLogs.end())
            own.seenLogs.erase(it);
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
