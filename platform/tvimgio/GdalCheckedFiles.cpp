// The files GDAL opens by name for the readers of tvimgio, opened through
// the platform's checked open: GDAL reads them under "/vsitvfile" followed
// by their absolute name, and a handler of that prefix does every open,
// listing and look at a file as the system would, except that it opens no
// file an open data source of the program uses (closing a descriptor of
// such a file would drop the data source's locks on it). A caller's name in
// one of GDAL's virtual file systems keeps its system, and the files of the
// file system that system reads go through the handler in the same way.
#include "tvimgio/GdalDrivers.h"
#include "tvimgio/VsiReadAhead.h"

#include "afx/DataSourceFiles.h"

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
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

// ---- names in GDAL's virtual file systems -----------------------------------
//
// A name the caller gives may be one of GDAL's virtual file systems
// ("/vsizip/archive.zip/image.tif"). Such a name is handed to GDAL with its
// system kept and every name of the file system in it (the archive, the
// compressed file, ...) put under the handler above, so that GDAL opens
// those files through the checked open as it opens a plain name's files:
// "/vsizip/a.zip/image.tif" is read as "/vsizip//vsitvfile/<working
// folder>/a.zip/image.tif". Only the text before the file system's name
// changes, so GDAL takes the name apart where it would have taken the
// caller's name apart (an archive's name ends where GDAL finds it).

// What a virtual file system makes of the rest of a name after its prefix.
enum class Rest {
    // An archive's name and a path in it: "a.zip/x.tif", "/vsi.../a.zip/x.tif"
    // or, in braces, "{name}/x.tif".
    Archive,
    // One file's name: "x.gz".
    File,
    // A range of a file's bytes: "offset[_size],name".
    SubFile,
    // Options and a file's name: "key=...,file=name", or the name alone.
    Crypt,
    // A description (XML) naming the files that make up the file.
    Sparse,
    // No file of the file system: memory, standard input and output, the
    // network (but for a file of HTTP headers a "/vsicurl?" name names).
    NoFile,
};

// GDAL's virtual file systems by the text a name of them begins with, and
// the prefix GDAL registers them under (a system GDAL lacks is no system:
// the name is a path of the file system, as GDAL takes it then).
struct System {
    const char* pszStart;
    const char* pszRegistered;
    Rest rest;
};
const System kSystems[] = {
    {"/vsizip/", "/vsizip/", Rest::Archive},
    {"/vsitar/", "/vsitar/", Rest::Archive},
    {"/vsigzip/", "/vsigzip/", Rest::File},
    {"/vsistdout_redirect/", "/vsistdout_redirect/", Rest::File},
    {"/vsisubfile/", "/vsisubfile/", Rest::SubFile},
    {"/vsicrypt/", "/vsicrypt/", Rest::Crypt},
    {"/vsisparse/", "/vsisparse/", Rest::Sparse},
    {"/vsimem/", "/vsimem/", Rest::NoFile},
    {"/vsistdin/", "/vsistdin/", Rest::NoFile},
    {"/vsistdin?", "/vsistdin?", Rest::NoFile},
    {"/vsistdout/", "/vsistdout/", Rest::NoFile},
    {"/vsicurl/", "/vsicurl/", Rest::NoFile},
    {"/vsicurl?", "/vsicurl/", Rest::NoFile},
    {"/vsicurl_streaming/", "/vsicurl_streaming/", Rest::NoFile},
    {"/vsis3/", "/vsis3/", Rest::NoFile},
    {"/vsis3_streaming/", "/vsis3_streaming/", Rest::NoFile},
    {"/vsigs/", "/vsigs/", Rest::NoFile},
    {"/vsigs_streaming/", "/vsigs_streaming/", Rest::NoFile},
    {"/vsiaz/", "/vsiaz/", Rest::NoFile},
    {"/vsiaz_streaming/", "/vsiaz_streaming/", Rest::NoFile},
    {"/vsiadls/", "/vsiadls/", Rest::NoFile},
    {"/vsioss/", "/vsioss/", Rest::NoFile},
    {"/vsioss_streaming/", "/vsioss_streaming/", Rest::NoFile},
    {"/vsiswift/", "/vsiswift/", Rest::NoFile},
    {"/vsiswift_streaming/", "/vsiswift_streaming/", Rest::NoFile},
    {"/vsiwebhdfs/", "/vsiwebhdfs/", Rest::NoFile},
};

// How GDAL reads a name: a path of the file system, one of the systems
// above (with the rest of the name after its prefix), or another system
// GDAL has (this handler, the linked files' handler, a later GDAL's or a
// program's own), whose files the library cannot tell.
struct Reading {
    enum { Path, Known, Other } kind = Path;
    const System* system = nullptr;
    std::string rest;
};

Reading HowGdalReads(const std::string& name)
{
    Reading r;
    if (name.compare(0, 4, "/vsi") != 0)
        return r;
    CPLStringList registered(VSIGetFileSystemsPrefixes());
    const auto has = [&](const char* pszPrefix) { return registered.FindString(pszPrefix) >= 0; };
    for (const System& s : kSystems) {
        if (name.compare(0, std::strlen(s.pszStart), s.pszStart) == 0 && has(s.pszRegistered)) {
            r.kind = Reading::Known;
            r.system = &s;
            r.rest = name.substr(std::strlen(s.pszStart));
            return r;
        }
    }
    for (int i = 0; i < registered.Count(); ++i)
        if (name.compare(0, std::strlen(registered[i]), registered[i]) == 0)
            r.kind = Reading::Other;
    return r;
}

// The name made absolute against the working folder; "" when the working
// folder cannot be told.
std::string Absolute(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size()))
        return std::string();
    return std::string(buf.data()) + "/" + name;
}

// Files of GDAL's memory file system that a name handed to GDAL reads (a
// sparse file's description with its names put under the handler), removed
// with the object.
class Scratch {
public:
    Scratch() = default;
    ~Scratch()
    {
        for (const std::string& name : m_names)
            VSIUnlink(name.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    void Add(const std::string& name) { m_names.push_back(name); }
    size_t Count() const { return m_names.size(); }
    std::vector<std::string> Take()
    {
        std::vector<std::string> names;
        names.swap(m_names);
        return names;
    }

private:
    std::vector<std::string> m_names;
};

// Virtual names within virtual names go no deeper than this (GDAL itself
// takes archives three deep).
const int kMaxDepth = 8;

// What putting a name's files under the handler found: the files of the
// file system it reads, each with whether GDAL may read any name its path
// begins with (an archive's name ends where GDAL finds an archive).
struct Routing {
    std::vector<std::pair<std::string, bool>> files;
    Scratch scratch;
};

bool Route(const std::string& name, int depth, bool bLeading, Routing& routing, std::string& out);

// The files of HTTP headers a "/vsicurl?" name's options name
// ("header_file=x"), taken apart as GDAL takes them: options between "&",
// decoded from URL text, keys in any case. GDAL reads such a file by its own
// name (of the virtual names only one of "/vsimem/"), never under the
// handler.
std::vector<std::string> HeaderFiles(const std::string& name)
{
    std::vector<std::string> files;
    if (name.compare(0, 9, "/vsicurl?") != 0)
        return files;
    const CPLStringList options(CSLTokenizeString2(name.c_str() + 9, "&", 0));
    for (int i = 0; i < options.Count(); ++i) {
        char* pszText = CPLUnescapeString(options[i], nullptr, CPLES_URL);
        char* pszKey = nullptr;
        const char* pszValue = CPLParseNameValue(pszText, &pszKey);
        if (pszKey && pszValue && EQUAL(pszKey, "header_file") && std::strncmp(pszValue, "/vsi", 4) != 0)
            files.emplace_back(pszValue);
        CPLFree(pszKey);
        CPLFree(pszText);
    }
    return files;
}

// A sparse file: its description, read through the handler, with the name
// of every file it takes a region from put under the handler, as a scratch
// file GDAL reads in its place. A region's relative name is read against
// the description's folder, as GDAL reads it. A region that is itself a
// sparse file is not read (its scratch description would be gone by the
// time GDAL reads the region).
bool RouteSparse(const std::string& rest, int depth, bool bLeading, Routing& routing, std::string& out)
{
    std::string description;
    if (!Route(rest, depth + 1, bLeading, routing, description))
        return false;
    std::unique_ptr<CPLXMLNode, void (*)(CPLXMLNode*)> root(CPLParseXMLFile(description.c_str()), CPLDestroyXMLNode);
    if (!root)
        return false;
    const std::string folder = CPLGetPath(rest.c_str());
    // Every region of the tree, wherever it stands: whatever GDAL reads of
    // it is put under the handler.
    std::vector<CPLXMLNode*> regions, todo{root.get()};
    while (!todo.empty()) {
        CPLXMLNode* node = todo.back();
        todo.pop_back();
        for (; node; node = node->psNext) {
            if (node->eType != CXT_Element)
                continue;
            if (node->psChild)
                todo.push_back(node->psChild);
            if (EQUAL(node->pszValue, "SubfileRegion"))
                regions.push_back(node);
        }
    }
    for (CPLXMLNode* region : regions) {
        CPLXMLNode* named = CPLGetXMLNode(region, "Filename");
        std::string file = CPLGetXMLValue(region, "Filename", "");
        if (!named || file.empty())
            continue;
        if (std::atoi(CPLGetXMLValue(region, "Filename.relative", "0")) != 0)
            file = CPLFormFilename(folder.c_str(), file.c_str(), nullptr);
        std::string routed;
        const size_t scratches = routing.scratch.Count();
        if (!Route(file, depth + 1, false, routing, routed) || routing.scratch.Count() != scratches)
            return false;
        CPLRemoveXMLChild(region, named);
        CPLDestroyXMLNode(named);
        CPLCreateXMLElementAndValue(region, "Filename", routed.c_str());
    }
    static std::atomic<unsigned long long> s_nLast{0};
    const std::string scratch = "/vsimem/tvcore_sparse_" + std::to_string(++s_nLast) + ".xml";
    if (!CPLSerializeXMLTreeToFile(root.get(), scratch.c_str()))
        return false;
    routing.scratch.Add(scratch);
    out = "/vsisparse/" + scratch;
    return true;
}

// The name GDAL is to read for a caller's name, with every name of the file
// system in it put under the handler; false for a name no file is to be
// read by (a system whose files the library cannot tell, a name GDAL could
// not take apart, nesting too deep). bLeading: GDAL may read any name the
// name begins with.
bool Route(const std::string& name, int depth, bool bLeading, Routing& routing, std::string& out)
{
    if (depth > kMaxDepth)
        return false;
    const Reading how = HowGdalReads(name);
    if (how.kind == Reading::Other)
        return false;
    if (how.kind == Reading::Path) {
        const std::string path = Absolute(name);
        if (path.empty())
            return false;
        routing.files.emplace_back(path, bLeading);
        out = kPrefix + path;
        return true;
    }
    const std::string start = how.system->pszStart;
    const std::string& rest = how.rest;
    std::string inner;
    switch (how.system->rest) {
    case Rest::NoFile:
        // A file of headers cannot be put under the handler: the name is
        // refused where that file is one an open data source uses.
        for (const std::string& file : HeaderFiles(name)) {
            routing.files.emplace_back(file, false);
            if (ReachesDataSourceFile(file))
                return false;
        }
        out = name;
        return true;
    case Rest::File:
        if (!Route(rest, depth + 1, bLeading, routing, inner))
            return false;
        out = start + inner;
        return true;
    case Rest::SubFile: {
        // GDAL reads the file after the first comma, which comes before any "/".
        const size_t comma = rest.find(',');
        if (comma == std::string::npos || rest.find('/') < comma ||
            !Route(rest.substr(comma + 1), depth + 1, bLeading, routing, inner))
            return false;
        out = start + rest.substr(0, comma + 1) + inner;
        return true;
    }
    case Rest::Crypt: {
        // GDAL reads the file after the first "file=", or the whole rest;
        // the name handed on says "file=", so that no "file=" in the folder
        // a relative name was made absolute against counts.
        const size_t at = rest.find("file=");
        const std::string options = at == std::string::npos ? std::string() : rest.substr(0, at);
        if (!Route(at == std::string::npos ? rest : rest.substr(at + 5), depth + 1, bLeading, routing, inner))
            return false;
        out = start + options + "file=" + inner;
        return true;
    }
    case Rest::Sparse: return RouteSparse(rest, depth, bLeading, routing, out);
    case Rest::Archive: break;
    }
    // An archive in braces is the name between them; else GDAL finds the
    // archive's name among the names the rest begins with. A rest that
    // begins with "vsi" is the virtual name "/vsi..." (GDAL's chaining
    // without a double slash).
    if (!rest.empty() && rest[0] == '{') {
        int open = 0;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '{') {
                ++open;
            } else if (rest[i] == '}' && --open == 0) {
                if (!Route(rest.substr(1, i - 1), depth + 1, false, routing, inner))
                    return false;
                out = start + "{" + inner + "}" + rest.substr(i + 1);
                return true;
            }
        }
    }
    if (!Route(rest.compare(0, 3, "vsi") == 0 ? "/" + rest : rest, depth + 1, true, routing, inner))
        return false;
    out = start + inner;
    return true;
}

}  // namespace

CheckedGdalName::CheckedGdalName(const std::string& strFileSystemPath)
{
    InstallHandler();
    Routing routing;
    if (Route(strFileSystemPath, 0, false, routing, m_strName))
        m_scratch = routing.scratch.Take();
    else
        m_strName.clear();
}

CheckedGdalName::~CheckedGdalName()
{
    for (const std::string& name : m_scratch)
        VSIUnlink(name.c_str());
}

bool GdalNameReachesDataSourceFile(const std::string& strFileSystemPath)
{
    if (HowGdalReads(strFileSystemPath).kind == Reading::Path)
        return ReachesDataSourceFile(strFileSystemPath);
    // GDAL prints nothing of a description it cannot read.
    RegisterGdalDrivers();
    InstallHandler();
    Routing routing;
    std::string routed;
    Route(strFileSystemPath, 0, false, routing, routed);
    // The files it reads, also those found before the name turned out to
    // be one GDAL is not to read (a sparse file's description that is such
    // a file).
    for (const auto& file : routing.files) {
        const std::string& path = file.first;
        if (file.second)
            for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
                if (ReachesDataSourceFile(path.substr(0, slash)))
                    return true;
        if (ReachesDataSourceFile(path))
            return true;
    }
    return false;
}

}  // namespace tv
