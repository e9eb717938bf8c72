// The files GDAL opens by name for the readers of tvimgio, opened through
// the platform's checked open: GDAL reads them under "/vsitvfile" followed
// by their absolute name, and a handler of that prefix does every open,
// listing and look at a file as the system would, except that it opens no
// file an open data source of the program uses (closing a descriptor of
// such a file would drop the data source's locks on it).
#include "tvimgio/GdalDrivers.h"
#include "tvimgio/VsiReadAhead.h"

#include "afx/DataSourceFiles.h"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace tv {

namespace {

const char kPrefix[] = "/vsitvfile";

// The file system's name of a name as GDAL hands it to the handler (with
// or without the prefix): an absolute name; empty for any other.
std::string Unprefixed(const char* pszName)
{
    if (!pszName)
        return std::string();
    if (std::strncmp(pszName, kPrefix, sizeof kPrefix - 1) == 0 && pszName[sizeof kPrefix - 1] == '/')
        pszName += sizeof kPrefix - 1;
    return *pszName == '/' ? std::string(pszName) : std::string();
}

// An open file: its descriptor, the position GDAL reads and writes at, and
// the bytes read ahead (as the standard streams GDAL uses for other files
// read ahead).
struct Handle {
    int fd = -1;
    bool append = false;
    bool eof = false;
    vsi_l_offset pos = 0;
    ReadAhead ahead{64 << 10};
};

Handle* AsHandle(void* p) { return static_cast<Handle*>(p); }

int StatFile(void*, const char* pszName, VSIStatBufL* pStat, int)
{
    const std::string path = Unprefixed(pszName);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return ::stat64(path.c_str(), pStat);
}

char** ReadDir(void*, const char* pszName, int nMaxFiles)
{
    const std::string path = Unprefixed(pszName);
    DIR* d = path.empty() ? nullptr : ::opendir(path.c_str());
    if (!d)
        return nullptr;
    CPLStringList names;
    while (const dirent* e = ::readdir(d)) {
        names.AddString(e->d_name);
        if (nMaxFiles > 0 && names.Count() >= nMaxFiles)
            break;
    }
    ::closedir(d);
    return names.StealList();
}

void* OpenFile(void*, const char* pszName, const char* pszAccess)
{
    const std::string path = Unprefixed(pszName);
    if (path.empty() || !pszAccess) {
        errno = ENOENT;
        return nullptr;
    }
    int flags;
    switch (pszAccess[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    if (std::strchr(pszAccess, '+'))
        flags = (flags & ~O_WRONLY) | O_RDWR;
    // The descriptor is not opened for appending: pwrite would write at the
    // end whatever the position. Writes of an append handle go to the end.
    const bool append = (flags & O_APPEND) != 0;
    flags &= ~O_APPEND;
    Handle* h = new (std::nothrow) Handle;
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->append = append;
    h->fd = OpenFileChecked(path, flags);
    if (h->fd < 0) {
        const int err = errno;
        delete h;
        errno = err;
        return nullptr;
    }
    return h;
}

vsi_l_offset Tell(void* p) { return AsHandle(p)->pos; }

int Seek(void* p, vsi_l_offset nOffset, int nWhence)
{
    Handle* h = AsHandle(p);
    h->eof = false;
    vsi_l_offset base = 0;
    if (nWhence == SEEK_CUR) {
        base = h->pos;
    } else if (nWhence == SEEK_END) {
        struct stat st;
        if (::fstat(h->fd, &st) != 0)
            return -1;
        base = static_cast<vsi_l_offset>(st.st_size);
    } else if (nWhence != SEEK_SET) {
        return -1;
    }
    if (base + nOffset > static_cast<vsi_l_offset>(LLONG_MAX))
        return -1;
    h->pos = base + nOffset;
    return 0;
}

size_t Read(void* p, void* pBuffer, size_t nSize, size_t nCount)
{
    Handle* h = AsHandle(p);
    const size_t want = ItemBytes(nSize, nCount);
    if (want == 0)
        return 0;
    const size_t got = h->ahead.Read(h->fd, h->pos, static_cast<char*>(pBuffer), want);
    if (got < want)
        h->eof = true;
    return got / nSize;
}

int Eof(void* p) { return AsHandle(p)->eof ? 1 : 0; }

size_t Write(void* p, const void* pBuffer, size_t nSize, size_t nCount)
{
    Handle* h = AsHandle(p);
    const size_t want = ItemBytes(nSize, nCount);
    if (want == 0)
        return 0;
    h->ahead.Forget();
    size_t done = 0;
    const char* in = static_cast<const char*>(pBuffer);
    if (h->append) {
        // Every write lands at the end, wherever the position stood.
        struct stat st;
        if (::fstat(h->fd, &st) != 0)
            return 0;
        h->pos = static_cast<vsi_l_offset>(st.st_size);
    }
    while (done < want) {
        const ssize_t n = ::pwrite(h->fd, in + done, want - done, static_cast<off_t>(h->pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    h->pos += done;
    return done / nSize;
}

int Flush(void*) { return 0; }

int Truncate(void* p, vsi_l_offset nSize)
{
    AsHandle(p)->ahead.Forget();
    return nSize > static_cast<vsi_l_offset>(LLONG_MAX) || ::ftruncate(AsHandle(p)->fd, static_cast<off_t>(nSize)) != 0
               ? -1
               : 0;
}

int Close(void* p)
{
    Handle* h = AsHandle(p);
    const int rc = CloseChecked(h->fd);
    delete h;
    return rc == 0 ? 0 : -1;
}

// Removing or renaming a file an open data source uses is refused as
// opening it is.
int Unlink(void*, const char* pszName)
{
    const std::string path = Unprefixed(pszName);
    if (path.empty() || ReachesDataSourceFile(path))
        return -1;
    return ::unlink(path.c_str());
}

int Rename(void*, const char* pszOld, const char* pszNew)
{
    const std::string from = Unprefixed(pszOld), to = Unprefixed(pszNew);
    if (from.empty() || to.empty() || ReachesDataSourceFile(from) || ReachesDataSourceFile(to))
        return -1;
    return ::rename(from.c_str(), to.c_str());
}

int Mkdir(void*, const char* pszName, long nMode)
{
    const std::string path = Unprefixed(pszName);
    return path.empty() ? -1 : ::mkdir(path.c_str(), static_cast<mode_t>(nMode));
}

int Rmdir(void*, const char* pszName)
{
    const std::string path = Unprefixed(pszName);
    return path.empty() ? -1 : ::rmdir(path.c_str());
}

void InstallHandler()
{
    static std::once_flag once;
    std::call_once(once, []() {
        // Kept for the life of the process.
        static VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
        cb->stat = StatFile;
        cb->unlink = Unlink;
        cb->rename = Rename;
        cb->mkdir = Mkdir;
        cb->rmdir = Rmdir;
        cb->read_dir = ReadDir;
        cb->open = OpenFile;
        cb->tell = Tell;
        cb->seek = Seek;
        cb->read = Read;
        cb->eof = Eof;
        cb->write = Write;
        cb->flush = Flush;
        cb->truncate = Truncate;
        cb->close = Close;
        VSIInstallPluginHandler(kPrefix, cb);
    });
}

}  // namespace

std::string CheckedGdalName(const std::string& strFileSystemPath)
{
    InstallHandler();
    std::string path = strFileSystemPath;
    if (path.empty() || path[0] != '/') {
        std::vector<char> buf(PATH_MAX + 1);
        if (!::getcwd(buf.data(), buf.size()))
            return std::string();  // no file GDAL can open
        path = std::string(buf.data()) + "/" + path;
    }
    return kPrefix + path;
}

}  // namespace tv
