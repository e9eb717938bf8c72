// Route sections and routes: values, staleness of the cached line, sorting
// and finding sections, and the ID conditions used to read a route's lines.
#include "network/GeoRoute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Checks sections and routes as plain values, with no real dataset and no built line. RouteProbe
// makes inherited members of CGeoRoute public and can declare the line current, so a test can
// prepare a route, apply one call and see whether the line became stale. The small helpers above
// the tests build sections and compare them with the defaults. Sorting and finding work on a
// caller's array rather than on the route's own sections, and the array has to be sorted before it
// is searched.
class RouteProbe : public CGeoRoute {
public:
    using CGeoRoute::BuildQueryFilter;
    using CGeoRoute::CGeoRoute;
    using CGeoRoute::FindIndex;
    using CGeoRoute::IsPointsInTolerance;
    using CGeoRoute::q_Sort;
    // Clears the flag without building anything, so a later IsLineStale() tells only whether a
    // call in between set it again.
    void MarkCurrent() { m_bLineStale = 0; }
};

CGeoSection Section(long line, long route, double from = 0.0, double to = 100.0)
{
    // The two measures are not set here and keep the constructor's -9999, so sections made by this
    // helper differ only in IDs and positions.
    CGeoSection s;
    s.m_nLineID = line;
    s.m_nRouteID = route;
    s.m_dFromPos = from;
    s.m_dToPos = to;
    return s;
}

// Lines 1 and 2 of route 4, each half of its line (0-50, 50-100); the
// route's line marked as built.
void AddTwoHalves(RouteProbe& route)
{
    CGeoSection s1 = Section(1, 4, 0.0, 50.0);
    CGeoSection s2 = Section(2, 4, 50.0, 100.0);
    route.Add(s1);
    route.Add(s2);
    route.MarkCurrent();
}

// IDs and measures default to -1 and -9999 but positions to 0, so a section that was merely
// zero-filled would fail here.
void ExpectDefault(const CGeoSection& s)
{
    EXPECT_EQ(s.m_nLineID, -1);
    EXPECT_EQ(s.m_nRouteID, -1);
    EXPECT_EQ(s.m_dFromMeasure, -9999.0);
    EXPECT_EQ(s.m_dToMeasure, -9999.0);
    EXPECT_EQ(s.m_dFromPos, 0.0);
    EXPECT_EQ(s.m_dToPos, 0.0);
}

// Keeps the order given, which matters because BuildQueryFilter writes its list in the order of
// the input.
CDWordArray IDs(std::initializer_list<DWORD> ids)
{
    CDWordArray a;
    for (DWORD id : ids)
        a.Add(id);
    return a;
}

}  // namespace

TEST(GeoSection, EqualityWithinATenthOfANanoUnit)
{
    ExpectDefault(CGeoSection());
    const CGeoSection a = Section(5, 7, 20.0, 60.0);
    // A pointer to member lets one loop test any of the four doubles in the same way.
    struct Case {
        double CGeoSection::*member;
        double delta;
        bool equal;
    };
    // The limit is on the absolute difference: 5e-11 still counts as equal, while 1e-10 is already
    // unequal. The negative deltas would wrongly pass as equal if the sign were not dropped.
    const std::vector<Case> cases{
        {&CGeoSection::m_dToPos, 1e-10, false},        {&CGeoSection::m_dToPos, 1e-11, true},
        {&CGeoSection::m_dFromPos, -1e-10, false},     {&CGeoSection::m_dFromPos, -5e-11, true},
        {&CGeoSection::m_dFromMeasure, 2e-10, false},  {&CGeoSection::m_dToMeasure, 1e-12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        CGeoSection b = a;
        // Built from a value of 0 so that the difference is exactly delta.
        b.*(c.member) = 0.0;
        // Only the chosen member differs between a0 and b. Adding the delta to 60.0 instead would
        // round it, since doubles near 60 lie about 7e-15 apart.
        CGeoSection a0 = a;
        a0.*(c.member) = c.delta;
        EXPECT_EQ(a0 == b, c.equal);
        EXPECT_EQ(a0 != b, !c.equal);
    }
    CGeoSection other = a;
    other.m_nLineID = 6;
    EXPECT_NE(a, other);
    // Restored first, so that the route ID is the only difference in the next check.
    other = a;
    other.m_nRouteID = 8;
    EXPECT_NE(a, other);
    EXPECT_EQ(a, CGeoSection(a));
}

TEST(GeoRoute, SectionsAndRouteID)
{
    RouteProbe r;
    EXPECT_EQ(r.GetRouteID(), -1);
    EXPECT_EQ(r.GetSectionCount(), 0);
    EXPECT_EQ(r.GetLinearDataset(), nullptr);
    EXPECT_TRUE(r.IsLineStale());

    // A default section belongs to route -1, as a new route does.
    CGeoSection none;
    CGeoSection seven = Section(1, 7);
    // The new route has ID -1 and the section names route 7, so it is refused with 0, and the
    // route does not grow either.
    EXPECT_EQ(r.SetSectionAt(0, seven), 0);
    EXPECT_EQ(r.GetSectionCount(), 0);
    EXPECT_EQ(r.SetSectionAt(0, none), 1);
    EXPECT_EQ(r.GetSectionCount(), 1);
    r.RemoveAllSection();

    // The first section added names the route; later ones are not checked.
    EXPECT_EQ(r.Add(seven), 0);
    EXPECT_EQ(r.GetRouteID(), 7);
    CGeoSection nine = Section(2, 9);
    // Add returns the index of the new section and takes one of route 9 into route 7.
    // SetSectionAt, in contrast, compares the IDs.
    EXPECT_EQ(r.Add(nine), 1);
    EXPECT_EQ(r.GetRouteID(), 7);

    // Growing to an index past the end fills in default sections.
    CGeoSection s = Section(3, 7, 10.0, 20.0);
    // The route holds two sections, so index 5 makes it six long: 2 to 4 are filled with defaults
    // and 5 takes s.
    EXPECT_EQ(r.SetSectionAt(5, s), 1);
    ASSERT_EQ(r.GetSectionCount(), 6);
    for (long i = 2; i <= 4; ++i)
        ExpectDefault(r.GetSectionAt(i));
    EXPECT_EQ(r.GetSectionAt(5), s);
    EXPECT_EQ(r.GetSectionAt(1), nine);

    // A section of another route changes nothing, staleness included.
    r.MarkCurrent();
    // Refused even though the same section already stands at index 1: its ID 9 is compared with
    // the route's 7, not with the section it would replace.
    EXPECT_EQ(r.SetSectionAt(1, nine), 0);
    EXPECT_FALSE(r.IsLineStale());
    EXPECT_EQ(r.GetSectionAt(1).m_nLineID, 2);

    r.RemoveSectionAt(0);
    EXPECT_EQ(r.GetSectionCount(), 5);
    EXPECT_EQ(r.GetSectionAt(0), nine);

    // Resizing: a negative size is ignored, surplus sections go, new ones
    // take the defaults.
    r.SetSectionSize(-1);
    EXPECT_EQ(r.GetSectionCount(), 5);
    r.SetSectionSize(2);
    EXPECT_EQ(r.GetSectionCount(), 2);
    // Growing back from 2 to 3 must give a default section, not what stood at index 2 before the
    // cut.
    r.SetSectionSize(3);
    ExpectDefault(r.GetSectionAt(2));
    r.SetSectionSize(0);
    EXPECT_EQ(r.GetSectionCount(), 0);

    // Emptied, the route keeps its ID until the next Add names it anew.
    EXPECT_EQ(r.GetRouteID(), 7);
    // An empty route takes its ID from the section added, even when it still carries an old one;
    // here 7 becomes 9.
    EXPECT_EQ(r.Add(nine), 0);
    EXPECT_EQ(r.GetRouteID(), 9);
}

TEST(GeoRoute, ChangesMakeTheLineStale)
{
    // Each change, applied to a route whose line is current.
    struct Change {
        const char* name;
        void (*apply)(RouteProbe&);
    };
    // Section(4, 3) matches the route's ID 3, as SetSectionAt would otherwise refuse it and mark
    // nothing. GetElementAt marks the line merely because it hands out a section that can be
    // written to. SetLinearDataset marks it although the dataset was null before.
    const std::vector<Change> changes{
        {"SetLinearDataset", [](RouteProbe& r) { r.SetLinearDataset(nullptr); }},
        {"Add", [](RouteProbe& r) { CGeoSection s; r.Add(s); }},
        {"SetSectionAt", [](RouteProbe& r) { CGeoSection s = Section(4, 3); r.SetSectionAt(0, s); }},
        {"GetElementAt", [](RouteProbe& r) { r.GetElementAt(0); }},
        {"RemoveSectionAt", [](RouteProbe& r) { r.RemoveSectionAt(0); }},
        {"RemoveAllSection", [](RouteProbe& r) { r.RemoveAllSection(); }},
        {"SetSectionSize", [](RouteProbe& r) { r.SetSectionSize(4); }},
        {"assignment", [](RouteProbe& r) { r = RouteProbe(r); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // A fresh route for each change, so no case can pass on the flag left by the one before.
        RouteProbe r;
        CGeoSection s = Section(4, 3);
        r.Add(s);
        r.MarkCurrent();
        c.apply(r);
        EXPECT_TRUE(r.IsLineStale());
    }

    // The members kept for the interface do nothing and mark nothing.
    RouteProbe r;
    CGeoSection s = Section(4, 3, 10.0, 30.0);
    r.Add(s);
    r.MarkCurrent();
    EXPECT_EQ(r.InerpolateMeasure(0, 1), 0);
    EXPECT_EQ(r.ExtrapolateMeasure(0, 1, CGeoLineM::TvMeasureByDistance), 0);
    r.OffsetMeasure(5.0);
    EXPECT_EQ(r.GetMAtDistance(1.0), 0.0);
    r.SetMAsDistance();
    EXPECT_EQ(r.GetDistanceAtM(1.0), 0.0);
    // Compared with a default point rather than with fixed numbers, so the test does not depend on
    // what a default point holds.
    const CPoint2D p = r.GetCoordinateAtM(1.0);
    EXPECT_EQ(p.x, CPoint2D().x);
    EXPECT_EQ(p.y, CPoint2D().y);
    r.CaculateNoM();
    EXPECT_EQ(r.InsertMAtDistance(1.0, 2.0), 0);
    EXPECT_EQ(r.ReversMOrder(), 0);
    EXPECT_EQ(r.UpdataBy(), 0);
    EXPECT_EQ(r.CalibrateBy(), 0);
    EXPECT_EQ(r.Split(), 0);
    EXPECT_FALSE(r.IsLineStale());
    EXPECT_EQ(r.GetSectionAt(0), s);
}

TEST(GeoRoute, CopiesAndComparison)
{
    // No object lives at these made-up addresses, so the route calls in this test may store and
    // compare the pointers but must not follow them.
    CDatasetVector* const d1 = reinterpret_cast<CDatasetVector*>(0x1000);
    CDatasetVector* const d2 = reinterpret_cast<CDatasetVector*>(0x2000);
    RouteProbe a(d1);
    AddTwoHalves(a);

    const RouteProbe copy(a);
    // The source was marked current, yet its copy is stale: a copy has to build its own line.
    EXPECT_TRUE(copy.IsLineStale());
    EXPECT_EQ(copy.GetLinearDataset(), d1);
    EXPECT_EQ(copy.GetRouteID(), 4);
    // Equal although one is stale and the other current, so the flag takes no part in the
    // comparison.
    EXPECT_TRUE(copy == a);

    RouteProbe b(d2);
    EXPECT_FALSE(b == a);
    b = a;
    EXPECT_TRUE(b == a);
    EXPECT_FALSE(b != a);
    b.SetLinearDataset(d2);  // same sections, another dataset
    EXPECT_TRUE(b != a);
    b.SetLinearDataset(d1);
    b.GetElementAt(1).m_dToPos = 99.0;
    EXPECT_TRUE(b != a);
    // Puts the value back, so that the next inequality comes from the number of sections alone.
    b.GetElementAt(1).m_dToPos = 100.0;
    b.RemoveSectionAt(1);
    EXPECT_TRUE(b != a);  // counts differ

    RouteProbe& self = a;
    // Assigning a route to itself must not empty it before copying. It still marks the line, which
    // was current until now.
    a = self;
    EXPECT_EQ(a.GetSectionCount(), 2);
    EXPECT_TRUE(a.IsLineStale());
}

TEST(GeoRoute, MovesTakeTheSectionsAlong)
{
    // Code that uses std::move_if_noexcept falls back to copying when the move constructor may
    // throw, so losing noexcept would silently bring the copies back.
    static_assert(std::is_nothrow_move_constructible<CGeoRoute>::value, "growth would copy the routes");
    static_assert(std::is_nothrow_move_assignable<CGeoRoute>::value, "moves may throw");
    CDatasetVector* const d1 = reinterpret_cast<CDatasetVector*>(0x1000);
    RouteProbe a(d1);
    AddTwoHalves(a);
    // Remembers where the first section lies; finding the same address after the move proves that
    // the block was handed over.
    const CGeoSection* pSections = &a.GetElementAt(0);
    // Keeps the expected value, because the move below empties a.
    const RouteProbe copy(a);

    RouteProbe moved(std::move(a));
    EXPECT_TRUE(moved == copy);
    EXPECT_TRUE(moved.IsLineStale());
    EXPECT_EQ(&moved.GetElementAt(0), pSections);  // the sections were not copied
    // A moved-from object is in general only valid, not empty; this class promises the stronger
    // state, and the test holds it to that.
    EXPECT_EQ(a.GetSectionCount(), 0);

    RouteProbe target(reinterpret_cast<CDatasetVector*>(0x2000));
    CGeoSection s1 = Section(1, 4, 0.0, 50.0);
    target.Add(s1);
    // Without this the target would be stale from its own Add, and the check after the move would
    // prove nothing.
    target.MarkCurrent();
    target = std::move(moved);
    EXPECT_TRUE(target == copy);
    EXPECT_TRUE(target.IsLineStale());
    EXPECT_EQ(moved.GetSectionCount(), 0);

    // Routes in a growing array keep their sections where they are.
    CArray<CGeoRoute, CGeoRoute&> routes;
    std::vector<const CGeoSection*> blocks;
    for (int i = 0; i < 8; ++i) {
        routes.Add(CGeoRoute(copy));
        blocks.push_back(&routes[i].GetElementAt(0));
    }
    // Drops the spare capacity, so the next Add has to reallocate and relocate the eight routes
    // already there.
    routes.FreeExtra();
    routes.Add(CGeoRoute(copy));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(&routes[i].GetElementAt(0), blocks[static_cast<size_t>(i)]);
        EXPECT_TRUE(routes[i] == copy);
    }
}

TEST(GeoRoute, SortAndFindSections)
{
    RouteProbe r;
    std::mt19937 rng(20);
    std::uniform_int_distribution<long> line(1, 30);
    std::uniform_int_distribution<int> pos(0, 4);
    std::vector<CGeoSection> v;
    // Thirty lines times five positions give 150 different keys, so among 200 sections at least 50
    // repeat an earlier key. The sort is thus always tested with duplicates.
    for (int i = 0; i < 200; ++i)
        v.push_back(Section(line(rng), 1, 25.0 * pos(rng), 100.0));
    r.q_Sort(v.data(), static_cast<long>(v.size()));
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const CGeoSection& a, const CGeoSection& b) {
        return a.m_nLineID != b.m_nLineID ? a.m_nLineID < b.m_nLineID : a.m_dFromPos < b.m_dFromPos;
    }));
    // IDs 0 and 31 lie just outside the generated range, so a search past either end is covered.
    // For a line with several sections, any one of them is accepted.
    for (long id = 0; id <= 31; ++id) {
        const long i = r.FindIndex(id, v.data(), static_cast<long>(v.size()));
        const bool present =
            std::any_of(v.begin(), v.end(), [id](const CGeoSection& s) { return s.m_nLineID == id; });
        if (present) {
            ASSERT_GE(i, 0);
            EXPECT_EQ(v[static_cast<size_t>(i)].m_nLineID, id);
        } else {
            EXPECT_EQ(i, -1) << id;
        }
    }
    EXPECT_EQ(r.FindIndex(1, nullptr, 3), -1);
    // The ID is in the array, but a count of 0 means that no element may be looked at.
    EXPECT_EQ(r.FindIndex(v[0].m_nLineID, v.data(), 0), -1);
    r.q_Sort(nullptr, 5);  // nothing to sort
    CGeoSection one = Section(9, 1);
    r.q_Sort(&one, 1);
    EXPECT_EQ(r.FindIndex(9, &one, 1), 0);
}

TEST(GeoRoute, QueryFilterTakesTheShorterText)
{
    RouteProbe r;
    struct Case {
        std::vector<DWORD> ids;
        const char* expected;
    };
    // For 4,2,3 the list takes 13 characters and the range 19, so the list wins and keeps the
    // input order. For 100 and 1 to 11 the list would take 35, the ranges 30. The cases above
    // 2147483647 show that IDs are written as unsigned, and a run may end at the largest DWORD.
    const std::vector<Case> cases{
        {{}, ""},
        {{12}, " F=12"},
        {{4, 2, 3}, " F in(4,2,3) "},
        {{10, 3, 1, 7, 2, 9, 5, 4, 8, 6}, " F BETWEEN 1 AND 10 "},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, " F BETWEEN 1 AND 10 "},
        {{5, 6}, " F in(5,6) "},
        // Equal length (19): the ranges win.
        {{6, 5, 4, 3, 2, 1}, " F BETWEEN 1 AND 6 "},
        // A repeated ID ends a run.
        {{35, 20, 21, 22, 23, 24, 25, 26, 27, 27, 28, 29, 30, 31, 32, 33, 34},
         " F BETWEEN 20 AND 27 OR  F BETWEEN 27 AND 35 "},
        {{100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, " F BETWEEN 1 AND 11 OR  F=100 "},
        {{3000000000u, 7}, " F in(3000000000,7) "},
        {{3000000000u}, " F=3000000000"},
        {{4294967295u, 4294967294u, 4294967293u, 4294967292u, 4294967291u},
         " F BETWEEN 4294967291 AND 4294967295 "},
    };
    for (const Case& c : cases) {
        CDWordArray ids;
        for (DWORD id : c.ids)
            ids.Add(id);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(std::string(static_cast<const char*>(r.BuildQueryFilter(ids, "F"))), c.expected);
        // Two or more IDs are left sorted.
        std::vector<DWORD> sorted = c.ids;
        if (sorted.size() > 1)
            std::sort(sorted.begin(), sorted.end());
        // Checked after the call, because BuildQueryFilter sorts the caller's array in place even
        // where the text shows the unsorted order.
        ASSERT_EQ(ids.GetSize(), static_cast<int>(sorted.size()));
        for (int i = 0; i < ids.GetSize(); ++i)
            EXPECT_EQ(ids[i], sorted[static_cast<size_t>(i)]);
    }
    CDWordArray ids = IDs({4, 2, 3});
    EXPECT_EQ(std::string(static_cast<const char*>(r.BuildQueryFilter(ids, "SmID"))), " SmID in(4,2,3) ");

    // The points are exactly 5 apart (3-4-5 triangle), so a distance equal to the tolerance still
    // counts as within it.
    EXPECT_TRUE(r.IsPointsInTolerance(CPoint2D(0, 0), CPoint2D(3, 4), 5.0));
    EXPECT_FALSE(r.IsPointsInTolerance(CPoint2D(0, 0), CPoint2D(3, 4), 4.999));
}
