// The reader of Erdas IMG files (GDAL's HFA driver), band by band.
//
// An IMG file holds any number of bands of one size, each of its own cell
// type. The reader answers the file's size, band count and the cell format
// of its first band; LoadBandImg hands out a handle on one band, and
// ReadScanLine reads a row of that band (row 0 the top row) in the
// raster's cell layout: 1- and 4-bit cells packed from the high bits (2-bit
// bands as 4-bit cells), wider integers and reals little-endian.
#pragma once

#include "tvbase/Rect2D.h"
#include "tvimgio/ImgFile.h"

#include <memory>
#include <vector>

class CImgFileImg;

// One band of an open IMG file. The reader owns its handles: they stay
// valid until the reader is closed or destroyed.
class HFABand {
public:
    // The band's number in the file, from 0.
    int GetIndex() const { return m_nIndex; }
    ImgPixelFormat GetPixelFormat() const { return m_nPixelFormat; }

private:
    friend class CImgFileImg;
    HFABand(void* hBand, int nIndex, ImgPixelFormat nFormat, int nGdalType)
        : m_hBand(hBand), m_nIndex(nIndex), m_nPixelFormat(nFormat), m_nGdalType(nGdalType)
    {
    }
    void* m_hBand;  // GDALRasterBandH
    int m_nIndex;
    ImgPixelFormat m_nPixelFormat;
    int m_nGdalType;  // GDALDataType read into
};

class CImgFileImg : public CImgFile {
public:
    CImgFileImg() = default;
    ~CImgFileImg() override;

    // Reads the file's description: 0 for a file without cells or bands,
    // whose first band is of a cell type no raster format holds, or with a
    // band whose stored block is out of proportion to the image (wider or
    // taller than the image rounded up to 64 cells, or above MaxBlockBytes):
    // such a file would make every read allocate its whole block. The flag
    // is kept for callers that pass one; it changes nothing.
    int LoadImageA() override;
    int LoadImageA(int nFlag);
    // Frees the band handles and closes the file.
    void Close() override;

    int GetBandCount() const { return m_nBands; }
    // The file's map extent (left, top, right, bottom) when it carries an
    // unrotated map georeference; FALSE otherwise.
    BOOL GetMapExtent(CRect2D& rcExtent) const;

    // A handle on band nBand (from 0) in pBand, and non-zero; null and 0
    // when the file is not loaded, the number is out of range or the band's
    // cell type has no raster format.
    int LoadBandImg(int nBand, HFABand*& pBand);

    // Row nRow of a band into the line (sized to fit); the bytes of the row,
    // or -1 for a null or foreign handle, a row outside the image, or a
    // read failure.
    long ReadScanLine(long nRow, CImgScanLine& line, HFABand* pBand);
    // Row nRow of the first band.
    long ReadScanLine(long nRow, CImgScanLine& line) override;

protected:
    const char* DriverName() const override { return "HFA"; }

private:
    std::vector<std::unique_ptr<HFABand>> m_aBands;
    std::vector<unsigned char> m_aRow;  // samples of one row as GDAL reads them
};
