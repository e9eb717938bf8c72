// The GDAL back end of the linked-image readers: the files it opens, their
// georeference, decoded windows (overviews serve zoomed-out ones), and the
// check that the readers put every back end's windows through.
#include "support/TvTestImgFile.h"
#include "support/TvTestSupport.h"

#include "tvimgio/ImgLinkBackend.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

double Cell(int b, int x, int y) { return (x * 3 + y * 5 + b * 70) % 256; }

TEST(ImgLinkBackend, OpensImagesOfByteBandsOnly)
{
    tvtest::ScratchDir dir;
    const double gt[6] = {500, 2.5, 0, 900, 0, -1.5};
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", dir.Path("rgb.tif"), 30, 20, 3, Cell, gt, {"TILED=YES"}));
    ASSERT_TRUE(tvtest::WriteGdalImage("JP2OpenJPEG", dir.Path("grey.jp2"), 30, 20, 1, Cell, nullptr,
                                       {"QUALITY=100", "REVERSIBLE=YES"}));
    ASSERT_TRUE(tvtest::WriteErdasImage(dir.Path("dem.img"), 30, 20, 1, Cell, nullptr, 3 /* Int16 */));
    std::ofstream(dir.Path("junk.ecw")) << "not an image at all";

    std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
    ASSERT_EQ(1, b->Open(dir.Path("rgb.tif").c_str()));
    EXPECT_EQ(30, b->GetWidth());
    EXPECT_EQ(20, b->GetHeight());
    EXPECT_EQ(3, b->GetBandCount());
    double ox = 0, oy = 0, cx = 0, cy = 0;
    ASSERT_EQ(1, b->GetGeoTransform(ox, oy, cx, cy));
    EXPECT_EQ(500, ox);
    EXPECT_EQ(900, oy);
    EXPECT_EQ(2.5, cx);
    EXPECT_EQ(-1.5, cy);

    ASSERT_EQ(1, b->Open(dir.Path("grey.jp2").c_str()));
    EXPECT_EQ(1, b->GetBandCount());
    EXPECT_EQ(0, b->GetGeoTransform(ox, oy, cx, cy));
    tv::ImgLinkWindow w;
    ASSERT_EQ(1, b->Decode(3, 4, 10, 6, 7, 2, w));
    EXPECT_EQ(8, w.nRowBytes);  // 7 bytes padded to 8
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(Cell(0, 3 + x, 4 + y), w.aBytes[static_cast<size_t>(y * 8 + x)]);

    // Cells of another type than bytes, and files of no image format.
    EXPECT_EQ(0, b->Open(dir.Path("dem.img").c_str()));
    EXPECT_EQ(0, b->Open(dir.Path("junk.ecw").c_str()));
    EXPECT_EQ(0, b->Open(dir.Path("missing.tif").c_str()));
    EXPECT_EQ(0, b->Decode(0, 0, 1, 1, 1, 1, w));
}

TEST(ImgLinkBackend, WindowsAreBlueGreenRedAndZoomedOutOnesComeFromOverviews)
{
    tvtest::ScratchDir dir;
    const std::string file = dir.Path("o.tif");
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", file, 64, 64, 3, Cell, nullptr, {"TILED=YES"}, 1));
    std::unique_ptr<tv::ImgLinkBackend> b = tv::MakeGdalLinkBackend();
    ASSERT_EQ(1, b->Open(file.c_str()));
    tv::ImgLinkWindow w;
    ASSERT_EQ(1, b->Decode(10, 20, 15, 23, 5, 3, w));
    EXPECT_EQ(16, w.nRowBytes);
    EXPECT_EQ(10, w.nLeft);
    EXPECT_EQ(23, w.nBottom);
    std::vector<unsigned char> want;
    ASSERT_TRUE(tvtest::ReadGdalWindow(file, 10, 20, 5, 3, want));
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(want[static_cast<size_t>(y * 15 + i)], w.aBytes[static_cast<size_t>(y * 16 + i)]);
    b->Close();

    // An overview of another colour: a window at half resolution shows it.
    {
        GDALAllRegister();
        GDALDatasetH ds = GDALOpen(file.c_str(), GA_Update);
        ASSERT_NE(nullptr, ds);
        for (int band = 1; band <= 3; ++band)
            GDALFillRaster(GDALGetOverview(GDALGetRasterBand(ds, band), 0), 77, 0);
        GDALClose(ds);
    }
    ASSERT_EQ(1, b->Open(file.c_str()));
    ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 32, 32, w));
    EXPECT_EQ(77, w.aBytes[0]);
    ASSERT_EQ(1, b->Decode(0, 0, 64, 64, 64, 64, w));
    EXPECT_EQ(Cell(2, 0, 0), w.aBytes[0]);
}

TEST(ImgLinkBackend, WindowsAreCheckedAndRepacked)
{
    auto window = [](long w, long h, long row, size_t bytes) {
        tv::ImgLinkWindow win;
        win.nLeft = 0;
        win.nTop = 0;
        win.nRight = w;
        win.nBottom = h;
        win.nWidth = w;
        win.nHeight = h;
        win.nRowBytes = row;
        win.aBytes.assign(bytes, 0);
        for (size_t i = 0; i < bytes; ++i)
            win.aBytes[i] = static_cast<unsigned char>(i);
        return win;
    };
    const struct {
        long w, h, row;
        size_t bytes;
        int bands;
        bool ok;
        long rowAfter;
    } cases[] = {
        {5, 2, 16, 32, 3, true, 16},   // rows of whole words already
        {5, 2, 15, 30, 3, true, 16},   // unpadded rows
        {5, 2, 24, 48, 3, true, 16},   // longer rows
        {5, 2, 14, 30, 3, false, 0},   // rows shorter than the pixels
        {5, 2, 16, 31, 3, false, 0},   // fewer bytes than rows
        {0, 2, 16, 32, 3, false, 0},   // no width
        {2, 2, 2, 4, 1, true, 4},
        {2, 2, 8, 16, 7, true, 8},     // four bytes a pixel for many bands
    };
    for (const auto& c : cases) {
        tv::ImgLinkWindow win = window(c.w, c.h, c.row, c.bytes);
        EXPECT_EQ(c.ok, tv::NormalizeImgLinkWindow(win, c.bands)) << c.w << " " << c.row << " " << c.bytes;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.rowAfter, win.nRowBytes);
        ASSERT_GE(win.aBytes.size(), static_cast<size_t>(c.rowAfter * c.h));
        // The second row starts with the source's second row.
        EXPECT_EQ(static_cast<unsigned char>(c.row), win.aBytes[static_cast<size_t>(c.rowAfter)]);
    }
    tv::ImgLinkWindow empty = window(3, 3, 12, 36);
    empty.nRight = empty.nLeft;
    EXPECT_FALSE(tv::NormalizeImgLinkWindow(empty, 3));
    EXPECT_EQ(1, tv::ImgLinkPixelBytes(0));
    EXPECT_EQ(2, tv::ImgLinkPixelBytes(2));
    EXPECT_EQ(4, tv::ImgLinkPixelBytes(12));
}

}  // namespace
