/*
 * Caches geometries by ID within a byte budget. The pointer array is kept in ascending ID order,
 * with a parallel list of counted sizes whose sum is the used size, so both must change together
 * at the same position. Storing a geometry first makes room, by growing the budget or evicting
 * from the ends of the ID range, and then inserts or replaces it. The pool owns what it holds and
 * deletes it on eviction, replacement, dumping and emptying, while lookups hand out clones.
 */
#include "datamodel/TvGeoPool.h"

#include "afx/WinApi.h"
#include "tvgeom/ElementManager.h"

#include <algorithm>

namespace {

const unsigned long kBudgetCap = 20971520;     // 20 MiB: the budget grows no further by itself
const unsigned long kInitialBudget = 5242880;  // 5 MiB
const unsigned long kEntryOverhead = 72;       // counted per geometry beside its own size
// Bounds of an empty pool: the minimum lies above the maximum, so no ID falls between them.
const long kNoMinID = 2147483647;
const long kNoMaxID = -1;

}  // namespace

CTvGeoPool::CTvGeoPool()
    : m_nUsedSize(0), m_nLimitSize(kInitialBudget), m_nMaxID(kNoMaxID), m_nMinID(kNoMinID), m_nMemoryMode(-1)
{
    m_geometries.SetSize(0, 100);
}

CTvGeoPool::~CTvGeoPool()
{
    Empty();
}

unsigned long CTvGeoPool::GetBestMemo()
{
    MEMORYSTATUS status;
    GlobalMemoryStatus(&status);
    // A quarter of the free physical memory, at most the cap: 40 MiB free gives 10 MiB.
    return static_cast<unsigned long>(std::min<size_t>(status.dwAvailPhys / 4, kBudgetCap));
}

CElemGeometry* CTvGeoPool::At(long nPosition) const
{
    return static_cast<CElemGeometry*>(m_geometries.GetAt(static_cast<int>(nPosition)));
}

unsigned long CTvGeoPool::CountedSize(const CElemGeometry* pGeo)
{
    const long n = pGeo->GetSize();
    // A negative size counts as 0, so an entry costs at least 72 bytes. That keeps the eviction
    // quotas above zero while anything is stored.
    return (n > 0 ? static_cast<unsigned long>(n) : 0ul) + kEntryOverhead;
}

long CTvGeoPool::GetIDAt(long nPosition) const
{
    return nPosition >= 0 && nPosition < GetGeometryCount() ? At(nPosition)->GetID() : -1;
}

// ---- search -----------------------------------------------------------------------------

int CTvGeoPool::FindGeometry(long nID, long& nPos)
{
    const long n = GetGeometryCount();
    nPos = 0;
    if (n == 0 || nID < m_nMinID)
        return 0;
    if (nID > m_nMaxID) {
        nPos = n;
        return 0;
    }
    // IDs without gaps are found at once: the position is the ID's distance
    // from the first cached ID (so IDs counted from 0 or 1, and a run whose
    // low end was evicted, all qualify); only positions within the store are
    // looked at.
    const long nFirst = At(0)->GetID();
    if (nID >= nFirst) {
        // The distance in unsigned arithmetic, which cannot overflow.
        const unsigned long nDistance = static_cast<unsigned long>(nID) - static_cast<unsigned long>(nFirst);
        if (nDistance < static_cast<unsigned long>(n) && At(static_cast<long>(nDistance))->GetID() == nID) {
            nPos = static_cast<long>(nDistance);
            return 1;
        }
    }
    long lo = 0, hi = n - 1;
    while (lo <= hi) {
        const long mid = lo + (hi - lo) / 2;
        const long id = At(mid)->GetID();
        if (id == nID) {
            nPos = mid;
            return 1;
        }
        if (id > nID)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // On a miss lo is the first position with a larger ID, which is where the ID must be inserted:
    // 6 among 3, 5, 9 gives 2.
    nPos = lo;
    return 0;
}

int CTvGeoPool::FindGeometry(long nID)
{
    long nPos = 0;
    return FindGeometry(nID, nPos);
}

int CTvGeoPool::GetGeometry(long nID, CElemGeometry*& pGeo)
{
    long nPos = 0;
    if (!FindGeometry(nID, nPos)) {
        pGeo = nullptr;
        return 0;
    }
    // The caller gets a clone, because the pooled object may be deleted by any later eviction or
    // replacement.
    pGeo = CElementManager::CloneGeometry(At(nPos));
    return pGeo ? 1 : 0;
}

// ---- eviction -------------------------------------------------------------------------------

void CTvGeoPool::UpdateBounds()
{
    const long n = GetGeometryCount();
    if (n == 0) {
        m_nMinID = kNoMinID;
        m_nMaxID = kNoMaxID;
    } else {
        m_nMinID = At(0)->GetID();
        m_nMaxID = At(n - 1)->GetID();
    }
}

void CTvGeoPool::RemoveEntries(long nFirst, long nCount)
{
    // The range must lie within the store. Objects are deleted before their slots go, since the
    // array holds plain pointers, and the bounds are read again only once both lists have shrunk.
    if (nCount <= 0)
        return;
    for (long i = nFirst; i < nFirst + nCount; ++i) {
        const unsigned long c = m_sizes[static_cast<size_t>(i)];
        m_nUsedSize = m_nUsedSize > c ? m_nUsedSize - c : 0;
        delete At(i);
    }
    m_geometries.RemoveAt(static_cast<int>(nFirst), static_cast<int>(nCount));
    m_sizes.erase(m_sizes.begin() + nFirst, m_sizes.begin() + nFirst + nCount);
    UpdateBounds();
}

void CTvGeoPool::InsertEntry(long nPosition, CElemGeometry* pGeo, unsigned long nSize)
{
    // Changes only the two parallel lists: the caller picks a position that keeps the ID order and
    // updates the bounds and the used size.
    if (nPosition >= GetGeometryCount())
        m_geometries.Add(pGeo);
    else
        m_geometries.InsertAt(static_cast<int>(nPosition), pGeo);
    m_sizes.insert(m_sizes.begin() + nPosition, nSize);
}

int CTvGeoPool::AdjustMemorySeq()
{
    const long n = GetGeometryCount();
    // Frees about a third of the used size from the lowest IDs. The entry that uses up the quota
    // goes too: ten entries of 100 bytes give a quota of 333 and lose four.
    long long quota = static_cast<long long>(m_nUsedSize / 3);
    long k = 0;
    while (quota > 0 && k < n)
        quota -= static_cast<long long>(m_sizes[static_cast<size_t>(k++)]);
    RemoveEntries(0, k);
    return GetGeometryCount() > 0 ? 1 : 0;
}

int CTvGeoPool::AdjustMemoryRev()
{
    const long n = GetGeometryCount();
    long long quota = static_cast<long long>(m_nUsedSize / 3);
    long k = 0;
    while (quota > 0 && k < n)
        quota -= static_cast<long long>(m_sizes[static_cast<size_t>(n - 1 - k++)]);
    // The mirror image of AdjustMemorySeq: the k highest IDs go, so with ten entries and k = 4
    // positions 6 to 9 are removed.
    RemoveEntries(n - k, k);
    return GetGeometryCount() > 0 ? 1 : 0;
}

int CTvGeoPool::AdjustMemoryDual()
{
    const long n = GetGeometryCount();
    const long long sixth = static_cast<long long>(m_nUsedSize / 6);
    long long quota = sixth;
    long high = 0;
    while (quota > 0 && high < n)
        quota -= static_cast<long long>(m_sizes[static_cast<size_t>(n - 1 - high++)]);
    quota = sixth;
    long low = 0;
    // Stops short of the entries already picked at the high end, so none is counted for both ends.
    while (quota > 0 && low < n - high)
        quota -= static_cast<long long>(m_sizes[static_cast<size_t>(low++)]);
    // The high end goes first, because removing the low end would shift the positions that n -
    // high refers to.
    RemoveEntries(n - high, high);
    RemoveEntries(0, low);
    return 1;
}

int CTvGeoPool::Evict()
{
    // A negative mode, which the constructor sets, gives up low IDs, a positive one high IDs, and
    // zero takes a sixth of the used size from each end.
    if (m_nMemoryMode < 0)
        return AdjustMemorySeq();
    if (m_nMemoryMode > 0)
        return AdjustMemoryRev();
    return AdjustMemoryDual();
}

int CTvGeoPool::AdjustMemory()
{
    MEMORYSTATUS status;
    GlobalMemoryStatus(&status);
    // The budget grows only while more than a sixteenth of physical memory is free: with 64 MiB in
    // total and 8 MiB free, 5 MiB becomes 7 MiB. A limit already at or above the cap is left as it
    // is.
    if (status.dwTotalPhys / 16 < status.dwAvailPhys && m_nLimitSize < kBudgetCap) {
        const size_t grown = static_cast<size_t>(m_nLimitSize) + status.dwAvailPhys / 4;
        m_nLimitSize = static_cast<unsigned long>(std::min<size_t>(grown, kBudgetCap));
    }
    // Checked against the budget just grown; from half full upwards entries are evicted even if
    // growth alone would have made room.
    if (m_nUsedSize < m_nLimitSize / 2)
        return 1;
    return Evict();
}

// ---- put, dump, limits --------------------------------------------------------------------

int CTvGeoPool::PutGeometry(CElemGeometry* pGeo, int bCopy)
{
    if (!pGeo)
        return 0;
    // With bCopy 0 the pool takes over the object itself when it answers 1; after 0 the object
    // still belongs to the caller.
    const long nID = pGeo->GetID();
    long nPos = 0;
    // The very object that the cache holds: nothing to do.
    if (FindGeometry(nID, nPos) && At(nPos) == pGeo)
        return 1;
    const unsigned long nSize = CountedSize(pGeo);
    // Refused before the loop, so that an oversized geometry does not push out the whole cache
    // first.
    if (nSize > m_nLimitSize)
        return 0;

    while (m_nUsedSize + nSize > m_nLimitSize) {
        const unsigned long nOldLimit = m_nLimitSize, nOldUsed = m_nUsedSize;
        AdjustMemory();
        if (m_nUsedSize + nSize <= m_nLimitSize)
            break;
        if (m_nLimitSize == nOldLimit && m_nUsedSize == nOldUsed) {
            // The budget cannot grow and less than half of it is used: evict
            // all the same, and give up only when nothing is left.
            if (GetGeometryCount() == 0)
                return 0;
            Evict();
            if (m_nUsedSize == nOldUsed)
                return 0;
        }
    }

    CElemGeometry* pStored = bCopy ? CElementManager::CloneGeometry(pGeo) : pGeo;
    if (!pStored)
        return 0;
    // Count and position are taken afresh, since eviction above may have shifted or removed
    // entries and made the earlier nPos stale.
    const long n = GetGeometryCount();
    if (n == 0) {
        InsertEntry(0, pStored, nSize);
        m_nMinID = m_nMaxID = nID;
    } else if (nID > m_nMaxID) {
        InsertEntry(n, pStored, nSize);
        m_nMaxID = nID;
    } else if (nID < m_nMinID) {
        InsertEntry(0, pStored, nSize);
        m_nMinID = nID;
    } else if (FindGeometry(nID, nPos)) {
        // An ID is held once: the old object gives back its counted size and is deleted, and the
        // new one takes over its slot.
        const unsigned long c = m_sizes[static_cast<size_t>(nPos)];
        m_nUsedSize = m_nUsedSize > c ? m_nUsedSize - c : 0;
        delete At(nPos);
        m_geometries.SetAt(static_cast<int>(nPos), pStored);
        m_sizes[static_cast<size_t>(nPos)] = nSize;
    } else {
        InsertEntry(nPos, pStored, nSize);
    }
    // Counted here once for all branches, as InsertEntry leaves the used size alone.
    m_nUsedSize += nSize;
    return 1;
}

int CTvGeoPool::DumpGeometry(long nID)
{
    long nPos = 0;
    if (!FindGeometry(nID, nPos))
        return 0;
    const unsigned long c = m_sizes[static_cast<size_t>(nPos)];
    m_nUsedSize = m_nUsedSize > c ? m_nUsedSize - c : 0;
    delete At(nPos);
    m_geometries.RemoveAt(static_cast<int>(nPos));
    // The bounds are not narrowed and may now be wider than the IDs left. Searches still work:
    // after 9 is dropped from 3, 5, 9, storing 7 goes through the binary search and lands at the
    // end.
    m_sizes.erase(m_sizes.begin() + nPos);
    return 1;
}

void CTvGeoPool::Empty()
{
    const long n = GetGeometryCount();
    for (long i = 0; i < n; ++i)
        delete At(i);
    m_geometries.RemoveAll();
    m_sizes.clear();
    m_nMinID = kNoMinID;
    m_nMaxID = kNoMaxID;
    m_nUsedSize = 0;
}

int CTvGeoPool::SetLimitSize(unsigned long nLimit)
{
    if (nLimit == 0)
        return 0;
    if (nLimit < m_nLimitSize) {
        // Each Evict removes at least one entry, so the loop ends. A higher limit evicts nothing
        // and may exceed the cap on automatic growth.
        while (m_nUsedSize > nLimit && GetGeometryCount() > 0)
            Evict();
    }
    m_nLimitSize = nLimit;
    return 1;
}
