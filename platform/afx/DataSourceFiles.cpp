#include "afx/DataSourceFiles.h"

#include "afx/ForkedChild.h"
#include "afx/TextUtf8.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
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
    bool bWrites = true;
};

// The names SQLite keeps beside a database file.
const char* const kSuffixes[] = {"-wal", "-shm", "-journal"};

// One lock for all of it, held for lookups only (never over a system call
// of a checked open). Held across fork(): a child keeps every registration
// whole, and its calls keep clear of the files of the data sources it
// inherited.
std::mutex& g_lock = ForkHeldLock(ForkLock::DataSourceFiles);
std::map<unsigned long long, Registration> g_regs;
unsigned long long g_nLastKey = 0;
std::unordered_map<Place, int, PlaceHash> g_places;            // counted
std::unordered_map<std::string, int> g_names;                  // the places' last names, counted
std::unordered_multimap<FileId, unsigned long long, FileIdHash> g_regsByFile;
std::unordered_map<FileId, int, FileIdHash> g_held;            // counted
// Registrations and held files: 0 when the program has no data source file
// open, and the checks look no further.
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
bool NameMayMatch(const std::string& last)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return AnyBase(last, [](const std::string& base) { return g_names.count(base) != 0; });
}

// Whether the file of that identity is one a connection holds; its data
// source's name in *pStrFile. Under the lock.
bool HeldLocked(const FileId& id, std::string* pStrFile)
{
    if (!g_held.count(id))
        return false;
    if (pStrFile)
        for (const auto& r : g_regs)
            for (const FileId& n : r.second.noted)
                if (n == id)
                    *pStrFile = r.second.path;
    return true;
}

// Whether a file named last in the folder of that name is a registered file
// or one of its companions (the folder looked at only where the last name
// may match one).
bool PlaceReaches(const std::string& folderName, const std::string& last, std::string* pStrFile)
{
    if (!NameMayMatch(last))
        return false;
    struct stat folder;
    if (::stat(folderName.c_str(), &folder) != 0)
        return false;
    std::lock_guard<std::mutex> lock(g_lock);
    return PlaceRegisteredLocked(IdOf(folder), last, pStrFile);
}

// Whether an existing file (found as st, under the name given) is one a
// data source uses: a file its connections hold, or one that lies where a
// registered file or its companions lie.
bool ReachesExisting(const struct stat& st, const std::string& name, std::string* pStrFile)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (HeldLocked(IdOf(st), pStrFile))
            return true;
    }
    return PlaceReaches(FolderOfPath(name), LastName(name), pStrFile);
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

void NoteLocked(const FileId& id)
{
    if (g_held[id]++ == 0)
        ++g_nActive;
}

void LetGoLocked(const FileId& id)
{
    auto it = g_held.find(id);
    if (it == g_held.end() || --it->second > 0)
        return;
    g_held.erase(it);
    --g_nActive;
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
    return LexicalNormal(full);
}

std::atomic<CheckedOpenObserver> g_observer{nullptr};

void Observe(const char* pszStep)
{
    if (CheckedOpenObserver observer = g_observer.load(std::memory_order_acquire))
        observer(pszStep);
}

// How often a checked open looks at a name that keeps changing under it.
const int kAttempts = 8;

// Whether the entry last of the held folder is a file an open data source
// of the program uses, or a name the folder keeps for one (its own or a
// companion's): a removal or a rename over it would change that file.
// pEntry: the entry as found, not following a link (null where none lies
// there). A symbolic link at the entry is only a link: removing or
// replacing it changes no file.
bool EntryReaches(int nFolder, const std::string& last, const struct stat* pEntry)
{
    if (g_nActive.load(std::memory_order_acquire) == 0)
        return false;
    if (pEntry && S_ISREG(pEntry->st_mode)) {
        std::lock_guard<std::mutex> lock(g_lock);
        if (HeldLocked(IdOf(*pEntry), nullptr))
            return true;
    }
    if (!NameMayMatch(last))
        return false;
    struct stat folder;
    if (::fstat(nFolder, &folder) != 0)
        return true;  // the folder cannot be told: nothing is changed there
    std::lock_guard<std::mutex> lock(g_lock);
    return PlaceRegisteredLocked(IdOf(folder), last, nullptr);
}

// The folder of a name, opened to be held (O_PATH), and the name's last
// part; -1 with errno where it cannot be opened or the name names no file
// (EISDIR).
int OpenFolderOf(const std::string& path, std::string& last)
{
    last = LastName(path);
    if (last.empty() || last == "." || last == "..") {
        errno = EISDIR;
        return -1;
    }
    return ::open(FolderOfPath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void CloseKeepingErrno(int fd)
{
    const int err = errno;
    ::close(fd);
    errno = err;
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

// The reason an open gives for what stands at a name that is no regular
// file.
const char* KindReason(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO: return "a named pipe (FIFO) stands at the name, not a regular file";
    case S_IFDIR: return "a folder stands at the name, not a regular file";
    case S_IFSOCK: return "a socket stands at the name, not a regular file";
    case S_IFCHR: return "a character device stands at the name, not a regular file";
    case S_IFBLK: return "a block device stands at the name, not a regular file";
    default: return "no regular file stands at the name";
    }
}

// The same reason for a kind as KindOf names it.
const char* KindReason(const char* pszKind)
{
    for (const mode_t mode : {S_IFIFO, S_IFDIR, S_IFSOCK, S_IFCHR, S_IFBLK})
        if (std::strcmp(KindOf(mode), pszKind) == 0)
            return KindReason(mode);
    return KindReason(mode_t(0));
}

// The system's name of a descriptor of the process.
std::string DescriptorName(int nFd) { return "/proc/self/fd/" + std::to_string(nFd); }

// Whether a file (found as file) in a folder (found as folder) is another
// user's file in a sticky folder that someone else may write (its owner, or
// a group or everyone by its mode): anyone may have put it there.
bool PlantedIn(const struct stat& folder, const struct stat& file)
{
    return (folder.st_mode & S_ISVTX) && file.st_uid != ::geteuid() &&
           ((folder.st_mode & (S_IWGRP | S_IWOTH)) || folder.st_uid != ::geteuid());
}

// -1 with errno, and the reason where asked for.
int Refuse(const char** ppszWhy, const char* pszWhy, int nErr)
{
    if (ppszWhy)
        *ppszWhy = pszWhy;
    errno = nErr;
    return -1;
}

// Where the open of a name found its file: the folder the file lies in
// (held; closed with the object unless taken) and its last name there.
struct Found {
    int folder = -1;
    std::string last;
    ~Found()
    {
        if (folder >= 0)
            CloseKeepingErrno(folder);
    }
};

// The open of a file written or made at a caller's name (OpenFileChecked
// describes it). bMakeOnly: only a file made where nothing lies (OwnFile's
// make: a link to nothing at the end of the name is followed by the
// shared-folder rule, as anything else at the name refuses the make). The
// folder and the last name are handed to *pFound when asked for.
int OpenToWrite(const std::string& path, int nFlags, unsigned int nMode, bool bMakeOnly, Found* pFound,
                const char** ppszWhy)
{
    if (ppszWhy)
        *ppszWhy = nullptr;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // O_EXCL refuses a link at the name, as open(2) does; every other open
    // follows one by the rule.
    const bool bExclusive = bMakeOnly || ((nFlags & O_CREAT) && (nFlags & O_EXCL));
    const bool bFollowLast = bMakeOnly || !bExclusive;
    const int flags = (nFlags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_CLOEXEC;
    const auto opened = [&](Found& f, int fd) {
        if (pFound) {
            pFound->folder = f.folder;
            pFound->last = f.last;
            f.folder = -1;
        }
        return fd;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Observe("look");
        Found f;
        bool bRefusedLink = false;
        f.folder = OpenFolderOfName(path, bFollowLast, f.last, nullptr, &bRefusedLink);
        if (f.folder < 0)
            return bRefusedLink ? Refuse(ppszWhy, kSharedLinkReason, EACCES) : -1;
        struct stat entry;
        if (::fstatat(f.folder, f.last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !((nFlags & O_CREAT) || bMakeOnly))
                return -1;
            // Nothing lies there: the file is made exclusively in the folder
            // checked, under the name checked there.
            Observe("make");
            if (EntryReaches(f.folder, f.last, nullptr))
                return Refuse(ppszWhy, kDataSourceFileReason, kDataSourceFileErrno);
            const int fd = ::openat(f.folder, f.last.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW,
                                    static_cast<mode_t>(nMode));
            if (fd >= 0)
                return opened(f, fd);
            if (errno == EEXIST && !bExclusive)
                continue;  // made meanwhile: looked at again
            return -1;
        }
        if (bExclusive) {
            errno = EEXIST;
            return -1;
        }
        if (S_ISLNK(entry.st_mode))
            continue;  // put there since the name was resolved
        if (!S_ISREG(entry.st_mode))
            return Refuse(ppszWhy, KindReason(entry.st_mode), S_ISDIR(entry.st_mode) ? EISDIR : ENXIO);
        if (EntryReaches(f.folder, f.last, &entry))
            return Refuse(ppszWhy, kDataSourceFileReason, kDataSourceFileErrno);
        struct stat folder;
        if (::fstat(f.folder, &folder) != 0)
            return -1;
        if (PlantedIn(folder, entry)) {
            // Another user's file, which anyone could have put there: never
            // written in place. A truncating open replaces it by the
            // process's own, which gives no one more than the old one did.
            if (!(nFlags & O_TRUNC))
                return Refuse(ppszWhy, kPlantedFileReason, EACCES);
            FileAccess access;
            if (!access.Take(f.folder, f.last)) {
                if (errno == ENOENT || errno == EINVAL)
                    continue;  // removed, or no regular file now: looked at again
                return -1;
            }
            Observe("make");
            struct stat again;
            if (::fstatat(f.folder, f.last.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != entry.st_dev ||
                again.st_ino != entry.st_ino)
                continue;
            if (::unlinkat(f.folder, f.last.c_str(), 0) != 0) {
                if (errno == ENOENT)
                    continue;
                return Refuse(ppszWhy, kPlantedFileReason, errno == EPERM ? EACCES : errno);
            }
            const int fd = ::openat(f.folder, f.last.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return -1;
            }
            if (access.GiveTo(fd) != 0) {
                const int err = errno;
                struct stat made;
                if (::fstat(fd, &made) == 0 && ::fstatat(f.folder, f.last.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
                    again.st_dev == made.st_dev && again.st_ino == made.st_ino)
                    ::unlinkat(f.folder, f.last.c_str(), 0);
                ::close(fd);
                errno = err;
                return -1;
            }
            return opened(f, fd);
        }
        // The file itself, written in place: opened as a blocking open opens
        // it (a lease is waited for), and only while it is that regular file.
        const char* pszKind = nullptr;
        const int fd = OpenRegularFile(f.folder, f.last.c_str(), flags | O_NOFOLLOW, 0, &pszKind);
        if (fd < 0) {
            if (pszKind)
                return Refuse(ppszWhy, KindReason(pszKind), errno);
            if (errno == ENOENT || errno == ELOOP)
                continue;  // removed, or a link put there meanwhile
            if (errno == EAGAIN)
                return Refuse(ppszWhy, kNameChangingReason, EAGAIN);
            return -1;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            CloseKeepingErrno(fd);
            return -1;
        }
        if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino) {
            ::close(fd);
            continue;  // another file put there meanwhile: looked at again
        }
        if ((nFlags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
            CloseKeepingErrno(fd);
            return -1;
        }
        return opened(f, fd);
    }
    // Another process keeps changing what the name reaches: nothing that
    // was not checked is changed or made.
    return Refuse(ppszWhy, kNameChangingReason, EAGAIN);
}

}  // namespace

unsigned long long RegisterDataSourceFile(const std::string& strFileSystemPath, bool bWrites)
{
    if (strFileSystemPath.empty())
        return 0;
    Registration r;
    r.path = strFileSystemPath;
    r.bWrites = bWrites;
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
    std::lock_guard<std::mutex> lock(g_lock);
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
    // (The file is looked at before the lock is taken: no lock of the
    // registry is held across a call that can wait.)
    std::string resolved;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = g_regs.find(nKey);
        if (it == g_regs.end())
            return;
        resolved = it->second.resolved;
    }
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_regs.find(nKey);
    if (it == g_regs.end())
        return;
    Registration& r = it->second;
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
    std::lock_guard<std::mutex> lock(g_lock);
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
    std::lock_guard<std::mutex> lock(g_lock);
    NoteLocked(FileId{nDevice, nInode});
}

void ReleaseDataSourceFile(dev_t nDevice, ino_t nInode)
{
    std::lock_guard<std::mutex> lock(g_lock);
    LetGoLocked(FileId{nDevice, nInode});
}

int OtherNameWritersOfFile(unsigned long long nKey)
{
    int writers = 0;
    if (g_nActive.load(std::memory_order_acquire) == 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_regs.find(nKey);
    if (it == g_regs.end() || !it->second.bFile)
        return 0;
    const Registration& mine = it->second;
    auto range = g_regsByFile.equal_range(mine.file);
    for (auto p = range.first; p != range.second; ++p) {
        const Registration& r = g_regs.at(p->second);
        if (p->second != nKey && r.bWrites && !(r.bPlaced && mine.bPlaced && r.place == mine.place))
            ++writers;
    }
    return writers;
}

bool ReachesDataSourceFile(const std::string& strFileSystemPath, std::string* pStrFile)
{
    if (g_nActive.load(std::memory_order_acquire) == 0 || strFileSystemPath.empty())
        return false;
    struct stat st;
    if (::stat(strFileSystemPath.c_str(), &st) == 0)
        return ReachesExisting(st, strFileSystemPath, pStrFile);
    // Where a file made under the name would lie (a data source's journal
    // comes and goes).
    const std::string final = FinalName(strFileSystemPath);
    return PlaceReaches(FolderOfPath(final), LastName(final), pStrFile);
}

const char* const kDataSourceFileReason = "a file an open data source of this program uses";

const char* const kPlantedFileReason =
    "another user's file in a shared folder (one like /tmp), which is not written in place";
const char* const kNameChangingReason = "another process kept changing what the name reaches";

int OpenFileChecked(const std::string& strFileSystemPath, int nFlags, unsigned int nMode, const char** ppszWhy)
{
    if (ppszWhy)
        *ppszWhy = nullptr;
    nFlags |= O_CLOEXEC;
    if (strFileSystemPath.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Reading does no file harm.
    const bool bChanges = (nFlags & O_ACCMODE) != O_RDONLY || (nFlags & (O_CREAT | O_TRUNC)) != 0;
    if (!bChanges)
        return ::open(strFileSystemPath.c_str(), nFlags, static_cast<mode_t>(nMode));
    return OpenToWrite(strFileSystemPath, nFlags, nMode, false, nullptr, ppszWhy);
}

void SetCheckedOpenObserver(CheckedOpenObserver pObserver) { g_observer.store(pObserver, std::memory_order_release); }

void CallHoldingDataSourceFiles(void (*f)())
{
    std::lock_guard<std::mutex> lock(g_lock);
    f();
}

// ---- files a call made --------------------------------------------------------

int OwnFile::Make(const std::string& strFileSystemPath, int nFlags, unsigned int nMode, const char** ppszWhy)
{
    LetGo();
    m_bFile = false;
    Found found;
    const int fd = OpenToWrite(strFileSystemPath, nFlags & ~(O_CREAT | O_EXCL | O_TRUNC), nMode, true, &found, ppszWhy);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        Hold(found.folder, found.last, st);
        found.folder = -1;
    }
    return fd;
}

int OwnFile::MakeUnique(const std::string& strFolder, const std::string& strPrefix, const std::string& strSuffix,
                        int nFlags, unsigned int nMode)
{
    LetGo();
    m_bFile = false;
    // The folder is found as the folder of every file written at a caller's
    // name is: a link in a sticky folder that others may write is followed
    // only where the system would follow it.
    std::string last;
    const int folder = OpenFolderOfName((strFolder.empty() ? std::string(".") : strFolder) + "/x", false, last);
    if (folder < 0)
        return -1;
    nFlags = (nFlags & ~(O_TRUNC)) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = FreshName(strPrefix, strSuffix);
        const int fd = ::openat(folder, name.c_str(), nFlags, static_cast<mode_t>(nMode));
        if (fd < 0 && errno == EEXIST)
            continue;
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0)
            break;
        Hold(folder, name, st);
        return fd;
    }
    CloseKeepingErrno(folder);
    return -1;
}

void OwnFile::Hold(int nFolder, const std::string& strName, const struct stat& st)
{
    m_nFolder = nFolder;
    m_strName = strName;
    m_bFile = true;
    m_nDevice = st.st_dev;
    m_nInode = st.st_ino;
}

bool OwnFile::Take(const std::string& strFileSystemPath, int nFd)
{
    LetGo();
    m_bFile = false;
    struct stat st, entry;
    std::string last;
    if (nFd < 0 || ::fstat(nFd, &st) != 0)
        return false;
    const int folder = OpenFolderOf(strFileSystemPath, last);
    if (folder < 0)
        return false;
    if (::fstatat(folder, last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != st.st_dev ||
        entry.st_ino != st.st_ino) {
        CloseKeepingErrno(folder);
        return false;
    }
    Hold(folder, last, st);
    return true;
}

bool OwnFile::Remove()
{
    if (m_nFolder < 0)
        return false;
    struct stat entry;
    const bool bRemoved = ::fstatat(m_nFolder, m_strName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                          Is(entry.st_dev, entry.st_ino) && ::unlinkat(m_nFolder, m_strName.c_str(), 0) == 0;
    LetGo();
    return bRemoved;
}

void OwnFile::LetGo()
{
    if (m_nFolder >= 0)
        CloseKeepingErrno(m_nFolder);
    m_nFolder = -1;
}

int RenameInFolders(int nFromFolder, const std::string& strFrom, int nToFolder, const std::string& strTo)
{
    struct stat entry;
    const bool bThere = ::fstatat(nToFolder, strTo.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (EntryReaches(nToFolder, strTo, bThere ? &entry : nullptr))
        return Refused();
    return ::renameat(nFromFolder, strFrom.c_str(), nToFolder, strTo.c_str());
}

int LinkInFolder(int nFd, int nToFolder, const std::string& strTo)
{
    if (EntryReaches(nToFolder, strTo, nullptr))
        return Refused();
    return ::linkat(AT_FDCWD, DescriptorName(nFd).c_str(), nToFolder, strTo.c_str(), AT_SYMLINK_FOLLOW);
}

bool CanLinkInFolder(int nFd)
{
    struct stat named, st;
    return ::stat(DescriptorName(nFd).c_str(), &named) == 0 && ::fstat(nFd, &st) == 0 && named.st_dev == st.st_dev &&
           named.st_ino == st.st_ino;
}

// ---- a file written whole in place of another ----------------------------------

const char* const kSavedMeanwhileReason =
    "another program put a file at the name or changed the file there after this call looked at it; that file "
    "is kept as it is";

FileReplacement::~FileReplacement()
{
    if (m_bPut)
        Finish();
    else
        Abandon();
}

bool FileReplacement::Fail(const char* pszWhy, int nErr)
{
    m_strWhy = pszWhy;
    m_nErrno = nErr;
    return false;
}

// The reason a name's folder was not reached (errno set by
// OpenFolderOfName); false.
bool FileReplacement::Reached(int nFolder, const std::string& strLast, bool bRefusedLink)
{
    if (nFolder >= 0) {
        m_nFolder = nFolder;
        m_strName = strLast;
        return true;
    }
    if (bRefusedLink)
        return Fail(kSharedLinkReason);
    if (errno == EISDIR)
        return Fail("the file is no regular file");
    if (errno == ENOENT || errno == ENOTDIR)
        return Fail("the folder cannot be opened", errno);
    return Fail("the file cannot be looked at", errno);
}

bool FileReplacement::Find(const std::string& strFileSystemPath, bool bReadOld)
{
    Abandon();
    m_strWhy.clear();
    m_nErrno = 0;
    // The name's folders by the shared-folder rule; a link at the name is
    // followed by it to the file it names where that exists (a link to
    // nothing is replaced as a link).
    bool bRefused = false;
    std::string last;
    const int folder = OpenFolderOfName(strFileSystemPath, false, last, nullptr, &bRefused);
    if (!Reached(folder, last, bRefused))
        return false;
    struct stat entry;
    bool bThere = ::fstatat(m_nFolder, m_strName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (bThere && S_ISLNK(entry.st_mode)) {
        const int target = OpenFolderOfName(strFileSystemPath, true, last, nullptr, &bRefused);
        if (target < 0 && bRefused)
            return Fail(kSharedLinkReason);
        struct stat st;
        if (target >= 0 && ::fstatat(target, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            ::close(m_nFolder);
            m_nFolder = target;
            m_strName = last;
            entry = st;
        } else if (target >= 0) {
            ::close(target);  // a link to nothing, replaced as a link
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return Fail("the file cannot be looked at", errno);
        }
    } else if (!bThere && errno != ENOENT) {
        return Fail("the file cannot be looked at", errno);
    }
    if (bThere && !S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode))
        return Fail("the file is no regular file");
    // A file an open data source of the program uses is not replaced.
    if (EntryReaches(m_nFolder, m_strName, bThere ? &entry : nullptr))
        return Fail(kDataSourceFileReason);
    if (bThere && S_ISREG(entry.st_mode) && bReadOld) {
        // Waits for another process's lease on the file, as a blocking open
        // does; anything but a regular file put at the name meanwhile is
        // refused at once.
        const char* pszKind = nullptr;
        m_nOld = OpenRegularFile(m_nFolder, m_strName.c_str(), O_RDONLY | O_NOFOLLOW, 0, &pszKind);
        if (m_nOld < 0 && pszKind)
            return Fail("the file is no regular file");
        if (m_nOld < 0 && errno == EWOULDBLOCK)
            return Fail("another process holds a lease on the file and did not give it up within the system's "
                        "lease break time");
        if (m_nOld < 0 || ::fstat(m_nOld, &entry) != 0)
            return Fail("the file cannot be read", errno);
    }
    if (bThere && S_ISREG(entry.st_mode) && !m_access.Take(m_nFolder, m_strName, m_nOld))
        return Fail("the file's permissions cannot be read", errno);
    m_bExisted = bThere;
    if (bThere) {
        m_nOldMode = entry.st_mode;
        m_nOldDev = entry.st_dev;
        m_nOldIno = entry.st_ino;
        m_nOldSize = entry.st_size;
        m_oldTime = entry.st_mtim;
    }
    return true;
}

bool FileReplacement::Make(const std::string& strPrefix, const std::string& strSuffix, unsigned int nMode)
{
    if (m_nFolder < 0 || m_nFd >= 0)
        return Fail("the file cannot be made", EINVAL);
    // The process's alone where it is to replace a file, as a new file is
    // made otherwise. No name until it is put in place where the file system
    // allows that (a kill leaves nothing of it).
    const mode_t mode = m_access.Taken() ? 0600 : static_cast<mode_t>(nMode);
    m_strPrefix = strPrefix;
    m_strSuffix = strSuffix;
    m_strWork.clear();
    m_nFd = ::openat(m_nFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (m_nFd >= 0 && !CanLinkInFolder(m_nFd)) {
        ::close(m_nFd);
        m_nFd = -1;
    }
    for (int attempt = 0; attempt < 100 && m_nFd < 0; ++attempt) {
        m_strWork = FreshName(strPrefix, strSuffix);
        m_nFd = ::openat(m_nFolder, m_strWork.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_nFd < 0 && errno != EEXIST)
            break;
    }
    struct stat made;
    if (m_nFd < 0 || ::fstat(m_nFd, &made) != 0) {
        const int err = errno;
        RemoveNew();
        return Fail("the file cannot be made", err);
    }
    m_nNewDev = made.st_dev;
    m_nNewIno = made.st_ino;
    return true;
}

// Puts the new file at the name where nothing lay there, only while nothing
// lies there.
bool FileReplacement::PutWhereNothingLay()
{
    if (EntryReaches(m_nFolder, m_strName, nullptr))
        return Fail(kDataSourceFileReason);
    if (m_strWork.empty()) {
        if (LinkInFolder(m_nFd, m_nFolder, m_strName) != 0)
            return errno == EEXIST ? Fail(kSavedMeanwhileReason) : Fail("the file cannot be put in place", errno);
        m_bPut = true;
        return true;
    }
    int rc = ::renameat2(m_nFolder, m_strWork.c_str(), m_nFolder, m_strName.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // No such rename on this file system: a link, which fails where
        // something lies at the name, and the hidden name taken off.
        rc = ::linkat(m_nFolder, m_strWork.c_str(), m_nFolder, m_strName.c_str(), 0);
        if (rc == 0)
            ::unlinkat(m_nFolder, m_strWork.c_str(), 0);
    }
    if (rc != 0)
        return errno == EEXIST ? Fail(kSavedMeanwhileReason) : Fail("the file cannot be put in place", errno);
    m_strWork.clear();
    m_bPut = true;
    return true;
}

bool FileReplacement::Put()
{
    if (m_nFd < 0 || m_bPut)
        return Fail("the file cannot be put in place", EINVAL);
    if (m_access.GiveTo(m_nFd) != 0)
        return Fail("the file cannot take the permissions of the file it replaces", errno);
    // Whether the entry found is what lay at the name when it was found: the
    // same file (or link), and a file of the same size and time.
    const auto sameAsFound = [this](const struct stat& st) {
        return st.st_dev == m_nOldDev && st.st_ino == m_nOldIno &&
               (!S_ISREG(m_nOldMode) || (st.st_size == m_nOldSize && st.st_mtim.tv_sec == m_oldTime.tv_sec &&
                                         st.st_mtim.tv_nsec == m_oldTime.tv_nsec));
    };
    struct stat now;
    const bool bThere = ::fstatat(m_nFolder, m_strName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (EntryReaches(m_nFolder, m_strName, bThere ? &now : nullptr))
        return Fail(kDataSourceFileReason);
    if (!m_bExisted || !bThere) {
        // Nothing lay there, or what lay there went meanwhile.
        if (bThere)
            return Fail(kSavedMeanwhileReason);
        return PutWhereNothingLay();
    }
    if (!sameAsFound(now))
        return Fail(kSavedMeanwhileReason);
    if (m_strWork.empty()) {
        // A name to exchange under.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string work = FreshName(m_strPrefix, m_strSuffix);
            if (LinkInFolder(m_nFd, m_nFolder, work) == 0) {
                m_strWork = work;
                break;
            }
            if (errno != EEXIST)
                return Fail("the file cannot be put in place", errno);
        }
        if (m_strWork.empty())
            return Fail("the file cannot be put in place", EEXIST);
    }
    if (::renameat2(m_nFolder, m_strWork.c_str(), m_nFolder, m_strName.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT)
            return PutWhereNothingLay();  // gone meanwhile
        if (errno != EINVAL && errno != ENOSYS)
            return Fail("the file cannot be put in place", errno);
        // No exchange on this file system: a rename over the file, right
        // after the look above.
        if (::renameat(m_nFolder, m_strWork.c_str(), m_nFolder, m_strName.c_str()) != 0)
            return Fail("the file cannot be put in place", errno);
        m_strWork.clear();
        m_bPut = true;
        return true;
    }
    // The old file now lies under the hidden name: where it is not the file
    // found (another program put or saved one meanwhile), it goes back.
    struct stat back;
    if (::fstatat(m_nFolder, m_strWork.c_str(), &back, AT_SYMLINK_NOFOLLOW) != 0 || !sameAsFound(back)) {
        ::renameat2(m_nFolder, m_strWork.c_str(), m_nFolder, m_strName.c_str(), RENAME_EXCHANGE);
        return Fail(kSavedMeanwhileReason);
    }
    m_strAside = m_strWork;
    m_strWork.clear();
    m_bPut = true;
    return true;
}

bool FileReplacement::Undo()
{
    if (!m_bPut)
        return false;
    struct stat now;
    if (::fstatat(m_nFolder, m_strName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != m_nNewDev ||
        now.st_ino != m_nNewIno)
        return false;  // no longer the new file at the name
    if (!m_strAside.empty()) {
        if (::renameat2(m_nFolder, m_strAside.c_str(), m_nFolder, m_strName.c_str(), RENAME_EXCHANGE) != 0)
            return false;
        m_strWork = m_strAside;
        m_strAside.clear();
        m_bPut = false;
        return true;
    }
    if (m_bExisted && S_ISREG(m_nOldMode))
        return false;  // replaced without an exchange: the old file is gone
    if (::unlinkat(m_nFolder, m_strName.c_str(), 0) != 0)
        return false;
    m_bPut = false;
    return true;
}

void FileReplacement::Finish()
{
    if (m_bPut && !m_strAside.empty()) {
        // The old file, while it is the one put aside.
        struct stat aside;
        if (::fstatat(m_nFolder, m_strAside.c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0 && aside.st_dev == m_nOldDev &&
            aside.st_ino == m_nOldIno)
            ::unlinkat(m_nFolder, m_strAside.c_str(), 0);
    }
    m_strAside.clear();
    m_bPut = false;
    m_strWork.clear();
    Abandon();
}

void FileReplacement::RemoveNew()
{
    if (!m_bPut && m_nFd >= 0 && !m_strWork.empty()) {
        struct stat entry;
        if (::fstatat(m_nFolder, m_strWork.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && entry.st_dev == m_nNewDev &&
            entry.st_ino == m_nNewIno)
            ::unlinkat(m_nFolder, m_strWork.c_str(), 0);
    }
    m_strWork.clear();
    if (m_nFd >= 0)
        CloseKeepingErrno(m_nFd);
    m_nFd = -1;
}

void FileReplacement::Abandon()
{
    const int err = errno;
    if (m_bPut) {
        // Put in place: the new file stays, the old one aside stays too
        // (Finish removes it).
        m_bPut = false;
        m_strWork.clear();
    }
    RemoveNew();
    if (m_nOld >= 0)
        ::close(m_nOld);
    if (m_nFolder >= 0)
        ::close(m_nFolder);
    m_nOld = m_nFolder = -1;
    m_strName.clear();
    m_strAside.clear();
    m_bExisted = false;
    m_nOldMode = 0;
    m_access = FileAccess();
    errno = err;
}

bool EntryReachesDataSourceFile(int nFolder, const std::string& strLast, const struct stat* pEntry)
{
    return EntryReaches(nFolder, strLast, pEntry);
}

// ---- what a file lets whom do ---------------------------------------------------

namespace {

const char kAclName[] = "system.posix_acl_access";

// The entries of an access control list as the attribute holds it: a
// version word (2), then per entry a 16-bit tag, 16-bit permissions and a
// 32-bit id, little-endian.
enum AclTag { kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };

// The permission bits a list allows its owner, owning group and others:
// the owning group's own entry, not the mask (which the mode's group bits
// show), so that the bits give no one more than the list did.
mode_t AclModeBits(const std::string& acl, mode_t nFallback)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(acl.data());
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0)
        return nFallback;
    int user = -1, group = -1, mask = 7, other = -1;
    for (size_t at = 4; at < acl.size(); at += 8) {
        const unsigned tag = p[at] | (p[at + 1] << 8), perm = (p[at + 2] | (p[at + 3] << 8)) & 7;
        if (tag == kUserObj)
            user = static_cast<int>(perm);
        else if (tag == kGroupObj)
            group = static_cast<int>(perm);
        else if (tag == kMask)
            mask = static_cast<int>(perm);
        else if (tag == kOther)
            other = static_cast<int>(perm);
    }
    if (user < 0 || group < 0 || other < 0)
        return nFallback;
    return static_cast<mode_t>((user << 6) | ((group & mask) << 3) | other);
}

// The attribute of a file: through its descriptor, or by the name of the
// entry in the held folder (read as the system names it through the
// folder's descriptor, else by the folder's name). False with errno where
// it cannot be read; true with an empty value where there is none.
bool ReadAcl(int nFolder, const std::string& name, int nFd, std::string& value)
{
    value.clear();
    std::vector<char> buf(1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n;
        if (nFd >= 0) {
            n = ::fgetxattr(nFd, kAclName, buf.data(), buf.size());
        } else {
            const std::string held = DescriptorName(nFolder) + "/" + name;
            n = ::lgetxattr(held.c_str(), kAclName, buf.data(), buf.size());
            if (n < 0 && (errno == ENOENT || errno == ENOTDIR)) {
                // No /proc: the file itself, opened from the held folder
                // (waiting for a lease on it, as a plain open would).
                const int fd = OpenRegularFile(nFolder, name.c_str(), O_RDONLY | O_NOFOLLOW);
                if (fd < 0)
                    return false;
                n = ::fgetxattr(fd, kAclName, buf.data(), buf.size());
                CloseKeepingErrno(fd);
            }
        }
        if (n >= 0) {
            value.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        if (errno == ENODATA || errno == ENOTSUP)
            return true;
        if (errno != ERANGE)
            return false;
        buf.resize(buf.size() * 8);
    }
    return false;
}

}  // namespace

bool FileAccess::Take(int nFolder, const std::string& strName, int nFd)
{
    *this = FileAccess();
    struct stat st, folder;
    if ((nFd >= 0 ? ::fstat(nFd, &st) : ::fstatat(nFolder, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW)) != 0 ||
        ::fstat(nFolder, &folder) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (!ReadAcl(nFolder, strName, nFd, m_strAcl))
        return false;
    m_nUid = st.st_uid;
    m_nGid = st.st_gid;
    m_nMode = st.st_mode & 0777;
    m_bShared = PlantedIn(folder, st);
    m_bTaken = true;
    return true;
}

int FileAccess::GiveTo(int nFd) const
{
    if (!m_bTaken)
        return 0;
    if (m_bShared) {
        // The process's own file, no list, the old bits at most.
        if (::fremovexattr(nFd, kAclName) != 0 && errno != ENODATA && errno != ENOTSUP)
            return -1;
        const mode_t bits = AclModeBits(m_strAcl, static_cast<mode_t>(m_nMode));
        return ::fchmod(nFd, bits & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
    }
    // The owner and group where the process may set them: one that may not
    // (EPERM, or an owner the process cannot name: EINVAL) keeps its own,
    // and the group too where that is not one of its groups.
    if (::fchown(nFd, m_nUid, m_nGid) != 0) {
        if (errno != EPERM && errno != EINVAL)
            return -1;
        if (::fchown(nFd, static_cast<uid_t>(-1), m_nGid) != 0 && errno != EPERM && errno != EINVAL)
            return -1;
    }
    if (!m_strAcl.empty()) {
        // The list sets the permission bits with it (its mask as the group
        // bits); no set-ID or sticky bit is on a file the process made.
        return ::fsetxattr(nFd, kAclName, m_strAcl.data(), m_strAcl.size(), 0);
    }
    if (::fremovexattr(nFd, kAclName) != 0 && errno != ENODATA && errno != ENOTSUP)
        return -1;
    return ::fchmod(nFd, static_cast<mode_t>(m_nMode));
}

std::string FreshName(const std::string& strPrefix, const std::string& strSuffix)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> s_nCount{0};
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull;
    bits ^= ++s_nCount * 0xBF58476D1CE4E5B9ull;
    std::string name = strPrefix;
    for (int i = 0; i < 6; ++i, bits /= 62)
        name += kLetters[bits % 62];
    return name + strSuffix;
}

std::string LexicalNormal(const std::string& strPath)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= strPath.size()) {
        size_t slash = strPath.find('/', at);
        if (slash == std::string::npos)
            slash = strPath.size();
        const std::string part = strPath.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    const bool bAbsolute = !strPath.empty() && strPath[0] == '/';
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() && !bAbsolute ? "" : "/") + part;
    return out.empty() && bAbsolute ? std::string("/") : out;
}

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
    if (IsRefusedStoredName(strFileSystemPath) || (nFlags & O_ACCMODE) != O_RDONLY ||
        (nFlags & (O_CREAT | O_TRUNC))) {
        errno = EACCES;
        return -1;
    }
    // The name is looked up without the system's descriptor names (magic
    // links) where the system offers that; elsewhere (no openat2, or a
    // sandbox that forbids it) it was refused by its text.
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(nFlags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, strFileSystemPath.c_str(), &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM)
        return errno == ELOOP ? (errno = EACCES, -1) : -1;
    return ::open(strFileSystemPath.c_str(), nFlags | O_CLOEXEC);
}

FILE* FopenChecked(const std::string& strFileSystemPath, const char* pszMode, const char** ppszWhy)
{
    if (ppszWhy)
        *ppszWhy = nullptr;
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
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    const int fd = OpenFileChecked(strFileSystemPath, flags, 0666, ppszWhy);
    if (fd < 0)
        return nullptr;
    // The file is truncated already.
    const char mode[3] = {pszMode[0], bBoth ? '+' : '\0', '\0'};
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// ---- opens that wait for nothing but a lease ----------------------------------

long LeaseWaitMillis()
{
    static const long s_nMillis = [] {
        long seconds = 45;
        if (FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
            if (std::fscanf(f, "%ld", &seconds) != 1 || seconds < 0)
                seconds = 45;
            std::fclose(f);
        }
        return (seconds + 1) * 1000;
    }();
    return s_nMillis;
}

namespace {

// A descriptor opened O_NONBLOCK (so that its open waited for nothing)
// made blocking again, unless the caller's flags asked for O_NONBLOCK.
void AsOpened(int fd, int nFlags)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (!(nFlags & O_NONBLOCK) && flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// OpenRegularFile where the system names no descriptors: the open is made
// O_NONBLOCK, so that nothing at the name keeps it waiting, and looked at on
// its descriptor; a lease is waited for by trying again.
int OpenRegularFileByName(int nFolder, const char* pszName, int nFlags, unsigned int nMode, const char** ppszKind)
{
    long nWaited = 0;
    long nPause = 1;
    for (;;) {
        const int fd = ::openat(nFolder, pszName, nFlags | O_NONBLOCK, static_cast<mode_t>(nMode));
        struct stat st;
        std::memset(&st, 0, sizeof st);
        if (fd >= 0) {
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                AsOpened(fd, nFlags);
                return fd;
            }
            *ppszKind = KindOf(st.st_mode);
            ::close(fd);
            errno = ENXIO;
            return -1;
        }
        const int err = errno;
        if (err == EINTR)
            continue;
        // (A socket or a folder the system refuses itself.)
        if (err != ENOENT && ::fstatat(nFolder, pszName, &st, 0) == 0 && !S_ISREG(st.st_mode)) {
            *ppszKind = KindOf(st.st_mode);
            errno = err;
            return -1;
        }
        if (err != EWOULDBLOCK || (nFlags & O_NONBLOCK) || nWaited >= LeaseWaitMillis()) {
            errno = err;
            return -1;
        }
        const struct timespec pause = {nPause / 1000, (nPause % 1000) * 1000000};
        ::nanosleep(&pause, nullptr);
        nWaited += nPause;
        nPause = std::min(nPause * 2, 50L);
    }
}

// What stands at a name the system refused to open (as stat(2) finds it,
// following links): its kind where it is no regular file.
void NoteKindAt(int nFolder, const char* pszName, const char** ppszKind)
{
    const int err = errno;
    struct stat st;
    if (::fstatat(nFolder, pszName, &st, 0) == 0 && !S_ISREG(st.st_mode))
        *ppszKind = KindOf(st.st_mode);
    errno = err;
}

}  // namespace

int OpenRegularFile(int nFolder, const char* pszName, int nFlags, unsigned int nMode, const char** ppszKind)
{
    const char* pszKind = nullptr;
    if (!ppszKind)
        ppszKind = &pszKind;
    *ppszKind = nullptr;
    nFlags |= O_NOCTTY | O_CLOEXEC;
    const bool bMakeOnly = (nFlags & O_CREAT) && (nFlags & O_EXCL);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!bMakeOnly) {
            // What stands at the name, as a path only: opening one waits for
            // nothing and opens no device, FIFO or socket. Its descriptor
            // moves out of the way at once, so that the file's own gets the
            // number it took (the lowest free one, as a plain open's).
            int path = ::openat(nFolder, pszName, O_PATH | O_CLOEXEC | (nFlags & O_NOFOLLOW));
            if (path >= 0) {
                const int moved = ::fcntl(path, F_DUPFD_CLOEXEC, path + 1);
                if (moved >= 0) {
                    ::close(path);
                    path = moved;
                }
            }
            if (path < 0) {
                if (errno != ENOENT)
                    NoteKindAt(nFolder, pszName, ppszKind);
                if (errno != ENOENT || !(nFlags & O_CREAT))
                    return -1;
            } else {
                struct stat st;
                if (::fstat(path, &st) != 0) {
                    CloseKeepingErrno(path);
                    return -1;
                }
                if (!S_ISREG(st.st_mode)) {
                    ::close(path);
                    if (S_ISLNK(st.st_mode)) {
                        // O_NOFOLLOW, as open(2) answers it; what the link
                        // leads to where that is no regular file.
                        errno = ELOOP;
                        NoteKindAt(nFolder, pszName, ppszKind);
                        return -1;
                    }
                    *ppszKind = KindOf(st.st_mode);
                    errno = S_ISDIR(st.st_mode) && (nFlags & O_ACCMODE) != O_RDONLY ? EISDIR : ENXIO;
                    return -1;
                }
                // That very file, opened through the path descriptor: never
                // another put at the name since the look (a FIFO, a device,
                // a file the process holds locks on through another
                // descriptor), so only path descriptors are ever closed here
                // (a close of a descriptor of a file drops every record lock
                // the process holds on it). First without waiting: most
                // often nothing holds a lease. Where a holder does, that
                // open started the system's request to it, and the open is
                // made again as a plain open waits: until the holder gives
                // the lease up (the system counts the waiting open as one of
                // the file's, so that the holder cannot take a new lease
                // meanwhile), at most the system's lease break time.
                Observe("path");
                const std::string held = DescriptorName(path);
                const int nOpenFlags = nFlags & ~(O_CREAT | O_EXCL | O_NOFOLLOW);
                int fd = ::open(held.c_str(), nOpenFlags | O_NONBLOCK);
                if (fd >= 0) {
                    AsOpened(fd, nFlags);
                } else if (errno == EWOULDBLOCK && !(nFlags & O_NONBLOCK)) {
                    do
                        fd = ::open(held.c_str(), nOpenFlags);
                    while (fd < 0 && errno == EINTR);
                }
                const int err = errno;
                ::close(path);
                if (fd >= 0) {
                    // Whether the name still leads to that file once the
                    // open went through: where it was removed, or another
                    // file was put there meanwhile, the name is looked at
                    // anew (a FIFO is refused at once).
                    struct stat opened, now;
                    if (::fstat(fd, &opened) == 0 &&
                        ::fstatat(nFolder, pszName, &now, (nFlags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
                        now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
                        return fd;
                    ::close(fd);
                    continue;
                }
                // No /proc: the name is opened without waiting instead.
                if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
                    return OpenRegularFileByName(nFolder, pszName, nFlags, nMode, ppszKind);
                errno = err;
                if (errno != ENOENT)
                    NoteKindAt(nFolder, pszName, ppszKind);
                return -1;
            }
        }
        // Nothing lies at the name: the file is made as open(2) makes it,
        // without waiting on anything another process put there meanwhile.
        const int fd = ::openat(nFolder, pszName, nFlags | O_NONBLOCK, static_cast<mode_t>(nMode));
        if (fd < 0) {
            if (errno == EWOULDBLOCK && !(nFlags & O_NONBLOCK))
                continue;  // a leased file put there meanwhile: waited for above
            if (errno != ENOENT && errno != EEXIST)
                NoteKindAt(nFolder, pszName, ppszKind);
            return -1;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            CloseKeepingErrno(fd);
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            *ppszKind = KindOf(st.st_mode);
            errno = ENXIO;
            return -1;
        }
        AsOpened(fd, nFlags);
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

// ---- names through shared folders -----------------------------------------------

const char* const kSharedLinkReason =
    "a symbolic link of another user in a shared folder (one like /tmp), which the system would not follow";

namespace {

// Whether a symbolic link (found as link) in the folder held open as nFolder
// may be followed: anywhere but in a sticky folder that others may write;
// there only where it belongs to the process's effective user or to the
// folder's owner.
bool MayFollowLink(int nFolder, const struct stat& link)
{
    struct stat folder;
    if (::fstat(nFolder, &folder) != 0)
        return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The parts of a name, in the order they are walked, the last one first (a
// stack); a name ending in "/" ends in ".".
void PushParts(const std::string& path, std::vector<std::string>& parts)
{
    std::vector<std::string> found;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            found.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    if (!path.empty() && path.back() == '/')
        found.push_back(".");
    parts.insert(parts.end(), found.rbegin(), found.rend());
}

}  // namespace

int OpenFolderOfName(const std::string& strFileSystemPath, bool bFollowLast, std::string& strLast,
                     std::string* pStrFolder, bool* pbRefusedLink)
{
    if (pbRefusedLink)
        *pbRefusedLink = false;
    strLast.clear();
    if (strFileSystemPath.empty()) {
        errno = ENOENT;
        return -1;
    }
    // The folder reached so far (held, and its name with every link
    // resolved), and the parts still to walk.
    const bool bAbsolute = strFileSystemPath[0] == '/';
    int dir = ::open(bAbsolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    std::string folder = "/";
    if (!bAbsolute && pStrFolder) {
        std::vector<char> buf(PATH_MAX + 1);
        if (::getcwd(buf.data(), buf.size()))
            folder = buf.data();
    }
    const auto moveTo = [&](int next, const std::string& part) {
        ::close(dir);
        dir = next;
        if (part == "/")
            folder = "/";
        else if (part == "..")
            folder = FolderOfPath(folder);
        else
            folder += (folder == "/" ? "" : "/") + part;
    };
    const auto fail = [&](int err) {
        ::close(dir);
        errno = err;
        return -1;
    };
    std::vector<std::string> parts;
    PushParts(strFileSystemPath, parts);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.back();
        parts.pop_back();
        const bool bLast = parts.empty();
        if (part == "." || part == "..") {
            if (bLast)
                return fail(EISDIR);
            if (part == "..") {
                const int next = ::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (next < 0)
                    return fail(errno);
                moveTo(next, part);
            }
            continue;
        }
        if (bLast && !bFollowLast) {
            strLast = part;
            break;
        }
        struct stat st;
        if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (bLast && errno == ENOENT) {
                strLast = part;  // a file to be made
                break;
            }
            return fail(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (!MayFollowLink(dir, st)) {
                if (pbRefusedLink)
                    *pbRefusedLink = true;
                return fail(EACCES);
            }
            if (++links > 40)
                return fail(ELOOP);
            std::vector<char> buf(PATH_MAX + 1);
            const ssize_t n = ::readlinkat(dir, part.c_str(), buf.data(), buf.size() - 1);
            if (n < 0 && errno == EINVAL) {
                // No longer a link (another was put at the name since it
                // was looked at): looked at again.
                parts.push_back(part);
                continue;
            }
            if (n <= 0)
                return fail(n == 0 ? ENOENT : errno);
            const std::string target(buf.data(), static_cast<size_t>(n));
            if (target[0] == '/') {
                const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0)
                    return fail(errno);
                moveTo(root, "/");
            }
            PushParts(target, parts);
            continue;
        }
        if (bLast) {
            strLast = part;
            break;
        }
        // A folder: opened without following a link (one put there since it
        // was looked at is looked at again).
        const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat again;
            if (errno == ENOTDIR && ++links <= 40 && ::fstatat(dir, part.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(again.st_mode)) {
                parts.push_back(part);
                continue;
            }
            return fail(errno);
        }
        moveTo(next, part);
    }
    if (strLast.empty())
        return fail(EISDIR);
    if (pStrFolder)
        *pStrFolder = folder;
    return dir;
}

}  // namespace tv
