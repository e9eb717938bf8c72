#include "afx/DataSourceFiles.h"

#include "afx/TextUtf8.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace tv {

namespace {

// A file by identity.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
struct FileIdHash {
    size_t operator()(const FileId& f) const
    {
        return std::hash<uint64_t>()(static_cast<uint64_t>(f.ino) * 0x9E3779B97F4A7C15ull ^
                                     static_cast<uint64_t>(f.dev));
    }
};
FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// Where a file lies: its folder, by identity, and its last name.
struct Place {
    FileId folder;
    std::string name;
    bool operator==(const Place& o) const { return folder == o.folder && name == o.name; }
};
struct PlaceHash {
    size_t operator()(const Place& p) const { return FileIdHash()(p.folder) ^ std::hash<std::string>()(p.name); }
};

// A data source's file: where it lies (when its folder could be found), the
// name it was registered under (for messages), the file as the registration
// found it, and the files it noted as in use (the file and the companions
// that existed).
struct Registration {
    std::string path;
    std::string resolved;
    bool bPlaced = false;
    Place place;
    bool bFile = false;
    FileId file;
    std::vector<FileId> noted;
};

// The names SQLite keeps beside a database file.
const char* const kSuffixes[] = {"-wal", "-shm", "-journal"};

// One lock for all of it. The checked opens look and open under it shared,
// so that a data source's engine, which notes its files under it exclusive
// before it locks them, never finds a file opened after its lock by a check
// made before it.
std::shared_mutex g_lock;
std::map<unsigned long long, Registration> g_regs;
unsigned long long g_nLastKey = 0;
std::unordered_map<Place, int, PlaceHash> g_places;            // counted
std::unordered_map<std::string, int> g_names;                  // the places' last names, counted
std::unordered_multimap<FileId, unsigned long long, FileIdHash> g_regsByFile;
std::unordered_map<FileId, int, FileIdHash> g_held;            // counted
std::unordered_multimap<FileId, int, FileIdHash> g_parked;     // descriptors kept open
// Registrations, held files and kept descriptors: 0 when the program has no
// data source file open, and the checks look no further.
std::atomic<size_t> g_nActive{0};

// -1 with errno kDataSourceFileErrno for a refused name.
int Refused()
{
    errno = kDataSourceFileErrno;
    return -1;
}

std::string LastName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names a last name may be a companion of: itself, and itself without
// a companion's suffix.
template <class F>
bool AnyBase(const std::string& last, F&& f)
{
    if (f(last))
        return true;
    for (const char* suffix : kSuffixes) {
        const size_t n = std::strlen(suffix);
        if (last.size() > n && last.compare(last.size() - n, n, suffix) == 0 && f(last.substr(0, last.size() - n)))
            return true;
    }
    return false;
}

// Whether a file named last in that folder is a registered file or one of
// its companions. Under the lock.
bool PlaceRegisteredLocked(const FileId& folder, const std::string& last, std::string* pStrFile)
{
    return AnyBase(last, [&](const std::string& base) {
        if (!g_places.count(Place{folder, base}))
            return false;
        if (pStrFile)
            for (const auto& r : g_regs)
                if (r.second.bPlaced && r.second.place == Place{folder, base})
                    *pStrFile = r.second.path;
        return true;
    });
}

// Whether any registered file has that last name or is the base of it: a
// name that matches none needs no look at its folder.
bool NameMayMatchLocked(const std::string& last)
{
    return AnyBase(last, [](const std::string& base) { return g_names.count(base) != 0; });
}

// Whether an existing file (found as st, under the name given) is one a
// data source uses: a file its connections hold, or one that lies where a
// registered file or its companions lie. Under the lock.
bool ReachesExistingLocked(const struct stat& st, const std::string& name, std::string* pStrFile)
{
    const FileId id = IdOf(st);
    if (g_held.count(id)) {
        if (pStrFile)
            for (const auto& r : g_regs)
                for (const FileId& n : r.second.noted)
                    if (n == id)
                        *pStrFile = r.second.path;
        return true;
    }
    const std::string last = LastName(name);
    if (!NameMayMatchLocked(last))
        return false;
    struct stat folder;
    return ::stat(FolderOfPath(name).c_str(), &folder) == 0 && PlaceRegisteredLocked(IdOf(folder), last, pStrFile);
}

// The name a name resolves to through the symbolic links it ends in (a link
// whose target does not exist included): a file made under the name is
// made there. At most 40 links are followed, as the system does.
std::string FinalName(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0)
            break;
        const std::string target(buf.data(), static_cast<size_t>(n));
        path = !target.empty() && target[0] == '/' ? target : FolderOfPath(path) + "/" + target;
    }
    return path;
}

// Whether a name that reaches no file now would make a file where a
// registered file or its companions lie. Under the lock.
bool ReachesMissingLocked(const std::string& path, std::string* pStrFile)
{
    const std::string final = FinalName(path);
    const std::string last = LastName(final);
    if (!NameMayMatchLocked(last))
        return false;
    struct stat folder;
    return ::stat(FolderOfPath(final).c_str(), &folder) == 0 && PlaceRegisteredLocked(IdOf(folder), last, pStrFile);
}

void NoteLocked(const FileId& id)
{
    if (g_held[id]++ == 0)
        ++g_nActive;
}

// A held file let go once: when no data source holds it any longer, the
// descriptors kept open on it are closed (nothing of the program locks it
// now).
void LetGoLocked(const FileId& id)
{
    auto it = g_held.find(id);
    if (it == g_held.end() || --it->second > 0)
        return;
    g_held.erase(it);
    --g_nActive;
    auto range = g_parked.equal_range(id);
    for (auto p = range.first; p != range.second; ++p) {
        ::close(p->second);
        --g_nActive;
    }
    g_parked.erase(range.first, range.second);
}

// The name made absolute against the working folder, with "." and ".."
// and repeated "/" taken out by their text (the way the name reads, not
// where its symbolic links lead).
std::string LexicalAbsolute(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> buf(PATH_MAX + 1);
        if (::getcwd(buf.data(), buf.size()))
            full = std::string(buf.data()) + "/" + full;
        else
            full = "/" + full;
    }
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= full.size()) {
        size_t slash = full.find('/', at);
        if (slash == std::string::npos)
            slash = full.size();
        const std::string part = full.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

// A descriptor that only names the file (O_PATH): opening it opens nothing
// for reading or writing, and closing it drops none of the process's locks
// on the file. A stored name is resolved without the system's descriptor
// names (magic links) where the system offers that; -1 with errno
// otherwise.
int OpenPath(const std::string& path, bool bStored)
{
    if (bStored) {
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        if (errno != ENOSYS && errno != EPERM)
            return errno == ELOOP ? (errno = EACCES, -1) : -1;
        // A system without openat2 (or a sandbox that forbids it): the name
        // was refused by its text where it lies under /proc or /dev/fd.
    }
    return ::open(path.c_str(), O_PATH | O_CLOEXEC);
}

std::atomic<CheckedOpenObserver> g_observer{nullptr};

void Observe(const char* pszStep)
{
    if (CheckedOpenObserver observer = g_observer.load(std::memory_order_acquire))
        observer(pszStep);
}

// What an attempt of a checked open came to: a descriptor, a failure with
// errno, or a name that changed under it (another process made or swapped
// a file there), to be looked at again.
const int kLookAgain = -2;
// How often a checked open looks at a name that keeps changing under it.
const int kAttempts = 8;

// Opens the file the descriptor names (O_PATH, checked) for nFlags: the
// very file checked. With no /proc mounted, or no descriptor left beside the
// naming one (a process at its limit still opens what one descriptor
// opens), the name is opened again with the naming descriptor closed, and
// kept only when it is still the file checked: another file opened there
// is handed back in stray (to be closed through CloseChecked once the lock
// is let go) and the answer is kLookAgain. Closes the naming descriptor.
int Reopen(int named, const struct stat& checked, const std::string& path, int nFlags, int& stray)
{
    stray = -1;
    const std::string self = "/proc/self/fd/" + std::to_string(named);
    const int fd = ::open(self.c_str(), nFlags);
    const int err = errno;
    const bool bByName =
        fd < 0 && (err == EMFILE || err == ENFILE || (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0));
    ::close(named);
    if (!bByName) {
        errno = err;
        return fd;
    }
    const int again = ::open(path.c_str(), nFlags);
    if (again < 0)
        return -1;
    struct stat now;
    if (::fstat(again, &now) == 0 && IdOf(now) == IdOf(checked))
        return again;
    stray = again;
    return kLookAgain;
}

// Makes the file a name that reaches nothing would make, in the folder
// checked and under the name checked: the folders of the name are opened
// once (O_PATH), a symbolic link to nothing at its end is followed link by
// link, each from the folder the link lies in, and the file is made there
// exclusively, without following a link. kLookAgain when a file appeared
// under the name meanwhile.
int Make(const std::string& path, int nFlags, unsigned int nMode)
{
    // The folder the name is looked up in: the working folder, then the
    // folder of each link followed.
    struct Folder {
        int fd = AT_FDCWD;
        ~Folder() { Set(AT_FDCWD); }
        void Set(int next)
        {
            if (fd != AT_FDCWD) {
                const int err = errno;
                ::close(fd);
                errno = err;
            }
            fd = next;
        }
    } dir;
    std::string name = path;
    for (int hops = 0; hops < 40; ++hops) {
        const size_t slash = name.rfind('/');
        const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
        const std::string folder =
            slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : name.substr(0, slash);
        if (last.empty() || last == "." || last == "..") {
            errno = EISDIR;
            return -1;
        }
        const int next = ::openat(dir.fd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return -1;
        dir.Set(next);
        struct stat st;
        if (::fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISLNK(st.st_mode))
                return kLookAgain;  // made meanwhile
            if (nFlags & O_EXCL) {
                errno = EEXIST;
                return -1;
            }
            std::vector<char> buf(PATH_MAX + 1);
            const ssize_t n = ::readlinkat(dir.fd, last.c_str(), buf.data(), buf.size() - 1);
            if (n <= 0)
                return kLookAgain;
            name.assign(buf.data(), static_cast<size_t>(n));
            continue;
        }
        if (errno != ENOENT)
            return -1;
        struct stat at;
        if (::fstat(dir.fd, &at) != 0)
            return -1;
        Observe("make");
        std::shared_lock<std::shared_mutex> lock(g_lock);
        if (NameMayMatchLocked(last) && PlaceRegisteredLocked(IdOf(at), last, nullptr))
            return Refused();
        const int fd =
            ::openat(dir.fd, last.c_str(), nFlags | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(nMode));
        return fd < 0 && errno == EEXIST ? kLookAgain : fd;
    }
    errno = ELOOP;
    return -1;
}

// Opens an existing regular file as a checked open does, at the cost of
// two looks more than an open: the file at the name is looked at and
// checked, then opened by the name (for writing without truncating it:
// opening a regular file changes nothing of it), and kept only when the
// file opened is the one checked; then it is truncated when nFlags say so.
// The descriptor does not wait (O_NONBLOCK, which the system does not heed
// for a regular file), since the open is made under the checks' lock. The
// file opened, as the look found it, in *pOpened. kLookAgain for any other case (no regular file
// there, or another file stands there by the time it is opened), which the
// looks through a descriptor of the name settle.
int OpenExisting(const std::string& path, int nFlags, struct stat* pOpened)
{
    Observe("look");
    struct stat checked;
    if (::stat(path.c_str(), &checked) != 0 || !S_ISREG(checked.st_mode))
        return kLookAgain;
    int fd, stray = -1;
    {
        std::shared_lock<std::shared_mutex> lock(g_lock);
        if (ReachesExistingLocked(checked, path, nullptr))
            return Refused();
        if ((nFlags & O_CREAT) && (nFlags & O_EXCL)) {
            errno = EEXIST;
            return -1;
        }
        Observe("open");
        fd = ::open(path.c_str(), (nFlags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NONBLOCK);
        struct stat now;
        if (fd >= 0 && (::fstat(fd, &now) != 0 || !(IdOf(now) == IdOf(checked)))) {
            stray = fd;
            fd = kLookAgain;
        } else if (fd >= 0 && (nFlags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
            stray = fd;
            fd = -1;
        }
    }
    if (stray >= 0) {
        const int err = errno;
        CloseChecked(stray);
        errno = err;
    }
    if (fd >= 0 && pOpened)
        *pOpened = checked;
    return fd == -1 && errno == ENOENT ? kLookAgain : fd;
}

// The file opened is in *pOpened where it was looked at on the way (its type
// and identity; *pbKnown says whether it was).
int OpenChecked(const std::string& path, int nFlags, unsigned int nMode, bool bStored,
                struct stat* pOpened = nullptr, bool* pbKnown = nullptr)
{
    nFlags |= O_CLOEXEC;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Reading, with no data source file open: nothing to keep clear of (the
    // descriptor's close keeps clear of a data source that opens the file
    // meanwhile).
    const bool bChanges = (nFlags & O_ACCMODE) != O_RDONLY || (nFlags & (O_CREAT | O_TRUNC)) != 0;
    if (!bStored && !bChanges && g_nActive.load(std::memory_order_acquire) == 0)
        return ::open(path.c_str(), nFlags, static_cast<mode_t>(nMode));
    // A name read from a store is looked up without the system's descriptor
    // names, which only a descriptor of the name does (below).
    if (!bStored) {
        const int fd = OpenExisting(path, nFlags, pOpened);
        if (pbKnown)
            *pbKnown = fd >= 0 && pOpened;
        if (fd != kLookAgain)
            return fd;
    }
    const int reopenFlags = nFlags & ~(O_CREAT | O_EXCL);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Observe("look");
        const int named = OpenPath(path, bStored);
        if (named >= 0) {
            struct stat st;
            if (::fstat(named, &st) != 0) {
                const int err = errno;
                ::close(named);
                errno = err;
                return -1;
            }
            // A data source's file is a regular file: such a file is checked
            // and opened under the lock. (A pipe or a device, whose open may
            // wait, is opened outside it.)
            std::shared_lock<std::shared_mutex> lock(g_lock, std::defer_lock);
            if (S_ISREG(st.st_mode)) {
                lock.lock();
                if (ReachesExistingLocked(st, path, nullptr)) {
                    ::close(named);
                    return Refused();
                }
            }
            if ((nFlags & O_CREAT) && (nFlags & O_EXCL)) {
                ::close(named);
                errno = EEXIST;
                return -1;
            }
            Observe("open");
            int stray = -1;
            const int fd = Reopen(named, st, path, reopenFlags, stray);
            if (lock.owns_lock())
                lock.unlock();
            if (stray >= 0)
                CloseChecked(stray);
            if (fd != kLookAgain)
                return fd;
            continue;
        }
        if (errno != ENOENT)
            return -1;
        // No file under the name: where a file made under it would lie (a
        // data source's journal comes and goes).
        if (ReachesDataSourceFile(path))
            return Refused();
        if (!(nFlags & O_CREAT)) {
            errno = ENOENT;
            return -1;
        }
        const int fd = Make(path, nFlags, nMode);
        if (fd != kLookAgain)
            return fd;
    }
    // Another process keeps changing what the name reaches: nothing that
    // was not checked is opened or made.
    errno = EAGAIN;
    return -1;
}

// Closes a descriptor of that file as CloseChecked does.
int CloseKnown(int fd, const FileId& file)
{
    {
        // Under the lock: no data source notes the file between the look and
        // the close.
        std::shared_lock<std::shared_mutex> lock(g_lock);
        if (!g_held.count(file))
            return ::close(fd);
    }
    std::unique_lock<std::shared_mutex> lock(g_lock);
    if (!g_held.count(file))
        return ::close(fd);
    g_parked.emplace(file, fd);
    ++g_nActive;
    return 0;
}

// ---- streams -------------------------------------------------------------------
// A descriptor of a stream, and the file it was opened on when known.
struct Stream {
    int fd = -1;
    bool bKnown = false;
    FileId file;
};

ssize_t StreamRead(void* cookie, char* buf, size_t size)
{
    const int fd = static_cast<Stream*>(cookie)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t StreamWrite(void* cookie, const char* buf, size_t size)
{
    const int fd = static_cast<Stream*>(cookie)->fd;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int StreamSeek(void* cookie, off64_t* pos, int whence)
{
    const int fd = static_cast<Stream*>(cookie)->fd;
    const off64_t at = ::lseek64(fd, *pos, whence);
    if (at < 0)
        return -1;
    *pos = at;
    return 0;
}

int StreamClose(void* cookie)
{
    const Stream* stream = static_cast<Stream*>(cookie);
    const int rc = stream->bKnown ? CloseKnown(stream->fd, stream->file) : CloseChecked(stream->fd);
    delete stream;
    return rc;
}

}  // namespace

unsigned long long RegisterDataSourceFile(const std::string& strFileSystemPath)
{
    if (strFileSystemPath.empty())
        return 0;
    Registration r;
    r.path = strFileSystemPath;
    // The file SQLite opens under the name: its symbolic links resolved (a
    // link to nothing too: the file is made where it leads), in the folder
    // it lies in.
    struct stat st;
    const bool bExists = ::stat(strFileSystemPath.c_str(), &st) == 0;
    const std::string final = bExists ? ResolvedPath(strFileSystemPath) : FinalName(strFileSystemPath);
    r.resolved = bExists ? final : ResolvedPath(FolderOfPath(final)) + "/" + LastName(final);
    struct stat folder;
    if (::stat(FolderOfPath(r.resolved).c_str(), &folder) == 0) {
        r.bPlaced = true;
        r.place = Place{IdOf(folder), LastName(r.resolved)};
    }
    if (bExists) {
        r.bFile = true;
        r.file = IdOf(st);
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat c;
        if (::stat((r.resolved + suffix).c_str(), &c) == 0)
            r.noted.push_back(IdOf(c));
    }
    std::unique_lock<std::shared_mutex> lock(g_lock);
    const unsigned long long key = ++g_nLastKey;
    if (r.bPlaced) {
        ++g_places[r.place];
        ++g_names[r.place.name];
    }
    if (r.bFile)
        g_regsByFile.emplace(r.file, key);
    for (const FileId& id : r.noted)
        NoteLocked(id);
    g_regs.emplace(key, std::move(r));
    ++g_nActive;
    return key;
}

void RefreshDataSourceFile(unsigned long long nKey)
{
    std::unique_lock<std::shared_mutex> lock(g_lock);
    auto it = g_regs.find(nKey);
    if (it == g_regs.end())
        return;
    Registration& r = it->second;
    struct stat st;
    if (::stat(r.resolved.c_str(), &st) != 0)
        return;
    if (!r.bFile) {
        r.bFile = true;
        r.file = IdOf(st);
        g_regsByFile.emplace(r.file, nKey);
    }
    for (const FileId& id : r.noted)
        if (id == IdOf(st))
            return;
    r.noted.push_back(IdOf(st));
    NoteLocked(IdOf(st));
}

void UnregisterDataSourceFile(unsigned long long nKey)
{
    if (nKey == 0)
        return;
    std::unique_lock<std::shared_mutex> lock(g_lock);
    auto it = g_regs.find(nKey);
    if (it == g_regs.end())
        return;
    const Registration& r = it->second;
    if (r.bPlaced) {
        if (--g_places[r.place] == 0)
            g_places.erase(r.place);
        if (--g_names[r.place.name] == 0)
            g_names.erase(r.place.name);
    }
    if (r.bFile) {
        auto range = g_regsByFile.equal_range(r.file);
        for (auto p = range.first; p != range.second; ++p)
            if (p->second == nKey) {
                g_regsByFile.erase(p);
                break;
            }
    }
    for (const FileId& id : r.noted)
        LetGoLocked(id);
    g_regs.erase(it);
    --g_nActive;
}

void HoldDataSourceFile(dev_t nDevice, ino_t nInode)
{
    std::unique_lock<std::shared_mutex> lock(g_lock);
    NoteLocked(FileId{nDevice, nInode});
}

void ReleaseDataSourceFile(dev_t nDevice, ino_t nInode)
{
    std::unique_lock<std::shared_mutex> lock(g_lock);
    LetGoLocked(FileId{nDevice, nInode});
}

bool IsDataSourceFileHeld(dev_t nDevice, ino_t nInode)
{
    if (g_nActive.load(std::memory_order_acquire) == 0)
        return false;
    std::shared_lock<std::shared_mutex> lock(g_lock);
    return g_held.count(FileId{nDevice, nInode}) != 0;
}

void OtherDataSourcesOfFile(unsigned long long nKey, int* pSameName, int* pOtherName)
{
    int same = 0, other = 0;
    if (g_nActive.load(std::memory_order_acquire) != 0) {
        std::shared_lock<std::shared_mutex> lock(g_lock);
        auto it = g_regs.find(nKey);
        if (it != g_regs.end() && it->second.bFile) {
            const Registration& mine = it->second;
            auto range = g_regsByFile.equal_range(mine.file);
            for (auto p = range.first; p != range.second; ++p) {
                if (p->second == nKey)
                    continue;
                const Registration& r = g_regs.at(p->second);
                if (r.bPlaced && mine.bPlaced && r.place == mine.place)
                    ++same;
                else
                    ++other;
            }
        }
    }
    if (pSameName)
        *pSameName = same;
    if (pOtherName)
        *pOtherName = other;
}

int OpenDataSourceFileToLook(const std::string& strFileSystemPath)
{
    const int fd = ::open(strFileSystemPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        CloseChecked(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool ReachesDataSourceFile(const std::string& strFileSystemPath, std::string* pStrFile)
{
    if (g_nActive.load(std::memory_order_acquire) == 0 || strFileSystemPath.empty())
        return false;
    struct stat st;
    const bool bExists = ::stat(strFileSystemPath.c_str(), &st) == 0;
    std::shared_lock<std::shared_mutex> lock(g_lock);
    return bExists ? ReachesExistingLocked(st, strFileSystemPath, pStrFile)
                   : ReachesMissingLocked(strFileSystemPath, pStrFile);
}

const char* const kDataSourceFileReason = "a file an open data source of this program uses";

int OpenFileChecked(const std::string& strFileSystemPath, int nFlags, unsigned int nMode)
{
    return OpenChecked(strFileSystemPath, nFlags, nMode, false);
}

int CloseChecked(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    if (g_nActive.load(std::memory_order_acquire) == 0 || ::fstat(fd, &st) != 0)
        return ::close(fd);
    return CloseKnown(fd, IdOf(st));
}

void SetCheckedOpenObserver(CheckedOpenObserver pObserver) { g_observer.store(pObserver, std::memory_order_release); }

bool IsRefusedStoredName(const std::string& strFileSystemPath)
{
    const std::string name = LexicalAbsolute(strFileSystemPath);
    for (const char* folder : {"/proc", "/dev/fd"}) {
        const size_t n = std::strlen(folder);
        if (name.compare(0, n, folder) == 0 && (name.size() == n || name[n] == '/'))
            return true;
    }
    return false;
}

int OpenStoredFile(const std::string& strFileSystemPath, int nFlags)
{
    if (IsRefusedStoredName(strFileSystemPath)) {
        errno = EACCES;
        return -1;
    }
    return OpenChecked(strFileSystemPath, nFlags, 0, true);
}

FILE* FopenChecked(const std::string& strFileSystemPath, const char* pszMode, int* pFd, struct stat* pStat)
{
    if (pFd)
        *pFd = -1;
    if (!pszMode) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = 0;
    switch (pszMode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    bool bBoth = false;
    for (const char* p = pszMode + 1; *p; ++p) {
        if (*p == '+')
            bBoth = true;
        else if (*p == 'x')
            flags |= O_EXCL;
    }
    if (bBoth)
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    auto* stream = new (std::nothrow) Stream;
    if (!stream) {
        errno = ENOMEM;
        return nullptr;
    }
    struct stat opened;
    stream->fd = OpenChecked(strFileSystemPath, flags, 0666, false, &opened, &stream->bKnown);
    const int fd = stream->fd;
    if (fd < 0 || (pStat && !stream->bKnown && ::fstat(fd, &opened) != 0)) {
        const int err = errno;
        if (fd >= 0)
            CloseChecked(fd);
        delete stream;
        errno = err;
        return nullptr;
    }
    if (stream->bKnown)
        stream->file = IdOf(opened);
    if (pStat)
        *pStat = opened;
    // The stream reads and writes through the descriptor and closes it
    // through CloseChecked. (The file is truncated already.)
    const char mode[3] = {pszMode[0], bBoth ? '+' : '\0', '\0'};
    const cookie_io_functions_t io = {StreamRead, StreamWrite, StreamSeek, StreamClose};
    FILE* f = ::fopencookie(stream, mode, io);
    if (!f) {
        const int err = errno;
        StreamClose(stream);
        errno = err;
        return nullptr;
    }
    if (pFd)
        *pFd = fd;
    return f;
}

}  // namespace tv
