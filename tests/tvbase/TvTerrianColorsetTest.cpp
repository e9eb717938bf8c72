/*
 * Checks how a colour set turns a height into a colour through two ramps. The land list, held by
 * the base class, covers the water level up to the ceiling; the list behind GetWaterColors covers
 * the floor up to the water level. Several cases start from one small two-ramp set, change its
 * range or lists, and compare GetColor with hand-worked results. The rest cover the default ramps,
 * copying and comparison.
 */
#include "tvbase/TvTerrianColorset.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Land: black to white over the water level .. ceiling; water: blue to
// cyan over the floor .. water level.
CTvTerrianColorset TwoRamps()
{
    CTvTerrianColorset set;
    set.Add(RGB(0, 0, 0));
    set.Add(RGB(200, 200, 200));
    set.GetWaterColors().Add(RGB(0, 0, 100));
    set.GetWaterColors().Add(RGB(0, 200, 200));
    set.SetZFloor(-100);
    set.SetWaterLevel(0);
    set.SetZCeiling(100);
    return set;
}

TEST(TvTerrianColorset, StartsEmptyWithTheDefaultRange)
{
    CTvTerrianColorset set;
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(8848.400390625, set.GetZCeiling());
    EXPECT_EQ(-11023.0, set.GetZFloor());
    EXPECT_EQ(0.0, set.GetWaterLevel());
    set.CreateDefault();
    EXPECT_FALSE(set.IsEmpty());
    EXPECT_GT(set.GetSize(), 1);
    EXPECT_GT(set.GetWaterColors().GetSize(), 1);
}

TEST(TvTerrianColorset, ColoursValuesByTheirSideOfTheWaterLevel)
{
    CTvTerrianColorset set = TwoRamps();
    // Halfway between floor and water level, -50 mixes each channel evenly: green (0 + 200) / 2 =
    // 100, blue (100 + 200) / 2 = 150. Heights beyond either end take the end colour, and a height
    // that is not a number takes the first land colour.
    struct Case {
        double z;
        COLORREF colour;
    } cases[] = {
        {-500, RGB(0, 0, 100)},     // below the floor: the deepest water
        {-100, RGB(0, 0, 100)},
        {-50, RGB(0, 100, 150)},
        {-1e-9, RGB(0, 200, 200)},  // just under the water level
        {0, RGB(0, 0, 0)},          // the water level is land
        {50, RGB(100, 100, 100)},
        {100, RGB(200, 200, 200)},
        {1e300, RGB(200, 200, 200)},
        {std::numeric_limits<double>::quiet_NaN(), RGB(0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.colour, set.GetColor(c.z)) << c.z;
}

TEST(TvTerrianColorset, WaterLevelAtOrBelowTheFloorMeansOnlyLand)
{
    // A grid's default: water level and floor at its minimum.
    CTvTerrianColorset set = TwoRamps();
    // With floor and water level equal, no water span is left, so even -5, below the floor, takes
    // the first land colour. 60 is midway from 10 to 110.
    set.SetZFloor(10);
    set.SetWaterLevel(10);
    set.SetZCeiling(110);
    EXPECT_EQ(RGB(0, 0, 0), set.GetColor(10));
    EXPECT_EQ(RGB(0, 0, 0), set.GetColor(-5));
    EXPECT_EQ(RGB(100, 100, 100), set.GetColor(60));
}

TEST(TvTerrianColorset, RangeMayBeGivenUpsideDown)
{
    CTvTerrianColorset set = TwoRamps();
    set.SetZFloor(100);
    set.SetZCeiling(-100);
    EXPECT_EQ(RGB(0, 100, 150), set.GetColor(-50));
    EXPECT_EQ(RGB(100, 100, 100), set.GetColor(50));
}

TEST(TvTerrianColorset, FlatRangeTakesTheFirstColour)
{
    CTvTerrianColorset set = TwoRamps();
    set.SetZFloor(5);
    set.SetZCeiling(5);
    set.SetWaterLevel(5);
    EXPECT_EQ(RGB(0, 0, 0), set.GetColor(5));
    // Even a value above the flat range gets the first colour, not the last.
    EXPECT_EQ(RGB(0, 0, 0), set.GetColor(6));
}

TEST(TvTerrianColorset, ColourTableAsLandRamp)
{
    // A grid with a colour table: the land list takes the table's colours
    // and the range is the grid's.
    CTvTerrianColorset set;
    set.CreateDefault();
    set.SetSize(2);
    set.SetColor(0, RGB(255, 0, 0));
    set.SetColor(1, RGB(0, 0, 255));
    set.SetZCeiling(20);
    set.SetWaterLevel(0);
    set.SetZFloor(0);
    EXPECT_EQ(RGB(255, 0, 0), set.GetColor(0));
    // Halfway up the ramp both channels are 127.5, which rounds to 128.
    EXPECT_EQ(RGB(128, 0, 128), set.GetColor(10));
    EXPECT_EQ(RGB(0, 0, 255), set.GetColor(20));
}

TEST(TvTerrianColorset, OnlyWaterColoursSpanTheWholeRange)
{
    CTvTerrianColorset set = TwoRamps();
    // The qualified call clears only the land list; RemoveAll on the set itself clears both. The
    // water ramp then stretches over -100 to 100, with its midpoint at 0.
    set.CTvColorsetEx::RemoveAll();
    EXPECT_FALSE(set.IsEmpty());
    EXPECT_EQ(RGB(0, 0, 100), set.GetColor(-100));
    EXPECT_EQ(RGB(0, 100, 150), set.GetColor(0));
    EXPECT_EQ(RGB(0, 200, 200), set.GetColor(100));
}

TEST(TvTerrianColorset, EmptySetUsesTheDefaultRampsOverItsRange)
{
    CTvTerrianColorset defaults;
    defaults.CreateDefault();
    CTvTerrianColorset empty;
    for (double z : {-20000.0, -11023.0, -300.0, 0.0, 1500.0, 8848.400390625, 9000.0})
        EXPECT_EQ(defaults.GetColor(z), empty.GetColor(z)) << z;
    EXPECT_EQ(RGB(255, 255, 255), empty.GetColor(8848.400390625));  // snow at the top
    // Looking up colours must not fill the lists of an empty set.
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(TvTerrianColorset, CopiesBothRampsAndTheRange)
{
    CTvTerrianColorset set = TwoRamps();
    CTvTerrianColorset copy;
    copy = set;
    EXPECT_TRUE(copy == set);
    EXPECT_EQ(set.GetColor(-50), copy.GetColor(-50));
    copy.GetWaterColors().SetColor(0, RGB(1, 1, 1));
    EXPECT_TRUE(copy != set);
    copy = set;
    copy.SetWaterLevel(1);
    EXPECT_TRUE(copy != set);

    copy.RemoveAll();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(1.0, copy.GetWaterLevel());  // the range stays
}

}  // namespace
