// The packed R-tree's stored trunk: Load, then queries over the loaded
// tree, and Store/Load of what was loaded reads back the same bytes.
#include "FuzzSupport.h"

#include "datamodel/TvLongArray.h"
#include "tvbase/TvByteArray.h"
#include "vector/TvDBRTree.h"

#include <cstring>

namespace {

// Leaves are not part of the stored trunk: none is found.
class NoLeaves : public tv::RTreeLeafStore {
public:
    int StoreRTreeLeaf(unsigned long, unsigned long, const unsigned char*) override { return 1; }
    int LoadRTreeLeafData(unsigned long, unsigned char*& pData) override
    {
        pData = nullptr;
        return 0;
    }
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
    NoLeaves store;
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
