// A test's program run in a child process of its own (forked, no exec), so
// that what it changes of the process (its threads, its descriptor limit,
// its mount namespace, descriptors it closes) ends with it, and what it
// says comes back to the test on a pipe.
#pragma once

#include <sys/types.h>

#include <string>

class CTvSqliteDataSource;

namespace tvtest {

// Whether the build is AddressSanitizer's, whose allocator (GCC 12's) takes
// no care of fork(): a child forked while another thread is inside it may
// wait for ever for it, whatever the library does.
constexpr bool kSanitizerAllocator =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// Waits for a child process for up to nSeconds, then kills it; its status
// in status: false when it had to be killed.
bool WaitOrKill(pid_t pid, double nSeconds, int& status);

// A pipe on which a test's children report lines. Writes never wait: a line
// that finds the pipe full is lost (a child that stops on a full pipe would
// look like one that waits for a lock). A line of up to PIPE_BUF bytes
// comes whole.
class ReportPipe {
public:
    ReportPipe();
    ~ReportPipe();
    ReportPipe(const ReportPipe&) = delete;
    ReportPipe& operator=(const ReportPipe&) = delete;
    // In a child: the line, followed by a line end.
    void Say(const std::string& line) const;
    // In the test, once the children it waits for ended (or were killed):
    // what was written so far.
    std::string Read() const;
    // The descriptor children write to (for a child that closes the others).
    int WriteEnd() const { return m_fds[1]; }

private:
    int m_fds[2] = {-1, -1};
};

// The descriptors open in the process below nLimit, each number asked of
// the system (no look at /proc, which may be hidden).
int OpenDescriptors(int nLimit);

// A new data source file at path with the empty dataset "T" (no geometry;
// fields Name and Value); the table's name in the file, empty where it
// cannot be made.
std::string MakeRecordsFile(const std::string& path);

// The records of the dataset "T" of the open data source, counted through
// a walk of a query; -1 where the dataset or the query fails.
long WalkRecords(CTvSqliteDataSource& src);

// Appends a record to "T" (Value nValue); true where it is stored.
bool AppendRecord(CTvSqliteDataSource& src, long nValue);

// What the log manager and the error object hold now, in UTF-8: each log
// item's id and text, then each error's id and text, separated by "|".
std::string PostedTexts();

}  // namespace tvtest
