// A region made ready for many tests against it: its area is converted and
// prepared for predicates once, so that relating many rectangles to one
// region costs the conversion once instead of once per rectangle.
//
// Internal to the library (not installed).
#pragma once

#include "tvbase/Rect2D.h"

#include <memory>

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

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tv
