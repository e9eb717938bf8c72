/*
 * Carries text and file names between UTF-8 and the GBK that the program's strings hold, and
 * writes raw bytes in a readable form for logs. Pure ASCII text passes through without conversion;
 * other text goes to Convert, which puts a question mark where a character does not convert. Paths
 * go through ConvertCharset instead and keep their bytes when it fails, because an altered name
 * would point to another file. OpenFile brings its path into file-system form itself, whereas the
 * helpers at the end expect that form already.
 */
#include "afx/TextUtf8.h"

#include "afx/DataSourceFiles.h"
#include "afx/Mbcs.h"
#include "afx/WinApi.h"

#include <iconv.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The number of bytes of the UTF-8 sequence that starts with this byte (1 for
// a byte that starts none), so that a bad sequence is passed over whole.
size_t Utf8Length(unsigned char c)
{
    // Continuation bytes, 0xC0, 0xC1 and the values from 0xF5 up come out as 1, so the caller
    // still moves on by a byte.
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    if (c >= 0xE0)
        return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2)
        return 2;
    return 1;
}

// Converts the bytes, putting "?" for each sequence that does not convert.
std::string Convert(const char* from, const char* to, const char* p, size_t n, bool bUtf8In)
{
    std::string out;
    iconv_t cd = static_cast<iconv_t>(tv::AcquireIconv(to, from));
    // Without a converter the result is empty, not the unconverted input.
    if (!cd)
        return out;
    char* in = const_cast<char*>(p);
    size_t inLeft = n;
    char buf[1024];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, sizeof buf - oLeft);
        // A full buffer is no error: the converted part is already in out, and the next round goes
        // on from where iconv left in and inLeft.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ (a sequence without a mapping, or invalid) or EINVAL (cut
        // short at the end): one "?" for it, then on after it.
        // A GBK double-byte pair without a mapping is passed over whole.
        size_t skip = bUtf8In ? Utf8Length(static_cast<unsigned char>(*in)) : tv::CharLen(in, in + inLeft);
        // The skip may not run past the input. Converting "a", 0xF0 0x9F 0x98 0x80, "b" to GBK
        // skips 4 bytes and gives "a?b"; a sequence cut off at the end uses up what is left.
        if (skip > inLeft || errno == EINVAL)
            skip = inLeft;
        in += skip;
        inLeft -= skip;
        out += '?';
        // Puts the converter back into its initial state before it goes on after the error.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buf;
    size_t oLeft = sizeof buf;
    // Writes out whatever the converter still needs to close the output.
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, sizeof buf - oLeft);
    tv::ReleaseIconv(to, from, cd);
    return out;
}

// Plain ASCII reads the same in both encodings: no conversion needed.
bool IsAscii(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

}  // namespace

namespace tv {

CString FromUtf8(const char* pszUtf8)
{
    if (!pszUtf8)
        return CString();
    return FromUtf8(std::string(pszUtf8));
}

CString FromUtf8(const std::string& strUtf8)
{
    if (IsAscii(strUtf8.data(), strUtf8.size()))
        return CString(strUtf8.data(), static_cast<int>(strUtf8.size()));
    const std::string gbk = Convert("UTF-8", "GBK", strUtf8.data(), strUtf8.size(), true);
    return CString(gbk.data(), static_cast<int>(gbk.size()));
}

std::string ToUtf8(const CString& strText)
{
    const size_t n = static_cast<size_t>(strText.GetLength());
    if (IsAscii(strText.GetString(), n))
        return std::string(strText.GetString(), n);
    return Convert("GBK", "UTF-8", strText.GetString(), n, false);
}

// True only for well-formed UTF-8 with at least one character beyond ASCII; plain ASCII gives
// false and *pnLine = 0. Otherwise pnLine receives the line, counted from 1, of the first such
// character; it is left alone when a bad sequence ends the scan.
bool IsUtf8Text(const char* p, size_t n, long* pnLine)
{
    long line = 1;
    long first = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            if (b == '\n')
                ++line;
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // The narrowed second byte shuts out overlong forms after 0xE0 and 0xF0, surrogates
            // after 0xED and values above U+10FFFF after 0xF4.
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // The subtraction cannot wrap, as i < n here; a sequence cut off at the end counts as bad.
        if (len > n - i)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(p[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
                return false;
        }
        if (!first)
            first = line;
        i += len;
    }
    if (pnLine)
        *pnLine = first;
    return first != 0;
}

std::string FileSystemPath(const char* pszPath)
{
    if (!pszPath)
        return std::string();
    const size_t n = std::strlen(pszPath);
    if (IsAscii(pszPath, n))
        return pszPath;
    std::string utf8;
    if (!ConvertCharset("GBK", "UTF-8", std::string(pszPath, n), utf8))
        return pszPath;
    // A file named by these very bytes (in another encoding) and none by
    // their UTF-8 form: the bytes name it.
    if (access(utf8.c_str(), F_OK) != 0 && access(pszPath, F_OK) == 0)
        return pszPath;
    // Also reached when neither form exists, so a new file gets a UTF-8 name.
    return utf8;
}

CString FromFileSystemPath(const char* pszName)
{
    if (!pszName)
        return CString();
    std::string gbk;
    const size_t n = std::strlen(pszName);
    if (IsAscii(pszName, n) || !ConvertCharset("UTF-8", "GBK", std::string(pszName, n), gbk))
        return CString(pszName);
    return CString(gbk.data(), static_cast<int>(gbk.size()));
}

FILE* OpenFile(const char* pszPath, const char* pszMode, const char** ppszWhy)
{
    // Cleared first, so that the early return for a null argument leaves no stale reason behind.
    if (ppszWhy)
        *ppszWhy = nullptr;
    if (!pszPath || !pszMode)
        return nullptr;
    // A file an open data source of the program uses is never changed.
    return FopenChecked(FileSystemPath(pszPath), pszMode, ppszWhy);
}

// nMaxBytes limits the escaped UTF-8 text, not the input, and the closing note comes on top of it.
// With nMaxBytes = 2, an "a" and a newline give "a... (2 bytes)", as the two characters of the
// escape no longer fit.
CString FileTextForLog(const std::string& strBytes, size_t nMaxBytes)
{
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strBytes.data());
    const size_t n = strBytes.size();
    std::string out;
    out.reserve(std::min(n, nMaxBytes) + 16);
    bool bCut = false;
    for (size_t i = 0; i < n;) {
        // One character (or one byte that is no UTF-8) as it is shown.
        std::string shown;
        size_t len = 1;
        const unsigned char c = p[i];
        if (c < 0x80) {
            // Doubled, so that a backslash in the data is not taken for the start of an escape.
            if (c == '\\')
                shown = "\\\\";
            else if (c == '\n')
                shown = "\\n";
            else if (c == '\r')
                shown = "\\r";
            else if (c == '\t')
                shown = "\\t";
            else if (c < 0x20 || c == 0x7F)
                shown = std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
            else
                shown.assign(1, static_cast<char>(c));
        } else {
            // A UTF-8 sequence: its length, and whether it is whole and in
            // its shortest form.
            uint32_t cp = 0;
            len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
            bool ok = len > 0 && i + len <= n;
            if (ok) {
                cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
                for (size_t k = 1; k < len && ok; ++k) {
                    ok = (p[i + k] & 0xC0) == 0x80;
                    cp = (cp << 6) | (p[i + k] & 0x3F);
                }
                // Refuses surrogates and values that a shorter form could hold: 0xE0 0x80 0xAF
                // decodes to 0x2F, below 0x800.
                ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                     !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
            }
            if (!ok) {
                // Only this byte is used up; the next round looks at the following one afresh, so
                // a good character after a stray lead byte still shows.
                len = 1;
                shown = std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
            } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
                       (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F) {
                shown = "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    shown += kHex[(cp >> shift) & 15];
            } else {
                shown.assign(strBytes, i, len);
            }
        }
        // Tested on the whole piece, so neither a sequence nor an escape is cut in half.
        if (out.size() + shown.size() > nMaxBytes) {
            bCut = true;
            break;
        }
        out += shown;
        i += len;
    }
    CString text = FromUtf8(out);
    if (bCut) {
        CString more;
        more.Format("... (%lu bytes)", static_cast<unsigned long>(n));
        text += more;
    }
    return text;
}

bool IsRegularFile(const std::string& strFileSystemPath)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one.
    return !strFileSystemPath.empty() && ::stat(strFileSystemPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ResolvedPath(const std::string& strFileSystemPath)
{
    // With a null buffer realpath allocates the result, which has to be freed here. It fails for a
    // path that does not exist, and the input is then returned unchanged.
    char* real = ::realpath(strFileSystemPath.c_str(), nullptr);
    if (!real)
        return strFileSystemPath;
    std::string out(real);
    std::free(real);
    return out;
}

std::string FolderOfPath(const std::string& strFileSystemPath)
{
    // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result is never empty.
    const size_t slash = strFileSystemPath.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0              ? std::string("/")
                                     : strFileSystemPath.substr(0, slash);
}

}  // namespace tv
