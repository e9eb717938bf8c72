// Clipping rasters by a rectangle and by a polygon, through the reference
// engine: snapping to cells, packed 1- and 4-bit rows, the refusals, fills
// outside the polygon and in its holes, and cancel.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include "datamodel/TvDataSource.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>

namespace {

using tvtest::MakeRaster;

// Checks clipping by filling a source raster from a small formula of x and y, cutting it, and
// comparing each result cell with the formula at its source position. Filled writes all cells,
// releases the blocks so that the cut starts from saved data, and returns null when no raster
// could be made. Colours go in for 24-bit cells and values for the others, and Read makes the same
// distinction, so both sides compare as plain numbers. Refused and cancelled cuts are judged by
// the dataset count, which must not change.
CDatasetRaster* Filled(CTvSqliteDataSource* src, const char* name, CElemDatasetInfo::Type type, ImgPixelFormat f,
                       long w, long h, long bs, long (*value)(long, long))
{
    CDatasetRaster* p = MakeRaster(src, name, type, f, w, h, bs);
    if (!p)
        return nullptr;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            if (f == ipf24Bit)
                p->SetPixel(x, y, static_cast<unsigned long>(value(x, y)));
            else
                p->SetValue(x, y, static_cast<double>(value(x, y)));
        }
    p->ReleaseAllBlock();
    return p;
}

// A cell as a number: the colour of 24-bit cells, the value of the others.
double Read(CDatasetRaster* p, long x, long y)
{
    return p->GetPixelFormat() == ipf24Bit ? static_cast<double>(p->GetPixel(x, y)) : p->GetValue(x, y);
}

// Stays within 0 to 255, so a byte cell holds it unchanged. Neighbours differ by 3 along a row and
// by 7 down a column, apart from the wrap, so a cut that is off by one cell is noticed.
long Byte(long x, long y) { return (x * 3 + y * 7) % 256; }
// The pattern repeats every 3 cells, which does not divide the 8 bits of a byte, so a row shifted
// by a bit or a byte does not match.
long Bit(long x, long y) { return ((x * 5 + y) % 3) == 0 ? 1 : 0; }
// Neighbouring cells always differ, so two halves of a byte in the wrong order are noticed.
long Nibble(long x, long y) { return (x * 3 + y) % 16; }

// Collects the names in the temporary folder that begin with the given prefix. Two snapshots can
// be compared directly because a set does not depend on the order of the listing. A folder that
// cannot be opened gives an empty set.
std::set<std::string> TempFiles()
{
    std::set<std::string> names;
    char buf[4096] = {};
    GetTempPath(sizeof(buf), buf);
    if (DIR* d = opendir(buf)) {
        // The name is copied into a string at once, since the entry may be overwritten by the next
        // readdir.
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("Talvoren", 0) == 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(RasterClip, SnapsTheRectangleToWholeCells)
{
    tvtest::TempFolderScope tmp;  // no scratch file of a parallel test in view
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* img = Filled(engine.Source(), "I", CElemDatasetInfo::Image, ipf8Bit, 100, 100, 16, Byte);
    ASSERT_NE(nullptr, img);
    img->SetGeoReference(CRect2D(0, 100, 100, 0));
    // Taken after the source is built, so that files from the setup are not blamed on Clip.
    const std::set<std::string> before = TempFiles();
    CDatasetRaster* out = img->Clip(CRect2D(10.4, 90.6, 20.6, 80.4), engine.Source(), "C");
    ASSERT_NE(nullptr, out);
    // The scratch files of the cut must be gone by the time Clip returns.
    EXPECT_EQ(before, TempFiles());
    EXPECT_EQ(10u, out->Width());
    EXPECT_EQ(10u, out->Height());
    // Left 10.4 becomes 10 and right 20.6 becomes 20, not 21. Top 90.6 becomes 91 and bottom 80.4
    // becomes 81, so the cut is 10 × 10 whole cells.
    EXPECT_EQ(CRect2D(10, 91, 20, 81), out->GetGeoReference());
    // The cut starts at column 10 and at row 100 - 91 = 9 of the source.
    for (long y = 0; y < 10; ++y)
        for (long x = 0; x < 10; ++x)
            ASSERT_EQ(Byte(x + 10, y + 9), Read(out, x, y)) << x << "," << y;
}

TEST(RasterClip, PackedRowsKeepEveryCell)
{
    // The start column decides how bits must move. 0 keeps bytes as they are, 3 and 5 start inside
    // a byte of 1-bit cells, and 1 starts at the second half of a 4-bit pair. 11 - 4 = 7 cells end
    // with a half-used byte.
    struct Case {
        ImgPixelFormat f;
        long w, from;
        long (*value)(long, long);
    } cases[] = {
        {ipf1Bit, 16, 0, Bit}, {ipf4Bit, 10, 0, Nibble}, {ipf1Bit, 16, 3, Bit},
        {ipf1Bit, 21, 5, Bit}, {ipf4Bit, 11, 1, Nibble}, {ipf4Bit, 11, 4, Nibble},
    };
    int n = 0;
    for (const Case& c : cases) {
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CString name;
        // The counter moves on here, so the messages below number the cases from 1.
        name.Format("S%d", n++);
        CDatasetRaster* img = Filled(engine.Source(), name, CElemDatasetInfo::Image, c.f, c.w, 3, 8, c.value);
        ASSERT_NE(nullptr, img);
        // One unit per cell, so the rectangle's left and right edges below are column numbers.
        img->SetGeoReference(CRect2D(0, 3, static_cast<double>(c.w), 0));
        CDatasetRaster* out = img->Clip(CRect2D(static_cast<double>(c.from), 3, static_cast<double>(c.w), 0),
                                        engine.Source(), name + "c");
        ASSERT_NE(nullptr, out) << n;
        ASSERT_EQ(static_cast<unsigned long>(c.w - c.from), out->Width());
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < c.w - c.from; ++x)
                ASSERT_EQ(c.value(x + c.from, y), Read(out, x, y)) << "case " << n << ": " << x << "," << y;
    }
}

TEST(RasterClip, Refusals)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* img = Filled(engine.Source(), "I", CElemDatasetInfo::Image, ipf8Bit, 20, 20, 8, Byte);
    CDatasetRaster* grid = Filled(engine.Source(), "G", CElemDatasetInfo::Grid, ipfLong, 20, 20, 8, Byte);
    ASSERT_NE(nullptr, img);
    ASSERT_NE(nullptr, grid);
    // Counted after both sources exist. The last check compares with it, so no refused cut may
    // leave a dataset behind.
    const long count = engine->GetDatasetCount();
    {
        tvtest::ErrorCapture errors;
        // The rectangle lies wholly to the right of the raster. An image reports this as an error,
        // while the grid below returns null without one.
        EXPECT_EQ(nullptr, img->Clip(CRect2D(50, 90, 60, 80), engine.Source(), "C"));
        EXPECT_TRUE(errors.Has(13152));
        EXPECT_EQ(CString("TvDatasetRaster"), errors.Last().unit);
    }
    {
        tvtest::ErrorCapture errors;
        EXPECT_EQ(nullptr, grid->Clip(CRect2D(50, 90, 60, 80), engine.Source(), "C"));
        EXPECT_EQ(0, errors.Count());
    }
    {
        tvtest::ErrorCapture errors;
        // The name differs from the source "I" in case only and is still refused as taken.
        EXPECT_EQ(nullptr, img->Clip(CRect2D(0, 10, 10, 0), engine.Source(), "i"));
        EXPECT_TRUE(errors.Has(13122));
    }
    {
        tvtest::ErrorCapture errors;
        // Without a target data source there is nowhere to create the result.
        EXPECT_EQ(nullptr, img->Clip(CRect2D(0, 10, 10, 0), nullptr, "C"));
        EXPECT_TRUE(errors.Has(13157));
    }
    {
        tvtest::ErrorCapture errors;
        // A string as the fill names a bitmap file, and this one does not exist.
        COleVariant bmp("/nonexistent/fill.bmp");
        CGeoRegion square;
        // The square lies inside the raster, so the fill is the only reason to refuse.
        square.MakeRectRegion(CRect2D(2, 18, 18, 2));
        EXPECT_EQ(nullptr, img->PolygonClip(square, engine.Source(), "C", bmp, 0));
        EXPECT_TRUE(errors.Has(31334));
    }
    EXPECT_EQ(count, engine->GetDatasetCount());
}

TEST(RasterClip, AGridIsCopiedWholeWithTheCutAsClipRegion)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* grid = Filled(engine.Source(), "G", CElemDatasetInfo::Grid, ipfLong, 20, 20, 8, Byte);
    ASSERT_NE(nullptr, grid);
    // The rectangle reaches 10 units past the right edge. The clip region is cut back to the
    // raster, so its right side is 20 and not 30.
    CDatasetRaster* out = grid->Clip(CRect2D(5, 15, 30, 2), engine.Source(), "C");
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(20u, out->Width());
    // The bounds are computed before they are read.
    out->m_clipRegion.ComputeBounds();
    EXPECT_EQ(CRect2D(5, 15, 20, 2), out->m_clipRegion.GetBounds());
    // Row 3 lies above the cut's top edge at 15, and the cell still has its value, 7 × 3 + 3 × 7 =
    // 42: cells outside the cut are kept.
    EXPECT_EQ(Byte(7, 3), out->GetValue(7, 3));
}

// The lower-left triangle x + y <= 100 of a 100 × 100 raster over (0, 100, 100, 0).
CGeoRegion Triangle()
{
    CGeoRegion r;
    CPoint2D pts[] = {CPoint2D(0, 0), CPoint2D(100, 0), CPoint2D(0, 100)};
    r.MakePolygon(pts, 3);
    return r;
}

TEST(RasterPolygonClip, FillsOutsideCells)
{
    struct Case {
        CElemDatasetInfo::Type type;
        ImgPixelFormat f;
        COleVariant fill;
        double expected;
    };
    // Grids and DEMs are filled with their no-value, so the 7 passed to the first case has no
    // effect. Images take the number given, or white when the variant is empty.
    Case cases[] = {
        {CElemDatasetInfo::Grid, ipfLong, COleVariant(7L, VT_I4), -9999.0},
        {CElemDatasetInfo::DEM, ipfFloat, COleVariant(), -9999.0},
        {CElemDatasetInfo::Image, ipf8Bit, COleVariant(255L, VT_I4), 255.0},
        {CElemDatasetInfo::Image, ipf24Bit, COleVariant(), static_cast<double>(0xFFFFFF)},
    };
    int n = 0;
    for (Case& c : cases) {
        tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
        CString name;
        name.Format("R%d", n++);
        // The values run from 1 to 100, so no source cell can be mistaken for one of the expected
        // fills.
        CDatasetRaster* src = Filled(engine.Source(), name, c.type, c.f, 100, 100, 32,
                                     [](long x, long y) { return (x + y) % 100 + 1; });
        ASSERT_NE(nullptr, src);
        src->SetGeoReference(CRect2D(0, 100, 100, 0));
        CGeoRegion tri = Triangle();
        CDatasetRaster* out = src->PolygonClip(tri, engine.Source(), name + "c", c.fill, 0);
        ASSERT_NE(nullptr, out) << n;
        // The triangle's bounds equal the raster, so cells keep their positions.
        ASSERT_EQ(100u, out->Width());
        for (long y = 0; y < 100; ++y)
            for (long x = 0; x < 100; ++x) {
                const double v = Read(out, x, y);
                // The centre of cell (x, y) is at (x + 0.5, 99.5 - y), which lies in the triangle
                // when x <= y. The diagonal and one cell on each side of it are left unchecked,
                // since their side depends on how edges are rounded.
                if (x < y - 1) {
                    ASSERT_EQ(static_cast<double>((x + y) % 100 + 1), v) << n << ": " << x << "," << y;
                } else if (x > y + 1) {
                    ASSERT_EQ(c.expected, v) << n << ": " << x << "," << y;
                }
            }
        // Besides the filled cells, the result also carries a clip region.
        EXPECT_FALSE(out->m_clipRegion.IsEmpty());
    }
}

TEST(RasterPolygonClip, AHoleStaysFilled)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* src = Filled(engine.Source(), "G", CElemDatasetInfo::Grid, ipfLong, 100, 100, 32,
                                 [](long x, long y) { return x + y; });
    ASSERT_NE(nullptr, src);
    src->SetGeoReference(CRect2D(0, 100, 100, 0));
    // Both rings run the same way round, so the inner one is a hole because it lies inside the
    // outer one, not because of its direction.
    CPoint2D pts[] = {CPoint2D(10, 10), CPoint2D(90, 10), CPoint2D(90, 90), CPoint2D(10, 90),
                      CPoint2D(30, 30), CPoint2D(70, 30), CPoint2D(70, 70), CPoint2D(30, 70)};
    // The points of both rings stand one after the other, and these counts tell where each ring
    // ends.
    long counts[] = {4, 4};
    CGeoRegion ring;
    ASSERT_TRUE(ring.MakePolyPolygon(pts, counts, 2));
    COleVariant fill;
    CDatasetRaster* out = src->PolygonClip(ring, engine.Source(), "C", fill, 0);
    ASSERT_NE(nullptr, out);
    // The result is cut to the outer ring, 10 to 90, so its cell (x, y) is source cell (x + 10, y
    // + 10).
    ASSERT_EQ(80u, out->Width());
    EXPECT_EQ(-9999.0, out->GetValue(40, 40));  // cell (50, 50) of the source, in the hole
    EXPECT_EQ(-9999.0, out->GetValue(25, 25));
    // Source cell (15, 25) with the value 15 + 25 = 40.
    EXPECT_EQ(40.0, out->GetValue(5, 15));  // the ring
}

TEST(RasterPolygonClip, CancelLeavesNoDataset)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* src = Filled(engine.Source(), "G", CElemDatasetInfo::Grid, ipfLong, 100, 100, 32,
                                 [](long x, long y) { return x + y; });
    ASSERT_NE(nullptr, src);
    const long count = engine->GetDatasetCount();
    CGeoRegion tri = Triangle();
    COleVariant fill;
    tvtest::ProgressRecorder progress;
    // The recorder has to exist before the cut starts, so that the cancel arrives while cells are
    // being worked on.
    progress.CancelAfterPositions(1);
    EXPECT_EQ(nullptr, src->PolygonClip(tri, engine.Source(), "C", fill, 1));
    // The target is gone from the count and cannot be found by name either, so a cancelled cut
    // leaves no half-filled raster.
    EXPECT_EQ(count, engine->GetDatasetCount());
    EXPECT_EQ(nullptr, engine->GetDataset("C"));
}

}  // namespace
