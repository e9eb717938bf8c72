#include "afx/DataSourceFiles.h"

#include "afx/TextUtf8.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tv {

namespace {

// A registered file: its name, and the file it named when it was
// registered (the data source's connections go on using that one should
// another file be renamed over the name).
struct Registered {
    std::string path;
    bool bKnown = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

std::mutex g_lock;
std::map<unsigned long long, Registered> g_files;
unsigned long long g_nLastKey = 0;
// Most programs have no data source file open: a check then looks no further.
std::atomic<size_t> g_nFiles{0};

// -1 with errno kDataSourceFileErrno for a refused name.
int Refused()
{
    errno = kDataSourceFileErrno;
    return -1;
}

// The names SQLite keeps beside a database file.
const char* const kCompanions[] = {"", "-wal", "-shm", "-journal"};

std::string LastName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

bool Reaches(const Registered& r, bool bExists, const struct stat& candidate, const std::string& strFolder,
             const std::string& strLast)
{
    if (bExists && r.bKnown && candidate.st_dev == r.dev && candidate.st_ino == r.ino)
        return true;
    const std::string file = ResolvedPath(r.path);
    const std::string last = LastName(file);
    struct stat folder, other;
    const bool bFolder = !bExists && ::stat(FolderOfPath(file).c_str(), &folder) == 0 &&
                         ::stat(strFolder.c_str(), &other) == 0 && SameFile(folder, other);
    for (const char* suffix : kCompanions) {
        if (bExists) {
            struct stat st;
            if (::stat((file + suffix).c_str(), &st) == 0 && SameFile(st, candidate))
                return true;
        } else if (bFolder && strLast == last + suffix) {
            return true;
        }
    }
    return false;
}


// Whether a file found by stat is one an open data source uses, or (for a
// name that reaches no file) whether a file made as strLast in strFolder
// would be one. The data source's file in *pStrFile when it is.
bool AnyReaches(bool bExists, const struct stat& candidate, const std::string& strFolder, const std::string& strLast,
                std::string* pStrFile)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& entry : g_files) {
        if (Reaches(entry.second, bExists, candidate, strFolder, strLast)) {
            if (pStrFile)
                *pStrFile = entry.second.path;
            return true;
        }
    }
    return false;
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

int OpenChecked(const std::string& path, int nFlags, unsigned int nMode, bool bStored)
{
    nFlags |= O_CLOEXEC;
    // A program with no data source file open: nothing to keep clear of.
    if (!bStored && g_nFiles.load(std::memory_order_relaxed) == 0)
        return ::open(path.c_str(), nFlags, static_cast<mode_t>(nMode));
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    for (int attempt = 0;; ++attempt) {
        const int named = OpenPath(path, bStored);
        if (named >= 0) {
            struct stat st;
            if (::fstat(named, &st) != 0) {
                const int err = errno;
                ::close(named);
                errno = err;
                return -1;
            }
            if (AnyReaches(true, st, std::string(), std::string(), nullptr)) {
                ::close(named);
                return Refused();
            }
            if ((nFlags & O_CREAT) && (nFlags & O_EXCL)) {
                ::close(named);
                errno = EEXIST;
                return -1;
            }
            // Opened through the descriptor: the very file checked.
            const std::string self = "/proc/self/fd/" + std::to_string(named);
            const int fd = ::open(self.c_str(), nFlags & ~(O_CREAT | O_EXCL));
            const int err = errno;
            const bool bByName = fd < 0 && (err == EMFILE || err == ENFILE ||
                                            (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0));
            ::close(named);
            if (!bByName) {
                errno = err;
                return fd;
            }
            // No /proc mounted, or no descriptor left beside the one that
            // names the file (a process at its limit still opens what one
            // descriptor opens): the name again, with the naming descriptor
            // closed. Should the name reach another file now, that one is
            // checked in turn; one that an open data source uses keeps the
            // descriptor (closing it would drop the data source's locks),
            // and the open is refused.
            const int again = ::open(path.c_str(), nFlags & ~(O_CREAT | O_EXCL));
            struct stat now;
            if (again >= 0 && ::fstat(again, &now) == 0 && (now.st_dev != st.st_dev || now.st_ino != st.st_ino) &&
                AnyReaches(true, now, std::string(), std::string(), nullptr))
                return Refused();
            return again;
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
        // Made only where nothing lies yet; a file that appeared meanwhile
        // is checked as any other. A name that ends in a symbolic link to
        // nothing makes the file the link names (checked above by the name
        // the link leads to).
        const bool bExclusive = (nFlags & O_EXCL) != 0 || attempt < 2;
        const int fd = ::open(path.c_str(), nFlags | (bExclusive ? O_EXCL : 0), static_cast<mode_t>(nMode));
        if (fd >= 0 || errno != EEXIST || (nFlags & O_EXCL))
            return fd;
    }
}

}  // namespace

unsigned long long RegisterDataSourceFile(const std::string& strFileSystemPath)
{
    if (strFileSystemPath.empty())
        return 0;
    Registered r;
    r.path = strFileSystemPath;
    struct stat st;
    if (::stat(strFileSystemPath.c_str(), &st) == 0) {
        r.bKnown = true;
        r.dev = st.st_dev;
        r.ino = st.st_ino;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    const unsigned long long key = ++g_nLastKey;
    g_files.emplace(key, std::move(r));
    g_nFiles.store(g_files.size(), std::memory_order_relaxed);
    return key;
}

void UnregisterDataSourceFile(unsigned long long nKey)
{
    if (nKey == 0)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    g_files.erase(nKey);
    g_nFiles.store(g_files.size(), std::memory_order_relaxed);
}

bool ReachesDataSourceFile(const std::string& strFileSystemPath, std::string* pStrFile)
{
    if (g_nFiles.load(std::memory_order_relaxed) == 0 || strFileSystemPath.empty())
        return false;
    struct stat candidate;
    const bool bExists = ::stat(strFileSystemPath.c_str(), &candidate) == 0;
    // A name that reaches no file now: the file a write would make under it.
    const std::string final = bExists ? strFileSystemPath : FinalName(strFileSystemPath);
    return AnyReaches(bExists, candidate, FolderOfPath(final), LastName(final), pStrFile);
}

const char* const kDataSourceFileReason = "a file an open data source of this program uses";

int OpenFileChecked(const std::string& strFileSystemPath, int nFlags, unsigned int nMode)
{
    return OpenChecked(strFileSystemPath, nFlags, nMode, false);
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
    if (IsRefusedStoredName(strFileSystemPath)) {
        errno = EACCES;
        return -1;
    }
    return OpenChecked(strFileSystemPath, nFlags, 0, true);
}

FILE* FopenChecked(const std::string& strFileSystemPath, const char* pszMode)
{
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
    for (const char* p = pszMode + 1; *p; ++p) {
        if (*p == '+')
            flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        else if (*p == 'x')
            flags |= O_EXCL;
    }
    const int fd = OpenFileChecked(strFileSystemPath, flags);
    if (fd < 0)
        return nullptr;
    // The file is truncated already; the stream takes the descriptor.
    std::string mode(1, pszMode[0] == 'w' ? 'r' : pszMode[0]);
    if (flags & O_RDWR)
        mode += '+';
    else if (pszMode[0] == 'w')
        mode = "w";
    FILE* f = ::fdopen(fd, mode.c_str());
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

}  // namespace tv
