#include "StreetFixture.h"

#include <gtest/gtest.h>

using tvtest::Street;
using tvtest::StreetWorld;

namespace {

struct Location {
    int bIntersection = -1;
    long id = 0;
    long score = 0;
    CPoint2D pnt;
    double pct = -1;
    long side = 0;
    long first = 0;
    long second = 0;
};

class GeocodeIntersectionTest : public ::testing::Test {
protected:
    long Add(const char* name, const char* type, CPoint2D a, CPoint2D b, const char* from = "")
    {
        Street s;
        s.name = name;
        s.type = type;
        s.fromLeft = from;
        s.toLeft = *from ? "198" : "";
        return world.AddStreet({a, b}, s);
    }
    Location At(long group, long n) const
    {
        Location l;
        EXPECT_TRUE(g->GetMutchLocation(group, n, l.bIntersection, l.id, l.score, l.pnt, l.pct, l.side, l.first,
                                        l.second));
        return l;
    }
    CString GroupText(long i) const
    {
        CString text;
        CStringArray elements;
        EXPECT_TRUE(g->GetLocationInfo(i, text, elements));
        return text;
    }

    StreetWorld world;
    std::unique_ptr<CTvGeocode> g = world.Geocoder();
};

TEST_F(GeocodeIntersectionTest, CombinedScores)
{
    const struct {
        long a, b, combined;
    } cases[] = {{60, 60, 97}, {50, 50, 78}, {0, 0, 16}, {90, 90, 100}, {100, 100, 100},
                 {-1, 80, 0},  {80, -1, 0},  {0, 100, 53}};
    for (const auto& c : cases)
        EXPECT_EQ(TvGeocodeTestAccess::IntersectionScore(*g, c.a, c.b), c.combined) << c.a << " " << c.b;
}

TEST_F(GeocodeIntersectionTest, SeparatorsGiveOneGroupText)
{
    const long a = Add("A", "ST", CPoint2D(0, 0), CPoint2D(10, 0));
    const long b = Add("B", "ST", CPoint2D(10, 0), CPoint2D(10, 10));
    for (const char* address : {"A ST @ B ST", "A ST | B ST", "A ST & B ST"}) {
        g->RemoveAllCandidate();
        ASSERT_TRUE(g->MatchAddress(address, "Z")) << address;
        ASSERT_EQ(g->GetLocationCount(), 1);
        EXPECT_EQ(GroupText(0), "A ST | B ST , Z") << address;
        ASSERT_EQ(g->GetMutchLocationCount(0), 1);
        const Location l = At(0, 0);
        EXPECT_EQ(l.bIntersection, 1);
        EXPECT_EQ(l.id, -1);
        EXPECT_EQ(l.side, 4);
        EXPECT_EQ(l.pct, 0);
        EXPECT_EQ(l.first, a);
        EXPECT_EQ(l.second, b);
        EXPECT_EQ(l.pnt, CPoint2D(10, 0));
    }
    // The parts keep the spaces next to the separator (none here). "@" is
    // looked for first: the second street " C ST" has no candidate.
    g->RemoveAllCandidate();
    ASSERT_TRUE(g->MatchAddress("A ST|B ST", "Z"));
    EXPECT_EQ(GroupText(0), "A ST|B ST , Z");
    EXPECT_FALSE(g->MatchAddress("A ST & B ST @ C ST", "Z"));
}

TEST_F(GeocodeIntersectionTest, ScoreOfACrossing)
{
    // Street A has ranges: the house number forced to -100 disagrees; B has
    // none and gets no house-number term.
    Add("A", "ST", CPoint2D(0, 0), CPoint2D(10, 0), "100");
    Add("B", "ST", CPoint2D(10, 0), CPoint2D(10, 10));
    ASSERT_TRUE(g->MatchAddress("5 A ST @ 7 B ST", ""));
    // A: every part but the house number agrees (58); B: 87 without it.
    EXPECT_EQ(At(0, 0).score, TvGeocodeTestAccess::IntersectionScore(*g, 58, 87));
}

TEST_F(GeocodeIntersectionTest, PairsBySharedEnds)
{
    const long a = Add("A", "ST", CPoint2D(0, 0), CPoint2D(10, 0));
    // Two segments of B end where A ends, one touches A's start with its
    // end, one lies apart.
    const long b1 = Add("B", "ST", CPoint2D(10, 10), CPoint2D(10, 0));
    const long b2 = Add("B", "ST", CPoint2D(20, 0), CPoint2D(10, 0));
    const long b3 = Add("B", "ST", CPoint2D(0, -5), CPoint2D(0, 0));
    Add("B", "ST", CPoint2D(50, 50), CPoint2D(60, 60));
    ASSERT_TRUE(g->MatchAddress("A ST @ B ST", ""));
    ASSERT_EQ(g->GetMutchLocationCount(0), 3);
    // Equal scores: the pair made later comes first.
    EXPECT_EQ(At(0, 0).second, b3);
    EXPECT_EQ(At(0, 0).pnt, CPoint2D(0, 0));
    EXPECT_EQ(At(0, 1).second, b2);
    EXPECT_EQ(At(0, 1).pnt, CPoint2D(10, 0));
    EXPECT_EQ(At(0, 2).second, b1);
    EXPECT_EQ(At(0, 2).pnt, CPoint2D(10, 0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(At(0, i).first, a);
}

TEST_F(GeocodeIntersectionTest, StreetsThatDoNotMeet)
{
    Add("A", "ST", CPoint2D(0, 0), CPoint2D(10, 0));
    Add("B", "ST", CPoint2D(50, 50), CPoint2D(60, 60));
    EXPECT_TRUE(g->MatchAddress("A ST @ B ST", "Z"));
    EXPECT_EQ(g->GetLocationCount(), 1);
    EXPECT_EQ(g->GetMutchLocationCount(0), 0);

    // A street without candidates: FALSE and no group.
    EXPECT_FALSE(g->MatchAddress("A ST @ QQQ ST", "Z"));
    EXPECT_FALSE(g->MatchAddress("QQQ ST @ A ST", "Z"));
    EXPECT_FALSE(g->MatchAddress("A ST @ !!!", "Z"));
    EXPECT_FALSE(g->MatchAddress("@ A ST", "Z"));
    EXPECT_EQ(g->GetLocationCount(), 1);

    // Without a reference.
    CTvGeocode bare;
    EXPECT_FALSE(bare.MatchAddress("A ST @ B ST", "Z"));
}

TEST_F(GeocodeIntersectionTest, SeparatorBytesInsideDoubleByteCharacters)
{
    Add("MAIN", "ST", CPoint2D(0, 0), CPoint2D(10, 0));
    // 0x81 0x40 and 0x81 0x7C are single characters whose trail bytes are
    // "@" and "|": no crossing, the text is cleaned to MAIN ST.
    for (const char* address : {"\x81\x40 MAIN ST", "\x81\x7C MAIN ST"}) {
        g->RemoveAllCandidate();
        EXPECT_TRUE(g->MatchAddress(address, "")) << address;
        ASSERT_EQ(g->GetLocationCount(), 1);
        EXPECT_EQ(At(0, 0).bIntersection, 0);
    }
}

}  // namespace
