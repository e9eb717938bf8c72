// How closed rings nest, found by one plane sweep. Private to the geometry
// library.
#pragma once

#include "tvbase/Point2D.h"

#include <vector>

namespace tv {

// For rings that neither cross nor touch (themselves or one another):
// depth[i] is the number of rings that enclose ring i and parent[i] the
// innermost of them (-1 at depth 0). Each ring is closed (its last point
// repeats its first), has at least three distinct points and no repeated
// consecutive point.
//
// The sweep runs bottom to top over every vertex in O(n log n) for n edges
// in all, keeping the edges that cross the sweep line in left-to-right
// order. It answers false (leaving depth and parent unspecified) as soon as
// two edges meet anywhere but at the shared end of two consecutive edges of
// one ring, or a vertex is visited twice; callers then take the general
// path.
//
// With pTouches, rings may also touch one another where they share a
// vertex, as long as neither crosses the other there (their edges around
// the vertex do not interleave) and no edge runs along another: each such
// vertex adds to *pTouches the rings through it. A ring that passes twice
// through one point still answers false.
bool NestRings(const std::vector<std::vector<CPoint2D>>& rings, std::vector<int>& depth, std::vector<long>& parent,
               std::vector<std::vector<int>>* pTouches = nullptr);

// Whether the shells and holes that the nesting makes (a ring at even depth
// is a shell, one at odd depth a hole of its parent) keep every polygon's
// interior in one piece where rings touch: false when the rings of one
// polygon touch in a cycle (a hole touching its shell twice, two holes
// touching each other and the shell, ...), which cuts off a piece.
bool TouchesKeepInteriorsWhole(const std::vector<int>& depth, const std::vector<long>& parent,
                               const std::vector<std::vector<int>>& touches);

}  // namespace tv
