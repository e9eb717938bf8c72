// Path tables: one row per node and per arc in route order, with names,
// types, lengths, costs, turns and directions, under a new route number.
#include "ResultProbe.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvFieldInfo.h"
#include "vector/DatasetVector.h"
#include "support/TvTestArrays.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

// Nodes 10 (0, 0), 20 (10, 0), 30 (10, 10), 40 (20, 10), 50 (30, 10); arcs
// 1..4 between them in order with FT 11, 12, 13, 14 and TF 21..24. The way
// turns left at 20, right at 30 and runs straight on at 40.
NetSpec Way()
{
    NetSpec spec;
    spec.AddNode(10, 0, 0);
    spec.AddNode(20, 10, 0);
    spec.AddNode(30, 10, 10);
    spec.AddNode(40, 20, 10);
    spec.AddNode(50, 30, 10);
    for (long i = 0; i < 4; ++i)
        spec.AddArc(10 * (i + 1), 10 * (i + 2), 11.0 + i, 21.0 + i);
    return spec;
}

class NetworkPathTableTest : public ::testing::Test {
protected:
    NetworkPathTableTest() : net(Way())
    {
        CDatasetVector* nodes = net.network->GetNodeDataset();
        SetValue(nodes, 4, "NName", COleVariant("Gate"));
        SetValue(nodes, 2, "PointType", COleVariant(7L));
        SetValue(net.network, 1, "AName", COleVariant("Main"));
        EXPECT_TRUE(BindAndBuild(analyst, net.network));
        turns = AddTurnTable(net.Source(), "Turns", {{20, 1, 2, 2.5}});
        EXPECT_TRUE(BindTurns(analyst, turns));
        analyst.m_ResultInfo.m_nResultFlag = 2;
        analyst.m_ResultInfo.m_strPathTableName = "Paths";
        analyst.m_ResultInfo.m_strNodeNameField = "NName";
        analyst.m_ResultInfo.m_strArcNameField = "AName";
    }
    CDatasetVector* Table(const char* name = "Paths") const
    {
        return dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(name));
    }

    TestNetwork net;
    CDatasetVector* turns = nullptr;
    ResultProbe analyst;
};

// The user fields of a dataset in field order.
std::vector<std::string> UserFields(CDatasetVector* ds)
{
    std::vector<std::string> out;
    for (long i = 0; i < ds->GetFieldCount(); ++i) {
        CTvFieldInfo info;
        if (ds->GetFieldInfo(i, info, 4) && !info.IsSystemField())
            out.emplace_back(static_cast<const char*>(info.m_strName));
    }
    return out;
}

TEST_F(NetworkPathTableTest, RowsFollowTheRouteNodeArcNode)
{
    CDWordArray nodes = DWords({10, 20, 30, 40, 50});
    CDWordArray arcs = DWords({1, 2, 3, 4});
    ASSERT_EQ(1, analyst.GetPathTable(nodes, arcs));
    CDatasetVector* table = Table();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(CElemDatasetInfo::Tabular, table->GetType());
    EXPECT_EQ((std::vector<std::string>{"ElemID", "ElemName", "ElemType", "ElemLength", "ElemWeight", "ElemTurn",
                                        "Route_ID", "NodeNO", "Direction"}),
              UserFields(table));
    EXPECT_EQ((FieldShape{dbText, 32}), ShapeOf(table, "ElemName"));
    EXPECT_EQ((FieldShape{dbLong, 4}), ShapeOf(table, "NodeNO"));
    EXPECT_EQ((FieldShape{dbDouble, 8}), ShapeOf(table, "Direction"));

    struct Row {
        long elemID;
        const char* name;  // null: no value
        long type;
        double length;     // -1: no value
        double weight;
        long turn;         // -1: no value
        long nodeNo;       // -1: no value
        double direction;  // -1: no value
    };
    const Row expected[] = {
        {1, "Anonymous", 1, -1, 0.0, 3, 1, -1},  // node 10
        {1, "Main", 0, 10, 11.0, -1, -1, 0},      // arc 1
        {2, "Anonymous", 7, -1, 2.5, 1, 2, -1},  // node 20: left, the turn's cost
        {2, nullptr, 0, 10, 12.0, -1, -1, 90},    // arc 2
        {3, "Anonymous", 1, -1, 0.0, 2, 3, -1},  // node 30: right
        {3, nullptr, 0, 10, 13.0, -1, -1, 0},
        {4, "Gate", 1, -1, 0.0, 3, -1, -1},      // node 40: named, straight on
        {4, nullptr, 0, 10, 14.0, -1, -1, 0},
        {5, "Anonymous", 1, -1, 0.0, 0, 1, -1},  // node 50: the end
    };
    std::vector<ReadRecord> recs = ReadAll(table);
    ASSERT_EQ(9u, recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        const Row& e = expected[i];
        const ReadRecord& r = recs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.elemID, r.Long("ElemID"));
        if (e.name)
            EXPECT_EQ(CString(e.name), r.Text("ElemName"));
        else
            EXPECT_FALSE(r.Has("ElemName"));
        EXPECT_EQ(e.type, r.Long("ElemType"));
        if (e.length < 0)
            EXPECT_FALSE(r.Has("ElemLength"));
        else
            EXPECT_NEAR(e.length, r.Double("ElemLength"), 1e-9);
        EXPECT_DOUBLE_EQ(e.weight, r.Double("ElemWeight"));
        EXPECT_EQ(e.turn, r.Has("ElemTurn") ? r.Long("ElemTurn") : -1);
        EXPECT_EQ(e.nodeNo, r.Has("NodeNO") ? r.Long("NodeNO") : -1);
        if (e.direction < 0)
            EXPECT_FALSE(r.Has("Direction"));
        else
            EXPECT_NEAR(e.direction, r.Double("Direction"), 1e-9);
        EXPECT_EQ(1, r.Long("Route_ID"));
    }

    // A second route is numbered on; travelled backwards, arcs cost their TF.
    CDWordArray back = DWords({30, 20, 10});
    CDWordArray backArcs = DWords({2, 1});
    ASSERT_EQ(1, analyst.GetPathTable(back, backArcs));
    recs = ReadAll(table);
    ASSERT_EQ(14u, recs.size());
    EXPECT_EQ(2, recs[9].Long("Route_ID"));
    EXPECT_EQ(2, recs[13].Long("Route_ID"));
    EXPECT_DOUBLE_EQ(22.0, recs[10].Double("ElemWeight"));
    EXPECT_DOUBLE_EQ(0.0, recs[11].Double("ElemWeight"));  // no turn from arc 2 into arc 1
    EXPECT_DOUBLE_EQ(21.0, recs[12].Double("ElemWeight"));
    EXPECT_NEAR(270.0, recs[10].Double("Direction"), 1e-9);
}

TEST_F(NetworkPathTableTest, BatchesAndMismatchedLists)
{
    // Two routes of one batch: {10, 20, 30} by arcs {1, 2}, and {40, 50} by {4}.
    CDWordArray nodeLists = DWords({3, 10, 20, 30, 2, 40, 50});
    CDWordArray arcLists = DWords({2, 1, 2, 1, 4});
    EXPECT_EQ(1, analyst.GetPathTable(nodeLists, arcLists, 2));
    std::vector<ReadRecord> recs = ReadAll(Table());
    ASSERT_EQ(8u, recs.size());
    EXPECT_EQ(1, recs[4].Long("Route_ID"));
    EXPECT_EQ(2, recs[5].Long("Route_ID"));
    EXPECT_EQ(4, recs[6].Long("ElemID"));

    // A node list that is not one longer than the arc list writes nothing.
    CDWordArray nodes = DWords({10, 20});
    CDWordArray arcs = DWords({1, 2});
    EXPECT_EQ(0, analyst.GetPathTable(nodes, arcs));
    EXPECT_EQ(8u, ReadAll(Table()).size());
}

TEST_F(NetworkPathTableTest, NamesAndMissingRecords)
{
    // No name settings: no name and no number field.
    analyst.m_ResultInfo.m_strNodeNameField = "";
    analyst.m_ResultInfo.m_strArcNameField = "";
    CDWordArray nodes = DWords({10, 20});
    CDWordArray arcs = DWords({1});
    ASSERT_EQ(1, analyst.GetPathTable(nodes, arcs));
    EXPECT_EQ((std::vector<std::string>{"ElemID", "ElemType", "ElemLength", "ElemWeight", "ElemTurn", "Route_ID",
                                        "Direction"}),
              UserFields(Table()));

    // A node and an arc the network does not hold get rows that read nothing.
    analyst.m_ResultInfo.m_strPathTableName = "Named";
    analyst.m_ResultInfo.m_strNodeNameField = "NName";
    analyst.m_ResultInfo.m_strArcNameField = "AName";
    CDWordArray odd = DWords({10, 99});
    CDWordArray oddArcs = DWords({77});
    ASSERT_EQ(1, analyst.GetPathTable(odd, oddArcs));
    std::vector<ReadRecord> recs = ReadAll(Table("Named"));
    ASSERT_EQ(3u, recs.size());
    EXPECT_EQ(1, recs[0].Long("ElemID"));
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(-1, recs[i].Long("ElemID"));
        EXPECT_EQ(CString(""), recs[i].Text("ElemName"));
    }
    EXPECT_EQ(0, recs[1].Long("ElemType"));
    EXPECT_DOUBLE_EQ(0.0, recs[1].Double("ElemLength"));
    EXPECT_EQ(1, recs[2].Long("ElemType"));
    EXPECT_FALSE(recs[2].Has("NodeNO"));
}

TEST_F(NetworkPathTableTest, TableNameOfAnotherKindAndNoOutput)
{
    ASSERT_NE(nullptr, net.Source()->CreateDatasetVector("Paths", CElemDatasetInfo::Point, 0, CRect2D()));
    const long before = net.Source()->GetDatasetCount();
    CDWordArray nodes = DWords({10, 20});
    CDWordArray arcs = DWords({1});
    ASSERT_EQ(1, analyst.GetPathTable(nodes, arcs));
    ASSERT_EQ(before + 1, net.Source()->GetDatasetCount());
    CDatasetVector* made = nullptr;
    for (long i = 0; i < net.Source()->GetDatasetCount(); ++i)
        if (net.Source()->GetDatasetAt(i)->GetName().Find("Route_") == 0)
            made = dynamic_cast<CDatasetVector*>(net.Source()->GetDatasetAt(i));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(CElemDatasetInfo::Tabular, made->GetType());
    EXPECT_EQ(3u, ReadAll(made).size());

    analyst.m_pOutputDataSource = nullptr;
    EXPECT_EQ(0, analyst.GetPathTable(nodes, arcs));
    EXPECT_EQ(0, analyst.GetPointsPathTable(nodes, arcs));
    EXPECT_EQ(before + 1, net.Source()->GetDatasetCount());
    // The table writer itself refuses a table that is not Tabular.
    EXPECT_EQ(0, analyst.GetAnalyseInfo(Table(), nodes, arcs, "", ""));
}

TEST_F(NetworkPathTableTest, EndsInsideArcsGetNoNodeRow)
{
    struct Case {
        std::initializer_list<long> nodes;
        std::initializer_list<long> arcs;
        int result;
        std::vector<long> rows;  // ElemID per row; nodes as 100 + TvID
    };
    const Case cases[] = {
        // Both stops inside arc 1.
        {{}, {1}, 1, {1}},
        // From inside arc 1 to inside arc 3, through nodes 20 and 30.
        {{20, 30}, {1, 2, 3}, 1, {1, 102, 2, 103, 3}},
        // From inside arc 1 to node 40.
        {{20, 30, 40}, {1, 2, 3}, 1, {1, 102, 2, 103, 3, 104}},
        // A route that the far nodes cannot complete.
        {{20}, {1, 2, 3}, 0, {}},
        // Nodes but no arcs.
        {{20, 30}, {}, 0, {}},
    };
    long nTable = 0;
    for (const Case& c : cases) {
        CString name;
        name.Format("Points%ld", nTable++);
        analyst.m_ResultInfo.m_strPathTableName = name;
        CDWordArray nodes = DWords(c.nodes);
        CDWordArray arcs = DWords(c.arcs);
        SCOPED_TRACE(static_cast<const char*>(name));
        ASSERT_EQ(c.result, analyst.GetPointsPathTable(nodes, arcs));
        EXPECT_EQ(static_cast<int>(c.nodes.size()), nodes.GetSize());
        EXPECT_EQ(static_cast<int>(c.arcs.size()), arcs.GetSize());
        std::vector<ReadRecord> recs = ReadAll(Table(name));
        ASSERT_EQ(c.rows.size(), recs.size());
        for (size_t i = 0; i < recs.size(); ++i) {
            const bool bNode = recs[i].Has("ElemTurn");
            EXPECT_EQ(c.rows[i], recs[i].Long("ElemID") + (bNode ? 100 : 0)) << "row " << i;
        }
    }

    // The last path found: the via lists, left as they were.
    analyst.m_ViaNodeIDs.Copy(DWords({20, 30}));
    analyst.m_ViaArcIDs.Copy(DWords({1, 2, 3}));
    CDatasetVector* table = Table("Points1");
    ASSERT_EQ(1, analyst.GetAnalyseInfo(table, "NName", "AName"));
    EXPECT_EQ(2, analyst.m_ViaNodeIDs.GetSize());
    std::vector<ReadRecord> recs = ReadAll(table);
    ASSERT_EQ(10u, recs.size());
    EXPECT_EQ(2, recs[9].Long("Route_ID"));
    EXPECT_EQ(CString("Main"), recs[5].Text("ElemName"));
}

}  // namespace
