// Drawing rasters of the reference engine into memory device contexts: the
// view mapping, the pyramid level a view draws from, band companions, the
// DIB description, the default grid colour set, and the pixels painted at
// full resolution and from levels, blended, and clipped on screens and
// printers.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/Dc.h"
#include "tvbase/TvOperator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using tvtest::EngineRaster;
using tvtest::MakeRaster;

CDatasetRaster* Level(CDatasetRaster* p, int i)
{
    return dynamic_cast<CDatasetRaster*>(p->GetPyramidDatasets()->GetAt(i));
}

using Canvas = tvtest::GeoCanvas;

class RasterDraw : public ::testing::Test {
protected:
    RasterDraw() : engine(CTvDataSourceStorage::ekQDB, false) {}
    CTvSqliteDataSource* Src() { return engine.Source(); }
    // Loads of a dataset since its counts were last cleared.
    static long Loads(CDatasetRaster* p) { return EngineRaster(p)->GetLoadCount(); }
    static void Clear(CDatasetRaster* p)
    {
        EngineRaster(p)->ClearCounts();
        for (int i = 0; i < p->GetPyramidDatasets()->GetSize(); ++i)
            EngineRaster(Level(p, i))->ClearCounts();
    }
    // Draws the whole raster (georeference = cells) at dScale logical units
    // per cell; answers Draw's result.
    static int DrawWhole(CDatasetRaster* p, CDC* pDC, double dScale, long lOpacity = 100)
    {
        const CRect2D g = p->GetGeoReference();
        return p->Draw(pDC, g, CPoint(0, 0), dScale, lOpacity, 0, CRect());
    }
    // The index of the only level (-1: the dataset itself) that loaded
    // blocks in the last draw; -2 when none or several did.
    static int DrawnLevel(CDatasetRaster* p)
    {
        int found = Loads(p) > 0 ? -1 : -2;
        for (int i = 0; i < p->GetPyramidDatasets()->GetSize(); ++i)
            if (Loads(Level(p, i)) > 0) {
                if (found != -2)
                    return -2;
                found = i;
            }
        return found;
    }
    tvtest::TestEngine engine;
};

TEST_F(RasterDraw, ViewMembersMapTheViewIntoCellsAndTargetUnits)
{
    CDatasetRaster* p = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 300, 200, 64);
    p->SetGeoReference(CRect2D(1000, 2000, 1600, 1600));  // cells of 2 × 2 map units
    Canvas canvas(400, 300);
    // View (1101, 1990) - (1301, 1890): cells 50.5 to 150.5 across, 5 to 55 down.
    ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(1101, 1990, 1301, 1890), CPoint(10, 20), 1.5, 100, 0, CRect()));
    EXPECT_DOUBLE_EQ(50.5, p->m_rcViewImage.left);
    EXPECT_DOUBLE_EQ(150.5, p->m_rcViewImage.right);
    EXPECT_DOUBLE_EQ(5.0, p->m_rcViewImage.top);
    EXPECT_DOUBLE_EQ(55.0, p->m_rcViewImage.bottom);
    EXPECT_DOUBLE_EQ(10.0, p->m_rcViewDevice.left);
    EXPECT_DOUBLE_EQ(20.0, p->m_rcViewDevice.bottom);
    EXPECT_DOUBLE_EQ(310.0, p->m_rcViewDevice.right);
    EXPECT_DOUBLE_EQ(170.0, p->m_rcViewDevice.top);
    EXPECT_DOUBLE_EQ(3.0, p->m_ptCellToDevice.x);
    EXPECT_DOUBLE_EQ(3.0, p->m_ptCellToDevice.y);
    EXPECT_EQ(CRect(50, 5, 151, 55), p->m_rcDrawPixels);
    EXPECT_EQ(CPoint(2, 0), p->m_ptCellOffset);  // 0.5 cell × 3 = 1.5, rounded away from zero
    EXPECT_EQ(CPoint(10, 20), p->m_ptViewOrigin);
    EXPECT_DOUBLE_EQ(1.5, p->m_dViewScale);
    // The thumbnail rectangle follows the raster's shape.
    EXPECT_EQ(CRect(0, 0, 1600, 1066), p->m_imgHeader.m_rcThumb);
    EXPECT_DOUBLE_EQ(1600.0 / 300.0, p->m_dThumbScale);
}

TEST_F(RasterDraw, ViewsOfLessThanOneCellOrClosedDatasetsDrawNothing)
{
    CDatasetRaster* p = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 100, 100, 64);
    Canvas canvas(50, 50);
    struct Case {
        CRect2D view;
        int expected;
    } cases[] = {
        {CRect2D(10, 90, 10.9, 80), 0},   // 0.9 cells wide
        {CRect2D(10, 90, 30, 89.5), 0},   // half a cell high
        {CRect2D(10, 90, 11, 89), 1},     // exactly one cell
        {CRect2D(500, 900, 600, 800), 1}, // beside the raster: drawn, no block read
    };
    for (const Case& c : cases) {
        Clear(p);
        EXPECT_EQ(c.expected, p->Draw(&canvas.dc, c.view, CPoint(0, 0), 1.0, 100, 0, CRect()))
            << c.view.left << " " << c.view.right;
    }
    EXPECT_EQ(0, Loads(p));
    EXPECT_EQ(0, p->Draw(nullptr, CRect2D(0, 100, 100, 0), CPoint(0, 0), 1.0, 100, 0, CRect()));

    // A dataset that cannot be opened.
    p->Close();
    engine.FailOperation("OpenDataset");
    EXPECT_EQ(0, DrawWhole(p, &canvas.dc, 0.5));
    engine.ClearFailures();
    EXPECT_EQ(1, DrawWhole(p, &canvas.dc, 0.5));
}

TEST_F(RasterDraw, BlocksAreReadRowByRowWithinTheView)
{
    CDatasetRaster* p = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 256, 256, 64);
    Canvas canvas(256, 256);
    Clear(p);
    // Cells 70 to 190 across (block columns 1 and 2), 10 to 129 down
    // (block rows 0, 1 and 2; cell 128 opens block row 2).
    ASSERT_EQ(1, p->Draw(&canvas.dc, CRect2D(70, 246, 190, 126.5), CPoint(0, 0), 1.0, 100, 0, CRect()));
    const auto& loaded = EngineRaster(p)->GetLoadedIndexes();
    EXPECT_EQ((std::vector<long>{1, 2, 5, 6, 9, 10}), loaded);
    const auto& hints = EngineRaster(p)->GetCacheHints();
    ASSERT_EQ(3u, hints.size());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(1, hints[r].nCol);
        EXPECT_EQ(r, hints[r].nRow);
        EXPECT_EQ(2, hints[r].nCols);
        EXPECT_EQ(1, hints[r].nRows);
    }
    EXPECT_EQ(0u, p->m_nMemoryUsed);  // nothing stays cached after the draw
}

TEST_F(RasterDraw, LevelFollowsCellsPerDevicePixel)
{
    // 1024 cells across, blocks of 64: levels of 512, 256, 128 and 64 cells.
    CDatasetRaster* p = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);
    ASSERT_TRUE(p->BuildPyramid(0, 0));
    ASSERT_EQ(4, p->GetPyramidDatasets()->GetSize());
    CDatasetRaster* two = MakeRaster(Src(), "Two", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);
    ASSERT_TRUE(two->BuildPyramid(2, 0));
    CDatasetRaster* none = MakeRaster(Src(), "None", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);

    struct Case {
        CDatasetRaster* raster;
        double cellsPerPixel;
        BOOL printer;
        int level;  // -1: full resolution
    } cases[] = {
        {p, 1.0, FALSE, -1},   {p, 1.9, FALSE, -1}, {p, 2.0, FALSE, 0},   {p, 3.0, FALSE, 0},
        {p, 4.0, FALSE, 1},    {p, 12.0, FALSE, 2}, {p, 16.0, FALSE, 3},  {p, 1000.0, FALSE, 3},
        {two, 12.0, FALSE, 1}, {none, 12.0, FALSE, -1}, {none, 1000.0, FALSE, -1},
        // A printer counts one and a half logical units per pixel.
        {p, 2.5, FALSE, 0},    {p, 2.5, TRUE, -1},  {p, 3.0, TRUE, 0},    {p, 5.0, FALSE, 1},   {p, 5.0, TRUE, 0}, {p, 12.0, TRUE, 2},
    };
    for (const Case& c : cases) {
        Canvas canvas(1024, 64);
        canvas.dc.m_bPrinting = c.printer;
        Clear(c.raster);
        EXPECT_EQ(1, DrawWhole(c.raster, &canvas.dc, 1.0 / c.cellsPerPixel));
        EXPECT_EQ(c.level, DrawnLevel(c.raster))
            << c.raster->GetName() << " at " << c.cellsPerPixel << (c.printer ? " on a printer" : "");
    }
}

TEST_F(RasterDraw, LevelCountsDevicePixelsOfTheTarget)
{
    CDatasetRaster* p = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);
    ASSERT_TRUE(p->BuildPyramid(0, 0));
    // Two device pixels per logical unit: 3 cells per logical unit are
    // 1.5 cells per pixel, drawn at full resolution.
    Canvas canvas(1024, 64);
    canvas.dc.SetMapMode(MM_ANISOTROPIC);
    canvas.dc.SetWindowExt(1, 1);
    canvas.dc.SetViewportExt(2, -2);
    Clear(p);
    EXPECT_EQ(1, DrawWhole(p, &canvas.dc, 1.0 / 3.0));
    EXPECT_EQ(-1, DrawnLevel(p));

    // The cells of the view count, not those of the raster: half the
    // raster over 170 pixels is 3 cells per pixel.
    Canvas plain(1024, 64);
    Clear(p);
    EXPECT_EQ(1, p->Draw(&plain.dc, CRect2D(0, 64, 512, 0), CPoint(0, 0), 1.0 / 3.0, 100, 0, CRect()));
    EXPECT_EQ(0, DrawnLevel(p));
}

TEST_F(RasterDraw, LevelSettingsAreCopiedForTheDrawAndResetAfterwards)
{
    CDatasetRaster* p = MakeRaster(Src(), "Grid", CElemDatasetInfo::Grid, ipfLong, 512, 64, 64);
    ASSERT_TRUE(p->BuildPyramid(2, 0));
    CArray<double, double> breaks;
    CArray<int, int> values;
    CDWordArray colors;
    CRgn printClip;
    p->m_nGridColorMode = 2;
    p->m_pGridBreaks = &breaks;
    p->m_pGridValues = &values;
    p->m_pGridColors = &colors;
    p->m_clrGridDefault = 0x123456;
    p->m_nBrightness = 10;
    p->m_nContrast = -20;
    p->m_clrNoValue = 0x00FF00;
    p->m_imgHeader.SetBackColor(0x0000FF);
    p->m_nTransparentTolerance = 7;
    p->m_rcDraw = CRect(0, 64, 512, 0);
    CGeoRegion clip;
    clip.MakeRectRegion(CRect2D(0, 64, 256, 0));
    p->m_clipRegion = clip;
    CTvTerrianColorset set;
    set.CreateDefault();
    set.SetZCeiling(99.0);
    p->SetGridColorset(&set);

    Canvas canvas(512, 64);
    Clear(p);
    ASSERT_EQ(1, DrawWhole(p, &canvas.dc, 0.25));  // 4 cells per pixel: index 1
    ASSERT_EQ(1, DrawnLevel(p));
    CDatasetRaster* level = Level(p, 1);
    EXPECT_FALSE(level->IsOpen());
    EXPECT_EQ(0, level->m_nBrightness);
    EXPECT_EQ(0, level->m_nContrast);
    EXPECT_EQ(0xFFFFFF, level->m_clrNoValue);
    EXPECT_EQ(0xFFFFFFu, level->m_imgHeader.GetBackColor());
    EXPECT_EQ(0, level->m_nTransparentTolerance);
    EXPECT_EQ(0, level->m_nGridColorMode);
    EXPECT_EQ(nullptr, level->m_pGridBreaks);
    EXPECT_EQ(nullptr, level->m_pGridValues);
    EXPECT_EQ(nullptr, level->m_pGridColors);
    EXPECT_EQ(nullptr, level->m_pPrintClipRgn);
    // What stays on the level.
    EXPECT_EQ(0x123456u, level->m_clrGridDefault);
    EXPECT_EQ(CRect(0, 64, 512, 0), level->m_rcDraw);
    EXPECT_FALSE(level->m_clipRegion.IsEmpty());
    EXPECT_DOUBLE_EQ(99.0, level->GetColorset()->GetZCeiling());
    // The level untouched by the draw keeps its defaults.
    EXPECT_EQ(0xC0C0C0u, Level(p, 0)->m_clrGridDefault);
}

TEST_F(RasterDraw, BandCompanionsDrawAtTheDeepestLevelAllBandsHave)
{
    CDatasetRaster* red = MakeRaster(Src(), "Red", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);
    CDatasetRaster* green = MakeRaster(Src(), "Green", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);
    CDatasetRaster* blue = MakeRaster(Src(), "Blue", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);
    ASSERT_TRUE(red->BuildPyramid(4, 0));
    ASSERT_TRUE(green->BuildPyramid(1, 0));
    ASSERT_TRUE(blue->BuildPyramid(3, 0));
    red->SetMultiBand(green, blue);
    EXPECT_EQ(green, red->m_pBandDatasets[0]);
    EXPECT_EQ(blue, red->m_pBandDatasets[1]);

    // 12 cells per pixel would take index 2; green has index 0 only.
    Canvas canvas(1024, 64);
    Clear(red);
    EXPECT_EQ(1, DrawWhole(red, &canvas.dc, 1.0 / 12.0));
    EXPECT_EQ(0, DrawnLevel(red));
    EXPECT_EQ(Level(green, 0), Level(red, 0)->m_pBandDatasets[0]);
    EXPECT_EQ(Level(blue, 0), Level(red, 0)->m_pBandDatasets[1]);

    // A companion without levels keeps every band at full resolution.
    CDatasetRaster* flat = MakeRaster(Src(), "Flat", CElemDatasetInfo::Image, ipf8Bit, 1024, 64, 64);
    red->SetMultiBand(green, flat);
    Clear(red);
    EXPECT_EQ(1, DrawWhole(red, &canvas.dc, 1.0 / 12.0));
    EXPECT_EQ(-1, DrawnLevel(red));

    // Cleared companions are cleared on the level too.
    red->SetMultiBand(nullptr, nullptr);
    Clear(red);
    EXPECT_EQ(1, DrawWhole(red, &canvas.dc, 1.0 / 12.0));
    EXPECT_EQ(2, DrawnLevel(red));
    EXPECT_EQ(nullptr, Level(red, 2)->m_pBandDatasets[0]);
    EXPECT_EQ(nullptr, Level(red, 2)->m_pBandDatasets[1]);
}

TEST_F(RasterDraw, DibDescriptionFollowsThePixelFormat)
{
    Canvas canvas(16, 16);
    const CRect2D view(0, 16, 16, 0);
    auto header = [](CDatasetRaster* p) { return reinterpret_cast<const BITMAPV4HEADER*>(p->m_bmiPaint); };
    auto entry = [](CDatasetRaster* p, int i) {
        DWORD w;
        std::memcpy(&w, p->m_bmiPaint + 108 + 4 * i, 4);
        return w;
    };

    // 16 bits with three table words: they are the bit masks.
    CDatasetRaster* masks = MakeRaster(Src(), "Masks", CElemDatasetInfo::Image, ipf16Bit, 16, 16, 16,
                                       CElemDataEnc::encNone, {{0x00, 0x7C, 0, 0}, {0xE0, 0x03, 0, 0}, {0x1F, 0, 0, 0}});
    ASSERT_EQ(1, masks->Draw(&canvas.dc, view, CPoint(0, 0), 1.0, 100, 0, CRect()));
    EXPECT_EQ(108u, header(masks)->bV4Size);
    EXPECT_EQ(1, header(masks)->bV4Planes);
    EXPECT_EQ(16, header(masks)->bV4BitCount);
    EXPECT_EQ(BI_BITFIELDS, header(masks)->bV4V4Compression);
    EXPECT_EQ(0x7C00u, header(masks)->bV4RedMask);
    EXPECT_EQ(0x03E0u, header(masks)->bV4GreenMask);
    EXPECT_EQ(0x001Fu, header(masks)->bV4BlueMask);
    EXPECT_FALSE(masks->m_bUseInfoHeader);
    EXPECT_EQ(COLORONCOLOR, canvas.dc.GetStretchBltMode());

    // Fewer words: the 5-6-5 masks of the cells.
    CDatasetRaster* plain = MakeRaster(Src(), "Plain", CElemDatasetInfo::Image, ipf16Bit, 16, 16, 16,
                                       CElemDataEnc::encNone, {{1, 2, 3, 0}});
    ASSERT_EQ(1, plain->Draw(&canvas.dc, view, CPoint(0, 0), 1.0, 100, 0, CRect()));
    EXPECT_EQ(BI_BITFIELDS, header(plain)->bV4V4Compression);
    EXPECT_EQ(0xF800u, header(plain)->bV4RedMask);
    EXPECT_EQ(0x07E0u, header(plain)->bV4GreenMask);
    EXPECT_EQ(0x001Fu, header(plain)->bV4BlueMask);

    // More words: a palette over the grey ramp.
    CDatasetRaster* pal16 = MakeRaster(Src(), "Pal16", CElemDatasetInfo::Image, ipf16Bit, 16, 16, 16,
                                       CElemDataEnc::encNone, {{9, 8, 7, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}, {3, 4, 5, 0}});
    ASSERT_EQ(1, pal16->Draw(&canvas.dc, view, CPoint(0, 0), 1.0, 100, 0, CRect()));
    EXPECT_EQ(BI_RGB, header(pal16)->bV4V4Compression);
    EXPECT_EQ(0x00070809u, entry(pal16, 0));
    EXPECT_EQ(0x00050403u, entry(pal16, 3));
    EXPECT_EQ(0x00040404u, entry(pal16, 4));

    // 8 bits: the table's words over the grey ramp, brightness applied to
    // the colours of the 256 entries.
    CDatasetRaster* pal8 = MakeRaster(Src(), "Pal8", CElemDatasetInfo::Image, ipf8Bit, 16, 16, 16,
                                      CElemDataEnc::encNone, {{0x10, 0x20, 0x30, 0}});
    pal8->m_nBrightness = 10;  // + 26 per channel
    ASSERT_EQ(1, pal8->Draw(&canvas.dc, view, CPoint(0, 0), 1.0, 100, 0, CRect()));
    EXPECT_EQ(BI_RGB, header(pal8)->bV4V4Compression);
    EXPECT_EQ(8, header(pal8)->bV4BitCount);
    EXPECT_EQ(0x004A3A2Au, entry(pal8, 0));
    EXPECT_EQ(0x001B1B1Bu, entry(pal8, 1));
    EXPECT_EQ(0x00FFFFFFu, entry(pal8, 255));

    // 24 bits: no palette.
    CDatasetRaster* rgb = MakeRaster(Src(), "Rgb", CElemDatasetInfo::Image, ipf24Bit, 16, 16, 16);
    ASSERT_EQ(1, rgb->Draw(&canvas.dc, view, CPoint(0, 0), 1.0, 100, 0, CRect()));
    EXPECT_EQ(24, header(rgb)->bV4BitCount);
    EXPECT_EQ(BI_RGB, header(rgb)->bV4V4Compression);
}

TEST_F(RasterDraw, DefaultGridColorsetByKind)
{
    CDatasetRaster* dem = MakeRaster(Src(), "Dem", CElemDatasetInfo::DEM, ipfFloat, 8, 8, 8);
    EXPECT_EQ(1, dem->SetGridColorset(nullptr));
    CTvTerrianColorset* set = dem->GetColorset();
    EXPECT_EQ(8848.400390625, set->GetZCeiling());
    EXPECT_EQ(-11023.0, set->GetZFloor());
    EXPECT_EQ(0.0, set->GetWaterLevel());
    EXPECT_FALSE(set->IsEmpty());
    CTvTerrianColorset terrain;
    terrain.CreateDefault();
    EXPECT_TRUE(*set == terrain);
    EXPECT_FALSE(dem->IsModified());

    // A grid spans its own Z range, the water level at its minimum.
    CDatasetRaster* grid = MakeRaster(Src(), "Grid", CElemDatasetInfo::Grid, ipfLong, 8, 8, 8);
    grid->SetMaxZ(250.0);
    grid->SetMinZ(-40.0);
    grid->SetGridColorset(nullptr);
    EXPECT_EQ(250.0, grid->GetColorset()->GetZCeiling());
    EXPECT_EQ(-40.0, grid->GetColorset()->GetZFloor());
    EXPECT_EQ(-40.0, grid->GetColorset()->GetWaterLevel());

    // A colour table becomes the land ramp, as colour values (red low).
    CDatasetRaster* coloured = MakeRaster(Src(), "Coloured", CElemDatasetInfo::Grid, ipf8Bit, 8, 8, 8,
                                          CElemDataEnc::encNone, {{0xFF, 0x00, 0x00, 0x7F}, {0x00, 0x80, 0xC0, 0}});
    coloured->SetGridColorset(nullptr);
    ASSERT_EQ(2, coloured->GetColorset()->GetSize());
    EXPECT_EQ(RGB(0x00, 0x00, 0xFF), coloured->GetColorset()->GetColorAt(0));  // blue
    EXPECT_EQ(RGB(0xC0, 0x80, 0x00), coloured->GetColorset()->GetColorAt(1));

    // Images keep the default range; a given set is copied.
    CDatasetRaster* img = MakeRaster(Src(), "Img", CElemDatasetInfo::Image, ipf8Bit, 8, 8, 8);
    img->SetGridColorset(nullptr);
    EXPECT_EQ(8848.400390625, img->GetColorset()->GetZCeiling());
    CTvTerrianColorset mine;
    mine.Add(0x010203);
    mine.SetZFloor(5.0);
    EXPECT_EQ(1, dem->SetGridColorset(&mine));
    EXPECT_TRUE(*dem->GetColorset() == mine);
}

TEST_F(RasterDraw, DrawingAGridWithoutColorsetBuildsTheDefault)
{
    CDatasetRaster* dem = MakeRaster(Src(), "Dem", CElemDatasetInfo::DEM, ipfFloat, 8, 8, 8);
    ASSERT_TRUE(dem->GetColorset()->IsEmpty());
    Canvas canvas(8, 8);
    ASSERT_EQ(1, DrawWhole(dem, &canvas.dc, 1.0));
    EXPECT_FALSE(dem->GetColorset()->IsEmpty());
    EXPECT_EQ(-11023.0, dem->GetColorset()->GetZFloor());
}

}  // namespace

namespace {

TEST(RasterDrawLinks, EcwLinkIsClosedAfterEachDraw)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* ecw = MakeRaster(engine.Source(), "Ecw", CElemDatasetInfo::ECW, ipf24Bit, 64, 64, 64);
    CDatasetRaster* sid = MakeRaster(engine.Source(), "Sid", CElemDatasetInfo::MrSID, ipf24Bit, 64, 64, 64);
    ASSERT_TRUE(ecw && sid);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(1, ecw->Draw(&dc, CRect2D(0, 64, 64, 0), CPoint(0, 0), 1.0, 100, 0, CRect()));
        EXPECT_FALSE(ecw->IsOpen());
    }
    EXPECT_EQ(1, sid->Draw(&dc, CRect2D(0, 64, 64, 0), CPoint(0, 0), 1.0, 100, 0, CRect()));
    EXPECT_TRUE(sid->IsOpen());
    EXPECT_EQ(0, EngineRaster(sid)->GetLoadCount());  // the linked painters read no block here
}

}  // namespace

// ---- pixels read back -----------------------------------------------------------
namespace {

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlue = RGB(0, 0, 255);

class RasterDrawPixels : public ::testing::Test {
protected:
    RasterDrawPixels() : engine(CTvDataSourceStorage::ekQDB, false) {}

    // A 64 × 64 true-colour image (map units = cells): red on the left
    // half, blue on the right.
    CDatasetRaster* Halves(const char* name = "Halves", long size = 64)
    {
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Image, ipf24Bit, size, size, 32);
        for (long y = 0; y < size; ++y)
            for (long x = 0; x < size; ++x)
                p->SetPixel(static_cast<unsigned long>(x), static_cast<unsigned long>(y), x < size / 2 ? kRed : kBlue);
        p->ReleaseAllBlock();
        return p;
    }
    static int Draw(CDatasetRaster* p, Canvas& c, long lOpacity = 100, double dScale = 1.0)
    {
        return p->Draw(&c.dc, p->GetGeoReference(), CPoint(0, 0), dScale, lOpacity, 0, CRect());
    }
    tvtest::TestEngine engine;
};

TEST_F(RasterDrawPixels, FullResolutionPaintsTheCells)
{
    CDatasetRaster* p = Halves();
    Canvas canvas(100, 100);
    ASSERT_EQ(1, Draw(p, canvas));
    EXPECT_EQ(kRed, canvas.AtLogical(5, 5));
    EXPECT_EQ(kRed, canvas.AtLogical(30, 60));
    EXPECT_EQ(kBlue, canvas.AtLogical(34, 5));
    EXPECT_EQ(kBlue, canvas.AtLogical(60, 60));
    EXPECT_EQ(kWhite, canvas.AtLogical(80, 30));  // beside the raster
    EXPECT_EQ(kWhite, canvas.AtLogical(30, 80));  // above it
}

TEST_F(RasterDrawPixels, PyramidLevelPaintsItsCells)
{
    CDatasetRaster* p = Halves("Big", 256);
    ASSERT_TRUE(p->BuildPyramid(0, 0));
    Canvas canvas(64, 64);
    ASSERT_EQ(1, Draw(p, canvas, 100, 0.125));  // 8 cells per pixel
    EXPECT_EQ(kRed, canvas.AtLogical(4, 4));
    EXPECT_EQ(kBlue, canvas.AtLogical(28, 28));
    EXPECT_EQ(kWhite, canvas.AtLogical(50, 10));
}

TEST_F(RasterDrawPixels, OpacityBlendsOnceOverTheTarget)
{
    CDatasetRaster* p = Halves();
    Canvas canvas(100, 100);
    p->m_rcDraw = CRect(0, 100, 100, 0);
    ASSERT_EQ(1, Draw(p, canvas, 50));
    EXPECT_EQ(RGB(255, 127, 127), canvas.AtLogical(5, 5));   // half red over white (halves round away from the target)
    EXPECT_EQ(RGB(127, 127, 255), canvas.AtLogical(60, 40));  // half blue over white
    EXPECT_EQ(kWhite, canvas.AtLogical(80, 30));

    // A second draw blends over the first.
    ASSERT_EQ(1, Draw(p, canvas, 50));
    EXPECT_EQ(RGB(255, 63, 63), canvas.AtLogical(5, 5));

    // Opacity 0 leaves the target as it was; without a drawing rectangle
    // the view's own rectangle is used.
    Canvas clear(100, 100);
    CDatasetRaster* q = Halves("Q");
    ASSERT_EQ(1, Draw(q, clear, 0));
    EXPECT_EQ(kWhite, clear.AtLogical(5, 5));
    ASSERT_EQ(1, Draw(q, clear, 25));
    EXPECT_EQ(RGB(255, 191, 191), clear.AtLogical(5, 5));

    // A drawing rectangle that misses the raster paints nothing.
    Canvas away(100, 100);
    p->m_rcDraw = CRect(70, 100, 100, 70);
    ASSERT_EQ(1, Draw(p, away, 50));
    EXPECT_EQ(kWhite, away.AtLogical(5, 5));
    EXPECT_EQ(kWhite, away.AtLogical(80, 80));
}

TEST_F(RasterDrawPixels, ClipPolygonKeepsItsInside)
{
    CDatasetRaster* p = Halves();
    p->m_rcDraw = CRect(0, 100, 100, 0);
    // The lower-left quarter and, as a hole, a square inside it.
    CGeoRegion clip;
    clip.MakeRectRegion(CRect2D(0, 32, 32, 0));
    const CPoint2D hole[4] = {CPoint2D(8, 8), CPoint2D(16, 8), CPoint2D(16, 16), CPoint2D(8, 16)};
    clip.AddSubPolygon(hole, 4);
    p->m_clipRegion = clip;

    struct Case {
        long opacity;
        COLORREF inside;
    } cases[] = {{100, kRed}, {50, RGB(255, 127, 127)}};
    for (const Case& c : cases) {
        Canvas canvas(100, 100);
        ASSERT_EQ(1, Draw(p, canvas, c.opacity));
        EXPECT_EQ(c.inside, canvas.AtLogical(4, 4)) << c.opacity;
        EXPECT_EQ(c.inside, canvas.AtLogical(20, 28)) << c.opacity;
        EXPECT_EQ(kWhite, canvas.AtLogical(12, 12)) << c.opacity;  // the hole
        EXPECT_EQ(kWhite, canvas.AtLogical(4, 40)) << c.opacity;
        EXPECT_EQ(kWhite, canvas.AtLogical(48, 4)) << c.opacity;
        EXPECT_EQ(0, p->m_aClipPoints.GetSize());
        // Clipping is removed from the target afterwards.
        CRect box;
        canvas.dc.GetClipBox(&box);
        EXPECT_EQ(100, box.Width());
        EXPECT_EQ(100, box.Height());
    }
}

TEST_F(RasterDrawPixels, ClipRegionFarLargerThanTheViewIsCutFirst)
{
    CDatasetRaster* p = Halves();
    p->m_rcDraw = CRect(0, 100, 100, 0);
    Canvas canvas(100, 100);
    // A huge square holding the raster, with a hole over its right half.
    CGeoRegion big;
    big.MakeRectRegion(CRect2D(-1e7, 1e7, 1e7, -1e7));
    const CPoint2D hole[4] = {CPoint2D(32, -100), CPoint2D(1000, -100), CPoint2D(1000, 1000), CPoint2D(32, 1000)};
    big.AddSubPolygon(hole, 4);
    p->m_clipRegion = big;
    ASSERT_EQ(1, Draw(p, canvas));
    EXPECT_EQ(kRed, canvas.AtLogical(5, 5));
    EXPECT_EQ(kWhite, canvas.AtLogical(40, 40));

    // A huge region beside the view: nothing is painted.
    CGeoRegion beside;
    beside.MakeRectRegion(CRect2D(1000, 1e7, 1e7, -1e7));
    p->m_clipRegion = beside;
    Canvas empty(100, 100);
    ASSERT_EQ(1, Draw(p, empty));
    EXPECT_EQ(kWhite, empty.AtLogical(5, 5));
    EXPECT_EQ(kWhite, empty.AtLogical(40, 40));
}

TEST_F(RasterDrawPixels, PrinterClipRegionIsSelectedAgainAfterThePolygon)
{
    CDatasetRaster* p = Halves();
    CGeoRegion clip;
    clip.MakeRectRegion(CRect2D(0, 64, 48, 0));
    p->m_clipRegion = clip;
    Canvas canvas(100, 100);
    canvas.dc.m_bPrinting = TRUE;
    CRgn print;
    print.CreateRectRgn(0, 0, 100, 80);  // device rows 0-79: logical y 20 and up
    p->m_pPrintClipRgn = &print;
    ASSERT_EQ(1, Draw(p, canvas, 50));  // printers are painted straight
    EXPECT_EQ(kRed, canvas.AtLogical(5, 30));
    EXPECT_EQ(kBlue, canvas.AtLogical(40, 30));
    EXPECT_EQ(kWhite, canvas.AtLogical(56, 30));  // outside the polygon
    EXPECT_EQ(kWhite, canvas.AtLogical(5, 10));   // outside the printer's region
    CRect box;
    canvas.dc.GetClipBox(&box);
    EXPECT_EQ(80, box.Height());
}

}  // namespace
