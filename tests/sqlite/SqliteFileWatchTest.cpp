// A data source file that other programs use at the same time: what a
// read-only open does to the program's own connections to the file, and
// what a reader answers while another program, a process of its own (the
// sqlite3 shell), writes the file.
#include "support/TvTestEngine.h"
#include "support/TvTestFileStore.h"
#include "support/TvTestForkedProgram.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestPeer.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteInternal.h"
#include "network/TvNetworkAnalyst.h"

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvtest::Report;
using tvtest::Reported;

// A fresh folder of the test's own under /tmp.
std::string FreshFolder(const char* pszName)
{
    const std::string dir = std::string("/tmp/tvfilewatch_") + pszName + "_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    return dir;
}

// The open dataset "T" of a data source, or null.
CDatasetVector* TableOf(CTvSqliteDataSource& src)
{
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("T"));
    return ds && ds->Open() ? ds : nullptr;
}

using tvtest::Shell;

// "<records>,<sum of Value>" of a walk through the records of the dataset
// (those the filter selects, when one is given); "no query" when the query
// fails.
std::string Walk(CDatasetVector* ds, const char* pszFilter = nullptr)
{
    CTvQueryDef def;
    if (pszFilter)
        def.m_strFilter = pszFilter;
    CTvRecordset* rs = ds->Query(def);
    if (!rs)
        return "no query";
    long n = 0, sum = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        COleVariant v;
        if (rs->GetFieldValue("Value", v)) {
            ++n;
            sum += v.lVal;
        }
    }
    ds->ReleaseRecordset(rs);
    return std::to_string(n) + "," + std::to_string(sum);
}

}  // namespace

// A program with a data source file open read-write and read-only at once
// (an editor and a viewer) keeps its locks on the file: another program
// that writes the file and closes it does not take the file for unused, so
// it neither folds the write-ahead log into the file nor deletes it while
// this program's connections still write to it. Every record the program
// commits is seen by other programs and by its own reader, also when the
// program is killed before it closes anything.
TEST(SqliteFileWatch, AReadOnlyOpenKeepsTheProgramsLocksOnTheFile)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("locks");
    const std::string path = dir + "/t.tvdb";
    for (const bool bKilled : {false, true}) {
        SCOPED_TRACE(bKilled ? "the program is killed" : "the program goes on");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        const std::string table = tvtest::MakeRecordsFile(path);
        ASSERT_FALSE(table.empty());
        // The program: four appends, each committed at once; another program
        // writes the file and closes it after the first.
        auto program = [&](bool bCheck) {
            CTvSqliteDataSource editor, viewer;
            ASSERT_TRUE(editor.Open(path.c_str(), 0UL, CString()));
            ASSERT_TRUE(viewer.Open(path.c_str(), 1UL, CString()));
            CDatasetVector* edited = TableOf(editor);
            CDatasetVector* viewed = TableOf(viewer);
            ASSERT_TRUE(edited && viewed);
            for (long k = 1; k <= 4; ++k) {
                ASSERT_EQ(tvtest::AddRecord(edited, nullptr, "r", &k), k);
                if (k == 1) {
                    ASSERT_EQ(Shell(path, "UPDATE TvDataSourceInfo SET Description = 'other';"), "");
                }
                if (!bCheck)
                    continue;
                EXPECT_EQ(Shell(path, "SELECT COUNT(*) FROM " + table + ";"), std::to_string(k)) << "append " << k;
                EXPECT_EQ(viewed->GetObjectCount(), k) << "append " << k;
                EXPECT_EQ(Walk(viewed), std::to_string(k) + "," + std::to_string(k * (k + 1) / 2));
            }
            if (!bCheck)
                raise(SIGKILL);
        };
        if (!bKilled) {
            program(true);
        } else {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                program(false);
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "4|10");
        EXPECT_EQ(Shell(path, "SELECT Description FROM TvDataSourceInfo;"), "other");
        EXPECT_EQ(Shell(path, "PRAGMA integrity_check;"), "ok");
    }
    std::filesystem::remove_all(dir);
}

// A read-only reader alone on a file in a folder it can write follows every
// change another program commits, one after the other: the reader's own
// open leaves it holding what SQLite holds, so the other program never
// takes the file for unused and removes the shared-memory file the reader
// reads the file's log through.
TEST(SqliteFileWatch, AReadOnlyReaderFollowsEveryCommitOfAnotherProgram)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("follow");
    const std::string path = dir + "/t.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    CTvSqliteDataSource viewer;
    ASSERT_TRUE(viewer.Open(path.c_str(), 1UL, CString()));
    CDatasetVector* viewed = TableOf(viewer);
    ASSERT_NE(viewed, nullptr);
    long sum = 0;
    for (long k = 1; k <= 5; ++k) {
        sum += k;
        ASSERT_EQ(Shell(path, "INSERT INTO " + table + " (Name, Value) VALUES ('x', " + std::to_string(k) + ");"), "");
        EXPECT_EQ(viewed->GetObjectCount(), k) << "commit " << k;
        EXPECT_EQ(Walk(viewed), std::to_string(k) + "," + std::to_string(sum)) << "commit " << k;
    }
    viewer.Close();
    std::filesystem::remove_all(dir);
}

namespace {

// Runs the body in a child process with a mount namespace of its own, so
// that the mounts it makes are its alone and end with it; the body reports
// through the descriptor it is given (tvtest::Report). The child's report:
// "mounts" is "no: <reason>" where no mount namespace can be made (the test
// skips), "exit" the child's exit code (the body may _exit with its own).
// The child ends within its alarm.
std::map<std::string, std::string> InMountNamespace(const std::function<void(int)>& body)
{
    std::map<std::string, std::string> report;
    tvtest::Dialogue talk;
    if (!talk.Open())
        return report;
    const pid_t child = fork();
    if (child == 0) {
        const int out = talk.ChildSide();
        alarm(120);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            Report(out, "mounts", std::string("no: ") + std::strerror(errno));
            _exit(0);
        }
        body(out);
        close(out);
        _exit(0);
    }
    talk.ParentSide();
    if (child > 0)
        talk.ReadAll(report);
    talk.Close();
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
        report["exit"] = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal";
    return report;
}

// Binds the file or folder at from to the one at to, read-only there (in the
// calling process's mount namespace); reports "mounts" as it went.
bool BindReadOnly(int out, const std::string& from, const std::string& to)
{
    const bool bound = mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    Report(out, "mounts", bound ? std::string("yes") : std::string("no: ") + std::strerror(errno));
    return bound;
}

bool MountedReadOnly(const std::string& path)
{
    struct statvfs vfs;
    return statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// The SQL with which the other program writes every record of the file of
// tvtest::MakeTextsFile anew: Value 2, and Name 6000 times 'b'.
std::string RewriteTexts(const std::string& path)
{
    const std::string table = "TvDt" + Shell(path, "SELECT DatasetID FROM TvDatasets WHERE Name = 'Texts';");
    return "UPDATE " + table + " SET Value = 2, Name = replace(hex(zeroblob(3000)), '0', 'b');";
}

// In the child: walks 100 records of the reader's dataset "Texts"
// ("walking"), lets another program write the file (write: what it printed,
// reported as "written"), walks on ("during", with the 32007 log items in
// "during-log"), runs afterwards, and then walks the whole dataset again
// ("afresh").
void WalkWhileAnotherProgramWrites(int out, CTvSqliteDataSource& reader, const std::function<std::string()>& write,
                                   const std::function<void()>& afterwards = {})
{
    auto* ds = dynamic_cast<CDatasetVector*>(reader.GetDataset("Texts"));
    CTvRecordset* rs = ds && ds->Open() ? ds->Query(CTvQueryDef()) : nullptr;
    if (!rs) {
        Report(out, "walking", "no query");
        return;
    }
    tvtest::TextsWalk walk;
    rs->MoveFirst();
    tvtest::WalkTexts(rs, walk, 100);
    Report(out, "walking", walk.Text());
    Report(out, "written", write());
    {
        tvtest::LogCapture log;
        tvtest::WalkTexts(rs, walk);
        Report(out, "during", walk.Text());
        Report(out, "during-log", log.Texts(IDS_TVSQLITE_FILE_CHANGED));
    }
    ds->ReleaseRecordset(rs);
    if (afterwards)
        afterwards();
    rs = ds->Query(CTvQueryDef());
    tvtest::TextsWalk whole;
    if (rs) {
        rs->MoveFirst();
        tvtest::WalkTexts(rs, whole);
        ds->ReleaseRecordset(rs);
    }
    Report(out, "afresh", whole.Text());
}

// The same, the sqlite3 shell writing every record anew through writePath.
void WalkWhileAnotherProgramWrites(int out, CTvSqliteDataSource& reader, const std::string& writePath)
{
    WalkWhileAnotherProgramWrites(out, reader, [&]() { return Shell(writePath, RewriteTexts(writePath)); });
}

// The folders of the read-only mount tests, under a fresh folder of their
// own (removed with the object): the file of tvtest::MakeTextsFile (1500
// records) at path in the folder source, and the empty folder mounted, in
// which target names the same file.
struct MountFolders {
    explicit MountFolders(const char* pszName)
        : base(FreshFolder(pszName)), source(base + "/src"), mounted(base + "/ro"), path(source + "/texts.tvdb"),
          target(mounted + "/texts.tvdb")
    {
        std::filesystem::create_directory(source);
        std::filesystem::create_directory(mounted);
        tvtest::MakeTextsFile(path, 1500);
    }
    ~MountFolders() { std::filesystem::remove_all(base); }
    const std::string base, source, mounted, path, target;
};

}  // namespace

// A data source file mounted read-only on its own (a container's volume of
// one file, "-v data.tvdb:/app/data.tvdb:ro") can still be written through
// the file's other name. A reader of the read-only name, in a folder it
// cannot write, watches the file as any other: its walk under way fails when
// the other program changed the file, and its next walk reads the file as
// it is then.
TEST(SqliteFileWatch, AFileMountedReadOnlyOnItsOwnIsWatched)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const MountFolders folders("rofile");
    const std::string &source = folders.source, &mounted = folders.mounted, &path = folders.path,
                      &target = folders.target;
    // The other program is an ordinary user, as the reader is.
    ASSERT_EQ(chmod(source.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_TRUE(std::ofstream(target).good());
    const auto report = InMountNamespace([&](int out) {
        if (!BindReadOnly(out, path, target) || !tvtest::BecomeNobody())
            return;
        Report(out, "read-only-mount", MountedReadOnly(target) && !MountedReadOnly(mounted) ? "file alone" : "no");
        CTvSqliteDataSource reader;
        Report(out, "read-only-open", std::to_string(reader.Open(target.c_str(), 1UL, CString())));
        WalkWhileAnotherProgramWrites(out, reader, path);
    });
    const std::string mounts = Reported(report, "mounts");
    if (mounts != "yes")
        GTEST_SKIP() << "no read-only mount can be made here (" << mounts << ")";
    EXPECT_EQ(Reported(report, "exit"), "0");
    ASSERT_EQ(Reported(report, "read-only-mount"), "file alone");
    ASSERT_EQ(Reported(report, "read-only-open"), "1");
    EXPECT_EQ(Reported(report, "written"), "");
    tvtest::ExpectWalkFailedThenReadAfresh(report, target);
}

// A data source file in write-ahead-log mode in a folder mounted read-only
// (a read-only share, a container's read-only volume, optical media): SQLite
// cannot make the shared-memory file beside it, and a read-only open reads
// the file as it stands, watched as in a folder it cannot write (the file
// can still change through another mount). A read-write open is refused
// with a log item that says the file system is read-only.
TEST(SqliteFileWatch, AFileInAFolderMountedReadOnlyOpensReadOnly)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const MountFolders folders("rofolder");
    const std::string &source = folders.source, &mounted = folders.mounted, &path = folders.path,
                      &target = folders.target;
    ASSERT_FALSE(std::filesystem::exists(path + "-shm"));
    const auto report = InMountNamespace([&](int out) {
        if (!BindReadOnly(out, source, mounted))
            return;
        Report(out, "read-only-mount", MountedReadOnly(mounted) ? "folder" : "no");
        {
            tvtest::LogCapture log;
            CTvSqliteDataSource reader;
            const int opened = reader.Open(target.c_str(), 1UL, CString());
            Report(out, "read-only-open", std::to_string(opened) + " " + log.Texts());
            WalkWhileAnotherProgramWrites(out, reader, path);
        }
        tvtest::LogCapture log;
        CTvSqliteDataSource writer;
        Report(out, "read-write-open", std::to_string(writer.Open(target.c_str(), 0UL, CString())));
        Report(out, "read-write-log", log.Texts(IDS_TVSQLITE_FILE_UNUSABLE));
    });
    const std::string mounts = Reported(report, "mounts");
    if (mounts != "yes")
        GTEST_SKIP() << "no read-only mount can be made here (" << mounts << ")";
    EXPECT_EQ(Reported(report, "exit"), "0");
    ASSERT_EQ(Reported(report, "read-only-mount"), "folder");
    ASSERT_EQ(Reported(report, "read-only-open"), "1 ");
    EXPECT_EQ(Reported(report, "written"), "");
    tvtest::ExpectWalkFailedThenReadAfresh(report, target);
    EXPECT_EQ(Reported(report, "read-write-open"), "0");
    const std::string text = Reported(report, "read-write-log");
    EXPECT_NE(text.find(target), std::string::npos) << text;
    EXPECT_NE(text.find("file system mounted read-only"), std::string::npos) << text;
    EXPECT_NE(text.find("a read-only open can read it"), std::string::npos) << text;
}

namespace {

// The network "Net" of the analysis tests: nodes 1 to 6, arc 1 from node 1
// to node 2 and arc 2 from node 2 to node 3. FindConnectedNodes from node 1
// downstream reads one node's arcs per query and finds "2 3".
void MakeNetworkFile(const std::string& path)
{
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
    std::vector<tvtest::NetNode> nodes;
    for (long i = 1; i <= 6; ++i)
        nodes.push_back({i, 10.0 * i, 0.0});
    ASSERT_NE(tvtest::AddNetwork(&src, "Net", tvtest::UnitSpec(nodes, {{1, 2}, {2, 3}})), nullptr);
}

// The other program's change of the network: arc 1 runs from node 1 to
// node 6 and arc 2 from node 2 to node 5, in one transaction. Read whole
// after it, the analysis finds "6"; its first query read before it and the
// others after, it would find "2 5", which the file never held.
std::string RewireNetwork(const std::string& path)
{
    const std::string table = "TvDt" + Shell(path, "SELECT DatasetID FROM TvDatasets WHERE Name = 'Net';");
    return Shell(path, "BEGIN; UPDATE " + table + " SET TvTNode = 6 WHERE TvID = 1; UPDATE " + table +
                           " SET TvTNode = 5 WHERE TvID = 2; COMMIT;");
}

// FindConnectedNodes from node 1 downstream on the reader's network, with
// beforeSecond run before the second query (of the model's build, or of the
// analysis): the node IDs found, and " failed" when the analysis posted
// 13139; "no model: " and the log's items where the model was not built.
std::string AnalyseWhile(CTvSqliteDataSource& reader, const std::function<void()>& beforeSecond)
{
    auto* net = dynamic_cast<CDatasetVector*>(reader.GetDataset("Net"));
    if (!net || !net->Open())
        return "no network";
    CTvNetworkAnalyst analyst;
    tvtest::LogCapture log;
    if (!tvtest::BindAndBuild(analyst, net))
        return "no model: " + log.Texts();
    int queries = 0;
    tv::sqlite::SourceInternals::SetQueryObserver(reader, [&](CDatasetVector&, const CTvQueryDef&) {
        if (++queries == 2 && beforeSecond)
            beforeSecond();
    });
    tvtest::ErrorCapture errors;
    CDWordArray found;
    analyst.FindConnectedNodes(1, 1, 0, found, 0);
    tv::sqlite::SourceInternals::SetQueryObserver(reader, {});
    std::vector<long> ids;
    for (int i = 0; i < found.GetSize(); ++i)
        ids.push_back(static_cast<long>(found[i]));
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (long id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text + (errors.Has(13139) ? " failed" : "");
}

// An analysis read one state of the file, or failed and said so.
bool OneStateOrFailed(const std::string& result)
{
    return result == "2 3" || result == "6" || result.find(" failed") != std::string::npos;
}

}  // namespace

// The queries of one analysis (FindConnectedNodes reads one node's arcs per
// query) through a read-only open read one committed state of the file, or
// fail and say so (13139, with a log item naming the file), whatever the
// file's journal and wherever it lies, while another program commits a
// change between two of the analysis' queries. The next analysis reads the
// file as the other program left it.
TEST(SqliteFileWatch, AnAnalysisThroughAReadOnlyOpenReadsOneState)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("analysis");
    const std::string path = dir + "/net.tvdb";
    // In a folder the reader can write (the test's own process reads).
    for (const char* journal : {"wal", "delete"}) {
        SCOPED_TRACE(journal);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        MakeNetworkFile(path);
        ASSERT_EQ(Shell(path, std::string("PRAGMA journal_mode = ") + journal + ";"), journal);
        CTvSqliteDataSource reader;
        ASSERT_TRUE(reader.Open(path.c_str(), 1UL, CString()));
        const std::string during = AnalyseWhile(reader, [&]() { EXPECT_EQ(RewireNetwork(path), ""); });
        EXPECT_TRUE(OneStateOrFailed(during)) << during;
        EXPECT_EQ(AnalyseWhile(reader, {}), "6");
    }
    // In a folder the reader cannot write (a child process that gives up the
    // super-user's rights), the file in write-ahead-log mode: read in
    // SQLite's immutable mode until another program opens the file (and
    // keeps it open: then through its log and shared-memory file), or while
    // the other program writes and closes it.
    for (const bool bKeptOpen : {true, false}) {
        SCOPED_TRACE(bKeptOpen ? "another program keeps the file open" : "the writer closes the file");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        MakeNetworkFile(path);
        ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        tvtest::Dialogue talk;
        ASSERT_TRUE(talk.Open());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int out = talk.ChildSide();
            alarm(120);
            if (!tvtest::BecomeNobody())
                _exit(2);
            CTvSqliteDataSource reader;
            Report(out, "open", std::to_string(reader.Open(path.c_str(), 1UL, CString())));
            talk.WaitForGo();  // another program may open the file
            Report(out, "during", AnalyseWhile(reader, [&]() {
                       Report(out, "second-query", "");
                       talk.WaitForGo();  // the other program has written the file
                   }));
            Report(out, "afresh", AnalyseWhile(reader, {}));
            close(out);
            _exit(0);
        }
        talk.ParentSide();
        std::map<std::string, std::string> report;
        sqlite3* keeper = nullptr;
        bool talked = talk.ReadUntil("open", report);
        if (talked && bKeptOpen)
            talked = sqlite3_open_v2(path.c_str(), &keeper, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                     sqlite3_exec(keeper, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
        talked = talked && talk.Go() && talk.ReadUntil("second-query", report);
        const std::string written = talked ? RewireNetwork(path) : "not reached";
        talked = talked && talk.Go();
        talk.ReadAll(report);
        talk.Close();
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        sqlite3_close(keeper);
        chmod(dir.c_str(), 0755);
        EXPECT_TRUE(talked && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(written, "");
        EXPECT_EQ(Reported(report, "open"), "1");
        const std::string during = Reported(report, "during");
        EXPECT_TRUE(OneStateOrFailed(during)) << during;
        EXPECT_EQ(Reported(report, "afresh"), "6");
    }
    // A file with other names (a second hard link, read through it; each
    // query of the reader on a connection of its own), rewired through the
    // reader's name, with nobody else on the file and while another program
    // keeps it open through that name: the analysis reads on the connection
    // of its first query throughout.
    for (const bool bKeptOpen : {false, true}) {
        SCOPED_TRACE(bKeptOpen ? "a hard link, another program keeps it open" : "a hard link, nobody else on it");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        MakeNetworkFile(path);
        const std::string link = dir + "/link.tvdb";
        std::filesystem::create_hard_link(path, link);
        tvtest::SqliteShellSession keeper;
        ASSERT_TRUE(!bKeptOpen || (keeper.Start(link) && keeper.Run("SELECT COUNT(*) FROM sqlite_master;")));
        CTvSqliteDataSource reader;
        ASSERT_TRUE(reader.Open(link.c_str(), 1UL, CString()));
        // (Read as it stands, the build fails where the file changes under
        // it, saying so.)
        const std::string during = AnalyseWhile(reader, [&]() { EXPECT_EQ(RewireNetwork(link), ""); });
        EXPECT_TRUE(OneStateOrFailed(during) ||
                    (during.rfind("no model: ", 0) == 0 && during.find("changed the file") != std::string::npos))
            << during;
        EXPECT_EQ(AnalyseWhile(reader, {}), "6");
    }
    std::filesystem::remove_all(dir);
}

// A read-only open that reads its file as it stands (in a folder it cannot
// write) opens the file afresh each time another program changed it, and
// the statements it keeps for its queries move to the new connection: a
// filter's text runs there with its values, also once the connection they
// were first bound on has closed. (SQLite's own code is not instrumented: in
// the sanitizer build a use of that closed connection's memory shows because
// the engine's tests run with freed memory filled.)
TEST(SqliteFileWatch, AQueryKeptAcrossAFileOpenedAfreshRunsWithItsValues)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("kept");
    const std::string path = dir + "/t.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(Shell(path, "INSERT INTO " + table + " (Name, Value) VALUES ('north', 1), ('south', 2);"), "");
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    const char* const kChanges[] = {"INSERT INTO %T (Name, Value) VALUES ('north', 10);",
                                    "UPDATE %T SET Value = Value + 100 WHERE Name = 'south';"};
    tvtest::Dialogue talk;
    ASSERT_TRUE(talk.Open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = talk.ChildSide();
        alarm(120);
        if (!tvtest::BecomeNobody())
            _exit(2);
        CTvSqliteDataSource reader;
        CDatasetVector* ds = reader.Open(path.c_str(), 1UL, CString()) ? TableOf(reader) : nullptr;
        for (size_t round = 0; ds && round <= std::size(kChanges); ++round) {
            // (A filter first run after the first change binds its value on
            // a connection that closes at the second.)
            std::string walks = Walk(ds, "Name = 'north'") + " " + Walk(ds, "Name = 'south'");
            if (round > 0)
                walks += " " + Walk(ds, "Name <> 'west'");
            Report(out, "round" + std::to_string(round), walks);
            if (round < std::size(kChanges))
                talk.WaitForGo();  // the other program has changed the file
        }
        close(out);
        _exit(ds ? 0 : 3);
    }
    talk.ParentSide();
    std::map<std::string, std::string> report;
    bool talked = true;
    for (size_t round = 0; talked && round < std::size(kChanges); ++round) {
        std::string sql = kChanges[round];
        sql.replace(sql.find("%T"), 2, table);
        talked = talk.ReadUntil(("round" + std::to_string(round)).c_str(), report) && Shell(path, sql).empty() &&
                 talk.Go();
    }
    talk.ReadAll(report);
    talk.Close();
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    chmod(dir.c_str(), 0755);
    EXPECT_TRUE(talked && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Reported(report, "round0"), "1,1 1,2");
    EXPECT_EQ(Reported(report, "round1"), "2,11 1,2 3,13");
    EXPECT_EQ(Reported(report, "round2"), "2,11 1,102 3,113");
    std::filesystem::remove_all(dir);
}

// Through a read-only open of a file in a rollback journal mode, the state
// an analysis reads is the one its first query read, also when that query
// found nothing (its run ended at its first step) and another program
// committed a change right after it: the analysis' next query fails (13139,
// with a log item naming the file) instead of reading the new state.
TEST(SqliteFileWatch, AnAnalysisWhoseFirstQueryFoundNothingReadsOneState)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("firstquery");
    const std::string path = dir + "/t.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(Shell(path, "PRAGMA journal_mode = delete;"), "delete");
    ASSERT_EQ(Shell(path, "INSERT INTO " + table + " (Name, Value) VALUES ('x', 1);"), "");
    CTvSqliteDataSource reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 1UL, CString()));
    CDatasetVector* ds = TableOf(reader);
    ASSERT_NE(ds, nullptr);
    // The queries once before, so that the analysis' first run is its first
    // query's.
    ASSERT_EQ(Walk(ds, "Value = 2"), "0,0");
    ASSERT_EQ(Walk(ds, "Value = 1"), "1,1");
    // The other program changes the record's Value from 1 to 2 right after
    // the first step of the analysis' first query, which found nothing.
    std::string written = "not reached";
    int steps = 0;
    tv::sqlite::SourceInternals::SetStepObserver(reader, [&](int rc, bool bFirstStep) {
        if (++steps == 1 && bFirstStep && rc == SQLITE_DONE)
            written = Shell(path, "UPDATE " + table + " SET Value = 2;");
    });
    std::string first, second;
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        ASSERT_TRUE(reader.BeginReadTrans());
        first = Walk(ds, "Value = 2");
        second = Walk(ds, "Value = 1");
        reader.EndReadTrans();
        tv::sqlite::SourceInternals::SetStepObserver(reader, {});
        EXPECT_EQ(written, "");
        // Both queries of one state (none with 2, one with 1), or the second
        // failed and said so; never a record of neither ("0,0").
        EXPECT_EQ(first, "0,0");
        if (second != "1,1") {
            EXPECT_TRUE(errors.Has(13139)) << second;
            EXPECT_NE(log.Texts(IDS_TVSQLITE_FILE_CHANGED).find(path), std::string::npos) << log.Texts();
        }
    }
    // The next analysis reads the file as the other program left it.
    ASSERT_TRUE(reader.BeginReadTrans());
    EXPECT_EQ(Walk(ds, "Value = 2"), "1,2");
    EXPECT_EQ(Walk(ds, "Value = 1"), "0,0");
    reader.EndReadTrans();
    reader.Close();
    std::filesystem::remove_all(dir);
}

namespace {

// A file with the dataset "T" holding 5 records (Value 1 to 5) in the file
// itself, at path in a fresh folder; its table's name.
std::string MakeFiveRecords(const std::string& path)
{
    const std::string table = tvtest::MakeRecordsFile(path);
    if (table.empty() || Shell(path, "INSERT INTO " + table +
                                         " (Name, Value) SELECT 'x', value FROM generate_series(1, 5);") != "")
        return std::string();
    return table;
}

// The SQL with which another program commits 3 more records (Value 6 to 8)
// into the file's write-ahead log, which it does not copy into the file.
std::string ThreeMore(const std::string& table)
{
    return "PRAGMA wal_autocheckpoint = 0; INSERT INTO " + table + " (Name, Value) VALUES ('x', 6); INSERT INTO " +
           table + " (Name, Value) VALUES ('x', 7); INSERT INTO " + table + " (Name, Value) VALUES ('x', 8);";
}

// What a read-only reader answers: "8,36" (the whole file, log included) or
// "failed <log texts>" when its open or walk failed, with what it logged.
std::string ReadEightOrSayWhy(CTvSqliteDataSource& reader, const std::string& path, bool bOpen)
{
    tvtest::LogCapture log;
    tvtest::ErrorCapture errors;
    if (bOpen && !reader.Open(path.c_str(), 1UL, CString()))
        return "failed open " + log.Texts(IDS_TVSQLITE_FILE_UNUSABLE);
    CDatasetVector* ds = TableOf(reader);
    const std::string walked = ds ? Walk(ds) : std::string("no dataset");
    if ((walked == "0,0" || walked == "no query") && errors.Has(13139))
        return "failed walk " + log.Texts(IDS_TVSQLITE_FILE_CHANGED);
    return walked;
}

// The reader read every committed record, or failed and said that the log
// cannot be read there.
void ExpectAllOrTheLogNamed(const std::string& answer)
{
    if (answer == "8,36")
        return;
    EXPECT_EQ(answer.rfind("failed ", 0), 0u) << answer;
    EXPECT_NE(answer.find("write-ahead log beside the file holds transactions that cannot be read here"),
              std::string::npos)
        << answer;
}

}  // namespace

// A file in write-ahead-log mode on a file system mounted read-only, where
// SQLite can make no shared-memory file: a read-only open reads every
// transaction committed to the file, those its log holds too, or fails and
// says that the log cannot be read there; it never answers the file without
// them. The cases: a file copied to the medium with its log but without its
// shared-memory file; another program writing it through another mount
// whose shared-memory file the reader may not open (made with a umask of
// 077); and a reader already open when another program leaves such a log
// (killed, its shared-memory file removed by a cleanup).
TEST(SqliteFileWatch, AReaderOnReadOnlyMediaLeavesOutNoTransactionOfTheLog)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string base = FreshFolder("rolog");
    const std::string source = base + "/src", mounted = base + "/ro", media = base + "/media";
    for (const std::string& d : {source, mounted, media})
        std::filesystem::create_directory(d);
    const std::string path = source + "/t.tvdb";

    // Copied to the medium with its log, without its shared-memory file.
    {
        SCOPED_TRACE("copied without the shared-memory file");
        const std::string table = MakeFiveRecords(path);
        ASSERT_FALSE(table.empty());
        tvtest::SqliteShellSession writer;
        ASSERT_TRUE(writer.Start(path));
        ASSERT_TRUE(writer.Run(ThreeMore(table)));
        ASSERT_GT(std::filesystem::file_size(path + "-wal"), 32u);
        std::filesystem::copy_file(path, media + "/t.tvdb");
        std::filesystem::copy_file(path + "-wal", media + "/t.tvdb-wal");
        ASSERT_TRUE(writer.End());
        const auto report = InMountNamespace([&](int out) {
            if (!BindReadOnly(out, media, mounted))
                return;
            CTvSqliteDataSource reader;
            Report(out, "answer", ReadEightOrSayWhy(reader, mounted + "/t.tvdb", true));
        });
        const std::string mounts = Reported(report, "mounts");
        if (mounts != "yes")
            GTEST_SKIP() << "no read-only mount can be made here (" << mounts << ")";
        EXPECT_EQ(Reported(report, "exit"), "0");
        ExpectAllOrTheLogNamed(Reported(report, "answer"));
    }
    // Another program writes through another mount and keeps the file open;
    // the reader may not open its shared-memory file.
    for (const bool bOpenFirst : {false, true}) {
        SCOPED_TRACE(bOpenFirst ? "the reader was open first; the writer is killed, its shared-memory file removed"
                                : "a live writer whose shared-memory file the reader may not open");
        std::filesystem::remove_all(source);
        std::filesystem::create_directory(source);
        ASSERT_EQ(chmod(source.c_str(), 0755), 0);
        const std::string table = MakeFiveRecords(path);
        ASSERT_FALSE(table.empty());
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        tvtest::SqliteShellSession writer;
        tvtest::Dialogue talk;
        ASSERT_TRUE(talk.Open());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int out = talk.ChildSide();
            alarm(120);
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                Report(out, "mounts", std::string("no: ") + std::strerror(errno));
                _exit(0);
            }
            if (!BindReadOnly(out, source, mounted) || !tvtest::BecomeNobody())
                _exit(0);
            CTvSqliteDataSource reader;
            if (bOpenFirst) {
                Report(out, "before", ReadEightOrSayWhy(reader, mounted + "/t.tvdb", true));
                talk.WaitForGo();  // the writer has left its log
                Report(out, "answer", ReadEightOrSayWhy(reader, mounted + "/t.tvdb", false));
                Report(out, "again", ReadEightOrSayWhy(reader, mounted + "/t.tvdb", false));
            } else {
                talk.WaitForGo();  // the writer holds the file with its log
                Report(out, "answer", ReadEightOrSayWhy(reader, mounted + "/t.tvdb", true));
            }
            close(out);
            _exit(0);
        }
        talk.ParentSide();
        std::map<std::string, std::string> report;
        bool talked = talk.ReadUntil("mounts", report);
        if (talked && bOpenFirst)
            talked = talk.ReadUntil("before", report);
        const bool written = talked && writer.Start(path, 077) && writer.Run(ThreeMore(table));
        if (written && bOpenFirst) {
            writer.Kill();
            std::filesystem::remove(path + "-shm");
        }
        talked = talked && talk.Go();
        talk.ReadAll(report);
        talk.Close();
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        writer.End();
        const std::string mounts = Reported(report, "mounts");
        if (mounts != "yes")
            GTEST_SKIP() << "no read-only mount can be made here (" << mounts << ")";
        ASSERT_TRUE(written);
        EXPECT_TRUE(talked && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (bOpenFirst) {
            EXPECT_EQ(Reported(report, "before"), "5,15");
            ExpectAllOrTheLogNamed(Reported(report, "again"));
        }
        ExpectAllOrTheLogNamed(Reported(report, "answer"));
        EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "8|36");
    }
    std::filesystem::remove_all(base);
}

// A data source file mounted read-only on its own, read by a program that
// can write the folder it is mounted in (a container's volume of one file,
// the program running as root): the reader follows another program's
// commits to the file as a reader in a folder it cannot write does (its
// walk under way fails once the file changed, its next walk reads the file
// as it is then), makes no log or shared-memory file of its own beside the
// mounted name, and keeps no other program from copying its log into the
// file: a third program reading through the mounted name sees the change.
TEST(SqliteFileWatch, AFileMountedAloneIsFollowedByAReaderThatCanWriteItsFolder)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const MountFolders folders("rofilerw");
    const std::string &path = folders.path, &target = folders.target, &mounted = folders.mounted;
    ASSERT_TRUE(std::ofstream(target).good());
    const auto report = InMountNamespace([&](int out) {
        if (!BindReadOnly(out, path, target))
            return;
        Report(out, "folder-writable", access(mounted.c_str(), W_OK) == 0 ? "yes" : "no");
        CTvSqliteDataSource reader;
        Report(out, "read-only-open", std::to_string(reader.Open(target.c_str(), 1UL, CString())));
        WalkWhileAnotherProgramWrites(out, reader, path);
        Report(out, "beside", std::to_string(std::filesystem::exists(target + "-wal")) +
                                  std::to_string(std::filesystem::exists(target + "-shm")));
        Report(out, "other-log", std::filesystem::exists(path + "-wal") ? "left" : "copied in");
        Report(out, "third", Shell(target, "SELECT SUM(Value) FROM " + ("TvDt" + Shell(target, "SELECT DatasetID FROM "
                                                                                          "TvDatasets WHERE Name = "
                                                                                          "'Texts';")) +
                                               ";"));
    });
    const std::string mounts = Reported(report, "mounts");
    if (mounts != "yes")
        GTEST_SKIP() << "no read-only mount can be made here (" << mounts << ")";
    EXPECT_EQ(Reported(report, "exit"), "0");
    ASSERT_EQ(Reported(report, "folder-writable"), "yes");
    ASSERT_EQ(Reported(report, "read-only-open"), "1");
    EXPECT_EQ(Reported(report, "written"), "");
    tvtest::ExpectWalkFailedThenReadAfresh(report, target);
    EXPECT_EQ(Reported(report, "beside"), "00");
    EXPECT_EQ(Reported(report, "other-log"), "copied in");
    EXPECT_EQ(Reported(report, "third"), "3000");
}

// A read-write open through a symbolic link in a folder mounted read-only,
// to a file in a folder that can be written, writes the file as SQLite
// does (it keeps its log beside the file the link names).
TEST(SqliteFileWatch, AReadWriteOpenThroughALinkOnAReadOnlyMountWrites)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string base = FreshFolder("rolink");
    const std::string data = base + "/data", links = base + "/links", mounted = base + "/ro";
    for (const std::string& d : {data, links, mounted})
        std::filesystem::create_directory(d);
    const std::string path = data + "/t.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    std::filesystem::create_symlink(path, links + "/link.tvdb");
    const auto report = InMountNamespace([&](int out) {
        if (!BindReadOnly(out, links, mounted))
            return;
        Report(out, "read-only-mount", MountedReadOnly(mounted) && !MountedReadOnly(data) ? "folder" : "no");
        tvtest::LogCapture log;
        CTvSqliteDataSource writer;
        Report(out, "open", std::to_string(writer.Open((mounted + "/link.tvdb").c_str(), 0UL, CString())) + " " +
                                log.Texts(IDS_TVSQLITE_FILE_UNUSABLE));
        long v = 7;
        CDatasetVector* ds = TableOf(writer);
        Report(out, "append", std::to_string(ds ? tvtest::AddRecord(ds, nullptr, "r", &v) : -1));
        writer.Close();
    });
    const std::string mounts = Reported(report, "mounts");
    if (mounts != "yes")
        GTEST_SKIP() << "no read-only mount can be made here (" << mounts << ")";
    EXPECT_EQ(Reported(report, "exit"), "0");
    ASSERT_EQ(Reported(report, "read-only-mount"), "folder");
    EXPECT_EQ(Reported(report, "open"), "1 ");
    EXPECT_EQ(Reported(report, "append"), "1");
    EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "1|7");
    std::filesystem::remove_all(base);
}

namespace {

// Binds the file at from to the empty file at to (a container's volume of
// one file), read-only or read-write there; reports "mounts" as it went.
bool BindFile(int out, const std::string& from, const std::string& to, bool bReadOnly)
{
    if (bReadOnly)
        return BindReadOnly(out, from, to);
    const bool bound = mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    Report(out, "mounts", bound ? std::string("yes") : std::string("no: ") + std::strerror(errno));
    return bound;
}

// The folders of the tests of a file mounted on its own: the file t.tvdb
// in the folder "src" and the empty file of the same name in the folder
// "app" it is mounted on, under a fresh folder of their own (removed with
// the object).
struct AloneFolders {
    explicit AloneFolders(const char* pszName)
        : base(FreshFolder(pszName)), path(base + "/src/t.tvdb"), target(base + "/app/t.tvdb")
    {
        std::filesystem::create_directory(base + "/src");
        std::filesystem::create_directory(base + "/app");
        std::ofstream(target).flush();
    }
    ~AloneFolders() { std::filesystem::remove_all(base); }
    const std::string base, path, target;
};

// What a reader answers for dataset "T": "<count>:<records>,<sum>" when its
// count and walk succeed, "failed: <what was posted>" otherwise.
std::string ReadTable(CTvSqliteDataSource& reader)
{
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    CDatasetVector* ds = TableOf(reader);
    const std::string count = ds ? std::to_string(ds->GetObjectCount()) : std::string("no dataset");
    const std::string walked = ds ? Walk(ds) : std::string("no dataset");
    if (errors.Has(13139) || walked == "no query" || !ds)
        return "failed: " + log.Texts();
    return count + ":" + walked;
}

// "<opened>" of a read-only open, with what it logged when it failed.
std::string OpenReadOnly(CTvSqliteDataSource& reader, const std::string& path)
{
    tvtest::LogCapture log;
    return reader.Open(path.c_str(), 1UL, CString()) ? std::string("1") : "0 " + log.Texts();
}

}  // namespace

// A data source file in write-ahead-log mode mounted on its own read-write
// (a container's "-v data.tvdb:/app/data.tvdb"), written through the
// mounted name by another program that keeps its connection and commits
// records one at a time: a reader open before the writer began, a reader
// opened while the writer holds the file and a program's own read-only
// open beside its read-write one of that name all follow every commit
// (they read through the log beside the name, as the writers do).
TEST(SqliteFileWatch, AFileMountedAloneReadWriteIsFollowedThroughItsName)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const AloneFolders folders("rwalone");
    const std::string &path = folders.path, &target = folders.target;
    const std::string table = tvtest::MakeRecordsFile(path);
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(Shell(path, "INSERT INTO " + table + " (Name, Value) SELECT 'x', value FROM generate_series(1, 5);"),
              "");
    const auto report = InMountNamespace([&](int out) {
        if (!BindFile(out, path, target, false))
            return;
        CTvSqliteDataSource before, during;
        Report(out, "before-open", OpenReadOnly(before, target));
        tvtest::SqliteShellSession writer;
        if (!writer.Start(target))
            return;
        std::string beforeReads, duringReads;
        for (long k = 6; k <= 8; ++k) {
            writer.Run("INSERT INTO " + table + " (Name, Value) VALUES ('x', " + std::to_string(k) + ");");
            if (k == 6)
                Report(out, "during-open", OpenReadOnly(during, target));
            beforeReads += ReadTable(before) + " ";
            duringReads += ReadTable(during) + " ";
        }
        Report(out, "before", beforeReads);
        Report(out, "during", duringReads);
        writer.End();
        // One program, the same name read-write and read-only.
        CTvSqliteDataSource editor, viewer;
        std::string viewed;
        if (editor.Open(target.c_str(), 0UL, CString()) && viewer.Open(target.c_str(), 1UL, CString())) {
            CDatasetVector* edited = TableOf(editor);
            for (long k = 9; edited && k <= 11; ++k) {
                tvtest::AddRecord(edited, nullptr, "r", &k);
                viewed += ReadTable(viewer) + " ";
            }
        }
        Report(out, "viewer", viewed);
        // The last connection to close copies the log into the file.
        before.Close();
        during.Close();
        viewer.Close();
        editor.Close();
    });
    const std::string mounts = Reported(report, "mounts");
    if (mounts != "yes")
        GTEST_SKIP() << "no mount can be made here (" << mounts << ")";
    EXPECT_EQ(Reported(report, "exit"), "0");
    EXPECT_EQ(Reported(report, "before-open"), "1");
    EXPECT_EQ(Reported(report, "during-open"), "1");
    EXPECT_EQ(Reported(report, "before"), "6:6,21 7:7,28 8:8,36 ");
    EXPECT_EQ(Reported(report, "during"), "6:6,21 7:7,28 8:8,36 ");
    EXPECT_EQ(Reported(report, "viewer"), "9:9,45 10:10,55 11:11,66 ");
    EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "11|66");
}

// A data source file in a rollback journal mode mounted on its own
// (read-only or read-write) is read under SQLite's locks, whichever name
// other programs write it through: while another program holds a
// transaction whose pages spilled into the file, a reader's walk fails and
// says the file is locked (it never hands out a record of that
// transaction), and while a walk is under way, another program's change
// waits for it (here, with a short timeout: fails) instead of
// changing the file under it.
TEST(SqliteFileWatch, AFileMountedAloneInARollbackJournalIsReadUnderSqlitesLocks)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    for (const bool bReadOnly : {true, false}) {
        SCOPED_TRACE(bReadOnly ? "mounted read-only" : "mounted read-write");
        const AloneFolders folders("rollback");
        const std::string &path = folders.path, &target = folders.target;
        const std::string table = tvtest::MakeRecordsFile(path);
        ASSERT_FALSE(table.empty());
        ASSERT_EQ(Shell(path, "PRAGMA journal_mode = delete;"), "delete");
        ASSERT_EQ(Shell(path, "INSERT INTO " + table +
                                  " (Name, Value) SELECT printf('%.500c', 'n'), value FROM generate_series(1, 400);"),
                  "");
        const auto report = InMountNamespace([&](int out) {
            if (!BindFile(out, path, target, bReadOnly))
                return;
            CTvSqliteDataSource reader;
            Report(out, "open", OpenReadOnly(reader, target));
            // Another program's transaction whose pages spill into the file.
            tvtest::SqliteShellSession writer;
            if (!writer.Start(path) ||
                !writer.Run("PRAGMA cache_size = 5; BEGIN; UPDATE " + table + " SET Value = Value + 100000;"))
                return;
            Report(out, "spilled", ReadTable(reader));
            writer.Run("ROLLBACK;");
            writer.End();
            // Another program's change while a walk is under way.
            CDatasetVector* ds = TableOf(reader);
            CTvRecordset* rs = ds ? ds->Query(CTvQueryDef()) : nullptr;
            if (!rs)
                return;
            long n = 0, sum = 0;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                COleVariant v;
                if (rs->GetFieldValue("Value", v)) {
                    ++n;
                    sum += v.lVal;
                }
                if (n == 200)
                    Report(out, "changed", Shell(path, ".timeout 100\nUPDATE " + table + " SET Value = 0;"));
            }
            ds->ReleaseRecordset(rs);
            Report(out, "walk", std::to_string(n) + "," + std::to_string(sum));
        });
        const std::string mounts = Reported(report, "mounts");
        if (mounts != "yes")
            GTEST_SKIP() << "no mount can be made here (" << mounts << ")";
        EXPECT_EQ(Reported(report, "exit"), "0");
        EXPECT_EQ(Reported(report, "open"), "1");
        const std::string spilled = Reported(report, "spilled");
        EXPECT_EQ(spilled.rfind("failed: ", 0), 0u) << spilled;
        EXPECT_NE(spilled.find("database is locked"), std::string::npos) << spilled;
        // The shell could not write (SQLite's "database is locked").
        EXPECT_EQ(Reported(report, "changed").rfind("(failed)", 0), 0u) << Reported(report, "changed");
        EXPECT_EQ(Reported(report, "walk"), "400,80200");
        EXPECT_EQ(Shell(path, "SELECT COUNT(*), SUM(Value) FROM " + table + ";"), "400|80200");
    }
}

// A data source file in write-ahead-log mode mounted on its own read-only
// into a folder the reader can write (a container's
// "-v data.tvdb:/app/data.tvdb:ro", the program running as root), written
// through the file's own path by another program that appends records of
// 6000 characters, copies its log into the file and keeps its connection:
// the other program's log lies out of sight of the mounted name, so nothing
// is read while that program has the file open. A walk under way fails
// (13139, the log item saying why) without a torn record, an open is
// refused (13105, saying why), and once the other program closed the file
// the reader reads every record it committed.
TEST(SqliteFileWatch, AFileMountedAloneIsNotReadWhileWrittenUnderItsOtherName)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const MountFolders folders("otheralone");
    const std::string &path = folders.path, &target = folders.target;
    ASSERT_TRUE(std::ofstream(target).good());
    const std::string table = "TvDt" + Shell(path, "SELECT DatasetID FROM TvDatasets WHERE Name = 'Texts';");
    const auto report = InMountNamespace([&](int out) {
        if (!BindReadOnly(out, path, target))
            return;
        CTvSqliteDataSource reader, late;
        Report(out, "open", OpenReadOnly(reader, target));
        tvtest::SqliteShellSession writer;
        WalkWhileAnotherProgramWrites(
            out, reader,
            [&]() {
                std::string printed;
                return writer.Start(path) &&
                               writer.Run("INSERT INTO " + table +
                                              " (Name, Value) SELECT replace(hex(zeroblob(3000)), '0', 'a'), 1 "
                                              "FROM generate_series(1, 20); PRAGMA wal_checkpoint;",
                                          &printed)
                           ? std::string()
                           : "(failed) " + printed;
            },
            [&]() {
                Report(out, "late-open", OpenReadOnly(late, target));
                writer.End();
            });
    });
    const std::string mounts = Reported(report, "mounts");
    if (mounts != "yes")
        GTEST_SKIP() << "no read-only mount can be made here (" << mounts << ")";
    EXPECT_EQ(Reported(report, "exit"), "0");
    EXPECT_EQ(Reported(report, "open"), "1");
    EXPECT_EQ(Reported(report, "walking"), "100,0,100");
    EXPECT_EQ(Reported(report, "written"), "");
    // The record the walk stood on was read before the other program
    // opened the file.
    EXPECT_EQ(Reported(report, "during"), "101,0,101 failed");
    const std::string items = Reported(report, "during-log");
    EXPECT_NE(items.find(target), std::string::npos) << items;
    EXPECT_NE(items.find("has it open under another one"), std::string::npos) << items;
    const std::string late = Reported(report, "late-open");
    EXPECT_EQ(late.rfind("0 ", 0), 0u) << late;
    EXPECT_NE(late.find("has it open under another one"), std::string::npos) << late;
    EXPECT_EQ(Reported(report, "afresh"), "1520,0,1520");
}

namespace {

// A file "f.tvdb" in a folder of its own with the dataset "T" of
// MakeTableFile holding nRecords records (Value 1 each), in write-ahead-log
// mode, and another name of it: a hard link "g.tvdb" in another folder, or
// (bMount) an empty file there onto which the file is bound, read-write, by
// BindOtherName in a mount namespace (a container's volume of one file).
struct OtherName {
    OtherName(const char* pszName, bool bMountIt, long nRecords)
        : base(FreshFolder(pszName)), path(base + "/data/f.tvdb"), other(base + "/app/g.tvdb"), bMount(bMountIt)
    {
        std::filesystem::create_directories(base + "/data");
        std::filesystem::create_directories(base + "/app");
        table = tvtest::MakeRecordsFile(path);
        Shell(path, "INSERT INTO " + table + " (Name, Value) SELECT 'r', 1 FROM generate_series(1, " +
                        std::to_string(nRecords) + ");");
        if (bMount)
            std::ofstream(other).close();
        else
            std::filesystem::create_hard_link(path, other);
    }
    ~OtherName() { std::filesystem::remove_all(base); }
    // In the child's mount namespace: the file bound onto the other name
    // (read-only where bReadOnly says so; nothing to do for a hard link);
    // reports "mounts".
    bool BindOtherName(int out, bool bReadOnly = false) const
    {
        const bool bound = !bMount || (mount(path.c_str(), other.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                                       (!bReadOnly || mount(nullptr, other.c_str(), nullptr,
                                                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0));
        Report(out, "mounts", bound ? std::string("yes") : std::string("no: ") + std::strerror(errno));
        return bound;
    }
    const char* What() const { return bMount ? "mounted alone" : "hard link"; }
    const std::string base, path, other;
    const bool bMount;
    std::string table;
};

// "<records>,<sum of Value>" of a walk through the records of "T", or
// "failed: <the log's reasons>" when the query or the walk failed.
std::string WalkOrFailure(CTvSqliteDataSource& src)
{
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    CDatasetVector* ds = TableOf(src);
    const std::string walk = ds ? Walk(ds) : std::string("no dataset");
    if (errors.Count() > 0 || !ds || walk == "no query")
        return "failed: " + log.Texts();
    return walk;
}


// Read-only data sources through both names of the file (a through its
// own path, b through the other), each of whose first walk answered walk.
bool OpenedThroughBothNames(const OtherName& names, CTvSqliteDataSource& a, CTvSqliteDataSource& b,
                            const std::string& walk)
{
    return a.Open(names.path.c_str(), 1UL, CString()) && b.Open(names.other.c_str(), 1UL, CString()) &&
           WalkOrFailure(a) == walk && WalkOrFailure(b) == walk;
}

// Whether a walk failed and the log said that a program of another name has
// the file open.
bool FailedForAnotherName(const std::string& walk)
{
    return walk.rfind("failed: ", 0) == 0 && walk.find("has other names") != std::string::npos;
}

// Whether a walk failed and the log said why: a program of another name has
// the file open, or another program changed it while it was read.
bool FailedSayingWhy(const std::string& walk)
{
    return FailedForAnotherName(walk) ||
           (walk.rfind("failed: ", 0) == 0 && walk.find("changed the file while it was read") != std::string::npos);
}

}  // namespace

// Two read-only opens of one file through two of its names in one program
// (two hard links; the file mounted alone and its own path), nobody
// writing it: each reads the file, before and after the other opened it.
// The program's own data sources are never taken for another program that
// has the file open under another name.
TEST(SqliteFileWatch, TwoReadersThroughTwoNamesOfAFileBothReadIt)
{
    for (const bool bMount : {false, true}) {
        const OtherName names("tworeaders", bMount, 3);
        SCOPED_TRACE(names.What());
        const std::string first = bMount ? names.other : names.base + "/app/h.tvdb";
        if (!bMount)
            std::filesystem::create_hard_link(names.path, first);
        const std::string second = bMount ? names.path : names.other;
        const auto report = InMountNamespace([&](int out) {
            if (!names.BindOtherName(out))
                return;
            CTvSqliteDataSource a, b;
            Report(out, "a-open", std::to_string(a.Open(first.c_str(), 1UL, CString())));
            Report(out, "a-alone", WalkOrFailure(a));
            Report(out, "b-open", std::to_string(b.Open(second.c_str(), 1UL, CString())));
            Report(out, "b", WalkOrFailure(b));
            Report(out, "a", WalkOrFailure(a));
        });
        if (Reported(report, "mounts") != "yes")
            GTEST_SKIP() << "no mount can be made here (" << Reported(report, "mounts") << ")";
        EXPECT_EQ(Reported(report, "a-open"), "1");
        EXPECT_EQ(Reported(report, "a-alone"), "3,3");
        EXPECT_EQ(Reported(report, "b-open"), "1");
        EXPECT_EQ(Reported(report, "b"), "3,3");
        EXPECT_EQ(Reported(report, "a"), "3,3");
    }
}

// A reader of a hard-linked file while another program only reads it,
// through the same name (the sqlite3 shell, a read-only open, idle): every
// walk reads the file; the other program is not taken for one that has
// the file open under another name.
TEST(SqliteFileWatch, AProgramThatOnlyReadsAFileWithOtherNamesFailsNoWalk)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const OtherName names("onlyreads", false, 2000);
    tvtest::SqliteShellSession other;
    ASSERT_TRUE(other.Start(":memory:"));
    std::string printed;
    ASSERT_TRUE(other.Run(".open --readonly " + names.other + "\nSELECT COUNT(*) FROM " + names.table + ";", &printed));
    ASSERT_EQ(printed, "2000\n");
    CTvSqliteDataSource reader;
    ASSERT_TRUE(reader.Open(names.other.c_str(), 1UL, CString()));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WalkOrFailure(reader), "2000,2000");
    }
    reader.Close();
    EXPECT_TRUE(other.End());
}

// A file with other names (a hard link; mounted alone read-write) written
// by other programs through the reader's own name, one short session each
// (open, one transaction, close), while the reader walks the file again and
// again: every walk reads a committed state, never an older one than the
// sessions closed before it began, and the reader follows every commit (the
// last one included). (A walk that began while nobody had the file open
// reads it as it stands; a session that comes and closes within it, before
// the walk saw it come, copies its log in as it closes: that walk fails and
// says so. On a quiet machine that does not happen.)
TEST(SqliteFileWatch, AFileWithOtherNamesWrittenThroughTheReadersNameInSessionsIsFollowed)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    for (const bool bMount : {false, true}) {
        const OtherName names("sessions", bMount, 1000);
        SCOPED_TRACE(names.What());
        const auto report = InMountNamespace([&](int out) {
            if (!names.BindOtherName(out))
                return;
            CTvSqliteDataSource reader;
            if (!reader.Open(names.other.c_str(), 1UL, CString())) {
                Report(out, "open", "failed");
                return;
            }
            std::atomic<int> sessions{0};
            std::thread writers([&]() {
                for (int k = 1; k <= 10; ++k) {
                    Shell(names.other, "INSERT INTO " + names.table + " (Name, Value) VALUES ('s', 1);");
                    ++sessions;
                    usleep(20000);
                }
            });
            int walks = 0, stale = 0, wrong = 0;
            std::string unexplained;
            while (sessions.load() < 10) {
                const int before = sessions.load();
                const std::string walk = WalkOrFailure(reader);
                ++walks;
                const size_t comma = walk.find(',');
                if (walk.rfind("failed", 0) == 0) {
                    if (!FailedSayingWhy(walk) && unexplained.empty())
                        unexplained = walk;
                } else if (comma == std::string::npos || walk.substr(0, comma) != walk.substr(comma + 1)) {
                    ++wrong;
                } else if (std::atol(walk.c_str()) < 1000 + before) {
                    ++stale;
                }
            }
            writers.join();
            Report(out, "walks", std::to_string(walks > 0));
            Report(out, "unexplained", unexplained);
            Report(out, "stale", std::to_string(stale));
            Report(out, "wrong", std::to_string(wrong));
            Report(out, "last", WalkOrFailure(reader));
        });
        if (Reported(report, "mounts") != "yes")
            GTEST_SKIP() << "no mount can be made here (" << Reported(report, "mounts") << ")";
        EXPECT_EQ(Reported(report, "walks"), "1");
        EXPECT_EQ(Reported(report, "unexplained"), "");
        EXPECT_EQ(Reported(report, "stale"), "0");
        EXPECT_EQ(Reported(report, "wrong"), "0");
        EXPECT_EQ(Reported(report, "last"), "1010,1010");
    }
}

// A reader of a file with other names that opened it while another program
// read it through the same name (so that it reads through the log beside
// that name): a program that writes the file through its other name in a
// session between two of the reader's walks (open, change every record,
// copy its log into the file, close) is seen by the next walk, which reads
// the new state (or fails and says why), never the old one.
TEST(SqliteFileWatch, AWriterUnderAnotherNameBetweenTwoWalksIsSeen)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    for (const bool bMount : {false, true}) {
        const OtherName names("between", bMount, 3000);
        SCOPED_TRACE(names.What());
        const auto report = InMountNamespace([&](int out) {
            if (!names.BindOtherName(out))
                return;
            tvtest::SqliteShellSession sameName;
            std::string printed;
            if (!sameName.Start(names.other) || !sameName.Run("SELECT COUNT(*) FROM " + names.table + ";", &printed)) {
                Report(out, "setup", "the shell cannot read the file");
                return;
            }
            CTvSqliteDataSource reader;
            Report(out, "open", std::to_string(reader.Open(names.other.c_str(), 1UL, CString())));
            Report(out, "before", WalkOrFailure(reader));
            sameName.End();
            Report(out, "written",
                   Shell(names.path, "UPDATE " + names.table + " SET Value = 2; PRAGMA wal_checkpoint;"));
            Report(out, "after", WalkOrFailure(reader));
            usleep(300000);
            Report(out, "later", WalkOrFailure(reader));
        });
        if (Reported(report, "mounts") != "yes")
            GTEST_SKIP() << "no mount can be made here (" << Reported(report, "mounts") << ")";
        EXPECT_EQ(Reported(report, "open"), "1");
        EXPECT_EQ(Reported(report, "before"), "3000,3000");
        EXPECT_EQ(Reported(report, "written").find("(failed)"), std::string::npos) << Reported(report, "written");
        const std::string after = Reported(report, "after");
        EXPECT_TRUE(after == "3000,6000" || after.rfind("failed: ", 0) == 0) << after;
        EXPECT_EQ(Reported(report, "later"), "3000,6000");
    }
}

namespace {

// A program that writes a file through one of its names in short sessions
// (open, one transaction, close), a process of its own: the sqlite3 shell,
// or a program of this library.
enum class SessionWriter { Shell, Library };

// One session of the writer through the name: one record of "T" (Value 1)
// appended; false when it failed.
bool AppendInASession(SessionWriter writer, const std::string& path, const std::string& table)
{
    if (writer == SessionWriter::Shell)
        return Shell(path, "INSERT INTO " + table + " (Name, Value) VALUES ('s', 1);").empty();
    const pid_t child = fork();
    if (child == 0) {
        CTvSqliteDataSource session;
        long one = 1;
        const bool ok = session.Open(path.c_str(), 0UL, CString()) && TableOf(session) &&
                        tvtest::AddRecord(TableOf(session), nullptr, "s", &one) > 0;
        session.Close();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A file with other names (a hard link, read through either name; mounted
// alone read-write or read-only, read through the mounted name) written
// through its other name in short sessions (open, append a record, close;
// the sqlite3 shell or a program of this library; no explicit copy of the
// log into the file), read by walks again and again: every walk reads the
// state of the sessions closed before it began or a later one, or fails and
// says why (a program of another name has the file open, or changed it
// while it was read), never an older state and never a torn one; once the
// writer is done, the reader reads its last commit.
TEST(SqliteFileWatch, AFileWrittenUnderAnotherNameInSessionsIsNeverReadAsItWas)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const struct {
        const char* what;
        bool bMount, bReadOnly, bReaderOnOther;
    } places[] = {
        {"a hard link, read through it", false, false, true},
        {"a hard link, written through it", false, false, false},
        {"mounted alone read-write", true, false, true},
        {"mounted alone read-only", true, true, true},
    };
    for (const auto& place : places) {
        for (const SessionWriter writer : {SessionWriter::Shell, SessionWriter::Library}) {
            const OtherName names("othersessions", place.bMount, 1000);
            const std::string& reading = place.bReaderOnOther ? names.other : names.path;
            const std::string& writing = place.bReaderOnOther ? names.path : names.other;
            SCOPED_TRACE(std::string(place.what) +
                         (writer == SessionWriter::Shell ? ", the shell" : ", a program of the library"));
            const auto report = InMountNamespace([&](int out) {
                if (!names.BindOtherName(out, place.bReadOnly))
                    return;
                CTvSqliteDataSource reader;
                if (!reader.Open(reading.c_str(), 1UL, CString())) {
                    Report(out, "open", "failed");
                    return;
                }
                // The writer is a process of its own, forked while this
                // one runs no other thread; it tells of each session it
                // closed with one byte ('1': it wrote).
                const int kSessions = 10;
                int told[2];
                if (pipe(told) != 0)
                    return;
                const pid_t sessions = fork();
                if (sessions == 0) {
                    for (int k = 1; k <= kSessions; ++k) {
                        const char ok = AppendInASession(writer, writing, names.table) ? '1' : '0';
                        if (::write(told[1], &ok, 1) != 1)
                            break;
                        usleep(50000);
                    }
                    _exit(0);
                }
                ::close(told[1]);
                ::fcntl(told[0], F_SETFL, O_NONBLOCK);
                int closed = 0;
                bool written = sessions > 0;
                const auto hear = [&]() {
                    char ok = 0;
                    while (::read(told[0], &ok, 1) == 1) {
                        ++closed;
                        written = written && ok == '1';
                    }
                };
                int walks = 0, read = 0, failed = 0, old = 0, wrong = 0;
                std::string unexplained;
                for (hear(); sessions > 0 && closed < kSessions; hear()) {
                    const long before = 1000 + closed;
                    const std::string walk = WalkOrFailure(reader);
                    ++walks;
                    const long n = std::atol(walk.c_str());
                    if (walk.rfind("failed", 0) == 0) {
                        ++failed;
                        if (!FailedSayingWhy(walk) && unexplained.empty())
                            unexplained = walk;
                    } else if (walk != std::to_string(n) + "," + std::to_string(n) || n > 1000 + kSessions) {
                        ++wrong;
                    } else if (n < before) {
                        ++old;
                    } else {
                        ++read;
                    }
                }
                int status = 0;
                if (sessions > 0)
                    waitpid(sessions, &status, 0);
                ::close(told[0]);
                Report(out, "written", std::to_string(written));
                Report(out, "walks", std::to_string(walks > 0));
                Report(out, "old", std::to_string(old));
                Report(out, "wrong", std::to_string(wrong));
                Report(out, "unexplained", unexplained);
                Report(out, "last", WalkOrFailure(reader));
            });
            if (Reported(report, "mounts") != "yes")
                GTEST_SKIP() << "no mount can be made here (" << Reported(report, "mounts") << ")";
            EXPECT_EQ(Reported(report, "exit"), "0");
            EXPECT_EQ(Reported(report, "written"), "1");
            EXPECT_EQ(Reported(report, "walks"), "1");
            EXPECT_EQ(Reported(report, "old"), "0");
            EXPECT_EQ(Reported(report, "wrong"), "0");
            EXPECT_EQ(Reported(report, "unexplained"), "");
            EXPECT_EQ(Reported(report, "last"), "1010,1010");
        }
    }
}

// A program reads one file through two names (a read-only data source
// through each of two hard links, a/ and b/), and another program of this
// library writes through a/, one commit after another, and stays open
// after its last one: every walk through b/, made while a walk of a/ is
// under way, answers a state the writer committed, not older than the
// commits it had told of before the walk began, or fails and says why;
// none answers the file as it was. (The lock of the writer is not taken
// for the one of the program's reader of a/, which holds the file then.)
// Once the writer closed, b/ reads its last commit.
TEST(SqliteFileWatch, AReaderOfTheOtherNameBesideTheProgramsOwnReaderNeverAnswersTheOldState)
{
    const OtherName names("twonameswriter", false, 1000);
    CTvSqliteDataSource readerA, readerB;
    ASSERT_TRUE(OpenedThroughBothNames(names, readerA, readerB, "1000,1000"));
    // The writer tells of each commit with one byte ('1': it committed), and
    // closes once the test closes its end of the other pipe.
    const int kCommits = 20;
    int told[2], hold[2];
    ASSERT_EQ(pipe(told), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(told[0]);
        ::close(hold[1]);
        CTvSqliteDataSource editor;
        CDatasetVector* ds = editor.Open(names.path.c_str(), 0UL, CString()) ? TableOf(editor) : nullptr;
        for (int k = 1; k <= kCommits; ++k) {
            long one = 1;
            const char ok = ds && tvtest::AddRecord(ds, nullptr, "w", &one) > 0 ? '1' : '0';
            if (::write(told[1], &ok, 1) != 1)
                break;
            usleep(20000);
        }
        char end;
        while (::read(hold[0], &end, 1) > 0) {
        }
        editor.Close();
        _exit(0);
    }
    ::close(told[1]);
    ::close(hold[0]);
    ::fcntl(told[0], F_SETFL, O_NONBLOCK);
    int committed = 0;
    bool written = true;
    const auto hear = [&]() {
        char ok = 0;
        while (::read(told[0], &ok, 1) == 1) {
            ++committed;
            written = written && ok == '1';
        }
    };
    int read = 0, old = 0, wrong = 0, failed = 0;
    std::string unexplained, oldWalk;
    CDatasetVector* tableA = TableOf(readerA);
    ASSERT_NE(tableA, nullptr);
    const auto walk = [&]() {
        hear();
        const int before = committed;
        // The program's reader of a/ walks meanwhile, through the log
        // beside its name: its walk is under way as b/ looks.
        CTvRecordset* underWay = tableA->Query(CTvQueryDef());
        if (underWay)
            underWay->MoveFirst();
        const std::string b = WalkOrFailure(readerB);
        if (underWay) {
            while (!underWay->IsEOF())
                underWay->MoveNext();
            tableA->ReleaseRecordset(underWay);
        }
        hear();
        const long n = std::atol(b.c_str());
        if (b.rfind("failed", 0) == 0) {
            ++failed;
            if (!FailedSayingWhy(b) && unexplained.empty())
                unexplained = b;
        } else if (b != std::to_string(n) + "," + std::to_string(n) || n > 1000 + committed) {
            ++wrong;
        } else if (n < 1000 + before) {
            ++old;
            oldWalk = b + " after " + std::to_string(before) + " commits";
        } else {
            ++read;
        }
    };
    for (hear(); committed < kCommits; hear())
        walk();
    // The writer stays open.
    for (int i = 0; i < 20; ++i)
        walk();
    ::close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ::close(told[0]);
    EXPECT_TRUE(written);
    EXPECT_EQ(old, 0) << oldWalk;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(unexplained, "");
    EXPECT_GT(failed + read, 0);
    EXPECT_EQ(WalkOrFailure(readerB), "1020,1020");
    EXPECT_EQ(WalkOrFailure(readerA), "1020,1020");
}

// A program reads one file through two names (read-only data sources
// through hard links a/ and b/). Another program writes through a/ in one
// session and closes while the program's reader of a/ walks: its close
// cannot copy its log into the file then, and the log stays beside a/ with
// its commits. The walk of a/ answers the writer's state, and from then on
// every walk of b/ answers it too or fails and says why, whether the
// program's reader of a/ keeps a statement open or has let go of all (its
// connection closed); never the file as it was. Once a program of a/'s name
// copies the log in, b/ reads the writer's state.
TEST(SqliteFileWatch, AReaderOfTheOtherNameNeverAnswersAStateOlderThanTheProgramRead)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    for (const bool bKeepsStatement : {true, false}) {
        SCOPED_TRACE(bKeepsStatement ? "the reader of a/ keeps a statement" : "the reader of a/ lets go of all");
        const OtherName names("seenlog", false, 1000);
        CTvSqliteDataSource readerA, readerB;
        ASSERT_TRUE(OpenedThroughBothNames(names, readerA, readerB, "1000,1000"));
        int told[2], hold[2];
        ASSERT_EQ(pipe(told), 0);
        ASSERT_EQ(pipe(hold), 0);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(told[0]);
            ::close(hold[1]);
            CTvSqliteDataSource editor;
            CDatasetVector* ds = editor.Open(names.path.c_str(), 0UL, CString()) ? TableOf(editor) : nullptr;
            bool ok = ds != nullptr;
            for (int k = 0; ok && k < 10; ++k) {
                long one = 1;
                ok = tvtest::AddRecord(ds, nullptr, "w", &one) > 0;
            }
            const char said = ok ? '1' : '0';
            char end;
            if (::write(told[1], &said, 1) != 1 || ::read(hold[0], &end, 1) < 0)
                _exit(2);
            editor.Close();
            _exit(0);
        }
        ::close(told[1]);
        ::close(hold[0]);
        char said = 0;
        ASSERT_EQ(::read(told[0], &said, 1), 1);
        ASSERT_EQ(said, '1');
        // The walk of a/ under way as the writer closes.
        CDatasetVector* tableA = TableOf(readerA);
        ASSERT_NE(tableA, nullptr);
        CTvRecordset* walkA = tableA->Query(CTvQueryDef());
        ASSERT_NE(walkA, nullptr);
        long n = 0;
        for (walkA->MoveFirst(); !walkA->IsEOF() && n < 10; walkA->MoveNext())
            ++n;
        ::close(hold[1]);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (; !walkA->IsEOF(); walkA->MoveNext())
            ++n;
        EXPECT_EQ(n, 1010);
        tableA->ReleaseRecordset(walkA);
        ASSERT_GT(std::filesystem::file_size(names.path + "-wal"), 32u) << "the log stays beside a/";
        // A statement of the reader of a/ left on its connection.
        CTvRecordset* kept = bKeepsStatement ? tableA->Query(CTvQueryDef()) : nullptr;
        if (kept)
            kept->MoveFirst();
        int read = 0, old = 0, failed = 0;
        std::string unexplained;
        for (int k = 0; k < 10; ++k) {
            const std::string b = WalkOrFailure(readerB);
            if (b == "1010,1010")
                ++read;
            else if (b == "1000,1000")
                ++old;
            else if (FailedSayingWhy(b))
                ++failed;
            else if (unexplained.empty())
                unexplained = b;
        }
        if (kept)
            tableA->ReleaseRecordset(kept);
        EXPECT_EQ(old, 0);
        EXPECT_EQ(unexplained, "");
        EXPECT_EQ(read + failed, 10);
        // The shell, a program of a/'s name, copies the log in as it closes.
        ASSERT_EQ(Shell(names.path, "PRAGMA wal_checkpoint(TRUNCATE);").substr(0, 2), "0|");
        EXPECT_EQ(WalkOrFailure(readerB), "1010,1010");
        EXPECT_EQ(WalkOrFailure(readerA), "1010,1010");
    }
}

// The same program walks a/, then b/, again and again, while the sqlite3
// shell writes through a/ in short sessions (one record each): no walk of
// b/ answers a state older than the walk of a/ just before it; where it
// cannot tell, it fails and says why.
TEST(SqliteFileWatch, AWalkThroughAnotherNameIsNeverOlderThanTheOneBefore)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const OtherName names("walkorder", false, 100);
    CTvSqliteDataSource readerA, readerB;
    ASSERT_TRUE(OpenedThroughBothNames(names, readerA, readerB, "100,100"));
    std::atomic<bool> stop{false};
    std::atomic<int> sessions{0};
    std::thread writing([&] {
        while (!stop.load()) {
            if (Shell(names.path, ".timeout 2000\nINSERT INTO " + names.table + " (Name, Value) VALUES ('s', 1);") == "")
                ++sessions;
        }
    });
    int pairs = 0, older = 0, unexplained = 0;
    std::string example;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(15) && pairs < 3000) {
        const std::string a = WalkOrFailure(readerA);
        const std::string b = WalkOrFailure(readerB);
        if (a.rfind("failed", 0) == 0 || b.rfind("failed", 0) == 0) {
            const std::string& f = a.rfind("failed", 0) == 0 ? a : b;
            if (!FailedSayingWhy(f) && ++unexplained == 1)
                example = f;
            continue;
        }
        ++pairs;
        if (std::atol(b.c_str()) < std::atol(a.c_str()) && ++older == 1)
            example = "a/ " + a + ", then b/ " + b;
    }
    stop = true;
    writing.join();
    EXPECT_GT(sessions.load(), 0);
    EXPECT_GT(pairs, 0);
    EXPECT_EQ(older, 0) << example;
    EXPECT_EQ(unexplained, 0) << example;
}

// A read-only data source of a file with other names (a hard link), and
// one of a file in a folder it cannot write (read in SQLite's immutable
// mode), whose schema another program changes (through the other name, or
// the one name): it adds a field and 2 000 records, which grows the file,
// fills the field and closes. The reader's next query that names the field
// answers every record, as a data source opened afresh would.
TEST(SqliteFileWatch, AFieldAnotherProgramAddedThroughTheOtherNameIsRead)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    for (const bool bImmutable : {false, true}) {
        if (bImmutable && ::geteuid() != 0)
            continue;  // (only root can give the folder away)
        SCOPED_TRACE(bImmutable ? "a folder the reader cannot write" : "a hard link");
        const OtherName names("newfield", false, 5);
        // The reader of the immutable case runs as nobody, and reads the
        // file through its one name in root's folder (the link is gone).
        if (bImmutable)
            std::filesystem::remove(names.other);
        const std::string readName = bImmutable ? names.path : names.other;
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t reading = fork();
        ASSERT_GE(reading, 0);
        if (reading == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            alarm(120);
            if (bImmutable && !tvtest::BecomeNobody())
                _exit(10);
            CTvSqliteDataSource reader;
            if (!reader.Open(readName.c_str(), 1UL, CString()) || WalkOrFailure(reader) != "5,5")
                _exit(11);
            char c = '1';
            if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
                _exit(12);
            CDatasetVector* ds = TableOf(reader);
            tvtest::LogCapture log;
            const std::string first = ds ? Walk(ds, "Extra = 7") : std::string("no dataset");
            const std::string second = ds ? Walk(ds, "Extra = 7") : std::string("no dataset");
            if (first != "2005,2005" || second != "2005,2005") {
                std::fprintf(stderr, "walks %s, %s: %s\n", first.c_str(), second.c_str(), log.Texts().c_str());
                _exit(13);
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the reader did not open";
        struct stat before;
        ASSERT_EQ(::stat(names.path.c_str(), &before), 0);
        const pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            CTvSqliteDataSource editor;
            CDatasetVector* ds = editor.Open(names.path.c_str(), 0UL, CString()) ? TableOf(editor) : nullptr;
            bool made = ds && ds->CreateField("Extra", dbLong, 4, 0) && editor.BeginTrans();
            for (long k = 0; made && k < 2000; ++k) {
                long one = 1;
                made = tvtest::AddRecord(ds, nullptr, "grown", &one) > 0;
            }
            if (made)
                editor.CommitTrans();
            editor.Close();
            _exit(made ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(Shell(names.path, "UPDATE " + names.table + " SET Extra = 7;"), "");
        struct stat after;
        ASSERT_EQ(::stat(names.path.c_str(), &after), 0);
        ASSERT_GT(after.st_size, before.st_size) << "the change grows the file";
        ASSERT_EQ(::write(go[1], "1", 1), 1);
        ::close(go[1]);
        ::close(ready[0]);
        ASSERT_EQ(waitpid(reading, &status, 0), reading);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << WEXITSTATUS(status) << " (10: nobody, 11: the open, 12: the pipe, 13: the walks)";
    }
}

// A walk of a hard-linked file still under way (a recordset that has read
// some records) whatever the reader's next query finds: another program
// that has the file open under the other name fails that query (it says
// why) and leaves the walk as it was; a program that then changes every
// record through the reader's own name and closes last copies its log into
// the file. The walk reads on in the state it began in, or fails and says
// why, never a record of the new one; the next walk reads the new state.
TEST(SqliteFileWatch, AWalkUnderWayReadsOneStateWhateverTheNextQueryFinds)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const OtherName names("streaming", false, 3000);
    CTvSqliteDataSource reader;
    ASSERT_TRUE(reader.Open(names.other.c_str(), 1UL, CString()));
    CDatasetVector* ds = TableOf(reader);
    ASSERT_NE(ds, nullptr);
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    long n = 0, sum = 0;
    const auto walkOn = [&](long nMost) {
        for (; !rs->IsEOF() && (nMost == 0 || n < nMost); rs->MoveNext()) {
            COleVariant v;
            if (!rs->GetFieldValue("Value", v))
                break;
            ++n;
            sum += v.lVal;
        }
    };
    rs->MoveFirst();
    walkOn(13);
    ASSERT_EQ(n, 13);
    {
        // Another program of the other name; the reader's next query.
        tvtest::SqliteShellSession otherName;
        std::string printed;
        ASSERT_TRUE(otherName.Start(names.path));
        ASSERT_TRUE(otherName.Run("SELECT COUNT(*) FROM " + names.table + ";", &printed));
        ASSERT_EQ(printed, "3000\n");
        EXPECT_TRUE(FailedForAnotherName(WalkOrFailure(reader))) << WalkOrFailure(reader);
        ASSERT_TRUE(otherName.End());
    }
    // A session of the reader's name changes every record and closes.
    EXPECT_EQ(Shell(names.other, "UPDATE " + names.table + " SET Value = 2;"), "");
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    walkOn(0);
    ds->ReleaseRecordset(rs);
    const bool bFailed = errors.Count() > 0;
    EXPECT_TRUE(bFailed ? sum == n : n == 3000 && sum == 3000) << n << " records, sum " << sum;
    if (bFailed) {
        EXPECT_NE(log.Texts().find("changed the file"), std::string::npos) << log.Texts();
    }
    EXPECT_EQ(WalkOrFailure(reader), "3000,6000");
}

// A program of the reader's name that only copies its empty log into the
// file again and again (each copy begins the log afresh) beside another
// program that changes every record through the other name and copies its
// log in: every walk reads one committed state (every record alike) or
// fails and says why; the other program's copies never pass for the first
// one's.
TEST(SqliteFileWatch, AnotherNamesCopiesNeverPassForTheReadersOwnNames)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const OtherName names("copies", false, 2000);
    tvtest::SqliteShellSession sameName, otherName;
    std::string printed;
    ASSERT_TRUE(sameName.Start(names.other));
    ASSERT_TRUE(sameName.Run("SELECT COUNT(*) FROM " + names.table + ";", &printed));
    ASSERT_TRUE(otherName.Start(names.path));
    CTvSqliteDataSource reader;
    ASSERT_TRUE(reader.Open(names.other.c_str(), 1UL, CString()));
    std::atomic<bool> stop{false};
    std::thread copies([&]() {
        while (!stop.load()) {
            std::string ignored;
            sameName.Run("PRAGMA wal_checkpoint(TRUNCATE);", &ignored);
            usleep(20000);
        }
    });
    int walks = 0, torn = 0, failed = 0;
    std::string firstTorn;
    for (int k = 2; k <= 40; ++k) {
        otherName.Run("UPDATE " + names.table + " SET Value = " + std::to_string(k) + "; PRAGMA wal_checkpoint;",
                      &printed);
        for (int i = 0; i < 5; ++i) {
            const std::string walk = WalkOrFailure(reader);
            ++walks;
            const long n = std::atol(walk.c_str());
            const long sum = std::atol(walk.c_str() + walk.find(',') + 1);
            if (walk.rfind("failed", 0) == 0)
                ++failed;
            else if (n != 2000 || sum % 2000 != 0) {
                ++torn;
                if (firstTorn.empty())
                    firstTorn = walk;
            }
        }
    }
    stop = true;
    copies.join();
    EXPECT_EQ(torn, 0) << "first: " << firstTorn << " of " << walks << " walks (" << failed << " failed)";
    sameName.End();
    otherName.End();
}

// What the reader of a file with other names can tell comes from the file
// itself, wherever it runs: in a container with its own process ids and
// /proc (another program outside it has the file open through the other
// name and commits again and again: every walk fails and says why), with
// /proc hidden (nobody has the file open: the open and every walk read it;
// a program of the reader's own name writes: the reader follows it), and
// beside a program that holds a whole-file lock (flock) on it.
TEST(SqliteFileWatch, AReaderOfAFileWithOtherNamesDecidesFromTheFileItself)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    {
        SCOPED_TRACE("a process-id namespace, the writer outside");
        const OtherName names("pidns", false, 40);
        tvtest::Dialogue steps;
        ASSERT_TRUE(steps.Open());
        std::map<std::string, std::string> report;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int out = steps.ChildSide();
            alarm(120);
            if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                Report(out, "mounts", std::string("no: ") + std::strerror(errno));
                _exit(0);
            }
            const pid_t inside = fork();
            if (inside == 0) {
                const bool proc = mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
                Report(out, "mounts", proc ? std::string("yes") : std::string("no: ") + std::strerror(errno));
                // (The open itself is refused while the other program has the
                // file open: it opens before.)
                CTvSqliteDataSource reader;
                Report(out, "open", std::to_string(reader.Open(names.other.c_str(), 1UL, CString())));
                Report(out, "ready", "1");
                std::string walks;
                for (int k = 1; k <= 12; ++k) {
                    steps.WaitForGo();
                    const std::string walk = WalkOrFailure(reader);
                    walks += (FailedForAnotherName(walk) ? std::string("fails") : walk) + " ";
                }
                Report(out, "walks", walks);
                _exit(0);
            }
            int status = 0;
            waitpid(inside, &status, 0);
            _exit(0);
        }
        steps.ParentSide();
        ASSERT_TRUE(steps.ReadUntil("ready", report));
        tvtest::SqliteShellSession outside;
        ASSERT_TRUE(outside.Start(names.path));
        for (int k = 1; k <= 12; ++k) {
            ASSERT_TRUE(outside.Run("INSERT INTO " + names.table + " (Name, Value) VALUES ('o', 40);"));
            steps.Go();
        }
        steps.ReadAll(report);
        steps.Close();
        int status = 0;
        waitpid(child, &status, 0);
        outside.End();
        if (Reported(report, "mounts") != "yes")
            GTEST_SKIP() << "no namespace can be made here (" << Reported(report, "mounts") << ")";
        EXPECT_EQ(Reported(report, "open"), "1");
        std::string expected;
        for (int k = 1; k <= 12; ++k)
            expected += "fails ";
        EXPECT_EQ(Reported(report, "walks"), expected);
    }
    {
        SCOPED_TRACE("/proc hidden; a writer of the reader's name; a whole-file lock");
        const OtherName names("noproc", false, 40);
        const auto report = InMountNamespace([&](int out) {
            const bool hidden = mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
            Report(out, "mounts", hidden ? std::string("yes") : std::string("no: ") + std::strerror(errno));
            if (!hidden)
                return;
            CTvSqliteDataSource reader;
            Report(out, "open", std::to_string(reader.Open(names.other.c_str(), 1UL, CString())));
            Report(out, "alone", WalkOrFailure(reader));
            tvtest::SqliteShellSession sameName;
            std::string follows;
            if (sameName.Start(names.other)) {
                for (int k = 1; k <= 3; ++k) {
                    sameName.Run("INSERT INTO " + names.table + " (Name, Value) VALUES ('s', 1);");
                    follows += WalkOrFailure(reader) + " ";
                }
                sameName.End();
            }
            Report(out, "follows", follows);
            const int fd = ::open(names.path.c_str(), O_RDONLY | O_CLOEXEC);
            Report(out, "flock", std::to_string(fd >= 0 && ::flock(fd, LOCK_SH) == 0));
            Report(out, "beside-flock", WalkOrFailure(reader));
            if (fd >= 0)
                ::close(fd);
        });
        if (Reported(report, "mounts") != "yes")
            GTEST_SKIP() << "/proc cannot be hidden here (" << Reported(report, "mounts") << ")";
        EXPECT_EQ(Reported(report, "exit"), "0");
        EXPECT_EQ(Reported(report, "open"), "1");
        EXPECT_EQ(Reported(report, "alone"), "40,40");
        EXPECT_EQ(Reported(report, "follows"), "41,41 42,42 43,43 ");
        EXPECT_EQ(Reported(report, "flock"), "1");
        EXPECT_EQ(Reported(report, "beside-flock"), "43,43");
    }
}

// A file read as it stands (in a folder mounted read-only) whose times lie
// ahead of the clock (a file from a machine whose clock runs ahead, times
// restored from an archive): the open, a walk, and the reopen after another
// program changed the file wait for no clock. (Each once waited two
// seconds; an open and a walk of five records now take a few
// milliseconds, well under the two seconds also on a busy machine.)
TEST(SqliteFileWatch, AFileWhoseTimesLieAheadOfTheClockWaitsForNothing)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const std::string dir = FreshFolder("ahead");
    const std::string source = dir + "/src", mounted = dir + "/ro";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(mounted);
    const std::string path = source + "/f.tvdb", target = mounted + "/f.tvdb";
    const std::string table = tvtest::MakeRecordsFile(path);
    Shell(path, "INSERT INTO " + table + " (Name, Value) SELECT 'r', 1 FROM generate_series(1, 5);");
    // An hour ahead of the clock.
    const auto ahead = [&]() {
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += 3600;
        times[1] = times[0];
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    ASSERT_TRUE(ahead());
    const auto report = InMountNamespace([&](int out) {
        if (!BindReadOnly(out, source, mounted))
            return;
        const auto seconds = [](const std::chrono::steady_clock::time_point& since) {
            return std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
                    .count() < 1900);
        };
        CTvSqliteDataSource reader;
        auto start = std::chrono::steady_clock::now();
        const bool opened = reader.Open(target.c_str(), 1UL, CString()) != 0;
        const std::string walk = WalkOrFailure(reader);
        Report(out, "first", std::to_string(opened) + " " + walk + " " + seconds(start));
        Shell(path, "UPDATE " + table + " SET Value = 2;");
        ahead();
        start = std::chrono::steady_clock::now();
        Report(out, "again", WalkOrFailure(reader) + " " + seconds(start));
    });
    std::filesystem::remove_all(dir);
    if (Reported(report, "mounts") != "yes")
        GTEST_SKIP() << "no read-only mount can be made here (" << Reported(report, "mounts") << ")";
    EXPECT_EQ(Reported(report, "first"), "1 5,5 1");
    EXPECT_EQ(Reported(report, "again"), "5,10 1");
}

namespace {

// Writes the bytes of the file from over the file to, in place (the file
// keeps its identity and every name), as `cp` onto an existing file does
// (bTruncate) or `dd conv=notrunc`: in pieces, with a pause after each.
bool RewriteInPlace(const std::string& from, const std::string& to, bool bTruncate)
{
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | (bTruncate ? O_TRUNC : 0));
    bool ok = fd >= 0 && !bytes.empty();
    for (size_t at = 0; ok && at < bytes.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, bytes.size() - at);
        ok = ::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return fd >= 0 && ::close(fd) == 0 && ok;
}

}  // namespace

// A read-only data source of a hard-linked file in a folder it cannot
// write (it reads the file as it stands), whose file another program
// rewrites in place through the other name, again and again (a copy written
// over it, truncated first or not), while the reader walks it: once the
// rewrites are over, the reader's walks read the file as it is now, though
// walks during them read nothing (a truncated file has no dataset) or fail;
// the first walk after them may still fail, saying that the file changed.
TEST(SqliteFileWatch, AFileRewrittenInPlaceIsReadAsItIsOnceTheRewritesEnd)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can keep the reader out of its folder";
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    const OtherName names("rewritten", false, 5);
    const std::string copy = names.base + "/copy.tvdb";
    std::filesystem::copy_file(names.path, copy);
    ASSERT_EQ(Shell(copy, "INSERT INTO " + names.table + " (Name, Value) SELECT 'c', 2 FROM generate_series(1, 300);"),
              "");
    ASSERT_FALSE(std::filesystem::exists(copy + "-wal"));
    tvtest::Dialogue talk;
    ASSERT_TRUE(talk.Open());
    const pid_t reading = fork();
    ASSERT_GE(reading, 0);
    if (reading == 0) {
        const int out = talk.ChildSide();
        alarm(300);
        if (!tvtest::BecomeNobody())
            _exit(10);
        CTvSqliteDataSource reader;
        if (!reader.Open(names.other.c_str(), 1UL, CString()))
            _exit(11);
        Report(out, "first", WalkOrFailure(reader));
        // Walks while the test rewrites the file, until its go.
        std::atomic<bool> stop{false};
        std::thread go([&] {
            talk.WaitForGo();
            stop = true;
        });
        long walks = 0;
        while (!stop.load()) {
            (void)WalkOrFailure(reader);
            ++walks;
        }
        go.join();
        Report(out, "during", walks > 0 ? "walked" : "none");
        talk.WaitForGo();
        std::string after;
        for (int i = 0; i < 3; ++i) {
            const std::string walk = WalkOrFailure(reader);
            after += (i ? " | " : "") + (walk.rfind("failed", 0) == 0 && walk.find("changed the file") != std::string::npos
                                             ? std::string("changed")
                                             : walk);
        }
        Report(out, "after", after);
        _exit(0);
    }
    talk.ParentSide();
    std::map<std::string, std::string> report;
    ASSERT_TRUE(talk.ReadUntil("first", report));
    ASSERT_EQ(Reported(report, "first"), "5,5");
    // The rewrites, through the other name, each a whole file: the copy and
    // the file as it was, in turn.
    const std::string orig = names.base + "/orig.tvdb";
    std::filesystem::copy_file(names.path, orig);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(RewriteInPlace(i % 2 ? orig : copy, names.path, i % 3 == 0)) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last rewrite writes the copy (300 records more).
    ASSERT_TRUE(RewriteInPlace(copy, names.path, true));
    ASSERT_TRUE(talk.Go());
    ASSERT_TRUE(talk.ReadUntil("during", report));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(talk.Go());
    talk.ReadAll(report);
    int status = 0;
    ASSERT_EQ(waitpid(reading, &status, 0), reading);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    const std::string after = Reported(report, "after");
    EXPECT_TRUE(after == "305,605 | 305,605 | 305,605" || after == "changed | 305,605 | 305,605") << after;
}

// A file with a second hard link that nobody opens, written by other
// programs through the reader's own name, one short session each, on one
// busy processor (the reader, the writers and a program that only spins
// share it): no walk of the reader is refused as though a program of
// another name had the file open, however the sessions' opens and closes
// fall between the reader's looks.
TEST(SqliteFileWatch, NoWalkIsRefusedWhileEveryWriterUsesTheReadersName)
{
    const OtherName names("ownname", false, 200);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    std::vector<pid_t> others;
    const auto start = [&](const std::function<void()>& body) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            (void)::sched_setaffinity(0, sizeof one, &one);
            body();
            _exit(0);
        }
        if (pid > 0)
            others.push_back(pid);
    };
    // The spinner, and two writers through the reader's name.
    start([] {
        for (volatile unsigned long i = 0;; ++i) {
        }
    });
    for (int w = 0; w < 2; ++w) {
        start([&] {
            for (;;) {
                sqlite3* db = nullptr;
                if (sqlite3_open_v2(names.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
                    sqlite3_busy_timeout(db, 5000);
                    (void)sqlite3_exec(db, ("UPDATE " + names.table + " SET Value = 1 WHERE rowid = 1").c_str(),
                                       nullptr, nullptr, nullptr);
                }
                sqlite3_close(db);
            }
        });
    }
    const pid_t reading = fork();
    ASSERT_GE(reading, 0);
    if (reading == 0) {
        (void)::sched_setaffinity(0, sizeof one, &one);
        CTvSqliteDataSource reader;
        if (!reader.Open(names.path.c_str(), 1UL, CString()))
            _exit(100);
        int refused = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < end && refused < 99)
            refused += FailedForAnotherName(WalkOrFailure(reader));
        _exit(refused);
    }
    int status = 0;
    ASSERT_EQ(waitpid(reading, &status, 0), reading);
    for (pid_t pid : others) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "walks refused for another name (100: the open failed)";
}

// The program read a/ through the log of another program of a/'s name
// (commits the file lacked); that program copies its log into the file (a
// passive or a full checkpoint) and is killed, leaving its log and the
// log's index as they were, which no connection of the program maps. The
// reader of b/ reads the file as it stands, all the commits in it, with the
// reader of a/ open and after it closed; where the program was killed
// before it copied its log in, the reader of b/ refuses, saying why.
TEST(SqliteFileWatch, ALogLeftBesideAnotherNameWithEveryFrameCopiedInIsNoBar)
{
    ASSERT_TRUE(tvtest::HasSqliteShell()) << "the sqlite3 shell is needed (scripts/deps.sh test installs it)";
    for (const char* copy : std::vector<const char*>{"PASSIVE", "FULL", nullptr}) {
        for (const bool bCloseA : {false, true}) {
            SCOPED_TRACE(std::string(copy ? copy : "no checkpoint") + (bCloseA ? ", a/ closed" : ", a/ open"));
            const OtherName names("copiedlog", false, 1000);
            CTvSqliteDataSource readerA, readerB;
            ASSERT_TRUE(OpenedThroughBothNames(names, readerA, readerB, "1000,1000"));
            tvtest::SqliteShellSession other;
            ASSERT_TRUE(other.Start(names.path));
            ASSERT_TRUE(other.Run("INSERT INTO " + names.table + " (Name, Value) SELECT 'o', 1 FROM "
                                  "generate_series(1, 10);"));
            EXPECT_EQ(WalkOrFailure(readerA), "1010,1010");
            if (copy) {
                std::string out;
                ASSERT_TRUE(other.Run(std::string("PRAGMA wal_checkpoint(") + copy + ");", &out));
                ASSERT_EQ(out.substr(0, 2), "0|") << out;
            }
            other.Kill();
            ASSERT_GT(std::filesystem::file_size(names.path + "-wal"), 32u) << "the log stays beside a/";
            if (bCloseA)
                readerA.Close();
            for (int k = 0; k < 3; ++k) {
                const std::string b = WalkOrFailure(readerB);
                if (copy)
                    EXPECT_EQ(b, "1010,1010") << k;
                else
                    EXPECT_TRUE(b.rfind("failed", 0) == 0 && b.find("holds commits that this program read") !=
                                                                  std::string::npos)
                        << k << ": " << b;
            }
        }
    }
}
