// The grid that pairs the coincident boundary nodes of the sheets of a
// multi-sheet network: sizing, placing points, the pairs and their order,
// and building from sheets stored through the reference engine.
#include "netanalysis/TvBoundaryPointGrid.h"

#include "support/TvTestEngine.h"
#include "support/TvTestNetwork.h"

#include "tvbase/TvOperator.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

using namespace tvtest;

namespace {

// One reported pair: node IDs and sheets of both points.
struct Pair {
    long idA, idB, sheetA, sheetB;
    bool operator==(const Pair& o) const
    {
        return idA == o.idA && idB == o.idB && sheetA == o.sheetA && sheetB == o.sheetB;
    }
    bool operator<(const Pair& o) const
    {
        return std::tie(idA, idB, sheetA, sheetB) < std::tie(o.idA, o.idB, o.sheetA, o.sheetB);
    }
};

std::ostream& operator<<(std::ostream& os, const Pair& p)
{
    return os << "(" << p.idA << "@" << p.sheetA << ", " << p.idB << "@" << p.sheetB << ")";
}

std::vector<Pair> Pairs(const BoundaryPointGrid& grid)
{
    CDWordArray a, b, sa, sb;
    grid.FindPairs(a, b, sa, sb);
    EXPECT_EQ(a.GetSize(), b.GetSize());
    EXPECT_EQ(a.GetSize(), sa.GetSize());
    EXPECT_EQ(a.GetSize(), sb.GetSize());
    std::vector<Pair> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(Pair{static_cast<long>(a[i]), static_cast<long>(b[i]), static_cast<long>(sa[i]),
                           static_cast<long>(sb[i])});
    return out;
}

std::vector<Pair> Sorted(std::vector<Pair> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The node IDs of a cell's chain, in chain order.
std::vector<long> Chain(const BoundaryPointGrid& grid, long nRow, long nColumn)
{
    std::vector<long> ids;
    for (const BoundaryPoint* p = grid.GetCell(nRow, nColumn); p; p = p->pNext)
        ids.push_back(p->nNodeID);
    return ids;
}

// The pairs by comparing chains point by point in the documented order:
// cells in index order, neighbours in the fixed order (or row by row within
// the reach when the tolerance is wider than a cell), chain order.
std::vector<Pair> ChainByChain(const BoundaryPointGrid& grid, long nReachRows = 1, long nReachColumns = 1)
{
    static const int kOrder[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {0, 0}};
    std::vector<std::pair<long, long>> offsets;
    if (nReachRows == 1 && nReachColumns == 1) {
        for (const auto& d : kOrder)
            offsets.emplace_back(d[0], d[1]);
    } else {
        for (long dr = -nReachRows; dr <= nReachRows; ++dr)
            for (long dc = -nReachColumns; dc <= nReachColumns; ++dc)
                offsets.emplace_back(dr, dc);
    }
    std::vector<Pair> out;
    for (long r = 0; r < grid.Rows(); ++r)
        for (long c = 0; c < grid.Columns(); ++c) {
            const BoundaryPoint* pA = grid.GetCell(r, c);
            if (!pA)
                continue;
            for (const auto& d : offsets)
                for (const BoundaryPoint* p = pA; p; p = p->pNext)
                    for (const BoundaryPoint* q = grid.GetCell(r + d.first, c + d.second); q; q = q->pNext)
                        if (p->nSheet != q->nSheet && CTvOperator::EQ(p->pnt, q->pnt, grid.Tolerance()))
                            out.push_back(Pair{p->nNodeID, q->nNodeID, p->nSheet, q->nSheet});
        }
    return out;
}

// A node ID as test sheets store it.
long IDOf(long sheet, long k) { return 100 * (sheet + 1) + k; }

}  // namespace

// ---------------------------------------------------------------------------
// Sizing and placing
// ---------------------------------------------------------------------------
TEST(BoundaryPointGrid, RowsAndColumnsAreTheIntegerSquareRootOfThePointsCappedAtTenThousandCells)
{
    const struct {
        long nPoints;
        long nSide;
    } cases[] = {{1, 1}, {3, 1}, {4, 2}, {50, 7}, {99, 9}, {100, 10}, {9999, 99}, {10000, 100}, {1000000, 100},
                 {2000000000L, 100}};
    for (const auto& c : cases) {
        BoundaryPointGrid grid;
        ASSERT_TRUE(grid.Size(CRect2D(0, 10, 10, 0), c.nPoints, 0.5)) << c.nPoints;
        EXPECT_EQ(grid.Rows(), c.nSide) << c.nPoints;
        EXPECT_EQ(grid.Columns(), c.nSide) << c.nPoints;
        EXPECT_DOUBLE_EQ(grid.Tolerance(), 0.5);
        for (long r = 0; r < c.nSide; ++r)
            EXPECT_EQ(grid.GetCell(r, 0), nullptr);
    }
}

TEST(BoundaryPointGrid, SizeFailsWithoutPointsOrArea)
{
    const struct {
        CRect2D rc;
        long nPoints;
    } cases[] = {{CRect2D(0, 10, 10, 0), 0}, {CRect2D(0, 10, 10, 0), -5}, {CRect2D(0, 0, 10, 0), 50},
                 {CRect2D(3, 10, 3, 0), 50}, {CRect2D(0, 0, 10, 10), 50}, {CRect2D(), 50}};
    for (const auto& c : cases) {
        BoundaryPointGrid grid;
        EXPECT_FALSE(grid.Size(c.rc, c.nPoints, 1.0));
        EXPECT_EQ(grid.Rows(), -1);
        EXPECT_EQ(grid.Columns(), -1);
        EXPECT_EQ(grid.GetCell(0, 0), nullptr);
        grid.Insert(CPoint2D(1, 1), 0, 1);  // no cells: dropped
        EXPECT_TRUE(Pairs(grid).empty());
    }
}

TEST(BoundaryPointGrid, PointsGoToTheirCellsRowsCountingDownFromTheTopEdgesClamped)
{
    // 50 points over 70 × 35: 7 × 7 cells of 10 × 5.
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Size(CRect2D(0, 35, 70, 0), 50, 0.1));
    const struct {
        double x, y;
        long row, column;
    } cases[] = {
        {0, 35, 0, 0},      // top-left corner
        {15, 34, 0, 1},     //
        {25, 29.5, 1, 2},   //
        {70, 0, 6, 6},      // bottom-right corner: the last row and column
        {70, 20, 3, 6},     // right edge: the last column
        {35, 0, 6, 3},      // bottom edge: the last row
        {80, -4, 6, 6},     // beyond the bounds: clamped
        {-3, 50, 0, 0},     //
        {69.999, 0.001, 6, 6},
    };
    long id = 1;
    for (const auto& c : cases) {
        grid.Insert(CPoint2D(c.x, c.y), 0, id);
        const std::vector<long> chain = Chain(grid, c.row, c.column);
        EXPECT_TRUE(!chain.empty() && chain.back() == id) << c.x << ", " << c.y;
        ++id;
    }
    // Points appended in order: the corner cell holds them as inserted.
    EXPECT_EQ(Chain(grid, 6, 6), (std::vector<long>{4, 7, 9}));
    EXPECT_EQ(Chain(grid, 0, 0), (std::vector<long>{1, 8}));
    EXPECT_EQ(grid.GetCell(7, 0), nullptr);
    EXPECT_EQ(grid.GetCell(0, 7), nullptr);
    EXPECT_EQ(grid.GetCell(-1, 0), nullptr);
    EXPECT_EQ(grid.GetCell(3, 3), nullptr);
}

TEST(BoundaryPointGrid, PointsWithoutAPlaceAreDropped)
{
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Size(CRect2D(0, 10, 10, 0), 4, 0.1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    grid.Insert(CPoint2D(nan, 1), 0, 1);
    grid.Insert(CPoint2D(1, inf), 1, 2);
    for (long r = 0; r < 2; ++r)
        for (long c = 0; c < 2; ++c)
            EXPECT_EQ(grid.GetCell(r, c), nullptr);
    // A grid over bounds too narrow for a cell takes no point either.
    BoundaryPointGrid narrow;
    ASSERT_TRUE(narrow.Size(CRect2D(0, 5e-10, 1, 0), 100, 0.1));
    narrow.Insert(CPoint2D(0.5, 0), 0, 1);
    EXPECT_EQ(narrow.GetCell(9, 5), nullptr);
}

// ---------------------------------------------------------------------------
// Pairs
// ---------------------------------------------------------------------------
TEST(BoundaryPointGrid, CoincidentPointsOfTwoSheetsArePairedBothWaysThoseOfOneSheetNever)
{
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Size(CRect2D(0, 10, 10, 0), 9, 0.01));
    grid.Insert(CPoint2D(5, 5), 0, 1);
    grid.Insert(CPoint2D(5, 5), 0, 2);      // same sheet, same place
    grid.Insert(CPoint2D(5.005, 5), 1, 7);  // other sheet, within the tolerance
    grid.Insert(CPoint2D(5.02, 5), 2, 9);   // other sheet, beyond it
    grid.Insert(CPoint2D(1, 1), 3, 4);      // alone
    const std::vector<Pair> pairs = Pairs(grid);
    EXPECT_EQ(pairs, (std::vector<Pair>{{1, 7, 0, 1}, {2, 7, 0, 1}, {7, 1, 1, 0}, {7, 2, 1, 0}}));
}

TEST(BoundaryPointGrid, PointsInNeighbouringCellsWithinTheToleranceArePaired)
{
    // 3 × 3 cells of 1 × 1 over (0, 0) - (3, 3); the tolerance 0.1.
    const struct {
        CPoint2D p, q;
        bool bPaired;
    } cases[] = {
        {CPoint2D(0.98, 1.5), CPoint2D(1.03, 1.5), true},    // across a column edge
        {CPoint2D(1.5, 2.02), CPoint2D(1.5, 1.96), true},    // across a row edge
        {CPoint2D(0.97, 1.97), CPoint2D(1.02, 2.03), true},  // across a corner
        {CPoint2D(2.97, 0.03), CPoint2D(3.0, 0.0), true},    // the corner cell, one point on the edge
        {CPoint2D(0.95, 1.5), CPoint2D(1.06, 1.5), false},   // across an edge, too far
        {CPoint2D(0.93, 1.93), CPoint2D(1.0, 2.0), true},    // distance 0.099
        {CPoint2D(0.92, 1.92), CPoint2D(1.0, 2.0), false},   // each coordinate within, the distance not
    };
    for (const auto& c : cases) {
        BoundaryPointGrid grid;
        ASSERT_TRUE(grid.Size(CRect2D(0, 3, 3, 0), 9, 0.1));
        grid.Insert(c.p, 0, 1);
        grid.Insert(c.q, 1, 2);
        const std::vector<Pair> expected =
            c.bPaired ? std::vector<Pair>{{1, 2, 0, 1}, {2, 1, 1, 0}} : std::vector<Pair>{};
        EXPECT_EQ(Sorted(Pairs(grid)), expected) << c.p.x << ", " << c.p.y << " - " << c.q.x << ", " << c.q.y;
    }
}

TEST(BoundaryPointGrid, PairsComeCellByCellNeighboursInTheFixedOrderPointsInChainOrder)
{
    // Four sheets meet at (1, 2), each point in another cell of a 3 × 3 grid:
    // P0 (1, 0), P1 (1, 1), P2 (0, 0), P3 (0, 1) as (row, column).
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Size(CRect2D(0, 3, 3, 0), 9, 0.1));
    grid.Insert(CPoint2D(0.99, 1.99), 0, 10);
    grid.Insert(CPoint2D(1.01, 1.99), 1, 11);
    grid.Insert(CPoint2D(0.99, 2.01), 2, 12);
    grid.Insert(CPoint2D(1.01, 2.01), 3, 13);
    const std::vector<Pair> expected = {
        // cell (0, 0): neighbours (0, +1), (+1, +1), (+1, 0)
        {12, 13, 2, 3}, {12, 11, 2, 1}, {12, 10, 2, 0},
        // cell (0, 1): (+1, 0), (+1, -1), (0, -1)
        {13, 11, 3, 1}, {13, 10, 3, 0}, {13, 12, 3, 2},
        // cell (1, 0): (-1, 0), (-1, +1), (0, +1)
        {10, 12, 0, 2}, {10, 13, 0, 3}, {10, 11, 0, 1},
        // cell (1, 1): (-1, -1), (-1, 0), (0, -1)
        {11, 12, 1, 2}, {11, 13, 1, 3}, {11, 10, 1, 0}};
    EXPECT_EQ(Pairs(grid), expected);

    // Within one cell: the cell's points in chain order, each with the
    // points in chain order, whatever their places.
    BoundaryPointGrid one;
    ASSERT_TRUE(one.Size(CRect2D(0, 1, 1, 0), 3, 0.1));
    one.Insert(CPoint2D(0.53, 0.5), 0, 1);
    one.Insert(CPoint2D(0.47, 0.5), 0, 2);
    one.Insert(CPoint2D(0.50, 0.5), 1, 3);
    one.Insert(CPoint2D(0.49, 0.5), 1, 4);
    EXPECT_EQ(Pairs(one), (std::vector<Pair>{{1, 3, 0, 1},
                                             {1, 4, 0, 1},
                                             {2, 3, 0, 1},
                                             {2, 4, 0, 1},
                                             {3, 1, 1, 0},
                                             {3, 2, 1, 0},
                                             {4, 1, 1, 0},
                                             {4, 2, 1, 0}}));
}

TEST(BoundaryPointGrid, AToleranceWiderThanACellReachesTheCellsBeyond)
{
    // 10 × 10 cells of 1 × 1; the tolerance 2.5 spans three cells.
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Size(CRect2D(0, 10, 10, 0), 100, 2.5));
    grid.Insert(CPoint2D(0.5, 9.5), 0, 1);
    grid.Insert(CPoint2D(2.9, 9.5), 1, 2);  // two cells to the right, 2.4 away
    grid.Insert(CPoint2D(0.5, 6.9), 2, 3);  // two cells down, 2.6 away
    EXPECT_EQ(Pairs(grid), (std::vector<Pair>{{1, 2, 0, 1}, {2, 1, 1, 0}}));
    EXPECT_EQ(Pairs(grid), ChainByChain(grid, 3, 3));
}

TEST(BoundaryPointGrid, PairsAreThoseOfComparingTheChainsPointByPoint)
{
    // Random points on a lattice (so that many coincide), of sheets of
    // overlapping extents, with tolerances below and above the lattice step
    // and the cell size (nReach: how many cells away a pair can lie).
    const struct {
        long nPoints;
        double dStep;
        double dTolerance;
        long nReach;
    } cases[] = {{2000, 0.25, 0.0, 1},  {2000, 0.25, 0.1, 1}, {2000, 0.05, 0.12, 1}, {3000, 0.5, 0.01, 1},
                 {2000, 0.25, 0.3, 2},  {500, 0.25, 0.6, 2},  {400, 1.0, 1.2, 3}};
    for (const auto& c : cases) {
        std::mt19937 rng(static_cast<unsigned>(c.nPoints) + static_cast<unsigned>(c.dTolerance * 100));
        std::uniform_int_distribution<int> lattice(0, static_cast<int>(10.0 / c.dStep));
        std::uniform_int_distribution<int> sheet(0, 5);
        std::uniform_real_distribution<double> jitter(-0.004, 0.004);
        BoundaryPointGrid grid;
        ASSERT_TRUE(grid.Size(CRect2D(0, 10, 10, 0), c.nPoints, c.dTolerance));
        for (long i = 0; i < c.nPoints; ++i) {
            double x = lattice(rng) * c.dStep;
            double y = lattice(rng) * c.dStep;
            if (c.dTolerance > 0) {
                x += jitter(rng);
                y += jitter(rng);
            }
            grid.Insert(CPoint2D(x, y), sheet(rng), i + 1);
        }
        const std::vector<Pair> pairs = Pairs(grid);
        EXPECT_FALSE(pairs.empty());
        EXPECT_EQ(pairs, ChainByChain(grid, c.nReach, c.nReach)) << c.nPoints << " " << c.dTolerance;
        // Every pair is reported from both points.
        std::vector<Pair> mirrored;
        for (const Pair& p : pairs)
            mirrored.push_back(Pair{p.idB, p.idA, p.sheetB, p.sheetA});
        EXPECT_EQ(Sorted(mirrored), Sorted(pairs));
    }
}

TEST(BoundaryPointGrid, FindPairsAppendsToTheOutputs)
{
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Size(CRect2D(0, 10, 10, 0), 4, 0.1));
    grid.Insert(CPoint2D(5, 5), 0, 1);
    grid.Insert(CPoint2D(5, 5), 1, 2);
    CDWordArray a, b, sa, sb;
    a.Add(99);
    b.Add(98);
    sa.Add(97);
    sb.Add(96);
    grid.FindPairs(a, b, sa, sb);
    ASSERT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[0], 99u);
    EXPECT_EQ(a[1], 1u);
    EXPECT_EQ(b[2], 1u);
    EXPECT_EQ(sb[1], 1u);
    EXPECT_EQ(sa[2], 1u);
    // Sizing again empties the grid.
    ASSERT_TRUE(grid.Size(CRect2D(0, 10, 10, 0), 4, 0.1));
    EXPECT_TRUE(Pairs(grid).empty());
}

// ---------------------------------------------------------------------------
// Building from sheets
// ---------------------------------------------------------------------------
namespace {

// A sheet of a 2 × 2 layout of 10 × 10 sheets: a grid of 3 × 3 nodes 5
// apart with its lower-left corner at (10 column, 10 row); node k (0..8,
// row by row from the bottom) has the ID IDOf(sheet, k). Arcs along rows
// and columns.
NetSpec LayoutSheet(long sheet, long column, long row)
{
    NetSpec spec;
    for (long k = 0; k < 9; ++k)
        spec.AddNode(IDOf(sheet, k), 10.0 * column + 5.0 * (k % 3), 10.0 * row + 5.0 * (k / 3));
    for (long r = 0; r < 3; ++r)
        for (long c = 0; c < 2; ++c)
            spec.AddArc(IDOf(sheet, 3 * r + c), IDOf(sheet, 3 * r + c + 1), 1, 1);
    for (long r = 0; r < 2; ++r)
        for (long c = 0; c < 3; ++c)
            spec.AddArc(IDOf(sheet, 3 * r + c), IDOf(sheet, 3 * r + c + 3), 1, 1);
    return spec;
}

CArray<CDatasetVector*, CDatasetVector*> SheetArray(const std::vector<CDatasetVector*>& v)
{
    CArray<CDatasetVector*, CDatasetVector*> a;
    for (CDatasetVector* p : v)
        a.Add(p);
    return a;
}

// The pairs the 2 × 2 layout must give: every node on a shared edge with
// each node of the other sheets at its place.
std::vector<Pair> LayoutPairs(const std::vector<std::pair<long, long>>& placement)
{
    std::vector<std::tuple<double, double, long, long>> nodes;  // x, y, sheet, id
    for (size_t s = 0; s < placement.size(); ++s)
        for (long k = 0; k < 9; ++k)
            nodes.emplace_back(10.0 * placement[s].first + 5.0 * (k % 3), 10.0 * placement[s].second + 5.0 * (k / 3),
                               static_cast<long>(s), IDOf(static_cast<long>(s), k));
    std::vector<Pair> out;
    for (const auto& p : nodes)
        for (const auto& q : nodes)
            if (std::get<2>(p) != std::get<2>(q) && std::get<0>(p) == std::get<0>(q) &&
                std::get<1>(p) == std::get<1>(q))
                out.push_back(Pair{std::get<3>(p), std::get<3>(q), std::get<2>(p), std::get<2>(q)});
    return Sorted(out);
}

const std::vector<std::pair<long, long>> kLayout = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

std::vector<NetSpec> LayoutSpecs()
{
    std::vector<NetSpec> specs;
    for (size_t s = 0; s < kLayout.size(); ++s)
        specs.push_back(LayoutSheet(static_cast<long>(s), kLayout[s].first, kLayout[s].second));
    return specs;
}

}  // namespace

TEST(BoundaryPointGridBuild, TenSheetsOfFiftyNodesGiveSevenBySevenCells)
{
    // Ten sheets of five nodes each, side by side along x.
    std::vector<NetSpec> specs;
    for (long s = 0; s < 10; ++s) {
        NetSpec spec;
        for (long k = 0; k < 5; ++k)
            spec.AddNode(IDOf(s, k), 10.0 * s + 2.5 * k, (k % 2) * 4.0);
        for (long k = 0; k + 1 < 5; ++k)
            spec.AddArc(IDOf(s, k), IDOf(s, k + 1), 1, 1);
        specs.push_back(spec);
    }
    TestSheets sheets(specs);
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
    EXPECT_EQ(grid.Rows(), 7);
    EXPECT_EQ(grid.Columns(), 7);
    long nPoints = 0;
    for (long r = 0; r < 7; ++r)
        for (long c = 0; c < 7; ++c)
            nPoints += static_cast<long>(Chain(grid, r, c).size());
    EXPECT_EQ(nPoints, 50);
    // Node 4 of a sheet lies on node 0 of the next.
    std::vector<Pair> expected;
    for (long s = 0; s + 1 < 10; ++s) {
        expected.push_back(Pair{IDOf(s, 4), IDOf(s + 1, 0), s, s + 1});
        expected.push_back(Pair{IDOf(s + 1, 0), IDOf(s, 4), s + 1, s});
    }
    EXPECT_EQ(Sorted(Pairs(grid)), Sorted(expected));
}

TEST(BoundaryPointGridBuild, CoincidentBoundaryNodesOfNeighbouringSheetsArePartners)
{
    std::vector<NetSpec> specs = LayoutSpecs();
    // A second node of sheet 0 on its corner (10, 10): coincident nodes of
    // one sheet are not paired with each other, each pairs with the others.
    specs[0].AddNode(IDOf(0, 9), 10.0, 10.0);
    specs[0].AddArc(IDOf(0, 9), IDOf(0, 4), 1, 1);
    TestSheets sheets(specs);
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
    EXPECT_EQ(grid.Rows(), 6);  // 37 nodes
    std::vector<Pair> expected = LayoutPairs(kLayout);
    for (long s = 1; s < 4; ++s) {
        const long k = s == 1 ? 6 : (s == 2 ? 2 : 0);  // the node of sheet s at (10, 10)
        expected.push_back(Pair{IDOf(0, 9), IDOf(s, k), 0, s});
        expected.push_back(Pair{IDOf(s, k), IDOf(0, 9), s, 0});
    }
    const std::vector<Pair> pairs = Pairs(grid);
    EXPECT_EQ(Sorted(pairs), Sorted(expected));
    for (const Pair& p : pairs)
        EXPECT_NE(p.sheetA, p.sheetB);
    // Every node read keeps its ID and sheet.
    EXPECT_EQ(pairs, ChainByChain(grid));
}

TEST(BoundaryPointGridBuild, TheToleranceIsTheGreatestFuzzyToleranceZeroReset)
{
    TestSheets sheets(LayoutSpecs());
    CDatasetVector* s0 = sheets.sheets[0];
    CDatasetVector* s1 = sheets.sheets[1];
    for (CDatasetVector* s : sheets.sheets)
        s->SetToleranceFuzzy(1e-6);
    // Sheet 1 has no tolerances at all: it gets the defaults before its
    // tolerance is taken.
    s1->EmptyTolerance();
    ASSERT_EQ(s1->GetToleranceFuzzy(), 0.0);
    s0->SetToleranceFuzzy(0.003);
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
    EXPECT_GT(s1->GetToleranceFuzzy(), 0.0);
    EXPECT_GT(s1->GetToleranceNodeSnap(), 0.0);
    EXPECT_DOUBLE_EQ(grid.Tolerance(), std::max(0.003, s1->GetToleranceFuzzy()));
    // A sheet whose tolerance is not 0 keeps it.
    EXPECT_DOUBLE_EQ(s0->GetToleranceFuzzy(), 0.003);
    EXPECT_DOUBLE_EQ(sheets.sheets[2]->GetToleranceFuzzy(), 1e-6);

    // The reset one the greatest: the grid takes it.
    s0->SetToleranceFuzzy(1e-9);
    s1->SetToleranceFuzzy(0.0);
    BoundaryPointGrid again;
    ASSERT_TRUE(again.Build(SheetArray(sheets.sheets), "TvNodeID"));
    EXPECT_GT(s1->GetToleranceFuzzy(), 1e-6);
    EXPECT_DOUBLE_EQ(again.Tolerance(), s1->GetToleranceFuzzy());
    EXPECT_DOUBLE_EQ(s0->GetToleranceFuzzy(), 1e-9);
}

TEST(BoundaryPointGridBuild, NodesWithinTheToleranceArePairedThoseBeyondNot)
{
    std::vector<NetSpec> specs = LayoutSpecs();
    // Sheet 1's node at (10, 5) moved 0.002 right.
    for (NetNode& n : specs[1].nodes)
        if (n.x == 10.0 && n.y == 5.0)
            n.x = 10.002;
    TestSheets sheets(specs);
    for (CDatasetVector* s : sheets.sheets)
        s->SetToleranceFuzzy(0.001);
    const std::vector<Pair> exact = LayoutPairs(kLayout);
    const Pair moved{IDOf(0, 5), IDOf(1, 3), 0, 1};
    const Pair movedBack{IDOf(1, 3), IDOf(0, 5), 1, 0};
    {
        BoundaryPointGrid grid;
        ASSERT_TRUE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
        std::vector<Pair> expected;
        for (const Pair& p : exact)
            if (!(p == moved) && !(p == movedBack))
                expected.push_back(p);
        EXPECT_EQ(Sorted(Pairs(grid)), expected);
    }
    sheets.sheets[3]->SetToleranceFuzzy(0.0025);
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
    EXPECT_DOUBLE_EQ(grid.Tolerance(), 0.0025);
    EXPECT_EQ(Sorted(Pairs(grid)), exact);
}

TEST(BoundaryPointGridBuild, ClosedNodeDatasetsAreOpenedAndClosedAgain)
{
    TestSheets sheets(LayoutSpecs());
    CDatasetVector* nodes = sheets.sheets[2]->GetNodeDataset();
    nodes->Close();
    ASSERT_FALSE(nodes->IsOpen());
    BoundaryPointGrid grid;
    ASSERT_TRUE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
    EXPECT_FALSE(nodes->IsOpen());
    EXPECT_TRUE(sheets.sheets[1]->GetNodeDataset()->IsOpen());
    EXPECT_EQ(Sorted(Pairs(grid)), LayoutPairs(kLayout));
}

TEST(BoundaryPointGridBuild, FailsForSheetsItCannotRead)
{
    TestEngine engine;  // a point dataset and a network
    {
        BoundaryPointGrid grid;
        EXPECT_FALSE(grid.Build(SheetArray({}), "TvNodeID"));
        EXPECT_FALSE(grid.Build(SheetArray({engine.network, engine.points}), "TvNodeID"));
        EXPECT_FALSE(grid.Build(SheetArray({engine.network, nullptr}), "TvNodeID"));
        // The engine's network lies on the x axis: its bounds have no area.
        EXPECT_FALSE(grid.Build(SheetArray({engine.network}), "TvNodeID"));
    }
    {
        // A sheet without nodes next to sheets without area.
        NetSpec empty;
        TestSheets sheets({empty});
        BoundaryPointGrid grid;
        EXPECT_FALSE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
    }
    {
        TestSheets sheets(LayoutSpecs());
        BoundaryPointGrid grid;
        FailOperation(*sheets.Source(), "Query", 1);
        EXPECT_FALSE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
        ClearFailures(*sheets.Source());
        CDatasetVector* nodes = sheets.sheets[3]->GetNodeDataset();
        nodes->Close();
        FailOperation(*sheets.Source(), "OpenDataset", -1);
        EXPECT_FALSE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
        ClearFailures(*sheets.Source());
        EXPECT_TRUE(grid.Build(SheetArray(sheets.sheets), "TvNodeID"));
        EXPECT_EQ(Sorted(Pairs(grid)), LayoutPairs(kLayout));
    }
}
