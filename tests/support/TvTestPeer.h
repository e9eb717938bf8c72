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

}  // namespace tvtest
