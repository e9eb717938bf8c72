// Readers of grid files: one band of numbers per cell, through GDAL.
//
// CImgFileGrid reads the first band of a file. Its own pixel format follows
// the band's type: bytes ipf8Bit, signed 16-bit ipf16Bit, unsigned 16-bit
// and signed 32-bit ipfLong, float ipfFloat, unsigned 32-bit and double
// ipfDouble (other types are not read). SetCellFormat asks for rows in
// another grid layout; the three readers below accept only their own
// driver's files.
#pragma once

#include "tvimgio/ImgFile.h"

#include <vector>

class CImgFileGrid : public CImgFile {
public:
    int LoadImageA() override;
    // Cells of a row in the cell format (the file's own unless one was asked
    // for), top row first; the number of bytes of the row, or -1 outside the
    // grid or on a read failure.
    long ReadScanLine(long nRow, CImgScanLine& line) override;

    // Asks for the rows in a grid layout: ipf8Bit, ipf16Bit (signed),
    // ipfLong, ipfFloat or ipfDouble. Values are converted as GDAL converts
    // them (integers rounded to the nearest and clamped to the range), and
    // cells holding the file's no-data value come as dNoValue. FALSE,
    // nothing changed, for any other format.
    BOOL SetCellFormat(ImgPixelFormat nFormat, double dNoValue);
    // The format rows come in (the file's own format until one was asked for).
    ImgPixelFormat GetCellFormat() const { return m_bCellFormatSet ? m_nCellFormat : m_nPixelFormat; }
    // The file's no-data value; FALSE when it has none.
    BOOL GetNoData(double& dNoData) const;

protected:
    ImgPixelFormat m_nCellFormat = ipf8Bit;
    BOOL m_bCellFormatSet = FALSE;
    double m_dNoValue = 0.0;
    std::vector<double> m_aRow;
};

// A band-interleaved grid (".bil" with its ".hdr"): GDAL's "EHdr" driver.
class CImgFileBILGrid : public CImgFileGrid {
protected:
    const char* DriverName() const override { return "EHdr"; }
};

// A USGS digital elevation model (".dem"): GDAL's "USGSDEM" driver.
class CImgFileUSGrid : public CImgFileGrid {
protected:
    const char* DriverName() const override { return "USGSDEM"; }
};

// An Arc/Info binary grid (the coverage folder or its "hdr.adf"): GDAL's
// "AIG" driver.
class CImgFileArcGrd : public CImgFileGrid {
protected:
    const char* DriverName() const override { return "AIG"; }
};
