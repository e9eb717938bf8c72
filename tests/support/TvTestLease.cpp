/*
 * Runs a second process that holds a write lease on a file. Start forks a child, which takes the
 * lease and reports over a pipe whether it got it. The child then polls two flags set by its
 * signal handlers, one for the system's request and one for the end. Stop sends SIGTERM, reads the
 * count of answered requests from the same pipe, and reaps the child.
 */
#include "support/TvTestLease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvtest {

namespace {

// Written by signal handlers and only polled in Hold, hence volatile sig_atomic_t.
volatile sig_atomic_t g_bAsked = 0;
volatile sig_atomic_t g_bEnd = 0;

void NoteAsked(int) { g_bAsked = 1; }
void NoteEnd(int) { g_bEnd = 1; }

void Say(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

std::string Line(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

[[noreturn]] void Hold(const std::string& path, LeaseHolder::Answer nAnswer, int nLaterMillis, int out)
{
    // Both handlers must stand before the lease is taken: by default SIGIO and SIGTERM end the
    // process, and the final count would be lost.
    struct sigaction sa = {};
    sa.sa_handler = NoteAsked;
    ::sigaction(SIGIO, &sa, nullptr);
    sa.sa_handler = NoteEnd;
    ::sigaction(SIGTERM, &sa, nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        Say(out, std::string("no lease: ") + std::strerror(errno));
        _exit(0);
    }
    Say(out, "leased");
    int answered = 0;
    bool bHeld = true;
    while (!g_bEnd) {
        if (g_bAsked && bHeld) {
            g_bAsked = 0;
            ++answered;
            if (nAnswer == LeaseHolder::Answer::GiveUpLater) {
                // Sleeping in steps of a millisecond lets SIGTERM cut the delay short.
                for (int ms = 0; ms < nLaterMillis && !g_bEnd; ++ms)
                    ::usleep(1000);
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                bHeld = false;
                continue;
            }
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            // A new lease as soon as the system gives one (not while another
            // open of the file waits or holds it).
            while (!g_bEnd && ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
                ::usleep(50);
        }
        ::usleep(50);
    }
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    Say(out, "answered " + std::to_string(answered));
    // _exit skips the exit handlers and stdio buffers that fork copied from the test.
    _exit(0);
}

}  // namespace

LeaseHolder::~LeaseHolder() { Stop(); }

bool LeaseHolder::Start(const std::string& path, Answer nAnswer, int nLaterMillis)
{
    Stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_strWhy = std::strerror(errno);
        return false;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(fds[0]);
        Hold(path, nAnswer, nLaterMillis, fds[1]);
    }
    ::close(fds[1]);
    // With the parent's write end closed, Line sees the end of the pipe if the child dies
    // silently, instead of waiting forever.
    m_fd = fds[0];
    if (m_pid < 0) {
        m_strWhy = std::strerror(errno);
        Stop();
        return false;
    }
    const std::string said = Line(m_fd);
    if (said != "leased") {
        m_strWhy = said;
        Stop();
        return false;
    }
    return true;
}

int LeaseHolder::Stop()
{
    int answered = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const std::string said = Line(m_fd);
        int status = 0;
        // The prefix "answered " has nine characters, so "answered 3" gives 3.
        if (::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            said.rfind("answered ", 0) == 0)
            answered = std::atoi(said.c_str() + 9);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_pid = m_fd = -1;
    return answered;
}

}  // namespace tvtest
