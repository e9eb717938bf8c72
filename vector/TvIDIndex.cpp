#include "vector/TvIDIndex.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace {

// The arrays grow in blocks of this many elements.
constexpr int kGrowBlock = 8192;

// The search samples every kSampleStep-th key.
constexpr long kSampleStep = 16;

// The first of len sorted values not below v (len when there is none):
// halving by conditional moves, with the next probes fetched ahead.
long LowerBound(const long* a, long len, long v)
{
    if (len <= 0)
        return 0;
    const long* base = a;
    while (len > 1) {
        long half = len / 2;
        __builtin_prefetch(base + half / 2);
        __builtin_prefetch(base + half + half / 2);
        base = base[half] < v ? base + half : base;
        len -= half;
    }
    return (base - a) + (*base < v ? 1 : 0);
}

// Up to this many entries the quicksort is used; above it the radix sort,
// whose fixed cost pays off only on larger indexes.
constexpr long kRadixFrom = 256;

}  // namespace

CTvIDIndex::CTvIDIndex(CTvIDIndex& src)
    : m_aIDs(src.m_aIDs), m_aOrder(src.m_aOrder), m_lCount(src.m_lCount), m_aKeys(src.m_aKeys)
{
}

void CTvIDIndex::SampleKeys()
{
    m_aSample.clear();
    for (long k = 0; k < m_lCount; k += kSampleStep)
        m_aSample.push_back(m_aKeys[static_cast<size_t>(k)]);
    m_bSampled = true;
}

CTvIDIndex& CTvIDIndex::operator=(const CTvIDIndex& src)
{
    if (this != &src) {
        m_lCount = src.m_lCount;
        m_aIDs.Copy(src.m_aIDs);
        m_aOrder.Copy(src.m_aOrder);
        m_aKeys = src.m_aKeys;
        m_bSampled = false;
    }
    return *this;
}

CTvIDIndex::~CTvIDIndex() = default;

int CTvIDIndex::Add(long lID)
{
    if (m_lCount + 1 >= m_aIDs.GetSize()) {
        m_aIDs.SetSize(m_aIDs.GetSize() + kGrowBlock);
        m_aOrder.SetSize(m_aIDs.GetSize() + kGrowBlock);
    }
    m_aIDs[static_cast<int>(m_lCount)] = lID;
    m_aOrder[static_cast<int>(m_lCount)] = m_lCount;
    m_aKeys.resize(static_cast<size_t>(m_lCount));
    m_aKeys.push_back(lID);
    ++m_lCount;
    m_bSampled = false;
    return 1;
}

int CTvIDIndex::SetAs(CArray<long, long&>& aIDs)
{
    int n = aIDs.GetSize();
    m_aIDs.SetSize(n);
    m_aOrder.SetSize(n);
    m_aKeys.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        m_aIDs[i] = aIDs[i];
        m_aOrder[i] = i;
        m_aKeys[static_cast<size_t>(i)] = aIDs[i];
    }
    m_lCount = n;
    m_bSampled = false;
    return 1;
}

int CTvIDIndex::Sort()
{
    if (m_lCount < kRadixFrom)
        QuickSort(0, m_lCount - 1);
    else
        RadixSort();
    m_bSampled = false;
    return 1;
}

void CTvIDIndex::SwapEntries(long a, long b)
{
    std::swap(m_aOrder[static_cast<int>(a)], m_aOrder[static_cast<int>(b)]);
    std::swap(m_aKeys[static_cast<size_t>(a)], m_aKeys[static_cast<size_t>(b)]);
}

long CTvIDIndex::Median(long lLeft, long lRight)
{
    if (lLeft < 0 || lLeft >= m_lCount || lRight < 0 || lRight >= m_lCount)
        return -1;
    long mid = (lLeft + lRight) / 2;
    if (Key(lLeft) > Key(lRight))
        SwapEntries(lLeft, lRight);
    if (Key(lLeft) > Key(mid))
        SwapEntries(lLeft, mid);
    if (Key(mid) > Key(lRight))
        SwapEntries(mid, lRight);
    SwapEntries(mid, lRight - 1);
    return Key(lRight - 1);
}

void CTvIDIndex::QuickSort(long lLeft, long lRight)
{
    while (lRight - lLeft >= 1) {
        if (lRight - lLeft == 1) {
            if (Key(lLeft) > Key(lRight))
                SwapEntries(lLeft, lRight);
            return;
        }
        // key(lLeft) <= pivot <= key(lRight), the pivot parked at lRight - 1:
        // the outer entries bound both scans.
        long pivot = Median(lLeft, lRight);
        long i = lLeft;
        long j = lRight - 1;
        for (;;) {
            while (Key(++i) < pivot) {
            }
            while (Key(--j) > pivot) {
            }
            if (i >= j)
                break;
            SwapEntries(i, j);
        }
        SwapEntries(lRight - 1, i);
        if (j > lLeft)
            QuickSort(lLeft, j);
        if (i >= lRight)
            return;
        lLeft = i;
    }
}

void CTvIDIndex::RadixSort()
{
    const size_t n = static_cast<size_t>(m_lCount);
    long* order = m_aOrder.GetData();
    long* keys = m_aKeys.data();

    auto [lo, hi] = std::minmax_element(keys, keys + n);
    if (*lo < INT32_MIN || *hi > INT32_MAX || n > UINT32_MAX) {
        // IDs wider than 32 bits: sort (ID, position) pairs.
        std::vector<std::pair<long, long>> pairs(n);
        for (size_t k = 0; k < n; ++k)
            pairs[k] = {keys[k], order[k]};
        std::sort(pairs.begin(), pairs.end());
        for (size_t k = 0; k < n; ++k) {
            keys[k] = pairs[k].first;
            order[k] = pairs[k].second;
        }
        return;
    }

    // Each entry becomes one 64-bit word: the ID (sign bit flipped, so that
    // unsigned order is signed order) above the position. A stable sort on
    // the upper half orders by ID; equal IDs keep their present order. The
    // words live in the key array and the order array serves as the second
    // buffer, so the sort allocates nothing.
    static_assert(sizeof(long) == sizeof(uint64_t), "one word per entry");
    uint64_t* a = reinterpret_cast<uint64_t*>(keys);
    uint64_t* b = reinterpret_cast<uint64_t*>(order);
    for (size_t k = 0; k < n; ++k) {
        uint32_t biased = static_cast<uint32_t>(static_cast<int32_t>(keys[k])) ^ 0x80000000u;
        a[k] = (static_cast<uint64_t>(biased) << 32) | static_cast<uint32_t>(order[k]);
    }

    constexpr int kShift[3] = {32, 43, 54};
    constexpr int kBits[3] = {11, 11, 10};
    uint32_t count[3][2048] = {};
    for (size_t k = 0; k < n; ++k) {
        uint64_t v = a[k];
        ++count[0][(v >> 32) & 0x7FF];
        ++count[1][(v >> 43) & 0x7FF];
        ++count[2][(v >> 54) & 0x3FF];
    }
    for (int d = 0; d < 3; ++d) {
        const int buckets = 1 << kBits[d];
        const uint64_t mask = static_cast<uint64_t>(buckets - 1);
        uint32_t* c = count[d];
        // A digit that every entry shares leaves the order as it is.
        if (c[(a[0] >> kShift[d]) & mask] == n)
            continue;
        uint32_t sum = 0;
        for (int v = 0; v < buckets; ++v) {
            uint32_t t = c[v];
            c[v] = sum;
            sum += t;
        }
        for (size_t k = 0; k < n; ++k) {
            uint64_t v = a[k];
            b[c[(v >> kShift[d]) & mask]++] = v;
        }
        std::swap(a, b);
    }

    // Unpack: each word goes back to its ID and its position, at the same
    // index, whichever of the two arrays holds the result.
    for (size_t k = 0; k < n; ++k) {
        uint64_t v = a[k];
        order[k] = static_cast<long>(static_cast<uint32_t>(v));
        keys[k] = static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(v >> 32) ^ 0x80000000u));
    }
}

long CTvIDIndex::GetPos(long lID)
{
    // The first sorted position whose ID is not below lID, found in two
    // steps: among every 16th key (a small array that stays in cache), then
    // among the at most 16 keys that remain. Both memory lines of that run
    // of keys, and those of the order array that FindID reads next, are
    // fetched at once, so their cache misses overlap.
    const long n = m_lCount;
    if (n <= 0)
        return -1;
    if (!m_bSampled)
        SampleKeys();
    const long* keys = m_aKeys.data();
    long j = LowerBound(m_aSample.data(), static_cast<long>(m_aSample.size()), lID);
    long pos = 0;
    if (j > 0) {
        long lo = kSampleStep * (j - 1) + 1;
        long hi = std::min(kSampleStep * j, n);
        const long* order = m_aOrder.GetData();
        __builtin_prefetch(keys + lo);
        __builtin_prefetch(keys + hi - 1);
        __builtin_prefetch(order + lo);
        __builtin_prefetch(order + hi - 1);
        pos = lo + LowerBound(keys + lo, hi - lo, lID);
    }
    return pos < n && keys[pos] == lID ? pos : -1;
}

long CTvIDIndex::FindID(long lID)
{
    long p = GetPos(lID);
    if (p >= 0 && p < m_lCount)
        return m_aOrder[static_cast<int>(p)];
    return -1;
}

int CTvIDIndex::RemoveID(long lID)
{
    long p = GetPos(lID);
    if (p < 0 || p >= m_lCount)
        return 1;
    long b = m_aOrder[static_cast<int>(p)];
    m_aOrder.RemoveAt(static_cast<int>(p));
    m_aKeys.erase(m_aKeys.begin() + p);
    m_aIDs.RemoveAt(static_cast<int>(b));
    --m_lCount;
    m_bSampled = false;
    long* order = m_aOrder.GetData();
    for (long k = 0; k < m_lCount; ++k) {
        if (order[k] > b)
            --order[k];
    }
    return 1;
}

int CTvIDIndex::RemoveALL()
{
    m_lCount = 0;
    m_aKeys.clear();
    m_bSampled = false;
    return 1;
}

int CTvIDIndex::GetRepeat(CArray<long, long>& aPositions, CArray<long, long>& aCounts)
{
    aPositions.RemoveAll();
    aCounts.RemoveAll();
    long start = 0;
    for (long k = 1; k <= m_lCount; ++k) {
        if (k < m_lCount && Key(k) == Key(start))
            continue;
        long run = k - start;
        if (run >= 2) {
            for (long r = start; r < k; ++r)
                aPositions.Add(m_aOrder[static_cast<int>(r)]);
            aCounts.Add(run);
        }
        start = k;
    }
    return 1;
}
