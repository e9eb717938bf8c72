// What the overlay relies on of the data model, the vector datasets and the
// raster datasets, as the reference engine and the library's own classes answer
// it.
#include "OverlayFixture.h"

#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "raster/DatasetRaster.h"
#include "tvgeom/tvgeom.h"

using tvtest::MakeDataset;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// A recordset can be returned only through the dataset that produced it. A null one is refused
// with a log entry, a foreign one simply with FALSE.
TEST(NeighbourServices, RecordsetsAreHandedBackOnlyToTheirDataset)
{
    TestEngine engine;
    tvtest::LogCapture log;
    EXPECT_FALSE(engine.points->ReleaseRecordset(static_cast<CTvRecordset*>(nullptr)));
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Last().id, 13106u);
    EXPECT_EQ(log.Last().level, 4);

    CTvRecordset* rs = engine.points->Query(CTvQueryDef());
    // The wrong dataset goes first: its refusal must leave the recordset intact, so that the right
    // one can still take it back on the next line.
    EXPECT_FALSE(engine.lines->ReleaseRecordset(rs));
    EXPECT_TRUE(engine.points->ReleaseRecordset(rs));
}

TEST(NeighbourServices, FieldCreationAndNames)
{
    TestEngine engine;
    const long before = engine.points->GetFieldCount();
    CTvFieldInfo f;
    // A name that is already taken still returns 1, so the result does not tell whether a field
    // was added; the field count does.
    f.m_strName = "name";  // taken, case ignored
    f.m_nType = dbLong;
    f.m_lSize = 4;
    EXPECT_EQ(CTvEngToolKit::CreateValidField(engine.points, f), 1);
    EXPECT_EQ(engine.points->GetFieldCount(), before);
    EXPECT_EQ(CTvEngToolKit::CreateValidField(nullptr, f), 0);
    f.m_strName = "Fresh";
    EXPECT_EQ(CTvEngToolKit::CreateValidField(engine.points, f), 1);
    EXPECT_EQ(engine.points->GetFieldCount(), before + 1);

    CTvFieldInfos list;
    // Duplicates get a running number. The second NAME becomes NAME_1, but Road_3 already ends in
    // a number, which is counted up to Road_4 instead of growing to Road_3_1.
    for (const char* n : {"NAME", "NAME", "Road_3", "Road_3"})
        list.AddField(n, dbText, 10, 0, FALSE, TRUE, "");
    EXPECT_EQ(list.AdjustFieldNames(), 1);
    Names names;
    for (int i = 0; i < list.GetSize(); ++i)
        names.push_back(list[i].m_strName.GetString());
    EXPECT_EQ(names, (Names{"NAME", "NAME_1", "Road_3", "Road_4"}));

    // Lengths count bytes of code page 936 and never split a character.
    CTvFieldInfos cut;
    // The limit is 28 bytes, so 31 letters lose three.
    cut.AddField(CString(std::string(31, 'A').c_str()), dbText, 10, 0, FALSE, TRUE, "");
    // One byte for x and two for each of 15 characters make 31. The fourteenth character would
    // occupy bytes 28 and 29, across the limit, so it is dropped whole and 1 + 13 * 2 = 27 bytes
    // remain.
    cut.AddField(CString("x北京北京北京北京北京北京北京北"), dbText, 10, 0, FALSE, TRUE, "");  // 31 bytes
    cut.AdjustFieldNames();
    EXPECT_EQ(cut[0].m_strName.GetLength(), 28);
    EXPECT_EQ(cut[1].m_strName, CString("x北京北京北京北京北京北京北"));  // 27 bytes

    // System fields, as the field-description rules define them.
    struct SystemCase {
        const char* name;
        short mark;
        int expected;
    };
    // The mark decides first: 1 makes any name a system field, and -1 denies it even to TvID. With
    // mark 0 the name decides, ignoring case and a table prefix before a dot. An empty prefix, as
    // in ".TvID", or an underscore, as in "Roads_TvID", does not match.
    const SystemCase cases[] = {{"tvid", 0, 1},      {"T.TvGeometry", 0, 1}, {"Anything", 1, 1},
                                {"TvID", -1, 0},     {".TvID", 0, 0},        {"TvUserID", 0, 0},
                                {"Roads_TvID", 0, 0}};
    for (const SystemCase& c : cases) {
        CTvFieldInfo info;
        info.m_strName = c.name;
        info.m_nSystemMark = c.mark;
        EXPECT_EQ(info.IsSystemField(), c.expected) << c.name;
    }
}

TEST(NeighbourServices, DatasetsOpenWhenOpenAndHaveDefaultTolerances)
{
    TestEngine engine;
    CDatasetVector* ds = engine.regions;
    EXPECT_TRUE(ds->IsOpen());
    EXPECT_TRUE(ds->Open());  // open already: still TRUE
    ds->Close();
    EXPECT_FALSE(ds->IsOpen());
    EXPECT_TRUE(ds->Open());
    // The tolerance is read after closing and reopening, without having been set here, so it must
    // come from the dataset's defaults.
    EXPECT_GT(ds->GetToleranceFuzzy(), 1e-10);
    EXPECT_TRUE(ds->IsVector());
    EXPECT_GT(ds->GetObjectCount(), 0);

    CDatasetVector* fresh = MakeDataset(engine.Source(), "Fresh", CElemDatasetInfo::Region, {});
    // An empty dataset may report zero or a negative count, so callers should test for greater
    // than zero.
    EXPECT_LE(fresh->GetObjectCount(), 0);
    EXPECT_GT(fresh->GetToleranceFuzzy(), 1e-10);

    // The overlay's append cursors: a filter that is never true gives an
    // empty recordset that takes new records.
    for (const char* filter : {" 1 < 0 ", "1<0"}) {
        CTvQueryDef def;
        def.m_strFilter = filter;
        CTvRecordset* rs = ds->Query(def);
        ASSERT_NE(rs, nullptr) << filter;
        // BOF and EOF both true mean that there is no current record, yet AddNew must still work
        // on such a recordset.
        EXPECT_TRUE(rs->IsBOF());
        EXPECT_TRUE(rs->IsEOF());
        std::unique_ptr<CGeoRegion> r(tvtest::MakeRect(0, 0, 1, 1));
        EXPECT_GE(rs->AddNew(r.get(), FALSE), 0);
        EXPECT_TRUE(rs->Update());
        ds->ReleaseRecordset(rs);
    }
    // The two filters add one record each, so 5 means the dataset started with three.
    EXPECT_EQ(ds->GetObjectCount(), 5);
}

TEST(NeighbourServices, EngineFieldListsBeginWithSystemFields)
{
    // Matching fields "from position 2 on" passes over user fields of no
    // kind with geometry: positions 0 and 1 are always system fields.
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const CElemDatasetInfo::Type types[] = {CElemDatasetInfo::Point,  CElemDatasetInfo::Line,
                                            CElemDatasetInfo::Network, CElemDatasetInfo::Region,
                                            CElemDatasetInfo::Text,   CElemDatasetInfo::LineM,
                                            CElemDatasetInfo::PointZ, CElemDatasetInfo::CAD};
    // The counter gives the datasets distinct names, Kind1 to Kind8, within the one data source.
    int n = 0;
    for (CElemDatasetInfo::Type t : types) {
        CString name;
        name.Format("Kind%d", ++n);
        CDatasetVector* ds = MakeDataset(engine.Source(), name, t, {{"NAME", dbText, 10}});
        CTvFieldInfos infos;
        ASSERT_TRUE(ds->GetFieldInfos(infos, FALSE, 4));
        // Three is the least possible here: two system fields and the user's NAME, which must come
        // last.
        ASSERT_GE(infos.GetSize(), 3);
        EXPECT_EQ(infos[0].m_strName, CString("TvID")) << t;
        EXPECT_TRUE(infos[1].IsSystemField()) << t;
        EXPECT_EQ(infos[infos.GetSize() - 1].m_strName, CString("NAME")) << t;
    }
}

TEST(NeighbourServices, BoundsQueriesFindTheRecordsThatMeetTheRectangle)
{
    TestEngine engine;
    // The squares of side i at (10 i, 0): the rectangle meets the first two.
    CTvRecordset* rs = engine.regions->QueryByBounds(CRect2D(5, 5, 21, -1), 3, TRUE);
    ASSERT_NE(rs, nullptr);
    // Square 1 spans x from 10 to 11 and lies inside the rectangle. Square 2 spans 20 to 22 and is
    // only cut by its edge at 21, so touching is enough and containment is not required. Square 3
    // starts at 30.
    EXPECT_EQ(tvtest::IDsOf(rs), (std::vector<long>{1, 2}));
    engine.regions->ReleaseRecordset(rs);
}

TEST(NeighbourServices, ProjectionWithoutATranslatorDoesNothing)
{
    TestEngine engine;
    // Bounds are compared exactly, without a tolerance, so even a rounding change in a coordinate
    // would fail the test.
    std::vector<CRect2D> before;
    for (const tvtest::Record& r : tvtest::ReadRecords(engine.regions))
        before.push_back(r.geometry->GetBounds());
    EXPECT_EQ(engine.regions->PJConvert(nullptr, 0), 0);
    std::vector<CRect2D> after;
    for (const tvtest::Record& r : tvtest::ReadRecords(engine.regions))
        after.push_back(r.geometry->GetBounds());
    EXPECT_EQ(after, before);
}

TEST(NeighbourServices, GridBlocksAndRows)
{
    // 257 columns are one more than a block holds, so a whole second block is needed for a single
    // column. A plain 257 / 256 would miss it, hence the rounding up.
    tvtest::MemoryGrid grid(257, 1000, static_cast<IBSizeOption>(256));
    EXPECT_FALSE(grid.IsVector());
    EXPECT_EQ(grid.GetRowBlocks(), 4);  // (1000 - 1) / 256 + 1
    EXPECT_EQ(grid.GetColBlocks(), 2);  // (257 - 1) / 256 + 1
    EXPECT_EQ(grid.GetPixelFormat(), ipfFloat);

    tvtest::ErrorCapture errors;
    CImgScanLine line;
    // Valid rows are 0 to 999. The two calls try the nearest row on either side, and both must
    // report the error themselves.
    EXPECT_FALSE(grid.GetScanLine(-1, line, 0));
    EXPECT_FALSE(grid.GetScanLine(1000, line, 0));
    ASSERT_EQ(errors.Count(), 2);
    EXPECT_EQ(errors.Records()[0].id, 13103u);
    EXPECT_EQ(errors.Records()[1].id, 13103u);
}

}  // namespace
