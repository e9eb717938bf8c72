// The entries of overlay by a region dataset: argument checks in their fixed
// order, then dispatch by the source's dataset type.
#include "overlay/TvOverlayAnalyst.h"

#include "overlay/TvOverlayRun.h"
#include "vector/DatasetVector.h"

namespace {

bool OpenBoth(CDatasetVector* pFirst, CDatasetVector* pSecond)
{
    if (!pFirst->Open() || !pSecond->Open()) {
        tv::LogArgument(13104);
        return false;
    }
    return true;
}

// The checks of intersect, clip and identity, in their order: the operands,
// a source that opens (13104), a region operand of regions (nKindId, posted),
// the region operand and the destination opening, the destination's state
// (bEmptyFirst as tv::CheckResult). True when they pass.
bool CheckRegionEntry(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, UINT nKindId,
                      bool bEmptyFirst)
{
    if (!tv::CheckOperands(pSrc, pRegion, pDest))
        return false;
    if (!pSrc->Open()) {
        tv::LogArgument(13104);
        return false;
    }
    if (pRegion->GetType() != CElemDatasetInfo::Region) {
        tv::PostOverlayError(nKindId, __LINE__);
        return false;
    }
    return OpenBoth(pRegion, pDest) && tv::CheckResult(pDest, bEmptyFirst);
}

}  // namespace

int CTvOverlayAnalyst::IntersectDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                         int bAllFields, CProgressCtrl* pProgress)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    if (!CheckRegionEntry(pSrc, pRegion, pDest, 13126, false))
        return 0;
    switch (pSrc->GetType()) {
    case CElemDatasetInfo::Point:
        return IntersectPoints(pSrc, pRegion, pDest, bAllFields, pProgress);
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
        return IntersectLines(pSrc, pRegion, pDest, bAllFields, pProgress);
    case CElemDatasetInfo::Region:
        return IntersectRegions(pSrc, pRegion, pDest, bAllFields, pProgress);
    case CElemDatasetInfo::LineM:
        return IntersectLineMs(pSrc, pRegion, pDest, bAllFields, pProgress);
    case CElemDatasetInfo::CAD:
        return IntersectCAD(pSrc, pRegion, pDest, bAllFields, pProgress);
    default:
        tv::PostOverlayError(13138, __LINE__);
        return 0;
    }
}

int CTvOverlayAnalyst::IdentityDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                        int bAllFields, CProgressCtrl* pProgress)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    // Identity asks for an empty destination before a writable one.
    if (!CheckRegionEntry(pSrc, pRegion, pDest, 13129, true))
        return 0;
    switch (pSrc->GetType()) {
    case CElemDatasetInfo::Point:
        return IdentityPoints(pSrc, pRegion, pDest, bAllFields, pProgress);
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
        return IdentityLines(pSrc, pRegion, pDest, bAllFields, pProgress);
    case CElemDatasetInfo::Region:
        return IdentityRegions(pSrc, pRegion, pDest, bAllFields, pProgress);
    case CElemDatasetInfo::LineM:
        return IdentityLineMs(pSrc, pRegion, pDest, bAllFields, pProgress);
    default:
        tv::PostOverlayError(13138, __LINE__);
        return 0;
    }
}

int CTvOverlayAnalyst::EraseDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    // Erase opens the destination first and refuses another kind of
    // operand silently.
    if (!tv::CheckOperands(pSrc, pRegion, pDest))
        return 0;
    if (pRegion->GetType() != CElemDatasetInfo::Region)
        return 0;
    if (!pDest->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (!OpenBoth(pSrc, pRegion) || !tv::CheckResult(pDest))
        return 0;
    const CElemDatasetInfo::Type nType = pSrc->GetType();
    UseSourceFieldsOnly(pSrc);

    tv::ClipModeScope clipMode(m_bClipMode);
    switch (nType) {
    case CElemDatasetInfo::Point:
        return ErasePoints(pSrc, pRegion, pDest);
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
        return EraseLines(pSrc, pRegion, pDest);
    case CElemDatasetInfo::Region:
        return EraseRegions(pSrc, pRegion, pDest);
    case CElemDatasetInfo::LineM:
        return EraseLineMs(pSrc, pRegion, pDest);
    default:
        tv::PostOverlayError(13138, __LINE__);
        return 0;
    }
}

int CTvOverlayAnalyst::ClipDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    if (!CheckRegionEntry(pSrc, pRegion, pDest, 13126, false))
        return 0;
    // The intersection in clip mode: the source's non-system fields under
    // their own names, nothing of the region dataset.
    UseSourceFieldsOnly(pSrc);
    tv::ClipModeScope clipMode(m_bClipMode);
    return IntersectDatasets(pSrc, pRegion, pDest, 0, nullptr);
}
