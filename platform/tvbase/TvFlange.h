// The outline of a point set.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/Point2Ds.h"

class CTvFlange {
public:
    CTvFlange() = delete;

    // Fills ring with the convex hull of points as a closed ring: its corners
    // counter-clockwise (y up), starting at the point with the smallest x (the
    // smallest y among those), and the first corner repeated at the end. The
    // corners are copies of input points; points that lie within TV_TOLERANCE
    // of the hull's edges are not corners. TRUE when the ring encloses an area.
    //
    // Degenerate sets still give their outline, with FALSE:
    // - no points: an empty ring;
    // - one distinct point (duplicates included): that point twice;
    // - distinct points all on one line: its two extreme points a, b as the
    //   ring a, b, a.
    // So a degenerate ring has at most three points and an areal one at least
    // four. ring may be the same object as points.
    static BOOL PointsPackage(const CPoint2Ds& points, CPoint2Ds& ring);
};
