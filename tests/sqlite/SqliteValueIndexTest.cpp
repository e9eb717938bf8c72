// The index the engine makes for a field that queries look up by value: the
// dataset lists it among its attribute indexes (after the query that made
// it, after a reopen and after a rollback), DropIndex removes it for good in
// the session, and it goes from the list with its field. Making it never
// waits for another connection that writes the file: the query that would
// make it goes on without it, and a later query makes it.
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestStoredNames.h"

#include <sqlite3.h>

#include <string>

using tvtest::ErrorCapture;
using tvtest::FileEngine;

namespace {

using IDs = std::vector<long>;

// A table "Groups" of 1200 records (enough to be indexed): Name "N<i % 300>",
// Value i % 300, so that each value selects 4 records.
CDatasetVector* MakeGroups(FileEngine& engine)
{
    CDatasetVector* ds = engine->CreateDatasetVector("Groups", CElemDatasetInfo::Tabular, 0, CRect2D());
    if (!ds || !ds->CreateField("Name", dbText, 20, 0) || !ds->CreateField("Value", dbLong, 4, 0))
        return nullptr;
    if (engine->BeginTrans() != 1)
        return nullptr;
    bool ok = true;
    for (long i = 0; i < 1200 && ok; ++i) {
        long value = i % 300;
        const std::string name = "N" + std::to_string(value);
        ok = tvtest::AddRecord(ds, nullptr, name.c_str(), &value) > 0;
    }
    engine->CommitTrans();
    return ok ? ds : nullptr;
}

// The name of the index a field of the dataset gets.
CString ValueIndexName(CDatasetVector* ds, const char* pszField)
{
    CString name;
    name.Format("TvDt%ld_by_%s", ds->GetID(), pszField);
    return name;
}

// Whether the file holds an index of that name, as the engine's connection
// reads the schema.
bool StoredIndex(FileEngine& engine, const CString& strName)
{
    tv::sqlite::Statement st(tv::sqlite::SourceInternals::GetDb(*engine.Source()),
                             "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1");
    st.BindText(1, strName);
    return st.Step() == SQLITE_ROW;
}

// Two queries of the field by value: the second decides on its index.
void LookUpTwice(CDatasetVector* ds, const char* pszField)
{
    const std::string field = pszField;
    for (const char* value : {"250", "251"}) {
        const std::string filter = field == "Name" ? field + " = 'N" + value + "'" : field + " = " + value;
        EXPECT_EQ(tvtest::FilterIDs(ds, filter.c_str()).size(), 4u) << filter;
    }
}

// The names of the dataset's attribute indexes, and the field list of each.
std::vector<std::string> Listed(CDatasetVector* ds)
{
    std::vector<std::string> out;
    for (int i = 0; i < ds->GetIndexCount(); ++i) {
        CTvIndexInfo info;
        EXPECT_TRUE(ds->GetIndexInfo(i, info));
        std::string entry = info.m_strName.Str() + ":";
        for (int k = 0; k < info.m_aFields.GetSize(); ++k)
            entry += (k ? "," : "") + info.m_aFields[k].Str();
        out.push_back(entry);
    }
    return out;
}

std::string Entry(CDatasetVector* ds, const char* pszField)
{
    return ValueIndexName(ds, pszField).Str() + ":" + pszField;
}

TEST(SqliteValueIndex, TheDatasetListsItsValueIndexes)
{
    FileEngine engine;
    CDatasetVector* ds = MakeGroups(engine);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetIndexCount(), 0);
    LookUpTwice(ds, "Value");
    ASSERT_TRUE(StoredIndex(engine, ValueIndexName(ds, "Value")));
    EXPECT_EQ(Listed(ds), std::vector<std::string>{Entry(ds, "Value")});
    CTvIndexInfo info;
    ASSERT_TRUE(ds->GetIndexInfoByFieldName(info, "value"));
    EXPECT_EQ(info.m_strName, ValueIndexName(ds, "Value"));
    EXPECT_EQ(ds->RefreshIndexInfos(), 1);
    EXPECT_EQ(Listed(ds), std::vector<std::string>{Entry(ds, "Value")});

    // Read back with the dataset, read-write and read-only.
    LookUpTwice(ds, "Name");
    const std::vector<std::string> both{Entry(ds, "Value"), Entry(ds, "Name")};
    EXPECT_EQ(Listed(ds), both);
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(Listed(engine.Dataset("Groups")), both);
    ASSERT_TRUE(engine.Reopen(true));
    EXPECT_EQ(Listed(engine.Dataset("Groups")), both);

    // The index of a deleted field goes from the list with it.
    ASSERT_TRUE(engine.Reopen());
    ds = engine.Dataset("Groups");
    ASSERT_TRUE(ds->Open());
    ASSERT_TRUE(ds->DeleteField("Name"));
    EXPECT_EQ(Listed(ds), std::vector<std::string>{Entry(ds, "Value")});
    EXPECT_FALSE(StoredIndex(engine, ValueIndexName(ds, "Name")));
}

TEST(SqliteValueIndex, DropIndexRemovesIt)
{
    FileEngine engine;
    CDatasetVector* ds = MakeGroups(engine);
    ASSERT_NE(ds, nullptr);
    LookUpTwice(ds, "Value");
    const CString name = ValueIndexName(ds, "Value");
    ASSERT_TRUE(StoredIndex(engine, name));

    // A name the dataset does not list drops nothing.
    ErrorCapture errors;
    EXPECT_EQ(ds->DropIndex("TvDt999_by_Value"), 0);
    EXPECT_EQ(ds->DropIndex(""), 0);
    EXPECT_TRUE(StoredIndex(engine, name));
    EXPECT_EQ(ds->GetIndexCount(), 1);

    // A drop that is rolled back leaves it listed.
    ASSERT_EQ(engine->BeginTrans(), 1);
    ASSERT_EQ(ds->DropIndex(name), 1);
    EXPECT_EQ(ds->GetIndexCount(), 0);
    engine->Rollback();
    ds = engine.Dataset("Groups");
    EXPECT_TRUE(StoredIndex(engine, name));
    EXPECT_EQ(Listed(ds), std::vector<std::string>{Entry(ds, "Value")});

    // A drop that fails too.
    tvtest::FailOperation(*engine.Source(), "DropIndex", 1);
    EXPECT_EQ(ds->DropIndex(name), 0);
    EXPECT_TRUE(errors.Has(13262));
    EXPECT_TRUE(StoredIndex(engine, name));
    EXPECT_EQ(ds->GetIndexCount(), 1);

    // Case ignored, as for every name. The queries that follow read the
    // table: the dropped index is not made again while the file stays open.
    EXPECT_EQ(ds->DropIndex(CString("tvdt") + name.Mid(4)), 1);
    EXPECT_FALSE(StoredIndex(engine, name));
    EXPECT_EQ(ds->GetIndexCount(), 0);
    LookUpTwice(ds, "Value");
    LookUpTwice(ds, "Value");
    EXPECT_FALSE(StoredIndex(engine, name));
    EXPECT_EQ(ds->GetIndexCount(), 0);
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(engine.Dataset("Groups")->GetIndexCount(), 0);

    // A read-only data source keeps it.
    ds = engine.Dataset("Groups");
    ASSERT_TRUE(ds->Open());
    LookUpTwice(ds, "Value");
    ASSERT_TRUE(StoredIndex(engine, name));
    ASSERT_TRUE(engine.Reopen(true));
    ds = engine.Dataset("Groups");
    ASSERT_TRUE(ds->Open());
    EXPECT_EQ(ds->DropIndex(name), 0);
    EXPECT_TRUE(errors.Has(13109));
    EXPECT_EQ(ds->GetIndexCount(), 1);
    EXPECT_TRUE(StoredIndex(engine, name));
}

// A second connection to the file, as another program holds it.
class OtherWriter {
public:
    explicit OtherWriter(FileEngine& engine)
    {
        const char* path = sqlite3_db_filename(tv::sqlite::SourceInternals::GetDb(*engine.Source()), "main");
        m_ok = path && sqlite3_open(path, &m_db) == SQLITE_OK;
    }
    ~OtherWriter() { sqlite3_close(m_db); }
    bool Run(const char* sql) { return m_ok && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};

TEST(SqliteValueIndex, AWriterElsewhereDoesNotHoldTheQueryUp)
{
    FileEngine engine;
    CDatasetVector* ds = MakeGroups(engine);
    ASSERT_NE(ds, nullptr);
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(*engine.Source());
    auto busyTimeout = [db]() {
        tv::sqlite::Statement st(db, "PRAGMA busy_timeout");
        return st.Step() == SQLITE_ROW ? st.ColumnInt(0) : -1;
    };
    const int64_t wait = busyTimeout();

    OtherWriter other(engine);
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    // The queries answer while the file is held; the one that would make the
    // index goes on without it (it could not have waited and then made it).
    LookUpTwice(ds, "Value");
    EXPECT_FALSE(StoredIndex(engine, ValueIndexName(ds, "Value")));
    EXPECT_EQ(ds->GetIndexCount(), 0);
    // The engine's other statements still wait as long as before.
    EXPECT_EQ(busyTimeout(), wait);
    ASSERT_TRUE(other.Run("COMMIT"));

    // Once the file is free, the next query by value makes it.
    EXPECT_EQ(tvtest::FilterIDs(ds, "Value = 7").size(), 4u);
    EXPECT_TRUE(StoredIndex(engine, ValueIndexName(ds, "Value")));
    EXPECT_EQ(Listed(ds), std::vector<std::string>{Entry(ds, "Value")});
}

}  // namespace
