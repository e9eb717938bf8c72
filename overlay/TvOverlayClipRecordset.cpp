// Clipping and erasing by the regions of a recordset.
#include "overlay/TvOverlayAnalyst.h"

// Not built yet: each refuses the call.
int CTvOverlayAnalyst::ClipLines(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
int CTvOverlayAnalyst::ClipLineMs(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
int CTvOverlayAnalyst::ClipRegions(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
int CTvOverlayAnalyst::ClipPoints(CDatasetVector*, CTvRecordset*, CDatasetVector*, int) { return 0; }
