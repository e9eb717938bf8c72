// Resampling and smoothing of lines, erasing by a region and the closest
// record to a point, driven through the reference engine.
#include "VectorEditSupport.h"

#include <cmath>

using tvtest::TestEngine;
using vedit::Add;
using vedit::Make;

namespace {

using IDs = std::vector<long>;
using Pts = std::vector<CPoint2D>;

// Counts the record writes noted while RecordStores was switched on, so a caller has to turn
// recording on just before the step it measures.
size_t StoresOf(TestEngine& engine)
{
    return tv::sqlite::SourceInternals::GetStoreRecords(*engine.Source()).size();
}

}  // namespace

// ---------------------------------------------------------------------------
// Resample and Smooth
// ---------------------------------------------------------------------------
TEST(DatasetVectorEdit, ResampleAndSmoothRefuseBadArguments)
{
    TestEngine engine;
    // Both kinds of refusal return 0, so the message number tells them apart: 13107 for an
    // argument out of range, 13108 for a dataset of the wrong kind. NaN has its own row because it
    // compares false with everything, so a plain "tolerance <= 0" test would let it through.
    // Smoothness 1 is refused, while 2 is accepted in the tests below.
    struct Case {
        const char* what;
        CDatasetVector* ds;
        // The lambdas capture nothing, which is what lets them convert to this plain function
        // pointer.
        int (*call)(CDatasetVector*);
        UINT message;
    } cases[] = {
        {"tolerance 0", engine.lines, [](CDatasetVector* d) { return d->Resample(0.0, FALSE); }, 13107},
        {"tolerance NaN", engine.lines, [](CDatasetVector* d) { return d->Resample(std::nan(""), FALSE); }, 13107},
        {"smoothness 1", engine.lines, [](CDatasetVector* d) { return d->Smooth(1, FALSE); }, 13107},
        {"resample regions", engine.regions, [](CDatasetVector* d) { return d->Resample(0.5, FALSE); }, 13108},
        {"smooth points", engine.points, [](CDatasetVector* d) { return d->Smooth(3, FALSE); }, 13108},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps a message raised by an earlier row from satisfying
        // this one.
        tvtest::ErrorCapture errors;
        EXPECT_EQ(c.call(c.ds), 0) << c.what;
        EXPECT_TRUE(errors.Has(c.message)) << c.what;
    }
    // A dataset that cannot be opened.
    engine.lines->Close();
    // The dataset was closed first, so Resample has to open it again and runs into this failure.
    engine.FailOperation("OpenDataset", -1);
    tvtest::ErrorCapture errors;
    EXPECT_EQ(engine.lines->Resample(0.5, FALSE), 0);
    EXPECT_TRUE(errors.Has(13104));
    engine.ClearFailures();
    // A failing query: 0 without a message of the operation.
    engine.FailOperation("Query", 1);
    EXPECT_EQ(engine.lines->Smooth(2, FALSE), 0);
}

TEST(DatasetVectorEdit, ResampleWritesOnlyTheLinesItChanged)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
    // The middle point lies 0.01 off the chord from (0, 0) to (2, 0), far below the tolerance of
    // 0.5, so resampling drops it.
    const long bent = Add(ds, tvtest::MakeLine({{0, 0}, {1, 0.01}, {2, 0}}));
    // Two end points leave nothing to drop, so this line must come through without being written.
    const long straight = Add(ds, tvtest::MakeLine({{0, 5}, {2, 5}}));
    Add(ds, nullptr);  // no geometry: passed over
    // Recording starts only after the three Add calls, otherwise their own writes could be counted
    // along with those of Resample.
    tv::sqlite::SourceInternals::RecordStores(*engine.Source(), true);
    ASSERT_EQ(ds->Resample(0.5, FALSE), 1);
    tv::sqlite::SourceInternals::RecordStores(*engine.Source(), false);
    // One write for three records: only the bent line was stored again.
    EXPECT_EQ(StoresOf(engine), 1u);
    EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, bent).get()), Pts({{0, 0}, {2, 0}}));
    EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, straight).get()), Pts({{0, 5}, {2, 5}}));
    EXPECT_TRUE(ds->IsModified());
    // A count of zero shows that the recordset used for the edit was released.
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

TEST(DatasetVectorEdit, SmoothChangesLinesOfThreePoints)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
    const long id = Add(ds, tvtest::MakeLine({{0, 0}, {1, 1}, {2, 0}}));
    ASSERT_EQ(ds->Smooth(2, FALSE), 1);
    const Pts pts = vedit::PointsOf(vedit::GeometryOf(ds, id).get());
    // Smoothing puts in extra points, so the line must have more than its original three. The
    // exact number is left open; only the two ends are pinned to their old places.
    ASSERT_GT(pts.size(), 3u);
    EXPECT_EQ(pts.front(), CPoint2D(0, 0));
    EXPECT_EQ(pts.back(), CPoint2D(2, 0));
}

TEST(DatasetVectorEdit, ResampleProgressMovesByWholePercents)
{
    TestEngine engine;  // three lines
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(engine.lines->Resample(0.5, TRUE), 1);
    // The leading 0 belongs to the preparing step, then one step follows for each of the three
    // lines: 1/3 gives 33, 2/3 gives 66.7 and is rounded up to 67, 3/3 gives 100.
    EXPECT_EQ(progress.Positions(), std::vector<int>({0, 33, 67, 100}));
    const std::vector<CString> messages = progress.Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], CString("正在准备..."));
    EXPECT_EQ(messages[3], CString("正在处理 (3/3)..."));
    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(progress.Titles()[0], CString("正在进行数据集重采样..."));

    tvtest::ProgressRecorder smooth;
    ASSERT_EQ(engine.lines->Smooth(2, TRUE), 1);
    // Unlike Resample, Smooth sets no title, though its positions are the same.
    EXPECT_TRUE(smooth.Titles().empty());
    EXPECT_EQ(smooth.Positions(), std::vector<int>({0, 33, 67, 100}));
}

// ---------------------------------------------------------------------------
// EraseByRegion
// ---------------------------------------------------------------------------
TEST(DatasetVectorEdit, EraseCutsRegionsAndDeletesWhatLiesInside)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "R", CElemDatasetInfo::Region, CRect2D(0, 10, 20, 0));
    // MakeRect takes left, bottom, right, top, while CRect2D takes left, top, right, bottom. This
    // is a 4 by 2 rectangle with area 8.
    const long half = Add(ds, tvtest::MakeRect(0, 0, 4, 2));     // x 2..4 lies inside
    const long inside = Add(ds, tvtest::MakeRect(2.5, 0.5, 3, 1));
    const long apart = Add(ds, tvtest::MakeRect(10, 5, 11, 6));
    // The eraser reaches past the rectangle below, above and to the right, so the only cut is the
    // vertical one at x = 2. What remains is 2 by 2, hence the area of 4 and the bounds checked
    // below.
    std::unique_ptr<CGeoRegion> erase(tvtest::MakeRect(2, -1, 6, 3));
    ASSERT_EQ(ds->EraseByRegion(erase.get(), FALSE, FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({half, apart}));
    auto g = vedit::GeometryOf(ds, half);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->GetArea(), 4.0, 1e-12);
    EXPECT_EQ(g->GetBounds(), CRect2D(0, 2, 2, 0));
    EXPECT_NEAR(vedit::GeometryOf(ds, apart)->GetArea(), 1.0, 1e-12);
    (void)inside;
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

TEST(DatasetVectorEdit, EraseOutsideKeepsWhatLiesInside)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line, CRect2D(0, 10, 10, 0));
    const long crossing = Add(ds, tvtest::MakeLine({{0, 5}, {10, 5}}));
    const long outside = Add(ds, tvtest::MakeLine({{0, 9}, {1, 9}}));
    const long inside = Add(ds, tvtest::MakeLine({{4, 4}, {6, 4}}));
    // Erasing outside is refused with -5 when the region covers the dataset's bounds, so the
    // bounds must reflect the lines just added. They span x 0..10 and y 4..9, well beyond the
    // region.
    ds->ComputeBounds();
    std::unique_ptr<CGeoRegion> keep(tvtest::MakeRect(3, 3, 7, 7));
    // TRUE as the second argument reverses the operation: what lies outside the region goes, and
    // the crossing line is clipped to x 3..7.
    ASSERT_EQ(ds->EraseByRegion(keep.get(), TRUE, FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(ds), IDs({crossing, inside}));
    EXPECT_EQ(vedit::PointsOf(vedit::GeometryOf(ds, crossing).get()), Pts({{3, 5}, {7, 5}}));
    (void)outside;
}

TEST(DatasetVectorEdit, ErasePointsAndTextsByTheirPoint)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* points = Make(engine, "P", CElemDatasetInfo::Point);
    const long in = Add(points, tvtest::MakePoint(1, 1));
    const long out = Add(points, tvtest::MakePoint(5, 5));
    CDatasetVector* texts = Make(engine, "T", CElemDatasetInfo::Text);
    // The long label makes the text's box much wider than its anchor point, so a test by box and a
    // test by anchor would give different answers.
    auto text = [](double x, double y) {
        auto* t = new CGeoText;
        t->MakeText(CPoint2D(x, y), "a long label", 0, 1.0, 0, "Song", 0, 0, 0, 0, 0, 0, 0, 0);
        return t;
    };
    const long anchoredIn = Add(texts, text(1, 1.5));    // its box reaches far outside
    const long anchoredOut = Add(texts, text(-9, 1.5));  // its box reaches inside
    std::unique_ptr<CGeoRegion> erase(tvtest::MakeRect(0, 0, 2, 2));
    ASSERT_EQ(points->EraseByRegion(erase.get(), FALSE, FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(points), IDs({out}));
    ASSERT_EQ(texts->EraseByRegion(erase.get(), FALSE, FALSE), 1);
    EXPECT_EQ(vedit::AllIDs(texts), IDs({anchoredOut}));
    (void)in;
    (void)anchoredIn;
}

TEST(DatasetVectorEdit, EraseFailures)
{
    TestEngine engine;
    std::unique_ptr<CGeoRegion> erase(tvtest::MakeRect(0, 0, 100, 100));
    // The same null region gives -1 when erasing inside and -5 when erasing outside.
    EXPECT_EQ(engine.points->EraseByRegion(nullptr, FALSE, FALSE), -1);
    EXPECT_EQ(engine.points->EraseByRegion(nullptr, TRUE, FALSE), -5);
    // The region covers the dataset's bounds: nothing lies outside it.
    EXPECT_EQ(engine.points->EraseByRegion(erase.get(), TRUE, FALSE), -5);
    engine.FailOperation("Query", 1);
    EXPECT_EQ(engine.points->EraseByRegion(erase.get(), FALSE, FALSE), -1);
    // Without this the Query failure would still be active, and the next call would not get as far
    // as deleting.
    engine.ClearFailures();
    // The erased records cannot be deleted.
    engine.FailOperation("DeleteAll", 1);
    EXPECT_EQ(engine.points->EraseByRegion(erase.get(), FALSE, FALSE), 0);
    engine.ClearFailures();
    // All five points are still there after the failed deletion, and the recordset is released on
    // this path too.
    EXPECT_EQ(vedit::AllIDs(engine.points).size(), 5u);
    EXPECT_EQ(engine.points->GetRecordsetCount(), 0);
    // A read-only data source.
    engine->SetOpenOptions(1);
    // This case comes last because the open option stays set on the source. The same call returned
    // -1 and 0 above, so the code tells a read-only source from a failed query or deletion.
    EXPECT_EQ(engine.points->EraseByRegion(erase.get(), FALSE, FALSE), -2);
}

TEST(DatasetVectorEdit, EraseProgressEveryTenthRecord)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "P", CElemDatasetInfo::Point);
    for (int i = 0; i < 25; ++i)
        Add(ds, tvtest::MakePoint(i, 0));
    // Covers all 25 points, which lie at x 0..24 on y = 0, so every record is erased.
    std::unique_ptr<CGeoRegion> erase(tvtest::MakeRect(-1, -1, 100, 1));
    tvtest::ProgressRecorder progress;
    ASSERT_EQ(ds->EraseByRegion(erase.get(), FALSE, TRUE), 1);
    // After the opening 0, progress moves at records 10 and 20: 10/25 is 40 and 20/25 is 80.
    // Record 25 is not a multiple of ten, so 100 is never reported.
    EXPECT_EQ(progress.Positions(), std::vector<int>({0, 40, 80}));
    const std::vector<CString> messages = progress.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], CString("擦除数据集..."));
    EXPECT_EQ(messages[2], CString("正在处理 (20/25)..."));
    EXPECT_TRUE(vedit::AllIDs(ds).empty());
}

// ---------------------------------------------------------------------------
// FindClosestGeometry
// ---------------------------------------------------------------------------
TEST(DatasetVectorEdit, ClosestGeometryByMeasure)
{
    TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetVector* ds = Make(engine, "L", CElemDatasetInfo::Line);
    // An empty dataset gives null, so callers have to check the result.
    EXPECT_EQ(ds->FindClosestGeometry(CPoint2D(0, 0), CDatasetVector::dtMinDistance), nullptr);
    Add(ds, nullptr);  // no geometry: passed over
    // From (0.5, 0) both this line and the next are exactly 1 away, and the earlier record wins.
    // Their farthest points differ: about 9.55 to (10, 1) here against 1.12 for the short line, so
    // the greatest distance picks the short one.
    const long a = Add(ds, tvtest::MakeLine({{0, 1}, {10, 1}}));   // near, long
    const long b = Add(ds, tvtest::MakeLine({{0, -1}, {1, -1}}));  // as near, short
    // Its centre (3.5, 3) is 1 away from (3.5, 2), against about 1.80 for the centre (5, 1) of the
    // long line. By least distance the two would tie at 1 and the long line would win as the
    // first, so this point tells the measures apart.
    const long c = Add(ds, tvtest::MakeLine({{3, 3}, {4, 3}}));    // centre nearest to (3.5, 2)
    struct Case {
        const char* what;
        CPoint2D pt;
        // Kept as int so that the table can hold -1, and cast to the enum only at the call.
        int type;
        long id;
    } cases[] = {
        {"least distance, first of two equal", CPoint2D(0.5, 0), CDatasetVector::dtMinDistance, a},
        {"smallest greatest distance", CPoint2D(0.5, 0), CDatasetVector::dtMaxDistance, b},
        {"centre distance", CPoint2D(3.5, 2), CDatasetVector::dtCenterDistance, c},
        {"negative acts as centre", CPoint2D(3.5, 2), -1, c},
    };
    for (const Case& k : cases) {
        // The geometry found belongs to the caller, so it is held in a unique_ptr.
        std::unique_ptr<CElemGeometry> g(
            ds->FindClosestGeometry(k.pt, static_cast<CDatasetVector::TvDistanceType>(k.type)));
        ASSERT_TRUE(g) << k.what;
        EXPECT_EQ(g->GetID(), k.id) << k.what;
    }
    // Out-of-range values are not treated alike: -1 falls back to the centre distance, but 3 finds
    // nothing even though the dataset has lines.
    EXPECT_EQ(ds->FindClosestGeometry(CPoint2D(0, 0), static_cast<CDatasetVector::TvDistanceType>(3)), nullptr);
    engine.FailOperation("Query", 1);
    EXPECT_EQ(ds->FindClosestGeometry(CPoint2D(0, 0), CDatasetVector::dtMinDistance), nullptr);
    engine.ClearFailures();
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
}

TEST(DatasetVectorEdit, BufferAnswersZero)
{
    TestEngine engine;
    // The answer is 0 for each kind of dataset tried, the table without geometry included.
    for (CDatasetVector* ds : {engine.points, engine.lines, engine.regions, engine.table})
        EXPECT_EQ(ds->Buffer(), 0);
}
