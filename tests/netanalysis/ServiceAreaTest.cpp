// Service areas from a node or a point: the covered lines and their cost,
// the region outlining them, the result datasets, failures that write
// nothing, the model's direction and progress.
#include "network/AnalystProbe.h"

#include "afx/OleVariant.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/GeoRoute.h"
#include "support/TvTestArrays.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

class ServiceProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::GetCoverArcs;
    using CTvNetworkAnalyst::GetCoverDist;
    using CTvNetworkAnalyst::GetCoverRegion;
    using CTvNetworkAnalyst::GetCoverResource;
    using CTvNetworkAnalyst::GetCoverSign;
    using CTvNetworkAnalyst::GetRegion;
    using CTvNetworkAnalyst::m_ResultInfo;
    using CTvNetworkAnalyst::m_ResultLines;
    using CTvNetworkAnalyst::m_ViaNodeIDs;
};

// A measured line's vertices with their measures.
std::vector<CPoint3D> Points(const CGeoLineM& line)
{
    return std::vector<CPoint3D>(line.GetPoints(), line.GetPoints() + line.GetPointCount());
}

// Every geometry of a dataset in TvID order; empty for a missing dataset.
std::vector<std::unique_ptr<CElemGeometry>> Geometries(CTvDataSource* pSource, const char* pszName)
{
    std::vector<std::unique_ptr<CElemGeometry>> out;
    auto* ds = dynamic_cast<CDatasetVector*>(pSource->GetDataset(pszName));
    if (!ds)
        return out;
    ds->Open();
    CTvQueryDef def;
    def.m_strSort = "ORDER BY TvID ";
    CTvRecordset* rs = ds->Query(def);
    if (!rs) {
        ADD_FAILURE() << "query failed";
        return out;
    }
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            CElemGeometry* pGeo = nullptr;
            rs->GetGeometry(pGeo);
            out.emplace_back(pGeo);
        }
    }
    ds->ReleaseRecordset(rs);
    return out;
}

std::set<std::string> DatasetNames(CTvDataSource* pSource)
{
    std::set<std::string> names;
    for (long i = 0; i < pSource->GetDatasetCount(); ++i)
        names.insert(static_cast<const char*>(pSource->GetDatasetAt(i)->GetName()));
    return names;
}

struct Service {
    explicit Service(const NetSpec& s, int nFlags = 0) : spec(s), net(s)
    {
        ok = BindAndBuild(analyst, net.network);
        tagResultInfo info;
        info.m_nResultFlag = nFlags;
        info.m_strRouteName = "Routes";
        info.m_strRegionName = "Areas";
        info.m_strViaNodeName = "ViaNodes";
        info.m_strViaEdgeName = "ViaEdges";
        analyst.SetResultInfos(info);
    }
    CTvDataSource* Source() const { return net.Source(); }
    NetSpec spec;
    TestNetwork net;
    ServiceProbe analyst;
    int ok = 0;
};

constexpr int kRoute = 1;
constexpr int kViaEdge = 4;
constexpr int kViaNode = 8;
constexpr int kRegion = 16;

void ExpectPoint(const CPoint3D& p, double x, double y, double m)
{
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
    EXPECT_NEAR(p.z, m, 1e-9);
}

}  // namespace

TEST(ServiceArea, ChainFromANode)
{
    // Lines are kept for the client, so that they can be looked at.
    Service s(ChainSpec(3), kRoute);
    ASSERT_TRUE(s.ok);
    s.analyst.SetObjectUse(TRUE);
    EXPECT_DOUBLE_EQ(s.analyst.FindServiceArea(1, 15.0, 1, 0), 15.0);
    ASSERT_EQ(s.analyst.m_ResultLines.GetSize(), 2);
    // Arc 1 whole with measures 0 to 10, arc 2 up to its middle, 10 to 15.
    const std::vector<CPoint3D> a = Points(s.analyst.m_ResultLines[0]);
    ASSERT_EQ(a.size(), 2u);
    ExpectPoint(a[0], 0, 0, 0);
    ExpectPoint(a[1], 10, 0, 10);
    const std::vector<CPoint3D> b = Points(s.analyst.m_ResultLines[1]);
    ASSERT_EQ(b.size(), 2u);
    ExpectPoint(b[0], 10, 0, 10);
    ExpectPoint(b[1], 15, 0, 15);
    // Under object use nothing is written.
    EXPECT_EQ(DatasetNames(s.Source()).count("Routes"), 0u);
}

TEST(ServiceArea, TriangleCountsTheReachOfBothEnds)
{
    Service s(TriangleSpec(), kRoute);
    ASSERT_TRUE(s.ok);
    s.analyst.SetObjectUse(TRUE);
    EXPECT_DOUBLE_EQ(s.analyst.FindServiceArea(1, 8.5, 1, 0), 17.0);
    // Arc 1 in two pieces, 0..85 and 95..100, then arcs 2 and 3 whole.
    ASSERT_EQ(s.analyst.m_ResultLines.GetSize(), 4);
    const std::vector<CPoint3D> near = Points(s.analyst.m_ResultLines[0]);
    ExpectPoint(near.front(), 0, 0, 0);
    ExpectPoint(near.back(), 8.5, 0, 8.5);
    const std::vector<CPoint3D> far = Points(s.analyst.m_ResultLines[1]);
    ExpectPoint(far.front(), 9.5, 0, 8.5);
    ExpectPoint(far.back(), 10, 0, 8);
}

TEST(ServiceArea, FailuresReturnMinusOneAndWriteNothing)
{
    const int kAll = kRoute | kViaEdge | kViaNode | kRegion;
    NetSpec spec = ChainSpec(3);
    spec.AddNode(9, 100, 100);  // no arc touches it
    {
        // No network.
        LogCapture log;
        ErrorCapture err;
        ServiceProbe a;
        EXPECT_EQ(a.FindServiceArea(1, 15.0, 1, 0), -1.0);
        EXPECT_EQ(a.FindServiceArea(CPoint2D(5, 0), 15.0, 1, 0), -1.0);
        EXPECT_EQ(log.Count(), 2);
        EXPECT_TRUE(log.Has(13238, 2));
        EXPECT_EQ(err.Count(), 0);
    }
    struct Case {
        const char* name;
        long node;      // 0: the point below
        CPoint2D point;
        double max;
        UINT error;     // 0: none
    };
    const Case cases[] = {
        {"no budget", 1, {}, 0.0, 0},
        {"a budget below the tolerance", 1, {}, 1e-11, 0},
        {"a budget that is not a number", 1, {}, std::nan(""), 0},
        {"unknown centre", 4, {}, 15.0, 13156},
        {"isolated centre", 9, {}, 15.0, 0},
        {"point far from every arc", 0, {500, 500}, 15.0, 13187},
        {"point without a budget", 0, {5, 0}, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service s(spec, kAll);
        ASSERT_TRUE(s.ok);
        s.analyst.SetNodeInterval(5.0);
        const std::set<std::string> before = DatasetNames(s.Source());
        LogCapture log;
        ErrorCapture err;
        ProgressRecorder progress;
        const double r = c.node ? s.analyst.FindServiceArea(c.node, c.max, 1, 1)
                                : s.analyst.FindServiceArea(c.point, c.max, 1, 1);
        EXPECT_EQ(r, -1.0);
        EXPECT_EQ(DatasetNames(s.Source()), before);
        EXPECT_EQ(s.analyst.m_ResultLines.GetSize(), 0);
        EXPECT_EQ(log.Count(), 0);
        if (c.error) {
            EXPECT_EQ(err.Count(), 1);
            EXPECT_TRUE(err.Has(c.error));
        } else {
            EXPECT_EQ(err.Count(), 0);
        }
    }
}

TEST(ServiceArea, PointInsideAnArc)
{
    // One arc N1 (0,0) - N2 (10,0); the budget ends inside it.
    struct Case {
        const char* name;
        double x;        // the centre on the arc
        double ft, tf;
        double max;
        double from, to; // the section, percent from N1
        double result;
    };
    const Case cases[] = {
        // The stop at 30 % from N1, the chosen node: 3 to N1, 7 to N2.
        {"even costs", 3, 10, 10, 2, 10, 50, 4},
        // At 30 % from N2, the chosen node: the stop is at 70 % from N1.
        {"chosen node is the to-node", 7, 10, 10, 2, 50, 90, 4},
        // Running toward N1 costs 100 (30 to reach it), toward N2 only 1:
        // the far side passes N2 and stops there.
        {"cheap far direction", 3, 1, 100, 10, 20, 100, 10.7},
        // The far direction is closed: only the near side is covered.
        {"closed far direction", 3, -1, 100, 10, 20, 30, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetSpec spec = ChainSpec(2);
        spec.arcs[0].ft = c.ft;
        spec.arcs[0].tf = c.tf;
        Service s(spec, kViaEdge);
        ASSERT_TRUE(s.ok);
        s.analyst.SetNodeInterval(5.0);
        s.analyst.SetObjectUse(TRUE);
        EXPECT_NEAR(s.analyst.FindServiceArea(CPoint2D(c.x, 1), c.max, 1, 0), c.result, 1e-9);
        ASSERT_EQ(s.analyst.m_ResultLines.GetSize(), 1);
        const std::vector<CPoint3D> pts = Points(s.analyst.m_ResultLines[0]);
        ASSERT_GE(pts.size(), 2u);
        EXPECT_NEAR(std::min(pts.front().x, pts.back().x), c.from / 10, 1e-9);
        EXPECT_NEAR(std::max(pts.front().x, pts.back().x), c.to / 10, 1e-9);
        // The via edges are written though neither route nor region is wanted.
        EXPECT_EQ(Geometries(s.Source(), "ViaEdges").size(), 1u);
    }
}

TEST(ServiceArea, PointCentreSearchesFromItsArc)
{
    // Chain N1 - N2 - N3; a centre at 40 % of arc 2 (4 from N2, 6 from N3).
    Service s(ChainSpec(3), kRoute);
    ASSERT_TRUE(s.ok);
    s.analyst.SetNodeInterval(5.0);
    s.analyst.SetObjectUse(TRUE);
    // With 8: arc 2 whole, and 4 into arc 1 from N2.
    EXPECT_DOUBLE_EQ(s.analyst.FindServiceArea(CPoint2D(14, 1), 8.0, 1, 0), 14.0);
    ASSERT_EQ(s.analyst.m_ResultLines.GetSize(), 2);
    const std::vector<CPoint3D> a = Points(s.analyst.m_ResultLines[0]);
    ExpectPoint(a.front(), 6, 0, 8);
    ExpectPoint(a.back(), 10, 0, 4);
    const std::vector<CPoint3D> b = Points(s.analyst.m_ResultLines[1]);
    ExpectPoint(b.front(), 10, 0, 4);
    ExpectPoint(b.back(), 20, 0, 6);
}

TEST(ServiceArea, RegionHoldsEveryCoveredNode)
{
    // A 5 × 5 grid 10 apart, arcs of cost 10; from the middle node 13 a
    // budget of 25 covers the nodes up to two arcs away.
    Service s(GridSpec(5, 5), kRegion | kViaNode | kViaEdge | kRoute);
    ASSERT_TRUE(s.ok);
    const double r = s.analyst.FindServiceArea(13, 25.0, 1, 0);
    EXPECT_GT(r, 0.0);
    const auto regions = Geometries(s.Source(), "Areas");
    ASSERT_EQ(regions.size(), 1u);
    const auto* region = dynamic_cast<const CGeoRegion*>(regions[0].get());
    ASSERT_NE(region, nullptr);
    std::set<long> covered;
    for (const NetNode& n : s.spec.nodes) {
        const long col = (n.id - 1) % 5, row = (n.id - 1) / 5;
        if (std::abs(col - 2) + std::abs(row - 2) <= 2) {
            covered.insert(n.id);
            EXPECT_TRUE(region->PtInRegion(CPoint2D(n.x, n.y), 1)) << n.id;
        }
    }
    // The via nodes are the covered nodes, the via edges one per piece.
    EXPECT_EQ(Geometries(s.Source(), "ViaNodes").size(), covered.size());
    // 16 arcs between covered nodes, and half of each of the 16 arcs
    // leaving the outer ring of covered nodes.
    EXPECT_DOUBLE_EQ(r, 16 * 10 + 16 * 5);
    EXPECT_EQ(Geometries(s.Source(), "ViaEdges").size(), 32u);
    EXPECT_EQ(Geometries(s.Source(), "Routes").size(), 32u);

    // A second area appends its region.
    EXPECT_GT(s.analyst.FindServiceArea(1, 5.0, 1, 0), 0.0);
    EXPECT_EQ(Geometries(s.Source(), "Areas").size(), 2u);
}

TEST(ServiceArea, CoveredLinesOnOneStraightLineGiveNoRegion)
{
    // Their outline is a ring of two points, which encloses nothing: no
    // region is written (13101 says why) and an empty one is handed out;
    // the rest of the service area stands.
    struct Case {
        const char* name;
        NetSpec spec;
        long node;  // 0: the point below
        CPoint2D point;
        double max;
        double result;
        bool bArea;
    };
    const Case cases[] = {
        {"a straight chain from its end", ChainSpec(3), 1, {}, 15.0, 15.0, false},
        {"a straight dead end from a point on it", ChainSpec(3), 0, {17, 1}, 5.0, 8.0, false},
        {"a point whose budget ends inside its straight arc", ChainSpec(2), 0, {3, 1}, 2.0, 4.0, false},
        {"a triangle", TriangleSpec(), 1, {}, 8.5, 17.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service s(c.spec, kRegion);
        ASSERT_TRUE(s.ok);
        s.analyst.SetNodeInterval(5.0);
        s.analyst.SetObjectUse(TRUE);  // the lines stay for GetResultRegion
        ErrorCapture err;
        const double r = c.node ? s.analyst.FindServiceArea(c.node, c.max, 1, 0)
                                : s.analyst.FindServiceArea(c.point, c.max, 1, 0);
        EXPECT_NEAR(r, c.result, 1e-9);
        EXPECT_GT(s.analyst.m_ResultLines.GetSize(), 0);
        EXPECT_EQ(err.Has(13101), !c.bArea);
        const auto written = Geometries(s.Source(), "Areas");
        CGeoRegion back;
        ASSERT_TRUE(back.MakePolygon(std::vector<CPoint2D>{{0, 0}, {1, 0}, {0, 1}}.data(), 3, 1, 1));
        ErrorCapture handing;
        EXPECT_EQ(s.analyst.GetResultRegion(back), 1);
        EXPECT_EQ(handing.Count(), 0);
        if (!c.bArea) {
            EXPECT_TRUE(written.empty());
            EXPECT_TRUE(back.IsEmpty());
            EXPECT_EQ(back.GetSubCount(), 0);
            continue;
        }
        ASSERT_EQ(written.size(), 1u);
        for (const CGeoRegion* region : {dynamic_cast<const CGeoRegion*>(written[0].get()),
                                         static_cast<const CGeoRegion*>(&back)}) {
            ASSERT_NE(region, nullptr);
            ASSERT_EQ(region->GetSubCount(), 1);
            EXPECT_GE(region->GetSubPointCount(0), 4);
            EXPECT_GT(region->GetArea(), 0.0);
        }
    }
}

TEST(ServiceArea, RegionNameHeldByAnotherKindOfDataset)
{
    Service s(TriangleSpec(), kRegion);
    ASSERT_TRUE(s.ok);
    s.analyst.m_ResultInfo.m_strRegionName = "Net";  // the network itself
    EXPECT_DOUBLE_EQ(s.analyst.FindServiceArea(1, 8.5, 1, 0), 17.0);
    const CString name = s.analyst.m_ResultInfo.m_strRegionName;
    EXPECT_EQ(name.Left(7), CString("Region_"));
    EXPECT_EQ(Geometries(s.Source(), static_cast<const char*>(name)).size(), 1u);
}

TEST(ServiceArea, ResultRegion)
{
    Service s(GridSpec(3, 3));
    ASSERT_TRUE(s.ok);
    CGeoRegion region;
    // No result lines: nothing to outline.
    EXPECT_EQ(s.analyst.GetResultRegion(region), 0);
    EXPECT_TRUE(region.IsEmpty());

    s.analyst.SetObjectUse(TRUE);
    ASSERT_DOUBLE_EQ(s.analyst.FindServiceArea(5, 10.0, 1, 0), 40.0);
    EXPECT_EQ(s.analyst.GetResultRegion(region), 1);
    EXPECT_NEAR(region.GetArea(), 200.0, 1e-9);  // the diamond of the four arcs
    // Under object use the lines stay.
    EXPECT_EQ(s.analyst.m_ResultLines.GetSize(), 4);
    s.analyst.SetObjectUse(FALSE);
    CGeoRegion again;
    EXPECT_EQ(s.analyst.GetResultRegion(again), 1);
    EXPECT_EQ(s.analyst.m_ResultLines.GetSize(), 0);
    EXPECT_EQ(s.analyst.GetResultRegion(again), 0);
}

TEST(ServiceArea, DirectionChoosesTheCostsAndRebuildsOnChange)
{
    // Chain N1 -> N2 -> N3, one way.
    NetSpec spec = ChainSpec(3);
    for (NetArc& a : spec.arcs)
        a.tf = -1;
    Service s(spec);
    ASSERT_TRUE(s.ok);
    // Away from N3 nothing can be run; toward it both arcs can.
    EXPECT_DOUBLE_EQ(s.analyst.FindServiceArea(3, 100.0, 1, 0), 0.0);
    EXPECT_FALSE(s.analyst.m_bReverse);
    EXPECT_DOUBLE_EQ(s.analyst.FindServiceArea(3, 100.0, 0, 0), 20.0);
    EXPECT_TRUE(s.analyst.m_bReverse);
    EXPECT_FALSE(s.analyst.m_bNetEnvModified);
    EXPECT_DOUBLE_EQ(s.analyst.FindServiceArea(1, 15.0, 1, 0), 15.0);
    EXPECT_FALSE(s.analyst.m_bReverse);
}

TEST(ServiceArea, DirectionOfAPointCentre)
{
    // One arc N1 (0,0) - N2 (10,0) that costs 10 to run from N1 to N2 and
    // 100 back; a centre at 30 % from N1 (N1 chosen), budget 5.
    struct Case {
        int direction;
        double from, to;  // the covered stretch, x
        double result;
    };
    const Case cases[] = {
        // Away from the centre: 30 to reach N1, so the budget ends inside
        // the arc, 0.5 toward N1 and 5 toward N2.
        {1, 2.5, 8.0, 10.0},
        // Toward the centre: N1 gets there for 3, so its whole side, and
        // beyond the centre 5 of the 100 that running back to it costs.
        {0, 0.0, 3.5, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        NetSpec spec = ChainSpec(2);
        spec.arcs[0].tf = 100;
        Service s(spec, kRoute);
        ASSERT_TRUE(s.ok);
        s.analyst.SetNodeInterval(5.0);
        s.analyst.SetObjectUse(TRUE);
        EXPECT_NEAR(s.analyst.FindServiceArea(CPoint2D(3, 1), 5.0, c.direction, 0), c.result, 1e-9);
        ASSERT_EQ(s.analyst.m_ResultLines.GetSize(), 1);
        const std::vector<CPoint3D> pts = Points(s.analyst.m_ResultLines[0]);
        EXPECT_NEAR(std::min(pts.front().x, pts.back().x), c.from, 1e-9);
        EXPECT_NEAR(std::max(pts.front().x, pts.back().x), c.to, 1e-9);
    }
}

TEST(ServiceArea, PointOnAOneWayArc)
{
    // Arc N1 -> N2 one way (10), then N2 - N3 both ways; a centre at 30 %
    // of the first arc cannot run to N1, so the search starts at N2.
    NetSpec spec = ChainSpec(3);
    spec.arcs[0].tf = -1;
    Service s(spec, kRoute);
    ASSERT_TRUE(s.ok);
    s.analyst.SetNodeInterval(5.0);
    s.analyst.SetObjectUse(TRUE);
    // 7 to N2, 3 more into arc 2.
    EXPECT_NEAR(s.analyst.FindServiceArea(CPoint2D(3, 1), 10.0, 1, 0), 10.0, 1e-9);
    ASSERT_EQ(s.analyst.m_ResultLines.GetSize(), 2);
    const std::vector<CPoint3D> a = Points(s.analyst.m_ResultLines[0]);
    EXPECT_NEAR(std::min(a.front().x, a.back().x), 3.0, 1e-9);
    EXPECT_NEAR(std::max(a.front().x, a.back().x), 10.0, 1e-9);
    const std::vector<CPoint3D> b = Points(s.analyst.m_ResultLines[1]);
    ExpectPoint(b.front(), 10, 0, 7);
    ExpectPoint(b.back(), 13, 0, 10);
    // Within the arc: only toward N2.
    s.analyst.m_ResultLines.RemoveAll();
    EXPECT_NEAR(s.analyst.FindServiceArea(CPoint2D(3, 1), 2.0, 1, 0), 2.0, 1e-9);
    ASSERT_EQ(s.analyst.m_ResultLines.GetSize(), 1);
    const std::vector<CPoint3D> c = Points(s.analyst.m_ResultLines[0]);
    EXPECT_NEAR(std::min(c.front().x, c.back().x), 3.0, 1e-9);
    EXPECT_NEAR(std::max(c.front().x, c.back().x), 5.0, 1e-9);
}

TEST(ServiceArea, Progress)
{
    Service s(ChainSpec(3));
    ASSERT_TRUE(s.ok);
    ProgressRecorder progress;
    s.analyst.FindServiceArea(1, 15.0, 1, 1);
    EXPECT_EQ(progress.Titles(), (std::vector<CString>{CString("服务区分析")}));
    EXPECT_EQ(progress.Messages(), (std::vector<CString>{CString("正在处理..."), CString("正在生成结果")}));
    EXPECT_EQ(progress.Positions(), (std::vector<int>{0, 50, 100}));
    ProgressRecorder quiet;
    s.analyst.FindServiceArea(1, 15.0, 1, 0);
    EXPECT_TRUE(quiet.Events().empty());
}

TEST(ServiceArea, ViaNodeListGrows)
{
    Service s(ChainSpec(3));
    ASSERT_TRUE(s.ok);
    s.analyst.m_ViaNodeIDs.RemoveAll();
    s.analyst.FindServiceArea(1, 15.0, 1, 0);
    s.analyst.FindServiceArea(3, 5.0, 1, 0);
    ASSERT_EQ(s.analyst.m_ViaNodeIDs.GetSize(), 3);
    EXPECT_EQ(s.analyst.m_ViaNodeIDs[2], 3u);

    // With route lines the arcs of the covered pieces and their from-nodes
    // are added as well, call after call, as the via lists give them.
    Service r(ChainSpec(3), kRoute);
    ASSERT_TRUE(r.ok);
    r.analyst.SetObjectUse(TRUE);
    r.analyst.FindServiceArea(1, 15.0, 1, 0);
    r.analyst.FindServiceArea(3, 5.0, 1, 0);
    CDWordArray nodes, arcs;
    ASSERT_TRUE(r.analyst.GetViaNodeIDs(nodes));
    ASSERT_TRUE(r.analyst.GetViaArcIDs(arcs));
    EXPECT_EQ(ToVector(nodes), (std::vector<long>{1, 2, 1, 2, 3, 2}));
    EXPECT_EQ(ToVector(arcs), (std::vector<long>{1, 2, 2}));
}

TEST(ServiceArea, ReachedArcsAndTheirCost)
{
    Service s(ChainSpec(4));
    ASSERT_TRUE(s.ok);
    unsigned char* state = nullptr;
    double* cost = nullptr;
    // From N1 with 15: N1 and N2 settled, N3 labelled, N4 untouched.
    ASSERT_EQ(s.analyst.GetCoverSign(s.analyst.FindIndex(1), state, cost, 15.0, -1, -1.0, -1.0), 1);
    CDWordArray arcs;
    arcs.Add(1);
    EXPECT_EQ(s.analyst.GetCoverArcs(state, arcs, 0), 1);
    ASSERT_EQ(arcs.GetSize(), 2);
    EXPECT_EQ(arcs[0], 2u);
    EXPECT_EQ(arcs[1], 1u);
    EXPECT_DOUBLE_EQ(s.analyst.GetCoverDist(state, 0), 20.0);
    EXPECT_EQ(s.analyst.GetCoverResource(state, cost, 0), -1.0);
    EXPECT_EQ(s.analyst.GetCoverResource(state, cost, 1), -1.0);  // freed
    EXPECT_EQ(s.analyst.GetCoverArcs(nullptr, arcs, 0), 0);
    EXPECT_EQ(s.analyst.GetCoverDist(nullptr, 0), 0.0);
}
