// The grid colour set of a raster dataset.
#include "raster/DatasetRaster.h"

int CDatasetRaster::SetGridColorset(CTvTerrianColorset* pColorset)
{
    // A null colour set asks for the default set, which the drawing code
    // builds; here it leaves the dataset's set as it is.
    if (pColorset && pColorset != &m_gridColorset)
        m_gridColorset = *pColorset;
    return 1;
}
