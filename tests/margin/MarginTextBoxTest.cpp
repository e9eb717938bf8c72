// The text box that margin positions depend on: a double-byte character is
// one cell, a single-byte one half a cell, the cell being the font width or,
// at width 0, the height; the box is anchored by the alignment code (0 top
// left to 8 bottom right, row by row) and turned by the angle.
#include "MarginFixture.h"

#include <cmath>

namespace {

struct Box {
    double left, bottom, right, top;
};

// The expected box of a text at (10, 20): w wide, h high, offsets of the
// anchor inside it by alignment, then a quarter turn for angle 900.
Box Expected(double w, double h, unsigned align, long angle)
{
    const double col = align % 3, row = align / 3;
    // Corners relative to the anchor, unturned.
    const double l = -col * w / 2, r = l + w, t = row * h / 2, b = t - h;
    if (angle == 0)
        return {10 + l, 20 + b, 10 + r, 20 + t};
    // Turned a quarter anticlockwise: (x, y) -> (-y, x).
    return {10 - t, 20 + l, 10 - b, 20 + r};
}

}  // namespace

TEST(MarginTextBox, BoundsFollowTheTextBox)
{
    struct Text {
        const char* utf8;
        int halfCells;
    };
    const Text texts[] = {{"AB12", 4}, {u8"北京", 4}, {u8"北A", 3}, {"7", 1}};
    const double h = 2.0;
    for (const Text& tx : texts) {
        for (double width : {0.0, 3.0}) {
            for (long angle : {0L, 900L}) {
                for (unsigned align = 0; align <= 8; ++align) {
                    SCOPED_TRACE(testing::Message() << tx.utf8 << " width " << width << " angle " << angle
                                                    << " align " << align);
                    CGeoText t;
                    ASSERT_TRUE(t.MakeText(CPoint2D(10, 20), tvtest::Gbk(tx.utf8), width, h, 0, "", angle, align, 1,
                                           0, 0, 0, 0, 0));
                    const double cell = width > 0 ? width : h;
                    const Box e = Expected(tx.halfCells * cell / 2, h, align, angle);
                    const CRect2D rc = t.GetBounds();
                    EXPECT_NEAR(e.left, rc.left, 1e-9);
                    EXPECT_NEAR(e.bottom, rc.bottom, 1e-9);
                    EXPECT_NEAR(e.right, rc.right, 1e-9);
                    EXPECT_NEAR(e.top, rc.top, 1e-9);
                }
            }
        }
    }
}
