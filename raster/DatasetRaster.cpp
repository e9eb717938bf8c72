#include "raster/DatasetRaster.h"

IMPLEMENT_DYNAMIC(CDatasetRaster, CTvDataset)
