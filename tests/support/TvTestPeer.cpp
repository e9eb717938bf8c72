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

}  // namespace

bool HasSqliteShell()
{
    static const bool found = std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
    return found;
}

bool RunSqliteShell(const std::string& path, const std::string& sql, std::string* out)
{
    int in[2], back[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(back) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(back[1], 1);
        close(in[0]);
        close(in[1]);
        close(back[0]);
        close(back[1]);
        execlp(kShell, kShell, "-batch", "-bail", "-cmd", ".timeout 5000", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(back[1]);
    // A shell that ended early must not end the test with SIGPIPE.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    bool written = child > 0;
    const std::string text = sql + "\n";
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(in[1], text.data() + done, text.size() - done);
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    close(in[1]);
    sigaction(SIGPIPE, &before, nullptr);
    std::string printed;
    char buf[512];
    for (ssize_t n; (n = read(back[0], buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<size_t>(n));
    close(back[0]);
    int status = 0;
    const bool ended = child > 0 && waitpid(child, &status, 0) == child;
    if (out)
        *out = printed;
    return written && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SqliteShellSession::~SqliteShellSession() { Kill(); }

bool SqliteShellSession::Start(const std::string& path, unsigned int nUmask)
{
    Kill();
    int in[2], back[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(back) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        umask(static_cast<mode_t>(nUmask));
        dup2(in[0], 0);
        dup2(back[1], 1);
        close(in[0]);
        close(in[1]);
        close(back[0]);
        close(back[1]);
        execlp(kShell, kShell, "-batch", "-bail", "-cmd", ".timeout 5000", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(back[1]);
    if (child < 0) {
        close(in[1]);
        close(back[0]);
        return false;
    }
    m_pid = child;
    m_in = in[1];
    m_out = back[0];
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
