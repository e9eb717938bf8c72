// The Windows calls that the library makes, on POSIX and glibc iconv, plus
// the process settings that stand in for the machine's own configuration.
#pragma once

#include "afx/WinTypes.h"

#include <string>

// ---- arithmetic and time ---------------------------------------------------

// (a * b) / c with a 64-bit intermediate, rounded half away from zero.
// A zero divisor, or a result outside the int range, answers -1.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// Milliseconds since an arbitrary fixed start; wraps after 2^32.
DWORD GetTickCount();

// ---- last error ------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- language and code page ------------------------------------------------

// The process code page: always 936.
UINT GetACP();

// The user's default language (default 0x0804, Chinese PRC). Set it with
// TvSetUserDefaultLangID; 0 restores the default.
LANGID GetUserDefaultLangID();
void TvSetUserDefaultLangID(unsigned short id);

BOOL IsDBCSLeadByte(BYTE c);

// Code-page conversion. Wide characters are wchar_t (UTF-32 on this platform).
// Code pages: 0 (CP_ACP) and 936 are GBK, 65001 UTF-8, 1252 Western, 28591
// ISO-8859-1, 950 Big5. A -1 source length means NUL-terminated (the NUL is
// converted and counted too). A zero destination size asks for the size
// needed. The answer is the number of units written (or needed), 0 on error.
int MultiByteToWideChar(UINT codePage, DWORD dwFlags, const char* src, int cbSrc, wchar_t* dst, int cchDst);
int WideCharToMultiByte(UINT codePage, DWORD dwFlags, const wchar_t* src, int cchSrc, char* dst, int cbDst,
                        const char* defaultChar, BOOL* usedDefault);

namespace tv {
// The iconv name of a Windows code page, or null when unsupported.
const char* IconvNameOfCodePage(UINT codePage);
std::wstring CodePageToWide(const char* src, size_t n, UINT codePage);
std::string WideToCodePage(const wchar_t* src, size_t n, UINT codePage);
// Converts bytes between two iconv charsets; false when a byte sequence cannot
// be converted (out then holds what was converted before it).
bool ConvertCharset(const char* fromCharset, const char* toCharset, const std::string& in, std::string& out);
// A conversion descriptor of iconv (an iconv_t) between two charsets, from
// those the process keeps: once a conversion of two charsets was made, it
// is made again without opening any file, so texts still convert when the
// process has no file descriptor left (GBK to and from UTF-8 are made ready
// when the library loads). Null when iconv cannot convert between them.
// Handed back, reset, with ReleaseIconv.
void* AcquireIconv(const char* toCharset, const char* fromCharset);
void ReleaseIconv(const char* toCharset, const char* fromCharset, void* cd);
}  // namespace tv

// ---- memory status ---------------------------------------------------------
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    size_t dwTotalPhys;
    size_t dwAvailPhys;
    size_t dwTotalPageFile;
    size_t dwAvailPageFile;
    size_t dwTotalVirtual;
    size_t dwAvailVirtual;
};
typedef MEMORYSTATUS* LPMEMORYSTATUS;

// Fills the physical-memory figures from /proc/meminfo (read at most every
// 100 ms; calls in between answer the last reading), or from the values set
// with TvSetMemoryStatus; (0, 0) restores the reading of /proc/meminfo.
void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);
void TvSetMemoryStatus(unsigned long long totalPhys, unsigned long long availPhys);

// ---- files -----------------------------------------------------------------
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// The temporary folder with a trailing '/': $TMPDIR when set, else /tmp/.
// Answers the length of the path (the size needed when the buffer is short).
DWORD GetTempPath(DWORD nBufferLength, char* lpBuffer);
inline DWORD GetTempPathA(DWORD n, char* p) { return GetTempPath(n, p); }

// Makes a new, empty file with a unique name in lpPathName and writes its
// full path to lpTempFileName (MAX_PATH bytes). The name starts with up to
// three characters of the prefix and, when uUnique is non-zero, its hex
// digits; a random part always follows, so that no two calls share a file.
// Answers a non-zero number on success, 0 on failure.
UINT GetTempFileName(const char* lpPathName, const char* lpPrefixString, UINT uUnique, char* lpTempFileName);
inline UINT GetTempFileNameA(const char* a, const char* b, UINT c, char* d) { return GetTempFileName(a, b, c, d); }

BOOL DeleteFile(const char* lpFileName);
inline BOOL DeleteFileA(const char* p) { return DeleteFile(p); }
DWORD GetFileAttributes(const char* lpFileName);
inline DWORD GetFileAttributesA(const char* p) { return GetFileAttributes(p); }
BOOL SetFileAttributes(const char* lpFileName, DWORD dwFileAttributes);
inline BOOL SetFileAttributesA(const char* p, DWORD a) { return SetFileAttributes(p, a); }
BOOL CopyFile(const char* lpExistingFileName, const char* lpNewFileName, BOOL bFailIfExists);
BOOL MoveFile(const char* lpExistingFileName, const char* lpNewFileName);
BOOL CreateDirectory(const char* lpPathName, void* lpSecurityAttributes);
BOOL RemoveDirectory(const char* lpPathName);
