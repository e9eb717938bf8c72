// The block table, the memory budget and the eviction policies, driven
// through the reference engine.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"
#include "tvbase/TvBaseStrings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tvtest::EngineRaster;
using tvtest::MakeRaster;
using tvtest::ScopedMemoryStatus;

// Checks when a raster loads, keeps and unloads its blocks, and what an unload does to the stored
// data. A test makes a raster in its own engine, touches cells to fill the block table, then sets
// the walk mode or the budget and causes one more miss. Loaded lists the slots still in memory,
// while the object from EngineRaster tells which blocks were saved and how many were loaded. Tests
// that write m_nMemoryBudget do so after the filling, since a small budget would already evict
// during it. Later tests cover the Z range, caching requests and the clip regions of pyramid
// levels.
const unsigned long long MiB = 1024ull * 1024ull;

// A slot without a loaded block is null. The slots are scanned upwards, so the result is ascending
// whatever the order of loading, and tests can compare it with a fixed list.
std::vector<long> Loaded(CDatasetRaster* p)
{
    std::vector<long> out;
    for (int i = 0; i < p->m_blocks.GetSize(); ++i)
        if (p->m_blocks[i])
            out.push_back(i);
    return out;
}

TEST(RasterCache, BudgetComesFromTheMemoryStatus)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    {
        // Both terms of the rule give 0.5 MiB here (4 / 8 and 1 / 2), yet 8 MiB is expected, so a
        // result this small is replaced. 8 MiB is not a general minimum: the next test gets 10
        // blocks, 2.5 MiB, from the same rule.
        ScopedMemoryStatus status(4 * MiB, 1 * MiB);
        CDatasetRaster* p = MakeRaster(engine.Source(), "Small", CElemDatasetInfo::Grid, ipfFloat, 10, 10, 4);
        EXPECT_EQ(8 * MiB, p->m_nMemoryBudget);
    }
    {
        // The status has to be in place before the raster is made. 16384 / 8 = 2048 and 8192 / 2 =
        // 4096, so the total decides.
        ScopedMemoryStatus status(16384 * MiB, 8192 * MiB);
        CDatasetRaster* p = MakeRaster(engine.Source(), "Large", CElemDatasetInfo::Grid, ipfFloat, 10, 10, 4);
        EXPECT_EQ(2048 * MiB, p->m_nMemoryBudget);  // min(total / 8, avail / 2)
    }
}

TEST(RasterCache, SequentialWalkUnloadsTheFirstSlotsDownToTwoThirds)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const unsigned long long block = 256ull * 256ull * 4ull;  // a float block
    // Room for exactly 10 blocks.
    ScopedMemoryStatus status(80 * block, 20 * block);
    // One row of eleven blocks, one more than the budget holds, so a slot number equals its block
    // column.
    CDatasetRaster* p = MakeRaster(engine.Source(), "Strip", CElemDatasetInfo::Grid, ipfFloat, 256 * 11, 256, 256);
    // 80 / 8 and 20 / 2 both come to 10 blocks, so the two terms agree here.
    ASSERT_EQ(10 * block, p->m_nMemoryBudget);
    CTvSqliteDatasetRaster* e = EngineRaster(p);
    for (long c = 0; c < 10; ++c) {
        CGeoImgBlock* b = nullptr;
        ASSERT_TRUE(p->GetBlockAt(0, c, b));
        // The write makes the block one that must be saved when it is unloaded. Its column as the
        // value lets the block be recognised when it is read back.
        b->SetValue(0, 0, static_cast<double>(c));
    }
    // Reaching the budget exactly evicts nothing. The walk starts with the next miss, when the
    // used memory is already at the limit.
    EXPECT_EQ(10 * block, p->m_nMemoryUsed);
    EXPECT_TRUE(e->GetSavedIndexes().empty());

    CGeoImgBlock* b = nullptr;
    // The eleventh block finds the budget full. Slots go from 0 upwards until fewer than 0.67 × 10
    // = 6.7 blocks remain, so four are unloaded and six stay.
    ASSERT_TRUE(p->GetBlockAt(0, 10, b));
    EXPECT_EQ((std::vector<long>{0, 1, 2, 3}), e->GetSavedIndexes());  // each saved once
    EXPECT_EQ((std::vector<long>{4, 5, 6, 7, 8, 9, 10}), Loaded(p));
    // Six survivors plus the block just fetched.
    EXPECT_EQ(7 * block, p->m_nMemoryUsed);
    // What was unloaded was written and reads back.
    EXPECT_DOUBLE_EQ(2.0, p->GetValue(512, 0));
    p->ReleaseAllBlock();
    EXPECT_EQ(0u, p->m_nMemoryUsed);
    EXPECT_TRUE(Loaded(p).empty());
}

TEST(RasterCache, ReverseWalkStartsAtTheLastRow)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Twelve one-cell blocks in 6 rows of 2; all but slot 1 loaded.
    CDatasetRaster* p = MakeRaster(engine.Source(), "Band", CElemDatasetInfo::Grid, ipfFloat, 2, 6, 1);
    // Slots count along the rows: slot = y × 2 + x. Slot 1 is left out so that the fetch below is
    // a miss.
    for (unsigned long y = 0; y < 6; ++y)
        for (unsigned long x = 0; x < 2; ++x)
            if (y != 0 || x != 1)
                p->GetValue(x, y);
    p->SetMemoryAdjustMode(CDatasetRaster::mamRev);
    p->m_nMemoryBudget = 11 * 4;  // full
    CGeoImgBlock* b = nullptr;
    // 0.67 × 11 = 7.37, so the walk stops at 7 blocks, after two whole rows. The cells were only
    // read, yet the unloaded blocks appear as saved: fresh blocks are written out too.
    ASSERT_TRUE(p->GetBlockAt(0, 1, b));
    // From the last row up, columns ascending, until fewer than 0.67 × 11
    // blocks remain: 7 of them.
    EXPECT_EQ((std::vector<long>{10, 11, 8, 9}), EngineRaster(p)->GetSavedIndexes());
    // The 7 blocks left by the walk and the fetched slot 1, at 4 bytes each.
    EXPECT_EQ(8u * 4u, p->m_nMemoryUsed);
}

TEST(RasterCache, DualWalkNeverUnloadsTheDrawnRowsAndTheirNeighbours)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    tvtest::LogCapture log;
    CDatasetRaster* p = MakeRaster(engine.Source(), "Tower", CElemDatasetInfo::Grid, ipfFloat, 1, 20, 1);
    for (unsigned long y = 0; y < 20; ++y)
        p->GetValue(0, y);
    p->SetMemoryAdjustMode(CDatasetRaster::mamDual);
    // Rows 3 to 5 count as drawn, the bottom included. With one neighbour on each side, slots 2 to
    // 6 are kept.
    p->m_rcDrawPixels = CRect(0, 3, 1, 5);
    // Makes slot 19 the miss that starts the walk.
    ASSERT_TRUE(p->UnloadBlock(19));
    p->m_nMemoryBudget = 0;  // every miss evicts, and no walk gets under it
    // Clears what the filling and the unload above recorded, so that the list below holds the
    // walk's saves alone, in their order.
    EngineRaster(p)->ClearCounts();
    EXPECT_NE(nullptr, p->HitTest(0, 19));  // HitTest loads all the same
    // The rows above the kept band go first, from the top down, then those below it from the last
    // loaded row up to 7.
    EXPECT_EQ((std::vector<long>{0, 1, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7}),
              EngineRaster(p)->GetSavedIndexes());
    EXPECT_EQ((std::vector<long>{2, 3, 4, 5, 6, 19}), Loaded(p));
    EXPECT_TRUE(log.Has(IDS_TVBASE_CACHE_OVER_BUDGET, 4));
}

TEST(RasterCache, ProtectWalkKeepsBlocksCentredInTheDrawnCells)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Blocks of 2 cells: their centres lie at 1, 3, 5, 7, 9.
    CDatasetRaster* p = MakeRaster(engine.Source(), "Tiles", CElemDatasetInfo::Grid, ipfFloat, 10, 10, 2);
    // A step of 2 touches one cell in each of the 25 blocks.
    for (unsigned long y = 0; y < 10; y += 2)
        for (unsigned long x = 0; x < 10; x += 2)
            p->GetValue(x, y);
    p->SetMemoryAdjustMode(CDatasetRaster::mamProtect);
    // Centres 3 and 5 lie inside (3 on the left and top edges); 7 on the
    // right and bottom edges lies outside.
    p->m_rcDrawPixels = CRect(7, 7, 3, 3);  // normalised by the walk
    // Slot 24 is the last block, row 4 and column 4, which holds cell (9, 9) asked for below.
    ASSERT_TRUE(p->UnloadBlock(24));
    p->m_nMemoryBudget = 0;
    EXPECT_NE(nullptr, p->HitTest(9, 9));
    // Block rows and columns 1 and 2 have their centres inside, which gives slots 1 × 5 + 1 = 6,
    // 7, 11 and 12. Slot 24 is the one HitTest loaded.
    EXPECT_EQ((std::vector<long>{6, 7, 11, 12, 24}), Loaded(p));
}

TEST(RasterCache, AnUnknownModeFailsEveryFetchButHitTest)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "Img", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 4);
    p->SetPixel(5, 5, 0x070707);
    p->ReleaseAllBlock();
    p->SetMemoryAdjustMode(static_cast<CDatasetRaster::MemoryAdjustMode>(7));
    // With no budget a miss must evict first, and the unknown mode makes that step fail, so the
    // fetch fails with it.
    p->m_nMemoryBudget = 0;
    // A cell inside the raster whose block cannot be fetched reads as 0, not as the white of cells
    // outside.
    EXPECT_EQ(0, p->GetPixel(5, 5));
    CGeoImgBlock* b = nullptr;
    EXPECT_FALSE(p->GetBlockAt(1, 1, b));
    EXPECT_EQ(nullptr, b);
    CImgScanLine line;
    EXPECT_FALSE(p->GetScanLine(5, line, 0));
    EXPECT_EQ(1, EngineRaster(p)->GetLoadCount());  // only SetPixel loaded
    EXPECT_NE(nullptr, p->HitTest(5, 5));
    // HitTest has left the block in the table, so these reads are no misses and need no eviction.
    EXPECT_EQ(7, p->GetByteValue(5, 5));
    EXPECT_EQ(0x070707, p->GetPixel(5, 5));
}

TEST(RasterCache, BlockIndexesOutsideTheTableAreRefusedWithoutLoading)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "Grid", CElemDatasetInfo::Grid, ipfLong, 10, 7, 4);
    // Starts as a non-null pointer that is never followed, to show that a refused fetch sets it to
    // null.
    CGeoImgBlock* b = reinterpret_cast<CGeoImgBlock*>(&engine);
    const struct {
        // Row and column must be checked apart. With 3 block columns, (0, 3), (1, -1) and (-1, 3)
        // would give slots 3, 2 and 0, all inside the table.
        long row, col;
    } cells[] = {{-1, 0}, {0, -1}, {2, 0}, {0, 3}, {1, -1}, {-1, 3}};
    for (const auto& c : cells) {
        EXPECT_FALSE(p->GetBlockAt(c.row, c.col, b)) << c.row << "," << c.col;
        EXPECT_EQ(nullptr, b);
    }
    EXPECT_EQ(0, EngineRaster(p)->GetLoadCount());
    EXPECT_EQ(2, p->GetRowBlocks());
    EXPECT_EQ(3, p->GetColBlocks());
    EXPECT_FALSE(p->UnloadBlock(-1));
    // 2 × 3 blocks use slots 0 to 5, so 6 is the first one past the end.
    EXPECT_FALSE(p->UnloadBlock(6));
    EXPECT_FALSE(p->UnloadBlock(0));  // an empty slot
    EXPECT_TRUE(p->GetBlockAt(1, 2, b));
    EXPECT_EQ(5, b->GetIndex());
}

TEST(RasterCache, SavedBlocksWidenTheZRangeButNotWithTheNoValue)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "Dem", CElemDatasetInfo::DEM, ipfDouble, 8, 4, 4);
    // A block holding nothing but the no-value changes nothing.
    p->SetValue(6, 1, -9999);
    p->ReleaseAllBlock();
    // The untouched range is inverted, maximum below minimum, so the first real value becomes both
    // ends.
    EXPECT_DOUBLE_EQ(-1.7976931348623157e308, p->GetMaxZ());
    EXPECT_DOUBLE_EQ(1.7976931348623157e308, p->GetMinZ());
    p->SetValue(1, 1, 12.5);
    p->SetValue(5, 2, -3.25);
    // The range is widened as blocks are saved, so it is read after the release.
    p->ReleaseAllBlock();
    EXPECT_DOUBLE_EQ(12.5, p->GetMaxZ());
    EXPECT_DOUBLE_EQ(-3.25, p->GetMinZ());
    EXPECT_TRUE(p->IsModified());
}

TEST(RasterCache, ReadBlocksLeaveTheZRangeAndModifiedBlocksStillWidenIt)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "Dem", CElemDatasetInfo::DEM, ipfDouble, 8, 4, 4);
    p->SetValue(1, 1, 12.5);
    p->ReleaseAllBlock();
    EXPECT_DOUBLE_EQ(12.5, p->GetMaxZ());
    // A range set by hand stays as it is while blocks are only read.
    p->SetMaxZ(5);
    p->SetModifiedFlag(0);
    EXPECT_DOUBLE_EQ(12.5, p->GetValue(1, 1));
    p->ReleaseAllBlock();
    EXPECT_DOUBLE_EQ(5, p->GetMaxZ());
    EXPECT_FALSE(p->IsModified());
    // A block written again is scanned when it is saved, in the engine too
    // (it clears the block's modified flag only after the range is widened).
    p->SetValue(2, 1, 7.5);
    p->ReleaseAllBlock();
    EXPECT_DOUBLE_EQ(12.5, p->GetMaxZ());
    EXPECT_TRUE(p->IsModified());
}

TEST(RasterCache, CachingRequestsAreConvertedToBlocks)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "Grid", CElemDatasetInfo::Grid, ipfFloat, 10, 10, 4);
    p->SetGeoReference(CRect2D(100, 200, 200, 100));  // 10 units per cell
    CTvSqliteDatasetRaster* e = EngineRaster(p);
    e->ClearCounts();
    // Cells 0 to 9 and rows 3 to 4 touch block columns 0 to 2 and block rows 0 to 1.
    EXPECT_TRUE(p->CacheByPixel(-2, 3, 20, 2));     // x 0, y 3, width 10, height 2
    EXPECT_TRUE(p->CacheByPixel(4, 4, 4, 4));
    EXPECT_TRUE(p->CacheByGeoRef(CRect2D(145, 165, 185, 115)));  // cells 4..8, rows 3..8
    ASSERT_EQ(3u, e->GetCacheHints().size());
    const auto& h = e->GetCacheHints();
    EXPECT_EQ(0, h[0].nCol);
    EXPECT_EQ(0, h[0].nRow);
    EXPECT_EQ(3, h[0].nCols);  // one block beyond the last, left to the engine to clip
    EXPECT_EQ(2, h[0].nRows);
    EXPECT_EQ(1, h[0].nFlag);
    EXPECT_EQ(1, h[1].nCol);
    // Cells 4 to 7 fill block column 1 exactly, yet two columns are asked for: the end 4 + 4 = 8
    // already counts as block 2.
    EXPECT_EQ(2, h[1].nCols);
    EXPECT_EQ(1, h[2].nCol);
    EXPECT_EQ(0, h[2].nRow);
    EXPECT_EQ(2, h[2].nCols);
    EXPECT_EQ(3, h[2].nRows);
    // A block takes 4 × 4 cells of 4 bytes, 64 bytes. Both requests cover six blocks, 3 × 2 here
    // and 2 × 3 below.
    EXPECT_EQ(6 * 64, p->EstimateCachSizeByBlock(0, 0, 3, 2));
    EXPECT_EQ(6 * 64, p->EstimateCachSizeByGeoRef(CRect2D(145, 165, 185, 115)));
}

TEST(RasterCache, ClipRegionGoesToEveryLevel)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "Clip", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 4);
    ASSERT_TRUE(p->BuildPyramid(2, 0));
    ASSERT_EQ(2, p->GetPyramidDatasets()->GetSize());
    CGeoRegion* region = tvtest::MakeRect(1, 1, 5, 5);
    EXPECT_TRUE(p->SetClipRegion(region));
    for (int i = 0; i < 2; ++i) {
        auto* level = dynamic_cast<CDatasetRaster*>(p->GetPyramidDatasets()->GetAt(i));
        ASSERT_NE(nullptr, level);
        EXPECT_FALSE(level->m_clipRegion.IsEmpty());
        EXPECT_FALSE(level->IsModified());  // saved
    }
    EXPECT_TRUE(p->SetClipRegion(nullptr));
    EXPECT_TRUE(p->m_clipRegion.IsEmpty());
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(dynamic_cast<CDatasetRaster*>(p->GetPyramidDatasets()->GetAt(i))->m_clipRegion.IsEmpty());
    // The raster does not take over the region, so the test frees it.
    delete region;
}

}  // namespace
