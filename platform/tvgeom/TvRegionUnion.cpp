#include "tvgeom/TvRegionUnion.h"

#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeosBridge.h"

namespace tv {

BOOL UnionRegions(const std::vector<const CGeoRegion*>& regions, CGeoRegion& out)
{
    std::vector<GeosGeom> areas;
    areas.reserve(regions.size());
    for (const CGeoRegion* r : regions) {
        if (!r)
            return FALSE;
        areas.push_back(GeosArea(r->GetPoints(), r->GetPolyCounts(), r->GetSubCount()));
        if (!areas.back())
            return FALSE;
    }
    GeosGeom united = UnionAll(areas);
    if (!united)
        return FALSE;
    PartRuns runs;
    const bool left = AreaRuns(united.get(), runs);
    CGeoRegion made(out);
    made.Empty();
    if (left && !made.MakePolyPolygon(runs.points.data(), runs.counts.data(), static_cast<long>(runs.counts.size())))
        return FALSE;
    made.SetID(out.GetID());
    out = made;
    return left && !out.IsEmpty() ? TRUE : FALSE;
}

}  // namespace tv
