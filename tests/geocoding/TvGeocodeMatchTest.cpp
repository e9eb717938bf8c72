#include "StreetFixture.h"

#include <gtest/gtest.h>

using tvtest::Joined;
using tvtest::QueryLog;
using tvtest::Street;
using tvtest::StreetWorld;

namespace {

struct Location {
    int bIntersection = -1;
    long id = 0;
    long score = 0;
    CPoint2D pnt;
    double pct = 0;
    long side = 0;
    long first = 0;
    long second = 0;
};

class GeocodeMatchTest : public ::testing::Test {
protected:
    // A segment from (0, 0) to (100, 0).
    long Add(const Street& s) { return world.AddStreet({CPoint2D(0, 0), CPoint2D(100, 0)}, s); }
    // The segment with every part agreeing with "150 N MAIN ST" in 2134.
    static Street Main()
    {
        Street s;
        s.fromLeft = "100";
        s.toLeft = "198";
        s.fromRight = "101";
        s.toRight = "199";
        s.preDir = "N";
        s.name = "MAIN";
        s.type = "ST";
        s.leftZone = "02134";  // a candidate in any zone through the empty right zone
        return s;
    }
    Location At(long group, long n) const
    {
        Location l;
        EXPECT_TRUE(g->GetMutchLocation(group, n, l.bIntersection, l.id, l.score, l.pnt, l.pct, l.side, l.first,
                                        l.second));
        return l;
    }
    // The score of the only location of the last group of one match.
    long ScoreOf(const char* address, const char* zone)
    {
        g->RemoveAllCandidate();
        g->MatchAddress(address, zone);
        EXPECT_EQ(g->GetLocationCount(), 1) << address;
        EXPECT_EQ(g->GetMutchLocationCount(0), 1) << address;
        return g->GetMutchLocationCount(0) == 1 ? At(0, 0).score : -1;
    }

    StreetWorld world;
    std::unique_ptr<CTvGeocode> g = world.Geocoder();
};

TEST_F(GeocodeMatchTest, ScoresFromTheWeights)
{
    Add(Main());
    EXPECT_EQ(ScoreOf("150 N MAIN ST", "2134"), 100);
    EXPECT_EQ(ScoreOf("150 N Main Street", "02134"), 100);
    // Every part but the house number (outside both ranges).
    EXPECT_EQ(ScoreOf("500 N MAIN ST", "2134"), 58);
    // No house number while both sides have ranges: no house-number term.
    EXPECT_EQ(ScoreOf("N MAIN ST", "2134"), 87);
}

TEST_F(GeocodeMatchTest, EveryPartDisagreeingScoresZero)
{
    Street s = Main();
    s.preType = "OLD";
    s.name = "MAYN";  // keyed like MAIN
    s.sufDir = "E";
    s.leftZone = "";  // an empty zone makes it a candidate in any zone
    s.rightZone = "99999";
    Add(s);
    EXPECT_EQ(ScoreOf("900 W HWY MAIN AVE S", "2134"), 0);
}

TEST_F(GeocodeMatchTest, HouseNumberRangesAndPlacement)
{
    Street s;
    s.fromLeft = "100";
    s.toLeft = "200";
    s.name = "MAIN";
    Add(s);
    // An address without a house number agrees with a one-sided segment.
    EXPECT_EQ(ScoreOf("MAIN", ""), 100);

    // Address type 1: both ends even, so 151 is refused; 150 lies at 50 %.
    g->RemoveAllCandidate();
    EXPECT_TRUE(g->MatchAddress("151 MAIN", ""));
    Location refused = At(0, 0);
    EXPECT_EQ(refused.side, 0);
    EXPECT_EQ(refused.pct, 0);
    EXPECT_EQ(refused.pnt, CPoint2D(0, 0));
    EXPECT_EQ(refused.score, 58);
    EXPECT_EQ(refused.bIntersection, 0);
    EXPECT_EQ(refused.id, 1);
    EXPECT_TRUE(g->MatchAddress("150 MAIN", ""));
    Location placed = At(1, 0);
    EXPECT_EQ(placed.side, 1);
    EXPECT_DOUBLE_EQ(placed.pct, 50);
    EXPECT_EQ(placed.pnt, CPoint2D(50, 0));

    // No parity test for other address types.
    g->SetAddressType(4);
    EXPECT_TRUE(g->MatchAddress("151 MAIN", ""));
    EXPECT_EQ(At(2, 0).side, 1);
    EXPECT_DOUBLE_EQ(At(2, 0).pct, 51);
}

TEST_F(GeocodeMatchTest, MatchHNTable)
{
    const struct {
        long type, hn, from, to;
        bool ok;
        double pct;
    } cases[] = {
        {1, 151, 100, 200, false, 0}, {1, 150, 100, 200, true, 50},  {1, 150, 200, 100, true, 50},
        {1, 125, 100, 201, true, 25.0 / 101 * 100},                 {1, 99, 100, 200, false, 0},
        {1, 120, 120, 120, true, 50}, {1, 121, 120, 120, false, 0},  {1, -3, -5, -1, true, 50},
        {1, -2, -5, -1, false, 0},    {2, 151, 100, 200, true, 51},  {4, 201, 100, 200, false, 0},
    };
    for (const auto& c : cases) {
        CTvGeocode h;
        h.SetAddressType(c.type);
        double pct = -7;
        EXPECT_EQ(TvGeocodeTestAccess::MatchHN(h, c.hn, c.from, c.to, pct) != 0, c.ok) << c.hn << " " << c.from;
        if (c.ok) {
            EXPECT_NEAR(pct, c.pct, 1e-9) << c.hn;
        }
    }
}

TEST_F(GeocodeMatchTest, EqualEndsPlaceAtTheMiddle)
{
    Street s;
    s.fromRight = "120";
    s.toRight = "120";
    s.name = "MAIN";
    Add(s);
    EXPECT_TRUE(g->MatchAddress("120 MAIN", ""));
    EXPECT_EQ(At(0, 0).side, 2);
    EXPECT_EQ(At(0, 0).pnt, CPoint2D(50, 0));
}

TEST_F(GeocodeMatchTest, EndAndSideOffsets)
{
    Street s;
    s.fromLeft = "100";
    s.toLeft = "200";
    s.name = "MAIN";
    Add(s);
    g->SetAddressType(4);
    g->SetEndOffset(10);
    const struct {
        const char* address;
        double x;
    } cases[] = {{"100 MAIN", 10}, {"200 MAIN", 90}, {"125 MAIN", 30}, {"150 MAIN", 50}, {"175 MAIN", 70}};
    for (const auto& c : cases) {
        g->RemoveAllCandidate();
        ASSERT_TRUE(g->MatchAddress(c.address, ""));
        const Location l = At(0, 0);
        EXPECT_NEAR(l.pnt.x, c.x, 1e-9) << c.address;
        EXPECT_NEAR(l.pnt.y, 0, 1e-9) << c.address;
    }

    // Side offset: left of the direction is positive.
    g->SetEndOffset(0);
    g->SetOffset(10);
    g->RemoveAllCandidate();
    ASSERT_TRUE(g->MatchAddress("150 MAIN", ""));
    EXPECT_EQ(At(0, 0).side, 1);
    EXPECT_NEAR(At(0, 0).pnt.x, 50, 1e-9);
    EXPECT_NEAR(At(0, 0).pnt.y, 10, 1e-9);

    Street r;
    r.fromRight = "1000";
    r.toRight = "1100";
    r.name = "ELM";
    Add(r);
    // The index does not follow the reference: ELM is found once it is
    // rebuilt.
    EXPECT_FALSE(g->MatchAddress("1050 ELM", ""));
    EXPECT_TRUE(g->RemoveIndexDt());
    g->RemoveAllCandidate();
    ASSERT_TRUE(g->MatchAddress("150 MAIN", ""));
    ASSERT_TRUE(g->MatchAddress("1050 ELM", ""));
    EXPECT_EQ(At(1, 0).side, 2);
    EXPECT_NEAR(At(1, 0).pnt.y, -10, 1e-9);

    // Without a side the offset is not used.
    ASSERT_TRUE(g->MatchAddress("5000 ELM", ""));
    EXPECT_EQ(At(2, 0).side, 0);
    EXPECT_NEAR(At(2, 0).pnt.y, 0, 1e-9);
}

TEST_F(GeocodeMatchTest, TheIndexFilterText)
{
    Add(Main());
    ASSERT_TRUE(g->BuildIndex("", 0));
    QueryLog log(world.Source());
    EXPECT_TRUE(g->MatchAddress("150 N MAIN ST", " 02134 "));
    const std::vector<std::string> filters = log.FiltersOn("tv_GeoCode_Index");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0], " ( LeftZipNum = '2134' or RightZipNum = '2134' or  LeftZipNum = '' or RightZipNum = '' ) "
                          " and  StreetNameIndex = 'M500' ");
    // One query on the index, one on the reference.
    EXPECT_EQ(log.Count(), 2);
    EXPECT_EQ(log.FiltersOn("Streets").size(), 1u);
    EXPECT_EQ(g->GetLocationCount(), 1);
    // The index stores the zone with its zeros: a match needs the scoring's
    // own stripping, the filter alone finds it only through an empty zone.
    EXPECT_EQ(At(0, 0).score, 100);
}

TEST_F(GeocodeMatchTest, AZoneWithQuotesMatchesNothingExtra)
{
    Street a = Main();
    a.leftZone = "11111";
    a.rightZone = "11111";
    Add(a);
    a.leftZone = "22222";
    a.rightZone = "22222";
    Add(a);
    ASSERT_TRUE(g->BuildIndex("", 0));
    QueryLog log(world.Source());
    EXPECT_FALSE(g->MatchAddress("150 N MAIN ST", "x' or '1'='1"));
    const std::vector<std::string> filters = log.FiltersOn("tv_GeoCode_Index");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0], " ( LeftZipNum = 'x'' or ''1''=''1' or RightZipNum = 'x'' or ''1''=''1' or  "
                          "LeftZipNum = '' or RightZipNum = '' )  and  StreetNameIndex = 'M500' ");
    EXPECT_EQ(g->GetLocationCount(), 1);
    EXPECT_EQ(g->GetMutchLocationCount(0), 0);
    // A key that begins with a quote (corrected elements) is doubled too.
    CStringArray e;
    for (const char* v : {"150", "N", "", "'MAIN", "ST", ""})
        e.Add(v);
    EXPECT_FALSE(g->ReMatchAddress(e, "11111", -1));
    EXPECT_EQ(log.FiltersOn("tv_GeoCode_Index").back(),
              " ( LeftZipNum = '11111' or RightZipNum = '11111' or  LeftZipNum = '' or RightZipNum = '' ) "
              " and  StreetNameIndex = '''500' ");
    EXPECT_TRUE(g->MatchAddress("150 N MAIN ST", "11111"));
    EXPECT_EQ(g->GetMutchLocationCount(g->GetLocationCount() - 1), 1);
}

TEST_F(GeocodeMatchTest, GroupsAndTheirLocations)
{
    const long first = Add(Main());
    const long second = Add(Main());
    // Built on demand under its own name.
    EXPECT_TRUE(g->MatchAddress("  150 N MAIN ST  ", " 2134 "));
    ASSERT_NE(g->GetIndexDt(), nullptr);
    EXPECT_EQ(g->GetIndexDt()->GetName(), "tv_GeoCode_index");
    EXPECT_EQ(g->GetLocationCount(), 1);
    ASSERT_EQ(g->GetMutchLocationCount(0), 2);
    // Equal scores: the one scored later comes first.
    EXPECT_EQ(At(0, 0).id, second);
    EXPECT_EQ(At(0, 1).id, first);
    CString text;
    CStringArray elements;
    ASSERT_TRUE(g->GetLocationInfo(0, text, elements));
    EXPECT_EQ(text, "150 N MAIN ST , 2134");
    EXPECT_EQ(Joined(elements), "150|N||MAIN|ST|");

    // A lower score goes behind.
    Street worse = Main();
    worse.type = "AVE";
    const long third = Add(worse);
    EXPECT_TRUE(g->RemoveIndexDt());
    EXPECT_TRUE(g->MatchAddress("150 N MAIN ST", "2134"));
    ASSERT_EQ(g->GetMutchLocationCount(1), 3);
    EXPECT_EQ(At(1, 2).id, third);
    EXPECT_LT(At(1, 2).score, At(1, 1).score);

    // Out of range.
    Location l;
    EXPECT_EQ(g->GetMutchLocationCount(2), -1);
    EXPECT_EQ(g->GetMutchLocationCount(-1), -1);
    EXPECT_FALSE(g->GetLocationInfo(2, text, elements));
    EXPECT_FALSE(g->GetMutchLocation(1, 3, l.bIntersection, l.id, l.score, l.pnt, l.pct, l.side, l.first, l.second));
    EXPECT_FALSE(g->GetMutchLocation(5, 0, l.bIntersection, l.id, l.score, l.pnt, l.pct, l.side, l.first, l.second));

    EXPECT_TRUE(g->RemoveAllCandidate());
    EXPECT_EQ(g->GetLocationCount(), 0);
}

TEST_F(GeocodeMatchTest, AddressesThatGiveNoGroup)
{
    Add(Main());
    EXPECT_FALSE(g->MatchAddress("", "2134"));
    // Nothing left after cleaning: punctuation, or double-byte text whose
    // trail bytes look like letters.
    for (const char* address : {"!!! ...", "北京", "\x81\x41\x81\x42"}) {
        EXPECT_FALSE(g->MatchAddress(address, "2134")) << address;
        EXPECT_EQ(g->GetLocationCount(), 0) << address;
    }
    // No classification set: the standardisation fails.
    CTvGeocode bare;
    bare.SetDatasetReference(world.streets);
    EXPECT_FALSE(bare.MatchAddress("150 N MAIN ST", "2134"));
    EXPECT_EQ(bare.GetLocationCount(), 0);

    // Without candidates: an empty group.
    EXPECT_FALSE(g->MatchAddress("150 N ELM ST", "2134"));
    EXPECT_EQ(g->GetLocationCount(), 1);
    EXPECT_EQ(g->GetMutchLocationCount(0), 0);
}

TEST_F(GeocodeMatchTest, SpecialHouseNumbers)
{
    Street s;
    s.fromLeft = "10";
    s.toLeft = "20";
    s.fromRight = "31";
    s.toRight = "41";
    s.name = "MAIN";
    s.type = "ST";
    Add(s);
    g->SetAddressType(2);
    ASSERT_TRUE(g->MatchAddress("12-34 MAIN ST", ""));
    CString text;
    CStringArray elements;
    g->GetLocationInfo(0, text, elements);
    EXPECT_EQ(elements[0], "12-34");
    EXPECT_EQ(At(0, 0).side, 1);  // tested as 12
    EXPECT_DOUBLE_EQ(At(0, 0).pct, 20);

    ASSERT_TRUE(g->MatchAddress("N12W345 MAIN ST", ""));
    g->GetLocationInfo(1, text, elements);
    EXPECT_EQ(elements[0], "N12W345");
    EXPECT_EQ(At(1, 0).side, 0);  // tested as 0

    const struct {
        long type;
        const char* address;
        const char* hn;
        const char* out;
    } cases[] = {{2, "12-34 MAIN", "1234", "12-34"},  {2, "N12W345 MAIN", "12345", "N12W345"},
                 {2, "12-34 MAIN", "12", "12-"},      {2, "1-2 MAIN", "1234", "1-234"},
                 {3, "  A1 MAIN  ", " 9 ", "A9"},     {2, "MAIN", "12", "12"},
                 {1, "12-34 MAIN", "1234", "1234"},   {4, "12-34 MAIN", "1234", "1234"},
                 {2, "北1 MAIN", "7", "北7"}};
    for (const auto& c : cases) {
        CTvGeocode h;
        h.SetAddressType(c.type);
        CString address(c.address);
        CString hn(c.hn);
        h.GetUSSpecialHN(address, hn);
        EXPECT_EQ(hn, c.out) << c.address;
    }
}

TEST_F(GeocodeMatchTest, NormalizedScores)
{
    const double hi = TvGeocodeTestAccess::MaxSum(*g);
    const double lo = TvGeocodeTestAccess::MinSum(*g);
    EXPECT_EQ(TvGeocodeTestAccess::Normalize(*g, hi + 1), 100);
    EXPECT_EQ(TvGeocodeTestAccess::Normalize(*g, hi), 100);
    EXPECT_EQ(TvGeocodeTestAccess::Normalize(*g, lo), 0);
    EXPECT_EQ(TvGeocodeTestAccess::Normalize(*g, lo - 1), 0);
    EXPECT_EQ(TvGeocodeTestAccess::Normalize(*g, (hi + lo) / 2), 50);
}

TEST_F(GeocodeMatchTest, AReferenceWithoutTheLinkedFieldsFails)
{
    CDatasetVector* lm = world.Source()->CreateDatasetVector("Measured", CElemDatasetInfo::LineM, 0,
                                                              CRect2D(0, 100, 100, 0));
    ASSERT_NE(lm, nullptr);
    ASSERT_TRUE(g->SetDatasetReference(lm));
    // Without the linked fields the index cannot be built.
    EXPECT_FALSE(g->MatchAddress("150 MAIN", ""));
}

}  // namespace
