// Sheet numbers in both standards, sheet sizes, adjoining sheets and degree
// texts.
#include "MarginFixture.h"

#include <cmath>

using tvtest::Gbk;
using tvtest::MarginAccess;
using tvtest::MarginSource;

namespace {

// Bounds are listed as left, bottom, right, top, while the CRect2D constructor takes left, top,
// right, bottom. The default tolerance fits tables rounded to six decimals: 39.895833 stands for
// 39.8958333..., a difference of about 3e-7.
void ExpectBounds(const CRect2D& rc, double l, double b, double r, double t, double tol = 1e-6)
{
    EXPECT_NEAR(l, rc.left, tol);
    EXPECT_NEAR(b, rc.bottom, tol);
    EXPECT_NEAR(r, rc.right, tol);
    EXPECT_NEAR(t, rc.top, tol);
}

}  // namespace

TEST(MapMarginNumber, SheetSizesAndScaleLetters)
{
    struct Row {
        long scale;
        double w, h;
        const char* letter;
    };
    // Sizes are in degrees, width first. A 1:100 000 sheet is a twelfth of the 6 by 4 degree sheet
    // each way (6 / 12 = 0.5, 4 / 12 = 1/3), and a 1:10 000 sheet is an eighth of that. 1:20 000
    // belongs to no series, so it has size zero and no letter.
    const Row rows[] = {
        {1000000, 6, 4, ""},        {500000, 3, 2, "B"},          {250000, 1.5, 1, "C"},
        {100000, 0.5, 1.0 / 3, "D"}, {50000, 0.25, 1.0 / 6, "E"},  {25000, 0.125, 1.0 / 12, "F"},
        {10000, 0.0625, 1.0 / 24, "G"}, {5000, 0.03125, 1.0 / 48, "H"}, {20000, 0, 0, ""},
    };
    CTvMapMargin m;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scale);
        const CSize2D s = m.GetBreadthSize(r.scale);
        // The comparison is exact, so sizes such as 1/3 and 1/12 must come out as the same doubles
        // and not as rounded decimals.
        EXPECT_EQ(r.w, s.cx);
        EXPECT_EQ(r.h, s.cy);
        EXPECT_EQ(CString(r.letter), MarginAccess::ScaleFlag(m, r.scale));
        // 1:1 000 000 has a size but no letter, because its numbers end after the column ("J50").
        // The way back from letter to scale exists only for rows with a letter.
        if (*r.letter) {
            EXPECT_EQ(r.scale, MarginAccess::ScaleFromFlag(m, r.letter[0]));
        }
    }
    // Zero means that no scale belongs to the letter. The lookup itself accepts capitals only,
    // although ParseBreadthName also reads numbers in lower case, such as "j50".
    EXPECT_EQ(0, MarginAccess::ScaleFromFlag(m, 'A'));
    EXPECT_EQ(0, MarginAccess::ScaleFromFlag(m, 'e'));
}

TEST(MapMarginNumber, NumbersOfBothStandardsNameTheSameSheet)
{
    struct Case {
        const char* input;  // UTF-8
        long scale;
        double l, b, r, t;
        const char* oldName;
        const char* newName;
    };
    // Trace of J-50-5-(24)-A: row J is 36 to 40 N and column 50 is 114 to 120 E. Sheet 5 of 12 by
    // 12 starts at 116 E, top 40. Part 24 of 8 by 8 is row 3, column 8: left 116 + 7 * 0.0625 =
    // 116.4375, top 40 - 2/24 = 39.916667. A is its north-west quarter. In the new standard that
    // is row 5, column 79 counted in 1:5000 sheets from the corner (114, 40).
    const Case cases[] = {
        {"j-50-5-(24)-a", 5000, 116.4375, 39.895833, 116.46875, 39.916667, "J-50-5-(24)-A", "J50 H 005079"},
        {u8"J-50-5-(24)-甲", 5000, 116.4375, 39.895833, 116.46875, 39.916667, "J-50-5-(24)-A", "J50 H 005079"},
        {"J - 50 - 5 - (24) - A", 5000, 116.4375, 39.895833, 116.46875, 39.916667, "J-50-5-(24)-A",
         "J50 H 005079"},
        {"J50H005079", 5000, 116.4375, 39.895833, 116.46875, 39.916667, "J-50-5-(24)-A", "J50 H 005079"},
        {"J50D001001", 100000, 114, 39.666667, 114.5, 40, "J-50-1", "J50 D 001001"},
        {"J50 D 001001", 100000, 114, 39.666667, 114.5, 40, "J-50-1", "J50 D 001001"},
        {"J-50", 1000000, 114, 36, 120, 40, "J-50", "J50"},
        {"j50", 1000000, 114, 36, 120, 40, "J-50", "J50"},
        {"10-50", 1000000, 114, 36, 120, 40, "J-50", "J50"},
        {u8"J-50-丁", 500000, 117, 36, 120, 38, "J-50-D", "J50 B 002002"},
        {"J-50-[3]", 250000, 117, 39, 118.5, 40, "J-50-[3]", "J50 C 001003"},
        {"J-50-5", 100000, 116, 39.666667, 116.5, 40, "J-50-5", "J50 D 001005"},
        {"J-50-5-B", 50000, 116.25, 39.833333, 116.5, 40, "J-50-5-B", "J50 E 001010"},
        {"J-50-5-B-4", 25000, 116.375, 39.833333, 116.5, 39.916667, "J-50-5-B-4", "J50 F 002020"},
        {u8"J-50-5-乙-4", 25000, 116.375, 39.833333, 116.5, 39.916667, "J-50-5-B-4", "J50 F 002020"},
        {"J-50-5-(24)", 10000, 116.4375, 39.875, 116.5, 39.916667, "J-50-5-(24)", "J50 G 003040"},
        {"J-50-144-(64)-D", 5000, 119.96875, 36, 120, 36.020833, "J-50-144-(64)-D", "J50 H 192192"},
        // Digits after the number are ignored.
        {"J-50-5X", 100000, 116, 39.666667, 116.5, 40, "J-50-5", "J50 D 001005"},
        // A row outside the 1:1 000 000 sheet in the new standard names the
        // sheet beyond it.
        {"J50D000001", 100000, 114, 40, 114.5, 40.333333, "K-50-133", "K50 D 012001"},
    };
    MarginSource src(tvtest::Geographic(4214));
    for (const Case& c : cases) {
        // Each input is read under both settings. The argument does not say how the input is
        // written; it only selects the standard in which GetBreadthName returns the number
        // afterwards.
        for (int standard = 0; standard < 2; ++standard) {
            SCOPED_TRACE(std::string(c.input) + (standard ? " new" : " old"));
            CTvMapMargin m;
            ASSERT_EQ(1, m.ParseBreadthName(src.Get(), Gbk(c.input), standard));
            EXPECT_EQ(c.scale, m.GetScaleType());
            ExpectBounds(m.GetMapBounds(), c.l, c.b, c.r, c.t);
            EXPECT_EQ(CString(standard ? c.newName : c.oldName), m.GetBreadthName());
            EXPECT_EQ(standard, m.IsNewStandard());
            // 4095 has all twelve show bits set. A new object starts that way, so reading a number
            // must not clear any of them.
            EXPECT_EQ(4095u, MarginAccess::ShowFlags(m));
        }
    }
}

TEST(MapMarginNumber, UnreadableNumbersAreRefusedWithoutChange)
{
    // Many entries sit one step past a limit: parts [16] and (64), sheet 144, column 60, row V.
    // "J-50-5-X" is refused although "J-50-5X" is read, because a separator announces a further
    // part that must then be valid. New-standard numbers need exactly six digits after the scale
    // letter.
    const char* const refused[] = {
        "J-50-[0]", "J-50-[17]", "J-50-145", "J-50-5-(65)", "J-50-5-A-5", "J-50-5-(0)", "J-50-0",
        "J", "", "  ", "-J-50", "J-", "J--", "W-50", "J-61", "J-0", "23-50", "J-50-E", "J-50-[3", "J-50-5-X",
        "J-50-5-A-X", "J-50-5-(24)-E", "J-50-5-(24)-1", "J-50-A-1", "J50X001001", "W50", "J61", "J00",
        "J50D00100", "J50D0010011",
    };
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    // The object starts with a known sheet in the new standard. The calls below pass standard 0,
    // so a refusal that still stored its argument would show up in IsNewStandard.
    ASSERT_EQ(1, m.MakeDefault(src.Get(), 50000, 1));
    for (const char* s : refused) {
        SCOPED_TRACE(s);
        EXPECT_EQ(0, m.ParseBreadthName(src.Get(), s, 0));
        EXPECT_EQ(50000, m.GetScaleType());
        EXPECT_EQ(CString("I48 E 024001"), m.GetBreadthName());
        EXPECT_EQ(1, m.IsNewStandard());
    }
    // A sheet that reads but fails the bounds test keeps the parsed scale
    // and bounds: column 1 begins at 180 W.
    EXPECT_EQ(0, m.ParseBreadthName(src.Get(), "J-1-1", 0));
    // A result of 0 is therefore no promise that nothing changed: the scale has gone from 50 000
    // to 100 000 while the number still names the former sheet. Callers that need the old state
    // must keep a copy.
    EXPECT_EQ(100000, m.GetScaleType());
    EXPECT_EQ(-180.0, m.GetMapBounds().left);
    EXPECT_EQ(CString("I48 E 024001"), m.GetBreadthName());
}

TEST(MapMarginNumber, PositionsGiveTheNumberOfTheirSheet)
{
    CTvMapMargin m;
    m.SetScaleType(1000000);
    // NameFromPos takes scale and standard from the object. Column: floor(116.2 / 6) + 31 = 50.
    // Row: floor(39.9 / 4) + 1 = 10, the letter J.
    EXPECT_EQ(CString("J50"), MarginAccess::NameFromPos(m, 116.2, 39.9));
    EXPECT_EQ(CString(""), MarginAccess::NameFromPos(m, 116.2, 88.5));
    EXPECT_EQ(CString(""), MarginAccess::NameFromPos(m, 116.2, -0.5));
    // West of Greenwich the division must round down and not towards zero: floor(-170 / 6) = -29,
    // and -29 + 31 = 2. The new standard pads the column to two digits, the old one below writes
    // "J-2".
    EXPECT_EQ(CString("J02"), MarginAccess::NameFromPos(m, -170, 39.9));
    // 190 degrees east is 170 degrees west.
    EXPECT_EQ(CString("J02"), MarginAccess::NameFromPos(m, 190, 39.9));
    // An edge belongs to the sheet to its north and east.
    EXPECT_EQ(CString("K51"), MarginAccess::NameFromPos(m, 120, 40));
    m.SetNewStandard(0);
    EXPECT_EQ(CString("J-50"), MarginAccess::NameFromPos(m, 116.2, 39.9));
    EXPECT_EQ(CString("J-2"), MarginAccess::NameFromPos(m, 190, 39.9));

    m.SetScaleType(50000);
    EXPECT_EQ(MarginAccess::NameFromPos(m, -170, 39.9), MarginAccess::NameFromPos(m, 190, 39.9));
    // Column 2 starts at 174 W. From there to 170 W are eight widths of 0.5 degrees, so the
    // position falls in sheet 9 of the top row. Latitude 39.9 lies above 39.8333, which selects
    // the northern quarter A.
    EXPECT_EQ(CString("J-2-9-A"), MarginAccess::NameFromPos(m, 190, 39.9));
    m.SetNewStandard(1);
    EXPECT_EQ(CString("J02 E 001017"), MarginAccess::NameFromPos(m, 190, 39.9));
    // New-standard numbers of the first columns keep two digits and read back.
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin back;
    ASSERT_EQ(1, back.ParseBreadthName(src.Get(), "J02E001001", 1));
    EXPECT_EQ(CString("J02 E 001001"), back.GetBreadthName());
    ExpectBounds(back.GetMapBounds(), -174, 39.833333, -173.75, 40);
}

TEST(MapMarginNumber, TheHighestRowsReadBack)
{
    MarginSource src(tvtest::Geographic(4214));
    // Row V (84 to 88 degrees), by letter in both standards and by number in
    // the old one.
    for (const char* s : {"V50", "V-50", "22-50", "v50"}) {
        SCOPED_TRACE(s);
        CTvMapMargin m;
        // The new standard is requested for all four spellings, so each must come back as "V50"
        // whichever way it was written.
        ASSERT_EQ(1, m.ParseBreadthName(src.Get(), s, 1));
        EXPECT_EQ(1000000, m.GetScaleType());
        ExpectBounds(m.GetMapBounds(), 114, 84, 120, 88);
        EXPECT_EQ(CString("V50"), m.GetBreadthName());
    }
    for (const char* s : {"T-50", "20-50", "U50", "T50C004001"}) {
        CTvMapMargin m;
        EXPECT_EQ(1, m.ParseBreadthName(src.Get(), s, 0)) << s;
    }

    // Every position from 76 degrees to just below 88 names a sheet of
    // every series scale that reads back to the sheet holding it.
    const long scales[] = {1000000, 500000, 250000, 100000, 50000, 25000, 10000, 5000};
    // 76, 80 and 84 are south edges of rows and test which side an edge belongs to. The last value
    // lies just below 88, where a rounding error upwards would leave the series.
    const double ys[] = {76.0, 79.99, 80.0, 83.3, 84.0, 86.5, 87.99, 88.0 - 1e-7};
    for (int standard = 0; standard < 2; ++standard) {
        for (long scale : scales) {
            CTvMapMargin m;
            m.SetScaleType(scale);
            m.SetNewStandard(standard);
            for (double y : ys) {
                const double x = 117.3;
                const CString name = MarginAccess::NameFromPos(m, x, y);
                SCOPED_TRACE(testing::Message() << scale << " " << y << " " << name);
                CTvMapMargin back;
                ASSERT_EQ(1, back.ParseBreadthName(src.Get(), name, standard));
                EXPECT_EQ(scale, back.GetScaleType());
                EXPECT_EQ(name, back.GetBreadthName());
                const CRect2D rc = back.GetMapBounds();
                // Longitude 117.3 lies on no sheet edge at these scales, so it is compared
                // strictly. Latitudes such as 80 are sheet edges themselves, and the computed
                // bottom may exceed them by a rounding error, hence the 1e-9.
                EXPECT_TRUE(rc.left <= x && x < rc.right && rc.bottom <= y + 1e-9 && y < rc.top);
            }
            // The 88th parallel is the north edge of the series: nothing
            // lies north of it.
            EXPECT_EQ(CString(""), MarginAccess::NameFromPos(m, 117.3, 88.0));
        }
    }

    // So a sheet of the highest row has no northern neighbours.
    CTvMapMargin m;
    ASSERT_EQ(1, m.ParseBreadthName(src.Get(), "V50B001001", 1));
    CStringArray names;
    m.GetNeighborTableName(names);
    EXPECT_TRUE(names[0].IsEmpty());
    EXPECT_TRUE(names[1].IsEmpty());
    EXPECT_TRUE(names[2].IsEmpty());
    // The names run from north-west to south-east, row by row and without the sheet itself: 0 to 2
    // north, 3 west, 4 east, 5 to 7 south. Index 6 is thus the sheet directly below.
    EXPECT_EQ(CString("V50 B 002001"), names[6]);
}

TEST(MapMarginNumber, LargeScaleNumbersAreTheCornerInKilometres)
{
    struct Case {
        long scale;
        long units;
        double x, y;
        const char* name;
    };
    // Units are the length of one coordinate unit in tenths of a millimetre, so 10000 is a metre.
    // 3810000 * 10000 / 10000000 gives 3810 km. The number has two decimals at 1:500 and one at
    // 1:1000 and 1:2000.
    const Case cases[] = {
        {500, 10000, 3810000, 25500, "3810.00-25.50"},
        {1000, 10000, 3810000, 25500, "3810.0-25.5"},
        {2000, 10000, 3810000, 25500, "3810.0-25.5"},
        {500, 10000000, 3810, 25.5, "3810.00-25.50"},  // a system in kilometres
        {500, 10, 3810000000.0, 25500000, "3810.00-25.50"},  // millimetres
    };
    for (const Case& c : cases) {
        CTvMapMargin m;
        m.SetScaleType(c.scale);
        m.SetPJCoordSys(tvtest::Planar(c.units));
        EXPECT_EQ(CString(c.name), MarginAccess::NameFromPos(m, c.x, c.y)) << c.scale << " " << c.units;
    }
}

TEST(MapMarginNumber, EverySheetOfJ50RoundTripsAtOneTo50000)
{
    MarginSource src(tvtest::Geographic(4214));
    for (int standard = 0; standard < 2; ++standard) {
        CTvMapMargin m;
        m.SetScaleType(50000);
        m.SetNewStandard(standard);
        int count = 0;
        for (int row = 0; row < 24; ++row) {
            for (int col = 0; col < 24; ++col) {
                // The position is the south-west corner of the sheet, with rows counted from the
                // north. Since an edge belongs to the sheet on its north and east, a rounding
                // error in y could select the sheet below; the bounds check would then be off by
                // 1/6 degree.
                const double x = 114 + col * 0.25, y = 40 - (row + 1) / 6.0;
                const CString name = MarginAccess::NameFromPos(m, x, y);
                CTvMapMargin back;
                ASSERT_EQ(1, back.ParseBreadthName(src.Get(), name, standard)) << name;
                ASSERT_EQ(name, back.GetBreadthName());
                ExpectBounds(back.GetMapBounds(), x, y, x + 0.25, y + 1.0 / 6, 1e-9);
                ++count;
            }
        }
        // 6 / 0.25 columns times 4 / (1/6) rows, 24 by 24.
        EXPECT_EQ(576, count);
    }
}

TEST(MapMarginNumber, AdjoiningSheetsSurroundTheSheet)
{
    MarginSource src(tvtest::Geographic(4214));
    CTvMapMargin m;
    ASSERT_EQ(1, m.ParseBreadthName(src.Get(), "J-50-5-B", 0));
    CStringArray names;
    m.GetNeighborTableName(names);
    // J-50-5-B touches the top of row J, so its northern neighbours lie in row K. There sheet 5 of
    // the bottom row has number 11 * 12 + 5 = 137, and its southern quarters are C and D.
    const char* const expected[8] = {"K-50-137-C", "K-50-137-D", "K-50-138-C", "J-50-5-A",
                                     "J-50-6-A",   "J-50-5-C",   "J-50-5-D",   "J-50-6-C"};
    ASSERT_EQ(8, names.GetSize());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(CString(expected[i]), names[i]) << i;

    // On the equator the southern three have no sheet.
    ASSERT_EQ(1, m.ParseBreadthName(src.Get(), "A50E024001", 1));
    m.GetNeighborTableName(names);
    // Row 24 of sheet A50 ends on the equator. The sheet to the north still exists, which shows
    // that only the missing neighbours are left empty.
    EXPECT_EQ(CString("A50 E 023001"), names[1]);
    EXPECT_TRUE(names[5].IsEmpty());
    EXPECT_TRUE(names[6].IsEmpty());
    EXPECT_TRUE(names[7].IsEmpty());

    // Large scales have none.
    m.SetPJCoordSys(tvtest::Planar(10000));
    m.SetScaleType(500);
    // The names need this explicit call after a change of sheet. SetMapStartPos, for one, rewrites
    // the sheet number but leaves them as they are.
    m.FillNeighborTableName();
    m.GetNeighborTableName(names);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(names[i].IsEmpty());
}

TEST(MapMarginNumber, DegreesAsTexts)
{
    struct Case {
        double deg;
        int mark;
        const char* d;  // UTF-8
        const char* m;
        const char* s;
    };
    // With mark 1, minutes and seconds are padded to two digits and carry their signs; with 0 they
    // are bare numbers. 116.03125 gives 0.03125 * 60 = 1.875 minutes, then 0.875 * 60 = 52.5
    // seconds. A minus sign appears only on the degrees.
    const Case cases[] = {
        {-12.5, 1, u8"-12°", u8"30′", u8"00″"},
        {-12.5, 0, "-12", "30", "0"},
        {116.03125, 0, "116", "1", "52.5"},
        {116.03125, 1, u8"116°", u8"01′", u8"52.5″"},
        {116.0625, 1, u8"116°", u8"03′", u8"45″"},
        {116.125, 0, "116", "7", "30"},
        {0.0, 1, u8"0°", u8"00′", u8"00″"},
        // Seconds a rounding error short of 60 carry into the minutes, and
        // 60 minutes into the degrees.
        {39.916666666666664, 0, "39", "55", "0"},
        {1.0 - 1e-12, 0, "1", "0", "0"},
        // Seconds that would print as 60.00 carry too.
        {12.0 + 59.0 / 60 + 59.9999 / 3600, 0, "13", "0", "0"},
        {12.0 + 59.0 / 60 + 59.5 / 3600, 0, "12", "59", "59.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deg);
        CString d, m, s;
        CTvMapMargin::DegreeToDMS(c.deg, d, m, s, c.mark);
        EXPECT_EQ(Gbk(c.d), d);
        EXPECT_EQ(Gbk(c.m), m);
        EXPECT_EQ(Gbk(c.s), s);
    }

    double v = 0;
    // The sign of the degrees applies to the whole angle: -(12 + 30/60) is -12.5, not -11.5.
    CTvMapMargin::DMSToDegree("-12", "30", "0", v);
    EXPECT_DOUBLE_EQ(-12.5, v);
    CTvMapMargin::DMSToDegree("116", "1", "52.5", v);
    EXPECT_DOUBLE_EQ(116.03125, v);
    // The sign has to be taken from the text, since the number 0 would lose it. Empty seconds
    // count as zero.
    CTvMapMargin::DMSToDegree("-0", "30", "", v);
    EXPECT_DOUBLE_EQ(-0.5, v);
    // Texts with degree, minute and second signs, as DegreeToDMS writes them with mark 1, are read
    // as well.
    CTvMapMargin::DMSToDegree(Gbk(u8"116°"), Gbk(u8"03′"), Gbk(u8"45″"), v);
    EXPECT_DOUBLE_EQ(116.0625, v);
}
