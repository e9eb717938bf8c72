#include "GeomTestUtil.h"

#include <geos_c.h>

#include <limits>
#include <memory>

using geomtest::Line;
using geomtest::LineM;
using geomtest::Region;
using geomtest::SameArea;
using geomtest::SameLine;
using geomtest::SameLineM;

namespace {

const char* kSquare = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";
constexpr double kPi = 3.14159265358979323846;

}  // namespace

TEST(TvSpatialOperators, RegionAgainstRectangle)
{
    const CGeoRegion r = Region(kSquare);
    struct Case {
        CRect2D rect;
        int answer;
        const char* part;  // nullptr: part not looked at
    } cases[] = {
        {CRect2D(20, 30, 30, 20), 0, nullptr},
        {CRect2D(2, 8, 8, 2), 3, "POLYGON ((2 2, 8 2, 8 8, 2 8, 2 2))"},
        {CRect2D(-5, 15, 15, -5), 2, kSquare},
        {CRect2D(5, 15, 15, 5), 1, "POLYGON ((5 5, 10 5, 10 10, 5 10, 5 5))"},
        // Touching along an edge only shares no area.
        {CRect2D(10, 10, 20, 0), 0, nullptr},
        // Rectangles without area: a point inside, a point on the edge, a
        // line across the edge.
        {CRect2D(5, 5, 5, 5), 3, nullptr},
        {CRect2D(10, 5, 10, 5), 3, nullptr},
        {CRect2D(5, 5, 15, 5), 1, kSquare},
        {CRect2D(15, 5, 15, 5), 0, nullptr},
    };
    for (const Case& c : cases) {
        CGeoRegion part;
        EXPECT_EQ(c.answer, CTvSpatialOperators::IsIntersectRegionWithRect(r, c.rect, part, 0.0))
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
        if (c.part) {
            EXPECT_TRUE(SameArea(part, c.part));
        }
    }
    CGeoRegion part;
    EXPECT_EQ(0, CTvSpatialOperators::IsIntersectRegionWithRect(CGeoRegion(), CRect2D(0, 1, 1, 0), part, 0.0));
}

TEST(TvSpatialOperators, ClipRegionWithRect)
{
    CGeoRegion out;
    ASSERT_TRUE(CTvSpatialOperators::ClipRegionWithRect(Region(kSquare), CRect2D(5, 20, 20, 5), out));
    EXPECT_TRUE(SameArea(out, "POLYGON ((5 5, 10 5, 10 10, 5 10, 5 5))"));
    EXPECT_FALSE(CTvSpatialOperators::ClipRegionWithRect(Region(kSquare), CRect2D(20, 30, 30, 20), out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(TvSpatialOperators, LineClipsKeepTheChosenSide)
{
    const CGeoRegion r = Region(kSquare);
    CGeoLine out;
    ASSERT_TRUE(CTvSpatialOperators::ClipLine(Line("LINESTRING (-5 5, 15 5)"), r, out, 1, 0.0));
    EXPECT_TRUE(SameLine(out, "LINESTRING (0 5, 10 5)"));
    ASSERT_TRUE(CTvSpatialOperators::ClipLine(Line("LINESTRING (-5 5, 15 5)"), r, out, 0));
    EXPECT_TRUE(SameLine(out, "MULTILINESTRING ((-5 5, 0 5), (10 5, 15 5))"));
    EXPECT_FALSE(CTvSpatialOperators::ClipLine(Line("LINESTRING (20 5, 30 5)"), r, out, 1));

    CGeoLineM m;
    ASSERT_TRUE(CTvSpatialOperators::ClipLineM(LineM("LINESTRING M (-10 5 0, 20 5 30)"), r, m, 1));
    EXPECT_TRUE(SameLineM(m, "LINESTRING M (0 5 10, 10 5 20)"));

    // The whole point array is taken as one polyline.
    const CPoint2D run[4] = {{-5, 5}, {5, 5}, {5, 20}, {5, 25}};
    ASSERT_TRUE(CTvSpatialOperators::ClipSingleLine(run, 4, r, out, 1));
    EXPECT_TRUE(SameLine(out, "LINESTRING (0 5, 5 5, 5 10)"));
    EXPECT_FALSE(CTvSpatialOperators::ClipSingleLine(run, 1, r, out, 1));
}

TEST(TvSpatialOperators, SplitGeoCompoundOpensNestedCompounds)
{
    CGeoCompound outer;
    auto* p = new CGeoPoint(CPoint2D(1, 1));
    auto* inner = new CGeoCompound;
    auto* l = new CGeoLine(Line("LINESTRING (0 0, 1 1)"));
    auto* q = new CGeoPoint(CPoint2D(2, 2));
    inner->AddCompound(l);
    inner->AddCompound(q);
    outer.AddCompound(p);
    outer.AddCompound(inner);
    CPtrList list(10);
    ASSERT_EQ(1, CTvSpatialOperators::SplitGeoCompound(&outer, list));
    ASSERT_EQ(3, list.GetCount());
    POSITION pos = list.GetHeadPosition();
    EXPECT_EQ(p, list.GetNext(pos));
    EXPECT_EQ(l, list.GetNext(pos));
    EXPECT_EQ(q, list.GetNext(pos));
    // The elements stay the compound's: it frees them when destroyed.
    CPtrList none;
    CGeoCompound empty;
    EXPECT_EQ(0, CTvSpatialOperators::SplitGeoCompound(&empty, none));
    EXPECT_EQ(0, CTvSpatialOperators::SplitGeoCompound(nullptr, none));
}

TEST(TvSpatialOperators, MeasureIntervals)
{
    struct Case {
        double from, to, a, b;
        BOOL ok;
        double rFrom, rTo;
    } intersect[] = {
        {0, 10, 5, 20, TRUE, 5, 10},   {10, 0, 5, 20, TRUE, 10, 5},  {0, 10, 20, 5, TRUE, 5, 10},
        {2, 4, 0, 10, TRUE, 2, 4},     {0, 10, 10, 20, FALSE, 0, 10}, {0, 10, 11, 20, FALSE, 0, 10},
    };
    for (const Case& c : intersect) {
        double f = c.from, t = c.to;
        EXPECT_EQ(c.ok, CTvSpatialOperators::IntersectMeasure(f, t, c.a, c.b)) << c.from << "," << c.to;
        EXPECT_DOUBLE_EQ(c.rFrom, f);
        EXPECT_DOUBLE_EQ(c.rTo, t);
    }
    const Case dissolve[] = {
        {0, 10, 5, 20, TRUE, 0, 20}, {0, 10, 10, 20, TRUE, 0, 20}, {10, 0, 15, 5, TRUE, 15, 0},
        {0, 10, 11, 20, FALSE, 0, 10},
    };
    for (const Case& c : dissolve) {
        double f = c.from, t = c.to;
        EXPECT_EQ(c.ok, CTvSpatialOperators::DissolveMeasure(f, t, c.a, c.b)) << c.a << "," << c.b;
        EXPECT_DOUBLE_EQ(c.rFrom, f);
        EXPECT_DOUBLE_EQ(c.rTo, t);
    }
    const Case concatenate[] = {
        {0, 10, 10, 20, TRUE, 0, 20}, {10, 20, 0, 10, TRUE, 0, 20}, {0, 10, 5, 20, FALSE, 0, 10},
        {0, 10, 11, 20, FALSE, 0, 10},
    };
    for (const Case& c : concatenate) {
        double f = c.from, t = c.to;
        EXPECT_EQ(c.ok, CTvSpatialOperators::ConcatenateMeasure(f, t, c.a, c.b)) << c.a << "," << c.b;
        EXPECT_DOUBLE_EQ(c.rFrom, f);
        EXPECT_DOUBLE_EQ(c.rTo, t);
    }
}

TEST(TvSpatialOperators, Angles)
{
    const CPoint2D o(0, 0);
    EXPECT_DOUBLE_EQ(0.0, CTvSpatialOperators::GetDirectAngle(o, CPoint2D(1, 0)));
    EXPECT_DOUBLE_EQ(kPi / 2, CTvSpatialOperators::GetDirectAngle(o, CPoint2D(0, 1)));
    EXPECT_DOUBLE_EQ(kPi, CTvSpatialOperators::GetDirectAngle(o, CPoint2D(-1, 0)));
    EXPECT_DOUBLE_EQ(3 * kPi / 2, CTvSpatialOperators::GetDirectAngle(o, CPoint2D(0, -1)));
    EXPECT_DOUBLE_EQ(0.0, CTvSpatialOperators::GetDirectAngle(o, o));
    const double a = CTvSpatialOperators::GetDirectAngle(o, CPoint2D(1, -1e-300));
    EXPECT_GE(a, 0.0);
    EXPECT_LT(a, 2 * kPi);

    EXPECT_TRUE(CTvSpatialOperators::IsTurnLeft(CPoint2D(0, 0), CPoint2D(1, 0), CPoint2D(1, 1)));
    EXPECT_FALSE(CTvSpatialOperators::IsTurnLeft(CPoint2D(0, 0), CPoint2D(1, 0), CPoint2D(1, -1)));
    EXPECT_FALSE(CTvSpatialOperators::IsTurnLeft(CPoint2D(0, 0), CPoint2D(1, 0), CPoint2D(2, 0)));

    EXPECT_NEAR(90.0, CTvSpatialOperators::GetCosAngle(CPoint2D(1, 0), o, CPoint2D(0, 1)), 1e-12);
    EXPECT_NEAR(180.0, CTvSpatialOperators::GetCosAngle(CPoint2D(1, 0), o, CPoint2D(-1, 0)), 1e-12);
    EXPECT_NEAR(0.0, CTvSpatialOperators::GetCosAngle(CPoint2D(1, 0), o, CPoint2D(2, 0)), 1e-12);
    EXPECT_NEAR(45.0, CTvSpatialOperators::GetCosAngle(CPoint2D(1, 1), o, CPoint2D(1, 0)), 1e-12);
    EXPECT_EQ(0.0, CTvSpatialOperators::GetCosAngle(o, o, CPoint2D(1, 0)));
}

TEST(TvSpatialOperators, SplitRegionByLineGivesBothSides)
{
    CGeoRegion left, right;
    CGeoRegion region = Region(kSquare);
    region.SetStyle(1, CTvGeoStyle(), "s");
    // Upwards through the middle: the west half lies to the left.
    ASSERT_TRUE(CTvSpatialOperators::SplitRegionByLine(region, Line("LINESTRING (5 -1, 5 11)"), left, right));
    EXPECT_TRUE(SameArea(left, "POLYGON ((0 0, 5 0, 5 10, 0 10, 0 0))"));
    EXPECT_TRUE(SameArea(right, "POLYGON ((5 0, 10 0, 10 10, 5 10, 5 0))"));
    EXPECT_TRUE(left.HasStyle());

    // A line that crosses twice: the pieces on each side are gathered.
    ASSERT_TRUE(CTvSpatialOperators::SplitRegionByLine(Region(kSquare), Line("LINESTRING (-1 2, 11 2, 11 8, -1 8)"),
                                                       left, right));
    EXPECT_TRUE(SameArea(left, "POLYGON ((0 2, 10 2, 10 8, 0 8, 0 2))"));
    EXPECT_TRUE(SameArea(right, "MULTIPOLYGON (((0 0, 10 0, 10 2, 0 2, 0 0)), ((0 8, 10 8, 10 10, 0 10, 0 8)))"));

    // A hole stays out of both halves.
    ASSERT_TRUE(CTvSpatialOperators::SplitRegionByLine(
        Region("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (3 3, 7 3, 7 7, 3 7, 3 3))"), Line("LINESTRING (5 -1, 5 11)"),
        left, right));
    EXPECT_NEAR(42.0, left.GetArea(), 1e-9);
    EXPECT_NEAR(42.0, right.GetArea(), 1e-9);

    // A line that does not cut the region through fails and changes nothing.
    CGeoRegion a = Region("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))"), b = a;
    EXPECT_FALSE(CTvSpatialOperators::SplitRegionByLine(Region(kSquare), Line("LINESTRING (5 -1, 5 5)"), a, b));
    EXPECT_FALSE(CTvSpatialOperators::SplitRegionByLine(Region(kSquare), Line("LINESTRING (20 0, 20 10)"), a, b));
    EXPECT_FALSE(CTvSpatialOperators::SplitRegionByLine(CGeoRegion(), Line("LINESTRING (5 -1, 5 11)"), a, b));
    EXPECT_DOUBLE_EQ(1.0, a.GetArea());
}

TEST(TvSpatialOperators, ShrinkRegionFindsTheAreasLinesEnclose)
{
    // A closed grid of two cells, drawn as separate lines, and a dangle.
    CArray<CGeoLine, CGeoLine&> lines;
    for (const char* wkt : {"LINESTRING (0 0, 10 0)", "LINESTRING (10 0, 20 0, 20 10)", "LINESTRING (20 10, 0 10)",
                            "LINESTRING (0 10, 0 0)", "LINESTRING (10 0, 10 10)", "LINESTRING (20 10, 30 20)"}) {
        CGeoLine l = Line(wkt);
        lines.Add(l);
    }
    CArray<CGeoRegion, CGeoRegion&> regions;
    ASSERT_TRUE(CTvSpatialOperators::ShrinkRegion(lines, regions, 0.0));
    ASSERT_EQ(1, regions.GetSize()) << "adjacent cells make one region";
    EXPECT_TRUE(SameArea(regions[0], "POLYGON ((0 0, 20 0, 20 10, 0 10, 0 0))"));
    EXPECT_EQ(1, regions[0].GetSubCount());

    // A gap smaller than the tolerance is closed.
    CArray<CGeoLine*, CGeoLine*> gapped;
    CGeoLine l1 = Line("LINESTRING (0 0, 10 0, 10 10)"), l2 = Line("LINESTRING (10 10, 0 10, 0 0.05)");
    gapped.Add(&l1);
    gapped.Add(&l2);
    EXPECT_FALSE(CTvSpatialOperators::ShrinkRegion(gapped, regions, 0.0));
    EXPECT_EQ(0, regions.GetSize());
    ASSERT_TRUE(CTvSpatialOperators::ShrinkRegion(gapped, regions, 0.1));
    ASSERT_EQ(1, regions.GetSize());
    EXPECT_NEAR(100.0, regions[0].GetArea(), 1e-9);

    CArray<CGeoLine*, CGeoLine*> none;
    EXPECT_FALSE(CTvSpatialOperators::ShrinkRegion(none, regions, 1.0));
}

TEST(TvSpatialOperators, SampleByAngleOrDistanceThinsARun)
{
    // Nearly straight points and a point too close to its neighbour go.
    const CPoint2D run[7] = {{0, 0}, {5, 0.01}, {10, 0}, {10, 5}, {10.0001, 5.0001}, {10, 10}, {0, 10}};
    CPoint2D* out = nullptr;
    long n = 0;
    ASSERT_TRUE(CTvSpatialOperators::SampleByAngleOrDitance(run, 7, out, n, 2.0, 0.01));
    std::unique_ptr<CPoint2D[]> owned(out);
    ASSERT_EQ(4, n);
    EXPECT_EQ(CPoint2D(0, 0), out[0]);
    EXPECT_EQ(CPoint2D(10, 0), out[1]);
    EXPECT_EQ(CPoint2D(10, 10), out[2]);
    EXPECT_EQ(CPoint2D(0, 10), out[3]);

    // A closed ring keeps at least four points or is refused.
    const CPoint2D ring[5] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    CPoint2D* none = nullptr;
    long m = 0;
    EXPECT_FALSE(CTvSpatialOperators::SampleByAngleOrDitance(ring, 5, none, m, 2.0, 100.0));
    EXPECT_EQ(nullptr, none);
    EXPECT_FALSE(CTvSpatialOperators::SampleByAngleOrDitance(ring, 1, none, m, 2.0, 1.0));
    EXPECT_FALSE(CTvSpatialOperators::SampleByAngleOrDitance(nullptr, 5, none, m, 2.0, 1.0));
    EXPECT_FALSE(CTvSpatialOperators::SampleByAngleOrDitance(ring, 5, none, m, -1.0, 1.0));
}

namespace {

// Whether every ring of a region is closed, simple and of an area of its
// own (GEOS's ring validity).
bool RingsValid(const CGeoRegion& r)
{
    GEOSContextHandle_t h = GEOS_init_r();
    bool ok = r.GetSubCount() > 0;
    for (long i = 0; i < r.GetSubCount() && ok; ++i) {
        const CPoint2D* p = r.GetSubPointer(i);
        const long n = r.GetSubPointCount(i);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(n), 2);
        for (long k = 0; k < n; ++k)
            GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(k), p[k].x, p[k].y);
        GEOSGeometry* ring = n >= 4 ? GEOSGeom_createLinearRing_r(h, seq) : nullptr;
        if (!ring)
            GEOSCoordSeq_destroy_r(h, seq);
        GEOSGeometry* poly = ring ? GEOSGeom_createPolygon_r(h, ring, nullptr, 0) : nullptr;
        double area = 0.0;
        ok = poly && GEOSisValid_r(h, poly) == 1 && GEOSArea_r(h, poly, &area) == 1 && area > 0.0;
        if (poly)
            GEOSGeom_destroy_r(h, poly);
    }
    GEOS_finish_r(h);
    return ok;
}

}  // namespace

TEST(TvSpatialOperators, MakeValidRegionKeepsTheEvenOddArea)
{
    struct Case {
        const char* what;
        const char* wkt;
        bool bKept;        // valid already: left point for point
        const char* area;  // the area it must cover (rebuilt cases)
    } cases[] = {
        {"square", kSquare, true, nullptr},
        {"square with a hole", "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))", true, nullptr},
        {"spike", "POLYGON ((450 100, 450 160, 450 136, 480 100, 500 100, 450 100))", false,
         "POLYGON ((450 100, 480 100, 450 136, 450 100))"},
        {"bow-tie", "POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0))", false,
         "MULTIPOLYGON (((0 0, 5 5, 0 10, 0 0)), ((10 0, 10 10, 5 5, 10 0)))"},
        {"two rings sharing an edge",
         "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((10 0, 20 0, 20 10, 10 10, 10 0)))", false,
         "POLYGON ((0 0, 20 0, 20 10, 0 10, 0 0))"},
        {"overlapping rings", "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0)), ((5 0, 15 0, 15 10, 5 10, 5 0)))", false,
         "MULTIPOLYGON (((0 0, 5 0, 5 10, 0 10, 0 0)), ((10 0, 15 0, 15 10, 10 10, 10 0)))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CGeoRegion before = Region(c.wkt);
        CGeoRegion r = before;
        ASSERT_TRUE(CTvSpatialOperators::MakeValidRegion(r));
        EXPECT_TRUE(RingsValid(r));
        if (c.bKept) {
            ASSERT_EQ(r.GetPointCount(), before.GetPointCount());
            for (long i = 0; i < r.GetPointCount(); ++i)
                EXPECT_EQ(r.GetPoints()[i], before.GetPoints()[i]);
        } else {
            EXPECT_TRUE(SameArea(r, c.area));
        }
    }
    // Nothing with an area is left: refused, the region unchanged.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<CPoint2D> noArea[] = {
        {{450, 100}, {500, 100}, {450, 100}},
        {{0, 0}, {10, 0}, {20, 0}, {10, 0}, {0, 0}},
        {{0, 0}, {10, nan}, {10, 10}, {0, 0}},
    };
    for (const auto& ring : noArea) {
        CGeoRegion r;
        ASSERT_TRUE(r.MakePolygon(ring.data(), static_cast<long>(ring.size())));
        const long n = r.GetPointCount();
        EXPECT_FALSE(CTvSpatialOperators::MakeValidRegion(r)) << n;
        EXPECT_EQ(r.GetPointCount(), n);
    }
    CGeoRegion empty;
    EXPECT_FALSE(CTvSpatialOperators::MakeValidRegion(empty));
}

TEST(TvSpatialOperators, Distances)
{
    const CGeoRegion r = Region(kSquare);
    const CGeoPoint inside(CPoint2D(5, 5)), outside(CPoint2D(13, 14));
    EXPECT_DOUBLE_EQ(0.0, CTvSpatialOperators::Distance(r, inside));
    EXPECT_DOUBLE_EQ(5.0, CTvSpatialOperators::Distance(r, outside));
    EXPECT_DOUBLE_EQ(5.0, CTvSpatialOperators::Distance(Line("LINESTRING (0 0, 10 0)"), CGeoPoint(CPoint2D(5, 5))));
    EXPECT_DOUBLE_EQ(-1.0, CTvSpatialOperators::Distance(r, CGeoPoint()));
    // The farthest corner of the square from (13, 14) is (0, 0).
    EXPECT_DOUBLE_EQ(std::hypot(13.0, 14.0), CTvSpatialOperators::MaxDistance(r, outside));
    EXPECT_DOUBLE_EQ(-1.0, CTvSpatialOperators::MaxDistance(CGeoRegion(), outside));
}
