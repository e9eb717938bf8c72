// Another program on a data source file: the sqlite3 shell, started as a
// process of its own (fork and exec), so that it shares nothing of the
// test process's SQLite: not its connections, not its record of the locks
// the process holds. (A child that is only forked keeps that record, and
// its SQLite behaves as one more connection of the test's process.)
#pragma once

#include <string>

namespace tvtest {

// True when the sqlite3 shell can be started (scripts/deps.sh test
// installs it).
bool HasSqliteShell();

// Runs the SQL text in the sqlite3 shell on the file at path (a busy
// timeout of 5 s; the first failing statement ends it) and waits for the
// shell to end: true when it ended with exit code 0. out, when given,
// receives what it printed (one line per row, columns separated by "|").
// The shell closes the file as it ends.
bool RunSqliteShell(const std::string& path, const std::string& sql, std::string* out = nullptr);

// What the sqlite3 shell prints for the SQL on the file (RunSqliteShell),
// without the last line ends; "(failed) " and what it printed when it fails.
std::string Shell(const std::string& path, const std::string& sql);

// The sqlite3 shell kept running on a file between its statements (another
// program that holds the file open), a process of its own.
class SqliteShellSession {
public:
    SqliteShellSession() = default;
    ~SqliteShellSession();
    SqliteShellSession(const SqliteShellSession&) = delete;
    SqliteShellSession& operator=(const SqliteShellSession&) = delete;
    // Starts the shell on the file at path with the file mode creation mask
    // given (the log and shared-memory file it makes take it); false when it
    // cannot be started.
    bool Start(const std::string& path, unsigned int nUmask = 022);
    // Runs the SQL text and waits until the shell has run it; false when a
    // statement failed (the shell then ends). out receives what it printed.
    bool Run(const std::string& sql, std::string* out = nullptr);
    // Writes the text to the shell's input as it stands (no wait); false
    // when the shell no longer reads.
    bool Send(const std::string& text);
    // Ends the shell as a program ends (it closes the file) and waits for
    // it: true when it ended with exit code 0. out receives what it printed
    // since its last Run.
    bool End(std::string* out = nullptr);
    // Kills the shell: it closes nothing and leaves its log and
    // shared-memory file as they are.
    void Kill();

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

}  // namespace tvtest
