// The geometry cache: the sorted store, copies in and out, the budget and its
// eviction passes.
#include "datamodel/TvGeoPool.h"
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

const unsigned long kMiB = 1048576;

// Reaches the protected search.
class Pool : public CTvGeoPool {
public:
    using CTvGeoPool::FindGeometry;
};

// The memory status stays what a test sets until it ends.
class GeoPool : public ::testing::Test {
protected:
    // Plenty of memory unless a test says otherwise: the budget may grow.
    void SetUp() override { TvSetMemoryStatus(16ull << 30, 8ull << 30); }
    void TearDown() override { TvSetMemoryStatus(0, 0); }
};

// A line of n vertices with this ID.
CGeoLine* Line(long id, int n = 10)
{
    std::vector<CPoint2D> pts;
    for (int i = 0; i < n; ++i)
        pts.emplace_back(id + i, i);
    CGeoLine* l = tvtest::MakeLine(pts);
    l->SetID(id);
    return l;
}

unsigned long Counted(const CElemGeometry* g)
{
    return static_cast<unsigned long>(g->GetSize()) + 72;
}

std::vector<long> IDs(const CTvGeoPool& pool)
{
    std::vector<long> ids;
    for (long i = 0; i < pool.GetGeometryCount(); ++i)
        ids.push_back(pool.GetIDAt(i));
    return ids;
}

}  // namespace

TEST_F(GeoPool, PutFindGetAndDump)
{
    Pool pool;
    EXPECT_EQ(5242880ul, pool.GetLimitSize());
    EXPECT_EQ(-1, pool.GetMemoryMode());
    unsigned long used = 0;
    for (long id = 1; id <= 3; ++id) {
        std::unique_ptr<CGeoLine> l(Line(id));
        used += Counted(l.get());
        ASSERT_EQ(1, pool.PutGeometry(l.get(), 1));
    }
    EXPECT_EQ((std::vector<long>{1, 2, 3}), IDs(pool));
    EXPECT_EQ(used, pool.GetUsedSize());
    EXPECT_EQ(1, pool.GetMinID());
    EXPECT_EQ(3, pool.GetMaxID());
    // IDs counted from 1 stand one place before their number: ID 2 is found
    // by the search, at position 1.
    long pos = -1;
    EXPECT_EQ(1, pool.FindGeometry(2, pos));
    EXPECT_EQ(1, pos);

    // A copy that the caller deletes; the cache keeps its own.
    CElemGeometry* copy = nullptr;
    ASSERT_EQ(1, pool.GetGeometry(2, copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(2, copy->GetID());
    EXPECT_EQ(CTvElement::GeoLine, copy->GetType());
    delete copy;
    copy = reinterpret_cast<CElemGeometry*>(1);
    EXPECT_EQ(0, pool.GetGeometry(7, copy));
    EXPECT_EQ(nullptr, copy);
    ASSERT_EQ(1, pool.GetGeometry(2, copy));
    delete copy;

    EXPECT_EQ(1, pool.DumpGeometry(2));
    EXPECT_EQ(0, pool.DumpGeometry(2));
    EXPECT_EQ(0, pool.FindGeometry(2));
    EXPECT_EQ(3, pool.GetMaxID());  // the bounds stay

    pool.Empty();
    EXPECT_EQ(0, pool.GetGeometryCount());
    EXPECT_EQ(0ul, pool.GetUsedSize());
    EXPECT_EQ(2147483647, pool.GetMinID());
    EXPECT_EQ(-1, pool.GetMaxID());
    EXPECT_EQ(0, pool.FindGeometry(1));
}

TEST_F(GeoPool, DenseIDsAreFoundByTheirPosition)
{
    Pool pool;
    for (long id = 0; id < 5; ++id) {
        std::unique_ptr<CGeoLine> l(Line(id));
        ASSERT_EQ(1, pool.PutGeometry(l.get(), 1));
    }
    long pos = -1;
    EXPECT_EQ(1, pool.FindGeometry(2, pos));
    EXPECT_EQ(2, pos);
    // An ID equal to the count, and negative IDs inside the bounds, read
    // nothing outside the store.
    EXPECT_EQ(0, pool.FindGeometry(5, pos));
    std::unique_ptr<CGeoLine> low(Line(-3));
    ASSERT_EQ(1, pool.PutGeometry(low.get(), 1));
    EXPECT_EQ(0, pool.FindGeometry(-1, pos));
    EXPECT_EQ(1, pos);
    EXPECT_EQ(1, pool.FindGeometry(-3, pos));
    EXPECT_EQ(0, pos);
    ASSERT_EQ(1, pool.DumpGeometry(4));
    EXPECT_EQ(0, pool.FindGeometry(4, pos));
    EXPECT_EQ(0, pool.FindGeometry(5, pos));
    EXPECT_EQ((std::vector<long>{-3, 0, 1, 2, 3}), IDs(pool));
    // The bounds stay after a dump: IDs below the first one left read
    // nothing before the store.
    ASSERT_EQ(1, pool.DumpGeometry(-3));
    EXPECT_EQ(-3, pool.GetMinID());
    EXPECT_EQ(0, pool.FindGeometry(-3, pos));
    EXPECT_EQ(0, pool.FindGeometry(-2, pos));
    EXPECT_EQ(1, pool.FindGeometry(3, pos));
    EXPECT_EQ(3, pos);
}

TEST_F(GeoPool, IDsStaySortedAndReplacingKeepsTheCount)
{
    CTvGeoPool pool;
    for (long id : {10L, 20L, 30L, 15L, 5L, 25L}) {
        std::unique_ptr<CGeoLine> l(Line(id));
        ASSERT_EQ(1, pool.PutGeometry(l.get(), 1));
    }
    EXPECT_EQ((std::vector<long>{5, 10, 15, 20, 25, 30}), IDs(pool));

    // Replacing ID 15 by a longer line: the used size is the sum of the
    // counted sizes of what is cached.
    std::unique_ptr<CGeoLine> longer(Line(15, 50));
    ASSERT_EQ(1, pool.PutGeometry(longer.get(), 1));
    unsigned long sum = 0;
    for (long id : IDs(pool)) {
        CElemGeometry* g = nullptr;
        ASSERT_EQ(1, pool.GetGeometry(id, g));
        sum += Counted(g);
        if (id == 15) {
            EXPECT_EQ(50, static_cast<CGeoLine*>(g)->GetPointCount());
        }
        delete g;
    }
    EXPECT_EQ(sum, pool.GetUsedSize());
    EXPECT_EQ(6, pool.GetGeometryCount());
}

TEST_F(GeoPool, TakingGeometriesOver)
{
    CTvGeoPool pool;
    CGeoLine* owned = Line(4);
    ASSERT_EQ(1, pool.PutGeometry(owned, 0));
    const unsigned long used = pool.GetUsedSize();
    // The very object again: nothing changes (it is not freed).
    EXPECT_EQ(1, pool.PutGeometry(owned, 0));
    EXPECT_EQ(1, pool.PutGeometry(owned, 1));
    EXPECT_EQ(used, pool.GetUsedSize());
    EXPECT_EQ(1, pool.GetGeometryCount());
    CElemGeometry* g = nullptr;
    ASSERT_EQ(1, pool.GetGeometry(4, g));
    delete g;
    // Another object of that ID replaces it (the old one is freed).
    ASSERT_EQ(1, pool.PutGeometry(Line(4, 20), 0));
    EXPECT_EQ(1, pool.GetGeometryCount());

    // Null, and geometries whose coordinates or bounds are not numbers: the
    // cache looks at the ID and the size only.
    EXPECT_EQ(0, pool.PutGeometry(nullptr, 0));
    EXPECT_EQ(0, pool.PutGeometry(nullptr, 1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::unique_ptr<CGeoLine> odd(tvtest::MakeLine({CPoint2D(nan, 0), CPoint2D(1, nan)}));
    odd->SetID(9);
    EXPECT_EQ(1, pool.PutGeometry(odd.get(), 1));
    ASSERT_EQ(1, pool.GetGeometry(9, g));
    EXPECT_TRUE(std::isnan(static_cast<CGeoLine*>(g)->GetPoints()[0].x));
    delete g;
}

TEST_F(GeoPool, IDsAtTheEndsOfTheRange)
{
    CTvGeoPool pool;
    for (long id : {static_cast<long>(INT_MAX), static_cast<long>(INT_MIN), 0L, static_cast<long>(INT_MAX) - 1,
                    static_cast<long>(INT_MIN) + 1}) {
        std::unique_ptr<CGeoLine> l(Line(id, 2));
        ASSERT_EQ(1, pool.PutGeometry(l.get(), 1)) << id;
    }
    EXPECT_EQ((std::vector<long>{INT_MIN, INT_MIN + 1, 0, INT_MAX - 1, INT_MAX}), IDs(pool));
    EXPECT_EQ(INT_MIN, pool.GetMinID());
    EXPECT_EQ(INT_MAX, pool.GetMaxID());
    for (long id : IDs(pool))
        EXPECT_EQ(1, pool.FindGeometry(id)) << id;
    EXPECT_EQ(0, pool.FindGeometry(1));
    // A cache whose first geometry has a negative ID holds it within its
    // bounds.
    CTvGeoPool negative;
    std::unique_ptr<CGeoLine> l(Line(-5, 2));
    ASSERT_EQ(1, negative.PutGeometry(l.get(), 1));
    EXPECT_EQ(-5, negative.GetMinID());
    EXPECT_EQ(-5, negative.GetMaxID());
}

TEST_F(GeoPool, TheBudget)
{
    // A quarter of the available memory, at most 20 MiB.
    TvSetMemoryStatus(64 * kMiB, 16 * kMiB);
    EXPECT_EQ(4194304ul, CTvGeoPool::GetBestMemo());
    TvSetMemoryStatus(4096 * kMiB, 1024 * kMiB);
    EXPECT_EQ(20971520ul, CTvGeoPool::GetBestMemo());

    CTvGeoPool pool;
    EXPECT_EQ(0, pool.SetLimitSize(0));
    EXPECT_EQ(5242880ul, pool.GetLimitSize());
    EXPECT_EQ(1, pool.SetLimitSize(2000));
    EXPECT_EQ(2000ul, pool.GetLimitSize());
    // Larger than the budget: refused, the cache unchanged.
    TvSetMemoryStatus(4096 * kMiB, 1 * kMiB);  // no room to grow
    std::unique_ptr<CGeoLine> big(Line(1, 200));
    ASSERT_GT(Counted(big.get()), 2000ul);
    EXPECT_EQ(0, pool.PutGeometry(big.get(), 1));
    EXPECT_EQ(0, pool.GetGeometryCount());
    EXPECT_EQ(0ul, pool.GetUsedSize());
    // A larger limit is only stored.
    std::unique_ptr<CGeoLine> small(Line(1, 2));
    ASSERT_EQ(1, pool.PutGeometry(small.get(), 1));
    EXPECT_EQ(1, pool.SetLimitSize(100000));
    EXPECT_EQ(100000ul, pool.GetLimitSize());
    EXPECT_EQ(1, pool.GetGeometryCount());
    // A smaller one evicts until the cache fits.
    for (long id = 2; id <= 100; ++id) {
        std::unique_ptr<CGeoLine> l(Line(id, 2));
        ASSERT_EQ(1, pool.PutGeometry(l.get(), 1));
    }
    const unsigned long half = pool.GetUsedSize() / 2;
    EXPECT_EQ(1, pool.SetLimitSize(half));
    EXPECT_LE(pool.GetUsedSize(), half);
    EXPECT_EQ(pool.GetIDAt(0), pool.GetMinID());
    EXPECT_EQ(100, pool.GetMaxID());  // from the low end
}

TEST_F(GeoPool, TheBudgetGrowsWithFreeMemoryUpTo20MiB)
{
    CTvGeoPool pool;
    ASSERT_EQ(1, pool.SetLimitSize(1000));
    TvSetMemoryStatus(64 * kMiB, 16 * kMiB);
    long id = 0;
    while (pool.GetLimitSize() == 1000) {
        std::unique_ptr<CGeoLine> l(Line(++id));
        ASSERT_EQ(1, pool.PutGeometry(l.get(), 1));
    }
    // Grown by a quarter of the available memory.
    EXPECT_EQ(1000ul + 4 * kMiB, pool.GetLimitSize());
    // ... never beyond 20 MiB by itself; a larger limit of the client's
    // is kept.
    TvSetMemoryStatus(64 * kMiB, 60 * kMiB);
    CTvGeoPool capped;
    ASSERT_EQ(1, capped.SetLimitSize(20971520 - 100));
    while (capped.GetLimitSize() == 20971520 - 100) {
        std::unique_ptr<CGeoLine> l(Line(++id, 2000));
        ASSERT_EQ(1, capped.PutGeometry(l.get(), 1));
    }
    EXPECT_EQ(20971520ul, capped.GetLimitSize());
    CTvGeoPool large;
    ASSERT_EQ(1, large.SetLimitSize(30 * kMiB));
    for (long k = 1; k <= 25; ++k) {
        std::unique_ptr<CGeoLine> l(Line(k, 100000));
        ASSERT_EQ(1, large.PutGeometry(l.get(), 1));
    }
    EXPECT_LT(large.GetGeometryCount(), 25);
    EXPECT_EQ(30 * kMiB, large.GetLimitSize());
}

TEST_F(GeoPool, EvictionPassesByMemoryMode)
{
    // No room to grow: every put that does not fit evicts.
    TvSetMemoryStatus(4096 * kMiB, 1 * kMiB);
    struct Case {
        long mode;
        bool bLowGone, bHighGone;
        double share;  // of the used size evicted
    };
    for (const Case& c : {Case{-1, true, false, 1.0 / 3}, Case{1, false, true, 1.0 / 3}, Case{0, true, true, 1.0 / 3}}) {
        SCOPED_TRACE(c.mode);
        CTvGeoPool pool;
        pool.SetMemoryMode(c.mode);
        long id = 0;
        std::unique_ptr<CGeoLine> probe(Line(1));
        const unsigned long each = Counted(probe.get());
        ASSERT_EQ(1, pool.SetLimitSize(each * 30));
        for (id = 1; id <= 30; ++id) {
            std::unique_ptr<CGeoLine> l(Line(id));
            ASSERT_EQ(1, pool.PutGeometry(l.get(), 1));
        }
        ASSERT_EQ(30, pool.GetGeometryCount());
        // The 31st does not fit: one pass frees about a third.
        std::unique_ptr<CGeoLine> next(Line(31));
        ASSERT_EQ(1, pool.PutGeometry(next.get(), 1));
        const long evicted = 31 - pool.GetGeometryCount();
        EXPECT_NEAR(30 * c.share, evicted, 2.0);
        EXPECT_EQ(c.bLowGone, pool.FindGeometry(1) == 0);
        EXPECT_EQ(c.bHighGone, pool.FindGeometry(30) == 0);
        EXPECT_EQ(1, pool.FindGeometry(31));
        EXPECT_EQ(pool.GetIDAt(0), pool.GetMinID());
        EXPECT_EQ(31, pool.GetMaxID());
        EXPECT_EQ(1, pool.FindGeometry(15));
    }
}

TEST_F(GeoPool, APutThatDoesNotFitEndsWhenTheBudgetCannotGrow)
{
    // Little free memory and less than half the budget used: the budget
    // rule evicts nothing, so the put evicts all the same and ends.
    TvSetMemoryStatus(4096 * kMiB, 1 * kMiB);
    CTvGeoPool pool;
    std::unique_ptr<CGeoLine> small(Line(1, 2)), large(Line(2, 100));
    ASSERT_EQ(1, pool.SetLimitSize(Counted(large.get()) + Counted(small.get()) / 2));
    ASSERT_EQ(1, pool.PutGeometry(small.get(), 1));
    ASSERT_LT(pool.GetUsedSize(), pool.GetLimitSize() / 2);
    EXPECT_EQ(1, pool.PutGeometry(large.get(), 1));
    EXPECT_EQ((std::vector<long>{2}), IDs(pool));
}
