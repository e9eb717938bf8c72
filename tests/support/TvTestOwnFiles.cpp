#include "support/TvTestOwnFiles.h"

#include "afx/DataSourceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/kcmp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tvtest {

namespace {

// Whether descriptors a and b of this process stand for one open file
// description (a dup of the other, or inherited as one): 1 when they do, 0
// when not, -1 when the system cannot tell (kcmp(2) missing or refused, as
// a container's syscall filter may).
int SameDescription(int a, int b)
{
#if defined(SYS_kcmp)
    const long same = ::syscall(SYS_kcmp, ::getpid(), ::getpid(), KCMP_FILE, a, b);
    return same < 0 ? -1 : same == 0 ? 1 : 0;
#else
    (void)a;
    (void)b;
    return -1;
#endif
}

// The record locks the system lists for the descriptor's open file
// description in /proc/self/fdinfo/<fd>: the description's own locks
// ("lock:\t1: OFDLCK ADVISORY  READ -1 fe:00:10952796 100 109") and this
// process's locks set through it ("lock:\t2: POSIX  ADVISORY  WRITE 1234
// fe:00:10952796 0 0"). The system lists a lock of the process on the one
// description it was set through, so no lock shows on two descriptions.
// Only the file's own locks are walked: the cost does not grow with the
// locks other programs hold on other files. Leases and flock(2) locks are
// no record locks and are left out.
int LocksOfDescription(int fd)
{
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    int locks = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag, id, kind;
        if (fields >> tag >> id >> kind && tag == "lock:" && (kind == "POSIX" || kind == "OFDLCK"))
            ++locks;
    }
    return locks;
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
    struct stat want;
    if (::stat(path.c_str(), &want) != 0)
        return 0;
    // The process's descriptors open on the file (its device and inode,
    // whatever name opened it).
    std::vector<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = std::atoi(e->d_name);
        struct stat st;
        if (fd != ::dirfd(d) && ::fstat(fd, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
            fds.push_back(fd);
    }
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    // Descriptors of one description list the same locks: each description
    // counts once, at its lowest descriptor. Where the system cannot tell
    // descriptions apart, each descriptor counts.
    int locks = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        bool counted = false;
        for (size_t j = 0; j < i && !counted; ++j)
            counted = SameDescription(fds[j], fds[i]) == 1;
        if (!counted)
            locks += LocksOfDescription(fds[i]);
    }
    return locks;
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
