/*
 * Writes a SQLite file of numbered points through the engine, reads it back whole or by ID, and
 * drives a sqlite3 shell process on such a file. WritePointsFile has to come first, since
 * PointsShell::Start checks that the shell counts the expected number of points. The shell is fed
 * through one pipe and answers through another; Ask carries a single line of answer, and Run is
 * built on it. Stop ends the process and resets the state, so Start can be called again.
 */
#include "EnginePoints.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvbench {

bool WritePointsFile(const std::string& path, long n, std::string& error)
{
    CTvSqliteDataSource src;
    if (!src.Create(path.c_str(), 0, CString())) {
        error = "cannot create the points file";
        return false;
    }
    CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 1000, 1000, 0));
    if (!ds || !ds->CreateField("Value", dbLong, 4, 0) || !src.BeginTrans()) {
        error = "cannot create the points dataset";
        return false;
    }
    CTvQueryDef none;
    // The filter is false for every row, so the recordset opens empty and serves only for adding.
    none.m_strFilter = "0";
    CTvRecordset* rs = ds->Query(none);
    if (!rs) {
        error = "cannot write the points";
        return false;
    }
    for (long i = 1; i <= n; ++i) {
        CGeoPoint pt;
        // Point 2345 lies at (345, 2) and carries the value 2345.
        pt.SetPoint(CPoint2D(static_cast<double>(i % 1000), static_cast<double>(i / 1000)));
        if (rs->AddNew(&pt, 0) < 0 || !rs->SetFieldValue("Value", COleVariant(i)) || !rs->Update()) {
            error = "cannot write the points";
            return false;
        }
    }
    ds->ReleaseRecordset(rs);
    src.CommitTrans();
    src.Close();
    return true;
}

// Returns the sum of the Value fields, or -1 if the query fails. A file of 1000 points gives 1000
// * 1001 / 2 = 500500.
long long WalkAll(CDatasetVector* ds)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return -1;
    long long sum = 0;
    COleVariant v;
    CElemGeometry* geo = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (rs->GetFieldValue("Value", v))
            sum += v.lVal;
        rs->GetGeometry(geo);
    }
    delete geo;
    ds->ReleaseRecordset(rs);
    return sum;
}

// Returns the number of records found, or -1 on failure; value is left untouched when no record
// matches.
long QueryPoint(CDatasetVector* ds, long id, long& value)
{
    CTvRecordset* rs = ds->QueryByIDs(&id, 1, CTvQueryDef::CursorStatic, FALSE);
    if (!rs)
        return -1;
    long n = 0;
    COleVariant v;
    CElemGeometry* geo = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++n;
        if (rs->GetFieldValue("Value", v))
            value = v.lVal;
        rs->GetGeometry(geo);
    }
    delete geo;
    ds->ReleaseRecordset(rs);
    return n;
}

// Returns an empty string on success and otherwise the reason.
std::string PointsShell::Start(const std::string& path, long n)
{
    Stop();
    int toShell[2], fromShell[2];
    // Close-on-exec keeps the shell from inheriting the spare pipe ends, while the dup2 copies
    // stay open. If it held the write end of its own input, it would never see the end of it and
    // Stop would wait forever.
    if (pipe2(toShell, O_CLOEXEC) != 0)
        return std::string("cannot make a pipe: ") + std::strerror(errno);
    if (pipe2(fromShell, O_CLOEXEC) != 0) {
        const std::string why = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(toShell[0]);
        close(toShell[1]);
        return why;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(toShell[0], 0);
        dup2(fromShell[1], 1);
        execlp("sqlite3", "sqlite3", "-batch", "-cmd", ".timeout 5000", path.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit leaves the stdio buffers copied from the parent
        // unflushed.
        _exit(127);
    }
    close(toShell[0]);
    close(fromShell[1]);
    // Stored before the fork result is tested, so that Stop can close both ends on failure.
    m_in = toShell[1];
    m_out = fromShell[0];
    if (m_pid < 0) {
        const std::string why = std::string("cannot start the sqlite3 shell: ") + std::strerror(errno);
        Stop();
        return why;
    }
    // The points' table, as the engine's catalogue names it, and its count.
    std::string table, count;
    if (!Ask("SELECT TableName FROM TvDatasets WHERE Name = 'Points';", table) || table.empty() ||
        !Ask("SELECT COUNT(*) FROM \"" + table + "\";", count)) {
        Stop();
        return "the sqlite3 shell does not answer on " + path;
    }
    if (count != std::to_string(n)) {
        Stop();
        return "the sqlite3 shell counts " + count + " points in " + path;
    }
    return std::string();
}

// sql must print exactly one line: with none the call fails after the wait, and further lines stay
// in m_buffered and answer the next call.
bool PointsShell::Ask(const std::string& sql, std::string& answer)
{
    const std::string text = sql + "\n";
    if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return false;
    for (;;) {
        const size_t nl = m_buffered.find('\n');
        if (nl != std::string::npos) {
            answer = m_buffered.substr(0, nl);
            m_buffered.erase(0, nl + 1);
            return true;
        }
        struct pollfd pfd = {m_out, POLLIN, 0};
        char buf[512];
        // The 10 s limit applies to each wait for data, not to the whole answer. A timeout gives
        // -1 and a closed pipe 0, and both fail.
        const ssize_t got = poll(&pfd, 1, 10000) == 1 ? read(m_out, buf, sizeof buf) : -1;
        if (got <= 0)
            return false;
        m_buffered.append(buf, static_cast<size_t>(got));
    }
}

// The marker line shows that the shell has got past sql, which must print nothing itself, or its
// first line would be read instead.
bool PointsShell::Run(const std::string& sql)
{
    std::string answer;
    return Ask(sql + "\nSELECT 'done';", answer) && answer == "done";
}

// A call that finds the shell ended also collects its exit status, so a later Stop returns false.
bool PointsShell::Running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

bool PointsShell::Stop()
{
    // Closing the input lets the shell reach its end and exit, so it must come before the blocking
    // waitpid.
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
    m_in = m_out = -1;
    int status = 0;
    const bool ok =
        m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m_pid = -1;
    m_buffered.clear();
    return ok;
}

}  // namespace tvbench
