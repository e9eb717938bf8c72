// The intersect and identity workers: one record loop (TvOverlayRun) with a
// geometry step per kind of source.
#include "overlay/TvOverlayAnalyst.h"

#include "overlay/TvOverlayRun.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "vector/DatasetVector.h"

using tv::OverlayContext;
using tv::RegionCandidate;
using tv::RegionSource;

namespace {

const UINT kTitleIdentity = 13134;

// The intersect dialog's title: "clip" while a clip entry runs the
// intersection.
UINT IntersectTitle(BOOL bClipMode) { return bClipMode ? 13136 : 13133; }

}  // namespace

// ---------------------------------------------------------------------------
// Intersect
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::IntersectRegions(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                        int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Region}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, IntersectTitle(m_bClipMode), schema);
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = FALSE;
    job.bTotalFromCursor = true;
    CGeoRegion piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoRegion)
            return true;
        const CGeoRegion& f = *static_cast<CGeoRegion*>(pFeature);
        const CRect2D rc = f.GetBounds();
        bool ok = true;
        ctx.regions.ForEach(rc, FALSE, [&](const RegionCandidate& c) {
            if (!rc.IsIntersect(c.rcBounds))
                return true;
            if (piece.IntersectRegion(f, *c.pRegion, 1))
                ok = ctx.writer.Write(&piece, &c);
            return ok;
        });
        return ok;
    });
}

int CTvOverlayAnalyst::IntersectLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                      int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Line, CElemDatasetInfo::Network}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, IntersectTitle(m_bClipMode), schema);
    job.bEmptyBelowOne = true;
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = TRUE;
    const double dTolerance = m_dTolerance;
    CGeoLine piece, converted;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        const CGeoLine* pLine = tv::AsLine(pFeature, converted);
        if (!pLine)
            return true;
        const CGeoLine& f = *pLine;
        const CRect2D rc = f.GetBounds();
        double dUncovered = f.GetLength();
        bool ok = true;
        ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            if (!rc.IsIntersect(c.rcBounds) || !f.ClipWithRegion(*c.pRegion, piece, 1, dTolerance))
                return true;
            dUncovered -= piece.GetLength();
            ok = ctx.writer.Write(&piece, &c);
            return ok && dUncovered >= 1e-10;
        });
        return ok;
    });
}

int CTvOverlayAnalyst::IntersectLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                       int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, IntersectTitle(m_bClipMode), schema);
    job.bEmptyBelowOne = true;
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = TRUE;
    CGeoLineM piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM)
            return true;
        const CGeoLineM& f = *static_cast<CGeoLineM*>(pFeature);
        const CRect2D rc = f.GetBounds();
        bool ok = true;
        ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            if (rc.IsIntersect(c.rcBounds) && f.ClipWithRegion(*c.pRegion, piece, 1))
                ok = ctx.writer.Write(&piece, &c);
            return ok;
        });
        return ok;
    });
}

int CTvOverlayAnalyst::IntersectPoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                       int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Point}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, IntersectTitle(m_bClipMode), schema);
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = TRUE;
    const double dTolerance = m_dTolerance;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoPoint)
            return true;
        CPoint2D p;
        static_cast<CGeoPoint*>(pFeature)->GetPoint(p);
        const CRect2D rc = ctx.regions.IsCached() ? CRect2D() : tv::PointSquare(p, tv::SearchTolerance(ctx.pSrc));
        bool ok = true;
        ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            if (!c.rcBounds.PtInRect(p))
                return true;
            const CGeoRegion& r = *c.pRegion;
            if (!CTvOperator::PointInPolyPolygon(p, r.GetPoints(), r.GetPolyCounts(), r.GetSubCount(), c.rcBounds,
                                                 dTolerance))
                return true;
            ok = ctx.writer.Write(pFeature, &c);
            return false;  // a point takes the first region that holds it
        });
        return ok;
    });
}

int CTvOverlayAnalyst::IntersectCAD(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                    int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::CAD}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, IntersectTitle(m_bClipMode), schema);
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = FALSE;
    job.bTotalFromCursor = true;
    job.bMayCache = false;
    CGeoLine pieceLine;
    CGeoRegion pieceRegion;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        const CRect2D rc = pFeature->GetBounds();
        const int nDimension = pFeature->GetDimension();
        const CTvElement::Type nType = pFeature->GetType();
        bool ok = true;
        if (nDimension == 1) {
            CGeoLine converted;
            const CGeoLine* pLine = static_cast<const CGeoLine*>(pFeature);
            if (nType != CTvElement::GeoLine) {
                if (!pFeature->ConvertToLine(converted, 0))
                    return true;
                pLine = &converted;
            }
            ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
                if (pLine->ClipWithRegion(*c.pRegion, pieceLine, 1, 0.0))
                    ok = ctx.writer.Write(&pieceLine, &c);
                return ok;
            });
        } else if (nDimension == 2) {
            CGeoRegion converted;
            const CGeoRegion* pArea = static_cast<const CGeoRegion*>(pFeature);
            if (nType != CTvElement::GeoRegion) {
                if (!pFeature->ConvertToRegion(converted, 0))
                    return true;
                pArea = &converted;
            }
            ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
                if (pieceRegion.IntersectRegion(*pArea, *c.pRegion, 1))
                    ok = ctx.writer.Write(&pieceRegion, &c);
                return ok;
            });
        } else if (nType == CTvElement::GeoText || nType == CTvElement::GeoPoint) {
            const CPoint2D p = nType == CTvElement::GeoText ? static_cast<CGeoText*>(pFeature)->GetAnchorPoint()
                                                            : static_cast<CGeoPoint*>(pFeature)->GetPoint2D();
            ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
                if (!c.rcBounds.PtInRect(p) || !c.pRegion->PtInRegion(p, 1))
                    return true;
                ok = ctx.writer.Write(pFeature, &c);
                return false;
            });
        }
        return ok;
    });
}

// ---------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::IdentityRegions(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                       int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Region}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, kTitleIdentity, schema);
    CGeoRegion piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoRegion)
            return true;
        CGeoRegion& rest = *static_cast<CGeoRegion*>(pFeature);  // cut in place
        const CRect2D rcQuery = rest.GetBounds();
        CRect2D rc = rcQuery;
        bool ok = true;
        const RegionSource::Walk walk = ctx.regions.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
            if (!rc.IsIntersect(c.rcBounds) || !piece.IntersectRegion(rest, *c.pRegion, 1))
                return true;
            if (!(ok = ctx.writer.Write(&piece, &c)))
                return false;
            rest.IntersectRegion(rest, *c.pRegion, 0);
            rc = rest.GetBounds();
            return rest.IsValid() != FALSE;
        });
        if (!ok)
            return false;
        if (walk == RegionSource::NoCursor || rest.IsValid())
            return ctx.writer.Write(&rest, nullptr);
        return true;
    });
}

int CTvOverlayAnalyst::IdentityLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                     int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Line, CElemDatasetInfo::Network}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, kTitleIdentity, schema);
    const double dTolerance = m_dTolerance;
    CGeoLine piece, converted;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        CGeoLine* pLine = tv::AsLine(pFeature, converted);
        if (!pLine)
            return true;
        CGeoLine& rest = *pLine;  // cut in place
        const CRect2D rcQuery = rest.GetBounds();
        CRect2D rc = rcQuery;
        bool bPending = true;
        bool ok = true;
        const RegionSource::Walk walk = ctx.regions.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
            if (!rc.IsIntersect(c.rcBounds) || !rest.ClipWithRegion(*c.pRegion, piece, 1, dTolerance))
                return true;
            if (!(ok = ctx.writer.Write(&piece, &c)))
                return false;
            if (tv::NearZero(rest.GetLength() - piece.GetLength())) {
                bPending = false;  // the line lay wholly in this region
                return false;
            }
            rest.ClipWithRegion(*c.pRegion, rest, 0, dTolerance);
            rc = rest.GetBounds();
            return true;
        });
        if (!ok)
            return false;
        if (walk == RegionSource::NoCursor || (bPending && !tv::NearZero(rest.GetLength())))
            return ctx.writer.Write(&rest, nullptr);
        return true;
    });
}

int CTvOverlayAnalyst::IdentityLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                      int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, kTitleIdentity, schema);
    CGeoLineM piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM)
            return true;
        CGeoLineM& rest = *static_cast<CGeoLineM*>(pFeature);  // cut in place
        const CRect2D rcQuery = rest.GetBounds();
        CRect2D rc = rcQuery;
        bool ok = true;
        const RegionSource::Walk walk = ctx.regions.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
            if (!rc.IsIntersect(c.rcBounds) || !rest.ClipWithRegion(*c.pRegion, piece, 1))
                return true;
            if (!(ok = ctx.writer.Write(&piece, &c)))
                return false;
            rest.ClipWithRegion(*c.pRegion, rest, 0);
            rc = rest.GetBounds();
            return rest.GetLength() > 0.0;
        });
        if (!ok)
            return false;
        if (walk == RegionSource::NoCursor || rest.GetLength() > 0.0)
            return ctx.writer.Write(&rest, nullptr);
        return true;
    });
}

int CTvOverlayAnalyst::IdentityPoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                      int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Point}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, pRegion, pDest, bAllFields, s.infos, s.srcPositions, s.regionPositions);
    };
    tv::OverlayJob job = tv::MakeJob(pSrc, pRegion, pDest, pProgress, m_bShowProgress, kTitleIdentity, schema);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoPoint)
            return true;
        CPoint2D p;
        static_cast<CGeoPoint*>(pFeature)->GetPoint(p);
        const CRect2D rc = ctx.regions.IsCached() ? CRect2D() : tv::PointSquare(p, tv::SearchTolerance(ctx.pSrc));
        bool bHit = false;
        bool ok = true;
        ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            if (!c.rcBounds.PtInRect(p) || !c.pRegion->PtInRegion(p, 1))
                return true;
            bHit = true;
            ok = ctx.writer.Write(pFeature, &c);
            return false;  // a point takes the first region that holds it
        });
        if (bHit || !ok)
            return ok;
        return ctx.writer.Write(pFeature, nullptr);
    });
}
