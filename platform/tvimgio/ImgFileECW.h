// The reader of a linked ECW image, on a back end (tvimgio/ImgLinkBackend.h).
//
// The proprietary ECW decoder is not available on this platform: the reader
// opens any file its back end opens (with GDAL: a tiled GeoTIFF with
// overviews, a JPEG 2000 file, ...), and a real .ecw file fails to open.
//
// Windows: SetFileView decodes the cells [left, right) × [top, bottom) of the
// rectangle (cut to the image) at the output size (at least 1 and at most
// the cells a side), and the buffer holds them until ReleaseCacheBuffer or
// the next view: rows top first, one byte per band (3 bands as blue, green,
// red), each row padded to 4 bytes, as a bottom-up DIB read top row first.
// The view window is the part of the buffer that shows the view; here it is
// the whole buffer.
//
// Rows: after SetOutputBound (the whole image at full resolution),
// GetScanLine reads any row.
#pragma once

#include "afx/AfxString.h"
#include "afx/GdiTypes.h"
#include "afx/WinTypes.h"
#include "tvimgio/ImgLinkBackend.h"

#include <memory>

class CImgScanLine;


// The file information of an ECW image: size, bands, and the georeference
// as the upper-left corner and the cell increments (y negative for rows
// running southwards). A file without georeference reports the origin
// (0, 0) and increments of 1.
struct tagECWFileInfo {
    long nSizeX = 0;
    long nSizeY = 0;
    int nBands = 0;
    double dCellIncrementX = 1.0;
    double dCellIncrementY = 1.0;
    double dOriginX = 0.0;
    double dOriginY = 0.0;
};

class CImgFileECW {
public:
    CImgFileECW();
    virtual ~CImgFileECW();
    CImgFileECW(const CImgFileECW&) = delete;
    CImgFileECW& operator=(const CImgFileECW&) = delete;

    // Opens the file (closing the one open before); 1 on success.
    int Open(const CString& strFile);
    void Close();
    int IsOpen() const;

    long GetWidth() const { return m_info.nSizeX; }
    long GetHeight() const { return m_info.nSizeY; }
    int GetBandCount() const { return m_info.nBands; }
    // Points pInfo at the reader's file information; 1, or 0 (pInfo null)
    // without an open file.
    int GetECWFileInfo(tagECWFileInfo*& pInfo);

    // Decodes the view; 1 on success. The band list is not used (all bands
    // are decoded). 0 (no buffer) without an open file, for a rectangle that
    // misses the image, an output size below 1, or a failed decode.
    int SetFileView(const CRect& rcView, long nOutWidth, long nOutHeight, const int* pBands, int nBands);
    const BYTE* GetBuffer() const;
    long GetBufferWidth() const;
    long GetBufferHeight() const;
    // Bytes of one row of the buffer (a multiple of 4).
    long GetBufferRowBytes() const;
    long GetViewWndWidth() const { return GetBufferWidth(); }
    long GetViewWndHeight() const { return GetBufferHeight(); }
    // The cells the buffer shows: [left, right) × [top, bottom).
    CRect GetBufferCells() const;
    void ReleaseCacheBuffer();

    // Prepares reading rows at full resolution; 1 on success.
    int SetOutputBound();
    // Row nRow of the image into the line: the cells of the whole row, one
    // byte for a one-band image (ipf8Bit), blue, green, red for three bands
    // (ipf24Bit). 0 (the line untouched) before SetOutputBound, for a row
    // outside the image, another band count or a failed decode.
    int GetScanLine(long nRow, CImgScanLine& line);

private:
    std::unique_ptr<tv::ImgLinkSource> m_pSource;
    tagECWFileInfo m_info;
    tv::ImgLinkWindow m_row;  // the last row read
    bool m_bOutputBound = false;
};
