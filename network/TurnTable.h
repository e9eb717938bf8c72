// The turn table of one node of the network analyst's model: what it costs
// to leave the node by one arc after arriving by another, or that the turn
// is forbidden (a negative cost). Internal to the analyst; not exported to
// clients.
//
// Entries are {key arc ID, other arc ID, cost}. In a forward model the key
// is the arc of arrival and the other the arc of departure; a model built
// reversed (searches that run back from a destination) exchanges them, so
// that such a search, which arrives by the real departure arc, finds the
// same entry. The entries are kept sorted by key descending and, within a
// key, by other arc descending; equal pairs may repeat, the one inserted
// last standing first and counting. A node has a handful of entries, so a lookup is a short binary
// search.
#pragma once

#include "afx/WinTypes.h"

#include <cstdint>

struct TurnEntry {
    int32_t nKey;
    int32_t nOther;
    double dCost;
};

class TurnTable {
public:
    TurnTable() = default;
    ~TurnTable();
    TurnTable(const TurnTable&) = delete;
    TurnTable& operator=(const TurnTable&) = delete;

    // Inserts an entry at its place in the order (before the equal pairs
    // already held). FALSE when the count is negative or the table cannot
    // grow; the table is then unchanged.
    BOOL Insert(long nKey, long nOther, double dCost);

    // -1.0 when the other arc is negative; 0.0 when the key is negative (no
    // arrival arc: the start of a search), when the table is empty or when
    // the pair is not listed; otherwise the cost of the first entry of the
    // pair.
    double GetTurnCost(long nKey, long nOther) const;

    // The first entry of the pair, or null.
    TurnEntry* Find(long nKey, long nOther);

    int32_t m_nCount = 0;
    TurnEntry* m_pEntries = nullptr;
    int32_t m_nCapacity = 0;
};
