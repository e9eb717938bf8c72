/*
 * Reads rows of any chosen band of an image and packs them into the raster cell layout. After
 * LoadImageA, LoadBandImg makes a handle for a band and keeps it in m_aBands, and ReadScanLine
 * uses the format and read type stored in that handle. GDAL first fills m_aRow with whole samples,
 * which are then packed or byte-ordered into the caller's line. The handles hold band pointers
 * that belong to the dataset, so they are freed before it closes.
 */
#include "tvimgio/ImgFileImg.h"

#include "tvbase/ImgScanLine.h"

#include <gdal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The raster cell format of a GDAL band and the GDAL type its rows are
// read as; FALSE for a cell type no raster format holds (complex values).
bool BandFormat(GDALRasterBandH band, ImgPixelFormat& format, GDALDataType& readAs)
{
    switch (GDALGetRasterDataType(band)) {
    case GDT_Byte: {
        int bits = 8;
        // GDAL presents bands of fewer than 8 bits as bytes and gives the true depth in NBITS.
        // 2-bit bands widen to 4-bit cells, and a depth such as 3 or 7 stays in whole bytes.
        if (const char* nbits = GDALGetMetadataItem(band, "NBITS", "IMAGE_STRUCTURE"))
            bits = std::atoi(nbits);
        format = bits == 1 ? ipf1Bit : (bits == 2 || bits == 4) ? ipf4Bit : ipf8Bit;
        readAs = GDT_Byte;
        return true;
    }
    case GDT_UInt16:
        // Both 16-bit types share one format but are read in their own type, so the stored bits
        // arrive unchanged: an unsigned 40000 stays 0x9C40.
        format = ipf16Bit;
        readAs = GDT_UInt16;
        return true;
    case GDT_Int16:
        format = ipf16Bit;
        readAs = GDT_Int16;
        return true;
    case GDT_UInt32:
    case GDT_Int32:
        format = ipfLong;
        readAs = GDT_Int32;
        return true;
    case GDT_Float32:
        format = ipfFloat;
        readAs = GDT_Float32;
        return true;
    case GDT_Float64:
        format = ipfDouble;
        readAs = GDT_Float64;
        return true;
    default:
        return false;
    }
}

// Writes a native sample of n bytes (2, 4 or 8) little-endian.
void PutLittleEndian(BYTE* out, const unsigned char* native, int n)
{
    // The sample is loaded as an integer and taken apart by shifts, so the result does not depend
    // on the byte order of the machine: 0x1234 is written as 34 12. Copying with memcpy allows for
    // a source that is not aligned.
    uint64_t v = 0;
    if (n == 2) {
        uint16_t w;
        std::memcpy(&w, native, 2);
        v = w;
    } else if (n == 4) {
        uint32_t w;
        std::memcpy(&w, native, 4);
        v = w;
    } else {
        std::memcpy(&v, native, 8);
    }
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<BYTE>((v >> (8 * i)) & 0xFF);
}

}  // namespace

CImgFileImg::~CImgFileImg() { Close(); }

int CImgFileImg::LoadImageA(int /*nFlag*/) { return LoadImageA(); }

int CImgFileImg::LoadImageA()
{
    m_bLoaded = 0;
    // A repeated load frees the handles as well, so a pointer from LoadBandImg must not be kept
    // across it.
    m_aBands.clear();
    if (!m_hDataset)
        return 0;
    GDALDatasetH h = static_cast<GDALDatasetH>(m_hDataset);
    m_nWidth = GDALGetRasterXSize(h);
    m_nHeight = GDALGetRasterYSize(h);
    m_nBands = GDALGetRasterCount(h);
    if (m_nWidth <= 0 || m_nHeight <= 0 || m_nBands <= 0)
        return 0;
    GDALDataType readAs = GDT_Byte;
    // Only the first band decides whether the file loads and what m_nPixelFormat says. Other bands
    // are checked when LoadBandImg is asked for them.
    if (!BandFormat(GDALGetRasterBand(h, 1), m_nPixelFormat, readAs))
        return 0;
    // The block sizes come from the file and decide what a read allocates:
    // a band whose block is out of proportion to the image is refused like
    // any unreadable file.
    if (!BlocksInProportion(true))
        return 0;
    m_bTopDown = 1;
    m_bLoaded = 1;
    return 1;
}

void CImgFileImg::Close()
{
    // The handles go first because each m_hBand points into the dataset that the base class closes
    // next.
    m_aBands.clear();
    CImgFile::Close();
}

BOOL CImgFileImg::GetMapExtent(CRect2D& rcExtent) const
{
    if (!m_hDataset || !m_bLoaded)
        return FALSE;
    double gt[6] = {};
    if (GDALGetGeoTransform(static_cast<GDALDatasetH>(m_hDataset), gt) != CE_None)
        return FALSE;
    // Rotated or sheared grids have no extent as a rectangle.
    if (gt[2] != 0.0 || gt[4] != 0.0 || gt[1] == 0.0 || gt[5] == 0.0)
        return FALSE;
    const double left = gt[0], top = gt[3];
    // gt[0] and gt[3] are the upper-left corner, gt[1] and gt[5] the cell size. With corner
    // (500000, 4000000), cells of 30 by -30 and 100 by 200 cells, right is 503000 and bottom
    // 3994000.
    const double right = left + gt[1] * static_cast<double>(m_nWidth);
    const double bottom = top + gt[5] * static_cast<double>(m_nHeight);
    rcExtent = CRect2D(left, top, right, bottom);
    rcExtent.NormalizeGeoRect();
    return TRUE;
}

int CImgFileImg::LoadBandImg(int nBand, HFABand*& pBand)
{
    pBand = nullptr;
    if (!m_hDataset || !m_bLoaded || nBand < 0 || nBand >= m_nBands)
        return 0;
    // Asking for the same band again gives the same handle, so the list holds at most one entry
    // per band.
    for (const auto& b : m_aBands)
        if (b->m_nIndex == nBand) {
            pBand = b.get();
            return 1;
        }
    // GDAL numbers bands from 1, the handles from 0.
    GDALRasterBandH band = GDALGetRasterBand(static_cast<GDALDatasetH>(m_hDataset), nBand + 1);
    if (!band)
        return 0;
    ImgPixelFormat format = ipf8Bit;
    GDALDataType readAs = GDT_Byte;
    if (!BandFormat(band, format, readAs))
        return 0;
    // The constructor is private and open only to this class as a friend, which std::make_unique
    // could not use. Holding pointers keeps the handles in place when the vector grows, so those
    // already given out stay valid.
    m_aBands.emplace_back(new HFABand(band, nBand, format, static_cast<int>(readAs)));
    pBand = m_aBands.back().get();
    return 1;
}

long CImgFileImg::ReadScanLine(long nRow, CImgScanLine& line, HFABand* pBand)
{
    if (!m_hDataset || !m_bLoaded || !pBand || nRow < 0 || nRow >= m_nHeight)
        return -1;
    // Only addresses are compared here. pBand is not read through until it has been found in the
    // list, so a handle of another reader is refused without being touched.
    bool ours = false;
    for (const auto& b : m_aBands)
        ours = ours || b.get() == pBand;
    if (!ours)
        return -1;
    const ImgPixelFormat format = pBand->m_nPixelFormat;
    const GDALDataType readAs = static_cast<GDALDataType>(pBand->m_nGdalType);
    const int sampleBytes = GDALGetDataTypeSizeBytes(readAs);
    const long rowBytes = CImgScanLine::RowBytes(format, m_nWidth);
    if (rowBytes <= 0 || (line.GetSize() < rowBytes && !line.SetSize(rowBytes)))
        return -1;
    // Bands of 1, 2 and 4 bits also take a whole byte per sample here. They are packed only on the
    // way into the line.
    m_aRow.resize(static_cast<size_t>(m_nWidth) * static_cast<size_t>(sampleBytes));
    if (GDALRasterIO(static_cast<GDALRasterBandH>(pBand->m_hBand), GF_Read, 0, static_cast<int>(nRow),
                     static_cast<int>(m_nWidth), 1, m_aRow.data(), static_cast<int>(m_nWidth), 1, readAs, 0,
                     0) != CE_None)
        return -1;
    line.SetPixelFormat(format);
    line.SetCellCount(m_nWidth);
    line.SetByteCount(rowBytes);
    BYTE* out = line.GetData();
    if (format == ipf1Bit || format == ipf4Bit) {
        // The cells are merged in with |=, so the bytes must start at zero. This clears the
        // padding at the end of the row too.
        std::memset(out, 0, static_cast<size_t>(rowBytes));
        const int bits = format == ipf1Bit ? 1 : 4;
        const int perByte = 8 / bits;
        for (long x = 0; x < m_nWidth; ++x) {
            const int v = m_aRow[static_cast<size_t>(x)] & ((1 << bits) - 1);
            // The first cell goes to the high bits. For the 4-bit cells 5 and 9 the shifts are 4
            // and 0, which gives 0x50 and then 0x59. For 1-bit cells, x = 2 is shifted by 5.
            out[x / perByte] |= static_cast<BYTE>(v << (8 - bits * (x % perByte + 1)));
        }
    } else if (sampleBytes == 1) {
        std::memcpy(out, m_aRow.data(), static_cast<size_t>(m_nWidth));
    } else {
        for (long x = 0; x < m_nWidth; ++x)
            PutLittleEndian(out + x * sampleBytes, m_aRow.data() + x * sampleBytes, sampleBytes);
    }
    return rowBytes;
}

long CImgFileImg::ReadScanLine(long nRow, CImgScanLine& line)
{
    // The handle is made on the first row and found again in m_aBands on later ones. An image that
    // is not loaded fails here with -1.
    HFABand* band = nullptr;
    if (!LoadBandImg(0, band))
        return -1;
    return ReadScanLine(nRow, line, band);
}
