// The files of the program's open data sources.
//
// A storage engine's connections use a data source's file and the files
// beside it (SQLite's write-ahead log, shared-memory file and journal).
// Reading any of them, by any name and by any code of the program, does them
// no harm: the engine's locks belong to its connections' own open file
// descriptions, which no other descriptor's close drops. Writing,
// truncating, replacing or removing one outside the engine damages it, so
// no call of the library does:
// - a data source registers its file before its engine opens it, and an
//   engine notes every file its connections open (the file, its log,
//   shared-memory file and journal) by identity, and lets it go once it
//   closed it;
// - every call that changes a file by a name it was given opens it through
//   OpenFileChecked or FopenChecked, which compare the file opened with
//   those files before a byte changes, and looks at a name it replaces or
//   removes with ReachesDataSourceFile first;
// - a call that removes again a file it made (on failure, or when done with
//   it), or renames one over another, does so through the folder it made
//   it in, held open, and only while the entry there is that very file
//   (OwnFile, RenameInFolders): never by its name resolved again, which
//   another process may have pointed elsewhere meanwhile.
// The checks look at files by identity (device and inode) and at the folder
// a data source's file lies in by identity, never at names resolved again:
// what the program's working folder or links do later changes nothing.
// Their cost does not grow with the number of open data sources.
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
// links), and the folder it lies in, taken once, by identity. Files made
// beside that file under the names of its write-ahead log, shared-memory
// file and journal ("-wal", "-shm", "-journal") are refused from then on,
// and the file and its companions that exist are noted as in use. The key
// to unregister it with; 0 for an empty name (nothing is registered).
// bWrites: the data source may write the file (it is not open read-only).
unsigned long long RegisterDataSourceFile(const std::string& strFileSystemPath, bool bWrites = true);
// Notes the registered file again (a data source whose engine made the file
// after registering it).
void RefreshDataSourceFile(unsigned long long nKey);
// The data source closed its file, its engine every connection to it (a
// key of 0 does nothing).
void UnregisterDataSourceFile(unsigned long long nKey);

// An engine's connection opened a file of a data source (the file, its log,
// shared-memory file or journal): the file of that identity (as its
// descriptor found it) is noted as in use, counted, until as many releases.
// (A companion it made is refused by its name from the data source's
// registration on.)
void HoldDataSourceFile(dev_t nDevice, ino_t nInode);
void ReleaseDataSourceFile(dev_t nDevice, ino_t nInode);
// How many other open data sources of the program (other registrations)
// that may write the file have it open under another name (another folder,
// or another name in the same one, where their engine keeps a log and
// shared-memory file of their own).
int OtherNameWritersOfFile(unsigned long long nKey);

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

// The errno of an open refused because the file it would change is one of
// those files.
constexpr int kDataSourceFileErrno = EBUSY;

// The open of every file the library writes or makes at a name a caller
// gives (a data source, a workbook, a text or QIT export and its side file,
// a saved XML document, a bitmap, a copy, a temporary file of an export):
// here (OpenFileChecked, FopenChecked, OwnFile::Make) or, where a whole new
// file takes the place of the old one, through FileReplacement, which finds
// and checks the name the same way:
// - the name is resolved part by part (OpenFolderOfName): a symbolic link in
//   a sticky folder that others may write (one like /tmp) is followed only
//   where the system would follow it with fs.protected_symlinks set,
//   whatever the system's setting (EACCES, kSharedLinkReason); a link at the
//   last part is followed by the same rule (a link to nothing leads to the
//   file it would make);
// - only a regular file is opened: anything else at the name (a FIFO, a
//   device, a socket, a folder) is refused at once (ENXIO; EISDIR for a
//   folder), without waiting on it;
// - a lease another process holds on the file is waited for as a blocking
//   open waits for it (OpenRegularFile): the open goes through the moment
//   the holder gives it up;
// - a file an open data source of the program uses is refused, under any
//   name (kDataSourceFileErrno, kDataSourceFileReason);
// - another user's file in a sticky folder that others may write is never
//   written in place: an open that truncates it (O_TRUNC) replaces it by a
//   file of the process's own (it takes the old permission bits at most,
//   without write permission for its group and others: FileAccess), any
//   other open of it is refused (EACCES, kPlantedFileReason).
// Refusals give their reason in *ppszWhy (null for a failure of the system,
// errno then says it); ppszWhy may be null.
//
// Opens a file by name as open(2) does (the descriptor close-on-exec; close
// it with close(2)). nFlags: O_RDONLY, O_WRONLY or O_RDWR, with any of
// O_CREAT, O_EXCL, O_TRUNC, O_APPEND, O_NONBLOCK and O_NOCTTY.
// - An open for reading only is a plain open.
// - One that may change the file is the open described above: an existing
//   file is opened without being truncated and checked on its descriptor,
//   and truncated (O_TRUNC) only once it passed. A file that does not exist
//   yet is made exclusively, in the folder the name was resolved to and
//   under the name checked there (never beside a data source's file under a
//   companion's name); O_EXCL refuses a symbolic link at the name, as open(2)
//   does. Should another process keep changing what the name reaches
//   meanwhile, the open fails (EAGAIN) rather than change a file it did not
//   check.
int OpenFileChecked(const std::string& strFileSystemPath, int nFlags, unsigned int nMode = 0666,
                    const char** ppszWhy = nullptr);

// The reasons of the open above, besides kDataSourceFileReason and
// kSharedLinkReason (and the kind of what stands at the name, as
// OpenRegularFile names it, for anything but a regular file).
extern const char* const kPlantedFileReason;
extern const char* const kNameChangingReason;

// Whether a name read from a store (a linked image's name) is one the
// library refuses to open whatever it reaches: made absolute and lexically
// normal, it lies under "/proc/" or "/dev/fd/", where names stand for the
// descriptors the process holds, not for files of their own.
bool IsRefusedStoredName(const std::string& strFileSystemPath);

// Opens a name read from a store for reading (nFlags: O_RDONLY with any of
// O_NONBLOCK and O_NOCTTY), and refuses (-1, errno EACCES) names that
// IsRefusedStoredName refuses and names that reach a file only through a
// descriptor's name of the system ("/proc/self/fd/N", "/dev/stdin" or a
// symbolic link to one), where the system can tell. Nothing is told of a
// refused name: a stored name is read where nothing is reported (painting,
// block loading). Close the descriptor with close(2).
int OpenStoredFile(const std::string& strFileSystemPath, int nFlags);

// fopen by name through OpenFileChecked (the modes of fopen: "r", "w", "a",
// each with "+", "b", "x" or "e"); null with errno set, as fopen answers,
// and the reason of a refusal in *ppszWhy.
FILE* FopenChecked(const std::string& strFileSystemPath, const char* pszMode, const char** ppszWhy = nullptr);

// ---- opens that wait for nothing but a lease ----------------------------------
// How long an open waits at most for another process to give up a lease on
// a file, in milliseconds: the system's lease break time
// (/proc/sys/fs/lease-break-time, after which the system takes the lease
// away itself; 45 s where it cannot be read), and a second more.
long LeaseWaitMillis();

// Opens a regular file as openat(2) does (nFolder: a folder held open, or
// AT_FDCWD for a name as open(2) takes it; nFlags and nMode as open(2) takes
// them), close-on-exec and never as the controlling terminal, without
// waiting for anything but a lease:
// - what stands at the name is opened first as a path only (O_PATH, which
//   opens no device and waits on no FIFO) and looked at (fstat): anything
//   but a regular file is refused at once (-1, errno ENXIO; EISDIR for a
//   folder opened to write; ELOOP for a symbolic link where nFlags hold
//   O_NOFOLLOW), what it is in *ppszKind ("a named pipe (FIFO)", "a folder",
//   "a socket", "a character device", "a block device"; for a link, what it
//   leads to where that is no regular file);
// - the regular file is then opened through that path descriptor
//   (/proc/self/fd), so that the open reaches that very file whatever is put
//   at the name meanwhile (a FIFO swapped in is never opened), as a plain,
//   blocking open: a file another process holds a lease on (a file server's,
//   a sync tool's) is let through the moment the holder gives the lease up,
//   and at the latest after the system's lease break time, when the system
//   takes the lease away itself. (A holder cannot take a new lease while the
//   open waits: the system counts the waiting open as one of the file's.)
//   With O_NONBLOCK in nFlags a lease fails the open at once (EWOULDBLOCK).
//   Where another file lies at the name once the open went through (put
//   there while it waited), the file opened is let go and that one looked at
//   as above: a FIFO put there is refused at once. The descriptor gets the
//   lowest free number, as a plain open's;
// - where nothing lies at the name and nFlags hold O_CREAT, the file is made
//   as open(2) makes it (without O_EXCL a link to nothing is followed unless
//   nFlags hold O_NOFOLLOW), and what was made or found is looked at as
//   above;
// - where the system names no descriptors (no /proc), the open is made
//   O_NONBLOCK instead and looked at on its descriptor, and a lease is
//   waited for by trying again after pauses growing from 1 to 50 ms, until
//   the open goes through or LeaseWaitMillis() has passed (EWOULDBLOCK).
// *ppszKind stays null for any other failure (errno the system's); ppszKind
// may be null. The caller closes the descriptor with close(2).
int OpenRegularFile(int nFolder, const char* pszName, int nFlags, unsigned int nMode = 0,
                    const char** ppszKind = nullptr);

// ---- names through shared folders -----------------------------------------------
// Anyone may put a symbolic link in a sticky folder that others may write
// (one like /tmp). Where the library resolves a name itself, it follows such
// a link only where the system follows one with fs.protected_symlinks set
// (whatever the system's setting): where the link belongs to the process's
// effective user or to the folder's owner.
//
// Opens the folder a name leads to (O_PATH, close-on-exec; the caller closes
// it) and gives the name's last part there in strLast. The name is resolved
// part by part from the working folder (or "/"), as the system resolves it:
// each symbolic link is read and followed from the folder it lies in (at most
// 40), and only by the rule above. With bFollowLast a link at the last part
// is followed too, by the same rule, as open(2) follows it (a link to nothing
// leads to the name of the file it would make). -1 with errno where a part
// cannot be looked at or opened, EISDIR where the name ends in a folder ("/",
// ".", ".."), and EACCES with *pbRefusedLink set where a link was not
// followed by the rule (pbRefusedLink may be null). pStrFolder: the folder's
// name with every link resolved, where asked for.
int OpenFolderOfName(const std::string& strFileSystemPath, bool bFollowLast, std::string& strLast,
                     std::string* pStrFolder = nullptr, bool* pbRefusedLink = nullptr);

// The reason the library gives where it refuses a name because of such a
// link.
extern const char* const kSharedLinkReason;

// What a file lets whom do, taken from a file about to be replaced and
// given to the file made in its place, so that who may read or write the
// new file is who could before, never more:
// - its permission bits and its access control list (the
//   "system.posix_acl_access" attribute, where the file system keeps one;
//   the group bits of a mode with a list are the list's mask, so a list is
//   carried over whole, never as its mode alone); a list the new file got
//   from its folder's default list is taken off where the old file had
//   none;
// - its owner and group, where the process may set them, unless the old
//   file lay in a sticky folder that others may write (one like /tmp) and
//   belonged to another user: anyone may put a file under a name there, so
//   the new file stays the process's own, its group the one it was made
//   with, no list carried over, and takes the old permission bits at most,
//   without write permission for its group and others;
// - never a set-user-ID, set-group-ID or sticky bit.
class FileAccess {
public:
    // Takes what the regular file of the entry strName of the folder held
    // open as nFolder lets whom do; nFd: that file open, or -1. False (with
    // errno) when it cannot be looked at or is no regular file.
    bool Take(int nFolder, const std::string& strName, int nFd = -1);
    bool Taken() const { return m_bTaken; }
    // Gives it to the file open as nFd (which the process made, and owns).
    // 0, or -1 with errno (a list the file system refuses).
    int GiveTo(int nFd) const;

private:
    bool m_bTaken = false;
    bool m_bShared = false;  // another user's file in a sticky folder others may write
    unsigned int m_nUid = 0, m_nGid = 0, m_nMode = 0;
    std::string m_strAcl;  // the list as the attribute holds it ("" for none)
};

// ---- files a call made --------------------------------------------------------
// A file a call made (or opened to write over) and removes again when it
// fails or is done with it: the folder its entry lies in, held open, its
// last name there, and the file's identity. The removal goes through the
// held folder, and only while the entry under that name in it is still
// that very file: whatever the name reaches by then (another process may
// have pointed a folder link in it elsewhere) is never removed. (Between
// the look at the entry and its removal, only a rename into the held folder
// itself could put another file there: a file moved there by whoever moved
// it.) Nothing is removed when the object goes.
class OwnFile {
public:
    OwnFile() = default;
    ~OwnFile() { LetGo(); }
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    // Makes the file under the name exclusively, through the open of a file
    // written at a caller's name (OpenFileChecked): only where nothing lies
    // under the name (a symbolic link to nothing at its end is followed to
    // the file it would make, where the shared-folder rule lets it be), in
    // the folder the name was resolved to, never under a companion's name of
    // a data source's file. nFlags: O_WRONLY or O_RDWR (the file is made
    // close-on-exec, without following a link); the file takes nMode and the
    // process's file mode creation mask. The descriptor (the caller closes
    // it), or -1 with errno: EEXIST where something lies under the name,
    // kDataSourceFileErrno for a companion's name, EACCES for a link the
    // shared-folder rule does not follow, the system's otherwise; the reason
    // of a refusal in *ppszWhy.
    int Make(const std::string& strFileSystemPath, int nFlags, unsigned int nMode = 0666,
             const char** ppszWhy = nullptr);
    // Makes a file of a fresh name in the folder (strPrefix, six random
    // letters and digits, strSuffix), exclusively, the folder held (found by
    // the shared-folder rule, OpenFolderOfName); its last name in Name(). As
    // Make answers.
    int MakeUnique(const std::string& strFolder, const std::string& strPrefix, const std::string& strSuffix,
                   int nFlags, unsigned int nMode = 0600);
    // Takes on a file the call opened under the name (made, or opened to
    // write over) as nFd: its folder is opened and held where the entry
    // under the name in it is that file; false otherwise (nothing is held,
    // and Remove removes nothing).
    bool Take(const std::string& strFileSystemPath, int nFd);

    // Whether the file of that identity is the one made or taken.
    bool Is(dev_t nDevice, ino_t nInode) const { return m_bFile && nDevice == m_nDevice && nInode == m_nInode; }
    // The file's last name in its folder.
    const std::string& Name() const { return m_strName; }
    // Removes the file where its entry in the held folder still is that
    // file (true then), and lets go of the folder either way.
    bool Remove();
    // Lets go of the folder without removing anything.
    void LetGo();

private:
    // Holds the entry strName of the folder nFolder (taken over) as the file
    // of st.
    void Hold(int nFolder, const std::string& strName, const struct stat& st);

    int m_nFolder = -1;
    std::string m_strName;
    bool m_bFile = false;
    dev_t m_nDevice = 0;
    ino_t m_nInode = 0;
};

// ---- a file written whole in place of another ----------------------------------
// A new file that takes the place of what lies at a name a caller gives (a
// workbook, a QIT file and its side file) only once it is written whole, and
// never in place of a file another program put or changed there meanwhile.
//
// Find looks at the name as the open of a file written at a caller's name
// does: its folders by the shared-folder rule (OpenFolderOfName); a symbolic
// link at the name is followed by the same rule to the file it names where
// that exists, and a link to nothing is replaced as a link; what lies there
// must be a regular file (anything else is refused at once) that no open
// data source of the program uses; with bReadOld the old file is opened for
// reading (Old()), waiting for a lease as a blocking open does
// (OpenRegularFile). What the old file lets whom do is taken (FileAccess):
// the new file gets it when it is put in place, and is the process's alone
// (0600) until then; another user's file in a sticky folder that others may
// write is replaced by a file of the process's own.
//
// Make makes the new file in the folder found: without a name where the file
// system allows (O_TMPFILE), else under a fresh hidden name (the prefix, six
// random letters and digits, the suffix).
//
// Put puts the new file (written by the caller) at the name, with what the
// old one let whom do:
// - where something lay at the name when it was found, the new file takes
//   its place only while that very file lies there unchanged (the same file,
//   of the same size and modification time): the two are exchanged
//   (renameat2 RENAME_EXCHANGE) and what came back is looked at; anything
//   else is put back at once and kept, byte for byte. The old file then lies
//   aside under the new file's hidden name until Finish removes it (Undo
//   puts it back). Where the file system cannot exchange two names, the new
//   file is renamed over the old one right after the same look;
// - where nothing lay there, the new file takes the name only while nothing
//   lies there (a link that fails where something does).
// A file put at the name or changed there after Find answers false with
// kSavedMeanwhileReason, and stays as it is.
//
// Each call answers false with the reason in Why() (and the errno of the
// system call that failed in Errno(), 0 where the reason is none's). The new
// file is removed again, from the folder found, unless put in place (Abandon;
// also when the object goes). A process killed between Put and Finish leaves
// the old file whole under a hidden name beside the new one; one killed
// while it writes leaves nothing where the file has no name, else the new
// file under its hidden name.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool Find(const std::string& strFileSystemPath, bool bReadOld);
    bool Make(const std::string& strPrefix, const std::string& strSuffix, unsigned int nMode = 0666);
    bool Put();
    bool Undo();
    void Finish();
    void Abandon();

    // A regular file lay at the name when it was found.
    bool Existed() const { return m_bExisted && S_ISREG(m_nOldMode); }
    // The old file open for reading (with bReadOld), else -1.
    int Old() const { return m_nOld; }
    // The new file, open for reading and writing (after Make), else -1.
    int Fd() const { return m_nFd; }
    const std::string& Why() const { return m_strWhy; }
    int Errno() const { return m_nErrno; }

private:
    bool Fail(const char* pszWhy, int nErr = 0);
    bool Reached(int nFolder, const std::string& strLast, bool bRefusedLink);
    bool PutWhereNothingLay();
    void RemoveNew();

    int m_nFolder = -1;       // the folder the name leads to, held
    std::string m_strName;    // the last name there
    bool m_bExisted = false;  // something lay there (a regular file, or a link to nothing)
    mode_t m_nOldMode = 0;
    dev_t m_nOldDev = 0;
    ino_t m_nOldIno = 0;
    off_t m_nOldSize = 0;
    struct timespec m_oldTime {};
    int m_nOld = -1;
    FileAccess m_access;
    int m_nFd = -1;
    dev_t m_nNewDev = 0;
    ino_t m_nNewIno = 0;
    std::string m_strPrefix, m_strSuffix;  // of its hidden names
    std::string m_strWork;   // the new file's hidden name while it has one
    std::string m_strAside;  // the old file's hidden name after Put
    bool m_bPut = false;
    std::string m_strWhy;
    int m_nErrno = 0;
};

// The reason a file put at a name or changed there after a call looked at
// it stays as it is.
extern const char* const kSavedMeanwhileReason;

// Renames the entry strFrom of the folder held open as nFromFolder (in a
// folder the call made) over strTo in the folder held open as nToFolder,
// unless the entry under strTo is a file an open data source of the
// program uses, or strTo names one of its companions there (-1, errno
// kDataSourceFileErrno). 0, or -1 with errno as renameat answers.
int RenameInFolders(int nFromFolder, const std::string& strFrom, int nToFolder, const std::string& strTo);

// Gives the file open as nFd, made without a name (O_TMPFILE, not O_EXCL),
// the name strTo in the folder held open as nToFolder, where nothing lies
// under it (EEXIST otherwise: nothing is replaced), unless strTo is a name
// the folder keeps for a file an open data source of the program uses (its
// own or a companion's: -1, errno kDataSourceFileErrno). 0, or -1 with errno
// as linkat answers.
int LinkInFolder(int nFd, int nToFolder, const std::string& strTo);

// Whether a file made without a name (O_TMPFILE) and open as nFd can be
// given one by LinkInFolder (the system names the process's descriptors).
bool CanLinkInFolder(int nFd);

// Whether the entry strLast of the folder held open as nFolder is a file an
// open data source of the program uses, or a name the folder keeps for one
// (its own or a companion's): a write, removal or rename there would change
// that file. pEntry: the entry as found (fstatat without following a link),
// null where nothing lies there.
bool EntryReachesDataSourceFile(int nFolder, const std::string& strLast, const struct stat* pEntry);

// A name with ".", ".." and repeated "/" taken out by their text (the way
// the name reads, not where its symbolic links lead): "/" stays at its
// start, and ".." at the top goes.
std::string LexicalNormal(const std::string& strPath);

// A fresh name: the prefix, six random letters and digits, the suffix.
std::string FreshName(const std::string& strPrefix, const std::string& strSuffix);

// For tests: a function the checked opens call where another process
// could change what a name reaches between a look and an open: "look"
// before the name is looked up, "make" after the folder a file is to be
// made in was checked and before it is made, "path" after OpenRegularFile
// found a regular file at the name and before it opens it (the function may
// change names, not call the functions of this header). Null removes it.
using CheckedOpenObserver = void (*)(const char* pszStep);
void SetCheckedOpenObserver(CheckedOpenObserver pObserver);

// For tests: calls f while holding the lock over the program's data source
// files, as a thread of the library holds it for a moment while it
// registers a file or looks one up (a fork() waits for it).
void CallHoldingDataSourceFiles(void (*f)());

}  // namespace tv
