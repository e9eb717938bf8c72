#include "tvgeom/TvGeoStyle.h"

#include <gtest/gtest.h>

TEST(TvGeoStyle, WordsNameTheRecordInOrder)
{
    CTvGeoStyle s;
    int32_t CTvGeoStyle::*members[] = {
        &CTvGeoStyle::m_nSymbolID,   &CTvGeoStyle::m_nSymbolSize, &CTvGeoStyle::m_nSymbolColor,
        &CTvGeoStyle::m_nPenStyle,   &CTvGeoStyle::m_nPenColor,   &CTvGeoStyle::m_nPenWidth,
        &CTvGeoStyle::m_nBrushStyle, &CTvGeoStyle::m_nBrushColor, &CTvGeoStyle::m_nBrushBackColor,
        &CTvGeoStyle::m_nBrushOpaqueRate};
    for (int k = 1; k <= CTvGeoStyle::kWordCount; ++k) {
        ASSERT_TRUE(s.SetWord(k, 500 + k));
        EXPECT_EQ(500 + k, s.*members[k - 1]) << k;
        EXPECT_EQ(500 + k, s.GetWord(k));
    }
    EXPECT_FALSE(s.SetWord(0, 1));
    EXPECT_FALSE(s.SetWord(11, 1));
    EXPECT_EQ(0, s.GetWord(11));
}

TEST(TvGeoStyle, ComparesEveryWord)
{
    CTvGeoStyle a, b;
    EXPECT_EQ(a, b);
    b.m_nBrushOpaqueRate = 50;
    EXPECT_NE(a, b);
    b = a;
    b.SetWord(6, 0);
    EXPECT_NE(a, b);
}
