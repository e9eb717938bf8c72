#include "afx/DataSourceFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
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

// The names SQLite keeps beside a database file.
const char* const kCompanions[] = {"", "-wal", "-shm", "-journal"};

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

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
        path = !target.empty() && target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    return path;
}

// The file a registered name stands for, as SQLite resolves it (its
// symbolic links followed): SQLite keeps its log and journal beside that.
std::string Resolved(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string out(real);
    std::free(real);
    return out;
}

bool Reaches(const Registered& r, bool bExists, const struct stat& candidate, const std::string& strFolder,
             const std::string& strLast)
{
    if (bExists && r.bKnown && candidate.st_dev == r.dev && candidate.st_ino == r.ino)
        return true;
    const std::string file = Resolved(r.path);
    const std::string last = LastName(file);
    struct stat folder, other;
    const bool bFolder = !bExists && ::stat(FolderOf(file).c_str(), &folder) == 0 &&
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
    const std::string folder = FolderOf(final), last = LastName(final);
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& entry : g_files) {
        if (Reaches(entry.second, bExists, candidate, folder, last)) {
            if (pStrFile)
                *pStrFile = entry.second.path;
            return true;
        }
    }
    return false;
}

}  // namespace tv
