// Holds many POSIX record locks on files of its own until it is killed, as
// a busy database server on the same machine would: the tests must take no
// longer beside it (scripts/tests-beside-locks.sh runs them both ways).
//   hold_record_locks [count]     count defaults to 200000
// Each lock is one byte, every other byte, so that the system cannot merge
// neighbours into one lock. The system checks every lock of a file on each
// new one, so the locks are spread over files of 1000 each (200 000 on one
// file take minutes to set). The files are removed as soon as they are
// open: nothing stays behind however the program ends. Prints a line once it
// holds them all.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    const long perFile = 1000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: hold_record_locks [count]\n");
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/hold_record_locks.XXXXXX";
    int fd = -1;
    for (long i = 0; i < count; ++i) {
        if (i % perFile == 0) {
            std::string file = name;
            fd = ::mkstemp(&file[0]);
            if (fd < 0 || ::unlink(file.c_str()) != 0) {
                std::fprintf(stderr, "hold_record_locks: %s: %s\n", file.c_str(), std::strerror(errno));
                return 1;
            }
        }
        // From the file's last lock to its first: each new lock goes to the
        // head of the file's list.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 2 * (perFile - 1 - i % perFile);
        lock.l_len = 1;
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            std::fprintf(stderr, "hold_record_locks: lock %ld: %s\n", i, std::strerror(errno));
            return 1;
        }
    }
    std::printf("hold_record_locks: process %ld holds %ld record locks\n", static_cast<long>(::getpid()), count);
    std::fflush(stdout);
    for (;;)
        ::pause();
}
