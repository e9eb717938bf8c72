// The reader of TIFF files (GDAL's "GTiff" driver).
//
// Images of bytes (one band of 1, 4 or 8 bits, three bands, four bands) are
// read as CImgFile reads them, except that their rows keep the file's band
// order: a 24-bit cell comes as red, green, blue, a 32-bit cell as red,
// green, blue, alpha. A one-band file of wider numbers is read as a grid in
// its own format (see CImgFileGrid).
#pragma once

#include "tvimgio/ImgFileGrid.h"

class CImgFileTiff : public CImgFileGrid {
public:
    int LoadImageA() override;
    long ReadScanLine(long nRow, CImgScanLine& line) override;
    // 1 when the file holds numbers wider than a byte.
    int IsGrid() const { return m_bGrid; }

protected:
    const char* DriverName() const override { return "GTiff"; }

private:
    int m_bGrid = 0;
};
