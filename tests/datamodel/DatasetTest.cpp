// The dataset base and the dataset list, driven through the reference
// engine: type codes and their predicates, version-table names, the
// accessors and setters of the info record, and the list's ownership.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <functional>
#include <memory>
#include <vector>

using tvtest::TestEngine;

namespace {

TEST(Dataset, TypeCodesAndTheirPredicates)
{
    // Valid and vector are separate answers: code 2 is invalid and still counts as vector, because
    // in this table the codes that do not are 81 to 85 and 99. A dimension of -1 means that the
    // type has none, as for 0 or 149.
    struct Case {
        int code;
        int valid, vector;
        long dimension;
    } cases[] = {
        {0, 1, 1, -1},   {1, 1, 1, 0},    {3, 1, 1, 1},     {4, 1, 1, 1},    {5, 1, 1, 2},    {6, 1, 1, 2},
        {7, 1, 1, -1},   {33, 1, 1, 1},   {35, 1, 1, 1},    {81, 1, 0, -1},  {82, 1, 0, -1},  {83, 1, 0, -1},
        {84, 1, 0, -1},  {85, 1, 0, -1},  {101, 1, 1, 0},   {103, 1, 1, 1},  {105, 1, 1, 2},  {107, 1, 1, -1},
        {137, 1, 1, -1}, {139, 1, 1, 2},  {149, 1, 1, -1},  {2, 0, 1, -1},   {8, 0, 1, -1},   {80, 0, 1, -1},
        {99, 0, 0, -1},  {100, 0, 1, -1}, {-1, 0, 1, -1},   {150, 0, 1, -1},
    };
    TestEngine engine;
    // This is the live record of the engine's dataset, so every type written in the loop changes
    // the dataset itself.
    CElemDatasetInfo* info = engine.points->GetDatasetInfo();
    for (const Case& c : cases) {
        EXPECT_EQ(CTvDataset::IsValidDatasetType(c.code), c.valid) << c.code;
        EXPECT_EQ(CTvDataset::IsVectorType(c.code), c.vector) << c.code;
        EXPECT_EQ(CTvDataset::DimensionOfType(c.code), c.dimension) << c.code;
        // The same answers through a dataset whose record carries the code
        // (a code the record's type can hold).
        if (c.code < 0)
            continue;
        info->SetType(static_cast<CElemDatasetInfo::Type>(c.code));
        EXPECT_EQ(engine.points->GetType(), c.code);
        EXPECT_EQ(engine.points->IsVector(), c.vector) << c.code;
        // The qualified call skips virtual dispatch, so the base class answers even where the
        // vector class has its own version.
        EXPECT_EQ(engine.points->CTvDataset::GetDimension(), c.dimension) << c.code;
    }
    // Puts the record back before the engine goes, so that its teardown meets a point dataset with
    // no change marked.
    info->SetType(CElemDatasetInfo::Point);
    info->SetModifiedFlag(0);
}

TEST(Dataset, VersionTableNames)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    ds->SetID(12);
    // The name is built from the family, the version and the dataset ID: V, 3 and 12 give
    // "Tv_V_3_12". The three table names below put a letter where the version stands.
    EXPECT_EQ(ds->GetDVViewName(3), CString("Tv_V_3_12"));
    EXPECT_EQ(ds->GetDVDTabName(), CString("Tv_V_D_12"));
    EXPECT_EQ(ds->GetDVATabName(), CString("Tv_V_A_12"));
    EXPECT_EQ(ds->GetDVCTabName(), CString("Tv_V_C_12"));

    // Raster codes 81, 83 and 84 use the R family, and 139 uses V. Codes 82 and 85 have no version
    // tables and must give empty names, not names with a part missing.
    struct Case {
        int type;
        const char* view;
        const char* data;
    } cases[] = {{83, "Tv_R_3_7", "Tv_R_D_7"}, {81, "Tv_R_3_7", "Tv_R_D_7"}, {84, "Tv_R_3_7", "Tv_R_D_7"},
                 {82, "", ""},                 {85, "", ""},                 {139, "Tv_V_3_7", "Tv_V_D_7"}};
    // The dataset belongs to the engine, so its ID is kept here and put back together with its
    // type after the loop.
    const int id = engine.lines->GetID();
    engine.lines->SetID(7);
    for (const Case& c : cases) {
        engine.lines->GetDatasetInfo()->SetType(static_cast<CElemDatasetInfo::Type>(c.type));
        EXPECT_EQ(engine.lines->GetDVViewName(3), CString(c.view)) << c.type;
        EXPECT_EQ(engine.lines->GetDVDTabName(), CString(c.data)) << c.type;
        // The A and C names must exist exactly when the D name does; their text is not checked
        // here.
        EXPECT_EQ(engine.lines->GetDVATabName().IsEmpty(), CString(c.data).IsEmpty());
        EXPECT_EQ(engine.lines->GetDVCTabName().IsEmpty(), CString(c.data).IsEmpty());
    }
    engine.lines->GetDatasetInfo()->SetType(CElemDatasetInfo::Line);
    engine.lines->SetID(id);
}

TEST(Dataset, AccessorsAndTheModifiedFlag)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    ds->SaveInfo();
    EXPECT_EQ(ds->GetDataSource(), engine.Source());
    EXPECT_EQ(ds->GetTableName(), CString("Points"));  // no table name of its own: the name
    ds->SetTableName("Physical");
    EXPECT_EQ(ds->GetTableName(), CString("Physical"));
    EXPECT_EQ(ds->GetMiniatureDtName(), CString("Lib_Physical"));
    ds->SetTableName(CString());
    // This name uses the stored table name without falling back to the dataset name, so clearing
    // it leaves the bare prefix, while GetTableName returns "Points" again.
    EXPECT_EQ(ds->GetMiniatureDtName(), CString("Lib_"));
    EXPECT_EQ(ds->GetTableName(), CString("Points"));

    struct Setter {
        const char* label;
        std::function<void()> set;
        // Tells whether the setter must raise the modified flag. The two option calls must not, so
        // a change of options alone does not mark the record as modified.
        bool marks;
    } setters[] = {
        {"description", [&] { ds->SetDescription("d"); }, true},
        {"zipped", [&] { ds->SetZippedFlag(1); }, true},
        {"charset", [&] { ds->SetCharset(1); }, true},
        {"bounds", [&] { ds->SetBounds(CRect2D(0, 1, 1, 0)); }, true},
        {"min z", [&] { ds->SetMinZ(-1); }, true},
        {"max z", [&] { ds->SetMaxZ(9); }, true},
        {"options", [&] { ds->SetOptions(0x40); }, false},
        {"register", [&] { ds->RegisterOption(0x80); }, false},
    };
    for (const Setter& s : setters) {
        // Cleared before each setter, or the mark of an earlier one would make a later one pass or
        // fail wrongly.
        ds->SetModifiedFlag(0);
        s.set();
        EXPECT_EQ(ds->IsModified() != 0, s.marks) << s.label;
    }
    // The loop ran the setters in table order, and the values they left are checked from here on.
    EXPECT_EQ(ds->GetDescription(), CString("d"));
    EXPECT_EQ(ds->IsZipped(), 1);
    EXPECT_EQ(ds->GetCharset(), 1);
    EXPECT_DOUBLE_EQ(ds->GetMinZ(), -1);
    EXPECT_DOUBLE_EQ(ds->GetMaxZ(), 9);
    // The mask is 0xC0: 0x40 from SetOptions and 0x80, which RegisterOption put in after it.
    EXPECT_EQ(ds->HasFlag(0x40 | 0x80), 1);
    EXPECT_EQ(ds->UnRegisterOption(0x40), 1);
    EXPECT_EQ(ds->HasFlag(0x40), 0);
    EXPECT_EQ(ds->GetObjectCountDirectly(), 5);
    EXPECT_EQ(ds->GetSchema(), CString());
    // The dataset had an empty schema a moment ago and now reports the new one, so it asks its
    // data source on each call and keeps no copy.
    engine->m_strSchema = "dbo";
    EXPECT_EQ(ds->GetSchema(), CString("dbo"));
}

TEST(Dataset, HasAbilityAsksTheDataSourceAndFailsWithoutOne)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    // The two numbers are abilities that the reference engine has and lacks, so both answers are
    // seen to come from the data source.
    EXPECT_EQ(ds->HasAbility(5), 1);
    EXPECT_EQ(ds->HasAbility(2), 0);
    ds->SetDataSource(nullptr);
    EXPECT_EQ(ds->HasAbility(5), 0);  // no data source: the failure value, no crash
    EXPECT_EQ(ds->GetSchema(), CString());
    // The data source's list still holds ds while the link back is null. The link has to be
    // restored before the engine goes, because a dataset being deleted takes itself out of its
    // data source.
    ds->SetDataSource(engine.Source());
}

TEST(Dataset, BaseAnswers)
{
    TestEngine engine;
    CDatasetVector* ds = engine.points;
    CString xml;
    EXPECT_EQ(ds->GetMetaDataXML(xml), 0);
    EXPECT_EQ(ds->CopyMetadata(engine.lines), 0);
    EXPECT_EQ(ds->IsSupport(1), 0);
    // The size answers -1 where the other calls answer 0, so a caller has to test for a negative
    // value.
    EXPECT_EQ(ds->GetStoredSpace(), -1);
    EXPECT_EQ(ds->Lock(), 0);
    EXPECT_EQ(ds->RollBackVersion(1), 0);
    CByteArray thumb;
    EXPECT_EQ(ds->GetThumb(thumb), 0);
}

TEST(DatasetList, LookupsAndOwnership)
{
    TestEngine engine;
    CTvDatasets& list = engine->m_datasets;
    // The L suffix selects lookup by index; a plain 0 could also be taken as a null name pointer.
    // An index below zero or equal to the size gives null and does not read outside the list.
    EXPECT_EQ(list[0L], engine.points);
    EXPECT_EQ(list[-1L], nullptr);
    EXPECT_EQ(list[static_cast<long>(list.GetSize())], nullptr);
    // Lookup by name ignores case, and so does RemoveByName below.
    EXPECT_EQ(list["regions"], engine.regions);
    EXPECT_EQ(list[CString("Nope")], nullptr);

    // Taking a dataset out leaves it alive for the caller.
    tvtest::ErrorCapture errors;
    EXPECT_EQ(list.RemoveByName("lines"), 1);
    EXPECT_EQ(engine->GetDataset("Lines"), nullptr);
    EXPECT_EQ(engine.lines->GetName(), CString("Lines"));
    EXPECT_EQ(list.RemoveByName("Lines"), 0);
    // The capture began before the first removal, so a count of 1 also proves that the successful
    // one reported nothing.
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors.Last().id, 13122u);
    // The error carries no source position, hence -1 and an empty unit.
    EXPECT_EQ(errors.Last().line, -1);
    EXPECT_EQ(errors.Last().unit, CString());
    list.Add(engine.lines);  // back to its owner

    // A borrowing list is emptied before it goes.
    {
        CTvDatasets borrowed;
        borrowed.Add(engine.points);
        // RemoveAll forgets the pointers without deleting the datasets, unlike ReleaseAll below.
        // The engine's own list still has to release this one.
        borrowed.RemoveAll();
    }
    EXPECT_EQ(engine.points->GetName(), CString("Points"));

    // Releasing passes over null entries and closes and deletes the others.
    CTvRecordset* held = engine.regions->Query(CTvQueryDef());
    // The recordset clears the pointer registered here when it is destroyed, so held turning null
    // proves that releasing a dataset also releases its open recordsets.
    held->m_ppHolder = &held;
    // Placed between real entries, so that the release has to carry on past it.
    list.InsertAt(1, static_cast<CTvDataset*>(nullptr));
    // From here on engine.points, engine.lines and engine.regions point to deleted datasets and
    // must not be used.
    list.ReleaseAll();
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_EQ(held, nullptr);
    // The data source counts by this same list, so its teardown finds nothing to delete a second
    // time.
    EXPECT_EQ(engine->GetDatasetCount(), 0);
}

TEST(DatasetList, ADatasetDeletedDirectlyLeavesItsDataSource)
{
    // A client that deletes a dataset itself (instead of DeleteDataset or
    // the data source's release) must not leave a dangling entry that the
    // data source deletes again when it goes.
    auto engine = std::make_unique<TestEngine>();
    CDatasetVector* extra =
        engine->Source()->CreateDatasetVector("Extra", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
    ASSERT_NE(extra, nullptr);
    // The count includes Extra, so the two deletions below must bring it to before - 1 and then
    // before - 2.
    const long before = (*engine)->GetDatasetCount();
    CTvRecordset* rs = extra->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    // rs is deliberately still open; after this neither rs nor extra may be touched.
    delete extra;  // its recordsets go with it
    EXPECT_EQ((*engine)->GetDatasetCount(), before - 1);
    EXPECT_EQ((*engine)->GetDataset("Extra"), nullptr);
    // The entry must be removed and the list closed up, not just set to null.
    for (long i = 0; i < (*engine)->GetDatasetCount(); ++i)
        EXPECT_NE((*engine)->GetDatasetAt(i), nullptr);
    // The others work on, and the data source closes cleanly.
    EXPECT_EQ(tvtest::FilterIDs(engine->points, "Value > 30"), (std::vector<long>{4, 5}));
    // Repeats the check with a dataset that the test engine made itself; its points member is
    // stale afterwards.
    delete engine->points;
    EXPECT_EQ((*engine)->GetDatasetCount(), before - 2);
    // Destroys the engine inside the test, since a leftover entry would be deleted again at this
    // moment.
    engine.reset();
}

}  // namespace
