// The erase workers: what of the source lies outside every region of the
// erase operand, written with the source's values only. The entry runs them
// in clip mode, so the result carries the source's non-system fields under
// their own names.
#include "overlay/TvOverlayAnalyst.h"

#include "overlay/TvOverlayRun.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoRegion.h"
#include "vector/DatasetVector.h"

using tv::OverlayContext;
using tv::RegionCandidate;
using tv::RegionSource;

namespace {

// The job of every erase worker: the own dialog only (titled "erase"), all
// source records, the source's object count as the total, no region values.
tv::OverlayJob EraseJob(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, BOOL bShowProgress,
                        std::function<int(tv::OverlaySchema&)> buildSchema, bool bMayCache)
{
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, nullptr, bShowProgress, 13137, std::move(buildSchema));
    job.bMayCache = bMayCache;
    return job;
}

}  // namespace

int CTvOverlayAnalyst::ErasePoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Point}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions, s.regionPositions);
    };
    const tv::OverlayJob job = EraseJob(pSrc, pRegion, pDest, m_bShowProgress, schema, true);
    // The query square's half side, taken once per call (when the first
    // point needs it).
    double dSearch = 0.0;
    bool bSearchTaken = false;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoPoint)
            return true;
        CPoint2D p;
        static_cast<CGeoPoint*>(pFeature)->GetPoint(p);
        CRect2D rc;
        if (!ctx.regions.IsCached()) {
            if (!bSearchTaken) {
                dSearch = tv::SearchTolerance(ctx.pSrc);
                bSearchTaken = true;
            }
            rc = tv::PointSquare(p, dSearch);
        }
        bool bInside = false;
        const RegionSource::Walk walk = ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            bInside = c.rcBounds.PtInRect(p) && c.pRegion->PtInRegion(p, 1);
            return !bInside;
        });
        return bInside || walk == RegionSource::NoCursor || ctx.writer.Write(pFeature, nullptr);
    });
}

int CTvOverlayAnalyst::EraseLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Line, CElemDatasetInfo::Network}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions, s.regionPositions);
    };
    const tv::OverlayJob job = EraseJob(pSrc, pRegion, pDest, m_bShowProgress, schema, false);
    const double dTolerance = m_dTolerance;
    CGeoLine converted;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        CGeoLine* pLine = tv::AsLine(pFeature, converted);
        if (!pLine)
            return true;
        CGeoLine& rest = *pLine;  // cut in place
        const CRect2D rcQuery = rest.GetBounds();
        CRect2D rc = rcQuery;
        const RegionSource::Walk walk = ctx.regions.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
            if (rc.IsIntersect(c.rcBounds) && rest.ClipWithRegion(*c.pRegion, rest, 0, dTolerance))
                rc = rest.GetBounds();
            return rest.GetLength() > 0.0;
        });
        // A failed candidate query writes nothing: the run ends on it.
        if (walk == RegionSource::NoCursor)
            return true;
        return !(rest.GetLength() > 0.0) || ctx.writer.Write(&rest, nullptr);
    });
}

int CTvOverlayAnalyst::EraseLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions, s.regionPositions);
    };
    const tv::OverlayJob job = EraseJob(pSrc, pRegion, pDest, m_bShowProgress, schema, false);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM)
            return true;
        CGeoLineM& rest = *static_cast<CGeoLineM*>(pFeature);  // cut in place
        const CRect2D rcQuery = rest.GetBounds();
        CRect2D rc = rcQuery;
        const RegionSource::Walk walk = ctx.regions.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
            if (rc.IsIntersect(c.rcBounds) && rest.ClipWithRegion(*c.pRegion, rest, 0))
                rc = rest.GetBounds();
            return rest.GetLength() > 0.0;
        });
        // A failed candidate query writes nothing: the run ends on it.
        if (walk == RegionSource::Walked && rest.GetLength() > 0.0)
            return ctx.writer.Write(&rest, nullptr);
        return true;
    });
}

int CTvOverlayAnalyst::EraseRegions(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Region}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions, s.regionPositions);
    };
    const tv::OverlayJob job = EraseJob(pSrc, pRegion, pDest, m_bShowProgress, schema, true);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoRegion)
            return true;
        // Cut in place: a cut the geometry library cannot make leaves the
        // remainder as it was, so a failure loses nothing of the feature.
        CGeoRegion& rest = *static_cast<CGeoRegion*>(pFeature);
        const CRect2D rcQuery = rest.GetBounds();
        CRect2D rc = rcQuery;
        const RegionSource::Walk walk = ctx.regions.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
            if (!rc.IsIntersect(c.rcBounds))
                return true;
            rest.IntersectRegion(rest, *c.pRegion, 0);
            if (!rest.IsValid())
                return false;
            rc = rest.GetBounds();
            return true;
        });
        if (walk == RegionSource::NoCursor || !rest.IsValid())
            return true;
        // Queried per feature, a remainder thinner than 1e-10 (area over
        // perimeter) is a sliver of the cuts and is dropped.
        if (!ctx.regions.IsCached() && !(rest.GetArea() / rest.GetPerimeter() > 1e-10))
            return true;
        return ctx.writer.Write(&rest, nullptr);
    });
}

