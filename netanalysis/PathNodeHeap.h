// The priority queue of the path analyst's heap search: an indexed binary
// min-heap of node keys over a borrowed node table (key k is the node in
// slot k), ordered by the nodes' costs. Each node keeps its place in the
// heap in its heap-position member. Internal to the path analyst.
//
// A null table makes every operation do nothing, and PopMin answer -1.
#pragma once

#include "afx/Collections.h"

class CTvPathNode;

class PathNodeHeap {
public:
    explicit PathNodeHeap(CTvPathNode** pTable) : m_pTable(pTable) {}
    ~PathNodeHeap() = default;
    PathNodeHeap(const PathNodeHeap&) = delete;
    PathNodeHeap& operator=(const PathNodeHeap&) = delete;

    // Appends a key and sifts it up while the parent's cost is greater.
    void Push(long nKey);
    // Removes and answers the key of least cost (ties: the right child
    // moves up when its cost is not greater than the left's); -1 when the
    // heap is empty or has no table.
    long PopMin();
    // Sifts up the entry at a heap position after its node's cost was lowered.
    void DecreaseKey(long nPos);
    long GetSize() const { return m_heap.GetSize(); }
    // 1 when the first key's cost is not greater than the second's.
    int IsNotGreater(long nKeyA, long nKeyB) const;
    void Clear() { m_heap.RemoveAll(); }

private:
    void Place(long nPos, long nKey);
    double CostOf(long nKey) const;
    CArray<long, long> m_heap;
    CTvPathNode** m_pTable;
};
