// Text directions: compass sectors, the words and the sentences made from
// path guides.
#include "GuideProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tvtest;

namespace {

// The defaults describe a plain crossing: number 0 leaves the "第N个路口" count out of the sentence,
// and turn 3 is the code for straight on. The weight is a cost of the node itself, added to that
// of the arc leading to it.
TvElemInfo Node(const char* name, long number = 0, double weight = 0.0, unsigned char turn = 3)
{
    TvElemInfo e;
    e.m_byType = TvElemInfo::TypeNode;
    e.m_strName = name;
    e.m_nNumber = number;
    e.m_dWeight = weight;
    e.m_byTurn = turn;
    return e;
}

// Degrees run counterclockwise from east, so 0 is 东 and 90 is 北.
TvElemInfo Arc(const char* name, double degrees, double weight)
{
    TvElemInfo e;
    e.m_byType = TvElemInfo::TypeArc;
    e.m_strName = name;
    e.m_dDirectionAngle = degrees;
    e.m_dWeight = weight;
    return e;
}

// Turns a node into a stop. The number given here replaces the one passed to Node, while its name,
// weight and turn stay. Side 1 puts the destination left of the last arc and -1 right; with 0 the
// arrival sentence names no side.
TvElemInfo Stop(TvElemInfo e, long number, short side = 0)
{
    e.m_bStop = 1;
    e.m_nNumber = number;
    e.m_nSide = side;
    return e;
}

// Elements are added in travel order, nodes and arcs alternating, because the sentences take the
// cost, turn and next road from neighbouring elements.
TvPathGuide Guide(const std::vector<TvElemInfo>& elems)
{
    TvPathGuide g;
    for (const TvElemInfo& e : elems)
        g.Add(e);
    return g;
}

std::vector<std::string> Lines(GuideProbe& a, const std::vector<TvPathGuide>& guides, const char* sep = "",
                               const char* unit = "")
{
    // The array takes its elements by non-const reference, hence the cast below; it lets const
    // guides be passed in without copying them first.
    CArray<TvPathGuide, TvPathGuide&> arr;
    for (const TvPathGuide& g : guides)
        arr.Add(const_cast<TvPathGuide&>(g));
    CStringArray lines;
    a.MakePathGuides(arr, sep, unit, lines);
    std::vector<std::string> out;
    for (int i = 0; i < lines.GetSize(); ++i)
        out.emplace_back(lines[i].GetString());
    return out;
}

}  // namespace

// Sectors are 45 degrees wide and centred on their compass point, with the upper limit still
// inside: 22.5 is east. A hair of tolerance follows, so 1e-11 above the limit stays east while
// 1e-7 above is northeast. Angles outside 0 to 360 are not wrapped: 400 would wrap to 40,
// northeast, but gives east.
TEST(TextDirections, CompassSectors)
{
    GuideProbe a;
    struct Case {
        double degrees;
        CTvNetworkAnalyst::TvDirectionConstant sector;
        const char* word;
    } cases[] = {
        {0.0, CTvNetworkAnalyst::DirectionEast, "东"},
        {22.5, CTvNetworkAnalyst::DirectionEast, "东"},
        {22.50000000001, CTvNetworkAnalyst::DirectionEast, "东"},
        {22.5000001, CTvNetworkAnalyst::DirectionNorthEast, "东北"},
        {67.5, CTvNetworkAnalyst::DirectionNorthEast, "东北"},
        {90.0, CTvNetworkAnalyst::DirectionNorth, "北"},
        {157.5, CTvNetworkAnalyst::DirectionNorthWest, "西北"},
        {180.0, CTvNetworkAnalyst::DirectionWest, "西"},
        {247.5, CTvNetworkAnalyst::DirectionSouthWest, "西南"},
        {270.0, CTvNetworkAnalyst::DirectionSouth, "南"},
        {337.5, CTvNetworkAnalyst::DirectionSouthEast, "东南"},
        {337.6, CTvNetworkAnalyst::DirectionEast, "东"},
        {360.0, CTvNetworkAnalyst::DirectionEast, "东"},
        {-5.0, CTvNetworkAnalyst::DirectionEast, "东"},
        {400.0, CTvNetworkAnalyst::DirectionEast, "东"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.GetDirectionByDegree(c.degrees), c.sector) << c.degrees;
        EXPECT_STREQ(a.GetRoadDirection(a.GetDirectionByDegree(c.degrees)), c.word) << c.degrees;
    }
    // A value beyond the eight sectors gives an empty word, unlike the turn and side words, which
    // answer "ERROR".
    EXPECT_STREQ(a.GetRoadDirection(static_cast<CTvNetworkAnalyst::TvDirectionConstant>(8)), "");
}

TEST(TextDirections, Words)
{
    GuideProbe a;
    // The position in this list is the turn code: 0 end, 1 left, 2 right, 3 straight on, 4 turn
    // back.
    const char* turns[] = {"终点", "左转", "右转", "直行", "调头"};
    for (long i = 0; i < 5; ++i)
        EXPECT_STREQ(a.GetDirection(i), turns[i]);
    EXPECT_STREQ(a.GetDirection(5), "ERROR");
    EXPECT_STREQ(a.GetDirection(-1), "ERROR");
    EXPECT_STREQ(a.GetVia2RoadPosition(-1), "右边");
    EXPECT_STREQ(a.GetVia2RoadPosition(0), "上边");
    EXPECT_STREQ(a.GetVia2RoadPosition(1), "左边");
    EXPECT_STREQ(a.GetVia2RoadPosition(2), "ERROR");
}

TEST(TextDirections, AHandBuiltGuide)
{
    GuideProbe a;
    // The middle node costs 1.0, which goes to arc A before it: 5.0 + 1.0 gives the 6.000000 in
    // the sentence. Arc B keeps its 3.0 because the final stop weighs nothing.
    const TvPathGuide g = Guide({Node(""), Arc("A", 0.0, 5.0), Node("", 2, 1.0, 1), Arc("B", 90.0, 3.0),
                                 Stop(Node(""), 2, 0)});
    // With an empty unit the text falls back to "耗费单位".
    const std::vector<std::string> expected = {"从起始点出发", "沿着[A]，朝东行走6.000000耗费单位，在第2个路口左转进入[B]",
                                               "沿着[B]，朝北行走3.000000耗费单位", "到达终点。"};
    EXPECT_EQ(Lines(a, {g}), expected);
}

TEST(TextDirections, SentencePatterns)
{
    GuideProbe a;
    // An intermediate stop splits the text: the arc before it ends without a turn, and the stop
    // gets a line of its own with its number, turn and, when the road changes, the next arc.
    struct Case {
        const char* what;
        std::vector<TvElemInfo> elems;
        std::vector<std::string> lines;
    } cases[] = {
        {"named start and end, a named node, no intersection count",
         {Node("Home"), Arc("", 45.0, 2.5), Node("Cross", 0, 0.5, 2), Arc("C", 270.0, 1.0), Node("Work")},
         {"从起始点[Home]出发", "沿着[匿名弧段]，朝东北行走3.000000km，从[Cross]右转进入[C]",
          "沿着[C]，朝南行走1.000000km", "到达终点[Work]。"}},
        {"a named node after three arcs; the end on the left of the last arc",
         {Node(""), Arc("A", 180.0, 4.0), Node("X", 3, 0.25, 3), Arc("", 180.0, 1.0), Stop(Node(""), 2, 1)},
         {"从起始点出发", "沿着[A]，朝西行走4.250000km，从第3个路口[X]直行进入[匿名弧段]",
          "沿着[匿名弧段]，朝西行走1.000000km", "到达终点。 终点在[匿名弧段]左边。"}},
        {"an unnamed node without count; a named end on the right",
         {Node(""), Arc("A", 0.0, 1.0), Node("", 0, 0.0, 4), Arc("B", 180.0, 1.0), Stop(Node("End"), 2, -1)},
         {"从起始点出发", "沿着[A]，朝东行走1.000000km调头进入[B]", "沿着[B]，朝西行走1.000000km",
          "到达终点[End]。 终点在[B]右边。"}},
        {"intermediate stops: unnamed turning back, named turning into the next road",
         {Node(""), Arc("A", 0.0, 1.0), Stop(Node("", 0, 0.0, 4), 2), Arc("A", 180.0, 1.0),
          Stop(Node("Depot", 0, 0.0, 1), 3), Arc("", 90.0, 2.0), Node("")},
         {"从起始点出发", "沿着[A]，朝东行走1.000000km", "在[2号路由点]调头", "沿着[A]，朝西行走1.000000km",
          "在[3号路由点 Depot]左转至[匿名弧段]。", "沿着[匿名弧段]，朝北行走2.000000km", "到达终点。"}},
        {"one element", {Node("Alone")}, {"从起始点[Alone]出发"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(a, {Guide(c.elems)}, "", "km"), c.lines) << c.what;
}

TEST(TextDirections, SeveralGuidesAndNone)
{
    GuideProbe a;
    const TvPathGuide g1 = Guide({Node(""), Arc("A", 0.0, 1.0), Node("")});
    const TvPathGuide g2 = Guide({Node("S"), Arc("B", 90.0, 2.0), Node("")});
    // The separator stands between guides and not after the last one, so two guides of three lines
    // give seven.
    const std::vector<std::string> expected = {"从起始点出发", "沿着[A]，朝东行走1.000000分钟", "到达终点。", "----",
                                               "从起始点[S]出发", "沿着[B]，朝北行走2.000000分钟", "到达终点。"};
    EXPECT_EQ(Lines(a, {g1, g2}, "----", "分钟"), expected);

    CArray<TvPathGuide, TvPathGuide&> none;
    CStringArray lines;
    // An old line is put in first so that the test can tell a cleared list from one left
    // untouched: no guides must return 0 and still empty the output.
    lines.Add("old");
    EXPECT_EQ(a.MakePathGuides(none, "-", "", lines), 0);
    EXPECT_EQ(lines.GetSize(), 0);
}
