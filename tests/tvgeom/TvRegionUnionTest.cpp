#include "GeomTestUtil.h"

#include "tvgeom/TvRegionUnion.h"

#include <vector>

using geomtest::Region;
using geomtest::SameArea;

TEST(TvRegionUnion, UnitesManyRegionsAtOnce)
{
    struct Case {
        const char* name;
        std::vector<const char*> regions;
        const char* want;  // null: nothing is left
        long parts;
    };
    const Case cases[] = {
        {"a 2 x 2 block",
         {"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", "POLYGON ((1 1, 2 1, 2 2, 1 2, 1 1))",
          "POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))", "POLYGON ((0 1, 1 1, 1 2, 0 2, 0 1))"},
         "POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))", 1},
        {"apart", {"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", "POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))"},
         "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0), (5 5, 6 5, 6 6, 5 6, 5 5))", 2},
        {"overlapping", {"POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))", "POLYGON ((1 1, 3 1, 3 3, 1 3, 1 1))"},
         "POLYGON ((0 0, 2 0, 2 1, 3 1, 3 3, 1 3, 1 2, 0 2, 0 0))", 1},
        {"a ring around a hole",
         {"POLYGON ((0 0, 3 0, 3 1, 0 1, 0 0))", "POLYGON ((0 2, 3 2, 3 3, 0 3, 0 2))",
          "POLYGON ((0 1, 1 1, 1 2, 0 2, 0 1))", "POLYGON ((2 1, 3 1, 3 2, 2 2, 2 1))"},
         "POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0), (1 1, 2 1, 2 2, 1 2, 1 1))", 2},
        {"none", {}, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::vector<CGeoRegion> held;
        for (const char* wkt : c.regions)
            held.push_back(Region(wkt));
        std::vector<const CGeoRegion*> regions;
        for (const CGeoRegion& r : held)
            regions.push_back(&r);
        CGeoRegion out = Region("POLYGON ((9 9, 10 9, 10 10, 9 9))");
        out.SetID(42);
        const BOOL left = tv::UnionRegions(regions, out);
        EXPECT_EQ(out.GetID(), 42) << c.name;
        if (!c.want) {
            EXPECT_FALSE(left) << c.name;
            EXPECT_TRUE(out.IsEmpty()) << c.name;
            continue;
        }
        ASSERT_TRUE(left) << c.name;
        EXPECT_TRUE(SameArea(out, c.want)) << c.name;
        EXPECT_EQ(out.GetSubCount(), c.parts) << c.name;
    }
}

TEST(TvRegionUnion, ANullRegionChangesNothing)
{
    const CGeoRegion a = Region("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))");
    CGeoRegion out = Region("POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))");
    EXPECT_FALSE(tv::UnionRegions({&a, nullptr}, out));
    EXPECT_TRUE(SameArea(out, "POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))"));
}

TEST(TvRegionUnion, TheResultMayBeOneOfTheRegions)
{
    CGeoRegion a = Region("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))");
    const CGeoRegion b = Region("POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))");
    ASSERT_TRUE(tv::UnionRegions({&a, &b}, a));
    EXPECT_TRUE(SameArea(a, "POLYGON ((0 0, 2 0, 2 1, 0 1, 0 0))"));
}
