// Conversions between UTF-8 and the library's narrow text.
//
// Narrow text across the library (char*, CString) is code page 936 (GBK). A
// client whose own literals, files or terminal are UTF-8 converts at the
// boundary with these two calls, or compiles its narrow literals as GBK as
// the library does (the CMake target tvcore::gbk_literals, or
// -fexec-charset=GBK).
#pragma once

#include "afx/AfxString.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace tv {

// UTF-8 text as the library's narrow text. A character that code page 936
// does not have, and a byte that is not valid UTF-8, becomes "?". Null gives
// the empty text.
CString FromUtf8(const char* pszUtf8);
CString FromUtf8(const std::string& strUtf8);

// The library's narrow text as UTF-8. A byte sequence that is not valid in
// code page 936 becomes "?".
std::string ToUtf8(const CString& strText);

// True when the bytes are UTF-8 text: valid UTF-8 throughout (shortest
// forms, no surrogates, nothing above U+10FFFF) with at least one sequence
// of more than one byte. *pnLine, when given, gets the line (from 1) of the
// first such sequence. GB2312 text passes only when every one of its
// characters happens to have the shape of a UTF-8 sequence (a pair
// 0xC2-0xDF, 0xA1-0xBF; or three and four bytes beginning 0xE0-0xF4 each
// followed by 0xA1-0xBF), which a text of some length practically never
// does: 0xB1B1 北, 0xC9CF 上, 0xD6D0 中 are no UTF-8.
bool IsUtf8Text(const char* p, size_t n, long* pnLine = nullptr);

// Text taken from a file's bytes (an entry name or a relationship target of
// an archive, a name stored in a file) as a log item shows it, so that no
// file can write a line of its own or a terminal's escapes into a program's
// log: the bytes read as UTF-8 and given as narrow text, with every control
// character shown escaped ("\n", "\r", "\t", "\xHH" for the other ones
// below 0x20 and 0x7F, "\u00HH" for those of 0x80 to 0x9F, "\u20HH" for
// the line and paragraph separators and the marks that turn the direction of
// text), a backslash as "\\" and a byte that is no UTF-8 as "\xHH"; cut
// to at most nMaxBytes bytes of that, where it is longer, at a whole
// character, and then marked "... (N bytes)" with the length of the bytes
// given.
const size_t kFileTextBytes = 200;
CString FileTextForLog(const std::string& strBytes, size_t nMaxBytes = kFileTextBytes);

// File names. A path the library is given is narrow text like every other
// text (GBK); the file system names files in UTF-8. These convert where a
// file is opened, created, listed or deleted, so that the GBK path of
// "数据.tvdb" is the file a user sees as 数据.tvdb.
//
// FileSystemPath: the path as the file system names it. A path that is not
// valid GBK is passed on as its bytes; so is one whose UTF-8 form names no
// file while its bytes do (a file named in another encoding, as a listing
// hands it back). Null gives "".
std::string FileSystemPath(const char* pszPath);
// The other way: a name from the file system (a listing, an environment
// variable) as narrow text. A name that is not valid UTF-8, or has a
// character that GBK lacks, comes as its bytes.
CString FromFileSystemPath(const char* pszName);
// fopen of a narrow-text path, through tv::FopenChecked: a mode that writes
// opens the file as every file written at a caller's name is opened
// (afx/DataSourceFiles.h: OpenFileChecked; a file an open data source of the
// program uses is refused with errno kDataSourceFileErrno, the file
// unchanged); the reason of a refusal in *ppszWhy.
FILE* OpenFile(const char* pszPath, const char* pszMode, const char** ppszWhy = nullptr);
// Whether a name as the file system names it (FileSystemPath) is that of a
// regular file, or of a symbolic link to one. A pipe, a device or a socket
// is not: reading one may wait for ever or never end.
bool IsRegularFile(const std::string& strFileSystemPath);
// The file a name (as the file system names it) stands for, with its
// symbolic links, "." and ".." resolved as the system resolves them (as
// SQLite resolves a database's name: it keeps its log and journal beside
// that file); the name itself when it cannot be resolved.
std::string ResolvedPath(const std::string& strFileSystemPath);
// The folder part of a name: "." for a bare name, "/" for one in the root.
std::string FolderOfPath(const std::string& strFileSystemPath);

}  // namespace tv
