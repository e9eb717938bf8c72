/*
 * Frees subtrees, grows a trunk's rectangle as children are added, and gathers the leaf or object
 * IDs below a trunk. Both gathering walks run through ForEachLeaf, so IDs come out in child order.
 * A leaf node holds only its ID, so its block must be in the leaf storage before its objects can
 * be collected.
 */
#include "vector/TvDBRTreeNode.h"

#include "datamodel/TvLongArray.h"
#include "vector/TvDBRTree.h"


CTvDBRTreeNode::~CTvDBRTreeNode() = default;

CTvDBRTreeTrunk::~CTvDBRTreeTrunk()
{
    // Take the subtree apart level by level instead of recursing through
    // the destructors of nested trunks.
    std::vector<CTvDBRTreeNode*> pending;
    pending.swap(m_children);
    while (!pending.empty()) {
        CTvDBRTreeNode* node = pending.back();
        pending.pop_back();
        if (node->GetKind() == kTrunk) {
            auto* trunk = static_cast<CTvDBRTreeTrunk*>(node);
            pending.insert(pending.end(), trunk->m_children.begin(), trunk->m_children.end());
            // Must come before the delete: the children now belong to pending, and the nested
            // destructor would otherwise delete them a second time.
            trunk->m_children.clear();
        }
        delete node;
    }
}

void CTvDBRTreeTrunk::AddChild(CTvDBRTreeNode* pChild)
{
    // Tested before the push, so the first child's rectangle replaces the initial one instead of
    // being joined with it. Later changes to a child's rectangle do not reach the trunk.
    if (m_children.empty())
        m_rect = pChild->m_rect;
    else
        m_rect.UnionRect(m_rect, pChild->m_rect);
    m_children.push_back(pChild);
}

void CTvDBRTreeTrunk::CollectLeafIDs(std::vector<long>& aLeafIDs) const
{
    ForEachLeaf([&](const CTvDBRTreeLeaf& leaf) {
        aLeafIDs.push_back(leaf.m_nLeafID);
        return true;
    });
}

BOOL CTvDBRTreeTrunk::CollectObjectIDs(tv::RTreeLeafStore* pStore, CTvLongArray& aIDs) const
{
    // Every leaf is read even when one fails.
    BOOL ok = TRUE;
    ForEachLeaf([&](const CTvDBRTreeLeaf& leaf) {
        if (!leaf.CollectObjectIDs(pStore, aIDs))
            ok = FALSE;
        return true;
    });
    return ok;
}

BOOL CTvDBRTreeLeaf::CollectObjectIDs(tv::RTreeLeafStore* pStore, CTvLongArray& aIDs) const
{
    if (!pStore || m_nLeafID < 0)
        return FALSE;
    const unsigned char* block = nullptr;
    unsigned long size = 0;
    if (!pStore->ReadRTreeLeaf(static_cast<unsigned long>(m_nLeafID), block, size))
        return FALSE;
    const long n = tv::rtree::LeafItemCount(block, size);
    // Covers both -1 for a damaged block and 0 for an empty leaf.
    if (n <= 0)
        return FALSE;
    const unsigned char* p = block + tv::rtree::kLeafHeader;
    // Takes the ID and steps over the rectangle: item 2 is read at offset 4 + 2 * 20 = 44.
    for (long i = 0; i < n; ++i, p += tv::rtree::kLeafItem)
        aIDs.Add(static_cast<int32_t>(tv::rtree::GetU32(p)));
    return TRUE;
}
