/*
 * Drives the sqlite3 program through two pipes, one into its standard input and one out of its
 * standard output. A session goes from Start through Run and Send calls to End, which closes the
 * input and waits, or to Kill; the one-shot functions wrap such a session. A process ID of -1
 * marks a session with no shell, on which calls other than Start fail or do nothing. Error text is
 * not piped, so it goes to the test's own standard error.
 */
#include "support/TvTestPeer.h"

#include <fcntl.h>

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
    // Close-on-exec: a shell started later must not hold this one's ends
    // (its input would never end). The child's dup2 onto its standard
    // streams clears the flag there.
    if (pipe2(toShell, O_CLOEXEC) != 0)
        return false;
    if (pipe2(fromShell, O_CLOEXEC) != 0) {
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
        // Reached only when exec fails. _exit skips the exit handlers and stream buffers copied
        // from the test process. The parent reports success once fork works, so a missing program
        // shows only as a failed Run or End.
        _exit(127);
    }
    close(toShell[0]);
    // While the parent kept this write end open, reading the shell's output would never reach its
    // end.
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
    SqliteShellSession shell;
    if (!shell.Start(path))
        return false;
    const bool written = shell.Send(sql + "\n");
    // End comes first so that the shell is waited for and out is filled even after a failed write.
    return shell.End(out) && written;
}

std::string Shell(const std::string& path, const std::string& sql)
{
    std::string out;
    if (!RunSqliteShell(path, sql, &out))
        return "(failed) " + out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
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
    const bool written = Send(sql + "\n.print " + kDone + "\n");
    std::string printed;
    char buf[512];
    bool done = false;
    while (written && !done) {
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            break;
        printed.append(buf, static_cast<size_t>(n));
        // The marker can arrive split over two reads, so the end of all the text so far is
        // compared, not the last piece. For a result of 5, the text is 2 bytes (the digit and a
        // line end) plus 14 of marker, and is cut from 16 back to 2.
        done = printed.size() >= kDone.size() + 1 &&
               printed.compare(printed.size() - kDone.size() - 1, kDone.size() + 1, kDone + "\n") == 0;
    }
    if (done)
        printed.resize(printed.size() - kDone.size() - 1);
    if (out)
        *out = printed;
    return done;
}

bool SqliteShellSession::Send(const std::string& text)
{
    if (m_pid < 0)
        return false;
    // A shell that ended early must not end the test with SIGPIPE.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    bool written = true;
    // A pipe may take only part of the text, so the loop goes on from the first unwritten byte.
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(m_in, text.data() + done, text.size() - done);
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    sigaction(SIGPIPE, &before, nullptr);
    return written;
}

bool SqliteShellSession::End(std::string* out)
{
    if (m_pid < 0)
        return false;
    // The end of its input is what makes the shell finish; reading to the end before this close
    // would wait forever.
    close(m_in);
    std::string printed;
    char buf[512];
    for (ssize_t n; (n = read(m_out, buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<size_t>(n));
    close(m_out);
    int status = 0;
    const bool ended = waitpid(m_pid, &status, 0) == m_pid;
    m_pid = m_in = m_out = -1;
    if (out)
        *out = printed;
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
