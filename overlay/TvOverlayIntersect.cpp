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
#include "tvgeom/TvSpatialOperators.h"
#include "vector/DatasetVector.h"

#include <vector>

using tv::OverlayContext;
using tv::RegionCandidate;
using tv::RegionSource;

namespace {

// Overlays a source dataset with a region dataset, one worker per kind of source. Each worker
// turns down null or wrongly typed operands with 0, fills a job through OperandJob, and gives
// tv::RunOverlay a callback that handles one feature. The callback walks candidate regions through
// ctx.regions and writes results through ctx.writer; it returns true to skip a feature and passes
// a failed write back as false. Intersect keeps only what lies inside regions, while identity also
// keeps what no region covers. Geometries declared beside the job are captured by reference and
// reused from feature to feature.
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
    // The null tests come first, so IsType and OperandJob are never reached with a missing
    // dataset.
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Region}))
        return 0;
    tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, IntersectTitle(m_bClipMode));
    // Reads only source records within the regions' bounds. Nothing outside them can intersect, so
    // no result is lost; the identity workers do not set this, because they must also keep
    // features that meet no region.
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = FALSE;
    job.bTotalFromCursor = true;
    CGeoRegion piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        // Returning true skips a feature of another type without ending the run, since false
        // stands for a failed write.
        if (pFeature->GetType() != CTvElement::GeoRegion)
            return true;
        const CGeoRegion& f = *static_cast<CGeoRegion*>(pFeature);
        // The callback fills piece, the same object WritePieces is given to write. The last
        // argument 1 keeps the part inside the region; 0, as used by the identity workers, keeps
        // the part outside.
        return tv::WritePieces(ctx, f.GetBounds(), FALSE, &piece,
                               [&](const RegionCandidate& c) { return piece.IntersectRegion(f, *c.pRegion, 1); });
    });
}

int CTvOverlayAnalyst::IntersectLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                      int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Line, CElemDatasetInfo::Network}))
        return 0;
    tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, IntersectTitle(m_bClipMode));
    job.bEmptyBelowOne = true;
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = TRUE;
    const double dTolerance = m_dTolerance;
    // converted is the work space AsLine is given for a feature that is not already a plain line,
    // so it must outlive the callback's use of the returned pointer.
    CGeoLine piece, converted;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        const CGeoLine* pLine = tv::AsLine(pFeature, converted);
        if (!pLine)
            return true;
        const CGeoLine& f = *pLine;
        const CRect2D rc = f.GetBounds();
        // The search stops once the pieces found cover the line, but only
        // while every piece lies in its region's interior: a piece along a
        // region's outline also lies on the outline of the neighbour that
        // shares it, which must get it too, whatever the storage order.
        double dUncovered = f.GetLength();
        // Once set, this stays set for the rest of the feature and turns the early stop off.
        // Example: a line of length 10 along the border of two regions gives a first piece of 10,
        // which brings dUncovered to 0; the flag keeps the walk going, so the neighbour gets its
        // piece too.
        bool bOnOutline = false;
        bool ok = true;
        ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            // The cheap box test spares the clip for regions that cannot touch the line. Returning
            // true moves on to the next region.
            if (!rc.IsIntersect(c.rcBounds) || !f.ClipWithRegion(*c.pRegion, piece, 1, dTolerance))
                return true;
            if (!bOnOutline && CTvSpatialOperators::IsCommonLine(&piece, c.pRegion))
                bOnOutline = true;
            dUncovered -= piece.GetLength();
            // The walk's own return value only says whether to go on, so ok has to carry a failed
            // write out to the record loop.
            ok = ctx.writer.Write(&piece, &c);
            // For a line of length 10 inside two regions, pieces of 4 and 6 take dUncovered to 6
            // and then to 0, and the walk ends there. The small limit absorbs rounding left by the
            // subtractions.
            return ok && (bOnOutline || dUncovered >= 1e-10);
        });
        return ok;
    });
}

int CTvOverlayAnalyst::IntersectLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                       int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, IntersectTitle(m_bClipMode));
    job.bEmptyBelowOne = true;
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = TRUE;
    CGeoLineM piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM)
            return true;
        const CGeoLineM& f = *static_cast<CGeoLineM*>(pFeature);
        // No tolerance goes into this clip, unlike the one for plain lines, and the callback keeps
        // no count of covered length.
        return tv::WritePieces(ctx, f.GetBounds(), TRUE, &piece,
                               [&](const RegionCandidate& c) { return f.ClipWithRegion(*c.pRegion, piece, 1); });
    });
}

int CTvOverlayAnalyst::IntersectPoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                       int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Point}))
        return 0;
    tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, IntersectTitle(m_bClipMode));
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = TRUE;
    const double dTolerance = m_dTolerance;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoPoint)
            return true;
        CPoint2D p;
        static_cast<CGeoPoint*>(pFeature)->GetPoint(p);
        // A point has no extent, so an uncached query needs a small square around it: with a
        // tolerance of 0.1, the point (5, 5) searches from 4.9 to 5.1 on both axes. Cached regions
        // are walked without a query rectangle, hence the default one.
        const CRect2D rc = ctx.regions.IsCached() ? CRect2D() : tv::PointSquare(p, tv::SearchTolerance(ctx.pSrc));
        bool ok = true;
        ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            // The box test rejects most distant regions before the costlier polygon test runs,
            // which matters when the cached regions are walked without a query rectangle.
            if (!c.rcBounds.PtInRect(p))
                return true;
            const CGeoRegion& r = *c.pRegion;
            if (!CTvOperator::PointInPolyPolygon(p, r.GetPoints(), r.GetPolyCounts(), r.GetSubCount(), c.rcBounds,
                                                 dTolerance))
                return true;
            // The walk ends after this write whether it succeeds or not; only ok tells the two
            // cases apart.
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
    tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, IntersectTitle(m_bClipMode));
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = FALSE;
    job.bTotalFromCursor = true;
    // Regions are queried for each feature by its bounds instead of being held in a cache.
    job.bMayCache = false;
    std::vector<tv::CadElement> elements;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        // A compound is treated element by element, each as a whole
        // geometry of its kind would be: one record per piece and region.
        if (!tv::CadElements(pFeature, elements))
            return true;
        // Points and texts take the first region that holds them; once all
        // are placed and nothing else is to be cut, the walk stops.
        std::vector<bool> placed(elements.size(), false);
        // nOpen counts point-like elements still without a region. Two points and a None element
        // give nOpen 2 and bPointsOnly true, so the walk may end once both are placed; add a line
        // and every candidate has to be visited.
        size_t nOpen = 0;
        bool bPointsOnly = true;
        for (const tv::CadElement& e : elements) {
            nOpen += e.GetKind() == tv::CadElement::Point ? 1 : 0;
            bPointsOnly = bPointsOnly && e.GetKind() != tv::CadElement::Line && e.GetKind() != tv::CadElement::Region;
        }
        // With no line, region or point-like element there is nothing to write, so the region
        // query is spared.
        if (bPointsOnly && nOpen == 0)
            return true;
        bool ok = true;
        ctx.regions.ForEach(pFeature->GetBounds(), TRUE, [&](const RegionCandidate& c) {
            // Testing ok here ends the element loop after a failed write, because a break inside
            // the switch leaves only the switch.
            for (size_t i = 0; ok && i < elements.size(); ++i) {
                const tv::CadElement& e = elements[i];
                switch (e.GetKind()) {
                case tv::CadElement::Line: {
                    // A fresh piece for each element and region keeps one element's style from
                    // carrying over to the next. The style is set before the clip supplies the
                    // geometry.
                    CGeoLine piece;
                    e.StyleTo(piece);
                    if (e.AsLine().ClipWithRegion(*c.pRegion, piece, 1, 0.0))
                        ok = ctx.writer.Write(&piece, &c);
                    break;
                }
                case tv::CadElement::Region: {
                    CGeoRegion piece;
                    e.StyleTo(piece);
                    if (piece.IntersectRegion(e.AsRegion(), *c.pRegion, 1))
                        ok = ctx.writer.Write(&piece, &c);
                    break;
                }
                case tv::CadElement::Point:
                    // The tests run from cheapest to dearest. Checking placed first also ensures
                    // an element is written once and lowers nOpen once; a second decrement could
                    // wrap the unsigned count past zero.
                    if (placed[i] || !c.rcBounds.PtInRect(e.TestPoint()) || !c.pRegion->PtInRegion(e.TestPoint(), 1))
                        break;
                    placed[i] = true;
                    --nOpen;
                    // Points and texts are not cut: the whole element is written when its test
                    // point lies in the region.
                    ok = ctx.writer.Write(e.Geometry(), &c);
                    break;
                case tv::CadElement::None:
                    break;
                }
            }
            return ok && !(bPointsOnly && nOpen == 0);
        });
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
    // No source filter by region bounds is set, since a feature far from every region still
    // belongs in an identity result.
    const tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, kTitleIdentity);
    CGeoRegion piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoRegion)
            return true;
        CGeoRegion& rest = *static_cast<CGeoRegion*>(pFeature);  // cut in place
        // The three callbacks share rest: the first cuts the piece inside a region, the second
        // takes that region out of rest, the third tells whether anything is left. The piece must
        // be cut before rest shrinks. Where regions overlap, the shared area therefore goes to the
        // first one met, whereas IntersectRegions cuts the whole feature against each region.
        return tv::WriteIdentity(
            ctx, rest, &piece, [&](const RegionCandidate& c) { return piece.IntersectRegion(rest, *c.pRegion, 1); },
            [&](const RegionCandidate& c) {
                // rest is both input and output, so the next region sees only what earlier ones
                // left. An invalid result means nothing remains and ends the search.
                rest.IntersectRegion(rest, *c.pRegion, 0);
                return rest.IsValid() != FALSE;
            },
            [&] { return rest.IsValid() != FALSE; });
    });
}

int CTvOverlayAnalyst::IdentityLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                     int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Line, CElemDatasetInfo::Network}))
        return 0;
    const tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, kTitleIdentity);
    const double dTolerance = m_dTolerance;
    CGeoLine piece, converted;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        CGeoLine* pLine = tv::AsLine(pFeature, converted);
        if (!pLine)
            return true;
        CGeoLine& rest = *pLine;  // cut in place
        // Needed because a fully covered line is not cut down: rest keeps its length, so length
        // alone would wrongly report a remainder.
        bool bPending = true;
        return tv::WriteIdentity(
            ctx, rest, &piece,
            [&](const RegionCandidate& c) { return rest.ClipWithRegion(*c.pRegion, piece, 1, dTolerance) != FALSE; },
            [&](const RegionCandidate& c) {
                // Relies on piece still holding the cut for this same region. With rest 10 and
                // piece 10 the difference is zero and the work is done; with piece 4, rest is cut
                // to 6 and the walk goes on.
                if (tv::NearZero(rest.GetLength() - piece.GetLength())) {
                    bPending = false;  // the line lay wholly in this region
                    return false;
                }
                rest.ClipWithRegion(*c.pRegion, rest, 0, dTolerance);
                return true;
            },
            [&] { return bPending && !tv::NearZero(rest.GetLength()); });
    });
}

int CTvOverlayAnalyst::IdentityLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                      int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    const tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, kTitleIdentity);
    CGeoLineM piece;
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM)
            return true;
        CGeoLineM& rest = *static_cast<CGeoLineM*>(pFeature);  // cut in place
        return tv::WriteIdentity(
            ctx, rest, &piece, [&](const RegionCandidate& c) { return rest.ClipWithRegion(*c.pRegion, piece, 1) != FALSE; },
            [&](const RegionCandidate& c) {
                // The cut is made even when the region covers the whole line, so the remaining
                // length alone tells whether anything is left and no pending flag is needed.
                rest.ClipWithRegion(*c.pRegion, rest, 0);
                return rest.GetLength() > 0.0;
            },
            [&] { return rest.GetLength() > 0.0; });
    });
}

int CTvOverlayAnalyst::IdentityPoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                      int bAllFields, CProgressCtrl* pProgress)
{
    if (!pSrc || !pRegion || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Point}))
        return 0;
    const tv::OverlayJob job = OperandJob(pSrc, pRegion, pDest, bAllFields, pProgress, kTitleIdentity);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoPoint)
            return true;
        CPoint2D p;
        static_cast<CGeoPoint*>(pFeature)->GetPoint(p);
        const CRect2D rc = ctx.regions.IsCached() ? CRect2D() : tv::PointSquare(p, tv::SearchTolerance(ctx.pSrc));
        bool bHit = false;
        bool ok = true;
        const RegionSource::Walk walk = ctx.regions.ForEach(rc, TRUE, [&](const RegionCandidate& c) {
            // PtInRegion is called without m_dTolerance here, whereas IntersectPoints passes it to
            // its polygon test.
            if (!c.rcBounds.PtInRect(p) || !c.pRegion->PtInRegion(p, 1))
                return true;
            bHit = true;
            ok = ctx.writer.Write(pFeature, &c);
            return false;  // a point takes the first region that holds it
        });
        // A walk that had no cursor proves nothing about the point, so it must not be written as
        // lying outside all regions; ok is still true then and the run goes on.
        if (bHit || !ok || walk == RegionSource::NoCursor)
            return ok;
        // The null candidate marks a point that no region holds, so the record is written without
        // a region.
        return ctx.writer.Write(pFeature, nullptr);
    });
}
