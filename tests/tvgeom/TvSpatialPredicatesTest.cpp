/*
 * Checks the pairwise predicates of CTvSpatialOperators on small figures whose answers can be
 * worked out by hand. The parameterised test builds two geometries from WKT with Make, runs the
 * whole kPredicates table on them and compares each answer with one digit of the pair's expected
 * string. Table order and digit order are therefore one contract: inserting or moving a predicate
 * means editing every string in the same place. The separate tests below add operands that the
 * pair table lacks, such as null pointers, empty regions, compounds, curves and texts.
 */
#include "GeomTestUtil.h"

#include <memory>

using geomtest::Line;
using geomtest::Region;

namespace {

using Predicate = BOOL (*)(const CElemGeometry*, const CElemGeometry*);

// Keeps the name beside the pointer so that a failed expectation inside the loops can say which
// predicate answered wrongly.
struct Named {
    const char* name;
    Predicate fn;
};

// The order of the columns of the expectations below.
const Named kPredicates[] = {
    {"IsExtentOverlap", &CTvSpatialOperators::IsExtentOverlap},
    {"IsCommonPoint", &CTvSpatialOperators::IsCommonPoint},
    {"IsLineCross", &CTvSpatialOperators::IsLineCross},
    {"IsCommonLine", &CTvSpatialOperators::IsCommonLine},
    {"IsCommonPointOrLineCross", &CTvSpatialOperators::IsCommonPointOrLineCross},
    {"IsEdgeTouchOrAreaIntersect", &CTvSpatialOperators::IsEdgeTouchOrAreaIntersect},
    {"IsAreaIntersect", &CTvSpatialOperators::IsAreaIntersect},
    {"IsAreaIntersectNoEdgeTouch", &CTvSpatialOperators::IsAreaIntersectNoEdgeTouch},
    {"IsContainedBy", &CTvSpatialOperators::IsContainedBy},
    {"IsContaining", &CTvSpatialOperators::IsContaining},
    {"IsContainedByNoEdgeTouch", &CTvSpatialOperators::IsContainedByNoEdgeTouch},
    {"IsContainingNoEdgeTouch", &CTvSpatialOperators::IsContainingNoEdgeTouch},
    {"IsPointInPolygon", &CTvSpatialOperators::IsPointInPolygon},
    {"IsCentroidInPolygon", &CTvSpatialOperators::IsCentroidInPolygon},
    {"IsIdentical", &CTvSpatialOperators::IsIdentical},
    {"IsTangent", &CTvSpatialOperators::IsTangent},
    {"IsOverlap", &CTvSpatialOperators::IsOverlap},
    {"IsDisjoint", &CTvSpatialOperators::IsDisjoint},
    {"IsTouch", &CTvSpatialOperators::IsTouch},
    {"IsContainOrIsOverlap", &CTvSpatialOperators::IsContainOrIsOverlap},
    {"IsTouchNoIsCross", &CTvSpatialOperators::IsTouchNoIsCross},
    {"IsCommonLineOrIsOverlap", &CTvSpatialOperators::IsCommonLineOrIsOverlap},
    {"IsEdgeTouch", &CTvSpatialOperators::IsEdgeTouch},
    {"IsContain", &CTvSpatialOperators::IsContain},
};

// The 10 by 10 square that most pairs are placed against. Their coordinates are chosen relative to
// it, so resizing or moving it invalidates the expected digits.
const char* kA = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";

// Builds the geometry class that matches the WKT type and hands ownership to the caller. Whatever
// is neither a point nor a line falls through to the region branch, so a further WKT type needs
// its own branch before the last return.
std::unique_ptr<CElemGeometry> Make(const std::string& wkt)
{
    // This parse serves to pick the class and to supply the point's coordinates; Line and Region
    // are given the text again.
    const geomtest::Parsed p = geomtest::Parse(wkt);
    if (p.type == "POINT")
        return std::make_unique<CGeoPoint>(p.parts[0][0].ToPoint2D());
    if (p.type == "LINESTRING" || p.type == "MULTILINESTRING")
        return std::make_unique<CGeoLine>(Line(wkt));
    return std::make_unique<CGeoRegion>(Region(wkt));
}

// One pair of operands with its answers. The order of a and b matters: swapping the operands of
// Containing gives ContainedBy, where the digits of IsContaining and IsContainedBy change places
// and IsContain drops to 0.
struct PairCase {
    // Becomes part of the generated test name, so it has to be unique in the list and made of
    // characters GoogleTest accepts there.
    const char* name;
    const char* a;
    const char* b;
    // One digit per predicate, in the order of kPredicates.
    const char* expected;
};

class Predicates : public ::testing::TestWithParam<PairCase> {};

// Example: in CornerTouch the digits at places 1, 2, 3, 5, 16 and 19 are set, so IsExtentOverlap,
// IsCommonPoint, IsLineCross, IsCommonPointOrLineCross, IsTangent and IsTouch must answer true and
// the other 18 false.
TEST_P(Predicates, AnswerAsTheirDefinitions)
{
    const PairCase& c = GetParam();
    const auto a = Make(c.a), b = Make(c.b);
    // Stops here on a length mismatch, since a string that is too short would otherwise be indexed
    // past its end in the loop.
    ASSERT_EQ(std::size(kPredicates), std::string(c.expected).size());
    for (size_t i = 0; i < std::size(kPredicates); ++i) {
        const BOOL want = c.expected[i] == '1';
        // want is exactly 0 or 1 and the comparison is by value, so a predicate that returned some
        // other nonzero number for true would fail.
        EXPECT_EQ(want, kPredicates[i].fn(a.get(), b.get())) << kPredicates[i].name;
    }
}

//                                          ExtentOverlap ... Contain
INSTANTIATE_TEST_SUITE_P(
    Pairs, Predicates,
    ::testing::Values(
        PairCase{"Equal", kA, kA, "110111101100011010010111"},
        PairCase{"Disjoint", kA, "POLYGON ((20 20, 30 20, 30 30, 20 30, 20 20))", "000000000000000001000000"},
        PairCase{"CornerTouch", kA, "POLYGON ((10 10, 20 10, 20 20, 10 20, 10 10))", "111010000000000100100000"},
        PairCase{"EdgeTouch", kA, "POLYGON ((10 0, 20 0, 20 10, 10 10, 10 0))", "110111000000000000101110"},
        PairCase{"EdgeTouchAlongAPart", kA, "POLYGON ((10 2, 20 2, 20 8, 10 8, 10 2))", "110111000000000000101110"},
        PairCase{"FillingAHole", "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (3 3, 7 3, 7 7, 3 7, 3 3))",
                 "POLYGON ((3 3, 7 3, 7 7, 3 7, 3 3))", "110111000000010000101110"},
        PairCase{"Overlapping", kA, "POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))", "111011110000010010010100"},
        PairCase{"Containing", kA, "POLYGON ((2 2, 8 2, 8 8, 2 8, 2 2))", "110011110101010010010101"},
        PairCase{"ContainedBy", "POLYGON ((2 2, 8 2, 8 8, 2 8, 2 2))", kA, "110011111010010010010100"},
        PairCase{"ContainedAlongAnEdge", "POLYGON ((0 2, 5 2, 5 8, 0 8, 0 2))", kA, "110111101000010010010110"},
        PairCase{"LineCrossing", "LINESTRING (-5 5, 15 5)", kA, "111011110000010000000000"},
        PairCase{"LineInside", "LINESTRING (2 2, 8 8)", kA, "110011111010010000000000"},
        PairCase{"LineAlongEdge", "LINESTRING (2 0, 8 0)", kA, "110111000000010000101110"},
        PairCase{"LineTouchingFromOutside", "LINESTRING (10 5, 15 5)", kA, "110010000000000100100000"},
        PairCase{"PointInside", "POINT (5 5)", kA, "110011111010110000000000"},
        PairCase{"PointOnEdge", "POINT (10 5)", kA, "111011000000110100100000"},
        PairCase{"PointOutside", "POINT (15 5)", kA, "000000000000000001000000"},
        PairCase{"LinesCrossing", "LINESTRING (0 0, 10 10)", "LINESTRING (0 10, 10 0)", "111011110000000000000000"},
        PairCase{"LinesOverlapping", "LINESTRING (0 0, 10 0)", "LINESTRING (5 0, 15 0)",
                 "110111100000000010010110"}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

}  // namespace

// False here means "no answer" rather than "the relation does not hold": IsDisjoint also returns
// false, so it cannot be used as the plain negation of the other predicates.
TEST(TvSpatialPredicates, NullOrEmptyOperandsAnswerFalse)
{
    const CGeoRegion a = Region(kA);
    const CGeoRegion empty;
    for (const Named& p : kPredicates) {
        // Both positions are tried, because a predicate that checks one operand could still
        // stumble over the other.
        EXPECT_FALSE(p.fn(nullptr, &a)) << p.name;
        EXPECT_FALSE(p.fn(&a, nullptr)) << p.name;
        EXPECT_FALSE(p.fn(&a, &empty)) << p.name;
        EXPECT_FALSE(p.fn(&empty, &a)) << p.name;
    }
}

TEST(TvSpatialPredicates, ACompoundTakesPartByTheOutlineOfItsBounds)
{
    // Two points without any extent of their own, whose common bounds are the square from (2, 2)
    // to (8, 8).
    CGeoCompound c;
    c.AddCompound(new CGeoPoint(CPoint2D(2, 2)));
    c.AddCompound(new CGeoPoint(CPoint2D(8, 8)));
    const CGeoRegion a = Region(kA);
    EXPECT_TRUE(CTvSpatialOperators::IsContainedBy(&c, &a));
    // This does not need a filled box: the LineInside pair also has a 1 for IsAreaIntersect, so an
    // outline lying within the square is enough.
    EXPECT_TRUE(CTvSpatialOperators::IsAreaIntersect(&c, &a));
    // The outline of (2 2, 8 8) misses a region inside it.
    const CGeoRegion inner = Region("POLYGON ((4 4, 6 4, 6 6, 4 6, 4 4))");
    // A filled box would answer true, as the Containing pair does for IsCommonPoint. The false
    // result is what tells the outline from the area.
    EXPECT_FALSE(CTvSpatialOperators::IsCommonPoint(&c, &inner));
}

// IsOverlap separates the two kinds of curve: in the pairs above it is 0 for a line inside a
// region and 1 for a region inside a region. The circle must therefore count as an area and the
// arc as a line.
TEST(TvSpatialPredicates, CurvesTakePartAsTheirAreasAndLines)
{
    CGeoCircle circle;
    ASSERT_TRUE(circle.MakeCircle(CPoint2D(5, 5), 2));
    const CGeoRegion a = Region(kA);
    EXPECT_TRUE(CTvSpatialOperators::IsContainedBy(&circle, &a));
    EXPECT_TRUE(CTvSpatialOperators::IsOverlap(&circle, &a));
    CGeoArc arc;
    // A half turn, in radians, around a point on the square's right edge. One end lies outside and
    // the other inside, so the arc has to cross x = 10.
    ASSERT_TRUE(arc.MakeArc(CPoint2D(10, 5), 2, 0, 3.14159265358979323846));
    EXPECT_TRUE(CTvSpatialOperators::IsLineCross(&arc, &a));
    EXPECT_FALSE(CTvSpatialOperators::IsOverlap(&arc, &a));
}

// One anchor inside the square is enough while it is the only one. After a second anchor is added
// at (50, 50) the answer turns false, so an anchor outside is not outweighed by one inside.
TEST(TvSpatialPredicates, TextsTakePartByTheirAnchors)
{
    CGeoText text;
    ASSERT_TRUE(text.MakeText(CPoint2D(5, 5), "label", 0, 100, 0, "宋体", 0, 0, 0, 0, 0, 0, 0, 0));
    const CGeoRegion a = Region(kA);
    EXPECT_TRUE(CTvSpatialOperators::IsPointInPolygon(&text, &a)) << "its large box does not count";
    ASSERT_TRUE(text.AddSubText(CPoint2D(50, 50), "x"));
    EXPECT_FALSE(CTvSpatialOperators::IsPointInPolygon(&text, &a));
}

TEST(TvSpatialPredicates, RegionsWithHolesAndSeveralParts)
{
    const CGeoRegion holed = Region("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (3 3, 7 3, 7 7, 3 7, 3 3))");
    // Spans 4 to 6 within the hole from 3 to 7, so neither area nor boundary is shared although
    // the extents overlap. A predicate that looked only at the outer ring would report
    // containment.
    const CGeoRegion inHole = Region("POLYGON ((4 4, 6 4, 6 6, 4 6, 4 4))");
    EXPECT_TRUE(CTvSpatialOperators::IsDisjoint(&holed, &inHole));
    EXPECT_FALSE(CTvSpatialOperators::IsContaining(&holed, &inHole));
    EXPECT_TRUE(CTvSpatialOperators::IsExtentOverlap(&holed, &inHole));
    const CPoint2D p(5, 5);
    const CGeoPoint pt(p);
    EXPECT_FALSE(CTvSpatialOperators::IsPointInPolygon(&pt, &holed));

    const CGeoRegion parts = Region("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 6 5, 6 6, 5 6, 5 5)))");
    // Lies in the second square only, so a search that ended after the first part would miss it.
    // The operand order differs below: IsPointInPolygon takes the point first, IsContain the
    // container.
    const CGeoPoint second(CPoint2D(5.5, 5.5));
    EXPECT_TRUE(CTvSpatialOperators::IsPointInPolygon(&second, &parts));
    EXPECT_TRUE(CTvSpatialOperators::IsContain(&parts, &second));
}
