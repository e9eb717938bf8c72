// A data source file that other programs use at the same time: what a
// read-only open does to the program's own connections to the file, and
// what a reader answers while another program, a process of its own (the
// sqlite3 shell), writes the file.
#include "support/TvTestEngine.h"
#include "support/TvTestPeer.h"
#include "support/TvTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// A fresh folder of the test's own under /tmp.
std::string FreshFolder(const char* pszName)
{
    const std::string dir = std::string("/tmp/tvfilewatch_") + pszName + "_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    return dir;
}

// A data source file with the empty dataset "T" (no geometry; fields Name
// and Value); its table's name in the file.
std::string MakeTableFile(const std::string& path)
{
    CTvSqliteDataSource src;
    if (!src.Create(path.c_str(), 0, CString()))
        return std::string();
    CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D());
    if (!ds || !ds->CreateField("Name", dbText, 20, 0) || !ds->CreateField("Value", dbLong, 4, 0))
        return std::string();
    return "TvDt" + std::to_string(ds->GetID());
}

// The open dataset "T" of a data source, or null.
CDatasetVector* TableOf(CTvSqliteDataSource& src)
{
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("T"));
    return ds && ds->Open() ? ds : nullptr;
}

// What the sqlite3 shell prints for the SQL on the file, without the line
// end; "(failed)" when the shell fails.
std::string Shell(const std::string& path, const std::string& sql)
{
    std::string out;
    if (!tvtest::RunSqliteShell(path, sql, &out))
        return "(failed) " + out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// "<records>,<sum of Value>" of a walk through the records of the dataset.
std::string Walk(CDatasetVector* ds)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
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
        const std::string table = MakeTableFile(path);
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
                if (k == 1)
                    ASSERT_EQ(Shell(path, "UPDATE TvDataSourceInfo SET Description = 'other';"), "");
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
    const std::string table = MakeTableFile(path);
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
