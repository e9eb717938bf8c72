/*
 * Checks CGeoText: its style, its sub-texts, the bounds worked out from them, and changes by guide
 * line, conversion and offset. The Text helper builds a one-part text with a fixed style, and each
 * test varies only what it needs. Bounds follow from the character cells, the alignment and the
 * angle, so a change to any of these or to an anchor must show in them. The last test writes a
 * text to bytes and reads it back.
 */
#include "GeomTestUtil.h"

namespace {

// Fills in the arguments the tests do not vary, among them bold on and a white background. The
// angle is in tenths of a degree. A refusal is only reported, because an ASSERT cannot be used in
// a function that returns a value.
CGeoText Text(const CPoint2D& at, const CString& s, double w, double h, UINT align, long angle = 0)
{
    CGeoText t;
    EXPECT_TRUE(t.MakeText(at, s, w, h, 0x0000FF, "宋体", angle, align, 1, 0, 0, 0, 0, 0, 0xFFFFFF, 0));
    return t;
}

void ExpectRect(const CRect2D& want, const CRect2D& got)
{
    EXPECT_NEAR(want.left, got.left, 1e-9);
    EXPECT_NEAR(want.top, got.top, 1e-9);
    EXPECT_NEAR(want.right, got.right, 1e-9);
    EXPECT_NEAR(want.bottom, got.bottom, 1e-9);
}

}  // namespace

TEST(GeoText, MakeTextStoresTheStyleAndOneSubText)
{
    const CGeoText t = Text(CPoint2D(1, 2), "abc", 0, 5, 6);
    EXPECT_EQ(CTvElement::GeoText, t.GetType());
    EXPECT_EQ(0, t.GetDimension());
    EXPECT_EQ(CPoint2D(1, 2), t.GetAnchorPoint());
    ASSERT_NE(nullptr, t.GetTextHeader());
    EXPECT_EQ(1, t.GetTextHeader()->GetSubTextCount());
    EXPECT_EQ(6u, t.GetTextHeader()->GetAlign());
    EXPECT_DOUBLE_EQ(5.0, t.GetTextHeader()->GetFontHeight());
    EXPECT_EQ(0x0000FFu, t.GetTextHeader()->GetColor());
    EXPECT_EQ(CString("宋体"), t.GetFontName());
    CTvTextStyle st;
    t.GetTextStyle(st);
    EXPECT_TRUE(st.IsBold());
    EXPECT_FALSE(st.IsItalic());
    EXPECT_EQ(0xFFFFFFu, st.GetBackColor());
    CPoint2D p;
    long v = -1;
    CString s;
    ASSERT_TRUE(t.GetSubText(0, p, v, s));
    EXPECT_EQ(CString("abc"), s);
    EXPECT_EQ(0, v);
    EXPECT_FALSE(t.GetSubText(1, p, v, s));
}

// Refused in turn are a zero height, a negative width, an alignment above 8 and an anchor that is
// not a number. A width of 0 is allowed. The text must still read "keep" afterwards, so the
// arguments have to be checked before anything is stored.
TEST(GeoText, MakeTextRefusesBadSizesAndAlignment)
{
    CGeoText t = Text(CPoint2D(0, 0), "keep", 0, 1, 0);
    EXPECT_FALSE(t.MakeText(CPoint2D(0, 0), "x", 0, 0, 0, "", 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(t.MakeText(CPoint2D(0, 0), "x", -1, 1, 0, "", 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(t.MakeText(CPoint2D(0, 0), "x", 0, 1, 0, "", 0, 9, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(t.MakeText(CPoint2D(std::nan(""), 0), "x", 0, 1, 0, "", 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(CString("keep"), t.GetText());
    // An empty string is a valid text.
    EXPECT_TRUE(t.MakeText(CPoint2D(0, 0), "", 0, 1, 0, "", 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(t.IsValid());
    EXPECT_EQ(nullptr, CGeoText().GetTextHeader());
}

TEST(GeoText, BoundsPlaceTheAnchorByTheAlignment)
{
    // "abcd": four half cells of a 2-high text, so 4 wide.
    const CRect2D want[9] = {
        CRect2D(10, 20, 14, 18), CRect2D(8, 20, 12, 18), CRect2D(6, 20, 10, 18),
        CRect2D(10, 21, 14, 19), CRect2D(8, 21, 12, 19), CRect2D(6, 21, 10, 19),
        CRect2D(10, 22, 14, 20), CRect2D(8, 22, 12, 20), CRect2D(6, 22, 10, 20),
    };
    // The alignment a splits into a % 3 for left, centre, right and a / 3 for top, middle, bottom.
    // For a = 5 the anchor (10, 20) is at the right and half way up, so x runs from 6 to 10 and y
    // from 19 to 21.
    for (UINT a = 0; a < 9; ++a) {
        SCOPED_TRACE(a);
        ExpectRect(want[a], Text(CPoint2D(10, 20), "abcd", 0, 2, a).GetBounds());
    }
}

// A width other than 0 sets the cell directly instead of having it follow from the height.
TEST(GeoText, DoubleByteCharactersTakeAFullCell)
{
    // Two Chinese characters and one letter with a cell of 3: 2 x 3 + 1.5.
    const CGeoText t = Text(CPoint2D(0, 0), "北京a", 3, 2, 0);
    EXPECT_NEAR(7.5, t.GetBounds().Width(), 1e-9);
    EXPECT_NEAR(2.0, t.GetBounds().Height(), 1e-9);
}

TEST(GeoText, BoundsTurnWithTheAngle)
{
    // Top-left anchored, turned by 90 degrees: the text runs up from the anchor.
    const CGeoText t = Text(CPoint2D(0, 0), "abcd", 0, 2, 0, 900);
    // Unturned, the text covers x from 0 to 4 and y from -2 to 0. A quarter turn to the left maps
    // (x, y) to (-y, x), which gives x from 0 to 2 and y from 0 to 4.
    ExpectRect(CRect2D(0, 4, 2, 0), t.GetBounds());
}

TEST(GeoText, SubTextsAndStyle)
{
    CGeoText t = Text(CPoint2D(0, 0), "a", 0, 1, 0);
    // A text that was not made yet has no style header to share, so a sub-text cannot be added.
    EXPECT_FALSE(CGeoText().AddSubText(CPoint2D(0, 0), "x"));
    ASSERT_TRUE(t.AddSubText(CPoint2D(10, 0), "b", 7));
    EXPECT_EQ(2, t.GetSubTextCount());
    EXPECT_EQ(2, t.GetTextHeader()->GetSubTextCount());
    EXPECT_EQ(CString("ab"), t.GetText());
    // The second part starts at x = 10 and its one letter takes half a cell of height 1, hence
    // 10.5.
    EXPECT_NEAR(10.5, t.GetBounds().right, 1e-9);

    CTvTextStyle st;
    t.GetTextStyle(st);
    st.SetFixedSize(1);
    st.SetOpaque(1);
    ASSERT_TRUE(t.SetTextStyle(st));
    CTvTextStyle back;
    t.GetTextStyle(back);
    EXPECT_TRUE(back.IsFixedSize());
    EXPECT_TRUE(back.IsOpaque());
    st.SetFontHeight(0);
    EXPECT_FALSE(t.SetTextStyle(st));
    ASSERT_TRUE(t.SetAlign(4));
    EXPECT_EQ(4u, t.GetAlign());
    EXPECT_FALSE(t.SetAlign(12));
}

// The guide is 10 long and three characters leave two gaps, so they stand 5 apart with the first
// and last on its ends. The split goes by character, not by byte. A single character has no gap to
// divide by and goes to the start; the last argument becomes its angle. An empty text or a guide
// without length fails.
TEST(GeoText, ReShapeSpreadsTheCharactersAlongTheGuide)
{
    CGeoText t = Text(CPoint2D(0, 0), "北京市", 0, 1, 8);
    const CGeoLine guide = geomtest::Line("LINESTRING (0 10, 0 0)");
    ASSERT_TRUE(t.ReShape(guide, 1, 0));
    ASSERT_EQ(3, t.GetSubTextCount());
    const CPoint2D want[3] = {{0, 10}, {0, 5}, {0, 0}};
    const char* chars[3] = {"北", "京", "市"};
    for (long i = 0; i < 3; ++i) {
        CPoint2D p;
        long v;
        CString s;
        ASSERT_TRUE(t.GetSubText(i, p, v, s));
        EXPECT_EQ(want[i], p);
        EXPECT_EQ(CString(chars[i]), s);
    }
    CGeoText one = Text(CPoint2D(0, 0), "x", 0, 1, 0);
    ASSERT_TRUE(one.ReShape(guide, 1, 450));
    EXPECT_EQ(CPoint2D(0, 10), one.GetAnchorPoint());
    CTvTextStyle st;
    one.GetTextStyle(st);
    EXPECT_EQ(450, st.GetAngle());

    CGeoText empty = Text(CPoint2D(0, 0), "", 0, 1, 0);
    EXPECT_FALSE(empty.ReShape(guide, 1, 0));
    EXPECT_FALSE(t.ReShape(geomtest::Line("LINESTRING (1 1, 1 1)"), 1, 0));
}

// The width takes the factor in x, 2 x 2 = 4, and the height the factor in y, 3 x 4 = 12. The
// anchors of all sub-texts pass through the function too, so (5, 1) becomes (10, 4).
TEST(GeoText, ConversionMovesAnchorsAndScalesSizes)
{
    CGeoText t = Text(CPoint2D(1, 1), "ab", 2, 3, 0);
    t.AddSubText(CPoint2D(5, 1), "c");
    // Twice as wide, four times as high.
    ASSERT_TRUE(tv::TransformGeometry(t, [](CPoint2D* p, long n) {
        for (long i = 0; i < n; ++i) {
            p[i].x *= 2;
            p[i].y *= 4;
        }
        return TRUE;
    }));
    EXPECT_EQ(CPoint2D(2, 4), t.GetAnchorPoint());
    EXPECT_DOUBLE_EQ(12.0, t.GetTextHeader()->GetFontHeight());
    EXPECT_DOUBLE_EQ(4.0, t.GetTextHeader()->GetFontWidth());
    CPoint2D p;
    long v;
    CString s;
    t.GetSubText(1, p, v, s);
    EXPECT_EQ(CPoint2D(10, 4), p);
}

TEST(GeoText, OffsetMovesTheBoundsToo)
{
    CGeoText t = Text(CPoint2D(0, 0), "abcd", 0, 2, 0);
    const CRect2D before = t.GetBounds();
    // The text is 4 wide, so it moves by -4 x 1.25 = -5. Anchor and bounds must shift together.
    ASSERT_TRUE(t.Offset(-before.Width() * 1.25, 0));
    EXPECT_NEAR(-5.0, t.GetAnchorPoint().x, 1e-12);
    EXPECT_NEAR(before.left - 5.0, t.GetBounds().left, 1e-12);
}

TEST(GeoText, StoredFormKeepsStyleAndSubTexts)
{
    CGeoText t = Text(CPoint2D(1, 2), "北京", 0, 5, 7, 300);
    t.AddSubText(CPoint2D(3, 4), "x", 9);
    CTvTextStyle st;
    t.GetTextStyle(st);
    // Fixed size is set afterwards because the helper leaves it off; otherwise losing this flag in
    // the stored form would go unnoticed.
    st.SetFixedSize(1);
    t.SetTextStyle(st);
    std::vector<BYTE> bytes(static_cast<size_t>(t.GetSize()));
    ASSERT_TRUE(t.GetData(bytes.data(), static_cast<long>(bytes.size())));
    CGeoText back;
    ASSERT_TRUE(back.SetData(bytes.data(), static_cast<long>(bytes.size())));
    CTvTextStyle a, b;
    t.GetTextStyle(a);
    back.GetTextStyle(b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(CString("北京x"), back.GetText());
    EXPECT_EQ(t.GetBounds(), back.GetBounds());
}
