/*
 * Checks CTvIDIndex through its public calls: IDs go in with Add or SetAs, Sort makes them
 * searchable, and FindID answers the zero-based position at which an ID was added, or -1. Fixed
 * cases state exact positions, while the randomized ones keep a plain vector or map beside the
 * index as a model and compare the two. Where an ID is repeated, the tests accept the position of
 * any of its occurrences, because the choice between equal IDs is left open. Removal moves later
 * positions down by one and needs no new Sort, whereas additions are followed by one.
 */
#include "vector/TvIDIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// The order of the list matters: an ID's place between the braces is the position that FindID is
// expected to answer after sorting.
CTvIDIndex Sorted(std::initializer_list<long> ids)
{
    CTvIDIndex index;
    for (long id : ids)
        index.Add(id);
    index.Sort();
    return index;
}

}  // namespace

TEST(TvIDIndex, FindsInsertionPositions)
{
    CTvIDIndex index = Sorted({5, 3, 9, 3});
    EXPECT_EQ(2, index.FindID(9));
    EXPECT_EQ(0, index.FindID(5));
    // The ID 3 was added at positions 1 and 3, and either is a right answer.
    long p = index.FindID(3);
    EXPECT_TRUE(p == 1 || p == 3) << p;
    EXPECT_EQ(-1, index.FindID(4));
    // The two extremes of long lie beyond every stored ID, so the search has to run off each end
    // and still answer -1.
    EXPECT_EQ(-1, index.FindID(LONG_MIN));
    EXPECT_EQ(-1, index.FindID(LONG_MAX));
}

TEST(TvIDIndex, EmptyAndSingleIndexes)
{
    CTvIDIndex empty;
    // Sorting nothing and removing an absent ID both count as success, so 1 here does not mean
    // that anything changed.
    EXPECT_EQ(1, empty.Sort());
    EXPECT_EQ(-1, empty.FindID(0));
    EXPECT_EQ(1, empty.RemoveID(0));

    CTvIDIndex one = Sorted({7});
    EXPECT_EQ(0, one.FindID(7));
    EXPECT_EQ(-1, one.FindID(6));
}

TEST(TvIDIndex, GetRepeatCases)
{
    struct Case {
        const char* name;
        std::vector<long> ids;
        // Runs in sorted order: the positions of each run, as sets.
        std::vector<std::set<long>> runs;
    };
    // In "two runs" the ID 3 stands at positions 1 and 3 and the ID 9 at 2, 4 and 5, while 5
    // occurs once and so yields no run.
    const Case cases[] = {
        {"two runs", {5, 3, 9, 3, 9, 9}, {{1, 3}, {2, 4, 5}}},
        {"largest ID twice at the end", {1, 2, 8, 8}, {{2, 3}}},
        {"no repeats", {4, 1, 3}, {}},
        {"smallest ID -1 once", {-1, 0, 2, 2}, {{2, 3}}},
        {"-1 repeated first", {-1, 5, -1}, {{0, 2}}},
        {"all equal", {6, 6, 6, 6}, {{0, 1, 2, 3}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        CTvIDIndex index;
        for (long id : c.ids)
            index.Add(id);
        index.Sort();
        CArray<long, long> positions, counts;
        positions.Add(99);  // emptied first
        counts.Add(99);
        EXPECT_EQ(1, index.GetRepeat(positions, counts));
        // This has to be an ASSERT, since the loop below reads counts[r] for each expected run.
        ASSERT_EQ(c.runs.size(), static_cast<size_t>(counts.GetSize())) << c.name;
        // Walks the flat positions array across all runs: counts of 2 and 3 mean that entries 0
        // and 1 belong to the first run and 2 to 4 to the second.
        int at = 0;
        for (size_t r = 0; r < c.runs.size(); ++r) {
            ASSERT_EQ(static_cast<long>(c.runs[r].size()), counts[static_cast<int>(r)]) << c.name;
            // A set, because the order of positions inside one run is not fixed.
            std::set<long> got;
            for (size_t k = 0; k < c.runs[r].size(); ++k)
                got.insert(positions[at++]);
            EXPECT_EQ(c.runs[r], got) << c.name << " run " << r;
        }
        // Catches surplus positions that belong to no counted run.
        EXPECT_EQ(at, positions.GetSize()) << c.name;
    }
}

TEST(TvIDIndex, RemoveIDKeepsTheOrderSorted)
{
    CTvIDIndex index = Sorted({5, 3, 9});
    // The 3 stood at position 1, so 9 moves from 2 to 1 while 5 stays at 0. The lookups follow
    // without a Sort, so RemoveID itself has to keep the index searchable.
    EXPECT_EQ(1, index.RemoveID(3));
    EXPECT_EQ(1, index.FindID(9));
    EXPECT_EQ(0, index.FindID(5));
    EXPECT_EQ(-1, index.FindID(3));

    // Absent ID: nothing changes.
    EXPECT_EQ(1, index.RemoveID(4));
    EXPECT_EQ(1, index.FindID(9));
    EXPECT_EQ(0, index.FindID(5));

    // The count is 2: the next ID goes to position 2.
    index.Add(1);
    index.Sort();
    EXPECT_EQ(2, index.FindID(1));
}

TEST(TvIDIndex, RemoveOneOfRepeatedIDs)
{
    // Dropping the first 4 leaves 8, 4, 2 with the other 4 at position 1; dropping the second
    // leaves 4, 8, 2 with it at 0.
    CTvIDIndex index = Sorted({4, 8, 4, 2});
    EXPECT_EQ(1, index.RemoveID(4));
    long p = index.FindID(4);
    // The other 4 stays, at its position after the removed one went.
    EXPECT_TRUE(p == 0 || p == 1) << p;
    CArray<long, long> positions, counts;
    // A single 4 is left, which is no longer a repeat.
    index.GetRepeat(positions, counts);
    EXPECT_EQ(0, counts.GetSize());
    EXPECT_EQ(1, index.RemoveID(4));
    EXPECT_EQ(-1, index.FindID(4));
    EXPECT_EQ(0, index.FindID(8));
    EXPECT_EQ(1, index.FindID(2));
}

TEST(TvIDIndex, GrowthKeepsEarlierPositions)
{
    CTvIDIndex index;
    std::vector<long> added;
    for (long i = 0; i < 8200; ++i) {
        // 7919 and 100003 have no common factor and i stays below 100003, so the IDs are all
        // distinct and each has exactly one right position. They do not ascend: i = 12 gives 95028
        // and i = 13 gives 2944.
        long id = (i * 7919) % 100003;
        index.Add(id);
        added.push_back(id);
    }
    index.Sort();
    // Looks at both ends of the list and at the positions on either side of 8192.
    for (long i : {0L, 1L, 8190L, 8191L, 8192L, 8199L})
        EXPECT_EQ(i, index.FindID(added[static_cast<size_t>(i)])) << i;
}

TEST(TvIDIndex, RemoveAllKeepsWorking)
{
    CTvIDIndex index = Sorted({1, 2, 3});
    EXPECT_EQ(1, index.RemoveALL());
    EXPECT_EQ(-1, index.FindID(1));
    // Positions start again at 0 after the index was emptied.
    index.Add(7);
    index.Sort();
    EXPECT_EQ(0, index.FindID(7));
    EXPECT_EQ(-1, index.FindID(1));
}

TEST(TvIDIndex, SetAsReplacesTheContent)
{
    CTvIDIndex index = Sorted({100, 200});
    // The array's Add takes a long&, so it needs a variable such as the loop's id rather than a
    // literal.
    CArray<long, long&> ids;
    for (long id : {30L, 10L, 20L})
        ids.Add(id);
    EXPECT_EQ(1, index.SetAs(ids));
    index.Sort();
    EXPECT_EQ(0, index.FindID(30));
    EXPECT_EQ(1, index.FindID(10));
    EXPECT_EQ(2, index.FindID(20));
    EXPECT_EQ(-1, index.FindID(100));
    // The three IDs from SetAs hold positions 0 to 2, so an ID added afterwards gets 3.
    index.Add(5);
    index.Sort();
    EXPECT_EQ(3, index.FindID(5));
}

TEST(TvIDIndex, AddAfterSortNeedsAnotherSort)
{
    CTvIDIndex index = Sorted({10, 20, 30});
    index.Add(15);
    index.Sort();
    // The answer is the position of adding, 3, and not the rank of 15 among the sorted IDs, which
    // would be 1.
    EXPECT_EQ(3, index.FindID(15));
    EXPECT_EQ(0, index.FindID(10));
    EXPECT_EQ(2, index.FindID(30));
}

TEST(TvIDIndex, CopiesAreIndependent)
{
    CTvIDIndex a = Sorted({3, 1, 2});
    CTvIDIndex b(a);
    CTvIDIndex c;
    c = a;
    // Both copies, one by constructor and one by assignment, were taken before this removal and
    // must still find 1 at its old position.
    a.RemoveID(1);
    EXPECT_EQ(-1, a.FindID(1));
    EXPECT_EQ(1, b.FindID(1));
    EXPECT_EQ(1, c.FindID(1));
    EXPECT_EQ(0, c.FindID(3));
}

// Sorting by quicksort (small indexes) and by radix (large ones), with
// narrow and wide IDs and many repeats, against a plain sort.
TEST(TvIDIndex, SortMatchesAPlainSort)
{
    struct Case {
        const char* name;
        int count;
        long lo;
        long hi;
    };
    const Case cases[] = {
        {"small, repeats", 200, -50, 50},
        {"small, distinct", 255, LONG_MIN / 2, LONG_MAX / 2},
        {"large, 32-bit with negatives", 50000, INT32_MIN, INT32_MAX},
        {"large, many repeats", 20000, 0, 100},
        {"large, wide IDs", 20000, LONG_MIN, LONG_MAX},
        {"large, one ID", 1000, 42, 42},
    };
    // The fixed seed makes each run draw the same sequence, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (const Case& c : cases) {
        std::uniform_int_distribution<long> dist(c.lo, c.hi);
        std::vector<long> added;
        CTvIDIndex index;
        for (int i = 0; i < c.count; ++i) {
            added.push_back(dist(rng));
            index.Add(added.back());
        }
        index.Sort();

        // The model maps each ID to all the positions at which it was added; the map's ascending
        // keys also give the order in which the runs are expected below.
        std::map<long, std::set<long>> positions;
        for (size_t i = 0; i < added.size(); ++i)
            positions[added[i]].insert(static_cast<long>(i));
        for (const auto& [id, where] : positions)
            ASSERT_EQ(1u, where.count(index.FindID(id))) << c.name << " ID " << id;

        // Repeats come out in ascending ID order with their full positions.
        CArray<long, long> rp, rc;
        index.GetRepeat(rp, rc);
        int at = 0, run = 0;
        // IDs with one position are skipped, so run advances only for repeated IDs, in step with
        // the entries of rc.
        for (const auto& [id, where] : positions) {
            if (where.size() < 2)
                continue;
            ASSERT_LT(run, rc.GetSize()) << c.name;
            ASSERT_EQ(static_cast<long>(where.size()), rc[run]) << c.name;
            std::set<long> got;
            for (size_t k = 0; k < where.size(); ++k)
                got.insert(rp[at++]);
            ASSERT_EQ(where, got) << c.name << " ID " << id;
            ++run;
        }
        EXPECT_EQ(run, rc.GetSize()) << c.name;
    }
}

TEST(TvIDIndex, RemovingEveryIDOneByOne)
{
    std::mt19937 rng(3);
    std::vector<long> added;
    CTvIDIndex index;
    for (int i = 0; i < 600; ++i) {
        // 600 draws from 300 possible values make repeats certain.
        added.push_back(static_cast<long>(rng() % 300));
        index.Add(added.back());
    }
    index.Sort();
    std::vector<long> order(added);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<long> left(added);
    for (long id : order) {
        ASSERT_EQ(1, index.RemoveID(id));
        // The model: drop one occurrence; later positions move down by one.
        // The index may drop any occurrence, so check only what is left.
        left.erase(std::find(left.begin(), left.end(), id));
        long p = index.FindID(id);
        bool present = std::count(left.begin(), left.end(), id) > 0;
        // With repeats the model cannot tell which occurrence went, so a remaining ID is only
        // required to have a position within the current count.
        if (present) {
            ASSERT_GE(p, 0);
            ASSERT_LT(p, static_cast<long>(left.size()));
        } else {
            ASSERT_EQ(-1, p);
        }
    }
    EXPECT_EQ(-1, index.FindID(order.front()));
}

TEST(TvIDIndex, SortingAgainAfterRemovalsAndAdds)
{
    std::mt19937 rng(17);
    std::vector<long> model;
    CTvIDIndex index;
    for (int i = 0; i < 3000; ++i) {
        model.push_back(static_cast<long>(rng() % 5000) - 2500);
        index.Add(model.back());
    }
    index.Sort();
    // Each round takes 500 entries away and adds 700, so the count goes from 3000 to 3200, 3400
    // and 3600.
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 500; ++k) {
            long id = model[rng() % model.size()];
            index.RemoveID(id);
            // The index removes one entry with that ID; which one does not
            // matter for the IDs left, only for their positions.
            model.erase(std::find(model.begin(), model.end(), id));
        }
        for (int k = 0; k < 700; ++k) {
            model.push_back(static_cast<long>(rng() % 5000) - 2500);
            index.Add(model.back());
        }
        index.Sort();
        std::set<long> present(model.begin(), model.end());
        // The IDs drawn lie between -2500 and 2499, so the first and last values tried here are
        // absent on either side of the range.
        for (long id = -2501; id <= 2500; ++id) {
            long p = index.FindID(id);
            if (present.count(id)) {
                ASSERT_GE(p, 0) << id;
                ASSERT_LT(p, static_cast<long>(model.size())) << id;
            } else {
                ASSERT_EQ(-1, p) << id;
            }
        }
    }
}
