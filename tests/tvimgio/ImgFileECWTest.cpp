// The ECW link reader: opening through a back end, the file information,
// views decoded at an output size, and rows read at full resolution.
#include "support/TvTestImgFile.h"
#include "support/TvTestLinkBackend.h"
#include "support/TvTestSupport.h"

#include "tvbase/ImgScanLine.h"
#include "tvimgio/ImgFileECW.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ImgFileECW, FileInformation)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = 30;
    script->height = 20;
    script->bands = 1;
    tvtest::ScopedLinkScript scripted(script);
    CImgFileECW f;
    // Starts as null so that the failed call before Open can be seen to leave the pointer alone.
    tagECWFileInfo* info = nullptr;
    EXPECT_EQ(0, f.GetECWFileInfo(info));
    EXPECT_EQ(nullptr, info);
    ASSERT_EQ(1, f.Open("any"));
    ASSERT_EQ(1, f.GetECWFileInfo(info));
    EXPECT_EQ(30, info->nSizeX);
    EXPECT_EQ(20, info->nSizeY);
    EXPECT_EQ(1, info->nBands);
    // Without georeference: origin (0, 0), cells of 1.
    EXPECT_EQ(0.0, info->dOriginX);
    EXPECT_EQ(0.0, info->dOriginY);
    EXPECT_EQ(1.0, info->dCellIncrementX);
    EXPECT_EQ(1.0, info->dCellIncrementY);
    // The test still holds the script it shares, so it can change the values in place. They are
    // expected only after the file is opened again.
    script->hasGeo = true;
    script->originX = 100;
    script->originY = 200;
    script->cellX = 0.5;
    script->cellY = -0.25;
    ASSERT_EQ(1, f.Open("any"));
    ASSERT_EQ(1, f.GetECWFileInfo(info));
    EXPECT_EQ(100.0, info->dOriginX);
    EXPECT_EQ(-0.25, info->dCellIncrementY);
}

TEST(ImgFileECW, ViewsAndRows)
{
    auto script = std::make_shared<tvtest::LinkScript>();
    script->width = 30;
    script->height = 20;
    tvtest::ScopedLinkScript scripted(script);
    CImgFileECW f;
    // There is no file yet, so even a valid view is refused.
    EXPECT_EQ(0, f.SetFileView(CRect(0, 0, 5, 5), 5, 5, nullptr, 0));
    ASSERT_EQ(1, f.Open("any"));
    // Each case gives the requested view and output size, then the cells and buffer size expected.
    // Swapped corners are put in order, a view from -5 to 40 is cut to the 30 by 20 image, and an
    // output of 300 by 200 is reduced to 30 by 20.
    const struct {
        CRect view;
        long w, h;
        CRect cells;
        long bw, bh;
    } cases[] = {
        {CRect(2, 3, 7, 6), 5, 3, CRect(2, 3, 7, 6), 5, 3},
        {CRect(7, 6, 2, 3), 5, 3, CRect(2, 3, 7, 6), 5, 3},
        {CRect(-5, -5, 40, 40), 6, 4, CRect(0, 0, 30, 20), 6, 4},
        {CRect(0, 0, 30, 20), 300, 200, CRect(0, 0, 30, 20), 30, 20},  // at most the cells
    };
    for (const auto& c : cases) {
        ASSERT_EQ(1, f.SetFileView(c.view, c.w, c.h, nullptr, 0));
        EXPECT_EQ(c.cells, f.GetBufferCells());
        EXPECT_EQ(c.bw, f.GetBufferWidth());
        EXPECT_EQ(c.bh, f.GetBufferHeight());
        EXPECT_EQ(c.bw, f.GetViewWndWidth());
        EXPECT_EQ(c.bh, f.GetViewWndHeight());
        // Rows of three bytes per cell are rounded up to a multiple of 4: a width of 5 gives 15,
        // then 16, and a width of 30 gives 90, then 92.
        EXPECT_EQ((c.bw * 3 + 3) / 4 * 4, f.GetBufferRowBytes());
        ASSERT_NE(nullptr, f.GetBuffer());
    }
    // Columns run from 0 to 29, so a view starting at 30 holds no cell. The failure also drops the
    // buffer of the view before it.
    EXPECT_EQ(0, f.SetFileView(CRect(30, 0, 40, 10), 5, 5, nullptr, 0));
    EXPECT_EQ(nullptr, f.GetBuffer());
    EXPECT_EQ(0, f.SetFileView(CRect(0, 0, 10, 10), 0, 5, nullptr, 0));

    // Rows: only after the output bound is set.
    CImgScanLine line;
    EXPECT_EQ(0, f.GetScanLine(3, line));
    ASSERT_EQ(1, f.SetOutputBound());
    EXPECT_EQ(1, script->beginRows);
    ASSERT_EQ(1, f.GetScanLine(3, line));
    EXPECT_EQ(ipf24Bit, line.GetPixelFormat());
    EXPECT_EQ(30, line.GetCellCount());
    // Unlike the view buffer's rows, a scan line is not padded: 30 cells give 90 bytes, not 92.
    EXPECT_EQ(90, line.GetByteCount());
    // The last cell: blue, green, red.
    EXPECT_EQ(script->Cell(2, 29, 3), line.GetData()[87]);
    EXPECT_EQ(script->Cell(1, 29, 3), line.GetData()[88]);
    EXPECT_EQ(script->Cell(0, 29, 3), line.GetData()[89]);
    EXPECT_EQ(0, f.GetScanLine(20, line));
    EXPECT_EQ(0, f.GetScanLine(-1, line));
    // Row 4 lies within the image, so the failure can come only from the back end and has to be
    // passed on.
    script->failRows = {4};
    EXPECT_EQ(0, f.GetScanLine(4, line));
    // Files of other than one or three bands give no rows.
    script->bands = 2;
    // Opening and setting the output bound still succeed with two bands; the refusal comes when a
    // row is asked for.
    ASSERT_EQ(1, f.Open("any"));
    ASSERT_EQ(1, f.SetOutputBound());
    EXPECT_EQ(0, f.GetScanLine(0, line));
}

}  // namespace
