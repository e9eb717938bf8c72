// Names stored in a data source file that the name rules refuse (written by
// an older version, or by another program): the file opens, each such name
// is logged, and its dataset and field stay readable by that name.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string TempDbPath() { return "/tmp/tvstorednames_" + std::to_string(getpid()) + ".tvdb"; }

void RemoveDb(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
}

std::string QuotedIdentifier(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// Renames behind the engine's back, as an older writer would have stored
// the names: the catalogue rows and, for a field, the table's column.
class RawFile {
public:
    explicit RawFile(const std::string& path) { m_ok = sqlite3_open(path.c_str(), &m_db) == SQLITE_OK; }
    ~RawFile() { sqlite3_close(m_db); }
    bool Ok() const { return m_ok; }

    bool RenameDataset(const std::string& from, const std::string& to)
    {
        return Run("UPDATE TvDatasets SET Name = ?1 WHERE Name = ?2", {to, from});
    }

    bool RenameField(const std::string& dataset, const std::string& from, const std::string& to)
    {
        std::string table, id;
        {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(m_db, "SELECT TableName, DatasetID FROM TvDatasets WHERE Name = ?1", -1, &st,
                               nullptr);
            sqlite3_bind_text(st, 1, dataset.data(), static_cast<int>(dataset.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) {
                table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                id = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            }
            sqlite3_finalize(st);
        }
        if (table.empty())
            return false;
        const std::string alter = "ALTER TABLE " + QuotedIdentifier(table) + " RENAME COLUMN " +
                                  QuotedIdentifier(from) + " TO " + QuotedIdentifier(to);
        return sqlite3_exec(m_db, alter.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
               Run("UPDATE TvFields SET Name = ?1 WHERE DatasetID = ?2 AND Name = ?3", {to, id, from});
    }

private:
    bool Run(const char* sql, const std::vector<std::string>& args)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
            return false;
        for (size_t i = 0; i < args.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()),
                              SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(m_db) == 1;
        sqlite3_finalize(st);
        return ok;
    }
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};

void AddTextField(CDatasetVector* ds, const char* name)
{
    CTvFieldInfo f;
    f.m_strName = name;
    f.m_nType = dbText;
    f.m_lSize = 40;
    ASSERT_TRUE(ds->CreateField(f)) << name;
}

// One record with its texts, field by field.
void AddRecordWithTexts(CDatasetVector* ds, CElemGeometry* geo,
                        const std::vector<std::pair<const char*, const char*>>& texts)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    ASSERT_GE(rs->AddNew(geo, 0), 1);
    for (const auto& t : texts)
        ASSERT_TRUE(rs->SetFieldValue(t.first, COleVariant(t.second))) << t.first;
    ASSERT_TRUE(rs->Update());
    ds->ReleaseRecordset(rs);
}

// The log items of stored names that the rules refuse.
std::vector<std::string> RefusedNameItems(const tvtest::LogCapture& log)
{
    std::vector<std::string> texts;
    for (const auto& item : log.Items())
        if (item.id == IDS_TVSQLITE_NAME_REFUSED) {
            EXPECT_EQ(item.level, 4);
            EXPECT_EQ(item.unit, CString("TvSqliteDataSource"));
            texts.push_back(item.text.GetString());
        }
    return texts;
}

bool HasItem(const std::vector<std::string>& items, const std::string& part)
{
    return std::any_of(items.begin(), items.end(),
                       [&part](const std::string& t) { return t.find(part) != std::string::npos; });
}

// A file with names of every kind: fine ones, engine-made ones (system
// fields, sub-datasets, a sub-dataset name beyond 30 bytes), and, after the
// renames behind the engine's back, names that are no GBK text and
// reserved words.
TEST(SqliteStoredNames, RefusedNamesAreLoggedAndStayReadable)
{
    const std::string path = TempDbPath();
    RemoveDb(path);
    const CString parcelName('P', 26);  // its part dataset "<name>_Part" takes 31 bytes
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        CDatasetVector* roads = src.CreateDatasetVector("Roads", CElemDatasetInfo::Point, 0, CRect2D());
        ASSERT_NE(roads, nullptr);
        AddTextField(roads, "Kind");
        AddTextField(roads, "Memo");
        AddTextField(roads, "名称");
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(1, 2));
        AddRecordWithTexts(roads, pt.get(), {{"Kind", "highway"}, {"Memo", "note"}});
        CDatasetVector* net = src.CreateDatasetVector("Net", CElemDatasetInfo::Network, 0, CRect2D());
        ASSERT_NE(net, nullptr);
        AddTextField(net->GetNodeDataset(), "Kind");
        CDatasetVector* old = src.CreateDatasetVector("OldTable", CElemDatasetInfo::Tabular, 0, CRect2D());
        ASSERT_NE(old, nullptr);
        AddTextField(old, "Sz");
        ASSERT_NE(src.CreateDatasetVector("道路", CElemDatasetInfo::Line, 0, CRect2D()), nullptr);
        ASSERT_NE(tvtest::MakeParcel(&src, parcelName.GetString()), nullptr);
    }
    {
        // Names the engine wrote itself are never reported.
        tvtest::LogCapture log;
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
        EXPECT_TRUE(RefusedNameItems(log).empty());
    }
    {
        RawFile raw(path);
        ASSERT_TRUE(raw.Ok());
        ASSERT_TRUE(raw.RenameField("Roads", "Kind", "K\xFF OR 1=1 OR K"));
        ASSERT_TRUE(raw.RenameField("Roads", "Memo", "x\xFF\"; DROP TABLE T; --"));
        ASSERT_TRUE(raw.RenameDataset("Roads", "ab\xFF cd"));
        ASSERT_TRUE(raw.RenameField("Net_Node", "Kind", "N\x81"));
        ASSERT_TRUE(raw.RenameField("OldTable", "Sz", "Size"));
        ASSERT_TRUE(raw.RenameDataset("OldTable", "select"));
    }

    tvtest::LogCapture log;
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path.c_str(), 0UL, CString()));
    EXPECT_EQ(src.GetDatasetCount(), 5);
    const std::vector<std::string> items = RefusedNameItems(log);
    EXPECT_EQ(items.size(), 6u);
    // Each item names the name (bytes that are no GBK text as \xNN) and the
    // rule's message.
    EXPECT_TRUE(HasItem(items, "dataset \"ab\\xFF cd\": 13115"));
    EXPECT_TRUE(HasItem(items, "field \"K\\xFF OR 1=1 OR K\" of dataset \"ab\\xFF cd\": 13115"));
    EXPECT_TRUE(HasItem(items, "field \"x\\xFF\\x22; DROP TABLE T; --\" of dataset \"ab\\xFF cd\": 13115"));
    EXPECT_TRUE(HasItem(items, "field \"N\\x81\" of dataset \"Net_Node\": 13115"));
    EXPECT_TRUE(HasItem(items, "dataset \"select\": 13260"));
    EXPECT_TRUE(HasItem(items, "field \"Size\" of dataset \"select\": 13260"));
    EXPECT_FALSE(HasItem(items, "_Part"));
    EXPECT_FALSE(HasItem(items, "field \"名称\""));
    EXPECT_FALSE(HasItem(items, "field \"Tv"));  // system fields
    for (const std::string& t : items)
        EXPECT_EQ(t.find("\xFF"), std::string::npos) << t;

    // The records are read under the stored names.
    auto* roads = dynamic_cast<CDatasetVector*>(src.GetDataset("ab\xFF cd"));
    ASSERT_NE(roads, nullptr);
    ASSERT_TRUE(roads->Open());
    EXPECT_EQ(roads->GetObjectCount(), 1);
    EXPECT_EQ(tvtest::FieldText(roads, 1, "K\xFF OR 1=1 OR K"), CString("highway"));
    EXPECT_EQ(tvtest::FieldText(roads, 1, "x\xFF\"; DROP TABLE T; --"), CString("note"));
    auto* old = dynamic_cast<CDatasetVector*>(src.GetDataset("SELECT"));
    ASSERT_NE(old, nullptr);
    CTvFieldInfo info;
    EXPECT_TRUE(old->GetFieldInfo("Size", info, 0));
    src.Close();
    RemoveDb(path);
}

}  // namespace
