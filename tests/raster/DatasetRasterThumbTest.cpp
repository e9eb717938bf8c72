// Rasterizing contexts and thumbnails of rasters of the reference engine.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/Dc.h"

#include <gtest/gtest.h>

namespace {

using tvtest::MakeRaster;

// A 20 × 10 grid over the map rectangle (100, 50) - (120, 60): one map unit
// per cell.
CDatasetRaster* Grid20x10(CTvSqliteDataSource* src, const char* name)
{
    CDatasetRaster* p = MakeRaster(src, name, CElemDatasetInfo::Grid, ipfFloat, 20, 10, 8);
    if (p)
        p->SetGeoReference(CRect2D(100, 60, 120, 50));
    return p;
}

CSize BitmapSize(CDatasetRaster* p)
{
    EXPECT_NE(nullptr, p->m_pRasterBitmap);
    if (!p->m_pRasterBitmap)
        return CSize(0, 0);
    return CSize(p->m_pRasterBitmap->Width(), p->m_pRasterBitmap->Height());
}

TEST(RasterRasterize, CellRectanglesInsideAndBeyondTheRaster)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Grid20x10(engine.Source(), "r");
    ASSERT_NE(nullptr, p);

    // Partly outside: the overlapping part only; forced: the whole rectangle.
    CRect partly(15, -5, 30, 5);
    CDC* dc = p->RasterizeBegin(partly);
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(CRect(15, 0, 20, 5), p->m_rcRaster);
    EXPECT_EQ(CSize(5, 5), BitmapSize(p));
    EXPECT_EQ(p->m_pRasterBitmap, dc->GetCurrentBitmap());
    // The caller draws into it and reads it back.
    dc->SetPixel(2, 3, RGB(1, 2, 3));
    EXPECT_EQ(RGB(1, 2, 3), p->m_pRasterBitmap->GetPixel(2, 3));
    EXPECT_EQ(1, p->RasterizeEnd());
    EXPECT_EQ(nullptr, p->m_pRasterDC);
    EXPECT_EQ(nullptr, p->m_pRasterBitmap);

    ASSERT_NE(nullptr, p->RasterizeBeginForce(partly));
    EXPECT_EQ(partly, p->m_rcRaster);
    EXPECT_EQ(CSize(15, 10), BitmapSize(p));
    EXPECT_EQ(1, p->RasterizeEnd());

    // Nothing in the raster, or an empty forced rectangle: no context.
    CRect outside(20, 0, 30, 10), empty(3, 3, 3, 8);
    EXPECT_EQ(nullptr, p->RasterizeBegin(outside));
    EXPECT_EQ(nullptr, p->RasterizeBeginForce(empty));
    EXPECT_EQ(nullptr, p->m_pRasterDC);
    // Ending without a period does nothing.
    EXPECT_EQ(1, p->RasterizeEnd());
}

TEST(RasterRasterize, MapRectanglesRoundHalfAwayFromZero)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Grid20x10(engine.Source(), "m");
    ASSERT_NE(nullptr, p);
    struct Case {
        CRect2D map;
        CRect cells;     // RasterizeBegin
        CRect forced;    // RasterizeBeginForce
    };
    const Case cases[] = {
        // 10.5 cells from cell 0 cover 11.
        {CRect2D(100, 60, 110.5, 55), CRect(0, 0, 11, 5), CRect(0, 0, 11, 5)},
        // Edges at x.4 round down, at x.5 up; rows count from the top.
        {CRect2D(102.4, 58.5, 104.5, 52.4), CRect(2, 2, 5, 8), CRect(2, 2, 5, 8)},
        // Beyond the raster on the left and top.
        {CRect2D(95, 65, 101, 59), CRect(0, 0, 1, 1), CRect(-5, -5, 1, 1)},
    };
    for (const Case& c : cases) {
        CRect2D map = c.map;
        ASSERT_NE(nullptr, p->RasterizeBegin(map));
        EXPECT_EQ(c.cells, p->m_rcRaster);
        EXPECT_EQ(c.cells.Size(), BitmapSize(p));
        ASSERT_NE(nullptr, p->RasterizeBeginForce(map));
        EXPECT_EQ(c.forced, p->m_rcRaster);
        EXPECT_EQ(c.forced.Size(), BitmapSize(p));
        p->RasterizeEnd();
    }
}

TEST(RasterRasterize, ABeginWhileActiveReplacesTheEarlierContext)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Grid20x10(engine.Source(), "twice");
    ASSERT_NE(nullptr, p);
    CRect a(0, 0, 4, 4), b(0, 0, 6, 2);
    ASSERT_NE(nullptr, p->RasterizeBegin(a));
    ASSERT_NE(nullptr, p->RasterizeBegin(b));
    EXPECT_EQ(CSize(6, 2), BitmapSize(p));
    // A period left open is released with the dataset (the sanitizer build
    // reports a leak otherwise).
}

TEST(RasterRasterize, BitmapThatCannotBeMadeGivesNoContext)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Grid20x10(engine.Source(), "huge");
    ASSERT_NE(nullptr, p);
    CRect huge(0, 0, 1 << 20, 1 << 20);
    EXPECT_EQ(nullptr, p->RasterizeBeginForce(huge));
    EXPECT_EQ(nullptr, p->m_pRasterDC);
    EXPECT_EQ(nullptr, p->m_pRasterBitmap);
}

TEST(RasterThumb, ThumbSizeAndStoredThumbRemains)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "ts", CElemDatasetInfo::Image, ipf8Bit, 300, 7, 64);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->CalcuThumbSize());
    EXPECT_EQ(CRect(0, 0, 1600, 37), p->m_imgHeader.m_rcThumb);  // 7 × 1600 / 300 = 37.33
    EXPECT_DOUBLE_EQ(1600.0 / 300.0, p->m_dThumbScale);

    p->m_aThumb.Add(1);
    CByteArray bytes;
    bytes.Add(9);
    EXPECT_EQ(0, p->BuildThumb(bytes));
    EXPECT_EQ(1, bytes.GetSize());
    EXPECT_EQ(1, p->m_aThumb.GetSize());
    EXPECT_EQ(0, p->BuildThumb());
    EXPECT_EQ(0, p->m_aThumb.GetSize());
    p->m_aThumb.Add(1);
    p->DeleteThumb();
    EXPECT_EQ(0, p->m_aThumb.GetSize());
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    EXPECT_EQ(0, p->PaintThumb(&dc));
}

}  // namespace
