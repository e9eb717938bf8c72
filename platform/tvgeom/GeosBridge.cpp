#include "tvgeom/GeosBridge.h"

#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/GeomUtil.h"
#include "tvgeom/RingNesting.h"

#include <algorithm>
#include <cstdarg>
#include <numeric>

namespace tv {

namespace {

// GEOS messages are not printed: the library reports by its results.
void IgnoreMessage(const char*, void*) {}

class ThreadContext {
public:
    ThreadContext() : m_h(GEOS_init_r())
    {
        GEOSContext_setErrorMessageHandler_r(m_h, IgnoreMessage, nullptr);
        GEOSContext_setNoticeMessageHandler_r(m_h, IgnoreMessage, nullptr);
    }
    ~ThreadContext() { GEOS_finish_r(m_h); }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    GEOSContextHandle_t Get() const { return m_h; }

private:
    GEOSContextHandle_t m_h;
};

GEOSCoordSequence* MakeSeq(const CPoint2D* p, size_t n)
{
    std::vector<double> xy;
    xy.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        xy.push_back(p[i].x);
        xy.push_back(p[i].y);
    }
    return GEOSCoordSeq_copyFromBuffer_r(Geos(), xy.data(), static_cast<unsigned int>(n), 0, 0);
}

bool ReadSeq(const GEOSCoordSequence* seq, std::vector<CPoint2D>& out)
{
    unsigned int n = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(Geos(), seq, &n))
        return false;
    std::vector<double> xy(2 * static_cast<size_t>(n));
    if (n > 0 && !GEOSCoordSeq_copyToBuffer_r(Geos(), seq, xy.data(), 0, 0))
        return false;
    out.clear();
    out.reserve(n);
    for (unsigned int i = 0; i < n; ++i)
        out.emplace_back(xy[2 * i], xy[2 * i + 1]);
    return true;
}

GeosGeom Collection(int type, std::vector<GeosGeom>& parts)
{
    std::vector<GEOSGeometry*> raw;
    raw.reserve(parts.size());
    for (auto& g : parts)
        raw.push_back(g.get());
    GEOSGeometry* c = GEOSGeom_createCollection_r(Geos(), type, raw.data(), static_cast<unsigned int>(raw.size()));
    if (!c)
        return nullptr;
    for (auto& g : parts)
        g.release();  // the collection owns them now
    return GeosGeom(c);
}

GeosGeom Ring(const std::vector<CPoint2D>& r)
{
    GEOSCoordSequence* seq = MakeSeq(r.data(), r.size());
    if (!seq)
        return nullptr;
    return GeosGeom(GEOSGeom_createLinearRing_r(Geos(), seq));
}

GeosGeom Polygon(const std::vector<CPoint2D>& shell, const std::vector<const std::vector<CPoint2D>*>& holes)
{
    GeosGeom s = Ring(shell);
    if (!s)
        return nullptr;
    std::vector<GeosGeom> hs;
    for (const auto* h : holes) {
        hs.push_back(Ring(*h));
        if (!hs.back())
            return nullptr;
    }
    std::vector<GEOSGeometry*> raw;
    for (auto& h : hs)
        raw.push_back(h.get());
    GEOSGeometry* p = GEOSGeom_createPolygon_r(Geos(), s.get(), raw.data(), static_cast<unsigned int>(raw.size()));
    if (!p)
        return nullptr;
    s.release();
    for (auto& h : hs)
        h.release();
    return GeosGeom(p);
}

// All points of a run lie on the line through its first two distinct
// points. (The signed area does not tell: a bow tie's lobes cancel out.)
bool AllOnOneLine(const std::vector<CPoint2D>& r)
{
    const CPoint2D& a = r[0];
    const CPoint2D& b = r[1];
    for (size_t i = 2; i < r.size(); ++i) {
        const CPoint2D& c = r[i];
        if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) != 0.0)
            return false;
    }
    return true;
}

// A ring ready for GEOS: consecutive repeats removed and closed; empty when
// fewer than three distinct points remain or all lie on one line.
std::vector<CPoint2D> CleanRing(const CPoint2D* p, long n)
{
    std::vector<CPoint2D> r;
    for (long i = 0; i < n; ++i) {
        if (r.empty() || r.back().x != p[i].x || r.back().y != p[i].y)
            r.push_back(p[i]);
    }
    if (!r.empty() && (r.front().x != r.back().x || r.front().y != r.back().y))
        r.push_back(r.front());
    if (r.size() < 4 || AllOnOneLine(r))
        r.clear();
    return r;
}

// Only the polygons of g, as a multi-polygon.
GeosGeom PolygonalPart(GeosGeom g)
{
    if (!g)
        return nullptr;
    const int type = GEOSGeomTypeId_r(Geos(), g.get());
    if (type == GEOS_MULTIPOLYGON)
        return g;
    std::vector<GeosGeom> polys;
    const int n = GEOSGetNumGeometries_r(Geos(), g.get());
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* c = GEOSGetGeometryN_r(Geos(), g.get(), i);
        const int t = GEOSGeomTypeId_r(Geos(), c);
        if (t == GEOS_POLYGON && !GEOSisEmpty_r(Geos(), c)) {
            polys.emplace_back(GEOSGeom_clone_r(Geos(), c));
        } else if (t == GEOS_MULTIPOLYGON) {
            const int m = GEOSGetNumGeometries_r(Geos(), c);
            for (int j = 0; j < m; ++j)
                polys.emplace_back(GEOSGeom_clone_r(Geos(), GEOSGetGeometryN_r(Geos(), c, j)));
        }
    }
    for (auto& p : polys) {
        if (!p)
            return nullptr;
    }
    return Collection(GEOS_MULTIPOLYGON, polys);
}

// The even-odd area of one ring that crosses or touches itself: its line
// noded at every crossing and polygonized, the faces taken alternately from
// the outside in. (GEOS's own repair of such a ring merges its lobes one by
// one, which is quadratic in their number.)
GeosGeom RingLobes(const std::vector<CPoint2D>& r)
{
    GEOSCoordSequence* seq = MakeSeq(r.data(), r.size());
    if (!seq)
        return nullptr;
    GeosGeom line(GEOSGeom_createLineString_r(Geos(), seq));
    if (!line)
        return nullptr;
    GeosGeom noded(GEOSNode_r(Geos(), line.get()));
    if (!noded)
        return nullptr;
    const GEOSGeometry* parts[1] = {noded.get()};
    return PolygonalPart(GeosGeom(GEOSPolygonize_valid_r(Geos(), parts, 1)));
}

}  // namespace

GEOSContextHandle_t Geos()
{
    thread_local ThreadContext context;
    return context.Get();
}

void GeosDeleter::operator()(GEOSGeometry* g) const noexcept
{
    if (g)
        GEOSGeom_destroy_r(Geos(), g);
}

GeosGeom GeosPoint(const CPoint2D& p)
{
    if (!Finite(p))
        return nullptr;
    GEOSCoordSequence* seq = MakeSeq(&p, 1);
    if (!seq)
        return nullptr;
    return GeosGeom(GEOSGeom_createPoint_r(Geos(), seq));
}

GeosGeom GeosLines(const CPoint2D* pts, const long* counts, long nParts)
{
    std::vector<GeosGeom> lines;
    long start = 0;
    for (long k = 0; k < nParts; ++k) {
        const long n = counts[k];
        const CPoint2D* run = pts + start;
        start += n;
        if (!AllFinite(run, n))
            return nullptr;
        std::vector<CPoint2D> r;
        for (long i = 0; i < n; ++i) {
            if (r.empty() || r.back().x != run[i].x || r.back().y != run[i].y)
                r.push_back(run[i]);
        }
        if (r.size() < 2)
            continue;
        GEOSCoordSequence* seq = MakeSeq(r.data(), r.size());
        GEOSGeometry* line = seq ? GEOSGeom_createLineString_r(Geos(), seq) : nullptr;
        if (!line)
            return nullptr;
        lines.emplace_back(line);
    }
    return Collection(GEOS_MULTILINESTRING, lines);
}

namespace {

// The rings of a region ready for GEOS (CleanRing), those without area
// passed over. False when a coordinate is not finite.
bool CleanRings(const CPoint2D* pts, const long* counts, long nParts, std::vector<std::vector<CPoint2D>>& rings)
{
    rings.clear();
    long start = 0;
    for (long k = 0; k < nParts; ++k) {
        const long n = counts[k];
        if (!AllFinite(pts + start, n))
            return false;
        std::vector<CPoint2D> r = CleanRing(pts + start, n);
        start += n;
        if (!r.empty())
            rings.push_back(std::move(r));
    }
    return true;
}

// The fast path: rings that neither cross nor run along one another, and
// touch (at shared vertices) at most so that every polygon's interior
// stays in one piece, nest into shells and holes by how many other rings
// enclose them (one plane sweep, so that thousands of nested rings cost no
// more than the sort of their points). Such rings make a valid
// multi-polygon as they are, so GEOS need not check it (its check is
// quadratic in the number of nested polygons).
bool NestForArea(const std::vector<std::vector<CPoint2D>>& rings, std::vector<int>& depth, std::vector<long>& parent)
{
    std::vector<std::vector<int>> touches;
    return NestRings(rings, depth, parent, &touches) && TouchesKeepInteriorsWhole(depth, parent, touches);
}

// The holes of each shell of a nesting, in ring order.
std::vector<std::vector<size_t>> HolesOf(const std::vector<int>& depth, const std::vector<long>& parent)
{
    std::vector<std::vector<size_t>> holes(depth.size());
    for (size_t j = 0; j < depth.size(); ++j) {
        if (depth[j] % 2 != 0)
            holes[static_cast<size_t>(parent[j])].push_back(j);
    }
    return holes;
}

// The area of a closed ring as GEOS takes it (the shoelace sum relative to
// the first point's x, as a magnitude), so that areas taken here and by
// GEOS agree to the last bit.
double RingArea(const std::vector<CPoint2D>& r)
{
    const size_t n = r.size();
    if (n < 3)
        return 0.0;
    const double x0 = r[0].x;
    double sum = 0.0;
    for (size_t i = 1; i + 1 < n; ++i)
        sum += (r[i].x - x0) * (r[i - 1].y - r[i + 1].y);
    return std::fabs(sum / 2.0);
}

}  // namespace

GeosGeom GeosArea(const CPoint2D* pts, const long* counts, long nParts)
{
    std::vector<std::vector<CPoint2D>> rings;
    if (!CleanRings(pts, counts, nParts, rings))
        return nullptr;
    std::vector<GeosGeom> none;
    if (rings.empty())
        return Collection(GEOS_MULTIPOLYGON, none);

    const size_t n = rings.size();
    std::vector<int> depth;
    std::vector<long> parent;
    if (NestForArea(rings, depth, parent)) {
        const std::vector<std::vector<size_t>> holes = HolesOf(depth, parent);
        std::vector<GeosGeom> polys;
        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i) {
            if (depth[i] % 2 != 0)
                continue;
            std::vector<const std::vector<CPoint2D>*> inner;
            for (size_t j : holes[i])
                inner.push_back(&rings[j]);
            polys.push_back(Polygon(rings[i], inner));
            ok = polys.back() != nullptr;
        }
        if (ok)
            return Collection(GEOS_MULTIPOLYGON, polys);
    }

    // General case: the area of each ring on its own (a self-crossing ring
    // repaired into its lobes), combined by symmetric difference, so that
    // a point counts once for every ring that encloses it.
    std::vector<GeosGeom> areas;
    for (const auto& r : rings) {
        GeosGeom raw = Polygon(r, {});
        if (!raw)
            return nullptr;
        GeosGeom one = GEOSisValid_r(Geos(), raw.get()) == 1 ? std::move(raw) : RingLobes(r);
        if (!one)
            return nullptr;
        areas.push_back(std::move(one));
    }
    // Pairwise, so that operands stay of similar size.
    while (areas.size() > 1) {
        std::vector<GeosGeom> next;
        for (size_t i = 0; i + 1 < areas.size(); i += 2) {
            next.push_back(Overlay(OverlayOp::SymDifference, areas[i].get(), areas[i + 1].get()));
            if (!next.back())
                return nullptr;
        }
        if (areas.size() % 2 == 1)
            next.push_back(std::move(areas.back()));
        areas = std::move(next);
    }
    return PolygonalPart(std::move(areas.front()));
}

bool EvenOddArea(const CPoint2D* pts, const long* counts, long nParts, double& area)
{
    std::vector<std::vector<CPoint2D>> rings;
    if (!CleanRings(pts, counts, nParts, rings))
        return false;
    area = 0.0;
    if (rings.empty())
        return true;
    std::vector<int> depth;
    std::vector<long> parent;
    if (!NestForArea(rings, depth, parent))
        return false;
    // Polygon by polygon, each shell less its holes, in the order GeosArea
    // builds them.
    const std::vector<std::vector<size_t>> holes = HolesOf(depth, parent);
    for (size_t i = 0; i < rings.size(); ++i) {
        if (depth[i] % 2 != 0)
            continue;
        double a = 0.0;
        a += RingArea(rings[i]);
        for (size_t j : holes[i])
            a -= RingArea(rings[j]);
        area += a;
    }
    return true;
}

const GEOSGeometry* RegionArea(const CGeoRegion& region) { return RegionGeos::Area(region); }

GeosGeom RegionAreaCopy(const CGeoRegion& region)
{
    if (const GEOSGeometry* kept = RegionGeos::Kept(region))
        return GeosGeom(RegionGeos::Copy(kept));
    return GeosArea(region.GetPoints(), region.GetPolyCounts(), region.GetSubCount());
}

const GEOSGeometry* RegionGeos::Kept(const CGeoRegion& region) { return region.m_pGeos; }

void RegionGeos::Keep(const CGeoRegion& region, GeosGeom area)
{
    // GEOS's set operations give valid polygons, whose rings normally take
    // the fast path of GeosArea unchanged: then the area is what converting
    // the rings would give, polygon for polygon and ring for ring. Rings
    // that would take another path (or lose points on the way) are left to
    // be converted when needed, so that the result stays the same.
    GeosGeom polygons = PolygonalPart(std::move(area));
    if (!polygons || region.IsEmpty())
        return;
    const long nParts = region.GetSubCount();
    std::vector<std::vector<CPoint2D>> rings;
    if (!CleanRings(region.GetPoints(), region.GetPolyCounts(), nParts, rings) ||
        rings.size() != static_cast<size_t>(nParts))
        return;
    for (long k = 0; k < nParts; ++k) {
        if (static_cast<long>(rings[static_cast<size_t>(k)].size()) != region.GetPolyCounts()[k])
            return;
    }
    std::vector<int> depth;
    std::vector<long> parent;
    if (!NestForArea(rings, depth, parent))
        return;
    const long shells = static_cast<long>(std::count_if(depth.begin(), depth.end(), [](int d) { return d % 2 == 0; }));
    if (shells != GEOSGetNumGeometries_r(Geos(), polygons.get()) ||
        region.GetPointCount() != GEOSGetNumCoordinates_r(Geos(), polygons.get()))
        return;
    if (region.m_pGeos)
        Free(region.m_pGeos);
    region.m_pGeos = polygons.release();
}

const GEOSGeometry* RegionGeos::Area(const CGeoRegion& region)
{
    if (!region.m_pGeos) {
        GeosGeom g = GeosArea(region.GetPoints(), region.GetPolyCounts(), region.GetSubCount());
        region.m_pGeos = g.release();
    }
    return region.m_pGeos;
}

GEOSGeometry* RegionGeos::Copy(const GEOSGeometry* g) { return g ? GEOSGeom_clone_r(Geos(), g) : nullptr; }

void RegionGeos::Free(GEOSGeometry* g)
{
    // Never finished: a region may be freed after its thread's context (a
    // static region at exit, for instance).
    static const GEOSContextHandle_t process = [] {
        GEOSContextHandle_t h = GEOS_init_r();
        GEOSContext_setErrorMessageHandler_r(h, IgnoreMessage, nullptr);
        GEOSContext_setNoticeMessageHandler_r(h, IgnoreMessage, nullptr);
        return h;
    }();
    if (g)
        GEOSGeom_destroy_r(process, g);
}

GeosGeom GeosRect(double left, double bottom, double right, double top)
{
    GEOSGeometry* g = GEOSGeom_createRectangle_r(Geos(), left, bottom, right, top);
    return GeosGeom(g);
}

GeosGeom GeosOf(const CElemGeometry& geometry)
{
    switch (geometry.GetType()) {
    case CTvElement::GeoPoint: {
        const auto& p = static_cast<const CGeoPoint&>(geometry);
        if (p.IsEmpty())
            return GeosGeom(GEOSGeom_createEmptyPoint_r(Geos()));
        return GeosPoint(p.GetPoint2D());
    }
    case CTvElement::GeoPointZ: {
        const auto& p = static_cast<const CGeoPointZ&>(geometry);
        if (p.IsEmpty())
            return GeosGeom(GEOSGeom_createEmptyPoint_r(Geos()));
        return GeosPoint(p.GetPoint2D());
    }
    case CTvElement::GeoText: {
        const auto& t = static_cast<const CGeoText&>(geometry);
        std::vector<GeosGeom> pts;
        for (long i = 0; i < t.GetSubTextCount(); ++i) {
            CPoint2D p;
            long v = 0;
            CString s;
            if (t.GetSubText(i, p, v, s)) {
                pts.push_back(GeosPoint(p));
                if (!pts.back())
                    return nullptr;
            }
        }
        return Collection(GEOS_MULTIPOINT, pts);
    }
    case CTvElement::GeoLine: {
        const auto& l = static_cast<const CGeoLine&>(geometry);
        return GeosLines(l.GetPoints(), l.GetPolyCounts(), l.GetSubCount());
    }
    case CTvElement::GeoRegion: {
        const GEOSGeometry* area = RegionArea(static_cast<const CGeoRegion&>(geometry));
        return GeosGeom(area ? GEOSGeom_clone_r(Geos(), area) : nullptr);
    }
    case CTvElement::GeoCompound: {
        const auto& c = static_cast<const CGeoCompound&>(geometry);
        std::vector<GeosGeom> parts;
        for (long i = 0; i < c.GetElementCount(); ++i) {
            const CElemGeometry* e = c.GetElement(i);
            if (!e)
                continue;
            parts.push_back(GeosOf(*e));
            if (!parts.back())
                return nullptr;
        }
        return Collection(GEOS_GEOMETRYCOLLECTION, parts);
    }
    default:
        break;
    }
    // Measured lines and curves go through their plain forms.
    if (geometry.GetDimension() == 1) {
        CGeoLine line;
        if (!geometry.ConvertToLine(line))
            return nullptr;
        return GeosOf(line);
    }
    if (geometry.GetDimension() == 2) {
        CGeoRegion region;
        if (!geometry.ConvertToRegion(region))
            return nullptr;
        return GeosOf(region);
    }
    return nullptr;
}

GeosRef GeosRefOf(const CElemGeometry& geometry)
{
    if (geometry.GetType() == CTvElement::GeoRegion)
        return GeosRef(RegionArea(static_cast<const CGeoRegion&>(geometry)));
    return GeosRef(GeosOf(geometry));
}

namespace {

void CollectAreaRuns(const GEOSGeometry* g, PartRuns& out, bool& ok)
{
    const int type = GEOSGeomTypeId_r(Geos(), g);
    if (type == GEOS_POLYGON) {
        if (GEOSisEmpty_r(Geos(), g))
            return;
        std::vector<CPoint2D> r;
        const GEOSGeometry* shell = GEOSGetExteriorRing_r(Geos(), g);
        if (!ReadSeq(GEOSGeom_getCoordSeq_r(Geos(), shell), r)) {
            ok = false;
            return;
        }
        out.points.insert(out.points.end(), r.begin(), r.end());
        out.counts.push_back(static_cast<long>(r.size()));
        const int holes = GEOSGetNumInteriorRings_r(Geos(), g);
        for (int i = 0; i < holes; ++i) {
            if (!ReadSeq(GEOSGeom_getCoordSeq_r(Geos(), GEOSGetInteriorRingN_r(Geos(), g, i)), r)) {
                ok = false;
                return;
            }
            out.points.insert(out.points.end(), r.begin(), r.end());
            out.counts.push_back(static_cast<long>(r.size()));
        }
        return;
    }
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = GEOSGetNumGeometries_r(Geos(), g);
        for (int i = 0; i < n && ok; ++i)
            CollectAreaRuns(GEOSGetGeometryN_r(Geos(), g, i), out, ok);
    }
}

void CollectLineRuns(const GEOSGeometry* g, PartRuns& out, bool& ok)
{
    const int type = GEOSGeomTypeId_r(Geos(), g);
    if (type == GEOS_LINESTRING || type == GEOS_LINEARRING) {
        std::vector<CPoint2D> r;
        if (!ReadSeq(GEOSGeom_getCoordSeq_r(Geos(), g), r)) {
            ok = false;
            return;
        }
        if (r.size() >= 2 && RunLength(r.data(), static_cast<long>(r.size())) > 0.0) {
            out.points.insert(out.points.end(), r.begin(), r.end());
            out.counts.push_back(static_cast<long>(r.size()));
        }
        return;
    }
    if (type == GEOS_MULTILINESTRING || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = GEOSGetNumGeometries_r(Geos(), g);
        for (int i = 0; i < n && ok; ++i)
            CollectLineRuns(GEOSGetGeometryN_r(Geos(), g, i), out, ok);
    }
}

// Where p lies along a line given as parts: the length up to the nearest
// point of the line (the earliest of equally near ones), gaps not counted.
double PositionAlong(const CPoint2D& p, const CPoint2D* ref, const long* counts, long nParts)
{
    double best = HUGE_VAL, at = 0.0, acc = 0.0;
    long start = 0;
    for (long k = 0; k < nParts; ++k) {
        const CPoint2D* run = ref + start;
        start += counts[k];
        for (long i = 1; i < counts[k]; ++i) {
            double t = 0.0;
            const double d = DistToSegment(p, run[i - 1], run[i], &t);
            const double seg = Dist(run[i - 1], run[i]);
            if (d < best - 1e-12) {
                best = d;
                at = acc + t * seg;
            }
            acc += seg;
        }
    }
    return at;
}

}  // namespace

bool AreaRuns(const GEOSGeometry* g, PartRuns& out)
{
    out = PartRuns();
    if (!g)
        return false;
    bool ok = true;
    CollectAreaRuns(g, out, ok);
    if (!ok)
        out = PartRuns();
    return !out.empty();
}

bool LineRuns(const GEOSGeometry* g, PartRuns& out)
{
    out = PartRuns();
    if (!g)
        return false;
    bool ok = true;
    CollectLineRuns(g, out, ok);
    if (!ok)
        out = PartRuns();
    return !out.empty();
}

void MergeAlong(PartRuns& lines, const CPoint2D* ref, const long* refCounts, long nRefParts)
{
    struct Run {
        double pos;
        std::vector<CPoint2D> pts;
    };
    std::vector<Run> runs;
    long start = 0;
    for (long c : lines.counts) {
        Run r;
        r.pts.assign(lines.points.begin() + start, lines.points.begin() + start + c);
        start += c;
        r.pos = PositionAlong(r.pts.front(), ref, refCounts, nRefParts);
        runs.push_back(std::move(r));
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.pos < b.pos; });
    PartRuns out;
    for (const Run& r : runs) {
        if (!out.counts.empty() && out.points.back() == r.pts.front()) {
            out.points.insert(out.points.end(), r.pts.begin() + 1, r.pts.end());
            out.counts.back() += static_cast<long>(r.pts.size()) - 1;
        } else {
            out.points.insert(out.points.end(), r.pts.begin(), r.pts.end());
            out.counts.push_back(static_cast<long>(r.pts.size()));
        }
    }
    lines = std::move(out);
}

GeosGeom Overlay(OverlayOp op, const GEOSGeometry* a, const GEOSGeometry* b)
{
    if (!a || !b)
        return nullptr;
    GEOSContextHandle_t h = Geos();
    auto run = [&](double grid) -> GEOSGeometry* {
        switch (op) {
        case OverlayOp::Intersection:
            return grid > 0 ? GEOSIntersectionPrec_r(h, a, b, grid) : GEOSIntersection_r(h, a, b);
        case OverlayOp::Difference:
            return grid > 0 ? GEOSDifferencePrec_r(h, a, b, grid) : GEOSDifference_r(h, a, b);
        case OverlayOp::Union:
            return grid > 0 ? GEOSUnionPrec_r(h, a, b, grid) : GEOSUnion_r(h, a, b);
        case OverlayOp::SymDifference:
            return grid > 0 ? GEOSSymDifferencePrec_r(h, a, b, grid) : GEOSSymDifference_r(h, a, b);
        }
        return nullptr;
    };
    if (GEOSGeometry* g = run(0.0))
        return GeosGeom(g);
    // A grid a billion times finer than the operands' extent.
    double extent = 0.0;
    for (const GEOSGeometry* g : {a, b}) {
        double xmin, ymin, xmax, ymax;
        if (!GEOSisEmpty_r(h, g) && GEOSGeom_getExtent_r(h, g, &xmin, &ymin, &xmax, &ymax))
            extent = std::max({extent, std::fabs(xmin), std::fabs(ymin), std::fabs(xmax), std::fabs(ymax)});
    }
    if (!(extent > 0.0))
        return nullptr;
    return GeosGeom(run(extent * 1e-9));
}

GeosGeom UnionAll(std::vector<GeosGeom>& parts)
{
    GeosGeom all = Collection(GEOS_GEOMETRYCOLLECTION, parts);
    if (!all)
        return nullptr;
    GEOSContextHandle_t h = Geos();
    if (GEOSGeometry* g = GEOSUnaryUnion_r(h, all.get()))
        return GeosGeom(g);
    double xmin, ymin, xmax, ymax;
    if (GEOSisEmpty_r(h, all.get()) || !GEOSGeom_getExtent_r(h, all.get(), &xmin, &ymin, &xmax, &ymax))
        return nullptr;
    const double extent = std::max({std::fabs(xmin), std::fabs(ymin), std::fabs(xmax), std::fabs(ymax)});
    if (!(extent > 0.0))
        return nullptr;
    return GeosGeom(GEOSUnaryUnionPrec_r(h, all.get(), extent * 1e-9));
}

bool IsEmpty(const GEOSGeometry* g)
{
    return !g || GEOSisEmpty_r(Geos(), g) != 0;
}

double Area(const GEOSGeometry* g)
{
    double a = 0.0;
    if (!g || !GEOSArea_r(Geos(), g, &a))
        return 0.0;
    return a;
}

}  // namespace tv
