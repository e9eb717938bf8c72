// Path guides made by path finding and read back as text directions.
#include "GuideProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tvtest;

namespace {

// Nodes 1 (0,0), 2 (10,0), 3 (20,0), 4 (20,10), 5 (30,0); arcs "A" 1-2
// (cost 8), "B" 2-3, "C" 3-4 running north, "D" 3-5 (cost 10). The nodes
// have no names.
struct Town {
    // Arc A costs 8 over a length of 10 while the other arcs cost what they measure, so a test
    // that cuts A can tell a cost from a length: three quarters of it cost 6 but measure 7.5.
    Town()
    {
        NetSpec s;
        s.AddNode(1, 0, 0);
        s.AddNode(2, 10, 0);
        s.AddNode(3, 20, 0);
        s.AddNode(4, 20, 10);
        s.AddNode(5, 30, 0);
        s.AddArc(1, 2, 8, 8);
        s.AddArc(2, 3, 10, 10);
        s.AddArc(3, 4, 10, 10);
        s.AddArc(3, 5, 10, 10);
        net = std::make_unique<TestNetwork>(s);
        SetNames(net->network, {"A", "B", "C", "D"});
        SetNames(net->nodes, {"", "", "", "", ""});
        BindAndBuild(analyst, net->network);
        analyst.SetNodeInterval(3.0);
        tagResultInfo info = analyst.GetResultInfos();
        info.m_nResultFlag = 256;  // path guides only
        info.m_strArcNameField = "Name";
        info.m_strNodeNameField = "Name";
        analyst.SetResultInfos(info);
    }
    // Reads every guide the analyst has gathered, not just the newest, because the analyst keeps
    // adding guides from one search to the next. A second call after a second search therefore
    // returns the first guide's lines again.
    std::vector<std::string> Text()
    {
        CArray<TvPathGuide, TvPathGuide&> guides;
        analyst.GetPathGuides(guides);
        CStringArray lines;
        analyst.MakePathGuides(guides, "--", "", lines);
        std::vector<std::string> out;
        for (int i = 0; i < lines.GetSize(); ++i)
            out.emplace_back(lines[i].GetString());
        return out;
    }
    std::unique_ptr<TestNetwork> net;
    GuideProbe analyst;
};

}  // namespace

TEST(PathGuideEndToEnd, StopsGivenAsNodes)
{
    Town t;
    CDWordArray stops = IDs({1, 4});
    ASSERT_NEAR(t.analyst.FindPath(stops, 0), 28.0, 1e-9);
    TvPathGuide g;
    t.analyst.GetPathGuide(g);
    // Nodes and arcs alternate, so four nodes and three arcs make seven elements. Element 4 is
    // node 3, where the way turns from east to north, a left turn with code 1.
    ASSERT_EQ(g.m_arrElemInfo.GetSize(), 7);
    EXPECT_EQ(g.m_nGuideID, 1);
    EXPECT_EQ(g.m_arrElemInfo[4].m_byTurn, 1);
    const std::vector<std::string> expected = {
        "从起始点出发", "沿着[A]，朝东行走8.000000耗费单位，在第1个路口直行进入[B]",
        "沿着[B]，朝东行走10.000000耗费单位，在第1个路口左转进入[C]", "沿着[C]，朝北行走10.000000耗费单位",
        "到达终点。"};
    EXPECT_EQ(t.Text(), expected);

    // A second search appends a second guide.
    CDWordArray back = IDs({5, 1});
    // The way back runs over D, B and A: 10 + 10 + 8 = 28. Element 1 is D walked westward,
    // direction code 2.
    ASSERT_NEAR(t.analyst.FindPath(back, 0), 28.0, 1e-9);
    t.analyst.GetPathGuide(g);
    EXPECT_EQ(g.m_nGuideID, 2);
    EXPECT_EQ(g.m_arrElemInfo[1].m_byDirection, 2);
    // Five lines for each of the two guides, plus one more that appears once there is a second
    // guide.
    EXPECT_EQ(t.Text().size(), expected.size() + 1 + 5);
}

TEST(PathGuideEndToEnd, StopsGivenAsPoints)
{
    // The network has no loops, so both search modes must find the same route and differ at most
    // in how they list it.
    for (int bLeastArcs : {0, 1}) {
        Town t;
        // Above arc A a quarter along it, then west of the northbound road C
        // four units up it.
        CPoint2Ds points = Points({CPoint2D(2.5, 0.5), CPoint2D(19, 4)});
        // Three quarters of A cost 6, the whole of B costs 10 and the first 4 of C's 10 units cost
        // 4.
        ASSERT_NEAR(t.analyst.FindPath(points, bLeastArcs), 6 + 10 + 4, 1e-9) << bLeastArcs;
        TvPathGuide g;
        t.analyst.GetPathGuide(g);
        ASSERT_EQ(g.m_arrElemInfo.GetSize(), 7) << bLeastArcs;
        const TvElemInfo& start = g.m_arrElemInfo[0];
        EXPECT_EQ(start.m_nID, -1);
        EXPECT_EQ(start.m_nSide, 1);  // left of the way east
        const TvElemInfo& first = g.m_arrElemInfo[1];
        EXPECT_NEAR(first.m_dWeight, 6.0, 1e-9);
        // The cut line begins at the stop's foot on the arc, not at the stop itself, which lies
        // 0.5 above it.
        EXPECT_EQ(first.m_geoLine.GetStartNode(), CPoint2D(2.5, 0));
        const TvElemInfo& last = g.m_arrElemInfo[5];
        EXPECT_NEAR(last.m_dWeight, 4.0, 1e-9);
        EXPECT_EQ(last.m_geoLine.GetEndNode(), CPoint2D(20, 4));
        const std::vector<std::string> text = t.Text();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), "到达终点。 终点在[C]左边。") << bLeastArcs;
    }
}
