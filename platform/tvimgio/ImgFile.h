// The base of the image and grid file readers, on GDAL.
//
// A reader is used in this order: OpenForRead, LoadImageA, the size and
// format questions, ReadScanLine for rows 0 to height - 1, Close. Rows come
// in the file's own cell layout: 1- and 4-bit cells packed from the high
// bits, 24-bit cells as blue, green, red, and row r is the r-th row as the
// file stores it (IsTopDown tells whether that is the top row first).
#pragma once

#include "afx/AfxString.h"
#include "afx/WinTypes.h"
#include "tvbase/ImgPixelFormat.h"

class CImgScanLine;

class CImgFile {
public:
    CImgFile() = default;
    virtual ~CImgFile();
    CImgFile(const CImgFile&) = delete;
    CImgFile& operator=(const CImgFile&) = delete;

    // Opens the file for reading; non-zero on success (a file GDAL cannot
    // open, or one of another format than the reader's, gives 0). A name in
    // one of GDAL's virtual file systems ("/vsizip/", "/vsigzip/",
    // "/vsimem/", ...) is read through that system; one whose network file
    // system would read a local file (RefusedName) is not read at all.
    virtual int OpenForRead(const CString& strFile);
    // Why OpenForRead refuses the name before GDAL sees it, or null: a name
    // of GDAL's network file systems ("/vsicurl/", ...) that reads a URL of
    // a local file ("file:", in any spelling) or a file of HTTP headers.
    static const char* RefusedName(const CString& strFile);
    // The largest block of one band that a file may declare beyond the size
    // of its image, in bytes.
    static constexpr long long MaxBlockBytes = 64LL << 20;

    // Reads the file's description (size, bands, cell depth, palette);
    // non-zero when the image can be read. A file with a band whose stored
    // block is both wider or taller than the image rounded up to 64 cells and
    // above MaxBlockBytes is refused: every read would allocate that whole
    // block, gigabytes for a header of a few bytes. Tiles larger than a small
    // image, and blocks within the image, are read as they are.
    virtual int LoadImageA();
    virtual void Close();

    int IsOpen() const { return m_hDataset != nullptr; }
    ImgPixelFormat GetPixelFormat() const { return m_nPixelFormat; }
    long GetWidth() const { return m_nWidth; }
    long GetHeight() const { return m_nHeight; }
    // Bytes of one stored row, padded to 4 bytes as device-independent
    // bitmaps pad them.
    long GetWidthBytes() const;
    int IsTopDown() const { return m_bTopDown; }
    // The bands of the open file (also when LoadImageA refused their number
    // or type), and the name of the first band's cell type as GDAL names it
    // ("Byte", "Int16", "Float32", ...; "" when no file is open). They say
    // why a file cannot be read.
    int GetBandCount() const;
    const char* GetBandTypeName() const;

    // The cells of row nRow into the line (which is sized to fit); the
    // number of bytes of the row, or -1 outside the image or on a read
    // failure.
    virtual long ReadScanLine(long nRow, CImgScanLine& line);

    // Set by the caller: the reader may show progress.
    int bShowProgress = 0;

protected:
    // The GDAL driver name the reader accepts ("" any).
    virtual const char* DriverName() const { return ""; }
    // True when every band's stored block is in proportion to the image of
    // m_nWidth by m_nHeight cells (see LoadImageA). bStrict refuses a block
    // that is larger than the rounded image or above MaxBlockBytes.
    bool BlocksInProportion(bool bStrict = false) const;

    void* m_hDataset = nullptr;  // GDALDatasetH
    ImgPixelFormat m_nPixelFormat = ipf8Bit;
    long m_nWidth = 0;
    long m_nHeight = 0;
    int m_nBands = 0;
    int m_bTopDown = 1;
    int m_bLoaded = 0;
};
