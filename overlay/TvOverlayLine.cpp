// Overlay with a line dataset as operand: what B's lines cover taken out of
// points, lines and measured lines (erase), and the stretches that measured
// lines share with B's lines (intersect, identity). The workers run the
// shared record loop with B's lines as the candidates, queried per feature.
#include "overlay/TvOverlayAnalyst.h"

#include "datamodel/TvWriteTransaction.h"
#include "overlay/TvOverlayRun.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoLineM.h"
#include "tvgeom/GeoPoint.h"
#include "vector/DatasetVector.h"

using tv::OverlayContext;
using tv::RegionCandidate;
using tv::RegionSource;

namespace {

const UINT kTitleErase = 13137;
const UINT kTitleIdentity = 13134;

// The job of a line-operand worker: B's lines as the candidates, queried
// per feature (never cached), the source's object count as the total, the
// analyst's own dialog only.
tv::OverlayJob LineJob(tv::OverlayJob job)
{
    job.bMayCache = false;
    job.nCandidateKind = CTvElement::GeoLine;
    return job;
}

tv::OverlayJob LineJob(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, BOOL bShowProgress,
                       UINT nTitle, std::function<int(tv::OverlaySchema&)> buildSchema)
{
    return LineJob(tv::MakeJob(pSrc, pLines, pDest, nullptr, bShowProgress, nTitle, std::move(buildSchema)));
}

// Takes the lines of B that the line (a plain or a measured line) shares
// stretches with out of it, in place, and writes what is left; false when
// the destination refuses it.
template <typename L>
bool EraseAlong(OverlayContext& ctx, L& rest)
{
    const CRect2D rcQuery = rest.GetBounds();
    CRect2D rc = rcQuery;
    const RegionSource::Walk walk = ctx.regions.ForEach(rcQuery, TRUE, [&](const RegionCandidate& c) {
        if (rc.IsIntersect(c.rcBounds) && rest.IntersectLine(*c.pLine, rest, 0))
            rc = rest.GetBounds();
        return rest.GetLength() > 0.0;
    });
    return walk == RegionSource::NoCursor || !(rest.GetLength() > 0.0) || ctx.writer.Write(&rest, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::EraseLineDatasets(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    if (!tv::CheckOperands(pSrc, pLines, pDest))
        return 0;
    if (pLines->GetType() != CElemDatasetInfo::Line) {
        // Only a plain line dataset erases: one log item names the operand.
        CString text;
        text.Format("EraseLineDatasets: the erasing dataset \"%s\" is of type %d, not a line dataset (type %d)",
                    static_cast<const char*>(pLines->GetName()), static_cast<int>(pLines->GetType()),
                    static_cast<int>(CElemDatasetInfo::Line));
        TvGetLogManageObj()->StoreItem(text, TV_LOG_UNSUPPORTED, CString("TvOverlayAnalyst"));
        return 0;
    }
    if (!pDest->Open() || !pSrc->Open() || !pLines->Open()) {
        tv::PostOverlayError(13104, __LINE__);
        return 0;
    }
    if (!tv::CheckResult(pDest))
        return 0;
    switch (pSrc->GetType()) {
    case CElemDatasetInfo::Point:
        return ErasePoint(pSrc, pLines, pDest);
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
        return EraseLine(pSrc, pLines, pDest);
    case CElemDatasetInfo::LineM:
        return EraseLineM(pSrc, pLines, pDest);
    default:
        tv::PostOverlayError(13138, __LINE__);
        return 0;
    }
}

int CTvOverlayAnalyst::IntersectLineDatasets(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest,
                                             int bAllFields)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    if (!tv::CheckOperands(pSrc, pLines, pDest))
        return 0;
    if (!pSrc->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (pLines->GetType() != CElemDatasetInfo::Line)
        return 0;
    if (!pLines->Open() || !pDest->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (!tv::CheckResult(pDest))
        return 0;
    switch (pSrc->GetType()) {
    case CElemDatasetInfo::Point:
        return IntersectPoint(pSrc, pLines, pDest, bAllFields);
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
        return IntersectLine(pSrc, pLines, pDest, bAllFields);
    case CElemDatasetInfo::LineM:
        return IntersectLineM(pSrc, pLines, pDest, bAllFields);
    default:
        tv::PostOverlayError(13138, __LINE__);
        return 0;
    }
}

int CTvOverlayAnalyst::UnionLineDatasets(CDatasetVector*, CDatasetVector*, CDatasetVector*, int) { return 0; }

int CTvOverlayAnalyst::IdentityLineDatasets(CDatasetVector*, CDatasetVector*, CDatasetVector*, int) { return 0; }

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ErasePoint(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest)
{
    if (!pSrc || !pLines || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Point}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions, s.regionPositions);
    };
    const tv::OverlayJob job = LineJob(pSrc, pLines, pDest, m_bShowProgress, kTitleErase, schema);
    // The half side of the query square: A's fuzzy tolerance, taken once
    // per call (the first reset of A's tolerances makes it final).
    double dSearch = 0.0;
    bool bSearchTaken = false;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDest);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoPoint || !tv::IsUsable(pFeature))
            return true;
        CPoint2D p;
        static_cast<CGeoPoint*>(pFeature)->GetPoint(p);
        if (!bSearchTaken) {
            dSearch = tv::SearchTolerance(ctx.pSrc);
            bSearchTaken = true;
        }
        bool bOnLine = false;
        const RegionSource::Walk walk = ctx.regions.ForEach(tv::PointSquare(p, dSearch), TRUE, [&](const RegionCandidate& c) {
            bOnLine = c.pLine->PntOnLine(p) != FALSE;
            return !bOnLine;
        });
        return bOnLine || walk == RegionSource::NoCursor || ctx.writer.Write(pFeature, nullptr);
    });
}

int CTvOverlayAnalyst::EraseLine(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest)
{
    if (!pSrc || !pLines || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::Line, CElemDatasetInfo::Network}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions, s.regionPositions);
    };
    const tv::OverlayJob job = LineJob(pSrc, pLines, pDest, m_bShowProgress, kTitleErase, schema);
    CGeoLine converted;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDest);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        CGeoLine* pLine = tv::IsUsable(pFeature) ? tv::AsLine(pFeature, converted) : nullptr;
        return !pLine || EraseAlong(ctx, *pLine);
    });
}

int CTvOverlayAnalyst::EraseLineM(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest)
{
    if (!pSrc || !pLines || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    auto schema = [&](tv::OverlaySchema& s) {
        return CreateDestFeilds(pSrc, nullptr, pDest, 0, s.infos, s.srcPositions, s.regionPositions);
    };
    const tv::OverlayJob job = LineJob(pSrc, pLines, pDest, m_bShowProgress, kTitleErase, schema);
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDest);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM || !tv::IsUsable(pFeature))
            return true;
        return EraseAlong(ctx, *static_cast<CGeoLineM*>(pFeature));
    });
}

int CTvOverlayAnalyst::IntersectLineM(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest,
                                      int bAllFields)
{
    if (!pSrc || !pLines || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    tv::OverlayJob job = LineJob(OperandJob(pSrc, pLines, pDest, bAllFields, nullptr, m_bClipMode ? 13136 : 13133));
    job.bEmptyBelowOne = true;
    // Only A's records within B's bounds are read.
    job.bSourceByRegionBounds = true;
    job.bSourceFlag = TRUE;
    CGeoLineM piece;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDest);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM || !tv::IsUsable(pFeature))
            return true;
        const CGeoLineM& f = *static_cast<CGeoLineM*>(pFeature);
        return tv::WritePieces(ctx, f.GetBounds(), TRUE, &piece,
                               [&](const RegionCandidate& c) { return piece.IntersectLine(*c.pLine, f, 1); });
    });
}

int CTvOverlayAnalyst::IdentityLineM(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest,
                                     int bAllFields)
{
    if (!pSrc || !pLines || !pDest || !tv::IsType(pSrc, {CElemDatasetInfo::LineM}))
        return 0;
    const tv::OverlayJob job = LineJob(OperandJob(pSrc, pLines, pDest, bAllFields, nullptr, kTitleIdentity));
    CGeoLineM piece;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDest);
    return tv::RunOverlay(job, [&](OverlayContext& ctx, CElemGeometry*& pFeature) {
        if (pFeature->GetType() != CTvElement::GeoLineM || !tv::IsUsable(pFeature))
            return true;
        CGeoLineM& rest = *static_cast<CGeoLineM*>(pFeature);  // cut in place
        return tv::WriteIdentity(
            ctx, rest, &piece, [&](const RegionCandidate& c) { return piece.IntersectLine(*c.pLine, rest, 1) != FALSE; },
            [&](const RegionCandidate& c) {
                rest.IntersectLine(*c.pLine, rest, 0);
                return !tv::NearZero(rest.GetLength());
            },
            [&] { return rest.GetLength() > 0.0; });
    });
}

int CTvOverlayAnalyst::IntersectPoint(CDatasetVector*, CDatasetVector*, CDatasetVector*, int) { return 0; }

int CTvOverlayAnalyst::IntersectLine(CDatasetVector*, CDatasetVector*, CDatasetVector*, int) { return 0; }

int CTvOverlayAnalyst::IdentityPoint(CDatasetVector*, CDatasetVector*, CDatasetVector*, int) { return 0; }

int CTvOverlayAnalyst::IdentityLine(CDatasetVector*, CDatasetVector*, CDatasetVector*, int) { return 0; }
