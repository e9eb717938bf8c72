// The record lists of the network analyst's model: the adjacency list of a
// node, and the plain arc record list that arc demands, the trace model and
// virtual nodes use. Internal to the analyst; not exported to clients.
//
// Both lists grow by reallocation of their whole block; a list owns its
// block and frees it when destroyed. An adjacency list of a freshly built
// model borrows its records from the model's one block of records (laid out
// in node order, so that a search walks memory in order); the first growth
// moves them into a block of the list's own.
#pragma once

#include "afx/WinTypes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// One way of running an arc from the list's node.
struct AdjacencyRecord {
    int32_t nNeighbour;  // node index at the other end; -1: this way is closed
    int32_t nArcID;
    double dCost;        // cost of running the arc from the list's node
    int32_t nArcIndex;   // k + 1 run forwards, -(k + 1) run backwards (k: arc index)
};

class AdjacencyRecordList {
public:
    AdjacencyRecordList() = default;
    ~AdjacencyRecordList()
    {
        if (m_bOwned)
            std::free(m_pRecords);
    }
    AdjacencyRecordList(const AdjacencyRecordList&) = delete;
    AdjacencyRecordList& operator=(const AdjacencyRecordList&) = delete;

    // Appends a record; a cost that is not >= 0 (negative or not a number)
    // closes it (neighbour -1). FALSE when the count is negative or the block
    // cannot grow.
    BOOL Add(long nNeighbour, long nArcID, double dCost, long nArcIndex)
    {
        if (m_nCount < 0 || !Reserve(m_nCount + 1))
            return FALSE;
        AdjacencyRecord& r = m_pRecords[m_nCount++];
        r.nNeighbour = dCost >= 0.0 ? static_cast<int32_t>(nNeighbour) : -1;
        r.nArcID = static_cast<int32_t>(nArcID);
        r.dCost = dCost;
        r.nArcIndex = static_cast<int32_t>(nArcIndex);
        return TRUE;
    }
    // Room for n records without a further reallocation; borrowed records
    // move into a block of the list's own.
    bool Reserve(int32_t n)
    {
        if (m_bOwned && n <= m_nCapacity)
            return true;
        int32_t cap = m_nCapacity < 2 ? 2 : m_nCapacity * 2;
        if (cap < n)
            cap = n;
        const size_t bytes = static_cast<size_t>(cap) * sizeof(AdjacencyRecord);
        void* p;
        if (m_bOwned) {
            p = std::realloc(m_pRecords, bytes);
        } else {
            p = std::malloc(bytes);
            if (p && m_nCount > 0)
                std::memcpy(p, m_pRecords, static_cast<size_t>(m_nCount) * sizeof(AdjacencyRecord));
        }
        if (!p)
            return false;
        m_pRecords = static_cast<AdjacencyRecord*>(p);
        m_nCapacity = cap;
        m_bOwned = true;
        return true;
    }
    // Makes the list empty, with room for nCapacity records at pRecords,
    // which it does not own (the model's block).
    void Borrow(AdjacencyRecord* pRecords, int32_t nCapacity)
    {
        if (m_bOwned)
            std::free(m_pRecords);
        m_pRecords = pRecords;
        m_nCount = 0;
        m_nCapacity = nCapacity;
        m_bOwned = false;
    }
    // Appends into borrowed room (Borrow gave room enough); the same
    // closing rule as Add.
    void AddBorrowed(int32_t nNeighbour, int32_t nArcID, double dCost, int32_t nArcIndex)
    {
        AdjacencyRecord& r = m_pRecords[m_nCount++];
        r.nNeighbour = dCost >= 0.0 ? nNeighbour : -1;
        r.nArcID = nArcID;
        r.dCost = dCost;
        r.nArcIndex = nArcIndex;
    }
    bool IsBorrowed() const { return !m_bOwned; }

    int32_t m_nCount = 0;
    AdjacencyRecord* m_pRecords = nullptr;
    int32_t m_nCapacity = 0;
    bool m_bOwned = true;
};

// {ID, value, cost}: for arc demands {other end's node index, arc ID,
// demand}, for the trace model {neighbour node index, arc ID, cost}.
struct ArcRecord {
    int32_t nID;
    int32_t nValue;
    double dCost;
};

class ArcRecordList {
public:
    ArcRecordList() = default;
    ~ArcRecordList() { std::free(m_pRecords); }
    ArcRecordList(const ArcRecordList&) = delete;
    ArcRecordList& operator=(const ArcRecordList&) = delete;

    // Appends a record; a cost that is not >= 0 stores the ID as -1. FALSE
    // when the count is negative or the block cannot grow.
    BOOL Add(long nID, long nValue, double dCost)
    {
        if (m_nCount < 0)
            return FALSE;
        if (m_nCount == m_nCapacity) {
            int32_t cap = m_nCapacity < 2 ? 2 : m_nCapacity * 2;
            void* p = std::realloc(m_pRecords, static_cast<size_t>(cap) * sizeof(ArcRecord));
            if (!p)
                return FALSE;
            m_pRecords = static_cast<ArcRecord*>(p);
            m_nCapacity = cap;
        }
        ArcRecord& r = m_pRecords[m_nCount++];
        r.nID = dCost >= 0.0 ? static_cast<int32_t>(nID) : -1;
        r.nValue = static_cast<int32_t>(nValue);
        r.dCost = dCost;
        return TRUE;
    }

    int32_t m_nCount = 0;
    ArcRecord* m_pRecords = nullptr;
    int32_t m_nCapacity = 0;
};

// The arc-state labels of the turn-aware search, one entry per arc state
// (2n + 3 for n arcs). Kept by the analyst between searches while the arc
// count stays; a search resets the entries it labelled, so that every search
// starts with all costs -1 (not labelled) and all flags 0.
struct ArcStateWork {
    explicit ArcStateWork(size_t n)
        : cost(n, -1.0), prevArc(n, 0), prevNode(n, -1), node(n, -1), heapPos(n, 0), flag(n, 0)
    {
    }
    std::vector<double> cost;       // -1: not labelled
    std::vector<int32_t> prevArc;   // the arc into the middle node
    std::vector<int32_t> prevNode;  // the node two steps back
    std::vector<int32_t> node;      // the node the state arrives at
    std::vector<int32_t> heapPos;
    std::vector<unsigned char> flag;  // 0 new, 1 queued, 2 settled
    std::vector<int32_t> touched;     // the states labelled by the running search
};

// The node labels of the allocation searches (one centre's cost-ordered
// search each), one entry per node index. Kept by the analyst between
// searches while the node count stays; a search resets the entries it
// labelled, so that every search starts with all states 0 and costs its own
// way through only the nodes it reaches.
struct CentreLabels {
    explicit CentreLabels(size_t n) : state(n, 0), cost(n, 0.0), prevArc(n, -1), heapPos(n, 0) {}
    std::vector<unsigned char> state;  // bit 0 settled, bit 7 labelled
    std::vector<double> cost;
    std::vector<int32_t> prevArc;  // the arc by which the node was reached
    std::vector<int32_t> heapPos;
    // The demand of the arc-demand record by which each node was reached
    // (arc allocations only; sized when first used).
    std::vector<double> via;
    std::vector<int32_t> touched;  // the nodes labelled by the running search
};

// What the search between snapped stops keeps per node while no turn costs
// apply: the two cheapest arrival states labelled there (costs ascending),
// the first arrival state popped there (-1 none yet, -2 two popped) and
// whether the node has an adjacency list.
struct tagStopArrival {
    double dCost[2];
    int32_t nState[2];
    int32_t nPopped;
    int32_t nHasList;
};
