// The files of the program's open data sources and the platform's file
// openers: an open that would change such a file (under any name) is
// refused before a byte changes, and one that reads it reads it, the locks
// of the data source's open file descriptions untouched; every other name
// opens as the system opens it. Names read from a store are also refused
// under /proc and /dev/fd.
#include "afx/DataSourceFiles.h"
#include "afx/afx.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestLease.h"
#include "support/TvTestLinkBackend.h"
#include "support/TvTestOwnFiles.h"
#include "support/TvTestSupport.h"
#include "tvbase/Markup.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A data source's file "t.tvdb" with its write-ahead log and shared-memory
// file in a folder of its own (registered while the fixture lives), locks
// of open file descriptions on the file and on its shared-memory file (as
// the engine's connections hold theirs), and names that reach them.
class DataSourceFiles : public ::testing::Test {
protected:
    DataSourceFiles()
    {
        std::filesystem::create_directories(dir.Path("sub"));
        Write(file, "the data source's file");
        Write(file + "-wal", "its log");
        Write(file + "-shm", "its shared memory");
        Write(dir.Path("other.txt"), "another file");
        std::filesystem::create_symlink("../t.tvdb", dir.Path("sub/s.tvdb"));
        std::filesystem::create_hard_link(file, dir.Path("sub/h.tvdb"));
        std::filesystem::create_symlink("../t.tvdb-journal", dir.Path("sub/j"));
        registered.reset(new tvtest::RegisteredFile(file));
        lock.reset(new tvtest::HeldLock(file));
        shmLock.reset(new tvtest::HeldLock(file + "-shm"));
    }
    // Every name that reaches the data source's files: its own, other
    // spellings, links, descriptors' names, its companions, and names a
    // file would be made under beside it.
    std::vector<std::string> Reaching() const
    {
        const std::string fd = std::to_string(lock->Descriptor());
        return {file,
                dir.Path("./t.tvdb"),
                dir.Path("sub/../t.tvdb"),
                dir.Path("sub//..//t.tvdb"),
                dir.Path("sub/s.tvdb"),
                dir.Path("sub/h.tvdb"),
                "/proc/self/fd/" + fd,
                "/dev/fd/" + fd,
                "/proc/" + std::to_string(getpid()) + "/fd/" + fd,
                file + "-wal",
                file + "-shm",
                file + "-journal",
                dir.Path("sub/../t.tvdb-journal"),
                dir.Path("sub/j")};
    }
    // Nothing of the data source's files changed or appeared, and its locks
    // on them are held.
    void ExpectUntouched() const
    {
        EXPECT_EQ("the data source's file", Read(file));
        EXPECT_EQ("its log", Read(file + "-wal"));
        EXPECT_EQ("its shared memory", Read(file + "-shm"));
        EXPECT_FALSE(Exists(file + "-journal"));
        EXPECT_TRUE(lock->Held());
        EXPECT_TRUE(shmLock->Held());
    }

    tvtest::ScratchDir dir;
    const std::string file = dir.Path("t.tvdb");
    std::unique_ptr<tvtest::RegisteredFile> registered;
    std::unique_ptr<tvtest::HeldLock> lock, shmLock;
};

// Every opener of the platform that would change such a file refuses every
// name that reaches it, with nothing changed or made; every opener that
// reads reads it whole, by any of those names. The data source's locks stay
// either way, and the openers themselves post nothing (each call says what
// it says of a file it cannot use).
TEST_F(DataSourceFiles, EveryOpenerThatChangesAFileRefusesTheFilesAndReadersReadThem)
{
    ASSERT_TRUE(lock->Taken());
    ASSERT_TRUE(shmLock->Taken());
    // What a reader reads of the file a name reaches (the file itself,
    // its log, its shared-memory file, or a journal that is not there).
    const auto bytes = [&](const std::string& name) {
        struct stat st;
        if (::stat(name.c_str(), &st) != 0)
            return std::string("(none)");
        for (const char* suffix : {"-wal", "-shm"}) {
            struct stat c;
            if (::stat((file + suffix).c_str(), &c) == 0 && c.st_ino == st.st_ino)
                return Read(file + suffix);
        }
        return Read(file);
    };
    const auto readStream = [](FILE* f) {
        std::string out;
        char buf[256];
        for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        if (f)
            std::fclose(f);
        return f ? out : std::string("(none)");
    };
    const auto readFd = [](int fd) {
        std::string out;
        char buf[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
        return fd >= 0 ? out : std::string("(none)");
    };
    const struct {
        const char* what;
        // Writers: true when the opener refused the name (and changed
        // nothing). Readers: what it read ("(none)" when it opened nothing).
        std::function<bool(const std::string&)> refused;
        std::function<std::string(const std::string&)> read;
        bool bErrno;  // a writer's refusal sets errno kDataSourceFileErrno
    } openers[] = {
        {"read", nullptr, [&](const std::string& n) { return readFd(tv::OpenFileChecked(n, O_RDONLY)); }, false},
        {"stored name", nullptr, [&](const std::string& n) { return readFd(tv::OpenStoredFile(n, O_RDONLY)); }, false},
        {"fopen rb", nullptr, [&](const std::string& n) { return readStream(tv::FopenChecked(n, "rb")); }, false},
        {"CFile read", nullptr,
         [](const std::string& n) {
             CFile f;
             if (!f.Open(n.c_str(), CFile::modeRead))
                 return std::string("(none)");
             std::string out(static_cast<size_t>(f.GetLength()), '\0');
             out.resize(f.Read(&out[0], static_cast<UINT>(out.size())));
             return out;
         },
         false},
        {"CStdioFile text", nullptr,
         [](const std::string& n) {
             CStdioFile f;
             CString line;
             if (!f.Open(n.c_str(), CFile::modeRead | CFile::typeText))
                 return std::string("(none)");
             std::string out;
             while (f.ReadString(line))
                 out += line.GetString();
             return out;
         },
         false},
        {"CopyFile from", nullptr,
         [&](const std::string& n) {
             std::filesystem::remove(dir.Path("copy"));
             return CopyFile(n.c_str(), dir.Path("copy").c_str(), FALSE) ? Read(dir.Path("copy"))
                                                                         : std::string("(none)");
         },
         false},
        {"read and write", [](const std::string& n) { return tv::OpenFileChecked(n, O_RDWR) < 0; }, nullptr, true},
        {"make or truncate",
         [](const std::string& n) { return tv::OpenFileChecked(n, O_WRONLY | O_CREAT | O_TRUNC) < 0; }, nullptr, true},
        {"append", [](const std::string& n) { return tv::OpenFileChecked(n, O_WRONLY | O_CREAT | O_APPEND) < 0; },
         nullptr, true},
        {"fopen w+", [](const std::string& n) { return !tv::FopenChecked(n, "w+"); }, nullptr, true},
        {"OpenFile ab", [](const std::string& n) { return !tv::OpenFile(n.c_str(), "ab"); }, nullptr, true},
        {"CFile create",
         [](const std::string& n) {
             return !CFile().Open(n.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite);
         },
         nullptr, false},
        {"CopyFile to",
         [&](const std::string& n) { return !CopyFile(dir.Path("other.txt").c_str(), n.c_str(), FALSE); }, nullptr,
         false},
        {"CMarkup save",
         [](const std::string& n) {
             CMarkup doc;
             return !doc.SetDoc("<a/>") || !doc.Save(n.c_str());
         },
         nullptr, false},
    };
    const int before = tvtest::OpenDescriptorCount();
    for (const std::string& name : Reaching()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(tv::ReachesDataSourceFile(name));
        // A journal that is not there reads as nothing.
        const std::string expected = bytes(name);
        for (const auto& o : openers) {
            SCOPED_TRACE(o.what);
            tvtest::LogCapture log;
            errno = 0;
            if (o.refused) {
                EXPECT_TRUE(o.refused(name));
                // (An open that makes nothing finds no journal to open.)
                if (o.bErrno) {
                    EXPECT_EQ(expected == "(none)" && std::string(o.what) == "read and write"
                                  ? ENOENT
                                  : tv::kDataSourceFileErrno,
                              errno);
                }
            } else if (name.find("/dev/fd/") == std::string::npos && name.find("/proc/") == std::string::npos) {
                EXPECT_EQ(expected, o.read(name));
            } else {
                // A descriptor's name: a stored name refuses it; the
                // caller's names read the file it is open on.
                const std::string got = o.read(name);
                EXPECT_EQ(std::string(o.what) == "stored name" ? std::string("(none)") : expected, got);
            }
            EXPECT_EQ(before, tvtest::OpenDescriptorCount());
            ExpectUntouched();
            EXPECT_EQ(0, log.Count());
        }
    }
    // Once the data source closed its file, the names are written again.
    registered.reset();
    for (const std::string& name : {file, dir.Path("sub/h.tvdb")}) {
        const int fd = tv::OpenFileChecked(name, O_RDWR);
        EXPECT_GE(fd, 0) << name;
        ::close(fd);
    }
}

// Other names open as the system opens them, while a data source's file is
// registered and while none is: fopen's modes keep their meaning, a file is
// made where none lies (also through a symbolic link to nothing), O_EXCL
// refuses a file that exists, and the process keeps its locks.
TEST_F(DataSourceFiles, OtherNamesOpenAsTheSystemOpensThem)
{
    for (const bool bRegistered : {true, false}) {
        SCOPED_TRACE(bRegistered ? "a data source's file is open" : "no data source's file is open");
        if (!bRegistered)
            registered.reset();
        const std::string a = dir.Path("a.txt"), link = dir.Path("sub/to-b"), b = dir.Path("b.txt");
        std::filesystem::remove(a);
        std::filesystem::remove(b);
        std::filesystem::remove(link);
        std::filesystem::create_symlink("../b.txt", link);
        tvtest::LogCapture log;
        const auto put = [](const std::string& path, const char* mode, const char* text) {
            FILE* f = tv::FopenChecked(path, mode);
            if (!f)
                return false;
            const bool ok = std::fputs(text, f) >= 0;
            return std::fclose(f) == 0 && ok;
        };
        EXPECT_TRUE(put(a, "w", "one"));
        EXPECT_TRUE(put(a, "a", "+two"));
        EXPECT_EQ("one+two", Read(a));
        FILE* f = tv::FopenChecked(a, "r+");
        ASSERT_NE(nullptr, f);
        EXPECT_LE(0, std::fputs("ONE", f));
        std::fclose(f);
        EXPECT_EQ("ONE+two", Read(a));
        f = tv::FopenChecked(a, "r");
        ASSERT_NE(nullptr, f);
        char buf[16] = {};
        EXPECT_EQ(7u, std::fread(buf, 1, sizeof buf, f));
        EXPECT_EQ(EOF, std::fputc('x', f));  // read only
        std::fclose(f);
        EXPECT_TRUE(put(a, "w+", "3"));
        EXPECT_EQ("3", Read(a));
        EXPECT_EQ(nullptr, tv::FopenChecked(a, "wx"));
        EXPECT_EQ(EEXIST, errno);
        EXPECT_EQ(-1, tv::OpenFileChecked(a, O_WRONLY | O_CREAT | O_EXCL));
        EXPECT_EQ(EEXIST, errno);
        EXPECT_EQ(nullptr, tv::FopenChecked(dir.Path("missing"), "r"));
        EXPECT_EQ(ENOENT, errno);
        // A symbolic link to nothing makes the file it names.
        EXPECT_TRUE(put(link, "w", "through the link"));
        EXPECT_EQ("through the link", Read(b));
        // A stored name reaches files through ordinary symbolic links.
        const int fd = tv::OpenStoredFile(link, O_RDONLY);
        EXPECT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(0, log.Count());
        EXPECT_TRUE(lock->Held());
        EXPECT_TRUE(shmLock->Held());
    }
}

// A name read from a store never stands for a descriptor the process holds:
// names under /proc and /dev/fd (by their text, however they are spelt) and
// names whose path leads through a descriptor's name are refused, whatever
// file the descriptor is open on; a name a caller gives is checked for the
// data source's files only.
TEST_F(DataSourceFiles, StoredNamesNeverStandForADescriptor)
{
    const std::string other = dir.Path("other.txt");
    const int held = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string fd = std::to_string(held);
    std::filesystem::create_symlink("/proc/self/fd/" + fd, dir.Path("sub/magic"));
    std::filesystem::create_symlink("/proc/self", dir.Path("sub/self"));
    const struct {
        std::string name;
        bool bByText;  // refused by its text alone
    } names[] = {
        {"/proc/self/fd/" + fd, true},
        {"/proc/thread-self/fd/" + fd, true},
        {"/dev/fd/" + fd, true},
        {"/proc", true},
        {"/proc/self/environ", true},
        {"//proc/./self/fd/" + fd, true},
        {"/tmp/../proc/self/fd/" + fd, true},
        {"/dev/./fd/" + fd, true},
        {dir.Path("sub/magic"), false},
        {dir.Path("sub/self/fd/") + fd, false},
        {"/dev/stdin", false},
    };
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    const long probe = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    const bool bSystemTells = probe >= 0;
    if (probe >= 0)
        ::close(static_cast<int>(probe));
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.bByText, tv::IsRefusedStoredName(n.name));
        if (!n.bByText && !bSystemTells)
            continue;  // only a system with openat2 tells such a path
        tvtest::LogCapture log;
        errno = 0;
        EXPECT_EQ(-1, tv::OpenStoredFile(n.name, O_RDONLY));
        EXPECT_EQ(EACCES, errno);
        EXPECT_EQ(0, log.Count());
    }
    // The caller's names: a descriptor's name of another file opens it.
    const int opened = tv::OpenFileChecked("/proc/self/fd/" + fd, O_RDONLY);
    EXPECT_GE(opened, 0);
    ::close(opened);
    ::close(held);
    EXPECT_FALSE(tv::IsRefusedStoredName(dir.Path("proc/self")));
    EXPECT_FALSE(tv::IsRefusedStoredName("/processes/x"));
    EXPECT_FALSE(tv::IsRefusedStoredName("/dev/fdx"));
    ExpectUntouched();
}

}  // namespace

namespace {

// The folder links of the swap test: "flip" in the fixture's folder, which
// the checked open's steps point at the empty folder or at the data
// source's folder.
std::string g_flip, g_empty, g_data;

// Points the link at the folder, atomically (a new link renamed over it).
void PointFlipAt(const std::string& folder)
{
    const std::string fresh = g_flip + ".new";
    std::filesystem::remove(fresh);
    std::filesystem::create_directory_symlink(folder, fresh);
    std::filesystem::rename(fresh, g_flip);
}

// Another process swapping the link between the looks and the opens of a
// checked open: the name reaches nothing when it is looked up, and the data
// source's folder by the time a file would be made or opened.
void SwapAtEachStep(const char* pszStep)
{
    PointFlipAt(std::string(pszStep) == "look" ? g_empty : g_data);
}

}  // namespace

// A name that reaches nothing when it is checked, a symbolic link to
// "flip/t.tvdb-wal" whose folder link "flip" another process points at the
// data source's folder between the check and the open (deterministically,
// at each step of the open): every opener that makes files makes its file
// in the folder it checked, or fails, and the data source's log stays as it
// was, its locks held.
TEST_F(DataSourceFiles, AFileIsMadeWhereItsNameWasChecked)
{
    g_empty = dir.Path("empty");
    g_data = dir.Path("");
    g_data.pop_back();
    g_flip = dir.Path("flip");
    std::filesystem::create_directory(g_empty);
    std::filesystem::create_directory_symlink(g_empty, g_flip);
    const std::string name = dir.Path("s");
    std::filesystem::create_symlink("flip/t.tvdb-wal", name);
    const struct {
        const char* what;
        std::function<bool(const std::string&)> open;  // true: opened (and closed)
    } openers[] = {
        {"make or truncate",
         [](const std::string& n) {
             const int fd = tv::OpenFileChecked(n, O_WRONLY | O_CREAT | O_TRUNC);
             return fd >= 0 && ::close(fd) == 0;
         }},
        {"append",
         [](const std::string& n) {
             const int fd = tv::OpenFileChecked(n, O_WRONLY | O_CREAT | O_APPEND);
             return fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0;
         }},
        {"fopen w",
         [](const std::string& n) {
             FILE* f = tv::FopenChecked(n, "w");
             return f && std::fputs("text", f) >= 0 && std::fclose(f) == 0;
         }},
        {"OpenFile wb",
         [](const std::string& n) {
             FILE* f = tv::OpenFile(n.c_str(), "wb");
             return f && std::fclose(f) == 0;
         }},
        {"CFile create",
         [](const std::string& n) {
             CFile file;
             return file.Open(n.c_str(), CFile::modeCreate | CFile::modeWrite) != FALSE;
         }},
        {"CFile create, no truncation",
         [](const std::string& n) {
             CFile file;
             return file.Open(n.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite) != FALSE;
         }},
    };
    for (const auto& o : openers) {
        SCOPED_TRACE(o.what);
        std::filesystem::remove(g_empty + "/t.tvdb-wal");
        PointFlipAt(g_empty);
        tv::SetCheckedOpenObserver(SwapAtEachStep);
        const bool opened = o.open(name);
        tv::SetCheckedOpenObserver(nullptr);
        ExpectUntouched();
        // Made where the name was checked, when made at all.
        EXPECT_EQ(opened, Exists(g_empty + "/t.tvdb-wal"));
    }
}

namespace {

// The swap of the next test: the name another process renames over the
// file's name once OpenRegularFile found the file there.
std::string g_swapFrom, g_swapTo;

void RenameOnceAtPath(const char* pszStep)
{
    if (std::string(pszStep) == "path" && !g_swapFrom.empty()) {
        ::rename(g_swapFrom.c_str(), g_swapTo.c_str());
        g_swapFrom.clear();
    }
}

// Whether another process finds a record lock on the file's first byte.
bool LockedForOthers(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A file put at the name between the look at the name and the open is not
// opened by that open: here a second name of a file the program holds a
// record lock on through a descriptor of its own, which a close of any other
// descriptor of that file would drop. The open takes the file now at the
// name afresh, and the program's lock stays held throughout.
TEST_F(DataSourceFiles, AFilePutAtTheNameAfterItsLookIsOpenedOnlyAfresh)
{
    const std::string name = dir.Path("swap.txt");
    const std::string locked = dir.Path("locked.txt");
    const std::string second = dir.Path("locked-second.txt");
    Write(name, "the file first at the name");
    Write(locked, "the locked file");
    std::filesystem::create_hard_link(locked, second);
    const int lockFd = ::open(locked.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    ASSERT_EQ(0, ::fcntl(lockFd, F_SETLK, &fl));
    ASSERT_TRUE(LockedForOthers(locked));

    g_swapFrom = second;
    g_swapTo = name;
    tv::SetCheckedOpenObserver(RenameOnceAtPath);
    const int fd = tv::OpenRegularFile(AT_FDCWD, name.c_str(), O_RDONLY);
    tv::SetCheckedOpenObserver(nullptr);
    EXPECT_TRUE(g_swapFrom.empty()) << "the name was not swapped";
    EXPECT_TRUE(LockedForOthers(locked)) << "the program's lock was dropped";
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat opened, now;
    ASSERT_EQ(0, ::fstat(fd, &opened));
    ASSERT_EQ(0, ::stat(locked.c_str(), &now));
    EXPECT_EQ(opened.st_ino, now.st_ino);
    ::close(fd);
    ::close(lockFd);
}

// Another process keeps exchanging the name with another entry, a symbolic
// link and a regular file in turn (RENAME_EXCHANGE), while the program
// opens the name to write it, over and over: in a folder of the process's
// own (its own link, which it follows) and, as root, in a shared sticky
// folder where the entries are another user's. Every open either opens a
// regular file or fails with its reason; none fails without one.
TEST_F(DataSourceFiles, AnOpenWhileTheNameKeepsChangingSaysWhyItFails)
{
    struct Case {
        const char* what;
        bool bShared;
    };
    const Case cases[] = {{"a folder of the process's own", false}, {"another user's entries in a shared folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bShared && ::geteuid() != 0)
            continue;
        const std::string folder = dir.Path(c.bShared ? "shared" : "own");
        if (c.bShared)
            ASSERT_TRUE(tvtest::MakeSharedFolders(folder, 0, dir.Path("theirs"), 4321));
        else
            std::filesystem::create_directory(folder);
        const std::string name = folder + "/name.txt", other = folder + "/other", target = folder + "/target.txt";
        Write(target, "the link's file");
        Write(other, "a regular file");
        ASSERT_EQ(0, ::symlink("target.txt", name.c_str()));
        if (c.bShared) {
            for (const std::string& entry : {name, other, target})
                ASSERT_EQ(0, ::lchown(entry.c_str(), 4321, 4321));
        }
        const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load())
                (void)::syscall(SYS_renameat2, held, "name.txt", held, "other", 2 /* RENAME_EXCHANGE */);
        });
        int opened = 0, unexplained = 0;
        std::string example;
        for (int i = 0; i < 2000; ++i) {
            const char* pszWhy = nullptr;
            const int fd = tv::OpenFileChecked(name, O_WRONLY | O_CREAT | O_TRUNC, 0644, &pszWhy);
            if (fd >= 0) {
                struct stat st;
                EXPECT_TRUE(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
                ::close(fd);
                ++opened;
            } else if (!pszWhy) {
                if (unexplained++ == 0)
                    example = std::strerror(errno);
            }
        }
        stop = true;
        swapper.join();
        ::close(held);
        EXPECT_EQ(0, unexplained) << "failures without a reason, the first: " << example;
        EXPECT_GT(opened, 0);
    }
}

// A data source registered by a relative name keeps its files refused after
// the program changed its working folder, or pointed a folder link of the
// name elsewhere: its log and shared-memory file by any name; and files
// that only share those names elsewhere open as any other.
TEST_F(DataSourceFiles, WhatADataSourceUsesIsKnownByItsFilesNotItsName)
{
    registered.reset();
    const std::string other = dir.Path("other");
    std::filesystem::create_directory(other);
    Write(other + "/t.tvdb-wal", "another log");
    Write(other + "/t.tvdb-shm", "another shared memory");
    std::filesystem::create_directory_symlink(dir.Path("sub/.."), dir.Path("cur"));
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    for (const bool bByLink : {false, true}) {
        SCOPED_TRACE(bByLink ? "through a folder link pointed elsewhere"
                             : "by a relative name, working folder changed");
        ASSERT_EQ(0, ::chdir(dir.Path("").c_str()));
        tvtest::RegisteredFile registration(bByLink ? "cur/t.tvdb" : "t.tvdb");
        if (bByLink) {
            std::filesystem::remove(dir.Path("cur"));
            std::filesystem::create_directory_symlink(other, dir.Path("cur"));
        } else {
            ASSERT_EQ(0, ::chdir(other.c_str()));
        }
        for (const std::string& name : {dir.Path("t.tvdb-wal"), dir.Path("t.tvdb-shm"), dir.Path("sub/h.tvdb")}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(-1, tv::OpenFileChecked(name, O_WRONLY));
            EXPECT_EQ(tv::kDataSourceFileErrno, errno);
            EXPECT_EQ(nullptr, tv::OpenFile(name.c_str(), "ab"));
        }
        const std::string near = bByLink ? dir.Path("cur/t.tvdb-wal") : std::string("t.tvdb-wal");
        for (const std::string& name : {near, other + "/t.tvdb-shm"}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(tv::ReachesDataSourceFile(name));
            FILE* f = tv::OpenFile(name.c_str(), "ab");
            EXPECT_NE(nullptr, f);
            if (f)
                std::fclose(f);
        }
        ExpectUntouched();
    }
    ASSERT_EQ(0, ::chdir(cwd));
}

// A descriptor opened on the file before a data source opened it and
// closed while the data source uses the file (by a checked open and by any
// other code of the program) leaves the data source's locks in place: a
// close drops no lock of another open file description.
TEST_F(DataSourceFiles, ADescriptorClosedWhileTheDataSourceUsesTheFileLeavesItsLocks)
{
    registered.reset();
    lock.reset();
    const int before = tvtest::OpenDescriptorCount();
    const int fd = tv::OpenFileChecked(file, O_RDONLY);
    ASSERT_GE(fd, 0);
    FILE* stream = tv::FopenChecked(file + "-wal", "rb");
    ASSERT_NE(nullptr, stream);
    const int plain = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    // The data source opens the file and locks it.
    registered.reset(new tvtest::RegisteredFile(file));
    lock.reset(new tvtest::HeldLock(file));
    ASSERT_TRUE(lock->Taken());
    EXPECT_EQ(0, ::close(fd));
    EXPECT_EQ(0, std::fclose(stream));
    EXPECT_EQ(0, ::close(plain));
    EXPECT_TRUE(lock->Held());
    ExpectUntouched();
    lock.reset();
    registered.reset();
    EXPECT_EQ(before, tvtest::OpenDescriptorCount());
}

// A file a call made (or took on) is removed from the folder it was made in
// while the entry under its name there is that very file, also once its
// name's folder link points elsewhere (the file there stays); not once
// another file was put under its name; and a file taken on under a name
// that reaches another file is never removed. Descriptors and folders are
// let go either way.
TEST_F(DataSourceFiles, AFileACallMadeIsRemovedOnlyWhileItsEntryIsThatFile)
{
    const std::string here = dir.Path("here"), there = dir.Path("there"), link = dir.Path("link");
    std::filesystem::create_directory(here);
    std::filesystem::create_directory(there);
    const int before = tvtest::OpenDescriptorCount();
    struct Case {
        const char* what;
        std::function<bool(tv::OwnFile&)> make;      // made or taken on "link/f" (link at "here")
        std::function<void()> meanwhile;             // another process, before the removal
        bool bRemoved;                               // the file made is gone from "here"
    };
    const auto made = [&](tv::OwnFile& own) {
        const int fd = own.Make(link + "/f", O_WRONLY);
        return fd >= 0 && ::close(fd) == 0;
    };
    const Case cases[] = {
        {"made, nothing changed", made, [] {}, true},
        {"made, the folder link pointed elsewhere", made, [&] { tvtest::PointLinkAt(link, there); }, true},
        {"made, another file renamed over it", made,
         [&] {
             Write(here + "/g", "another");
             std::filesystem::rename(here + "/g", here + "/f");
         },
         false},
        {"taken on",
         [&](tv::OwnFile& own) {
             Write(here + "/f", "written");
             const int fd = ::open((link + "/f").c_str(), O_RDONLY | O_CLOEXEC);
             const bool taken = own.Take(link + "/f", fd);
             ::close(fd);
             return taken;
         },
         [] {}, true},
        {"taken on under a name that reaches another file",
         [&](tv::OwnFile& own) {
             Write(here + "/f", "written");
             const int fd = ::open((there + "/f").c_str(), O_RDONLY | O_CLOEXEC);
             const bool taken = own.Take(link + "/f", fd);
             ::close(fd);
             return !taken;
         },
         [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(here + "/f");
        Write(there + "/f", "theirs");
        ASSERT_TRUE(tvtest::PointLinkAt(link, here));
        {
            tv::OwnFile own;
            ASSERT_TRUE(c.make(own));
            c.meanwhile();
            EXPECT_EQ(c.bRemoved, own.Remove());
        }
        EXPECT_EQ(!c.bRemoved, Exists(here + "/f"));
        EXPECT_EQ("theirs", Read(there + "/f"));
    }
    EXPECT_EQ(before, tvtest::OpenDescriptorCount());
    ExpectUntouched();
}

// A make refuses a name where something lies (a file, a link to a file, a
// folder), follows a link to nothing to where it leads, and refuses a
// companion's name beside a data source's file; a file written whole in
// place of what lies under the name replaces a file there (through a link
// to it), but not a folder, a companion's name or a file an open data
// source uses; a rename goes over another file, but not over a data
// source's file or a companion's name beside it.
TEST_F(DataSourceFiles, MakesAndRenamesOfACallKeepClearOfTheDataSourcesFiles)
{
    Write(dir.Path("sub/a"), "a");
    std::filesystem::create_symlink("a", dir.Path("sub/to-a"));
    std::filesystem::create_symlink("made-there", dir.Path("sub/to-nothing"));
    struct Case {
        const char* what;
        std::string name;
        bool bReplace;
        int err;                // 0: made (a make's errno)
        const char* pszWhy;     // null: replaced (a replacement's reason)
        std::string madeAt;     // where the file then lies ("" when not made)
    };
    const Case cases[] = {
        {"a fresh name", dir.Path("sub/fresh"), false, 0, nullptr, dir.Path("sub/fresh")},
        {"a file", dir.Path("sub/a"), false, EEXIST, nullptr, ""},
        {"a link to a file", dir.Path("sub/to-a"), false, EEXIST, nullptr, ""},
        {"a folder", dir.Path("sub"), false, EEXIST, nullptr, ""},
        {"a link to nothing", dir.Path("sub/to-nothing"), false, 0, nullptr, dir.Path("sub/made-there")},
        {"a companion's name", file + "-journal", false, tv::kDataSourceFileErrno, nullptr, ""},
        {"a companion's name, in place", file + "-journal", true, 0, tv::kDataSourceFileReason, ""},
        {"a file, in place", dir.Path("sub/a"), true, 0, nullptr, dir.Path("sub/a")},
        {"a link, in place", dir.Path("sub/to-a"), true, 0, nullptr, dir.Path("sub/a")},
        {"a folder, in place", dir.Path("sub"), true, 0, "the file is no regular file", ""},
        {"the data source's file, in place", file, true, 0, tv::kDataSourceFileReason, ""},
        {"its hard link, in place", dir.Path("sub/h.tvdb"), true, 0, tv::kDataSourceFileReason, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bReplace) {
            tv::FileReplacement replacement;
            const bool ok = replacement.Find(c.name, false) && replacement.Make(".t-", "") &&
                            ::write(replacement.Fd(), "m", 1) == 1 && replacement.Put();
            EXPECT_EQ(!c.pszWhy, ok) << replacement.Why();
            if (c.pszWhy) {
                EXPECT_EQ(c.pszWhy, replacement.Why());
            }
            replacement.Finish();
        } else {
            tv::OwnFile own;
            errno = 0;
            const int fd = own.Make(c.name, O_WRONLY, 0666);
            EXPECT_EQ(c.err, fd >= 0 ? 0 : errno);
            if (fd >= 0) {
                EXPECT_EQ(1, ::write(fd, "m", 1));
                ::close(fd);
            }
        }
        if (!c.madeAt.empty()) {
            EXPECT_EQ("m", Read(c.madeAt));
            struct stat st;
            ASSERT_EQ(0, ::lstat(c.madeAt.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("sub/to-a")));
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("sub")))
        EXPECT_NE(0u, e.path().filename().string().rfind(".t-", 0)) << "a working file was left: " << e.path();

    // Renames between held folders.
    const int sub = ::open(dir.Path("sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int top = ::open(dir.Path("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub, 0);
    ASSERT_GE(top, 0);
    Write(dir.Path("sub/w"), "workbook");
    for (const char* target : {"t.tvdb", "t.tvdb-journal", "sub/h.tvdb"}) {
        SCOPED_TRACE(target);
        const bool bSub = std::string(target).rfind("sub/", 0) == 0;
        errno = 0;
        EXPECT_EQ(-1, tv::RenameInFolders(sub, "w", bSub ? sub : top, bSub ? target + 4 : target));
        EXPECT_EQ(tv::kDataSourceFileErrno, errno);
    }
    EXPECT_EQ(0, tv::RenameInFolders(sub, "w", top, "other.txt"));
    EXPECT_EQ("workbook", Read(dir.Path("other.txt")));
    EXPECT_FALSE(Exists(dir.Path("sub/w")));
    ::close(sub);
    ::close(top);
    ExpectUntouched();
}

// A file written in place of a regular file is the process's alone until it
// is put in place; it then takes the old one's permissions, and its owner
// and group as far as the process may set them: root sets both; another
// user keeps its own owner and takes the group where it is one of its
// groups. No set-user-ID or set-group-ID bit is carried over. (The other
// user's cases run in a child process that became that user.)
TEST_F(DataSourceFiles, AFileMadeInPlaceOfAnotherTakesItsModeAndWhatOwnerItMay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    const std::string open = dir.Path("open"), name = open + "/f";
    ASSERT_EQ(0, ::chmod(dir.Path("").c_str(), 0755));
    std::filesystem::create_directory(open);
    ASSERT_EQ(0, ::chmod(open.c_str(), 0777));
    const uid_t nobody = 65534;
    struct Case {
        const char* what;
        mode_t nMode;  // of the file replaced
        uid_t nUid;
        gid_t nGid;
        bool bAsNobody;  // made by the user 65534 (group 65534, also in group 4322)
        mode_t nExpected;
        uid_t nExpectedUid;
        gid_t nExpectedGid;
    };
    const Case cases[] = {
        {"root, another user's file", 0640, 4321, 4322, false, 0640, 4321, 4322},
        {"root, set-ID bits with their owner and group", 06750, 4321, 4322, false, 0750, 4321, 4322},
        {"another user, root's file", 06750, 0, 0, true, 0750, nobody, nobody},
        {"another user, root's file of one of its groups", 06640, 0, 4322, true, 0640, nobody, 4322},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(name);
        Write(name, "old");
        ASSERT_EQ(0, ::chown(name.c_str(), c.nUid, c.nGid));
        ASSERT_EQ(0, ::chmod(name.c_str(), c.nMode));
        struct stat old;
        ASSERT_EQ(0, ::stat(name.c_str(), &old));
        const auto make = [&]() {
            tv::FileReplacement replacement;
            ASSERT_TRUE(replacement.Find(name, false)) << replacement.Why();
            ASSERT_TRUE(replacement.Make(".t-", "")) << replacement.Why();
            struct stat made;
            ASSERT_EQ(0, ::fstat(replacement.Fd(), &made));
            EXPECT_EQ(0600u, made.st_mode & 07777);
            EXPECT_EQ(::geteuid(), made.st_uid);
            EXPECT_EQ(3, ::write(replacement.Fd(), "new", 3));
            struct stat there;
            ASSERT_EQ(0, ::stat(name.c_str(), &there));
            EXPECT_EQ(old.st_ino, there.st_ino) << "the old file was replaced before the new one was put in place";
            EXPECT_TRUE(replacement.Put()) << replacement.Why();
            replacement.Finish();
        };
        if (c.bAsNobody) {
            EXPECT_TRUE(tvtest::InChild(30, [&]() {
                const gid_t groups[] = {4322};
                ASSERT_EQ(0, ::setgroups(1, groups));
                ASSERT_EQ(0, ::setresgid(nobody, nobody, nobody));
                ASSERT_EQ(0, ::setresuid(nobody, nobody, nobody));
                make();
            }));
        } else {
            make();
        }
        struct stat st;
        ASSERT_EQ(0, ::stat(name.c_str(), &st));
        EXPECT_EQ("new", Read(name));
        EXPECT_EQ(c.nExpected, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(c.nExpectedUid, st.st_uid);
        EXPECT_EQ(c.nExpectedGid, st.st_gid);
        EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(open), std::filesystem::directory_iterator()));
    }
    ExpectUntouched();
}

// ---- opens that wait for nothing but a lease ----------------------------------

// A regular file opens as open(2) opens it (close-on-exec, O_NONBLOCK only
// where asked for); anything else at the name is refused at once, naming
// what it is: a FIFO (which a plain open would wait on for ever), a folder,
// a device, a socket. (In a child, so that an open that waits ends.)
TEST(RegularFileOpens, RefuseWhatIsNoRegularFileAtOnceAndSayWhatItIs)
{
    tvtest::ScratchDir dir;
    Write(dir.Path("file"), "bytes");
    ASSERT_EQ(0, ::mkfifo(dir.Path("fifo").c_str(), 0644));
    std::filesystem::create_directory(dir.Path("folder"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string sockName = dir.Path("socket");
    ASSERT_LT(sockName.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockName.c_str(), sockName.size() + 1);
    ASSERT_EQ(0, ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
    struct Case {
        std::string name;
        int nFlags;
        const char* pszKind;  // null: opens
        int nErrno;           // where refused
    };
    const Case cases[] = {
        {dir.Path("file"), O_RDONLY, nullptr, 0},
        {dir.Path("file"), O_RDWR | O_NONBLOCK, nullptr, 0},
        {dir.Path("new"), O_WRONLY | O_CREAT | O_EXCL, nullptr, 0},
        {dir.Path("fifo"), O_RDONLY, "a named pipe (FIFO)", ENXIO},
        {dir.Path("fifo"), O_WRONLY, "a named pipe (FIFO)", ENXIO},
        {dir.Path("folder"), O_RDONLY, "a folder", ENXIO},
        {dir.Path("folder"), O_WRONLY, "a folder", EISDIR},
        {"/dev/null", O_RDONLY, "a character device", ENXIO},
        {sockName, O_RDONLY, "a socket", ENXIO},
        {dir.Path("missing"), O_RDONLY, nullptr, ENOENT},
    };
    EXPECT_TRUE(tvtest::InChild(60, [&]() {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " " + std::to_string(c.nFlags));
            const char* pszKind = "unset";
            const int fd = tv::OpenRegularFile(AT_FDCWD, c.name.c_str(), c.nFlags, 0600, &pszKind);
            const int err = errno;
            if (!c.pszKind && c.nErrno == 0) {
                ASSERT_GE(fd, 0) << std::strerror(err);
                EXPECT_EQ(nullptr, pszKind);
                EXPECT_EQ(c.nFlags & O_NONBLOCK, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
                EXPECT_EQ(FD_CLOEXEC, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
                ::close(fd);
            } else {
                EXPECT_EQ(-1, fd);
                EXPECT_EQ(c.nErrno, err) << std::strerror(err);
                EXPECT_STREQ(c.pszKind, pszKind);
            }
        }
        // From a folder held open, as openat(2).
        const int folder = ::open(dir.Path("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        const char* pszKind = nullptr;
        EXPECT_EQ(-1, tv::OpenRegularFile(folder, "fifo", O_RDONLY, 0, &pszKind));
        EXPECT_STREQ("a named pipe (FIFO)", pszKind);
        const int fd = tv::OpenRegularFile(folder, "file", O_RDONLY);
        EXPECT_GE(fd, 0);
        ::close(fd);
        ::close(folder);
    }));
    ::close(sock);
}

// Another process holds a write lease on the file and answers every request
// of the system at once: it gives the lease up and takes a new one right
// after. An open that waits for the lease is let through the moment it is
// given up, as a blocking open is (not after the lease break time); the
// process never took a new lease while the open waited. (In a child, so
// that an open that waits ends.)
TEST(RegularFileOpens, AHolderThatTakesANewLeaseAtOnceDoesNotStarveAnOpen)
{
    tvtest::ScratchDir dir;
    const std::string file = dir.Path("leased");
    Write(file, "bytes");
    for (const int nFlags : {O_RDONLY, O_WRONLY, O_RDWR | O_CREAT}) {
        SCOPED_TRACE(nFlags);
        tvtest::LeaseHolder holder;
        if (!holder.Start(file, tvtest::LeaseHolder::Answer::ReleaseAndRelease))
            GTEST_SKIP() << "the system gives no lease on " << file << " (" << holder.Why() << ")";
        EXPECT_TRUE(tvtest::InChild(120, [&]() {
            const auto start = std::chrono::steady_clock::now();
            const int fd = tv::OpenRegularFile(AT_FDCWD, file.c_str(), nFlags, 0644);
            EXPECT_GE(fd, 0) << std::strerror(errno);
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
            ::close(fd);
        }));
        EXPECT_GE(holder.Stop(), 1) << "the holder was never asked to give the lease up";
    }
    EXPECT_EQ("bytes", Read(file));
}

// A FIFO put at the name (in place of the file) while an open waits for
// another process's lease on the file is refused as soon as the wait ends,
// what it is named, and never waited on or opened. (In a child, so that an
// open that waits ends.)
TEST(RegularFileOpens, AFifoSwappedInWhileAnOpenWaitsIsRefusedAtOnce)
{
    tvtest::ScratchDir dir;
    const std::string file = dir.Path("leased");
    Write(file, "bytes");
    tvtest::LeaseHolder holder;
    if (!holder.Start(file, tvtest::LeaseHolder::Answer::GiveUpLater, 300))
        GTEST_SKIP() << "the system gives no lease on " << file << " (" << holder.Why() << ")";
    EXPECT_TRUE(tvtest::InChild(60, [&]() {
        // The FIFO goes in place of the file while the open waits.
        const pid_t swapper = ::fork();
        if (swapper == 0) {
            ::usleep(100000);
            const std::string fifo = file + ".fifo";
            _exit(::mkfifo(fifo.c_str(), 0644) == 0 && ::rename(fifo.c_str(), file.c_str()) == 0 ? 0 : 1);
        }
        const auto start = std::chrono::steady_clock::now();
        const char* pszKind = nullptr;
        EXPECT_EQ(-1, tv::OpenRegularFile(AT_FDCWD, file.c_str(), O_RDONLY, 0, &pszKind));
        EXPECT_EQ(ENXIO, errno);
        EXPECT_STREQ("a named pipe (FIFO)", pszKind);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
        int status = 0;
        ASSERT_EQ(swapper, ::waitpid(swapper, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }));
    holder.Stop();
    struct stat st;
    ASSERT_EQ(0, ::lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was not left where it was";
}

// ---- files written at a caller's name in shared folders ------------------------

// As root, in a sticky folder that others may write (as /tmp), every opener
// that writes a file at a caller's name follows another user's link only
// where the system would with fs.protected_symlinks set: their link to
// nothing, to root's file or to their folder is refused (EACCES, the reason
// said), nothing is made where it points and nothing behind it changes. A
// regular file they planted at the name is never written in place: an open
// that truncates it replaces it by root's own, which they cannot write (and
// their file keeps its bytes); any other open of it is refused. Anything
// but a regular file is refused at once.
TEST(SharedFolderFiles, AreWrittenOnlyWhereTheSystemWouldAndPlantedFilesReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's files";
    tvtest::ScratchDir dir;
    ASSERT_EQ(0, ::chmod(dir.Path("").c_str(), 0755));
    const std::string shared = dir.Path("shared"), theirs = dir.Path("theirs"), roots = dir.Path("root.txt");
    const uid_t kThem = 4321;
    enum Planted { kLinkToNothing, kLinkToRoots, kLinkToTheirFolder, kRegularFile, kFifo };
    struct Case {
        const char* what;
        Planted planted;
        int nFlags;
        int nErrno;  // 0: opened
        const char* pszWhy;
    };
    const int kTruncate = O_WRONLY | O_CREAT | O_TRUNC;
    const Case cases[] = {
        {"their link to nothing", kLinkToNothing, kTruncate, EACCES, tv::kSharedLinkReason},
        {"their link to root's file", kLinkToRoots, kTruncate, EACCES, tv::kSharedLinkReason},
        {"their link to their folder", kLinkToTheirFolder, kTruncate, EACCES, tv::kSharedLinkReason},
        {"their file, truncated", kRegularFile, kTruncate, 0, nullptr},
        {"their file, appended to", kRegularFile, O_WRONLY | O_CREAT | O_APPEND, EACCES, tv::kPlantedFileReason},
        {"their file, written in place", kRegularFile, O_RDWR, EACCES, tv::kPlantedFileReason},
        {"their FIFO", kFifo, kTruncate, ENXIO, "a named pipe (FIFO) stands at the name, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tvtest::MakeSharedFolders(shared, 0, theirs, kThem));
        Write(roots, "root's");
        Write(theirs + "/f", "theirs");
        std::string name = shared + "/f";
        int planted = -1;
        switch (c.planted) {
        case kLinkToNothing: ASSERT_EQ(0, ::symlink((theirs + "/made").c_str(), name.c_str())); break;
        case kLinkToRoots: ASSERT_EQ(0, ::symlink(roots.c_str(), name.c_str())); break;
        case kLinkToTheirFolder:
            ASSERT_EQ(0, ::symlink(theirs.c_str(), (shared + "/d").c_str()));
            ASSERT_EQ(0, ::lchown((shared + "/d").c_str(), kThem, kThem));
            name = shared + "/d/f";
            break;
        case kRegularFile:
            Write(name, "planted");
            ASSERT_EQ(0, ::chmod(name.c_str(), 0666));
            planted = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(planted, 0);
            break;
        case kFifo: ASSERT_EQ(0, ::mkfifo(name.c_str(), 0666)); break;
        }
        if (c.planted != kLinkToTheirFolder) {
            ASSERT_EQ(0, ::lchown((shared + "/f").c_str(), kThem, kThem));
        }
        const char* pszWhy = "unset";
        errno = 0;
        const int fd = tv::OpenFileChecked(name, c.nFlags, 0666, &pszWhy);
        const int err = errno;
        if (c.nErrno == 0) {
            ASSERT_GE(fd, 0) << std::strerror(err);
            EXPECT_EQ(nullptr, pszWhy);
            EXPECT_EQ(4, ::write(fd, "root", 4));
            ::close(fd);
        } else {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(c.nErrno, err) << std::strerror(err);
            EXPECT_STREQ(c.pszWhy, pszWhy);
        }
        EXPECT_EQ("root's", Read(roots));
        EXPECT_EQ("theirs", Read(theirs + "/f"));
        EXPECT_FALSE(Exists(theirs + "/made"));
        if (planted >= 0) {
            struct stat st, old;
            ASSERT_EQ(0, ::lstat(name.c_str(), &st));
            ASSERT_EQ(0, ::fstat(planted, &old));
            char buf[16] = {};
            EXPECT_EQ(7, ::pread(planted, buf, sizeof buf, 0));
            EXPECT_EQ(std::string("planted"), std::string(buf, 7)) << "their file was written";
            if (c.nErrno == 0) {
                EXPECT_NE(old.st_ino, st.st_ino);
                EXPECT_EQ(0u, old.st_nlink);
                EXPECT_EQ(0u, st.st_uid);
                EXPECT_EQ(0644u, st.st_mode & 07777) << std::oct << st.st_mode;
                EXPECT_EQ("root", Read(name));
            } else {
                EXPECT_EQ(old.st_ino, st.st_ino);
            }
            ::close(planted);
        }
    }
    // The openers of the library that write by name go through that open.
    ASSERT_TRUE(tvtest::MakeSharedFolders(shared, 0, theirs, kThem));
    Write(roots, "root's");
    ASSERT_EQ(0, ::symlink(roots.c_str(), (shared + "/f").c_str()));
    ASSERT_EQ(0, ::lchown((shared + "/f").c_str(), kThem, kThem));
    const std::string name = shared + "/f";
    CMarkup doc;
    ASSERT_TRUE(doc.SetDoc("<a/>"));
    EXPECT_FALSE(doc.Save(name.c_str()));
    EXPECT_EQ(nullptr, tv::OpenFile(name.c_str(), "wb"));
    EXPECT_FALSE(CFile().Open(name.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_FALSE(CopyFile(roots.c_str(), name.c_str(), FALSE));
    EXPECT_EQ("root's", Read(roots));
}

// ---- names through shared folders -----------------------------------------------

// A symbolic link in a sticky folder that others may write (as /tmp) is
// followed only where the system follows one with fs.protected_symlinks
// set, whatever the system's setting: where it belongs to the process's
// user or to the folder's owner; a link elsewhere is followed whoever owns
// it. A link at the last part is left as it is unless asked for.
TEST(SharedFolderLinks, AreFollowedOnlyWhereTheSystemWould)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's links";
    tvtest::ScratchDir dir;
    ASSERT_EQ(0, ::chmod(dir.Path("").c_str(), 0755));
    const std::string theirs = dir.Path("theirs"), folder = dir.Path("folder");
    ASSERT_EQ(0, ::mkdir(theirs.c_str(), 0755));
    ASSERT_EQ(0, ::chown(theirs.c_str(), 4321, 4321));
    Write(theirs + "/f", "theirs");
    struct stat theirFolder;
    ASSERT_EQ(0, ::stat(theirs.c_str(), &theirFolder));
    struct Case {
        const char* what;
        mode_t nFolderMode;     // of the folder holding the links
        uid_t nFolderOwner;
        uid_t nLinkOwner;
        const char* pszName;    // resolved, in that folder
        bool bFollowLast;
        bool bFollowed;
    };
    const Case cases[] = {
        {"another user's folder link in a shared folder", 01777, 0, 4321, "d/f", false, false},
        {"another user's file link in a shared folder", 01777, 0, 4321, "f", true, false},
        {"the process's own link in a shared folder", 01777, 0, 0, "d/f", false, true},
        {"the link of the shared folder's owner", 01777, 4322, 4322, "f", true, true},
        {"another user's link in a folder everyone may write, not sticky", 0777, 0, 4321, "d/f", false, true},
        {"another user's link in a sticky folder only its group may write", 01775, 0, 4321, "d/f", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(folder.c_str(), c.nFolderMode));
        ASSERT_EQ(0, ::chown(folder.c_str(), c.nFolderOwner, c.nFolderOwner));
        for (const char* link : {"d", "f"}) {
            const std::string name = folder + "/" + link;
            ASSERT_EQ(0, ::symlink((std::string(link) == "d" ? theirs : theirs + "/f").c_str(), name.c_str()));
            ASSERT_EQ(0, ::lchown(name.c_str(), c.nLinkOwner, c.nLinkOwner));
        }
        std::string last, resolved;
        bool bRefused = true;
        const int fd = tv::OpenFolderOfName(folder + "/" + c.pszName, c.bFollowLast, last, &resolved, &bRefused);
        const int err = errno;
        if (c.bFollowed) {
            ASSERT_GE(fd, 0) << std::strerror(err);
            struct stat st;
            ASSERT_EQ(0, ::fstat(fd, &st));
            EXPECT_TRUE(st.st_dev == theirFolder.st_dev && st.st_ino == theirFolder.st_ino);
            EXPECT_EQ("f", last);
            EXPECT_EQ(theirs, resolved);
            EXPECT_FALSE(bRefused);
            ::close(fd);
        } else {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(EACCES, err);
            EXPECT_TRUE(bRefused);
        }
        // The last part as it is: the link itself.
        const int link = tv::OpenFolderOfName(folder + "/f", false, last, &resolved, &bRefused);
        ASSERT_GE(link, 0);
        EXPECT_EQ("f", last);
        EXPECT_EQ(folder, resolved);
        EXPECT_FALSE(bRefused);
        ::close(link);
    }
    EXPECT_EQ("theirs", Read(theirs + "/f"));
}

// Names resolve part by part as the system resolves them: ".", "..", "//",
// links relative and absolute, chains of links; a name that ends in a
// folder, a link to nothing and a loop of links.
TEST(SharedFolderLinks, NamesResolveAsTheSystemResolvesThem)
{
    tvtest::ScratchDir dir;
    const std::string top = dir.Path("");
    std::filesystem::create_directories(dir.Path("a/b"));
    Write(dir.Path("a/b/f"), "f");
    std::filesystem::create_symlink("a/b", dir.Path("rel"));
    std::filesystem::create_symlink(dir.Path("a"), dir.Path("abs"));
    std::filesystem::create_symlink("rel", dir.Path("chain"));
    std::filesystem::create_symlink("b/f", dir.Path("a/lf"));
    std::filesystem::create_symlink("nothing", dir.Path("a/dangling"));
    std::filesystem::create_symlink("loop2", dir.Path("loop1"));
    std::filesystem::create_symlink("loop1", dir.Path("loop2"));
    const std::string b = dir.Path("a/b"), a = dir.Path("a");
    struct Case {
        std::string name;
        bool bFollowLast;
        std::string folder;  // "" where refused
        std::string last;
        int nErrno;
    };
    const Case cases[] = {
        {dir.Path("a/b/f"), false, b, "f", 0},
        {dir.Path("./a//b/./f"), false, b, "f", 0},
        {dir.Path("a/b/../b/f"), false, b, "f", 0},
        {dir.Path("rel/f"), false, b, "f", 0},
        {dir.Path("abs/b/f"), false, b, "f", 0},
        {dir.Path("chain/f"), false, b, "f", 0},
        {dir.Path("rel/../lf"), true, b, "f", 0},
        {dir.Path("a/lf"), false, a, "lf", 0},
        {dir.Path("a/dangling"), true, a, "nothing", 0},
        {dir.Path("a/new"), true, a, "new", 0},
        {dir.Path("a/b/"), false, "", "", EISDIR},
        {dir.Path("a/.."), false, "", "", EISDIR},
        {dir.Path("missing/f"), false, "", "", ENOENT},
        {dir.Path("a/b/f/g"), false, "", "", ENOTDIR},
        {dir.Path("loop1/f"), false, "", "", ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string last, folder;
        const int fd = tv::OpenFolderOfName(c.name, c.bFollowLast, last, &folder);
        const int err = errno;
        if (c.folder.empty()) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(c.nErrno, err) << std::strerror(err);
            continue;
        }
        ASSERT_GE(fd, 0) << std::strerror(err);
        EXPECT_EQ(c.folder, folder);
        EXPECT_EQ(c.last, last);
        struct stat held, named;
        ASSERT_EQ(0, ::fstat(fd, &held));
        ASSERT_EQ(0, ::stat(c.folder.c_str(), &named));
        EXPECT_TRUE(held.st_dev == named.st_dev && held.st_ino == named.st_ino);
        ::close(fd);
    }
    // A relative name, from the working folder.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(top);
    std::string last, folder;
    const int fd = tv::OpenFolderOfName("rel/f", false, last, &folder);
    std::filesystem::current_path(cwd);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(b, folder);
    EXPECT_EQ("f", last);
    ::close(fd);
}
