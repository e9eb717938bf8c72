// The engine's sub-datasets of parcels and TINs: made with their parent,
// held outside the dataset list, relinked on reopen by their type, renamed,
// deleted and duplicated with their parent; one gone from the store is
// absent, not fatal.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include "engines/sqlite/TvSqliteInternal.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using tvtest::FilterIDs;
using tvtest::TestEngine;
using IDs = std::vector<long>;

namespace {

// A scratch directory removed with everything in it on destruction. The tests declare it before
// their data sources, so C++ destroys those first and the store file is no longer in use when the
// directory goes.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the generated name over the six X's, so the template must be a writable
        // array and not a pointer to a literal.
        char t[] = "/tmp/tvsubdsXXXXXX";
        m_path = mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    CString File(const char* name) const { return CString((m_path + "/" + name).c_str()); }

private:
    std::string m_path;
};

// Runs SQL on the store file itself, as a program other than the engine.
void RunOnFile(const CString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    // An ASSERT in a helper returns from the helper only; the calling test goes on after it.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path, &db));
    char* err = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err)) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Gives the first column of the first row, or -1 when the SQL cannot be prepared or yields no row.
// A test that expects 0 therefore fails on a broken query instead of passing.
long CountRows(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = static_cast<long>(sqlite3_column_int64(st, 0));
    // Finalizing a null statement does nothing, so a failed prepare needs no branch of its own.
    sqlite3_finalize(st);
    return n;
}

// Null both for a name that is not in the list and for a dataset that is not a vector one, since
// dynamic_cast passes null through.
CDatasetVector* Vector(CTvDataSource& src, const char* name)
{
    return dynamic_cast<CDatasetVector*>(src.GetDataset(name));
}

}  // namespace

TEST(SqliteSubDataset, ParcelsAndTinsOwnTheirSubDatasetsOutsideTheList)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* parcel = tvtest::MakeParcel(engine.Source(), "Lots");
    CDatasetVector* tin = tvtest::MakeTin(engine.Source(), "Terrain");
    ASSERT_NE(parcel, nullptr);
    ASSERT_NE(tin, nullptr);
    // Five datasets exist at this point, the two parents and their three sub-datasets, but the
    // list counts only the parents.
    EXPECT_EQ(2, engine->GetDatasetCount());

    struct Case {
        CDatasetVector* parent;
        int slot;
        int type;
        const char* name;
        long records;
    } cases[] = {
        {parcel, 1, CElemDatasetInfo::Region, "Lots_Part", 6},
        {tin, 1, CElemDatasetInfo::PointZ, "Terrain_Vertex", 4},
        {tin, 2, CElemDatasetInfo::Region, "Terrain_Triangle", 2},
    };
    for (const Case& c : cases) {
        // Slots are numbered 1 and 2: a parcel fills only the first, a TIN has its vertices in 1
        // and its triangles in 2.
        CDatasetVector* sub = c.slot == 1 ? c.parent->GetSubDataset1() : c.parent->GetSubDataset2();
        ASSERT_NE(sub, nullptr) << c.name;
        EXPECT_EQ(c.type, sub->GetType()) << c.name;
        EXPECT_EQ(CString(c.name), sub->GetName());
        EXPECT_EQ(c.parent, sub->GetParentDataset()) << c.name;
        // The nesting is one level deep: a sub-dataset has none of its own.
        EXPECT_EQ(nullptr, sub->GetSubDataset1()) << c.name;
        EXPECT_EQ(c.records, sub->GetObjectCount()) << c.name;
        // The name lookup and the pointer check both go by the list, so a sub-dataset is reached
        // through its parent only.
        EXPECT_EQ(nullptr, engine->GetDataset(c.name));
        EXPECT_FALSE(engine->ValidateDataset(sub));
        // Neither the parts nor the vertices are network nodes.
        CTvFieldInfo info;
        EXPECT_FALSE(sub->GetFieldInfo("TvNodeID", info, 4)) << c.name;
    }
    EXPECT_EQ(nullptr, parcel->GetSubDataset2());
    EXPECT_EQ(nullptr, parcel->GetParentDataset());

    // The name rules look at the list only: a client's dataset may take a
    // sub-dataset's name, and the two never meet.
    EXPECT_TRUE(engine->IsAvailableDatasetName("Lots_Part", nullptr));
    CDatasetVector* same = engine->CreateDatasetVector("Lots_Part", CElemDatasetInfo::Point, 0, CRect2D(0, 1, 1, 0));
    ASSERT_NE(same, nullptr);
    // The counts 0 and 6 show that the two datasets named Lots_Part keep separate records.
    EXPECT_EQ(0, same->GetObjectCount());
    EXPECT_EQ(6, parcel->GetSubDataset1()->GetObjectCount());
    // TvUserID ties a part to its parcel: parts 1 and 2 carry 1, while parts 5 and 6 carry 3 in
    // the duplicate test below.
    EXPECT_EQ(IDs({1, 2}), FilterIDs(parcel->GetSubDataset1(), "TvUserID = 1"));

    // Query kind 3 on the triangles is a general query.
    CTvQueryDef parts;
    parts.m_nQueryType = CTvQueryDef::QueryTinParts;
    EXPECT_EQ(IDs({1, 2}), tvtest::QueryIDs(tin->GetSubDataset2(), parts));

    // CreateDataset makes them as well, and closing the parent closes them.
    CElemDatasetInfo info = *tin->GetDatasetInfo();
    // Only the description is taken from the TIN, not its records, hence the count of 0 below.
    auto* other = dynamic_cast<CDatasetVector*>(engine->CreateDataset("Other", info));
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->GetSubDataset1(), nullptr);
    ASSERT_NE(other->GetSubDataset2(), nullptr);
    EXPECT_EQ(0, other->GetSubDataset2()->GetObjectCount());
    other->Close();
    // Closing keeps the links: the sub-datasets can still be reached through their closed parent,
    // and opening it again opens them.
    EXPECT_EQ(0, other->GetSubDataset1()->IsOpen());
    EXPECT_EQ(0, other->GetSubDataset2()->IsOpen());
    other->Open();
    EXPECT_EQ(1, other->GetSubDataset2()->IsOpen());
}

TEST(SqliteSubDataset, RelinkedOnReopenRenamedAndDeletedWithTheirParent)
{
    TempDir dir;
    const CString path = dir.File("store.tvdb");
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        ASSERT_NE(tvtest::MakeParcel(&src, "Lots"), nullptr);
        ASSERT_NE(tvtest::MakeTin(&src, "Terrain"), nullptr);
        // Renaming before the store is closed makes the reopen below depend on the new names
        // having reached the file.
        ASSERT_TRUE(Vector(src, "Lots")->Rename("Plots"));
        EXPECT_EQ(CString("Plots_Part"), Vector(src, "Plots")->GetSubDataset1()->GetName());
        src.Close();
    }
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 0UL, CString()));
    EXPECT_EQ(2, src.GetDatasetCount());
    CDatasetVector* parcel = Vector(src, "Plots");
    CDatasetVector* tin = Vector(src, "Terrain");
    ASSERT_NE(parcel, nullptr);
    ASSERT_NE(tin, nullptr);
    CDatasetVector* parts = parcel->GetSubDataset1();
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(CString("Plots_Part"), parts->GetName());
    EXPECT_EQ(parcel, parts->GetParentDataset());
    // Opening the data source links the sub-dataset but leaves it closed; it opens with its
    // parent.
    EXPECT_EQ(0, parts->IsOpen());
    ASSERT_TRUE(parcel->Open());
    EXPECT_EQ(1, parts->IsOpen());
    EXPECT_EQ(6, parts->GetObjectCount());
    EXPECT_EQ(CString("B2"), tvtest::FieldText(parts, 4, "Name"));
    ASSERT_NE(tin->GetSubDataset1(), nullptr);
    ASSERT_NE(tin->GetSubDataset2(), nullptr);
    // The types show that the two slots were not swapped when the links were rebuilt.
    EXPECT_EQ(CElemDatasetInfo::PointZ, tin->GetSubDataset1()->GetType());
    EXPECT_EQ(CElemDatasetInfo::Region, tin->GetSubDataset2()->GetType());
    EXPECT_EQ(tin, tin->GetSubDataset2()->GetParentDataset());

    // Deleting the parcel leaves no row, field row or table of its parts.
    const long partsID = parts->GetID();
    const std::string partsTable = "TvDt" + std::to_string(partsID);
    ASSERT_TRUE(src.DeleteDataset("Plots"));
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(src);
    EXPECT_EQ(0, CountRows(db, "SELECT COUNT(*) FROM TvDatasets WHERE DatasetID = " + std::to_string(partsID)));
    EXPECT_EQ(0, CountRows(db, "SELECT COUNT(*) FROM TvFields WHERE DatasetID = " + std::to_string(partsID)));
    // The trailing % also catches indexes and further tables whose names start with the table's.
    // For ID 5 it would match TvDt50 too, so the check suits only a store with few datasets.
    EXPECT_EQ(0, CountRows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '" + partsTable + "%'"));
    // Only Terrain is left at the top level; its own sub-datasets have a non-zero ParentID and are
    // not counted.
    EXPECT_EQ(1, CountRows(db, "SELECT COUNT(*) FROM TvDatasets WHERE ParentID = 0"));
}

TEST(SqliteSubDataset, OneGoneFromTheStoreIsAbsent)
{
    TempDir dir;
    const CString path = dir.File("store.tvdb");
    long vertexID = 0;
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        CDatasetVector* tin = tvtest::MakeTin(&src, "Terrain");
        ASSERT_NE(tin, nullptr);
        ASSERT_NE(tvtest::MakeParcel(&src, "Lots"), nullptr);
        vertexID = tin->GetSubDataset1()->GetID();
        src.Close();
    }
    // The TIN's vertices and the parcel's parts go behind the engine's back.
    const std::string id = std::to_string(vertexID);
    // Two degrees of loss: the vertices lose their table, field rows and dataset row, while the
    // parts lose only their dataset row, so their table and field rows stay behind.
    RunOnFile(path, "DROP TABLE TvDt" + id + "; DELETE FROM TvFields WHERE DatasetID = " + id +
                        "; DELETE FROM TvDatasets WHERE DatasetID = " + id +
                        "; DELETE FROM TvDatasets WHERE ParentID = (SELECT DatasetID FROM TvDatasets WHERE Name = "
                        "'Lots')");
    CTvSqliteDataSource src;
    ASSERT_TRUE(src.Open(path, 0UL, CString()));
    CDatasetVector* tin = Vector(src, "Terrain");
    CDatasetVector* parcel = Vector(src, "Lots");
    ASSERT_NE(tin, nullptr);
    ASSERT_NE(parcel, nullptr);
    EXPECT_EQ(nullptr, tin->GetSubDataset1());
    // The triangles stay in slot 2; they do not move up into the empty first slot.
    ASSERT_NE(nullptr, tin->GetSubDataset2());
    EXPECT_EQ(CElemDatasetInfo::Region, tin->GetSubDataset2()->GetType());
    EXPECT_EQ(nullptr, parcel->GetSubDataset1());
    ASSERT_TRUE(tin->Open());
    EXPECT_EQ(2, tin->GetSubDataset2()->GetObjectCount());
    // Copy, release, rename and delete go on without them.
    CTvSqliteDataSource other;
    ASSERT_TRUE(other.Create(":memory:", 0, CString()));
    auto* copy = dynamic_cast<CDatasetVector*>(other.CopyDataset(tin, "Terrain", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(2, copy->GetSubDataset2()->GetObjectCount());
    // The copy gets a vertex sub-dataset although the source has none; it is simply empty.
    EXPECT_EQ(0, copy->GetSubDataset1()->GetObjectCount());
    // Leaves a recordset open, so that the release below has something to let go while one
    // sub-dataset is null.
    ASSERT_NE(nullptr, tin->Query(CTvQueryDef()));
    tin->ReleaseAllRecordsets();
    EXPECT_EQ(0, tin->GetRecordsetCount());
    ASSERT_TRUE(parcel->Rename("Plots"));
    EXPECT_TRUE(src.DeleteDataset("Plots"));
}

TEST(SqliteSubDataset, ADuplicateCopiesEverySubDataset)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    ASSERT_NE(tvtest::MakeParcel(engine.Source(), "Lots"), nullptr);
    ASSERT_NE(tvtest::MakeTin(engine.Source(), "Terrain"), nullptr);
    const auto enc = static_cast<CElemDataEnc::encType>(0);
    auto* lots = dynamic_cast<CDatasetVector*>(engine->DuplicateDataset(engine.Dataset("Lots"), "Lots2", 0, enc));
    auto* tin = dynamic_cast<CDatasetVector*>(engine->DuplicateDataset(engine.Dataset("Terrain"), "T2", 0, enc));
    ASSERT_NE(lots, nullptr);
    ASSERT_NE(tin, nullptr);
    ASSERT_NE(lots->GetSubDataset1(), nullptr);
    // The name is built from the duplicate's own name, Lots2 plus _Part, not copied from the
    // source.
    EXPECT_EQ(CString("Lots2_Part"), lots->GetSubDataset1()->GetName());
    EXPECT_EQ(6, lots->GetSubDataset1()->GetObjectCount());
    // Parts 5 and 6 keep both their IDs and their link to parcel 3, which the count alone would
    // not show.
    EXPECT_EQ(IDs({5, 6}), FilterIDs(lots->GetSubDataset1(), "TvUserID = 3"));
    ASSERT_NE(tin->GetSubDataset1(), nullptr);
    ASSERT_NE(tin->GetSubDataset2(), nullptr);
    EXPECT_EQ(4, tin->GetSubDataset1()->GetObjectCount());
    EXPECT_EQ(2, tin->GetSubDataset2()->GetObjectCount());
    EXPECT_EQ(CString("V3"), tvtest::FieldText(tin->GetSubDataset1(), 3, "Name"));
}
