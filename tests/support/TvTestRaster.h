// What the raster tests share: an in-memory data source of the reference
// engine, rasters made in it, and a scoped memory status.
#pragma once

#include "afx/Dc.h"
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

// A memory context over a w × h bitmap filled with the background, in the
// geographic map mode: one logical unit per pixel, y growing upwards from
// the bitmap's lower edge.
struct GeoCanvas {
    GeoCanvas(int w, int h, COLORREF background = 0x00FFFFFF);
    // The pixel at device column x, device row y (0 = top).
    COLORREF At(int x, int y) const { return bitmap.GetPixel(x, y); }
    // The pixel whose lower-left corner is the logical point (x, y).
    COLORREF AtLogical(int x, int y) const { return bitmap.GetPixel(x, height - 1 - y) & 0xFFFFFF; }
    int width, height;
    CDC dc;
    CBitmap bitmap;
};

// A raster held in memory by no engine, for tests of what the raster base
// does on its own: always open, saving nothing, loading no block. It is an
// Image of the format and size given (blocks of 64), its georeference the
// cells.
class MemoryRaster : public CDatasetRaster {
public:
    MemoryRaster(CElemDatasetInfo::Type nType, ImgPixelFormat nFormat, unsigned long nWidth, unsigned long nHeight);
    int Rename(const CString&) override { return 0; }
    CRect2D GetBounds() override { return GetGeoReference(); }
    int Open() override { return 1; }
    int IsOpen() override { return 1; }
    void Close() override {}
    int SaveInfo() override { return 1; }
    COleDateTime GetDateLastUpdated() override { return COleDateTime(); }
    COleDateTime GetDateCreated() override { return COleDateTime(); }
    int CanUpdate() override { return 1; }
    int ComputeBounds() override { return 1; }

protected:
    CGeoImgBlock* LoadBlock(long, long) override { return nullptr; }
};

}  // namespace tvtest
