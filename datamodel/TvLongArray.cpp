/*
 * Keeps a list of longs in one malloc block, where the first m_nSize of m_nMaxSize slots are in
 * use and the pointer is null exactly when the capacity is 0. Most growth runs through SetSize,
 * which zero-fills what it adds; Append instead calls Reserve itself and copies straight into the
 * new room. SetSize returns nothing, so SetAtGrow, Add, Copy and both InsertAt methods compare
 * m_nSize afterwards to learn whether the growth worked, and write only then.
 */
#include "datamodel/TvLongArray.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Largest element count a block may hold: counts and capacities are ints.
constexpr long long kMaxElements = INT_MAX;

void ZeroFill(long* p, long long nCount)
{
    if (nCount > 0)
        std::memset(p, 0, static_cast<size_t>(nCount) * sizeof(long));
}

}  // namespace

CTvLongArray::~CTvLongArray()
{
    std::free(m_pData);
}

// A step set through SetSize wins as it is, even a negative one. Otherwise an eighth of the count
// is clamped: 10 gives 4, 100 gives 12, 1000 gives 64.
int CTvLongArray::GrowStep(long long nCount) const
{
    if (m_nGrowBy != 0)
        return m_nGrowBy;
    return static_cast<int>(std::min<long long>(64, std::max<long long>(4, nCount / 8)));
}

BOOL CTvLongArray::Reserve(long long nNewMax)
{
    if (nNewMax < m_nSize || nNewMax > kMaxElements)
        return FALSE;
    // With a null block realloc acts as malloc, so Append can start from an empty array. The
    // result goes to a local first, because overwriting m_pData with null would lose the old
    // block.
    void* p = std::realloc(m_pData, static_cast<size_t>(nNewMax) * sizeof(long));
    if (!p)
        return FALSE;  // the old block is still ours and unchanged
    m_pData = static_cast<long*>(p);
    m_nMaxSize = static_cast<int>(nNewMax);
    return TRUE;
}

void CTvLongArray::SetAt(int nIndex, long value)
{
    if (nIndex >= 0 && nIndex < m_nSize)
        m_pData[nIndex] = value;
}

void CTvLongArray::SetSize(int nNewSize, int nGrowBy)
{
    if (nNewSize < 0)
        return;
    if (nGrowBy != -1)
        m_nGrowBy = nGrowBy;

    if (nNewSize == 0) {
        std::free(m_pData);
        m_pData = nullptr;
        m_nSize = m_nMaxSize = 0;
        return;
    }

    // The first block is exactly the requested size; spare room comes only with later growth.
    if (!m_pData) {
        long* p = static_cast<long*>(std::malloc(static_cast<size_t>(nNewSize) * sizeof(long)));
        if (!p) {
            m_nSize = m_nMaxSize = 0;
            return;
        }
        ZeroFill(p, nNewSize);
        m_pData = p;
        m_nSize = m_nMaxSize = nNewSize;
        return;
    }

    // Slots past m_nSize may still hold values left by a shrink or RemoveAt, so they are cleared
    // before they count as elements again.
    if (nNewSize <= m_nMaxSize) {
        if (nNewSize > m_nSize)
            ZeroFill(m_pData + m_nSize, nNewSize - m_nSize);
        m_nSize = nNewSize;
        return;
    }

    // The step is a minimum: with size and capacity 100, asking for 101 gives a capacity of 112,
    // while asking for 200 gives 200.
    long long nNewMax = std::max<long long>(static_cast<long long>(m_nMaxSize) + GrowStep(m_nSize), nNewSize);
    if (!Reserve(nNewMax))
        return;
    ZeroFill(m_pData + m_nSize, nNewSize - m_nSize);
    m_nSize = nNewSize;
}

// The -1 keeps the growth step for later use.
void CTvLongArray::RemoveAll()
{
    SetSize(0, -1);
}

void CTvLongArray::FreeExtra()
{
    if (m_nSize == 0 || m_nSize == m_nMaxSize)
        return;
    long* p = static_cast<long*>(std::malloc(static_cast<size_t>(m_nSize) * sizeof(long)));
    if (!p)
        return;
    std::memcpy(p, m_pData, static_cast<size_t>(m_nSize) * sizeof(long));
    std::free(m_pData);
    m_pData = p;
    m_nMaxSize = m_nSize;
}

void CTvLongArray::SetAtGrow(int nIndex, long value)
{
    if (nIndex < 0)
        return;
    if (nIndex >= m_nSize) {
        // nIndex + 1 would overflow an int here.
        if (nIndex == INT_MAX)
            return;
        SetSize(nIndex + 1, -1);
        if (nIndex >= m_nSize)
            return;  // the block could not grow
    }
    m_pData[nIndex] = value;
}

int CTvLongArray::Add(long value)
{
    int nIndex = m_nSize;
    SetAtGrow(nIndex, value);
    return nIndex < m_nSize ? nIndex : -1;
}

int CTvLongArray::Append(const CTvLongArray& src)
{
    if (&src == this)
        return -1;
    int nOldSize = m_nSize;
    if (src.m_nSize <= 0)
        return nOldSize;

    long long nNewSize = static_cast<long long>(m_nSize) + src.m_nSize;
    // The step is taken from the combined size: 100 full slots plus 20 elements reserve 120 + 15 =
    // 135. A negative step counts as 0, so the block still holds them all.
    if (nNewSize > m_nMaxSize) {
        long long nNewMax = nNewSize + std::max(0, GrowStep(nNewSize));
        if (!Reserve(nNewMax))
            return -1;  // keep what the array holds
    }
    std::memcpy(m_pData + nOldSize, src.m_pData, static_cast<size_t>(src.m_nSize) * sizeof(long));
    m_nSize = static_cast<int>(nNewSize);
    return nOldSize;
}

void CTvLongArray::Copy(const CTvLongArray& src)
{
    if (&src == this)
        return;
    // The growth step of this array stays its own, and an empty src frees the block.
    SetSize(src.m_nSize);
    if (m_nSize == src.m_nSize && m_nSize > 0)
        std::memcpy(m_pData, src.m_pData, static_cast<size_t>(m_nSize) * sizeof(long));
}

void CTvLongArray::InsertAt(int nIndex, long value, int nCount)
{
    if (nIndex < 0 || nCount < 0)
        return;
    // Slots between the old end and the index become 0: inserting 2 values at 5 into 3 elements
    // gives size 7, with 3 and 4 zero.
    if (nIndex >= m_nSize) {
        long long nNewSize = static_cast<long long>(nIndex) + nCount;
        if (nNewSize > kMaxElements)
            return;
        SetSize(static_cast<int>(nNewSize), -1);
        if (m_nSize != nNewSize)
            return;
    } else {
        int nOldSize = m_nSize;
        long long nNewSize = static_cast<long long>(nOldSize) + nCount;
        if (nNewSize > kMaxElements)
            return;
        SetSize(static_cast<int>(nNewSize), -1);
        if (m_nSize != nNewSize)
            return;
        // Source and target may overlap, hence memmove; SetSize must come first to make room for
        // the tail.
        std::memmove(m_pData + nIndex + nCount, m_pData + nIndex,
                     static_cast<size_t>(nOldSize - nIndex) * sizeof(long));
    }
    std::fill(m_pData + nIndex, m_pData + nIndex + nCount, value);
}

void CTvLongArray::InsertAt(int nStartIndex, CTvLongArray* pSrc)
{
    if (nStartIndex < 0 || !pSrc || pSrc->m_nSize <= 0)
        return;
    if (nStartIndex > m_nSize)
        nStartIndex = m_nSize;

    // Inserting an array into itself moves the very elements being read:
    // take them aside first.
    std::vector<long> own;
    const long* pFrom = pSrc->m_pData;
    int nCount = pSrc->m_nSize;
    if (pSrc == this) {
        own.assign(m_pData, m_pData + m_nSize);
        pFrom = own.data();
    }

    int nOldSize = m_nSize;
    // Opens the gap with the first value as filler, which the copy below overwrites.
    InsertAt(nStartIndex, pFrom[0], nCount);
    if (m_nSize != static_cast<long long>(nOldSize) + nCount)
        return;
    std::memcpy(m_pData + nStartIndex, pFrom, static_cast<size_t>(nCount) * sizeof(long));
}

void CTvLongArray::RemoveAt(int nIndex, int nCount)
{
    // The sum is taken in long long so that a large index and count cannot wrap past the test.
    if (nCount <= 0 || nIndex < 0 || static_cast<long long>(nIndex) + nCount > m_nSize)
        return;
    std::memmove(m_pData + nIndex, m_pData + nIndex + nCount,
                 static_cast<size_t>(m_nSize - nIndex - nCount) * sizeof(long));
    m_nSize -= nCount;
}

void CTvLongArray::Sort(bool bAscending)
{
    (void)bAscending;
    if (!m_pData || m_nSize <= 0)
        return;
    // Same order as qsort with S_compare_ids; equal values are
    // indistinguishable, so the result is the same array.
    std::sort(m_pData, m_pData + m_nSize);
}

// Compares instead of subtracting, since a difference of two longs may not fit the int result.
int CTvLongArray::S_compare_ids(const void* a, const void* b)
{
    long x = *static_cast<const long*>(a);
    long y = *static_cast<const long*>(b);
    if (x > y)
        return 1;
    if (x < y)
        return -1;
    return 0;
}
