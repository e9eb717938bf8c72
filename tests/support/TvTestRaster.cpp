/*
 * Builds what raster tests draw on and read from: engine rasters, a drawing surface and a raster
 * without an engine.
 */
#include "support/TvTestRaster.h"

#include "afx/WinApi.h"
#include "tvbase/TvOperator.h"

#include <gtest/gtest.h>

namespace tvtest {

ScopedMemoryStatus::ScopedMemoryStatus(unsigned long long total, unsigned long long avail)
{
    TvSetMemoryStatus(total, avail);
}

// Zeros drop the setting instead of bringing back an earlier one, so the end of an inner scope
// also ends an outer scope's values.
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
    // A failed creation is recorded but does not stop the test, so the caller still gets the null.
    EXPECT_NE(nullptr, p) << name;
    return p;
}

GeoCanvas::GeoCanvas(int w, int h, COLORREF background) : width(w), height(h)
{
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateCompatibleBitmap(&dc, w, h);
    dc.SelectObject(&bitmap);
    // The fill runs before the map mode and origin change, so its rectangle is still in device
    // pixels.
    dc.FillSolidRect(0, 0, w, h, background);
    CTvOperator::SetGeoMapMode(&dc, MM_ISOTROPIC);
    dc.SetViewportOrg(0, h);
}

MemoryRaster::MemoryRaster(CElemDatasetInfo::Type nType, ImgPixelFormat nFormat, unsigned long nWidth,
                           unsigned long nHeight)
{
    m_info.SetType(nType);
    m_imgHeader.Setup(nFormat, nWidth, nHeight, 64);
    m_imgHeader.SetGeoReference(CRect2D(0, static_cast<double>(nHeight), static_cast<double>(nWidth), 0));
}

}  // namespace tvtest
