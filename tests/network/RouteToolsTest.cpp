// Route tools: routes from line records and network walks, and route
// datasets built from line datasets grouped by a route-ID field.
#include "network/TvRouteTools.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestEngine.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestStoredNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using tvtest::TestEngine;

namespace {

class ToolsProbe : public CTvRouteTools {
public:
    using CTvRouteTools::CreateRouteFromRoute;
    using CTvRouteTools::FindAdjacentElement;
    using CTvRouteTools::FindNodeInCorner;
    using CTvRouteTools::GetConnectedNode;
};

struct Sec {
    long line;
    double fromM;
    double toM;
};

std::vector<Sec> SectionsOf(const CGeoRoute& route)
{
    std::vector<Sec> out;
    for (long i = 0; i < route.GetSectionCount(); ++i) {
        const CGeoSection s = route.GetSectionAt(i);
        EXPECT_EQ(s.m_dFromPos, 0.0);
        EXPECT_EQ(s.m_dToPos, 100.0);
        out.push_back({s.m_nLineID, s.m_dFromMeasure, s.m_dToMeasure});
    }
    return out;
}

void ExpectSections(const CGeoRoute* route, const std::vector<Sec>& expected)
{
    ASSERT_NE(route, nullptr);
    const std::vector<Sec> got = SectionsOf(*route);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].line, expected[i].line);
        EXPECT_NEAR(got[i].fromM, expected[i].fromM, 1e-9);
        EXPECT_NEAR(got[i].toM, expected[i].toM, 1e-9);
    }
}

// The definitions the engine runs while the log lives.
class QueryLog {
public:
    explicit QueryLog(CTvSqliteDataSource* src) : m_src(src)
    {
        tv::sqlite::SourceInternals::SetQueryObserver(
            *m_src, [this](CDatasetVector&, const CTvQueryDef& def) { defs.push_back(def); });
    }
    ~QueryLog() { tv::sqlite::SourceInternals::SetQueryObserver(*m_src, nullptr); }
    bool SawFilter(const char* text) const
    {
        for (const CTvQueryDef& d : defs)
            if (d.m_strFilter == text)
                return true;
        return false;
    }
    std::vector<CTvQueryDef> defs;

private:
    CTvSqliteDataSource* m_src;
};

// Line records with the fields RID (Long route ID), DRID (Double), Len
// (Double), X (Long) and Seq (Long):
//   TvID 3, 5, 8: route 7, lengths 10, 30, 20, one chain in TvID order
//                 ((0,0)-(10,0)-(40,0)-(60,0)), Seq 1, 3, 2, Len 1, 3, 2,
//                 X 1;
//   TvID 1, 2, 4, 6: route 9, four unit lines along y = 10, X 0;
//   TvID 7: no route ID.
class RouteLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        lines = engine->CreateDatasetVector("Lines", CElemDatasetInfo::Line, 0, CRect2D(0, 2000, 2000, 0));
        ASSERT_NE(lines, nullptr);
        lines->Open();
        CTvEngToolKit::CreateValidField(lines, "RID", dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(lines, "DRID", dbDouble, 8, 0);
        CTvEngToolKit::CreateValidField(lines, "Len", dbDouble, 8, 0);
        CTvEngToolKit::CreateValidField(lines, "X", dbLong, 4, 0);
        CTvEngToolKit::CreateValidField(lines, "Seq", dbLong, 4, 0);
        struct Rec {
            double x0, y0, x1, y1;
            long rid;  // 0: none
            long seq;
            double len;
            long x;
        };
        const Rec recs[] = {
            {0, 10, 1, 10, 9, 0, 0, 0},  {1, 10, 2, 10, 9, 0, 0, 0}, {0, 0, 10, 0, 7, 1, 1, 1},
            {2, 10, 3, 10, 9, 0, 0, 0},  {10, 0, 40, 0, 7, 3, 3, 1}, {3, 10, 4, 10, 9, 0, 0, 0},
            {50, 50, 51, 50, 0, 0, 0, 0}, {40, 0, 60, 0, 7, 2, 2, 1},
        };
        CTvRecordset* rs = lines->Query(CTvQueryDef());
        for (const Rec& r : recs) {
            std::unique_ptr<CGeoLine> line(tvtest::MakeLine({CPoint2D(r.x0, r.y0), CPoint2D(r.x1, r.y1)}));
            ASSERT_GE(rs->AddNew(line.get(), 0), 0);
            if (r.rid) {
                rs->SetFieldValue("RID", COleVariant(r.rid));
                rs->SetFieldValue("DRID", COleVariant(static_cast<double>(r.rid)));
            }
            rs->SetFieldValue("Seq", COleVariant(r.seq));
            rs->SetFieldValue("Len", COleVariant(r.len));
            rs->SetFieldValue("X", COleVariant(r.x));
            rs->Update();
        }
        lines->ReleaseRecordset(rs);
        routes = engine->CreateDatasetVector("Routes", CElemDatasetInfo::LineM, 0, CRect2D(0, 2000, 2000, 0));
        ASSERT_NE(routes, nullptr);
    }

    // The stored routes: (route ID, measured line).
    std::vector<std::pair<long, CGeoLineM>> Stored(const char* field = "TvRouteID")
    {
        std::vector<std::pair<long, CGeoLineM>> out;
        routes->Open();
        CTvRecordset* rs = routes->Query(CTvQueryDef());
        if (!rs)
            return out;
        if (!rs->IsBOF()) {
            CElemGeometry* geo = nullptr;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                COleVariant v;
                rs->GetFieldValue(field, v);
                rs->GetGeometry(geo);
                auto* m = dynamic_cast<CGeoLineM*>(geo);
                out.emplace_back(v.vt == VT_I4 ? static_cast<long>(v.lVal) : -1, m ? *m : CGeoLineM());
            }
            delete geo;
        }
        routes->ReleaseRecordset(rs);
        return out;
    }

    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* lines = nullptr;
    CDatasetVector* routes = nullptr;
};

}  // namespace

TEST_F(RouteLines, OneSectionPerRecordInRecordOrder)
{
    CTvQueryDef def;
    def.m_strFilter = "RID = 7";
    def.m_strSort = "ORDER BY Seq ";
    CTvRecordset* rs = lines->Query(def);
    ASSERT_NE(rs, nullptr);
    CTvRouteTools tools;
    struct Case {
        const char* lengthField;
        std::vector<Sec> expected;
    };
    const std::vector<Case> cases{
        {"", {{3, 0, 10}, {8, 0, 20}, {5, 0, 30}}},
        {"NoSuchField", {{3, 0, 10}, {8, 0, 20}, {5, 0, 30}}},
        {"Len", {{3, 0, 1}, {8, 0, 2}, {5, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengthField);
        std::unique_ptr<CGeoRoute> route(tools.CreateRoute(rs, 7, CGeoRoute::rcpRecordOrder, "", c.lengthField, 0, 0));
        ExpectSections(route.get(), c.expected);
        EXPECT_EQ(route->GetRouteID(), 7);
        EXPECT_EQ(route->GetLinearDataset(), lines);
    }
    EXPECT_EQ(tools.CreateRoute(nullptr, 7, CGeoRoute::rcpRecordOrder, "", "", 0, 0), nullptr);
    lines->ReleaseRecordset(rs);
}

TEST_F(RouteLines, DatasetFormStoresOneMeasuredLinePerGroup)
{
    CTvRouteTools tools;
    ASSERT_EQ(tools.CreateRoute(routes, lines, "", "RID", "", "", CGeoRoute::rcpRecordOrder, 0, 0), 1);
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 2u);  // the record without a route ID joins none
    EXPECT_EQ(stored[0].first, 7);
    EXPECT_EQ(stored[1].first, 9);
    const CGeoLineM& r7 = stored[0].second;
    ASSERT_EQ(r7.GetSubCount(), 1);
    ASSERT_EQ(r7.GetPointCount(), 4);
    const double xs[] = {0, 10, 40, 60};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r7.GetPoints()[i].x, xs[i]);
        EXPECT_EQ(r7.GetPoints()[i].z, xs[i]);  // measures from 0 to the length
    }
    EXPECT_EQ(stored[1].second.GetMaxMeasure(), 4.0);

    // Into a named route-ID field, which is made when missing.
    ASSERT_EQ(tools.CreateRoute(routes, lines, "", "RID", "RouteNo", "", CGeoRoute::rcpRecordOrder, 0, 0), 1);
    CTvFieldInfo info;
    ASSERT_TRUE(routes->GetFieldInfo("RouteNo", info, 4));
    EXPECT_EQ(info.m_nType, dbLong);
    EXPECT_EQ(Stored("RouteNo").size(), 4u);

    // The writes run in a transaction of their own, committed at the end;
    // within the caller's transaction they leave it open.
    EXPECT_EQ(engine->IsTransStarted(), 0);
    ASSERT_TRUE(engine->BeginTrans());
    ASSERT_EQ(tools.CreateRoute(routes, lines, "", "RID", "", "", CGeoRoute::rcpRecordOrder, 0, 0), 1);
    EXPECT_NE(engine->IsTransStarted(), 0);
    engine->CommitTrans();
    EXPECT_EQ(Stored().size(), 6u);
}

TEST_F(RouteLines, RecordsetFormGroupsWithinTheFilter)
{
    CTvQueryDef def;
    def.m_strFilter = "X>0";
    CTvRecordset* rs = lines->Query(def);
    ASSERT_NE(rs, nullptr);
    CTvRouteTools tools;
    {
        QueryLog log(engine.Source());
        // The grouping field goes into the texts under its stored name (the
        // caller's spelling only finds it), as it stands: a plain name.
        ASSERT_EQ(tools.CreateRoute(routes, rs, "", "rid", "", "", CGeoRoute::rcpRecordOrder, 0), 1);
        EXPECT_TRUE(log.SawFilter("(X>0) And (RID = 7)"));
        EXPECT_FALSE(log.SawFilter("(X>0) And (RID = 9)"));
        bool sawGroups = false;
        for (const CTvQueryDef& d : log.defs)
            if (d.m_strSort == "GROUP BY RID " && d.m_aFields.GetSize() == 1 && d.m_aFields[0] == "RID" &&
                d.m_lOptions == 2 && d.m_strFilter == "X>0")
                sawGroups = true;
        EXPECT_TRUE(sawGroups);
    }
    lines->ReleaseRecordset(rs);
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, 7);

    // Without a filter the condition stands alone. Records read without
    // geometries give the same lines.
    CTvQueryDef plain;
    plain.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    rs = lines->Query(plain);
    QueryLog log(engine.Source());
    ASSERT_EQ(tools.CreateRoute(routes, rs, "", "RID", "", "", CGeoRoute::rcpRecordOrder, 0), 1);
    EXPECT_TRUE(log.SawFilter("RID = 9"));
    // Such a condition is one the client-side filter evaluator reads: it
    // selects the records the engine selects with it.
    EXPECT_EQ(tvtest::ExplainedIDs(lines, "(X>0) And (RID = 7)"), tvtest::FilterIDs(lines, "(X>0) And (RID = 7)"));
    EXPECT_EQ(tvtest::ExplainedIDs(lines, "RID = 9"), (std::vector<long>{1, 2, 4, 6}));
    lines->ReleaseRecordset(rs);
    stored = Stored();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].first, 7);
    EXPECT_EQ(stored[1].second.GetPointCount(), 4);
    EXPECT_EQ(stored[1].second.GetMaxMeasure(), 60.0);
    EXPECT_EQ(stored[2].first, 9);
    EXPECT_EQ(stored[2].second.GetMaxMeasure(), 4.0);
}

// A grouping field of any stored name builds one route per value:
// double-byte names whose trail byte is an SQL character, and a name that
// reads as a condition (stored by another program), each stay one name in
// the group query and the group conditions.
TEST(RouteToolsNames, GroupingFieldsOfAnyStoredName)
{
    for (const tvtest::StoredName& n : tvtest::StoredNames()) {
        SCOPED_TRACE(n.what);
        tvtest::FileEngine f;
        CDatasetVector* lines = f->CreateDatasetVector("Lines", CElemDatasetInfo::Line, 0, CRect2D(0, 2000, 2000, 0));
        CDatasetVector* routes =
            f->CreateDatasetVector("Routes", CElemDatasetInfo::LineM, 0, CRect2D(0, 2000, 2000, 0));
        ASSERT_TRUE(lines && routes);
        const CString group = f.AddNamedField(lines, n, dbLong, 4);
        // Route 7: two lines along y = 0; route 9: one line along y = 10.
        const struct {
            double x0, y0, x1, y1;
            long rid;
        } recs[] = {{0, 0, 10, 0, 7}, {0, 10, 5, 10, 9}, {10, 0, 30, 0, 7}};
        CTvRecordset* add = lines->Query(CTvQueryDef());
        ASSERT_NE(add, nullptr);
        for (const auto& r : recs) {
            std::unique_ptr<CGeoLine> line(tvtest::MakeLine({CPoint2D(r.x0, r.y0), CPoint2D(r.x1, r.y1)}));
            ASSERT_GE(add->AddNew(line.get(), 0), 0);
            EXPECT_TRUE(add->SetFieldValue(group, COleVariant(r.rid)));
            EXPECT_TRUE(add->Update());
        }
        lines->ReleaseRecordset(add);
        ASSERT_TRUE(f.PlantNames());
        ASSERT_TRUE(f.Reopen());
        lines = f.Dataset("Lines");
        routes = f.Dataset("Routes");
        ASSERT_TRUE(lines && routes);

        CTvRouteTools tools;
        ASSERT_EQ(tools.CreateRoute(routes, lines, "", n.name, "", "", CGeoRoute::rcpRecordOrder, 0, 0), 1);
        std::vector<std::pair<long, double>> stored;  // route ID, largest measure
        routes->Open();  // the build closes what it opened
        CTvRecordset* rs = routes->Query(CTvQueryDef());
        ASSERT_NE(rs, nullptr);
        CElemGeometry* geo = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            COleVariant v;
            rs->GetFieldValue("TvRouteID", v);
            rs->GetGeometry(geo);
            auto* m = dynamic_cast<CGeoLineM*>(geo);
            stored.emplace_back(v.vt == VT_I4 ? static_cast<long>(v.lVal) : -1, m ? m->GetMaxMeasure() : -1.0);
        }
        delete geo;
        routes->ReleaseRecordset(rs);
        EXPECT_EQ(stored, (std::vector<std::pair<long, double>>{{7, 30.0}, {9, 5.0}}));
    }
}

TEST_F(RouteLines, RefusedDatasetForms)
{
    CTvRouteTools tools;
    auto create = [&](CDatasetVector* route, CDatasetVector* line, const char* group) {
        return tools.CreateRoute(route, line, "", group, "", "", CGeoRoute::rcpRecordOrder, 0, 0);
    };
    EXPECT_EQ(create(nullptr, lines, "RID"), 0);
    EXPECT_EQ(create(routes, nullptr, "RID"), 0);
    EXPECT_EQ(create(lines, lines, "RID"), 0);  // a Line route dataset
    CDatasetVector* points = engine->CreateDatasetVector("Points", CElemDatasetInfo::Point, 0, CRect2D());
    EXPECT_EQ(create(routes, points, "RID"), 0);

    // A grouping field that is not an integer: nothing is written, not even
    // the route-ID field.
    EXPECT_EQ(create(routes, lines, "DRID"), 0);
    EXPECT_EQ(create(routes, lines, "NoSuchField"), 0);
    CTvFieldInfo info;
    EXPECT_FALSE(routes->GetFieldInfo("TvRouteID", info, 4));
    CTvRecordset* rs = lines->Query(CTvQueryDef());
    EXPECT_EQ(tools.CreateRoute(routes, rs, "", "DRID", "", "", CGeoRoute::rcpRecordOrder, 0), 0);
    EXPECT_EQ(tools.CreateRoute(routes, static_cast<CTvRecordset*>(nullptr), "", "RID", "", "",
                                CGeoRoute::rcpRecordOrder, 0),
              0);
    lines->ReleaseRecordset(rs);
    EXPECT_TRUE(Stored().empty());

    // A failed query of either dataset.
    engine.FailOperation("Query", 1);
    EXPECT_EQ(create(routes, lines, "RID"), 0);
    engine.ClearFailures();

    // A route that cannot be stored: the other group is stored, the answer is 0.
    engine.FailOperation("AddNew", 1);
    EXPECT_EQ(create(routes, lines, "RID"), 0);
    engine.ClearFailures();
    EXPECT_EQ(Stored().size(), 1u);

    // A route dataset that cannot be written.
    engine->SetOpenOptions(1);
    EXPECT_EQ(create(routes, lines, "RID"), 0);
}

// ---------------------------------------------------------------------------
// Network walks
// ---------------------------------------------------------------------------
namespace {

// Nine filler arcs 1-9 between nodes 50-59, then the chain
// node 1 - arc 10 (length 5) - node 2 - arc 11 (length 7) - node 3.
tvtest::NetSpec ChainWithFillers()
{
    tvtest::NetSpec spec;
    for (long i = 0; i < 10; ++i)
        spec.AddNode(50 + i, 100 + 10 * i, 100);
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 5, 0);
    spec.AddNode(3, 12, 0);
    for (long i = 0; i < 9; ++i)
        spec.AddArc(50 + i, 51 + i, 1, 1);
    spec.AddArc(1, 2, 1, 1);
    spec.AddArc(2, 3, 1, 1);
    return spec;
}

}  // namespace

TEST(RouteToolsNetwork, WalkFromAStartNode)
{
    tvtest::TestNetwork net(ChainWithFillers());
    ASSERT_NE(net.network, nullptr);
    CTvRecordset* rs = net.network->Query(CTvQueryDef());
    ASSERT_NE(rs, nullptr);
    ToolsProbe tools;

    std::unique_ptr<CGeoRoute> route(tools.CreateRoute(rs, 4, 1L, "", "", 0, 0));
    ExpectSections(route.get(), {{10, 0, 5}, {11, 5, 12}});
    EXPECT_EQ(route->GetRouteID(), 4);
    ASSERT_NE(tools.m_pNodeRecordset, nullptr);
    // Every node an arc names, found by its node ID (not its record ID).
    EXPECT_EQ(tools.m_pNodeRecordset->GetRecordCount(), 13);

    route.reset(tools.CreateRoute(rs, 4, 2L, "", "", 0, 0));
    ExpectSections(route.get(), {{10, 0, 5}, {11, 0, 7}});
    route.reset(tools.CreateRoute(rs, 4, 3L, "", "", 0, 0));
    ExpectSections(route.get(), {{11, 0, 7}, {10, 7, 12}});
    // An unknown start node: an empty route.
    route.reset(tools.CreateRoute(rs, 4, 99L, "", "", 0, 0));
    ExpectSections(route.get(), {});

    // The node recordsets stay with the node dataset; copies share the last.
    EXPECT_GE(net.nodes->GetRecordsetCount(), 4);
    CTvRouteTools copy(tools);
    EXPECT_EQ(copy.m_pNodeRecordset, tools.m_pNodeRecordset);

    // Node 3 and arc 3 are not confused: the filler arc 3 is never reached.
    CDWordArray arcs;
    CDWordArray nodes;
    EXPECT_EQ(tools.FindAdjacentElement(rs, 3, 3, arcs, nodes), 1);
    EXPECT_EQ(arcs.GetSize(), 1);
    EXPECT_EQ(arcs[0], 11u);
    EXPECT_EQ(nodes[0], 2u);
    struct Case {
        long node;
        long mode;
        std::vector<DWORD> arcs;
        std::vector<DWORD> nodes;
    };
    const std::vector<Case> cases{
        {2, 1, {11}, {3}}, {2, 2, {10}, {1}}, {2, 3, {10, 11}, {1, 3}}, {1, 2, {}, {}}, {99, 3, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node * 10 + c.mode);
        CDWordArray a;
        CDWordArray n;
        EXPECT_EQ(tools.FindAdjacentElement(rs, c.node, c.mode, a, n), c.arcs.empty() ? 0 : 1);
        EXPECT_EQ(std::vector<DWORD>(a.GetData(), a.GetData() + a.GetSize()), c.arcs);
        EXPECT_EQ(std::vector<DWORD>(n.GetData(), n.GetData() + n.GetSize()), c.nodes);
    }
    // The search conditions name the node fields as they stand, and the
    // client-side filter evaluator reads them: they find the arcs of node 2.
    {
        tvtest::SqlTrace trace(net.Source());
        CDWordArray a;
        CDWordArray n;
        EXPECT_EQ(tools.FindAdjacentElement(rs, 2, 3, a, n), 1);
        EXPECT_TRUE(trace.Saw("WHERE (TvFNode=2 or TvTNode=2)")) << ::testing::PrintToString(trace.Statements());
    }
    for (const char* cond : {"TvFNode=2", "TvTNode=2", "TvFNode=2 or TvTNode=2"}) {
        SCOPED_TRACE(cond);
        std::vector<long> ids = tvtest::ExplainedIDs(net.network, cond);
        std::vector<long> selected = tvtest::FilterIDs(net.network, cond);
        std::sort(ids.begin(), ids.end());
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(ids, selected);
        EXPECT_FALSE(ids.empty());
    }

    // Start rules and start points find no start node in a network.
    EXPECT_EQ(tools.CreateRoute(rs, 4, CGeoRoute::rcpLeftTop, "", "", 0, 0), nullptr);
    EXPECT_EQ(tools.CreateRoute(rs, 4, CPoint2D(0, 0), "", "", 0, 0), nullptr);
    long node = -5;
    EXPECT_EQ(tools.FindNodeInCorner(rs, CPoint2D(0, 0), node), 0);
    EXPECT_EQ(tools.FindNodeInCorner(rs, CGeoRoute::rcpLeftTop, node), 0);
    EXPECT_EQ(node, -5);
    EXPECT_EQ(tools.CreateRouteFromRoute(rs, 4, "", "", CGeoRoute::rcpLeftTop, 0, 0), nullptr);
    // Without records: null.
    EXPECT_EQ(tools.CreateRoute(nullptr, 4, 1L, "", "", 0, 0), nullptr);
    net.network->ReleaseRecordset(rs);
}

TEST(RouteToolsNetwork, ParallelArcsBothBecomeSections)
{
    tvtest::NetSpec spec;
    spec.AddNode(1, 0, 0);
    spec.AddNode(2, 10, 0);
    spec.AddArc(1, 2, 1, 1);
    spec.AddArc(1, 2, 1, 1);
    tvtest::TestNetwork net(spec);
    CTvRecordset* rs = net.network->Query(CTvQueryDef());
    CTvRouteTools tools;
    std::unique_ptr<CGeoRoute> route(tools.CreateRoute(rs, 1, 1L, "", "", 0, 0));
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(route->GetSectionCount(), 2);
    EXPECT_EQ(route->GetSectionAt(0).m_nLineID, 1);
    EXPECT_EQ(route->GetSectionAt(1).m_nLineID, 2);
    EXPECT_EQ(route->GetSectionAt(0).m_dFromMeasure, 0.0);
    EXPECT_EQ(route->GetSectionAt(1).m_dFromMeasure, 0.0);
    net.network->ReleaseRecordset(rs);

    // A dataset form over network records stores no route: 0.
    CDatasetVector* routes =
        net.Source()->CreateDatasetVector("Routes", CElemDatasetInfo::LineM, 0, CRect2D(0, 2000, 2000, 0));
    EXPECT_EQ(tools.CreateRoute(routes, net.network, "", "TvFNode", "", "", CGeoRoute::rcpRecordOrder, 0, 0), 0);
}

TEST(RouteTools, MembersKeptForTheInterface)
{
    CTvRouteTools tools;
    CPoint2D a;
    CPoint2D b;
    CPoint p;
    EXPECT_EQ(tools.m_pNodeRecordset, nullptr);
    EXPECT_EQ(tools.CalibrateRoute(nullptr, nullptr, "", 0.0, 0, 0), 0);
    EXPECT_EQ(tools.MeasureRoute(nullptr, "", CGeoRoute::rcpLeftTop, 0), 0);
    EXPECT_EQ(tools.AppendRoute(nullptr, nullptr, "", "", CGeoRoute::rcpLeftTop, 0), 0);
    EXPECT_EQ(tools.UpdateBy(), 0);
    EXPECT_EQ(tools.RouteToLine(nullptr, nullptr, 0), 0);
    EXPECT_EQ(tools.CreateEventFromPoint(), 0);
    EXPECT_EQ(tools.CreateEventFromLine(), 0);
    EXPECT_EQ(tools.CreateEventFromPolygon(), 0);
    EXPECT_EQ(tools.GetXYFromPos(nullptr, 0, 0, a, b), 0);
    EXPECT_EQ(tools.GetXYFromPos(nullptr, 0, 0, a, b, p), 0);
}
