// A set of record IDs that remembers the order in which they were added.
//
// The IDs stay where they were put; sorting orders a second array of
// positions, so that the insertion position of every ID stays known. Once
// sorted, the index finds the insertion position of an ID by binary search,
// removes IDs and reports IDs that occur more than once. Storage engines use
// it to map IDs to positions in their own arrays that follow the insertion
// order.
#pragma once

#include "afx/Collections.h"

#include <vector>

class CTvIDIndex {
public:
    CTvIDIndex() = default;
    CTvIDIndex(CTvIDIndex& src);
    CTvIDIndex& operator=(const CTvIDIndex& src);
    virtual ~CTvIDIndex();

    // Appends an ID; the index is unsorted afterwards. Returns 1.
    int Add(long lID);
    // Replaces the content by the IDs in aIDs, unsorted. Returns 1.
    int SetAs(CArray<long, long&>& aIDs);
    // Orders the positions by ID. Returns 1.
    int Sort();
    // The insertion position of an entry whose ID is lID, or -1. Of several
    // equal IDs, whichever the search meets first is answered.
    long FindID(long lID);
    // Removes one entry whose ID is lID; the order stays sorted. Returns 1,
    // also when no entry has that ID.
    int RemoveID(long lID);
    // Empties the index; the arrays keep their storage. Returns 1.
    int RemoveALL();
    // For each run of two or more equal IDs in sorted order: the insertion
    // positions of its entries (in run order) go to aPositions and its length
    // to aCounts. Both arrays are emptied first. Returns 1.
    int GetRepeat(CArray<long, long>& aPositions, CArray<long, long>& aCounts);

private:
    // Binary search over the sorted positions: a sorted position whose ID is
    // lID, or -1.
    long GetPos(long lID);
    // Median-of-three quicksort of the positions lLeft to lRight by ID.
    void QuickSort(long lLeft, long lRight);
    // Orders the entries at lLeft, the middle and lRight and parks the
    // middle one (the pivot) at lRight - 1; answers the pivot's ID, or -1
    // when a position is out of range.
    long Median(long lLeft, long lRight);

    // Sorts large indexes by radix on the IDs; same result as QuickSort up
    // to the order of equal IDs.
    void RadixSort();

    long Key(long k) const { return m_aKeys[static_cast<size_t>(k)]; }
    void SwapEntries(long a, long b);
    // Remakes m_aSample from the keys.
    void SampleKeys();

    // The IDs in insertion order; may hold more elements than are in use.
    CArray<long, long> m_aIDs;
    // Positions into m_aIDs; after Sort, entry k is the insertion position
    // of the k-th smallest ID.
    CArray<long, long> m_aOrder;
    // Number of entries in use.
    long m_lCount = 0;
    // The ID at each entry of m_aOrder (m_aKeys[k] == m_aIDs[m_aOrder[k]]),
    // kept beside the order so that sorting and searching read IDs from one
    // contiguous array.
    std::vector<long> m_aKeys;
    // Every 16th key, a small first level for the search; remade when the
    // keys have changed since.
    std::vector<long> m_aSample;
    bool m_bSampled = false;
};
