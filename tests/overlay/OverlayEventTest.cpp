// Overlay of route event tables: the entries' checks, the matching of line
// and point events by their measures, the two unions, the filters handed to
// the engine, progress and the runs that end early.
#include "OverlayFixture.h"

#include "datamodel/TvEventProperty.h"
#include "support/TvTestStoredNames.h"
#include "tvgeom/TvSpatialOperators.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>

using tvtest::AddFeature;
using tvtest::ErrorCapture;
using tvtest::FieldNames;
using tvtest::LogCapture;
using tvtest::MakeDataset;
using tvtest::QueryWatch;
using tvtest::ReadRecords;
using tvtest::Record;
using tvtest::TestEngine;

namespace {

using Names = std::vector<std::string>;

// Event tables of one data source. Line tables measure in FromM and ToM,
// point tables in M; each has a NAME field. Results measure in RF and RT
// (lines) or RM (points).
struct Events {
    // Makes a table of kind 2 events. Its field names must match those that Line writes, and NAME
    // ends up in the result as A_NAME or B_NAME, which is where Row looks for it.
    CDatasetVector* Lines(const char* name)
    {
        CDatasetVector* p = MakeDataset(engine.Source(), name, CElemDatasetInfo::Tabular,
                                        {{"FromM", dbDouble, 8}, {"ToM", dbDouble, 8}, {"NAME", dbText, 20}});
        Describe(p, 2, "FromM", "ToM", "");
        return p;
    }
    // The same for kind 1: a point has a single measure, so the from and to names of the
    // description stay empty.
    CDatasetVector* Points(const char* name)
    {
        CDatasetVector* p = MakeDataset(engine.Source(), name, CElemDatasetInfo::Tabular,
                                        {{"M", dbDouble, 8}, {"NAME", dbText, 20}});
        Describe(p, 1, "", "", "M");
        return p;
    }
    // The RF field does more than hold a measure: Row takes its presence as the sign of a line
    // result. A result table made under other names would be read as a point result.
    CDatasetVector* LineResult(const char* name = "Result")
    {
        CDatasetVector* p =
            MakeDataset(engine.Source(), name, CElemDatasetInfo::Tabular, {{"RF", dbDouble, 8}, {"RT", dbDouble, 8}});
        Describe(p, 2, "rf", "rt", "");  // any case: the stored spelling is used
        return p;
    }
    CDatasetVector* PointResult(const char* name = "Result")
    {
        CDatasetVector* p = MakeDataset(engine.Source(), name, CElemDatasetInfo::Tabular, {{"RM", dbDouble, 8}});
        Describe(p, 1, "", "", "RM");
        return p;
    }
    // The kind says which names count: 2 goes with from and to, 1 with measure, and the unused
    // ones are passed as "". A table may be described again; the new description then takes
    // effect, which the tests use to give a finished table another spelling or a field it lacks.
    static void Describe(CDatasetVector* p, int kind, const char* from, const char* to, const char* measure)
    {
        CTvEventProperty prop;
        prop.m_nEventType = kind;
        prop.m_strFromMeasureField = from;
        prop.m_strToMeasureField = to;
        prop.m_strMeasureField = measure;
        p->AddEvent(prop);
    }
    // The ends are stored as given, so from may be greater than to. Such an event covers the same
    // interval but runs the other way, and the tests depend on that direction being kept.
    static long Line(CDatasetVector* p, double from, double to, const char* name)
    {
        return AddFeature(p, nullptr,
                          {{"FromM", COleVariant(from)}, {"ToM", COleVariant(to)}, {"NAME", COleVariant(CString(name))}});
    }
    // Returns the new record's identifier, which a test can compare with the identifier fields
    // that the result carries.
    static long Point(CDatasetVector* p, double m, const char* name)
    {
        return AddFeature(p, nullptr, {{"M", COleVariant(m)}, {"NAME", COleVariant(CString(name))}});
    }

    // An engine per Events object: tests that make a new Events start from empty tables and may
    // reuse the names A, B and Result, and two objects side by side give two data sources.
    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
};

// A result record as "from-to:A/B" (lines) or "m:A/B" (points), with the
// carried names ("-" where a side is not carried).
std::string Row(const Record& r, const char* a = "A_NAME", const char* b = "B_NAME")
{
    // The stream prints six significant digits. 9 + 5e-11 therefore comes out as 9 and DBL_MAX as
    // 1.79769e+308; a test that needs the exact number has to read the field with Double instead.
    std::ostringstream s;
    if (r.values.count("RF"))
        s << r.Double("RF") << "-" << r.Double("RT");
    else
        s << r.Double("RM");
    // A field that the result lacks and a field that holds null both give "-", so a row of a union
    // reads the same whichever way the missing side is represented.
    auto name = [&](const char* f) { return r.values.count(f) && !r.IsNull(f) ? r.Text(f) : std::string("-"); };
    s << ":" << name(a) << "/" << name(b);
    return s.str();
}

// Keeps the order in which ReadRecords gives the records. The tests compare whole lists, so the
// order in which a run writes its records is part of what they check.
std::vector<std::string> Rows(CDatasetVector* p)
{
    std::vector<std::string> out;
    for (const Record& r : ReadRecords(p))
        out.push_back(Row(r));
    return out;
}

// ---------------------------------------------------------------------------
// Matching
// ---------------------------------------------------------------------------
TEST(OverlayEvents, LineEventsWithLineEvents)
{
    // The second pair is the same interval reversed. The expected rows do not change with it,
    // since a common part runs in the direction of the B event: B's 15 to 30 cut to A's 10 to 20
    // gives 15-20 for either direction of A.
    for (const auto& a : {std::make_pair(10.0, 20.0), std::make_pair(20.0, 10.0)}) {
        SCOPED_TRACE(testing::Message() << "A [" << a.first << ", " << a.second << "]");
        Events e;
        CDatasetVector* A = e.Lines("A");
        CDatasetVector* B = e.Lines("B");
        CDatasetVector* R = e.LineResult();
        Events::Line(A, a.first, a.second, "a");
        Events::Line(B, 15, 30, "inside from 15");
        Events::Line(B, 5, 40, "containing");
        Events::Line(B, 10, 20, "the same");
        // This event shares just the measure 20 with A. A common part without length is not
        // written, so the expected list has three rows for four B events.
        Events::Line(B, 20, 30, "touching");
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.IntersectLineEventDatasets(A, B, R, 1), 1);
        EXPECT_EQ(Rows(R), (Names{"15-20:a/inside from 15", "10-20:a/containing", "10-20:a/the same"}));
        // R's own fields, then A's, then B's.
        const Names fields = FieldNames(R);
        // Gives a field's position in R, or fields.size() when the field is absent. That is why
        // the last check compares with the size: it proves that B_FromM was carried at all.
        const auto at = [&](const char* f) { return std::find(fields.begin(), fields.end(), f) - fields.begin(); };
        EXPECT_LT(at("RT"), at("A_TvID"));
        EXPECT_LT(at("A_NAME"), at("B_TvID"));
        EXPECT_LT(at("B_TvID"), at("B_NAME"));
        EXPECT_EQ(at("B_FromM") < static_cast<long>(fields.size()), true);
    }
}

TEST(OverlayEvents, LineEventsWithPointEventsAndPointEventsWithPointEvents)
{
    {
        Events e;
        CDatasetVector* A = e.Lines("A");
        CDatasetVector* B = e.Points("B");
        CDatasetVector* R = e.PointResult();
        Events::Line(A, 10, 20, "a");
        // 10 and 20 are the ends of A's event and 12 lies inside. The ends do not count as inside,
        // so a single record is expected. The cast to int makes the names "10" and "12" rather
        // than "10.000000".
        for (double m : {10.0, 12.0, 20.0})
            Events::Point(B, m, std::to_string(static_cast<int>(m)).c_str());
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.IntersectPointEventDatasets(A, B, R, 1), 1);
        EXPECT_EQ(Rows(R), (Names{"12:a/12"}));
    }
    {
        Events e;
        CDatasetVector* A = e.Points("A");
        CDatasetVector* B = e.Points("B");
        CDatasetVector* R = e.PointResult();
        Events::Point(A, 5, "alone");
        // Two B events lie at 7, but the intersection of points takes the first match in the
        // table's order and goes on to the next A event, so "second at 7" does not appear.
        Events::Point(A, 7, "twice");
        Events::Point(A, 9, "near");
        Events::Point(A, 11, "not near");
        Events::Point(B, 7, "first at 7");
        Events::Point(B, 7, "second at 7");
        // The two near pairs lie on either side of the tolerance of 1e-10: a distance of 5e-11
        // matches, one of 2e-10 does not. Doubles near 9 and 11 are about 2e-15 apart, so both
        // offsets survive the addition.
        Events::Point(B, 9 + 5e-11, "9 + 5e-11");
        Events::Point(B, 11 + 2e-10, "11 + 2e-10");
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.IntersectPointEventDatasets(A, B, R, 1), 1);
        const std::vector<Record> out = ReadRecords(R);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(Row(out[0]), "7:twice/first at 7");
        // The fields are read one by one here because Row would print the measure as 9 and hide
        // which of the two events it came from.
        EXPECT_EQ(out[1].Text("B_NAME"), "9 + 5e-11");
        EXPECT_EQ(out[1].Double("RM"), 9 + 5e-11);  // the B event's measure
    }
}

// A union runs in two passes. The first goes through A and writes matches and unmatched events of
// A; the second goes through B and adds what the first left out, without writing the matches
// again.
TEST(OverlayEvents, UnionsWriteEveryEventOfBothTables)
{
    {
        Events e;
        CDatasetVector* A = e.Points("A");
        CDatasetVector* B = e.Points("B");
        CDatasetVector* R = e.PointResult();
        Events::Point(A, 1, "a1");
        Events::Point(A, 2, "a2");
        Events::Point(B, 2, "b2");
        Events::Point(B, 3, "b3");
        tvtest::ProgressRecorder recorder;
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.UnionPointEventDatasets(A, B, R, 1), 1);
        // The order shows the passes: 1 and 2 come from the pass over A, the second with its
        // partner, and 3 is what the pass over B finds without a partner.
        EXPECT_EQ(Rows(R), (Names{"1:a1/-", "2:a2/b2", "3:-/b3"}));
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString("合并数据集...")}));
        // Each pass counts its own table's events; nothing passes 100.
        EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 50, 100, 100, 50, 100}));
    }
    {
        Events e;
        CDatasetVector* A = e.Lines("A");
        CDatasetVector* B = e.Lines("B");
        CDatasetVector* R = e.LineResult();
        // With B's 50 to 150 this event shares 50-100. The rest splits between the tables: 0-50
        // stays with A and 100-150 with B.
        Events::Line(A, 0, 100, "a");
        // A reversed event with a B event inside it. The common part 270-230 cuts it in two, and
        // the remainders follow its own direction: 300-270 first, then 230-200. The B event is
        // covered entirely, so the second pass writes nothing for it.
        Events::Line(A, 300, 200, "a alone");
        Events::Line(B, 50, 150, "b");
        Events::Line(B, 270, 230, "b inside");
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.UnionLineEventDatasets(A, B, R, 1), 1);
        // The common parts, then what A's interval keeps (in A's direction),
        // then what B's interval keeps.
        EXPECT_EQ(Rows(R), (Names{"50-100:a/b", "0-50:a/-", "270-230:a alone/b inside", "300-270:a alone/-",
                                  "230-200:a alone/-", "100-150:-/b"}));
    }
}

TEST(OverlayEvents, AUnionWithoutAllFieldsKeepsBothIdentifiers)
{
    // Two tables of the same name, in two data sources.
    Events e, other;
    // The names differ in case alone, so the prefixes Ev_ and EV_ would give the two identifier
    // fields names that are equal apart from case. The second prefix gets a number, hence
    // EV_1_TvID below.
    CDatasetVector* A = e.Points("Ev");
    CDatasetVector* B = other.Points("EV");
    CDatasetVector* R = e.PointResult();
    const long idA = Events::Point(A, 1, "a");
    const long idB = Events::Point(B, 1, "b");
    CTvOverlayAnalyst analyst;
    // The last argument 0 leaves out the other fields of A and B: neither M nor NAME of either
    // table appears in the result, just the identifiers beside RM.
    ASSERT_EQ(analyst.UnionPointEventDatasets(A, B, R, 0), 1);
    EXPECT_EQ(FieldNames(R), (Names{"RM", "Ev_TvID", "EV_1_TvID"}));
    const std::vector<Record> out = ReadRecords(R);
    ASSERT_EQ(out.size(), 1u);
    // The identifiers must come from the right tables: the A side holds the one returned for A's
    // record and the B side the one for B's.
    EXPECT_EQ(out[0].Long("Ev_TvID"), idA);
    EXPECT_EQ(out[0].Long("EV_1_TvID"), idB);
}

// Brute-force records of a run, by the documented rules, for random events.
struct Event {
    // For a point event both ends hold the same measure, and the point rules in Expected read from
    // alone.
    double from, to;
    std::string name;
};

// Works out the rows by plain loops over the events, in the order in which a run writes them and
// in the text form of Row, so the two lists can be compared directly. The cutting of intervals
// goes through IntersectMeasure itself; what is worked out independently here is the pairing, the
// order and the remainders. An op without a branch gives an empty list.
std::vector<std::string> Expected(const std::string& op, const std::vector<Event>& as, const std::vector<Event>& bs)
{
    std::vector<std::string> out;
    // Must format as Row does, with the same default precision and "-" for an absent side, or
    // equal records would compare as different. For a point row, t is ignored and callers pass 0.
    auto row = [&](double f, double t, bool line, const std::string& a, const std::string& b) {
        std::ostringstream s;
        if (line)
            s << f << "-" << t;
        else
            s << f;
        s << ":" << (a.empty() ? "-" : a) << "/" << (b.empty() ? "-" : b);
        out.push_back(s.str());
    };
    // Starts from B's ends and lets IntersectMeasure cut them to A's interval in place, so the
    // common part keeps B's direction. When the result is false, f and t are not to be used.
    auto common = [](const Event& b, const Event& a, double& f, double& t) {
        f = b.from;
        t = b.to;
        return CTvSpatialOperators::IntersectMeasure(f, t, a.from, a.to) != FALSE;
    };
    // Writes what the covered intervals leave of e. Example: e from 300 to 200 with 270 to 230
    // covered. As ascending pairs the event is 200 to 300 and the cover 230 to 270, leaving
    // 200-230 and 270-300; reversed and swapped for e's direction they become 300-270 and 230-200.
    auto rest = [&](const Event& e, std::vector<std::pair<double, double>> cov, const std::string& a,
                    const std::string& b) {
        const double lo = std::min(e.from, e.to), hi = std::max(e.from, e.to);
        // The covered parts can run either way, as they keep the direction of the other table's
        // event. They must ascend before the sort, since the sweep below relies on pairs ordered
        // by their lower end.
        for (auto& c : cov)
            c = {std::min(c.first, c.second), std::max(c.first, c.second)};
        std::sort(cov.begin(), cov.end());
        std::vector<std::pair<double, double>> parts;
        // The lowest measure not yet known to be covered. It moves up through the sorted pairs,
        // and a gap is recorded when the next pair begins above it.
        double at = lo;
        for (const auto& c : cov) {
            if (c.first > at)
                parts.emplace_back(at, c.first);
            // The maximum matters for a pair that lies inside an earlier one: after 0 to 10, the
            // pair 2 to 5 must leave this at 10. Setting it to 5 would report 5 to 10 as
            // uncovered.
            at = std::max(at, c.second);
        }
        // The tail behind the last covered part, or the whole event when nothing covers it. An
        // event without length has equal ends and gives no part.
        if (hi > at)
            parts.emplace_back(at, hi);
        // Both steps are needed for a reversed event: the parts come in the opposite order, and
        // each of them has its ends exchanged.
        if (e.from > e.to) {
            std::reverse(parts.begin(), parts.end());
            for (auto& p : parts)
                std::swap(p.first, p.second);
        }
        for (const auto& p : parts)
            row(p.first, p.second, true, a, b);
    };
    // The intersection and the union share this loop. For the union, the remainder of an A event
    // follows directly after its own common parts, before the next A event is looked at.
    if (op == "line x line" || op == "line union") {
        for (const Event& a : as) {
            std::vector<std::pair<double, double>> cov;
            for (const Event& b : bs) {
                double f, t;
                if (common(b, a, f, t)) {
                    row(f, t, true, a.name, b.name);
                    cov.emplace_back(f, t);
                }
            }
            if (op == "line union")
                rest(a, cov, a.name, "");
        }
        // The pass over B writes remainders alone, because the common parts were written in the
        // pass over A.
        if (op == "line union") {
            for (const Event& b : bs) {
                std::vector<std::pair<double, double>> cov;
                for (const Event& a : as) {
                    // Here A's ends are cut to B's interval, the other way round from common. The
                    // direction this gives does not matter, since rest puts the parts in ascending
                    // order first.
                    double f = a.from, t = a.to;
                    if (CTvSpatialOperators::IntersectMeasure(f, t, b.from, b.to))
                        cov.emplace_back(f, t);
                }
                rest(b, cov, "", b.name);
            }
        }
    } else if (op == "line x point") {
        for (const Event& a : as)
            for (const Event& b : bs)
                if (b.from > std::min(a.from, a.to) && b.from < std::max(a.from, a.to))
                    row(b.from, 0, false, a.name, b.name);
    } else if (op == "point x point") {
        // Stops at the first partner in B's order. Exact equality stands in for the tolerance
        // because the random measures are whole numbers, which are either equal or at least 1
        // apart.
        for (const Event& a : as)
            for (const Event& b : bs)
                if (b.from == a.from) {
                    row(b.from, 0, false, a.name, b.name);
                    break;
                }
    } else if (op == "point union") {
        // Unlike the intersection of points, the union does not stop at the first partner: an A
        // event at 7 with two B events at 7 gives two rows here and one row there.
        for (const Event& a : as) {
            bool any = false;
            for (const Event& b : bs)
                if (b.from == a.from) {
                    row(a.from, 0, false, a.name, b.name);
                    any = true;
                }
            if (!any)
                row(a.from, 0, false, a.name, "");
        }
        // What is left is a B event whose measure occurs nowhere in A. One that matched has had
        // its row already.
        for (const Event& b : bs) {
            if (std::none_of(as.begin(), as.end(), [&](const Event& a) { return a.from == b.from; }))
                row(b.from, 0, false, "", b.name);
        }
    }
    return out;
}

// Runs the five operations on the same kind of random data at two table sizes, so that both ways
// of reading B are held against the same rules in Expected.
TEST(OverlayEvents, QueriedPerEventAndReadOnceGiveTheDocumentedRecords)
{
    // Integer measures from 0 to 60: ties, shared and touching ends are
    // common. 30 events query the other table per event, 150 read it once.
    std::mt19937 rng(49);
    // The far end may leave the range of the near one: 0 - 8 gives -8 and 60 + 8 gives 68, so
    // negative measures get into the filters too. A length of 0 gives line events without extent,
    // and negative lengths give reversed ones.
    std::uniform_int_distribution<int> pos(0, 60), len(-8, 8);
    // The names are the prefix and the index, such as a0 and b12, so a row tells exactly which two
    // events were paired. A point event takes one random number and a line event two.
    auto make = [&](int n, bool line, const char* prefix) {
        std::vector<Event> out;
        for (int i = 0; i < n; ++i) {
            const double f = pos(rng);
            out.push_back({f, line ? f + len(rng) : f, prefix + std::to_string(i)});
        }
        return out;
    };
    for (int n : {30, 150}) {
        // The generator runs on through both sizes and all five operations. Adding, removing or
        // moving a case therefore changes the events of the cases after it.
        for (const std::string op : {"line x line", "line x point", "point x point", "point union", "line union"}) {
            SCOPED_TRACE(testing::Message() << op << " of " << n << " events");
            // A match at position 0 means that op starts with "line", which covers "line x point"
            // as well. For B the names have to be compared in full, since that operation has
            // points there.
            const bool lineA = op.rfind("line", 0) == 0;
            const bool lineB = op == "line x line" || op == "line union";
            // B gets seven events more than A. A query count of 30 can then come from A's events
            // alone and not from B's 37.
            const std::vector<Event> as = make(n, lineA, "a"), bs = make(n + 7, lineB, "b");
            Events e;
            CDatasetVector* A = lineA ? e.Lines("A") : e.Points("A");
            CDatasetVector* B = lineB ? e.Lines("B") : e.Points("B");
            CDatasetVector* R = lineB ? e.LineResult() : e.PointResult();
            // The records of both tables, up to 150 and 157, go in as one transaction, which is
            // committed before the run starts.
            e.engine->BeginTrans();
            for (const Event& ev : as)
                lineA ? Events::Line(A, ev.from, ev.to, ev.name.c_str()) : Events::Point(A, ev.from, ev.name.c_str());
            for (const Event& ev : bs)
                lineB ? Events::Line(B, ev.from, ev.to, ev.name.c_str()) : Events::Point(B, ev.from, ev.name.c_str());
            e.engine->CommitTrans();
            CTvOverlayAnalyst analyst;
            tvtest::OverlayAccess(analyst).SetShowProgress(FALSE);
            // Created after the tables are filled, so that it counts the queries of the run and
            // not those of the set-up.
            QueryWatch watch(*e.engine.Source());
            const int r = op == "line x line"    ? analyst.IntersectLineEventDatasets(A, B, R, 1)
                          : op == "point union"  ? analyst.UnionPointEventDatasets(A, B, R, 1)
                          : op == "line union"   ? analyst.UnionLineEventDatasets(A, B, R, 1)
                                                 : analyst.IntersectPointEventDatasets(A, B, R, 1);
            ASSERT_EQ(r, 1);
            EXPECT_EQ(Rows(R), Expected(op, as, bs));
            // Queried per event below 100 events, read once from 100 on.
            const size_t perEvent = n < 100 ? static_cast<size_t>(n) : 1u;
            // A union queries B once more for its second pass, which is taken off before
            // comparing. With 30 events a union makes 31 queries of B and an intersection 30; with
            // 150 events the numbers are 2 and 1.
            EXPECT_EQ(watch.Of("B").size() - (op.find("union") != std::string::npos ? 1 : 0), perEvent);
        }
    }
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------
TEST(OverlayEvents, EntryChecks)
{
    enum Entry { LineX, PointX, PointUnion, LineUnion };
    // What one entry returns, logs and posts. The log item and the posted error are checked
    // separately, since a refusal may give one without the other; 0 stands for none.
    struct Expect {
        int result;
        UINT logId;
        UINT errorId;
    };
    struct Case {
        const char* what;
        // Makes A, B and R; the entries run on them.
        std::function<void(Events&, CDatasetVector*&, CDatasetVector*&, CDatasetVector*&, Entry)> setup;
        Expect lineX, pointX, pointUnion, lineUnion;
        // A refused table: the log item beside the message names the table
        // and the reason (its text holds this).
        const char* reason = nullptr;
    };
    // The tables each entry works on when a case changes nothing.
    auto normal = [](Events& e, CDatasetVector*& a, CDatasetVector*& b, CDatasetVector*& r, Entry entry) {
        // Three layouts serve the four entries: lines with lines for the two line entries, lines
        // with points for PointX, and points with points for PointUnion. The events are chosen to
        // meet, at 5 to 10 or at 5, so an unchanged case succeeds.
        const bool lineB = entry == LineX || entry == LineUnion;
        a = entry == PointUnion ? e.Points("A") : e.Lines("A");
        b = lineB ? e.Lines("B") : e.Points("B");
        r = lineB ? e.LineResult() : e.PointResult();
        if (lineB) {
            Events::Line(a, 0, 10, "a");
            Events::Line(b, 5, 15, "b");
        } else {
            entry == PointUnion ? Events::Point(a, 5, "a") : Events::Line(a, 0, 10, "a");
            Events::Point(b, 5, "b");
        }
    };
    using Tables = std::function<void(Events&, CDatasetVector*&, CDatasetVector*&, CDatasetVector*&, Entry)>;
    // Builds the normal tables first and then lets f replace or alter one of them, so a case
    // differs from a good call in a single respect. Both functions are captured by value because
    // the result is kept in the table of cases after this call has returned.
    auto with = [normal](std::function<void(Events&, CDatasetVector*&, CDatasetVector*&, CDatasetVector*&, Entry)> f) {
        return Tables([normal, f](Events& e, CDatasetVector*& a, CDatasetVector*& b, CDatasetVector*& r, Entry en) {
            normal(e, a, b, r, en);
            f(e, a, b, r, en);
        });
    };
    const Case cases[] = {
        {"nothing wrong", normal, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        {"a null table", with([](Events&, CDatasetVector*&, CDatasetVector*& b, CDatasetVector*&, Entry) { b = nullptr; }),
         {0, 13141, 0}, {0, 13141, 0}, {0, 0, 0}, {0, 0, 0}},
        {"a table given twice", with([](Events&, CDatasetVector*& a, CDatasetVector*&, CDatasetVector*& r, Entry) { r = a; }),
         {0, 13124, 0}, {0, 13124, 0}, {0, 0, 0}, {0, 0, 0}},
        {"B of the other kind",
         with([](Events& e, CDatasetVector*&, CDatasetVector*& b, CDatasetVector*&, Entry en) {
             // The line entries get points and the other two get lines. The kind number in the log
             // text thus differs between entries, and the expected reason stops before it.
             b = en == LineX || en == LineUnion ? e.Points("B2") : e.Lines("B2");
             en == LineX || en == LineUnion ? Events::Point(b, 5, "b") : Events::Line(b, 5, 15, "b");
         }),
         {0, 13169, 13169}, {0, 13169, 13169}, {0, 13130, 13130}, {0, 13130, 13130}, "table B2 holds events of kind"},
        {"R without a description",
         with([](Events& e, CDatasetVector*&, CDatasetVector*&, CDatasetVector*& r, Entry) {
             r = MakeDataset(e.engine.Source(), "Plain", CElemDatasetInfo::Tabular, {});
         }),
         {0, 13169, 13169}, {0, 13169, 13169}, {0, 13130, 13130}, {0, 13130, 13130},
         "table Plain holds no event description"},
        {"R with a record",
         with([](Events&, CDatasetVector*&, CDatasetVector*&, CDatasetVector*& r, Entry) {
             // The two intersections refuse a result that already holds a record, while the unions
             // accept it, hence the 1 in the last two columns.
             AddFeature(r, nullptr, {});
         }),
         {0, 0, 13125}, {0, 0, 13125}, {1, 0, 0}, {1, 0, 0}},
        // The line entry ends the call for an A without line events with
        // nothing posted (its log item stays); the point entry posts 13138.
        {"A without a description",
         with([](Events& e, CDatasetVector*& a, CDatasetVector*&, CDatasetVector*&, Entry) {
             a = MakeDataset(e.engine.Source(), "Plain", CElemDatasetInfo::Tabular, {});
             // The record keeps A from being empty, so that the missing description is the one
             // reason to refuse it.
             AddFeature(a, nullptr, {});
         }),
         {0, 13138, 0}, {0, 13138, 13138}, {0, 13130, 13130}, {0, 13130, 13130},
         "table Plain holds no event description"},
        {"A of point events",
         with([](Events& e, CDatasetVector*& a, CDatasetVector*&, CDatasetVector*&, Entry en) {
             // Changes A for the line entries alone. The other two run on the normal tables, which
             // is why they are expected to succeed.
             if (en == LineX || en == LineUnion) {
                 a = e.Points("A2");
                 Events::Point(a, 5, "a");
             }
         }),
         {0, 13138, 0}, {1, 0, 0}, {1, 0, 0}, {0, 13130, 13130}, "table A2 holds events of kind 1"},
        {"a measure field that B lacks",
         with([](Events&, CDatasetVector*&, CDatasetVector*& b, CDatasetVector*&, Entry en) {
             // Reads the present description, renames one measure field in it and stores it again.
             // The kind stays right, so the check of the kind passes and the check of the field is
             // reached.
             CTvEventProperty prop = b->GetEventProperty();
             (en == LineX || en == LineUnion ? prop.m_strToMeasureField : prop.m_strMeasureField) = "Missing";
             b->AddEvent(prop);
         }),
         {0, 13169, 13169}, {0, 13169, 13169}, {0, 13130, 13130}, {0, 13130, 13130},
         "table B lacks the measure field Missing"},
        {"an empty B",
         with([](Events& e, CDatasetVector*&, CDatasetVector*& b, CDatasetVector*&, Entry en) {
             // A new table is needed because the normal B already holds an event. It is described
             // correctly and lacks nothing but records.
             b = en == LineX || en == LineUnion ? e.Lines("Empty") : e.Points("Empty");
         }),
         {0, 0, 13111}, {0, 0, 13111}, {0, 0, 13111}, {0, 0, 13111}},
    };
    for (const Case& c : cases) {
        for (Entry en : {LineX, PointX, PointUnion, LineUnion}) {
            SCOPED_TRACE(testing::Message() << c.what << " / entry " << en);
            // A new set of tables for each entry: the set-up creates them under fixed names, and
            // an accepted run leaves records in R.
            Events e;
            CDatasetVector *a = nullptr, *b = nullptr, *r = nullptr;
            c.setup(e, a, b, r, en);
            // The captures begin after the set-up, so what they hold comes from the call under
            // test.
            LogCapture log;
            ErrorCapture errors;
            QueryWatch watch(*e.engine.Source());
            CTvOverlayAnalyst analyst;
            const int result = en == LineX        ? analyst.IntersectLineEventDatasets(a, b, r, 1)
                               : en == PointX     ? analyst.IntersectPointEventDatasets(a, b, r, 1)
                               : en == PointUnion ? analyst.UnionPointEventDatasets(a, b, r, 1)
                                                  : analyst.UnionLineEventDatasets(a, b, r, 1);
            const Expect& x = en == LineX ? c.lineX : en == PointX ? c.pointX : en == PointUnion ? c.pointUnion : c.lineUnion;
            EXPECT_EQ(result, x.result);
            tvtest::ExpectReports(log, errors, x.logId, x.errorId);
            // The reason is looked for when something was logged. A case may be refused by some
            // entries and accepted by others, and an accepted call has no item to read.
            if (c.reason && log.Count() > 0) {
                EXPECT_NE(std::string(log.Last().text.GetString()).find(c.reason), std::string::npos)
                    << log.Last().text.GetString();
            }
            // The refusals have to come from the descriptions alone, before the tables are read.
            // Accepted calls and those that post 13111 are exempt.
            if (x.result == 0 && x.errorId != 13111) {
                EXPECT_TRUE(watch.Of("B").empty());  // refused before any query
            }
        }
    }
}

// With point at 0 the line entry runs, with 1 the point entry. A is a line table in both, which
// either entry accepts.
TEST(OverlayEvents, AReadOnlyResultAndATableThatDoesNotOpen)
{
    for (int point = 0; point < 2; ++point) {
        {
            Events e;
            CDatasetVector* A = e.Lines("A");
            CDatasetVector* B = point ? e.Points("B") : e.Lines("B");
            CDatasetVector* R = point ? e.PointResult() : e.LineResult();
            // Set after the tables are made and described, so that the run is the first to meet
            // it.
            e.engine->SetOpenOptions(1);
            ErrorCapture errors;
            CTvOverlayAnalyst analyst;
            EXPECT_EQ(point ? analyst.IntersectPointEventDatasets(A, B, R, 1) : analyst.IntersectLineEventDatasets(A, B, R, 1), 0);
            EXPECT_TRUE(errors.Has(13109));
        }
        {
            Events e;
            CDatasetVector* A = e.Lines("A");
            CDatasetVector* B = point ? e.Points("B") : e.Lines("B");
            CDatasetVector* R = point ? e.PointResult() : e.LineResult();
            // The tables are closed so that the run has to open them itself; with open tables the
            // failure set below would have nothing to act on.
            for (CDatasetVector* p : {A, B, R})
                p->Close();
            LogCapture log;
            CTvOverlayAnalyst analyst;
            e.engine.FailOperation("OpenDataset", 1);
            EXPECT_EQ(point ? analyst.IntersectPointEventDatasets(A, B, R, 1) : analyst.IntersectLineEventDatasets(A, B, R, 1), 0);
            // Cleared before the checks and the next round, so that the failure reaches no further
            // than the call under test.
            e.engine.ClearFailures();
            EXPECT_TRUE(log.Has(13104, 2));
        }
    }
}

// ---------------------------------------------------------------------------
// Filters
// ---------------------------------------------------------------------------
TEST(OverlayEvents, FiltersWriteEveryNumberExactly)
{
    {
        // Negative measures: in parentheses, and the engine runs the filter.
        Events e;
        CDatasetVector* A = e.Lines("A");
        CDatasetVector* B = e.Lines("B");
        CDatasetVector* R = e.LineResult();
        Events::Line(A, -10, -5, "a");
        // A's interval is -10 to -5, so the common part is -7 to -5. Row joins the two ends with
        // "-", which makes the text "-7--5".
        Events::Line(B, -7, 3, "b");
        QueryWatch watch(*e.engine.Source());
        ErrorCapture errors;
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.IntersectLineEventDatasets(A, B, R, 1), 1);
        EXPECT_EQ(errors.Count(), 0);
        EXPECT_EQ(Rows(R), (Names{"-7--5:a/b"}));
        const std::vector<CTvQueryDef> queries = watch.Of("B");
        ASSERT_EQ(queries.size(), 1u);
        const std::string filter = queries[0].m_strFilter.GetString();
        // The first half asks that one end of B lies above A's lower end, the second that one end
        // lies below A's upper end, so B may run either way. Without the parentheses the text
        // would hold FromM--10, and two hyphens start a comment in SQL.
        EXPECT_EQ(filter, "((FromM-(-10)>1.0e-10) Or (ToM-(-10)>1.0e-10)) And (((-5)-FromM>1.0e-10) Or "
                          "((-5)-ToM>1.0e-10))");
        EXPECT_EQ(queries[0].m_lOptions, 2);
    }
    {
        // 17 significant digits: the half of 1e15 + 0.5 is kept, so the B
        // event at 1e15 (read first) does not match.
        Events e;
        CDatasetVector* A = e.Points("A");
        CDatasetVector* B = e.Points("B");
        CDatasetVector* R = e.PointResult();
        // Doubles near 1e15 are 0.125 apart, so the half is held exactly. Written with fewer
        // digits it would be lost, and the first B event would pass the filter in place of the
        // second.
        Events::Point(A, 1e15 + 0.5, "a");
        Events::Point(B, 1e15, "whole");
        Events::Point(B, 1e15 + 0.5, "half");
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.IntersectPointEventDatasets(A, B, R, 1), 1);
        const std::vector<Record> out = ReadRecords(R);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].Text("B_NAME"), "half");
        EXPECT_EQ(out[0].Double("RM"), 1e15 + 0.5);
    }
    {
        // The field names of a description go into a filter as the table
        // stores them, bare when they are plain names.
        Events e;
        CDatasetVector* A = e.Points("A");
        CDatasetVector* B = e.Points("B");
        CDatasetVector* R = e.PointResult();
        // Describes B again with the field in lower case. The table stores it as M, and the filter
        // expected below uses that spelling.
        Events::Describe(B, 1, "", "", "m");
        Events::Point(A, 3, "a");
        Events::Point(B, 3, "b");
        QueryWatch watch(*e.engine.Source());
        CTvOverlayAnalyst analyst;
        ASSERT_EQ(analyst.UnionPointEventDatasets(A, B, R, 1), 1);
        // Stops the test when no query was seen, since the next line reads the first one.
        ASSERT_FALSE(watch.Of("B").empty());
        // The two conditions together say that M is less than 1e-10 away from 3 on either side,
        // the same tolerance that the point intersection uses.
        EXPECT_EQ(std::string(watch.Of("B")[0].m_strFilter.GetString()), "(M-3<1.0e-10) And (3-M<1.0e-10)");
    }
}


// ---------------------------------------------------------------------------
// Stored descriptions and stored names
// ---------------------------------------------------------------------------
// Event tables read from their file keep their descriptions: they overlay
// into new result tables exactly as they did before the file was closed.
TEST(OverlayEvents, TablesReopenedFromTheirFileOverlayAsBefore)
{
    // A data source in a file that can be closed and opened again. The helpers below repeat the
    // table layouts of Events because the methods there create their tables in Events' own engine.
    tvtest::FileEngine f;
    auto lines = [&](const char* name) {
        CDatasetVector* p = MakeDataset(f.Source(), name, CElemDatasetInfo::Tabular,
                                        {{"FromM", dbDouble, 8}, {"ToM", dbDouble, 8}, {"NAME", dbText, 20}});
        Events::Describe(p, 2, "FromM", "ToM", "");
        return p;
    };
    auto points = [&](const char* name) {
        CDatasetVector* p =
            MakeDataset(f.Source(), name, CElemDatasetInfo::Tabular, {{"M", dbDouble, 8}, {"NAME", dbText, 20}});
        Events::Describe(p, 1, "", "", "M");
        return p;
    };
    // Makes a fresh pair of result tables, the line result first. The names are parameters because
    // the results of the first round stay in the file beside those of the second.
    auto results = [&](const char* line, const char* point) {
        CDatasetVector* r =
            MakeDataset(f.Source(), line, CElemDatasetInfo::Tabular, {{"RF", dbDouble, 8}, {"RT", dbDouble, 8}});
        Events::Describe(r, 2, "RF", "RT", "");
        CDatasetVector* p = MakeDataset(f.Source(), point, CElemDatasetInfo::Tabular, {{"RM", dbDouble, 8}});
        Events::Describe(p, 1, "", "", "RM");
        return std::make_pair(r, p);
    };
    CDatasetVector* A = lines("A");
    CDatasetVector* B = lines("B");
    CDatasetVector* P = points("P");
    Events::Line(A, 10, 20, "a");
    // A reversed event in the stored data: with B's 15 to 35 it gives 30-35, in B's direction, and
    // the point at 33 lies inside it.
    Events::Line(A, 40, 30, "a2");
    Events::Line(B, 15, 35, "b");
    Events::Point(P, 12, "p12");
    Events::Point(P, 33, "p33");
    auto first = results("R1", "R2");
    CTvOverlayAnalyst analyst;
    // P's values come in fields named after P.
    auto pointRowsOf = [](CDatasetVector* r) {
        Names out;
        for (const Record& rec : ReadRecords(r))
            out.push_back(Row(rec, "A_NAME", "P_NAME"));
        return out;
    };
    ASSERT_EQ(analyst.IntersectLineEventDatasets(A, B, first.first, 1), 1);
    ASSERT_EQ(analyst.IntersectPointEventDatasets(A, P, first.second, 1), 1);
    // The first results are kept as text, so they can be compared after the reopening without
    // touching the old datasets.
    const Names lineRows = Rows(first.first), pointRows = pointRowsOf(first.second);
    EXPECT_EQ(lineRows, (Names{"15-20:a/b", "30-35:a2/b"}));
    EXPECT_EQ(pointRows, (Names{"12:a/p12", "33:a2/p33"}));

    ASSERT_TRUE(f.Reopen());
    // The dataset pointers from before the reopening are replaced by looking the tables up by name
    // again.
    A = f.Dataset("A");
    B = f.Dataset("B");
    P = f.Dataset("P");
    ASSERT_TRUE(A && B && P);
    for (CDatasetVector* p : {A, B})
        EXPECT_EQ(p->GetEventType(), 2) << p->GetName().GetString();
    EXPECT_EQ(A->GetEventProperty().m_strFromMeasureField, CString("FromM"));
    EXPECT_EQ(A->GetEventProperty().m_strToMeasureField, CString("ToM"));
    EXPECT_EQ(P->GetEventType(), 1);
    EXPECT_EQ(P->GetEventProperty().m_strMeasureField, CString("M"));
    // New result tables, because an intersection refuses one that holds records and R1 and R2 are
    // filled.
    auto second = results("R3", "R4");
    ErrorCapture errors;
    ASSERT_EQ(analyst.IntersectLineEventDatasets(A, B, second.first, 1), 1);
    ASSERT_EQ(analyst.IntersectPointEventDatasets(A, P, second.second, 1), 1);
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_EQ(Rows(second.first), lineRows);
    EXPECT_EQ(pointRowsOf(second.second), pointRows);
    // The records written before stay in the file (their table is read
    // open, as the data source hands out its datasets closed).
    CDatasetVector* R1 = f.Dataset("R1");
    ASSERT_TRUE(R1 && R1->Open());
    EXPECT_EQ(Rows(R1), lineRows);
}

// Measure fields of any stored name select their events by their values:
// double-byte names whose trail byte is an SQL character, and a name that
// reads as a condition (stored by another program), each stay one name in
// the filters. B lists the event at 5 first, so that a filter that selects
// every event would pair A's event at 3 with it.
TEST(OverlayEvents, MeasureFieldsOfAnyStoredNameSelectByTheirValues)
{
    for (const tvtest::StoredName& n : tvtest::StoredNames()) {
        SCOPED_TRACE(n.what);
        tvtest::FileEngine f;
        CDatasetVector* A = MakeDataset(f.Source(), "A", CElemDatasetInfo::Tabular, {{"NAME", dbText, 20}});
        CDatasetVector* B = MakeDataset(f.Source(), "B", CElemDatasetInfo::Tabular, {{"NAME", dbText, 20}});
        ASSERT_TRUE(A && B);
        // Each table gets its measure field through AddNamedField, and the values are written
        // under the name which that call returns. After the names are planted and the file is
        // reopened, the descriptions refer to the field as n.name.
        const CString ma = f.AddNamedField(A, n, dbDouble, 8);
        const CString mb = f.AddNamedField(B, n, dbDouble, 8);
        AddFeature(A, nullptr, {{ma, COleVariant(3.0)}, {"NAME", COleVariant(CString("a"))}});
        AddFeature(B, nullptr, {{mb, COleVariant(5.0)}, {"NAME", COleVariant(CString("b5"))}});
        AddFeature(B, nullptr, {{mb, COleVariant(3.0)}, {"NAME", COleVariant(CString("b3"))}});
        ASSERT_TRUE(f.PlantNames());
        ASSERT_TRUE(f.Reopen());
        A = f.Dataset("A");
        B = f.Dataset("B");
        ASSERT_TRUE(A && B);
        // The descriptions come after the reopening, when the tables are read from the file with
        // the stored field names.
        Events::Describe(A, 1, "", "", n.name);
        Events::Describe(B, 1, "", "", n.name);
        auto result = [&](const char* name) {
            CDatasetVector* r = MakeDataset(f.Source(), name, CElemDatasetInfo::Tabular, {{"RM", dbDouble, 8}});
            Events::Describe(r, 1, "", "", "RM");
            return r;
        };
        ErrorCapture errors;
        CTvOverlayAnalyst analyst;
        CDatasetVector* R = result("R1");
        ASSERT_EQ(analyst.IntersectPointEventDatasets(A, B, R, 1), 1);
        EXPECT_EQ(Rows(R), (Names{"3:a/b3"}));
        // The result carries the field under a name the rules accept: the
        // stored name when it passes, else repaired ("_" for each character
        // the rules refuse).
        CTvFieldInfo carried;
        const CString expected = n.bPlanted ? CString("A_K__OR_1_1_OR_K") : "A_" + n.name;
        EXPECT_TRUE(R->GetFieldInfo(expected, carried, 4)) << expected.GetString();
        R = result("R2");
        ASSERT_EQ(analyst.UnionPointEventDatasets(A, B, R, 1), 1);
        // A has nothing at 5, so b5 stands alone. A filter that selected by anything but the value
        // would give it a partner or drop it.
        EXPECT_EQ(Rows(R), (Names{"3:a/b3", "5:-/b5"}));
        EXPECT_EQ(errors.Count(), 0);
    }
}

// ---------------------------------------------------------------------------
// Infinite measures
// ---------------------------------------------------------------------------
// An infinite measure lies beyond every other number: the overlays give for
// it what they give for the largest number of its sign (an event from -inf
// to +inf covers what one from -DBL_MAX to DBL_MAX covers; a point at +inf
// meets a point at +inf). The same holds for a table queried per event and
// one read once (from 100 events on).
TEST(OverlayEvents, InfiniteMeasuresCountAsTheLargestNumbers)
{
    // HUGE_VAL is positive infinity for IEEE doubles.
    const double inf = HUGE_VAL;
    const std::vector<Event> lineA{{-inf, inf, "all"}, {5, inf, "from 5"}};
    const std::vector<Event> lineB{{1, 2, "b12"}, {-5, 7, "b57"}, {-inf, 0, "below 0"}, {10, inf, "above 10"}};
    const std::vector<Event> pointA{{inf, inf, "+inf"}, {-inf, -inf, "-inf"}, {3, 3, "3"}};
    // 1e308 is finite and below DBL_MAX. It tells the two apart: it lies inside a line that ends
    // at infinity, but it does not meet a point at infinity.
    const std::vector<Event> pointB{{1e308, 1e308, "1e308"}, {inf, inf, "b+inf"}, {-inf, -inf, "b-inf"}, {3, 3, "b3"}};
    // Works on a copy and replaces the infinite ends by the largest finite number of the same
    // sign. Finite ends stay as they are, so both versions of the data differ in nothing else.
    auto largest = [](std::vector<Event> evs) {
        for (Event& e : evs) {
            for (double* d : {&e.from, &e.to})
                if (std::isinf(*d))
                    *d = *d > 0 ? DBL_MAX : -DBL_MAX;
        }
        return evs;
    };
    // DBL_MAX as Row prints it with six digits. The expected rows hold it where an event ends at
    // infinity, so the result stores the finite number.
    const std::string kDblMax = "1.79769e+308";
    struct Op {
        const char* what;
        bool lineA, lineB;
        std::function<int(CTvOverlayAnalyst&, CDatasetVector*, CDatasetVector*, CDatasetVector*)> run;
        // An empty list means that no fixed rows are given; the line union is checked by comparing
        // its two runs alone.
        Names expected;  // without fillers
    };
    // Some expected rows: "all" takes b57 whole as -5-7, while "from 5" keeps 5-7 of it. In "line
    // x point" the infinite points lie on the ends of "all" and not inside it, so they are
    // missing, and 1e308 matches both lines.
    const Op ops[] = {
        {"line x line", true, true,
         [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.IntersectLineEventDatasets(A, B, R, 1);
         },
         {"1-2:all/b12", "-5-7:all/b57", "-" + kDblMax + "-0:all/below 0", "10-" + kDblMax + ":all/above 10",
          "5-7:from 5/b57", "10-" + kDblMax + ":from 5/above 10"}},
        {"line x point", true, false,
         [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.IntersectPointEventDatasets(A, B, R, 1);
         },
         {"1e+308:all/1e308", "3:all/b3", "1e+308:from 5/1e308"}},
        {"point x point", false, false,
         [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.IntersectPointEventDatasets(A, B, R, 1);
         },
         {kDblMax + ":+inf/b+inf", "-" + kDblMax + ":-inf/b-inf", "3:3/b3"}},
        {"point union", false, false,
         [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.UnionPointEventDatasets(A, B, R, 1);
         },
         {kDblMax + ":+inf/b+inf", "-" + kDblMax + ":-inf/b-inf", "3:3/b3", "1e+308:-/1e308"}},
        {"line union", true, true,
         [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.UnionLineEventDatasets(A, B, R, 1);
         },
         {}},
    };
    for (const Op& op : ops) {
        // Without the far events A holds two or three events and B is queried per event. With 120
        // more, A passes 100 and B is read once.
        for (int fillers : {0, 120}) {
            SCOPED_TRACE(testing::Message() << op.what << " with " << fillers << " far events");
            Names got[2];
            // Run 0 uses the infinite measures and run 1 their largest finite replacements, each
            // with tables of its own.
            for (int k = 0; k < 2; ++k) {
                std::vector<Event> as = op.lineA ? lineA : pointA, bs = op.lineB ? lineB : pointB;
                if (k == 1) {
                    as = largest(as);
                    bs = largest(bs);
                }
                for (int i = 0; i < fillers; ++i) {
                    // Steps of 4 keep the added events apart: for i = 0, A's lies at 1000 to 1001
                    // and B's at 1002 to 1003, and A's next begins at 1004. They do not meet each
                    // other, but the infinite lines cover them and gain rows, so the fixed lists
                    // apply without them.
                    const double m = 1000.0 + 4 * i;
                    as.push_back({m, op.lineA ? m + 1 : m, "fa" + std::to_string(i)});
                    bs.push_back({m + 2, op.lineB ? m + 3 : m + 2, "fb" + std::to_string(i)});
                }
                Events e;
                CDatasetVector* A = op.lineA ? e.Lines("A") : e.Points("A");
                CDatasetVector* B = op.lineB ? e.Lines("B") : e.Points("B");
                CDatasetVector* R = op.lineB ? e.LineResult() : e.PointResult();
                e.engine->BeginTrans();
                for (const Event& ev : as)
                    op.lineA ? Events::Line(A, ev.from, ev.to, ev.name.c_str()) : Events::Point(A, ev.from, ev.name.c_str());
                for (const Event& ev : bs)
                    op.lineB ? Events::Line(B, ev.from, ev.to, ev.name.c_str()) : Events::Point(B, ev.from, ev.name.c_str());
                e.engine->CommitTrans();
                CTvOverlayAnalyst analyst;
                tvtest::OverlayAccess(analyst).SetShowProgress(FALSE);
                ASSERT_EQ(op.run(analyst, A, B, R), 1);
                got[k] = Rows(R);
            }
            // Equal text for both runs also means that no "inf" was written, since the second run
            // has none to write.
            EXPECT_EQ(got[0], got[1]);
            if (fillers == 0 && !op.expected.empty()) {
                EXPECT_EQ(got[0], op.expected);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Bad input, failures, cancel
// ---------------------------------------------------------------------------
TEST(OverlayEvents, EventsWithoutMeasuresArePassedOver)
{
    Events e;
    CDatasetVector* A = e.Points("A");
    CDatasetVector* B = e.Points("B");
    CDatasetVector* R = e.PointResult();
    // Leaves M unset, so the record has a null measure. It stands first in A to show that the run
    // goes on to the next event without posting an error.
    AddFeature(A, nullptr, {{"NAME", COleVariant(CString("null"))}});
    Events::Point(A, 4, "a");
    Events::Point(B, 4, "b");
    tvtest::ProgressRecorder recorder;
    ErrorCapture errors;
    CTvOverlayAnalyst analyst;
    ASSERT_EQ(analyst.IntersectPointEventDatasets(A, B, R, 1), 1);
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_EQ(Rows(R), (Names{"4:a/b"}));
    // The passed-over event counts for progress.
    EXPECT_EQ(recorder.Positions(), (std::vector<int>{0, 50, 100, 100}));
}

// A run that fails returns 0, keeps the records finished before the failure, and has to leave no
// recordset open and no transaction started.
TEST(OverlayEvents, AFailedQueryOrARefusedWriteEndsTheRun)
{
    using Run = std::function<int(CTvOverlayAnalyst&, CDatasetVector*, CDatasetVector*, CDatasetVector*)>;
    const std::pair<const char*, Run> runs[] = {
        {"intersection", [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.IntersectPointEventDatasets(A, B, R, 1);
         }},
        {"union", [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.UnionPointEventDatasets(A, B, R, 1);
         }},
    };
    for (const auto& run : runs) {
        for (const char* failure : {"Query", "AddNew", "SetFieldValue", "Update"}) {
            SCOPED_TRACE(testing::Message() << run.first << " / " << failure);
            Events e;
            CDatasetVector* A = e.Points("A");
            CDatasetVector* B = e.Points("B");
            CDatasetVector* R = e.PointResult();
            Events::Point(A, 1, "a1");
            Events::Point(A, 2, "a2");
            Events::Point(B, 1, "b1");
            Events::Point(B, 2, "b2");
            ErrorCapture errors;
            CTvOverlayAnalyst analyst;
            int r = 0;
            if (std::string(failure) == "Query") {
                // B's second query fails: the first A event is written.
                tvtest::FailNthQuery fail(e.engine, "B", 2);
                r = run.second(analyst, A, B, R);
            } else {
                // The first write fails, at whichever of the three steps is named. Even when the
                // record was already begun, nothing of it may stay in the result.
                e.engine.FailOperation(failure, 1);
                r = run.second(analyst, A, B, R);
                e.engine.ClearFailures();
            }
            EXPECT_EQ(r, 0);
            EXPECT_EQ(errors.Last().id, std::string(failure) == "Query" ? 13139u : 13262u);
            EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
            const size_t kept = std::string(failure) == "Query" ? 1u : 0u;
            EXPECT_EQ(ReadRecords(R).size(), kept);
            EXPECT_EQ(R->GetObjectCount(), static_cast<long>(kept));  // the description was saved
            // The counts of open recordsets are added up; a sum of 0 means that the early end
            // released those of the three tables.
            EXPECT_EQ(A->GetRecordsetCount() + B->GetRecordsetCount() + R->GetRecordsetCount(), 0);
            EXPECT_EQ(e.engine->IsTransStarted(), 0);
        }
    }
}

TEST(OverlayEvents, LineEventRunsEndAlikeOnAFailedQuery)
{
    using Run = std::function<int(CTvOverlayAnalyst&, CDatasetVector*, CDatasetVector*, CDatasetVector*)>;
    const std::pair<const char*, Run> runs[] = {
        {"line x line", [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.IntersectLineEventDatasets(A, B, R, 1);
         }},
        {"line union", [](CTvOverlayAnalyst& a, CDatasetVector* A, CDatasetVector* B, CDatasetVector* R) {
             return a.UnionLineEventDatasets(A, B, R, 1);
         }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.first);
        Events e;
        CDatasetVector* A = e.Lines("A");
        CDatasetVector* B = e.Lines("B");
        CDatasetVector* R = e.LineResult();
        // Shares 5 to 10 with b and keeps 0 to 5. The second query is the one for a2, so both of
        // these are settled before the failure.
        Events::Line(A, 0, 10, "a1");
        Events::Line(A, 20, 30, "a2");
        Events::Line(B, 5, 25, "b");
        ErrorCapture errors;
        CTvOverlayAnalyst analyst;
        int r = 0;
        {
            // B's second query fails: what the first A event gave stays
            // (the union: its common part and the rest of its interval).
            tvtest::FailNthQuery fail(e.engine, "B", 2);
            r = run.second(analyst, A, B, R);
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(errors.Last().id, 13139u);
        EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
        // The union's second pass is not reached, so there is no row for the part of b that A
        // leaves uncovered.
        EXPECT_EQ(Rows(R), std::string(run.first) == "line union" ? (Names{"5-10:a1/b", "0-5:a1/-"})
                                                                   : (Names{"5-10:a1/b"}));
        EXPECT_EQ(A->GetRecordsetCount() + B->GetRecordsetCount() + R->GetRecordsetCount(), 0);
        EXPECT_EQ(e.engine->IsTransStarted(), 0);
    }
}

// The run has to extend R with fields for the values of A and B before it writes. When that fails
// it ends there, with neither table queried.
TEST(OverlayEvents, AResultFieldThatCannotBeCreatedEndsTheRunBeforeAnyRecord)
{
    enum Entry { LineX, PointX, PointUnion, LineUnion };
    for (Entry en : {LineX, PointX, PointUnion, LineUnion}) {
        SCOPED_TRACE(en);
        Events e;
        const bool lineB = en == LineX || en == LineUnion;
        CDatasetVector* A = en == PointUnion ? e.Points("A") : e.Lines("A");
        CDatasetVector* B = lineB ? e.Lines("B") : e.Points("B");
        CDatasetVector* R = lineB ? e.LineResult() : e.PointResult();
        en == PointUnion ? Events::Point(A, 5, "a") : Events::Line(A, 0, 10, "a");
        lineB ? Events::Line(B, 5, 15, "b") : Events::Point(B, 5, "b");
        ErrorCapture errors;
        QueryWatch watch(*e.engine.Source());
        CTvOverlayAnalyst analyst;
        // Set after the tables are complete, so that the first field the run tries to add to R is
        // the one refused.
        e.engine.FailOperation("CreateField", 1);
        const int r = en == LineX        ? analyst.IntersectLineEventDatasets(A, B, R, 1)
                      : en == PointX     ? analyst.IntersectPointEventDatasets(A, B, R, 1)
                      : en == PointUnion ? analyst.UnionPointEventDatasets(A, B, R, 1)
                                         : analyst.UnionLineEventDatasets(A, B, R, 1);
        e.engine.ClearFailures();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(errors.Last().id, 13113u);
        EXPECT_EQ(errors.Last().unit, CString("TvOverlayAnalyst"));
        EXPECT_TRUE(watch.Of("A").empty() && watch.Of("B").empty());  // nothing read
        EXPECT_TRUE(ReadRecords(R).empty());
    }
}

// A cancel returns 0 as a failure does, so the return value alone does not tell whether the result
// is empty: the record written before it stays.
TEST(OverlayEvents, ACancelEndsTheRunAndKeepsTheRecords)
{
    for (int point = 0; point < 2; ++point) {
        SCOPED_TRACE(point ? "union" : "intersection");
        Events e;
        CDatasetVector* A = e.Points("A");
        CDatasetVector* B = e.Points("B");
        CDatasetVector* R = e.PointResult();
        // Four pairs at equal measures, so a run that went on after the cancel would leave more
        // than the one record expected.
        for (int i = 0; i < 4; ++i) {
            Events::Point(A, i, "a");
            Events::Point(B, i, "b");
        }
        tvtest::ProgressRecorder recorder;
        recorder.CancelAfterPositions(2);  // after the first event
        CTvOverlayAnalyst analyst;
        EXPECT_EQ(point ? analyst.UnionPointEventDatasets(A, B, R, 1) : analyst.IntersectPointEventDatasets(A, B, R, 1), 0);
        EXPECT_EQ(ReadRecords(R).size(), 1u);
        EXPECT_EQ(recorder.Titles(), (std::vector<CString>{CString(point ? "合并数据集..." : "数据集求交运算...")}));
    }
}

}  // namespace
