// A cache of geometries keyed by their IDs, with a byte budget.
//
// Engines and clients put geometries they have read into the cache and take
// copies out again instead of reading the records a second time. The cache
// keeps its geometries sorted by ID, so that the ends of the ID range can be
// evicted cheaply; it counts each geometry as its stored size plus 72 bytes.
//
// Budget. 5 MiB at first. Whenever a put does not fit, one step of the
// budget rule runs: while the machine's available physical memory exceeds a
// sixteenth of its total (GlobalMemoryStatus, which tests and clients can set
// with TvSetMemoryStatus), the budget grows by a quarter of the available
// memory, never beyond 20 MiB by itself (a larger budget set with
// SetLimitSize is kept as it is); when the cache then holds half the
// budget or more, one eviction pass runs. When a step changes nothing (the
// budget cannot grow and less than half of it is used), a pass runs all the
// same; when nothing is left to evict and the geometry still does not fit,
// the put answers 0. A pass evicts a third of the used size from the low IDs
// (memory mode below 0), from the high IDs (above 0), or a sixth from each
// end (0).
//
// Ownership. With bCopy the cache stores a copy and the caller keeps its
// geometry; without it the cache takes the geometry over and deletes it when
// it is evicted, replaced or dumped, or the cache is emptied. On a result of
// 0 the caller keeps the geometry in either case. GetGeometry hands out a
// copy that the caller deletes.
#pragma once

#include "afx/Collections.h"

#include <vector>

class CElemGeometry;

class CTvGeoPool {
public:
    CTvGeoPool();
    virtual ~CTvGeoPool();

    CTvGeoPool(const CTvGeoPool&) = delete;
    CTvGeoPool& operator=(const CTvGeoPool&) = delete;

    // A quarter of the available physical memory, at most 20971520 bytes.
    static unsigned long GetBestMemo();

    unsigned long GetLimitSize() const { return m_nLimitSize; }
    // 0 for a limit of 0 (nothing changes). A limit below the current one
    // first evicts, pass after pass in the memory mode's order, until the
    // used size is within it; then the limit is stored. 1.
    int SetLimitSize(unsigned long nLimit);
    unsigned long GetUsedSize() const { return m_nUsedSize; }
    long GetMemoryMode() const { return m_nMemoryMode; }
    // Any value is stored: below 0 evicts from the low IDs, 0 from both
    // ends, above 0 from the high IDs.
    void SetMemoryMode(long nMode) { m_nMemoryMode = nMode; }
    long GetGeometryCount() const { return static_cast<long>(m_geometries.GetSize()); }
    // The smallest and largest cached IDs (2147483647 and -1 when empty).
    long GetMinID() const { return m_nMinID; }
    long GetMaxID() const { return m_nMaxID; }
    // The ID of the geometry at a position (ascending), or -1 outside the
    // cache.
    long GetIDAt(long nPosition) const;

    // 1 when a geometry of that ID is cached.
    int FindGeometry(long nID);
    // A copy of the cached geometry (the caller deletes it) and 1; null and
    // 0 when the ID is not cached.
    int GetGeometry(long nID, CElemGeometry*& pGeo);
    // Adds the geometry under its own ID, replacing a cached geometry of
    // that ID (see Ownership above). 0 for a null geometry or one larger
    // than the budget; else 1. Putting the very object that the cache holds
    // under that ID changes nothing and answers 1. The cache looks at a
    // geometry's ID and size only (not at its bounds or coordinates).
    int PutGeometry(CElemGeometry* pGeo, int bCopy);
    // Removes and deletes the geometry of that ID; 1 when there was one.
    // The ID bounds stay as they are.
    int DumpGeometry(long nID);
    // Deletes every geometry; the bounds return to 2147483647 and -1.
    void Empty();

protected:
    // One step of the budget rule: 1 when nothing had to be evicted, else
    // the result of the eviction pass.
    int AdjustMemory();
    // The eviction passes: from the low IDs, the high IDs, both ends. The
    // first two answer 0 when the cache is left empty.
    int AdjustMemorySeq();
    int AdjustMemoryRev();
    int AdjustMemoryDual();
    // Finds an ID: 1 and its position, or 0 and the position at which it
    // would be inserted.
    int FindGeometry(long nID, long& nPos);

private:
    // The pass of the memory mode.
    int Evict();
    // Deletes the entries [nFirst, nFirst + nCount) and updates the bounds.
    void RemoveEntries(long nFirst, long nCount);
    void InsertEntry(long nPosition, CElemGeometry* pGeo, unsigned long nSize);
    void UpdateBounds();
    CElemGeometry* At(long nPosition) const;
    static unsigned long CountedSize(const CElemGeometry* pGeo);

    unsigned long m_nUsedSize;
    unsigned long m_nLimitSize;
    CPtrArray m_geometries;  // CElemGeometry*, ascending by ID, owned
    std::vector<unsigned long> m_sizes;  // the counted size of each, beside it
    long m_nMaxID;
    long m_nMinID;
    long m_nMemoryMode;
};
