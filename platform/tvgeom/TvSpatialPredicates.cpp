// The predicates of CTvSpatialOperators, decided through GEOS relate
// matrices (see the table in TvSpatialOperators.h).
#include "tvgeom/TvSpatialOperators.h"

#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeomUtil.h"
#include "tvgeom/GeosBridge.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using tv::GeosGeom;

// One operand prepared for the predicates (a region's kept area is
// borrowed, not converted again).
struct Operand {
    tv::GeosRef geom;
    int dim = -1;  // -1: empty or unusable

    explicit Operand(const CElemGeometry* g)
    {
        if (!g || g->IsEmpty())
            return;
        if (g->GetType() == CTvElement::GeoCompound) {
            // A compound takes part as the closed outline of its bounds.
            const CRect2D rc = g->GetBounds();
            const CPoint2D ring[5] = {rc.TopLeft(), rc.BottomLeft(), rc.BottomRight(), rc.TopRight(), rc.TopLeft()};
            const long n = 5;
            geom = tv::GeosRef(tv::GeosLines(ring, &n, 1));
        } else {
            geom = tv::GeosRefOf(*g);
        }
        if (!geom || tv::IsEmpty(geom.get())) {
            geom.reset();
            return;
        }
        dim = GEOSGeom_getDimensions_r(tv::Geos(), geom.get());
    }
    bool Ok() const { return dim >= 0; }

    // The outline: the points, the lines, or the boundary of the area.
    const GEOSGeometry* Outline()
    {
        if (dim < 2)
            return geom.get();
        if (!outline)
            outline.reset(GEOSBoundary_r(tv::Geos(), geom.get()));
        return outline.get();
    }

private:
    GeosGeom outline;
};

// Both operands snapped to a grid a billion times finer than their extent:
// GEOS's relate can meet a robustness problem on valid operands (edges that
// nearly coincide near a point where rings touch), and on the grid it
// decides. Null when the operands cannot be snapped.
std::pair<GeosGeom, GeosGeom> Snapped(const GEOSGeometry* a, const GEOSGeometry* b)
{
    GEOSContextHandle_t h = tv::Geos();
    double extent = 0.0;
    for (const GEOSGeometry* g : {a, b}) {
        double xmin, ymin, xmax, ymax;
        if (!tv::IsEmpty(g) && GEOSGeom_getExtent_r(h, g, &xmin, &ymin, &xmax, &ymax))
            extent = std::max({extent, std::fabs(xmin), std::fabs(ymin), std::fabs(xmax), std::fabs(ymax)});
    }
    if (!(extent > 0.0) || !std::isfinite(extent))
        return {};
    GeosGeom sa(GEOSGeom_setPrecision_r(h, a, extent * 1e-9, 0));
    GeosGeom sb(GEOSGeom_setPrecision_r(h, b, extent * 1e-9, 0));
    if (!sa || !sb)
        return {};
    return {std::move(sa), std::move(sb)};
}

// The DE-9IM matrix of a and b (on the snapping grid when GEOS cannot
// relate them as they are); empty when it cannot be computed.
std::string Relate(const GEOSGeometry* a, const GEOSGeometry* b)
{
    if (!a || !b)
        return std::string();
    GEOSContextHandle_t h = tv::Geos();
    char* m = GEOSRelate_r(h, a, b);
    if (!m) {
        const auto snapped = Snapped(a, b);
        if (snapped.first)
            m = GEOSRelate_r(h, snapped.first.get(), snapped.second.get());
    }
    if (!m)
        return std::string();
    std::string s(m);
    GEOSFree_r(h, m);
    return s.size() == 9 ? s : std::string();
}

// Whether a covers b (on the snapping grid when GEOS cannot tell as they
// are).
bool Covers(const GEOSGeometry* a, const GEOSGeometry* b)
{
    GEOSContextHandle_t h = tv::Geos();
    char r = GEOSCovers_r(h, a, b);
    if (r == 2) {
        const auto snapped = Snapped(a, b);
        if (snapped.first)
            r = GEOSCovers_r(h, snapped.first.get(), snapped.second.get());
    }
    return r == 1;
}

// Matches a matrix against a pattern of T, F, *, 0, 1, 2.
bool Matches(const std::string& m, const char* pattern)
{
    if (m.size() != 9)
        return false;
    for (int i = 0; i < 9; ++i) {
        const char p = pattern[i], c = m[static_cast<size_t>(i)];
        if (p == '*')
            continue;
        if (p == 'T' ? c == 'F' : c != p)
            return false;
    }
    return true;
}

// The pair of operands with the relations asked for so far.
class Pair {
public:
    Pair(const CElemGeometry* a, const CElemGeometry* b) : m_a(a), m_b(b) {}

    bool Ok() const { return m_a.Ok() && m_b.Ok(); }
    int DimA() const { return m_a.dim; }
    int DimB() const { return m_b.dim; }
    const GEOSGeometry* A() const { return m_a.geom.get(); }
    const GEOSGeometry* B() const { return m_b.geom.get(); }

    const std::string& Matrix()
    {
        if (!m_bMatrix) {
            m_matrix = Relate(A(), B());
            m_bMatrix = true;
        }
        return m_matrix;
    }
    const std::string& OutlineMatrix()
    {
        if (!m_bOutline) {
            m_outline = Relate(m_a.Outline(), m_b.Outline());
            m_bOutline = true;
        }
        return m_outline;
    }
    bool Any(std::initializer_list<const char*> patterns)
    {
        for (const char* p : patterns) {
            if (Matches(Matrix(), p))
                return true;
        }
        return false;
    }

    bool CommonPoint() { return Ok() && !Matrix().empty() && !Matches(Matrix(), "FF*FF****"); }
    bool LineCross() { return Ok() && Matches(OutlineMatrix(), "0********"); }
    bool EdgeTouch() { return Ok() && Matches(OutlineMatrix(), "1********"); }
    bool AreaIntersect() { return Ok() && Matches(Matrix(), "T********"); }
    bool ContainedBy() { return Ok() && Matches(Matrix(), "T*F**F***"); }
    bool Containing() { return Ok() && Matches(Matrix(), "T*****FF*"); }
    bool Touch() { return Ok() && Any({"FT*******", "F**T*****", "F***T****"}); }
    bool Overlap()
    {
        if (!Ok() || DimA() != DimB())
            return false;
        const std::string& m = Matrix();
        return !m.empty() && m[0] == static_cast<char>('0' + DimA());
    }

private:
    Operand m_a;
    Operand m_b;
    std::string m_matrix;
    std::string m_outline;
    bool m_bMatrix = false;
    bool m_bOutline = false;
};

// b, of a region kind, covers the point set p.
bool RegionCovers(Pair& pair, const GEOSGeometry* p)
{
    if (!pair.Ok() || pair.DimB() != 2 || !p)
        return false;
    return Covers(pair.B(), p);
}

// The edges of the rings of a kept region area, each from its lesser end
// (x, then y) to its greater one, sorted.
using Edge = std::pair<CPoint2D, CPoint2D>;

// Exact comparisons (CPoint2D's own == allows a tolerance).
bool Same(const CPoint2D& p, const CPoint2D& q) { return p.x == q.x && p.y == q.y; }
bool Less(const CPoint2D& p, const CPoint2D& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); }

bool EdgeLess(const Edge& e, const Edge& f)
{
    return Less(e.first, f.first) || (Same(e.first, f.first) && Less(e.second, f.second));
}

bool RingEdges(const GEOSGeometry* area, std::vector<Edge>& out)
{
    tv::PartRuns runs;
    if (!tv::AreaRuns(area, runs))
        return false;
    long start = 0;
    for (long n : runs.counts) {
        const CPoint2D* r = runs.points.data() + start;
        start += n;
        for (long i = 1; i < n; ++i) {
            if (Same(r[i - 1], r[i]))
                continue;
            out.push_back(Less(r[i - 1], r[i]) ? Edge(r[i - 1], r[i]) : Edge(r[i], r[i - 1]));
        }
    }
    std::sort(out.begin(), out.end(), EdgeLess);
    return true;
}

// The outline test of two regions where it needs no relate: 0 when their
// bounds meet in one point at most (the outlines lie within the bounds, so
// they share no stretch), 1 when the outlines of their areas have an edge
// in common, -1 when only the relate can tell.
int QuickEdgeTouch(const CElemGeometry* a, const CElemGeometry* b)
{
    if (!a || !b || a->GetType() != CTvElement::GeoRegion || b->GetType() != CTvElement::GeoRegion ||
        a->IsEmpty() || b->IsEmpty())
        return -1;
    const CRect2D ra = a->GetBounds(), rb = b->GetBounds();
    const double w = std::min(ra.right, rb.right) - std::max(ra.left, rb.left);
    const double h = std::min(ra.top, rb.top) - std::max(ra.bottom, rb.bottom);
    if (w < 0.0 || h < 0.0 || (w == 0.0 && h == 0.0))
        return 0;
    const GEOSGeometry* ga = tv::RegionArea(*static_cast<const CGeoRegion*>(a));
    const GEOSGeometry* gb = tv::RegionArea(*static_cast<const CGeoRegion*>(b));
    std::vector<Edge> ea, eb;
    if (!ga || !gb || !RingEdges(ga, ea) || !RingEdges(gb, eb))
        return -1;
    std::vector<Edge>::const_iterator i = ea.begin(), j = eb.begin();
    while (i != ea.end() && j != eb.end()) {
        if (EdgeLess(*i, *j))
            ++i;
        else if (EdgeLess(*j, *i))
            ++j;
        else
            return 1;
    }
    return -1;
}

}  // namespace

BOOL CTvSpatialOperators::IsExtentOverlap(const CElemGeometry* a, const CElemGeometry* b)
{
    if (!a || !b || a->IsEmpty() || b->IsEmpty())
        return FALSE;
    return a->GetBounds().IsIntersect(b->GetBounds());
}

BOOL CTvSpatialOperators::IsCommonPoint(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).CommonPoint() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsLineCross(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).LineCross() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsCommonLine(const CElemGeometry* a, const CElemGeometry* b)
{
    const int quick = QuickEdgeTouch(a, b);
    if (quick >= 0)
        return quick ? TRUE : FALSE;
    return Pair(a, b).EdgeTouch() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsEdgeTouch(const CElemGeometry* a, const CElemGeometry* b)
{
    return IsCommonLine(a, b);
}

BOOL CTvSpatialOperators::IsCommonPointOrLineCross(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.CommonPoint() || p.LineCross()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsEdgeTouchOrAreaIntersect(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    if (!p.Ok())
        return FALSE;
    if (p.DimA() == 0 || p.DimB() == 0)
        return p.CommonPoint() ? TRUE : FALSE;
    return (p.AreaIntersect() || p.EdgeTouch()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsAreaIntersect(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).AreaIntersect() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsAreaIntersectNoEdgeTouch(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.AreaIntersect() && !p.EdgeTouch()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsContainedBy(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).ContainedBy() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsContaining(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).Containing() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsContainedByNoEdgeTouch(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.ContainedBy() && !p.EdgeTouch()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsContainingNoEdgeTouch(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.Containing() && !p.EdgeTouch()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsContain(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    if (!p.Ok())
        return FALSE;
    return Covers(p.A(), p.B()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsPointInPolygon(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    if (!p.Ok() || p.DimA() != 0)
        return FALSE;
    return RegionCovers(p, p.A()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsCentroidInPolygon(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    if (!p.Ok() || p.DimB() != 2)
        return FALSE;
    GeosGeom centroid(GEOSGetCentroid_r(tv::Geos(), p.A()));
    if (!centroid || tv::IsEmpty(centroid.get()))
        return FALSE;
    return RegionCovers(p, centroid.get()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsIdentical(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.Ok() && Matches(p.Matrix(), "T*F**FFF*")) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsTangent(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.Touch() && !p.EdgeTouch()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsOverlap(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).Overlap() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsDisjoint(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.Ok() && Matches(p.Matrix(), "FF*FF****")) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsTouch(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).Touch() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsContainOrIsOverlap(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.Containing() || p.Overlap()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsTouchNoIsCross(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.Touch() && p.EdgeTouch()) ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsCommonLineOrIsOverlap(const CElemGeometry* a, const CElemGeometry* b)
{
    Pair p(a, b);
    return (p.EdgeTouch() || p.Overlap()) ? TRUE : FALSE;
}
