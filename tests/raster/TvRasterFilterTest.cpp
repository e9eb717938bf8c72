/*
 * Checks the weights that the resampling kernels give at their centre, at their edge and beyond
 * it, through the shared base class. Further checks cover changing a width and copying a filter.
 */
#include "raster/TvRasterFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

TEST(TvRasterFilter, KernelWeights)
{
    struct Case {
        const char* name;
        std::shared_ptr<CTvRasterFilter> filter;
        double x;
        double weight;
    };
    const double pi = 3.141592653589793;
    // The tent weighs width - |x|, so width 2 at 0.5 gives 1.5 and its peak is not scaled to 1.
    // The Hamming value at 0.5 is sin(pi/2) / (pi/2) = 2/pi times a window factor of 0.08.
    const Case cases[] = {
        {"box at the edge", std::make_shared<CBoxFilter>(0.5), 0.5, 1.0},
        {"box beyond", std::make_shared<CBoxFilter>(0.5), 0.5000001, 0.0},
        {"box negative", std::make_shared<CBoxFilter>(0.5), -0.5, 1.0},
        {"tent 1", std::make_shared<CBilinearFilter>(1.0), 0.25, 0.75},
        {"tent 2", std::make_shared<CBilinearFilter>(2.0), 0.5, 1.5},
        {"tent at the edge", std::make_shared<CBilinearFilter>(1.0), -1.0, 0.0},
        {"gauss centre", std::make_shared<CGaussianFilter>(3.0), 0.0, 0.3989422804014328},
        {"gauss at the edge", std::make_shared<CGaussianFilter>(3.0), 3.0, std::exp(-4.5) * 0.3989422804014328},
        {"gauss beyond", std::make_shared<CGaussianFilter>(3.0), 3.5, 0.0},
        {"hamming centre", std::make_shared<CHammingFilter>(3.0), 0.0, 1.0},
        {"hamming integer", std::make_shared<CHammingFilter>(3.0), 1.0, 0.0},
        {"hamming half", std::make_shared<CHammingFilter>(3.0), 0.5, 0.08 * 2.0 / pi},
        {"hamming beyond", std::make_shared<CHammingFilter>(3.0), 3.25, 0.0},
        {"blackman centre", std::make_shared<CBlackmanFilter>(2.0), 0.0, 1.0},
        {"blackman edge", std::make_shared<CBlackmanFilter>(2.0), 2.0, 0.0},
        {"blackman beyond", std::make_shared<CBlackmanFilter>(2.0), -2.1, 0.0},
    };
    // The tolerance is needed because a computed sine at a whole multiple of pi is not exactly 0.
    for (const Case& c : cases)
        EXPECT_NEAR(c.weight, c.filter->Filter(c.x), 1e-12) << c.name;
}

TEST(TvRasterFilter, WidthCanChangeAndCopiesKeepIt)
{
    CBilinearFilter tent(1.0);
    EXPECT_DOUBLE_EQ(0.0, tent.Filter(1.5));
    tent.SetWidth(2.0);
    EXPECT_DOUBLE_EQ(2.0, tent.GetWidth());
    EXPECT_DOUBLE_EQ(0.5, tent.Filter(1.5));
    CBilinearFilter copy(tent);
    EXPECT_DOUBLE_EQ(2.0, copy.GetWidth());
    CBoxFilter box(0.1);
    // Assignment must carry the width over: with the old 0.1, the weight at 3.9 would be 0.
    box = CBoxFilter(4.0);
    EXPECT_DOUBLE_EQ(1.0, box.Filter(3.9));
}

}  // namespace
