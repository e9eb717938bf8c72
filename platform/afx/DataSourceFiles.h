// The files of the program's open data sources.
//
// A storage engine's connections hold locks on a data source's file (SQLite
// keeps them with the system's record locks). Closing any descriptor of that
// file drops every such lock the process holds on it, and another program
// then takes the file for unused; writing the file, its write-ahead log or
// its journal outside the engine corrupts it. So the library opens none of
// these files for anything else: an engine registers the file of every data
// source it opens, and every call that opens a file by a name it was given
// (or read from a store) opens it through OpenFileChecked or OpenStoredFile,
// which refuse such a name before anything is opened.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

namespace tv {

// Registers the file of an open data source, as the file system names it
// (its write-ahead log, shared-memory file and journal lie beside the file
// that name resolves to, as "-wal", "-shm" and "-journal"). The key to
// unregister it with; 0 for an empty name (nothing is registered).
unsigned long long RegisterDataSourceFile(const std::string& strFileSystemPath);
// The data source closed its file (a key of 0 does nothing).
void UnregisterDataSourceFile(unsigned long long nKey);

// Whether the name (as the file system names it) reaches a file that an
// open data source of the program uses: its file, write-ahead log,
// shared-memory file or journal, under any name (another spelling, a
// symbolic or hard link, a bind mount, "/proc/self/fd/N"), whether that file
// lies there now or would be made under the name. Looks at names only and
// opens nothing. The data source's file in *pStrFile when it does.
bool ReachesDataSourceFile(const std::string& strFileSystemPath, std::string* pStrFile = nullptr);

// The reason the library gives where it refuses such a name.
extern const char* const kDataSourceFileReason;

// The errno of an open refused because the name reaches such a file.
constexpr int kDataSourceFileErrno = EBUSY;

// Opens a file by name as open(2) does, unless the name reaches a file an
// open data source of the program uses: then nothing at all is opened and
// the answer is -1 with errno kDataSourceFileErrno. nFlags: O_RDONLY,
// O_WRONLY or O_RDWR, with any of O_CREAT, O_EXCL, O_TRUNC, O_APPEND,
// O_NONBLOCK and O_NOCTTY; the descriptor is close-on-exec. The file is
// found once, by a descriptor that only names it (which holds no lock and
// drops none when closed), checked through that descriptor and then opened
// through it, so the file opened is the file checked. A file that does not
// exist yet is made (O_CREAT) only where its name reaches no such file.
int OpenFileChecked(const std::string& strFileSystemPath, int nFlags, unsigned int nMode = 0666);

// Whether a name read from a store (a linked image's name) is one the
// library refuses to open whatever it reaches: made absolute and lexically
// normal, it lies under "/proc/" or "/dev/fd/", where names stand for the
// descriptors the process holds, not for files of their own.
bool IsRefusedStoredName(const std::string& strFileSystemPath);

// Opens a name read from a store for reading as OpenFileChecked does, and
// refuses (-1, errno EACCES) names that IsRefusedStoredName refuses and
// names that reach a file only through a descriptor's name of the system
// ("/proc/self/fd/N", "/dev/stdin" or a symbolic link to one), where the
// system can tell. Nothing is told of a refused name: a stored name is
// read where nothing is reported (painting, block loading).
int OpenStoredFile(const std::string& strFileSystemPath, int nFlags);

// fopen by name through OpenFileChecked (the modes of fopen: "r", "w", "a",
// each with "+", "b", "x" or "e"); null with errno set, as fopen answers.
FILE* FopenChecked(const std::string& strFileSystemPath, const char* pszMode);

}  // namespace tv
