// Mosaicking one raster onto another through the reference engine: which
// source cell each target cell takes, no-value cells left out, the clip
// region of an image source, the refusals and their reports, the Z range,
// the pyramids and cancel.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvDataSource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tvtest::MakeRaster;

// A raster filled cell by cell (values for grids, colours for 24-bit
// images, indexes for other images) with its blocks written out.
CDatasetRaster* Filled(CTvSqliteDataSource* src, const char* name, CElemDatasetInfo::Type type, ImgPixelFormat f,
                       long w, long h, long bs, const CRect2D& geo, double (*value)(long, long))
{
    CDatasetRaster* p = MakeRaster(src, name, type, f, w, h, bs);
    // The null goes back to the test, which can assert on it; the calls below need a raster.
    if (!p)
        return nullptr;
    // Rectangles are given as left, top, right, bottom with top above bottom, so row 0 lies along
    // the top edge of the ground.
    p->SetGeoReference(geo);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            p->SetValue(static_cast<unsigned long>(x), static_cast<unsigned long>(y), value(x, y));
    p->ReleaseAllBlock();
    return p;
}

double Five(long, long) { return 5.0; }
double Zero(long, long) { return 0.0; }
// Gives each cell its own value as long as x stays below 16, so a value read back names its source
// cell: 35 is column 3, row 2.
double Index(long x, long y) { return static_cast<double>(y * 16 + x); }

// Reads the whole raster row by row through GetValue, so the cell (x, y) stands at y * Width() +
// x. Tests compare the list as a whole to show that a call changed nothing, or changed each cell.
std::vector<double> Cells(CDatasetRaster* p)
{
    std::vector<double> v;
    for (unsigned long y = 0; y < p->Height(); ++y)
        for (unsigned long x = 0; x < p->Width(); ++x)
            v.push_back(p->GetValue(x, y));
    return v;
}

TEST(RasterMosaic, GridCellsTruncatingToTheNoValueAreLeftOut)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const CRect2D geo(0, 1, 5, 0);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfFloat, 5, 1, 4, geo, Five);
    // Static, so that the lambda below can use it without a capture; a lambda with a capture would
    // not convert to the plain function pointer Filled takes.
    static const double src_values[] = {1.5, -9999.0, -9998.3, -9999.4, -9998.0};
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfFloat, 5, 1, 4, geo,
                                 [](long x, long) { return src_values[x]; });
    ASSERT_NE(nullptr, dst);
    ASSERT_NE(nullptr, src);
    ASSERT_EQ(-9999, src->GetNoValue());
    ASSERT_EQ(1, dst->Append(src, 0));
    const std::vector<float> want = {1.5f, 5.0f, -9998.3f, 5.0f, -9998.0f};
    // Compared as float because -9998.3 has no exact binary form: the cell holds the nearest
    // float, which differs from the double -9998.3.
    for (unsigned long x = 0; x < 5; ++x)
        EXPECT_EQ(want[x], static_cast<float>(dst->GetValue(x, 0))) << "column " << x;
}

// A 1-bit source whose no-value is 0 or 1 leaves the cells holding it out;
// with the default no-value both values are copied.
TEST(RasterMosaic, OneBitGridsLeaveTheirNoValueOut)
{
    const struct {
        long nv;
        // The target starts as 0 0 1 1 and the source as 1 1 0 0. With no-value 0 the last two
        // source cells are skipped and the target's ones stay, giving 1 1 1 1; with no-value 1 the
        // first two are skipped, giving 0 0 0 0.
        std::vector<double> cells;
    } cases[] = {{-9999, {1, 1, 0, 0}}, {0, {1, 1, 1, 1}}, {1, {0, 0, 0, 0}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.nv);
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        const CRect2D geo(0, 1, 4, 0);
        CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipf1Bit, 4, 1, 8, geo,
                                     [](long x, long) { return x < 2 ? 0.0 : 1.0; });
        CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipf1Bit, 4, 1, 8, geo,
                                     [](long x, long) { return x < 2 ? 1.0 : 0.0; });
        ASSERT_NE(nullptr, dst);
        ASSERT_NE(nullptr, src);
        src->SetNoValue(k.nv);
        ASSERT_EQ(1, dst->Append(src, 0));
        EXPECT_EQ(k.cells, Cells(dst));
    }
}

TEST(RasterMosaic, MismatchedKindsOrFormatsAreLoggedAndChangeNothing)
{
    struct Case {
        CElemDatasetInfo::Type dstType;
        ImgPixelFormat dstFormat;
        CElemDatasetInfo::Type srcType;
        ImgPixelFormat srcFormat;
    };
    // The first two pairs share a format and differ in kind. The third differs in format alone as
    // far as a refusal goes, since a DEM and a grid of one format do accept each other. The last
    // differs in format between two images.
    const Case cases[] = {
        {CElemDatasetInfo::Image, ipf8Bit, CElemDatasetInfo::Grid, ipf8Bit},
        {CElemDatasetInfo::Grid, ipf8Bit, CElemDatasetInfo::Image, ipf8Bit},
        {CElemDatasetInfo::DEM, ipfFloat, CElemDatasetInfo::Grid, ipfDouble},
        {CElemDatasetInfo::Image, ipf8Bit, CElemDatasetInfo::Image, ipf24Bit},
    };
    for (const Case& c : cases) {
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetRaster* dst = Filled(engine.Source(), "D", c.dstType, c.dstFormat, 4, 4, 4, CRect2D(0, 4, 4, 0), Zero);
        CDatasetRaster* src = Filled(engine.Source(), "S", c.srcType, c.srcFormat, 4, 4, 4, CRect2D(0, 4, 4, 0), Five);
        ASSERT_NE(nullptr, dst);
        ASSERT_NE(nullptr, src);
        // Taken before the call, so the comparison at the end covers each target cell and not just
        // a sample.
        const std::vector<double> before = Cells(dst);
        // Starts after both rasters are filled, so the entry found below comes from Append and not
        // from the setup.
        tvtest::LogCapture log;
        EXPECT_EQ(0, dst->Append(src, 0));
        EXPECT_TRUE(log.Has(13267, 8)) << c.dstType << "/" << c.srcType;
        EXPECT_EQ(before, Cells(dst));
    }
}

TEST(RasterMosaic, GridAndDemAcceptEachOther)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::DEM, ipfLong, 2, 2, 4, CRect2D(0, 2, 2, 0), Zero);
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfLong, 2, 2, 4, CRect2D(0, 2, 2, 0), Five);
    ASSERT_EQ(1, dst->Append(src, 0));
    EXPECT_EQ(std::vector<double>(4, 5.0), Cells(dst));
}

// Target cells are one ground unit wide and source cells half a unit. The target cell (1, 1) has
// its centre at ground (1.5, 0.5), on the border of source columns 2 and 3 and of rows 2 and 3.
// The tie goes to the greater column and the smaller row, so the cell expects source cell (3, 2),
// whose value is 2 * 16 + 3 = 35.
TEST(RasterMosaic, EachTargetCellTakesTheSourceCellUnderItsCentre)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // A source of half the target's cell size over the same ground.
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfLong, 2, 2, 4, CRect2D(0, 2, 2, 0), Zero);
    CDatasetRaster* src =
        Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfLong, 4, 4, 2, CRect2D(0, 2, 2, 0), Index);
    ASSERT_EQ(1, dst->Append(src, 0));
    // A target centre lies on the corner of four source cells; the one to
    // its lower right on the grid holds it.
    for (unsigned long y = 0; y < 2; ++y)
        for (unsigned long x = 0; x < 2; ++x)
            EXPECT_EQ(Index(static_cast<long>(2 * x + 1), static_cast<long>(2 * y)), dst->GetValue(x, y))
                << x << "," << y;
}

TEST(RasterMosaic, OnlyTheOverlapIsWritten)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Target (0, 4)-(4, 0), source (2, 6)-(6, 2): the overlap is the
    // target's top-right quarter and the source's bottom-left one. Block
    // sizes differ so that both caches turn over.
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfLong, 4, 4, 2, CRect2D(0, 4, 4, 0), Zero);
    // The values start at 100, so a copied cell can never be mistaken for an untouched 0 in the
    // target.
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfLong, 4, 4, 1, CRect2D(2, 6, 6, 2),
                                 [](long x, long y) { return 100.0 + y * 4 + x; });
    ASSERT_EQ(1, dst->Append(src, 0));
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 4; ++x) {
            // The source begins two units to the right of the target and two above it, so target
            // (x, y) is source (x - 2, y + 2). Target (2, 0) expects source (0, 2), which is 108,
            // and target (3, 1) expects source (1, 3), which is 113.
            const double want = (x >= 2 && y <= 1) ? 100.0 + (y + 2) * 4 + (x - 2) : 0.0;
            EXPECT_EQ(want, dst->GetValue(static_cast<unsigned long>(x), static_cast<unsigned long>(y)))
                << x << "," << y;
        }
}

TEST(RasterMosaic, CellsWhoseCentreNoSourceCellCoversKeepTheirValue)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // The source starts 0.6 cells into the target's first column: that
    // column's centre lies outside the source, so it keeps its colours
    // (it must not take the source's background).
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Image, ipf8Bit, 4, 2, 4, CRect2D(0, 2, 4, 0),
                                 [](long, long) { return 7.0; });
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Image, ipf8Bit, 4, 2, 4,
                                 CRect2D(0.6, 2, 4.6, 0), [](long x, long) { return 20.0 + x; });
    ASSERT_EQ(1, dst->Append(src, 0));
    for (unsigned long y = 0; y < 2; ++y) {
        EXPECT_EQ(7.0, dst->GetValue(0, y));
        EXPECT_EQ(20.0, dst->GetValue(1, y));
        EXPECT_EQ(21.0, dst->GetValue(2, y));
        EXPECT_EQ(22.0, dst->GetValue(3, y));
    }
}

TEST(RasterMosaic, ImagesCopyColoursWithinTheSourceClipRegion)
{
    struct Case {
        const char* what;
        CRect2D clip;  // empty: none
        bool leftHalfOnly;
    };
    // A clip region that misses the source altogether has the same result as none: the whole image
    // is copied. Only a region that meets part of the source restricts the copy, as in the second
    // case.
    const Case cases[] = {
        {"no clip region", CRect2D(), false},
        {"clip over the left half", CRect2D(0, 4, 2, 0), true},
        {"clip away from the source", CRect2D(100, 104, 102, 100), false},
    };
    for (const Case& c : cases) {
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CDatasetRaster* dst = MakeRaster(engine.Source(), "D", CElemDatasetInfo::Image, ipf24Bit, 4, 4, 4);
        CDatasetRaster* src = MakeRaster(engine.Source(), "S", CElemDatasetInfo::Image, ipf24Bit, 4, 4, 4);
        ASSERT_NE(nullptr, dst);
        ASSERT_NE(nullptr, src);
        dst->SetGeoReference(CRect2D(0, 4, 4, 0));
        src->SetGeoReference(CRect2D(0, 4, 4, 0));
        for (unsigned long y = 0; y < 4; ++y)
            for (unsigned long x = 0; x < 4; ++x) {
                dst->SetPixel(x, y, 0x010203);
                // Adding x gives each column its own colour, so a copy shifted sideways would fail
                // too.
                src->SetPixel(x, y, 0x00A0B0C0 + x);
            }
        // A default rectangle stands for a case without a clip region, and SetClipRegion is then
        // not called at all.
        if (!c.clip.IsRectNull()) {
            CGeoRegion region;
            ASSERT_TRUE(region.MakeRectRegion(c.clip));
            src->SetClipRegion(&region);
        }
        ASSERT_EQ(1, dst->Append(src, 0)) << c.what;
        for (unsigned long y = 0; y < 4; ++y)
            for (unsigned long x = 0; x < 4; ++x) {
                // The clip ends at ground x = 2. Columns 2 and 3 have their centres at 2.5 and
                // 3.5, outside it, and keep the target's colour.
                const long want = (c.leftHalfOnly && x >= 2) ? 0x010203 : static_cast<long>(0x00A0B0C0 + x);
                EXPECT_EQ(want, dst->GetPixel(x, y)) << c.what << " " << x << "," << y;
            }
    }
}

// A missing source or an overlap without cells gives 0 silently, unlike a mismatch of kind or
// format, which is logged. A caller that sees 0 therefore cannot count on a message to explain it.
TEST(RasterMosaic, RefusalsWithoutACopy)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4, CRect2D(0, 4, 4, 0), Zero);
    CDatasetRaster* far = Filled(engine.Source(), "F", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4, CRect2D(10, 14, 14, 10), Five);
    // Touching at one corner: the overlap holds no cell.
    CDatasetRaster* corner = Filled(engine.Source(), "C", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4, CRect2D(4, 8, 8, 4), Five);
    // Both captures start after the rasters are made, so the zero counts below speak for the three
    // Append calls alone.
    tvtest::ErrorCapture errors;
    tvtest::LogCapture log;
    EXPECT_EQ(0, dst->Append(nullptr, 0));
    EXPECT_EQ(0, dst->Append(far, 0));
    EXPECT_EQ(0, dst->Append(corner, 0));
    EXPECT_EQ(0, errors.Count());
    EXPECT_EQ(0, log.Count());
    EXPECT_EQ(std::vector<double>(16, 0.0), Cells(dst));
}

TEST(RasterMosaic, ADatasetThatCannotBeOpenedIsReported)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4, CRect2D(0, 4, 4, 0), Zero);
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4, CRect2D(0, 4, 4, 0), Five);
    // Both rasters are closed so that Append has to open them itself; on an open raster the forced
    // failure of OpenDataset would not be met.
    src->Close();
    dst->Close();
    for (int which = 0; which < 2; ++which) {
        tvtest::ErrorCapture errors;
        // The first open that fails is the target's, then the source's.
        if (which == 1) {
            // The target is opened before the failure is set up. Otherwise this Open would run
            // into it, and the source's turn in Append would never be tested.
            ASSERT_EQ(1, dst->Open());
        }
        engine.FailOperation("OpenDataset", 1);
        EXPECT_EQ(0, dst->Append(src, 0));
        EXPECT_TRUE(errors.Has(13200));
        engine.ClearFailures();
        // Closes the target again, so that the Append after the loop starts from a closed target
        // and can show that it closes what it opened.
        dst->Close();
    }
    EXPECT_EQ(std::vector<double>(16, 0.0), Cells(dst));
    // Opened by the call, the target is closed again; the source stays open.
    ASSERT_EQ(1, dst->Append(src, 0));
    EXPECT_FALSE(dst->IsOpen());
    // The test does not reopen src after closing it, so Append opened it here. Unlike the target,
    // it is left open for the caller to close.
    EXPECT_TRUE(src->IsOpen());
    EXPECT_EQ(std::vector<double>(16, 5.0), Cells(dst));
}

// The source covers the top left quarter and holds 50 to 52. The merged range takes the smaller
// minimum, 1 from the target, and the larger maximum, 52 from the source. The minimum still holds
// after the copy, because column 0 keeps its 1 in the two lower rows.
TEST(RasterMosaic, ZRangesAreMergedAndMarkedValid)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfLong, 4, 4, 4, CRect2D(0, 4, 4, 0),
                                 [](long x, long) { return 1.0 + x; });
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfLong, 2, 2, 4, CRect2D(0, 4, 2, 2),
                                 [](long x, long y) { return 50.0 + x + y; });
    dst->SetMinZ(1);
    dst->SetMaxZ(4);
    src->SetMinZ(50);
    src->SetMaxZ(52);
    // Cleared by hand, so the mark checked at the end can only have been set by Append.
    dst->GetDatasetInfo()->SetExtremumValid(0);
    ASSERT_EQ(1, dst->Append(src, 0));
    EXPECT_EQ(1.0, dst->GetMinZ());
    EXPECT_EQ(52.0, dst->GetMaxZ());
    EXPECT_EQ(1, dst->GetDatasetInfo()->IsValidExtremum());
}

TEST(RasterMosaic, PyramidsOfTheOverlapAreUpdated)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 4, CRect2D(0, 8, 8, 0), Zero);
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 4, CRect2D(0, 8, 8, 0),
                                 [](long, long) { return 200.0; });
    // The level is built while the target is still all zero. Any 200 found in it later must have
    // been carried there by Append, as the test does not rebuild the pyramid.
    ASSERT_TRUE(dst->BuildPyramid(1, 0));
    ASSERT_EQ(1, dst->GetPyramidDatasets()->GetSize());
    auto* level = dynamic_cast<CDatasetRaster*>(dst->GetPyramidDatasets()->GetAt(0));
    ASSERT_NE(nullptr, level);
    ASSERT_EQ(0.0, level->GetValue(0, 0));
    ASSERT_EQ(1, dst->Append(src, 0));
    // The source covers the whole target, so each cell of the level must change, whichever cells
    // of the full raster it was made from.
    for (unsigned long y = 0; y < level->Height(); ++y)
        for (unsigned long x = 0; x < level->Width(); ++x)
            EXPECT_EQ(200.0, level->GetValue(x, y)) << x << "," << y;
}

TEST(RasterMosaic, ProgressAndCancel)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const CRect2D geo(0, 120, 2, 0);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfLong, 2, 120, 16, geo, Zero);
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfLong, 2, 120, 16, geo, Five);
    {
        // Kept in a block of its own, so this recorder and its cancel are gone before the second
        // run creates another.
        tvtest::ProgressRecorder progress;
        progress.CancelAfterPositions(0);
        // A cancel gives 0 like a refusal, but the rows already copied stay in the target. The
        // caller gets no rollback, and running the same mosaic again completes it.
        EXPECT_EQ(0, dst->Append(src, 1));
    }
    // Row 0 was written before the cancel; nothing after it.
    for (unsigned long y = 0; y < 120; ++y)
        EXPECT_EQ(y == 0 ? 5.0 : 0.0, dst->GetValue(0, y)) << y;

    tvtest::ProgressRecorder progress;
    ASSERT_EQ(1, dst->Append(src, 1));
    const std::vector<CString> messages = progress.Messages();
    ASSERT_EQ(3u, messages.size());
    // One message comes every 50 rows, for rows 0, 50 and 100, so index 1 is row 50. The total
    // shown is 119, the index of the last row, and not the row count of 120.
    EXPECT_EQ(CString("正在处理 (50/119)..."), messages[1]);
    // After the opening 0 the positions fit row * 100 / 119, cut to a whole number, plus 1: row 50
    // gives 42 + 1 = 43 and row 100 gives 84 + 1 = 85.
    EXPECT_EQ((std::vector<int>{0, 1, 43, 85}), progress.Positions());
    EXPECT_EQ(CString("正在进行影像处理..."), progress.Titles().at(0));
    EXPECT_EQ(std::vector<double>(240, 5.0), Cells(dst));
}

}  // namespace

// This test stands outside the unnamed namespace but can still use Filled, Zero and Five, since
// names in an unnamed namespace are visible through the rest of the same source file. It shows
// that a block that cannot be saved makes Append answer 0 and report an error, so the loss is not
// hidden behind a success.
TEST(RasterMosaic, BlocksTheEngineCannotStoreFailTheMosaic)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* dst = Filled(engine.Source(), "D", CElemDatasetInfo::Grid, ipfLong, 4, 4, 2, CRect2D(0, 4, 4, 0), Zero);
    CDatasetRaster* src = Filled(engine.Source(), "S", CElemDatasetInfo::Grid, ipfLong, 4, 4, 2, CRect2D(0, 4, 4, 0), Five);
    ASSERT_NE(nullptr, dst);
    ASSERT_NE(nullptr, src);
    tvtest::ErrorCapture errors;
    // Set up after Filled has written the blocks of both rasters, so the save that fails belongs
    // to Append. ClearFailures is not called before the second Append, which must succeed, so the
    // failure has to be used up by the first.
    engine.FailOperation("SaveBlock", 1);
    EXPECT_EQ(0, dst->Append(src, 0));
    EXPECT_TRUE(errors.Has(13262));
    // With the engine working again the same mosaic succeeds.
    EXPECT_EQ(1, dst->Append(src, 0));
}
