/*
 * Supports tests that fork: it waits for a child with a time limit, carries the child's lines back
 * over a pipe, and makes a small data source file to work on. A ReportPipe is made before the
 * fork, children call Say, and the test calls Read after WaitOrKill has seen them end.
 * MakeRecordsFile creates the dataset "T", which WalkRecords and AppendRecord look up by name in
 * the open source they are given.
 */
#include "support/TvTestForkedProgram.h"

#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tvtest {

bool WaitOrKill(pid_t pid, double nSeconds, int& status)
{
    // The child's end wakes the wait at once where the system hands out a
    // descriptor of the process (a test that waits for hundreds of
    // children one after another spends no time between them); else it is
    // looked at, often at first.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        struct pollfd ended = {pidfd, POLLIN, 0};
        int rc;
        do
            rc = ::poll(&ended, 1, static_cast<int>(nSeconds * 1000));
        while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        // poll answers 1 once the child has ended, so this waitpid does not block; 0 means the
        // time ran out and leads on to the kill.
        if (rc == 1)
            return ::waitpid(pid, &status, 0) == pid;
    } else {
        const long total = static_cast<long>(nSeconds * 1e6);
        // The pauses are microseconds: they double from 1000 to 64000 and then stay at 100000, so
        // a child that ends early is noticed within milliseconds.
        for (long waited = 0, pause = 1000; waited < total; waited += pause, pause = std::min(pause * 2, 100000L)) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return true;
            ::usleep(static_cast<useconds_t>(pause));
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

ReportPipe::ReportPipe()
{
    // O_NONBLOCK covers the read end too: the test holds a write end itself, so a blocking Read
    // would never see the end of the pipe.
    if (::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        m_fds[0] = m_fds[1] = -1;
}

ReportPipe::~ReportPipe()
{
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void ReportPipe::Say(const std::string& line) const
{
    // Text and line end go out in one write, so that lines of several children do not mix.
    const std::string text = line + "\n";
    (void)!::write(m_fds[1], text.data(), text.size());
}

std::string ReportPipe::Read() const
{
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fds[0], buf, sizeof buf);
        if (n > 0)
            all.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return all;
    }
}

int OpenDescriptors(int nLimit)
{
    int n = 0;
    // F_GETFD changes nothing and fails on a number that is not open.
    for (int fd = 0; fd < nLimit; ++fd)
        n += ::fcntl(fd, F_GETFD) != -1;
    return n;
}

std::string MakeRecordsFile(const std::string& path)
{
    CTvSqliteDataSource src;
    if (!src.Create(path.c_str(), 0, CString()))
        return std::string();
    CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
    if (!ds || !ds->CreateField("Name", dbText, 20, 0) || !ds->CreateField("Value", dbLong, 4, 0))
        return std::string();
    return "TvDt" + std::to_string(ds->GetID());
}

namespace {

// Null when "T" is missing, is no vector dataset or does not open; the callers turn that into -1
// or false.
CDatasetVector* Records(CTvSqliteDataSource& src)
{
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("T"));
    return ds && ds->Open() ? ds : nullptr;
}

}  // namespace

long WalkRecords(CTvSqliteDataSource& src)
{
    CDatasetVector* ds = Records(src);
    CTvRecordset* rs = ds ? ds->Query(CTvQueryDef()) : nullptr;
    if (!rs)
        return -1;
    long n = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ++n;
    ds->ReleaseRecordset(rs);
    return n;
}

bool AppendRecord(CTvSqliteDataSource& src, long nValue)
{
    CDatasetVector* ds = Records(src);
    return ds && AddRecord(ds, nullptr, "r", &nValue) > 0;
}

std::string PostedTexts()
{
    std::string texts;
    CTvLogManage* log = TvGetLogManageObj();
    for (int i = 0; i < log->GetItemCount(); ++i) {
        UINT id = 0;
        int level = 0;
        CString text;
        log->GetItem(i, id, level, text);
        // An item with id 32007 and text "x" becomes "log 32007 x|".
        texts += "log " + std::to_string(id) + " " + Utf8(text) + "|";
    }
    CTvErrorMsg* errors = TvGetErrorMsgObj();
    for (int i = 0; i < errors->GetRecordCount(); ++i) {
        UINT id = 0;
        int line = 0;
        CString unit;
        errors->GetRecord(i, id, line, unit);
        texts += "error " + std::to_string(id) + " " + Utf8(errors->GetRecordText(i)) + "|";
    }
    return texts;
}

}  // namespace tvtest
