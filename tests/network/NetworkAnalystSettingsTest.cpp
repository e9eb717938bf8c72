// The analyst object: defaults, binding to a network, settings that mark the
// model only on a real change, result flags, output data source and the
// work arrays.
#include "AnalystProbe.h"

#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tvtest;

namespace {

// Two nodes at (0, 0) and (300, 100) joined by one arc: bounds 300 × 100.
NetSpec WideSpec()
{
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 300, 100);
    spec.AddArc(1, 2, 1, 1);
    return spec;
}

// Writes the members directly, because SetNetEnvModified(FALSE) does not take back a mark that is
// already set.
void ClearMarks(AnalystProbe& a)
{
    a.m_bNetEnvModified = FALSE;
    a.m_bTraceEnvModified = FALSE;
    a.m_bTRNModified = FALSE;
}

}  // namespace

TEST(NetworkAnalystSettings, DefaultsOfAFreshAnalyst)
{
    AnalystProbe a;
    EXPECT_EQ(a.GetDatasetNetwork(), nullptr);
    EXPECT_EQ(a.GetOutputDataSource(), nullptr);
    EXPECT_EQ(a.GetFTWeightField(), CString("TvLength"));
    EXPECT_EQ(a.GetTFWeightField(), CString("TvLength"));
    EXPECT_EQ(a.GetNodeIDField(), CString("TvNodeID"));
    // TvID holds only until a network is bound; binding replaces it with the name of the network's
    // own edge ID field.
    EXPECT_EQ(a.GetArcIDField(), CString("TvID"));
    EXPECT_EQ(a.GetFNodeIDField(), CString("TvFNode"));
    EXPECT_EQ(a.GetTNodeIDField(), CString("TvTNode"));
    EXPECT_EQ(a.GetDirection(), CString("Direction"));
    EXPECT_EQ(a.GetNodeType(), CString(""));
    EXPECT_EQ(a.GetArcFilter(), CString(""));
    // Filled beforehand, so the check proves that the getter overwrites its argument and does not
    // just leave it alone.
    CString rule("x");
    a.GetRoadRuleField(rule);
    EXPECT_EQ(rule, CString(""));
    EXPECT_EQ(a.GetTRNNodeIDField(), CString(""));
    EXPECT_EQ(a.GetNodeInterval(), 0.0);
    EXPECT_FALSE(a.IsObjectUse());
    EXPECT_FALSE(a.IsMTSPUse());
    // The model is neither built nor due until a network is set.
    EXPECT_FALSE(a.IsNetEnvModified());
    EXPECT_FALSE(a.m_bTraceEnvModified);
    // Unlike the other marks, this one starts set.
    EXPECT_EQ(a.m_bReBuildDMatrix, 1);
    EXPECT_EQ(a.m_nWorkSize, 0);
    const tagResultInfo info = a.GetResultInfos();
    // In -1 every bit is set, so a fresh analyst asks for all results; the ResultFlags test reads
    // them back one by one.
    EXPECT_EQ(info.m_nResultFlag, -1);
    EXPECT_EQ(info.m_strRouteName, CString(""));
    EXPECT_EQ(info.m_strAllocateCentersName, CString(""));
}

TEST(NetworkAnalystSettings, BindingTakesTheToleranceFromTheBounds)
{
    TestNetwork net(WideSpec());
    AnalystProbe a;
    ASSERT_TRUE(a.SetDatasetNetwork(net.network));
    // The bounds are 300 wide and 100 high, and 3.0 is a hundredth of the 300.
    EXPECT_DOUBLE_EQ(a.GetNodeInterval(), 3.0);
    EXPECT_TRUE(a.IsNetEnvModified());
    EXPECT_TRUE(a.m_bTraceEnvModified);
    // Binding makes the model and the trace data due, but not the turn table, which has its own
    // settings.
    EXPECT_FALSE(a.m_bTRNModified);
    // With no output chosen, the network's own data source becomes the output.
    EXPECT_EQ(a.GetOutputDataSource(), net.Source());
    // Field names by their roles: the engine's edge ID field for arcs.
    EXPECT_EQ(a.GetArcIDField(), CString("TvEdgeID"));
    EXPECT_EQ(a.GetNodeIDField(), CString("TvNodeID"));
    EXPECT_EQ(a.GetFNodeIDField(), CString("TvFNode"));
    EXPECT_EQ(a.GetTNodeIDField(), CString("TvTNode"));

    // Zero and negative tolerances are dropped without an error, and the value in force stays.
    for (double ignored : {-1.0, 0.0}) {
        a.SetNodeInterval(ignored);
        EXPECT_DOUBLE_EQ(a.GetNodeInterval(), 3.0) << ignored;
    }

    // A tolerance set before binding is kept: 5.0 stays, where the bounds would have given 3.0.
    AnalystProbe preset;
    preset.SetNodeInterval(5.0);
    ASSERT_TRUE(preset.SetDatasetNetwork(net.network));
    EXPECT_DOUBLE_EQ(preset.GetNodeInterval(), 5.0);
}

TEST(NetworkAnalystSettings, BindingRefusals)
{
    TestNetwork net(WideSpec());
    TestEngine engine;
    AnalystProbe a;
    EXPECT_FALSE(a.SetDatasetNetwork(nullptr));
    // A line dataset is not a network. Like null it is refused, and the refusal leaves the analyst
    // unbound, unmarked and with tolerance 0.
    EXPECT_FALSE(a.SetDatasetNetwork(engine.lines));
    EXPECT_EQ(a.GetDatasetNetwork(), nullptr);
    EXPECT_FALSE(a.IsNetEnvModified());
    EXPECT_EQ(a.GetNodeInterval(), 0.0);

    ASSERT_TRUE(a.SetDatasetNetwork(net.network));
    // A name other than the TvEdgeID taken at binding, so a second reading of the role names would
    // show.
    a.SetArcIDField("TvID");
    // Both the binding and the new arc field set marks; they have to go before the next call can
    // be shown to set none.
    ClearMarks(a);
    // FALSE here means that nothing changed, not that the network is unusable: the analyst stays
    // bound to it.
    EXPECT_FALSE(a.SetDatasetNetwork(net.network));
    EXPECT_FALSE(a.IsNetEnvModified());
    EXPECT_FALSE(a.m_bTraceEnvModified);
    EXPECT_EQ(a.GetArcIDField(), CString("TvID"));  // nothing taken again

    // Another network replaces it and takes the role names again.
    EXPECT_TRUE(a.SetDatasetNetwork(engine.network));
    EXPECT_EQ(a.GetArcIDField(), CString("TvEdgeID"));
}

TEST(NetworkAnalystSettings, OutputDataSource)
{
    TestNetwork net(WideSpec());
    TestEngine other(CTvDataSourceStorage::ekQDB, false);
    AnalystProbe a;
    EXPECT_FALSE(a.SetOutputDataSource(nullptr));
    ASSERT_TRUE(a.SetOutputDataSource(other.Source()));
    // Null is refused also when a source is set, so it cannot be used to clear the output.
    EXPECT_FALSE(a.SetOutputDataSource(nullptr));
    EXPECT_EQ(a.GetOutputDataSource(), other.Source());
    ASSERT_TRUE(a.SetDatasetNetwork(net.network));
    EXPECT_EQ(a.GetOutputDataSource(), other.Source());  // one set before stays
}

TEST(NetworkAnalystSettings, AReadOnlyDataSourceIsNeverTheOutput)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array. It then holds
    // the directory's name for the rest of the test.
    char tmpl[] = "/tmp/tvnetXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/net.tvdb";
    {
        // The network is written and the source closed in a scope of its own, so the next one
        // reads it back from the file.
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path.c_str(), 0, CString()));
        ASSERT_NE(AddNetwork(&src, "Net", WideSpec()), nullptr);
        src.Close();
    }
    {
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Open(path.c_str(), 1UL, CString()));
        auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Net"));
        ASSERT_NE(ds, nullptr);
        // Declared after src and therefore destroyed first, while the dataset it is bound to still
        // exists.
        AnalystProbe a;
        ASSERT_TRUE(a.SetDatasetNetwork(ds));
        // Binding would normally take the network's source as output; a read-only one is passed
        // over and the output stays null.
        EXPECT_EQ(a.GetOutputDataSource(), nullptr);
        // The model reads a read-only network all the same.
        a.SetFTWeightField("FT");
        a.SetTFWeightField("TF");
        EXPECT_TRUE(a.CreateAdjMatrix());
    }
    std::filesystem::remove_all(tmpl);
}

TEST(NetworkAnalystSettings, SettersMarkOnlyOnARealChange)
{
    struct Case {
        const char* name;
        void (CTvNetworkAnalyst::*set)(const CString&);
        const char* sameInOtherCase;
        bool marksModel;
        bool marksTrace;
        bool marksTurns;
    };
    // The third column repeats the default in other letter case, or as the same empty text where
    // the default is empty, so it must not count as a change. The flags tell what a real change
    // marks: the weight, ID and filter settings both model and trace, the road rule only the
    // model, and the turn settings only the turn table.
    const Case cases[] = {
        {"FT weight", &CTvNetworkAnalyst::SetFTWeightField, "tvlength", true, true, false},
        {"TF weight", &CTvNetworkAnalyst::SetTFWeightField, "TVLENGTH", true, true, false},
        {"node ID", &CTvNetworkAnalyst::SetNodeIDField, "tvnodeid", true, true, false},
        {"arc ID", &CTvNetworkAnalyst::SetArcIDField, "tvid", true, true, false},
        {"from-node", &CTvNetworkAnalyst::SetFNodeIDField, "TVFNODE", true, true, false},
        {"to-node", &CTvNetworkAnalyst::SetTNodeIDField, "tvtnode", true, true, false},
        {"arc filter", &CTvNetworkAnalyst::SetArcFilter, "", true, true, false},
        {"road rule", &CTvNetworkAnalyst::SetRoadRuleField, "", true, false, false},
        {"turn node", &CTvNetworkAnalyst::SetTRNNodeIDField, "", false, false, true},
        {"turn from-arc", &CTvNetworkAnalyst::SetTRNArcFromIDField, "", false, false, true},
        {"turn to-arc", &CTvNetworkAnalyst::SetTRNArcToIDField, "", false, false, true},
        {"turn weight", &CTvNetworkAnalyst::SetTRNWeightField, "", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marks are not reset between cases, so each setter gets a fresh analyst.
        AnalystProbe a;
        // Set by hand, so that a setter which clears it can be told from one that leaves it alone.
        a.m_bWeightExpress = TRUE;
        (a.*c.set)(c.sameInOtherCase);
        EXPECT_FALSE(a.m_bNetEnvModified);
        EXPECT_FALSE(a.m_bTraceEnvModified);
        EXPECT_FALSE(a.m_bTRNModified);
        EXPECT_TRUE(a.m_bWeightExpress);

        (a.*c.set)("Other");
        // The marks are integers; comparing with 0 turns them into bool before they are matched
        // with the table.
        EXPECT_EQ(a.m_bNetEnvModified != 0, c.marksModel);
        EXPECT_EQ(a.m_bTraceEnvModified != 0, c.marksTrace);
        EXPECT_EQ(a.m_bTRNModified != 0, c.marksTurns);
        // Only a change of a weight setting forgets that the weights were
        // expressions.
        const bool weight = c.set == &CTvNetworkAnalyst::SetFTWeightField ||
                            c.set == &CTvNetworkAnalyst::SetTFWeightField;
        EXPECT_EQ(a.m_bWeightExpress == FALSE, weight);
    }

    AnalystProbe a;
    a.SetFTWeightField("tvlength");
    EXPECT_EQ(a.GetFTWeightField(), CString("TvLength"));  // the stored name stays
    a.SetDirection("Flow");
    a.SetNodeType("Kind");
    // These three settings do change here, yet none of them makes the model due.
    a.UseRoadRule(true);
    EXPECT_FALSE(a.IsNetEnvModified());
    EXPECT_EQ(a.GetDirection(), CString("Flow"));
    EXPECT_EQ(a.GetNodeType(), CString("Kind"));
}

TEST(NetworkAnalystSettings, ARebuildCanBeRequestedButNotCancelled)
{
    AnalystProbe a;
    // On a fresh analyst this has no effect. The same call further down shows the actual rule: a
    // request already made survives FALSE, so a caller cannot lose a rebuild that is still due.
    a.SetNetEnvModified(FALSE);
    EXPECT_FALSE(a.IsNetEnvModified());
    a.SetNetEnvModified(TRUE);
    EXPECT_TRUE(a.IsNetEnvModified());
    a.SetNetEnvModified(FALSE);
    EXPECT_TRUE(a.IsNetEnvModified());
}

TEST(NetworkAnalystSettings, ResultFlags)
{
    AnalystProbe a;
    // Each query returns its own bit, not 1, so callers must test for non-zero: IsViaNode() gives
    // 8 when set. The default flag of -1 turns on all nine.
    EXPECT_EQ(a.IsRoute(), 1);
    EXPECT_EQ(a.IsPathTable(), 2);
    EXPECT_EQ(a.IsViaEdge(), 4);
    EXPECT_EQ(a.IsViaNode(), 8);
    EXPECT_EQ(a.IsRegion(), 16);
    EXPECT_EQ(a.IsLocationCenters(), 32);
    EXPECT_EQ(a.IsLocationNodes(), 64);
    EXPECT_EQ(a.IsStops(), 128);
    EXPECT_EQ(a.IsPathGuide(), 256);

    tagResultInfo info;
    info.m_nResultFlag = 0;
    info.m_strRouteName = "Routes";
    info.m_strNodeNameField = "Name";
    a.SetResultInfos(info);
    EXPECT_EQ(a.IsRoute(), 0);
    // Object use forces the route result on even with a flag of 0, but none of the other eight.
    a.SetObjectUse(TRUE);
    EXPECT_EQ(a.IsRoute(), 1);
    // The combined value is 0 only if each of the eight is 0.
    EXPECT_EQ(a.IsPathTable() | a.IsViaEdge() | a.IsViaNode() | a.IsRegion() | a.IsLocationCenters() |
                  a.IsLocationNodes() | a.IsStops() | a.IsPathGuide(),
              0);
    const tagResultInfo back = a.GetResultInfos();
    EXPECT_EQ(back.m_strRouteName, CString("Routes"));
    EXPECT_EQ(back.m_strNodeNameField, CString("Name"));
    // Result settings say what to put out and leave the model as it is.
    EXPECT_FALSE(a.IsNetEnvModified());

    // Bits 8 and 128 give 136, so only via nodes and stops are on. Object use is switched off
    // first, as it would still report the route.
    info.m_nResultFlag = 8 | 128;
    a.SetObjectUse(FALSE);
    a.SetResultInfos(info);
    EXPECT_EQ(a.IsRoute(), 0);
    EXPECT_EQ(a.IsViaNode(), 8);
    EXPECT_EQ(a.IsStops(), 128);
    EXPECT_EQ(a.IsViaEdge(), 0);
}

TEST(NetworkAnalystSettings, WorkArraysAreReusedAndZeroFilled)
{
    TestNetwork net(ChainSpec(4));
    AnalystProbe a;
    // An explicit length must be positive. The call without a length takes it from the model, and
    // having no model is not an error there.
    EXPECT_FALSE(a.AssignIniMemory(0));
    EXPECT_FALSE(a.AssignIniMemory(-3));
    EXPECT_TRUE(a.AssignIniMemory());  // no model: nothing to size
    EXPECT_EQ(a.m_nWorkSize, 0);

    ASSERT_TRUE(BindAndBuild(a, net.network));
    ASSERT_TRUE(a.AssignIniMemory());
    // One element for each of the four nodes of the chain.
    EXPECT_EQ(a.m_nWorkSize, 4);
    // Kept to compare addresses after the next call. It must not be used once a different length
    // has been assigned, since the arrays may then be replaced.
    double* cost = a.m_pNodeCost;
    cost[2] = 7.5;
    // Non-zero values in two arrays show that the reuse clears the old contents as well as keeping
    // the memory.
    a.m_pNodeState[1] = 0x81;
    ASSERT_TRUE(a.AssignIniMemory());
    EXPECT_EQ(a.m_pNodeCost, cost);  // the same length keeps the arrays
    EXPECT_EQ(cost[2], 0.0);
    EXPECT_EQ(a.m_pNodeState[1], 0);

    // An explicit length overrides the model's four nodes.
    ASSERT_TRUE(a.AssignIniMemory(9));
    EXPECT_EQ(a.m_nWorkSize, 9);
    a.ReleaseMemory();
    EXPECT_EQ(a.m_nWorkSize, 0);
    // The pointer is reset together with the size, so the two agree that there are no arrays after
    // the release.
    EXPECT_EQ(a.m_pNodeCost, nullptr);
}
