/*
 * Pins down how a grid index numbers cells and how queries turn into those numbers. Points and
 * rectangles go in and come out as expected IDs, IDs are turned back into bounds, and queries
 * become either ID lists or SQL text. The tables hold literal numbers, so a change of numbering
 * fails here even if the index stays consistent with itself. The closing random test ties the two
 * sides together: the ID given to an object must be found by both query forms.
 */
#include "vector/TvGridIndex.h"
#include "support/TvTestArrays.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using tvtest::ToVector;

namespace {

// Origin cell (0, 0)-(10, 10): CRect2D takes left, top, right, bottom.
const CRect2D kOrigin(0, 10, 10, 0);

CTvGridIndex Grid()
{
    return CTvGridIndex(kOrigin);
}

// Evaluates a TvGridID condition as BuildSQL writes it for one ID value:
// terms " TvGridID = n " and " TvGridID BETWEEN a AND b " joined by OR.
bool Selects(const CString& sql, long id)
{
    // One matching term is enough because the terms are joined by OR alone; a condition containing
    // AND between terms would be misjudged here.
    std::string s(static_cast<const char*>(sql));
    size_t at = 0;
    while ((at = s.find("TvGridID", at)) != std::string::npos) {
        at += 8;
        long a = 0, b = 0;
        // BETWEEN is tried first and must yield both numbers. For " = 5 " the scan stops at the
        // literal text and returns 0, so the equality form is tried next.
        if (std::sscanf(s.c_str() + at, " BETWEEN %ld AND %ld", &a, &b) == 2) {
            if (id >= a && id <= b)
                return true;
        } else if (std::sscanf(s.c_str() + at, " = %ld", &a) == 1) {
            if (id == a)
                return true;
        } else {
            ADD_FAILURE() << "unreadable term in " << s;
        }
    }
    return false;
}

}  // namespace

TEST(TvGridIndex, CellIDsOfPoints)
{
    struct Case {
        const char* name;
        double x, y;
        long id;
    };
    // A level-0 ID is (row + 16383) * 32768 + (column + 16383), so the origin cell is 16383 *
    // 32768 + 16383 = 536854527. One column further adds 1 and one row further adds 32768. At the
    // tested edges a point on a column boundary goes to the outer column, while one on a row
    // boundary goes to the lower row.
    const Case cases[] = {
        {"centre cell", 5, 5, 536854527},
        {"column 1", 15, 5, 536854528},
        {"row 1", 5, 15, 536887295},
        {"column boundary right of centre: column 1", 10, 5, 536854528},
        {"column boundary left of centre: column -1", 0, 5, 536854526},
        {"row boundary above centre: row 0", 5, 10, 536854527},
        {"row boundary below centre: row -1", 5, 0, 536821759},
        {"last valid row", 5, 163825, 1073659903},
        {"row 16383 is outside", 5, 163835, -1},
        {"column -16383 is outside", -163835, 5, -1},
        {"far outside", 1e300, 5, -1},
    };
    CTvGridIndex grid = Grid();
    for (const Case& c : cases)
        EXPECT_EQ(c.id, grid.GetGridID(CPoint2D(c.x, c.y))) << c.name;
}

// An object gets a level-0 cell if it fits one, otherwise the level-1 block of 3 x 3 cells that
// holds it, otherwise -1. The edge allowance is 10 / 1048575, about 0.0000095: overshooting by
// half of it keeps the cell, by twice of it moves the object up to the block.
TEST(TvGridIndex, CellIDsOfObjectRectangles)
{
    const double tiny = 10.0 / 1048575 / 2;  // half the edge allowance
    struct Case {
        const char* name;
        CRect2D rc;
        long id;
    };
    // Level-1 IDs add 1 << 30 and use the offset 5461: 1073741824 + 5461 * 32768 + 5461 =
    // 1252693333. Block (0, 0) covers rows and columns -1 to 1, so cells 1 and 2 are neighbours
    // yet belong to blocks 0 and 1.
    const Case cases[] = {
        {"inside the centre cell", CRect2D(1, 9, 9, 1), 536854527},
        {"the centre cell itself", CRect2D(0, 10, 10, 0), 536854527},
        {"crossing by less than the allowance", CRect2D(1, 9, 10 + tiny, 1), 536854527},
        {"crossing by more: the level-1 block", CRect2D(1, 9, 10 + 4 * tiny, 1), 1252693333},
        {"two cells in block (0, 0)", CRect2D(2, 8, 12, 2), 1252693333},
        {"all nine cells of block (0, 0)", CRect2D(-9, 19, 19, -9), 1252693333},
        {"cells 1 and 2 lie in two blocks", CRect2D(12, 8, 22, 2), -1},
        {"block (1, 1)", CRect2D(21, 41, 38, 29), 1252693333 + 32768 + 1},
        {"block (-1, -1)", CRect2D(-38, -21, -21, -38), 1252693333 - 32768 - 1},
        // Level-0 rows -2..1 and columns -2..1: four rows and columns reach
        // outside every block.
        {"4 x 4 cells", CRect2D(-15, 15, 15, -15), -1},
        {"block row 5460", CRect2D(2, 163808, 8, 163792), 1431606613},
        {"block row 5461 is outside", CRect2D(2, 163838, 8, 163822), -1},
        {"larger than a block", CRect2D(-100, 100, 100, -100), -1},
    };
    CTvGridIndex grid = Grid();
    for (const Case& c : cases)
        EXPECT_EQ(c.id, grid.GetGridID(c.rc)) << c.name;
}

TEST(TvGridIndex, EmptyOriginCell)
{
    CTvGridIndex grid;
    // Recognisable values, to show that a refused GetOrgRect leaves its argument untouched.
    CRect2D rc(1, 2, 3, 4);
    EXPECT_FALSE(grid.GetOrgRect(rc));
    EXPECT_EQ(CRect2D(1, 2, 3, 4), rc);
    EXPECT_EQ(-1, grid.GetGridID(CPoint2D(5, 5)));
    EXPECT_EQ(-1, grid.GetGridID(CRect2D(1, 9, 9, 1)));
    // With no origin cell the condition is one that is false for every row, not an empty string,
    // which stands for no condition at all.
    EXPECT_EQ(CString(" (1=0) "), grid.BuildSQL(CRect2D(1, 9, 9, 1), 0));
    EXPECT_EQ(CString(" (1=0) "), grid.BuildSQL(CRect2D(1, 9, 9, 1), 1));
    CArray<long, long> ids;
    EXPECT_TRUE(grid.GetInterSectGridId(CRect2D(1, 9, 9, 1), ids));
    EXPECT_EQ(std::vector<long>{-1}, ToVector(ids));

    CTvGridIndex flat(CRect2D(0, 0, 10, 0));  // taken without a test
    EXPECT_FALSE(flat.GetOrgRect(rc));
    EXPECT_EQ(-1, flat.GetGridID(CPoint2D(5, 0)));
}

TEST(TvGridIndex, SetOrgRectRefusesEmptyRectangles)
{
    CTvGridIndex grid = Grid();
    EXPECT_FALSE(grid.SetOrgRect(CRect2D(0, 0, 10, 0)));
    EXPECT_FALSE(grid.SetOrgRect(CRect2D()));
    EXPECT_FALSE(grid.SetOrgRect(CRect2D(10, 0, 0, 10)));
    CRect2D rc;
    EXPECT_TRUE(grid.GetOrgRect(rc));
    EXPECT_EQ(kOrigin, rc);

    EXPECT_TRUE(grid.SetOrgRect(CRect2D(100, 120, 120, 100)));
    // IDs are relative to the origin cell: (110, 110) is the middle of the new one and gets the
    // number (5, 5) had before. IDs computed under another origin therefore denote other places.
    EXPECT_EQ(536854527, grid.GetGridID(CPoint2D(110, 110)));

    CTvGridIndex copy(grid), assigned;
    assigned = grid;
    EXPECT_TRUE(copy.GetOrgRect(rc));
    EXPECT_EQ(CRect2D(100, 120, 120, 100), rc);
    EXPECT_TRUE(assigned.GetOrgRect(rc));
    EXPECT_EQ(CRect2D(100, 120, 120, 100), rc);
}

TEST(TvGridIndex, BoundsOfCells)
{
    struct Case {
        const char* name;
        long id;
        BOOL ok;
        CRect2D rc;
    };
    // The refused IDs each break one limit: the level, a row or column offset outside its range,
    // or the width. The last one equals the origin cell's ID in its low 32 bits, so cutting it to
    // 32 bits would wrongly accept it.
    const Case cases[] = {
        {"level 0 (0, 0)", 536854527, TRUE, CRect2D(0, 10, 10, 0)},
        {"level 0 row 1", 536887295, TRUE, CRect2D(0, 20, 10, 10)},
        {"level 0 (-1, -1)", 536821758, TRUE, CRect2D(-10, 0, 0, -10)},
        {"level 1 (0, 0): widened origin", 1252693333, TRUE, CRect2D(-10, 20, 20, -10)},
        {"level 1 (1, -1)", 1252693333 + 32768 - 1, TRUE, CRect2D(-40, 50, -10, 20)},
        {"-1", -1, FALSE, CRect2D()},
        {"level 2", 2L << 30, FALSE, CRect2D()},
        {"level 0 row 16383", 32766L * 32768 + 16383, FALSE, CRect2D()},
        {"level 0 column offset 0", 16383L * 32768, FALSE, CRect2D()},
        {"level 1 row 5461", (1L << 30) + 10922L * 32768 + 5461, FALSE, CRect2D()},
        {"beyond 32 bits", (1L << 32) + 536854527, FALSE, CRect2D()},
    };
    CTvGridIndex grid = Grid();
    for (const Case& c : cases) {
        CRect2D rc;
        EXPECT_EQ(c.ok, grid.GetBoundsByGridID(c.id, rc)) << c.name;
        // For a refused ID the rectangle is not checked; the empty one in the table is a filler.
        if (c.ok) {
            EXPECT_EQ(c.rc, rc) << c.name;
        }
    }
}

TEST(TvGridIndex, CellsMetByAQuery)
{
    CTvGridIndex grid = Grid();
    CArray<long, long> ids;
    ids.Add(7);  // appended to, not cleared
    EXPECT_TRUE(grid.GetInterSectGridId(CRect2D(2, 18, 18, 2), ids));
    // Column 0 bottom to top, then column 1; then the level-1 block; then -1.
    EXPECT_EQ((std::vector<long>{7, 536854527, 536887295, 536854528, 536887296, 1252693333, -1}), ToVector(ids));

    // A query reaching outside the grid lists its outside cells as -1.
    ids.RemoveAll();
    EXPECT_TRUE(grid.GetInterSectGridId(CRect2D(2, 163835, 8, 163825), ids));
    // The three -1 entries are level-0 row 16383, block row 5461, and the closing entry that
    // stands for objects without a cell.
    EXPECT_EQ((std::vector<long>{1073659903, -1, -1, -1}), ToVector(ids));

    // Queries over too many cells are refused whole.
    ids.RemoveAll();
    ids.Add(7);
    // About 20000 by 20000 cells, all within the grid's range, so it is the count that causes the
    // refusal. The 7 shows that nothing is appended before that decision.
    EXPECT_FALSE(grid.GetInterSectGridId(CRect2D(-1e5, 1e5, 1e5, -1e5), ids));
    EXPECT_EQ(std::vector<long>{7}, ToVector(ids));
    EXPECT_FALSE(grid.GetInterSectGridId(CRect2D(-1e300, 1e300, 1e300, -1e300), ids));
}

TEST(TvGridIndex, BuildSQLCases)
{
    struct Case {
        const char* name;
        CRect2D query;
        int level;
        const char* sql;
    };
    // Neighbouring columns have consecutive IDs, so each row becomes one BETWEEN, or an equality
    // when it is one column wide. The limit is 20 level-0 cells: 5 x 4 is written out, 7 x 3 is
    // not. Texts are compared whole, so the double spaces around OR count.
    const Case cases[] = {
        {"inside the centre cell", CRect2D(2, 8, 8, 2), 0, " ( TvGridID = 536854527 ) "},
        {"inside the centre cell, both levels", CRect2D(2, 8, 8, 2), 1,
         " ( TvGridID = 536854527  OR  TvGridID = 1252693333  OR  TvGridID = -1 ) "},
        {"two rows of three columns", CRect2D(2, 18, 28, 2), 0,
         " ( TvGridID BETWEEN 536854527 AND 536854529  OR  TvGridID BETWEEN 536887295 AND 536887297 ) "},
        {"two rows of three columns, both levels", CRect2D(2, 18, 28, 2), 1,
         " ( TvGridID BETWEEN 536854527 AND 536854529  OR  TvGridID BETWEEN 536887295 AND 536887297  OR "
         " TvGridID BETWEEN 1252693333 AND 1252693334  OR  TvGridID = -1 ) "},
        {"20 cells", CRect2D(2, 38, 48, 2), 0,
         " ( TvGridID BETWEEN 536854527 AND 536854531  OR  TvGridID BETWEEN 536887295 AND 536887299  OR "
         " TvGridID BETWEEN 536920063 AND 536920067  OR  TvGridID BETWEEN 536952831 AND 536952835 ) "},
        {"21 cells: no condition", CRect2D(2, 28, 68, 2), 0, ""},
        {"21 cells, both levels: no condition", CRect2D(2, 28, 68, 2), 1, ""},
        {"outside cells written as -1", CRect2D(2, 163835, 8, 163825), 0,
         " ( TvGridID = 1073659903  OR  TvGridID = -1 ) "},
        {"not a number: no condition", CRect2D(0, 1, std::nan(""), 0), 0, ""},
    };
    CTvGridIndex grid = Grid();
    for (const Case& c : cases)
        EXPECT_EQ(CString(c.sql), grid.BuildSQL(c.query, c.level)) << c.name;
}

TEST(TvGridIndex, ThinQueryOnABlockEdgeGivesValidSQL)
{
    // Thinner than the level-1 edge allowance but not the level-0 one, lying
    // on y = 20, the edge between block rows 0 and 1: it meets level-0 rows 1
    // and 2 and no level-1 cell, and the level-1 term is left out.
    CTvGridIndex grid = Grid();
    // Twice the level-0 allowance of 10 / 1048575, about 0.000019 on either side of the edge.
    const double e = 2 * 10 * 9.536752259018191e-07;
    EXPECT_EQ(CString(" ( TvGridID = 536887295  OR  TvGridID = 536920063  OR  TvGridID = -1 ) "),
              grid.BuildSQL(CRect2D(2, 20 + e, 8, 20 - e), 1));
}

// Every object that gets a cell is selected by every query that overlaps it
// clearly (by more than the edge allowance), whether the query lists cells or
// writes SQL.
TEST(TvGridIndex, EveryQueryFindsTheObjectsItMeets)
{
    CTvGridIndex grid = Grid();
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(-60, 60);
    std::uniform_real_distribution<double> size(0.01, 35);
    std::uniform_real_distribution<double> unit(0, 1);
    int placed[2] = {0, 0};
    for (int n = 0; n < 20000; ++n) {
        double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
        CRect2D obj(x, y + h, x + w, y);
        long id = grid.GetGridID(obj);
        // Must come before the count below, since -1 >> 30 is no valid index; for real IDs the
        // shift gives the level, 0 or 1.
        if (id == -1)
            continue;
        ++placed[id >> 30];

        // A query that shares a piece of the object.
        double ix = obj.left + unit(rng) * obj.Width() * 0.9;
        double iy = obj.bottom + unit(rng) * obj.Height() * 0.9;
        double iw = obj.Width() * 0.05 + unit(rng) * 10;
        double ih = obj.Height() * 0.05 + unit(rng) * 10;
        CRect2D query(ix, iy + ih, ix + iw, iy);

        CArray<long, long> cells;
        ASSERT_TRUE(grid.GetInterSectGridId(query, cells));
        bool listed = false;
        for (long c : cells)
            listed = listed || c == id;
        ASSERT_TRUE(listed) << "object " << x << "," << y << " " << w << "x" << h << " id " << id;

        CString sql = grid.BuildSQL(query, 1);
        // An empty text restricts nothing, so it cannot miss the object.
        if (!sql.IsEmpty()) {
            ASSERT_TRUE(Selects(sql, id)) << static_cast<const char*>(sql) << " misses " << id;
        }
    }
    // Guards against an empty success: if GetGridID returned -1 for everything, the loop would
    // check nothing and still pass.
    EXPECT_GT(placed[0], 100);
    EXPECT_GT(placed[1], 100);
}
