#include "vector/TvDBRTree.h"

#include "vector/DatasetVector.h"

#include "datamodel/TvLongArray.h"
#include "vector/TvDBRTreeNode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

using tv::rtree::GetDouble;
using tv::rtree::GetRect;
using tv::rtree::GetU32;
using tv::rtree::PutDouble;
using tv::rtree::PutRect;
using tv::rtree::PutU32;

CTvDBRTree* CTvDBRTree::m_pTree = nullptr;

tv::RTreeLeafStore::~RTreeLeafStore() = default;

namespace {

// Stored layout: 32 bytes of bounds and one flag byte, then the root trunk
// records. A trunk record is its rectangle, a signed 32-bit child count, one
// kind byte per child and the child records; a leaf record is its rectangle
// and its signed 32-bit ID.
constexpr size_t kHeaderSize = 33;
constexpr size_t kRectSize = 16;
constexpr size_t kTrunkHeadSize = kRectSize + 4;
constexpr size_t kLeafRecordSize = kRectSize + 4;
constexpr BYTE kFirstTreeFlag = 1;
constexpr BYTE kLargeTreeFlag = 2;

constexpr double kUnitSteps = 4294967295.0;

// Names the tree being worked on for the length of a call.
class CurrentTree {
public:
    explicit CurrentTree(CTvDBRTree* tree) { CTvDBRTree::m_pTree = tree; }
    ~CurrentTree() { CTvDBRTree::m_pTree = nullptr; }
    CurrentTree(const CurrentTree&) = delete;
    CurrentTree& operator=(const CurrentTree&) = delete;
};

long RoundHalfUp(double v)
{
    return static_cast<long>(v + 0.5);
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

// Makes room for n more elements, so that the appends that follow cannot
// fail half-way.
template <class T>
void RoomFor(std::vector<T>& v, size_t n = 1)
{
    if (v.capacity() - v.size() < n)
        v.reserve(std::max(v.size() + n, 2 * v.size()));
}

// One item while the tree is built: its rectangle, its index in the input
// and its ID as the leaf blocks hold it (signed 32-bit).
struct WorkItem {
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
    uint32_t src;
    uint32_t id;
};

// The union of items' rectangles, gathered item by item: null without items;
// top and bottom are exchanged when top comes out lower.
class Bounds {
public:
    void Add(const WorkItem& w)
    {
        m_l = std::min(m_l, w.left);
        m_t = std::max(m_t, w.top);
        m_r = std::max(m_r, w.right);
        m_b = std::min(m_b, w.bottom);
        m_width = std::max(m_width, w.right - w.left);
        m_height = std::max(m_height, w.top - w.bottom);
        m_any = true;
    }
    // Adds the item when `add` holds, without branching on it.
    void AddIf(const WorkItem& w, bool add)
    {
        const uint32_t none = add ? 0u : UINT32_MAX;  // all bits when the item is left out
        m_l = std::min(m_l, w.left | none);
        m_b = std::min(m_b, w.bottom | none);
        m_t = std::max(m_t, w.top & ~none);
        m_r = std::max(m_r, w.right & ~none);
        m_width = std::max(m_width, (w.right - w.left) & ~none);
        m_height = std::max(m_height, (w.top - w.bottom) & ~none);
        m_any |= add;
    }
    // Gives a bucket the rectangle and the largest item sides.
    void SetOn(CTvDBRTreeBucket& bucket) const
    {
        bucket.m_rect = Rect();
        bucket.m_nMaxWidth = m_width;
        bucket.m_nMaxHeight = m_height;
    }
    CDWRect Rect() const
    {
        if (!m_any)
            return CDWRect();
        return m_t < m_b ? CDWRect(m_l, m_b, m_r, m_t) : CDWRect(m_l, m_t, m_r, m_b);
    }

private:
    uint32_t m_l = UINT32_MAX, m_t = 0, m_r = 0, m_b = UINT32_MAX;
    uint32_t m_width = 0, m_height = 0;
    bool m_any = false;
};

// Gives the bucket the rectangle of the items first to last - 1, and notes
// their largest width and height.
void SetBounds(CTvDBRTreeBucket& bucket, const WorkItem* first, const WorkItem* last)
{
    Bounds b;
    for (const WorkItem* w = first; w != last; ++w)
        b.Add(*w);
    b.SetOn(bucket);
}

inline uint64_t Area(const WorkItem& w)
{
    return static_cast<uint64_t>(w.right - w.left) * static_cast<uint64_t>(w.top - w.bottom);
}

// An item's extent along an axis (0: x, 1: y), and the sum of its two ends,
// twice its centre.
template <int Axis>
inline int64_t LowEnd(const WorkItem& w)
{
    return Axis == 0 ? w.left : w.bottom;
}
template <int Axis>
inline int64_t HighEnd(const WorkItem& w)
{
    return Axis == 0 ? w.right : w.top;
}
template <int Axis>
inline int64_t CentreKey(const WorkItem& w)
{
    return LowEnd<Axis>(w) + HighEnd<Axis>(w);
}

// The number of items, in centre order, whose doubled centre is below v,
// knowing that the first `from` are: a galloping search from there, since
// the next answer usually lies close by.
template <int Axis>
size_t CountBelow(const WorkItem* a, size_t from, size_t m, int64_t v)
{
    size_t lo = from, step = 1;
    while (lo + step <= m && CentreKey<Axis>(a[lo + step - 1]) < v) {
        lo += step;
        step *= 2;
    }
    size_t hi = std::min(m, lo + step);
    return static_cast<size_t>(
        std::lower_bound(a + lo, a + hi, v, [](const WorkItem& w, int64_t x) { return CentreKey<Axis>(w) < x; }) - a);
}
// The number of items, in centre order, whose doubled centre is at most v.
template <int Axis>
size_t CountAtMost(const WorkItem* a, size_t m, int64_t v)
{
    return static_cast<size_t>(
        std::upper_bound(a, a + m, v, [](int64_t x, const WorkItem& w) { return x < CentreKey<Axis>(w); }) - a);
}

// An item spanning lo to hi along the axis is on the low side of the line
// when it lies below it, or when it straddles it with at least as much of it
// below as above.
inline bool IsLowSide(int64_t lo, int64_t hi, int64_t line)
{
    // Written without branches: the side of an item is unpredictable.
    return (hi <= line) | ((lo < line) & (hi - line <= line - lo));
}

// Floor division of non-negative values below 2^33 by a fixed divisor,
// through the divisor's reciprocal and one correction either way (the
// reciprocal's error is far below one at these magnitudes).
class Divider {
public:
    explicit Divider(int64_t d) : m_d(d), m_inv(1.0 / static_cast<double>(d)) {}
    int64_t operator()(int64_t x) const
    {
        int64_t q = static_cast<int64_t>(static_cast<double>(x) * m_inv);
        q -= q * m_d > x ? 1 : 0;
        q += (q + 1) * m_d <= x ? 1 : 0;
        return q;
    }

private:
    int64_t m_d;
    double m_inv;
};

// The line counts and costs of cost splits, one set per thread that splits.
struct Sweeps {
    std::vector<uint32_t> lowX, lowY, spareX, spareY;
    std::vector<uint64_t> costX, costY;

    // Room for buckets of up to nMax items.
    void Reserve(size_t nMax)
    {
        size_t lines = static_cast<size_t>(RoundHalfUp(std::sqrt(static_cast<double>(nMax)))) + 1;
        for (auto* v : {&lowX, &lowY})
            v->assign(lines, 0);
        for (auto* v : {&costX, &costY})
            v->assign(lines, 0);
    }
};

// Trees of at least this many items split their subtrees on several threads.
constexpr size_t kParallelItems = 32768;

class Builder {
public:
    Builder(unsigned long long cap, tv::RTreeLeafStore* store, CTvDBRTree& tree)
        : m_cap(cap), m_store(store), m_tree(tree)
    {
        double fan = std::floor(std::sqrt(static_cast<double>(cap)));
        m_maxChildren = std::max<size_t>(4, static_cast<size_t>(std::min(fan, 1e9)));
    }

    // The work array, for n items; left uninitialised for the caller to fill.
    WorkItem* Work(size_t n)
    {
        m_size = n > 0 ? n : 1;
        m_work.reset(new WorkItem[m_size]);
        return m_work.get();
    }

    // Builds one tree over work items first to last - 1: splits, then turns
    // the buckets into stored leaves.
    std::unique_ptr<CTvDBRTreeTrunk> BuildTree(size_t first, size_t last, bool byCost)
    {
        auto root = std::make_unique<CTvDBRTreeTrunk>();
        auto bucket = std::make_unique<CTvDBRTreeBucket>(first, last);
        // The first bucket's rectangle is that of its items, like every
        // bucket after a split: a tree that is never split is found too.
        SetBounds(*bucket, m_work.get() + first, m_work.get() + last);
        root->m_children.reserve(1);
        root->AddChild(bucket.release());
        SplitChildren(root.get(), byCost, last - first);
        Finalize(root.get());
        return root;
    }

    // Readies the sweep buffers for buckets of up to nMax items.
    void ReserveSweeps(size_t nMax) { m_sweeps.Reserve(nMax); }

    // Orders items by doubled centre along the axis (a 33-bit key): a radix
    // sort in three passes of 11 bits through the scratch array.
    template <int Axis>
    void SortByCentre(WorkItem* a, size_t n)
    {
        WorkItem* from = a;
        WorkItem* to = m_scratch.get();
        for (int shift = 0; shift < 33; shift += 11) {
            size_t count[2048] = {};
            for (size_t i = 0; i < n; ++i)
                ++count[(CentreKey<Axis>(from[i]) >> shift) & 0x7FF];
            size_t sum = 0;
            for (size_t& c : count) {
                size_t t = c;
                c = sum;
                sum += t;
            }
            for (size_t i = 0; i < n; ++i)
                to[count[(CentreKey<Axis>(from[i]) >> shift) & 0x7FF]++] = from[i];
            std::swap(from, to);
        }
        // Three passes leave the result in the scratch array.
        std::copy(from, from + n, a);
    }

    // Readies the cost splits of items first to last - 1 to work on the items
    // in centre order along each axis, when every item is a proper rectangle
    // (left <= right, bottom <= top); otherwise they take the plain sweeps.
    void SortForCost(size_t first, size_t last)
    {
        WorkItem* x = m_work.get();
        for (size_t i = first; i < last; ++i) {
            if (x[i].right < x[i].left || x[i].top < x[i].bottom) {
                m_sorted = false;
                return;
            }
        }
        if (!m_workY) {
            m_workY.reset(new WorkItem[m_size]);
            m_scratch.reset(new WorkItem[m_size]);
        }
        WorkItem* y = m_workY.get();
        std::copy(x + first, x + last, y + first);
        SortByCentre<0>(x + first, last - first);
        SortByCentre<1>(y + first, last - first);
        m_sorted = true;
    }

private:
    // Splits the buckets below the trunk until none needs it. Each pass
    // splits every bucket that existed when it began and holds more than the
    // capacity, once. A full trunk puts a new trunk in the place of the bucket
    // it splits, with the two halves as its children; those trunks are split
    // the same way afterwards (their subtrees do not depend on the rest).
    //
    // Subtrees own disjoint runs of the item arrays, so a large tree splits
    // them on several threads; the result is the same in any order. Leaves
    // are numbered and stored afterwards, on this thread.
    void SplitChildren(CTvDBRTreeTrunk* start, bool byCost, size_t nItems)
    {
        std::vector<CTvDBRTreeTrunk*> pending;
        SplitTrunk(start, byCost, m_sweeps, pending);
        const unsigned hardware = std::thread::hardware_concurrency();
        const size_t threads = nItems >= kParallelItems ? std::min<size_t>(hardware ? hardware : 1, 8) : 1;
        if (threads <= 1 || pending.size() < 2) {
            while (!pending.empty()) {
                CTvDBRTreeTrunk* trunk = pending.back();
                pending.pop_back();
                SplitTrunk(trunk, byCost, m_sweeps, pending);
            }
            return;
        }

        // A shared stack of trunks still to split: a thread takes one, splits
        // it and hands back the trunks it made, until none is left and no
        // thread is working.
        std::mutex mutex;
        std::condition_variable changed;
        size_t working = 0;
        std::exception_ptr failure;
        auto run = [&](Sweeps& sweeps) {
            std::vector<CTvDBRTreeTrunk*> made;
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                changed.wait(lock, [&] { return failure || !pending.empty() || working == 0; });
                if (failure || pending.empty())
                    break;
                CTvDBRTreeTrunk* trunk = pending.back();
                pending.pop_back();
                ++working;
                lock.unlock();
                made.clear();
                std::exception_ptr error;
                try {
                    SplitTrunk(trunk, byCost, sweeps, made);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                --working;
                try {
                    pending.insert(pending.end(), made.begin(), made.end());
                } catch (...) {
                    error = std::current_exception();
                }
                if (error && !failure)
                    failure = error;
                changed.notify_all();
            }
            changed.notify_all();
        };
        std::vector<Sweeps> sweeps(threads - 1);
        std::vector<std::thread> pool;
        try {
            for (size_t t = 0; t + 1 < threads; ++t)
                pool.emplace_back(run, std::ref(sweeps[t]));
        } catch (...) {
            // Fewer threads than asked for: those that started, and this
            // one, do the work.
        }
        run(m_sweeps);
        for (std::thread& t : pool)
            t.join();
        if (failure)
            std::rethrow_exception(failure);
    }

    // The passes of one trunk; the trunks it makes are added to `made`.
    void SplitTrunk(CTvDBRTreeTrunk* trunk, bool byCost, Sweeps& sweeps, std::vector<CTvDBRTreeTrunk*>& made)
    {
        for (;;) {
            bool split = false;
            size_t count = trunk->m_children.size();
            for (size_t i = 0; i < count; ++i) {
                CTvDBRTreeNode* child = trunk->m_children[i];
                if (child->GetKind() != CTvDBRTreeNode::kBucket)
                    continue;
                auto* bucket = static_cast<CTvDBRTreeBucket*>(child);
                if (bucket->m_bFinal || static_cast<unsigned long long>(bucket->GetCount()) <= m_cap)
                    continue;
                std::unique_ptr<CTvDBRTreeBucket> added(byCost ? SplitByCost(bucket, sweeps) : SplitAtMiddle(bucket));
                if (!added)
                    continue;
                split = true;
                if (trunk->m_children.size() > m_maxChildren) {
                    auto sub = std::make_unique<CTvDBRTreeTrunk>();
                    RoomFor(sub->m_children, 2);
                    RoomFor(made);
                    sub->AddChild(bucket);
                    sub->AddChild(added.release());
                    trunk->m_children[i] = sub.get();
                    made.push_back(sub.release());
                } else {
                    RoomFor(trunk->m_children);
                    trunk->AddChild(added.release());
                }
            }
            if (!split)
                break;
        }
    }

    // Splits at the middle of the longer side of the bucket.
    CTvDBRTreeBucket* SplitAtMiddle(CTvDBRTreeBucket* bucket)
    {
        const CDWRect& r = bucket->m_rect;
        bool xAxis = r.Width() > r.Height();
        int64_t line = xAxis ? (static_cast<int64_t>(r.left) + r.right) / 2
                             : (static_cast<int64_t>(r.bottom) + r.top) / 2;
        return Partition(bucket, xAxis, line);
    }

    // Splits at the line of least overlap among those that leave more than a
    // third of the capacity on both sides (by item centres).
    //
    // On each axis there are n = R(sqrt(m)) lines, line k at origin +
    // (k + 1) * step. Line k's low count is the number of items whose centre
    // lies below it, its high count the rest, and its cost the sum of the
    // areas of the items that cross it (an item crosses it when its low end
    // lies below the line and its high end at or above it).
    CTvDBRTreeBucket* SplitByCost(CTvDBRTreeBucket* bucket, Sweeps& sweeps)
    {
        const CDWRect r = bucket->m_rect;
        const size_t m = bucket->m_nEnd - bucket->m_nBegin;
        const int64_t n = RoundHalfUp(std::sqrt(static_cast<double>(m)));
        if (static_cast<size_t>(n) + 1 > sweeps.lowX.size())
            sweeps.Reserve(m);
        const int64_t stepX = std::max<int64_t>(1, r.Width() / static_cast<uint32_t>(n + 1));
        const int64_t stepY = std::max<int64_t>(1, r.Height() / static_cast<uint32_t>(n + 1));
        const int64_t x0 = r.left, y0 = r.bottom;
        uint32_t* lowX = sweeps.lowX.data();
        uint32_t* lowY = sweeps.lowY.data();
        uint64_t* costX = sweeps.costX.data();
        uint64_t* costY = sweeps.costY.data();

        if (m_sorted) {
            SweepSorted<0>(m_work.get() + bucket->m_nBegin, m, x0, stepX, n, bucket->m_nMaxWidth, lowX, costX,
                           sweeps.spareX);
            SweepSorted<1>(m_workY.get() + bucket->m_nBegin, m, y0, stepY, n, bucket->m_nMaxHeight, lowY, costY,
                           sweeps.spareY);
        } else {
            const WorkItem* first = m_work.get() + bucket->m_nBegin;
            SweepPlain<0>(first, m, x0, stepX, n, lowX, costX);
            SweepPlain<1>(first, m, y0, stepY, n, lowY, costY);
        }

        const uint64_t third = m_cap / 3;
        int64_t bestX = -1, bestY = -1;
        uint64_t costBestX = 0, costBestY = 0;
        BestLine(lowX, costX, n, m, third, 0, bestX, costBestX);
        BestLine(lowY, costY, n, m, third, 1, bestY, costBestY);

        bool useY;
        if (bestX < 0 && bestY < 0) {
            bucket->m_bFinal = true;
            return nullptr;
        }
        if (bestY < 0)
            useY = false;
        else if (bestX < 0 || costBestY < costBestX)
            useY = true;
        else if (costBestY == costBestX)
            useY = r.Width() < r.Height();
        else
            useY = false;

        int64_t line = useY ? y0 + (bestY + 1) * stepY : x0 + (bestX + 1) * stepX;
        return m_sorted ? PartitionSorted(bucket, !useY, line) : Partition(bucket, !useY, line);
    }

    // Low counts and costs of the lines, from one pass over the items in any
    // order. An item counts on the low side of every line from its centre's
    // line on, and adds its area to every line from the one its low end lies
    // before to the one before its high end's; both are kept as differences
    // and summed up at the end (costs wrap modulo 2^64 either way). Slot n
    // takes what falls past the last line.
    template <int Axis>
    static void SweepPlain(const WorkItem* a, size_t m, int64_t origin, int64_t step, int64_t n, uint32_t* low,
                           uint64_t* cost)
    {
        std::fill_n(low, n + 1, 0);
        std::fill_n(cost, n + 1, 0);
        const Divider by(step), by2(2 * step);
        for (size_t i = 0; i < m; ++i) {
            const WorkItem& w = a[i];
            // Offsets from the origin in unsigned 32-bit arithmetic: an item
            // turned inside out (right < left) can lie before the origin and
            // then wraps, as unsigned offsets do.
            int64_t lo = static_cast<uint32_t>(LowEnd<Axis>(w) - origin);
            int64_t hi = static_cast<uint32_t>(HighEnd<Axis>(w) - origin);
            int64_t first = std::min(n, by(lo));
            int64_t past = std::min(n, by(hi));
            ++low[std::min(n, by2(lo + hi))];
            if (first < past) {
                uint64_t area = static_cast<uint64_t>(w.right - w.left) * static_cast<uint64_t>(w.top - w.bottom);
                cost[first] += area;
                cost[past] -= area;
            }
        }
        uint32_t runLow = 0;
        uint64_t runCost = 0;
        for (int64_t k = 0; k < n; ++k) {
            low[k] = runLow += low[k];
            cost[k] = runCost += cost[k];
        }
    }

    // The same from items in centre order along the axis, in about
    // n log m steps: the low count of line L is the number of items whose
    // doubled centre is below 2L, and an item crossing L, being at most
    // `extent` long, has its doubled centre within `extent` of 2L, so the
    // crossing items lie next to that count's position. When those
    // neighbourhoods together hold more than the bucket, the costs come from
    // one plain pass instead.
    template <int Axis>
    static void SweepSorted(const WorkItem* a, size_t m, int64_t origin, int64_t step, int64_t n, int64_t extent,
                            uint32_t* low, uint64_t* cost, std::vector<uint32_t>& unused)
    {
        size_t below = 0, looked = 0;
        bool plainCosts = false;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t line = origin + (k + 1) * step;
            const int64_t twice = 2 * line;
            below = CountBelow<Axis>(a, below, m, twice);
            low[k] = static_cast<uint32_t>(below);
            if (plainCosts)
                continue;
            uint64_t sum = 0;
            for (size_t i = below; i-- > 0 && CentreKey<Axis>(a[i]) >= twice - extent; ++looked) {
                if (LowEnd<Axis>(a[i]) < line && line <= HighEnd<Axis>(a[i]))
                    sum += Area(a[i]);
            }
            for (size_t i = below; i < m && CentreKey<Axis>(a[i]) < twice + extent; ++i, ++looked) {
                if (LowEnd<Axis>(a[i]) < line && line <= HighEnd<Axis>(a[i]))
                    sum += Area(a[i]);
            }
            cost[k] = sum;
            plainCosts = looked > m;
        }
        if (plainCosts) {
            unused.resize(static_cast<size_t>(n) + 1);
            SweepPlain<Axis>(a, m, origin, step, n, unused.data(), cost);
        }
    }

    // Picks the line of least cost among the admissible ones (the first on
    // equal costs). The admissible lines run from the first whose low count
    // exceeds the third to the last whose high count does; on the y axis the
    // last one is left out. bestLine stays -1 when there is none.
    static void BestLine(const uint32_t* low, const uint64_t* cost, int64_t n, size_t m, uint64_t third, int trimEnd,
                         int64_t& bestLine, uint64_t& bestCost)
    {
        int64_t lo = n;
        for (int64_t k = 0; k < n; ++k) {
            if (low[k] > third) {
                lo = k;
                break;
            }
        }
        int64_t hi = -1;
        for (int64_t k = n - 1; k >= 0; --k) {
            if (m - low[k] > third) {
                hi = k;
                break;
            }
        }
        hi -= trimEnd;
        bestLine = -1;
        for (int64_t k = lo; k <= hi; ++k) {
            if (bestLine < 0 || cost[k] < bestCost) {
                bestLine = k;
                bestCost = cost[k];
            }
        }
    }

    // Keeps the items on the low side of the line in the bucket and moves the
    // others to a new bucket right after it. A split that would leave either
    // side empty is not made: the bucket stays whole and is not tried again.
    //
    // The items are exchanged in place, so a bucket's items do not stay in
    // input order; but every split keeps the order of both sides, so a
    // bucket's items in input order are its items sorted by input index,
    // which is how Finalize writes them.
    CTvDBRTreeBucket* Partition(CTvDBRTreeBucket* bucket, bool xAxis, int64_t line)
    {
        // One pass without branches: the low items gather at the front.
        WorkItem* first = m_work.get() + bucket->m_nBegin;
        WorkItem* last = m_work.get() + bucket->m_nEnd;
        WorkItem* lo = first;
        if (xAxis) {
            for (WorkItem* w = first; w != last; ++w) {
                WorkItem x = *w;
                *w = *lo;
                *lo = x;
                lo += IsLowSide(x.left, x.right, line);
            }
        } else {
            for (WorkItem* w = first; w != last; ++w) {
                WorkItem x = *w;
                *w = *lo;
                *lo = x;
                lo += IsLowSide(x.bottom, x.top, line);
            }
        }
        size_t mid = static_cast<size_t>(lo - m_work.get());
        if (mid == bucket->m_nBegin || mid == bucket->m_nEnd) {
            bucket->m_bFinal = true;
            return nullptr;
        }
        auto* added = new CTvDBRTreeBucket(mid, bucket->m_nEnd);
        bucket->m_nEnd = mid;
        SetBounds(*bucket, first, lo);
        SetBounds(*added, lo, last);
        return added;
    }

    // The same split on buckets held in centre order on both axes: along
    // the split axis the low items are a prefix (an item is on the low side
    // exactly when its doubled centre is at most twice the line); the other
    // axis's order is divided keeping its order on both sides.
    CTvDBRTreeBucket* PartitionSorted(CTvDBRTreeBucket* bucket, bool xAxis, int64_t line)
    {
        const size_t m = bucket->m_nEnd - bucket->m_nBegin;
        const int64_t twice = 2 * line;
        WorkItem* along = (xAxis ? m_work.get() : m_workY.get()) + bucket->m_nBegin;
        WorkItem* across = (xAxis ? m_workY.get() : m_work.get()) + bucket->m_nBegin;
        size_t k = xAxis ? CountAtMost<0>(along, m, twice) : CountAtMost<1>(along, m, twice);
        if (k == 0 || k == m) {
            bucket->m_bFinal = true;
            return nullptr;
        }
        // From the back: high items move up in place, low ones go aside (in
        // reverse) and then to the front. Both sides' bounds are gathered on
        // the way. No branches: the side of an item is unpredictable.
        WorkItem* aside = m_scratch.get() + bucket->m_nBegin;  // this bucket's run: threads split apart
        WorkItem* top = across + m;
        size_t nLow = 0;
        Bounds lowBounds, highBounds;
        for (size_t i = m; i-- > 0;) {
            const WorkItem w = across[i];
            const bool isLow = (xAxis ? CentreKey<0>(w) : CentreKey<1>(w)) <= twice;
            top[-1] = w;
            aside[nLow] = w;
            top -= !isLow;
            nLow += isLow;
            lowBounds.AddIf(w, isLow);
            highBounds.AddIf(w, !isLow);
        }
        for (size_t j = 0; j < k; ++j)
            across[j] = aside[k - 1 - j];

        size_t mid = bucket->m_nBegin + k;
        auto* added = new CTvDBRTreeBucket(mid, bucket->m_nEnd);
        bucket->m_nEnd = mid;
        lowBounds.SetOn(*bucket);
        highBounds.SetOn(*added);
        return added;
    }

    // Replaces every bucket below the trunk by a stored leaf, depth first in
    // child order, numbering the leaves on from the tree's next leaf ID.
    void Finalize(CTvDBRTreeTrunk* root)
    {
        struct Frame {
            CTvDBRTreeTrunk* trunk;
            size_t next;
        };
        std::vector<Frame> stack{{root, 0}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.trunk->m_children.size()) {
                stack.pop_back();
                continue;
            }
            CTvDBRTreeNode*& slot = top.trunk->m_children[top.next++];
            if (slot->GetKind() == CTvDBRTreeNode::kTrunk) {
                stack.push_back({static_cast<CTvDBRTreeTrunk*>(slot), 0});
            } else if (slot->GetKind() == CTvDBRTreeNode::kBucket) {
                auto* bucket = static_cast<CTvDBRTreeBucket*>(slot);
                auto leaf = std::make_unique<CTvDBRTreeLeaf>();
                leaf->m_nLeafID = m_tree.GetNextLeafID();
                leaf->m_rect = bucket->m_rect;
                StoreLeaf(leaf->m_nLeafID, bucket->m_nBegin, bucket->m_nEnd);
                slot = leaf.release();
                delete bucket;
            }
        }
    }

    void StoreLeaf(long nLeafID, size_t first, size_t last)
    {
        std::sort(m_work.get() + first, m_work.get() + last,
                  [](const WorkItem& a, const WorkItem& b) { return a.src < b.src; });
        size_t n = last - first;
        m_block.resize(tv::rtree::kLeafHeader + tv::rtree::kLeafItem * n);
        unsigned char* p = m_block.data();
        PutU32(p, static_cast<uint32_t>(n));
        p += tv::rtree::kLeafHeader;
        for (size_t i = first; i < last; ++i, p += tv::rtree::kLeafItem) {
            const WorkItem& w = m_work[i];
            PutU32(p, w.id);
            PutU32(p + 4, w.left);
            PutU32(p + 8, w.top);
            PutU32(p + 12, w.right);
            PutU32(p + 16, w.bottom);
        }
        m_store->StoreRTreeLeaf(static_cast<unsigned long>(nLeafID), static_cast<unsigned long>(m_block.size()),
                                m_block.data());
    }

    const unsigned long long m_cap;
    tv::RTreeLeafStore* m_store;
    CTvDBRTree& m_tree;
    size_t m_maxChildren;

    // The items, and while cost splits run on sorted items, the same items in
    // centre order along y and room for dividing them.
    std::unique_ptr<WorkItem[]> m_work;
    std::unique_ptr<WorkItem[]> m_workY;
    std::unique_ptr<WorkItem[]> m_scratch;
    size_t m_size = 0;
    bool m_sorted = false;
    std::vector<unsigned char> m_block;
    Sweeps m_sweeps;  // this thread's
};

// ---------------------------------------------------------------------------
// Walking
// ---------------------------------------------------------------------------

// Calls visit(node) for every node of a tree, parents before children.
template <class Visit>
void ForEachNode(const CTvDBRTreeTrunk* root, Visit visit)
{
    std::vector<const CTvDBRTreeNode*> stack{root};
    while (!stack.empty()) {
        const CTvDBRTreeNode* node = stack.back();
        stack.pop_back();
        visit(*node);
        if (node->GetKind() == CTvDBRTreeNode::kTrunk) {
            const auto& children = static_cast<const CTvDBRTreeTrunk*>(node)->m_children;
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(*it);
        }
    }
}

// Empties the array but keeps its block for the next answer.
void Clear(CTvLongArray& a)
{
    a.RemoveAt(0, a.GetSize());
}

// Fills the array with the IDs, reusing its block when it is large enough.
void CopyOut(const std::vector<long>& from, CTvLongArray& to)
{
    if (from.empty()) {
        Clear(to);
        return;
    }
    to.SetSize(static_cast<int>(from.size()));
    if (to.GetSize() == static_cast<int>(from.size()))
        std::memcpy(to.GetData(), from.data(), from.size() * sizeof(long));
}

// Reads one tree from the stored layout. Null when the bytes end early, a
// count is negative or larger than the bytes left could hold, or a kind byte
// is neither trunk nor leaf.
CTvDBRTreeTrunk* ReadTree(const unsigned char* data, size_t size, size_t& pos)
{
    struct Frame {
        CTvDBRTreeTrunk* trunk;
        size_t kinds;  // offset of the kind bytes
        size_t count;
        size_t next;
    };
    // Reads a trunk's rectangle, count and kind bytes.
    auto readHead = [&](CTvDBRTreeTrunk& trunk, Frame& frame) -> bool {
        if (size - pos < kTrunkHeadSize)
            return false;
        trunk.m_rect = GetRect(data + pos);
        int32_t count = static_cast<int32_t>(GetU32(data + pos + kRectSize));
        pos += kTrunkHeadSize;
        if (count < 0)
            return false;
        size_t c = static_cast<size_t>(count);
        if (c > (size - pos) / (1 + kLeafRecordSize))
            return false;
        for (size_t k = 0; k < c; ++k) {
            BYTE kind = data[pos + k];
            if (kind != CTvDBRTreeNode::kTrunk && kind != CTvDBRTreeNode::kLeaf)
                return false;
        }
        frame = Frame{&trunk, pos, c, 0};
        trunk.m_children.reserve(c);
        pos += c;
        return true;
    };

    auto root = std::make_unique<CTvDBRTreeTrunk>();
    std::vector<Frame> stack(1);
    if (!readHead(*root, stack[0]))
        return nullptr;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.count) {
            stack.pop_back();
            continue;
        }
        BYTE kind = data[top.kinds + top.next++];
        CTvDBRTreeTrunk* parent = top.trunk;
        if (kind == CTvDBRTreeNode::kLeaf) {
            if (size - pos < kLeafRecordSize)
                return nullptr;
            auto* leaf = new CTvDBRTreeLeaf();
            parent->m_children.push_back(leaf);
            leaf->m_rect = GetRect(data + pos);
            leaf->m_nLeafID = static_cast<int32_t>(GetU32(data + pos + kRectSize));
            pos += kLeafRecordSize;
        } else {
            auto* trunk = new CTvDBRTreeTrunk();
            parent->m_children.push_back(trunk);
            Frame frame{};
            if (!readHead(*trunk, frame))
                return nullptr;
            stack.push_back(frame);
        }
    }
    return root.release();
}

}  // namespace

// ---------------------------------------------------------------------------
// The query index
// ---------------------------------------------------------------------------

namespace tv {
namespace rtree {

// The trunk levels of both trees laid out in flat arrays: the children of
// each trunk are consecutive entries holding their rectangles, and the leaves
// are listed depth first, so that the leaves below any trunk form one run of
// that list.
class QueryIndex {
public:
    void Build(const CTvDBRTreeTrunk* first, const CTvDBRTreeTrunk* large)
    {
        for (const CTvDBRTreeTrunk* root : {first, large}) {
            if (!root)
                continue;
            struct Frame {
                const CTvDBRTreeTrunk* trunk;
                uint32_t index;
                size_t next;
                size_t entry;  // this trunk's entry in its parent; SIZE_MAX for a root
            };
            std::vector<Frame> stack;
            m_roots.push_back(AddTrunk(*root));
            stack.push_back({root, m_roots.back(), 0, SIZE_MAX});
            while (!stack.empty()) {
                Frame& top = stack.back();
                if (top.next == top.trunk->m_children.size()) {
                    if (top.entry != SIZE_MAX)
                        m_entries[top.entry].leafEnd = static_cast<uint32_t>(m_leafIDs.size());
                    stack.pop_back();
                    continue;
                }
                const CTvDBRTreeNode* child = top.trunk->m_children[top.next];
                size_t at = m_trunks[top.index].begin + top.next++;
                m_entries[at].rect = child->m_rect;
                m_entries[at].leafBegin = static_cast<uint32_t>(m_leafIDs.size());
                if (child->GetKind() == CTvDBRTreeNode::kLeaf) {
                    m_entries[at].child = kNoTrunk;
                    m_leafIDs.push_back(static_cast<const CTvDBRTreeLeaf*>(child)->m_nLeafID);
                    m_entries[at].leafEnd = static_cast<uint32_t>(m_leafIDs.size());
                } else {
                    const auto* trunk = static_cast<const CTvDBRTreeTrunk*>(child);
                    uint32_t index = AddTrunk(*trunk);
                    m_entries[at].child = index;
                    stack.push_back({trunk, index, 0, at});
                }
            }
        }
    }

    // Leaves wholly inside q, and leaves that cross it, depth first.
    void Query(const CDWRect& q, std::vector<long>& inside, std::vector<long>& crossing) const
    {
        for (uint32_t root : m_roots) {
            m_stack.clear();
            m_stack.emplace_back(m_trunks[root].begin, m_trunks[root].end);
            while (!m_stack.empty()) {
                auto& [at, end] = m_stack.back();
                if (at == end) {
                    m_stack.pop_back();
                    continue;
                }
                const Entry& e = m_entries[at++];
                if (q.Contain(e.rect)) {
                    inside.insert(inside.end(), m_leafIDs.begin() + e.leafBegin, m_leafIDs.begin() + e.leafEnd);
                } else if (q.IsIntersect(e.rect)) {
                    if (e.child == kNoTrunk)
                        crossing.push_back(m_leafIDs[e.leafBegin]);
                    else
                        m_stack.emplace_back(m_trunks[e.child].begin, m_trunks[e.child].end);
                }
            }
        }
    }

    // Leaves whose rectangles contain q, depth first. A node's rectangle
    // holds those of the nodes below it, so a trunk that does not contain q
    // has no leaf below it that does.
    void Containing(const CDWRect& q, std::vector<long>& found) const
    {
        for (uint32_t root : m_roots) {
            m_stack.clear();
            m_stack.emplace_back(m_trunks[root].begin, m_trunks[root].end);
            while (!m_stack.empty()) {
                auto& [at, end] = m_stack.back();
                if (at == end) {
                    m_stack.pop_back();
                    continue;
                }
                const Entry& e = m_entries[at++];
                if (!e.rect.Contain(q))
                    continue;
                if (e.child == kNoTrunk)
                    found.push_back(m_leafIDs[e.leafBegin]);
                else
                    m_stack.emplace_back(m_trunks[e.child].begin, m_trunks[e.child].end);
            }
        }
    }

private:
    static constexpr uint32_t kNoTrunk = UINT32_MAX;

    struct Entry {
        CDWRect rect;
        uint32_t child;      // trunk index, or kNoTrunk for a leaf
        uint32_t leafBegin;  // the leaves below: leafBegin to leafEnd - 1
        uint32_t leafEnd;
    };
    struct Trunk {
        uint32_t begin;
        uint32_t end;
    };

    uint32_t AddTrunk(const CTvDBRTreeTrunk& trunk)
    {
        uint32_t begin = static_cast<uint32_t>(m_entries.size());
        m_entries.resize(m_entries.size() + trunk.m_children.size());
        m_trunks.push_back({begin, static_cast<uint32_t>(m_entries.size())});
        return static_cast<uint32_t>(m_trunks.size() - 1);
    }

    std::vector<Entry> m_entries;
    std::vector<Trunk> m_trunks;
    std::vector<uint32_t> m_roots;
    std::vector<long> m_leafIDs;
    mutable std::vector<std::pair<uint32_t, uint32_t>> m_stack;
};

}  // namespace rtree
}  // namespace tv

// ---------------------------------------------------------------------------
// CTvDBRTree
// ---------------------------------------------------------------------------

CTvDBRTree::CTvDBRTree() = default;

CTvDBRTree::~CTvDBRTree()
{
    Destroy();
}

void CTvDBRTree::IndexNodes()
{
    auto index = std::make_unique<tv::rtree::QueryIndex>();
    index->Build(m_pRoot, m_pLargeRoot);
    m_pIndex = std::move(index);
}

void CTvDBRTree::Destroy()
{
    m_pIndex.reset();
    delete m_pRoot;
    m_pRoot = nullptr;
    delete m_pLargeRoot;
    m_pLargeRoot = nullptr;
}

uint32_t CTvDBRTree::ToUnit(double d) const
{
    double unit = std::max(m_rcBound.Width(), m_rcBound.Height()) / kUnitSteps;
    if (!(unit > 0))
        return 0;
    double v = d / unit;
    if (!(v > 0))
        return 0;
    if (v >= kUnitSteps)
        return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

bool CTvDBRTree::ToQueryRect(const CRect2D& rc, CDWRect& q) const
{
    // Only the part of the query inside the bounds can be expressed in the
    // tree's coordinates; a query that misses the bounds finds nothing.
    CRect2D clip;
    if (std::isnan(rc.left) || std::isnan(rc.top) || std::isnan(rc.right) || std::isnan(rc.bottom) ||
        !clip.IntersectRect(rc, m_rcBound))
        return false;
    q = CDWRect(ToUnit(clip.left - m_rcBound.left), ToUnit(clip.top - m_rcBound.bottom),
                ToUnit(clip.right - m_rcBound.left), ToUnit(clip.bottom - m_rcBound.bottom));
    return true;
}

BOOL CTvDBRTree::Create(CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&>* pItems, const CRect2D& rcBound,
                        unsigned long nSize, bool bSingle)
{
    CurrentTree current(this);
    if (!pItems || nSize == 0 || !m_pLeafStore)
        return FALSE;
    Destroy();
    m_rcBound = rcBound;

    const size_t n = static_cast<size_t>(pItems->GetSize());
    const unsigned long long cap =
        nSize > std::numeric_limits<unsigned long long>::max() / 50 ? std::numeric_limits<unsigned long long>::max()
                                                                    : 50ULL * nSize;
    try {
        Builder builder(cap, m_pLeafStore, *this);
        WorkItem* work = builder.Work(n);
        const CTvDBRTreeNodeItem* items = pItems->GetData();

        if (bSingle) {
            for (size_t i = 0; i < n; ++i) {
                const CDWRect& r = items[i].m_rect;
                work[i] = WorkItem{r.left, r.top, r.right, r.bottom, static_cast<uint32_t>(i),
                                   static_cast<uint32_t>(items[i].m_nID)};
            }
            m_pRoot = builder.BuildTree(0, n, false).release();
            IndexNodes();
            return TRUE;
        }

        // Items wider or higher than half the side of an average leaf's cell
        // go to the large-object tree; both lists keep the input order.
        // W' and H': the bounds' sides in integer units.
        double wide = ToUnit(m_rcBound.Width());
        double high = ToUnit(m_rcBound.Height());
        double g = std::sqrt(static_cast<double>(n) / static_cast<double>(cap));
        double wlim = wide / g * 0.5;
        double hlim = high / g * 0.5;
        std::vector<uint32_t> large;
        size_t nSmall = 0;
        for (size_t i = 0; i < n; ++i) {
            const CDWRect& r = items[i].m_rect;
            if (static_cast<double>(r.Width()) > wlim || static_cast<double>(r.Height()) > hlim)
                large.push_back(static_cast<uint32_t>(i));
            else
                work[nSmall++] = WorkItem{r.left, r.top, r.right, r.bottom, static_cast<uint32_t>(i),
                                          static_cast<uint32_t>(items[i].m_nID)};
        }
        for (size_t k = 0; k < large.size(); ++k) {
            const CDWRect& r = items[large[k]].m_rect;
            work[nSmall + k] = WorkItem{r.left, r.top, r.right, r.bottom, large[k],
                                        static_cast<uint32_t>(items[large[k]].m_nID)};
        }
        builder.ReserveSweeps(n);
        builder.SortForCost(0, nSmall);
        m_pRoot = builder.BuildTree(0, nSmall, true).release();
        builder.SortForCost(nSmall, n);
        m_pLargeRoot = builder.BuildTree(nSmall, n, true).release();
        IndexNodes();
        return TRUE;
    } catch (...) {
        // Out of memory, or a failure inside the leaf storage.
        Destroy();
        return FALSE;
    }
}

long CTvDBRTree::Query(const CRect2D& rc, CDWRect& rcQuery, CTvLongArray& aInside, CTvLongArray& aCrossing)
{
    CurrentTree current(this);
    Clear(aInside);
    Clear(aCrossing);
    rcQuery.SetNULL();

    CDWRect q;
    if (!ToQueryRect(rc, q))
        return 0;
    rcQuery = q;

    if (!m_pIndex)
        return 0;
    std::vector<long>& inside = m_aFoundInside;
    std::vector<long>& crossing = m_aFoundCrossing;
    inside.clear();
    crossing.clear();
    try {
        m_pIndex->Query(q, inside, crossing);
    } catch (...) {
        return 0;  // out of memory
    }
    CopyOut(inside, aInside);
    CopyOut(crossing, aCrossing);
    return static_cast<long>(aInside.GetSize()) + aCrossing.GetSize();
}

long CTvDBRTree::QueryContainedByLeafID(const CRect2D& rc, CTvLongArray& aLeafIDs)
{
    CurrentTree current(this);
    Clear(aLeafIDs);
    if (!m_rcBound.Contain(rc))
        return 0;
    const CDWRect q(ToUnit(rc.left - m_rcBound.left), ToUnit(rc.top - m_rcBound.bottom),
                    ToUnit(rc.right - m_rcBound.left), ToUnit(rc.bottom - m_rcBound.bottom));
    if (!m_pIndex)
        return 0;
    std::vector<long>& found = m_aFoundInside;
    found.clear();
    try {
        m_pIndex->Containing(q, found);
    } catch (...) {
        return 0;  // out of memory
    }
    CopyOut(found, aLeafIDs);
    return aLeafIDs.GetSize();
}

namespace {

// Which objects of a leaf a query keeps.
enum Keep { kKeepAll, kKeepMeeting, kKeepContaining };

// Appends the IDs of the objects of one leaf block that the query keeps.
// Written without branches on the items: whether one is kept is
// unpredictable. False when the block is damaged or memory runs out.
bool AppendLeaf(const unsigned char* block, unsigned long size, int keep, const CDWRect& q, CTvLongArray& out)
{
    const long n = tv::rtree::LeafItemCount(block, size);
    if (n <= 0)
        return n == 0;
    const int at = out.GetSize();
    if (n > std::numeric_limits<int>::max() - at)
        return false;
    out.SetSize(at + static_cast<int>(n));
    if (out.GetSize() != at + n)
        return false;
    long* dst = out.GetData() + at;
    long* const first = dst;
    const unsigned char* p = block + tv::rtree::kLeafHeader;
    switch (keep) {
    case kKeepAll:
        for (long i = 0; i < n; ++i, p += tv::rtree::kLeafItem)
            dst[i] = static_cast<int32_t>(GetU32(p));
        return true;
    case kKeepMeeting:
        for (long i = 0; i < n; ++i, p += tv::rtree::kLeafItem) {
            *dst = static_cast<int32_t>(GetU32(p));
            dst += (GetU32(p + 4) <= q.right) & (GetU32(p + 12) >= q.left) & (GetU32(p + 16) <= q.top) &
                   (GetU32(p + 8) >= q.bottom);
        }
        break;
    default:
        for (long i = 0; i < n; ++i, p += tv::rtree::kLeafItem) {
            *dst = static_cast<int32_t>(GetU32(p));
            dst += (GetU32(p + 4) <= q.left) & (GetU32(p + 12) >= q.right) & (GetU32(p + 16) <= q.bottom) &
                   (GetU32(p + 8) >= q.top);
        }
        break;
    }
    const long kept = dst - first;
    out.RemoveAt(at + static_cast<int>(kept), static_cast<int>(n - kept));
    return true;
}

}  // namespace

bool CTvDBRTree::AppendObjects(const std::vector<long>& aLeafIDs, int nKeep, const CDWRect& q, CTvLongArray& aIDs)
{
    for (long leaf : aLeafIDs) {
        const unsigned char* block = nullptr;
        unsigned long size = 0;
        if (leaf < 0 || !m_pLeafStore->ReadRTreeLeaf(static_cast<unsigned long>(leaf), block, size) ||
            !AppendLeaf(block, size, nKeep, q, aIDs))
            return false;
    }
    return true;
}

long CTvDBRTree::QueryObjectIDs(const CRect2D& rc, CTvLongArray& aIDs)
{
    CurrentTree current(this);
    Clear(aIDs);
    CDWRect q;
    if (!ToQueryRect(rc, q) || !m_pIndex)
        return 0;
    if (!m_pLeafStore)
        return -1;
    std::vector<long>& inside = m_aFoundInside;
    std::vector<long>& crossing = m_aFoundCrossing;
    inside.clear();
    crossing.clear();
    try {
        m_pIndex->Query(q, inside, crossing);
    } catch (...) {
        return -1;  // out of memory
    }
    if (!AppendObjects(inside, kKeepAll, q, aIDs) || !AppendObjects(crossing, kKeepMeeting, q, aIDs))
        return -1;
    return aIDs.GetSize();
}

long CTvDBRTree::QueryContainingObjectIDs(const CRect2D& rc, CTvLongArray& aIDs)
{
    CurrentTree current(this);
    Clear(aIDs);
    if (!m_rcBound.Contain(rc) || !m_pIndex)
        return 0;
    if (!m_pLeafStore)
        return -1;
    const CDWRect q(ToUnit(rc.left - m_rcBound.left), ToUnit(rc.top - m_rcBound.bottom),
                    ToUnit(rc.right - m_rcBound.left), ToUnit(rc.bottom - m_rcBound.bottom));
    std::vector<long>& found = m_aFoundInside;
    found.clear();
    try {
        m_pIndex->Containing(q, found);
    } catch (...) {
        return -1;  // out of memory
    }
    if (!AppendObjects(found, kKeepContaining, q, aIDs))
        return -1;
    return aIDs.GetSize();
}

BOOL CTvDBRTree::Store(CTvByteArrayEx& ar)
{
    CurrentTree current(this);
    size_t size = kHeaderSize;
    for (const CTvDBRTreeTrunk* root : {m_pRoot, m_pLargeRoot}) {
        if (!root)
            continue;
        ForEachNode(root, [&](const CTvDBRTreeNode& node) {
            size += node.GetKind() == CTvDBRTreeNode::kTrunk
                        ? kTrunkHeadSize + static_cast<size_t>(node.GetCount())
                        : kLeafRecordSize;
        });
    }
    const size_t old = static_cast<size_t>(ar.GetSize());
    if (old + size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return FALSE;
    try {
        ar.SetSize(static_cast<int>(old + size));
    } catch (...) {
        return FALSE;
    }
    unsigned char* p = ar.GetData() + old;
    PutDouble(p, m_rcBound.left);
    PutDouble(p + 8, m_rcBound.top);
    PutDouble(p + 16, m_rcBound.right);
    PutDouble(p + 24, m_rcBound.bottom);
    p[32] = static_cast<unsigned char>((m_pRoot ? kFirstTreeFlag : 0) | (m_pLargeRoot ? kLargeTreeFlag : 0));
    p += kHeaderSize;
    for (const CTvDBRTreeTrunk* root : {m_pRoot, m_pLargeRoot}) {
        if (!root)
            continue;
        ForEachNode(root, [&](const CTvDBRTreeNode& node) {
            PutRect(p, node.m_rect);
            if (node.GetKind() == CTvDBRTreeNode::kTrunk) {
                const auto& children = static_cast<const CTvDBRTreeTrunk&>(node).m_children;
                PutU32(p + kRectSize, static_cast<uint32_t>(children.size()));
                p += kTrunkHeadSize;
                for (const CTvDBRTreeNode* child : children)
                    *p++ = child->GetKind();
            } else {
                PutU32(p + kRectSize, static_cast<uint32_t>(static_cast<const CTvDBRTreeLeaf&>(node).m_nLeafID));
                p += kLeafRecordSize;
            }
        });
    }
    return TRUE;
}

BOOL CTvDBRTree::Load(CTvByteArrayEx& ar)
{
    CurrentTree current(this);
    Destroy();
    m_rcBound = CRect2D();

    const unsigned char* data = ar.GetData();
    const size_t size = static_cast<size_t>(ar.GetSize());
    if (!data || size < kHeaderSize)
        return FALSE;
    BYTE flags = data[32];
    if (flags & ~(kFirstTreeFlag | kLargeTreeFlag))
        return FALSE;
    size_t pos = kHeaderSize;
    try {
        std::unique_ptr<CTvDBRTreeTrunk> first, large;
        if (flags & kFirstTreeFlag) {
            first.reset(ReadTree(data, size, pos));
            if (!first)
                return FALSE;
        }
        if (flags & kLargeTreeFlag) {
            large.reset(ReadTree(data, size, pos));
            if (!large)
                return FALSE;
        }
        m_pRoot = first.release();
        m_pLargeRoot = large.release();
        IndexNodes();
    } catch (...) {
        Destroy();
        return FALSE;
    }
    m_rcBound = CRect2D(GetDouble(data), GetDouble(data + 8), GetDouble(data + 16), GetDouble(data + 24));
    return TRUE;
}

long CTvDBRTree::GetDataSize()
{
    long size = 32;
    for (const CTvDBRTreeTrunk* root : {m_pRoot, m_pLargeRoot}) {
        if (root)
            ForEachNode(root, [&](const CTvDBRTreeNode& node) { size += node.GetDataSize(); });
    }
    return size;
}

void CTvDBRTree::GetAllLeafBounds(CArray<CDWRect, CDWRect&>& aBounds)
{
    if (m_pRoot)
        m_pRoot->ForEachLeaf([&](const CTvDBRTreeLeaf& leaf) {
            aBounds.Add(leaf.m_rect);
            return true;
        });
}

void CTvDBRTree::GetAllLeafBounds2(CArray<CDWRect, CDWRect&>& aBounds)
{
    if (m_pLargeRoot)
        m_pLargeRoot->ForEachLeaf([&](const CTvDBRTreeLeaf& leaf) {
            aBounds.Add(leaf.m_rect);
            return true;
        });
}

BOOL CTvDBRTree::Delete(const CDWRect& rc, long nID)
{
    (void)rc;
    (void)nID;
    return FALSE;
}

void CTvDBRTree::SetVector(CDatasetVector* pVector)
{
    m_pVector = pVector;
    m_vectorStore.m_pVector = pVector;
    m_pLeafStore = pVector ? &m_vectorStore : nullptr;
}

int CTvDBRTree::VectorLeafStore::StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData)
{
    return m_pVector ? m_pVector->StoreRTreeLeaf(nLeafID, nSize, pData) : 0;
}

int CTvDBRTree::VectorLeafStore::ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData,
                                                unsigned long& nSize)
{
    pData = nullptr;
    nSize = 0;
    if (!m_pVector)
        return 0;
    if (m_pVector->ReadRTreeLeaf(nLeafID, pData, nSize))
        return 1;
    // A dataset that offers only the copying form: the block is taken at
    // the length its count gives, as that form promises whole blocks.
    unsigned char* copy = nullptr;
    const int got = m_pVector->LoadRTreeLeafData(nLeafID, copy);
    m_pCopy.reset(copy);
    if (!got || !copy)
        return 0;
    const int32_t n = static_cast<int32_t>(GetU32(copy));
    pData = copy;
    nSize = static_cast<unsigned long>(tv::rtree::kLeafHeader +
                                       (n > 0 ? tv::rtree::kLeafItem * static_cast<size_t>(n) : 0));
    return 1;
}

// ---------------------------------------------------------------------------
// Leaf blocks in memory
// ---------------------------------------------------------------------------

int tv::RTreeMemoryLeafStore::StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData)
{
    if (!pData && nSize)
        return 0;
    try {
        const Slot slot{m_bytes.size(), nSize, true};
        // Dense slots for the IDs trees hand out (on from 512, counting up);
        // an ID far beyond them goes to the sparse map.
        const unsigned long dense = nLeafID - 512;
        const bool isDense = nLeafID >= 512 && dense < std::max<size_t>(2 * m_slots.size(), 65536);
        if (isDense && dense >= m_slots.size())
            m_slots.resize(dense + 1, Slot{0, 0, false});
        m_bytes.insert(m_bytes.end(), pData, pData + nSize);
        if (isDense)
            m_slots[dense] = slot;
        else
            m_sparse[nLeafID] = slot;
    } catch (...) {
        return 0;  // out of memory
    }
    return 1;
}

int tv::RTreeMemoryLeafStore::ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize)
{
    const Slot* slot = nullptr;
    const unsigned long dense = nLeafID - 512;
    if (nLeafID >= 512 && dense < m_slots.size()) {
        slot = &m_slots[dense];
    } else {
        auto it = m_sparse.find(nLeafID);
        if (it != m_sparse.end())
            slot = &it->second;
    }
    if (!slot || !slot->present) {
        pData = nullptr;
        nSize = 0;
        return 0;
    }
    pData = m_bytes.data() + slot->offset;
    nSize = slot->size;
    return 1;
}

bool tv::RTreeMemoryLeafStore::Reserve(size_t nBytes)
{
    try {
        m_bytes.reserve(nBytes);
    } catch (...) {
        return false;
    }
    return true;
}

void tv::RTreeMemoryLeafStore::Clear()
{
    m_bytes.clear();
    m_slots.clear();
    m_sparse.clear();
}
