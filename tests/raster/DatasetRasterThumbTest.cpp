// Rasterizing contexts and thumbnails of rasters of the reference engine.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "afx/Dc.h"
#include "tvgeom/TvGeoStyle.h"

#include <dirent.h>
#include <gdal.h>
#include <cpl_vsi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tvtest::MakeRaster;

// A 20 × 10 grid over the map rectangle (100, 50) - (120, 60): one map unit
// per cell.
CDatasetRaster* Grid20x10(CTvSqliteDataSource* src, const char* name)
{
    // Blocks of 8 do not divide 20 × 10 evenly, so the raster has partial blocks at its right and
    // lower edges.
    CDatasetRaster* p = MakeRaster(src, name, CElemDatasetInfo::Grid, ipfFloat, 20, 10, 8);
    if (p)
        p->SetGeoReference(CRect2D(100, 60, 120, 50));
    return p;
}

CSize BitmapSize(CDatasetRaster* p)
{
    // ASSERT_NE cannot be used in a function that returns a value, so a missing bitmap is recorded
    // as a failure and reported as size 0 × 0 instead of being dereferenced.
    EXPECT_NE(nullptr, p->m_pRasterBitmap);
    if (!p->m_pRasterBitmap)
        return CSize(0, 0);
    return CSize(p->m_pRasterBitmap->Width(), p->m_pRasterBitmap->Height());
}

// RasterizeBegin clips the rectangle to the raster, RasterizeBeginForce takes it whole. Both set
// m_rcRaster, m_pRasterDC and m_pRasterBitmap together, and RasterizeEnd clears the two pointers,
// so a context must not be used after it.
TEST(RasterRasterize, CellRectanglesInsideAndBeyondTheRaster)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = Grid20x10(engine.Source(), "r");
    ASSERT_NE(nullptr, p);

    // Partly outside: the overlapping part only; forced: the whole rectangle.
    CRect partly(15, -5, 30, 5);
    CDC* dc = p->RasterizeBegin(partly);
    ASSERT_NE(nullptr, dc);
    // Columns 15 to 30 are cut at 20 and rows -5 to 5 at 0, which leaves 5 × 5 cells.
    EXPECT_EQ(CRect(15, 0, 20, 5), p->m_rcRaster);
    EXPECT_EQ(CSize(5, 5), BitmapSize(p));
    EXPECT_EQ(p->m_pRasterBitmap, dc->GetCurrentBitmap());
    // The caller draws into it and reads it back.
    dc->SetPixel(2, 3, RGB(1, 2, 3));
    // Drawing coordinates count from the corner of the bitmap, not of the raster: pixel (2, 3)
    // lies over cell (17, 3).
    EXPECT_EQ(RGB(1, 2, 3), p->m_pRasterBitmap->GetPixel(2, 3));
    EXPECT_EQ(1, p->RasterizeEnd());
    EXPECT_EQ(nullptr, p->m_pRasterDC);
    EXPECT_EQ(nullptr, p->m_pRasterBitmap);

    ASSERT_NE(nullptr, p->RasterizeBeginForce(partly));
    EXPECT_EQ(partly, p->m_rcRaster);
    // The full 15 × 10 also shows that the clipping call before did not alter the caller's
    // rectangle.
    EXPECT_EQ(CSize(15, 10), BitmapSize(p));
    EXPECT_EQ(1, p->RasterizeEnd());

    // Nothing in the raster, or an empty forced rectangle: no context.
    CRect outside(20, 0, 30, 10), empty(3, 3, 3, 8);
    // Right and bottom edges are exclusive, so a rectangle starting at column 20 only touches the
    // raster, whose last column is 19.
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
    // Columns are x - 100 and rows 60 - y, each edge rounded by itself. In the second case 2.4
    // gives 2, 4.5 gives 5, 1.5 gives 2 and 7.6 gives 8. The halves 4.5 and 10.5 tell this rule
    // from rounding to even, which would give 4 and 10. In the third, the forced form keeps the
    // negative cells and is 6 × 6, while the clipped one is 1 × 1.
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
        // Begins again without ending the first period, which is allowed: the new context takes
        // the place of the old one.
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
    // The two sizes differ so that the bitmap shows which of the two calls is in effect.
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
    // 2^20 × 2^20 is 2^40 pixels. Only the forced form can ask for that much, as RasterizeBegin
    // would clip the rectangle to 20 × 10.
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
    // The scale stays unrounded although the height was cut to 37, so the height divided by the
    // scale does not give back exactly 7 rows.
    EXPECT_DOUBLE_EQ(1600.0 / 300.0, p->m_dThumbScale);

    p->m_aThumb.Add(1);
    CByteArray bytes;
    bytes.Add(9);
    // The two forms differ in what they leave behind: with an array the call returns 0 and touches
    // neither array, without one it returns 0 and empties m_aThumb.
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
    // The forms that store a thumbnail store none.
    CSize size(20, 20);
    CTvGeoStyle style;
    EXPECT_EQ(0, p->CreateThumb(size, style));
    EXPECT_EQ(0, p->GetThumb(bytes));
}


// ---- thumbnails -------------------------------------------------------------------------

// Points the temporary folder at a fresh directory while it lives.
class ScopedTempDir {
public:
    ScopedTempDir()
    {
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tvthumbXXXXXX";
        const char* d = mkdtemp(tmpl);
        EXPECT_NE(nullptr, d);
        m_dir = d ? d : "";
        const char* old = std::getenv("TMPDIR");
        // Kept apart from the text because an unset variable and an empty one have to be restored
        // differently.
        m_hadOld = old != nullptr;
        // The text is copied before setenv runs, since that call may invalidate the pointer from
        // getenv.
        if (old)
            m_old = old;
        setenv("TMPDIR", m_dir.c_str(), 1);
    }
    ~ScopedTempDir()
    {
        if (m_hadOld)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The files go first because rmdir only removes an empty directory. If no directory was
        // made, m_dir is empty, Files() finds nothing and no file is removed.
        for (const std::string& f : Files())
            std::remove((m_dir + "/" + f).c_str());
        rmdir(m_dir.c_str());
    }
    // Lists the names without "." and "..", in no fixed order. A directory that cannot be opened
    // gives an empty list, just like one without files.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> out;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    const std::string& Path() const { return m_dir; }

private:
    std::string m_dir, m_old;
    bool m_hadOld = false;
};

// The thumbnail as a client asks for it.
struct ThumbCaller {
    static int Call(CDatasetRaster* p, CSize size, CByteArray& bytes)
    {
        CTvGeoStyle style;
        return p->CreateThumb(size, style, bytes);
    }
};

// A 24-bit image of white cells over the map rectangle (0, 0) - (w, h).
CDatasetRaster* WhiteImage(CTvSqliteDataSource* src, const char* name, long w, long h)
{
    CDatasetRaster* p = MakeRaster(src, name, CElemDatasetInfo::Image, ipf24Bit, w, h, 8);
    if (!p)
        return nullptr;
    for (unsigned long y = 0; y < static_cast<unsigned long>(h); ++y)
        for (unsigned long x = 0; x < static_cast<unsigned long>(w); ++x)
            p->SetPixel(x, y, 0xFFFFFF);
    // The top edge is h and the bottom 0, so map y grows upwards while rows count downwards, with
    // one map unit per cell.
    p->SetGeoReference(CRect2D(0, h, w, 0));
    return p;
}

// The pixels of a BMP file decoded by GDAL, rows top-down, as COLORREF.
std::vector<std::vector<COLORREF>> DecodeBmp(const CByteArray& bytes, int& w, int& h)
{
    // Drivers must be registered before GDALOpen can recognise the format; repeating the call for
    // each decode does no harm.
    GDALAllRegister();
    const char* path = "/vsimem/tvthumb.bmp";
    // FALSE leaves the buffer with the caller: the in-memory file reads straight from bytes, which
    // must stay unchanged until VSIUnlink. Closing the handle does not remove the file, so
    // GDALOpen still finds it by its path. The path is fixed, so only one decode can run at a
    // time.
    VSILFILE* f = VSIFileFromMemBuffer(path, const_cast<GByte*>(bytes.GetData()),
                                       static_cast<vsi_l_offset>(bytes.GetSize()), FALSE);
    EXPECT_NE(nullptr, f);
    if (f)
        VSIFCloseL(f);
    std::vector<std::vector<COLORREF>> out;
    // If this fails, w and h are not written, so callers set them beforehand.
    GDALDatasetH ds = GDALOpen(path, GA_ReadOnly);
    EXPECT_NE(nullptr, ds);
    if (ds) {
        w = GDALGetRasterXSize(ds);
        h = GDALGetRasterYSize(ds);
        EXPECT_EQ(3, GDALGetRasterCount(ds));
        std::vector<GByte> band[3];
        for (int b = 0; b < 3 && b < GDALGetRasterCount(ds); ++b) {
            band[b].resize(static_cast<size_t>(w * h));
            EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, w, h, band[b].data(), w, h,
                                            GDT_Byte, 0, 0));
        }
        out.assign(static_cast<size_t>(h), std::vector<COLORREF>(static_cast<size_t>(w), 0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y * w + x);
                // With fewer than three bands the third array stays empty, and the pixels keep
                // their 0 instead of being read out of bounds.
                if (band[2].size() > i)
                    out[size_t(y)][size_t(x)] = RGB(band[0][i], band[1][i], band[2][i]);
            }
        GDALClose(ds);
    }
    VSIUnlink(path);
    return out;
}

TEST(RasterThumb, SmallSizesAndEmptyBoundsGiveNothing)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    ScopedTempDir tmp;
    CDatasetRaster* p = WhiteImage(engine.Source(), "small", 4, 4);
    ASSERT_NE(nullptr, p);
    CByteArray bytes;
    // A side of 9 pixels is refused even when the other is large; the next test shows that 10 is
    // enough.
    EXPECT_EQ(0, ThumbCaller::Call(p, CSize(9, 200), bytes));
    EXPECT_EQ(0, ThumbCaller::Call(p, CSize(200, 9), bytes));
    EXPECT_EQ(0, bytes.GetSize());
    // Bounds without width.
    p->SetGeoReference(CRect2D(3, 4, 3, 0));
    EXPECT_EQ(0, ThumbCaller::Call(p, CSize(20, 20), bytes));
    EXPECT_EQ(0, bytes.GetSize());
    EXPECT_TRUE(tmp.Files().empty());
}

TEST(RasterThumb, ThumbnailIsABmpOfTheRasterFramedOnWhite)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    ScopedTempDir tmp;
    // 20 × 10 map units into 10 × 10 pixels: the raster fills the width and
    // half the height, in the middle.
    CDatasetRaster* p = WhiteImage(engine.Source(), "thumb", 20, 10);
    ASSERT_NE(nullptr, p);
    // An arbitrary rectangle, set so that the check after the call can show that making a
    // thumbnail leaves the drawing rectangle as it was.
    const CRect before = p->m_rcDraw = CRect(1, 2, 3, 4);
    CByteArray bytes;
    ASSERT_EQ(1, ThumbCaller::Call(p, CSize(10, 10), bytes));
    EXPECT_EQ(before, p->m_rcDraw);
    // The thumbnail passes through the temporary folder, and its file has to be gone once the
    // bytes are returned.
    EXPECT_TRUE(tmp.Files().empty());
    ASSERT_GT(bytes.GetSize(), 2);
    EXPECT_EQ('B', bytes[0]);
    EXPECT_EQ('M', bytes[1]);
    int w = 0, h = 0;
    const auto px = DecodeBmp(bytes, w, h);
    ASSERT_EQ(10, w);
    ASSERT_EQ(10, h);
    // Above and below the frame the bitmap is white; the middle column
    // crosses the frame twice, and between the two the raster is white.
    std::vector<int> black;
    // Raster and background are both white, so the frame is the only thing that can be told apart.
    // Any colour besides black and white fails the test.
    for (int y = 0; y < h; ++y) {
        const COLORREF c = px[size_t(y)][5];
        if (c == 0)
            black.push_back(y);
        else
            EXPECT_EQ(0xFFFFFFu, c) << y;
    }
    ASSERT_EQ(2u, black.size());
    // At half a pixel per map unit the raster is 5 rows high, so its first and last row are 4
    // apart. The limits leave room for rounding but keep the frame off the top and bottom rows.
    EXPECT_GE(black[0], 1);
    EXPECT_LE(black[1], 8);
    EXPECT_GE(black[1] - black[0], 4);
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(0xFFFFFFu, px[0][size_t(x)]) << x;
}

TEST(RasterThumb, UnwritableTemporaryFolderGivesNothing)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* p = WhiteImage(engine.Source(), "nowhere", 4, 4);
    ASSERT_NE(nullptr, p);
    ScopedTempDir tmp;
    // Overrides the folder set by tmp with one that does not exist. The earlier value was saved
    // when tmp was constructed, so its destructor still restores the right one.
    setenv("TMPDIR", (tmp.Path() + "/missing").c_str(), 1);
    CByteArray bytes;
    EXPECT_EQ(0, ThumbCaller::Call(p, CSize(16, 16), bytes));
    EXPECT_EQ(0, bytes.GetSize());
}

}  // namespace
