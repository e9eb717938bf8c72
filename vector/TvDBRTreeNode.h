// The node kinds of the packed R-tree (internal to the tree).
//
// A trunk owns its children (trunks and leaves; buckets while the tree is
// built). A leaf is a stored leaf: its rectangle and its ID; its items live
// in the leaf storage. A bucket exists only while the tree is built: a range
// of the builder's work array with the rectangle of its items.
//
// The walks over a tree (build, query, store, load, delete) keep their own
// stacks, so that a tree of any depth is handled without deep recursion.
#pragma once

#include "afx/WinTypes.h"
#include "tvbase/DWRect.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class CTvLongArray;

namespace tv {
class RTreeLeafStore;

namespace rtree {

// Little-endian fields of the stored layouts.
inline void PutU32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline uint32_t GetU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void PutRect(unsigned char* p, const CDWRect& rc)
{
    PutU32(p, rc.left);
    PutU32(p + 4, rc.top);
    PutU32(p + 8, rc.right);
    PutU32(p + 12, rc.bottom);
}
inline CDWRect GetRect(const unsigned char* p)
{
    return CDWRect(GetU32(p), GetU32(p + 4), GetU32(p + 8), GetU32(p + 12));
}
inline void PutDouble(unsigned char* p, double d)
{
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline double GetDouble(const unsigned char* p)
{
    uint64_t v = static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// Leaf-data block: a signed 32-bit count, then per item its ID (signed
// 32-bit) and its rectangle.
constexpr size_t kLeafHeader = 4;
constexpr size_t kLeafItem = 20;

// The item count of a leaf-data block of nSize bytes; -1 when the block is
// null, shorter than its count, or too short for the items its count names
// (a damaged block), or when the count is negative.
inline long LeafItemCount(const unsigned char* pData, size_t nSize)
{
    if (!pData || nSize < kLeafHeader)
        return -1;
    const int32_t n = static_cast<int32_t>(GetU32(pData));
    if (n < 0 || static_cast<size_t>(n) > (nSize - kLeafHeader) / kLeafItem)
        return -1;
    return n;
}

}  // namespace rtree
}  // namespace tv

class CTvDBRTreeNode {
public:
    enum Kind : BYTE { kBucket = 0, kTrunk = 1, kLeaf = 2 };

    virtual ~CTvDBRTreeNode();

    CTvDBRTreeNode(const CTvDBRTreeNode&) = delete;
    CTvDBRTreeNode& operator=(const CTvDBRTreeNode&) = delete;

    // Children of a trunk, items of a bucket, items held in memory by a leaf
    // (none once the leaf is stored).
    virtual long GetCount() const = 0;
    BYTE GetKind() const { return m_nKind; }
    // The node's own share of the stored-size estimate: trunk 16 + 24 per
    // child, leaf 20, bucket 28.
    virtual long GetDataSize() const = 0;

    CDWRect m_rect;

protected:
    explicit CTvDBRTreeNode(Kind kind) : m_nKind(kind) {}

private:
    const BYTE m_nKind;
};

class CTvDBRTreeTrunk final : public CTvDBRTreeNode {
public:
    CTvDBRTreeTrunk() : CTvDBRTreeNode(kTrunk) {}
    // Deletes the whole subtree.
    ~CTvDBRTreeTrunk() override;

    long GetCount() const override { return static_cast<long>(m_children.size()); }
    long GetDataSize() const override { return 16 + 24 * GetCount(); }

    // Appends a child; the trunk's rectangle becomes the child's when the
    // trunk was empty, else the union of the two.
    void AddChild(CTvDBRTreeNode* pChild);

    // Calls visit(const CTvDBRTreeLeaf&) for each leaf below, depth first in
    // child order, while it answers true. False when a visit stopped it.
    template <class Visit>
    bool ForEachLeaf(Visit visit) const;

    // Appends the IDs of the leaves below, depth first.
    void CollectLeafIDs(std::vector<long>& aLeafIDs) const;
    // Appends the object IDs of every leaf below, depth first, read from the
    // leaf storage. FALSE when some leaf could not be read or held no items.
    BOOL CollectObjectIDs(tv::RTreeLeafStore* pStore, CTvLongArray& aIDs) const;

    std::vector<CTvDBRTreeNode*> m_children;
};

class CTvDBRTreeLeaf final : public CTvDBRTreeNode {
public:
    CTvDBRTreeLeaf() : CTvDBRTreeNode(kLeaf) {}

    long GetCount() const override { return 0; }
    long GetDataSize() const override { return 20; }

    // Appends the object IDs of the leaf in stored order, read from the leaf
    // storage. FALSE, appending nothing, when the leaf could not be read,
    // its block is too short for the items its count names, or it held no
    // items.
    BOOL CollectObjectIDs(tv::RTreeLeafStore* pStore, CTvLongArray& aIDs) const;

    long m_nLeafID = 1;
};

class CTvDBRTreeBucket final : public CTvDBRTreeNode {
public:
    CTvDBRTreeBucket(size_t nBegin, size_t nEnd) : CTvDBRTreeNode(kBucket), m_nBegin(nBegin), m_nEnd(nEnd) {}

    long GetCount() const override { return static_cast<long>(m_nEnd - m_nBegin); }
    long GetDataSize() const override { return 28; }

    // The bucket's items: m_nBegin to m_nEnd - 1 of the work array.
    size_t m_nBegin;
    size_t m_nEnd;
    // Set when a split moved nothing: the bucket becomes a leaf as it is.
    bool m_bFinal = false;
    // The largest width and height of its items.
    uint32_t m_nMaxWidth = 0;
    uint32_t m_nMaxHeight = 0;
};

template <class Visit>
bool CTvDBRTreeTrunk::ForEachLeaf(Visit visit) const
{
    struct Frame {
        const CTvDBRTreeTrunk* trunk;
        size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({this, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.trunk->m_children.size()) {
            stack.pop_back();
            continue;
        }
        const CTvDBRTreeNode* child = top.trunk->m_children[top.next++];
        if (child->GetKind() == kTrunk)
            stack.push_back({static_cast<const CTvDBRTreeTrunk*>(child), 0});
        else if (child->GetKind() == kLeaf && !visit(*static_cast<const CTvDBRTreeLeaf*>(child)))
            return false;
    }
    return true;
}
