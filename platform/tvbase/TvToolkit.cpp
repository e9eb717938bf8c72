/*
 * Holds charset lookups, path helpers, readers for small georeference files and a BMP writer. The
 * charset functions search one constant table by number or by name. The relative and absolute path
 * functions cut paths into segments, work on these and join them again, asking the file system
 * whether the base is a folder. Both georeference readers get their numbers from ReadNumbers and
 * set their outputs once all checks have passed. The HBITMAP form of SaveBitmapFile fetches the
 * cells into a buffer and hands it to the form that writes the file.
 */
#include "tvbase/TvToolkit.h"

#include "afx/DataSourceFiles.h"
#include "afx/Dc.h"
#include "afx/Mbcs.h"
#include "afx/TextUtf8.h"
#include "afx/WinApi.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ---- charsets -------------------------------------------------------------------

struct CharsetEntry {
    long number;
    const char* name;   // for XML declarations and the codec
    const char* iconv;  // what iconv converts it as
};

// Searched from the top, so a second entry with the same number or name would not be found. The
// iconv column may name a wider code page than the charset name says: GB2312 converts as GBK,
// Shift_JIS as CP932.
const CharsetEntry kCharsets[] = {
    {0, "windows-1252", "WINDOWS-1252"},   // ANSI_CHARSET
    {77, "macintosh", "MACINTOSH"},        // MAC_CHARSET
    {128, "Shift_JIS", "CP932"},           // SHIFTJIS_CHARSET
    {129, "EUC-KR", "CP949"},              // HANGUL_CHARSET
    {130, "Johab", "JOHAB"},               // JOHAB_CHARSET
    {134, "GB2312", "GBK"},                // GB2312_CHARSET
    {136, "Big5", "CP950"},                // CHINESEBIG5_CHARSET
    {161, "windows-1253", "WINDOWS-1253"}, // GREEK_CHARSET
    {162, "windows-1254", "WINDOWS-1254"}, // TURKISH_CHARSET
    {163, "windows-1258", "WINDOWS-1258"}, // VIETNAMESE_CHARSET
    {177, "windows-1255", "WINDOWS-1255"}, // HEBREW_CHARSET
    {178, "windows-1256", "WINDOWS-1256"}, // ARABIC_CHARSET
    {186, "windows-1257", "WINDOWS-1257"}, // BALTIC_CHARSET
    {204, "windows-1251", "WINDOWS-1251"}, // RUSSIAN_CHARSET
    {222, "windows-874", "CP874"},         // THAI_CHARSET
    {238, "windows-1250", "WINDOWS-1250"}, // EASTEUROPE_CHARSET
    {tv::kCharsetUTF8, "UTF-8", "UTF-8"},
    {tv::kCharsetISO8859_1, "ISO-8859-1", "ISO-8859-1"},
};

const CharsetEntry* FindCharset(long number)
{
    for (const CharsetEntry& e : kCharsets)
        if (e.number == number)
            return &e;
    return nullptr;
}

// Names compare without regard to case. Null finds nothing, so callers may pass it on unchecked.
const CharsetEntry* FindCharsetName(const char* name)
{
    if (!name)
        return nullptr;
    for (const CharsetEntry& e : kCharsets)
        if (CString(e.name).CompareNoCase(name) == 0)
            return &e;
    return nullptr;
}

// ---- paths ------------------------------------------------------------------------

bool IsAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

bool IsFolder(const std::string& p)
{
    // stat follows links, so a link to a folder counts as a folder; a path that does not exist
    // does not.
    struct stat st;
    return !p.empty() && ::stat(tv::FileSystemPath(p.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The segments of a path with "." dropped and ".." folded into the segment
// before it. At the root of an absolute path ".." stays at the root; a
// relative path keeps its leading "..".
std::vector<std::string> Segments(const std::string& p)
{
    std::vector<std::string> out;
    size_t i = 0;
    // The empty piece after a trailing slash is dropped like those between doubled slashes, so
    // callers that need the trailing slash put it back themselves.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string s = p.substr(i, j - i);
        // For "a/../../b" the first ".." removes "a" and the second, with nothing left to remove,
        // is kept: "..", "b". For "/a/../../b" the second is dropped, which leaves "b".
        if (s == "..") {
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!IsAbsolute(p))
                out.push_back(s);
        } else if (!s.empty() && s != ".") {
            out.push_back(s);
        }
        i = j + 1;
    }
    return out;
}

std::string Join(const std::vector<std::string>& segs, bool absolute)
{
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < segs.size(); ++i) {
        if (i)
            out += '/';
        out += segs[i];
    }
    // A relative path with no segments left stands for the folder itself; an absolute one already
    // holds "/" here.
    return out.empty() ? "." : out;
}

// The folder a base path stands for (see the header), or "" when it has none.
std::string BaseFolder(const std::string& base)
{
    if (base.empty())
        return std::string();
    // "/data/map.tif", a file, gives "/data/" below. An existing folder "/data/maps" comes back as
    // it is, without a final slash, so callers must not count on one.
    if (base.back() == '/' || IsFolder(base))
        return base;
    size_t slash = base.rfind('/');
    return slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
}

// ---- number files -----------------------------------------------------------------

// The first n numbers of a small text file, written in the C conventions and
// separated by blanks or line breaks. False when the file cannot be read or
// has fewer numbers.
bool ReadNumbers(const CString& strFile, size_t n, std::vector<double>& out)
{
    if (strFile.IsEmpty())
        return false;
    FILE* f = tv::OpenFile(strFile, "rb");
    if (!f)
        return false;
    // Georeference files hold a few lines; a larger file is not one of them.
    std::string text(4096, '\0');
    // Cut to the bytes really read; numbers past the first 4096 bytes are not seen.
    text.resize(std::fread(&text[0], 1, text.size(), f));
    std::fclose(f);

    out.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    while (out.size() < n) {
        // strchr also finds the terminating zero of its set, so the extra test of *p keeps a zero
        // byte from passing as a blank. Such a byte ends a token too; where a token should start
        // it leaves an empty one, which from_chars rejects.
        while (p < end && std::strchr(" \t\r\n\f\v", *p) && *p)
            ++p;
        if (p == end)
            return false;
        const char* tokEnd = p;
        while (tokEnd < end && !std::strchr(" \t\r\n\f\v", *tokEnd) && *tokEnd)
            ++tokEnd;
        // from_chars does not accept a leading plus, so it is skipped; a plus standing alone is
        // kept and fails below.
        const char* first = (*p == '+' && tokEnd - p > 1) ? p + 1 : p;
        double v = 0;
        std::from_chars_result r = std::from_chars(first, tokEnd, v);
        // The whole token must be used up: "12abc" and "1,5" stop early and fail. from_chars also
        // reads "inf" and "nan", which isfinite turns away.
        if (r.ec != std::errc() || r.ptr != tokEnd || !std::isfinite(v))
            return false;
        out.push_back(v);
        p = tokEnd;
    }
    return true;
}

void PutLE16(std::vector<BYTE>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
}

// Low byte first whatever the byte order of the machine: 3780 (0x0EC4) becomes C4 0E 00 00. The
// vector must already reach to at + 3.
void PutLE32(std::vector<BYTE>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

// ---- charsets ------------------------------------------------------------------------

namespace tv {

const char* CharsetName(long nCharset)
{
    const CharsetEntry* e = FindCharset(nCharset);
    if (!e && nCharset == 1)  // DEFAULT_CHARSET: the process's own
        e = FindCharset(CTvToolkit::GetCharset());
    return e ? e->name : "";
}

long CharsetOfName(const char* pszName)
{
    const CharsetEntry* e = FindCharsetName(pszName);
    return e ? e->number : -1;
}

const char* IconvCharsetName(const char* pszName)
{
    const CharsetEntry* e = FindCharsetName(pszName);
    // An unknown name is handed back as it came, so iconv can judge it. The pointer is then the
    // caller's own and lives no longer than the argument does.
    return e ? e->iconv : (pszName ? pszName : "");
}

}  // namespace tv

BYTE CTvToolkit::GetCharset()
{
    // The numbers returned are all found in kCharsets, which lets CharsetName resolve
    // DEFAULT_CHARSET through this function. A code page not listed is treated as 936.
    switch (GetACP()) {
    case 932: return 128;
    case 949: return 129;
    case 950: return 136;
    case 1250: return 238;
    case 1251: return 204;
    case 1252: return 0;
    default: return GB2312_CHARSET;  // 936
    }
}

BOOL CTvToolkit::SystemHasCharset(int nCharset)
{
    const char* name = tv::CharsetName(nCharset);
    if (!*name)
        return FALSE;
    const char* conv = tv::IconvCharsetName(name);
    const char* own = tv::IconvCharsetName(tv::CharsetName(GetCharset()));
    // iconv_open takes the target first: this call tries the charset into the process's own, the
    // one below the way back, and both must work. The handles serve as probes and are closed at
    // once.
    iconv_t to = iconv_open(own, conv);
    if (to == reinterpret_cast<iconv_t>(-1))
        return FALSE;
    iconv_close(to);
    iconv_t from = iconv_open(conv, own);
    if (from == reinterpret_cast<iconv_t>(-1))
        return FALSE;
    iconv_close(from);
    return TRUE;
}

// ---- files and paths ---------------------------------------------------------------------

CString CTvToolkit::GetTempPath()
{
    char buf[MAX_PATH];
    DWORD n = ::GetTempPath(sizeof buf, buf);
    if (n == 0)
        return CString("/tmp/");
    // A result that fits is shorter than the buffer; otherwise n is taken as the size needed and
    // the call is repeated. If the second result does not fit either, big is cut to nothing and
    // "/tmp/" is returned.
    if (n < sizeof buf)
        return CString(buf, static_cast<int>(n));
    std::string big(n + 1, '\0');
    n = ::GetTempPath(static_cast<DWORD>(big.size()), &big[0]);
    big.resize(n < big.size() ? n : 0);
    return big.empty() ? CString("/tmp/") : CString(big);
}

BOOL CTvToolkit::IsFileExisted(const CString& strFile)
{
    struct stat st;
    if (strFile.IsEmpty() || ::stat(tv::FileSystemPath(strFile).c_str(), &st) != 0)
        return FALSE;
    return S_ISDIR(st.st_mode) ? FALSE : TRUE;
}

void CTvToolkit::SplitPath(const CString& strPath, CString& strDir, CString& strName, CString& strExt)
{
    const std::string& p = strPath.Str();
    size_t slash = p.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = p.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/a.b/c" has no extension.
    // "/d/x.tar.gz" splits into "/d/", "x.tar" and ".gz"; the three parts joined give the path
    // again.
    if (dot == std::string::npos || dot < nameStart)
        dot = p.size();
    strDir = CString(p.substr(0, nameStart));
    strName = CString(p.substr(nameStart, dot - nameStart));
    strExt = CString(p.substr(dot));
}

CString CTvToolkit::ChangeExtName(const CString& strPath, const CString& strExt)
{
    CString dir, name, ext;
    SplitPath(strPath, dir, name, ext);
    CString newExt = strExt;
    // "tfw" and ".tfw" both turn "/d/a.tif" into "/d/a.tfw"; an empty extension gives "/d/a".
    if (!newExt.IsEmpty() && newExt[0] != '.')
        newExt = "." + newExt;
    return dir + name + newExt;
}

CString CTvToolkit::GetRelativePath(const CString& strBase, const CString& strPath)
{
    const std::string& path = strPath.Str();
    std::string folder = BaseFolder(strBase.Str());
    // An empty path is not absolute and returns here, so path.back() below has a character to
    // read.
    if (!IsAbsolute(path) || !IsAbsolute(folder))
        return strPath;
    std::vector<std::string> from = Segments(folder);
    std::vector<std::string> to = Segments(path);
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    // One ".." for each base segment past the common part. From the file "/data/proj/map.xml" to
    // "/data/img/a.tif" just "data" is common, so one ".." goes before "img" and "a.tif":
    // "../img/a.tif".
    std::vector<std::string> rel(from.size() - common, "..");
    rel.insert(rel.end(), to.begin() + static_cast<std::ptrdiff_t>(common), to.end());
    std::string out = Join(rel, false);
    if (path.back() == '/' && out != ".")
        out += '/';
    return CString(out);
}

CString CTvToolkit::GetAbsolutePath(const CString& strBase, const CString& strPath)
{
    const std::string& path = strPath.Str();
    std::string folder = BaseFolder(strBase.Str());
    if (path.empty() || IsAbsolute(path) || folder.empty())
        return strPath;
    // With folder "/data/proj/" and path "../img/a.tif" this is "/data/proj/../img/a.tif", which
    // Segments folds so that "/data/img/a.tif" results. A relative base gives a relative result.
    std::string joined = folder + (folder.back() == '/' ? "" : "/") + path;
    std::string out = Join(Segments(joined), IsAbsolute(joined));
    if (path.back() == '/' && out.back() != '/')
        out += '/';
    return CString(out);
}

CString CTvToolkit::GetString(const CString& str, int nBytes)
{
    if (nBytes <= 0)
        return CString();
    if (str.GetLength() <= nBytes)
        return str;
    const char* s = str.GetString();
    const char* end = s + str.GetLength();
    const char* p = s;
    // Walks from the start, because in a multi-byte charset a byte alone does not tell whether it
    // begins a character. With two 2-byte characters and nBytes 3 the second would end at 4, so 2
    // bytes are returned.
    while (p < end) {
        size_t len = tv::CharLen(p, end);
        if (p + len > s + nBytes)
            break;
        p += len;
    }
    return CString(s, static_cast<int>(p - s));
}

// ---- georeference files ---------------------------------------------------------------------

BOOL CTvToolkit::GetGeoreferenceFromTFW_QDW(const CString& strFile, CPoint2D& ptOrigin, CSize2D& szCell)
{
    std::vector<double> v;
    if (!ReadNumbers(strFile, 6, v))
        return FALSE;
    double cellX = v[0], cellY = v[3], centreX = v[4], centreY = v[5];
    if (cellX == 0 || cellY == 0)
        return FALSE;
    // The file gives the centre of the first cell and the caller gets its outer corner, half a
    // cell away. Cells of 10 by -10 centred at (500005, 3999995) give the origin (500000, 4000000)
    // and the size (10, 10).
    ptOrigin = CPoint2D(centreX - cellX / 2, centreY - cellY / 2);
    szCell = CSize2D(cellX, -cellY);
    return TRUE;
}

BOOL CTvToolkit::GetGeoreferenceFromDOM(const CString& strFile, POINT& ptRefCell, CPoint2D& ptOrigin,
                                        CSize2D& szCell)
{
    std::vector<double> v;
    if (!ReadNumbers(strFile, 6, v))
        return FALSE;
    double col = v[0], row = v[1];
    // The range test must come before the casts below, since converting a double that the integer
    // type cannot hold is undefined. Fractions are refused, not rounded.
    if (col != std::floor(col) || row != std::floor(row) || std::fabs(col) > INT32_MAX || std::fabs(row) > INT32_MAX)
        return FALSE;
    if (!(v[4] > 0) || !(v[5] > 0))
        return FALSE;
    ptRefCell.x = static_cast<LONG>(col);
    ptRefCell.y = static_cast<LONG>(row);
    ptOrigin = CPoint2D(v[2], v[3]);
    szCell = CSize2D(v[4], v[5]);
    return TRUE;
}

// ---- BMP files -----------------------------------------------------------------------------------

BOOL CTvToolkit::SaveBitmapFile(const char* pszFile, const BYTE* pBits, int nWidth, int nHeight, int nBitCount,
                                int nStride)
{
    if (!pszFile || !*pszFile || !pBits || nWidth <= 0 || nHeight <= 0 || (nBitCount != 24 && nBitCount != 32))
        return FALSE;
    const uint64_t cellBytes = static_cast<uint64_t>(nBitCount / 8);
    const uint64_t rowBytes = cellBytes * static_cast<uint64_t>(nWidth);
    // A stride of 0 means rows packed without gaps; any other stride must cover at least one row
    // of cells.
    const uint64_t stride = nStride == 0 ? rowBytes : static_cast<uint64_t>(nStride);
    if (nStride < 0 || stride < rowBytes)
        return FALSE;
    // Rows in a BMP file are padded to a multiple of 4 bytes: 5 cells of 24 bits are 15 bytes and
    // take 16.
    const uint64_t fileRow = (rowBytes + 3) & ~static_cast<uint64_t>(3);
    // Even the largest int width and height at 32 bits stay below 2^64, so the product cannot wrap
    // before the size limit is tested.
    const uint64_t imageBytes = fileRow * static_cast<uint64_t>(nHeight);
    const uint32_t headerBytes = 14 + 40;
    if (imageBytes + headerBytes > 0x7FFFFFFFu)
        return FALSE;

    std::vector<BYTE> header(headerBytes, 0);
    header[0] = 'B';
    header[1] = 'M';
    PutLE32(header, 2, static_cast<uint32_t>(imageBytes + headerBytes));  // file size
    PutLE32(header, 10, headerBytes);                                     // offset of the cells
    PutLE32(header, 14, 40);                                              // info header size
    PutLE32(header, 18, static_cast<uint32_t>(nWidth));
    PutLE32(header, 22, static_cast<uint32_t>(nHeight));  // positive: bottom-up rows
    PutLE16(header, 26, 1);                               // planes
    PutLE16(header, 28, static_cast<uint16_t>(nBitCount));
    PutLE32(header, 30, 0);  // BI_RGB
    PutLE32(header, 34, static_cast<uint32_t>(imageBytes));
    PutLE32(header, 38, 3780);  // 96 dots per inch, in dots per metre
    PutLE32(header, 42, 3780);

    FILE* f = tv::OpenFile(pszFile, "wb");
    if (!f)
        return FALSE;
    // A partly written file goes from the folder it lies in, never what its
    // name reaches by then.
    tv::OwnFile written;
    written.Take(tv::FileSystemPath(pszFile), ::fileno(f));
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    // Starts as zeros, and the copy in the loop covers rowBytes alone, so the padding is zero in
    // each row written.
    std::vector<BYTE> row(static_cast<size_t>(fileRow), 0);
    // pBits holds the top row first while the file wants the bottom row first, so the rows go out
    // in reverse.
    for (int y = nHeight - 1; ok && y >= 0; --y) {
        std::memcpy(row.data(), pBits + static_cast<uint64_t>(y) * stride, static_cast<size_t>(rowBytes));
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose stands first so that the file is closed whatever ok holds. It can itself fail, when
    // buffered data cannot be written.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        written.Remove();
    return ok ? TRUE : FALSE;
}

BOOL CTvToolkit::SaveBitmapFile(HDC hDC, HBITMAP hBitmap, const char* pszFile, unsigned char* pBits)
{
    const CBitmap* pBitmap = CBitmap::FromHandle(hBitmap);
    if (!hDC || !pBitmap || !pBitmap->GetSafeHandle() || !pszFile || !*pszFile)
        return FALSE;
    const int w = pBitmap->Width(), h = pBitmap->Height();
    if (w <= 0 || h <= 0)
        return FALSE;
    BITMAPINFO bmi;
    std::memset(&bmi, 0, sizeof bmi);
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;  // top-down, as the buffer form takes them
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    // The padded row length GetDIBits uses. A buffer passed in as pBits must hold stride * h
    // bytes: for 5 by 2 cells, 16 * 2 = 32.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    std::vector<BYTE> own;
    BYTE* bits = pBits;
    if (!bits) {
        // A bitmap too large to buffer is reported as FALSE and does not let the exception out.
        try {
            own.resize(stride * static_cast<size_t>(h));
        } catch (...) {
            return FALSE;
        }
        bits = own.data();
    }
    // The return value is the number of rows copied; with fewer than h the picture would be
    // incomplete, so no file is written.
    if (GetDIBits(hDC, hBitmap, 0, static_cast<UINT>(h), bits, &bmi, DIB_RGB_COLORS) != h)
        return FALSE;
    return SaveBitmapFile(pszFile, bits, w, h, 24, static_cast<int>(stride));
}
