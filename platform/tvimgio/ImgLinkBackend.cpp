#include "tvimgio/ImgLinkBackend.h"
#include "tvimgio/GdalDrivers.h"
#include "tvimgio/VsiReadAhead.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tv {

namespace {

// The bands decoded for a file of n bands, in the order of a pixel's bytes.
const int* BandMap(int nBands)
{
    static const int one[] = {1}, two[] = {1, 2}, three[] = {3, 2, 1}, four[] = {3, 2, 1, 4};
    switch (ImgLinkPixelBytes(nBands)) {
    case 1: return one;
    case 2: return two;
    case 3: return three;
    default: return four;
    }
}

// The drivers of image files. Drivers that read other files a file names
// (VRT, Erdas IMG's spill files, ...), reach the network or derive data are
// left out, so that a link shows the pixels of the one image file it names.
const char* const kImageDrivers[] = {"GTiff", "BMP",   "JPEG",  "PNG",     "GIF",      "BIGGIF", "WEBP",
                                     "JP2OpenJPEG",    "ECW",   "JP2ECW",  "MrSID",    "JP2MrSID", nullptr};

// A thread-local GDAL setting for the life of the object, the one before
// restored at its end.
class ScopedConfig {
public:
    ScopedConfig(const char* pszKey, const char* pszValue) : m_key(pszKey)
    {
        const char* old = CPLGetThreadLocalConfigOption(pszKey, nullptr);
        m_bHad = old != nullptr;
        if (old)
            m_old = old;
        CPLSetThreadLocalConfigOption(pszKey, pszValue);
    }
    ~ScopedConfig() { CPLSetThreadLocalConfigOption(m_key.c_str(), m_bHad ? m_old.c_str() : nullptr); }
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;

private:
    std::string m_key, m_old;
    bool m_bHad = false;
};

// The settings under which GDAL reads a linked file as if it stood alone:
// no side files. PAM off: no ".aux.xml" is read (it may carry its own
// georeference, statistics or masks) and none is written. An empty folder
// listing: drivers that look for side files in the listing (external
// overviews, masks, world files) find none. Drivers read some of these
// only when first asked (the georeference, the overviews), so every call
// into GDAL runs under them.
struct Standalone {
    ScopedConfig pam{"GDAL_PAM_ENABLED", "NO"};
    ScopedConfig alone{"GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR"};
};

// A descriptor of a regular file opened for reading; -1 for any other
// name. Nothing else is opened at all (opening a device can act on it), the
// open does not wait should the name have become a pipe in between, and the
// opened file is checked again. The name is one a link stores: a name under
// /proc or /dev/fd and a name that reaches its file through a descriptor's
// name are not opened.
int OpenRegularFile(const std::string& path)
{
    if (!tv::IsRegularFile(path))
        return -1;
    const int fd = tv::OpenStoredFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The name under which GDAL reads a world file open on fd, in one call
// made while fd is open: it reaches the very file that was checked.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A descriptor closed at the end of the object's life unless released.
class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// ---------------------------------------------------------------------------
// The names under which GDAL reads linked files
// ---------------------------------------------------------------------------
// GDAL reads a linked file under a name of the back end's, "/vsitvlink/N".
// Every open of that name, by any driver and at any time, reads through the
// one descriptor the back end opened and checked: drivers open their file
// again after the dataset opened (the JPEG driver for its reduced-size
// views, the JPEG 2000 driver once per decoding thread), and a link still
// holds one descriptor only. N is never handed out twice in a process, so a
// name GDAL uses after its link closed reaches no file at all, never
// another one. Some drivers look for side files beside the name they
// opened, whatever the folder listing says (the BMP driver for its world
// files; the JPEG 2000 and BMP drivers for external overviews and ".aux"
// files); beside these names no file lies, so they find none, and a pipe
// or a device under a side file's name beside the image never blocks them.

// A linked file GDAL reads: its descriptor, closed when the link and the
// last of GDAL's handles on it have let go.
class LinkedFile {
public:
    explicit LinkedFile(int fd) : m_fd(fd) {}
    ~LinkedFile() { ::close(m_fd); }
    LinkedFile(const LinkedFile&) = delete;
    LinkedFile& operator=(const LinkedFile&) = delete;
    int Fd() const { return m_fd; }

private:
    const int m_fd;
};

const char kLinkedPrefix[] = "/vsitvlink/";

std::mutex g_linkedLock;
std::map<unsigned long long, std::shared_ptr<LinkedFile>> g_linked;  // by N; under g_linkedLock
unsigned long long g_lastLinked = 0;                                 // under g_linkedLock

// The linked file of a name as GDAL hands it to the handler (with or
// without the prefix); null for any other name ("N.ovr", "N.aux", "").
std::shared_ptr<LinkedFile> FindLinked(const char* pszName)
{
    if (!pszName)
        return nullptr;
    if (std::strncmp(pszName, kLinkedPrefix, sizeof kLinkedPrefix - 1) == 0)
        pszName += sizeof kLinkedPrefix - 1;
    if (*pszName < '1' || *pszName > '9')
        return nullptr;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(pszName, &end, 10);
    if (errno != 0 || *end != '\0')
        return nullptr;
    std::lock_guard<std::mutex> lock(g_linkedLock);
    const auto it = g_linked.find(n);
    return it == g_linked.end() ? nullptr : it->second;
}

// One of GDAL's open handles on a linked file: its own position, and the
// bytes it read ahead.
struct LinkedHandle {
    std::shared_ptr<LinkedFile> file;
    vsi_l_offset pos = 0;
    bool eof = false;
    ReadAhead ahead{16 << 10};
};

LinkedHandle* AsHandle(void* p) { return static_cast<LinkedHandle*>(p); }

void* OpenLinked(void*, const char* pszName, const char* pszAccess)
{
    // For reading only.
    if (!pszAccess || std::strpbrk(pszAccess, "wa+")) {
        errno = EACCES;
        return nullptr;
    }
    std::shared_ptr<LinkedFile> file = FindLinked(pszName);
    if (!file) {
        errno = ENOENT;
        return nullptr;
    }
    LinkedHandle* h = new (std::nothrow) LinkedHandle;
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->file = std::move(file);
    return h;
}

int StatLinked(void*, const char* pszName, VSIStatBufL* pStat, int)
{
    const std::shared_ptr<LinkedFile> file = FindLinked(pszName);
    struct stat st;
    if (!file || ::fstat(file->Fd(), &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    std::memset(pStat, 0, sizeof *pStat);
    pStat->st_dev = st.st_dev;
    pStat->st_ino = st.st_ino;
    pStat->st_mode = st.st_mode;
    pStat->st_nlink = st.st_nlink;
    pStat->st_size = st.st_size;
    pStat->st_mtime = st.st_mtime;
    return 0;
}

vsi_l_offset TellLinked(void* p) { return AsHandle(p)->pos; }

int SeekLinked(void* p, vsi_l_offset nOffset, int nWhence)
{
    LinkedHandle* h = AsHandle(p);
    struct stat st;
    switch (nWhence) {
    case SEEK_SET:
        h->pos = nOffset;
        break;
    case SEEK_CUR:
        h->pos += nOffset;  // a step back comes as its two's complement
        break;
    case SEEK_END:
        if (::fstat(h->file->Fd(), &st) != 0)
            return -1;
        h->pos = static_cast<vsi_l_offset>(st.st_size) + nOffset;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    h->eof = false;
    return 0;
}

size_t ReadLinked(void* p, void* pBuffer, size_t nSize, size_t nCount)
{
    LinkedHandle* h = AsHandle(p);
    const size_t want = ItemBytes(nSize, nCount);
    if (want == 0)
        return 0;
    const size_t got = h->ahead.Read(h->file->Fd(), h->pos, static_cast<char*>(pBuffer), want);
    if (got < want)
        h->eof = true;
    return got / nSize;
}

int EofLinked(void* p) { return AsHandle(p)->eof ? 1 : 0; }

int CloseLinked(void* p)
{
    delete AsHandle(p);
    return 0;
}

// No file lies beside a linked file, and there is nothing to list.
char** SiblingsOfLinked(void*, const char*) { return static_cast<char**>(CPLCalloc(1, sizeof(char*))); }
char** ListLinked(void*, const char*, int) { return nullptr; }

// Nothing is written, removed or renamed.
int RefuseName(void*, const char*) { return -1; }
int RefuseRename(void*, const char*, const char*) { return -1; }
int RefuseMkdir(void*, const char*, long) { return -1; }
size_t RefuseWrite(void*, const void*, size_t, size_t) { return 0; }
int RefuseTruncate(void*, vsi_l_offset) { return -1; }
int NothingToFlush(void*) { return 0; }

// Installs the handler of the names once per process.
void InstallLinkedHandler()
{
    static std::once_flag once;
    std::call_once(once, []() {
        // Kept for the life of the process.
        static VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
        cb->stat = StatLinked;
        cb->unlink = RefuseName;
        cb->rename = RefuseRename;
        cb->mkdir = RefuseMkdir;
        cb->rmdir = RefuseName;
        cb->read_dir = ListLinked;
        cb->open = OpenLinked;
        cb->tell = TellLinked;
        cb->seek = SeekLinked;
        cb->read = ReadLinked;
        cb->eof = EofLinked;
        cb->write = RefuseWrite;
        cb->flush = NothingToFlush;
        cb->truncate = RefuseTruncate;
        cb->close = CloseLinked;
        cb->sibling_files = SiblingsOfLinked;
        VSIInstallPluginHandler(kLinkedPrefix, cb);
    });
}

// Hands the descriptor over to a new name; 0 (the descriptor closed) when
// out of memory.
unsigned long long AddLinked(FileHandle& file)
{
    try {
        std::shared_ptr<LinkedFile> linked = std::make_shared<LinkedFile>(file.Get());
        file.Release();
        std::lock_guard<std::mutex> lock(g_linkedLock);
        const unsigned long long n = ++g_lastLinked;
        g_linked.emplace(n, std::move(linked));
        return n;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// The name no longer opens; the descriptor is closed once no handle of
// GDAL's holds it.
void RemoveLinked(unsigned long long n)
{
    std::shared_ptr<LinkedFile> last;  // closed outside the lock
    std::lock_guard<std::mutex> lock(g_linkedLock);
    const auto it = g_linked.find(n);
    if (it != g_linked.end()) {
        last = std::move(it->second);
        g_linked.erase(it);
    }
}

std::string LinkedName(unsigned long long n) { return kLinkedPrefix + std::to_string(n); }

// Drivers that place a file without a georeference of its own by its
// world file, which they look for beside the name they opened: the link
// reads that world file for them, as they would.
bool ReadsWorldFiles(GDALDatasetH h)
{
    const char* name = GDALGetDriverShortName(GDALGetDatasetDriver(h));
    return name && (std::strcmp(name, "BMP") == 0 || std::strcmp(name, "MrSID") == 0);
}

// The text with its ASCII letters in upper or lower case.
std::string AsciiCase(std::string s, bool bUpper)
{
    for (char& c : s) {
        if (bUpper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!bUpper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The world file of the extension given beside path, as GDAL looks for
// one: the name with the extension in lower case, else in upper case; the
// first regular file found decides (1 with gt filled when it holds a
// georeference). A name that is no regular file counts as absent.
int ReadWorldFile(const std::string& path, std::string ext, double gt[6])
{
    ext.resize(std::min<size_t>(ext.size(), 31));  // as much as GDAL takes
    for (const bool upper : {false, true}) {
        const std::string name = CPLResetExtension(path.c_str(), AsciiCase(ext, upper).c_str());
        if (!tv::IsRegularFile(name))
            continue;
        const FileHandle world(OpenRegularFile(name));
        return world.Get() >= 0 && GDALLoadWorldFile(DescriptorPath(world.Get()).c_str(), gt) ? 1 : 0;
    }
    return 0;
}

// The world files of an image, in the order GDAL's drivers try them: the
// extension's first and last letters and "w" (".bpw"), the extension and
// "w" (".bmpw", for an extension GDAL takes whole), then ".wld".
int ReadWorldFiles(const std::string& path, double gt[6])
{
    const std::string ext = CPLGetExtension(path.c_str());
    if (ext.size() >= 2 && (ReadWorldFile(path, std::string{ext.front(), ext.back(), 'w'}, gt) ||
                            (ext.size() <= 98 && ReadWorldFile(path, ext + "w", gt))))
        return 1;
    return ReadWorldFile(path, "wld", gt);
}

class GdalLinkBackend : public ImgLinkBackend {
public:
    ~GdalLinkBackend() override { Close(); }

    int Open(const CString& strFile) override
    {
        Close();
        RegisterGdalDrivers();
        // The path is narrow text; GDAL opens it as the file system names it.
        const std::string path = tv::FileSystemPath(strFile);
        // A plain file: no virtual file system (/vsicurl/, /vsizip/, ...).
        if (path.compare(0, 4, "/vsi") == 0)
            return 0;
        // A regular file only (a pipe or a device would block or never end
        // the reads), read through its descriptor under a name of its own.
        // No side files either: an external overview or mask file would be
        // opened with any driver, a ".aux.xml" changes what the file says,
        // and a pipe under a side file's name would block.
        FileHandle file(OpenRegularFile(path));
        if (file.Get() < 0)
            return 0;
        InstallLinkedHandler();
        const unsigned long long linked = AddLinked(file);
        if (linked == 0)
            return 0;
        const Standalone alone;
        GDALDatasetH h = GDALOpenEx(LinkedName(linked).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, kImageDrivers,
                                    nullptr, nullptr);
        if (!h) {
            RemoveLinked(linked);
            return 0;
        }
        const int w = GDALGetRasterXSize(h), ht = GDALGetRasterYSize(h), bands = GDALGetRasterCount(h);
        bool ok = w > 0 && ht > 0 && bands > 0;
        // Only bands of bytes are images here: the bands a window decodes
        // must hold bytes, or GDAL would clip their values into 0-255.
        for (int b = 0; ok && b < ImgLinkPixelBytes(bands); ++b)
            ok = GDALGetRasterDataType(GDALGetRasterBand(h, BandMap(bands)[b])) == GDT_Byte;
        if (!ok) {
            GDALClose(h);
            RemoveLinked(linked);
            return 0;
        }
        // GDAL opens the file's name again while the dataset is open, so
        // the name lasts as long.
        m_h = h;
        m_linked = linked;
        m_nWidth = w;
        m_nHeight = ht;
        m_nBands = bands;
        // A world file beside the file places it as its driver would have
        // placed it.
        double gt[6];
        m_bWorld = ReadsWorldFiles(h) && GDALGetGeoTransform(h, gt) != CE_None && ReadWorldFiles(path, m_world);
        return 1;
    }

    void Close() override
    {
        if (m_h) {
            const Standalone alone;
            GDALClose(m_h);
        }
        if (m_linked != 0)
            RemoveLinked(m_linked);
        m_h = nullptr;
        m_linked = 0;
        m_bWorld = false;
        m_nWidth = m_nHeight = 0;
        m_nBands = 0;
    }

    long GetWidth() const override { return m_nWidth; }
    long GetHeight() const override { return m_nHeight; }
    int GetBandCount() const override { return m_nBands; }

    int GetGeoTransform(double& dOriginX, double& dOriginY, double& dCellX, double& dCellY) const override
    {
        double gt[6];
        const Standalone alone;
        if (!m_h)
            return 0;
        if (m_bWorld)
            std::copy_n(m_world, 6, gt);
        else if (GDALGetGeoTransform(m_h, gt) != CE_None)
            return 0;
        dOriginX = gt[0];
        dCellX = gt[1];
        dOriginY = gt[3];
        dCellY = gt[5];
        return 1;
    }

    int Decode(long nLeft, long nTop, long nRight, long nBottom, long nOutWidth, long nOutHeight,
               ImgLinkWindow& window) override
    {
        if (!m_h || nLeft < 0 || nTop < 0 || nRight > m_nWidth || nBottom > m_nHeight || nLeft >= nRight ||
            nTop >= nBottom || nOutWidth < 1 || nOutHeight < 1 || nOutWidth > INT_MAX / 4 || nOutHeight > INT_MAX)
            return 0;
        const int bpp = ImgLinkPixelBytes(m_nBands);
        const long long rowBytes = (static_cast<long long>(nOutWidth) * bpp + 3) / 4 * 4;
        window.nLeft = nLeft;
        window.nTop = nTop;
        window.nRight = nRight;
        window.nBottom = nBottom;
        window.nWidth = nOutWidth;
        window.nHeight = nOutHeight;
        window.nRowBytes = static_cast<long>(rowBytes);
        window.aBytes.resize(static_cast<size_t>(rowBytes) * static_cast<size_t>(nOutHeight));
        // Nearest neighbour at the output size: GDAL reads a zoomed-out
        // window from the file's internal overviews.
        const Standalone alone;
        const CPLErr err = GDALDatasetRasterIO(
            m_h, GF_Read, static_cast<int>(nLeft), static_cast<int>(nTop), static_cast<int>(nRight - nLeft),
            static_cast<int>(nBottom - nTop), window.aBytes.data(), static_cast<int>(nOutWidth),
            static_cast<int>(nOutHeight), GDT_Byte, bpp, const_cast<int*>(BandMap(m_nBands)), bpp,
            static_cast<GSpacing>(rowBytes), 1);
        return err == CE_None ? 1 : 0;
    }

private:
    GDALDatasetH m_h = nullptr;
    // The name of the file GDAL reads (0 for none).
    unsigned long long m_linked = 0;
    // The georeference of the file's world file, when its driver places it
    // by one.
    bool m_bWorld = false;
    double m_world[6] = {0, 0, 0, 0, 0, 0};
    long m_nWidth = 0;
    long m_nHeight = 0;
    int m_nBands = 0;
};

std::mutex g_factoryLock;
ImgLinkBackendFactory g_factory;

}  // namespace

ImgLinkBackend::~ImgLinkBackend() = default;

int ImgLinkPixelBytes(int nBands) { return nBands <= 1 ? 1 : nBands >= 4 ? 4 : nBands; }

long long ImgLinkWindowBytes(long nWidth, long nHeight, int nBands)
{
    if (nWidth < 1 || nHeight < 1)
        return 0;
    const long long row = (static_cast<long long>(nWidth) * ImgLinkPixelBytes(nBands) + 3) / 4 * 4;
    // Beyond any cap long before the product could overflow.
    if (row > (1LL << 40) || nHeight > (1L << 30))
        return LLONG_MAX;
    return row * nHeight;
}

bool NormalizeImgLinkWindow(ImgLinkWindow& window, int nBands)
{
    const long long bpp = ImgLinkPixelBytes(nBands);
    const long long w = window.nWidth, h = window.nHeight, row = window.nRowBytes;
    // A window is at most 2^31 bytes; anything larger is no window of ours.
    if (w < 1 || h < 1 || window.nLeft >= window.nRight || window.nTop >= window.nBottom || row < w * bpp ||
        row * h > static_cast<long long>(INT_MAX) || static_cast<long long>(window.aBytes.size()) < row * h)
        return false;
    const long long dib = (w * bpp + 3) / 4 * 4;
    if (row == dib)
        return true;
    std::vector<unsigned char> packed(static_cast<size_t>(dib * h), 0);
    for (long long y = 0; y < h; ++y)
        std::copy_n(window.aBytes.begin() + static_cast<std::ptrdiff_t>(y * row), static_cast<size_t>(w * bpp),
                    packed.begin() + static_cast<std::ptrdiff_t>(y * dib));
    window.aBytes.swap(packed);
    window.nRowBytes = static_cast<long>(dib);
    return true;
}

// ---------------------------------------------------------------------------
// ImgLinkSource
// ---------------------------------------------------------------------------
namespace {

// Buffers up to this size are kept for the next window (block loading
// decodes windows of the same size one after another).
const size_t kKeptCapacity = 4u << 20;

}  // namespace

ImgLinkSource::ImgLinkSource() = default;

ImgLinkSource::~ImgLinkSource() { Close(); }

int ImgLinkSource::Open(const CString& strFile)
{
    Close();
    std::unique_ptr<ImgLinkBackend> p = MakeImgLinkBackend(strFile);
    if (!p || !p->Open(strFile) || p->GetWidth() < 1 || p->GetHeight() < 1 || p->GetBandCount() < 1)
        return 0;
    m_pBackend = std::move(p);
    return 1;
}

void ImgLinkSource::Close()
{
    Release();
    m_window.aBytes.shrink_to_fit();
    m_pBackend.reset();
}

long ImgLinkSource::GetWidth() const { return m_pBackend ? m_pBackend->GetWidth() : 0; }
long ImgLinkSource::GetHeight() const { return m_pBackend ? m_pBackend->GetHeight() : 0; }
int ImgLinkSource::GetBandCount() const { return m_pBackend ? m_pBackend->GetBandCount() : 0; }

void ImgLinkSource::Release()
{
    std::vector<unsigned char> keep;
    keep.swap(m_window.aBytes);
    keep.clear();
    m_window = ImgLinkWindow();
    if (keep.capacity() <= kKeptCapacity)
        m_window.aBytes.swap(keep);
}

int ImgLinkSource::Decode(long nLeft, long nTop, long nRight, long nBottom, long nOutWidth, long nOutHeight)
{
    Release();
    if (!m_pBackend)
        return 0;
    const long l = std::max(nLeft, 0L), t = std::max(nTop, 0L);
    const long r = std::min(nRight, GetWidth()), b = std::min(nBottom, GetHeight());
    if (l >= r || t >= b || nOutWidth < 1 || nOutHeight < 1)
        return 0;
    const long outW = std::min(nOutWidth, r - l), outH = std::min(nOutHeight, b - t);
    if (ImgLinkWindowBytes(outW, outH, GetBandCount()) > kMaxImgLinkWindowBytes)
        return 0;
    try {
        if (m_pBackend->Decode(l, t, r, b, outW, outH, m_window) &&
            NormalizeImgLinkWindow(m_window, GetBandCount()))
            return 1;
    } catch (const std::bad_alloc&) {
    }
    Release();
    return 0;
}

std::unique_ptr<ImgLinkBackend> MakeGdalLinkBackend() { return std::unique_ptr<ImgLinkBackend>(new GdalLinkBackend); }

void SetImgLinkBackendFactory(ImgLinkBackendFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<ImgLinkBackend> MakeImgLinkBackend(const CString& strFile)
{
    ImgLinkBackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        factory = g_factory;
    }
    std::unique_ptr<ImgLinkBackend> p;
    if (factory)
        p = factory(strFile);
    return p ? std::move(p) : MakeGdalLinkBackend();
}

}  // namespace tv
