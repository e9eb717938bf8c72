#include "StreetFixture.h"

#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

using tvtest::Street;
using tvtest::StreetWorld;

namespace {

struct Candidates {
    std::vector<std::string> ids, addresses, zones;
    std::vector<long> scores;
    std::vector<double> distances;
};

class GeocodeReverseTest : public ::testing::Test {
protected:
    // A segment from (0, 0) to (100, 0) with a left range.
    long AddLeft(const char* from, const char* to, double y = 0)
    {
        Street s;
        s.fromLeft = from;
        s.toLeft = to;
        s.fromRight = "1";
        s.toRight = "99";
        s.preDir = "N";
        s.name = "MAIN";
        s.type = "ST";
        s.leftZone = "L1";
        s.rightZone = "R1";
        return world.AddStreet({CPoint2D(0, y), CPoint2D(100, y)}, s);
    }
    Candidates Read(long i) const
    {
        CStringArray ids, addresses, zones;
        CArray<long, long> scores;
        CArray<double, double> distances;
        EXPECT_TRUE(g->GetPntLoc(i, ids, addresses, zones, scores, distances));
        Candidates c;
        for (int k = 0; k < ids.GetSize(); ++k) {
            c.ids.push_back(ids[k].GetString());
            c.addresses.push_back(addresses[k].GetString());
            c.zones.push_back(zones[k].GetString());
            c.scores.push_back(scores[k]);
            c.distances.push_back(distances[k]);
        }
        return c;
    }
    Candidates One(double x, double y, double d, long mode)
    {
        CPoint2Ds pts;
        pts.Add(x, y);
        EXPECT_TRUE(g->ReGeocode(pts, d, mode, 0));
        return Read(0);
    }

    StreetWorld world;
    std::unique_ptr<CTvGeocode> g = world.Geocoder();
};

TEST_F(GeocodeReverseTest, HouseNumbersAlongTheRange)
{
    const struct {
        const char* from;
        const char* to;
        double x;
        const char* address;
    } cases[] = {
        {"100", "198", 30, "130 N MAIN ST"},   // 129 has the wrong parity: up
        {"199", "101", 30, "171 N MAIN ST"},   // 170: up
        {"100", "101", 100, "100 N MAIN ST"},  // 101 is odd, 102 too far: down
        {"100", "198", 0, "100 N MAIN ST"},
        {"100", "198", -20, "100 N MAIN ST"},  // before the start: the start
        {"100", "198", 150, "198 N MAIN ST"},  // past the end: the end
        {"", "", 50, "0 N MAIN ST"},
        {"A10", "2-0", 50, "16 N MAIN ST"},    // digits only: 10 to 20
    };
    for (const auto& c : cases) {
        StreetWorld w;
        std::unique_ptr<CTvGeocode> geo = w.Geocoder();
        Street s;
        s.fromLeft = c.from;
        s.toLeft = c.to;
        s.preDir = "N";
        s.name = "MAIN";
        s.type = "ST";
        s.leftZone = "L1";
        w.AddStreet({CPoint2D(0, 0), CPoint2D(100, 0)}, s);
        CPoint2Ds pts;
        pts.Add(c.x, 0.5);
        ASSERT_TRUE(geo->ReGeocode(pts, 50, 1, 0));
        CStringArray ids, addresses, zones;
        CArray<long, long> scores;
        CArray<double, double> distances;
        ASSERT_TRUE(geo->GetPntLoc(0, ids, addresses, zones, scores, distances));
        ASSERT_EQ(addresses.GetSize(), 1) << c.from << " " << c.x;
        EXPECT_EQ(addresses[0], c.address) << c.from << " " << c.x;
        EXPECT_EQ(zones[0], "L1");
        EXPECT_EQ(ids[0], "1");
    }
}

TEST_F(GeocodeReverseTest, SideModes)
{
    AddLeft("100", "198");
    // The point lies left of the segment (above it).
    EXPECT_EQ(One(30, 1, 50, 1).addresses[0], "130 N MAIN ST");
    EXPECT_EQ(One(30, 1, 50, 1).zones[0], "L1");
    EXPECT_EQ(One(30, 1, 50, 2).addresses[0], "31 N MAIN ST");  // 1 + 29.4 -> 30, even: up
    EXPECT_EQ(One(30, 1, 50, 2).zones[0], "R1");
    // Mode 3 takes the left range when the point is not left.
    EXPECT_EQ(One(30, 1, 50, 3).zones[0], "R1");
    EXPECT_EQ(One(30, -1, 50, 3).zones[0], "L1");
}

TEST_F(GeocodeReverseTest, ScoresByCloseness)
{
    world.streets->SetToleranceFuzzy(0.05);  // the search grows to 50
    AddLeft("100", "198", 0.7);              // within 50/70: 100
    AddLeft("100", "198", 50);               // at the distance: 30
    AddLeft("100", "198", 25);               // between
    AddLeft("100", "198", 60);               // outside the square
    const Candidates c = One(50, 0, 10, 1);
    ASSERT_EQ(c.ids.size(), 3u);
    EXPECT_EQ(c.ids, (std::vector<std::string>{"1", "3", "2"}));
    EXPECT_EQ(c.scores[0], 100);
    EXPECT_EQ(c.scores[1], 30 + static_cast<long>(70 * (50 - 25) / (50 - 50 / 70.0)));
    EXPECT_EQ(c.scores[2], 30);
    EXPECT_NEAR(c.distances[0], 0.7, 1e-12);
    EXPECT_NEAR(c.distances[1], 25, 1e-12);
    EXPECT_NEAR(c.distances[2], 50, 1e-12);
}

TEST_F(GeocodeReverseTest, EqualScoresKeepTheQueryOrder)
{
    // Segments near the corners of the square lie further away than the
    // search distance and score 30 like the one at its edge.
    Street s;
    s.name = "MAIN";
    world.AddStreet({CPoint2D(59, 9), CPoint2D(70, 9)}, s);      // 30
    world.AddStreet({CPoint2D(58, 9.5), CPoint2D(70, 9.5)}, s);  // 30
    AddLeft("100", "198", 0);                                     // 100: moves before them
    AddLeft("100", "198", 10);                                    // 30, at the edge
    const Candidates c = One(50, 0, 7, 1);
    EXPECT_EQ(c.ids, (std::vector<std::string>{"3"}));
    const Candidates d = One(50, 0, 10, 1);
    EXPECT_EQ(d.ids, (std::vector<std::string>{"3", "1", "2", "4"}));
}

TEST_F(GeocodeReverseTest, AddressTextSpaces)
{
    Street s;
    s.fromLeft = "2";
    s.toLeft = "2";
    s.name = "MAIN";
    s.sufDir = "E";
    world.AddStreet({CPoint2D(0, 0), CPoint2D(100, 0)}, s);  // two empty parts in a row
    Street t;
    t.fromLeft = "4";
    t.toLeft = "4";
    t.preDir = "N";
    t.name = "ELM";
    world.AddStreet({CPoint2D(0, 1), CPoint2D(100, 1)}, t);  // empty type and suffix at the end
    const Candidates c = One(50, 0.5, 5, 1);
    ASSERT_EQ(c.addresses.size(), 2u);
    EXPECT_EQ(c.addresses[0], "2  MAIN E");  // three spaces met: one pass leaves two
    EXPECT_EQ(c.addresses[1], "4 N ELM");
}

TEST_F(GeocodeReverseTest, RecordsPerPoint)
{
    AddLeft("100", "198");
    CPoint2Ds pts;
    pts.Add(30, 1);
    pts.Add(500, 500);  // nothing near: an empty record
    pts.Add(60, 1);
    tvtest::ProgressRecorder progress;
    ASSERT_TRUE(g->ReGeocode(pts, 5, 1, 1));
    EXPECT_EQ(progress.Titles(), std::vector<CString>{CString("逆地理编码..")});
    EXPECT_TRUE(progress.Messages().empty());
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 10, 10, 40, 70}));
    ASSERT_EQ(g->GetPntLocCount(), 3);
    EXPECT_EQ(Read(0).addresses, std::vector<std::string>{"130 N MAIN ST"});
    EXPECT_TRUE(Read(1).ids.empty());
    EXPECT_EQ(Read(2).addresses, std::vector<std::string>{"158 N MAIN ST"});

    // GetPntLoc appends.
    CStringArray ids, addresses, zones;
    CArray<long, long> scores;
    CArray<double, double> distances;
    ASSERT_TRUE(g->GetPntLoc(0, ids, addresses, zones, scores, distances));
    ASSERT_TRUE(g->GetPntLoc(0, ids, addresses, zones, scores, distances));
    EXPECT_EQ(ids.GetSize(), 2);
    EXPECT_EQ(addresses[1], "130 N MAIN ST");
    EXPECT_FALSE(g->GetPntLoc(3, ids, addresses, zones, scores, distances));
    EXPECT_FALSE(g->GetPntLoc(-1, ids, addresses, zones, scores, distances));
    EXPECT_EQ(ids.GetSize(), 2);

    // A new run replaces the records; RemoveAllPntLoc frees them.
    CPoint2Ds one;
    one.Add(30, 1);
    ASSERT_TRUE(g->ReGeocode(one, 5, 1, 0));
    EXPECT_EQ(g->GetPntLocCount(), 1);
    EXPECT_TRUE(g->RemoveAllPntLoc());
    EXPECT_EQ(g->GetPntLocCount(), 0);
}

TEST_F(GeocodeReverseTest, RefusedRuns)
{
    AddLeft("100", "198");
    CPoint2Ds none;
    EXPECT_FALSE(g->ReGeocode(none, 5, 1, 0));
    CTvGeocode bare;
    CPoint2Ds pts;
    pts.Add(1, 1);
    EXPECT_FALSE(bare.ReGeocode(pts, 5, 1, 0));

    // A query that fails leaves an empty record; the run still succeeds.
    world.engine.FailOperation("Query", 1);
    ASSERT_TRUE(g->ReGeocode(pts, 5, 1, 0));
    world.engine.ClearFailures();
    EXPECT_EQ(g->GetPntLocCount(), 1);
    EXPECT_TRUE(Read(0).ids.empty());

    // A closed reference is opened for the run and closed again.
    world.streets->Close();
    ASSERT_TRUE(g->ReGeocode(pts, 5, 1, 0));
    EXPECT_FALSE(world.streets->IsOpen());
    EXPECT_EQ(Read(0).ids.size(), 1u);
}

}  // namespace
