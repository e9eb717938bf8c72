#include "support/TvTestOwnFiles.h"

#include "afx/DataSourceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tvtest {

namespace {

int LocksOnFile(const struct stat& st)
{
    // The file as the list names it: its device's major and minor numbers
    // in hex, and its inode.
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const std::string pid = std::to_string(getpid());
    // "1: POSIX  ADVISORY  READ 1234 fd:01:56789 1073741824 1073741824", and
    // "2: OFDLCK ADVISORY READ -1 fd:01:56789 1073741826 1073742335": a
    // lock of an open file description, listed with no process. The system
    // writes the list a page at a time while other processes take and let
    // go of locks, which can shift a line out of it or into it twice (under
    // the load of other programs' SQLite locks, in two readings running): the
    // list is read until three readings running agree.
    std::multiset<std::string> locks, last;
    int agreeing = 0;
    for (int reading = 0; reading < 40 && agreeing < 2; ++reading) {
        last.swap(locks);
        locks.clear();
        std::ifstream in("/proc/locks");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, kind, mode, access, owner, file, from, to;
            if (!(fields >> id >> kind >> mode >> access >> owner >> file) ||
                !((kind == "POSIX" && owner == pid) || (kind == "OFDLCK" && owner == "-1")))
                continue;
            fields >> from >> to;
            if (file == want)
                locks.insert(kind + " " + mode + " " + access + " " + file + " " + from + " " + to);
        }
        agreeing = reading > 0 && locks == last ? agreeing + 1 : 0;
    }
    return static_cast<int>(locks.size());
}

}  // namespace

RegisteredFile::RegisteredFile(const std::string& path) : m_nKey(tv::RegisterDataSourceFile(path)) {}

RegisteredFile::~RegisteredFile() { tv::UnregisterDataSourceFile(m_nKey); }

HeldLock::HeldLock(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    m_bTaken = ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
}

HeldLock::~HeldLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string HeldLock::Bytes() const
{
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = m_fd < 0 ? -1 : ::pread(m_fd, buf, sizeof buf, at);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

bool HeldLock::Held() const
{
    // Another description of the file finds the lock in the way of a write
    // lock.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    const int other = ::open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = other >= 0 && ::fcntl(other, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_RDLCK;
    if (other >= 0)
        ::close(other);
    return m_bTaken && held;
}

int RecordLocksOn(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? LocksOnFile(st) : 0;
}

int DescriptorOf(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return -1;
    const std::string want(real);
    std::free(real);
    int found = -1;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (const dirent* e = ::readdir(d)) {
        char target[PATH_MAX + 1];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != want)
            continue;
        const int fd = std::atoi(e->d_name);
        if (found < 0 || fd < found)
            found = fd;
    }
    ::closedir(d);
    return found;
}

}  // namespace tvtest
