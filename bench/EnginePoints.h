// The point dataset the SQLite engine's reader benchmarks walk: a dataset
// "Points" of point records with a long field "Value" 1, 2, ... n, the
// points on a grid 1000 wide. The bodies are in bench/support/EnginePoints.cpp
// (library tvbenchsupport).
#pragma once

#include <sys/types.h>

#include <string>

class CDatasetVector;

namespace tvbench {

// Writes a new data source file at path holding the dataset of n records;
// false with what failed in error.
bool WritePointsFile(const std::string& path, long n, std::string& error);

// Walks every record of the dataset, reading the Value field and the
// geometry of each; the sum of the values, -1 when the query fails.
long long WalkAll(CDatasetVector* ds);

// Queries the record of that ID (QueryByIDs) and walks the recordset to its
// end, reading the Value field and the geometry; the number of records
// read, -1 when the query fails. value gets the last Value read.
long QueryPoint(CDatasetVector* ds, long id, long& value);

// The sqlite3 shell, a process of its own, with a session on a points file:
// the other program of the reader benchmarks. Its connection stays open,
// idle, from Start until Stop.
class PointsShell {
public:
    PointsShell() = default;
    ~PointsShell() { Stop(); }
    PointsShell(const PointsShell&) = delete;
    PointsShell& operator=(const PointsShell&) = delete;

    // Starts `sqlite3 -batch <path>` (a busy timeout of 5 s) and has it
    // count the points (n of them); empty, or what went wrong (the shell
    // stopped again).
    std::string Start(const std::string& path, long n);
    // Has the shell run sql (statements that print nothing) and waits
    // until it has; false when it does not say so within 10 s.
    bool Run(const std::string& sql);
    // Whether the shell still runs.
    bool Running() const;
    // Ends the session: the shell reads the end of its input and closes;
    // true where it exited with status 0.
    bool Stop();

private:
    // Sends one line of SQL and reads the line the shell prints (within
    // 10 s); false when none comes.
    bool Ask(const std::string& sql, std::string& answer);

    pid_t m_pid = -1;
    int m_in = -1;   // its standard input
    int m_out = -1;  // its standard output
    std::string m_buffered;
};

}  // namespace tvbench
