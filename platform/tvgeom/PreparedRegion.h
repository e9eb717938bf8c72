// A region made ready for many tests and cuts against it: its area is
// converted and prepared for predicates once, so that relating many
// rectangles to one region, or cutting many lines and regions by it, costs
// the conversion once instead of once per feature. Every answer is the one
// the unprepared operation named beside it gives.
//
// Internal to the library (not installed).
#pragma once

#include "tvbase/Rect2D.h"

#include <memory>

class CGeoLine;
class CGeoRegion;

namespace tv {

class PreparedRegion {
public:
    // Borrows the region, which must outlive this object and stay unchanged.
    explicit PreparedRegion(const CGeoRegion& region);
    ~PreparedRegion();
    PreparedRegion(const PreparedRegion&) = delete;
    PreparedRegion& operator=(const PreparedRegion&) = delete;

    // The answer of CTvSpatialOperators::IsIntersectRegionWithRect for the
    // region and the rectangle, with part filled the same way.
    int RelationWithRect(const CRect2D& rect, CGeoRegion& part) const;
    // line.ClipWithRegion(region, out, bInside, dTolerance): the part of the
    // line inside (bInside 1) or outside (0) the region. out may be line.
    BOOL ClipLine(const CGeoLine& line, CGeoLine& out, int bInside, double dTolerance = 0.0) const;
    // The part of an area inside the region, as
    // out.IntersectRegion(region, area, 1) gives it (bInside 1), or outside
    // it, as out.IntersectRegion(area, region, 0) gives it (bInside 0). out
    // may be area.
    BOOL ClipRegion(const CGeoRegion& area, CGeoRegion& out, int bInside) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tv
