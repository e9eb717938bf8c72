// The indexed min-heap of the searches: order, ties, lowered keys and the
// position array.
#include "network/NodeHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct Arrays {
    explicit Arrays(size_t n) : pos(n, -1), cost(n, 0.0) {}
    std::vector<int32_t> pos;
    std::vector<double> cost;
};

// The entries in the order they are popped.
std::vector<int32_t> Drain(NodeHeap& heap)
{
    std::vector<int32_t> out;
    while (heap.GetSize() > 0)
        out.push_back(heap.PopMin());
    return out;
}

}  // namespace

TEST(NodeHeap, EqualCostsKeepTheEarlierEntryNearerTheRoot)
{
    Arrays a(10);
    NodeHeap heap(a.pos.data(), a.cost.data());
    a.cost[5] = 2.0;
    a.cost[3] = 1.0;
    a.cost[7] = 1.0;
    heap.Push(5);
    heap.Push(3);
    heap.Push(7);
    EXPECT_EQ(heap.GetSize(), 3);
    EXPECT_EQ(heap.Top(), 3);
    EXPECT_EQ(Drain(heap), (std::vector<int32_t>{3, 7, 5}));
}

TEST(NodeHeap, EqualChildrenSendTheRightChildUp)
{
    Arrays a(10);
    NodeHeap heap(a.pos.data(), a.cost.data());
    // Root 1 (cost 0), children 2 and 3 of equal cost.
    a.cost[1] = 0.0;
    a.cost[2] = 5.0;
    a.cost[3] = 5.0;
    heap.Push(1);
    heap.Push(2);
    heap.Push(3);
    EXPECT_EQ(a.pos[2], 1);
    EXPECT_EQ(a.pos[3], 2);
    EXPECT_EQ(heap.PopMin(), 1);
    // The last entry (3) went to the root and stayed: not greater than 2.
    EXPECT_EQ(heap.Top(), 3);

    // With four entries the last one sifts down past two equal children.
    Arrays b(10);
    NodeHeap h2(b.pos.data(), b.cost.data());
    b.cost[1] = 0.0;
    b.cost[2] = 5.0;
    b.cost[3] = 5.0;
    b.cost[4] = 9.0;
    for (int32_t e : {1, 2, 3, 4})
        h2.Push(e);
    EXPECT_EQ(h2.PopMin(), 1);
    EXPECT_EQ(h2.Top(), 3);  // the right child moved up
    EXPECT_EQ(b.pos[3], 0);
    EXPECT_EQ(b.pos[4], 2);
    EXPECT_EQ(b.pos[2], 1);
}

TEST(NodeHeap, ALoweredKeyClimbs)
{
    Arrays a(10);
    NodeHeap heap(a.pos.data(), a.cost.data());
    for (int32_t e = 0; e < 6; ++e) {
        a.cost[e] = 10.0 + e;
        heap.Push(e);
    }
    a.cost[5] = 1.0;
    heap.DecreaseKey(a.pos[5]);
    EXPECT_EQ(heap.Top(), 5);
    EXPECT_EQ(a.pos[5], 0);
    EXPECT_EQ(heap.PopMin(), 5);
    EXPECT_EQ(heap.PopMin(), 0);
}

TEST(NodeHeap, OneEntryAndOrderTest)
{
    Arrays a(4);
    NodeHeap heap(a.pos.data(), a.cost.data());
    a.cost[2] = 3.0;
    heap.Push(2);
    EXPECT_EQ(heap.PopMin(), 2);
    EXPECT_EQ(heap.GetSize(), 0);

    a.cost[0] = 1.0;
    a.cost[1] = 2.0;
    a.cost[3] = std::nan("");
    EXPECT_TRUE(heap.IsNotGreater(0, 1));
    EXPECT_FALSE(heap.IsNotGreater(1, 0));
    EXPECT_TRUE(heap.IsNotGreater(0, 0));
    EXPECT_TRUE(heap.IsNotGreater(3, 0));
    EXPECT_TRUE(heap.IsNotGreater(0, 3));
}

TEST(NodeHeap, RandomOperationsPopInCostOrder)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> cost(0.0, 100.0);
    const int n = 500;
    Arrays a(n);
    std::vector<bool> queued(n, false);
    NodeHeap heap(a.pos.data(), a.cost.data());
    for (int e = 0; e < n; ++e) {
        a.cost[e] = cost(rng);
        heap.Push(e);
        queued[e] = true;
    }
    for (int k = 0; k < 300; ++k) {
        const int e = static_cast<int>(rng() % n);
        a.cost[e] *= 0.5;
        heap.DecreaseKey(a.pos[e]);
    }
    double last = -1.0;
    int count = 0;
    while (heap.GetSize() > 0) {
        const int32_t e = heap.PopMin();
        EXPECT_TRUE(queued[e]);
        queued[e] = false;
        EXPECT_GE(a.cost[e], last);
        last = a.cost[e];
        ++count;
        // Every entry still queued knows its slot.
        if (heap.GetSize() > 0) {
            EXPECT_EQ(a.pos[heap.Top()], 0);
        }
    }
    EXPECT_EQ(count, n);
}
