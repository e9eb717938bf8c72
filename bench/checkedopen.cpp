// What the library's checked opens cost while data sources are open.
//
// Every file the library opens by a name goes through a check that refuses a
// name reaching a file one of the program's open data sources uses
// (afx/DataSourceFiles.h). The check keeps those files by identity, so that
// an open costs about what an open without the check costs, whatever the
// number of open data sources. Each row opens and closes an ordinary small
// file (no data source's) with 0, 1, 50 and 200 data sources open (real
// SQLite data source files, opened read-write before the timing and kept
// open throughout it):
//  - cfile: a CFile opened for reading and closed (the open looks at the
//    file with fstat, as CFile does);
//  - fopen: tv::OpenFile(name, "rb") and fclose;
//  - openread: tv::OpenFileChecked(name, O_RDONLY) and tv::CloseChecked;
//  - openwrite: the same for writing an existing file (O_WRONLY | O_CREAT |
//    O_TRUNC);
//  - image: a small GeoTIFF opened and closed through CImgFileTiff, whose
//    GDAL opens the file and looks for its side files through the checked
//    handler.
// The rows are named "<what>/dsNNN", NNN being the number of open data
// sources. Each compares the library's open (tvcore) with
//  - unchecked: the same open without any check (open and close, fopen and
//    fclose, GDALOpenEx of the plain name);
//  - previous: the check as the library had it before it kept the files by
//    identity (namespace previous_check below): under one lock, every open
//    data source's names looked at for every open (a realpath and up to four
//    stat calls per data source), the same data source files registered
//    with it. The image row opens the file through a GDAL handler of the
//    same kind as the library's that checks with it.
// The data source files and the files opened lie in two folders of their
// own under the temporary folder (so that GDAL's listing of the image's
// folder does not grow with the data sources), made before the timing and
// removed at the end. Quick mode (TVBENCH_QUICK=1) changes nothing: the
// set-up takes a second or two.
#include "BenchReport.h"
#include "RasterBench.h"
#include "afx/DataSourceFiles.h"
#include "afx/File.h"
#include "afx/TextUtf8.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvimgio/ImgFileTiff.h"

#include <benchmark/benchmark.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// The previous check of the checked opens, as the library had it: a list of
// the registered data source files, each looked at by its names for every
// open. Kept here only, to compare with.
namespace previous_check {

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

// -1 with errno tv::kDataSourceFileErrno for a refused name.
int Refused()
{
    errno = tv::kDataSourceFileErrno;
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
        path = !target.empty() && target[0] == '/' ? target : tv::FolderOfPath(path) + "/" + target;
    }
    return path;
}

bool Reaches(const Registered& r, bool bExists, const struct stat& candidate, const std::string& strFolder,
             const std::string& strLast)
{
    if (bExists && r.bKnown && candidate.st_dev == r.dev && candidate.st_ino == r.ino)
        return true;
    const std::string file = tv::ResolvedPath(r.path);
    const std::string last = LastName(file);
    struct stat folder, other;
    const bool bFolder = !bExists && ::stat(tv::FolderOfPath(file).c_str(), &folder) == 0 &&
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

size_t RegisteredCount() { return g_nFiles.load(std::memory_order_relaxed); }

bool ReachesDataSourceFile(const std::string& strFileSystemPath, std::string* pStrFile = nullptr)
{
    if (g_nFiles.load(std::memory_order_relaxed) == 0 || strFileSystemPath.empty())
        return false;
    struct stat candidate;
    const bool bExists = ::stat(strFileSystemPath.c_str(), &candidate) == 0;
    // A name that reaches no file now: the file a write would make under it.
    const std::string final = bExists ? strFileSystemPath : FinalName(strFileSystemPath);
    return AnyReaches(bExists, candidate, tv::FolderOfPath(final), LastName(final), pStrFile);
}

// The checked open of a name given to the library (names read from a store
// took another way, not compared here). Closed with close(2).
int OpenFileChecked(const std::string& path, int nFlags, unsigned int nMode = 0666)
{
    nFlags |= O_CLOEXEC;
    // A program with no data source file open: nothing to keep clear of.
    if (g_nFiles.load(std::memory_order_relaxed) == 0)
        return ::open(path.c_str(), nFlags, static_cast<mode_t>(nMode));
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    for (int attempt = 0;; ++attempt) {
        // A descriptor that only names the file: it holds no lock and drops
        // none when closed.
        const int named = ::open(path.c_str(), O_PATH | O_CLOEXEC);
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
            // No /proc mounted, or no descriptor left beside the naming one:
            // the name again, checked again should it reach another file now.
            const int again = ::open(path.c_str(), nFlags & ~(O_CREAT | O_EXCL));
            struct stat now;
            if (again >= 0 && ::fstat(again, &now) == 0 && (now.st_dev != st.st_dev || now.st_ino != st.st_ino) &&
                AnyReaches(true, now, std::string(), std::string(), nullptr))
                return Refused();
            return again;
        }
        if (errno != ENOENT)
            return -1;
        // No file under the name: where a file made under it would lie.
        if (ReachesDataSourceFile(path))
            return Refused();
        if (!(nFlags & O_CREAT)) {
            errno = ENOENT;
            return -1;
        }
        // Made only where nothing lies yet; a file that appeared meanwhile
        // is checked as any other.
        const bool bExclusive = (nFlags & O_EXCL) != 0 || attempt < 2;
        const int fd = ::open(path.c_str(), nFlags | (bExclusive ? O_EXCL : 0), static_cast<mode_t>(nMode));
        if (fd >= 0 || errno != EEXIST || (nFlags & O_EXCL))
            return fd;
    }
}

// fopen by name through OpenFileChecked: a stream of fdopen, closed with
// fclose.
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

// ---- GDAL's files through this check ----------------------------------------------
// A handler of GDAL's file names under kGdalPrefix, of the same kind as the
// library's (tvimgio/GdalCheckedFiles.cpp: reads at the handle's position
// through 64 KiB read ahead, listings and looks as the system gives them),
// that opens every file through this check.
const char kGdalPrefix[] = "/vsitvprevious";

namespace {

std::string Unprefixed(const char* pszName)
{
    if (!pszName)
        return std::string();
    if (std::strncmp(pszName, kGdalPrefix, sizeof kGdalPrefix - 1) == 0 && pszName[sizeof kGdalPrefix - 1] == '/')
        pszName += sizeof kGdalPrefix - 1;
    return *pszName == '/' ? std::string(pszName) : std::string();
}

struct Handle {
    int fd = -1;
    bool eof = false;
    vsi_l_offset pos = 0;
    std::vector<char> ahead;
    vsi_l_offset aheadAt = 0;
    size_t aheadLen = 0;
};

const size_t kAhead = 64 << 10;

Handle* AsHandle(void* p) { return static_cast<Handle*>(p); }

size_t ReadAt(int fd, char* p, size_t n, vsi_l_offset at)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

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
    // Reading only: the benchmark reads images.
    if (path.empty() || !pszAccess || pszAccess[0] != 'r' || std::strchr(pszAccess, '+')) {
        errno = path.empty() ? ENOENT : EACCES;
        return nullptr;
    }
    auto h = std::make_unique<Handle>();
    h->fd = OpenFileChecked(path, O_RDONLY);
    return h->fd < 0 ? nullptr : h.release();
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
    h->pos = base + nOffset;
    return 0;
}

size_t Read(void* p, void* pBuffer, size_t nSize, size_t nCount)
{
    Handle* h = AsHandle(p);
    const size_t want = nSize * nCount;
    if (want == 0)
        return 0;
    char* out = static_cast<char*>(pBuffer);
    size_t got = 0;
    // Take what was read ahead, read the rest.
    const auto fromAhead = [&]() {
        if (h->pos < h->aheadAt || h->pos - h->aheadAt >= h->aheadLen)
            return;
        const size_t off = static_cast<size_t>(h->pos - h->aheadAt);
        const size_t n = std::min(want - got, h->aheadLen - off);
        std::memcpy(out + got, h->ahead.data() + off, n);
        got += n;
        h->pos += n;
    };
    fromAhead();
    if (got < want && want - got < kAhead) {
        h->ahead.resize(kAhead);
        h->aheadAt = h->pos;
        h->aheadLen = ReadAt(h->fd, h->ahead.data(), kAhead, h->pos);
        fromAhead();
    }
    if (got < want) {
        const size_t n = ReadAt(h->fd, out + got, want - got, h->pos);
        got += n;
        h->pos += n;
    }
    if (got < want)
        h->eof = true;
    return got / nSize;
}

int Eof(void* p) { return AsHandle(p)->eof ? 1 : 0; }

int Close(void* p)
{
    Handle* h = AsHandle(p);
    const int rc = ::close(h->fd);
    delete h;
    return rc == 0 ? 0 : -1;
}

}  // namespace

void InstallGdalHandler()
{
    static std::once_flag once;
    std::call_once(once, []() {
        static VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
        cb->stat = StatFile;
        cb->read_dir = ReadDir;
        cb->open = OpenFile;
        cb->tell = Tell;
        cb->seek = Seek;
        cb->read = Read;
        cb->eof = Eof;
        cb->close = Close;
        VSIInstallPluginHandler(kGdalPrefix, cb);
    });
}

}  // namespace previous_check

namespace {

namespace fs = std::filesystem;

// The numbers of open data sources of the rows.
const int kCounts[] = {0, 1, 50, 200};
const int kMostSources = 200;

// The folders and files, made once.
struct Files {
    std::string error;
    fs::path sources;             // the data source files
    std::vector<std::string> dataSources;
    std::string plain;            // an ordinary small file, read
    std::string written;          // an ordinary file, written
    std::string image;            // a small GeoTIFF
};

Files& TheFiles()
{
    static Files files;
    return files;
}

// A GeoTIFF of one band of 64 × 64 bytes, as GDAL writes it by default
// (in strips), with a geotransform.
bool WriteImage(const std::string& path)
{
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDatasetH ds = driver ? GDALCreate(driver, path.c_str(), 64, 64, 1, GDT_Byte, nullptr) : nullptr;
    if (!ds)
        return false;
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    std::vector<unsigned char> cells(64 * 64);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<unsigned char>((i * 7) % 251);
    const bool ok = GDALSetGeoTransform(ds, gt) == CE_None &&
                    GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 64, 64, cells.data(), 64, 64, GDT_Byte,
                                 0, 0) == CE_None;
    GDALClose(ds);
    return ok;
}

bool MakeFiles(Files& f)
{
    const fs::path root = tvbench::ScratchFolder("checkedopen");
    f.sources = root / "sources";
    const fs::path others = root / "files";
    fs::create_directories(f.sources);
    fs::create_directories(others);
    f.plain = (others / "plain.dat").string();
    f.written = (others / "written.dat").string();
    f.image = (others / "image.tif").string();
    {
        std::vector<char> bytes(4096, 'x');
        std::FILE* out = std::fopen(f.plain.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
            f.error = "cannot write the ordinary file";
            return false;
        }
        out = std::fopen(f.written.c_str(), "wb");
        if (!out || std::fclose(out) != 0) {
            f.error = "cannot write the file to be written";
            return false;
        }
    }
    if (!WriteImage(f.image)) {
        f.error = "cannot write the image";
        return false;
    }
    // One data source file made by the engine, copied for the others.
    const std::string first = (f.sources / "source000.tvdb").string();
    {
        CTvSqliteDataSource src;
        if (!src.Create(CString(first.c_str()), 0, CString())) {
            f.error = "cannot create a data source";
            return false;
        }
        src.Close();
    }
    f.dataSources.push_back(first);
    for (int i = 1; i < kMostSources; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "source%03d.tvdb", i);
        const fs::path copy = f.sources / name;
        std::error_code ec;
        if (!fs::copy_file(first, copy, ec)) {
            f.error = "cannot copy a data source file";
            return false;
        }
        f.dataSources.push_back(copy.string());
    }
    return true;
}

// The data sources open now, each registered with the previous check too.
struct OpenSource {
    std::unique_ptr<CTvSqliteDataSource> src;
    unsigned long long previousKey = 0;
};
std::vector<OpenSource> g_open;

void CloseSource(OpenSource& s)
{
    previous_check::UnregisterDataSourceFile(s.previousKey);
    s.src->Close();
}

void CloseAllSources()
{
    while (!g_open.empty()) {
        CloseSource(g_open.back());
        g_open.pop_back();
    }
}

// Whether the n data sources are open, each seen by both checks, and the
// files the rows open are none of theirs (both checks let them pass, and
// refuse a data source's file).
bool SourcesStandOpen(size_t n, const std::string& target, std::string& error)
{
    const Files& f = TheFiles();
    if (g_open.size() != n || previous_check::RegisteredCount() != n) {
        error = "not as many data sources open as the row says";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // The previous check looks at the first and the last only: a look
        // of it costs as much as all its registrations.
        const bool bEnds = i == 0 || i + 1 == n;
        if (!g_open[i].src->IsOpen() || !tv::ReachesDataSourceFile(f.dataSources[i]) ||
            (bEnds && !previous_check::ReachesDataSourceFile(f.dataSources[i]))) {
            error = "a data source is not open, or not seen by a check";
            return false;
        }
    }
    if (tv::ReachesDataSourceFile(target) || previous_check::ReachesDataSourceFile(target)) {
        error = "the file opened is taken for a data source's";
        return false;
    }
    if (n > 0) {
        const int fd = tv::OpenFileChecked(f.dataSources[n - 1], O_RDONLY);
        const int ours = errno;
        const int prev = previous_check::OpenFileChecked(f.dataSources[n - 1], O_RDONLY);
        const int theirs = errno;
        // Closed through the library, should a check have let one pass: it
        // keeps the data source's locks.
        if (fd >= 0)
            tv::CloseChecked(fd);
        if (prev >= 0)
            tv::CloseChecked(prev);
        if (fd >= 0 || prev >= 0 || ours != tv::kDataSourceFileErrno || theirs != tv::kDataSourceFileErrno) {
            error = "a check does not refuse a data source's file";
            return false;
        }
    }
    return true;
}

// Opens or closes data sources until n are open (outside the timing), and
// checks that they stand open.
bool HaveSources(size_t n, const std::string& target, std::string& error)
{
    Files& f = TheFiles();
    if (!f.error.empty()) {
        error = f.error;
        return false;
    }
    while (g_open.size() > n) {
        CloseSource(g_open.back());
        g_open.pop_back();
    }
    while (g_open.size() < n) {
        const std::string& path = f.dataSources[g_open.size()];
        OpenSource s;
        s.src = std::make_unique<CTvSqliteDataSource>();
        if (!s.src->Open(CString(path.c_str()), 0, CString())) {
            error = "cannot open a data source";
            return false;
        }
        s.previousKey = previous_check::RegisterDataSourceFile(path);
        g_open.push_back(std::move(s));
    }
    return SourcesStandOpen(n, target, error);
}

// Runs the timed loop with n data sources open; body opens and closes the
// file once, false when the open fails.
template <class Body>
void Run(benchmark::State& st, size_t n, const std::string& target, Body body)
{
    std::string error;
    if (!HaveSources(n, target, error) || !body()) {
        st.SkipWithError(error.empty() ? "the open fails" : error.c_str());
        return;
    }
    for (auto _ : st) {
        if (!body()) {
            st.SkipWithError("the open fails");
            break;
        }
    }
    // Still open after the timing.
    if (!SourcesStandOpen(n, target, error))
        st.SkipWithError(error.c_str());
}

// ---- cfile: a CFile opened for reading and closed ----------------------------------
void CFileOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    CFile file;
    Run(st, n, name, [&]() {
        if (!file.Open(name.c_str(), CFile::modeRead))
            return false;
        file.Close();
        return true;
    });
}

void CFileUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = std::fopen(tv::FileSystemPath(name.c_str()).c_str(), "rb");
        if (!f)
            return false;
        struct stat info;
        benchmark::DoNotOptimize(::fstat(fileno(f), &info));
        std::fclose(f);
        return true;
    });
}

void CFilePrevious(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = previous_check::FopenChecked(tv::FileSystemPath(name.c_str()), "rb");
        if (!f)
            return false;
        struct stat info;
        benchmark::DoNotOptimize(::fstat(fileno(f), &info));
        std::fclose(f);
        return true;
    });
}

// ---- fopen: tv::OpenFile(name, "rb") and fclose ------------------------------------
void FopenOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = tv::OpenFile(name.c_str(), "rb");
        if (!f)
            return false;
        std::fclose(f);
        return true;
    });
}

void FopenUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (!f)
            return false;
        std::fclose(f);
        return true;
    });
}

void FopenPrevious(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().plain;
    Run(st, n, name, [&]() {
        std::FILE* f = previous_check::FopenChecked(tv::FileSystemPath(name.c_str()), "rb");
        if (!f)
            return false;
        std::fclose(f);
        return true;
    });
}

// ---- openread, openwrite: a descriptor by name ---------------------------------------
const int kWrite = O_WRONLY | O_CREAT | O_TRUNC;

const std::string& DescriptorTarget(int nFlags) { return nFlags == O_RDONLY ? TheFiles().plain : TheFiles().written; }

void DescriptorOurs(benchmark::State& st, int nFlags, size_t n)
{
    const std::string& name = DescriptorTarget(nFlags);
    Run(st, n, name, [&]() {
        const int fd = tv::OpenFileChecked(name, nFlags);
        return fd >= 0 && tv::CloseChecked(fd) == 0;
    });
}

void DescriptorUnchecked(benchmark::State& st, int nFlags, size_t n)
{
    const std::string& name = DescriptorTarget(nFlags);
    Run(st, n, name, [&]() {
        const int fd = ::open(name.c_str(), nFlags | O_CLOEXEC, 0666);
        return fd >= 0 && ::close(fd) == 0;
    });
}

void DescriptorPrevious(benchmark::State& st, int nFlags, size_t n)
{
    const std::string& name = DescriptorTarget(nFlags);
    Run(st, n, name, [&]() {
        const int fd = previous_check::OpenFileChecked(name, nFlags);
        return fd >= 0 && ::close(fd) == 0;
    });
}

// ---- image: a GeoTIFF opened and closed through GDAL -----------------------------------
const char* const kTiffOnly[] = {"GTiff", nullptr};

void ImageOurs(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().image;
    CImgFileTiff img;
    const CString file(name.c_str());
    Run(st, n, name, [&]() {
        if (!img.OpenForRead(file))
            return false;
        img.Close();
        return true;
    });
}

bool OpenGdal(const std::string& name)
{
    GDALDatasetH h = GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, kTiffOnly, nullptr, nullptr);
    if (!h)
        return false;
    GDALClose(h);
    return true;
}

void ImageUnchecked(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().image;
    Run(st, n, name, [&]() { return OpenGdal(name); });
}

void ImagePrevious(benchmark::State& st, size_t n)
{
    const std::string& name = TheFiles().image;
    previous_check::InstallGdalHandler();
    const std::string gdalName = previous_check::kGdalPrefix + name;
    Run(st, n, name, [&]() { return OpenGdal(gdalName); });
}

// Registers the row's implementation for each number of open data sources,
// as "<what>/dsNNN/<implementation>" (so that the rows sort by that number).
template <class Fn>
void Register(const char* pszWhat, const char* pszImpl, Fn fn)
{
    for (int n : kCounts) {
        char name[96];
        std::snprintf(name, sizeof name, "%s/ds%03d/%s", pszWhat, n, pszImpl);
        benchmark::RegisterBenchmark(name, [fn, n](benchmark::State& st) { fn(st, static_cast<size_t>(n)); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    MakeFiles(TheFiles());
    Register("cfile", "tvcore", CFileOurs);
    Register("cfile", "unchecked", CFileUnchecked);
    Register("cfile", "previous", CFilePrevious);
    Register("fopen", "tvcore", FopenOurs);
    Register("fopen", "unchecked", FopenUnchecked);
    Register("fopen", "previous", FopenPrevious);
    for (const int flags : {O_RDONLY, kWrite}) {
        const char* what = flags == O_RDONLY ? "openread" : "openwrite";
        Register(what, "tvcore", [flags](benchmark::State& st, size_t n) { DescriptorOurs(st, flags, n); });
        Register(what, "unchecked", [flags](benchmark::State& st, size_t n) { DescriptorUnchecked(st, flags, n); });
        Register(what, "previous", [flags](benchmark::State& st, size_t n) { DescriptorPrevious(st, flags, n); });
    }
    Register("image", "tvcore", ImageOurs);
    Register("image", "unchecked", ImageUnchecked);
    Register("image", "previous", ImagePrevious);
    const int rc = tvbench::RunWithRatios(argc, argv);
    CloseAllSources();
    std::error_code ec;
    fs::remove_all(tvbench::ScratchFolder("checkedopen"), ec);
    return rc;
}
