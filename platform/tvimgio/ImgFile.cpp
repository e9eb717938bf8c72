#include "tvimgio/ImgFile.h"
#include "tvimgio/GdalDrivers.h"
#include "tvimgio/ImgFileBmp.h"

#include "afx/TextUtf8.h"
#include "tvbase/ImgScanLine.h"
#include "tvbase/TvImgToolkit.h"

#include <gdal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

void tv::RegisterGdalDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        // Our own failures are reported through results; GDAL prints nothing.
        CPLSetErrorHandler(CPLQuietErrorHandler);
    });
}

CImgFile::~CImgFile() { Close(); }

int CImgFile::OpenForRead(const CString& strFile)
{
    Close();
    tv::RegisterGdalDrivers();
    const char* drivers[] = {DriverName(), nullptr};
    const bool any = DriverName()[0] == '\0';
    // GDAL takes UTF-8 file names.
    const std::string name = tv::FileSystemPath(strFile);
    if (tv::RefusedGdalName(name))
        return 0;
    GDALDatasetH h =
        GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, any ? nullptr : drivers, nullptr, nullptr);
    if (!h)
        return 0;
    m_hDataset = h;
    return 1;
}

const char* CImgFile::RefusedName(const CString& strFile) { return tv::RefusedGdalName(tv::FileSystemPath(strFile)); }

bool CImgFile::BlocksInProportion(bool bStrict) const
{
    GDALDatasetH h = static_cast<GDALDatasetH>(m_hDataset);
    if (!h)
        return false;
    const long long maxX = (static_cast<long long>(m_nWidth) + 63) / 64 * 64;
    const long long maxY = (static_cast<long long>(m_nHeight) + 63) / 64 * 64;
    for (int b = 1; b <= GDALGetRasterCount(h); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(h, b);
        int bx = 0, by = 0;
        GDALGetBlockSize(band, &bx, &by);
        const long long cell = GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band));
        if (bx <= 0 || by <= 0 || cell <= 0)
            return false;
        const bool bLarger = bx > maxX || by > maxY;
        const bool bHeavy = static_cast<long long>(bx) * by * cell > MaxBlockBytes;
        if (bStrict ? (bLarger || bHeavy) : (bLarger && bHeavy))
            return false;
    }
    return true;
}

int CImgFile::LoadImageA()
{
    m_bLoaded = 0;
    if (!m_hDataset)
        return 0;
    GDALDatasetH h = static_cast<GDALDatasetH>(m_hDataset);
    m_nWidth = GDALGetRasterXSize(h);
    m_nHeight = GDALGetRasterYSize(h);
    m_nBands = GDALGetRasterCount(h);
    if (m_nWidth <= 0 || m_nHeight <= 0 || m_nBands <= 0)
        return 0;
    GDALRasterBandH band = GDALGetRasterBand(h, 1);
    if (GDALGetRasterDataType(band) != GDT_Byte)
        return 0;
    if (m_nBands == 1) {
        int bits = 8;
        if (const char* nbits = GDALGetMetadataItem(band, "NBITS", "IMAGE_STRUCTURE"))
            bits = std::atoi(nbits);
        m_nPixelFormat = bits == 1 ? ipf1Bit : bits == 4 ? ipf4Bit : ipf8Bit;
    } else if (m_nBands == 3) {
        m_nPixelFormat = ipf24Bit;
    } else if (m_nBands == 4) {
        m_nPixelFormat = ipf32Bit;
    } else {
        return 0;
    }
    if (!BlocksInProportion())
        return 0;
    m_bLoaded = 1;
    return 1;
}

int CImgFile::GetBandCount() const
{
    return m_hDataset ? GDALGetRasterCount(static_cast<GDALDatasetH>(m_hDataset)) : 0;
}

const char* CImgFile::GetBandTypeName() const
{
    GDALDatasetH h = static_cast<GDALDatasetH>(m_hDataset);
    if (!h || GDALGetRasterCount(h) <= 0)
        return "";
    const char* name = GDALGetDataTypeName(GDALGetRasterDataType(GDALGetRasterBand(h, 1)));
    return name ? name : "";
}

void CImgFile::Close()
{
    if (m_hDataset)
        GDALClose(static_cast<GDALDatasetH>(m_hDataset));
    m_hDataset = nullptr;
    m_bLoaded = 0;
}

long CImgFile::GetWidthBytes() const
{
    // The grid formats carry codes, not bit counts.
    return CTvImgToolkit::AlignWidth(m_nPixelFormat, m_nWidth);
}

long CImgFile::ReadScanLine(long nRow, CImgScanLine& line)
{
    if (!m_hDataset || !m_bLoaded || nRow < 0 || nRow >= m_nHeight)
        return -1;
    GDALDatasetH h = static_cast<GDALDatasetH>(m_hDataset);
    // GDAL hands rows top first; a bottom-up file's row r is GDAL's last but r.
    const int gdalRow = static_cast<int>(m_bTopDown ? nRow : m_nHeight - 1 - nRow);
    const long rowBytes = CImgScanLine::RowBytes(m_nPixelFormat, m_nWidth);
    if (line.GetSize() < rowBytes && !line.SetSize(rowBytes))
        return -1;
    line.SetPixelFormat(m_nPixelFormat);
    line.SetCellCount(m_nWidth);
    line.SetByteCount(rowBytes);
    std::vector<uint8_t> cells(static_cast<size_t>(m_nWidth) * static_cast<size_t>(m_nBands));
    // Bands interleaved by pixel; 24 and 32 bits in blue, green, red order.
    std::vector<int> bands(static_cast<size_t>(m_nBands));
    for (int b = 0; b < m_nBands; ++b)
        bands[static_cast<size_t>(b)] = (m_nBands >= 3 && b < 3) ? 3 - b : b + 1;
    if (GDALDatasetRasterIO(h, GF_Read, 0, gdalRow, static_cast<int>(m_nWidth), 1, cells.data(),
                            static_cast<int>(m_nWidth), 1, GDT_Byte, m_nBands, bands.data(), m_nBands, 0, 1) !=
        CE_None)
        return -1;
    BYTE* out = line.GetData();
    if (m_nPixelFormat == ipf1Bit || m_nPixelFormat == ipf4Bit) {
        std::memset(out, 0, static_cast<size_t>(rowBytes));
        const int bits = m_nPixelFormat == ipf1Bit ? 1 : 4;
        const int perByte = 8 / bits;
        for (long x = 0; x < m_nWidth; ++x) {
            const int v = cells[static_cast<size_t>(x)] & ((1 << bits) - 1);
            out[x / perByte] |= static_cast<BYTE>(v << (8 - bits * (x % perByte + 1)));
        }
    } else {
        std::memcpy(out, cells.data(), cells.size());
    }
    return rowBytes;
}

// ---------------------------------------------------------------------------
// CImgFileBmp
// ---------------------------------------------------------------------------
int CImgFileBmp::OpenForRead(const CString& strFile)
{
    m_bTopDown = 0;
    if (!CImgFile::OpenForRead(strFile))
        return 0;
    // The row order is the sign of the height in the bitmap header.
    if (FILE* f = tv::OpenFile(strFile, "rb")) {
        unsigned char head[26] = {};
        if (std::fread(head, 1, sizeof(head), f) == sizeof(head)) {
            const int32_t height = static_cast<int32_t>(static_cast<uint32_t>(head[22]) |
                                                        (static_cast<uint32_t>(head[23]) << 8) |
                                                        (static_cast<uint32_t>(head[24]) << 16) |
                                                        (static_cast<uint32_t>(head[25]) << 24));
            m_bTopDown = height < 0 ? 1 : 0;
        }
        std::fclose(f);
    }
    return 1;
}
