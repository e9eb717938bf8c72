// The union of many regions at once.
#pragma once

#include "afx/WinTypes.h"

#include <vector>

class CGeoRegion;

namespace tv {

// out becomes the union of the regions (out may be one of them), worked out
// in one cascaded union rather than pair by pair; it keeps its own ID. TRUE
// when an area is left; FALSE when nothing is left (out is then empty) or
// the union failed (out is then unchanged).
BOOL UnionRegions(const std::vector<const CGeoRegion*>& regions, CGeoRegion& out);

}  // namespace tv
