// CTvToolkit: paths and files, the process charset, world files and BMP files.
//
// Paths are POSIX paths: '/' is the only separator. A backslash is an
// ordinary byte of a file name, as it is to the file system. Path texts are
// bytes in the process code page; GBK trail bytes never equal '/' or '.', so
// splitting at them is safe.
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvbase/Point2D.h"

class CTvToolkit {
public:
    // ---- files and paths ---------------------------------------------------

    // The temporary folder with its trailing '/': $TMPDIR when set, else /tmp/.
    static CString GetTempPath();
    static CString GetTempPathA() { return GetTempPath(); }

    // TRUE when the path names something that exists and is not a folder.
    static BOOL IsFileExisted(const CString& strFile);

    // The path with the extension of its file name replaced by strExt
    // (".qdd" or "qdd"; a missing dot is added; "" removes the extension).
    // A file name without extension gets strExt appended.
    static CString ChangeExtName(const CString& strPath, const CString& strExt);

    // Splits a path into its folder (with the trailing '/'), the file name
    // without extension and the extension (from the last '.' of the file
    // name, the dot included): "/d/a.b.qdb" -> "/d/", "a.b", ".qdb".
    static void SplitPath(const CString& strPath, CString& strDir, CString& strName, CString& strExt);

    // Relative and absolute paths against a base. The base is a folder when
    // it ends with '/' or names an existing folder; otherwise it is a file
    // and its folder counts. Paths are handled by their text ("." and ".."
    // folded, links not followed), so the two are inverse to each other:
    // GetAbsolutePath(b, GetRelativePath(b, p)) gives p in its folded form.
    //
    // GetRelativePath: an absolute path made relative to the base's folder,
    // with ".." where it lies outside ("a.qdb", "sub/a.qdb", "../x/a.qdb",
    // "." for the folder itself). A path that is already relative, or a base
    // that is empty or relative, gives the path unchanged.
    static CString GetRelativePath(const CString& strBase, const CString& strPath);
    // GetAbsolutePath: a relative path resolved against the base's folder. An
    // absolute path, or an empty base, gives the path unchanged.
    static CString GetAbsolutePath(const CString& strBase, const CString& strPath);

    // The leading part of str that fits in nBytes bytes, never ending in half
    // of a double-byte character.
    static CString GetString(const CString& str, int nBytes);

    // ---- system ---------------------------------------------------------------

    // The charset of the process code page as a Windows charset byte code:
    // GB2312_CHARSET (134) for code page 936.
    static BYTE GetCharset();
    // TRUE when text of the charset (a charset number, see tv::CharsetName)
    // can be converted to and from the process code page.
    static BOOL SystemHasCharset(int nCharset);
    // The system is always of the NT family here.
    static BOOL IsWindowsNT() { return TRUE; }

    // ---- georeference files ------------------------------------------------------

    // A world file (".tfw", ".qdw"): six numbers, one per line: the cell width,
    // two rotation terms, the cell height (negative: rows go down), and x and y
    // of the centre of the upper-left cell. Answers the upper-left corner of
    // the image (half a cell out from that centre) and the cell size with a
    // positive height. Rotation terms are not applied. FALSE, with the outputs
    // untouched, when the file cannot be read, holds fewer than six numbers,
    // or gives a zero cell size.
    static BOOL GetGeoreferenceFromTFW_QDW(const CString& strFile, CPoint2D& ptOrigin, CSize2D& szCell);

    // A ".dom" georeference file: six numbers separated by blanks or line
    // breaks: the reference cell's column and row (whole numbers), the ground
    // x and y of that cell's upper-left corner, and the cell width and height
    // (positive). FALSE, with the outputs untouched, when the file cannot be
    // read or its numbers are missing or out of range.
    static BOOL GetGeoreferenceFromDOM(const CString& strFile, POINT& ptRefCell, CPoint2D& ptOrigin,
                                       CSize2D& szCell);

    // ---- BMP files ------------------------------------------------------------------

    // Writes a Windows BMP file (uncompressed, bottom-up rows padded to four
    // bytes) of an image given as top-down rows of 24-bit (blue, green, red)
    // or 32-bit (blue, green, red, unused) cells, nStride bytes apart (0: rows
    // packed). FALSE for bad arguments or a file that cannot be written
    // completely; a partly written file is removed.
    static BOOL SaveBitmapFile(const char* pszFile, const BYTE* pBits, int nWidth, int nHeight, int nBitCount,
                               int nStride = 0);
    // Writes a 24-bit BMP file of a bitmap, its pixels read back through the
    // device context (GetDIBits). pBits is null, or a caller's buffer of at
    // least height rows of width × 3 bytes padded to four that receives the
    // pixels (blue, green, red; top-down rows). FALSE for a null context,
    // bitmap or name, a bitmap that cannot be read, or a file that cannot be
    // written completely (a partly written file is removed).
    static BOOL SaveBitmapFile(HDC hDC, HBITMAP hBitmap, const char* pszFile, unsigned char* pBits);
};

namespace tv {

// Charset numbers are the Windows charset byte codes (0 to 255) and 65536 for
// UTF-8, 65537 for ISO-8859-1.
const long kCharsetUTF8 = 65536;
const long kCharsetISO8859_1 = 65537;

// The name of a charset number as XML declarations and the text codec use it
// ("GB2312", "UTF-8", "ISO-8859-1", "Big5", "windows-1252" ...); "" for a
// number without a text encoding (symbol and OEM charsets, unknown numbers).
const char* CharsetName(long nCharset);
// The charset number of a name given by CharsetName, case ignored; -1 for
// any other name.
long CharsetOfName(const char* pszName);
// The iconv name for a charset name. The Windows charsets mean their code
// pages, which are supersets of the standard sets of the same name: "GB2312"
// is converted as GBK (code page 936), "Big5" as CP950, "Shift_JIS" as CP932,
// "EUC-KR" as CP949. Other names are given to iconv as they are.
const char* IconvCharsetName(const char* pszName);

}  // namespace tv
