// A file in write-ahead-log mode read through two of its names (hard links
// a/ and b/) while other programs, processes of their own, write it through
// a/: how long the reader of b/ refuses a walk for the log beside a/, and
// what its refusals cost while the writer stays.
#include "support/TvTestEngine.h"
#include "support/TvTestPeer.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteFileWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

namespace {

// The file "a/f.tvdb" in a folder of its own, holding the dataset "T" (no
// geometry; fields Name and Value) with 1 000 records of Value 1, in
// write-ahead-log mode, and its hard link "b/g.tvdb".
struct TwoNames {
    explicit TwoNames(const std::string& name)
        : base("/tmp/tvothernames_" + name + "_" + std::to_string(getpid())), a(base + "/a/f.tvdb"),
          b(base + "/b/g.tvdb")
    {
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base + "/a");
        std::filesystem::create_directories(base + "/b");
        {
            CTvSqliteDataSource src;
            CDatasetVector* ds = src.Create(a.c_str(), 0, CString())
                                     ? src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D())
                                     : nullptr;
            if (ds && ds->CreateField("Name", dbText, 20, 0) && ds->CreateField("Value", dbLong, 4, 0))
                table = "TvDt" + std::to_string(ds->GetID());
        }
        if (!table.empty() &&
            tvtest::RunSqliteShell(a, "INSERT INTO " + table +
                                          " (Name, Value) SELECT 'r', 1 FROM generate_series(1, 1000);"))
            std::filesystem::create_hard_link(a, b);
    }
    ~TwoNames() { std::filesystem::remove_all(base); }
    // Whether the file was made as said, in write-ahead-log mode.
    bool Made() const
    {
        std::string mode;
        return std::filesystem::exists(b) && tvtest::RunSqliteShell(a, "PRAGMA journal_mode;", &mode) &&
               mode == "wal\n";
    }
    // SQL that appends n records of Value 1 to "T".
    std::string Append(int n) const
    {
        return "INSERT INTO " + table + " (Name, Value) SELECT 'o', 1 FROM generate_series(1, " +
               std::to_string(n) + ");";
    }
    const std::string base, a, b;
    std::string table;
};

// "<records>,<sum of Value>" of a walk through the records of "T" of the
// data source. A walk that failed answers "refused", with " (13139)" where
// the error object got 13139, and what the log's items 32007 gave as the
// reason: "a log out of sight" (a log beside another name holds commits
// that the program read there and the file lacks), "another name" (a
// program of another name has the file open), else their texts.
std::string WalkOf(CTvSqliteDataSource& src)
{
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("T"));
    long n = 0, sum = 0;
    bool bQueried = false;
    if (ds && ds->Open()) {
        if (CTvRecordset* rs = ds->Query(CTvQueryDef())) {
            bQueried = true;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                COleVariant v;
                if (rs->GetFieldValue("Value", v)) {
                    ++n;
                    sum += v.lVal;
                }
            }
            ds->ReleaseRecordset(rs);
        }
    }
    if (bQueried && errors.Count() == 0)
        return std::to_string(n) + "," + std::to_string(sum);
    const std::string why = log.Texts(IDS_TVSQLITE_FILE_CHANGED);
    std::string said = why;
    if (why.find(tv::sqlite::kLogOutOfSightWhy) != std::string::npos)
        said = "a log out of sight";
    else if (why.find(tv::sqlite::kOtherNameWhy) != std::string::npos)
        said = "another name";
    return std::string("refused") + (errors.Has(13139) ? " (13139): " : ": ") + said;
}

// "<frames in the log>,<frames copied into the file>" as the index of the
// write-ahead log (the shared-memory file at shmPath) counts them in its
// header (mxFrame and nBackfill, in the machine's order); "no index" where
// it cannot be read.
std::string IndexCounts(const std::string& shmPath)
{
    unsigned char header[136];
    const int fd = ::open(shmPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool bRead = fd >= 0 && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    if (fd >= 0)
        ::close(fd);
    if (!bRead)
        return "no index";
    uint32_t frames = 0, copied = 0;
    std::memcpy(&frames, header + 16, sizeof frames);
    std::memcpy(&copied, header + 96, sizeof copied);
    return std::to_string(frames) + "," + std::to_string(copied);
}

// The salts of the write-ahead log at logPath (they change as the log begins
// afresh), as hex digits; "no log" where its header cannot be read.
std::string LogSalts(const std::string& logPath)
{
    unsigned char header[32];
    const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool bRead = fd >= 0 && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    if (fd >= 0)
        ::close(fd);
    if (!bRead)
        return "no log";
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", header[16 + i]);
    return hex;
}

// ---- a log left beside a/ by a writer that died ----------------------------------

// What the writer through a/ did before it was killed.
struct LeftLog {
    const char* what;
    // After its first commit (which the program read through a/), a
    // checkpoint that lets the log begin afresh at the next commit (null:
    // none), followed by a second commit, read through a/ too.
    const char* pszRestart;
    // The checkpoint that copied every frame of the log into the file (null:
    // none; the log holds commits the file lacks).
    const char* pszCopy;
};
const LeftLog kLeftLogs[] = {
    {"CopiedInPassive", nullptr, "PASSIVE"},
    {"CopiedInFull", nullptr, "FULL"},
    {"BegunAfreshAfterRestartThenCopiedIn", "RESTART", "PASSIVE"},
    {"BegunAfreshAfterTruncateThenCopiedIn", "TRUNCATE", "FULL"},
    {"CommitTheFileLacks", nullptr, nullptr},
};

// Where the program stands by a/ as b/ is walked: its data source of a/
// open, a second data source of a/ opened afresh beside it, or a/ closed.
// (All read-only: a/ open read-write in the program refuses every walk of
// b/, whatever the log holds.)
enum class ByA { Open, SecondOpened, Closed };

void PrintTo(const LeftLog& left, std::ostream* os) { *os << left.what; }
void PrintTo(ByA byA, std::ostream* os)
{
    static const char* const kWhere[] = {"a/ open", "a second a/ opened", "a/ closed"};
    *os << kWhere[static_cast<int>(byA)];
}

class SqliteOtherNamesLeftLog : public ::testing::TestWithParam<std::tuple<LeftLog, ByA>> {};

std::string LeftLogName(const ::testing::TestParamInfo<std::tuple<LeftLog, ByA>>& info)
{
    static const char* const kByA[] = {"AOpen", "SecondAOpened", "AClosed"};
    return std::string(std::get<0>(info.param).what) + "_" + kByA[static_cast<int>(std::get<1>(info.param))];
}

}  // namespace

// The program reads the file through read-only data sources of a/ and b/.
// The sqlite3 shell commits through a/ and the program walks a/ through the
// log beside it; the shell copies every frame into the file (a passive or a
// full checkpoint; or its log began afresh after a restarting checkpoint
// and the later commit was copied in) and is killed, leaving its log. The
// program walks a/ once more: that walk's new connection finds the log's
// writer gone, and SQLite's recovery rebuilds the index beside a/, which
// then counts no frame copied in, with the same salts. Every walk of b/ then
// answers every commit, whatever that count says: with a/ open, with a
// second data source of a/ opened afresh (its open recovers the index once
// more), and after a/ closed. Where the log still holds a commit that the
// file lacks (the shell killed before it copied its log in), every walk of
// b/ is refused, saying why, until a program of a/'s name copies the log in.
TEST_P(SqliteOtherNamesLeftLog, AWalkOfTheOtherNameIsRefusedOnlyWhileTheFileLacksACommitReadThroughA)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const LeftLog& left = std::get<0>(GetParam());
    const ByA byA = std::get<1>(GetParam());
    const TwoNames names(LeftLogName(::testing::TestParamInfo<std::tuple<LeftLog, ByA>>(GetParam(), 0)));
    ASSERT_TRUE(names.Made());
    CTvSqliteDataSource readerA, readerB;
    ASSERT_TRUE(readerA.Open(names.a.c_str(), 1UL, CString()));
    ASSERT_TRUE(readerB.Open(names.b.c_str(), 1UL, CString()));
    ASSERT_EQ(WalkOf(readerA), "1000,1000");
    ASSERT_EQ(WalkOf(readerB), "1000,1000");

    tvtest::SqliteShellSession writer;
    ASSERT_TRUE(writer.Start(names.a));
    ASSERT_TRUE(writer.Run(names.Append(10)));
    long records = 1010;
    ASSERT_EQ(WalkOf(readerA), "1010,1010");
    std::string out;
    if (left.pszRestart) {
        const std::string salts = LogSalts(names.a + "-wal");
        ASSERT_TRUE(writer.Run(std::string("PRAGMA wal_checkpoint(") + left.pszRestart + ");", &out));
        ASSERT_EQ(out.substr(0, 2), "0|") << out;
        ASSERT_TRUE(writer.Run(names.Append(5)));
        ASSERT_NE(LogSalts(names.a + "-wal"), salts) << "the log began afresh";
        records = 1015;
        ASSERT_EQ(WalkOf(readerA), "1015,1015");
    }
    if (left.pszCopy) {
        ASSERT_TRUE(writer.Run(std::string("PRAGMA wal_checkpoint(") + left.pszCopy + ");", &out));
        ASSERT_EQ(out.substr(0, 2), "0|") << out;
    }
    writer.Kill();
    ASSERT_GT(std::filesystem::file_size(names.a + "-wal"), 32u) << "the log stays beside a/";
    const std::string all = std::to_string(records) + "," + std::to_string(records);
    // The walk of a/ after its writer died: the index is rebuilt, no frame
    // counted as copied in.
    ASSERT_EQ(WalkOf(readerA), all);
    const std::string counts = IndexCounts(names.a + "-shm");
    ASSERT_NE(counts, "no index");
    ASSERT_EQ(counts.substr(counts.find(',')), ",0") << "frames in the log, copied in: " << counts;
    ASSERT_NE(counts.substr(0, 2), "0,") << "frames in the log, copied in: " << counts;

    CTvSqliteDataSource secondA;
    if (byA == ByA::SecondOpened) {
        ASSERT_TRUE(secondA.Open(names.a.c_str(), 1UL, CString()));
    }
    if (byA == ByA::Closed)
        readerA.Close();
    const std::string expected = left.pszCopy ? all : std::string("refused (13139): a log out of sight");
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(WalkOf(readerB), expected) << "walk " << k + 1 << " of b/";
    if (byA != ByA::Closed) {
        EXPECT_EQ(WalkOf(byA == ByA::SecondOpened ? secondA : readerA), all);
    }
    if (!left.pszCopy) {
        // The shell, a program of a/'s name, copies the log in: the refusal
        // ends.
        ASSERT_TRUE(tvtest::RunSqliteShell(names.a, "PRAGMA wal_checkpoint(TRUNCATE);", &out));
        ASSERT_EQ(out.substr(0, 2), "0|") << out;
        EXPECT_EQ(WalkOf(readerB), all);
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, SqliteOtherNamesLeftLog,
                         ::testing::Combine(::testing::ValuesIn(kLeftLogs),
                                            ::testing::Values(ByA::Open, ByA::SecondOpened, ByA::Closed)),
                         LeftLogName);

namespace {

// ---- a writer through a/ in one long session ------------------------------------

// Another program that keeps the file open through a/ and appends a record
// (Value 1) when asked, a process of its own.
class LongSession {
public:
    virtual ~LongSession() = default;
    // One record appended and committed; false when that failed.
    virtual bool Append() = 0;
    // Closes the file as a program ends, and is gone; false when it did not
    // end well.
    virtual bool Leave() = 0;
};

// A program of this library: a child that holds a read-write data source
// of the file open, whose locks are of its open file descriptions (the
// system names no process for them).
class LibrarySession : public LongSession {
public:
    explicit LibrarySession(const std::string& path)
    {
        int ask[2], told[2];
        if (::pipe(ask) != 0)
            return;
        if (::pipe(told) != 0) {
            ::close(ask[0]);
            ::close(ask[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ask[1]);
            ::close(told[0]);
            CTvSqliteDataSource editor;
            auto* ds = editor.Open(path.c_str(), 0UL, CString())
                           ? dynamic_cast<CDatasetVector*>(editor.GetDataset("T"))
                           : nullptr;
            if (ds && !ds->Open())
                ds = nullptr;
            char c;
            while (::read(ask[0], &c, 1) == 1) {
                long one = 1;
                const char ok = ds && tvtest::AddRecord(ds, nullptr, "w", &one) > 0 ? '1' : '0';
                if (::write(told[1], &ok, 1) != 1)
                    break;
            }
            editor.Close();
            _exit(ds ? 0 : 1);
        }
        ::close(ask[0]);
        ::close(told[1]);
        m_ask = ask[1];
        m_told = told[0];
    }
    ~LibrarySession() override
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        Close();
    }
    bool Append() override
    {
        const char c = 'a';
        char ok = 0;
        return m_pid > 0 && ::write(m_ask, &c, 1) == 1 && ::read(m_told, &ok, 1) == 1 && ok == '1';
    }
    bool Leave() override
    {
        Close();
        int status = 0;
        const bool ended = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    void Close()
    {
        if (m_ask >= 0)
            ::close(m_ask);
        if (m_told >= 0)
            ::close(m_told);
        m_ask = m_told = -1;
    }
    pid_t m_pid = -1;
    int m_ask = -1, m_told = -1;
};

// The sqlite3 shell, whose locks are the process's own (the system names
// it as their holder).
class ShellSession : public LongSession {
public:
    explicit ShellSession(const TwoNames& names) : m_sql(names.Append(1)) { m_bStarted = m_shell.Start(names.a); }
    bool Append() override { return m_bStarted && m_shell.Run(m_sql); }
    bool Leave() override { return m_bStarted && m_shell.End(); }

private:
    const std::string m_sql;
    tvtest::SqliteShellSession m_shell;
    bool m_bStarted = false;
};

enum class Writer { Library, Shell };

void PrintTo(Writer writer, std::ostream* os)
{
    *os << (writer == Writer::Library ? "a program of this library" : "the sqlite3 shell");
}

class SqliteOtherNamesLongSession : public ::testing::TestWithParam<Writer> {};

}  // namespace

// A program reads the file through a read-only data source of b/ while
// another program writes through a/ in one long session (it keeps the file
// open and appends a record now and then): a program of this library, or
// the sqlite3 shell. Every one of 20 walks of b/ is refused, saying why;
// the first may take its time to tell a program of a/'s name on its way in
// or out from one that stays, but the 19 after it come at once, appends of
// the writer between them included. Once the writer closed the file and
// left, the next walk reads every record it appended.
TEST_P(SqliteOtherNamesLongSession, RefusalsBesideAWriterThatStaysComeAtOnceAfterTheFirst)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const bool bLibrary = GetParam() == Writer::Library;
    const TwoNames names(bLibrary ? "longsession_library" : "longsession_shell");
    ASSERT_TRUE(names.Made());
    CTvSqliteDataSource readerB;
    ASSERT_TRUE(readerB.Open(names.b.c_str(), 1UL, CString()));
    ASSERT_EQ(WalkOf(readerB), "1000,1000");

    std::unique_ptr<LongSession> writer;
    if (bLibrary)
        writer.reset(new LibrarySession(names.a));
    else
        writer.reset(new ShellSession(names));
    ASSERT_TRUE(writer->Append());
    long records = 1001;
    using Clock = std::chrono::steady_clock;
    Clock::duration first{}, later{};
    for (int k = 0; k < 20; ++k) {
        if (k > 0 && k % 4 == 0) {
            ASSERT_TRUE(writer->Append());
            ++records;
        }
        const Clock::time_point start = Clock::now();
        const std::string walk = WalkOf(readerB);
        (k == 0 ? first : later) += Clock::now() - start;
        EXPECT_EQ(walk, "refused (13139): another name") << "walk " << k + 1 << " of b/";
    }
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_LT(ms(later), 1000) << "the 19 refusals after the first took " << ms(later) << " ms (the first "
                               << ms(first) << " ms)";

    ASSERT_TRUE(writer->Leave());
    EXPECT_EQ(WalkOf(readerB), std::to_string(records) + "," + std::to_string(records));
}

INSTANTIATE_TEST_SUITE_P(Writers, SqliteOtherNamesLongSession, ::testing::Values(Writer::Library, Writer::Shell),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return std::string(info.param == Writer::Library ? "ALibraryProgram" : "TheShell");
                         });


