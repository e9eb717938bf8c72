// The erase workers: what of the source lies outside every region.
#include "overlay/TvOverlayAnalyst.h"

// Not built yet: each refuses the call.
int CTvOverlayAnalyst::ErasePoints(CDatasetVector*, CDatasetVector*, CDatasetVector*) { return 0; }
int CTvOverlayAnalyst::EraseLines(CDatasetVector*, CDatasetVector*, CDatasetVector*) { return 0; }
int CTvOverlayAnalyst::EraseLineMs(CDatasetVector*, CDatasetVector*, CDatasetVector*) { return 0; }
int CTvOverlayAnalyst::EraseRegions(CDatasetVector*, CDatasetVector*, CDatasetVector*) { return 0; }
