// The files of the program's open data sources.
//
// A storage engine's connections hold locks on a data source's file (SQLite
// keeps them with the system's record locks, on the file and on its
// shared-memory file). Closing any descriptor of such a file drops every
// lock the process holds on it, and another program then takes the file for
// unused; writing the file, its write-ahead log or its journal outside the
// engine corrupts it. So the library opens none of these files for anything
// else, and closes no descriptor of one while a data source uses it:
// - a data source registers its file before its engine opens it, and an
//   engine notes every file its connections open (the file, its log,
//   shared-memory file and journal) by identity, before it takes a lock on
//   it, and lets it go once it closed it;
// - every call that opens a file by a name it was given (or read from a
//   store) opens it through OpenFileChecked, FopenChecked or
//   OpenStoredFile, which refuse such a name before anything is opened,
//   and closes what they opened through CloseChecked (a FILE* of
//   FopenChecked does so by itself), which keeps a descriptor of a file a
//   data source uses open until the data source lets the file go.
// The checks look at the files by identity (device and inode) and at the
// folder a data source's file lies in by identity, never at names resolved
// again: what the program's working folder or links do later changes
// nothing. Their cost does not grow with the number of open data sources.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tv {

// ---- what the program's data sources use --------------------------------------
// Registers the file of a data source, as the file system names it, before
// its engine opens it: the file that name resolves to (through its symbolic
// links), and the folder it lies in, taken once, by identity. Names beside
// that file of its write-ahead log, shared-memory file and journal ("-wal",
// "-shm", "-journal") are refused from then on whether or not such a file
// lies there, and the file and its companions that exist are noted as in
// use. The key to unregister it with; 0 for an empty name (nothing is
// registered).
unsigned long long RegisterDataSourceFile(const std::string& strFileSystemPath);
// Notes the registered file again (a data source whose engine made the file
// after registering it).
void RefreshDataSourceFile(unsigned long long nKey);
// The data source closed its file, its engine every connection to it (a
// key of 0 does nothing).
void UnregisterDataSourceFile(unsigned long long nKey);

// An engine's connection opened the file of that identity (the file, its
// log, shared-memory file or journal) and may lock it: counted, until as
// many releases. Call it before the connection takes a lock on the file.
void HoldDataSourceFile(dev_t nDevice, ino_t nInode);
void ReleaseDataSourceFile(dev_t nDevice, ino_t nInode);
// Whether a connection of the program's data sources holds the file of that
// identity.
bool IsDataSourceFileHeld(dev_t nDevice, ino_t nInode);
// How many other open data sources of the program (other registrations)
// have the same file open: under the same name (the same last name in the
// same folder, where their engine keeps the same log and shared-memory
// file) in *pSameName, and under another name (another folder, or another
// name in the same one, with a log and shared-memory file of its own) in
// *pOtherName.
void OtherDataSourcesOfFile(unsigned long long nKey, int* pSameName, int* pOtherName);

// A descriptor of a data source's own file (a regular file, opened for
// reading, not waiting on the open) for an engine to read its header or
// look at the locks other programs hold on it: opened without the refusal
// of the checked opens. Close it with CloseChecked. -1 with errno.
int OpenDataSourceFileToLook(const std::string& strFileSystemPath);

// ---- the checked opens --------------------------------------------------------
// Whether the name (as the file system names it) reaches a file that an
// open data source of the program uses: its file, write-ahead log,
// shared-memory file or journal, under any name (another spelling, a
// symbolic or hard link, a bind mount, "/proc/self/fd/N"), whether that file
// lies there now or would be made under the name. Opens nothing. The data
// source's file in *pStrFile when it does.
bool ReachesDataSourceFile(const std::string& strFileSystemPath, std::string* pStrFile = nullptr);

// The reason the library gives where it refuses such a name.
extern const char* const kDataSourceFileReason;

// The errno of an open refused because the name reaches such a file.
constexpr int kDataSourceFileErrno = EBUSY;

// Opens a file by name as open(2) does, unless the name reaches a file an
// open data source of the program uses: then nothing at all is opened and
// the answer is -1 with errno kDataSourceFileErrno. nFlags: O_RDONLY,
// O_WRONLY or O_RDWR, with any of O_CREAT, O_EXCL, O_TRUNC, O_APPEND,
// O_NONBLOCK and O_NOCTTY; the descriptor is close-on-exec. An existing
// regular file is looked at by its name and checked, then opened by its name
// without being truncated, and kept only when the file opened is the file
// checked (then truncated where O_TRUNC says so): the file opened is the
// file checked, and no other file is changed. (Should another process put
// another file under the name between the look and the open, the file
// opened is let go and the name looked at again; a descriptor of a data
// source's file opened so is kept open until the data source lets the
// file go, as CloseChecked keeps any.) Its descriptor may carry
// O_NONBLOCK, which the system does not heed for a regular file. Any other existing file (a pipe, a device)
// is found once, by a descriptor that only names it (which holds no lock and
// drops none when closed), checked through that descriptor and then opened
// through it. A file that does not
// exist yet is made in the folder that was checked, under the name that was
// checked, and only where nothing lies under that name (a symbolic link to
// nothing is followed, link by link, each folder checked); should another
// process keep making files under the name meanwhile, the open fails
// (EAGAIN) rather than open what it did not check. Close the descriptor
// with CloseChecked.
int OpenFileChecked(const std::string& strFileSystemPath, int nFlags, unsigned int nMode = 0666);

// Closes a descriptor of the checked opens (or OpenDataSourceFileToLook) as
// close(2) does; one of a file that an open data source of the program uses
// now (it registered the file after the descriptor was opened) is kept open,
// and closed once the program's data sources let the file go, so that
// closing it drops none of their locks.
int CloseChecked(int fd);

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
// read where nothing is reported (painting, block loading). Close the
// descriptor with CloseChecked.
int OpenStoredFile(const std::string& strFileSystemPath, int nFlags);

// fopen by name through OpenFileChecked (the modes of fopen: "r", "w", "a",
// each with "+", "b", "x" or "e"); null with errno set, as fopen answers.
// fclose closes the stream through CloseChecked. The stream has no
// descriptor of its own (fileno answers -1): the descriptor it reads and
// writes through is in *pFd when pFd is given, for fstat and ftruncate; the
// file's type and identity (device and inode) as a look at the file opened
// found them are in *pStat when pStat is given.
FILE* FopenChecked(const std::string& strFileSystemPath, const char* pszMode, int* pFd = nullptr,
                   struct stat* pStat = nullptr);

// For tests: a function the checked opens call where another process
// could change what a name reaches between a look and an open: "look"
// before the name is looked up, "make" after the folder a file is to be
// made in was checked and before it is made, "open" after an existing file
// was checked and before it is opened (with the checks' lock held: the
// function may change names, not call the functions of this header). Null
// removes it.
using CheckedOpenObserver = void (*)(const char* pszStep);
void SetCheckedOpenObserver(CheckedOpenObserver pObserver);

}  // namespace tv
