// Service-area polygons: the settings, the list forms and their region
// records, the detailed outline and the walks along the covered lines, the
// trimmed polygon, making the polygons of several centres disjoint, and the
// polygons of street-like networks whose arcs end a little apart at nodes.
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkAnalyst.h"
#include "support/TvTestArrays.h"
#include "support/TvTestEngine.h"
#include "support/TvTestNetwork.h"
#include "support/TvTestSupport.h"
#include "tvbase/Point2Ds.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoRegion.h"
#include "vector/DatasetVector.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tvtest;

namespace {

class SAProbe : public CTvNetworkAnalyst {
public:
    using CTvNetworkAnalyst::FindIndexEx;
    using CTvNetworkAnalyst::FindServiceAreaEx;
    using CTvNetworkAnalyst::GetAdjustPnt;
    using CTvNetworkAnalyst::GetBackbonePntUsingGrid;
    using CTvNetworkAnalyst::GetCoverRegion;
    using CTvNetworkAnalyst::GetDetailedPolygon;
    using CTvNetworkAnalyst::GetDisjoinPolygon;
    using CTvNetworkAnalyst::GetLineMPnt;
    using CTvNetworkAnalyst::GetNearePackagePointRout;
    using CTvNetworkAnalyst::GetPackLinePnt;
    using CTvNetworkAnalyst::GetTrimDistance;
    using CTvNetworkAnalyst::GetTrimPolygon;
    using CTvNetworkAnalyst::m_ResultLines;
    using CTvNetworkAnalyst::m_SectionEndNodes;
    using CTvNetworkAnalyst::m_SectionLineIndex;
};

const char* const kRegion = "Areas";

// A vector dataset of a network's data source, opened; null when missing.
CDatasetVector* OpenedDataset(const TestNetwork& net, const char* pszName)
{
    auto* d = dynamic_cast<CDatasetVector*>(net.Source()->GetDataset(pszName));
    if (d)
        d->Open();
    return d;
}

struct SANet {
    explicit SANet(const NetSpec& spec, int nFlags = 16) : net(spec)
    {
        ok = BindAndBuild(analyst, net.network);
        analyst.SetNodeInterval(5.0);
        tagResultInfo info;
        info.m_nResultFlag = nFlags;
        info.m_strRegionName = kRegion;
        info.m_strRouteName = "Routes";
        info.m_strViaNodeName = "VNodes";
        info.m_strViaEdgeName = "VEdges";
        analyst.SetResultInfos(info);
    }
    CDatasetVector* Dataset(const char* pszName) const { return OpenedDataset(net, pszName); }
    long Records(const char* pszName) const
    {
        CDatasetVector* d = Dataset(pszName);
        return d ? d->GetObjectCount() : -1;
    }
    TestNetwork net;
    SAProbe analyst;
    int ok = 0;
};

CArray<double, double> Costs(std::initializer_list<double> costs)
{
    CArray<double, double> a;
    for (double c : costs)
        a.Add(c);
    return a;
}

CGeoRegion Square(double x0, double y0, double side)
{
    const CPoint2D pts[] = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    CGeoRegion r;
    r.MakePolygon(pts, 4, 1, 1);
    return r;
}

CGeoRegion Intersection(const CGeoRegion& a, const CGeoRegion& b)
{
    CGeoRegion r;
    r.IntersectRegion(a, b, 1);
    return r;
}

// GEOS's own validity test of a region as it is stored: every ring a valid
// ring with an area of its own, and the rings, nested by which encloses
// which (a ring inside an odd number of others is a hole of the innermost
// of them), a valid multi-polygon. why receives GEOS's reason.
bool GeosValid(const CGeoRegion& region, std::string* why = nullptr)
{
    GEOSContextHandle_t h = GEOS_init_r();
    std::string reason;
    std::vector<GEOSGeometry*> rings;
    for (long i = 0; i < region.GetSubCount() && reason.empty(); ++i) {
        const CPoint2D* p = region.GetSubPointer(i);
        const long n = region.GetSubPointCount(i);
        if (n < 4) {
            reason = "a ring of " + std::to_string(n) + " points";
            break;
        }
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(n), 2);
        for (long k = 0; k < n; ++k)
            GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(k), p[k].x, p[k].y);
        GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h, seq);
        GEOSGeometry* poly = ring ? GEOSGeom_createPolygon_r(h, ring, nullptr, 0) : nullptr;
        double area = 0.0;
        if (!poly) {
            reason = "a ring that is not closed";
        } else if (GEOSisValid_r(h, poly) != 1) {
            char* r = GEOSisValidReason_r(h, poly);
            reason = r ? r : "invalid ring";
            GEOSFree_r(h, r);
        } else if (GEOSArea_r(h, poly, &area) != 1 || !(area > 0.0)) {
            reason = "a ring without area";
        }
        if (poly)
            rings.push_back(poly);
    }
    if (region.GetSubCount() == 0)
        reason = "no ring";
    if (reason.empty()) {
        const size_t n = rings.size();
        std::vector<int> depth(n, 0);
        std::vector<long> parent(n, -1);
        std::vector<double> areas(n, 0.0);
        for (size_t i = 0; i < n; ++i)
            GEOSArea_r(h, rings[i], &areas[i]);
        for (size_t j = 0; j < n; ++j)
            for (size_t i = 0; i < n; ++i)
                if (i != j && GEOSContains_r(h, rings[i], rings[j]) == 1) {
                    ++depth[j];
                    if (parent[j] < 0 || areas[i] < areas[static_cast<size_t>(parent[j])])
                        parent[j] = static_cast<long>(i);
                }
        std::vector<GEOSGeometry*> polys;
        for (size_t i = 0; i < n; ++i) {
            if (depth[i] % 2 != 0)
                continue;
            std::vector<GEOSGeometry*> holes;
            for (size_t j = 0; j < n; ++j)
                if (parent[j] == static_cast<long>(i) && depth[j] == depth[i] + 1)
                    holes.push_back(GEOSGeom_clone_r(h, GEOSGetExteriorRing_r(h, rings[j])));
            polys.push_back(GEOSGeom_createPolygon_r(h, GEOSGeom_clone_r(h, GEOSGetExteriorRing_r(h, rings[i])),
                                                     holes.data(), static_cast<unsigned>(holes.size())));
        }
        GEOSGeometry* all =
            GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), static_cast<unsigned>(polys.size()));
        if (GEOSisValid_r(h, all) != 1) {
            char* r = GEOSisValidReason_r(h, all);
            reason = r ? r : "invalid rings";
            GEOSFree_r(h, r);
        }
        GEOSGeom_destroy_r(h, all);
    }
    for (GEOSGeometry* g : rings)
        GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
    if (why)
        *why = reason;
    return reason.empty();
}

// The regions of a dataset, in record order.
std::vector<CGeoRegion> Regions(CDatasetVector* pDataset)
{
    std::vector<CGeoRegion> out;
    if (!pDataset)
        return out;
    CTvQueryDef def;
    def.m_strSort = " Order By TvID ";
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return out;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CElemGeometry* g = nullptr;
        if (rs->GetGeometry(g) && dynamic_cast<CGeoRegion*>(g))
            out.push_back(*static_cast<CGeoRegion*>(g));
        delete g;
    }
    pDataset->ReleaseRecordset(rs);
    return out;
}

// The distance from a point to the nearest ring of a region.
double DistanceToOutline(const CGeoRegion& region, const CPoint2D& p)
{
    double best = 1e300;
    for (long i = 0; i < region.GetSubCount(); ++i) {
        const CPoint2D* q = region.GetSubPointer(i);
        for (long k = 0; k + 1 < region.GetSubPointCount(i); ++k) {
            const double dx = q[k + 1].x - q[k].x, dy = q[k + 1].y - q[k].y;
            const double len2 = dx * dx + dy * dy;
            double t = len2 > 0 ? ((p.x - q[k].x) * dx + (p.y - q[k].y) * dy) / len2 : 0.0;
            t = std::max(0.0, std::min(1.0, t));
            best = std::min(best, std::hypot(q[k].x + t * dx - p.x, q[k].y + t * dy - p.y));
        }
    }
    return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and the list forms
// ---------------------------------------------------------------------------
TEST(ServiceAreaPolygons, SettingsStartAtTheirDefaults)
{
    SAProbe a;
    EXPECT_EQ(a.GetPolygonType(), CTvNetworkAnalyst::SAPolygonOutline);
    EXPECT_EQ(a.GetTrimMaxDis(), 1.0);
    EXPECT_EQ(a.GetTrimDisPara(), 1.0);
    EXPECT_EQ(a.GetCostScale(), 5.0);
    EXPECT_EQ(a.GetDetailedDegree(), 2);
    EXPECT_EQ(a.GetDisjoinDegree(), 1);
    EXPECT_EQ(a.GetIsDisjoined(), 0);
    EXPECT_NEAR(a.GetTrimDistance(), 1.0 / std::exp(1.0), 1e-15);
    a.SetTrimMaxDis(3.0);
    a.SetTrimDisPara(2.0);
    EXPECT_NEAR(a.GetTrimDistance(), 3.0 / std::exp(4.0), 1e-15);
    a.SetDetailedDegree(-7);
    EXPECT_EQ(a.GetDetailedDegree(), -7);  // stored unchecked
}

TEST(ServiceAreaPolygons, AnUnknownPolygonKindFailsTheListBeforeAnyRegion)
{
    SANet n(GridSpec(4, 4));
    ASSERT_TRUE(n.ok);
    n.analyst.SetPolygonType(static_cast<CTvNetworkAnalyst::TvSAPolygonType>(3));
    CArray<double, double> results;
    EXPECT_EQ(n.analyst.FindServiceAreaEx(DWords({1, 16}), Costs({15, 15}), results, 1, 0), 0);
    EXPECT_LE(n.Records(kRegion), 0);
    // Unequal or empty lists.
    EXPECT_EQ(n.analyst.FindServiceAreaEx(DWords({1}), Costs({15, 15}), results, 1, 0), 0);
    EXPECT_EQ(n.analyst.FindServiceAreaEx(DWords({}), Costs({}), results, 1, 0), 0);
}

TEST(ServiceAreaPolygons, ListRunsAppendRegionsWithTheirCounts)
{
    // Region, via nodes and via edges.
    SANet n(GridSpec(5, 5), 16 | 8 | 4);
    ASSERT_TRUE(n.ok);
    CArray<double, double> results;
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(n.analyst.FindServiceAreaEx(DWords({1, 13}), Costs({15, 25}), results, 1, 0), 1);
    ASSERT_EQ(results.GetSize(), 2);
    CDatasetVector* areas = n.Dataset(kRegion);
    ASSERT_NE(areas, nullptr);
    EXPECT_EQ(areas->GetObjectCount(), 4);
    std::vector<std::string> fields;
    for (long i = 0; i < areas->GetFieldCount(); ++i) {
        CTvFieldInfo info;
        areas->GetFieldInfo(i, info, 4);
        if (!info.IsSystemField())
            fields.emplace_back(info.m_strName);
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"Cost", "ViaNodeCount", "ViaEageCount"}));
    // The counts are the via records each centre wrote: the via datasets
    // hold both runs, so each holds twice the sum of the counts.
    CTvQueryDef def;
    CTvRecordset* rs = areas->Query(def);
    ASSERT_NE(rs, nullptr);
    long nodes = 0, edges = 0;
    std::vector<double> costs;
    COleVariant v;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->GetFieldValue("ViaNodeCount", v);
        v.ChangeType(VT_I4);
        nodes += v.lVal;
        rs->GetFieldValue("ViaEageCount", v);
        v.ChangeType(VT_I4);
        edges += v.lVal;
        rs->GetFieldValue("Cost", v);
        costs.push_back(v.dblVal);
    }
    areas->ReleaseRecordset(rs);
    EXPECT_EQ(nodes, n.Records("VNodes"));
    EXPECT_EQ(edges, n.Records("VEdges"));
    EXPECT_GT(nodes, 0);
    EXPECT_EQ(costs[0], results[0]);
    EXPECT_EQ(costs[1], results[1]);
}

TEST(ServiceAreaPolygons, DisjoiningWithoutTheRegionFlagChangesNothing)
{
    SANet a(GridSpec(4, 4), 4);
    SANet b(GridSpec(4, 4), 4);
    ASSERT_TRUE(a.ok && b.ok);
    b.analyst.SetIsDisjoined(1);
    CArray<double, double> ra, rb;
    ASSERT_EQ(a.analyst.FindServiceAreaEx(DWords({1, 2}), Costs({25, 25}), ra, 1, 0), 1);
    ASSERT_EQ(b.analyst.FindServiceAreaEx(DWords({1, 2}), Costs({25, 25}), rb, 1, 0), 1);
    EXPECT_EQ(a.Records("VEdges"), b.Records("VEdges"));
    EXPECT_EQ(a.Records(kRegion), -1);
    EXPECT_EQ(b.Records(kRegion), -1);
}

// ---------------------------------------------------------------------------
// The detailed outline and the walks
// ---------------------------------------------------------------------------
TEST(ServiceAreaOutline, PointsAreDrawnTowardTheNearestCoveredLine)
{
    SAProbe a;
    CGeoLineM line;
    const CPoint3D pts[] = {{0, 0, 0}, {10, 0, 10}};
    ASSERT_TRUE(line.MakePolyline(pts, 2));
    a.m_ResultLines.Add(line);
    CArray<long, long> lines;
    lines.Add(0);
    // A point on the line stays.
    CPoint2D on(4, 0);
    ASSERT_TRUE(a.GetAdjustPnt(on, 20.0, lines));
    EXPECT_EQ(on, CPoint2D(4, 0));
    // Off the line: at (M - measure) / e^(s^2) from its nearest point.
    for (double s : {5.0, 1.0}) {
        a.SetCostScale(s);
        CPoint2D p(4, 3);
        ASSERT_TRUE(a.GetAdjustPnt(p, 20.0, lines));
        EXPECT_NEAR(p.x, 4.0, 1e-12);
        EXPECT_NEAR(p.y, (20.0 - 4.0) / std::exp(s * s), 1e-12) << s;
    }
    CArray<long, long> none;
    CPoint2D p(1, 1);
    EXPECT_FALSE(a.GetAdjustPnt(p, 20.0, none));
    // The nearest point of a measured line and its measure.
    CPoint2D nearest;
    double d = 0, m = 0;
    ASSERT_TRUE(a.GetLineMPnt(CPoint2D(12, 5), a.m_ResultLines[0], nearest, d, m));
    EXPECT_EQ(nearest, CPoint2D(10, 0));
    EXPECT_NEAR(d, std::hypot(2.0, 5.0), 1e-12);
    EXPECT_NEAR(m, 10.0, 1e-12);
}

TEST(ServiceAreaOutline, DetailedPolygonOnAGridIsValidAndHoldsTheCoveredVertices)
{
    for (long degree : {2L, 9L, 0L, 5L}) {
        SANet n(GridSpec(6, 6));
        ASSERT_TRUE(n.ok);
        n.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonDetailed);
        n.analyst.SetDetailedDegree(degree);
        CArray<double, double> results;
        ASSERT_EQ(n.analyst.FindServiceAreaEx(DWords({15}), Costs({25}), results, 1, 0), 1) << degree;
        CDatasetVector* areas = n.Dataset(kRegion);
        ASSERT_NE(areas, nullptr);
        CTvQueryDef def;
        CTvRecordset* rs = areas->Query(def);
        ASSERT_NE(rs, nullptr);
        rs->MoveFirst();
        CElemGeometry* g = nullptr;
        ASSERT_TRUE(rs->GetGeometry(g));
        auto* region = dynamic_cast<CGeoRegion*>(g);
        ASSERT_NE(region, nullptr);
        EXPECT_TRUE(GeosValid(*region)) << degree;
        for (int i = 0; i < n.analyst.m_ResultLines.GetSize(); ++i) {
            const CGeoLineM& line = n.analyst.m_ResultLines[i];
            for (long k = 0; k < line.GetPointCount(); ++k) {
                const CPoint2D p(line.GetPoints()[k].x, line.GetPoints()[k].y);
                // The covered nodes (the grid's points every 10 units); the
                // ends of pieces inside arcs may be cut by the outline.
                if (std::fmod(p.x, 10.0) != 0.0 || std::fmod(p.y, 10.0) != 0.0)
                    continue;
                EXPECT_TRUE(region->PtInRegion(p, 1) || DistanceToOutline(*region, p) < 1e-6)
                    << degree << ": " << p.x << ", " << p.y;
            }
        }
        delete g;
        areas->ReleaseRecordset(rs);
    }
}

TEST(ServiceAreaOutline, DegreesOutsideTheirRangeCountAsTwo)
{
    std::vector<double> areas;
    for (long degree : {2L, 9L, -1L, 0L}) {
        SANet n(GridSpec(5, 5), 16);
        ASSERT_TRUE(n.ok);
        n.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonDetailed);
        n.analyst.SetDetailedDegree(degree);
        n.analyst.SetCostScale(0.5);
        CGeoRegion region;
        ASSERT_GE(n.analyst.FindServiceAreaEx(13L, 15.0, region, 1, 0), 0.0) << degree;
        areas.push_back(region.GetArea());
    }
    EXPECT_DOUBLE_EQ(areas[0], areas[1]);
    EXPECT_DOUBLE_EQ(areas[0], areas[2]);
    EXPECT_GT(areas[3], 0.0);  // degree 0: one point per edge
}

TEST(ServiceAreaOutline, APieceEndingInsideAnArcMakesTheWalkTurnBack)
{
    // Chain 1 - 2 - 3 along the x axis; centre 2 with half an arc each way.
    SANet n(ChainSpec(3), 16);
    ASSERT_TRUE(n.ok);
    n.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonTrimmed);
    CGeoRegion region;
    ASSERT_GE(n.analyst.FindServiceAreaEx(2L, 5.0, region, 1, 0), 0.0);
    CPoint2Ds ring;
    ASSERT_TRUE(n.analyst.GetPackLinePnt(ring));
    // Out to the end of one piece, back along it, out along the other and back.
    std::vector<double> xs;
    for (int i = 0; i < ring.GetSize(); ++i)
        if (xs.empty() || std::fabs(xs.back() - ring[i].x) > 1e-9)
            xs.push_back(ring[i].x);
    EXPECT_EQ(xs, (std::vector<double>{5, 10, 15, 10, 5}));
    EXPECT_FALSE(region.IsEmpty());
}

TEST(ServiceAreaOutline, TwoPiecesOfOneArcGiveTheFourPartRing)
{
    // A point in the middle of an arc whose budget ends inside it.
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 100, 0);
    s.AddArc(1, 2, 100, 100);
    SANet n(s, 16);
    ASSERT_TRUE(n.ok);
    n.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonTrimmed);
    CGeoRegion region;
    ASSERT_NEAR(n.analyst.FindServiceAreaEx(CPoint2D(40, 1), 10.0, region, 1, 0), 20.0, 1e-9);
    ASSERT_EQ(n.analyst.m_ResultLines.GetSize(), 2);
    ErrorCapture errors;
    CPoint2Ds ring;
    ASSERT_TRUE(n.analyst.GetPackLinePnt(ring));
    EXPECT_EQ(errors.Count(), 0);
    ASSERT_EQ(ring.GetSize(), 8);
    // Both pieces start at the stop: the ring runs out to each end and back.
    std::vector<double> xs;
    for (int i = 0; i < ring.GetSize(); ++i)
        xs.push_back(ring[i].x);
    EXPECT_EQ(xs, (std::vector<double>{50, 40, 40, 30, 30, 40, 40, 50}));
}

TEST(ServiceAreaOutline, AWalkThatDoesNotCloseFailsWith13266)
{
    // Two pieces of network far apart; the second gets a result line by hand.
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 10, 0);
    s.AddNode(3, 100, 100);
    s.AddNode(4, 110, 100);
    s.AddArc(1, 2, 10, 10);
    s.AddArc(3, 4, 10, 10);
    SANet n(s, 16);
    ASSERT_TRUE(n.ok);
    // The trimmed kind, whose band has an area along the one covered arc.
    n.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonTrimmed);
    CGeoRegion region;
    ASSERT_GE(n.analyst.FindServiceAreaEx(1L, 20.0, region, 1, 0), 0.0);
    ASSERT_EQ(n.analyst.m_ResultLines.GetSize(), 1);
    CGeoLineM far;
    const CPoint3D pts[] = {{100, 100, 0}, {110, 100, 10}};
    far.MakePolyline(pts, 2);
    n.analyst.m_ResultLines.Add(far);
    tagIndex rec{2, 1};
    n.analyst.m_SectionLineIndex.Add(rec);
    n.analyst.m_SectionEndNodes.Add(3);
    n.analyst.m_SectionEndNodes.Add(4);
    ErrorCapture errors;
    CArray<long, long> lines;
    EXPECT_FALSE(n.analyst.GetNearePackagePointRout(CPoint2D(0, 0), CPoint2D(110, 100), 0, lines));
    EXPECT_TRUE(errors.Has(13266));
    CGeoRegion detailed;
    EXPECT_FALSE(n.analyst.GetDetailedPolygon(detailed, 20.0, 0));
}

TEST(ServiceAreaOutline, FindIndexExListsEveryPositionOfAKey)
{
    tagIndex a[] = {{1, 0}, {3, 1}, {3, 2}, {3, 3}, {5, 4}};
    CArray<long, long> pos;
    EXPECT_EQ(SAProbe::FindIndexEx(3, a, 5, pos), 1);
    std::vector<long> got(pos.GetData(), pos.GetData() + pos.GetSize());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(SAProbe::FindIndexEx(4, a, 5, pos), 0);
    EXPECT_EQ(SAProbe::FindIndexEx(4, a, 0, pos), -1);
}

// ---------------------------------------------------------------------------
// The trimmed polygon
// ---------------------------------------------------------------------------
TEST(ServiceAreaTrim, TheLargestPartWithoutHolesIsKept)
{
    SANet n(GridSpec(5, 5), 16);
    ASSERT_TRUE(n.ok);
    n.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonTrimmed);
    CGeoRegion region;
    // The whole grid is covered: the ring around it with the grid's inner
    // cells as holes of a thin buffer; only the outer ring stays.
    ASSERT_GE(n.analyst.FindServiceAreaEx(13L, 100.0, region, 1, 0), 0.0);
    EXPECT_EQ(region.GetSubCount(), 1);
    const CRect2D rc = region.GetBounds();
    EXPECT_NEAR(rc.Width(), 40.0 + 2.0 / std::exp(1.0), 1e-3);
    EXPECT_NEAR(region.GetArea(), std::pow(40.0 + 2.0 / std::exp(1.0), 2.0), 0.5);
}

TEST(ServiceAreaTrim, ABufferThatFallsApartKeepsItsLargestPart)
{
    // A block of 2 x 2 cells and one of 1 x 1 joined by a long arc; a
    // negative trim distance cuts the joint and the smaller block away.
    NetSpec s;
    auto id = [](int c, int r) { return 1L + r * 3 + c; };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s.AddNode(id(c, r), 10.0 * c, 10.0 * r);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c + 1 < 3; ++c)
            s.AddArc(id(c, r), id(c + 1, r), 1, 1);
    for (int r = 0; r + 1 < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s.AddArc(id(c, r), id(c, r + 1), 1, 1);
    s.AddNode(20, 50, 0);
    s.AddNode(21, 60, 0);
    s.AddNode(22, 60, 10);
    s.AddNode(23, 50, 10);
    s.AddArc(20, 21, 1, 1);
    s.AddArc(21, 22, 1, 1);
    s.AddArc(22, 23, 1, 1);
    s.AddArc(23, 20, 1, 1);
    s.AddArc(id(2, 0), 20, 1, 1);
    SANet n(s, 16);
    ASSERT_TRUE(n.ok);
    n.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonTrimmed);
    n.analyst.SetTrimMaxDis(-2.0 * std::exp(1.0));  // a distance of -2
    CGeoRegion region;
    ASSERT_GE(n.analyst.FindServiceAreaEx(1L, 100.0, region, 1, 0), 0.0);
    EXPECT_EQ(region.GetSubCount(), 1);
    const CRect2D rc = region.GetBounds();
    EXPECT_NEAR(rc.left, 2.0, 1e-6);
    EXPECT_NEAR(rc.right, 18.0, 1e-6);
    EXPECT_NEAR(region.GetArea(), 16.0 * 16.0, 1e-3);
}

// ---------------------------------------------------------------------------
// Disjoint polygons
// ---------------------------------------------------------------------------
TEST(ServiceAreaDisjoin, TouchingAndSliverOverlapsStayUnchanged)
{
    SANet n(GridSpec(11, 11), 0);
    CGeoRegion a = Square(0, 0, 10);
    CGeoRegion b = Square(10, 0, 10);
    const double aa = a.GetArea(), ab = b.GetArea();
    ASSERT_TRUE(n.analyst.GetDisjoinPolygon(a, b, 0, 1.0, 0, 1.0));
    EXPECT_EQ(a.GetArea(), aa);
    EXPECT_EQ(b.GetArea(), ab);
    CGeoRegion c = Square(0, 0, 10);
    CGeoRegion d = Square(9.99999999, 0, 10);
    ASSERT_TRUE(n.analyst.GetDisjoinPolygon(c, d, 0, 1.0, 0, 1.0));
    EXPECT_EQ(c.GetArea(), aa);
    EXPECT_EQ(d.GetArea(), ab);
    // A route number beyond the recorded routes is refused.
    EXPECT_FALSE(n.analyst.GetDisjoinPolygon(c, d, 3, 1.0, 0, 1.0));
}

TEST(ServiceAreaDisjoin, AnInnerPolygonIsCutOutAndKeepsItsShape)
{
    SANet n(GridSpec(11, 11), 0);
    CGeoRegion big = Square(0, 0, 100);
    CGeoRegion small = Square(40, 40, 10);
    ASSERT_TRUE(n.analyst.GetDisjoinPolygon(big, small, 0, 1.0, 0, 1.0));
    EXPECT_NEAR(big.GetArea(), 10000.0 - 100.0, 1e-6);
    EXPECT_NEAR(small.GetArea(), 100.0, 1e-9);
    // The other way round: the smaller first.
    CGeoRegion big2 = Square(0, 0, 100);
    CGeoRegion small2 = Square(40, 40, 10);
    ASSERT_TRUE(n.analyst.GetDisjoinPolygon(small2, big2, 0, 1.0, 0, 1.0));
    EXPECT_NEAR(big2.GetArea(), 9900.0, 1e-6);
    EXPECT_NEAR(small2.GetArea(), 100.0, 1e-6);
}

TEST(ServiceAreaDisjoin, IdenticalPolygonsEachKeepOneSide)
{
    SANet n(GridSpec(11, 11), 0);
    CGeoRegion a = Square(0, 0, 50);
    CGeoRegion b = Square(0, 0, 50);
    ASSERT_TRUE(n.analyst.GetDisjoinPolygon(a, b, 0, 1.0, 0, 1.0));
    EXPECT_GT(a.GetArea(), 500.0);
    EXPECT_GT(b.GetArea(), 500.0);
    EXPECT_NEAR(a.GetArea() + b.GetArea(), 2500.0, 1.0);
    EXPECT_LT(Intersection(a, b).GetArea(), 1e-6);
}

TEST(ServiceAreaDisjoin, BroadOverlapsOnAGridEndDisjointWithTheUnionKept)
{
    SANet n(GridSpec(9, 9), 16);
    ASSERT_TRUE(n.ok);
    n.analyst.SetIsDisjoined(1);
    CArray<double, double> results;
    ASSERT_EQ(n.analyst.FindServiceAreaEx(DWords({21, 25, 57, 61}), Costs({45, 45, 45, 45}), results, 1, 0), 1);
    CDatasetVector* areas = n.Dataset(kRegion);
    ASSERT_NE(areas, nullptr);
    std::vector<CGeoRegion> regions;
    CTvQueryDef def;
    CTvRecordset* rs = areas->Query(def);
    ASSERT_NE(rs, nullptr);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CElemGeometry* g = nullptr;
        rs->GetGeometry(g);
        regions.push_back(*dynamic_cast<CGeoRegion*>(g));
        delete g;
    }
    areas->ReleaseRecordset(rs);
    ASSERT_EQ(regions.size(), 4u);
    for (size_t i = 0; i < regions.size(); ++i)
        for (size_t j = i + 1; j < regions.size(); ++j) {
            const double dMeet = Intersection(regions[i], regions[j]).GetArea();
            EXPECT_LT(dMeet, 1e-9 * std::max(regions[i].GetArea(), regions[j].GetArea())) << i << ", " << j;
        }
    // The same areas without disjoining: their union is what the disjoint
    // polygons cover together.
    SANet m(GridSpec(9, 9), 16);
    ASSERT_EQ(m.analyst.FindServiceAreaEx(DWords({21, 25, 57, 61}), Costs({45, 45, 45, 45}), results, 1, 0), 1);
    CDatasetVector* plain = m.Dataset(kRegion);
    rs = plain->Query(def);
    CGeoRegion unionPlain;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        CElemGeometry* g = nullptr;
        rs->GetGeometry(g);
        CGeoRegion u;
        if (unionPlain.IsEmpty())
            u = *dynamic_cast<CGeoRegion*>(g);
        else
            u.IntersectRegion(unionPlain, *dynamic_cast<CGeoRegion*>(g), 2);
        unionPlain = u;
        delete g;
    }
    plain->ReleaseRecordset(rs);
    double dSum = 0.0;
    for (const CGeoRegion& r : regions)
        dSum += r.GetArea();
    EXPECT_NEAR(dSum, unionPlain.GetArea(), 1e-6 * unionPlain.GetArea());
}

TEST(ServiceAreaDisjoin, APairWithoutABackboneIsLeftAsItWas)
{
    // A sector of radius 10 and a band from radius 10 - 1e-4 to 12 over the
    // same angles meet in a crescent 1e-4 wide, which passes between the
    // points that the backbone grid tests: its backbone cannot be made.
    const double kPi = 3.14159265358979323846;
    const double a0 = 10.0 * kPi / 180.0, a1 = 80.0 * kPi / 180.0;
    const int steps = 100;
    CPoint2Ds pa, pb;
    pa.Add(CPoint2D(0, 0));
    for (int i = 0; i <= steps; ++i) {
        const double t = a0 + (a1 - a0) * i / steps;
        pa.Add(CPoint2D(10.0 * std::cos(t), 10.0 * std::sin(t)));
    }
    for (int i = 0; i <= steps; ++i) {
        const double t = a1 - (a1 - a0) * i / steps;
        pb.Add(CPoint2D((10.0 - 1e-4) * std::cos(t), (10.0 - 1e-4) * std::sin(t)));
    }
    for (int i = 0; i <= 10; ++i) {
        const double t = a0 + (a1 - a0) * i / 10;
        pb.Add(CPoint2D(12.0 * std::cos(t), 12.0 * std::sin(t)));
    }
    CArray<CGeoRegion, CGeoRegion&> regions;
    regions.SetSize(2);
    ASSERT_TRUE(regions[0].MakePolygon(pa.GetData(), pa.GetSize(), 1, 1));
    ASSERT_TRUE(regions[1].MakePolygon(pb.GetData(), pb.GetSize(), 1, 1));
    const double dMeet = Intersection(regions[0], regions[1]).GetArea();
    ASSERT_GT(dMeet, 1e-5 * regions[0].GetArea());
    ASSERT_GT(dMeet, 1e-5 * regions[1].GetArea());
    const CGeoRegion ra = regions[0];
    const CGeoRegion rb = regions[1];
    SANet n(GridSpec(11, 11), 0);
    EXPECT_EQ(n.analyst.GetDisjoinPolygon(regions, nullptr), 0);
    ASSERT_EQ(regions[0].GetPointCount(), ra.GetPointCount());
    ASSERT_EQ(regions[1].GetPointCount(), rb.GetPointCount());
    for (long i = 0; i < ra.GetPointCount(); ++i)
        EXPECT_EQ(regions[0].GetPoints()[i], ra.GetPoints()[i]);
    for (long i = 0; i < rb.GetPointCount(); ++i)
        EXPECT_EQ(regions[1].GetPoints()[i], rb.GetPoints()[i]);
}

TEST(ServiceAreaDisjoin, GridSizesOutOfRangeBecomeFifty)
{
    SAProbe a;
    const CGeoRegion square = Square(0, 0, 100);
    CPoint2Ds b50, b5, b5000;
    CGeoRegion s = square;
    ASSERT_TRUE(a.GetBackbonePntUsingGrid(s, b50, 50));
    ASSERT_TRUE(a.GetBackbonePntUsingGrid(s, b5, 5));
    ASSERT_TRUE(a.GetBackbonePntUsingGrid(s, b5000, 5000));
    EXPECT_EQ(b50.GetSize(), 50);
    EXPECT_EQ(b5.GetSize(), 50);
    EXPECT_EQ(b5000.GetSize(), 50);
    // A square's backbone runs down its middle.
    EXPECT_NEAR(b50[0].x, 49.0, 1e-9);
    EXPECT_NEAR(b50[0].y, 99.0, 1e-9);
}

TEST(ServiceAreaDisjoin, ANetworkOnOneLineStillDisjoins)
{
    // The network's bounds have no height: the grid size falls back to 50.
    SANet n(ChainSpec(11), 0);
    ASSERT_TRUE(n.ok);
    CGeoRegion a = Square(0, -10, 40);
    CGeoRegion b = Square(20, -10, 40);
    ASSERT_TRUE(n.analyst.GetDisjoinPolygon(a, b, 0, 1.0, 0, 1.0));
    EXPECT_LT(Intersection(a, b).GetArea(), 1e-6);
    EXPECT_NEAR(a.GetArea() + b.GetArea(), 60.0 * 40.0, 1.0);
}

// ---------------------------------------------------------------------------
// Point centres
// ---------------------------------------------------------------------------
TEST(ServiceAreaPolygons, APointAreaInsideItsArcMatchesTheSingleServiceArea)
{
    for (double ft : {1.0, 3.0}) {
        NetSpec s;
        s.AddNode(1, 0, 0);
        s.AddNode(2, 100, 0);
        s.AddArc(1, 2, 100 * ft, 100 * 2.0);  // the two directions cost differently
        SANet single(s, 16);
        SANet ex(s, 16);
        ASSERT_TRUE(single.ok && ex.ok);
        // The covered pieces lie on one straight line: of the polygon
        // kinds only the trimmed one has an area there.
        ex.analyst.SetPolygonType(CTvNetworkAnalyst::SAPolygonTrimmed);
        // (the single service area keeps its lines: their outline has no
        // area, so it writes no region)
        single.analyst.SetObjectUse(TRUE);
        const double dSingle = single.analyst.FindServiceArea(CPoint2D(30, 1), 20.0, 1, 0);
        CGeoRegion region;
        const double dEx = ex.analyst.FindServiceAreaEx(CPoint2D(30, 1), 20.0, region, 1, 0);
        EXPECT_NEAR(dEx, dSingle, 1e-9) << ft;
        // The same stretch of the arc is covered.
        const auto stretch = [](const SAProbe& a, double& lo, double& hi) {
            lo = 1e9;
            hi = -1e9;
            for (int i = 0; i < a.m_ResultLines.GetSize(); ++i)
                for (long k = 0; k < a.m_ResultLines[i].GetPointCount(); ++k) {
                    lo = std::min(lo, a.m_ResultLines[i].GetPoints()[k].x);
                    hi = std::max(hi, a.m_ResultLines[i].GetPoints()[k].x);
                }
        };
        double lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
        stretch(single.analyst, lo1, hi1);
        stretch(ex.analyst, lo2, hi2);
        EXPECT_LT(lo1, hi1) << ft;
        EXPECT_NEAR(lo1, lo2, 1e-9) << ft;
        EXPECT_NEAR(hi1, hi2, 1e-9) << ft;
    }
}

TEST(ServiceAreaPolygons, APointThatCannotBeSnappedWritesNothing)
{
    SANet n(GridSpec(4, 4), 16 | 4);
    ASSERT_TRUE(n.ok);
    CPoint2Ds points;
    points.Add(CPoint2D(5, 1));
    points.Add(CPoint2D(5000, 5000));
    CArray<double, double> results;
    CArray<double, double> costs = Costs({15, 15});
    EXPECT_EQ(n.analyst.FindServiceAreaEx(points, costs, results, 1, 0), 0);
    EXPECT_LE(n.Records(kRegion), 0);
}

// ---------------------------------------------------------------------------
// Every written polygon is valid
// ---------------------------------------------------------------------------
namespace {

// A straight spur 1-2 (450,100)-(500,100) off a bend 1-3-4 through
// (450,200) and (400,200); each arc costs its length.
NetSpec SpurSpec()
{
    NetSpec s;
    s.AddNode(1, 450, 100);
    s.AddNode(2, 500, 100);
    s.AddNode(3, 450, 200);
    s.AddNode(4, 400, 200);
    s.AddArc(1, 2, 50, 50);
    s.AddArc(1, 3, 100, 100);
    s.AddArc(3, 4, 50, 50);
    return s;
}

// Two arcs between nodes 1 (0,0) and 2 (172,50): a straight one of cost 75
// and one bent through a point beside it, of cost 40. From an end with a
// budget of 30 the two covered pieces run almost side by side, and the
// detailed outline drawn onto them folds over itself.
NetSpec BentPairSpec()
{
    NetSpec s;
    s.AddNode(1, 0, 0);
    s.AddNode(2, 172, 50);
    s.AddArc(1, 2, 75, 75);
    s.AddArc(1, 2, 40, 40);
    return s;
}

}  // namespace

TEST(ServiceAreaPolygons, EveryWrittenPolygonIsValidEmptyOrTheListIsRefused)
{
    const auto outline = CTvNetworkAnalyst::SAPolygonOutline;
    const auto trimmed = CTvNetworkAnalyst::SAPolygonTrimmed;
    const auto detailed = CTvNetworkAnalyst::SAPolygonDetailed;
    struct Case {
        const char* what;
        NetSpec spec;
        std::vector<long> centres;      // node centres, or
        std::vector<CPoint2D> points;   // point centres
        std::vector<double> costs;
        CTvNetworkAnalyst::TvSAPolygonType kind;
        int bDisjoin;
        bool bRefused;  // covered lines without area: the list answers 0
        bool bNoArea = true;  // refused as a polygon without area (13101)
        // A point centre whose polygon cannot be made: the list answers 1
        // and writes an empty polygon for it.
        bool bEmpty = false;
    };
    const std::vector<Case> cases = {
        // Only the spur is covered: its lines lie on one straight line.
        {"spur, outline", SpurSpec(), {2}, {}, {50}, outline, 0, true},
        {"spur, detailed", SpurSpec(), {2}, {}, {50}, detailed, 0, true},
        {"spur, trimmed", SpurSpec(), {2}, {}, {50}, trimmed, 0, false},
        {"spur and bend, outline, disjoined", SpurSpec(), {3, 2}, {}, {50, 50}, outline, 1, true},
        {"spur and bend, detailed, disjoined", SpurSpec(), {3, 2}, {}, {50, 50}, detailed, 1, true},
        {"spur and bend, trimmed, disjoined", SpurSpec(), {3, 2}, {}, {50, 50}, trimmed, 1, false},
        // A point whose budget ends inside its own arc.
        {"point on the spur, outline", SpurSpec(), {}, {CPoint2D(475, 101)}, {10}, outline, 0, false, true, true},
        // (the outline between its two ends cannot be walked: refused before
        // any polygon is made)
        {"point on the spur, detailed", SpurSpec(), {}, {CPoint2D(475, 101)}, {10}, detailed, 0, false, false, true},
        {"point on the spur, trimmed", SpurSpec(), {}, {CPoint2D(475, 101)}, {10}, trimmed, 0, false},
        // A spur off a bend: the detailed outline runs up the covered piece
        // of 1-3 and back down part of it.
        {"bend from its corner, outline", SpurSpec(), {1}, {}, {60}, outline, 0, false},
        {"bend from its corner, detailed", SpurSpec(), {1}, {}, {60}, detailed, 0, false},
        // The detailed outline crosses itself.
        {"bent pair, outline", BentPairSpec(), {1}, {}, {30}, outline, 0, false},
        {"bent pair, detailed", BentPairSpec(), {1}, {}, {30}, detailed, 0, false},
        {"bent pair, trimmed", BentPairSpec(), {1}, {}, {30}, trimmed, 0, false},
        {"bent pair from both ends, outline, disjoined", BentPairSpec(), {1, 2}, {}, {45, 45}, outline, 1, false},
        {"bent pair from both ends, detailed, disjoined", BentPairSpec(), {1, 2}, {}, {45, 45}, detailed, 1, false},
        {"bent pair from both ends, trimmed, disjoined", BentPairSpec(), {1, 2}, {}, {45, 45}, trimmed, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SANet n(c.spec, 16);
        ASSERT_TRUE(n.ok);
        n.analyst.SetPolygonType(c.kind);
        n.analyst.SetIsDisjoined(c.bDisjoin);
        CArray<double, double> costs;
        for (double d : c.costs)
            costs.Add(d);
        CArray<double, double> results;
        ErrorCapture errors;
        int nAnswer = 0;
        if (c.points.empty()) {
            CDWordArray ids;
            for (long id : c.centres)
                ids.Add(static_cast<DWORD>(id));
            nAnswer = n.analyst.FindServiceAreaEx(ids, costs, results, 1, 0);
        } else {
            CPoint2Ds points;
            for (const CPoint2D& p : c.points)
                points.Add(p);
            nAnswer = n.analyst.FindServiceAreaEx(points, costs, results, 1, 0);
        }
        const std::vector<CGeoRegion> written = Regions(n.Dataset(kRegion));
        if (c.bRefused) {
            EXPECT_EQ(nAnswer, 0);
            EXPECT_EQ(errors.Has(13101), c.bNoArea);
            EXPECT_TRUE(written.empty());
            continue;
        }
        if (c.bEmpty) {
            EXPECT_EQ(nAnswer, 1);
            EXPECT_EQ(errors.Has(13101), c.bNoArea);
            ASSERT_EQ(written.size(), 1u);
            EXPECT_TRUE(written[0].IsEmpty());
            ASSERT_EQ(results.GetSize(), 1);
            EXPECT_EQ(results[0], 0.0);  // inside its arc
            continue;
        }
        EXPECT_EQ(nAnswer, 1);
        EXPECT_FALSE(errors.Has(13101));
        ASSERT_EQ(written.size(), c.costs.size());
        for (const CGeoRegion& r : written) {
            std::string why;
            EXPECT_TRUE(GeosValid(r, &why)) << why;
            EXPECT_GT(r.GetArea(), 0.0);
        }
        if (c.bDisjoin) {
            EXPECT_LT(Intersection(written[0], written[1]).GetArea(), 1e-6);
        }
        if (c.centres.size() == 1) {
            // The polygon keeps the even-odd area of the rings it was made
            // of (the result lines are still the centre's).
            CGeoRegion raw;
            const int bMade = c.kind == detailed ? n.analyst.GetDetailedPolygon(raw, c.costs[0], 0)
                              : c.kind == trimmed ? n.analyst.GetTrimPolygon(raw, 0)
                                                  : n.analyst.GetCoverRegion(raw);
            ASSERT_TRUE(bMade);
            EXPECT_NEAR(written[0].GetArea(), raw.GetArea(), 1e-9 * raw.GetArea());
        }
    }
}

TEST(ServiceAreaPolygons, APointCentreWithoutAPolygonKeepsItsPlaceInTheList)
{
    // On the spur network: a point on the bend, whose area has a polygon; a
    // point on the spur whose budget ends inside the spur; a point 5 from
    // the spur's dead end, whose search covers half the spur from that end
    // (5 to the end, 20 into the spur's arc from it: 25). The last two cover
    // lines on one straight line.
    // (made disjoint or not: the empty polygons overlap nothing)
    const auto outline = CTvNetworkAnalyst::SAPolygonOutline;
    const auto detailed = CTvNetworkAnalyst::SAPolygonDetailed;
    const std::pair<CTvNetworkAnalyst::TvSAPolygonType, int> cases[] = {
        {outline, 0}, {detailed, 0}, {outline, 1}, {detailed, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + (c.second ? ", disjoined" : ""));
        SANet n(SpurSpec(), 16 | 1);
        ASSERT_TRUE(n.ok);
        n.analyst.SetPolygonType(c.first);
        n.analyst.SetIsDisjoined(c.second);
        CPoint2Ds points;
        points.Add(CPoint2D(451, 150));
        points.Add(CPoint2D(475, 101));
        points.Add(CPoint2D(495, 101));
        CArray<double, double> costs = Costs({60, 10, 20});
        CArray<double, double> results;
        ErrorCapture errors;
        ASSERT_EQ(n.analyst.FindServiceAreaEx(points, costs, results, 1, 0), 1);
        ASSERT_EQ(results.GetSize(), 3);
        EXPECT_GT(results[0], 0.0);
        EXPECT_EQ(results[1], 0.0);  // inside its arc
        EXPECT_NEAR(results[2], 25.0, 1e-9);
        // One record per centre, in order, with its cost; the polygons that
        // could not be made are empty.
        const std::vector<CGeoRegion> written = Regions(n.Dataset(kRegion));
        ASSERT_EQ(written.size(), 3u);
        std::string why;
        EXPECT_TRUE(GeosValid(written[0], &why)) << why;
        EXPECT_TRUE(written[1].IsEmpty());
        EXPECT_TRUE(written[2].IsEmpty());
        const std::vector<double> stored = ReadDoubles(n.Dataset(kRegion), "Cost");
        ASSERT_EQ(stored.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(stored[static_cast<size_t>(i)], results[i]) << i;
        // Every centre wrote its route lines, each under a route ID of its own.
        const std::vector<long> ids = ReadLongs(n.Dataset("Routes"), "Route_ID");
        EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).size(), 3u);
    }
}
// ---------------------------------------------------------------------------
// Street-like networks whose arcs do not quite meet
// ---------------------------------------------------------------------------
namespace {

// A street-like network: a jittered grid of blocks with some streets left
// out (dead ends), diagonals through some blocks, straight dead-end spurs,
// and bent streets. Each arc's line is drawn between its nodes; with
// bNearCoincident its end vertices lie 1e-7 to 5e-6 away from the node (and
// from the ends of the other arcs there), as digitised streets have them,
// and some bends carry a second vertex as near. Both kinds of the same seed
// have the same nodes, arcs and bends.
struct Streets {
    NetSpec spec;                          // weights: the lines' lengths
    std::vector<std::vector<CPoint2D>> lines;  // per arc, in arc order
    std::vector<long> centres;             // node IDs to run from
    std::vector<CPoint2D> points;          // points beside arcs to run from
};

Streets MakeStreets(uint32_t seed, bool bNearCoincident)
{
    std::mt19937 rng(seed);
    const auto uniform = [&rng](double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(rng()) / 4294967296.0);
    };
    // A shift of 1e-7 to 5e-6 in a random direction (none for the exact kind).
    const auto nearby = [&](const CPoint2D& p) {
        const double r = uniform(1e-7, 5e-6), a = uniform(0.0, 6.283185307179586);
        return bNearCoincident ? CPoint2D(p.x + r * std::cos(a), p.y + r * std::sin(a)) : p;
    };
    const int cols = 6, rows = 5;
    const double x0 = 2.0e6, y0 = 7.0e5, step = 400.0;
    Streets s;
    std::map<long, CPoint2D> at;
    const auto id = [cols](int c, int r) { return 1L + r * cols + c; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const CPoint2D p(x0 + c * step + uniform(-40, 40), y0 + r * step + uniform(-40, 40));
            s.spec.AddNode(id(c, r), p.x, p.y);
            at[id(c, r)] = p;
        }
    const auto addArc = [&](long a, long b, int nBends) {
        const CPoint2D p = at[a], q = at[b];
        std::vector<CPoint2D> line{nearby(p)};
        for (int k = 1; k <= nBends; ++k) {
            const double t = static_cast<double>(k) / (nBends + 1);
            const double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
            const double off = uniform(-15, 15);
            const CPoint2D v(p.x + t * dx - off * dy / len, p.y + t * dy + off * dx / len);
            line.push_back(v);
            if (uniform(0, 1) < 0.3) {
                const CPoint2D w = nearby(v);
                if (bNearCoincident)
                    line.push_back(w);
            }
        }
        line.push_back(nearby(q));
        double len = 0.0;
        for (size_t k = 1; k < line.size(); ++k)
            len += std::hypot(line[k].x - line[k - 1].x, line[k].y - line[k - 1].y);
        s.spec.AddArc(a, b, len, len);
        s.lines.push_back(line);
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Streets east and north, a few left out.
            const double dropE = uniform(0, 1), dropN = uniform(0, 1);
            const int bendE = uniform(0, 1) < 0.3 ? 1 + static_cast<int>(uniform(0, 2)) : 0;
            const int bendN = uniform(0, 1) < 0.3 ? 1 + static_cast<int>(uniform(0, 2)) : 0;
            if (c + 1 < cols && dropE > 0.15)
                addArc(id(c, r), id(c + 1, r), bendE);
            if (r + 1 < rows && dropN > 0.15)
                addArc(id(c, r), id(c, r + 1), bendN);
            // A diagonal through the block, or a spur into it.
            const double what = uniform(0, 1);
            if (c + 1 < cols && r + 1 < rows && what < 0.15) {
                addArc(id(c, r), id(c + 1, r + 1), 0);
            } else if (c + 1 < cols && r + 1 < rows && what < 0.4) {
                const long spur = 1000 + id(c, r);
                const CPoint2D p = at[id(c, r)];
                const double len = uniform(120, 220), a = uniform(0.6, 1.0);
                const CPoint2D q(p.x + len * std::cos(a), p.y + len * std::sin(a));
                s.spec.AddNode(spur, q.x, q.y);
                at[spur] = q;
                addArc(id(c, r), spur, 0);
                s.centres.push_back(spur);
            }
        }
    for (int r = 1; r + 1 < rows; r += 2)
        for (int c = 1; c + 1 < cols; c += 2)
            s.centres.push_back(id(c, r));
    // Points beside every sixth arc, a third of the way along it.
    for (size_t k = 0; k < s.lines.size(); k += 6) {
        const CPoint2D& p = s.lines[k].front();
        const CPoint2D& q = s.lines[k].back();
        s.points.push_back(CPoint2D(p.x + (q.x - p.x) / 3 + 2.0, p.y + (q.y - p.y) / 3 + 2.0));
    }
    return s;
}

// The network of a street description in an in-memory data source.
struct StreetNet {
    explicit StreetNet(const Streets& streets, int nFlags) : net(streets.spec)
    {
        // The lines as drawn.
        CTvQueryDef def;
        def.m_strSort = "ORDER BY TvID ";
        CTvRecordset* rs = net.network->Query(def);
        size_t k = 0;
        for (rs->MoveFirst(); !rs->IsEOF() && k < streets.lines.size(); rs->MoveNext(), ++k) {
            std::unique_ptr<CGeoLine> line(MakeLine(streets.lines[k]));
            rs->Edit();
            rs->SetGeometry(line.get());
            rs->Update();
        }
        net.network->ReleaseRecordset(rs);
        ok = k == streets.lines.size() && BindAndBuild(analyst, net.network);
        tagResultInfo info;
        info.m_nResultFlag = nFlags;
        info.m_strRegionName = kRegion;
        analyst.SetResultInfos(info);
    }
    CDatasetVector* Dataset(const char* pszName) const { return OpenedDataset(net, pszName); }
    TestNetwork net;
    SAProbe analyst;
    int ok = 0;
};

bool TwoPointRing(const CGeoRegion& r)
{
    for (long i = 0; i < r.GetSubCount(); ++i)
        if (r.GetSubPointCount(i) < 4)
            return true;
    return false;
}

}  // namespace

TEST(ServiceAreaOutline, ArcEndsThatNearlyMeetMakeOneJunction)
{
    // A 3 x 3 grid of streets 100 apart whose lines end 1e-6 away from
    // their nodes, each its own way; the same grid with ends that meet.
    const auto grid = [](double dShift) {
        Streets s;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                s.spec.AddNode(1 + r * 3 + c, 1000.0 + 100.0 * c, 2000.0 + 100.0 * r);
        const auto add = [&](long a, long b) {
            const NetNode& p = s.spec.nodes[static_cast<size_t>(a - 1)];
            const NetNode& q = s.spec.nodes[static_cast<size_t>(b - 1)];
            const double k = static_cast<double>(s.lines.size() % 4);
            s.lines.push_back({CPoint2D(p.x + dShift * (k - 1.5), p.y - dShift),
                               CPoint2D(q.x - dShift, q.y + dShift * (k - 1.5))});
            s.spec.AddArc(a, b, 100, 100);
        };
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c + 1 < 3; ++c)
                add(1 + r * 3 + c, 2 + r * 3 + c);
        for (int r = 0; r + 1 < 3; ++r)
            for (int c = 0; c < 3; ++c)
                add(1 + r * 3 + c, 4 + r * 3 + c);
        return s;
    };
    const auto trimmed = CTvNetworkAnalyst::SAPolygonTrimmed;
    const auto detailed = CTvNetworkAnalyst::SAPolygonDetailed;
    const std::pair<CTvNetworkAnalyst::TvSAPolygonType, bool> cases[] = {
        {trimmed, true}, {detailed, true}, {trimmed, false}, {detailed, false}};
    for (const auto& c : cases) {
        const auto kind = c.first;
        const bool bStored = c.second;
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (bStored ? "" : ", no tolerance stored"));
        StreetNet apart(grid(1e-6), 16);
        StreetNet meet(grid(0.0), 16);
        ASSERT_TRUE(apart.ok && meet.ok);
        // Without a tolerance of its own the network's default one counts,
        // and is not stored.
        if (!bStored)
            apart.net.network->EmptyTolerance();
        apart.analyst.SetPolygonType(kind);
        meet.analyst.SetPolygonType(kind);
        CGeoRegion a, m;
        ASSERT_GE(meet.analyst.FindServiceAreaEx(5L, 150.0, m, 1, 0), 0.0);
        ErrorCapture errors;
        ASSERT_GE(apart.analyst.FindServiceAreaEx(5L, 150.0, a, 1, 0), 0.0);
        EXPECT_FALSE(errors.Has(13266));
        std::string why;
        EXPECT_TRUE(GeosValid(a, &why)) << why;
        // The polygon around the whole covered grid, as where the ends meet.
        EXPECT_NEAR(a.GetArea(), m.GetArea(), 1e-5 * m.GetArea());
        const CRect2D ra = a.GetBounds(), rm = m.GetBounds();
        EXPECT_NEAR(ra.left, rm.left, 1e-4);
        EXPECT_NEAR(ra.right, rm.right, 1e-4);
        EXPECT_NEAR(ra.bottom, rm.bottom, 1e-4);
        EXPECT_NEAR(ra.top, rm.top, 1e-4);
        if (!bStored) {
            EXPECT_EQ(apart.net.network->GetToleranceFuzzy(), 0.0);
        }
    }
}

TEST(ServiceAreaStreets, EveryPolygonIsValidAndDetailedOnesAreMadeWhereEndsNearlyMeet)
{
    // Many centres (nodes, among them the ends of straight dead ends, and
    // points beside arcs), two budgets (the smaller often ends inside the
    // centre's own arc or spur) and every polygon kind, on a street-like
    // network whose arcs end 1e-7 to 5e-6 apart at their nodes; beside it
    // its twin whose arcs meet exactly.
    const Streets streets = MakeStreets(7, true);
    const Streets twin = MakeStreets(7, false);
    const std::vector<double> budgets = {100, 600};
    const size_t nNodes = streets.centres.size();
    const size_t nCentres = nNodes + streets.points.size();
    const auto single = [&](SAProbe& a, size_t i, double M) {
        return i < nNodes ? a.FindServiceArea(streets.centres[i], M, 1, 0)
                          : a.FindServiceArea(streets.points[i - nNodes], M, 1, 0);
    };
    const auto one = [&](SAProbe& a, const Streets& s, size_t i, double M, CGeoRegion& region) {
        return i < nNodes ? a.FindServiceAreaEx(s.centres[i], M, region, 1, 0)
                          : a.FindServiceAreaEx(s.points[i - nNodes], M, region, 1, 0);
    };
    const char* const kKinds[] = {"outline", "trimmed", "detailed"};
    std::string why;

    // Single service areas: every region written or handed out is valid; a
    // centre whose covered lines have no outline with an area gets none
    // written (13101) and an empty one handed out.
    int nWritten = 0, nWrittenTwo = 0, nHanded = 0, nHandedTwo = 0;
    {
        StreetNet n(streets, 16);
        ASSERT_TRUE(n.ok);
        n.analyst.SetObjectUse(TRUE);  // keeps the lines for GetResultRegion
        long nRecords = 0;
        for (double M : budgets)
            for (size_t i = 0; i < nCentres; ++i) {
                SCOPED_TRACE(std::to_string(i) + " with " + std::to_string(M));
                ErrorCapture errors;
                ASSERT_GE(single(n.analyst, i, M), 0.0);
                CDatasetVector* d = n.Dataset(kRegion);
                const long nNow = d ? d->GetObjectCount() : 0;
                const bool bWritten = nNow != nRecords;
                EXPECT_EQ(!bWritten, errors.Has(13101));
                nRecords = nNow;
                // The region handed out is empty exactly where none was
                // written.
                CGeoRegion back;
                ErrorCapture handing;
                EXPECT_EQ(n.analyst.GetResultRegion(back), 1);
                EXPECT_EQ(handing.Count(), 0);
                EXPECT_EQ(back.IsEmpty() != FALSE, !bWritten);
                if (!back.IsEmpty()) {
                    ++nHanded;
                    nHandedTwo += TwoPointRing(back);
                    EXPECT_TRUE(GeosValid(back, &why)) << why;
                }
            }
        for (const CGeoRegion& r : Regions(n.Dataset(kRegion))) {
            ++nWritten;
            nWrittenTwo += TwoPointRing(r);
            EXPECT_TRUE(GeosValid(r, &why)) << why;
        }
        EXPECT_EQ(nWrittenTwo, 0);
        EXPECT_EQ(nHandedTwo, 0);
    }

    // One centre with its polygon, of each kind: every polygon made is
    // valid. A walk does not close (13266) only where it cannot: where it
    // does not close on the twin either, or for a point centre whose area
    // stays inside its own arc (the centre then gives 0.0), whose two
    // pieces meet at the stop, inside the arc, where a walk turns back, so
    // that a walk that must pass the stop does not close. Everywhere else a
    // polygon is made wherever the twin makes one with an area, with the
    // same area. (Covered lines on one straight line may keep a sliver of
    // area from rounding on either network.)
    int nMade[3] = {0, 0, 0}, nWalkFailed[3] = {0, 0, 0}, nTwinWalkFailed[3] = {0, 0, 0};
    for (int kind = 0; kind < 3; ++kind) {
        StreetNet n(streets, 16);
        StreetNet t(twin, 16);
        ASSERT_TRUE(n.ok && t.ok);
        n.analyst.SetPolygonType(static_cast<CTvNetworkAnalyst::TvSAPolygonType>(kind));
        t.analyst.SetPolygonType(static_cast<CTvNetworkAnalyst::TvSAPolygonType>(kind));
        for (double M : budgets)
            for (size_t i = 0; i < nCentres; ++i) {
                SCOPED_TRACE(std::string(kKinds[kind]) + " " + std::to_string(i) + " with " + std::to_string(M));
                // (a node centre whose polygon cannot be made fails: -1.0;
                // a point centre's is left empty)
                CGeoRegion region, twinRegion;
                bool bMade = false, bTwinMade = false, bWalk = false, bTwinWalk = false, bInArc = false;
                {
                    ErrorCapture errors;
                    const double r = one(n.analyst, streets, i, M, region);
                    bMade = r >= 0.0 && !region.IsEmpty();
                    bInArc = i >= nNodes && r == 0.0;
                    bWalk = errors.Has(13266);
                }
                {
                    ErrorCapture errors;
                    bTwinMade = one(t.analyst, twin, i, M, twinRegion) >= 0.0 && !twinRegion.IsEmpty();
                    bTwinWalk = errors.Has(13266);
                }
                nWalkFailed[kind] += bWalk;
                nTwinWalkFailed[kind] += bTwinWalk;
                if (bMade) {
                    ++nMade[kind];
                    EXPECT_TRUE(GeosValid(region, &why)) << why;
                }
                EXPECT_TRUE(!bWalk || bTwinWalk || bInArc);
                if (bTwinMade && twinRegion.GetArea() > 1.0 && !bInArc) {
                    EXPECT_TRUE(bMade);
                    EXPECT_NEAR(region.GetArea(), twinRegion.GetArea(), 1e-4 * twinRegion.GetArea());
                }
            }
    }

    // The list forms over four node centres and over four point centres,
    // each kind, disjoined or not: no node centre fails on these streets, so
    // every list is answered, with one record per centre, each polygon
    // valid (or, for a point centre whose polygon cannot be made, empty).
    int nLists = 0, nListsRefused = 0, nListDetailed = 0;
    for (int kind = 0; kind < 3; ++kind)
        for (int bDisjoin = 0; bDisjoin < 2; ++bDisjoin)
            for (int bPoints = 0; bPoints < 2; ++bPoints) {
                SCOPED_TRACE(std::string(kKinds[kind]) + (bDisjoin ? ", disjoined" : "") +
                             (bPoints ? ", points" : ", nodes"));
                StreetNet n(streets, 16);
                ASSERT_TRUE(n.ok);
                n.analyst.SetPolygonType(static_cast<CTvNetworkAnalyst::TvSAPolygonType>(kind));
                n.analyst.SetIsDisjoined(bDisjoin);
                CArray<double, double> costs, results;
                int nAnswer = 0;
                if (bPoints) {
                    CPoint2Ds points;
                    for (size_t i = 0; i < 4; ++i) {
                        points.Add(streets.points[i]);
                        costs.Add(budgets[i % 2]);
                    }
                    nAnswer = n.analyst.FindServiceAreaEx(points, costs, results, 1, 0);
                } else {
                    CDWordArray ids;
                    for (size_t i = 0; i < 4; ++i) {
                        ids.Add(static_cast<DWORD>(streets.centres[i]));
                        costs.Add(budgets[1]);
                    }
                    nAnswer = n.analyst.FindServiceAreaEx(ids, costs, results, 1, 0);
                }
                ++nLists;
                nListsRefused += nAnswer == 0;
                EXPECT_EQ(nAnswer, 1);
                const std::vector<CGeoRegion> written = Regions(n.Dataset(kRegion));
                EXPECT_EQ(written.size(), nAnswer ? 4u : 0u);
                for (const CGeoRegion& r : written) {
                    if (r.IsEmpty() && bPoints)
                        continue;
                    nListDetailed += kind == 2;
                    EXPECT_TRUE(GeosValid(r, &why)) << why;
                }
            }

    std::printf("[ counts   ] single service areas, %d runs: %d regions written (%d of two points), %d handed out "
                "(%d of two points)\n"
                "[ counts   ] one centre with its polygon, %d runs per kind: made %d outline, %d trimmed, %d "
                "detailed; walks not closed (13266): %d, %d, %d (on the twin: %d, %d, %d)\n"
                "[ counts   ] lists of four centres: %d runs, %d refused, %d detailed polygons written\n",
                static_cast<int>(budgets.size() * nCentres), nWritten, nWrittenTwo, nHanded, nHandedTwo,
                static_cast<int>(budgets.size() * nCentres), nMade[0], nMade[1], nMade[2], nWalkFailed[0],
                nWalkFailed[1], nWalkFailed[2], nTwinWalkFailed[0], nTwinWalkFailed[1], nTwinWalkFailed[2], nLists, nListsRefused, nListDetailed);
}
