// The entries of overlay by a region dataset: argument checks in their fixed
// order, then dispatch by the source's dataset type.
#include "overlay/TvOverlayAnalyst.h"

#include "overlay/TvOverlayRun.h"
#include "vector/DatasetVector.h"

namespace {

// The checks that intersect and identity share up to opening the source:
// null arguments (13141), one dataset given twice (13124), a source that does
// not open (13104). True when they pass.
bool CheckOperands(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest)
{
    if (!pSrc || !pRegion || !pDest) {
        tv::LogArgument(13141);
        return false;
    }
    if (pSrc == pDest || pRegion == pDest || pSrc == pRegion) {
        tv::LogArgument(13124);
        return false;
    }
    return true;
}

bool OpenBoth(CDatasetVector* pFirst, CDatasetVector* pSecond)
{
    if (!pFirst->Open() || !pSecond->Open()) {
        tv::LogArgument(13104);
        return false;
    }
    return true;
}

}  // namespace

int CTvOverlayAnalyst::IntersectDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                         int bAllFields, CProgressCtrl* pProgress)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    if (!CheckOperands(pSrc, pRegion, pDest))
        return 0;
    if (!pSrc->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (pRegion->GetType() != CElemDatasetInfo::Region) {
        tv::PostOverlayError(13126, __LINE__);
        return 0;
    }
    if (!OpenBoth(pRegion, pDest))
        return 0;
    if (!pDest->CanUpdate()) {
        tv::PostOverlayError(13109, __LINE__);
        return 0;
    }
    if (pDest->GetObjectCount() > 0) {
        tv::PostOverlayError(13125, __LINE__);
        return 0;
    }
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
    if (!CheckOperands(pSrc, pRegion, pDest))
        return 0;
    if (!pSrc->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (pRegion->GetType() != CElemDatasetInfo::Region) {
        tv::PostOverlayError(13129, __LINE__);
        return 0;
    }
    if (!OpenBoth(pRegion, pDest))
        return 0;
    if (pDest->GetObjectCount() > 0) {
        tv::PostOverlayError(13125, __LINE__);
        return 0;
    }
    if (!pDest->CanUpdate()) {
        tv::PostOverlayError(13109, __LINE__);
        return 0;
    }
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
    if (!CheckOperands(pSrc, pRegion, pDest))
        return 0;
    if (pRegion->GetType() != CElemDatasetInfo::Region)
        return 0;
    if (!pDest->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (!OpenBoth(pSrc, pRegion))
        return 0;
    if (!pDest->CanUpdate()) {
        tv::PostOverlayError(13109, __LINE__);
        return 0;
    }
    if (pDest->GetObjectCount() > 0) {
        tv::PostOverlayError(13125, __LINE__);
        return 0;
    }
    const CElemDatasetInfo::Type nType = pSrc->GetType();
    CStringArray aNames;
    tv::NonSystemFieldNames(pSrc, aNames);
    SetFieldSrc(aNames);
    SetFieldRegion(CStringArray());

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
    if (!CheckOperands(pSrc, pRegion, pDest))
        return 0;
    if (!pSrc->Open()) {
        tv::LogArgument(13104);
        return 0;
    }
    if (pRegion->GetType() != CElemDatasetInfo::Region) {
        tv::PostOverlayError(13126, __LINE__);
        return 0;
    }
    if (!OpenBoth(pRegion, pDest))
        return 0;
    if (!pDest->CanUpdate()) {
        tv::PostOverlayError(13109, __LINE__);
        return 0;
    }
    if (pDest->GetObjectCount() > 0) {
        tv::PostOverlayError(13125, __LINE__);
        return 0;
    }
    // The intersection in clip mode: the source's non-system fields under
    // their own names, nothing of the region dataset.
    CStringArray aNames;
    tv::NonSystemFieldNames(pSrc, aNames);
    SetFieldSrc(aNames);
    SetFieldRegion(CStringArray());
    tv::ClipModeScope clipMode(m_bClipMode);
    return IntersectDatasets(pSrc, pRegion, pDest, 0, nullptr);
}
