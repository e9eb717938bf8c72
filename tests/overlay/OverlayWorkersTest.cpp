// The intersect and identity workers, driven through the entries and the
// reference engine: pieces and remainders, the cache threshold, progress to a
// caller's control or the analyst's dialog, region values paired with their
// own regions, refused writes, and areas against GEOS.
#include "OverlayFixture.h"

#include "engines/sqlite/TvSqliteInternal.h"
#include "tvgeom/tvgeom.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>

using tvtest::AddFeature;
using tvtest::BoundsQueryCounter;
using tvtest::FieldNames;
using tvtest::MakeDataset;
using tvtest::Line;
using tvtest::Overlay;
using tvtest::OverlayAccess;
using tvtest::Rect;
using tvtest::ReadRecords;
using tvtest::Record;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// Keeps the records' order, so a comparison with a literal vector checks the sequence the regions
// were written in as well as their codes. The field name joins the operand's dataset name and its
// field name, so this only fits results made from a dataset called Zones with a CODE field.
std::vector<long> Codes(const std::vector<Record>& records)
{
    std::vector<long> out;
    for (const Record& r : records)
        out.push_back(r.Long("Zones_CODE"));
    return out;
}

// ---------------------------------------------------------------------------
// Pieces and remainders
// ---------------------------------------------------------------------------
TEST(OverlayWorkers, ALineAcrossTwoSquares)
{
    // The same body serves both operations because an identity is expected to write the same
    // pieces as an intersect, followed by one record for what is left over. Only the expected
    // count and the checks on the third record depend on the flag.
    for (int identity = 0; identity < 2; ++identity) {
        Overlay o(CElemDatasetInfo::Line);
        o.AddZone(Rect(0, 0, 10, 10).get(), 1);
        o.AddZone(Rect(20, 0, 30, 10).get(), 2);
        // The line is 40 long and runs from x = -5 to x = 35. The squares take x 0 to 10 and 20 to
        // 30, which is 10 each, and the stretches outside measure 5 + 10 + 5 = 20.
        const long id = o.AddSource(Line({CPoint2D(-5, 5), CPoint2D(35, 5)}).get(), "Main");
        CTvOverlayAnalyst a;
        const int r = identity ? a.IdentityDatasets(o.src, o.zones, o.dest, 1, nullptr)
                               : a.IntersectDatasets(o.src, o.zones, o.dest, 1, nullptr);
        ASSERT_EQ(r, 1);
        const std::vector<Record> out = ReadRecords(o.dest);
        ASSERT_EQ(out.size(), identity ? 3u : 2u);
        EXPECT_NEAR(out[0].geometry->GetLength(), 10.0, 1e-9);
        EXPECT_NEAR(out[1].geometry->GetLength(), 10.0, 1e-9);
        // The pieces come in the order the squares were added, ahead of any remainder. The indexed
        // checks here and below rely on that order.
        EXPECT_EQ(Codes({out[0], out[1]}), (std::vector<long>{1, 2}));
        for (const Record& rec : out) {
            EXPECT_EQ(rec.Long("Roads_TvID"), id);
            EXPECT_EQ(rec.Text("Roads_NAME"), "Main");
        }
        if (identity) {
            // What lies outside both, with the source's values only.
            EXPECT_NEAR(out[2].geometry->GetLength(), 20.0, 1e-9);
            EXPECT_TRUE(out[2].IsNull("Zones_CODE"));
            EXPECT_TRUE(out[2].IsNull("Zones_TvID"));
        }
    }
}

TEST(OverlayWorkers, WholeFeaturesInsideOneRegion)
{
    // The geometry is held by shared_ptr because the cases are listed in a braced initializer,
    // whose elements are const and have to be copied into the vector. A unique_ptr member would
    // not compile there.
    struct Case {
        CElemDatasetInfo::Type type;
        std::shared_ptr<CElemGeometry> geometry;
    };
    const std::vector<Case> cases = {
        {CElemDatasetInfo::Line, std::shared_ptr<CElemGeometry>(Line({CPoint2D(2, 2), CPoint2D(8, 8)}).release())},
        {CElemDatasetInfo::Region, std::shared_ptr<CElemGeometry>(Rect(2, 2, 4, 4).release())},
        {CElemDatasetInfo::LineM,
         std::shared_ptr<CElemGeometry>(tvtest::MakeLineM({CPoint2D(1, 1), CPoint2D(9, 1)}, {0, 8}))},
        {CElemDatasetInfo::Point, std::make_shared<CGeoPoint>(CPoint2D(5, 5))},
    };
    for (const Case& c : cases) {
        for (int identity = 0; identity < 2; ++identity) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << (identity ? " identity" : " intersect"));
            Overlay o(c.type);
            // The code 7 differs on purpose from the ID 1 that the first region gets, so the check
            // on Zones_TvID below cannot pass by picking up the code instead.
            o.AddZone(Rect(0, 0, 10, 10).get(), 7);
            o.AddSource(c.geometry.get(), "In");
            CTvOverlayAnalyst a;
            const int r = identity ? a.IdentityDatasets(o.src, o.zones, o.dest, 0, nullptr)
                                   : a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr);
            ASSERT_EQ(r, 1);
            const std::vector<Record> out = ReadRecords(o.dest);
            ASSERT_EQ(out.size(), 1u);  // no remainder
            // The result is measured against the source geometry itself, not against literal
            // numbers, so the same two checks fit lines, regions, measured lines and points alike.
            // A whole feature must come out with its length and its area unchanged.
            EXPECT_NEAR(out[0].geometry->GetLength(), c.geometry->GetLength(), 1e-9);
            EXPECT_NEAR(out[0].geometry->GetArea(), c.geometry->GetArea(), 1e-9);
            EXPECT_EQ(out[0].Long("Zones_TvID"), 1);
            EXPECT_EQ(out[0].Text("Roads_NAME"), "In");
        }
    }
}

TEST(OverlayWorkers, OverlappingRegionsOverALine)
{
    // Both regions cover the whole line: the plain-line intersection stops
    // once nothing of it is left, the measured one tries every region.
    Overlay lines(CElemDatasetInfo::Line);
    Overlay measured(CElemDatasetInfo::LineM);
    for (Overlay* o : {&lines, &measured}) {
        o->AddZone(Rect(0, 0, 10, 10).get(), 1);
        o->AddZone(Rect(-1, -1, 11, 11).get(), 2);
    }
    // The line runs from (2, 5) to (8, 5), inside the 10 by 10 square and inside the larger one
    // around it. The first region already uses up all 6 units of it, which is what leaves the
    // plain-line worker nothing to give to the second.
    lines.AddSource(Line({CPoint2D(2, 5), CPoint2D(8, 5)}).get(), "L");
    std::unique_ptr<CGeoLineM> m(tvtest::MakeLineM({CPoint2D(2, 5), CPoint2D(8, 5)}, {10, 16}));
    measured.AddSource(m.get(), "M");
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.IntersectDatasets(lines.src, lines.zones, lines.dest, 1, nullptr), 1);
    ASSERT_EQ(a.IntersectDatasets(measured.src, measured.zones, measured.dest, 1, nullptr), 1);
    // One record for the plain line against two for the measured one below, from the same pair of
    // regions. A change that makes the two line workers share their loop would show up in one of
    // these counts.
    EXPECT_EQ(ReadRecords(lines.dest).size(), 1u);
    const std::vector<Record> pieces = ReadRecords(measured.dest);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(Codes(pieces), (std::vector<long>{1, 2}));
}

TEST(OverlayWorkers, MeasuredPiecesKeepInterpolatedMeasures)
{
    Overlay o(CElemDatasetInfo::LineM);
    o.AddZone(Rect(0, 0, 10, 10).get(), 1);
    // The measures run from 0 to 30 over x from -10 to 20, so the measure at a point is x + 10.
    // The square's edges at x = 0 and x = 10 must therefore carry 10 and 20, values that are at no
    // vertex of the source and have to be interpolated.
    std::unique_ptr<CGeoLineM> m(tvtest::MakeLineM({CPoint2D(-10, 5), CPoint2D(20, 5)}, {0, 30}));
    o.AddSource(m.get(), "M");
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.IdentityDatasets(o.src, o.zones, o.dest, 1, nullptr), 1);
    const std::vector<Record> out = ReadRecords(o.dest);
    ASSERT_EQ(out.size(), 2u);
    // The cast fails if the cut hands back a plain line, so it checks that the piece is still a
    // measured one. The measure is read from the z member of its points.
    const auto* piece = dynamic_cast<const CGeoLineM*>(out[0].geometry.get());
    ASSERT_NE(piece, nullptr);
    ASSERT_EQ(piece->GetPointCount(), 2);
    EXPECT_NEAR(piece->GetPoints()[0].z, 10.0, 1e-9);
    EXPECT_NEAR(piece->GetPoints()[1].z, 20.0, 1e-9);
    EXPECT_NEAR(out[1].geometry->GetLength(), 20.0, 1e-9);  // both outer parts
    EXPECT_TRUE(out[1].IsNull("Zones_CODE"));
}

TEST(OverlayWorkers, PointsTakeTheFirstRegionThatHoldsThem)
{
    for (int identity = 0; identity < 2; ++identity) {
        // With no far regions the operand holds 2, and with 500 it holds 502, which is past the
        // threshold of 500. Both ways of finding candidates must choose the same region for each
        // point.
        for (int far : {0, 500}) {  // cache mode, then query mode
            SCOPED_TRACE(testing::Message() << (identity ? "identity " : "intersect ") << far);
            Overlay o(CElemDatasetInfo::Point);
            o.AddZone(Rect(0, 0, 10, 10).get(), 1);
            o.AddZone(Rect(5, 5, 15, 15).get(), 2);
            o.AddFarZones(far);
            // The point (7, 7) lies in both squares and must get code 1 only, from the region
            // stored first. (12, 12) lies in the second square alone, and (50, 50) in neither, so
            // it appears only in the identity result, without region values.
            CGeoPoint both(CPoint2D(7, 7)), second(CPoint2D(12, 12)), none(CPoint2D(50, 50));
            o.AddSource(&both, "both");
            o.AddSource(&second, "second");
            o.AddSource(&none, "none");
            CTvOverlayAnalyst a;
            const int r = identity ? a.IdentityDatasets(o.src, o.zones, o.dest, 1, nullptr)
                                   : a.IntersectDatasets(o.src, o.zones, o.dest, 1, nullptr);
            ASSERT_EQ(r, 1);
            const std::vector<Record> out = ReadRecords(o.dest);
            ASSERT_EQ(out.size(), identity ? 3u : 2u);
            EXPECT_EQ(out[0].Long("Zones_CODE"), 1);
            EXPECT_EQ(out[1].Long("Zones_CODE"), 2);
            if (identity) {
                EXPECT_EQ(out[2].Text("Roads_NAME"), "none");
                EXPECT_TRUE(out[2].IsNull("Zones_CODE"));
            }
        }
    }
}

TEST(OverlayWorkers, NetworksAreCutAsLines)
{
    // The second type is that of the result: a network source is written to a line dataset, since
    // the pieces are stored as lines and not as a network.
    Overlay o(CElemDatasetInfo::Network, CElemDatasetInfo::Line);
    o.AddZone(Rect(0, -5, 10, 5).get(), 1);
    o.AddSource(Line({CPoint2D(-10, 0), CPoint2D(20, 0)}).get(), "edge");
    // A network may hold measured edges too: they are cut as plain lines.
    std::unique_ptr<CGeoLineM> measured(tvtest::MakeLineM({CPoint2D(5, -10), CPoint2D(5, 10)}, {0, 20}));
    o.AddSource(measured.get(), "measured");
    for (int identity = 0; identity < 2; ++identity) {
        CTvOverlayAnalyst a;
        // The identity pass needs a dataset of its own, because o.dest already holds the two
        // records of the intersect pass and would throw off the count and the indexes below.
        CDatasetVector* dest = identity ? MakeDataset(o.engine.Source(), "Result2", CElemDatasetInfo::Line, {}) : o.dest;
        ASSERT_EQ(identity ? a.IdentityDatasets(o.src, o.zones, dest, 0, nullptr)
                           : a.IntersectDatasets(o.src, o.zones, dest, 0, nullptr),
                  1);
        const std::vector<Record> out = ReadRecords(dest);
        // Each edge gives one piece 10 long: x from 0 to 10 for the first, y from -5 to 5 for the
        // measured one. Identity writes an edge's remainder straight after its piece, so the order
        // is piece, rest, piece, rest, and the second edge's piece moves from index 1 to index 2.
        ASSERT_EQ(out.size(), identity ? 4u : 2u);
        EXPECT_NEAR(out[0].geometry->GetLength(), 10.0, 1e-9);
        EXPECT_EQ(out[0].Text("Roads_NAME"), "edge");
        EXPECT_NEAR(out[identity ? 2 : 1].geometry->GetLength(), 10.0, 1e-9);
        EXPECT_EQ(out[identity ? 2 : 1].Text("Roads_NAME"), "measured");
    }
}

TEST(OverlayWorkers, ASourceOutsideTheOperandsBoundsGivesNothing)
{
    Overlay o(CElemDatasetInfo::Region);
    o.AddZone(Rect(0, 0, 10, 10).get(), 1);
    o.AddSource(Rect(50, 50, 60, 60).get(), "far");
    CTvOverlayAnalyst a;
    // Finding nothing to cut counts as success: the run returns 1 and leaves an empty result. An
    // operand without any records is a different case and fails, as EmptyOperandsAndFailedQueries
    // shows.
    EXPECT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr), 1);
    EXPECT_TRUE(ReadRecords(o.dest).empty());
    // Identity keeps it whole.
    CDatasetVector* dest2 = MakeDataset(o.engine.Source(), "Result2", CElemDatasetInfo::Region, {});
    EXPECT_EQ(a.IdentityDatasets(o.src, o.zones, dest2, 0, nullptr), 1);
    const std::vector<Record> out = ReadRecords(dest2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].geometry->GetArea(), 100.0, 1e-9);
}

TEST(OverlayWorkers, CadSourcesAreCutElementByElement)
{
    Overlay o(CElemDatasetInfo::CAD);
    o.AddZone(Rect(0, 0, 10, 10).get(), 3);
    o.AddSource(Line({CPoint2D(-10, 5), CPoint2D(5, 5)}).get(), "line");      // 5 inside
    o.AddSource(Rect(5, 5, 15, 15).get(), "region");                          // 25 inside
    CGeoPoint inside(CPoint2D(1, 1)), outside(CPoint2D(-1, -1));
    o.AddSource(&inside, "point in");
    o.AddSource(&outside, "point out");
    CGeoText text;
    ASSERT_TRUE(text.MakeText(CPoint2D(2, 2), "T", 1, 1, 0, "Arial", 0, 0, 0, 0, 0, 0, 0, 0));
    o.AddSource(&text, "text");
    CGeoCompound compound;
    compound.AddCompound(tvtest::MakeRect(1, 1, 2, 2));
    compound.AddCompound(tvtest::MakeRect(3, 3, 5, 5));
    o.AddSource(&compound, "compound");  // element by element
    // The height of 50 is far above any coordinate of the square, so a test that mixed z into the
    // containment check would lose the first point. The second one is outside by its x of 30
    // alone.
    CGeoPointZ high(CPoint3D(3, 3, 50)), far(CPoint3D(30, 3, 50));
    o.AddSource(&high, "3D point in");
    o.AddSource(&far, "3D point out");
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 1, nullptr), 1);
    const std::vector<Record> out = ReadRecords(o.dest);
    // Eight sources give seven records. The line, the region, the point inside, the text and the
    // 3D point inside give one each, the compound gives two, and the two points outside give none.
    // Records follow the order of the sources, which the indexes below depend on.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_NEAR(out[0].geometry->GetLength(), 5.0, 1e-9);
    EXPECT_NEAR(out[1].geometry->GetArea(), 25.0, 1e-9);
    EXPECT_EQ(out[2].Text("Roads_NAME"), "point in");
    EXPECT_EQ(out[3].geometry->GetType(), CTvElement::GeoText);
    // The compound of two squares inside: one record per element.
    EXPECT_EQ(out[4].Text("Roads_NAME"), "compound");
    EXPECT_NEAR(out[4].geometry->GetArea(), 1.0, 1e-9);
    EXPECT_EQ(out[5].Text("Roads_NAME"), "compound");
    EXPECT_NEAR(out[5].geometry->GetArea(), 4.0, 1e-9);
    // A 3D point by its planar position, written with its z.
    EXPECT_EQ(out[6].Text("Roads_NAME"), "3D point in");
    ASSERT_EQ(out[6].geometry->GetType(), CTvElement::GeoPointZ);
    // The static cast is valid only because the assertion before it has fixed the type as
    // GeoPointZ. Keep the two lines together.
    EXPECT_EQ(static_cast<CGeoPointZ*>(out[6].geometry.get())->GetPoint3D().z, 50.0);
    for (const Record& r : out)
        EXPECT_EQ(r.Long("Zones_CODE"), 3);
}

// ---------------------------------------------------------------------------
// The cache threshold
// ---------------------------------------------------------------------------
TEST(OverlayWorkers, TheOperandIsCachedBelow500ObjectsAndQueriedFrom500)
{
    // What one run leaves to compare: each result record reduced to a line of text, and the number
    // of bounds queries made on the operand while the worker ran.
    struct Run {
        std::vector<std::string> rows;
        int queries;
    };
    // Builds a fresh set of datasets for every call, so the 499 and 500 runs differ in nothing but
    // the number of far regions. Checks inside have to be EXPECT and not ASSERT, because a fatal
    // assertion needs a function returning void and this lambda returns a Run.
    auto run = [](int nRegions, OverlayAccess::Worker w, CElemDatasetInfo::Type type) {
        Overlay o(type);
        o.AddZone(Rect(0, 0, 10, 10).get(), 1);
        o.AddZone(Rect(20, 0, 30, 10).get(), 2);
        // The two near squares count towards the total: 499 regions means 497 far ones, and 500
        // means 498. That puts the two runs on either side of the threshold with one region
        // between them.
        o.AddFarZones(nRegions - 2);
        if (type == CElemDatasetInfo::Region) {
            // This source crosses both squares, 5 by 6 in each, so it gives two pieces. The next
            // one overlaps a corner of the first square by 1 by 1, and the last meets neither
            // square, so it gives nothing in an intersect and a whole record in an identity.
            o.AddSource(Rect(5, 2, 25, 8).get(), "a");
            o.AddSource(Rect(-5, -5, 1, 1).get(), "b");
            o.AddSource(Rect(40, 40, 41, 41).get(), "c");
        } else {
            o.AddSource(Line({CPoint2D(-5, 5), CPoint2D(35, 5)}).get(), "a");
            o.AddSource(Line({CPoint2D(5, -5), CPoint2D(5, 15)}).get(), "b");
            o.AddSource(Line({CPoint2D(40, 40), CPoint2D(41, 41)}).get(), "c");
        }
        CTvOverlayAnalyst a;
        // Created after the data is stored and directly before the run, and tied to the dataset
        // named Zones, so neither the setup nor other datasets add to the count.
        BoundsQueryCounter counter(*o.engine.Source(), "Zones");
        EXPECT_EQ(OverlayAccess(a).Run(w, o.src, o.zones, o.dest), 1);
        Run result{{}, counter.Count()};
        for (const Record& r : ReadRecords(o.dest)) {
            // The stream prints six significant digits by default, so rows compare equal when the
            // two modes differ only in the last bits of a length or an area. The IDs and codes are
            // small integers and print in full.
            std::ostringstream s;
            s << r.Long("Roads_TvID") << "/" << r.Long("Zones_CODE") << "/" << r.geometry->GetLength() << "/"
              << r.geometry->GetArea();
            result.rows.push_back(s.str());
        }
        return result;
    };
    using W = OverlayAccess;
    // The workers are called directly through OverlayAccess and not through the dataset entries,
    // which pairs each one explicitly with the source type it takes.
    const std::vector<std::pair<W::Worker, CElemDatasetInfo::Type>> workers = {
        {W::IntersectRegions, CElemDatasetInfo::Region}, {W::IdentityRegions, CElemDatasetInfo::Region},
        {W::IntersectLines, CElemDatasetInfo::Line},     {W::IdentityLines, CElemDatasetInfo::Line}};
    for (const auto& w : workers) {
        SCOPED_TRACE(testing::Message() << "worker " << w.first);
        const Run cached = run(499, w.first, w.second);
        const Run queried = run(500, w.first, w.second);
        EXPECT_EQ(cached.queries, 0);
        // One per source feature; the intersect workers read only the
        // features within the operand's bounds (all three here).
        EXPECT_EQ(queried.queries, 3);
        // The cache may change only how candidates are found, so both modes must give the same
        // records in the same order. The next check keeps two empty lists from passing as equal.
        EXPECT_EQ(cached.rows, queried.rows);
        EXPECT_FALSE(cached.rows.empty());
    }
}

TEST(OverlayWorkers, CadAlwaysQueriesPerFeature)
{
    Overlay o(CElemDatasetInfo::CAD);
    o.AddZone(Rect(0, 0, 10, 10).get(), 1);
    o.AddSource(Line({CPoint2D(-5, 5), CPoint2D(5, 5)}).get(), "a");
    o.AddSource(Rect(1, 1, 2, 2).get(), "b");
    CTvOverlayAnalyst a;
    // One region is far below the threshold of 500, so a worker with a cache would make no bounds
    // query at all here. Two queries for two source features show that the CAD worker decides
    // without looking at the size of the operand.
    BoundsQueryCounter counter(*o.engine.Source(), "Zones");
    ASSERT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr), 1);
    EXPECT_EQ(counter.Count(), 2);
    EXPECT_EQ(ReadRecords(o.dest).size(), 2u);
}

TEST(OverlayWorkers, AnUnreadableRegionShiftsNoValuesInCacheMode)
{
    for (int identity = 0; identity < 2; ++identity) {
        Overlay o(CElemDatasetInfo::Region);
        // The codes are ten times the order of the regions. If the cache dropped the unreadable
        // first geometry but still counted its row of values, "in 20" would come out with 10 and
        // "in 30" with 20.
        o.AddZone(Rect(0, 0, 10, 10).get(), 10);
        o.AddZone(Rect(20, 0, 30, 10).get(), 20);
        o.AddZone(Rect(40, 0, 50, 10).get(), 30);
        o.AddSource(Rect(1, 1, 9, 9).get(), "in 10");
        o.AddSource(Rect(21, 1, 29, 9).get(), "in 20");
        o.AddSource(Rect(41, 1, 49, 9).get(), "in 30");
        CTvOverlayAnalyst a;
        // The first geometry read of the run is the first region's, while
        // the cache is built.
        o.engine.FailOperation("GetGeometry", 1);
        const int r = identity ? a.IdentityDatasets(o.src, o.zones, o.dest, 1, nullptr)
                               : a.IntersectDatasets(o.src, o.zones, o.dest, 1, nullptr);
        o.engine.ClearFailures();
        ASSERT_EQ(r, 1);
        const std::vector<Record> out = ReadRecords(o.dest);
        ASSERT_EQ(out.size(), identity ? 3u : 2u);
        // Looking codes up by source name makes the checks independent of record positions, which
        // differ between the two operations here. A name that is absent reads as 0 from the map,
        // so a lost record fails the comparison with 20 or 30.
        std::map<std::string, long> codes;
        for (const Record& rec : out)
            codes[rec.Text("Roads_NAME")] = rec.Long("Zones_CODE");
        EXPECT_EQ(codes["in 20"], 20);
        EXPECT_EQ(codes["in 30"], 30);
        if (identity) {
            // The value -999999 is what Long gives for a field without a value. The source lies in
            // a region that could not be read, so identity treats it as uncovered and writes it
            // whole as a remainder.
            EXPECT_EQ(codes["in 10"], -999999);  // whole, without region values
        }
    }
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------
TEST(OverlayWorkers, ACallersControlGetsEveryPositionAndNoDialogIsShown)
{
    Overlay o(CElemDatasetInfo::Line);
    o.AddZone(Rect(0, 0, 10, 10).get(), 1);
    for (int i = 0; i < 3; ++i)
        o.AddSource(Line({CPoint2D(1, 1 + i), CPoint2D(5, 1 + i)}).get(), "l");
    // Listens for the analyst's own dialog during both runs. A control passed in by the caller
    // takes the dialog's place, so the recorder has to stay empty while the control collects the
    // positions.
    tvtest::ProgressRecorder recorder;
    tvtest::RecordingProgressCtrl control;
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 0, &control), 1);
    // Three sources give a position after each, rounded to the nearest percent: 0 at the start,
    // 1/3 as 33, 2/3 as 67, 3/3 as 100. The last 100 is a separate closing step.
    EXPECT_EQ(control.positions, (std::vector<int>{0, 33, 67, 100, 100}));
    EXPECT_TRUE(recorder.Events().empty());

    CDatasetVector* dest2 = MakeDataset(o.engine.Source(), "Result2", CElemDatasetInfo::Line, {});
    tvtest::RecordingProgressCtrl control2;
    ASSERT_EQ(a.IdentityDatasets(o.src, o.zones, dest2, 0, &control2), 1);
    EXPECT_EQ(control2.positions, (std::vector<int>{0, 33, 67, 100, 100}));
    EXPECT_TRUE(recorder.Events().empty());
}

TEST(OverlayWorkers, TheOwnDialogIsTitledByOperationAndCanBeCancelled)
{
    Overlay o(CElemDatasetInfo::Region);
    o.AddZone(Rect(0, 0, 100, 100).get(), 1);
    // Four unit squares inside the one region, so each source gives exactly one piece and each
    // step of the dialog is 25 percent. The record counts in the blocks below follow from this.
    for (int i = 0; i < 4; ++i)
        o.AddSource(Rect(i, i, i + 1, i + 1).get(), "r");
    {
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr), 1);
        // The title names the operation, here the intersect of datasets, and differs for identity
        // and for clip mode below. The message under it just says that work is in progress.
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("数据集求交运算...")}));
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("正在处理...")}));
        EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 25, 50, 75, 100, 100}));
    }
    {
        tvtest::ProgressRecorder recorder;
        // The three positions let through are 0, 25 and 50. By then two of the four sources have
        // been processed, which is where the two records checked below come from.
        recorder.CancelAfterPositions(3);
        CDatasetVector* dest2 = MakeDataset(o.engine.Source(), "Result2", CElemDatasetInfo::Region, {});
        CTvOverlayAnalyst a;
        // A cancelled run returns 0, the same value as a failed one, so a caller cannot tell the
        // two apart by the result alone.
        EXPECT_EQ(a.IdentityDatasets(o.src, o.zones, dest2, 0, nullptr), 0);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("数据集同一运算...")}));
        // The records written before the cancel stay, and the info record
        // counts them.
        EXPECT_EQ(ReadRecords(dest2).size(), 2u);
        // The stored count is compared as well as the records read back, because a run that stops
        // early must still bring the dataset's own count up to date.
        EXPECT_EQ(dest2->GetObjectCount(), 2);
    }
    {
        tvtest::ProgressRecorder recorder;
        CDatasetVector* dest3 = MakeDataset(o.engine.Source(), "Result3", CElemDatasetInfo::Region, {});
        CTvOverlayAnalyst a;
        OverlayAccess access(a);
        // Clip mode is reached through OverlayAccess and runs the ordinary intersect worker. It
        // changes the dialog's title and the result's fields: NAME keeps its plain name, where
        // other runs write Roads_NAME, and no field of the regions is added.
        access.SetClipMode(TRUE);
        CStringArray listed;
        listed.Add("NAME");
        a.SetFieldSrc(listed);
        ASSERT_EQ(access.Run(OverlayAccess::IntersectRegions, o.src, o.zones, dest3, 0), 1);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("裁剪数据集...")}));
        // Clip mode: the listed source fields under their own names only.
        EXPECT_EQ(FieldNames(dest3), (Names{"NAME"}));
        EXPECT_EQ(ReadRecords(dest3).size(), 4u);
    }
    {
        tvtest::ProgressRecorder recorder;
        CDatasetVector* dest4 = MakeDataset(o.engine.Source(), "Result4", CElemDatasetInfo::Region, {});
        CTvOverlayAnalyst a;
        // With progress switched off and no control passed, the run must show no dialog at all,
        // yet still succeed.
        OverlayAccess(a).SetShowProgress(FALSE);
        ASSERT_EQ(a.IntersectDatasets(o.src, o.zones, dest4, 0, nullptr), 1);
        EXPECT_TRUE(recorder.Events().empty());
    }
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------
TEST(OverlayWorkers, EmptyOperandsAndFailedQueries)
{
    // One way for a run to end before its first record, with the message it must raise: 13111 for
    // an operand without records and 13139 for a query that fails.
    struct Case {
        const char* what;
        bool emptySource;
        bool emptyZones;
        int failQueries;  // queries of the run that fail, from the first
        UINT message;
    };
    const Case cases[] = {
        {"empty source", true, false, 0, 13111},
        {"empty region operand", false, true, 0, 13111},
        {"source query", false, false, 1, 13139},
        {"append query", false, false, 2, 13139},
        {"cache query", false, false, 3, 13139},
    };
    for (const Case& c : cases) {
        for (int identity = 0; identity < 2; ++identity) {
            SCOPED_TRACE(testing::Message() << c.what << (identity ? " identity" : " intersect"));
            Overlay o(CElemDatasetInfo::Region);
            if (!c.emptyZones)
                o.AddZone(Rect(0, 0, 10, 10).get(), 1);
            if (!c.emptySource)
                o.AddSource(Rect(1, 1, 2, 2).get(), "s");
            tvtest::ProgressRecorder recorder;
            tvtest::ErrorCapture errors;
            CTvOverlayAnalyst a;
            if (c.failQueries) {
                // The entry opens the datasets first; the worker's queries
                // come in the order source, destination, region operand.
                o.engine.FailOperation("Query", c.failQueries);
            }
            // The region workers are run directly, so the checks on empty operands and failed
            // queries are shown to be in the workers themselves and not only in the entries.
            const int r = identity ? OverlayAccess(a).Run(OverlayAccess::IdentityRegions, o.src, o.zones, o.dest)
                                   : OverlayAccess(a).Run(OverlayAccess::IntersectRegions, o.src, o.zones, o.dest);
            // Cleared before the result is read back, so that no failure still armed can hit the
            // reading and be mistaken for an empty result.
            o.engine.ClearFailures();
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(errors.Has(c.message));
            EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
            EXPECT_TRUE(ReadRecords(o.dest).empty());
            // Every way out has to close the recordsets opened up to that point. The three counts
            // are summed because which of them are open depends on how far the run got.
            EXPECT_EQ(o.src->GetRecordsetCount() + o.zones->GetRecordsetCount() + o.dest->GetRecordsetCount(), 0);
            if (c.message == 13111) {
                EXPECT_TRUE(recorder.Events().empty());  // no dialog yet
            }
        }
    }
}

TEST(OverlayWorkers, AFailedCandidateQueryEndsTheRunWith13139)
{
    // 500 regions, so that every worker queries them per feature; two source
    // records of each kind, the first half in zone 1, the second half in
    // zone 2. The second candidate query fails.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* zones = MakeDataset(engine.Source(), "Zones", CElemDatasetInfo::Region, {{"CODE", dbLong, 4}});
    AddFeature(zones, Rect(0, 0, 10, 10).get(), {{"CODE", COleVariant(1L)}});
    AddFeature(zones, Rect(20, 0, 30, 10).get(), {{"CODE", COleVariant(2L)}});
    // These 498 unit squares and the two above make exactly 500. They lie in a row at y = 1000,
    // far from every source, so they change how candidates are found but never what is found.
    for (int i = 0; i < 498; ++i)
        AddFeature(zones, Rect(1000 + 2 * i, 1000, 1001 + 2 * i, 1001).get(), {{"CODE", COleVariant(9L)}});
    // Makes a dataset with two records of the shape its type asks for, around x = 0 and x = 20.
    // Lines and regions reach 5 to either side, so half of each is in its zone, while the points
    // at x = 5 and x = 25 are fully inside. The CAD dataset takes the last branch and holds plain
    // lines.
    auto source = [&](const char* name, CElemDatasetInfo::Type t) {
        CDatasetVector* p = MakeDataset(engine.Source(), name, t, {{"NAME", dbText, 20}});
        for (double x : {0.0, 20.0}) {
            std::unique_ptr<CElemGeometry> g;
            if (t == CElemDatasetInfo::Point)
                g = std::make_unique<CGeoPoint>(CPoint2D(x + 5, 5));
            else if (t == CElemDatasetInfo::Region)
                g = Rect(x - 5, 0, x + 5, 10);
            else if (t == CElemDatasetInfo::LineM)
                g.reset(tvtest::MakeLineM({CPoint2D(x - 5, 5), CPoint2D(x + 5, 5)}, {0, 10}));
            else
                g = Line({CPoint2D(x - 5, 5), CPoint2D(x + 5, 5)});
            AddFeature(p, g.get(), {{"NAME", COleVariant(CString("a"))}});
        }
        return p;
    };
    CDatasetVector* points = source("Pts", CElemDatasetInfo::Point);
    CDatasetVector* lines = source("Lns", CElemDatasetInfo::Line);
    CDatasetVector* measured = source("LnM", CElemDatasetInfo::LineM);
    CDatasetVector* regions = source("Rgn", CElemDatasetInfo::Region);
    CDatasetVector* cad = source("Cad", CElemDatasetInfo::CAD);
    using Run = std::function<int(CTvOverlayAnalyst&, CDatasetVector*)>;
    // The returned function copies the dataset pointers with [=]. It is called long after this
    // factory has returned, when a reference to the parameter src would be dangling.
    auto intersect = [&](CDatasetVector* src) -> Run {
        return [=](CTvOverlayAnalyst& a, CDatasetVector* d) { return a.IntersectDatasets(src, zones, d, 1, nullptr); };
    };
    auto identity = [&](CDatasetVector* src) -> Run {
        return [=](CTvOverlayAnalyst& a, CDatasetVector* d) { return a.IdentityDatasets(src, zones, d, 1, nullptr); };
    };
    auto erase = [&](CDatasetVector* src) -> Run {
        return [=](CTvOverlayAnalyst& a, CDatasetVector* d) { return a.EraseDatasets(src, zones, d); };
    };
    struct Case {
        const char* what;
        CDatasetVector* src;
        Run run;
        // Only the first source record is finished when the second query fails. It gives one piece
        // in an intersect, a piece and a remainder in an identity or a union, and only the
        // remainder in an erase. An erased point inside its zone leaves nothing, hence 0.
        size_t records;  // what the first source record gave
    };
    const Case cases[] = {
        {"intersect points", points, intersect(points), 1},
        {"intersect lines", lines, intersect(lines), 1},
        {"intersect measured lines", measured, intersect(measured), 1},
        {"intersect regions", regions, intersect(regions), 1},
        {"intersect CAD", cad, intersect(cad), 1},
        {"identity points", points, identity(points), 1},
        {"identity lines", lines, identity(lines), 2},
        {"identity measured lines", measured, identity(measured), 2},
        {"identity regions", regions, identity(regions), 2},
        {"erase points", points, erase(points), 0},
        {"erase lines", lines, erase(lines), 1},
        {"erase measured lines", measured, erase(measured), 1},
        {"erase regions", regions, erase(regions), 1},
        {"union", regions,
         [&](CTvOverlayAnalyst& a, CDatasetVector* d) { return a.UnionDatasets(regions, zones, d, 1, nullptr); }, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CString name;
        name.Format("Result%d", ++n);
        CDatasetVector* dest = MakeDataset(engine.Source(), name, c.src->GetType(), {});
        tvtest::ErrorCapture errors;
        CTvOverlayAnalyst a;
        int r = 0;
        {
            // The inner scope limits the failure to the run. It is gone before the result is read,
            // and before the next case uses the same zones again.
            tvtest::FailNthQuery fail(engine, "Zones", 2);
            r = c.run(a, dest);
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(errors.Last().id, 13139u);
        EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
        // The failure keeps the first source's records: a failed candidate query ends the run but
        // does not take back what was already written.
        EXPECT_EQ(ReadRecords(dest).size(), c.records);
        EXPECT_EQ(c.src->GetRecordsetCount() + zones->GetRecordsetCount() + dest->GetRecordsetCount(), 0);
    }
}

TEST(OverlayWorkers, ARefusedWriteEndsTheRunWithFailure)
{
    // These are the three calls that store a record, in the order they are made: start it, fill
    // its fields, save it. A refusal at any of them has to end the run with the same message.
    for (const char* op : {"AddNew", "SetFieldValue", "Update"}) {
        SCOPED_TRACE(op);
        Overlay o(CElemDatasetInfo::Region);
        o.AddZone(Rect(0, 0, 10, 10).get(), 1);
        o.AddSource(Rect(1, 1, 2, 2).get(), "a");
        o.AddSource(Rect(3, 3, 4, 4).get(), "b");
        tvtest::ErrorCapture errors;
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        o.engine.FailOperation(op, 1);
        EXPECT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr), 0);
        o.engine.ClearFailures();
        EXPECT_TRUE(errors.Has(13262));
        // The second source would have been accepted, since only one call was set to fail. An
        // empty result therefore shows both that the refused record left nothing behind and that
        // the run did not go on to the next source.
        EXPECT_TRUE(ReadRecords(o.dest).empty());
        EXPECT_EQ(o.dest->GetRecordsetCount(), 0);
        EXPECT_FALSE(recorder.Positions().empty());
        EXPECT_NE(recorder.Positions().back(), 100);  // the dialog was closed without finishing
    }
}

// On a file data source without a caller's transaction a run is one
// transaction of its own: one commit, not one per record; what it wrote
// before a refused write is committed and kept. A caller's transaction is
// left open.
TEST(OverlayWorkers, ARunOnAFileDataSourceCommitsOnceAndKeepsWhatItWrote)
{
    tvtest::TempFolderScope folder;
    const CString path = CString(folder.Path().c_str()) + "/overlay.tvdb";
    auto open = [&path](CTvSqliteDataSource& s) { return s.Open(path, 0UL, CString()) != 0; };
    {
        // The data source lives in a scope of its own so that it is gone before the file is opened
        // again below. The final counts then come from what reached the file and not from this
        // object's state.
        CTvSqliteDataSource src;
        ASSERT_TRUE(src.Create(path, 0, CString()));
        CDatasetVector* roads = MakeDataset(&src, "Roads", CElemDatasetInfo::Region, {{"NAME", dbText, 20}});
        CDatasetVector* zones = MakeDataset(&src, "Zones", CElemDatasetInfo::Region, {{"CODE", dbLong, 4}});
        ASSERT_NE(roads, nullptr);
        ASSERT_NE(zones, nullptr);
        AddFeature(zones, Rect(0, 0, 100, 100).get(), {{"CODE", COleVariant(7L)}});
        // The squares are 2 wide and start every 4 units, the last covering x from 76 to 78. All
        // 20 lie inside the one zone, so a complete run writes 20 records.
        for (int i = 0; i < 20; ++i)
            AddFeature(roads, Rect(i * 4, 1, i * 4 + 2, 3).get(), {{"NAME", COleVariant(CString("r"))}});
        // All three destinations are created and saved before any counter starts, so their
        // creation adds no commit to the runs being measured.
        for (const char* name : {"Whole", "Refused", "Caller"})
            ASSERT_NE(MakeDataset(&src, name, CElemDatasetInfo::Region, {}), nullptr);
        src.SaveInfo();
        CTvOverlayAnalyst a;
        auto dest = [&src](const char* name) { return static_cast<CDatasetVector*>(src.GetDataset(name)); };

        {
            tvtest::CommitCounter commits(src);
            EXPECT_EQ(a.IntersectDatasets(roads, zones, dest("Whole"), 0, nullptr), 1);
            EXPECT_EQ(commits.Count(), 1);
            EXPECT_EQ(src.IsTransStarted(), 0);
        }
        {
            // The sixth record is refused: the five before it stay.
            tvtest::ErrorCapture errors;
            // Lets five updates pass and refuses the one after them. The run then fails, but its
            // single commit still stores those five records, which the reopened file must show.
            tv::sqlite::SourceInternals::FailOperation(src, "Update", 1, 5);
            tvtest::CommitCounter commits(src);
            EXPECT_EQ(a.IntersectDatasets(roads, zones, dest("Refused"), 0, nullptr), 0);
            EXPECT_TRUE(errors.Has(13262));
            EXPECT_EQ(commits.Count(), 1);
            EXPECT_EQ(src.IsTransStarted(), 0);
        }
        {
            // The transaction is opened before the counter exists, and the run must notice it,
            // work inside it and neither commit nor close it. The 20 records can be read while it
            // is open, and the rollback then removes them.
            ASSERT_EQ(src.BeginTrans(), 1);
            tvtest::CommitCounter commits(src);
            EXPECT_EQ(a.IntersectDatasets(roads, zones, dest("Caller"), 0, nullptr), 1);
            EXPECT_EQ(commits.Count(), 0);
            EXPECT_EQ(src.IsTransStarted(), 1);
            EXPECT_EQ(ReadRecords(dest("Caller")).size(), 20u);
            src.Rollback();
        }
    }
    // What was committed is in the file.
    CTvSqliteDataSource src;
    ASSERT_TRUE(open(src));
    // The expected numbers follow from the three endings: 20 from the complete run, 5 from the
    // refused one, and 0 from the caller's transaction that was rolled back.
    for (const auto& c : {std::make_pair("Whole", 20u), std::make_pair("Refused", 5u), std::make_pair("Caller", 0u)}) {
        auto* ds = static_cast<CDatasetVector*>(src.GetDataset(c.first));
        ASSERT_NE(ds, nullptr) << c.first;
        ds->Open();
        EXPECT_EQ(ReadRecords(ds).size(), c.second) << c.first;
    }
}

TEST(OverlayWorkers, ARefusedResultFieldStopsTheRunBeforeAnyRecord)
{
    Overlay o(CElemDatasetInfo::Region);
    o.AddZone(Rect(0, 0, 10, 10).get(), 1);
    o.AddSource(Rect(1, 1, 2, 2).get(), "a");
    tvtest::ErrorCapture errors;
    CTvOverlayAnalyst a;
    // The result's fields are created before its records, so a refusal there must stop the run
    // with its own message, 13113, and not with the 13262 of a refused record.
    o.engine.FailOperation("CreateField", 1);
    EXPECT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr), 0);
    o.engine.ClearFailures();
    EXPECT_TRUE(errors.Has(13113));
    EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
    EXPECT_TRUE(ReadRecords(o.dest).empty());
}

TEST(OverlayWorkers, TheSourcesIDsReachTheRenamedIDField)
{
    Overlay o(CElemDatasetInfo::Region);
    o.AddZone(Rect(0, 0, 10, 10).get(), 1);
    std::vector<long> ids;
    // The IDs the source dataset hands out are collected here and compared as a whole vector
    // later, so both their values and the order of the records must survive the run.
    for (int i = 0; i < 3; ++i)
        ids.push_back(o.AddSource(Rect(i, i, i + 1, i + 1).get(), "s"));
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr), 1);
    std::vector<long> got;
    for (const Record& r : ReadRecords(o.dest))
        got.push_back(r.Long("Roads_TvID"));
    EXPECT_EQ(got, ids);
    CTvFieldInfo f;
    ASSERT_TRUE(o.dest->GetFieldInfo("Roads_TvID", f, 4));
    // In the source the ID is the dataset's own key. In the result it is copied data under a new
    // name, so it has to be an ordinary field that can be written, or the run could not store the
    // source's IDs in it.
    EXPECT_FALSE(f.IsSystemField());
    EXPECT_TRUE(f.CanUpdate());
}

TEST(OverlayWorkers, SourceGeometriesTheCutRefusesGiveNoPiece)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int identity = 0; identity < 2; ++identity) {
        Overlay o(CElemDatasetInfo::Region);
        o.AddZone(Rect(0, 0, 10, 10).get(), 1);
        std::unique_ptr<CGeoRegion> withNaN(
            tvtest::MakePolygon({CPoint2D(1, 1), CPoint2D(2, 1), CPoint2D(nan, 2), CPoint2D(1, 2)}));
        // Three points on the line y = x enclose no area, so there is nothing in this polygon to
        // cut. Neither operation may write a record for it, not even an identity as a remainder.
        std::unique_ptr<CGeoRegion> flat(tvtest::MakePolygon({CPoint2D(1, 1), CPoint2D(2, 2), CPoint2D(3, 3)}));
        o.AddSource(withNaN.get(), "nan");
        o.AddSource(flat.get(), "flat");
        o.AddSource(Rect(4, 4, 5, 5).get(), "good");
        CTvOverlayAnalyst a;
        const int r = identity ? a.IdentityDatasets(o.src, o.zones, o.dest, 0, nullptr)
                               : a.IntersectDatasets(o.src, o.zones, o.dest, 0, nullptr);
        // A geometry the cut cannot handle is passed over and does not fail the run: the valid
        // square stored after the two bad ones must still come through exactly once.
        EXPECT_EQ(r, 1);
        const std::vector<Record> out = ReadRecords(o.dest);
        std::vector<std::string> names;
        for (const Record& rec : out)
            names.push_back(rec.Text("Roads_NAME"));
        EXPECT_EQ(std::count(names.begin(), names.end(), "good"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "flat"), 0);
        // The loop passes when the polygon with the NaN vertex gives no record. If it gives one,
        // that record must carry a region's ID, so an identity that wrote it as a remainder
        // without region values would fail here.
        for (const Record& rec : out) {
            if (rec.Text("Roads_NAME") == "nan") {
                EXPECT_FALSE(rec.IsNull("Zones_TvID"));  // never a piece of that
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Areas against GEOS
// ---------------------------------------------------------------------------
// A random star-shaped polygon around (cx, cy).
std::vector<CPoint2D> Star(std::mt19937& rng, double cx, double cy, int n)
{
    // The radius stays above zero and the angles below only increase, so the outline goes around
    // the centre once and cannot cross itself. GEOS needs such a valid ring to give a meaningful
    // intersection.
    std::uniform_real_distribution<double> radius(2.0, 10.0);
    std::vector<CPoint2D> ring;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        const double r = radius(rng);
        ring.emplace_back(cx + r * std::cos(t), cy + r * std::sin(t));
    }
    return ring;
}

// The ring comes in without its closing point. One extra coordinate is reserved, and the modulo
// wraps the last index back to the first point, as GEOS requires of a closed ring. The ring must
// not be empty. The linear ring takes over the sequence and the polygon takes over the ring, so
// the caller destroys only the polygon.
GEOSGeometry* GeosPolygon(GEOSContextHandle_t h, const std::vector<CPoint2D>& ring)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size() + 1), 2);
    for (size_t i = 0; i <= ring.size(); ++i) {
        const CPoint2D& p = ring[i % ring.size()];
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), p.x, p.y);
    }
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

// Destroys the geometry after measuring it, so the result of a GEOS operation can be passed
// straight in without a variable. The caller must not use or destroy it afterwards.
double GeosArea(GEOSContextHandle_t h, GEOSGeometry* g)
{
    double a = 0.0;
    GEOSArea_r(h, g, &a);
    GEOSGeom_destroy_r(h, g);
    return a;
}

TEST(OverlayWorkers, PiecesAndRemaindersMatchGeosOnRandomPairs)
{
    // The fixed seed repeats the same polygons on every run with the same standard library, so a
    // failing pair can be found again by its index.
    std::mt19937 rng(20240611);
    GEOSContextHandle_t h = GEOS_init_r();
    Overlay inter(CElemDatasetInfo::Region);
    Overlay ident(CElemDatasetInfo::Region);
    const int nPairs = 40;
    std::vector<double> geosInter, geosDiff, areaA;
    for (int i = 0; i < nPairs; ++i) {
        // Pairs 100 apart, so that each source region meets only its own.
        const double cx = 100.0 * (i % 8), cy = 100.0 * (i / 8);
        const std::vector<CPoint2D> a = Star(rng, cx, cy, 7 + i % 5);
        const std::vector<CPoint2D> b = Star(rng, cx + 4, cy + 3, 5 + i % 7);
        std::unique_ptr<CGeoRegion> ra(tvtest::MakePolygon(a)), rb(tvtest::MakePolygon(b));
        for (Overlay* o : {&inter, &ident}) {
            o->AddSource(ra.get(), "a");
            o->AddZone(rb.get(), i);
        }
        GEOSGeometry* ga = GeosPolygon(h, a);
        GEOSGeometry* gb = GeosPolygon(h, b);
        geosInter.push_back(GeosArea(h, GEOSIntersection_r(h, ga, gb)));
        geosDiff.push_back(GeosArea(h, GEOSDifference_r(h, ga, gb)));
        areaA.push_back(ra->GetArea());
        GEOSGeom_destroy_r(h, ga);
        GEOSGeom_destroy_r(h, gb);
    }
    GEOS_finish_r(h);

    CTvOverlayAnalyst analyst;
    ASSERT_EQ(analyst.IntersectDatasets(inter.src, inter.zones, inter.dest, 0, nullptr), 1);
    ASSERT_EQ(analyst.IdentityDatasets(ident.src, ident.zones, ident.dest, 0, nullptr), 1);
    std::vector<double> pieces(nPairs, 0.0), identPieces(nPairs, 0.0), rests(nPairs, 0.0);
    // Source IDs start at 1 and follow the order of insertion, so ID - 1 is the index of the pair.
    // Areas are added up because the overlap of two stars may fall apart into several pieces.
    for (const Record& r : ReadRecords(inter.dest))
        pieces[r.Long("Roads_TvID") - 1] += r.geometry->GetArea();
    // A missing region ID marks a remainder and anything else is a piece, so each record's area
    // goes to one of the two sums for its source.
    for (const Record& r : ReadRecords(ident.dest))
        (r.IsNull("Zones_TvID") ? rests : identPieces)[r.Long("Roads_TvID") - 1] += r.geometry->GetArea();
    for (int i = 0; i < nPairs; ++i) {
        SCOPED_TRACE(i);
        // The tolerance scales with the source's area: for an area of 100 it is 1e-7. A fixed one
        // would be too strict for large stars or too loose for small ones.
        const double tol = 1e-9 * areaA[i];
        EXPECT_NEAR(pieces[i], geosInter[i], tol);
        EXPECT_NEAR(identPieces[i], geosInter[i], tol);
        EXPECT_NEAR(rests[i], geosDiff[i], tol);
        // Independent of GEOS, the pieces and the remainder must add up to the source again. A gap
        // or an overlap between them would show here.
        EXPECT_NEAR(identPieces[i] + rests[i], areaA[i], tol);
    }
}

// Lines on the outlines that neighbouring squares share go to every square
// whose outline holds them, as GEOS's intersection gives them, whatever the
// order the squares are stored in: the three-squares fixture and a grid of
// squares with lines along its edges, across it and inside its cells.
struct SquareCase {
    // The code identifies a square in both the GEOS lengths and the stored results, so it must be
    // unique within a list. The sides follow in the order Rect takes them: left, bottom, right,
    // top.
    long code;
    double l, b, r, t;
};

// Cuts every line with every square and returns the length shared by each pair that has one. The
// key is the line's number counted from 1, to match the IDs the stored lines get, and the square's
// code, so the result does not depend on the order of the squares.
std::map<std::pair<long, long>, double> GeosLineLengths(const std::vector<SquareCase>& squares,
                                                        const std::vector<std::vector<CPoint2D>>& lines)
{
    GEOSContextHandle_t h = GEOS_init_r();
    std::map<std::pair<long, long>, double> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(lines[i].size()), 2);
        for (size_t k = 0; k < lines[i].size(); ++k)
            GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(k), lines[i][k].x, lines[i][k].y);
        GEOSGeometry* line = GEOSGeom_createLineString_r(h, seq);
        for (const SquareCase& q : squares) {
            GEOSGeometry* sq = GeosPolygon(h, {CPoint2D(q.l, q.b), CPoint2D(q.r, q.b), CPoint2D(q.r, q.t), CPoint2D(q.l, q.t)});
            GEOSGeometry* cut = GEOSIntersection_r(h, line, sq);
            double len = 0.0;
            GEOSLength_r(h, cut, &len);
            // Drops pairs that meet in a point only. The grid's diagonal, for instance, touches
            // the square with code 1 just at the corner (1, 1), a length of 0 that the worker is
            // not expected to write as a line.
            if (len > 1e-12)
                out[{static_cast<long>(i + 1), q.code}] = len;
            GEOSGeom_destroy_r(h, cut);
            GEOSGeom_destroy_r(h, sq);
        }
        GEOSGeom_destroy_r(h, line);
    }
    GEOS_finish_r(h);
    return out;
}

void ExpectLinesAsGeos(const std::vector<SquareCase>& squares, const std::vector<std::vector<CPoint2D>>& lines)
{
    const std::map<std::pair<long, long>, double> expected = GeosLineLengths(squares, lines);
    // The expected lengths are worked out once and serve both storage orders. A worker that takes
    // a shared edge away from the line after the first square would give different neighbours in
    // each order, and miss some in both.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "squares stored in reverse" : "squares stored in order");
        Overlay o(CElemDatasetInfo::Line);
        std::vector<SquareCase> order = squares;
        if (reversed)
            std::reverse(order.begin(), order.end());
        for (const SquareCase& q : order)
            o.AddZone(Rect(q.l, q.b, q.r, q.t).get(), q.code);
        for (const std::vector<CPoint2D>& pts : lines)
            o.AddSource(Line(pts).get(), "L");
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.IntersectDatasets(o.src, o.zones, o.dest, 1, nullptr), 1);
        std::map<std::pair<long, long>, double> got;
        // Lengths are summed for each line and square, so the comparison does not depend on how
        // many records the worker splits a shared stretch into.
        for (const Record& r : ReadRecords(o.dest))
            got[{r.Long("Roads_TvID"), r.Long("Zones_CODE")}] += r.geometry->GetLength();
        // Equal sizes, together with every expected key being present below, mean the two maps
        // hold the same pairs, so an extra square in the result fails too.
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [key, len] : expected) {
            SCOPED_TRACE(testing::Message() << "line " << key.first << ", square " << key.second);
            ASSERT_EQ(got.count(key), 1u);
            EXPECT_NEAR(got[key], len, 1e-9);
        }
    }
}

TEST(OverlayWorkers, LinesOnSharedOutlinesGoToEveryNeighbour)
{
    // A = [0,1]², B = [1,2]×[0,1], C = [0,1]×[1,2]; the lines x = 1 and y = 1
    // between their shared corners.
    const std::vector<SquareCase> three = {{1, 0, 0, 1, 1}, {2, 1, 0, 2, 1}, {3, 0, 1, 1, 2}};
    const std::vector<std::vector<CPoint2D>> edges = {{CPoint2D(1, 0), CPoint2D(1, 1)},
                                                      {CPoint2D(0, 1), CPoint2D(1, 1)}};
    ExpectLinesAsGeos(three, edges);
    const std::map<std::pair<long, long>, double> lengths = GeosLineLengths(three, edges);
    // The line x = 1 reaches C only at the corner (1, 1), and the line y = 1 reaches B only there,
    // so neither adds a pair. This guards the expected values themselves: a mistake in the GEOS
    // helper would otherwise go into both comparisons unseen.
    EXPECT_EQ(lengths.size(), 4u);  // A and B for the first line, A and C for the second

    // A 4 × 4 grid of unit squares.
    std::vector<SquareCase> grid;
    // Rows are the outer loop and the code is ten times the row plus the column, so the square in
    // row 2, column 3 gets 23. Codes stay unique as long as a row has at most ten squares.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            grid.push_back({10 * j + i, double(i), double(j), double(i + 1), double(j + 1)});
    // The expected values come from GEOS, but can be checked by hand. The first line, x = 2 from 0
    // to 4, borders two columns over four rows and gives 8 pairs of length 1. The last gives 8 as
    // well, since the unit sticking out at either end belongs to no square.
    const std::vector<std::vector<CPoint2D>> lines = {
        {CPoint2D(2, 0), CPoint2D(2, 4)},                    // a whole inner edge line
        {CPoint2D(0, 1), CPoint2D(4, 1)},                    // another, across the grid
        {CPoint2D(4, 3), CPoint2D(4, 0.5)},                  // the grid's outline
        {CPoint2D(0.5, 0.5), CPoint2D(3.5, 3.5)},            // a diagonal through corners
        {CPoint2D(0.2, 0.3), CPoint2D(3.7, 1.6)},            // crossing edges
        {CPoint2D(1.2, 2.5), CPoint2D(1.8, 2.5)},            // inside one cell
        {CPoint2D(0.5, 2), CPoint2D(3, 2), CPoint2D(3, 3.5)},  // along edges, then turning
        {CPoint2D(-1, 3), CPoint2D(5, 3)},                   // along an edge, beyond the grid
    };
    ExpectLinesAsGeos(grid, lines);
}

}  // namespace
