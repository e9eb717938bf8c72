// What the raster tests share: an in-memory data source of the reference
// engine, rasters made in it, and a scoped memory status.
#pragma once

#include "engines/sqlite/TvSqliteDatasetRaster.h"
#include "raster/DatasetRaster.h"
#include "support/TvTestEngine.h"

#include <initializer_list>

namespace tvtest {

// Sets the memory status the process reports while it lives; restores the
// reading of the machine's own status afterwards.
class ScopedMemoryStatus {
public:
    ScopedMemoryStatus(unsigned long long total, unsigned long long avail);
    ~ScopedMemoryStatus();
    ScopedMemoryStatus(const ScopedMemoryStatus&) = delete;
    ScopedMemoryStatus& operator=(const ScopedMemoryStatus&) = delete;
};

// The engine's raster class behind a raster dataset (null for another).
CTvSqliteDatasetRaster* EngineRaster(CDatasetRaster* p);

// A new raster of the engine (asserts that it was made).
CDatasetRaster* MakeRaster(CTvSqliteDataSource* src, const char* name, CElemDatasetInfo::Type type,
                           ImgPixelFormat format, long width, long height, long blockSize,
                           CElemDataEnc::encType enc = CElemDataEnc::encNone,
                           std::initializer_list<PALETTEENTRY> palette = {});

}  // namespace tvtest
