// Pyramid levels built by the reference engine and refreshed by the
// library.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tvtest::MakeRaster;

CDatasetRaster* Level(CDatasetRaster* p, int i)
{
    return dynamic_cast<CDatasetRaster*>(p->GetPyramidDatasets()->GetAt(i));
}

class RasterPyramids : public ::testing::Test {
protected:
    RasterPyramids() : engine(CTvDataSourceStorage::ekQDB, false) {}
    CTvSqliteDataSource* Src() { return engine.Source(); }
    tvtest::TestEngine engine;
};

TEST_F(RasterPyramids, FourCellsMakeOneByKindAndFormat)
{
    // 24 bits: each channel averaged.
    CDatasetRaster* rgb = MakeRaster(Src(), "Rgb", CElemDatasetInfo::Image, ipf24Bit, 2, 2, 64);
    rgb->SetPixel(0, 0, 0x000000);
    rgb->SetPixel(1, 0, 0x0000FF);
    rgb->SetPixel(0, 1, 0x00FF00);
    rgb->SetPixel(1, 1, 0xFF0000);
    ASSERT_TRUE(rgb->BuildPyramid(1, 0));
    ASSERT_EQ(1, rgb->GetPyramidDatasets()->GetSize());
    EXPECT_EQ(1u, Level(rgb, 0)->Width());
    EXPECT_EQ(0x3F3F3F, Level(rgb, 0)->GetPixel(0, 0));
    EXPECT_TRUE(rgb->HasFlag(4));
    EXPECT_TRUE(rgb->GetDatasetInfo()->HasPyramid());

    // A palette: the colour nearest to the mean (70) is 10.
    CDatasetRaster* pal = MakeRaster(Src(), "Pal", CElemDatasetInfo::Image, ipf8Bit, 2, 2, 64, CElemDataEnc::encNone,
                                     {{0, 0, 10, 0}, {0, 0, 250, 0}});
    pal->SetPixel(0, 0, 10);
    pal->SetPixel(1, 0, 10);
    pal->SetPixel(0, 1, 10);
    pal->SetPixel(1, 1, 250);
    ASSERT_EQ(1, pal->GetByteValue(1, 1));
    ASSERT_TRUE(pal->BuildPyramid(1, 0));
    EXPECT_EQ(10, Level(pal, 0)->GetPixel(0, 0));
    EXPECT_EQ(0, Level(pal, 0)->GetByteValue(0, 0));

    // 4 bits without a palette: the values' sum shifted by 2.
    CDatasetRaster* nib = MakeRaster(Src(), "Nib", CElemDatasetInfo::Image, ipf4Bit, 2, 2, 64);
    nib->SetFBitValue(0, 0, 1);
    nib->SetFBitValue(1, 0, 2);
    nib->SetFBitValue(0, 1, 3);
    nib->SetFBitValue(1, 1, 4);
    ASSERT_TRUE(nib->BuildPyramid(1, 0));
    EXPECT_EQ(2, Level(nib, 0)->GetFBitValue(0, 0));

    // 32-bit words without a palette: averaged byte by byte, not as words.
    CDatasetRaster* w32 = MakeRaster(Src(), "W32", CElemDatasetInfo::Image, ipf32Bit, 2, 2, 64);
    w32->SetPixel(0, 0, 0xFF0000FFul);
    w32->SetPixel(1, 0, 0xFF000000ul);
    ASSERT_TRUE(w32->BuildPyramid(1, 0));
    EXPECT_EQ(static_cast<long>(0x7F00003Ful), Level(w32, 0)->GetPixel(0, 0));

    // Elevations: the mean of the cells that hold a value.
    CDatasetRaster* dem = MakeRaster(Src(), "Dem", CElemDatasetInfo::DEM, ipfDouble, 4, 2, 64);
    const double cells[8] = {1, 2, 1, 2, 3, 5, 3, -9999};
    for (int i = 0; i < 8; ++i)
        dem->SetValue(static_cast<unsigned long>(i % 4), static_cast<unsigned long>(i / 4), cells[i]);
    ASSERT_TRUE(dem->BuildPyramid(1, 0));
    EXPECT_DOUBLE_EQ(2.75, Level(dem, 0)->GetValue(0, 0));  // 1, 2, 3, 5
    EXPECT_DOUBLE_EQ(2.0, Level(dem, 0)->GetValue(1, 0));   // 1, 2, 3 and the no-value
    CDatasetRaster* empty = MakeRaster(Src(), "Empty", CElemDatasetInfo::Grid, ipfLong, 2, 2, 64);
    ASSERT_TRUE(empty->BuildPyramid(1, 0));
    EXPECT_EQ(-9999, Level(empty, 0)->GetLongValue(0, 0));
}

TEST_F(RasterPyramids, CellsBeyondAnOddEdgeReadAsOutsideTheRaster)
{
    // Three cells across blocks of 2: level cell 1 takes column 2 and the
    // missing column 3, which reads as the background (images) or the
    // no-value (grids).
    CDatasetRaster* rgb = MakeRaster(Src(), "Rgb", CElemDatasetInfo::Image, ipf24Bit, 3, 3, 2);
    for (unsigned long y = 0; y < 3; ++y)
        for (unsigned long x = 0; x < 3; ++x)
            rgb->SetPixel(x, y, x < 2 ? 0x102030 : 0x000000);
    ASSERT_TRUE(rgb->BuildPyramid(1, 0));
    CDatasetRaster* level = Level(rgb, 0);
    ASSERT_EQ(2u, level->Width());
    EXPECT_EQ(0x102030, level->GetPixel(0, 0));
    EXPECT_EQ(0x7F7F7F, level->GetPixel(1, 0));  // (0 + 255 + 0 + 255) / 4
    EXPECT_EQ(0xBFBFBF, level->GetPixel(1, 1));  // one black cell, three outside

    CDatasetRaster* grid = MakeRaster(Src(), "Grid", CElemDatasetInfo::Grid, ipfFloat, 3, 3, 2);
    for (unsigned long y = 0; y < 3; ++y)
        for (unsigned long x = 0; x < 3; ++x)
            grid->SetValue(x, y, static_cast<double>(1 + x + 3 * y));
    ASSERT_TRUE(grid->BuildPyramid(1, 0));
    EXPECT_DOUBLE_EQ(3.0, Level(grid, 0)->GetValue(0, 0));  // 1, 2, 4, 5
    EXPECT_DOUBLE_EQ(4.5, Level(grid, 0)->GetValue(1, 0));  // 3, 6
    EXPECT_DOUBLE_EQ(7.5, Level(grid, 0)->GetValue(0, 1));  // 7, 8
    EXPECT_DOUBLE_EQ(9.0, Level(grid, 0)->GetValue(1, 1));  // 9
}

TEST_F(RasterPyramids, EachLevelComesFromTheOneBefore)
{
    CDatasetRaster* dem = MakeRaster(Src(), "Dem", CElemDatasetInfo::DEM, ipfFloat, 4, 4, 2);
    // One quadrant holds a single value 100 among no-values, the others 0.
    for (unsigned long y = 0; y < 4; ++y)
        for (unsigned long x = 0; x < 4; ++x)
            dem->SetValue(x, y, (x < 2 && y < 2) ? -9999 : 0);
    dem->SetValue(1, 1, 100);
    ASSERT_TRUE(dem->BuildPyramid(2, 0));  // 2 × 2, 1 × 1
    ASSERT_EQ(2, dem->GetPyramidDatasets()->GetSize());
    EXPECT_DOUBLE_EQ(100.0, Level(dem, 0)->GetValue(0, 0));
    EXPECT_DOUBLE_EQ(0.0, Level(dem, 0)->GetValue(1, 1));
    // The mean of the first level's four cells, not of the 13 values.
    EXPECT_DOUBLE_EQ(25.0, Level(dem, 1)->GetValue(0, 0));
    EXPECT_EQ(CRect2D(0, 4, 4, 0), Level(dem, 1)->GetGeoReference());
}

TEST_F(RasterPyramids, ProgressAndCancel)
{
    CDatasetRaster* img = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 40, 40, 8);
    {
        tvtest::ProgressRecorder progress;
        ASSERT_TRUE(img->BuildPyramid(2, 1));
        const std::vector<CString> titles = progress.Titles();
        ASSERT_GE(titles.size(), 3u);
        EXPECT_EQ(CString("正在建立影像金字塔..."), titles[0]);
        EXPECT_TRUE(std::find(titles.begin(), titles.end(), CString("正在建立第(1)层金字塔")) != titles.end());
        EXPECT_TRUE(std::find(titles.begin(), titles.end(), CString("正在建立第(2)层金字塔")) != titles.end());
        ASSERT_FALSE(progress.Messages().empty());
        // Rows 0 to 19 of the first level, counted to the last row + 1.
        EXPECT_EQ(CString("已处理了(1/21)条扫描线"), progress.Messages()[0]);
    }
    // As many levels as it takes to fit one block: 20, 10 and 5 cells.
    ASSERT_TRUE(img->BuildPyramid(0, 0));
    ASSERT_EQ(3, img->GetPyramidDatasets()->GetSize());
    EXPECT_EQ(5u, Level(img, 2)->Width());
    {
        tvtest::ProgressRecorder progress;
        progress.CancelAfterPositions(1);
        EXPECT_FALSE(img->BuildPyramid(2, 1));
        EXPECT_EQ(0, img->GetPyramidDatasets()->GetSize());
        EXPECT_FALSE(img->HasFlag(4));
    }
}

TEST_F(RasterPyramids, UpdatesWithNothingToDo)
{
    CDatasetRaster* img = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 8);
    EXPECT_EQ(0, img->UpdatePyramids(img->GetGeoReference(), 0));  // no levels
    ASSERT_TRUE(img->BuildPyramid(1, 0));
    img->SetByteValue(0, 0, 200);
    // A rectangle beside the raster changes nothing.
    EXPECT_EQ(1, img->UpdatePyramids(CRect2D(100, 200, 200, 100), 0));
    EXPECT_EQ(0, Level(img, 0)->GetByteValue(0, 0));
    // Only the cells over the rectangle are recomputed.
    img->SetByteValue(7, 7, 100);
    EXPECT_EQ(1, img->UpdatePyramids(CRect2D(0, 8, 2, 6), 0));
    EXPECT_EQ(50, Level(img, 0)->GetByteValue(0, 0));
    EXPECT_EQ(0, Level(img, 0)->GetByteValue(3, 3));
    EXPECT_TRUE(img->RemovePyramids());
    EXPECT_EQ(0, img->GetPyramidDatasets()->GetSize());
    EXPECT_FALSE(img->HasFlag(4));
}

}  // namespace
