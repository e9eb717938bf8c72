// Overlay with a line dataset as operand: the entries' checks and channels,
// erasing points, lines and measured lines by B's lines, the stretches that
// measured lines share with them (intersect, identity), progress and the
// runs that end early.
#include "OverlayFixture.h"

#include "tvgeom/tvgeom.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using tvtest::AddFeature;
using tvtest::ErrorCapture;
using tvtest::FieldNames;
using tvtest::Line;
using tvtest::LogCapture;
using tvtest::MakeDataset;
using tvtest::OverlayAccess;
using tvtest::QueryWatch;
using tvtest::ReadRecords;
using tvtest::Record;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// A source A ("Roads", with a NAME field), a line operand B ("Lines", with a
// KIND field) and an empty result R of A's kind.
struct LineOverlay {
    // The dataset names matter to the tests: the result's fields carry them as prefixes, so A's
    // NAME comes out as Roads_NAME and B's KIND as Lines_KIND. The result starts without fields of
    // its own, and the run adds them.
    explicit LineOverlay(CElemDatasetInfo::Type nSrcType)
    {
        src = MakeDataset(engine.Source(), "Roads", nSrcType, {{"NAME", dbText, 20}});
        lines = MakeDataset(engine.Source(), "Lines", CElemDatasetInfo::Line, {{"KIND", dbLong, 4}});
        dest = MakeDataset(engine.Source(), "Result", nSrcType, {});
    }
    long AddSource(const CElemGeometry* g, const char* name)
    {
        return AddFeature(src, g, {{"NAME", COleVariant(CString(name))}});
    }
    // The geometry that Line makes is a temporary; it lives until the whole return expression is
    // done, so the pointer stays valid while AddFeature runs.
    long AddLine(std::vector<CPoint2D> pts, long kind)
    {
        return AddFeature(lines, Line(std::move(pts)).get(), {{"KIND", COleVariant(kind)}});
    }

    // Every LineOverlay has its own engine, so no case sees the records or armed failures of
    // another. The three dataset pointers come from this engine's source and are not deleted here;
    // they must not be used once the fixture has gone.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* src = nullptr;
    CDatasetVector* lines = nullptr;
    CDatasetVector* dest = nullptr;
};

// Takes over the raw pointer that MakeLineM returns, so the caller need not delete it. The
// measures go by position with the points: {0, 10} on a line of two points gives the first 0 and
// the second 10.
std::unique_ptr<CGeoLineM> MeasuredLine(std::vector<CPoint2D> pts, std::vector<double> measures)
{
    return std::unique_ptr<CGeoLineM>(tvtest::MakeLineM(pts, measures));
}

// The measures of a measured line's first and last point.
std::pair<double, double> EndMeasures(const Record& r)
{
    // The cast is unchecked, so this must be given only records of a measured line dataset, and
    // with at least one point, since the last index is the count less one. The measure is the z of
    // a point.
    const auto* m = static_cast<const CGeoLineM*>(r.geometry.get());
    return {m->GetPoints()[0].z, m->GetPoints()[m->GetPointCount() - 1].z};
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------
TEST(OverlayLineEntries, UnionAndIdentityAreNotOffered)
{
    LineOverlay o(CElemDatasetInfo::LineM);
    // A and B hold the same line, so both operations would have something to write if they ran;
    // the empty result at the end is then a real finding.
    o.AddSource(MeasuredLine({CPoint2D(0, 0), CPoint2D(10, 0)}, {0, 10}).get(), "a");
    o.AddLine({CPoint2D(0, 0), CPoint2D(10, 0)}, 1);
    LogCapture log;
    ErrorCapture errors;
    CTvOverlayAnalyst a;
    EXPECT_EQ(a.UnionLineDatasets(o.src, o.lines, o.dest, 1), 0);
    EXPECT_EQ(a.IdentityLineDatasets(o.src, o.lines, o.dest, 1), 0);
    // A null operand and, in the next call, a result that is also an operand stay without a report
    // too. Erase and intersect answer the same mistakes with 13141 and 13124, so these entries
    // return before such checks.
    EXPECT_EQ(a.UnionLineDatasets(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(a.IdentityLineDatasets(nullptr, o.lines, o.src, 0), 0);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_TRUE(ReadRecords(o.dest).empty());
    EXPECT_EQ(a.GetTolerance(), 0.0);  // not even the tolerance is taken
}

// Every case starts from three valid datasets and spoils one thing, then runs erase and intersect
// on fresh fixtures. What comes back is compared on both channels, the log and the error object,
// so a report on the wrong channel fails as well.
TEST(OverlayLineEntries, ChecksTheirOrderAndChannels)
{
    struct Expect {
        int result;
        UINT logId;    // 0: none
        UINT errorId;  // 0: none
        // A log item of its own text (level 8) that holds this, in place
        // of an item by id.
        const char* logText = nullptr;
    };
    // The setup gets the three pointers by reference and can put another dataset in place of A, B
    // or the result. The fixture's own members keep their values, and the run uses the replaced
    // pointers.
    struct Case {
        const char* what;
        std::function<void(LineOverlay&, CDatasetVector*&, CDatasetVector*&, CDatasetVector*&)> setup;
        Expect erase, intersect;
    };
    // The counter gives each dataset a new name, which is needed where one case makes two in the
    // same source, as the region source case does.
    auto makeDest = [](LineOverlay& o, CElemDatasetInfo::Type t) {
        static int n = 0;
        CString name;
        name.Format("Other%d", ++n);
        return MakeDataset(o.engine.Source(), name, t, {});
    };
    const Case cases[] = {
        {"a null operand", [](LineOverlay&, CDatasetVector*&, CDatasetVector*& b, CDatasetVector*&) { b = nullptr; },
         {0, 13141, 0}, {0, 13141, 0}},
        {"the source as result", [](LineOverlay& o, CDatasetVector*&, CDatasetVector*&, CDatasetVector*& r) { r = o.src; },
         {0, 13124, 0}, {0, 13124, 0}},
        {"the operand as source", [](LineOverlay& o, CDatasetVector*& a, CDatasetVector*&, CDatasetVector*&) { a = o.lines; },
         {0, 13124, 0}, {0, 13124, 0}},
        // Only erasing names the operand that is not a line dataset.
        {"a network operand",
         [&](LineOverlay& o, CDatasetVector*&, CDatasetVector*& b, CDatasetVector*&) {
             // The network gets a line, so it is not refused for being empty; its type is the one
             // thing wrong with it.
             b = makeDest(o, CElemDatasetInfo::Network);
             AddFeature(b, Line({CPoint2D(0, 0), CPoint2D(10, 0)}).get());
         },
         {0, 0, 0, "is of type 4, not a line dataset (type 3)"}, {0, 0, 0}},
        {"a region operand",
         [&](LineOverlay& o, CDatasetVector*&, CDatasetVector*& b, CDatasetVector*&) {
             // This operand stays empty, yet the erase report is about its type and not 13111, so
             // the type is checked before the emptiness.
             b = makeDest(o, CElemDatasetInfo::Region);
         },
         {0, 0, 0, "is of type 5, not a line dataset (type 3)"}, {0, 0, 0}},
        {"a result with a record",
         [](LineOverlay&, CDatasetVector*&, CDatasetVector*&, CDatasetVector*& r) {
             // The record is added through the fixture's result dataset and lies apart from A and
             // B: one record anywhere in the result is enough for the refusal.
             AddFeature(r, MeasuredLine({CPoint2D(0, 5), CPoint2D(1, 5)}, {0, 1}).get());
         },
         {0, 0, 13125}, {0, 0, 13125}},
        {"a region source",
         [&](LineOverlay& o, CDatasetVector*& a, CDatasetVector*&, CDatasetVector*& r) {
             // The result is made a region dataset as well, so it agrees with A in kind and the
             // report can only be about the kind of the source. A is empty here too, and 13138
             // still comes before 13111.
             a = makeDest(o, CElemDatasetInfo::Region);
             r = makeDest(o, CElemDatasetInfo::Region);
         },
         {0, 0, 13138}, {0, 0, 13138}},
        // Intersecting points and lines passes every check, then does
        // nothing.
        {"a line source",
         [&](LineOverlay& o, CDatasetVector*& a, CDatasetVector*&, CDatasetVector*& r) {
             a = makeDest(o, CElemDatasetInfo::Line);
             AddFeature(a, Line({CPoint2D(0, 0), CPoint2D(10, 0)}).get());
             r = makeDest(o, CElemDatasetInfo::Line);
         },
         {1, 0, 0}, {0, 0, 0}},
        {"a point source",
         [&](LineOverlay& o, CDatasetVector*& a, CDatasetVector*&, CDatasetVector*& r) {
             a = makeDest(o, CElemDatasetInfo::Point);
             CGeoPoint p(CPoint2D(3, 0));
             AddFeature(a, &p);
             r = makeDest(o, CElemDatasetInfo::Point);
         },
         {1, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (int intersect = 0; intersect < 2; ++intersect) {
            SCOPED_TRACE(testing::Message() << c.what << (intersect ? " / intersect" : " / erase"));
            LineOverlay o(CElemDatasetInfo::LineM);
            o.AddSource(MeasuredLine({CPoint2D(0, 0), CPoint2D(10, 0)}, {0, 10}).get(), "a");
            o.AddLine({CPoint2D(2, 0), CPoint2D(4, 0)}, 1);
            CDatasetVector *a = o.src, *b = o.lines, *r = o.dest;
            // The setup runs before the captures are created, so nothing that it might report
            // while making datasets is counted as a report of the run.
            c.setup(o, a, b, r);
            LogCapture log;
            ErrorCapture errors;
            tvtest::ProgressRecorder recorder;
            CTvOverlayAnalyst analyst;
            // The last argument of the intersect entry asks for all of B's fields. Erasing has no
            // such argument, because its result takes no field of B.
            const int result = intersect ? analyst.IntersectLineDatasets(a, b, r, 1) : analyst.EraseLineDatasets(a, b, r);
            const Expect& x = intersect ? c.intersect : c.erase;
            EXPECT_EQ(result, x.result);
            // A report by text has id 0 and cannot be matched by id, so its level, unit and text
            // are checked one by one, and the error object must stay empty. The other cases leave
            // this to ExpectReports, where an id of 0 means no report.
            if (x.logText) {
                ASSERT_EQ(log.Count(), 1);
                const LogCapture::Item item = log.Last();
                EXPECT_EQ(item.id, 0u);
                EXPECT_EQ(item.level, 8);
                EXPECT_EQ(item.unit, CString("TvOverlayAnalyst"));
                EXPECT_NE(std::string(item.text).find(x.logText), std::string::npos) << item.text;
                // The message must also quote the name of the operand that was really passed,
                // which is the one the setup put into b and not the fixture's "Lines".
                EXPECT_NE(std::string(item.text).find("\"" + std::string(b->GetName()) + "\""), std::string::npos)
                    << item.text;
                EXPECT_EQ(errors.Count(), 0);
            } else {
                tvtest::ExpectReports(log, errors, x.logId, x.errorId);
            }
        }
    }
}

// Two failures on two fixtures for each operation: one dataset that cannot be opened, then an
// engine whose open options are changed. The blocks keep the armed failure and the options of one
// from reaching the other.
TEST(OverlayLineEntries, ADatasetThatDoesNotOpenAndAReadOnlyResult)
{
    for (int intersect = 0; intersect < 2; ++intersect) {
        SCOPED_TRACE(intersect ? "intersect" : "erase");
        {
            LineOverlay o(CElemDatasetInfo::LineM);
            // The datasets are open after the fixture has filled them. Closing them makes the
            // entry open them itself, which is where the armed failure can strike.
            for (CDatasetVector* p : {o.src, o.lines, o.dest})
                p->Close();
            LogCapture log;
            ErrorCapture errors;
            CTvOverlayAnalyst a;
            o.engine.FailOperation("OpenDataset", 1);
            const int r = intersect ? a.IntersectLineDatasets(o.src, o.lines, o.dest, 1)
                                    : a.EraseLineDatasets(o.src, o.lines, o.dest);
            // Cleared directly after the run, so the checks and the teardown of the fixture work
            // with a normal engine.
            o.engine.ClearFailures();
            EXPECT_EQ(r, 0);
            // The erase entry posts it to the error object, the intersect
            // entry logs it (the engine posts its own failure either way).
            const ErrorCapture::Record last = errors.Last();
            if (intersect) {
                // Here the last error must come from another unit than the analyst, which shows
                // that the analyst's own report went to the log and not to the error object.
                EXPECT_TRUE(log.Has(13104, 2));
                EXPECT_NE(last.unit, CString("TvOverlayAnalyst"));
            } else {
                EXPECT_EQ(last.id, 13104u);
                EXPECT_EQ(last.unit, CString("TvOverlayAnalyst"));
                EXPECT_EQ(log.Count(), 0);
            }
        }
        {
            LineOverlay o(CElemDatasetInfo::LineM);
            // The option is set only after the fixture has created its datasets and before the
            // analyst runs, so it affects the run and not the preparation.
            o.engine->SetOpenOptions(1);
            ErrorCapture errors;
            CTvOverlayAnalyst a;
            const int r = intersect ? a.IntersectLineDatasets(o.src, o.lines, o.dest, 1)
                                    : a.EraseLineDatasets(o.src, o.lines, o.dest);
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(errors.Has(13109));
        }
    }
}

// For each kind of source, one operand gets a record and the other stays empty, so the report can
// be traced to that one empty side. Both sides give the same id.
TEST(OverlayLineEntries, AnEmptyOperandGives13111)
{
    for (CElemDatasetInfo::Type t : {CElemDatasetInfo::Point, CElemDatasetInfo::Line, CElemDatasetInfo::LineM}) {
        for (int emptySource = 0; emptySource < 2; ++emptySource) {
            SCOPED_TRACE(testing::Message() << "type " << t << (emptySource ? " empty A" : " empty B"));
            LineOverlay o(t);
            if (emptySource) {
                o.AddLine({CPoint2D(0, 0), CPoint2D(10, 0)}, 1);
            } else if (t == CElemDatasetInfo::Point) {
                CGeoPoint p(CPoint2D(1, 1));
                o.AddSource(&p, "p");
            } else if (t == CElemDatasetInfo::Line) {
                o.AddSource(Line({CPoint2D(0, 0), CPoint2D(10, 0)}).get(), "l");
            } else {
                o.AddSource(MeasuredLine({CPoint2D(0, 0), CPoint2D(10, 0)}, {0, 10}).get(), "m");
            }
            ErrorCapture errors;
            CTvOverlayAnalyst a;
            EXPECT_EQ(a.EraseLineDatasets(o.src, o.lines, o.dest), 0);
            EXPECT_TRUE(errors.Has(13111));
            // Intersecting is tried with measured lines only: for points and plain lines the entry
            // returns 0 without a report, so there would be no 13111 to look for.
            if (t == CElemDatasetInfo::LineM) {
                // A second result dataset keeps the intersect run independent of anything the
                // erase run did to the first.
                CDatasetVector* dest2 = MakeDataset(o.engine.Source(), "Result2", t, {});
                EXPECT_EQ(a.IntersectLineDatasets(o.src, o.lines, dest2, 0), 0);
                EXPECT_EQ(errors.Last().id, 13111u);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Erase
// ---------------------------------------------------------------------------
TEST(OverlayLineErase, PointsOnALineOfBAreErased)
{
    LineOverlay o(CElemDatasetInfo::Point);
    // The fuzzy tolerance reaches further than 1e-6, but only a point on a
    // line (within 1e-10) counts as on it.
    o.src->SetToleranceFuzzy(0.01);
    o.AddLine({CPoint2D(0, 0), CPoint2D(10, 0)}, 1);
    // This line follows y = 5 + x / 2, so at x = 6 it passes through (6, 8), the point named "on
    // the slanted line". It checks that the test for being on a line works beyond horizontal lines
    // and their bounds.
    o.AddLine({CPoint2D(0, 5), CPoint2D(10, 10)}, 2);
    const struct {
        CPoint2D p;
        const char* name;
        bool kept;
    } points[] = {{CPoint2D(3, 0), "on", false},
                  {CPoint2D(4, 1e-6), "beside", true},
                  {CPoint2D(6, 8), "on the slanted line", false},
                  {CPoint2D(10, 0), "on an end", false},
                  {CPoint2D(50, 50), "far", true}};
    // The point "beside" is 1e-6 from B's line: well within the fuzzy tolerance of 0.01 but far
    // outside 1e-10. It is kept, which tells the two limits apart; if the fuzzy tolerance were
    // used, it would be erased.
    for (const auto& pt : points) {
        CGeoPoint g(pt.p);
        o.AddSource(&g, pt.name);
    }
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.EraseLineDatasets(o.src, o.lines, o.dest), 1);
    std::vector<std::string> kept;
    for (const Record& r : ReadRecords(o.dest))
        kept.push_back(r.Text("Roads_NAME"));
    // The names are compared as a list, so the kept points must also come in the order in which
    // they were added to A.
    EXPECT_EQ(kept, (Names{"beside", "far"}));
    // A's fields, no field of B.
    const Names fields = FieldNames(o.dest);
    // The first and last names fix the ends of the field list: A's id leads, and A's own NAME
    // closes it with nothing of B after it. The loop below then checks the prefix of those
    // between.
    EXPECT_EQ(fields.front(), "Roads_TvID");
    EXPECT_EQ(fields.back(), "Roads_NAME");
    for (const std::string& f : fields)
        EXPECT_EQ(f.rfind("Roads_", 0), 0u) << f;
}

// One table serves plain lines, network edges and measured lines, because erasing takes the shared
// stretches out of all three alike. What a source line has left is one record, even if it falls
// into several parts.
TEST(OverlayLineErase, LinesLoseWhatBsLinesShareWithThem)
{
    // The number of records is what the result must hold in all, and the length is that of
    // everything left in the single record, summed over its parts.
    struct Case {
        const char* what;
        CElemDatasetInfo::Type type;
        std::vector<CPoint2D> line;
        size_t records;
        double length;
    };
    const Case cases[] = {
        {"covered by two lines of B", CElemDatasetInfo::Line, {CPoint2D(0, 0), CPoint2D(10, 0)}, 0, 0.0},
        {"partly covered", CElemDatasetInfo::Line, {CPoint2D(5, 0), CPoint2D(20, 0)}, 1, 10.0},
        {"crossing a line of B", CElemDatasetInfo::Line, {CPoint2D(3, -5), CPoint2D(3, 5)}, 1, 10.0},
        {"no line of B within its bounds", CElemDatasetInfo::Line, {CPoint2D(50, 50), CPoint2D(60, 60)}, 1,
         std::sqrt(200.0)},
        {"a network edge partly covered", CElemDatasetInfo::Network, {CPoint2D(5, 0), CPoint2D(20, 0)}, 1, 10.0},
        {"a measured line covered", CElemDatasetInfo::LineM, {CPoint2D(1, 0), CPoint2D(9, 0)}, 0, 0.0},
        {"a measured line partly covered", CElemDatasetInfo::LineM, {CPoint2D(-5, 0), CPoint2D(15, 0)}, 1, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineOverlay o(c.type);
        // The two lines of B overlap in 4..6 and together cover 0..10. A stretch covered twice
        // must be taken out once, and no sliver may stay where one line ends inside the other.
        o.AddLine({CPoint2D(0, 0), CPoint2D(6, 0)}, 1);
        o.AddLine({CPoint2D(4, 0), CPoint2D(10, 0)}, 2);
        std::unique_ptr<CElemGeometry> g;
        if (c.type == CElemDatasetInfo::LineM)
            g = MeasuredLine(c.line, {0, 100});
        else
            g = Line(c.line);
        // The geometry stays in g after it is added, so the far line's bounds can be compared with
        // it after the run.
        o.AddSource(g.get(), "a");
        CTvOverlayAnalyst a;
        ASSERT_EQ(a.EraseLineDatasets(o.src, o.lines, o.dest), 1);
        const std::vector<Record> out = ReadRecords(o.dest);
        // An assertion, not an expectation, because the checks that follow read the first record;
        // the cases that leave nothing go on to the next case before that.
        ASSERT_EQ(out.size(), c.records);
        if (c.records == 0)
            continue;
        EXPECT_NEAR(out[0].geometry->GetLength(), c.length, 1e-9);
        EXPECT_EQ(out[0].Text("Roads_NAME"), "a");
        // This check is tied to the case by its text, so a change of the description in the table
        // must be made here as well, or the check is silently skipped.
        if (std::string(c.what) == "no line of B within its bounds") {
            EXPECT_EQ(out[0].geometry->GetBounds(), g->GetBounds());  // unchanged
        }
        // Only the partly covered measured line gets here, as the covered one leaves no record.
        // Its 20 units carry 0..100, which is 5 per unit.
        if (c.type == CElemDatasetInfo::LineM) {
            // What is left of -5..15 (0..100) is -5..0 and 10..15.
            const auto* m = static_cast<const CGeoLineM*>(out[0].geometry.get());
            ASSERT_EQ(m->GetSubCount(), 2);
            // The points of both parts lie in one array: index 1 ends the first part at x = 0, 5
            // units from the start, so 25; index 2 starts the second part at x = 10, 15 units from
            // the start, so 75. The cut points get measures interpolated along the source line.
            EXPECT_NEAR(m->GetPoints()[1].z, 25.0, 1e-9);
            EXPECT_NEAR(m->GetPoints()[2].z, 75.0, 1e-9);
        }
    }
}

// ---------------------------------------------------------------------------
// Intersect and identity of measured lines
// ---------------------------------------------------------------------------
TEST(OverlayLineIntersect, EachSharedStretchIsARecordWithItsOwnLinesFields)
{
    LineOverlay o(CElemDatasetInfo::LineM);
    // The measures grow by 10 per unit, so a measure differs from the x it belongs to and the two
    // cannot be confused in the checks.
    o.AddSource(MeasuredLine({CPoint2D(0, 0), CPoint2D(100, 0)}, {0, 1000}).get(), "a");
    // No line of B comes near y = 50. Intersecting must leave this line out, while identity must
    // write it whole.
    o.AddSource(MeasuredLine({CPoint2D(0, 50), CPoint2D(100, 50)}, {0, 100}).get(), "untouched");
    o.AddLine({CPoint2D(10, 0), CPoint2D(30, 0)}, 7);
    // This line runs from 60 to 50, against the direction of A, and then turns away. Only 50..60
    // is shared; the part down to y = -10 must not appear in the result.
    o.AddLine({CPoint2D(60, 0), CPoint2D(50, 0), CPoint2D(50, -10)}, 8);
    CTvOverlayAnalyst a;
    ASSERT_EQ(a.IntersectLineDatasets(o.src, o.lines, o.dest, 1), 1);
    // A's fields, then B's: all of them.
    auto has = [](CDatasetVector* d, const char* name) {
        const Names f = FieldNames(d);
        return std::find(f.begin(), f.end(), name) != f.end();
    };
    EXPECT_TRUE(has(o.dest, "Roads_NAME") && has(o.dest, "Lines_TvID") && has(o.dest, "Lines_KIND"));
    const std::vector<Record> out = ReadRecords(o.dest);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Long("Lines_KIND"), 7);
    EXPECT_NEAR(out[0].geometry->GetLength(), 20.0, 1e-9);
    EXPECT_EQ(EndMeasures(out[0]), std::make_pair(100.0, 300.0));
    EXPECT_EQ(out[1].Long("Lines_KIND"), 8);
    EXPECT_NEAR(out[1].geometry->GetLength(), 10.0, 1e-9);
    // The measures rise from 500 to 600 although B's line runs the other way: the piece keeps the
    // direction of A.
    EXPECT_EQ(EndMeasures(out[1]), std::make_pair(500.0, 600.0));
    for (const Record& r : out)
        EXPECT_EQ(r.Text("Roads_NAME"), "a");

    // Only B's TvID without all fields.
    CDatasetVector* dest2 = MakeDataset(o.engine.Source(), "Result2", CElemDatasetInfo::LineM, {});
    // A new result dataset is needed because the first one holds records by now, and a result with
    // records is refused with 13125.
    ASSERT_EQ(a.IntersectLineDatasets(o.src, o.lines, dest2, 0), 1);
    EXPECT_TRUE(has(dest2, "Roads_NAME") && has(dest2, "Lines_TvID"));
    EXPECT_FALSE(has(dest2, "Lines_KIND"));
    // B's id as the last field means that no other field of B follows it.
    EXPECT_EQ(FieldNames(dest2).back(), "Lines_TvID");

    // Identity: the same two pieces, then the rest with A's fields only.
    CDatasetVector* dest3 = MakeDataset(o.engine.Source(), "Result3", CElemDatasetInfo::LineM, {});
    // The public identity entry returns 0 without doing anything, so the test reaches the working
    // routine through OverlayAccess.
    ASSERT_EQ(OverlayAccess(a).IdentityLineM(o.src, o.lines, dest3, 1), 1);
    const std::vector<Record> ident = ReadRecords(dest3);
    // Four records: the pieces 10..30 and 50..60 with B's fields, the rest of that line, and the
    // untouched line.
    ASSERT_EQ(ident.size(), 4u);
    EXPECT_EQ(ident[0].Long("Lines_KIND"), 7);
    EXPECT_EQ(ident[1].Long("Lines_KIND"), 8);
    EXPECT_TRUE(ident[2].IsNull("Lines_KIND"));
    EXPECT_EQ(ident[2].Text("Roads_NAME"), "a");
    // The rest is 0..10, 30..50 and 60..100, so 10 + 20 + 40 = 70 units, kept together in one
    // record. Its first and last points are those of the whole line, which is why the measures
    // below are still 0 and 1000.
    EXPECT_NEAR(ident[2].geometry->GetLength(), 70.0, 1e-9);
    EXPECT_EQ(EndMeasures(ident[2]), std::make_pair(0.0, 1000.0));
    // A line that no line of B meets is written whole.
    EXPECT_EQ(ident[3].Text("Roads_NAME"), "untouched");
    EXPECT_NEAR(ident[3].geometry->GetLength(), 100.0, 1e-9);
}

// The test watches the queries and not just the result, since a run that read all of A would write
// the same records and merely be slower.
TEST(OverlayLineIntersect, OnlyTheSourcesRecordsWithinBsBoundsAreRead)
{
    LineOverlay o(CElemDatasetInfo::LineM);
    o.AddSource(MeasuredLine({CPoint2D(0, 0), CPoint2D(10, 0)}, {0, 10}).get(), "in");
    // This line crosses B's line at (5, 0). It lies within B's bounds and so is read, but it
    // shares a point and no stretch, so it gives no record.
    o.AddSource(MeasuredLine({CPoint2D(5, -5), CPoint2D(5, 5)}, {0, 10}).get(), "across");
    o.AddSource(MeasuredLine({CPoint2D(100, 100), CPoint2D(110, 100)}, {0, 10}).get(), "far");
    o.AddLine({CPoint2D(0, 0), CPoint2D(20, 0)}, 1);
    CTvOverlayAnalyst a;
    // Created after the fixture is filled and directly before the run, so the queries it holds are
    // those of the run.
    QueryWatch watch(*o.engine.Source());
    ASSERT_EQ(a.IntersectLineDatasets(o.src, o.lines, o.dest, 1), 1);
    const std::vector<CTvQueryDef> ofSource = watch.Of("Roads");
    // A single query reads the whole source, with the bounds of B as its filter: here 0..20 along
    // the x axis, which leaves out the line at (100, 100).
    ASSERT_EQ(ofSource.size(), 1u);
    EXPECT_EQ(ofSource[0].m_nQueryType, CTvQueryDef::QueryBounds);
    EXPECT_EQ(ofSource[0].m_rcBounds, o.lines->GetBounds());
    // One candidate query per source record read: the far one is not.
    EXPECT_EQ(watch.Of("Lines").size(), 2u);
    // Of the two lines read, only "in" runs along B's line.
    EXPECT_EQ(ReadRecords(o.dest).size(), 1u);
}

// ---------------------------------------------------------------------------
// Progress, cancel and failures
// ---------------------------------------------------------------------------
TEST(OverlayLineRuns, DialogsAreTitledByOperationAndCanBeCancelled)
{
    struct Case {
        const char* what;
        std::function<int(CTvOverlayAnalyst&, LineOverlay&)> run;
        const char* title;
    };
    const Case cases[] = {
        {"erase", [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.EraseLineDatasets(o.src, o.lines, o.dest); },
         "擦除数据集..."},
        {"intersect", [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.IntersectLineDatasets(o.src, o.lines, o.dest, 1); },
         "数据集求交运算..."},
        {"intersect in clip mode",
         [](CTvOverlayAnalyst& a, LineOverlay& o) {
             // The same call as in the intersect case; the mode alone changes the title of the
             // dialog. It is switched back before the result is returned.
             OverlayAccess(a).SetClipMode(TRUE);
             const int r = a.IntersectLineDatasets(o.src, o.lines, o.dest, 1);
             OverlayAccess(a).SetClipMode(FALSE);
             return r;
         },
         "裁剪数据集..."},
        {"identity", [](CTvOverlayAnalyst& a, LineOverlay& o) { return OverlayAccess(a).IdentityLineM(o.src, o.lines, o.dest, 1); },
         "数据集同一运算..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each operation runs twice, once to the end and once cancelled, on a new fixture and a
        // new analyst, so the cancelled run starts with an empty result.
        for (int cancel = 0; cancel < 2; ++cancel) {
            LineOverlay o(CElemDatasetInfo::LineM);
            for (int i = 0; i < 4; ++i)
                o.AddSource(MeasuredLine({CPoint2D(0, i), CPoint2D(10, i)}, {0, 10}).get(), "a");
            // Both lines of B meet the source lines in points at most and run along none of them.
            // Erase and identity therefore write each source line whole, and intersect writes
            // nothing.
            o.AddLine({CPoint2D(2, 0), CPoint2D(2, 10)}, 1);
            o.AddLine({CPoint2D(0, 0), CPoint2D(10, 3)}, 1);
            tvtest::ProgressRecorder recorder;
            if (cancel)
                recorder.CancelAfterPositions(2);  // after the first record
            CTvOverlayAnalyst a;
            const int r = c.run(a, o);
            EXPECT_EQ(r, cancel ? 0 : 1);
            EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString(c.title)}));
            EXPECT_EQ(recorder.Messages(), (std::vector<CString>{CString("正在处理...")}));
            if (cancel) {
                // The run reports 0 at the start and 25 after the first of four records, and the
                // cancel takes effect there: no further position follows.
                EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 25}));
                // What the first record gave stays (intersect: it shares
                // no stretch with B).
                const bool bIntersect = std::string(c.what).rfind("intersect", 0) == 0;
                // The prefix test covers both intersect cases, with and without clip mode. For
                // erase and identity the one record is the first source line, written before the
                // cancel.
                EXPECT_EQ(ReadRecords(o.dest).size(), bIntersect ? 0u : 1u);
            } else {
                // Four records step the progress by 25 each; one more 100 follows the one that the
                // last record gives.
                EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 25, 50, 75, 100, 100}));
            }
        }
    }
    // Without the show-progress flag: no dialog.
    LineOverlay o(CElemDatasetInfo::LineM);
    o.AddSource(MeasuredLine({CPoint2D(0, 0), CPoint2D(10, 0)}, {0, 10}).get(), "a");
    o.AddLine({CPoint2D(0, 0), CPoint2D(5, 0)}, 1);
    tvtest::ProgressRecorder recorder;
    CTvOverlayAnalyst a;
    OverlayAccess(a).SetShowProgress(FALSE);
    EXPECT_EQ(a.IntersectLineDatasets(o.src, o.lines, o.dest, 1), 1);
    EXPECT_TRUE(recorder.Events().empty());
}

// Each kind of run meets each failure once. A failed candidate query strikes at the second source
// record, so it shows what stays; a refused write strikes at the first, so nothing may be in the
// result.
TEST(OverlayLineRuns, AFailedCandidateQueryOrARefusedWriteEndsTheRun)
{
    using Run = std::function<int(CTvOverlayAnalyst&, LineOverlay&)>;
    // This table, the types and the numbers of first records are matched by index, so an entry
    // added to one needs its partner in the others and a higher loop bound below. The first three
    // make the same call; the source's kind decides which way the erasing goes.
    const std::pair<const char*, Run> runs[] = {
        {"erase points", [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.EraseLineDatasets(o.src, o.lines, o.dest); }},
        {"erase lines", [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.EraseLineDatasets(o.src, o.lines, o.dest); }},
        {"erase measured lines", [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.EraseLineDatasets(o.src, o.lines, o.dest); }},
        {"intersect", [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.IntersectLineDatasets(o.src, o.lines, o.dest, 1); }},
        {"identity", [](CTvOverlayAnalyst& a, LineOverlay& o) { return OverlayAccess(a).IdentityLineM(o.src, o.lines, o.dest, 1); }},
    };
    const CElemDatasetInfo::Type types[] = {CElemDatasetInfo::Point, CElemDatasetInfo::Line, CElemDatasetInfo::LineM,
                                            CElemDatasetInfo::LineM, CElemDatasetInfo::LineM};
    // The records that the first source record gives: identity writes a
    // piece and the rest.
    const size_t first[] = {1, 1, 1, 1, 2};
    for (size_t i = 0; i < 5; ++i) {
        for (const char* failure : {"Query", "AddNew", "SetFieldValue", "Update"}) {
            SCOPED_TRACE(testing::Message() << runs[i].first << " / " << failure);
            LineOverlay o(types[i]);
            // Each source line shares a stretch with a line of B; the
            // points lie on none.
            for (int k = 0; k < 2; ++k) {
                if (types[i] == CElemDatasetInfo::Point) {
                    // The points (1, 0.5) and (2, 0.5) lie between B's lines at y = 0 and y = 1.
                    // Erasing keeps them, so there is a write that can be refused.
                    CGeoPoint p(CPoint2D(1 + k, 0.5));
                    o.AddSource(&p, "a");
                } else if (types[i] == CElemDatasetInfo::Line) {
                    o.AddSource(Line({CPoint2D(0, k), CPoint2D(10, k)}).get(), "a");
                } else {
                    o.AddSource(MeasuredLine({CPoint2D(0, k), CPoint2D(10, k)}, {0, 10}).get(), "a");
                }
            }
            o.AddLine({CPoint2D(0, 0), CPoint2D(4, 0)}, 1);
            o.AddLine({CPoint2D(0, 1), CPoint2D(4, 1)}, 1);
            // This line shares nothing with A but widens B's bounds to 0..20 by -1..1, so both
            // source records lie wholly within them.
            o.AddLine({CPoint2D(0, -1), CPoint2D(20, -1)}, 1);
            ErrorCapture errors;
            CTvOverlayAnalyst a;
            // The candidate queries are the operand's only queries; the
            // second one fails, so the first record is written.
            int r = 0;
            if (std::string(failure) == "Query") {
                // The failure belongs to this object, which lives to the end of the block; the run
                // has to happen inside it.
                tvtest::FailNthQuery fail(o.engine, "Lines", 2);
                r = runs[i].second(a, o);
            } else {
                // The failure is armed after the fixture has written its own records with the same
                // operations, and it is cleared before the result is read.
                o.engine.FailOperation(failure, 1);
                r = runs[i].second(a, o);
                o.engine.ClearFailures();
            }
            EXPECT_EQ(r, 0);
            // The three ways a write can be refused, on AddNew, on a field value and on Update,
            // all give the same id; a failed query has its own.
            EXPECT_TRUE(errors.Has(std::string(failure) == "Query" ? 13139 : 13262));
            EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
            // A sum of zero means that no dataset has a recordset left open, so a run that ends
            // early must still release what it was reading and writing.
            EXPECT_EQ(o.src->GetRecordsetCount() + o.lines->GetRecordsetCount() + o.dest->GetRecordsetCount(), 0);
            // What was written before stays: the first record's result.
            EXPECT_EQ(ReadRecords(o.dest).size(), std::string(failure) == "Query" ? first[i] : 0u);
        }
    }
}

// The result's fields must exist before the source is read. The test breaks that first step and
// checks that the run stops there, with no candidate query made and no record written.
TEST(OverlayLineRuns, AResultFieldThatCannotBeCreatedEndsTheRunBeforeAnyRecord)
{
    using Run = std::function<int(CTvOverlayAnalyst&, LineOverlay&)>;
    const struct {
        const char* what;
        CElemDatasetInfo::Type type;
        Run run;
    } cases[] = {
        {"erase points", CElemDatasetInfo::Point,
         [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.EraseLineDatasets(o.src, o.lines, o.dest); }},
        {"erase lines", CElemDatasetInfo::Line,
         [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.EraseLineDatasets(o.src, o.lines, o.dest); }},
        {"erase measured lines", CElemDatasetInfo::LineM,
         [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.EraseLineDatasets(o.src, o.lines, o.dest); }},
        {"intersect", CElemDatasetInfo::LineM,
         [](CTvOverlayAnalyst& a, LineOverlay& o) { return a.IntersectLineDatasets(o.src, o.lines, o.dest, 1); }},
        {"identity", CElemDatasetInfo::LineM,
         [](CTvOverlayAnalyst& a, LineOverlay& o) { return OverlayAccess(a).IdentityLineM(o.src, o.lines, o.dest, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LineOverlay o(c.type);
        if (c.type == CElemDatasetInfo::Point) {
            // The point is off B's line and would be kept. The lines of the other cases also leave
            // or share a stretch with B's 0..4, so each run would write a record if it went on,
            // and the empty result means something.
            CGeoPoint p(CPoint2D(20, 20));
            o.AddSource(&p, "a");
        } else if (c.type == CElemDatasetInfo::Line) {
            o.AddSource(Line({CPoint2D(0, 0), CPoint2D(10, 0)}).get(), "a");
        } else {
            o.AddSource(MeasuredLine({CPoint2D(0, 0), CPoint2D(10, 0)}, {0, 10}).get(), "a");
        }
        o.AddLine({CPoint2D(0, 0), CPoint2D(4, 0)}, 1);
        ErrorCapture errors;
        QueryWatch watch(*o.engine.Source());
        CTvOverlayAnalyst a;
        // Armed only now, because the fixture creates fields of its own for NAME and KIND.
        o.engine.FailOperation("CreateField", 1);
        const int r = c.run(a, o);
        o.engine.ClearFailures();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(errors.Last().id, 13113u);
        EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
        // A run makes one candidate query on B per source record, so no query on "Lines" means
        // that the loop over the source never began.
        EXPECT_TRUE(watch.Of("Lines").empty());  // no record was read
        EXPECT_TRUE(ReadRecords(o.dest).empty());
    }
}

// Three runs on one source: one that succeeds, one with a refused write and one inside a
// transaction of the caller. The first two must leave no transaction open, and the third must
// leave the caller's as it was.
TEST(OverlayLineRuns, ARunWritesInOneTransactionUnlessTheCallerHasOne)
{
    LineOverlay o(CElemDatasetInfo::Line);
    for (int i = 0; i < 5; ++i)
        o.AddSource(Line({CPoint2D(0, i), CPoint2D(10, i)}).get(), "a");
    o.AddLine({CPoint2D(0, 0), CPoint2D(4, 0)}, 1);
    CTvOverlayAnalyst a;
    a.SetTolerance(1.0);
    // Pending descriptions saved first: the count is that of the run.
    for (CDatasetVector* p : {o.src, o.lines, o.dest})
        p->SaveInfo();
    {
        // The counter is limited to this block, so commits of the later runs are not added to it.
        // With five records written, a commit for each would exceed the limit below.
        tvtest::CommitCounter commits(*o.engine.Source());
        ASSERT_EQ(a.EraseLineDatasets(o.src, o.lines, o.dest), 1);
        // Not one commit per record: the transaction's, and the catalogue
        // saved as it begins.
        EXPECT_LE(commits.Count(), 2);
        EXPECT_EQ(o.engine->IsTransStarted(), 0);
        // The source line at y = 0 keeps its stretch 4..10 and the other four are written whole,
        // so all five give a record.
        EXPECT_EQ(ReadRecords(o.dest).size(), 5u);
    }
    {
        // A refused write ends the run; what was written is committed.
        CDatasetVector* dest = MakeDataset(o.engine.Source(), "Refused", CElemDatasetInfo::Line, {});
        o.engine.FailOperation("AddNew", 1);
        const int r = a.EraseLineDatasets(o.src, o.lines, dest);
        o.engine.ClearFailures();
        EXPECT_EQ(r, 0);
        // The early end takes the same care as the normal one: the transaction that the run began
        // is closed when it returns.
        EXPECT_EQ(o.engine->IsTransStarted(), 0);
    }
    {
        // Within the caller's transaction the records are the caller's to
        // commit or roll back.
        CDatasetVector* dest = MakeDataset(o.engine.Source(), "Callers", CElemDatasetInfo::Line, {});
        ASSERT_EQ(o.engine->BeginTrans(), 1);
        ASSERT_EQ(a.EraseLineDatasets(o.src, o.lines, dest), 1);
        // The run finds a transaction already started, writes into it and leaves it open.
        EXPECT_EQ(o.engine->IsTransStarted(), 1);
        // The rollback is the proof that the run committed nothing by itself: had it done so, the
        // records would still be there.
        o.engine->Rollback();
        EXPECT_TRUE(ReadRecords(dest).empty());
    }
}

// A geometry with a coordinate that is not a number, or without length, is passed over and the run
// goes on. It still returns 1 and posts no error, so a caller learns of the loss only by comparing
// the records.
TEST(OverlayLineRuns, GeometriesThatCannotBeCutGiveNoRecord)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (CElemDatasetInfo::Type t : {CElemDatasetInfo::Point, CElemDatasetInfo::Line, CElemDatasetInfo::LineM}) {
        SCOPED_TRACE(t);
        LineOverlay o(t);
        // B's line lies on y = 0 and the good geometries start at (5, 5), so they survive erasing
        // unchanged and any other record in the result would come from a bad one.
        o.AddLine({CPoint2D(0, 0), CPoint2D(10, 0)}, 1);
        if (t == CElemDatasetInfo::Point) {
            CGeoPoint bad(CPoint2D(nan, 1)), good(CPoint2D(5, 5));
            o.AddSource(&bad, "nan");
            o.AddSource(&good, "good");
        } else if (t == CElemDatasetInfo::Line) {
            // The bad coordinate is in the middle vertex, between two valid ends, so looking at
            // the end points alone would not find it.
            o.AddSource(Line({CPoint2D(1, 1), CPoint2D(nan, 2), CPoint2D(3, 3)}).get(), "nan");
            // Both points are the same, so the coordinates are valid but the line has no length;
            // it must give no record either.
            o.AddSource(Line({CPoint2D(2, 2), CPoint2D(2, 2)}).get(), "no length");
            o.AddSource(Line({CPoint2D(5, 5), CPoint2D(6, 6)}).get(), "good");
        } else {
            o.AddSource(MeasuredLine({CPoint2D(1, 1), CPoint2D(nan, 2)}, {0, 1}).get(), "nan");
            o.AddSource(MeasuredLine({CPoint2D(5, 5), CPoint2D(6, 6)}, {0, 1}).get(), "good");
        }
        ErrorCapture errors;
        CTvOverlayAnalyst a;
        EXPECT_EQ(a.EraseLineDatasets(o.src, o.lines, o.dest), 1);
        EXPECT_EQ(errors.Count(), 0);
        const std::vector<Record> out = ReadRecords(o.dest);
        // The bad geometries were added before the good one, so this single record also shows that
        // they did not end the run.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].Text("Roads_NAME"), "good");
    }
}

}  // namespace
