// The union of two region datasets.
#include "overlay/TvOverlayAnalyst.h"

#include "overlay/TvOverlayRun.h"
#include "vector/DatasetVector.h"

int CTvOverlayAnalyst::UnionDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                     int /*bAllFields*/, CProgressCtrl* /*pProgress*/)
{
    // The union uses no tolerance itself; the adopted value stays with the
    // analyst for later calls.
    if (m_dTolerance > -1e-10 && m_dTolerance < 1e-10)
        SetTolerance(pSrc);
    if (!pSrc || !pRegion || !pDest || pSrc == pDest || pRegion == pDest || pSrc == pRegion)
        return 0;
    if (pSrc->GetType() != CElemDatasetInfo::Region || pRegion->GetType() != CElemDatasetInfo::Region ||
        pDest->GetType() != CElemDatasetInfo::Region) {
        tv::PostOverlayError(13130, __LINE__);
        return 0;
    }
    // The passes over the two operands are not built yet.
    return 0;
}
