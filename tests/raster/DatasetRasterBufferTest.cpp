// Grid buffer and grid erase through the reference engine.
#include "support/TvTestRaster.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using tvtest::MakeRaster;

// A grid of 32-bit integers, every cell 0, one ground unit per cell.
CDatasetRaster* ZeroGrid(CTvSqliteDataSource* src, const char* name, long w, long h, long bs,
                         ImgPixelFormat f = ipfLong, CElemDatasetInfo::Type type = CElemDatasetInfo::Grid)
{
    CDatasetRaster* p = MakeRaster(src, name, type, f, w, h, bs);
    // The null goes back to the caller, whose ASSERT_NE then ends the test before the pointer is
    // used.
    if (!p)
        return nullptr;
    // The arguments are left, top, right, bottom. Top is h and bottom is 0, so row 0 lies at the
    // highest ground y and rows run downwards.
    p->SetGeoReference(CRect2D(0, static_cast<double>(h), static_cast<double>(w), 0));
    // Each cell is written explicitly, so later counts do not depend on what a newly made raster
    // holds.
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            p->SetValue(x, y, 0.0);
    return p;
}

// Compares with exact equality, which is sound here because the values counted, such as 2 and
// -9999, have exact representations.
int CountValue(CDatasetRaster* p, double v)
{
    int n = 0;
    for (unsigned long y = 0; y < p->Height(); ++y)
        for (unsigned long x = 0; x < p->Width(); ++x)
            n += p->GetValue(x, y) == v ? 1 : 0;
    return n;
}

TEST(RasterBuffer, OneFeatureCell)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* g = ZeroGrid(engine.Source(), "G", 11, 11, 4);
    ASSERT_NE(nullptr, g);
    g->SetValue(5, 5, 5.0);
    ASSERT_EQ(1, g->Buffer(2.0));
    // Offsets with a squared distance of at most 4 are four at distance 1, four diagonals and four
    // at distance 2, which makes 12.
    EXPECT_EQ(12, CountValue(g, 2.0));
    EXPECT_EQ(5.0, g->GetValue(5, 5));
    for (long y = 0; y < 11; ++y)
        for (long x = 0; x < 11; ++x) {
            const long d2 = (x - 5) * (x - 5) + (y - 5) * (y - 5);
            if (d2 > 0) {
                EXPECT_EQ(d2 <= 4 ? 2.0 : 0.0, g->GetValue(x, y)) << x << "," << y;
            }
        }
    // A second run changes nothing.
    ASSERT_EQ(1, g->Buffer(2.0));
    // The count would grow if the 2s written by the first run acted as features themselves.
    EXPECT_EQ(12, CountValue(g, 2.0));
}

TEST(RasterBuffer, RadiusOneMarksTheEdgeNeighbours)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* g = ZeroGrid(engine.Source(), "G", 7, 7, 4);
    ASSERT_NE(nullptr, g);
    g->SetValue(3, 3, 1.0);
    ASSERT_EQ(1, g->Buffer(1.5));
    EXPECT_EQ(4, CountValue(g, 2.0));
    EXPECT_EQ(2.0, g->GetValue(3, 2));
    // The diagonal neighbour is about 1.41 cells away, inside 1.5, yet stays 0. The radius is cut
    // to whole cells first, so the test is 2 <= 1, which fails.
    EXPECT_EQ(0.0, g->GetValue(2, 2));
}

TEST(RasterBuffer, ARadiusUnderOneCellChangesNothing)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* g = ZeroGrid(engine.Source(), "G", 7, 7, 4);
    ASSERT_NE(nullptr, g);
    g->SetValue(3, 3, 1.0);
    // 0.9 cuts down to a radius of 0 cells, and the call reports 0 instead of 1.
    EXPECT_EQ(0, g->Buffer(0.9));
    EXPECT_EQ(0, CountValue(g, 2.0));
}

TEST(RasterBuffer, MarksExactlyTheZeroCellsWithinTheRadiusOfAFeature)
{
    // The fixed seed gives the same cells on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Half the entries are 0, which leaves room for marks. The fractions probe truncation: 0.5
    // counts as class 0 and 2.7 as class 2, so neither is a feature, while -1.5 counts as -1 and
    // is one.
    const double classes[] = {0, 0, 0, 0, 0, 0, 1, 2, 5, 0.5, 2.7, -1.5};
    struct Case {
        long w, h, bs;
        ImgPixelFormat f;
        CElemDatasetInfo::Type type;
    } cases[] = {{37, 29, 4, ipfLong, CElemDatasetInfo::Grid},
                 {37, 29, 8, ipfDouble, CElemDatasetInfo::Grid},
                 {33, 40, 16, ipfFloat, CElemDatasetInfo::DEM},
                 {50, 21, 64, ipf8Bit, CElemDatasetInfo::Image}};
    int n = 0;
    for (const Case& c : cases)
        for (int R = 1; R <= 4; ++R) {
            tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
            CString name;
            name.Format("B%d", n++);
            CDatasetRaster* g = ZeroGrid(engine.Source(), name, c.w, c.h, c.bs, c.f, c.type);
            ASSERT_NE(nullptr, g);
            std::vector<double> cells(static_cast<size_t>(c.w * c.h));
            for (long y = 0; y < c.h; ++y)
                for (long x = 0; x < c.w; ++x) {
                    double v = classes[rng() % (sizeof(classes) / sizeof(classes[0]))];
                    // The 8-bit case keeps only whole, non-negative values; 0.5, 2.7 and -1.5
                    // become 0.
                    if (c.f == ipf8Bit && (v < 0 || v != static_cast<long>(v)))
                        v = 0;
                    g->SetValue(x, y, v);
                    // The value is read back, not copied from v, because the pixel format may have
                    // changed it on storing. The expectations must start from what the raster
                    // really holds.
                    cells[static_cast<size_t>(y * c.w + x)] = g->GetValue(x, y);
                }
            g->ReleaseAllBlock();
            // The extra 0.25 must have no effect. With R = 2 the offset (2,1) has squared distance
            // 5, which is below 2.25 squared (5.0625) but above R * R = 4, so that cell must stay
            // unmarked.
            ASSERT_EQ(1, g->Buffer(R + 0.25));
            for (long y = 0; y < c.h; ++y)
                for (long x = 0; x < c.w; ++x) {
                    const double before = cells[static_cast<size_t>(y * c.w + x)];
                    // A brute-force search over the values saved before the call, so marks made by
                    // Buffer cannot count as features here.
                    bool nearFeature = false;
                    for (long dy = -R; dy <= R && !nearFeature; ++dy)
                        for (long dx = -R; dx <= R && !nearFeature; ++dx) {
                            const long xx = x + dx, yy = y + dy;
                            if (dx * dx + dy * dy > R * R || xx < 0 || yy < 0 || xx >= c.w || yy >= c.h)
                                continue;
                            const int cls = static_cast<int>(cells[static_cast<size_t>(yy * c.w + xx)]);
                            nearFeature = cls != 0 && cls != 2;
                        }
                    // Only an exact 0.0 may be overwritten. A cell of 0.5 has class 0 but keeps
                    // its value, even next to a feature.
                    const double expected = (before == 0.0 && nearFeature) ? 2.0 : before;
                    // n was already incremented when the name was built, so a failure in grid B0
                    // is printed as case 1.
                    ASSERT_EQ(expected, g->GetValue(x, y)) << "case " << n << " R " << R << " at " << x << "," << y;
                }
        }
}

// ---------------------------------------------------------------------------
// EraseByGrid
// ---------------------------------------------------------------------------
TEST(RasterErase, AFullMaskErasesEveryCell)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* g = ZeroGrid(engine.Source(), "G", 10, 8, 4);
    CDatasetRaster* mask = ZeroGrid(engine.Source(), "M", 10, 8, 4);
    ASSERT_NE(nullptr, g);
    ASSERT_NE(nullptr, mask);
    for (long y = 0; y < 8; ++y)
        for (long x = 0; x < 10; ++x) {
            g->SetValue(x, y, 10.0 + x);
            mask->SetValue(x, y, 1000.0);
        }
    g->SetMinZ(10);
    g->SetMaxZ(19);
    mask->SetMinZ(1000);
    mask->SetMaxZ(1000);
    ASSERT_EQ(1, g->EraseByGrid(mask, 1));
    // All 10 * 8 cells must now read -9999, the value that stands for no data.
    EXPECT_EQ(80, CountValue(g, -9999.0));
    // The mask's range is not taken over: no mask value was written.
    EXPECT_LT(g->GetMaxZ(), 1000.0);
}

TEST(RasterErase, AnImageGetsTheBackgroundColour)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* img = MakeRaster(engine.Source(), "I", CElemDatasetInfo::Image, ipf24Bit, 6, 6, 4);
    CDatasetRaster* mask = ZeroGrid(engine.Source(), "M", 6, 6, 4);
    ASSERT_NE(nullptr, img);
    ASSERT_NE(nullptr, mask);
    // The image gets the same ground rectangle as the mask, since the erase matches the two by
    // ground position.
    img->SetGeoReference(CRect2D(0, 6, 6, 0));
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 6; ++x) {
            img->SetPixel(x, y, RGB(10, 20, 30));
            mask->SetValue(x, y, x < 3 ? 1.0 : -9999.0);  // the right half holds no data
        }
    ASSERT_EQ(1, img->EraseByGrid(mask, 0));
    // Erased pixels turn white, and those under no-data mask cells keep their colour.
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 6; ++x)
            EXPECT_EQ(x < 3 ? 0xFFFFFFul : static_cast<unsigned long>(RGB(10, 20, 30)),
                      static_cast<unsigned long>(img->GetPixel(x, y)))
                << x << "," << y;
}

TEST(RasterErase, OnlyTheOverlapIsTreated)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* g = ZeroGrid(engine.Source(), "G", 10, 10, 4);
    CDatasetRaster* mask = ZeroGrid(engine.Source(), "M", 4, 4, 4);
    ASSERT_NE(nullptr, g);
    ASSERT_NE(nullptr, mask);
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 4; ++x)
            mask->SetValue(x, y, 3.0);
    // The mask covers ground x 6..10, y 0..4: columns 6-9, rows 6-9.
    mask->SetGeoReference(CRect2D(6, 4, 10, 0));
    // This rectangle replaces the one from ZeroGrid. The grid's top is y = 10, so ground y 4 down
    // to 0 falls on rows 6 to 9.
    ASSERT_EQ(1, g->EraseByGrid(mask, 0));
    EXPECT_EQ(16, CountValue(g, -9999.0));
    EXPECT_EQ(-9999.0, g->GetValue(6, 6));
    EXPECT_EQ(-9999.0, g->GetValue(9, 9));
    // Column 5 is just left of the overlap, so this catches an erase that is one column too wide.
    EXPECT_EQ(0.0, g->GetValue(5, 6));

    // Disjoint bounds: nothing to do, and done.
    mask->SetGeoReference(CRect2D(100, 104, 104, 100));
    g->SetValue(0, 0, 1.0);
    EXPECT_EQ(1, g->EraseByGrid(mask, 0));
    EXPECT_EQ(1.0, g->GetValue(0, 0));
    tvtest::ErrorCapture errors;
    // A null mask returns 0 without reporting an error, unlike disjoint bounds, which count as
    // success.
    EXPECT_EQ(0, g->EraseByGrid(nullptr, 0));
    EXPECT_EQ(0, errors.Count());
}

}  // namespace

TEST(RasterErase, BlocksTheEngineCannotStoreFailTheErase)
{
    tvtest::TestEngine engine(CTvDataSourceStorage::ekQDB, false);
    CDatasetRaster* g = ZeroGrid(engine.Source(), "G", 8, 8, 4);
    CDatasetRaster* mask = ZeroGrid(engine.Source(), "M", 8, 8, 4);
    ASSERT_NE(nullptr, g);
    ASSERT_NE(nullptr, mask);
    for (long y = 0; y < 8; ++y)
        for (long x = 0; x < 8; ++x)
            mask->SetValue(x, y, 1.0);
    // The mask is released before the failure is armed, so any storing this causes is not the
    // operation that fails.
    mask->ReleaseAllBlock();
    tvtest::ErrorCapture errors;
    // Armed only after both grids are filled, so that the setup itself can succeed.
    engine.FailOperation("SaveBlock", 1);
    EXPECT_EQ(0, g->EraseByGrid(mask, 0));
    // A storage failure must show both in the return value and as a reported error.
    EXPECT_TRUE(errors.Has(13262));
}
