// The packed R-tree's stored trunk: Load, then queries over the loaded
// tree (leaf IDs, and objects read from leaf blocks cut from the input),
// and Store/Load of what was loaded reads back the same bytes.
#include "FuzzSupport.h"

#include "datamodel/TvLongArray.h"
#include "tvbase/TvByteArray.h"
#include "vector/TvDBRTree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Leaf blocks cut from the input: leaf k's block is the bytes from offset
// 7k (modulo the input's length), up to 13k modulo 300 of them. Each block is
// handed back in a buffer of exactly its length.
class InputLeaves : public tv::RTreeLeafStore {
public:
    explicit InputLeaves(const std::string& bytes) : m_bytes(bytes) {}
    int StoreRTreeLeaf(unsigned long, unsigned long, const unsigned char*) override { return 1; }
    int ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize) override
    {
        pData = nullptr;
        nSize = 0;
        if (m_bytes.empty() || nLeafID % 11 == 5)
            return 0;  // some leaves are unknown
        const size_t from = (nLeafID * 7) % m_bytes.size();
        const size_t n = std::min<size_t>((nLeafID * 13) % 300, m_bytes.size() - from);
        m_block.reset(new unsigned char[n ? n : 1]);
        std::memcpy(m_block.get(), m_bytes.data() + from, n);
        pData = m_block.get();
        nSize = static_cast<unsigned long>(n);
        return 1;
    }

private:
    const std::string& m_bytes;
    std::unique_ptr<unsigned char[]> m_block;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const double fx = in.Byte() / 255.0, fy = in.Byte() / 255.0, fw = in.Byte() / 128.0;
    const std::string bytes = in.Rest();
    CTvByteArrayEx ar;
    ar.SetSize(static_cast<int>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(ar.GetData(), bytes.data(), bytes.size());
    InputLeaves store(bytes);
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    if (!tree.Load(ar))
        return 0;
    const CRect2D b = tree.GetBound();
    const double w = b.right - b.left, h = b.top - b.bottom;
    const CRect2D windows[] = {
        b,
        CRect2D(b.left + fx * w, b.bottom + fy * h + fw * h, b.left + fx * w + fw * w, b.bottom + fy * h),
        CRect2D(b.left - w, b.top + h, b.right + w, b.bottom - h),
    };
    for (const CRect2D& rc : windows) {
        CDWRect q;
        CTvLongArray inside, crossing;
        tree.Query(rc, q, inside, crossing);
        CTvLongArray contained;
        tree.QueryContainedByLeafID(rc, contained);
        CTvLongArray ids;
        tree.QueryObjectIDs(rc, ids);
        tree.QueryContainingObjectIDs(rc, ids);
    }
    CArray<CDWRect, CDWRect&> leaves, leaves2;
    tree.GetAllLeafBounds(leaves);
    tree.GetAllLeafBounds2(leaves2);
    tree.GetDataSize();

    CTvByteArrayEx once;
    tvfuzz::Check(tree.Store(once) != FALSE);
    CTvDBRTree again;
    again.SetLeafStore(&store);
    tvfuzz::Check(again.Load(once) != FALSE);
    CTvByteArrayEx twice;
    again.Store(twice);
    tvfuzz::Check(once.GetSize() == twice.GetSize() &&
                  std::memcmp(once.GetData(), twice.GetData(), static_cast<size_t>(once.GetSize())) == 0);
    return 0;
}
