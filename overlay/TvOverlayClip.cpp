// Clipping and erasing by a region dataset, by one region and by a recordset
// of regions.
#include "overlay/TvOverlayAnalyst.h"

// Not built yet: each refuses the call.
int CTvOverlayAnalyst::ClipDatasets(CDatasetVector*, CDatasetVector*, CDatasetVector*) { return 0; }
int CTvOverlayAnalyst::ClipDatasets(CTvDataset*, CGeoRegion*, CTvDataset*, int) { return 0; }
int CTvOverlayAnalyst::EraseDatasets(CTvDataset*, CGeoRegion*, CTvDataset*, int) { return 0; }
int CTvOverlayAnalyst::ClipDatasets(CDatasetVector*, CTvRecordset*, CDatasetVector*) { return 0; }
int CTvOverlayAnalyst::EraseDatasets(CDatasetVector*, CTvRecordset*, CDatasetVector*) { return 0; }

int CTvOverlayAnalyst::ClipLines(CDatasetVector*, CGeoRegion*, CDatasetVector*, int, int) { return 0; }
int CTvOverlayAnalyst::ClipLineMs(CDatasetVector*, CGeoRegion*, CDatasetVector*, int, int) { return 0; }
int CTvOverlayAnalyst::ClipRegions(CDatasetVector*, CGeoRegion*, CDatasetVector*, int, int) { return 0; }
int CTvOverlayAnalyst::ClipPoints(CDatasetVector*, CGeoRegion*, CDatasetVector*, int, int) { return 0; }
int CTvOverlayAnalyst::ClipPointZ(CDatasetVector*, CGeoRegion*, CDatasetVector*, int, int) { return 0; }
int CTvOverlayAnalyst::ClipText(CDatasetVector*, CGeoRegion*, CDatasetVector*, int, int) { return 0; }
int CTvOverlayAnalyst::ClipNetwork(CDatasetVector*, CGeoRegion*, CDatasetVector*, int, int) { return 0; }

int CTvOverlayAnalyst::ClipLines(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
int CTvOverlayAnalyst::ClipLineMs(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
int CTvOverlayAnalyst::ClipRegions(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
int CTvOverlayAnalyst::ClipPoints(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
