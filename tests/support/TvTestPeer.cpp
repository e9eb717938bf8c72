#include "support/TvTestPeer.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace tvtest
