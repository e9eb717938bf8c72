#include "afx/afx.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CArray, GrowInsertRemove)
{
    CArray<long, long> a;
    EXPECT_EQ(nullptr, a.GetData());
    a.SetSize(3);
    EXPECT_EQ(0, a[2]);  // new elements are zero
    a.SetAtGrow(5, 7);
    EXPECT_EQ(6, a.GetSize());
    EXPECT_EQ(7, a[5]);
    a.InsertAt(1, 9, 2);
    EXPECT_EQ(8, a.GetSize());
    EXPECT_EQ(9, a[1]);
    EXPECT_EQ(9, a[2]);
    a.RemoveAt(0, 3);
    EXPECT_EQ(5, a.GetSize());
    a.RemoveAt(4, 100);  // cut at the end
    EXPECT_EQ(4, a.GetSize());
    EXPECT_EQ(4, a.Add(1));
    EXPECT_EQ(4, a.GetUpperBound());

    CArray<long, long> b;
    b.Add(100);
    EXPECT_EQ(1, b.Append(a));
    EXPECT_EQ(6, b.GetSize());
    b.Append(b);  // appending to itself doubles it
    EXPECT_EQ(12, b.GetSize());
}

TEST(CArray, SelfReferencingAddStaysValid)
{
    CStringArray a;
    a.Add("first");
    for (int i = 0; i < 100; ++i)
        a.Add(a[0]);  // the argument lives in the array that grows
    EXPECT_EQ(CString("first"), a[100]);
    a.SetAtGrow(300, a[0]);
    EXPECT_EQ(CString("first"), a[300]);
}

// Counts how an element came to be: copied or moved.
struct Counted {
    static int copies;
    static int moves;
    int value = 0;
    Counted() = default;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& o) : value(o.value) { ++copies; }
    Counted(Counted&& o) noexcept : value(o.value) { ++moves; }
    Counted& operator=(const Counted& o)
    {
        value = o.value;
        ++copies;
        return *this;
    }
    Counted& operator=(Counted&& o) noexcept
    {
        value = o.value;
        ++moves;
        return *this;
    }
};
int Counted::copies = 0;
int Counted::moves = 0;

// The same, but its move may throw, so growth must copy to stay safe.
struct CountedThrowingMove {
    static int copies;
    int value = 0;
    CountedThrowingMove() = default;
    explicit CountedThrowingMove(int v) : value(v) {}
    CountedThrowingMove(const CountedThrowingMove& o) : value(o.value) { ++copies; }
    CountedThrowingMove(CountedThrowingMove&& o) : value(o.value) {}
    CountedThrowingMove& operator=(const CountedThrowingMove&) = default;
};
int CountedThrowingMove::copies = 0;

TEST(CArray, GrowthMovesElementsWhoseMoveCannotThrow)
{
    // Each growth takes a new block for the 64 elements held; the copies it
    // may make are those of the new element alone.
    struct Case {
        const char* what;
        void (*grow)(CArray<Counted, Counted&>&);
        int nCopies;
    };
    const Case cases[] = {
        {"Add an rvalue", [](CArray<Counted, Counted&>& a) { a.Add(Counted(99)); }, 0},
        {"SetSize", [](CArray<Counted, Counted&>& a) { a.SetSize(256); }, 0},
        {"SetAtGrow", [](CArray<Counted, Counted&>& a) { a.SetAtGrow(255, Counted(99)); }, 1},
        {"InsertAt", [](CArray<Counted, Counted&>& a) { a.InsertAt(64, Counted(99), 192); }, 1 + 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CArray<Counted, Counted&> a;
        for (int i = 0; i < 64; ++i)
            a.Add(Counted(i));
        a.FreeExtra();  // the next growth must take a new block
        Counted::copies = 0;
        Counted::moves = 0;
        c.grow(a);
        EXPECT_EQ(c.nCopies, Counted::copies);
        EXPECT_GE(Counted::moves, 64);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(i, a[i].value);
    }
    // An lvalue is copied in once.
    CArray<Counted, Counted&> b;
    Counted kept(5);
    Counted::copies = 0;
    b.Add(kept);
    EXPECT_EQ(1, Counted::copies);
    EXPECT_EQ(5, b[0].value);
}

TEST(CArray, GrowthCopiesElementsWhoseMoveMayThrow)
{
    CArray<CountedThrowingMove, CountedThrowingMove&> a;
    for (int i = 0; i < 64; ++i)
        a.Add(CountedThrowingMove(i));
    a.FreeExtra();
    CountedThrowingMove::copies = 0;
    a.Add(CountedThrowingMove(64));
    EXPECT_GE(CountedThrowingMove::copies, 64);
    for (int i = 0; i <= 64; ++i)
        EXPECT_EQ(i, a[i].value);
}

TEST(CArray, RuntimeClassesOfTypedArrays)
{
    CDWordArray ids;
    EXPECT_TRUE(ids.IsKindOf(RUNTIME_CLASS(CDWordArray)));
    EXPECT_TRUE(ids.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(ids.IsKindOf(RUNTIME_CLASS(CByteArray)));
    EXPECT_STREQ("CDWordArray", ids.GetRuntimeClass()->m_lpszClassName);
}

TEST(CList, HeadTailAndPositions)
{
    CList<int, int> l;
    l.AddTail(2);
    l.AddTail(3);
    l.AddHead(1);
    POSITION p = l.Find(2);
    ASSERT_NE(nullptr, p);
    l.InsertAfter(p, 25);
    l.InsertBefore(p, 15);
    std::vector<int> seen;
    for (POSITION q = l.GetHeadPosition(); q;)
        seen.push_back(l.GetNext(q));
    EXPECT_EQ((std::vector<int>{1, 15, 2, 25, 3}), seen);
    l.RemoveAt(p);
    EXPECT_EQ(4, l.GetCount());
    EXPECT_EQ(1, l.RemoveHead());
    EXPECT_EQ(3, l.RemoveTail());
    EXPECT_EQ(15, l.GetAt(l.FindIndex(0)));
    EXPECT_EQ(nullptr, l.FindIndex(2));

    CList<int, int> copy(l);
    l.RemoveAll();
    EXPECT_EQ(2, copy.GetCount());
    copy.AddTail(&copy);
    EXPECT_EQ(4, copy.GetCount());
}

TEST(CMap, LookupRemoveAndBucketOrder)
{
    CMap<long, long, CString, const CString&> m;
    EXPECT_EQ(17u, m.GetHashTableSize());
    for (long k : {1L, 2L, 18L, 35L, 5L})
        m[k] = CString("v");
    m.SetAt(2, "two");
    CString v;
    EXPECT_TRUE(m.Lookup(2, v));
    EXPECT_EQ(CString("two"), v);
    EXPECT_FALSE(m.Lookup(99, v));
    EXPECT_EQ(5, m.GetCount());

    // Integer keys hash by shifting out four bits: 1, 2, 5 share bucket 0
    // with 1 and 2, 18 and 35 fall in bucket 1 and 2. Buckets walk in order,
    // newest entry first within a bucket.
    std::vector<long> order;
    POSITION pos = m.GetStartPosition();
    while (pos) {
        long key = 0;
        m.GetNextAssoc(pos, key, v);
        order.push_back(key);
    }
    EXPECT_EQ((std::vector<long>{5, 2, 1, 18, 35}), order);

    EXPECT_TRUE(m.RemoveKey(18));
    EXPECT_FALSE(m.RemoveKey(18));
    EXPECT_EQ(4, m.GetCount());

    CMap<long, long, CString, const CString&> copy(m);
    order.clear();
    for (pos = copy.GetStartPosition(); pos;) {
        long key;
        copy.GetNextAssoc(pos, key, v);
        order.push_back(key);
    }
    EXPECT_EQ((std::vector<long>{5, 2, 1, 35}), order);
}

TEST(CMap, TextKeysWithTextArguments)
{
    CMap<CString, const char*, CString, const char*> m;
    m.SetAt("道路", "road");
    m.SetAt("河流", "river");
    CString v;
    EXPECT_TRUE(m.Lookup("道路", v));
    EXPECT_EQ(CString("road"), v);
    EXPECT_FALSE(m.Lookup("ROAD", v));  // keys compare exactly
    m.InitHashTable(31);                // refused while the map holds entries
    EXPECT_EQ(17u, m.GetHashTableSize());
    m.RemoveAll();
    m.InitHashTable(31);
    EXPECT_EQ(31u, m.GetHashTableSize());
}

}  // namespace

namespace {

TEST(GdiTypes, RectanglesInScreenOrder)
{
    CRect a(0, 0, 10, 10), b(5, 5, 20, 20), r;
    EXPECT_TRUE(r.IntersectRect(a, b));
    EXPECT_EQ(CRect(5, 5, 10, 10), r);
    EXPECT_FALSE(r.IntersectRect(a, CRect(10, 0, 20, 10)));  // touching shares no area
    EXPECT_TRUE(r.IsRectNull());
    EXPECT_TRUE(r.UnionRect(a, CRect()));  // the empty operand is passed over
    EXPECT_EQ(a, r);
    EXPECT_TRUE(a.PtInRect(CPoint(0, 0)));
    EXPECT_FALSE(a.PtInRect(CPoint(10, 5)));  // right edge is outside
    CRect n(10, 10, 0, 0);
    EXPECT_TRUE(n.IsRectEmpty());
    n.NormalizeRect();
    EXPECT_EQ(CRect(0, 0, 10, 10), n);
    EXPECT_EQ(CSize(10, 10), n.Size());
    EXPECT_EQ(CPoint(5, 5), n.CenterPoint());
}

}  // namespace
