// Stream direction and grade written into the network's records.
#include "network/AnalystProbe.h"

#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tvtest;

namespace {

struct Streams {
    explicit Streams(const std::vector<NetArc>& arcs) : net(WeightedArcsSpec(arcs))
    {
        ok = BindAndBuild(analyst, net.network);
    }
    int Direction(std::initializer_list<long> sources, std::initializer_list<long> outlets, int bCreate = 1)
    {
        CDWordArray s = DWords(sources);
        CDWordArray o = DWords(outlets);
        return analyst.BuildDirection(s, o, "Dir", "NType", bCreate, 0);
    }
    std::vector<long> Dirs() { return ReadLongs(net.network, "Dir"); }
    std::vector<long> Types() { return ReadLongs(net.nodes, "NType"); }
    TestNetwork net;
    AnalystProbe analyst;
    int ok = 0;
};

TEST(NetworkStreamsDirection, ChainDrawnAlternately)
{
    // S = 1, O = 4; the middle arc is drawn against the flow.
    Streams s({{1, 2, 1, 1}, {3, 2, 1, 1}, {3, 4, 1, 1}});
    ASSERT_TRUE(s.ok);
    ProgressRecorder progress;
    CDWordArray src = DWords({1});
    CDWordArray out = DWords({4});
    EXPECT_EQ(s.analyst.BuildDirection(src, out, "Dir", "NType", 1, 1), 1);
    EXPECT_EQ(s.Dirs(), (std::vector<long>{0, 1, 0}));
    EXPECT_EQ(s.Types(), (std::vector<long>{1, 0, 0, 2}));
    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(Utf8(progress.Titles()[0]), u8"建立流向...");
    EXPECT_EQ(progress.Positions().front(), 0);
    EXPECT_EQ(progress.Positions().back(), 95);
    ASSERT_FALSE(progress.Messages().empty());
    EXPECT_EQ(Utf8(progress.Messages().back()), u8"保存流向...");
    // The traces read the new directions once the trace model is rebuilt.
    s.analyst.SetDirection("Dir");
    ASSERT_EQ(s.analyst.CreateTraceAdjMatrix(0), 1);
    CDWordArray arcs;
    EXPECT_EQ(s.analyst.Trace(1, CTvNetworkAnalyst::TraceDownstream, arcs, 0), 1);
    std::vector<long> got = ToVector(arcs);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<long>{1, 2, 3}));
}

TEST(NetworkStreamsDirection, LoopsAndOppositeWalksGiveTwo)
{
    // A ring 2-3-4-2 below the source 1.
    Streams ring({{1, 2, 1, 1}, {2, 3, 1, 1}, {3, 4, 1, 1}, {4, 2, 1, 1}});
    ASSERT_TRUE(ring.ok);
    EXPECT_EQ(ring.Direction({1}, {}), 1);
    EXPECT_EQ(ring.Dirs(), (std::vector<long>{0, 2, 2, 2}));

    Streams two({{1, 2, 1, 1}, {2, 3, 1, 1}});
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(two.Direction({1, 3}, {}), 1);
    EXPECT_EQ(two.Dirs(), (std::vector<long>{2, 2}));
}

TEST(NetworkStreamsDirection, OnlySourcesMakeTheOtherEndsOutlets)
{
    // 1 -> 3 <- 2, 3 -> 4; an arc 5 - 6 no walk reaches.
    Streams s({{1, 3, 1, 1}, {2, 3, 1, 1}, {3, 4, 1, 1}, {5, 6, 1, 1}});
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Direction({1}, {}), 1);
    EXPECT_EQ(s.Dirs(), (std::vector<long>{0, 1, 0, 3}));
    EXPECT_EQ(s.Types(), (std::vector<long>{1, 2, 0, 2, 0, 0}));
    // Only outlets: the other dangling ends become sources.
    EXPECT_EQ(s.Direction({}, {4}), 1);
    EXPECT_EQ(s.Dirs(), (std::vector<long>{0, 0, 0, 3}));
    EXPECT_EQ(s.Types(), (std::vector<long>{1, 1, 0, 2, 0, 0}));
}

TEST(NetworkStreamsDirection, ValuesLandOnTheirOwnRecords)
{
    // Edge IDs against TvID, and an arc the filter leaves out of the model:
    // its record keeps its value.
    Streams s({{1, 2, 1, 1}, {2, 3, 1, 1}, {3, 4, 1, 1}, {4, 5, 1, 1}});
    ASSERT_TRUE(s.ok);
    SetRecordValues(s.net.network, "TvEdgeID", dbLong, {40, 30, 20, 10});
    SetRecordValues(s.net.network, "Dir", dbLong, {7, 7, 7, 7});
    SetRecordValues(s.net.nodes, "NType", dbLong, {7, 7, 7, 7, 7});
    s.analyst.SetArcFilter("TvEdgeID <> 10");
    EXPECT_EQ(s.Direction({1}, {4}, 0), 1);
    EXPECT_EQ(s.Dirs(), (std::vector<long>{0, 0, 0, 7}));
    EXPECT_EQ(s.Types(), (std::vector<long>{1, 0, 0, 2, 0}));
}

TEST(NetworkStreamsDirection, NetworkModelIsRebuiltAfterwards)
{
    Streams s({{1, 2, 1, 1}, {2, 3, 1, 1}, {3, 4, 1, 1}});
    ASSERT_TRUE(s.ok);
    CDWordArray arcs0, nodes0, arcs1, nodes1;
    const double before = s.analyst.ShortestPath(1, 4, arcs0, nodes0);
    ASSERT_GT(before, 0.0);
    ASSERT_EQ(s.Direction({1}, {4}), 1);
    EXPECT_TRUE(s.analyst.m_bNetEnvModified);
    ASSERT_TRUE(s.analyst.CreateAdjMatrix());
    EXPECT_DOUBLE_EQ(s.analyst.ShortestPath(1, 4, arcs1, nodes1), before);
    EXPECT_EQ(ToVector(arcs1), ToVector(arcs0));
}

TEST(NetworkStreamsDirection, Failures)
{
    Streams s({{1, 2, 1, 1}, {2, 3, 1, 1}});
    ASSERT_TRUE(s.ok);
    CDWordArray src = DWords({1});
    CDWordArray none;
    EXPECT_EQ(s.analyst.BuildDirection(src, none, "", "NType", 1, 0), 0);
    EXPECT_EQ(s.analyst.BuildDirection(src, none, "Dir", "NType", 0, 0), 0);  // fields missing
    EXPECT_EQ(s.Direction({99}, {}), 0);
}

// A Y: arms 1 -> 3 (weight 10) and 2 -> 3 (3), foot 3 -> 4 (5) into the
// outlet 4; a piece 5 -> 6 apart.
struct YStreams : Streams {
    YStreams() : Streams({{1, 3, 10, 10}, {2, 3, 3, 3}, {3, 4, 5, 5}, {5, 6, 1, 1}})
    {
        SetRecordValues(net.network, "Direction", dbLong, {0, 0, 0, 0});
    }
};

TEST(NetworkStreamsGrade, YNetwork)
{
    YStreams s;
    ASSERT_TRUE(s.ok);
    // The analyst still points at the dataset it was bound to.
    CDWordArray none;
    CDWordArray outlets = DWords({4});
    ProgressRecorder progress;
    EXPECT_EQ(s.analyst.BuildGrade(none, outlets, "", 0, 1, 1), 1);
    EXPECT_EQ(ReadLongs(s.net.network, "Grade"), (std::vector<long>{0, 1, 0, -1}));
    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(Utf8(progress.Titles()[0]), u8"创建河流等级...");
    // A source at the top of the light arm: its path down is graded 0 too.
    CDWordArray sources = DWords({2});
    EXPECT_EQ(s.analyst.BuildGrade(sources, outlets, "G2", 0, 1, 0), 1);
    EXPECT_EQ(ReadLongs(s.net.network, "G2"), (std::vector<long>{0, 0, 0, -1}));
    // Failures: a missing field without the create switch, an unknown start.
    EXPECT_EQ(s.analyst.BuildGrade(none, outlets, "Nope", 0, 0, 0), 0);
    CDWordArray unknown = DWords({99});
    EXPECT_EQ(s.analyst.BuildGrade(none, unknown, "G3", 0, 1, 0), 0);
}

TEST(NetworkStreamsGrade, ValuesLandOnTheirOwnRecords)
{
    YStreams s;
    ASSERT_TRUE(s.ok);
    SetRecordValues(s.net.network, "TvEdgeID", dbLong, {400, 300, 200, 100});
    s.analyst.SetArcIDField("TvID");
    s.analyst.SetArcIDField("TvEdgeID");
    CDWordArray none;
    CDWordArray outlets = DWords({4});
    EXPECT_EQ(s.analyst.BuildGrade(none, outlets, "Grade", 0, 1, 0), 1);
    EXPECT_EQ(ReadLongs(s.net.network, "Grade"), (std::vector<long>{0, 1, 0, -1}));
}

}  // namespace
