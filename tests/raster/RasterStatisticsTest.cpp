// Raster statistics through the reference engine: whole-grid extremes with
// their positions, what is stored, and statistics under a mask.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using tvtest::MakeRaster;

// The fixture behind the tests of this file. The test framework builds a new one for each test, so
// each starts with an empty engine of its own and can reuse names such as "G"; several grids
// inside one test take different names. Grid makes and fills a raster, and Store plants known
// extremes, so that a test can tell a rewritten value from one left alone.
class RasterStatistics : public ::testing::Test {
protected:
    RasterStatistics() : engine(CTvDataSourceStorage::ekQDB, false) {}

    // A grid of w × h cells (one ground unit each, lower-left at the
    // origin) holding the values row by row.
    CDatasetRaster* Grid(const char* name, ImgPixelFormat f, long w, long h, const std::vector<double>& cells,
                         long nv = -9999, long bs = 64)
    {
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Grid, f, w, h, bs);
        if (!p)
            return nullptr;
        p->SetNoValue(nv);
        // One ground unit per cell with row 0 at the top. Tests that need another extent, as some
        // masks do, call SetGeoReference again afterwards.
        p->SetGeoReference(CRect2D(0, static_cast<double>(h), static_cast<double>(w), 0));
        // The list runs row by row: with w = 3, entry 4 is column 1, row 1. An empty list writes
        // no cell at all, which the tests of grids never written depend on. The blocks are not
        // released here; a test that needs them out of memory calls ReleaseAllBlock itself.
        for (size_t i = 0; i < cells.size(); ++i)
            p->SetValue(static_cast<unsigned long>(i % w), static_cast<unsigned long>(i / w), cells[i]);
        return p;
    }

    // The stored extremes and their mark set by hand.
    static void Store(CDatasetRaster* p, double mx, double mn, int valid)
    {
        // The maximum comes first in the arguments and the minimum second, the same order as in
        // CalculateExtremum.
        p->GetDatasetInfo()->SetMaxZ(mx);
        p->GetDatasetInfo()->SetMinZ(mn);
        p->GetDatasetInfo()->SetExtremumValid(valid);
    }

    tvtest::TestEngine engine;
};

// One grid and the answer expected for it. The height is not given: it is the number of cells
// divided by width, so the list must hold whole rows. Positions are column first, then row.
struct ExtremesCase {
    const char* what;
    ImgPixelFormat format;
    long nv;
    long width;
    std::vector<double> cells;
    double max, min;
    CPoint maxPos, minPos;
};

TEST_F(RasterStatistics, ExtremesAndTheirFirstCells)
{
    // The no-value is matched as the cell format can hold it: -9999 in 8 bits is -9999 + 40 * 256
    // = 241, so the cell 241 is skipped and 240 is the maximum. For doubles a tiny gap still
    // counts as equal: -9999.00000000001 is skipped while -9999.001 is data. Where the no-value
    // comes first and is the lowest number, it must not become the starting minimum.
    const ExtremesCase cases[] = {
        {"ties keep the first cell", ipf8Bit, 255, 5, {5, 9, 9, 1, 1}, 9, 1, {1, 0}, {3, 0}},
        {"ties over rows keep the upper one", ipfLong, -9999, 3, {0, 0, 8, 0, 2, 0, 8, 0, 0}, 8, 0, {2, 0}, {0, 0}},
        {"16-bit cells are signed", ipf16Bit, -9999, 3, {3, -5, 100}, 100, -5, {2, 0}, {1, 0}},
        {"4-bit no-value passed over", ipf4Bit, 15, 4, {15, 2, 14, 15}, 14, 2, {2, 0}, {1, 0}},
        {"1-bit: both values are data", ipf1Bit, -9999, 3, {0, 1, 0}, 1, 0, {1, 0}, {0, 0}},
        {"1-bit, no-value 0", ipf1Bit, 0, 3, {0, 1, 0}, 1, 1, {1, 0}, {1, 0}},
        {"1-bit, no-value 1", ipf1Bit, 1, 3, {1, 1, 0}, 0, 0, {2, 0}, {2, 0}},
        {"8-bit, the default no-value cut to 241", ipf8Bit, -9999, 3, {240, 241, 3}, 240, 3, {0, 0}, {2, 0}},
        {"16-bit no-value 65535 is the cell -1", ipf16Bit, 65535, 3, {-1, 7, -2}, 7, -2, {1, 0}, {2, 0}},
        {"long no-value passed over", ipfLong, -9999, 4, {-9999, 12, 7, -9999}, 12, 7, {1, 0}, {2, 0}},
        {"long no-value first and lowest", ipfLong, -1, 3, {-1, -1, 4}, 4, 4, {2, 0}, {2, 0}},
        {"24-bit colour values", ipf24Bit, -9999, 2, {0x0A0B0C, 1}, 0x0A0B0C, 1, {0, 0}, {1, 0}},
        {"float", ipfFloat, -9999, 3, {1.5, -9999, -3.25}, 1.5, -3.25, {0, 0}, {2, 0}},
        {"double near the no-value", ipfDouble, -9999, 3, {-9999.00000000001, -9999.001, 5}, 5, -9999.001, {2, 0},
         {1, 0}},
    };
    int i = 0;
    for (const ExtremesCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The grids of this loop share one data source, so each gets a name of its own.
        CString name;
        name.Format("G%d", i++);
        CDatasetRaster* g = Grid(name, c.format, c.width, static_cast<long>(c.cells.size()) / c.width, c.cells, c.nv);
        ASSERT_NE(nullptr, g);
        double mx = 0, mn = 0;
        CPoint pmax(-1, -1), pmin(-1, -1);
        ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
        EXPECT_EQ(c.max, mx);
        EXPECT_EQ(c.min, mn);
        EXPECT_EQ(c.maxPos, pmax);
        EXPECT_EQ(c.minPos, pmin);
        // Stored as computed and marked valid.
        double smx = 0, smn = 0;
        // Read back into fresh variables, so this checks what the dataset stores and not what the
        // call handed out.
        EXPECT_EQ(1, g->GetExtremum(smx, smn));
        EXPECT_EQ(c.max, smx);
        EXPECT_EQ(c.min, smn);
        EXPECT_EQ(1, g->GetDatasetInfo()->IsValidExtremum());
    }
}

// A grid whose cells were never written holds no value, whatever its cell
// format of 4 bits or more (also where the format cannot hold the no-value
// -9999): the statistics find none and mark the stored extremes invalid.
// Cells written in one block of many are the only ones counted. In a 1-bit
// grid of the default no-value both values are data: its cells never
// written read 1.
TEST_F(RasterStatistics, CellsNeverWrittenHoldNoValue)
{
    {
        CDatasetRaster* g = Grid("Bits", ipf1Bit, 100, 90, {}, -9999, 32);
        ASSERT_NE(nullptr, g);
        double mx = 5, mn = 5;
        CPoint pmax(-1, -1), pmin(-1, -1);
        ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
        EXPECT_EQ(1.0, mx);
        EXPECT_EQ(1.0, mn);
        // With blocks of 32 the cell (40, 50) lies in block column 1, row 1, away from the edges.
        // The one 0 must be found there, while the maximum 1 is shared by all other cells and
        // keeps its first position, (0, 0).
        g->SetValue(40, 50, 0);
        g->ReleaseAllBlock();
        ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
        EXPECT_EQ(1.0, mx);
        EXPECT_EQ(0.0, mn);
        EXPECT_EQ(CPoint(0, 0), pmax);
        EXPECT_EQ(CPoint(40, 50), pmin);
    }
    const ImgPixelFormat formats[] = {ipf4Bit, ipf8Bit, ipf16Bit, ipfLong, ipfFloat, ipfDouble};
    int i = 0;
    for (ImgPixelFormat f : formats) {
        SCOPED_TRACE(static_cast<int>(f));
        CString name;
        name.Format("N%d", i++);
        CDatasetRaster* g = Grid(name, f, 100, 90, {}, -9999, 32);
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(-9999, g->GetNoValue());
        double mx = 1, mn = 1;
        CPoint pmax(-1, -1), pmin(-1, -1);
        // The call succeeds although there is nothing to measure. A caller must look at the valid
        // mark, not at the result, to learn whether the extremes mean anything.
        ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
        // The answer is the no-value as it was set, even in a format that cannot hold it: an 8-bit
        // grid gives -9999 and not 241.
        EXPECT_EQ(-9999.0, mx);
        EXPECT_EQ(-9999.0, mn);
        EXPECT_EQ(0, g->GetDatasetInfo()->IsValidExtremum());

        // Two cells written in a block of the middle, the blocks saved.
        const double a = 2, b = 5;
        // Both cells fall into the same block, whose other cells stay unwritten. If a new block
        // started out as zeros, the minimum would come back as 0 and not as 2.
        g->SetValue(40, 50, a);
        g->SetValue(41, 50, b);
        g->ReleaseAllBlock();
        ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
        EXPECT_EQ(b, mx);
        EXPECT_EQ(a, mn);
        EXPECT_EQ(CPoint(41, 50), pmax);
        EXPECT_EQ(CPoint(40, 50), pmin);
        EXPECT_EQ(1, g->GetDatasetInfo()->IsValidExtremum());
    }
}

TEST_F(RasterStatistics, ManyBlocksMatchACellByCellWalk)
{
    // 150 × 70 cells in blocks of 64: partial blocks at the right and bottom.
    const long w = 150, h = 70;
    std::mt19937 rng(7);
    // The standard does not fix the numbers this distribution yields from a given seed, so
    // libraries may differ. The expected extremes are therefore worked out from the cells below
    // and not written down.
    std::uniform_int_distribution<int> d(-500, 500);
    std::vector<double> cells(static_cast<size_t>(w * h));
    // Two draws: the first makes roughly one cell in seven a no-value, negative multiples of 7
    // included, and the second gives the value of the others.
    for (double& v : cells)
        v = d(rng) % 7 == 0 ? -9999 : d(rng);
    CDatasetRaster* g = Grid("Big", ipfLong, w, h, cells);
    ASSERT_NE(nullptr, g);
    double emx = 0, emn = 0;
    CPoint epmax, epmin;
    // The first cell with a value sets both extremes, so no starting number can win by accident.
    // After that the comparisons are strict, which keeps the first of equal cells in row order.
    bool first = true;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const double v = cells[static_cast<size_t>(y * w + x)];
            if (v == -9999)
                continue;
            if (first || v > emx) {
                emx = v;
                epmax = CPoint(x, y);
            }
            if (first || v < emn) {
                emn = v;
                epmin = CPoint(x, y);
            }
            first = false;
        }
    double mx = 0, mn = 0;
    CPoint pmax, pmin;
    ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
    EXPECT_EQ(emx, mx);
    EXPECT_EQ(emn, mn);
    // The grid is read in blocks, yet ties must resolve as in a walk along whole rows: a cell
    // further right in an upper row comes before one further left in a lower row.
    EXPECT_EQ(epmax, pmax);
    EXPECT_EQ(epmin, pmin);
    // One block row held at a time: a hint per block row.
    const auto& hints = tvtest::EngineRaster(g)->GetCacheHints();
    // 70 rows in blocks of 64 make two block rows, and 150 columns make three block columns. Only
    // the last two hints are checked, so hints left by earlier access do not matter.
    ASSERT_GE(hints.size(), 2u);
    EXPECT_EQ(0, hints[hints.size() - 2].nRow);
    EXPECT_EQ(1, hints.back().nRow);
    EXPECT_EQ(3, hints.back().nCols);
}

TEST_F(RasterStatistics, PositionsOnlyWhenBothAreGiven)
{
    CDatasetRaster* g = Grid("G", ipfLong, 3, 1, {1, 5, 3});
    ASSERT_NE(nullptr, g);
    double mx = 0, mn = 0;
    CPoint p(-1, -1);
    // With one of the two positions missing, the other is left as it was, but the extremes are
    // still worked out.
    ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &p, nullptr, 0));
    EXPECT_EQ(CPoint(-1, -1), p);
    EXPECT_EQ(5, mx);
}

TEST_F(RasterStatistics, StoredInTheDatasetAndItsPyramidLevels)
{
    std::vector<double> cells(100 * 100, 3.0);
    // Entry 5050 is column 50, row 50 of the 100 by 100 grid. The maximum sits in this one cell,
    // so a reduced level that took its extremes from its own cells could miss it.
    cells[5050] = 40;
    CDatasetRaster* g = Grid("G", ipfLong, 100, 100, cells);
    ASSERT_NE(nullptr, g);
    ASSERT_TRUE(g->BuildPyramid(2, 0));
    ASSERT_EQ(2, g->GetPyramidDatasets()->GetSize());
    auto* level = dynamic_cast<CDatasetRaster*>(g->GetPyramidDatasets()->GetAt(1));
    // Wipes the level's extremes and its mark, so the values found there later must come from the
    // call below.
    Store(level, 0, 0, 0);
    g->CalculateExtremum();
    double mx = 0, mn = 0;
    g->GetExtremum(mx, mn);
    EXPECT_EQ(40, mx);
    EXPECT_EQ(3, mn);
    EXPECT_EQ(40, level->GetMaxZ());
    EXPECT_EQ(3, level->GetMinZ());
    EXPECT_EQ(1, level->GetDatasetInfo()->IsValidExtremum());
    // Saved: a fresh look at the store reads them back.
    g->Close();
    ASSERT_TRUE(g->Open());
    g->GetExtremum(mx, mn);
    EXPECT_EQ(40, mx);
    EXPECT_EQ(3, mn);
    EXPECT_EQ(1, g->GetDatasetInfo()->IsValidExtremum());
}

TEST_F(RasterStatistics, AGridWithoutValuesStoresNothingValid)
{
    // Never written: every cell reads as the no-value.
    CDatasetRaster* g = Grid("G", ipf8Bit, 4, 4, {}, 255);
    ASSERT_NE(nullptr, g);
    // Marked valid on purpose: the call has to take the mark away, not merely leave it unset.
    Store(g, 7, 3, 1);
    double mx = 1, mn = 2;
    CPoint pmax(5, 5), pmin(6, 6);
    ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, &pmax, &pmin, 0));
    EXPECT_EQ(255, mx);
    EXPECT_EQ(255, mn);
    // A grid without values still has its positions overwritten, with (0, 0). They do not point at
    // a real extreme, so they mean nothing unless the valid mark is set.
    EXPECT_EQ(CPoint(0, 0), pmax);
    EXPECT_EQ(CPoint(0, 0), pmin);
    EXPECT_EQ(0, g->GetDatasetInfo()->IsValidExtremum());

    // The same through the form without arguments: no 0 and 0 marked valid.
    CDatasetRaster* d = Grid("D", ipfDouble, 2, 1, {-9999.00000000001, -9999});
    ASSERT_NE(nullptr, d);
    d->CalculateExtremum();
    EXPECT_EQ(0, d->GetDatasetInfo()->IsValidExtremum());
}

TEST_F(RasterStatistics, ThirtyTwoBitCellsAreNotRead)
{
    CDatasetRaster* g = Grid("G", ipf32Bit, 2, 1, {5, 6});
    ASSERT_NE(nullptr, g);
    double mx = 1, mn = 2;
    // The cells hold 5 and 6, but this format gives the same answer as a grid without values:
    // success, the no-value for both extremes and no valid mark.
    EXPECT_TRUE(g->CalculateExtremum(mx, mn, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(-9999, mx);
    EXPECT_EQ(-9999, mn);
    EXPECT_EQ(0, g->GetDatasetInfo()->IsValidExtremum());
}

TEST_F(RasterStatistics, ACancelLeavesTheOldExtremesAsTheyWere)
{
    std::vector<double> cells(10 * 130, 4.0);
    CDatasetRaster* g = Grid("G", ipfLong, 10, 130, cells);
    ASSERT_NE(nullptr, g);
    g->ReleaseAllBlock();
    // The cells are all 4, so 9 and 1 cannot be the outcome of a calculation. Finding them
    // afterwards shows that the cancelled run stored nothing, not even a partial result.
    Store(g, 9, 1, 0);
    tvtest::ProgressRecorder rec;
    rec.CancelAfterPositions(1);
    double mx = 0, mn = 0;
    EXPECT_FALSE(g->CalculateExtremum(mx, mn, nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(0, g->GetDatasetInfo()->IsValidExtremum());
    EXPECT_EQ(9, g->GetMaxZ());
    EXPECT_EQ(1, g->GetMinZ());
    // Shows that the call really asked whether to stop, so the failed result is not due to
    // something else alone.
    EXPECT_GE(rec.CancelQueries(), 1);
}

TEST_F(RasterStatistics, ProgressReportsRowsEveryFiftyRows)
{
    std::vector<double> cells(2 * 120, 1.0);
    CDatasetRaster* g = Grid("G", ipfLong, 2, 120, cells);
    ASSERT_NE(nullptr, g);
    tvtest::ProgressRecorder rec;
    double mx = 0, mn = 0;
    ASSERT_TRUE(g->CalculateExtremum(mx, mn, nullptr, nullptr, nullptr, 1));
    ASSERT_FALSE(rec.Titles().empty());
    EXPECT_EQ(u8"正在进行影像处理...", tvtest::Utf8(rec.Titles().back()));
    const std::vector<int> pos = rec.Positions();
    // 0 at creation, then rows 0, 50 and 100 of 120.
    EXPECT_EQ((std::vector<int>{0, 0, 42, 83}), pos);
    ASSERT_FALSE(rec.Messages().empty());
    EXPECT_EQ(u8"正在处理 (100/120)...", tvtest::Utf8(rec.Messages().back()));
}

TEST_F(RasterStatistics, TheBaseRegionFormFailsAndChangesNothing)
{
    CDatasetRaster* g = Grid("G", ipfLong, 3, 1, {1, 5, 3});
    ASSERT_NE(nullptr, g);
    g->ReleaseAllBlock();
    Store(g, 9, -9, 1);
    // MakeRect hands over a plain pointer, and the unique_ptr frees the region when the test ends.
    // The region lies over the cells 1 and 5, so the failure is not for want of cells.
    std::unique_ptr<CGeoRegion> region(tvtest::MakeRect(0, 0, 2, 1));
    // Starting values that no calculation on this grid could yield, so even a reset to 0 or to the
    // no-value would be noticed.
    double mx = 1.5, mn = 2.5;
    CPoint pmax(7, 7), pmin(8, 8);
    tvtest::ProgressRecorder rec;
    EXPECT_FALSE(g->CalculateExtremum(mx, mn, region.get(), &pmax, &pmin, 1));
    EXPECT_EQ(1.5, mx);
    EXPECT_EQ(2.5, mn);
    EXPECT_EQ(CPoint(7, 7), pmax);
    EXPECT_EQ(CPoint(8, 8), pmin);
    EXPECT_EQ(9, g->GetMaxZ());
    EXPECT_EQ(-9, g->GetMinZ());
    EXPECT_EQ(1, g->GetDatasetInfo()->IsValidExtremum());
}

TEST_F(RasterStatistics, ImagesHaveNoExtremes)
{
    CDatasetRaster* img = MakeRaster(engine.Source(), "Img", CElemDatasetInfo::Image, ipf8Bit, 2, 2, 64);
    ASSERT_NE(nullptr, img);
    // A real value in the image: if the cells were scanned, the maximum would be 200 and not 0.
    img->SetByteValue(0, 0, 200);
    img->ReleaseAllBlock();
    Store(img, 5, 4, 0);
    double mx = 3, mn = 3;
    CPoint p(9, 9), q(9, 9);
    // An image counts as success with both extremes 0. Positions and stored extremes stay
    // untouched, unlike in a grid without values, where the positions are set to (0, 0).
    EXPECT_TRUE(img->CalculateExtremum(mx, mn, nullptr, &p, &q, 0));
    EXPECT_EQ(0, mx);
    EXPECT_EQ(0, mn);
    EXPECT_EQ(CPoint(9, 9), p);
    EXPECT_EQ(5, img->GetMaxZ());
    EXPECT_EQ(0, img->GetDatasetInfo()->IsValidExtremum());
}

TEST_F(RasterStatistics, ABlockThatCannotBeReadFailsAndStoresNothing)
{
    CDatasetRaster* g = Grid("G", ipfLong, 3, 1, {1, 5, 3});
    ASSERT_NE(nullptr, g);
    // Writes the cells out and lets the blocks go, so the calculation has to load them again. With
    // the block still in memory the forced LoadBlock failure would not be reached.
    g->ReleaseAllBlock();
    Store(g, 9, -9, 0);
    engine.FailOperation("LoadBlock");
    double mx = 0, mn = 0;
    EXPECT_FALSE(g->CalculateExtremum(mx, mn, nullptr, nullptr, nullptr, 0));
    engine.ClearFailures();
    EXPECT_EQ(9, g->GetMaxZ());
    EXPECT_EQ(0, g->GetDatasetInfo()->IsValidExtremum());
}

// ---------------------------------------------------------------------------
// Under a mask
// ---------------------------------------------------------------------------
struct MaskResult {
    int ret;
    int count;
    double sum, max, min;
    CPoint maxPos, minPos;
};

// Calls the mask form with both positions, since it refuses to run when either pointer is missing,
// and gathers all its outputs so that a test can check them one by one.
MaskResult UnderMask(CDatasetRaster* g, CDatasetRaster* mask)
{
    MaskResult r{};
    r.ret = g->CalculateExtremum(mask, r.count, r.sum, r.max, r.min, &r.maxPos, &r.minPos);
    return r;
}

TEST_F(RasterStatistics, MaskCoveringTheWholeGridTakesTheLastColumn)
{
    // Both extremes sit in the last column, 40 at the top and -7 at the bottom. A walk that
    // stopped one column short would miss them and count 9 cells, not 12.
    CDatasetRaster* g = Grid("G", ipfLong, 4, 3, {1, 2, 3, 40, 5, 6, 7, 8, 9, 10, 11, -7});
    CDatasetRaster* m = Grid("M", ipf8Bit, 4, 3, std::vector<double>(12, 1), 0);
    ASSERT_TRUE(g && m);
    const MaskResult r = UnderMask(g, m);
    EXPECT_EQ(1, r.ret);
    EXPECT_EQ(12, r.count);
    EXPECT_EQ(1 + 2 + 3 + 40 + 5 + 6 + 7 + 8 + 9 + 10 + 11 - 7, r.sum);
    EXPECT_EQ(40, r.max);
    EXPECT_EQ(CPoint(3, 0), r.maxPos);
    EXPECT_EQ(-7, r.min);
    EXPECT_EQ(CPoint(3, 2), r.minPos);
}

TEST_F(RasterStatistics, MaskCellsWithoutValueAndPartialMasks)
{
    CDatasetRaster* g = Grid("G", ipfLong, 4, 2, {1, 2, 3, 4, 5, -9999, 7, 8});
    // A coarser mask over the left half (2 ground units wide, 1 cell of 2 × 2),
    // and a mask of the same grid with no-value cells.
    CDatasetRaster* left = Grid("L", ipf8Bit, 1, 1, {1}, 0);
    ASSERT_TRUE(g && left);
    // Grid made this single cell one ground unit wide; the new extent stretches it to two by two.
    // It then covers columns 0 and 1 of both rows in g, so mask and grid are matched by ground
    // position and not by cell number.
    left->SetGeoReference(CRect2D(0, 2, 2, 0));
    MaskResult r = UnderMask(g, left);
    EXPECT_EQ(1, r.ret);
    EXPECT_EQ(3, r.count);  // 1, 2, 5; the no-value cell is passed over
    EXPECT_EQ(8, r.sum);
    EXPECT_EQ(5, r.max);
    // The position is counted in cells of the measured grid; the mask has just one cell and could
    // not hold row 1.
    EXPECT_EQ(CPoint(0, 1), r.maxPos);

    // The mask's no-value is 0, so its two zeros take out the cells 2 and 4. The cell -9999 lies
    // under a mask cell with a value but is dropped by the grid's own no-value, which leaves 1 + 3
    // + 5 + 7 + 8 = 24.
    CDatasetRaster* holes = Grid("H", ipf8Bit, 4, 2, {1, 0, 1, 0, 1, 1, 1, 1}, 0);
    ASSERT_NE(nullptr, holes);
    r = UnderMask(g, holes);
    EXPECT_EQ(5, r.count);  // 1, 3, 5, 7, 8
    EXPECT_EQ(24, r.sum);
}

TEST_F(RasterStatistics, MaskOutsideTheGridAndBadArguments)
{
    CDatasetRaster* g = Grid("G", ipfLong, 2, 2, {1, 2, 3, 4});
    CDatasetRaster* away = Grid("F", ipf8Bit, 2, 2, {1, 1, 1, 1}, 0);
    ASSERT_TRUE(g && away);
    away->SetGeoReference(CRect2D(100, 102, 102, 100));
    MaskResult r = UnderMask(g, away);
    // A mask that misses the grid is not an error: the answer is 1 with a count of 0 and the
    // no-value for both extremes. Callers need to check the count before they use the rest.
    EXPECT_EQ(1, r.ret);
    EXPECT_EQ(0, r.count);
    EXPECT_EQ(-9999, r.max);
    EXPECT_EQ(-9999, r.min);
    EXPECT_EQ(CPoint(0, 0), r.maxPos);

    int n = 5;
    double s = 0, mx = 0, mn = 0;
    CPoint p;
    // This form needs the mask and both position pointers. If one is missing it answers 0 and does
    // not touch the outputs, which is why n still holds 5 at the end.
    EXPECT_EQ(0, g->CalculateExtremum(away, n, s, mx, mn, &p, nullptr));
    EXPECT_EQ(0, g->CalculateExtremum(away, n, s, mx, mn, nullptr, &p));
    EXPECT_EQ(0, g->CalculateExtremum(nullptr, n, s, mx, mn, &p, &p));
    EXPECT_EQ(5, n);
}

TEST_F(RasterStatistics, MaskStatisticsCanBeCancelled)
{
    CDatasetRaster* g = Grid("G", ipfLong, 2, 2, {1, 2, 3, 4});
    CDatasetRaster* m = Grid("M", ipf8Bit, 2, 2, {1, 1, 1, 1}, 0);
    ASSERT_TRUE(g && m);
    // The mask form takes no argument to switch progress on, yet it shows a title and can be
    // cancelled, so callers should expect a progress display from it.
    tvtest::ProgressRecorder rec;
    rec.CancelAfterPositions(1);
    int n = 0;
    double s = 0, mx = 0, mn = 0;
    CPoint p, q;
    EXPECT_EQ(0, g->CalculateExtremum(m, n, s, mx, mn, &p, &q));
    EXPECT_FALSE(rec.Titles().empty());
}

}  // namespace
