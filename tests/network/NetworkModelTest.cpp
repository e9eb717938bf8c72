// Building the network model through the reference engine: the node and arc
// tables, adjacency lists in read order with signed arc indexes, weights as
// fields or expressions, closed directions, reversal and the failures.
#include "AnalystProbe.h"
#include "network/TvBarrierCore.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestStoredNames.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

// Flat copy of one adjacency record for comparison. The neighbour is held as a node ID, so an
// expectation reads like the spec and does not depend on where the sorted node table puts the
// node.
struct Rec {
    long neighbourID;  // node ID at the other end, -1 when closed
    long arcID;
    double cost;
    // The arc's index in m_ArcInfos plus 1, positive in the list of the arc's from-node and
    // negative in that of its to-node. The added 1 lets index 0 carry a sign: the first arc gives
    // 1 and -1.
    long signedIndex;
};

// The records of a node with neighbours as node IDs.
std::vector<Rec> RecordsOf(const AnalystProbe& a, long nodeID)
{
    std::vector<Rec> out;
    // A closed record has a negative neighbour index, which must be caught before it is used as a
    // subscript of m_NodeIDs.
    for (const AdjacencyRecord& r : a.RecordsOfNode(nodeID))
        out.push_back({r.nNeighbour < 0 ? -1L : static_cast<long>(a.m_NodeIDs[r.nNeighbour]), r.nArcID, r.dCost,
                       r.nArcIndex});
    return out;
}

// Compares a node's list record by record. Order counts, because the lists keep the order in which
// the arcs were read.
void ExpectRecords(const AnalystProbe& a, long nodeID, const std::vector<Rec>& expected)
{
    SCOPED_TRACE(::testing::Message() << "node " << nodeID);
    const std::vector<Rec> got = RecordsOf(a, nodeID);
    // Stops here on a size mismatch, as the loop below indexes both vectors with one counter. An
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].neighbourID, expected[i].neighbourID) << i;
        EXPECT_EQ(got[i].arcID, expected[i].arcID) << i;
        EXPECT_DOUBLE_EQ(got[i].cost, expected[i].cost) << i;
        EXPECT_EQ(got[i].signedIndex, expected[i].signedIndex) << i;
    }
}

// Nodes 10, 20, 30 and an isolated 40; arcs 1: 10->20 (FT 4, TF 6),
// 2: 20->30 one-way (TF -1), 3: 30->10 closed forward (FT -1, TF 5).
NetSpec SmallSpec()
{
    NetSpec spec;
    // Nodes are added out of ID order (30, 10, 20, 40), so a node table in ascending order shows
    // that the build sorted it.
    spec.AddNode(30, 20, 0);
    spec.AddNode(10, 0, 0);
    spec.AddNode(20, 10, 0);
    spec.AddNode(40, 50, 50);
    spec.AddArc(10, 20, 4, 6);
    spec.AddArc(20, 30, 7, -1);
    spec.AddArc(30, 10, -1, 5);
    return spec;
}

}  // namespace

// Traces one small network through the whole build: flags, node table, arc table, then each node's
// list, and last the reuse of the finished model.
TEST(NetworkModel, TablesAndAdjacencyLists)
{
    TestNetwork net(SmallSpec());
    AnalystProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    // A successful build clears the modified flag, and CreateAdjMatrix relies on that flag to
    // decide whether the model can be kept.
    EXPECT_FALSE(a.IsNetEnvModified());
    EXPECT_EQ(a.m_bReBuildDMatrix, 1);

    ASSERT_EQ(a.m_NodeIDs.GetSize(), 4);
    EXPECT_EQ(a.m_NodeIDs[0], 10);
    EXPECT_EQ(a.m_NodeIDs[1], 20);
    EXPECT_EQ(a.m_NodeIDs[2], 30);
    EXPECT_EQ(a.m_NodeIDs[3], 40);
    ASSERT_EQ(a.m_ArcInfos.GetSize(), 3);
    EXPECT_EQ(a.m_ArcInfos[2].nArcID, 3);
    EXPECT_EQ(a.m_ArcInfos[2].nFNodeID, 30);
    EXPECT_EQ(a.m_ArcInfos[2].nTNodeID, 10);

    // Node 10 starts arc 1, so leaving along it costs FT 4 with index 0 + 1 = 1. It ends arc 3, so
    // leaving along that costs TF 5 with index -(2 + 1) = -3.
    ExpectRecords(a, 10, {{20, 1, 4, 1}, {30, 3, 5, -3}});
    ExpectRecords(a, 20, {{10, 1, 6, -1}, {30, 2, 7, 2}});
    // The one-way arc's backward record and the closed arc's forward record
    // are there, closed.
    ExpectRecords(a, 30, {{-1, 2, -1, -2}, {-1, 3, -1, 3}});
    EXPECT_TRUE(a.RecordsOfNode(40).empty());
    EXPECT_EQ(a.m_AdjLists[3], nullptr);  // the isolated node has no list

    // A second build without a change keeps the model, whatever the rectangle.
    AdjacencyRecordList* first = a.m_AdjLists[0];
    // The rectangle lies clear of every node, so a rebuild with it would find no arcs. The
    // unchanged list pointer shows that the old model was kept.
    EXPECT_TRUE(a.CreateAdjMatrix(CRect2D(100, 200, 200, 100)));
    EXPECT_EQ(a.m_AdjLists[0], first);
}

TEST(NetworkModel, ReversedModelExchangesTheDirections)
{
    TestNetwork net(SmallSpec());
    AnalystProbe a;
    // Has to be set before the build, since the direction of the costs is fixed while the records
    // are made.
    a.m_bReverse = TRUE;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    // Against the forward model only the costs change places: arc 1 now leaves node 10 at its TF
    // of 6, and arc 3 is closed by its FT of -1. The signs of the indexes still tell from-node and
    // to-node apart.
    ExpectRecords(a, 10, {{20, 1, 6, 1}, {-1, 3, -1, -3}});
    ExpectRecords(a, 20, {{10, 1, 4, -1}, {-1, 2, -1, 2}});
    // Both records that are closed at node 30 in the forward model are open here: arc 2 backward
    // takes FT 7, arc 3 forward takes TF 5.
    ExpectRecords(a, 30, {{20, 2, 7, -2}, {10, 3, 5, 3}});
}

TEST(NetworkModel, ArcsAreIndexedInArcIDOrderWhateverTheReadOrder)
{
    // Arc IDs from the FT field's companion: the arc ID field is "ArcNo",
    // filled in descending order, so the read order is the reverse of the
    // arc ID order.
    NetSpec spec = ChainSpec(4);
    TestNetwork net(spec);
    CTvEngToolKit::CreateValidField(net.network, "ArcNo", dbLong, 4, 0);
    // Gives arcs 1, 2 and 3 the numbers 99, 98 and 97.
    for (long id = 1; id <= 3; ++id) {
        CString filter;
        filter.Format("TvID = %ld", id);
        net.network->UpdateField("ArcNo", COleVariant(100 - id), filter);
    }
    AnalystProbe a;
    a.SetDatasetNetwork(net.network);
    a.SetArcIDField("ArcNo");
    a.SetFTWeightField("FT");
    a.SetTFWeightField("TF");
    ASSERT_TRUE(a.CreateAdjMatrix());
    ASSERT_EQ(a.m_ArcInfos.GetSize(), 3);
    EXPECT_EQ(a.m_ArcInfos[0].nArcID, 97);
    EXPECT_EQ(a.m_ArcInfos[0].nFNodeID, 3);
    EXPECT_EQ(a.m_ArcInfos[2].nArcID, 99);
    // Arc 99 (1 -> 2) has arc index 2; arc 97 (3 -> 4) index 0.
    ExpectRecords(a, 1, {{2, 99, 10, 3}});
    ExpectRecords(a, 4, {{3, 97, 10, -1}});
    // The arc table now runs 97, 98, 99, so 98 is found at position 1.
    EXPECT_EQ(a.FindIndex(98, a.m_ArcInfos.GetData(), a.m_ArcInfos.GetSize()), 1);
}

TEST(NetworkModel, ListsOfABuiltModelGrowAndAParkedListOutlivesIt)
{
    TestNetwork net(ChainSpec(3));
    AnalystProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    // A list of the built model takes more records, keeping its own.
    AdjacencyRecordList* middle = a.m_AdjLists[1];
    // Add takes a neighbour index, not a node ID: index 0 is node 1, which is what the next check
    // shows. The signed arc index 7 is stored as given, although the model has no such arc.
    ASSERT_TRUE(middle->Add(0, 99, 4.0, 7));
    ExpectRecords(a, 2, {{1, 1, 10, -1}, {3, 2, 10, 2}, {1, 99, 4, 7}});
    ExpectRecords(a, 3, {{2, 2, 10, -2}});  // its neighbour's records untouched

    // A list parked as a barrier is still whole after the model is freed.
    AdjacencyRecordList* first = a.m_AdjLists[0];
    // Parks the list by hand. The pointer moves to m_BarrierNodes and its slot is set to null
    // before the model is freed; if the slot still held it, the list would have two owners.
    a.m_BarrierNodes.Add(tagBarrierNode{first, 0});
    a.m_AdjLists[0] = nullptr;
    a.DeleteAdjMatrix();
    EXPECT_EQ(a.m_AdjLists.GetSize(), 0);
    // Node 1 is the end of the chain, so its list holds the single record of arc 1.
    ASSERT_EQ(first->m_nCount, 1);
    EXPECT_EQ(first->m_pRecords[0].nArcID, 1);
    EXPECT_EQ(first->m_pRecords[0].dCost, 10.0);
    // No model to return it to: it stays parked, and the destructor frees it.
    EXPECT_FALSE(a.CancelAllBarrierNodes());
    EXPECT_EQ(a.m_BarrierNodes.GetSize(), 1);
}

// Arc 2 starts and ends at node 2, so its forward record (FT 8, index 2) and its backward record
// (TF 9, index -2) both land in that node's list. Neither may replace the other, though arc ID and
// neighbour are equal.
TEST(NetworkModel, ASelfLoopKeepsBothOfItsWays)
{
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 0);
    spec.AddArc(1, 2, 3, 3);
    spec.AddArc(2, 2, 8, 9);  // arc 2, the loop at node 2
    TestNetwork net(spec);
    AnalystProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    ExpectRecords(a, 2, {{1, 1, 3, -1}, {2, 2, 8, 2}, {2, 2, 9, -2}});
}

// Two arcs between the same nodes are not merged into the cheaper one. A pair of nodes therefore
// does not identify an arc; the arc ID has to be compared as well.
TEST(NetworkModel, ParallelArcsStandApart)
{
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 0);
    spec.AddArc(1, 2, 3, 4);
    spec.AddArc(1, 2, 1, 2);
    TestNetwork net(spec);
    AnalystProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    ExpectRecords(a, 1, {{2, 1, 3, 1}, {2, 2, 1, 2}});
    ExpectRecords(a, 2, {{1, 1, 4, -1}, {1, 2, 2, -2}});
}

TEST(NetworkModel, WeightExpressionsAreSentWithTheirAliases)
{
    TestNetwork net(ChainSpec(3));
    CTvEngToolKit::CreateValidField(net.network, "Length", dbDouble, 8, 0);
    net.network->UpdateField("Length", COleVariant(2.5), "");
    AnalystProbe a;
    a.SetDatasetNetwork(net.network);
    // The caller's own alias L is cut off and replaced by a fixed one, under which the weight
    // column appears in the statement. The blank before the closing bracket in the expected text
    // is left over from that cut.
    a.SetFTWeightField("Length * 2 AS L");
    a.SetTFWeightField("FT + 1");
    SqlTrace trace(net.Source());
    ASSERT_TRUE(a.CreateAdjMatrix());
    EXPECT_TRUE(a.m_bWeightExpress);
    EXPECT_TRUE(trace.Saw("(Length * 2 ) AS TvFTWeightExpress")) << ::testing::PrintToString(trace.Statements());
    EXPECT_TRUE(trace.Saw("(FT + 1) AS TvTFWeightExpress"));
    // With Length 2.5 the forward weight is 2.5 * 2 = 5 and the backward weight is 10 + 1 = 11.
    // Node 2 leaves arc 1 backward at 11 and arc 2 forward at 5.
    ExpectRecords(a, 2, {{1, 1, 11, -1}, {3, 2, 5, 2}});

    // A weight field that exists is queried as it stands.
    AnalystProbe b;
    SqlTrace trace2(net.Source());
    ASSERT_TRUE(BindAndBuild(b, net.network));
    EXPECT_FALSE(b.m_bWeightExpress);
    EXPECT_FALSE(trace2.Saw("TvFTWeightExpress"));
}

// The network reads name plain fields as they stand: the field lists of the
// model build, the arc look-up of a barrier and the node look-up of a snap.
// Each filter is one the client-side filter evaluator reads, and it selects
// what the engine selects with it.
TEST(NetworkModel, ReadsNamePlainFieldsAsTheyStand)
{
    // The using-declaration in a struct makes the base class's method public, so the test can call
    // the snap directly.
    struct SnapProbe : AnalystProbe {
        using CTvNetworkAnalyst::GetAnalyseNode;
    };
    TestNetwork net(SmallSpec());
    std::vector<std::pair<CDatasetVector*, CTvQueryDef>> seen;
    // Installed before the build so that its queries are recorded too. Each definition is copied,
    // because it is examined long after the query that used it has ended.
    tv::sqlite::SourceInternals::SetQueryObserver(
        *net.Source(), [&seen](CDatasetVector& ds, const CTvQueryDef& def) { seen.emplace_back(&ds, def); });
    SnapProbe a;
    ASSERT_TRUE(BindAndBuild(a, net.network));
    CDWordArray barrier;
    barrier.Add(2);
    EXPECT_EQ(a.AddBarrierArcs(barrier), 1);
    a.SetNodeInterval(2);
    long nArc = 0, nNode = 0;
    double dPercent = 0;
    short nSide = 0;
    // The point lies 1 away from the line between nodes 10 and 20, less than the interval of 2.
    // This call brings about the node look-up expected below as TvNodeID=10.
    EXPECT_EQ(a.GetAnalyseNode(CPoint2D(5, 1), nArc, nNode, dPercent, nSide), 1);
    // Taken off before the checks: a query run by them would otherwise append to the vector being
    // iterated. The lambda also refers to a local and must not outlive it.
    tv::sqlite::SourceInternals::SetQueryObserver(*net.Source(), nullptr);

    std::vector<std::vector<std::string>> fieldLists;
    std::vector<std::string> filters;
    for (const auto& [ds, def] : seen) {
        std::vector<std::string> fields;
        for (int i = 0; i < def.m_aFields.GetSize(); ++i)
            fields.push_back(def.m_aFields[i].GetString());
        fieldLists.push_back(fields);
        if (def.m_strFilter.IsEmpty())
            continue;
        filters.push_back(def.m_strFilter.GetString());
        SCOPED_TRACE(filters.back());
        const std::vector<long> ids = ExplainedIDs(ds, def.m_strFilter);
        EXPECT_EQ(ids, FilterIDs(ds, def.m_strFilter));
        // Two empty results would also compare equal, so the filter must select exactly one record
        // as well.
        EXPECT_EQ(ids.size(), 1u);
    }
    using Texts = std::vector<std::string>;
    EXPECT_NE(std::find(fieldLists.begin(), fieldLists.end(), Texts{"TvEdgeID", "TvFNode", "TvTNode", "FT", "TF"}),
              fieldLists.end())
        << ::testing::PrintToString(fieldLists);
    EXPECT_NE(std::find(fieldLists.begin(), fieldLists.end(), Texts{"TvNodeID"}), fieldLists.end());
    // Compares the whole list, so it also shows the order (barrier first, then snap) and that the
    // build itself sent no filter.
    EXPECT_EQ(filters, (Texts{"TvEdgeID=2", "TvNodeID=10"}));
}

// Weight and arc-ID fields of any stored name build the model from their
// values: double-byte names whose trail byte is an SQL character, and a name
// that reads as a condition (stored by another program), each stay one name
// in the statements of the build.
TEST(NetworkModelNames, FieldsOfAnyStoredName)
{
    for (const tvtest::StoredName& n : tvtest::StoredNames()) {
        SCOPED_TRACE(n.what);
        tvtest::FileEngine f;
        ASSERT_NE(AddNetwork(f.Source(), "Net", ChainSpec(3)), nullptr);
        CDatasetVector* net = f.Dataset("Net");
        ASSERT_NE(net, nullptr);
        // Arc 1 (1 -> 2) weighs 3, arc 2 (2 -> 3) weighs 5, both ways; the
        // arc IDs read from the field are 41 and 42.
        const CString weight = f.AddNamedField(net, n, dbDouble, 8);
        ASSERT_TRUE(net->CreateField("ArcNo", dbLong, 4, 0));
        // The values are written under the name that AddNamedField returned. Only then are the
        // stored names planted and the file reopened, after which the field is addressed by
        // n.name.
        EXPECT_TRUE(net->UpdateField(weight, COleVariant(3.0), "TvID = 1"));
        EXPECT_TRUE(net->UpdateField(weight, COleVariant(5.0), "TvID = 2"));
        EXPECT_TRUE(net->UpdateField("ArcNo", COleVariant(41L), "TvID = 1"));
        EXPECT_TRUE(net->UpdateField("ArcNo", COleVariant(42L), "TvID = 2"));
        ASSERT_TRUE(f.PlantNames());
        ASSERT_TRUE(f.Reopen());
        // Fetched again because the earlier pointer was obtained before the file was reopened.
        net = f.Dataset("Net");
        ASSERT_NE(net, nullptr);

        AnalystProbe a;
        a.SetDatasetNetwork(net);
        a.SetFTWeightField(n.name);
        a.SetTFWeightField(n.name);
        a.SetArcIDField("ArcNo");
        ASSERT_TRUE(a.CreateAdjMatrix());
        // A stored name that reads like a condition must be recognised as a field. Taken for an
        // expression, it would be sent in brackets with an alias.
        EXPECT_FALSE(a.m_bWeightExpress);
        ExpectRecords(a, 1, {{2, 41, 3, 1}});
        ExpectRecords(a, 2, {{1, 41, 3, -1}, {3, 42, 5, 2}});
        ExpectRecords(a, 3, {{2, 42, 5, -2}});
    }
}

TEST(NetworkModel, WeightsThatDifferOnlyInCaseAreOneColumn)
{
    NetSpec spec = ChainSpec(3);
    spec.arcs[1].tf = 99;  // TF differs, but is not read
    TestNetwork net(spec);
    AnalystProbe a;
    a.SetDatasetNetwork(net.network);
    a.SetFTWeightField("FT");
    // Equal to FT when case is ignored, so one column serves both directions and the name TF does
    // not occur in any statement of the build.
    a.SetTFWeightField("ft");
    SqlTrace trace(net.Source());
    ASSERT_TRUE(a.CreateAdjMatrix());
    EXPECT_FALSE(trace.Saw("TF"));
    ExpectRecords(a, 2, {{1, 1, 10, -1}, {3, 2, 10, 2}});
}

TEST(NetworkModel, TheArcFilterSelectsTheArcs)
{
    TestNetwork net(ChainSpec(4));
    AnalystProbe a;
    a.SetArcFilter("TvID <> 2");
    ASSERT_TRUE(BindAndBuild(a, net.network));
    EXPECT_EQ(a.m_ArcInfos.GetSize(), 2);
    ExpectRecords(a, 2, {{1, 1, 10, -1}});
    // Arc indexes count the selected arcs only: with arc 2 filtered out, arc 3 is second in the
    // table and gets 1 + 1 = 2.
    ExpectRecords(a, 3, {{4, 3, 10, 2}});
    EXPECT_EQ(a.m_NodeIDs.GetSize(), 4);  // every node stays in the node table

    // A rectangle takes the arcs whose bounds meet it.
    AnalystProbe b;
    b.SetDatasetNetwork(net.network);
    b.SetFTWeightField("FT");
    b.SetTFWeightField("TF");
    // Covers x from 22 to 28 and y from -5 to 5. An arc need not lie inside the rectangle to be
    // taken; meeting it is enough.
    ASSERT_TRUE(b.CreateAdjMatrix(CRect2D(22, 5, 28, -5)));
    ASSERT_EQ(b.m_ArcInfos.GetSize(), 1);
    EXPECT_EQ(b.m_ArcInfos[0].nArcID, 3);
}

TEST(NetworkModel, NodeTypeAsTheNodeIDFieldIsReplacedExactly)
{
    TestNetwork net(ChainSpec(2));
    AnalystProbe a;
    a.SetDatasetNetwork(net.network);
    // This exact spelling is exchanged for TvNodeID, and the new name is stored in the object, as
    // the getter shows. The comparison respects case, so the lower-case spelling further down is
    // used as it stands.
    a.SetNodeIDField("NodeType");
    ASSERT_TRUE(a.SortNodeIDs());
    EXPECT_EQ(a.GetNodeIDField(), CString("TvNodeID"));

    AnalystProbe b;
    b.SetDatasetNetwork(net.network);
    b.SetNodeIDField("nodetype");
    EXPECT_FALSE(b.SortNodeIDs());  // no such field: the query fails
    EXPECT_EQ(b.GetNodeIDField(), CString("nodetype"));
}

TEST(NetworkModel, SortedArcIDTable)
{
    TestNetwork net(ChainSpec(5));
    AnalystProbe a;
    a.SetDatasetNetwork(net.network);
    // Fills m_ArcIDs without a model having been built first. A chain of five nodes has four arcs,
    // hence the IDs 1 to 4.
    ASSERT_TRUE(a.SortArcIDs());
    ASSERT_EQ(a.m_ArcIDs.GetSize(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.m_ArcIDs[i], i + 1);
}

TEST(NetworkModel, AStaleObjectCountBuildsTheSameModel)
{
    const NetSpec spec = SmallSpec();
    TestNetwork good(spec);
    AnalystProbe reference;
    ASSERT_TRUE(BindAndBuild(reference, good.network));

    // The dataset really has four nodes; the counts tried are zero, too low and too high. The
    // tables must get their size from the records read, not from the reported count.
    for (long reported : {0L, 2L, 9L}) {
        SCOPED_TRACE(reported);
        TestNetwork net(spec);
        net.nodes->GetDatasetInfo()->SetElementCount(reported);
        ASSERT_EQ(net.nodes->GetObjectCount(), reported);
        AnalystProbe a;
        ASSERT_TRUE(BindAndBuild(a, net.network));
        ASSERT_EQ(a.m_NodeIDs.GetSize(), reference.m_NodeIDs.GetSize());
        ASSERT_EQ(a.m_AdjLists.GetSize(), reference.m_AdjLists.GetSize());
        for (int i = 0; i < a.m_NodeIDs.GetSize(); ++i) {
            EXPECT_EQ(a.m_NodeIDs[i], reference.m_NodeIDs[i]);
            const auto x = a.Records(i), y = reference.Records(i);
            ASSERT_EQ(x.size(), y.size());
            for (size_t k = 0; k < x.size(); ++k) {
                EXPECT_EQ(x[k].nNeighbour, y[k].nNeighbour);
                EXPECT_EQ(x[k].nArcIndex, y[k].nArcIndex);
            }
        }
        CDWordArray arcs, nodes;
        // Arc 3 backward leads straight from 10 to 30 for 5, cheaper than 4 + 7 = 11 by way of
        // node 20.
        EXPECT_DOUBLE_EQ(a.ShortestPath(10, 30, arcs, nodes), 5.0);
    }
}

TEST(NetworkModel, Failures)
{
    {
        // No network: logged, not posted.
        AnalystProbe a;
        LogCapture log;
        ErrorCapture errors;
        // Marked as modified so that the call cannot end early at the check that keeps an
        // unchanged model.
        a.SetNetEnvModified(TRUE);
        EXPECT_FALSE(a.CreateAdjMatrix(CRect2D(0, 1, 1, 0)));
        EXPECT_TRUE(log.Has(13238, 2));
        EXPECT_EQ(errors.Count(), 0);
        EXPECT_FALSE(a.CreateAdjMatrix());
    }
    TestNetwork net(SmallSpec());
    struct Case {
        const char* name;
        const char* ft;
        const char* tf;
        const char* arcID;
        const char* nodeID;
        UINT message;
    };
    const Case cases[] = {
        {"empty FT", "", "TF", "TvID", "TvNodeID", 13241},
        {"empty TF", "FT", "", "TvID", "TvNodeID", 13241},
        {"empty arc ID field", "FT", "TF", "", "TvNodeID", 13240},
        {"empty node ID field", "FT", "TF", "TvID", "", 13240},
        {"text weight", "Name", "TF", "TvID", "TvNodeID", 13223},
    };
    // The field must exist and hold a value, so that the text-weight case fails on the type of the
    // weight and not on a missing column.
    CTvEngToolKit::CreateValidField(net.network, "Name", dbText, 10, 0);
    net.network->UpdateField("Name", COleVariant(CString("x")), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalystProbe a;
        a.SetDatasetNetwork(net.network);
        a.SetFTWeightField(c.ft);
        a.SetTFWeightField(c.tf);
        a.SetArcIDField(c.arcID);
        a.SetNodeIDField(c.nodeID);
        ErrorCapture errors;
        EXPECT_FALSE(a.CreateAdjMatrix());
        ASSERT_EQ(errors.Count(), 1);
        EXPECT_EQ(errors.Last().id, c.message);
        EXPECT_EQ(errors.Last().unit, CString("TvNetworkAnalyst"));
        // A failed build leaves the flag set, so the next call tries again instead of taking the
        // model as current.
        EXPECT_TRUE(a.IsNetEnvModified());
    }
}

TEST(NetworkModel, ANullWeightEndsTheBuild)
{
    NetSpec spec = ChainSpec(3);
    // A null weight is not a closed direction: a negative weight closes one way of the arc, while
    // a null one makes the whole build fail.
    spec.arcs[1].tf = kNoWeight;
    TestNetwork net(spec);
    AnalystProbe a;
    ErrorCapture errors;
    EXPECT_FALSE(BindAndBuild(a, net.network));
    EXPECT_TRUE(errors.Has(13223));
    EXPECT_TRUE(a.IsNetEnvModified());
    // With the FT column for both directions it builds.
    a.SetTFWeightField("FT");
    EXPECT_TRUE(a.CreateAdjMatrix());
}

// Records refer to their neighbour by its index in the node table. An arc naming a node that is
// not in the table has no such index, and the build ends rather than leave the arc out.
TEST(NetworkModel, ANodeMissingFromTheNodeTableEndsTheBuild)
{
    NetSpec spec = ChainSpec(3);
    spec.AddArc(3, 99, 1, 1);  // node 99 is not in the node dataset
    TestNetwork net(spec);
    AnalystProbe a;
    ErrorCapture errors;
    EXPECT_FALSE(BindAndBuild(a, net.network));
    ASSERT_TRUE(errors.Has(13156));
    EXPECT_EQ(errors.Last().unit, CString("TvNetworkAnalyst"));
    EXPECT_TRUE(a.IsNetEnvModified());
    EXPECT_FALSE(a.CreateAdjMatrix());  // it tries again, and fails again
}

TEST(NetworkModel, ANetworkWithoutArcsOrNodesBuildsNothing)
{
    NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 5, 5);
    TestNetwork noArcs(spec);
    AnalystProbe a;
    ErrorCapture errors;
    // Having nothing to build counts as a failure without a message: the result is false and the
    // flag stays set, but no error is posted.
    EXPECT_FALSE(BindAndBuild(a, noArcs.network));
    EXPECT_TRUE(a.IsNetEnvModified());
    EXPECT_EQ(errors.Count(), 0);
    CDWordArray arcs, nodes;
    EXPECT_EQ(a.ShortestPath(1, 2, arcs, nodes), -1.0);

    TestNetwork empty(NetSpec{});
    AnalystProbe b;
    EXPECT_FALSE(BindAndBuild(b, empty.network));
    EXPECT_TRUE(b.IsNetEnvModified());
    EXPECT_EQ(errors.Count(), 0);
}

TEST(NetworkModel, RecordLists)
{
    AdjacencyRecordList adj;
    EXPECT_TRUE(adj.Add(3, 10, 2.5, 1));
    EXPECT_TRUE(adj.Add(4, 11, -0.5, -2));
    // NaN fails every comparison, so a test for a cost below zero would let it through. It has to
    // be closed like a negative cost.
    EXPECT_TRUE(adj.Add(5, 12, std::nan(""), 3));
    EXPECT_TRUE(adj.Add(6, 13, 0.0, 4));
    ASSERT_EQ(adj.m_nCount, 4);
    EXPECT_EQ(adj.m_pRecords[0].nNeighbour, 3);
    EXPECT_EQ(adj.m_pRecords[1].nNeighbour, -1);
    EXPECT_EQ(adj.m_pRecords[2].nNeighbour, -1);
    EXPECT_EQ(adj.m_pRecords[3].nNeighbour, 6);  // a cost of 0 is a cost
    EXPECT_EQ(adj.m_pRecords[1].nArcIndex, -2);
    // A negative count stands for a damaged list, to which Add must refuse to write. The true
    // count is put back afterwards, before the list goes out of scope.
    adj.m_nCount = -1;
    EXPECT_FALSE(adj.Add(1, 1, 1, 1));
    adj.m_nCount = 4;

    ArcRecordList arcs;
    // Every seventh entry is closed, which replaces its ID by -1 but keeps its value: entry 7
    // loses its ID, entry 8 keeps it, and entry 49 = 7 * 7 still has the value 149.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(arcs.Add(i, 100 + i, i % 7 == 0 ? -1.0 : i));
    ASSERT_EQ(arcs.m_nCount, 50);
    EXPECT_EQ(arcs.m_pRecords[7].nID, -1);
    EXPECT_EQ(arcs.m_pRecords[8].nID, 8);
    EXPECT_EQ(arcs.m_pRecords[49].nValue, 149);
}

TEST(NetworkModel, FindIndexAndOrderings)
{
    // The key 4 occurs twice. The search promises a position that holds the key, not the first
    // one, so either 1 or 2 is accepted below.
    const long sorted[] = {2, 4, 4, 9, 15};
    const int32_t sorted32[] = {2, 4, 9, 15};
    struct Case {
        long key;
        long expected;  // -1, or any position holding the key
    };
    for (const Case& c : {Case{2, 0}, Case{9, 3}, Case{15, 4}, Case{1, -1}, Case{10, -1}, Case{16, -1}}) {
        EXPECT_EQ(AnalystProbe::FindIndex(c.key, sorted, 5), c.expected) << c.key;
    }
    const long four = AnalystProbe::FindIndex(4, sorted, 5);
    EXPECT_TRUE(four == 1 || four == 2);
    EXPECT_EQ(AnalystProbe::FindIndex(9, sorted32, 4), 2);
    EXPECT_EQ(AnalystProbe::FindIndex(2, sorted, 0), -1);
    EXPECT_EQ(AnalystProbe::FindIndex(2, static_cast<const long*>(nullptr), 3), -1);

    // Sorting by nKey carries nPos along, which leads back to the original place: key 5 moves from
    // position 0 to 2 but still has nPos 0.
    tagIndex idx[] = {{5, 0}, {-3, 1}, {9, 2}, {0, 3}};
    AnalystProbe::q_Sort(idx, 4);
    EXPECT_EQ(idx[0].nKey, -3);
    EXPECT_EQ(idx[3].nKey, 9);
    EXPECT_EQ(idx[AnalystProbe::FindIndex(5, idx, 4)].nPos, 0);
    EXPECT_EQ(AnalystProbe::FindIndex(6, idx, 4), -1);

    tagArcInfo arcs[] = {{30, 1, 2}, {10, 2, 3}, {20, 3, 4}};
    AnalystProbe::q_Sort(arcs, 3);
    EXPECT_EQ(arcs[0].nArcID, 10);
    EXPECT_EQ(arcs[2].nArcID, 30);
    EXPECT_EQ(AnalystProbe::FindIndex(20, arcs, 3), 1);

    // Points are ordered by x, then by y: (1,1), (1,2), (2,0), (3,1), which puts the original
    // positions in the order 2, 1, 3, 0.
    tagPointIndex pts[] = {{0, CPoint2D(3, 1)}, {1, CPoint2D(1, 2)}, {2, CPoint2D(1, 1)}, {3, CPoint2D(2, 0)}};
    AnalystProbe::q_Sort(pts, 4);
    EXPECT_EQ(pts[0].nPos, 2);
    EXPECT_EQ(pts[1].nPos, 1);
    EXPECT_EQ(pts[3].nPos, 0);
    // Coordinates match within a tolerance: a difference of 1e-11 is still the same point, one of
    // 0.001 is not.
    EXPECT_EQ(AnalystProbe::FindIndex(CPoint2D(1.00000000001, 2), pts, 4), 1);
    EXPECT_EQ(AnalystProbe::FindIndex(CPoint2D(1, 2.001), pts, 4), -1);
    EXPECT_EQ(AnalystProbe::FindIndex(CPoint2D(1, 2), pts, 0), -1);

    // Demands sort from the largest down. The two values near 5 differ by only 1e-12, so their
    // order is left open and only their values are checked; 3 and 1 follow in fixed places.
    tagDemandNode demands[] = {{0, 1.0}, {1, 5.0}, {2, 3.0}, {3, 5.0 + 1e-12}};
    AnalystProbe::q_Sort(demands, 4);
    EXPECT_NEAR(demands[0].dValue, 5.0, 1e-10);
    EXPECT_NEAR(demands[1].dValue, 5.0, 1e-10);
    EXPECT_EQ(demands[2].nPos, 2);
    EXPECT_EQ(demands[3].nPos, 0);

    tagCenterNode centres[] = {{CTvNetworkAnalyst::CenterFixed, 40, 1, 0},
                               {CTvNetworkAnalyst::CenterNone, 7, 2, 0},
                               {CTvNetworkAnalyst::CenterCandidate, 12, 3, 0}};
    // Centres are ordered by node ID and not by their type, giving 7, 12, 40, so that they can be
    // looked up by node ID.
    AnalystProbe::q_Sort(centres, 3);
    EXPECT_EQ(centres[0].nNodeID, 7);
    EXPECT_EQ(centres[2].nNodeID, 40);
    EXPECT_EQ(AnalystProbe::FindIndex(12, centres, 3), 1);
    EXPECT_EQ(AnalystProbe::FindIndex(13, centres, 3), -1);
}
