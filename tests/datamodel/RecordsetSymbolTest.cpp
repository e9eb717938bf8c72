// The recordset's geometries drawn as the strokes of a point symbol.
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"
#include "tvsymlib/tvsymlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

const double kPi = 3.14159265358979323846;

// A CAD dataset of the geometries given, and a recordset over it.
class SymbolOf : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds = engine->CreateDatasetVector("C", CElemDatasetInfo::CAD, 0, CRect2D(0, 0, 0, 0));
        ASSERT_NE(nullptr, ds);
    }
    // Leaves rs pointing at the released recordset. A test that calls this by hand must set rs to
    // null afterwards, or the framework's own call at the end would release the same recordset
    // twice.
    void TearDown() override
    {
        if (rs)
            ds->ReleaseRecordset(rs);
    }
    // Takes ownership of pGeo: the unique_ptr deletes it when the call ends, so a caller passes a
    // raw new object or release() and must not use the pointer again. Each call opens and closes a
    // recordset of its own, apart from rs.
    void Add(CElemGeometry* pGeo)
    {
        std::unique_ptr<CElemGeometry> owned(pGeo);
        CTvRecordset* r = ds->Query(CTvQueryDef());
        ASSERT_GT(r->AddNew(owned.get(), 0), 0);
        r->Update();
        ds->ReleaseRecordset(r);
    }
    void AddPoint(double x, double y) { Add(tvtest::MakePoint(x, y)); }
    // Converts every record; the result of the call.
    int Convert()
    {
        // Opened on the first call and kept for later ones. A test that adds records after
        // converting releases rs and sets it to null, so that the next call queries the dataset
        // again.
        if (!rs)
            rs = ds->Query(CTvQueryDef());
        return rs->ConvertToSymbol(symbol);
    }

    tvtest::TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* ds = nullptr;
    CTvRecordset* rs = nullptr;
    CTvSymbol symbol;
};

// 600 points that thinning at 1/255 of the square keeps: 20 rows of 30
// corners, each row a zigzag of 4 units on a 10-unit grid, run back and
// forth (290 by 194 units).
std::vector<CPoint2D> Serpentine()
{
    std::vector<CPoint2D> pts;
    for (int row = 0; row < 20; ++row)
        for (int k = 0; k < 30; ++k) {
            // Odd rows run from column 29 back to 0, so each row starts above the end of the one
            // before: row 0 ends at (290, 4) and row 1 starts at (290, 14).
            const int col = row % 2 ? 29 - k : k;
            // Odd columns are raised by 4. One 255th of the 290-unit square is about 1.14 units,
            // so the corners stand out too far to be thinned away.
            pts.emplace_back(10.0 * col, 10.0 * row + (col % 2 ? 4.0 : 0.0));
        }
    return pts;
}

void ExpectPoint(double x, double y, const CPoint2D& p)
{
    EXPECT_NEAR(x, p.x, 1e-9);
    EXPECT_NEAR(y, p.y, 1e-9);
}

}  // namespace

TEST_F(SymbolOf, BoundsAreCentredInTheSquare)
{
    // 10 wide, 2 high: y is centred, x fills the square.
    AddPoint(0, 0);
    AddPoint(10, 2);
    ASSERT_EQ(1, Convert());
    ASSERT_EQ(2, symbol.GetStrokeCount());
    const CTvSymStroke* s0 = symbol.GetStroke(0);
    EXPECT_EQ(CTvSymStroke::Point, s0->GetKind());
    // The side is 10 and the margin below is (10 - 2) / 2 = 4. The symbol's y runs downwards, so y
    // = 0 gives 1 - (0 + 4) / 10 = 0.6 and y = 2 gives 1 - (2 + 4) / 10 = 0.4.
    ExpectPoint(0, 0.6, s0->GetPoints()[0]);
    ExpectPoint(1, 0.4, symbol.GetStroke(1)->GetPoints()[0]);
    EXPECT_EQ(3, s0->GetValueCount());
    EXPECT_EQ(1, s0->GetValue(0));
    EXPECT_EQ(0, s0->GetValue(1));
}

TEST_F(SymbolOf, APointOrPointsOnOneSpotStandInTheCentre)
{
    // One point has bounds of no width or height, so there is no side to divide by; the expected
    // answer is the middle of the square.
    AddPoint(5, 5);
    ASSERT_EQ(1, Convert());
    ASSERT_EQ(1, symbol.GetStrokeCount());
    ExpectPoint(0.5, 0.5, symbol.GetStroke(0)->GetPoints()[0]);

    // A circle of no radius on the same spot: its box has no extent either.
    std::unique_ptr<CGeoCircle> c(new CGeoCircle);
    ASSERT_TRUE(c->MakeCircle(CPoint2D(5, 5), 1e-12));
    Add(c.release());
    ds->ReleaseRecordset(rs);
    rs = nullptr;
    symbol.RemoveAll();
    ASSERT_EQ(1, Convert());
    // Only finite coordinates are asked for, since dividing by a vanishing side would show as
    // infinity or NaN.
    for (long i = 0; i < symbol.GetStrokeCount(); ++i)
        for (long k = 0; k < symbol.GetStroke(i)->GetPointCount(); ++k) {
            const CPoint2D p = symbol.GetStroke(i)->GetPoints()[k];
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
}

TEST_F(SymbolOf, LongLinesAreCutIntoStrokesOf255Points)
{
    const std::vector<CPoint2D> pts = Serpentine();
    Add(tvtest::MakeLine(pts));
    ASSERT_EQ(1, Convert());
    ASSERT_EQ(3, symbol.GetStrokeCount());
    const long expected[3] = {255, 255, 90};
    for (long i = 0; i < 3; ++i) {
        const CTvSymStroke* s = symbol.GetStroke(i);
        EXPECT_EQ(CTvSymStroke::PolyLine, s->GetKind());
        EXPECT_EQ(expected[i], s->GetPointCount());
        EXPECT_EQ(0, s->GetValue(0));
        EXPECT_EQ(1, s->GetValue(1));
    }
    // Consecutive pieces share no point: the second begins at the 256th.
    // The square of side 290 reaches 48 below the line.
    ExpectPoint(pts[255].x / 290.0, 1.0 - (pts[255].y + 48.0) / 290.0, symbol.GetStroke(1)->GetPoints()[0]);
    // The margin is (290 - 194) / 2 = 48. The last point, (0, 190), has index 599 - 510 = 89 in
    // the third stroke and lands at y = 1 - 238 / 290, about 0.179.
    ExpectPoint(pts[599].x / 290.0, 1.0 - (pts[599].y + 48.0) / 290.0, symbol.GetStroke(2)->GetPoints()[89]);
}

TEST_F(SymbolOf, NoMoreThan255StrokesOfAnyKind)
{
    struct Case {
        const char* name;
        int kind;  // 0 points, 1 circles, 2 ellipses, 3 oblique ellipses, 4 a long line then circles
    };
    for (const Case& c : {Case{"points", 0}, Case{"circles", 1}, Case{"ellipses", 2}, Case{"oblique", 3},
                          Case{"line then circles", 4}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty dataset by running the fixture's steps by hand. The
        // recordset goes back before its dataset is deleted, and SetUp then creates "C" afresh.
        TearDown();
        rs = nullptr;
        engine->DeleteDataset("C");
        SetUp();
        symbol.RemoveAll();
        if (c.kind == 4)
            Add(tvtest::MakeLine(Serpentine()));
        // 300 records pass the limit by 45. In the last case the line already takes three strokes,
        // which count too, so only 252 circles fit.
        for (int i = 0; i < 300; ++i) {
            const CPoint2D o(i, i);
            if (c.kind == 0) {
                AddPoint(o.x, o.y);
            } else if (c.kind == 1 || c.kind == 4) {
                std::unique_ptr<CGeoCircle> g(new CGeoCircle);
                ASSERT_TRUE(g->MakeCircle(o, 0.5));
                Add(g.release());
            } else if (c.kind == 2) {
                std::unique_ptr<CGeoEllipse> g(new CGeoEllipse);
                ASSERT_TRUE(g->MakeEllipse(CRect2D(o.x, o.y + 1, o.x + 2, o.y)));
                Add(g.release());
            } else {
                std::unique_ptr<CGeoObliqueEllipse> g(new CGeoObliqueEllipse);
                ASSERT_TRUE(g->MakeObliqueEllipse(o, 2, 1, 300));
                Add(g.release());
            }
        }
        ASSERT_EQ(1, Convert());
        EXPECT_EQ(255, symbol.GetStrokeCount());
    }
}

TEST_F(SymbolOf, CirclesAndEllipsesBecomeEllipseStrokes)
{
    std::unique_ptr<CGeoCircle> c(new CGeoCircle);
    ASSERT_TRUE(c->MakeCircle(CPoint2D(25, 75), 25));
    Add(c.release());
    std::unique_ptr<CGeoEllipse> e(new CGeoEllipse);
    ASSERT_TRUE(e->MakeEllipse(CRect2D(50, 50, 100, 0)));
    Add(e.release());
    ASSERT_EQ(1, Convert());
    ASSERT_EQ(2, symbol.GetStrokeCount());
    // The bounds are (0, 0) to (100, 100).
    const CTvSymStroke* s = symbol.GetStroke(0);
    EXPECT_EQ(CTvSymStroke::Ellipse, s->GetKind());
    // The circle's box runs from (0, 100) to (50, 50), top left to bottom right. With side 100 and
    // y turned over, these become (0, 0) and (0.5, 0.5).
    ExpectPoint(0, 0, s->GetPoints()[0]);
    ExpectPoint(0.5, 0.5, s->GetPoints()[1]);
    EXPECT_EQ(7, s->GetValueCount());
    EXPECT_EQ(16777215, s->GetValue(6));
    ExpectPoint(0.5, 0.5, symbol.GetStroke(1)->GetPoints()[0]);
    ExpectPoint(1, 1, symbol.GetStroke(1)->GetPoints()[1]);
}

TEST_F(SymbolOf, TextsBecomeTheirBoxes)
{
    AddPoint(0, 0);
    AddPoint(100, 100);
    std::unique_ptr<CGeoText> t(new CGeoText);
    ASSERT_TRUE(t->MakeText(CPoint2D(50, 50), "ab", 0, 10, 0x0000FF, "", 0, 4, 0, 0, 0, 0, 0, 0));
    Add(t.release());
    ASSERT_EQ(1, Convert());
    ASSERT_EQ(3, symbol.GetStrokeCount());
    const CTvSymStroke* s = symbol.GetStroke(2);
    EXPECT_EQ(CTvSymStroke::Text, s->GetKind());
    EXPECT_EQ(CString("ab"), s->GetText());
    // Alignment 4: column 1 and row 1 of the anchor's grid; two bytes of
    // the font width (the height, at width 0): from (50 - 20, 50 + 10) to
    // (50, 50).
    ExpectPoint(0.3, 0.4, s->GetPoints()[0]);
    // The two points fix the bounds at 100 by 100. The corner (50, 50) gives 50 / 100 and 1 - 50 /
    // 100; the other, (30, 60), gives 0.3 and 1 - 0.6 = 0.4.
    ExpectPoint(0.5, 0.5, s->GetPoints()[1]);
    EXPECT_EQ(0, s->GetValue(0));
    EXPECT_EQ(0x0000FF, s->GetValue(1));
}

TEST_F(SymbolOf, ArcsAndObliqueEllipses)
{
    // These points pin the square. The curves below have a longer half-axis of 10 about the
    // origin, so they stay inside it whatever their rotation.
    AddPoint(-10, -10);
    AddPoint(10, 10);
    // Without rotation: start, end, and the west and north vertices.
    std::unique_ptr<CGeoEllipticArc> plain(new CGeoEllipticArc);
    ASSERT_TRUE(plain->MakeEllipticArc(CPoint2D(0, 0), 10, 5, 0, 900, 0));
    Add(plain.release());
    // Rotated by 300 tenths: sampled from 0 to 900 every 50 tenths (19
    // points), then thinned.
    std::unique_ptr<CGeoEllipticArc> turned(new CGeoEllipticArc);
    ASSERT_TRUE(turned->MakeEllipticArc(CPoint2D(0, 0), 10, 5, 0, 900, 300));
    Add(turned.release());
    std::unique_ptr<CGeoObliqueEllipse> oblique(new CGeoObliqueEllipse);
    ASSERT_TRUE(oblique->MakeObliqueEllipse(CPoint2D(0, 0), 10, 5, 300));
    Add(oblique.release());
    ASSERT_EQ(1, Convert());
    ASSERT_EQ(5, symbol.GetStrokeCount());

    // The square is (-10, -10) to (10, 10): x' = (x + 10) / 20, y' = 1 - (y + 10) / 20.
    const CTvSymStroke* arc = symbol.GetStroke(2);
    EXPECT_EQ(CTvSymStroke::Arc, arc->GetKind());
    ASSERT_EQ(4, arc->GetPointCount());
    // In map units the four points are (10, 0), (0, 5), (-10, 0) and (0, -5); for the second, y =
    // 1 - (5 + 10) / 20 = 0.25.
    ExpectPoint(1.0, 0.5, arc->GetPoints()[0]);
    ExpectPoint(0.5, 0.25, arc->GetPoints()[1]);
    ExpectPoint(0.0, 0.5, arc->GetPoints()[2]);
    ExpectPoint(0.5, 0.75, arc->GetPoints()[3]);

    const CTvSymStroke* sampled = symbol.GetStroke(3);
    EXPECT_EQ(CTvSymStroke::PolyLine, sampled->GetKind());
    ASSERT_GE(sampled->GetPointCount(), 2);
    ASSERT_LE(sampled->GetPointCount(), 19);
    const double th = 30 * kPi / 180;
    // The k-th sample: the ellipse point at 5k degrees, turned by 30 degrees about the centre and
    // then mapped to the square. k = 18 is the end of the arc at 90 degrees.
    auto sample = [&](int k) {
        const double t = 5.0 * k * kPi / 180;
        const double x = 10 * std::cos(th) * std::cos(t) - 5 * std::sin(th) * std::sin(t);
        const double y = 10 * std::sin(th) * std::cos(t) + 5 * std::cos(th) * std::sin(t);
        return CPoint2D((x + 10) / 20, 1 - (y + 10) / 20);
    };
    ExpectPoint(sample(0).x, sample(0).y, sampled->GetPoints()[0]);
    ExpectPoint(sample(18).x, sample(18).y, sampled->GetPoints()[sampled->GetPointCount() - 1]);
    for (long i = 0; i < sampled->GetPointCount(); ++i) {
        bool onSample = false;
        for (int k = 0; k <= 18; ++k) {
            const CPoint2D p = sample(k);
            // Each remaining point must equal one of the 19 samples, so thinning may leave points
            // out but not move or invent them.
            onSample = onSample || (std::fabs(p.x - sampled->GetPoints()[i].x) < 1e-9 &&
                                    std::fabs(p.y - sampled->GetPoints()[i].y) < 1e-9);
        }
        EXPECT_TRUE(onSample) << i;
    }

    const CTvSymStroke* ring = symbol.GetStroke(4);
    EXPECT_EQ(CTvSymStroke::Polygon, ring->GetKind());
    ASSERT_GE(ring->GetPointCount(), 4);
    // A full turn every 5 degrees is 72 samples and the closing point, 73 in all before thinning.
    ASSERT_LE(ring->GetPointCount(), 73);
    ExpectPoint(ring->GetPoints()[0].x, ring->GetPoints()[0].y, ring->GetPoints()[ring->GetPointCount() - 1]);
    ExpectPoint(sample(0).x, sample(0).y, ring->GetPoints()[0]);
    EXPECT_EQ(16777215, ring->GetValue(6));
}

TEST_F(SymbolOf, RegionsBecomePolylineStrokesPerRing)
{
    std::unique_ptr<CGeoRegion> r(tvtest::MakeRect(0, 0, 10, 10));
    Add(r.release());
    ASSERT_EQ(1, Convert());
    ASSERT_EQ(1, symbol.GetStrokeCount());
    const CTvSymStroke* s = symbol.GetStroke(0);
    EXPECT_EQ(CTvSymStroke::PolyLine, s->GetKind());
    // Four corners and the first again to close the ring. The corner (0, 0) lies at the bottom of
    // the square, where y = 1.
    EXPECT_EQ(5, s->GetPointCount());
    ExpectPoint(0, 1, s->GetPoints()[0]);
}

TEST_F(SymbolOf, RecordsWithoutBoundsGiveZero)
{
    // Nothing to compute bounds from: the engine's ComputeBounds fails.
    ASSERT_EQ(0, Convert());
    EXPECT_EQ(0, symbol.GetStrokeCount());
}
