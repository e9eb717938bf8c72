/*
 * Wraps an abbreviated JPEG stream in an eight-byte header and unpacks it again. The encoder
 * clamps its quality once, lets the codec write straight into the caller's buffer behind the space
 * kept for the header, and stores the quality in that header. The decoder works in two steps:
 * GetImageInfo checks the header and remembers its facts, then DecompressImage uses them to size
 * the output and to pick the tables, which come from a cache shared by all decoders in the
 * process.
 */
#include "tvbase/MiniJpeg.h"

#include "tvbase/TvJpegCodec.h"

#include <array>
#include <mutex>
#include <vector>

namespace {

const int kHeaderLength = 8;
const unsigned char kVersion = 1;
const int kMaxDimension = 65500;  // the largest a JPEG frame may have

// The tables of each quality, made once per process.
bool GetTables(int nQuality, std::vector<unsigned char>& tables)
{
    static std::mutex lock;
    static std::array<std::vector<unsigned char>, 101> cache;
    std::lock_guard<std::mutex> guard(lock);
    // The quality is used as an index unchecked, so it must lie in 0 .. 100; GetImageInfo admits
    // only 1 .. 100.
    std::vector<unsigned char>& entry = cache[static_cast<size_t>(nQuality)];
    if (entry.empty()) {
        unsigned char buffer[2048];
        long n = tv::jpeg::WriteTables(nQuality, buffer, sizeof buffer);
        // A failure leaves the entry empty, so the next call for this quality tries again.
        if (n <= 0)
            return false;
        entry.assign(buffer, buffer + n);
    }
    // Copied while the lock is held, so the caller can decode from its own copy without blocking
    // other threads.
    tables = entry;
    return true;
}

long long RawSize(int nRows, int nCols)
{
    // Widened before multiplying: 65500 × 65500 × 3 is 12,870,750,000, far beyond a 32-bit int.
    return static_cast<long long>(nRows) * nCols * 3;
}

}  // namespace

// ---------------------------------------------------------------------------
// CMiniJpegEncoder
// ---------------------------------------------------------------------------
CMiniJpegEncoder::CMiniJpegEncoder(int nQuality)
    : m_nQuality(nQuality < 1 ? 1 : (nQuality > 100 ? 100 : nQuality))
{
}

BOOL CMiniJpegEncoder::CompressImage(const unsigned char* pSrc, unsigned char* pDst, int nRows, int nCols,
                                     int& nLength, int nCapacity)
{
    nLength = 0;
    if (pSrc == nullptr || pDst == nullptr || nRows < 1 || nCols < 1 || nRows > kMaxDimension ||
        nCols > kMaxDimension)
        return FALSE;
    long long capacity = nCapacity < 0 ? RawSize(nRows, nCols) : nCapacity;
    if (capacity < kHeaderLength)
        return FALSE;
    long body = tv::jpeg::Compress(pSrc, nRows, nCols, 3, m_nQuality, false, pDst + kHeaderLength,
                                   static_cast<size_t>(capacity - kHeaderLength));
    // Keeps the sum with the header length within the int nLength.
    if (body < 0 || body > 0x7FFFFFFF - kHeaderLength)
        return FALSE;
    pDst[0] = 'M';
    pDst[1] = 'J';
    pDst[2] = kVersion;
    pDst[3] = static_cast<unsigned char>(m_nQuality);
    // Low byte first: 300 rows are stored as 44, 1 and read back as 44 | 1 << 8 = 300.
    pDst[4] = static_cast<unsigned char>(nRows);
    pDst[5] = static_cast<unsigned char>(nRows >> 8);
    pDst[6] = static_cast<unsigned char>(nCols);
    pDst[7] = static_cast<unsigned char>(nCols >> 8);
    nLength = static_cast<int>(body) + kHeaderLength;
    return TRUE;
}

// ---------------------------------------------------------------------------
// CMiniJpegDecoder
// ---------------------------------------------------------------------------
BOOL CMiniJpegDecoder::GetImageInfo(const unsigned char* pData, int nLength, int& nRows, int& nCols,
                                    int& nHeaderLength)
{
    // Cleared first, so that after a rejected header DecompressImage refuses to run with the facts
    // of an earlier block.
    m_bHaveInfo = FALSE;
    if (pData == nullptr || nLength < kHeaderLength || pData[0] != 'M' || pData[1] != 'J' || pData[2] != kVersion)
        return FALSE;
    int quality = pData[3];
    int rows = pData[4] | pData[5] << 8;
    int cols = pData[6] | pData[7] << 8;
    if (quality < 1 || quality > 100 || rows < 1 || cols < 1 || rows > kMaxDimension || cols > kMaxDimension)
        return FALSE;
    m_nQuality = quality;
    m_nRows = rows;
    m_nCols = cols;
    m_bHaveInfo = TRUE;
    nRows = rows;
    nCols = cols;
    nHeaderLength = kHeaderLength;
    return TRUE;
}

BOOL CMiniJpegDecoder::DecompressImage(const unsigned char* pData, int nLength, unsigned char* pDst, int nCapacity)
{
    if (!m_bHaveInfo || pData == nullptr || nLength <= 0 || pDst == nullptr)
        return FALSE;
    if (nCapacity >= 0 && nCapacity < RawSize(m_nRows, m_nCols))
        return FALSE;
    std::vector<unsigned char> tables;
    if (!GetTables(m_nQuality, tables))
        return FALSE;
    return tv::jpeg::Decompress(tables.data(), tables.size(), pData, static_cast<size_t>(nLength), m_nRows, m_nCols, 3,
                                pDst)
               ? TRUE
               : FALSE;
}
