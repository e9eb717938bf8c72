/*
 * Reads the first band of a raster as rows of numbers, and lets the TIFF reader choose between
 * this grid path and the image path of the base class. LoadImageA settles the size and the file's
 * own format and sets m_bLoaded, without which ReadScanLine returns -1. SetCellFormat then decides
 * what the rows are converted to. Rows go straight from GDAL into the caller's line, unless a
 * format was asked for and the file has a no-data value: then they pass through m_aRow as doubles.
 */
#include "tvimgio/ImgFileGrid.h"
#include "tvimgio/ImgFileTiff.h"

#include "tvbase/ImgScanLine.h"

#include <gdal.h>

#include <cmath>
#include <cstring>

namespace {

// The GDAL type of the cells of a grid format; GDT_Unknown for the others.
GDALDataType CellType(ImgPixelFormat nFormat)
{
    switch (nFormat) {
    case ipf8Bit: return GDT_Byte;
    case ipf16Bit: return GDT_Int16;
    case ipfLong: return GDT_Int32;
    case ipfFloat: return GDT_Float32;
    case ipfDouble: return GDT_Float64;
    default: return GDT_Unknown;
    }
}

// The grid format that holds every value of a band type; 0 for none.
int FormatOfType(GDALDataType t)
{
    // Unsigned types move up to a wider format: 65535 does not fit a signed 16-bit cell, and
    // 4294967295 fits neither a signed 32-bit cell nor, exactly, a float.
    switch (t) {
    case GDT_Byte: return ipf8Bit;
    case GDT_Int16: return ipf16Bit;
    case GDT_UInt16:
    case GDT_Int32: return ipfLong;
    case GDT_Float32: return ipfFloat;
    case GDT_UInt32:
    case GDT_Float64: return ipfDouble;
    default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// CImgFileGrid
// ---------------------------------------------------------------------------
int CImgFileGrid::LoadImageA()
{
    // Cleared before any test, so a load that fails part-way leaves a reader that refuses to read
    // rows.
    m_bLoaded = 0;
    if (!m_hDataset)
        return 0;
    GDALDatasetH h = static_cast<GDALDatasetH>(m_hDataset);
    m_nWidth = GDALGetRasterXSize(h);
    m_nHeight = GDALGetRasterYSize(h);
    if (m_nWidth <= 0 || m_nHeight <= 0 || GDALGetRasterCount(h) <= 0)
        return 0;
    const int format = FormatOfType(GDALGetRasterDataType(GDALGetRasterBand(h, 1)));
    // BlocksInProportion compares the blocks with m_nWidth and m_nHeight, so both must be set
    // before this call.
    if (!format || !BlocksInProportion())
        return 0;
    m_nPixelFormat = static_cast<ImgPixelFormat>(format);
    // Further bands of the file are ignored, so the count is 1 whatever the file holds.
    m_nBands = 1;
    m_bTopDown = 1;
    m_bLoaded = 1;
    return 1;
}

BOOL CImgFileGrid::SetCellFormat(ImgPixelFormat nFormat, double dNoValue)
{
    if (CellType(nFormat) == GDT_Unknown)
        return FALSE;
    m_nCellFormat = nFormat;
    m_bCellFormatSet = TRUE;
    m_dNoValue = dNoValue;
    return TRUE;
}

BOOL CImgFileGrid::GetNoData(double& dNoData) const
{
    if (!m_hDataset)
        return FALSE;
    // GDAL returns a number even when the band has no no-data value. Only this flag tells the two
    // cases apart, and dNoData is left alone when it is 0.
    int has = 0;
    const double v = GDALGetRasterNoDataValue(GDALGetRasterBand(static_cast<GDALDatasetH>(m_hDataset), 1), &has);
    if (!has)
        return FALSE;
    dNoData = v;
    return TRUE;
}

long CImgFileGrid::ReadScanLine(long nRow, CImgScanLine& line)
{
    if (!m_hDataset || !m_bLoaded || nRow < 0 || nRow >= m_nHeight)
        return -1;
    const ImgPixelFormat format = GetCellFormat();
    const GDALDataType type = CellType(format);
    if (type == GDT_Unknown)
        return -1;
    const long rowBytes = CImgScanLine::RowBytes(format, m_nWidth);
    // The line grows only when it is too small, so one line reused for row after row is not
    // allocated again each time.
    if (line.GetSize() < rowBytes && !line.SetSize(rowBytes))
        return -1;
    line.SetPixelFormat(format);
    line.SetCellCount(m_nWidth);
    line.SetByteCount(rowBytes);
    GDALRasterBandH band = GDALGetRasterBand(static_cast<GDALDatasetH>(m_hDataset), 1);
    const int w = static_cast<int>(m_nWidth), r = static_cast<int>(nRow);
    double noData = 0.0;
    // When no format was asked for, no-data cells are delivered as the file stores them, since
    // dNoValue is only known from SetCellFormat.
    if (!m_bCellFormatSet || !GetNoData(noData)) {
        // No values to replace: GDAL converts straight into the line.
        if (GDALRasterIO(band, GF_Read, 0, r, w, 1, line.GetData(), w, 1, type, 0, 0) != CE_None)
            return -1;
        return rowBytes;
    }
    // Through doubles, which hold every value of every band type exactly,
    // so that no-data cells are found before they are converted.
    m_aRow.resize(static_cast<size_t>(m_nWidth));
    if (GDALRasterIO(band, GF_Read, 0, r, w, 1, m_aRow.data(), w, 1, GDT_Float64, 0, 0) != CE_None)
        return -1;
    // NaN is unequal to itself, so a NaN no-data value would never be found by == and needs its
    // own test. With no-data -9999 and dNoValue 0, the row 12, -9999, 7 becomes 12, 0, 7.
    const bool nanNoData = std::isnan(noData);
    for (double& v : m_aRow)
        if (v == noData || (nanNoData && std::isnan(v)))
            v = m_dNoValue;
    // The replacement has to come before this conversion: as bytes, -9999 would be clamped to 0
    // and could no longer be told from a real 0. The steps are 8 bytes in the source and one cell
    // of the target type in the line.
    GDALCopyWords64(m_aRow.data(), GDT_Float64, static_cast<int>(sizeof(double)), line.GetData(), type,
                    GDALGetDataTypeSizeBytes(type), m_nWidth);
    return rowBytes;
}

// ---------------------------------------------------------------------------
// CImgFileTiff
// ---------------------------------------------------------------------------
int CImgFileTiff::LoadImageA()
{
    m_bGrid = 0;
    m_bLoaded = 0;
    if (!m_hDataset)
        return 0;
    GDALDatasetH h = static_cast<GDALDatasetH>(m_hDataset);
    if (GDALGetRasterCount(h) <= 0)
        return 0;
    // Byte files of any band count go to the base class as images. Any other type must have
    // exactly one band to be read as a grid.
    if (GDALGetRasterDataType(GDALGetRasterBand(h, 1)) == GDT_Byte)
        return CImgFile::LoadImageA();
    // Wider numbers: a grid of one band.
    if (GDALGetRasterCount(h) != 1 || !CImgFileGrid::LoadImageA())
        return 0;
    m_bGrid = 1;
    return 1;
}

long CImgFileTiff::ReadScanLine(long nRow, CImgScanLine& line)
{
    // m_bGrid is set by LoadImageA alone, so a row is read along the same path that accepted the
    // file.
    if (m_bGrid)
        return CImgFileGrid::ReadScanLine(nRow, line);
    // A failed read gives -1, which skips the swap and is passed on unchanged.
    const long n = CImgFile::ReadScanLine(nRow, line);
    // The base delivers blue first; a TIFF row keeps its red-first order.
    if (n > 0)
        line.SwapBlueRed();
    return n;
}
