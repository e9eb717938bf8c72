// The packed R-tree keeping its leaves in a vector dataset of the reference
// engine: the leaves written while the tree is built come back from the
// dataset when a query reads them.
#include "datamodel/TvLongArray.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "support/TvTestEngine.h"
#include "vector/TvDBRTree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>

namespace {

uint32_t GetU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The object IDs of a leaf block: a 32-bit count, then 20 bytes per item
// beginning with the item's 32-bit ID.
std::set<long> IdsOfLeaf(CDatasetVector* ds, long nLeaf)
{
    std::set<long> ids;
    unsigned char* block = nullptr;
    if (!ds->LoadRTreeLeafData(static_cast<unsigned long>(nLeaf), block) || !block)
        return ids;
    const uint32_t n = GetU32(block);
    for (uint32_t i = 0; i < n; ++i)
        ids.insert(static_cast<int32_t>(GetU32(block + 4 + 20 * i)));
    delete[] block;
    return ids;
}

TEST(TvDBRTreeEngine, LeavesAreKeptByTheVectorDataset)
{
    tvtest::TestEngine te;
    CDatasetVector* ds = te.points;
    ASSERT_NE(nullptr, ds);

    // 300 objects on a 10 x 30 raster of unit cells.
    const CRect2D bounds(0, 30, 10, 0);
    const double unit = 30.0 / 4294967295.0;
    CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
    for (int i = 0; i < 300; ++i) {
        CTvDBRTreeNodeItem it;
        it.m_nID = i + 1;
        const double x = i % 10, y = i / 10;
        it.m_rect = CDWRect(static_cast<uint32_t>(x / unit), static_cast<uint32_t>((y + 0.5) / unit),
                            static_cast<uint32_t>((x + 0.5) / unit), static_cast<uint32_t>(y / unit));
        items.Add(it);
    }

    CTvDBRTree tree;
    tree.SetVector(ds);
    EXPECT_EQ(ds, tree.GetVector());
    ASSERT_TRUE(tree.Create(&items, bounds, 1, true));

    // A window over the lower-left corner finds the objects there through
    // the leaves the dataset gives back.
    CDWRect q;
    CTvLongArray inside, crossing;
    const long n = tree.Query(CRect2D(0, 2.2, 2.2, 0), q, inside, crossing);
    ASSERT_GT(n, 0);
    std::set<long> found;
    for (int i = 0; i < inside.GetSize(); ++i)
        for (long id : IdsOfLeaf(ds, inside[i]))
            found.insert(id);
    for (int i = 0; i < crossing.GetSize(); ++i)
        for (long id : IdsOfLeaf(ds, crossing[i]))
            found.insert(id);
    for (long id : {1L, 2L, 3L, 11L, 12L, 13L, 21L, 22L, 23L})
        EXPECT_TRUE(found.count(id)) << id;

    // A leaf that was never stored is unknown to the dataset.
    unsigned char* none = nullptr;
    EXPECT_EQ(0, ds->LoadRTreeLeafData(999999, none));
    EXPECT_EQ(nullptr, none);

    // The tree's own reading of the leaves keeps, of those, the objects that
    // meet the window; the dataset shows each block at its stored length.
    CTvLongArray ids;
    ASSERT_EQ(9, tree.QueryObjectIDs(CRect2D(0, 2.2, 2.2, 0), ids));
    EXPECT_EQ((std::set<long>{1, 2, 3, 11, 12, 13, 21, 22, 23}), std::set<long>(ids.GetData(), ids.GetData() + 9));
    const unsigned char* block = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(1, ds->ReadRTreeLeaf(static_cast<unsigned long>(inside.GetSize() ? inside[0] : crossing[0]), block, size));
    EXPECT_EQ(4 + 20 * GetU32(block), size);
    EXPECT_EQ(0, ds->ReadRTreeLeaf(999999, block, size));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0ul, size);

    // Without a dataset the tree has no leaf storage and refuses to build.
    CTvDBRTree orphan;
    orphan.SetVector(nullptr);
    EXPECT_EQ(nullptr, orphan.GetLeafStore());
    EXPECT_FALSE(orphan.Create(&items, bounds, 1, true));
}

// A leaf block damaged in the data source file (its count names more items
// than it holds) is refused when the tree reads it, instead of being read
// past its end.
TEST(TvDBRTreeEngine, DamagedStoredLeafBlockIsRefused)
{
    tvtest::TestEngine te;
    auto* ds = dynamic_cast<CTvSqliteDatasetVector*>(te.points);
    ASSERT_NE(nullptr, ds);
    CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
    for (int i = 0; i < 120; ++i)
        items.Add(CTvDBRTreeNodeItem(i + 1, CDWRect(i * 1000000u, i * 1000000u + 10, i * 1000000u + 10, i * 1000000u)));
    CTvDBRTree tree;
    tree.SetVector(ds);
    ASSERT_TRUE(tree.Create(&items, CRect2D(0, 1000, 1000, 0), 1, true));
    CTvLongArray ids;
    ASSERT_EQ(120, tree.QueryObjectIDs(CRect2D(0, 1000, 1000, 0), ids));

    // Every block keeps its count and loses its last item.
    sqlite3* db = tv::sqlite::SourceInternals::GetDb(*te.Source());
    const CString sql = "UPDATE \"" + ds->GetLeafTableName() + "\" SET Data = substr(Data, 1, length(Data) - 20)";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, tree.QueryObjectIDs(CRect2D(0, 1000, 1000, 0), ids));
    EXPECT_EQ(0, ids.GetSize());
    EXPECT_EQ(-1, tree.QueryContainingObjectIDs(CRect2D(0, 0.001, 0.001, 0), ids));

    // The dataset shows the damaged block at its stored length, which is
    // how the tree tells that the count does not fit.
    const unsigned char* block = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(1, ds->ReadRTreeLeaf(512, block, size));
    EXPECT_EQ(4 + 20 * (GetU32(block) - 1), size);
}

}  // namespace
