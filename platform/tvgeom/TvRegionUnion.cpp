/*
 * Unites regions by copying each area into GEOS, running one union over the copies and writing the
 * resulting rings back.
 */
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
        areas.push_back(RegionAreaCopy(*r));
        if (!areas.back())
            return FALSE;
    }
    GeosGeom united = UnionAll(areas);
    if (!united)
        return FALSE;
    // out is written only from here on, once the inputs are copied and united, which is why it may
    // be one of them.
    PartRuns runs;
    if (!AreaRuns(united.get(), runs)) {
        out.Empty();
        return FALSE;
    }
    if (!out.MakePolyPolygon(runs.points.data(), runs.counts.data(), static_cast<long>(runs.counts.size())))
        return FALSE;
    RegionGeos::Keep(out, std::move(united));
    return out.IsEmpty() ? FALSE : TRUE;
}

}  // namespace tv
