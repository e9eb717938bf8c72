// Painting single blocks of rasters of the reference engine onto the
// software canvas: grid colouring, images with palettes, transparency and
// adjusted colours, multi-band composites, the printer transfers and
// opacity. The display state is set here as a draw of the view would set
// it, so that each block is painted on its own.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/Dc.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvTerrianColorset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using tvtest::MakeRaster;

constexpr COLORREF kPaper = 0x00808000;  // the canvas before painting

// A memory canvas of w × h pixels filled with kPaper, in a map mode of one
// unit per pixel with y growing upwards and logical (0, 0) at the lower-left
// pixel corner.
struct Canvas {
    CDC dc;
    CBitmap bmp;
    int w, h;
    Canvas(int width, int height, bool printer = false) : w(width), h(height)
    {
        EXPECT_TRUE(dc.CreateCompatibleDC(nullptr));
        EXPECT_TRUE(bmp.CreateCompatibleBitmap(&dc, w, h));
        dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, w, h, kPaper);
        dc.SetMapMode(MM_ISOTROPIC);
        dc.SetWindowExt(1, 1);
        dc.SetViewportExt(1, -1);
        dc.SetWindowOrg(0, h);
        dc.m_bPrinting = printer ? TRUE : FALSE;
    }
    // Device pixel (x from the left, y from the top).
    COLORREF At(int x, int y) const { return bmp.GetPixel(x, y); }
    // The colour at the centre of a cell when the view shows cells from
    // (0, 0) at k pixels per cell from the canvas's upper-left corner.
    COLORREF Cell(int cx, int cy, int k) const { return At(cx * k + k / 2, cy * k + k / 2); }
};

// The view members as a draw of the cells [l, r) × [t, b) at k target units
// per cell with the view's lower-left corner at origin would set them.
void SetView(CDatasetRaster* p, double l, double t, double r, double b, double k, CPoint origin = CPoint(0, 0))
{
    p->m_rcViewImage.SetRect(l, t, r, b);
    p->m_rcViewDevice.SetRect(origin.x, origin.y + (b - t) * k, origin.x + (r - l) * k, origin.y);
    p->m_ptCellToDevice = CPoint2D(k, k);
    p->m_rcDrawPixels = CRect(static_cast<int>(std::floor(l)), static_cast<int>(std::floor(t)),
                              static_cast<int>(std::ceil(r)), static_cast<int>(std::ceil(b)));
    p->m_ptViewOrigin = origin;
}

// The DIB description of the paint header for the dataset's format: a grey
// ramp under the colour table, and 5-6-5 bit masks for 16-bit cells.
void PrepareHeader(CDatasetRaster* p)
{
    std::memset(p->m_bmiPaint, 0, sizeof p->m_bmiPaint);
    BITMAPV4HEADER& h = *reinterpret_cast<BITMAPV4HEADER*>(p->m_bmiPaint);
    h.bV4Size = 108;
    h.bV4Planes = 1;
    h.bV4BitCount = static_cast<WORD>(CTvImgToolkit::BitCount(p->GetPixelFormat()));
    h.bV4V4Compression = BI_RGB;
    BYTE* pal = p->m_bmiPaint + 108;
    for (int i = 0; i < 256; ++i)
        pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<BYTE>(i);
    for (int i = 0; i < p->m_colorTable.GetCount() && i < 256; ++i) {
        const PALETTEENTRY e = p->m_colorTable.GetAt(i);
        std::memcpy(pal + 4 * i, &e, 4);
    }
    if (p->GetPixelFormat() == ipf16Bit) {
        h.bV4V4Compression = BI_BITFIELDS;
        h.bV4RedMask = 0xF800;
        h.bV4GreenMask = 0x07E0;
        h.bV4BlueMask = 0x001F;
    }
}

CGeoImgBlock* Block(CDatasetRaster* p, long row = 0, long col = 0)
{
    CGeoImgBlock* b = nullptr;
    EXPECT_TRUE(p->GetBlockAt(row, col, b));
    return b;
}

// A one-row float grid of the values, one block.
CDatasetRaster* GridRow(CTvSqliteDataSource* src, const char* name, const std::vector<double>& values,
                        CElemDatasetInfo::Type type = CElemDatasetInfo::Grid)
{
    CDatasetRaster* p = MakeRaster(src, name, type, ipfFloat, static_cast<long>(values.size()), 1, 8);
    if (!p)
        return nullptr;
    for (size_t i = 0; i < values.size(); ++i)
        p->SetValue(static_cast<unsigned long>(i), 0, values[i]);
    return p;
}

// Paints the one-row grid at 10 pixels per cell and answers the colour of
// every cell.
std::vector<COLORREF> PaintRow(CDatasetRaster* p, bool printer = false)
{
    const int n = static_cast<int>(p->Width());
    Canvas c(10 * n, 10, printer);
    SetView(p, 0, 0, n, 1, 10);
    PrepareHeader(p);
    p->PaintBlock(Block(p), &c.dc, 100);
    std::vector<COLORREF> out;
    for (int i = 0; i < n; ++i)
        out.push_back(c.Cell(i, 0, 10));
    return out;
}

// ---- grid colouring -------------------------------------------------------------------

TEST(RasterPaintBlock, GridColourModes)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CArray<double, double> breaks;
    for (double b : {10.0, 20.0, 30.0})
        breaks.Add(b);
    CArray<int, int> uniques;
    for (int v : {1, 2, 3})
        uniques.Add(v);
    CDWordArray colors;
    for (DWORD c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0x00FFFFu})
        colors.Add(c);
    const COLORREF def = 0x123456;

    struct Case {
        int mode;
        std::vector<double> values;
        std::vector<COLORREF> expect;
    };
    const Case cases[] = {
        // Ranges: a value at a break takes the colour after it, below the
        // first break colour 0, at or above the last the extra colour.
        {2, {5, 10, 25, 30, 100}, {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0x00FFFF}},
        // Unique values: the integer part is looked up, others take the default.
        {1, {3.9, 1, 2.2, 7, -1}, {0xFF0000, 0x0000FF, 0x00FF00, def, def}},
        // A mode outside 0-2 paints the default colour.
        {5, {1, 50}, {def, def}},
        {-1, {1}, {def}},
    };
    int k = 0;
    for (const Case& c : cases) {
        CString name;
        name.Format("g%d", k++);
        CDatasetRaster* p = GridRow(engine.Source(), name, c.values);
        ASSERT_NE(nullptr, p);
        p->m_nGridColorMode = c.mode;
        p->m_pGridBreaks = &breaks;
        p->m_pGridValues = &uniques;
        p->m_pGridColors = &colors;
        p->m_clrGridDefault = def;
        const std::vector<COLORREF> got = PaintRow(p);
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(c.expect[i], got[i]) << "mode " << c.mode << " value " << c.values[i];
    }

    // Mode 0 colours through the colour set.
    CDatasetRaster* p = GridRow(engine.Source(), "cs", {0, 500, 2000});
    ASSERT_NE(nullptr, p);
    p->GetColorset()->CreateDefault();
    p->GetColorset()->SetZFloor(0);
    p->GetColorset()->SetWaterLevel(0);
    p->GetColorset()->SetZCeiling(2000);
    const std::vector<COLORREF> got = PaintRow(p);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p->GetColorset()->GetColor(p->GetValue(static_cast<unsigned long>(i), 0)), got[static_cast<size_t>(i)]);
}

TEST(RasterPaintBlock, MissingColourArraysTakeTheDefaultColour)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    for (int mode : {1, 2}) {
        CString name;
        name.Format("m%d", mode);
        CDatasetRaster* p = GridRow(engine.Source(), name, {1, 100});
        ASSERT_NE(nullptr, p);
        p->m_nGridColorMode = mode;
        p->m_clrGridDefault = 0x0A0B0C;
        const std::vector<COLORREF> got = PaintRow(p);
        EXPECT_EQ(0x0A0B0Cu, got[0]) << mode;
        EXPECT_EQ(0x0A0B0Cu, got[1]) << mode;
    }
}

TEST(RasterPaintBlock, GridNoValueToleranceAndAdjustment)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // -9999 is the no-value; 50 ± 2 is treated as no-value too.
    CDatasetRaster* p = GridRow(engine.Source(), "nv", {-9999, 52, 52.5, 48, 10});
    ASSERT_NE(nullptr, p);
    CArray<double, double> breaks;
    breaks.Add(0);
    CDWordArray colors;
    colors.Add(0x000000);
    colors.Add(0x404040);
    p->m_nGridColorMode = 2;
    p->m_pGridBreaks = &breaks;
    p->m_pGridColors = &colors;
    p->SetGridTranspData(50);
    p->SetGridTolerance(2);
    p->m_clrNoValue = 0x336699;
    std::vector<COLORREF> got = PaintRow(p);
    const std::vector<COLORREF> plain = {0x336699, 0x336699, 0x404040, 0x336699, 0x404040};
    EXPECT_EQ(plain, got);

    // Brightness and contrast change every colour but the no-value colour.
    p->m_nBrightness = 20;
    p->m_nContrast = 10;
    got = PaintRow(p);
    const COLORREF adjusted = CTvImgToolkit::Contrast(CTvImgToolkit::Brightness(0x404040, 20), 10);
    const std::vector<COLORREF> expect = {0x336699, 0x336699, adjusted, 0x336699, adjusted};
    EXPECT_EQ(expect, got);
}

// A 1-bit grid paints the cells holding its no-value 0 or 1 in the no-value
// colour; under the default no-value both values take their colours.
TEST(RasterPaintBlock, OneBitGridsPaintTheirNoValueCells)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CArray<int, int> uniques;
    uniques.Add(0);
    uniques.Add(1);
    CDWordArray colors;
    colors.Add(0x0000FF);
    colors.Add(0x00FF00);
    const COLORREF none = 0x336699;
    const struct {
        long nv;
        std::vector<COLORREF> expect;
    } cases[] = {
        {-9999, {0x0000FF, 0x00FF00, 0x0000FF}},
        {0, {none, 0x00FF00, none}},
        {1, {0x0000FF, none, 0x0000FF}},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nv);
        CString name;
        name.Format("bit%d", k++);
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Grid, ipf1Bit, 3, 1, 8);
        ASSERT_NE(nullptr, p);
        p->SetNoValue(c.nv);
        ASSERT_EQ(c.nv, p->GetNoValue());
        for (unsigned long x = 0; x < 3; ++x)
            p->SetValue(x, 0, x == 1 ? 1 : 0);
        p->m_nGridColorMode = 1;
        p->m_pGridValues = &uniques;
        p->m_pGridColors = &colors;
        p->m_clrNoValue = none;
        EXPECT_EQ(c.expect, PaintRow(p));
    }
}

TEST(RasterPaintBlock, TransparentNoValueShowsTheTargetOnScreenAndWhiteOnPrinters)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = GridRow(engine.Source(), "tr", {-9999, 5, -9999});
    ASSERT_NE(nullptr, p);
    CArray<double, double> breaks;
    breaks.Add(0);
    CDWordArray colors;
    colors.Add(0);
    colors.Add(0x0000C0);
    p->m_nGridColorMode = 2;
    p->m_pGridBreaks = &breaks;
    p->m_pGridColors = &colors;
    p->m_clrNoValue = -1;
    const std::vector<COLORREF> screen = PaintRow(p);
    EXPECT_EQ((std::vector<COLORREF>{kPaper, 0x0000C0, kPaper}), screen);
    const std::vector<COLORREF> printer = PaintRow(p, true);
    EXPECT_EQ((std::vector<COLORREF>{0xFFFFFF, 0x0000C0, 0xFFFFFF}), printer);
}

// ---- geometry ----------------------------------------------------------------------------

TEST(RasterPaintBlock, BlocksArePaintedTwoUnitsLargerAndRowsUpright)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // 3 × 2 cells, top row value 1, bottom row value 2.
    CDatasetRaster* p = MakeRaster(engine.Source(), "geo", CElemDatasetInfo::Grid, ipfFloat, 3, 2, 4);
    ASSERT_NE(nullptr, p);
    for (unsigned long x = 0; x < 3; ++x) {
        p->SetValue(x, 0, 1);
        p->SetValue(x, 1, 2);
    }
    CArray<int, int> uniques;
    uniques.Add(1);
    uniques.Add(2);
    CDWordArray colors;
    colors.Add(0x0000FF);
    colors.Add(0xFF0000);
    p->m_nGridColorMode = 1;
    p->m_pGridValues = &uniques;
    p->m_pGridColors = &colors;

    for (bool printer : {false, true}) {
        // 2.5 units per cell: the destination is ceil(3 × 2.5) + 2 = 10 wide
        // and ceil(2 × 2.5) + 2 = 7 high.
        // The view's lower-left corner at (0, 10). Screens paint logical y
        // 12-19 (device rows 11-17); printers place the rows three units
        // lower (device rows 14-20).
        Canvas c(20, 30, printer);
        SetView(p, 0, 0, 3, 2, 2.5, CPoint(0, 10));
        PrepareHeader(p);
        p->PaintBlock(Block(p), &c.dc, 100);
        int painted = 0;
        for (int x = 0; x < c.w; ++x)
            painted += c.At(x, 16) != kPaper ? 1 : 0;
        EXPECT_EQ(10, painted) << printer;
        EXPECT_NE(kPaper, c.At(0, 16)) << printer;
        EXPECT_NE(kPaper, c.At(9, 16)) << printer;
        int rows = 0, first = -1, last = -1;
        for (int y = 0; y < c.h; ++y)
            if (c.At(5, y) != kPaper) {
                ++rows;
                if (first < 0)
                    first = y;
                last = y;
            }
        EXPECT_EQ(7, rows) << printer;
        // The top row of cells shows at the top.
        EXPECT_EQ(0x0000FFu, c.At(5, first)) << printer;
        EXPECT_EQ(0xFF0000u, c.At(5, last)) << printer;
    }
}

TEST(RasterPaintBlock, BlocksOutsideTheViewAreSkipped)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "far", CElemDatasetInfo::Grid, ipfFloat, 8, 8, 4);
    ASSERT_NE(nullptr, p);
    for (unsigned long y = 0; y < 8; ++y)
        for (unsigned long x = 0; x < 8; ++x)
            p->SetValue(x, y, 1);
    p->m_nGridColorMode = 5;
    p->m_clrGridDefault = 0x111111;
    tvtest::ErrorCapture errors;
    Canvas c(40, 40);
    // The view shows cells 4-8 × 4-8: block (0, 0) lies outside it.
    SetView(p, 4, 4, 8, 8, 10);
    PrepareHeader(p);
    p->PaintBlock(Block(p, 0, 0), &c.dc, 100);
    for (int y = 0; y < c.h; y += 3)
        for (int x = 0; x < c.w; x += 3)
            ASSERT_EQ(kPaper, c.At(x, y)) << x << "," << y;
    EXPECT_EQ(0, errors.Count());
    // Block (1, 1) is the view.
    p->PaintBlock(Block(p, 1, 1), &c.dc, 100);
    EXPECT_EQ(0x111111u, c.Cell(0, 0, 10));
    EXPECT_EQ(0x111111u, c.Cell(3, 3, 10));
    // A null block or target paints nothing.
    p->PaintBlock(nullptr, &c.dc, 100);
    p->PaintBlock(Block(p, 1, 1), nullptr, 100);
}

TEST(RasterPaintBlock, ViewOriginMovesTheBlockOnce)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = GridRow(engine.Source(), "org", {1});
    ASSERT_NE(nullptr, p);
    p->m_nGridColorMode = 5;
    p->m_clrGridDefault = 0x0000FF;
    Canvas c(40, 40);
    // The view's lower-left corner at (20, 20): the cell covers 20-30 × 20-30.
    SetView(p, 0, 0, 1, 1, 10, CPoint(20, 20));
    PrepareHeader(p);
    p->PaintBlock(Block(p), &c.dc, 100);
    EXPECT_EQ(0x0000FFu, c.At(25, 40 - 25));
    EXPECT_EQ(kPaper, c.At(5, 40 - 5));
}

// ---- images ---------------------------------------------------------------------------------

TEST(RasterPaintBlock, PaletteImagesPaintStraightFromTheBlock)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    const PALETTEENTRY red{0, 0, 255, 0}, green{0, 255, 0, 0}, blue{255, 0, 0, 0};  // blue byte first
    struct Case {
        ImgPixelFormat format;
        long block;
    };
    // 4-bit cells in blocks of 4 have rows of two bytes: the rows are
    // repacked into whole words for the transfer.
    for (const Case& k : {Case{ipf8Bit, 8}, Case{ipf4Bit, 4}, Case{ipf1Bit, 8}}) {
        CString name;
        name.Format("pal%d", static_cast<int>(k.format));
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Image, k.format, 3, 3, k.block,
                                       CElemDataEnc::encNone, {red, green, blue});
        ASSERT_NE(nullptr, p);
        for (unsigned long y = 0; y < 3; ++y)
            for (unsigned long x = 0; x < 3; ++x)
                p->SetValue(x, y, k.format == ipf1Bit ? (x + y) % 2 : (x + y) % 3);
        Canvas c(30, 30);
        SetView(p, 0, 0, 3, 3, 10);
        PrepareHeader(p);
        p->PaintBlock(Block(p), &c.dc, 100);
        const COLORREF rgb[3] = {0x0000FF, 0x00FF00, 0xFF0000};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const int i = k.format == ipf1Bit ? (x + y) % 2 : (x + y) % 3;
                EXPECT_EQ(rgb[i], c.Cell(x, y, 10)) << k.format << " " << x << "," << y;
            }
    }
}

TEST(RasterPaintBlock, TrueColourTransparentBackgroundKeepsPixelsOffByMoreThanTheTolerance)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "tc", CElemDatasetInfo::Image, ipf24Bit, 4, 1, 4);
    ASSERT_NE(nullptr, p);
    // Background white, tolerance 3.
    const COLORREF cells[4] = {0xFDFEFF, 0xFFFFFB, 0x102030, 0xFCFCFC};
    for (unsigned long x = 0; x < 4; ++x)
        p->SetPixel(x, 0, cells[x]);
    p->m_clrNoValue = -1;
    p->m_nTransparentTolerance = 3;
    Canvas c(40, 10);
    SetView(p, 0, 0, 4, 1, 10);
    PrepareHeader(p);
    p->PaintBlock(Block(p), &c.dc, 100);
    EXPECT_EQ(kPaper, c.Cell(0, 0, 10));
    EXPECT_EQ(0xFFFFFBu, c.Cell(1, 0, 10));  // blue 4 off
    EXPECT_EQ(0x102030u, c.Cell(2, 0, 10));
    EXPECT_EQ(kPaper, c.Cell(3, 0, 10));

    // Brightness applies to the shown pixels.
    p->m_nBrightness = 10;
    Canvas d(40, 10);
    p->PaintBlock(Block(p), &d.dc, 100);
    EXPECT_EQ(kPaper, d.Cell(0, 0, 10));
    EXPECT_EQ(CTvImgToolkit::Brightness(0x102030, 10), d.Cell(2, 0, 10));
}

TEST(RasterPaintBlock, AdjustedTrueColourLeavesTheBlockAndTheNoValueColourAlone)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    for (ImgPixelFormat f : {ipf24Bit, ipf16Bit}) {
        CString name;
        name.Format("adj%d", static_cast<int>(f));
        CDatasetRaster* p = MakeRaster(engine.Source(), name, CElemDatasetInfo::Image, f, 2, 1, 4);
        ASSERT_NE(nullptr, p);
        p->SetPixel(0, 0, 0xFFFFFF);  // the no-value colour
        p->SetPixel(1, 0, 0x404040);
        CGeoImgBlock* b = Block(p);
        const std::vector<BYTE> before(b->GetData(), b->GetData() + b->GetDataSize());
        p->m_nBrightness = 25;
        p->m_nContrast = -20;
        for (BOOL shortHeader : {FALSE, TRUE}) {
            p->m_bUseInfoHeader = shortHeader;
            Canvas c(20, 10);
            SetView(p, 0, 0, 2, 1, 10);
            PrepareHeader(p);
            p->PaintBlock(b, &c.dc, 100);
            EXPECT_EQ(0xFFFFFFu, c.Cell(0, 0, 10)) << f << " " << shortHeader;
            const COLORREF cell = static_cast<COLORREF>(p->GetPixel(1, 0));
            const COLORREF want = CTvImgToolkit::Contrast(CTvImgToolkit::Brightness(cell, 25), -20);
            const COLORREF got = c.Cell(1, 0, 10);
            // 16-bit cells hold the adjusted colour in 5-6-5 precision.
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(int((want >> shift) & 0xFF), int((got >> shift) & 0xFF), f == ipf16Bit ? 4 : 0)
                    << f << " " << shortHeader << " " << shift;
        }
        EXPECT_EQ(before, std::vector<BYTE>(b->GetData(), b->GetData() + b->GetDataSize()));
    }
}

TEST(RasterPaintBlock, SixteenBitMasksTravelWithTheShortHeader)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "m565", CElemDatasetInfo::Image, ipf16Bit, 3, 1, 4);
    ASSERT_NE(nullptr, p);
    p->SetPixel(0, 0, 0x0000FF);
    p->SetPixel(1, 0, 0x00FF00);
    p->SetPixel(2, 0, 0xFF0000);
    for (BOOL shortHeader : {FALSE, TRUE}) {
        p->m_bUseInfoHeader = shortHeader;
        Canvas c(30, 10);
        SetView(p, 0, 0, 3, 1, 10);
        PrepareHeader(p);
        p->PaintBlock(Block(p), &c.dc, 100);
        EXPECT_EQ(0x0000FFu, c.Cell(0, 0, 10)) << shortHeader;
        EXPECT_EQ(0x00FF00u, c.Cell(1, 0, 10)) << shortHeader;
        EXPECT_EQ(0xFF0000u, c.Cell(2, 0, 10)) << shortHeader;
    }
}

// ---- multi-band composites ---------------------------------------------------------------

struct Bands {
    CDatasetRaster* red = nullptr;
    CDatasetRaster* green = nullptr;
    CDatasetRaster* blue = nullptr;
};

// Three rasters of w × h cells of one format; cell (x, y) of band i holds
// value(i, x, y).
Bands MakeBands(CTvSqliteDataSource* src, const char* prefix, ImgPixelFormat f, long w, long h, long block,
                unsigned long (*value)(int, long, long))
{
    Bands b;
    CDatasetRaster** all[3] = {&b.red, &b.green, &b.blue};
    for (int i = 0; i < 3; ++i) {
        CString name;
        name.Format("%s%d", prefix, i);
        *all[i] = MakeRaster(src, name, CElemDatasetInfo::Image, f, w, h, block);
        if (!*all[i])
            return Bands{};
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x)
                (*all[i])->SetValue(static_cast<unsigned long>(x), static_cast<unsigned long>(y), value(i, x, y));
    }
    b.red->m_pBandDatasets[0] = b.green;
    b.red->m_pBandDatasets[1] = b.blue;
    return b;
}

TEST(RasterPaintBlock, CompositeTakesRedGreenBlueFromTheThreeBands)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    Bands b = MakeBands(engine.Source(), "rgb", ipf8Bit, 2, 1, 4,
                        [](int i, long x, long) { return static_cast<unsigned long>(10 + 100 * x + 30 * i); });
    ASSERT_NE(nullptr, b.red);
    Canvas c(20, 10);
    SetView(b.red, 0, 0, 2, 1, 10);
    PrepareHeader(b.red);
    b.red->PaintBlock(Block(b.red), &c.dc, 100);
    EXPECT_EQ(RGB(10, 40, 70), c.Cell(0, 0, 10));
    EXPECT_EQ(RGB(110, 140, 170), c.Cell(1, 0, 10));
}

TEST(RasterPaintBlock, CompositeOfSixteenBitBandsScalesByTheLargestValue)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Red holds 0-200 (kept as they are); green and blue reach 1000 and are
    // scaled into 0-255 by it.
    Bands b = MakeBands(engine.Source(), "w16", ipf16Bit, 2, 1, 4, [](int i, long x, long) {
        return static_cast<unsigned long>(i == 0 ? 100 + 100 * x : 500 + 500 * x);
    });
    ASSERT_NE(nullptr, b.red);
    b.red->SetMaxZ(200);
    b.green->SetMaxZ(1000);
    b.blue->SetMaxZ(1000);
    Canvas c(20, 10);
    SetView(b.red, 0, 0, 2, 1, 10);
    PrepareHeader(b.red);
    b.red->PaintBlock(Block(b.red), &c.dc, 100);
    EXPECT_EQ(RGB(100, 128, 128), c.Cell(0, 0, 10));
    EXPECT_EQ(RGB(200, 255, 255), c.Cell(1, 0, 10));
}

TEST(RasterPaintBlock, CompositeOfOtherFormatsPaintsNothing)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    Bands b = MakeBands(engine.Source(), "f4", ipf4Bit, 2, 1, 4, [](int, long, long) { return 5ul; });
    ASSERT_NE(nullptr, b.red);
    Canvas c(20, 10);
    SetView(b.red, 0, 0, 2, 1, 10);
    PrepareHeader(b.red);
    b.red->PaintBlock(Block(b.red), &c.dc, 100);
    EXPECT_EQ(kPaper, c.Cell(0, 0, 10));
    EXPECT_EQ(kPaper, c.Cell(1, 0, 10));
}

TEST(RasterPaintBlock, MissingCompanionBlockPaintsItsBandAsZero)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    Bands b = MakeBands(engine.Source(), "miss", ipf8Bit, 1, 1, 4, [](int, long, long) { return 200ul; });
    ASSERT_NE(nullptr, b.red);
    b.green->ReleaseAllBlock();
    CGeoImgBlock* block = Block(b.red);
    engine.FailOperation("LoadBlock");
    Canvas c(10, 10);
    SetView(b.red, 0, 0, 1, 1, 10);
    PrepareHeader(b.red);
    b.red->PaintBlock(block, &c.dc, 100);
    engine.ClearFailures();
    EXPECT_EQ(RGB(200, 0, 200), c.Cell(0, 0, 10));
}

// ---- printers ---------------------------------------------------------------------------------

TEST(RasterPaintBlock, PrinterHalftoneReducesLargeBlocksUpright)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // 64 × 64 cells, the upper half red, the lower half blue, at 0.25 units
    // per cell: 24 × 64 × 64 bits against 18 × 18 destination pixels.
    CDatasetRaster* p = MakeRaster(engine.Source(), "ht", CElemDatasetInfo::Image, ipf24Bit, 64, 64, 64);
    ASSERT_NE(nullptr, p);
    for (unsigned long y = 0; y < 64; ++y)
        for (unsigned long x = 0; x < 64; ++x)
            p->SetPixel(x, y, y < 32 ? 0x0000FF : 0xFF0000);
    for (long opacity : {100L, 50L}) {
        Canvas c(40, 40, true);
        SetView(p, 0, 0, 64, 64, 0.25);
        PrepareHeader(p);
        p->PaintBlock(Block(p), &c.dc, opacity);
        // The destination spans logical y 2-20, device rows 20-38.
        const COLORREF top = c.At(8, 24), bottom = c.At(8, 35);
        if (opacity == 100) {
            EXPECT_EQ(0x0000FFu, top);
            EXPECT_EQ(0xFF0000u, bottom);
        } else {
            EXPECT_GT(GetRValue(top), GetBValue(top)) << std::hex << top;
            EXPECT_GT(GetBValue(bottom), GetRValue(bottom)) << std::hex << bottom;
        }
    }
}

TEST(RasterPaintBlock, PrinterShrinksCompositesUpright)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    // Red band 255 in the upper half; the others 0.
    Bands b = MakeBands(engine.Source(), "shr", ipf8Bit, 64, 64, 64,
                        [](int i, long, long y) { return static_cast<unsigned long>(i == 0 && y < 32 ? 255 : 0); });
    ASSERT_NE(nullptr, b.red);
    for (long opacity : {100L, 50L}) {
        Canvas c(40, 40, true);
        SetView(b.red, 0, 0, 64, 64, 0.25);
        PrepareHeader(b.red);
        b.red->PaintBlock(Block(b.red), &c.dc, opacity);
        // 18 × 18 pixels from the upper-left corner (0, 20).
        const COLORREF top = c.At(8, 23), bottom = c.At(8, 35);
        if (opacity == 100) {
            EXPECT_EQ(0x0000FFu, top);
            EXPECT_EQ(0x000000u, bottom);
            EXPECT_EQ(kPaper, c.At(8, 19));
            EXPECT_EQ(kPaper, c.At(18, 30));
        } else {
            EXPECT_GT(GetRValue(top), GetRValue(bottom)) << std::hex << top << " " << bottom;
        }
    }
}

// ---- opacity and failures -------------------------------------------------------------

TEST(RasterPaintBlock, HalfOpacityBlendsWithTheTarget)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* grid = GridRow(engine.Source(), "op", {1, 2});
    ASSERT_NE(nullptr, grid);
    grid->m_nGridColorMode = 5;
    grid->m_clrGridDefault = 0xC8C8C8;
    CDatasetRaster* image = MakeRaster(engine.Source(), "opi", CElemDatasetInfo::Image, ipf24Bit, 2, 1, 4);
    ASSERT_NE(nullptr, image);
    image->SetPixel(0, 0, 0x0000C8);
    image->SetPixel(1, 0, 0x0000C8);
    for (CDatasetRaster* p : {grid, image}) {
        Canvas c(20, 10);
        c.dc.SetMapMode(MM_TEXT);
        c.dc.SetWindowOrg(0, 0);
        c.dc.FillSolidRect(0, 0, 20, 10, 0);
        c.dc.SetMapMode(MM_ISOTROPIC);
        c.dc.SetWindowExt(1, 1);
        c.dc.SetViewportExt(1, -1);
        c.dc.SetWindowOrg(0, 10);
        SetView(p, 0, 0, 2, 1, 10);
        PrepareHeader(p);
        p->PaintBlock(Block(p), &c.dc, 50);
        const COLORREF want = p == grid ? 0x646464 : 0x000064;
        EXPECT_EQ(want, c.Cell(0, 0, 10));
        EXPECT_EQ(want, c.Cell(1, 0, 10));
        // The target's mapping is back as it was.
        EXPECT_EQ(MM_ISOTROPIC, c.dc.GetMapMode());
        EXPECT_EQ(CPoint(0, 10), c.dc.GetWindowOrg());
        EXPECT_EQ(CSize(1, -1), c.dc.GetViewportExt());
    }
}

TEST(RasterPaintBlock, FailedTransferIsRecorded)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = MakeRaster(engine.Source(), "bad", CElemDatasetInfo::Image, ipf8Bit, 2, 2, 4);
    ASSERT_NE(nullptr, p);
    Canvas c(20, 20);
    SetView(p, 0, 0, 2, 2, 10);
    std::memset(p->m_bmiPaint, 0, sizeof p->m_bmiPaint);  // no description prepared
    tvtest::ErrorCapture errors;
    p->PaintBlock(Block(p), &c.dc, 100);
    EXPECT_GE(errors.Count(), 1);
    EXPECT_EQ(kPaper, c.Cell(0, 0, 10));
}

}  // namespace
