#include "engines/sqlite/TvSqliteVfs.h"

#include "afx/DataSourceFiles.h"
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
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <string>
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
    ::close(fd);
    return moved;
}

// What stands at a name that is no regular file, for the log.
const char* KindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO: return "a named pipe (FIFO)";
    case S_IFDIR: return "a folder";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFLNK: return "a symbolic link";
    default: return "no regular file";
    }
}

using OpenCall = int (*)(const char*, int, int);
int PlainOpen(const char* pszName, int nFlags, int nMode)
{
    return ::open(pszName, nFlags, static_cast<mode_t>(nMode));
}

// Opens a database file or a file SQLite keeps beside one (its log,
// journal, shared-memory file) as open(2) does, without waiting for
// anything: a FIFO would keep the open, or the first read, waiting for
// another program for ever, and a device may do anything. The open is
// made O_NONBLOCK, which is cleared again once the file is found to be a
// regular file; anything else is closed and refused (-1, errno ENXIO), what
// it is in *ppszKind.
int OpenRegular(OpenCall open, const char* pszName, int nFlags, int nMode, const char** ppszKind)
{
    const int fd = open(pszName, nFlags | O_NONBLOCK | O_NOCTTY, nMode);
    struct stat st;
    std::memset(&st, 0, sizeof st);
    if (fd < 0) {
        // (A socket or a folder the system refuses itself.)
        const int err = errno;
        if (err != ENOENT && ::stat(pszName, &st) == 0 && !S_ISREG(st.st_mode))
            *ppszKind = KindOf(st.st_mode);
        errno = err;
        return fd;
    }
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (!(nFlags & O_NONBLOCK) && flags >= 0)
            (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    *ppszKind = KindOf(st.st_mode);
    ::close(fd);
    errno = ENXIO;
    return -1;
}

// Logs the refusal of such a file (32004): its name and what it is.
void RefuseCompanion(const char* pszName, const char* pszKind)
{
    CString detail;
    detail.Format("%s: %s stands there, not a regular file; it is not opened (an open of it could wait for ever)",
                  pszName, pszKind);
    LogEngineDetail(IDS_TVSQLITE_FILE_UNUSABLE, detail, "TvSqliteDataSource");
}

// The program's own connections, forgotten in a forked child (see the
// registry below).
void ForgetOwnFilesInChild();

// ---- what a forked child lets go of -------------------------------------------------
// The engine's locks belong to open file descriptions, which fork() shares
// with the child, and so does a memory map of a file: a child that lives on
// without exec (a worker, a daemon) would keep the locks of the program's
// connections after the program let them go or died. So
// - every descriptor whose description carries the engine's locks, or may
//   come to carry them (a database file's, also one that SQLite's unix VFS
//   keeps open after its connection closed, for reuse; a shared-memory
//   file's), is published in a table from before any fork could copy it
//   until it is closed, and a child points each one it finds there at an
//   inert description as it starts ("/" opened O_PATH: no read, write or
//   lock goes through it), then empties the table: what it opens itself
//   afterwards is its own, in it and in the children it forks;
// - maps of shared-memory files are not handed to children at all
//   (MADV_DONTFORK);
// - every file of the VFS remembers the generation of the process it was
//   opened in (a child counts one more than its parent): in a child, the
//   files opened before the fork are dead, every call on them fails at once
//   and touches nothing (OpenedBeforeFork).
// Nothing is unlocked in the child: an unlock through a shared description
// would take the parent's locks with it. Neither the fork nor the child's
// start waits for a thread of the program: the table is lock-free and the
// handlers take no lock. A descriptor or map made while a fork began may be
// copied into the child before it is published: its maker counts the forks
// begun before and after, and makes it afresh when one began in between.
// (Children made by _Fork() or a raw clone run no handler: they keep what
// they inherit.)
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

    bool Has(int fd) const
    {
        if (m_nCount.load(std::memory_order_seq_cst) == 0)
            return false;
        for (const Chunk* c = &m_first; c; c = c->next.load(std::memory_order_acquire))
            for (const std::atomic<int>& slot : c->fds)
                if (slot.load(std::memory_order_seq_cst) == fd)
                    return true;
        return false;
    }

    bool Empty() const { return m_nCount.load(std::memory_order_seq_cst) == 0; }

    // In a child as it starts (no other thread runs): hands every published
    // descriptor to f and empties the table.
    template <class F>
    void TakeAllInChild(F f)
    {
        for (Chunk* c = &m_first; c; c = c->next.load(std::memory_order_relaxed)) {
            for (std::atomic<int>& slot : c->fds) {
                const int fd = slot.load(std::memory_order_relaxed);
                if (fd >= 0)
                    f(fd);
                slot.store(-1, std::memory_order_relaxed);
            }
        }
        m_nCount.store(0, std::memory_order_relaxed);
    }

private:
    static constexpr int kPerChunk = 64;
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

void AfterForkInChild()
{
    g_nGeneration.fetch_add(1, std::memory_order_seq_cst);
    ForgetOwnFilesInChild();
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

// A file of the VFS: the file of the VFS beneath it (which follows this
// record in the same allocation), the count of its reads, and for a
// database file the open file description of its locks and its
// shared-memory file.
struct File {
    sqlite3_file base;
    sqlite3_file* pReal;
    uint64_t nReads;
    // A database file's name, as SQLite opened it (SQLite keeps it until the
    // close).
    const char* pszName;
    // A database file's descriptor, the one the VFS beneath opened it with
    // and closes (-1 for any other file, or where it was not seen): the
    // connection's own open file description of the file, through which the
    // file is looked at and, where bOwnLocks says so, SQLite's locks are
    // taken; the lock it holds there (SQLITE_LOCK_NONE ... EXCLUSIVE).
    // Without bOwnLocks the VFS beneath takes the locks (no database file,
    // one read in immutable mode, which takes none, a file system that
    // refuses them).
    int nFd;
    bool bOwnLocks;
    int nLock;
    // Each read transaction through the log the connection began (it took
    // one of the log's read locks), and the file, the mark of the log's
    // copying (LogCopyMark) and the log's last commit as it began.
    uint64_t nReadStarts;
    struct stat readStart;
    uint64_t nReadStartMark;
    uint64_t nReadStartCommit;
    // A connection in immutable mode that holds a read lock on SQLite's
    // shared bytes nonetheless (HoldFile).
    bool bHeldAsReader;
    Shm* pShm;
    // The file as noted in the program's data sources' files.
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
// use. A forked child forgets the connections it inherited (their locks
// are its parent's), and starts a registry of its own where a thread of
// the parent held the lock as it forked.
struct OwnFiles {
    std::mutex lock;
    std::unordered_multimap<ino_t, File*> files;
};
OwnFiles* g_pOwnFiles = new OwnFiles;

void AddOwnFile(File* file)
{
    std::lock_guard<std::mutex> guard(g_pOwnFiles->lock);
    g_pOwnFiles->files.emplace(file->ino, file);
    file->bListed = true;
}

void RemoveOwnFile(File* file)
{
    if (!file->bListed)
        return;
    std::lock_guard<std::mutex> guard(g_pOwnFiles->lock);
    auto range = g_pOwnFiles->files.equal_range(file->ino);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == file) {
            g_pOwnFiles->files.erase(it);
            break;
        }
    }
    file->bListed = false;
}

void ForgetOwnFilesInChild()
{
    OwnFiles* own = g_pOwnFiles;
    if (own->lock.try_lock()) {
        own->files.clear();
        own->lock.unlock();
    } else {
        g_pOwnFiles = new OwnFiles;
    }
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
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->pReal; }
bool OwnLocks(sqlite3_file* f) { return Of(f)->bOwnLocks; }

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
        return Real(f)->pMethods->xLock(Real(f), nLock);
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
        return Real(f)->pMethods->xUnlock(Real(f), nLock);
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
    if (!OwnLocks(f))
        return Real(f)->pMethods->xCheckReservedLock(Real(f), pOut);
    *pOut = 0;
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

void CloseShm(File* file, bool bDelete)
{
    Shm* shm = file->pShm;
    if (!shm)
        return;
    if (file->pIndex) {
        // No look at the program's own files reads the index from here on.
        std::lock_guard<std::mutex> guard(g_pOwnFiles->lock);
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
    g_published.Remove(shm->fd);
    ::close(shm->fd);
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
            fd = OpenRegular(PlainOpen, shm->name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode, &pszKind);
        shm->bReadOnly = fd < 0;
        if (fd < 0 && !pszKind)
            fd = OpenRegular(PlainOpen, shm->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, &pszKind);
        fd = AboveStandardStreams(fd);
        if (fd < 0)
            break;
        if (Publish(fd, forks))
            shm->fd = fd;
        else
            ::close(fd);
    }
    struct stat st;
    if (shm->fd < 0 || ::fstat(shm->fd, &st) != 0) {
        if (pszKind)
            RefuseCompanion(shm->name.c_str(), pszKind);
        if (shm->fd >= 0) {
            g_published.Remove(shm->fd);
            ::close(shm->fd);
        }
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
    if (!OwnLocks(f)) {
        const sqlite3_io_methods* m = Real(f)->pMethods;
        return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(Real(f), nRegion, nRegionBytes, bExtend, pp)
                                              : SQLITE_IOERR_SHMMAP;
    }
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
            std::lock_guard<std::mutex> guard(g_pOwnFiles->lock);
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
    if (!OwnLocks(f)) {
        const sqlite3_io_methods* m = Real(f)->pMethods;
        return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(Real(f), nOffset, n, nFlags) : SQLITE_IOERR_SHMLOCK;
    }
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
    }
    return SQLITE_OK;
}

void ShmBarrier(sqlite3_file* f)
{
    if (!OwnLocks(f) && !Dead(f)) {
        const sqlite3_io_methods* m = Real(f)->pMethods;
        if (m->iVersion >= 2 && m->xShmBarrier)
            m->xShmBarrier(Real(f));
        return;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

int ShmUnmap(sqlite3_file* f, int bDelete)
{
    if (Dead(f))
        return SQLITE_OK;
    if (!OwnLocks(f)) {
        const sqlite3_io_methods* m = Real(f)->pMethods;
        return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(Real(f), bDelete) : SQLITE_OK;
    }
    // SQLite asks for the file to be removed only when this connection holds
    // the database file's EXCLUSIVE lock: no other uses it.
    CloseShm(Of(f), bDelete != 0);
    return SQLITE_OK;
}

// ---- the rest of a file's methods -----------------------------------------------------
int Close(sqlite3_file* f)
{
    File* file = Of(f);
    // In a forked child, a file opened before the fork is let be: its
    // descriptor's number may be another file's by now.
    if (Dead(file)) {
        f->pMethods = nullptr;
        return SQLITE_OK;
    }
    RemoveOwnFile(file);
    CloseShm(file, false);
    // The locks go with the connection, also where the VFS beneath keeps
    // the descriptor open a while (for its own locks of other connections;
    // it stays published until the VFS beneath closes it).
    if ((file->bOwnLocks && file->nLock > SQLITE_LOCK_NONE) || file->bHeldAsReader)
        OwnLock(file->nFd, F_UNLCK, 0, 0);

    file->nFd = -1;
    sqlite3_file* real = Real(f);
    const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    f->pMethods = nullptr;
    file->bOwnLocks = false;
    if (file->bHeld)
        tv::ReleaseDataSourceFile(file->dev, file->ino);
    file->bHeld = false;
    return rc;
}
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 off)
{
    if (Dead(f))
        return SQLITE_IOERR_READ;
    ++Of(f)->nReads;
    return Real(f)->pMethods->xRead(Real(f), p, n, off);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    return Dead(f) ? SQLITE_IOERR_WRITE : Real(f)->pMethods->xWrite(Real(f), p, n, off);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    return Dead(f) ? SQLITE_IOERR_TRUNCATE : Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) { return Dead(f) ? SQLITE_IOERR_FSYNC : Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return Dead(f) ? SQLITE_IOERR_FSTAT : Real(f)->pMethods->xFileSize(Real(f), size);
}
int FileControl(sqlite3_file* f, int op, void* arg)
{
    return Dead(f) ? SQLITE_NOTFOUND : Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Dead(f) ? 4096 : Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f)
{
    return Dead(f) ? 0 : Real(f)->pMethods->xDeviceCharacteristics(Real(f));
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

// ---- the VFS ------------------------------------------------------------------------------
sqlite3_vfs* Beneath(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// SQLite's unix VFS (the VFS beneath) makes its system calls through a
// table, in which the VFS puts its own functions for four of them (none of
// which takes a lock):
// - open(2): where the thread opens a database file, its log or its journal
//   through this VFS, the file is opened without waiting (OpenRegular) and
//   the count of forks begun before the open is taken (see Publish);
// - close(2): a published descriptor is withdrawn as it is closed (the unix
//   VFS closes a database file's descriptor when the connection closes, or
//   later where the program's other connections hold its process's locks on
//   the file, until then keeping it for reuse);
// - fstat(2): tells the descriptor the unix VFS uses for a file, asked for
//   the file's size (the unix VFS may hand a new connection a descriptor it
//   kept, opening nothing);
// - stat(2): the unix VFS looks for a descriptor to reuse by the name's
//   identity; an open that must not reuse one finds the name missing there.
using CloseCall = int (*)(int);
using StatCall = int (*)(const char*, struct stat*);
using FstatCall = int (*)(int, struct stat*);
OpenCall g_openBeneath = nullptr;
CloseCall g_closeBeneath = nullptr;
StatCall g_statBeneath = nullptr;
FstatCall g_fstatBeneath = nullptr;

// The thread's open of a file through this VFS: the name it opens, whether
// it may take a kept descriptor, the descriptor it opened (the last one: the
// unix VFS may open the file again, for reading only, or move it above the
// standard streams) with the count of forks begun before that open, and what
// stood at the name where that was no regular file.
struct Opening {
    const char* pszName;
    bool bNoReuse;
    int fd;
    uint64_t nForks;
    const char* pszRefused;
};
thread_local Opening* t_pOpening = nullptr;
// Where set, the descriptor the thread's next fstat(2) looks at.
thread_local int* t_pLooked = nullptr;

bool IsOpening(const char* pszName) { return t_pOpening && std::strcmp(pszName, t_pOpening->pszName) == 0; }

int OpenSeen(const char* pszName, int nFlags, int nMode)
{
    if (!IsOpening(pszName))
        return g_openBeneath(pszName, nFlags, nMode);
    t_pOpening->nForks = g_nForksBegun.load(std::memory_order_seq_cst);
    const int fd = OpenRegular(g_openBeneath, pszName, nFlags, nMode, &t_pOpening->pszRefused);
    if (fd >= 0)
        t_pOpening->fd = fd;
    return fd;
}

int CloseSeen(int fd)
{
    g_published.Remove(fd);
    return g_closeBeneath(fd);
}

int StatSeen(const char* pszName, struct stat* st)
{
    if (IsOpening(pszName) && t_pOpening->bNoReuse) {
        errno = ENOENT;
        return -1;
    }
    return g_statBeneath(pszName, st);
}

int FstatSeen(int fd, struct stat* st)
{
    if (t_pLooked)
        *t_pLooked = fd;
    return g_fstatBeneath(fd, st);
}

// Puts f in place of the system call of that name in the table of the VFS
// beneath, keeping the one it replaces in beneathCall; false where it
// cannot.
template <class Call>
bool Replace(sqlite3_vfs* beneath, const char* pszName, Call f, Call& beneathCall)
{
    beneathCall = reinterpret_cast<Call>(beneath->xGetSystemCall(beneath, pszName));
    if (!beneathCall)
        return false;
    return beneath->xSetSystemCall(beneath, pszName, reinterpret_cast<sqlite3_syscall_ptr>(f)) == SQLITE_OK;
}

// The descriptor the VFS beneath uses for the file, as it looks at the
// file's size; -1 where it does not tell.
int DescriptorBeneath(sqlite3_file* pReal)
{
    int fd = -1;
    sqlite3_int64 size = 0;
    t_pLooked = &fd;
    const int rc = pReal->pMethods->xFileSize(pReal, &size);
    t_pLooked = nullptr;
    return rc == SQLITE_OK ? fd : -1;
}

// Takes the descriptor the VFS beneath uses for the database file as the
// connection's own open file description of it: it takes SQLite's locks
// where bLocks says so and the file system takes locks of open file
// descriptions (else the VFS beneath takes them, and the log says so).
void TakeDescription(File* file, const char* pszName, int fd, bool bLocks)
{
    struct stat opened;
    if (fd >= 0 && ::fstat(fd, &opened) == 0) {
        file->nFd = fd;
        file->dev = opened.st_dev;
        file->ino = opened.st_ino;
    }
    if (!bLocks || file->nFd < 0)
        return;
    file->bOwnLocks = !g_bOwnLocksRefused.load(std::memory_order_relaxed) &&
                      OthersLock(file->nFd, kPendingByte, 1) >= 0;
    if (!file->bOwnLocks)
        tv::sqlite::LogEngineDetail(IDS_TVSQLITE_STANDARD_LOCKS, CString(pszName), "TvSqliteDataSource");
}

// What the descriptor the VFS beneath hands a database file's connection
// comes to: a descriptor of a regular file published from before any fork
// could copy it (kOk); one that is not (kAgain: the file is opened afresh);
// no descriptor (kNone).
enum class Handed { kOk, kAgain, kNone };
Handed CheckHanded(int fd, const Opening& opening)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return Handed::kNone;
    if (!S_ISREG(st.st_mode))
        return Handed::kAgain;
    // One the VFS beneath opened now is published here, unless a fork began
    // since its open (a child may hold a copy it knows nothing of); one it
    // kept from a closed connection must be published still: a connection's
    // of this VFS in this process, not one of the program's other SQLite
    // connections (children forked while it was open share its
    // description), nor one a forked child inherited.
    if (fd == opening.fd)
        return Publish(fd, opening.nForks) ? Handed::kOk : Handed::kAgain;
    return g_published.Has(fd) ? Handed::kOk : Handed::kAgain;
}

int Open(sqlite3_vfs* vfs, const char* pszName, sqlite3_file* f, int nFlags, int* pOutFlags)
{
    File* file = Of(f);
    file->pReal = reinterpret_cast<sqlite3_file*>(file + 1);
    file->pReal->pMethods = nullptr;
    file->nReads = 0;
    file->pszName = nullptr;
    file->nFd = -1;
    file->bOwnLocks = false;
    file->nLock = SQLITE_LOCK_NONE;
    file->nReadStarts = 0;
    file->nReadStartMark = 0;
    file->nReadStartCommit = 0;
    file->bHeldAsReader = false;
    file->pShm = nullptr;
    file->bHeld = false;
    file->dev = 0;
    file->ino = 0;
    file->nGeneration = g_nGeneration.load(std::memory_order_seq_cst);
    file->bListed = false;
    file->bHolding = false;
    file->pIndex = nullptr;
    int outFlags = 0;
    int rc = SQLITE_OK;
    const bool bMain = pszName && (nFlags & SQLITE_OPEN_MAIN_DB);
    // The database file, its log and its journal are opened without
    // waiting, and are the program's data sources' files from their open on.
    const bool bHeld = pszName && (nFlags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL));
    Opening opening{pszName, false, -1, 0, nullptr};
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
        t_pOpening = bHeld ? &opening : nullptr;
        rc = Beneath(vfs)->xOpen(Beneath(vfs), pszName, file->pReal, nFlags, &outFlags);
        t_pOpening = nullptr;
        if (rc != SQLITE_OK || !file->pReal->pMethods || !bHeld)
            break;
        fd = bMain ? DescriptorBeneath(file->pReal) : opening.fd;
        const Handed handed = bMain ? CheckHanded(fd, opening) : Handed::kOk;
        if (handed == Handed::kOk)
            break;
        // The VFS beneath closes that descriptor, or keeps it for its own
        // locks (never to be handed to this VFS again).
        file->pReal->pMethods->xClose(file->pReal);
        file->pReal->pMethods = nullptr;
        fd = -1;
        if (handed == Handed::kNone || attempt >= kMakeAttempts) {
            rc = SQLITE_CANTOPEN;
            break;
        }
        opening.bNoReuse = true;
        opening.fd = -1;
    }
    if (opening.pszRefused)
        RefuseCompanion(pszName, opening.pszRefused);
    // A file whose open failed has no methods, and is not closed.
    f->pMethods = file->pReal->pMethods ? &kMethods : nullptr;
    if (pOutFlags)
        *pOutFlags = outFlags;
    if (rc != SQLITE_OK || !f->pMethods)
        return rc;
    struct stat opened;
    if (bHeld && fd >= 0 && ::fstat(fd, &opened) == 0) {
        file->dev = opened.st_dev;
        file->ino = opened.st_ino;
        tv::HoldDataSourceFile(file->dev, file->ino);
        file->bHeld = true;
    }
    if (bMain) {
        file->pszName = pszName;
        // A file read in immutable mode takes no lock.
        const bool bLocks = !sqlite3_uri_boolean(pszName, "immutable", 0) && !sqlite3_uri_boolean(pszName, "nolock", 0);
        TakeDescription(file, pszName, fd, bLocks);
        // A file whose descriptor the VFS beneath does not tell cannot be
        // locked here.
        if (bLocks && file->nFd < 0) {
            Close(f);
            return SQLITE_IOERR_FSTAT;
        }
        if (file->nFd >= 0)
            AddOwnFile(file);
    }
    return SQLITE_OK;
}
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    return Beneath(vfs)->xDelete(Beneath(vfs), name, syncDir);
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

const char kVfsName[] = "tvcore";

}  // namespace

const char* VfsName()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        sqlite3_vfs* beneath = sqlite3_vfs_find("unix");
        if (!beneath || beneath->iVersion < 2 || !beneath->xCurrentTimeInt64)
            return;
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(File)) + beneath->szOsFile;
        vfs.mxPathname = beneath->mxPathname;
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
        // The VFS beneath makes its system calls through its table, in which
        // four are this VFS's (see OpenSeen): without them, no connection
        // opens a file through this VFS.
        if (beneath->iVersion < 3 || !beneath->xGetSystemCall || !beneath->xSetSystemCall ||
            !Replace(beneath, "open", OpenSeen, g_openBeneath) || !Replace(beneath, "close", CloseSeen, g_closeBeneath) ||
            !Replace(beneath, "stat", StatSeen, g_statBeneath) || !Replace(beneath, "fstat", FstatSeen, g_fstatBeneath))
            return;
        // The inert description children point the published descriptors at.
        struct stat root;
        if (::stat("/", &root) == 0) {
            g_rootDev = root.st_dev;
            g_rootIno = root.st_ino;
            g_nInert.store(AboveStandardStreams(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)));
        }
        ::pthread_atfork(BeforeFork, nullptr, AfterForkInChild);
        registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return registered ? kVfsName : nullptr;
}

namespace {

// The connection's main database file where it opened it through this VFS
// (null otherwise). SQLite hands out the pointer without a lock or a read.
File* MainFileOf(sqlite3* db)
{
    sqlite3_file* f = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
        f->pMethods != &kMethods)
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
    const File* file = MainFile(db);
    return file && ::fstat(file->nFd, &st) == 0;
}

ShmLook::~ShmLook()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int ShmLook::UsedByOthers()
{
    struct stat st;
    if (::stat(m_strName.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (m_fd < 0 || st.st_dev != m_dev || st.st_ino != m_ino) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::open(m_strName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (m_fd < 0 || ::fstat(m_fd, &opened) != 0 || !S_ISREG(opened.st_mode))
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
    std::lock_guard<std::mutex> guard(g_pOwnFiles->lock);
    const File* other = nullptr;
    int holding = 0;
    auto range = g_pOwnFiles->files.equal_range(looking.ino);
    for (auto it = range.first; it != range.second; ++it) {
        const File* f = it->second;
        if (f != &looking && f->dev == looking.dev && Holding(f)) {
            other = f;
            ++holding;
        }
    }
    if (holding == 0)
        return Holders::OtherName;
    if (holding > 1 || Holding(&looking))
        return Holders::Own;
    struct flock lock = Range(F_WRLCK, kSharedFirst, kSharedSize);
    if (::fcntl(other->nFd, F_OFD_GETLK, &lock) != 0)
        return Holders::Own;
    if (lock.l_type != F_UNLCK)
        return Holders::OtherName;
    // The log's index: its header's last frame (byte 16) and the frames
    // copied into the file (byte 96).
    if (other->pIndex) {
        const volatile char* p = static_cast<const volatile char*>(other->pIndex);
        uint32_t last = 0, copied = 0;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::memcpy(&last, const_cast<const char*>(p + 16), sizeof last);
        std::memcpy(&copied, const_cast<const char*>(p + 96), sizeof copied);
        if (last > copied)
            return Holders::OtherName;
    }
    return Holders::None;
}

// One look of WhoHolds.
Holders LookAtHolders(const File& file, ShmLook* pLook)
{
    struct flock lock = Range(F_WRLCK, kSharedFirst, kSharedSize);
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
    Holders h = LookAtHolders(*file, pLook);
    const auto unsettled = [&] { return h == Holders::OtherName || h == Holders::Own; };
    for (const long start = micros(); unsettled() && micros() - start < nWaitMicros;) {
        const struct timespec pause = {0, 100000};
        ::nanosleep(&pause, nullptr);
        h = LookAtHolders(*file, pLook);
    }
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
