// Stored bytes the engine did not write itself: record IDs beyond the
// library's 32-bit range and values that do not fit their field's type,
// put into a data source file behind the engine's back.
#include "engines/sqlite/TvSqliteDatasetRaster.h"
#include "support/TvTestEngine.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class StoredValues : public ::testing::Test {
protected:
    // The files the cases start from are written once per suite into a
    // folder of their own; each case damages a fresh copy.
    static void SetUpTestSuite()
    {
        char t[] = "/tmp/tvstoredXXXXXX";
        s_templates = mkdtemp(t);
        WritePoints(CString((s_templates + "/points.tvdb").c_str()));
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(s_templates);
        s_templates.clear();
    }

    // A file with one point dataset holding records 1 and 2 and a field of
    // each numeric type.
    static void WritePoints(const CString& path)
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        CDatasetVector* ds = src.CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        for (const auto& f : kFields)
            ASSERT_TRUE(ds->CreateField(f.name, f.type, f.size, 0)) << f.name;
        std::unique_ptr<CGeoPoint> a(tvtest::MakePoint(1, 2)), b(tvtest::MakePoint(3, 4));
        ASSERT_EQ(tvtest::AddRecord(ds, a.get()), 1);
        ASSERT_EQ(tvtest::AddRecord(ds, b.get()), 2);
        src.Close();
    }

    // A fresh copy of the suite's file of that name in a folder of its own.
    void Copy(const char* name)
    {
        char t[] = "/tmp/tvstoredXXXXXX";
        m_dirs.push_back(mkdtemp(t));
        m_path = CString((m_dirs.back() + "/s.tvdb").c_str());
        std::filesystem::copy_file(s_templates + "/" + name, m_path.GetString());
    }
    // A fresh file with the point dataset.
    void Make() { Copy("points.tvdb"); }
    void TearDown() override
    {
        for (const std::string& d : m_dirs)
            std::filesystem::remove_all(d);
    }

    // Runs SQL on the closed file; {table} stands for the dataset's table.
    void Raw(std::string sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.GetString(), &db), SQLITE_OK);
        std::string table;
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT TableName FROM TvDatasets WHERE Name = 'Points'", -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        for (size_t at; (at = sql.find("{table}")) != std::string::npos;)
            sql.replace(at, 7, "\"" + table + "\"");
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
        sqlite3_free(err);
        sqlite3_close(db);
    }

    CDatasetVector* OpenPoints(CTvSqliteDataSource& src)
    {
        if (!src.Open(m_path, 0UL, CString()))
            return nullptr;
        auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Points"));
        if (ds)
            ds->Open();
        return ds;
    }

    struct Field {
        const char* name;
        short type;
        long size;
    };
    static constexpr Field kFields[] = {{"B", dbBoolean, 1}, {"Y", dbByte, 1},     {"I", dbInteger, 2},
                                        {"L", dbLong, 4},    {"C", dbCurrency, 8}, {"S", dbSingle, 4},
                                        {"D", dbDouble, 8},  {"T", dbDate, 8}};

    static inline std::string s_templates;
    std::vector<std::string> m_dirs;
    CString m_path;
};

TEST_F(StoredValues, AnIDBeyondThe32BitRangeRefusesTheOpen)
{
    const char* cases[] = {
        "UPDATE {table} SET TvID = 9223372036854775807 WHERE TvID = 2",
        "UPDATE {table} SET TvID = 2147483648 WHERE TvID = 2",
        "UPDATE {table} SET TvID = -9223372036854775808 WHERE TvID = 2",
        "UPDATE TvDatasets SET NextID = 9223372036854775807 WHERE Name = 'Points'",
        "UPDATE TvDatasets SET NextID = 2147483649 WHERE Name = 'Points'",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        Make();
        Raw(sql);
        tvtest::ErrorCapture errors;
        CTvSqliteDataSource src;
        EXPECT_FALSE(src.Open(m_path, 0UL, CString()));
        EXPECT_TRUE(errors.Has(13104));
    }
}

TEST_F(StoredValues, TheLast32BitIDIsHandedOutOnceAndThenAppendsFail)
{
    for (const char* sql : {"UPDATE TvDatasets SET NextID = 2147483647 WHERE Name = 'Points'",
                            "UPDATE {table} SET TvID = 2147483646 WHERE TvID = 2"}) {
        SCOPED_TRACE(sql);
        Make();
        Raw(sql);
        {
            CTvSqliteDataSource src;
            CDatasetVector* ds = OpenPoints(src);
            ASSERT_NE(ds, nullptr);
            std::unique_ptr<CGeoPoint> p(tvtest::MakePoint(5, 5));
            EXPECT_EQ(tvtest::AddRecord(ds, p.get()), 2147483647L);
            tvtest::ErrorCapture errors;
            EXPECT_EQ(tvtest::AddRecord(ds, p.get()), -1);
            EXPECT_TRUE(errors.Has(13262));
            src.Close();
        }
        // The full dataset opens again, keeps refusing new records and has
        // no two records with one ID.
        CTvSqliteDataSource src;
        CDatasetVector* ds = OpenPoints(src);
        ASSERT_NE(ds, nullptr);
        std::unique_ptr<CGeoPoint> p(tvtest::MakePoint(6, 6));
        EXPECT_EQ(tvtest::AddRecord(ds, p.get()), -1);
        const std::vector<long> ids = tvtest::QueryIDs(ds, CTvQueryDef());
        EXPECT_EQ(ids.size(), 3u);
        EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).size(), ids.size());
        EXPECT_EQ(ids.back(), 2147483647L);
    }
}

TEST_F(StoredValues, AValueThatDoesNotFitItsFieldIsAFailedRead)
{
    struct Case {
        const char* field;
        const char* stored;  // SQL literal written into record 1
    };
    const Case bad[] = {
        {"L", "1e308"}, {"L", "9e999"}, {"L", "-9e999"}, {"L", "'1e400'"}, {"L", "9223372036854775807"},
        {"L", "2147483648"}, {"I", "70000"}, {"I", "-1e10"}, {"Y", "256"}, {"Y", "-1"}, {"Y", "1e300"},
        {"B", "0.0/0.0"}, {"C", "1e300"}, {"C", "9e999"}, {"S", "1e300"}, {"T", "1e300"}, {"T", "9e999"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.stored);
        Make();
        Raw(std::string("UPDATE {table} SET \"") + c.field + "\" = " + c.stored + " WHERE TvID = 1");
        CTvSqliteDataSource src;
        CDatasetVector* ds = OpenPoints(src);
        ASSERT_NE(ds, nullptr);
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        ASSERT_NE(rs, nullptr);
        COleVariant v;
        tvtest::ErrorCapture errors;
        const int got = rs->GetFieldValue(c.field, v);
        // Either refused or read as null; never a made-up number.
        if (got) {
            EXPECT_EQ(v.vt, VT_NULL);
        } else {
            EXPECT_TRUE(errors.Has(13265));
        }
        ds->ReleaseRecordset(rs);
    }
}

TEST_F(StoredValues, ValuesThatFitAreReadAsBefore)
{
    struct Case {
        const char* field;
        const char* stored;
        double expected;
    };
    const Case good[] = {
        {"L", "2147483647", 2147483647.0}, {"L", "-2147483648", -2147483648.0}, {"L", "3.9", 3.0},
        {"L", "-3.9", -3.0},               {"I", "-32768", -32768.0},           {"Y", "255", 255.0},
        {"B", "2.5", -1.0},                {"C", "12.5", 12.5},                 {"S", "9e999", INFINITY},
        {"D", "1e308", 1e308},             {"D", "9e999", INFINITY},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.stored);
        Make();
        Raw(std::string("UPDATE {table} SET \"") + c.field + "\" = " + c.stored + " WHERE TvID = 1");
        CTvSqliteDataSource src;
        CDatasetVector* ds = OpenPoints(src);
        ASSERT_NE(ds, nullptr);
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        ASSERT_NE(rs, nullptr);
        COleVariant v;
        ASSERT_TRUE(rs->GetFieldValue(c.field, v));
        COleVariant d;
        ASSERT_EQ(VariantChangeType(&d, &v, 0, VT_R8), S_OK);
        EXPECT_EQ(d.dblVal, c.expected);
        ds->ReleaseRecordset(rs);
    }
}

TEST_F(StoredValues, StatisticOfAValueThatDoesNotFitIsAFailure)
{
    Make();
    Raw("UPDATE {table} SET \"L\" = 1e308 WHERE TvID = 1");
    CTvSqliteDataSource src;
    CDatasetVector* ds = OpenPoints(src);
    ASSERT_NE(ds, nullptr);
    tvtest::ErrorCapture errors;
    const COleVariant v = ds->Statistic("L", 1);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_TRUE(errors.Has(13139));
}

}  // namespace

// Damaged rows of a raster dataset: a 20 x 17 grid of 16-bit cells with one
// pyramid level, beside the point dataset. A damaged dataset refuses the
// open, as other damage does; nothing recurses or reads blocks of another
// size.
class StoredRaster : public StoredValues {
protected:
    static void SetUpTestSuite()
    {
        StoredValues::SetUpTestSuite();
        const CString path((s_templates + "/grid.tvdb").c_str());
        WritePoints(path);
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path, 0UL, CString()));
        CDatasetRaster* p = tvtest::MakeRaster(&src, "Elev", CElemDatasetInfo::Grid, ipf16Bit, 20, 17, 8,
                                               CElemDataEnc::encGridInt);
        ASSERT_NE(p, nullptr);
        for (unsigned long y = 0; y < 17; ++y)
            for (unsigned long x = 0; x < 20; ++x)
                p->SetShortValue(x, y, static_cast<short>(x + 100 * y));
        ASSERT_TRUE(p->BuildPyramid(1, 0));
        src.Close();
    }

    // A fresh file with the point dataset and the grid.
    void MakeGrid() { Copy("grid.tvdb"); }
};

TEST_F(StoredRaster, ADamagedLevelRowRefusesTheOpen)
{
    const char* cases[] = {
        // Pyramid levels that are no whole number from 1 on.
        "UPDATE TvRasterLevels SET Level = 0.5 WHERE Level = 1",
        "UPDATE TvRasterLevels SET Level = '' WHERE Level = 1",
        "UPDATE TvRasterLevels SET Level = 'x' WHERE Level = 1",
        "UPDATE TvRasterLevels SET Level = -1 WHERE Level = 1",
        // Cell formats the library does not know.
        "UPDATE TvRasterLevels SET PixelFormat = 2 WHERE Level = 0",
        "UPDATE TvRasterLevels SET PixelFormat = 2147483647 WHERE Level = 1",
        "UPDATE TvRasterLevels SET PixelFormat = -9223372036854775808 WHERE Level = 0",
        // Block sizes that do not fit the stored blocks.
        "UPDATE TvRasterLevels SET BlockSize = 2052 WHERE Level = 0",
        "UPDATE TvRasterLevels SET BlockSize = 4096 WHERE Level = 1",
        "UPDATE TvRasterLevels SET BlockSize = 4 WHERE Level = 0",
        "UPDATE TvRasterBlocks SET BlockRow = 7 WHERE BlockRow = 0 AND BlockCol = 0 AND Level = 0",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        MakeGrid();
        Raw(sql);
        tvtest::ErrorCapture errors;
        CTvSqliteDataSource src;
        EXPECT_FALSE(src.Open(m_path, 0UL, CString()));
        EXPECT_TRUE(errors.Has(13105));
    }
    // Undamaged, the same file opens with both datasets.
    MakeGrid();
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(m_path, 0UL, CString()));
    auto* p = dynamic_cast<CDatasetRaster*>(src.GetDataset("Elev"));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->GetPyramidDatasets()->GetSize());
    EXPECT_EQ(static_cast<short>(19 + 1600), p->GetShortValue(19, 16));
}

TEST_F(StoredRaster, ABlockThatCannotBeDecodedIsReadOnce)
{
    MakeGrid();
    Raw("UPDATE TvRasterBlocks SET Data = x'0102030405' WHERE Level = 0 AND BlockRow = 0 AND BlockCol = 0");
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(m_path, 0UL, CString()));
    auto* p = dynamic_cast<CTvSqliteDatasetRaster*>(src.GetDataset("Elev"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->Open());
    p->ClearCounts();
    tvtest::ErrorCapture errors;
    // The damaged block's cells read as no-value; the other blocks as written.
    for (int pass = 0; pass < 3; ++pass)
        for (unsigned long y = 0; y < 8; ++y)
            for (unsigned long x = 0; x < 8; ++x)
                EXPECT_EQ(static_cast<double>(p->GetNoValue()), p->GetValue(x, y));
    EXPECT_EQ(static_cast<short>(19 + 1600), p->GetShortValue(19, 16));
    EXPECT_TRUE(errors.Has(13259));
    // One load of the damaged block, one of the good one.
    EXPECT_EQ(2, p->GetLoadCount());
}
