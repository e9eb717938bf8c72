/*
 * Answers Windows-style calls for arithmetic, time, text conversion, memory status and files with
 * POSIX calls, /proc/meminfo and iconv. Text conversion runs from a code page number to an iconv
 * name, then through a descriptor borrowed from a shared, locked pool and handed back after use.
 * File calls take narrow-text paths and turn them into file system names before a system call sees
 * them. The language and memory overrides are process-wide atomics, while the last error belongs
 * to the calling thread. Several calls answer a plain failure value without setting that error, so
 * an older code may still be there.
 */
#include "afx/WinApi.h"

#include "afx/DataSourceFiles.h"
#include "afx/ForkedChild.h"
#include "afx/TextUtf8.h"

#include "afx/Mbcs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One per thread, so a failure in one thread does not overwrite the code another is about to read.
// Success does not clear it.
thread_local DWORD g_lastError = 0;
// 0 means that no language was set, and GetUserDefaultLangID then answers the default.
std::atomic<unsigned short> g_userLangId{0};
// Total and available bytes set by the program. Both at 0 means that the machine's own reading is
// used.
std::atomic<unsigned long long> g_memTotal{0};
std::atomic<unsigned long long> g_memAvail{0};

constexpr unsigned short kDefaultLangId = 0x0804;

}  // namespace

// Divides unsigned magnitudes and puts the sign back last, since integer division alone would cut
// toward zero. MulDiv(-7, 1, 2) has p = 7 and d = 2, so q = (7 + 1) / 2 = 4 and the answer is -4.
// A true result of -1 cannot be told from a failure.
int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0)
        return -1;
    long long product = static_cast<long long>(nNumber) * nNumerator;
    long long den = nDenominator;
    bool negative = (product < 0) != (den < 0);
    unsigned long long p = product < 0 ? static_cast<unsigned long long>(-product) : static_cast<unsigned long long>(product);
    unsigned long long d = den < 0 ? static_cast<unsigned long long>(-den) : static_cast<unsigned long long>(den);
    // Half away from zero: add half the divisor to the magnitude.
    unsigned long long q = (p + d / 2) / d;
    // The negative side of int reaches one further: a magnitude of 0x80000000 is accepted only for
    // a negative result.
    if (q > 0x7FFFFFFFull + (negative ? 1 : 0))
        return -1;
    long long r = negative ? -static_cast<long long>(q) : static_cast<long long>(q);
    return static_cast<int>(r);
}

// Taken from the steady clock, so a change of the system time does not make it jump. The cast
// keeps the low 32 bits; an unsigned DWORD difference of two readings stays right across one wrap.
DWORD GetTickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<DWORD>(static_cast<unsigned long long>(ms));
}

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD dwErrCode) { g_lastError = dwErrCode; }

UINT GetACP() { return 936; }

LANGID GetUserDefaultLangID()
{
    unsigned short id = g_userLangId.load();
    return id ? id : kDefaultLangId;
}

void TvSetUserDefaultLangID(unsigned short id) { g_userLangId.store(id); }

BOOL IsDBCSLeadByte(BYTE c) { return tv::IsLeadByte(c) ? TRUE : FALSE; }

namespace tv {

const char* IconvNameOfCodePage(UINT codePage)
{
    switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case 936:
        return "GBK";
    case CP_UTF8:
        return "UTF-8";
    case 1252:
        return "CP1252";
    case 28591:
        return "ISO-8859-1";
    case 950:
        return "BIG5";
    case 54936:
        return "GB18030";
    default:
        return nullptr;
    }
}

namespace {

// The conversion descriptors not in use, by "to|from"; a few of each are
// kept, the rest closed.
struct IconvPool {
    // (Held across fork(): see afx/ForkedChild.h.)
    std::mutex& lock = ForkHeldLock(ForkLock::TextConversions);
    // Each list is used as a stack. A descriptor in it is idle; one handed out is absent, so no
    // two threads convert with the same one.
    std::map<std::string, std::vector<iconv_t>> free;
};

IconvPool& ThePool()
{
    // Never destroyed: used until the process ends.
    static IconvPool* pool = new IconvPool;
    return *pool;
}

// The limit holds for each pair of charsets, not for the pool as a whole.
const size_t kKeptPerConversion = 8;

// The order is that of iconv_open, target first. The names are compared as text, so
// "GBK//TRANSLIT" and "GBK" as targets have separate lists, and a transliterating descriptor is
// not handed to a strict conversion.
std::string PoolKey(const char* to, const char* from) { return std::string(to) + "|" + from; }

// The library's own texts convert whatever the process's descriptors.
__attribute__((constructor)) void MakeTextConversionsReady()
{
    // Acquiring opens a descriptor and releasing leaves it in the pool. If opening fails, the null
    // is ignored by ReleaseIconv.
    for (const auto& pair : {std::make_pair("UTF-8", "GBK"), std::make_pair("GBK", "UTF-8")})
        ReleaseIconv(pair.first, pair.second, AcquireIconv(pair.first, pair.second));
}

}  // namespace

// Takes an idle descriptor if there is one and opens a new one otherwise. The caller holds it
// alone until ReleaseIconv, which must get the same two names, as they choose the list it returns
// to.
void* AcquireIconv(const char* toCharset, const char* fromCharset)
{
    if (!toCharset || !fromCharset)
        return nullptr;
    IconvPool& pool = ThePool();
    {
        std::lock_guard<std::mutex> g(pool.lock);
        std::vector<iconv_t>& kept = pool.free[PoolKey(toCharset, fromCharset)];
        if (!kept.empty()) {
            iconv_t cd = kept.back();
            kept.pop_back();
            return cd;
        }
    }
    // Opened after the lock is dropped, so that other threads do not wait while iconv loads its
    // tables.
    iconv_t cd = iconv_open(toCharset, fromCharset);
    return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

void ReleaseIconv(const char* toCharset, const char* fromCharset, void* cd)
{
    if (!cd)
        return;
    iconv_t c = static_cast<iconv_t>(cd);
    // Puts the descriptor back in its initial state. Without this, a conversion that stopped
    // halfway could leave shift state to the next user.
    iconv(c, nullptr, nullptr, nullptr, nullptr);
    IconvPool& pool = ThePool();
    {
        std::lock_guard<std::mutex> g(pool.lock);
        std::vector<iconv_t>& kept = pool.free[PoolKey(toCharset, fromCharset)];
        if (kept.size() < kKeptPerConversion) {
            kept.push_back(c);
            return;
        }
    }
    iconv_close(c);
}

// Feeds the input through a fixed buffer and appends each filled part to out. An invalid sequence,
// or a character cut off at the end of the input, stops it with false. Empty input gives true and
// empty output, provided the descriptor can be had.
bool ConvertCharset(const char* fromCharset, const char* toCharset, const std::string& in, std::string& out)
{
    out.clear();
    iconv_t cd = static_cast<iconv_t>(AcquireIconv(toCharset, fromCharset));
    if (!cd)
        return false;
    // iconv takes a pointer to non-const input, so it works on a copy.
    std::string src = in;
    char* inPtr = src.empty() ? nullptr : &src[0];
    size_t inLeft = src.size();
    char buf[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf, sizeof buf - outLeft);
        if (rc == static_cast<size_t>(-1)) {
            // The buffer is full but the input is not finished: iconv has moved inPtr and inLeft
            // past what it converted, and the next round goes on from there with an empty buffer.
            if (errno == E2BIG)
                continue;
            ok = false;
            break;
        }
    }
    if (ok) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        // A null input makes iconv write out what a stateful charset still needs to return to its
        // initial state.
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buf, sizeof buf - outLeft);
    }
    ReleaseIconv(toCharset, fromCharset, cd);
    return ok;
}

std::wstring CodePageToWide(const char* src, size_t n, UINT codePage)
{
    const char* name = IconvNameOfCodePage(codePage);
    std::string out;
    if (!name || !src)
        return std::wstring();
    ConvertCharset(name, "WCHAR_T", std::string(src, n), out);
    // iconv delivers bytes, so the count is divided by the unit size: with a 4-byte wchar_t, the
    // GBK pair 0xD6 0xD0 gives 4 bytes, which is one character.
    return std::wstring(reinterpret_cast<const wchar_t*>(out.data()), out.size() / sizeof(wchar_t));
}

std::string WideToCodePage(const wchar_t* src, size_t n, UINT codePage)
{
    const char* name = IconvNameOfCodePage(codePage);
    std::string out;
    if (!name || !src)
        return out;
    std::string in(reinterpret_cast<const char*>(src), n * sizeof(wchar_t));
    // With this suffix iconv tries a similar character where the target charset lacks the one
    // given.
    std::string target = std::string(name) + "//TRANSLIT";
    ConvertCharset("WCHAR_T", target.c_str(), in, out);
    return out;
}

}  // namespace tv

int MultiByteToWideChar(UINT codePage, DWORD, const char* src, int cbSrc, wchar_t* dst, int cchDst)
{
    if (!src || !tv::IconvNameOfCodePage(codePage)) {
        SetLastError(87);  // invalid parameter
        return 0;
    }
    // With -1 the terminator counts as input: "AB" converts 3 bytes and answers 3. With an
    // explicit length no terminator is added to the output.
    size_t n = cbSrc < 0 ? std::strlen(src) + 1 : static_cast<size_t>(cbSrc);
    std::wstring w = tv::CodePageToWide(src, n, codePage);
    if (w.empty() && n > 0) {
        SetLastError(1113);  // no mapping for the character
        return 0;
    }
    if (cchDst == 0)
        return static_cast<int>(w.size());
    if (!dst || static_cast<size_t>(cchDst) < w.size()) {
        SetLastError(122);  // insufficient buffer
        return 0;
    }
    std::memcpy(dst, w.data(), w.size() * sizeof(wchar_t));
    return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* src, int cchSrc, char* dst, int cbDst, const char*,
                        BOOL* usedDefault)
{
    if (usedDefault)
        *usedDefault = FALSE;
    if (!src || !tv::IconvNameOfCodePage(codePage)) {
        SetLastError(87);
        return 0;
    }
    size_t n = cchSrc < 0 ? std::wcslen(src) + 1 : static_cast<size_t>(cchSrc);
    std::string s = tv::WideToCodePage(src, n, codePage);
    if (s.empty() && n > 0) {
        SetLastError(1113);
        return 0;
    }
    if (cbDst == 0)
        return static_cast<int>(s.size());
    if (!dst || static_cast<size_t>(cbDst) < s.size()) {
        SetLastError(122);
        return 0;
    }
    std::memcpy(dst, s.data(), s.size());
    return static_cast<int>(s.size());
}

namespace {

// Reads MemTotal and MemAvailable (kB) from /proc/meminfo.
void ReadMeminfo(unsigned long long& total, unsigned long long& avail)
{
    // Both stay 0 when the file cannot be opened.
    total = avail = 0;
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        unsigned long long kb = 0;
        ls >> key >> kb;
        if (key == "MemTotal:")
            total = kb * 1024ull;
        else if (key == "MemAvailable:")
            avail = kb * 1024ull;
    }
}

// The machine's reading, refreshed at most every 100 ms: block caches ask
// for the status at every miss, and reading the file each time would cost
// more than the miss itself. No lock is held across the read: a child
// forked while another thread read the file finds nothing held. (Two
// threads may read it at once; either reading does.)
void MachineMemory(unsigned long long& total, unsigned long long& avail)
{
    static std::atomic<unsigned long long> s_total{0}, s_avail{0};
    static std::atomic<long long> s_readAt{0};  // steady nanoseconds; 0 before the first reading
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count() |
                          1;
    const long long readAt = s_readAt.load(std::memory_order_acquire);
    if (readAt == 0 || now - readAt >= 100000000) {
        ReadMeminfo(total, avail);
        s_total.store(total, std::memory_order_relaxed);
        s_avail.store(avail, std::memory_order_relaxed);
        // Stored last, with release order: a thread that sees this time through the acquire load
        // also sees the figures of that reading or of a later one.
        s_readAt.store(now, std::memory_order_release);
        return;
    }
    total = s_total.load(std::memory_order_relaxed);
    avail = s_avail.load(std::memory_order_relaxed);
}

}  // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer)
{
    if (!lpBuffer)
        return;
    unsigned long long total = g_memTotal.load();
    unsigned long long avail = g_memAvail.load();
    if (total == 0 && avail == 0)
        MachineMemory(total, avail);
    std::memset(lpBuffer, 0, sizeof *lpBuffer);
    lpBuffer->dwLength = sizeof *lpBuffer;
    lpBuffer->dwTotalPhys = static_cast<size_t>(total);
    lpBuffer->dwAvailPhys = static_cast<size_t>(avail);
    // The percentage in use: 16 GB in total with 4 GB available gives 100 - 25 = 75. A total of 0
    // answers 0 and avoids the division.
    lpBuffer->dwMemoryLoad = total ? static_cast<DWORD>(100 - (avail * 100) / total) : 0;
    // Page file and address space are not measured; they repeat the physical figures.
    lpBuffer->dwTotalPageFile = lpBuffer->dwTotalPhys;
    lpBuffer->dwAvailPageFile = lpBuffer->dwAvailPhys;
    lpBuffer->dwTotalVirtual = lpBuffer->dwTotalPhys;
    lpBuffer->dwAvailVirtual = lpBuffer->dwAvailPhys;
}

void TvSetMemoryStatus(unsigned long long totalPhys, unsigned long long availPhys)
{
    g_memTotal.store(totalPhys);
    g_memAvail.store(availPhys);
}

DWORD GetTempPath(DWORD nBufferLength, char* lpBuffer)
{
    std::string dir;
    const char* env = std::getenv("TMPDIR");
    // Narrow text, as every path the library hands out.
    dir = (env && *env) ? tv::FromFileSystemPath(env).GetString() : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    // The success answer leaves out the NUL and the "too short" answer includes it, so success is
    // an answer below nBufferLength. For "/tmp/", a buffer of 6 gives 5, and a buffer of 5 gives 6
    // with nothing written.
    if (!lpBuffer || nBufferLength <= dir.size())
        return static_cast<DWORD>(dir.size() + 1);
    std::memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return static_cast<DWORD>(dir.size());
}

UINT GetTempFileName(const char* lpPathName, const char* lpPrefixString, UINT uUnique, char* lpTempFileName)
{
    if (!lpPathName || !lpTempFileName) {
        SetLastError(87);
        return 0;
    }
    std::string path = lpPathName;
    if (!path.empty() && path.back() != '/')
        path += '/';
    std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : std::string();
    char unique[16] = "";
    if (uUnique)
        std::snprintf(unique, sizeof unique, "%X", uUnique & 0xFFFFu);
    std::string tmpl = path + prefix + unique + "XXXXXX.tmp";
    if (tmpl.size() >= MAX_PATH) {
        SetLastError(206);  // file name too long
        return 0;
    }
    // Made exclusively under a fresh name in the folder, which is found as
    // the folder of every file made at a caller's name is (a link in a
    // sticky folder others may write followed only where the system would).
    tv::OwnFile file;
    const int fd = file.MakeUnique(tv::FileSystemPath(path.c_str()), tv::FileSystemPath((prefix + unique).c_str()),
                                   ".tmp", O_RDWR, 0600);
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return 0;
    }
    close(fd);
    // The folder as given, then the name made (ASCII).
    const std::string made = tmpl.substr(0, tmpl.size() - 10) + file.Name().substr(file.Name().size() - 10);
    std::memcpy(lpTempFileName, made.c_str(), made.size() + 1);
    return uUnique ? uUnique : 1;
}

BOOL DeleteFile(const char* lpFileName)
{
    if (!lpFileName)
        return FALSE;
    const std::string path = tv::FileSystemPath(lpFileName);
    struct stat st;
    // stat follows links, so a link to a folder is refused like the folder itself. A dangling link
    // fails stat and goes on to unlink, which removes the link.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(5);  // access denied
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetLastError(static_cast<DWORD>(errno == ENOENT ? 2 : errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributes(const char* lpFileName)
{
    struct stat st;
    // Converted before the null test below, which works because FileSystemPath gives "" for null.
    const std::string path = tv::FileSystemPath(lpFileName);
    if (!lpFileName || stat(path.c_str(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    DWORD attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= FILE_ATTRIBUTE_DIRECTORY;
    // Asks whether this process's real user may write, so it is not simply the reverse of the mode
    // bits.
    if (access(path.c_str(), W_OK) != 0)
        attr |= FILE_ATTRIBUTE_READONLY;
    const char* base = std::strrchr(lpFileName, '/');
    base = base ? base + 1 : lpFileName;
    // A leading dot means hidden, except for "." and ".." themselves.
    if (base[0] == '.' && base[1] != '\0' && std::strcmp(base, "..") != 0)
        attr |= FILE_ATTRIBUTE_HIDDEN;
    // NORMAL is given only when no other attribute applies.
    if (attr == 0)
        attr = FILE_ATTRIBUTE_NORMAL;
    return attr;
}

// Only the read-only flag has an effect. Setting it clears every write bit, while leaving it out
// gives write permission back to the owner alone: 0664 becomes 0444 and then 0644.
BOOL SetFileAttributes(const char* lpFileName, DWORD dwFileAttributes)
{
    struct stat st;
    const std::string path = tv::FileSystemPath(lpFileName);
    if (!lpFileName || stat(path.c_str(), &st) != 0)
        return FALSE;
    mode_t mode = st.st_mode & 07777;
    if (dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        mode &= static_cast<mode_t>(~0222);
    else
        mode |= S_IWUSR;
    return chmod(path.c_str(), mode) == 0 ? TRUE : FALSE;
}

BOOL CopyFile(const char* lpExistingFileName, const char* lpNewFileName, BOOL bFailIfExists)
{
    if (!lpExistingFileName || !lpNewFileName)
        return FALSE;
    // The copy is opened as every file written at a caller's name is (not a
    // file an open data source of the program uses); where it must not
    // exist, it is made exclusively.
    std::unique_ptr<FILE, int (*)(FILE*)> in(tv::OpenFile(lpExistingFileName, "rb"), &std::fclose);
    if (!in)
        return FALSE;
    std::unique_ptr<FILE, int (*)(FILE*)> out(tv::OpenFile(lpNewFileName, bFailIfExists ? "wbx" : "wb"),
                                              &std::fclose);
    if (!out)
        return FALSE;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
        if (n > 0 && std::fwrite(buf.data(), 1, n, out.get()) != n)
            return FALSE;
        // A short read means the end or an error, which ferror tells apart below. A file of
        // exactly 65536 bytes takes a second read that returns 0.
        if (n < buf.size())
            break;
    }
    if (std::ferror(in.get()))
        return FALSE;
    // Closed by hand because buffered bytes may be written only now, and a full disk would show
    // here. release() first gives up ownership, so the file is not closed twice.
    return std::fclose(out.release()) == 0 ? TRUE : FALSE;
}

BOOL MoveFile(const char* lpExistingFileName, const char* lpNewFileName)
{
    if (!lpExistingFileName || !lpNewFileName)
        return FALSE;
    const std::string from = tv::FileSystemPath(lpExistingFileName), to = tv::FileSystemPath(lpNewFileName);
    // rename would replace an existing target without notice, so an existing name is refused
    // first.
    if (access(to.c_str(), F_OK) == 0)
        return FALSE;
    // There is no fallback to copying: rename fails between two file systems, and the answer is
    // then FALSE.
    return std::rename(from.c_str(), to.c_str()) == 0 ? TRUE : FALSE;
}

BOOL CreateDirectory(const char* lpPathName, void*)
{
    // The process's umask reduces 0777. Missing parent folders are not made, and an existing name
    // gives FALSE.
    return (lpPathName && mkdir(tv::FileSystemPath(lpPathName).c_str(), 0777) == 0) ? TRUE : FALSE;
}

BOOL RemoveDirectory(const char* lpPathName)
{
    // rmdir removes only an empty folder.
    return (lpPathName && rmdir(tv::FileSystemPath(lpPathName).c_str()) == 0) ? TRUE : FALSE;
}
