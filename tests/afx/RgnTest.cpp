// The polygon region: the boundary rule, the even-odd and winding rules,
// and row spans asked in any order.
#include "afx/Rgn.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts over x0 to x1 - 1 and y0 to y1 - 1. PtInRegion gives an integer truth value, so it is
// turned into exactly 1 before adding.
int CountPixels(const CRgn& rgn, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += rgn.PtInRegion(x, y) ? 1 : 0;
    return n;
}

TEST(Rgn, ARectangleHoldsExactlyItsPixels)
{
    CRgn rgn;
    ASSERT_TRUE(rgn.CreateRectRgn(2, 3, 7, 5));
    // Columns 2 to 6 and rows 3 to 4 make 5 * 2 = 10 pixels. The window is wider than the
    // rectangle so that stray pixels outside it would be counted too.
    EXPECT_EQ(10, CountPixels(rgn, -5, -5, 20, 20));
    EXPECT_TRUE(rgn.PtInRegion(2, 3));
    EXPECT_TRUE(rgn.PtInRegion(6, 4));
    EXPECT_FALSE(rgn.PtInRegion(7, 4));  // right boundary: outside
    EXPECT_FALSE(rgn.PtInRegion(6, 5));  // lower boundary: outside
    RECT box;
    rgn.GetRgnBox(&box);
    EXPECT_EQ(2, box.left);
    EXPECT_EQ(3, box.top);
    EXPECT_EQ(7, box.right);
    EXPECT_EQ(5, box.bottom);
}

TEST(Rgn, NeighbouringRegionsShareNoPixel)
{
    // Two triangles splitting a square along its diagonal.
    POINT a[] = {{0, 0}, {10, 0}, {0, 10}};
    // The shared edge runs from (10,0) to (0,10). Pixels on it, such as (1,9), must go to exactly
    // one triangle: none in both means no overlap, 100 in either means no gap.
    POINT b[] = {{10, 0}, {10, 10}, {0, 10}};
    CRgn ra, rb;
    ASSERT_TRUE(ra.CreatePolygonRgn(a, 3, ALTERNATE));
    ASSERT_TRUE(rb.CreatePolygonRgn(b, 3, ALTERNATE));
    int both = 0, either = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool ia = ra.PtInRegion(x, y) != 0, ib = rb.PtInRegion(x, y) != 0;
            both += ia && ib;
            either += ia || ib;
        }
    EXPECT_EQ(0, both);
    EXPECT_EQ(100, either);
}

TEST(Rgn, EvenOddMakesHolesWindingFillsThem)
{
    // An outer ring and an inner ring in the same direction.
    POINT pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {3, 3}, {7, 3}, {7, 7}, {3, 7}};
    // Splits the point list: the first four points are the outer ring, the next four the inner
    // one.
    int counts[] = {4, 4};
    CRgn alt, wind;
    ASSERT_TRUE(alt.CreatePolyPolygonRgn(pts, counts, 2, ALTERNATE));
    ASSERT_TRUE(wind.CreatePolyPolygonRgn(pts, counts, 2, WINDING));
    // 10 * 10 less the 4 * 4 hole. The winding rule counts two turns there, which is not zero, so
    // it keeps all 100.
    EXPECT_EQ(84, CountPixels(alt, 0, 0, 10, 10));
    EXPECT_FALSE(alt.PtInRegion(5, 5));
    EXPECT_EQ(100, CountPixels(wind, 0, 0, 10, 10));
}

TEST(Rgn, RowsInAnyOrderGiveTheSameSpans)
{
    // Slanted edges make the spans change from row to row, so a wrong row would show.
    POINT pts[] = {{0, 0}, {20, 4}, {8, 20}, {2, 12}};
    CRgn rgn;
    ASSERT_TRUE(rgn.CreatePolygonRgn(pts, 4, ALTERNATE));
    std::vector<std::vector<std::pair<int, int>>> forward(20), backward(20);
    for (int y = 0; y < 20; ++y)
        rgn.GetRowSpans(y, forward[y]);
    // The same region object is asked again from the bottom up; an answer must not depend on the
    // row asked before it.
    for (int y = 19; y >= 0; --y)
        rgn.GetRowSpans(y, backward[y]);
    EXPECT_EQ(forward, backward);
}

TEST(Rgn, BadInputGivesAnEmptyRegion)
{
    // Two points enclose no area. After a refused call the region can still be queried and holds
    // nothing.
    POINT pts[] = {{0, 0}, {5, 5}};
    CRgn rgn;
    EXPECT_FALSE(rgn.CreatePolygonRgn(pts, 2, ALTERNATE));
    EXPECT_FALSE(rgn.CreatePolygonRgn(nullptr, 3, ALTERNATE));
    EXPECT_TRUE(rgn.IsEmpty());
    EXPECT_FALSE(rgn.PtInRegion(0, 0));
}

}  // namespace
