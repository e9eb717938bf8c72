// The engine's own detail beside the library's messages: what SQLite said,
// the file and the operation, logged under the engine's ids.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "afx/Module.h"
#include "datamodel/TvQueryDef.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

std::string TempPath(const char* tag)
{
    // The process ID keeps test runs at the same time from sharing a file, and the tag separates
    // the files within one run.
    return "/tmp/tvdetail_" + std::to_string(getpid()) + "_" + tag + ".tvdb";
}

void RemoveDb(const std::string& path)
{
    // SQLite keeps its log and journal beside the database under these suffixes. One left by an
    // earlier run could be taken as belonging to a new file of the same name. A file that is not
    // there makes remove fail, which does no harm.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
}

// Find gives the position or -1, so 0, a match at the very start, has to count as found.
bool Contains(const CString& text, const std::string& part) { return text.Find(part.c_str()) >= 0; }

// The engine's log items of one id.
std::vector<tvtest::LogCapture::Item> ItemsOf(const tvtest::LogCapture& log, UINT id)
{
    // The library's messages and the engine's details share one log. Filtering by ID lets a test
    // count the details alone, and the copies returned do not depend on the capture.
    std::vector<tvtest::LogCapture::Item> out;
    for (const auto& it : log.Items())
        if (it.id == id)
            out.push_back(it);
    return out;
}

TEST(SqliteErrorDetail, EngineTextsAreRegistered)
{
    for (UINT id : {32001u, 32002u, 32003u, 32004u, 32005u}) {
        const char* text = AfxFindString(id);
        ASSERT_NE(text, nullptr) << id;
        // Each text needs a place for the detail. Without %s the message would still be logged but
        // would not say what SQLite reported or which file it was.
        EXPECT_NE(std::string(text).find("%s"), std::string::npos) << id;
    }
}

TEST(SqliteErrorDetail, FailedStatementsLogSqliteTextOperationAndFile)
{
    // A real file is used because the detail has to name its path, which an in-memory database
    // could not show.
    const std::string path = TempPath("stmt");
    RemoveDb(path);
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
    CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->CreateField("Value", dbLong, 4, 0));
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
    ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), 1);

    struct Case {
        const char* what;
        // The call returns true when the operation failed as it should, whatever its own way of
        // reporting that: a null recordset in two rows, a 0 in the third.
        std::function<bool()> fails;
        UINT libraryId;
        const char* unit;
        const char* operation;
        const char* sqlite;
    };
    const Case cases[] = {
        {"filter naming a missing column",
         [&] {
             CTvQueryDef def;
             def.m_strFilter = "Nope = 1";
             return ds->Query(def) == nullptr;
         },
         13139, "TvSqliteDatasetVector", "RunQuery", "no such column: Nope"},
        {"filter that does not parse",
         [&] {
             CTvQueryDef def;
             def.m_strFilter = "TvID >";
             return ds->Query(def) == nullptr;
         },
         13139, "TvSqliteDatasetVector", "RunQuery", "syntax error"},
        {"update with a missing column in its filter",
         [&] { return ds->UpdateField("Value", COleVariant(1L), "Gone > 0") == 0; }, 13262, "TvSqliteDatasetVector",
         "UpdateField", "no such column: Gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The captures are made anew in each round, so the last error and the single detail belong
        // to this case and not to the one before.
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        ASSERT_TRUE(c.fails());
        EXPECT_EQ(errors.Last().id, c.libraryId);
        const auto items = ItemsOf(log, 32001);
        // One failure gives exactly one detail, even if it passes through several layers on its
        // way out. The library's own error number is reported beside it and is not replaced.
        ASSERT_EQ(items.size(), 1u);
        const CString& text = items[0].text;
        EXPECT_EQ(items[0].level, 4);
        EXPECT_EQ(items[0].unit, CString(c.unit));
        EXPECT_TRUE(Contains(text, c.sqlite)) << text;
        EXPECT_TRUE(Contains(text, c.operation)) << text;
        EXPECT_TRUE(Contains(text, path)) << text;
        EXPECT_TRUE(Contains(text, "SQL: ")) << text;
    }
    // The data source is closed first so that SQLite lets go of the file and its side files before
    // they are deleted.
    src.Close();
    RemoveDb(path);
}

TEST(SqliteErrorDetail, FailuresWithoutSqliteCauseLogNoStaleDetail)
{
    tvtest::TestEngine engine;
    {
        CTvQueryDef def;
        def.m_strFilter = "Nope = 1";
        tvtest::LogCapture log;
        EXPECT_EQ(engine.points->Query(def), nullptr);
        EXPECT_EQ(ItemsOf(log, 32001).size(), 1u);
        // A database in memory has no path, so the detail names it ":memory:" where a file's path
        // would stand.
        EXPECT_TRUE(Contains(ItemsOf(log, 32001)[0].text, ":memory:"));
    }
    // A failure the engine is told to make, and one found by the engine's
    // own checks, carry no SQLite detail, not even the earlier one's.
    tvtest::LogCapture log;
    tvtest::ErrorCapture errors;
    // SQLite keeps its last error text on the connection, and here that is still the missing
    // column from the block above. An engine that logged it for any failure would blame that
    // column for this one.
    engine.FailOperation("Query", 1);
    EXPECT_EQ(engine.points->Query(CTvQueryDef()), nullptr);
    EXPECT_EQ(engine.points->Statistic("NoField", 1).vt, VT_EMPTY);
    EXPECT_TRUE(errors.Has(13139));
    EXPECT_TRUE(errors.Has(13140));
    EXPECT_TRUE(ItemsOf(log, 32001).empty());
    // A query that works after a failed one leaves nothing behind either.
    CTvQueryDef bad;
    bad.m_strFilter = "Nope = 1";
    EXPECT_EQ(engine.points->Query(bad), nullptr);
    // This capture starts after the failed query, so the count of 0 below covers just the good
    // query and the unknown field. The latter reports an error but logs no item.
    tvtest::LogCapture after;
    EXPECT_EQ(tvtest::FilterIDs(engine.points, "TvID = 2"), std::vector<long>{2});
    EXPECT_EQ(engine.points->Statistic("NoField", 1).vt, VT_EMPTY);
    EXPECT_EQ(after.Count(), 0);
}

TEST(SqliteErrorDetail, OpenAndCreateSayWhichFileAndWhy)
{
    const std::string existing = TempPath("exists");
    const std::string missing = TempPath("missing");
    const std::string garbage = TempPath("garbage");
    RemoveDb(existing);
    RemoveDb(missing);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(existing.c_str(), 0, CString()));
    }
    {
        // SQLite takes an empty file for a new database, so the file needs some text for the open
        // to be refused.
        std::ofstream out(garbage);
        out << "this is a text file, long enough to be no SQLite database header at all........\n";
    }
    struct Case {
        const char* what;
        bool create;
        std::string path;
        UINT engineId;
        // The expected part of the text names the operation or the reason. For the missing folder
        // it is SQLite's own message with its code 14, SQLITE_CANTOPEN.
        const char* because;
    };
    const Case cases[] = {
        {"create over an existing file", true, existing, 32002, "(Create)"},
        {"create in a folder that does not exist", true, TempPath("nofolder") + "/x.tvdb", 32004,
         "(Create): unable to open database file (SQLite 14)"},
        {"open of a missing file", false, missing, 32003, "(Open)"},
        {"open of a file that is no database", false, garbage, 32004, "not a data source of this engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        CTvSqliteDataSource src;
        const int ok = c.create ? src.Create(c.path.c_str(), 0, CString()) : src.Open(c.path.c_str(), 0UL, CString());
        EXPECT_EQ(ok, 0);
        // The library reports 13105 in all four cases, so a caller cannot tell them apart by it.
        // The engine's ID does: 32002 for a file that exists, 32003 for one that is missing and
        // 32004 for one that could not be used.
        EXPECT_EQ(errors.Last().id, 13105u);
        const auto items = ItemsOf(log, c.engineId);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_TRUE(Contains(items[0].text, c.path)) << items[0].text;
        EXPECT_TRUE(Contains(items[0].text, c.because)) << items[0].text;
        EXPECT_EQ(items[0].unit, CString("TvSqliteDataSource"));
    }
    {
        // SQLite's own words come along where SQLite refused the file.
        tvtest::LogCapture log;
        CTvSqliteDataSource src;
        // The same file as in the last case above. That case looked for the engine's reason, and
        // this one looks for SQLite's text in the same single item.
        EXPECT_EQ(src.Open(garbage.c_str(), 0UL, CString()), 0);
        ASSERT_EQ(ItemsOf(log, 32004).size(), 1u);
        EXPECT_TRUE(Contains(ItemsOf(log, 32004)[0].text, "file is not a database")) << ItemsOf(log, 32004)[0].text;
    }
    {
        tvtest::LogCapture log;
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(existing.c_str(), 0UL, CString()));
        // A data source that is open refuses a second Open, even of the same file, and the log
        // item names that file. The object has to be closed before it can open anything again.
        EXPECT_EQ(src.Open(existing.c_str(), 0UL, CString()), 0);
        const auto items = ItemsOf(log, 32005);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_TRUE(Contains(items[0].text, existing)) << items[0].text;
    }
    RemoveDb(existing);
    std::remove(garbage.c_str());
}

}  // namespace
