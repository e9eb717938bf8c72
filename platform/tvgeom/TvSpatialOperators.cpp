/*
 * Measures, clips, splits, merges and thins geometries, largely by handing them to GEOS and
 * turning the polygons that come back into regions. Overlay results pass through runs of points
 * and counts per ring before they reach the caller's geometry. PreparedRegion serves repeated
 * tests against one region: its constructor builds the prepared form once, and the relation test
 * reads it on each call. The functions on measures and angles are plain arithmetic and do not use
 * GEOS.
 */
#include "tvgeom/TvSpatialOperators.h"

#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/GeomUtil.h"
#include "tvgeom/GeosBridge.h"
#include "tvgeom/PreparedRegion.h"
#include "tvgeom/RingNesting.h"

#include <algorithm>
#include <cmath>

namespace {

using tv::GeosGeom;

// Every vertex of a geometry (curves sampled, texts by their anchors).
void CollectVertices(const CElemGeometry& g, std::vector<CPoint2D>& out)
{
    switch (g.GetType()) {
    case CTvElement::GeoPoint:
    case CTvElement::GeoPointZ: {
        CPoint2D p;
        if (g.GetCenterPoint(p))
            out.push_back(p);
        return;
    }
    case CTvElement::GeoText: {
        const auto& t = static_cast<const CGeoText&>(g);
        for (long i = 0; i < t.GetSubTextCount(); ++i) {
            CPoint2D p;
            long v;
            CString s;
            if (t.GetSubText(i, p, v, s))
                out.push_back(p);
        }
        return;
    }
    // A compound can hold further compounds, so the walk recurses and appends to the same list;
    // null elements are passed over.
    case CTvElement::GeoCompound: {
        const auto& c = static_cast<const CGeoCompound&>(g);
        for (long i = 0; i < c.GetElementCount(); ++i) {
            if (const CElemGeometry* e = c.GetElement(i))
                CollectVertices(*e, out);
        }
        return;
    }
    default: {
        CGeoLine line;
        if (g.ConvertToLine(line))
            out.insert(out.end(), line.GetPoints(), line.GetPoints() + line.GetPointCount());
        return;
    }
    }
}

// The polygons of a GEOS geometry into a region; false when it has none.
bool ToRegion(const GEOSGeometry* g, CGeoRegion& out)
{
    tv::PartRuns runs;
    if (!tv::AreaRuns(g, runs))
        return false;
    return out.MakePolyPolygon(runs.points.data(), runs.counts.data(), static_cast<long>(runs.counts.size())) != 0;
}

// The region's kept area (borrowed).
const GEOSGeometry* AreaOf(const CGeoRegion& r) { return tv::RegionArea(r); }

GeosGeom LinesOf(const CGeoLine& l)
{
    return tv::GeosLines(l.GetPoints(), l.GetPolyCounts(), l.GetSubCount());
}

double Extent(const GEOSGeometry* g)
{
    double xmin, ymin, xmax, ymax;
    if (!g || tv::IsEmpty(g) || !GEOSGeom_getExtent_r(tv::Geos(), g, &xmin, &ymin, &xmax, &ymax))
        return 0.0;
    return std::max(xmax - xmin, ymax - ymin);
}

}  // namespace

// Failure and empty input give -1, because 0 is a real answer for geometries that touch or
// overlap.
double CTvSpatialOperators::Distance(const CElemGeometry& a, const CElemGeometry& b)
{
    tv::GeosRef ga = tv::GeosRefOf(a), gb = tv::GeosRefOf(b);
    if (!ga || !gb || tv::IsEmpty(ga.get()) || tv::IsEmpty(gb.get()))
        return -1.0;
    double d = 0.0;
    if (!GEOSDistance_r(tv::Geos(), ga.get(), gb.get(), &d))
        return -1.0;
    return d;
}

// Compares every vertex of a with every vertex of b, so the time grows with the product of the two
// counts. Edges need no test: the greatest distance between straight-edged shapes is reached at
// vertices. For curves the result is only as fine as their sampling.
double CTvSpatialOperators::MaxDistance(const CElemGeometry& a, const CElemGeometry& b)
{
    std::vector<CPoint2D> va, vb;
    CollectVertices(a, va);
    CollectVertices(b, vb);
    if (va.empty() || vb.empty())
        return -1.0;
    double best = 0.0;
    for (const CPoint2D& p : va) {
        for (const CPoint2D& q : vb)
            best = std::max(best, tv::Dist(p, q));
    }
    return best;
}

namespace tv {

struct PreparedRegion::Impl {
    // An area of its own (a copy of the one the region keeps, if any): the
    // prepared form must not depend on what the region keeps.
    explicit Impl(const CGeoRegion& r) : region(r), area(RegionAreaCopy(r)) {}
    // The prepared form refers to area without owning it, so it is destroyed in this body, before
    // the members themselves go.
    ~Impl()
    {
        if (prepared)
            GEOSPreparedGeom_destroy_r(Geos(), prepared);
    }
    // Held by reference: the region must outlive the PreparedRegion and keep its shape, since
    // RelationWithRect copies the rings from here while its tests run on area.
    const CGeoRegion& region;
    GeosGeom area;
    const GEOSPreparedGeometry* prepared = nullptr;
    CRect2D extent;  // of the area
    // Filled in by the const method ClipLine without a lock, so one object must not clip lines on
    // two threads at once.
    mutable GeosGeom outline;  // the area's boundary, made when a cut first needs it
};

// When the area is missing or empty, or its extent cannot be read, prepared stays null and
// RelationWithRect answers 0 for any rectangle.
PreparedRegion::PreparedRegion(const CGeoRegion& region) : m_impl(new Impl(region))
{
    GEOSContextHandle_t h = Geos();
    double xmin, ymin, xmax, ymax;
    if (!m_impl->area || IsEmpty(m_impl->area.get()) ||
        !GEOSGeom_getExtent_r(h, m_impl->area.get(), &xmin, &ymin, &xmax, &ymax))
        return;
    m_impl->extent = CRect2D(xmin, ymax, xmax, ymin);
    m_impl->prepared = GEOSPrepare_r(h, m_impl->area.get());
}

PreparedRegion::~PreparedRegion() = default;

// Answers 0 for no shared area, 1 for a partial overlap, 2 when the rectangle holds the region and
// 3 when the region covers the rectangle. For a square region from 0 to 10, a rectangle from 2 to
// 4 both ways gives 3, one from -5 to 15 gives 2, and one from 5 to 15 gives 1 with the square
// from 5 to 10 as part. The quick tests come first, so the costly overlay runs only for what they
// cannot settle.
int PreparedRegion::RelationWithRect(const CRect2D& rect, CGeoRegion& part) const
{
    const GEOSPreparedGeometry* prep = m_impl->prepared;
    if (!prep)
        return 0;
    const CGeoRegion& region = m_impl->region;
    GEOSContextHandle_t h = Geos();
    CRect2D rc = rect;
    rc.NormalizeRect();
    if (rc.IsRectEmpty()) {
        // The bounds of a point or of a straight line.
        const CPoint2D pts[2] = {rc.BottomLeft(), rc.TopRight()};
        const long n = 2;
        // A rectangle without area would make no proper polygon, so a point or a two-point line is
        // tested in its place. A partly covered probe returns the whole region as part, not a cut;
        // a fully covered one returns 3 and leaves part as it was.
        GeosGeom probe = pts[0] == pts[1] ? GeosPoint(pts[0]) : GeosLines(pts, &n, 1);
        if (!probe || GEOSPreparedIntersects_r(h, prep, probe.get()) != 1)
            return 0;
        if (GEOSPreparedCovers_r(h, prep, probe.get()) == 1)
            return 3;
        part.MakePolyPolygon(region.GetPoints(), region.GetPolyCounts(), region.GetSubCount());
        return 1;
    }
    GeosGeom box = GeosRect(rc.left, rc.bottom, rc.right, rc.top);
    if (!box || GEOSPreparedIntersects_r(h, prep, box.get()) != 1)
        return 0;
    // This test comes before the extent test, so a rectangular region equal to the rectangle
    // answers 3, not 2.
    if (GEOSPreparedCovers_r(h, prep, box.get()) == 1) {
        part.MakeRectRegion(rc);
        return 3;
    }
    // An axis-parallel rectangle covers the area exactly when it holds the
    // area's extent.
    if (rc.Contain(m_impl->extent)) {
        part.MakePolyPolygon(region.GetPoints(), region.GetPolyCounts(), region.GetSubCount());
        return 2;
    }
    GeosGeom cut = Overlay(OverlayOp::Intersection, m_impl->area.get(), box.get());
    if (!cut || !ToRegion(cut.get(), part))
        return 0;  // they meet only along edges or at points
    return 1;
}

BOOL PreparedRegion::ClipLine(const CGeoLine& line, CGeoLine& out, int bInside, double dTolerance) const
{
    const GEOSGeometry* area = m_impl->area.get();
    if (!area)
        return FALSE;
    // The outline is needed only for a tolerance above 0. It is made once and then serves the
    // later calls.
    if (dTolerance > 0.0 && !m_impl->outline && !IsEmpty(area))
        m_impl->outline.reset(GEOSBoundary_r(Geos(), area));
    PartRuns runs;
    const int r = ClipLineRuns(line.GetPoints(), line.GetPolyCounts(), line.GetSubCount(), m_impl->region, area,
                               m_impl->outline.get(), bInside, dTolerance, runs);
    // Both failures return FALSE, but they differ in out: a negative result leaves it unchanged,
    // while 0 empties it.
    if (r < 0)
        return FALSE;
    if (r == 0) {
        out.Empty();
        return FALSE;
    }
    out.Assign(std::move(runs.points), std::move(runs.counts));
    return TRUE;
}

// A non-zero bInside keeps the part of area within the prepared region, and 0 keeps the part
// outside it. With the region spanning x from 0 to 10 and an area of the same height spanning 5 to
// 15, the first gives 5 to 10 and the second 10 to 15.
BOOL PreparedRegion::ClipRegion(const CGeoRegion& area, CGeoRegion& out, int bInside) const
{
    const GEOSGeometry* region = m_impl->area.get();
    const GEOSGeometry* other = AreaOf(area);
    if (!region || !other)
        return FALSE;
    // The operands in the order of the unprepared calls: their results are
    // the same point for point.
    GeosGeom result = bInside ? Overlay(OverlayOp::Intersection, region, other)
                              : Overlay(OverlayOp::Difference, other, region);
    if (!result)
        return FALSE;
    // out is first written after the overlay is finished, so it may be the same object as area. It
    // is replaced even when no area is left and the answer is FALSE.
    PartRuns runs;
    const bool left = AreaRuns(result.get(), runs);
    out.Assign(std::move(runs.points), std::move(runs.counts));
    return left ? TRUE : FALSE;
}

}  // namespace tv

// The tolerance is ignored, and the prepared form is built anew on each call. To test many
// rectangles against one region, keep a PreparedRegion and call it directly.
int CTvSpatialOperators::IsIntersectRegionWithRect(const CGeoRegion& region, const CRect2D& rect, CGeoRegion& part,
                                                   double /*dTolerance*/)
{
    return tv::PreparedRegion(region).RelationWithRect(rect, part);
}

// FALSE has two outcomes for result: it is untouched when the area, the box or the overlay cannot
// be made, and emptied when the overlay leaves no polygon, as when the two meet only along an
// edge.
BOOL CTvSpatialOperators::ClipRegionWithRect(const CGeoRegion& region, const CRect2D& rect, CGeoRegion& result)
{
    CRect2D rc = rect;
    rc.NormalizeRect();
    const GEOSGeometry* area = AreaOf(region);
    GeosGeom box = tv::GeosRect(rc.left, rc.bottom, rc.right, rc.top);
    if (!area || !box)
        return FALSE;
    GeosGeom cut = tv::Overlay(tv::OverlayOp::Intersection, area, box.get());
    if (!cut)
        return FALSE;
    if (!ToRegion(cut.get(), result)) {
        result.Empty();
        return FALSE;
    }
    return TRUE;
}

BOOL CTvSpatialOperators::ClipLine(const CGeoLine& line, const CGeoRegion& region, CGeoLine& result, int nMode,
                                   double dTolerance)
{
    return line.ClipWithRegion(region, result, nMode, dTolerance);
}

BOOL CTvSpatialOperators::ClipLineM(const CGeoLineM& line, const CGeoRegion& region, CGeoLineM& result, int nMode)
{
    return line.ClipWithRegion(region, result, nMode);
}

// Wraps the points in a temporary line so that the clip follows the same path as ClipLine; result
// stays untouched when the points make no line.
BOOL CTvSpatialOperators::ClipSingleLine(const CPoint2D* pPoints, long nCount, const CGeoRegion& region,
                                         CGeoLine& result, int nMode)
{
    CGeoLine line;
    if (!line.MakePolyline(pPoints, nCount))
        return FALSE;
    return line.ClipWithRegion(region, result, nMode);
}

// Appends the innermost elements to list, depth first and in order. The pointers are borrowed: the
// compound still holds the elements, so it must outlive the list's use of them. Nested compounds
// are opened and not listed themselves, and the list is not cleared first.
int CTvSpatialOperators::SplitGeoCompound(CGeoCompound* pCompound, CPtrList& list)
{
    if (!pCompound || pCompound->m_elements.empty())
        return 0;
    for (CElemGeometry* e : pCompound->m_elements) {
        if (e && e->GetType() == CTvElement::GeoCompound)
            SplitGeoCompound(static_cast<CGeoCompound*>(e), list);
        else if (e)
            list.AddTail(e);
    }
    return 1;
}

// Narrows the first interval to what it shares with the second, keeping the first one's direction.
// From 10 down to 4 against 6 to 20, lo is 6 and hi is 10, so the result runs from 10 down to 6.
// Intervals that merely touch return FALSE and leave the values alone.
BOOL CTvSpatialOperators::IntersectMeasure(double& dFrom, double& dTo, double dFrom2, double dTo2)
{
    const double lo = std::max(std::min(dFrom, dTo), std::min(dFrom2, dTo2));
    const double hi = std::min(std::max(dFrom, dTo), std::max(dFrom2, dTo2));
    if (!(hi - lo > TV_TOLERANCE))
        return FALSE;
    if (dFrom <= dTo) {
        dFrom = lo;
        dTo = hi;
    } else {
        dFrom = hi;
        dTo = lo;
    }
    return TRUE;
}

// Widens the first interval to cover both when they overlap or the gap is at most TV_TOLERANCE,
// again in the first one's direction: 5 down to 0 joined with 5 to 9 becomes 9 down to 0. On FALSE
// nothing is changed.
BOOL CTvSpatialOperators::DissolveMeasure(double& dFrom, double& dTo, double dFrom2, double dTo2)
{
    const double lo1 = std::min(dFrom, dTo), hi1 = std::max(dFrom, dTo);
    const double lo2 = std::min(dFrom2, dTo2), hi2 = std::max(dFrom2, dTo2);
    if (lo2 > hi1 + TV_TOLERANCE || lo1 > hi2 + TV_TOLERANCE)
        return FALSE;
    const double lo = std::min(lo1, lo2), hi = std::max(hi1, hi2);
    if (dFrom <= dTo) {
        dFrom = lo;
        dTo = hi;
    } else {
        dFrom = hi;
        dTo = lo;
    }
    return TRUE;
}

// Joins intervals only where one ends and the other begins. Overlapping ones such as 0 to 5 and 3
// to 9 fail here when their ends differ by more than TV_TOLERANCE, although DissolveMeasure would
// merge them.
BOOL CTvSpatialOperators::ConcatenateMeasure(double& dFrom, double& dTo, double dFrom2, double dTo2)
{
    const double lo1 = std::min(dFrom, dTo), hi1 = std::max(dFrom, dTo);
    const double lo2 = std::min(dFrom2, dTo2), hi2 = std::max(dFrom2, dTo2);
    const bool after = std::fabs(lo2 - hi1) <= TV_TOLERANCE;
    const bool before = std::fabs(hi2 - lo1) <= TV_TOLERANCE;
    if (!after && !before)
        return FALSE;
    return DissolveMeasure(dFrom, dTo, dFrom2, dTo2);
}

// Gives the direction in radians, anticlockwise from the positive x axis, from 0 up to but not
// including a full turn. From (0, 0) to (0, -1), atan2 gives -pi/2, which becomes 3 pi/2. Equal
// points give 0, the same as a direction straight along x.
double CTvSpatialOperators::GetDirectAngle(const CPoint2D& ptFrom, const CPoint2D& ptTo)
{
    const double dx = ptTo.x - ptFrom.x, dy = ptTo.y - ptFrom.y;
    if (dx == 0.0 && dy == 0.0)
        return 0.0;
    double a = std::atan2(dy, dx);
    if (a < 0.0)
        a += 2 * tv::kPi;
    // Adding a full turn to a tiny negative angle can round to exactly 2 pi, which would break the
    // range.
    if (a >= 2 * tv::kPi)
        a = 0.0;
    return a;
}

// The sign of the cross product of the two legs decides, with y pointing up: (0, 0), (1, 0), (1,
// 1) gives 1 * 1 - 0 * 0 = 1, a left turn. Points in a straight line give 0 and so FALSE.
BOOL CTvSpatialOperators::IsTurnLeft(const CPoint2D& a, const CPoint2D& b, const CPoint2D& c)
{
    const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    return cross > 0.0 ? TRUE : FALSE;
}

// Returns the angle at v in degrees, from 0 to 180, and not its cosine. Rays to (1, 0) and (0, 1)
// from the origin give a cosine of 0 and so 90. A ray of no length gives 0.
double CTvSpatialOperators::GetCosAngle(const CPoint2D& a, const CPoint2D& v, const CPoint2D& c)
{
    const double ax = a.x - v.x, ay = a.y - v.y, cx = c.x - v.x, cy = c.y - v.y;
    const double la = std::hypot(ax, ay), lc = std::hypot(cx, cy);
    if (la == 0.0 || lc == 0.0)
        return 0.0;
    // Rounding can push the quotient just past 1 or -1, where acos would give NaN.
    const double cosine = std::clamp((ax * cx + ay * cy) / (la * lc), -1.0, 1.0);
    return std::acos(cosine) * 180.0 / tv::kPi;
}

// Cuts the region into faces along the line, assigns each face to the left or right of the line's
// direction, and merges each side into one region: left into out1, right into out2. Both outputs
// stay untouched until both results exist. FALSE also covers a line that leaves faces on one side
// only.
BOOL CTvSpatialOperators::SplitRegionByLine(const CGeoRegion& region, const CGeoLine& line, CGeoRegion& out1,
                                            CGeoRegion& out2)
{
    GEOSContextHandle_t h = tv::Geos();
    const GEOSGeometry* area = AreaOf(region);
    GeosGeom cut = LinesOf(line);
    if (!area || !cut || tv::IsEmpty(area) || tv::IsEmpty(cut.get()))
        return FALSE;
    // The faces of the region's outline noded with the line.
    GeosGeom outline(GEOSBoundary_r(h, area));
    // The union splits outline and line wherever they meet, because GEOSPolygonize_r finds faces
    // only from lines that join at their end points.
    GeosGeom noded(outline ? GEOSUnion_r(h, outline.get(), cut.get()) : nullptr);
    if (!noded)
        return FALSE;
    const GEOSGeometry* input[1] = {noded.get()};
    GeosGeom faces(GEOSPolygonize_r(h, input, 1));
    if (!faces)
        return FALSE;
    // A thin strip along each side of the line tells the sides apart.
    const double d = std::max(Extent(area), Extent(cut.get())) * 1e-4;
    GEOSBufferParams* params = GEOSBufferParams_create_r(h);
    if (!params)
        return FALSE;
    GEOSBufferParams_setSingleSided_r(h, params, 1);
    // A positive distance gives the strip on the left of the line's direction, a negative one the
    // strip on the right. With a larger extent of 1000, d is 0.1.
    GeosGeom left(GEOSBufferWithParams_r(h, cut.get(), params, d));
    GeosGeom right(GEOSBufferWithParams_r(h, cut.get(), params, -d));
    GEOSBufferParams_destroy_r(h, params);
    if (!left || !right)
        return FALSE;
    // A face's share of a strip; a face that the strip does not reach has
    // none, so the overlay is left out for it.
    struct Strip {
        const GEOSGeometry* geom;
        const GEOSPreparedGeometry* prepared;
    };
    Strip strips[2] = {{left.get(), GEOSPrepare_r(h, left.get())}, {right.get(), GEOSPrepare_r(h, right.get())}};
    const auto share = [h](const Strip& strip, const GEOSGeometry* face) {
        // Only a definite "no" skips the overlay; an error from the test, or a missing prepared
        // form, falls through to the exact area.
        if (strip.prepared && GEOSPreparedIntersects_r(h, strip.prepared, face) == 0)
            return 0.0;
        GeosGeom on = tv::Overlay(tv::OverlayOp::Intersection, face, strip.geom);
        return tv::Area(on.get());
    };
    std::vector<GeosGeom> sides[2];
    const int n = GEOSGetNumGeometries_r(h, faces.get());
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* face = GEOSGetGeometryN_r(h, faces.get(), i);
        // No face crosses the region's outline, so one point inside the face settles whether all
        // of it belongs to the region.
        GeosGeom inner(GEOSPointOnSurface_r(h, face));
        if (!inner || GEOSCovers_r(h, area, inner.get()) != 1)
            continue;  // a hole of the region, or a face outside it
        // Equal shares count as left, and that includes a face that neither strip reaches.
        const int side = share(strips[0], face) >= share(strips[1], face) ? 0 : 1;
        sides[side].emplace_back(GEOSGeom_clone_r(h, face));
    }
    // Nothing owns the prepared forms, so they are freed here, ahead of the returns below and
    // while left and right still exist.
    for (const Strip& strip : strips) {
        if (strip.prepared)
            GEOSPreparedGeom_destroy_r(h, strip.prepared);
    }
    if (sides[0].empty() || sides[1].empty())
        return FALSE;
    CGeoRegion result[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<GEOSGeometry*> raw;
        // The collection takes over the geometries, so their owners have to let go of them first.
        for (auto& g : sides[s])
            raw.push_back(g.release());
        GeosGeom all(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, raw.data(),
                                                 static_cast<unsigned int>(raw.size())));
        if (!all) {
            for (GEOSGeometry* g : raw)
                GEOSGeom_destroy_r(h, g);
            return FALSE;
        }
        // The union dissolves the borders between neighbouring faces of one side.
        GeosGeom merged(GEOSUnaryUnion_r(h, all.get()));
        if (!merged || !ToRegion(merged.get(), result[s]))
            return FALSE;
    }
    // Style and name are read before the outputs are written, so they still hold if one output is
    // the region itself.
    CTvGeoStyle style;
    CString name;
    const BOOL styled = region.GetStyle(style, &name);
    for (int s = 0; s < 2; ++s) {
        CGeoRegion& out = s == 0 ? out1 : out2;
        out.MakePolyPolygon(result[s].GetPoints(), result[s].GetPolyCounts(), result[s].GetSubCount());
        if (styled)
            out.SetStyle(1, style, name);
    }
    return TRUE;
}

BOOL CTvSpatialOperators::ShrinkRegion(const CArray<CGeoLine, CGeoLine&>& lines,
                                       CArray<CGeoRegion, CGeoRegion&>& regions, double dTolerance)
{
    // The cast only fits the lines to the pointer array's type; the overload called here just
    // reads them.
    CArray<CGeoLine*, CGeoLine*> pointers;
    for (int i = 0; i < lines.GetSize(); ++i)
        pointers.Add(const_cast<CGeoLine*>(&lines[i]));
    return ShrinkRegion(pointers, regions, dTolerance);
}

// Finds the areas that the lines enclose together and returns their outer outlines. Two squares
// sharing an edge give one region, two separate squares give two, and a ring within a ring gives
// only the outer one. The earlier content of regions is dropped even when the answer is FALSE.
BOOL CTvSpatialOperators::ShrinkRegion(const CArray<CGeoLine*, CGeoLine*>& lines,
                                       CArray<CGeoRegion, CGeoRegion&>& regions, double dTolerance)
{
    regions.RemoveAll();
    GEOSContextHandle_t h = tv::Geos();
    // All parts of all lines, and their end points.
    std::vector<CPoint2D> pts, ends;
    std::vector<long> counts;
    for (int i = 0; i < lines.GetSize(); ++i) {
        const CGeoLine* l = lines[i];
        if (!l)
            continue;
        // The points of all parts lie in one run, so start adds up the counts: with parts of 4 and
        // 3 points, the second begins at index 4.
        long start = 0;
        for (long k = 0; k < l->GetSubCount(); ++k) {
            const long c = l->GetPolyCounts()[k];
            const CPoint2D* run = l->GetPoints() + start;
            start += c;
            pts.insert(pts.end(), run, run + c);
            counts.push_back(c);
            ends.push_back(run[0]);
            ends.push_back(run[c - 1]);
        }
    }
    GeosGeom all = tv::GeosLines(pts.data(), counts.data(), static_cast<long>(counts.size()));
    if (!all || tv::IsEmpty(all.get()))
        return FALSE;
    if (dTolerance > 0.0) {
        // Snapping to the line ends closes gaps up to the tolerance: a
        // near end is inserted into the line that passes it.
        std::vector<GeosGeom> endPoints;
        for (const CPoint2D& p : ends) {
            endPoints.push_back(tv::GeosPoint(p));
            if (!endPoints.back())
                return FALSE;
        }
        std::vector<GEOSGeometry*> raw;
        for (auto& g : endPoints)
            raw.push_back(g.release());
        GeosGeom ref(GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, raw.data(), static_cast<unsigned int>(raw.size())));
        if (!ref) {
            for (GEOSGeometry* g : raw)
                GEOSGeom_destroy_r(h, g);
            return FALSE;
        }
        GeosGeom snapped(GEOSSnap_r(h, all.get(), ref.get(), dTolerance));
        if (!snapped)
            return FALSE;
        all = std::move(snapped);
    }
    // This has to follow the snapping: lines are split where they now meet, and stretches given
    // twice become one, so that the polygonizer can close the faces.
    GeosGeom noded(GEOSUnaryUnion_r(h, all.get()));
    if (!noded)
        return FALSE;
    const GEOSGeometry* input[1] = {noded.get()};
    GeosGeom faces(GEOSPolygonize_r(h, input, 1));
    if (!faces || tv::IsEmpty(faces.get()))
        return FALSE;
    // Adjoining faces merge here, which removes the lines between them from the result.
    GeosGeom merged(GEOSUnaryUnion_r(h, faces.get()));
    if (!merged)
        return FALSE;
    const int n = GEOSGetNumGeometries_r(h, merged.get());
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* poly = GEOSGetGeometryN_r(h, merged.get(), i);
        if (GEOSGeomTypeId_r(h, poly) != GEOS_POLYGON || tv::IsEmpty(poly))
            continue;
        GeosGeom shell(GEOSGeom_clone_r(h, GEOSGetExteriorRing_r(h, poly)));
        tv::PartRuns runs;
        CGeoRegion r;
        if (shell && tv::LineRuns(shell.get(), runs) && r.MakePolygon(runs.points.data(), runs.counts[0]))
            regions.Add(r);
    }
    return regions.GetSize() > 0 ? TRUE : FALSE;
}

// Thins a polyline. The first and last points stay; a point between them stays when it lies at
// least dDistance from the last kept point and the way turns there by at least dAngle degrees. On
// TRUE the caller owns pOut and must free it with delete[]; on FALSE pOut and nOut are unchanged.
BOOL CTvSpatialOperators::SampleByAngleOrDitance(const CPoint2D* pPoints, long nCount, CPoint2D*& pOut, long& nOut,
                                                 double dAngle, double dDistance)
{
    // The negated comparisons also turn away NaN limits.
    if (!pPoints || nCount < 2 || !(dAngle >= 0.0) || !(dDistance >= 0.0))
        return FALSE;
    const bool closed = nCount >= 4 && pPoints[0] == pPoints[nCount - 1];
    std::vector<CPoint2D> kept{pPoints[0]};
    for (long i = 1; i + 1 < nCount; ++i) {
        const CPoint2D& last = kept.back();
        if (tv::Dist(last, pPoints[i]) < dDistance)
            continue;
        // The way turns at point i by 180 minus the angle between the rays,
        // taken to the next point that is not too close to be seen.
        long next = i + 1;
        while (next + 1 < nCount && tv::Dist(pPoints[i], pPoints[next]) < std::max(dDistance, TV_TOLERANCE))
            ++next;
        // From (0, 0) through (10, 0) to (20, 0) the angle is 180 and the turn 0, so any positive
        // dAngle drops the point; going on to (10, 10) instead gives a turn of 90.
        const double turn = 180.0 - GetCosAngle(last, pPoints[i], pPoints[next]);
        if (turn < dAngle && tv::Dist(pPoints[i], pPoints[next]) > 0.0)
            continue;
        kept.push_back(pPoints[i]);
    }
    kept.push_back(pPoints[nCount - 1]);
    // A closed ring needs three corners and the closing point, so one thinned below four points is
    // refused.
    if (kept.size() < (closed ? 4u : 2u))
        return FALSE;
    pOut = new CPoint2D[kept.size()];
    std::copy(kept.begin(), kept.end(), pOut);
    nOut = static_cast<long>(kept.size());
    return TRUE;
}

namespace {

// A stored ring without its consecutive repeats, when it is closed and
// finite and has three or more points that do not all lie on one line;
// false otherwise.
bool SimpleRingCandidate(const CPoint2D* p, long n, std::vector<CPoint2D>& out)
{
    out.clear();
    if (!p || n < 4 || p[0].x != p[n - 1].x || p[0].y != p[n - 1].y)
        return false;
    for (long i = 0; i < n; ++i) {
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y))
            return false;
        if (out.empty() || out.back().x != p[i].x || out.back().y != p[i].y)
            out.push_back(p[i]);
    }
    if (out.size() < 4)
        return false;
    // With repeats gone a and b differ and so define a line; one later point off that line is
    // enough. For (0, 0), (4, 0), (4, 4), the product is 4 * 4 - 0 * 4 = 16, so the ring passes.
    const CPoint2D& a = out[0];
    const CPoint2D& b = out[1];
    for (size_t i = 2; i < out.size(); ++i) {
        const CPoint2D& c = out[i];
        if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) != 0.0)
            return true;
    }
    return false;
}

}  // namespace

// Leaves a region that is already valid exactly as stored and rebuilds others from their even-odd
// area. The ring (0, 0), (4, 4), (4, 0), (0, 4), (0, 0) crosses itself at (2, 2) and becomes two
// triangles. FALSE means no rings or no area, with the region unchanged.
BOOL CTvSpatialOperators::MakeValidRegion(CGeoRegion& region)
{
    const long nRings = region.GetSubCount();
    if (nRings == 0)
        return FALSE;
    // Rings that neither cross nor touch, themselves or one another, are
    // valid as they stand (one plane sweep tells).
    std::vector<std::vector<CPoint2D>> rings(static_cast<size_t>(nRings));
    bool bSimple = true;
    for (long i = 0; i < nRings && bSimple; ++i) {
        bSimple =
            SimpleRingCandidate(region.GetSubPointer(i), region.GetSubPointCount(i), rings[static_cast<size_t>(i)]);
    }
    std::vector<int> depth;
    std::vector<long> parent;
    // The loop above stops at the first unsuitable ring and leaves the later ones unfilled, so
    // bSimple must be tested before the sweep. Only the sweep's success counts here; depth and
    // parent are not read.
    if (bSimple && tv::NestRings(rings, depth, parent))
        return TRUE;
    // Otherwise the even-odd area, as GEOS builds it valid.
    GeosGeom area = tv::GeosArea(region.GetPoints(), region.GetPolyCounts(), nRings);
    tv::PartRuns runs;
    if (!area || !tv::AreaRuns(area.get(), runs))
        return FALSE;
    region.Assign(std::move(runs.points), std::move(runs.counts));
    return TRUE;
}
