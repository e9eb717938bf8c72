// The view mapping for drawing: fitting map bounds into logical bounds,
// mapping points and rectangles, rounding and limits.
#include "tvgeom/TvDrawParamaters.h"
#include "tvproj/TvPJCoordSys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Logical bounds as a context in the geographic map mode gives them for a
// w × h bitmap: y up, top above bottom.
CRect GeoLogical(int w, int h) { return CRect(0, h, w, 0); }

TEST(DrawParamaters, ViewEntireFitsAndCentres)
{
    const struct {
        const char* what;
        CRect logical;
        CRect2D map;
        long margin;
        double scale;
        CRect mapped;  // the map bounds in logical units
    } rows[] = {
        {"same aspect", GeoLogical(200, 100), CRect2D(1000, 2050, 1100, 2000), 0, 2.0, CRect(0, 100, 200, 0)},
        {"tall map in a wide view", GeoLogical(200, 100), CRect2D(0, 10, 10, 0), 0, 10.0, CRect(50, 100, 150, 0)},
        {"wide map in a tall view", GeoLogical(10, 40), CRect2D(-5, 1, 15, -1), 0, 0.5, CRect(0, 21, 10, 20)},
        {"zero width takes the height", GeoLogical(100, 50), CRect2D(3, 10, 3, 0), 0, 5.0, CRect(50, 50, 50, 0)},
        {"zero height takes the width", GeoLogical(100, 50), CRect2D(0, 7, 20, 7), 0, 5.0, CRect(0, 25, 100, 25)},
        {"margin", GeoLogical(100, 100), CRect2D(0, 40, 40, 0), 10, 2.0, CRect(10, 90, 90, 10)},
        {"margin without room counts as 0", GeoLogical(100, 100), CRect2D(0, 50, 50, 0), 60, 2.0,
         CRect(0, 100, 100, 0)},
    };
    for (const auto& r : rows) {
        CTvDrawParamaters p;
        p.ChangeLogicalBounds(r.logical);
        p.SetMapBounds(r.map);
        ASSERT_TRUE(p.ViewEntire(r.margin)) << r.what;
        EXPECT_DOUBLE_EQ(r.scale, p.GetScale()) << r.what;
        CRect got;
        p.MapToLogical(r.map, got);
        EXPECT_EQ(r.mapped, got) << r.what << ": " << got.left << " " << got.top << " " << got.right << " "
                                 << got.bottom;
    }
}

TEST(DrawParamaters, ViewEntireRefusesWhatCannotBeFitted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        CRect logical;
        CRect2D map;
    } rows[] = {
        {"a point", GeoLogical(10, 10), CRect2D(5, 5, 5, 5)},
        {"empty logical bounds", CRect(0, 0, 0, 10), CRect2D(0, 1, 1, 0)},
        {"no logical bounds", CRect(), CRect2D(0, 1, 1, 0)},
        {"not a number", GeoLogical(10, 10), CRect2D(0, nan, 1, 0)},
        {"infinite", GeoLogical(10, 10), CRect2D(0, 1, std::numeric_limits<double>::infinity(), 0)},
    };
    for (const auto& r : rows) {
        CTvDrawParamaters p;
        p.ChangeLogicalBounds(r.logical);
        p.SetMapBounds(r.map);
        EXPECT_FALSE(p.ViewEntire(0)) << r.what;
        EXPECT_EQ(0.0, p.GetScale()) << r.what;
        EXPECT_TRUE(p.GetViewBounds().IsRectEmpty()) << r.what;
    }
}

TEST(DrawParamaters, ViewBoundsFollowTheLogicalBounds)
{
    CTvDrawParamaters p;
    p.ChangeLogicalBounds(GeoLogical(200, 100));
    p.SetMapBounds(CRect2D(0, 10, 10, 0));
    ASSERT_TRUE(p.ViewEntire(0));
    CRect2D v = p.GetViewBounds();
    EXPECT_DOUBLE_EQ(-5, v.left);
    EXPECT_DOUBLE_EQ(10, v.top);
    EXPECT_DOUBLE_EQ(15, v.right);
    EXPECT_DOUBLE_EQ(0, v.bottom);
    // The scale and centre stay when the logical bounds change.
    p.ChangeLogicalBounds(GeoLogical(400, 100));
    EXPECT_DOUBLE_EQ(10.0, p.GetScale());
    v = p.GetViewBounds();
    EXPECT_DOUBLE_EQ(-15, v.left);
    EXPECT_DOUBLE_EQ(25, v.right);
    EXPECT_DOUBLE_EQ(10, v.top);
    // Logical to map is the inverse of map to logical on whole units.
    POINT lp{300, 20};
    CPoint2D mp;
    p.LogicalToMap(lp, mp);
    POINT back;
    p.MapToLogical(mp, back);
    EXPECT_EQ(300, back.x);
    EXPECT_EQ(20, back.y);
}

TEST(DrawParamaters, PointsRoundHalfAwayFromZeroAndStayInRange)
{
    CTvDrawParamaters p;
    p.ChangeLogicalBounds(CRect(-10, 10, 10, -10));  // centre (0, 0)
    ASSERT_TRUE(p.SetView(CPoint2D(0, 0), 1.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double x, y;
        int lx, ly;
    } rows[] = {
        {0.5, -0.5, 1, -1},
        {0.49, -2.5, 0, -3},
        {-1.5, 1.5, -2, 2},
        {1e300, -1e300, 1 << 26, -(1 << 26)},
        {nan, 3.0, 0, 3},
    };
    for (const auto& r : rows) {
        POINT lp;
        p.MapToLogical(CPoint2D(r.x, r.y), lp);
        EXPECT_EQ(r.lx, lp.x) << r.x;
        EXPECT_EQ(r.ly, lp.y) << r.y;
        // The run form maps alike.
        CPoint2D one(r.x, r.y);
        POINT lr;
        p.MapToLogical(&one, &lr, 1);
        EXPECT_EQ(lp.x, lr.x);
        EXPECT_EQ(lp.y, lr.y);
    }
    EXPECT_FALSE(p.SetView(CPoint2D(0, 0), 0.0));
    EXPECT_FALSE(p.SetView(CPoint2D(0, 0), -1.0));
    EXPECT_FALSE(p.SetView(CPoint2D(nan, 0), 1.0));
    EXPECT_DOUBLE_EQ(1.0, p.GetScale());
}

TEST(DrawParamaters, OriginAngleAndCoordinateSystems)
{
    CTvDrawParamaters p;
    EXPECT_EQ(0.0, p.GetAngle());
    EXPECT_FALSE(p.IsIgnoreCoordSys());
    EXPECT_FALSE(p.IsDeviceUnits());
    EXPECT_EQ(nullptr, p.GetPJCoordSysSrc());
    EXPECT_EQ(nullptr, p.GetPJCoordSysDes());
    EXPECT_EQ(nullptr, p.GetPJTranslator());
    // The origin is the lower-left corner of the logical bounds, however
    // they are given.
    p.ChangeLogicalBounds(CRect(10, 300, 410, 20));
    EXPECT_EQ(CPoint(10, 20), p.GetOrigin());
    p.ChangeLogicalBounds(CRect(410, 20, 10, 300));
    EXPECT_EQ(CPoint(10, 20), p.GetOrigin());
    p.SetAngle(-30.5);
    EXPECT_EQ(-30.5, p.GetAngle());
    p.SetIgnoreCoordSys(7);
    EXPECT_EQ(TRUE, p.IsIgnoreCoordSys());
    p.SetDeviceUnits(1);
    EXPECT_EQ(TRUE, p.IsDeviceUnits());
    // Copies share the borrowed systems.
    CTvPJCoordSys src;
    p.SetPJCoordSys(&src, nullptr);
    const CTvDrawParamaters q = p;
    EXPECT_EQ(&src, q.GetPJCoordSysSrc());
    EXPECT_EQ(-30.5, q.GetAngle());
}

}  // namespace
