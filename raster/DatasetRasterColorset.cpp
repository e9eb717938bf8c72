// The grid colour set of a raster dataset.
#include "raster/DatasetRaster.h"

int CDatasetRaster::SetGridColorset(CTvTerrianColorset* pColorset)
{
    if (pColorset) {
        if (pColorset != &m_gridColorset)
            m_gridColorset = *pColorset;
        return 1;
    }
    // The default set: terrain ramps, or the colour table as the land ramp
    // when the dataset has one, over the range of the dataset's kind.
    m_gridColorset.CreateDefault();
    const int n = m_colorTable.GetCount();
    if (n > 0) {
        m_gridColorset.SetSize(n);
        const PALETTEENTRY* e = m_colorTable.GetData();
        // Table words hold blue, green, red (DIB order); the set holds
        // colour values with red in the low byte.
        for (int i = 0; i < n; ++i) {
            const BYTE* b = reinterpret_cast<const BYTE*>(&e[i]);
            m_gridColorset.SetColor(i, RGB(b[2], b[1], b[0]));
        }
    }
    switch (GetType()) {
    case CElemDatasetInfo::DEM:
        m_gridColorset.SetZCeiling(8848.400390625);
        m_gridColorset.SetWaterLevel(0.0);
        m_gridColorset.SetZFloor(-11023.0);
        break;
    case CElemDatasetInfo::Grid:
        m_gridColorset.SetZCeiling(GetMaxZ());
        m_gridColorset.SetWaterLevel(GetMinZ());
        m_gridColorset.SetZFloor(GetMinZ());
        break;
    default: break;
    }
    return 1;
}
