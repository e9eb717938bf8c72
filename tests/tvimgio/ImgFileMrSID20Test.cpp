// The MrSID link reader: opening through a back end, the pixel format of a
// file, and decoded windows of a view at a resolution.
#include "support/TvTestImgFile.h"
#include "support/TvTestLinkBackend.h"
#include "support/TvTestSupport.h"

#include "tvimgio/ImgFileMrSID20.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ImgFileMrSID20, PixelFormatFollowsTheBands)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    tvtest::ScopedLinkScript scripted(script);
    // One to four bands give 8 to 32 bits a pixel; nine bands stay at 32, while GetBandCount still
    // reports all nine.
    const struct {
        int bands;
        ImgPixelFormat format;
    } cases[] = {{1, ipf8Bit}, {2, ipf16Bit}, {3, ipf24Bit}, {4, ipf32Bit}, {9, ipf32Bit}};
    for (const auto& c : cases) {
        // The reader is made after this change, so each Open sees the new band count through the
        // shared script.
        script->bands = c.bands;
        CImgFileMrSID20 f;
        f.SetPassetword("secret");
        ASSERT_EQ(1, f.Open("any"));
        EXPECT_EQ(c.format, f.GetPixelFormat());
        EXPECT_EQ(c.bands, f.GetBandCount());
        EXPECT_EQ(CString("secret"), f.GetPassetword());
    }
    script->failOpen = true;
    CImgFileMrSID20 f;
    EXPECT_EQ(0, f.Open("any"));
    EXPECT_FALSE(f.IsOpen());
    // Without an open file GetImage reports 0 and there is no buffer to fetch.
    EXPECT_EQ(0, f.GetImage());
    EXPECT_EQ(nullptr, f.GetBuffer());
}

TEST(ImgFileMrSID20, WindowsCoverTheWholeCellsOfTheViewAtTheResolution)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = 100;
    script->height = 50;
    tvtest::ScopedLinkScript scripted(script);
    CImgFileMrSID20 f;
    ASSERT_EQ(1, f.Open("any"));
    // Fractional edges widen outwards to whole cells: 10.5 to 14.1 becomes 10 to 15. The window
    // size is the decoded size times the resolution, so 100 x 50 at 0.1 gives 10 x 5, and at 0.001
    // it is held at one cell a side.
    const struct {
        CRect2D view;
        double res;
        CRect2D decoded;
        long w, h;
    } cases[] = {
        {CRect2D(10, 5, 15, 8), 1.0, CRect2D(10, 5, 15, 8), 5, 3},
        {CRect2D(10.5, 5.2, 14.1, 7.9), 1.0, CRect2D(10, 5, 15, 8), 5, 3},
        {CRect2D(15, 8, 10, 5), 1.0, CRect2D(10, 5, 15, 8), 5, 3},    // given the other way round
        {CRect2D(-20, -5, 30, 70), 1.0, CRect2D(0, 0, 30, 50), 30, 50},  // cut to the image
        {CRect2D(0, 0, 100, 50), 0.1, CRect2D(0, 0, 100, 50), 10, 5},
        {CRect2D(0, 0, 100, 50), 0.001, CRect2D(0, 0, 100, 50), 1, 1},
        {CRect2D(0, 0, 10, 10), 8.0, CRect2D(0, 0, 10, 10), 10, 10},     // never above full resolution
        {CRect2D(0, 0, 10, 10), -1.0, CRect2D(0, 0, 10, 10), 10, 10},
    };
    for (const auto& c : cases) {
        f.SetResolution(c.res);
        f.SetViewRect(c.view);
        ASSERT_EQ(1, f.GetImage()) << c.view.left;
        EXPECT_EQ(c.decoded, f.GetDecodedRect());
        EXPECT_EQ(c.w, f.GetWindowWidth());
        EXPECT_EQ(c.h, f.GetWindowHeight());
        // Three bytes a pixel, rounded up to a multiple of four: a width of 5 needs 15 bytes and
        // takes 16, a width of 30 needs 90 and takes 92.
        EXPECT_EQ((c.w * 3 + 3) / 4 * 4, f.GetWindowRowBytes());
        ASSERT_NE(nullptr, f.GetBuffer());
        // Releasing drops the window's size along with its bytes, so the next case cannot pass on
        // leftovers.
        f.ReleaseCacheBuffer();
        EXPECT_EQ(nullptr, f.GetBuffer());
        EXPECT_EQ(0, f.GetWindowWidth());
    }
    // Views beside the image decode nothing.
    f.SetResolution(1.0);
    // The left edge of 100 equals the image width; cells end at column 99, so nothing overlaps.
    f.SetViewRect(CRect2D(100, 0, 120, 10));
    EXPECT_EQ(0, f.GetImage());
    EXPECT_EQ(nullptr, f.GetBuffer());
    // The bytes: blue, green, red of each cell, rows top first.
    f.SetViewRect(CRect2D(3, 4, 5, 6));
    ASSERT_EQ(1, f.GetImage());
    const BYTE* p = f.GetBuffer();
    EXPECT_EQ(script->Cell(2, 3, 4), p[0]);
    EXPECT_EQ(script->Cell(1, 3, 4), p[1]);
    EXPECT_EQ(script->Cell(0, 3, 4), p[2]);
    // Two pixels take 6 bytes padded to 8, so index 8 starts the second row and 3 more reach its
    // second pixel, the cell at 4,5.
    EXPECT_EQ(script->Cell(2, 4, 5), p[8 + 3]);
    // A failed decode leaves no buffer.
    script->failDecodeFrom = 1;
    // The view is the one that decoded just before, so the earlier buffer must go too.
    EXPECT_EQ(0, f.GetImage());
    EXPECT_EQ(nullptr, f.GetBuffer());
}

TEST(ImgFileMrSID20, ReadsAGdalFile)
{
    tvtest::ScratchDir dir;
    auto cell = [](int b, int x, int y) -> double { return (x + 2 * y + 40 * b) % 256; };
    ASSERT_TRUE(tvtest::WriteGdalImage("GTiff", dir.Path("a.tif"), 40, 30, 1, cell));
    CImgFileMrSID20 f;
    // No script is set up in this test, so a real file is read.
    ASSERT_EQ(1, f.Open(dir.Path("a.tif").c_str()));
    EXPECT_EQ(ipf8Bit, f.GetPixelFormat());
    f.SetResolution(1.0);
    f.SetViewRect(CRect2D(35, 20, 40, 30));
    ASSERT_EQ(1, f.GetImage());
    // Five one-byte cells, padded to 8.
    EXPECT_EQ(8, f.GetWindowRowBytes());
    // Second row, second cell of a window starting at 35,20 is the image's cell 36,21: 36 + 42 =
    // 78.
    EXPECT_EQ(cell(0, 36, 21), f.GetBuffer()[8 + 1]);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    // The closed reader is used again for a name that does not exist, and Open returns 0.
    EXPECT_EQ(0, f.Open(dir.Path("none.tif").c_str()));
}

}  // namespace
