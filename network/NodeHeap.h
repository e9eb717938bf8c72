// The priority queue of the network analyst's cost-ordered searches: an
// indexed binary min-heap of entries (node indexes or arc states) ordered by
// a borrowed cost array. A borrowed position array records for every entry
// its slot, so that an entry whose cost was lowered moves up in logarithmic
// time (DecreaseKey). Internal to the analyst; not exported.
//
// Slot 0 is the root; the children of slot i are 2i + 1 and 2i + 2. Equal
// costs stop a climb, so among equal costs the earlier entry stays nearer
// the root; when sifting down, equal children send the right child up.
//
// The heap checks nothing: entries lie within the borrowed arrays, PopMin
// is called on a non-empty heap, an entry is not pushed while queued, and
// DecreaseKey gets the slot of a queued entry.
#pragma once

#include "afx/WinTypes.h"

#include <cstdint>
#include <vector>

class NodeHeap {
public:
    // A null array leaves that pointer null; such a heap must not be used.
    NodeHeap(int32_t* pHeapPos, double* pCost) : m_pPos(pHeapPos), m_pCost(pCost) {}

    // The caller has set the entry's cost.
    void Push(int32_t e)
    {
        size_t n = m_heap.size();
        m_heap.push_back(e);
        m_pPos[e] = static_cast<int32_t>(n);
        Climb(n, e);
    }
    int32_t PopMin()
    {
        const int32_t r = m_heap[0];
        const int32_t l = m_heap.back();
        m_heap.pop_back();
        const size_t size = m_heap.size();
        if (size == 0)
            return r;
        int32_t* const heap = m_heap.data();
        int32_t* const pos = m_pPos;
        const double* const cost = m_pCost;
        const double cl = cost[l];
        size_t i = 0;
        size_t c = 1;
        while (c < size) {
            // Ties go to the right child (chosen without a branch).
            c += static_cast<size_t>(c + 1 < size && !(cost[heap[c + 1]] > cost[heap[c]]));
            const int32_t ec = heap[c];
            if (!(cl > cost[ec]))
                break;
            heap[i] = ec;
            pos[ec] = static_cast<int32_t>(i);
            i = c;
            c = 2 * c + 1;
        }
        heap[i] = l;
        pos[l] = static_cast<int32_t>(i);
        return r;
    }
    // The entry in the slot had its cost lowered.
    void DecreaseKey(long nSlot) { Climb(static_cast<size_t>(nSlot), m_heap[static_cast<size_t>(nSlot)]); }
    long GetSize() const { return static_cast<long>(m_heap.size()); }
    int32_t Top() const { return m_heap[0]; }
    // TRUE unless cost[a] > cost[b] (so TRUE when either is not a number).
    BOOL IsNotGreater(long a, long b) const { return !(m_pCost[a] > m_pCost[b]); }
    void Reserve(size_t n) { m_heap.reserve(n); }

private:
    void Climb(size_t n, int32_t e)
    {
        int32_t* const heap = m_heap.data();
        int32_t* const pos = m_pPos;
        const double ce = m_pCost[e];
        while (n > 0) {
            const size_t p = (n - 1) / 2;
            const int32_t ep = heap[p];
            if (!(m_pCost[ep] > ce))
                break;
            heap[n] = ep;
            pos[ep] = static_cast<int32_t>(n);
            n = p;
        }
        heap[n] = e;
        pos[e] = static_cast<int32_t>(n);
    }

    std::vector<int32_t> m_heap;
    int32_t* m_pPos;
    double* m_pCost;
};
