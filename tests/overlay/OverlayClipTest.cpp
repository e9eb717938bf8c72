// The clip and erase entries and the workers that clip or erase by one
// region: the entries' checks and the state they leave, the counted loop
// with its progress, the field transfer by name, texts and networks.
#include "OverlayFixture.h"

#include "tvgeom/tvgeom.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using tvtest::AddFeature;
using tvtest::ErrorCapture;
using tvtest::FieldNames;
using tvtest::FieldValues;
using tvtest::Line;
using tvtest::LogCapture;
using tvtest::MakeDataset;
using tvtest::OverlayAccess;
using tvtest::ReadRecords;
using tvtest::Record;
using tvtest::Rect;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// Datasets of many kinds in one data source, each with a NAME field and one
// record where the kind can hold one; the clipping region is [0, 10]^2.
struct Scene {
    // Fills points, lines, regions and cad with one record each and leaves lines2, tin and tin2
    // empty. The line runs from x = -5 to 8 at y = 7, so 8 of its 13 units lie in the clipping
    // region and 3 (x = 5 to 8) in the square of the Rgn dataset; later tests count on these
    // lengths.
    Scene()
    {
        points = Make("Pts", CElemDatasetInfo::Point);
        CGeoPoint p(CPoint2D(5, 5));
        AddFeature(points, &p, Name("p"));
        lines = Make("Lns", CElemDatasetInfo::Line);
        AddFeature(lines, Line({CPoint2D(-5, 7), CPoint2D(8, 7)}).get(), Name("l"));
        regions = Make("Rgn", CElemDatasetInfo::Region);
        AddFeature(regions, Rect(5, 5, 15, 15).get(), Name("r"));
        lines2 = Make("Lns2", CElemDatasetInfo::Line);
        cad = Make("Cad", CElemDatasetInfo::CAD);
        AddFeature(cad, Rect(1, 1, 2, 2).get(), Name("c"));
        tin = Make("Tin", CElemDatasetInfo::TIN);
        tin2 = Make("Tin2", CElemDatasetInfo::TIN);
    }
    // Each dataset gets the same single text field NAME. The field lists that the entries build
    // from a source can therefore be compared with one name, whatever the kind.
    CDatasetVector* Make(const char* name, CElemDatasetInfo::Type t)
    {
        return MakeDataset(engine.Source(), name, t, {{"NAME", dbText, 20}});
    }
    static FieldValues Name(const char* s) { return {{"NAME", COleVariant(CString(s))}}; }
    // The counter gives each call a new name, Dest1, Dest2 and so on, so one scene can hold
    // several targets in the same data source.
    CDatasetVector* Dest(CElemDatasetInfo::Type t)
    {
        CString name;
        name.Format("Dest%d", ++m_nDest);
        return Make(name, t);
    }

    // Declared first because members are built in this order: the constructor body creates the
    // datasets in the engine's source, and the engine is destroyed after the region. The raw
    // dataset pointers below are not deleted by the scene.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    CDatasetVector *points, *lines, *regions, *lines2, *cad, *tin, *tin2;

private:
    int m_nDest = 0;
};

// What one call should return and report. A refused case in the table below sets exactly one of
// the two ids, a successful one sets neither.
struct Expect {
    int result;
    UINT logId;    // 0: no log item
    UINT errorId;  // 0: no message
};

// Runs each case on a fresh scene and checks four things: the return value, the single log item or
// message, the field lists left in the analyst, and the records in the result.
TEST(OverlayClipEntries, ChecksAndTheStateTheyLeave)
{
    struct Case {
        const char* what;
        // The call gets the scene as a parameter because the loop builds a new one per case; the
        // table itself exists before any scene does.
        std::function<int(Scene&, CTvOverlayAnalyst&)> call;
        Expect expect;
        // The source list afterwards ("-": untouched, i.e. still "KEEP").
        Names fieldSrc;
        // For the cases that pass the source as its own result this counts the source's one
        // record, which shows that the refused call left it there.
        size_t records;  // in the result, when the case names one
    };
    // The lambdas hold this by reference and assign it inside the argument list. Arguments are
    // evaluated before the entry runs, so the pointer is set even when the call is refused.
    CDatasetVector* result = nullptr;
    // The three-argument calls clip by a dataset, the four-argument ones by a single region. Read
    // together, the field lists show the order of the checks: a null source leaves KEEP, so it is
    // refused before the list is replaced, while a null region already finds NAME. The kinds are
    // checked one way: points may go into a CAD result, but a CAD source may not go into a point
    // result.
    const Case cases[] = {
        {"clip by a line dataset",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.regions, s.lines2, result = s.Dest(CElemDatasetInfo::Region)); },
         {0, 0, 13126}, {"KEEP"}, 0},
        {"clip by a region dataset",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.lines, s.regions, result = s.Dest(CElemDatasetInfo::Line)); },
         {1, 0, 0}, {"NAME"}, 1},
        {"clip by a region dataset into the source",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.lines, s.regions, result = s.lines); },
         {0, 13124, 0}, {"KEEP"}, 1},
        {"erase points by one region into a CAD result",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.EraseDatasets(s.points, s.region.get(), result = s.Dest(CElemDatasetInfo::CAD), 0); },
         {1, 0, 0}, {"NAME"}, 0},
        {"clip points by one region into a CAD result",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.points, s.region.get(), result = s.Dest(CElemDatasetInfo::CAD), 0); },
         {1, 0, 0}, {"NAME"}, 1},
        {"erase a CAD dataset into a point result",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.EraseDatasets(s.cad, s.region.get(), result = s.Dest(CElemDatasetInfo::Point), 0); },
         {0, 0, 13142}, {"NAME"}, 0},
        {"a line source into a region result",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.lines, s.region.get(), result = s.Dest(CElemDatasetInfo::Region), 0); },
         {0, 0, 13142}, {"NAME"}, 0},
        {"a TIN source",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.tin, s.region.get(), result = s.tin2, 0); },
         {0, 0, 13138}, {"NAME"}, 0},
        {"a null source",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(nullptr, s.region.get(), result = s.Dest(CElemDatasetInfo::Line), 0); },
         {0, 0, 13141}, {"KEEP"}, 0},
        {"a null region",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.EraseDatasets(s.lines, nullptr, result = s.Dest(CElemDatasetInfo::Line), 0); },
         {0, 0, 13141}, {"NAME"}, 0},
        {"the source as the result",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.lines, s.region.get(), result = s.lines, 0); },
         {0, 13124, 0}, {"NAME"}, 1},
        {"clip lines by one region",
         [&](Scene& s, CTvOverlayAnalyst& a) { return a.ClipDatasets(s.lines, s.region.get(), result = s.Dest(CElemDatasetInfo::Line), 1); },
         {1, 0, 0}, {"NAME"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scene and analyst for each case, so that records written or settings stored by one
        // case cannot reach the next.
        Scene s;
        CTvOverlayAnalyst a;
        CStringArray keep;
        // A marker that no dataset has as a field name. If it is still in a list after the call,
        // the entry returned without touching that list.
        keep.Add("KEEP");
        a.SetFieldSrc(keep);
        a.SetFieldRegion(keep);
        // Both captures start after the scene is built and right before the call, so the counts
        // below belong to the call and not to the setup.
        LogCapture log;
        ErrorCapture errors;
        // Cleared because the variable outlives the loop body and would otherwise still point into
        // the scene of the previous case.
        result = nullptr;
        EXPECT_EQ(c.call(s, a), c.expect.result);
        // The count is asserted before Last() is read, since there is no last item in an empty
        // capture. The other branch matters as much: a refusal that gives a message must not write
        // a log item too.
        if (c.expect.logId) {
            ASSERT_EQ(log.Count(), 1);
            EXPECT_EQ(log.Last().id, c.expect.logId);
            EXPECT_EQ(log.Last().level, 2);
        } else {
            EXPECT_EQ(log.Count(), 0);
        }
        if (c.expect.errorId) {
            ASSERT_EQ(errors.Count(), 1);
            EXPECT_EQ(errors.Last().id, c.expect.errorId);
            EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
        } else {
            EXPECT_EQ(errors.Count(), 0);
        }
        // Clipping by a region dataset turns clip mode on for its own run. The mode has to be off
        // again after success and after refusal, or a later intersection by the same analyst would
        // run as a clip.
        EXPECT_FALSE(OverlayAccess(a).ClipMode());
        CStringArray names;
        // The getter returns 1 for a list with entries and 0 for an empty one. Each case leaves
        // either KEEP or NAME, so 1 is right throughout the table.
        ASSERT_EQ(a.GetFieldSrc(names), 1);
        Names got;
        for (int i = 0; i < names.GetSize(); ++i)
            got.push_back(names[i].GetString());
        EXPECT_EQ(got, c.fieldSrc);
        // The region list is emptied with the source list, or kept with it.
        EXPECT_EQ(a.GetFieldRegion(names), c.fieldSrc == Names{"KEEP"} ? 1 : 0);
        if (result) {
            EXPECT_EQ(ReadRecords(result).size(), c.records);
        }
    }
}

// The clip of the line from x = -5 to 8 by the square that begins at x = 5 keeps 8 - 5 = 3 units.
TEST(OverlayClipEntries, ClipByARegionDatasetRunsTheIntersectionInClipMode)
{
    Scene s;
    // Created before the call so that it sees the dialog being opened. This overload takes no
    // progress flag, and a new analyst shows the dialog.
    tvtest::ProgressRecorder recorder;
    CDatasetVector* dest = s.Dest(CElemDatasetInfo::Line);
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.ClipDatasets(s.lines, s.regions, dest), 1);
    EXPECT_EQ(FieldNames(dest), (Names{"NAME"}));  // under its own name, nothing of the regions
    const std::vector<Record> out = ReadRecords(dest);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].geometry->GetLength(), 3.0, 1e-9);
    EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("裁剪数据集...")}));
}

// The flag passed to a one-region call is written into the analyst and outlives the call. The
// steps below depend on their order, since each relies on the flag stored by the one before.
TEST(OverlayClipEntries, ShowProgressOfAOneRegionCallStaysWithTheAnalyst)
{
    Scene s;
    CTvOverlayAnalyst a;
    tvtest::ProgressRecorder recorder;
    // The last argument, 0, switches the dialog off; the next two operations are there to show
    // that it stays off.
    ASSERT_EQ(a.ClipDatasets(s.lines, s.region.get(), s.Dest(CElemDatasetInfo::Line), 0), 1);
    EXPECT_FALSE(OverlayAccess(a).ShowProgress());
    // Later operations of the analyst show no dialog either.
    ASSERT_EQ(a.IntersectDatasets(s.lines, s.regions, s.Dest(CElemDatasetInfo::Line), 0, nullptr), 1);
    // Erasing by a dataset has no flag of its own, so the value stored by the first call decides
    // here.
    ASSERT_EQ(a.EraseDatasets(s.lines, s.regions, s.Dest(CElemDatasetInfo::Line)), 1);
    EXPECT_TRUE(recorder.Events().empty());
    // Even a refused call stores its flag.
    EXPECT_EQ(a.ClipDatasets(nullptr, s.region.get(), s.lines2, 1), 0);
    // The null source made the call return 0, yet the flag 1 was stored. Storing the flag
    // therefore comes before the check of the source.
    EXPECT_TRUE(OverlayAccess(a).ShowProgress());
    ASSERT_EQ(a.ClipDatasets(s.lines, s.region.get(), s.Dest(CElemDatasetInfo::Line), 1), 1);
    EXPECT_FALSE(recorder.Events().empty());
}

// Three groups of sources that give 0 from the one-region entries: grids, silently; three vector
// kinds, with message 13138; and three more kinds, silently again.
TEST(OverlayClipEntries, RastersAndUnsupportedKindsByOneRegion)
{
    Scene s;
    tvtest::MemoryGrid grid(10, 10, static_cast<IBSizeOption>(256));
    tvtest::MemoryGrid grid2(10, 10, static_cast<IBSizeOption>(256));
    CTvOverlayAnalyst a;
    LogCapture log;
    ErrorCapture errors;
    // A grid: nothing reported, and no vector call made of it.
    EXPECT_EQ(a.ClipDatasets(&grid, s.region.get(), &grid2, 1), 0);
    // The grid takes the same silent way out for erasing as for clipping. Both calls come before
    // the vector ones, so the log, the messages and the field list can be checked while nothing
    // else has run.
    EXPECT_EQ(a.EraseDatasets(&grid, s.region.get(), &grid2, 1), 0);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(errors.Count(), 0);
    CStringArray names;
    EXPECT_EQ(a.GetFieldSrc(names), 0);  // an empty source list
    // Kinds without a worker.
    for (CElemDatasetInfo::Type t : {CElemDatasetInfo::LineZ, CElemDatasetInfo::RegionZ, CElemDatasetInfo::PointGL}) {
        // Source and target are two new datasets of the same kind, so the refusal is due to the
        // kind and not to a mismatch between the two.
        CDatasetVector* src = s.Dest(t);
        EXPECT_EQ(a.ClipDatasets(src, s.region.get(), s.Dest(t), 0), 0);
        EXPECT_TRUE(errors.Has(13138));
    }
    // A tabular dataset, a parcel and a traverse: 0, nothing reported.
    const int before = errors.Count();
    for (CElemDatasetInfo::Type t : {CElemDatasetInfo::Tabular, CElemDatasetInfo::Parcel, CElemDatasetInfo::Traverse}) {
        CDatasetVector* src = s.Dest(t);
        EXPECT_EQ(a.ClipDatasets(src, s.region.get(), s.Dest(t), 0), 0);
    }
    EXPECT_EQ(errors.Count(), before);
}

// ---------------------------------------------------------------------------
// The one-region workers
// ---------------------------------------------------------------------------
TEST(OverlayClipRegion, TheDialogMovesEvery50RecordsAndCanBeCancelled)
{
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = MakeDataset(engine.Source(), "Pts", CElemDatasetInfo::Point, {});
    // The points run from x = 1 to 1 + 119 x 0.05 = 6.95, all inside the region. Clipping must
    // therefore keep each of them, and the number of written records equals the number of loop
    // turns.
    for (int i = 0; i < 120; ++i) {
        CGeoPoint p(CPoint2D(1 + i * 0.05, 1));
        AddFeature(src, &p);
    }
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    {
        tvtest::ProgressRecorder recorder;
        CDatasetVector* dest = MakeDataset(engine.Source(), "D1", CElemDatasetInfo::Point, {});
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.ClipDatasets(src, region.get(), dest, 1), 1);
        const std::vector<int> positions = recorder.Positions();
        // The dialog moves at indices 0, 50 and 100, and the position is a rounded percentage: 50
        // / 120 gives 41.7, so 42, and 100 / 120 gives 83.3, so 83. The set drops repeats, so a
        // position set twice does not matter.
        EXPECT_EQ(std::set<int>(positions.begin(), positions.end()), (std::set<int>{0, 42, 83}));
        // The loop does not end with a step to 100; the last position is the one set at index 100.
        EXPECT_EQ(positions.back(), 83);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("裁剪数据集...")}));
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("正在处理...")}));
        EXPECT_EQ(ReadRecords(dest).size(), 120u);
    }
    {
        // Lines swap the two texts.
        CDatasetVector* lines = MakeDataset(engine.Source(), "Lns", CElemDatasetInfo::Line, {});
        // Lies wholly outside the region. Only the texts are checked here, and one record is
        // enough for the dialog to be opened and named.
        AddFeature(lines, Line({CPoint2D(20, 20), CPoint2D(30, 30)}).get());
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.EraseDatasets(lines, region.get(), MakeDataset(engine.Source(), "D2", CElemDatasetInfo::Line, {}), 1), 1);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("正在处理...")}));
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("擦除数据集...")}));
    }
    {
        // Cancelled at the test after record 50: 51 records written.
        tvtest::ProgressRecorder recorder;
        // Makes the recorder cancel once three positions have been set. By then the loop has
        // reached index 50, the second place where the dialog moves.
        recorder.CancelAfterPositions(3);
        CDatasetVector* dest = MakeDataset(engine.Source(), "D3", CElemDatasetInfo::Point, {});
        CTvOverlayAnalyst a;
        EXPECT_EQ(a.ClipDatasets(src, region.get(), dest, 1), 0);
        // Indices 0 to 50 make 51 records. A cancelled run returns 0 but leaves what it has
        // written in the target, so a caller cannot read 0 as an empty result.
        EXPECT_EQ(ReadRecords(dest).size(), 51u);
    }
    {
        // A source without records: 1, nothing written.
        CDatasetVector* empty = MakeDataset(engine.Source(), "E", CElemDatasetInfo::Point, {});
        CDatasetVector* dest = MakeDataset(engine.Source(), "D4", CElemDatasetInfo::Point, {});
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        // Having nothing to do counts as success, unlike a cancelled run, which gives 0.
        EXPECT_EQ(a.ClipDatasets(empty, region.get(), dest, 1), 1);
        EXPECT_TRUE(ReadRecords(dest).empty());
    }
}

// The source and target fields differ on purpose: "name" and "NAME" match without regard to case,
// CODE exists in both with different types, OnlyHere and Extra exist on one side only, and two
// names begin with "tv".
TEST(OverlayClipRegion, FieldsAreMatchedByNameAndTypeAndTextIsCutOnACharacter)
{
    // Points, and CAD datasets, which match their fields the same way.
    for (CElemDatasetInfo::Type t : {CElemDatasetInfo::Point, CElemDatasetInfo::CAD}) {
        SCOPED_TRACE(t);
        TestEngine engine{CTvDataSourceStorage::ekQDB, false};
        CDatasetVector* src = MakeDataset(engine.Source(), "Src", t,
                                          {{"name", dbText, 50},
                                           {"CODE", dbLong, 4},
                                           {"OnlyHere", dbLong, 4},
                                           {"TvUserID", dbLong, 4},
                                           {"tvOwn", dbLong, 4}});
        // NAME holds 20 bytes here against 50 in the source, which is what forces the long text to
        // be cut.
        CDatasetVector* dest = MakeDataset(engine.Source(), "Dst", t,
                                           {{"NAME", dbText, 20},
                                            {"CODE", dbText, 10},
                                            {"TvUserID", dbLong, 4},
                                            {"tvOwn", dbLong, 4},
                                            {"Extra", dbLong, 4}});
        const CString text = CString("A") + CString("北京市海淀区中关村大");  // 1 + 10 double-byte characters
        // Makes sure that the string is held with two bytes per Chinese character: 1 + 10 x 2 =
        // 21. In UTF-8 it would be 1 + 10 x 3 = 31 bytes, and the cut expected below would fall
        // elsewhere.
        ASSERT_EQ(text.GetLength(), 21);
        CGeoPoint p1(CPoint2D(1, 1)), p2(CPoint2D(2, 2));
        AddFeature(src, &p1,
                   {{"name", COleVariant(text)}, {"CODE", COleVariant(7L)}, {"OnlyHere", COleVariant(1L)},
                    {"TvUserID", COleVariant(77L)}, {"tvOwn", COleVariant(5L)}});
        // A null in the source has to stay null in the target and not become an empty text. The
        // missing values of the other fields are not looked at for this record.
        AddFeature(src, &p2, {{"CODE", COleVariant(8L)}});  // name left null
        std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.ClipDatasets(src, region.get(), dest, 0), 1);
        const std::vector<Record> out = ReadRecords(dest);
        ASSERT_EQ(out.size(), 2u);
        // 19 bytes: the letter and 9 characters; the 10th would need 2 more.
        EXPECT_EQ(out[0].Text("NAME"), tvtest::Utf8(CString("A") + CString("北京市海淀区中关村")));
        EXPECT_TRUE(out[1].IsNull("NAME"));
        // CODE is a long in the source and a text in the target: not copied.
        EXPECT_TRUE(out[0].IsNull("CODE"));
        // TvUserID is copied on its own; other "TV" fields are not matched.
        EXPECT_EQ(out[0].Long("TvUserID"), 77);
        EXPECT_TRUE(out[0].IsNull("tvOwn"));
        EXPECT_TRUE(out[0].IsNull("Extra"));
    }
}

// Runs each geometry through clip and erase and checks the number of records and the length or
// area. For the cases that are cut, the two measures add up to the whole: 10 + 10 for the line of
// 20, 50 + 50 for the region of 100.
TEST(OverlayClipRegion, LinesMeasuredLinesRegionsAndPoints)
{
    struct Case {
        const char* what;
        CElemDatasetInfo::Type type;
        // Shared because the cases are copied out of an initializer list into the vector, which a
        // unique pointer would not allow.
        std::shared_ptr<CElemGeometry> geometry;
        size_t clipRecords;
        double clipMeasure;
        size_t eraseRecords;
        double eraseMeasure;
    };
    auto sp = [](CElemGeometry* g) { return std::shared_ptr<CElemGeometry>(g); };
    // Erasing the line across leaves two stretches of 5, from x = -5 to 0 and from 10 to 15, yet
    // one record is expected: pieces of one source line stay together. The far line measures 5
    // because its legs are 3 and 4. A point on the outline counts as inside, so clipping keeps it
    // and erasing drops it.
    const std::vector<Case> cases = {
        {"a line across", CElemDatasetInfo::Line, sp(tvtest::MakeLine({CPoint2D(-5, 5), CPoint2D(15, 5)})), 1, 10, 1, 10},
        {"a line inside", CElemDatasetInfo::Line, sp(tvtest::MakeLine({CPoint2D(1, 5), CPoint2D(9, 5)})), 1, 8, 0, 0},
        {"a line far away", CElemDatasetInfo::Line, sp(tvtest::MakeLine({CPoint2D(20, 20), CPoint2D(23, 24)})), 0, 0, 1, 5},
        {"a measured line across", CElemDatasetInfo::LineM,
         sp(tvtest::MakeLineM({CPoint2D(-5, 5), CPoint2D(15, 5)}, {0, 20})), 1, 10, 1, 10},
        {"a region half inside", CElemDatasetInfo::Region, sp(tvtest::MakeRect(5, 0, 15, 10)), 1, 50, 1, 50},
        {"a region far away", CElemDatasetInfo::Region, sp(tvtest::MakeRect(20, 20, 22, 22)), 0, 0, 1, 4},
        {"a point inside", CElemDatasetInfo::Point, sp(tvtest::MakePoint(5, 5)), 1, 0, 0, 0},
        {"a point on the outline", CElemDatasetInfo::Point, sp(tvtest::MakePoint(10, 5)), 1, 0, 0, 0},
        {"a 3D point inside", CElemDatasetInfo::PointZ, std::make_shared<CGeoPointZ>(CPoint3D(5, 5, 42)), 1, 0, 0, 0},
        {"a 3D point far outside", CElemDatasetInfo::PointZ, std::make_shared<CGeoPointZ>(CPoint3D(500, 500, 7)), 0, 0,
         1, 0},
    };
    for (const Case& c : cases) {
        for (int erase = 0; erase < 2; ++erase) {
            SCOPED_TRACE(testing::Message() << c.what << (erase ? " / erase" : " / clip"));
            // A new engine for each mode as well as each case, so the names Src and Dst can be
            // used again and each target starts empty.
            TestEngine engine{CTvDataSourceStorage::ekQDB, false};
            CDatasetVector* src = MakeDataset(engine.Source(), "Src", c.type, {});
            CDatasetVector* dest = MakeDataset(engine.Source(), "Dst", c.type, {});
            AddFeature(src, c.geometry.get());
            std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
            CTvOverlayAnalyst a;
            ASSERT_EQ(erase ? a.EraseDatasets(src, region.get(), dest, 0) : a.ClipDatasets(src, region.get(), dest, 0),
                      1);
            const std::vector<Record> out = ReadRecords(dest);
            // An assertion and not an expectation, since the lines below read the first record.
            ASSERT_EQ(out.size(), erase ? c.eraseRecords : c.clipRecords);
            if (out.empty())
                continue;
            // Points have neither length nor area that matters here; they go through the length
            // branch and are expected to give 0.
            const double m = c.type == CElemDatasetInfo::Region ? out[0].geometry->GetArea()
                                                                : out[0].geometry->GetLength();
            EXPECT_NEAR(m, erase ? c.eraseMeasure : c.clipMeasure, 1e-9);
            if (c.type == CElemDatasetInfo::PointZ) {
                const auto* pz = dynamic_cast<const CGeoPointZ*>(out[0].geometry.get());
                ASSERT_NE(pz, nullptr);
                // The height is copied, not computed, hence the exact comparison with 42 or 7. The
                // cast of the case's geometry is right because cases of this kind are built as
                // CGeoPointZ.
                EXPECT_EQ(pz->GetPoint3D().z, static_cast<const CGeoPointZ*>(c.geometry.get())->GetPoint3D().z);
            }
        }
    }
}

// The polyline crosses itself at (25, 25). If it went through the cutting code, a node could be
// added there or the line split, so the point count, the part count and the exact coordinates show
// that it was passed by.
TEST(OverlayClipRegion, ALineWhoseBoundsMissTheRegionIsCopiedUnchanged)
{
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = MakeDataset(engine.Source(), "Src", CElemDatasetInfo::Line, {});
    CDatasetVector* dest = MakeDataset(engine.Source(), "Dst", CElemDatasetInfo::Line, {});
    // A self-crossing line that a cut would node.
    const std::vector<CPoint2D> pts = {CPoint2D(20, 20), CPoint2D(30, 30), CPoint2D(30, 20), CPoint2D(20, 30)};
    AddFeature(src, Line(pts).get());
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.EraseDatasets(src, region.get(), dest, 0), 1);
    const std::vector<Record> out = ReadRecords(dest);
    ASSERT_EQ(out.size(), 1u);
    const auto* line = dynamic_cast<const CGeoLine*>(out[0].geometry.get());
    // Stops the test when the result is not a line, because the checks below use the pointer.
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->GetPointCount(), 4);
    ASSERT_EQ(line->GetSubCount(), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(line->GetPoints()[i], pts[i]);
}

// Failing the save on purpose makes it visible: the message proves that the region worker tried to
// save, and the return value of 1 proves that a failed save does not turn the finished clip into a
// failure.
TEST(OverlayClipRegion, RegionsSaveTheTargetsDataSource)
{
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = MakeDataset(engine.Source(), "Src", CElemDatasetInfo::Region, {});
    CDatasetVector* dest = MakeDataset(engine.Source(), "Dst", CElemDatasetInfo::Region, {});
    AddFeature(src, Rect(5, 5, 15, 15).get());
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    CTvOverlayAnalyst a;
    ErrorCapture errors;
    // The engine reports a failed save of the data source's information.
    engine.FailOperation("SaveInfo", 1);
    EXPECT_EQ(a.ClipDatasets(src, region.get(), dest, 0), 1);
    // Ends the induced failure as soon as the call is over, before anything else uses the engine.
    engine.ClearFailures();
    EXPECT_TRUE(errors.Has(13262));
}

// ---------------------------------------------------------------------------
// Texts and networks
// ---------------------------------------------------------------------------
std::vector<std::string> SubTexts(const CElemGeometry& g)
{
    std::vector<std::string> out;
    // A cast to a reference throws std::bad_cast for another kind of geometry, so a wrong result
    // type fails the test here instead of reading through a null pointer.
    const auto& t = dynamic_cast<const CGeoText&>(g);
    for (long i = 0; i < t.GetSubTextCount(); ++i) {
        CPoint2D pt;
        long value = 0;
        CString s;
        t.GetSubText(i, pt, value, s);
        // Joins text and value, for example "first@11", so that one comparison of lists covers
        // content, value and order.
        out.push_back(s.GetString() + std::string("@") + std::to_string(value));
    }
    return out;
}

// A text object is split by its parts and not cut: clipping keeps the parts whose anchor is
// inside, erasing keeps the others, and a record is written only if a part is left.
TEST(OverlayClipText, SubTextsAreTakenByTheirAnchor)
{
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = MakeDataset(engine.Source(), "Txt", CElemDatasetInfo::Text, {{"NAME", dbText, 8}});
    CGeoText text;
    // The last argument, 11, is the value of the first part; 300 is the angle and 8 the alignment,
    // both checked again on the results. The style belongs to the whole text, and the parts added
    // below bring only anchor, content and value.
    ASSERT_TRUE(text.MakeText(CPoint2D(1, 1), "first", 2, 3, 0x0000FF, "Arial", 300, 8, 1, 0, 1, 0, 0, 0, 0, 11));
    ASSERT_TRUE(text.AddSubText(CPoint2D(20, 20), "outside", 22));
    // Its letters reach beyond the region; the anchor decides.
    ASSERT_TRUE(text.AddSubText(CPoint2D(9.5, 5), "third long text", 33));
    AddFeature(src, &text, {{"NAME", COleVariant(CString("t"))}});
    CGeoText none;
    // Leaves out the final value, which then reads back as 0, as in "away@0". With its only anchor
    // at (50, 50) this record is missing from the clip and whole in the erase.
    ASSERT_TRUE(none.MakeText(CPoint2D(50, 50), "away", 2, 3, 0, "Arial", 0, 0, 0, 0, 0, 0, 0, 0));
    AddFeature(src, &none, {{"NAME", COleVariant(CString("n"))}});
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    for (int erase = 0; erase < 2; ++erase) {
        SCOPED_TRACE(erase ? "erase" : "clip");
        CDatasetVector* dest =
            MakeDataset(engine.Source(), erase ? "E" : "C", CElemDatasetInfo::Text, {{"NAME", dbText, 8}});
        CTvOverlayAnalyst a;
        ASSERT_EQ(erase ? a.EraseDatasets(src, region.get(), dest, 0) : a.ClipDatasets(src, region.get(), dest, 0), 1);
        const std::vector<Record> out = ReadRecords(dest);
        // Clipping writes only the first record, since the second has no part inside. Erasing
        // writes both: the first with "outside" alone, the second as it was.
        ASSERT_EQ(out.size(), erase ? 2u : 1u);
        EXPECT_EQ(SubTexts(*out[0].geometry),
                  erase ? Names{"outside@22"} : (Names{"first@11", "third long text@33"}));
        EXPECT_EQ(out[0].Text("NAME"), "t");
        // The result takes the source's style: font, sizes, colour, flags,
        // angle and alignment.
        const auto& got = dynamic_cast<const CGeoText&>(*out[0].geometry);
        // Both styles are read through the same getter and compared as wholes. Angle and alignment
        // are then checked against the numbers given to MakeText, so that a value lost on both
        // sides would still be noticed.
        CTvTextStyle want, have;
        text.GetTextStyle(want);
        got.GetTextStyle(have);
        EXPECT_TRUE(have == want);
        EXPECT_EQ(have.GetAngle(), 300);
        EXPECT_EQ(got.GetAlign(), 8u);
        if (erase) {
            EXPECT_EQ(SubTexts(*out[1].geometry), (Names{"away@0"}));
        }
    }
}

// A network dataset Net with a NAME field and a TvUserID field, and an empty
// network result of the same fields.
struct Network {
    Network()
    {
        // Only two fields are named here. TvFNode and TvTNode, which AddEdge also fills, come with
        // the network kind.
        net = MakeDataset(engine.Source(), "Net", CElemDatasetInfo::Network,
                          {{"NAME", dbText, 8}, {"TvUserID", dbLong, 4}});
        dest = MakeDataset(engine.Source(), "NetOut", CElemDatasetInfo::Network,
                           {{"NAME", dbText, 8}, {"TvUserID", dbLong, 4}});
    }
    // The node ids are plain numbers chosen by the test; no node records are made for them. That
    // is enough to see whether the worker copies the two fields.
    void AddEdge(const CGeoLine& line, long user, long from, long to)
    {
        AddFeature(net, &line,
                   {{"NAME", COleVariant(CString("edge"))},
                    {"TvUserID", COleVariant(user)},
                    {"TvFNode", COleVariant(from)},
                    {"TvTNode", COleVariant(to)}});
    }
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* net;
    CDatasetVector* dest;
};

// In a network result each piece of an edge becomes a record of its own, unlike in a line dataset,
// where the pieces share one record.
TEST(OverlayClipNetwork, PiecesKeepTheEdgesUserIDAndNodes)
{
    Network n;
    // In and out of the U-shaped region twice.
    n.AddEdge(*Line({CPoint2D(-5, 5), CPoint2D(35, 5)}), 501, 7, 8);
    std::unique_ptr<CGeoRegion> region(tvtest::MakePolygon({CPoint2D(0, 0), CPoint2D(30, 0), CPoint2D(30, 10),
                                                            CPoint2D(20, 10), CPoint2D(20, 2), CPoint2D(10, 2),
                                                            CPoint2D(10, 10), CPoint2D(0, 10)}));
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.ClipDatasets(n.net, region.get(), n.dest, 0), 1);
    const std::vector<Record> out = ReadRecords(n.dest);
    ASSERT_EQ(out.size(), 2u);
    for (const Record& r : out) {
        EXPECT_NEAR(r.geometry->GetLength(), 10.0, 1e-9);
        // The pieces end where the region cuts them, not at nodes 7 and 8, but both still carry
        // the user ID and both node ids of the source edge.
        EXPECT_EQ(r.Long("TvUserID"), 501);
        EXPECT_EQ(r.Long("TvFNode"), 7);
        EXPECT_EQ(r.Long("TvTNode"), 8);
        EXPECT_EQ(r.Text("NAME"), "edge");
    }
    // No node was written.
    ASSERT_NE(n.dest->GetNodeDataset(), nullptr);
    EXPECT_EQ(n.dest->GetNodeDataset()->GetObjectCount(), 0);
}

// The parts run from (1, 1) to (4, 1) and from (6, 8) to (9, 8), 3 units each. Joining them would
// add the gap of about 7.28 units, so two records with 6 units in total show that the parts were
// handled separately.
TEST(OverlayClipNetwork, TheGapOfATwoPartEdgeIsNotJoined)
{
    Network n;
    CGeoLine twoParts;
    const CPoint2D pts[] = {CPoint2D(1, 1), CPoint2D(4, 1), CPoint2D(6, 8), CPoint2D(9, 8)};
    // Points per part: the first two of the array form one part and the last two the other.
    const long counts[] = {2, 2};
    ASSERT_TRUE(twoParts.MakePolyPolyline(pts, counts, 2));
    n.AddEdge(twoParts, 1, 1, 2);
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.ClipDatasets(n.net, region.get(), n.dest, 0), 1);
    const std::vector<Record> out = ReadRecords(n.dest);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0].geometry->GetLength() + out[1].geometry->GetLength(), 6.0, 1e-9);

    // Erasing: an edge whose bounds miss the region is copied with its
    // node fields.
    Network far;
    // Has an engine of its own, so it does not share datasets with the network above, while the
    // analyst is used again.
    far.AddEdge(*Line({CPoint2D(20, 20), CPoint2D(30, 20)}), 9, 3, 4);
    ASSERT_EQ(a.EraseDatasets(far.net, region.get(), far.dest, 0), 1);
    const std::vector<Record> copied = ReadRecords(far.dest);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].Long("TvFNode"), 3);
    EXPECT_EQ(copied[0].Long("TvTNode"), 4);
    EXPECT_EQ(copied[0].Long("TvUserID"), 9);
}

// ---------------------------------------------------------------------------
// CAD datasets
// ---------------------------------------------------------------------------
// A CAD source and a CAD target, both with a NAME and a TvUserID field.
struct Cad {
    // Creates the source only. Targets come from Dest(), one per run, so that several runs over
    // the same source do not mix their records.
    Cad()
    {
        src = MakeDataset(engine.Source(), "Cad", CElemDatasetInfo::CAD, {{"NAME", dbText, 20}, {"TvUserID", dbLong, 4}});
    }
    // The default user ID of 42 is what the tests look for in the results. The dialog test passes
    // the loop index instead.
    long Add(const CElemGeometry* g, const char* name, long user = 42)
    {
        return AddFeature(src, g, {{"NAME", COleVariant(CString(name))}, {"TvUserID", COleVariant(user)}});
    }
    CDatasetVector* Dest()
    {
        CString name;
        name.Format("CadOut%d", ++m_nDest);
        return MakeDataset(engine.Source(), name, CElemDatasetInfo::CAD, {{"NAME", dbText, 20}, {"TvUserID", dbLong, 4}});
    }
    // Clips (or erases) the source by the region into a new target; its
    // records.
    std::vector<Record> Run(const CGeoRegion& region, bool bErase, int nExpect = 1)
    {
        CDatasetVector* dest = Dest();
        CTvOverlayAnalyst a;
        a.SetTolerance(1.0);  // leaves the source's own tolerances alone
        // The entries take a non-const region pointer; the cast lets callers pass a const
        // reference.
        const int r = bErase ? a.EraseDatasets(src, const_cast<CGeoRegion*>(&region), dest, 0)
                             : a.ClipDatasets(src, const_cast<CGeoRegion*>(&region), dest, 0);
        EXPECT_EQ(r, nExpect);
        return ReadRecords(dest);
    }

    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = nullptr;

private:
    int m_nDest = 0;
};

// The caller owns the returned compound, and the tests put it into a unique pointer. An element
// may itself be a compound, which the nested case further down uses.
CGeoCompound* Compound(std::initializer_list<CElemGeometry*> elements)
{
    auto* c = new CGeoCompound;
    for (CElemGeometry* e : elements)
        c->AddCompound(e);
    return c;
}

// Puts one geometry at a time into a CAD source and compares the pieces of both modes by type,
// measure and order. Elements of a compound come out as separate records, and curves that are cut
// come out as lines or regions.
TEST(OverlayClipCad, ElementsAreKeptDroppedOrCut)
{
    struct Piece {
        CTvElement::Type type;
        double measure;  // length of a line, area of a region
    };
    struct Case {
        const char* what;
        // Creates a new geometry owned by the caller. A factory keeps the table free of geometry
        // objects that would need an owner.
        std::function<CElemGeometry*()> make;
        std::vector<Piece> clip, erase;
        double tolerance;  // of the measures (curves are sampled)
        bool unchanged;    // what is written is the source geometry as it was
    };
    // The measures follow from the right edge at x = 10. The line in the compound runs from x = 5
    // to 15 and gives 5 on each side. The square from 5 to 15 has 5 x 5 = 25 inside and 100 - 25 =
    // 75 outside. The far line is written whole by the erase: the root of 200 plus 10.
    const Case cases[] = {
        {"a text whose anchor lies inside and whose box reaches out",
         [] {
             auto* t = new CGeoText;
             t->MakeText(CPoint2D(9, 5), "ABCDEFGH", 2, 2, 0, "Arial", 0, 0, 0, 0, 0, 0, 0, 0);
             return t;
         },
         {{CTvElement::GeoText, 0}}, {}, 0, true},
        {"a compound of a point inside and a line across the edge",
         [] { return Compound({tvtest::MakePoint(5, 5), tvtest::MakeLine({CPoint2D(5, 7), CPoint2D(15, 7)})}); },
         {{CTvElement::GeoPoint, 0}, {CTvElement::GeoLine, 5}}, {{CTvElement::GeoLine, 5}}, 1e-9, false},
        {"a region inside", [] { return tvtest::MakeRect(2, 2, 4, 4); }, {{CTvElement::GeoRegion, 4}}, {}, 1e-9, true},
        {"a region across the edge", [] { return tvtest::MakeRect(5, 5, 15, 15); }, {{CTvElement::GeoRegion, 25}},
         {{CTvElement::GeoRegion, 75}}, 1e-9, false},
        {"a line whose bounds miss the window",
         [] { return tvtest::MakeLine({CPoint2D(50, 50), CPoint2D(60, 60), CPoint2D(60, 50)}); }, {},
         {{CTvElement::GeoLine, std::sqrt(200.0) + 10}}, 1e-9, true},
        {"an arc across the edge",
         [] {
             // Centred on the edge with radius 2 and a half turn, so the edge divides it into two
             // quarter arcs of length 2 x pi / 2 = pi. The cut turns it into a sampled line, hence
             // the tolerance of 0.01.
             auto* arc = new CGeoArc;
             arc->MakeArc(CPoint2D(10, 5), 2, 0, M_PI);
             return arc;
         },
         {{CTvElement::GeoLine, M_PI}}, {{CTvElement::GeoLine, M_PI}}, 0.01, false},
        {"a circle across the edge",
         [] {
             // The edge passes through the centre, so each half has the area pi x 2 x 2 / 2 = 2
             // pi. The halves are polygons drawn through sampled points, which makes the area
             // slightly inexact.
             auto* circle = new CGeoCircle;
             circle->MakeCircle(CPoint2D(10, 5), 2);
             return circle;
         },
         {{CTvElement::GeoRegion, 2 * M_PI}}, {{CTvElement::GeoRegion, 2 * M_PI}}, 0.02, false},
        {"a 3D point outside", [] { return new CGeoPointZ(CPoint3D(15, 5, 7)); }, {}, {{CTvElement::GeoPointZ, 0}}, 0,
         true},
        {"a 3D point inside", [] { return new CGeoPointZ(CPoint3D(5, 5, 7)); }, {{CTvElement::GeoPointZ, 0}}, {}, 0,
         true},
        {"a point on the outline", [] { return tvtest::MakePoint(10, 5); }, {{CTvElement::GeoPoint, 0}}, {}, 0, true},
    };
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    for (const Case& c : cases) {
        Cad cad;
        // Stays alive through both runs because the bounds of unchanged results are compared with
        // it.
        std::unique_ptr<CElemGeometry> g(c.make());
        cad.Add(g.get(), "x");
        for (int erase = 0; erase < 2; ++erase) {
            SCOPED_TRACE(testing::Message() << c.what << (erase ? " / erase" : " / clip"));
            const std::vector<Record> out = cad.Run(*region, erase != 0);
            const std::vector<Piece>& want = erase ? c.erase : c.clip;
            // The loop indexes the expected pieces by the position of the record, so a different
            // count has to stop the test here.
            ASSERT_EQ(out.size(), want.size());
            for (size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(out[i].geometry->GetType(), want[i].type);
                const double m = want[i].type == CTvElement::GeoRegion ? out[i].geometry->GetArea()
                                                                       : out[i].geometry->GetLength();
                EXPECT_NEAR(m, want[i].measure, c.tolerance);
                // Every record carries the source record's user ID and
                // matched values.
                EXPECT_EQ(out[i].Long("TvUserID"), 42);
                EXPECT_EQ(out[i].Text("NAME"), "x");
                if (c.unchanged) {
                    // Exact equality, with no tolerance: a geometry that needs no cutting has to
                    // come out with the very bounds it went in with.
                    EXPECT_EQ(out[i].geometry->GetBounds(), g->GetBounds());
                }
                if (want[i].type == CTvElement::GeoPointZ) {
                    EXPECT_EQ(static_cast<const CGeoPointZ*>(out[i].geometry.get())->GetPoint3D().z, 7.0);
                }
            }
        }
    }
}

// Records the query that the worker sends to the source, and checks that a source without
// tolerances keeps them empty although the analyst's own tolerance is set.
TEST(OverlayClipCad, TheToleranceAndTheWindowTheSourceIsQueriedBy)
{
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = engine->CreateDatasetVector("Cad", CElemDatasetInfo::CAD, 0, CRect2D(0, 500, 1000, 0));
    ASSERT_NE(src, nullptr);
    // The two points sit at opposite corners of the source's bounds. Clipping keeps (0, 0), which
    // lies on the outline, and erasing keeps (1000, 500), so one record is expected in both modes.
    for (const CPoint2D& p : {CPoint2D(0, 0), CPoint2D(1000, 500)}) {
        CGeoPoint g(p);
        AddFeature(src, &g);
    }
    // With no fuzzy tolerance set, the margin of the query window has to come from the size of the
    // source. Its longer side is 1000, which gives 1e-6 x 1000 = 0.001.
    src->EmptyTolerance();
    ASSERT_EQ(src->GetToleranceFuzzy(), 0.0);
    ASSERT_EQ(src->GetBounds(), CRect2D(0, 500, 1000, 0));
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    for (int erase = 0; erase < 2; ++erase) {
        SCOPED_TRACE(erase ? "erase" : "clip");
        CDatasetVector* dest = MakeDataset(engine.Source(), erase ? "E" : "C", CElemDatasetInfo::CAD, {});
        CTvOverlayAnalyst a;
        // Far larger than the margin expected below. If this value widened the window, its edges
        // would lie at -1 and 11 instead of -0.001 and 10.001.
        a.SetTolerance(1.0);
        // Starts after the target has been created and ends with the loop turn, so the list holds
        // the queries of one mode. Of("Cad") then leaves out those made on other datasets.
        tvtest::QueryWatch watch(*engine.Source());
        ASSERT_EQ(erase ? a.EraseDatasets(src, region.get(), dest, 0) : a.ClipDatasets(src, region.get(), dest, 0), 1);
        const std::vector<CTvQueryDef> queries = watch.Of("Cad");
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].m_nQueryType, CTvQueryDef::QueryBounds);
        // Clipping: the region's bounds grown by 1e-6 x 1000; erasing: the
        // source's bounds.
        const CRect2D want = erase ? CRect2D(0, 500, 1000, 0) : CRect2D(-0.001, 10.001, 10.001, -0.001);
        const CRect2D& got = queries[0].m_rcBounds;
        EXPECT_NEAR(got.left, want.left, 1e-12);
        EXPECT_NEAR(got.top, want.top, 1e-12);
        EXPECT_NEAR(got.right, want.right, 1e-12);
        EXPECT_NEAR(got.bottom, want.bottom, 1e-12);
        // The corner point at (0, 0) lies on the outline.
        EXPECT_EQ(ReadRecords(dest).size(), 1u);
        // The source's tolerances stay as they were.
        EXPECT_EQ(src->GetToleranceFuzzy(), 0.0);
    }
}

// The three source records hold five elements, and each crosses x = 10, so both modes give five
// pieces in the same order. Only the first line and the second square have a style.
TEST(OverlayClipCad, EveryPieceCarriesItsOwnElementsStyle)
{
    Cad cad;
    CTvGeoStyle red;
    red.m_nPenColor = 0x0000FF;
    red.m_nBrushColor = 0x00FF00;
    std::unique_ptr<CGeoLine> styled = Line({CPoint2D(5, 5), CPoint2D(15, 5)});
    styled->SetStyle(1, red, "", 0xFFFF);
    cad.Add(styled.get(), "styled");
    cad.Add(Line({CPoint2D(5, 6), CPoint2D(15, 6)}).get(), "plain");
    // Styled, and placed between two unstyled elements of the same compound. A style carried over
    // from one element to the next would show up on the line that follows it.
    CGeoRegion* styledSquare = tvtest::MakeRect(8, 1, 12, 3);
    styledSquare->SetStyle(1, red, "", 0xFFFF);
    std::unique_ptr<CGeoCompound> compound(
        Compound({tvtest::MakeRect(8, 7, 12, 9), styledSquare, tvtest::MakeLine({CPoint2D(5, 8), CPoint2D(15, 8)})}));
    cad.Add(compound.get(), "compound");
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    for (int erase = 0; erase < 2; ++erase) {
        SCOPED_TRACE(erase ? "erase" : "clip");
        const std::vector<Record> out = cad.Run(*region, erase != 0);
        ASSERT_EQ(out.size(), 5u);
        // In order: the styled line, the plain line, and from the compound the plain square, the
        // styled square and the line.
        const bool want[] = {true, false, false, true, false};
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].geometry->HasStyle() != FALSE, want[i]) << i;
            CTvGeoStyle got;
            // The style is read only where one is expected. Pieces of unstyled elements are done
            // with the check above, which demands that they have no style.
            if (want[i] && out[i].geometry->GetStyle(got, nullptr)) {
                EXPECT_TRUE(got == red);
            }
        }
    }
}

// The CAD worker has its own loop, so the steps of the point worker are checked again here: the
// same positions for 120 records, but with the two texts the other way round, as for lines.
TEST(OverlayClipCad, TheDialogMovesEvery50RecordsAndCanBeCancelled)
{
    Cad cad;
    for (int i = 0; i < 120; ++i) {
        CGeoPoint p(CPoint2D(1 + i * 0.05, 1));
        cad.Add(&p, "p", i);
    }
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    {
        tvtest::ProgressRecorder recorder;
        CDatasetVector* dest = cad.Dest();
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.ClipDatasets(cad.src, region.get(), dest, 1), 1);
        const std::vector<int> positions = recorder.Positions();
        EXPECT_EQ(std::set<int>(positions.begin(), positions.end()), (std::set<int>{0, 42, 83}));
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("正在处理...")}));
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("裁剪数据集...")}));
        EXPECT_EQ(ReadRecords(dest).size(), 120u);
    }
    {
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.EraseDatasets(cad.src, region.get(), cad.Dest(), 1), 1);
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("擦除数据集...")}));
    }
    {
        // Cancelled at the test after record 50: 51 records written.
        tvtest::ProgressRecorder recorder;
        recorder.CancelAfterPositions(3);
        CDatasetVector* dest = cad.Dest();
        CTvOverlayAnalyst a;
        EXPECT_EQ(a.ClipDatasets(cad.src, region.get(), dest, 1), 0);
        // As with points, a cancelled run returns 0 and keeps its 51 records. The transaction
        // around the run is thus not rolled back on cancelling.
        EXPECT_EQ(ReadRecords(dest).size(), 51u);
    }
    {
        // Run() itself expects the value 1, so this covers both the return value and the empty
        // target of a source without records.
        Cad empty;
        tvtest::ProgressRecorder recorder;
        EXPECT_TRUE(empty.Run(*region, false).empty());
    }
}

// One path clips through the intersection with a region dataset, the other through the one-region
// worker. With a dataset that holds just the same square, both must give the same number of
// records, total length and total area.
TEST(OverlayClipCad, ClippingByARegionDatasetGivesWhatClippingByItsRegionGives)
{
    Cad cad;
    CGeoText text;
    text.MakeText(CPoint2D(3, 3), "T", 1, 1, 0, "Arial", 0, 0, 0, 0, 0, 0, 0, 0);
    std::vector<std::unique_ptr<CElemGeometry>> geometries;
    geometries.emplace_back(tvtest::MakeLine({CPoint2D(-5, 5), CPoint2D(5, 5)}));
    geometries.emplace_back(tvtest::MakeLine({CPoint2D(1, 1), CPoint2D(2, 8)}));
    geometries.emplace_back(tvtest::MakeLine({CPoint2D(20, 20), CPoint2D(30, 30)}));
    geometries.emplace_back(tvtest::MakeRect(5, 5, 15, 15));
    geometries.emplace_back(tvtest::MakeRect(1, 1, 2, 2));
    geometries.emplace_back(tvtest::MakePoint(4, 4));
    geometries.emplace_back(tvtest::MakePoint(40, 4));
    geometries.emplace_back(new CGeoText(text));
    geometries.emplace_back(Compound({tvtest::MakePoint(6, 6), tvtest::MakeLine({CPoint2D(6, 9), CPoint2D(16, 9)})}));
    geometries.emplace_back(Compound({tvtest::MakeRect(-2, -2, 2, 2), tvtest::MakeRect(8, 8, 9, 9),
                                      tvtest::MakePoint(-1, 5), new CGeoText(text)}));
    for (const auto& g : geometries)
        cad.Add(g.get(), "x");
    // Holds a single square equal to the region below, so the two paths clip by the same outline.
    CDatasetVector* zones = MakeDataset(cad.engine.Source(), "Zones", CElemDatasetInfo::Region, {});
    AddFeature(zones, Rect(0, 0, 10, 10).get());
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);

    CDatasetVector* byDataset = cad.Dest();
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.ClipDatasets(cad.src, zones, byDataset), 1);
    const std::vector<Record> one = ReadRecords(byDataset);
    const std::vector<Record> other = cad.Run(*region, false);
    // line 1, line 2, region 1, region 2, point, text, compound 1 (2),
    // compound 2 (3: a square's quarter, the small square, the text).
    EXPECT_EQ(one.size(), 11u);
    EXPECT_EQ(other.size(), one.size());
    auto lengths = [](const std::vector<Record>& records) {
        double d = 0.0;
        // Adds up only geometries of dimension 1, so that the outline of a region cannot enter the
        // sum. Totals are compared because they do not depend on the order in which the two paths
        // write.
        for (const Record& r : records)
            d += r.geometry->GetDimension() == 1 ? r.geometry->GetLength() : 0.0;
        return d;
    };
    EXPECT_NEAR(lengths(other), lengths(one), 1e-9);
    EXPECT_NEAR(tvtest::TotalArea(other), tvtest::TotalArea(one), 1e-9);
    // The parts are 5 from the line that enters at x = 0, the root of 50 for the line from (1, 1)
    // to (2, 8), and 4 from the compound's line between x = 6 and 10.
    EXPECT_NEAR(lengths(one), 5 + std::sqrt(50.0) + 4, 1e-9);
    // The parts are 25 from the large square, 1 from the small one, 4 from the quarter of the
    // compound's first square, which is [0, 2]^2, and 1 from its second.
    EXPECT_NEAR(tvtest::TotalArea(one), 25 + 1 + 4 + 1, 1e-9);
}

// A run opens a transaction of its own when none is open and closes it at the end. When the caller
// has one open, the run writes inside it and leaves committing or rolling back to the caller.
TEST(OverlayClipCad, ARunWritesInOneTransactionUnlessTheCallerHasOne)
{
    Cad cad;
    for (int i = 0; i < 5; ++i)
        cad.Add(Line({CPoint2D(-5, i + 1), CPoint2D(5, i + 1)}).get(), "a");
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    CTvOverlayAnalyst a;
    a.SetTolerance(1.0);
    {
        CDatasetVector* dest = cad.Dest();
        // Both datasets are saved before the counter starts, so that information still pending
        // from the setup does not add commits to the run.
        cad.src->SaveInfo();
        dest->SaveInfo();
        tvtest::CommitCounter commits(*cad.engine.Source());
        ASSERT_EQ(a.ClipDatasets(cad.src, region.get(), dest, 0), 1);
        // Not one commit per record: the transaction's, and the catalogue
        // saved as it begins.
        EXPECT_LE(commits.Count(), 2);
        EXPECT_EQ(cad.engine->IsTransStarted(), 0);
        EXPECT_EQ(ReadRecords(dest).size(), 5u);
    }
    {
        // Created before the transaction begins, so that the rollback takes back the records and
        // not the dataset, which is still read afterwards.
        CDatasetVector* dest = cad.Dest();
        ASSERT_EQ(cad.engine->BeginTrans(), 1);
        ASSERT_EQ(a.EraseDatasets(cad.src, region.get(), dest, 0), 1);
        // The transaction is still open after the run. The rollback that follows must then leave
        // the target empty, which would not hold if the run had committed anything.
        EXPECT_EQ(cad.engine->IsTransStarted(), 1);
        cad.engine->Rollback();
        EXPECT_TRUE(ReadRecords(dest).empty());
    }
}

// Input without usable geometry is skipped in silence: no record, no message and still a return
// value of 1. The last record of the source shows that the run goes on after such input.
TEST(OverlayClipCad, GeometriesThatCannotBeCutGiveNoRecord)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Cad cad;
    // The middle vertex has no valid x, while the first point is inside the region and the last is
    // outside, so the line cannot simply be sorted to one side.
    cad.Add(Line({CPoint2D(1, 1), CPoint2D(nan, 2), CPoint2D(12, 3)}).get(), "nan");
    // Three points on one straight line enclose no area. The outline lies inside the region, and
    // even so clipping gives no record for it.
    std::unique_ptr<CGeoRegion> flat(tvtest::MakePolygon({CPoint2D(1, 1), CPoint2D(2, 2), CPoint2D(3, 3)}));
    cad.Add(flat.get(), "flat");
    CGeoCompound empty;
    cad.Add(&empty, "empty");
    // A compound nested in a compound is opened in place.
    std::unique_ptr<CGeoCompound> nested(Compound(
        {Compound({tvtest::MakePoint(5, 5), tvtest::MakeLine({CPoint2D(5, 7), CPoint2D(15, 7)})})}));
    cad.Add(nested.get(), "nested");
    cad.Add(Line({CPoint2D(-5, 3), CPoint2D(5, 3)}).get(), "good");
    std::unique_ptr<CGeoRegion> region = Rect(0, 0, 10, 10);
    for (int erase = 0; erase < 2; ++erase) {
        SCOPED_TRACE(erase ? "erase" : "clip");
        ErrorCapture errors;
        const std::vector<Record> out = cad.Run(*region, erase != 0);
        EXPECT_EQ(errors.Count(), 0);
        Names names;
        for (const Record& r : out)
            names.push_back(r.Text("NAME"));
        // The nested compound gives two records when clipped, the point and the inner half of its
        // line, but one when erased, because the point is inside. The line named "good" crosses x
        // = 0 and leaves one piece in each mode.
        EXPECT_EQ(names, erase ? (Names{"nested", "good"}) : (Names{"nested", "nested", "good"}));
    }
}

}  // namespace
