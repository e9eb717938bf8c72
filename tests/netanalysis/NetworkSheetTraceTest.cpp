// River tracing over several map sheets: traces that cross sheet
// boundaries, the farthest source or outlet, common ancestors, connected
// pieces, loops and the loop check, the result conversion, the reuse of the
// joined model and the progress dialogs.
#include "network/AnalystProbe.h"

#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace tvtest;

namespace {

using TT = CTvNetworkAnalyst::TvTraceType;
constexpr TT kUp = CTvNetworkAnalyst::TraceUpstream;
constexpr TT kDown = CTvNetworkAnalyst::TraceDownstream;

class SheetProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::DMGetTraceResult;
    using CTvNetworkAnalyst::m_nDMKind;
};

// {sheet, ID}
using Pair = std::pair<long, long>;
using Pairs = std::vector<Pair>;

long At(const CDWordArray& a, int i) { return static_cast<long>(static_cast<int32_t>(a[i])); }

// The pairs of two parallel result lists, in list order.
Pairs InOrder(const CDWordArray& ids, const CDWordArray& sheets)
{
    EXPECT_EQ(ids.GetSize(), sheets.GetSize());
    Pairs out;
    for (int i = 0; i < ids.GetSize() && i < sheets.GetSize(); ++i)
        out.emplace_back(At(sheets, i), At(ids, i));
    return out;
}

Pairs Sorted(const CDWordArray& ids, const CDWordArray& sheets)
{
    Pairs out = InOrder(ids, sheets);
    std::sort(out.begin(), out.end());
    return out;
}

CDWordArray List(std::initializer_list<long> values)
{
    CDWordArray a;
    for (long v : values)
        a.Add(static_cast<DWORD>(v));
    return a;
}

struct SheetArc {
    long from;
    long to;
    long dir;
    double weight;
};

struct SheetDef {
    std::vector<NetNode> nodes;
    std::vector<SheetArc> arcs;
};

std::vector<NetSpec> Specs(const std::vector<SheetDef>& defs)
{
    std::vector<NetSpec> specs;
    for (const SheetDef& d : defs) {
        NetSpec s;
        s.nodes = d.nodes;
        for (const SheetArc& a : d.arcs)
            s.AddArc(a.from, a.to, a.weight, a.weight);
        specs.push_back(s);
    }
    return specs;
}

std::vector<std::vector<double>> Directions(const std::vector<SheetDef>& defs)
{
    std::vector<std::vector<double>> dirs;
    for (const SheetDef& d : defs) {
        dirs.emplace_back();
        for (const SheetArc& a : d.arcs)
            dirs.back().push_back(static_cast<double>(a.dir));
    }
    return dirs;
}

// Two sheets side by side, joined where sheet 0's node 4 and sheet 1's node
// 1 lie on one point (100, 50); all water flows east. Arc and node IDs
// repeat between the sheets.
//   sheet 0: sources 1 (0, 100) and 2 (0, 0) join at 3 (50, 50), which
//            flows to the boundary node 4; arcs 1: 1->3 (10), 2: 2->3 (3),
//            3: 3->4 (5).
//   sheet 1: the boundary node 1 flows to 2 (150, 50) and on to the outlet
//            3 (200, 50); the source 4 (150, 100) joins at 2; a stream of
//            its own runs from 5 (150, 0) to 6 (200, 0); arcs 1: 1->2 (5),
//            2: 2->3 (5), 3: 4->2 (2), 4: 5->6 (1).
std::vector<SheetDef> RiverSheets()
{
    return {
        {{{1, 0, 100}, {2, 0, 0}, {3, 50, 50}, {4, 100, 50}}, {{1, 3, 0, 10}, {2, 3, 0, 3}, {3, 4, 0, 5}}},
        {{{1, 100, 50}, {2, 150, 50}, {3, 200, 50}, {4, 150, 100}, {5, 150, 0}, {6, 200, 0}},
         {{1, 2, 0, 5}, {2, 3, 0, 5}, {4, 2, 0, 2}, {5, 6, 0, 1}}},
    };
}

// A braided stream across the boundary x = 100: in sheet 0 the source 4
// (0, 50) flows to 3 (50, 50), which splits to the boundary nodes 1
// (100, 0) and 2 (100, 100); in sheet 1 the two branches meet again at 3
// (150, 50) and flow to the outlet 4 (200, 50).
//   sheet 0: arcs 1: 3->1, 2: 3->2, 3: 4->3.
//   sheet 1: arcs 1: 1->3, 2: 2->3, 3: 3->4.
// The loop runs through both sheets; neither sheet holds one of its own.
std::vector<SheetDef> BraidSheets()
{
    return {
        {{{1, 100, 0}, {2, 100, 100}, {3, 50, 50}, {4, 0, 50}}, {{3, 1, 0, 1}, {3, 2, 0, 1}, {4, 3, 0, 1}}},
        {{{1, 100, 0}, {2, 100, 100}, {3, 150, 50}, {4, 200, 50}}, {{1, 3, 0, 1}, {2, 3, 0, 1}, {3, 4, 0, 1}}},
    };
}

struct Sheets {
    explicit Sheets(const std::vector<SheetDef>& defs) : data(Specs(defs), Directions(defs))
    {
        ok = BindSheets(analyst, data);
    }
    // Binds the sheets to a second analyst.
    int Bind(CTvNetworkAnalyst& other) const { return BindSheets(other, data); }
    Pairs Trace(long node, long sheet, TT type, int flag = 0)
    {
        CDWordArray ids;
        CDWordArray sheets;
        EXPECT_EQ(analyst.DMTraceEx(node, sheet, type, ids, sheets, flag, 0), 1);
        return Sorted(ids, sheets);
    }
    TestSheets data;
    SheetProbe analyst;
    int ok = 0;
};

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------
TEST(NetworkSheetTrace, DownstreamAndUpstreamAcrossTheBoundary)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    // Arcs of both sheets, each with its own sheet; the crossing itself is
    // no arc.
    EXPECT_EQ(s.Trace(1, 0, kDown), (Pairs{{0, 1}, {0, 3}, {1, 1}, {1, 2}}));
    EXPECT_EQ(s.Trace(3, 1, kUp), (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}}));
    // From the boundary node of the lower sheet upstream into the upper one.
    EXPECT_EQ(s.Trace(1, 1, kUp), (Pairs{{0, 1}, {0, 2}, {0, 3}}));
    // Nothing flows out of the outlet: 1 and an empty result.
    CDWordArray ids = List({77});
    CDWordArray sheets = List({0});
    EXPECT_EQ(s.analyst.DMTraceEx(3, 1, kDown, ids, sheets, 0, 0), 1);
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_EQ(sheets.GetSize(), 0);
}

TEST(NetworkSheetTrace, FlagStopsAtArcsOfEitherDirection)
{
    // Arc 1 of sheet 1, just past the boundary, may flow either way.
    std::vector<SheetDef> defs = RiverSheets();
    defs[1].arcs[0].dir = 2;
    Sheets s(defs);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Trace(1, 0, kDown, 1), (Pairs{{0, 1}, {0, 3}}));
    EXPECT_EQ(s.Trace(3, 1, kUp, 1), (Pairs{{1, 2}, {1, 3}}));
    // Without the flag it is passed both ways.
    EXPECT_EQ(s.Trace(1, 0, kDown), (Pairs{{0, 1}, {0, 3}, {1, 1}, {1, 2}}));
    EXPECT_EQ(s.Trace(2, 1, kDown), (Pairs{{1, 1}, {1, 2}}));
    CDWordArray nodes = List({1, 2});
    CDWordArray nodeSheets = List({0, 0});
    CDWordArray ids;
    CDWordArray sheets;
    EXPECT_EQ(s.analyst.DMFindCommonAncestors(nodes, nodeSheets, kDown, ids, sheets, 1, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{0, 3}}));
}

TEST(NetworkSheetTrace, RepeatedArcIDsStayApartBySheet)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    // Arc 2 of both sheets, arc 1 of sheet 1 only.
    EXPECT_EQ(s.Trace(2, 0, kDown), (Pairs{{0, 2}, {0, 3}, {1, 1}, {1, 2}}));
    CDWordArray ids;
    CDWordArray sheets;
    // Arc 2 of sheet 0 ends at its node 3, arc 2 of sheet 1 at the outlet.
    EXPECT_EQ(s.analyst.DMTraceFromArc(2, 0, kDown, ids, sheets, 0, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{0, 3}, {1, 1}, {1, 2}}));
    EXPECT_EQ(s.analyst.DMTraceFromArc(2, 1, kDown, ids, sheets, 0, 0), 1);
    EXPECT_EQ(ids.GetSize(), 0);
    // Upstream an arc starts at its from-node.
    EXPECT_EQ(s.analyst.DMTraceFromArc(2, 1, kUp, ids, sheets, 0, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 3}}));
}

TEST(NetworkSheetTrace, UnknownStartsFail)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray ids = List({77});
    CDWordArray sheets = List({0});
    // Node 6 and arc 4 exist in sheet 1 only; sheet 2 does not exist.
    EXPECT_EQ(s.analyst.DMTraceEx(6, 0, kDown, ids, sheets, 0, 0), 0);
    EXPECT_EQ(s.analyst.DMTraceEx(1, 2, kDown, ids, sheets, 0, 0), 0);
    EXPECT_EQ(s.analyst.DMTraceFromArc(4, 0, kDown, ids, sheets, 0, 0), 0);
    EXPECT_EQ(s.analyst.DMTraceFromArc(0, 0, kDown, ids, sheets, 0, 0), 0);
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{0, 77}}));
    long src = -5;
    long srcSheet = -5;
    EXPECT_EQ(s.analyst.DMTraceSourceEx(6, 0, kDown, ids, sheets, src, srcSheet, 0, 0), 0);
    EXPECT_EQ(s.analyst.DMTraceSourceFromArc(4, 0, kDown, ids, sheets, src, srcSheet, 0, 0), 0);
    EXPECT_EQ(src, -5);
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{0, 77}}));
}

TEST(NetworkSheetTrace, NoSheetsFail)
{
    SheetProbe a;
    CDWordArray ids;
    CDWordArray sheets;
    EXPECT_EQ(a.DMTraceEx(1, 0, kDown, ids, sheets, 0, 0), 0);
    CDWordArray nodes = List({1});
    CDWordArray nodeSheets = List({0});
    EXPECT_EQ(a.DMFindLoops(nodes, nodeSheets, ids, sheets, 0), 0);
    EXPECT_EQ(a.DMTraceCheckError(ids, sheets, 0), 0);
}

TEST(NetworkSheetTrace, FromArcTakesAnyArcIDOfTheSheet)
{
    // Arc IDs far above the number of arcs.
    std::vector<SheetDef> defs = RiverSheets();
    Sheets s(defs);
    SetRecordValues(s.data.sheets[0], "TvEdgeID", dbLong, {100, 200, 300});
    SetRecordValues(s.data.sheets[1], "TvEdgeID", dbLong, {100, 200, 300, 400});
    SheetProbe a;
    a.SetArcIDField("TvEdgeID");
    ASSERT_TRUE(s.Bind(a));
    CDWordArray ids;
    CDWordArray sheets;
    EXPECT_EQ(a.DMTraceFromArc(300, 0, kDown, ids, sheets, 0, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{1, 100}, {1, 200}}));
    long src = -1;
    long srcSheet = -1;
    EXPECT_EQ(a.DMTraceSourceFromArc(100, 0, kDown, ids, sheets, src, srcSheet, 0, 0), 1);
    EXPECT_EQ(Pair(srcSheet, src), Pair(1, 3));
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{1, 200}, {1, 100}, {0, 300}}));
    CDWordArray arcs = List({400});
    CDWordArray arcSheets = List({1});
    EXPECT_EQ(a.DMFindConnectedFromArc(arcs, arcSheets, ids, sheets, 1, 0), 1);
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{1, 400}}));
    arcs = List({300, 300});
    arcSheets = List({0, 1});
    EXPECT_EQ(a.DMFindCommonAncestorsFromArc(arcs, arcSheets, kUp, ids, sheets, 0, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{}));
    arcs = List({200});
    arcSheets = List({1});
    EXPECT_EQ(a.DMFindCommonAncestorsFromArc(arcs, arcSheets, kUp, ids, sheets, 0, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{0, 100}, {0, 200}, {0, 300}, {1, 100}, {1, 300}}));
    arcs = List({100});
    arcSheets = List({0});
    EXPECT_EQ(a.DMFindLoopsFromArc(arcs, arcSheets, ids, sheets, 0), 1);
    EXPECT_EQ(ids.GetSize(), 0);
    // An ID the sheet does not hold.
    arcs = List({400});
    arcSheets = List({0});
    EXPECT_EQ(a.DMFindLoopsFromArc(arcs, arcSheets, ids, sheets, 0), 0);
    EXPECT_EQ(a.DMFindConnectedFromArc(arcs, arcSheets, ids, sheets, 1, 0), 0);
    EXPECT_EQ(a.DMFindCommonAncestorsFromArc(arcs, arcSheets, kUp, ids, sheets, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// The farthest source or outlet
// ---------------------------------------------------------------------------
// The farthest source over the river sheets: the result lists and the
// source found.
class NetworkSheetTraceSource : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.ok); }
    Sheets s{RiverSheets()};
    CDWordArray ids;
    CDWordArray sheets;
    long src = -1;
    long srcSheet = -1;
};

TEST_F(NetworkSheetTraceSource, StreamLeavingItsSheetEndsAtTheOutletOfTheOther)
{
    EXPECT_EQ(s.analyst.DMTraceSourceEx(1, 0, kDown, ids, sheets, src, srcSheet, 0, 0), 1);
    EXPECT_EQ(Pair(srcSheet, src), Pair(1, 3));
    // The path runs from the outlet back to the start.
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{1, 2}, {1, 1}, {0, 3}, {0, 1}}));
    // Upstream from the outlet: the source at the end of the heaviest path
    // (1 of sheet 0: 5 + 5 + 5 + 10), the path from it to the outlet.
    EXPECT_EQ(s.analyst.DMTraceSourceEx(3, 1, kUp, ids, sheets, src, srcSheet, 0, 0), 1);
    EXPECT_EQ(Pair(srcSheet, src), Pair(0, 1));
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{0, 1}, {0, 3}, {1, 1}, {1, 2}}));
}

TEST_F(NetworkSheetTraceSource, NothingBeyondTheStart)
{
    // From the outlet downstream the outlet is its own answer, and the
    // lists do not keep what they held.
    ids = List({77, 78});
    sheets = List({0, 1});
    EXPECT_EQ(s.analyst.DMTraceSourceEx(3, 1, kDown, ids, sheets, src, srcSheet, 0, 0), 1);
    EXPECT_EQ(Pair(srcSheet, src), Pair(1, 3));
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_EQ(sheets.GetSize(), 0);
    // A source upstream likewise.
    ids = List({77});
    sheets = List({0});
    EXPECT_EQ(s.analyst.DMTraceSourceEx(4, 1, kUp, ids, sheets, src, srcSheet, 0, 0), 1);
    EXPECT_EQ(Pair(srcSheet, src), Pair(1, 4));
    EXPECT_EQ(ids.GetSize(), 0);
}

TEST_F(NetworkSheetTraceSource, Progress)
{
    ProgressRecorder progress;
    EXPECT_EQ(s.analyst.DMTraceSourceEx(1, 0, kDown, ids, sheets, src, srcSheet, 0, 1), 1);
    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(Utf8(progress.Titles()[0]), u8"分幅水系追踪...");
    std::vector<std::string> messages;
    for (const CString& m : progress.Messages())
        messages.push_back(Utf8(m));
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), u8"源头追踪...");
    EXPECT_EQ(messages[messages.size() - 2], u8"交汇追踪...");
    EXPECT_EQ(messages.back(), u8"保存结果...");
    const std::vector<int> pos = progress.Positions();
    ASSERT_GE(pos.size(), 4u);
    EXPECT_EQ(std::vector<int>(pos.end() - 4, pos.end()), (std::vector<int>{85, 90, 95, 100}));
}

// ---------------------------------------------------------------------------
// Common ancestors
// ---------------------------------------------------------------------------
TEST(NetworkSheetTraceCommon, OneNodeGivesItsTrace)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray nodes = List({3});
    CDWordArray nodeSheets = List({1});
    CDWordArray ids;
    CDWordArray sheets;
    EXPECT_EQ(s.analyst.DMFindCommonAncestors(nodes, nodeSheets, kUp, ids, sheets, 0, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), s.Trace(3, 1, kUp));
}

TEST(NetworkSheetTraceCommon, PairsMatchByIDAndSheet)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    // Below 1 of sheet 0: arcs 1, 3 of sheet 0 and 1, 2 of sheet 1; below 4
    // of sheet 1: its arcs 3 and 2. Only arc 2 of sheet 1 is shared (arc 3
    // is another arc in each sheet).
    CDWordArray nodes = List({1, 4});
    CDWordArray nodeSheets = List({0, 1});
    CDWordArray ids;
    CDWordArray sheets;
    ProgressRecorder progress;
    EXPECT_EQ(s.analyst.DMFindCommonAncestors(nodes, nodeSheets, kDown, ids, sheets, 0, 1), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{1, 2}}));
    ASSERT_EQ(progress.Titles().size(), 1u);
    ASSERT_GE(progress.Messages().size(), 3u);
    EXPECT_EQ(Utf8(progress.Messages()[progress.Messages().size() - 2]), u8"共同下游追踪...");
    EXPECT_EQ(Utf8(progress.Messages().back()), u8"保存结果...");
    EXPECT_EQ(progress.Positions().back(), 90);
    // From both ends of arc 1 of sheet 0 and of arc 3 of sheet 1.
    CDWordArray arcs = List({1, 3});
    EXPECT_EQ(s.analyst.DMFindCommonAncestorsFromArc(arcs, nodeSheets, kDown, ids, sheets, 0, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{1, 2}}));
}

TEST(NetworkSheetTraceCommon, SharingNothingEmptiesTheResult)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    // The stream 5 -> 6 of sheet 1 meets nothing below 1 of sheet 0; the
    // loop goes on past the empty set.
    CDWordArray nodes = List({1, 5, 2});
    CDWordArray nodeSheets = List({0, 1, 0});
    CDWordArray ids = List({77, 78});
    CDWordArray sheets = List({0, 0});
    EXPECT_EQ(s.analyst.DMFindCommonAncestors(nodes, nodeSheets, kDown, ids, sheets, 0, 0), 1);
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_EQ(sheets.GetSize(), 0);
}

TEST(NetworkSheetTraceCommon, BadInput)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray ids = List({77});
    CDWordArray sheets = List({0});
    CDWordArray none;
    CDWordArray nodes = List({1, 2});
    CDWordArray oneSheet = List({0});
    CDWordArray nodeSheets = List({0, 0});
    CDWordArray missing = List({1, 6});
    EXPECT_EQ(s.analyst.DMFindCommonAncestors(none, none, kDown, ids, sheets, 0, 0), 0);
    EXPECT_EQ(s.analyst.DMFindCommonAncestors(nodes, oneSheet, kDown, ids, sheets, 0, 0), 0);
    EXPECT_EQ(s.analyst.DMFindCommonAncestors(missing, nodeSheets, kDown, ids, sheets, 0, 0), 0);
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{0, 77}}));
}

// ---------------------------------------------------------------------------
// Connected pieces, loops and the loop check
// ---------------------------------------------------------------------------
TEST(NetworkSheetTraceWalks, ConnectedAcrossSheets)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray nodes = List({1});
    CDWordArray nodeSheets = List({0});
    CDWordArray ids;
    CDWordArray sheets;
    ProgressRecorder progress;
    EXPECT_EQ(s.analyst.DMFindConnected(nodes, nodeSheets, ids, sheets, 1, 1), 1);
    // In joined order: sheet after sheet, by arc ID.
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}}));
    ASSERT_FALSE(progress.Messages().empty());
    EXPECT_EQ(Utf8(progress.Messages().back()), u8"连通分析...");
    EXPECT_EQ(progress.Positions().back(), 90);
    EXPECT_EQ(s.analyst.DMFindConnected(nodes, nodeSheets, ids, sheets, 0, 0), 1);
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{1, 4}}));
    // Both pieces: nothing is left out, still 1.
    nodes = List({1, 5});
    nodeSheets = List({0, 1});
    EXPECT_EQ(s.analyst.DMFindConnected(nodes, nodeSheets, ids, sheets, 0, 0), 1);
    EXPECT_EQ(ids.GetSize(), 0);
    // A node the sheet does not hold.
    nodes = List({6});
    nodeSheets = List({0});
    EXPECT_EQ(s.analyst.DMFindConnected(nodes, nodeSheets, ids, sheets, 1, 0), 0);
}

TEST(NetworkSheetTraceWalks, LoopThroughTwoSheets)
{
    Sheets s(BraidSheets());
    ASSERT_TRUE(s.ok);
    const Pairs ring{{0, 1}, {0, 2}, {1, 1}, {1, 2}};
    CDWordArray nodes = List({4});
    CDWordArray nodeSheets = List({0});
    CDWordArray ids;
    CDWordArray sheets;
    ProgressRecorder progress;
    EXPECT_EQ(s.analyst.DMFindLoops(nodes, nodeSheets, ids, sheets, 1), 1);
    EXPECT_EQ(InOrder(ids, sheets), ring);
    ASSERT_EQ(progress.Titles().size(), 1u);
    EXPECT_EQ(Utf8(progress.Titles()[0]), u8"建立流向...");
    ASSERT_EQ(progress.Messages().size(), 2u);
    EXPECT_EQ(Utf8(progress.Messages()[0]), u8"图幅拼接...");
    EXPECT_EQ(Utf8(progress.Messages()[1]), u8"查找环路...");
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 50, 100}));
    // From the from-node of the outlet arc of sheet 1.
    CDWordArray arcs = List({3});
    CDWordArray arcSheets = List({1});
    EXPECT_EQ(s.analyst.DMFindLoopsFromArc(arcs, arcSheets, ids, sheets, 0), 1);
    EXPECT_EQ(InOrder(ids, sheets), ring);
    // The loop check finds the same ring and marks the model.
    EXPECT_EQ(s.analyst.DMTraceCheckError(ids, sheets, 0), 1);
    EXPECT_EQ(InOrder(ids, sheets), ring);
    EXPECT_EQ(s.analyst.GetReBuildDMatrix(), 1);
    // Neither sheet alone holds a loop.
    for (CDatasetVector* sheet : s.data.sheets) {
        AnalystProbe one;
        ASSERT_EQ(BindAndBuild(one, sheet), 1);
        CDWordArray all = List({1, 2, 3, 4});
        CDWordArray single;
        EXPECT_EQ(one.FindLoops(all, single), 0);
    }
}

TEST(NetworkSheetTraceWalks, CheckOnATree)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray ids = List({77});
    CDWordArray sheets = List({1});
    ProgressRecorder progress;
    EXPECT_EQ(s.analyst.DMTraceCheckError(ids, sheets, 1), 1);
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_EQ(sheets.GetSize(), 0);
    EXPECT_EQ(s.analyst.GetReBuildDMatrix(), 1);
    EXPECT_EQ(progress.Positions().back(), 85);
    // The next trace builds the model again and finds what it found before.
    EXPECT_EQ(s.Trace(1, 0, kDown), (Pairs{{0, 1}, {0, 3}, {1, 1}, {1, 2}}));
    EXPECT_EQ(s.analyst.GetReBuildDMatrix(), 0);
    CDWordArray nodes = List({1});
    CDWordArray nodeSheets = List({0});
    EXPECT_EQ(s.analyst.DMFindLoops(nodes, nodeSheets, ids, sheets, 0), 1);
    EXPECT_EQ(ids.GetSize(), 0);
}

TEST(NetworkSheetTraceWalks, CheckCountsArcsClosedOneWay)
{
    // The braid with every arc open only from its from-node: the ring is
    // still a ring of the drawn network.
    std::vector<SheetDef> defs = BraidSheets();
    std::vector<NetSpec> specs = Specs(defs);
    for (NetSpec& spec : specs)
        for (NetArc& a : spec.arcs)
            a.tf = -1.0;
    TestSheets data(specs, Directions(defs));
    SheetProbe a;
    ASSERT_TRUE(BindSheets(a, data));
    CDWordArray ids;
    CDWordArray sheets;
    EXPECT_EQ(a.DMTraceCheckError(ids, sheets, 0), 1);
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{0, 1}, {0, 2}, {1, 1}, {1, 2}}));
}

// ---------------------------------------------------------------------------
// The joined model
// ---------------------------------------------------------------------------
TEST(NetworkSheetTraceModel, SecondTraceBuildsNothing)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray ids;
    CDWordArray sheets;
    {
        ProgressRecorder progress;
        EXPECT_EQ(s.analyst.DMTraceEx(1, 0, kDown, ids, sheets, 0, 1), 1);
        ASSERT_EQ(progress.Titles().size(), 1u);
        EXPECT_EQ(Utf8(progress.Titles()[0]), u8"分幅水系追踪...");
        ASSERT_GE(progress.Messages().size(), 2u);
        EXPECT_EQ(Utf8(progress.Messages().front()), u8"图幅预处理...");
        EXPECT_EQ(Utf8(progress.Messages().back()), u8"下游追踪...");
        const std::vector<int> pos = progress.Positions();
        EXPECT_NE(std::find(pos.begin(), pos.end(), 80), pos.end());
        EXPECT_EQ(pos.back(), 85);
    }
    const Pairs first = Sorted(ids, sheets);
    {
        SqlTrace trace(s.data.Source());
        ProgressRecorder progress;
        EXPECT_EQ(s.analyst.DMTraceEx(1, 0, kDown, ids, sheets, 0, 1), 1);
        EXPECT_TRUE(trace.Statements().empty()) << ::testing::PrintToString(trace.Statements());
        EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 10}));
        EXPECT_EQ(Utf8(progress.Messages().back()), u8"下游追踪...");
        EXPECT_EQ(Sorted(ids, sheets), first);
        // The other forms reuse it as well.
        CDWordArray nodes = List({3});
        CDWordArray nodeSheets = List({1});
        EXPECT_EQ(s.analyst.DMFindCommonAncestors(nodes, nodeSheets, kUp, ids, sheets, 0, 0), 1);
        EXPECT_EQ(s.analyst.DMFindConnected(nodes, nodeSheets, ids, sheets, 1, 0), 1);
        EXPECT_EQ(s.analyst.DMFindLoops(nodes, nodeSheets, ids, sheets, 0), 1);
        EXPECT_TRUE(trace.Statements().empty());
    }
    // Marked: built again.
    s.analyst.SetReBuildDMatrix(1);
    ProgressRecorder progress;
    EXPECT_EQ(s.analyst.DMTraceEx(1, 0, kUp, ids, sheets, 0, 1), 1);
    EXPECT_EQ(progress.Positions().back(), 85);
    EXPECT_EQ(Utf8(progress.Messages().back()), u8"上游追踪...");
}

TEST(NetworkSheetTraceModel, TraceAfterLoopsGivesWhatAFreshAnalystGives)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    CDWordArray nodes = List({1});
    CDWordArray nodeSheets = List({0});
    CDWordArray ids;
    CDWordArray sheets;
    // The loops read network lists...
    ASSERT_EQ(s.analyst.DMFindLoops(nodes, nodeSheets, ids, sheets, 0), 1);
    EXPECT_EQ(s.analyst.m_nDMKind, 0);
    // ...which a trace does not read as trace lists.
    const Pairs after = s.Trace(1, 0, kDown);
    EXPECT_EQ(s.analyst.m_nDMKind, 1);
    SheetProbe fresh;
    ASSERT_TRUE(s.Bind(fresh));
    ASSERT_EQ(fresh.DMTraceEx(1, 0, kDown, ids, sheets, 0, 0), 1);
    EXPECT_EQ(after, Sorted(ids, sheets));
    EXPECT_EQ(after, (Pairs{{0, 1}, {0, 3}, {1, 1}, {1, 2}}));
}

// ---------------------------------------------------------------------------
// The result conversion
// ---------------------------------------------------------------------------
TEST(NetworkSheetTraceResult, EachSheetIsAskedForItsOwnArcs)
{
    Sheets s(RiverSheets());
    ASSERT_TRUE(s.ok);
    SetRecordValues(s.data.sheets[0], "TvEdgeID", dbLong, {100, 200, 300});
    SetRecordValues(s.data.sheets[1], "TvEdgeID", dbLong, {100, 200, 300, 400});
    s.analyst.SetArcIDField("TvEdgeID");
    CDWordArray ids;
    CDWordArray sheets;
    ASSERT_EQ(s.analyst.DMTraceEx(1, 0, kDown, ids, sheets, 0, 0), 1);
    // The node-ID field is not "TvID": copies, order and repeats kept.
    CDWordArray arcs = List({200, 100, 200, 999});
    CDWordArray arcSheets = List({1, 0, 1, 0});
    EXPECT_EQ(s.analyst.DMGetTraceResult(arcs, arcSheets, ids, sheets, 0), 1);
    EXPECT_EQ(InOrder(ids, sheets), (Pairs{{1, 200}, {0, 100}, {1, 200}, {0, 999}}));
    // "TvID": each record once, its arc-ID value, sheet by sheet; sheet 0
    // is not asked for 200 nor sheet 1 for 100, and 999 has no record.
    s.analyst.SetNodeIDField("tvid");
    EXPECT_EQ(s.analyst.DMGetTraceResult(arcs, arcSheets, ids, sheets, 0), 1);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{0, 100}, {1, 200}}));
    // Lists of unequal length.
    CDWordArray shortSheets = List({1});
    EXPECT_EQ(s.analyst.DMGetTraceResult(arcs, shortSheets, ids, sheets, 0), 0);
    EXPECT_EQ(Sorted(ids, sheets), (Pairs{{0, 100}, {1, 200}}));
}

}  // namespace
