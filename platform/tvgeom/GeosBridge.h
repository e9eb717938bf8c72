// The bridge between the geometry kinds and the GEOS C API. Private to the
// geometry library: only .cpp files include it.
//
// Every call goes through the reentrant (_r) functions on a context that
// belongs to the calling thread. GEOS reports its errors by results (null,
// 2, -1); the bridge turns them into null or false, so no exception ever
// leaves the library.
#pragma once

#include "tvbase/Point2D.h"

#include <geos_c.h>

#include <memory>
#include <vector>

class CElemGeometry;
class CGeoRegion;

namespace tv {

// The calling thread's GEOS context.
GEOSContextHandle_t Geos();


struct GeosDeleter {
    void operator()(GEOSGeometry* g) const noexcept;
};
using GeosGeom = std::unique_ptr<GEOSGeometry, GeosDeleter>;

// What CGeoRegion keeps of GEOS: its area, made on first use, copied and
// freed with the region (through a context that lasts as long as the
// process, since a region may outlive the thread's context).
struct RegionGeos {
    static const GEOSGeometry* Area(const CGeoRegion& region);
    static const GEOSGeometry* Kept(const CGeoRegion& region);
    // Hands a region that was just given the rings of an area made by a set
    // operation that area (its polygons), so that it is not converted back.
    static void Keep(const CGeoRegion& region, GeosGeom area);
    static GEOSGeometry* Copy(const GEOSGeometry* g);
    static void Free(GEOSGeometry* g);
};

// Point runs split into parts, as the geometry kinds keep them.
struct PartRuns {
    std::vector<CPoint2D> points;
    std::vector<long> counts;
    bool empty() const { return counts.empty(); }
};

GeosGeom GeosPoint(const CPoint2D& p);
// A multi-line of the runs that have at least two distinct points. Null
// when a coordinate is not finite.
GeosGeom GeosLines(const CPoint2D* pts, const long* counts, long nParts);
// The even-odd area of a set of rings as a valid multi-polygon: a point is
// inside when an odd number of rings enclose it. Rings of fewer than three
// distinct points or of no area are passed over. Null when a coordinate is
// not finite or the area cannot be built.
GeosGeom GeosArea(const CPoint2D* pts, const long* counts, long nParts);
// The even-odd area of a set of rings as GeosArea measures it (GEOS's own
// ring areas, summed the same way), without building it, where the rings
// allow: false when they cross, so that the area needs GeosArea.
bool EvenOddArea(const CPoint2D* pts, const long* counts, long nParts, double& area);

// A region's area as GeosArea makes it of its rings, made the first time
// it is asked for and kept by the region until its points change.
// Borrowed: valid while the region lives unchanged (a non-const call on it
// may drop it). Null when it cannot be built.
const GEOSGeometry* RegionArea(const CGeoRegion& region);
// An owned copy of it: the one the region keeps, copied, or else made
// afresh (and not kept).
GeosGeom RegionAreaCopy(const CGeoRegion& region);

// A geometry for GEOS, either borrowed (a region's kept area) or owned.
class GeosRef {
public:
    GeosRef() = default;
    explicit GeosRef(const GEOSGeometry* borrowed) : m_p(borrowed) {}
    explicit GeosRef(GeosGeom owned) : m_p(owned.get()), m_owned(std::move(owned)) {}
    const GEOSGeometry* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset()
    {
        m_p = nullptr;
        m_owned.reset();
    }

private:
    const GEOSGeometry* m_p = nullptr;
    GeosGeom m_owned;
};

// A geometry of any kind: points, texts (their anchors), lines, measured
// lines, regions, curves (sampled) and compounds (a collection of their
// elements). Null when it cannot be converted.
GeosGeom GeosOf(const CElemGeometry& geometry);
// The same, a region's kept area borrowed rather than copied.
GeosRef GeosRefOf(const CElemGeometry& geometry);
// A rectangle as a polygon.
GeosGeom GeosRect(double left, double bottom, double right, double top);

// The rings of the polygons of g (each shell followed by its holes); other
// components are passed over. False when g holds no polygon.
bool AreaRuns(const GEOSGeometry* g, PartRuns& out);
// The lines of g; other components are passed over. False when g holds no
// line of positive length.
bool LineRuns(const GEOSGeometry* g, PartRuns& out);
// Orders line pieces by where they start along the reference line (given as
// parts) and joins the pieces that continue one another.
void MergeAlong(PartRuns& lines, const CPoint2D* ref, const long* refCounts, long nRefParts);

// Overlay of two geometries. When the floating overlay fails on a robustness
// problem, it is retried on a fine precision grid. Null when both fail.
enum class OverlayOp { Intersection, Difference, Union, SymDifference };
GeosGeom Overlay(OverlayOp op, const GEOSGeometry* a, const GEOSGeometry* b);
// The union of the geometries (which it takes over), in one cascaded union;
// retried on a fine precision grid as Overlay is. Null when both fail.
GeosGeom UnionAll(std::vector<GeosGeom>& parts);

// The work of CGeoLine::ClipWithRegion on a line's runs: the part inside
// (bInside 1) or outside (0) the region, whose area is given already
// converted (area, as GeosArea makes it) and, for a tolerance, its outline
// (the area's boundary; null: made here). 1: runs are left in out; 0: none
// is left; -1: the overlay failed.
int ClipLineRuns(const CPoint2D* pts, const long* counts, long nParts, const CGeoRegion& region,
                 const GEOSGeometry* area, const GEOSGeometry* outline, int bInside, double dTolerance, PartRuns& out);

bool IsEmpty(const GEOSGeometry* g);
double Area(const GEOSGeometry* g);

}  // namespace tv
