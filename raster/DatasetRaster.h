// The raster dataset: the base that storage engines derive their raster
// datasets from. Its block table, cache and operations come with the raster
// work; this declaration is what the data model refers to.
#pragma once

#include "datamodel/TvDataset.h"

class CDatasetRaster : public CTvDataset {
    DECLARE_DYNAMIC(CDatasetRaster)
protected:
    CDatasetRaster() = default;

public:
    ~CDatasetRaster() override = default;
};
