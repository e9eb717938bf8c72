/*
 * Tests an R-tree whose node tree is stored as one byte string while the item blocks of its leaves
 * go to a separate leaf store. Create splits items into leaves and hands every block to the store,
 * Store and Load move the node tree, and queries return leaf or object IDs. MemoryLeafStore stands
 * in for the engine, so a store has to be set before a build or before object IDs are read. Small
 * parsers decode the bytes on their own, and results are held against worked numbers, brute-force
 * scans and a second, plain build of the same splitting rules.
 */
#include "vector/TvDBRTree.h"

#include "datamodel/TvLongArray.h"
#include "vector/TvDBRTreeNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps leaf blocks in memory, as an engine keeps them in its storage.
class MemoryLeafStore : public tv::RTreeLeafStore {
public:
    // Copies the block, so the caller's buffer need not outlive the call. A repeated ID replaces
    // the earlier block in leaves but is appended to order again, which lets a test see every
    // call. The static tree pointer is captured here because it is set during the build and null
    // once Create has returned.
    int StoreRTreeLeaf(unsigned long nLeafID, unsigned long nSize, const unsigned char* pData) override
    {
        leaves[nLeafID] = Bytes(pData, pData + nSize);
        order.push_back(nLeafID);
        treeDuringStore = CTvDBRTree::m_pTree;
        return 1;
    }
    // Hands out a pointer into the stored vector, without a copy. It stays good while that entry
    // is not resized, replaced or erased; adding other leaves does not move it, since a std::map
    // keeps its elements in place. For an unknown ID the outputs are already null and zero when 0
    // is returned.
    int ReadRTreeLeaf(unsigned long nLeafID, const unsigned char*& pData, unsigned long& nSize) override
    {
        pData = nullptr;
        nSize = 0;
        ++reads;
        auto it = leaves.find(nLeafID);
        if (it == leaves.end())
            return 0;
        pData = it->second.data();
        nSize = static_cast<unsigned long>(it->second.size());
        return 1;
    }

    std::map<unsigned long, Bytes> leaves;
    std::vector<unsigned long> order;
    CTvDBRTree* treeDuringStore = nullptr;
    int reads = 0;
};

// Reads four bytes lowest first, whatever the byte order of the machine. Each byte is widened
// before its shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t U32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One 20-byte record of a leaf block: a 4-byte ID, then left, top, right and bottom. These
// rectangles keep top as the larger y and bottom as the smaller.
struct LeafItem {
    long id;
    CDWRect rc;
    bool operator==(const LeafItem& o) const { return id == o.id && rc == o.rc; }
};

// Decodes a leaf-data block, checking its length against its count.
std::vector<LeafItem> DecodeLeaf(const Bytes& block)
{
    std::vector<LeafItem> items;
    EXPECT_GE(block.size(), 4u);
    if (block.size() < 4)
        return items;
    // The count is signed. A negative one fails the length check, because it turns into a huge
    // size_t, and the loop then runs zero times. Three items make a block of 4 + 3 * 20 = 64
    // bytes.
    int32_t n = static_cast<int32_t>(U32(block.data()));
    EXPECT_EQ(block.size(), 4u + 20u * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char* p = block.data() + 4 + 20 * i;
        items.push_back({static_cast<int32_t>(U32(p)), CDWRect(U32(p + 4), U32(p + 8), U32(p + 12), U32(p + 16))});
    }
    return items;
}

// The stored layout read back independently of the tree's own reader.
struct Node {
    // Tells which of the other fields apply: a leaf carries the ID of its block in the store, a
    // trunk carries children and leaves the ID at 0.
    bool leaf = false;
    CDWRect rc;
    long id = 0;
    std::vector<Node> children;
};
// Bit 0 of flags announces the first tree and bit 1 the second, so a single layout gives one root
// and a pair gives two, with the large items' tree at index 1. The field used is the position just
// after the last root; it equals the length of the input when no bytes are left over.
struct Parsed {
    double bounds[4] = {};
    int flags = 0;
    std::vector<Node> roots;
    size_t used = 0;
};

// Leaf and trunk records both start with a rectangle and one number, 20 bytes in all: for a leaf
// the number is the block's ID, for a trunk its child count. The record does not say which it is,
// so the caller passes the kind it read from the parent. Nothing is checked against the end of the
// bytes, so call it on the output of Store alone. It recurses once per level.
Node ParseNode(const Bytes& b, size_t& pos, bool leaf)
{
    Node n;
    n.leaf = leaf;
    n.rc = CDWRect(U32(&b[pos]), U32(&b[pos + 4]), U32(&b[pos + 8]), U32(&b[pos + 12]));
    int32_t v = static_cast<int32_t>(U32(&b[pos + 16]));
    pos += 20;
    if (leaf) {
        n.id = v;
        return n;
    }
    // All kind bytes of a trunk stand together before its first child, so they are copied out and
    // skipped before any child moves the position. A trunk with two children takes 20 + 2 bytes
    // ahead of its children's records.
    std::vector<unsigned char> kinds(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos) + v);
    pos += static_cast<size_t>(v);
    for (unsigned char k : kinds)
        n.children.push_back(ParseNode(b, pos, k == 2));
    return n;
}

// The header is 33 bytes: four doubles for the bounds at 0, 8, 16 and 24, and the flags at 32. The
// memcpy avoids reading a double from an address that may not be aligned for it. A root has no
// kind byte and is always parsed as a trunk.
Parsed Parse(const Bytes& b)
{
    Parsed p;
    for (int i = 0; i < 4; ++i)
        std::memcpy(&p.bounds[i], &b[8 * static_cast<size_t>(i)], 8);
    p.flags = b[32];
    size_t pos = 33;
    if (p.flags & 1)
        p.roots.push_back(ParseNode(b, pos, false));
    if (p.flags & 2)
        p.roots.push_back(ParseNode(b, pos, false));
    p.used = pos;
    return p;
}

// Collects the leaves below a node from left to right, the order in which a build numbers them.
// The pointers lead into the parsed tree, which has to outlive the list. The node passed in is not
// added itself.
void Leaves(const Node& n, std::vector<const Node*>& out)
{
    for (const Node& c : n.children) {
        if (c.leaf)
            out.push_back(&c);
        else
            Leaves(c, out);
    }
}

Bytes StoreBytes(CTvDBRTree& tree)
{
    CTvByteArrayEx ar;
    EXPECT_TRUE(tree.Store(ar));
    return Bytes(ar.GetData(), ar.GetData() + ar.GetSize());
}

// Sizes the array exactly, so a reader that trusts a count too far has no spare bytes to find. The
// copy is skipped for empty input, where data() may be null.
void LoadBytes(CTvByteArrayEx& ar, const Bytes& b)
{
    ar.SetSize(static_cast<int>(b.size()));
    if (!b.empty())
        std::memcpy(ar.GetData(), b.data(), b.size());
}

using Items = CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&>;

// Numbers items by position, so with the default first ID rects[7] becomes ID 8. The expected ID
// lists in the tests lean on this offset of one. The rectangles are already in integer units and
// are not scaled by the bounds given to Create.
Items MakeItems(const std::vector<CDWRect>& rects, long firstID = 1)
{
    Items items;
    for (size_t i = 0; i < rects.size(); ++i) {
        CTvDBRTreeNodeItem item(firstID + static_cast<long>(i), rects[i]);
        items.Add(item);
    }
    return items;
}

std::vector<long> Values(const CTvLongArray& a)
{
    return std::vector<long>(a.GetData(), a.GetData() + a.GetSize());
}

// The objects a query finds: every item of the inside leaves, and the items
// of the crossing leaves that meet the integer query rectangle.
std::set<long> FindObjects(CTvDBRTree& tree, MemoryLeafStore& store, const CRect2D& window, CDWRect& q)
{
    CTvLongArray inside, crossing;
    long n = tree.Query(window, q, inside, crossing);
    // The return value counts leaves, not objects, and covers both lists together.
    EXPECT_EQ(n, inside.GetSize() + crossing.GetSize());
    std::set<long> found;
    for (long leaf : Values(inside)) {
        for (const LeafItem& item : DecodeLeaf(store.leaves.at(static_cast<unsigned long>(leaf)))) {
            // A leaf reported as inside promises that its items need no further test, so a single
            // item reaching out of q would make the shortcut wrong.
            EXPECT_TRUE(q.Contain(item.rc)) << "inside leaf " << leaf << " item " << item.id;
            found.insert(item.id);
        }
    }
    for (long leaf : Values(crossing)) {
        for (const LeafItem& item : DecodeLeaf(store.leaves.at(static_cast<unsigned long>(leaf)))) {
            if (q.IsIntersect(item.rc))
                found.insert(item.id);
        }
    }
    return found;
}

// The slow answer the queries are held to. It takes the integer rectangle that the query itself
// gave back, so rounding of the window cannot make the two sides differ.
std::set<long> BruteForce(const Items& items, const CDWRect& q)
{
    std::set<long> found;
    for (const CTvDBRTreeNodeItem& item : items) {
        if (q.IsIntersect(item.m_rect))
            found.insert(item.m_nID);
    }
    return found;
}

// Points at x = 0..99 on y = 0 (with height 1 when tall), IDs 1..100.
std::vector<CDWRect> Row(bool tall)
{
    std::vector<CDWRect> r;
    for (uint32_t x = 0; x < 100; ++x)
        r.emplace_back(x, tall ? 1u : 0u, x, 0u);
    return r;
}

// Keeps the order of the block, so a comparison with Range also checks that splitting leaves items
// in their input order.
std::vector<long> LeafIDsOf(const MemoryLeafStore& store, unsigned long leaf)
{
    std::vector<long> ids;
    for (const LeafItem& item : DecodeLeaf(store.leaves.at(leaf)))
        ids.push_back(item.id);
    return ids;
}

std::vector<long> Range(long from, long to)
{
    std::vector<long> v;
    for (long i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// Left, top, right, bottom, with y growing upwards. The longer side of the bounds is spread over
// the whole range 0..4294967295, so one map unit here is far more than one integer unit, and the
// row's integer x of 0..99 lies right at the left edge. Tests that need the two units to agree use
// bounds 4294967295 wide instead.
const CRect2D kBounds(0, 99, 99, 0);

}  // namespace

// Compares the stored length with the size the tree reports. Both built layouts report more than
// they store, 92 against 74 for one tree, but with no tree the report is 32 and the stored length
// 33.
TEST(TvDBRTreeLayout, StoredSizes)
{
    struct Case {
        const char* name;
        int build;  // 0 none, 1 single, 2 pair
        size_t bytes;
        long estimate;
    };
    // The 33 bytes are the header. Each root adds a trunk of 20 bytes plus one kind byte, and its
    // empty leaf adds 20, so the pair layout comes to 33 + 2 * 41 = 115 bytes.
    const Case cases[] = {
        {"no tree", 0, 33, 32},
        {"single layout, no items", 1, 33 + 21 + 20, 32 + 40 + 20},
        {"pair layout, no items", 2, 33 + 2 * (21 + 20), 32 + 2 * (40 + 20)},
    };
    for (const Case& c : cases) {
        MemoryLeafStore store;
        CTvDBRTree tree;
        tree.SetLeafStore(&store);
        Items none;
        if (c.build) {
            ASSERT_TRUE(tree.Create(&none, kBounds, 1, c.build == 1)) << c.name;
        }
        Bytes b = StoreBytes(tree);
        EXPECT_EQ(c.bytes, b.size()) << c.name;
        EXPECT_EQ(c.estimate, tree.GetDataSize()) << c.name;
        Parsed p = Parse(b);
        EXPECT_EQ(c.build == 0 ? 0 : c.build == 1 ? 1 : 3, p.flags) << c.name;
        // Every built root holds one empty leaf: its block is a zero count.
        for (const Node& root : p.roots) {
            ASSERT_EQ(1u, root.children.size()) << c.name;
            ASSERT_TRUE(root.children[0].leaf) << c.name;
            EXPECT_EQ(Bytes(4, 0), store.leaves.at(static_cast<unsigned long>(root.children[0].id))) << c.name;
        }
    }
}

// Pins the byte format itself, written out by hand instead of through the parser. Stored files
// depend on it: a change in field order, width or byte order has to fail here even if Store and
// Load still agree with each other.
TEST(TvDBRTreeLayout, ExactBytesOfASmallTree)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems({CDWRect(10, 30, 20, 5), CDWRect(0, 7, 3, 1), CDWRect(50, 60, 70, 40)}, 101);
    ASSERT_TRUE(tree.Create(&items, CRect2D(-1.5, 2.0, 3.5, -0.5), 1, true));

    Bytes want;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            want.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto putDouble = [&](double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        put32(static_cast<uint32_t>(v));
        put32(static_cast<uint32_t>(v >> 32));
    };
    // The bounds are stored as given, not as the union of the items. They set the scale of later
    // queries, so they must come back bit for bit.
    putDouble(-1.5);
    putDouble(2.0);
    putDouble(3.5);
    putDouble(-0.5);
    want.push_back(1);
    // Root trunk: the items' union, one child, a leaf.
    for (uint32_t v : {0u, 60u, 70u, 1u})
        put32(v);
    put32(1);
    want.push_back(2);
    for (uint32_t v : {0u, 60u, 70u, 1u})
        put32(v);
    // The first leaf of a new tree object has the ID 512. With a single leaf the rectangle of the
    // trunk and that of the leaf are the same: left 0, top 60, right 70, bottom 1.
    put32(512);
    EXPECT_EQ(want, StoreBytes(tree));

    Bytes block;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(3);
    for (uint32_t v : {101u, 10u, 30u, 20u, 5u, 102u, 0u, 7u, 3u, 1u, 103u, 50u, 60u, 70u, 40u})
        put(v);
    EXPECT_EQ(block, store.leaves.at(512));
    EXPECT_EQ(CRect2D(-1.5, 2.0, 3.5, -0.5), tree.GetBound());
}

// Capacity is 50 items per size step, so 100 points at size 1 must split. The line is (0 + 99) / 2
// = 49, and a point lying on the line stays low, which puts 50 points on each side and needs no
// second split.
TEST(TvDBRTreeBuild, MiddleSplitOfARow)
{
    // The row's rectangle is wider than high: the line is x = 49, and 0..49
    // stay while 50..99 move.
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, true));
    EXPECT_EQ((std::vector<unsigned long>{512, 513}), store.order);
    EXPECT_EQ(Range(1, 50), LeafIDsOf(store, 512));
    EXPECT_EQ(Range(51, 100), LeafIDsOf(store, 513));
    CArray<CDWRect, CDWRect&> bounds;
    tree.GetAllLeafBounds(bounds);
    ASSERT_EQ(2, bounds.GetSize());
    EXPECT_EQ(CDWRect(0, 0, 49, 0), bounds[0]);
    EXPECT_EQ(CDWRect(50, 0, 99, 0), bounds[1]);
}

// An item across the line goes where more of it lies. For 40..58 both parts are 9 long and the tie
// stays low; for 40..59 the parts are 9 and 10, so it moves. Size 2 allows 100 items, and the 102
// here split just once into 51 and 51.
TEST(TvDBRTreeBuild, StraddlingItemsGoToTheLargerSideTiesLow)
{
    // Capacity 100; the row and two straddlers of the line x = 49: 9 below
    // and 9 above stays low, 9 below and 10 above moves.
    std::vector<CDWRect> rects = Row(false);
    rects.emplace_back(40, 0, 58, 0);  // ID 101
    rects.emplace_back(40, 0, 59, 0);  // ID 102
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(rects);
    ASSERT_TRUE(tree.Create(&items, kBounds, 2, true));
    std::vector<long> low = Range(1, 50), high = Range(51, 100);
    low.push_back(101);
    high.push_back(102);
    EXPECT_EQ(low, LeafIDsOf(store, 512));
    EXPECT_EQ(high, LeafIDsOf(store, 513));
}

TEST(TvDBRTreeBuild, CostSplitsOfARow)
{
    // Pair layout, capacity 50 (a third: 16). The first sweep has 10 lines,
    // 9 apart; the first line leaving more than 16 items on both sides is at
    // x = 18; the next buckets split at 43 and 62.
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, false));
    EXPECT_EQ((std::vector<unsigned long>{512, 513, 514, 515, 516}), store.order);
    EXPECT_EQ(Range(1, 19), LeafIDsOf(store, 512));
    EXPECT_EQ(Range(20, 44), LeafIDsOf(store, 513));
    EXPECT_EQ(Range(45, 63), LeafIDsOf(store, 514));
    EXPECT_EQ(Range(64, 100), LeafIDsOf(store, 515));
    EXPECT_EQ(std::vector<long>{}, LeafIDsOf(store, 516));  // the empty large-object tree
    EXPECT_EQ(3, Parse(StoreBytes(tree)).flags);
}

TEST(TvDBRTreeBuild, CostSplitAvoidsCrossingLines)
{
    // One item spans x = 10..30 with height 1 and crosses lines 1 and 2 (x =
    // 18 and 27): the first free line, at x = 36, wins.
    std::vector<CDWRect> rects = Row(true);
    rects[10] = CDWRect(10, 1, 30, 0);
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(rects);
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, false));
    EXPECT_EQ(Range(1, 37), LeafIDsOf(store, 512));
    EXPECT_EQ(Range(38, 56), LeafIDsOf(store, 513));
    EXPECT_EQ(Range(57, 100), LeafIDsOf(store, 514));
}

// The limit is the bounds' integer side divided by g and halved: 4294967295 / 2 / 2, about
// 1073741824. So 1100000000 is over it on either axis and 1000000000 is under.
TEST(TvDBRTreeBuild, LargeItemsGoToTheSecondTree)
{
    // 200 items, capacity 50: g = 2, so items wider or higher than a quarter
    // of the bounds' side are large.
    std::vector<CDWRect> rects;
    for (uint32_t i = 0; i < 200; ++i) {
        uint32_t x = i * 20000000u;
        rects.emplace_back(x, 1000, x + 1000, 0);
    }
    rects[7] = CDWRect(0, 1000, 1100000000u, 0);    // wider than a quarter
    rects[9] = CDWRect(0, 1100000000u, 1000, 0);    // higher than a quarter
    rects[11] = CDWRect(0, 1000, 1000000000u, 0);   // not quite
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(rects);
    ASSERT_TRUE(tree.Create(&items, CRect2D(0, 1, 1, 0), 1, false));
    CArray<CDWRect, CDWRect&> largeBounds;
    tree.GetAllLeafBounds2(largeBounds);
    ASSERT_EQ(1, largeBounds.GetSize());
    Parsed p = Parse(StoreBytes(tree));
    ASSERT_EQ(2u, p.roots.size());
    std::vector<const Node*> large;
    Leaves(p.roots[1], large);
    ASSERT_EQ(1u, large.size());
    // Items at index 7 and 9 carry the IDs 8 and 10. Their order in the large leaf is that of the
    // input.
    EXPECT_EQ((std::vector<long>{8, 10}), LeafIDsOf(store, static_cast<unsigned long>(large[0]->id)));
    EXPECT_EQ(largeBounds[0], large[0]->rc);
}

// The counter belongs to the tree object and a new build does not reset it, so the blocks of an
// earlier build are not overwritten. Those blocks stay in this store, although the tree now refers
// to 514 and 515 alone.
TEST(TvDBRTreeBuild, LeavesNumberOnAcrossBuilds)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, true));
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, true));
    EXPECT_EQ((std::vector<unsigned long>{512, 513, 514, 515}), store.order);
    // Asking for the next ID also uses it up, as the two calls show.
    EXPECT_EQ(516, tree.GetNextLeafID());
    EXPECT_EQ(517, tree.GetNextLeafID());
    Parsed p = Parse(StoreBytes(tree));
    std::vector<const Node*> leaves;
    Leaves(p.roots[0], leaves);
    ASSERT_EQ(2u, leaves.size());
    EXPECT_EQ(514, leaves[0]->id);
    EXPECT_EQ(515, leaves[1]->id);
}

// A trunk takes in a new child while it has no more than the square root of the capacity, rounded
// down. Capacity 50 gives 7, so the eighth child is still added, and the next split puts a trunk
// in place of the bucket. Capacity 250 gives 15 and so 16 children.
TEST(TvDBRTreeBuild, TrunkFanOut)
{
    struct Case {
        unsigned long nSize;
        size_t maxChildren;
    };
    const Case cases[] = {{1, 8}, {5, 16}};
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> pos(0, 1u << 30);
    std::vector<CDWRect> rects;
    for (int i = 0; i < 30000; ++i) {
        uint32_t x = pos(rng), y = pos(rng);
        rects.emplace_back(x, y + 1000, x + 1000, y);
    }
    Items items = MakeItems(rects);
    for (const Case& c : cases) {
        for (bool single : {true, false}) {
            MemoryLeafStore store;
            CTvDBRTree tree;
            tree.SetLeafStore(&store);
            ASSERT_TRUE(tree.Create(&items, kBounds, c.nSize, single));
            Parsed p = Parse(StoreBytes(tree));
            size_t widest = 0, leaves = 0, objects = 0;
            // Walks the parsed nodes with its own stack. Each parent's rectangle must contain its
            // children's, since a query that rejects a trunk never looks below it.
            std::vector<const Node*> stack;
            for (const Node& r : p.roots)
                stack.push_back(&r);
            while (!stack.empty()) {
                const Node* n = stack.back();
                stack.pop_back();
                widest = std::max(widest, n->children.size());
                for (const Node& ch : n->children) {
                    EXPECT_TRUE(n->rc.Contain(ch.rc));
                    if (ch.leaf) {
                        ++leaves;
                        size_t count = DecodeLeaf(store.leaves.at(static_cast<unsigned long>(ch.id))).size();
                        EXPECT_LE(count, 50 * c.nSize);
                        objects += count;
                    } else {
                        stack.push_back(&ch);
                    }
                }
            }
            EXPECT_EQ(c.maxChildren, widest) << c.nSize << (single ? " single" : " pair");
            EXPECT_EQ(rects.size(), objects);
            // As many leaves in the tree as blocks in the store means that no block was written
            // without a leaf pointing to it.
            EXPECT_EQ(store.leaves.size(), leaves);
        }
    }
}

// Splitting has to stop when a line leaves one side empty, or the build would try the same bucket
// for ever. Such a bucket becomes a leaf above the capacity, so 50 items per size step is a goal
// and not a hard limit for readers of a block.
TEST(TvDBRTreeBuild, ItemsThatCannotBeSeparatedEndInOneLeaf)
{
    struct Case {
        const char* name;
        std::vector<CDWRect> rects;
        size_t leaves;  // single layout
    };
    // For the points the line is 5 and nothing ends beyond it, so all stay low. For the narrow
    // rectangles it is (7 + 8) / 2 = 7; they start on it and end past it, so all go high. The
    // nested squares reach equally far to both sides of 1000, and ties stay low.
    std::vector<CDWRect> points(500, CDWRect(5, 5, 5, 5));  // nothing moves
    std::vector<CDWRect> narrow(300, CDWRect(7, 3, 8, 3));   // everything moves
    std::vector<CDWRect> tall(500, CDWRect(5, 9, 8, 2));
    std::vector<CDWRect> nested;  // squares around one centre
    for (uint32_t i = 0; i < 300; ++i)
        nested.emplace_back(1000 - i, 1000 + i, 1000 + i, 1000 - i);
    // The piles 7..8 and 8..9 split once at 8, the first ending on the line and the second
    // starting there. Each pile of 150 is then inseparable, which gives two leaves.
    std::vector<CDWRect> piles;  // two piles of equal items
    for (uint32_t i = 0; i < 300; ++i)
        piles.emplace_back(7 + i % 2, 3, 8 + i % 2, 3);
    const Case cases[] = {
        {"one point", points, 1},
        {"one rectangle one unit wide", narrow, 1},
        {"one rectangle", tall, 1},
        {"one centre", nested, 1},
        {"two piles", piles, 2},
    };
    for (const Case& c : cases) {
        for (bool single : {true, false}) {
            MemoryLeafStore store;
            CTvDBRTree tree;
            tree.SetLeafStore(&store);
            Items items = MakeItems(c.rects);
            ASSERT_TRUE(tree.Create(&items, kBounds, 1, single)) << c.name;
            size_t objects = 0;
            for (const auto& [id, block] : store.leaves)
                objects += DecodeLeaf(block).size();
            EXPECT_EQ(c.rects.size(), objects) << c.name;
            // The pair layout also writes a block for its second tree, even an empty one, so its
            // number of leaves is not compared.
            if (single) {
                EXPECT_EQ(c.leaves, store.leaves.size()) << c.name;
            }
            CDWRect q;
            std::set<long> found = FindObjects(tree, store, kBounds, q);
            EXPECT_EQ(c.rects.size(), found.size()) << c.name;
            EXPECT_EQ(BruteForce(items, q), found) << c.name;
        }
    }
}

// A refused Create must turn back before it gives up the old tree or writes a block. Both are
// checked after a null item list, size 0 and a missing store: the stored bytes are the same and
// the store still holds two leaves.
TEST(TvDBRTreeBuild, CreateRefusals)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, true));
    Bytes before = StoreBytes(tree);

    EXPECT_FALSE(tree.Create(nullptr, kBounds, 1, true));
    EXPECT_FALSE(tree.Create(&items, kBounds, 0, true));
    tree.SetLeafStore(nullptr);
    EXPECT_FALSE(tree.Create(&items, kBounds, 1, true));
    EXPECT_EQ(before, StoreBytes(tree));
    EXPECT_EQ(2u, store.leaves.size());
}

// The pointer is a static shared by all trees. One left set after a call would point to a tree
// that may be gone later.
TEST(TvDBRTreeBuild, TreePointerIsSetOnlyDuringCalls)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, true));
    EXPECT_EQ(&tree, store.treeDuringStore);
    EXPECT_EQ(nullptr, CTvDBRTree::m_pTree);
    CDWRect q;
    CTvLongArray a, b;
    tree.Query(kBounds, q, a, b);
    EXPECT_EQ(nullptr, CTvDBRTree::m_pTree);
}

// A leaf is inside when the window contains its whole rectangle and crossing when they merely
// meet. The two leaves span x = 0..49 and 50..99, so a window of 0..60 holds the first and cuts
// the second.
TEST(TvDBRTreeQuery, SplitsLeavesIntoInsideAndCrossing)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    // Bounds 0..4294967295 wide: one integer unit per map unit.
    const CRect2D bounds(0, 4294967295.0, 4294967295.0, 0);
    ASSERT_TRUE(tree.Create(&items, bounds, 1, true));
    CDWRect q;
    CTvLongArray inside, crossing;
    // An entry left from before shows that Query empties its output lists instead of appending to
    // them.
    inside.Add(77);
    EXPECT_EQ(2, tree.Query(CRect2D(0, 10, 60, 0), q, inside, crossing));
    EXPECT_EQ(CDWRect(0, 10, 60, 0), q);
    EXPECT_EQ(std::vector<long>{512}, Values(inside));
    EXPECT_EQ(std::vector<long>{513}, Values(crossing));
    EXPECT_EQ(1, tree.Query(CRect2D(55, 10, 60, 0), q, inside, crossing));
    EXPECT_EQ(std::vector<long>{}, Values(inside));
    EXPECT_EQ(std::vector<long>{513}, Values(crossing));
    EXPECT_EQ(2, tree.Query(CRect2D(0, 10, 100, 0), q, inside, crossing));
    EXPECT_EQ((std::vector<long>{512, 513}), Values(inside));
}

// The window is cut to the bounds before it is turned into integers. Values such as 1e300
// therefore end at the edge of the range, where a direct conversion would overflow.
TEST(TvDBRTreeQuery, QueriesAreClippedToTheBounds)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    const CRect2D bounds(0, 4294967295.0, 4294967295.0, 0);
    ASSERT_TRUE(tree.Create(&items, bounds, 1, true));

    struct Case {
        const char* name;
        CRect2D window;
        long leaves;
        CDWRect q;
    };
    const Case cases[] = {
        {"reaching left and below", CRect2D(-1e9, 10, 20, -5), 1, CDWRect(0, 10, 20, 0)},
        {"reaching everywhere", CRect2D(-1e300, 1e300, 1e300, -1e300), 2, CDWRect(0, UINT32_MAX, UINT32_MAX, 0)},
        {"touching the left edge from outside", CRect2D(-10, 5, 0, 0), 1, CDWRect(0, 5, 0, 0)},
        {"left of the bounds", CRect2D(-10, 5, -1, 0), 0, CDWRect()},
        {"below the bounds", CRect2D(0, -1, 10, -5), 0, CDWRect()},
        {"not a number", CRect2D(std::nan(""), 5, 10, 0), 0, CDWRect()},
        {"turned over", CRect2D(10, 0, 0, 5), 0, CDWRect()},
    };
    for (const Case& c : cases) {
        // Starts with a rectangle that is not the default, so the cases without a hit prove that q
        // is reset and not just left alone. Contact along an edge still counts as a hit, and the
        // window then shrinks to x = 0 alone.
        CDWRect q(1, 1, 1, 1);
        CTvLongArray inside, crossing;
        EXPECT_EQ(c.leaves, tree.Query(c.window, q, inside, crossing)) << c.name;
        EXPECT_EQ(c.q, q) << c.name;
    }
    CDWRect q;
    EXPECT_EQ(std::set<long>{1}, FindObjects(tree, store, CRect2D(-10, 5, 0, 0), q));
}

// This query looks for leaves whose rectangle contains the window. 40..60 reaches into both leaves
// and is contained by neither. Unlike Query it does not clip: cut to the bounds, -1..20 would
// become 0..20 and fit the first leaf, but the answer has to be 0.
TEST(TvDBRTreeQuery, ContainingLeaves)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    const CRect2D bounds(0, 4294967295.0, 4294967295.0, 0);
    ASSERT_TRUE(tree.Create(&items, bounds, 1, true));

    CTvLongArray out;
    EXPECT_EQ(1, tree.QueryContainedByLeafID(CRect2D(10, 0, 20, 0), out));
    EXPECT_EQ(std::vector<long>{512}, Values(out));
    EXPECT_EQ(0, tree.QueryContainedByLeafID(CRect2D(40, 0, 60, 0), out));
    EXPECT_EQ(1, tree.QueryContainedByLeafID(CRect2D(60, 0, 60, 0), out));
    EXPECT_EQ(std::vector<long>{513}, Values(out));

    // Outside the bounds: nothing, and the output is emptied.
    EXPECT_EQ(0, tree.QueryContainedByLeafID(CRect2D(-1, 0, 20, 0), out));
    EXPECT_EQ(0, out.GetSize());
}

// All calls must work before any build and without a leaf store. The bounds lists differ from the
// query lists here: an entry already in them stays, so a caller wanting a fresh list has to empty
// it.
TEST(TvDBRTreeQuery, EmptyTree)
{
    CTvDBRTree tree;
    CDWRect q;
    CTvLongArray inside, crossing;
    EXPECT_EQ(0, tree.Query(CRect2D(0, 1, 1, 0), q, inside, crossing));
    CArray<CDWRect, CDWRect&> bounds;
    bounds.Add(CDWRect(1, 2, 3, 4));
    tree.GetAllLeafBounds(bounds);
    tree.GetAllLeafBounds2(bounds);
    EXPECT_EQ(1, bounds.GetSize());
    EXPECT_FALSE(tree.Delete(CDWRect(), 1));
}

// The item asked for does exist: ID 4 is the point at x = 3. The refusal is therefore not a failed
// search, and callers have to build anew to drop an item.
TEST(TvDBRTreeQuery, DeleteIsRefused)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, false));
    Bytes before = StoreBytes(tree);
    EXPECT_FALSE(tree.Delete(CDWRect(3, 0, 3, 0), 4));
    EXPECT_EQ(before, StoreBytes(tree));
}

// The loaded tree gets no leaf store, because Query answers from the node tree alone and reads no
// blocks. Equal lists in equal order show that the child order survives as well as the set of
// leaves.
TEST(TvDBRTreeStore, RoundTripGivesTheSameTree)
{
    std::mt19937 rng(9);
    std::uniform_int_distribution<uint32_t> pos(0, 4000000000u);
    std::uniform_int_distribution<uint32_t> size(0, 50000000u);
    std::vector<CDWRect> rects;
    for (int i = 0; i < 5000; ++i) {
        uint32_t x = pos(rng), y = pos(rng);
        // The sizes are cut so that x + w and y + h do not pass UINT32_MAX; otherwise they would
        // wrap round and turn the rectangle over.
        uint32_t w = std::min(size(rng), UINT32_MAX - x), h = std::min(size(rng), UINT32_MAX - y);
        rects.emplace_back(x, y + h, x + w, y);
    }
    Items items = MakeItems(rects);
    for (bool single : {true, false}) {
        MemoryLeafStore store;
        CTvDBRTree tree;
        tree.SetLeafStore(&store);
        const CRect2D bounds(100, 900, 900, 100);
        ASSERT_TRUE(tree.Create(&items, bounds, 2, single));
        Bytes bytes = StoreBytes(tree);
        EXPECT_EQ(bytes.size(), Parse(bytes).used);
        // The reported size is an upper estimate for a built tree, so it can serve to reserve
        // space but not as the exact length.
        EXPECT_LE(static_cast<long>(bytes.size()), tree.GetDataSize());

        CTvByteArrayEx ar;
        LoadBytes(ar, bytes);
        CTvDBRTree loaded;
        ASSERT_TRUE(loaded.Load(ar));
        EXPECT_EQ(bounds, loaded.GetBound());
        EXPECT_EQ(bytes, StoreBytes(loaded));
        EXPECT_EQ(tree.GetDataSize(), loaded.GetDataSize());

        std::uniform_real_distribution<double> at(0, 1000);
        for (int k = 0; k < 100; ++k) {
            double x = at(rng), y = at(rng);
            CRect2D window(x, y + 50, x + 50, y);
            CDWRect q1, q2;
            CTvLongArray in1, cr1, in2, cr2;
            EXPECT_EQ(tree.Query(window, q1, in1, cr1), loaded.Query(window, q2, in2, cr2));
            EXPECT_EQ(q1, q2);
            EXPECT_EQ(Values(in1), Values(in2));
            EXPECT_EQ(Values(cr1), Values(cr2));
        }
        // Store appends.
        CTvByteArrayEx twice;
        ASSERT_TRUE(loaded.Store(twice));
        ASSERT_TRUE(loaded.Store(twice));
        EXPECT_EQ(2 * bytes.size(), static_cast<size_t>(twice.GetSize()));
    }
}

// Load must judge bytes that do not come from Store. Each shorter piece of a valid tree is
// refused, while a byte after its end is ignored, so the tree's own data and not the array's
// length decides where reading stops.
TEST(TvDBRTreeStore, BadBytesAreRefused)
{
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    std::vector<CDWRect> rects;
    for (uint32_t i = 0; i < 400; ++i)
        rects.emplace_back(i * 1000, (i % 20) * 1000 + 10, i * 1000 + 10, (i % 20) * 1000);
    Items items = MakeItems(rects);
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, false));
    const Bytes good = StoreBytes(tree);
    ASSERT_GT(good.size(), 200u);

    // Loads into a fresh tree each time, so no state carries over between cases. After a refusal
    // the stored form must be the bare 33-byte header with default bounds, which shows that no
    // half-read tree is kept.
    auto loads = [](const Bytes& b) {
        CTvByteArrayEx ar;
        LoadBytes(ar, b);
        CTvDBRTree t;
        BOOL ok = t.Load(ar);
        // A refused load leaves an empty tree.
        if (!ok) {
            EXPECT_EQ(33u, StoreBytes(t).size());
            EXPECT_EQ(CRect2D(), t.GetBound());
        }
        return ok;
    };
    EXPECT_TRUE(loads(good));
    Bytes longer(good);
    longer.push_back(0xAB);
    EXPECT_TRUE(loads(longer));

    for (size_t n = 0; n < good.size(); ++n)
        ASSERT_FALSE(loads(Bytes(good.begin(), good.begin() + static_cast<long>(n)))) << "cut at " << n;

    // Corrupt fields of the first root trunk (at 33: rect 16, count 4,
    // kinds). Its first child is a trunk or a leaf; a kind of 0 or 3 is bad.
    auto withU32 = [&](size_t at, uint32_t v) {
        Bytes b(good);
        if (at + 4 > b.size())
            return b;
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    // The count of the first root sits at 33 + 16 = 49 and its first kind byte at 33 + 20 = 53.
    // The count has to be checked before memory is taken for it or children are read.
    EXPECT_FALSE(loads(withU32(33 + 16, 0xFFFFFFFFu))) << "negative count";
    EXPECT_FALSE(loads(withU32(33 + 16, 0x7FFFFFFFu))) << "count beyond the bytes";
    for (unsigned char kind : {0, 3, 255}) {
        Bytes b(good);
        b[33 + 20] = kind;
        EXPECT_FALSE(loads(b)) << "kind " << int(kind);
    }
    // Bits 0 and 1 are the ones with a meaning. The value 7 sets both of them and is still refused
    // for its third bit.
    for (unsigned char flags : {4, 7, 0x80}) {
        Bytes b(good);
        b[32] = flags;
        EXPECT_FALSE(loads(b)) << "flags " << int(flags);
    }
    // The other kind is readable as long as the bytes fit.
    Bytes swapped(good);
    // Changing the kind makes the same 20 bytes mean something else: a leaf read as a trunk has
    // its block ID taken for a child count. Whether the rest then still fits depends on the data,
    // so the result is left open.
    swapped[33 + 20] = swapped[33 + 20] == 1 ? 2 : 1;
    CTvByteArrayEx ar;
    LoadBytes(ar, swapped);
    CTvDBRTree t;
    t.Load(ar);  // either result, without a fault

    // A tree that lost a root is still well formed.
    Bytes firstOnly(good);
    // With the second bit cleared, the bytes of the second root become surplus at the end, which
    // Load ignores.
    firstOnly[32] = 1;
    EXPECT_TRUE(loads(firstOnly));
}

// Both trees number from 512 into the same store, so b's blocks replace those of a. That does no
// harm here, as just the node trees are compared.
TEST(TvDBRTreeStore, LoadReplacesTheTree)
{
    MemoryLeafStore store;
    CTvDBRTree a, b;
    a.SetLeafStore(&store);
    b.SetLeafStore(&store);
    Items items = MakeItems(Row(false));
    ASSERT_TRUE(a.Create(&items, kBounds, 1, true));
    ASSERT_TRUE(b.Create(&items, CRect2D(0, 5, 5, 0), 1, false));
    CTvByteArrayEx ar;
    a.Store(ar);
    ASSERT_TRUE(b.Load(ar));
    EXPECT_EQ(StoreBytes(a), StoreBytes(b));
    // The next leaf ID stays with the tree object.
    EXPECT_EQ(517, b.GetNextLeafID());
}

// Load, Query, Store and Destroy each have to get through 200000 levels, where one call per level
// could use up the stack. The local parser recurses and so is not used here; the bytes are
// compared as a whole.
TEST(TvDBRTreeStore, DeepTreesDoNotExhaustTheStack)
{
    // A chain of 200000 nested trunks, each with one child, ending in a leaf.
    const size_t depth = 200000;
    Bytes b(33, 0);
    b[32] = 1;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    for (size_t i = 0; i < depth; ++i) {
        for (uint32_t v : {0u, 10u, 10u, 0u})
            put32(v);
        put32(1);
        // The kind byte describes the child that follows: a further trunk for all levels but the
        // last, and there the leaf.
        b.push_back(i + 1 < depth ? 1 : 2);
    }
    for (uint32_t v : {0u, 10u, 10u, 0u, 600u})
        put32(v);
    CTvByteArrayEx ar;
    LoadBytes(ar, b);
    CTvDBRTree tree;
    ASSERT_TRUE(tree.Load(ar));
    CDWRect q;
    CTvLongArray inside, crossing;
    EXPECT_EQ(1, tree.Query(CRect2D(-1, 1, 1, -1), q, inside, crossing));
    EXPECT_EQ(b, StoreBytes(tree));
    tree.Destroy();
}

// Builds nodes by hand to check the collecting calls without a tree around them. IDs come depth
// first in child order, so leaf 600 under the root precedes leaf 601 under the inner trunk.
TEST(TvDBRTreeNodes, ObjectIDsOfLeavesAndTrunks)
{
    MemoryLeafStore store;
    // Writes the count into the lowest byte alone, which is enough below 256 items, and leaves all
    // rectangles zero because collecting IDs does not need them.
    auto block = [](std::vector<uint32_t> ids) {
        Bytes b(4 + 20 * ids.size(), 0);
        b[0] = static_cast<unsigned char>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            std::memcpy(&b[4 + 20 * i], &ids[i], 4);
        return b;
    };
    store.leaves[600] = block({7, 8});
    store.leaves[601] = block({9});
    store.leaves[602] = block({});

    CTvDBRTreeTrunk root;
    auto* sub = new CTvDBRTreeTrunk();
    auto* l1 = new CTvDBRTreeLeaf();
    l1->m_nLeafID = 600;
    auto* l2 = new CTvDBRTreeLeaf();
    l2->m_nLeafID = 601;
    sub->AddChild(l2);
    root.AddChild(l1);
    root.AddChild(sub);

    CTvLongArray ids;
    EXPECT_TRUE(root.CollectObjectIDs(&store, ids));
    EXPECT_EQ((std::vector<long>{7, 8, 9}), Values(ids));
    std::vector<long> leafIDs;
    root.CollectLeafIDs(leafIDs);
    EXPECT_EQ((std::vector<long>{600, 601}), leafIDs);

    // A block with no items, an unknown leaf and a missing store all report FALSE and leave the
    // list at its three entries. FALSE from a leaf thus does not by itself mean damage.
    CTvDBRTreeLeaf empty;
    empty.m_nLeafID = 602;
    EXPECT_FALSE(empty.CollectObjectIDs(&store, ids));
    CTvDBRTreeLeaf missing;
    missing.m_nLeafID = 603;
    EXPECT_FALSE(missing.CollectObjectIDs(&store, ids));
    EXPECT_FALSE(l1->CollectObjectIDs(nullptr, ids));
    EXPECT_EQ(3, ids.GetSize());
}

// For random rectangles and windows, a query finds exactly the objects that
// meet the window, before and after a store-and-load round trip.
TEST(TvDBRTreeProperty, QueriesMatchABruteForceScan)
{
    struct Case {
        const char* name;
        int count;
        bool clustered;
        unsigned long nSize;
    };
    const Case cases[] = {
        {"uniform, size 1", 3000, false, 1},
        {"clustered, size 1", 3000, true, 1},
        {"uniform, size 3", 4000, false, 3},
        {"clustered, size 2", 4000, true, 2},
        {"few", 40, false, 1},
    };
    const CRect2D bounds(-500, 1500, 1500, -300);  // 2000 wide, 1800 high
    // One integer unit in map units. The longer side, 2000, sets it for both axes, so y covers
    // just nine tenths of the integer range.
    const double unit = 2000 / 4294967295.0;
    std::mt19937_64 rng(1234);
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> ux(-500, 1500), uy(-300, 1500), u01(0, 1);
        std::normal_distribution<double> spread(0, 15);
        std::vector<CDWRect> rects;
        std::vector<std::pair<double, double>> centres;
        for (int k = 0; k < 8; ++k)
            centres.emplace_back(ux(rng), uy(rng));
        for (int i = 0; i < c.count; ++i) {
            double x, y;
            if (c.clustered) {
                auto [cx, cy] = centres[static_cast<size_t>(i) % centres.size()];
                x = cx + spread(rng);
                y = cy + spread(rng);
            } else {
                x = ux(rng);
                y = uy(rng);
            }
            // Mostly small objects, some large ones, some points.
            double r = u01(rng);
            // About a tenth of the objects are points, most of the rest measure up to 8 and one in
            // twenty up to 600. The large ones fill the second tree of the pair layout.
            double w = r < 0.1 ? 0 : r < 0.95 ? u01(rng) * 8 : u01(rng) * 600;
            double h = r < 0.1 ? 0 : r < 0.95 ? u01(rng) * 8 : u01(rng) * 600;
            // Keeps the whole object within the bounds. Without this the shifted coordinates could
            // be negative or too large for the conversion to uint32_t.
            x = std::clamp(x, -500.0, 1500.0 - w);
            y = std::clamp(y, -300.0, 1500.0 - h);
            auto toUnit = [&](double v) { return static_cast<uint32_t>(v / unit); };
            rects.emplace_back(toUnit(x + 500), toUnit(y + h + 300), toUnit(x + w + 500), toUnit(y + 300));
        }
        Items items = MakeItems(rects, 1000);

        for (bool single : {true, false}) {
            MemoryLeafStore store;
            CTvDBRTree tree;
            tree.SetLeafStore(&store);
            ASSERT_TRUE(tree.Create(&items, bounds, c.nSize, single)) << c.name;

            CTvByteArrayEx ar;
            ASSERT_TRUE(tree.Store(ar));
            CTvDBRTree loaded;
            ASSERT_TRUE(loaded.Load(ar));
            loaded.SetLeafStore(&store);

            for (int k = 0; k < 300; ++k) {
                // Windows of every size, some reaching outside the bounds.
                double side = std::pow(10.0, u01(rng) * 3.5 - 0.5);
                double x = -700 + u01(rng) * 2400, y = -500 + u01(rng) * 2200;
                CRect2D window(x, y + side * (0.5 + u01(rng)), x + side, y);
                for (CTvDBRTree* t : {&tree, &loaded}) {
                    CDWRect q;
                    std::set<long> found = FindObjects(*t, store, window, q);
                    // Works out from the map rectangles alone whether the window meets the bounds.
                    // If it does not, the wanted set stays empty and q must be the default
                    // rectangle.
                    CRect2D clip;
                    std::set<long> want;
                    if (clip.IntersectRect(window, bounds))
                        want = BruteForce(items, q);
                    else
                        EXPECT_EQ(CDWRect(), q);
                    ASSERT_EQ(want, found) << c.name << (single ? " single" : " pair") << " window " << x
                                           << "," << y << " side " << side;
                    // The tree's own reading of the leaves finds the same.
                    CTvLongArray ids;
                    const long n = t->QueryObjectIDs(window, ids);
                    // The count is compared with the size of a set, so an object reported twice
                    // would be noticed here, although turning the list into a set hides it on the
                    // next line.
                    ASSERT_EQ(static_cast<long>(want.size()), n) << c.name;
                    EXPECT_EQ(want, std::set<long>(ids.GetData(), ids.GetData() + ids.GetSize())) << c.name;

                    // Objects containing a small rectangle inside the bounds.
                    const double px = -500 + u01(rng) * 2000, py = -300 + u01(rng) * 1800, ps = u01(rng) * 5;
                    const CRect2D probe(px, std::min(1500.0, py + ps), std::min(1500.0, px + ps), py);
                    // Moves the probe into integer units by cutting off fractions. An object whose
                    // edge falls into the same unit as the probe's edge counts as containing it,
                    // and the scan has to round as the tree does to agree on such cases.
                    const CDWRect pq(static_cast<uint32_t>((probe.left + 500) / unit),
                                     static_cast<uint32_t>((probe.top + 300) / unit),
                                     static_cast<uint32_t>((probe.right + 500) / unit),
                                     static_cast<uint32_t>((probe.bottom + 300) / unit));
                    std::set<long> holders;
                    for (const CTvDBRTreeNodeItem& item : items)
                        if (item.m_rect.Contain(pq))
                            holders.insert(item.m_nID);
                    ASSERT_EQ(static_cast<long>(holders.size()), t->QueryContainingObjectIDs(probe, ids)) << c.name;
                    EXPECT_EQ(holders, std::set<long>(ids.GetData(), ids.GetData() + ids.GetSize())) << c.name;
                }
            }
        }
    }
}

// A leaf block whose count does not fit its length is refused before any
// item is read: the stored blocks come from outside (an engine's file).
TEST(TvDBRTreeQuery, DamagedLeafBlocksAreRefused)
{
    // Writes a count that need not match the items behind it; extra adds bytes that do not form a
    // whole item. The IDs are 1, 2, 3 and so on, and the rectangles stay zero.
    auto block = [](int32_t count, size_t items, size_t extra) {
        Bytes b(4 + 20 * items + extra, 0);
        std::memcpy(b.data(), &count, 4);
        for (size_t i = 0; i < items; ++i) {
            const uint32_t id = static_cast<uint32_t>(i + 1);
            std::memcpy(&b[4 + 20 * i], &id, 4);
        }
        return b;
    };
    struct Case {
        const char* name;
        Bytes data;
        bool ok;
    };
    // Three items need 64 bytes, and the case short by a part has 4 + 40 + 19 = 63. For the huge
    // count the product with 20 does not fit 32 bits: wrapped round it would be -20 and seem to
    // fit, so the check needs wider arithmetic or a division.
    const Case cases[] = {
        {"whole", block(3, 3, 0), true},
        {"with bytes to spare", block(2, 2, 7), true},
        {"count beyond the items", block(4, 3, 0), false},
        {"count beyond the items by a part", block(3, 2, 19), false},
        {"negative count", block(-1, 0, 40), false},
        {"huge count", block(0x7FFFFFFF, 1, 0), false},
        {"shorter than the count", Bytes{2, 0}, false},
        {"empty", Bytes{}, false},
    };
    for (const Case& c : cases) {
        MemoryLeafStore store;
        // Each block alone: stored as the exact bytes, with nothing after
        // them that a read past the end could find.
        store.leaves[700] = c.data;
        CTvDBRTreeLeaf leaf;
        leaf.m_nLeafID = 700;
        CTvLongArray ids;
        // A refused block must add no IDs at all, not even those of the items that are whole.
        EXPECT_EQ(c.ok ? TRUE : FALSE, leaf.CollectObjectIDs(&store, ids)) << c.name;
        EXPECT_EQ(c.ok ? static_cast<int>(U32(c.data.data())) : 0, ids.GetSize()) << c.name;
    }

    // Through a query: a tree whose second leaf is damaged answers -1 and
    // keeps what it read from the leaves before it.
    MemoryLeafStore store;
    CTvDBRTree tree;
    tree.SetLeafStore(&store);
    Items items = MakeItems(Row(false), 1);
    ASSERT_TRUE(tree.Create(&items, kBounds, 1, true));
    ASSERT_GE(store.order.size(), 2u);
    CTvLongArray ids;
    EXPECT_EQ(100, tree.QueryObjectIDs(CRect2D(0, 99, 99, 0), ids));
    EXPECT_EQ(1, tree.QueryContainingObjectIDs(CRect2D(0, 0, 0, 0), ids));  // the point at x = 0
    // Cutting 20 bytes leaves a count of 50 over 49 items. The first leaf has already been read by
    // then, so its 50 IDs remain in the list beside the answer -1, and a caller has to look at the
    // result before using the list.
    Bytes& second = store.leaves[store.order[1]];
    second.resize(second.size() - 20);
    EXPECT_EQ(-1, tree.QueryObjectIDs(CRect2D(0, 99, 99, 0), ids));
    EXPECT_EQ(static_cast<int>(U32(store.leaves[store.order[0]].data())), ids.GetSize());
    // The probe at x = 0 lies in the first leaf's rectangle and not in the second's, so this query
    // depends on the first block, which now lacks its last byte.
    Bytes& first = store.leaves[store.order[0]];
    first.resize(first.size() - 1);
    EXPECT_EQ(-1, tree.QueryContainingObjectIDs(CRect2D(0, 0, 0, 0), ids));
    // A leaf the store does not know is refused the same way.
    store.leaves.erase(store.order[1]);
    EXPECT_EQ(-1, tree.QueryObjectIDs(CRect2D(0, 99, 99, 0), ids));
    // Without leaf storage nothing can be read.
    tree.SetLeafStore(nullptr);
    EXPECT_EQ(-1, tree.QueryObjectIDs(CRect2D(0, 99, 99, 0), ids));
}

namespace {

// A plain, unhurried build of the same tree, step by step as the splitting
// rules go, to hold the real build to: the stored bytes and every leaf block
// must come out the same.
class ReferenceBuild {
public:
    // Does the whole build at once and leaves the results in bytes and leaves. The first tree is
    // split and numbered completely before the second is begun, so leaves of small items have the
    // lower IDs. The items are held by reference and have to outlive the object.
    ReferenceBuild(const Items& items, unsigned long nSize, bool single, const CRect2D& bounds)
        : m_items(items), m_cap(50 * static_cast<long long>(nSize))
    {
        long n = items.GetSize();
        // Turns the bounds into integer sides on a common scale. For bounds 4 wide and 3 high the
        // width becomes the full range and the height about three quarters of it, so the limit for
        // large items differs by axis.
        double unit = std::max(bounds.Width(), bounds.Height()) / 4294967295.0;
        double wide = unit > 0 ? std::min(std::trunc(bounds.Width() / unit), 4294967295.0) : 0;
        double high = unit > 0 ? std::min(std::trunc(bounds.Height() / unit), 4294967295.0) : 0;
        std::vector<long> small, large;
        if (single) {
            for (long i = 0; i < n; ++i)
                small.push_back(i);
        } else {
            // g is the square root of the number of full leaves needed: 200 items at capacity 50
            // give 2. Without items g is 0 and the limits mean nothing, but then the loop below
            // has no item to compare.
            double g = std::sqrt(static_cast<double>(n) / static_cast<double>(m_cap));
            double wlim = wide / g * 0.5, hlim = high / g * 0.5;
            for (long i = 0; i < n; ++i) {
                const CDWRect& r = items[static_cast<int>(i)].m_rect;
                bool isLarge = static_cast<double>(r.Width()) > wlim || static_cast<double>(r.Height()) > hlim;
                (isLarge ? large : small).push_back(i);
            }
        }
        // The second argument picks the splitting rule: at the middle for the single layout, by
        // cost for both trees of a pair.
        m_roots.push_back(Tree(small, !single));
        if (!single)
            m_roots.push_back(Tree(large, true));

        for (int i = 0; i < 4; ++i)
            PutDouble(i == 0 ? bounds.left : i == 1 ? bounds.top : i == 2 ? bounds.right : bounds.bottom);
        bytes.push_back(single ? 1 : 3);
        for (const auto& root : m_roots)
            Serialise(*root);
    }

    Bytes bytes;
    std::map<unsigned long, Bytes> leaves;

private:
    // Either a trunk with children or a bucket that holds item positions and later becomes a leaf.
    // The mark final says that no line could divide the bucket, so it is passed over from then on
    // even when it is too full.
    struct RNode {
        bool trunk = false;
        CDWRect rect;
        std::vector<long> idx;  // a bucket's items, in order
        bool final = false;
        long leafID = 0;
        std::vector<std::unique_ptr<RNode>> children;
    };

    // Starts with one bucket holding everything under a root trunk and splits until nothing
    // changes. The root remains a trunk even for a single or an empty bucket, as the format knows
    // no leaf as root.
    std::unique_ptr<RNode> Tree(const std::vector<long>& idx, bool byCost)
    {
        auto root = std::make_unique<RNode>();
        root->trunk = true;
        auto bucket = std::make_unique<RNode>();
        bucket->idx = idx;
        Recompute(*bucket);
        AddChild(*root, std::move(bucket));
        SplitChildren(*root, byCost);
        Finalize(*root);
        return root;
    }

    void Recompute(RNode& b)
    {
        if (b.idx.empty()) {
            b.rect = CDWRect();
            return;
        }
        CDWRect r = Rect(b.idx[0]);
        for (long i : b.idx)
            r.UnionRect(r, Rect(i));
        // Turned-over input can leave the union with its top under its bottom. Just this pair is
        // put in order; left and right stay as the union gives them, and the real build has to do
        // the same to store equal bytes.
        if (r.top < r.bottom)
            std::swap(r.top, r.bottom);
        b.rect = r;
    }

    static void AddChild(RNode& trunk, std::unique_ptr<RNode> child)
    {
        if (trunk.children.empty())
            trunk.rect = child->rect;
        else
            trunk.rect.UnionRect(trunk.rect, child->rect);
        trunk.children.push_back(std::move(child));
    }

    // Goes over the children again and again until a pass splits nothing. It ends because a split
    // leaves both halves non-empty, so buckets shrink, and those that cannot be divided are marked
    // final.
    void SplitChildren(RNode& trunk, bool byCost)
    {
        size_t fan = std::max<size_t>(4, static_cast<size_t>(std::sqrt(static_cast<double>(m_cap))));
        for (;;) {
            bool any = false;
            // Taken before the pass, so buckets added during it wait for the next one. This
            // settles the order of the children and with it the leaf IDs, so testing the live size
            // instead would number the leaves differently.
            size_t count = trunk.children.size();
            for (size_t i = 0; i < count; ++i) {
                RNode& child = *trunk.children[i];
                if (child.trunk || child.final || static_cast<long long>(child.idx.size()) <= m_cap)
                    continue;
                std::unique_ptr<RNode> added = byCost ? ByCost(child) : AtMiddle(child);
                if (!added)
                    continue;
                any = true;
                // The trunk is full, so both halves go under a new trunk in the old bucket's
                // place. That subtree is split to the end first, and later passes skip it as a
                // trunk. The slot is empty between the move and the assignment, and nothing reads
                // it meanwhile.
                if (trunk.children.size() > fan) {
                    auto sub = std::make_unique<RNode>();
                    sub->trunk = true;
                    AddChild(*sub, std::move(trunk.children[i]));
                    AddChild(*sub, std::move(added));
                    SplitChildren(*sub, byCost);
                    trunk.children[i] = std::move(sub);
                } else {
                    AddChild(trunk, std::move(added));
                }
            }
            if (!any)
                return;
        }
    }

    // Ending on the line counts as low. An item across it goes to the side with the larger part,
    // low on a tie, and one that starts on the line and ends beyond it goes high. For a
    // turned-over item with lo 60 and hi 40 and the line at 49, the first test already decides for
    // low.
    static bool IsLow(int64_t lo, int64_t hi, int64_t line)
    {
        if (hi <= line)
            return true;
        if (lo < line)
            return hi - line <= line - lo;
        return false;
    }

    // The bucket keeps the low items and a new one gets the high items, both in their former
    // order. When one side is empty the bucket stays as it was and is marked final, and null tells
    // the caller that nothing was split.
    std::unique_ptr<RNode> Partition(RNode& b, bool xAxis, int64_t line)
    {
        std::vector<long> low, high;
        for (long i : b.idx) {
            CDWRect r = Rect(i);
            bool isLow = xAxis ? IsLow(r.left, r.right, line) : IsLow(r.bottom, r.top, line);
            (isLow ? low : high).push_back(i);
        }
        if (low.empty() || high.empty()) {
            b.final = true;
            return nullptr;
        }
        b.idx = low;
        Recompute(b);
        auto added = std::make_unique<RNode>();
        added->idx = high;
        Recompute(*added);
        return added;
    }

    // Cuts across the longer side, and for a square on y. The sum is taken in 64 bits, as two
    // coordinates above 2147483647 would overflow 32.
    std::unique_ptr<RNode> AtMiddle(RNode& b)
    {
        bool xAxis = b.rect.Width() > b.rect.Height();
        int64_t line = xAxis ? (int64_t(b.rect.left) + b.rect.right) / 2 : (int64_t(b.rect.bottom) + b.rect.top) / 2;
        return Partition(b, xAxis, line);
    }

    // Tries a set of evenly spaced lines on both axes and takes the one that crosses the least
    // item area, as long as more than a third of the capacity lies on each side by item centres.
    std::unique_ptr<RNode> ByCost(RNode& b)
    {
        const CDWRect R = b.rect;
        const int64_t m = static_cast<int64_t>(b.idx.size());
        // The number of lines per axis is the rounded square root of the item count: 56 items give
        // 7.98 and so 7 lines.
        const int64_t n = static_cast<int64_t>(std::sqrt(static_cast<double>(m)) + 0.5);
        const int64_t t = m_cap / 3;
        struct Line {
            uint64_t cost = 0;
            int64_t high = 0, low = 0;
        };
        int64_t best[2] = {-1, -1};
        uint64_t bestCost[2] = {0, 0};
        int64_t steps[2];
        for (int axis = 0; axis < 2; ++axis) {
            int64_t extent = axis == 0 ? R.Width() : R.Height();
            int64_t origin = axis == 0 ? R.left : R.bottom;
            // Line k lies (k + 1) steps from the origin. The step is at least 1, so a flat bucket
            // does not cause a division by zero below; its surplus lines simply fall outside it.
            int64_t step = std::max<int64_t>(1, extent / (n + 1));
            steps[axis] = step;
            std::vector<Line> lines(static_cast<size_t>(n));
            for (Line& l : lines)
                l.high = m;
            for (long i : b.idx) {
                CDWRect r = Rect(i);
                // Distances are cut to 32 bits. A coordinate below the origin thus wraps to a
                // large number instead of a negative one, which would be a bad index into the
                // lines.
                int64_t lo = static_cast<uint32_t>((axis == 0 ? int64_t(r.left) : int64_t(r.bottom)) - origin);
                int64_t hi = static_cast<uint32_t>((axis == 0 ? int64_t(r.right) : int64_t(r.top)) - origin);
                int64_t a = lo / step, bb = std::min(n, hi / step), d = (lo + hi) / (2 * step);
                for (int64_t k = d; k < n; ++k) {
                    ++lines[static_cast<size_t>(k)].low;
                    --lines[static_cast<size_t>(k)].high;
                }
                // One area can come close to 2^64, so a sum of large items may wrap round. For
                // unsigned numbers that is well defined, and the choice of line matches only if
                // the real build adds up in the same width.
                for (int64_t k = a; k < bb; ++k)
                    lines[static_cast<size_t>(k)].cost += uint64_t(r.Width()) * uint64_t(r.Height());
            }
            // Low counts grow with k and high counts fall, so the permitted lines are one run:
            // from the first with enough items below to the last with enough above. The starting
            // values n and -1 give an empty run when there is none.
            int64_t lo = n, hi = -1;
            for (int64_t k = 0; k < n; ++k) {
                if (lines[static_cast<size_t>(k)].low > t) {
                    lo = k;
                    break;
                }
            }
            for (int64_t k = n - 1; k >= 0; --k) {
                if (lines[static_cast<size_t>(k)].high > t) {
                    hi = k;
                    break;
                }
            }
            // The axes are not treated alike: on y the last permitted line is left out. The
            // comparison of bytes depends on this difference.
            int64_t last = axis == 0 ? hi : hi - 1;
            for (int64_t k = lo; k <= last; ++k) {
                // Strictly less, so among lines of equal cost the first one wins.
                if (best[axis] < 0 || lines[static_cast<size_t>(k)].cost < bestCost[axis]) {
                    best[axis] = k;
                    bestCost[axis] = lines[static_cast<size_t>(k)].cost;
                }
            }
        }
        // An axis without a permitted line gives way to the other, and with none on either the
        // bucket is final. Equal costs are settled by shape: y for a bucket higher than wide, x
        // otherwise. A square therefore goes to x here but to y when cut at the middle.
        bool useY;
        if (best[0] < 0 && best[1] < 0) {
            b.final = true;
            return nullptr;
        }
        if (best[0] < 0)
            useY = true;
        else if (best[1] < 0)
            useY = false;
        else if (bestCost[1] != bestCost[0])
            useY = bestCost[1] < bestCost[0];
        else
            useY = R.Width() < R.Height();
        int64_t line = useY ? int64_t(R.bottom) + (best[1] + 1) * steps[1] : int64_t(R.left) + (best[0] + 1) * steps[0];
        return Partition(b, !useY, line);
    }

    // Numbers the leaves by walking the finished tree depth first, so an ID follows a leaf's place
    // in the tree and not the moment its bucket arose. Calling it before the splitting is over
    // would number buckets that still divide.
    void Finalize(RNode& trunk)
    {
        for (auto& child : trunk.children) {
            if (child->trunk) {
                Finalize(*child);
                continue;
            }
            child->leafID = m_nextLeaf++;
            Bytes block;
            Put32(block, static_cast<uint32_t>(child->idx.size()));
            for (long i : child->idx) {
                const CTvDBRTreeNodeItem& item = m_items[static_cast<int>(i)];
                Put32(block, static_cast<uint32_t>(item.m_nID));
                for (uint32_t v : {item.m_rect.left, item.m_rect.top, item.m_rect.right, item.m_rect.bottom})
                    Put32(block, v);
            }
            leaves[static_cast<unsigned long>(child->leafID)] = block;
            child->idx.clear();
        }
    }

    // Writes the rectangle, then the block ID of a leaf or the child count of a trunk. The kinds
    // of all children come before the first child's own record, since a reader needs them to tell
    // a trunk from a leaf.
    void Serialise(const RNode& node)
    {
        for (uint32_t v : {node.rect.left, node.rect.top, node.rect.right, node.rect.bottom})
            Put32(bytes, v);
        if (!node.trunk) {
            Put32(bytes, static_cast<uint32_t>(node.leafID));
            return;
        }
        Put32(bytes, static_cast<uint32_t>(node.children.size()));
        for (const auto& c : node.children)
            bytes.push_back(c->trunk ? 1 : 2);
        for (const auto& c : node.children)
            Serialise(*c);
    }

    static void Put32(Bytes& b, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void PutDouble(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        Put32(bytes, static_cast<uint32_t>(v));
        Put32(bytes, static_cast<uint32_t>(v >> 32));
    }

    CDWRect Rect(long i) const { return m_items[static_cast<int>(i)].m_rect; }

    const Items& m_items;
    long long m_cap;
    long m_nextLeaf = 512;
    std::vector<std::unique_ptr<RNode>> m_roots;
};

}  // namespace

TEST(TvDBRTreeProperty, BuildMatchesAPlainBuildStepByStep)
{
    struct Case {
        const char* name;
        int count;
        int shape;  // 0 uniform small, 1 clustered, 2 mixed sizes, 3 few distinct, 4 some turned over
        unsigned long nSize;
    };
    // The few distinct items come from 7 x positions, 5 y positions and 3 sizes, at most 105
    // rectangles among 2000 items. That brings many ties in cost and buckets of equal items.
    const Case cases[] = {
        {"uniform, size 1", 3000, 0, 1},   {"uniform, size 2", 5000, 0, 2}, {"clustered, size 1", 4000, 1, 1},
        {"mixed sizes, size 1", 3000, 2, 1}, {"few distinct, size 1", 2000, 3, 1}, {"mixed sizes, size 4", 6000, 2, 4},
        {"tiny", 120, 2, 1},
        {"some turned over", 3000, 4, 1},
        // Large enough for the subtrees to be split on several threads.
        {"uniform, many", 40000, 0, 1}, {"mixed sizes, many", 40000, 2, 1},
    };
    std::mt19937_64 rng(77);
    for (const Case& c : cases) {
        std::uniform_int_distribution<uint32_t> any(0, 4000000000u);
        std::uniform_real_distribution<double> u01(0, 1);
        std::normal_distribution<double> around(0, 2e7);
        std::vector<std::pair<double, double>> centres;
        for (int k = 0; k < 6; ++k)
            centres.emplace_back(any(rng), any(rng));
        std::vector<CDWRect> rects;
        for (int i = 0; i < c.count; ++i) {
            double x, y, w, h;
            switch (c.shape) {
            case 0:
                x = any(rng), y = any(rng), w = u01(rng) * 1e6, h = u01(rng) * 1e6;
                break;
            case 1: {
                auto [cx, cy] = centres[static_cast<size_t>(i) % centres.size()];
                x = cx + around(rng), y = cy + around(rng), w = u01(rng) * 1e5, h = u01(rng) * 1e5;
                break;
            }
            case 2: {
                double r = u01(rng);
                // Four fifths of the sides stay below 1e6, the next 17 in 100 below 1e8 and the
                // rest below 2e9, so the pair layout has work in both trees.
                double s = r < 0.8 ? 1e6 : r < 0.97 ? 1e8 : 2e9;
                x = any(rng), y = any(rng), w = u01(rng) * s, h = u01(rng) * s;
                break;
            }
            case 3:
                x = (rng() % 7) * 1e8, y = (rng() % 5) * 1e8, w = (rng() % 3) * 1e3, h = w;
                break;
            default:
                x = any(rng), y = any(rng), w = u01(rng) * 1e7, h = u01(rng) * 1e7;
                break;
            }
            // Keeps x + w and y + h within 4294967295. Clustered positions can fall below 0 or
            // above that end, and converting such a double to uint32_t would be undefined.
            x = std::clamp(x, 0.0, 4294967295.0 - w);
            y = std::clamp(y, 0.0, 4294967295.0 - h);
            rects.emplace_back(uint32_t(x), uint32_t(y + h), uint32_t(x + w), uint32_t(y));
            // Rectangles with their sides the wrong way round are taken as
            // they come.
            if (c.shape == 4 && i % 10 == 3)
                std::swap(rects.back().left, rects.back().right);
            // Items 3, 13, 23 and so on have left and right exchanged, and items 7, 17, 27 and so
            // on top and bottom. None has both, so each kind of disorder is met on its own.
            if (c.shape == 4 && i % 10 == 7)
                std::swap(rects.back().top, rects.back().bottom);
        }
        Items items = MakeItems(rects, 1);
        // Not square on purpose of the large-item test: with 4 by 3 the height limit is three
        // quarters of the width limit, so a mix-up of the axes would show.
        const CRect2D bounds(0, 3, 4, 0);
        for (bool single : {true, false}) {
            ReferenceBuild want(items, c.nSize, single, bounds);
            MemoryLeafStore store;
            CTvDBRTree tree;
            tree.SetLeafStore(&store);
            ASSERT_TRUE(tree.Create(&items, bounds, c.nSize, single));
            // The header, the node order, the rectangles and the leaf IDs are all in these bytes,
            // so one comparison covers the shape of the tree. The blocks are then compared as
            // whole maps, which covers the items and their order.
            EXPECT_EQ(want.bytes, StoreBytes(tree)) << c.name << (single ? " single" : " pair");
            EXPECT_TRUE(want.leaves == store.leaves) << c.name << (single ? " single" : " pair");
        }
    }
}
