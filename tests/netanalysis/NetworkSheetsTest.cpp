// The multi-sheet model: sheets laid one after another, partners paired at
// the sheet boundary, lookups between joined indexes and (ID, sheet) pairs,
// when the model is built again, and the search that crosses sheets.
#include "network/AnalystProbe.h"

#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace tvtest;

namespace {

using TT = CTvNetworkAnalyst::TvTraceType;
constexpr TT kUp = CTvNetworkAnalyst::TraceUpstream;
constexpr TT kDown = CTvNetworkAnalyst::TraceDownstream;

class SheetProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::DMCreateAdjMatrix;
    using CTvNetworkAnalyst::DMFindDtIndex;
    using CTvNetworkAnalyst::DMFindDtIndexByArcIndex;
    using CTvNetworkAnalyst::DMFindIndex;
    using CTvNetworkAnalyst::DMReleaseMemory;
    using CTvNetworkAnalyst::DMStartOfArc;
    using CTvNetworkAnalyst::DMTraceSearch;
    using CTvNetworkAnalyst::m_DMAdjLists;
    using CTvNetworkAnalyst::m_DMArcDirections;
    using CTvNetworkAnalyst::m_DMArcInfos;
    using CTvNetworkAnalyst::m_DMArcStarts;
    using CTvNetworkAnalyst::m_DMNodeIDs;
    using CTvNetworkAnalyst::m_DMNodeStarts;
    using CTvNetworkAnalyst::m_DMPartners;
    using CTvNetworkAnalyst::m_nDMKind;
    using CTvNetworkAnalyst::m_pPrevNode;

    long ArcIndex(long nArcID, long nSheet) const
    {
        return DMFindIndex(m_DMArcStarts, nArcID, nSheet, m_DMArcInfos.GetData(), m_DMArcInfos.GetSize());
    }
    // The (arc ID, sheet) pairs a search from the node collects, each once.
    std::set<std::pair<long, long>> Reached(long nNodeID, long nSheet, TT nType, int bFlag = 0)
    {
        CDWordArray ids;
        CDWordArray sheets;
        std::set<std::pair<long, long>> out;
        if (DMTraceSearch(DMFindIndex(nNodeID, static_cast<int>(nSheet)), nType, bFlag, &ids, &sheets) < 0)
            return out;
        DMReleaseMemory();
        for (int i = 0; i < ids.GetSize(); ++i)
            out.insert({static_cast<long>(ids[i]), static_cast<long>(sheets[i])});
        return out;
    }
};

// Sheet 0: 1 (0, 0) -> 2 (10, 5) -> 3 (20, 0); sheet 1 repeats the IDs one
// sheet to the right: 1 (20, 0) -> 2 (30, 5) -> 3 (40, 0). Node 3 of sheet
// 0 and node 1 of sheet 1 lie on one point. Arc weights FT 2, TF 3; every
// arc flows from its from-node to its to-node.
NetSpec RightSheet(double dx)
{
    NetSpec s;
    s.AddNode(1, dx, 0);
    s.AddNode(2, dx + 10, 5);
    s.AddNode(3, dx + 20, 0);
    s.AddArc(1, 2, 2, 3);
    s.AddArc(2, 3, 2, 3);
    return s;
}

struct TwoSheets {
    TwoSheets() : sheets({RightSheet(0), RightSheet(20)}, {{0, 0}, {0, 0}}) { ok = BindSheets(analyst, sheets); }
    TestSheets sheets;
    SheetProbe analyst;
    int ok = 0;
};

}  // namespace

TEST(NetworkSheets, SheetsAreLaidOutAndPairedAtTheirBoundary)
{
    TwoSheets t;
    ASSERT_EQ(t.ok, 1);
    SheetProbe& a = t.analyst;
    ASSERT_EQ(a.DMCreateAdjMatrix(1, nullptr), 1);
    EXPECT_EQ(a.GetReBuildDMatrix(), 0);
    EXPECT_EQ(a.m_nDMKind, 1);
    ASSERT_EQ(a.m_DMNodeIDs.GetSize(), 6);
    ASSERT_EQ(a.m_DMNodeStarts.GetSize(), 2);
    EXPECT_EQ(a.m_DMNodeStarts[1], 3u);
    ASSERT_EQ(a.m_DMArcInfos.GetSize(), 4);
    EXPECT_EQ(a.m_DMArcStarts[1], 2u);
    EXPECT_EQ(a.m_DMArcDirections.GetSize(), 4);
    // Only the two coincident nodes of different sheets are partners.
    std::vector<long> partners(a.m_DMPartners.begin(), a.m_DMPartners.end());
    EXPECT_EQ(partners, (std::vector<long>{-1, -1, 3, 2, -1, -1}));

    // Lookups by (ID, sheet), repeated IDs kept apart.
    EXPECT_EQ(a.DMFindIndex(3, 0), 2);
    EXPECT_EQ(a.DMFindIndex(1, 1), 3);
    EXPECT_EQ(a.DMFindIndex(4, 0), -1);
    EXPECT_EQ(a.DMFindIndex(1, 2), -1);
    EXPECT_EQ(a.DMFindIndex(1, -1), -1);
    EXPECT_EQ(a.ArcIndex(2, 0), 1);
    EXPECT_EQ(a.ArcIndex(1, 1), 2);
    EXPECT_EQ(a.ArcIndex(3, 1), -1);
    EXPECT_EQ(a.DMFindIndex(a.m_DMArcStarts, 1, 0, a.m_DMArcInfos.GetData(), 0), -1);
    EXPECT_EQ(a.DMFindDtIndex(0), 0);
    EXPECT_EQ(a.DMFindDtIndex(2), 0);
    EXPECT_EQ(a.DMFindDtIndex(3), 1);
    EXPECT_EQ(a.DMFindDtIndex(6), -1);
    EXPECT_EQ(a.DMFindDtIndex(-1), -1);
    EXPECT_EQ(a.DMFindDtIndexByArcIndex(1), 0);
    EXPECT_EQ(a.DMFindDtIndexByArcIndex(3), 1);
    EXPECT_EQ(a.DMFindDtIndexByArcIndex(4), -1);
    long k = -1;
    EXPECT_EQ(a.DMStartOfArc(2, 1, kDown, k), 3);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(a.DMStartOfArc(2, 1, kUp, k), 2);
    EXPECT_EQ(a.DMStartOfArc(9, 1, kUp, k), -1);

    // The build leaves the analyst on the last sheet, its models marked.
    EXPECT_EQ(a.GetDatasetNetwork(), t.sheets.sheets[1]);
    EXPECT_TRUE(a.m_bNetEnvModified);
    EXPECT_TRUE(a.m_bTraceEnvModified);
    EXPECT_EQ(a.m_AdjLists.GetSize(), 0);
}

TEST(NetworkSheets, TheSearchCrossesToThePartnerAtNoCost)
{
    TwoSheets t;
    ASSERT_EQ(t.ok, 1);
    SheetProbe& a = t.analyst;
    ASSERT_EQ(a.DMCreateAdjMatrix(1, nullptr), 1);
    using Set = std::set<std::pair<long, long>>;
    EXPECT_EQ(a.Reached(1, 0, kDown), (Set{{1, 0}, {2, 0}, {1, 1}, {2, 1}}));
    EXPECT_EQ(a.Reached(3, 1, kUp), (Set{{1, 0}, {2, 0}, {1, 1}, {2, 1}}));
    EXPECT_EQ(a.Reached(2, 1, kDown), (Set{{2, 1}}));
    EXPECT_TRUE(a.Reached(1, 0, kUp).empty());
    EXPECT_TRUE(a.Reached(1, 0, static_cast<TT>(7)).empty());

    // Costs are the FT weights; the crossing costs nothing and has no arc.
    ASSERT_EQ(a.DMTraceSearch(0, kDown, 0, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(a.m_pNodeCost[2], 4.0);
    EXPECT_DOUBLE_EQ(a.m_pNodeCost[3], 4.0);
    EXPECT_DOUBLE_EQ(a.m_pNodeCost[5], 8.0);
    EXPECT_EQ(a.m_pPrevArc[3], -1);
    EXPECT_EQ(a.m_pPrevNode[3], 2);
    EXPECT_TRUE(a.m_pNodeState[3] & 8);
    EXPECT_EQ(a.m_pPrevArc[5], a.ArcIndex(2, 1));
    a.DMReleaseMemory();

    // A start outside the joined table or without a list.
    EXPECT_EQ(a.DMTraceSearch(6, kDown, 0, nullptr, nullptr), -1);
    EXPECT_EQ(a.DMTraceSearch(-1, kDown, 0, nullptr, nullptr), -1);
}

TEST(NetworkSheets, TheModelIsBuiltOnceUntilMarkedOrAskedForTheOtherKind)
{
    TwoSheets t;
    ASSERT_EQ(t.ok, 1);
    SheetProbe& a = t.analyst;
    ASSERT_EQ(a.DMCreateAdjMatrix(1, nullptr), 1);
    {
        SqlTrace trace(t.sheets.Source());
        EXPECT_EQ(a.DMCreateAdjMatrix(1, nullptr), 1);
        EXPECT_TRUE(trace.Statements().empty());
    }
    {
        // Network lists hold other records: the model is built again.
        SqlTrace trace(t.sheets.Source());
        EXPECT_EQ(a.DMCreateAdjMatrix(0, nullptr), 1);
        EXPECT_FALSE(trace.Statements().empty());
        EXPECT_EQ(a.m_nDMKind, 0);
        for (int k = 0; k < a.m_DMArcDirections.GetSize(); ++k)
            EXPECT_EQ(a.m_DMArcDirections[k], 3u);
    }
    EXPECT_EQ(a.SetReBuildDMatrix(1), 1);
    EXPECT_EQ(a.GetReBuildDMatrix(), 1);
    {
        SqlTrace trace(t.sheets.Source());
        EXPECT_EQ(a.DMCreateAdjMatrix(0, nullptr), 1);
        EXPECT_FALSE(trace.Statements().empty());
    }
    EXPECT_EQ(a.DMDeleteAdjMatrix(), 1);
    EXPECT_EQ(a.m_DMAdjLists.GetSize(), 0);
    EXPECT_EQ(a.GetReBuildDMatrix(), 1);
    EXPECT_EQ(a.DMDeleteAdjMatrix(), 1);
}

TEST(NetworkSheets, ABuildAfterSingleSheetTracesFreesTheTraceModelAndItsBarriers)
{
    TwoSheets t;
    ASSERT_EQ(t.ok, 1);
    SheetProbe& a = t.analyst;
    // A single-sheet trace model with barriers parked against it.
    ASSERT_TRUE(a.SetDatasetNetwork(t.sheets.sheets[0]));
    ASSERT_EQ(a.CreateTraceAdjMatrix(0), 1);
    CDWordArray nodes;
    nodes.Add(2);
    EXPECT_EQ(a.AddTraceBarrierNodes(nodes), 1);
    CDWordArray arcs;
    arcs.Add(1);
    EXPECT_EQ(a.AddTraceBarrierArcs(arcs), 1);
    ASSERT_EQ(a.DMCreateAdjMatrix(1, nullptr), 1);
    // The barriers went with the model they closed; the leak checker of the
    // sanitizer build sees every list freed.
    CDWordArray out;
    EXPECT_FALSE(a.GetTraceBarrierNodes(out));
    EXPECT_FALSE(a.GetTraceBarrierArcs(out));
    // The single-sheet trace rebuilds on the last sheet.
    CDWordArray result;
    EXPECT_EQ(a.Trace(1, kDown, result, 0), 1);
    EXPECT_EQ(result.GetSize(), 2);
}

TEST(NetworkSheets, FailedBuildsStayMarked)
{
    {
        SheetProbe a;
        EXPECT_EQ(a.DMCreateAdjMatrix(1, nullptr), 0);
        CArray<CDatasetVector*, CDatasetVector*> none;
        EXPECT_EQ(a.SetDtNetWorks(none), 0);
        CArray<CDatasetVector*, CDatasetVector*> got;
        EXPECT_EQ(a.GetDtNetWorks(got), 1);
        EXPECT_EQ(got.GetSize(), 0);
    }
    {
        // Without a direction field there are no trace lists; network
        // lists need none.
        TestSheets sheets({RightSheet(0), RightSheet(20)});
        SheetProbe a;
        ASSERT_EQ(BindSheets(a, sheets), 1);
        EXPECT_EQ(a.DMCreateAdjMatrix(1, nullptr), 0);
        EXPECT_EQ(a.GetReBuildDMatrix(), 1);
        EXPECT_EQ(a.DMCreateAdjMatrix(0, nullptr), 1);
    }
    {
        // A sheet that is not a network.
        TwoSheets t;
        TestEngine engine;
        CArray<CDatasetVector*, CDatasetVector*> list;
        list.Add(t.sheets.sheets[0]);
        list.Add(engine.lines);
        ASSERT_EQ(t.analyst.SetDtNetWorks(list), 1);
        CArray<CDatasetVector*, CDatasetVector*> got;
        t.analyst.GetDtNetWorks(got);
        EXPECT_EQ(got.GetSize(), 2);
        EXPECT_EQ(t.analyst.DMCreateAdjMatrix(1, nullptr), 0);
        EXPECT_EQ(t.analyst.GetReBuildDMatrix(), 1);
    }
}

TEST(NetworkSheets, EverySheetIsReadWithTheCallersFieldNames)
{
    // Binding a sheet would name the ID fields after the sheet's system
    // fields; every sheet is read with the names the caller set.
    TwoSheets t;
    ASSERT_EQ(t.ok, 1);
    SheetProbe& a = t.analyst;
    a.SetFTWeightField("TF");
    a.SetTFWeightField("FT");
    a.SetArcIDField("TvID");
    ASSERT_EQ(a.DMCreateAdjMatrix(1, nullptr), 1);
    EXPECT_EQ(CString(a.GetFTWeightField()), CString("TF"));
    EXPECT_EQ(CString(a.GetArcIDField()), CString("TvID"));
    ASSERT_EQ(a.DMTraceSearch(0, kDown, 0, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(a.m_pNodeCost[5], 12.0);
    a.DMReleaseMemory();
}

namespace {

// Random river trees, one per sheet, laid left to right: sheet s holds
// nodes 1..n in x (100 s, 100 s + 100), node i > 1 flowing into a node
// before it, node 1 the sheet's outlet on its right edge and node n, a
// source, on its left edge, where the outlet of sheet s - 1 lies. The same
// river as one network: node s × 1000 + i, arc s × 1000 + k, the entry
// node of sheet s merged with the outlet of sheet s - 1. A share of the
// arcs is closed against the flow (TF weight -1).
struct SplitRiver {
    SplitRiver(uint32_t seed, int nSheets, int n, double dClosedShare = 0.0)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> inner(10.0, 90.0);
        std::uniform_real_distribution<double> weight(1.0, 50.0);
        std::vector<NetSpec> specs(static_cast<size_t>(nSheets));
        std::vector<std::vector<double>> dirs(static_cast<size_t>(nSheets));
        for (int s = 0; s < nSheets; ++s) {
            NetSpec& sheet = specs[static_cast<size_t>(s)];
            const double x0 = 100.0 * s;
            for (int i = 1; i <= n; ++i) {
                const double x = i == 1 ? x0 + 100.0 : i == n ? x0 : x0 + inner(rng);
                const double y = i == 1 || i == n ? 50.0 : inner(rng);
                sheet.AddNode(i, x, y);
                const long merged = i == n && s > 0 ? (s - 1) * 1000L + 1 : s * 1000L + i;
                if (i != n || s == 0)
                    whole.AddNode(merged, x, y);
                mergedNode[{s, i}] = merged;
            }
            for (int i = 2; i <= n; ++i) {
                const long parent = std::uniform_int_distribution<long>(std::max(1, i - 6), i - 1)(rng);
                const double w = weight(rng);
                const double tf = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < dClosedShare ? -1.0 : w;
                const long k = sheet.AddArc(i, parent, w, tf);
                whole.AddArc(mergedNode[{s, i}], mergedNode[{s, parent}], w, tf);
                arcOf[{s, k}] = static_cast<long>(whole.arcs.size());
                dirs[static_cast<size_t>(s)].push_back(0);
            }
        }
        sheets = std::make_unique<TestSheets>(specs, dirs);
        ok = BindSheets(multi, *sheets);
        net = std::make_unique<TestNetwork>(whole);
        SetRecordValues(net->network, "Direction", dbLong, std::vector<double>(whole.arcs.size(), 0.0));
        ok = ok && BindAndBuild(single, net->network);
    }
    std::set<long> Multi(int s, long node, TT type)
    {
        CDWordArray ids;
        CDWordArray sheetsOut;
        std::set<long> out;
        if (multi.DMTraceEx(node, s, type, ids, sheetsOut, 0, 0) != 1)
            return {-1};
        for (int i = 0; i < ids.GetSize(); ++i)
            out.insert(arcOf[{static_cast<int>(sheetsOut[i]), static_cast<long>(ids[i])}]);
        return out;
    }
    std::set<long> Single(int s, long node, TT type)
    {
        CDWordArray ids;
        single.Trace(mergedNode[{s, node}], type, ids, 0);
        std::set<long> out;
        for (int i = 0; i < ids.GetSize(); ++i)
            out.insert(static_cast<long>(ids[i]));
        return out;
    }
    NetSpec whole;
    std::map<std::pair<int, long>, long> mergedNode;
    std::map<std::pair<int, long>, long> arcOf;
    std::unique_ptr<TestSheets> sheets;
    std::unique_ptr<TestNetwork> net;
    SheetProbe multi;
    CTvNetworkAnalyst single;
    int ok = 0;
};

}  // namespace

TEST(NetworkSheets, TracesOverSheetsReachWhatTheSameRiverAsOneNetworkReaches)
{
    const int nSheets = 3;
    const int n = 30;
    // Arcs closed against the flow are still passed downstream.
    for (double dClosed : {0.0, 0.3}) {
        SCOPED_TRACE(testing::Message() << "closed share " << dClosed);
        SplitRiver river(20261215u, nSheets, n, dClosed);
        ASSERT_TRUE(river.ok);
        if (dClosed == 0.0) {
            // From the last outlet upstream every arc of every sheet is reached.
            EXPECT_EQ(river.Multi(nSheets - 1, 1, kUp).size(), river.whole.arcs.size());
        } else {
            // From the first sheet's sources downstream to the last outlet.
            EXPECT_GE(river.Multi(0, n, kDown).size(), static_cast<size_t>(nSheets));
        }
        std::mt19937 rng(7);
        for (int round = 0; round < 12; ++round) {
            const int s = std::uniform_int_distribution<int>(0, nSheets - 1)(rng);
            const long node = std::uniform_int_distribution<long>(1, n)(rng);
            for (TT type : {kDown, kUp}) {
                SCOPED_TRACE(testing::Message() << "sheet " << s << " node " << node << " type " << type);
                EXPECT_EQ(river.Multi(s, node, type), river.Single(s, node, type));
            }
        }
    }
}

TEST(NetworkSheets, BuildsLeaveTheSheetsOpenOrClosedAsTheCallerHadThem)
{
    for (int kind : {0, 1}) {
        TwoSheets t;
        ASSERT_EQ(t.ok, 1);
        CDatasetVector* open = t.sheets.sheets[0];
        CDatasetVector* closed = t.sheets.sheets[1];
        open->Open();
        open->GetNodeDataset()->Open();
        closed->GetNodeDataset()->Close();
        closed->Close();
        ASSERT_EQ(t.analyst.DMCreateAdjMatrix(kind, nullptr), 1) << kind;
        EXPECT_TRUE(open->IsOpen()) << kind;
        EXPECT_TRUE(open->GetNodeDataset()->IsOpen()) << kind;
        EXPECT_FALSE(closed->IsOpen()) << kind;
        EXPECT_FALSE(closed->GetNodeDataset()->IsOpen()) << kind;
    }
}
