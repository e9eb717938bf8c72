// The join of a route's sections into its line, shared by the route's own
// build (CGeoRoute::GetGeoLineM) and the route tools, which hand it lines
// they have read already. Internal to the library.
#pragma once

#include "afx/Collections.h"
#include "network/GeoRoute.h"
#include "tvbase/Point2D.h"

#include <map>
#include <memory>
#include <vector>

class CElemGeometry;
class CGeoLine;
class CGeoLineM;

namespace tv {
namespace route {

// The sections sorted by line and start, touching sections of one line that
// run with the line merged into one; order[i] is the place in the route of
// the first section merged into sections[i].
struct MergedSections {
    std::vector<CGeoSection> sections;
    std::vector<long> order;
};
MergedSections MergeSections(const CArray<CGeoSection, CGeoSection&>& sections);

// The lines of a route by ID.
using LineMap = std::map<long, std::unique_ptr<CGeoLine>>;

// A geometry of a line record as a plain line (null for other kinds, and
// for lines of fewer than two points).
std::unique_ptr<CGeoLine> AsLine(std::unique_ptr<CElemGeometry> geo);

// The point at a percent position along the line (its parts in stored
// order), and in *pVertex the index of the vertex that starts the segment
// holding it; (-9999, -9999) with the index untouched for a null line, a
// line of fewer than two points or a position outside 0 to 100.
CPoint2D PointAtPos(const CGeoLine* pLine, double dPos, long* pVertex);

// One piece per merged section whose line is in the map, joined in route
// order into the line (all measures -9999). FALSE, with the line untouched,
// when no piece could be made.
BOOL JoinPieces(const MergedSections& merged, const LineMap& lines, CGeoLineM& line);

}  // namespace route
}  // namespace tv
