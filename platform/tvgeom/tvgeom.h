// The geometry library: geometry classes, spatial operators and the info
// records of datasets and data sources.
#pragma once

#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/ElemDataSourceInfo.h"
#include "tvgeom/ElemProjectionInfo.h"
