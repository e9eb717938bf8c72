/*
 * Checks writing a region as a GML polygon and reading it back. Writing is compared with exact
 * text; reading is checked through point counts, areas and coordinates, over GML 2 and GML 3
 * forms. A successful read replaces the region's rings, and a refused one must leave the region as
 * it was. Numbers have to survive the trip whatever the locale, and repeated trips must settle on
 * one text.
 */
#include "GeomTestUtil.h"

#include <clocale>
#include <cmath>

using geomtest::Region;
using geomtest::SameArea;

TEST(GeoRegionGml, WritesOnePolygonWithOuterAndInnerBoundaries)
{
    const CGeoRegion r = Region("POLYGON ((0 0, 10 0, 10 10, 0 0), (2 1, 8 1, 8 7, 2 1))");
    EXPECT_EQ(CString("<gml:Polygon>"
                      "<gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 10,0 10,10 0,0"
                      "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs>"
                      "<gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>2,1 8,1 8,7 2,1"
                      "</gml:coordinates></gml:LinearRing></gml:innerBoundaryIs>"
                      "</gml:Polygon>"),
              r.ToGML());
    // A region without rings still writes the polygon element, so the text stays readable as an
    // empty region.
    EXPECT_EQ(CString("<gml:Polygon></gml:Polygon>"), CGeoRegion().ToGML());
}

TEST(GeoRegionGml, NumbersRoundTripExactlyInAnyLocale)
{
    // 0.1 and 1/3 have no exact binary form and come back equal only if enough digits are written,
    // up to 17 for a double. The small and the huge value bring in exponents.
    const CPoint2D pts[3] = {{0.1, 1.0 / 3}, {123456789.125, -2.5e-7}, {-0.0, 1e300}};
    CGeoRegion r;
    ASSERT_TRUE(r.MakePolygon(pts, 3));
    // A locale with a decimal comma must not leak into the text.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because the text setlocale returns may be overwritten by the next call
    // to it.
    const std::string keep = old ? old : "C";
    // If this locale is not installed, the call changes nothing and the round trip runs in the
    // locale already set.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const CString gml = r.ToGML();
    CGeoRegion back;
    const BOOL ok = back.FromGML(gml);
    // Restored before the first ASSERT: a failing ASSERT returns at once and would leave the
    // decimal comma to the tests that follow.
    std::setlocale(LC_NUMERIC, keep.c_str());
    ASSERT_TRUE(ok) << gml.GetString();
    // Compared with r's own count rather than with 3, since the ring was handed over without a
    // closing point.
    ASSERT_EQ(r.GetPointCount(), back.GetPointCount());
    for (long i = 0; i < r.GetPointCount(); ++i) {
        EXPECT_EQ(r.GetPoints()[i].x, back.GetPoints()[i].x);
        EXPECT_EQ(r.GetPoints()[i].y, back.GetPoints()[i].y);
    }
}

TEST(GeoRegionGml, ReadsBackEveryRingAsAPart)
{
    const CGeoRegion r = Region("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 7 5, 7 7, 5 7, 5 5)))");
    CGeoRegion back;
    // Reading replaces the shape but not the ID, which is still 8 afterwards.
    back.SetID(8);
    ASSERT_TRUE(back.FromGML(r.ToGML()));
    EXPECT_EQ(2, back.GetSubCount());
    EXPECT_EQ(8, back.GetID());
    EXPECT_TRUE(SameArea(back, "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 7 5, 7 7, 5 7, 5 5)))"));

    // A polygon without any ring is valid text: the call succeeds and clears the two parts read
    // before.
    ASSERT_TRUE(back.FromGML("<gml:Polygon/>"));
    EXPECT_TRUE(back.IsEmpty());
}

TEST(GeoRegionGml, ReadsOtherForms)
{
    struct Case {
        const char* gml;
        double area;
    } cases[] = {
        // Whitespace, an XML declaration, comments and attributes.
        {"<?xml version=\"1.0\"?>\n<gml:Polygon srsName=\"x\">\n <!-- c -->\n <gml:outerBoundaryIs>\n"
         "  <gml:LinearRing><gml:coordinates decimal=\".\" cs=\",\" ts=\" \">\n 0,0  4,0\t4,4 0,4 0,0\n"
         "  </gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
         16.0},
        // Other separators, and an open ring that is closed on reading.
        {"<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates cs=\" \" ts=\";\">"
         "0 0;4 0;4 4</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
         8.0},
        // GML 3 with a position list and an interior ring.
        {"<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 10 0 10 10 0 10 0 0</gml:posList>"
         "</gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing><gml:posList>2 2 4 2 4 4 2 4 2 2"
         "</gml:posList></gml:LinearRing></gml:interior></gml:Polygon>",
         96.0},
        // GML 3 with one position per point, three values each.
        {"<gml:Polygon><gml:exterior><gml:LinearRing><gml:pos>0 0 5</gml:pos><gml:pos>2 0 5</gml:pos>"
         "<gml:pos>2 2 5</gml:pos><gml:pos>0 0 5</gml:pos></gml:LinearRing></gml:exterior></gml:Polygon>",
         2.0},
        // Another prefix, or none.
        {"<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates></LinearRing>"
         "</outerBoundaryIs></Polygon>",
         0.5},
    };
    // The area shows that the rings were read in their roles: in the third case the outer square
    // gives 100 and the interior ring takes away 4, hence 96.
    for (const Case& c : cases) {
        CGeoRegion r;
        ASSERT_TRUE(r.FromGML(c.gml)) << c.gml;
        EXPECT_NEAR(c.area, r.GetArea(), 1e-12) << c.gml;
    }
}

TEST(GeoRegionGml, BrokenTextIsRefusedWithoutChange)
{
    // Apart from wrong elements and text that breaks off, there are rings of too few points, a
    // position list with an odd number of values, and a decimal sign that is also the default
    // separator within a coordinate pair. 1e999 is written as a number but overflows a double, so
    // it is refused like inf.
    const char* bad[] = {
        "",
        "<gml:LineString/>",
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 1,0 1,1 0,0",
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 1,x 1,1 0,0"
        "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 1,0"
        "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates decimal=\",\">0,0 1,0 1,1"
        "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
        "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1</gml:posList>"
        "</gml:LinearRing></gml:exterior></gml:Polygon>",
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing/></gml:outerBoundaryIs></gml:Polygon>",
        "<gml:Polygon><!-- never closed ",
        "<gml:Polygon><gml:outerBoundaryIs",
        // Numbers that are no coordinates.
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 nan,0 1,1 0,0"
        "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 1,inf 1,1 0,0"
        "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
        "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 -infinity 1 0 0</gml:posList>"
        "</gml:LinearRing></gml:exterior></gml:Polygon>",
        "<gml:Polygon><gml:exterior><gml:LinearRing><gml:pos>0 0</gml:pos><gml:pos>1 0</gml:pos>"
        "<gml:pos>1 NAN</gml:pos></gml:LinearRing></gml:exterior></gml:Polygon>",
        "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 1e999,0 1,1 0,0"
        "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
    };
    const CGeoRegion original = Region("POLYGON ((0 0, 3 0, 3 3, 0 0))");
    for (const char* text : bad) {
        // A fresh copy for each text, so that one case cannot hide or cause a failure in the next.
        CGeoRegion r = original;
        EXPECT_FALSE(r.FromGML(text)) << text;
        EXPECT_EQ(original.GetPointCount(), r.GetPointCount()) << text;
    }
}

TEST(GeoRegionGml, RoundTripsAreStable)
{
    // An open ring gets its closing point once; writing and reading again
    // changes nothing more.
    const CPoint2D pts[4] = {{0, 0}, {4, 0}, {4, 3}, {0.5, 2.25}};
    CGeoRegion r;
    ASSERT_TRUE(r.MakePolygon(pts, 4));
    CString gml = r.ToGML();
    for (int pass = 0; pass < 3; ++pass) {
        CGeoRegion back;
        ASSERT_TRUE(back.FromGML(gml));
        // The four points given plus the closing one; a count of 6 in a later pass would mean the
        // ring was closed again.
        EXPECT_EQ(5, back.GetPointCount());
        EXPECT_EQ(gml, back.ToGML());
        // The next pass reads the text just written, so a small drift would add up and show.
        gml = back.ToGML();
    }
    // A region that holds a NaN point writes text that is refused whole.
    const CPoint2D odd[3] = {{0, 0}, {std::nan(""), 1}, {1, 1}};
    CGeoRegion bad;
    // MakePolygon takes the NaN and ToGML writes it out, so it is the reader that has to stop it.
    ASSERT_TRUE(bad.MakePolygon(odd, 3));
    CGeoRegion keep = r;
    EXPECT_FALSE(keep.FromGML(bad.ToGML()));
    EXPECT_EQ(r.ToGML(), keep.ToGML());
}
