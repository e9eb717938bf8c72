#include "support/TvTestRaster.h"

#include "afx/WinApi.h"

#include <gtest/gtest.h>

namespace tvtest {

ScopedMemoryStatus::ScopedMemoryStatus(unsigned long long total, unsigned long long avail)
{
    TvSetMemoryStatus(total, avail);
}

ScopedMemoryStatus::~ScopedMemoryStatus() { TvSetMemoryStatus(0, 0); }

CTvSqliteDatasetRaster* EngineRaster(CDatasetRaster* p) { return dynamic_cast<CTvSqliteDatasetRaster*>(p); }

CDatasetRaster* MakeRaster(CTvSqliteDataSource* src, const char* name, CElemDatasetInfo::Type type,
                           ImgPixelFormat format, long width, long height, long blockSize, CElemDataEnc::encType enc,
                           std::initializer_list<PALETTEENTRY> palette)
{
    CArray<PALETTEENTRY, PALETTEENTRY> entries;
    for (const PALETTEENTRY& e : palette)
        entries.Add(e);
    CDatasetRaster* p = src->CreateDatasetRaster(CString(name), type, entries, format, width, height, blockSize, 0, enc);
    EXPECT_NE(nullptr, p) << name;
    return p;
}

}  // namespace tvtest
