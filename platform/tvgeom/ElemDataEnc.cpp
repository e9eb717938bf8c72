/*
 * Packs square grids of doubles into blocks with a header, and rearranges 2- and 4-byte cells into
 * byte planes. EncDEM XORs neighbouring cells, splits the results into planes and zips them;
 * DecDEM checks the header, reverses those steps and rescans the cells for their range. The short
 * and long block methods take differences and split planes only: their output is as long as the
 * input and carries no count, so the caller must keep it. Multi-byte values are little-endian
 * whatever the host.
 */
#include "tvgeom/ElemDataEnc.h"

#include "tvbase/TvZip.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// n may be at most 8, the bytes that fit in the result.
uint64_t LoadLE(const BYTE* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void StoreLE(BYTE* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Four single bytes, four 4-byte integers and two 8-byte doubles: 4 + 16 + 16.
const long kDemHeader = 36;

// Differences of n cells of w bytes, split into w byte planes.
void DeltaPlanes(const BYTE* in, long n, int w, BYTE* out)
{
    uint64_t prev = 0;
    // Width 8 has its own case because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = w == 8 ? ~0ull : ((1ull << (8 * w)) - 1);
    for (long i = 0; i < n; ++i) {
        const uint64_t v = LoadLE(in + i * w, w);
        // Differences wrap at the cell width, so a fall is reversible too. The 2-byte cells 5, 3
        // give 5 and 0xFFFE, stored as planes 05 FE, then 00 FF. Output goes to places not yet
        // read, so the buffers must not overlap.
        const uint64_t d = (v - prev) & mask;
        prev = v;
        for (int b = 0; b < w; ++b)
            out[b * n + i] = static_cast<BYTE>(d >> (8 * b));
    }
}

void UndoDeltaPlanes(const BYTE* in, long n, int w, BYTE* out)
{
    uint64_t prev = 0;
    const uint64_t mask = w == 8 ? ~0ull : ((1ull << (8 * w)) - 1);
    for (long i = 0; i < n; ++i) {
        uint64_t d = 0;
        for (int b = 0; b < w; ++b)
            d |= static_cast<uint64_t>(in[b * n + i]) << (8 * b);
        // The mask drops the carry: 5 + 0xFFFE = 0x10003 becomes 3 again.
        prev = (prev + d) & mask;
        StoreLE(out + i * w, prev, w);
    }
}

bool CountOk(const BYTE* a, const BYTE* b, long nCount, int w)
{
    // Dividing the limit instead of multiplying the count keeps the check itself from overflowing.
    // A count of zero passes.
    return a && b && nCount >= 0 && nCount <= INT_MAX / w;
}

}  // namespace

long CElemDataEnc::DEMBound(long nDim)
{
    if (nDim <= 0 || nDim > 46340)
        return kDemHeader;
    // Raw storage is the fallback, so eight bytes per cell is the worst case: side 2 needs 36 + 32
    // = 68.
    return kDemHeader + nDim * nDim * 8;
}

long CElemDataEnc::EncDEM(ImgPixelFormat nFormat, const BYTE* pCells, long nDim, long nSize1, long nSize2, double dMin,
                          double dMax, BYTE* pOut, long nNoValue, long nCapacity)
{
    if (nFormat != ipfDouble || !pCells || !pOut || nDim <= 0 || nDim > 46340 || nCapacity < kDemHeader)
        return 0;
    const long n = nDim * nDim;
    const long raw = n * 8;
    // XOR with the predicting cell, then byte planes.
    std::vector<BYTE> planes(static_cast<size_t>(raw));
    // A cell is predicted by its left neighbour, and the first of a row by the cell above it; the
    // very first is XORed with 0. Similar doubles share their high bytes, so those planes fill
    // with zeros and compress well.
    uint64_t rowFirst = 0;
    for (long y = 0; y < nDim; ++y) {
        uint64_t prev = rowFirst;
        for (long x = 0; x < nDim; ++x) {
            const long i = y * nDim + x;
            const uint64_t v = LoadLE(pCells + i * 8, 8);
            const uint64_t d = v ^ prev;
            prev = v;
            if (x == 0)
                rowFirst = v;
            for (int b = 0; b < 8; ++b)
                planes[static_cast<size_t>(b) * n + i] = static_cast<BYTE>(d >> (8 * b));
        }
    }
    std::vector<BYTE> packed(CTvZip::ZipBound(static_cast<unsigned long>(raw)));
    unsigned long packedLen = static_cast<unsigned long>(packed.size());
    // Zipped data is kept only when it is smaller than the raw cells.
    const bool coded = CTvZip::Zip(planes.data(), static_cast<unsigned long>(raw), packed.data(), packedLen, 6) &&
                       packedLen < static_cast<unsigned long>(raw);
    const long payload = coded ? static_cast<long>(packedLen) : raw;
    // Checked before the first write, so a refused call leaves pOut untouched.
    if (payload > nCapacity - kDemHeader)
        return 0;
    pOut[0] = 'D';
    pOut[1] = 'M';
    pOut[2] = 1;
    pOut[3] = coded ? 1 : 0;
    StoreLE(pOut + 4, static_cast<uint32_t>(nDim), 4);
    StoreLE(pOut + 8, static_cast<uint32_t>(nSize1), 4);
    StoreLE(pOut + 12, static_cast<uint32_t>(nSize2), 4);
    StoreLE(pOut + 16, static_cast<uint32_t>(static_cast<int32_t>(nNoValue)), 4);
    uint64_t bits;
    std::memcpy(&bits, &dMin, 8);
    StoreLE(pOut + 20, bits, 8);
    std::memcpy(&bits, &dMax, 8);
    StoreLE(pOut + 28, bits, 8);
    // The raw form holds the original cells, not the planes, so DecDEM can copy it straight out.
    std::memcpy(pOut + kDemHeader, coded ? packed.data() : pCells, static_cast<size_t>(payload));
    return kDemHeader + payload;
}

BOOL CElemDataEnc::DecDEM(ImgPixelFormat nFormat, const BYTE* pData, long nLength, long nDim, long, long,
                          double& dMin, double& dMax, BYTE* pCells, long nNoValue)
{
    // The stored side must equal nDim, since pCells is filled with nDim × nDim doubles. The
    // header's other sizes, range and no-value number are not read.
    if (nFormat != ipfDouble || !pData || !pCells || nDim <= 0 || nDim > 46340 || nLength < kDemHeader ||
        pData[0] != 'D' || pData[1] != 'M' || pData[2] != 1 || pData[3] > 1 ||
        static_cast<long>(LoadLE(pData + 4, 4)) != nDim)
        return FALSE;
    const long n = nDim * nDim;
    const long raw = n * 8;
    const BYTE* payload = pData + kDemHeader;
    const long payloadLen = nLength - kDemHeader;
    if (pData[3] == 0) {
        if (payloadLen != raw)
            return FALSE;
        std::memcpy(pCells, payload, static_cast<size_t>(raw));
    } else {
        std::vector<BYTE> planes(static_cast<size_t>(raw));
        unsigned long len = static_cast<unsigned long>(raw);
        // A stream that unpacks to fewer bytes than the grid needs is refused as well.
        if (!CTvZip::UnZip(payload, static_cast<unsigned long>(payloadLen), planes.data(), len) ||
            len != static_cast<unsigned long>(raw))
            return FALSE;
        uint64_t rowFirst = 0;
        for (long y = 0; y < nDim; ++y) {
            uint64_t prev = rowFirst;
            for (long x = 0; x < nDim; ++x) {
                const long i = y * nDim + x;
                uint64_t d = 0;
                for (int b = 0; b < 8; ++b)
                    d |= static_cast<uint64_t>(planes[static_cast<size_t>(b) * n + i]) << (8 * b);
                // The predictor must be the restored cell, not the difference, and follow the same
                // path as in EncDEM.
                const uint64_t v = d ^ prev;
                prev = v;
                if (x == 0)
                    rowFirst = v;
                StoreLE(pCells + i * 8, v, 8);
            }
        }
    }
    bool found = false;
    // The range comes from the decoded cells, skipping NaN and no-value cells; if none remain,
    // both limits stay at the no-value number.
    dMin = dMax = static_cast<double>(nNoValue);
    for (long i = 0; i < n; ++i) {
        double v;
        const uint64_t bits = LoadLE(pCells + i * 8, 8);
        std::memcpy(&v, &bits, 8);
        if (std::isnan(v) || std::fabs(v - static_cast<double>(nNoValue)) <= 1e-10)
            continue;
        if (!found) {
            dMin = dMax = v;
            found = true;
        } else if (v < dMin) {
            dMin = v;
        } else if (v > dMax) {
            dMax = v;
        }
    }
    return TRUE;
}

BOOL CElemDataEnc::EncShortGridBlock(const BYTE* pCells, long nCount, BYTE* pOut) const
{
    if (!CountOk(pCells, pOut, nCount, 2))
        return FALSE;
    // pOut receives nCount × 2 bytes.
    DeltaPlanes(pCells, nCount, 2, pOut);
    return TRUE;
}

BOOL CElemDataEnc::DecShortGridBlock(const BYTE* pData, long nCount, BYTE* pCells) const
{
    if (!CountOk(pData, pCells, nCount, 2))
        return FALSE;
    UndoDeltaPlanes(pData, nCount, 2, pCells);
    return TRUE;
}

BOOL CElemDataEnc::EncLongGridBlock(const BYTE* pCells, long nCount, BYTE* pOut) const
{
    if (!CountOk(pCells, pOut, nCount, 4))
        return FALSE;
    DeltaPlanes(pCells, nCount, 4, pOut);
    return TRUE;
}

BOOL CElemDataEnc::DecLongGridBlock(const BYTE* pData, long nCount, BYTE* pCells) const
{
    if (!CountOk(pData, pCells, nCount, 4))
        return FALSE;
    // Count and width must match the encoding call: plane b starts at b × nCount, so another count
    // would mix bytes of different planes.
    UndoDeltaPlanes(pData, nCount, 4, pCells);
    return TRUE;
}
