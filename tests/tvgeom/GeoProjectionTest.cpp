// Projection of geometries through the coordinate systems and translators
// of tvproj. Whatever a system does to a point, a geometry must do the same
// to each of its points; these tests need the tvproj library to link.
#include "GeomTestUtil.h"
#include "tvproj/TvPJCoordSys.h"
#include "tvproj/TvPJTranslator.h"

#include <functional>

using geomtest::Line;
using geomtest::LineM;
using geomtest::Region;

namespace {

using Convert = std::function<BOOL(CPoint2D*, long)>;

// The geometry's points after the conversion must be the converted points;
// after a refused conversion, the points it had.
template <class G>
void ExpectPointsConverted(const G& original, const Convert& convert, const std::function<BOOL(G&)>& project)
{
    // Only x and y are taken over, so the geometry's point type need not be CPoint2D.
    std::vector<CPoint2D> want;
    for (long i = 0; i < original.GetPointCount(); ++i)
        want.emplace_back(original.GetPoints()[i].x, original.GetPoints()[i].y);
    // The direct conversion decides what is expected, so the check holds whether the system
    // accepts the points or refuses them.
    const BOOL ok = convert(want.data(), static_cast<long>(want.size()));
    // Works on a copy, so that original still has the old coordinates to compare with after a
    // refusal.
    G g = original;
    // A failed ASSERT leaves only this helper; the calling test goes on with its next conversion.
    ASSERT_EQ(ok, project(g));
    if (!ok) {
        for (long i = 0; i < original.GetPointCount(); ++i) {
            EXPECT_EQ(original.GetPoints()[i].x, g.GetPoints()[i].x);
            EXPECT_EQ(original.GetPoints()[i].y, g.GetPoints()[i].y);
        }
        return;
    }
    ASSERT_EQ(original.GetPointCount(), g.GetPointCount());
    for (long i = 0; i < g.GetPointCount(); ++i) {
        EXPECT_DOUBLE_EQ(want[static_cast<size_t>(i)].x, g.GetPoints()[i].x);
        EXPECT_DOUBLE_EQ(want[static_cast<size_t>(i)].y, g.GetPoints()[i].y);
    }
}

}  // namespace

TEST(GeoProjection, ForwardAndInverseFollowTheSystem)
{
    CTvPJCoordSys cs;
    const CGeoLine line = Line("MULTILINESTRING ((100 30, 101 31), (102 30, 103 29))");
    // The geometry type is named because it cannot be deduced from a lambda passed as a
    // std::function.
    ExpectPointsConverted<CGeoLine>(
        line, [&](CPoint2D* p, long n) { return cs.Forward(p, n); }, [&](CGeoLine& g) { return g.PJForward(&cs); });
    ExpectPointsConverted<CGeoLine>(
        line, [&](CPoint2D* p, long n) { return cs.Inverse(p, n); }, [&](CGeoLine& g) { return g.PJInverse(&cs); });
    const CGeoRegion region = Region("POLYGON ((100 30, 101 30, 101 31, 100 30))");
    ExpectPointsConverted<CGeoRegion>(
        region, [&](CPoint2D* p, long n) { return cs.Forward(p, n); },
        [&](CGeoRegion& g) { return g.PJForward(&cs); });
}

TEST(GeoProjection, TranslatorConvertsBothWays)
{
    CTvPJTranslator translator;
    const CGeoRegion region = Region("POLYGON ((100 30, 101 30, 101 31, 100 30))");
    // The same flag goes to the translator and to the geometry, so a geometry that ignored it
    // would fail wherever the two directions differ.
    for (int inverse : {0, 1}) {
        ExpectPointsConverted<CGeoRegion>(
            region, [&](CPoint2D* p, long n) { return translator.Convert(p, n, inverse); },
            [&](CGeoRegion& g) { return g.PJConvert(&translator, inverse); });
    }
}

TEST(GeoProjection, MeasuredLinesKeepTheirMeasures)
{
    CTvPJCoordSys cs;
    // N stands for a point without a measure, which is stored in z as TV_NO_MEASURE.
    CGeoLineM l = LineM("LINESTRING M (100 30 5, 101 31 N)");
    CPoint2D want[2] = {{100, 30}, {101, 31}};
    const BOOL ok = cs.Forward(want, 2);
    ASSERT_EQ(ok, l.PJForward(&cs));
    if (ok) {
        EXPECT_DOUBLE_EQ(want[1].x, l.GetPoints()[1].x);
        EXPECT_DOUBLE_EQ(want[1].y, l.GetPoints()[1].y);
    }
    // Checked outside the condition above: the measures must survive a refused projection as well
    // as a successful one.
    EXPECT_DOUBLE_EQ(5.0, l.GetPoints()[0].z);
    EXPECT_DOUBLE_EQ(TV_NO_MEASURE, l.GetPoints()[1].z);
}

TEST(GeoProjection, PointsAndTextsMoveTheirAnchors)
{
    CTvPJCoordSys cs;
    // The expected anchor is converted directly as an array of one point. The point and the text
    // start from the same position, so both must give this return value and, on success, this
    // position.
    CPoint2D want(116.4, 39.9);
    const BOOL ok = cs.Forward(&want, 1);
    CGeoPoint p(CPoint2D(116.4, 39.9));
    ASSERT_EQ(ok, p.PJForward(&cs));
    CGeoText t;
    ASSERT_TRUE(t.MakeText(CPoint2D(116.4, 39.9), "北京", 0, 0.01, 0, "黑体", 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(ok, t.PJForward(&cs));
    if (ok) {
        EXPECT_EQ(want, p.GetPoint2D());
        EXPECT_EQ(want, t.GetAnchorPoint());
    }
}
