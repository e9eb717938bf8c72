// The union of two region datasets and the erase workers, driven through
// their entries and the reference engine: which records each writes, with
// whose values, the reduced union schema, datasets opened and closed again,
// progress, cancel and the cache threshold.
#include "OverlayFixture.h"

#include "tvgeom/tvgeom.h"

#include <array>
#include <cmath>
#include <sstream>
#include <tuple>

using tvtest::AddFeature;
using tvtest::BoundsQueryCounter;
using tvtest::ErrorCapture;
using tvtest::FieldNames;
using tvtest::Line;
using tvtest::MakeDataset;
using tvtest::Overlay;
using tvtest::ReadRecords;
using tvtest::Record;
using tvtest::Rect;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// The destination of a union: a region dataset of the overlay's source.
CDatasetVector* UnionDest(Overlay& o, const char* pszName = "United")
{
    // Made without user fields, so the field lists and records read later come from the union
    // alone. A test that runs several unions on one set of operands passes a new name for each, to
    // keep their records apart.
    return MakeDataset(o.engine.Source(), pszName, CElemDatasetInfo::Region, {});
}

// ---------------------------------------------------------------------------
// Union
// ---------------------------------------------------------------------------
TEST(OverlayUnion, PiecesAndRemaindersOfBothOperands)
{
    struct Case {
        const char* what;
        std::vector<std::array<double, 4>> sources, zones;
        // Per record: area, the source's NAME (or "<null>"), the zone's CODE
        // (or -999999).
        std::vector<std::tuple<double, std::string, long>> records;
    };
    // Half overlapping, for example: the source covers x 0 to 2 and the zone 1 to 3. The shared
    // part 1 to 2 has both values, the source's rest 0 to 1 lacks a CODE and the zone's rest 2 to
    // 3 lacks a NAME. In the last case 4 - 1 - 1 = 2 is left of the source, and both zones are
    // used up, so the second pass adds nothing.
    const Case cases[] = {
        {"two identical squares", {{0, 0, 1, 1}}, {{0, 0, 1, 1}}, {{1.0, "s0", 10}}},
        {"half overlapping", {{0, 0, 2, 1}}, {{1, 0, 3, 1}}, {{1.0, "s0", 10}, {1.0, "s0", -999999}, {1.0, "<null>", 10}}},
        {"disjoint", {{0, 0, 1, 1}}, {{5, 5, 6, 6}}, {{1.0, "s0", -999999}, {1.0, "<null>", 10}}},
        {"a source square over two zones",
         {{0, 0, 4, 1}},
         {{0, 0, 1, 1}, {3, 0, 4, 1}},
         {{1.0, "s0", 10}, {1.0, "s0", 11}, {2.0, "s0", -999999}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Overlay o(CElemDatasetInfo::Region);
        for (size_t i = 0; i < c.sources.size(); ++i) {
            const auto& r = c.sources[i];
            // The index goes into the name here and into the code below (10, 11, ...), so a record
            // shows which regions it came from.
            o.AddSource(Rect(r[0], r[1], r[2], r[3]).get(), ("s" + std::to_string(i)).c_str());
        }
        for (size_t i = 0; i < c.zones.size(); ++i) {
            const auto& r = c.zones[i];
            o.AddZone(Rect(r[0], r[1], r[2], r[3]).get(), 10 + static_cast<long>(i));
        }
        CTvOverlayAnalyst a;
        // The flag 1 asks for the full schema; without it neither NAME nor CODE would be in the
        // result to compare.
        ASSERT_EQ(a.UnionDatasets(o.src, o.zones, o.dest, 1, nullptr), 1);
        const std::vector<Record> out = ReadRecords(o.dest);
        // Has to stop the test on a mismatch, because the loop below uses the index of the output
        // to read the expected records.
        ASSERT_EQ(out.size(), c.records.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i].geometry->GetArea(), std::get<0>(c.records[i]), 1e-9) << i;
            EXPECT_EQ(out[i].Text("Roads_NAME"), std::get<1>(c.records[i])) << i;
            EXPECT_EQ(out[i].Long("Zones_CODE"), std::get<2>(c.records[i])) << i;
        }
        // The pieces carry both operands' IDs, the remainders one of them.
        for (const Record& r : out)
            EXPECT_TRUE(!r.IsNull("Roads_TvID") || !r.IsNull("Zones_TvID"));
    }
}

// With the flag 0 the union writes no attributes but the two IDs. Those must remain tellable
// apart, since they are the one way back from a result record to its operands.
TEST(OverlayUnion, TheReducedSchemaKeepsBothIDs)
{
    // Lakes and Parks: each ID under its own dataset's name.
    {
        TestEngine engine{CTvDataSourceStorage::ekQDB, false};
        CDatasetVector* lakes = MakeDataset(engine.Source(), "Lakes", CElemDatasetInfo::Region, {{"NAME", dbText, 8}});
        CDatasetVector* parks = MakeDataset(engine.Source(), "Parks", CElemDatasetInfo::Region, {});
        CDatasetVector* dest = MakeDataset(engine.Source(), "Both", CElemDatasetInfo::Region, {});
        const long lake = AddFeature(lakes, Rect(0, 0, 2, 1).get());
        // Added before the overlapping park, so that the latter is the second record of its
        // dataset while the lake is the first of its own. With equal IDs a swap of the two columns
        // would go unnoticed.
        AddFeature(parks, Rect(5, 5, 6, 6).get());
        const long park = AddFeature(parks, Rect(1, 0, 3, 1).get());
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.UnionDatasets(lakes, parks, dest, 0, nullptr), 1);
        EXPECT_EQ(FieldNames(dest), (Names{"Lakes_TvID", "Parks_TvID"}));
        CTvFieldInfo info;
        ASSERT_TRUE(dest->GetFieldInfo("Lakes_TvID", info, 4));
        // Compares the first six characters, the prefix with its underscore, and leaves open what
        // may follow.
        EXPECT_EQ(info.m_strForeignName.Left(6), CString("Lakes_"));
        ASSERT_TRUE(dest->GetFieldInfo("Parks_TvID", info, 4));
        EXPECT_EQ(info.m_strForeignName.Left(6), CString("Parks_"));
        const std::vector<Record> out = ReadRecords(dest);
        // One overlap and the lake's rest come from the first pass. The second pass takes the
        // parks in the order they were added, so the far one, whole, comes before the rest of the
        // overlapping one.
        ASSERT_EQ(out.size(), 4u);  // overlap, lake's rest, the far park, the park's rest
        EXPECT_EQ(out[0].Long("Lakes_TvID"), lake);
        EXPECT_EQ(out[0].Long("Parks_TvID"), park);
    }
    // Two datasets named alike, from two data sources: the operand's prefix
    // gets "_1" and both IDs are kept.
    {
        TestEngine one{CTvDataSourceStorage::ekQDB, false};
        TestEngine two{CTvDataSourceStorage::ekQDB, false};
        CDatasetVector* lakes = MakeDataset(one.Source(), "Lakes", CElemDatasetInfo::Region, {});
        CDatasetVector* lakes2 = MakeDataset(two.Source(), "Lakes", CElemDatasetInfo::Region, {});
        CDatasetVector* dest = MakeDataset(one.Source(), "Both", CElemDatasetInfo::Region, {});
        // Lies apart from the other square and comes first, which shifts the IDs of this dataset
        // by one record against the second one. The last check of this block makes sure that a1
        // and b1 do differ.
        AddFeature(lakes, Rect(9, 9, 10, 10).get());
        const long a1 = AddFeature(lakes, Rect(0, 0, 1, 1).get());
        const long b1 = AddFeature(lakes2, Rect(0, 0, 1, 1).get());
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.UnionDatasets(lakes, lakes2, dest, 0, nullptr), 1);
        EXPECT_EQ(FieldNames(dest), (Names{"Lakes_TvID", "Lakes_1_TvID"}));
        const std::vector<Record> out = ReadRecords(dest);
        // The far square whole, then the shared square. The two unit squares are identical, so
        // neither leaves a rest, and record 1 is the one with both IDs.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1].Long("Lakes_TvID"), a1);
        EXPECT_EQ(out[1].Long("Lakes_1_TvID"), b1);
        EXPECT_NE(a1, b1);
    }
}

// The union must leave the open state of its datasets as it found it. Closing one that the caller
// had open would break the caller's later use of it, and leaving one open that was closed would
// change its state unasked.
TEST(OverlayUnion, OpensOnlyClosedDatasetsAndClosesThemAgain)
{
    for (int closeDest = 0; closeDest < 2; ++closeDest) {
        Overlay o(CElemDatasetInfo::Region);
        o.AddSource(Rect(0, 0, 2, 1).get(), "s");
        o.AddZone(Rect(1, 0, 3, 1).get(), 1);
        o.src->Close();
        o.zones->Close();
        if (closeDest)
            o.dest->Close();
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.UnionDatasets(o.src, o.zones, o.dest, 1, nullptr), 1);
        EXPECT_FALSE(o.src->IsOpen());
        EXPECT_FALSE(o.zones->IsOpen());
        // With closeDest 0 the destination was open before and must still be; with 1 it was closed
        // and must be closed again.
        EXPECT_EQ(o.dest->IsOpen() != 0, closeDest == 0);
        // Needed for the second round, where the destination is closed at this point and its
        // records could not be read.
        o.dest->Open();
        EXPECT_EQ(ReadRecords(o.dest).size(), 3u);
        // The dataset's own object count is checked besides the records read, as the union has to
        // bring it up to date after writing.
        EXPECT_EQ(o.dest->GetObjectCount(), 3);
    }
    // A refusal closes what the call opened, too.
    Overlay o(CElemDatasetInfo::Region);
    // The zones are left without a record here, which is what makes the union refuse with message
    // 13111.
    o.AddSource(Rect(0, 0, 2, 1).get(), "s");
    o.src->Close();
    o.dest->Close();
    ErrorCapture errors;
    CTvOverlayAnalyst a;
    EXPECT_EQ(a.UnionDatasets(o.src, o.zones, o.dest, 1, nullptr), 0);
    EXPECT_TRUE(errors.Has(13111));
    EXPECT_FALSE(o.src->IsOpen());
    EXPECT_FALSE(o.dest->IsOpen());
    // Was open before the call, so the clean-up after the refusal must pass it over.
    EXPECT_TRUE(o.zones->IsOpen());
}

// Each pass reports its own percentage, so the position falls back from 100 to 50 when the second
// one begins. A caller's control gets the positions directly; without one a dialog is shown, which
// starts with an extra 0.
TEST(OverlayUnion, ProgressOfBothPassesAndCancel)
{
    Overlay o(CElemDatasetInfo::Region);
    o.AddSource(Rect(0, 0, 2, 1).get(), "a");
    o.AddSource(Rect(10, 0, 12, 1).get(), "b");
    o.AddZone(Rect(1, 0, 3, 1).get(), 1);
    o.AddZone(Rect(20, 0, 21, 1).get(), 2);
    {
        // A caller's control: one position per source region, 100 after the
        // first pass, one per operand region; no dialog.
        tvtest::ProgressRecorder recorder;
        tvtest::RecordingProgressCtrl control;
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.UnionDatasets(o.src, o.zones, o.dest, 1, &control), 1);
        // Two source regions give 1/2 = 50 and 2/2 = 100, the end of the pass gives 100 once more,
        // and the two zones give 50 and 100 again.
        EXPECT_EQ(control.positions, (std::vector<int>{50, 100, 100, 50, 100}));
        EXPECT_TRUE(recorder.Events().empty());
    }
    {
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.UnionDatasets(o.src, o.zones, UnionDest(o, "U2"), 1, nullptr), 1);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("合并数据集...")}));
        EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("正在处理...")}));
        EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 50, 100, 100, 50, 100}));
    }
    {
        // Cancelled after the first source region: its records stay, pass 2
        // does not run.
        tvtest::ProgressRecorder recorder;
        // The positions seen are 0 at the start and 50 after the first source region, so the
        // second one falls between regions "a" and "b".
        recorder.CancelAfterPositions(2);
        CDatasetVector* dest = UnionDest(o, "U3");
        CTvOverlayAnalyst a;
        // A cancelled union returns 0 like a failed one, yet what it has written stays in the
        // destination. A caller who wants an empty result has to clear it.
        EXPECT_EQ(a.UnionDatasets(o.src, o.zones, dest, 1, nullptr), 0);
        const std::vector<Record> out = ReadRecords(dest);
        // The overlap of "a" with the first zone and the rest of "a". Nothing of "b" and no rest
        // of a zone may appear.
        ASSERT_EQ(out.size(), 2u);
        for (const Record& r : out)
            EXPECT_EQ(r.Text("Roads_NAME"), "a");
        // The object count has to match the records on the cancelled path too, not just after a
        // full run.
        EXPECT_EQ(dest->GetObjectCount(), 2);
    }
}

// Runs the same operands on both sides of the threshold: below 500 operand regions they are held
// in memory, from 500 on they are fetched by bounds for each source region. The choice is about
// cost, so it must change neither the records nor their order.
TEST(OverlayUnion, CachedAndQueriedOperandsGiveTheSameRecords)
{
    auto run = [](int nFar, int& nZoneQueries) {
        Overlay o(CElemDatasetInfo::Region);
        o.AddSource(Rect(0, 0, 4, 2).get(), "a");
        o.AddSource(Rect(10, 0, 12, 2).get(), "b");
        o.AddSource(Rect(40, 40, 41, 41).get(), "c");
        // The two near zones overlap each other as well as the sources. Region "a" has area 8 and
        // meets them in 2 and 2, with 1 counted twice, so its rest is 8 - 3 = 5. Subtracting the
        // pieces one by one without regard to the shared part would give 4.
        o.AddZone(Rect(2, 1, 11, 3).get(), 1);
        o.AddZone(Rect(3, -1, 5, 5).get(), 2);
        o.AddFarZones(nFar);
        // Set up after the zones are added and read straight after the union, so the count belongs
        // to the union.
        BoundsQueryCounter zones(*o.engine.Source(), "Zones");
        CTvOverlayAnalyst a;
        EXPECT_EQ(a.UnionDatasets(o.src, o.zones, o.dest, 1, nullptr), 1);
        nZoneQueries = zones.Count();
        std::vector<std::string> rows;
        for (const Record& r : ReadRecords(o.dest)) {
            // The two runs differ by one far zone, and each far zone comes out whole as a record
            // of its own. They have to be left out or the lists could never be equal.
            if (r.Long("Zones_CODE") >= 9000)
                continue;  // the far zones, whole
            std::ostringstream s;
            // A stream prints six significant digits by default, so areas that differ by rounding
            // alone between the two ways still give equal text.
            s << r.Text("Roads_NAME") << "/" << r.Long("Zones_CODE") << "/" << r.geometry->GetArea();
            rows.push_back(s.str());
        }
        return rows;
    };
    int zq = 0;
    // 497 far zones and the 2 near ones make 499, one below the threshold.
    const std::vector<std::string> cached = run(497, zq);
    EXPECT_EQ(zq, 0);  // 499 operand regions: cached in pass 1
    const std::vector<std::string> queried = run(498, zq);
    // One query for each of "a", "b" and "c", including "c", which no zone touches.
    EXPECT_EQ(zq, 3);  // 500: queried once per source region
    EXPECT_EQ(cached, queried);
    // a: two pieces and its rest; b: a piece and its rest; c whole; the
    // rests of both near zones.
    EXPECT_EQ(cached.size(), 8u);
}

// A record can be refused when it is begun or when it is stored, and both give message 13262. A
// refused field gives 13113, as the schema is made before any record. In each case the union
// returns 0.
TEST(OverlayUnion, ARefusedRecordOrFieldEndsTheUnion)
{
    struct Case {
        const char* operation;
        UINT message;
    };
    for (const Case& c : {Case{"AddNew", 13262}, Case{"Update", 13262}, Case{"CreateField", 13113}}) {
        SCOPED_TRACE(c.operation);
        Overlay o(CElemDatasetInfo::Region);
        o.AddSource(Rect(0, 0, 2, 1).get(), "s");
        o.AddZone(Rect(1, 0, 3, 1).get(), 1);
        ErrorCapture errors;
        CTvOverlayAnalyst a;
        // Armed after the operands and the destination are complete, so that the failure strikes
        // the union's own work and not the set-up.
        o.engine.FailOperation(c.operation, 1);
        const int r = a.UnionDatasets(o.src, o.zones, o.dest, 1, nullptr);
        o.engine.ClearFailures();
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(errors.Has(c.message));
        EXPECT_EQ(o.dest->GetRecordsetCount(), 0);
    }
}

// ---------------------------------------------------------------------------
// Erase
// ---------------------------------------------------------------------------
TEST(OverlayErase, WhatLiesOutsideEveryRegion)
{
    struct Case {
        const char* what;
        CElemDatasetInfo::Type type;
        // A shared_ptr because the cases are built from an initializer list, which copies its
        // elements; a unique_ptr could not be copied.
        std::shared_ptr<CElemGeometry> feature;
        std::vector<std::array<double, 4>> zones;
        size_t records;
        double measure;  // length or area of what is written
    };
    auto sp = [](CElemGeometry* g) { return std::shared_ptr<CElemGeometry>(g); };
    // The line across two squares runs from -5 to 35, length 40, and loses 10 in each, which
    // leaves 20 in one record with three parts. The half covered region loses the 2 by 2 part from
    // x = 2 on, so 8 - 4 = 4. The region under two squares is covered by neither alone, so its
    // zero records prove that the second erase works on what the first has left.
    const std::vector<Case> cases = {
        {"a line across a square", CElemDatasetInfo::Line, sp(tvtest::MakeLine({CPoint2D(-5, 5), CPoint2D(15, 5)})),
         {{0, 0, 10, 10}}, 1, 10.0},
        {"a line inside a square", CElemDatasetInfo::Line, sp(tvtest::MakeLine({CPoint2D(1, 5), CPoint2D(9, 5)})),
         {{0, 0, 10, 10}}, 0, 0.0},
        {"a line across two squares", CElemDatasetInfo::Line,
         sp(tvtest::MakeLine({CPoint2D(-5, 5), CPoint2D(35, 5)})), {{0, 0, 10, 10}, {20, 0, 30, 10}}, 1, 20.0},
        {"a line missing the square", CElemDatasetInfo::Line,
         sp(tvtest::MakeLine({CPoint2D(20, 20), CPoint2D(30, 30)})), {{0, 0, 10, 10}}, 1, std::sqrt(200.0)},
        {"a measured line across a square", CElemDatasetInfo::LineM,
         sp(tvtest::MakeLineM({CPoint2D(-5, 5), CPoint2D(15, 5)}, {0, 20})), {{0, 0, 10, 10}}, 1, 10.0},
        {"a region half covered", CElemDatasetInfo::Region, sp(tvtest::MakeRect(0, 0, 4, 2)), {{2, -1, 5, 3}}, 1, 4.0},
        {"a region covered by two squares together", CElemDatasetInfo::Region, sp(tvtest::MakeRect(0, 0, 4, 2)),
         {{-1, -1, 2, 3}, {2, -1, 5, 3}}, 0, 0.0},
        {"a point inside", CElemDatasetInfo::Point, sp(tvtest::MakePoint(1, 1)), {{0, 0, 10, 10}}, 0, 0.0},
        {"a point inside the second", CElemDatasetInfo::Point, sp(tvtest::MakePoint(21, 1)),
         {{0, 0, 10, 10}, {20, 0, 30, 10}}, 0, 0.0},
        {"a point outside", CElemDatasetInfo::Point, sp(tvtest::MakePoint(15, 1)), {{0, 0, 10, 10}}, 1, 0.0},
    };
    for (const Case& c : cases) {
        for (int far : {0, 500}) {  // cache mode, then query mode
            SCOPED_TRACE(testing::Message() << c.what << " / " << far);
            Overlay o(c.type);
            o.AddSource(c.feature.get(), "f");
            for (const auto& z : c.zones)
                o.AddZone(Rect(z[0], z[1], z[2], z[3]).get(), 1);
            o.AddFarZones(far);
            CTvOverlayAnalyst a;
            // Success is expected for the fully covered features too; an empty result is not an
            // error.
            ASSERT_EQ(a.EraseDatasets(o.src, o.zones, o.dest), 1);
            const std::vector<Record> out = ReadRecords(o.dest);
            ASSERT_EQ(out.size(), c.records);
            if (out.empty())
                continue;
            // For a point this reads a length of 0, which is what the cases give as its measure,
            // so points need no branch of their own.
            const double m = c.type == CElemDatasetInfo::Region ? out[0].geometry->GetArea()
                                                                : out[0].geometry->GetLength();
            EXPECT_NEAR(m, c.measure, 1e-9);
            EXPECT_EQ(out[0].Text("NAME"), "f");
        }
    }
}

// An erased feature comes from the source alone, so the result takes the source's user fields
// without a prefix and nothing from the erase operand, not even an ID.
TEST(OverlayErase, OnlyTheSourcesOwnFieldsUnderTheirOwnNames)
{
    Overlay o(CElemDatasetInfo::Region);
    // The zones have a CODE as well. Giving the source a field of that name, with 42 against the
    // zone's 7, shows which operand the value is read from.
    ASSERT_TRUE(o.src->CreateField("CODE", dbLong, 4, 0));
    o.AddZone(Rect(0, 0, 1, 1).get(), 7);
    const long id = AddFeature(o.src, Rect(0, 0, 2, 1).get(),
                               {{"NAME", COleVariant(CString("Lake"))}, {"CODE", COleVariant(42L)}});
    ASSERT_GT(id, 0);
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.EraseDatasets(o.src, o.zones, o.dest), 1);
    EXPECT_EQ(FieldNames(o.dest), (Names{"NAME", "CODE"}));
    const std::vector<Record> out = ReadRecords(o.dest);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text("NAME"), "Lake");
    EXPECT_EQ(out[0].Long("CODE"), 42);  // the source's CODE, not the zone's

    // A source without fields of its own gives a result without fields.
    Overlay bare(CElemDatasetInfo::Line);
    // A separate dataset is needed because the overlay's own source is made with the field NAME.
    CDatasetVector* plain = MakeDataset(bare.engine.Source(), "Plain", CElemDatasetInfo::Line, {});
    AddFeature(plain, Line({CPoint2D(-1, 0.5), CPoint2D(2, 0.5)}).get());
    bare.AddZone(Rect(0, 0, 1, 1).get(), 1);
    ASSERT_EQ(a.EraseDatasets(plain, bare.zones, bare.dest), 1);
    EXPECT_TRUE(FieldNames(bare.dest).empty());
    // The line from x = -1 to 2 is cut by the unit square into two parts, which share one record.
    // An empty field list must not keep the geometry from being written.
    EXPECT_EQ(ReadRecords(bare.dest).size(), 1u);
}

// The two modes do differ here, and the test pins it down: cached zones keep the strip, queried
// ones drop it. The strip is 10 long and 1e-10 high, so its area is 1e-9 and its perimeter about
// 20. A change that moves the threshold therefore changes the results for such slivers.
TEST(OverlayErase, SliversAreDroppedOnlyWhenQueriedPerFeature)
{
    // The erase square leaves a strip 1e-10 high: area over perimeter is
    // about 5e-11.
    for (int far : {0, 500}) {
        SCOPED_TRACE(far);
        Overlay o(CElemDatasetInfo::Region);
        o.AddSource(Rect(0, 0, 10, 10).get(), "s");
        o.AddZone(Rect(-1, 1e-10, 11, 11).get(), 1);
        o.AddFarZones(far);
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.EraseDatasets(o.src, o.zones, o.dest), 1);
        EXPECT_EQ(ReadRecords(o.dest).size(), far ? 0u : 1u);
    }
}

// The search and the decision are separate steps. The point is widened to a square by the
// tolerance to find candidate regions, and a candidate erases the point only if it really contains
// it. A wide tolerance may bring in more candidates but must not erase points that lie outside.
TEST(OverlayErase, PointsNearARegionAreFoundByTheToleranceSquare)
{
    // Query mode: the point's square reaches the region's bounds only with
    // the source's fuzzy tolerance; the exact test then decides.
    Overlay o(CElemDatasetInfo::Point);
    // Set on the source before the call, since a new analyst takes its tolerance from there.
    o.src->SetToleranceFuzzy(0.5);
    std::unique_ptr<CGeoRegion> triangle(tvtest::MakePolygon({CPoint2D(0, 0), CPoint2D(10, 0), CPoint2D(0, 10)}));
    o.AddZone(triangle.get(), 1);
    // 500 far zones and the triangle pass the threshold, which brings in the queries this test is
    // about.
    o.AddFarZones(500);
    std::unique_ptr<CGeoPoint> onEdge(tvtest::MakePoint(5, 5));   // on the slanted edge: inside
    std::unique_ptr<CGeoPoint> nearBox(tvtest::MakePoint(9, 9));  // in the bounds, outside the region
    // Its square runs from x = 9.8 to 10.8 and so reaches the bounds, which end at 10. The
    // triangle becomes a candidate, but the point is outside it and has to be kept.
    std::unique_ptr<CGeoPoint> far(tvtest::MakePoint(10.3, 0));   // 0.3 beyond the bounds
    o.AddSource(onEdge.get(), "edge");
    o.AddSource(nearBox.get(), "near");
    o.AddSource(far.get(), "far");
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.EraseDatasets(o.src, o.zones, o.dest), 1);
    std::vector<std::string> names;
    for (const Record& r : ReadRecords(o.dest))
        names.push_back(r.Text("NAME"));
    // Just the point on the edge is gone: 5 + 5 = 10 lies on the slanted side, which counts as
    // inside. 9 + 9 = 18 is well beyond it, so being within the bounds is not enough.
    EXPECT_EQ(names, (Names{"near", "far"}));
}

// The cache threshold does not apply to lines. A single zone is far below 500, and still there is
// one query for each of the two lines. Line "a" leaves its two ends in one record and "b", wholly
// inside, leaves none.
TEST(OverlayErase, LinesAreAlwaysQueriedPerFeature)
{
    Overlay o(CElemDatasetInfo::Line);
    o.AddZone(Rect(0, 0, 10, 10).get(), 1);
    o.AddSource(Line({CPoint2D(-5, 5), CPoint2D(15, 5)}).get(), "a");
    o.AddSource(Line({CPoint2D(1, 1), CPoint2D(2, 2)}).get(), "b");
    BoundsQueryCounter counter(*o.engine.Source(), "Zones");
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.EraseDatasets(o.src, o.zones, o.dest), 1);
    EXPECT_EQ(counter.Count(), 2);
    EXPECT_EQ(ReadRecords(o.dest).size(), 1u);
}

// The erase takes no progress control from the caller, so the dialog is always the place where
// progress is seen and a cancel comes from.
TEST(OverlayErase, ProgressCancelAndFailures)
{
    Overlay o(CElemDatasetInfo::Region);
    o.AddZone(Rect(0, 0, 1, 1).get(), 1);
    for (int i = 0; i < 4; ++i)
        o.AddSource(Rect(5 + i, 5, 6 + i, 6).get(), "s");
    {
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.EraseDatasets(o.src, o.zones, o.dest), 1);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("擦除数据集...")}));
        // 0 at the start, a quarter for each of the four regions, and a closing 100 after the last
        // one. None of them touches the zone, so each is written whole.
        EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 25, 50, 75, 100, 100}));
    }
    {
        tvtest::ProgressRecorder recorder;
        // The third position is 50, after the second region, so two records are written before the
        // erase stops. As with the union, they stay, the call returns 0 and the object count is
        // brought up to date.
        recorder.CancelAfterPositions(3);
        CDatasetVector* dest = MakeDataset(o.engine.Source(), "R2", CElemDatasetInfo::Region, {});
        CTvOverlayAnalyst a;
        EXPECT_EQ(a.EraseDatasets(o.src, o.zones, dest), 0);
        EXPECT_EQ(ReadRecords(dest).size(), 2u);
        EXPECT_EQ(dest->GetObjectCount(), 2);
    }
    {
        // An empty erase operand.
        CDatasetVector* none = MakeDataset(o.engine.Source(), "None", CElemDatasetInfo::Region, {});
        CDatasetVector* dest = MakeDataset(o.engine.Source(), "R3", CElemDatasetInfo::Region, {});
        ErrorCapture errors;
        CTvOverlayAnalyst a;
        // Having nothing to erase with is refused with message 13111, as for the union, and not
        // treated as a plain copy of the source.
        EXPECT_EQ(a.EraseDatasets(o.src, none, dest), 0);
        EXPECT_TRUE(errors.Has(13111));
        EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
    }
}

}  // namespace
