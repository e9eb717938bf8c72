/*
 * Exercises a list of colours that can be indexed, copied and compared, and that also serves as a
 * ramp, where a fraction from 0 to 1 is mapped across the list and neighbouring entries are
 * blended. Indexes and fractions outside their range give a defined result.
 */
#include "tvbase/TvColorsetEx.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TvColorsetEx, HoldsAListOfColours)
{
    CTvColorsetEx set;
    EXPECT_TRUE(set.IsEmpty());
    set.SetSize(3);
    EXPECT_EQ(3, set.GetSize());
    EXPECT_EQ(0u, set.GetColorAt(2));  // new colours are black
    EXPECT_TRUE(set.SetColor(1, RGB(1, 2, 3)));
    EXPECT_FALSE(set.SetColor(3, RGB(1, 2, 3)));
    EXPECT_FALSE(set.SetColor(-1, RGB(1, 2, 3)));
    EXPECT_EQ(RGB(1, 2, 3), set.GetColorAt(1));
    // An index out of range reads as 0, the same value as a black entry, so the result alone
    // cannot tell the two apart.
    EXPECT_EQ(0u, set.GetColorAt(3));
    EXPECT_EQ(0u, set.GetColorAt(-1));
    EXPECT_EQ(3, set.Add(RGB(9, 9, 9)));

    CTvColorsetEx copy = set;
    EXPECT_TRUE(copy == set);
    // Changing the copy must not reach the original, so the two need separate storage.
    copy.SetColor(0, 1);
    EXPECT_TRUE(copy != set);
    set.RemoveAll();
    EXPECT_TRUE(set.IsEmpty());
}

TEST(TvColorsetEx, RampBlendsNeighbouringColours)
{
    CTvColorsetEx ramp;
    ramp.Add(RGB(0, 0, 0));
    ramp.Add(RGB(200, 100, 0));
    ramp.Add(RGB(200, 100, 255));
    struct Case {
        double t;
        COLORREF colour;
    } cases[] = {
        {-1.0, RGB(0, 0, 0)},      {0.0, RGB(0, 0, 0)},        {0.25, RGB(100, 50, 0)},
        {0.5, RGB(200, 100, 0)},   {0.75, RGB(200, 100, 128)}, {1.0, RGB(200, 100, 255)},
        {7.0, RGB(200, 100, 255)}, {std::numeric_limits<double>::quiet_NaN(), RGB(0, 0, 0)},
        {std::numeric_limits<double>::infinity(), RGB(200, 100, 255)},
    };
    // Three colours make two segments, so t is scaled by 2: 0.75 becomes 1.5, halfway from the
    // second to the third, and blue 127.5 rounds to 128. NaN gives the first colour.
    for (const Case& c : cases)
        EXPECT_EQ(c.colour, ramp.GetRampColor(c.t)) << c.t;
}

TEST(TvColorsetEx, RampEdgeCases)
{
    CTvColorsetEx ramp;
    EXPECT_EQ(0u, ramp.GetRampColor(0.5));
    ramp.Add(0xFF000000u | RGB(5, 6, 7));  // byte 3 is not a colour
    EXPECT_EQ(RGB(5, 6, 7), ramp.GetRampColor(0.5));
    ramp.Add(0xFF000000u | RGB(15, 16, 17));
    EXPECT_EQ(RGB(10, 11, 12), ramp.GetRampColor(0.5));
    EXPECT_EQ(RGB(15, 16, 17), ramp.GetRampColor(1.0));
}

}  // namespace
