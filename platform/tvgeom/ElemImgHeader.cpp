/*
 * Works out the row and block layout of a raster and keeps the name of a linked file inside the
 * record itself. Setup computes and checks the sizes in locals through RowBytes and BlockCount,
 * and stores them only once they have passed, so a refused call leaves the old layout whole.
 */
#include "tvgeom/ElemImgHeader.h"

#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvToolkit.h"

#include <climits>
#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable<CElemImgHeader>::value, "the image header is copied byte for byte");

CElemImgHeader::CElemImgHeader()
    : m_nPixelFormat(ipf8Bit), m_nWidth(0), m_nHeight(0), m_nRowBytes(0), m_nBlockSize(256), m_nBlockBytes(0),
      m_nColBlocks(0), m_nRowBlocks(0), m_clrBack(0xFFFFFF), m_nLinkKind(0)
{
    std::memset(m_aExtra, 0, sizeof m_aExtra);
    std::memset(m_szLinkFile, 0, sizeof m_szLinkFile);
}

long CElemImgHeader::RowBytes(ImgPixelFormat nFormat, unsigned long nCells)
{
    // The sum is done in 64 bits so that an oversized row is seen and answered with -1; a format
    // without a bit count gives 0. Partial bytes round up: 10 cells at 1 bit take 17 / 8 = 2
    // bytes.
    const long long bits = CTvImgToolkit::BitCount(nFormat);
    const long long n = static_cast<long long>(nCells);
    long long bytes;
    if (bits == 0)
        return 0;
    if (bits == 1)
        bytes = (n + 7) / 8;
    else if (bits == 4)
        bytes = (n + 1) / 2;
    else
        bytes = bits / 8 * n;
    return bytes > INT_MAX ? -1 : static_cast<long>(bytes);
}

long CElemImgHeader::BlockCount(unsigned long nCells, IBSizeOption nBlockSize)
{
    // Zero cells must leave here, as nCells - 1 would wrap round in unsigned arithmetic. With
    // blocks of 256, 256 cells give 1 block and 257 give 2.
    if (nCells == 0 || nBlockSize <= 0)
        return 0;
    return static_cast<long>((nCells - 1) / static_cast<unsigned long>(nBlockSize) + 1);
}

BOOL CElemImgHeader::Setup(ImgPixelFormat nFormat, unsigned long nWidth, unsigned long nHeight,
                           IBSizeOption nBlockSize)
{
    if (CTvImgToolkit::BitCount(nFormat) == 0 || nBlockSize < 1 || nBlockSize > 4096 || nWidth > UINT32_MAX ||
        nHeight > UINT32_MAX)
        return FALSE;
    const long rowBytes = RowBytes(nFormat, nWidth);
    const long blockRow = RowBytes(nFormat, static_cast<unsigned long>(nBlockSize));
    const long cols = BlockCount(nWidth, nBlockSize);
    const long rows = BlockCount(nHeight, nBlockSize);
    // The block table is one array of rows × columns slots.
    if (rowBytes < 0 || blockRow <= 0 || static_cast<long long>(cols) * rows > INT_MAX)
        return FALSE;
    m_nPixelFormat = static_cast<int32_t>(nFormat);
    m_nWidth = static_cast<uint32_t>(nWidth);
    m_nHeight = static_cast<uint32_t>(nHeight);
    m_nRowBytes = static_cast<int32_t>(rowBytes);
    m_nBlockSize = static_cast<int32_t>(nBlockSize);
    // Edge blocks count at full size too: 256 cells at 24 bits give 768 × 256 = 196608 bytes.
    m_nBlockBytes = static_cast<int32_t>(blockRow * nBlockSize);
    m_nColBlocks = static_cast<int32_t>(cols);
    m_nRowBlocks = static_cast<int32_t>(rows);
    return TRUE;
}

CString CElemImgHeader::GetLinkFileName() const
{
    return CString(m_szLinkFile, static_cast<int>(strnlen(m_szLinkFile, sizeof m_szLinkFile - 1)));
}

void CElemImgHeader::SetLinkFileName(const CString& strFile)
{
    const CString kept = CTvToolkit::GetString(strFile, static_cast<int>(sizeof m_szLinkFile) - 1);
    // Clearing first removes the tail of a longer earlier name and leaves a closing zero after at
    // most 255 bytes.
    std::memset(m_szLinkFile, 0, sizeof m_szLinkFile);
    std::memcpy(m_szLinkFile, kept.GetString(), static_cast<size_t>(kept.GetLength()));
}
