/*
 * Builds, edits, measures and combines areas made of closed rings that lie one after another in
 * m_points, with the length of each in m_counts. Builders gather rings in local vectors and hand
 * them to Assign, which ends in ComputeBounds; that call also drops the cached area and
 * set-operation form. Overlays and clipping go through the GEOS form, made on demand and owned by
 * the region. Whoever changes the points must therefore reach ComputeBounds, and must store a
 * fresh cache only after it.
 */
#include "tvgeom/GeoRegion.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/GeomUtil.h"
#include "tvgeom/GeosBridge.h"

#include <algorithm>
#include <cmath>
#include <utility>

CGeoRegion::CGeoRegion(const CGeoRegion& other)
    : CElemGeometry(other),
      m_points(other.m_points),
      m_counts(other.m_counts),
      m_dArea(other.m_dArea),
      m_pGeos(tv::RegionGeos::Copy(other.m_pGeos))
{
}

// The base constructor takes over only the base part, so the members of other can still be moved
// from afterwards.
CGeoRegion::CGeoRegion(CGeoRegion&& other) noexcept
    : CElemGeometry(std::move(other)),
      m_points(std::move(other.m_points)),
      m_counts(std::move(other.m_counts)),
      m_dArea(other.m_dArea),
      m_pGeos(other.m_pGeos)
{
    // The form now belongs to this region. The pointer must be cleared before Empty, which would
    // otherwise free it through ComputeBounds and Forget.
    other.m_pGeos = nullptr;
    other.Empty();
}

CGeoRegion& CGeoRegion::operator=(const CGeoRegion& other)
{
    // Without this test, assigning a region to itself would free the form in Forget and then copy
    // from nothing.
    if (this != &other) {
        CElemGeometry::operator=(other);
        m_points = other.m_points;
        m_counts = other.m_counts;
        // Frees the old form and sets the area to unknown, so it has to come before the two cached
        // values are taken from other.
        Forget();
        m_dArea = other.m_dArea;
        m_pGeos = tv::RegionGeos::Copy(other.m_pGeos);
    }
    return *this;
}

CGeoRegion& CGeoRegion::operator=(CGeoRegion&& other) noexcept
{
    if (this != &other) {
        CElemGeometry::operator=(std::move(other));
        m_points = std::move(other.m_points);
        m_counts = std::move(other.m_counts);
        Forget();
        m_dArea = other.m_dArea;
        m_pGeos = other.m_pGeos;
        other.m_pGeos = nullptr;
        other.Empty();
    }
    return *this;
}

CGeoRegion::~CGeoRegion() { Forget(); }

void CGeoRegion::FreeGeos()
{
    tv::RegionGeos::Free(m_pGeos);
    m_pGeos = nullptr;
}

// Copies a ring and closes it by exact comparison of the first and last points. Three corners
// given open become four points; a ring of four that already repeats its first point stays at
// four. A null array or fewer than three points gives false and leaves out untouched.
bool CGeoRegion::ClosedRing(const CPoint2D* p, long n, std::vector<CPoint2D>& out)
{
    if (!p || n < 3)
        return false;
    out.assign(p, p + n);
    if (p[0].x != p[n - 1].x || p[0].y != p[n - 1].y)
        out.push_back(p[0]);
    return true;
}

BOOL CGeoRegion::MakePolygon(const CPoint2D* pPoints, long nCount, int /*bCopy*/, int /*bClose*/)
{
    std::vector<CPoint2D> ring;
    if (!ClosedRing(pPoints, nCount, ring))
        return FALSE;
    const long n = static_cast<long>(ring.size());
    Assign(std::move(ring), std::vector<long>{n});
    return TRUE;
}

BOOL CGeoRegion::MakePolyPolygon(const CPoint2D* pPoints, const long* pCounts, long nParts, int /*bCopy*/,
                                 int /*bClose*/)
{
    if (!pPoints || !pCounts || nParts < 1)
        return FALSE;
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    long start = 0;
    for (long k = 0; k < nParts; ++k) {
        // Each part is closed separately, so the stored counts can be larger than those passed in.
        // Open parts of 4 and 3 points are read from offsets 0 and 4 and stored with counts 5 and
        // 4. One bad part ends the call before Assign, and the region keeps its old rings.
        std::vector<CPoint2D> ring;
        if (!ClosedRing(pPoints + start, pCounts[k], ring))
            return FALSE;
        start += pCounts[k];
        counts.push_back(static_cast<long>(ring.size()));
        pts.insert(pts.end(), ring.begin(), ring.end());
    }
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}

BOOL CGeoRegion::MakeRectRegion(const CRect2D& rect, long nSegments, double dAngle)
{
    CRect2D rc = rect;
    rc.NormalizeRect();
    // Refuses infinite or NaN edges, which would spoil every interpolated point.
    if (!std::isfinite(rc.left) || !std::isfinite(rc.right) || !std::isfinite(rc.top) || !std::isfinite(rc.bottom))
        return FALSE;
    const long k = std::max(nSegments, 1L);
    const CPoint2D corners[5] = {rc.BottomLeft(), rc.BottomRight(), rc.TopRight(), rc.TopLeft(), rc.BottomLeft()};
    std::vector<CPoint2D> ring;
    for (int side = 0; side < 4; ++side) {
        const CPoint2D& a = corners[side];
        const CPoint2D& b = corners[side + 1];
        // Each side leaves out its end corner, because the next side starts there. With k = 2 a
        // side gives t = 0 and 0.5, so four sides make 8 points and the closing one makes 9.
        for (long i = 0; i < k; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(k);
            ring.emplace_back(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
        }
    }
    ring.push_back(ring.front());
    const long n = static_cast<long>(ring.size());
    Assign(std::move(ring), std::vector<long>{n});
    if (dAngle != 0.0)
        Rotate(rc.CenterPoint(), dAngle);
    return TRUE;
}

BOOL CGeoRegion::AddSubPolygon(const CPoint2D* pPoints, long nCount)
{
    std::vector<CPoint2D> ring;
    if (!ClosedRing(pPoints, nCount, ring))
        return FALSE;
    m_counts.push_back(static_cast<long>(ring.size()));
    m_points.insert(m_points.end(), ring.begin(), ring.end());
    ComputeBounds();
    return TRUE;
}

BOOL CGeoRegion::GetSubPolygon(long nIndex, CGeoRegion*& pPart) const
{
    const CPoint2D* p = GetSubPointer(nIndex);
    if (!p)
        return FALSE;
    // The part is finished in a local region first, so the source ring has been copied before the
    // target is written, even if the target is this region.
    CGeoRegion part;
    part.SetID(GetID());
    CTvGeoStyle style;
    CString name;
    if (GetStyle(style, &name))
        part.SetStyle(1, style, name);
    part.MakePolygon(p, GetSubPointCount(nIndex));
    if (pPart)
        *pPart = part;
    else
        pPart = new CGeoRegion(part);
    return TRUE;
}

BOOL CGeoRegion::RemoveSubPolygon(long nIndex)
{
    if (nIndex < 0 || nIndex >= GetSubCount())
        return FALSE;
    long start = 0;
    for (long k = 0; k < nIndex; ++k)
        start += m_counts[static_cast<size_t>(k)];
    // The points go first because the length of the ring is still read from m_counts. With counts
    // 5, 4, 6 and index 1, points 5 to 8 are erased and the counts become 5, 6.
    m_points.erase(m_points.begin() + start, m_points.begin() + start + m_counts[static_cast<size_t>(nIndex)]);
    m_counts.erase(m_counts.begin() + nIndex);
    ComputeBounds();
    return TRUE;
}

void CGeoRegion::Empty()
{
    Assign({}, {});
}

const CPoint2D* CGeoRegion::GetSubPointer(long nIndex) const
{
    if (nIndex < 0 || nIndex >= GetSubCount())
        return nullptr;
    // A ring's offset is the sum of the counts before it, so the cost grows with the index.
    long start = 0;
    for (long k = 0; k < nIndex; ++k)
        start += m_counts[static_cast<size_t>(k)];
    return m_points.data() + start;
}

long CGeoRegion::GetSubPointCount(long nIndex) const
{
    if (nIndex < 0 || nIndex >= GetSubCount())
        return 0;
    return m_counts[static_cast<size_t>(nIndex)];
}

BOOL CGeoRegion::PtInRegion(const CPoint2D& pt, int bBorderIn) const
{
    if (m_points.empty() || !GetBoundsPointer()->PtInRect(pt)) {
        // Outside the bounds; only a point within the tolerance of the edge
        // of the bounds can still lie on an outline.
        CRect2D rc = GetBounds();
        rc.InflateRect(TV_TOLERANCE);
        if (m_points.empty() || !rc.PtInRect(pt))
            return FALSE;
    }
    // The result 2 means on an outline and 1 means inside; other results count as outside.
    const int pos = tv::PointInRings(pt, m_points.data(), m_counts.data(), GetSubCount(), TV_TOLERANCE);
    if (pos == 2)
        return bBorderIn ? TRUE : FALSE;
    return pos == 1 ? TRUE : FALSE;
}

namespace {

// 1: an area is left in runs (and in result); 0: nothing is left; -1: the
// overlay failed.
int OverlayRuns(const CGeoRegion& a, const CGeoRegion& b, tv::OverlayOp op, tv::PartRuns& runs, tv::GeosGeom& result)
{
    const GEOSGeometry* ga = tv::RegionArea(a);
    const GEOSGeometry* gb = tv::RegionArea(b);
    if (!ga || !gb)
        return -1;
    result = tv::Overlay(op, ga, gb);
    if (!result)
        return -1;
    return tv::AreaRuns(result.get(), runs) ? 1 : 0;
}

}  // namespace

BOOL CGeoRegion::IntersectRegion(const CGeoRegion& a, const CGeoRegion& b, int nMode)
{
    // The order of this table is the meaning of nMode, which indexes it directly after the range
    // check.
    static const tv::OverlayOp ops[] = {tv::OverlayOp::Difference, tv::OverlayOp::Intersection,
                                        tv::OverlayOp::Union};
    if (nMode < 0 || nMode > 2)
        return FALSE;
    tv::PartRuns runs;
    tv::GeosGeom result;
    const int r = OverlayRuns(a, b, ops[nMode], runs, result);
    if (r < 0)
        return FALSE;
    // The overlay is complete by now, so a or b may be this region: replacing the points frees a
    // form that is no longer needed.
    Assign(std::move(runs.points), std::move(runs.counts));
    // Keeps the GEOS result as this region's form, sparing a rebuild at the next operation. It
    // must follow Assign, which drops whatever form is held.
    if (r > 0)
        tv::RegionGeos::Keep(*this, std::move(result));
    return r > 0 ? TRUE : FALSE;
}

BOOL CGeoRegion::SymDifferenceRegion(const CGeoRegion& a, const CGeoRegion& b)
{
    tv::PartRuns runs;
    tv::GeosGeom result;
    const int r = OverlayRuns(a, b, tv::OverlayOp::SymDifference, runs, result);
    if (r < 0)
        return FALSE;
    Assign(std::move(runs.points), std::move(runs.counts));
    if (r > 0)
        tv::RegionGeos::Keep(*this, std::move(result));
    return r > 0 ? TRUE : FALSE;
}

namespace {

// A new plain line or region in place of a curve, with its ID and style.
template <class T>
T* PlainCopy(const CElemGeometry& g, BOOL (CElemGeometry::*convert)(T&, long) const)
{
    auto* out = new T;
    // The call through the member pointer is still virtual, so the curve's own conversion runs. On
    // success the caller owns the new object.
    if (!(g.*convert)(*out, 0)) {
        delete out;
        return nullptr;
    }
    out->SetID(g.GetID());
    CTvGeoStyle style;
    CString name;
    if (g.GetStyle(style, &name))
        out->SetStyle(1, style, name);
    return out;
}

}  // namespace

BOOL CGeoRegion::Clip(CElemGeometry*& pGeometry, double dTolerance) const
{
    if (!pGeometry)
        return FALSE;
    CElemGeometry* g = pGeometry;
    switch (g->GetType()) {
    case CTvElement::GeoRegion: {
        auto* r = static_cast<CGeoRegion*>(g);
        // The region is both operand and target, which IntersectRegion allows.
        return r->IntersectRegion(*r, *this, 1);
    }
    case CTvElement::GeoLine: {
        auto* l = static_cast<CGeoLine*>(g);
        return l->ClipWithRegion(*this, *l, 1, dTolerance);
    }
    case CTvElement::GeoLineM: {
        auto* l = static_cast<CGeoLineM*>(g);
        return l->ClipWithRegion(*this, *l, 1, dTolerance);
    }
    case CTvElement::GeoPoint:
    case CTvElement::GeoPointZ:
    case CTvElement::GeoText: {
        CPoint2D p;
        if (g->GetCenterPoint(p) && PtInRegion(p, 1))
            return TRUE;
        g->Empty();
        return FALSE;
    }
    case CTvElement::GeoCompound: {
        auto* c = static_cast<CGeoCompound*>(g);
        std::vector<CElemGeometry*>& elements = c->m_elements;
        for (size_t i = 0; i < elements.size();) {
            // The element is passed by reference, so a curve that is replaced by a plain line or
            // region is swapped inside the compound's own vector. The index moves on only when
            // something is kept; after an erase the next element has slid into the same place.
            if (elements[i] && Clip(elements[i], dTolerance)) {
                ++i;
                continue;
            }
            delete elements[i];
            elements.erase(elements.begin() + static_cast<long>(i));
        }
        // Elements may have shrunk or gone, so the compound's bounds are renewed here.
        c->ComputeBounds();
        return elements.empty() ? FALSE : TRUE;
    }
    default:
        break;
    }
    // Other kinds are first turned into a plain line or region according to their dimension. If
    // that fails, the original geometry stays as it was and FALSE is returned.
    CElemGeometry* plain = nullptr;
    if (g->GetDimension() == 1)
        plain = PlainCopy<CGeoLine>(*g, &CElemGeometry::ConvertToLine);
    else if (g->GetDimension() == 2)
        plain = PlainCopy<CGeoRegion>(*g, &CElemGeometry::ConvertToRegion);
    if (!plain)
        return FALSE;
    delete pGeometry;
    pGeometry = plain;
    // Recurses once at most for this object, since the replacement is a CGeoLine or CGeoRegion and
    // has its own case above.
    return Clip(pGeometry, dTolerance);
}

BOOL CGeoRegion::Rotate(const CPoint2D& ptCentre, double dAngle)
{
    const double c = std::cos(dAngle), s = std::sin(dAngle);
    for (CPoint2D& p : m_points) {
        const double dx = p.x - ptCentre.x, dy = p.y - ptCentre.y;
        // Equal points turn into equal points, so closed rings stay closed.
        p = CPoint2D(ptCentre.x + dx * c - dy * s, ptCentre.y + dx * s + dy * c);
    }
    ComputeBounds();
    return TRUE;
}

void CGeoRegion::ComputeBounds()
{
    // Comes with every recomputation of the bounds, since changed points make the cached area and
    // form stale.
    Forget();
    SetBounds(tv::RunBounds(m_points.data(), GetPointCount()));
}

BOOL CGeoRegion::IsValid() const
{
    return GetArea() > 0.0 ? TRUE : FALSE;
}

BOOL CGeoRegion::ConvertToLine(CGeoLine& line, long /*nSegments*/) const
{
    if (m_points.empty())
        return FALSE;
    line.Assign(m_points, m_counts);
    return TRUE;
}

BOOL CGeoRegion::ConvertToRegion(CGeoRegion& region, long /*nSegments*/) const
{
    // Only the rings are handed over. Converting a region into itself needs no work, and an empty
    // region succeeds too, unlike in ConvertToLine.
    if (&region != this)
        region.Assign(m_points, m_counts);
    return TRUE;
}

BOOL CGeoRegion::GetCenterPoint(CPoint2D& pt) const
{
    const GEOSGeometry* area = tv::RegionArea(*this);
    if (!area || tv::IsEmpty(area))
        return FALSE;
    GEOSContextHandle_t h = tv::Geos();
    // The centroid is tried first, but it can fall outside, as with a U shape or in a hole. Then a
    // point on the surface is tried. Either one is accepted only if it lies strictly inside, off
    // the outlines.
    for (auto locate : {GEOSGetCentroid_r, GEOSPointOnSurface_r}) {
        tv::GeosGeom p(locate(h, area));
        double x = 0.0, y = 0.0;
        if (p && !tv::IsEmpty(p.get()) && GEOSGeomGetX_r(h, p.get(), &x) && GEOSGeomGetY_r(h, p.get(), &y)) {
            const CPoint2D c(x, y);
            if (PtInRegion(c, 0)) {
                pt = c;
                return TRUE;
            }
        }
    }
    return FALSE;
}

double CGeoRegion::GetArea() const
{
    if (m_points.empty())
        return 0.0;
    // A negative value means not measured yet; the result is kept until Forget resets it to -1.
    if (m_dArea < 0.0) {
        // Rings that do not cross are measured as they stand; others through
        // their even-odd area as the set operations build it.
        double area = 0.0;
        if (m_pGeos || !tv::EvenOddArea(GetPoints(), GetPolyCounts(), GetSubCount(), area))
            area = tv::Area(tv::RegionArea(*this));
        m_dArea = area;
    }
    return m_dArea;
}

double CGeoRegion::GetPerimeter() const { return tv::PartsLength(m_points, m_counts); }

BOOL CGeoRegion::TransformPoints(const tv::PointConverter& convert)
{
    if (m_points.empty())
        return TRUE;
    // The converter gets a copy, so a failure part of the way through leaves the region whole.
    std::vector<CPoint2D> pts = m_points;
    if (!convert(pts.data(), static_cast<long>(pts.size())))
        return FALSE;
    Assign(std::move(pts), m_counts);
    return TRUE;
}

void CGeoRegion::WritePayload(tv::ByteWriter& writer) const { tv::WriteParts(writer, m_points, m_counts); }

BOOL CGeoRegion::ReadPayload(tv::ByteReader& reader)
{
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    if (!tv::ReadParts(reader, pts, counts))
        return FALSE;
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}

void CGeoRegion::Assign(std::vector<CPoint2D> points, std::vector<long> counts)
{
    m_points = std::move(points);
    m_counts = std::move(counts);
    // Derives the bounds from the new rings and drops the caches of the old ones.
    ComputeBounds();
}
