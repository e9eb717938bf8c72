// The clip and erase entries by one region and by a recordset of regions
// (the clip by a region dataset lives with the other region-dataset
// entries). Each checks its arguments, sets the field lists that later calls
// read, raises the clip-mode flag for the length of the call and dispatches
// by the source's dataset type.
#include "overlay/TvOverlayAnalyst.h"

#include "datamodel/TvRecordset.h"
#include "overlay/TvOverlayRun.h"
#include "vector/DatasetVector.h"


// ---------------------------------------------------------------------------
// By one region
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ClipDatasets(CTvDataset* pSrc, CGeoRegion* pRegion, CTvDataset* pDest, int bShowProgress)
{
    return ClipByRegion(pSrc, pRegion, pDest, 0, bShowProgress);
}

int CTvOverlayAnalyst::EraseDatasets(CTvDataset* pSrc, CGeoRegion* pRegion, CTvDataset* pDest, int bShowProgress)
{
    return ClipByRegion(pSrc, pRegion, pDest, 1, bShowProgress);
}

int CTvOverlayAnalyst::ClipByRegion(CTvDataset* pSrc, CGeoRegion* pRegion, CTvDataset* pDest, int bErase,
                                    int bShowProgress)
{
    // The flag stays with the analyst whatever the outcome.
    m_bShowProgress = bShowProgress;
    // The source is tested before anything is asked of it.
    if (!pSrc) {
        tv::PostOverlayError(13141, __LINE__);
        return 0;
    }
    // Only a vector source is read as one: a raster gets no vector call and
    // an empty source list.
    CDatasetVector* pVector = pSrc->IsVector() ? dynamic_cast<CDatasetVector*>(pSrc) : nullptr;
    if (pVector && tv::NearZero(m_dTolerance))
        SetTolerance(pVector);
    UseSourceFieldsOnly(pVector);
    tv::ClipModeScope clipMode(m_bClipMode);
    if (!pRegion || !pDest) {
        tv::PostOverlayError(13141, __LINE__);
        return 0;
    }
    // Appending clipped copies of the source to itself would read what it
    // writes.
    if (pSrc == pDest) {
        tv::LogArgument(13124);
        return 0;
    }
    const CElemDatasetInfo::Type nType = pSrc->GetType();
    if (nType != pDest->GetType() && pDest->GetType() != CElemDatasetInfo::CAD) {
        tv::PostOverlayError(13142, __LINE__);
        return 0;
    }
    CDatasetVector* pTarget = dynamic_cast<CDatasetVector*>(pDest);
    switch (nType) {
    case CElemDatasetInfo::Tabular:
    case CElemDatasetInfo::Parcel:
    case CElemDatasetInfo::Traverse:
    case CElemDatasetInfo::Image:
    case CElemDatasetInfo::MrSID:
    case CElemDatasetInfo::Grid:
    case CElemDatasetInfo::DEM:
    case CElemDatasetInfo::ECW:
        return 0;
    case CElemDatasetInfo::Point:
        return ClipPoints(pVector, pRegion, pTarget, bErase, bShowProgress);
    case CElemDatasetInfo::Line:
        return ClipLines(pVector, pRegion, pTarget, bErase, bShowProgress);
    case CElemDatasetInfo::Network:
        return ClipNetwork(pVector, pRegion, pTarget, bErase, bShowProgress);
    case CElemDatasetInfo::Region:
        return ClipRegions(pVector, pRegion, pTarget, bErase, bShowProgress);
    case CElemDatasetInfo::Text:
        return ClipText(pVector, pRegion, pTarget, bErase, bShowProgress);
    case CElemDatasetInfo::LineM:
        return ClipLineMs(pVector, pRegion, pTarget, bErase, bShowProgress);
    case CElemDatasetInfo::PointZ:
        return ClipPointZ(pVector, pRegion, pTarget, bErase, bShowProgress);
    case CElemDatasetInfo::CAD:
        return ClipCAD(pVector, pRegion, pTarget, bErase, bShowProgress);
    default:  // 3D lines, regions and texts, GL points, TINs and unknown kinds
        tv::PostOverlayError(13138, __LINE__);
        return 0;
    }
}

// ---------------------------------------------------------------------------
// By a recordset of regions
// ---------------------------------------------------------------------------
int CTvOverlayAnalyst::ClipDatasets(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest)
{
    return ClipByRecordset(pSrc, pRegions, pDest, 0);
}

int CTvOverlayAnalyst::EraseDatasets(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest)
{
    return ClipByRecordset(pSrc, pRegions, pDest, 1);
}

int CTvOverlayAnalyst::ClipByRecordset(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest,
                                       int bErase)
{
    if (tv::NearZero(m_dTolerance))
        SetTolerance(pSrc);
    if (!pSrc || !pRegions || !pDest) {
        tv::LogArgument(13141);
        return 0;
    }
    if (pSrc == pDest) {
        tv::LogArgument(13124);
        return 0;
    }
    // An erase result must start empty; a clip appends.
    if (bErase && pDest->GetObjectCount() > 0) {
        tv::PostOverlayError(13125, __LINE__);
        return 0;
    }
    UseSourceFieldsOnly(pSrc);
    tv::ClipModeScope clipMode(m_bClipMode);
    switch (pSrc->GetType()) {
    case CElemDatasetInfo::Point:
        return ClipPoints(pSrc, pRegions, pDest, bErase);
    case CElemDatasetInfo::Line:
    case CElemDatasetInfo::Network:
        return ClipLines(pSrc, pRegions, pDest, bErase);
    case CElemDatasetInfo::Region:
        return ClipRegions(pSrc, pRegions, pDest, bErase);
    case CElemDatasetInfo::LineM:
        return ClipLineMs(pSrc, pRegions, pDest, bErase);
    default:
        tv::PostOverlayError(13138, __LINE__);
        return 0;
    }
}
