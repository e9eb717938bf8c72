// Painting one cached block of a raster into a device context.
#include "raster/DatasetRaster.h"

void CDatasetRaster::PaintBlock(CGeoImgBlock*, CDC*, long) {}
