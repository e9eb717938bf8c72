// The predicates of CTvSpatialOperators, decided through GEOS relate
// matrices (see the table in TvSpatialOperators.h).
#include "tvgeom/TvSpatialOperators.h"

#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeomUtil.h"
#include "tvgeom/GeosBridge.h"

#include <string>

namespace {

using tv::GeosGeom;

// One operand prepared for the predicates.
struct Operand {
    GeosGeom geom;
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
            geom = tv::GeosLines(ring, &n, 1);
        } else {
            geom = tv::GeosOf(*g);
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

// The DE-9IM matrix of a and b; empty when it cannot be computed.
std::string Relate(const GEOSGeometry* a, const GEOSGeometry* b)
{
    if (!a || !b)
        return std::string();
    char* m = GEOSRelate_r(tv::Geos(), a, b);
    if (!m)
        return std::string();
    std::string s(m);
    GEOSFree_r(tv::Geos(), m);
    return s.size() == 9 ? s : std::string();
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
    return GEOSCovers_r(tv::Geos(), pair.B(), p) == 1;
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
    return Pair(a, b).EdgeTouch() ? TRUE : FALSE;
}

BOOL CTvSpatialOperators::IsEdgeTouch(const CElemGeometry* a, const CElemGeometry* b)
{
    return Pair(a, b).EdgeTouch() ? TRUE : FALSE;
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
    return GEOSCovers_r(tv::Geos(), p.A(), p.B()) == 1 ? TRUE : FALSE;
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
