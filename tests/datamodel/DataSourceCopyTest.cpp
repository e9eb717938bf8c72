// Dataset copy between data sources, driven through the reference engine:
// the refusals, the engine's duplicate, the record road, the bulk road
// through a transfer file, the sub-datasets of parcels and TINs, and the
// raster road with its progress, cancel and fetch failures.
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"

#include <dirent.h>
#include <sqlite3.h>

#include <algorithm>

#include <cstring>
#include <filesystem>

#include <memory>
#include <set>
#include <string>

using tvtest::TestEngine;

namespace {

using Kind = CTvDataSourceStorage::Type;
using tv::sqlite::SourceInternals;

// Returns -1 when the query gives no recordset, so a check against a literal count can tell a
// failed query from an empty dataset, which gives 0.
long CountRecords(CDatasetVector* ds)
{
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = ds->Query(def);
    if (!rs)
        return -1;
    const long n = rs->GetRecordCount();
    // The recordset has to go back to the dataset that made it. The TIN and parcel tests compare
    // GetRecordsetCount with 0 after counting through this helper, so a recordset kept here would
    // fail them.
    ds->ReleaseRecordset(rs);
    return n;
}

// Reads one field of the record with the given ID as text, so numeric fields can be compared with
// strings too. A failed query, a missing record and an unreadable field all end in an empty
// string, which fails against the non-empty texts the tests expect.
CString TextOf(CDatasetVector* ds, long id, const char* field)
{
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    // The record is picked by ID and not by position, so the checks do not depend on the order in
    // which records come back. For id 3 the filter reads "TvID = 3".
    def.m_strFilter.Format("TvID = %ld", id);
    CTvRecordset* rs = ds->Query(def);
    CString text;
    if (rs) {
        rs->MoveFirst();
        COleVariant v;
        // The end check comes first because the filter may match no record, and then there is no
        // field to read.
        if (!rs->IsEOF() && rs->GetFieldValue(field, v))
            tv::VariantToText(v, text);
        ds->ReleaseRecordset(rs);
    }
    return text;
}

// The transfer files in the temporary folder.
std::set<std::string> TempFiles()
{
    std::set<std::string> names;
    char buf[4096] = {};
    GetTempPath(sizeof(buf), buf);
    // A folder that cannot be opened gives an empty set. The bulk tests therefore compare a set
    // taken before the copy with one taken after it, and do not read meaning into a single set.
    if (DIR* d = opendir(buf)) {
        // rfind with start position 0 can match at the beginning of the name and nowhere else, so
        // this keeps the names that start with "tvcopy".
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("tvcopy", 0) == 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------
TEST(DatasetCopy, RefusesInTheirOrder)
{
    // The sample source of the first and the last refusal. The two blocks between them build
    // sources of their own, because there the kind of source is part of the refused combination.
    TestEngine source;
    {
        // Created with false, the target starts without datasets. That is what lets the count of 0
        // after the refusal mean that nothing was left behind.
        TestEngine target(CTvDataSourceStorage::ekMsSql, false);
        tvtest::ErrorCapture errors;
        // A network is refused by this kind of target, while the record road test below copies the
        // same sample network into an ekQDBEx target.
        EXPECT_EQ(nullptr, target->CopyDataset(source.network, "N", 0, CElemDataEnc::encNone));
        EXPECT_TRUE(errors.Has(13258));
        EXPECT_EQ(0, target->GetDatasetCount());
    }
    {
        // Here the source decides: the points of an image plugin are refused, although an ekQDB
        // target takes points from other sources.
        TestEngine plugin(CTvDataSourceStorage::ekImagePlugin);
        TestEngine target(CTvDataSourceStorage::ekQDB, false);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(nullptr, target->CopyDataset(plugin.points, "P", 0, CElemDataEnc::encNone));
        EXPECT_TRUE(errors.Has(13211));
        EXPECT_EQ(CString("TvDataSource"), errors.Last().unit);
        EXPECT_EQ(0, target->GetDatasetCount());
    }
    {
        TestEngine sql(CTvDataSourceStorage::ekMsSql, false);
        // An ECW raster held by a database source is refused. Between two file data sources the
        // same raster type can be copied, as the link tests at the end show.
        CDatasetRaster* ecw =
            tvtest::MakeRaster(sql.Source(), "Ecw", CElemDatasetInfo::ECW, ipf24Bit, 8, 8, 4);
        TestEngine target(CTvDataSourceStorage::ekQDB, false);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(nullptr, target->CopyDataset(ecw, "E", 0, CElemDataEnc::encNone));
        EXPECT_TRUE(errors.Has(13174));
        EXPECT_EQ(0, target->GetDatasetCount());
    }
    {
        TestEngine target(CTvDataSourceStorage::ekQDB, false);
        // The option is set on the target before the copy, and the source is the ordinary sample.
        // The refusal thus comes from the state of the target and not from the dataset.
        target->SetOpenOptions(1);
        tvtest::LogCapture log;
        EXPECT_EQ(nullptr, target->CopyDataset(source.points, "P", 0, CElemDataEnc::encNone));
        EXPECT_TRUE(log.Has(13117, 2));
        // Creating the structure without records is refused as well. The log was checked before
        // this call, so the entry found there belongs to CopyDataset.
        EXPECT_EQ(nullptr, target->CreateDatasetFrom("P", source.points, CElemDataEnc::encNone));
        EXPECT_EQ(0, target->GetDatasetCount());
    }
}

// ---------------------------------------------------------------------------
// Roads
// ---------------------------------------------------------------------------
TEST(DatasetCopy, InsideOneFileDatabaseOnlyTheEngineDuplicates)
{
    TestEngine engine;
    // Taken before the copy, because the proof is in the difference: a copy that read the records
    // through a recordset would raise the count.
    const uint64_t queries = SourceInternals::GetQueryCount(*engine.Source());
    auto* copy = dynamic_cast<CDatasetVector*>(engine->CopyDataset(engine.points, "Points2", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, copy);
    // This has to stand before CountRecords, which runs a query of its own on the same engine and
    // would raise the count.
    EXPECT_EQ(queries, SourceInternals::GetQueryCount(*engine.Source()));
    EXPECT_EQ(5, CountRecords(copy));

    // The engine's refusal is the copy's answer: no other road is taken.
    engine.FailOperation("DuplicateDataset", 1);
    EXPECT_EQ(nullptr, engine->CopyDataset(engine.points, "Points3", 0, CElemDataEnc::encNone));
    EXPECT_EQ(nullptr, engine->GetDataset("Points3"));
}

TEST(DatasetCopy, InsideOneOracleStoreTheRecordsAreAppended)
{
    TestEngine engine(CTvDataSourceStorage::ekOraStore);
    // With the engine's duplicate made to fail, a copy that still succeeds cannot have come from
    // it.
    engine.FailOperation("DuplicateDataset");
    const uint64_t queries = SourceInternals::GetQueryCount(*engine.Source());
    auto* copy = dynamic_cast<CDatasetVector*>(engine->CopyDataset(engine.points, "Points2", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, copy);
    // The opposite of the file database test above: the count must have grown, which shows that
    // the records were read by query and appended.
    EXPECT_GT(SourceInternals::GetQueryCount(*engine.Source()), queries);
    EXPECT_EQ(5, CountRecords(copy));
    EXPECT_EQ(CString("P3"), TextOf(copy, 3, "Name"));
}

TEST(DatasetCopy, RecordRoadCopiesRecordsFieldsAndNodes)
{
    TestEngine source;
    TestEngine target(CTvDataSourceStorage::ekQDBEx, false);
    // One dataset each of points, lines, regions and plain records. The expected count is taken
    // from the source itself, so the loop needs no numbers of its own.
    for (CDatasetVector* ds : {source.points, source.lines, source.regions, source.table}) {
        auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(ds, ds->GetName(), 0, CElemDataEnc::encNone));
        ASSERT_NE(nullptr, copy) << ds->GetName();
        EXPECT_EQ(CountRecords(ds), CountRecords(copy)) << ds->GetName();
        EXPECT_EQ(ds->GetType(), copy->GetType());
    }
    // The network is copied apart from the loop because it brings a second dataset with it: the 3
    // records of the network and the 4 of its node dataset must both arrive.
    auto* net = dynamic_cast<CDatasetVector*>(target->CopyDataset(source.network, "Net", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, net);
    EXPECT_EQ(3, CountRecords(net));
    ASSERT_NE(nullptr, net->GetNodeDataset());
    EXPECT_EQ(4, CountRecords(net->GetNodeDataset()));
}

TEST(DatasetCopy, TextFieldsOfAnExtendedFileDatabaseBecomeLongTextInStores)
{
    // The long type needs both ends to fit. ekQDBEx into either store gives 127, but ekQDBEx into
    // ekQDB gives 10, and so does ekQDB into a store. The last two rows keep the rule from being
    // tied to the source alone or to the target alone.
    struct Case {
        Kind from, to;
        short type;
    } cases[] = {
        {CTvDataSourceStorage::ekQDBEx, CTvDataSourceStorage::ekMsSqlStore, 127},
        {CTvDataSourceStorage::ekQDBEx, CTvDataSourceStorage::ekOraStore, 127},
        {CTvDataSourceStorage::ekQDBEx, CTvDataSourceStorage::ekQDB, 10},
        {CTvDataSourceStorage::ekQDB, CTvDataSourceStorage::ekMsSqlStore, 10},
    };
    for (const Case& c : cases) {
        TestEngine source(c.from);
        TestEngine target(c.to, false);
        // The field type is settled when the structure is made, so CreateDatasetFrom is enough
        // here and no records need to be copied.
        auto* copy = dynamic_cast<CDatasetVector*>(target->CreateDatasetFrom("P", source.points, CElemDataEnc::encNone));
        ASSERT_NE(nullptr, copy);
        CTvFieldInfo info;
        ASSERT_TRUE(copy->GetFieldInfo(CString("Name"), info, 4));
        EXPECT_EQ(c.type, info.m_nType) << c.from << " -> " << c.to;
    }
}

TEST(DatasetCopy, ANodeDatasetCopiedAloneKeepsItsNodeIDAsAnOrdinaryField)
{
    TestEngine source;
    TestEngine target(CTvDataSourceStorage::ekQDB, false);
    // The node dataset belongs to the network in the source. Here it is handed to the copy by
    // itself, without the network it serves.
    CDatasetVector* node = source.network->GetNodeDataset();
    ASSERT_NE(nullptr, node);
    auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(node, "Nodes", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, copy);
    // Without its network the copy is a plain point dataset. The node ID must survive as a field,
    // since no network in the target could supply it.
    EXPECT_EQ(CElemDatasetInfo::Point, copy->GetType());
    CTvFieldInfo info;
    EXPECT_TRUE(copy->GetFieldInfo(CString("TvNodeID"), info, 4));
    EXPECT_FALSE(copy->GetFieldInfo(CString("TvUserID"), info, 4));
    EXPECT_EQ(4, CountRecords(copy));
}

TEST(DatasetCopy, AFailedAppendLeavesNoDataset)
{
    TestEngine source;
    TestEngine target(CTvDataSourceStorage::ekQDB, false);
    // AddNew works on a dataset that already exists, so the failure strikes after the target
    // dataset was made. The count of 0 below shows that it was taken away again.
    target.FailOperation("AddNew");
    EXPECT_EQ(nullptr, target->CopyDataset(source.points, "P", 0, CElemDataEnc::encNone));
    EXPECT_EQ(0, target->GetDatasetCount());
}

TEST(DatasetCopy, BulkRoadTransfersThroughAFileItRemoves)
{
    tvtest::TempFolderScope tmp;  // no transfer file of a parallel test in view
    TestEngine source;
    TestEngine target(CTvDataSourceStorage::ekMsSql, false);
    // The folder's state before the copies. Comparing with it, instead of expecting an empty
    // folder, keeps the check independent of what was there already.
    const std::set<std::string> before = TempFiles();
    for (CDatasetVector* ds : {source.points, source.lines, source.regions, source.table}) {
        auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(ds, ds->GetName(), 0, CElemDataEnc::encNone));
        ASSERT_NE(nullptr, copy) << ds->GetName();
        EXPECT_EQ(CountRecords(ds), CountRecords(copy)) << ds->GetName();
    }
    // The values have passed through a text file on their way, so equal record counts would not be
    // enough. Record 4 is checked in three fields: "P4", "40" and "2".
    auto* points = dynamic_cast<CDatasetVector*>(target->GetDataset("Points"));
    EXPECT_EQ(CString("P4"), TextOf(points, 4, "Name"));
    EXPECT_EQ(CString("40"), TextOf(points, 4, "Value"));
    EXPECT_EQ(CString("2"), TextOf(points, 4, "Score"));
    EXPECT_EQ(before, TempFiles());

    // An empty source gives an empty dataset.
    CDatasetVector* empty = source->CreateDatasetVector("Empty", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
    ASSERT_NE(nullptr, empty);
    // With no records to transfer the copy must still succeed. A null result would mean that an
    // empty transfer was taken for a failed one.
    auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(empty, "Empty", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, CountRecords(copy));
}

TEST(DatasetCopy, BulkRoadFailureLeavesNoDatasetAndNoFile)
{
    tvtest::TempFolderScope tmp;  // no transfer file of a parallel test in view
    // The two halves of the transfer are broken in turn. Whichever half fails, neither the target
    // dataset nor the transfer file may remain.
    for (const char* op : {"ImportFromTxt", "Export2Txt"}) {
        TestEngine source;
        TestEngine target(CTvDataSourceStorage::ekMsSql, false);
        // The failure is set on both data sources, so the test holds no matter which of them
        // carries out the export or the import.
        tvtest::FailOperation(*target.Source(), op);
        tvtest::FailOperation(*source.Source(), op);
        const std::set<std::string> before = TempFiles();
        EXPECT_EQ(nullptr, target->CopyDataset(source.points, "Points", 0, CElemDataEnc::encNone)) << op;
        EXPECT_EQ(0, target->GetDatasetCount()) << op;
        EXPECT_EQ(before, TempFiles()) << op;
    }
}

// ---------------------------------------------------------------------------
// Sub-datasets of parcels and TINs
// ---------------------------------------------------------------------------
namespace {

// Counts the rows of the catalogue table with plain SQL, past the data source's own list of
// datasets. A row left by a sub-dataset is seen this way even if GetDatasetCount does not report
// it.
long CatalogueRows(TestEngine& engine)
{
    sqlite3_stmt* st = nullptr;
    // Stays -1 if the statement cannot be prepared or gives no row, so a failed read cannot pass
    // for an empty catalogue.
    long n = -1;
    if (sqlite3_prepare_v2(SourceInternals::GetDb(*engine.Source()), "SELECT COUNT(*) FROM TvDatasets", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = static_cast<long>(sqlite3_column_int64(st, 0));
    // Also reached when the preparation failed. SQLite accepts a null statement here and does
    // nothing.
    sqlite3_finalize(st);
    return n;
}

// Keeps the order in which the dataset reports its fields. The tests compare whole vectors, so a
// field in the wrong place fails just like a missing one.
std::vector<CString> UserFieldNames(CDatasetVector* ds)
{
    CTvFieldInfos infos;
    ds->GetFieldInfos(infos, TRUE, 4);
    std::vector<CString> names;
    for (int i = 0; i < infos.GetSize(); ++i)
        names.push_back(infos[i].m_strName);
    return names;
}

// Records the dataset name and the kind of every query the engine runs.
void WatchQueries(TestEngine& engine, std::vector<std::pair<CString, int>>& seen)
{
    // The observer holds a reference to the caller's vector, so it must be removed before that
    // vector goes out of scope.
    SourceInternals::SetQueryObserver(*engine.Source(), [&seen](CDatasetVector& ds, const CTvQueryDef& def) {
        seen.emplace_back(ds.GetName(), static_cast<int>(def.m_nQueryType));
    });
}

}  // namespace

TEST(DatasetCopy, ATinArrivesWithItsTrianglesAndVertices)
{
    TestEngine source(CTvDataSourceStorage::ekQDB, false);
    TestEngine target(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* tin = tvtest::MakeTin(source.Source(), "Terrain");
    ASSERT_NE(tin, nullptr);
    // Declared after the two engines and therefore destroyed before them, which is why the
    // observer that writes to it is removed by hand below.
    std::vector<std::pair<CString, int>> seen;
    WatchQueries(source, seen);
    auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(tin, "T", 0, CElemDataEnc::encNone));
    // Removed as soon as the copy is done. The list then holds the queries of the copy alone, and
    // the engine keeps no reference to the local vector.
    SourceInternals::SetQueryObserver(*source.Source(), {});
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->GetSubDataset1(), nullptr);
    ASSERT_NE(copy->GetSubDataset2(), nullptr);
    // The TIN is one record with 2 triangles in the second sub-dataset and 4 vertices in the
    // first. The names "F2" and "V4" then show that the two were not exchanged.
    EXPECT_EQ(1, CountRecords(copy));
    EXPECT_EQ(2, CountRecords(copy->GetSubDataset2()));
    EXPECT_EQ(4, CountRecords(copy->GetSubDataset1()));
    EXPECT_EQ(CString("F2"), TextOf(copy->GetSubDataset2(), 2, "Name"));
    EXPECT_EQ(CString("V4"), TextOf(copy->GetSubDataset1(), 4, "Name"));
    // The triangles were asked for as the TIN's parts, the vertices with a
    // general query.
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(),
                                    std::make_pair(CString("Terrain_Triangle"), int(CTvQueryDef::QueryTinParts))));
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(),
                                    std::make_pair(CString("Terrain_Vertex"), int(CTvQueryDef::QueryGeneral))));
    // The info record has the source's bounds (a file database target then
    // writes it: Flush).
    EXPECT_TRUE(copy->GetBounds().EqualRect(tin->GetBounds()));
    // Both sides are checked, parents and sub-datasets alike: a recordset that the copy opened and
    // did not release would leave a count above 0.
    for (CDatasetVector* ds : {tin, tin->GetSubDataset1(), tin->GetSubDataset2(), copy, copy->GetSubDataset1(),
                               copy->GetSubDataset2()})
        EXPECT_EQ(0, ds->GetRecordsetCount()) << ds->GetName();
}

TEST(DatasetCopy, AParcelArrivesWithItsPartsAndTheirFields)
{
    TestEngine source(CTvDataSourceStorage::ekQDB, false);
    TestEngine target(CTvDataSourceStorage::ekQDBEx, false);
    CDatasetVector* lots = tvtest::MakeParcel(source.Source(), "Lots");
    ASSERT_NE(lots, nullptr);
    auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(lots, "Lots", 0, CElemDataEnc::encNone));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->GetSubDataset1(), nullptr);
    // The parts' fields are the source's without "TvUserID".
    EXPECT_EQ(std::vector<CString>{"Name"}, UserFieldNames(copy->GetSubDataset1()));
    // Shows that the source does have "TvUserID" in its parts and still has it after the copy.
    // Without this the check above would also pass for a source that lacked the field.
    EXPECT_EQ((std::vector<CString>{"Name", "TvUserID"}), UserFieldNames(lots->GetSubDataset1()));
    EXPECT_EQ(3, CountRecords(copy));
    EXPECT_EQ(6, CountRecords(copy->GetSubDataset1()));
    // The sixth and last part is "B3", so the parts arrived in their order as well as in their
    // number.
    EXPECT_EQ(CString("B3"), TextOf(copy->GetSubDataset1(), 6, "Name"));
    EXPECT_EQ(0, copy->GetSubDataset1()->GetRecordsetCount());

    // CreateDatasetFrom alone makes the fields of both levels and no records.
    auto* empty = dynamic_cast<CDatasetVector*>(target->CreateDatasetFrom("Empty", lots, CElemDataEnc::encNone));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::vector<CString>{"Name"}, UserFieldNames(empty->GetSubDataset1()));
    // At the parcel level both user fields are kept. Leaving out "TvUserID" concerns the parts.
    EXPECT_EQ((std::vector<CString>{"Name", "Value"}), UserFieldNames(empty));
    EXPECT_EQ(0, CountRecords(empty->GetSubDataset1()));
}

TEST(DatasetCopy, AFailedSubDatasetAppendLeavesNoDatasetOrSubDataset)
{
    // The AddNew that fails: the first of the parcel's parts (after its three
    // records), the first triangle of the TIN, the first vertex of the TIN
    // (after its two triangles and its record).
    struct Case {
        const char* label;
        bool tin;
        // The number of AddNew calls that pass before the failing one. For the TIN's vertices this
        // is 2 triangles plus 1 TIN record, which makes 3.
        int after;
    } cases[] = {{"parcel parts", false, 3}, {"TIN triangles", true, 0}, {"TIN vertices", true, 3}};
    for (const Case& c : cases) {
        TestEngine source(CTvDataSourceStorage::ekQDB, false);
        TestEngine target(CTvDataSourceStorage::ekQDB, false);
        CDatasetVector* src = c.tin ? tvtest::MakeTin(source.Source(), "S") : tvtest::MakeParcel(source.Source(), "S");
        ASSERT_NE(src, nullptr);
        SourceInternals::FailOperation(*target.Source(), "AddNew", -1, c.after);
        EXPECT_EQ(nullptr, target->CopyDataset(src, "S", 0, CElemDataEnc::encNone)) << c.label;
        // The failure is lifted before the target is looked at, so the checks run on an engine
        // that works normally.
        target.ClearFailures();
        EXPECT_EQ(0, target->GetDatasetCount()) << c.label;
        EXPECT_EQ(0, CatalogueRows(target)) << c.label;
    }
}

TEST(DatasetCopy, BulkRoadCarriesAParcelsPartsAndLeavesTinsToTheRecordRoad)
{
    tvtest::TempFolderScope tmp;  // no transfer file of a parallel test in view
    TestEngine source(CTvDataSourceStorage::ekQDB, false);
    TestEngine target(CTvDataSourceStorage::ekMsSql, false);
    CDatasetVector* lots = tvtest::MakeParcel(source.Source(), "Lots");
    CDatasetVector* tin = tvtest::MakeTin(source.Source(), "Terrain");
    ASSERT_NE(lots, nullptr);
    ASSERT_NE(tin, nullptr);
    const std::set<std::string> before = TempFiles();

    // The parcel and its parts both go through transfer files, and the folder must be back to its
    // earlier state after both of them.
    auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(lots, "Lots", 0, CElemDataEnc::encNone));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(3, CountRecords(copy));
    ASSERT_NE(copy->GetSubDataset1(), nullptr);
    EXPECT_EQ(6, CountRecords(copy->GetSubDataset1()));
    EXPECT_EQ(CString("A2"), TextOf(copy->GetSubDataset1(), 3, "Name"));
    EXPECT_EQ(before, TempFiles());

    // The parts come through a second transfer: failing its import fails the
    // copy, and nothing is left.
    SourceInternals::FailOperation(*target.Source(), "ImportFromTxt", 1, 1);
    // The first import, that of the parcel records, succeeds. The target therefore already holds
    // "Lots2" when the parts fail, and the copy has to take it back.
    EXPECT_EQ(nullptr, target->CopyDataset(lots, "Lots2", 0, CElemDataEnc::encNone));
    // Looked up by name, because the target still holds "Lots" from the copy above and its dataset
    // count is not 0.
    EXPECT_EQ(nullptr, target->GetDataset("Lots2"));
    EXPECT_EQ(before, TempFiles());
    target.ClearFailures();

    // A TIN takes the record road: no import at all.
    target.FailOperation("ImportFromTxt");
    auto* t = dynamic_cast<CDatasetVector*>(target->CopyDataset(tin, "Terrain", 0, CElemDataEnc::encNone));
    target.ClearFailures();
    ASSERT_NE(t, nullptr);
    // A database target is not flushed: the info record stays marked.
    EXPECT_EQ(1, t->IsModified());
    EXPECT_TRUE(t->GetBounds().EqualRect(tin->GetBounds()));
    EXPECT_EQ(1, CountRecords(t));
    EXPECT_EQ(2, CountRecords(t->GetSubDataset2()));
    EXPECT_EQ(4, CountRecords(t->GetSubDataset1()));
    EXPECT_EQ(before, TempFiles());
}

TEST(DatasetCopy, TileCompanionRecordsAreRenumberedOnce)
{
    TestEngine source(CTvDataSourceStorage::ekQDB, false);
    CElemDatasetInfo info;
    info.SetType(CElemDatasetInfo::Region);
    info.SetOptions(0x10000);
    info.SetBounds(CRect2D(0, 10, 10, 0));
    auto* tiles = dynamic_cast<CDatasetVector*>(source->CreateDataset("Tiles", info));
    ASSERT_NE(nullptr, tiles);
    // The test does not create the companion. It comes into being with CreateDataset and is
    // reached through the tile dataset.
    CDatasetVector* companion = tiles->GetNextDataset();
    ASSERT_NE(nullptr, companion);
    ASSERT_TRUE(companion->CreateField("Tag", dbText, 10, 0));
    // Both datasets get the same "Tag" field. It ties a region to its companion record
    // independently of the IDs, which the copy will change.
    ASSERT_TRUE(tiles->CreateField("Tag", dbText, 10, 0));
    const char* tags[] = {"A", "B", "C"};
    {
        CTvQueryDef def;
        // No record satisfies this filter, so the recordset starts empty and serves for appending
        // alone.
        def.m_strFilter = "1<0";
        def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        CTvRecordset* rs = companion->Query(def);
        ASSERT_NE(nullptr, rs);
        for (const char* t : tags) {
            ASSERT_GE(rs->AddNew(nullptr, 0), 0);
            rs->SetFieldValue("Tag", t);
            rs->Update();
        }
        companion->ReleaseRecordset(rs);
    }
    {
        CTvQueryDef def;
        def.m_strFilter = "1<0";
        CTvRecordset* rs = tiles->Query(def);
        ASSERT_NE(nullptr, rs);
        // Region i refers to companion record i + 1: the regions tagged A, B and C carry the tile
        // IDs 1, 2 and 3, the IDs the fresh companion gave to its records of the same tags.
        for (int i = 0; i < 3; ++i) {
            // The square stays owned by the test: AddNew gets the bare pointer, and the unique_ptr
            // frees the object at the end of the pass.
            std::unique_ptr<CGeoRegion> square(tvtest::MakeRect(i, 0, i + 1, 1));
            ASSERT_GE(rs->AddNew(square.get(), 0), 0);
            rs->SetFieldValue("Tag", tags[i]);
            rs->SetFieldValue("TvLibTileID", COleVariant(static_cast<long>(i + 1), VT_I4));
            rs->Update();
        }
        tiles->ReleaseRecordset(rs);
    }

    // The target's companion hands out IDs from 2 on: old 1, 2, 3 become 2, 3, 4.
    TestEngine target(CTvDataSourceStorage::ekQDB, false);
    // Made ahead under the name the companion of "Tiles" will have, so that the copy takes this
    // dataset over. The pointer comparison after the copy confirms that it did.
    CDatasetVector* pre = target->CreateDatasetVector("Tiles_Tile", CElemDatasetInfo::Tabular, 0, CRect2D());
    ASSERT_NE(nullptr, pre);
    ASSERT_EQ(1, tvtest::AddRecord(pre, nullptr));
    // The record takes ID 1, and deleting it does not give that ID back. The dataset is empty
    // again, but its next record gets ID 2.
    ASSERT_TRUE(pre->DeleteAllRecords());

    auto* copy = dynamic_cast<CDatasetVector*>(target->CopyDataset(tiles, "Tiles", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(pre, copy->GetNextDataset());
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = copy->Query(def);
    ASSERT_NE(nullptr, rs);
    std::set<long> ids;
    int n = 0;
    // Goes through the copied regions and follows the new tile ID of each to the companion record.
    // The two tags must agree, so an ID that exists but points to the wrong record is caught too.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++n) {
        COleVariant id, tag;
        rs->GetFieldValue("TvLibTileID", id);
        rs->GetFieldValue("Tag", tag);
        CString own;
        tv::VariantToText(tag, own);
        COleVariant l;
        // The field may come back as another variant type than a long, so it is converted before
        // lVal is read.
        ASSERT_EQ(S_OK, VariantChangeType(&l, &id, 0, VT_I4));
        ids.insert(l.lVal);
        EXPECT_EQ(own, TextOf(pre, l.lVal, "Tag")) << "record " << n;
    }
    copy->ReleaseRecordset(rs);
    EXPECT_EQ(3, n);
    // Guards against renumbering in place one ID after another: 1 would become 2, then that 2
    // would become 3 and that 3 would become 4, and the three regions would end on tile 4.
    EXPECT_EQ((std::set<long>{2, 3, 4}), ids);
}

// ---------------------------------------------------------------------------
// Raster road
// ---------------------------------------------------------------------------
double Cell(long x, long y) { return static_cast<double>((x * 7 + y * 3) % 251); }

// Makes a raster and gives each cell the value of Cell, which lies between 0 and 250 and so fits
// into 8 bits. Cell (20, 12) gets 140 + 36 = 176. One block of 4 cells to the right the value
// shifts by 28 modulo 251, so blocks put in the wrong place show up.
CDatasetRaster* FilledRaster(CTvSqliteDataSource* src, const char* name, CElemDatasetInfo::Type type, long w, long h,
                             long bs, ImgPixelFormat f = ipf8Bit)
{
    CDatasetRaster* p = tvtest::MakeRaster(src, name, type, f, w, h, bs);
    if (!p)
        return nullptr;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            p->SetValue(static_cast<unsigned long>(x), static_cast<unsigned long>(y), Cell(x, y));
    // After this the blocks have to be loaded again for the copy, which the test with the failing
    // LoadBlock counts on.
    p->ReleaseAllBlock();
    return p;
}

TEST(DatasetCopy, RasterRoadCopiesCellsAndDescription)
{
    TestEngine source(CTvDataSourceStorage::ekQDB, false);
    TestEngine target(CTvDataSourceStorage::ekQDB, false);
    // The size is no multiple of the block size: 21 is 8 + 8 + 5 and 13 is 8 + 5. The raster has 3
    // by 2 blocks, and those on the right and lower edges are partly filled.
    CDatasetRaster* grid = FilledRaster(source.Source(), "G", CElemDatasetInfo::Grid, 21, 13, 8, ipfLong);
    ASSERT_NE(nullptr, grid);
    // The rectangle is 21 wide and 13 high, one unit per cell. This and the values set below
    // differ from one another, so a mixed-up description would be noticed.
    grid->SetGeoReference(CRect2D(100, 200, 121, 187));
    grid->SetNoValue(-5);
    grid->SetMinZ(0);
    grid->SetMaxZ(250);
    grid->GetColorset()->SetWaterLevel(12.5);
    // The encoding of the copy is the one passed in here. The cells must read back unchanged after
    // it.
    auto* copy = dynamic_cast<CDatasetRaster*>(target->CopyDataset(grid, "G2", 0, CElemDataEnc::encZip));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(CElemDataEnc::encZip, copy->GetEncType());
    EXPECT_EQ(-5, copy->GetNoValue());
    EXPECT_EQ(CRect2D(100, 200, 121, 187), copy->GetGeoReference());
    EXPECT_DOUBLE_EQ(250, copy->GetMaxZ());
    EXPECT_DOUBLE_EQ(12.5, copy->GetColorset()->GetWaterLevel());
    // ASSERT ends the test at the first wrong cell, where EXPECT could report up to 273 of them.
    for (long y = 0; y < 13; ++y)
        for (long x = 0; x < 21; ++x)
            ASSERT_EQ(Cell(x, y), copy->GetValue(x, y)) << x << "," << y;
}

TEST(DatasetCopy, RasterDuplicateInsideOneDataSource)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* image = FilledRaster(engine.Source(), "I", CElemDatasetInfo::Image, 20, 9, 4);
    ASSERT_NE(nullptr, image);
    // The first value leaves the copy with encoding 0, the second is kept as given. Adding 1 for
    // the names gives "I0" and "I12" and avoids a minus sign.
    for (int enc : {-1, 11}) {
        CString name;
        name.Format("I%d", enc + 1);
        auto* copy = dynamic_cast<CDatasetRaster*>(
            engine->CopyDataset(image, name, 0, static_cast<CElemDataEnc::encType>(enc)));
        ASSERT_NE(nullptr, copy) << enc;
        EXPECT_EQ(enc == -1 ? 0 : enc, copy->GetEncType());
        for (long y = 0; y < 9; ++y)
            for (long x = 0; x < 20; ++x)
                ASSERT_EQ(Cell(x, y), copy->GetValue(x, y)) << enc << ": " << x << "," << y;
    }
}

TEST(DatasetCopy, RasterRoadProgressStepsByAHundredthOfTheBlocks)
{
    // The step is the number of blocks divided by 100. 100 blocks give step 1 and 100 updates, 250
    // blocks give step 2 and 125 updates. 3 blocks are too few for a whole step and still give one
    // update.
    struct Case {
        long w, h;  // in blocks of 4 cells
        size_t updates;
    } cases[] = {{10, 10, 100}, {3, 1, 1}, {25, 10, 125}};
    for (const Case& c : cases) {
        TestEngine source(CTvDataSourceStorage::ekQDB, false);
        TestEngine target(CTvDataSourceStorage::ekQDB, false);
        // The cells are left unset, because this test looks at the number of messages and not at
        // the values.
        CDatasetRaster* p = tvtest::MakeRaster(source.Source(), "R", CElemDatasetInfo::Image, ipf8Bit, c.w * 4,
                                               c.h * 4, 4);
        ASSERT_NE(nullptr, p);
        tvtest::ProgressRecorder progress;
        ASSERT_NE(nullptr, target->CopyDataset(p, "R", 1, CElemDataEnc::encNone));
        // The first message is the preparation message; one more per update.
        EXPECT_EQ(c.updates + 1, progress.Messages().size()) << c.w * c.h;
    }
}

TEST(DatasetCopy, CancelAndFailedFetchLeaveNoRaster)
{
    {
        TestEngine source(CTvDataSourceStorage::ekQDB, false);
        TestEngine target(CTvDataSourceStorage::ekQDB, false);
        // 40 by 40 cells in blocks of 4 make 100 blocks, so by the rule above progress moves with
        // each block. A cancel after 5 positions therefore falls well inside the copy.
        CDatasetRaster* p = FilledRaster(source.Source(), "R", CElemDatasetInfo::Image, 40, 40, 4);
        tvtest::ProgressRecorder progress;
        progress.CancelAfterPositions(5);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(nullptr, target->CopyDataset(p, "R", 1, CElemDataEnc::encNone));
        EXPECT_EQ(0, target->GetDatasetCount());
        // A cancel is the user's choice and is not reported as an error, unlike the failed fetch
        // below. Both return null and leave the target empty.
        EXPECT_EQ(0, errors.Count());
    }
    {
        TestEngine source(CTvDataSourceStorage::ekQDB, false);
        TestEngine target(CTvDataSourceStorage::ekQDB, false);
        CDatasetRaster* p = FilledRaster(source.Source(), "R", CElemDatasetInfo::Image, 40, 40, 4);
        // Set after the raster was filled, so the failure meets the copy's fetch and not the
        // preparation.
        tvtest::FailOperation(*source.Source(), "LoadBlock", 1);
        tvtest::ErrorCapture errors;
        EXPECT_EQ(nullptr, target->CopyDataset(p, "R", 0, CElemDataEnc::encNone));
        EXPECT_EQ(0, target->GetDatasetCount());
        EXPECT_TRUE(errors.Has(13259));
    }
}

TEST(DatasetCopy, ALinkCopiedBetweenFileDataSourcesPointsAtTheSameFile)
{
    tvtest::ScratchDir dir;
    for (const char* sub : {"a", "b/c", "img"})
        std::filesystem::create_directories(dir.Path(sub));
    const std::string file = dir.Path("img/x.tif");
    // The bands are 60 apart, so exchanged bands would show in the comparison. Band 2 at (10, 10)
    // gives 50 + 30 + 120 = 200.
    auto cell = [](int b, int x, int y) -> double { return (x * 5 + y * 3 + b * 60) % 256; };
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", file, 150, 90, 3, cell));
    CTvSqliteDataSource from, to;
    // The two data sources lie at different depths, one folder down and two folders down. The same
    // file thus needs a different relative name in each, and a name copied as plain text would not
    // lead to it.
    ASSERT_TRUE(from.Create(CString(dir.Path("a/src.qdb").c_str()), 0, CString()));
    ASSERT_TRUE(to.Create(CString(dir.Path("b/c/dst.qdb").c_str()), 0, CString()));
    for (CElemDatasetInfo::Type type : {CElemDatasetInfo::MrSID, CElemDatasetInfo::ECW}) {
        const char* name = type == CElemDatasetInfo::MrSID ? "Sid" : "Ecw";
        SCOPED_TRACE(name);
        CDatasetRaster* src = tvtest::MakeRaster(&from, name, type, ipf24Bit, 8, 8, 64);
        ASSERT_TRUE(type == CElemDatasetInfo::MrSID ? src->CreateMrSIDLink(CString(file.c_str()), 0)
                                                    : src->CreateECWLink(CString(file.c_str()), 0));
        EXPECT_EQ(CString("../img/x.tif"), src->GetLinkFileName());
        auto* copy = dynamic_cast<CDatasetRaster*>(to.CopyDataset(src, name, 0, CElemDataEnc::encNone));
        ASSERT_NE(nullptr, copy);
        // Seen from "b/c" the image is two levels up, where the source in "a" needed one.
        EXPECT_EQ(CString("../../img/x.tif"), copy->GetLinkFileName());
        EXPECT_EQ(1, copy->IsValidExternalFileLink());
        EXPECT_EQ(src->m_imgHeader.GetLinkKind(), copy->m_imgHeader.GetLinkKind());
        EXPECT_EQ(src->GetGeoReference(), copy->GetGeoReference());
        for (long r = 0; r < src->GetRowBlocks(); ++r)
            for (long c = 0; c < src->GetColBlocks(); ++c) {
                CGeoImgBlock* a = nullptr;
                CGeoImgBlock* b = nullptr;
                ASSERT_TRUE(src->GetBlockAt(r, c, a));
                ASSERT_TRUE(copy->GetBlockAt(r, c, b));
                // The sizes must agree before the bytes are compared, because memcmp reads the
                // length of the first block from both.
                ASSERT_EQ(a->GetDataSize(), b->GetDataSize());
                EXPECT_EQ(0, std::memcmp(a->GetData(), b->GetData(), static_cast<size_t>(a->GetDataSize())));
            }
    }
}

// The copy links the source's stored name made absolute against the
// source's data source, also where it climbs out of that folder; a name
// that names no file is refused and no dataset is left in the target.
TEST(DatasetCopy, ALinkIsCopiedWithTheFileItsStoredNameNames)
{
    tvtest::ScratchDir dir;
    for (const char* sub : {"a/img", "b", "img"})
        std::filesystem::create_directories(dir.Path(sub));
    auto cell = [](int b, int x, int y) -> double { return (x * 5 + y * 3 + b * 60) % 256; };
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", dir.Path("a/img/x.tif"), 50, 30, 3, cell));
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", dir.Path("img/y.tif"), 50, 30, 3, cell));
    CTvSqliteDataSource from, to;
    ASSERT_TRUE(from.Create(CString(dir.Path("a/src.qdb").c_str()), 0, CString()));
    ASSERT_TRUE(to.Create(CString(dir.Path("b/dst.qdb").c_str()), 0, CString()));
    CDatasetRaster* src = tvtest::MakeRaster(&from, "Ecw", CElemDatasetInfo::ECW, ipf24Bit, 8, 8, 64);
    ASSERT_TRUE(src->CreateECWLink(CString(dir.Path("a/img/x.tif").c_str()), 0));
    EXPECT_EQ(CString("img/x.tif"), src->GetLinkFileName());
    // Written straight into the header, past CreateECWLink. The stored name now differs from the
    // file linked at first, so the copy shows which of the two it follows.
    src->m_imgHeader.SetLinkFileName(CString("../img/y.tif"));
    auto* copy = dynamic_cast<CDatasetRaster*>(to.CopyDataset(src, "Ecw", 0, CElemDataEnc::encNone));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(CString("../img/y.tif"), copy->GetLinkFileName());
    // The relative name cannot decide the matter: "a" and "b" are neighbours, so "../img/y.tif"
    // reads the same from both. The full path proves which file is meant.
    EXPECT_EQ(CString(dir.Path("img/y.tif").c_str()), copy->GetLinkFilePath());
    EXPECT_EQ(1, copy->IsValidExternalFileLink());

    src->m_imgHeader.SetLinkFileName(CString("../img/none.tif"));
    tvtest::ErrorCapture errors;
    EXPECT_EQ(nullptr, to.CopyDataset(src, "Ecw2", 0, CElemDataEnc::encNone));
    EXPECT_TRUE(errors.Has(31332));
    // The one dataset is "Ecw" from the successful copy above. The refused "Ecw2" added nothing.
    EXPECT_EQ(1, to.GetDatasetCount());
}

}  // namespace
