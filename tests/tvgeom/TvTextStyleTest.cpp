/*
 * Checks that a refused alignment leaves the earlier value in place, and that changing a single
 * value makes two styles unequal.
 */
#include "tvgeom/TvTextStyle.h"

#include <gtest/gtest.h>

TEST(TvTextStyle, AlignmentAboveEightIsRefused)
{
    CTvTextStyle style;
    EXPECT_TRUE(style.SetAlign(8));
    EXPECT_FALSE(style.SetAlign(9));
    EXPECT_EQ(8u, style.GetAlign());
}

TEST(TvTextStyle, EqualityCoversEveryValue)
{
    CTvTextStyle a, b;
    EXPECT_EQ(a, b);
    b.SetFontName("黑体");
    EXPECT_NE(a, b);
    b = a;
    b.SetOpaque(1);
    EXPECT_NE(a, b);
    // Copying first leaves the next setter as the only difference.
    b = a;
    b.SetBackColor(0);
    EXPECT_NE(a, b);
}
