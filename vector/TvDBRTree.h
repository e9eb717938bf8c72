// The packed R-tree that storage engines build over a vector dataset.
//
// The tree is built once, in bulk, from the bounding rectangles of all
// objects, held in unsigned 32-bit coordinates relative to the tree bounds:
// for bounds B the unit is u = max(B.width, B.height) / 4294967295 and a
// point (x, y) maps to (trunc((x - B.left) / u), trunc((y - B.bottom) / u)).
//
// After the build only the upper levels (trunks and leaf headers) live in
// memory; they serialise into one byte array (Store, Load). The contents of
// each leaf (object IDs with their rectangles) go to the leaf storage once,
// as the leaf is made, in this layout (little-endian):
//   offset 0           item count n, signed 32-bit
//   offset 4 + 20 i    object ID of item i, signed 32-bit
//   offset 8 + 20 i    its rectangle: left, top, right, bottom, unsigned 32-bit
// A query answers leaf IDs, split into leaves wholly inside the query and
// leaves that only cross it; the engine then reads those leaves' objects and
// tests the crossing ones exactly.
//
// Two layouts can be built: a single tree split at bucket midpoints, or a
// pair of trees, one for small and one for large objects, each split by a
// minimum-overlap sweep.
#pragma once

#include "afx/Collections.h"
#include "tvbase/DWRect.h"
#include "tvbase/Rect2D.h"
#include "tvbase/TvByteArray.h"

#include <map>
#include <memory>
#include <vector>

class CTvLongArray;
class CDatasetVector;
class CTvDBRTreeNode;
class CTvDBRTreeTrunk;

// One object: its ID and its bounds in the tree's integer coordinates.
class CTvDBRTreeNodeItem {
public:
    CTvDBRTreeNodeItem() = default;
    CTvDBRTreeNodeItem(long nID, const CDWRect& rect) : m_nID(nID), m_rect(rect) {}

    long m_nID = 0;
    CDWRect m_rect;
};

namespace tv {
namespace rtree {
class QueryIndex;
}

// Where the leaves of a tree are kept. The vector dataset offers these two
// operations to the tree; anything that keeps leaf blocks can stand in.
class RTreeLeafStore {
public:
    virtual ~RTreeLeafStore();
    // Keeps the block of one leaf. The tree does not examine the result.
    virtual int StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData) = 0;
    // Shows the block of a leaf without handing over a copy: pData points at
    // its nSize bytes, which stay valid until the next call on the store.
    // 0, with a null block and size 0, when the leaf is unknown. The tree
    // checks the block's count against nSize before it reads items.
    virtual int ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize) = 0;
};

// Leaf blocks kept in memory, one after another in one buffer: the store of
// an engine that holds its leaves in memory (or has read them all in).
class RTreeMemoryLeafStore : public RTreeLeafStore {
public:
    // Copies the block; 0 (storing nothing) when memory runs out or the
    // block is null with a size.
    int StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData) override;
    // The block as stored; the pointer stays valid until the next store.
    int ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize) override;
    // Room for blocks of this many bytes in all, so that stores that follow
    // do not move the buffer. False when memory runs out.
    bool Reserve(size_t nBytes);
    // Forgets every block; the memory is kept for the blocks that follow.
    void Clear();
    // The bytes of all blocks.
    size_t GetDataSize() const { return m_bytes.size(); }

private:
    struct Slot {
        size_t offset;
        unsigned long size;
        bool present;
    };
    std::vector<unsigned char> m_bytes;
    // By leaf ID less the first leaf ID of a tree (512), for the IDs that
    // trees hand out; other IDs (far beyond those stored) in m_sparse.
    std::vector<Slot> m_slots;
    std::map<unsigned long, Slot> m_sparse;
};

}  // namespace tv

class CTvDBRTree {
public:
    CTvDBRTree();
    virtual ~CTvDBRTree();

    CTvDBRTree(const CTvDBRTree&) = delete;
    CTvDBRTree& operator=(const CTvDBRTree&) = delete;

    // The leaf storage; it must be set before Create and before objects are
    // read back from leaves. The tree only borrows it.
    void SetLeafStore(tv::RTreeLeafStore* pStore) { m_pLeafStore = pStore; }
    tv::RTreeLeafStore* GetLeafStore() const { return m_pLeafStore; }
    // The vector dataset whose StoreRTreeLeaf and LoadRTreeLeafData keep the
    // leaves (the usual leaf storage); borrowed.
    void SetVector(CDatasetVector* pVector);
    CDatasetVector* GetVector() const { return m_pVector; }

    // Builds the tree from the items (rectangles already in the integer
    // coordinates of rcBound) with a leaf capacity of 50 x nSize objects, as
    // one tree (bSingle) or as a pair for small and large objects. Each leaf
    // is handed to the leaf storage as it is made; leaves are numbered on
    // from GetNextLeafID. FALSE, with the tree unchanged, without items,
    // leaf storage or a size; FALSE, with the tree empty, when memory runs
    // out.
    BOOL Create(CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&>* pItems, const CRect2D& rcBound,
                unsigned long nSize, bool bSingle);

    // Converts the query rectangle (clipped to the tree bounds) into the
    // integer rectangle rcQuery and fills the IDs of the leaves wholly inside
    // it and of those that cross it. Answers the number of leaves. A query
    // that misses the bounds answers 0 with a null rcQuery.
    long Query(const CRect2D& rc, CDWRect& rcQuery, CTvLongArray& aInside, CTvLongArray& aCrossing);
    // The leaves whose rectangles contain the given rectangle; 0, with the
    // output emptied, when the tree bounds do not contain it.
    long QueryContainedByLeafID(const CRect2D& rc, CTvLongArray& aLeafIDs);

    // Query followed by reading the leaves it found from the leaf storage:
    // the IDs of the objects whose integer rectangles meet the integer query
    // rectangle (every object of an inside leaf, those of a crossing leaf
    // that meet it), leaves in query order, objects in stored order. As
    // with Query, the window is clipped to the bounds and the answer is a
    // superset of the objects whose own bounds meet it, for the caller to
    // test exactly. Answers the number of IDs; -1, with what was read before
    // it kept, when a leaf cannot be read or its block is damaged (too short
    // for the items its count names).
    long QueryObjectIDs(const CRect2D& rc, CTvLongArray& aIDs);
    // The same for QueryContainedByLeafID: the objects whose integer
    // rectangles contain the converted rectangle. 0, with the output emptied,
    // when the tree bounds do not contain the rectangle.
    long QueryContainingObjectIDs(const CRect2D& rc, CTvLongArray& aIDs);

    // Appends the serialised tree. TRUE.
    BOOL Store(CTvByteArrayEx& ar);
    // Replaces the tree by one read from the start of the array. FALSE, with
    // the tree empty, when the bytes are not a complete tree.
    BOOL Load(CTvByteArrayEx& ar);

    // Deletes both trees; the next leaf ID stays.
    void Destroy();

    // An upper estimate of the stored size.
    long GetDataSize();
    CRect2D GetBound() const { return m_rcBound; }

    // Append the rectangles of the leaves of the first tree, and of the
    // large-object tree, depth first.
    void GetAllLeafBounds(CArray<CDWRect, CDWRect&>& aBounds);
    void GetAllLeafBounds2(CArray<CDWRect, CDWRect&>& aBounds);

    // Removing single objects is not supported: FALSE.
    BOOL Delete(const CDWRect& rc, long nID);

    // Answers the next leaf ID and counts on.
    long GetNextLeafID() { return m_nNextLeafID++; }

    // The tree being built, queried, stored or loaded; null in between. Kept
    // for callers that look at it; the tree's own code does not read it.
    static CTvDBRTree* m_pTree;

private:
    // The integer coordinate of a distance from the bounds' low side.
    uint32_t ToUnit(double d) const;
    // The query rectangle in integer coordinates, clipped to the bounds;
    // false when it misses them (or is not a number).
    bool ToQueryRect(const CRect2D& rc, CDWRect& q) const;
    // Appends the objects of the leaves to aIDs; false on a leaf that cannot
    // be read.
    bool AppendObjects(const std::vector<long>& aLeafIDs, int nKeep, const CDWRect& q, CTvLongArray& aIDs);
    // Remakes the query index from the nodes.
    void IndexNodes();

    CTvDBRTreeTrunk* m_pRoot = nullptr;       // first tree (owned)
    CTvDBRTreeTrunk* m_pLargeRoot = nullptr;  // large-object tree (owned)
    long m_nNextLeafID = 512;
    tv::RTreeLeafStore* m_pLeafStore = nullptr;  // borrowed
    CDatasetVector* m_pVector = nullptr;         // borrowed

    // Forwards the leaf storage to the vector dataset.
    class VectorLeafStore : public tv::RTreeLeafStore {
    public:
        int StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData) override;
        int ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize) override;
        CDatasetVector* m_pVector = nullptr;
        // The last block read through the dataset's copying form.
        std::unique_ptr<unsigned char[]> m_pCopy;
    };
    VectorLeafStore m_vectorStore;
    CRect2D m_rcBound;
    // The trunk levels laid out flat for queries; made after each build or
    // load from the nodes above.
    std::unique_ptr<tv::rtree::QueryIndex> m_pIndex;
    // Gathers the leaves a query finds; kept to reuse its storage.
    std::vector<long> m_aFoundInside;
    std::vector<long> m_aFoundCrossing;
};
