#include "support/TvTestPeer.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tvtest {

namespace {

const char kShell[] = "sqlite3";

// Starts the shell on the file with the file mode creation mask given: its
// process, the descriptor of its input and that of its output; false when
// it cannot be started.
bool StartShell(const std::string& path, unsigned int nUmask, pid_t& pid, int& in, int& out)
{
    int toShell[2], fromShell[2];
    if (pipe(toShell) != 0)
        return false;
    if (pipe(fromShell) != 0) {
        close(toShell[0]);
        close(toShell[1]);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        umask(static_cast<mode_t>(nUmask));
        dup2(toShell[0], 0);
        dup2(fromShell[1], 1);
        close(toShell[0]);
        close(toShell[1]);
        close(fromShell[0]);
        close(fromShell[1]);
        execlp(kShell, kShell, "-batch", "-bail", "-cmd", ".timeout 5000", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toShell[0]);
    close(fromShell[1]);
    if (child < 0) {
        close(toShell[1]);
        close(fromShell[0]);
        return false;
    }
    pid = child;
    in = toShell[1];
    out = fromShell[0];
    return true;
}

}  // namespace

bool HasSqliteShell()
{
    static const bool found = std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
    return found;
}

bool RunSqliteShell(const std::string& path, const std::string& sql, std::string* out)
{
    pid_t child = -1;
    int in = -1, back = -1;
    if (!StartShell(path, 022, child, in, back))
        return false;
    // A shell that ended early must not end the test with SIGPIPE.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    bool written = true;
    const std::string text = sql + "\n";
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(in, text.data() + done, text.size() - done);
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    close(in);
    sigaction(SIGPIPE, &before, nullptr);
    std::string printed;
    char buf[512];
    for (ssize_t n; (n = read(back, buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<size_t>(n));
    close(back);
    int status = 0;
    const bool ended = waitpid(child, &status, 0) == child;
    if (out)
        *out = printed;
    return written && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SqliteShellSession::~SqliteShellSession() { Kill(); }

bool SqliteShellSession::Start(const std::string& path, unsigned int nUmask)
{
    Kill();
    pid_t pid = -1;
    if (!StartShell(path, nUmask, pid, m_in, m_out))
        return false;
    m_pid = pid;
    return true;
}

bool SqliteShellSession::Run(const std::string& sql, std::string* out)
{
    if (m_pid < 0)
        return false;
    static const std::string kDone = "~tvtest-done~";
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    const std::string text = sql + "\n.print " + kDone + "\n";
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(m_in, text.data() + done, text.size() - done);
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    sigaction(SIGPIPE, &before, nullptr);
    std::string printed;
    char buf[512];
    bool done = false;
    while (written && !done) {
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            break;
        printed.append(buf, static_cast<size_t>(n));
        done = printed.size() >= kDone.size() + 1 &&
               printed.compare(printed.size() - kDone.size() - 1, kDone.size() + 1, kDone + "\n") == 0;
    }
    if (done)
        printed.resize(printed.size() - kDone.size() - 1);
    if (out)
        *out = printed;
    return done;
}

bool SqliteShellSession::End()
{
    if (m_pid < 0)
        return false;
    close(m_in);
    std::string rest;
    char buf[512];
    for (ssize_t n; (n = read(m_out, buf, sizeof buf)) > 0;)
        rest.append(buf, static_cast<size_t>(n));
    close(m_out);
    int status = 0;
    const bool ended = waitpid(m_pid, &status, 0) == m_pid;
    m_pid = m_in = m_out = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SqliteShellSession::Kill()
{
    if (m_pid < 0)
        return;
    kill(m_pid, SIGKILL);
    close(m_in);
    close(m_out);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = m_in = m_out = -1;
}

}  // namespace tvtest
