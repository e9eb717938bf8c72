// Symbols and their strokes: what each Make call keeps, and the symbol's
// ownership of the strokes it takes over.
#include "tvsymlib/tvsymlib.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST(TvSymbol, StrokesKeepWhatTheyWereMadeOf)
{
    const CPoint2D pts[3] = {CPoint2D(0, 0), CPoint2D(0.5, 1), CPoint2D(1, 0)};
    // A new stroke has no kind and a null point array until a Make call succeeds. The same stroke
    // is then reused for each kind, so every call must replace what the one before left.
    CTvSymStroke s;
    EXPECT_EQ(CTvSymStroke::None, s.GetKind());
    EXPECT_EQ(nullptr, s.GetPoints());

    ASSERT_TRUE(s.MakeStroke_Point(CPoint2D(0.5, 0.5), 1, 0, 0));
    EXPECT_EQ(CTvSymStroke::Point, s.GetKind());
    EXPECT_EQ(1, s.GetPointCount());
    // The values keep the order of the arguments after the geometry, here 1, 0, 0 at indexes 0 to
    // 2.
    EXPECT_EQ((std::vector<long>{1, 0, 0}), (std::vector<long>{s.GetValue(0), s.GetValue(1), s.GetValue(2)}));

    ASSERT_TRUE(s.MakeStroke_PolyLine(pts, 3, 0, 1, 0, 0));
    EXPECT_EQ(CTvSymStroke::PolyLine, s.GetKind());
    EXPECT_EQ(3, s.GetPointCount());
    EXPECT_EQ(0.5, s.GetPoints()[1].x);
    EXPECT_EQ(4, s.GetValueCount());
    EXPECT_EQ(1, s.GetValue(1));

    ASSERT_TRUE(s.MakeStroke_Polygon(pts, 3, 0, 1, 0, 0, 0, 0, 16777215));
    EXPECT_EQ(CTvSymStroke::Polygon, s.GetKind());
    // Seven values follow the point count, so the last argument, 16777215, sits at index 6.
    EXPECT_EQ(7, s.GetValueCount());
    EXPECT_EQ(16777215, s.GetValue(6));

    ASSERT_TRUE(s.MakeStroke_Text(CPoint2D(0.1, 0.2), CPoint2D(0.3, 0.4), "ab", 0, 0xFF));
    EXPECT_EQ(CTvSymStroke::Text, s.GetKind());
    EXPECT_EQ(CString("ab"), s.GetText());
    // Both positions are kept as points, and the values start after the string, which puts 0xFF at
    // index 1.
    EXPECT_EQ(2, s.GetPointCount());
    EXPECT_EQ(0xFF, s.GetValue(1));

    ASSERT_TRUE(s.MakeStroke_Ellipse(CPoint2D(0, 0), CPoint2D(1, 1), 0, 1, 0, 0, 0, 0, 16777215));
    EXPECT_EQ(CTvSymStroke::Ellipse, s.GetKind());
    // The text of the stroke made before must not survive in a kind that has none.
    EXPECT_TRUE(s.GetText().IsEmpty());

    ASSERT_TRUE(s.MakeStrokeStroke_Arc(pts[0], pts[1], pts[2], pts[0], 0, 1, 0, 0));
    EXPECT_EQ(CTvSymStroke::Arc, s.GetKind());
    EXPECT_EQ(4, s.GetPointCount());
    // An arc has four values, at indexes 0 to 3. An index on either side of that range gives 0 and
    // does not fail.
    EXPECT_EQ(0, s.GetValue(-1));
    EXPECT_EQ(0, s.GetValue(4));

    // Refused: no points, and coordinates that are not numbers; the stroke
    // keeps what it held.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only the second point is bad, so checking the first one alone would not be enough.
    const CPoint2D bad[2] = {CPoint2D(0, 0), CPoint2D(nan, 1)};
    EXPECT_FALSE(s.MakeStroke_PolyLine(nullptr, 3, 0, 1, 0, 0));
    EXPECT_FALSE(s.MakeStroke_PolyLine(pts, 0, 0, 1, 0, 0));
    EXPECT_FALSE(s.MakeStroke_Polygon(bad, 2, 0, 1, 0, 0, 0, 0, 0));
    EXPECT_FALSE(s.MakeStroke_Point(CPoint2D(nan, 0), 1, 0, 0));
    EXPECT_EQ(CTvSymStroke::Arc, s.GetKind());
}

TEST(TvSymbol, TheSymbolOwnsItsStrokes)
{
    CTvSymbol symbol;
    EXPECT_FALSE(symbol.ImportStroke(nullptr));
    for (int i = 0; i < 3; ++i) {
        // The symbol takes the stroke over once ImportStroke succeeds, so the test never deletes
        // it. The three points lie at x = 0, 0.5 and 1.
        CTvSymStroke* s = new CTvSymStroke;
        ASSERT_TRUE(s->MakeStroke_Point(CPoint2D(i / 2.0, 0), 1, 0, 0));
        EXPECT_TRUE(symbol.ImportStroke(s));
    }
    EXPECT_EQ(3, symbol.GetStrokeCount());
    EXPECT_EQ(1.0, symbol.GetStroke(2)->GetPoints()[0].x);
    EXPECT_EQ(nullptr, symbol.GetStroke(3));
    EXPECT_EQ(nullptr, symbol.GetStroke(-1));

    // Copying a symbol copies its strokes. Emptying the original afterwards would otherwise leave
    // the copy with strokes that are gone.
    CTvSymbol copy(symbol);
    symbol.RemoveAll();
    EXPECT_EQ(0, symbol.GetStrokeCount());
    ASSERT_EQ(3, copy.GetStrokeCount());
    EXPECT_EQ(0.5, copy.GetStroke(1)->GetPoints()[0].x);
    symbol = copy;
    EXPECT_EQ(3, symbol.GetStrokeCount());
    // Equal content at different addresses: if both symbols held the same stroke, each would free
    // it when destroyed.
    EXPECT_NE(copy.GetStroke(0), symbol.GetStroke(0));
}
