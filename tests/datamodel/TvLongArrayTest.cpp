/*
 * Pins down how CTvLongArray grows, edits and sorts its elements, and checks that a CTvSequence
 * can be deleted through a base pointer. The array tests make changes through public calls and
 * then compare a snapshot of the elements with the expected values, so a refused call shows up as
 * unchanged content. The growth tests go through a derived probe to see the capacity next to the
 * size. Cases that differ in their input alone are rows of a table, and a failing check prints the
 * row's name.
 */
#include "datamodel/TvLongArray.h"
#include "datamodel/TvSequence.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <vector>

namespace {

std::vector<long> Elements(const CTvLongArray& a)
{
    // Copies the elements, so the result stays valid when the array later moves its block. For an
    // empty array the range runs from a null pointer to null + 0, which gives an empty vector.
    return std::vector<long>(a.GetData(), a.GetData() + a.GetSize());
}

void Fill(CTvLongArray& a, std::initializer_list<long> values)
{
    // Frees the old block first, so the capacity after a fill does not depend on earlier use: six
    // values take it through 1, 5 and 9.
    a.RemoveAll();
    for (long v : values)
        a.Add(v);
}

// Reads the block's capacity, which the interface does not show.
struct Probe : CTvLongArray {
    int Capacity() const { return m_nMaxSize; }
    // S_compare_ids takes pointers to its elements, as a qsort callback does. This wrapper
    // supplies the addresses so that a test can pass plain values.
    static int Compare(long a, long b) { return S_compare_ids(&a, &b); }
};

}  // namespace

TEST(TvLongArrayGrowth, AddStartsWithOneElementThenGrowsByAtLeastFour)
{
    Probe a;
    EXPECT_EQ(0, a.Add(10));
    EXPECT_EQ(1, a.GetSize());
    EXPECT_EQ(0, a.GetUpperBound());
    EXPECT_EQ(1, a.Capacity());
    EXPECT_EQ(1, a.Add(11));
    // An eighth of one element rounds down to 0, so the minimum step of 4 applies: 1 + 4 = 5. The
    // next three adds fit without a new block.
    EXPECT_EQ(5, a.Capacity());
    for (long v = 12; v < 15; ++v)
        a.Add(v);
    EXPECT_EQ(5, a.Capacity());
    EXPECT_EQ((std::vector<long>{10, 11, 12, 13, 14}), Elements(a));
}

TEST(TvLongArrayGrowth, ThousandAddsGrowInStepsOfAtMost64)
{
    Probe a;
    int capacity = 0;
    std::vector<int> steps;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(i, a.Add(i));
        if (a.Capacity() != capacity) {
            // The first block goes from 0 to 1, a step below the minimum of 4, so it is left out
            // of the list.
            if (capacity > 0)
                steps.push_back(a.Capacity() - capacity);
            capacity = a.Capacity();
        }
    }
    ASSERT_FALSE(steps.empty());
    for (int step : steps) {
        EXPECT_GE(step, 4);
        EXPECT_LE(step, 64);
    }
    // Once the array holds 512 elements an eighth of it reaches 64, so the last growth before 1000
    // must use the upper limit.
    EXPECT_EQ(64, steps.back());
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(i, a[i]);
}

// The first SetSize allocates exactly the start size and stores the step; the second has to grow.
// A step of 0 means an eighth of the size, held between 4 and 64: 8 gives 8 + 4 = 12, 200 gives
// 200 + 25 = 225, 4000 gives 4000 + 64. A request larger than size plus step is allocated exactly,
// as with 500.
TEST(TvLongArrayGrowth, GrowthStepCases)
{
    struct Case {
        const char* name;
        int start;
        int growBy;
        int grow;
        int wantCapacity;
    };
    const Case cases[] = {
        {"automatic, small: 4", 8, 0, 9, 12},
        {"automatic, one eighth", 200, 0, 201, 225},
        {"automatic, at most 64", 4000, 0, 4001, 4064},
        {"fixed step", 2, 100, 3, 102},
        {"larger request wins", 2, 100, 500, 500},
        {"-1 keeps the stored step", 2, -1, 3, 6},
    };
    for (const Case& c : cases) {
        Probe a;
        a.SetSize(c.start, c.growBy);
        a.SetSize(c.grow);
        EXPECT_EQ(c.wantCapacity, a.Capacity()) << c.name;
        EXPECT_EQ(c.grow, a.GetSize()) << c.name;
    }
}

TEST(TvLongArrayGrowth, SetSizeZeroFillsNewElements)
{
    CTvLongArray a;
    a.SetSize(10);
    EXPECT_EQ(std::vector<long>(10, 0), Elements(a));
    a.SetAt(3, 7);
    a.SetSize(20);
    std::vector<long> want(20, 0);
    want[3] = 7;
    EXPECT_EQ(want, Elements(a));

    // Shrinking and growing back within the block clears what was cut off.
    a.SetAt(15, 9);
    a.SetSize(12);
    a.SetSize(20);
    EXPECT_EQ(0, a[15]);
}

// A negative size is ignored, while zero releases the block and leaves a null data pointer.
// RemoveAll has the same effect as SetSize(0).
TEST(TvLongArrayGrowth, NegativeSizeChangesNothingAndZeroFrees)
{
    CTvLongArray a;
    Fill(a, {1, 2, 3});
    a.SetSize(-1);
    EXPECT_EQ((std::vector<long>{1, 2, 3}), Elements(a));
    a.SetSize(0);
    EXPECT_EQ(0, a.GetSize());
    EXPECT_EQ(nullptr, a.GetData());
    Fill(a, {4});
    a.RemoveAll();
    EXPECT_EQ(0, a.GetSize());
    EXPECT_EQ(nullptr, a.GetData());
}

TEST(TvLongArrayGrowth, FreeExtraMakesTheBlockTight)
{
    Probe a;
    Fill(a, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(9, a.Capacity());
    a.FreeExtra();
    EXPECT_EQ(6, a.Capacity());
    EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 5, 6}), Elements(a));

    Probe empty;
    empty.FreeExtra();
    EXPECT_EQ(nullptr, empty.GetData());
    EXPECT_EQ(0, empty.Capacity());
}

TEST(TvLongArrayAccess, SetAtOnlyWithinTheSize)
{
    CTvLongArray a;
    Fill(a, {1, 2, 3});
    a.SetAt(-1, 9);
    // Index 3 equals the size and is refused: SetAt does not grow the array, unlike SetAtGrow.
    a.SetAt(3, 9);
    EXPECT_EQ((std::vector<long>{1, 2, 3}), Elements(a));
    a.SetAt(2, 9);
    a.ElementAt(0) = 8;
    a[1] = 7;
    EXPECT_EQ((std::vector<long>{8, 7, 9}), Elements(a));
    const CTvLongArray& c = a;
    EXPECT_EQ(7, c[1]);
    EXPECT_EQ(9, c.GetAt(2));
}

TEST(TvLongArrayAccess, SetAtGrowFillsTheGapWithZeros)
{
    CTvLongArray a;
    a.SetAtGrow(-1, 5);
    EXPECT_EQ(0, a.GetSize());
    // Writing index 3 of an empty array makes the size 4, and the skipped indexes 0 to 2 must read
    // as zero.
    a.SetAtGrow(3, 5);
    EXPECT_EQ((std::vector<long>{0, 0, 0, 5}), Elements(a));
    a.SetAtGrow(1, 6);
    EXPECT_EQ((std::vector<long>{0, 6, 0, 5}), Elements(a));
}

// Where long has 64 bits, these limits would be cut if a value passed through an int on its way in
// or out.
TEST(TvLongArrayAccess, ValuesKeepTheirFullWidth)
{
    CTvLongArray a;
    a.Add(LONG_MAX);
    a.Add(LONG_MIN);
    EXPECT_EQ(LONG_MAX, a[0]);
    EXPECT_EQ(LONG_MIN, a[1]);
}

TEST(TvLongArrayAppend, AppendsAndAnswersTheFirstNewIndex)
{
    CTvLongArray a, b;
    Fill(a, {1, 2});
    Fill(b, {3, 4, 5});
    EXPECT_EQ(2, a.Append(b));
    EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 5}), Elements(a));
    EXPECT_EQ((std::vector<long>{3, 4, 5}), Elements(b));

    CTvLongArray empty, c;
    EXPECT_EQ(0, c.Append(b));
    EXPECT_EQ((std::vector<long>{3, 4, 5}), Elements(c));
    EXPECT_EQ(3, c.Append(empty));
    EXPECT_EQ(3, c.GetSize());
}

// Append refuses its own array with -1, whereas InsertAt and Copy accept it.
TEST(TvLongArrayAppend, AppendToItselfIsRefused)
{
    CTvLongArray a;
    Fill(a, {1, 2, 3});
    EXPECT_EQ(-1, a.Append(a));
    EXPECT_EQ((std::vector<long>{1, 2, 3}), Elements(a));
}

TEST(TvLongArrayAppend, AppendThatCannotGrowKeepsTheArray)
{
    // A growth step so large that no block can hold size + step elements.
    Probe a;
    CTvLongArray b;
    // The first allocation ignores the step, so this succeeds with a capacity of 3. The next
    // growth needs 3 + INT_MAX elements, which overflows int, and must fail without touching the
    // elements.
    a.SetSize(3, INT_MAX);
    a.SetAt(0, 1);
    a.SetAt(1, 2);
    a.SetAt(2, 3);
    Fill(b, {4, 5});
    EXPECT_EQ(-1, a.Append(b));
    EXPECT_EQ((std::vector<long>{1, 2, 3}), Elements(a));
    EXPECT_EQ(3, a.Capacity());

    // The same growth refused through SetSize and Add.
    a.SetSize(4);
    EXPECT_EQ(3, a.GetSize());
    a.SetSize(3);
    EXPECT_EQ(-1, a.Add(9));
    EXPECT_EQ((std::vector<long>{1, 2, 3}), Elements(a));

    // With an ordinary step the array grows again.
    a.SetSize(3, 0);
    EXPECT_EQ(3, a.Append(b));
    EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 5}), Elements(a));
}

TEST(TvLongArrayAppend, CopyReplacesTheContent)
{
    CTvLongArray a, b;
    Fill(a, {1, 2, 3, 4});
    Fill(b, {7, 8});
    a.Copy(b);
    EXPECT_EQ((std::vector<long>{7, 8}), Elements(a));
    a.Copy(a);
    EXPECT_EQ((std::vector<long>{7, 8}), Elements(a));
    CTvLongArray empty;
    a.Copy(empty);
    EXPECT_EQ(0, a.GetSize());
}

// An index beyond the end opens a gap filled with zeros: size 2, index 4 and count 2 give six
// elements, with zeros at 2 and 3.
TEST(TvLongArrayInsert, InsertValueCases)
{
    struct Case {
        const char* name;
        std::vector<long> start;
        int index;
        long value;
        int count;
        std::vector<long> want;
    };
    const Case cases[] = {
        {"front", {1, 2, 3}, 0, 9, 1, {9, 1, 2, 3}},
        {"middle twice", {1, 2, 3}, 1, 9, 2, {1, 9, 9, 2, 3}},
        {"at end", {1, 2, 3}, 3, 9, 1, {1, 2, 3, 9}},
        {"beyond end", {1, 2}, 4, 9, 2, {1, 2, 0, 0, 9, 9}},
        {"into empty", {}, 0, 9, 3, {9, 9, 9}},
        {"negative index", {1, 2}, -1, 9, 1, {1, 2}},
        {"negative count", {1, 2}, 0, 9, -1, {1, 2}},
        {"zero count inside", {1, 2}, 1, 9, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        CTvLongArray a;
        for (long v : c.start)
            a.Add(v);
        a.InsertAt(c.index, c.value, c.count);
        EXPECT_EQ(c.want, Elements(a)) << c.name;
    }
}

// Unlike the insertion of a value, an index past the end leaves no gap: index 10 in three elements
// inserts at 3.
TEST(TvLongArrayInsert, InsertArrayCases)
{
    struct Case {
        const char* name;
        std::vector<long> start;
        int index;
        std::vector<long> src;
        std::vector<long> want;
    };
    const Case cases[] = {
        {"front", {1, 2, 3}, 0, {7, 8}, {7, 8, 1, 2, 3}},
        {"middle", {1, 2, 3}, 2, {7, 8}, {1, 2, 7, 8, 3}},
        {"index past end appends", {1, 2, 3}, 10, {7, 8}, {1, 2, 3, 7, 8}},
        {"empty source", {1, 2, 3}, 1, {}, {1, 2, 3}},
        {"negative index", {1, 2, 3}, -2, {7}, {1, 2, 3}},
        {"into empty", {}, 0, {7, 8}, {7, 8}},
    };
    for (const Case& c : cases) {
        CTvLongArray a, s;
        for (long v : c.start)
            a.Add(v);
        for (long v : c.src)
            s.Add(v);
        a.InsertAt(c.index, &s);
        EXPECT_EQ(c.want, Elements(a)) << c.name;
    }

    CTvLongArray a;
    Fill(a, {1, 2});
    a.InsertAt(0, static_cast<CTvLongArray*>(nullptr));
    EXPECT_EQ((std::vector<long>{1, 2}), Elements(a));
}

TEST(TvLongArrayInsert, InsertArrayIntoItself)
{
    CTvLongArray a;
    Fill(a, {1, 2, 3});
    // The source must be read as it was before the tail moved: 1, then the old 1, 2, 3, then the
    // shifted 2, 3.
    a.InsertAt(1, &a);
    EXPECT_EQ((std::vector<long>{1, 1, 2, 3, 2, 3}), Elements(a));
}

// A range that runs past the end is refused as a whole, not shortened: 2 + 3 exceeds 4, while 1 +
// 3 just fits.
TEST(TvLongArrayRemove, RemoveAtCases)
{
    struct Case {
        const char* name;
        int index;
        int count;
        std::vector<long> want;
    };
    const Case cases[] = {
        {"range past the end", 2, 3, {1, 2, 3, 4}},
        {"to the end", 1, 3, {1}},
        {"one in the middle", 1, 1, {1, 3, 4}},
        {"first two", 0, 2, {3, 4}},
        {"zero count", 1, 0, {1, 2, 3, 4}},
        {"negative count", 1, -1, {1, 2, 3, 4}},
        {"negative index", -1, 1, {1, 2, 3, 4}},
        {"all", 0, 4, {}},
    };
    for (const Case& c : cases) {
        CTvLongArray a;
        Fill(a, {1, 2, 3, 4});
        a.RemoveAt(c.index, c.count);
        EXPECT_EQ(c.want, Elements(a)) << c.name;
    }
}

// Removing the last element keeps the allocation for reuse, in contrast to SetSize(0) and
// RemoveAll.
TEST(TvLongArrayRemove, RemoveKeepsTheBlock)
{
    Probe a;
    Fill(a, {1, 2, 3, 4});
    int capacity = a.Capacity();
    a.RemoveAt(0, 4);
    EXPECT_EQ(0, a.GetSize());
    EXPECT_EQ(capacity, a.Capacity());
    EXPECT_NE(nullptr, a.GetData());
}

TEST(TvLongArraySort, SortCases)
{
    struct Case {
        const char* name;
        std::vector<long> start;
        bool ascending;
        std::vector<long> want;
    };
    const Case cases[] = {
        {"ascending", {5, -3, 9, 0, 9, LONG_MIN, LONG_MAX}, true, {LONG_MIN, -3, 0, 5, 9, 9, LONG_MAX}},
        {"flag false sorts ascending too", {3, 1, 2}, false, {1, 2, 3}},
        {"already sorted", {1, 2, 3}, true, {1, 2, 3}},
        {"one element", {4}, false, {4}},
        {"empty", {}, true, {}},
    };
    for (const Case& c : cases) {
        CTvLongArray a;
        for (long v : c.start)
            a.Add(v);
        a.Sort(c.ascending);
        EXPECT_EQ(c.want, Elements(a)) << c.name;
    }
}

// The extremes rule out a comparison by subtraction, since LONG_MAX - LONG_MIN does not fit in a
// long and could give the wrong sign.
TEST(TvLongArraySort, ComparisonAnswersSignOnly)
{
    EXPECT_EQ(1, Probe::Compare(LONG_MAX, LONG_MIN));
    EXPECT_EQ(-1, Probe::Compare(LONG_MIN, LONG_MAX));
    EXPECT_EQ(0, Probe::Compare(7, 7));
}

namespace {

// Gives the abstract interface fixed answers and reports its own destruction through a flag that
// belongs to the caller and must outlive the object.
class StubSequence : public CTvSequence {
public:
    explicit StubSequence(bool* destroyed) : m_destroyed(destroyed) {}
    ~StubSequence() override { *m_destroyed = true; }
    CString GetName() const override { return "History"; }
    BOOL Open() override { return TRUE; }
    void Close() override {}
    BOOL IsOpen() const override { return TRUE; }
    COleDateTime GetStartTime() override { return COleDateTime(); }
    COleDateTime GetEndTime() override { return COleDateTime(); }
    long GetMomentCount() override { return 0; }
    BOOL GetMomentAt(long, COleDateTime&) override { return FALSE; }
    BOOL Register(const COleDateTime&, const CString&) override { return TRUE; }
    BOOL QueryIDsAtTime(const COleDateTime&, CTvLongArray&) override { return TRUE; }
    BOOL GetVersionIDs(long, CTvLongArray&) override { return TRUE; }

private:
    bool* m_destroyed;
};

}  // namespace

TEST(TvSequence, EngineSequenceIsDeletedThroughTheBase)
{
    bool destroyed = false;
    CTvSequence* seq = new StubSequence(&destroyed);
    // Reaches the stub's destructor because the base destructor is virtual; without that the flag
    // would stay false or the delete would be undefined.
    delete seq;
    EXPECT_TRUE(destroyed);
}
