// File data sources: write-ahead logging, and committed records that survive
// a program that ends without closing its data source.
#include "support/TvTestEngine.h"
#include "support/TvTestFileStore.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvReadTransaction.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using tvtest::BecomeNobody;
using tvtest::Dialogue;
using tvtest::MakeTextsFile;
using tvtest::Report;
using tvtest::Reported;
using tvtest::TextsWalk;
using tvtest::WalkTexts;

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

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// A file of another program (here a SQLite file with one table of its own,
// in either journal mode) is refused by a read-write open without a single
// byte of it changing: same contents, same journal mode, and no -wal or -shm
// file left beside it.
TEST(SqliteFileStore, ARefusedOpenLeavesAForeignFileAsItWas)
{
    for (const char* mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        const std::string path = TempDbPath();
        RemoveDb(path);
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            const std::string sql = std::string("PRAGMA journal_mode=") + mode +
                                    "; CREATE TABLE features (fid INTEGER PRIMARY KEY, name TEXT);"
                                    " INSERT INTO features (name) VALUES ('a'), ('b');";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        ASSERT_FALSE(Exists(path + "-wal"));
        const std::string before = FileBytes(path);
        ASSERT_FALSE(before.empty());

        for (unsigned long options : {0UL, 1UL, 2UL}) {
            SCOPED_TRACE(options);
            tvtest::LogCapture log;
            CTvSqliteDataSource src;
            EXPECT_EQ(src.Open(path.c_str(), options, CString()), 0);
            const auto items = log.Items();
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].id, static_cast<UINT>(IDS_TVSQLITE_FILE_UNUSABLE));
            EXPECT_EQ(src.IsOpen(), 0);
        }
        EXPECT_EQ(FileBytes(path), before);
        EXPECT_FALSE(Exists(path + "-wal"));
        EXPECT_FALSE(Exists(path + "-shm"));
        EXPECT_FALSE(Exists(path + "-journal"));

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        {
            tv::sqlite::Statement st(db, "PRAGMA journal_mode");
            ASSERT_TRUE(st.Ok() && st.Step() == SQLITE_ROW);
            EXPECT_EQ(st.ColumnText(0), CString(mode));
        }
        sqlite3_close(db);
        RemoveDb(path);
    }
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

// Another connection can read the file while the data source is open and
// writing, whatever the open options.
TEST(SqliteFileStore, OtherConnectionsReadTheFileWhileItIsOpen)
{
    auto otherCanRead = [](const std::string& path) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, "SELECT COUNT(*) FROM TvDatasets", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    };
    for (unsigned long options : {0UL, 2UL}) {
        SCOPED_TRACE(options);
        const std::string path = TempDbPath();
        RemoveDb(path);
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), options, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
        ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), 1);
        EXPECT_EQ(JournalMode(src), CString("wal"));
        EXPECT_TRUE(otherCanRead(path));
        src.Close();
        EXPECT_TRUE(otherCanRead(path));
        RemoveDb(path);
    }
}

// Every write the engine acknowledged outside a transaction is in the file
// when the program dies right after it, data source and recordset still
// open: an aborting program and one that ends at once alike.
TEST(SqliteFileStore, AcknowledgedWritesOutsideTransactionsSurviveACrash)
{
    enum Ending { Abort, Exit };
    for (Ending ending : {Abort, Exit}) {
        SCOPED_TRACE(ending == Abort ? "abort" : "_exit");
        const std::string path = TempDbPath();
        RemoveDb(path);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The writer: reports each acknowledged write, then dies with
            // everything open.
            close(pipeFds[0]);
            auto report = [&](long id) {
                if (write(pipeFds[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id))
                    _exit(3);
            };
            auto* src = new CTvSqliteDataSource();
            CDatasetVector* ds = nullptr;
            if (src->Create(path.c_str(), 0, CString()))
                ds = src->CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 100, 100, 0));
            if (!ds || !ds->CreateField("Value", dbLong, 4, 0))
                _exit(2);
            CTvQueryDef none;
            none.m_strFilter = "1 < 0";
            CTvRecordset* rs = ds->Query(none);
            if (!rs)
                _exit(2);
            for (long i = 1; i <= 150; ++i) {
                CGeoPoint pt(CPoint2D(i % 100, i / 100));
                if (rs->AddNew(&pt, 0) < 0 || !rs->SetFieldValue("Value", COleVariant(i)) || !rs->Update())
                    _exit(2);
                report(i);
            }
            // An edit and a deletion through a second recordset, also left
            // open: -1 reports the edit of record 1 (Value 1000), -2 the
            // deletion of record 2.
            CTvRecordset* all = ds->Query(CTvQueryDef());
            if (!all || !all->SeekID(1) || !all->Edit() || !all->SetFieldValue("Value", COleVariant(1000L)) ||
                !all->Update())
                _exit(2);
            report(-1);
            if (!all->SeekID(2) || !all->Delete())
                _exit(2);
            report(-2);
            if (ending == Abort)
                std::abort();
            _exit(0);
        }
        close(pipeFds[1]);
        std::set<long> acknowledged;
        long id = 0;
        while (read(pipeFds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id))
            acknowledged.insert(id);
        close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (ending == Abort) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGABRT);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        ASSERT_EQ(acknowledged.size(), 152u);

        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
        auto* ds = static_cast<CDatasetVector*>(src.GetDataset("Points"));
        ASSERT_NE(ds, nullptr);
        ASSERT_TRUE(ds->Open());
        std::vector<long> expected;
        for (long i = 1; i <= 150; ++i)
            if (i != 2)
                expected.push_back(i);
        EXPECT_EQ(tvtest::FilterIDs(ds, "TvID > 0"), expected);
        EXPECT_EQ(tvtest::FilterIDs(ds, "Value = 1000"), std::vector<long>{1});
        EXPECT_EQ(tvtest::FilterIDs(ds, "Value = 150"), std::vector<long>{150});
        // The counts and the next ID follow the records, not the info
        // record the program never saved.
        EXPECT_EQ(ds->GetDatasetInfo()->GetRecordCount(), 149);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(5, 5));
        EXPECT_EQ(tvtest::AddRecord(ds, pt.get()), 151);
        src.Close();
        RemoveDb(path);
    }
}


// Two data sources on one file (two programs, or two parts of one program)
// append in turn, outside and inside transactions: every record is kept under
// an ID of its own, and each data source counts the records of both.
TEST(SqliteFileStore, TwoDataSourcesOnOneFileAppendInTurn)
{
    for (CElemDatasetInfo::Type type : {CElemDatasetInfo::Point, CElemDatasetInfo::Tabular}) {
        SCOPED_TRACE(type);
        const std::string path = TempDbPath();
        RemoveDb(path);
        CTvSqliteDataSource a, b;
        ASSERT_TRUE(a.Create(path.c_str(), 0, CString()));
        CDatasetVector* inA = a.CreateDatasetVector("Items", type, 0, CRect2D(0, 100, 100, 0));
        ASSERT_NE(inA, nullptr);
        ASSERT_TRUE(inA->CreateField("Value", dbLong, 4, 0));
        ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
        auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
        ASSERT_NE(inB, nullptr);
        ASSERT_TRUE(inB->Open());

        tvtest::ErrorCapture errors;
        std::set<long> ids;
        long total = 0;
        auto append = [&](CTvSqliteDataSource& src, CDatasetVector* ds, long writer, bool bTrans) {
            if (bTrans) {
                ASSERT_TRUE(src.BeginTrans());
            }
            for (int k = 0; k < 3; ++k) {
                std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(writer, k));
                const long id = tvtest::AddRecord(ds, type == CElemDatasetInfo::Point ? pt.get() : nullptr, nullptr,
                                                  &writer);
                ASSERT_GT(id, 0);
                EXPECT_TRUE(ids.insert(id).second) << "ID " << id << " handed out twice";
                ++total;
            }
            if (bTrans)
                src.CommitTrans();
            EXPECT_EQ(inA->GetObjectCount(), total);
            EXPECT_EQ(inB->GetObjectCount(), total);
        };
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            append(a, inA, 1, round % 2 == 1);
            append(b, inB, 2, round % 2 == 0);
        }
        EXPECT_EQ(errors.Count(), 0);
        EXPECT_EQ(tvtest::FilterIDs(inA, "Value = 2").size(), 12u);
        EXPECT_EQ(tvtest::FilterIDs(inB, "Value = 1").size(), 12u);
        a.Close();
        b.Close();

        CTvSqliteDataSource c;
        ASSERT_TRUE(c.Open(path.c_str(), 0UL, CString()));
        auto* ds = dynamic_cast<CDatasetVector*>(c.GetDataset("Items"));
        ASSERT_NE(ds, nullptr);
        ASSERT_TRUE(ds->Open());
        EXPECT_EQ(ds->GetObjectCount(), 24);
        const std::vector<long> stored = tvtest::FilterIDs(ds, "TvID > 0");
        EXPECT_EQ(std::set<long>(stored.begin(), stored.end()), ids);
        c.Close();
        RemoveDb(path);
    }
}

// An ID once handed out is never handed out again, whatever became of its
// record: IDs are handed out past the file's largest record and past the
// next ID its catalogue keeps, which a delete of the largest record writes,
// so another data source on the file (another program) goes on past the IDs
// the first one gave out and deleted again, and so does the same program
// opening the file again after leaving without saving its info. A record whose AddNew
// and Update another data source's append falls between is refused, also
// when that append's record is gone again.
TEST(SqliteFileStore, AnIDHandedOutIsNeverHandedOutAgain)
{
    for (CElemDatasetInfo::Type type : {CElemDatasetInfo::Point, CElemDatasetInfo::Tabular}) {
        SCOPED_TRACE(type);
        const std::string path = TempDbPath();
        RemoveDb(path);
        auto add = [type](CDatasetVector* ds) {
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
            return tvtest::AddRecord(ds, type == CElemDatasetInfo::Point ? pt.get() : nullptr);
        };
        // The dataset "Items" of the file opened anew; null when it does not open.
        auto opened = [&path](CTvSqliteDataSource& src) -> CDatasetVector* {
            auto* ds = src.Open(path.c_str(), 0UL, CString()) ? dynamic_cast<CDatasetVector*>(src.GetDataset("Items"))
                                                              : nullptr;
            return ds && ds->Open() ? ds : nullptr;
        };
        // The program leaves without saving its info records.
        auto leaveWithoutInfo = [](CTvSqliteDataSource& src) {
            tvtest::FailOperation(src, "SaveInfo");
            tvtest::FailOperation(src, "SaveDatasetInfo");
            src.Close();
        };
        auto remove = [](CDatasetVector* ds, long from, long to) {
            std::vector<long> ids;
            for (long id = from; id <= to; ++id)
                ids.push_back(id);
            return ds->DeleteRecords(ids.data(), static_cast<int>(ids.size())) != 0;
        };
        {
            CTvSqliteDataSource a, b;
            ASSERT_TRUE(a.Create(path.c_str(), 0, CString()));
            CDatasetVector* inA = a.CreateDatasetVector("Items", type, 0, CRect2D(0, 100, 100, 0));
            ASSERT_NE(inA, nullptr);
            ASSERT_EQ(add(inA), 1);
            ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
            auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
            ASSERT_NE(inB, nullptr);
            ASSERT_TRUE(inB->Open());

            for (long id = 2; id <= 11; ++id)
                ASSERT_EQ(add(inA), id);
            ASSERT_TRUE(remove(inA, 7, 11));
            EXPECT_EQ(add(inB), 12);
            EXPECT_EQ(add(inA), 13);

            // B appends and deletes again between A's AddNew and Update.
            CTvQueryDef none;
            none.m_strFilter = "0";
            CTvRecordset* rs = inA->Query(none);
            ASSERT_NE(rs, nullptr);
            EXPECT_EQ(rs->AddNew(nullptr, 0), 14);
            EXPECT_EQ(add(inB), 14);
            ASSERT_TRUE(remove(inB, 14, 14));
            {
                tvtest::ErrorCapture errors;
                tvtest::LogCapture log;
                EXPECT_EQ(rs->Update(), 0);
                EXPECT_TRUE(errors.Has(13262));
                EXPECT_TRUE(log.Count() > 0 && tvtest::Utf8(log.Last().text).find("next ID") != std::string::npos);
            }
            inA->ReleaseRecordset(rs);
            EXPECT_EQ(add(inA), 15);
            EXPECT_EQ(inB->GetObjectCount(), 9);
            a.Close();
            b.Close();
        }
        {
            // One program: appends, deletes the last ones and leaves without
            // saving its info.
            CTvSqliteDataSource src;
            CDatasetVector* ds = opened(src);
            ASSERT_NE(ds, nullptr);
            for (long id = 16; id <= 20; ++id)
                ASSERT_EQ(add(ds), id);
            ASSERT_TRUE(remove(ds, 18, 20));
            leaveWithoutInfo(src);
        }
        {
            // Appends inside a transaction, the last of them deleted again
            // in it, then a rolled-back transaction; the program leaves
            // without saving its info.
            CTvSqliteDataSource src;
            CDatasetVector* ds = opened(src);
            ASSERT_NE(ds, nullptr);
            ASSERT_TRUE(src.BeginTrans());
            for (long id = 21; id <= 25; ++id)
                ASSERT_EQ(add(ds), id);
            ASSERT_TRUE(remove(ds, 23, 25));
            src.CommitTrans();
            ASSERT_TRUE(src.BeginTrans());
            ASSERT_EQ(add(ds), 26);
            src.Rollback();
            leaveWithoutInfo(src);
        }
        CTvSqliteDataSource src;
        CDatasetVector* ds = opened(src);
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(add(ds), 26);
        const std::vector<long> kept = tvtest::FilterIDs(ds, "TvID > 0");
        EXPECT_EQ(std::set<long>(kept.begin(), kept.end()),
                  (std::set<long>{1, 2, 3, 4, 5, 6, 12, 13, 15, 16, 17, 21, 22, 26}));
        src.Close();
        RemoveDb(path);
    }
}

// The statements an append runs: the row (and its R*Tree entry) and nothing
// of the catalogue, outside a transaction and inside one. The file is read
// again only where another program wrote to it, once, not for every record.
// Reads of SQLite's data version (PRAGMA) and the statements SQLite runs
// inside others (the R*Tree's own, "--") are left out; the rest are counted
// by their first word.
TEST(SqliteFileStore, AnAppendWritesItsRecordAndNothingElse)
{
    struct Case {
        const char* name;
        CElemDatasetInfo::Type type;
        bool inTransaction;
        bool otherProgramFirst;  // another data source appends just before
        std::map<std::string, int> statements;
    };
    const Case cases[] = {
        {"record without geometry", CElemDatasetInfo::Tabular, false, false, {{"INSERT", 3}}},
        {"point", CElemDatasetInfo::Point, false, false, {{"BEGIN", 3}, {"INSERT", 6}, {"COMMIT", 3}}},
        {"without geometry, in a transaction", CElemDatasetInfo::Tabular, true, false,
         {{"INSERT", 3}, {"COMMIT", 1}}},
        {"point, in a transaction", CElemDatasetInfo::Point, true, false, {{"INSERT", 6}, {"COMMIT", 1}}},
        {"after another program's append", CElemDatasetInfo::Tabular, false, true, {{"SELECT", 2}, {"INSERT", 3}}},
        {"after another program's append, in a transaction", CElemDatasetInfo::Point, true, true,
         {{"SELECT", 2}, {"INSERT", 6}, {"COMMIT", 1}}},
    };
    struct Trace {
        std::map<std::string, int> kinds;
        static int OnStatement(unsigned, void* ctx, void*, void* x)
        {
            const std::string sql = static_cast<const char*>(x);
            const std::string word = sql.substr(0, sql.find(' '));
            if (word != "PRAGMA" && word != "--")
                ++static_cast<Trace*>(ctx)->kinds[word];
            return 0;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempDbPath();
        RemoveDb(path);
        {
            CTvSqliteDataSource src, other;
            ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
            CDatasetVector* ds = src.CreateDatasetVector("Items", c.type, 0, CRect2D(0, 100, 100, 0));
            ASSERT_NE(ds, nullptr);
            ASSERT_TRUE(ds->CreateField("Value", dbLong, 4, 0));
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
            CGeoPoint* geo = c.type == CElemDatasetInfo::Point ? pt.get() : nullptr;
            ASSERT_EQ(tvtest::AddRecord(ds, geo), 1);
            long expected = 2;
            if (c.otherProgramFirst) {
                ASSERT_TRUE(other.Open(path.c_str(), 0UL, CString()));
                auto* inOther = dynamic_cast<CDatasetVector*>(other.GetDataset("Items"));
                ASSERT_TRUE(inOther && inOther->Open());
                ASSERT_EQ(tvtest::AddRecord(inOther, geo), 2);
                expected = 3;
            }
            CTvQueryDef none;
            none.m_strFilter = "0";
            CTvRecordset* rs = ds->Query(none);
            ASSERT_NE(rs, nullptr);
            if (c.inTransaction) {
                ASSERT_TRUE(src.BeginTrans());
            }
            Trace trace;
            sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
            sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Trace::OnStatement, &trace);
            for (long k = 0; k < 3; ++k, ++expected) {
                EXPECT_EQ(rs->AddNew(geo, 0), expected);
                EXPECT_TRUE(rs->SetFieldValue("Value", COleVariant(k)));
                EXPECT_EQ(rs->Update(), 1);
            }
            if (c.inTransaction)
                src.CommitTrans();
            sqlite3_trace_v2(db, 0, nullptr, nullptr);
            ds->ReleaseRecordset(rs);
            EXPECT_EQ(trace.kinds, c.statements);
            EXPECT_EQ(ds->GetObjectCount(), c.otherProgramFirst ? 5 : 4);
        }
        RemoveDb(path);
    }
}

// A program that reserved two IDs (AddNew in two recordsets) while another
// program took the first of them and deleted it again writes the second
// record, and refuses the first (13262, with a log item on the next ID):
// the other program had handed its ID out. Also when the two records are
// written in a transaction begun after the other program's delete (which
// saves the program's info records first).
TEST(SqliteFileStore, AnIDTheOtherProgramTookIsRefusedAlsoAfterALaterOneWentIn)
{
    for (const bool inTransaction : {false, true}) {
        for (CElemDatasetInfo::Type type : {CElemDatasetInfo::Point, CElemDatasetInfo::Tabular}) {
            SCOPED_TRACE(std::to_string(type) + (inTransaction ? ", in a transaction" : ""));
            const std::string path = TempDbPath();
            RemoveDb(path);
            {
                std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
                CGeoPoint* geo = type == CElemDatasetInfo::Point ? pt.get() : nullptr;
                CTvSqliteDataSource a, b;
                ASSERT_TRUE(a.Create(path.c_str(), 0, CString()));
                CDatasetVector* inA = a.CreateDatasetVector("Items", type, 0, CRect2D(0, 100, 100, 0));
                ASSERT_NE(inA, nullptr);
                for (long id = 1; id <= 3; ++id)
                    ASSERT_EQ(tvtest::AddRecord(inA, geo), id);
                ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
                auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
                ASSERT_TRUE(inB && inB->Open());

                CTvQueryDef none;
                none.m_strFilter = "0";
                CTvRecordset* first = inA->Query(none);
                CTvRecordset* second = inA->Query(none);
                ASSERT_TRUE(first && second);
                EXPECT_EQ(first->AddNew(geo, 0), 4);
                EXPECT_EQ(second->AddNew(geo, 0), 5);
                long taken = 4;
                EXPECT_EQ(tvtest::AddRecord(inB, geo), taken);
                ASSERT_TRUE(inB->DeleteRecords(&taken, 1));
                if (inTransaction) {
                    ASSERT_TRUE(a.BeginTrans());
                }
                EXPECT_EQ(second->Update(), 1);
                {
                    tvtest::ErrorCapture errors;
                    tvtest::LogCapture log;
                    EXPECT_EQ(first->Update(), 0);
                    EXPECT_TRUE(errors.Has(13262));
                    EXPECT_TRUE(log.Count() > 0 && tvtest::Utf8(log.Last().text).find("next ID") != std::string::npos);
                }
                if (inTransaction)
                    a.CommitTrans();
                inA->ReleaseRecordset(first);
                inA->ReleaseRecordset(second);
                EXPECT_EQ(tvtest::FilterIDs(inA, "TvID > 0"), (std::vector<long>{1, 2, 3, 5}));
                EXPECT_EQ(tvtest::AddRecord(inB, geo), 6);
            }
            RemoveDb(path);
        }
    }
}

// The stored TvIDs of a dataset's table as another program reads them, in
// order, each with SQLite's type of the value ("1 integer", "0.5 real").
std::vector<std::string> StoredIDs(const std::string& path, const char* pszDataset)
{
    std::vector<std::string> ids;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* table = nullptr;
        std::string name;
        if (sqlite3_prepare_v2(db, "SELECT TableName FROM TvDatasets WHERE Name = ?1", -1, &table, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(table, 1, pszDataset, -1, SQLITE_STATIC);
            if (sqlite3_step(table) == SQLITE_ROW)
                name = reinterpret_cast<const char*>(sqlite3_column_text(table, 0));
        }
        sqlite3_finalize(table);
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT TvID, typeof(TvID) FROM \"" + name + "\" ORDER BY TvID";
        if (!name.empty() && sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                ids.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + " " +
                              reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ids;
}

// A new file with the dataset "Items" of that type holding records 1 to 3
// (each with the geometry given, or none); false when it cannot be made.
bool MakeItemsFile(const std::string& path, CElemDatasetInfo::Type type, CGeoPoint* geo)
{
    CTvSqliteDataSource src;
    CDatasetVector* ds = src.Create(path.c_str(), 0, CString())
                             ? src.CreateDatasetVector("Items", type, 0, CRect2D(0, 100, 100, 0))
                             : nullptr;
    for (long id = 1; ds && id <= 3; ++id)
        if (tvtest::AddRecord(ds, geo) != id)
            return false;
    return ds != nullptr;
}

// Another program rebuilds a dataset's table with CREATE TABLE ... AS SELECT:
// the records stay, but TvID becomes an ordinary column, without the integer
// key that refuses anything but an integer. The engine loads such a table.
bool RebuildTableAsSelect(const std::string& path, const char* pszDataset)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    std::string name;
    sqlite3_stmt* table = nullptr;
    if (ok && sqlite3_prepare_v2(db, "SELECT TableName FROM TvDatasets WHERE Name = ?1", -1, &table, nullptr) ==
                  SQLITE_OK) {
        sqlite3_bind_text(table, 1, pszDataset, -1, SQLITE_STATIC);
        if (sqlite3_step(table) == SQLITE_ROW)
            name = reinterpret_cast<const char*>(sqlite3_column_text(table, 0));
    }
    sqlite3_finalize(table);
    const std::string sql = "BEGIN; CREATE TABLE tv_rebuilt AS SELECT * FROM \"" + name + "\"; DROP TABLE \"" +
                            name + "\"; ALTER TABLE tv_rebuilt RENAME TO \"" + name + "\"; COMMIT";
    ok = ok && !name.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Two recordsets of one program reserve IDs 4 and 5, another program appends
// record 4 in between, then the two records are written (in either order):
// record 4 is refused (13262, with a log item on the next ID), record 5 goes
// in under 5. So also when another program rebuilt the table so that TvID is
// an ordinary column that would take any value: no record is ever stored
// under another ID than the one AddNew gave, and the file opens again.
TEST(SqliteFileStore, AnAppendIsStoredUnderItsOwnIDOrNotAtAll)
{
    struct Case {
        const char* name;
        bool rebuilt;         // TvID is an ordinary column
        bool overtakenFirst;  // record 4 is written before record 5
    };
    const Case cases[] = {
        {"the engine's table, record 4 first", false, true},
        {"the engine's table, record 5 first", false, false},
        {"a rebuilt table, record 4 first", true, true},
        {"a rebuilt table, record 5 first", true, false},
    };
    for (const Case& c : cases) {
        for (CElemDatasetInfo::Type type : {CElemDatasetInfo::Point, CElemDatasetInfo::Tabular}) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(type));
            const std::string path = TempDbPath();
            RemoveDb(path);
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
            CGeoPoint* geo = type == CElemDatasetInfo::Point ? pt.get() : nullptr;
            ASSERT_TRUE(MakeItemsFile(path, type, geo));
            if (c.rebuilt) {
                ASSERT_TRUE(RebuildTableAsSelect(path, "Items"));
            }
            {
                CTvSqliteDataSource a, b;
                ASSERT_TRUE(a.Open(path.c_str(), 0UL, CString()));
                auto* inA = dynamic_cast<CDatasetVector*>(a.GetDataset("Items"));
                ASSERT_TRUE(inA && inA->Open());
                ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
                auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
                ASSERT_TRUE(inB && inB->Open());

                CTvQueryDef none;
                none.m_strFilter = "0";
                CTvRecordset* overtaken = inA->Query(none);
                CTvRecordset* later = inA->Query(none);
                ASSERT_TRUE(overtaken && later);
                EXPECT_EQ(overtaken->AddNew(geo, 0), 4);
                EXPECT_EQ(later->AddNew(geo, 0), 5);
                EXPECT_EQ(tvtest::AddRecord(inB, geo), 4);
                auto refused = [&] {
                    tvtest::ErrorCapture errors;
                    tvtest::LogCapture log;
                    EXPECT_EQ(overtaken->Update(), 0);
                    EXPECT_TRUE(errors.Has(13262));
                    EXPECT_TRUE(log.Count() > 0 && tvtest::Utf8(log.Last().text).find("next ID") != std::string::npos);
                };
                if (c.overtakenFirst)
                    refused();
                EXPECT_EQ(later->Update(), 1);
                if (!c.overtakenFirst)
                    refused();
                inA->ReleaseRecordset(overtaken);
                inA->ReleaseRecordset(later);
                EXPECT_EQ(tvtest::AddRecord(inB, geo), 6);
            }
            EXPECT_EQ(StoredIDs(path, "Items"), (std::vector<std::string>{"1 integer", "2 integer", "3 integer",
                                                                          "4 integer", "5 integer", "6 integer"}));
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
            auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Items"));
            ASSERT_TRUE(ds && ds->Open());
            EXPECT_EQ(tvtest::AddRecord(ds, geo), 7);
            src.Close();
            RemoveDb(path);
        }
    }
}

// Another program rebuilds the table (TvID becomes an ordinary column)
// after the data source appended to it, then takes the ID a recordset of
// the data source reserved: that record is refused (13262), never stored
// under another ID, the data source's next record goes in under its own
// ID, and the file opens again.
TEST(SqliteFileStore, AnAppendIsStoredUnderItsOwnIDAfterTheTableWasRebuiltWhileOpen)
{
    for (CElemDatasetInfo::Type type : {CElemDatasetInfo::Point, CElemDatasetInfo::Tabular}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const std::string path = TempDbPath();
        RemoveDb(path);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
        CGeoPoint* geo = type == CElemDatasetInfo::Point ? pt.get() : nullptr;
        ASSERT_TRUE(MakeItemsFile(path, type, geo));
        {
            CTvSqliteDataSource a, b;
            ASSERT_TRUE(a.Open(path.c_str(), 0UL, CString()));
            auto* inA = dynamic_cast<CDatasetVector*>(a.GetDataset("Items"));
            ASSERT_TRUE(inA && inA->Open());
            ASSERT_EQ(tvtest::AddRecord(inA, geo), 4);
            ASSERT_TRUE(RebuildTableAsSelect(path, "Items"));
            ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
            auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
            ASSERT_TRUE(inB && inB->Open());
            CTvQueryDef none;
            none.m_strFilter = "0";
            CTvRecordset* rs = inA->Query(none);
            ASSERT_NE(rs, nullptr);
            EXPECT_EQ(rs->AddNew(geo, 0), 5);
            EXPECT_EQ(tvtest::AddRecord(inB, geo), 5);
            {
                tvtest::ErrorCapture errors;
                EXPECT_EQ(rs->Update(), 0);
                EXPECT_TRUE(errors.Has(13262));
            }
            inA->ReleaseRecordset(rs);
            EXPECT_EQ(tvtest::AddRecord(inA, geo), 6);
        }
        EXPECT_EQ(StoredIDs(path, "Items"), (std::vector<std::string>{"1 integer", "2 integer", "3 integer",
                                                                      "4 integer", "5 integer", "6 integer"}));
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
        src.Close();
        RemoveDb(path);
    }
}

// A record whose AddNew and Update the program's own saving of its info
// falls between (SaveInfo, or BeginTrans, which saves it first) goes in: the
// file's next ID that the program stored itself takes nothing from it.
// Another data source has the file open too.
TEST(SqliteFileStore, ARecordGoesInAfterItsProgramSavedItsInfoInBetween)
{
    const std::pair<const char*, std::function<bool(CTvSqliteDataSource&)>> saves[] = {
        {"SaveInfo", [](CTvSqliteDataSource& src) { src.SaveInfo(); return true; }},
        {"BeginTrans", [](CTvSqliteDataSource& src) { return src.BeginTrans() != 0; }},
    };
    for (const auto& save : saves) {
        for (CElemDatasetInfo::Type type : {CElemDatasetInfo::Point, CElemDatasetInfo::Tabular}) {
            SCOPED_TRACE(std::string(save.first) + ", type " + std::to_string(type));
            const std::string path = TempDbPath();
            RemoveDb(path);
            {
                std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
                CGeoPoint* geo = type == CElemDatasetInfo::Point ? pt.get() : nullptr;
                CTvSqliteDataSource src, other;
                ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
                CDatasetVector* ds = src.CreateDatasetVector("Items", type, 0, CRect2D(0, 100, 100, 0));
                ASSERT_NE(ds, nullptr);
                ASSERT_EQ(tvtest::AddRecord(ds, geo), 1);
                ASSERT_TRUE(other.Open(path.c_str(), 0UL, CString()));
                CTvQueryDef none;
                none.m_strFilter = "0";
                CTvRecordset* rs = ds->Query(none);
                ASSERT_NE(rs, nullptr);
                EXPECT_EQ(rs->AddNew(geo, 0), 2);
                ASSERT_TRUE(save.second(src));
                tvtest::ErrorCapture errors;
                EXPECT_EQ(rs->Update(), 1);
                EXPECT_EQ(errors.Count(), 0);
                ds->ReleaseRecordset(rs);
                if (src.IsTransStarted())
                    src.CommitTrans();
                EXPECT_EQ(tvtest::FilterIDs(ds, "TvID > 0"), (std::vector<long>{1, 2}));
                EXPECT_EQ(tvtest::AddRecord(ds, geo), 3);
            }
            RemoveDb(path);
        }
    }
}

// A copy of a dataset whose largest record was deleted goes on past that
// record's ID, also once the file is opened anew after the program left
// without saving its info.
TEST(SqliteFileStore, ACopyGoesOnPastTheIDsItsSourceHandedOut)
{
    const std::string path = TempDbPath();
    RemoveDb(path);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Items", CElemDatasetInfo::Point, 0, CRect2D(0, 100, 100, 0));
        ASSERT_NE(ds, nullptr);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
        for (long id = 1; id <= 5; ++id)
            ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), id);
        long last = 5;
        ASSERT_TRUE(ds->DeleteRecords(&last, 1));
        ASSERT_NE(src.DuplicateDataset(ds, "Copy", 0, static_cast<CElemDataEnc::encType>(0)), nullptr);
        tvtest::FailOperation(src, "SaveInfo");
        tvtest::FailOperation(src, "SaveDatasetInfo");
        src.Close();
    }
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
    auto* copy = dynamic_cast<CDatasetVector*>(src.GetDataset("Copy"));
    ASSERT_TRUE(copy && copy->Open());
    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(2, 2));
    EXPECT_EQ(tvtest::AddRecord(copy, pt.get()), 6);
    src.Close();
    RemoveDb(path);
}

// Every way of deleting records that takes the largest ID with them leaves
// the file's next ID past it: another program on the file goes on past it,
// and so does the file opened anew after both programs left without saving
// their info. Plain datasets, with and without geometry, and the node
// dataset of a network; outside a transaction and inside one.
TEST(SqliteFileStore, EveryDeleteOfTheLargestRecordKeepsItsIDTaken)
{
    using Delete = std::function<bool(CTvSqliteDataSource& src, CDatasetVector* ds, long from, long to)>;
    auto byIDs = [](CTvSqliteDataSource&, CDatasetVector* ds, long from, long to) {
        std::vector<long> ids;
        for (long id = from; id <= to; ++id)
            ids.push_back(id);
        return ds->DeleteRecords(ids.data(), static_cast<int>(ids.size())) != 0;
    };
    const std::pair<const char*, Delete> deletes[] = {
        {"recordset Delete",
         [](CTvSqliteDataSource&, CDatasetVector* ds, long from, long to) {
             CTvRecordset* rs = ds->Query(CTvQueryDef());
             bool ok = rs != nullptr;
             for (long id = to; ok && id >= from; --id)
                 ok = rs->SeekID(id) && rs->Delete();
             ds->ReleaseRecordset(rs);
             return ok;
         }},
        {"DeleteRecords", byIDs},
        {"DeleteAll of a filter",
         [](CTvSqliteDataSource&, CDatasetVector* ds, long from, long) {
             CTvQueryDef def;
             def.m_strFilter.Format("TvID >= %ld", from);
             CTvRecordset* rs = ds->Query(def);
             const bool ok = rs && rs->DeleteAll();
             ds->ReleaseRecordset(rs);
             return ok;
         }},
        {"DeleteAllRecords",
         [](CTvSqliteDataSource&, CDatasetVector* ds, long, long) { return ds->DeleteAllRecords() != 0; }},
        {"DeleteRecords in a transaction",
         [byIDs](CTvSqliteDataSource& src, CDatasetVector* ds, long from, long to) {
             // The info records are not saved as the transaction begins: the
             // delete alone stores what the file keeps of the next ID.
             tvtest::FailOperation(src, "SaveInfo", 1);
             if (!src.BeginTrans())
                 return false;
             const bool ok = byIDs(src, ds, from, to);
             src.CommitTrans();
             return ok && src.IsTransStarted() == 0;
         }},
    };
    struct Kind {
        const char* name;
        CElemDatasetInfo::Type type;
        bool nodes;  // the records are the nodes of the network of that name
    };
    const Kind kinds[] = {{"points", CElemDatasetInfo::Point, false},
                          {"records without geometry", CElemDatasetInfo::Tabular, false},
                          {"network nodes", CElemDatasetInfo::Network, true}};
    // The dataset under test in an open data source.
    auto target = [](CTvSqliteDataSource& src, const Kind& kind) -> CDatasetVector* {
        auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Items"));
        if (!ds || !ds->Open())
            return nullptr;
        return kind.nodes ? ds->GetNodeDataset() : ds;
    };
    auto leaveWithoutInfo = [](CTvSqliteDataSource& src) {
        tvtest::FailOperation(src, "SaveInfo");
        tvtest::FailOperation(src, "SaveDatasetInfo");
        src.Close();
    };
    for (const Kind& kind : kinds) {
        for (const auto& del : deletes) {
            SCOPED_TRACE(std::string(kind.name) + ", " + del.first);
            const std::string path = TempDbPath();
            RemoveDb(path);
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
            CGeoPoint* geo = kind.type == CElemDatasetInfo::Tabular ? nullptr : pt.get();
            {
                CTvSqliteDataSource a, b;
                ASSERT_TRUE(a.Create(path.c_str(), 0, CString()));
                ASSERT_NE(a.CreateDatasetVector("Items", kind.type, 0, CRect2D(0, 100, 100, 0)), nullptr);
                CDatasetVector* inA = target(a, kind);
                ASSERT_NE(inA, nullptr);
                for (long id = 1; id <= 5; ++id)
                    ASSERT_EQ(tvtest::AddRecord(inA, geo), id);
                ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
                CDatasetVector* inB = target(b, kind);
                ASSERT_NE(inB, nullptr);
                ASSERT_EQ(inB->GetObjectCount(), 5);

                ASSERT_TRUE(del.second(a, inA, 4, 5));
                EXPECT_EQ(tvtest::AddRecord(inB, geo), 6);
                ASSERT_TRUE(del.second(b, inB, 6, 6));
                EXPECT_EQ(tvtest::AddRecord(inA, geo), 7);
                ASSERT_TRUE(del.second(a, inA, 7, 7));
                leaveWithoutInfo(a);
                leaveWithoutInfo(b);
            }
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
            CDatasetVector* ds = target(src, kind);
            ASSERT_NE(ds, nullptr);
            EXPECT_EQ(tvtest::AddRecord(ds, geo), 8);
            src.Close();
            RemoveDb(path);
        }
    }
}

// Fails the connection's next nCommits commits (SQLite turns each into a
// rollback), while it is installed.
class CommitRefusal {
public:
    CommitRefusal(sqlite3* db, int nCommits) : m_db(db), m_nLeft(nCommits)
    {
        sqlite3_commit_hook(m_db, &CommitRefusal::OnCommit, this);
    }
    ~CommitRefusal() { sqlite3_commit_hook(m_db, nullptr, nullptr); }
    CommitRefusal(const CommitRefusal&) = delete;
    CommitRefusal& operator=(const CommitRefusal&) = delete;
    int Left() const { return m_nLeft; }

private:
    static int OnCommit(void* ctx)
    {
        auto* self = static_cast<CommitRefusal*>(ctx);
        if (self->m_nLeft <= 0)
            return 0;
        --self->m_nLeft;
        return 1;
    }
    sqlite3* m_db;
    int m_nLeft;
};

// IDs written by a transaction that did not commit are not the file's: when
// its commit fails, when SQLite ends it by itself (a full disk), or when the
// savepoint in which BeginTrans saves the info records cannot be committed,
// the program reads its file's next ID again, so that deleting its largest
// record later (inside the transaction or after it) keeps that record's ID
// taken, and a program that opens the file then goes on past it.
TEST(SqliteFileStore, ADeleteAfterATransactionThatDidNotCommitKeepsTheLargestIDTaken)
{
    enum class Failure { Commit, FullDisk, BeginSavepoint };
    struct Case {
        const char* name;
        Failure failure;
        bool deleteInTransaction;  // the delete comes before CommitTrans
    };
    const Case cases[] = {
        {"the commit fails", Failure::Commit, false},
        {"the disk is full, delete after the commit", Failure::FullDisk, false},
        {"the disk is full, delete before the commit", Failure::FullDisk, true},
        {"BeginTrans cannot save the info records", Failure::BeginSavepoint, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempDbPath();
        RemoveDb(path);
        {
            CTvSqliteDataSource a, b;
            ASSERT_TRUE(a.Create(path.c_str(), 0, CString()));
            CDatasetVector* inA = a.CreateDatasetVector("Items", CElemDatasetInfo::Tabular, 0, CRect2D());
            ASSERT_NE(inA, nullptr);
            ASSERT_TRUE(inA->CreateField("Name", dbMemo, 0, 0));
            for (long id = 1; id <= 5; ++id)
                ASSERT_EQ(tvtest::AddRecord(inA, nullptr), id);
            sqlite3* db = tv::sqlite::SourceInternals::GetDb(a);
            long largest = 5;
            auto removeLargest = [&] { EXPECT_TRUE(inA->DeleteRecords(&largest, 1)); };

            tvtest::ErrorCapture errors;
            if (c.failure == Failure::BeginSavepoint) {
                // An ID handed out and not used (6) is saved with the info
                // records as the transaction begins, in a savepoint whose
                // commit fails: BeginTrans fails and says so, and the delete
                // goes alone.
                CTvQueryDef none;
                none.m_strFilter = "0";
                CTvRecordset* rs = inA->Query(none);
                ASSERT_NE(rs, nullptr);
                EXPECT_EQ(rs->AddNew(nullptr, 0), 6);
                inA->ReleaseRecordset(rs);
                CommitRefusal refusal(db, 1);
                EXPECT_FALSE(a.BeginTrans());
                EXPECT_TRUE(errors.Has(13262));
                EXPECT_EQ(refusal.Left(), 0);
                EXPECT_NE(sqlite3_get_autocommit(db), 0);
            } else {
                // The info records are not saved as the transaction begins:
                // the file keeps no next ID past the largest record.
                tvtest::FailOperation(a, "SaveInfo", 1);
                ASSERT_TRUE(a.BeginTrans());
                ASSERT_EQ(tvtest::AddRecord(inA, nullptr), 6);
                ASSERT_EQ(tvtest::AddRecord(inA, nullptr), 7);
            }
            if (c.failure == Failure::FullDisk) {
                // No page more: an append that needs one fails, and SQLite
                // rolls the whole transaction back.
                ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr), SQLITE_OK);
                const std::string text(3000, 'x');
                long added = 0;
                for (int k = 0; k < 100 && added >= 0; ++k)
                    added = tvtest::AddRecord(inA, nullptr, text.c_str());
                EXPECT_EQ(added, -1);
                EXPECT_NE(sqlite3_get_autocommit(db), 0);
                ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr),
                          SQLITE_OK);
            }
            if (c.deleteInTransaction)
                removeLargest();
            if (c.failure == Failure::Commit) {
                CommitRefusal refusal(db, 1);
                a.CommitTrans();
                EXPECT_TRUE(errors.Has(13262));
            } else {
                a.CommitTrans();
            }
            EXPECT_EQ(a.IsTransStarted(), 0);
            if (!c.deleteInTransaction)
                removeLargest();
            // Another program opens the file now.
            ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
            auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
            ASSERT_TRUE(inB && inB->Open());
            EXPECT_EQ(tvtest::FilterIDs(inB, "TvID > 0"), (std::vector<long>{1, 2, 3, 4}));
            EXPECT_EQ(tvtest::AddRecord(inB, nullptr), 6);
        }
        RemoveDb(path);
    }
}

// A write that another data source's transaction holds off fails after the
// wait, and says why: the log names the file and SQLite's reason. Once the
// other transaction ends, the write goes through.
TEST(SqliteFileStore, AWriteHeldOffByAnotherTransactionSaysSo)
{
    const std::string path = TempDbPath();
    RemoveDb(path);
    CTvSqliteDataSource a, b;
    ASSERT_TRUE(a.Create(path.c_str(), 0, CString()));
    CDatasetVector* inA = a.CreateDatasetVector("Items", CElemDatasetInfo::Point, 0, CRect2D(0, 100, 100, 0));
    ASSERT_NE(inA, nullptr);
    ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
    auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
    ASSERT_NE(inB, nullptr);
    ASSERT_TRUE(inB->Open());

    std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
    ASSERT_TRUE(b.BeginTrans());
    ASSERT_EQ(tvtest::AddRecord(inB, pt.get()), 1);
    {
        tvtest::ErrorCapture errors;
        tvtest::LogCapture log;
        EXPECT_EQ(tvtest::AddRecord(inA, pt.get()), -1);
        EXPECT_TRUE(errors.Has(13262));
        bool named = false;
        for (const auto& item : log.Items()) {
            const std::string text = tvtest::Utf8(item.text);
            if (text.find(path) != std::string::npos && text.find("database is locked") != std::string::npos)
                named = true;
        }
        EXPECT_TRUE(named) << "no log item names the file and the lock";
    }
    b.CommitTrans();
    EXPECT_EQ(tvtest::AddRecord(inA, pt.get()), 2);
    EXPECT_EQ(inA->GetObjectCount(), 2);
    EXPECT_EQ(inB->GetObjectCount(), 2);
    a.Close();
    b.Close();
    RemoveDb(path);
}

// In the child: reports ("folder-writable") whether it can make a file in
// the folder, which the tests need it not to.
void ReportFolderWritable(int out, const std::string& dir)
{
    const int probe = open((dir + "/probe").c_str(), O_CREAT | O_WRONLY, 0644);
    Report(out, "folder-writable", probe >= 0 ? "1" : "0");
    if (probe >= 0)
        close(probe);
}

// Waits for a child that worked in the folder, then makes the folder
// writable again and removes it; true when the child ended with exit code 0.
bool EndChild(pid_t child, const std::string& dir)
{
    int status = 0;
    const bool waited = waitpid(child, &status, 0) == child;
    chmod(dir.c_str(), 0755);
    std::filesystem::remove_all(dir);
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A data source file in a folder that the program cannot write (a folder of
// another user, a share mounted read-only): SQLite cannot make the files a
// file in write-ahead-log mode shares with its readers beside it. A read-only
// open still opens it and answers queries; a read-write open fails, and its
// log item gives SQLite's reason instead of calling the file no data source.
// A copy left as a writer leaves it (a record committed to the write-ahead
// log, not yet copied into the file) never opens without that record.
// The folder is made unwritable by its mode, and the data source is opened
// in a child process that gives up the super-user's rights first.
TEST(SqliteFileStore, AReadOnlyOpenReadsAFileInAFolderItCannotWrite)
{
    const std::string dir = "/tmp/tvfilestore_ro_" + std::to_string(getpid());
    const std::string path = dir + "/points.tvdb";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        for (int i = 1; i <= 3; ++i) {
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(i, i));
            ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), i);
        }
    }
    ASSERT_FALSE(Exists(path + "-shm"));
    const std::string busy = dir + "/busy.tvdb";
    {
        CTvSqliteDataSource writer;
        ASSERT_TRUE(writer.Open(path.c_str(), 0UL, CString()));
        auto* ds = dynamic_cast<CDatasetVector*>(writer.GetDataset("Points"));
        ASSERT_TRUE(ds && ds->Open());
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(4, 4));
        ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), 4);
        ASSERT_TRUE(Exists(path + "-wal"));
        std::filesystem::copy_file(path, busy);
        std::filesystem::copy_file(path + "-wal", busy + "-wal");
    }
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    Dialogue talk;
    ASSERT_TRUE(talk.Open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = talk.ChildSide();
        if (!BecomeNobody())
            _exit(2);
        // The folder must really be closed to this process.
        ReportFolderWritable(out, dir);
        {
            CTvSqliteDataSource src;
            const int opened = src.Open(path.c_str(), 1UL, CString());
            Report(out, "read-only-open", std::to_string(opened));
            auto* ds = opened ? dynamic_cast<CDatasetVector*>(src.GetDataset("Points")) : nullptr;
            std::string ids;
            if (ds && ds->Open())
                for (long id : tvtest::FilterIDs(ds, "TvID > 1"))
                    ids += std::to_string(id) + " ";
            Report(out, "ids", ids);
            Report(out, "count", ds ? std::to_string(ds->GetObjectCount()) : "none");
        }
        {
            CTvSqliteDataSource src;
            auto* ds = src.Open(busy.c_str(), 1UL, CString()) ? dynamic_cast<CDatasetVector*>(src.GetDataset("Points"))
                                                               : nullptr;
            Report(out, "busy-count", ds && ds->Open() ? std::to_string(tvtest::FilterIDs(ds, "TvID > 0").size())
                                                       : "not open");
        }
        {
            tvtest::LogCapture log;
            CTvSqliteDataSource src;
            Report(out, "read-write-open", std::to_string(src.Open(path.c_str(), 0UL, CString())));
            Report(out, "read-write-log", log.Texts(IDS_TVSQLITE_FILE_UNUSABLE));
        }
        close(out);
        _exit(0);
    }
    talk.ParentSide();
    std::map<std::string, std::string> report;
    talk.ReadAll(report);
    talk.Close();
    ASSERT_TRUE(EndChild(child, dir));
    auto at = [&report](const char* key) { return Reported(report, key); };
    ASSERT_EQ(at("folder-writable"), "0");
    EXPECT_EQ(at("read-only-open"), "1");
    EXPECT_EQ(at("ids"), "2 3 4 ");
    EXPECT_EQ(at("count"), "4");
    EXPECT_TRUE(at("busy-count") == "not open" || at("busy-count") == "4") << at("busy-count");
    EXPECT_EQ(at("read-write-open"), "0");
    const std::string text = at("read-write-log");
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find("readonly database"), std::string::npos) << text;
    EXPECT_EQ(text.find("not a data source"), std::string::npos) << text;
}

// The dataset "Points" of the reader tests: nRecords points with the Value
// i and a Name long enough that the table spans a few hundred pages.
void MakePointsFile(const std::string& path, int nRecords)
{
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
    CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 100, 100, 0));
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->CreateField("Name", dbText, 200, 0));
    ASSERT_TRUE(ds->CreateField("Value", dbLong, 4, 0));
    ASSERT_TRUE(src.BeginTrans());
    const std::string name(150, 'n');
    for (long i = 1; i <= nRecords; ++i) {
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(i % 100, i / 100));
        ASSERT_EQ(tvtest::AddRecord(ds, pt.get(), name.c_str(), &i), i);
    }
    src.CommitTrans();
}

// Another program writing the file of MakePointsFile: every Value grows by
// nDelta and nAppend records of Value 0 are appended (the file grows).
// Closing copies its write-ahead log into the file and removes the log.
bool ChangePoints(const std::string& path, long nDelta, int nAppend)
{
    CTvSqliteDataSource src;
    auto* ds = src.Open(path.c_str(), 0UL, CString()) ? dynamic_cast<CDatasetVector*>(src.GetDataset("Points"))
                                                       : nullptr;
    if (!ds || !ds->Open() || !src.BeginTrans())
        return false;
    bool ok = true;
    if (CTvRecordset* rs = ds->Query(CTvQueryDef())) {
        for (rs->MoveFirst(); ok && !rs->IsEOF(); rs->MoveNext()) {
            COleVariant v;
            ok = rs->GetFieldValue("Value", v) && rs->Edit() &&
                 rs->SetFieldValue("Value", COleVariant(static_cast<long>(v.lVal + nDelta))) && rs->Update();
        }
        ds->ReleaseRecordset(rs);
    } else {
        ok = false;
    }
    long zero = 0;
    for (int i = 0; ok && i < nAppend; ++i) {
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(i % 100, 50));
        ok = tvtest::AddRecord(ds, pt.get(), "appended", &zero) > 0;
    }
    src.CommitTrans();
    src.Close();
    return ok && !Exists(path + "-wal");
}

// "records,sum of Value" of a walk through a recordset from its current
// record to its end, with " failed" when the walk posted 13139.
std::string WalkOn(CTvRecordset* rs, long nRecords = 0, long long nSum = 0)
{
    tvtest::ErrorCapture errors;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        COleVariant v;
        if (rs->GetFieldValue("Value", v)) {
            ++nRecords;
            nSum += v.lVal;
        }
    }
    return std::to_string(nRecords) + "," + std::to_string(nSum) + (errors.Has(13139) ? " failed" : "");
}

// A walk through every record, and the dataset's count of them.
std::string WalkAll(CDatasetVector* ds)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    if (!rs)
        return "no query";
    rs->MoveFirst();
    const std::string walk = WalkOn(rs);
    ds->ReleaseRecordset(rs);
    return walk + " count " + std::to_string(ds->GetObjectCount());
}

// A data source file read-only in a folder the program cannot write is read
// in SQLite's immutable mode, which assumes that nobody changes the file.
// When another program (one that can write the folder: here the test's own
// process) changes it between two walks, the second walk reads the file as
// it is then; when it changes it during a walk, that walk fails (13139) with
// a log item naming the file, and the next walk reads the file afresh.
TEST(SqliteFileStore, AReaderInAFolderItCannotWriteReadsWhatAnotherProgramWrote)
{
    const std::string dir = "/tmp/tvfilestore_watch_" + std::to_string(getpid());
    const std::string path = dir + "/points.tvdb";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const int n = 3000;
    const int m = 200;
    MakePointsFile(path, n);
    ASSERT_FALSE(Exists(path + "-wal"));
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

    Dialogue talk;
    ASSERT_TRUE(talk.Open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = talk.ChildSide();
        if (!BecomeNobody())
            _exit(2);
        ReportFolderWritable(out, dir);
        {
            CTvSqliteDataSource src;
            auto* ds = src.Open(path.c_str(), 1UL, CString()) ? dynamic_cast<CDatasetVector*>(src.GetDataset("Points"))
                                                               : nullptr;
            if (!ds || !ds->Open())
                _exit(3);
            Report(out, "first", WalkAll(ds));
            talk.WaitForGo();  // the file changes
            Report(out, "after-change", WalkAll(ds));
            CTvRecordset* rs = ds->Query(CTvQueryDef());
            if (!rs)
                _exit(4);
            long read = 0;
            long long sum = 0;
            for (rs->MoveFirst(); !rs->IsEOF() && read < 100; rs->MoveNext()) {
                COleVariant v;
                if (rs->GetFieldValue("Value", v)) {
                    ++read;
                    sum += v.lVal;
                }
            }
            tvtest::LogCapture log;
            Report(out, "walking", std::to_string(read));
            talk.WaitForGo();  // the file changes while the walk is under way
            Report(out, "changed-during", WalkOn(rs, read, sum));
            ds->ReleaseRecordset(rs);
            Report(out, "changed-log", log.Texts(IDS_TVSQLITE_FILE_CHANGED));
            Report(out, "afresh", WalkAll(ds));
        }
        close(out);
        _exit(0);
    }
    talk.ParentSide();
    std::map<std::string, std::string> report;
    bool talked = talk.ReadUntil("first", report);
    const bool firstChange = talked && ChangePoints(path, 1000, m);
    talked = talked && talk.Go() && talk.ReadUntil("walking", report);
    const bool secondChange = talked && ChangePoints(path, 1000, m);
    talked = talked && talk.Go();
    talk.ReadAll(report);
    talk.Close();
    ASSERT_TRUE(EndChild(child, dir));
    ASSERT_TRUE(talked && firstChange && secondChange);
    auto at = [&report](const char* key) { return Reported(report, key); };
    ASSERT_EQ(at("folder-writable"), "0");
    const long long sum = static_cast<long long>(n) * (n + 1) / 2;
    auto walk = [](long records, long long total) {
        return std::to_string(records) + "," + std::to_string(total) + " count " + std::to_string(records);
    };
    EXPECT_EQ(at("first"), walk(n, sum));
    EXPECT_EQ(at("after-change"), walk(n + m, sum + 1000LL * n));
    EXPECT_EQ(at("walking"), "100");
    const std::string during = at("changed-during");
    EXPECT_NE(during.find(" failed"), std::string::npos) << during;
    const std::string items = at("changed-log");
    EXPECT_NE(items.find(path), std::string::npos) << items;
    EXPECT_NE(items.find("another program changed the file"), std::string::npos) << items;
    EXPECT_EQ(at("afresh"), walk(n + 2 * m, sum + 1000LL * n + 1000LL * (n + m)));
}

// Another program writing the file of MakeTextsFile through SQLite: every
// Value becomes nValue and every Name 6000 times the nValue-th letter.
// Closing copies its write-ahead log into the file and removes the log.
bool ChangeTexts(const std::string& path, long nValue)
{
    CTvSqliteDataSource src;
    auto* ds = src.Open(path.c_str(), 0UL, CString()) ? dynamic_cast<CDatasetVector*>(src.GetDataset("Texts"))
                                                       : nullptr;
    if (!ds || !ds->Open() || !src.BeginTrans())
        return false;
    const CString name(std::string(6000, static_cast<char>('a' + nValue - 1)).c_str());
    bool ok = true;
    if (CTvRecordset* rs = ds->Query(CTvQueryDef())) {
        for (rs->MoveFirst(); ok && !rs->IsEOF(); rs->MoveNext())
            ok = rs->Edit() && rs->SetFieldValue("Name", COleVariant(name)) &&
                 rs->SetFieldValue("Value", COleVariant(nValue)) && rs->Update();
        ds->ReleaseRecordset(rs);
    } else {
        ok = false;
    }
    src.CommitTrans();
    src.Close();
    return ok && !Exists(path + "-wal");
}

// In the child of the walk tests: opens the file read-only, reports a whole
// walk ("first"), walks 100 records of another ("walking") and waits for the
// test's go; then reports the rest of that walk ("during") and the 32007
// log items it made ("during-log"), waits for the go again and reports a
// whole walk ("afresh"). With bAnalysis the second walk runs in a read
// transaction of the data source (as an analysis runs its queries), which
// also holds a whole walk ("again") before the go. Ends the child.
void WalkTextsInChild(Dialogue& talk, const std::string& path, bool bAnalysis = false)
{
    const int out = talk.ChildSide();
    if (!BecomeNobody())
        _exit(2);
    {
        CTvSqliteDataSource src;
        auto* ds = src.Open(path.c_str(), 1UL, CString()) ? dynamic_cast<CDatasetVector*>(src.GetDataset("Texts"))
                                                           : nullptr;
        if (!ds || !ds->Open())
            _exit(3);
        auto whole = [ds]() {
            CTvRecordset* all = ds->Query(CTvQueryDef());
            if (!all)
                return std::string("no query");
            all->MoveFirst();
            TextsWalk walk;
            WalkTexts(all, walk);
            ds->ReleaseRecordset(all);
            return walk.Text();
        };
        Report(out, "first", whole());
        {
            std::unique_ptr<tv::ReadTransaction> analysis(bAnalysis ? new tv::ReadTransaction(ds) : nullptr);
            CTvRecordset* rs = ds->Query(CTvQueryDef());
            if (!rs)
                _exit(4);
            rs->MoveFirst();
            TextsWalk walk;
            WalkTexts(rs, walk, 100);
            Report(out, "walking", walk.Text());
            talk.WaitForGo();
            tvtest::LogCapture log;
            WalkTexts(rs, walk);
            Report(out, "during", walk.Text());
            Report(out, "during-log", log.Texts(IDS_TVSQLITE_FILE_CHANGED));
            ds->ReleaseRecordset(rs);
            if (bAnalysis)
                Report(out, "again", whole());
        }
        talk.WaitForGo();
        Report(out, "afresh", whole());
    }
    close(out);
    _exit(0);
}

// Runs WalkTextsInChild on the file of MakeTextsFile at path, in the
// folder dir made unwritable, in a child that gives up the super-user's
// rights. Between the child's "walking" and its go the test's process runs
// whileWalking (false: it failed, and the child is let go), after the
// child's "during-log" (with bAnalysis, "again") afterWalk. The child's
// report; the folder is writable and removed again. Test failures when
// the child does not end well or a step of the test's process failed.
std::map<std::string, std::string> WalkTextsWhile(const std::string& dir, const std::string& path, bool bAnalysis,
                                                  const std::function<bool()>& whileWalking,
                                                  const std::function<void()>& afterWalk = {})
{
    std::map<std::string, std::string> report;
    EXPECT_EQ(chmod(dir.c_str(), 0555), 0);
    Dialogue talk;
    if (!talk.Open()) {
        ADD_FAILURE() << "no pipes";
        return report;
    }
    const pid_t child = fork();
    if (child == 0)
        WalkTextsInChild(talk, path, bAnalysis);
    talk.ParentSide();
    const bool done = child > 0 && talk.ReadUntil("walking", report) && whileWalking();
    bool talked = done && talk.Go() && talk.ReadUntil(bAnalysis ? "again" : "during-log", report);
    if (talked && afterWalk)
        afterWalk();
    talked = talked && talk.Go();
    talk.ReadAll(report);
    talk.Close();
    EXPECT_TRUE(child > 0 && EndChild(child, dir));
    EXPECT_TRUE(done && talked);
    return report;
}

// A reader in a folder it cannot write (SQLite's immutable mode) hands out
// a row only while the file is as it was when the walk began: once another
// program changed the file, whether through SQLite or by writing another
// file's bytes over it in place as cp does, the next step of a walk under
// way fails (13139, with a log item naming the file), and no row of pages
// of both states is handed out. The next walk reads the file as it is then.
TEST(SqliteFileStore, AWalkUnderWayHandsOutNoRowOfAChangedFile)
{
    const std::string dir = "/tmp/tvfilestore_torn_" + std::to_string(getpid());
    const std::string path = dir + "/texts.tvdb";
    const std::string other = "/tmp/tvfilestore_torn_other_" + std::to_string(getpid()) + ".tvdb";
    for (const char* how : {"through SQLite", "copied over in place"}) {
        SCOPED_TRACE(how);
        const bool bCopy = std::string(how) == "copied over in place";
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        MakeTextsFile(path, 1500);
        if (bCopy) {
            // The other file: the same dataset, changed.
            std::filesystem::remove(other);
            std::filesystem::copy_file(path, other);
            ASSERT_TRUE(ChangeTexts(other, 2));
        }
        const auto report = WalkTextsWhile(dir, path, false, [&]() {
            if (!bCopy)
                return ChangeTexts(path, 2);
            // Written over in place: the same file, truncated and rewritten.
            const std::string bytes = FileBytes(other);
            const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
            const bool written =
                fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            if (fd >= 0)
                close(fd);
            return written;
        });
        std::filesystem::remove(other);
        EXPECT_EQ(Reported(report, "first"), "1500,0,1500");
        tvtest::ExpectWalkFailedThenReadAfresh(report, path);
    }
}

// Another program that only opens the file leaves a write-ahead log (and a
// shared-memory file) beside it while the file itself stays as it was: a
// walk under way on a reader in a folder it cannot write goes on to its
// end, and so does the next walk, while the other program keeps the file
// open and once it has closed it.
TEST(SqliteFileStore, AnotherProgramOnlyOpeningTheFileFailsNoWalk)
{
    const std::string dir = "/tmp/tvfilestore_opened_" + std::to_string(getpid());
    const std::string path = dir + "/texts.tvdb";
    const struct {
        const char* name;
        int flags;
    } cases[] = {{"read-write", SQLITE_OPEN_READWRITE}, {"read-only", SQLITE_OPEN_READONLY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        MakeTextsFile(path, 1500);
        ASSERT_FALSE(Exists(path + "-wal"));
        // The other program opens the file and reads it, and closes it
        // after the walk.
        sqlite3* db = nullptr;
        bool logBeside = false;
        const auto report = WalkTextsWhile(
            dir, path, false,
            [&]() {
                const bool read = sqlite3_open_v2(path.c_str(), &db, c.flags, nullptr) == SQLITE_OK &&
                                  sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
                                      SQLITE_OK;
                logBeside = Exists(path + "-wal");
                return read;
            },
            [&]() {
                sqlite3_close(db);
                db = nullptr;
            });
        sqlite3_close(db);
        ASSERT_TRUE(logBeside);
        auto at = [&report](const char* key) { return Reported(report, key); };
        EXPECT_EQ(at("first"), "1500,0,1500");
        EXPECT_EQ(at("walking"), "100,0,100");
        EXPECT_EQ(at("during"), "1500,0,1500");
        EXPECT_EQ(at("during-log"), "");
        EXPECT_EQ(at("afresh"), "1500,0,1500");
    }
}

// The queries of an analysis (in a read transaction of the data source) on
// a reader in a folder it cannot write read one state of the file: after
// another program changed the file during the analysis, a walk either goes
// on through what it read of the file as it was or fails, and never hands
// out a row of both states; the next walk after the analysis reads the
// changed file.
TEST(SqliteFileStore, AnAnalysisReadsOneStateOfTheFile)
{
    const std::string dir = "/tmp/tvfilestore_analysis_" + std::to_string(getpid());
    const std::string path = dir + "/texts.tvdb";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    MakeTextsFile(path, 1500);
    const auto report = WalkTextsWhile(dir, path, true, [&]() { return ChangeTexts(path, 2); });
    auto at = [&report](const char* key) { return Reported(report, key); };
    EXPECT_EQ(at("walking"), "100,0,100");
    // Whole and of the first state, or failed with what it handed out so.
    for (const char* key : {"during", "again"}) {
        const std::string walk = at(key);
        const bool whole = walk == "1500,0,1500";
        const size_t comma = walk.find(',');
        const bool failed = walk.size() > 7 && walk.compare(walk.size() - 7, 7, " failed") == 0 &&
                            walk.compare(comma, 3, ",0,") == 0 &&
                            walk.substr(0, comma) == walk.substr(comma + 3, walk.size() - 7 - comma - 3);
        EXPECT_TRUE(whole || failed) << key << ": " << walk;
    }
    EXPECT_EQ(at("afresh"), "1500,0,3000");
}

// A pipe at the data source's name is no data source: opening it, read-only
// or read-write, answers 0 at once with a log item, where SQLite would wait
// for ever for a program to write into the pipe; and a reader whose file
// another program replaces by a pipe fails its next query instead of
// waiting. Each child process ends within its alarm.
TEST(SqliteFileStore, APipeAtTheFilesNameNeverBlocks)
{
    const std::string dir = "/tmp/tvfilestore_pipe_" + std::to_string(getpid());
    const std::string path = dir + "/texts.tvdb";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));

    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    for (unsigned long options : {1UL, 0UL}) {
        SCOPED_TRACE(options);
        Dialogue talk;
        ASSERT_TRUE(talk.Open());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);
            const int out = talk.ChildSide();
            tvtest::LogCapture log;
            CTvSqliteDataSource src;
            Report(out, "opened", std::to_string(src.Open(path.c_str(), options, CString())));
            Report(out, "log", log.Texts());
            close(out);
            _exit(0);
        }
        talk.ParentSide();
        std::map<std::string, std::string> report;
        talk.ReadAll(report);
        talk.Close();
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(Reported(report, "opened"), "0");
        EXPECT_NE(Reported(report, "log").find("not a regular file"), std::string::npos) << Reported(report, "log");
    }
    ASSERT_EQ(unlink(path.c_str()), 0);

    MakeTextsFile(path, 10);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    Dialogue talk;
    ASSERT_TRUE(talk.Open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        const int out = talk.ChildSide();
        if (!BecomeNobody())
            _exit(2);
        {
            CTvSqliteDataSource src;
            auto* ds = src.Open(path.c_str(), 1UL, CString())
                           ? dynamic_cast<CDatasetVector*>(src.GetDataset("Texts"))
                           : nullptr;
            if (!ds || !ds->Open())
                _exit(3);
            Report(out, "before", std::to_string(ds->GetObjectCount()));
            talk.WaitForGo();
            tvtest::ErrorCapture errors;
            tvtest::LogCapture log;
            CTvRecordset* rs = ds->Query(CTvQueryDef());
            Report(out, "after", rs ? "query" : "none");
            if (rs)
                ds->ReleaseRecordset(rs);
            Report(out, "log", log.Texts());
        }
        close(out);
        _exit(0);
    }
    talk.ParentSide();
    std::map<std::string, std::string> report;
    bool talked = talk.ReadUntil("before", report);
    // The other program puts a pipe in the file's place.
    const std::string pipe = dir + "/pipe";
    const bool replaced = talked && mkfifo(pipe.c_str(), 0644) == 0 && rename(pipe.c_str(), path.c_str()) == 0;
    talked = replaced && talk.Go();
    talk.ReadAll(report);
    talk.Close();
    ASSERT_TRUE(EndChild(child, dir));
    ASSERT_TRUE(talked);
    EXPECT_EQ(Reported(report, "before"), "10");
    EXPECT_EQ(Reported(report, "after"), "none");
    EXPECT_NE(Reported(report, "log").find("no regular file stands at its name"), std::string::npos)
        << Reported(report, "log");
}

// A transaction that read the file cannot write once another program has
// written the file since it began, nor while another program's transaction
// is writing it: the append is refused at once, and its log item says why
// and that the transaction must be rolled back and begun again. Begun
// again, the transaction appends.
TEST(SqliteFileStore, AnAppendAfterAnotherProgramWroteDuringTheTransactionSaysSo)
{
    const struct {
        const char* name;
        bool bCommitted;  // the other program's write: committed, or in its open transaction
        const char* text;
        std::vector<long> ids;  // in the file at the end
    } cases[] = {
        {"wrote the file", true,
         "another program wrote the file since this transaction began: roll the transaction back and begin it "
         "again (SQLite 5)",
         {1, 2, 3}},
        {"is writing the file", false,
         "database is locked; another program is writing the file: roll the transaction back and begin it again "
         "(SQLite 5)",
         {1, 2}},
    };
    const std::string path = TempDbPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveDb(path);
        {
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
            CDatasetVector* ds = src.CreateDatasetVector("Items", CElemDatasetInfo::Tabular, 0, CRect2D());
            ASSERT_NE(ds, nullptr);
            ASSERT_EQ(tvtest::AddRecord(ds, nullptr), 1);
        }
        CTvSqliteDataSource a, b;
        ASSERT_TRUE(a.Open(path.c_str(), 0UL, CString()));
        ASSERT_TRUE(b.Open(path.c_str(), 0UL, CString()));
        auto* inA = dynamic_cast<CDatasetVector*>(a.GetDataset("Items"));
        auto* inB = dynamic_cast<CDatasetVector*>(b.GetDataset("Items"));
        ASSERT_TRUE(inA && inA->Open() && inB && inB->Open());

        ASSERT_TRUE(a.BeginTrans());
        EXPECT_EQ(tvtest::FilterIDs(inA, "TvID > 0"), std::vector<long>{1});
        if (!c.bCommitted) {
            ASSERT_TRUE(b.BeginTrans());
        }
        EXPECT_EQ(tvtest::AddRecord(inB, nullptr), 2);
        {
            tvtest::ErrorCapture errors;
            tvtest::LogCapture log;
            EXPECT_EQ(tvtest::AddRecord(inA, nullptr), -1);
            EXPECT_GT(errors.Count(), 0);
            const std::string texts = log.Texts();
            EXPECT_NE(texts.find(c.text), std::string::npos) << texts;
        }
        a.Rollback();
        if (!c.bCommitted)
            b.Rollback();
        ASSERT_TRUE(a.BeginTrans());
        EXPECT_EQ(tvtest::AddRecord(inA, nullptr), c.ids.back());
        a.CommitTrans();
        EXPECT_EQ(tvtest::FilterIDs(inB, "TvID > 0"), c.ids);
        a.Close();
        b.Close();
    }
    RemoveDb(path);
}

// The cells of a raster block come from the file as it is when the block
// is read: a reader in a folder it cannot write, whose file another program
// changed since, reads the changed block. The other program keeps the file
// open, with its change in the write-ahead log beside the file.
TEST(SqliteFileStore, AReaderInAFolderItCannotWriteReadsChangedRasterBlocks)
{
    const std::string dir = "/tmp/tvfilestore_block_" + std::to_string(getpid());
    const std::string path = dir + "/grid.tvdb";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    auto fill = [](CDatasetRaster* p, double v) {
        for (unsigned long y = 0; y < 64; ++y)
            for (unsigned long x = 0; x < 64; ++x)
                p->SetValue(x, y, v);
        p->ReleaseAllBlock();
    };
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetRaster* p = tvtest::MakeRaster(&src, "G", CElemDatasetInfo::Grid, ipf8Bit, 64, 64, 64);
        ASSERT_NE(p, nullptr);
        fill(p, 7);
    }
    ASSERT_FALSE(Exists(path + "-wal"));
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    Dialogue talk;
    ASSERT_TRUE(talk.Open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = talk.ChildSide();
        if (!BecomeNobody())
            _exit(2);
        {
            CTvSqliteDataSource src;
            auto* p = src.Open(path.c_str(), 1UL, CString()) ? dynamic_cast<CDatasetRaster*>(src.GetDataset("G"))
                                                              : nullptr;
            if (!p || !p->Open())
                _exit(3);
            Report(out, "first", std::to_string(p->GetValue(3, 3)));
            p->ReleaseAllBlock();
            talk.WaitForGo();
            tvtest::ErrorCapture errors;
            Report(out, "after-change", std::to_string(p->GetValue(3, 3)) + (errors.Count() ? " posted" : ""));
        }
        close(out);
        _exit(0);
    }
    talk.ParentSide();
    std::map<std::string, std::string> report;
    bool talked = talk.ReadUntil("first", report);
    bool changed = false;
    {
        CTvSqliteDataSource src;
        auto* p = talked && src.Open(path.c_str(), 0UL, CString()) ? dynamic_cast<CDatasetRaster*>(src.GetDataset("G"))
                                                                   : nullptr;
        if (p && (p->IsOpen() || p->Open())) {
            fill(p, 9);
            changed = Exists(path + "-wal");
        }
        talked = talked && talk.Go();
        talk.ReadAll(report);
    }
    talk.Close();
    ASSERT_TRUE(EndChild(child, dir));
    ASSERT_TRUE(talked && changed);
    EXPECT_EQ(report["first"], std::to_string(7.0));
    EXPECT_EQ(report["after-change"], std::to_string(9.0));
}

// A read-write open of a data source file that SQLite can open for reading
// only is refused (13105), and its log item says that the file cannot be
// written and that a read-only open reads it (which it does): in a folder
// the program cannot write, whether nothing lies beside the file (SQLite
// cannot make its write-ahead log there) or a read-only connection of
// another program left its write-ahead log and shared-memory file there
// (SQLite then opens the file for reading and would fail every write).
TEST(SqliteFileStore, AReadWriteOpenOfAFileThatCannotBeWrittenIsRefused)
{
    const struct {
        const char* name;
        bool bLeftByReader;
    } cases[] = {{"nothing beside the file", false}, {"a reader's -wal and -shm beside it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = "/tmp/tvfilestore_rw_" + std::to_string(getpid());
        const std::string path = dir + "/points.tvdb";
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        {
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
            CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
            ASSERT_NE(ds, nullptr);
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
            ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), 1);
        }
        if (c.bLeftByReader) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "SELECT COUNT(*) FROM TvDatasets", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        ASSERT_EQ(Exists(path + "-wal"), c.bLeftByReader);
        ASSERT_EQ(Exists(path + "-shm"), c.bLeftByReader);
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

        Dialogue talk;
        ASSERT_TRUE(talk.Open());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int out = talk.ChildSide();
            if (!BecomeNobody())
                _exit(2);
            ReportFolderWritable(out, dir);
            {
                tvtest::ErrorCapture errors;
                tvtest::LogCapture log;
                CTvSqliteDataSource src;
                const int opened = src.Open(path.c_str(), 0UL, CString());
                Report(out, "open", std::to_string(opened) + (opened ? " read-only " + std::to_string(src.IsReadOnly())
                                                                     : std::string()));
                Report(out, "13105", errors.Has(13105) ? "1" : "0");
                Report(out, "log", log.Texts(IDS_TVSQLITE_FILE_UNUSABLE));
                tvtest::ErrorCapture closing;
                src.Close();
                Report(out, "close-13262", closing.Has(13262) ? "1" : "0");
            }
            {
                CTvSqliteDataSource src;
                auto* ds = src.Open(path.c_str(), 1UL, CString())
                               ? dynamic_cast<CDatasetVector*>(src.GetDataset("Points"))
                               : nullptr;
                Report(out, "read-only", ds && ds->Open() ? std::to_string(ds->GetObjectCount()) : "not open");
            }
            close(out);
            _exit(0);
        }
        talk.ParentSide();
        std::map<std::string, std::string> report;
        talk.ReadAll(report);
        talk.Close();
        ASSERT_TRUE(EndChild(child, dir));
        auto at = [&report](const char* key) { return Reported(report, key); };
        ASSERT_EQ(at("folder-writable"), "0");
        EXPECT_EQ(at("open"), "0");
        EXPECT_EQ(at("13105"), "1");
        const std::string text = at("log");
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find("the file cannot be written"), std::string::npos) << text;
        EXPECT_NE(text.find("a read-only open can read it"), std::string::npos) << text;
        EXPECT_EQ(text.find("cannot read the file"), std::string::npos) << text;
        EXPECT_EQ(at("close-13262"), "0");
        EXPECT_EQ(at("read-only"), "1");
    }
}

// Closing a data source writes only what changed. One that changed nothing
// writes nothing, so it closes without a failure also while another program
// holds a write transaction on the file; one whose record changed stores it,
// or reports (13262) that it cannot while the other program holds the file.
TEST(SqliteFileStore, ClosingWritesOnlyWhatChanged)
{
    const std::string path = TempDbPath();
    RemoveDb(path);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 1));
        ASSERT_EQ(tvtest::AddRecord(ds, pt.get()), 1);
    }
    const struct {
        const char* description;  // null: nothing changes
        bool bOtherWrites;        // another connection holds a write transaction
        bool bFails;
    } cases[] = {{nullptr, false, false}, {nullptr, true, false}, {"roads", true, true}, {"roads of 2024", false, false}};
    CString stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.description ? c.description : "(nothing changed)") +
                     (c.bOtherWrites ? ", another program writing" : ""));
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        {
            CTvSqliteDataSource src;
            ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
            auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Points"));
            ASSERT_TRUE(ds && ds->Open());
            EXPECT_EQ(ds->GetObjectCount(), 1);
            if (c.description)
                src.SetDescription(c.description);
            if (c.bOtherWrites) {
                ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            }
            tvtest::ErrorCapture errors;
            src.Close();
            EXPECT_EQ(errors.Has(13262), c.bFails);
            if (c.bOtherWrites)
                sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(other);
        if (c.description && !c.bFails)
            stored = c.description;
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 1UL, CString()));
        EXPECT_EQ(src.GetDescription(), stored);
    }
    RemoveDb(path);
}

// Another program cutting a data source file short while it is open (or a
// disk that cannot read a page, or a share that goes away) fails the read of
// what is gone: the query or the walk through its records posts 13139 and
// the program goes on. Run in a child process, so that a program that would
// die of it fails the test instead of ending it.
TEST(SqliteFileStore, AFileCutShortFailsTheReadAndTheProgramGoesOn)
{
    const std::string path = TempDbPath();
    RemoveDb(path);
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Lines", CElemDatasetInfo::Line, 0, CRect2D(0, 100, 100, 0));
        ASSERT_NE(ds, nullptr);
        ASSERT_TRUE(src.BeginTrans());
        // Long lines: most of each record lies in overflow pages, which
        // opening the data source does not read.
        std::vector<CPoint2D> pts(4000);
        for (int i = 1; i <= 64; ++i) {
            for (size_t k = 0; k < pts.size(); ++k)
                pts[k] = CPoint2D(static_cast<double>(k) / 40.0, i);
            std::unique_ptr<CGeoLine> line(tvtest::MakeLine(pts));
            ASSERT_EQ(tvtest::AddRecord(ds, line.get()), i);
        }
        src.CommitTrans();
    }
    ASSERT_GT(std::filesystem::file_size(path), 2u << 20);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTvSqliteDataSource src;
        auto* ds = src.Open(path.c_str(), 0UL, CString()) ? dynamic_cast<CDatasetVector*>(src.GetDataset("Lines"))
                                                           : nullptr;
        if (!ds || !ds->Open())
            _exit(2);
        // The reads of an analysis: one read transaction, begun by the
        // first query, in which the data source reads on past the cut.
        tv::ReadTransaction reads(ds);
        if (tvtest::FilterIDs(ds, "TvID = 1") != std::vector<long>{1})
            _exit(2);
        if (truncate(path.c_str(), 64 << 10) != 0)
            _exit(2);
        tvtest::ErrorCapture errors;
        long read = 0;
        if (CTvRecordset* rs = ds->Query(CTvQueryDef())) {
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                CElemGeometry* geo = nullptr;
                if (rs->GetGeometry(geo) && geo)
                    ++read;
                delete geo;
            }
            ds->ReleaseRecordset(rs);
        }
        _exit(errors.Has(13139) && read < 64 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    RemoveDb(path);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the program died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    // 0: the read failed with 13139; 4: every record read from a file cut
    // short, or no failure posted.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
