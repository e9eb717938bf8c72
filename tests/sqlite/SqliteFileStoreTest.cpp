// File data sources: write-ahead logging, and committed records that survive
// a program that ends without closing its data source.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteInternal.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string TempDbPath()
{
    return "/tmp/tvfilestore_" + std::to_string(getpid()) + ".tvdb";
}

void RemoveDb(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
}

CString JournalMode(CTvSqliteDataSource& src)
{
    tv::sqlite::Statement st(tv::sqlite::SourceInternals::GetDb(src), "PRAGMA journal_mode");
    return st.Ok() && st.Step() == SQLITE_ROW ? st.ColumnText(0) : CString();
}

TEST(SqliteFileStore, FilesUseWriteAheadLogging)
{
    const std::string path = TempDbPath();
    RemoveDb(path);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        EXPECT_EQ(JournalMode(src), CString("wal"));
    }
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
        EXPECT_EQ(JournalMode(src), CString("wal"));
    }
    {
        CTvSqliteDataSource src;  // read-only opens leave the file as it is
        ASSERT_TRUE(src.Open(path.c_str(), 1UL, CString()));
        EXPECT_EQ(src.GetDatasetCount(), 0);
    }
    RemoveDb(path);
}

TEST(SqliteFileStore, CommittedRecordsSurviveAProgramThatEndsWithoutClosing)
{
    const std::string path = TempDbPath();
    RemoveDb(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer: commits, then ends at once, closing nothing.
        auto* src = new CTvSqliteDataSource();
        CDatasetVector* ds = nullptr;
        if (src->Create(path.c_str(), 0, CString()))
            ds = src->CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        bool ok = ds && src->BeginTrans();
        for (int i = 1; ok && i <= 10; ++i) {
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(i, i));
            ok = tvtest::AddRecord(ds, pt.get()) > 0;
        }
        if (ok)
            src->CommitTrans();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
    auto* ds = static_cast<CDatasetVector*>(src.GetDataset("Points"));
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->Open());
    EXPECT_EQ(tvtest::FilterIDs(ds, "TvID > 0").size(), 10u);
    src.Close();
    RemoveDb(path);
}

}  // namespace
